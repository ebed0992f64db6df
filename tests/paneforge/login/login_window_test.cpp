// The login window made by its creator on the headless engine: the scripted
// login page drives the operations and records the "CallJsLogin" calls, the
// warning box's page answers through "setResult", and a prosody of its own
// (TLS, our account module) answers the probe and the session.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "../foundation/test_env.h"
#include "ClientApp.h"
#include "Codecs.h"
#include "ConfigFile.h"
#include "LoginWnd.h"
#include "MainWnd.h"
#include "Wirelink.h"
#include "PageWindows.h"
#include "ProsodyFixture.h"
#include "ShellHelpers.h"
#include "UserFolders.h"
#include "UsersList.h"
#include "Viewgate2.h"
#include <gloox/tag.h>
#include "cef_headless.h"
#include "globalization.h"
#include "hook.h"
#include "win32_model.h"

namespace {

// Typed by most of the logins below. One test also searches the settings file for it, so it should
// be a text that would not stand there by chance.
const std::string kTyped = "open sesame!";

// A child that holds a user in the users list until its input closes.
const int g_childDispatch = [] {
    // Runs while the globals are being initialised, before main: a process with this variable set
    // does its job and ends without starting any test. Globals defined further down are not yet
    // initialised here.
    const char* mode = getenv("VANTRO_TEST_CHILD");
    if (!mode) return 0;
    std::vector<std::string> args = ChildArgs();
    // 97 stays the exit code for an unknown mode or a wrong number of arguments, which keeps that
    // apart from a normal end with 0.
    int rc = 97;
    if (std::string(mode) == "hold" && args.size() == 2) {
        printf("added %d\n", AddMemoryUser(args[0], args[1]));
        // Output to a pipe is buffered and _exit does not flush it, so without this the parent
        // would wait for a line that does not come.
        fflush(stdout);
        char c;
        // Blocks until the parent closes the pipe and read returns 0. Until then the process
        // lives, and its entry in the users list with it.
        while (read(0, &c, 1) == 1) {
        }
        rc = 0;
    }
    // Leaves without running destructors of globals that may not have been constructed yet.
    _exit(rc);
}();

// ---- what the main callback and the hook saw (any thread)
struct Seen {
    // Guards all the members below, startSession included.
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> main;  // (command, data)
    std::vector<std::pair<std::string, std::string>> hook;  // (word, record status)
    // Set by a test that wants RecordHook to start the session on "link_ok". Otherwise the word is
    // only recorded.
    bool startSession = false;
};
Seen g_seen;

int RecordMain(void* cmd, void* data, int) {
    std::lock_guard<std::mutex> g(g_seen.m);
    g_seen.main.emplace_back(static_cast<const char*>(cmd), data ? static_cast<const char*>(data) : "");
    return 0;
}

// Plays the main program's "link_ok" handler: the session starts.
int RecordHook(void*, std::string, std::string word, void* p) {
    // Decided under the lock but acted on after it is released: the session reports through
    // callbacks that take the same lock, and a std::mutex cannot be locked twice by one thread.
    bool start = false;
    {
        std::lock_guard<std::mutex> g(g_seen.m);
        const auto* record = static_cast<const ServerInfoRecord*>(p);
        g_seen.hook.emplace_back(word, record ? record->status : "<none>");
        start = g_seen.startSession && word == "link_ok";
    }
    if (start) wirelink_start();
    return 0;
}

std::string MainData(const std::string& cmd) {
    std::lock_guard<std::mutex> g(g_seen.m);
    for (auto& e : g_seen.main)
        if (e.first == cmd) return e.second;
    return "<none>";
}

// ---- the pages
std::mutex g_pageLock;
// Written when the page loads and copied by Call under g_pageLock.
std::unique_ptr<CefHeadless::PageScope> g_loginPage;  // set when the login page loads
std::string g_boxAnswer = "ok";                        // "ok" or "close"
// Counts the scripts that set a tip's text, one for each prompt shown.
int g_boxes = 0;

// Does nothing by itself but keep its scope, through which Call later plays the page's script.
struct LoginPage : CefHeadless::ScriptedPage {
    void OnLoad(CefHeadless::PageScope& page) override {
        std::lock_guard<std::mutex> g(g_pageLock);
        g_loginPage = std::make_unique<CefHeadless::PageScope>(page);
    }
};

// Stands for the user at the warning box: it reports itself loaded at once, then answers each
// script it is sent with the answer chosen by the test.
struct TipPage : CefHeadless::ScriptedPage {
    void OnLoad(CefHeadless::PageScope& page) override { page.CallEntry({"loadComplete"}); }
    void OnScript(CefHeadless::PageScope& page, const std::string& code) override {
        CefHeadless::ScriptedPage::OnScript(page, code);
        // Copied under the lock and sent after it, so the window's reaction to the answer does not
        // run with g_pageLock held.
        std::string answer;
        {
            std::lock_guard<std::mutex> g(g_pageLock);
            answer = g_boxAnswer;
            if (code.find("JyToTipObj_setNewTip") != std::string::npos) ++g_boxes;
        }
        page.CallEntry({"setResult", answer});
    }
};

// A page-call argument: a text, or a number when isNumber.
struct Arg {
    // The constructors are implicit so that Call can take a plain list such as {"login", name, 1}.
    // A literal 0 becomes a number: int is an exact match, while const char* would need a
    // conversion.
    Arg(const char* t) : text(t) {}  // NOLINT: texts read as they are written
    Arg(std::string t) : text(std::move(t)) {}  // NOLINT
    Arg(int n) : number(n), isNumber(true) {}   // NOLINT
    std::string text;
    int number = 0;
    bool isNumber = false;
};

// Accepts connections; answers each with text (none: stays silent).
class Listener {
public:
    // Binds to a port chosen by the system, since addr leaves it 0, and reads the number back with
    // getsockname. The thread then serves one connection; further ones wait in the backlog.
    explicit Listener(std::string answer) : m_answer(std::move(answer)) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(m_fd, 4);
        socklen_t len = sizeof addr;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] {
            int c = accept(m_fd, nullptr, nullptr);
            // Reached when the destructor shuts the socket down before a client came.
            if (c < 0) return;
            // MSG_NOSIGNAL turns a client that has already gone into an error return; otherwise
            // SIGPIPE would end the whole test program.
            if (!m_answer.empty()) send(c, m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
            char buf[512];
            // Reads and drops input to hold the connection open until the client closes it. A
            // client that stays connected would keep the destructor waiting in join.
            while (recv(c, buf, sizeof buf, 0) > 0) {
            }
            close(c);
        });
    }
    // The client has closed its connection (or never came) by now.
    ~Listener() {
        // On Linux the shutdown wakes a thread blocked in accept. The descriptor is closed only
        // after the join, so its number cannot be given to another socket while the thread still
        // uses it.
        shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        close(m_fd);
    }
    int port() const { return m_port; }

private:
    std::string m_answer;
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
};

// One server and one hook serve the whole suite; each test gets its own home folder, engine and
// login window. The window is driven by Call and observed through the page's recorded calls,
// g_seen and the settings file.
class LoginWndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A writable array, because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/vantro-login-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        s_root = tmpl;
        ProsodyServer::Options options;
        options.tls = true;
        s_server = new ProsodyServer(options);
        // The account's password is the digest, since that is what the login sends for a typed
        // password. The same text, encoding and name must go into it on both sides.
        ASSERT_TRUE(s_server->AddUser("ann", MakePasswordDigest(kTyped, "utf8", "ann")));
        ASSERT_TRUE(s_server->Start()) << s_server->error();
        // The slot is needed to take the hook off again.
        s_hookSlot = hook_RegMsgCall("linkstatus", RecordHook, nullptr);
    }
    static void TearDownTestSuite() {
        hook_UnRegMsg("linkstatus", s_hookSlot);
        delete s_server;
        s_server = nullptr;
        // With an error code the removal does not throw, so leftovers in the folder cannot fail
        // the suite.
        std::error_code ec;
        std::filesystem::remove_all(s_root, ec);
    }

    void SetUp() override {
        // Named after the running test, so no test finds the settings or users list of another.
        home_ = s_root + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (const char* sub : {"home", "data", "config", "run"}) std::filesystem::create_directories(home_ + "/" + sub);
        // XDG_RUNTIME_DIR is meant to be a folder that only its owner can enter, hence 0700.
        std::filesystem::permissions(home_ + "/run", std::filesystem::perms::owner_all);
        setenv("HOME", (home_ + "/home").c_str(), 1);
        setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home_ + "/run").c_str(), 1);
        {
            // The records are globals and would otherwise carry over from the test before.
            std::lock_guard<std::mutex> g(g_seen.m);
            g_seen.main.clear();
            g_seen.hook.clear();
            g_seen.startSession = false;
        }
        {
            std::lock_guard<std::mutex> g(g_pageLock);
            g_boxAnswer = "ok";
            g_boxes = 0;
        }
        WirelinkTlsSettings tls;
        tls.caFile = s_server->certificatePath();
        tls.serverName = "localhost";
        wirelink_setTlsSettings(tls);

        Win32Model::Reset();
        CefHeadless::ResetRecords();
        const char* dir = std::getenv("VANTRO_PROGRAM_DIR");
        ASSERT_TRUE(dir) << "run through ctest";
        programDir_ = dir;
        Viewgate2::SetProgramFolder(CefString(programDir_).ToWString());
        // Both pages are registered before the window is made, because the login page is loaded as
        // part of that.
        CefHeadless::RegisterPage(PageUrl("login.html"), [] { return std::make_unique<LoginPage>(); });
        CefHeadless::RegisterPage(PageUrl("norvik_tooltip.html"), [] { return std::make_unique<TipPage>(); });
        texts_ = CreateGlobalization("en_us");
        SetProgramGlobalization(texts_);
        SetCreateWarnMessageCallback(CreateWarnMessageWnd);
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), new ClientApp(), nullptr));

        // A small hidden window stands in for the program's main window and is set before the
        // login window is created.
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = L"LoginTestHidden";
        RegisterClassExW(&wc);
        hidden_ = CreateWindowExW(0, L"LoginTestHidden", L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
        SetHiddenMainWnd(hidden_);
        CreateLoginWnd(nullptr);
        login_ = LoginWndManager();
        ASSERT_TRUE(login_);
        login_->SetMainCallbackFunc(RecordMain);
        login_->SetGlobalization(texts_);
        // Lets the page finish loading. Only then has OnLoad set g_loginPage, which is checked
        // next and which Call needs.
        ASSERT_TRUE(CefHeadless::WaitIdle());
        std::lock_guard<std::mutex> g(g_pageLock);
        ASSERT_TRUE(g_loginPage);
    }

    // The order counts: the session stops first so that it reports to no window being taken down,
    // then the browsers close, and only then CEF shuts down and the windows are released.
    void TearDown() override {
        wirelink_stop();
        // Gives up the test's own reference, so that it does not keep the manager alive past
        // ReleaseLoginWnd.
        login_ = SELF_TOOLKIT::CAutoPtr<CLoginWndManage>();
        // Goes over a snapshot, so that closing a browser may change the list meanwhile.
        for (auto& w : HostedWndList.Snapshot())
            if (w->m_pViewgate2) w->m_pViewgate2->CloseAllBrowsers();
        CefHeadless::WaitIdle();
        CefShutdown();
        ReleasePageWindows();
        ReleaseLoginWnd();
        CurrentWarnMessage.Clear();
        DestroyWindow(hidden_);
        SetHiddenMainWnd(nullptr);
        // Handles messages that are still queued while the texts they may need exist; texts_ is
        // deleted after this.
        Win32Model::PumpMessages();
        SetProgramGlobalization(nullptr);
        delete texts_;
        SetCreateWarnMessageCallback(nullptr);
        {
            std::lock_guard<std::mutex> g(g_pageLock);
            g_loginPage.reset();
        }
        Viewgate2::SetProgramFolder(L"");
        CefHeadless::ResetRecords();
        wirelink_setTlsSettings(WirelinkTlsSettings());
    }

    std::string PageUrl(const std::string& name) const { return "file://" + programDir_ + "/html/" + name; }

    // The login page calls the window's entry function; what it got back
    // ("<undefined>", the text, or the number in decimal).
    std::string Call(std::vector<Arg> args) {
        // Shared with the task, so it stays valid even if the task runs after Call has returned.
        // "<not run>" remains when there was no page or its context could not be entered.
        auto result = std::make_shared<std::string>("<not run>");
        // V8 values may only be used on the render thread, so the whole call is posted there and
        // just the resulting text comes back.
        CefPostTask(TID_RENDERER, CefCreateClosureTask([args, result] {
                        std::unique_ptr<CefHeadless::PageScope> page;
                        {
                            std::lock_guard<std::mutex> g(g_pageLock);
                            // Works on a copy of the scope, so g_pageLock is free again while the
                            // window's function runs.
                            if (g_loginPage) page = std::make_unique<CefHeadless::PageScope>(*g_loginPage);
                        }
                        if (!page) return;
                        CefRefPtr<CefV8Context> context = page->Context();
                        if (!context->Enter()) return;
                        {
                            // The inner block lets go of all V8 values before the context is left.
                            CefV8ValueList list;
                            for (const Arg& a : args)
                                list.push_back(a.isNumber ? CefV8Value::CreateInt(a.number)
                                                          : CefV8Value::CreateString(a.text));
                            CefRefPtr<CefV8Value> r;
                            page->Call(page->EntryName(), list, &r);
                            if (!r || r->IsUndefined() || r->IsNull())
                                *result = "<undefined>";
                            else if (r->IsString())
                                *result = r->GetStringValue().ToString();
                            else
                                *result = std::to_string(r->GetIntValue());
                        }
                        context->Exit();
                    }));
        // Waits for the posted call to finish; result is read only after that.
        EXPECT_TRUE(CefHeadless::WaitIdle());
        return *result;
    }

    int BrowserId() { return login_->m_pViewgate2->GetCefHandle()->GetMainBrowser()->GetIdentifier(); }

    // The page's "CallJsLogin" calls so far, as "type=data".
    std::vector<std::string> PageCalls() {
        // All calls since the records were reset, oldest first. Tests take the size as a mark and
        // later look only behind it.
        std::vector<std::string> out;
        for (auto& r : CefHeadless::Received(BrowserId())) out.push_back(r.function + "=" + r.text);
        return out;
    }
    std::string LastPageCall() {
        auto calls = PageCalls();
        return calls.empty() ? "<none>" : calls.back();
    }

    // Runs the UI loop until pred holds (at most ms).
    bool WaitFor(const std::function<bool()>& pred, int ms = 30000) {
        // Messages posted to the frame are handled on this thread, so they make progress only
        // while this loop pumps them. With a pred that stays false it simply runs the loop for ms,
        // which is how tests show that nothing more happens.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            Win32Model::PumpMessages();
            CefHeadless::WaitIdle();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Waits for a call at position from or later.
    bool WaitForPageCall(const std::string& call, int ms = 30000, size_t from = 0) {
        return WaitFor(
            [&] {
                auto calls = PageCalls();
                // Starting at from skips equal calls of earlier rounds, which would otherwise
                // satisfy the wait at once.
                for (size_t i = from; i < calls.size(); ++i)
                    if (calls[i] == call) return true;
                return false;
            },
            ms);
    }

    // "get" then "setsys" to the prosody (or another port).
    void ChooseServer(int port) {
        // "setsys" fails with -1 while there is no settings file, and the "get" creates it.
        Call({"get"});
        EXPECT_EQ(Call({"setsys", "127.0.0.1", std::to_string(port), "en_us", "0", "0"}), "0");
    }
    std::string Login(const std::string& name, const std::string& password, int remember = 1) {
        // remember is 1 unless a test says otherwise, so the password is saved, and
        // FullLoginAgainstTheServer can read it back.
        return Call({"login", name, password, "", remember, 0, 0, 1, ""});
    }

    static int port() { return s_server->port(); }

    static std::string s_root;
    static ProsodyServer* s_server;
    static int s_hookSlot;
    std::string home_, programDir_;
    CGlobalization* texts_ = nullptr;
    HWND hidden_ = nullptr;
    SELF_TOOLKIT::CAutoPtr<CLoginWndManage> login_;
};

std::string LoginWndTest::s_root;
ProsodyServer* LoginWndTest::s_server = nullptr;
int LoginWndTest::s_hookSlot = -1;

TEST_F(LoginWndTest, LoadCompleteAndShowWindows) {
    HWND frame = login_->m_hWnd;
    EXPECT_TRUE(IsWindowVisible(frame));  // Init shows it
    auto browser = login_->m_pViewgate2->GetCefHandle()->GetMainBrowser();
    // Any value but 0 will do: it makes the reset by "loadComplete" visible.
    browser->GetHost()->SetZoomLevel(2.5);
    EXPECT_EQ(Call({"loadComplete"}), "Vantro");
    EXPECT_TRUE(WaitFor([&] { return browser->GetHost()->GetZoomLevel() == 0.0; }, 5000));

    // Set before the call, since the window is centred on the screen size it finds then.
    Win32Model::SetScreenSize(1600, 900);
    EXPECT_EQ(Call({"showwindows"}), "<undefined>");
    RECT r{};
    EXPECT_TRUE(WaitFor(
        [&] {
            GetWindowRect(frame, &r);
            // Waits for the new width, then checks the rest. On 1600 x 900 the window belongs at
            // left (1600 - 430) / 2 = 585 and top (900 - 335) / 2 = 282, rounded down.
            return r.right - r.left == 430;
        },
        5000));
    EXPECT_EQ(r.left, (1600 - 430) / 2);
    EXPECT_EQ(r.top, (900 - 335) / 2);
    EXPECT_EQ(r.bottom - r.top, 335);
    EXPECT_EQ(Call({"min"}), "<undefined>");
    EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(frame); }, 5000));
}

TEST_F(LoginWndTest, LinkWordsReachThePage) {
    struct Case {
        const char* word;
        // What it points to depends on the word: "error" carries a number cast to a pointer,
        // "pwderror" and "ip" carry a text.
        void* detail;
        const char* page;  // the last "CallJsLogin" call afterwards
    };
    // Arrays and not literals, because a void* cannot take a pointer to const characters.
    char pwdCount[] = "4";
    char address[] = "10.0.0.7:5222";
    // The order matters for the last row: "SMSCapt" sends nothing, so the last call is still that
    // of "ip". Among the errors, -3 reaches the page as -1, -2 becomes "relogin", and 215 passes
    // unchanged.
    const Case cases[] = {
        {"error", reinterpret_cast<void*>(intptr_t(-3)), "login=-1"},
        {"unknown word", nullptr, "login=other"},
        {"pwderror", pwdCount, "passworderror=4"},
        {"pwdloak", nullptr, "passwordlock="},
        {"error", reinterpret_cast<void*>(intptr_t(-2)), "relogin="},
        {"error", reinterpret_cast<void*>(intptr_t(215)), "login=215"},
        {"ip", address, "linkip=10.0.0.7:5222"},
        {"SMSCapt", nullptr, "linkip=10.0.0.7:5222"},  // nothing new
    };
    CLoginWndManage::LoginInputs in;
    // The manager must know the name, because a failing word takes this user off the users list.
    in.name = "walt";
    login_->KeepLoginInputs(in);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // Added anew in each round, so that a removal can be seen.
        ASSERT_EQ(AddMemoryUser("srv", "walt"), 1);
        // From another thread, as the probe and the session report.
        std::thread([&] { login_->RegGlooxCallFum(nullptr, c.word, c.detail); }).join();
        // The thread was joined while no messages were being pumped, so the report cannot be
        // waiting for the window thread. The page hears of it only now that the loop runs.
        EXPECT_TRUE(WaitFor([&] { return LastPageCall() == c.page; }, 5000)) << LastPageCall();
        // "ip" and "SMSCapt" do not end a login, so the user stays listed; every other word here
        // takes it off.
        const bool removed = std::string(c.word) != "ip" && std::string(c.word) != "SMSCapt";
        EXPECT_EQ(IsUserExist("srv", "walt"), !removed);
        // Clears the entry that "ip" and "SMSCapt" leave, or the next AddMemoryUser would find it.
        DeleteMemoryUser("walt");
    }

    // Up: the entry, presence and login_ok; hidden: the page is told, and
    // later words are ignored.
    std::thread([&] { login_->RegGlooxCallFum(nullptr, "ok", nullptr); }).join();
    EXPECT_TRUE(login_->IsSessionUp());
    // The command came, with empty data: no server has given this login a JID.
    EXPECT_EQ(MainData("login_ok"), "");
    login_->HideWnd();
    EXPECT_TRUE(WaitFor([&] { return LastPageCall() == "login=0"; }, 5000));
    const size_t before = PageCalls().size();
    std::thread([&] { login_->RegGlooxCallFum(nullptr, "error", reinterpret_cast<void*>(intptr_t(-3))); }).join();
    // Gives a wrongly posted call 200 ms to arrive before the count is compared.
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(PageCalls().size(), before);
}

TEST_F(LoginWndTest, OaErrorPromptDecidesWhetherTheLoginGoesOn) {
    struct Case {
        const char* code;
        const char* captcha;  // "has_captcha" of the address at login
        const char* answer;
        bool prompt;
        const char* outcome;  // "link_ok" (hook) or the page's last call
    };
    // Code "9" asks the user only if the address carries the captcha mark, while "5" asks in both
    // of its cases. A confirmed prompt goes on to "link_ok"; a closed one ends with 9 for "9" and
    // with -6 for "5".
    const Case cases[] = {
        {"9", "0", "ok", false, "login=9"},
        {"9", "1", "ok", true, "link_ok"},
        {"9", "1", "close", true, "login=9"},
        {"5", "0", "close", true, "login=-6"},
        {"5", "0", "ok", true, "link_ok"},
    };
    // The probe to a closed port ends quickly with -3.
    const int closedPort = FreeLoopbackPort();
    ChooseServer(closedPort);
    // The address in the form the settings file uses as its key, host and port joined by a colon.
    const std::string address = "127.0.0.1:" + std::to_string(closedPort);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + c.captcha + " " + c.answer);
        ASSERT_TRUE(SetAddressMembers(address, {{"has_captcha", c.captcha}}));
        // Each round ends its probe with the same "login=-1", so only calls after this mark count.
        const size_t mark = PageCalls().size();
        {
            std::lock_guard<std::mutex> g(g_pageLock);
            g_boxAnswer = c.answer;
            g_boxes = 0;
        }
        {
            std::lock_guard<std::mutex> g(g_seen.m);
            g_seen.hook.clear();
        }
        EXPECT_EQ(Login("olga", "pw"), "0");
        // The real probe has to fail first. Otherwise its report could come after the one played
        // below and be taken for the outcome.
        ASSERT_TRUE(WaitForPageCall("login=-1", 30000, mark));
        ServerInfoRecord record;
        record.status = c.code;
        // Plays the report of a failing OA check. The record is a local of this round and lives
        // until its outcome has been checked.
        login_->RegGlooxCallFum(nullptr, "link_q7error", &record);
        // The prompt is posted and a login that goes on does so on a worker.
        const bool goesOn = std::string(c.outcome) == "link_ok";
        EXPECT_TRUE(WaitFor([&] {
            // A refused login shows on the page, a continued one only at the hook, so each is
            // waited for where it appears.
            if (!goesOn) return LastPageCall() == c.outcome;
            std::lock_guard<std::mutex> g(g_seen.m);
            return !g_seen.hook.empty();
        }, 20000)) << LastPageCall();
        {
            std::lock_guard<std::mutex> g(g_pageLock);
            EXPECT_EQ(g_boxes, c.prompt ? 1 : 0);
        }
        if (std::string(c.outcome) == "link_ok") {
            std::lock_guard<std::mutex> g(g_seen.m);
            ASSERT_EQ(g_seen.hook.size(), 1u);
            EXPECT_EQ(g_seen.hook[0], std::make_pair(std::string("link_ok"), std::string(c.code)));
            // Going on sends nothing to the page, so the failed probe's call is still the last
            // one.
            EXPECT_EQ(LastPageCall(), "login=-1");
        } else {
            EXPECT_EQ(LastPageCall(), c.outcome);
        }
        // The flag follows the outcome of each round, so a refusal must also clear what a
        // confirmation before it had set.
        EXPECT_EQ(login_->GetContinueFlag(), std::string(c.outcome) == "link_ok");
    }
    // The prompt's text carries the OA system's words for the code.
    bool sawTip = false;
    // The boxes are gone by now and their browser numbers unknown, so the records of the first 99
    // are searched.
    for (int id = 1; id < 100; ++id)
        for (auto& r : CefHeadless::Received(id))
            if (r.function == "JyToTipObj_setNewTip" && r.text.find("The OA system refused the login") != std::string::npos)
                sawTip = true;
    EXPECT_TRUE(sawTip);
}

// The probe reports a failing OA check and the user quits before the prompt
// was answered: the stop does not wait for the window thread (the prompt is
// posted work), so the quit ends well within the 10 s a step of the
// program's ending may take.
TEST_F(LoginWndTest, AQuitDuringAFailingOaCheckEndsInTime) {
    ChooseServer(port());
    {
        std::lock_guard<std::mutex> g(g_pageLock);
        // The answer for the prompt that appears once the loop runs again; closing it gives the
        // "login=-6" expected at the end.
        g_boxAnswer = "close";
    }
    const size_t mark = PageCalls().size();
    EXPECT_EQ(Login("q7", kTyped), "0");
    // This thread runs no loop now, as a window thread that is quitting: the
    // probe reports and ends by itself.
    auto probeThreads = [] {
        // Counts this process's threads by the name Linux keeps for each under /proc. A thread
        // that ends during the walk leaves name empty and is not counted.
        int n = 0;
        for (auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name == "wl-probe") ++n;
        }
        return n;
    };
    // The probe names its thread once it runs: seen, then gone.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool seen = false;
    while (std::chrono::steady_clock::now() < until) {
        const bool running = probeThreads() > 0;
        // Seeing no probe is not enough, as it may not have started yet: it must have been seen
        // running and then be gone.
        if (seen && !running) break;
        seen = seen || running;
        // A short pause, because a probe that starts and ends between two looks would be missed.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(seen) << "no probe ran";
    EXPECT_EQ(probeThreads(), 0) << "the probe waits for the window thread";
    const auto start = std::chrono::steady_clock::now();
    wirelink_stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The report had come before the quit: the prompt still shows its answer.
    EXPECT_TRUE(WaitForPageCall("login=-6", 20000, mark)) << LastPageCall();
    std::lock_guard<std::mutex> g(g_pageLock);
    EXPECT_EQ(g_boxes, 1);
}

TEST_F(LoginWndTest, FullLoginAgainstTheServer) {
    ChooseServer(port());
    {
        std::lock_guard<std::mutex> g(g_seen.m);
        // Lets "link_ok" start the real session, so the login runs through to the end.
        g_seen.startSession = true;
    }
    EXPECT_EQ(Login("ann", kTyped), "0");
    ASSERT_TRUE(WaitFor([] { return MainData("login_ok") != "<none>"; })) << LastPageCall();
    // Here the data is the bare JID from the server, unlike the empty text when "ok" is only
    // played.
    EXPECT_EQ(MainData("login_ok"), "ann@localhost");
    EXPECT_EQ(MainData("loginUserCount"), "");
    // The credential is the typed name, a comma and the digest, encoded as Base64.
    EXPECT_EQ(MainData("userpwdnamebase64"), Base64Encode("ann," + MakePasswordDigest(kTyped, "utf8", "ann")));
    EXPECT_TRUE(IsUserExist("127.0.0.1", "ann"));
    EXPECT_TRUE(WaitForPageCall("linkip=127.0.0.1:" + std::to_string(port()), 1000));

    EXPECT_EQ(GetUserConfig("ann", "jid"), "ann@localhost");
    std::string plain;
    ASSERT_TRUE(UnscrambleText(GetUserConfig("ann", "password"), plain));
    // Unscrambling gives back what was typed, so the file holds the password itself in scrambled
    // form and not its digest.
    EXPECT_EQ(plain, kTyped);
    EXPECT_EQ(GetUserConfig("ann", "login_status"), "1");
    std::string scrambled;
    EXPECT_EQ(login_->GetUserLoginInfo("name"), "ann");
    // GetUserLoginInfo hands out the scrambled form as well; after this call the variable holds
    // the plain text.
    ASSERT_TRUE(UnscrambleText(login_->GetUserLoginInfo("password"), scrambled));
    EXPECT_EQ(scrambled, kTyped);
    // The secret reaches no file but jy.cfg, and there only scrambled.
    EXPECT_EQ(ReadWholeFile(GetConfigFilePath()).find(kTyped), std::string::npos);

    // The server recorded the presence sent with the chosen status (asked
    // over the user's own session).
    static std::mutex replyLock;
    // Static, because the handler is passed as a plain function pointer and its lambda cannot
    // capture locals.
    static std::string reply;
    ASSERT_EQ(wirelink_registIQ(
                  901, "urn:vantro:test",
                  [](void*, const gloox::Tag* tag) {
                      std::lock_guard<std::mutex> g(replyLock);
                      reply = tag->xml();
                      return 0;
                  },
                  nullptr),
              0);
    ASSERT_EQ(wirelink_sendXML("<iq type='get' to='localhost' id='rec1'><recorded xmlns='urn:vantro:test' "
                               "user='ann'/></iq>"),
              0);
    // The reply comes on another thread, hence the lock on both sides.
    EXPECT_TRUE(WaitFor([] {
        std::lock_guard<std::mutex> g(replyLock);
        return !reply.empty();
    }));
    // Taken off before the reply is examined, as 901 is needed for this one request only.
    wirelink_unregistIQ(901);
    {
        std::lock_guard<std::mutex> g(replyLock);
        EXPECT_NE(reply.find("<presence"), std::string::npos) << reply;
    }

    // The session's later words are ignored once the window is hidden.
    login_->HideWnd();
    EXPECT_TRUE(WaitForPageCall("login=0", 5000));
}

TEST_F(LoginWndTest, WrongPasswordAndOaCodesFromTheServer) {
    ChooseServer(port());
    EXPECT_EQ(Login("tokenuser", "wrong"), "0");
    // The same page call that the word "pwderror" with "4" gives in LinkWordsReachThePage.
    EXPECT_TRUE(WaitForPageCall("passworderror=4")) << LastPageCall();
    // A refused login must not leave its user listed, or the next try would look like a second
    // login of the same user.
    EXPECT_FALSE(IsUserExist("127.0.0.1", "tokenuser"));

    // Result "9" at an address without the captcha mark: no prompt.
    EXPECT_EQ(Login("q7nine", kTyped), "0");
    EXPECT_TRUE(WaitForPageCall("login=9")) << LastPageCall();
    // Another result: the prompt, cancelled.
    {
        std::lock_guard<std::mutex> g(g_pageLock);
        g_boxAnswer = "close";
    }
    EXPECT_EQ(Login("q7", kTyped), "0");
    EXPECT_TRUE(WaitForPageCall("login=-6")) << LastPageCall();
    std::lock_guard<std::mutex> g(g_pageLock);
    // Counted over both OA logins, so the one prompt belongs to "q7" and "q7nine" had none.
    EXPECT_EQ(g_boxes, 1);
}

TEST_F(LoginWndTest, TheSameUserRunningElsewhereGets101) {
    ChooseServer(port());
    // A process of its own, because the users list has to show a login that is running in another
    // program.
    Child holder = SpawnChild("hold", {"127.0.0.1", "ann"});
    // Reading the line first makes sure that the entry is there before the login looks for it.
    ASSERT_EQ(ReadLine(holder), "added 1");
    EXPECT_EQ(Login("ann", kTyped), "0");
    EXPECT_TRUE(WaitForPageCall("login=101", 5000)) << LastPageCall();
    // Ends the child and gets 0, its exit code after a normal hold.
    EXPECT_EQ(FinishChild(holder), 0);
    // Nothing was started for it.
    WaitFor([] { return false; }, 200);
    // Not even after another 200 ms of the loop, so no login was going on behind the refusal.
    EXPECT_EQ(MainData("login_ok"), "<none>");
}

TEST_F(LoginWndTest, ServerTestOutcomes) {
    // Both listeners accept a connection without being an XMPP server, so a test that only
    // connected would take them for one.
    Listener junk("HTTP/1.0 400 Bad Request\r\n\r\n");
    Listener silent("");
    // Short times, so that the cases that have to fail do not hold up the suite.
    CLoginWndManage::TestLinkTiming fast;
    fast.connectMs = 2000;
    fast.retryMs = 10;
    fast.retries = 5;
    struct Case {
        const char* name;
        std::string host;
        int port;
        int result;
    };
    // Only a server that answers as XMPP gives 0. Names under .invalid are reserved and do not
    // resolve, which covers the failing lookup.
    const Case cases[] = {
        {"the XMPP server", "127.0.0.1", port(), 0},
        {"a server by name", "localhost", port(), 0},
        {"junk", "127.0.0.1", junk.port(), -1},
        {"silent", "127.0.0.1", silent.port(), -1},
        {"refused", "127.0.0.1", FreeLoopbackPort(), -1},
        {"no such host", "nohost.invalid", port(), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Called directly, without window or page, so a failure here lies in the link test itself.
        EXPECT_EQ(CLoginWndManage::TestLink(c.host, std::to_string(c.port), fast), c.result);
    }
    // Through the page: the thread reports to the frame.
    CLoginWndManage::SetTestLinkTiming(fast);
    EXPECT_EQ(Call({"testip", "127.0.0.1", std::to_string(port())}), "<undefined>");
    EXPECT_TRUE(WaitForPageCall("test=0", 10000));
    // Nothing can listen on port 0, so this has to come back as -1.
    EXPECT_EQ(Call({"testip", "127.0.0.1", "0"}), "<undefined>");
    EXPECT_TRUE(WaitForPageCall("test=-1", 10000));
    // The timing is shared by the whole class, so the defaults are put back for the tests that
    // follow.
    CLoginWndManage::SetTestLinkTiming(CLoginWndManage::TestLinkTiming());
}

TEST_F(LoginWndTest, SavedUserDeletionStaysInsideItsFolders) {
    const std::string data = home_ + "/data";
    const std::string root = data + "/Vantro/";
    const std::string img = GetImgDir();
    ASSERT_FALSE(img.empty());
    // The JIDs decide which folders a deletion would touch. "good@im" means good under root and
    // good@im under img; "../x@y" would lead to x beside root; "@y" has an empty user part, which
    // would name root itself.
    WriteWholeFile(GetConfigFilePath(), R"({"SYS":[{"address":[],"default_address":{"ip":""}}],"USR":[
        {"name":"good","jid":"good@im"},{"name":"climber","jid":"../x@y"},{"name":"nouser","jid":"@y"},
        {"name":"conf","jid":"conf@y"},{"name":"kept","jid":"kept@im"}]})");
    // Creates every folder that may go or must stay, each with a file in it, so a partial deletion
    // would show too.
    for (const std::string& dir : {root + "good", img + "good@im", data + "/x", root + "kept", img + "kept@im"}) {
        std::filesystem::create_directories(dir);
        WriteWholeFile(dir + "/file", "x");
    }
    // Cancel: nothing goes, the page is still answered.
    {
        std::lock_guard<std::mutex> g(g_pageLock);
        g_boxAnswer = "close";
    }
    // "0" only says that the request was taken; the prompt's result reaches the page later as
    // "delete_usr_ok".
    EXPECT_EQ(Call({"deleteusr", "kept"}), "0");
    EXPECT_TRUE(WaitForPageCall("delete_usr_ok="));
    EXPECT_EQ(GetUserConfig("kept", "jid"), "kept@im");
    EXPECT_TRUE(std::filesystem::exists(root + "kept/file"));
    EXPECT_TRUE(std::filesystem::exists(img + "kept@im/file"));

    {
        std::lock_guard<std::mutex> g(g_pageLock);
        g_boxAnswer = "ok";
    }
    for (const char* name : {"good", "climber", "nouser", "conf"}) {
        SCOPED_TRACE(name);
        // The same answer came in the rounds before, so only calls after this mark count.
        const size_t mark = PageCalls().size();
        EXPECT_EQ(Call({"deleteusr", name}), "0");
        EXPECT_TRUE(WaitForPageCall("delete_usr_ok=", 30000, mark));
        // The entry leaves the settings in every case, also where the folders its JID leads to
        // must stay.
        EXPECT_EQ(GetUserConfig(name, "jid"), "");
    }
    EXPECT_FALSE(std::filesystem::exists(root + "good"));
    EXPECT_FALSE(std::filesystem::exists(img + "good@im"));
    EXPECT_TRUE(std::filesystem::exists(data + "/x/file"));  // "../x" is not a way out
    EXPECT_TRUE(std::filesystem::exists(GetConfigFilePath()));  // nor is a folder of the program
    EXPECT_TRUE(std::filesystem::exists(root + "kept/file"));
    // The entry with the empty user part must not have taken the whole data folder with it.
    EXPECT_TRUE(std::filesystem::is_directory(root));
    EXPECT_EQ(GetUserConfig("kept", "jid"), "kept@im");
}

TEST_F(LoginWndTest, LinkStatePromptSendsThePageBackToItsForm) {
    // Hidden first, as after a finished login, so that the visible window at the end shows it was
    // brought back.
    login_->HideWnd();
    OnLinkState(1);  // the box is answered by its page
    // SetUp left the box's answer at "ok", and this is the call that follows it.
    EXPECT_TRUE(WaitForPageCall("relogin=", 5000)) << LastPageCall();
    EXPECT_TRUE(IsWindowVisible(login_->m_hWnd));
}

}  // namespace
