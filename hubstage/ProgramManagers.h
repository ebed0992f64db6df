// Managers that are objects of the program itself: made before WinMain runs
// and released in the teardown order.
#pragma once

#include "MsgManage.h"
#include "OaMsgManage.h"
#include "SelfToolkit.h"

// The program's OA message manager (empty after the teardown released it).
SELF_TOOLKIT::CAutoPtr<COaMsgManage> ProgramOaMsgManage();
// Teardown: lets go of the program's reference; the manager dies with the
// last holder, its hooks unregistered.
void ReleaseProgramOaMsgManage();

// The program's message dispatcher (empty after the teardown released it).
SELF_TOOLKIT::CAutoPtr<CMsgManage> ProgramMsgManage();
// Teardown: lets go of the program's reference; the dispatcher dies with
// the last holder, its message handler unregistered.
void ReleaseProgramMsgManage();
