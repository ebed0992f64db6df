// The session and probe threads never wait for a window thread: in debug
// builds a blocking call from one stops the program with the caller named.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "win32_linux.h"
#include "win32_test_support.h"

using namespace w32test;

namespace {

enum class Call { Send, ShowWindow, Post };

// The handler that waits for the window thread: its name must be in the report.
__attribute__((noinline)) LRESULT WaitingHandlerCall(HWND target, Call call) {
    switch (call) {
    case Call::Send:
        return SendMessageW(target, WM_USER + 7, 1, 2);
    case Call::ShowWindow:
        return ShowWindow(target, SW_SHOW);
    case Call::Post:
        return PostMessageW(target, WM_USER + 7, 1, 2);
    }
    return 0;
}

// Runs the call on a thread of the given mark (null: none) while this (the
// window's) thread keeps its loop going; true once the call returned.
bool CallFromThread(const char* role, HWND target, Call call) {
    std::atomic<bool> done{false};
    std::thread caller([&] {
        Win32MarkThreadNoWait(role);
        WaitingHandlerCall(target, call);
        done = true;
    });
    Win32Model::RunLoopUntil([&] { return done.load(); }, 100000, 20000);
    caller.join();
    return done;
}

class Win32WaitCheck : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Win32Model::Reset();
        TheLog().Take();
    }
};

TEST_F(Win32WaitCheck, ABlockingCallFromASessionOrProbeThreadStopsNamingTheCaller) {
#ifdef NDEBUG
    GTEST_SKIP() << "the check is part of debug builds only";
#else
    struct Case {
        const char* role;
        Call call;
        const char* report;
    };
    const Case cases[] = {
        {"session", Call::Send, "the session thread made a blocking call into window thread .*a sent message"},
        {"probe", Call::ShowWindow, "the probe thread made a blocking call into window thread .*a window call run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        EXPECT_DEATH(
            {
                HWND target = MakeWindow({0, 0, 100, 100}, WS_POPUP);
                CallFromThread(c.role, target, c.call);
            },
            std::string(c.report) + "(.|\n)*called by .*WaitingHandlerCall");
    }
#endif
}

TEST_F(Win32WaitCheck, PostsAndOtherThreadsAreLeftAlone) {
    const struct {
        const char* role;  // null: an unmarked thread
        Call call;
        UINT arrives;      // what the window gets
    } cases[] = {
        {"session", Call::Post, WM_USER + 7},
        {"probe", Call::Post, WM_USER + 7},
        {nullptr, Call::Send, WM_USER + 7},
        {nullptr, Call::ShowWindow, WM_SHOWWINDOW},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role ? c.role : "unmarked");
        HWND target = MakeWindow({0, 0, 100, 100}, WS_POPUP);
        TheLog().Take();
        ASSERT_TRUE(CallFromThread(c.role, target, c.call));
        Win32Model::PumpMessages();
        bool arrived = false;
        for (const auto& s : TheLog().Take()) arrived = arrived || (s.hwnd == target && s.msg == c.arrives);
        EXPECT_TRUE(arrived);
        DestroyWindow(target);
    }
    // A marked thread's sends to its own windows wait for nobody, and the
    // threads it starts (workers) are not marked.
    HWND target = MakeWindow({0, 0, 100, 100}, WS_POPUP);
    std::atomic<bool> done{false};
    std::thread marked([&] {
        Win32MarkThreadNoWait("session");
        HWND mine = MakeWindow({0, 0, 100, 100}, WS_POPUP);
        EXPECT_EQ(SendMessageW(mine, WM_USER + 7, 0, 0), 0);
        DestroyWindow(mine);
        std::thread worker([&] { WaitingHandlerCall(target, Call::Send); });
        worker.join();
        done = true;
    });
    Win32Model::RunLoopUntil([&] { return done.load(); }, 100000, 20000);
    marked.join();
    EXPECT_TRUE(done);
    DestroyWindow(target);
}

}  // namespace
