// The session over TLS against a prosody with a certificate made at test
// time: verified against the test CA and the XMPP domain, refused otherwise.
#include <gtest/gtest.h>

#include "ProsodyFixture.h"
#include "Wirelink.h"
#include "WirelinkInternal.h"
#include "WirelinkTestSupport.h"

namespace {

const std::string kDataHome = UseTemporaryDataHome();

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
    void SetUp() override {
        LinkRecorder::Get().Install();
        LinkRecorder::Get().Clear();
        UseTestTiming(&m_retries);
    }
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
    EXPECT_TRUE(m_retries.Waits().empty());
}

TEST_F(TlsSessionTest, UnverifiedCertificatesAreRefused) {
    struct Case {
        const char* name;
        bool withCa;
        const char* serverName;
    };
    const Case cases[] = {
        {"wrong expected name", true, "wrong.example"},
        {"unknown issuer", false, ""},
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
        ASSERT_EQ(0, wirelink_start());
        ASSERT_TRUE(retries.WaitForCount(2));
        EXPECT_EQ(0, wirelink_stop());
        EXPECT_EQ(0u, LinkRecorder::Get().Count("callback", "ok")) << LinkRecorder::Get().Describe();
        EXPECT_GE(LinkRecorder::Get().Count("callback", "other"), 2u);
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
    LinkRecorder::Get().Install();
    LinkRecorder::Get().Clear();
    RetryObserver retries;
    UseTestTiming(&retries);
    WirelinkTlsSettings tls;
    tls.allowPlainText = true;  // TLS is used once offered, whatever this says
    wirelink_setTlsSettings(tls);
    ConfigureSession(server.port(), "tina@localhost", "tina", "", "secret", "2");
    ASSERT_EQ(0, wirelink_start());
    ASSERT_TRUE(retries.WaitForCount(3));
    EXPECT_EQ(0, wirelink_stop());
    EXPECT_EQ(0u, LinkRecorder::Get().Count("callback", "ok"));
    wl::ResetTiming();
    wirelink_setTlsSettings(WirelinkTlsSettings());
}

}  // namespace
