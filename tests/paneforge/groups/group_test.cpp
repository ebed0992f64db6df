// The group client against prosody's group component: the requests as
// sent, the answers and their errors, the sync of groups, members and files,
// the local reads, group system messages, the exit clean-up and forged or
// stale answers.
#include <gtest/gtest.h>

#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <tuple>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "CommonWnd.h"
#include "GroupManage.h"
#include "HttpFixture.h"
#include "ProsodyFixture.h"
#include "TransferManage.h"
#include "globalization.h"
#include "Wirelink.h"
#include "WirelinkTestSupport.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// The session under test runs as this bare JID. LoadOADatabase, loginOK and the seeded creator and
// member rows use the same text, so a change here has to fit the "alice" user that SetUpTestSuite
// adds to the server.
const char* const kAlice = "alice@localhost";
const char* const kComponent = "group.localhost";

// One thing the client was seen to do. road is "main", "hook" or "transfer", and the other fields
// follow it: for "main", text is the callback's number and data its decoded argument; for "hook",
// text is the hook text and data the decoded payload; for "transfer", name is the report's kind,
// text its code and data "direction|file id".
struct Event {
    std::string road, name, text, data;
    std::string allGroupStamp;  // the stored ALLGROUP stamp at that moment
};

// Guards g_events and g_db, which the callbacks reach while the test's own thread reads them. It
// is not recursive, so no helper that takes it may be called with it held.
std::mutex g_mutex;
std::condition_variable g_cv;
std::vector<Event> g_events;
CAutoPtr<COADatabase> g_db;  // the test's store, for stamps seen during calls

// Reads the stamp with the lock held for the whole query, so TearDown cannot take the store away
// in the middle of it. Between tests g_db is null and the stamp reads as empty.
std::string StampNow() {
    std::lock_guard<std::mutex> g(g_mutex);
    return g_db ? g_db->selectUpdateTimeWithtp("ALLGROUP") : "";
}

// Records an event and wakes waiters. For group rows and finished lists it also keeps the ALLGROUP
// stamp of that moment, which lets a test prove afterwards that the stamp was not stored before
// the last page.
void Add(Event e) {
    // The stamp is fetched before the lock below is taken, because StampNow locks the same mutex
    // and would otherwise deadlock.
    if (e.name == "update_item" || e.name == "norvik:group:query:info") e.allGroupStamp = StampNow();
    std::lock_guard<std::mutex> g(g_mutex);
    g_events.push_back(std::move(e));
    g_cv.notify_all();
}

// Returns a copy in order of arrival, so callers may index and loop over it while callbacks go on
// adding. An empty name selects all events.
std::vector<Event> Events(const std::string& name = "") {
    std::lock_guard<std::mutex> g(g_mutex);
    std::vector<Event> out;
    for (auto& e : g_events)
        if (name.empty() || e.name == name) out.push_back(e);
    return out;
}

// Polls every 5 ms until pred holds or the time is up. No lock is held while pred runs, so it may
// call Events or read the store. The last call after the deadline catches a condition that came
// true during the final sleep.
bool WaitFor(const std::function<bool()>& pred, int ms = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// Satisfied by n or more events. A test that needs an exact number has to compare the size itself,
// usually after Barrier, so that a surplus event has had time to arrive.
bool WaitEvents(const std::string& name, size_t n) {
    return WaitFor([&] { return Events(name).size() >= n; });
}

// The main program's "up_group_photo": the record as text, queued with
// Filecourier when a test runs transfers.
CTransferManage* g_transfers = nullptr;
// Borrowed from m_client for TransferCallback. TearDown clears it before the client is released,
// and a report that comes later is then only recorded.
CGroupManage* g_client = nullptr;

// Turns a transfer record into "direction|url|folder|file name|peer|file id", the form the photo
// tests compare and split. The text is built before the transfer starts, so it shows the record as
// the client queued it and not what a running transfer makes of it. Without g_transfers nothing is
// moved and only the text remains.
std::string PlayTransfer(CTransInfo* info) {
    std::string text = info->m_strDirection + "|" + info->m_strUrl + "|" + info->m_strFolder + "|" +
                       info->m_strFileName + "|" + info->m_strPeerJid + "|" + info->m_strFileId;
    if (g_transfers) {
        CAutoPtr<CTransInfo> record(info);
        if (info->m_strDirection == "DOWN") g_transfers->StartDownLoad(record);
        else g_transfers->StartUpLoad(record);
    }
    return text;
}

// The transfer callback's "group_photo" route.
int TransferCallback(const char* kind, void* info, int code) {
    std::string what = kind ? kind : "";
    // Progress reports are left out of the event list, as their number varies from run to run, but
    // they still go to the client below like any other report.
    if (what != "PROGRESS") {
        auto* record = static_cast<CTransInfo*>(info);
        Add({"transfer", what, std::to_string(code), record->m_strDirection + "|" + record->m_strFileId, ""});
    }
    if (g_client) g_client->PhotoTransCallbackFunc(kind, static_cast<CTransInfo*>(info), code);
    return 0;
}

// The type behind data depends on the command: a CGroupInfo for the two item commands, a
// CTransInfo for "up_group_photo" and a C string for the rest. A new command that carries a
// structure needs its own branch, or the last cast would read the structure as text.
int MainCallback(void* command, void* data, int n) {
    std::string cmd = static_cast<const char*>(command);
    std::string text;
    if ((cmd == "update_item" || cmd == "delete_item") && data) text = static_cast<CGroupInfo*>(data)->groupID;
    else if (cmd == "up_group_photo" && data) text = PlayTransfer(static_cast<CTransInfo*>(data));
    else if (data) text = static_cast<const char*>(data);
    Add({"main", cmd, std::to_string(n), text, ""});
    return 0;
}

// The hooks that SetUpTestSuite registers and TearDownTestSuite removes. A hook name that is
// missing here never reaches Events, so a test waiting for it would run into its timeout.
const char* const kHookNames[] = {"norvik:group:create",      "mod_group_priv",           "mod_group_power",
                                  "norvik:group:updateinfo",  "norvik:group:add",         "norvik:group:remove",
                                  "norvik:group:destroy",     "norvik:group:file:delete", "norvik:group:file",
                                  "group_update_nick",        "norvik:group:query:info",  "norvik:group:query:member",
                                  "norvik:group:notices:update"};

// Decodes the payload by hook name: one group gives "id|name", a list gives each id followed by
// ";", anything else is read as a C string. With null data the value stays empty, which is how the
// create errors are told from a real answer.
int HookHandler(void*, std::string name, std::string text, void* data) {
    std::string value;
    if (data) {
        if (name == "norvik:group:create" || name == "norvik:group:updateinfo") {
            auto* g = static_cast<CGroupInfo*>(data);
            value = g->groupID + "|" + g->name;
        } else if (name == "norvik:group:query:info") {
            for (auto& g : *static_cast<GroupInfoList*>(data)) value += g->groupID + ";";
        } else {
            value = static_cast<const char*>(data);
        }
    }
    Add({"hook", name, text, value, ""});
    return 0;
}

int g_waits = 0;
// Stands in for the client's exit wait: it returns at once and counts only calls that ask for 2000
// ms. If the client waited for another length, g_waits would stay at 0 and the exit test would
// fail.
void CountWait(int ms) {
    if (ms == 2000) ++g_waits;
}

// Parses one element of XML text.
struct TagKeeper : gloox::TagHandler {
    std::unique_ptr<gloox::Tag> tag;
    // The parser destroys the tag it hands over once this returns, so a clone is kept. If the text
    // held several elements, the last one would win.
    void handleTag(gloox::Tag* t) override { tag.reset(t->clone()); }
};
std::unique_ptr<gloox::Tag> ParseXml(const std::string& xml) {
    TagKeeper keeper;
    gloox::Parser parser(&keeper);
    // feed takes a string it may change, hence the copy of the const argument. Text that never
    // completes an element leaves the keeper empty and the result null.
    std::string copy = xml;
    parser.feed(copy);
    return std::move(keeper.tag);
}

// Child names in document order, which lets the tests compare the order of elements as well as
// their presence. A null tag gives an empty list.
std::vector<std::string> ChildNames(const gloox::Tag* tag) {
    std::vector<std::string> out;
    if (tag)
        for (const gloox::Tag* c : tag->children()) out.push_back(c->name());
    return out;
}

// Cuts at the first slash: "alice@localhost/desk" becomes "alice@localhost". Without a slash, find
// returns npos and substr keeps the whole text.
std::string Bare(const std::string& jid) { return jid.substr(0, jid.find('/')); }

std::string NextId() {
    static int n = 0;
    return "req" + std::to_string(++n);
}

class GroupTest : public ::testing::Test {
protected:
    // Runs once for each fixture class, since the derived fixtures inherit it: DeptGroupTest and
    // PhotoTest get a server and session of their own in the same static members. The steps build
    // on each other: the users exist before the server starts, the session is configured before
    // wirelink_start, and nothing goes on before the login reports "ok".
    static void SetUpTestSuite() {
        UseTemporaryDataHome();
        ProsodyServer::Options o;
        if (getenv("GROUP_TEST_DEBUG")) o.logLevel = "debug";
        o.components = {{kComponent, {"vantro_chat", "vantro_group"}}};
        o.hostModules = {"vantro_photo"};
        s_server = new ProsodyServer(o);
        for (const char* user : {"alice", "mallory"}) ASSERT_TRUE(s_server->AddUser(user, "secret"));
        ASSERT_TRUE(s_server->Start()) << s_server->error();
        UseTestTiming(nullptr);
        WirelinkTlsSettings tls;
        // The test connection runs without TLS, so plain text has to be allowed before
        // wirelink_start opens it.
        tls.allowPlainText = true;
        wirelink_setTlsSettings(tls);
        LinkRecorder::Get().Install();
        ConfigureSession(s_server->port(), kAlice, "alice", "", "secret", "2");
        ASSERT_EQ(0, wirelink_start());
        ASSERT_TRUE(LinkRecorder::Get().WaitFor("callback", "ok"));
        // Mallory has two parts. Her session carries the control requests of Ctl and PhotoCtl, and
        // she is also the other user whose answers alice's client must not accept.
        s_mallory = new TestPeer("mallory", "secret", s_server->port());
        ASSERT_TRUE(s_mallory->Login());
        for (const char* name : kHookNames) hook_RegMsgCall(name, HookHandler, nullptr);
        // Replaces the real exit wait for the whole suite, so ExitAppRemoveGroupTempMember can be
        // tested without sleeping.
        CGroupManage::SetExitWait(CountWait);
        s_http = new HttpTestServer();
        ASSERT_TRUE(s_http->Start()) << s_http->error();
    }
    static void TearDownTestSuite() {
        for (const char* name : kHookNames) {
            // Slots of this handler only were taken under these names.
            for (int slot = 1; slot < 64; ++slot) hook_UnRegMsg(name, slot);
        }
        // Mallory's connection and alice's session are closed before the server they talk to is
        // deleted. The pointers are set to null because the next fixture class fills the same
        // statics again.
        delete s_mallory;
        s_mallory = nullptr;
        delete s_http;
        s_http = nullptr;
        wirelink_stop();
        delete s_server;
        s_server = nullptr;
    }

    // Gives each test an empty data folder, store and client, while server and session are shared
    // by the suite. The store, the photo address and the main callback are set on the client
    // before loginOK, so whatever the login starts already finds them.
    void SetUp() override {
        // A writable array and not a literal, because mkdtemp writes the chosen name over the X
        // characters.
        char pattern[] = "/tmp/vantro-group-test-XXXXXX";
        m_home = mkdtemp(pattern);
        setenv("XDG_DATA_HOME", m_home.c_str(), 1);
        std::filesystem::create_directories(m_home + "/Vantro");
        // The component outlives a single test, and many tests seed a group called "g1", so its
        // state is reset first. The answer is checked, as a failed reset would let one test's
        // groups show up in the next.
        ASSERT_NE(std::string::npos, Ctl("action='reset'").find("result"));
        // Server info belongs to the session shared by the suite and not to the client, so values
        // left by an earlier test, such as "no" after a refusal, have to be emptied here.
        wirelink_setServerInfo("mod_group", "");
        wirelink_setServerInfo("group_power", "");
        COADatabase* db = nullptr;
        LoadOADatabase(kAlice, &db);
        m_db = db;
        {
            // The store is published and the old events are dropped under one lock, so no callback
            // can record an event between the two steps.
            std::lock_guard<std::mutex> g(g_mutex);
            g_db = m_db;
            g_events.clear();
        }
        g_waits = 0;
        m_client = LoadGroupManage();
        g_client = m_client.get();
        m_db->SetPhotoHttpTopUrl(s_http->Url(""));
        m_client->SetMainCallbackFunc(MainCallback);
        m_client->SetDBObj(m_db.get());
        m_client->loginOK(kAlice);
    }
    // Takes things down from the outside in: transfers, then the borrowed client pointer, the
    // client, the published store and at last the files. Each step ends something that could still
    // call or read what the next one removes.
    void TearDown() override {
        // Transfers end before the client their reports go to.
        g_transfers = nullptr;
        m_transfers = nullptr;
        g_client = nullptr;
        // The client may already be gone, since the slot test releases it itself.
        if (m_client) m_client->Logout();
        m_client = nullptr;
        {
            std::lock_guard<std::mutex> g(g_mutex);
            // Cleared under the lock, so a StampNow already running finishes its read first and
            // later ones see null.
            g_db = nullptr;
        }
        m_db = nullptr;
        std::error_code ignored;
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        std::filesystem::remove_all(m_home, ignored);
    }

    // Sends one control request to the component as mallory and returns the answer as XML text, in
    // which callers look for "result". The attributes are pasted in as they are: values must be
    // quoted and already escaped, so a photo named a&b.png is written photo='a&amp;b.png'.
    static std::string Ctl(const std::string& attrs, const std::string& type = "set") {
        static int n = 0;
        std::string id = "gctl" + std::to_string(++n);
        return s_mallory->Request("<iq type='" + type + "' to='" + kComponent + "' id='" + id +
                                      "'><groupctl xmlns='urn:vantro:test' " + attrs + "/></iq>",
                                  id);
    }
    // Every request the component received since the last clear.
    std::vector<std::unique_ptr<gloox::Tag>> Log(bool clear = true) {
        // Fetches the component's record of requests and, by default, empties it. Reading and
        // clearing are two separate requests, so the client's traffic should have settled, through
        // Barrier or Sync, before a test relies on what the next Log holds.
        std::unique_ptr<gloox::Tag> answer = ParseXml(Ctl("action='log'", "get"));
        std::vector<std::unique_ptr<gloox::Tag>> out;
        const gloox::Tag* log = answer ? answer->findChild("log") : nullptr;
        // The children belong to the answer, which is destroyed on return, so each one is cloned.
        if (log)
            for (const gloox::Tag* iq : log->children()) out.emplace_back(iq->clone());
        if (clear) Ctl("action='clear'");
        return out;
    }
    // The namespace of the query is what tells the requests apart. A request without a query gives
    // an empty string and so matches no namespace a test counts.
    static std::string NsOf(const gloox::Tag* iq) {
        const gloox::Tag* q = iq->findChild("query");
        return q ? q->findAttribute("xmlns") : "";
    }
    size_t CountNs(const std::vector<std::unique_ptr<gloox::Tag>>& log, const std::string& ns) {
        size_t n = 0;
        for (auto& t : log) n += NsOf(t.get()) == ns;
        return n;
    }
    // Everything alice received before this returns has been handled: the
    // nickname answer of a group nobody has comes after it.
    void Barrier() {
        // The group name is new for each call, so an answer to an earlier barrier cannot end this
        // one. Each barrier leaves traces that tests have to allow for: one "group_update_nick"
        // event and one nickname request in the component's log.
        static int n = 0;
        std::string group = "barrier" + std::to_string(++n) + "@" + kComponent;
        m_client->SendXmlUpdateNick(group, "x");
        ASSERT_TRUE(WaitFor([&] {
            for (auto& e : Events("group_update_nick"))
                if (e.data == group) return true;
            return false;
        }));
    }
    // Alice's full JID as the component saw it.
    std::string AliceFull() {
        // The barrier makes sure the log holds at least one request from alice. The log is read
        // without clearing it, so the caller still sees everything, and requests from mallory are
        // skipped by the bare JID.
        Barrier();
        for (auto& iq : Log(false))
            if (Bare(iq->findAttribute("from")) == kAlice) return iq->findAttribute("from");
        return "";
    }
    void SeedGroup(const std::string& id, const std::string& extra = "") {
        ASSERT_NE(std::string::npos,
                  Ctl("action='group' id='" + id + "@group.localhost' name='" + id + "' " + extra).find("result"));
        Member(id, kAlice, "Alice");
    }
    void Member(const std::string& group, const std::string& jid, const std::string& name,
                const std::string& extra = "") {
        ASSERT_NE(std::string::npos, Ctl("action='member' group='" + group + "@group.localhost' jid='" + jid +
                                         "' name='" + name + "' " + extra)
                                         .find("result"));
    }
    // A full group sync: the list, then the member chain to its end.
    void Sync() {
        // The number of finished lists is taken before the request, so a list from an earlier sync
        // cannot satisfy the wait. The list event alone is not enough either: members are fetched
        // afterwards, group by group, and selectNoUpdateMember runs empty only when that chain has
        // ended.
        size_t lists = Events("norvik:group:query:info").size();
        m_client->UpdateAllPrivateGroup();
        ASSERT_TRUE(WaitFor([&] {
            std::list<std::string> waiting;
            m_db->selectNoUpdateMember(waiting);
            return Events("norvik:group:query:info").size() > lists && waiting.empty();
        }));
        Barrier();
    }
    static std::string G(const std::string& id) { return id + "@group.localhost"; }

    // Real transfers for this test: Filecourier against the HTTP server.
    void RunTransfers() {
        // Without this call "up_group_photo" is only written down. With it PlayTransfer queues
        // real transfers, whose reports return through TransferCallback to the client. m_transfers
        // owns the manager and g_transfers only borrows it, so both are cleared together in
        // TearDown.
        m_transfers = new CTransferManage();
        m_transfers->SetCallBackFun(TransferCallback);
        m_transfers->SetSelfJid(kAlice);
        m_transfers->SetTransferWaits(0, 0);
        g_transfers = m_transfers.get();
    }

    static ProsodyServer* s_server;
    static TestPeer* s_mallory;
    static HttpTestServer* s_http;
    CAutoPtr<CTransferManage> m_transfers;
    std::string m_home;
    CAutoPtr<COADatabase> m_db;
    CAutoPtr<CGroupManage> m_client;
};

ProsodyServer* GroupTest::s_server = nullptr;
HttpTestServer* GroupTest::s_http = nullptr;
TestPeer* GroupTest::s_mallory = nullptr;

// Builds a member for request lists and store rows. ext1 "1" marks a temporary member; other
// values, the default empty one included, mean a permanent one.
CAutoPtr<CGroupMemberInfo> M(const std::string& jid, const std::string& ext1 = "") {
    CAutoPtr<CGroupMemberInfo> m(new CGroupMemberInfo());
    m->jid = jid;
    m->ext1 = ext1;
    return m;
}

// ---- requests and slots ------------------------------------------------------

TEST_F(GroupTest, RequestsAreBuiltAsTheProtocolSays) {
    // Three stamps with different values, so a request that took its stamp from the wrong type or
    // group would show the wrong number. ALLGROUP has no typeid, as there is one list for the
    // user.
    CUpdateTime stamp;
    for (auto [type, typeId, value] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"ALLGROUP", "", "v7"}, {"ONEGROUP", G("g1"), "v3"}, {"GROUPFILE", G("g1"), "v5"}}) {
        stamp.type = type;
        stamp.typeid_ = typeId;
        stamp.updateTime = value;
        ASSERT_EQ(0, m_db->insertUpdateTime(&stamp));
    }
    Log();
    Ctl("action='silent' on='1'");  // no answers, so no follow-up requests
    GroupMemberInfoList abc{M("a@localhost"), M("b@localhost"), M("c@localhost")};
    GroupMemberInfoList temp{M("a@localhost"), M("t@localhost", "1")};
    // "11" is close to the temporary mark "1" but not equal to it. The request "d2" must therefore
    // go out without group_temp, which shows that the mark is compared as a whole.
    GroupMemberInfoList notTemp{M("a@localhost", "11")};
    GroupMemberInfoList none;
    // The calls from here to SendXmlUpdateNick stand in the same order as the rows below, and
    // log[i] is compared with rows[i]. A call added in between needs its row in the same place,
    // and the fixed indices further down, such as log[8] and log[16], move with it.
    m_client->SendGroupCreateRequest("c1", kAlice, "Team", "4", "3", abc, "ignored", "1", "mood", "ph");
    m_client->SendGetPublicGroupInfoRequest("p1", kAlice);
    m_client->UpdateAllPrivateGroup();
    m_client->UpdateGroupMember(G("g1"));
    m_client->UpdateGroupFile(G("g1"));
    m_client->SendDragInGroupRequest("d1", kAlice, G("g1"), temp);
    m_client->SendDragInGroupRequest("d2", kAlice, G("g1"), notTemp);
    m_client->SendJoinInGroupRequest("j1", kAlice, G("g2"));
    m_client->SendAllowJoinInGroupRequest("a1", kAlice, G("g2"), "yes");
    m_client->SendQuitGroupRequest("ignored", G("g3"));
    m_client->SendDeleteGroupRequest("ignored", G("g4"));
    m_client->SendShotOffGroupRequest("s1", kAlice, G("g1"), none);
    m_client->SendDissolveGroupRequest("x1", kAlice, G("g5"));
    m_client->SendUpdateGroupInfoRequest(G("g1"), "N", "0", "M", "P");
    m_client->SendReleaseGroupNoticeRequest("n1", kAlice, G("g1"), "text", "nid");
    m_client->SendGetNoticeInfoRequest("n2", kAlice, G("g1"));
    m_client->SendDeleteGroupFileRequest(G("g1"), "f9");
    m_client->SendXmlUpdateNick(G("g1"), "Nick");
    // Polls without clearing, as each poll would otherwise throw away the requests that had
    // already arrived. The exact number is checked after the loop.
    ASSERT_TRUE(WaitFor([&] { return Log(false).size() >= 18; }));
    auto log = Log();
    ASSERT_EQ(18u, log.size());

    struct Row {
        const char* type;
        const char* id;  // "" a fresh "%d_%d" id
        const char* to;
        const char* ns;
        std::vector<std::string> children;  // of query
    };
    const std::string fresh = "";
    const std::vector<Row> rows = {
        {"get", "c1", kComponent, groupsvc::kCreate, {"group_info"}},
        {"get", "p1", kComponent, groupsvc::kAllPublic, {}},
        {"get", "", kComponent, groupsvc::kQueryInfo, {"update_time"}},
        {"get", "", "g1@group.localhost", groupsvc::kQueryMember, {"update_time"}},
        {"get", "", "g1@group.localhost", groupsvc::kFile, {"update_time"}},
        {"set", "d1", "g1@group.localhost", groupsvc::kAdd, {"group_members", "group_temp"}},
        {"set", "d2", "g1@group.localhost", groupsvc::kAdd, {"group_members"}},
        {"set", "j1", "g2@group.localhost", groupsvc::kAddPublic, {}},
        {"set", "a1", kComponent, groupsvc::kAllowJoin, {}},
        {"set", "", "g3@group.localhost", groupsvc::kExit, {"name"}},
        {"set", "", "g4@group.localhost", groupsvc::kDestroy, {}},
        {"set", "s1", "g1@group.localhost", groupsvc::kRemove, {"group_members"}},
        {"set", "x1", "g5@group.localhost", groupsvc::kDestroy, {}},
        {"set", "", "g1@group.localhost", groupsvc::kUpdateInfo, {"group_info"}},
        {"set", "n1", "g1@group.localhost", groupsvc::kNotice, {"notice"}},
        {"get", "n2", "g1@group.localhost", groupsvc::kNotice, {}},
        {"set", "", "g1@group.localhost", groupsvc::kFileDelete, {"update_time", "id"}},
        {"set", "", "g1@group.localhost", groupsvc::kUpdateNick, {"nick"}},
    };
    // The client formats the id from two signed numbers, so the second may be negative: both
    // "12_34" and "12_-34" match.
    const std::regex freshId("[0-9]+_-?[0-9]+");
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].ns);
        const gloox::Tag* iq = log[i].get();
        EXPECT_EQ(rows[i].type, iq->findAttribute("type"));
        if (*rows[i].id) {
            EXPECT_EQ(rows[i].id, iq->findAttribute("id"));
        } else {
            EXPECT_TRUE(std::regex_match(iq->findAttribute("id"), freshId)) << iq->findAttribute("id");
        }
        EXPECT_EQ(kAlice, Bare(iq->findAttribute("from")));
        EXPECT_EQ(rows[i].to, iq->findAttribute("to"));
        EXPECT_EQ(rows[i].ns, NsOf(iq));
        EXPECT_EQ(rows[i].children, ChildNames(iq->findChild("query")));
    }
    // Contents: the create's member list, last in group_info and in order.
    const gloox::Tag* info = log[0]->findChild("query")->findChild("group_info");
    EXPECT_EQ((std::vector<std::string>{"group_name", "group_type", "group_ispublic", "group_mood", "group_photo",
                                        "group_member_num", "group_members"}),
              ChildNames(info));
    std::vector<std::string> texts;
    for (const gloox::Tag* m : info->findChild("group_members")->children()) texts.push_back(m->cdata());
    EXPECT_EQ((std::vector<std::string>{"a@localhost", "b@localhost", "c@localhost"}), texts);
    // Stamps from the store.
    EXPECT_EQ("v7", log[2]->findChild("query")->findChild("update_time")->cdata());
    EXPECT_EQ("v3", log[3]->findChild("query")->findChild("update_time")->cdata());
    EXPECT_EQ("v5", log[4]->findChild("query")->findChild("update_time")->cdata());
    // Deleting a file sends the group's GROUPFILE stamp along with the file id, the same "v5" that
    // the file request above carries.
    EXPECT_EQ("v5", log[16]->findChild("query")->findChild("update_time")->cdata());
    EXPECT_EQ("f9", log[16]->findChild("query")->findChild("id")->cdata());
    // An empty list gives an empty group_members.
    EXPECT_TRUE(log[11]->findChild("query")->findChild("group_members")->children().empty());
    // The approval's attributes sit on query.
    EXPECT_EQ(G("g2"), log[8]->findChild("query")->findAttribute("groupid"));
    EXPECT_EQ("yes", log[8]->findChild("query")->findAttribute("isok"));
    const gloox::Tag* notice = log[14]->findChild("query")->findChild("notice");
    EXPECT_EQ("nid", notice->findAttribute("I"));
    EXPECT_EQ("text", notice->findAttribute("V"));
}

TEST_F(GroupTest, SlotsFollowTheTakenOnesAndAreFreedExactly) {
    // The fixture's client holds slots of its own, so it has to go before the test can decide
    // which slots are taken.
    m_client->Logout();
    m_client = nullptr;  // its slots are free again
    auto dummy = [](void*, const gloox::Tag*) { return 0; };
    // Takes slots 0 to 4, so the new client has to start at 5. Its 18 registrations then fill 5 to
    // 22.
    for (int slot = 0; slot < 5; ++slot) ASSERT_EQ(0, wirelink_registIQ(slot, "urn:other", dummy, nullptr));
    {
        CAutoPtr<CGroupManage> client = LoadGroupManage();
        auto regs = client->Registrations();
        ASSERT_EQ(18u, regs.size());
        int slot = 5;
        size_t i = 0;
        for (auto& r : regs) {
            // Slots have to rise by one without a gap, and the namespaces have to come in the
            // order of kRegistered.
            EXPECT_EQ(slot++, r.first);
            EXPECT_EQ(groupsvc::kRegistered[i++], r.second);
        }
        // Probes both sides of the upper edge: 22 is the client's last slot and refuses another
        // registration, while 23 is free and is given back at once.
        EXPECT_EQ(-1, wirelink_registIQ(22, "urn:probe", dummy, nullptr));
        EXPECT_EQ(0, wirelink_registIQ(23, "urn:probe", dummy, nullptr));
        wirelink_unregistIQ(23);
    }
    // The client has left its scope, so every slot it used must accept a registration again. The
    // loop after this one checks the opposite for 0 to 4: they are still taken, so the client's
    // clean-up has not touched slots of others.
    for (int slot = 5; slot <= 22; ++slot) {
        EXPECT_EQ(0, wirelink_registIQ(slot, "urn:probe", dummy, nullptr)) << slot;
        wirelink_unregistIQ(slot);
    }
    for (int slot = 0; slot < 5; ++slot) EXPECT_EQ(-1, wirelink_registIQ(slot, "urn:probe", dummy, nullptr));
    for (int slot = 0; slot < 5; ++slot) wirelink_unregistIQ(slot);
}

// ---- answers and errors --------------------------------------------------------

TEST_F(GroupTest, CreateAnswersAndErrors) {
    GroupMemberInfoList members{M("bob@localhost")};
    m_client->SendGroupCreateRequest("cr1", kAlice, "Team", "4", "1", members, kAlice, "0", "", "");
    ASSERT_TRUE(WaitEvents("norvik:group:create", 1));
    Event created = Events("norvik:group:create")[0];
    // On success the hook text is the namespace itself; the errors below put "no_priv" or
    // "no_create" in its place. The data is "id|name", and the part before "|" is the id the
    // component chose.
    EXPECT_EQ("norvik:group:create", created.text);
    std::string id = created.data.substr(0, created.data.find('|'));
    ASSERT_FALSE(id.empty());
    CAutoPtr<CGroupInfo> row = m_db->selectGroupWithGroupId(id);
    ASSERT_TRUE(row);
    EXPECT_EQ("Team", row->name);
    EXPECT_EQ("yes", row->use);

    // One refusal of a create request: the error code, the right stored before it, the hooks
    // expected in order and the server info left behind.
    struct Case {
        std::string code, modGroupBefore;
        std::vector<std::pair<std::string, std::string>> hooks;  // name, text
        std::string modGroup, groupPower;
    };
    // The code decides the outcome. 301 sets mod_group to "no" and raises "mod_group_priv" before
    // the create hook, even if the right was "no" already. 804 leaves mod_group alone and sets
    // group_power to "0". 500 stands for any other code: it stores nothing and passes the
    // namespace as the text.
    const std::vector<Case> cases = {
        {"301", "", {{"mod_group_priv", "update"}, {"norvik:group:create", "no_priv"}}, "no", ""},
        {"301", "no", {{"mod_group_priv", "update"}, {"norvik:group:create", "no_priv"}}, "no", ""},
        {"804", "", {{"norvik:group:create", "no_create"}}, "", "0"},
        {"500", "", {{"norvik:group:create", "norvik:group:create"}}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code + "/" + c.modGroupBefore);
        // Both values are set for every case, as the case before it may have left "no" or "0"
        // behind.
        wirelink_setServerInfo("mod_group", c.modGroupBefore);
        wirelink_setServerInfo("group_power", "");
        {
            std::lock_guard<std::mutex> g(g_mutex);
            g_events.clear();
        }
        Ctl("action='error' ns='norvik:group:create' code='" + c.code + "'");
        m_client->SendGroupCreateRequest(NextId(), kAlice, "T", "4", "0", members, kAlice, "0", "", "");
        Barrier();
        std::vector<std::pair<std::string, std::string>> seen;
        // The barrier's nickname answer comes through the same hook road and is left out, so seen
        // can be compared with the expected list in full, order included.
        for (auto& e : Events())
            if (e.road == "hook" && e.name != "group_update_nick") {
                seen.emplace_back(e.name, e.text);
                if (e.name == "mod_group_priv") {
                    EXPECT_EQ("no", e.data);
                }
                if (e.name == "norvik:group:create") {
                    EXPECT_EQ("", e.data);
                }
            }
        EXPECT_EQ(c.hooks, seen);
        EXPECT_EQ(c.modGroup, wirelink_getServerInfo("mod_group"));
        EXPECT_EQ(c.groupPower, wirelink_getServerInfo("group_power"));
    }

    // A destroy refused with 301 while the right is already "no": silence.
    wirelink_setServerInfo("mod_group", "no");
    {
        std::lock_guard<std::mutex> g(g_mutex);
        g_events.clear();
    }
    Ctl("action='error' ns='norvik:group:destroy' code='301'");
    m_client->SendDissolveGroupRequest("ds1", kAlice, G("gx"));
    Barrier();
    EXPECT_EQ(1u, Events().size());  // the barrier's own answer
}

TEST_F(GroupTest, GroupListPagesStoreEachPageButFinishAfterTheLast) {
    // Three groups at two per page make two pages, g1 and g2 on the first and g3 on the last.
    // Every group must raise "update_item", but the list event and the ALLGROUP stamp come once,
    // after the second page.
    Ctl("action='pagesize' n='2'");
    for (const char* g : {"g1", "g2", "g3"}) SeedGroup(g);
    Log();
    Sync();
    auto updates = Events("update_item");
    ASSERT_EQ(3u, updates.size());
    for (auto& u : updates) EXPECT_EQ("", u.allGroupStamp) << u.data;  // no stamp before the last page
    auto lists = Events("norvik:group:query:info");
    ASSERT_EQ(1u, lists.size());
    EXPECT_EQ(G("g3") + ";", lists[0].data);  // the last page's groups only
    EXPECT_NE("", m_db->selectUpdateTimeWithtp("ALLGROUP"));
    for (const char* g : {"g1", "g2", "g3"}) {
        ASSERT_TRUE(m_db->selectGroupWithGroupId(G(g))) << g;
        EXPECT_NE("", m_db->selectUpdateTimeWithtptd("ONEGROUP", G(g)));
        GroupMemberInfoList members;
        m_db->selectGroupMemberWithGroupId(members, G(g), false);
        EXPECT_EQ(1u, members.size());
    }
    // The member chain: one request per group, never two at once.
    auto log = Log();
    // The list brought three groups, so the member chain must have sent three requests and raised
    // three events, one for each group and none twice.
    EXPECT_EQ(3u, CountNs(log, groupsvc::kQueryMember));
    EXPECT_EQ(3u, Events("norvik:group:query:member").size());
    EXPECT_EQ("2", wirelink_getServerInfo("group_version"));

    // A removed group: "delete_item", no "update_item", row gone.
    Ctl("action='group' id='" + G("g2") + "' use='no'");
    {
        std::lock_guard<std::mutex> g(g_mutex);
        g_events.clear();
    }
    Sync();
    auto deleted = Events("delete_item");
    ASSERT_EQ(1u, deleted.size());
    EXPECT_EQ(G("g2"), deleted[0].data);
    // The second sync may update other groups, but a removed one must not also be announced as
    // changed, or a listener would show it again after deleting it.
    for (auto& u : Events("update_item")) EXPECT_NE(G("g2"), u.data);
    EXPECT_FALSE(m_db->selectGroupWithGroupId(G("g2")));
}

TEST_F(GroupTest, GroupPhotosCountOnlyAsPlainFilesInThePhotoFolder) {
    // b.png lies in the photo folder, and x lies one level above it, exactly where the name "../x"
    // would lead. The existence of x matters: the "escape" case must be refused for its form and
    // not because the file is absent.
    std::string photoDir = m_home + "/Vantro/photo/";
    std::filesystem::create_directories(photoDir);
    std::ofstream(photoDir + "b.png") << "png";
    std::ofstream(m_home + "/Vantro/x") << "outside";
    SeedGroup("present", "photo='a&amp;b.png'");
    SeedGroup("absent", "photo='a&amp;c.png'");
    SeedGroup("escape", "photo='a&amp;../x'");
    SeedGroup("none", "notice='n1' notice_text='hello' notice_time='2015-01-02'");
    Sync();
    // The group's notice came with it.
    auto notices = Events("norvik:group:notices:update");
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(G("none"), notices[0].data);
    CAutoPtr<CGroupNoticeInfo> notice = m_client->GetGroupNoticeInfo(G("none"));
    ASSERT_TRUE(notice);
    EXPECT_EQ("hello", notice->noticeContent);
    struct Want {
        const char* group;
        std::string ext2, ext3;
    };
    // The file name is the part of the photo text after "&", so "a&b.png" means b.png. A picture
    // that is there gives its file address and "1". One that is absent gives the default picture
    // and "0", still to be fetched. A name with a path, or no photo at all, gives the default and
    // "1", so no download is left waiting for it.
    for (const Want& w : std::vector<Want>{{"present", "file://" + photoDir + "b.png", "1"},
                                           {"absent", groupsvc::kDefaultPicture, "0"},
                                           {"escape", groupsvc::kDefaultPicture, "1"},
                                           {"none", groupsvc::kDefaultPicture, "1"}}) {
        CAutoPtr<CGroupInfo> row = m_db->selectGroupWithGroupId(G(w.group));
        ASSERT_TRUE(row) << w.group;
        EXPECT_EQ(w.ext2, row->ext2) << w.group;
        EXPECT_EQ(w.ext3, row->ext3) << w.group;
    }
}

TEST_F(GroupTest, MemberErrorsDeleteOnlyGroupsThatAreGone) {
    for (const char* g : {"g1", "g2", "g3"}) SeedGroup(g);
    // The first member request is refused as gone, the second with a passing fault.
    Ctl("action='error' ns='norvik:group:query:member' code='404'");
    Ctl("action='error' ns='norvik:group:query:member' code='500'");
    m_client->UpdateAllPrivateGroup();
    ASSERT_TRUE(WaitEvents("delete_item", 1));
    // Waiting for "delete_item" is not enough, as the chain goes on after it. The test also needs
    // an empty waiting list and the one member event that the third group raises.
    ASSERT_TRUE(WaitFor([&] {
        std::list<std::string> waiting;
        m_db->selectNoUpdateMember(waiting);
        return waiting.empty() && Events("norvik:group:query:member").size() >= 1;
    }));
    Barrier();
    // The member requests in the order the chain sent them.
    std::vector<std::string> asked;
    for (auto& iq : Log())
        if (NsOf(iq.get()) == groupsvc::kQueryMember) asked.push_back(iq->findAttribute("to"));
    ASSERT_EQ(3u, asked.size());
    ASSERT_EQ(1u, Events("delete_item").size());
    EXPECT_EQ(asked[0], Events("delete_item")[0].data);
    EXPECT_FALSE(m_db->selectGroupWithGroupId(asked[0]));
    // After a fault other than 404 the group stays and counts as fetched, so the chain does not
    // ask for it again and stall. It gets no ONEGROUP stamp, since no member data arrived.
    CAutoPtr<CGroupInfo> kept = m_db->selectGroupWithGroupId(asked[1]);
    ASSERT_TRUE(kept);
    EXPECT_EQ("1", kept->isUpdate);  // fetched: the chain went on
    EXPECT_EQ("", m_db->selectUpdateTimeWithtptd("ONEGROUP", asked[1]));
    auto fetched = Events("norvik:group:query:member");
    ASSERT_EQ(1u, fetched.size());
    EXPECT_EQ(asked[2], fetched[0].data);
}

TEST_F(GroupTest, EmptyLastMemberPageStoresStampWithoutEvent) {
    SeedGroup("g1");
    Sync();
    ASSERT_EQ(1u, Events("norvik:group:query:member").size());
    // Waiting again with nothing changed since its stamp.
    ASSERT_EQ(0, m_db->deleteUpdateTime("ONEGROUP", G("g1")));
    CAutoPtr<CGroupInfo> row = m_db->selectGroupWithGroupId(G("g1"));
    row->isUpdate = "0";
    GroupInfoList list{row};
    ASSERT_EQ(0, m_db->insertGroupInfoList(list));
    CUpdateTime stamp;
    stamp.type = "ONEGROUP";
    stamp.typeid_ = G("g1");
    stamp.updateTime = "v999";
    m_db->insertUpdateTime(&stamp);
    m_client->UpdateGroupMember(G("g1"));
    Barrier();
    // The count stays at the one event of the first sync, while the row is marked as fetched and
    // "v999" gives way to the stamp from the answer. The file sync below behaves differently:
    // there an empty last page leaves the old stamp in place.
    EXPECT_EQ(1u, Events("norvik:group:query:member").size());
    EXPECT_EQ("1", m_db->selectGroupWithGroupId(G("g1"))->isUpdate);
    EXPECT_NE("v999", m_db->selectUpdateTimeWithtptd("ONEGROUP", G("g1")));
}

TEST_F(GroupTest, TemporaryMembersAreMarked) {
    SeedGroup("g1");
    // One member with temp "1" and one with "0", so that the mere presence of the attribute does
    // not count. With alice the group has three members, of whom only tim may be selected as
    // temporary.
    Member("g1", "tim@localhost", "Tim", "temp='1'");
    Member("g1", "tom@localhost", "Tom", "temp='0'");
    Sync();
    GroupMemberInfoList temporary;
    m_db->selectGroupMemberWithGroupId(temporary, G("g1"), true);
    ASSERT_EQ(1u, temporary.size());
    EXPECT_EQ("tim@localhost", temporary.front()->jid);
    GroupMemberInfoList all;
    m_client->GetGroupMemberInfo("false", all, G("g1"));
    EXPECT_EQ(3u, all.size());
}

TEST_F(GroupTest, FilePagesAndDates) {
    SeedGroup("g1");
    Sync();
    // The page size is set after the group sync, so it affects the files only. Two files at one
    // per page give two pages, and the single event expected below shows that it is raised after
    // the last page and not for each.
    Ctl("action='pagesize' n='1'");
    Ctl("action='file' group='" + G("g1") + "' id='f1' name='a.txt' from='bob@localhost' sn='Bob' size='3' "
        "t='2015-03-01T10:20:30.123'");
    Ctl("action='file' group='" + G("g1") + "' id='f2' name='b.txt' from='bob@localhost' sn='Bob' size='4' "
        "t='2015-03-01T10:20:30'");
    m_client->UpdateGroupFile(G("g1"));
    ASSERT_TRUE(WaitEvents("norvik:group:file", 1));
    Barrier();
    EXPECT_EQ(1u, Events("norvik:group:file").size());
    EXPECT_EQ(G("g1"), Events("norvik:group:file")[0].data);
    std::string stamp = m_db->selectUpdateTimeWithtptd("GROUPFILE", G("g1"));
    EXPECT_NE("", stamp);
    CAutoPtr<CGroupFile> f1 = m_db->selectGroupFileWithFileId("f1");
    CAutoPtr<CGroupFile> f2 = m_db->selectGroupFileWithFileId("f2");
    ASSERT_TRUE(f1 && f2);
    EXPECT_EQ("2015/03/01 10:20:30", f1->fileDate);
    // f2 was sent without a fraction of a second, and the date reader does not accept that form.
    // The file still gets a well-formed date, only not the one that was sent; the test asks for no
    // more than that.
    EXPECT_TRUE(std::regex_match(f2->fileDate, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)"))) << f2->fileDate;
    // rfind with position 0 looks only at the start of the text: it returns 0 if the date begins
    // with 2015/03/01 and npos otherwise.
    EXPECT_NE(0u, f2->fileDate.rfind("2015/03/01", 0));
    // Nothing new since the stamp: an empty last page stores no stamp and
    // raises nothing.
    CUpdateTime later;
    later.type = "GROUPFILE";
    later.typeid_ = G("g1");
    later.updateTime = "v999";
    m_db->insertUpdateTime(&later);
    m_client->UpdateGroupFile(G("g1"));
    Barrier();
    EXPECT_EQ(1u, Events("norvik:group:file").size());
    EXPECT_EQ("v999", m_db->selectUpdateTimeWithtptd("GROUPFILE", G("g1")));
    // The date reader's bounds.
    EXPECT_EQ("2015/03/01 10:20:30", groupsvc::ConvertFileDate("2015-03-01T10:20:30.5"));
    // Each text breaks the fixed form in one place: nothing at all, a month of one digit, a year
    // of five digits, a space where the "T" belongs. None may be read as the first of March 2015.
    for (const char* bad : {"", "2015-3-01T10:20:30.1", "20150-03-01T10:20:30.1", "2015-03-01 10:20:30.1"})
        EXPECT_NE(0u, groupsvc::ConvertFileDate(bad).rfind("2015/03/01", 0)) << bad;
}

TEST_F(GroupTest, AccessPushesAndNicknames) {
    std::string full = AliceFull();
    ASSERT_FALSE(full.empty());
    // The right starts as "yes", so the first push below repeats it and the second changes it.
    // Only the change may raise "mod_group_priv", which is why one event is expected for two
    // pushes.
    wirelink_setServerInfo("mod_group", "yes");
    Ctl("action='push' to='" + full + "' status='yes'");
    Ctl("action='push' to='" + full + "' status='no'");
    Ctl("action='push' to='" + full + "' org='organization:access:group_power' type='1'");
    Barrier();
    auto priv = Events("mod_group_priv");
    ASSERT_EQ(1u, priv.size());  // the equal status raised nothing
    EXPECT_EQ("no", priv[0].data);
    EXPECT_EQ("no", wirelink_getServerInfo("mod_group"));
    ASSERT_EQ(1u, Events("mod_group_power").size());
    EXPECT_EQ("1", wirelink_getServerInfo("group_power"));

    // A nickname answer from the group's full address lands on the bare id.
    SeedGroup("g1");
    Sync();
    // The request goes to an address with a resource. The event reports that address unchanged,
    // but the nickname is stored with the group's bare id, where the row's creator field takes it.
    m_client->SendXmlUpdateNick(G("g1") + "/desk", "Nicky");
    ASSERT_TRUE(WaitFor([&] {
        for (auto& e : Events("group_update_nick"))
            if (e.data == G("g1") + "/desk") return e.text == "ok";
        return false;
    }));
    EXPECT_EQ("Nicky", m_db->selectGroupWithGroupId(G("g1"))->creator);
    // A refused nickname stores nothing.
    Ctl("action='error' ns='norvik:group:update:nick' code='500'");
    // The refusal is reported as "error" together with the group, and the earlier name must
    // survive it. The wait looks for the text, because events of the successful change are still
    // in the list.
    m_client->SendXmlUpdateNick(G("g1"), "Other");
    ASSERT_TRUE(WaitFor([&] {
        for (auto& e : Events("group_update_nick"))
            if (e.text == "error") return e.data == G("g1");
        return false;
    }));
    EXPECT_EQ("Nicky", m_db->selectGroupWithGroupId(G("g1"))->creator);
}

// ---- local reads and system messages --------------------------------------------

TEST_F(GroupTest, RefreshFlagsAndSystemMessages) {
    SeedGroup("g1");
    Sync();
    Log();
    // Only the exact text "true" asks the server for a new list. Different case, "false" and "1"
    // just read the store, so the log below holds a single list request for four calls.
    for (const char* flag : {"TRUE", "false", "1"}) {
        GroupInfoList list;
        m_client->GetAllPrivateGroup(flag, list);
    }
    GroupInfoList list;
    m_client->GetAllPrivateGroup("true", list);
    ASSERT_EQ(1u, list.size());  // what was stored before the answer
    Barrier();
    EXPECT_EQ(1u, CountNs(Log(), groupsvc::kQueryInfo));

    const char* const kinds[] = {"add_group",         "kitout_group",     "no_tip_add_group",
                                 "no_tip_kitout_group", "no_tip_destroy_group", "destroy_group",
                                 "group_info_update", "group_info_notice_update", "exit_group",
                                 "create_group",      "my_destroy_group", "update_oa_group"};
    // Each of these kinds leads to a new group list, whatever its data says. The two file kinds
    // after the loop use the data instead, as the group whose files are to be fetched, and an
    // unknown kind sends nothing.
    for (const char* kind : kinds) hook_RunHookMsg("system_group_msg", kind, const_cast<char*>("any"));
    hook_RunHookMsg("system_group_msg", "filetrans", const_cast<char*>("g1@group.localhost"));
    hook_RunHookMsg("system_group_msg", "group_delete_file", const_cast<char*>("g1@group.localhost"));
    hook_RunHookMsg("system_group_msg", "something_else", const_cast<char*>("g1@group.localhost"));
    Barrier();
    auto log = Log();
    // Twelve list requests, two file requests and the barrier make 15. The exact total also shows
    // that lists without changes caused no member requests.
    EXPECT_EQ(12u, CountNs(log, groupsvc::kQueryInfo));
    EXPECT_EQ(2u, CountNs(log, groupsvc::kFile));
    for (auto& iq : log)
        if (NsOf(iq.get()) == groupsvc::kFile) {
            EXPECT_EQ(G("g1"), iq->findAttribute("to"));
        }
    EXPECT_EQ(15u, log.size());  // the barrier's own nickname request besides
}

// ---- exit ------------------------------------------------------------------------

TEST_F(GroupTest, ExitRemovesTemporaryMembersOnce) {
    // The rows are written straight into the store, already joined and fetched, so the clean-up is
    // tested on local data without a sync.
    auto group = [&](const std::string& id, const std::string& creator) {
        CAutoPtr<CGroupInfo> g(new CGroupInfo());
        g->groupID = G(id);
        g->name = id;
        g->type = "4";
        g->creator = creator;
        g->isJoin = "1";
        g->isUpdate = "1";
        GroupInfoList list{g};
        ASSERT_EQ(0, m_db->insertGroupInfoList(list));
    };
    auto member = [&](const std::string& id, const std::string& jid, const std::string& ext1) {
        CAutoPtr<CGroupMemberInfo> m = M(jid, ext1);
        m->groupID = G(id);
        m->name = jid;
        GroupMemberInfoList list{m};
        ASSERT_EQ(0, m_db->insertGroupMemberInfo(list));
    };
    // Three situations: in "mine" alice is the creator and two members are temporary, "permanent"
    // has no temporary member, and in "theirs" alice herself is the temporary one. The first calls
    // for a remove request, the second for nothing, the third for leaving the group.
    group("mine", kAlice);
    member("mine", kAlice, "");
    member("mine", "t1@localhost", "1");
    member("mine", "t2@localhost", "1");
    member("mine", "p@localhost", "");
    group("permanent", kAlice);
    member("permanent", "p@localhost", "");
    group("theirs", "bob@localhost");
    member("theirs", kAlice, "1");
    Log();
    // The result is 1 when there was something to clean up. Two groups are handled but only one
    // wait is counted, so the client waits once for the whole clean-up and not once per group.
    EXPECT_EQ(1, m_client->ExitAppRemoveGroupTempMember());
    EXPECT_EQ(1, g_waits);
    Barrier();
    std::vector<std::unique_ptr<gloox::Tag>> log;
    for (auto& iq : Log())
        if (NsOf(iq.get()) == groupsvc::kRemove || NsOf(iq.get()) == groupsvc::kExit) log.push_back(std::move(iq));
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(groupsvc::kRemove, NsOf(log[0].get()));
    EXPECT_EQ(G("mine"), log[0]->findAttribute("to"));
    std::vector<std::string> named;
    for (const gloox::Tag* m : log[0]->findChild("query")->findChild("group_members")->children())
        named.push_back(m->cdata());
    // The order of the names within the request is not part of the contract, so they are sorted
    // before the comparison.
    std::sort(named.begin(), named.end());
    EXPECT_EQ((std::vector<std::string>{"t1@localhost", "t2@localhost"}), named);
    EXPECT_TRUE(log[0]->findChild("query")->findChild("group_temp"));
    EXPECT_EQ(groupsvc::kExit, NsOf(log[1].get()));
    EXPECT_EQ(G("theirs"), log[1]->findAttribute("to"));
    GroupMemberInfoList rest;
    m_db->selectGroupMemberWithGroupId(rest, G("mine"), true);
    EXPECT_TRUE(rest.empty());
    m_db->selectGroupMemberWithGroupId(rest, G("mine"), false);
    // Alice and p@localhost remain: the clean-up takes the temporary rows out of the store and
    // leaves the permanent ones.
    EXPECT_EQ(2u, rest.size());
    std::list<std::string> ids;
    m_db->selectGroupIdsWithGroupTempMember(ids, kAlice);
    EXPECT_TRUE(ids.empty());

    // The first call removed the local rows too, so a second one finds nothing: it returns 0, does
    // not wait and sends no request.
    EXPECT_EQ(0, m_client->ExitAppRemoveGroupTempMember());
    EXPECT_EQ(1, g_waits);
    Barrier();
    for (auto& iq : Log()) EXPECT_EQ(groupsvc::kUpdateNick, NsOf(iq.get()));  // the barrier only
}

// ---- senders ----------------------------------------------------------------------

TEST_F(GroupTest, ForgedAndStaleAnswersChangeNothing) {
    SeedGroup("g1");
    Sync();
    std::string full = AliceFull();
    ASSERT_FALSE(full.empty());
    // Set to "yes" so that the access push sent by mallory, which says "no", would be visible if
    // it were accepted.
    wirelink_setServerInfo("mod_group", "yes");
    {
        std::lock_guard<std::mutex> g(g_mutex);
        g_events.clear();
    }
    // Three answers in the right form but from another user: a destroy result, an access change
    // and a created group. Each would leave a trace in the events, the server info or the store,
    // and those are the places checked below.
    s_mallory->SendXml("<iq type='result' id='f1' to='" + full +
                       "'><query xmlns='norvik:group:destroy'/></iq>");
    s_mallory->SendXml("<iq type='set' id='f2' to='" + full +
                       "'><query xmlns='jabber:iq:access'><organization xmlns='organization:access'>"
                       "<status>no</status></organization></query></iq>");
    s_mallory->SendXml("<iq type='result' id='f3' to='" + full +
                       "'><query xmlns='norvik:group:create'><group_info I='evil@group.localhost' NA='x' "
                       "T='4'/></query></iq>");
    // These two come by way of the component and not from mallory, so the sender alone does not
    // give them away. The client must drop them because no request of its own is waiting for them.
    Ctl("action='stale' to='" + full + "' ns='norvik:group:create'");
    Ctl("action='stale' to='" + full + "' ns='norvik:group:query:member' from='" + G("g1") + "'");
    Barrier();
    // Only the barrier's nickname answer may have been recorded since the list was cleared.
    for (auto& e : Events()) EXPECT_EQ("group_update_nick", e.name) << e.name << " " << e.text;
    EXPECT_EQ("yes", wirelink_getServerInfo("mod_group"));
    EXPECT_FALSE(m_db->selectGroupWithGroupId("evil@group.localhost"));
    EXPECT_FALSE(m_db->selectGroupWithGroupId("stale@group.localhost"));
    EXPECT_TRUE(m_db->selectGroupWithGroupId(G("g1")));
}

// ---- department groups -----------------------------------------------------------

std::string WideToUtf8(const std::wstring& text) {
    // Encodes each wchar_t as one code point, which fits platforms where wchar_t has 32 bits;
    // surrogate pairs are not joined. Six bits go into each following byte: U+3001 lies below
    // 0x10000 and becomes E3 80 81.
    std::string out;
    for (wchar_t wc : text) {
        uint32_t c = static_cast<uint32_t>(wc);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

class DeptGroupTest : public GroupTest {
protected:
    // Runs after the base set-up, since it fills the store and client made there. The client gets
    // only a plain pointer to m_loc; TearDown releases the client before the fixture's members are
    // destroyed, so the pointer stays valid for as long as it is used.
    void SetUp() override {
        GroupTest::SetUp();
        m_loc.reset(new CLocalization_en_us());
        m_client->SetGlobalization(m_loc.get());
        // The sizes lie at the limits the tests probe. Alice's own department may have 200
        // members, while 200 in another one is too many and 199 is the figure used for one that is
        // allowed: the user is listed in that group as well, which makes 200. Empty text and "0"
        // both stand for no members.
        Dept("own", "Sales", "200");
        Dept("big", "Works", "200");
        Dept("other", "Design", "199");
        Dept("empty", "Nobody", "");
        Dept("zero", "Zero", "0");
        // Two own rows: the name comes from the first, either department counts.
        Self("Alice", "own", "p1");
        Self("Alice Second", "elsewhere", "p2");
        for (const char* jid : {"dora@localhost", "carl@localhost"}) {
            CMemberInfo m;
            m.jid = jid;
            m.name = jid;
            m.departmentid = "other";
            m.visible = "0";
            // Carl is stored second but sorts first, so the expected order of carl before dora
            // cannot come from the order of insertion.
            m.sortid = std::string(jid) == "carl@localhost" ? 1 : 2;
            m.posttype = "Main";
            ASSERT_EQ(0, m_db->insertMemberInfo(&m));
        }
    }
    void Dept(const std::string& id, const std::string& name, const std::string& count) {
        CUnitAndDepartment d;
        d.itemID = id;
        d.name = name;
        d.type = "Department";
        // The member count is kept as text in ext2; the size check reads it from there, which is
        // why "own" can claim 200 members without any member rows.
        d.ext2 = count;
        ASSERT_EQ(0, m_db->insertUnitAndDepartment(&d));
    }
    // Called twice for the same JID with different posts, so alice has two rows of her own, one
    // for each post.
    void Self(const std::string& name, const std::string& dept, const std::string& post) {
        CSelfInfo self;
        self.jid = kAlice;
        self.name = name;
        self.departmentid = dept;
        self.postid = post;
        ASSERT_EQ(0, m_db->insertMyInfo(&self));
    }
    std::unique_ptr<CGlobalization> m_loc;
};

TEST_F(DeptGroupTest, SizesDecideWhetherTheGroupIsAsked) {
    // The expected texts come from the same language object the client uses, so the test checks
    // which message is chosen and not its wording.
    const std::string tooMany = WideToUtf8(m_loc->CGroupManage_CreateDeptGroup_3());
    const std::string none = WideToUtf8(m_loc->CGroupManage_CreateDeptGroup_1());
    struct Case {
        const char* dept;
        std::string message;  // "" : asked, no message
        const char* ns;
    };
    // "own" and "big" have the same count and differ only in whether alice belongs to them.
    // "unknown" has no row in the store and is answered like an empty department.
    for (const Case& c : std::vector<Case>{{"own", "", "norvik:department:group:create"},
                                           {"big", tooMany, ""},
                                           {"empty", none, ""},
                                           {"zero", none, ""},
                                           {"unknown", none, ""}}) {
        {
            std::lock_guard<std::mutex> g(g_mutex);
            g_events.clear();
        }
        Log();
        m_client->CreateDeptGroup(c.dept);
        Barrier();
        auto log = Log();
        auto shown = Events("showmsg");
        if (c.message.empty()) {
            EXPECT_TRUE(shown.empty()) << c.dept;
            ASSERT_EQ(1u, CountNs(log, c.ns)) << c.dept;
        } else {
            ASSERT_EQ(1u, shown.size()) << c.dept;
            EXPECT_EQ(c.message, shown[0].data) << c.dept;
            // A refused department must cause neither form of the request, the one for the own
            // department nor the one for another.
            EXPECT_EQ(0u, CountNs(log, "norvik:department:group:create") +
                              CountNs(log, "norvik:other:department:group:create"))
                << c.dept;
        }
    }
}

TEST_F(DeptGroupTest, AnotherDepartmentListsTheUserFirstAndOpensTheStoredGroup) {
    Log();
    m_client->CreateDeptGroup("other");
    ASSERT_TRUE(WaitEvents("openNewChatWnd", 1));
    auto log = Log();
    // Points into log, so log has to stay alive until the last check on the request.
    const gloox::Tag* request = nullptr;
    for (auto& iq : log)
        if (NsOf(iq.get()) == "norvik:other:department:group:create") request = iq.get();
    ASSERT_TRUE(request);
    EXPECT_EQ("get", request->findAttribute("type"));
    EXPECT_EQ(kComponent, request->findAttribute("to"));
    const gloox::Tag* info = request->findChild("query")->findChild("group_info");
    ASSERT_TRUE(info);
    EXPECT_EQ("7", info->findChild("group_type")->cdata());
    EXPECT_EQ("other", info->findChild("department_id")->cdata());
    // The name joins the user's name and the department's with U+3001. "Alice" and not "Alice
    // Second" shows that the first of her two rows supplies it.
    EXPECT_EQ("Alice\u3001Design", info->findChild("group_name")->cdata());
    std::vector<std::string> members;
    for (const gloox::Tag* m : info->findChild("group_members")->children()) members.push_back(m->cdata());
    // The user comes first although she is not a member of the department, then the members by
    // sortid.
    EXPECT_EQ((std::vector<std::string>{kAlice, "carl@localhost", "dora@localhost"}), members);

    const std::string id = Events("openNewChatWnd")[0].data;
    EXPECT_EQ("dept-other@group.localhost", id);
    CAutoPtr<CGroupInfo> group = m_db->selectGroupWithGroupId(id);
    ASSERT_TRUE(group);
    EXPECT_EQ("7", group->type);
    EXPECT_EQ("Alice\u3001Design", group->name);
    // Alice, carl and dora: the stored size counts the user as well as the department's two
    // members.
    EXPECT_EQ("3", group->memberSize);
    EXPECT_EQ("1", group->isJoin);
    EXPECT_EQ(groupsvc::kDefaultPicture, group->ext2);
    EXPECT_EQ("1", group->ext3);
    EXPECT_EQ("", group->use);  // the answer carried no USE
}

TEST_F(DeptGroupTest, OwnDepartmentAndTheOtherFormsError) {
    // Tells the component what to answer for this department, with a use value this time, so the
    // stored row can be compared with the group above, whose answer had none.
    Ctl("action='dept' id='own' name='Sales' members='bob@localhost' use='yes'");
    m_client->CreateDeptGroup("own");
    ASSERT_TRUE(WaitEvents("openNewChatWnd", 1));
    CAutoPtr<CGroupInfo> group = m_db->selectGroupWithGroupId("dept-own@group.localhost");
    ASSERT_TRUE(group);
    // The own department gives type "6" and the plain department name, where another department
    // gives "7" and a name that starts with the user's.
    EXPECT_EQ("6", group->type);
    EXPECT_EQ("Sales", group->name);
    EXPECT_EQ("yes", group->use);

    Ctl("action='error' ns='norvik:other:department:group:create' code='501' condition='feature-not-implemented'");
    m_client->CreateDeptGroup("other");
    ASSERT_TRUE(WaitEvents("showmsg", 1));
    // In the user's language (English here).
    EXPECT_EQ("The server's version does not offer this yet; it must be updated first.", Events("showmsg")[0].data);
    // An error answer must only show the message; no group row may be stored for a request that
    // failed.
    EXPECT_FALSE(m_db->selectGroupWithGroupId("dept-other@group.localhost"));
}

// ---- group photos -------------------------------------------------------------------

class PhotoTest : public GroupTest {
protected:
    // Works on a home the base set-up has just made, so the photo folder is created after it. The
    // HTTP server and the photo service are shared by the suite and are cleared of earlier
    // requests and settings. Transfers are switched on last.
    void SetUp() override {
        GroupTest::SetUp();
        m_photoDir = m_home + "/Vantro/photo/";
        std::filesystem::create_directories(m_photoDir);
        s_http->Clear();
        PhotoCtl("action='clear'");
        RunTransfers();
    }
    void TearDown() override {
        // The sink holds a pointer to this fixture, so it is removed before the client is logged
        // out and long before the fixture is destroyed.
        if (m_client) m_client->DropPhotoUploadedSink(this);
        GroupTest::TearDown();
    }
    // The group information window's part: it records what it hears.
    void Listen() {
        // The fixture's address is both the key under which DropPhotoUploadedSink finds the sink
        // and the object the function writes to. The list is locked because results may arrive
        // while the test's thread is reading it.
        m_client->SetPhotoUploadedSink(this, [this](const std::string& result) {
            std::lock_guard<std::mutex> g(m_uploadedLock);
            m_uploaded.push_back(result);
        });
    }
    // Returns a copy and leaves the list as it is. WaitUploaded therefore counts from the start of
    // the test: after one result, the next is awaited with 2.
    std::vector<std::string> TakeUploaded() {
        std::lock_guard<std::mutex> g(m_uploadedLock);
        return m_uploaded;
    }
    bool WaitUploaded(size_t n) {
        return WaitFor([&] { return TakeUploaded().size() >= n; });
    }
    // Writes the file into the test's home and describes it as an upload for group g1. key becomes
    // the id of the request to the photo service, so uploads under way at the same time need
    // different keys. m_strFileSize is a fixed text and does not follow the length of bytes.
    CAutoPtr<CTransInfo> Upload(const std::string& key, const std::string& name, const std::string& bytes) {
        std::ofstream(m_home + "/" + name) << bytes;
        CAutoPtr<CTransInfo> info(new CTransInfo());
        info->m_strDirection = "UP";
        info->m_strTransType = "group_photo";
        info->m_strWebId = key;
        info->m_strPeerJid = G("g1");
        info->m_strFolder = m_home + "/";
        info->m_strFileName = name;
        info->m_strFileSize = "100";
        return info;
    }
    // Like Ctl, but addressed to the host itself, where the photo service runs, and with ids of
    // its own so the two kinds of answers cannot be confused.
    static std::string PhotoCtl(const std::string& attrs, const std::string& type = "set") {
        static int n = 0;
        std::string id = "pctl" + std::to_string(++n);
        return s_mallory->Request("<iq type='" + type + "' to='localhost' id='" + id +
                                      "'><photoctl xmlns='urn:vantro:test' " + attrs + "/></iq>",
                                  id);
    }
    std::mutex m_uploadedLock;
    std::vector<std::string> m_uploaded;
    std::string m_photoDir;
};

TEST_F(PhotoTest, GroupPhotoIsDownloadedUnderItsNameAndShown) {
    HttpTestServer::Answer picture;
    picture.body = "PNGDATA";
    // The whole photo text goes into the address with "&" written as %26, while the local file is
    // named by the part after it: "abc&def" is fetched as abc%26def and saved as "def".
    ASSERT_TRUE(s_http->Route("/download/photo=abc%26def", {picture}));
    SeedGroup("g1", "photo='abc&amp;def'");
    Sync();
    ASSERT_TRUE(WaitFor([&] {
        // An "update_item" for the group also comes from the list itself, before the picture is
        // there. The stored ext3 has to be "1" as well, which is the case only after the download.
        for (auto& e : Events("update_item"))
            if (e.data == G("g1") && m_db->selectGroupWithGroupId(G("g1"))->ext3 == "1") return true;
        return false;
    }));
    std::ifstream in(m_photoDir + "def");
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("PNGDATA", got);
    CAutoPtr<CGroupInfo> row = m_db->selectGroupWithGroupId(G("g1"));
    EXPECT_EQ("file://" + m_photoDir + "def", row->ext2);
    auto queued = Events("up_group_photo");
    ASSERT_EQ(1u, queued.size());
    // The text ends in "|" because a download has no file id.
    EXPECT_EQ("DOWN|" + s_http->Url("/download/photo=abc%26def") + "|" + m_photoDir + "|def|" + G("g1") + "|",
              queued[0].data);

    // After a login, groups still without their picture are fetched again.
    m_db->UpdateGroupPhotoInfo(G("g1"), "");
    // The row is copied, marked as still without its picture and stored anew, which is the state
    // left by a download that was never finished. StartUpdateGroup must then queue the photo a
    // second time.
    CGroupInfo waiting = *m_db->selectGroupWithGroupId(G("g1"));
    waiting.ext3 = "0";
    m_db->deleteGroupInfo(G("g1"));
    m_db->insertGroupInfo(&waiting);
    m_client->StartUpdateGroup();
    ASSERT_TRUE(WaitFor([&] { return Events("up_group_photo").size() >= 2; }));
}

TEST_F(PhotoTest, HostilePhotoNamesDownloadNothing) {
    // Names that must not reach the file system: a path upwards, nothing after "&", the parent
    // folder, and a slash without and with a leading part.
    for (const char* photo : {"a&amp;../../x", "a&amp;", "..", "a/b", "a&amp;b/c"}) {
        CAutoPtr<CGroupInfo> group(new CGroupInfo());
        group->groupID = G("hostile");
        // The names are written as XML text and parsed, so the group holds them as it would after
        // an answer from the server: "a&amp;b/c" becomes a&b/c.
        group->photo = ParseXml(std::string("<x p='") + photo + "'/>")->findAttribute("p");
        m_client->DownloadGroupPhoto(group);
    }
    EXPECT_TRUE(Events("up_group_photo").empty());
    // "?" and "#" stay inside the photo text of the address.
    CAutoPtr<CGroupInfo> group(new CGroupInfo());
    group->groupID = G("odd");
    group->photo = "x?y#z&name.png";
    m_client->DownloadGroupPhoto(group);
    // No wait is needed here or above, as DownloadGroupPhoto raises "up_group_photo" before it
    // returns.
    ASSERT_EQ(1u, Events("up_group_photo").size());
    EXPECT_NE(std::string::npos,
              Events("up_group_photo")[0].data.find("/download/photo=x%3Fy%23z%26name.png|" + m_photoDir + "|name.png|"));
}

TEST_F(PhotoTest, UploadsInFlightEachGetTheirOwnAnswer) {
    ASSERT_EQ(std::string::npos, Ctl("action='reset'").find("error"));
    // The photo service builds upload addresses from this base and the file id it assigns, such as
    // base "/up" and id "7" giving "/up/7", so the files go to the test's HTTP server.
    PhotoCtl("action='base' url='" + s_http->Url("/up") + "'");
    Listen();
    // The second request is sent without waiting for the first, so each answer has to be matched
    // to its own record by the request's id.
    m_client->SendLoadGroupPhotoRequest(Upload("k1", "one.png", "first"));
    m_client->SendLoadGroupPhotoRequest(Upload("k2", "two.png", "second"));
    ASSERT_TRUE(WaitUploaded(2));
    // An upload is pending only until the photo service has answered it, so none may remain once
    // both results are in.
    EXPECT_EQ(0u, m_client->PendingPhotoUploads());
    const std::vector<std::string> uploaded = TakeUploaded();
    ASSERT_EQ(2u, uploaded.size());
    EXPECT_NE(uploaded[0], uploaded[1]);
    // Each record got the address of its own answer, and its bytes went there.
    std::map<std::string, std::string> byId;
    // Splits the recorded texts: part 1 is the address, 3 the file name and 5 the file id. All six
    // parts are there only because an upload has an id; getline would not return an empty last
    // one. byId then maps each file id to its local name.
    for (auto& e : Events("up_group_photo")) {
        std::vector<std::string> parts;
        std::stringstream in(e.data);
        for (std::string part; std::getline(in, part, '|');) parts.push_back(part);
        ASSERT_EQ(6u, parts.size());
        EXPECT_EQ(s_http->Url("/up/" + parts[5]), parts[1]);
        byId[parts[5]] = parts[3];
    }
    ASSERT_EQ(2u, byId.size());
    for (auto& id : uploaded) EXPECT_TRUE(byId.count(id)) << id;
    // The last part of the address is the file id, which leads through byId to the content
    // expected. The content is searched for inside the body, as the request may wrap it in other
    // text.
    for (auto& r : s_http->Requests()) {
        std::string id = r.target.substr(r.target.rfind('/') + 1);
        ASSERT_TRUE(byId.count(id)) << r.target;
        EXPECT_NE(std::string::npos, r.Body().find(byId[id] == "one.png" ? "first" : "second")) << r.target;
        // The copy under the server's file id is the uploaded file.
        std::ifstream copy(m_photoDir + id);
        std::string got((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
        EXPECT_EQ(byId[id] == "one.png" ? "first" : "second", got);
    }
    // The request as the photo service saw it.
    std::unique_ptr<gloox::Tag> answer = ParseXml(PhotoCtl("action='log'", "get"));
    const gloox::Tag* first = answer->findChild("log")->children().front();
    EXPECT_EQ("k1", first->findAttribute("id"));
    const gloox::Tag* org = first->findChild("query")->findChild("organization");
    EXPECT_EQ("organizaion:photo:upload", org->findAttribute("xmlns"));
    EXPECT_EQ((std::vector<std::string>{"name", "size", "hash", "date", "type"}), ChildNames(org));
    // Only the form of the hash is checked, 20 lower-case hexadecimal digits, since its value is
    // not fixed by the test.
    EXPECT_TRUE(std::regex_match(org->findChild("hash")->cdata(), std::regex("[0-9a-f]{20}")));
    EXPECT_EQ("one.png", org->findChild("name")->cdata());
    EXPECT_EQ("group", org->findChild("type")->cdata());
}

TEST_F(PhotoTest, FailedUploadReportsErrorAndForgedAnswersAreDropped) {
    // Every upload address under "/up/" answers with status 500, so the photo service grants the
    // upload but the transfer itself fails.
    HttpTestServer::Answer refused;
    refused.status = 500;
    ASSERT_TRUE(s_http->Route("/up/", {refused}, true));
    PhotoCtl("action='base' url='" + s_http->Url("/up") + "'");
    Listen();
    // A forged answer from another user for an upload still waiting.
    PhotoCtl("action='silent' on='1'");
    std::string full = AliceFull();
    m_client->SendLoadGroupPhotoRequest(Upload("k9", "nine.png", "x"));
    // The id "k9" is the right one and the request is still open, so only the sender tells this
    // answer from the real one. If it were taken, an "up_group_photo" event would appear and the
    // pending count would fall to 0.
    s_mallory->SendXml("<iq type='result' id='k9' to='" + full +
                       "'><query xmlns='photo'><organization><id>evil</id><uploadurl>http://127.0.0.1:1/</uploadurl>"
                       "</organization></query></iq>");
    Barrier();
    EXPECT_TRUE(Events("up_group_photo").empty());
    EXPECT_EQ(1u, m_client->PendingPhotoUploads());
    PhotoCtl("action='silent' on='0'");

    // "k9" is still unanswered at this point. The failed "k3" must be reported on its own, as the
    // single result "error".
    m_client->SendLoadGroupPhotoRequest(Upload("k3", "three.png", "bytes"));
    ASSERT_TRUE(WaitUploaded(1));
    EXPECT_EQ((std::vector<std::string>{"error"}), TakeUploaded());

    // A file id that is no plain name is refused.
    CAutoPtr<CTransInfo> bad = Upload("k4", "four.png", "b");
    bad->m_strFileId = "../escape.png";
    // Reports a result directly to the client, without a transfer, so the file id can be chosen
    // freely. Appended to the photo folder, "../escape.png" would end up in the folder above it,
    // which is the place checked at the end.
    m_client->PhotoTransCallbackFunc("RESULT", bad.get(), 0);
    ASSERT_TRUE(WaitUploaded(2));
    EXPECT_EQ("error", TakeUploaded()[1]);
    EXPECT_FALSE(std::filesystem::exists(m_home + "/Vantro/escape.png"));
}

}  // namespace
