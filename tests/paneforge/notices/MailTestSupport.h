// Mail test helpers: the test binary's dovecot, a test with a fresh data
// root and store, MIME messages built by the tests, a base64 encoder,
// reading a file and waiting for a condition.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DovecotFixture.h"
#include "EMailManage.h"
#include "TrustSettings.h"

namespace mailtest {

// The test binary's dovecot with its users (one password), its CA trusted
// by the mail layer; *server is set while it runs.
class DovecotEnv : public ::testing::Environment {
public:
    DovecotEnv(DovecotServer** server, std::vector<std::string> users, std::string password)
        : m_server(server), m_users(std::move(users)), m_password(std::move(password)) {}
    void SetUp() override {
        *m_server = new DovecotServer();
        for (const std::string& user : m_users) (*m_server)->AddUser(user, m_password);
        ASSERT_TRUE((*m_server)->Start()) << (*m_server)->error();
        TrustSetCaFile((*m_server)->caFile());
    }
    void TearDown() override {
        delete *m_server;
        *m_server = nullptr;
    }

private:
    DovecotServer** m_server;
    std::vector<std::string> m_users;
    std::string m_password;
};

// An active account of the server over implicit TLS (IMAPS or POP3S),
// its password stored as typed.
inline MailSet TlsAccount(const DovecotServer& server, const std::string& id, const std::string& user,
                          const std::string& password, bool imap) {
    MailSet a;
    a.id = id;
    a.user_name = user;
    a.password = password;
    a.pop3_addr = "localhost";
    a.pop3_port = std::to_string(imap ? server.imapsPort() : server.pop3sPort());
    a.use_ssl = "1";
    a.in_use = "1";
    a.use_imap = imap ? "1" : "0";
    a.recv_days = "";
    a.use_encrypt = "0";
    return a;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string Base64(const std::string& bytes) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t line = 0;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? abc[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? abc[v & 63] : '=';
        if ((line += 4) >= 76) {
            out += "\r\n";
            line = 0;
        }
    }
    return out;
}

// An RFC 2822 date days ago (UTC).
inline std::string DateDaysAgo(int days) {
    const time_t t = time(nullptr) - static_cast<time_t>(days) * 86400;
    struct tm u;
    gmtime_r(&t, &u);
    char text[64];
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &u);
    return text;
}

// A 24-bit BMP of w x h pixels.
inline std::string Bmp(int w, int h) {
    const int row = (w * 3 + 3) / 4 * 4;
    const uint32_t data = static_cast<uint32_t>(row * h);
    std::string out(54 + data, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, 54 + data);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    put32(22, static_cast<uint32_t>(h));
    out[26] = 1;
    out[28] = 24;
    put32(34, data);
    for (uint32_t i = 0; i < data; ++i) out[54 + i] = static_cast<char>((i * 7) & 0xff);
    return out;
}

struct Part {
    std::string headers;  // without the trailing blank line
    std::string body;
};

inline std::string Multipart(const std::string& type, const std::string& boundary, const std::vector<Part>& parts) {
    std::string out = "Content-Type: multipart/" + type + "; boundary=\"" + boundary + "\"\r\n\r\n";
    for (const Part& p : parts) out += "--" + boundary + "\r\n" + p.headers + "\r\n\r\n" + p.body + "\r\n";
    out += "--" + boundary + "--\r\n";
    return out;
}

inline Part Binary(const std::string& type, const std::string& extra, const std::string& bytes) {
    return {"Content-Type: " + type + "\r\n" + extra + (extra.empty() ? "" : "\r\n") +
                "Content-Transfer-Encoding: base64",
            Base64(bytes)};
}

inline bool WaitUntil(const std::function<bool()>& condition, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A fresh data root: XDG_DATA_HOME and HOME point into a temporary folder.
inline std::string UseFreshDataHome(const std::string& name) {
    static std::string base = [] {
        char pattern[] = "/tmp/vantro-mailtest-XXXXXX";
        return std::string(mkdtemp(pattern) ? pattern : "/tmp");
    }();
    const std::string root = base + "/" + name;
    std::filesystem::create_directories(root + "/Vantro");
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    setenv("HOME", root.c_str(), 1);
    return root;
}

// A test with a data root and store of its own ("me@localhost"), the
// receivers' waits cut short (but a minute between polls) and the mail
// layer's time-out at 10 s.
class MailStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = UseFreshDataHome(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A Chinese desktop: without a jy.cfg the installation speaks the
        // locale's language, and legacy mail is taken in its charset.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) unsetenv(name);
        setenv("LANG", "zh_CN.UTF-8", 1);
        COADatabase* raw = nullptr;
        ASSERT_EQ(LoadOADatabase("me@localhost", &raw), 0);
        db_ = SELF_TOOLKIT::CAutoPtr<COADatabase>(raw);
        MailWaits waits;
        waits.retry = 0;
        waits.betweenMails = 0;
        waits.cycle = 60000;
        waits.charsetRewrite = 0;
        waits.resourceRewrite = 0;
        CEMailInfoManage::SetWaits(waits);
        mailkit::SetTimeoutMs(10000);
    }
    void TearDown() override {
        db_ = SELF_TOOLKIT::CAutoPtr<COADatabase>();
        mailkit::SetTimeoutMs(0);
    }

    std::string root_;
    SELF_TOOLKIT::CAutoPtr<COADatabase> db_;
};

}  // namespace mailtest
