// The session against a real prosody on loopback: login, link states,
// retries, conflict, stop, dispatch of raw elements, presence and mood.
#include <gtest/gtest.h>

#include <gloox/tag.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>
#include <condition_variable>
#include <stdexcept>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "ProsodyFixture.h"
#include "ShellHelpers.h"
#include "Wirelink.h"
#include "WirelinkInternal.h"
#include "WirelinkTestSupport.h"

namespace {

const std::string kDataHome = UseTemporaryDataHome();

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class SessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_server = new ProsodyServer();
        // The session's login with the password digest, as the login window
        // makes it from what the user typed.
        ASSERT_TRUE(s_server->AddUser("alice", MakePasswordDigest("typed-secret", "utf8", "alice")));
        for (const char* user : {"bob", "carol", "dave", "erin", "frank", "grace", "heidi"})
            ASSERT_TRUE(s_server->AddUser(user, "secret"));
        ASSERT_TRUE(s_server->Start()) << s_server->error();
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override {
        LinkRecorder::Get().Install();
        LinkRecorder::Get().Clear();
        UseTestTiming(&m_retries);
        WirelinkTlsSettings tls;
        tls.allowPlainText = true;  // loopback server without certificate
        wirelink_setTlsSettings(tls);
        wirelink_setServerInfo("linkQ7Status", "");
    }
    void TearDown() override {
        wirelink_stop();
        wl::ResetTiming();
    }

    // Token login ("2": PLAIN with the token as the password).
    static void ConfigureTokenLogin(const std::string& user, const std::string& token, int port = 0) {
        ConfigureSession(port ? port : s_server->port(), user + "@localhost", user, "", token, "2");
    }

    static bool WaitOnline(size_t count = 1) { return LinkRecorder::Get().WaitFor("callback", "ok", 15000, count); }

    RetryObserver m_retries;
    static ProsodyServer* s_server;
};

ProsodyServer* SessionTest::s_server = nullptr;

TEST_F(SessionTest, LoginReportsOkAndStopClearsTheSession) {
    ServerInfoRecord* record = wl::ServerInfo();
    {
        std::lock_guard<std::mutex> g(wl::StateMutex());
        record->pwdcode = "utf8";
    }
    // Login name set, no token login: SCRAM with the digest of the typed password.
    ConfigureSession(s_server->port(), "alice@localhost", "alice", "typed-secret", "", "");
    ASSERT_EQ(0, wirelink_start());
    ASSERT_TRUE(WaitOnline()) << LinkRecorder::Get().Describe();
    EXPECT_EQ("alice@localhost", wirelink_getJid());
    EXPECT_EQ(s_server->port(), wirelink_getServerPort());
    EXPECT_EQ(0u, LinkRecorder::Get().Count("hook", "relogin_ok"));

    EXPECT_EQ(0, wirelink_stop());
    EXPECT_EQ("", wirelink_getJid());
    EXPECT_EQ("", wirelink_getLoginName());
    EXPECT_EQ("", wirelink_getServerIp());
    EXPECT_EQ(0, wirelink_getServerPort());
    EXPECT_EQ("127.0.0.1", wirelink_getUserInputIp());
    EXPECT_EQ(-1, wirelink_stop());

    // Authentication type "1" (servers before function version 3): DIGEST-MD5
    // or PLAIN with the same digest.
    LinkRecorder::Get().Clear();
    ConfigureSession(s_server->port(), "alice@localhost", "alice", "typed-secret", "", "1");
    ASSERT_EQ(0, wirelink_start());
    ASSERT_TRUE(WaitOnline()) << LinkRecorder::Get().Describe();
    EXPECT_EQ(0, wirelink_stop());

    // A new login after the stop gives a working session again.
    LinkRecorder::Get().Clear();
    ConfigureTokenLogin("bob", "secret");
    ASSERT_EQ(0, wirelink_start());
    ASSERT_TRUE(WaitOnline()) << LinkRecorder::Get().Describe();
    EXPECT_EQ(0, wirelink_stop());
}

TEST_F(SessionTest, ThePasswordIsChosenByLoginNameAndAuthenticationType) {
    struct Case {
        const char* name;
        const char* loginName;
        const char* typed;
        const char* token;
        const char* authType;
        const char* rePass;
    };
    const Case cases[] = {
        // The administrator logs in with what was typed, even with a token.
        {"administrator", "opsroot", "secret", "wrong", "2", "wrong"},
        // No login name: the remembered password of the server information.
        {"remembered", "", "wrong", "wrong", "", "secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRecorder::Get().Clear();
        {
            std::lock_guard<std::mutex> g(wl::StateMutex());
            wl::ServerInfo()->re_pass = c.rePass;
        }
        ConfigureSession(s_server->port(), "bob@localhost", c.loginName, c.typed, c.token, c.authType);
        ASSERT_EQ(0, wirelink_start());
        EXPECT_TRUE(WaitOnline()) << LinkRecorder::Get().Describe();
        EXPECT_EQ(0, wirelink_stop());
    }
    std::lock_guard<std::mutex> g(wl::StateMutex());
    wl::ServerInfo()->re_pass.clear();
}

TEST_F(SessionTest, AuthenticationFailuresEndTheSessionWithTheirWords) {
    struct Case {
        const char* user;
        const char* token;
        const char* word;
        const char* detail;
    };
    const Case cases[] = {
        {"carol", "wrong", "pwderror", "1"},  // gloox's own count of this client's failures
        {"counted", "x", "pwderror", "3"},    // the server's count in the failure text
        {"disabled", "x", "pwdloak", ""},     // <account-disabled/>: code 22
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        LinkRecorder::Get().Clear();
        ConfigureTokenLogin(c.user, c.token);
        ASSERT_EQ(0, wirelink_start());
        ASSERT_TRUE(wl::WaitSessionThreadEnd(15000));
        const auto events = LinkRecorder::Get().Events();
        ASSERT_EQ(1u, events.size()) << LinkRecorder::Get().Describe();
        EXPECT_EQ("callback", events[0].road);
        EXPECT_EQ(c.word, events[0].word);
        EXPECT_EQ(c.detail, events[0].detail);
        EXPECT_TRUE(m_retries.Waits().empty());  // never retried
        EXPECT_EQ(0, wirelink_stop());
    }
}

// A connection that never came online reaches the login window only.
TEST_F(SessionTest, RefusedConnectionsAreRetriedThroughTheWholeDelayTable) {
    UseTestTiming(&m_retries, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    ConfigureTokenLogin("bob", "secret", FreeLoopbackPort());  // nothing listens there
    ASSERT_EQ(0, wirelink_start());
    ASSERT_TRUE(m_retries.WaitForCount(11));
    EXPECT_EQ(0, wirelink_stop());
    const std::vector<int> waits = m_retries.Waits();
    const std::vector<int> first(waits.begin(), waits.begin() + 11);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1}), first);
    EXPECT_GE(LinkRecorder::Get().Count("callback", "other"), 11u);
    EXPECT_EQ(0u, LinkRecorder::Get().Count("hook", "network_link_error"));
}

TEST_F(SessionTest, StopDuringARetryWaitReturnsPromptly) {
    UseTestTiming(&m_retries, {600000});  // ten minutes
    ConfigureTokenLogin("bob", "secret", FreeLoopbackPort());
    ASSERT_EQ(0, wirelink_start());
    ASSERT_TRUE(m_retries.WaitForCount(1));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(0, wirelink_stop());
    // Generous bound: only an uninterruptible wait would come near it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60));
    EXPECT_EQ(1u, m_retries.Waits().size());
}

// A listener whose accept queue is full: the kernel drops further SYNs, so a
// connect to it stays in progress (loopback only).
class UnansweredPort {
public:
    UnansweredPort() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        // Fill the queue until a connect no longer completes.
        for (int i = 0; i < 8; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            m_fillers.push_back(fd);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) continue;
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 200) == 0) return;  // this one hangs: the queue is full
        }
        m_port = 0;
    }
    ~UnansweredPort() {
        for (int fd : m_fillers) ::close(fd);
        if (m_listener >= 0) ::close(m_listener);
    }
    int port() const { return m_port; }

    // True once a connection other than the fillers is waiting for an
    // answer (SYN-SENT towards the port).
    bool WaitForConnectAttempt(int ms) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char remote[16];
        std::snprintf(remote, sizeof remote, ":%04X", m_port);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream tcp("/proc/net/tcp");
            std::string line;
            int pending = 0;
            while (std::getline(tcp, line)) {
                std::istringstream fields(line);
                std::string slot, local, rem, state;
                fields >> slot >> local >> rem >> state;
                if (state == "02" && rem.size() > 5 && rem.compare(rem.size() - 5, 5, remote) == 0) ++pending;
            }
            if (pending >= 2) return true;  // the hanging filler and the session
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    int m_listener = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

TEST_F(SessionTest, StopDuringAnUnansweredConnectReturnsPromptly) {
    UnansweredPort silent;
    if (silent.port() == 0) GTEST_SKIP() << "the kernel answered every queued connect";
    UseTestTiming(&m_retries, {600000});
    ConfigureTokenLogin("bob", "secret", silent.port());
    ASSERT_EQ(0, wirelink_start());
    ASSERT_TRUE(silent.WaitForConnectAttempt(10000));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(0, wirelink_stop());
    // The kernel's own connect time-out is about two minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60));
    EXPECT_TRUE(m_retries.Waits().empty());
}

TEST_F(SessionTest, ConflictIsFinal) {
    ConfigureTokenLogin("dave", "secret");
    ASSERT_EQ(0, wirelink_start());
    ASSERT_TRUE(WaitOnline()) << LinkRecorder::Get().Describe();

    // Another login of the same account and resource takes over.
    {
        TestPeer peer("bob", "secret", s_server->port(), "settle");
        ASSERT_TRUE(peer.Login());
        ASSERT_TRUE(peer.Settle("dave@localhost/jypc"));
    }
    TestPeer other("dave", "secret", s_server->port(), "jypc");
    ASSERT_TRUE(other.Login());
    ASSERT_TRUE(LinkRecorder::Get().WaitFor("hook", "login_conflict")) << LinkRecorder::Get().Describe();
    ASSERT_TRUE(wl::WaitSessionThreadEnd(15000));
    EXPECT_TRUE(m_retries.Waits().empty());
    EXPECT_EQ(1u, LinkRecorder::Get().Count("callback", "ok"));
    other.Pump(100);
    EXPECT_FALSE(other.disconnected);  // the other login was never knocked off
}

TEST_F(SessionTest, DispatchesRawElementsToHandlersInOrder) {
    struct Seen {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::string> items;
        void Add(const std::string& s) {
            {
                std::lock_guard<std::mutex> g(m);
                items.push_back(s);
            }
            cv.notify_all();
        }
        bool WaitCount(size_t n) {
            std::unique_lock<std::mutex> lock(m);
            return cv.wait_for(lock, std::chrono::seconds(15), [&] { return items.size() >= n; });
        }
        std::vector<std::string> Get() {
            std::lock_guard<std::mutex> g(m);
            return items;
        }
    };
    static Seen seen;
    seen.Get();
    {
        std::lock_guard<std::mutex> g(seen.m);
        seen.items.clear();
    }
    auto record = [](void* user, const gloox::Tag* stanza) -> int {
        seen.Add(std::string(static_cast<const char*>(user)) + " " + stanza->xml());
        return 0;
    };
    auto thrower = [](void*, const gloox::Tag*) -> int { throw std::runtime_error("handler failure"); };
    static const char* kA1 = "A1";
    static const char* kA2 = "A2";
    static const char* kB = "B";
    static const char* kM = "M";
    ASSERT_EQ(0, wirelink_registIQ(101, "urn:test:a", record, const_cast<char*>(kA1)));
    ASSERT_EQ(0, wirelink_registIQ(102, "urn:test:a", record, const_cast<char*>(kA2)));
    ASSERT_EQ(0, wirelink_registIQ(103, "urn:test:b", record, const_cast<char*>(kB)));
    ASSERT_EQ(0, wirelink_registMessage(201, thrower, nullptr));
    ASSERT_EQ(0, wirelink_registMessage(202, record, const_cast<char*>(kM)));

    ConfigureTokenLogin("erin", "secret");
    ASSERT_EQ(0, wirelink_start());
    ASSERT_TRUE(WaitOnline()) << LinkRecorder::Get().Describe();

    TestPeer peer("frank", "secret", s_server->port());
    ASSERT_TRUE(peer.Login());
    const std::string to = "erin@localhost/jypc";
    peer.SendXml("<iq type='get' id='q1' to='" + to + "'><query xmlns='urn:test:a'><x a='1'>one</x></query></iq>");
    peer.SendXml("<iq type='set' id='q2' to='" + to + "'><query xmlns='urn:test:b'><y/></query></iq>");
    peer.SendXml("<message type='oamsg' id='m1' to='" + to +
                 "'><body>hi</body><oa xmlns='urn:test:oa'><item n='2'>text</item></oa></message>");
    ASSERT_TRUE(seen.WaitCount(4));
    std::vector<std::string> items = seen.Get();
    ASSERT_EQ(4u, items.size());
    EXPECT_EQ(0u, items[0].rfind("A1 ", 0));
    EXPECT_EQ(0u, items[1].rfind("A2 ", 0));
    EXPECT_EQ(0u, items[2].rfind("B ", 0));
    EXPECT_EQ(0u, items[3].rfind("M ", 0));
    EXPECT_TRUE(Contains(items[0], "<x a='1'>one</x>")) << items[0];
    EXPECT_TRUE(Contains(items[0], "from='frank@localhost/peer'")) << items[0];
    EXPECT_TRUE(Contains(items[3], "type='oamsg'")) << items[3];
    EXPECT_TRUE(Contains(items[3], "<oa xmlns='urn:test:oa'><item n='2'>text</item></oa>")) << items[3];

    // Unknown namespace: service-unavailable, once.
    const std::string unknown = peer.Request(
        "<iq type='get' id='q3' to='" + to + "'><query xmlns='urn:test:none'/></iq>", "q3");
    EXPECT_TRUE(Contains(unknown, "type='error'")) << unknown;
    EXPECT_TRUE(Contains(unknown, "service-unavailable")) << unknown;

    // A registered namespace on a payload not named "query" is handled; one
    // of two handlers of a namespace goes, the other still gets it.
    EXPECT_EQ(0, wirelink_unregistIQ(101));
    peer.SendXml("<iq type='get' id='q4' to='" + to + "'><data xmlns='urn:test:a'/></iq>");
    peer.SendXml("<iq type='get' id='q5' to='" + to + "'><query xmlns='urn:test:a'/></iq>");
    ASSERT_TRUE(seen.WaitCount(6));
    items = seen.Get();
    EXPECT_EQ(0u, items[4].rfind("A2 ", 0)) << items[4];
    EXPECT_TRUE(Contains(items[4], "<data xmlns='urn:test:a'/>")) << items[4];
    EXPECT_EQ(0u, items[5].rfind("A2 ", 0)) << items[5];
    EXPECT_TRUE(Contains(items[5], "id='q5'")) << items[5];
    peer.Pump(100);
    // Handled IQs get no answer from gloox; the unknown one got exactly one.
    for (const char* id : {"q1", "q2", "q4", "q5"})
        EXPECT_TRUE(peer.WaitFor([id](const gloox::Tag* t) { return t->findAttribute("id") == id; }, 0).empty())
            << id;
    int answers = 0;
    peer.WaitFor(
        [&answers](const gloox::Tag* t) {
            if (t->findAttribute("id") == "q3") ++answers;
            return false;
        },
        0);
    EXPECT_EQ(1, answers);

    // A handler registered during the session is served at once.
    static const char* kC = "C";
    ASSERT_EQ(0, wirelink_registIQ(104, "urn:test:c", record, const_cast<char*>(kC)));
    peer.SendXml("<iq type='get' id='q6' to='" + to + "'><query xmlns='urn:test:c'/></iq>");
    ASSERT_TRUE(seen.WaitCount(7));
    EXPECT_EQ(0u, seen.Get()[6].rfind("C ", 0)) << seen.Get()[6];

    for (int id : {102, 103, 104}) wirelink_unregistIQ(id);
    for (int id : {201, 202}) wirelink_unregistMessage(id);
}

// A handler that waits for the very thread that stops the session (a window
// call it hands to the program's window thread) gets it run through the stop
// wait: the stop ends instead of both threads waiting for each other.
TEST_F(SessionTest, AStopServesTheStoppingThreadWhileAHandlerWaitsForIt) {
    struct Handoff {
        std::mutex m;
        std::condition_variable cv;
        bool entered = false, served = false;
        std::thread::id stopper;
        int serveCalls = 0;
    };
    static Handoff h;
    {
        std::lock_guard<std::mutex> g(h.m);
        h.entered = h.served = false;
        h.serveCalls = 0;
        h.stopper = std::this_thread::get_id();
    }
    auto handler = [](void*, const gloox::Tag*) -> int {
        std::unique_lock<std::mutex> lock(h.m);
        h.entered = true;
        h.cv.notify_all();
        // Bounded so that a stop that never serves fails instead of hanging.
        h.cv.wait_for(lock, std::chrono::seconds(20), [] { return h.served; });
        return 0;
    };
    auto serve = [] {
        std::lock_guard<std::mutex> g(h.m);
        ++h.serveCalls;
        if (h.entered && std::this_thread::get_id() == h.stopper) {
            h.served = true;
            h.cv.notify_all();
        }
    };
    ASSERT_EQ(0, wirelink_registMessage(230, handler, nullptr));
    wirelink_setStopWait(serve);

    ConfigureTokenLogin("grace", "secret");
    ASSERT_EQ(0, wirelink_start());
    ASSERT_TRUE(WaitOnline()) << LinkRecorder::Get().Describe();
    TestPeer peer("heidi", "secret", s_server->port());
    ASSERT_TRUE(peer.Login());
    peer.SendXml("<message type='chat' id='w1' to='grace@localhost/jypc'><body>wait</body></message>");
    {
        std::unique_lock<std::mutex> lock(h.m);
        ASSERT_TRUE(h.cv.wait_for(lock, std::chrono::seconds(15), [] { return h.entered; }));
    }
    EXPECT_EQ(0, wirelink_stop());
    {
        std::lock_guard<std::mutex> g(h.m);
        EXPECT_TRUE(h.served) << "the stop waited for the session without serving its own thread";
        EXPECT_GT(h.serveCalls, 0);
    }
    wirelink_setStopWait(nullptr);
    wirelink_unregistMessage(230);
}

// Results and errors reach the handlers only as answers to our requests,
// from where each went: another account that guesses an id is not heard.
TEST_F(SessionTest, OnlyAnswersToOurRequestsReachTheHandlers) {
    struct Seen {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::string> items;
        bool marker = false;
    };
    static Seen seen;
    {
        std::lock_guard<std::mutex> g(seen.m);
        seen.items.clear();
        seen.marker = false;
    }
    auto record = [](void*, const gloox::Tag* iq) -> int {
        const gloox::Tag* payload = iq->children().front();
        std::lock_guard<std::mutex> g(seen.m);
        seen.items.push_back(iq->findAttribute("id") + " " + iq->findAttribute("type") + " " +
                             iq->findAttribute("from") + " " + payload->findAttribute("n") + payload->cdata());
        seen.cv.notify_all();
        return 0;
    };
    auto marker = [](void*, const gloox::Tag*) -> int {
        std::lock_guard<std::mutex> g(seen.m);
        seen.marker = true;
        seen.cv.notify_all();
        return 0;
    };
    auto waitFor = [](const std::function<bool()>& pred) {
        std::unique_lock<std::mutex> lock(seen.m);
        return seen.cv.wait_for(lock, std::chrono::seconds(15), pred);
    };
    ASSERT_EQ(0, wirelink_registIQ(120, "urn:vantro:test", record, nullptr));
    ASSERT_EQ(0, wirelink_registMessage(220, marker, nullptr));

    ConfigureTokenLogin("erin", "secret");
    ASSERT_EQ(0, wirelink_start());
    ASSERT_TRUE(WaitOnline()) << LinkRecorder::Get().Describe();
    const std::string self = "erin@localhost/jypc";
    TestPeer frank("frank", "secret", s_server->port());
    TestPeer bob("bob", "secret", s_server->port(), "spoof");
    ASSERT_TRUE(frank.Login());
    ASSERT_TRUE(bob.Login());

    // A request to frank: bob answers first with the right id, then with
    // guessed ones; only frank's answer is handed on.
    ASSERT_EQ(0, wirelink_sendXML("<iq type='get' id='own1' to='frank@localhost/peer'><ask xmlns='urn:vantro:test'/></iq>"));
    ASSERT_FALSE(frank.WaitFor([](const gloox::Tag* t) { return t->findAttribute("id") == "own1"; }).empty());
    for (const char* id : {"own1", "own2", "pg1"})
        bob.SendXml("<iq type='result' id='" + std::string(id) + "' to='" + self +
                    "'><ask xmlns='urn:vantro:test'>spoof</ask></iq>");
    bob.SendXml("<iq type='error' id='own1' to='" + self + "'><ask xmlns='urn:vantro:test'>spoof</ask>"
                "<error type='cancel'><item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    bob.SendXml("<message to='" + self + "' type='chat'><body>after the spoofs</body></message>");
    ASSERT_TRUE(waitFor([] { return seen.marker; }));  // bob's stanzas were all dispatched by now
    frank.SendXml("<iq type='result' id='own1' to='" + self + "'><ask xmlns='urn:vantro:test'>real</ask></iq>");
    ASSERT_TRUE(waitFor([] { return !seen.items.empty(); }));

    // A request to the own account by tag, answered by the server in two
    // pages that share the id and carry no "from".
    auto* pages = new gloox::Tag("iq");
    pages->addAttribute("type", "get");
    pages->addAttribute("id", "pg1");
    new gloox::Tag(pages, "pages", "xmlns", "urn:vantro:test");
    pages->findChild("pages")->addAttribute("count", "2");
    ASSERT_EQ(0, wirelink_sendTag(pages));
    ASSERT_TRUE(waitFor([] { return seen.items.size() >= 3; }));
    {
        std::lock_guard<std::mutex> g(seen.m);
        EXPECT_EQ((std::vector<std::string>{"own1 result frank@localhost/peer real", "pg1 result  1", "pg1 result  2"}),
                  seen.items);
    }
    EXPECT_EQ(0, wirelink_stop());
    wirelink_unregistIQ(120);
    wirelink_unregistMessage(220);
}

TEST_F(SessionTest, PresenceAndMoodReachTheServer) {
    ConfigureTokenLogin("frank", "secret");
    ASSERT_EQ(0, wirelink_start());
    ASSERT_TRUE(WaitOnline()) << LinkRecorder::Get().Describe();

    EXPECT_EQ("3", wirelink_sendPresence("3"));
    EXPECT_EQ("3", wirelink_getPresence());
    EXPECT_EQ(0, wirelink_setMood("sunny"));

    TestPeer peer("bob", "secret", s_server->port(), "probe");
    ASSERT_TRUE(peer.Login());
    std::string recorded;
    for (int i = 0; i < 100; ++i) {
        const std::string id = "r" + std::to_string(i);
        recorded = peer.Request("<iq type='get' id='" + id +
                                    "' to='localhost'><recorded xmlns='urn:vantro:test' user='frank'/></iq>",
                                id);
        if (Contains(recorded, "busy") && Contains(recorded, "sunny")) break;
        peer.Pump(50);
    }
    EXPECT_TRUE(Contains(recorded, "<status>busy</status>")) << recorded;
    EXPECT_TRUE(Contains(recorded, "<show>dnd</show>")) << recorded;  // busy, for clients of other makes
    EXPECT_TRUE(Contains(recorded, "<priority>0</priority>")) << recorded;
    EXPECT_TRUE(Contains(recorded, "id='clent_per'")) << recorded;
    EXPECT_TRUE(Contains(recorded, "node='http://jabber.org/protocol/mood'")) << recorded;
    EXPECT_TRUE(Contains(recorded, "<text>sunny</text>")) << recorded;

    // An empty code resends the last one.
    EXPECT_EQ("3", wirelink_sendPresence(""));

    // Elements of the callers go out as they stand.
    auto* message = new gloox::Tag("message");
    message->addAttribute("to", "bob@localhost/probe");
    message->addAttribute("type", "oamsg");
    new gloox::Tag(message, "body", "by tag");
    EXPECT_EQ(0, wirelink_sendTag(message));
    EXPECT_EQ(0, wirelink_sendXML("<message to='bob@localhost/probe'><body>by text</body></message>"));
    for (const char* body : {"by tag", "by text"}) {
        const std::string got = peer.WaitFor([body](const gloox::Tag* t) {
            return t->name() == "message" && t->findChild("body") && t->findChild("body")->cdata() == body;
        });
        EXPECT_FALSE(got.empty()) << body;
    }
    EXPECT_EQ(0, wirelink_stop());
    EXPECT_EQ(-1, wirelink_sendTag(new gloox::Tag("message")));
}

// A client of another make keeps a roster and asks to see the user's
// presence: a colleague of the same server is agreed to and then sees it
// (its "show" following the user's choice); anyone else is refused.
TEST_F(SessionTest, SubscriptionRequestsOfColleaguesAreAgreedTo) {
    ConfigureTokenLogin("grace", "secret");
    ASSERT_EQ(0, wirelink_start());
    ASSERT_TRUE(WaitOnline()) << LinkRecorder::Get().Describe();
    TestPeer peer("heidi", "secret", s_server->port(), "roster");
    ASSERT_TRUE(peer.Login());
    // A request from another server, handed over as that server's would be.
    EXPECT_TRUE(Contains(peer.Request("<iq type='set' to='localhost' id='d1'><deliver xmlns='urn:vantro:test' "
                                      "to='grace@localhost/jypc' from='x@elsewhere.test'>"
                                      "<presence type='subscribe'/></deliver></iq>",
                                      "d1"),
                         "result"));
    peer.SendXml("<presence to='grace@localhost' type='subscribe'/>");
    auto fromGrace = [](const gloox::Tag* t, const char* type) {
        return t->name() == "presence" && t->findAttribute("from").rfind("grace@localhost", 0) == 0 &&
               t->findAttribute("type") == type;
    };
    // Agreed: the server hands the peer grace's presence.
    EXPECT_FALSE(peer.WaitFor([&](const gloox::Tag* t) { return fromGrace(t, ""); }).empty());
    EXPECT_EQ("2", wirelink_sendPresence("2"));
    const std::string away = peer.WaitFor([&](const gloox::Tag* t) {
        return fromGrace(t, "") && t->findChild("show") && t->findChild("show")->cdata() == "away";
    });
    EXPECT_TRUE(Contains(away, "<status>away</status>")) << away;

    const std::string recorded = peer.Request(
        "<iq type='get' to='localhost' id='r1'><recorded xmlns='urn:vantro:test' user='grace'/></iq>", "r1");
    EXPECT_TRUE(Contains(recorded, "to='x@elsewhere.test'")) << recorded;
    const size_t refused = recorded.find("type='unsubscribed'"), agreed = recorded.find("type='subscribed'");
    EXPECT_NE(refused, std::string::npos) << recorded;
    EXPECT_NE(agreed, std::string::npos) << recorded;
    EXPECT_TRUE(Contains(recorded, "to='heidi@localhost'")) << recorded;
    EXPECT_EQ(0, wirelink_stop());
}

TEST_F(SessionTest, AHandlerMayStopTheSession) {
    static std::atomic<int> result{1};
    auto stopper = [](void*, const gloox::Tag*) -> int {
        result = wirelink_stop();  // on the session thread: must not wait for itself
        return 0;
    };
    ASSERT_EQ(0, wirelink_registIQ(301, "urn:test:stop", stopper, nullptr));
    ConfigureTokenLogin("carol", "secret");
    ASSERT_EQ(0, wirelink_start());
    ASSERT_TRUE(WaitOnline()) << LinkRecorder::Get().Describe();
    TestPeer peer("bob", "secret", s_server->port(), "stopper");
    ASSERT_TRUE(peer.Login());
    peer.SendXml("<iq type='set' id='s1' to='carol@localhost/jypc'><query xmlns='urn:test:stop'/></iq>");
    ASSERT_TRUE(wl::WaitSessionThreadEnd(15000));
    EXPECT_EQ(-1, result.load());
    EXPECT_TRUE(m_retries.Waits().empty());
    EXPECT_EQ(0, wirelink_stop());  // collects the ended session
    EXPECT_EQ("", wirelink_getJid());
    wirelink_unregistIQ(301);
}

// A handler stops the session while a probe's callback, on the probe
// thread, stops it too: neither stop may wait for the other's thread.
TEST_F(SessionTest, StopsFromAHandlerAndFromAProbeCallbackDoNotWaitForEachOther) {
    static std::mutex m;
    static std::condition_variable cv;
    static bool probeInCallback = false;
    static bool handlerStopping = false;
    static std::atomic<int> probeStop{1};
    probeInCallback = handlerStopping = false;
    auto stopper = [](void*, const gloox::Tag*) -> int {
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait_for(lock, std::chrono::seconds(15), [] { return probeInCallback; });
            handlerStopping = true;
        }
        cv.notify_all();
        wirelink_stop();
        return 0;
    };
    ASSERT_EQ(0, wirelink_registIQ(302, "urn:test:stopboth", stopper, nullptr));
    ConfigureTokenLogin("dave", "secret");
    ASSERT_EQ(0, wirelink_start());
    ASSERT_TRUE(WaitOnline()) << LinkRecorder::Get().Describe();

    LinkRecorder::Get().SetCallbackObserver([](const std::string& word) {
        if (word != "ip") return;  // the probe thread, before it connects
        {
            std::unique_lock<std::mutex> lock(m);
            probeInCallback = true;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(15), [] { return handlerStopping; });
        }
        probeStop = wirelink_stop();
    });
    const int refused = FreeLoopbackPort();
    ASSERT_EQ(0, wirelink_GetMyServerInfo("", "", "127.0.0.1", refused, "dave", "x", "", "", "1"));
    TestPeer peer("bob", "secret", s_server->port(), "stopboth");
    ASSERT_TRUE(peer.Login());
    peer.SendXml("<iq type='set' id='b1' to='dave@localhost/jypc'><query xmlns='urn:test:stopboth'/></iq>");

    EXPECT_TRUE(wl::WaitSessionThreadEnd(15000));
    EXPECT_TRUE(wl::WaitProbesEnd(15000));
    LinkRecorder::Get().SetCallbackObserver(nullptr);
    EXPECT_EQ(0, probeStop.load());  // the probe's stop collected the session
    EXPECT_EQ("", wirelink_getJid());
    wirelink_unregistIQ(302);
}

// Only the account's own server may change its roster.
TEST_F(SessionTest, RosterPushesFromAnotherAccountAreRefused) {
    ConfigureTokenLogin("bob", "secret");
    ASSERT_EQ(0, wirelink_start());
    ASSERT_TRUE(WaitOnline()) << LinkRecorder::Get().Describe();
    TestPeer peer("frank", "secret", s_server->port(), "pusher");
    ASSERT_TRUE(peer.Login());
    const std::string reply = peer.Request(
        "<iq type='set' id='push1' to='bob@localhost/jypc'><query xmlns='jabber:iq:roster'>"
        "<item jid='mallory@localhost' name='Mallory' subscription='both'/></query></iq>",
        "push1");
    EXPECT_TRUE(Contains(reply, "type='error'")) << reply;
    EXPECT_TRUE(Contains(reply, "service-unavailable")) << reply;
    EXPECT_EQ(0, wirelink_stop());
}

// Plain text only where the setting allows it.
TEST_F(SessionTest, RequiredTlsRefusesAServerWithoutIt) {
    wirelink_setTlsSettings(WirelinkTlsSettings());
    ConfigureTokenLogin("bob", "secret");
    ASSERT_EQ(0, wirelink_start());
    ASSERT_TRUE(m_retries.WaitForCount(1));
    EXPECT_EQ(0u, LinkRecorder::Get().Count("callback", "ok"));
    EXPECT_GE(LinkRecorder::Get().Count("callback", "other"), 1u);
}

// Every end the server or the network causes is retried, and once the
// session is back the hook hears "relogin_ok" whatever word it heard: a
// shutdown with prosody's own text, a stream error with a text of no
// meaning to us, the server stopped (refused while down) and killed.
TEST(SessionRestartTest, EveryOutageIsRetriedAndTheHookHearsTheSessionIsBack) {
    ProsodyServer server;
    ASSERT_TRUE(server.AddUser("gina", "secret"));
    ASSERT_TRUE(server.AddUser("admin", "secret"));
    ASSERT_TRUE(server.Start()) << server.error();
    LinkRecorder::Get().Install();
    LinkRecorder::Get().Clear();
    RetryObserver retries;
    UseTestTiming(&retries, {20});
    // The session ends before the observer goes, whatever step failed.
    struct StopAtEnd {
        ~StopAtEnd() {
            wirelink_stop();
            wl::ResetTiming();
        }
    } stopAtEnd;
    WirelinkTlsSettings tls;
    tls.allowPlainText = true;
    wirelink_setTlsSettings(tls);

    ConfigureSession(server.port(), "gina@localhost", "gina", "", "secret", "2");
    ASSERT_EQ(0, wirelink_start());
    ASSERT_TRUE(LinkRecorder::Get().WaitFor("callback", "ok")) << LinkRecorder::Get().Describe();

    struct Kick {
        const char* attributes;
        const char* word;
    };
    const Kick kicks[] = {
        {"condition='system-shutdown' text='Received SIGTERM'", "system_shutdown"},
        {"condition='system-shutdown'", "system_shutdown"},
        {"condition='policy-violation' text='Account moved'", "network_link_error"},
        {"condition='reset'", "network_link_error"},
    };
    size_t back = 0;
    {
        TestPeer admin("admin", "secret", server.port());
        ASSERT_TRUE(admin.Login());
        for (const Kick& k : kicks) {
            SCOPED_TRACE(k.attributes);
            const size_t heard = LinkRecorder::Get().Count("hook", k.word);
            ASSERT_TRUE(admin.Settle("gina@localhost/jypc"));
            const std::string id = "k" + std::to_string(back);
            const std::string reply = admin.Request("<iq type='set' id='" + id +
                                                        "' to='localhost'><kick xmlns='urn:vantro:test' user='gina' " +
                                                        k.attributes + "/></iq>",
                                                    id);
            ASSERT_TRUE(Contains(reply, "type='result'")) << reply;
            ASSERT_TRUE(LinkRecorder::Get().WaitFor("hook", k.word, 15000, heard + 1)) << LinkRecorder::Get().Describe();
            ASSERT_TRUE(LinkRecorder::Get().WaitFor("hook", "relogin_ok", 15000, ++back))
                << LinkRecorder::Get().Describe();
        }
    }
    EXPECT_EQ(back + 1, LinkRecorder::Get().Count("callback", "ok")) << LinkRecorder::Get().Describe();

    // Stopped as scripts/run stops it: its shutdown word (or, when the
    // loaded server closed the socket before the word went out, a lost
    // link), refused attempts while it is down, back once it is up again on
    // the same data.
    const size_t links = LinkRecorder::Get().Count("hook", "network_link_error");
    server.Stop();
    for (int i = 0; i < 1500 && LinkRecorder::Get().Count("hook", "system_shutdown") < 3 &&
                    LinkRecorder::Get().Count("hook", "network_link_error") == links;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(LinkRecorder::Get().Count("hook", "system_shutdown") == 3 ||
                LinkRecorder::Get().Count("hook", "network_link_error") > links)
        << LinkRecorder::Get().Describe();
    const size_t waited = retries.Waits().size();
    ASSERT_TRUE(retries.WaitForCount(waited + 3));
    ASSERT_TRUE(server.Start()) << server.error();
    ASSERT_TRUE(LinkRecorder::Get().WaitFor("hook", "relogin_ok", 15000, ++back)) << LinkRecorder::Get().Describe();

    const size_t lost = LinkRecorder::Get().Count("hook", "network_link_error");
    server.Kill();
    ASSERT_TRUE(LinkRecorder::Get().WaitFor("hook", "network_link_error", 15000, lost + 1))
        << LinkRecorder::Get().Describe();
    ASSERT_TRUE(server.Start()) << server.error();
    ASSERT_TRUE(LinkRecorder::Get().WaitFor("hook", "relogin_ok", 15000, ++back)) << LinkRecorder::Get().Describe();
    EXPECT_EQ(back, LinkRecorder::Get().Count("hook", "relogin_ok"));

    // A stop the user asks for is no lost connection.
    const size_t words = LinkRecorder::Get().Events().size();
    EXPECT_EQ(0, wirelink_stop());
    const std::vector<LinkEvent> after = LinkRecorder::Get().Events();
    for (size_t i = words; i < after.size(); ++i) ADD_FAILURE() << after[i].road << " heard " << after[i].word;
    wl::ResetTiming();
}

// What ends the session for the account's sake is final: an update our
// signal requires, and the texts the company's server closes with for the
// account (the program prompts and logs out on each).
TEST(SessionRestartTest, UpdateAndAccountEndsAreFinal) {
    ProsodyServer server;
    ASSERT_TRUE(server.AddUser("hank", "secret"));
    ASSERT_TRUE(server.AddUser("admin", "secret"));
    ASSERT_TRUE(server.Start()) << server.error();
    LinkRecorder::Get().Install();
    RetryObserver retries;
    UseTestTiming(&retries, {20});
    WirelinkTlsSettings tls;
    tls.allowPlainText = true;
    wirelink_setTlsSettings(tls);
    TestPeer admin("admin", "secret", server.port());
    ASSERT_TRUE(admin.Login());

    struct Case {
        const char* attributes;
        const char* word;
    };
    const Case cases[] = {
        {"condition='undefined-condition' app='update-required'", "system_updatedate"},
        {"condition='policy-violation' text='kicked by server'", "kicked by server"},
        {"condition='not-authorized' text='disable'", "disable"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        LinkRecorder::Get().Clear();
        ConfigureSession(server.port(), "hank@localhost", "hank", "", "secret", "2");
        ASSERT_EQ(0, wirelink_start());
        ASSERT_TRUE(LinkRecorder::Get().WaitFor("callback", "ok")) << LinkRecorder::Get().Describe();
        ASSERT_TRUE(admin.Settle("hank@localhost/jypc"));
        const std::string id = "k" + std::to_string(++n);
        const std::string reply = admin.Request("<iq type='set' id='" + id +
                                                    "' to='localhost'><kick xmlns='urn:vantro:test' user='hank' " +
                                                    c.attributes + "/></iq>",
                                                id);
        ASSERT_TRUE(Contains(reply, "type='result'")) << reply;
        ASSERT_TRUE(LinkRecorder::Get().WaitFor("hook", c.word)) << LinkRecorder::Get().Describe();
        ASSERT_TRUE(wl::WaitSessionThreadEnd(15000));
        EXPECT_EQ(0, wirelink_stop());
    }
    EXPECT_TRUE(retries.Waits().empty());
    wl::ResetTiming();
}

// A server that goes silent without closing the connection (a relay that
// stops forwarding): the keepalive finds it within its interval and
// deadline, the hook hears the link is lost, attempts made while it stays
// silent end by themselves, and once it answers again the session comes
// back and messages flow. With flood, the program goes on sending into the
// silence more than the link holds, so the session thread waits in a send.
// Returns the milliseconds until the loss was heard.
int SilentLinkIsNoticedAndComesBack(int intervalMs, int deadlineMs, int noticeBoundMs, bool flood = false) {
    ProsodyServer server;
    EXPECT_TRUE(server.AddUser("ivan", "secret"));
    EXPECT_TRUE(server.AddUser("judy", "secret"));
    if (!server.Start()) {
        ADD_FAILURE() << server.error();
        return -1;
    }
    SilentRelay relay(server.port());
    EXPECT_GT(relay.port(), 0);
    LinkRecorder::Get().Install();
    LinkRecorder::Get().Clear();
    RetryObserver retries;
    UseTestTiming(&retries, {20, 200});
    wirelink_setKeepalive(intervalMs, deadlineMs);
    std::atomic<int> heard{0};
    static std::atomic<int>* s_heard = nullptr;
    s_heard = &heard;
    struct StopAtEnd {
        ~StopAtEnd() {
            wirelink_stop();
            wirelink_unregistMessage(240);
            s_heard = nullptr;
            wl::ResetTiming();
        }
    } stopAtEnd;
    auto handler = [](void*, const gloox::Tag* m) -> int {
        if (s_heard && WlBody(m) == "after the silence") ++*s_heard;
        return 0;
    };
    EXPECT_EQ(0, wirelink_registMessage(240, handler, nullptr));
    WirelinkTlsSettings tls;
    tls.allowPlainText = true;
    wirelink_setTlsSettings(tls);

    ConfigureSession(relay.port(), "ivan@localhost", "ivan", "", "secret", "2");
    EXPECT_EQ(0, wirelink_start());
    if (!LinkRecorder::Get().WaitFor("callback", "ok")) {
        ADD_FAILURE() << LinkRecorder::Get().Describe();
        return -1;
    }
    // A link that answers its pings stays up through several of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(3 * intervalMs + deadlineMs, 5000)));
    EXPECT_EQ(0u, LinkRecorder::Get().Count("hook", "network_link_error")) << LinkRecorder::Get().Describe();
    EXPECT_EQ(1, relay.Accepted());

    const auto silentAt = std::chrono::steady_clock::now();
    relay.Silence(true);
    if (flood) {
        // 1 MB texts, more than the link holds (the relay's side is small).
        const std::string text(1 << 20, 'x');
        for (int i = 0; i < 16; ++i) {
            if (wirelink_sendXML("<message to='judy@localhost' type='chat'><body>" + text + "</body></message>") != 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (!LinkRecorder::Get().WaitFor("hook", "network_link_error", noticeBoundMs)) {
        ADD_FAILURE() << "the silent link was not noticed: " << LinkRecorder::Get().Describe();
        return -1;
    }
    const int noticed = int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                   silentAt)
                                .count());
    EXPECT_EQ(1u, LinkRecorder::Get().Count("callback", "other")) << LinkRecorder::Get().Describe();
    // Attempts into the silence (their connects wait in the relay's queue)
    // end by themselves and are tried again: no attempt hangs.
    const size_t waits = retries.Waits().size();
    EXPECT_TRUE(retries.WaitForCount(waits + 2, 2 * (intervalMs + deadlineMs) + 30000)) << "an attempt hung";

    relay.Silence(false);
    EXPECT_TRUE(LinkRecorder::Get().WaitFor("hook", "relogin_ok", 30000)) << LinkRecorder::Get().Describe();
    EXPECT_EQ(1u, LinkRecorder::Get().Count("hook", "network_link_error")) << LinkRecorder::Get().Describe();
    TestPeer judy("judy", "secret", server.port());
    EXPECT_TRUE(judy.Login());
    judy.SendXml("<message to='ivan@localhost/jypc' type='chat' id='j1'><body>after the silence</body></message>");
    for (int i = 0; i < 1500 && heard.load() == 0; ++i) {
        judy.Pump(10);
    }
    EXPECT_EQ(1, heard.load());
    return noticed;
}

TEST(SessionSilenceTest, ASilentServerIsNoticedAndTheSessionComesBackWhenItAnswers) {
    for (const bool flood : {false, true}) {
        SCOPED_TRACE(flood ? "sending into the silence" : "quiet");
        SilentLinkIsNoticedAndComesBack(400, 1500, 20000, flood);
    }
}

// The program's own intervals, measured by hand (about a minute):
//   wirelink_session_test --gtest_also_run_disabled_tests --gtest_filter='*DefaultIntervals*'
TEST(SessionSilenceTest, DISABLED_DefaultIntervals) {
    const wl::Timing defaults;
    const int noticed = SilentLinkIsNoticedAndComesBack(defaults.keepaliveIntervalMs, defaults.keepaliveDeadlineMs,
                                                        90000);
    std::printf("silent link noticed after %d ms (ping after %d ms, deadline %d ms)\n", noticed,
                defaults.keepaliveIntervalMs, defaults.keepaliveDeadlineMs);
}

}  // namespace
