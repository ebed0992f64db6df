/*
 * Serves the hidden main window, whose procedure turns posted messages, hot keys and commands into
 * actions on the panels, the login window and the tray icon. Work from other threads arrives as a
 * window message or a CefPostTask closure, so that boxes and frames are handled on the UI thread.
 * The tray menu is built as one list of entries, drawn natively or handed out as JSON, and both
 * ways end in RunTrayCommand. A link ending and the relogin command close the session in the same
 * order: the relogin hook, LogoutAll, the login manager's Logout, then the login frame.
 */
#include "MainWnd.h"
#include "Program.h"

#include <unistd.h>

#include <memory>
#include <vector>

#include <cjson/cJSON.h>

#include "AdminConsole.h"
#include "ChatWnd.h"
#include "GroupManager.h"
#include "HotKeys.h"
#include "InfoWnds.h"
#include "LoginSetup.h"
#include "LoginWnd.h"
#include "MainCallback.h"
#include "MainHooks.h"
#include "MainCallback.h"
#include "OrgManager.h"
#include "MainCallback.h"
#include "PageFrames.h"
#include "PageWindows.h"
#include "PanelModes.h"
#include "ProgramFiles.h"
#include "ProgramState.h"
#include "SettingWnd.h"
#include "ShellRun.h"
#include "TextHelpers.h"
#include "VersionCheck.h"
#include "WarnMessage.h"
#include "cef.h"
#include "Wirelink.h"
#include "globalization.h"
#include "win32_linux.h"
#include "hook.h"

namespace {

CProgramState& St() { return ProgramState(); }

std::atomic<int> g_blinkPhase{0};  // the blink's step (tray helper thread); reset at login

// Prompt keys of the link-state codes; codes 5 and 6 show nothing.
const char* PromptKeyOf(int code) {
    switch (code) {
        case 0: return "replace_connection";
        case 1: return "user_delete";
        case 2: return "user_disable";
        case 3: return "server_sync";
        case 4: return "server_sync_login";
        case 7: return "server_kick";
        default: return nullptr;
    }
}

// Kind 1 is used here for messages, kind 2 where the caller reads the answer.
int ShowBox(HWND parent, const std::string& text, int kind) {
    return CWarnMessage::CreateWarnMessge(GetProgramInstance(), parent, text, kind, 2);
}

// A changed hot key that another program holds: the key keeps the
// combination it had, the store says so again, and the settings page is
// told why its choice did not take.
void OnHotKeyRefused(const CUserSet& row) {
    const std::string held = HeldHotKeyText(row.styleKey);
    SELF_TOOLKIT::CAutoPtr<COADatabase> db = St().Store();
    // When no combination was held the store is left alone, but the settings page is still told.
    if (db && !held.empty()) db->InsertUserSetValue(row.styleKey, held, row.setGroup);
    if (SELF_TOOLKIT::CAutoPtr<CSettingManage> settings = SettingManager())
        settings->HotKeyRefused(row.styleKey, held, WideToUtf8(ProgramTexts().Hubstage_WndProc_2()));
}

// Timers and hot keys first hide the panel that does not belong to the mode.
void HideOtherPanel() {
    // With the round panel's bit set the main panel is the one to hide, otherwise the tray panel.
    const char* other = (St().panelMode.load() & kModeRoundPanel) ? wndname::kMainPanel : wndname::kTrayPanel;
    HWND frame = FindPageFrame(other);
    if (frame && IsWindowVisible(frame)) ShowWindow(frame, SW_HIDE);
}

void OnHotKey(WPARAM id) {
    switch (HotKeyActionOf(id)) {
        case HotKeyAction::PanelExchange: TogglePanelMode(); break;
        case HotKeyAction::ShowHide: ShowHidePanelHotKey(); break;
        case HotKeyAction::Refresh:
            if (auto refresh = St().Calls().trayPanelRefreshBackground) refresh();
            break;
        case HotKeyAction::Capture:
            if (SELF_TOOLKIT::CAutoPtr<CChatWndManage> chat = ChatManager()) chat->SendCapture();
            break;
        case HotKeyAction::None: break;
    }
}

void OnTrayNotify(UINT mouseMsg) {
    switch (mouseMsg) {
        case WM_RBUTTONUP: PopupMenu(); break;
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case NIN_BALLOONUSERCLICK:  // a click on a balloon opens what the icon does
            // The order decides: an opened main window wins, then a missing login brings the login
            // frame, and only a logged-in administrator gets the console. A user who is logged in
            // while the main window is not open yet gets nothing.
            if (St().mainWindowOpened) {
                ShowCurrentPanel();
            } else if (!St().loggedIn) {
                ShowFrameInFront(FindPageFrame(wndname::kLogin));
            } else if (St().administrator) {
                HWND admin = FindPageFrame(wndname::kKvAdmin);
                if (admin) {
                    SetForegroundWindow(admin);
                    BringWindowToTop(admin);
                }
            }
            break;
        default: break;
    }
}

}  // namespace

namespace {

// The window a box of the program's belongs to: ours in front while it is on
// the screen (the chat whose file would not open), else the main panel.
HWND BoxOwner() {
    HWND front = GetForegroundWindow();
    DWORD pid = 0;
    if (front) GetWindowThreadProcessId(front, &pid);
    // Each test drops a window that cannot sensibly own a box: another program's, the hidden
    // message window, one not visible or one minimised.
    if (front && pid == DWORD(getpid()) && front != GetHiddenMainWnd() && IsWindowVisible(front) && !IsIconic(front))
        return front;
    return FindPageFrame(wndname::kMainPanel);
}

}  // namespace

// The text moves into the closure because the caller has returned by the time the box shows. The
// owner is looked up then too, not at posting. False means the task was not accepted.
bool PostTextBox(std::string text) {
    return CefPostTask(TID_UI, CefCreateClosureTask([text = std::move(text)] { ShowBox(BoxOwner(), text, 1); }));
}

// As PostTextBox, but the box gets no owner window, whatever is in front.
bool PostScreenTextBox(std::string text) {
    return CefPostTask(TID_UI, CefCreateClosureTask([text = std::move(text)] { ShowBox(nullptr, text, 1); }));
}

bool PostHotKeyChange(const CUserSet& row) {
    // The closure outlives the caller's row, so it holds a counted copy. True only says that the
    // change was posted; a refusal shows up later through OnHotKeyRefused.
    SELF_TOOLKIT::CAutoPtr<CUserSet> copy(new CUserSet(row));
    if (CefPostTask(TID_UI, CefCreateClosureTask([copy] { ApplyHotKeyChange(*copy); }))) return true;
    SELF_TRACE(SELF_TOOLKIT::TRACE_WARNING, "hot key %s not changed: no UI thread to register it", row.styleKey.c_str());
    return false;
}

void ApplyHotKeyChange(const CUserSet& row) {
    if (!RegisterHotKeys(&row, false)) OnHotKeyRefused(row);
}

std::wstring BuildTrayTip(const std::wstring& firstWords) {
    std::wstring tip = firstWords;
    // The own profile's name, once the directory knows it.
    if (St().loggedIn)
        if (SELF_TOOLKIT::CAutoPtr<COrgManage> org = OrgManager())
            if (SELF_TOOLKIT::CAutoPtr<CSelfInfo> self = org->GetSelfInfo())
                if (!self->name.empty()) St().SetSelfName(self->name);
    // Read after the directory had its chance above to renew the name, so a changed profile name
    // shows in this very tip.
    std::string name = St().SelfName();
    const CGlobalization& t = ProgramTexts();
    if (St().loggedIn && !name.empty()) {
        tip += L" " + Utf8ToWide(name);
        tip += t.Hubstage_MainCallbackFunc_2() + t.Hubstage_MainCallbackFunc_3();
        tip += std::to_wstring(St().oaUnread.load()) + L" \n";
        tip += t.Hubstage_MainCallbackFunc_4();
        tip += std::to_wstring(St().chatUnread.load()) + L" \n";
        tip += t.Hubstage_MainCallbackFunc_5(Utf8ToWide(wirelink_getServerIp()), wirelink_getServerPort());
    }
    if (St().administrator) tip += t.Hubstage_OpenMain_1();
    // A shell tray tip holds 128 characters with its ending NUL. A tip of 140 loses its last 13,
    // so the administrator words, added last, go first.
    if (tip.size() > 127) tip.resize(127);
    return tip;
}

// True tells the tip timer in WndProc that it can stop. Without a tray, or logged in with the name
// still unknown, false keeps it running; logged out, one pass is enough.
bool RefreshTrayTip() {
    SELF_TOOLKIT::CAutoPtr<CTrayIcon> tray = St().Tray();
    if (!tray) return false;
    CGlobalization* g = GetProgramGlobalization();
    tray->SetTip(BuildTrayTip(g ? g->Hubstage_WinMain_1() : St().DisplayName()));
    // Logged in, the tip waits only for the directory to name the user; the
    // counts refresh it themselves (msg_num_change).
    return !St().loggedIn || !St().SelfName().empty();
}

// One step of the blink. With flash on and phase 0 the icon is blanked and the phase becomes 1;
// the next step puts the status icon back and returns to 0. Once flash is off, the step restores
// the status icon and returns false.
bool BlinkTrayIcon() {
    SELF_TOOLKIT::CAutoPtr<CTrayIcon> tray = St().Tray();
    if (!tray) return false;
    HICON status = St().loggedIn ? St().logoIcon.load() : St().offlineIcon.load();
    if (!St().flash) {
        tray->SetIcon(status);
    } else if (g_blinkPhase == 1) {
        tray->SetIcon(status);
        g_blinkPhase = 0;
    } else {
        // With flashing switched off by the user's setting the phase still alternates, but the
        // icon stays on.
        if (St().trayFlashingEnabled) tray->SetIcon(nullptr);
        g_blinkPhase = 1;
    }
    return St().flash;
}

void StartTrayBlink() {
    // blinkOn is tested first, so once it is cleared a late step no longer touches the icon.
    if (SELF_TOOLKIT::CAutoPtr<CTrayIcon> tray = St().Tray())
        tray->StartBlink([] { return St().blinkOn && BlinkTrayIcon(); }, kBlinkPeriodMs);
}

void StopTrayBlink() {
    if (SELF_TOOLKIT::CAutoPtr<CTrayIcon> tray = St().Tray()) tray->StopBlink();
}

void OnLinkState(int code) {
    if (code == 5 || code == 6) {
        // The session reconnects by itself: no box.
        SaveShowPanelMode();
        if (SELF_TOOLKIT::CAutoPtr<CTrayIcon> tray = St().Tray()) tray->SetIcon(St().offlineIcon.load());
        if (auto setLink = St().Calls().mainPanelSetLinkStatus) setLink(0);
        // Only a network error empties the stored online list; after code 6 it stays.
        if (code == 5)
            if (SELF_TOOLKIT::CAutoPtr<COADatabase> store = St().Store()) store->ClearMemberMemberIsonlineList();
        return;
    }
    const char* key = PromptKeyOf(code);
    std::string text = key ? hubstage::GetPromptText(key) : std::string();
    // Code 4 belongs to the login window, the other prompts to the main panel; an administrator's
    // console window, when there is one, takes precedence over both.
    HWND parent = FindPageFrame(code == 4 ? wndname::kLogin : wndname::kMainPanel);
    if (St().administrator)
        if (HWND admin = FindPageFrame(wndname::kKvAdmin)) parent = admin;
    // The prompt comes in the ANSI code page, while the box takes UTF-8.
    ShowBox(parent, hubstage::AnsiToUtf8(text), 1);
    hook_RunHookMsg("hook_system_relogin", "", nullptr);
    if (St().administrator && !St().loggedIn)
        if (SELF_TOOLKIT::CAutoPtr<CKvAdminWnd> console = KvAdminConsole()) console->logOut();
    hubstage::LogoutAll();
    if (SELF_TOOLKIT::CAutoPtr<CLoginWndManage> login = LoginWndManager()) login->Logout(false);
    ShowFrameInFront(FindPageFrame(wndname::kLogin), SW_SHOW);
}

namespace {

// An entry with items is a submenu, and its own id and checked mark are then ignored by both
// renderers.
struct TrayEntry {
    UINT id = 0;
    std::wstring text;
    bool checked = false;
    std::vector<TrayEntry> items;  // a submenu's
};

TrayEntry Entry(UINT id, std::wstring text) {
    TrayEntry e;
    e.id = id;
    e.text = std::move(text);
    return e;
}

// The tray menu as it stands now, for the tray and for the panel alike.
std::vector<TrayEntry> TrayMenuEntries() {
    const CGlobalization& t = ProgramTexts();
    // Without an own jid, or for an administrator, the menu is Exit alone.
    if (St().OwnJid().empty() || St().administrator) return {Entry(kCmdExit, t.Hubstage_PopupMenu_1())};
    TrayEntry modes = Entry(0, t.Hubstage_PopupMenu_3());
    const int mode = St().panelMode.load();
    // The round bit is tested first because it can be set together with a base mode: in place plus
    // round checks Round. With neither bit the mark falls on Slide.
    const UINT checked = (mode & kModeRoundPanel) ? kCmdModeRound : (mode & kModeInPlace) ? kCmdModeInPlace : kCmdModeSlide;
    // Where several users are reported the round mode is not offered; if its bit is set all the
    // same, no mode is checked.
    if (!St().severalUsers) modes.items.push_back(Entry(kCmdModeRound, RoundPanelModeName()));
    modes.items.push_back(Entry(kCmdModeInPlace, InPlaceModeName()));
    modes.items.push_back(Entry(kCmdModeSlide, SlideModeName()));
    for (TrayEntry& e : modes.items) e.checked = e.id == checked;
    return {Entry(kCmdOaHome, t.Hubstage_PopupMenu_2()), modes, Entry(kCmdRelogin, t.Hubstage_PopupMenu_4()),
            Entry(kCmdCheckUpdate, t.Hubstage_PopupMenu_5()), Entry(kCmdExit, t.Hubstage_PopupMenu_1())};
}

void AppendEntries(HMENU menu, const std::vector<TrayEntry>& entries) {
    for (const TrayEntry& e : entries) {
        if (e.items.empty()) {
            AppendMenuW(menu, MF_STRING, e.id, e.text.c_str());
            if (e.checked) CheckMenuItem(menu, e.id, MF_BYCOMMAND | MF_CHECKED);
            continue;
        }
        HMENU sub = CreatePopupMenu();
        AppendEntries(sub, e.items);
        // The parent menu owns the submenu from here on, so PopupMenu's single DestroyMenu frees
        // both.
        AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), e.text.c_str());
    }
}

// A plain entry becomes text, id and checked; a submenu becomes text and a nested items array
// without an id. cJSON copies the strings, so the temporary UTF-8 text is enough, and each added
// item belongs to its parent, so deleting the root frees the tree.
cJSON* EntriesJson(const std::vector<TrayEntry>& entries) {
    cJSON* array = cJSON_CreateArray();
    for (const TrayEntry& e : entries) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "text", WideToUtf8(e.text).c_str());
        if (e.items.empty()) {
            cJSON_AddNumberToObject(item, "id", e.id);
            cJSON_AddBoolToObject(item, "checked", e.checked);
        } else {
            cJSON_AddItemToObject(item, "items", EntriesJson(e.items));
        }
        cJSON_AddItemToArray(array, item);
    }
    return array;
}

}  // namespace

void PopupMenu() {
    HMENU menu = CreatePopupMenu();
    AppendEntries(menu, TrayMenuEntries());
    HWND hidden = GetHiddenMainWnd();
    POINT at{0, 0};
    GetCursorPos(&at);
    // The menu's owner must be in the foreground, or a click elsewhere would not close the menu.
    SetForegroundWindow(hidden);
    // TPM_RETURNCMD hands the choice back here instead of posting WM_COMMAND; a dismissed menu
    // gives 0.
    UINT command = UINT(TrackPopupMenu(menu, TPM_VERTICAL | TPM_NONOTIFY | TPM_RETURNCMD, at.x, at.y, 0, hidden, nullptr));
    DestroyMenu(menu);
    // Runs after the menu is destroyed, since a command may show windows or begin the exit.
    RunTrayCommand(command);
}

std::string TrayMenuJson() {
    // With a tray host the icon's own menu serves, and the panel gets an empty text. That differs
    // from "[]", which stands for a menu that could not be printed.
    if (IsTrayHostPresent()) return std::string();
    cJSON* root = EntriesJson(TrayMenuEntries());
    char* text = cJSON_PrintUnformatted(root);
    std::string out = text ? text : "[]";
    // The text comes from cJSON's allocator and must go back through it; out already holds a copy.
    cJSON_free(text);
    cJSON_Delete(root);
    return out;
}

// Keep these cases equal to those of RunTrayCommand: a command added only there works from the
// tray, but chosen on the panel it would fall through to DefWindowProcW.
bool IsTrayCommand(UINT command) {
    switch (command) {
        case kCmdExit:
        case kCmdOaHome:
        case kCmdRelogin:
        case kCmdCheckUpdate:
        case kCmdModeSlide:
        case kCmdModeInPlace:
        case kCmdModeRound: return true;
        default: return false;
    }
}

void RunTrayCommand(UINT command) {
    switch (command) {
        case kCmdExit: ExitFromTray(); break;
        case kCmdOaHome: MainCallbackFunc(const_cast<char*>("openQ7FirstXML"), nullptr, 0); break;
        case kCmdRelogin: LoginAgain(); break;
        case kCmdModeSlide:
        case kCmdModeInPlace:
        case kCmdModeRound:
            // Slide and in place replace the whole mode and so drop the round bit, while round is
            // added to it. From in place, choosing Round gives both bits, and choosing Slide after
            // that leaves kModeSlide alone.
            if (command == kCmdModeSlide)
                St().panelMode = kModeSlide;
            else if (command == kCmdModeInPlace)
                St().panelMode = kModeInPlace;
            else
                St().panelMode |= kModeRoundPanel;
            // The mode must be stored before this, as the panel is shown by it.
            ShowPanelByMode(true);
            NotifyShowModeChange();
            break;
        case kCmdCheckUpdate: StartManualUpdateCheck(); break;
        default: break;
    }
}

void ExitFromTray() {
    NoteEndingStep("exit: directory update mark");
    // When the chat manager asks for a new directory update, the stored update time is cleared,
    // before the session is left.
    if (SELF_TOOLKIT::CAutoPtr<CChatWndManage> chat = ChatManager())
        if (chat->IsReUpdateOrg())
            if (SELF_TOOLKIT::CAutoPtr<COADatabase> store = St().Store()) store->clearUpdateTime();
    if (St().loggedIn) hubstage::LeaveSession();
    NoteEndingStep("exit: tray icon");
    if (SELF_TOOLKIT::CAutoPtr<CTrayIcon> tray = St().Tray()) tray->DeleteIcon();
    NoteEndingStep("exit: mail");
    if (SELF_TOOLKIT::CAutoPtr<CEMailManage> mail = St().Mail()) mail->LogOut(false);
    NoteEndingStep("exit: to the message loop's end");
    // Only queues the quit for the calling thread's message loop, so this must run on the UI
    // thread; kMsgEndProgram brings other callers here.
    PostQuitMessage(0);
}

void LoginAgain() {
    int sent = 0;
    if (SELF_TOOLKIT::CAutoPtr<CGroupManage> groups = GroupManager()) sent = groups->ExitAppRemoveGroupTempMember();
    SELF_TOOLKIT::CAutoPtr<CSettingManage> settings = SettingManager();
    // Read before anything is stopped, as it helps decide between a restart and an ordinary
    // logout.
    bool changed = settings && settings->HasSetDefaultLanguage();
    // Set before the link is stopped: while it is true, OnLinkStatus keeps back the popup and
    // prompt for "network_link_error" and "system_shutdown".
    St().exiting = true;
    hook_RunHookMsg(kHookWarnMessageOut, "", nullptr);
    if (sent != 0 || changed) {
        // Leave requests still to go out, or a new language: start afresh
        // through the launcher. When it is not there, nothing was undone.
        if (!hubstage::RestartProgram("swapstart", false)) St().exiting = false;
        return;
    }
    wirelink_stop();
    hook_RunHookMsg("hook_system_relogin", "", nullptr);
    hubstage::LogoutAll();
    if (SELF_TOOLKIT::CAutoPtr<CLoginWndManage> login = LoginWndManager()) login->Logout(false);
    ShowFrameInFront(FindPageFrame(wndname::kLogin), SW_SHOW);
    if (SELF_TOOLKIT::CAutoPtr<CEMailManage> mail = St().Mail()) mail->ReLogin();
    // From here a click on the tray icon no longer leads to the panel; OnTrayNotify goes on to the
    // login state.
    St().mainWindowOpened = false;
}

void ResetMainWnd() { g_blinkPhase = 0; }

INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_INITDIALOG) return TRUE;
    // IDCANCEL also comes from the Esc key and the close button, so these close the dialog too.
    if (msg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_DESTROY:
        case WM_QUIT: PostQuitMessage(0); return 0;
        case WM_PAINT: return 0;  // never shown: nothing to paint
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case 104: DialogBoxW(GetProgramInstance(), MAKEINTRESOURCEW(103), hwnd, AboutDlgProc); return 0;
                case 105: DestroyWindow(hwnd); return 0;
                case 200: ShowWindow(FindPageFrame(wndname::kMainPanel), SW_SHOW); return 0;
                case 201: ShowWindow(FindPageFrame(wndname::kMainPanel), SW_HIDE); return 0;
                case 32772: ShowWindow(FindPageFrame(wndname::kLogin), SW_SHOW); return 0;
                default:
                    // The tray menu's entries chosen on the panel (no tray host).
                    if (IsTrayCommand(LOWORD(wParam))) {
                        // The same path as a choice in the native menu, so both behave alike.
                        RunTrayCommand(LOWORD(wParam));
                        return 0;
                    }
                    return DefWindowProcW(hwnd, msg, wParam, lParam);
            }
        case WM_TIMER:
        case WM_HOTKEY:
            // The hot key acts before the other panel is hidden: it may switch the mode, and
            // HideOtherPanel must see the new one.
            if (msg == WM_HOTKEY) OnHotKey(wParam);
            HideOtherPanel();
            // The tip timer repeats until the tip is complete; other timers only hide the panel.
            if (wParam == kTimerTip && RefreshTrayTip()) KillTimer(hwnd, kTimerTip);
            return 0;
        case WM_MOUSELEAVE: return 0;
        case kMsgOpenMain: hubstage::OpenMain(); return 0;
        case kMsgMainPanelShown: hubstage::OnMainPanelFirstShown(); return 0;
        case kMsgExitProcess: hubstage::MyExitProcess(); return 0;
        case kMsgLanguageRestart: hubstage::RestartProgram("vantro", true); return 0;
        case kMsgLinkState: OnLinkState(int(wParam)); return 0;
        case kMsgUpdateConfirm:
            // lParam carries the request as a pointer, so it must still be alive when this message
            // is handled. The box is passed in as a function that returns the user's answer.
            AnswerCompulsoryUpdate(reinterpret_cast<CompulsoryUpdateAsk*>(lParam), [](const std::string& text) {
                return ShowBox(FindPageFrame(wndname::kLogin), text, 2);
            });
            return 0;
        // The mouse event is in lParam.
        case kMsgTrayNotify: OnTrayNotify(UINT(lParam)); return 0;
        case kMsgShowSettings:
            if (SELF_TOOLKIT::CAutoPtr<CSettingManage> settings = SettingManager()) settings->MoveMyWnd();
            ShowFrameInFront(FindPageFrame(wndname::kSetting));
            return 0;
        case kMsgCloseSettings: {
            HWND settings = FindPageFrame(wndname::kSetting);
            // Only wParam 1 asks first, and then the window hides on answer 0 alone; with another
            // wParam it hides without a question.
            if (wParam != 1 ||
                ShowBox(settings, WideToUtf8(ProgramTexts().Hubstage_WndProc_1()), 2) == 0)
                ShowWindow(settings, SW_HIDE);
            return 0;
        }
        case kMsgShowAbout:
            if (SELF_TOOLKIT::CAutoPtr<CAboutWndManage> about = ProgramAboutWnd()) about->ShowWnd();
            return 0;
        case kMsgTogglePanel: TogglePanelMode(); return 0;
        case kMsgHideMainPanel: HideMainPanelNow(); return 0;
        case kMsgEndProgram: ExitFromTray(); return 0;
        case kMsgTrayLogoIcon: ShowTrayLogoIcon(); return 0;
        default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}
