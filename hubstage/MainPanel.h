// The main panel's creator and the program's counted reference to its
// manager.
#pragma once

#include "MainPanelWnd.h"

// Makes the manager and its page window ("jy_index.html", shown), wires it
// and fills its entry of the panel-call table. UI thread, from InitInstance.
void CreateMainPanelWnd(HINSTANCE instance);
// The manager, or empty before the creator ran and after the release.
SELF_TOOLKIT::CAutoPtr<CMainPanelWndDLL> MainPanelManager();
// At exit: the program lets go of the manager.
void ReleaseMainPanel();
