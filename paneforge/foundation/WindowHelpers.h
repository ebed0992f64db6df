// Small questions to the desktop and the window system, and a thin wrapper
// for moving windows.
#pragma once

#include "gdi.h"
#include "windows_shim.h"

// Milliseconds since the last keyboard or mouse input.
int GetIdleMilliseconds();
// The process that owns the window under a screen point; 0 when none.
DWORD GetProcessIdAtPoint(POINT point);
// True when that process's executable name contains "explorer.exe"
// (letters compared case-insensitively).
bool IsExplorerProcess(DWORD processId);
// The first visible "WorkerW" child of the desktop (the wallpaper host).
HWND FindDesktopWorkerW();
BOOL SetWindowPosition(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags);
// A context for the whole screen; the caller deletes it (DeleteDC).
HDC CreateDisplayDC();
