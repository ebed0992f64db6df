// The hidden main window: the program's switchboard for the tray icon's
// clicks and menu, hot keys, link-state prompts, boxes asked for by other
// threads, and the settings and about windows. Its procedure runs on the UI
// thread; other threads post to it (1258 is sent).
#pragma once

#include <string>

#include "MainProgram.h"
#include "WindowMessages.h"  // the numbers of this window's messages
#include "windows_shim.h"

class CUserSet;

// Tray menu commands.
enum : UINT {
    kCmdExit = 400,
    kCmdOaHome = 401,
    kCmdRelogin = 404,
    kCmdCheckUpdate = 405,
    kCmdModeSlide = 407,
    kCmdModeInPlace = 408,
    kCmdModeRound = 409,
};

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Any thread: the UTF-8 text shown in a box over the main panel by the UI
// thread; the posted work owns its copy. False (nothing shown) when no UI
// thread runs.
bool PostTextBox(std::string text);
// Any thread: the same for a text of no window's (said at a login, whose
// window is hidden next): a box of its own, centred on the screen, above
// the others.
bool PostScreenTextBox(std::string text);
// Any thread: a changed hot key ("hotkeys_affect"), registered by the UI
// thread; the posted work owns its copy of the row. False when no UI thread runs.
bool PostHotKeyChange(const CUserSet& row);
// UI thread: registers the changed key; one another program holds keeps
// the combination it had, and the settings page is told.
void ApplyHotKeyChange(const CUserSet& row);
INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);

// The tip: firstWords, then (logged in, own profile known) the user's name,
// the unread counts and the server; the administrator's mark. At most 127
// characters.
std::wstring BuildTrayTip(const std::wstring& firstWords);
// Timer 2005; true once the tip is whole (logged out, or the user's name
// known): the timer stops, later changes of the counts set the tip.
bool RefreshTrayTip();
// Timer 2001's step; false once there is nothing left to blink (the icon
// shows the status): the timer stops until the flash starts again. The
// timer runs on the tray icon's helper thread (CTrayIcon::StartBlink):
// StartTrayBlink starts it (every kBlinkPeriodMs while logged in, see
// blinkOn), StopTrayBlink returns once it has stopped.
bool BlinkTrayIcon();
constexpr UINT kBlinkPeriodMs = 500;
void StartTrayBlink();
void StopTrayBlink();
void OnLinkState(int code);
void PopupMenu();
// The tray menu's entries as the panel shows them where no tray host is
// there: a JSON array of {"id", "text", "checked"} with the display modes'
// submenu as {"text", "items": [...]}; "" while a tray host shows the menu
// itself. Any thread.
std::string TrayMenuJson();
// Whether the command is one of the tray menu's (a page may name any number).
bool IsTrayCommand(UINT command);
void RunTrayCommand(UINT command);
// Tray exit: leave the session (when logged in), take the icon down and end
// the message loop.
void ExitFromTray();
// Tray "log in again": back to the login window, or a restart through the
// launcher when leave requests were sent or the language was changed.
void LoginAgain();
// Blink phase back to its start (tests).
void ResetMainWnd();
