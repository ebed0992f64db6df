// The GTK3/X11 presentation backend of the window system. Top-level windows
// become GTK windows, input comes back as window messages, and the UI
// thread's message loop runs GLib's default main context. The headless
// backend stays the default where there is no display or when
// VANTRO_BACKEND=headless; VANTRO_BACKEND=gtk asks for GTK.
#pragma once

#include "windows_shim.h"

// The GTK backend is in use: decided once per process from VANTRO_BACKEND
// and the display (an X display that opens). Any thread.
bool Win32GtkActive();

// Initialises GTK on the calling thread, which becomes the UI thread: its
// message loop waits in GLib's main loop. Done by the first top-level window
// too; call it first when GTK objects are made before any window. Later
// calls (any thread) only answer. False when the backend is not in use or
// GTK could not start.
bool Win32GtkStart();

// A native widget (a GtkWidget*) fills the child window's rectangle inside
// its top-level's GTK window and follows its moves, sizes, show/hide and
// destruction (it is then taken out, not destroyed: the caller keeps its own
// reference). Safe before the top-level has its GTK window. From another
// thread the work runs on the UI thread.
void Win32GtkAttachWidget(HWND child, void* gtkWidget);
void Win32GtkDetachWidget(HWND child);

// The GtkWindow* showing a top-level window; null when there is none (yet).
// UI thread.
void* Win32GtkWindowOf(HWND topLevel);

// Brings every GTK window in line with the window system now (UI thread);
// changes otherwise apply on the next turn of the loop.
void Win32GtkSync();

// The Windows virtual-key code of a GDK key value (an X key symbol); 0 for
// keys without one. Any thread.
UINT Win32GtkVirtualKey(unsigned int keyval);

// The AppIndicator* standing for a notification-area icon; null when none.
// UI thread.
void* Win32GtkTrayIndicator(HWND owner, UINT id);

// Closes the GTK dialog or menu that runs its own loop now, if any, as if
// cancelled: posted messages wait while one runs. For an ending program.
// Any thread.
void Win32GtkCancelModal();

// Activates the item at that position of the icon's indicator menu (0: the
// first, which shows the program), or at subPosition of the submenu there,
// as the desktop's panel does when the user picks it. False when there is no
// such item. UI thread.
bool Win32GtkActivateTrayItem(HWND owner, UINT id, int position, int subPosition = -1);
