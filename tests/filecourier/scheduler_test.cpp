// The scheduler's limits, queue ends and stops, and the layer's cancel from
// another thread, against stalled answers of the test server.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "CourierTestSupport.h"
#include "HttpFixture.h"
#include "wininet.h"

namespace {

// Drives the transfer scheduler and the wininet layer against a local server whose answers stall
// on demand. One server lives for the whole run; each test routes paths under a prefix of its own,
// starts transfers, waits until the server has seen the expected requests, then releases them or
// replaces the route. What ran is read from the server's counters and request list, what was
// reported from the Recorder. Both outlive a single test, so prefixes and web ids must stay
// unique.
HttpTestServer* g_server = nullptr;

class ServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_server = std::make_unique<HttpTestServer>();
        ASSERT_TRUE(m_server->Start()) << m_server->error();
        g_server = m_server.get();
    }
    void TearDown() override {
        g_server = nullptr;
        m_server.reset();
    }

private:
    std::unique_ptr<HttpTestServer> m_server;
};

// The initializer does the work: it registers the environment during static initialization, and
// GoogleTest takes ownership of the object.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

using A = HttpTestServer::Answer;

// Answers once every byte of the request has arrived, when released.
A HeldAnswer() {
    A a;
    a.stallBeforeHeaders = true;
    a.body = "ok";
    return a;
}

// Sends part of a body, then waits to be released.
A HeldBody(int64_t size, int64_t after) {
    A a;
    a.bodySize = size;
    a.stallAfter = after;
    return a;
}

// Gives each test a fresh folder with a 3000-byte upload source and a fresh manager. The teardown
// releases held answers first, then drops the manager, and only then deletes the folder its
// transfers use.
class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = MakeTempDir("sched");
        ASSERT_FALSE(m_folder.empty());
        WriteFileBytes(m_folder + "up.bin", std::string(3000, 'u'));
        m_manager = MakeManager();
    }
    void TearDown() override {
        g_server->Release();
        m_manager = nullptr;
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    // Uploads share up.bin as their source. A failed ASSERT here leaves this helper, not the
    // calling test.
    void Up(const std::string& id, const std::string& kind, const std::string& path) {
        ASSERT_TRUE(m_manager->StartUpLoad(MakeRecord("UP", kind, id, g_server->Url(path), m_folder, "up.bin")));
    }
    // The file is named after the id, so downloads running together write to different files.
    void Down(const std::string& id, const std::string& kind, const std::string& path) {
        ASSERT_TRUE(
            m_manager->StartDownLoad(MakeRecord("DOWN", kind, id, g_server->Url(path), m_folder, id + ".bin")));
    }
    std::string m_folder;
    SELF_TOOLKIT::CAutoPtr<CTransferManage> m_manager;
};

// Four uploads go in, three requests open, and the fourth must wait although nothing else is
// running. After the route is replaced all four finish: attempts rise from 3 to 4 while the peak
// stays at 3.
TEST_F(SchedulerTest, FileUploadsRunThreeAtOnce) {
    ASSERT_TRUE(g_server->Route("/s1/", {HeldAnswer()}, true));
    for (int i = 0; i < 4; ++i) Up("s1-" + std::to_string(i), "filetrans", "/s1/" + std::to_string(i));
    ASSERT_TRUE(g_server->WaitOpen("/s1/", 3));
    EXPECT_EQ(g_server->GetStats("/s1/").attempts, 3);
    A done;
    done.body = "ok";
    ASSERT_TRUE(g_server->Route("/s1/", {done}, true));  // replacing the route releases the held ones
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Recorder::Get().WaitFinal("s1-" + std::to_string(i)).kind, "RESULT");
    EXPECT_EQ(g_server->GetStats("/s1/").maxOpen, 3);
    EXPECT_EQ(g_server->GetStats("/s1/").attempts, 4);
}

// Three files reach the file limit, so the fourth waits; the three images queued behind it still
// start, giving 3 + 3 = 6 open requests.
TEST_F(SchedulerTest, PicturesPassABlockedFileQueueUpToSix) {
    ASSERT_TRUE(g_server->Route("/s2/", {HeldAnswer()}, true));
    for (int i = 0; i < 4; ++i) Up("s2-file" + std::to_string(i), "filetrans", "/s2/file" + std::to_string(i));
    ASSERT_TRUE(g_server->WaitOpen("/s2/file", 3));
    for (int i = 0; i < 3; ++i) Up("s2-img" + std::to_string(i), "image", "/s2/img" + std::to_string(i));
    ASSERT_TRUE(g_server->WaitOpen("/s2/img", 3));
    EXPECT_EQ(g_server->GetStats("/s2/").open, 6);
    EXPECT_EQ(g_server->GetStats("/s2/file").attempts, 3);  // the fourth file still waits
    A done;
    ASSERT_TRUE(g_server->Route("/s2/", {done}, true));
    EXPECT_EQ(Recorder::Get().WaitFinal("s2-file3").kind, "RESULT");
    EXPECT_EQ(g_server->GetStats("/s2/").maxOpen, 6);
}

// Six images fill the places, then A, B and C queue in that order. Freeing run0 starts C, run1
// starts B and run2 starts A.
TEST_F(SchedulerTest, DownloadsOvertakeNewestFirst) {
    for (int i = 0; i < 6; ++i) {
        const std::string path = "/s3/run" + std::to_string(i);
        ASSERT_TRUE(g_server->Route(path, {HeldBody(1000, 10)}));
        Down("s3-run" + std::to_string(i), "image", path);
    }
    ASSERT_TRUE(g_server->WaitOpen("/s3/run", 6));
    for (const char* name : {"A", "B", "C"}) {
        ASSERT_TRUE(g_server->Route(std::string("/s3/q") + name, {HeldBody(1000, 10)}));
        Down(std::string("s3-") + name, "image", std::string("/s3/q") + name);
    }
    // Each freed place starts the newest waiting download.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(g_server->Release("/s3/run" + std::to_string(i)));
        // Waiting for attempt i + 1 before freeing another place keeps the starts apart; two
        // places freed together could let the requests arrive in either order.
        ASSERT_TRUE(g_server->WaitAttempts("/s3/q", i + 1));
    }
    std::vector<std::string> order;
    for (const auto& r : g_server->Requests())
        if (r.target.rfind("/s3/q", 0) == 0) order.push_back(r.target);
    EXPECT_EQ(order, (std::vector<std::string>{"/s3/qC", "/s3/qB", "/s3/qA"}));
    g_server->Release();
    for (const char* name : {"A", "B", "C"})
        EXPECT_EQ(Recorder::Get().WaitFinal(std::string("s3-") + name).kind, "RESULT");
}

// Unlike the images above, waiting photos run oldest first. The six runs stall and the photos do
// not, so a single freed place is enough for all three in turn.
TEST_F(SchedulerTest, PhotosQueuedBehindOthersStartInTurnAsPlacesFree) {
    for (int i = 0; i < 6; ++i) {
        const std::string path = "/s10/run" + std::to_string(i);
        ASSERT_TRUE(g_server->Route(path, {HeldBody(1000, 10)}));
        Down("s10-run" + std::to_string(i), "image", path);
    }
    ASSERT_TRUE(g_server->WaitOpen("/s10/run", 6));
    A done;
    done.bodySize = 10;
    ASSERT_TRUE(g_server->Route("/s10/photo", {done}, true));
    for (int i = 0; i < 3; ++i) Down("s10-photo" + std::to_string(i), "person_photo", "/s10/photo" + std::to_string(i));
    EXPECT_EQ(g_server->GetStats("/s10/photo").attempts, 0);
    // One freed place takes the photos one after the other, oldest first.
    ASSERT_TRUE(g_server->Release("/s10/run0"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Recorder::Get().WaitFinal("s10-photo" + std::to_string(i)).kind, "RESULT");
    std::vector<std::string> order;
    for (const auto& r : g_server->Requests())
        if (r.target.rfind("/s10/photo", 0) == 0) order.push_back(r.target);
    EXPECT_EQ(order, (std::vector<std::string>{"/s10/photo0", "/s10/photo1", "/s10/photo2"}));
    g_server->Release();
}

// The owner's report of an ended transfer (a store commit, a page update)
// does not hold up the transfer waiting for its place.
std::atomic<bool> g_nextStartedDuringReport{false};
// Holds back the RESULT of s11-run0 until the server sees the request for s11-next, or ten seconds
// pass. If the scheduler filled the place only after the callback returned, the wait would time
// out and the flag stay false. Other reports go straight to the recorder.
int ReportWaitingForNext(const char* kind, void* info, int code) {
    auto* record = static_cast<CTransInfo*>(info);
    if (std::string(kind) == "RESULT" && record->m_strWebId == "s11-run0")
        g_nextStartedDuringReport = g_server->WaitAttempts("/s11/next", 1, 10000);
    return Recorder::Callback(kind, info, code);
}

TEST_F(SchedulerTest, AWaitingFileStartsWhileTheEndedOneIsReported) {
    m_manager->SetCallBackFun(&ReportWaitingForNext);
    for (int i = 0; i < 3; ++i) {
        const std::string path = "/s11/run" + std::to_string(i);
        ASSERT_TRUE(g_server->Route(path, {HeldBody(1000, 10)}));
        Down("s11-run" + std::to_string(i), "filetrans", path);
    }
    ASSERT_TRUE(g_server->WaitOpen("/s11/run", 3));
    A next;
    next.bodySize = 10;
    ASSERT_TRUE(g_server->Route("/s11/next", {next}));
    Down("s11-next", "filetrans", "/s11/next");
    ASSERT_TRUE(g_server->Release("/s11/run0"));
    EXPECT_EQ(Recorder::Get().WaitFinal("s11-run0").kind, "RESULT");
    // The flag is stored before the report is recorded, so once WaitFinal has found the report the
    // value is settled.
    EXPECT_TRUE(g_nextStartedDuringReport);
    EXPECT_EQ(Recorder::Get().WaitFinal("s11-next").kind, "RESULT");
}

// The scheduler sleeps until something changes: taking out the waiting file
// that held up a photo behind it starts the photo while the three files
// still run.
TEST_F(SchedulerTest, AStoppedWaitingFileLetsThePhotoBehindItStart) {
    // Three files reach the file limit but leave three of the six places free, so the photo is
    // held only by the file queued before it.
    for (int i = 0; i < 3; ++i) {
        const std::string path = "/s12/run" + std::to_string(i);
        ASSERT_TRUE(g_server->Route(path, {HeldBody(1000, 10)}));
        Down("s12-run" + std::to_string(i), "filetrans", path);
    }
    ASSERT_TRUE(g_server->WaitOpen("/s12/run", 3));
    // This path needs no route: the file is stopped while waiting, and its attempts count at the
    // end must be 0.
    Down("s12-file", "filetrans", "/s12/file");
    A done;
    done.bodySize = 10;
    ASSERT_TRUE(g_server->Route("/s12/photo", {done}));
    Down("s12-photo", "person_photo", "/s12/photo");
    EXPECT_TRUE(Recorder::Get().For("s12-photo").empty());
    EXPECT_EQ(m_manager->StopDownLoad("s12-file", 3), 1);
    EXPECT_EQ(Recorder::Get().WaitFinal("s12-photo", 10000).kind, "RESULT");
    EXPECT_EQ(g_server->GetStats("/s12/run").open, 3);
    EXPECT_EQ(g_server->GetStats("/s12/file").attempts, 0);
    g_server->Release();
}

// StartUpLoad accepts all three, yet only filetrans is sent; person_photo works as a download kind
// but not here. The file is queued last, and its result marks the point at which the two before it
// are checked.
TEST_F(SchedulerTest, UnknownKindsAreDropped) {
    A done;
    ASSERT_TRUE(g_server->Route("/s4/", {done}, true));
    Up("s4-voice", "microtalk", "/s4/voice");
    Up("s4-photo", "person_photo", "/s4/photo");
    Up("s4-file", "filetrans", "/s4/file");
    EXPECT_EQ(Recorder::Get().WaitFinal("s4-file").kind, "RESULT");
    EXPECT_TRUE(Recorder::Get().For("s4-voice").empty());
    EXPECT_TRUE(Recorder::Get().For("s4-photo").empty());
    EXPECT_EQ(g_server->GetStats("/s4/").attempts, 1);
}

TEST_F(SchedulerTest, StoppingAWaitingUploadReportsEight) {
    ASSERT_TRUE(g_server->Route("/s5/", {HeldAnswer()}, true));
    for (int i = 0; i < 4; ++i) Up("s5-" + std::to_string(i), "filetrans", "/s5/" + std::to_string(i));
    ASSERT_TRUE(g_server->WaitOpen("/s5/", 3));
    m_manager->StopUpLoad("s5-3");
    const auto reports = Recorder::Get().For("s5-3");  // reported before the stop returned
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, "FAILED");
    EXPECT_EQ(reports[0].code, 8);
    g_server->Release("/s5/");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Recorder::Get().WaitFinal("s5-" + std::to_string(i)).kind, "RESULT");
    // The finished uploads freed their places and the count still stands at 3, so the stopped one
    // really left the queue.
    EXPECT_EQ(g_server->GetStats("/s5/").attempts, 3);
}

// The answer stalls at 100000 of 200000 bytes, so the stop hits a transfer in the middle of its
// body. The code passed to StopDownLoad, 77, must come back in the FAILED report before the call
// returns.
TEST_F(SchedulerTest, StoppingARunningDownloadReportsTheCodeAndLeavesNoFile) {
    ASSERT_TRUE(g_server->Route("/s6/held", {HeldBody(200000, 100000)}));
    Down("s6-held", "filetrans", "/s6/held");
    ASSERT_TRUE(g_server->WaitOpen("/s6/held", 1));
    // The transfer is blocked in a read on a stalled answer: the stop cancels it.
    EXPECT_EQ(m_manager->StopDownLoad("s6-held", 77), 1);
    auto reports = Recorder::Get().For("s6-held");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().kind, "FAILED");
    EXPECT_EQ(reports.back().code, 77);
    EXPECT_TRUE(FolderEntries(m_folder).size() == 1u);  // only up.bin
    // Nothing more is reported for it once later transfers end.
    A done;
    done.bodySize = 10;
    ASSERT_TRUE(g_server->Route("/s6/after", {done}));
    Down("s6-after", "filetrans", "/s6/after");
    EXPECT_EQ(Recorder::Get().WaitFinal("s6-after").kind, "RESULT");
    int finals = 0;
    // The comparison adds 1 for each final report and 0 for progress; a second final would give 2.
    for (const Report& r : Recorder::Get().For("s6-held")) finals += r.kind != "PROGRESS";
    EXPECT_EQ(finals, 1);
}

// A running upload is stopped silently, whereas a waiting one reports FAILED with 8. The upload to
// /s7/after gives a late report time to appear before the list is checked, and one attempt on
// /s7/held shows that the stop caused no retry.
TEST_F(SchedulerTest, StoppingARunningUploadReportsNothing) {
    ASSERT_TRUE(g_server->Route("/s7/held", {HeldAnswer()}));
    Up("s7-held", "filetrans", "/s7/held");
    ASSERT_TRUE(g_server->WaitOpen("/s7/held", 1));
    m_manager->StopUpLoad("s7-held");
    A done;
    ASSERT_TRUE(g_server->Route("/s7/after", {done}));
    Up("s7-after", "filetrans", "/s7/after");
    EXPECT_EQ(Recorder::Get().WaitFinal("s7-after").kind, "RESULT");
    EXPECT_TRUE(Recorder::Get().For("s7-held").empty());
    EXPECT_EQ(g_server->GetStats("/s7/held").attempts, 1);
}

// Six image uploads and six image downloads run together, so the limit of six counts for each
// direction on its own. Destruction must end the blocked transfers rather than wait for their
// answers.
TEST_F(SchedulerTest, DestroyingWithTwelveRunningTransfersReturnsAndReportsNothing) {
    ASSERT_TRUE(g_server->Route("/s8/up", {HeldAnswer()}, true));
    ASSERT_TRUE(g_server->Route("/s8/down", {HeldBody(100000, 1000)}, true));
    for (int i = 0; i < 6; ++i) {
        Up("s8-up" + std::to_string(i), "image", "/s8/up" + std::to_string(i));
        Down("s8-down" + std::to_string(i), "image", "/s8/down" + std::to_string(i));
    }
    ASSERT_TRUE(g_server->WaitOpen("/s8/", 12));
    const size_t before = Recorder::Get().Count();
    size_t finalsBefore = 0;
    for (int i = 0; i < 6; ++i) {
        for (const std::string& id : {"s8-up" + std::to_string(i), "s8-down" + std::to_string(i)})
            for (const Report& r : Recorder::Get().For(id)) finalsBefore += r.kind != "PROGRESS";
    }
    EXPECT_EQ(finalsBefore, 0u);
    m_manager = nullptr;  // returns although every answer is still held
    EXPECT_EQ(Recorder::Get().Count(), before);
    EXPECT_TRUE(g_server->WaitOpen("/s8/", 12));  // the server still holds them: nobody waited for it
}

// Built without MakeManager, which would set the callback. Waiting for the attempt before the
// manager is dropped makes sure the upload really reached the server.
TEST_F(SchedulerTest, NoCallbackStillRuns) {
    SELF_TOOLKIT::CAutoPtr<CTransferManage> quiet(new CTransferManage);
    quiet->SetTransferWaits(0, 0);
    A done;
    ASSERT_TRUE(g_server->Route("/s9/quiet", {done}));
    auto info = MakeRecord("UP", "filetrans", "s9-quiet", g_server->Url("/s9/quiet"), m_folder, "up.bin");
    quiet->StartUpLoad(info);
    ASSERT_TRUE(g_server->WaitAttempts("/s9/quiet", 1));
    quiet = nullptr;
    EXPECT_TRUE(Recorder::Get().For("s9-quiet").empty());
}

// The layer: a read blocked on a stalled answer ends when another thread
// closes the handle.
TEST(WininetLayer, CloseFromAnotherThreadCancelsABlockedRead) {
    ASSERT_TRUE(g_server->Route("/w/held", {HeldBody(5000, 100)}));
    HINTERNET session = InternetOpenW(L"test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(session, nullptr);
    HINTERNET url = InternetOpenUrlA(session, g_server->Url("/w/held").c_str(), nullptr, 0, 0, 0);
    ASSERT_NE(url, nullptr);
    char buffer[4096];
    DWORD got = 0;
    DWORD total = 0;
    // Takes the 100 bytes sent before the stall, in however many reads they come, so that the next
    // read has nothing to return and blocks.
    while (total < 100) {
        ASSERT_TRUE(InternetReadFile(url, buffer, sizeof buffer, &got));
        ASSERT_GT(got, 0u);
        total += got;
    }
    std::thread closer([&] {
        g_server->WaitOpen("/w/held", 1);
        InternetCloseHandle(session);  // closes its children too
    });
    BOOL ok = InternetReadFile(url, buffer, sizeof buffer, &got);
    // Read at once, before another call on this thread can replace the error.
    const DWORD error = GetLastError();
    closer.join();
    EXPECT_FALSE(ok);
    // Which code comes depends on timing: cancelled if the read was already blocked, invalid
    // handle if the close came first.
    EXPECT_TRUE(error == ERROR_INTERNET_OPERATION_CANCELLED || error == ERROR_INVALID_HANDLE) << error;
    EXPECT_FALSE(InternetCloseHandle(url));  // already gone with its session
    g_server->Release("/w/held");
}

// The server answers without waiting for the body, so a length of 4294967306 can be declared while
// only ten bytes are written.
TEST(WininetLayer, BodyLengthBeyondFourGigabytes) {
    A early;
    early.ignoreBody = true;
    ASSERT_TRUE(g_server->Route("/w/big", {early}));
    HINTERNET session = InternetOpenW(L"test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET connect = InternetConnectA(session, "127.0.0.1", static_cast<INTERNET_PORT>(g_server->port()), nullptr,
                                         nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET request = HttpOpenRequestA(connect, "POST", "w/big", nullptr, nullptr, nullptr, 0, 0);
    ASSERT_NE(request, nullptr);
    INTERNET_BUFFERS64A buffers{};
    // The call gets only &buffers.base, so the size of the whole struct is what tells that the
    // 64-bit total is there.
    buffers.base.dwStructSize = sizeof buffers;
    buffers.qwBufferTotal = (1ull << 32) + 10;
    // The cast keeps the low 32 bits: 4294967306 - 4294967296 = 10. A header built from this field
    // would read 10, so the final check tells the two totals apart.
    buffers.base.dwBufferTotal = static_cast<DWORD>(buffers.qwBufferTotal);
    ASSERT_TRUE(HttpSendRequestExA(request, &buffers.base, nullptr, 0, 0));
    DWORD written = 0;
    InternetWriteFile(request, "0123456789", 10, &written);
    ASSERT_TRUE(g_server->WaitAttempts("/w/big", 1));
    ASSERT_TRUE(g_server->WaitOpen("/w/big", 0));  // answered: the request is on record
    InternetCloseHandle(session);
    std::string length;
    for (const auto& r : g_server->Requests())
        if (r.target == "/w/big") length = r.Header("Content-Length");
    EXPECT_EQ(length, "4294967306");
}

}  // namespace
