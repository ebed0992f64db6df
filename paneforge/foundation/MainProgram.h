// What the window managers ask of the main program: the messages its hidden
// main window takes from them and the events its hook handlers answer. The
// main program (hubstage/MainWnd.h, MainHooks.cpp) uses these same names.
#pragma once

#include "windows_shim.h"

// To the hidden main window: show the settings window.
constexpr UINT kMsgShowSettings = 1524;
// To the hidden main window: close the settings window (wParam 1: ask first).
constexpr UINT kMsgCloseSettings = 1525;
// To the hidden main window: show the about window.
constexpr UINT kMsgShowAbout = 1530;

// Opens an address in the user's browser (data: the address; http and https
// only).
inline constexpr const char* kHookOpenUrlLink = "hook_open_url_link";
