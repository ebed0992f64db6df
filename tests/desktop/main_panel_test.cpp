// The main panel as two users meet it on the real backend (the shared
// desktop fixture, DesktopFixture.h), by clicks and keys: A opens a group
// from the groups tab and writes in it, looks at B's person card, loses and
// regains B as a friend through the menus; B opens a notice pushed to it
// from its OA category, restarts and finds the recent list intact, and
// opens a mail found by search. What is unread, recalled or read is the
// store's, and every view follows it.
#include <unistd.h>

#include <chrono>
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

    // Finds a person by name in the panel's search and opens the chat.
    static void OpenChat(Client& c, const std::string& jid, const std::string& name) {
        const std::string found = "#searchList li[data-jid=\"" + jid + "\"]";
        bool listed = false;
        for (int tries = 0; tries < 30 && !listed; ++tries) {
            TypeInto(c, kPanel, "#search", name);
            if (::testing::Test::HasFailure()) return;
            listed = WaitUntil([&] { return Find(c, kPanel, found).shown; }, 2000);
        }
        ASSERT_TRUE(listed) << Text(c, kPanel, "#searchList");
        ASSERT_TRUE(Click(c, kPanel, found, 2));
        ASSERT_TRUE(WaitUntil([&] { return Text(c, "dialog.html", "#headName") == name; }, 30000))
            << Text(c, "dialog.html", "#headName");
        // The result's click showed the card beside the panel: the pointer
        // passes over it and leaves it.
        if (WaitUntil([&] { return Find(c, "info.html", "#card").shown; }, 3000)) {
            const desktop::Box card = Find(c, "info.html", "#card");
            c.x->Move(card.x + card.w / 2, card.y + card.h / 2);
            c.x->Move(20, desktop::kHeight - 20);
            ASSERT_TRUE(WaitUntil([&] { return c.driver->Visible("ItemInfoWnd") != "1"; }, 10000));
        }
        // The search emptied by its clear button (at the field's right end,
        // beside the chat window): the recent list shows again.
        const desktop::Box field = Find(c, kPanel, "#search");
        ASSERT_TRUE(field.shown);
        c.x->Click(field.x + field.w - 10, field.y + field.h / 2);
        ASSERT_TRUE(WaitUntil([&] { return Find(c, kPanel, "#recentList").shown; }, 5000)) << Find(c, kPanel, "#search").text;
    }

    // What each view shows of a conversation, read in one go: the panel's
    // item, the chat's tab, the tray list's item; and whether the tray
    // blinks, which it does while anything is unread (the panel's total).
    struct Views {
        std::string panel, panelBadge, tab, tabBadge, tray, trayBadge, blink, total;
        bool BlinksAsUnread() const { return blink == (total.empty() ? "0" : "1"); }
        std::string Text() const {
            return "panel [" + panel + "|" + panelBadge + "] tab [" + tab + "|" + tabBadge + "] tray list [" + tray + "|" +
                   trayBadge + "] blink " + blink + ", all unread " + total;
        }
    };
    static Views Look(Client& c, const std::string& jid) {
        const auto read = [&](const char* page, const std::string& row) {
            const std::string text = Eval(c, page, "(function (r) { return r ? r.textContent : '<none>'; })(document.querySelector(" +
                                                       Quote(row) + "))");
            const std::string badge = Eval(c, page, "(function (r) { var b = r && r.querySelector('.badge');"
                                                    " return b ? b.textContent : ''; })(document.querySelector(" + Quote(row) + "))");
            return std::make_pair(text, badge);
        };
        Views v;
        std::tie(v.panel, v.panelBadge) = read(kPanel, "#recentList li[data-id=\"" + jid + "\"]");
        std::tie(v.tab, v.tabBadge) = read("dialog.html", "#tabs li[data-jid=\"" + jid + "\"]");
        std::tie(v.tray, v.trayBadge) = read("msg_list.html", "#items li[data-key=\"im|" + jid + "\"]");
        v.blink = c.driver->Order("blink", {}, "blink", 10000);
        v.total = Find(c, kPanel, "#badgeAll").text;
        return v;
    }
    // Until every view shows what done() wants; the time it took (ms), -1
    // when they never did (the last look in *last).
    template <class F>
    static long Follow(Client& c, const std::string& jid, F done, Views* last) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = WaitUntil([&] { return done(*last = Look(c, jid)); }, 20000);
        return ok ? long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                             .count())
                  : -1;
    }
};

// The processor time of the client's window thread (its main thread) so far, in ms.
long WindowThreadCpuMs(pid_t pid) {
    const std::string stat = desktop::ReadText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    unsigned long user = 0, system = 0;
    if (close == std::string::npos ||
        std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
        return -1;
    return long(double(user + system) * 1000.0 / double(sysconf(_SC_CLK_TCK)));
}

// Every view follows the store; how long that takes on the clock depends on
// the machine's load (the delays are printed). What the window thread spends
// on it does not: well under a second of its time. Bringing the GTK windows
// in line once copied every shadow's pixels, seconds of it, during which the
// pages waited.
constexpr long kWindowThreadMs = 1000;

void ReportDelay(const std::string& change, long ms, long windowThreadMs) {
    std::printf("state delay: %s reached every view in %ld ms (%ld ms of the window thread)\n", change.c_str(), ms,
                windowThreadMs);
    ::testing::Test::RecordProperty(change, std::to_string(ms));
}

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
    ASSERT_TRUE(WaitUntil([&] { return listed().size() == 45; }, 60000))
        << Eval(b, kPanel, oaIds) << " | listed: " << Eval(b, kPanel, "String(document.querySelectorAll('#recentList li').length)")
        << " | category: " << Eval(b, kPanel, "(document.querySelector('#categories .active') || {}).textContent")
        << " | the page answers: " << Eval(b, kPanel, "'yes'");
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

// One place holds what is unread, recalled and read: B's store. B's chat
// window shows C when A writes: the panel's item, A's tab and the tray list
// count it, the tray blinks. A recalls it: each view shows the recall and
// counts nothing, the blink stops, and so it stays after a restart. A and D
// write again: "Ignore all" on the panel clears every view. Two mails (B's
// mailbox, polled from the restart on) read in the history window's mail
// pane: the panel's mail count follows; read, they stay in "All", whichever
// category was looked at in between.
TEST_F(MainPanelOnWebKit, WhatIsUnreadIsTheStoresInEveryView) {
    const std::string user1 = s_server.info()["user1"], user2 = s_server.info()["user2"];
    const std::string jid1 = user1 + "@localhost", jid2 = user2 + "@localhost";
    const std::string name1 = s_server.info()["name1"], name2 = s_server.info()["name2"];
    const auto [userC, nameC] = Person(2);
    const auto [userD, nameD] = Person(3);
    ASSERT_FALSE(userC.empty());
    ASSERT_FALSE(userD.empty());
    const std::string jidC = userC + "@localhost", jidD = userD + "@localhost";
    const auto chat = [&](const std::string& id, const std::string& body, const std::string& name) {
        return "<message type='chat' id='" + id + "'><body>" + body + "</body><name>" + name + "</name><toname>" + name2 +
               "</toname></message>";
    };
    // Two mails wait in B's mailbox; the account roams to B at this first
    // login and is polled from the next start.
    ASSERT_EQ(s_server.Mail(user2, MailMessage(jid2, "Budget review Q3")), "");
    ASSERT_EQ(s_server.Mail(user2, MailMessage(jid2, "Budget review Q4")), "");
    Client& b = NewClient(user2);
    if (HasFailure()) return;
    LogInTo(b);
    if (HasFatalFailure()) return;
    OpenChat(b, jidC, nameC);
    if (HasFatalFailure()) return;

    // A writes: counted unread everywhere.
    Views v;
    ASSERT_EQ(s_server.Deliver(jid2, jid1, chat("st-1", "Take this back", name1)), "");
    ASSERT_GE(Follow(b, jid1, [&](const Views& v) {
        return v.panel.find("Take this back") != std::string::npos && v.panelBadge == "1" && v.tabBadge == "1" &&
               v.tray.find("Take this back") != std::string::npos && v.trayBadge == "1" && v.blink == "1";
    }, &v), 0) << v.Text();
    CheckStep(b, "unread", "dialog.html", {"#tabs li[data-jid=\"" + jid1 + "\"] .badge"});

    // A recalls it: the recall shows, nothing is counted.
    const std::string recalled = name1 + " recalled a message";
    const auto recallShown = [&](const Views& v) {
        return v.panel.find(recalled) != std::string::npos && v.panel.find("Take this back") == std::string::npos &&
               v.panelBadge.empty() && v.tab != "<none>" && v.tabBadge.empty() && v.tray.find(recalled) != std::string::npos &&
               v.trayBadge.empty() && v.BlinksAsUnread();
    };
    long cpu = WindowThreadCpuMs(b.driver->pid());
    ASSERT_EQ(s_server.Deliver(jid2, jid1, "<message type='cancel_chat' id='st-1-recall'><msgid>st-1</msgid><name>" + name1 +
                                               "</name><toname>" + name2 + "</toname></message>"),
              "");
    long ms = Follow(b, jid1, recallShown, &v);
    cpu = WindowThreadCpuMs(b.driver->pid()) - cpu;
    EXPECT_GE(ms, 0) << v.Text();
    EXPECT_LE(cpu, kWindowThreadMs) << v.Text();
    ReportDelay("a recall", ms, cpu);
    CheckStep(b, "recalled", kPanel, {"#recentList li[data-id=\"" + jid1 + "\"]"});

    // After a restart too (the chat window closed: no tab).
    Restart(b);
    if (HasFatalFailure()) return;
    LogInTo(b);
    if (HasFatalFailure()) return;
    EXPECT_GE(Follow(b, jid1, [&](const Views& v) {
        return v.panel.find(recalled) != std::string::npos && v.panelBadge.empty() &&
               v.tray.find(recalled) != std::string::npos && v.trayBadge.empty() && v.BlinksAsUnread();
    }, &v), 0) << v.Text();

    const std::string all = "#categories [data-category=\"all\"]";
    // The two mails (polled since this start) are unread on the panel.
    const std::string mails = "Array.prototype.map.call(document.querySelectorAll('#recentList li[data-type=\"745819\"]'),"
                              " function (li) { return li.getAttribute('data-id') + (li.querySelector('.badge') ? '*' : ''); })"
                              ".sort().join(',')";
    const std::string mailCount = "#categories [data-category=\"norviktype4\"] .badge";
    std::string listed;
    ASSERT_TRUE(WaitUntil([&] {
        listed = Eval(b, kPanel, mails);
        return std::count(listed.begin(), listed.end(), '*') == 2 && Text(b, kPanel, mailCount) == "2";
    }, 90000)) << listed << " / " << Text(b, kPanel, mailCount);
    // Read one by one in the history window's mail pane: the count follows.
    ASSERT_TRUE(RightClick(b, kPanel, "#recentList li[data-id=\"" + jid1 + "\"]"));
    ASSERT_TRUE(ChooseMenu(b, kPanel, "history"));
    ASSERT_TRUE(WaitUntil([&] { return b.driver->Visible("ChatHistoryWnd") == "1"; }, 30000));
    const char* const kHistory = "jy_msg_record.html";
    ASSERT_TRUE(WaitUntil([&] {
        return Click(b, kHistory, "#tabMail") &&
               WaitUntil([&] { return Text(b, kHistory, "#records").find("Budget review Q4") != std::string::npos; }, 2000);
    }, 30000)) << Text(b, kHistory, "#records");
    for (const char* subject : {"Budget review Q3", "Budget review Q4"}) {
        const std::string row = Eval(b, kHistory, "(function () { var l = document.querySelectorAll('#records li');"
                                                  " for (var i = 0; i < l.length; i++) if (l[i].textContent.indexOf(" +
                                                      Quote(subject) + ") >= 0) return l[i].getAttribute('data-key'); return ''; })()");
        ASSERT_FALSE(row.empty()) << subject;
        ASSERT_TRUE(Click(b, kHistory, "#records li[data-key=\"" + row + "\"]", 2));
        ASSERT_TRUE(WaitUntil([&] { return Text(b, kHistory, "#mailTitle") == subject; }, 30000)) << Text(b, kHistory, "#mailTitle");
        const std::string left = subject == std::string("Budget review Q3") ? "1" : "";
        const auto start = std::chrono::steady_clock::now();
        cpu = WindowThreadCpuMs(b.driver->pid());
        ASSERT_TRUE(WaitUntil([&] { return Text(b, kPanel, mailCount) == left; }, 20000)) << Text(b, kPanel, mailCount);
        ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        cpu = WindowThreadCpuMs(b.driver->pid()) - cpu;
        EXPECT_LE(cpu, kWindowThreadMs);
        ReportDelay(std::string("a mail read (") + subject + ")", ms, cpu);
        ASSERT_TRUE(Click(b, kHistory, "#mailBack"));
        ASSERT_TRUE(WaitUntil([&] { return Find(b, kHistory, "#records").shown; }, 10000));
    }
    // Both listed in "All", read; and still after a look at the mail category.
    listed = Eval(b, kPanel, mails);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), ','), 1) << listed;
    EXPECT_EQ(listed.find('*'), std::string::npos) << listed;
    ASSERT_TRUE(Click(b, kPanel, "#categories [data-category=\"norviktype4\"]"));
    ASSERT_TRUE(Click(b, kPanel, all));
    EXPECT_TRUE(WaitUntil([&] { return Eval(b, kPanel, mails) == listed; }, 5000)) << Eval(b, kPanel, mails);
    CheckStep(b, "mails-read", kPanel, {all, "#recentList li[data-type=\"745819\"]"});
    ASSERT_TRUE(Click(b, kHistory, "#btnExit"));
    ASSERT_TRUE(WaitUntil([&] { return b.driver->Visible("ChatHistoryWnd") == "0"; }, 10000));

    // A and D write while B's chat shows C; "Ignore all" clears every view.
    OpenChat(b, jidC, nameC);
    if (HasFatalFailure()) return;
    ASSERT_EQ(s_server.Deliver(jid2, jid1, chat("st-2", "Lunch?", name1)), "");
    ASSERT_EQ(s_server.Deliver(jid2, jidD, chat("st-3", "Coffee?", nameD)), "");
    for (const std::string& jid : {jid1, jidD})
        ASSERT_GE(Follow(b, jid, [&](const Views& v) {
            return v.panelBadge == "1" && v.tabBadge == "1" && v.trayBadge == "1" && v.blink == "1";
        }, &v), 0) << jid << ": " << v.Text();
    cpu = WindowThreadCpuMs(b.driver->pid());
    ASSERT_TRUE(Click(b, kPanel, "#btnIgnoreAll"));
    const auto cleared = [&](const Views& v) {
        return v.panel != "<none>" && v.panelBadge.empty() && v.tab != "<none>" && v.tabBadge.empty() &&
               v.tray != "<none>" && v.trayBadge.empty() && v.blink == "0";
    };
    ms = Follow(b, jid1, cleared, &v);
    cpu = WindowThreadCpuMs(b.driver->pid()) - cpu;
    EXPECT_GE(ms, 0) << v.Text();
    EXPECT_LE(cpu, kWindowThreadMs) << v.Text();
    ReportDelay("\"Ignore all\"", ms, cpu);
    EXPECT_GE(Follow(b, jidD, cleared, &v), 0) << v.Text();
    EXPECT_EQ(Text(b, kPanel, "#badgeAll"), "");
    CheckStep(b, "ignored-all", "dialog.html", {"#tabs li[data-jid=\"" + jidD + "\"]"});
}

}  // namespace
