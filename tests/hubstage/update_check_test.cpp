// The version check against our HTTP server in TLS mode with the test CA:
// the replies, the query the server sees, a stalled server, a certificate
// for another name, the hand-over to a recording updater, the compulsory
// prompt of a first connection and the manual check from the tray menu.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "HttpFixture.h"
#include "HubstageTestEnv.h"
#include "MainHooks.h"
#include "MainWnd.h"
#include "PanelModes.h"
#include "TrustSettings.h"
#include "VersionCheck.h"
#include "win32_linux.h"
#include "Wirelink.h"
#include "WirelinkInternal.h"
#include "cef.h"
#include "globalization.h"
#include "wininet.h"

namespace {

// Runs the version check against local servers that live for the whole run and judges it from
// return codes, the requests a server recorded, the texts of the prompts and a file the updater
// script writes. A fixture gives each check test its own hidden window, log and program files,
// while the servers, the prompt hook and the log are globals because plain callbacks need to reach
// them. Manual outcomes and compulsory prompts are posted to the test's own thread. A test
// therefore waits for the worker or joins the probe first, then pumps messages, and only then
// reads g_prompts or g_hidden.
TestCertificates* g_certs = nullptr;
HttpTestServer* g_server = nullptr;     // the right certificate
HttpTestServer* g_wrongName = nullptr;  // a certificate for another name
HttpTestServer* g_plain = nullptr;      // plain http

// Built once, before the first test, and torn down after the last. GoogleTest takes ownership of
// the instance registered below, so nothing here deletes it. An ASSERT that fails in SetUp leaves
// the later pointers null, which the deletes in TearDown accept.
class Servers : public ::testing::Environment {
public:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so this has to be a writable array and
        // not a pointer to a string literal.
        char pattern[] = "/tmp/update-certs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        g_certs = new TestCertificates();
        ASSERT_TRUE(g_certs->Make(dir_)) << g_certs->error;
        // Set before any check runs, since the https requests to g_server are verified against
        // this CA.
        TrustSetCaFile(g_certs->caFile);
        g_server = new HttpTestServer({g_certs->rightCert, g_certs->rightKey});
        ASSERT_TRUE(g_server->Start()) << g_server->error();
        g_wrongName = new HttpTestServer({g_certs->wrongNameCert, g_certs->wrongNameKey});
        ASSERT_TRUE(g_wrongName->Start()) << g_wrongName->error();
        g_plain = new HttpTestServer();
        ASSERT_TRUE(g_plain->Start()) << g_plain->error();
    }
    void TearDown() override {
        delete g_server;
        delete g_wrongName;
        delete g_plain;
        delete g_certs;
        std::error_code ec;
        // The overload with an error code does not throw for file system errors, so a failed
        // cleanup cannot end the test run.
        std::filesystem::remove_all(dir_, ec);
    }
    std::string dir_;
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Servers);

// A missing file gives an empty string: the stream fails to open, nothing is copied and no error
// is raised. SessionStarted therefore reads a missing jy.cfg as no session.
std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the test's hidden main window saw.
struct HiddenLog {
    std::atomic<int> confirmAnswer{1};  // the compulsory prompt's answer (0 confirms)
    std::vector<std::string> confirmTexts;
    int quits = 0;
};
// HiddenProc has no other way to reach the log, so the log must exist before a prompt or quit
// message arrives and must outlive the window.
HiddenLog* g_hidden = nullptr;

// Messages reach this window only when the test pumps them, which lets a test look at the log
// before and after. WM_QUIT is counted and ends nothing, so one test can go through several quits.
LRESULT CALLBACK HiddenProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case kMsgUpdateConfirm:
            // The hidden main window's own part, with the user's answer scripted.
            AnswerCompulsoryUpdate(reinterpret_cast<CompulsoryUpdateAsk*>(lParam), [](const std::string& text) {
                g_hidden->confirmTexts.push_back(text);
                return g_hidden->confirmAnswer.load();
            });
            return 0;
        case WM_QUIT: ++g_hidden->quits; return 0;
        default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// The manual outcome's boxes.
std::vector<std::string> g_prompts;
std::function<int(const std::string&)> g_onPrompt;
// The text is recorded before the callback runs, so a prompt opened from inside the callback would
// show up as a second entry. Without a callback the answer is 1, which declines; 0 confirms.
int RecordPrompt(HWND, const std::string& text, int, int) {
    g_prompts.push_back(text);
    return g_onPrompt ? g_onPrompt(text) : 1;
}

// A clock that runs 1 s further at every look: the 5 s wait ends at once.
std::atomic<uint64_t> g_fastNow{0};
// Adds first and returns the new value: looks give 1000, 2000 and so on, so the sixth look is
// already 5000 past the first. The counter is not reset between tests, so only differences between
// looks mean anything.
uint64_t FastClock() { return g_fastNow += 1000; }

// The expected prompts, converted because the hooks receive UTF-8: text 6 asks about a compulsory
// update, text 7 tells a manual check that the client is up to date, and text 8 offers the update
// a manual check found.
std::string Text6() { return WideToUtf8(ProgramTexts().Hubstage_MainCallbackFunc_6()); }
std::string Text7() { return WideToUtf8(ProgramTexts().Hubstage_MainCallbackFunc_7()); }
std::string Text8() { return WideToUtf8(ProgramTexts().Hubstage_MainCallbackFunc_8()); }

class UpdateCheckTest : public HubstageEnv {
protected:
    void SetUp() override {
        HubstageEnv::SetUp();
        WriteFile(program_ / "version.ini", "[version]\nversion=2.0.0.0\n");
        ProgramState().SetClientVersion("2.0.0.0");
        // The recording updater: its argument vector, one per line.
        WriteFile(program_ / "ZERirezi",
                  "#!/bin/sh\nd=$(dirname \"$0\")\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/args.$$\"\n"
                  "mv \"$d/args.$$\" \"$d/updater.args\"\n");
        // The script can only be started once it is executable. It writes to a name holding its
        // process id and renames the result at the end, so a reader that finds updater.args sees
        // the full argument list.
        std::filesystem::permissions(program_ / "ZERirezi", std::filesystem::perms::owner_all);
        // jy.cfg exists, so that a session start would leave its mark.
        WriteFile(home_ / "data" / "Vantro" / "conf" / "jy.cfg", "{\"SYS\":[{\"default_language\":\"zh_cn\"}]}");
        {
            // The space and the ampersand are there for the query test, where this id has to
            // arrive as a+b%26c.
            std::lock_guard<std::mutex> g(wl::StateMutex());
            wl::ServerInfo()->uuid = "a b&c";
        }
        WininetSetAllowPlainText(false);
        // The servers outlive a test, so requests left from the previous one would spoil checks
        // such as exactly one request or three attempts.
        ASSERT_TRUE(g_server->Clear());

        // A manual check's outcome is work posted to this (the UI) thread.
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), nullptr, nullptr));
        g_hidden = new HiddenLog();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = HiddenProc;
        wc.lpszClassName = L"UpdateTestHidden";
        RegisterClassExW(&wc);
        hidden_ = CreateWindowExW(0, L"UpdateTestHidden", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        SetHiddenMainWnd(hidden_);
        g_prompts.clear();
        g_onPrompt = nullptr;
        SetUpdatePrompt(RecordPrompt);
        ResetMainHooks();
    }
    // The order matters. Stalled replies are released first, or the wait for the workers would sit
    // on a held request. Posted outcomes are then pumped while CEF, the hooks, the window and
    // g_hidden still exist. The log is deleted only after the window that writes to it is gone.
    void TearDown() override {
        g_server->Release();
        EXPECT_TRUE(WaitVersionChecksIdle(20000));
        Win32Model::PumpMessages();
        CefShutdown();
        SetVersionCheckClock(nullptr);
        SetUpdatePrompt(nullptr);
        ResetMainHooks();
        SetHiddenMainWnd(nullptr);
        DestroyWindow(hidden_);
        delete g_hidden;
        g_hidden = nullptr;
        HubstageEnv::TearDown();
    }

    // Sets one answer for the check address. It serves repeated requests too: the compulsory test
    // calls this once and then runs two checks.
    void Reply(const std::string& body, int status = 200) {
        HttpTestServer::Answer a;
        a.status = status;
        a.body = body;
        ASSERT_TRUE(g_server->Route("/update/check", {a}));
    }
    // Ends with the question mark, so the check's own parameters follow it directly. Base is the
    // same server without a path, the part that a reply's download address is appended to.
    static std::string Address() { return g_server->Url("/update/check?"); }
    static std::string Base() { return g_server->Url(""); }

    // The updater's arguments once it has written them ("" after ms).
    std::string UpdaterArgs(int ms = 10000) {
        // The updater is a process of its own and may write its file after the check has returned,
        // so this looks every 10 ms, up to 1000 times by default.
        for (int waited = 0; waited < ms; waited += 10) {
            if (std::filesystem::exists(program_ / "updater.args")) return Slurp(program_ / "updater.args");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "";
    }
    // One look without waiting. A script that has just started may not have written yet, so a
    // false result counts only beside another sign, such as the return code or the prompts.
    bool UpdaterStarted() { return std::filesystem::exists(program_ / "updater.args"); }
    // Neither the jy.cfg from SetUp nor the one written by the plain http test contains
    // has_captcha, so finding it means that something else wrote the file.
    bool SessionStarted() {
        return Slurp(home_ / "data" / "Vantro" / "conf" / "jy.cfg").find("has_captcha") != std::string::npos;
    }

    // The plus sign in the version is deliberate: sent unencoded, it would be read as a space in a
    // query, so the server has to see 5.1%2B.
    ServerInfoRecord Record() {
        ServerInfoRecord r;
        r.version = "5.1+";
        r.clientupdateurl = Address();
        return r;
    }

    HWND hidden_ = nullptr;
};

TEST(UpdateAddressParse, Table) {
    struct Case {
        const char* url;
        bool ok;
        const char* scheme;
        const char* host;
        int port;
        const char* path;
        const char* base;
    };
    const Case cases[] = {
        {"https://upd.example.com:8443/update/check?", true, "https", "upd.example.com", 8443, "update/check?",
         "https://upd.example.com:8443"},
        {"http://upd.example.com/check", true, "http", "upd.example.com", -1, "check", "http://upd.example.com"},
        {"HTTPS://upd.example.com/a/b?x=1&", true, "https", "upd.example.com", -1, "a/b?x=1&",
         "https://upd.example.com"},
        {"https://upd.example.com", true, "https", "upd.example.com", -1, "", "https://upd.example.com"},
        {"https://upd.example.com:444/", true, "https", "upd.example.com", 444, "", "https://upd.example.com:444"},
        {"https://[::1]:9/x", true, "https", "::1", 9, "x", "https://[::1]:9"},
        {"not an address", false, "", "", -1, "", ""},
        {"", false, "", "", -1, "", ""},
    };
    for (const Case& c : cases) {
        UpdateAddress a = ParseUpdateAddress(c.url);
        EXPECT_EQ(a.ok, c.ok) << c.url;
        // For a refused address only the ok flag is compared; the other columns of those rows are
        // placeholders.
        if (!c.ok) continue;
        EXPECT_EQ(a.scheme, c.scheme) << c.url;
        EXPECT_EQ(a.host, c.host) << c.url;
        EXPECT_EQ(a.port, c.port) << c.url;
        EXPECT_EQ(a.path, c.path) << c.url;
        EXPECT_EQ(a.base, c.base) << c.url;
    }
}

// The download address is appended to the base, which is why its first character matters. With
// @evil.example/v3.zip the real server would become the user part of an address on another host,
// and .evil.example/v3.zip would run straight on from the server's own. Both must give
// kCheckNoUpdate, as must a space or a quote in the address.
TEST_F(UpdateCheckTest, RepliesDecideWhetherTheUpdaterStarts) {
    struct Case {
        const char* name;
        std::string body;
        int status;
        int code;
        const char* updaterArgs;  // "" when nothing starts
    };
    const std::string base = Base();
    const Case cases[] = {
        {"must", R"({"downloadurl":"/pkg/v3.zip","lastversion":"3.0.0.0","updatestratege":"must"})", 200,
         kCheckCompulsory, ""},
        {"recommend", R"({"downloadurl":"/pkg/v3.zip","lastversion":"3.0.0.0","updatestratege":"recommend"})", 200,
         kCheckRecommendedStarted, "/pkg/v3.zip\nzh_CN\nfalse\n"},
        {"same version, must", R"({"downloadurl":"/pkg/v2.zip","lastversion":"2.0.0.0","updatestratege":"must"})",
         200, kCheckNoUpdate, ""},
        {"same version, recommend",
         R"({"downloadurl":"/pkg/v2.zip","lastversion":"2.0.0.0","updatestratege":"recommend"})", 200,
         kCheckNoUpdate, ""},
        {"no download address", R"({"lastversion":"3.0.0.0","updatestratege":"must"})", 200, kCheckNoUpdate, ""},
        {"not JSON", "<html>must</html>", 200, kCheckNoUpdate, ""},
        {"another host", R"({"downloadurl":"@evil.example/v3.zip","lastversion":"3.0.0.0","updatestratege":"must"})",
         200, kCheckNoUpdate, ""},
        {"host made longer",
         R"({"downloadurl":".evil.example/v3.zip","lastversion":"3.0.0.0","updatestratege":"recommend"})", 200,
         kCheckNoUpdate, ""},
        {"a space", R"({"downloadurl":"/pkg/v3.zip -x","lastversion":"3.0.0.0","updatestratege":"recommend"})",
         200, kCheckNoUpdate, ""},
        {"a quote", R"({"downloadurl":"/pkg/v3\".zip","lastversion":"3.0.0.0","updatestratege":"must"})", 200,
         kCheckNoUpdate, ""},
        {"error status", R"({"downloadurl":"/pkg/v3.zip","lastversion":"3.0.0.0","updatestratege":"must"})", 500,
         kCheckNoUpdate, ""},
    };
    const UpdateAddress address = ParseUpdateAddress(Address());
    for (const Case& c : cases) {
        // Arguments left by an earlier row would make UpdaterArgs return at once with the old
        // text, or make a row that starts nothing fail.
        std::filesystem::remove(program_ / "updater.args");
        Reply(c.body, c.status);
        VersionCheckOutcome out;
        EXPECT_EQ(StartVersionCheck(address, "5.1", "2.0.0.0", false, &out), c.code) << c.name;
        if (*c.updaterArgs) {
            EXPECT_EQ(UpdaterArgs(), base + c.updaterArgs) << c.name;
        } else {
            // No hand-over: the code says so, and no arguments were written.
            EXPECT_FALSE(UpdaterStarted()) << c.name;
        }
        // A compulsory update starts nothing by itself. The check only passes the full address
        // back, so that the caller can ask the user first.
        if (c.code == kCheckCompulsory) {
            EXPECT_EQ(out.updateAddress, base + "/pkg/v3.zip");
        }
    }
}

TEST_F(UpdateCheckTest, TheServerSeesAnEncodedQuery) {
    // An empty object offers no download, so the steps return true and the test is about the
    // request alone.
    Reply("{}");
    ProgramState().SetClientVersion("2.0 beta");
    EXPECT_TRUE(RunLinkOkUpdateSteps(Record(), false));
    auto requests = g_server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target,
              "/update/check?method=checkVersion&clientType=pc&serverVersion=5.1%2B&Clientversion=2.0+beta"
              "&uniqueId=a+b%26c");
}

TEST_F(UpdateCheckTest, ARecommendedUpdateHandsOverAndTheLoginGoesOn) {
    Reply(R"({"downloadurl":"/pkg/v3.zip","lastversion":"3.0.0.0","updatestratege":"recommend"})");
    // True means that the login may go on. The updater's third argument is false here and true in
    // the tests where the user confirmed the update.
    EXPECT_TRUE(RunLinkOkUpdateSteps(Record(), false));
    EXPECT_EQ(UpdaterArgs(), Base() + "/pkg/v3.zip\nzh_CN\nfalse\n");
    EXPECT_TRUE(g_hidden->confirmTexts.empty());
    EXPECT_EQ(g_hidden->quits, 0);
}

TEST_F(UpdateCheckTest, NoUpdateWithoutAVerifiedHttpsServer) {
    HttpTestServer::Answer a;
    a.body = R"({"downloadurl":"/pkg/v3.zip","lastversion":"3.0.0.0","updatestratege":"recommend"})";
    ASSERT_TRUE(g_wrongName->Route("/update/check", {a}));
    ASSERT_TRUE(g_server->Route("/update/check", {a}));
    const std::string wrong = g_wrongName->Url("/update/check?");
    std::string plain = Address();
    // Replaces the five letters of https with http and keeps host and port, so the second address
    // speaks plain http to the TLS server.
    plain.replace(0, 5, "http");
    for (const std::string& url : {wrong, plain}) {
        EXPECT_EQ(StartVersionCheck(ParseUpdateAddress(url), "5.1", "2.0.0.0", false), kCheckNoUpdate) << url;
        EXPECT_FALSE(UpdaterStarted()) << url;
    }
    // Both servers had an update ready to offer. Empty request lists show that the check gave up
    // before sending its query, not merely that it ignored the reply.
    EXPECT_TRUE(g_wrongName->Requests().empty());
    EXPECT_TRUE(g_server->Requests().empty());
}

TEST_F(UpdateCheckTest, AStalledServerLetsTheSessionStartAndItsLateRecommendationStillHandsOver) {
    HttpTestServer::Answer a;
    a.body = R"({"downloadurl":"/pkg/v3.zip","lastversion":"3.0.0.0","updatestratege":"recommend"})";
    a.stallBeforeHeaders = true;
    ASSERT_TRUE(g_server->Route("/update/check", {a}));
    // With this clock the check gives up waiting after a few looks, while its request stays open
    // on the server.
    SetVersionCheckClock(FastClock);
    VersionCheckOutcome out;
    EXPECT_EQ(StartVersionCheck(ParseUpdateAddress(Address()), "5.1", "2.0.0.0", false, &out), kCheckNoAnswer);
    EXPECT_TRUE(RunLinkOkUpdateSteps(Record(), false));  // the session starts
    EXPECT_EQ(g_hidden->quits, 0);
    // Two requests are open: one from StartVersionCheck and one from RunLinkOkUpdateSteps. Both
    // must have arrived before the release, so that both get their answer late.
    ASSERT_TRUE(g_server->WaitOpen("/update/check", 2));
    ASSERT_TRUE(g_server->Release("/update/check"));
    ASSERT_TRUE(WaitVersionChecksIdle(20000));
    EXPECT_EQ(UpdaterArgs(), Base() + "/pkg/v3.zip\nzh_CN\nfalse\n");
}

// The steps run on the probe thread, as after a first connection: the
// prompt is posted to the window thread (a quit stops that probe and waits
// for it), which asks, hands over and quits.
TEST_F(UpdateCheckTest, ACompulsoryUpdateAsksThenHandsOverAndQuits) {
    Reply(R"({"downloadurl":"/pkg/v3.zip","lastversion":"3.0.0.0","updatestratege":"must"})");
    for (int answer : {1, 0}) {
        SCOPED_TRACE(answer);
        std::filesystem::remove(program_ / "updater.args");
        g_hidden->confirmTexts.clear();
        g_hidden->quits = 0;
        g_hidden->confirmAnswer = answer;
        // Cleared so that an acceptance cannot carry over from one round to the next.
        ProgramState().updateAccepted = false;
        bool goesOn = true;
        std::thread probe([&] {
            Win32MarkThreadNoWait("probe");
            goesOn = RunLinkOkUpdateSteps(Record(), false);
        });
        // Joining before pumping is part of the test. The window runs only on this thread, so
        // steps that waited for the user's answer would never finish and the join would hang.
        probe.join();
        EXPECT_FALSE(goesOn);
        EXPECT_TRUE(g_hidden->confirmTexts.empty()) << "asked before the window thread ran";
        Win32Model::PumpMessages();
        EXPECT_EQ(g_hidden->confirmTexts, std::vector<std::string>{Text6()});
        EXPECT_EQ(g_hidden->quits, 1);  // the client quits either way
        if (answer == 0) {
            EXPECT_EQ(UpdaterArgs(), Base() + "/pkg/v3.zip\nzh_CN\ntrue\n");
        } else {
            EXPECT_FALSE(UpdaterStarted());
        }
    }
}

// The tray entry: the worker runs the check with the kept account
// information and the hidden main window answers.
TEST_F(UpdateCheckTest, ManualCheckWhileUpToDateSaysSoAndStartsNoSession) {
    Reply(R"({"downloadurl":"/pkg/v2.zip","lastversion":"2.0.0.0","updatestratege":"recommend"})");
    ServerInfoRecord record = Record();
    // The first connection's record is kept by the link handler.
    MainHookCallbackFunc(const_cast<char*>(kManualUpdateCheckMarker), "linkstatus", "link_ok", &record);
    Win32Model::PumpMessages();
    g_prompts.clear();

    ASSERT_TRUE(StartManualUpdateCheck());
    ASSERT_TRUE(WaitVersionChecksIdle(20000));
    Win32Model::PumpMessages();
    EXPECT_EQ(g_prompts, std::vector<std::string>{Text7()});
    EXPECT_FALSE(SessionStarted());
    EXPECT_FALSE(UpdaterStarted());
}

// A manual check that comes to nothing says why: no usable answer, or a
// plain http address refused until the user's setting allows it.
TEST_F(UpdateCheckTest, AManualCheckThatComesToNothingSaysWhy) {
    const std::string noAnswer = WideToUtf8(ProgramTexts().Hubstage_OnManualUpdateOutcome_1());
    const std::string refused = WideToUtf8(ProgramTexts().Hubstage_OnManualUpdateOutcome_2());
    // The refusal has to name the setting, or the user could not tell what to change.
    EXPECT_NE(refused.find(kUpdateAllowHttpSetting), std::string::npos);
    HttpTestServer::Answer update;
    update.body = R"({"downloadurl":"/pkg/v3.zip","lastversion":"3.0.0.0","updatestratege":"recommend"})";
    // SetUp clears only g_server, so this server has to be cleared here before its empty request
    // list can prove anything.
    ASSERT_TRUE(g_plain->Clear());
    ASSERT_TRUE(g_plain->Route("/update/check", {update}, true));
    // Runs one manual check against the given address and returns the prompts it caused. Idle
    // comes before the pump, because the outcome is posted by the worker and has to be in the
    // queue first.
    auto manual = [&](const std::string& address) {
        ServerInfoRecord record = Record();
        record.clientupdateurl = address;
        g_prompts.clear();
        MainHookCallbackFunc(const_cast<char*>(kManualUpdateCheckMarker), "linkstatus", "link_ok", &record);
        EXPECT_TRUE(WaitVersionChecksIdle(20000));
        Win32Model::PumpMessages();
        return g_prompts;
    };
    Reply("busy", 503);
    EXPECT_EQ(manual(Address()), std::vector<std::string>{noAnswer});
    const std::string plain = g_plain->Url("/update/check?");
    EXPECT_EQ(manual(plain), std::vector<std::string>{refused});
    EXPECT_TRUE(g_plain->Requests().empty());
    // Allowed by the setting: the plain server is asked and its update offered.
    WriteFile(home_ / "data" / "Vantro" / "conf" / "jy.cfg",
              std::string("{\"SYS\":[{\"default_language\":\"zh_cn\",\"") + kUpdateAllowHttpSetting +
                  "\":\"1\"}],\"USR\":[]}");
    // The same address as before, now with the setting in the file: a changed setting takes effect
    // at the next check, without a restart. The result is an offer only, so neither the updater
    // nor a session starts.
    EXPECT_EQ(manual(plain), std::vector<std::string>{Text8()});
    EXPECT_FALSE(g_plain->Requests().empty());
    EXPECT_FALSE(UpdaterStarted());
    EXPECT_FALSE(SessionStarted());
}

TEST_F(UpdateCheckTest, TwoManualChecksGiveOnePrompt) {
    Reply(R"({"downloadurl":"/pkg/v3.zip","lastversion":"3.0.0.0","updatestratege":"recommend"})");
    ServerInfoRecord record = Record();
    MainHookCallbackFunc(const_cast<char*>(kManualUpdateCheckMarker), "linkstatus", "link_ok", &record);
    Win32Model::PumpMessages();
    g_prompts.clear();
    EXPECT_FALSE(UpdaterStarted());  // a manual check never hands over by itself

    // Runs inside the open prompt. The prompt may open while the first check still counts as
    // running, and StartManualUpdateCheck would then return false, so the callback waits up to
    // about 10 s for that check to end. The pump inside delivers the second outcome while the
    // first question is still open.
    g_onPrompt = [](const std::string&) {
        // The second click, while the question is open.
        for (int i = 0; i < 2000 && ManualUpdateCheckRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(StartManualUpdateCheck());
        EXPECT_TRUE(WaitVersionChecksIdle(20000));
        Win32Model::PumpMessages();
        return 1;  // not now
    };
    // The first click's request is held, so its check still runs at the second.
    HttpTestServer::Answer held;
    held.body = R"({"downloadurl":"/pkg/v3.zip","lastversion":"3.0.0.0","updatestratege":"recommend"})";
    HttpTestServer::Answer at_once = held;
    held.stallBeforeHeaders = true;
    // Answers are used in order: the first click gets the held one, the second click the immediate
    // one, and the later confirmed check gets the immediate one again.
    ASSERT_TRUE(g_server->Route("/update/check", {held, at_once}));
    ASSERT_TRUE(StartManualUpdateCheck());
    ASSERT_TRUE(g_server->WaitOpen("/update/check", 1));
    EXPECT_FALSE(StartManualUpdateCheck());  // one check at a time
    ASSERT_TRUE(g_server->Release("/update/check"));
    ASSERT_TRUE(WaitVersionChecksIdle(20000));
    Win32Model::PumpMessages();
    // One entry although two checks found an update: the second outcome arrived while the question
    // was open and opened no further prompt.
    EXPECT_EQ(g_prompts, std::vector<std::string>{Text8()});
    // One request from the link handler's call and one from each of the two clicks. Setting the
    // route again did not restart the count.
    EXPECT_EQ(g_server->GetStats("/update/check").attempts, 3);
    EXPECT_FALSE(UpdaterStarted());
    EXPECT_EQ(g_hidden->quits, 0);

    // Confirmed: the updater takes over and the client quits.
    g_onPrompt = [](const std::string&) { return 0; };
    // A new check can ask again because the earlier question has been closed. The callback above
    // was replaced first, so this prompt is answered with 0 and starts no further check.
    ASSERT_TRUE(StartManualUpdateCheck());
    ASSERT_TRUE(WaitVersionChecksIdle(20000));
    Win32Model::PumpMessages();
    EXPECT_EQ(UpdaterArgs(), Base() + "/pkg/v3.zip\nzh_CN\ntrue\n");
    EXPECT_EQ(g_hidden->quits, 1);
    EXPECT_FALSE(SessionStarted());
}

}  // namespace
