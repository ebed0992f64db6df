// The login window's creator and the program's reference to its manager.
#pragma once

#include "LoginWndManage.h"
#include "SelfToolkit.h"
#include "windows_shim.h"

// Start-up, first of the window creators: the manager, its frame and page,
// the main callback, then Init with the hidden main window and the display
// name.
void CreateLoginWnd(HINSTANCE instance);
// The login window's manager, empty before CreateLoginWnd and after
// ReleaseLoginWnd.
SELF_TOOLKIT::CAutoPtr<CLoginWndManage> LoginWndManager();
// Teardown: the program lets go of the manager.
void ReleaseLoginWnd();
