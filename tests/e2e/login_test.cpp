// End to end on loopback: two client drivers (the main program's own code,
// scripted pages) logged in as two employees of one generated organisation,
// against prosody, the HTTP test server and dovecot from the stack fixture.
#include <gtest/gtest.h>
#include <cjson/cJSON.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "ClientDriver.h"
#include "StackFixture.h"

namespace {

using e2e::ClientDriver;

class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TestStack::Options o;
        o.members = 200;
        o.accounts = 2;
        s_stack = new TestStack(o);
        ASSERT_TRUE(s_stack->Start()) << s_stack->error();
    }
    static void TearDownTestSuite() {
        delete s_stack;
        s_stack = nullptr;
    }

    void SetUp() override {
        if (!s_stack || !s_stack->error().empty()) GTEST_SKIP() << "no stack";
        char pattern[] = "/tmp/vantro-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        a_.reset();
        b_.reset();
        if (!HasFailure() && !root_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);
        }
    }

    std::unique_ptr<ClientDriver> NewDriver(const std::string& name) {
        auto d = std::make_unique<ClientDriver>(name, root_ + "/" + name, s_stack->caFile());
        EXPECT_TRUE(d->Start()) << d->Log();
        return d;
    }

    // Ends a driver as a session end does and checks it left nothing behind.
    void StopCleanly(ClientDriver& d) {
        EXPECT_EQ(d.Stop(), 0) << d.Log();
        EXPECT_EQ(d.ThreadsLeft(), 0) << d.Log();
        const std::string log = d.Log();
        EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
        EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
    }

    // What the login page does for a user of a new computer: it reads the
    // configuration (the first read makes the file, the page reads it
    // again), the user types the server and logs in with "remember me".
    void LogIn(ClientDriver& d, const std::string& account) {
        ASSERT_GE(d.WaitLoad("login.html"), 0) << d.Log();
        d.Call("login.html", {"get"});
        d.Call("login.html", {"get"});
        ASSERT_EQ(d.Call("login.html", {"setsys", "127.0.0.1", std::to_string(s_stack->xmppPort()), "zh_cn", "0", "0"}),
                  "0");
        d.Call("login.html", {"login", account, s_stack->options().password, "", 1, 0, 0, 1, ""});
    }

    // The main panel's page asks for its list once it has the user, as the
    // real page does; the panel then shows and the login window goes.
    void WaitForMainPanel(ClientDriver& d) {
        ASSERT_GE(d.WaitTold("jy_index.html", "JyObject_setCurrentUserInfo", nullptr, 60000), 0) << d.Log();
        d.Call("jy_index.html", {"getHistoryMessage", "ALL"});
        ASSERT_TRUE(WaitUntil([&] { return d.Visible("MainPanelWnd") == "1" && d.Visible("LoginWnd") == "0"; }))
            << "panel " << d.Visible("MainPanelWnd") << ", login " << d.Visible("LoginWnd");
    }

    // A and B log in and wait for their whole directory: nobody is looked
    // up before it is there.
    void LogInBoth(std::string stores[2]) {
        a_ = NewDriver("a");
        b_ = NewDriver("b");
        ClientDriver* drivers[2] = {a_.get(), b_.get()};
        for (int i = 0; i < 2; ++i) LogIn(*drivers[i], s_stack->accounts()[size_t(i)]);
        for (ClientDriver* d : drivers) WaitForMainPanel(*d);
        const std::string people = std::to_string(s_stack->org().PeopleCount());
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(WaitUntil(
                [&] {
                    stores[i] = StoreFile(*drivers[i]);
                    return !stores[i].empty() &&
                           Query(stores[i], "SELECT COUNT(DISTINCT jid) FROM OrgMemberInfo") == people;
                },
                60000));
        }
    }

    static std::string Count(const std::string& store, const std::string& body) {
        return Query(store, "SELECT COUNT(*) FROM ChatMsgInfo WHERE body='" + body + "'");
    }

    static bool WaitUntil(const std::function<bool()>& pred, int ms = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return pred();
    }

    static std::string ReadText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The user's store: the one SQLite file under the driver's data folder
    // that holds the directory.
    static std::string StoreFile(const ClientDriver& d) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(d.home() + "/data", ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            if (ReadText(it->path().string()).rfind(std::string("SQLite format 3\0", 16), 0) == 0)
                return it->path().string();
        }
        return std::string();
    }

    // One text or number of a query on a store, read-only.
    static std::string Query(const std::string& file, const std::string& sql) {
        sqlite3* db = nullptr;
        std::string out = "<error>";
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char* t = sqlite3_column_text(st, 0);
                out = t ? reinterpret_cast<const char*>(t) : "";
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return out;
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

    static TestStack* s_stack;
    std::string root_;
    std::unique_ptr<ClientDriver> a_, b_;
};

TestStack* EndToEnd::s_stack = nullptr;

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
// recall empties the message on both sides and both histories count the
// same; an OA message the server pushes reaches B's panel and store; at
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
