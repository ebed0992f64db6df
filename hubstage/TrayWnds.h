// The tray message list's creator and the program's counted reference to
// its manager.
#pragma once

#include "TrayMessageListWnd.h"

// Makes the manager and its hidden page window ("msg_list.html"), hides it
// and sets the main callback. UI thread, from InitInstance (the seventh
// creator).
void CreateTrayMsgListWnd(HINSTANCE instance);
SELF_TOOLKIT::CAutoPtr<CTrayMessageListWnd> TrayMsgListManager();
void ReleaseTrayWnds();
