// Mail that names no charset, as older systems write it, through the real
// receivers against a private dovecot (IMAP and POP3) into a real store and
// out as the history window shows it: its bytes are read by what they can
// be (Chinese when they read so, else windows-1252), whatever the desktop's
// language, unless jy.cfg's "mail_charset" names the charset.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <tuple>

#include "EMailManage.h"
#include "HistoryNoticeMail.h"
#include "MailTestSupport.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace mailtest;

namespace {

DovecotServer* g_server = nullptr;
const char* kPassword = "pw-charsets";

const auto* const g_env = ::testing::AddGlobalTestEnvironment(
    new DovecotEnv(&g_server, {"charsets-imap@localhost", "charsets-pop@localhost"}, kPassword));

std::string Field(const cJSON* object, const char* key) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(v) ? v->valuestring : "<missing>";
}

// "旧系统 会议" from "张三", its body "旧系统发出的邮件", all in GB18030 bytes.
const std::string kChineseMail = "From: \xD5\xC5\xC8\xFD <zhang3@example.org>\r\nTo: me@localhost\r\n"
                                 "Subject: \xBE\xC9\xCF\xB5\xCD\xB3 \xBB\xE1\xD2\xE9\r\nDate: " +
                                 DateDaysAgo(1) +
                                 "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n"
                                 "\xBE\xC9\xCF\xB5\xCD\xB3\xB7\xA2\xB3\xF6\xB5\xC4\xD3\xCA\xBC\xFE\r\n";
// The same in windows-1252 bytes, German and Portuguese.
const std::string kLatinMail = "From: J\xFCrgen M\xFCller <jm@example.org>\r\nTo: me@localhost\r\n"
                               "Subject: Gr\xFC\xDF" "e aus K\xF6ln\r\nDate: " +
                               DateDaysAgo(1) +
                               "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n"
                               "Caf\xE9 \xE0 10h, informa\xE7\xE3o \x80" "5\r\n";

struct Case {
    const char* what;
    const char* locale;    // the desktop's
    const char* language;  // the installation's, as the first start chose it
    const char* setting;   // jy.cfg's "mail_charset"
    const std::string* raw;
    const char* subject;
    const char* sender;
    const char* body;
};

const Case kCases[] = {
    {"Chinese bytes on a C desktop", "C", "en_us", "", &kChineseMail, "旧系统 会议", "张三", "旧系统发出的邮件"},
    {"Chinese bytes on an English desktop", "en_US.UTF-8", "en_us", "", &kChineseMail, "旧系统 会议", "张三",
     "旧系统发出的邮件"},
    {"Chinese bytes on a Chinese desktop", "zh_CN.UTF-8", "zh_cn", "", &kChineseMail, "旧系统 会议", "张三",
     "旧系统发出的邮件"},
    {"Latin bytes on a C desktop", "C", "en_us", "", &kLatinMail, "Grüße aus Köln", "Jürgen Müller",
     "Café à 10h, informação €5"},
    {"Latin bytes on a Chinese desktop", "zh_CN.UTF-8", "zh_cn", "", &kLatinMail, "Grüße aus Köln", "Jürgen Müller",
     "Café à 10h, informação €5"},
    {"Chinese bytes where jy.cfg says windows-1252", "en_US.UTF-8", "en_us", "windows-1252", &kChineseMail,
     "¾ÉÏµÍ³ »áÒé", "ÕÅÈý", "¾ÉÏµÍ³·¢³öµÄÓÊ¼þ"},
};

class MailCharsetTest : public MailStoreTest, public ::testing::WithParamInterface<std::tuple<bool, int>> {};

TEST_P(MailCharsetTest, UndeclaredTextReadsAsWhatItCanBe) {
    const bool imap = std::get<0>(GetParam());
    const Case& c = kCases[std::get<1>(GetParam())];
    SCOPED_TRACE(c.what);
    setenv("LANG", c.locale, 1);
    // jy.cfg as the first start wrote it, with the setting when one is given.
    std::filesystem::create_directories(root_ + "/Vantro/conf");
    std::ofstream(root_ + "/Vantro/conf/jy.cfg")
        << "{\"SYS\":[{\"default_language\":\"" << c.language << "\""
        << (*c.setting ? std::string(",\"mail_charset\":\"") + c.setting + "\"" : std::string()) << "}],\"USR\":[]}";

    const std::string user = imap ? "charsets-imap@localhost" : "charsets-pop@localhost";
    ASSERT_TRUE(g_server->Clear(user));
    ASSERT_TRUE(g_server->Deliver(user, *c.raw));
    std::vector<std::string> uids;
    if (imap) {
        mailkit::cImap client("localhost", g_server->imapsPort(), true);
        client.SetLogin(user, kPassword);
        uids = client.SearchUnseen();
    } else {
        mailkit::cPop3 client("localhost", g_server->pop3sPort(), true);
        client.SetLogin(user, kPassword);
        uids = client.GetUidList();
    }
    ASSERT_EQ(uids.size(), 1u);
    MailSet account = TlsAccount(*g_server, "", user, kPassword, imap);
    ASSERT_EQ(0, db_->InsertMailSet(account));
    CAutoPtr<CEMailManage> manager(new CEMailManage());
    manager->SetDBObj(db_.get());
    const std::string id = "EM_" + user + "_" + uids[0];
    EXPECT_TRUE(WaitUntil([&] { return db_->EmailHasReceived(id); }));
    manager->LogOut(true);

    // As the history window sends it to its page.
    std::mutex m;
    std::string shown;
    HistoryNoticeMailLinks links;
    links.store = [this] { return db_; };
    links.callPage = [&](const char* function, const std::string& text) {
        std::lock_guard<std::mutex> g(m);
        if (std::string(function) == "JyMailObj_setMailContent") shown = text;
    };
    CHistoryNoticeMail history(std::move(links));
    history.SelectMailContent(id, "OpenFromMain");
    std::string text;
    {
        std::lock_guard<std::mutex> g(m);
        text = shown;
    }
    cJSON* root = cJSON_Parse(text.c_str());
    ASSERT_TRUE(root) << text;
    const cJSON* mail = cJSON_GetObjectItem(root, "MSG");
    EXPECT_EQ(c.subject, Field(mail, "mailTitle"));
    EXPECT_EQ(c.sender, Field(mail, "senderName"));
    const std::string body = ReadFile(Field(mail, "mailContent"));
    cJSON_Delete(root);
    EXPECT_NE(std::string::npos, body.find(c.body)) << body;
    EXPECT_EQ(std::string::npos, body.find("\xEF\xBF\xBD")) << body;  // no U+FFFD
}

INSTANTIATE_TEST_SUITE_P(Protocols, MailCharsetTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Range(0, int(std::size(kCases)))),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Imap" : "Pop3") + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
