// The organisation sync against prosody with the organisation service
// module: the login chain, passes, deltas, batches, faults and senders.
#include <gtest/gtest.h>

#include <gloox/tag.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "OrgGenerator.h"
#include "OrgManage.h"
#include "ProsodyFixture.h"
#include "Wirelink.h"
#include "WirelinkTestSupport.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// The clock the manager sees. Tests move it forward instead of sleeping; it is atomic because the
// manager may read it on other threads while a test changes it.
std::atomic<uint32_t> g_tick{1000};
uint32_t TestTick() { return g_tick.load(); }

// road tells which callback brought the event, kind is its command, and text is the one detail the
// tests compare.
struct Event {
    std::string road, kind, text;
};

// Collects the events of all three callbacks in one list, so a test can compare their order across
// callbacks as well as their number. The callbacks may come from other threads, so every method
// takes the lock.
class Recorder {
public:
    static Recorder& Get() {
        static Recorder r;
        return r;
    }
    void Add(Event e) {
        std::lock_guard<std::mutex> g(m);
        events.push_back(std::move(e));
        cv.notify_all();
    }
    // Counts since the last Clear, whichever callback the event came through.
    size_t Count(const std::string& kind) {
        std::lock_guard<std::mutex> g(m);
        size_t n = 0;
        for (auto& e : events) n += e.kind == kind;
        return n;
    }
    std::vector<Event> All() {
        std::lock_guard<std::mutex> g(m);
        return events;
    }
    // Waits until n events of the kind have been seen in total since the last Clear, not n new
    // ones. A caller that wants the next event therefore passes the earlier count plus one.
    // Returns false when the time runs out.
    bool WaitCount(const std::string& kind, size_t n, int ms = 30000) {
        std::unique_lock<std::mutex> g(m);
        // The loop repeats Count because the lock is already held here and a std::mutex can't be
        // taken twice by one thread.
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] {
            size_t c = 0;
            for (auto& e : events) c += e.kind == kind;
            return c >= n;
        });
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m);
        events.clear();
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<Event> events;
};

int MainCallback(void* command, void* data, int) {
    std::string cmd = static_cast<const char*>(command);
    std::string text;
    // The type behind data depends on the command: a member record for a photo download, a C
    // string for a changed own photo. For other commands it is not touched.
    if (cmd == "download_person_photo" && data) text = static_cast<CMemberInfo*>(data)->jid;
    else if (cmd == "self_photo_change" && data) text = static_cast<const char*>(data);
    Recorder::Get().Add({"main", cmd, text});
    return 0;
}

// Keeps only the first argument after the kind; for the people events that is the department id.
void OrgCallback(std::string kind, std::string a, std::string, void*) { Recorder::Get().Add({"org", kind, a}); }

// Joins the paths with a semicolon after each, as in "0001;0002;", so a test can search for one
// path with its end mark.
int HookHandler(void*, std::string, std::string, void* context) {
    auto* list = static_cast<OnlineSizeList*>(context);
    std::string paths;
    for (auto& size : *list) paths += size->path + ";";
    Recorder::Get().Add({"hook", "online_size", paths});
    return 0;
}

// Polls every 5 ms against the real clock, not the test tick. The last check after the deadline
// catches a condition that came true during the final sleep.
bool WaitUntil(const std::function<bool()>& pred, int ms = 30000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// One request from the server's log. The start of detail is what tests match: the unit id for
// level queries, "unit:" for unit lists, and "list:" or the department id for people queries.
struct Asked {
    std::string id, ns, detail;
};

// The server, the admin peer and alice's connection serve the whole suite, because starting them
// is slow; the store and the manager are new for each test. State kept by the server or the link
// thus outlives a test and is reset in SetUp.
class OrgSyncTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        UseTemporaryDataHome();
        ProsodyServer::Options options;
        if (getenv("ORG_TEST_DEBUG")) options.logLevel = "debug";
        s_server = new ProsodyServer(options);
        // alice is the client under test, admin controls the server through its test stanzas, and
        // mallory sends the forged ones.
        for (const char* user : {"alice", "admin", "mallory"}) ASSERT_TRUE(s_server->AddUser(user, "secret"));
        ASSERT_TRUE(s_server->Start()) << s_server->error();
        LinkRecorder::Get().Install();
        hook_RegMsgCall("hook_unit_online_size", HookHandler, nullptr);
        // Set before the first manager exists, so that every pass and throttle check runs on the
        // test clock.
        COrgManage::SetTickSource(TestTick);
        s_peer = new TestPeer("admin", "secret", s_server->port());
        ASSERT_TRUE(s_peer->Login());
    }
    static void TearDownTestSuite() {
        // The peer and alice's link are closed while the server still runs; the server goes last.
        delete s_peer;
        s_peer = nullptr;
        wirelink_stop();
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override {
        // A store of its own for every test.
        char pattern[] = "/tmp/vantro-org-test-XXXXXX";
        m_home = mkdtemp(pattern);
        setenv("XDG_DATA_HOME", m_home.c_str(), 1);
        std::filesystem::create_directories(m_home + "/Vantro");
        // The recorder is shared by all tests, and leftover events would satisfy the next test's
        // waits too early.
        Recorder::Get().Clear();
        WirelinkTlsSettings tls;
        tls.allowPlainText = true;
        wirelink_setTlsSettings(tls);
        // Only the first test connects; the later ones find the link up and reuse it.
        if (wirelink_getJid().empty() || LinkRecorder::Get().Count("callback", "ok") == 0) {
            UseTestTiming(nullptr);
            ConfigureSession(s_server->port(), "alice@localhost", "alice", "", "secret", "2");
            ASSERT_EQ(0, wirelink_start());
            ASSERT_TRUE(LinkRecorder::Get().WaitFor("callback", "ok"));
        }
        // These values belong to the link and not to the manager, so a test that set "oa_norvik"
        // to "0" would otherwise change how the next one asks for people.
        wirelink_setServerInfo("oa_norvik", "1");
        wirelink_setServerInfo("UPDATE_ORG_TIME", "");
        Control("orgset", "pagesize='50' delay='0' omit=''");
        m_org = new COrgManage();
        m_org->SetMainCallbackFunc(MainCallback);
        m_org->SetOrgCallbackFunc(OrgCallback);
        // Comes after both callbacks are set, so that no event can arrive before there is
        // somewhere to record it.
        m_org->regXm();
    }
    void TearDown() override {
        // A failed assertion in SetUp can end it before the manager is made, and TearDown still
        // runs then.
        if (m_org) m_org->logout();
        m_org = nullptr;
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }

    // Sends one test command as admin and returns the raw reply. The counter gives every request
    // its own id, by which the reply is found; attrs goes into the element as written.
    static std::string Control(const std::string& name, const std::string& attrs, const std::string& type = "set") {
        static int n = 0;
        std::string id = "c" + std::to_string(++n);
        return s_peer->Request("<iq type='" + type + "' to='localhost' id='" + id + "'><" + name +
                                   " xmlns='urn:vantro:test' " + attrs + "/></iq>",
                               id);
    }
    // Replaces the server's directory. The request log is emptied at the end, so a test counts
    // only what its own login causes. A failed assertion here leaves this helper but not the
    // calling test.
    void Load(const orgtest::Org& org) {
        std::string path = s_server->folder() + "/org.txt";
        ASSERT_TRUE(org.Write(path));
        ASSERT_NE(std::string::npos, Control("orgload", "file='" + path + "'").find("result"));
        Log(true);
    }
    // Sends only the changed lines; the rest of the loaded directory stays as it is.
    void Change(const std::vector<std::string>& lines) {
        std::string path = s_server->folder() + "/change.txt";
        ASSERT_TRUE(orgtest::WriteLines(path, lines));
        ASSERT_NE(std::string::npos, Control("orgchange", "file='" + path + "'").find("result"));
    }
    // What alice asked since the last clear.
    std::vector<Asked> Log(bool clear = false) {
        // With clear set, the reply still holds the entries up to now and the log starts empty
        // afterwards.
        std::string xml = Control("orglog", std::string("user='alice'") + (clear ? " clear='1'" : ""), "get");
        std::vector<Asked> out;
        std::regex req("<req ([^>]*)/>");
        for (auto it = std::sregex_iterator(xml.begin(), xml.end(), req); it != std::sregex_iterator(); ++it) {
            std::string attrs = (*it)[1];
            auto attr = [&](const std::string& name) {
                std::smatch m;
                std::regex r(name + "='([^']*)'");
                // An attribute that is not there gives an empty string instead of an error.
                return std::regex_search(attrs, m, r) ? std::string(m[1]) : std::string();
            };
            // The online counts run on their own thread beside the sync.
            if (attr("ns") == "organization:staff:num:query") continue;
            out.push_back({attr("id"), attr("ns"), attr("detail")});
        }
        return out;
    }
    // An empty prefix matches every detail. Callers end a unit id with the colon, so that "u1:"
    // can't match a unit whose id merely starts with u1.
    static size_t CountNs(const std::vector<Asked>& log, const std::string& ns, const std::string& detailPrefix = "") {
        size_t n = 0;
        for (auto& a : log) n += a.ns == ns && a.detail.compare(0, detailPrefix.size(), detailPrefix) == 0;
        return n;
    }
    // A login as the main program drives it: loginOK, then the forced
    // refresh once the panel shows; returns when no pass runs.
    void LoginAndSync(bool expectFullLoad) {
        // Read before loginOK, because the event may arrive before that call returns.
        size_t opened = Recorder::Get().Count("openMainWnd");
        m_org->loginOK("alice@localhost", "1.0");
        ASSERT_TRUE(Recorder::Get().WaitCount("openMainWnd", opened + 1));
        // The login may have started a pass already; this trigger then only marks one more, so a
        // login usually leads to two passes.
        m_org->StartUpdateOrg();
        if (expectFullLoad) {
            // This asks for one end in total, so it means something only for the first load after
            // the recorder was cleared.
            ASSERT_TRUE(Recorder::Get().WaitCount("update_org_ok", 1));
        }
        ASSERT_TRUE(WaitUntil([&] { return !m_org->IsPassRunning(); }));
    }
    // The recorder is not cleared here, so callers compare with counts they took before.
    void Relogin() {
        m_org->logout();
        LoginAndSync(false);
    }
    // An empty result means the step was never completed, and this is how the tests recognise work
    // left for a later pass.
    std::string Stamp(const std::string& type, const std::string& typeId) {
        return m_org->GetDatabase()->selectUpdateTimeWithtptd(type, typeId);
    }
    int MemberRows() {
        MemberInfoList all;
        m_org->GetDatabase()->SelectAllMember(all);
        return static_cast<int>(all.size());
    }

    static ProsodyServer* s_server;
    static TestPeer* s_peer;
    std::string m_home;
    CAutoPtr<COrgManage> m_org;
};

ProsodyServer* OrgSyncTest::s_server = nullptr;
TestPeer* OrgSyncTest::s_peer = nullptr;

// The default directory. The tests rely on its units u1, u2 and u3, its departments d1 and d2, and
// on alice having her main post in d1.
orgtest::Org SmallOrg() { return orgtest::Org::Generate(orgtest::Spec()); }

// Member rows of Main posts (what the store lists as all members).
int MainRows(const orgtest::Org& org) {
    int n = 0;
    // Members with use "no" are removal marks and never become rows.
    for (auto& m : org.members) n += m.postType == "Main" && m.use != "no";
    return n;
}

TEST_F(OrgSyncTest, FirstLoginLoadsAllThenSecondLoginCostsTheChainOnly) {
    orgtest::Org org = SmallOrg();
    Load(org);
    LoginAndSync(true);
    std::vector<Asked> log = Log(true);
    if (getenv("ORG_TEST_DEBUG"))
        for (auto& a : log) printf("%s %s %s\n%s\n", a.id.c_str(), a.ns.c_str(), a.detail.c_str(), s_server->Log().c_str());
    ASSERT_GE(log.size(), 6u);
    // The chain has a fixed start: the address of the web service, then the server type, then the
    // own profile.
    EXPECT_EQ("organization:http:url", log[0].ns);
    EXPECT_EQ("organization:server:type", log[1].ns);
    EXPECT_EQ("organization:self:info:query", log[2].ns);
    EXPECT_EQ(2u, CountNs(log, "organization:unit:and:role:privilege"));
    // One full pass, then at most one cheap one for the second trigger.
    EXPECT_LE(CountNs(log, "organization:unit:query", "unit:"), 2u);
    // The login and the panel both trigger the sync, yet the end of the loading is announced once.
    EXPECT_EQ(1u, Recorder::Get().Count("update_org_ok"));
    EXPECT_EQ(1u, Recorder::Get().Count("openMainWnd"));

    // Every unit was visited and is done; every member row is in.
    CAutoPtr<COADatabase> db = m_org->GetDatabase();
    for (const orgtest::Node* unit : org.Units()) {
        CAutoPtr<CUnitAndDepartment> stored = db->selectUnitAndDepartmentInfo(unit->id);
        ASSERT_TRUE(stored) << unit->id;
        // State 2 marks a unit whose levels, departments and people are all in; the stamps are
        // what lets the next login skip it.
        EXPECT_EQ(2, stored->state) << unit->id;
        EXPECT_FALSE(Stamp("DEPT", unit->id).empty());
        EXPECT_FALSE(Stamp("LEVEL", unit->id).empty());
    }
    EXPECT_EQ(MainRows(org), MemberRows());
    EXPECT_FALSE(Stamp("UPDATE_ORG_TIME", "").empty());
    EXPECT_FALSE(Stamp("ADDRPRIV", "ADDRPRIV").empty());
    EXPECT_FALSE(Stamp("SELFINFO", "SELFINFO").empty());
    EXPECT_FALSE(m_org->getIsFirstUptOrg());
    ASSERT_TRUE(m_org->GetSelfInfo());
    EXPECT_EQ("d1", m_org->GetSelfInfo()->departmentid);

    // "dept_update_ok" only during the first load: all before "update_org_ok";
    // the end hook does not list the group root.
    std::vector<Event> events = Recorder::Get().All();
    size_t deptOk = 0;
    bool ended = false;
    std::string endHook;
    for (auto& e : events) {
        if (e.kind == "update_org_ok") ended = true;
        if (e.kind == "dept_update_ok") {
            EXPECT_FALSE(ended);
            ++deptOk;
        }
        // Online sizes are also reported while loading, so only the first report after the end is
        // taken.
        if (ended && e.kind == "online_size" && endHook.empty()) endHook = e.text;
    }
    EXPECT_EQ(org.Units().size() + 1, deptOk);
    EXPECT_FALSE(endHook.empty());
    EXPECT_EQ(std::string::npos, endHook.find("0000;"));
    EXPECT_GE(CountNs(log, "organization:staff:query", "list:"), 1u);

    // Cleared so that the zero counts below speak of the second login alone.
    Recorder::Get().Clear();
    Relogin();
    log = Log(true);
    // Six requests leave room for the chain and the cheap queries, but not for visiting any unit.
    EXPECT_LE(log.size(), 6u);
    EXPECT_EQ(0u, CountNs(log, "organization:level:query"));
    EXPECT_EQ(0u, CountNs(log, "organization:staff:query"));
    EXPECT_EQ(0u, Recorder::Get().Count("unit_update_ok"));
    EXPECT_EQ(0u, Recorder::Get().Count("peopen_update_ok"));
    EXPECT_EQ(MainRows(org), MemberRows());
}

TEST_F(OrgSyncTest, AChangeRevisitsOnlyTheChangedUnits) {
    orgtest::Org org = SmallOrg();
    Load(org);
    LoginAndSync(true);
    Log(true);

    // Move a person of u2 to u3, add a person to u3, remove a person of u3,
    // add a unit with one department, renumber a level of u3.
    std::vector<std::string> lines;
    const orgtest::Member* moved = nullptr;
    const orgtest::Member* removed = nullptr;
    // The first fitting person of each unit is taken. alice is left out, since moving her would
    // change the viewer's own profile.
    for (auto& m : org.members) {
        if (!moved && m.unit == "u2" && m.postType == "Main" && m.memberId != "alice") moved = &m;
        if (!removed && m.unit == "u3" && m.postType == "Main") removed = &m;
    }
    ASSERT_TRUE(moved && removed);
    const orgtest::Node* target = nullptr;
    for (const orgtest::Node* d : org.Departments())
        if (d->unit == "u3") target = d;
    ASSERT_TRUE(target);
    // A move is sent as two lines: the old row marked as removed, and a copy with the new
    // department, unit and level.
    orgtest::Member gone = *moved;
    gone.use = "no";
    orgtest::Member arrived = *moved;
    arrived.dept = target->id;
    arrived.unit = "u3";
    arrived.level = "u3_l2";
    lines.push_back(orgtest::Org::MemberLine(gone));
    lines.push_back(orgtest::Org::MemberLine(arrived));
    orgtest::Member fresh = arrived;
    fresh.memberId = "newbie";
    fresh.jid = "newbie@localhost";
    lines.push_back(orgtest::Org::MemberLine(fresh));
    orgtest::Member out = *removed;
    out.use = "no";
    lines.push_back(orgtest::Org::MemberLine(out));
    // A unit names itself as its unit. The department below is a copy, so it keeps u4 as its unit,
    // and its path continues that of the unit.
    orgtest::Node unit4;
    unit4.id = "u4";
    unit4.name = "新单位";
    unit4.type = "Account";
    unit4.path = "0004";
    unit4.unit = "u4";
    orgtest::Node dept4 = unit4;
    dept4.id = "d400";
    dept4.type = "Department";
    dept4.path = "00040001";
    lines.push_back(orgtest::Org::NodeLine(unit4));
    lines.push_back(orgtest::Org::NodeLine(dept4));
    orgtest::Level level;
    for (auto& l : org.levels)
        if (l.id == "u3_l2") level = l;
    // The id stays and only the number changes, so the stored level has to be updated in place.
    level.level = "9";
    lines.push_back(orgtest::Org::LevelLine(level));
    Change(lines);

    m_org->StartUpdateOrg();
    // Two, because the first load has already announced one end and the recorder was not cleared.
    ASSERT_TRUE(Recorder::Get().WaitCount("update_org_ok", 2));
    ASSERT_TRUE(WaitUntil([&] { return !m_org->IsPassRunning(); }));
    std::vector<Asked> log = Log(true);
    // u1 and the group root did not change: not visited.
    EXPECT_EQ(0u, CountNs(log, "organization:level:query", "u1:"));
    EXPECT_EQ(0u, CountNs(log, "organization:level:query", std::string(orgtest::kGroupRoot) + ":"));
    EXPECT_EQ(1u, CountNs(log, "organization:level:query", "u2:"));
    EXPECT_EQ(1u, CountNs(log, "organization:level:query", "u3:"));
    EXPECT_EQ(1u, CountNs(log, "organization:level:query", "u4:"));

    CAutoPtr<COADatabase> db = m_org->GetDatabase();
    EXPECT_TRUE(db->selectMemberInfoWithJid("newbie@localhost"));
    // With a department given, the lookup finds that one post, which shows that the old row is
    // gone and not just joined by a new one.
    EXPECT_FALSE(db->selectMemberInfoWithJid(moved->jid, moved->dept));
    EXPECT_TRUE(db->selectMemberInfoWithJid(moved->jid, target->id));
    EXPECT_FALSE(db->selectMemberInfoWithJid(removed->jid, removed->dept));
    EXPECT_TRUE(db->selectUnitAndDepartmentInfo("d400"));
    CAutoPtr<CLevel> stored = db->selectLevelInfo("u3_l2");
    ASSERT_TRUE(stored);
    EXPECT_EQ("9", stored->level);
}

// The department that reaches a limit still belongs to the batch; the next one opens a new batch.
TEST_F(OrgSyncTest, PeopleBatchesCloseAtHundredMembersOrFiftyDepartments) {
    struct Case {
        std::vector<int> counts;
        std::vector<size_t> batchSizes;
    };
    // 60 + 50 = 110 passes a hundred members, so two departments close the first batch and the
    // third goes alone. Sixty departments of one person each hit the other limit at fifty and
    // leave ten.
    for (const Case& c : {Case{{60, 50, 10}, {2, 1}}, Case{std::vector<int>(60, 1), {50, 10}}}) {
        SCOPED_TRACE(c.counts.size());
        // The framework has already run SetUp, so each case first takes that state down and then
        // builds a new store and manager.
        TearDown();
        SetUp();
        orgtest::Spec spec;
        // The generator adds no departments or people of its own, which leaves exactly the counts
        // of the case.
        spec.units = 1;
        spec.departments = 0;
        spec.people = 0;
        orgtest::Org org = orgtest::Org::Generate(spec);
        int person = 0;
        for (size_t d = 0; d < c.counts.size(); ++d) {
            orgtest::Node n;
            n.id = "b" + std::to_string(d);
            n.name = "b";
            n.type = "Department";
            // The number is padded to four digits: the first department gets "00010001" and the
            // sixtieth "00010060".
            n.path = "0001" + std::string(4 - std::to_string(d + 1).size(), '0') + std::to_string(d + 1);
            n.unit = "u1";
            // The announced count has to agree with the members added below.
            n.memberCount = c.counts[d];
            org.nodes.push_back(n);
            for (int i = 0; i < c.counts[d]; ++i) {
                orgtest::Member m;
                // The first person is alice, so that the user who logs in has a post in this
                // directory.
                m.memberId = person == 0 ? "alice" : "p" + std::to_string(person);
                m.jid = m.memberId + "@localhost";
                m.name = "p";
                m.unit = "u1";
                m.dept = n.id;
                m.level = "u1_l1";
                m.postType = "Main";
                org.members.push_back(m);
                ++person;
            }
        }
        Load(org);
        LoginAndSync(true);
        std::vector<size_t> sizes;
        for (auto& a : Log(true))
            if (a.detail.rfind("list:", 0) == 0) {
                // The departments of a batch are separated by semicolons, so there is one more
                // entry than separators.
                size_t entries = 1;
                for (char ch : a.detail) entries += ch == ';';
                sizes.push_back(entries);
            }
        // The whole log is compared, so a people query repeated by the second pass would show up
        // here as well.
        EXPECT_EQ(c.batchSizes, sizes);
        EXPECT_EQ(MainRows(org), MemberRows());
    }
}

// The directory may be thrown away only when the server names another database. The same name, an
// error or a missing name must all leave the stored rows alone.
TEST_F(OrgSyncTest, ServerTypeRepliesClearOnlyForANewDatabase) {
    orgtest::Org org = SmallOrg();
    Load(org);
    LoginAndSync(true);
    // The same database stamp: nothing cleared, nothing fetched again.
    Relogin();
    EXPECT_EQ(MainRows(org), MemberRows());
    // An error reply: nothing cleared, the panel still opens.
    Control("orgfault", "ns='organization:server:type' kind='error' count='1'");
    size_t opened = Recorder::Get().Count("openMainWnd");
    Relogin();
    EXPECT_EQ(opened + 1, Recorder::Get().Count("openMainWnd"));
    EXPECT_EQ(MainRows(org), MemberRows());
    // The failed reply must not overwrite the stored name, or the next good reply would look like
    // a new database.
    EXPECT_EQ("db-1", Stamp("SERVERDB", "SERVERDB"));
    // A reply without the database stamp leaves it as it is.
    Control("orgset", "omit='serverdbupdatetime'");
    Relogin();
    EXPECT_EQ(MainRows(org), MemberRows());
    Control("orgset", "omit=''");
    // A new database: the directory goes and comes back whole.
    Control("orgset", "serverdb='db-2'");
    Log(true);
    size_t ended = Recorder::Get().Count("update_org_ok");
    // Logs in without the panel's trigger, unlike Relogin, so that a single pass runs and the unit
    // list can be counted exactly.
    m_org->logout();
    m_org->loginOK("alice@localhost", "1.0");
    ASSERT_TRUE(Recorder::Get().WaitCount("update_org_ok", ended + 1));
    ASSERT_TRUE(WaitUntil([&] { return !m_org->IsPassRunning(); }));
    EXPECT_EQ("db-2", Stamp("SERVERDB", "SERVERDB"));
    std::vector<Asked> log = Log(true);
    EXPECT_EQ(1u, CountNs(log, "organization:unit:query", "unit::"));  // empty stamp: everything
    EXPECT_EQ(MainRows(org), MemberRows());
}

TEST_F(OrgSyncTest, PeopleErrorRestartsThreeTimesThenTheNextPassRetries) {
    orgtest::Org org = SmallOrg();
    Load(org);
    // Eight failures: the first pass gives the unit up after three restarts,
    // the login's second pass retries it and gives it up again.
    Control("orgfault", "ns='organization:staff:query' kind='infoerror' count='8' unit='u2'");
    LoginAndSync(true);
    std::vector<Asked> log = Log(true);
    // Every restart asks for the unit's levels again, so these counts are the number of attempts
    // for each unit.
    std::map<std::string, size_t> levelAsks;
    if (getenv("ORG_TEST_DEBUG"))
        for (auto& a : log) printf("%s %s\n", a.ns.c_str(), a.detail.c_str());
    for (auto& a : log)
        if (a.ns == "organization:level:query") ++levelAsks[a.detail.substr(0, a.detail.find(':'))];
    size_t maxAsks = 0;
    std::string failed;
    for (auto& entry : levelAsks)
        if (entry.second > maxAsks) {
            maxAsks = entry.second;
            failed = entry.first;
        }
    // One try and three restarts make four in the first pass, and the second pass adds four more,
    // which uses up the eight faults.
    EXPECT_EQ(8u, maxAsks);
    CAutoPtr<CUnitAndDepartment> unit = m_org->GetDatabase()->selectUnitAndDepartmentInfo(failed);
    ASSERT_TRUE(unit);
    // A unit that was given up keeps a lower state and no stamp, and by this the next pass finds
    // it.
    EXPECT_LT(unit->state, 2);
    EXPECT_TRUE(Stamp("DEPT", failed).empty());
    // The next pass takes it up again.
    g_tick += 400000;
    m_org->regUpdateUnit();
    ASSERT_TRUE(WaitUntil([&] { return !m_org->IsPassRunning(); }));
    // The state is awaited as well, since the pass flag alone does not tell that the unit was
    // finished.
    ASSERT_TRUE(WaitUntil([&] { return m_org->GetDatabase()->selectUnitAndDepartmentInfo(failed)->state == 2; }));
    EXPECT_FALSE(Stamp("DEPT", failed).empty());
}

TEST_F(OrgSyncTest, PeopleRequestsOverlapAndALostAnswerIsAskedAgainByTheNextPass) {
    // One department a request; the first people answer never comes.
    wirelink_setServerInfo("oa_norvik", "0");
    orgtest::Org org = SmallOrg();
    Load(org);
    Control("orgfault", "ns='organization:staff:query' kind='drop' count='1'");
    // LoginAndSync can't be used here: it waits for the end of a pass that hangs on the lost
    // answer.
    m_org->loginOK("alice@localhost", "1.0");
    ASSERT_TRUE(Recorder::Get().WaitCount("openMainWnd", 1));
    std::string lost;
    // The log is read without clearing it, because the last count needs both queries for the lost
    // department.
    ASSERT_TRUE(WaitUntil([&] {
        for (auto& a : Log())
            if (a.ns == "organization:staff:query") {
                // The fault hits the first people query, so the first one in the log names the
                // department that gets no answer.
                lost = a.detail.substr(0, a.detail.find(':'));
                return true;
            }
        return false;
    }));
    const orgtest::Node* lostDept = org.FindNode(lost);
    ASSERT_TRUE(lostDept);
    std::vector<std::string> others;
    for (const orgtest::Node* d : org.Departments())
        if (d->unit == lostDept->unit && d->id != lost) others.push_back(d->id);
    // At least two others are needed to show that requests go on while one is outstanding.
    ASSERT_GE(others.size(), 2u);

    // The other departments of the unit are asked and stored without
    // waiting for the lost answer; the unit and the sync stay unfinished.
    ASSERT_TRUE(WaitUntil([&] {
        for (const std::string& d : others)
            if (Stamp("USERS", d).empty()) return false;
        return true;
    }));
    EXPECT_TRUE(m_org->IsPassRunning());
    // Neither the department, nor its unit, nor the whole sync gets a stamp. A stamp set too early
    // would make the next pass skip the missing people.
    EXPECT_TRUE(Stamp("USERS", lost).empty());
    MemberInfoList rows;
    m_org->GetDatabase()->selectMemberInfoWithDID(rows, lost);
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(Stamp("DEPT", lostDept->unit).empty());
    EXPECT_TRUE(Stamp("UPDATE_ORG_TIME", "").empty());
    EXPECT_EQ(0u, Recorder::Get().Count("update_org_ok"));

    // After the silence the next pass asks for the lost department again
    // and the directory ends whole.
    g_tick += orgsync::kPassSilenceMs;
    m_org->StartUpdateOrg();
    ASSERT_TRUE(Recorder::Get().WaitCount("update_org_ok", 1));
    ASSERT_TRUE(WaitUntil([&] { return !m_org->IsPassRunning(); }));
    // Two queries in all: the one whose answer was dropped and the one of the next pass.
    EXPECT_EQ(2u, CountNs(Log(), "organization:staff:query", lost + ":"));
    EXPECT_FALSE(Stamp("USERS", lost).empty());
    EXPECT_FALSE(Stamp("DEPT", lostDept->unit).empty());
    EXPECT_FALSE(Stamp("UPDATE_ORG_TIME", "").empty());
    EXPECT_EQ(MainRows(org), MemberRows());
}

TEST_F(OrgSyncTest, ErrorRepliesToTwoOverlappingPeopleRequestsGiveTheUnitUpOnce) {
    wirelink_setServerInfo("oa_norvik", "0");
    orgtest::Org org = SmallOrg();
    Load(org);
    // The first two people requests (of one unit, both outstanding) fail.
    Control("orgfault", "ns='organization:staff:query' kind='error' count='2'");
    // Without the panel's trigger there is only one pass, so a second end or a second visit would
    // come from the two errors themselves.
    m_org->loginOK("alice@localhost", "1.0");
    ASSERT_TRUE(Recorder::Get().WaitCount("update_org_ok", 1));
    ASSERT_TRUE(WaitUntil([&] { return !m_org->IsPassRunning(); }));
    std::vector<Asked> log = Log(true);
    std::string failed;
    for (auto& a : log)
        if (a.ns == "organization:staff:query") {
            // Both failed queries belong to one unit, so the department of the first is enough to
            // find it.
            failed = org.FindNode(a.detail.substr(0, a.detail.find(':')))->unit;
            break;
        }
    ASSERT_FALSE(failed.empty());
    // One pass, one end, every unit started once; the failed unit alone is
    // left for the next pass.
    EXPECT_EQ(1u, Recorder::Get().Count("update_org_ok"));
    std::map<std::string, int> started;
    for (auto& a : log)
        if (a.ns == "organization:level:query") ++started[a.detail.substr(0, a.detail.find(':'))];
    // An error reply gives the unit up at once, without the restarts that an "infoerror" causes. A
    // second visit here would mean that the second error was handled again.
    for (auto& [unit, n] : started) EXPECT_EQ(1, n) << unit;
    EXPECT_EQ(1, started[failed]);
    // The stamp is missing for the failed unit and must be present for all others.
    for (const orgtest::Node* unit : org.Units())
        EXPECT_EQ(unit->id == failed, Stamp("DEPT", unit->id).empty()) << unit->id;
    g_tick += 400000;
    m_org->regUpdateUnit();
    ASSERT_TRUE(WaitUntil([&] { return !m_org->IsPassRunning(); }));
    ASSERT_TRUE(WaitUntil([&] { return !Stamp("DEPT", failed).empty(); }));
    EXPECT_EQ(MainRows(org), MemberRows());
}

TEST_F(OrgSyncTest, ALostReplyEndsThePassAfterTheSilenceAndTheThrottleHolds) {
    orgtest::Org org = SmallOrg();
    Load(org);
    Control("orgfault", "ns='organization:unit:query' kind='drop' count='1'");
    m_org->loginOK("alice@localhost", "1.0");
    ASSERT_TRUE(Recorder::Get().WaitCount("openMainWnd", 1));
    // The own profile's change started the pass; its unit list is lost.
    ASSERT_TRUE(WaitUntil([&] { return CountNs(Log(), "organization:unit:query") >= 1; }));
    EXPECT_TRUE(m_org->IsPassRunning());
    m_org->StartUpdateOrg();  // only marks one more pass
    // A pass asks for the address privileges first, so this count is the number of passes started.
    EXPECT_EQ(1u, CountNs(Log(), "organization:alladdrprivilege:query"));
    g_tick += orgsync::kPassSilenceMs;
    // The same call as before now starts a new pass, because the old one has been silent for long
    // enough.
    m_org->StartUpdateOrg();
    ASSERT_TRUE(Recorder::Get().WaitCount("update_org_ok", 1));
    ASSERT_TRUE(WaitUntil([&] { return !m_org->IsPassRunning(); }));
    // Throttle: unforced within 300000 ms of the last unit list query: nothing.
    size_t before = CountNs(Log(), "organization:alladdrprivilege:query");
    // One millisecond below the limit. The next step of 2 brings it to 300001, and an unforced
    // call is let through again.
    g_tick += 299999;
    m_org->regUpdateUnit();
    EXPECT_EQ(before, CountNs(Log(), "organization:alladdrprivilege:query"));
    g_tick += 2;
    m_org->regUpdateDept("u1");
    ASSERT_TRUE(WaitUntil([&] { return !m_org->IsPassRunning(); }));
    EXPECT_EQ(before + 1, CountNs(Log(), "organization:alladdrprivilege:query"));
}

TEST_F(OrgSyncTest, ThreeAddressBookPagesGiveOneUnitListQuery) {
    orgtest::Org org = SmallOrg();
    for (const char* unit : {"u1", "u3"}) {
        // Copied before it is added, because growing the vector would invalidate a reference to
        // its first element.
        orgtest::AddrPriv a = org.addrPrivs.front();
        a.unit = unit;
        org.addrPrivs.push_back(a);
    }
    Load(org);
    LoginAndSync(true);
    std::vector<Asked> log = Log(true);
    // Two passes (profile change and the panel's trigger), one unit list each.
    EXPECT_EQ(CountNs(log, "organization:alladdrprivilege:query"), CountNs(log, "organization:unit:query", "unit:"));
    OrgAddrPrivList privs;
    m_org->GetDatabase()->SelectAllAddrPriv(privs);
    // The one privilege of the default directory and the two added here have all been stored, so
    // no page was lost on the way to the single unit list query.
    EXPECT_EQ(3u, privs.size());
}

TEST_F(OrgSyncTest, PushesStartOnePassAndForgedStanzasAreDropped) {
    orgtest::Org org = SmallOrg();
    Load(org);
    LoginAndSync(true);
    Log(true);
    size_t ended = Recorder::Get().Count("update_org_ok");
    // A privilege push from the server starts one pass.
    Control("orgpush", "user='alice' what='privilege'");
    ASSERT_TRUE(WaitUntil([&] { return CountNs(Log(), "organization:alladdrprivilege:query") == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return !m_org->IsPassRunning(); }));
    // The push leads to the same steps as any other pass, once and without a second round.
    EXPECT_EQ(1u, CountNs(Log(), "organization:unit:query", "unit:"));

    // Another user pushes a profile and a stale result: both dropped.
    TestPeer mallory("mallory", "secret", s_server->port());
    ASSERT_TRUE(mallory.Login());
    // The log also holds alice's full address, and a stanza sent there reaches exactly this
    // client.
    std::string xml = Control("orglog", "user='alice'", "get");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(xml, m, std::regex("full='([^']*)'")));
    std::string to = m[1];
    // u9, d99 and the stamp "x" occur nowhere in the directory, so an accepted forgery could not
    // go unnoticed.
    std::string self = "<query xmlns='jabber:iq:norvik:office-auto'><organization xmlns='organization:self:info:query'>"
                       "<staff><jid J='alice@localhost' I='alice' A='u9' D='d99' PT='Main' W='1'/>"
                       "<update_time>x</update_time></staff></organization></query>";
    mallory.SendXml("<iq type='set' id='f1' to='" + to + "'>" + self + "</iq>");
    // The same content is sent once as a push and once as a reply, because the client handles the
    // two in different ways.
    mallory.SendXml("<iq type='result' id='1_1' to='" + to + "'>" + self + "</iq>");
    // Leaves time for both stanzas to arrive; without it the checks below would pass before
    // anything was delivered.
    mallory.Pump(300);
    ASSERT_TRUE(m_org->GetSelfInfo());
    EXPECT_EQ("d1", m_org->GetSelfInfo()->departmentid);
    EXPECT_NE("x", Stamp("SELFINFO", "SELFINFO"));
    (void)ended;
}

TEST_F(OrgSyncTest, ARefreshThatMovesAMainPostRefreshesBothDepartments) {
    orgtest::Org org = SmallOrg();
    Load(org);
    LoginAndSync(true);
    const orgtest::Member* who = nullptr;
    // Skips d2, as the person has to come from another department than the one being refreshed.
    for (auto& m : org.members)
        if (m.postType == "Main" && m.memberId != "alice" && m.dept != "d2") {
            who = &m;
            break;
        }
    ASSERT_TRUE(who);
    orgtest::Member moved = *who;
    moved.dept = "d2";
    moved.unit = org.FindNode("d2")->unit;
    orgtest::Member gone = *who;
    gone.use = "no";
    Change({orgtest::Org::MemberLine(gone), orgtest::Org::MemberLine(moved)});
    // Cleared so that the people events of the first load can't be taken for those of this
    // refresh.
    Recorder::Get().Clear();
    // The second argument comes back as the kind of the closing event, with the department id as
    // its text.
    m_org->regUpdatePeople("d2", "refresh_people");
    ASSERT_TRUE(Recorder::Get().WaitCount("refresh_people", 1));
    // Taken right after the closing event, so the old department has to be reported before it and
    // not some time later.
    std::vector<Event> events = Recorder::Get().All();
    bool oldRefreshed = false;
    for (auto& e : events) {
        if (e.kind == "peopen_update_ok" && e.text == who->dept) oldRefreshed = true;
        if (e.kind == "refresh_people") {
            EXPECT_EQ("d2", e.text);
        }
    }
    EXPECT_TRUE(oldRefreshed);
    EXPECT_TRUE(m_org->GetDatabase()->selectMemberInfoWithJid(who->jid, "d2"));
    // Only d2 was asked for, yet the row in the old department has to go too, or the person would
    // be listed twice.
    EXPECT_FALSE(m_org->GetDatabase()->selectMemberInfoWithJid(who->jid, who->dept));
}

}  // namespace
