// The administrator console: its manager and protocol client, made at
// start-up, and the console's creator, called at the administrator's login.
#pragma once

#include "KvAdminWnd.h"

// InitInstance, after the organisation manager and before its reader.
void CreateKvAdmin();
SELF_TOOLKIT::CAutoPtr<CKvAdminManage> KvAdminManager();
SELF_TOOLKIT::CAutoPtr<CKvAdminWnd> KvAdminConsole();
// At exit: the program lets go of both.
void ReleaseKvAdmin();

// UI thread: an existing frame is only shown; otherwise the frame (740 x 541,
// centred) is made, titled and shown before its browser.
void CreateKvAdminWnd(HINSTANCE instance);
