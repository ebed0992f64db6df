// Presence and online counts, the server's addresses with the OA address
// test, and member photo results: against prosody over verified TLS with the
// organisation service module, our HTTP test server and real Filecourier
// downloads.
#include <gtest/gtest.h>

#include <gloox/connectiontcpbase.h>
#include <gloox/tag.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "HttpFixture.h"
#include "OrgGenerator.h"
#include "OrgManage.h"
#include "ProsodyFixture.h"
#include "TransferManage.h"
#include "TrustSettings.h"
#include "Wirelink.h"
#include "WirelinkInternal.h"
#include "WirelinkTestSupport.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;

// The test's own peer is a stock gloox client, whose GnuTLS layer keeps its
// credentials when it disconnects; the client under test does not use it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libgnutls.so\nleak:libtasn1.so\n"; }

namespace {

// The account of the client under test. Its session is shared by the tests of this program, while
// each test gets its own manager.
constexpr const char* kOwn = "alice@localhost";
// The namespaces pick out presence and count requests in the server's log.
constexpr const char* kPresenceNs = "organization:staff:regisonline:query";
constexpr const char* kCountNs = "organization:staff:num:query";
// The path the address test asks for. It replaces the path of the OA address, so "/oa" does not
// appear in the request.
constexpr const char* kCheckPath = "/norvik/jy/s2s.do";

// The kind is the main callback's command, or "online_size" for the count hook.
struct Event {
    std::string kind, text;
};

// Collects what the manager reports from its own threads. Tests wait on totals since the last
// Clear, which SetUp calls, so an expected count includes reports the same test has already seen.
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
    // Returns copies in order of arrival, so the result stays valid while further reports come in.
    std::vector<Event> Of(const std::string& kind) {
        std::lock_guard<std::mutex> g(m);
        std::vector<Event> out;
        for (auto& e : events)
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    // Holds as soon as at least n reports of the kind exist. It does not show that no more will
    // come, so tests that need an exact number compare the size afterwards.
    bool WaitCount(const std::string& kind, size_t n, int ms = 30000) {
        std::unique_lock<std::mutex> g(m);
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

// Stands in for the main program. How data is read depends on the command: text for three of them,
// a member record for two. For other commands, and for null data, the text stays empty; a photo
// request without a member is recognised by that.
int MainCallback(void* command, void* data, int) {
    std::string cmd = static_cast<const char*>(command);
    std::string text;
    if ((cmd == "user_online_update" || cmd == "sethttpq7url" || cmd == "self_photo_change") && data)
        text = static_cast<const char*>(data);
    else if ((cmd == "update_item" || cmd == "download_person_photo") && data)
        text = static_cast<CMemberInfo*>(data)->jid;
    Recorder::Get().Add({cmd, text});
    return 0;
}

// The manager is given an organisation callback, but these tests check nothing through it.
void OrgCallback(std::string, std::string, std::string, void*) {}

// Records the nodes of one count change as "d7;u7;", so one event may name several nodes.
int HookHandler(void*, std::string, std::string, void* context) {
    auto* list = static_cast<OnlineSizeList*>(context);
    std::string ids;
    for (auto& size : *list) ids += size->id + ";";
    Recorder::Get().Add({"online_size", ids});
    return 0;
}

// The online-count thread's wait, opened by the test one wait at a time.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    // Counts over the whole program, so a test takes the current value first and waits for a
    // higher one.
    int waits = 0;  // waits begun
    // A count and not a flag: an opening made before a wait begins is kept for the next one.
    int open = 0;   // waits to let run out
};
Gate g_gate;

// Replaces the count thread's timed wait. It returns 0 when the thread is told to stop and -1 when
// the test lets the interval run out, so passes happen on demand instead of by the clock.
int GateWait(SELF_TOOLKIT::CEventObj* stop, int32_t ms) {
    EXPECT_EQ(orgsync::kCountIntervalMs, ms);
    {
        std::lock_guard<std::mutex> g(g_gate.m);
        ++g_gate.waits;
        g_gate.cv.notify_all();
    }
    for (;;) {
        // The stop event is looked at first, so a logout wins over an opening that is still
        // pending. The lock is not held during these 2 ms, which lets OpenGate in.
        if (SELF_TOOLKIT::CEventObj::Wait(stop, 2) == 0) return 0;
        std::lock_guard<std::mutex> g(g_gate.m);
        if (g_gate.open > 0) {
            // Uses up one opening: with open at 1 this wait ends and the next one blocks again.
            --g_gate.open;
            return -1;
        }
    }
}

// A new wait shows that the thread has finished sending for its pass, so this is how tests learn
// where the thread stands.
bool WaitWaits(int n) {
    std::unique_lock<std::mutex> g(g_gate.m);
    return g_gate.cv.wait_for(g, std::chrono::seconds(30), [&] { return g_gate.waits >= n; });
}
int Waits() {
    std::lock_guard<std::mutex> g(g_gate.m);
    return g_gate.waits;
}
// Needs no notification, because GateWait looks at the count about every 2 ms.
void OpenGate() {
    std::lock_guard<std::mutex> g(g_gate.m);
    ++g_gate.open;
}

// Polls every 5 ms and tries once more after the deadline, so a condition that came true during
// the last sleep still counts. The predicate may itself ask the server.
bool WaitUntil(const std::function<bool()>& pred, int ms = 30000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> out;
    // An empty text gives no entries instead of one empty entry, so a request with an empty staff
    // shows up as an empty batch. "a,b" gives two entries.
    if (text.empty()) return out;
    size_t at = 0;
    for (;;) {
        size_t comma = text.find(',', at);
        out.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) return out;
        at = comma + 1;
    }
}

// A file that cannot be opened reads as an empty text.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The server's function version, as an account reply would set it.
void SetFuncVersion(const std::string& version) {
    // The client's threads use the same server record, so the write takes their lock.
    std::lock_guard<std::mutex> g(wl::StateMutex());
    wl::ServerInfo()->func_version = version;
}

// One request as the server logged it; detail holds the ids asked for, separated by commas.
struct Asked {
    std::string id, ns, detail;
};

// Photo downloads: the main program's relay of the transfer callback.
std::atomic<COrgManage*> g_photoTarget{nullptr};
// Guards g_photoReports, which the transfer callback fills and Download waits on.
std::mutex g_photoMutex;
std::condition_variable g_photoCv;
std::vector<std::string> g_photoReports;  // "kind:file name"

// Progress reports are dropped, so each entry in g_photoReports is the end of a transfer.
int TransferCallback(const char* kind, void* info, int code) {
    auto* record = static_cast<CTransInfo*>(info);
    if (std::string(kind) == "PROGRESS") return 0;
    // The manager handles the result before the report is recorded. When Download wakes, the
    // rename and the store update have therefore been attempted.
    if (COrgManage* org = g_photoTarget.load())
        if (record->m_strTransType == "person_photo") org->PhotoTransCallbackFunc(kind, info, code);
    std::lock_guard<std::mutex> g(g_photoMutex);
    g_photoReports.push_back(std::string(kind) + ":" + record->m_strFileName);
    g_photoCv.notify_all();
    return 0;
}

// The servers, the control peer and the client's session outlive a single test. The data folder
// and the manager are made anew for each test, and SetUp puts the server module's settings back.
class OrgPresenceTest : public ::testing::Test {
protected:
    // Once per program (the photo tests derive from this fixture); the
    // servers go at its end.
    static void SetUpTestSuite() {
        // The photo fixture inherits this function and googletest runs it again for that suite;
        // the second call finds the server and leaves.
        if (s_server) return;
        UseTemporaryDataHome();
        // The process id keeps parallel runs apart.
        s_certDir = std::filesystem::temp_directory_path() / ("vantro-org-certs-" + std::to_string(getpid()));
        std::filesystem::create_directories(s_certDir);
        ASSERT_TRUE(s_certs.Make(s_certDir)) << s_certs.error;
        ProsodyServer::Options options;
        options.tls = true;
        s_server = new ProsodyServer(options);
        for (const char* user : {"alice", "admin", "bob", "carol", "dave"}) ASSERT_TRUE(s_server->AddUser(user, "secret"));
        ASSERT_TRUE(s_server->Start()) << s_server->error();
        // One trust file for the XMPP server's certificate and the HTTP test CA.
        s_bundle = s_certDir + "/bundle.pem";
        // The temporary stream is closed at the end of this statement, so the bundle is complete
        // on disk before it is named as the trust file.
        std::ofstream(s_bundle) << ReadAll(s_server->certificatePath()) << ReadAll(s_certs.caFile);
        TrustSetCaFile(s_bundle);
        // Three HTTP servers: one without TLS, one whose certificate fits its name, and one whose
        // certificate is from the same test CA but carries another name.
        s_plain = new HttpTestServer();
        s_right = new HttpTestServer(HttpTestServer::Options{s_certs.rightCert, s_certs.rightKey});
        s_wrong = new HttpTestServer(HttpTestServer::Options{s_certs.wrongNameCert, s_certs.wrongNameKey});
        for (HttpTestServer* s : {s_plain, s_right, s_wrong}) ASSERT_TRUE(s->Start()) << s->error();
        LinkRecorder::Get().Install();
        // The hook and the wait function are set once for the program and serve the managers of
        // all the tests here.
        hook_RegMsgCall("hook_unit_online_size", HookHandler, nullptr);
        COrgManage::SetCountWait(GateWait);
        COrgManage::SetLinkTestBounds(3000, 10, 100);
        // The administrator's session carries the control requests that steer the server module.
        s_peer = new TestPeer("admin", "secret", s_server->port());
        s_peer->setTls(gloox::TLSOptional);  // the server requires it
        ASSERT_TRUE(s_peer->Login());
    }

public:
    // Runs after the last test of the program. The peer and the client stop first, so neither
    // still has a connection when its server is deleted.
    static void Shutdown() {
        delete s_peer;
        s_peer = nullptr;
        wirelink_stop();
        for (HttpTestServer* s : {s_plain, s_right, s_wrong}) delete s;
        s_plain = s_right = s_wrong = nullptr;
        delete s_server;
        s_server = nullptr;
        TrustSetCaFile("");
        std::error_code ignored;
        std::filesystem::remove_all(s_certDir, ignored);
    }

protected:
    // Starts the session on the first test and again if it is missing; otherwise the running one
    // is reused.
    void SetUp() override {
        char pattern[] = "/tmp/vantro-org-presence-XXXXXX";
        // The data folder must be set before the manager is made, so that its store belongs to
        // this test alone.
        m_home = mkdtemp(pattern);
        setenv("XDG_DATA_HOME", m_home.c_str(), 1);
        std::filesystem::create_directories(m_home + "/Vantro");
        Recorder::Get().Clear();
        // Set before the session starts, and set again each time because a test may have switched
        // it off.
        UseVerifiedTls(true);
        // Both conditions matter: a JID shows a configured session, the "ok" callback shows that
        // one was really established.
        if (wirelink_getJid().empty() || LinkRecorder::Get().Count("callback", "ok") == 0) {
            UseTestTiming(nullptr);
            ConfigureSession(s_server->port(), kOwn, "alice", "", "secret", "2");
            ASSERT_EQ(0, wirelink_start());
            ASSERT_TRUE(LinkRecorder::Get().WaitFor("callback", "ok")) << LinkRecorder::Get().Describe();
        }
        wirelink_setServerInfo("oa_norvik", "1");
        wirelink_setServerInfo("UPDATE_ORG_TIME", "");
        SetFuncVersion("1");
        wirelink_setServerInfo("linkQ7Status", "");
        // The server keeps its module settings between tests, so they are returned to defaults
        // before the new manager can ask for anything.
        Control("orgset", "pagesize='200' delay='0' omit='' authstatus='0'");
        Control("orgonline", "clear='1'");
        Control("orgcount", "clear='1'");
        Control("orgurl", "clear='1'");
        m_org = new COrgManage();
        // The callbacks are in place before regXm, so the manager has somewhere to report from
        // then on.
        m_org->SetMainCallbackFunc(MainCallback);
        m_org->SetOrgCallbackFunc(OrgCallback);
        m_org->regXm();
    }
    void TearDown() override {
        // Stops the relay first, so no transfer result reaches a manager that is about to go.
        g_photoTarget = nullptr;
        if (m_org) m_org->logout();
        // The address test thread may still hold the manager: wait for it.
        WaitUntil([&] { return Recorder::Get().Of("sethttpq7url").size() >= m_expectedChoices; });
        // The last reference of the fixture goes before the data folder is removed.
        m_org = nullptr;
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }

    // The trust file is the same in both cases; whether plain text is allowed is what changes.
    static void UseVerifiedTls(bool verified) {
        WirelinkTlsSettings tls;
        tls.caFile = s_bundle;
        tls.allowPlainText = !verified;
        wirelink_setTlsSettings(tls);
    }
    // Sends one control element to the server module and returns the reply as text. The counter
    // gives p1, p2 and so on, so each reply can be matched to its request.
    static std::string Control(const std::string& name, const std::string& attrs, const std::string& type = "set") {
        static int n = 0;
        std::string id = "p" + std::to_string(++n);
        return s_peer->Request("<iq type='" + type + "' to='localhost' id='" + id + "'><" + name +
                                   " xmlns='urn:vantro:test' " + attrs + "/></iq>",
                               id);
    }
    // Reads the server's own record of what alice's client asked, which makes it independent of
    // what the client believes it sent.
    std::vector<Asked> Log(bool clear = false) {
        std::string xml = Control("orglog", std::string("user='alice'") + (clear ? " clear='1'" : ""), "get");
        std::vector<Asked> out;
        std::regex req("<req ([^>]*)/>");
        for (auto it = std::sregex_iterator(xml.begin(), xml.end(), req); it != std::sregex_iterator(); ++it) {
            std::string attrs = (*it)[1];
            auto attr = [&](const std::string& name) {
                // An attribute that is missing gives an empty text, so a request without detail
                // still yields an entry.
                std::smatch m;
                std::regex r(name + "='([^']*)'");
                return std::regex_search(attrs, m, r) ? std::string(m[1]) : std::string();
            };
            out.push_back({attr("id"), attr("ns"), attr("detail")});
        }
        return out;
    }
    // The batches of one namespace asked so far (the log is kept).
    std::vector<std::vector<std::string>> Batches(const std::string& ns) {
        // Requests stay in the order the server saw them, so an index can be used to pick a batch
        // of a later pass.
        std::vector<std::vector<std::string>> out;
        for (auto& a : Log())
            if (a.ns == ns) out.push_back(Split(a.detail));
        return out;
    }
    size_t CountAsked(const std::string& ns) {
        size_t n = 0;
        for (auto& a : Log()) n += a.ns == ns;
        return n;
    }
    // The number is the total in the log, not the increase, so tests keep a running total or add
    // to a size taken earlier.
    bool WaitBatches(const std::string& ns, size_t n) {
        return WaitUntil([&] { return Batches(ns).size() >= n; });
    }
    // loginOK; the address reply's test thread reports once per login.
    void Login() {
        // Counted before loginOK, because the report comes from another thread and may arrive at
        // once. TearDown compares with the same counter.
        ++m_expectedChoices;
        m_org->loginOK(kOwn, "1.0");
        ASSERT_TRUE(Recorder::Get().WaitCount("sethttpq7url", m_expectedChoices));
    }
    void LoginAndSync(const orgtest::Org& org) {
        std::string path = s_server->folder() + "/org.txt";
        // The organisation is on the server before the login, so the first synchronisation finds
        // it whole.
        ASSERT_TRUE(org.Write(path));
        ASSERT_NE(std::string::npos, Control("orgload", "file='" + path + "'").find("result"));
        Login();
        // The update starts only after the manager has asked for the main window to be opened.
        ASSERT_TRUE(Recorder::Get().WaitCount("openMainWnd", 1));
        m_org->StartUpdateOrg();
        ASSERT_TRUE(Recorder::Get().WaitCount("update_org_ok", 1));
        // The report of success comes while the pass may still be finishing; waiting for its end
        // keeps it from overlapping with what the test does next.
        ASSERT_TRUE(WaitUntil([&] { return !m_org->IsPassRunning(); }));
    }

    static ProsodyServer* s_server;
    static TestPeer* s_peer;
    static HttpTestServer *s_plain, *s_right, *s_wrong;
    static TestCertificates s_certs;
    static std::string s_certDir, s_bundle;
    std::string m_home;
    // Logins made by this test, each of which leads to one "sethttpq7url" report.
    size_t m_expectedChoices = 0;
    CAutoPtr<COrgManage> m_org;
};

ProsodyServer* OrgPresenceTest::s_server = nullptr;
TestPeer* OrgPresenceTest::s_peer = nullptr;
HttpTestServer* OrgPresenceTest::s_plain = nullptr;
HttpTestServer* OrgPresenceTest::s_right = nullptr;
HttpTestServer* OrgPresenceTest::s_wrong = nullptr;
TestCertificates OrgPresenceTest::s_certs;
std::string OrgPresenceTest::s_certDir;
std::string OrgPresenceTest::s_bundle;

// Ties the shutdown to the end of the program. A suite's own tear-down would be too early, since
// two suites share the servers.
class ServersEnvironment : public ::testing::Environment {
public:
    void TearDown() override { OrgPresenceTest::Shutdown(); }
};
// googletest takes ownership of the environment, so it is not deleted here. The static initialiser
// registers it before the tests run.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ServersEnvironment);

// Jid(7) gives "u007@localhost"; the padding keeps the names in numeric order when they are
// sorted.
std::string Jid(int n) {
    char text[32];
    snprintf(text, sizeof text, "u%03d@localhost", n);
    return text;
}

// ---- presence --------------------------------------------------------------------

TEST_F(OrgPresenceTest, PresenceGoesInBatchesOfFiftyOneEachAfterTheReply) {
    Login();
    // The first member has both attributes and the list must win over "x"; the second has an empty
    // list, so "mobile" has to come from the single resource.
    Control("orgonline", "jid='u001@localhost' isonline='1' resource_list='pc,mobile' resource='x'");
    Control("orgonline", "jid='u002@localhost' isonline='2' resource_list='' resource='mobile'");
    std::list<std::string> jids;
    for (int i = 0; i < 120; ++i) {
        jids.push_back(Jid(i));
        if (i == 10) jids.push_back(kOwn);  // skipped, not counted
    }
    m_org->updateUserOnline(&jids);
    ASSERT_TRUE(WaitBatches(kPresenceNs, 3));
    // Both members with a status are in the first batch. The other 118 are offline and new, which
    // is not reported as a change.
    ASSERT_TRUE(Recorder::Get().WaitCount("user_online_update", 2));
    auto batches = Batches(kPresenceNs);
    ASSERT_EQ(3u, batches.size());
    // 120 members in batches of at most 51 give 51, 51 and 18. The own JID was the 121st entry and
    // takes no place in a batch.
    EXPECT_EQ(51u, batches[0].size());
    EXPECT_EQ(51u, batches[1].size());
    EXPECT_EQ(18u, batches[2].size());
    std::vector<std::string> asked;
    for (auto& b : batches) asked.insert(asked.end(), b.begin(), b.end());
    // The flattened batches must equal the list in its order, which also proves that the own JID
    // was left out.
    for (int i = 0; i < 120; ++i) EXPECT_EQ(Jid(i), asked[i]);

    // Only members whose status changed; resource_list before resource.
    auto updates = Recorder::Get().Of("user_online_update");
    ASSERT_EQ(2u, updates.size());
    EXPECT_EQ("u001@localhost", updates[0].text);
    EXPECT_EQ("u002@localhost", updates[1].text);
    // Offline members are stored too, so the map holds all 120.
    ASSERT_TRUE(WaitUntil([&] { return m_org->GetDatabase()->GetMemberIsonlineList().size() == 120; }));
    auto known = m_org->GetDatabase()->GetMemberIsonlineList();
    EXPECT_EQ("pc,mobile", known["u001@localhost"].resource);
    EXPECT_EQ("mobile", known["u002@localhost"].resource);
    EXPECT_EQ("2", known["u002@localhost"].status);

    // After a reconnection the store's presence map is asked again; nothing
    // changed, so nothing is reported, until one member goes offline.
    m_org->updateUserOnline(&known);
    // The map of 120 goes out as three more batches, six in total.
    ASSERT_TRUE(WaitBatches(kPresenceNs, 6));
    // Changed only after the last of the six batches was asked, so that the repeated round cannot
    // pick up this status.
    Control("orgonline", "jid='u001@localhost' isonline='0'");
    std::list<std::string> one{"u001@localhost"};
    m_org->updateUserOnline(&one);
    ASSERT_TRUE(Recorder::Get().WaitCount("user_online_update", 3));
    updates = Recorder::Get().Of("user_online_update");
    // Exactly three in total: the repeated round added nothing and the single request added one.
    ASSERT_EQ(3u, updates.size());
    EXPECT_EQ("u001@localhost", updates[2].text);

    // A queue holding only the own JID still asks, with an empty staff.
    std::list<std::string> own{kOwn};
    // Taken before the call, so the wait below is for precisely the next batch.
    size_t before = Batches(kPresenceNs).size();
    m_org->updateUserOnline(&own);
    ASSERT_TRUE(WaitBatches(kPresenceNs, before + 1));
    EXPECT_TRUE(Batches(kPresenceNs).back().empty());
}

// ---- the service's presence pushes --------------------------------------------------

// A stock client of the test's own (over TLS, as the server asks).
std::unique_ptr<TestPeer> NewPeer(int port, const std::string& user, const std::string& resource) {
    // Returns the peer even when the login failed; EXPECT records the failure and later checks
    // fail as well. Different resources let one user hold several sessions.
    auto peer = std::make_unique<TestPeer>(user, "secret", port, resource);
    peer->setTls(gloox::TLSOptional);
    EXPECT_TRUE(peer->Login()) << user << "/" << resource;
    return peer;
}

// Walks from iq through query and organization to staff, and gives null when a step is missing or
// the namespace differs. The result points into the given tag and must not outlive it.
const gloox::Tag* PresenceStaff(const gloox::Tag* iq) {
    const gloox::Tag* query = iq && iq->name() == "iq" ? iq->findChild("query") : nullptr;
    const gloox::Tag* org = query ? query->findChild("organization") : nullptr;
    return org && org->xmlns() == kPresenceNs ? org->findChild("staff") : nullptr;
}

// Each person of a presence list as "jid isonline resource_list".
std::vector<std::string> PresenceItems(const gloox::Tag* staff) {
    // An offline person has no resources, which leaves a trailing space: "bob@localhost 0 ".
    std::vector<std::string> out;
    if (staff)
        for (const gloox::Tag* jid : staff->findChildren("jid"))
            out.push_back(jid->cdata() + " " + jid->findAttribute("isonline") + " " + jid->findAttribute("resource_list"));
    return out;
}

// The presence pushes the peer had so far, each "sender: jid isonline
// resource_list", waiting up to ms for the n-th one.
std::vector<std::string> Pushes(TestPeer& peer, size_t n, int ms = 10000) {
    // The number counts from the start of the peer's session, not from the last call, and the wait
    // ends once n is reached. To show that nothing more came, a test asks for one more than it
    // expects and lets a short wait run out.
    std::vector<std::string> out;
    peer.WaitFor([&](const gloox::Tag* t) {
        if (t->findAttribute("type") == "set")
            for (const std::string& item : PresenceItems(PresenceStaff(t))) out.push_back(t->findAttribute("from") + ": " + item);
        return out.size() >= n;
    }, ms);
    return out;
}

// The service's presence request for these people, from the peer: its answer.
std::vector<std::string> AskPresence(TestPeer& peer, const std::vector<std::string>& jids) {
    // The request also makes the service remember that this session wants to hear about these
    // people, so a peer has to ask before it can expect pushes.
    static int n = 0;
    const std::string id = "ask" + std::to_string(++n);
    std::string items;
    for (const std::string& jid : jids) items += "<jid>" + jid + "</jid>";
    std::string reply = peer.Request("<iq type='get' id='" + id + "'><query xmlns='jabber:iq:norvik:office-auto'>"
                                     "<organization xmlns='" + std::string(kPresenceNs) + "'><staff>" + items +
                                     "</staff></organization></query></iq>", id);
    // The strings are copied out while the parsed tag is still alive.
    std::unique_ptr<gloox::Tag> tag = ParseTag(reply);
    return PresenceItems(PresenceStaff(tag.get()));
}

// The peer's connection ends without a word, as when its network goes.
void LoseConnection(TestPeer& peer) {
    // Closing the socket underneath skips the stream's normal ending, so the server has to notice
    // the loss by itself. The cast is needed to reach the socket.
    auto* tcp = dynamic_cast<gloox::ConnectionTCPBase*>(peer.connectionImpl());
    ASSERT_TRUE(tcp);
    ::shutdown(tcp->socket(), SHUT_RDWR);
}

// The show part decides the status number that the service tells; the word is free text.
void SendPresence(TestPeer& peer, const std::string& show, const std::string& word) {
    peer.SendXml("<presence><show>" + show + "</show><status>" + word + "</status></presence>");
}

TEST_F(OrgPresenceTest, TheServicePushesEachChangeToTheSessionsThatAskedOnly) {
    const int port = s_server->port();
    // carol's first session asks about bob, her second and dave about
    // others; the answer says bob is offline.
    auto watcher = NewPeer(port, "carol", "w1");
    auto sibling = NewPeer(port, "carol", "w2");
    auto other = NewPeer(port, "dave", "d");
    // These requests come before bob's login, so the watcher is registered in time for his first
    // change.
    ASSERT_EQ(std::vector<std::string>{"bob@localhost 0 "}, AskPresence(*watcher, {"bob@localhost"}));
    ASSERT_EQ(std::vector<std::string>{"nobody@localhost 0 "}, AskPresence(*sibling, {"nobody@localhost"}));
    // Two sessions of one user appear as one person with both resources joined.
    ASSERT_EQ(std::vector<std::string>{"carol@localhost 1 w1,w2"}, AskPresence(*other, {"carol@localhost"}));

    // Log in, another show, another status word, log out: one push each,
    // from the service's own address, in the reply's shape.
    auto bob = NewPeer(port, "bob", "pc");
    // Each step waits for its push before the next change is made, so the changes cannot run
    // together.
    ASSERT_EQ(1u, Pushes(*watcher, 1).size());
    SendPresence(*bob, "away", "away");
    ASSERT_EQ(2u, Pushes(*watcher, 2).size());
    SendPresence(*bob, "dnd", "busy");
    ASSERT_EQ(3u, Pushes(*watcher, 3).size());
    // If this repeat were told, the fourth push would be a second "3 pc" instead of the logout
    // below.
    SendPresence(*bob, "dnd", "busy");  // nothing changed: nothing told
    bob.reset();
    const std::vector<std::string> told = Pushes(*watcher, 4);
    // Plain availability is told as 1, away as 2, dnd as 3 and a logout as 0 without resources.
    EXPECT_EQ((std::vector<std::string>{"localhost: bob@localhost 1 pc", "localhost: bob@localhost 2 pc",
                                        "localhost: bob@localhost 3 pc", "localhost: bob@localhost 0 "}),
              told);
    // Other sessions asked about others: they hear nothing of bob.
    EXPECT_TRUE(Pushes(*sibling, 1, 300).empty());

    // A lost connection is a change too; the service's own setting as well.
    bob = NewPeer(port, "bob", "laptop");
    // The fifth push is bob's new login; it must have come before the connection is cut, or the
    // loss could not be told apart from it.
    ASSERT_EQ(5u, Pushes(*watcher, 5).size());
    LoseConnection(*bob);
    std::vector<std::string> lost = Pushes(*watcher, 6);
    ASSERT_EQ(6u, lost.size());
    EXPECT_EQ("localhost: bob@localhost 0 ", lost.back());
    // bob has no session at this point, so the status 4 and "jypc" can come only from the control
    // setting.
    Control("orgonline", "jid='bob@localhost' isonline='4' resource_list='jypc'");
    lost = Pushes(*watcher, 7);
    ASSERT_EQ(7u, lost.size());
    EXPECT_EQ("localhost: bob@localhost 4 jypc", lost.back());
    // Removing the setting changes what is known of bob once more, and that is the eighth push.
    Control("orgonline", "clear='1'");
    ASSERT_EQ(8u, Pushes(*watcher, 8).size());
    bob.reset();

    // The watcher logs out: its next session has asked nothing and hears
    // nothing. dave, who asked about carol, hears of her sessions.
    watcher.reset();
    // The same user and the same resource as the watcher, which shows that the interest belonged
    // to the session and not to the address.
    auto again = NewPeer(port, "carol", "w1");
    // The first push is w1 leaving, the second is w1 coming back; w2 stayed online throughout, so
    // carol never went to 0.
    EXPECT_EQ((std::vector<std::string>{"localhost: carol@localhost 1 w2", "localhost: carol@localhost 1 w1,w2"}),
              Pushes(*other, 2));
    bob = NewPeer(port, "bob", "pc");
    // Silence can only be shown by waiting, so this costs the full half second when the service
    // behaves.
    EXPECT_TRUE(Pushes(*again, 1, 500).empty());
    EXPECT_TRUE(Pushes(*sibling, 1, 100).empty());
    EXPECT_EQ(2u, Pushes(*other, 3, 300).size()) << "bob's login is not dave's concern";
}

TEST_F(OrgPresenceTest, NodeCountsFollowTheMembersSessions) {
    const std::string path = s_server->folder() + "/counted.txt";
    // N lines are nodes and M lines are members. dave is marked USE=no, so he must not count
    // although he is listed.
    std::ofstream(path) << "N\tI=u7\tN=Unit\tT=Account\tP=0007\tUSE=yes\n"
                           "N\tI=d7\tN=Dept\tT=Department\tP=00070001\tA=u7\tUSE=yes\n"
                           "M\tJ=bob@localhost\tI=bob\tN=Bob\tA=u7\tD=d7\tPT=Main\tUSE=yes\n"
                           "M\tJ=carol@localhost\tI=carol\tN=Carol\tA=u7\tD=d7\tPT=Main\tUSE=yes\n"
                           "M\tJ=dave@localhost\tI=dave\tN=Dave\tA=u7\tD=d7\tPT=Main\tUSE=no\n";
    ASSERT_NE(std::string::npos, Control("orgload", "file='" + path + "'").find("result"));
    auto carol = NewPeer(s_server->port(), "carol", "c");
    // Asks as an ordinary client and prints each node as id=online/total. The id "nowhere" does
    // not exist and must be left out of the answer, so it leaves no trace in the text.
    auto counts = [&] {
        std::string reply = carol->Request("<iq type='get' id='num'><query xmlns='jabber:iq:norvik:office-auto'>"
                                           "<organization xmlns='" + std::string(kCountNs) + "'><staffnums>"
                                           "<id>d7</id><id>u7</id><id>nowhere</id></staffnums></organization></query></iq>",
                                           "num");
        std::unique_ptr<gloox::Tag> tag = ParseTag(reply);
        const gloox::Tag* org = tag && tag->findChild("query") ? tag->findChild("query")->findChild("organization") : nullptr;
        std::string out;
        if (org && org->findChild("staffnums"))
            for (const gloox::Tag* uf : org->findChild("staffnums")->findChildren("uf"))
                out += uf->findAttribute("I") + "=" + uf->findAttribute("CO") + "/" + uf->findAttribute("O") + " ";
        return out;
    };
    // Two members are in use, bob and carol, and carol's own asking session makes one of them
    // online. The unit counts the members of its department.
    EXPECT_EQ("d7=1/2 u7=1/2 ", counts());  // dave is removed, carol's session counts
    auto bob = NewPeer(s_server->port(), "bob", "b");
    // A login reaches the counts a little later, so this polls, asking the server afresh each
    // time.
    EXPECT_TRUE(WaitUntil([&] { return counts() == "d7=2/2 u7=2/2 "; }, 5000)) << counts();
    bob.reset();
    EXPECT_TRUE(WaitUntil([&] { return counts() == "d7=1/2 u7=1/2 "; }, 5000)) << counts();
    // A change of the organisation is counted at once: erin joins, dave is
    // back; presence the tests set counts as a session does, and stands
    // over one (carol's session is set offline).
    const std::string change = s_server->folder() + "/counted-change.txt";
    // erin is new and dave's line replaces his old one, which takes the total from 2 to 4.
    std::ofstream(change) << "M\tJ=erin@localhost\tI=erin\tN=Erin\tA=u7\tD=d7\tPT=Main\tUSE=yes\n"
                             "M\tJ=dave@localhost\tI=dave\tN=Dave\tA=u7\tD=d7\tPT=Main\tUSE=yes\n";
    ASSERT_NE(std::string::npos, Control("orgchange", "file='" + change + "'").find("result"));
    // Checked without waiting: the change has to be counted by the time its reply has arrived.
    EXPECT_EQ("d7=1/4 u7=1/4 ", counts());
    Control("orgonline", "jid='erin@localhost' isonline='2'");
    Control("orgonline", "jid='carol@localhost' isonline='0'");
    // erin adds one and carol's setting takes one away, so the number online stays at 1 of 4.
    EXPECT_EQ("d7=1/4 u7=1/4 ", counts());
    Control("orgonline", "jid='dave@localhost' isonline='1'");
    EXPECT_EQ("d7=2/4 u7=2/4 ", counts());
    Control("orgonline", "clear='1'");
    // With the settings gone, sessions decide again, and carol's is the only one left.
    EXPECT_EQ("d7=1/4 u7=1/4 ", counts());
    // A count the tests set stands.
    Control("orgcount", "I='d7' O='9' CO='5' T='1'");
    // The set count applies to d7 alone; its parent u7 keeps the number worked out from the
    // members.
    EXPECT_EQ("d7=5/9 u7=1/4 ", counts());
}

TEST_F(OrgPresenceTest, PushesOfTheServiceReachTheManagerAndNoOtherSendersDo) {
    Login();
    std::list<std::string> asked{"bob@localhost", "carol@localhost", "dave@localhost"};
    // The log may hold batches of earlier tests, so the expected number is based on its present
    // size.
    const size_t batches = Batches(kPresenceNs).size() + 1;
    m_org->updateUserOnline(&asked);
    ASSERT_TRUE(WaitBatches(kPresenceNs, batches));
    CAutoPtr<COADatabase> db = m_org->GetDatabase();
    // dave is the last name in the request, so his entry in the store shows that the reply has
    // been taken in.
    ASSERT_TRUE(WaitUntil([&] { return db->GetMemberIsonlineList().count("dave@localhost") == 1; }));
    auto updates = [] {
        std::vector<std::string> out;
        for (auto& e : Recorder::Get().Of("user_online_update")) out.push_back(e.text);
        return out;
    };
    EXPECT_TRUE(updates().empty()) << "nobody was online";

    // bob comes, goes away, loses his connection: each change is reported
    // at once, and none of them asks for another batch.
    auto bob = NewPeer(s_server->port(), "bob", "pc");
    ASSERT_TRUE(Recorder::Get().WaitCount("user_online_update", 1));
    // The store must already hold the new status when the change is reported, so it is read
    // without waiting.
    EXPECT_EQ("1", db->GetMemberOnlineStatus("bob@localhost"));
    SendPresence(*bob, "away", "away");
    ASSERT_TRUE(Recorder::Get().WaitCount("user_online_update", 2));
    EXPECT_EQ("2", db->GetMemberOnlineStatus("bob@localhost"));
    LoseConnection(*bob);
    ASSERT_TRUE(Recorder::Get().WaitCount("user_online_update", 3));
    EXPECT_EQ("0", db->GetMemberOnlineStatus("bob@localhost"));
    // Three changes arrived and the number of batches is the same, so they came through pushes and
    // not through new requests.
    EXPECT_EQ(batches, Batches(kPresenceNs).size());

    // Pushes from anyone but the service are dropped: another user, another
    // session of the own account, the own bare address, a sub-domain and a
    // look-alike of the user domain. Then the service's own (no address,
    // the user domain) are taken.
    std::string xml = Control("orglog", "user='alice'", "get");
    // The full address, with the resource, is needed to hand a stanza to exactly the client's
    // session.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(xml, m, std::regex("full='([^']*)'")));
    const std::string to = m[1];
    // Has the server module deliver a presence push under a chosen sender address. Each gets its
    // own id, and the reply's "result" shows that the module accepted the order.
    auto push = [&](const std::string& from, const std::string& jid, const std::string& status) {
        static int n = 0;
        const std::string id = "deliver" + std::to_string(++n);
        std::string reply = s_peer->Request(
            "<iq type='set' to='localhost' id='" + id + "'><deliver xmlns='urn:vantro:test' to='" + to + "' from='" +
                from + "'><iq type='set' id='forged" + std::to_string(n) + "'><query xmlns='jabber:iq:norvik:office-auto'>"
                "<organization xmlns='" + kPresenceNs + "'><staff><jid isonline='" + status + "' resource_list='jypc'>" +
                jid + "</jid></staff></organization></query></iq></deliver></iq>",
            id);
        EXPECT_NE(std::string::npos, reply.find("result")) << reply;
    };
    // These pushes would set carol to 3. None may change the store or lead to a report.
    for (const char* from : {"mallory@localhost/x", "alice@localhost/other", "alice@localhost", "org.localhost",
                             "localhost.example"})
        push(from, "carol@localhost", "3");
    // Sent after the refused ones, so once these have arrived the others have had their turn. An
    // accepted one would have put carol in the list before dave.
    push("", "dave@localhost", "1");
    push("localhost", "carol@localhost", "4");
    // Three reports came from bob's changes and two from the last two pushes, five in all.
    ASSERT_TRUE(Recorder::Get().WaitCount("user_online_update", 5));
    EXPECT_EQ((std::vector<std::string>{"bob@localhost", "bob@localhost", "bob@localhost", "dave@localhost",
                                        "carol@localhost"}),
              updates());
    EXPECT_EQ("4", db->GetMemberOnlineStatus("carol@localhost"));
}

// ---- online counts, the thread, the OA link authentication, queues at logout -----

TEST_F(OrgPresenceTest, CountThreadPassesBatchesAndTheLinkAuthentication) {
    orgtest::Spec spec;
    spec.units = 4;
    spec.departments = 245;
    spec.people = 60;
    orgtest::Org org = orgtest::Org::Generate(spec);
    const orgtest::Node* dept = org.Departments().front();
    const orgtest::Node* unit = org.Units().front();
    // One node without an online number and one with, to see what is stored when the reply leaves
    // it out.
    Control("orgcount", "I='" + dept->id + "' O='7' T='1'");  // no CO
    Control("orgcount", "I='" + unit->id + "' O='5' CO='2' T='0'");
    // The status the server will give in its token reply; it is looked for in linkQ7Status later.
    Control("orgset", "authstatus='5'");
    int waits = Waits();

    // A first load: no pass before the first wait has run out.
    LoginAndSync(org);
    // The thread is known to be inside its first wait, so the zero below is not just a matter of
    // looking too early.
    ASSERT_TRUE(WaitWaits(waits + 1));
    EXPECT_EQ(0u, CountAsked(kCountNs));
    UnitAndDepartmentList all;
    m_org->GetDatabase()->selectAllUnit(all, "All");
    // The spec's 4 units and 245 departments end up as 250 stored nodes, and the batch sizes below
    // are worked out from that number.
    ASSERT_EQ(250u, all.size());

    // Version and status are set while the thread is held at the gate, so the pass that follows
    // sees both.
    SetFuncVersion("3");
    wirelink_setServerInfo("linkQ7Status", "10");
    OpenGate();
    ASSERT_TRUE(WaitBatches(kCountNs, 3));
    auto batches = Batches(kCountNs);
    ASSERT_EQ(3u, batches.size());
    // 250 nodes in batches of at most 100 give 100, 100 and 50.
    EXPECT_EQ(100u, batches[0].size());
    EXPECT_EQ(100u, batches[1].size());
    EXPECT_EQ(50u, batches[2].size());
    // The authentication goes out once for the pass, not once for each batch.
    EXPECT_EQ(1u, CountAsked("organization:dog:auth"));
    // The token reply's status is kept.
    ASSERT_TRUE(WaitUntil([] { return wirelink_getServerInfo("linkQ7Status") == "5"; }));

    CAutoPtr<COADatabase> db = m_org->GetDatabase();
    // The two nodes may be in different batches with separate replies, so each is waited for by
    // itself.
    ASSERT_TRUE(WaitUntil([&] { return db->GetUnitAndDeptCountAndOnlineSizeStatus(unit->id)->memberCount == 5; }));
    ASSERT_TRUE(WaitUntil([&] { return db->GetUnitAndDeptCountAndOnlineSizeStatus(dept->id)->memberCount == 7; }));
    auto deptCount = db->GetUnitAndDeptCountAndOnlineSizeStatus(dept->id);
    // A missing online number is kept as -1, which sets it apart from a true 0.
    EXPECT_EQ(-1, deptCount->onlineCount);
    EXPECT_EQ(1, deptCount->status);
    EXPECT_EQ(2, db->GetUnitAndDeptCountAndOnlineSizeStatus(unit->id)->onlineCount);
    std::string moved;
    for (auto& e : Recorder::Get().Of("online_size")) moved += e.text;
    EXPECT_NE(std::string::npos, moved.find(dept->id + ";"));
    EXPECT_NE(std::string::npos, moved.find(unit->id + ";"));
    // The number of reports so far; it has to stay the same while the counts do not move.
    size_t hooks = Recorder::Get().Of("online_size").size();

    // Never with another status, an old server, or a session that is not
    // verified; unchanged counts are not reported again.
    struct Case {
        const char *version, *status;
        bool verified;
    };
    // Each row breaks one of the conditions that held in the first pass: the status, the version,
    // then the verified session.
    const Case cases[] = {{"3", "5", true}, {"2", "10", true}, {"3", "10", false}};
    size_t asked = 3;
    for (const Case& c : cases) {
        SetFuncVersion(c.version);
        wirelink_setServerInfo("linkQ7Status", c.status);
        UseVerifiedTls(c.verified);
        OpenGate();
        // Each opening leads to a full pass of three batches, so the running total goes 3, 6, 9,
        // 12.
        asked += 3;
        ASSERT_TRUE(WaitBatches(kCountNs, asked)) << c.version << c.status;
        // Stays at the single request of the first pass, whichever condition is missing.
        EXPECT_EQ(1u, CountAsked("organization:dog:auth")) << c.version << c.status << c.verified;
    }
    UseVerifiedTls(true);
    ASSERT_TRUE(WaitWaits(Waits()));
    EXPECT_EQ(hooks, Recorder::Get().Of("online_size").size());

    // A department's online count moves with its members' presence.
    const orgtest::Member* member = nullptr;
    // Takes the first member who is not the own user, is in use and holds a main post, so that he
    // counts in his department.
    for (auto& m : org.members)
        if (m.jid != kOwn && m.use != "no" && m.postType == "Main") {
            member = &m;
            break;
        }
    ASSERT_TRUE(member);
    // The department is registered before the presence changes, so the change finds it.
    db->RegClickDeptId(member->dept);
    Control("orgonline", "jid='" + member->jid + "' isonline='1'");
    std::list<std::string> one{member->jid};
    m_org->updateUserOnline(&one);
    // One report more than before, and the line below checks that it names this department and
    // nothing else.
    ASSERT_TRUE(Recorder::Get().WaitCount("online_size", hooks + 1));
    EXPECT_EQ(member->dept + ";", Recorder::Get().Of("online_size").back().text);

    // The nodes asked for follow the store: one stored between passes is
    // asked for in the next pass, one deleted is not asked for again.
    CAutoPtr<CUnitAndDepartment> extra = new CUnitAndDepartment();
    // Stored directly and between two passes, so just the next reading of the store can bring it
    // into a batch.
    extra->itemID = "count-extra";
    extra->type = "Department";
    extra->path = "99990001";
    ASSERT_EQ(0, db->insertUnitAndDepartment(extra.get()));
    OpenGate();
    asked += 3;
    ASSERT_TRUE(WaitBatches(kCountNs, asked));
    // The last of the three batches, at index asked - 1. It had 50 nodes and takes the new one as
    // its 51st.
    auto grown = Batches(kCountNs)[asked - 1];
    EXPECT_EQ(51u, grown.size());
    EXPECT_NE(grown.end(), std::find(grown.begin(), grown.end(), "count-extra"));
    ASSERT_EQ(0, db->deleteUnitAndDepartment("count-extra"));
    OpenGate();
    asked += 3;
    ASSERT_TRUE(WaitBatches(kCountNs, asked));
    // Equal to the third batch of the very first pass, so the deletion leaves neither a gap nor
    // another order.
    EXPECT_EQ(batches[2], Batches(kCountNs)[asked - 1]);

    // Logout during a wait ends the thread and empties both queues: a lost
    // reply leaves 150 nodes and 69 JIDs waiting, which the next login never
    // asks for.
    Control("orgfault", std::string("ns='") + kCountNs + "' kind='drop' count='1'");
    // Each fault swallows one reply. As the next batch waits for a reply, the rest of both queues
    // is left standing.
    Control("orgfault", std::string("ns='") + kPresenceNs + "' kind='drop' count='1'");
    ASSERT_TRUE(WaitWaits(Waits()));
    waits = Waits();
    OpenGate();
    // One batch of 100 out of 250 is asked and then nothing more, which leaves the 150.
    asked += 1;  // its reply is lost
    ASSERT_TRUE(WaitBatches(kCountNs, asked));
    std::list<std::string> many;
    for (int i = 0; i < 120; ++i) many.push_back(Jid(i));
    // Measured before the call; the first 51 of the 120 go out and 69 remain.
    size_t presence = Batches(kPresenceNs).size();
    m_org->updateUserOnline(&many);
    ASSERT_TRUE(WaitBatches(kPresenceNs, presence + 1));
    // The thread goes back to its wait although the reply never came, so the logout meets it
    // there.
    ASSERT_TRUE(WaitWaits(waits + 1));
    m_org->logout();
    int afterLogout = Waits();

    // A loaded store: the first pass goes out at once, from the start.
    Login();
    // The gate is not opened here, so this batch can only come from a pass made without waiting
    // first.
    ASSERT_TRUE(WaitBatches(kCountNs, asked + 1));
    // Index asked is the first batch after the lost one. It equals the first batch of a whole
    // pass, not the 101st node onwards, so the old queue is gone.
    EXPECT_EQ(batches[0], Batches(kCountNs)[asked]);
    ASSERT_TRUE(WaitWaits(afterLogout + 1));
    std::list<std::string> none;
    // An empty list asks for nothing. If any of the 69 JIDs had survived the logout, they would
    // show up in the batch checked below.
    m_org->updateUserOnline(&none);
    std::list<std::string> probe{"probe@localhost"};
    m_org->updateUserOnline(&probe);
    ASSERT_TRUE(WaitBatches(kPresenceNs, presence + 2));
    auto last = Batches(kPresenceNs);
    // One batch was sent before the logout and one is the probe. An exact size excludes a further
    // batch for the old JIDs.
    ASSERT_EQ(presence + 2, last.size());
    EXPECT_EQ(std::vector<std::string>{"probe@localhost"}, last.back());
}

// ---- addresses --------------------------------------------------------------------

TEST_F(OrgPresenceTest, AddressReplyStoresAddressesAndRewritesTheEntry) {
    std::string confDir = m_home + "/Vantro/conf";
    std::filesystem::create_directories(confDir);
    // The entry must match the session's own server and port, since that is the entry expected to
    // be rewritten.
    std::string typed = "127.0.0.1:" + std::to_string(s_server->port());
    std::ofstream(confDir + "/jy.cfg") << "{\"SYS\":[{\"address\":[{\"ip\":\"" << typed
                                       << "\",\"inip\":\"old\"}]}],\"USR\":[]}";
    std::string inner = "http://inner.invalid:8080/oa";
    // The port differs from the session's and the host is not this machine, so the expected photo
    // base shows which part comes from where.
    Control("orgurl", "httpurl='http://photos.example:8090/photo/p' jyinip='10.0.0.5' q7inip='" + inner +
                          "' sendfilesize='2048'");
    Login();
    CAutoPtr<COADatabase> db = m_org->GetDatabase();
    // The photo base: the session's server, the reply's scheme and port.
    EXPECT_EQ("http://127.0.0.1:8090", db->GetHttpPhotUrl());
    // One request for every photo (no member); the own profile may ask for its own photo too.
    size_t forAll = 0;
    // A request without a member reaches the recorder with an empty text, which separates it from
    // a request for one person.
    for (const auto& e : Recorder::Get().Of("download_person_photo")) forAll += e.text.empty() ? 1 : 0;
    EXPECT_EQ(1u, forAll);
    EXPECT_EQ(2048, db->GetSendFileSize());
    EXPECT_EQ(inner, db->GetQ7InHttpIp());
    // No outer address: the inner one, untested.
    EXPECT_EQ(inner, Recorder::Get().Of("sethttpq7url").back().text);
    std::string cfg = ReadAll(confDir + "/jy.cfg");
    // The inner address from the reply is joined with the port of the session and takes the place
    // of "old".
    EXPECT_NE(std::string::npos, cfg.find("\"10.0.0.5:" + std::to_string(s_server->port()) + "\"")) << cfg;
    EXPECT_EQ(std::string::npos, cfg.find("\"old\"")) << cfg;

    // An over-long host is refused (the stored address stays); "x" and "0"
    // are no limit.
    for (const char* size : {"x", "0"}) {
        // The settings are read from the address reply at login, so each round logs out and in
        // again. The store handle is let go first and fetched anew.
        m_org->logout();
        db = nullptr;
        // The host has 200 characters, which the address splitter refuses, so no inner address may
        // come out of this reply.
        Control("orgurl", "clear='1' q7inip='http://" + std::string(200, 'h') + ":80/x' sendfilesize='" + size + "'");
        Login();
        db = m_org->GetDatabase();
        EXPECT_EQ("", db->GetQ7InHttpIp());
        EXPECT_EQ("", Recorder::Get().Of("sethttpq7url").back().text);
        EXPECT_EQ(-1, db->GetSendFileSize()) << size;
        // Puts a limit back, so the -1 of the next round has to come from that round's reply and
        // cannot be left over.
        db->SetSendFileSize(2048);
    }
}

TEST_F(OrgPresenceTest, SplitOaAddressFollowsTheFieldRules) {
    struct Case {
        std::string text, scheme, host, port, path;
        bool ok;
    };
    // Covers whole addresses, missing ports and paths, spaces and over-long fields. In "h: 443/p
    // q" the space before the port is skipped and the path ends at the next space, giving "443"
    // and "p".
    const Case cases[] = {
        {"http://a.example:8080/oa/x", "http", "a.example", "8080", "oa/x", true},
        {"http://a.example", "http", "a.example", "", "", true},
        // The host stops only at ":": a path without a port lands in it.
        {"http://a.example/oa", "http", "a.example/oa", "", "", true},
        {"https://h: 443/p q", "https", "h", "443", "p", true},
        {"http://" + std::string(200, 'h') + ":80/x", "http", "", "", "", false},
        {"http://h:80/" + std::string(500, 'p'), "http", "h", "80", "", false},
        {"http://h:" + std::string(100, '1') + "/x", "http", "h", "", "", false},
    };
    for (const Case& c : cases) {
        std::string scheme, host, port, path;
        bool ok = COrgManage::SplitOaAddress(c.text, scheme, host, port, path);
        EXPECT_EQ(c.ok, ok) << c.text;
        // For a refused address just the return value matters; the fields may be partly filled and
        // are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(c.scheme, scheme) << c.text;
        EXPECT_EQ(c.host, host) << c.text;
        EXPECT_EQ(c.port, port) << c.text;
        EXPECT_EQ(c.path, path) << c.text;
    }
}

TEST_F(OrgPresenceTest, TheInnerOaAddressIsChosenOnlyWhenItAnswersOk) {
    Login();
    CAutoPtr<COADatabase> db = m_org->GetDatabase();
    // A host under .invalid cannot be resolved, so choosing the outer address must not depend on
    // reaching it.
    const std::string outer = "http://outer.invalid:80/oa";
    const std::string plain = "http://127.0.0.1:" + std::to_string(s_plain->port()) + "/oa";
    // Builds a plain answer; the special ones below change a single property of it and keep the
    // body "OK", so that property alone decides the result.
    auto answer = [](int status, const std::string& body) {
        HttpTestServer::Answer a;
        a.status = status;
        a.body = body;
        return a;
    };
    HttpTestServer::Answer chunked = answer(200, "OK");
    chunked.length = "chunked";
    // The body is "OK" here too, but the status is 302, so the body alone must not be enough.
    HttpTestServer::Answer moved = answer(302, "OK");
    moved.redirect = "/elsewhere";
    // This answer stops before any of its body and the next one before its headers, so the test
    // has to end by a time limit in both places.
    HttpTestServer::Answer stall = answer(200, "OK");
    stall.stallAfter = 0;
    HttpTestServer::Answer silent = answer(200, "OK");
    silent.stallBeforeHeaders = true;
    struct Case {
        const char* name;
        HttpTestServer* server;
        HttpTestServer::Answer answer;
        std::string inner, outer;
        bool chooseInner;
    };
    // The name localhost is used instead of the number because the certificate is checked against
    // the host in the address.
    const std::string right = "https://localhost:" + std::to_string(s_right->port()) + "/oa";
    const std::string wrong = "https://localhost:" + std::to_string(s_wrong->port()) + "/oa";
    // The body must be exactly "OK": lower case or a line end makes the outer address win. In the
    // row with equal addresses the server would say "no", yet the address is still reported.
    const Case cases[] = {
        {"OK", s_plain, answer(200, "OK"), plain, outer, true},
        {"ok", s_plain, answer(200, "ok"), plain, outer, false},
        {"OK line end", s_plain, answer(200, "OK\r\n"), plain, outer, false},
        {"redirect", s_plain, moved, plain, outer, false},
        {"stall", s_plain, stall, plain, outer, false},
        {"silence", s_plain, silent, plain, outer, false},
        {"chunked OK", s_plain, chunked, plain, outer, true},
        {"equal, untested", s_plain, answer(200, "no"), plain, plain, true},
        {"https test CA", s_right, answer(200, "OK"), right, outer, true},
        {"https wrong name", s_wrong, answer(200, "OK"), wrong, outer, false},
        {"path without port", s_plain, answer(200, "OK"), "http://127.0.0.1/norvik", outer, false},
    };
    for (const Case& c : cases) {
        // Removes the route of the case before, so each case has its own answer alone.
        ASSERT_TRUE(c.server->Clear());
        ASSERT_TRUE(c.server->Route(kCheckPath, {c.answer}));
        db->SetQ7InHttpIp(c.inner);
        db->SetQ7OutHttpIp(c.outer);
        // Runs in this thread and reports before it returns, so the last report can be read at
        // once.
        m_org->TestIp();
        EXPECT_EQ(c.chooseInner ? c.inner : c.outer, Recorder::Get().Of("sethttpq7url").back().text) << c.name;
        c.server->Release();
    }
    // The request: plain, closed after the answer, Host as given.
    ASSERT_TRUE(s_plain->Clear());
    ASSERT_TRUE(s_plain->Route(kCheckPath, {answer(200, "OK")}));
    EXPECT_EQ(0, COrgManage::TestQ7httpLink(plain.c_str()));
    // The routes were cleared just before, so exactly one request must be there.
    auto requests = s_plain->Requests();
    ASSERT_EQ(1u, requests.size());
    // The path "/oa" of the address is gone; scheme, host and port are what is taken from it.
    EXPECT_EQ("/norvik/jy/s2s.do?method=checkUrl", requests[0].target);
    // Without this header the server is not invited to compress, so the two letters arrive as they
    // are.
    EXPECT_EQ("", requests[0].Header("Accept-Encoding"));
    EXPECT_EQ("close", requests[0].Header("Connection"));
    EXPECT_EQ("127.0.0.1:" + std::to_string(s_plain->port()), requests[0].Header("Host"));
    // Nothing listening, and an equal pair never tested.
    EXPECT_EQ(-1, COrgManage::TestQ7httpLink("http://127.0.0.1:1/oa"));
}

// ---- photos ------------------------------------------------------------------------

class OrgPhotoTest : public OrgPresenceTest {
protected:
    // Adds a logged-in manager, two member rows and a transfer manager to the base fixture. The
    // base part has to run first, since it makes the manager and the data folder.
    void SetUp() override {
        OrgPresenceTest::SetUp();
        Login();
        // The server-type reply may clear the member table: rows go in after it.
        ASSERT_TRUE(Recorder::Get().WaitCount("openMainWnd", 1));
        m_photoDir = m_home + "/Vantro/photo/";
        std::filesystem::create_directories(m_photoDir);
        chmod(m_photoDir.c_str(), 0700);
        // bob gets photos in these tests; carl is the member who has none. The record is a local
        // object, so the store must not keep its address.
        for (const char* jid : {"bob@localhost", "carl@localhost"}) {
            CMemberInfo member;
            member.jid = jid;
            member.memberid = jid;
            member.departmentid = "d1";
            ASSERT_EQ(0, m_org->GetDatabase()->insertMemberInfo(&member));
        }
        m_courier = new CTransferManage();
        m_courier->SetCallBackFun(TransferCallback);
        m_courier->SetSelfJid(kOwn);
        m_courier->SetTransferWaits(0, 0);
        // The relay is switched on after the transfer manager is ready, and the report list is
        // emptied so each test starts counting from zero.
        g_photoTarget = m_org.get();
        std::lock_guard<std::mutex> g(g_photoMutex);
        g_photoReports.clear();
    }
    void TearDown() override {
        // The relay is cut before the transfer manager goes, and the base tear-down comes last
        // because it lets go of the manager that the relay points to.
        g_photoTarget = nullptr;
        m_courier = nullptr;
        OrgPresenceTest::TearDown();
    }
    // As the main program downloads a photo: its name plus ".tmp" in the
    // photo folder; returns the final report.
    std::string Download(const std::string& jid, const std::string& name, const std::string& path) {
        CAutoPtr<CTransInfo> info(new CTransInfo);
        info->m_strDirection = "DOWN";
        info->m_strTransType = "person_photo";
        info->m_strWebId = info->m_strFileId = name;
        info->m_strUrl = s_plain->Url(path);
        info->m_strPeerJid = jid;
        info->m_strFolder = m_photoDir;
        info->m_strFileName = name + ".tmp";
        // The count is taken before the start, so a transfer that ends at once is not missed.
        size_t before;
        {
            std::lock_guard<std::mutex> g(g_photoMutex);
            before = g_photoReports.size();
        }
        EXPECT_TRUE(m_courier->StartDownLoad(info));
        std::unique_lock<std::mutex> g(g_photoMutex);
        g_photoCv.wait_for(g, std::chrono::seconds(30), [&] { return g_photoReports.size() > before; });
        // An empty text means that no final report came within thirty seconds.
        return g_photoReports.size() > before ? g_photoReports.back() : std::string();
    }
    // The store keeps the photo's place in extend2 as a file address; a member without a row gives
    // an empty text.
    std::string Location(const std::string& jid) {
        CAutoPtr<CMemberInfo> row = m_org->GetDatabase()->selectMemberFistInfoWithJid(jid);
        return row ? row->extend2 : std::string();
    }
    // Hands a made-up result straight to the manager with no transfer behind it, which allows
    // folders and directions that Download does not produce. The call is synchronous, so its
    // effects can be checked right after.
    void Direct(const std::string& kind, const std::string& direction, const std::string& folder,
                const std::string& name, const std::string& jid = "bob@localhost") {
        CAutoPtr<CTransInfo> info(new CTransInfo);
        info->m_strDirection = direction;
        info->m_strTransType = "person_photo";
        info->m_strPeerJid = jid;
        info->m_strFolder = folder;
        info->m_strFileName = name;
        m_org->PhotoTransCallbackFunc(kind, info.get(), 0);
    }
    std::string m_photoDir;
    CAutoPtr<CTransferManage> m_courier;
};

TEST_F(OrgPhotoTest, DownloadedPhotosLandUnderTheirWholeNames) {
    s_plain->AddFile("me.jpg", "own photo");
    s_plain->AddFile("a.b.jpg", "bob photo");
    // The own photo is reported as self_photo_change with its new address and not as a change of a
    // list item.
    ASSERT_EQ("RESULT:me.jpg.tmp", Download(kOwn, "me.jpg", "/me.jpg"));
    auto self = Recorder::Get().Of("self_photo_change");
    ASSERT_EQ(1u, self.size());
    EXPECT_EQ("file://" + m_photoDir + "me.jpg", self[0].text);
    EXPECT_TRUE(Recorder::Get().Of("update_item").empty());
    EXPECT_EQ("own photo", ReadAll(m_photoDir + "me.jpg"));
    EXPECT_FALSE(std::filesystem::exists(m_photoDir + "me.jpg.tmp"));

    // The inner dot matters: only the ending ".tmp" may be cut, so "a.b.jpg.tmp" becomes
    // "a.b.jpg". A cut at the first dot would leave a file named "a".
    ASSERT_EQ("RESULT:a.b.jpg.tmp", Download("bob@localhost", "a.b.jpg", "/a.b.jpg"));
    auto items = Recorder::Get().Of("update_item");
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ("bob@localhost", items[0].text);
    EXPECT_EQ("bob photo", ReadAll(m_photoDir + "a.b.jpg"));
    EXPECT_FALSE(std::filesystem::exists(m_photoDir + "a"));
    EXPECT_EQ("file://" + m_photoDir + "a.b.jpg", Location("bob@localhost"));

    // A failed download keeps an earlier file, and records nothing without one.
    HttpTestServer::Answer missing;
    missing.status = 404;
    ASSERT_TRUE(s_plain->Route("/gone", {missing}));
    ASSERT_EQ("FAILED:a.b.jpg.tmp", Download("bob@localhost", "a.b.jpg", "/gone"));
    // The failure still leads to a second update for bob, because his earlier photo is on disk;
    // the file itself is unchanged.
    EXPECT_EQ(2u, Recorder::Get().Of("update_item").size());
    EXPECT_EQ("bob photo", ReadAll(m_photoDir + "a.b.jpg"));
    // Compared with the value afterwards instead of with an empty text, so the check does not
    // depend on what the row held at first.
    std::string carlBefore = Location("carl@localhost");
    ASSERT_EQ("FAILED:c.jpg.tmp", Download("carl@localhost", "c.jpg", "/gone"));
    // carl has no earlier file, so his failure leaves the number at 2.
    EXPECT_EQ(2u, Recorder::Get().Of("update_item").size());
    EXPECT_EQ(carlBefore, Location("carl@localhost"));
}

TEST_F(OrgPhotoTest, ResultsOutsideThePhotoFolderOrOfUploadsTouchNothing) {
    std::string outside = m_home + "/outside/";
    std::filesystem::create_directories(outside);
    std::ofstream(outside + "y.jpg.tmp") << "y";
    std::ofstream(m_photoDir + "u.jpg.tmp") << "u";
    std::ofstream(m_home + "/x.tmp") << "x";
    // The folder and the name would be accepted for a download, so the direction alone has to stop
    // this one.
    Direct("RESULT", "UP", m_photoDir, "u.jpg.tmp");
    // A download with a proper name, but its folder is not the photo folder.
    Direct("RESULT", "DOWN", outside, "y.jpg.tmp");
    Direct("RESULT", "DOWN", m_photoDir, "../x.tmp");
    Direct("RESULT", "DOWN", m_photoDir + "../", "x.tmp");
    // Checks both ends: the source is still there and nothing stands under the final name.
    EXPECT_TRUE(std::filesystem::exists(m_photoDir + "u.jpg.tmp"));
    EXPECT_FALSE(std::filesystem::exists(m_photoDir + "u.jpg"));
    EXPECT_TRUE(std::filesystem::exists(outside + "y.jpg.tmp"));
    EXPECT_FALSE(std::filesystem::exists(outside + "y.jpg"));
    EXPECT_TRUE(std::filesystem::exists(m_home + "/x.tmp"));
    EXPECT_FALSE(std::filesystem::exists(m_home + "/x"));

    // A rename that fails (a folder stands at the final name) records nothing.
    std::filesystem::create_directories(m_photoDir + "d.jpg/inner");
    // A file cannot be renamed onto a directory, so the step after the folder check is the one
    // that fails here.
    std::ofstream(m_photoDir + "d.jpg.tmp") << "d";
    std::string before = Location("bob@localhost");
    Direct("RESULT", "DOWN", m_photoDir, "d.jpg.tmp");
    // The stored place must stay as it was, because it may change only after the file really has
    // its final name.
    EXPECT_EQ(before, Location("bob@localhost"));
    EXPECT_TRUE(Recorder::Get().Of("update_item").empty());
    EXPECT_TRUE(Recorder::Get().Of("self_photo_change").empty());
}

}  // namespace
