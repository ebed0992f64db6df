// OA single sign-on and the browser choice: the address forms, the token
// cipher against the openssl command, the OA link parse, the browser choice
// with recording programs in place of the desktop opener and the user's
// browser, and the ticket and token requests against prosody with our
// organisation module (the session logged in as "alice").
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "Browser.h"
#include "HubstageTestEnv.h"
#include "MainCallback.h"
#include "MainHooks.h"
#include "MainWnd.h"
#include "PageWindows.h"
#include "PanelModes.h"
#include "ShellHelpers.h"
#include "LoginErrorTexts.h"
#include "TextHelpers.h"
#include "hook.h"
#include "OrgManager.h"
#include "ProgramFiles.h"
#include "ProsodyFixture.h"
#include "SingleSignOn.h"
#include "Wirelink.h"
#include "WirelinkInternal.h"
#include "WarnMessage.h"
#include "WirelinkTestSupport.h"
#include "cef.h"
#include "globalization.h"

namespace {

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string B64(const std::string& bytes) {
    return hubstage::Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The account service's "func_version" is a field of the session's record.
void SetFuncVersion(const std::string& version) {
    std::lock_guard<std::mutex> g(wl::StateMutex());
    wl::ServerInfo()->func_version = version;
}

// ---- the server and alice's session, once for the program
ProsodyServer* g_server = nullptr;
TestPeer* g_peer = nullptr;

class SessionEnv : public ::testing::Environment {
public:
    void SetUp() override {
        UseTemporaryDataHome();
        g_server = new ProsodyServer();
        ASSERT_TRUE(g_server->AddUser("alice", "secret"));
        ASSERT_TRUE(g_server->AddUser("admin", "secret"));
        ASSERT_TRUE(g_server->Start()) << g_server->error();
        LinkRecorder::Get().Install();
        UseTestTiming(nullptr);
        WirelinkTlsSettings tls;
        tls.allowPlainText = true;  // loopback server without certificate
        wirelink_setTlsSettings(tls);
        ConfigureSession(g_server->port(), "alice@localhost", "alice", "secret", "secret", "2");
        ASSERT_EQ(wirelink_start(), 0);
        ASSERT_TRUE(LinkRecorder::Get().WaitFor("callback", "ok")) << LinkRecorder::Get().Describe();
        g_peer = new TestPeer("admin", "secret", g_server->port());
        ASSERT_TRUE(g_peer->Login());
        // The program's hook handlers, as at start-up (kept for the process).
        RegisterMainHooks();
    }
    void TearDown() override {
        wirelink_stop();
        delete g_peer;
        delete g_server;
    }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new SessionEnv);

void Control(const std::string& name, const std::string& attrs) {
    static int n = 0;
    const std::string id = "c" + std::to_string(++n);
    ASSERT_NE(g_peer
                  ->Request("<iq type='set' to='localhost' id='" + id + "'><" + name + " xmlns='urn:vantro:test' " +
                                attrs + "/></iq>",
                            id)
                  .find("result"),
              std::string::npos);
}

// Every main callback command the organisation manager raises, then the bus.
std::mutex g_busLock;
std::vector<std::string> g_bus;
int RecordingBus(void* cmd, void* data, int n) {
    {
        std::lock_guard<std::mutex> g(g_busLock);
        g_bus.push_back(std::string(static_cast<const char*>(cmd)) + "=" +
                        (data ? static_cast<const char*>(data) : "(null)"));
    }
    return MainCallbackFunc(cmd, data, n);
}
std::vector<std::string> Bus() {
    std::lock_guard<std::mutex> g(g_busLock);
    return g_bus;
}

class SsoEnv : public HubstageEnv {
protected:
    void SetUp() override {
        HubstageEnv::SetUp();
        // Recording programs: each start appends its argument vector as one
        // line, the arguments in brackets, in one write, as two may run at once.
        log_ = tmp_ / "started.log";
        for (const char* name : {"opener", "mybrowser"}) {
            WriteFile(tmp_ / name, std::string("#!/bin/sh\nline='") + name +
                                       "'; for a in \"$@\"; do line=\"$line[$a]\"; done; printf '%s\\n' \"$line\" >> '" +
                                       log_.string() + "'\n");
            std::filesystem::permissions(tmp_ / name, std::filesystem::perms::owner_all);
        }
        SetDefaultBrowserOpener((tmp_ / "opener").string());
        COADatabase* raw = nullptr;
        ASSERT_EQ(LoadOADatabase("alice@localhost", &raw), 0);
        db_ = raw;
        ProgramState().SetStore(raw);
        ResetMainHooks();
        {
            std::lock_guard<std::mutex> g(g_busLock);
            g_bus.clear();
        }
    }
    void TearDown() override {
        ResetMainHooks();
        SetDefaultBrowserOpener("");
        ProgramState().SetStore(nullptr);
        db_ = SELF_TOOLKIT::CAutoPtr<COADatabase>();
        HubstageEnv::TearDown();
    }

    void ChooseBrowser(const std::string& choice, const std::string& program = "") {
        db_->InsertUserSetValue("choose_browser", choice, "norvik");
        db_->InsertUserSetValue("norvik_file_path_val", program, "norvik");
        SettingHookCallbackFunc(nullptr, "choose_browser", "", nullptr);
    }
    // The lines of the started programs once there are n of them.
    std::vector<std::string> Started(size_t n) {
        std::vector<std::string> lines;
        for (int waited = 0; waited < 10000; waited += 10) {
            lines.clear();
            std::istringstream in(Slurp(log_));
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            if (lines.size() >= n) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }

    std::filesystem::path log_;
    SELF_TOOLKIT::CAutoPtr<COADatabase> db_;
};

TEST(TokenCipher, MatchesTheOpensslCommand) {
    char pattern[] = "/tmp/sso-des-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string keyHex = Hex(std::string("Rw7tQm3x") + std::string(16, '\0'));
    for (const std::string& plain : {std::string("alice,pw12,tok99"), std::string("alice,pw12,tok999")}) {
        SCOPED_TRACE(plain.size());
        std::string padded = plain;
        padded.append((8 - padded.size() % 8) % 8, '\0');
        std::ofstream(dir + "/plain.bin", std::ios::binary) << padded;
        ASSERT_EQ(RunProgram("/usr/bin/openssl",
                             {"enc", "-des-ede3", "-nopad", "-K", keyHex, "-in", dir + "/plain.bin", "-out",
                              dir + "/cipher.bin"},
                             dir + "/openssl.out"),
                  0)
            << Slurp(dir + "/openssl.out");
        const std::string expected = Slurp(dir + "/cipher.bin");
        EXPECT_EQ(expected.size(), plain.size() == 16 ? 16u : 24u);
        EXPECT_EQ(Hex(sso::TokenCipher(plain, "Rw7tQm3x")), Hex(expected));
    }
    std::filesystem::remove_all(dir);
}

TEST(HomeAddress, Forms) {
    const std::string https = "https://oa.example.test:8443";
    const std::string http = "http://oa.example.test";
    const std::string credential = B64("alice,pw+/");  // "YWxpY2UscHcrLw==": "+", "/" and "="
    const std::string page = "/norvik/pc2q7.jsp?openMethod=index&ticket=";
    const std::string token = UrlEncode(B64(sso::TokenCipher("alice,pw+/,tk-1", "Rw7tQm3x")));
    struct Case {
        const char* name;
        std::string base, ticket;
        int sso;
        bool legacy;
        std::string expected;
    };
    const Case cases[] = {
        {"ticket", https, "t+1 x", 1, false, https + "/norvik/login/sso?ticket=t%2B1+x&from=jypc"},
        {"ticket over http", http, "t1", 2, false, http + "/norvik/login/sso?ticket=t1&from=jypc"},
        {"token, setting on", https, "tk-1", 0, true, https + page + token},
        {"token, setting off", https, "tk-1", 0, false, https},
        {"token, http base", http, "tk-1", 0, true, http},
        {"empty ticket, setting on", https, "", 1, true, https + page + "YWxpY2UscHcrLw%3D%3D"},
        {"empty ticket, setting off", https, "", 1, false, https},
        {"empty ticket, http base", http, "", 0, true, http},
    };
    for (const Case& c : cases) {
        sso::HomeRequest r;
        r.base = c.base;
        r.ticket = c.ticket;
        r.ssoVersion = c.sso;
        r.credential = credential;
        r.legacyAllowed = c.legacy;
        EXPECT_EQ(sso::BuildHomeAddress(r), c.expected) << c.name;
    }
    // A long credential is not cut.
    sso::HomeRequest r;
    r.base = https;
    r.ticket = "tk";
    r.credential = B64(std::string(5000, 'p'));
    r.legacyAllowed = true;
    EXPECT_EQ(sso::BuildHomeAddress(r),
              https + page + UrlEncode(B64(sso::TokenCipher(std::string(5000, 'p') + ",tk", "Rw7tQm3x"))));
}

TEST(OaLink, ParseTable) {
    const std::string base = "https://oa.example.test:8443";
    struct Case {
        const char* link;
        std::string expected;
    };
    const Case cases[] = {
        {"http://oa.inner:8080//seeyon/main.do?x=1", base + "/seeyon/main.do?x=1"},
        {"http://oa.inner:8080/seeyon//a.do", base + "/seeyon/a.do"},
        {"http://oa.inner/seeyon/a.do?id=7", base + "/seeyon/a.do?id=7"},
        {"http://oa.inner:8080/flow/my doc.do", base + "/flow/my doc.do"},
        {"/seeyon/a.do", base + "/seeyon/a.do"},
        {"oa.inner/seeyon/a.do", base + "/seeyon/a.do"},
        {"main.do?x=1", base + "/main.do?x=1"},
        {"https://www.example.com:443", "https://www.example.com:443"},
        {"ftp://files.example:21", ""},
        {"javascript://x:1", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(sso::ResolveOaLink(base, c.link), c.expected) << c.link;
}

// The boxes' page texts, recorded instead of shown.
std::vector<std::string> g_boxes;
void RecordBox(CWarnMessage* box, HWND, int, int, int, int) { g_boxes.push_back(box->BuildTipJson()); }

// This thread runs the UI work other threads post (a failed opening is
// told in a box there) while it lives.
struct UiThreadHere {
    UiThreadHere() {
        EXPECT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), nullptr, nullptr));
        SetCreateWarnMessageCallback(RecordBox);
        g_boxes.clear();
    }
    ~UiThreadHere() {
        CefShutdown();
        SetCreateWarnMessageCallback(nullptr);
        g_boxes.clear();
    }
};

// A hidden main window of a class of its own on this thread.
HWND HiddenMainWndHere(const wchar_t* className) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = className;
    RegisterClassExW(&wc);
    HWND hidden = CreateWindowExW(0, className, L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    SetHiddenMainWnd(hidden);
    return hidden;
}

// The boxes shown since the last look, running the posted work for up to
// ms until the first.
std::vector<std::string> ShownBoxes(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        Win32Model::PumpMessages();
        if (!g_boxes.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return std::move(g_boxes);
}
int ShownTexts(int ms) { return int(ShownBoxes(ms).size()); }

TEST_F(SsoEnv, BrowserChoice) {
    const std::string opener = (tmp_ / "opener").string();
    const std::string mine = (tmp_ / "mybrowser").string();
    // A browser that starts and then fails (as the opener does when it
    // finds no browser: status 3).
    const std::string failing = (tmp_ / "failing").string();
    WriteFile(failing, "#!/bin/sh\nexit 3\n");
    std::filesystem::permissions(failing, std::filesystem::perms::owner_all);
    UiThreadHere ui;
    HWND hidden = HiddenMainWndHere(L"BrowserHidden");
    struct Case {
        const char* choice;
        std::string program;
        const char* url;
        bool opened;
        std::string line;
        bool told;  // the user hears that it could not be opened
    };
    const Case cases[] = {
        {"0", "", "https://oa.example.test/a?b=1&c=2", true, "opener[https://oa.example.test/a?b=1&c=2]", false},
        {"1", "", "HTTP://mail.example.test/x y", true, "opener[HTTP://mail.example.test/x y]", false},
        {"2", mine, "https://oa.example.test/", true, "mybrowser[https://oa.example.test/]", false},
        {"2", (tmp_ / "missing").string(), "https://oa.example.test/", false, "", true},
        {"2", log_.string(), "https://oa.example.test/", false, "", true},  // not executable
        {"", "", "https://oa.example.test/", false, "", true},               // before login
        {"2", failing, "https://oa.example.test/", true, "", true},
        // Refused addresses are no failure of the desktop's: traced only.
        {"1", "", "javascript:alert(1)", false, "", false},
        {"1", "", "file:///etc/passwd", false, "", false},
        {"2", mine, "-x", false, "", false},
        {"0", "", "httpx://oa.example.test/", false, "", false},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        ChooseBrowser(c.choice, c.program);
        EXPECT_EQ(OpenUrlInBrowser(std::string(c.url)), c.opened) << c.choice << " " << c.url;
        if (!c.line.empty()) {
            expected.push_back(c.line);
            EXPECT_EQ(Started(expected.size()), expected) << c.url;
        }
        EXPECT_EQ(ShownTexts(c.told ? 5000 : 300), c.told ? 1 : 0) << c.choice << " " << c.program << " " << c.url;
    }
    // The hook and the bus row take the same road.
    ChooseBrowser("1");
    hook_RunHookMsg("hook_open_url_link", "", const_cast<char*>("https://push.example.test/1"));
    std::wstring mail = L"https://mail.example.test/\u4e2d";
    MainCallbackFunc(const_cast<char*>("openMailFirstPage"), const_cast<wchar_t*>(mail.c_str()), 0);
    expected.push_back("opener[https://mail.example.test/\xe4\xb8\xad]");
    expected.push_back("opener[https://push.example.test/1]");
    auto lines = Started(expected.size());
    std::sort(lines.end() - 2, lines.end());
    EXPECT_EQ(lines, expected);
    SetHiddenMainWnd(nullptr);
    ShownTexts(0);
    DestroyWindow(hidden);
}

class SignOnTest : public SsoEnv {
protected:
    void SetUp() override {
        SsoEnv::SetUp();
        ChooseBrowser("1");
        ProgramState().SetOaWebBase("https://oa.example.test:8443");
        ProgramState().SetCredential(B64("alice,pw"));
        wirelink_setServerInfo("linkQ7Status", "0");
        wirelink_setServerInfo("sso_version", "1");
        SetFuncVersion("6");
        Control("ssoset", "ticket='tick+1' token='tok-1' silent='0'");
        CreateOrgManager();
        OrgManager()->SetMainCallbackFunc(RecordingBus);
        OrgManager()->regXm();
    }
    void TearDown() override {
        if (SELF_TOOLKIT::CAutoPtr<COrgManage> org = OrgManager()) org->logout();
        ReleaseOrgManager();
        SsoEnv::TearDown();
    }
    // The session has handled what the server sent it so far.
    void Settle() { ASSERT_TRUE(g_peer->Settle(wirelink_getJid() + "/jypc")); }
    size_t Count(const std::string& prefix) {
        size_t n = 0;
        for (const std::string& c : Bus()) n += c.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
};

TEST_F(SignOnTest, TicketOpensTheHomePageAndOnlyTheAwaitedReplyCounts) {
    MainCallbackFunc(const_cast<char*>("openQ7FirstXML"), nullptr, 0);
    EXPECT_EQ(Started(1), std::vector<std::string>{
                              "opener[https://oa.example.test:8443/norvik/login/sso?ticket=tick%2B1&from=jypc]"});
    Settle();
    EXPECT_EQ(Bus(), std::vector<std::string>{"openQ7FirstPage=tick+1"});

    // Results nobody awaits.
    Control("ssosend", "user='alice' id='forged-1' what='ticket'");
    Control("ssosend", "user='alice' id='forged-2' what='token'");
    Settle();
    EXPECT_EQ(Count("openQ7FirstPage"), 1u);

    // A silent server: the request goes out, nothing opens, and a result
    // with another id does not stand in for the answer.
    Control("ssoset", "silent='1'");
    MainCallbackFunc(const_cast<char*>("openQ7FirstXML"), nullptr, 0);
    Settle();
    Control("ssosend", "user='alice' id='not-the-request' what='ticket'");
    Settle();
    EXPECT_EQ(Count("openQ7FirstPage"), 1u);
}

TEST_F(SignOnTest, OldServersGetTheTokenRequestOrNoRequest) {
    // "sso_version" 0 and "func_version" 6: the token request; with the
    // compatibility setting off the OA address opens without credentials.
    wirelink_setServerInfo("sso_version", "0");
    MainCallbackFunc(const_cast<char*>("openQ7FirstXML"), nullptr, 0);
    EXPECT_EQ(Started(1), std::vector<std::string>{"opener[https://oa.example.test:8443]"});
    Settle();
    EXPECT_EQ(Bus(), std::vector<std::string>{"openQ7FirstPage=tok-1"});

    // "func_version" 5: no request at all.
    SetFuncVersion("5");
    MainCallbackFunc(const_cast<char*>("openQ7FirstXML"), nullptr, 0);
    EXPECT_EQ(Started(2).back(), "opener[https://oa.example.test:8443]");
    Settle();
    EXPECT_EQ(Count("openQ7FirstPage"), 1u);
}

// An unreachable OA server, or none named at all ("OA home" of the tray's
// menu, or a ticket's answer), is told in a box by the UI thread; nothing
// opens and, without an address, nothing is asked of the server.
TEST_F(SignOnTest, AnUnreachableOrMissingOaServerIsReportedInABoxByTheUiThread) {
    UiThreadHere ui;
    HWND hidden = HiddenMainWndHere(L"SsoHidden");
    struct Case {
        const char* base;
        const char* row;
        std::wstring text;
    } cases[] = {
        {"error", "openQ7FirstPage", ProgramTexts().Hubstage_OpenQ7FirstPage_1()},
        {"", "openQ7FirstPage", ProgramTexts().Hubstage_RequestOaTicket_1()},
        {"", "openQ7FirstXML", ProgramTexts().Hubstage_RequestOaTicket_1()},
    };
    for (const Case& c : cases) {
        ProgramState().SetOaWebBase(c.base);
        // From another thread, as the session thread would.
        std::thread([&] { MainCallbackFunc(const_cast<char*>(c.row), const_cast<char*>("t"), 0); }).join();
        const std::vector<std::string> boxes = ShownBoxes(5000);
        ASSERT_EQ(boxes.size(), 1u) << c.base << " " << c.row;
        EXPECT_NE(boxes[0].find("\"showTitle\":\t\"" + WideToUtf8(c.text) + "\""), std::string::npos) << boxes[0];
    }
    Settle();
    EXPECT_EQ(Bus(), std::vector<std::string>{});  // no request went out, so no answer came
    EXPECT_EQ(Slurp(log_), "");
    SetHiddenMainWnd(nullptr);
    DestroyWindow(hidden);
}

TEST_F(SignOnTest, AFailedOaLoginShowsItsErrorInsteadOfOpening) {
    SELF_TOOLKIT::CAutoPtr<CTrayIcon> tray(new CTrayIcon());
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"SsoTrayOwner";
    RegisterClassExW(&wc);
    HWND owner = CreateWindowExW(0, L"SsoTrayOwner", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    tray->AddIcon(owner, nullptr, L"tip", 1324);
    ProgramState().SetTray(tray.get());

    wirelink_setServerInfo("linkQ7Status", "3");
    MainCallbackFunc(const_cast<char*>("openQ7FirstXML"), nullptr, 0);
    MainCallbackFunc(const_cast<char*>("opend_q7_msg"), const_cast<char*>("/seeyon/a.do"), 0);
    Settle();
    const std::wstring balloon =
        ProgramTexts().Hubstage_MainCallbackFunc_1(Utf8ToWide(GetLoginErrorText("3", GetProgramLanguageCode())));
    EXPECT_EQ(Win32Model::TrayBalloonHistory(), (std::vector<std::wstring>{balloon, balloon}));
    EXPECT_TRUE(Bus().empty());

    // Logged in to the OA system: the link opens under the OA address.
    wirelink_setServerInfo("linkQ7Status", "0");
    MainCallbackFunc(const_cast<char*>("opend_q7_msg"), const_cast<char*>("http://oa.inner:81//seeyon/a.do"), 0);
    EXPECT_EQ(Started(1), std::vector<std::string>{"opener[https://oa.example.test:8443/seeyon/a.do]"});

    ProgramState().SetTray(nullptr);
    tray = SELF_TOOLKIT::CAutoPtr<CTrayIcon>();
    DestroyWindow(owner);
}

}  // namespace
