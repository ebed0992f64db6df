// The hidden main window: tray menu and clicks, panel modes and slides,
// link-state prompts, hot keys, and the main callback bus rows it serves.
#include <cstring>
#include <map>

#include "AdminConsole.h"
#include "ChatHistoryWnd.h"
#include "GroupWnd.h"
#include "HotKeys.h"
#include "InfoWnds.h"
#include "MainCallback.h"
#include "MainWndTestEnv.h"
#include "OrgManage.h"
#include "OrgManager.h"
#include "OADatabase.h"
#include "PageFrames.h"
#include "PanelModes.h"
#include "globalization.h"
#include "TextHelpers.h"
#include "cef.h"
#include "cef_engine.h"
#include "hook.h"

namespace {

std::vector<UINT> Ids(const std::vector<Win32Model::MenuItemRecord>& items) {
    std::vector<UINT> ids;
    for (auto& i : items) ids.push_back(i.submenu.empty() ? i.id : 1);  // 1 marks the submenu
    return ids;
}

UINT CheckedId(const std::vector<Win32Model::MenuItemRecord>& items) {
    for (auto& i : items)
        if (i.checked) return i.id;
    return 0;
}

class MainWndTest : public MainWndEnv {
protected:
    // Right-click on the tray icon, choosing command.
    Win32Model::MenuRecord RightClick(UINT command = 0) {
        Win32Model::ScriptMenuChoice(command);
        EXPECT_TRUE(Win32Model::ClickTrayIcon(hidden_, CTrayIcon::kIconId, WM_RBUTTONUP));
        Win32Model::PumpMessages();
        auto menus = Win32Model::TakeMenus();
        EXPECT_EQ(menus.size(), 1u);
        EXPECT_EQ(Win32Model::LiveMenuCount(), 0);  // destroyed after the choice
        return menus.empty() ? Win32Model::MenuRecord{} : menus[0];
    }
};

// Which page windows get their view only when first shown. The others are
// shown at once, or their manager needs the page loaded before it shows the
// frame or talks to the page (the popup registers its hooks on load, the
// tray panel hides itself on load, the tray list shows itself when its page
// asks, chat and history send the user only to a loaded page).
class PageViewsTest : public HubstageEnv {};

TEST_F(PageViewsTest, WindowsMadeAtStartGetTheirViewWhenFirstShownWhereTheirManagerAllows) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    RegisterProgramResources(instance);
    LoadBranding();
    RegisterMainWndClass(instance);
    SetProgramInstance(instance);
    ASSERT_TRUE(InitInstance(instance));
    // The creators that run later: at login and when a group window is needed.
    CreateAboutWnd(instance, false);
    CreateGroupCreateWnd(instance);
    CreateGroupUpdateWnd(instance);
    CreateGroupMemberWnd(instance);
    CreateGroupTempMemberWnd(instance);

    std::map<std::string, bool> marked;
    for (auto& wnd : HostedWndList.Snapshot())
        if (wnd && wnd->m_hWnd) marked[wnd->m_strWndName] = CefViewWhenShown(wnd->m_hWnd);
    const std::map<std::string, bool> expected = {
        {wndname::kLogin, false},       {wndname::kMessageIterm, false}, {wndname::kItemInfo, true},
        {wndname::kChat, false},        {wndname::kChatHistory, false},  {wndname::kMainPanel, false},
        {wndname::kTrayMsgList, false}, {wndname::kTrayPanel, false},    {wndname::kSetting, true},
        {wndname::kAbout, true},        {wndname::kPushMsg, true},       {wndname::kGroupCreate, true},
        {wndname::kGroupUpdate, true},  {wndname::kGroupMember, false},  {wndname::kGroupTempMember, false},
    };
    EXPECT_EQ(marked, expected);

    HWND hidden = GetHiddenMainWnd();
    ReleasePageWindows();
    ReleaseLoginWnd();
    TeardownProgram();
    DestroyHiddenMainWnd(hidden);
    SetHiddenMainWnd(nullptr);
    Win32Model::PumpMessages();
    HostedWndList.Clear();
}

TEST_F(MainWndTest, StartUpMakesTheHistoryManager) {
    // Made by its creator at start-up; the program holds the one object.
    auto history = HistoryManager();
    ASSERT_TRUE(history);
    EXPECT_EQ(g_pHistoryWndManage.load(), history.get());
}

TEST_F(MainWndTest, MenuBeforeAndAfterLogin) {
    EXPECT_EQ(Ids(RightClick().items), std::vector<UINT>{kCmdExit});

    ProgramState().SetOwnJid("alice@example.com");
    auto menu = RightClick();
    EXPECT_EQ(Ids(menu.items), (std::vector<UINT>{kCmdOaHome, 1, kCmdRelogin, kCmdCheckUpdate, kCmdExit}));
    EXPECT_EQ(Ids(menu.items[1].submenu), (std::vector<UINT>{kCmdModeRound, kCmdModeInPlace, kCmdModeSlide}));
    EXPECT_EQ(CheckedId(menu.items[1].submenu), kCmdModeInPlace);

    // With other users of this computer logged in there is no round panel.
    ProgramState().severalUsers = true;
    ProgramState().panelMode = kModeSlide;
    menu = RightClick();
    EXPECT_EQ(Ids(menu.items[1].submenu), (std::vector<UINT>{kCmdModeInPlace, kCmdModeSlide}));
    EXPECT_EQ(CheckedId(menu.items[1].submenu), kCmdModeSlide);

    // The administrator gets only the exit.
    ProgramState().administrator = true;
    EXPECT_EQ(Ids(RightClick().items), std::vector<UINT>{kCmdExit});
}

TEST_F(MainWndTest, RoundPanelFromSlideModeAndBackWithTheHotKey) {
    HWND panel = OpenPage("MainPanelWnd");
    OpenPage("TrayPanelWnd");
    ShowWindow(panel, SW_SHOW);
    ProgramState().SetOwnJid("alice@example.com");
    ProgramState().panelMode = kModeSlide;
    RegisterHotKeys(nullptr, true);

    RightClick(kCmdModeRound);
    EXPECT_EQ(ProgramState().panelMode.load(), 6);
    EXPECT_FALSE(IsWindowVisible(panel));
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"tray.show(true)"});

    ASSERT_TRUE(Win32Model::PressHotKey(MOD_ALT, 81));  // the panel exchange
    Win32Model::PumpMessages();
    EXPECT_EQ(ProgramState().panelMode.load(), kModeSlide);
    EXPECT_TRUE(ProgramState().panelTouched.load());
    Win32Model::AdvanceClock(100);  // the main panel comes back, sliding in
    EXPECT_EQ(log_->Take(), (std::vector<std::string>{"tray.hide", "main.movable(false)"}));
    EXPECT_TRUE(IsWindowVisible(panel));
    EXPECT_EQ(CheckedId(RightClick().items[1].submenu), kCmdModeSlide);

    // Each change told the user in a balloon.
    auto balloons = Win32Model::TrayBalloonHistory();
    ASSERT_EQ(balloons.size(), 2u);
    EXPECT_NE(balloons[0].find(RoundPanelModeName()), std::wstring::npos);
    EXPECT_NE(balloons[1].find(SlideModeName()), std::wstring::npos);

    // With other users logged in, the exchange does nothing.
    ProgramState().severalUsers = true;
    PostMessageW(hidden_, kMsgTogglePanel, 0, 0);
    Win32Model::PumpMessages();
    EXPECT_EQ(ProgramState().panelMode.load(), kModeSlide);
}

TEST_F(MainWndTest, SlidesStepTowardsTheEdgeAndInPlaceIsFixed) {
    HWND panel = OpenPage("MainPanelWnd");
    ProgramState().panelMode = kModeSlide;
    std::vector<int> offsets;
    SlideInMainPanel();
    for (int i = 0; i < 40; ++i) {
        RECT r;
        GetWindowRect(panel, &r);
        if (offsets.empty() || offsets.back() != 1920 - r.left) offsets.push_back(1920 - r.left);
        if (offsets.back() == kPanelWidth) break;
        Win32Model::AdvanceClock(10);  // the 5 ms timer runs every 10 ms
    }
    std::vector<int> expected;
    for (int o = 0; o <= 280; o += 20) expected.push_back(o);
    for (int o : {290, 300, 304}) expected.push_back(o);
    EXPECT_EQ(offsets, expected);
    RECT r;
    GetWindowRect(panel, &r);
    EXPECT_EQ(r.bottom - r.top, 1080 - 40);  // full height above the task bar
    EXPECT_TRUE(IsWindowVisible(panel));

    // Clicking the icon again slides it out and hides it.
    ProgramState().mainWindowOpened = true;
    Win32Model::ClickTrayIcon(hidden_, CTrayIcon::kIconId, WM_LBUTTONUP);
    for (int i = 0; i < 40 && IsWindowVisible(panel); ++i) Win32Model::AdvanceClock(10);
    EXPECT_FALSE(IsWindowVisible(panel));

    ProgramState().panelMode = kModeInPlace;
    ShowMainPanelFixed();
    GetWindowRect(panel, &r);
    EXPECT_EQ(r.left, 1920 - 314);
    EXPECT_EQ(r.top, (1080 - kPanelHeight) / 2);
    EXPECT_EQ(r.right - r.left, kPanelWidth);
    EXPECT_EQ(r.bottom - r.top, kPanelHeight);
    EXPECT_TRUE(IsWindowVisible(panel));
}

TEST_F(MainWndTest, TrayClickBeforeLoginOpensTheLoginWindow) {
    HWND login = OpenPage("LoginWnd");
    Win32Model::ClickTrayIcon(hidden_, CTrayIcon::kIconId, WM_LBUTTONUP);
    Win32Model::PumpMessages();
    EXPECT_TRUE(IsWindowVisible(login));
}

// Messages beginning to wait tell the desktop once (a balloon, shown as a
// notification); the balloon's click shows the panel as the icon's does.
TEST_F(MainWndTest, WaitingMessagesShowOneBalloonWhoseClickShowsThePanel) {
    HWND panel = OpenPage("MainPanelWnd");
    ProgramState().loggedIn = true;
    ProgramState().mainWindowOpened = true;
    ProgramState().trayFlashingEnabled = true;
    const std::wstring text = ProgramTexts().Hubstage_IconFlash_1();
    for (int n : {1, 1, 0, 1}) MainCallbackFunc(const_cast<char*>("iconflash"), nullptr, n);
    EXPECT_EQ(Win32Model::TrayBalloonHistory(), (std::vector<std::wstring>{text, text}));
    // Not while flashing is turned off.
    MainCallbackFunc(const_cast<char*>("iconflash"), nullptr, 0);
    ProgramState().trayFlashingEnabled = false;
    MainCallbackFunc(const_cast<char*>("iconflash"), nullptr, 1);
    EXPECT_EQ(Win32Model::TrayBalloonHistory().size(), 2u);

    ShowWindow(panel, SW_HIDE);
    ASSERT_TRUE(Win32Model::ClickTrayIcon(hidden_, CTrayIcon::kIconId, NIN_BALLOONUSERCLICK));
    Win32Model::PumpMessages();
    EXPECT_TRUE(IsWindowVisible(panel));
}

TEST_F(MainWndTest, LinkStateCodes) {
    HWND login = OpenPage("LoginWnd");
    HWND panel = OpenPage("MainPanelWnd");
    // A key the language lacks is read in English.
    WriteFile(program_ / "jypromptfile.ini",
              "[zh_cn]\nreplace_connection=elsewhere\nuser_delete=deleted\nuser_disable=disabled\n"
              "server_sync=sync\nserver_sync_login=sync at login\n[en_us]\nserver_kick=kicked\nuser_delete=English\n");
    COADatabase* store = nullptr;
    ASSERT_EQ(LoadOADatabase("alice@example.com", &store), 0);
    SELF_TOOLKIT::CAutoPtr<COADatabase> keep(store);  // the prompts log out, which lets go of it
    int relogins = 0;
    int slot = hook_RegMsgCall(
        "hook_system_relogin", [](void* user, std::string, std::string, void*) { return ++*static_cast<int*>(user); },
        &relogins);

    struct Case {
        int code;
        const char* text;  // null: no box
        HWND parent;
    };
    const Case cases[] = {
        {0, "elsewhere", panel}, {1, "deleted", panel},   {2, "disabled", panel}, {3, "sync", panel},
        {4, "sync at login", login}, {7, "kicked", panel}, {9, "", panel},       {5, nullptr, nullptr},
        {6, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        OnlineSizeList changed;
        store->SetMemberOnlineStatus("bob@example.com", "1", "pc", changed);
        ProgramState().SetStore(store);
        ProgramState().Tray()->SetIcon(ProgramState().logoIcon.load());
        Boxes().clear();
        relogins = 0;
        ShowWindow(login, SW_HIDE);
        PostMessageW(hidden_, kMsgLinkState, WPARAM(c.code), 0);
        Win32Model::PumpMessages();
        if (c.text) {
            ASSERT_EQ(Boxes().size(), 1u);
            EXPECT_EQ(Boxes()[0].parent, c.parent);
            EXPECT_NE(Boxes()[0].json.find(std::string("\"") + c.text + "\""), std::string::npos) << Boxes()[0].json;
            EXPECT_EQ(relogins, 1);
            EXPECT_TRUE(IsWindowVisible(login));
            EXPECT_TRUE(log_->Take().empty());
            EXPECT_FALSE(ProgramState().Store());  // logged out before the login window shows
        } else {
            EXPECT_TRUE(Boxes().empty());
            EXPECT_EQ(relogins, 0);
            EXPECT_EQ(Win32Model::TrayIcons().at(0).icon, ProgramState().offlineIcon.load());
            EXPECT_EQ(log_->Take(), std::vector<std::string>{"main.link(0)"});
            EXPECT_EQ(store->GetMemberOnlineStatus("bob@example.com"), c.code == 5 ? "0" : "1");
            std::string mode;
            store->SelectUserSetValueWithKey("jy_set_ShowPanelMode", mode);
            EXPECT_EQ(mode, "1");
        }
    }
    hook_UnRegMsg("hook_system_relogin", slot);
    ProgramState().SetStore(nullptr);
}

TEST_F(MainWndTest, ADroppedAdministratorSessionLogsTheConsoleOut) {
    HWND console = OpenPage("KvAdminWnd");
    SELF_TOOLKIT::CAutoPtr<CKvAdminWnd> admin = KvAdminConsole();
    ASSERT_TRUE(admin);
    admin->init(hidden_, KvAdminManager().get(), nullptr, nullptr);
    ProgramState().administrator = true;
    for (bool loggedIn : {true, false}) {
        SCOPED_TRACE(loggedIn);
        Boxes().clear();
        ProgramState().loggedIn = loggedIn;
        PostMessageW(hidden_, kMsgLinkState, 0, 0);
        Win32Model::PumpMessages();
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].parent, console);  // the console is the box's parent
        // Still listening to its hook while logged in; not once the session is gone.
        EXPECT_EQ(hook_RunHookMsg("hook_kvadmin", "unknown_word", nullptr), loggedIn ? 1 : 0);
    }
}

TEST_F(MainWndTest, HotKeySettingsParseAndRegister) {
    struct Case {
        const char* text;
        bool ctrl, shift, alt;
        int vk;
    };
    const Case cases[] = {
        {"1-0-1-88-X", true, false, true, 88}, {"1-1-1-65-A", true, true, true, 65},
        {"0-0-0-65-A", false, false, false, 65}, {"1-0-1", true, false, false, 0},
        {"1", false, false, false, 0},          {"", false, false, false, 0},
    };
    for (const Case& c : cases) {
        ParsedHotKey k = ParseHotKeyString(c.text);
        EXPECT_EQ(k.ctrl, c.ctrl) << c.text;
        EXPECT_EQ(k.shift, c.shift) << c.text;
        EXPECT_EQ(k.alt, c.alt) << c.text;
        EXPECT_EQ(k.vk, c.vk) << c.text;
    }

    RegisterHotKeys(nullptr, true);
    // The two panel keys are crossed.
    EXPECT_EQ(HotKeyAtomOf("jy_set_hkPanelSwitch"), GlobalFindAtomW(L"vantrohotkey_panelexchange"));
    EXPECT_EQ(HotKeyAtomOf("jy_set_hkShowhide"), GlobalFindAtomW(L"VantroHotKey_PanelSwitch"));
    auto keys = Win32Model::HotKeys();
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].modifiers, UINT(MOD_CONTROL | MOD_ALT));
    EXPECT_EQ(keys[0].vk, 88u);

    // Ctrl+S for showing and hiding; the others keep their keys.
    CUserSet row;
    row.styleKey = "jy_set_hkShowhide";
    row.value = "1-0-0-83-S";
    row.setGroup = "hotKey";
    EXPECT_TRUE(RegisterHotKeys(&row, false));
    keys = Win32Model::HotKeys();
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys.back().modifiers, UINT(MOD_CONTROL));
    EXPECT_EQ(keys.back().vk, 83u);
    EXPECT_EQ(keys.back().id, int(HotKeyAtomOf("jy_set_hkShowhide")));

    EXPECT_EQ(HeldHotKeyText("jy_set_hkShowhide"), "1-0-0-83-S");

    // A combination another program holds: refused, and the key keeps the
    // one it had.
    Win32Model::OccupyHotKey(MOD_ALT, 87);
    row.value = "0-0-1-87-W";
    EXPECT_FALSE(RegisterHotKeys(&row, false));
    keys = Win32Model::HotKeys();
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys.back().modifiers, UINT(MOD_CONTROL));
    EXPECT_EQ(keys.back().vk, 83u);
    EXPECT_EQ(HeldHotKeyText("jy_set_hkShowhide"), "1-0-0-83-S");
    // Another key's combination is refused the same way.
    row.value = "1-0-1-88-X";
    EXPECT_FALSE(RegisterHotKeys(&row, false));
    EXPECT_EQ(HeldHotKeyText("jy_set_hkShowhide"), "1-0-0-83-S");
    EXPECT_EQ(HeldHotKeyText("jy_set_hkScreenShot"), "1-0-1-88-X");
}

TEST_F(MainWndTest, HotKeyChangesTravelAsWorkOwningTheirCopy) {
    // The change is work posted to this (the UI) thread, owning its row.
    ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), nullptr, nullptr));
    RegisterHotKeys(nullptr, true);
    {
        CUserSet row;  // the sender's record lives only for the call
        row.styleKey = "jy_set_hkFreshen";
        row.value = "1-1-0-82-R";
        MainCallbackFunc(const_cast<char*>("hotkeys_affect"), &row, 0);
    }
    Win32Model::PumpMessages();
    bool found = false;
    for (auto& k : Win32Model::HotKeys()) found |= k.modifiers == UINT(MOD_CONTROL | MOD_SHIFT) && k.vk == 82;
    EXPECT_TRUE(found);
    OpenPage("TrayPanelWnd");
    ASSERT_TRUE(Win32Model::PressHotKey(MOD_CONTROL | MOD_SHIFT, 82));
    Win32Model::PumpMessages();
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"tray.refresh"});

    // One still queued when the UI thread's tasks end is freed with them
    // (the leak check of the sanitizer build closes the case), as is a box's text.
    CUserSet row;
    row.styleKey = "jy_set_hkFreshen";
    MainCallbackFunc(const_cast<char*>("hotkeys_affect"), &row, 0);
    MainCallbackFunc(const_cast<char*>("showmsg"), const_cast<char*>("never shown"), 0);
    CefShutdown();
}

TEST_F(MainWndTest, TeardownKeepsHotKeysWhileOtherUsersAreLoggedIn) {
    RegisterHotKeys(nullptr, true);
    MainCallbackFunc(const_cast<char*>("loginUserCount"), nullptr, 2);
    TeardownProgram();
    EXPECT_EQ(Win32Model::HotKeys().size(), 4u);

    MainCallbackFunc(const_cast<char*>("loginUserCount"), nullptr, 0);  // also cleared by a count of 0
    EXPECT_FALSE(ProgramState().severalUsers.load());
    SetHiddenMainWnd(hidden_);
    RegisterHotKeys(nullptr, true);
    TeardownProgram();
    EXPECT_TRUE(Win32Model::HotKeys().empty());
}

TEST_F(MainWndTest, ShowMsgTextIsFreedOnceAfterItsBox) {
    // The box is work posted to this (the UI) thread, owning its copy.
    ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), nullptr, nullptr));
    HWND panel = OpenPage("MainPanelWnd");
    char* text = strdup("disk is full");
    MainCallbackFunc(const_cast<char*>("showmsg"), text, 0);
    free(text);  // the sender frees what it handed, at once
    MainCallbackFunc(const_cast<char*>("no such command"), nullptr, 0);
    Win32Model::PumpMessages();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].parent, panel);
    EXPECT_NE(Boxes()[0].json.find("disk is full"), std::string::npos);
    CefShutdown();
}

// The tip's name is the own profile's once the directory knows it.
TEST_F(MainWndTest, TipCarriesTheOwnProfilesName) {
    COADatabase* raw = nullptr;
    ASSERT_EQ(LoadOADatabase("carol@example.com", &raw), 0);
    SELF_TOOLKIT::CAutoPtr<COADatabase> store(raw);
    SELF_TOOLKIT::CAutoPtr<CSelfInfo> own(new CSelfInfo());
    own->jid = "carol@example.com";
    own->name = "Carol";
    own->posttype = "Main";
    ASSERT_EQ(store->insertMyInfo(own.get()), 0);
    OrgManager()->AttachStore("carol@example.com", store);
    auto tip = [] { return Win32Model::TrayIcons().at(0).tip; };
    Win32Model::AdvanceClock(5000);
    EXPECT_EQ(tip(), L"Vantro");  // not logged in: no name
    // Logged out the tip is whole: the refresh rests until the login.
    EXPECT_FALSE(KillTimer(GetHiddenMainWnd(), kTimerTip));
    ProgramState().loggedIn = true;
    SetTimer(GetHiddenMainWnd(), kTimerTip, 5000, nullptr);  // as the login does
    Win32Model::AdvanceClock(5000);
    EXPECT_EQ(tip().rfind(L"Vantro Carol", 0), 0u) << tip();
    EXPECT_EQ(ProgramState().SelfName(), "Carol");
    // The name known, the refresh rests: the counts set the tip from here on.
    EXPECT_FALSE(KillTimer(GetHiddenMainWnd(), kTimerTip));
    OrgManager()->AttachStore("", SELF_TOOLKIT::CAutoPtr<COADatabase>());
}

TEST_F(MainWndTest, TipBeforeAndAfterLoginAndUnreadCounts) {
    auto tip = [] { return Win32Model::TrayIcons().at(0).tip; };
    EXPECT_EQ(tip(), L"Vantro");
    Win32Model::AdvanceClock(5000);  // the tip refresh, no language object yet
    EXPECT_EQ(tip(), L"Vantro");

    // Counts before login are kept without touching the tip.
    MainCallbackFunc(const_cast<char*>("msg_num_change"), const_cast<char*>("im"), 3);
    MainCallbackFunc(const_cast<char*>("msg_num_change"), const_cast<char*>("oa"), 7);
    EXPECT_EQ(tip(), L"Vantro");
    EXPECT_EQ(ProgramState().chatUnread.load(), 3);

    ProgramState().loggedIn = true;
    ProgramState().SetSelfName("Alice");
    MainCallbackFunc(const_cast<char*>("msg_num_change"), const_cast<char*>("im"), 4);
    std::wstring t = tip();
    EXPECT_EQ(t.rfind(L"Vantro Alice", 0), 0u) << t;
    EXPECT_NE(t.find(L"7 \n"), std::wstring::npos);
    EXPECT_NE(t.find(L"4 \n"), std::wstring::npos);

    // A long name: the tip stops at 127 characters.
    ProgramState().SetSelfName(std::string(300, 'n'));
    MainCallbackFunc(const_cast<char*>("msg_num_change"), const_cast<char*>("im"), 5);
    EXPECT_EQ(tip().size(), 127u);
    EXPECT_EQ(tip().substr(0, 8), L"Vantro n");
}

}  // namespace
