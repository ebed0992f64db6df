// The cloud link against our HTTP test server: counters and their upload
// cycles, the pushed message (a real store and the real OA message manager),
// replies that are not JSON, long replies, TLS trust, no address, and stop
// while the worker waits on the network.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpFixture.h"
#include "LinkKvNorvik.h"
#include "MainPanelWnd.h"
#include "OaMsgManage.h"
#include "TrustSettings.h"
#include "UserSet.h"
#include "Wirelink.h"
#include "WirelinkInternal.h"
#include "hook.h"
#include "wininet.h"

using SELF_TOOLKIT::CAutoPtr;
using Counters = std::array<int32_t, 5>;

namespace {

// Servlet paths as they appear at the start of a request target; the tests use them both to route
// canned answers and to pick requests out of the server's log.
const char* const kStats = "/VantroOperaStatiServlet";
const char* const kPush = "/VantroPushMsgServlet";
// Holds a space and an ampersand so that a target built without encoding would not match: the
// space must arrive as + and the ampersand as %26, otherwise it would split the query.
const char* const kUuid = "u id&1";
const char* const kUuidEncoded = "u+id%261";

std::string g_home;
HttpTestServer* g_server = nullptr;
// The hour the link believes it is. Atomic because the test thread sets it while the worker may be
// reading it through the hour source.
std::atomic<int> g_hour{10};

// Process-wide setup that runs once, before the first test. GoogleTest takes ownership of the
// object registered below, so it is never deleted here.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        // A named zone, read once: without one glibc re-reads it at every
        // conversion under a lock the thread checker cannot see.
        if (!getenv("TZ")) setenv("TZ", "UTC", 1);
        tzset();
        // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters
        // in place.
        char pattern[] = "/tmp/cloud-link-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        g_home = pattern;
        // Both variables point into the temporary directory, so the settings and stores the tests
        // write stay out of the real home and vanish in TearDown.
        setenv("HOME", g_home.c_str(), 1);
        setenv("XDG_DATA_HOME", (g_home + "/data").c_str(), 1);
        // The directory must exist before WriteServiceUrl runs, since an ofstream creates a file
        // but not its parent directories.
        std::filesystem::create_directories(g_home + "/data/Vantro/conf");
        WininetSetAllowPlainText(true);
        // Short limits keep the stalled-request tests quick; the expected stop bound of 6000 ms
        // further down is written in terms of these 2000 ms values.
        WininetSetDefaultTimeouts(2000, 2000);
        {
            // As the account service's reply leaves it.
            std::lock_guard<std::mutex> g(wl::StateMutex());
            wl::ServerInfo()->uuid = kUuid;
        }
        m_server = std::make_unique<HttpTestServer>();
        ASSERT_TRUE(m_server->Start()) << m_server->error();
        g_server = m_server.get();
    }
    void TearDown() override {
        // Cleared before the server is destroyed, so the global never points at a dead object.
        g_server = nullptr;
        m_server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(g_home, ignored);
    }

private:
    std::unique_ptr<HttpTestServer> m_server;
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

// jy.cfg with only the service address (none when empty).
void WriteServiceUrl(const std::string& url) {
    std::string sys = url.empty() ? "{}" : "{\"cloud_service_url\": \"" + url + "\"}";
    // Opening the stream truncates the file, so each call replaces the earlier address. The
    // temporary stream closes at the end of the statement, so the text is on disk when the
    // function returns. An empty url gives {"SYS": [{}], "USR": []}.
    std::ofstream(g_home + "/data/Vantro/conf/jy.cfg") << "{\"SYS\": [" << sys << "], \"USR\": []}";
}

// Drops the final slash from the server's root URL, because the servlet paths bring their own
// leading slash.
std::string Base(const HttpTestServer& server) {
    std::string url = server.Url("/");
    return url.substr(0, url.size() - 1);
}

// A port where nothing listens.
int ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // The port stays zero from the initialiser, which makes bind choose a free one; getsockname
    // then reads back which. The socket never listens, so a connection to that port is refused.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Polls every 5 ms. The condition is tested before the deadline, so one that already holds returns
// at once even with a limit of zero. The steady clock keeps the limit independent of changes to
// the system time.
bool WaitFor(const std::function<bool()>& done, int ms = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct PushSeen {
    std::string text, title, body, time, index, url;
};
std::mutex g_pushLock;
std::vector<PushSeen> g_pushes;
// Hook callback that copies the message fields into g_pushes, so that the tests hold no pointer
// into the message. A null message is recorded as empty strings instead of being dropped, which
// keeps the number of calls right.
int RecordPush(void*, std::string, std::string text, void* data) {
    const CKvPushMsg* m = static_cast<const CKvPushMsg*>(data);
    std::lock_guard<std::mutex> g(g_pushLock);
    g_pushes.push_back({text, m ? m->title : "", m ? m->body : "", m ? m->time : "", m ? m->index : "",
                        m ? m->url : ""});
    return 0;
}
std::vector<PushSeen> TakePushes() {
    std::lock_guard<std::mutex> g(g_pushLock);
    // Move construction leaves the source vector empty, so the records are handed over once and
    // the next call sees only newer ones.
    return std::move(g_pushes);
}

// Request targets that begin with the prefix, in the order the server lists them. Searching
// backwards from position 0 can match only at the very start.
std::vector<std::string> Targets(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& r : g_server->Requests())
        if (r.target.rfind(prefix, 0) == 0) out.push_back(r.target);
    return out;
}

// The counts follow the order of the Counters array: {3, 0, 0, 1, 0} is sent as
// sms=3&q7fs=0&q7ms=0&sns=1&res=0.
std::string StatsTarget(const std::string& counts) {
    return std::string(kStats) + "?v=client_1&mid=" + kUuidEncoded + "&" + counts;
}
std::string PushTarget(const std::string& index) {
    return std::string(kPush) + "?v=client_1&index=" + index + "&uuid=" + kUuidEncoded;
}

// Gives each test a fresh store, panel, message manager and link, and a server with its log
// cleared. The link is created but not started, so a test can still change the address, the hour
// or the routes first.
class CloudLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_server);
        ASSERT_TRUE(g_server->Clear());
        WriteServiceUrl(Base(*g_server));
        g_hour = 10;
        // A new database name per test, so a push index or message stored by one test is not found
        // by the next.
        static std::atomic<int> n{0};
        COADatabase* raw = nullptr;
        LoadOADatabase("cloud" + std::to_string(++n) + "@localhost", &raw);
        db = raw;
        ASSERT_TRUE(db);
        UnLoadMainPanelWndManageObj();
        CMainPanelWndDLL* panel = nullptr;
        ASSERT_EQ(LoadMainPanelWndManageObj(&panel), 0);
        panel->SetDBObj(db.get());
        oa = new COaMsgManage();
        oa->SetDbInfo(db.get());
        pushSlot = hook_RegMsgCall("KV_PUSH_MSG", &RecordPush, nullptr);
        // Throws away anything recorded before this test.
        TakePushes();
        link = NewLink();
    }
    // The order matters: the worker was given the raw db and oa pointers, so it has to be gone
    // before either is let go. Stop may return while a worker is still in a request, as the last
    // test shows, hence the Release and the wait for zero live workers.
    void TearDown() override {
        link->stop();
        g_server->Release();
        EXPECT_TRUE(WaitFor([] { return CLinkKvNorvik::LiveWorkers() == 0; }));
        link = CAutoPtr<CLinkKvNorvik>();
        hook_UnRegMsg("KV_PUSH_MSG", pushSlot);
        oa = CAutoPtr<COaMsgManage>();
        UnLoadMainPanelWndManageObj();
        db = CAutoPtr<COADatabase>();
        TrustSetCaFile("");
    }

    static CAutoPtr<CLinkKvNorvik> NewLink() {
        CAutoPtr<CLinkKvNorvik> l(new CLinkKvNorvik());
        // A cycle every 10 ms lets tests wait for several cycles; the hour comes from g_hour
        // instead of the clock, so results do not depend on when the suite runs.
        l->SetPeriodMs(10);
        l->SetHourSource([] { return g_hour.load(); });
        return l;
    }
    void Start() { link->start(db.get(), oa.get()); }
    // Raises the hook the way the rest of the program would, so counting is tested through the
    // registration and not by calling the link directly.
    static void Report(const char* text, int times = 1) {
        for (int i = 0; i < times; ++i) hook_RunHookMsg("hook_Operation_statistics", text, nullptr);
    }
    // n more cycles of the running worker.
    void WaitCycles(uint64_t n) {
        // Counts from the cycles completed so far: at 7, WaitCycles(3) waits for 10. A cycle
        // already under way counts as the first, so a change made just before the call is sure to
        // be seen by a whole cycle only when n is at least 2. The assertion leaves only this
        // helper on failure; the calling test goes on.
        uint64_t target = link->CompletedCycles() + n;
        ASSERT_TRUE(WaitFor([&] { return link->CompletedCycles() >= target; }));
    }
    std::string PushIndex() {
        // The select leaves the value alone when the key has no row, so this marker tells a
        // missing index from an empty one.
        std::string value = "(absent)";
        db->SelectUserSetValueWithKey("kv_push_msg_index", value);
        return value;
    }

    CAutoPtr<COADatabase> db;
    CAutoPtr<COaMsgManage> oa;
    CAutoPtr<CLinkKvNorvik> link;
    int pushSlot = 0;
};

HttpTestServer::Answer Body(const std::string& body) {
    HttpTestServer::Answer a;
    a.body = body;
    return a;
}

// Each field has its own text, so a value filed in the wrong column shows up. The old stime is
// there to prove that it is not what gets stored as the creation time.
const char* const kPushJson =
    "{\"body\":\"the body\",\"content\":\"the content\",\"id\":\"kv-17\",\"index\":\"17\","
    "\"stime\":\"1999-01-01 00:00:00\",\"msgTitle\":\"the title\",\"strUrl\":\"https://example.com/p?a=1\"}";

TEST_F(CloudLinkTest, CountsGoOutOnCyclesOutsideTheDayHours) {
    Start();
    Report("sendMsg", 3);
    Report("SendNoticeSize");
    Report("something else");
    // 10:00: nothing leaves, the counts stay.
    WaitCycles(3);
    EXPECT_TRUE(Targets(kStats).empty());
    // Three sendMsg and one SendNoticeSize land in slots 0 and 3; the unknown text changes no
    // slot.
    EXPECT_EQ(link->GetCounters(), (Counters{3, 0, 0, 1, 0}));

    g_hour = 16;
    ASSERT_TRUE(g_server->WaitAttempts(kStats, 1));
    // Two further cycles in an upload hour would expose a repeated upload: the list below must
    // still hold exactly one request.
    WaitCycles(2);
    EXPECT_EQ(Targets(kStats), std::vector<std::string>{StatsTarget("sms=3&q7fs=0&q7ms=0&sns=1&res=0")});
    EXPECT_EQ(link->GetCounters(), (Counters{0, 0, 0, 0, 0}));
    auto requests = g_server->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().version, "HTTP/1.1");
    EXPECT_EQ(requests.back().Header("User-Agent"), "MyAgent");

    // Nothing counted since: stop sends nothing.
    link->stop();
    EXPECT_EQ(Targets(kStats).size(), 1u);
}

TEST_F(CloudLinkTest, NoticeAndMailCountsAloneGoOutOnlyAtStop) {
    g_hour = 16;
    Start();
    Report("SendNoticeSize", 2);
    // The hour allows uploads, yet a notice count of 2 with no sendMsg does not trigger one; the
    // count waits for the final upload made by stop.
    WaitCycles(3);
    EXPECT_TRUE(Targets(kStats).empty());
    link->stop();
    EXPECT_EQ(Targets(kStats), std::vector<std::string>{StatsTarget("sms=0&q7fs=0&q7ms=0&sns=2&res=0")});
    EXPECT_EQ(link->GetCounters(), (Counters{0, 0, 0, 0, 0}));
    // The hook is gone with the worker.
    Report("sendMsg");
    EXPECT_EQ(link->GetCounters(), (Counters{0, 0, 0, 0, 0}));
}

TEST_F(CloudLinkTest, AFailedUploadKeepsTheCounts) {
    // Has to come before Start, which is when the address is taken up.
    WriteServiceUrl("http://127.0.0.1:" + std::to_string(ClosedPort()));
    g_hour = 16;
    Start();
    Report("sendMsg");
    Report("openQ7FirstSize", 2);
    // This spelling and the one in the next report are the exact strings the link counts. Tidying
    // them here would turn them into unknown reports, and slots 2 and 4 would stay at 0.
    Report("openQ7MsgSzie");
    Report("RecivEmialSize");
    WaitCycles(3);
    // A cycle may be between taking the counts and putting them back: let it end.
    g_hour = 10;
    WaitCycles(1);
    EXPECT_EQ(link->GetCounters(), (Counters{1, 2, 1, 0, 1}));
    link->stop();  // its upload fails as well
    EXPECT_EQ(link->GetCounters(), (Counters{1, 2, 1, 0, 1}));
}

TEST_F(CloudLinkTest, ReportsRaisedDuringAnUploadSurviveIt) {
    HttpTestServer::Answer stalled;
    stalled.stallBeforeHeaders = true;
    // Answers are used in order: the first stats request hangs until released, the later one from
    // stop gets a normal reply.
    ASSERT_TRUE(g_server->Route(kStats, {stalled, Body("ok")}));
    g_hour = 16;
    Start();
    Report("sendMsg");
    // Once the request is open its count of 1 has already been taken, so the reports that follow
    // must gather separately.
    ASSERT_TRUE(g_server->WaitOpen(kStats, 1));
    Report("sendMsg", 2);
    Report("RecivEmialSize");
    // Set before the release, so that no regular cycle sends the new reports before they are
    // checked.
    g_hour = 10;
    ASSERT_TRUE(g_server->Release(kStats));
    WaitCycles(2);
    // The two later sendMsg reports remain, not three: the one in flight was delivered and is not
    // added back.
    EXPECT_EQ(link->GetCounters(), (Counters{2, 0, 0, 0, 1}));
    link->stop();
    EXPECT_EQ(Targets(kStats), (std::vector<std::string>{StatsTarget("sms=1&q7fs=0&q7ms=0&sns=0&res=0"),
                                                          StatsTarget("sms=2&q7fs=0&q7ms=0&sns=0&res=1")}));
    EXPECT_EQ(link->GetCounters(), (Counters{0, 0, 0, 0, 0}));
}

TEST_F(CloudLinkTest, PushIsFiledAnnouncedAndItsIndexAskedForNextLogin) {
    ASSERT_TRUE(g_server->Route(kPush, {Body(kPushJson)}));
    Start();
    // The index in the store serves as the sign that the push was handled. With nothing stored,
    // the link asks with index 0, as the next check shows.
    ASSERT_TRUE(WaitFor([&] { return PushIndex() == "17"; }));
    WaitCycles(3);  // one fetch per login
    EXPECT_EQ(Targets(kPush), std::vector<std::string>{PushTarget("0")});

    CAutoPtr<COaMsg> stored = db->GetMsgById("kv-17", false);
    EXPECT_EQ(stored->messagetype, "941746");
    EXPECT_EQ(stored->content, "the content");
    EXPECT_EQ(stored->messagelink, "https://example.com/p?a=1");
    EXPECT_EQ(stored->ext2, "the title");
    EXPECT_NE(stored->createtime, "1999-01-01 00:00:00");  // the time of arrival
    EXPECT_EQ(stored->createtime.size(), 19u);
    auto pushes = TakePushes();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].text, "Add");
    EXPECT_EQ(pushes[0].title, "the title");
    EXPECT_EQ(pushes[0].body, "the body");
    EXPECT_EQ(pushes[0].index, "17");
    EXPECT_EQ(pushes[0].url, "https://example.com/p?a=1");
    EXPECT_EQ(pushes[0].time, stored->createtime);
    // The index is never roamed.
    std::list<CAutoPtr<CUserSet>> pending;
    db->SelectPendSyncUserSet(pending);
    for (auto& s : pending) EXPECT_NE(s->styleKey, "kv_push_msg_index");

    link->stop();
    // Starting the same link again stands for a new login: it fetches once more, now with the
    // stored index 17.
    Start();
    ASSERT_TRUE(g_server->WaitAttempts(kPush, 2));
    EXPECT_EQ(Targets(kPush), (std::vector<std::string>{PushTarget("0"), PushTarget("17")}));
}

TEST_F(CloudLinkTest, AReplyThatIsNotOneJsonObjectStoresNothing) {
    // Plain text, an array, a valid object with text after it, an empty body and a bare string.
    // The third matters most: a parser that stops at the closing brace would accept it.
    const std::string bodies[] = {"not json", "[1,2]", std::string(kPushJson) + " trailing", "", "\"text\""};
    for (const std::string& body : bodies) {
        SCOPED_TRACE("reply " + body);
        // Empties the request log, so the wait for one attempt below means this body's fetch and
        // not an earlier one.
        ASSERT_TRUE(g_server->Clear());
        ASSERT_TRUE(g_server->Route(kPush, {Body(body)}));
        Start();
        ASSERT_TRUE(g_server->WaitAttempts(kPush, 1));
        WaitCycles(2);
        link->stop();
        EXPECT_EQ(PushIndex(), "(absent)");
        EXPECT_TRUE(TakePushes().empty());
        // A lookup that finds nothing still returns an object, so absence is told by its empty
        // messageid.
        EXPECT_TRUE(db->GetMsgById("kv-17", false)->messageid.empty());
    }
}

TEST_F(CloudLinkTest, LinkUrlCutsLongRepliesAndRefusesWhatItCannotRequest) {
    HttpTestServer::Answer big;
    big.bodySize = 5000;
    ASSERT_TRUE(g_server->Route("/long", {big}));
    // Filled with x so that the terminator checked at index 4095 must have been written by the
    // call.
    std::vector<char> buffer(4096, 'x');
    // Of the 5000 bytes, 4095 fit beside the terminator. The return value is the length without
    // it, and the remaining 905 bytes are dropped without an error.
    EXPECT_EQ(CLinkKvNorvik::LinkURL(g_server->Url("/long").c_str(), buffer.data(), 4096), 4095);
    EXPECT_EQ(buffer[4095], '\0');
    EXPECT_EQ(std::string(buffer.data()), HttpTestServer::Generated(4095));

    // In turn: a scheme that is not http, a missing colon, an empty host, a port above 65535 and a
    // port that is not a number.
    for (const std::string& url : {std::string("ftp://127.0.0.1/x"), std::string("http//127.0.0.1/x"),
                                   std::string("http://:80/x"), std::string("http://127.0.0.1:99999/x"),
                                   std::string("http://127.0.0.1:8a/x")}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(CLinkKvNorvik::LinkURL(url.c_str(), buffer.data(), 4096), -1);
    }
    // Plain http only where the HTTP layer allows it.
    WininetSetAllowPlainText(false);
    EXPECT_EQ(CLinkKvNorvik::LinkURL(g_server->Url("/long").c_str(), buffer.data(), 4096), -1);
    WininetSetAllowPlainText(true);
    // Only the first call reached the server; the refusal with plain text off happened before
    // anything was sent.
    EXPECT_EQ(Targets("/long").size(), 1u);
}

TEST_F(CloudLinkTest, HttpsNeedsACertificateTheTrustStoreHolds) {
    std::string dir = g_home + "/certs";
    std::filesystem::create_directories(dir);
    TestCertificates certs;
    ASSERT_TRUE(certs.Make(dir)) << certs.error;
    HttpTestServer untrusted({certs.untrustedCert, certs.untrustedKey});
    HttpTestServer right({certs.rightCert, certs.rightKey});
    ASSERT_TRUE(untrusted.Start()) << untrusted.error();
    ASSERT_TRUE(right.Start()) << right.error();
    for (HttpTestServer* s : {&untrusted, &right}) ASSERT_TRUE(s->Route(kPush, {Body(kPushJson)}));
    TrustSetCaFile(certs.caFile);
    // An upload hour, so that the count as well as the push is tried against both servers.
    g_hour = 16;

    WriteServiceUrl(Base(untrusted));
    Start();
    Report("sendMsg");
    WaitCycles(3);
    link->stop();
    EXPECT_EQ(link->GetCounters(), (Counters{1, 0, 0, 0, 0}));
    EXPECT_EQ(PushIndex(), "(absent)");
    // The handshake fails before any HTTP is sent, so the server has no request to log, and the
    // count of 1 stays with the link.
    EXPECT_TRUE(untrusted.Requests().empty());

    WriteServiceUrl(Base(right));
    // No new report is made: the count kept from the refused server is what goes out here, which
    // shows that counts survive a stop and a start.
    Start();
    ASSERT_TRUE(WaitFor([&] { return PushIndex() == "17"; }));
    ASSERT_TRUE(right.WaitAttempts(kStats, 1));
    link->stop();
    EXPECT_EQ(link->GetCounters(), (Counters{0, 0, 0, 0, 0}));
}

TEST_F(CloudLinkTest, WithoutAnAddressNothingLeavesThePc) {
    // No address at all, another scheme, an address with a path and a host with a space. For each
    // of them start creates no worker and registers no counting, so the reports leave the counters
    // at zero.
    for (const std::string& address : {std::string(), std::string("ftp://127.0.0.1"),
                                       Base(*g_server) + "/path", std::string("http://a b")}) {
        SCOPED_TRACE("address " + address);
        WriteServiceUrl(address);
        Start();
        EXPECT_EQ(CLinkKvNorvik::LiveWorkers(), 0);
        Report("sendMsg");
        Report("SendNoticeSize");
        EXPECT_EQ(link->GetCounters(), (Counters{0, 0, 0, 0, 0}));
        link->stop();
    }
    EXPECT_TRUE(g_server->Requests().empty());
}

TEST_F(CloudLinkTest, StopDuringADelayedRequestReturnsWithinItsBound) {
    HttpTestServer::Answer stalled;
    stalled.stallBeforeHeaders = true;
    ASSERT_TRUE(g_server->Route(kPush, {stalled}));
    Report("sendMsg");  // not counted: no worker yet
    Start();
    Report("openQ7MsgSzie");
    ASSERT_TRUE(g_server->WaitOpen(kPush, 1));
    // The HTTP layer gives up on the stalled request; the worker then makes
    // its last upload and ends, all within the bound.
    EXPECT_EQ(link->StopBoundMs(), 2000u + 2000u + 2000u);
    auto t0 = std::chrono::steady_clock::now();
    link->stop();
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(waited, std::chrono::milliseconds(link->StopBoundMs()));
    EXPECT_EQ(CLinkKvNorvik::LiveWorkers(), 0);
    // The hour is still 10, so this request can only be the final upload made by stop; it carries
    // the one report raised while the worker was running.
    EXPECT_EQ(Targets(kStats), std::vector<std::string>{StatsTarget("sms=0&q7fs=0&q7ms=1&sns=0&res=0")});
}

TEST_F(CloudLinkTest, StopThenStartLeavesOneWorker) {
    HttpTestServer::Answer stalled;
    stalled.stallBeforeHeaders = true;
    stalled.stallMs = -1;
    // The first answer holds the old worker's fetch open; the second gives the new worker an empty
    // object, so its fetch ends at once.
    ASSERT_TRUE(g_server->Route(kPush, {stalled, Body("{}")}));
    Start();
    ASSERT_TRUE(g_server->WaitOpen(kPush, 1));
    // A bound shorter than the request: stop returns, the old worker goes on.
    link->SetStopBoundMs(100);
    link->stop();
    EXPECT_EQ(CLinkKvNorvik::LiveWorkers(), 1);
    // The last stop must see its worker end, which a limit of 100 ms might cut short.
    link->SetStopBoundMs(0);
    Start();
    EXPECT_EQ(CLinkKvNorvik::LiveWorkers(), 2);
    ASSERT_TRUE(g_server->Release(kPush));
    ASSERT_TRUE(WaitFor([] { return CLinkKvNorvik::LiveWorkers() == 1; }));
    // The new worker was not stopped with the old one: it keeps counting
    // and cycling.
    Report("sendMsg");
    // Exactly 1: the report is not counted twice although two workers were started, and the old
    // worker's exit did not take the new one's hook with it.
    EXPECT_EQ(link->GetCounters()[0], 1);
    WaitCycles(2);
    link->stop();
    EXPECT_EQ(CLinkKvNorvik::LiveWorkers(), 0);
}

}  // namespace
