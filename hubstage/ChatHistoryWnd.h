// The history window's creator and the program's counted reference to its
// manager.
#pragma once

#include "ChatHistoryWndManage.h"

// Makes the manager and its hidden page window ("jy_msg_record.html") and
// wires it; the chat manager learns its frame. UI thread, from InitInstance,
// after the chat window's creator.
void CreateChatHistoryWnd(HINSTANCE instance);
// The manager, or empty before the creator ran and after the release.
SELF_TOOLKIT::CAutoPtr<CChatHistoryWndManage> HistoryManager();
// At exit: the program lets go of the manager.
void ReleaseHistoryManager();
