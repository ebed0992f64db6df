// The notice windows' owner as an object of the program, and the creator
// and destroyer of each notice window's frame and browser.
#pragma once

#include "NoticeWndManage.h"

// Made at start-up (InitInstance, with the non-window managers); kept until
// the teardown, after the session and the message loop have stopped.
void CreateNoticeWndManager();
// The manager, or empty before start-up and after the release.
SELF_TOOLKIT::CAutoPtr<CNoticeWndManage> NoticeWndManager();
void ReleaseNoticeWndManager();

// Window creator (a CNoticeWnd*): its frame "notice", browser
// "jy_notice.html", texts and icon; the frame is shown. UI thread.
void CreateNoticeWndCallback(void* window);
// Window destroyer: the first hosted window with that frame leaves the list.
void DestroyNoticeWndCallback(void* window);
