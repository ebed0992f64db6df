// The three panel display modes: the main panel in place, sliding in at the
// right screen edge, or the floating tray panel in its stead; the slides
// themselves; and the mode's storage in the user's settings. UI thread.
#pragma once

#include <string>

#include "PageWindows.h"
#include "windows_shim.h"

constexpr UINT_PTR kTimerSlide = 2003;   // on the main panel's frame
constexpr UINT_PTR kTimerTip = 2005;
constexpr UINT_PTR kTimerShowPanel = 2022;  // on the hidden main window
constexpr int kPanelWidth = 304;
constexpr int kPanelHeight = 616;

// Mode names for the menu and balloons: round panel, in place, slide.
std::wstring RoundPanelModeName();
std::wstring InPlaceModeName();
std::wstring SlideModeName();

void LoadShowPanelMode();
void SaveShowPanelMode();
void ShowPanelByMode(bool active);
void CALLBACK PanelSlideTimerProc(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);
void TogglePanelMode();
void ShowCurrentPanel();
void ShowHidePanelHotKey();
void NotifyShowModeChange();
void SlideInMainPanel();
void SlideOutMainPanel();
void ShowMainPanelFixed();
// Frame texts of the page windows and the mode names, in the current language.
void SetPendingLocalizationText();
// Titles of the always-present frames the window manager shows, in the
// current language (the language chosen at the login page may differ from
// the configured one their creators spoke).
void SetFrameTitles();
// Slide state and mode names back to their start (teardown and tests).
void ResetPanelModes();
