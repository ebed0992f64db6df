// The group windows' creators and their loading (stored in the managers,
// which build their native windows at the first login).
#pragma once

#include "GroupWnds.h"

void CreateGroupCreateWnd(HINSTANCE instance);
void CreateGroupUpdateWnd(HINSTANCE instance);
void CreateGroupMemberWnd(HINSTANCE instance);
void CreateGroupTempMemberWnd(HINSTANCE instance);
// Loads the four managers, stores their creators and gives both member
// editors the main callback.
void LoadGroupWndObjs();
// The temporary-member editor the program holds (empty before loading and
// after the release).
SELF_TOOLKIT::CAutoPtr<CUpdateGroupMemberWnd> GroupTempMemberEditor();

// Teardown: unloads the four managers.
void ReleaseGroupWnds();
