// The main callback bus: every manager reports to the main program through
// this one function, keyed by the exact command text. Callable from any
// thread and from itself; unknown commands do nothing; always 0. What data
// points to lives only for the call: a row that keeps or posts it makes its
// own copy, and the sender frees what it handed.
#pragma once

#include <string>

#include "WindowMessages.h"
#include "windows_shim.h"

enum NoticeWndKind : WPARAM { kNoticeCreate = 0, kNoticeShow = 1, kNoticeEditDraft = 2 };

typedef int (*MainCallbackFuncType)(void* cmd, void* data, int n);

int MainCallbackFunc(void* cmd, void* data, int n);

// Slides the main panel out (slide mode) or hides its frame; where no tray
// host is there to show it again, minimises it instead. UI thread.
void HideMainPanelNow();
// Opens a notice window of that kind. UI thread; the bus's
// "create_notice_wnd", "show_notice_wnd", "edit_draft_notice_wnd" raised off
// it post this there.
void OpenNoticeWndNow(WPARAM kind, const std::string& id);
