// The login set-up, logout, exit and language change with the program's own
// managers and windows (InitInstance on the headless engine), a real store
// per user, and prosody with the group service. The test stands in for the
// login window: it raises "login_ok" on a thread of its own, as the session
// thread does, and the rest of the road through the bus.
#include <gtest/gtest.h>

#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <mutex>
#include <thread>

#include <dirent.h>

#include "ChatHistoryWnd.h"
#include "ChatWnd.h"
#include "ClientApp.h"
#include "GroupManage.h"
#include "GroupManager.h"
#include "HotKeys.h"
#include "HubstageTestEnv.h"
#include "InfoWnds.h"
#include "LoginSetup.h"
#include "MainCallback.h"
#include "MainHooks.h"
#include "MainPanel.h"
#include "MainWnd.h"
#include "MsgManage.h"
#include "NoticeWndManage.h"
#include "NoticeWnds.h"
#include "OrgManager.h"
#include "PageFrames.h"
#include "PanelModes.h"
#include "Program.h"
#include "ProgramManagers.h"
#include "ProsodyFixture.h"
#include "SettingManage.h"
#include "SettingWnd.h"
#include "ShellRun.h"
#include "TextHelpers.h"
#include "Viewgate2.h"
#include "WarnMessage.h"
#include "Wirelink.h"
#include "WirelinkInternal.h"
#include "WirelinkTestSupport.h"
#include "cef_headless.h"
#include "globalization.h"
#include "hook.h"
#include "win32_linux.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

const char* const kGroupHost = "group.localhost";

ProsodyServer* g_server = nullptr;
TestPeer* g_observer = nullptr;

int Raise(const char* cmd, const char* data = nullptr, int n = 0) {
    return MainCallbackFunc(const_cast<char*>(cmd), const_cast<char*>(data), n);
}

// As the login window does: "login_ok" on the session thread once it is up.
std::atomic<int> g_sessionsUp{0};
int OnLinkStatus(void*, std::string word, void*) {
    if (word != "ok") return 0;
    std::string jid = wirelink_getJid();
    Raise("login_ok", jid.c_str());
    ++g_sessionsUp;
    return 0;
}

class ServerEnv : public ::testing::Environment {
public:
    void SetUp() override {
        UseTemporaryDataHome();
        ProsodyServer::Options o;
        o.components = {{kGroupHost, {"vantro_chat", "vantro_group"}}};
        g_server = new ProsodyServer(o);
        for (const char* user : {"alice", "bob", "opsroot", "observer"}) ASSERT_TRUE(g_server->AddUser(user, "secret"));
        ASSERT_TRUE(g_server->Start()) << g_server->error();
        UseTestTiming(nullptr);
        WirelinkTlsSettings tls;
        tls.allowPlainText = true;  // loopback server without certificate
        wirelink_setTlsSettings(tls);
        g_observer = new TestPeer("observer", "secret", g_server->port());
        ASSERT_TRUE(g_observer->Login());
        // Leave requests go out at once.
        CGroupManage::SetExitWait([](int) {});
    }
    void TearDown() override {
        wirelink_stop();
        delete g_observer;
        delete g_server;
    }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ServerEnv);

struct TagKeeper : gloox::TagHandler {
    std::unique_ptr<gloox::Tag> tag;
    void handleTag(gloox::Tag* t) override { tag.reset(t->clone()); }
};

// The group service's control: "reset", "clear", or the log of requests.
std::string GroupCtl(const std::string& action, const std::string& type = "set") {
    static int n = 0;
    std::string id = "lsctl" + std::to_string(++n);
    return g_observer->Request("<iq type='" + type + "' to='" + kGroupHost + "' id='" + id +
                                   "'><groupctl xmlns='urn:vantro:test' action='" + action + "'/></iq>",
                               id);
}

// Namespaces of the requests the group service received.
std::vector<std::string> GroupRequests() {
    TagKeeper keeper;
    gloox::Parser parser(&keeper);
    std::string xml = GroupCtl("log", "get");
    parser.feed(xml);
    std::vector<std::string> out;
    const gloox::Tag* log = keeper.tag ? keeper.tag->findChild("log") : nullptr;
    if (log)
        for (const gloox::Tag* iq : log->children())
            if (const gloox::Tag* q = iq->findChild("query")) out.push_back(q->findAttribute("xmlns"));
    return out;
}

// The settings service forgets what the user roamed, so that a login
// brings back nothing over the store.
void ClearRoamedSettings(const std::string& user) {
    static int n = 0;
    std::string id = "setclr" + std::to_string(++n);
    ASSERT_FALSE(g_observer
                     ->Request("<iq type='set' to='localhost' id='" + id + "'><setting xmlns='urn:vantro:test' user='" +
                                   user + "' clear='1'/></iq>",
                               id)
                     .empty());
}

bool Eventually(const std::function<bool()>& pred, int ms = 15000) {
    for (int waited = 0; waited < ms; waited += 5) {
        Win32Model::PumpMessages();
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// ---- the warning box: its page answers as the test says
std::mutex g_tipLock;
std::vector<std::string> g_tipAnswer;  // the arguments of "setResult"; empty: "close"

struct TipPage : CefHeadless::ScriptedPage {
    void OnLoad(CefHeadless::PageScope& page) override {
        std::vector<std::string> args{"setResult"};
        {
            std::lock_guard<std::mutex> g(g_tipLock);
            if (g_tipAnswer.empty())
                args.push_back("close");
            else
                args.insert(args.end(), g_tipAnswer.begin(), g_tipAnswer.end());
        }
        page.CallEntry(args);
    }
};

struct BoxSeen {
    std::string json;
    DWORD thread;
};
std::vector<BoxSeen> g_boxes;  // UI thread
void BoxCreator(CWarnMessage* box, HWND parent, int x, int y, int w, int h) {
    g_boxes.push_back({box->BuildTipJson(), ::GetCurrentThreadId()});
    CreateWarnMessageWnd(box, parent, x, y, w, h);
}

std::string Setting(const CAutoPtr<COADatabase>& db, const std::string& group, const std::string& key) {
    UserSetList rows;
    db->SelectUserSetByGroup(group, rows);
    for (const auto& row : rows)
        if (row->styleKey == key) return row->value;
    return "<absent>";
}

bool QuitPosted() {
    MSG msg;
    return PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
}

// Raised on another thread (the renderer's or the session's), the UI thread
// pumping meanwhile.
void RaiseElsewhere(const char* cmd, const std::string& data = "", int n = 0) {
    std::atomic<bool> done{false};
    std::thread other([&] {
        Raise(cmd, data.empty() ? nullptr : data.c_str(), n);
        done = true;
    });
    Eventually([&] { return done.load(); });
    other.join();
}

class LoginSetupTest : public HubstageEnv {
protected:
    void SetUp() override {
        HubstageEnv::SetUp();
        Viewgate2::SetProgramFolder(CefString(built_.string()).ToWString());
        CefHeadless::ResetRecords();
        CefHeadless::RegisterPage("file://" + built_.string() + "/html/norvik_tooltip.html",
                                  [] { return std::make_unique<TipPage>(); });
        // The update window is made only with its page beside the program.
        WriteFile(program_ / "html" / "jy_version.html", "");
        instance_ = GetModuleHandleW(nullptr);
        RegisterProgramResources(instance_);
        LoadBranding();
        RegisterMainWndClass(instance_);
        SetProgramInstance(instance_);
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), new ClientApp(), nullptr));
        ASSERT_TRUE(InitInstance(instance_));
        hidden_ = GetHiddenMainWnd();
        SetCreateWarnMessageCallback(BoxCreator);
        g_boxes.clear();
        CreateProgramLinkKv();
        if (auto oa = ProgramOaMsgManage()) oa->SetMainCallbackFunc(&MainCallbackFunc);
        if (auto msg = ProgramMsgManage()) msg->SetMainCallbackFunc(&MainCallbackFunc);
        if (auto org = OrgManager()) {
            org->SetMainCallbackFunc(&MainCallbackFunc);
            org->regXm();
        }
        if (auto msg = ProgramMsgManage()) msg->regXm();
        // In place of the login window's handler: the test raises "login_ok".
        wirelink_registLinkStatus(10, "linkstatus", OnLinkStatus, nullptr);
        ASSERT_TRUE(CefHeadless::WaitIdle());
        ASSERT_NE(GroupCtl("reset").find("result"), std::string::npos);
        for (const char* user : {"alice", "bob", "opsroot"}) ClearRoamedSettings(user);
    }
    void TearDown() override {
        TeardownProgram();
        DestroyHiddenMainWnd(hidden_);
        SetHiddenMainWnd(nullptr);
        Win32Model::PumpMessages();
        HostedWndList.Clear();
        hubstage::ResetLoginSetup();
        hubstage::SetShellRunProgram("vantro", "");
        SetProgramGlobalization(nullptr);
        Viewgate2::SetProgramFolder(L"");
        CefHeadless::ResetRecords();
        {
            std::lock_guard<std::mutex> g(g_tipLock);
            g_tipAnswer.clear();
        }
        HubstageEnv::TearDown();
    }

    bool StartSession(const std::string& user) {
        int before = g_sessionsUp;
        ConfigureSession(g_server->port(), user + "@localhost", user, "secret", "secret", "2");
        if (wirelink_start() != 0) return false;
        return Eventually([&] { return g_sessionsUp > before; });
    }
    // The road of a login: the session, "login_ok" on its thread, then
    // "openMainWnd" (1027 on the UI thread), which the organisation manager
    // raises once the own profile is known; without a directory service the
    // test raises it.
    void LogIn(const std::string& user) {
        if (!StartSession(user)) {
            ADD_FAILURE() << "no session for " << user;
            return;
        }
        Raise("openMainWnd");
        EXPECT_TRUE(Eventually([] {
            HWND console = FindPageFrame(wndname::kKvAdmin);
            return ProgramState().mainWindowOpened || (console && IsWindowVisible(console));
        }));
        ASSERT_TRUE(CefHeadless::WaitIdle());
    }
    void LogOut() {
        hubstage::LogoutAll();
        wirelink_stop();
    }

    HINSTANCE instance_ = nullptr;
    HWND hidden_ = nullptr;
};

struct Stored {
    const char* group;
    const char* key;
    std::string value;
    const char* own;  // the user's own value (null: the default stays)
};

TEST_F(LoginSetupTest, AFirstLoginStoresTheDefaultsAndASecondStoresNothing) {
    LogIn("alice");
    CAutoPtr<COADatabase> db = ProgramState().Store();
    ASSERT_TRUE(db);
    const Stored defaults[] = {
        {"norvik", "choose_browser", "0", "1"},
        {"msg", "jy_set_autoDispalyTime", "5", "9"},
        {"msg", "saveMessageTime", "7d", "30d"},
        {"msg", "norvik_set_autoPopWindow", "1", "0"},
        {"file", "attachment_path_val", hubstage::GetDefaultAttachmentDir(), "/srv/attachments/"},
        {"hotKey", "jy_set_hkScreenShot", "1-0-1-88-X", nullptr},
        {"hotKey", "jy_set_hkPanelSwitch", "0-0-1-81-Q", "0-0-1-68-D"},
        {"hotKey", "jy_set_hkFreshen", "0-0-1-82-R", nullptr},
        {"hotKey", "jy_set_hkShowhide", "0-0-1-68-D", "0-0-1-81-Q"},
        {"hotKey", "jy_set_hkSendMode", "0", nullptr},
    };
    for (const Stored& s : defaults) EXPECT_EQ(Setting(db, s.group, s.key), s.value) << s.key;
    EXPECT_EQ(ChooseBrowserSetting(), "0");
    EXPECT_TRUE(ProgramState().trayFlashingEnabled);
    EXPECT_TRUE(ProgramState().mainWindowOpened);
    // The built-in keys work from the first login on.
    std::vector<std::pair<UINT, UINT>> held;
    for (const auto& k : Win32Model::HotKeys()) held.emplace_back(k.modifiers, k.vk);
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, (std::vector<std::pair<UINT, UINT>>{{MOD_ALT, 68}, {MOD_ALT, 81}, {MOD_ALT, 82},
                                                         {MOD_CONTROL | MOD_ALT, 88}}));

    // The user's own values; the next login keeps every one of them.
    db = CAutoPtr<COADatabase>();
    LogOut();
    {
        COADatabase* raw = nullptr;
        ASSERT_EQ(LoadOADatabase("alice@localhost", &raw), 0);
        CAutoPtr<COADatabase> own(raw);
        for (const Stored& s : defaults)
            if (s.own) own->InsertUserSetValue(s.key, s.own, s.group);
    }
    ClearRoamedSettings("alice");
    LogIn("alice");
    db = ProgramState().Store();
    ASSERT_TRUE(db);
    for (const Stored& s : defaults)
        EXPECT_EQ(Setting(db, s.group, s.key), s.own ? s.own : s.value) << s.key;
    // The stored keys are registered at this login, the two that traded
    // their combinations too.
    EXPECT_EQ(Win32Model::HotKeys().size(), 4u);
    EXPECT_EQ(HeldHotKeyText("jy_set_hkShowhide"), "0-0-1-81-Q");
    EXPECT_EQ(HeldHotKeyText("jy_set_hkPanelSwitch"), "0-0-1-68-D");
}

// Hot keys another program holds (the first client on the same desktop)
// are told once a run, by their names and where to choose others; the free
// ones work.
TEST_F(LoginSetupTest, HotKeysAnotherProgramHoldsAreToldOnceARun) {
    Win32Model::OccupyHotKey(MOD_ALT, 68);
    Win32Model::OccupyHotKey(MOD_CONTROL | MOD_ALT, 88);
    const std::string told = WideToUtf8(ProgramTexts().Hubstage_RegisterStoredHotKeys_1(L"Ctrl+Alt+X, Alt+D"));
    const auto boxes = [&] {
        return std::count_if(g_boxes.begin(), g_boxes.end(),
                             [&](const BoxSeen& b) { return b.json.find(told) != std::string::npos; });
    };
    for (int login = 0; login < 2; ++login) {
        SCOPED_TRACE(login);
        g_boxes.clear();
        LogIn("alice");
        Eventually([&] { return boxes() > 0; }, login == 0 ? 15000 : 300);
        EXPECT_EQ(boxes(), login == 0 ? 1 : 0);
        std::vector<std::pair<UINT, UINT>> held;
        for (const auto& k : Win32Model::HotKeys()) held.emplace_back(k.modifiers, k.vk);
        std::sort(held.begin(), held.end());
        EXPECT_EQ(held, (std::vector<std::pair<UINT, UINT>>{{MOD_ALT, 81}, {MOD_ALT, 82}}));
        LogOut();
    }
}

TEST_F(LoginSetupTest, TheChosenBrowserProgramIsReadWithChoiceTwo) {
    {
        COADatabase* raw = nullptr;
        ASSERT_EQ(LoadOADatabase("alice@localhost", &raw), 0);
        CAutoPtr<COADatabase> db(raw);
        db->InsertUserSetValue("choose_browser", "2", "norvik");
        db->InsertUserSetValue("norvik_file_path_val", "/opt/browser/run", "norvik");
    }
    LogIn("alice");
    EXPECT_EQ(ChooseBrowserSetting(), "2");
    EXPECT_EQ(BrowserPathSetting(), "/opt/browser/run");
}

TEST_F(LoginSetupTest, TheAdministratorGetsTheConsoleAndNothingElse) {
    LogIn("opsroot");
    EXPECT_TRUE(ProgramState().administrator);
    EXPECT_TRUE(ProgramState().loggedIn);
    HWND console = FindPageFrame(wndname::kKvAdmin);
    ASSERT_TRUE(console);
    EXPECT_TRUE(IsWindowVisible(console));
    EXPECT_FALSE(ProgramState().mainWindowOpened);
    EXPECT_TRUE(Win32Model::HotKeys().empty());
    EXPECT_EQ(Setting(ProgramState().Store(), "hotKey", "jy_set_hkScreenShot"), "<absent>");
    EXPECT_FALSE(ProgramUpdateInfoWnd());
    EXPECT_EQ(CLinkKvNorvik::LiveWorkers(), 0);
    EXPECT_EQ(Win32Model::TrayIcons().at(0).icon, ProgramState().logoIcon.load());
    EXPECT_EQ(Win32Model::TrayIcons().at(0).tip, ProgramTexts().Hubstage_OpenMain_1());

    // A normal user of the same process gets the update window.
    LogOut();
    LogIn("alice");
    EXPECT_FALSE(ProgramState().administrator);
    EXPECT_TRUE(ProgramUpdateInfoWnd());
}

TEST_F(LoginSetupTest, LogoutLetsGoOfTheStoreAndAnotherUserLogsIn) {
    LogIn("alice");
    HWND about = FindPageFrame(wndname::kAbout);
    EXPECT_TRUE(about);
    // Raised on the page's thread: the UI thread does the work.
    std::thread([] { Raise("hide_login_wnd"); }).join();
    EXPECT_FALSE(ProgramState().Mail());
    Win32Model::PumpMessages();
    ASSERT_TRUE(ProgramState().Mail());
    EXPECT_EQ(hubstage::LastMailJid(), wirelink_getJid());
    Raise("userpwdnamebase64", "YWxpY2U6c2VjcmV0");
    EXPECT_FALSE(ProgramState().Credential().empty());
    CAutoPtr<COADatabase> alice = ProgramState().Store();
    ASSERT_TRUE(alice);

    LogOut();
    // Only the test still holds it: every manager let go.
    for (int i = 0; i < 100 && alice->m_ref.Value() > 1; ++i) {
        Win32Model::PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(alice->m_ref.Value(), 1);
    EXPECT_FALSE(ProgramState().Store());
    EXPECT_TRUE(ProgramState().Credential().empty());
    EXPECT_TRUE(ProgramState().OwnJid().empty());
    EXPECT_FALSE(ProgramState().loggedIn);
    EXPECT_FALSE(ProgramState().mainWindowOpened);
    EXPECT_EQ(Win32Model::TrayIcons().at(0).icon, ProgramState().offlineIcon.load());
    alice = CAutoPtr<COADatabase>();

    LogIn("bob");
    Raise("hide_login_wnd");
    EXPECT_EQ(ProgramState().OwnJid(), "bob@localhost");
    CAutoPtr<COADatabase> bob = ProgramState().Store();
    ASSERT_TRUE(bob);
    EXPECT_EQ(Setting(bob, "norvik", "choose_browser"), "0");  // bob's own first login
    EXPECT_EQ(hubstage::LastMailJid(), "bob@localhost");
    // The about window's frame was made once, for the first login.
    EXPECT_EQ(FindPageFrame(wndname::kAbout), about);
    SendMessageW(hidden_, kMsgShowAbout, 0, 0);
    EXPECT_TRUE(Eventually([&] { return IsWindowVisible(about); }));
}

// The close prompt: what the stored prompt and close type ask, the answer,
// and what follows; without a tray host the panel is minimised, and without
// a window manager either, closing only asks whether to exit.
TEST_F(LoginSetupTest, TheClosePromptDecidesBetweenHidingAndExiting) {
    enum Desktop { Tray, NoTray, Bare };  // Bare: no tray host, no window manager
    struct Case {
        const char* prompt;
        const char* closeType;
        std::vector<std::string> answer;  // null: no box expected
        bool box;
        int tipType;
        const char* promptAfter;
        const char* closeTypeAfter;
        enum { Hide, Nothing, Exit, Minimise } outcome;
        Desktop desktop = Tray;
    };
    const Case cases[] = {
        {"1", "1", {"ok", "min", "1"}, true, 6, "0", "1", Case::Hide},   // 4
        {"1", "0", {"ok", "min", "0"}, true, 5, "1", "1", Case::Hide},   // 5
        {"1", "0", {}, true, 5, "1", "0", Case::Nothing},                // closed
        {"0", "1", {}, false, 0, "0", "1", Case::Hide},
        {"1", "0", {"ok", "exit", "1"}, true, 5, "0", "0", Case::Exit},  // 2
        {"1", "1", {"ok", "exit", "0"}, true, 6, "1", "0", Case::Exit},  // 3
        {"0", "0", {}, false, 0, "0", "0", Case::Exit},
        {"1", "1", {"ok", "min", "1"}, true, 6, "0", "1", Case::Minimise, NoTray},
        {"0", "1", {}, false, 0, "0", "1", Case::Minimise, NoTray},
        {"1", "0", {"ok", "exit", "1"}, true, 5, "0", "0", Case::Exit, NoTray},
        {"1", "1", {"ok"}, true, 2, "1", "1", Case::Exit, Bare},
        {"0", "1", {}, true, 2, "0", "1", Case::Nothing, Bare},  // closed: the panel stays
        {"0", "0", {}, false, 0, "0", "0", Case::Exit, Bare},
    };
    struct Restore {
        ~Restore() {
            Win32Model::SetTrayHostPresent(true);
            Win32Model::SetWindowManagerPresent(true);
        }
    } restore;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.prompt) + "/" + c.closeType + "/" + (c.answer.size() < 2 ? "-" : c.answer[1]) +
                     " desktop " + std::to_string(int(c.desktop)));
        Win32Model::SetTrayHostPresent(c.desktop == Tray);
        Win32Model::SetWindowManagerPresent(c.desktop != Bare);
        // The choice is stored before the login: the settings and the panel
        // read it back at their own pace, and the panel is told it too. The
        // server keeps no roamed copy that would come back over it.
        if (ProgramState().loggedIn) LogOut();
        ClearRoamedSettings("alice");
        {
            COADatabase* raw = nullptr;
            ASSERT_EQ(LoadOADatabase("alice@localhost", &raw), 0);
            CAutoPtr<COADatabase> db(raw);
            db->InsertUserSetValue("jy_set_loginOutOpenWin", c.prompt, "com");
            db->InsertUserSetValue("jy_set_closeType", c.closeType, "com");
        }
        LogIn("alice");
        CAutoPtr<CMainPanelWndDLL> panel = MainPanelManager();
        ASSERT_TRUE(panel);
        Win32Model::AdvanceClock(1000);
        Win32Model::PumpMessages();
        panel->SetPrompt(c.prompt);
        panel->SetCloseType(c.closeType);
        HWND frame = FindPageFrame(wndname::kMainPanel);
        ShowWindow(frame, SW_SHOW);
        {
            std::lock_guard<std::mutex> g(g_tipLock);
            g_tipAnswer = c.answer;
        }
        g_boxes.clear();
        // Raised off the UI thread (the page's thread): nothing before the
        // UI thread takes it.
        std::thread([] { Raise("exit_process"); }).join();
        EXPECT_TRUE(g_boxes.empty());
        EXPECT_TRUE(IsWindowVisible(frame));
        Win32Model::PumpMessages();
        // Only the close prompt counts (a box of another road may come by).
        // It speaks of the tray only where there is one.
        const std::string promptText = WideToUtf8(c.desktop == Tray     ? ProgramTexts().Hubstage_MyExitProcess_1()
                                                  : c.desktop == NoTray ? ProgramTexts().Hubstage_MyExitProcess_2()
                                                                        : ProgramTexts().Hubstage_MyExitProcess_3());
        for (auto it = g_boxes.begin(); it != g_boxes.end();) {
            if (it->json.find(promptText) == std::string::npos)
                it = g_boxes.erase(it);
            else
                ++it;
        }
        ASSERT_EQ(g_boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(g_boxes[0].thread, ::GetCurrentThreadId());
            EXPECT_NE(g_boxes[0].json.find("\"tipType\":\t" + std::to_string(c.tipType)), std::string::npos)
                << g_boxes[0].json;
        }
        bool quit = QuitPosted();
        // What the answer stored (read from the user's store: an exit logs
        // the panel out).
        {
            COADatabase* raw = nullptr;
            ASSERT_EQ(LoadOADatabase("alice@localhost", &raw), 0);
            CAutoPtr<COADatabase> db(raw);
            EXPECT_EQ(Setting(db, "com", "jy_set_loginOutOpenWin"), c.promptAfter);
            EXPECT_EQ(Setting(db, "com", "jy_set_closeType"), c.closeTypeAfter);
        }
        EXPECT_EQ(quit, c.outcome == Case::Exit);
        EXPECT_EQ(IsWindowVisible(frame) && !IsIconic(frame), c.outcome == Case::Nothing);
        EXPECT_EQ(IsIconic(frame) != FALSE, c.outcome == Case::Minimise);
        if (IsIconic(frame)) ShowWindow(frame, SW_RESTORE);
        if (c.outcome == Case::Exit) {
            EXPECT_TRUE(ProgramState().exiting);
            EXPECT_FALSE(ProgramState().Store());  // logged out
            EXPECT_TRUE(Win32Model::TrayIcons().empty());
            // The next case's program puts its icon back.
            ProgramState().Tray()->AddIcon(hidden_, ProgramState().offlineIcon.load(), L"", kMsgTrayNotify);
            wirelink_stop();
        }
    }
}

TEST_F(LoginSetupTest, ExitWithTemporaryMembersSendsTheLeaveRequestsAndTheTeardownEndsTheSession) {
    LogIn("alice");
    CAutoPtr<COADatabase> db = ProgramState().Store();
    ASSERT_TRUE(db);
    auto group = [&](const std::string& id, const std::string& creator) {
        CAutoPtr<CGroupInfo> g(new CGroupInfo());
        g->groupID = id + "@" + kGroupHost;
        g->name = id;
        g->type = "4";
        g->creator = creator;
        g->isJoin = "1";
        g->isUpdate = "1";
        GroupInfoList list{g};
        ASSERT_EQ(db->insertGroupInfoList(list), 0);
    };
    auto member = [&](const std::string& id, const std::string& jid, const std::string& temporary) {
        CAutoPtr<CGroupMemberInfo> m(new CGroupMemberInfo());
        m->groupID = id + "@" + kGroupHost;
        m->jid = jid;
        m->name = jid;
        m->ext1 = temporary;
        GroupMemberInfoList list{m};
        ASSERT_EQ(db->insertGroupMemberInfo(list), 0);
    };
    group("mine", "alice@localhost");
    member("mine", "alice@localhost", "");
    member("mine", "guest@localhost", "1");
    group("theirs", "bob@localhost");
    member("theirs", "alice@localhost", "1");
    db = CAutoPtr<COADatabase>();
    GroupCtl("clear");

    MainPanelManager()->SetPrompt("0");
    MainPanelManager()->SetCloseType("0");
    Raise("exit_process");
    EXPECT_TRUE(QuitPosted());
    EXPECT_TRUE(ProgramState().exiting);
    // The session stays up to carry the requests; the managers stay logged in.
    EXPECT_TRUE(ProgramState().Store());
    ASSERT_TRUE(Eventually([] {
        auto seen = GroupRequests();
        return std::count(seen.begin(), seen.end(), groupsvc::kRemove) == 1 &&
               std::count(seen.begin(), seen.end(), groupsvc::kExit) == 1;
    }));
    // After the loop: the session stops and every manager logs out before
    // anything is released.
    CAutoPtr<COADatabase> last = ProgramState().Store();
    hubstage::StopSessionAndLogout();
    EXPECT_FALSE(ProgramState().Store());
    EXPECT_EQ(last->m_ref.Value(), 1);
    EXPECT_EQ(CLinkKvNorvik::LiveWorkers(), 0);
}

// What a login leaves in the process, to hold one login against another:
// what runs (threads, timers by window class, hook and session handlers),
// what the program and the managers keep for a user, and the link state
// each banner shows. (The popup's queue and the unread counts are not
// compared here.)
int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

std::map<std::string, std::string> LoginState() {
    std::map<std::string, std::string> s;
    auto put = [&s](const std::string& key, const auto& value) {
        std::ostringstream o;
        o << value;
        s[key] = o.str();
    };
    std::map<std::string, int> timers;
    for (const Win32Model::TimerState& t : Win32Model::Timers()) {
        wchar_t name[128] = L"(thread)";
        if (t.hwnd) GetClassNameW(t.hwnd, name, 128);
        ++timers[WideToUtf8(name) + "/" + std::to_string(t.id)];
    }
    for (const auto& [timer, count] : timers) put("timer " + timer, count);
    put("hook handlers", hook_CountMsgCall(nullptr));
    put("session IQ handlers", wl::IqHandlerCount());
    put("session message handlers", wl::MessageHandlerCount());

    CProgramState& st = ProgramState();
    put("logged in", st.loggedIn.load());
    put("exiting", st.exiting.load());
    put("main window opened", st.mainWindowOpened.load());
    put("blink", st.blinkOn.load());
    put("own JID", st.OwnJid());
    put("store", bool(st.Store()));
    put("tray icon is the logo", !Win32Model::TrayIcons().empty() &&
                                     Win32Model::TrayIcons().front().icon == st.logoIcon.load());

    if (CAutoPtr<CChatWndManage> chat = ChatManager()) {
        std::istringstream lines(chat->DescribeLoginState());
        for (std::string line; std::getline(lines, line);)
            put("chat " + line.substr(0, line.find('=')), line.substr(line.find('=') + 1));
    }
    if (CAutoPtr<CChatHistoryWndManage> history = HistoryManager()) put("history link state", history->LinkState());
    if (CAutoPtr<CNoticeWndManage> notices = NoticeWndManager()) {
        put("notice link state", notices->GetOnline());
        put("notice windows", notices->Windows().size());
    }
    if (CAutoPtr<CMsgManage> msg = ProgramMsgManage()) put("queued messages", msg->QueuedCount());
    if (CAutoPtr<CSettingManage> settings = SettingManager())
        put("settings requests waiting", settings->OutstandingRequests());
    if (CAutoPtr<CGroupManage> groups = GroupManager()) {
        put("group photo uploads", groups->PendingPhotoUploads());
        put("group own JID", groups->GetOwnJid());
    }
    return s;
}

std::string Differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    std::string out;
    for (const auto& [key, value] : a) {
        auto it = b.find(key);
        if (it == b.end()) out += key + ": " + value + " / (none)\n";
        else if (it->second != value) out += key + ": " + value + " / " + it->second + "\n";
    }
    for (const auto& [key, value] : b)
        if (!a.count(key)) out += key + ": (none) / " + value + "\n";
    return out;
}

// "Log in again" starts afresh: after three rounds of a user's traffic, a
// lost link, a message left without its receipt and the tray's "Log in
// again", the fourth login leaves what the first one left.
TEST_F(LoginSetupTest, LoggingInAgainThreeTimesLeavesWhatOneLoginLeaves) {
    auto logIn = [&] {
        // The server holds the same for every login (the first one roams
        // the user's settings up).
        ClearRoamedSettings("alice");
        LogIn("alice");
        std::thread([] { Raise("hide_login_wnd"); }).join();
        Eventually([] { return ProgramState().blinkOn.load(); });
        ASSERT_TRUE(CefHeadless::WaitIdle());
    };
    // Settled: what the login's own work started has ended, and nothing
    // changed for a second (the window clock moving on as much).
    auto settled = [&](int* threads) {
        std::map<std::string, std::string> last = LoginState();
        int lastThreads = ThreadCount();
        int still = 0;
        for (int i = 0; i < 100 && still < 5; ++i) {
            Eventually([] { return false; }, 200);
            Win32Model::AdvanceClock(1000);
            std::map<std::string, std::string> now = LoginState();
            const int n = ThreadCount();
            still = now == last && n == lastThreads ? still + 1 : 0;
            last = std::move(now);
            lastThreads = n;
        }
        if (threads) *threads = lastThreads;
        return last;
    };
    logIn();
    if (HasFatalFailure()) return;
    int threads = 0;
    const std::map<std::string, std::string> one = settled(&threads);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A colleague writes; the user's own message waits for its receipt.
        g_observer->SendXml("<message type='chat' to='alice@localhost/jypc' id='obs" + std::to_string(round) +
                            "'><body>round " + std::to_string(round) + "</body></message>");
        if (CAutoPtr<CChatWndManage> chat = ChatManager()) {
            // To nobody the server knows: no receipt ever comes.
            CAutoPtr<CChatMsg> sent = new CChatMsg();
            sent->msgType = "chat";
            sent->fromJid = "alice@localhost";
            sent->otherJid = sent->toJid = "nobody@localhost";
            sent->body = "unanswered";
            sent->extend2 = "unanswered-" + std::to_string(round);
            sent->dateTime = GetNowTimeString();
            chat->SendMsgInfo(sent.get());
            EXPECT_EQ(chat->CatchListSize(), 1u);
        }
        // The panel counts what waits and the tray flashes.
        Raise("msg_num_change", "im", 2);
        Raise("msg_num_change", "oa", 1);
        Raise("iconflash", nullptr, 1);
        // The link is lost, as the session tells it.
        hook_RunHookMsg("linkstatus", "network_link_error", nullptr);
        Eventually([] { return !ProgramState().loggedIn.load(); }, 2000);
        const int version = SettingManager() ? SettingManager()->GetServerVersion() : 0;
        RunTrayCommand(kCmdRelogin);
        EXPECT_EQ(ProgramState().chatUnread.load(), 0);
        EXPECT_EQ(ProgramState().oaUnread.load(), 0);
        EXPECT_FALSE(ProgramState().flash.load());
        if (CAutoPtr<CSettingManage> settings = SettingManager()) {
            EXPECT_EQ(settings->GetServerVersion(), version) << "a logout keeps the server's settings version";
        }
        ASSERT_FALSE(Win32Model::TrayIcons().empty());
        EXPECT_EQ(WideToUtf8(Win32Model::TrayIcons().front().balloon), "") << "the last user's balloon stays";
        logIn();
        if (HasFatalFailure()) return;
    }
    const std::map<std::string, std::string> four = settled(nullptr);
    EXPECT_EQ(four, one) << "after four logins / after one:\n" << Differences(four, one);
    EXPECT_TRUE(Eventually([&] { return ThreadCount() <= threads; }, 10000))
        << ThreadCount() << " threads after four logins, " << threads << " after one";
}

// The tray menu's exit and log-in-again entries once logged in.
TEST_F(LoginSetupTest, TrayExitAndLoginAgain) {
    std::filesystem::path started = tmp_ / "launcher";
    std::filesystem::path script = tmp_ / "launcher.sh";
    WriteFile(script, "#!/bin/sh\ntouch '" + started.string() + "'\n");
    chmod(script.c_str(), 0755);
    hubstage::SetShellRunProgram("swapstart", script.string());
    int relogins = 0;
    int slot = hook_RegMsgCall(
        "hook_system_relogin", [](void* user, std::string, std::string, void*) { return ++*static_cast<int*>(user); },
        &relogins);

    // Log in again: back to the login window in the same process.
    LogIn("alice");
    RunTrayCommand(kCmdRelogin);
    EXPECT_EQ(relogins, 1);
    EXPECT_FALSE(ProgramState().Store());
    EXPECT_FALSE(ProgramState().mainWindowOpened);
    EXPECT_TRUE(IsWindowVisible(FindPageFrame(wndname::kLogin)));
    EXPECT_FALSE(QuitPosted());
    EXPECT_FALSE(std::filesystem::exists(started));
    EXPECT_FALSE(Win32Model::TrayIcons().empty());

    // With a temporary member to remove: the launcher starts the program
    // afresh, the session staying up for the request.
    LogIn("alice");
    {
        CAutoPtr<CGroupMemberInfo> m(new CGroupMemberInfo());
        m->groupID = std::string("theirs@") + kGroupHost;
        m->jid = "alice@localhost";
        m->ext1 = "1";
        GroupMemberInfoList list{m};
        ASSERT_EQ(ProgramState().Store()->insertGroupMemberInfo(list), 0);
    }
    relogins = 0;
    RunTrayCommand(kCmdRelogin);
    EXPECT_EQ(relogins, 0);
    EXPECT_TRUE(QuitPosted());
    EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(started); }));
    EXPECT_TRUE(ProgramState().Store());
    EXPECT_TRUE(Win32Model::TrayIcons().empty());
    hubstage::StopSessionAndLogout();
    ProgramState().Tray()->AddIcon(hidden_, ProgramState().offlineIcon.load(), L"", kMsgTrayNotify);

    // Exit while logged in: logged out, icon gone, the loop ends.
    LogIn("alice");
    RunTrayCommand(kCmdExit);
    EXPECT_TRUE(QuitPosted());
    EXPECT_TRUE(ProgramState().exiting);
    EXPECT_FALSE(ProgramState().Store());
    EXPECT_TRUE(Win32Model::TrayIcons().empty());
    hook_UnRegMsg("hook_system_relogin", slot);
    hubstage::SetShellRunProgram("swapstart", "");
}

TEST_F(LoginSetupTest, LanguageChange) {
    // The program started again: a script that notes its folder and arguments.
    std::filesystem::path started = tmp_ / "started";
    std::filesystem::path script = tmp_ / "restart.sh";
    // Written aside and renamed, so the test never reads a half-written note.
    WriteFile(script, "#!/bin/sh\n{ pwd; echo \"$#\"; echo \"$VANTRO_RESTART_OF\"; } > '" + started.string() +
                          ".part' && mv '" + started.string() + ".part' '" + started.string() + "'\n");
    chmod(script.c_str(), 0755);
    hubstage::SetShellRunProgram("vantro", script.string());

    // No language object and n 0: one is made, and every hosted window
    // answers from it.
    SetProgramGlobalization(nullptr);
    RaiseElsewhere("language_set_default", "en_us", 0);
    CGlobalization* english = GetProgramGlobalization();
    ASSERT_TRUE(english);
    EXPECT_STREQ(english->GetLanguageCode(), "en_us");
    size_t windows = 0;
    for (const auto& wnd : HostedWndList.Snapshot()) {
        ++windows;
        EXPECT_STREQ(wnd->GetGlobalization(), "en_us") << wnd->m_strWndName;
    }
    EXPECT_GT(windows, 5u);
    // The frames the window manager shows speak it too: the login window's
    // at once, every other one once the login set-up names them.
    auto title = [](HWND frame) {
        wchar_t text[128] = {};
        GetWindowTextW(frame, text, 128);
        return std::wstring(text);
    };
    EXPECT_EQ(title(FindPageFrame(wndname::kLogin)), L"Log in");
    SetPendingLocalizationText();
    for (const auto& wnd : HostedWndList.Snapshot()) {
        const std::wstring text = title(wnd->m_hWnd);
        EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](wchar_t c) { return c >= 0x2E80; }))
            << wnd->m_strWndName << ": " << WideToUtf8(text);
    }

    // The same code: nothing at all.
    Raise("language_set_default", "en_us", 1);
    Win32Model::PumpMessages();
    EXPECT_FALSE(QuitPosted());
    EXPECT_FALSE(std::filesystem::exists(started));
    EXPECT_FALSE(Win32Model::TrayIcons().empty());

    // Another code, raised off the UI thread: the UI thread restarts.
    LogIn("alice");
    RaiseElsewhere("language_set_default", "zh_tw", 0);
    EXPECT_TRUE(QuitPosted());
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(started); }));
    std::ifstream in(started);
    std::string folder, argc, restartOf;
    std::getline(in, folder);
    std::getline(in, argc);
    std::getline(in, restartOf);
    EXPECT_EQ(std::filesystem::path(folder), std::filesystem::canonical(program_));
    EXPECT_EQ(argc, "0");
    EXPECT_EQ(restartOf, std::to_string(getpid()));  // the new instance waits for this one
    EXPECT_FALSE(ProgramState().Store());
    EXPECT_TRUE(Win32Model::TrayIcons().empty());
    // The old object stays: windows still read it.
    EXPECT_EQ(GetProgramGlobalization(), english);
    EXPECT_STREQ(english->GetLanguageCode(), "en_us");

    // No object with n 1 restarts too.
    std::filesystem::remove(started);
    SetProgramGlobalization(nullptr);
    Raise("language_set_default", "zh_cn", 1);
    EXPECT_TRUE(QuitPosted());
    EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(started); }));
    EXPECT_FALSE(GetProgramGlobalization());
}

// A restart whose program is not there says so in a box and leaves the
// client as it was: logged in, icon shown, loop running.
TEST_F(LoginSetupTest, ARestartThatCannotStartKeepsTheClient) {
    static std::vector<std::string> boxes;
    boxes.clear();
    SetCreateWarnMessageCallback([](CWarnMessage* box, HWND, int, int, int, int) { boxes.push_back(box->BuildTipJson()); });
    const std::string missing = (tmp_ / "no-launcher").string();
    hubstage::SetShellRunProgram("swapstart", missing);
    LogIn("alice");
    EXPECT_FALSE(hubstage::RestartProgram("swapstart", false));
    hubstage::SetShellRunProgram("swapstart", "");
    SetCreateWarnMessageCallback(BoxCreator);
    EXPECT_FALSE(QuitPosted());
    EXPECT_TRUE(ProgramState().Store());
    EXPECT_TRUE(ProgramState().loggedIn);
    EXPECT_FALSE(Win32Model::TrayIcons().empty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(missing), std::string::npos) << boxes[0];
}

// Rows given no data do nothing.
TEST_F(LoginSetupTest, RowsWithoutDataDoNothing) {
    for (const char* cmd : {"login_ok", "language_set_default"}) {
        Raise(cmd, nullptr, 1);
        Win32Model::PumpMessages();
    }
    EXPECT_FALSE(ProgramState().loggedIn);
    EXPECT_FALSE(QuitPosted());
}

// Starting a program of the program folder: an argument vector, that folder
// as working folder, no shell; refused names and failures answer false.
class ShellRunTest : public HubstageEnv {};

TEST_F(ShellRunTest, StartsOnlyProgramsOfTheFolderWithTheirArguments) {
    std::filesystem::path out = tmp_ / "out";
    WriteFile(program_ / "tool", "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > '" + out.string() +
                                     ".part' && mv '" + out.string() + ".part' '" + out.string() + "'\n");
    chmod((program_ / "tool").c_str(), 0755);
    ASSERT_TRUE(hubstage::ShellExecuteRunas("", "tool", {"two words", "$(touch x)", ";"}));
    for (int i = 0; i < 2000 && !std::filesystem::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream in(out);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, std::filesystem::canonical(program_).string() + "\n[two words]\n[$(touch x)]\n[;]\n");
    EXPECT_FALSE(std::filesystem::exists(program_ / "x"));

    struct Case {
        const char* file;
        bool started;
    };
    WriteFile(program_ / "plain", "not executable");
    const Case cases[] = {{nullptr, false}, {"", false}, {"../tool", false}, {"/bin/true", false},
                          {"..", false},    {"missing", false}, {"plain", false}};
    for (const Case& c : cases) EXPECT_EQ(hubstage::ShellExecuteRunas("", c.file), c.started) << (c.file ? c.file : "null");
}

}  // namespace
