// What the desktop on Linux adds to the window system's interface
// (windows_shim.h), where Windows answers differently or not at all.
#pragma once

#include <string>

#include "windows_shim.h"

// Opening files for the user (ShellExecuteW): the desktop's opener answers
// only once it has ended. When it fails after ShellExecuteW has returned
// (no program for that kind of file, the file refused: an exit status
// other than 0), the handler set here gets the file, on a helper thread;
// the program tells its user. Null sets none.
typedef void (*ShellOpenFailedHandler)(LPCWSTR file);
void SetShellOpenFailedHandler(ShellOpenFailedHandler handler);

// Whether something shows the notification area's icons and their menus:
// on the desktop a StatusNotifierItem host (its watcher on the session bus)
// or an XEmbed tray on the screen; many window managers have neither, and
// without a session bus there is none. Any thread. The headless window
// system answers what Win32Model::SetTrayHostPresent set (true at first).
BOOL IsTrayHostPresent();
namespace Win32Model {
void SetTrayHostPresent(bool present);
}

// Whether a window manager runs on the screen: without one nothing shows a
// minimised window again (no task bar, no window list), so a window hidden
// that way is out of the user's reach. Any thread. The headless window
// system answers what Win32Model::SetWindowManagerPresent set (true at
// first).
BOOL IsWindowManagerPresent();
namespace Win32Model {
void SetWindowManagerPresent(bool present);
}

// The tip the desktop shows while the pointer rests on a top-level window;
// null or empty: none. A window whose parts each have their own tip changes
// it as the pointer moves between them, naming the part (area, in window
// coordinates): the tip stands by that part (null: by the pointer). Any
// thread. The headless window system keeps both for tests
// (Win32Model::WindowToolTip).
BOOL SetWindowToolTipW(HWND hwnd, LPCWSTR text, const RECT* area = nullptr);
namespace Win32Model {
std::wstring WindowToolTip(HWND hwnd, RECT* area = nullptr);
}

// Marks the calling thread as one that must never wait for a window's
// thread ("session", "probe": threads a quit stops and waits for). In debug
// builds a blocking call from it into another thread's window (a sent
// message, a window call run there) stops the program, naming the caller.
// Libraries that do not link the window system find it by name
// (dlsym(RTLD_DEFAULT, "Win32MarkThreadNoWait")). Null clears the mark.
extern "C" void Win32MarkThreadNoWait(const char* role);
