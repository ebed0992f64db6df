// The program's own window message numbers, each defined here once with its
// one meaning, for every deliverable (hubstage/README.md lists them). None
// hands a heap object over for use: work that owns data travels as posted
// work (the page-window base's PostToWindow, or a task for the UI thread).
// 1523 only names the text the script bridge is done with, for its window
// to free (the bridge's protocol).
#pragma once

// ---- to the hidden main window (hubstage/MainWnd.h)
// Open the main windows after a login ("openMainWnd").
constexpr unsigned int kMsgOpenMain = 1027;
// The link changed: wParam its state code 0..7.
constexpr unsigned int kMsgLinkState = 1028;
// Sent: ask whether to take the compulsory update; wParam its UTF-8 text,
// which the sender keeps.
constexpr unsigned int kMsgUpdateConfirm = 1258;
// A termination signal arrived: end as the tray menu's exit does.
constexpr unsigned int kMsgEndProgram = 1293;
// "hide_main_wnd" raised off the UI thread.
constexpr unsigned int kMsgHideMainPanel = 1295;
// The main panel was first shown ("hide_login_wnd" raised off the UI thread).
constexpr unsigned int kMsgMainPanelShown = 1298;
// "exit_process" raised off the UI thread (the close prompt).
constexpr unsigned int kMsgExitProcess = 1299;
// The language change's restart raised off the UI thread.
constexpr unsigned int kMsgLanguageRestart = 1300;
// The tray icon shows the logo again (a reconnection seen off the UI thread).
constexpr unsigned int kMsgTrayLogoIcon = 1301;
// The tray icon's callback: lParam the mouse message.
constexpr unsigned int kMsgTrayNotify = 1324;
// Show the settings window in front.
constexpr unsigned int kMsgShowSettings = 1524;
// Hide the settings window (wParam 1: ask first).
constexpr unsigned int kMsgCloseSettings = 1525;
// Show the about window.
constexpr unsigned int kMsgShowAbout = 1530;
// Switch the panel's display mode (the hot key, "showMainPanelWnd", "show_tray_wnd").
constexpr unsigned int kMsgTogglePanel = 1630;

// ---- to a frame of the page-window base (paneforge/foundation/PageWnd.h)
// Posted: run the work queued for the window's own thread (no payload);
// sent with wParam 1: run the work at lParam (valid during the send).
constexpr unsigned int kMsgWindowTask = 1302;
// Posted by the script bridge once the page has its call's text: free the
// text at lParam (the copy the base handed over for that call).
constexpr unsigned int kMsgReleaseJsText = 1523;

// ---- to one window's frame
// The chat frame: show the next message waiting in its queue (no payload).
constexpr unsigned int kMsgNewMessage = 1229;
// The history frame: the clip it plays changed; lParam a constant status
// word ("playing", "stop").
constexpr unsigned int kMsgAudioStatus = 1256;
// Sent by the browser host to the settings frame while it records a hot key:
// lParam the key pressed (a HotKeys record, valid during the send).
constexpr unsigned int kMsgHotKeyRecorded = 1534;

// ---- to threads and helper windows (WM_APP range)
// To the tray icon's helper window, sent: start the balloon countdown's tick.
constexpr unsigned int kMsgArmTick = 0x8000 + 1;
// To the tray icon's helper window, sent: the blink's timer on (wParam its
// period in ms) or off (wParam 0).
constexpr unsigned int kMsgArmBlink = 0x8000 + 2;
// To a thread waiting for a box the UI thread shows: the answer is in.
constexpr unsigned int kMsgBoxAnswered = 0x8000 + 0x7B1;
