// The new-message popup's creator and the program's counted reference to
// its manager.
#pragma once

#include "MessageIterm.h"

// Makes the manager and its hidden page window ("msg_push.html") at the
// popup's resting place above the task bar, then sets the main callback.
// UI thread, from InitInstance (the second creator).
void CreateMessageItermWnd(HINSTANCE instance);
// The manager, or empty before the creator ran and after the release.
SELF_TOOLKIT::CAutoPtr<CMessageIterm> MessageItermManager();
// At exit: the program lets go of the manager.
void ReleaseMessageIterm();
