// Body downloads of received notices: the queue at login, results and
// failures, retries, unusable body ids, and a send whose window has gone.
// A real store in a temporary data root, the real hook registry; the test
// plays the main program's transfer driver: it records each transfer the
// manager asks for and finishes it (writing the file) or fails it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "NoticeWndManage.h"
#include "Wirelink.h"
#include "WirelinkTestSupport.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// Runs during static initialization, before gtest starts any test, so SetUp can build each test's
// own root below it.
const std::string kDataHome = UseTemporaryDataHome();

struct Driver {
    std::mutex m;
    std::condition_variable cv;
    // Each request stays at hand here after MainCallback has returned; the test gets it through
    // Asked and ends the transfer with Finish or Fail.
    std::vector<CAutoPtr<CTransInfo>> asked;  // "download_attachment", in order
    std::vector<std::string> shown;           // "notice_msg": notice id and use
};
Driver g_driver;

int MainCallback(void* command, void* data, int) {
    // data is read as a CTransInfo for this command only, so the filter must come before the cast.
    // Other commands get 0 and leave no record.
    if (std::string(static_cast<const char*>(command)) != "download_attachment") return 0;
    std::lock_guard<std::mutex> g(g_driver.m);
    g_driver.asked.emplace_back(static_cast<CTransInfo*>(data));
    g_driver.cv.notify_all();
    return 0;
}

// Takes the lock but wakes nobody, since no test waits on shown. The login test reads it straight
// after the last Finish, so the hook must have run by the time Finish returns.
int RecordShown(void*, std::string, std::string, void* context) {
    auto* n = static_cast<NoticeMsg*>(context);
    std::lock_guard<std::mutex> g(g_driver.m);
    g_driver.shown.push_back(n->id + ":" + n->use);
    return 0;
}

class NoticeBodiesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hook_RegMsgCall("notice_msg", &RecordShown, nullptr); }

    void SetUp() override {
        const std::string root = kDataHome + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(root + "/Vantro");
        // Must be set before LoadOADatabase for the store to open under this test's root, which
        // keeps its rows and bodies apart from those of other tests.
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        COADatabase* raw = nullptr;
        ASSERT_EQ(LoadOADatabase("alice@localhost", &raw), 0);
        db_ = CAutoPtr<COADatabase>(raw);
        std::lock_guard<std::mutex> g(g_driver.m);
        g_driver.asked.clear();
        g_driver.shown.clear();
    }
    void TearDown() override {
        // LoginOk was given the bare database pointer, so the manager is logged out and released
        // before the database. mgr_ is null when SetUp failed, because gtest still runs TearDown
        // then.
        if (mgr_) mgr_->logout();
        mgr_ = CAutoPtr<CNoticeWndManage>();
        db_ = CAutoPtr<COADatabase>();
    }

    // Stores a received row whose body is still to be fetched: link holds the body id and
    // downstate is "2". After a finished download link is a local path and downstate is "0".
    void Receive(const std::string& id, const std::string& body, const std::string& use = "0") {
        NoticeMsg n;
        n.id = id;
        n.title = "t-" + id;
        n.link = body;
        n.bodysize = "1";
        n.sendjid = "bob@localhost";
        n.use = use;
        n.downstate = "2";
        ASSERT_EQ(db_->UpdateNoticeMsg(n, false), 0);
    }
    void Login() {
        mgr_ = new CNoticeWndManage();
        mgr_->LoginOk(nullptr, nullptr, nullptr, &MainCallback, "alice@localhost", db_.get());
    }
    // Waits for the n-th transfer request (1-based); null after 10 s.
    CAutoPtr<CTransInfo> Asked(size_t n) {
        std::unique_lock<std::mutex> g(g_driver.m);
        // The predicate counts requests instead of waiting for a signal, so a request made before
        // the wait began is not missed.
        g_driver.cv.wait_for(g, std::chrono::seconds(10), [&] { return g_driver.asked.size() >= n; });
        return g_driver.asked.size() >= n ? g_driver.asked[n - 1] : CAutoPtr<CTransInfo>();
    }
    size_t AskedCount() {
        std::lock_guard<std::mutex> g(g_driver.m);
        return g_driver.asked.size();
    }
    void Finish(CTransInfo* t) {
        // Folder and name are joined without a separator, so m_strFolder must end in one. The
        // temporary stream closes at the end of this statement, so the file is complete before
        // RESULT is reported.
        std::ofstream(t->m_strFolder + t->m_strFileName) << "<p>body</p>";
        mgr_->FileTransCallbackFunc("PROGRESS", t, 50);
        mgr_->FileTransCallbackFunc("RESULT", t, 0);
    }
    void Fail(CTransInfo* t) { mgr_->FileTransCallbackFunc("FAILED", t, -1); }

    CAutoPtr<COADatabase> db_;
    CAutoPtr<CNoticeWndManage> mgr_;
};

TEST_F(NoticeBodiesTest, LoginDownloadsInIdOrderAndShowsEachBody) {
    // Stored as N3, N1, N2, so the expected N1, N2, N3 cannot come from insertion order. N1 starts
    // with use "1" and must be shown and stored with "0".
    Receive("N3", "b3");
    Receive("N1", "b1", "1");
    Receive("N2", "b2");
    Login();
    std::vector<std::string> order;
    for (size_t i = 1; i <= 3; ++i) {
        CAutoPtr<CTransInfo> t = Asked(i);
        ASSERT_TRUE(t) << "download " << i << " never asked";
        EXPECT_EQ(t->m_strDirection, "DOWN");
        EXPECT_EQ(t->m_strModule, "mod_notice");
        order.push_back(t->m_strPeerJid + "/" + t->m_strFileId);
        // Has to stand before Finish, which lets the manager ask for the next body.
        EXPECT_EQ(AskedCount(), i);  // one after another
        Finish(t.get());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"N1/b1", "N2/b2", "N3/b3"}));
    CAutoPtr<NoticeMsg> n1 = db_->SelectNoticeInfo("N1", false);
    ASSERT_TRUE(n1);
    EXPECT_EQ(n1->use, "0");
    EXPECT_EQ(n1->downstate, "0");
    EXPECT_EQ(n1->link, GetNoticeDir("content") + "b1");
    std::lock_guard<std::mutex> g(g_driver.m);
    EXPECT_EQ(g_driver.shown, (std::vector<std::string>{"N1:0", "N2:0", "N3:0"}));
}

TEST_F(NoticeBodiesTest, FailureGoesOnAndRetriesAtMostThreeTimes) {
    Receive("A", "ba");
    Receive("B", "bb");
    Login();
    CAutoPtr<CTransInfo> t = Asked(1);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->m_strPeerJid, "A");
    Fail(t.get());
    t = Asked(2);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->m_strPeerJid, "B");  // the queue goes on
    Finish(t.get());
    // Requests 1 to 4 are A, B, A, A: the first failure sends A behind B, and these two use up its
    // remaining tries.
    for (size_t n = 3; n <= 4; ++n) {
        t = Asked(n);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->m_strPeerJid, "A");
        Fail(t.get());
    }
    EXPECT_EQ(AskedCount(), 4u);  // three tries of A, then it waits
    EXPECT_EQ(db_->SelectNoticeInfo("A", false)->downstate, "2");
    EXPECT_EQ(db_->SelectNoticeInfo("B", false)->downstate, "0");
}

TEST_F(NoticeBodiesTest, UnusableBodyIdDownloadsNothing) {
    Login();
    for (const char* id : {"../x", "a/b", "", ".."}) {
        NoticeMsg n;
        n.id = "U";
        n.body = id;
        hook_RunHookMsg("download_body", "", &n);
    }
    // A usable id serves as the marker: had one of the four bad ids started a transfer, request 1
    // would not be "fine" or the count would exceed 1.
    NoticeMsg good;
    good.id = "G";
    good.body = "fine";
    hook_RunHookMsg("download_body", "", &good);
    CAutoPtr<CTransInfo> t = Asked(1);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->m_strFileId, "fine");
    EXPECT_EQ(AskedCount(), 1u);
}

TEST_F(NoticeBodiesTest, BodyUploadWithoutWindowIsMatchedByItsOwnKey) {
    Login();
    CAutoPtr<NoticeMsg> first = new NoticeMsg();
    first->id = "S1";
    CAutoPtr<NoticeMsg> second = new NoticeMsg();
    second->id = "S2";
    mgr_->AddPendingBodyUpload("bodyid_S1", first);
    mgr_->AddPendingBodyUpload("bodyid_S2", second);
    auto upload = [](const std::string& key, const std::string& fileId) {
        CAutoPtr<CTransInfo> t = new CTransInfo();
        t->m_strDirection = "UP";
        t->m_strTransType = "filetrans";
        t->m_strWebId = key;
        t->m_strFileId = fileId;
        // Both uploads carry the same peer, module and direction, so m_strWebId is the only field
        // that can tell which pending notice a result belongs to.
        t->m_strPeerJid = "bodyid";
        t->m_strModule = "mod_notice";
        return t;
    };
    // The second body ends first: each notice gets its own body id.
    mgr_->FileTransCallbackFunc("RESULT", upload("bodyid_S2", "file-2").get(), 0);
    mgr_->FileTransCallbackFunc("RESULT", upload("bodyid_S1", "file-1").get(), 0);
    EXPECT_EQ(second->body, "file-2");
    EXPECT_EQ(first->body, "file-1");
}

}  // namespace
