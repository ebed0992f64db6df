// The life of the program: branding and version, the update swap, the
// browser framework, the hidden main window and the tray icon, the message
// loop, and the teardown in order.
#pragma once

#include "windows_shim.h"

// Strings 103 (title) and 109 (class name), small icon 108, dialog 103.
void RegisterProgramResources(HINSTANCE instance);

int WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);
ATOM RegisterMainWndClass(HINSTANCE instance);
// The update swap, the hidden main window, the box creator, the tray icon
// and its tip timer. FALSE when the hidden window cannot be made.
BOOL InitInstance(HINSTANCE instance);
// Icons, client version and display name into the program state.
void LoadBranding();
// Tray icon, users list, hot keys (unless other users of this computer are
// logged in), the browser framework, then the program-wide references.
void TeardownProgram();
// The step of the ending under way ("logout: chat", "teardown: browser"),
// told by the watchdog of a signalled ending that does not end in time. The
// text must live as long as the program (a literal).
void NoteEndingStep(const char* step);
