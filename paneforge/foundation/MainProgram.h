// What the window managers ask of the main program: the messages its hidden
// main window takes from them and the events its hook handlers answer. The
// main program (hubstage/MainWnd.h, MainHooks.cpp) uses these same names.
#pragma once

#include "WindowMessages.h"  // kMsgShowSettings, kMsgCloseSettings, kMsgShowAbout
#include "windows_shim.h"

// Opens an address in the user's browser (data: the address; http and https
// only).
inline constexpr const char* kHookOpenUrlLink = "hook_open_url_link";
