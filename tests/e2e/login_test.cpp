// End to end on loopback: two client drivers (the main program's own code,
// scripted pages) logged in as two employees of one generated organisation,
// against prosody, the HTTP test server and dovecot from the stack fixture.
#include <gtest/gtest.h>
#include <cjson/cJSON.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ClientDriver.h"
#include "E2eSteps.h"
#include "StackFixture.h"

namespace {

using e2e::ClientDriver;

using e2e::Query;
using e2e::ReadText;
using e2e::StoreFile;
using e2e::WaitUntil;

class EndToEnd : public e2e::StackTest {
protected:
    static std::string Count(const std::string& store, const std::string& body) {
        return Query(store, "SELECT COUNT(*) FROM ChatMsgInfo WHERE body='" + body + "'");
    }

    // The login names jy.cfg remembers.
    static std::set<std::string> RememberedUsers(const ClientDriver& d) {
        std::set<std::string> names;
        cJSON* root = cJSON_Parse(ReadText(d.home() + "/data/Vantro/conf/jy.cfg").c_str());
        const cJSON* entry = nullptr;
        cJSON_ArrayForEach(entry, cJSON_GetObjectItem(root, "USR")) {
            const cJSON* name = cJSON_GetObjectItem(entry, "name");
            if (cJSON_IsString(name)) names.insert(name->valuestring);
        }
        cJSON_Delete(root);
        return names;
    }
};

// Both programs start beside each other, show their login pages and end
// cleanly on a termination signal.
TEST_F(EndToEnd, TwoProgramsStartAndEnd) {
    a_ = NewDriver("a");
    b_ = NewDriver("b");
    for (ClientDriver* d : {a_.get(), b_.get()}) {
        SCOPED_TRACE(d->name());
        ASSERT_GE(d->WaitLoad("login.html"), 0) << d->Log();
        EXPECT_GE(d->WaitLoad("jy_index.html"), 0);
        EXPECT_GT(d->Threads(), 2);
    }
    StopCleanly(*a_);
    StopCleanly(*b_);
}

// Two new users log in at once on new computers: the account probe, the
// session, the organisation's full sync, the own profile on the pages, the
// main panel shown and the login window hidden; after the end each store
// holds the whole organisation and passes its integrity check, and jy.cfg
// remembers the user.
TEST_F(EndToEnd, FirstLoginOfNewUsers) {
    a_ = NewDriver("a");
    b_ = NewDriver("b");
    const std::string accounts[2] = {s_stack->accounts()[0], s_stack->accounts()[1]};
    ClientDriver* drivers[2] = {a_.get(), b_.get()};
    for (int i = 0; i < 2; ++i) LogIn(*drivers[i], accounts[i]);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(accounts[i]);
        ClientDriver& d = *drivers[i];
        EXPECT_GE(d.WaitTold("login.html", "linkip"), 0);
        WaitForMainPanel(d);
        // The own profile reached the pages.
        const orgtest::Member* self = s_stack->MemberOf(accounts[i]);
        ASSERT_TRUE(self);
        auto told = d.Told("jy_index.html");
        bool named = false;
        for (auto& t : told)
            if (t.first == "JyObject_setCurrentUserInfo" && t.second.find(s_stack->Jid(accounts[i])) != std::string::npos)
                named = true;
        EXPECT_TRUE(named);
    }
    // The directory arrives after the panel; give both syncs their time
    // before the end.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(accounts[i]);
        ClientDriver& d = *drivers[i];
        const std::string store = StoreFile(d);
        ASSERT_FALSE(store.empty());
        const std::string people = std::to_string(s_stack->org().PeopleCount());
        EXPECT_TRUE(WaitUntil([&] { return Query(store, "SELECT COUNT(DISTINCT jid) FROM OrgMemberInfo") == people; },
                              60000))
            << Query(store, "SELECT COUNT(DISTINCT jid) FROM OrgMemberInfo") << " of " << people;
        StopCleanly(d);
        EXPECT_EQ(Query(store, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(Query(store, "SELECT COUNT(*) FROM OrgUnit"), std::to_string(s_stack->org().nodes.size()));
        EXPECT_EQ(RememberedUsers(d).count(accounts[i]), 1u);
    }
}

}  // namespace

namespace {

// Chat between the two users, then both leave through the panel's exit:
// A's text reaches B's panel (unread) and chat, the server's receipt reaches A, the
// recall empties the message on both sides (and both recent lists' preview)
// and both histories count the same; an OA message the server pushes
// reaches B's panel and store; at
// the exit the close prompt is answered, the program ends with no
// thread left, the users list is empty and both stores pass their check.
TEST_F(EndToEnd, ChatThenExit) {
    const std::string alice = s_stack->accounts()[0], bob = s_stack->accounts()[1];
    const std::string aliceJid = s_stack->Jid(alice), bobJid = s_stack->Jid(bob);
    std::string stores[2];
    LogInBoth(stores);
    if (HasFatalFailure()) return;
    ClientDriver* drivers[2] = {a_.get(), b_.get()};

    const std::string text = "hello 你好 <b>&amp;</b>";
    EXPECT_EQ(a_->Call("jy_index.html", {"openNewChatWnd", bobJid}), "<undefined>");
    ASSERT_GE(a_->WaitLoad("dialog.html"), 0);
    const std::string id = a_->Call("dialog.html", {"sendMsgInfo", aliceJid, "A", bobJid, "B", "chat", text, "", "", ""});
    ASSERT_EQ(id.rfind(alice, 0), 0u) << id;
    auto names = [&](const std::string& t) { return t.find(id) != std::string::npos; };
    EXPECT_GE(a_->WaitTold("dialog.html", "JyDialogObj_updateMsgStatus", names), 0);

    // B's panel lists the message from A as unread.
    EXPECT_GE(b_->WaitTold("jy_index.html", "JyObject_setNewMessage",
                           [&](const std::string& t) {
                               return t.find("hello 你好") != std::string::npos && t.find(aliceJid) != std::string::npos &&
                                      t.find("\"unreadmsg\":\t\"1\"") != std::string::npos;
                           }),
              0)
        << (b_->Told("jy_index.html").empty() ? std::string() : b_->Told("jy_index.html").back().second);
    EXPECT_TRUE(WaitUntil([&] { return Query(stores[1], "SELECT COUNT(*) FROM ChatMsgInfo WHERE fromJid='" + aliceJid + "'") == "1"; }));
    // B opens the chat with A.
    b_->Call("jy_index.html", {"openNewChatWnd", aliceJid});
    EXPECT_GE(b_->WaitTold("dialog.html", "JyDialogObj_setNewMessageCount"), 0);

    // A recalls it: both sides keep an empty, recalled row.
    const size_t bFrom = b_->ReportCount();
    a_->Call("dialog.html", {"CancleMsg", id, "B", "A", bobJid});
    EXPECT_GE(a_->WaitTold("dialog.html", "JyDialogObj_setCancleMsgRe", names), 0);
    EXPECT_GE(b_->WaitTold("dialog.html", "JyDialogObj_setCancleMsg", names, 30000, bFrom), 0);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(WaitUntil([&] {
            return Query(stores[i], "SELECT extend3 || '|' || body FROM ChatMsgInfo WHERE fromJid='" + aliceJid + "'") ==
                   "2|";
        })) << i << ": " << Query(stores[i], "SELECT extend3 || '|' || body FROM ChatMsgInfo");
    // Neither panel's recent list previews the recalled text any more (the
    // conversation stays listed), the sender's neither.
    const std::string peers[2] = {bobJid, aliceJid};
    for (int i = 0; i < 2; ++i) {
        const std::string where = " FROM JyRecentlyMsg WHERE itemid='" + peers[i] + "'";
        EXPECT_TRUE(WaitUntil([&] {
            return Query(stores[i], "SELECT COUNT(*)" + where + " AND instr(body, 'hello') = 0") == "1";
        })) << i << ": " << Query(stores[i], "SELECT body" + where);
    }
    // Both histories count the same conversation.
    const std::string countA = a_->Call("dialog.html", {"getHistoryCount", bobJid, "", "", ""});
    const std::string countB = b_->Call("dialog.html", {"getHistoryCount", aliceJid, "", "", ""});
    EXPECT_EQ(countA, countB);

    // The server pushes an OA message to B: B's panel lists it and B's
    // store keeps it once.
    const std::string oa = "<SI>m5</SI><SN>Boss</SN><C>Approve the plan</C><ML>" + s_stack->http().Url("/oa/1") +
                           "</ML><MT>5</MT><MI>7001</MI><T>2026-01-02 03:04:05</T><IR>0</IR>";
    ASSERT_TRUE(s_stack->Deliver(bobJid + "/jypc", "localhost", "<message type='oamsg' id='push1'>" + oa + "</message>"));
    EXPECT_GE(b_->WaitTold("jy_index.html", "JyObject_setNewMessage",
                           [](const std::string& t) { return t.find("Approve the plan") != std::string::npos; }),
              0);
    EXPECT_TRUE(WaitUntil([&] { return Query(stores[1], "SELECT COUNT(*) FROM OaMsg WHERE messageid=7001") == "1"; }));

    // The exit: the close prompt asks; "exit" ends the program.
    for (ClientDriver* d : drivers) {
        SCOPED_TRACE(d->name());
        const size_t from = d->ReportCount();
        d->Call("jy_index.html", {"exit"});
        ASSERT_GE(d->WaitFor([](const ClientDriver::Fields& f) { return f.size() == 2 && f[0] == "load" && f[1] == "norvik_tooltip.html"; },
                             30000, from),
                  0);
        d->Call("norvik_tooltip.html", {"setResult", "ok", "exit", "0"});
        EXPECT_GE(d->WaitFor([](const ClientDriver::Fields& f) { return f[0] == "exited"; }, 60000, from), 0)
            << d->Log();
        StopCleanly(*d);
        EXPECT_EQ(ReadText(d->home() + "/run/vantro/VantroUsersInMyPc.json").find(s_stack->Jid(d == a_.get() ? alice : bob)),
                  std::string::npos);
    }
    for (const std::string& store : stores) EXPECT_EQ(Query(store, "PRAGMA integrity_check"), "ok");
}

// Now as the client stores times.
std::string StoredNow() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
    return text;
}

// B is not logged in: the server keeps A's lines (A hears its receipt for
// each) and hands them over at B's login, where the offline worker takes
// them: in the order sent, each at the time the server took it (before B
// logged in), a recall made while B was away taking its line with it (a
// line that came live would stay as a recalled row).
TEST_F(EndToEnd, LinesToSomeoneLoggedOutArriveAtTheirLogin) {
    const std::string alice = s_stack->accounts()[0], bob = s_stack->accounts()[1];
    const std::string aliceJid = s_stack->Jid(alice), bobJid = s_stack->Jid(bob);
    a_ = NewDriver("a");
    LogIn(*a_, alice);
    WaitForMainPanel(*a_);
    if (HasFatalFailure()) return;
    a_->Call("jy_index.html", {"openNewChatWnd", bobJid});
    ASSERT_GE(a_->WaitLoad("dialog.html"), 0);
    const std::string sentFrom = StoredNow();
    std::vector<std::string> ids;
    for (const char* line : {"away one", "away two", "away three"}) {
        ids.push_back(a_->Call("dialog.html", {"sendMsgInfo", aliceJid, "A", bobJid, "B", "chat", line, "", "", ""}));
        ASSERT_EQ(ids.back().rfind(alice, 0), 0u) << ids.back();
    }
    auto names = [](const std::string& id) { return [id](const std::string& t) { return t.find(id) != std::string::npos; }; };
    // "Delivered": the server took each line.
    for (const std::string& id : ids) {
        ASSERT_GE(a_->WaitTold("dialog.html", "JyDialogObj_updateMsgStatus", [&](const std::string& t) {
            return names(id)(t) && t.find("\"type\":\t\"1\"") != std::string::npos;
        }), 0) << id;
    }
    a_->Call("dialog.html", {"CancleMsg", ids[1], "B", "A", bobJid});
    ASSERT_GE(a_->WaitTold("dialog.html", "JyDialogObj_setCancleMsgRe", names(ids[1])), 0);
    const std::string sentBy = StoredNow();
    // B logs in a moment later.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const std::string loginAt = StoredNow();
    b_ = NewDriver("b");
    LogIn(*b_, bob);
    WaitForMainPanel(*b_);
    if (HasFatalFailure()) return;
    std::string store;
    ASSERT_TRUE(WaitUntil([&] {
        store = StoreFile(*b_);
        return !store.empty() &&
               Query(store, "SELECT group_concat(body, '|') FROM (SELECT body FROM ChatMsgInfo WHERE fromJid = ? "
                            "ORDER BY id)", {aliceJid}) == "away one|away three";
    }, 60000)) << Query(store, "SELECT group_concat(extend2 || '=' || body, '|') FROM ChatMsgInfo");
    EXPECT_EQ(Query(store, "SELECT COUNT(*) FROM ChatMsgInfo WHERE extend2 = ? OR msgType LIKE 'cancel%'", {ids[1]}), "0");
    for (const std::string& id : {ids[0], ids[2]}) {
        SCOPED_TRACE(id);
        const std::string time = Query(store, "SELECT dateTime FROM ChatMsgInfo WHERE extend2 = ?", {id});
        // The server's time, as it stamped the kept line.
        std::string stamp = Query(store, "SELECT xmlFull FROM ChatMsgInfo WHERE extend2 = ?", {id});
        const size_t at = stamp.find("timestamp=");
        ASSERT_NE(at, std::string::npos) << stamp;
        stamp = stamp.substr(at + 11, 19);
        for (char& c : stamp) if (c == '-') c = '/';
        EXPECT_EQ(time, stamp);
        EXPECT_GE(time, sentFrom);
        EXPECT_LE(time, sentBy);
        EXPECT_LT(time, loginAt);
    }
    EXPECT_EQ(Query(store, "SELECT dateTime <= (SELECT dateTime FROM ChatMsgInfo WHERE extend2 = ?) FROM ChatMsgInfo "
                           "WHERE extend2 = ?", {ids[2], ids[0]}), "1");
    StopCleanly(*a_);
    StopCleanly(*b_);
}

// A group message to one of the organisation's seeded groups: the client
// knows the group from the group service, the server copies the message to
// the members, and B's panel and store have it once.
TEST_F(EndToEnd, GroupMessageReachesTheOtherMember) {
    const std::string alice = s_stack->accounts()[0];
    const std::string aliceJid = s_stack->Jid(alice);
    const std::string group = s_stack->groups()[0];
    std::string stores[2];
    LogInBoth(stores);
    if (HasFatalFailure()) return;
    // The groups arrive with the update after the panel shows.
    for (const std::string& store : stores)
        ASSERT_TRUE(WaitUntil([&] { return Query(store, "SELECT COUNT(*) FROM OaJyGroupInfo") == "2"; }))
            << Query(store, "SELECT COUNT(*) FROM OaJyGroupInfo");
    a_->Call("jy_index.html", {"openNewChatWnd", group});
    ASSERT_GE(a_->WaitLoad("dialog.html"), 0);
    const std::string id =
        a_->Call("dialog.html", {"sendMsgInfo", aliceJid, "A", group, TestStack::GroupName(0), "groupchat", "to the team", "", "", ""});
    ASSERT_EQ(id.rfind(alice, 0), 0u) << id;
    EXPECT_GE(b_->WaitTold("jy_index.html", "JyObject_setNewMessage",
                           [&](const std::string& t) {
                               return t.find("to the team") != std::string::npos && t.find(group) != std::string::npos;
                           }),
              0);
    EXPECT_TRUE(WaitUntil([&] { return Query(stores[1], "SELECT COUNT(*) FROM GroupMsgInfo WHERE body='to the team'") == "1"; }))
        << Query(stores[1], "SELECT COUNT(*) FROM GroupMsgInfo WHERE body='to the team'");
    StopCleanly(*a_);
    StopCleanly(*b_);
}

// The same account logs in on a second computer: the first program is told
// with the conflict prompt, logs out and shows its login window, and does
// not fight back: the second session stays up (its message gets the
// server's receipt) and the server saw exactly two logins of the account.
TEST_F(EndToEnd, SameAccountElsewhereStopsTheFirstWithoutAFight) {
    const std::string alice = s_stack->accounts()[0], bob = s_stack->accounts()[1];
    const std::string aliceJid = s_stack->Jid(alice), bobJid = s_stack->Jid(bob);
    const std::string log = s_stack->prosody().folder() + "/prosody.log";
    auto logins = [&] {
        const std::string text = ReadText(log);
        size_t n = 0;
        for (size_t at = text.find("Authenticated as " + aliceJid); at != std::string::npos;
             at = text.find("Authenticated as " + aliceJid, at + 1))
            ++n;
        return n;
    };
    const size_t before = logins();
    a_ = NewDriver("a");
    LogIn(*a_, alice);
    WaitForMainPanel(*a_);
    if (HasFatalFailure()) return;
    const size_t from = a_->ReportCount();
    b_ = NewDriver("elsewhere");
    LogIn(*b_, alice);
    WaitForMainPanel(*b_);
    if (HasFatalFailure()) return;

    // The first program's prompt; answered, it is back at its login window.
    ASSERT_GE(a_->WaitFor([](const ClientDriver::Fields& f) { return f.size() == 2 && f[0] == "load" && f[1] == "norvik_tooltip.html"; },
                          30000, from),
              0);
    const int prompt = a_->WaitTold("norvik_tooltip.html", "JyToTipObj_setNewTip", nullptr, 30000, from);
    ASSERT_GE(prompt, 0);
    const std::string conflictText = a_->Reports()[size_t(prompt)][3];
    a_->Call("norvik_tooltip.html", {"setResult", "ok"});
    EXPECT_TRUE(WaitUntil([&] { return a_->Visible("LoginWnd") == "1"; }));

    // The second session is still the account's.
    b_->Call("jy_index.html", {"openNewChatWnd", bobJid});
    ASSERT_GE(b_->WaitLoad("dialog.html"), 0);
    const std::string id = b_->Call("dialog.html", {"sendMsgInfo", aliceJid, "A", bobJid, "B", "chat", "from elsewhere", "", "", ""});
    EXPECT_GE(b_->WaitTold("dialog.html", "JyDialogObj_updateMsgStatus",
                           [&](const std::string& t) { return t.find(id) != std::string::npos; }),
              0);
    for (const auto& told : b_->Told("norvik_tooltip.html")) EXPECT_NE(told.second, conflictText);
    EXPECT_EQ(logins() - before, 2u);
    StopCleanly(*a_);
    StopCleanly(*b_);
}

// Prosody is killed and started again: both clients log in again by
// themselves, and what was sent before the drop is neither lost nor doubled
// in either store; what is sent afterwards arrives. (Kept last: it restarts
// the binary's server.)
TEST_F(EndToEnd, ServerRestartBothReloginNothingLostOrDoubled) {
    const std::string alice = s_stack->accounts()[0], bob = s_stack->accounts()[1];
    const std::string aliceJid = s_stack->Jid(alice), bobJid = s_stack->Jid(bob);
    std::string stores[2];
    LogInBoth(stores);
    if (HasFatalFailure()) return;
    ClientDriver* drivers[2] = {a_.get(), b_.get()};
    a_->Call("jy_index.html", {"openNewChatWnd", bobJid});
    ASSERT_GE(a_->WaitLoad("dialog.html"), 0);
    const std::string before = a_->Call("dialog.html", {"sendMsgInfo", aliceJid, "A", bobJid, "B", "chat", "before the drop", "", "", ""});
    EXPECT_GE(a_->WaitTold("dialog.html", "JyDialogObj_updateMsgStatus",
                           [&](const std::string& t) { return t.find(before) != std::string::npos; }),
              0);
    EXPECT_TRUE(WaitUntil([&] { return Count(stores[1], "before the drop") == "1"; }));

    size_t from[2] = {a_->ReportCount(), b_->ReportCount()};
    ASSERT_TRUE(s_stack->RestartProsody()) << s_stack->error();
    auto back = [](const std::string& t) { return t.find("\"msgType\":\t\"3\"") != std::string::npos; };
    for (int i = 0; i < 2; ++i)
        ASSERT_GE(drivers[i]->WaitTold("jy_index.html", "JyObject_setOutLineMessage", back, 60000, from[i]), 0)
            << drivers[i]->name();

    const std::string after = a_->Call("dialog.html", {"sendMsgInfo", aliceJid, "A", bobJid, "B", "chat", "after the drop", "", "", ""});
    EXPECT_TRUE(WaitUntil([&] { return Count(stores[1], "after the drop") == "1"; }));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(drivers[i]->name());
        EXPECT_EQ(Count(stores[i], "before the drop"), "1");
        EXPECT_EQ(Count(stores[i], "after the drop"), "1");
    }
    StopCleanly(*a_);
    StopCleanly(*b_);
}

}  // namespace
