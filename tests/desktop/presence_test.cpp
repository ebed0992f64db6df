// Presence that follows a person, on the real backend by clicks and keys
// (the shared desktop fixture, DesktopFixture.h): A shows B in the
// organisation tree, in a search result, in a chat and on B's card; B sets
// Away, closes the program, starts it and logs in again. Each change shows
// in all four of A's views, the tree's department count with it, within
// 2 s; the delays are printed. B comes back as it left: Away.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

#include "DesktopFixture.h"

namespace {

using demo::WaitUntil;
using Clock = std::chrono::steady_clock;
const char* const kPanel = "jy_index.html";
const char* const kChat = "dialog.html";
const char* const kCard = "info.html";
constexpr int kWithinMs = 2000;

class PresenceOnWebKit : public desktop::DesktopDemo {
protected:
    // What A's views show of the person: the tree's dot, the search
    // result's, the chat head's and the card's (their presence words), and
    // the count of the department the person is in.
    struct Shown {
        std::string tree, search, chat, card, count;
        bool All(const std::string& word) const { return tree == word && search == word && chat == word && card == word; }
        std::string Text() const {
            return "tree " + tree + ", search " + search + ", chat " + chat + ", card " + card + ", department " + count;
        }
    };
    static std::string Word(const std::string& className) {
        for (const char* w : {"online", "away", "busy", "dnd", "offline"})
            if (className.find(std::string(" ") + w) != std::string::npos) return w;
        return "?" + className;
    }
    static Shown Read(Client& a, const std::string& jid) {
        Shown s;
        const std::string panel = Eval(a, kPanel,
            "(function (j) { function c(s) { var e = document.querySelector(s); return e ? e.className : ''; }"
            " var row = document.querySelector('#orgTree .node[data-jid=\"' + j + '\"]');"
            " var dept = row ? row.closest('ul').parentNode.querySelector('.node .count') : null;"
            " return [c('#orgTree .node[data-jid=\"' + j + '\"] .dot'), c('#searchList li[data-jid=\"' + j + '\"] .dot'),"
            "         dept ? dept.textContent : ''].join('|'); })(" + Quote(jid) + ")");
        std::vector<std::string> f;
        std::stringstream in(panel);
        for (std::string part; std::getline(in, part, '|');) f.push_back(part);
        f.resize(3);
        s.tree = Word(f[0]);
        s.search = Word(f[1]);
        s.count = f[2];
        s.chat = Word(Eval(a, kChat, "document.getElementById('headDot').className"));
        s.card = Word(Eval(a, kCard, "document.getElementById('itemid').textContent === " + Quote(jid) +
                                         " ? document.getElementById('online').className : ''"));
        return s;
    }
    // Until every view shows the word (and the count, when given): the
    // milliseconds since start, or -1 after 30 s.
    static long WaitShown(Client& a, const std::string& jid, const std::string& word, const std::string& count,
                          Clock::time_point start, Shown* last) {
        const auto end = start + std::chrono::seconds(30);
        for (;;) {
            *last = Read(a, jid);
            const auto now = Clock::now();
            if (last->All(word) && (count.empty() || last->count == count))
                return long(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
            if (now > end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // The department count "(online/members)" with the online figure moved.
    static std::string Moved(const std::string& count, int by) {
        int online = 0, members = 0;
        if (std::sscanf(count.c_str(), "(%d/%d)", &online, &members) != 2) return "?" + count;
        return "(" + std::to_string(online + by) + "/" + std::to_string(members) + ")";
    }

    // A opens the tree's departments one after another, as a user looks
    // for someone, until the person's row is there.
    static bool ShowInTree(Client& a, const std::string& jid) {
        const std::string row = "#orgTree .node[data-jid=\"" + jid + "\"]";
        return WaitUntil([&] {
            if (Eval(a, kPanel, "document.querySelector(" + Quote(row) + ") !== null") == "true") {
                Eval(a, kPanel, "(function (r) { r.scrollIntoView({ block: 'center' }); return ''; })(document.querySelector(" +
                                    Quote(row) + "))");
                return Find(a, kPanel, row).shown;
            }
            // The next closed unit or department shown.
            const std::string path = Eval(a, kPanel,
                "(function () { var rows = document.querySelectorAll('#orgTree .node[data-path]');"
                " for (var i = 0; i < rows.length; i++) { var t = rows[i].querySelector('.twisty');"
                "   if (rows[i].offsetParent && t && t.textContent === '\\u25b8' && rows[i].getAttribute('data-path') !== '0000')"
                "     { rows[i].scrollIntoView({ block: 'center' }); return rows[i].getAttribute('data-path'); } }"
                " return ''; })()");
            if (!path.empty()) Click(a, kPanel, "#orgTree .node[data-path=\"" + path + "\"]");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return false;
        }, 90000);
    }

    // B picks a presence in the panel's list by keys: the list opened by a
    // click, the entry below the current one, Enter.
    static void PickStatus(Client& b, const std::string& value) {
        ASSERT_TRUE(WaitUntil([&] {
            if (Eval(b, kPanel, "document.getElementById('myStatus').value") == value) return true;
            if (!Click(b, kPanel, "#myStatus")) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            b.x->Key(XK_Down);
            b.x->Key(XK_Return);
            return WaitUntil([&] { return Eval(b, kPanel, "document.getElementById('myStatus').value") == value; }, 1000);
        }, 20000)) << Eval(b, kPanel, "document.getElementById('myStatus').value");
    }

    static void Report(const std::string& change, long ms) {
        std::printf("presence delay: %s reached every view of A in %ld ms\n", change.c_str(), ms);
        ::testing::Test::RecordProperty(change, std::to_string(ms));
    }
};

TEST_F(PresenceOnWebKit, AwayLogoutAndLoginReachEveryViewWithinTwoSeconds) {
    const std::string user2 = s_server.info()["user2"];
    const std::string jid2 = user2 + "@localhost";
    const std::string name2 = s_server.info()["name2"];
    Client& a = NewClient(s_server.info()["user1"]);
    Client& b = NewClient(user2);
    if (HasFailure()) return;
    LogInTo(a);
    if (HasFatalFailure()) return;
    LogInTo(b);
    if (HasFatalFailure()) return;

    // A: B in the tree, found by search, in a chat opened from the result,
    // and B's card shown by a click on the result (the pointer rests there).
    ASSERT_TRUE(Click(a, kPanel, "#tabOrg"));
    ASSERT_TRUE(ShowInTree(a, jid2)) << Find(a, kPanel, "#orgTree").text;
    CheckStep(a, "tree", kPanel, {"#orgTree .node[data-jid=\"" + jid2 + "\"] .dot"});
    // Typed again when a key went astray (characters the keyboard has no
    // key for take a spare key each, which a loaded X server may miss).
    const std::string found = "#searchList li[data-jid=\"" + jid2 + "\"]";
    bool listed = false;
    for (int tries = 0; tries < 5 && !listed; ++tries) {
        ASSERT_TRUE(Click(a, kPanel, "#search"));
        ASSERT_TRUE(a.x->Key(XK_a, XK_Control_L));
        ASSERT_TRUE(a.x->Type(name2));
        listed = WaitUntil([&] { return Find(a, kPanel, found).shown; }, 10000);
    }
    ASSERT_TRUE(listed) << Find(a, kPanel, "#search").text << ": " << Find(a, kPanel, "#searchList").text;
    ASSERT_TRUE(Click(a, kPanel, found, 2));
    ASSERT_TRUE(WaitUntil([&] { return Find(a, kChat, "#headName").text == name2; }, 30000));
    CheckStep(a, "chat", kChat, {"#headName", "#headDot"});
    // The chat stands over the panel's left part: the row's right end.
    ASSERT_TRUE(WaitUntil([&] {
        const desktop::Box row = Find(a, kPanel, found);
        if (!row.shown) return false;
        a.x->Click(row.x + row.w - 12, row.y + row.h / 2);
        return WaitUntil([&] {
            return a.driver->Visible("ItemInfoWnd") == "1" && Find(a, kCard, "#itemid").text == jid2;
        }, 3000);
    }, 20000)) << a.driver->Visible("ItemInfoWnd");

    Shown shown;
    ASSERT_GE(WaitShown(a, jid2, "online", "", Clock::now(), &shown), 0) << shown.Text();
    const std::string present = shown.count;
    CheckStep(a, "online", kCard, {"#online", "#name"});

    // B goes away: the same count (away is present).
    PickStatus(b, "2");
    if (HasFatalFailure()) return;
    auto start = Clock::now();
    long ms = WaitShown(a, jid2, "away", present, start, &shown);
    ASSERT_GE(ms, 0) << shown.Text();
    Report("away", ms);
    EXPECT_LE(ms, kWithinMs) << shown.Text();
    CheckStep(a, "away", kCard, {"#online"});
    CheckStep(a, "away-chat", kChat, {"#headDot"});

    // B closes the program (the close prompt's exit): offline, one fewer
    // in the department. With neither a tray host nor a window manager the
    // prompt only asks whether to exit; otherwise exit is one of its choices.
    ASSERT_TRUE(Click(b, kPanel, "#btnExit"));
    ASSERT_TRUE(WaitUntil([&] { return TipShown(b); }, 20000)) << b.driver->Log();
    const std::string exit = "input[name=choice][value=exit]";
    if (Find(b, "norvik_tooltip.html", exit).shown) {
        ASSERT_TRUE(WaitUntil([&] {
            return Click(b, "norvik_tooltip.html", exit) &&
                   Eval(b, "norvik_tooltip.html", "document.querySelector(" + Quote(exit) + ").checked") == "true";
        }, 10000));
        CheckStep(b, "exit", "norvik_tooltip.html", {exit, "#btnOk"});
    } else {
        EXPECT_EQ(Find(b, "norvik_tooltip.html", "#text").text, "Exit the program?");
        CheckStep(b, "exit", "norvik_tooltip.html", {"#text", "#btnOk"});
    }
    ASSERT_TRUE(Click(b, "norvik_tooltip.html", "#btnOk"));
    start = Clock::now();
    ms = WaitShown(a, jid2, "offline", Moved(present, -1), start, &shown);
    ASSERT_GE(ms, 0) << shown.Text() << " (was " << present << ")";
    Report("logout", ms);
    EXPECT_LE(ms, kWithinMs) << shown.Text();
    CheckStep(a, "offline", kPanel, {found});
    EXPECT_GE(b.driver->WaitFor([](const e2e::ClientDriver::Fields& f) { return !f.empty() && f[0] == "exited"; },
                                30000), 0) << b.driver->Log();
    EXPECT_EQ(b.driver->Stop(), 0) << b.driver->Log();

    // B starts the program and logs in again: present, the count back.
    StartProgram(b);
    if (HasFatalFailure()) return;
    LogIn(b, s_server.info()["password"]);
    if (HasFatalFailure()) return;
    start = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return !Find(b, kPanel, "#myName").text.empty(); }, 90000)) << b.driver->Log();
    const long panelMs = long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    // The client comes back with the presence its user chose last (Away).
    std::string chosen;
    ASSERT_TRUE(WaitUntil([&] { return !(chosen = Eval(b, kPanel, "document.getElementById('myStatus').value")).empty(); }));
    EXPECT_EQ("2", chosen);
    ms = WaitShown(a, jid2, chosen == "2" ? "away" : "online", present, start, &shown);
    ASSERT_GE(ms, 0) << shown.Text();
    Report("login (from Enter)", ms);
    Report("login (after B's panel showed)", std::max(0L, ms - panelMs));
    EXPECT_LE(ms - panelMs, kWithinMs) << shown.Text();
    CheckStep(a, "back", kCard, {"#online"});
}

// While A's session is down (the server closes A's streams and keeps A away
// for a while), A's panel says nothing of anyone's presence and shows A
// offline; both come back with the session.
TEST_F(PresenceOnWebKit, WhileTheLinkIsDownNobodysPresenceIsShown) {
    const std::string user1 = s_server.info()["user1"], user2 = s_server.info()["user2"];
    const std::string jid2 = user2 + "@localhost";
    Client& a = NewClient(user1);
    Client& b = NewClient(user2);
    if (HasFailure()) return;
    LogInTo(a);
    if (HasFatalFailure()) return;
    LogInTo(b);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Click(a, kPanel, "#tabOrg"));
    ASSERT_TRUE(ShowInTree(a, jid2)) << Find(a, kPanel, "#orgTree").text;
    const std::string dot = "(function () { var e = document.querySelector('#orgTree .node[data-jid=\"" + jid2 +
                            "\"] .dot'); return e ? e.className : ''; })()";
    auto own = [&] { return Eval(a, kPanel, "document.getElementById('myStatus').value"); };
    ASSERT_TRUE(WaitUntil([&] { return Eval(a, kPanel, dot) == "dot online" && own() == "1"; }, 30000))
        << Eval(a, kPanel, dot) << " " << own();

    EXPECT_EQ(s_server.Kick(user1, 15), "");
    ASSERT_TRUE(WaitUntil([&] { return Find(a, kPanel, "#linkNotice").shown; }, 30000));
    EXPECT_TRUE(WaitUntil([&] { return own() == "0" && Eval(a, kPanel, dot) == "dot unknown"; }, 10000))
        << own() << " " << Eval(a, kPanel, dot);
    EXPECT_EQ(Eval(a, kPanel, "String(document.getElementById('myStatus').disabled)"), "true");
    CheckStep(a, "link down", kPanel, {"#myStatus", "#linkNotice"});

    ASSERT_TRUE(WaitUntil([&] { return !Find(a, kPanel, "#linkNotice").shown; }, 120000)) << a.driver->Log();
    EXPECT_TRUE(WaitUntil([&] { return own() == "1" && Eval(a, kPanel, dot) == "dot online"; }, 30000))
        << own() << " " << Eval(a, kPanel, dot);
    CheckStep(a, "link back", kPanel, {"#myStatus"});
}

}  // namespace
