// Process-wide state of the headless window system. One mutex guards all of
// it; no window or timer procedure is ever called while it is held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "win32_model.h"
#include "windows_shim.h"

namespace vw32 __attribute__((visibility("hidden"))) {

typedef std::unique_lock<std::mutex> Lock;

struct WindowClass {
    std::wstring name;
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON iconSmall = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    LPCWSTR menuName = nullptr;
    std::vector<uint8_t> extra;
    int windows = 0;
};

struct ThreadQueue;

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> cls;  // null for model (foreign) windows
    std::wstring className;
    std::wstring text;
    std::wstring toolTip;  // top-level windows: the desktop's tip by the pointer
    RECT toolTipArea{};    // the part it belongs to (window coordinates; empty: the whole window)
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};        // screen for top-level windows, parent client for children
    RECT normalRect{};  // kept while minimised or maximised
    unsigned minimiseChanges = 0;  // times minimised or restored from it
    HWND parent = nullptr;
    HWND owner = nullptr;
    std::vector<HWND> children;  // top of the sibling order first
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    LONG_PTR id = 0;
    LONG_PTR userData = 0;
    std::vector<uint8_t> extra;
    std::map<std::wstring, HANDLE> props;
    DWORD threadId = 0;
    DWORD processId = 0;
    bool foreign = false;
    bool messageOnly = false;
    bool destroying = false;
    std::vector<MSG> inbox;  // foreign windows only
    bool hasUpdate = false;  // the update rectangle (client coordinates)
    RECT update{};
};

// A message sent to another thread, or a task run there on its behalf.
struct SentItem {
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::function<LRESULT()> task;
    LRESULT result = 0;
    bool done = false;
    std::shared_ptr<ThreadQueue> sender;
};

struct ThreadQueue {
    DWORD threadId = 0;
    bool alive = true;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentItem>> sent;
    bool quit = false;
    int quitCode = 0;
    int inSend = 0;
    std::condition_variable cv;
    // The GTK backend's UI thread waits in GLib's loop rather than on cv; a
    // write here wakes it (an eventfd, -1 elsewhere).
    int wakeFd = -1;
};

// Wakes the thread that owns q, wherever it waits.
void Wake(ThreadQueue& q);
// The same after letting go of the lock, which the woken thread takes first
// thing: woken under it, it would only wait again for its waker.
void WakeUnlocking(Lock& lk, std::shared_ptr<ThreadQueue> q);

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT elapse = 0;
    TIMERPROC proc = nullptr;
    uint64_t due = 0;
    uint64_t seq = 0;
    DWORD threadId = 0;
};

// The shell's notification area, menus, atoms, hot keys, icons and module
// resources.
struct MenuItem {
    UINT flags = 0;
    UINT_PTR id = 0;  // or the submenu's handle with MF_POPUP
    std::wstring text;
};
struct ShellState {
    std::vector<Win32Model::TrayIconState> tray;
    std::vector<std::wstring> balloons;
    std::map<HMENU, std::vector<MenuItem>> menus;
    uintptr_t nextMenu = 0x30010;
    std::deque<UINT> menuChoices;
    std::vector<Win32Model::MenuRecord> menuRecords;
    struct Atom {
        std::wstring name;
        int count = 0;
    };
    std::map<ATOM, Atom> atoms;
    ATOM nextAtom = 0xC000;
    std::vector<Win32Model::HotKeyState> hotKeys;
    std::vector<std::pair<UINT, UINT>> occupied;  // (modifiers, vk) of other programs
    std::map<HICON, std::wstring> icons;          // live icons and their files
    uintptr_t nextIcon = 0x50010;
    std::map<std::pair<HINSTANCE, int>, std::wstring> strings;
    std::map<std::pair<HINSTANCE, int>, std::wstring> iconFiles;
    std::map<std::pair<HINSTANCE, int>, HICON> sharedIcons;
    std::map<std::pair<HINSTANCE, int>, bool> dialogs;
    std::deque<int> dialogAnswers;
    std::map<HWND, INT_PTR> dialogEnds;  // dialogs ended by their procedure
};

struct State {
    std::mutex mu;
    std::unordered_map<HWND, std::shared_ptr<Window>> windows;
    // The windows whose hasUpdate is set: each wait for a message looks for
    // one, and a walk over every window at each wake cost more than the rest.
    std::unordered_set<HWND> updating;
    std::vector<HWND> zorder;  // top-level windows, top first, topmost band first
    std::vector<HWND> messageOnly;
    std::map<std::wstring, std::shared_ptr<WindowClass>> classes;  // key: lower-case name
    std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
    std::vector<Timer> timers;
    uint64_t timerSeq = 0;
    UINT_PTR nextThreadTimerId = 0x7FF0;
    uintptr_t nextHandle = 0x10010;
    ATOM nextAtom = 0xC001;

    // model screen
    int screenWidth = 1920;
    int screenHeight = 1080;
    int taskbarHeight = 40;
    HWND desktop = nullptr;
    HWND taskbar = nullptr;
    HWND progman = nullptr;
    HWND workerw = nullptr;
    DWORD shellPid = 0;
    DWORD nextForeignPid = 50000;
    std::map<DWORD, std::wstring> processes;
    POINT cursor{0, 0};
    uint64_t lastInput = 0;
    HWND capture = nullptr;
    HWND foreground = nullptr;
    // The program's own foreground requests (not the window manager's
    // activations): the last window asked for and how many asks so far.
    HWND foregroundAsked = nullptr;
    unsigned foregroundAsks = 0;
    HWND active = nullptr;
    HWND focus = nullptr;
    std::wstring wallpaper;
    // The desktop picture behind every window: one colour, or pixels from
    // the top-left corner (the colour outside them).
    uint32_t desktopColour = 0xFF3A6EA5;
    int desktopWidth = 0, desktopHeight = 0;
    std::vector<uint32_t> desktopPixels;

    // scripted answers and records
    std::deque<int> boxAnswers;
    std::deque<std::wstring> fileAnswers;
    std::deque<std::wstring> folderAnswers;
    std::vector<Win32Model::DialogCall> dialogCalls;
    // The folder of the last file chosen in a file dialog: the next opens there.
    std::wstring lastDialogFolder;
    std::vector<std::string> traces;

    ShellState shell;
};

State& S();

// Clock
uint64_t NowMs();
void WakeAllLocked(State& s);

// Current thread
DWORD Tid();
std::shared_ptr<ThreadQueue> MyQueue(Lock& lk);

// Lookups (lock held)
Window* FindLocked(State& s, HWND h);
RECT ScreenRectLocked(State& s, const Window& w);
std::vector<HWND>* SiblingsLocked(State& s, const Window& w);
HWND NewHandleLocked(State& s);
void InsertTopLevelLocked(State& s, Window& w, HWND after);
void ReorderLocked(State& s, Window& w, HWND after);
void RemoveWindowLocked(State& s, HWND h);
void TraceLocked(State& s, const std::string& line);
// The window's top-level window becomes the foreground one; asked: the
// program's own request (SetForegroundWindow), which the desktop's backend
// carries out, rather than the window manager's activation it follows.
BOOL MakeForeground(HWND hwnd, bool asked);

// Calls the window's procedure on the calling thread (lock NOT held).
// Foreign windows answer 0, recording the message when recordForeign is set.
LRESULT CallProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, bool recordForeign = false);
bool IsChildLocked(State& s, HWND parent, HWND h);
// Runs task on the thread that owns h, synchronously; on this thread when it
// owns h or h is a foreign window. False when h is not a window or its
// thread is gone.
bool RunOnOwner(HWND h, const std::function<LRESULT()>& task, LRESULT* result);
// Debug builds: stops the program, naming the caller, when the calling
// thread is one that must never wait for a window thread (win32_waitcheck.cpp).
void CheckMayWaitForWindowThread(HWND hwnd, UINT msg, DWORD owner);
// Hands a sent item to q and waits, handling sends made to this thread
// meanwhile (lock held on entry and exit).
LRESULT SendAndWaitLocked(Lock& lk, const std::shared_ptr<ThreadQueue>& q,
                          const std::shared_ptr<SentItem>& item);

void InitModelScreenLocked(State& s);
void LayoutDesktopLocked(State& s);
std::wstring Lower(const std::wstring& w);
// Back to defaults, except module resources and icons (owned by their code).
void ResetShellLocked(State& s);
// Clipboard, flashes and sound back to empty (takes its own lock).
void ResetClipboardAndSound();
// The ALSA player (win32_sound.cpp, a lock of its own). AlsaPlay answers
// false only for SND_NOSTOP while a sound plays; a synchronous play waits
// for the player to finish.
bool AlsaPlay(const std::string& path, DWORD flags);
void AlsaStop();
bool AlsaPlaying();
void SetAlsaDevice(const std::string& device);
// Registers the system's own window classes ("Button") once.
void EnsureSystemClasses();
// Wide text (one code point a unit) as UTF-8, and back (a bad sequence
// gives U+FFFD).
std::string Utf8OfWide(const std::wstring& w);
std::wstring WideOfUtf8(const std::string& s);
// A visible window of the thread with an update rectangle, for WM_PAINT.
bool PaintPendingLocked(State& s, DWORD tid, HWND filter, UINT mn, UINT mx, HWND* out);
// The paths of a CF_HDROP global block (a DROPFILES header and its list).
bool ReadDropFilesBlock(HANDLE h, std::vector<std::wstring>& out);

// The GTK backend (win32_gtk.cpp). GtkRequestSync asks the UI thread to
// bring the GTK windows in line with the window system (any thread, lock
// held or not); GtkOwnsLoop says the calling thread waits in GLib's loop;
// GtkWaitOnce waits there for one batch of GLib events, a wake-up or the
// timeout (-1: none), lock NOT held; GtkDispatchPending runs ready GLib
// sources without waiting.
extern std::atomic<bool> g_gtkActive;
void GtkRequestSync();
bool GtkOwnsLoop();
void GtkWaitOnce(int timeoutMs);
void GtkDispatchPending();
}  // namespace vw32

namespace vgtk __attribute__((visibility("hidden"))) {
// The real screen's pixels, 0xFFRRGGBB (any thread; GTK backend only).
bool ReadRealScreen(int x, int y, int cx, int cy, uint32_t* out);
// Global hot keys as X key grabs: false when another program holds the
// combination or no key makes vk. Called with the window system's lock held.
bool GrabHotKey(UINT mods, UINT vk);
void UngrabHotKey(UINT mods, UINT vk);
// The user's answer to a file or folder dialog from a GTK file chooser
// opened in folder (the name offered for a save: name) (empty: cancelled;
// several files: folder, then names, '\0' between). False when it cannot be
// shown from this thread.
enum class ChooserKind { Open, Save, Folder };
bool ChooseFile(HWND owner, ChooserKind kind, bool multi, const std::wstring& title, const std::wstring& folder,
                const std::wstring& name, std::wstring* answer);
// The user's choice in a popup menu at the screen point (0: dismissed);
// false when it cannot be shown from this thread.
bool ChooseFromMenu(HWND owner, POINT at, const std::vector<Win32Model::MenuItemRecord>& items, UINT* chosen);
// The clipboard's text on a real desktop: ours published on close (any
// thread); another program's taken on open (UI thread; false when the text
// is ours, absent or cannot be read here).
void PublishClipboardText(const std::u16string& text);
bool ForeignClipboardText(std::u16string* text);
// The same for a picture (pixels top-down, 0xAARRGGBB): another program's
// is taken only when it is not ours or one seen already.
void PublishClipboardImage(int width, int height, std::vector<uint32_t> pixels);
bool ForeignClipboardImage(int* width, int* height, std::vector<uint32_t>* pixels);
// The notification area changed: the indicators follow (any thread).
// blinkStep: only an icon went empty or came back, which shows nothing new
// while the indicator already asks for attention.
void TrayChanged(bool blinkStep);
// A menu the program tracks for its notification-area icon's owner: recorded
// for the indicator (0) or answered with the item chosen there. False when
// the menu is the user's to choose now (UI thread).
bool AnswerTrayMenu(HWND owner, const std::vector<Win32Model::MenuItemRecord>& items, UINT* chosen);
// The X server's idle time (XScreenSaver).
bool RealIdleMilliseconds(uint64_t* ms);
// A compositing manager runs on the screen (any thread).
bool ScreenComposites();
// Another program's window shown full screen in front (the window manager's
// EWMH hints) stands in the window system as a foreign topmost window of the
// screen's size and that program's process, and goes when it ends. Looked at
// most twice a second. Any thread, without the window system's lock.
void FollowForeignFullScreen();
// Windows virtual key of an X key symbol (GDK key value); 0 when none.
UINT VirtualKeyOf(unsigned int keyval);
}  // namespace vgtk
