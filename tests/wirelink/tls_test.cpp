// The session over TLS against a prosody with a certificate made at test
// time: verified against the test CA and the XMPP domain, refused otherwise;
// a stream that is tampered with on the way ends the connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "ProsodyFixture.h"
#include "Wirelink.h"
#include "WirelinkInternal.h"
#include "WirelinkTestSupport.h"

namespace {

// Set during static initialisation, before gtest runs a test, so nothing in the tests can touch
// the data directory ahead of it.
const std::string kDataHome = UseTemporaryDataHome();

// One server is started for the whole suite and shared by its tests, while recorded events, timing
// and TLS settings are set up again for each test. A test must therefore leave the server as it
// found it.
class TlsSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ProsodyServer::Options options;
        options.tls = true;
        s_server = new ProsodyServer(options);
        ASSERT_TRUE(s_server->AddUser("tina", "secret"));
        ASSERT_TRUE(s_server->Start()) << s_server->error();
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    // The recorder is a process-wide object, so events left by an earlier test have to be cleared
    // before they can satisfy a wait here.
    void SetUp() override {
        LinkRecorder::Get().Install();
        LinkRecorder::Get().Clear();
        UseTestTiming(&m_retries);
    }
    // The stop comes first: the session must not run on while timing and TLS settings go back to
    // their defaults, nor after m_retries is destroyed with the fixture.
    void TearDown() override {
        wirelink_stop();
        wl::ResetTiming();
        wirelink_setTlsSettings(WirelinkTlsSettings());
    }

    RetryObserver m_retries;
    static ProsodyServer* s_server;
};

ProsodyServer* TlsSessionTest::s_server = nullptr;

TEST_F(TlsSessionTest, VerifiedCertificateLogsIn) {
    WirelinkTlsSettings tls;
    tls.caFile = s_server->certificatePath();
    wirelink_setTlsSettings(tls);
    ConfigureSession(s_server->port(), "tina@localhost", "tina", "", "secret", "2");
    ASSERT_EQ(0, wirelink_start());
    ASSERT_TRUE(LinkRecorder::Get().WaitFor("callback", "ok")) << LinkRecorder::Get().Describe();
    // An empty list means the first attempt logged in; a success after a retry would fail here.
    EXPECT_TRUE(m_retries.Waits().empty());
}

TEST_F(TlsSessionTest, UnverifiedCertificatesAreRefused) {
    struct Case {
        const char* name;
        bool withCa;
        const char* serverName;
        int problem;  // what the login tells the user
    };
    // Each case spoils one check only. The first trusts the test CA but expects another name, the
    // second leaves the CA out, so the two problem codes can be told apart.
    const Case cases[] = {
        {"wrong expected name", true, "wrong.example", kWirelinkCertOtherName},
        {"unknown issuer", false, "", kWirelinkCertUntrusted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRecorder::Get().Clear();
        RetryObserver retries;
        UseTestTiming(&retries);
        WirelinkTlsSettings tls;
        if (c.withCa) tls.caFile = s_server->certificatePath();
        tls.serverName = c.serverName;
        wirelink_setTlsSettings(tls);
        ConfigureSession(s_server->port(), "tina@localhost", "tina", "", "secret", "2");
        // The start itself succeeds even though the login cannot; the refusal arrives later as a
        // callback event.
        ASSERT_EQ(0, wirelink_start());
        // Its own login error, once: the server's identity failed, and
        // trying again would only meet the same certificate.
        ASSERT_TRUE(wl::WaitSessionThreadEnd(15000));
        EXPECT_EQ(0, wirelink_stop());
        const auto events = LinkRecorder::Get().Events();
        // Has to be an ASSERT, as events[0] is read below and an empty list would be indexed out
        // of range.
        ASSERT_EQ(1u, events.size()) << LinkRecorder::Get().Describe();
        EXPECT_EQ("callback", events[0].road);
        EXPECT_EQ("error", events[0].word);
        // The pointer argument carries a number, not an address. It goes through intptr_t because
        // a pointer cannot be cast straight to a narrower int.
        EXPECT_EQ(wl::kWlLoginCertificateRefused, static_cast<int>(reinterpret_cast<intptr_t>(events[0].pointer)));
        EXPECT_EQ(c.problem, wirelink_getCertificateProblem());
        EXPECT_TRUE(retries.Waits().empty());
    }
    // A certificate accepted afterwards leaves nothing to tell.
    LinkRecorder::Get().Clear();
    WirelinkTlsSettings tls;
    tls.caFile = s_server->certificatePath();
    wirelink_setTlsSettings(tls);
    ConfigureSession(s_server->port(), "tina@localhost", "tina", "", "secret", "2");
    ASSERT_EQ(0, wirelink_start());
    ASSERT_TRUE(LinkRecorder::Get().WaitFor("callback", "ok")) << LinkRecorder::Get().Describe();
    // The last case left kWirelinkCertUntrusted behind, so a 0 here shows that the successful
    // login reset it.
    EXPECT_EQ(0, wirelink_getCertificateProblem());
}

// Between the session and the server: forwards both ways and, when asked,
// slips bytes of its own into what the server sends.
class TamperingProxy {
public:
    // Binds to port 0, lets the kernel choose and reads the choice back with getsockname. If any
    // step fails, m_port stays 0 and no thread starts, which the test checks through port(). The
    // thread starts last because Run uses the listener and the pipe.
    explicit TamperingProxy(int serverPort) : m_serverPort(serverPort) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(m_listener, 8) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe(m_wake) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    // The flag is set before the wake-up, so a Run blocked in poll sees it on waking. Descriptors
    // are closed only after the join, since Run still polls them until then.
    ~TamperingProxy() {
        m_quit = true;
        Wake();
        if (m_thread.joinable()) m_thread.join();
        for (int fd : {m_listener, m_wake[0], m_wake[1]})
            if (fd >= 0) ::close(fd);
    }
    int port() const { return m_port; }
    // Only queues the bytes; the proxy thread sends them, so a single thread writes to the client.
    // Bytes queued before the connection exists wait for the forwarding loop.
    void Inject(const std::string& bytes) {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_inject += bytes;
        }
        Wake();
    }

private:
    void Wake() {
        if (m_wake[1] >= 0 && ::write(m_wake[1], "x", 1) < 0) {
        }
    }
    // Passes on one chunk of at most 16384 bytes; anything left keeps the socket readable for the
    // next poll. End of stream, an error or a short send returns false and ends the forwarding.
    // MSG_NOSIGNAL keeps a closed peer from killing the test process with SIGPIPE.
    static bool Forward(int from, int to) {
        char buffer[16384];
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        return n > 0 && ::send(to, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
    }
    void Run() {
        pollfd a{m_listener, POLLIN, 0};
        // A result of 0 is a timeout. The wake pipe is not polled here, so the 50 ms slices are
        // what lets a quit be noticed.
        while (!m_quit && ::poll(&a, 1, 50) == 0) {
        }
        if (m_quit) return;
        // Accepts one connection only, so each proxy serves a single login attempt.
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(m_serverPort));
        if (client >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            while (!m_quit) {
                pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
                // Waits without a limit; with both sides idle, only the wake pipe can interrupt
                // it.
                if (::poll(fds, 3, -1) < 0) break;
                // A hang-up also goes through recv, so data still buffered is forwarded before the
                // end of stream shows as 0.
                if ((fds[0].revents & (POLLIN | POLLHUP)) && !Forward(client, server)) break;
                if ((fds[1].revents & (POLLIN | POLLHUP)) && !Forward(server, client)) break;
                if (fds[2].revents & POLLIN) {
                    char drain[64];
                    if (::read(m_wake[0], drain, sizeof drain) < 0) {
                    }
                    std::string bytes;
                    {
                        std::lock_guard<std::mutex> g(m_mutex);
                        // Takes the whole queue and leaves it empty, so the send below runs
                        // without the lock.
                        bytes.swap(m_inject);
                    }
                    if (!bytes.empty() && ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) break;
                }
            }
        }
        // Holds the client's side open: only the session may end it.
        while (!m_quit) {
            pollfd w{m_wake[0], POLLIN, 0};
            ::poll(&w, 1, 50);
        }
        if (client >= 0) ::close(client);
        ::close(server);
    }

    int m_serverPort;
    int m_listener = -1;
    int m_port = 0;
    // Read end first, write end second; -1 until pipe() succeeds, which Wake and the destructor
    // check.
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_quit{false};
    std::mutex m_mutex;
    std::string m_inject;
    std::thread m_thread;
};

TEST_F(TlsSessionTest, ATamperedStreamEndsTheConnectionLikeALostLink) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The header's length of 5 is given explicitly because it contains a zero byte, where a plain
    // C string would end after three. Its last two bytes, 0x0020, announce the 32 bytes that
    // follow.
    const Case cases[] = {
        // An application-data record that cannot decrypt.
        {"forged record", std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, '\x5a')},
        {"plain text", "<message><body>not a record</body></message>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRecorder::Get().Clear();
        RetryObserver retries;
        // The long wait keeps a second attempt from starting before the stop; this proxy would not
        // accept it.
        UseTestTiming(&retries, {600000});
        TamperingProxy proxy(s_server->port());
        ASSERT_NE(0, proxy.port());
        WirelinkTlsSettings tls;
        // The proxy passes TLS through without ending it, so the session still sees the server's
        // own certificate.
        tls.caFile = s_server->certificatePath();
        tls.serverName = "localhost";
        wirelink_setTlsSettings(tls);
        ConfigureSession(proxy.port(), "tina@localhost", "tina", "", "secret", "2");
        ASSERT_EQ(0, wirelink_start());
        ASSERT_TRUE(LinkRecorder::Get().WaitFor("callback", "ok")) << LinkRecorder::Get().Describe();
        // Sent only after "ok", so the failure hits an established link and not the login.
        proxy.Inject(c.bytes);
        // Not "online" and deaf: the link is reported lost and retried.
        EXPECT_TRUE(LinkRecorder::Get().WaitFor("hook", "network_link_error")) << LinkRecorder::Get().Describe();
        EXPECT_TRUE(retries.WaitForCount(1));
        EXPECT_EQ(0, wirelink_stop());
    }
}

// A server that offers STARTTLS and then fails every handshake: the attempt
// fails cleanly (gloox's own TLS would free its session twice here).
TEST(TlsHandshakeTest, FailedHandshakesAreSurvived) {
    ProsodyServer::Options options;
    options.tlsWithoutCertificate = true;
    ProsodyServer server(options);
    ASSERT_TRUE(server.AddUser("tina", "secret"));
    ASSERT_TRUE(server.Start()) << server.error();
    // There is no fixture here, so the test installs the recorder itself and restores timing and
    // TLS settings at its end.
    LinkRecorder::Get().Install();
    LinkRecorder::Get().Clear();
    RetryObserver retries;
    UseTestTiming(&retries);
    WirelinkTlsSettings tls;
    tls.allowPlainText = true;  // TLS is used once offered, whatever this says
    wirelink_setTlsSettings(tls);
    ConfigureSession(server.port(), "tina@localhost", "tina", "", "secret", "2");
    ASSERT_EQ(0, wirelink_start());
    // Three recorded waits mean that the session outlived several failed handshakes and went on
    // trying.
    ASSERT_TRUE(retries.WaitForCount(3));
    EXPECT_EQ(0, wirelink_stop());
    // With plain text allowed, a fallback after the failed handshake would show up as an "ok".
    // Counting after the stop leaves no attempt running.
    EXPECT_EQ(0u, LinkRecorder::Get().Count("callback", "ok"));
    wl::ResetTiming();
    wirelink_setTlsSettings(WirelinkTlsSettings());
}

}  // namespace
