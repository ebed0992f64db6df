// Shared between the GTK backend's files; UI thread unless said otherwise.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "win32_internal.h"

namespace vgtk __attribute__((visibility("hidden"))) {

// The GTK window showing one top-level window of the window system.
struct Mirror {
    HWND hwnd = nullptr;
    GtkWidget* window = nullptr;  // GtkWindow
    GtkWidget* fixed = nullptr;   // holds the attached widgets
    RECT applied{};               // the rectangle last given to GTK
    // Places and sizes given to GTK whose configure events may still be on
    // their way (oldest first): a late one is our own, not a move by the
    // window manager.
    std::deque<POINT> pendingPlaces, pendingSizes;
    bool shown = false;
    bool minimised = false;
    // The window manager minimised or restored the window and the program
    // has not yet heard of it (its message is posted): a sync meanwhile
    // must not undo it. minimiseChanges: the program's count last seen.
    bool managerMinimisePending = false;
    unsigned minimiseChanges = 0;
    bool topmost = false;
    bool tool = false;
    bool rgba = false;
    bool overlay = false;  // a click-through layered window: outside the window manager's care
    bool everShown = false;
    std::wstring className;
    DWORD exStyle = 0;
    HWND owner = nullptr;
    std::wstring title;
    std::wstring toolTip;
    RECT toolTipArea{};  // window coordinates; empty: by the pointer
};

// Wide text (UTF-32 here, UTF-16 pairs joined) to UTF-8 and back.
std::string Utf8Of(const std::wstring& w);
std::wstring WideOf(const char* s);

bool Started();     // any thread
bool OnUiThread();  // any thread
std::map<HWND, Mirror>& Mirrors();
void SyncNow();

// Work asked for where it cannot run (the window system's lock may be held
// there): the UI thread does it before its next wait, or in any turn of
// GLib's loop run meanwhile. Any thread.
enum DeferredWork : unsigned { kDeferWindows = 1, kDeferTray = 2 };
void Defer(DeferredWork what);

// gtk_input.cpp: the window's GTK events become window messages; the
// presses, moves and releases on an attached widget (the web view) first
// reach the innermost child window of the window it stands for, as they
// would on Windows, so its procedure can drag the frame. WatchPointer keeps
// the cursor position of every pointer event.
void ConnectInput(Mirror& m);
void ConnectWidgetInput(GtkWidget* widget, HWND child);
void WatchPointer();

// gtk_stack.cpp: where the window manager cannot help. Overlays (the drop
// shadows) sit right below their owner's frame; a window first shown where
// another window of its class stands (ours or another client's) moves down
// and right.
void MakeOverlay(Mirror& m);
void PlaceOverlaysSoon();
void NoteClass(Mirror& m, const std::wstring& className);
bool CascadeFrom(HWND hwnd, const std::wstring& className, const RECT& rect, POINT* moved);
// The X server's time now (a round trip), for requests that need one.
guint32 ServerTime(GdkWindow* window);
// Whether a window manager runs on the screen (one may come or go).
bool WindowManagerRuns();
// Whether the window manager holds the window minimised (hidden or iconic).
// unknown: the answer where the display does not say (not X11).
bool IconicByWindowManager(GtkWidget* window, bool unknown);

// gtk_desktop.cpp: screen, hot keys, idle time and the other desktop
// services. AdoptRealScreenLocked runs under the window system's lock.
void AdoptRealScreenLocked(vw32::State& s);
void StartDesktopServices();
// gtk_tray.cpp: starts following whether a tray host is there; SyncTray
// brings the indicators to the icons of the window system (UI thread).
void WatchTrayHosts();
void SyncTray();
bool DisplayOpens();  // any thread


// What the imaging layer recorded for a window: its region's box (window
// coordinates).
bool WindowRegionBox(HWND hwnd, RECT* box);

}  // namespace vgtk
