// What the desktop on Linux adds to the window system's interface
// (windows_shim.h), where Windows answers differently or not at all.
#pragma once

#include "windows_shim.h"

// Opening files for the user (ShellExecuteW): the desktop's opener answers
// only once it has ended. When it fails after ShellExecuteW has returned
// (no program for that kind of file, the file refused: an exit status
// other than 0), the handler set here gets the file, on a helper thread;
// the program tells its user. Null sets none.
typedef void (*ShellOpenFailedHandler)(LPCWSTR file);
void SetShellOpenFailedHandler(ShellOpenFailedHandler handler);
