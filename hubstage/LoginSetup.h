// The login set-up, opening the main panel, logging out, exiting and the
// language change: the procedures that make the managers one program for a
// user's session and take them down again in a fixed order.
#pragma once

#include <string>

#include "windows_shim.h"

namespace hubstage {

// "login_ok" (data: the own JID). Runs on the session thread: opens the
// user's store through the organisation manager, puts it into the program
// state and hands it to every manager, stores the defaults a first login
// lacks.
void LoginSetup(const std::string& ownJid);

// Message 1027 ("openMainWnd" posts it), on the UI thread: the console for
// the administrator, otherwise the about window, panel mode, hot keys, the
// managers' login calls, the cloud link and the update window.
void OpenMain();

// "hide_login_wnd": the main panel shown by its mode, the blink timer, the
// login window hidden, offline messages, organisation and group updates,
// mail. Timer and window work is posted to the UI thread when raised on
// another thread.
void OnMainPanelFirstShown();

// Every manager logs out and lets go of the store; the program state's
// store, own JID and credential text are cleared. Another user may log in
// afterwards in the same process. UI thread.
void LogoutAll();

// "exit_process": the close prompt (or the stored close type) decides
// between hiding the panel and ending the program. Posted to the UI thread
// when raised on another thread.
void MyExitProcess();

// "language_set_default" (code "zh_cn", "zh_tw", "en_us"; n 1 restarts even
// without a language object). The same code does nothing; another restarts
// the program ("vantro"); no object and n 0 creates one for every hosted
// window. The old language object is never destroyed.
void ChangeLanguage(const std::string& code, int n);

// The exit's first half: windows hidden, leave requests for temporary group
// members sent (then the session stays up for them), exiting set, open
// boxes closed, and, when none were sent, the session stopped and
// LogoutAll. UI thread.
void LeaveSession();

// The restart steps shared by the language change and the tray's log-in-
// again entry: windows hidden, session stopped, managers logged out, tray
// icon removed, mail stopped, program (a bare name in the program folder)
// started, the message loop ended. A program that cannot start is said in a
// box and the client keeps running: as it was when the program is not there
// to start (false), or at its login window when the start itself failed
// (true, the loop still runs). The new instance is told to wait for this one
// to end (kRestartOfVariable).
bool RestartProgram(const char* program, bool logoutFirst);

// The variable a restarted instance finds this process's id in.
inline constexpr const char* kRestartOfVariable = "VANTRO_RESTART_OF";

// At start: when this instance was started by a restart, waits (a bounded
// time) until the instance that started it has ended, so that the two never
// hold the user's files at once. Before any thread starts.
void WaitForRestartingInstance();

// Teardown after the message loop: the session stopped if it still runs,
// the managers logged out (when the exit path did not already), the mail
// manager stopped and released.
void StopSessionAndLogout();

// Teardown: the program lets go of the mail manager.
void ReleaseMailManager();

// Tests: the JID kept by the last "hide_login_wnd"; back to the start.
std::string LastMailJid();
void ResetLoginSetup();

}  // namespace hubstage
