// The friends list and the main panel's friends tab against prosody's
// friends service: login and the default group, changes kept local while
// the service is off, full and partial lists from the server, pushes,
// forged IQs, the tab's page operations, JSON and what it posts to the panel.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "FriendsManage.h"
#include "ProsodyFixture.h"
#include "Wirelink.h"
#include "WirelinkTestSupport.h"
#include "globalization.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// This address has a second role: it is also the id of the default group, so Cached(kAlice) looks
// for a group and not for a person.
const char* const kAlice = "alice@localhost";

// Guards the three vectors below, which the callbacks fill while the test thread reads them. The
// switches are atomics because the hold loops poll them without the lock.
std::mutex g_mutex;
std::vector<std::pair<std::string, std::string>> g_main;   // command, data
std::vector<std::pair<std::string, std::string>> g_panel;   // page call, text
std::vector<std::string> g_hooks;                           // "delete_friends" data
std::atomic<int> g_settleWaits{0};
std::atomic<bool> g_settleWaitBlocks{false};
std::atomic<bool> g_loadBlocks{false};

// The type behind data depends on the command: "update_user_online" brings a list of addresses,
// recorded as "a;b;", and the rest is read as a C string, with null recorded as empty text. A
// command with another payload needs its own branch, or the cast would misread it.
int MainCallback(void* command, void* data, int) {
    std::string cmd = static_cast<const char*>(command);
    std::string text;
    if (cmd == "update_user_online" && data) {
        for (auto& jid : *static_cast<std::list<std::string>*>(data)) text += jid + ";";
    } else if (data) {
        text = static_cast<const char*>(data);
    }
    std::lock_guard<std::mutex> g(g_mutex);
    g_main.emplace_back(cmd, text);
    return 0;
}

// Records text and data joined by a bar, for example "delete_member|a@localhost"; null data leaves
// nothing after the bar.
int HookRecorder(void*, std::string, std::string text, void* data) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_hooks.push_back(text + "|" + (data ? static_cast<const char*>(data) : ""));
    return 0;
}

// Replaces the real pause of the tab's worker. It counts the 500 ms waits and returns at once, so
// a long series of waits costs no time, unless a test raises g_settleWaitBlocks to hold the worker
// inside one wait.
void SettleWait(int ms) {
    if (ms == 500) ++g_settleWaits;
    while (g_settleWaitBlocks.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Keeps the load of the stored list from going on while the flag is up, so that a test can have
// the server's list arrive first.
void LoadHold() {
    while (g_loadBlocks.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// What the panel would get: the page call and its text.
void PanelRecorder(const char* call, std::string text) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_panel.emplace_back(call ? call : "", std::move(text));
}

// Polls every 5 ms and asks once more after the deadline, so a condition that came true during the
// last sleep still counts. The predicate often takes g_mutex, so callers must not hold it.
bool WaitFor(const std::function<bool()>& pred, int ms = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// The parser deletes its tag after the handler returns, so a clone is kept.
struct TagKeeper : gloox::TagHandler {
    std::unique_ptr<gloox::Tag> tag;
    void handleTag(gloox::Tag* t) override { tag.reset(t->clone()); }
};
// The parser's feed wants a modifiable string, hence the copy. Text that never completes an
// element gives a null pointer, which callers have to check.
std::unique_ptr<gloox::Tag> ParseXml(const std::string& xml) {
    TagKeeper keeper;
    gloox::Parser parser(&keeper);
    std::string copy = xml;
    parser.feed(copy);
    return std::move(keeper.tag);
}

// A request as the service saw it: its organization namespace and element.
struct Seen {
    std::string ns;
    std::unique_ptr<gloox::Tag> iq;
    // Both lookups are followed without a check, so call this only on a request whose ns is not
    // empty; the tests compare ns first.
    const gloox::Tag* Organization() const { return iq->findChild("query")->findChild("organization"); }
};

// The server, alice's link and the second peer are shared by the whole suite because starting them
// is slow compared with a test. The data home, database and tab are new for each test, and SetUp
// resets what the shared parts remember. Mallory has two jobs: she sends the control requests that
// steer the service, and she plays the forger.
class FriendsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        UseTemporaryDataHome();
        ProsodyServer::Options o;
        o.hostModules = {"vantro_friends"};
        s_server = new ProsodyServer(o);
        for (const char* user : {"alice", "mallory"}) ASSERT_TRUE(s_server->AddUser(user, "secret"));
        ASSERT_TRUE(s_server->Start()) << s_server->error();
        UseTestTiming(nullptr);
        WirelinkTlsSettings tls;
        tls.allowPlainText = true;
        wirelink_setTlsSettings(tls);
        LinkRecorder::Get().Install();
        ConfigureSession(s_server->port(), kAlice, "alice", "", "secret", "2");
        ASSERT_EQ(0, wirelink_start());
        // The zero from wirelink_start does not yet mean a login; the recorded "ok" does, and the
        // tests need the session to be up.
        ASSERT_TRUE(LinkRecorder::Get().WaitFor("callback", "ok"));
        s_mallory = new TestPeer("mallory", "secret", s_server->port());
        ASSERT_TRUE(s_mallory->Login());
        s_hookSlot = hook_RegMsgCall("delete_friends", HookRecorder, nullptr);
        CMainPanelFriendsWnd::SetSettleWait(SettleWait);
        CFriendsManage::SetLoadHold(LoadHold);
    }
    static void TearDownTestSuite() {
        hook_UnRegMsg("delete_friends", s_hookSlot);
        // The peer and the link are shut down while the server they are connected to still exists.
        delete s_mallory;
        s_mallory = nullptr;
        wirelink_stop();
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override {
        char pattern[] = "/tmp/vantro-friends-test-XXXXXX";
        m_home = mkdtemp(pattern);
        setenv("XDG_DATA_HOME", m_home.c_str(), 1);
        std::filesystem::create_directories(m_home + "/Vantro");
        // The service keeps its data across tests because the server is shared. Anything but a
        // result here would mean that the test starts on leftovers.
        ASSERT_NE(std::string::npos, Ctl("action='reset'").find("result"));
        // The link outlives each test, so the last version is still stored in it. Without this, a
        // leftover "0" would satisfy the tests that wait for the service to report "0".
        wirelink_setServerInfo("mod_friends_version", "");
        COADatabase* db = nullptr;
        ASSERT_EQ(0, LoadOADatabase(kAlice, &db));
        m_db = db;
        {
            std::lock_guard<std::mutex> g(g_mutex);
            g_main.clear();
            g_panel.clear();
            g_hooks.clear();
        }
        g_settleWaits = 0;
        g_settleWaitBlocks = false;
        g_loadBlocks = false;
        m_tab = std::make_unique<CMainPanelFriendsWnd>();
        m_tab->SetGlobalization(&m_loc);
    }
    void TearDown() override {
        // A worker spinning in SettleWait or LoadHold can go on only when its flag is down. A test
        // that failed early may have left one up, so both are lowered before the tab is destroyed.
        g_settleWaitBlocks = false;
        g_loadBlocks = false;
        m_tab.reset();
        m_db = nullptr;
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }

    // Sends a control request as mallory that acts on alice's data and returns the answer as XML
    // text. The running number gives each request its own id, by which its answer is found. The
    // attributes are spliced in as they are, so they must already be valid XML.
    static std::string Ctl(const std::string& attrs, const std::string& type = "set") {
        static int n = 0;
        std::string id = "fctl" + std::to_string(++n);
        return s_mallory->Request("<iq type='" + type + "' to='localhost' id='" + id +
                                      "'><friendsctl xmlns='urn:vantro:test' user='alice' " + attrs + "/></iq>",
                                  id);
    }
    // Every request the service received since the last clear.
    std::vector<Seen> Log(bool clear = true) {
        std::unique_ptr<gloox::Tag> answer = ParseXml(Ctl("action='log'", "get"));
        std::vector<Seen> out;
        const gloox::Tag* log = answer ? answer->findChild("log") : nullptr;
        if (log)
            for (const gloox::Tag* iq : log->children()) {
                Seen s;
                // The clone outlives the parsed answer, which is freed on return.
                s.iq.reset(iq->clone());
                const gloox::Tag* q = iq->findChild("query");
                const gloox::Tag* org = q ? q->findChild("organization") : nullptr;
                // A request without an organization element gets an empty ns, which matches none
                // of the service's namespaces in Count.
                s.ns = org ? org->findAttribute("xmlns") : "";
                out.push_back(std::move(s));
            }
        // Log(false) leaves the requests in place, so it can be polled until enough have arrived
        // and read again afterwards.
        if (clear) Ctl("action='clear'");
        return out;
    }
    static size_t Count(const std::vector<Seen>& log, const std::string& ns) {
        size_t n = 0;
        for (auto& s : log) n += s.ns == ns;
        return n;
    }

    // Returns without waiting for any answer. Tests that look at a state before the lists have
    // arrived, or that have the service off, use this instead of LoginAndSettle, whose first wait
    // needs a settled manager.
    void Login() { m_tab->LoginOk(kAlice, m_db, PanelRecorder, MainCallback); }
    void LoginAndSettle() {
        Login();
        ASSERT_TRUE(WaitFor([&] { return m_tab->Manage().IsSettled(); }));
        // The stored list is loaded on a thread of its own.
        ASSERT_TRUE(WaitFor([&] { return Cached(kAlice) != nullptr; }));
        // The push that follows the friend list has been answered: a
        // request sent after it comes back after it.
        Barrier();
    }
    // Everything alice received before a push the service sends now has
    // been handled: the push of a removed friend nobody has.
    void Barrier() {
        // A new number each time means that the hook of an earlier barrier cannot end this wait.
        // Panel and Hooks filter these addresses out by their "barrier" prefix.
        static int n = 0;
        const std::string jid = "barrier" + std::to_string(++n) + "@localhost";
        Ctl("action='push' ns='organization:friends:delete:member' ids='" + jid + "'");
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> g(g_mutex);
            for (auto& h : g_hooks)
                if (h == "delete_member|" + jid) return true;
            return false;
        }));
    }

    // Looks a group up in the manager's list in memory, not in the database. The list is local, so
    // m_keep holds the group found and keeps the returned pointer valid, but only until the next
    // successful call replaces it. Do not hold two results at once.
    CFriendsGroup* Cached(const std::string& id) {
        FriendsGroupList list;
        m_tab->Manage().GetGroupList(list);
        for (auto& g : list)
            if (g->groupid == id) {
                m_keep = g;
                return g.get();
            }
        return nullptr;
    }
    // Writes straight to the database, past the manager, so call it before the login that loads
    // the rows. The tests use mart "local" for a row the service has not confirmed and "server"
    // for one it has.
    void StoreGroup(const std::string& id, const std::string& name, int sort, const std::string& mart) {
        CAutoPtr<CFriendsGroup> g(new CFriendsGroup());
        g->groupid = id;
        g->groupname = name;
        g->sort = sort;
        g->mart = mart;
        ASSERT_EQ(0, m_db->InsertFriendsGroup(g));
    }
    void StoreFriend(const std::string& jid, const std::string& group, const std::string& mart, int sort = 0) {
        CAutoPtr<CFriendsMember> m(new CFriendsMember());
        m->jid = jid;
        m->groupid = group;
        m->mart = mart;
        m->sort = sort;
        ASSERT_EQ(0, m_db->InsertFriendsMember(m));
    }
    // What reached the panel, barriers left out.
    std::vector<std::pair<std::string, std::string>> Panel() {
        // A copy is taken under the lock, so callers can go through it while the callbacks keep
        // recording.
        std::lock_guard<std::mutex> g(g_mutex);
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& p : g_panel)
            if (p.second.rfind("barrier", 0) != 0) out.push_back(p);
        return out;
    }
    std::vector<std::string> Hooks() {
        std::lock_guard<std::mutex> g(g_mutex);
        std::vector<std::string> out;
        // The address follows the bar here, as in "delete_member|barrier3@localhost", so the
        // prefix is looked for behind it and not at the start.
        for (auto& h : g_hooks)
            if (h.find("|barrier") == std::string::npos) out.push_back(h);
        return out;
    }
    std::vector<std::string> MainData(const std::string& command) {
        std::lock_guard<std::mutex> g(g_mutex);
        std::vector<std::string> out;
        for (auto& c : g_main)
            if (c.first == command) out.push_back(c.second);
        return out;
    }

    static ProsodyServer* s_server;
    static TestPeer* s_mallory;
    // The slot given by the registration, needed again to unregister the hook.
    static int s_hookSlot;
    CLocalization_en_us m_loc;
    std::string m_home;
    CAutoPtr<COADatabase> m_db;
    std::unique_ptr<CMainPanelFriendsWnd> m_tab;
    CAutoPtr<CFriendsGroup> m_keep;
};

ProsodyServer* FriendsTest::s_server = nullptr;
TestPeer* FriendsTest::s_mallory = nullptr;
int FriendsTest::s_hookSlot = 0;

// One value for each matching child, in document order; a missing attribute gives an empty string.
// The request must have an organization element.
std::vector<std::string> Attr(const Seen& seen, const char* child, const char* attr) {
    std::vector<std::string> out;
    for (const gloox::Tag* t : seen.Organization()->findChildren(child)) out.push_back(t->findAttribute(attr));
    return out;
}

bool Has(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// ---- the manager against the service ---------------------------------------------

TEST_F(FriendsTest, FirstLoginStoresTheDefaultGroupAndPushesIt) {
    LoginAndSettle();
    CAutoPtr<CFriendsGroup> stored = m_db->SelectFriendsGroup(kAlice);
    ASSERT_TRUE(stored);
    EXPECT_EQ("My friends", stored->groupname);
    EXPECT_EQ(0, stored->sort);
    ASSERT_TRUE(Cached(kAlice));
    EXPECT_EQ("My friends", Cached(kAlice)->groupname);
    EXPECT_EQ(1, m_tab->Manage().Version());
    EXPECT_EQ("1", wirelink_getServerInfo("mod_friends_version"));
    // The service confirmed it.
    EXPECT_TRUE(WaitFor([&] { return m_db->SelectFriendsGroup(kAlice)->mart == "server"; }));
    auto log = Log();
    // At least three requests: the selection of groups, the selection of friends and the push of
    // the new default group.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(friendsvc::kSelectGroup, log[0].ns);
    // Without a "to" the request goes to alice's own server.
    EXPECT_EQ("", log[0].iq->findAttribute("to"));
    EXPECT_EQ(1u, Count(log, friendsvc::kSelectMember));
    bool pushed = false;
    // The push is searched for because only the group selection has a fixed place, at the front of
    // the log.
    for (auto& seen : log)
        if (seen.ns == friendsvc::kAddGroup && Has(Attr(seen, "group", "ID"), kAlice)) pushed = true;
    EXPECT_TRUE(pushed);
}

TEST_F(FriendsTest, AddingAFriendUsesTheDefaultGroupAndAddingAgainReplaces) {
    LoginAndSettle();
    // Throws away the requests of the login, so that the counts below start at zero.
    Log();
    m_tab->Manage().AddFriend("bob@localhost", "");
    CAutoPtr<CFriendsMember> row = m_db->SelectFriendsMember("bob@localhost");
    ASSERT_TRUE(row);
    EXPECT_EQ(kAlice, row->groupid);
    EXPECT_TRUE(m_tab->Manage().IsFriend("bob@localhost"));
    // No group called "other" was made; the friend is stored under it all the same. Adding again
    // replaces the row but still sends a second request.
    m_tab->Manage().AddFriend("bob@localhost", "other");
    EXPECT_EQ("other", m_db->SelectFriendsMember("bob@localhost")->groupid);
    ASSERT_TRUE(WaitFor([&] { return Count(Log(false), friendsvc::kAddMember) == 2; }));
    auto log = Log();
    ASSERT_EQ(2u, Count(log, friendsvc::kAddMember));
    std::vector<std::string> groups;
    for (auto& seen : log)
        if (seen.ns == friendsvc::kAddMember) {
            EXPECT_EQ((std::vector<std::string>{"bob@localhost"}), Attr(seen, "jid", "J"));
            EXPECT_EQ((std::vector<std::string>{"0"}), Attr(seen, "jid", "S"));
            groups.push_back(Attr(seen, "jid", "GID")[0]);
        }
    EXPECT_EQ((std::vector<std::string>{kAlice, "other"}), groups);
}

TEST_F(FriendsTest, ServiceOffKeepsEveryChangeLocal) {
    // Set before the login, so that the very first answer already reports the service as off.
    Ctl("action='version' v='0'");
    Login();
    ASSERT_TRUE(WaitFor([] { return wirelink_getServerInfo("mod_friends_version") == "0"; }));
    ASSERT_TRUE(WaitFor([&] { return Cached(kAlice) != nullptr; }));
    m_tab->Manage().AddFriend("bob@localhost", "");
    m_tab->Manage().CreateGroup("Team", "t1");
    m_tab->Manage().RenameGroup("t1", "Team 2");
    m_tab->Manage().SetGroupStatus("t1", "open");
    Barrier();
    auto log = Log();
    // The single request is the login's own group selection. The friend, the new group, the rename
    // and the status change have added nothing to it.
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(friendsvc::kSelectGroup, log[0].ns);
    EXPECT_EQ(0, m_tab->Manage().Version());
    // No friend list has come from the service, so the manager stays unsettled.
    EXPECT_FALSE(m_tab->Manage().IsSettled());
    EXPECT_EQ("local", m_db->SelectFriendsGroup(kAlice)->mart);
    EXPECT_EQ("local", m_db->SelectFriendsGroup("t1")->mart);
    EXPECT_EQ("Team 2", m_db->SelectFriendsGroup("t1")->groupname);
    EXPECT_EQ("local", m_db->SelectFriendsMember("bob@localhost")->mart);
}

TEST_F(FriendsTest, FullListKeepsLocalRowsPushesThemAndDropsWhatTheServerLacks) {
    // The rows cover both sides of the merge. "mine" and its friend are local and unknown to the
    // server: they stay and are pushed until they turn "server". "gone" and its friend are marked
    // "server" but missing from the server's list: they are dropped. "srv" and its member exist
    // only on the server and are taken in.
    StoreGroup("mine", "Mine", 1, "local");
    // Sort 5 differs from the 0 that is sent, so the check of the S attribute below can tell a
    // leaked sort from the constant.
    StoreFriend("loc@localhost", "mine", "local", 5);
    StoreGroup("gone", "Gone", 2, "server");
    StoreFriend("old@localhost", "gone", "server");
    Ctl("action='group' id='srv' name='Server group' so='3'");
    Ctl("action='member' jid='m1@localhost' gi='srv' n='M1'");
    LoginAndSettle();
    EXPECT_TRUE(m_db->SelectFriendsGroup("mine"));
    EXPECT_TRUE(m_db->SelectFriendsGroup("srv"));
    EXPECT_FALSE(m_db->SelectFriendsGroup("gone"));
    EXPECT_TRUE(m_db->SelectFriendsMember("loc@localhost"));
    EXPECT_TRUE(m_db->SelectFriendsMember("m1@localhost"));
    EXPECT_FALSE(m_db->SelectFriendsMember("old@localhost"));
    EXPECT_TRUE(Cached("mine"));
    EXPECT_TRUE(Cached("srv"));
    EXPECT_FALSE(Cached("gone"));
    EXPECT_TRUE(m_tab->Manage().IsFriend("loc@localhost"));
    EXPECT_TRUE(m_tab->Manage().IsFriend("m1@localhost"));
    EXPECT_FALSE(m_tab->Manage().IsFriend("old@localhost"));
    // Confirmed by the service, so both pushes are on its log.
    ASSERT_TRUE(WaitFor([&] {
        return m_db->SelectFriendsGroup("mine")->mart == "server" &&
               m_db->SelectFriendsMember("loc@localhost")->mart == "server";
    }));
    auto log = Log();
    bool groupPushed = false, friendPushed = false;
    for (auto& seen : log) {
        if (seen.ns == friendsvc::kAddGroup && Has(Attr(seen, "group", "ID"), "mine")) groupPushed = true;
        if (seen.ns == friendsvc::kAddMember && Has(Attr(seen, "jid", "J"), "loc@localhost")) {
            friendPushed = true;
            // The friend's own sort is never sent.
            for (auto& order : Attr(seen, "jid", "S")) EXPECT_EQ("0", order);
        }
    }
    EXPECT_TRUE(groupPushed);
    EXPECT_TRUE(friendPushed);
}

TEST_F(FriendsTest, ServerChangesReachStoreAndMap) {
    Ctl("action='group' id='srv' name='Before' so='2'");
    Ctl("action='group' id='two' name='Two' so='4'");
    LoginAndSettle();
    EXPECT_EQ("Before", m_db->SelectFriendsGroup("srv")->groupname);
    // A rename and re-sort on the server replaces the stored row.
    Ctl("action='group' id='srv' name='After' so='9'");
    // The control request changes only the service's data; the manager learns of it by asking
    // again.
    m_tab->Manage().SelectGroup();
    ASSERT_TRUE(WaitFor([&] { return Cached("srv") && Cached("srv")->groupname == "After"; }));
    // Read without a second wait, which works only if the manager writes the database before it
    // updates the list that Cached reads.
    EXPECT_EQ("After", m_db->SelectFriendsGroup("srv")->groupname);
    EXPECT_EQ(9, m_db->SelectFriendsGroup("srv")->sort);
    // Removed on the server: a full list no longer holds it.
    Ctl("action='group' id='two' use='no'");
    // An entry without a time replaces the stored update time, so the next request asks from the
    // beginning and gets a full list. Only there does the absence of a group mean that it was
    // removed.
    CUpdateTime none;
    none.type = "FRIENDS";
    none.typeid_ = "F_GROUP";
    ASSERT_EQ(0, m_db->insertUpdateTime(&none));
    m_tab->Manage().SelectGroup();
    ASSERT_TRUE(WaitFor([&] { return Cached("two") == nullptr; }));
    EXPECT_FALSE(m_db->SelectFriendsGroup("two"));
    EXPECT_TRUE(Cached("srv"));
    EXPECT_TRUE(Cached(kAlice));
}

TEST_F(FriendsTest, RemovedFriendsRaiseTheHookAndReachThePanelOneByOne) {
    StoreFriend("a@localhost", kAlice, "server");
    StoreFriend("b@localhost", kAlice, "server");
    LoginAndSettle();
    Ctl("action='push' ns='organization:friends:delete:member' ids='a@localhost,b@localhost'");
    // One push with two ids must give two hook calls and two posts, in the order of the ids.
    ASSERT_TRUE(WaitFor([&] { return Panel().size() >= 2; }));
    EXPECT_EQ((std::vector<std::string>{"delete_member|a@localhost", "delete_member|b@localhost"}), Hooks());
    auto posts = Panel();
    ASSERT_EQ(2u, posts.size());
    EXPECT_EQ("delete_friends_member", posts[0].first);
    EXPECT_EQ("delete_friends_member", posts[1].first);
    EXPECT_EQ("a@localhost", posts[0].second);
    EXPECT_EQ("b@localhost", posts[1].second);
    EXPECT_FALSE(m_db->SelectFriendsMember("a@localhost"));
    EXPECT_FALSE(m_db->SelectFriendsMember("b@localhost"));
}

TEST_F(FriendsTest, NewGroupSortsAfterTheLargest) {
    // The sorts have gaps on purpose. The largest is 7, so the new group gets 7 + 1 = 8; counting
    // the groups would give a smaller number.
    StoreGroup("s0", "zero", 0, "server");
    StoreGroup("s3", "three", 3, "server");
    StoreGroup("s7", "seven", 7, "server");
    LoginAndSettle();
    Log();
    EXPECT_EQ("n1", m_tab->Manage().CreateGroup("New", "n1"));
    EXPECT_EQ(8, m_db->SelectFriendsGroup("n1")->sort);
    // The mark turns "server" once the service has answered, so the request is sure to be in the
    // log that is read next.
    ASSERT_TRUE(WaitFor([&] { return m_db->SelectFriendsGroup("n1")->mart == "server"; }));
    auto log = Log();
    ASSERT_EQ(1u, Count(log, friendsvc::kAddGroup));
    for (auto& seen : log)
        if (seen.ns == friendsvc::kAddGroup) {
            EXPECT_EQ((std::vector<std::string>{"8"}), Attr(seen, "group", "SO"));
            EXPECT_EQ((std::vector<std::string>{"New"}), Attr(seen, "group", "N"));
            // A new group starts closed.
            EXPECT_EQ((std::vector<std::string>{"close"}), Attr(seen, "group", "ST"));
        }
}

TEST_F(FriendsTest, ForgedIqsChangeNothing) {
    StoreFriend("a@localhost", kAlice, "server");
    LoginAndSettle();
    // Alice's full address is taken from a request of hers that the service logged. The resource
    // matters: a server handles an IQ to a bare address itself and does not pass it to the client.
    std::string full = Log()[0].iq->findAttribute("from");
    ASSERT_NE(std::string::npos, full.find('/'));
    // The first forgery is a removal push for a friend who exists. The second is a full group list
    // that nobody asked for, with a new group and a new update time.
    s_mallory->SendXml("<iq type='set' id='x1' to='" + full +
                       "'><query xmlns='jabber:iq:friends'><organization "
                       "xmlns='organization:friends:delete:member'><J>a@localhost</J></organization></query></iq>");
    s_mallory->SendXml("<iq type='set' id='x2' to='" + full +
                       "'><query xmlns='jabber:iq:friends'><version>1</version><organization "
                       "xmlns='organization:friends:select:group'><groups type='all' update_time='v99'>"
                       "<group ID='evil' N='evil' SO='1' ST='open' T='' USE='yes'/></groups></organization>"
                       "</query></iq>");
    // The barrier is requested over mallory's own stream after both forgeries, so once its push
    // has been handled the forgeries have reached alice too. Without it, the checks could pass
    // merely by running too early.
    Barrier();
    EXPECT_TRUE(Hooks().empty());
    EXPECT_TRUE(m_db->SelectFriendsMember("a@localhost"));
    EXPECT_FALSE(m_db->SelectFriendsGroup("evil"));
    EXPECT_FALSE(Cached("evil"));
    // The stored update time must not move either, although no list would show such a change.
    EXPECT_NE("v99", m_db->selectUpdateTimeWithtptd("FRIENDS", "F_GROUP"));
}

// ---- the tab -------------------------------------------------------------------------

cJSON* Item(cJSON* root, int i) { return cJSON_GetArrayItem(cJSON_GetObjectItem(root, "ITEM"), i); }
// "<missing>" keeps an absent or non-string value apart from an empty string, which is a valid
// expectation below. cJSON's lookups accept null, so a missing row also ends up here.
std::string Text(cJSON* object, const char* key) {
    cJSON* v = cJSON_GetObjectItem(object, key);
    return v && cJSON_IsString(v) ? v->valuestring : "<missing>";
}

TEST_F(FriendsTest, TabJsonTables) {
    // The service is never told about g1, yet the row has to outlast the login.
    StoreGroup("g1", "One", 1, "server");
    // Stored with the larger sort first, so that the stored order (x, y) and the sorted order (y,
    // x) can be told apart.
    StoreFriend("x@localhost", "g1", "server", 4);
    StoreFriend("y@localhost", "g1", "server", 2);
    LoginAndSettle();
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> groups(cJSON_Parse(m_tab->GetGroupJson().c_str()),
                                                           cJSON_Delete);
    ASSERT_TRUE(groups);
    ASSERT_EQ(2, cJSON_GetArraySize(cJSON_GetObjectItem(groups.get(), "ITEM")));
    EXPECT_EQ(kAlice, Text(Item(groups.get(), 0), "groupID"));
    EXPECT_EQ("g1", Text(Item(groups.get(), 1), "groupID"));
    EXPECT_EQ("One", Text(Item(groups.get(), 1), "groupName"));
    EXPECT_EQ("close", Text(Item(groups.get(), 1), "isSpread"));

    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> members(cJSON_Parse(m_tab->GetMemberJson("g1").c_str()),
                                                            cJSON_Delete);
    ASSERT_TRUE(members);
    ASSERT_EQ(2, cJSON_GetArraySize(cJSON_GetObjectItem(members.get(), "ITEM")));
    // The member table is not sorted: x comes first in spite of its sort of 4.
    cJSON* x = Item(members.get(), 0);
    EXPECT_EQ("x@localhost", Text(x, "itemid"));
    EXPECT_EQ("in", Text(x, "forCloud"));
    EXPECT_EQ("", Text(x, "online"));
    EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(x, "sort")));

    // The complete list is posted by a worker and has its own vocabulary: forCloud is "true" here
    // but "in" in the member table, and online is "0" here but empty there.
    m_tab->GetAllFriends();
    ASSERT_TRUE(WaitFor([&] { return !Panel().empty(); }));
    auto posts = Panel();
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ("friends_GetAllFriends", posts[0].first);
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> all(cJSON_Parse(posts[0].second.c_str()), cJSON_Delete);
    ASSERT_TRUE(all);
    // Item 0 is the default group, whose sort of 0 puts it before g1.
    cJSON* g1 = Item(all.get(), 1);
    EXPECT_EQ("g1", Text(g1, "groupID"));
    cJSON* contacts = cJSON_GetObjectItem(g1, "contacts");
    ASSERT_EQ(2, cJSON_GetArraySize(contacts));
    // Ordered by sort.
    EXPECT_EQ("y@localhost", Text(cJSON_GetArrayItem(contacts, 0), "itemid"));
    EXPECT_EQ("true", Text(cJSON_GetArrayItem(contacts, 0), "forCloud"));
    EXPECT_EQ("0", Text(cJSON_GetArrayItem(contacts, 0), "online"));
    // The online states are asked for in one call with both friends, in sorted order.
    EXPECT_EQ((std::vector<std::string>{"y@localhost;x@localhost;"}), MainData("update_user_online"));
}

TEST_F(FriendsTest, TabOperations) {
    LoginAndSettle();
    const std::string id = m_tab->AddGroup("Team");
    EXPECT_EQ(0u, id.rfind(std::string(kAlice) + "_", 0)) << id;
    // AddGroup returns the id at once, while the row and the entry in memory may follow later.
    ASSERT_TRUE(WaitFor([&] { return m_db->SelectFriendsGroup(id) && Cached(id); }));
    // A rename without an id or a name changes nothing (a left-out argument is "").
    for (auto args : std::vector<std::pair<std::string, std::string>>{{"", "x"}, {"undefined", "x"}, {id, ""}}) {
        // Needs no wait: a valid rename shows in memory as soon as ModifyGroup returns, as the
        // next step proves, so a wrongly accepted one would be visible already.
        m_tab->ModifyGroup(args.first, args.second);
        EXPECT_EQ("Team", Cached(id)->groupname);
    }
    m_tab->ModifyGroup(id, "Renamed");
    EXPECT_EQ("Renamed", Cached(id)->groupname);  // at once
    ASSERT_TRUE(WaitFor([&] { return m_db->SelectFriendsGroup(id)->groupname == "Renamed"; }));
    m_tab->OpenGroup(id);
    // Unlike a rename, opening a group may reach the memory only after the call returns. The
    // database is then read directly, so it must have been written by that time.
    ASSERT_TRUE(WaitFor([&] { return Cached(id)->status == "open"; }));
    EXPECT_EQ("open", m_db->SelectFriendsGroup(id)->status);

    // Adding and removing a friend take effect before the calls return, hence no waits. The page
    // gets its answer as the text "true" or "false".
    m_tab->AddMember("bob@localhost", id);
    EXPECT_EQ("true", m_tab->IsFriends("bob@localhost"));
    m_tab->DeleteMember("bob@localhost");
    EXPECT_EQ("false", m_tab->IsFriends("bob@localhost"));
    EXPECT_FALSE(m_db->SelectFriendsMember("bob@localhost"));

    m_tab->ShowMsg("héllo");
    EXPECT_EQ((std::vector<std::string>{"héllo"}), MainData("showmsg"));

    m_tab->DeleteGroup(id);
    // The group leaves the memory at once and the database a little later.
    EXPECT_FALSE(Cached(id));
    ASSERT_TRUE(WaitFor([&] { return !m_db->SelectFriendsGroup(id); }));
    // Each operation's worker must have finished and been counted down again.
    EXPECT_TRUE(WaitFor([&] { return m_tab->RunningWorkers() == 0; }));
}

TEST_F(FriendsTest, CompleteListWaitsForTheFirstFriendList) {
    // The service is off at first, so the worker surely waits.
    Ctl("action='version' v='0'");
    Ctl("action='member' jid='m1@localhost' gi='alice@localhost' n='M1'");
    // Raised before the login, so that the worker is sure to be caught in its first wait.
    g_settleWaitBlocks = true;
    Login();
    ASSERT_TRUE(WaitFor([] { return wirelink_getServerInfo("mod_friends_version") == "0"; }));
    m_tab->GetAllFriends();
    ASSERT_TRUE(WaitFor([&] { return g_settleWaits.load() >= 1; }));
    Ctl("action='version' v='1'");
    m_tab->Manage().SelectGroup();
    ASSERT_TRUE(WaitFor([&] { return m_tab->Manage().IsSettled(); }));
    // The manager is settled now, but the worker is still held inside its wait and cannot have
    // posted yet.
    EXPECT_TRUE(Panel().empty());
    g_settleWaitBlocks = false;
    ASSERT_TRUE(WaitFor([&] { return !Panel().empty(); }));
    // After its release the worker finds the manager settled and posts without waiting a second
    // time, so the count stays at 1.
    EXPECT_EQ(1, g_settleWaits.load());
    EXPECT_NE(std::string::npos, Panel()[0].second.find("m1@localhost")) << Panel()[0].first << ": " << Panel()[0].second;
}

TEST_F(FriendsTest, CompleteListWaitsForTheStoredListToo) {
    // The friend list is applied while the login's load of the stored list
    // (which makes the default group) has not run yet.
    Ctl("action='member' jid='m1@localhost' gi='alice@localhost' n='M1'");
    // Holds back the stored list while the server's lists still come in over the link: the manager
    // settles, yet the default group does not exist.
    g_loadBlocks = true;
    Login();
    ASSERT_TRUE(WaitFor([&] { return m_tab->Manage().IsSettled(); }));
    EXPECT_FALSE(Cached(kAlice));
    m_tab->GetAllFriends();
    // The worker has started and is still running, so the empty panel checked below means that it
    // waits, not that it has yet to begin.
    ASSERT_TRUE(WaitFor([&] { return m_tab->RunningWorkers() == 1; }));
    // Getting through the barrier also shows that pushes are still handled while the load is held.
    Barrier();
    EXPECT_TRUE(Panel().empty());
    g_loadBlocks = false;
    ASSERT_TRUE(WaitFor([&] { return !Panel().empty(); }));
    auto posts = Panel();
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ("friends_GetAllFriends", posts[0].first);
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> all(cJSON_Parse(posts[0].second.c_str()), cJSON_Delete);
    ASSERT_TRUE(all) << posts[0].second;
    // The friend was applied before its group existed and must still appear under that group in
    // the posted list.
    cJSON* mine = Item(all.get(), 0);
    ASSERT_TRUE(mine) << posts[0].second;
    EXPECT_EQ(kAlice, Text(mine, "groupID"));
    cJSON* contacts = cJSON_GetObjectItem(mine, "contacts");
    ASSERT_EQ(1, cJSON_GetArraySize(contacts)) << posts[0].second;
    EXPECT_EQ("m1@localhost", Text(cJSON_GetArrayItem(contacts, 0), "itemid"));
    // The friend list was settled from the start, so the wait for the stored list must not go
    // through the counted 500 ms waits.
    EXPECT_EQ(0, g_settleWaits.load());
}

TEST_F(FriendsTest, CompleteListIsPostedAfterTheLongestWait) {
    Ctl("action='version' v='0'");
    Login();
    m_tab->GetAllFriends();
    ASSERT_TRUE(WaitFor([&] { return !Panel().empty(); }));
    // 119 waits of 500 ms would be 59.5 seconds of real time; SettleWait returns at once, so the
    // test does not take that long.
    EXPECT_EQ(119, g_settleWaits.load());
    // The list was posted although the friend list never came: after the last wait the tab shows
    // what it has.
    EXPECT_FALSE(m_tab->Manage().IsSettled());
}

}  // namespace
