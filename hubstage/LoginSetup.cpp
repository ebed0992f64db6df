/*
 * Carries the program through a user's session, from login to logout, exit or restart. LoginSetup
 * opens the user's store and hands it to the managers, OpenMain then makes the windows and starts
 * the services, and OnMainPanelFirstShown hides the login window and begins the updates. They
 * share ProgramState, where OpenMain finds the store, JID and administrator flag that LoginSetup
 * left. LogoutAll undoes all three and drops the store last; exit, restart and teardown each stop
 * the wirelink session before calling it.
 */
#include "LoginSetup.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "AdminConsole.h"
#include "ChatHistoryWnd.h"
#include "ChatWnd.h"
#include "GroupManager.h"
#include "HotKeys.h"
#include "InfoWnds.h"
#include "ItemInfoWnd.h"
#include "LoginWnd.h"
#include "MainCallback.h"
#include "MainHooks.h"
#include "MainPanel.h"
#include "MainWnd.h"
#include "MessageItermWnd.h"
#include "NoticeWnds.h"
#include "OrgManager.h"
#include "PageFrames.h"
#include "PageWindows.h"
#include "PanelModes.h"
#include "Program.h"
#include "ProgramFiles.h"
#include "ProgramManagers.h"
#include "ProgramState.h"
#include "SettingWnd.h"
#include "ShellRun.h"
#include "TextHelpers.h"
#include "TrayIcon.h"
#include "TrayWnds.h"
#include "UsersList.h"
#include "WarnMessage.h"
#include "Wirelink.h"
#include "globalization.h"
#include "hook.h"
#include "win32_linux.h"

using SELF_TOOLKIT::CAutoPtr;

namespace hubstage {
namespace {

CProgramState& St() { return ProgramState(); }

constexpr UINT_PTR kTimerIdle = 2000;
constexpr const char* kAdminLogin = "opsroot";
// The program a language change starts again.
constexpr const char* kClientProgram = "vantro";

std::mutex g_lock;          // guards the text below
std::string g_lastMailJid;  // the session JID the mail manager was last set up for

// False as well while there is no hidden window.
bool OnUiThread() {
    HWND hidden = GetHiddenMainWnd();
    return hidden && GetWindowThreadProcessId(hidden, nullptr) == GetCurrentThreadId();
}

// Runs on the UI thread: directly there, else posted to the hidden window.
bool PostedToUi(UINT msg) {
    // On true the caller just returns, even if the post failed: the request is then traced and
    // dropped, not run on the wrong thread.
    if (OnUiThread()) return false;
    if (!PostMessageW(GetHiddenMainWnd(), msg, 0, 0)) SELF_TRACE(1, "could not post %u to the main window", msg);
    return true;
}

// The present flag tells a stored empty value from a key that is not stored; both give an empty
// string.
std::string ReadSetting(COADatabase* db, const char* key, bool* present = nullptr) {
    std::string value;
    bool found = db->SelectUserSetValueWithKey(key, value) == 0;
    if (present) *present = found;
    return value;
}

// A value already stored, even an empty one, is the user's and stays.
void StoreIfMissing(COADatabase* db, const char* key, const std::string& value, const char* group) {
    bool present = false;
    ReadSetting(db, key, &present);
    if (!present) db->InsertUserSetValue(key, value, group);
}

void StoreDefaultSettings(COADatabase* db) {
    StoreIfMissing(db, "norvik_set_autoPopWindow", "1", "msg");
    StoreIfMissing(db, "attachment_path_val", GetDefaultAttachmentDir(), "file");
    // Read back because the user's stored choice may differ from the default offered above.
    std::string value = ReadSetting(db, "norvik_set_autoPopWindow");
    hook_RunHookMsg("norvik_set_autoPopWindow", "norvik_set_autoPopWindow", const_cast<char*>(value.c_str()));
}

// The five hot keys' defaults, in the order they are stored.
const std::pair<const char*, const char*> kHotKeyDefaults[] = {
    {"jy_set_hkScreenShot", "1-0-1-88-X"}, {"jy_set_hkPanelSwitch", "0-0-1-81-Q"}, {"jy_set_hkFreshen", "0-0-1-82-R"},
    {"jy_set_hkShowhide", "0-0-1-68-D"},   {"jy_set_hkSendMode", "0"},
};

// Every key gets its stored combination, or its built-in one while none is
// stored (a first login). All are let go first, so stored keys that trade
// combinations with each other all get theirs.
void RegisterStoredHotKeys(COADatabase* db) {
    // This also clears what each key held, so a combination refused below leaves its key with
    // none, not with one from an earlier login.
    UnregisterAllHotKeys();
    UserSetList keys;
    db->SelectUserSetByGroup("hotKey", keys);
    std::string refused;  // the combinations another program holds
    const auto take = [&](const CUserSet& row) {
        if (RegisterHotKeys(&row, false)) return;
        // Collects readable names for the one message at the end: if "0-0-1-81-Q" and "0-0-1-82-R"
        // are refused, the text is "Alt+Q, Alt+R".
        refused += (refused.empty() ? "" : ", ") + HotKeyDisplayText(row.value);
    };
    for (const auto& [key, value] : kHotKeyDefaults) {
        // Points into keys, which outlives the loop. If a key is stored twice, the later row wins.
        const CUserSet* stored = nullptr;
        for (const CAutoPtr<CUserSet>& row : keys)
            if (row && row->styleKey == key) stored = row.get();
        if (stored) {
            take(*stored);
            continue;
        }
        db->InsertUserSetValue(key, value, "hotKey");
        CUserSet builtIn;
        builtIn.styleKey = key;
        builtIn.value = BuiltInHotKeyText(key);
        builtIn.setGroup = "hotKey";
        // jy_set_hkSendMode is a setting without a combination, so BuiltInHotKeyText gives "" for
        // it: its default is stored but nothing is registered.
        if (!builtIn.value.empty()) take(builtIn);
    }
    // Said once a run (a second client on the same desktop finds them all
    // taken at every login), with where to choose others: not over the login
    // window, which goes as the panel comes.
    if (!refused.empty() && !St().hotKeysTold.exchange(true))
        PostScreenTextBox(WideToUtf8(ProgramTexts().Hubstage_RegisterStoredHotKeys_1(Utf8ToWide(refused))));
}

// Language objects are never destroyed: windows and the renderer thread
// keep using them until the process ends.
CGlobalization* MakeLanguage(const std::string& code) {
    // The lock guards only the list. The raw pointer handed out stays good when the vector grows,
    // because only the unique_ptr moves and not the object. A code other than zh_tw and en_us
    // gives zh_cn.
    static std::mutex lock;
    static auto* kept = new std::vector<std::unique_ptr<CGlobalization>>();
    std::unique_ptr<CGlobalization> made;
    if (code == "zh_tw")
        made = std::make_unique<CLocalization_zh_tw>();
    else if (code == "en_us")
        made = std::make_unique<CLocalization_en_us>();
    else
        made = std::make_unique<CLocalization_zh_cn>();
    std::lock_guard<std::mutex> g(lock);
    kept->push_back(std::move(made));
    return kept->back().get();
}

void RemoveTrayIcon() {
    if (CAutoPtr<CTrayIcon> tray = St().Tray()) tray->DeleteIcon();
}

// Ends the message loop, not necessarily the session: when LeaveSession keeps that up for its
// leave requests, StopSessionAndLogout finishes it later.
void ExitProgram() {
    LeaveSession();
    RemoveTrayIcon();
    if (CAutoPtr<CEMailManage> mail = St().Mail()) mail->LogOut(false);
    PostQuitMessage(0);
}

void RunExitProcess() {
    // Done ahead of every way out below, because ExitProgram can reach LogoutAll, which drops the
    // store.
    if (CAutoPtr<CChatWndManage> chat = ChatManager())
        if (chat->IsReUpdateOrg())
            if (CAutoPtr<COADatabase> store = St().Store()) store->clearUpdateTime();
    CAutoPtr<CMainPanelWndDLL> panel = MainPanelManager();
    // Without a panel there are no close settings to read and nothing to hide, so the program just
    // exits.
    if (!panel) {
        ExitProgram();
        return;
    }
    // With neither a tray nor a window manager a panel put aside is out of
    // reach: closing asks whether to exit, and the panel stays otherwise.
    if (!IsTrayHostPresent() && !IsWindowManagerPresent()) {
        // Prompt "0" with close type "0" is a remembered choice to exit without being asked. A
        // remembered choice to hide is not followed here, it leads to the question.
        if (panel->GetPrompt() == "0" && panel->GetCloseType() == "0") {
            ExitProgram();
            return;
        }
        std::string text = AnsiToUtf8(WideToUtf8(ProgramTexts().Hubstage_MyExitProcess_3()));
        if (CWarnMessage::CreateWarnMessge(GetProgramInstance(), FindPageFrame(wndname::kMainPanel), text, 2, 2) == 0)
            ExitProgram();
        return;
    }
    if (panel->GetPrompt() == "1") {
        // Without a tray the panel is minimised, not put in a tray.
        const std::wstring question = IsTrayHostPresent() ? ProgramTexts().Hubstage_MyExitProcess_1()
                                                          : ProgramTexts().Hubstage_MyExitProcess_2();
        std::string text = AnsiToUtf8(WideToUtf8(question));
        int kind = panel->GetCloseType() == "0" ? 5 : 6;
        // The box offers the exit and minimise choices (answers 2 to 5) only
        // for tip types 5 and 6: the kind goes as the tip type too.
        int answer = CWarnMessage::CreateWarnMessge(GetProgramInstance(), FindPageFrame(wndname::kMainPanel), text,
                                                    kind, kind);
        // Answers 2 and 3 exit, 4 and 5 hide the panel; 2 and 4 also end the asking. After answer
        // 4 the prompt is "0" and the close type "1", so the next close skips this block and hides
        // the panel at once. The choice is set before ExitProgram, which may log the panel out.
        switch (answer) {
            case 2: panel->SetPrompt("0"); panel->SetCloseType("0"); ExitProgram(); break;
            case 3: panel->SetPrompt("1"); panel->SetCloseType("0"); ExitProgram(); break;
            case 4: panel->SetPrompt("0"); panel->SetCloseType("1"); HideMainPanelNow(); break;
            case 5: panel->SetPrompt("1"); panel->SetCloseType("1"); HideMainPanelNow(); break;
            default: break;  // the box was closed
        }
        return;
    }
    if (panel->GetCloseType() == "0")
        ExitProgram();
    else
        HideMainPanelNow();
}

void RunMainPanelFirstShown() {
    HWND hidden = GetHiddenMainWnd();
    ShowPanelByMode(true);
    St().blinkOn = true;
    StartTrayBlink();
    // The tip refresh stops at every logout; it runs again with the panel.
    SetTimer(hidden, kTimerTip, 5000, nullptr);
    if (CAutoPtr<CLoginWndManage> login = LoginWndManager()) login->HideWnd();
    if (CAutoPtr<CMsgManage> msg = ProgramMsgManage()) msg->loginOK();
    if (CAutoPtr<COrgManage> org = OrgManager()) org->StartUpdateOrg();
    if (CAutoPtr<CGroupManage> groups = GroupManager()) groups->StartUpdateGroup();

    CAutoPtr<CEMailManage> mail = St().Mail();
    // The mail manager is made at the first login and used again by later ones, until
    // ReleaseMailManager.
    if (!mail) {
        mail = new CEMailManage();
        St().SetMail(mail.get());
    }
    std::string jid = wirelink_getJid();
    bool otherUser;
    {
        // The lock covers only the comparison and the copy, so mail->LogOut runs without it. The
        // JID outlives a logout; at the first login it is still empty, so a non-empty JID counts
        // as another user.
        std::lock_guard<std::mutex> g(g_lock);
        otherUser = jid != g_lastMailJid;
        if (otherUser) g_lastMailJid = jid;
    }
    if (otherUser) mail->LogOut(true);
    if (CAutoPtr<CSettingManage> settings = SettingManager()) settings->SetEmailObj(mail.get());
    mail->SetMainCallbackFunc(MainCallbackFunc);
    // A manager kept from an earlier login needs this login's store, as LogoutAll has let go of
    // the old one.
    mail->SetDBObj(St().Store().get());
}

}  // namespace

void LoginSetup(const std::string& ownJid) {
    // Set ahead of the early returns, so that StopSessionAndLogout still runs LogoutAll after a
    // login whose store did not open.
    St().loggedIn = true;
    St().SetOwnJid(ownJid);

    CAutoPtr<COrgManage> org = OrgManager();
    if (!org) return;
    // The store is obtained from the directory manager, so that manager is told the user first.
    org->loginOK(ownJid, St().ClientVersion());
    CAutoPtr<COADatabase> db = org->GetDatabase();
    if (!db) {
        SELF_TRACE(1, "the user's store could not be opened: login set-up stops");
        return;
    }
    St().SetStore(db.get());
    CAutoPtr<COrgManageGetDB> reader = OrgReader();
    if (reader) reader->SetCDatabase(db.get());

    // Worked out anew at each login, so the flag of an earlier user does not linger. OpenMain
    // chooses between console and panel by it.
    St().administrator = wirelink_getLoginName() == kAdminLogin;
    if (St().administrator) {
        CAutoPtr<CKvAdminWnd> console = KvAdminConsole();
        CAutoPtr<CKvAdminManage> admin = KvAdminManager();
        if (console) {
            console->SetGlobalization(GetProgramGlobalization());
            console->init(GetHiddenMainWnd(), admin.get(), org.get(), reader.get());
        }
        if (admin) admin->loginOk(db.get());
    }

    bool present = false;
    ReadSetting(db.get(), "choose_browser", &present);
    // One check covers both rows: jy_set_autoDispalyTime is stored only along with choose_browser,
    // without a look of its own.
    if (!present) {
        db->InsertUserSetValue("choose_browser", "0", "norvik");
        db->InsertUserSetValue("jy_set_autoDispalyTime", "5", "msg");
    }
    // The browser copies: "choose_browser", and the program path with "2".
    ReadBrowserSettings();
    St().trayFlashingEnabled = true;
    StoreIfMissing(db.get(), "saveMessageTime", "7d", "msg");

    CAutoPtr<COaMsgManage> oa = ProgramOaMsgManage();
    CAutoPtr<CMsgManage> msg = ProgramMsgManage();
    CAutoPtr<CChatWndManage> chat = ChatManager();
    CAutoPtr<CGroupManage> groups = GroupManager();
    // Whatever is given the store from here on has to let go of it in LogoutAll, through its own
    // logout or a null store; otherwise the database stays open into the next login.
    if (CAutoPtr<CTrayMessageListWnd> list = TrayMsgListManager()) list->SetDbObj(db.get());
    if (CAutoPtr<CTrayPanelWnd> tray = TrayPanelManager()) tray->SetDBObj(db.get());
    if (msg) msg->regCDatabase(db.get());
    if (CAutoPtr<CMainPanelWndDLL> panel = MainPanelManager()) panel->SetDBObj(db.get());
    if (oa) oa->SetDbInfo(db.get());
    if (groups) groups->SetDBObj(db.get());
    if (chat) chat->SetDBObj(ownJid, db.get(), MainFileTransCallbackFunc);
    if (CAutoPtr<CChatHistoryWndManage> history = HistoryManager()) history->SetDBObj(db.get());
    if (CAutoPtr<CAboutWndManage> about = ProgramAboutWnd()) about->SetDBObj(db.get());
    if (CAutoPtr<CSettingManage> settings = SettingManager()) {
        CAutoPtr<CLoginWndManage> login = LoginWndManager();
        // The name and password come from the login window's manager; without one both are passed
        // empty.
        settings->SetDBObj(db.get(), login ? login->GetUserLoginInfo("name") : std::string(),
                           login ? login->GetUserLoginInfo("password") : std::string());
    }

    if (msg) msg->regOaMsgManage(oa.get());
    if (CAutoPtr<CMessageIterm> popup = MessageItermManager()) {
        popup->regOaMsgManage(oa.get());
        popup->SetDBObj(db.get());
    }
    if (chat) chat->SetHistoryWndHWnd(FindPageFrame(wndname::kChatHistory));
    if (groups) groups->loginOK(ownJid);

    StoreDefaultSettings(db.get());

    if (CAutoPtr<CNoticeWndManage> notices = NoticeWndManager())
        notices->LoginOk(GetProgramInstance(), CreateNoticeWndCallback, DestroyNoticeWndCallback, MainCallbackFunc,
                         ownJid, db.get());
}

void OpenMain() {
    HINSTANCE instance = GetProgramInstance();
    SetPendingLocalizationText();
    // The administrator gets the console in place of the panel: hot keys, chat and the cloud link
    // are not started, and mainWindowOpened stays false.
    if (St().administrator) {
        CreateKvAdminWnd(instance);
        if (CAutoPtr<CLoginWndManage> login = LoginWndManager()) login->HideWnd();
        St().loggedIn = true;
        if (CAutoPtr<CTrayIcon> tray = St().Tray()) {
            tray->SetIcon(St().logoIcon.load());
            tray->SetTip(ProgramTexts().Hubstage_OpenMain_1());
        }
        return;
    }

    // Null when LoginSetup stopped early. The windows are still made then, but no hot keys are
    // registered.
    CAutoPtr<COADatabase> db = St().Store();
    CreateAboutWnd(instance, false);
    LoadShowPanelMode();
    // Follows LoadShowPanelMode so that the bit cleared here is not set again by the stored mode.
    // With severalUsers set the stored hot keys are left unregistered too.
    if (St().severalUsers)
        St().panelMode &= ~kModeRoundPanel;
    else if (db)
        RegisterStoredHotKeys(db.get());
    St().loggedIn = true;
    // Takes back the mark that LeaveSession sets.
    St().exiting = false;

    std::string ownJid = St().OwnJid();
    CAutoPtr<COaMsgManage> oa = ProgramOaMsgManage();
    if (CAutoPtr<CChatWndManage> chat = ChatManager()) {
        chat->LoginOK();
        // Relies on CreateItemInfoWnd having run at start-up; before that the card reference is
        // empty and chat gets null.
        chat->SetItemInfoManage(ItemInfoManager().get());
    }
    if (CAutoPtr<CChatHistoryWndManage> history = HistoryManager()) history->LoginOK(ownJid);
    if (oa) oa->LoginOK();
    // Started after the OA manager's LoginOK, since the link is handed that manager.
    if (CAutoPtr<CLinkKvNorvik> link = ProgramLinkKv()) link->start(db.get(), oa.get());

    if (CAutoPtr<CMainPanelWndDLL> panel = MainPanelManager()) panel->LoginOk(OrgManager(), ownJid);
    if (CAutoPtr<CTrayMessageListWnd> list = TrayMsgListManager()) list->LoginOk(ownJid);
    if (CAutoPtr<CSettingManage> settings = SettingManager()) settings->LoginOK();

    CreateUpdateInfoWnd(instance);
    St().mainWindowOpened = true;
}

void OnMainPanelFirstShown() {
    if (PostedToUi(kMsgMainPanelShown)) return;
    RunMainPanelFirstShown();
}

void LogoutAll() {
    // Has to come first, while the user and the store are still set.
    if (St().panelTouched) SaveShowPanelMode();
    St().loggedIn = false;
    DeleteMemoryUser("");
    St().SetOwnJid("");
    St().SetSelfName("");
    St().mainWindowOpened = false;
    // The tray's counts and flashing were the user's.
    St().chatUnread = 0;
    St().oaUnread = 0;
    St().flash = false;

    HWND hidden = GetHiddenMainWnd();
    St().blinkOn = false;
    StopTrayBlink();
    for (UINT_PTR timer : {kTimerTip, kTimerIdle}) KillTimer(hidden, timer);
    ShowWindow(FindPageFrame(wndname::kMainPanel), SW_HIDE);
    // Each step is noted before its call, so the last note names the call in which a stuck logout
    // hangs.
    NoteEndingStep("logout: tray panel");
    if (CAutoPtr<CTrayPanelWnd> tray = TrayPanelManager()) tray->Logout();
    if (CAutoPtr<CTrayIcon> icon = St().Tray()) {
        icon->SetIcon(St().offlineIcon.load());
        icon->HideBalloon();  // it told of this user's messages
    }

    NoteEndingStep("logout: chat");
    if (CAutoPtr<CChatWndManage> chat = ChatManager()) chat->Logout();
    NoteEndingStep("logout: messages");
    if (CAutoPtr<CMsgManage> msg = ProgramMsgManage()) msg->logOut();
    NoteEndingStep("logout: OA messages");
    if (CAutoPtr<COaMsgManage> oa = ProgramOaMsgManage()) oa->logOut();
    NoteEndingStep("logout: notices");
    if (CAutoPtr<CNoticeWndManage> notices = NoticeWndManager()) notices->logout();
    NoteEndingStep("logout: main panel");
    if (CAutoPtr<CMainPanelWndDLL> panel = MainPanelManager()) panel->Logout();
    NoteEndingStep("logout: settings");
    if (CAutoPtr<CSettingManage> settings = SettingManager()) settings->Logout();
    NoteEndingStep("logout: popup");
    if (CAutoPtr<CMessageIterm> popup = MessageItermManager()) popup->Logout();
    NoteEndingStep("logout: groups");
    if (CAutoPtr<CGroupManage> groups = GroupManager()) groups->Logout();
    NoteEndingStep("logout: history");
    if (CAutoPtr<CChatHistoryWndManage> history = HistoryManager()) history->Logout();
    NoteEndingStep("logout: directory");
    // The directory manager, which supplied the store, follows the chat, message, panel, settings,
    // group and history managers that were given it.
    if (CAutoPtr<COrgManage> org = OrgManager()) org->logout();
    NoteEndingStep("logout: directory reader");
    if (CAutoPtr<COrgManageGetDB> reader = OrgReader()) reader->Logout();
    NoteEndingStep("logout: admin link");
    if (CAutoPtr<CLinkKvNorvik> link = ProgramLinkKv()) link->stop();
    // The other holders of the store let go of it too, so that it closes
    // before another user logs in.
    if (CAutoPtr<CTrayMessageListWnd> list = TrayMsgListManager()) list->SetDbObj(nullptr);
    if (CAutoPtr<CTrayPanelWnd> tray = TrayPanelManager()) tray->SetDBObj(nullptr);
    NoteEndingStep("logout: about");
    if (CAutoPtr<CAboutWndManage> about = ProgramAboutWnd()) about->Logout();
    NoteEndingStep("logout: admin console");
    if (CAutoPtr<CKvAdminManage> admin = KvAdminManager()) admin->logOut();
    NoteEndingStep("logout: mail");
    if (CAutoPtr<CEMailManage> mail = St().Mail()) mail->LogOut(true);
    // The program's own reference goes after those of the managers, for they may still need the
    // store while logging out. An empty store together with loggedIn false is how
    // StopSessionAndLogout knows that this has run.
    St().SetStore(nullptr);
    St().ClearCredential();
}

void LeaveSession() {
    HideAllWindows();
    int sent = 0;
    // Stays 0 without a group manager, and the session is then stopped at once. With 2 requests
    // sent, for example, the store and loggedIn remain set, and StopSessionAndLogout does the
    // logout.
    if (CAutoPtr<CGroupManage> groups = GroupManager()) sent = groups->ExitAppRemoveGroupTempMember();
    St().exiting = true;
    hook_RunHookMsg(kHookWarnMessageOut, "", nullptr);
    // With leave requests sent the session must stay up to carry them; the
    // teardown stops it and logs out after the loop.
    if (sent == 0) {
        NoteEndingStep("leave: session stop");
        wirelink_stop();
        LogoutAll();
    }
}

// Callable from any thread; the questions and the teardown run on the UI thread only.
void MyExitProcess() {
    if (PostedToUi(kMsgExitProcess)) return;
    RunExitProcess();
}

void ChangeLanguage(const std::string& code, int n) {
    // A language already in use is not swapped in place: with "zh_cn" set, asking for "zh_cn" does
    // nothing and "en_us" restarts the program. Only the first language, with n other than 1, is
    // applied directly to the listed windows.
    if (CGlobalization* current = GetProgramGlobalization()) {
        if (code == current->GetLanguageCode()) return;
    } else if (n != 1) {
        CGlobalization* language = MakeLanguage(code);
        SetProgramGlobalization(language);
        for (const auto& wnd : HostedWndList.Snapshot())
            if (wnd) wnd->SetGlobalization(language);
        // The titles are set after the program's language, from which their texts come.
        SetFrameTitles();
        return;
    }
    if (PostedToUi(kMsgLanguageRestart)) return;
    RestartProgram(kClientProgram, true);
}

namespace {

void SayRestartFailed(const std::string& path) {
    // The box needs a parent the user can see: the panel if it is showing, otherwise the login
    // window.
    HWND parent = FindPageFrame(wndname::kMainPanel);
    if (!parent || !IsWindowVisible(parent)) parent = FindPageFrame(wndname::kLogin);
    CWarnMessage::CreateWarnMessge(GetProgramInstance(), parent,
                                   WideToUtf8(ProgramTexts().Hubstage_RestartProgram_1(Utf8ToWide(path))), 1, 2);
}

}  // namespace

// False means that the program cannot be run and nothing was touched. Once the teardown has begun
// the result is true, even if the start then fails and the user is back at the login window.
bool RestartProgram(const char* program, bool logoutFirst) {
    const std::string path = ShellRunPath(GetProgramFolder(), program);
    if (path.empty() || access(path.c_str(), X_OK) != 0) {
        // Nothing torn down yet: the user goes on where he was.
        SELF_TRACE(1, "cannot start %s again: %s is not there to run", program, path.c_str());
        SayRestartFailed(path);
        return false;
    }
    HideAllWindows();
    if (logoutFirst) {
        wirelink_stop();
        LogoutAll();
    }
    RemoveTrayIcon();
    if (CAutoPtr<CEMailManage> mail = St().Mail()) mail->LogOut(false);
    // Tells the new instance which process to wait for: with process id 4242 the variable holds
    // "4242", which WaitForRestartingInstance reads.
    const std::string me = std::string(kRestartOfVariable) + "=" + std::to_string(getpid());
    if (!ShellExecuteRunas(GetProgramFolder(), program, {}, {me})) {
        SELF_TRACE(1, "could not start %s again", program);
        // The way back leads to the login window, so a session that was kept for the restart has
        // to end here. With logoutFirst that has already been done.
        if (!logoutFirst) {
            wirelink_stop();
            LogoutAll();
        }
        // Puts back the icon removed above, in its offline form, as nobody is logged in now.
        if (CAutoPtr<CTrayIcon> tray = St().Tray())
            tray->AddIcon(GetHiddenMainWnd(), St().offlineIcon.load(), St().DisplayName().c_str(), kMsgTrayNotify);
        SayRestartFailed(path);
        // Cleared because the program goes on running after all.
        St().exiting = false;
        ShowFrameInFront(FindPageFrame(wndname::kLogin), SW_SHOW);
        return true;
    }
    SendMessageW(GetHiddenMainWnd(), WM_QUIT, 0, 0);
    return true;
}

void WaitForRestartingInstance() {
    const char* value = getenv(kRestartOfVariable);
    if (!value) return;
    const pid_t previous = pid_t(atoi(value));
    // Not handed on to what this instance starts.
    unsetenv(kRestartOfVariable);
    // atoi gives 0 for a value that is no number, so a bad variable causes no wait, and neither
    // does the instance's own id.
    if (previous <= 0 || previous == getpid()) return;
    // Waits at most 300 times 100 ms, about 30 seconds, and then goes on regardless.
    for (int i = 0; i < 300; ++i) {
        // Gone, or ended and waiting for its parent to take its status.
        std::ifstream stat("/proc/" + std::to_string(previous) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return;
        // The program name stands in brackets and may itself contain one, so the last one is
        // looked for. In "4242 (vantro) S 1" it is at index 12 and the state letter at 14; 'Z'
        // marks a process that has ended.
        const size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') return;
        usleep(100 * 1000);
    }
    SELF_TRACE(1, "the instance that restarted this one (%d) still runs; going on", int(previous));
}

void StopSessionAndLogout() {
    NoteEndingStep("session stop");
    wirelink_stop();
    // Skipped when LeaveSession or a restart has already logged out. A login without a store still
    // gets its logout through loggedIn.
    if (St().Store() || St().loggedIn) LogoutAll();
    if (CAutoPtr<CEMailManage> mail = St().Mail()) mail->LogOut(true);
    // What the logouts posted to their windows (texts among it) is handled
    // before the windows go; the loop has ended, so a quit is dropped.
    MSG msg;
    // The limit of 1000 messages keeps windows that go on posting to each other from holding up
    // the teardown for ever.
    for (int i = 0; i < 1000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        if (msg.message == WM_QUIT) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void ReleaseMailManager() { St().SetMail(nullptr); }

// Returns a copy made under the lock, so a later login cannot change it in the caller's hands.
std::string LastMailJid() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_lastMailJid;
}

// With the JID forgotten, the next panel shown treats its user as a new one and logs the mail
// manager out first.
void ResetLoginSetup() {
    std::lock_guard<std::mutex> g(g_lock);
    g_lastMailJid.clear();
}

}  // namespace hubstage
