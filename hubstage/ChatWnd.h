// The chat window's creator and the program's counted reference to its
// manager.
#pragma once

#include "ChatWndManage.h"

// Makes the manager and its hidden page window ("dialog.html") and wires it.
// UI thread, from InitInstance.
void CreateChatWnd(HINSTANCE instance);
// The manager, or empty before the creator ran and after the release.
SELF_TOOLKIT::CAutoPtr<CChatWndManage> ChatManager();
// After the message loop: the chat frame gets its quit message.
void SendChatQuit();
// At exit: the program lets go of the manager.
void ReleaseChatManager();
