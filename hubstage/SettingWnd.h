// The settings window's creator and the program's counted reference to its
// manager.
#pragma once

#include "SettingManage.h"

// Makes the manager and its hidden page window ("jy_set.html") and wires it.
// UI thread, from InitInstance.
void CreateSettingWnd(HINSTANCE instance);
// The manager, or empty before the creator ran and after the release.
SELF_TOOLKIT::CAutoPtr<CSettingManage> SettingManager();
// At exit: the program lets go of the manager.
void ReleaseSettingManager();
