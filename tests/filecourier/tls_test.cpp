// HTTPS: the test CA through the process's trust setting, wrong names,
// untrusted CAs, the connect-to address and redirects.
#include <gtest/gtest.h>

#include <memory>

#include "CourierTestSupport.h"
#include "HttpFixture.h"
#include "TrustSettings.h"
#include "wininet.h"

namespace {

// One set of servers is shared by the TLS tests, because making certificates and starting four
// servers is done once for the process. certDir is kept here so that the folder can be removed
// after the tests.
struct Servers {
    std::string certDir;
    TestCertificates certs;
    std::unique_ptr<HttpTestServer> right, wrongName, untrusted, plain;
};
// This pointer does not own the servers; TlsEnvironment does. It is set as the last step of SetUp,
// so it stays null if a certificate or server failed to come up.
Servers* g = nullptr;

class TlsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_servers = std::make_unique<Servers>();
        m_servers->certDir = MakeTempDir("certs");
        // A failed ASSERT returns from SetUp at once, so the servers below are built from
        // certificates that were really made.
        ASSERT_TRUE(m_servers->certs.Make(m_servers->certDir)) << m_servers->certs.error;
        const TestCertificates& c = m_servers->certs;
        m_servers->right = std::make_unique<HttpTestServer>(HttpTestServer::Options{c.rightCert, c.rightKey});
        m_servers->wrongName = std::make_unique<HttpTestServer>(HttpTestServer::Options{c.wrongNameCert, c.wrongNameKey});
        m_servers->untrusted = std::make_unique<HttpTestServer>(HttpTestServer::Options{c.untrustedCert, c.untrustedKey});
        m_servers->plain = std::make_unique<HttpTestServer>();
        for (HttpTestServer* s : {m_servers->right.get(), m_servers->wrongName.get(), m_servers->untrusted.get(),
                                  m_servers->plain.get()}) {
            ASSERT_TRUE(s->Start()) << s->error();
            HttpTestServer::Answer a;
            a.bodySize = 5000;
            ASSERT_TRUE(s->Route("/f", {a}));
        }
        // The trust setting belongs to the process, not to one manager, so TearDown has to put it
        // back.
        TrustSetCaFile(c.caFile);
        g = m_servers.get();
    }
    void TearDown() override {
        TrustSetCaFile("");
        g = nullptr;
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing during teardown, and the
        // null check covers a run in which SetUp never made the servers.
        if (m_servers) std::filesystem::remove_all(m_servers->certDir, ignored);
        m_servers.reset();
    }

private:
    std::unique_ptr<Servers> m_servers;
};

// GoogleTest takes ownership of the environment, so it must not be deleted here. The initializer
// runs before main, which registers it before the tests start.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new TlsEnvironment);

class TlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = MakeTempDir("tls");
        m_manager = MakeManager();
    }
    void TearDown() override {
        // The manager is let go before the folder its transfers write into is removed.
        m_manager = nullptr;
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    // The id does two jobs: it names the target file, id plus ".bin", and it picks the report to
    // wait for. Each transfer therefore needs an id of its own. An empty connectTo leaves the
    // address to come from the URL.
    Report Download(const std::string& id, const std::string& url, const std::string& connectTo = "") {
        auto info = MakeRecord("DOWN", "filetrans", id, url, m_folder, id + ".bin");
        info->m_strConnectAddress = connectTo;
        m_manager->StartDownLoad(info);
        return Recorder::Get().WaitFinal(id);
    }
    std::string m_folder;
    SELF_TOOLKIT::CAutoPtr<CTransferManage> m_manager;
};

TEST_F(TlsTest, TheTestCaConnectsBothWays) {
    EXPECT_EQ(Download("tls-ok", g->right->Url("/f")).code, 0);
    EXPECT_EQ(ReadFileBytes(m_folder + "tls-ok.bin"), HttpTestServer::Generated(5000));
    WriteFileBytes(m_folder + "up.bin", "secret bytes");
    HttpTestServer::Answer ok;
    ASSERT_TRUE(g->right->Route("/up", {ok}));
    m_manager->StartUpLoad(MakeRecord("UP", "filetrans", "tls-up", g->right->Url("/up"), m_folder, "up.bin"));
    EXPECT_EQ(Recorder::Get().WaitFinal("tls-up").code, 0);
}

TEST_F(TlsTest, BadCertificatesFail) {
    EXPECT_EQ(Download("tls-wrong", g->wrongName->Url("/f")).code, -1);
    EXPECT_EQ(Download("tls-untrusted", g->untrusted->Url("/f")).code, -1);
    // Two refused servers must leave neither a target nor a partial file.
    EXPECT_TRUE(FolderEntries(m_folder).empty());

    // The layer tells the two apart, whatever "ignore" flags the caller sets.
    struct Case {
        HttpTestServer* server;
        DWORD error;
    } cases[] = {{g->wrongName.get(), ERROR_INTERNET_SEC_CERT_CN_INVALID},
                 {g->untrusted.get(), ERROR_INTERNET_INVALID_CA}};
    for (const Case& c : cases) {
        HINTERNET session = InternetOpenW(L"test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        HINTERNET connect = InternetConnectA(session, "localhost", static_cast<INTERNET_PORT>(c.server->port()),
                                             nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
        HINTERNET request = HttpOpenRequestA(connect, "GET", "f", nullptr, nullptr, nullptr,
                                             INTERNET_FLAG_SECURE | INTERNET_FLAG_IGNORE_CERT_CN_INVALID, 0);
        DWORD flags = 0x3380;
        ASSERT_TRUE(InternetSetOptionA(request, INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof flags));
        EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
        // The error is read before the handle is closed, since a later call could overwrite the
        // thread's last error.
        EXPECT_EQ(GetLastError(), c.error);
        InternetCloseHandle(session);
    }
}

TEST_F(TlsTest, ConnectToKeepsTheHostName) {
    // The name does not resolve: TCP goes to the connect-to address, while
    // the certificate is checked for the name and the Host header keeps it.
    const std::string port = std::to_string(g->right->port());
    // The connect-to value carries an address without a port, so the URL has to name the test
    // server's port.
    EXPECT_EQ(Download("tls-connect", "https://files.vantro.test:" + port + "/f", "127.0.0.1").code, 0);
    std::string host;
    // Other tests also ask this server for /f. The loop keeps overwriting host, so the latest
    // request decides, which is the one just made.
    for (const auto& r : g->right->Requests())
        if (r.target == "/f") host = r.Header("Host");
    EXPECT_EQ(host, "files.vantro.test:" + port);
    // Another name on the same address fails the name check.
    EXPECT_EQ(Download("tls-connect-wrong", "https://other.vantro.test:" + port + "/f", "127.0.0.1").code, -1);
}

TEST_F(TlsTest, RedirectsNeverGoFromHttpsToHttp) {
    HttpTestServer::Answer toPlain;
    toPlain.redirect = g->plain->Url("/target");
    ASSERT_TRUE(g->right->Route("/down-grade", {toPlain}));
    HttpTestServer::Answer target;
    target.bodySize = 100;
    // The target is a working route on purpose: if the redirect were followed, the download would
    // succeed and the expected -1 would not appear.
    ASSERT_TRUE(g->plain->Route("/target", {target}));
    EXPECT_EQ(Download("tls-redirect", g->right->Url("/down-grade")).code, -1);
    // The code -1 alone could come from many failures. Zero attempts at the target shows that
    // nothing was sent over plain HTTP.
    EXPECT_EQ(g->plain->GetStats("/target").attempts, 0);

    // http to https, and https to https, are followed.
    HttpTestServer::Answer toSecure;
    toSecure.redirect = g->right->Url("/f");
    ASSERT_TRUE(g->plain->Route("/up-grade", {toSecure}));
    EXPECT_EQ(Download("tls-upgrade", g->plain->Url("/up-grade")).code, 0);
}

}  // namespace
