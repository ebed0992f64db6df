// The creators of the tray message list and the tray panel, and the
// program's counted references to their managers.
#pragma once

#include "TrayMessageListWnd.h"
#include "TrayPanelWnd.h"

// Makes the manager and its hidden page window ("msg_list.html"), hides it
// and sets the main callback. UI thread, from InitInstance (the seventh
// creator).
void CreateTrayMsgListWnd(HINSTANCE instance);
// Makes the manager and its hidden page window ("tray.html"), then the main
// callback and the tray list; fills the tray panel's panel-call entries.
// UI thread, from InitInstance (the eighth creator).
void CreateTrayPanelWnd(HINSTANCE instance);
SELF_TOOLKIT::CAutoPtr<CTrayMessageListWnd> TrayMsgListManager();
SELF_TOOLKIT::CAutoPtr<CTrayPanelWnd> TrayPanelManager();
void ReleaseTrayWnds();
