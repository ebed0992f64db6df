// The pre-login probe against the account service of a real prosody (our
// Lua module answers on the stream that has not logged in), refused loopback
// addresses and a listener that never answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <condition_variable>

#include "ConfigFile.h"
#include "ProsodyFixture.h"
#include "ShellHelpers.h"
#include "Wirelink.h"
#include "WirelinkInternal.h"
#include "WirelinkTestSupport.h"
#include "hook.h"

namespace {

const std::string kDataHome = UseTemporaryDataHome();
const std::string kTyped = "open sesame!";

// Accepts connections (the kernel completes them) and never answers.
class SilentListener {
public:
    SilentListener(const char* ip, int port) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &addr.sin_addr);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        m_ok = bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(m_fd, 8) == 0;
    }
    ~SilentListener() {
        for (int fd : m_accepted) close(fd);
        close(m_fd);
    }
    bool ok() const { return m_ok; }
    // Takes the next connection (a client that now waits for an answer).
    bool Accept(int ms) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return false;
        const int fd = accept(m_fd, nullptr, nullptr);
        if (fd < 0) return false;
        m_accepted.push_back(fd);
        return true;
    }

private:
    int m_fd = -1;
    std::vector<int> m_accepted;
    bool m_ok = false;
};

void SetProbeTimeout(int ms) {
    wl::Timing t = wl::GetTiming();
    t.probeTimeoutMs = ms;
    wl::SetTiming(t);
}

int Number(const void* p) {
    return static_cast<int>(reinterpret_cast<intptr_t>(p));
}

// Everything but the "ip" reports, as "road:word[=detail]".
std::string Outcome() {
    std::string out;
    for (const LinkEvent& e : LinkRecorder::Get().Events()) {
        if (e.word == "ip") continue;
        if (!out.empty()) out += " ";
        out += e.road + ":" + e.word;
        if (e.word == "error") out += "=" + std::to_string(Number(e.pointer));
        if (e.word == "pwderror" || e.word == "SMSCapt") out += "=" + e.detail;
    }
    return out;
}

std::vector<std::string> IpReports() {
    std::vector<std::string> out;
    for (const LinkEvent& e : LinkRecorder::Get().Events())
        if (e.word == "ip") out.push_back(e.detail);
    return out;
}

struct SessionValues {
    std::string jid, token, authType;
};

SessionValues Session() {
    std::lock_guard<std::mutex> g(wl::StateMutex());
    return {wl::State().sessionJid, wl::State().token, wl::State().authType};
}

ServerInfoRecord Record() {
    std::lock_guard<std::mutex> g(wl::StateMutex());
    return *wl::ServerInfo();
}

class ProbeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ProsodyServer::Options options;
        options.tls = true;
        s_server = new ProsodyServer(options);
        // Digest logins use what the client computes from the typed password.
        for (const char* user : {"ann", "oldserver"})
            ASSERT_TRUE(s_server->AddUser(user, MakePasswordDigest(kTyped, "utf8", user)));
        ASSERT_TRUE(s_server->AddUser("localtoken", "tok-local"));
        ASSERT_TRUE(s_server->Start()) << s_server->error();
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        LinkRecorder::Get().Install();
        LinkRecorder::Get().Clear();
        UseTestTiming(nullptr);
        SetProbeTimeout(10000);  // a fault shows as a failure, not a hang
        WirelinkTlsSettings tls;
        tls.caFile = s_server->certificatePath();
        tls.serverName = "localhost";
        wirelink_setTlsSettings(tls);
    }
    void TearDown() override {
        wirelink_stop();
        wl::ResetTiming();
        wirelink_setTlsSettings(WirelinkTlsSettings());
    }

    // A login probe at 127.0.0.1 only; waits for it to end.
    static void Probe(const std::string& login, const std::string& password = kTyped,
                      const std::string& smsCode = "") {
        LinkRecorder::Get().Clear();
        ASSERT_EQ(0, wirelink_GetMyServerInfo("", "", "127.0.0.1", s_server->port(), login, password, smsCode, "",
                                              "1"));
        ASSERT_TRUE(wl::WaitProbesEnd(30000));
    }
    static int port() { return s_server->port(); }

    static ProsodyServer* s_server;
};

ProsodyServer* ProbeTest::s_server = nullptr;

TEST_F(ProbeTest, AddressesAreTriedInOrderUntilOneAnswers) {
    const std::string p = ":" + std::to_string(port());
    struct Case {
        const char* name;
        const char* inner;
        const char* outer;
        const char* typed;
        const char* order;
        std::vector<std::string> reports;
        const char* outcome;
        const char* chosen;
    };
    // Only 127.0.0.1 has a server; the other loopback addresses refuse.
    const Case cases[] = {
        {"typed first", "127.0.0.1", "127.0.0.3", "127.0.0.2", "1", {"127.0.0.2" + p, "127.0.0.1" + p},
         "hook:link_ok", "127.0.0.1"},
        {"inner first, empty inner skipped", "", "127.0.0.1", "127.0.0.2", "0", {"127.0.0.1" + p}, "hook:link_ok",
         "127.0.0.1"},
        {"all refused", "127.0.0.2", "127.0.0.3", "127.0.0.4", "0",
         {"127.0.0.2" + p, "127.0.0.3" + p, "127.0.0.4" + p}, "callback:error=-3", "127.0.0.4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRecorder::Get().Clear();
        ASSERT_EQ(0, wirelink_GetMyServerInfo(c.inner, c.outer, c.typed, port(), "ann", kTyped, "", "", c.order));
        ASSERT_TRUE(wl::WaitProbesEnd(30000));
        EXPECT_EQ(c.reports, IpReports());
        EXPECT_EQ(c.outcome, Outcome());
        EXPECT_EQ(c.chosen, wirelink_getServerIp());
        EXPECT_EQ(c.typed, wirelink_getUserInputIp());
        EXPECT_EQ("ann", wirelink_getLoginName());
        EXPECT_EQ(port(), wirelink_getServerPort());
    }
}

TEST_F(ProbeTest, AJidGivesLinkOkWithTheRecordAndTheSessionLogsIn) {
    struct Case {
        const char* login;
        const char* authType;  // what the session logs in with
        const char* token;
    };
    const Case cases[] = {
        {"ann", "", ""},                   // the digest of the typed password
        {"localtoken", "2", "tok-local"},  // can_local_auth "0": the token is the password
        {"oldserver", "1", ""},            // function version 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        Probe(c.login);
        ASSERT_EQ("hook:link_ok", Outcome());
        // A copy for the call, never the live record the next probe rewrites.
        const LinkEvent ok = LinkRecorder::Get().Events().back();
        EXPECT_NE(wl::ServerInfo(), ok.pointer);
        EXPECT_EQ(Record().jid, ok.recordJid);
        const SessionValues session = Session();
        EXPECT_EQ(std::string(c.login) + "@localhost", session.jid);
        EXPECT_EQ(c.authType, session.authType);
        EXPECT_EQ(c.token, session.token);

        LinkRecorder::Get().Clear();
        ASSERT_EQ(0, wirelink_start());
        EXPECT_TRUE(LinkRecorder::Get().WaitFor("callback", "ok")) << LinkRecorder::Get().Describe();
        EXPECT_EQ(0, wirelink_stop());
    }
}

TEST_F(ProbeTest, EachProbeStartsFromACleanRecord) {
    Probe("ann");
    ASSERT_EQ("hook:link_ok", Outcome());
    ServerInfoRecord r = Record();
    EXPECT_EQ("10.1.1.1", r.q7inip);
    EXPECT_EQ("10.2.2.2", r.q7outip);
    EXPECT_EQ("", r.status);  // "status" of a JID reply is an extra value
    EXPECT_EQ("0", wirelink_getServerInfo("status"));
    EXPECT_EQ("nv", wirelink_getServerInfo("newkey"));
    EXPECT_EQ("utf8", wirelink_getServerInfo("pwdcode"));
    wirelink_setServerInfo("keptkey", "kept");  // not a reply's value

    Probe("nojid");
    EXPECT_EQ("callback:error=100", Outcome());
    r = Record();
    EXPECT_EQ("", r.q7inip);
    EXPECT_EQ("", r.jid);
    EXPECT_EQ("", wirelink_getServerInfo("pwdcode"));
    EXPECT_EQ("", wirelink_getServerInfo("status"));
    EXPECT_EQ("", wirelink_getServerInfo("newkey"));
    EXPECT_EQ("kept", wirelink_getServerInfo("keptkey"));
}

TEST_F(ProbeTest, RepliesAndSignalsGiveTheirOutcomes) {
    struct Case {
        const char* login;
        const char* password;
        const char* outcome;
        const char* status;    // "linkQ7Status" afterwards
        const char* authType;  // session values afterwards
        const char* token;
    };
    const char* typed = kTyped.c_str();
    const Case cases[] = {
        {"nojid", typed, "callback:error=100", "", "", ""},
        {"smsuser", typed, "callback:error=215", "215", "", ""},  // an SMS code is required, none typed
        {"tokenuser", "wrong", "callback:pwderror=4", "2", "", ""},  // 7 minus the 3 tries used
        {"tokenuser", typed, "hook:link_ok", "0", "2", "tok-tokenuser"},
        {"refused", typed, "callback:error=17", "17", "", ""},
        {"q7", typed, "callback:link_q7error", "5", "3", ""},  // local login still allowed
        {"opsroot", typed, "callback:error=100", "", "", ""},   // the administrator without a jid
        {"v1", typed, "hook:link_ok", "", "1", ""},            // function version 1: no SMS or code rule
        {"updating", typed, "callback:error=-4", "", "", ""},  // server-updating: 23
        {"updatereq", typed, "hook:system_updatedate callback:error=-3", "", "", ""},  // update-required: 21
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.login) + " " + c.password);
        wl::SetSessionValues("", "", "");
        Probe(c.login, c.password);
        EXPECT_EQ(c.outcome, Outcome());
        EXPECT_EQ(c.status, wirelink_getServerInfo("linkQ7Status"));
        EXPECT_EQ(c.authType, Session().authType);
        EXPECT_EQ(c.token, Session().token);
        const auto events = LinkRecorder::Get().Events();
        if (!events.empty() && (events.back().word == "link_ok" || events.back().word == "link_q7error")) {
            EXPECT_NE(wl::ServerInfo(), events.back().pointer);
            EXPECT_EQ(Record().jid, events.back().recordJid);
            EXPECT_EQ(c.status, events.back().recordStatus);
        }
    }
}

// A probe overtaken by a newer call while it reports says nothing more, and
// leaves the session values to the newer one.
TEST_F(ProbeTest, AProbeOvertakenWhileReportingRaisesNothingMore) {
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool entered = false;
        bool release = false;
    };
    static Gate gate;
    gate.entered = gate.release = false;
    auto blocker = [](void*, std::string, std::string data, void*) -> int {
        if (data != "system_updatedate") return 0;
        std::unique_lock<std::mutex> lock(gate.m);
        gate.entered = true;
        gate.cv.notify_all();
        gate.cv.wait(lock, [] { return gate.release; });
        return 0;
    };
    const int slot = hook_RegMsgCall("linkstatus", blocker, nullptr);
    LinkRecorder::Get().Clear();
    wl::SetSessionValues("", "", "");
    // "updatereq" first raises the hook word, then its error on the callback.
    ASSERT_EQ(0, wirelink_GetMyServerInfo("", "", "127.0.0.1", port(), "updatereq", kTyped, "", "", "1"));
    {
        std::unique_lock<std::mutex> lock(gate.m);
        ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(30), [] { return gate.entered; }));
    }
    ASSERT_EQ(0, wirelink_GetMyServerInfo("", "", "127.0.0.1", port(), "ann", kTyped, "", "", "1"));
    {
        std::lock_guard<std::mutex> g(gate.m);
        gate.release = true;
    }
    gate.cv.notify_all();
    ASSERT_TRUE(wl::WaitProbesEnd(30000));
    hook_UnRegMsg("linkstatus", slot);
    EXPECT_EQ("hook:system_updatedate hook:link_ok", Outcome());
    EXPECT_EQ("ann@localhost", Session().jid);
    EXPECT_EQ("ann", wirelink_getLoginName());
}

// Only the answer to the query in flight counts: a request of the server's
// with the same id is none, and an error reply ends the exchange at once.
TEST_F(ProbeTest, OnlyAnswersToTheQueryInFlightCount) {
    Probe("spoofed");
    EXPECT_EQ("hook:link_ok", Outcome());
    EXPECT_EQ("spoofed@localhost", Session().jid);

    SetProbeTimeout(600000);  // only the error reply can end this probe in time
    ASSERT_NO_FATAL_FAILURE(Probe("noservice"));
    EXPECT_EQ("callback:error=-3", Outcome());
}

// A server that answered and then dropped the stream leaves nothing behind
// for the next address of the same probe.
TEST_F(ProbeTest, EachAddressStartsFromACleanRecord) {
    LinkRecorder::Get().Clear();
    ASSERT_EQ(0, wirelink_GetMyServerInfo("127.0.0.1", "localhost", "", port(), "flaky", kTyped, "", "", "0"));
    ASSERT_TRUE(wl::WaitProbesEnd(30000));
    EXPECT_EQ(2u, IpReports().size());
    EXPECT_EQ("hook:link_ok", Outcome());
    EXPECT_EQ("flaky@localhost", Session().jid);
    EXPECT_EQ("", Session().authType);  // not the first server's token login
    EXPECT_EQ("", wirelink_getServerInfo("flakykey"));
}

// The user learns that the server's identity failed (not that the network
// is down), and the probe does not go on to another address.
TEST_F(ProbeTest, ARefusedCertificateHasItsOwnError) {
    struct Case {
        const char* name;
        bool withCa;
        const char* serverName;
    };
    const Case cases[] = {
        {"untrusted issuer", false, "localhost"},
        {"wrong name", true, "wrong.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WirelinkTlsSettings tls;
        if (c.withCa) tls.caFile = s_server->certificatePath();
        tls.serverName = c.serverName;
        wirelink_setTlsSettings(tls);
        LinkRecorder::Get().Clear();
        ASSERT_EQ(0, wirelink_GetMyServerInfo("", "127.0.0.1", "127.0.0.1", port(), "ann", kTyped, "", "", "1"));
        ASSERT_TRUE(wl::WaitProbesEnd(30000));
        EXPECT_EQ("callback:error=" + std::to_string(wl::kWlLoginCertificateRefused), Outcome());
        EXPECT_EQ(1u, IpReports().size());
        EXPECT_EQ("", Record().jid);
    }
}

TEST_F(ProbeTest, AnSmsCodeIsSentWithTheTokenQuery) {
    Probe("smsuser", kTyped, "");
    EXPECT_EQ("callback:error=215", Outcome());
    EXPECT_EQ("215", Record().status);
    Probe("smsuser", kTyped, "246810");
    EXPECT_EQ("hook:link_ok", Outcome());
    EXPECT_EQ("tok-smsuser", Record().token);
}

TEST_F(ProbeTest, TheVerificationCodeMarkCarriesOverToTheNextLogin) {
    const std::string key = "127.0.0.1:" + std::to_string(port());
    {
        std::ofstream out(GetConfigFilePath(), std::ios::binary | std::ios::trunc);
        out << R"({"SYS":[{"address":[{"ip":")" << key << R"(","has_captcha":"0"}]}],"USR":[]})";
    }
    Probe("captcha");
    EXPECT_EQ("callback:error=9", Outcome());
    EXPECT_EQ("9", Record().status);
    EXPECT_EQ("1", GetAddressConfig(key, "has_captcha"));

    Probe("captcha");  // marked: on to the token query
    EXPECT_EQ("hook:link_ok", Outcome());
    EXPECT_EQ("tok-captcha", Record().token);
    EXPECT_EQ("1", GetAddressConfig(key, "has_captcha"));

    Probe("nocaptcha");  // the server no longer asks: the mark goes
    EXPECT_EQ("hook:link_ok", Outcome());
    EXPECT_EQ("0", GetAddressConfig(key, "has_captcha"));
}

TEST_F(ProbeTest, SmsRequestsTryInnerOuterTypedAndReportTheAnswer) {
    struct Case {
        const char* inner;
        const char* outer;
        const char* typed;
        const char* account;
        const char* outcome;
    };
    const Case cases[] = {
        {"127.0.0.2", "127.0.0.1", "127.0.0.3", "13800000000", "callback:SMSCapt="},
        {"127.0.0.1", "", "", "13900000000", "callback:SMSCapt=error"},
        {"127.0.0.2", "127.0.0.3", "127.0.0.4", "13800000000", ""},  // nobody answered: nothing raised
        {"", "", "", "13800000000", ""},  // no address is no server, not the local host
    };
    wl::SetChosenServer("kept");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        LinkRecorder::Get().Clear();
        ASSERT_EQ(0, wirelink_GetMyServerInfo(c.inner, c.outer, c.typed, port(), "", "", "", c.account, "1"));
        ASSERT_TRUE(wl::WaitProbesEnd(30000));
        EXPECT_EQ(c.outcome, Outcome());
        EXPECT_TRUE(IpReports().empty());
        EXPECT_EQ("kept", wirelink_getServerIp());
    }
}

// The typed password goes over TLS only, even where plain text is allowed.
TEST(ProbePlainTest, TheTokenQueryNeedsTls) {
    ProsodyServer server;
    ASSERT_TRUE(server.Start()) << server.error();
    LinkRecorder::Get().Install();
    UseTestTiming(nullptr);
    SetProbeTimeout(10000);
    WirelinkTlsSettings tls;
    tls.allowPlainText = true;
    wirelink_setTlsSettings(tls);
    struct Case {
        const char* login;
        const char* outcome;
    };
    const Case cases[] = {
        {"oldserver", "hook:link_ok"},          // no token query
        {"localtoken", "callback:error=-3"},    // asks for one: not sent, nothing usable here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        LinkRecorder::Get().Clear();
        ASSERT_EQ(0, wirelink_GetMyServerInfo("", "", "127.0.0.1", server.port(), c.login, kTyped, "", "", "1"));
        ASSERT_TRUE(wl::WaitProbesEnd(30000));
        EXPECT_EQ(c.outcome, Outcome());
    }
    EXPECT_EQ("", Record().token);
    wl::ResetTiming();
    wirelink_setTlsSettings(WirelinkTlsSettings());
}

class SilentProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        LinkRecorder::Get().Install();
        LinkRecorder::Get().Clear();
        UseTestTiming(nullptr);
        wirelink_setTlsSettings(WirelinkTlsSettings());
        m_port = FreeLoopbackPort();
        m_listener = std::make_unique<SilentListener>("127.0.0.1", m_port);
        ASSERT_TRUE(m_listener->ok());
    }
    void TearDown() override {
        wirelink_stop();
        wl::ResetTiming();
    }
    int m_port = 0;
    std::unique_ptr<SilentListener> m_listener;
};

TEST_F(SilentProbeTest, ASilentServerTimesOut) {
    SetProbeTimeout(200);
    ASSERT_EQ(0, wirelink_GetMyServerInfo("", "", "127.0.0.1", m_port, "ann", kTyped, "", "", "1"));
    ASSERT_TRUE(LinkRecorder::Get().WaitFor("callback", "error", 30000)) << LinkRecorder::Get().Describe();
    ASSERT_TRUE(wl::WaitProbesEnd(30000));
    EXPECT_EQ(1u, IpReports().size());
    EXPECT_EQ("callback:error=-3", Outcome());
}

TEST_F(SilentProbeTest, StopInterruptsAProbe) {
    SetProbeTimeout(600000);  // ten minutes
    ASSERT_EQ(0, wirelink_GetMyServerInfo("", "", "127.0.0.1", m_port, "ann", kTyped, "", "", "1"));
    ASSERT_TRUE(m_listener->Accept(30000));  // connected: waiting for the stream header
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, wirelink_stop());  // no session, but the probe is gone
    // Generous bound: only an uninterruptible wait would come near it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60));
    EXPECT_TRUE(wl::WaitProbesEnd(0));
    EXPECT_EQ("", Outcome());  // a stopped probe reports nothing
}

TEST_F(SilentProbeTest, ANewProbeCancelsTheRunningOne) {
    SetProbeTimeout(600000);
    ASSERT_EQ(0, wirelink_GetMyServerInfo("", "", "127.0.0.1", m_port, "ann", kTyped, "", "", "1"));
    ASSERT_TRUE(LinkRecorder::Get().WaitFor("callback", "ip"));
    // The second probe finds nobody either, at once.
    const int refused = FreeLoopbackPort();
    ASSERT_EQ(0, wirelink_GetMyServerInfo("", "", "127.0.0.2", refused, "bob", kTyped, "", "", "1"));
    ASSERT_TRUE(LinkRecorder::Get().WaitFor("callback", "error", 30000)) << LinkRecorder::Get().Describe();
    ASSERT_TRUE(wl::WaitProbesEnd(30000));
    EXPECT_EQ("callback:error=-3", Outcome());  // one outcome: the second probe's
    const std::vector<std::string> reports = IpReports();
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ("127.0.0.2:" + std::to_string(refused), reports[1]);
    EXPECT_EQ("bob", wirelink_getLoginName());
}

}  // namespace
