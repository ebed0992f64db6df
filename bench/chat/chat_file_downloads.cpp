// 300 offers of 256 KB files from a peer, all shown on the page, accepted
// one after another through the chat page ("sendFileMessage" with "OK",
// then "downLoadFile"), each call waited for until the page has its answer,
// as a click handler waits, not until every page call the running transfers
// queued is done. The clicks come from their own thread, as they come from
// the page and not from the window's thread, which meanwhile runs the
// transfers' reports. Each address is negotiated with the transfer
// component over prosody and the bytes come from the HTTP test server.
// Measured from the first acceptance to the last "RESULT". Baseline in the
// same run: the same 300 downloads queued straight into Filecourier's
// scheduler with their final addresses, no XMPP. Both schedulers run
// without the closing pause, which is a fixed wait and not transfer time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "ChatMessageEnv.h"
#include "HttpFixture.h"
#include "TransManage.h"

using namespace chattest;
using SELF_TOOLKIT::CAutoPtr;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 300;
constexpr uint64_t kSize = 256 << 10;

std::string Id(int i) { return "bench" + std::to_string(i); }

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The baseline's results.
std::mutex g_mutex;
std::condition_variable g_cv;
int g_finished = 0, g_failed = 0;
int BaselineCallback(const char* kind, void*, int code) {
    if (std::string(kind) != "RESULT" && std::string(kind) != "FAILED") return 0;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        ++g_finished;
        if (code != 0) ++g_failed;
    }
    g_cv.notify_all();
    return 0;
}

}  // namespace

class ChatFileDownloads : public ChatMessageEnv {
protected:
    // One page call, waited for as a page's click handler waits: until its
    // answer ("<not run>" when none came).
    static inline std::mutex s_answerMutex;
    static inline std::condition_variable s_answered;
    static void OnAnswered() {
        { std::lock_guard<std::mutex> g(s_answerMutex); }
        s_answered.notify_all();
    }
    std::string Answered(const std::vector<std::string>& args) {
        size_t call = Drive(args);
        std::unique_lock<std::mutex> lock(s_answerMutex);
        s_answered.wait_for(lock, std::chrono::seconds(15), [&] { return Answer(call) != "<not run>"; });
        return Answer(call);
    }
};

TEST_F(ChatFileDownloads, ThreeHundredOffers) {
    ASSERT_TRUE(ConfigAsAfterLogin());
    HttpTestServer http;
    ASSERT_TRUE(http.Start()) << http.error();
    std::filesystem::create_directories(http.filesFolder() + "/down");
    for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(http.AddGeneratedFile("down/" + Id(i), kSize));
    {
        std::string answer = s_mallory->Request("<iq type='set' to='localhost' id='cfg'><filetrans xmlns='urn:vantro:test' "
                                                "port='" + std::to_string(http.port()) + "' clear='1'/></iq>",
                                                "cfg");
        ASSERT_NE(answer.find("result"), std::string::npos) << answer;
    }
    const std::string downloads = (tmp_ / "docs" / "file").string() + "/";
    const std::string baseline = (tmp_ / "baseline").string() + "/";
    std::filesystem::create_directories(downloads);
    std::filesystem::create_directories(baseline);
    chat_->SetFilePath(downloads);
    CAutoPtr<CTransManage> negotiator = chat_->GetTransManage();
    ASSERT_TRUE(negotiator && negotiator->Transfers());
    negotiator->Transfers()->SetTransferWaits(0, 0);

    AddMember(Bob(), "Bob");
    chat_->OpenChat(Bob(), 0);
    for (int i = 0; i < kFiles; ++i)
        s_bob->SendXml("<message type='filetrans' from='bob@localhost' to='alice@localhost' id='" + Id(i) +
                       "'><name>Bob</name><toname>Alice</toname><filetrans><id>" + Id(i) + "</id><name>" + Id(i) +
                       ".bin</name><size>256</size><hash>0</hash><date>2024/01/01 10:00:00</date><desc>d</desc>"
                       "</filetrans></message>");
    for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(Until([&] { return bool(chat_->WaitingTransfer(Id(i))); })) << i;

    // Read without the reports' lock, which every transfer report takes.
    auto results = [] { return TransferReports::Get().ends.load(); };
    TransferReports::Get().keepProgress = false;
    const DWORD ui = GetCurrentThreadId();
    // A user accepts an offer the page shows: every offer on the page first.
    ASSERT_TRUE(Win32Model::RunLoopUntil([&] { return Page().newMessages >= size_t(kFiles); }, 1000000, 30000))
        << Page().newMessages;
    ASSERT_TRUE(CefHeadless::WaitIdle());

    // Ours.
    Page().onCallAnswered = &OnAnswered;
    std::atomic<bool> clicked{false};
    double accepted = 0;
    const auto start = Clock::now();
    std::thread clicks([&] {
        for (int i = 0; i < kFiles; ++i)
            if (Answered({"sendFileMessage", Id(i), "answer", "Bob", Bob(), "OK", Id(i) + ".bin", "256", ""}) ==
                    "<not run>" ||
                Answered({"downLoadFile", Id(i)}) == "<not run>")
                break;
        accepted = Ms(Clock::now() - start);
        clicked = true;
        PostThreadMessageW(ui, WM_NULL, 0, 0);
    });
    // The window's thread meanwhile; each report it is posted wakes it.
    const bool done = Win32Model::RunLoopUntil([&] { return clicked && results() >= kFiles; }, 100000000, 60000);
    const double ours = Ms(Clock::now() - start);
    clicks.join();
    Page().onCallAnswered = nullptr;
    ASSERT_TRUE(done);
    ASSERT_EQ(results(), kFiles);
    for (auto& r : TransferReports::Get().Snapshot())
        if (r.kind == "RESULT" || r.kind == "FAILED") {
            ASSERT_EQ(r.code, 0) << r.fileId;
        }
    ASSERT_EQ(std::filesystem::file_size(downloads + Id(kFiles - 1) + ".bin"), kSize);

    // Baseline: the same scheduler, the final addresses.
    double base = 0;
    {
        CAutoPtr<CTransferManage> manager = new CTransferManage();
        manager->SetCallBackFun(&BaselineCallback);
        manager->SetTransferWaits(0, 0);
        const auto t0 = Clock::now();
        for (int i = 0; i < kFiles; ++i) {
            CAutoPtr<CTransInfo> t = new CTransInfo();
            t->m_strDirection = "DOWN";
            t->m_strTransType = "filetrans";
            t->m_strWebId = t->m_strFileId = Id(i);
            t->m_strUrl = http.Url("/down/" + Id(i));
            t->m_strFolder = baseline;
            t->m_strFileName = Id(i) + ".bin";
            manager->StartDownLoad(t);
        }
        std::unique_lock<std::mutex> lock(g_mutex);
        g_cv.wait(lock, [] { return g_finished == kFiles; });
        base = Ms(Clock::now() - t0);
        ASSERT_EQ(g_failed, 0);
    }
    std::printf("bench chat_file_downloads: ours=%.0f baseline=%.0f ratio=%.2f\n", ours, base, ours / base);
    std::printf("bench chat_file_downloads: the 600 page calls of the acceptances took %.0f ms\n", accepted);
    std::fflush(stdout);
}

int main(int argc, char** argv) {
    setenv("VANTRO_PROGRAM_DIR", VANTRO_PROGRAM_DIR_PATH, 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
