// Mail bodies and headers in the character sets and part layouts people
// send, through the real receivers against a private dovecot (IMAP and
// POP3) into a real store, then read as the history window sends them to
// its page: the subject, the sender's name, the attachments (names and
// files) and the body file the mail frame shows (its declared encoding and
// its texts in order).
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "EMailManage.h"
#include "HistoryNoticeMail.h"
#include "MailTestSupport.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace mailtest;

namespace {

// Delivers a table of raw messages to one mailbox per protocol, lets the mail manager fetch them
// into the store, then opens each through the history window's mail object and compares the JSON
// and body file with the table. The test logs in itself first to learn the server's ids, because
// position in the table is what ties an expected result to its stored mail. The fixture captures
// the page call in a string that a mutex guards. Receivers are logged out before any result is
// read. The small helpers reduce HTML and JSON to plain strings for comparison, and g_server is
// shared by every test run here.
DovecotServer* g_server = nullptr;
const char* kPassword = "pw-bodies";

// Registered while the program's statics are set up, which is before gtest runs the environments.
// gtest owns the object from then on, so nothing here may delete it. It gets the address of
// g_server so that it can fill it in, which means g_server may only be used from inside a running
// test. Each protocol has its own mailbox, so one run does not disturb the other's mail.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(
    new DovecotEnv(&g_server, {"bodies-imap@localhost", "bodies-pop@localhost"}, kPassword));

// The text a browser shows of an HTML file: tags out, entities read.
std::string ShownText(const std::string& html) {
    // A small state machine rather than a parser. A tag leaves nothing behind, so "then
    // <i>HTML</i>" reads "then HTML". A bare '>' is dropped as well, so angle brackets in a mail's
    // text survive only when the body file writes them as entities. Text inside elements such as
    // style is kept.
    std::string text;
    bool inTag = false;
    for (char c : html) {
        if (c == '<') inTag = true;
        else if (c == '>') inTag = false;
        else if (!inTag) text += c;
    }
    // "&amp;" has to stay last. "&amp;lt;" stands for the visible text "&lt;"; if "&amp;" were
    // read first, the later "&lt;" pass would turn it into "<".
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}, {"&amp;", "&"}};
    // Each replacement is one character long, so going on at at + 1 steps past it and nothing is
    // decoded twice within a pass: "&amp;amp;" becomes "&amp;" and stays so.
    for (const auto& [from, to] : entities)
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
            text.replace(at, strlen(from), to);
    return text;
}

// Every charset the file declares.
std::vector<std::string> DeclaredCharsets(const std::string& html) {
    std::vector<std::string> out;
    // The 8 used below is the length of "charset=". The search is case-sensitive and looks at the
    // whole file, text as well as tags.
    for (size_t at = html.find("charset="); at != std::string::npos; at = html.find("charset=", at + 1)) {
        // The value ends at a quote, semicolon, space or '>'. In content="text/html;
        // charset=gb2312" that gives gb2312. In charset="x" the opening quote ends it at once and
        // an empty entry is added, which still counts as a declaration. With no end character,
        // substr takes the rest of the file.
        const size_t end = html.find_first_of("\"'; >", at + 8);
        out.push_back(html.substr(at + 8, end - at - 8));
    }
    return out;
}

// A null object, a missing key and a value that is no string all give "<missing>", so a bad answer
// shows up as a failed comparison and not as a crash. The result is a copy and outlives the JSON
// tree.
std::string Field(const cJSON* object, const char* key) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(v) ? v->valuestring : "<missing>";
}

// A multipart as one part of another.
Part Nested(const std::string& type, const std::string& boundary, const std::vector<Part>& parts) {
    const std::string whole = Multipart(type, boundary, parts);
    // The first blank line ends the multipart's own headers; those of the inner parts come later.
    // The + 4 below skips the two line ends, leaving a header block and a body as a Part needs
    // them. The boundary must differ from the enclosing one, as M1 inside A1 does, or the outer
    // multipart would end early.
    const size_t split = whole.find("\r\n\r\n");
    return {whole.substr(0, split), whole.substr(split + 4)};
}

// The message that is forwarded.
std::string Forwarded() {
    // Serves both as the part's body and as the expected bytes of forwarded-1.eml, so a change
    // here alters both sides alike. The subject, sender and text are also expected in the body
    // file and are spelled out in that case.
    return "From: Carol <carol@example.org>\r\nTo: bob@example.org\r\nSubject: Q3 numbers\r\n"
           "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe original text.\r\n";
}

// Carries MIME-Version along with the date, so the case that must have no MIME header writes its
// own Date line. Yesterday keeps the mails recent, since receivers do not store mail older than
// the account's day limit.
const std::string kDate = "Date: " + DateDaysAgo(1) + "\r\nMIME-Version: 1.0\r\n";

// Each line in headers must end in CRLF, and contentAndBody must begin with a header line and
// bring its own blank line. Cases with another sender are written out in full, because From is
// fixed here.
std::string Mail(const std::string& headers, const std::string& contentAndBody) {
    return "From: Bob <bob@example.org>\r\nTo: me@localhost\r\n" + headers + kDate + contentAndBody;
}

// One message and what must come of it. The expected strings are UTF-8 whatever charset the raw
// bytes use.
struct Case {
    const char* what;
    std::string raw;
    std::string subject, sender;
    std::vector<std::string> shown;      // texts the body shows, in this order
    std::vector<std::string> notShown;   // texts it must not show
    // Compared as a whole: order, number, names and contents must all match, and an empty list
    // means that no attachment may be listed.
    std::vector<std::pair<std::string, std::string>> attachments;  // name, bytes
    // Written as it stands in the body file's HTML, so an ampersand is "&amp;" here. Empty means
    // that no link is checked.
    std::string link;                    // an address the body links to
};

std::vector<Case> Cases() {
    // Both alternatives are filled and differ in wording, so the case can tell which one was
    // shown: the HTML text must appear and the plain one must not.
    const std::string related = "Content-Type: multipart/alternative; boundary=\"ALT\"\r\n\r\n"
                                "--ALT\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain alternative \xE6\x96\x87\r\n"
                                "--ALT\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                                Base64("<p><b>HTML \xE6\x9B\xBF\xE4\xBB\xA3</b></p>") + "\r\n--ALT--\r\n";
    // Raw mails spell non-ASCII bytes as escapes, to fix exactly what goes over the wire. Some
    // rows hinge on single bytes. In the split subject, one word ends in E5 and the next holds BA
    // A6; only joined do they make one character, so words must be joined before decoding. In the
    // GBK page, E9 46 is one character whose second byte alone would be the letter F. Nameless
    // attachments are numbered through the whole mail, not per type, and the unknown type gets no
    // extension.
    return {
        {"plain utf-8", Mail("Subject: plain utf-8\r\n",
                             "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                             "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C <caf\xC3\xA9>\r\n"
                             "\xE8\xA7\x81 https://example.com/report?id=1&x=2\xE3\x80\x82\r\n"),
         "plain utf-8", "Bob", {"你好，世界 <café>", "见 https://example.com/report?id=1&x=2。"}, {}, {},
         "https://example.com/report?id=1&amp;x=2"},
        {"plain gb18030", Mail("Subject: plain gb18030\r\n",
                               "Content-Type: text/plain; charset=GB18030\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                               "\xBC\xBE\xB6\xC8\xB1\xA8\xB8\xE6\xD2\xD1\xB7\xA2\xB3\xF6\xA3\xAC\x95\x32\x82\x36\r\n"),
         "plain gb18030", "Bob", {"季度报告已发出，𠀀"}, {}, {}, ""},
        {"plain iso-8859-1, quoted-printable",
         Mail("Subject: plain latin1\r\n", "Content-Type: text/plain; charset=iso-8859-1\r\n"
                                           "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                                           "Gr=FC=DFe aus K=F6ln, caf=E9 =\r\nund mehr\r\n"),
         "plain latin1", "Bob", {"Grüße aus Köln, café und mehr"}, {}, {}, ""},
        {"plain utf-8, base64", Mail("Subject: plain base64\r\n",
                                     "Content-Type: text/plain; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                                         Base64("Base64 \xE6\xAD\xA3\xE6\x96\x87, www.example.org/a_(b).\r\n")),
         "plain base64", "Bob", {"Base64 正文, www.example.org/a_(b)."}, {}, {}, "http://www.example.org/a_(b)"},
        {"plain without a charset, GB18030 bytes",
         Mail("Subject: plain undeclared\r\n", "Content-Type: text/plain\r\n\r\n\xD4\xAD\xCA\xBC\xD5\xFD\xCE\xC4\r\n"),
         "plain undeclared", "Bob", {"原始正文"}, {}, {}, ""},
        {"no MIME at all, UTF-8 bytes",
         "From: bob@example.org\r\nTo: me@localhost\r\nSubject: no mime\r\nDate: " + DateDaysAgo(1) +
             "\r\n\r\nold-style \xE6\x96\x87\xE5\xAD\x97\r\n",
         "no mime", "bob", {"old-style 文字"}, {}, {}, ""},
        {"html utf-8 whose meta says gb2312",
         Mail("Subject: html meta lies\r\n",
              "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
              "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
              "<meta charset=\"iso-8859-1\"></head><body><p>\xE4\xBD\xA0\xE5\xA5\xBD HTML</p></body></html>\r\n"),
         "html meta lies", "Bob", {"你好 HTML"}, {"ä½ å¥½"}, {}, ""},
        {"html without a charset, meta says gbk",
         Mail("Subject: html meta tells\r\n",
              "Content-Type: text/html\r\n\r\n<meta charset=gbk><p>\xC4\xE3\xBA\xC3 \xD6\xEC\xE9\x46</p>\r\n"),
         "html meta tells", "Bob", {"你好 朱镕"}, {}, {}, ""},
        {"multipart/alternative", Mail("Subject: alternative\r\n", related), "alternative", "Bob", {"HTML 替代"},
         {"plain alternative"}, {}, ""},
        {"multipart/alternative without HTML",
         Mail("Subject: alternative plain\r\n",
              "Content-Type: multipart/alternative; boundary=\"A2\"\r\n\r\n"
              "--A2\r\nContent-Type: text/plain; charset=gb2312\r\n\r\n\xD6\xBB\xD3\xD0\xCE\xC4\xB1\xBE\r\n--A2--\r\n"),
         "alternative plain", "Bob", {"只有文本"}, {}, {}, ""},
        {"encoded-word subject in UTF-8, a character split between two words",
         Mail("Subject: =?UTF-8?B?5a2j5bqm5oql5ZGK?= =?UTF-8?Q?=E5=AD=A3=E5?=\r\n =?UTF-8?Q?=BA=A6?= Q3\r\n",
              "Content-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n"),
         "季度报告季度 Q3", "Bob", {"body"}, {}, {}, ""},
        {"encoded-word subject and sender in GB2312 (with a GBK character)",
         "From: =?gb2312?B?1cXI/Q==?= <zhang@example.org>\r\nTo: me@localhost\r\n"
         "Subject: =?gb2312?B?1uzpRrv5IMC00MU=?=\r\n" + kDate + "Content-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n",
         "朱镕基 来信", "张三", {"body"}, {}, {}, ""},
        {"raw 8-bit subject and sender in UTF-8",
         "From: \xE6\x9D\x8E\xE5\x9B\x9B <li@example.org>\r\nTo: me@localhost\r\n"
         "Subject: \xE5\x8E\x9F\xE5\xA7\x8B\xE4\xB8\xBB\xE9\xA2\x98 utf-8\r\n" + kDate +
             "Content-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n",
         "原始主题 utf-8", "李四", {"body"}, {}, {}, ""},
        {"raw 8-bit subject and sender in GB18030",
         "From: \xD5\xC5\xC8\xFD <zhang3@example.org>\r\nTo: me@localhost\r\n"
         "Subject: \xD4\xAD\xCA\xBC\xD6\xF7\xCC\xE2 gb\r\n" + kDate + "Content-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n",
         "原始主题 gb", "张三", {"body"}, {}, {}, ""},
        {"attachment names: RFC 2231, continued, RFC 2047, raw 8-bit",
         Mail("Subject: attachments\r\n",
              Multipart("mixed", "MIX",
                        {{"Content-Type: text/plain; charset=utf-8", "see the files"},
                         Binary("application/octet-stream",
                                "Content-Disposition: attachment; filename*=gb2312''%D6%D0%CE%C4.txt", "one"),
                         Binary("application/pdf",
                                "Content-Disposition: attachment;\r\n filename*0*=utf-8''%E6%8A%A5;\r\n filename*1*=%E5%91%8A.pdf",
                                "two"),
                         Binary("application/octet-stream",
                                "Content-Disposition: attachment; filename=\"=?UTF-8?B?5pWw5o2uLmNzdg==?=\"", "three"),
                         Binary("application/octet-stream", "Content-Disposition: attachment; filename=\"\xD5\xC5.doc\"",
                                "four")})),
         "attachments", "Bob", {"see the files"}, {},
         {{"中文.txt", "one"}, {"报告.pdf", "two"}, {"数据.csv", "three"}, {"张.doc", "four"}}, ""},
        // Part layouts: every text part shown in order, every attachment kept.
        {"text after an inline attachment",
         Mail("Subject: inline attachment\r\n",
              Multipart("alternative", "A1",
                        {{"Content-Type: text/plain; charset=utf-8", "Hello (plain), the report. Regards"},
                         Nested("mixed", "M1",
                                {{"Content-Type: text/html; charset=utf-8", "<p>Hello, the report:</p>"},
                                 Binary("application/pdf", "Content-Disposition: inline; filename=\"q3.pdf\"",
                                        "%PDF-q3"),
                                 {"Content-Type: text/html; charset=utf-8", "<p>Regards, Bob</p>"}})})),
         "inline attachment", "Bob", {"Hello, the report:", "Regards, Bob"}, {"(plain)"}, {{"q3.pdf", "%PDF-q3"}},
         ""},
        {"a mailing list's footer in its own part",
         Mail("Subject: list footer\r\n",
              Multipart("mixed", "M2",
                        {Nested("alternative", "A3",
                                {{"Content-Type: text/plain; charset=utf-8", "Meeting at ten (plain)"},
                                 {"Content-Type: text/html; charset=utf-8", "<p>Meeting at <b>ten</b></p>"}}),
                         {"Content-Type: text/plain; charset=us-ascii\r\nContent-Disposition: inline",
                          "--\r\nteam mailing list\r\nhttps://lists.example.org/team"}})),
         "list footer", "Bob", {"Meeting at ten", "team mailing list"}, {"(plain)"}, {},
         "https://lists.example.org/team"},
        {"plain and HTML side by side in multipart/mixed",
         Mail("Subject: side by side\r\n",
              Multipart("mixed", "M3",
                        {{"Content-Type: text/plain; charset=utf-8", "plain comes first"},
                         {"Content-Type: text/html; charset=utf-8", "<p>then <i>HTML</i></p>"}})),
         "side by side", "Bob", {"plain comes first", "then HTML"}, {}, {}, ""},
        {"attachments without a name",
         Mail("Subject: scanned\r\n",
              Multipart("mixed", "M4",
                        {{"Content-Type: text/plain; charset=utf-8", "Scanned by the copier"},
                         Binary("application/pdf", "Content-Disposition: attachment", "%PDF-scan"),
                         Binary("image/jpeg", "Content-Disposition: attachment", "jpeg-scan"),
                         Binary("application/x-unheard-of", "", "raw")})),
         "scanned", "Bob", {"Scanned by the copier"}, {},
         {{"attachment-1.pdf", "%PDF-scan"}, {"attachment-2.jpg", "jpeg-scan"}, {"attachment-3", "raw"}}, ""},
        {"a forwarded message without a name",
         Mail("Subject: fwd\r\n",
              Multipart("mixed", "M5",
                        {{"Content-Type: text/plain; charset=utf-8", "See below."},
                         {"Content-Type: message/rfc822", Forwarded()}})),
         "fwd", "Bob", {"See below.", "Q3 numbers", "Carol <carol@example.org>", "The original text."}, {},
         {{"forwarded-1.eml", Forwarded()}}, ""},
        {"only an attachment",
         Mail("Subject: only a file\r\n",
              Multipart("mixed", "M6",
                        {Binary("application/pdf", "Content-Disposition: attachment; filename=\"only.pdf\"",
                                "%PDF-only")})),
         "only a file", "Bob", {CEMailInfoManage::NoTextNote()}, {}, {{"only.pdf", "%PDF-only"}}, ""},
        // Sizes as the list shows them (kSizes below).
        {"attachments under and over a kilobyte",
         Mail("Subject: sizes\r\n",
              Multipart("mixed", "M7",
                        {{"Content-Type: text/plain; charset=utf-8", "Two files"},
                         Binary("text/plain", "Content-Disposition: attachment; filename=\"45.txt\"", std::string(45, 'a')),
                         Binary("application/octet-stream", "Content-Disposition: attachment; filename=\"1480.bin\"",
                                std::string(1480, 'b'))})),
         "sizes", "Bob", {"Two files"}, {},
         {{"45.txt", std::string(45, 'a')}, {"1480.bin", std::string(1480, 'b')}}, ""},
    };
}

// The parameter chooses the protocol: true for IMAP, false for POP3. The store db_ and the folder
// root_ come from the base fixture.
class MailBodiesTest : public MailStoreTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        MailStoreTest::SetUp();
        HistoryNoticeMailLinks links;
        // Reads db_ when the window asks for it, not when the links are made.
        links.store = [this] { return db_; };
        // Keeps only the call that carries a mail's content, the last one winning, and ignores
        // other page functions. The lock allows the call to come from another thread.
        links.callPage = [this](const char* function, const std::string& text) {
            std::lock_guard<std::mutex> g(m_);
            if (std::string(function) == "JyMailObj_setMailContent") shown_ = text;
        };
        history_ = std::make_unique<CHistoryNoticeMail>(std::move(links));
    }
    void TearDown() override {
        // The links capture this fixture and read its db_, so their holder goes before the base
        // takes the store down.
        history_.reset();
        MailStoreTest::TearDown();
    }
    // What the history window sends its page for the mail opened from the
    // main panel.
    std::string Open(const std::string& mailId) {
        {
            // Emptied first, so that a mail that gets no answer yields an empty string, which
            // fails to parse, and not the previous mail's content. The lock's block must close
            // before the call below: callPage takes the same mutex, which is not recursive, and
            // would hang if called on this thread.
            std::lock_guard<std::mutex> g(m_);
            shown_.clear();
        }
        history_->SelectMailContent(mailId, "OpenFromMain");  // the window's "openMailContent"
        // There is no waiting here: the page call must have been made by the time
        // SelectMailContent returns. The string is copied out while the lock is held.
        std::lock_guard<std::mutex> g(m_);
        return shown_;
    }

    std::unique_ptr<CHistoryNoticeMail> history_;
    std::mutex m_;
    std::string shown_;
};

TEST_P(MailBodiesTest, EveryMailShowsWholeAndReadable) {
    const bool imap = GetParam();
    const std::string user = imap ? "bodies-imap@localhost" : "bodies-pop@localhost";
    const std::vector<Case> cases = Cases();
    // Mail left from an earlier run would shift the ids against the table.
    ASSERT_TRUE(g_server->Clear(user));
    for (const Case& c : cases) ASSERT_TRUE(g_server->Deliver(user, c.raw)) << c.what;
    // The server's ids in delivery order.
    std::vector<std::string> uids;
    // The ids must be read before the manager starts. IMAP lists only unseen mail, and a receiver
    // marks the mail it has stored as seen, so a later search would come back short.
    if (imap) {
        mailkit::cImap client("localhost", g_server->imapsPort(), true);
        client.SetLogin(user, kPassword);
        uids = client.SearchUnseen();
    } else {
        mailkit::cPop3 client("localhost", g_server->pop3sPort(), true);
        client.SetLogin(user, kPassword);
        uids = client.GetUidList();
    }
    // The code below pairs cases[i] with uids[i], so a differing count makes every later
    // comparison meaningless and ends the test.
    ASSERT_EQ(cases.size(), uids.size());

    MailSet account = TlsAccount(*g_server, "", user, kPassword, imap);
    // The account goes into the store first, because handing the store to the manager below is
    // what starts the receivers of the accounts in it.
    ASSERT_EQ(0, db_->InsertMailSet(account));
    CAutoPtr<CEMailManage> manager(new CEMailManage());
    manager->SetDBObj(db_.get());
    // The key under which the store files a received mail: uid 3 of the IMAP mailbox gives
    // "EM_bodies-imap@localhost_3".
    const auto id = [&](size_t i) { return "EM_" + user + "_" + uids[i]; };
    // Only expected, not asserted: after a time-out the receivers are still logged out, and the
    // loop below then tells which mail is at fault.
    EXPECT_TRUE(WaitUntil([&] {
        for (size_t i = 0; i < uids.size(); ++i)
            if (!db_->EmailHasReceived(id(i))) return false;
        return true;
    }));
    manager->LogOut(true);

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string text = Open(id(i));
        cJSON* root = cJSON_Parse(text.c_str());
        // Ends the whole test, so the mails after this one go unchecked.
        ASSERT_TRUE(root) << text;
        // A missing MSG gives null, which Field and the list lookup below both take.
        const cJSON* mail = cJSON_GetObjectItem(root, "MSG");
        EXPECT_EQ(c.subject, Field(mail, "mailTitle"));
        EXPECT_EQ(c.sender, Field(mail, "senderName"));
        // Each attachment in the account's attachment folder.
        const std::string attachDir = root_ + "/Vantro/mail/" + user + "/attachment/" + user + "/";
        std::vector<std::pair<std::string, std::string>> attachments;
        const cJSON* list = cJSON_GetObjectItem(mail, "MailAttachmentList");
        // A missing list is treated like an empty one, which is right for a mail that expects no
        // attachments.
        for (const cJSON* a = list ? list->child : nullptr; a; a = a->next) {
            const std::string link = Field(a, "attLink");
            // The name shown must also be the file's name on disk, directly in the account's
            // folder, so a renamed or misplaced file fails even when its bytes are right.
            EXPECT_EQ(attachDir + Field(a, "attName"), link);
            attachments.emplace_back(Field(a, "attName"), ReadFile(link));
            // Bytes under a kilobyte are bytes, not "1.00K".
            static const std::map<std::string, std::string> kSizes = {{"45.txt", "45 B"}, {"1480.bin", "1.45K"},
                                                                      {"only.pdf", "9 B"}};
            // Sizes are checked for these three names only. 1480 / 1024 is 1.4453, shown as 1.45K;
            // the 9 B is the length of "%PDF-only".
            const auto size = kSizes.find(Field(a, "attName"));
            if (size != kSizes.end()) {
                EXPECT_EQ(size->second, Field(a, "attSize")) << size->first;
            }
        }
        EXPECT_EQ(c.attachments, attachments);
        // The frame reads the body file in the encoding it declares: UTF-8.
        const std::string bodyPath = Field(mail, "mailContent");
        // Everything needed has been copied out by now, and the assertion below may leave the
        // function, so the tree is freed first.
        cJSON_Delete(root);
        ASSERT_TRUE(std::filesystem::is_regular_file(bodyPath)) << bodyPath;
        const std::string body = ReadFile(bodyPath);
        // Exactly one declaration may be left. For the mail whose two meta tags name gb2312 and
        // iso-8859-1, both must be gone, or the frame could decode the converted text wrongly.
        EXPECT_EQ(std::vector<std::string>{"utf-8"}, DeclaredCharsets(body)) << body;
        const std::string shown = ShownText(body);
        // Moves past each match, so the texts must follow one another without overlapping. "plain
        // comes first" is 17 characters; found at 0, it makes the search for "then HTML" start at
        // 17. A text that is not found leaves the position alone, so the following ones are still
        // checked.
        size_t at = 0;
        for (const std::string& s : c.shown) {
            const size_t found = shown.find(s, at);
            EXPECT_NE(std::string::npos, found) << s << " after " << at << " in " << shown;
            if (found != std::string::npos) at = found + s.size();
        }
        // Searched from the start, since an unwanted text is wrong anywhere in the body.
        for (const std::string& s : c.notShown) EXPECT_EQ(std::string::npos, shown.find(s)) << s << " in " << shown;
        // That character is what a decoder puts in place of bytes it cannot read, so finding it
        // means that a wrong charset was used or a character was cut apart.
        EXPECT_EQ(std::string::npos, shown.find("\xEF\xBF\xBD")) << shown;  // no U+FFFD
        if (!c.link.empty()) {
            EXPECT_NE(std::string::npos, body.find("<a href=\"" + c.link + "\">")) << body;
        }
    }
}

// Runs the whole table once for each protocol; the function turns the flag into the test name's
// ending.
INSTANTIATE_TEST_SUITE_P(Protocols, MailBodiesTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Imap" : "Pop3"; });

}  // namespace
