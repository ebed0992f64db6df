// The main panel as two users meet it on the real backend (the shared
// desktop fixture, DesktopFixture.h), by clicks and keys: A opens a group
// from the groups tab and writes in it, looks at B's person card, loses and
// regains B as a friend through the menus; B opens a notice pushed to it
// from its OA category, restarts and finds the recent list intact, and
// opens a mail found by search.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "DesktopFixture.h"

namespace {

using demo::WaitUntil;
const char* const kPanel = "jy_index.html";

class MainPanelOnWebKit : public desktop::DesktopDemo {
protected:
    static void LogInTo(Client& c) {
        LogIn(c, s_server.info()["password"]);
        if (!::testing::Test::HasFatalFailure()) WaitForPanel(c);
    }

    // The same client started again on its home: the login page is up.
    static void Restart(Client& c) {
        ASSERT_EQ(c.driver->Stop(), 0) << c.driver->Log();
        ASSERT_TRUE(c.driver->Start()) << c.driver->Log();
        ASSERT_TRUE(WaitUntil([&] { return c.driver->Visible("LoginWnd") == "1" && Find(c, "login.html", "#btnLogin").shown; },
                              60000))
            << c.driver->Log();
    }

    static void ScrollTo(Client& c, const std::string& selector) {
        Eval(c, kPanel, "(function (r) { if (r) r.scrollIntoView({ block: 'center' }); return ''; })"
                        "(document.querySelector(" + Quote(selector) + "))");
    }

    // The friend's row on the friends tab, its group opened (a click on the
    // group's header) and scrolled to as a user would; false when it is
    // not listed.
    static bool ShowFriend(Client& c, const std::string& jid) {
        const std::string row = FriendRow(jid);
        const std::string group = Eval(c, kPanel,
            "(function (r) { return r ? r.closest('li.fgroup').getAttribute('data-group') : ''; })"
            "(document.querySelector(" + Quote(row) + "))");
        if (group.empty()) return false;
        const std::string head = "#friendList li[data-group=\"" + group + "\"] > .fhead";
        if (Eval(c, kPanel, "document.querySelector(" + Quote(head) + ").nextSibling.classList.contains('hidden')") ==
            "true") {
            ScrollTo(c, head);
            Click(c, kPanel, head);
        }
        ScrollTo(c, row);
        return WaitUntil([&] { return Find(c, kPanel, row).shown; }, 3000);
    }
    static std::string FriendRow(const std::string& jid) { return "#friendList li[data-jid=\"" + jid + "\"]"; }

    // The entry of an open context menu, clicked once it shows.
    static bool ChooseMenu(Client& c, const std::string& page, const std::string& entry) {
        return WaitUntil([&] { return Click(c, page, ".menu li[data-menu=\"" + entry + "\"]"); }, 5000);
    }

    static std::string Text(Client& c, const std::string& page, const std::string& selector) {
        return Find(c, page, selector).text;
    }

    // Whether the page set beside the program holds that file (with that
    // text in it): the windows other pages belong to are checked as far as
    // their pages go.
    static bool PageSetHas(const std::string& file, const std::string& text = std::string()) {
        const char* program = std::getenv("VANTRO_PROGRAM_DIR");
        if (!program) return false;
        std::ifstream in(std::string(program) + "/html/" + file, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return in.is_open() && content.str().find(text) != std::string::npos;
    }
    static bool Shows(Client& c, const std::string& page, const std::string& text) {
        return Eval(c, page, "document.body.innerText").find(text) != std::string::npos;
    }
};

std::string MailMessage(const std::string& to, const std::string& subject) {
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&now));
    return "From: Carol <carol@example.org>\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nDate: " + date +
           "\r\nMessage-ID: <budget-1@example.org>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/html; charset=utf-8\r\n\r\n<p>The figures are in.</p>\r\n";
}

TEST_F(MainPanelOnWebKit, TwoUsersByClicksAndKeys) {
    const std::string user1 = s_server.info()["user1"], user2 = s_server.info()["user2"];
    const std::string jid1 = user1 + "@localhost", jid2 = user2 + "@localhost";
    const std::string name2 = s_server.info()["name2"];
    Client& a = NewClient(user1);
    Client& b = NewClient(user2);
    if (HasFailure()) return;
    LogInTo(a);
    if (HasFatalFailure()) return;
    LogInTo(b);
    if (HasFatalFailure()) return;

    // A: the seeded groups are listed on the groups tab; a double click
    // opens the chat, where a message is sent by typing.
    ASSERT_TRUE(Click(a, kPanel, "#tabGroups"));
    std::string group;
    ASSERT_TRUE(WaitUntil([&] { return !(group = Text(a, kPanel, "#groupList li[data-key] .name")).empty(); }, 60000))
        << Text(a, kPanel, "#groupList");
    CheckStep(a, "groups", kPanel, {"#tabGroups", "#groupList li[data-key]", "#btnNewGroup"});
    ASSERT_TRUE(Click(a, kPanel, "#groupList li[data-key]", 2));
    ASSERT_TRUE(WaitUntil([&] { return Text(a, "dialog.html", "#headName") == group; }, 30000))
        << Text(a, "dialog.html", "#headName");
    const std::string said = "Hello to the group";
    TypeInto(a, "dialog.html", "#input", said);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(a.x->Key(XK_Return));
    ASSERT_TRUE(WaitUntil([&] { return Text(a, "dialog.html", "#messages").find(said) != std::string::npos; }));
    CheckStep(a, "group-chat", "dialog.html", {"#headName", "#input"});
    // Closed again: it stands over the panel (no window manager here).
    ASSERT_TRUE(Click(a, "dialog.html", "#btnExit"));
    ASSERT_TRUE(WaitUntil([&] { return a.driver->Visible("ChatWnd") == "0"; }));
    ASSERT_TRUE(Click(a, kPanel, "#tabRecent"));
    ASSERT_TRUE(WaitUntil([&] { return Text(a, kPanel, "#recentList").find(said) != std::string::npos; }))
        << Text(a, kPanel, "#recentList");

    // A: B is a friend; removed through the friend's menu (confirmed).
    ASSERT_TRUE(Click(a, kPanel, "#tabFriends"));
    ASSERT_TRUE(WaitUntil([&] { return ShowFriend(a, jid2); }, 60000)) << Text(a, kPanel, "#friendList");
    CheckStep(a, "friends", kPanel, {"#tabFriends", FriendRow(jid2)});
    ASSERT_TRUE(RightClick(a, kPanel, FriendRow(jid2)));
    ASSERT_TRUE(ChooseMenu(a, kPanel, "unfriend"));
    ASSERT_TRUE(WaitUntil([&] { return Click(a, kPanel, "#dialogOk"); }, 5000));
    ASSERT_TRUE(WaitUntil([&] {
        return Eval(a, kPanel, "document.querySelector(" + Quote(FriendRow(jid2)) + ") === null") == "true";
    })) << Text(a, kPanel, "#friendList");

    // A spelled-out surname finds the people of that name, not everyone.
    TypeInto(a, kPanel, "#search", "zhang");
    if (HasFatalFailure()) return;
    const std::string people = "Array.prototype.map.call(document.querySelectorAll('#searchList li.result-people'),"
                               " function (li) { return li.querySelector('.name').textContent; }).join('|')";
    std::string zhangs;
    ASSERT_TRUE(WaitUntil([&] { return !(zhangs = Eval(a, kPanel, people)).empty(); }, 30000))
        << Text(a, kPanel, "#searchList");
    {
        std::istringstream in(zhangs);
        size_t count = 0;
        for (std::string name; std::getline(in, name, '|'); ++count)
            EXPECT_EQ(name.rfind("张", 0), 0u) << name << " found for \"zhang\"";
        EXPECT_LE(count, 5u) << zhangs;
    }
    // A finds B by name; a click on the result shows B's card with every
    // field the directory has; it goes when the pointer leaves.
    TypeInto(a, kPanel, "#search", name2);
    if (HasFatalFailure()) return;
    const std::string found = "#searchList li[data-jid=\"" + jid2 + "\"]";
    ASSERT_TRUE(WaitUntil([&] { return Find(a, kPanel, found).shown; }, 30000)) << Text(a, kPanel, "#searchList");
    CheckStep(a, "search", kPanel, {found});
    ASSERT_TRUE(Click(a, kPanel, found));
    ASSERT_TRUE(WaitUntil([&] { return a.driver->Visible("ItemInfoWnd") == "1" && Text(a, "info.html", "#itemid") == jid2; },
                          10000))
        << a.driver->Visible("ItemInfoWnd") << " " << Text(a, "info.html", "#card");
    EXPECT_EQ(Text(a, "info.html", "#name"), name2);
    const std::vector<std::string> fields = {"#name", "#department", "#position", "#telphone", "#handphone", "#mail"};
    for (const std::string& f : fields) EXPECT_FALSE(Text(a, "info.html", f).empty()) << f;
    CheckStep(a, "card", "info.html", fields);
    a.x->Move(20, desktop::kHeight - 20);
    EXPECT_TRUE(WaitUntil([&] { return a.driver->Visible("ItemInfoWnd") == "0"; }, 10000));

    // A adds B again from the result's menu (into the first friend group
    // when there is a choice); the friends tab lists B. Friends are a
    // personal list: nothing is asked of B, whose own list keeps A.
    ASSERT_TRUE(RightClick(a, kPanel, found));
    ASSERT_TRUE(ChooseMenu(a, kPanel, "friend"));
    if (WaitUntil([&] { return Find(a, kPanel, "#friendGroupChoice").shown; }, 2000)) {
        ASSERT_TRUE(Click(a, kPanel, "#dialogOk"));
    }
    // The client's tip says so; the user closes it.
    ASSERT_TRUE(WaitUntil([&] { return !Text(a, "norvik_tooltip.html", "#text").empty(); }, 10000));
    CheckStep(a, "friend-tip", "norvik_tooltip.html", {"#text", "#btnOk"});
    ASSERT_TRUE(Click(a, "norvik_tooltip.html", "#btnOk"));
    ASSERT_TRUE(WaitUntil([&] { return a.driver->Visible("WarnMessageWnd") != "1"; }, 10000));
    ASSERT_TRUE(Click(a, kPanel, "#tabFriends"));
    ASSERT_TRUE(WaitUntil([&] { return ShowFriend(a, jid2); }, 30000)) << Text(a, kPanel, "#friendList");
    CheckStep(a, "friend-added", kPanel, {FriendRow(jid2)});
    ASSERT_TRUE(Click(b, kPanel, "#tabFriends"));
    ASSERT_TRUE(WaitUntil([&] { return ShowFriend(b, jid1); }, 30000)) << Text(b, kPanel, "#friendList");
    CheckStep(b, "friends", kPanel, {FriendRow(jid1)});

    // B: a notice pushed by the notice service is listed with the mail and
    // notices; a double click opens it in the notice window.
    const std::string notice = "desk-notice-1", title = "Fire drill on Friday";
    ASSERT_EQ(s_server.Deliver(jid2, "notice.localhost", NoticeStanza(notice, title, jid1)), "");
    ASSERT_TRUE(Click(b, kPanel, "#tabRecent"));
    const std::string category = "#categories [data-category=\"norviktype4\"]";
    ASSERT_TRUE(WaitUntil([&] { return Click(b, kPanel, category); }, 5000));
    const std::string noticeRow = "#recentList li[data-id=\"" + notice + "\"]";
    ASSERT_TRUE(WaitUntil([&] { return Text(b, kPanel, noticeRow).find(title) != std::string::npos; }, 30000))
        << Text(b, kPanel, "#recentList");
    CheckStep(b, "notice-listed", kPanel, {category, noticeRow});
    ASSERT_TRUE(Click(b, kPanel, noticeRow, 2));
    EXPECT_TRUE(WaitUntil([&] { return b.driver->Visible("NoticeWnd") == "1"; }, 30000)) << b.driver->Visible("NoticeWnd");
    EXPECT_TRUE(WaitUntil([&] { return Find(b, "jy_notice.html", "#title").text == title; }, 30000))
        << Find(b, "jy_notice.html", "body").text;
    CheckStep(b, "notice-open", "jy_notice.html", {"#title"});
    ASSERT_TRUE(Click(b, "jy_notice.html", "#btnExit"));
    ASSERT_TRUE(WaitUntil([&] { return b.driver->Visible("NoticeWnd") != "1"; }, 10000));

    // B: 45 OA messages of one category (ids 7700101 to 7700145, the OA
    // system's numbers), which the client sends in pages of 20: every one is
    // listed, the pinned first, then the newest.
    for (int i = 1; i <= 45; ++i) {
        char stanza[512];
        std::snprintf(stanza, sizeof stanza,
                      "<message type='oamsg' id='oa45-%d'><SI>m1</SI><SN>Approvals</SN><C>Request %d</C>"
                      "<ML>http://oa.localhost/%d</ML><MT>1</MT><MI>%d</MI><T>2026-01-02 10:%02d:00</T>"
                      "<IR>0</IR></message>",
                      i, i, i, 7700100 + i, i);
        ASSERT_EQ(s_server.Deliver(jid2, "localhost", stanza), "");
    }
    const std::string oaCategory = "#categories [data-category=\"norviktype1\"]";
    const std::string oaIds = "Array.prototype.map.call(document.querySelectorAll('#recentList li[data-id^=\"77001\"]'),"
                              " function (li) { return li.getAttribute('data-id'); }).join(',')";
    auto listed = [&] {
        std::vector<std::string> ids;
        std::istringstream in(Eval(b, kPanel, oaIds));
        for (std::string id; std::getline(in, id, ',');) ids.push_back(id);
        return ids;
    };
    ASSERT_TRUE(WaitUntil([&] { return Click(b, kPanel, oaCategory); }, 5000));
    ASSERT_TRUE(WaitUntil([&] { return listed().size() == 45; }, 60000)) << Eval(b, kPanel, oaIds);
    // The oldest is pinned from its menu; the category asked for again.
    const std::string oldest = "#recentList li[data-id=\"7700101\"]";
    Eval(b, kPanel, "document.querySelector(" + Quote(oldest) + ").scrollIntoView({ block: 'center' }), ''");
    ASSERT_TRUE(RightClick(b, kPanel, oldest));
    ASSERT_TRUE(ChooseMenu(b, kPanel, "pin"));
    ASSERT_TRUE(WaitUntil([&] {
        return Eval(b, kPanel, "String(!!document.querySelector(" + Quote(oldest + ".pinned") + "))") == "true";
    }, 5000));
    // (The pin is stored by a worker of its own: the category is asked for
    // again until the list shows it.)
    int polls = 0;
    ASSERT_TRUE(WaitUntil([&] {
        if (polls++ % 60 == 0) {
            Click(b, kPanel, "#categories [data-category=\"all\"]");
            Click(b, kPanel, oaCategory);
        }
        const std::vector<std::string> ids = listed();
        return ids.size() == 45 && ids[0] == "7700101" && ids[1] == "7700145" && ids[44] == "7700102";
    }, 30000)) << Eval(b, kPanel, oaIds);
    Eval(b, kPanel, "document.querySelector(" + Quote(oldest) + ").scrollIntoView({ block: 'center' }), ''");
    CheckStep(b, "oa-category", kPanel, {oaCategory, oldest});

    // B: a mail waits in B's mailbox; the mail account roamed to B at the
    // first login is polled from the next start. After the restart the
    // recent list still holds the group's conversation.
    const std::string subject = "Budget review Q3";
    ASSERT_EQ(s_server.Mail(user2, MailMessage(jid2, subject)), "");
    Restart(b);
    if (HasFatalFailure()) return;
    LogInTo(b);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitUntil([&] { return Text(b, kPanel, "#recentList").find(said) != std::string::npos; }, 30000))
        << Text(b, kPanel, "#recentList");
    EXPECT_FALSE(Find(b, kPanel, "#recentEmpty").shown);
    CheckStep(b, "restarted", kPanel, {"#recentList li"});

    // B finds the mail by its subject and opens it from the result: the
    // history window shows its mail view.
    ASSERT_TRUE(WaitUntil([&] { return Text(b, kPanel, "#recentList").find(subject) != std::string::npos; }, 60000))
        << Text(b, kPanel, "#recentList");
    TypeInto(b, kPanel, "#search", "Budget");
    if (HasFatalFailure()) return;
    const std::string mail = "#searchList li.result-norvik";
    ASSERT_TRUE(WaitUntil([&] { return Text(b, kPanel, mail).find(subject) != std::string::npos; }, 30000))
        << Text(b, kPanel, "#searchList");
    CheckStep(b, "mail-found", kPanel, {mail});
    ASSERT_TRUE(Click(b, kPanel, mail, 2));
    EXPECT_TRUE(WaitUntil([&] { return b.driver->Visible("ChatHistoryWnd") == "1"; }, 30000))
        << b.driver->Visible("ChatHistoryWnd");
    if (PageSetHas("js/history.js", "JyMailObj_openMailForMain")) {
        EXPECT_TRUE(WaitUntil([&] { return Shows(b, "jy_msg_record.html", subject); }, 30000));
    }
    CheckStep(b, "mail-open", "jy_msg_record.html", {"body"});
}

}  // namespace
