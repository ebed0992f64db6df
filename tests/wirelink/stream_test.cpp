// The session and the probe against a hostile server: a raw loopback server
// of the test's own that speaks just enough XMPP (plain text, a PLAIN login,
// resource binding, the roster) and then sends what a real server never may.
#include <gtest/gtest.h>

#include <gloox/tag.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Wirelink.h"
#include "WirelinkInternal.h"
#include "WirelinkTestSupport.h"

namespace {

const std::string kDataHome = UseTemporaryDataHome();

using Clock = std::chrono::steady_clock;

const std::string kHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "from='localhost' id='raw1' version='1.0'>";
const std::string kSelf = "erin@localhost/jypc";

// One listener on 127.0.0.1; the test thread drives one accepted connection.
class RawServer {
public:
    RawServer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(m_listener, 8) == 0 &&
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            m_port = ntohs(addr.sin_port);
    }
    ~RawServer() {
        if (m_sender.joinable()) m_sender.join();
        Close();
        ::close(m_listener);
    }
    int port() const { return m_port; }

    bool Accept(int ms = 15000) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) return false;
        m_fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        m_in.clear();
        return m_fd >= 0;
    }
    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    // Reads until text has arrived and consumes everything up to its end;
    // what came before it is returned. Empty after ms or when closed.
    bool Expect(const std::string& text, std::string* before = nullptr, int ms = 15000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const size_t at = m_in.find(text);
            if (at != std::string::npos) {
                if (before) *before = m_in.substr(0, at);
                m_in.erase(0, at + text.size());
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || m_fd < 0) return false;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) != 1) continue;
            char buffer[65536];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            m_in.append(buffer, static_cast<size_t>(n));
        }
    }
    // The id of the next IQ the client sends; its start tag in *tag.
    std::string ExpectIq(std::string* tag = nullptr) {
        std::string iq;
        if (!Expect("<iq", nullptr) || !Expect(">", &iq)) return std::string();
        if (tag) *tag = iq;
        for (const char* q : {"id='", "id=\""}) {
            const size_t at = iq.find(q);
            if (at == std::string::npos) continue;
            const size_t end = iq.find(q[3], at + 4);
            return iq.substr(at + 4, end - at - 4);
        }
        return std::string();
    }
    void Send(const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;  // the client went: fine for a hostile payload
            done += static_cast<size_t>(n);
        }
    }
    // Sends on a thread of its own while the test reads the client's answer.
    void SendAsync(std::string data) {
        m_sender = std::thread([this, data = std::move(data)] { Send(data); });
    }
    // Bytes sent by the client and not read by us.
    int Queued() const {
        int n = 0;
        return m_fd >= 0 && ::ioctl(m_fd, FIONREAD, &n) == 0 ? n : 0;
    }

    // The session's stream up to its first presence: a PLAIN login, binding
    // and the roster, then a presence with a priority (the client is "ok").
    bool LogIn() {
        if (!Accept() || !Expect("<stream:stream") || !Expect(">")) return false;
        Send(kHeader +
             "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
             "</mechanisms></stream:features>");
        if (!Expect("</auth>")) return false;
        Send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
        if (!Expect("<stream:stream") || !Expect(">")) return false;
        Send(kHeader + "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>");
        const std::string bind = ExpectIq();
        if (bind.empty()) return false;
        Send("<iq type='result' id='" + bind + "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" + kSelf +
             "</jid></bind></iq>");
        // gloox asks for its roster delimiter, then for the roster.
        for (;;) {
            const std::string id = ExpectIq();
            std::string query;
            if (id.empty() || !Expect("</iq>", &query)) return false;
            if (query.find("jabber:iq:roster") != std::string::npos) {
                Send("<iq type='result' id='" + id + "'><query xmlns='jabber:iq:roster'/></iq>");
                break;
            }
            Send("<iq type='result' id='" + id + "'/>");
        }
        if (!Expect("<presence")) return false;
        Send("<presence from='" + kSelf + "' to='" + kSelf + "'><priority>0</priority></presence>");
        return true;
    }

private:
    int m_listener = -1;
    int m_port = 0;
    int m_fd = -1;
    std::string m_in;
    std::thread m_sender;
};

std::string Message(const std::string& body) {
    return "<message from='frank@localhost/peer' to='" + kSelf + "' type='chat'><body>" + body + "</body></message>";
}

// Bodies of the messages the session handed to its handlers.
struct Bodies {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> items;
    bool WaitFor(const std::string& body) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(15), [&] {
            for (const std::string& b : items)
                if (b == body) return true;
            return false;
        });
    }
    std::vector<std::string> Get() {
        std::lock_guard<std::mutex> g(m);
        return items;
    }
};
Bodies g_bodies;

int OnMessage(void*, const gloox::Tag* stanza) {
    {
        std::lock_guard<std::mutex> g(g_bodies.m);
        g_bodies.items.push_back(wirelink_getBody(stanza));
    }
    g_bodies.cv.notify_all();
    return 0;
}

class HostileServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        LinkRecorder::Get().Install();
        LinkRecorder::Get().Clear();
        UseTestTiming(&m_retries, {600000});  // one attempt: the retry waits until the stop
        WirelinkTlsSettings tls;
        tls.allowPlainText = true;
        wirelink_setTlsSettings(tls);
        {
            std::lock_guard<std::mutex> g(g_bodies.m);
            g_bodies.items.clear();
        }
        ASSERT_EQ(0, wirelink_registMessage(501, OnMessage, nullptr));
    }
    void TearDown() override {
        wirelink_stop();
        wirelink_unregistMessage(501);
        wl::ResetTiming();
        wirelink_setTlsSettings(WirelinkTlsSettings());
        wirelink_setStreamLimits(WirelinkStreamLimits());
    }
    // A session online at the raw server; a first message went through.
    void Online() {
        ConfigureSession(m_server->port(), "erin@localhost", "erin", "", "secret", "2");
        ASSERT_EQ(0, wirelink_start());
        ASSERT_TRUE(m_server->LogIn());
        ASSERT_TRUE(LinkRecorder::Get().WaitFor("callback", "ok")) << LinkRecorder::Get().Describe();
        m_server->Send(Message("first"));
        ASSERT_TRUE(g_bodies.WaitFor("first"));
    }

    RetryObserver m_retries;
    std::unique_ptr<RawServer> m_server = std::make_unique<RawServer>();
};

// After the login a stanza over a limit is one sender's doing: it is left
// out and the session goes on.
TEST_F(HostileServerTest, AStanzaBeyondTheBoundsIsDroppedOnItsOwn) {
    WirelinkStreamLimits limits;
    limits.maxStanzaBytes = 64 * 1024;
    wirelink_setStreamLimits(limits);
    Online();
    std::string deep = "<message from='mallory@localhost/r' to='" + kSelf + "' type='chat'><body>deep</body>";
    for (int i = 0; i < 1100; ++i) deep += "<a>";
    for (int i = 0; i < 1100; ++i) deep += "</a>";
    deep += "</message>";
    // One write: a good message on each side of each bad one.
    m_server->SendAsync(Message("before") + deep + Message("between") + Message(std::string(100000, 'x')) +
                        Message("after"));
    ASSERT_TRUE(g_bodies.WaitFor("after"));
    EXPECT_EQ((std::vector<std::string>{"first", "before", "between", "after"}), g_bodies.Get());
    EXPECT_EQ(0u, LinkRecorder::Get().Count("hook", "network_link_error")) << LinkRecorder::Get().Describe();
    EXPECT_TRUE(m_retries.Waits().empty());
}

// While the program is behind (its receive gate says busy) the session
// reads nothing more; what waits arrives once it caught up, and a stop ends
// the wait at once.
std::atomic<bool> g_busy{false};
bool Busy() { return g_busy.load(); }

TEST_F(HostileServerTest, ABusyProgramReadsOnOnlyOnceItCaughtUp) {
    Online();
    g_busy = true;
    wirelink_setReceiveGate(&Busy);
    m_server->Send(Message("waiting"));
    // The session was in a read when the gate closed: this one still comes;
    // the next waits.
    ASSERT_TRUE(g_bodies.WaitFor("waiting"));
    m_server->Send(Message("held"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ((std::vector<std::string>{"first", "waiting"}), g_bodies.Get());
    g_busy = false;
    EXPECT_TRUE(g_bodies.WaitFor("held"));
    g_busy = true;
    const auto start = Clock::now();
    EXPECT_EQ(0, wirelink_stop());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    wirelink_setReceiveGate(nullptr);
    g_busy = false;
}

TEST_F(HostileServerTest, AStreamBeyondItsBoundsIsClosedWithItsCondition) {
    struct Case {
        const char* name;
        std::string payload;
        size_t maxStanzaBytes;  // 0: the default
        size_t maxDropped;      // 0: the default
        const char* condition;
    };
    const std::string deep = [] {
        std::string s = "<message to='" + kSelf + "'>";
        for (int i = 0; i < 1100; ++i) s += "<a>";
        for (int i = 0; i < 1100; ++i) s += "</a>";
        return s + "</message>";
    }();
    const Case cases[] = {
        {"drops past the bound", deep + deep + deep, 0, 2, "policy-violation"},
        {"entity without its end", "<message><body>&" + std::string(100000, 'a'), 0, 0, "not-well-formed"},
        {"invalid UTF-8", Message("bad \xC3\x28 text") + Message("after"), 0, 0, "not-well-formed"},
        {"text at the stream's level", std::string(70000, 'x'), 64 * 1024, 0, "policy-violation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRecorder::Get().Clear();
        RetryObserver retries;
        UseTestTiming(&retries, {600000});
        WirelinkStreamLimits limits;
        limits.maxStanzaBytes = c.maxStanzaBytes;
        limits.maxDropped = c.maxDropped;
        wirelink_setStreamLimits(limits);
        Online();
        m_server->SendAsync(c.payload);
        EXPECT_TRUE(m_server->Expect(std::string("<") + c.condition + " xmlns='urn:ietf:params:xml:ns:xmpp-streams'"));
        // Ended like a lost link: the hook hears it and a retry waits.
        EXPECT_TRUE(LinkRecorder::Get().WaitFor("hook", "network_link_error")) << LinkRecorder::Get().Describe();
        EXPECT_TRUE(retries.WaitForCount(1));
        EXPECT_EQ(0, wirelink_stop());
        EXPECT_EQ(std::vector<std::string>{"first"}, g_bodies.Get());
        {
            std::lock_guard<std::mutex> g(g_bodies.m);
            g_bodies.items.clear();
        }
        m_server = std::make_unique<RawServer>();  // a fresh connection for the next case
    }
}

TEST_F(HostileServerTest, NothingIsDispatchedAfterAStreamError) {
    Online();
    // One write: the stream error and a message behind it.
    m_server->Send("<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>" +
                  Message("after the end"));
    ASSERT_TRUE(LinkRecorder::Get().WaitFor("hook", "login_conflict")) << LinkRecorder::Get().Describe();
    ASSERT_TRUE(wl::WaitSessionThreadEnd(15000));
    EXPECT_EQ(std::vector<std::string>{"first"}, g_bodies.Get());
}

TEST_F(HostileServerTest, StopReturnsWhileASendIsBlocked) {
    Online();
    // The server reads no more; the session thread sends more than every
    // buffer on the way holds.
    ASSERT_EQ(0, wirelink_sendXML(Message(std::string(32 << 20, 'x'))));
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (m_server->Queued() < (64 << 10) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(m_server->Queued(), 64 << 10);

    auto stopped = std::async(std::launch::async, [] { return wirelink_stop(); });
    // Generous bound: a send that only TCP can end would never come back.
    if (stopped.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "wirelink_stop waits for the blocked send";
        m_server->Close();  // lets the send fail, so the test can end
    }
    EXPECT_EQ(0, stopped.get());
}

// The probe reads the account service's stream through the same guard.
TEST_F(HostileServerTest, TheProbeSurvivesDeepNestingInTheStreamFeatures) {
    wl::Timing t = wl::GetTiming();
    t.probeTimeoutMs = 10000;
    wl::SetTiming(t);
    ASSERT_EQ(0, wirelink_GetMyServerInfo("", "", "127.0.0.1", m_server->port(), "ann", "pw", "", "", "1"));
    ASSERT_TRUE(m_server->Accept());
    ASSERT_TRUE(m_server->Expect("<stream:stream"));
    ASSERT_TRUE(m_server->Expect(">"));
    std::string deep = kHeader + "<stream:features>";
    for (int i = 0; i < 150000; ++i) deep += "<a>";
    m_server->SendAsync(deep);
    EXPECT_TRUE(m_server->Expect("<policy-violation"));
    ASSERT_TRUE(wl::WaitProbesEnd(30000));
    EXPECT_TRUE(LinkRecorder::Get().WaitFor("callback", "error")) << LinkRecorder::Get().Describe();
    EXPECT_EQ(0u, LinkRecorder::Get().Count("hook", "link_ok"));
}

}  // namespace
