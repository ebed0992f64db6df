// The program's counted reference to the group client.
#pragma once

#include "GroupManage.h"

// Made at start-up (InitInstance, after the organisation manager) by its
// factory; kept for the life of the process.
void CreateGroupManager();
// The client, or empty before start-up and after the release.
SELF_TOOLKIT::CAutoPtr<CGroupManage> GroupManager();
// At exit: the program lets go of it (its handlers are unregistered then).
void ReleaseGroupManager();
