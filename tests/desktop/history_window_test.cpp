// The history window on the real backend (the shared desktop fixture,
// DesktopFixture.h), by clicks: B opens a conversation's history from the
// main panel and removes it (the panel and the store agree), then, after
// the restart that starts B's roamed mail account, opens a mail delivered
// to its mailbox from the panel (subject, the cleaned body, the attachment),
// finds a notice it received in the notice pane, and opens a Chinese
// plain-text mail from the mail pane's list (its text read where the mail's
// frame shows it); a keyword narrows the conversation, and the window
// refuses none of the page's calls.
#include <ctime>

#include "DesktopFixture.h"

namespace {

using demo::ReadText;
using demo::WaitUntil;
const char* const kPanel = "jy_index.html";
const char* const kHistory = "jy_msg_record.html";

class HistoryOnWebKit : public desktop::DesktopDemo {
protected:
    static void LogInTo(Client& c) {
        LogIn(c, s_server.info()["password"]);
        if (!::testing::Test::HasFatalFailure()) WaitForPanel(c);
    }
    static void Restart(Client& c) {
        ASSERT_EQ(c.driver->Stop(), 0) << c.driver->Log();
        ASSERT_TRUE(c.driver->Start()) << c.driver->Log();
        ASSERT_TRUE(WaitUntil([&] { return c.driver->Visible("LoginWnd") == "1" && Find(c, "login.html", "#btnLogin").shown; },
                              60000))
            << c.driver->Log();
    }
    static std::string Text(Client& c, const std::string& page, const std::string& selector) {
        return Find(c, page, selector).text;
    }
    static bool Has(Client& c, const std::string& page, const std::string& selector, const std::string& text) {
        return Text(c, page, selector).find(text) != std::string::npos;
    }
    // Clicks a tab (again) until its list shows the text: a pane reads the
    // store when it is entered.
    static bool TabShows(Client& c, const std::string& tab, const std::string& selector, const std::string& text) {
        return WaitUntil([&] { return Click(c, kHistory, tab) && WaitUntil([&] { return Has(c, kHistory, selector, text); }, 2000); },
                         30000);
    }
};

std::string ChatStanza(const std::string& id, const std::string& body) {
    return "<message type='chat' id='" + id + "'><body>" + body + "</body><name>A</name><toname>B</toname></message>";
}

// A mail with an HTML body (a script in it, which the client's cleaner
// drops) and one attachment.
std::string MailMessage(const std::string& to, const std::string& subject) {
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&now));
    return "From: Carol <carol@example.org>\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nDate: " + date +
           "\r\nMessage-ID: <history-1@example.org>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"part\"\r\n\r\n"
           "--part\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
           "<p>The figures are in.</p><script>document.title = 'ran';</script>\r\n"
           "--part\r\nContent-Type: text/plain; name=\"figures.txt\"\r\n"
           "Content-Disposition: attachment; filename=\"figures.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           "UTMgZmlndXJlczogNDIK\r\n--part--\r\n";
}

// A plain-text mail in UTF-8, its subject and sender in encoded words.
std::string ChineseMail(const std::string& to) {
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&now));
    // "王芳" and "第三季度预算"
    return "From: =?UTF-8?B?546L6Iqz?= <wangfang@example.org>\r\nTo: " + to +
           "\r\nSubject: =?UTF-8?B?56ys5LiJ5a2j5bqm6aKE566X?=\r\nDate: " + date +
           "\r\nMessage-ID: <history-2@example.org>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
           "各位好：\r\n第三季度预算已发出，请查收。\r\n详情见 https://example.com/budget 。\r\n";
}

TEST_F(HistoryOnWebKit, ConversationRemovedMailAndNoticeShown) {
    const std::string user1 = s_server.info()["user1"], user2 = s_server.info()["user2"];
    const std::string jid1 = user1 + "@localhost", jid2 = user2 + "@localhost";
    Client& b = NewClient(user2);
    if (HasFailure()) return;
    LogInTo(b);
    if (HasFatalFailure()) return;

    // A writes to B twice; the panel lists the conversation.
    ASSERT_EQ(s_server.Deliver(jid2, jid1, ChatStanza("hist-1", "First figures")), "");
    ASSERT_EQ(s_server.Deliver(jid2, jid1, ChatStanza("hist-2", "Second figures")), "");
    const std::string recent = "#recentList li[data-id=\"" + jid1 + "\"]";
    ASSERT_TRUE(WaitUntil([&] { return Has(b, kPanel, recent, "Second figures"); }, 30000)) << Text(b, kPanel, "#recentList");

    // B opens its history from the item's menu: the conversation with both.
    ASSERT_TRUE(RightClick(b, kPanel, recent));
    ASSERT_TRUE(WaitUntil([&] { return Click(b, kPanel, ".menu li[data-menu=\"history\"]"); }, 5000));
    ASSERT_TRUE(WaitUntil([&] { return b.driver->Visible("ChatHistoryWnd") == "1"; }, 30000));
    const std::string conv = "#paneChats li[data-key=\"" + jid1 + "\"]";
    ASSERT_TRUE(WaitUntil([&] { return Has(b, kHistory, "#messages", "First figures") && Has(b, kHistory, "#messages", "Second figures"); },
                          30000))
        << Text(b, kHistory, "#messages");
    EXPECT_TRUE(Eval(b, kHistory, "document.querySelector(" + Quote(conv) + ").classList.contains('selected')") == "true");
    CheckStep(b, "conversation", kHistory, {conv, "#messages .msg", "#btnRemoveAll"});

    // A keyword narrows the conversation to what holds it; none shows it whole again.
    TypeInto(b, kHistory, "#keyword", "Second");
    ASSERT_TRUE(b.x->Key(XK_Return));
    EXPECT_TRUE(WaitUntil([&] { return Has(b, kHistory, "#messages", "Second figures") && !Has(b, kHistory, "#messages", "First figures"); },
                          30000))
        << Text(b, kHistory, "#messages");
    ASSERT_TRUE(Click(b, kHistory, "#keyword"));
    ASSERT_TRUE(b.x->Key(XK_a, XK_Control_L));
    ASSERT_TRUE(b.x->Key(XK_BackSpace));
    ASSERT_TRUE(b.x->Key(XK_Return));
    EXPECT_TRUE(WaitUntil([&] { return Has(b, kHistory, "#messages", "First figures"); }, 30000)) << Text(b, kHistory, "#messages");

    // Removed after the question: the page, the panel's item and the store
    // all hold nothing of it.
    ASSERT_TRUE(Click(b, kHistory, "#btnRemoveAll"));
    ASSERT_TRUE(WaitUntil([&] { return Click(b, kHistory, "#dialogOk"); }, 5000));
    EXPECT_TRUE(WaitUntil([&] { return Find(b, kHistory, "#empty").shown && !Has(b, kHistory, "#messages", "figures"); }, 30000))
        << Text(b, kHistory, "#messages");
    EXPECT_TRUE(WaitUntil([&] { return !Has(b, kPanel, recent, "figures"); }, 30000)) << Text(b, kPanel, recent);
    EXPECT_EQ(Eval(b, kHistory, "JSON.parse(JSCallAsChatHistoryFunction('getHistoryCount', " + Quote(jid1) +
                                    ", '', '1', '')).MSG[0].count"),
              "0");
    CheckStep(b, "removed", kHistory, {conv, "#empty"});

    // The mail account roamed to B at this login is listed.
    ASSERT_TRUE(TabShows(b, "#tabMail", "#paneMail", user2)) << Text(b, kHistory, "#paneMail");

    // A mail in B's mailbox; read from the next start.
    const std::string subject = "Budget review Q3";
    ASSERT_EQ(s_server.Mail(user2, MailMessage(jid2, subject)), "");
    ASSERT_EQ(s_server.Mail(user2, ChineseMail(jid2)), "");
    Restart(b);
    if (HasFatalFailure()) return;
    LogInTo(b);
    if (HasFatalFailure()) return;
    const std::string title = "Office move on Monday";
    ASSERT_EQ(s_server.Deliver(jid2, "notice.localhost", NoticeStanza("hist-notice-1", title, jid1)), "");

    // Opened from the panel's list: the history window's mail view.
    std::string mailId;
    ASSERT_TRUE(WaitUntil([&] {
        mailId = Eval(b, kPanel, "(function () { var l = document.querySelectorAll('#recentList li');"
                                 " for (var i = 0; i < l.length; i++) if (l[i].textContent.indexOf(" + Quote(subject) +
                                     ") >= 0) return l[i].getAttribute('data-id'); return ''; })()");
        return !mailId.empty();
    }, 60000)) << Text(b, kPanel, "#recentList");
    ASSERT_TRUE(Click(b, kPanel, "#recentList li[data-id=\"" + mailId + "\"]", 2));
    ASSERT_TRUE(WaitUntil([&] { return b.driver->Visible("ChatHistoryWnd") == "1"; }, 30000));
    ASSERT_TRUE(WaitUntil([&] { return Text(b, kHistory, "#mailTitle") == subject; }, 30000)) << Text(b, kHistory, "#mailTitle");
    EXPECT_TRUE(Has(b, kHistory, "#mailFrom", "carol@example.org")) << Text(b, kHistory, "#mailFrom");
    const std::string attachment = "#mailAttachments [data-att=\"figures.txt\"]";
    EXPECT_TRUE(WaitUntil([&] { return Find(b, kHistory, attachment).shown; }, 10000)) << Text(b, kHistory, "#mailAttachments");
    // The body frame shows the file the client cleaned: the text is there,
    // the script is not.
    const std::string body = ReadText(Eval(b, kHistory,
        "decodeURIComponent(document.getElementById('mailBody').getAttribute('src').replace(/^file:\\/\\//, ''))"));
    EXPECT_NE(body.find("The figures are in."), std::string::npos) << body;
    EXPECT_EQ(body.find("<script"), std::string::npos) << body;
    CheckStep(b, "mail", kHistory, {"#mailTitle", "#mailBody", attachment});

    // The notice pane lists the notice B received.
    const std::string notice = "#records li[data-key=\"notice|hist-notice-1\"]";
    ASSERT_TRUE(TabShows(b, "#tabNotices", "#records", title)) << Text(b, kHistory, "#records");
    CheckStep(b, "notices", kHistory, {"#tabNotices", notice});

    // Back in the mail pane, the Chinese plain-text mail opened from its
    // list: its subject and sender as sent, its text shown in the mail's
    // frame (WebKit finds it there), not as Latin-1 mojibake.
    const std::string chinese = "第三季度预算";
    ASSERT_TRUE(TabShows(b, "#tabMail", "#records", chinese)) << Text(b, kHistory, "#records");
    const std::string row = Eval(b, kHistory, "(function () { var l = document.querySelectorAll('#records li');"
                                              " for (var i = 0; i < l.length; i++) if (l[i].textContent.indexOf(" +
                                                  Quote(chinese) + ") >= 0) return l[i].getAttribute('data-key'); return ''; })()");
    ASSERT_FALSE(row.empty());
    ASSERT_TRUE(Click(b, kHistory, "#records li[data-key=\"" + row + "\"]", 2));
    ASSERT_TRUE(WaitUntil([&] { return Text(b, kHistory, "#mailTitle") == chinese; }, 30000)) << Text(b, kHistory, "#mailTitle");
    EXPECT_TRUE(Has(b, kHistory, "#mailFrom", "王芳 <wangfang@example.org>")) << Text(b, kHistory, "#mailFrom");
    const auto found = [&](const std::string& text) { return b.driver->Order("find", {kHistory, text}, "found", 10000); };
    EXPECT_TRUE(WaitUntil([&] { return found("第三季度预算已发出，请查收。") == "1"; }, 30000)) << found("第三季度");
    EXPECT_EQ(found("https://example.com/budget"), "1");
    EXPECT_EQ(found("\xC3\xA7\xC2\xAC\xC2\xAC"), "0");  // "ç¬¬": its first character read as Latin-1
    CheckStep(b, "chinese-mail", kHistory, {"#mailTitle", "#mailBody"});

    // Every call the page made was one its window's table takes.
    EXPECT_EQ(b.driver->Order("refused", {"ChatHistoryWnd"}, "refused", 10000), "0") << b.driver->Log();
}

}  // namespace
