// Creators of the about window, the pushed-message window and the
// update-information window, and the program's cloud link.
#pragma once

#include "AboutWndManage.h"
#include "LinkKvNorvik.h"
#include "SelfToolkit.h"
#include "SlideInWnds.h"
#include "windows_shim.h"

// loadOnly (start-up): loads the manager and lists it; otherwise (at login)
// makes its frame and browser once. Either way its version text is the
// client version.
void CreateAboutWnd(HINSTANCE instance, bool loadOnly);
// Start-up: the hidden pushed-message window.
void CreateKvPushMsgWnd(HINSTANCE instance);
// At login: only when the program folder holds "html/jy_version.html" and
// no update window exists yet.
void CreateUpdateInfoWnd(HINSTANCE instance);

SELF_TOOLKIT::CAutoPtr<CAboutWndManage> ProgramAboutWnd();
SELF_TOOLKIT::CAutoPtr<CKvPushMsgWnd> ProgramPushMsgWnd();
SELF_TOOLKIT::CAutoPtr<CUpdateInfoWnd> ProgramUpdateInfoWnd();

// The cloud link, made after InitInstance and kept for the program's life.
void CreateProgramLinkKv();
SELF_TOOLKIT::CAutoPtr<CLinkKvNorvik> ProgramLinkKv();

// Teardown: lets go of the program's references to all of the above.
void ReleaseInfoWnds();
