// The program's counted reference to the organisation manager.
#pragma once

#include "OrgManage.h"
#include "OrgManageGetDB.h"

// Made at start-up (InitInstance), before the window creators.
void CreateOrgManager();
// The manager, or empty before start-up and after the release.
SELF_TOOLKIT::CAutoPtr<COrgManage> OrgManager();
// At exit: the program lets go of it (its handlers are unregistered then).
void ReleaseOrgManager();

// The dialogs' directory reader, made at start-up after the organisation
// manager and kept for the life of the process.
void CreateOrgReader();
SELF_TOOLKIT::CAutoPtr<COrgManageGetDB> OrgReader();
void ReleaseOrgReader();
