// The mail layer against a private dovecot: verified TLS for both
// protocols, STARTTLS, plain text only with the setting, the time-out, UIDs
// and the \Seen flag, and the parser's reads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "DovecotFixture.h"
#include "MailKit.h"
#include "TrustSettings.h"

namespace {

// Drives the IMAP and POP3 clients, the text decoder, the mail parser and the port parser through
// their public calls and checks what comes back. One Dovecot server is started before the first
// test and shared through g_server, so mailboxes keep their contents between tests, and a test
// that counts messages has to clear its mailbox first. Tests that open connections use the
// fixture, which sets the process-wide trust file, plain-text switch and time-out before each test
// and resets them after it. Two behaviours are checked against small local listeners instead: a
// server without STARTTLS and one that stays silent.
DovecotServer* g_server = nullptr;

class MailKitEnv : public ::testing::Environment {
public:
    void SetUp() override {
        // The pointer is stored before Start runs, so TearDown frees the server even when the
        // assertion below fails. GoogleTest runs no tests after a fatal failure here, so tests may
        // use g_server without a null check.
        g_server = new DovecotServer();
        g_server->AddUser("alice@localhost", "secret-a");
        g_server->AddUser("wangfang", "secret-w");  // a server that wants the bare name
        ASSERT_TRUE(g_server->Start()) << g_server->error();
    }
    void TearDown() override {
        delete g_server;
        g_server = nullptr;
    }
};
// The initialiser runs before main, which registers the environment in time for RUN_ALL_TESTS.
// GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MailKitEnv);

// extraHeaders is pasted directly in front of MIME-Version, so each header in it must end with its
// own CRLF. No Date header is written unless the caller passes one, and the UID test relies on
// that for its second message.
std::string Message(const std::string& subject, const std::string& extraHeaders = "") {
    return "From: Bob Sender <bob@example.org>\r\nTo: alice@localhost\r\nSubject: " + subject +
           "\r\n" + extraHeaders + "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nhello\r\n";
}

class MailKitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These settings belong to the process, not to a client, so they are set before a test
        // builds its first client. A test may change them freely because TearDown resets all
        // three.
        TrustSetCaFile(g_server->caFile());
        mailkit::SetAllowPlainText(false);
        mailkit::SetTimeoutMs(10000);
    }
    void TearDown() override {
        TrustSetCaFile("");
        mailkit::SetAllowPlainText(false);
        mailkit::SetTimeoutMs(0);
    }
};

// Each protocol over implicit TLS and STARTTLS; a CA that signed nothing
// and a certificate for another name are refused by both.
TEST_F(MailKitTest, VerifiesTheServerForBothProtocols) {
    struct Case {
        const char* what;
        bool imap;
        bool tls;
        const char* host;
        bool unrelatedCa;
        bool ok;
    };
    const Case cases[] = {
        {"imaps", true, true, "localhost", false, true},
        {"imap starttls", true, false, "localhost", false, true},
        {"pop3s", false, true, "localhost", false, true},
        {"pop3 starttls", false, false, "localhost", false, true},
        {"imaps by address", true, true, "127.0.0.1", false, true},
        {"imaps unrelated CA", true, true, "localhost", true, false},
        {"imap starttls unrelated CA", true, false, "localhost", true, false},
        {"pop3s unrelated CA", false, true, "localhost", true, false},
        {"pop3 starttls unrelated CA", false, false, "localhost", true, false},
        {"imaps wrong name", true, true, "127.0.0.2", false, false},
        {"pop3s wrong name", false, true, "127.0.0.2", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew in each round, because a row with the unrelated CA would otherwise spoil the
        // rows after it.
        TrustSetCaFile(c.unrelatedCa ? g_server->unrelatedCaFile() : g_server->caFile());
        bool ok = true;
        std::string error;
        try {
            if (c.imap) {
                mailkit::cImap client(c.host, c.tls ? g_server->imapsPort() : g_server->imapPort(), c.tls);
                client.SetLogin("alice@localhost", "secret-a");
                std::vector<std::string> folders;
                // A login that succeeds but lists no folder counts as a failure too, so the row
                // cannot pass on an empty answer.
                ok = client.GetFolders(folders) && !folders.empty();
            } else {
                mailkit::cPop3 client(c.host, c.tls ? g_server->pop3sPort() : g_server->pop3Port(), c.tls);
                client.SetLogin("alice@localhost", "secret-a");
                // Zero is accepted because the mailbox may hold no mail at this point; only a
                // negative count or an exception fails the row.
                ok = client.GetEmailCount() >= 0;
            }
        } catch (const mailkit::Error& e) {
            // Any mail error counts as a refusal here. Which reason it carries is checked by the
            // login test below, so this test alone would not tell a certificate failure from a
            // refused connection.
            ok = false;
            error = e.what();
        }
        EXPECT_EQ(c.ok, ok) << error;
    }
}

// The reason of a failure, or "ok".
std::string Outcome(bool imap, const std::string& host, int port, bool tls, const std::string& user,
                    const std::string& password) {
    // The client is built inside the try block, so an error thrown by the constructor is reported
    // the same way as one from the login or the first command.
    try {
        if (imap) {
            mailkit::cImap client(host, port, tls);
            client.SetLogin(user, password);
            std::vector<std::string> folders;
            // The text "no folders" matches no expected outcome, so an empty list shows up as a
            // mismatch in the caller.
            return client.GetFolders(folders) && !folders.empty() ? "ok" : "no folders";
        }
        mailkit::cPop3 client(host, port, tls);
        client.SetLogin(user, password);
        // The count itself is dropped; reaching the next statement without an exception is the
        // result.
        client.GetEmailCount();
        return "ok";
    } catch (const mailkit::Error& e) {
        // A known reason is reduced to its word, such as "login" or "connect", which the table
        // compares. For Other the message is added, so an unexpected failure explains itself in
        // the test output.
        return e.reason() == mailkit::Error::Reason::Other ? std::string("other: ") + e.what() : e.ReasonWord();
    }
}

// A failure says why; a server that wants the bare name takes the address
// too (its local part, tried once more).
TEST_F(MailKitTest, LoginsAndWhyTheyFail) {
    struct Case {
        const char* what;
        bool imap;
        const char* host;
        // The refused rows use port 1, where no listener is expected, so the attempt ends before
        // TLS or login and must give "connect".
        int port;
        bool tls;
        const char* user;
        const char* password;
        bool unrelatedCa;
        // EXPECT_EQ compares this with the std::string from Outcome, so the characters are
        // compared and not the pointers.
        const char* outcome;
    };
    const int imaps = g_server->imapsPort(), pop3s = g_server->pop3sPort();
    // Other hosts for each protocol: a local part that worked is remembered
    // per server and address.
    const Case cases[] = {
        {"imap wrong password", true, "localhost", imaps, true, "alice@localhost", "wrong", false, "login"},
        {"pop3 wrong password", false, "localhost", pop3s, true, "alice@localhost", "wrong", false, "login"},
        {"imap bare name", true, "localhost", imaps, true, "wangfang", "secret-w", false, "ok"},
        {"imap address of a bare name", true, "localhost", imaps, true, "wangfang@localhost", "secret-w", false, "ok"},
        {"pop3 address of a bare name", false, "127.0.0.1", pop3s, true, "wangfang@localhost", "secret-w", false, "ok"},
        {"imap address, wrong password", true, "127.0.0.1", imaps, true, "wangfang@localhost", "nope", false, "login"},
        {"imap refused", true, "127.0.0.1", 1, true, "alice@localhost", "secret-a", false, "connect"},
        {"pop3 refused", false, "127.0.0.1", 1, false, "alice@localhost", "secret-a", false, "connect"},
        {"imaps unrelated CA", true, "localhost", imaps, true, "alice@localhost", "secret-a", true, "security"},
        {"pop3 starttls unrelated CA", false, "localhost", g_server->pop3Port(), false, "alice@localhost", "secret-a",
         true, "security"},
        {"pop3s wrong name", false, "127.0.0.2", pop3s, true, "alice@localhost", "secret-a", false, "security"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The CA is chosen before Outcome builds its client. The unrelated-CA rows use a correct
        // password, so "security" can only come from the certificate check.
        TrustSetCaFile(c.unrelatedCa ? g_server->unrelatedCaFile() : g_server->caFile());
        EXPECT_EQ(c.outcome, Outcome(c.imap, c.host, c.port, c.tls, c.user, c.password));
    }
    // The address's mail is the bare name's.
    ASSERT_TRUE(g_server->Clear("wangfang"));
    // Delivered under the bare name and fetched with the full address as login, which shows that
    // both lead to the same mailbox. The mailbox was emptied just before, so index 0 is this
    // message.
    ASSERT_TRUE(g_server->Deliver("wangfang", Message("for wang")));
    mailkit::cPop3 pop("localhost", g_server->pop3Port(), false);
    pop.SetLogin("wangfang@localhost", "secret-w");
    auto message = pop.GetEmail(0);
    ASSERT_TRUE(message);
    EXPECT_EQ("for wang", message->GetSubject());
}

// A POP3 server that offers no STARTTLS: refused unless plain text is
// allowed.
class PlainPop3Server {
public:
    // The address is zero-initialised, so bind gets port 0 and the system picks a free port, which
    // getsockname then reads back. The socket is already listening when the thread starts, so a
    // client can connect as soon as the constructor returns, even before accept is reached.
    PlainPop3Server() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(m_fd, 4);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~PlainPop3Server() {
        // Shutting down the listening socket wakes the thread out of accept, whose failure ends
        // Serve; without that, join could wait forever. A client still connected would keep the
        // thread in read, so clients must be destroyed before the server. The test gets this order
        // by declaring the server first.
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
        m_thread.join();
    }
    int port() const { return m_port; }
    bool sawPassword() const { return m_sawPassword; }

private:
    // Connections are handled one after another: a second client gets no greeting until the first
    // has quit or disconnected.
    void Serve() {
        for (;;) {
            const int c = accept(m_fd, nullptr, nullptr);
            if (c < 0) return;
            // The negation and the cast only silence the compiler's warning about an unused write
            // result.
            auto send = [c](const std::string& s) { (void)!write(c, s.data(), s.size()); };
            send("+OK ready\r\n");
            std::string buffer;
            char chunk[512];
            bool done = false;
            while (!done) {
                const ssize_t n = read(c, chunk, sizeof chunk);
                // Zero means that the client closed the connection and a negative value is an
                // error; both end this session and return to accept.
                if (n <= 0) break;
                buffer.append(chunk, static_cast<size_t>(n));
                size_t eol;
                // One read may bring part of a command or several at once, so complete lines are
                // taken from the buffer and the rest stays for the next read. After "CAPA\r\nUS",
                // CAPA is answered and "US" waits.
                while ((eol = buffer.find("\r\n")) != std::string::npos) {
                    const std::string line = buffer.substr(0, eol);
                    buffer.erase(0, eol + 2);
                    // rfind with position 0 tests for a prefix. The capability list has no STLS
                    // entry, which is how the client learns that it cannot upgrade, and the lone
                    // dot ends the multi-line reply.
                    if (line.rfind("CAPA", 0) == 0) send("+OK\r\nUSER\r\nUIDL\r\n.\r\n");
                    else if (line.rfind("PASS", 0) == 0) {
                        // Set before the reply is written, so a client that has its answer to PASS
                        // can already see the flag.
                        m_sawPassword = true;
                        send("+OK\r\n");
                    } else if (line.rfind("STAT", 0) == 0) send("+OK 0 0\r\n");
                    else if (line.rfind("QUIT", 0) == 0) {
                        send("+OK\r\n");
                        // The break leaves only the loop over buffered lines; this flag ends the
                        // read loop as well.
                        done = true;
                        break;
                    } else if (line.rfind("USER", 0) == 0) send("+OK\r\n");
                    else send("-ERR unknown\r\n");
                }
            }
            close(c);
        }
    }
    int m_fd = -1;
    int m_port = 0;
    // Written by the server thread and read by the test thread, hence atomic.
    std::atomic<bool> m_sawPassword{false};
    std::thread m_thread;
};

TEST_F(MailKitTest, PlainTextOnlyWithTheSetting) {
    PlainPop3Server server;
    {
        // The block destroys this client before the next one connects, which matters because the
        // server handles a single connection at a time.
        mailkit::cPop3 pop("127.0.0.1", server.port(), false);
        pop.SetLogin("u", "p");
        EXPECT_THROW(pop.GetEmailCount(), mailkit::Error);
        // The exception alone would not show when the client gave up; the flag shows that the
        // password was never sent.
        EXPECT_FALSE(server.sawPassword());
    }
    mailkit::SetAllowPlainText(true);
    mailkit::cPop3 pop("127.0.0.1", server.port(), false);
    pop.SetLogin("u", "p");
    // The zero comes from the server's "+OK 0 0" answer to STAT, so the whole login over plain
    // text has worked.
    EXPECT_EQ(0, pop.GetEmailCount());
}

TEST_F(MailKitTest, SilentServerTimesOutAfterTheBound) {
    SilentListener silent;
    // Replaces the 10000 ms from SetUp. The limit of 8 seconds below leaves a slow machine ample
    // room over 600 ms, yet is short enough to catch a client that still waits the full 10
    // seconds.
    mailkit::SetTimeoutMs(600);
    for (bool imap : {true, false}) {
        const auto start = std::chrono::steady_clock::now();
        if (imap) {
            mailkit::cImap client("127.0.0.1", silent.port(), false);
            std::vector<std::string> folders;
            EXPECT_THROW(client.GetFolders(folders), mailkit::Error);
        } else {
            mailkit::cPop3 client("127.0.0.1", silent.port(), false);
            EXPECT_THROW(client.GetEmailCount(), mailkit::Error);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    }
}

// Text to UTF-8 by what it declares and what it can be.
TEST(MailKitCharsets, DecodeText) {
    struct Case {
        const char* what;
        // The first four are passed to DecodeText in this order and utf8 is the expected result.
        // declared is the label that came with the text, hint a charset named inside the text, and
        // legacy the configured fallback.
        std::string bytes, declared, hint, legacy, utf8;
    };
    // Several rows reach the same character from different bytes: C4 E3 is 你 in GB18030, A7 41 in
    // Big5 and E4 BD A0 in UTF-8. A hex escape swallows every hex digit that follows it, so some
    // literals are split, as in "\xDF" "e", or write a letter as an escape, as in \x46 for F. A
    // changed row has to keep to that. Bytes that cannot be decoded are expected as EF BF BD, the
    // replacement character.
    const Case cases[] = {
        {"ASCII", "plain", "", "", "GB18030", "plain"},
        {"undeclared UTF-8", "\xE4\xBD\xA0", "", "", "GB18030", "你"},
        {"undeclared GB18030", "\xC4\xE3", "us-ascii", "", "GB18030", "你"},
        {"undeclared Big5", "\xA7\x41", "", "", "BIG5-HKSCS", "你"},
        {"undeclared, the text names its charset", "\xC4\xE3", "", "gbk", "WINDOWS-1252", "你"},
        {"declared, the text names another", "\xE4\xBD\xA0", "utf-8", "iso-8859-1", "GB18030", "你"},
        {"declared UTF-8 that is not", "\xC4\xE3\xBA\xC3", "UTF-8", "", "GB18030", "你好"},
        {"gb2312 label on GBK text", "\xD6\xEC\xE9\x46", "gb2312", "", "", "朱镕"},
        {"latin1", "caf\xE9", "ISO-8859-1", "", "GB18030", "café"},
        {"latin1 label on UTF-8", "caf\xC3\xA9", "iso-8859-1", "", "GB18030", "café"},
        {"latin1 label read as windows-1252", "\x80 5", "latin1", "", "", "€ 5"},
        {"7-bit ISO-2022-JP", "\x1B$B$3$s\x1B(B", "iso-2022-jp", "", "", "こん"},
        {"unknown label", "\xC4\xE3", "x-no-such-charset", "", "GB18030", "你"},
        {"a label that is no plain name", "\xC4\xE3", "utf-8//IGNORE", "", "GB18030", "你"},
        {"cut off at the end", "\xC4\xE3\xBA", "gbk", "", "", "你\xEF\xBF\xBD"},
        {"nothing fits", "a\x81 b", "", "", "", "a\xEF\xBF\xBD b"},
        // Undeclared 8-bit text read by what it can be, whatever the
        // interface language ("" legacy: no setting, not Taiwanese).
        {"undeclared GB18030, no setting", "\xBE\xC9\xCF\xB5\xCD\xB3\xB7\xA2\xB3\xF6\xB5\xC4\xD3\xCA\xBC\xFE", "", "",
         "", "旧系统发出的邮件"},
        {"undeclared GB18030 beside ASCII", "Re: \xBB\xE1\xD2\xE9 10:00, Q3", "us-ascii", "", "", "Re: 会议 10:00, Q3"},
        {"undeclared windows-1252, no setting", "Gr\xFC\xDF" "e aus K\xF6ln, caf\xE9 \x80" "5", "", "", "",
         "Grüße aus Köln, café €5"},
        {"an accented pair is no ideograph", "informa\xE7\xE3o", "", "", "", "informação"},
        {"undeclared windows-1252, a Chinese setting", "caf\xE9", "", "", "GB18030", "café"},
        {"undeclared windows-1252, a Taiwanese installation", "Gr\xFC\xDF" "e", "", "", "BIG5-HKSCS", "Grüße"},
        {"GB18030 bytes, windows-1252 set", "\xBE\xC9\xCF\xB5\xCD\xB3", "", "", "windows-1252", "¾ÉÏµÍ³"},
        {"GB18030 bytes, another charset set", "\xC4\xE3", "", "", "KOI8-R", "дЦ"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.utf8, mailkit::DecodeText(c.bytes, c.declared, c.hint, c.legacy)) << c.what;
    EXPECT_TRUE(mailkit::KnownCharset("gb2312"));
    EXPECT_TRUE(mailkit::KnownCharset("Big5"));
    EXPECT_FALSE(mailkit::KnownCharset("x-no-such-charset"));
    // Decoded naively, C0 AF gives 0x2F, the slash, which has a one-byte form, and ED A0 80 gives
    // U+D800. Both have the right bit pattern for a sequence, so checking lead and continuation
    // bytes is not enough.
    EXPECT_FALSE(mailkit::IsValidUtf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(mailkit::IsValidUtf8("\xED\xA0\x80"));      // a surrogate
    EXPECT_TRUE(mailkit::IsValidUtf8("\xF0\xA0\x80\x80"));  // U+20000
}

// What the parser makes of part layouts the receivers' tests leave out:
// pictures the HTML refers to by content id are objects, not attachments
// (unless they say they are), pictures nobody refers to are kept;
// forwarded messages inside forwarded ones are shown to a bounded depth and
// kept whole; a digest holds messages; a whole mail that is one file.
TEST(MailKitParser, PartsOfEachLayout) {
    // headers comes without a final CRLF, because the end of the last header and the blank line
    // are added here. Several headers are joined by CRLF inside the string.
    const auto part = [](const std::string& headers, const std::string& body) {
        return "--B\r\n" + headers + "\r\n\r\n" + body + "\r\n";
    };
    // content starts with the remaining headers and brings its own blank line before the body.
    const auto mail = [](const std::string& subject, const std::string& content) {
        return "From: bob@example.org\r\nSubject: " + subject + "\r\nMIME-Version: 1.0\r\n" + content;
    };
    // type is the multipart subtype, so this builds related and digest mails as well. The boundary
    // is always B, so its results must not be nested in each other: the inner end mark would close
    // the outer part.
    const auto mixed = [](const std::string& type, const std::string& parts) {
        return "Content-Type: multipart/" + type + "; boundary=\"B\"\r\n\r\n" + parts + "--B--\r\n";
    };
    // Forwarded n deep: each level's text, then the level below.
    std::string deep = mail("level 4", "Content-Type: text/plain\r\n\r\ntext 4\r\n");
    // Built from the inside out: the loop starts with level 4 and wraps it in levels 3 to 0, so
    // deep ends as level 0 with four messages nested in it. Each level has its own boundary, L0 to
    // L3, so an inner end mark cannot close an outer level.
    for (int level = 3; level >= 0; --level) {
        const std::string b = "L" + std::to_string(level);
        deep = mail("level " + std::to_string(level),
                    "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b +
                        "\r\nContent-Type: text/plain\r\n\r\ntext " + std::to_string(level) + "\r\n--" + b +
                        "\r\nContent-Type: message/rfc822\r\n\r\n" + deep + "\r\n--" + b + "--\r\n");
    }
    struct Case {
        const char* what;
        std::string raw;
        // The number is 0 for the mail itself and otherwise tells which forwarded message the text
        // is from. It is not the depth: the two digest messages lie side by side and get 1 and 2.
        // In the nested mail the text of level 4 is not listed.
        std::vector<std::string> texts;        // "<forwarded>:<text>"
        std::vector<std::string> objects;      // content ids
        // A part without a file name gets a made-up one such as attachment-1.png. A picture that
        // is both referred to and marked as an attachment, like c@x, is expected in objects and
        // here.
        std::vector<std::string> attachments;  // names
    };
    const Case cases[] = {
        {"related pictures",
         mail("related", mixed("related",
                               part("Content-Type: text/html", "<img src=\"cid:a@x\"><img src=\"CID:c@x\">") +
                                   part("Content-Type: image/png\r\nContent-ID: <a@x>", "A") +
                                   part("Content-Type: image/png\r\nContent-ID: <b@x>", "B") +
                                   part("Content-Type: image/gif\r\nContent-ID: <c@x>\r\n"
                                        "Content-Disposition: attachment; filename=\"c.gif\"",
                                        "C"))),
         {"0:<img src=\"cid:a@x\"><img src=\"CID:c@x\">"}, {"a@x", "c@x"}, {"attachment-1.png", "c.gif"}},
        {"forwarded inside forwarded", deep, {"0:text 0", "1:text 1", "2:text 2", "3:text 3"}, {},
         {"forwarded-1.eml"}},
        {"digest", mail("digest", mixed("digest", part("Content-Description: one", "Subject: one\r\n\r\nfirst") +
                                         part("Content-Description: two", "Subject: two\r\n\r\nsecond"))),
         {"1:first", "2:second"}, {}, {"forwarded-1.eml", "forwarded-2.eml"}},
        {"one file", mail("file", "Content-Type: application/pdf\r\nContent-Disposition: attachment\r\n\r\n%PDF\r\n"),
         {}, {}, {"attachment-1.pdf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mailkit::cEmailParser parser(c.raw, "u");
        std::vector<std::string> texts, objects, attachments;
        for (const auto& t : parser.GetTextParts()) {
            std::string text = t.utf8;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            texts.push_back(std::to_string(t.forwarded) + ":" + text);
        }
        std::string id, type, bytes, charset;
        // Both loops count up until the parser returns false, so the lists also fix the order. In
        // the second loop id receives the attachment's name rather than a content id.
        for (size_t i = 0; parser.GetEmbeddedObject(i, id, type, bytes, charset); ++i) objects.push_back(id);
        for (size_t i = 0; parser.GetAttachment(i, id, type, bytes); ++i) attachments.push_back(id);
        EXPECT_EQ(c.texts, texts);
        EXPECT_EQ(c.objects, objects);
        EXPECT_EQ(c.attachments, attachments);
    }
    std::string address, name, subject;
    // The numbers match those in the text parts: 3 is the deepest message that is still shown, and
    // 4 gives false although level 4 exists in the mail.
    ASSERT_TRUE(mailkit::cEmailParser(deep, "u").GetForwarded(3, address, name, subject));
    EXPECT_EQ("level 3", subject);
    EXPECT_FALSE(mailkit::cEmailParser(deep, "u").GetForwarded(4, address, name, subject));
}

TEST(MailKitPort, TypedPortOrStandard) {
    // 0 is the answer for text that holds no usable port. The accepted range is 1 to 65535, and
    // the whole text has to be a number, so "99x" is refused. "000143" is refused too, although
    // its value would be in range.
    const std::pair<const char*, int> cases[] = {{"", 0},       {"0", 0},     {"110", 110}, {"65535", 65535},
                                                 {"65536", 0},  {"-1", 0},    {"x", 0},     {"99x", 0},
                                                 {"1", 1},      {"000143", 0}};
    for (const auto& [text, port] : cases) EXPECT_EQ(port, mailkit::ParsePort(text)) << text;
}

// UIDs through both protocols; an IMAP fetch leaves \Seen alone and
// MarkSeen sets it on that message only.
TEST_F(MailKitTest, UidsFetchesAndSeenFlags) {
    // Earlier tests share this server, so without clearing, the counts of 2 below would not hold.
    ASSERT_TRUE(g_server->Clear("alice@localhost"));
    ASSERT_TRUE(g_server->Deliver("alice@localhost", Message("one", "Date: Tue, 3 Mar 2015 08:05:09 +0900\r\n")));
    ASSERT_TRUE(g_server->Deliver("alice@localhost", Message("two")));

    mailkit::cImap imap("localhost", g_server->imapsPort(), true);
    imap.SetLogin("alice@localhost", "secret-a");
    // The folder is selected before the search, since IMAP UIDs have a meaning only inside a
    // folder.
    ASSERT_TRUE(imap.SelectFolder("INBOX"));
    const std::vector<std::string> unseen = imap.SearchUnseen();
    ASSERT_EQ(2u, unseen.size());
    auto first = imap.GetEmail(unseen[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(unseen[0], first->GetUid());
    EXPECT_EQ("one", first->GetSubject());
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    ASSERT_TRUE(first->GetDate(y, mo, d, h, mi, s));
    // The time is expected as written in the header, without applying its +0900 offset; in UTC it
    // would be 23:05:09 on 2 March.
    EXPECT_EQ((std::vector<int>{2015, 3, 3, 8, 5, 9}), (std::vector<int>{y, mo, d, h, mi, s}));
    auto second = imap.GetEmail(unseen[1]);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->GetDate(y, mo, d, h, mi, s));  // no Date header
    std::string address, name;
    ASSERT_TRUE(second->GetFrom(address, name));
    EXPECT_EQ("bob@example.org", address);
    EXPECT_EQ("Bob Sender", name);
    // An unknown UID gives an empty result and no exception, so callers must test the pointer.
    EXPECT_FALSE(imap.GetEmail("999999"));

    // Read after both messages were fetched, so a fetch that marks mail as read would show here.
    // The flags are a snapshot and are read again after MarkSeen.
    auto flags = g_server->SeenFlags("alice@localhost");
    EXPECT_FALSE(flags[unseen[0]]);
    EXPECT_FALSE(flags[unseen[1]]);
    imap.MarkSeen(unseen[1]);
    flags = g_server->SeenFlags("alice@localhost");
    EXPECT_FALSE(flags[unseen[0]]);
    EXPECT_TRUE(flags[unseen[1]]);
    // Asks the server again through the same session, so the change has to be visible to the
    // client's own search as well.
    EXPECT_EQ((std::vector<std::string>{unseen[0]}), imap.SearchUnseen());
    imap.Close();

    mailkit::cPop3 pop("localhost", g_server->pop3Port(), false);
    pop.SetLogin("alice@localhost", "secret-a");
    // POP3 knows no \Seen flag, so the message marked over IMAP is still counted.
    EXPECT_EQ(2, pop.GetEmailCount());
    const auto uids = pop.GetUidList();
    ASSERT_EQ(2u, uids.size());
    EXPECT_NE(uids[0], uids[1]);
    auto message = pop.GetEmail(1);
    ASSERT_TRUE(message);
    // The position in the UID list is the index that GetEmail takes, counted from 0. With two
    // messages, index 2 is past the end and gives an empty result.
    EXPECT_EQ(uids[1], message->GetUid());
    EXPECT_EQ("two", message->GetSubject());
    EXPECT_FALSE(pop.GetEmail(2));
}

}  // namespace
