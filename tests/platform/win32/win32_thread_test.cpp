// Cross-thread rules of the window system: sends, posts and thread affinity.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "win32_test_support.h"

using namespace w32test;

namespace {

// A user-interface thread: makes one window and runs its loop until the
// window is destroyed (WM_DESTROY posts the quit).
class UiThread {
public:
    // Returns only once the new thread has made its window, so hwnd and tid are set for the caller
    // from the start. Stop waits for the loop to end, so proc must answer WM_DESTROY with a quit,
    // as QuitOnDestroy does.
    explicit UiThread(WNDPROC proc = nullptr) {
        std::promise<std::pair<HWND, DWORD>> ready;
        auto got = ready.get_future();
        thread_ = std::thread([proc, ready = std::move(ready)]() mutable {
            HWND h = MakeWindow({0, 0, 100, 100}, WS_POPUP);
            // Swapped in after creation, so the creation messages still go to RecorderProc, and
            // before the promise is set, so the first message a test sends already reaches proc.
            if (proc) SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
            SetWindowLongPtrW(h, GWLP_USERDATA, 1);  // quit on WM_DESTROY
            ready.set_value({h, GetCurrentThreadId()});
            MSG m;
            // Zero means WM_QUIT and -1 an error; both end the loop.
            while (GetMessageW(&m, nullptr, 0, 0) > 0) {
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
        });
        auto made = got.get();
        hwnd = made.first;
        tid = made.second;
    }
    ~UiThread() { Stop(); }
    // DestroyWindow is refused from another thread, so this posts WM_CLOSE: DefWindowProcW then
    // destroys the window on its own thread, WM_DESTROY posts the quit and the join returns. After
    // a join the thread is no longer joinable, so a test may call Stop itself before the
    // destructor does.
    void Stop() {
        if (!thread_.joinable()) return;
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
        thread_.join();
    }
    HWND hwnd = nullptr;
    DWORD tid = 0;

private:
    std::thread thread_;
};

LRESULT CALLBACK QuitOnDestroy(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_DESTROY && GetWindowLongPtrW(h, GWLP_USERDATA) == 1) PostQuitMessage(0);
    return RecorderProc(h, msg, wParam, lParam);
}

class Win32Thread : public ::testing::Test {
protected:
    void SetUp() override {
        Win32Model::Reset();
        // Emptied after the reset, so that nothing from an earlier test or from the reset itself
        // is counted.
        TheLog().Take();
        Win32Model::TakeTraces();
    }
    void TearDown() override { Win32Model::Reset(); }
};

TEST_F(Win32Thread, SendToAnotherThreadRunsThereAndReturnsItsResult) {
    UiThread ui(QuitOnDestroy);
    TheLog().Take();
    EXPECT_EQ(SendMessageW(ui.hwnd, WM_USER + 100, 21, 0), 42);
    auto seen = TheLog().Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].thread, ui.tid);
    EXPECT_NE(seen[0].thread, GetCurrentThreadId());
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(ui.hwnd, &pid), ui.tid);
    EXPECT_EQ(pid, GetCurrentProcessId());
    ui.Stop();
    EXPECT_FALSE(IsWindow(ui.hwnd));
    // A live window would answer 2; the dead handle gives 0.
    EXPECT_EQ(SendMessageW(ui.hwnd, WM_USER + 100, 1, 0), 0);
}

// Each thread sends to the other's window while the other sends to it.
std::atomic<HWND> g_peer[2];
std::atomic<int> g_handled[2];

// wParam picks the receiver's counter, and lParam + 1 ties the answer to its send: for i = 5 the
// sender accepts just 6.
LRESULT CALLBACK CountingProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_USER + 1) {
        g_handled[wParam]++;
        return LRESULT(lParam) + 1;
    }
    return DefWindowProcW(h, msg, wParam, lParam);
}

TEST_F(Win32Thread, TwoThreadsSendingToEachOtherBothComplete) {
    RegisterRecorder();
    const int kSends = 200;
    std::atomic<int> ready{0};
    std::atomic<int> finished{0};
    std::atomic<int> wrong{0};
    g_handled[0] = g_handled[1] = 0;
    auto body = [&](int me) {
        HWND h = MakeWindow({0, 0, 10, 10}, WS_POPUP);
        SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingProc));
        g_peer[me] = h;
        // Counted up only after the handle is stored, so a thread that sees 2 reads a valid peer
        // below.
        ready++;
        while (ready.load() < 2) std::this_thread::yield();
        HWND other = g_peer[1 - me];
        for (int i = 0; i < kSends; ++i)
            if (SendMessageW(other, WM_USER + 1, WPARAM(1 - me), i) != i + 1) wrong++;
        finished++;
        // Keep answering the peer until it is done as well.
        Win32Model::RunLoopUntil([&] { return finished.load() == 2; }, 1000000, 60000);
        // Kept until both are finished: a send to a destroyed window returns 0, which the peer
        // would count as wrong.
        DestroyWindow(h);
    };
    std::thread a(body, 0), b(body, 1);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(g_handled[0].load(), kSends);
    EXPECT_EQ(g_handled[1].load(), kSends);
}

// Each hop adds 1 to the answer of the next: WM_USER+3 gives 100 on A, WM_USER+2 on B makes it
// 101, WM_USER+1 on A makes it 102. A is still inside its own send when WM_USER+3 arrives, so a
// send that did not serve incoming sends would leave both threads waiting.
LRESULT CALLBACK RelayProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    // WM_USER+1: ask the window in lParam (whose thread calls back here).
    if (msg == WM_USER + 1) return SendMessageW(reinterpret_cast<HWND>(lParam), WM_USER + 2, 0, LPARAM(h)) + 1;
    if (msg == WM_USER + 2) return SendMessageW(reinterpret_cast<HWND>(lParam), WM_USER + 3, 0, 0) + 1;
    if (msg == WM_USER + 3) return 100;
    return QuitOnDestroy(h, msg, wParam, lParam);
}

TEST_F(Win32Thread, BlockedSenderHandlesSendsMadeToIt) {
    UiThread a(RelayProc), b(RelayProc);
    // Main -> A; A -> B while A waits; B -> A, which A handles while it waits.
    EXPECT_EQ(SendMessageW(a.hwnd, WM_USER + 1, 0, LPARAM(b.hwnd)), 102);
}

TEST_F(Win32Thread, PostsFromManyThreadsKeepEachSendersOrder) {
    UiThread ui(QuitOnDestroy);
    TheLog().Take();
    const int kThreads = 4, kPosts = 100;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i) PostMessageW(ui.hwnd, WM_USER + 7, WPARAM(t), i);
        });
    for (auto& p : posters) p.join();
    PostMessageW(ui.hwnd, WM_USER + 8, 0, 0);  // queued behind every post above
    // Starting at -1 makes 0 the first lParam accepted from each poster.
    std::vector<int> last(kThreads, -1);
    int total = 0;
    bool ordered = true;
    for (int spins = 0; spins < 100000; ++spins) {
        bool end = false;
        for (const auto& s : TheLog().Take()) {
            if (s.msg == WM_USER + 8) end = true;
            if (s.msg != WM_USER + 7) continue;
            // Compares only with the same poster's last number, so the four may interleave freely.
            // After 4 from poster 2 its next must be 5, so a lost or doubled post shows as well.
            ordered = ordered && int(s.lParam) == last[s.wParam] + 1;
            last[s.wParam] = int(s.lParam);
            ++total;
        }
        // Checked after the batch, so posts drained together with the marker are still counted.
        if (end) break;
        std::this_thread::yield();
    }
    EXPECT_TRUE(ordered);
    EXPECT_EQ(total, kThreads * kPosts);
}

TEST_F(Win32Thread, ForeignThreadCallsFailOrRunOnTheOwnerThread) {
    UiThread ui(QuitOnDestroy);
    TheLog().Take();
    // Destroying and timers belong to the owner thread: refused with a trace.
    EXPECT_FALSE(DestroyWindow(ui.hwnd));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(SetTimer(ui.hwnd, 7, 100, nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(KillTimer(ui.hwnd, 7));
    auto traces = Win32Model::TakeTraces();
    ASSERT_EQ(traces.size(), 3u);
    EXPECT_NE(traces[0].find("DestroyWindow"), std::string::npos);
    EXPECT_NE(traces[1].find("SetTimer"), std::string::npos);
    EXPECT_TRUE(IsWindow(ui.hwnd));

    // These are carried out on the owner thread while the caller waits.
    EXPECT_FALSE(ShowWindow(ui.hwnd, SW_SHOWNOACTIVATE));
    EXPECT_TRUE(IsWindowVisible(ui.hwnd));
    EXPECT_TRUE(MoveWindow(ui.hwnd, 40, 50, 60, 70, TRUE));
    EXPECT_TRUE(SetWindowPos(ui.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
    EXPECT_TRUE(SetWindowTextW(ui.hwnd, L"moved"));
    EXPECT_FALSE(EnableWindow(ui.hwnd, FALSE));
    RECT r;
    GetWindowRect(ui.hwnd, &r);
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.bottom, 120);
    wchar_t text[16];
    GetWindowTextW(ui.hwnd, text, 16);
    EXPECT_EQ(std::wstring(text), L"moved");
    EXPECT_FALSE(IsWindowEnabled(ui.hwnd));
    int onOwner = 0, elsewhere = 0;
    for (const auto& s : TheLog().Take()) {
        if (s.msg != WM_SHOWWINDOW && s.msg != WM_MOVE && s.msg != WM_SETTEXT && s.msg != WM_ENABLE &&
            s.msg != WM_WINDOWPOSCHANGED)
            continue;
        (s.thread == ui.tid ? onOwner : elsewhere)++;
    }
    // A lower bound, since one call can send several of these kinds: MoveWindow gives both WM_MOVE
    // and WM_WINDOWPOSCHANGED.
    EXPECT_GE(onOwner, 6);
    EXPECT_EQ(elsewhere, 0);
}

TEST_F(Win32Thread, WindowsAndQueueEndWithTheirThread) {
    HWND h = nullptr;
    DWORD tid = 0;
    std::thread worker([&] {
        h = MakeWindow({0, 0, 10, 10}, WS_POPUP | WS_VISIBLE);
        tid = GetCurrentThreadId();
        // The queue takes this post although no loop here reads it; it goes away with the thread.
        EXPECT_TRUE(PostThreadMessageW(tid, WM_USER, 0, 0));
    });
    worker.join();
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(PostMessageW(h, WM_USER, 0, 0));
    EXPECT_EQ(SendMessageW(h, WM_USER + 100, 1, 0), 0);
    EXPECT_FALSE(PostThreadMessageW(tid, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_THREAD_ID));
    // The visible window covered this point while it lived, so the hit now falls through to the
    // shell window.
    EXPECT_EQ(WindowFromPoint(POINT{5, 5}), GetShellWindow());
}

TEST_F(Win32Thread, AdvanceClockWakesTimersOfAnotherThread) {
    Win32Model::UseVirtualClock();
    std::atomic<int> ticks{0};
    std::promise<HWND> made;
    auto got = made.get_future();
    std::thread ui([&] {
        HWND h = MakeWindow({0, 0, 10, 10}, WS_POPUP);
        SetTimer(h, 1, 1000, nullptr);
        // Handed over only after SetTimer, so the clock cannot move before the deadline at 1000 is
        // set.
        made.set_value(h);
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
            if (m.message == WM_TIMER && ++ticks == 1) PostQuitMessage(0);
            DispatchMessageW(&m);
        }
        DestroyWindow(h);
    });
    HWND h = got.get();
    Win32Model::AdvanceClock(999);
    PostMessageW(h, WM_NULL, 0, 0);  // a message round with no timer due yet
    // Brings the clock to 1000, the timer's deadline; the thread counts the tick, quits its loop
    // and can be joined.
    Win32Model::AdvanceClock(1);
    ui.join();
    EXPECT_EQ(ticks.load(), 1);
}

}  // namespace
