// The session thread never waits for a window thread: a message handler that
// makes a blocking call into one stops a debug build with the handler named.
#include <gtest/gtest.h>
#include <gloox/tag.h>

#include "ProsodyFixture.h"
#include "ShellHelpers.h"
#include "Wirelink.h"
#include "WirelinkInternal.h"
#include "WirelinkTestSupport.h"
#include "win32_model.h"
#include "windows_shim.h"

namespace {

const std::string kDataHome = UseTemporaryDataHome();

#ifndef NDEBUG
HWND g_window = nullptr;  // the test thread's window

// A chat message handler as a window manager might wrongly write it.
__attribute__((noinline)) int HandlerThatWaitsForTheWindow(void*, const gloox::Tag*) {
    SendMessageW(g_window, WM_USER + 1, 0, 0);
    return 0;
}
#endif

class WindowWaitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        s_server = new ProsodyServer();
        for (const char* user : {"ivan", "judy"}) ASSERT_TRUE(s_server->AddUser(user, "secret"));
        ASSERT_TRUE(s_server->Start()) << s_server->error();
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    static ProsodyServer* s_server;
};
ProsodyServer* WindowWaitTest::s_server = nullptr;

TEST_F(WindowWaitTest, AHandlerSendingToTheWindowThreadStopsADebugBuild) {
#ifdef NDEBUG
    GTEST_SKIP() << "the check is part of debug builds only";
#else
    EXPECT_DEATH(
        {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = DefWindowProcW;
            wc.lpszClassName = L"WindowWaitTest";
            RegisterClassExW(&wc);
            g_window = CreateWindowExW(0, L"WindowWaitTest", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
            LinkRecorder::Get().Install();
            RetryObserver retries;
            UseTestTiming(&retries);
            WirelinkTlsSettings tls;
            tls.allowPlainText = true;  // loopback server without certificate
            wirelink_setTlsSettings(tls);
            wirelink_registMessage(230, &HandlerThatWaitsForTheWindow, nullptr);
            ConfigureSession(s_server->port(), "ivan@localhost", "ivan", "", "secret", "2");
            wirelink_start();
            if (!LinkRecorder::Get().WaitFor("callback", "ok", 15000)) _exit(3);
            TestPeer peer("judy", "secret", s_server->port());
            if (!peer.Login()) _exit(4);
            peer.SendXml("<message type='chat' id='w1' to='ivan@localhost/jypc'><body>hello</body></message>");
            // The window thread runs its loop, as the program's would.
            Win32Model::RunLoopUntil([] { return false; }, 1000000, 20000);
            _exit(5);
        },
        "the session thread made a blocking call into window thread(.|\n)*called by .*HandlerThatWaitsForTheWindow");
#endif
}

}  // namespace
