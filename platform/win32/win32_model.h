// Test and set-up interface of the headless window system: the clock, the
// model screen, foreign windows, injected input and the user's scripted
// answers. Production code does not need it (but for a thread's backlog);
// tests of every window manager do.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "windows_shim.h"

namespace Win32Model {

// ---- clock -----------------------------------------------------------------
// Virtual clock: GetTickCount and every timer follow it, and time moves only
// through AdvanceClock. The real clock (the default) is CLOCK_MONOTONIC.
void UseVirtualClock(uint64_t startMs = 1000000);
void UseRealClock();
bool IsVirtualClock();
// Moves the virtual clock forward by ms, stopping at every timer deadline on
// the way and dispatching the calling thread's due messages there, so timers
// fire in deadline order and a periodic timer fires once per period. Timers of
// other threads become due and wake their threads. No effect on the real clock.
void AdvanceClock(uint32_t ms);

// ---- message loop ------------------------------------------------------------
// Messages posted or sent to the thread and not taken yet (0 without a
// queue): how far the thread is behind.
size_t QueuedMessages(DWORD threadId);
// The timers set now (a window's, or a thread's with a null window), in the
// order they were set.
struct TimerState {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT elapse = 0;
};
std::vector<TimerState> Timers();
// Dispatches everything the calling thread can retrieve now, without waiting.
// A WM_QUIT met on the way is put back (PostQuitMessage) and ends the pump.
// Returns the number of messages dispatched.
int PumpMessages();
// Runs the calling thread's loop until done() holds. Waits for messages while
// the queue is empty, but at most waitLimitMs of real time in all (a safety
// net for tests, not a timing device) and at most maxMessages dispatches.
// A WM_QUIT is put back and ends the run. Returns done().
bool RunLoopUntil(const std::function<bool()>& done, int maxMessages = 100000,
                  int waitLimitMs = 10000);

// ---- model screen -------------------------------------------------------------
// Defaults: 1920 x 1080, task bar 40 high at the bottom, cursor at (0, 0).
void SetScreenSize(int width, int height);
void SetTaskbarHeight(int height);
HWND TaskbarWindow();   // "Shell_TrayWnd", topmost
HWND ProgmanWindow();   // "Progman" / "Program Manager", bottom of the stack
HWND WorkerWWindow();   // "WorkerW", visible, below Progman
DWORD ShellProcessId(); // the process owning the desktop windows ("explorer.exe")

// A window of another process: no window procedure, no thread of ours.
// Messages sent or posted to it are recorded (TakeForeignMessages) and
// sends answer 0. It can be moved, shown and stacked like any window.
struct ForeignWindow {
    std::wstring className = L"ForeignWindow";
    std::wstring title;
    RECT rect{0, 0, 100, 100};
    DWORD style = WS_POPUP | WS_VISIBLE;
    DWORD exStyle = 0;
    DWORD processId = 0;                  // 0: a new process id
    std::wstring exeName = L"other.exe";  // registered for that process
    HWND insertAfter = HWND_TOP;          // HWND_TOP, HWND_BOTTOM, HWND_TOPMOST or a window
    HWND parent = nullptr;                // a foreign parent makes it a child
};
HWND CreateForeignWindow(const ForeignWindow& spec);
BOOL DestroyForeignWindow(HWND hwnd);
std::vector<MSG> TakeForeignMessages(HWND hwnd);
// Adds or renames a process in the process list (CreateToolhelp32Snapshot).
void SetProcessName(DWORD processId, const std::wstring& exeName);

// ---- input --------------------------------------------------------------------
void SetCursorPosition(POINT point);
// The last input happened ms ago on the current clock.
void SetIdleMilliseconds(uint32_t ms);
// Posts the message as the window system would deliver user input: it also
// counts as input for GetLastInputInfo. Same failure rules as PostMessageW.
BOOL InjectMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// ---- the user's answers ----------------------------------------------------------
// Answers are taken first in, first out; with none left, a dialog is cancelled
// (a message box answers IDCANCEL, or IDNO for MB_YESNO, IDOK for MB_OK,
// IDABORT for MB_ABORTRETRYIGNORE).
void ScriptMessageBoxAnswer(int answer);
// An empty path scripts a cancel.
void ScriptFileDialogAnswer(const std::wstring& path);
// A multi-select answer: with OFN_ALLOWMULTISELECT the buffer gets the
// folder, then each name, each ending with a zero unit, and an empty name
// (one name: the whole path, as for a single answer); without the flag the
// first name alone is chosen.
void ScriptFileDialogAnswers(const std::wstring& folder, const std::vector<std::wstring>& names);
void ScriptFolderDialogAnswer(const std::wstring& path);
void SetWallpaperPath(const std::wstring& path);
// The desktop picture the screen device context shows (0xAARRGGBB): one
// colour (the default is a plain blue), or pixels from the top-left corner
// with the colour beyond them. Reset restores the default.
void SetDesktopColour(uint32_t argb);
void SetDesktopPicture(int width, int height, const std::vector<uint32_t>& pixels);
// The user drops these paths on the window: WM_DROPFILES with a new drop
// handle is posted to it (the handle is freed when the post fails).
BOOL DropFiles(HWND hwnd, const std::vector<std::wstring>& paths);
// Drop handles not yet freed with DragFinish.
int LiveDropCount();

struct DialogCall {
    std::string kind;  // "MessageBox", "OpenFile", "SaveFile", "Folder"
    HWND owner = nullptr;
    std::wstring text;     // message box text; empty for the others
    std::wstring caption;  // message box caption or dialog title
    UINT flags = 0;        // message box type or dialog flags
    int answer = 0;        // the id answered, or 1 chosen / 0 cancelled
    std::wstring folder;   // a file dialog: the folder it opened in
};
std::vector<DialogCall> TakeDialogCalls();

// ---- notification area, menus, hot keys, icons ------------------------------------
struct TrayIconState {
    HWND owner = nullptr;
    UINT id = 0;
    UINT callbackMessage = 0;
    HICON icon = nullptr;
    std::wstring tip;
    std::wstring balloon;  // the balloon shown now ("" when none)
    UINT balloonTimeout = 0;
    HICON shown = nullptr;  // the last icon that was not empty
    int64_t emptiedUs = 0;  // when the icon last went empty (monotonic clock, us; 0: never)
};
// Icons in the notification area now, in the order they were added.
std::vector<TrayIconState> TrayIcons();
// Every balloon text shown (NIF_INFO), oldest first, since the last Reset.
std::vector<std::wstring> TrayBalloonHistory();
// The user clicks the icon: posts its callback message (wParam id, lParam
// mouseMsg) to the owner. FALSE when there is no such icon.
BOOL ClickTrayIcon(HWND owner, UINT id, UINT mouseMsg);
// The shell restarts: every icon is dropped.
void RestartShell();

struct MenuItemRecord {
    UINT id = 0;        // command id (0 for a separator or a submenu)
    std::wstring text;
    bool checked = false;
    bool separator = false;
    std::vector<MenuItemRecord> submenu;  // a popup entry's items
};
struct MenuRecord {
    HWND owner = nullptr;
    POINT at{0, 0};
    UINT flags = 0;
    std::vector<MenuItemRecord> items;
    UINT chosen = 0;
};
// The next TrackPopupMenu chooses this command (0: dismissed); first in, first out.
void ScriptMenuChoice(UINT command);
// Every menu tracked, with its tree as it was shown.
std::vector<MenuRecord> TakeMenus();
// Menus created and not destroyed.
int LiveMenuCount();

struct HotKeyState {
    HWND hwnd = nullptr;
    int id = 0;
    UINT modifiers = 0;
    UINT vk = 0;
};
std::vector<HotKeyState> HotKeys();
// Another program holds the combination (RegisterHotKey of ours fails).
void OccupyHotKey(UINT modifiers, UINT vk);
// The user presses the combination: WM_HOTKEY is posted to the window that
// registered it. FALSE when no window of ours holds it.
BOOL PressHotKey(UINT modifiers, UINT vk);
// Reference count of a global atom (0 when it does not exist).
int AtomCount(ATOM atom);

// The file an icon handle was loaded from ("" for none or a stock icon).
std::wstring IconSource(HICON icon);
int LiveIconCount();
// The next DialogBoxW answers this command id; first in, first out.
void ScriptDialogAnswer(int id);

// ---- diagnostics -----------------------------------------------------------------
// Lines the layer traced (thread-affinity failures and the like), oldest first.
std::vector<std::string> TakeTraces();

// Back to defaults: screen and task bar, cursor, capture, idle time, scripts,
// recorded calls and traces, foreign windows of tests (the desktop windows
// stay), real clock. Windows of our threads are left to their owners.
void Reset();

}  // namespace Win32Model

// ---- clipboard, window flashing, sound ----------------------------------------------
namespace Win32Model {

// The formats on the clipboard in offer order, and the bytes of one (empty
// optional-like: found false when the format is absent).
std::vector<UINT> ClipboardFormats();
std::vector<uint8_t> ClipboardBytes(UINT format, bool* found = nullptr);
// Another program puts data on the clipboard (replacing everything).
void PutClipboardBytes(UINT format, const std::vector<uint8_t>& bytes);
// Another program offers several formats, in this order (any numbers,
// registered ones too). CF_BITMAP takes a bitmap of the imaging layer, which
// the clipboard owns from then on; CF_HDROP with files builds the file list
// that DragQueryFileW reads; every other item is a global block of bytes.
struct ClipboardItem {
    UINT format = 0;
    std::vector<uint8_t> bytes;
    HBITMAP bitmap = nullptr;
    std::vector<std::wstring> files;
};
void PutClipboardItems(const std::vector<ClipboardItem>& items);
// The CF_BITMAP on the clipboard (still the clipboard's), or null.
HBITMAP ClipboardBitmap();
void ClearClipboard();
// Global memory blocks not freed (the clipboard's own included).
int LiveGlobalBlocks();

struct FlashRecord {
    HWND hwnd = nullptr;
    BOOL invert = FALSE;
};
std::vector<FlashRecord> TakeFlashes();

// Sound: the ALSA backend (the default) plays PCM WAV files on one player
// thread, on the "default" device unless UseSoundDevice names another; with
// no audio device nothing plays and nothing fails. The recording backend
// notes every sound started and keeps it playing until EndSound or a purge.
struct SoundRecord {
    std::string path;
    DWORD flags = 0;
};
void UseRecordingSound(bool recording);
void UseSoundDevice(const std::string& device);
// The files LoadCursorFromFileW was asked for, in order (taken).
std::vector<std::wstring> TakeCursorFiles();
std::vector<SoundRecord> TakeSounds();
bool SoundPlaying();
void EndSound();

// Opening with the shell: while recording, ShellExecuteW starts nothing,
// notes the call and answers `result` (above 32: started).
struct ShellExecuteRecord {
    std::wstring verb;
    std::wstring file;
    std::wstring parameters;
    int show = 0;
    int result = 0;
};
void RecordShellExecute(bool recording, int result = 42);
std::vector<ShellExecuteRecord> TakeShellExecutes();

}  // namespace Win32Model
