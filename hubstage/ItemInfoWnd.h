// The person card's creator and the program's reference to it.
#pragma once

#include "ItemInfoWndManage.h"

// The third creator of start-up: loads the card and builds its hidden
// 1 x 1 frame with the card page.
void CreateItemInfoWnd(HINSTANCE instance);
// The card, or empty before start-up and after the release.
SELF_TOOLKIT::CAutoPtr<CItemInfoWndManage> ItemInfoManager();
// Teardown: the program lets go of the card and unloads it.
void ReleaseItemInfoWnd();
