// Windows, classes, the stack, the model screen, timers and answers, on one thread.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "win32_test_support.h"

using namespace w32test;

namespace {

// Drives the window model from a single thread through Win32 calls and compares return values,
// last errors and logged messages with fixed expectations. Each test starts with a reset model, a
// virtual clock and an empty log, makes windows, then sends, pumps or advances the clock and
// drains the log between steps. Handles kept in the fixture let teardown destroy what a test left
// behind. Some tests swap in their own window procedures, which report through file-level
// variables because a plain function pointer carries no state.
class Win32Window : public ::testing::Test {
protected:
    void SetUp() override {
        Win32Model::Reset();
        Win32Model::UseVirtualClock();
        TheLog().Take();
    }
    // Handles may be dead by now, destroyed by the test itself or along with their parent or
    // owner, hence the IsWindow check. The pump then empties the queue before the model is reset,
    // so that no message of this test is left for the next one.
    void TearDown() override {
        for (HWND h : made_)
            if (IsWindow(h)) DestroyWindow(h);
        Win32Model::PumpMessages();
        Win32Model::Reset();
    }
    HWND Make(RECT r, DWORD style = WS_POPUP | WS_VISIBLE, DWORD exStyle = 0, HWND parent = nullptr) {
        HWND h = MakeWindow(r, style, exStyle, parent);
        made_.push_back(h);
        return h;
    }
    std::vector<HWND> made_;
};

// ------------------------------------------------------------------ creation and destruction

TEST_F(Win32Window, CreationAndDestructionSendTheStandardMessagesInOrder) {
    HWND parent = Make({10, 20, 310, 220});
    HWND child = Make({5, 5, 50, 50}, WS_CHILD | WS_VISIBLE, 0, parent);
    ASSERT_TRUE(parent && child);
    // Filters both lists below, so other messages the model sends during creation or destruction
    // do not matter. Only also drains the log, which leaves just the destruction messages for the
    // second comparison.
    const auto kinds = {UINT(WM_NCCREATE), UINT(WM_CREATE), UINT(WM_SIZE),     UINT(WM_MOVE),
                        UINT(WM_SHOWWINDOW), UINT(WM_DESTROY), UINT(WM_NCDESTROY)};
    auto created = TheLog().Only(kinds);
    std::vector<std::pair<HWND, UINT>> expected = {
        {parent, WM_NCCREATE}, {parent, WM_CREATE}, {parent, WM_SIZE}, {parent, WM_MOVE}, {parent, WM_SHOWWINDOW},
        {child, WM_NCCREATE},  {child, WM_CREATE},  {child, WM_SIZE},  {child, WM_MOVE},  {child, WM_SHOWWINDOW}};
    EXPECT_EQ(created, expected);

    RECT r;
    ASSERT_TRUE(GetWindowRect(child, &r));
    // Child coordinates count from the parent's corner while GetWindowRect answers in screen
    // coordinates: 10 + 5 = 15 across and 20 + 5 = 25 down.
    EXPECT_EQ(r.left, 15);
    EXPECT_EQ(r.top, 25);
    EXPECT_EQ(GetParent(child), parent);
    wchar_t title[8];
    EXPECT_EQ(GetWindowTextW(parent, title, 8), 0);

    ASSERT_TRUE(DestroyWindow(parent));
    // WM_DESTROY runs from the parent down, while the child is still there; WM_NCDESTROY runs from
    // the child up, so the parent is the last to go.
    expected = {{parent, WM_DESTROY}, {child, WM_DESTROY}, {child, WM_NCDESTROY}, {parent, WM_NCDESTROY}};
    EXPECT_EQ(TheLog().Only(kinds), expected);
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_FALSE(IsWindow(child));
    EXPECT_FALSE(DestroyWindow(parent));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Win32Window, CloseDestroysThroughDefWindowProcAndOwnedWindowsGoFirst) {
    HWND owner = Make({0, 0, 100, 100});
    HWND owned = Make({0, 0, 50, 50}, WS_POPUP | WS_VISIBLE, 0, owner);
    EXPECT_EQ(GetWindow(owned, GW_OWNER), owner);
    EXPECT_EQ(GetParent(owned), owner);  // popups answer their owner
    TheLog().Take();
    // RecorderProc logs the close and passes it to DefWindowProcW, which destroys the owner. The
    // owned window is not a child but still goes with it, and before it.
    SendMessageW(owner, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(owner));
    EXPECT_FALSE(IsWindow(owned));
    auto order = TheLog().Only({WM_DESTROY});
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0].first, owned);
    EXPECT_EQ(order[1].first, owner);
}

// An answer of -1 to WM_CREATE stops the creation, so CreateWindowExW gives null although the
// class itself is registered without trouble.
LRESULT CALLBACK RefuseCreate(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) return -1;
    return DefWindowProcW(h, msg, wParam, lParam);
}

TEST_F(Win32Window, ClassRegistrationAndCreationFailures) {
    // Needed so that the name is already taken below even when this test runs alone.
    RegisterRecorder();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = RefuseCreate;
    wc.lpszClassName = L"recorder";  // class names ignore case: taken
    EXPECT_EQ(RegisterClassExW(&wc), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));

    wc.lpszClassName = L"RefuseCreate";
    ATOM atom = RegisterClassExW(&wc);
    ASSERT_NE(atom, 0);
    EXPECT_EQ(CreateWindowExW(0, L"RefuseCreate", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CANNOT_FIND_WND_CLASS));
    // A WS_CHILD window must have a parent; with none the creation fails. The null class name
    // below fails in the same way.
    EXPECT_EQ(CreateWindowExW(0, L"Recorder", L"", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(CreateWindowExW(0, nullptr, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);

    // The class long of one window is shared by the class.
    HWND a = Make({0, 0, 10, 10});
    HWND b = Make({0, 0, 10, 10});
    // An arbitrary value that is only stored and compared, never used as an icon.
    HICON icon = reinterpret_cast<HICON>(uintptr_t(0x1234));
    SetClassLongPtrW(a, GCLP_HICON, LONG_PTR(reinterpret_cast<uintptr_t>(icon)));
    EXPECT_EQ(GetClassLongPtrW(b, GCLP_HICON), reinterpret_cast<uintptr_t>(icon));
    wchar_t name[32];
    // The length leaves out the terminator: "Recorder" has 8 letters.
    EXPECT_EQ(GetClassNameW(b, name, 32), 8);
    EXPECT_EQ(std::wstring(name), L"Recorder");
    // Window extra bytes and user data.
    SetWindowLongPtrW(a, 8, 77);
    SetWindowLongPtrW(a, GWLP_USERDATA, 99);
    EXPECT_EQ(GetWindowLongPtrW(a, 8), 77);
    EXPECT_EQ(GetWindowLongPtrW(a, GWLP_USERDATA), 99);
    // The class has 16 extra bytes and each value takes 8, so offsets 0 to 8 are in range; a read
    // at 16 would run past the end and is refused with 0 and an error.
    EXPECT_EQ(GetWindowLongPtrW(a, 16), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_INDEX));
}

// ------------------------------------------------------------------ subclassing

WNDPROC g_prevA = nullptr;
// Each subclass needs a previous procedure of its own. With one shared variable the second
// subclassing would overwrite the first, and SubA would end up calling itself.
WNDPROC g_prevB = nullptr;
LRESULT CALLBACK Base(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_USER) return 1;
    return DefWindowProcW(h, msg, wParam, lParam);
}
// Calls the earlier procedure first and then appends the digit 2 to its answer, so the result
// spells the order in which the chain ran: Base gives 1, this makes it 12.
LRESULT CALLBACK SubA(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT r = CallWindowProcW(g_prevA, h, msg, wParam, lParam);
    return msg == WM_USER ? r * 10 + 2 : r;
}
// Appends 3 in the same way, turning SubA's 12 into 123.
LRESULT CALLBACK SubB(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT r = CallWindowProcW(g_prevB, h, msg, wParam, lParam);
    return msg == WM_USER ? r * 10 + 3 : r;
}

TEST_F(Win32Window, SubclassingChainsThroughCallWindowProc) {
    // Static, so a repeated run in the same process does not register the name a second time,
    // which would fail.
    static bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Base;
        wc.lpszClassName = L"SubclassBase";
        return RegisterClassExW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    HWND h = CreateWindowExW(0, L"SubclassBase", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // Created without Make, so the handle is added by hand for teardown to destroy.
    made_.push_back(h);
    EXPECT_EQ(SendMessageW(h, WM_USER, 0, 0), 1);
    g_prevA = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubA)));
    EXPECT_EQ(g_prevA, &Base);
    g_prevB = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubB)));
    EXPECT_EQ(SendMessageW(h, WM_USER, 0, 0), 123);
    EXPECT_EQ(GetWindowLongPtrW(h, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(SubB));
    // Taking the outermost subclass off means putting back what it had replaced. SubA is then on
    // top again and the answer falls from 123 to 12.
    SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_prevB));
    EXPECT_EQ(SendMessageW(h, WM_USER, 0, 0), 12);
    // A new window of the class starts with the class procedure.
    HWND other = CreateWindowExW(0, L"SubclassBase", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    made_.push_back(other);
    // The subclassing changed one window, not the class, so Base alone answers with 1.
    EXPECT_EQ(SendMessageW(other, WM_USER, 0, 0), 1);
}

// ------------------------------------------------------------------ queue and loops

TEST_F(Win32Window, PostedMessagesKeepTheirOrderAndSentOnesRunAtOnce) {
    HWND h = Make({0, 0, 10, 10});
    TheLog().Take();
    for (WPARAM i = 1; i <= 5; ++i) PostMessageW(h, WM_USER + 1, i, 0);
    // A thread message names no window but takes its place in the same queue, between the posts
    // numbered 5 and 7.
    PostThreadMessageW(GetCurrentThreadId(), WM_USER + 2, 6, 0);
    PostMessageW(h, WM_USER + 1, 7, 0);
    // Runs the window procedure directly and returns 42 while the seven posts are still waiting;
    // the loop below then finds all of them.
    EXPECT_EQ(SendMessageW(h, WM_USER + 100, 21, 0), 42);
    MSG m;
    std::vector<WPARAM> order;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        order.push_back(m.wParam);
        if (m.message == WM_USER + 2) {
            EXPECT_EQ(m.hwnd, nullptr);
        }
        DispatchMessageW(&m);
    }
    EXPECT_EQ(order, (std::vector<WPARAM>{1, 2, 3, 4, 5, 6, 7}));
    // Filters: only the window's messages in range, the rest stays queued.
    PostMessageW(h, WM_USER + 1, 1, 0);
    PostMessageW(h, WM_USER + 3, 2, 0);
    // Takes the second message past the first. The look with PM_NOREMOVE then shows the first
    // still at the head, and it stays queued until the pump below dispatches it.
    ASSERT_TRUE(PeekMessageW(&m, h, WM_USER + 3, WM_USER + 3, PM_REMOVE));
    EXPECT_EQ(m.wParam, 2u);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.wParam, 1u);
    Win32Model::PumpMessages();
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    // The handle value names no window, so the post is refused.
    EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(uintptr_t(0x4)), WM_USER, 0, 0));
}

// A nested loop in the style of a modal box: it ends on its own quit (code
// 77) and hands any other WM_QUIT on to the loop outside it.
int g_nestedResult = 0;
// GetMessageW returns 0 for WM_QUIT and leaves the exit code in m.wParam. A quit is used up by the
// loop that takes it, so a foreign code such as 5 must be posted again or the outer loop would
// wait forever; 77 is kept and ends just this loop.
int RunNestedLoop() {
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    if (m.wParam != 77) PostQuitMessage(int(m.wParam));
    return int(m.wParam);
}

// WM_USER+1 runs the nested loop inside the handler, so the outer DispatchMessageW returns only
// after that loop has ended. WM_USER+2 quits whichever loop is running at the time, with the code
// in wParam.
LRESULT CALLBACK NestingProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_USER + 1) {
        g_nestedResult = RunNestedLoop();
        PostMessageW(h, WM_USER + 100, 1, 0);
        return 0;
    }
    if (msg == WM_USER + 2) {
        PostQuitMessage(int(wParam));
        return 0;
    }
    return RecorderProc(h, msg, wParam, lParam);
}

TEST_F(Win32Window, NestedLoopEndsOnItsOwnQuitAndPassesAForeignQuitOn) {
    HWND h = Make({0, 0, 10, 10});
    SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(NestingProc));

    // Own quit: the outer loop goes on (the handler posts WM_USER+100 after
    // its nested loop) and ends on its own quit.
    PostMessageW(h, WM_USER + 1, 0, 0);
    PostMessageW(h, WM_USER + 2, 77, 0);
    TheLog().Take();
    MSG m;
    // The outer loop takes WM_USER+1, whose nested loop takes WM_USER+2 and ends on 77. The
    // handler then posts WM_USER+100, which comes back to this loop; quitting only after that
    // dispatch proves that the outer loop survived.
    while (GetMessageW(&m, nullptr, 0, 0)) {
        DispatchMessageW(&m);
        if (m.message == WM_USER + 100) PostQuitMessage(0);
    }
    EXPECT_EQ(g_nestedResult, 77);
    EXPECT_EQ(TheLog().Only({WM_USER + 100}).size(), 1u);
    EXPECT_EQ(m.wParam, 0u);

    // Foreign quit: the nested loop ends and the outer loop, after the
    // messages posted before it, sees the code.
    PostMessageW(h, WM_USER + 1, 0, 0);
    PostMessageW(h, WM_USER + 2, 5, 0);
    int outerMessages = 0;
    // The nested loop posts the quit with 5 again before its handler posts WM_USER+100, yet the
    // message comes out first: a quit is handed out only when no posted message is waiting.
    while (GetMessageW(&m, nullptr, 0, 0)) {
        ++outerMessages;
        DispatchMessageW(&m);
    }
    EXPECT_EQ(g_nestedResult, 5);
    EXPECT_EQ(m.message, UINT(WM_QUIT));
    EXPECT_EQ(m.wParam, 5u);
    EXPECT_EQ(outerMessages, 2);  // WM_USER+1 and the WM_USER+100 posted after the nested loop
    EXPECT_EQ(TheLog().Only({WM_USER + 100}).size(), 1u);

    // The test loop runner puts a quit back as well.
    PostQuitMessage(9);
    // The condition never holds, so the runner can only give up and return false. The quit it met
    // must still be in the queue, and taking it out below also keeps it from the next loop.
    EXPECT_FALSE(Win32Model::RunLoopUntil([] { return false; }, 10, 1000));
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_QUIT));
    EXPECT_EQ(m.wParam, 9u);
}

// ------------------------------------------------------------------ timers

// Timer firings as (milliseconds since the test's start, id).
std::vector<std::pair<DWORD, UINT_PTR>> g_fired;
// Tick count at the start of a test, subtracted so that expectations count from 0 whatever the
// clock shows.
DWORD g_start = 0;
// Timers with a callback come here with the time as an argument; those without one go to the
// window procedure below as WM_TIMER, with the id in wParam. Both write to one list, so their
// relative order can be compared.
void CALLBACK TimerProc(HWND, UINT, UINT_PTR id, DWORD time) { g_fired.emplace_back(time - g_start, id); }
LRESULT CALLBACK TimerWindowProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_TIMER) g_fired.emplace_back(GetTickCount() - g_start, wParam);
    return DefWindowProcW(h, msg, wParam, lParam);
}

TEST_F(Win32Window, TimersFireInDeadlineOrderOnTheVirtualClock) {
    HWND h = Make({0, 0, 10, 10});
    SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(TimerWindowProc));
    g_fired.clear();
    g_start = GetTickCount();
    ASSERT_EQ(SetTimer(h, 1, 100, nullptr), 1u);
    ASSERT_EQ(SetTimer(h, 2, 250, nullptr), 2u);
    UINT_PTR t = SetTimer(nullptr, 0, 300, TimerProc);  // a thread timer gets its own id
    ASSERT_NE(t, 0u);
    // One advance must fire each deadline in it at its own time: timer 1 six times (100 to 600),
    // timer 2 twice (250, 500) and the thread timer twice (300, 600), ten in all. Where two fall
    // together, at 300, 500 and 600, the one set earlier comes first.
    Win32Model::AdvanceClock(650);
    std::vector<std::pair<DWORD, UINT_PTR>> expected = {{100, 1}, {200, 1}, {250, 2}, {300, 1}, {300, t},
                                                        {400, 1}, {500, 1}, {500, 2}, {600, 1}, {600, t}};
    EXPECT_EQ(g_fired, expected);
    EXPECT_EQ(GetTickCount() - g_start, 650u);
    // A thread timer has no window to die with, so it is removed by its id.
    EXPECT_TRUE(KillTimer(nullptr, t));
}

TEST_F(Win32Window, TimerMessagesArriveInDeadlineOrderAndKillTimerStopsThem) {
    HWND h = Make({0, 0, 10, 10});
    DWORD start = GetTickCount();
    std::vector<std::pair<DWORD, WPARAM>> seen;
    SetTimer(h, 1, 100, nullptr);
    SetTimer(h, 2, 250, nullptr);
    TheLog().Take();
    // The log holds no times, so the clock is read when a step is drained. That is exact only
    // because each deadline is a multiple of the 50 ms step; ten steps reach 500.
    for (int step = 0; step < 10; ++step) {
        Win32Model::AdvanceClock(50);
        for (const auto& s : TheLog().Take())
            if (s.msg == WM_TIMER) seen.emplace_back(GetTickCount() - start, s.wParam);
    }
    std::vector<std::pair<DWORD, WPARAM>> expected = {{100, 1}, {200, 1}, {250, 2}, {300, 1}, {400, 1},
                                                      {500, 1}, {500, 2}};
    EXPECT_EQ(seen, expected);

    // Deadline order inside one long advance: record the clock in the handler.
    std::vector<std::pair<DWORD, WPARAM>> inside;
    // A lambda turned into a plain window procedure cannot capture, so it reaches the list and the
    // start time through statics. The list is a local, so the window must be destroyed before the
    // test returns, as happens below.
    static std::vector<std::pair<DWORD, WPARAM>>* sink;
    static DWORD base;
    sink = &inside;
    base = start;
    SetWindowLongPtrW(h, GWLP_WNDPROC,
                      reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                          if (m == WM_TIMER) sink->emplace_back(GetTickCount() - base, wp);
                          return DefWindowProcW(w, m, wp, lp);
                      }));
    Win32Model::AdvanceClock(250);  // to 750
    expected = {{600, 1}, {700, 1}, {750, 2}};
    EXPECT_EQ(inside, expected);

    ASSERT_TRUE(KillTimer(h, 1));
    EXPECT_FALSE(KillTimer(h, 1));
    inside.clear();
    Win32Model::AdvanceClock(500);  // to 1250
    // Timer 2 last fired at 750, so 1000 and 1250 are next; timer 1, which would have fired from
    // 800 on, stays silent.
    expected = {{1000, 2}, {1250, 2}};
    EXPECT_EQ(inside, expected);

    // Setting an existing id replaces its interval; tiny intervals are raised to 10 ms.
    inside.clear();
    SetTimer(h, 2, 3, nullptr);
    Win32Model::AdvanceClock(30);
    // The interval starts anew at 1250: 3 ms is raised to 10, so 30 ms hold three firings, not
    // ten.
    expected = {{1260, 2}, {1270, 2}, {1280, 2}};
    EXPECT_EQ(inside, expected);
    DestroyWindow(h);
    MSG m;
    Win32Model::AdvanceClock(100);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));  // timers die with their window
    // The clock stands at 1280 after the last firing, and the 100 ms since the window went make it
    // 1380.
    EXPECT_EQ(GetTickCount64() - start, 1380u);
}

// ------------------------------------------------------------------ geometry and state

TEST_F(Win32Window, ShowMinimiseMaximiseAndRestoreReportSizes) {
    // Created without WS_VISIBLE. ShowWindow answers whether the window was visible before the
    // call, so the first show gives false and the next one true.
    HWND h = Make({100, 100, 500, 400}, WS_POPUP);
    EXPECT_FALSE(IsWindowVisible(h));
    TheLog().Take();
    EXPECT_FALSE(ShowWindow(h, SW_SHOWNOACTIVATE));
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_NE(GetForegroundWindow(), h);
    EXPECT_TRUE(ShowWindow(h, SW_SHOWMAXIMIZED));
    EXPECT_TRUE(IsZoomed(h));
    RECT r;
    GetWindowRect(h, &r);
    // The model screen is 1920 by 1080 with a task bar of 40 at the bottom: 1080 - 40 = 1040.
    EXPECT_EQ(r.bottom, 1040);  // the work area ends at the task bar
    EXPECT_EQ(r.right, 1920);
    ShowWindow(h, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(h));
    ShowWindow(h, SW_RESTORE);
    GetWindowRect(h, &r);
    // The normal position is kept through both maximising and minimising, so restoring brings back
    // the rectangle given at creation.
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.bottom, 400);
    std::vector<WPARAM> sizes;
    for (const auto& s : TheLog().Take())
        if (s.msg == WM_SIZE) sizes.push_back(s.wParam);
    // Creation's own WM_SIZE was drained earlier, and the plain first show changes no size, so
    // only the three changes of state report one.
    EXPECT_EQ(sizes, (std::vector<WPARAM>{SIZE_MAXIMIZED, SIZE_MINIMIZED, SIZE_RESTORED}));
    EXPECT_EQ(GetForegroundWindow(), h);  // SW_RESTORE activates

    MoveWindow(h, 5, 6, 70, 80, TRUE);
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.bottom, 86);
    GetClientRect(h, &r);
    // A popup without a border has a client area as large as the window, so the width is the full
    // 70.
    EXPECT_EQ(r.right, 70);
    auto moves = TheLog().Only({WM_MOVE, WM_SIZE});
    // One call changed both place and size, which gives one WM_MOVE and one WM_SIZE.
    EXPECT_EQ(moves.size(), 2u);
    EXPECT_FALSE(EnableWindow(h, TRUE));  // answers whether it was disabled
    EXPECT_FALSE(EnableWindow(h, FALSE));
    EXPECT_FALSE(IsWindowEnabled(h));
    EXPECT_TRUE(EnableWindow(h, TRUE));
    EXPECT_TRUE(SetWindowTextW(h, L"Title"));
    wchar_t text[16];
    EXPECT_EQ(GetWindowTextW(h, text, 16), 5);
    // The size counts the terminator: 3 units hold two letters and the zero.
    EXPECT_EQ(GetWindowTextW(h, text, 3), 2);
    EXPECT_EQ(std::wstring(text), L"Ti");
    EXPECT_TRUE(ShowWindow(h, SW_HIDE));
    EXPECT_FALSE(ShowWindow(h, SW_HIDE));
}

// ------------------------------------------------------------------ model screen and stacking

// The covering walk of the window base: windows above ours, nearest first.
HWND FirstCovering(HWND mine) {
    RECT me;
    GetWindowRect(mine, &me);
    // GW_HWNDPREV steps towards the top of the stack, so the first match is the nearest window
    // above. Hidden windows are passed over, and null means that nothing covers ours.
    for (HWND w = GetWindow(mine, GW_HWNDPREV); w; w = GetWindow(w, GW_HWNDPREV)) {
        if (!IsWindowVisible(w)) continue;
        RECT r;
        GetWindowRect(w, &r);
        // The whole rectangle must lie inside; equal edges count, a partial overlap does not.
        if (r.left <= me.left && r.top <= me.top && r.right >= me.right && r.bottom >= me.bottom) return w;
    }
    return nullptr;
}

TEST_F(Win32Window, ModelScreenHasTaskBarAndDesktopWindows) {
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
    HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr);
    ASSERT_EQ(tray, Win32Model::TaskbarWindow());
    RECT r;
    GetWindowRect(tray, &r);
    EXPECT_EQ(r.top, 1040);
    Win32Model::SetScreenSize(1280, 720);
    Win32Model::SetTaskbarHeight(60);
    GetWindowRect(tray, &r);
    // The bar moves with both settings: 720 - 60 = 660. The work area read below must end at the
    // same line.
    EXPECT_EQ(r.top, 660);
    EXPECT_EQ(r.right, 1280);
    RECT work;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(work.bottom, 660);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);

    EXPECT_EQ(FindWindowW(L"Progman", L"Program Manager"), GetShellWindow());
    HWND worker = FindWindowExW(GetDesktopWindow(), nullptr, L"WorkerW", nullptr);
    ASSERT_EQ(worker, Win32Model::WorkerWWindow());
    EXPECT_TRUE(GetWindowLongPtrW(worker, GWL_STYLE) & WS_VISIBLE);
    EXPECT_EQ(GetWindow(GetShellWindow(), GW_HWNDNEXT), worker);  // the bottom of the stack

    // The desktop windows belong to the shell process.
    DWORD pid = 0;
    GetWindowThreadProcessId(tray, &pid);
    EXPECT_EQ(pid, Win32Model::ShellProcessId());
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snap, INVALID_HANDLE_VALUE);
    PROCESSENTRY32W e{};
    // The size must be set before the first call, which checks it.
    e.dwSize = sizeof e;
    std::wstring shellExe;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
        if (e.th32ProcessID == pid) shellExe = e.szExeFile;
    // The loop ends when Process32NextW fails, so this error tells a finished list from a real
    // failure. It is read before CloseHandle, since a later call may change the last error.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(CloseHandle(snap));
    EXPECT_FALSE(CloseHandle(snap));
    EXPECT_EQ(shellExe, L"explorer.exe");
}

TEST_F(Win32Window, StackingKeepsTheTopmostBandAndOwnedWindowsAboveOwners) {
    HWND a = Make({0, 0, 100, 100});
    HWND b = Make({0, 0, 100, 100});
    HWND tray = Win32Model::TaskbarWindow();
    EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), a);
    EXPECT_EQ(GetWindow(b, GW_HWNDPREV), tray);  // new windows go to the top of the normal band
    HWND top = Make({0, 0, 10, 10}, WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST);
    // A new topmost window goes above the task bar, which is itself topmost; normal windows stay
    // below the bar.
    EXPECT_EQ(GetWindow(tray, GW_HWNDPREV), top);

    // HWND_TOP means the top of the window's own band: a passes b but stays under the task bar.
    SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
    EXPECT_EQ(GetWindow(a, GW_HWNDPREV), tray);
    SetWindowPos(a, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(GetWindow(a, GW_HWNDFIRST), a);
    EXPECT_TRUE(GetWindowLongPtrW(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
    // Leaving the topmost band puts a at the top of the normal one, directly under the task bar
    // again, not back where it was before.
    SetWindowPos(a, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_FALSE(GetWindowLongPtrW(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(GetWindow(a, GW_HWNDPREV), tray);
    // Placing a normal window after a topmost one keeps it in its band.
    SetWindowPos(b, top, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // The window called top lies above the task bar, so the place asked for is inside the topmost
    // band. Since b is not topmost, it ends at the first place a normal window may have, right
    // under the bar.
    EXPECT_EQ(GetWindow(b, GW_HWNDPREV), tray);

    HWND owned = Make({0, 0, 10, 10}, WS_POPUP | WS_VISIBLE, 0, a);
    SetWindowPos(a, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // Sending the owned window to the bottom after its owner must not put it below that owner.
    // Bringing the owner to the front then lifts both, which gives the order task bar, owned, a.
    SetWindowPos(owned, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(a);
    EXPECT_EQ(GetForegroundWindow(), a);
    EXPECT_EQ(GetWindow(a, GW_HWNDPREV), owned);
    EXPECT_EQ(GetWindow(owned, GW_HWNDPREV), tray);
}

TEST_F(Win32Window, CoveringAndHitQueriesSeeForeignWindows) {
    HWND mine = Make({100, 100, 300, 300});
    HWND child = Make({10, 10, 60, 60}, WS_CHILD | WS_VISIBLE, 0, mine);
    EXPECT_EQ(FirstCovering(mine), nullptr);
    // The child covers 110 to 160 on the screen, as its corner counts from the parent's at 100. So
    // 120 hits the child and 250 only the parent.
    EXPECT_EQ(WindowFromPoint(POINT{120, 120}), child);
    EXPECT_EQ(WindowFromPoint(POINT{250, 250}), mine);
    EXPECT_EQ(WindowFromPoint(POINT{1000, 500}), GetShellWindow());

    Win32Model::ForeignWindow big;
    big.className = L"Viewer";
    big.rect = RECT{0, 0, 1920, 1080};
    big.exeName = L"viewer.exe";
    // Opens above our window but below the topmost task bar. That is why the corner at (1919,
    // 1079) still belongs to the shell process, while (0, 0) belongs to the new window.
    HWND full = Win32Model::CreateForeignWindow(big);
    EXPECT_EQ(FirstCovering(mine), full);
    EXPECT_EQ(WindowFromPoint(POINT{0, 0}), full);
    DWORD pid = 0;
    GetWindowThreadProcessId(WindowFromPoint(POINT{1919, 1079}), &pid);
    EXPECT_EQ(pid, Win32Model::ShellProcessId());  // the task bar is on top there
    GetWindowThreadProcessId(WindowFromPoint(POINT{0, 0}), &pid);
    EXPECT_NE(pid, Win32Model::ShellProcessId());

    // Hidden and click-through windows are not hit and not covering.
    ShowWindow(full, SW_HIDE);
    EXPECT_EQ(FirstCovering(mine), nullptr);
    Win32Model::ForeignWindow glass = big;
    // These two styles let the mouse through, so the hit test still finds our window beneath.
    // FirstCovering looks only at visibility and rectangle and so does count this window.
    glass.exStyle = WS_EX_LAYERED | WS_EX_TRANSPARENT;
    HWND clear = Win32Model::CreateForeignWindow(glass);
    EXPECT_EQ(WindowFromPoint(POINT{250, 250}), mine);
    // Just below ours.
    Win32Model::ForeignWindow below;
    below.rect = RECT{150, 150, 200, 200};
    // Puts the new window directly below ours in the stack, so that ours is the first one the
    // covering walk meets.
    below.insertAfter = mine;
    HWND low = Win32Model::CreateForeignWindow(below);
    EXPECT_EQ(FirstCovering(low), mine);  // the nearest covering window above
    // With ours at the bottom, the walk up from low skips the hidden full-screen window and
    // reaches the click-through one.
    SetWindowPos(mine, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(FirstCovering(low), clear);  // covering, though not hit by the mouse

    // Messages to a foreign window are recorded, not run.
    EXPECT_EQ(SendMessageW(low, WM_USER + 5, 1, 2), 0);
    EXPECT_TRUE(PostMessageW(low, WM_USER + 6, 3, 4));
    // Sent and posted messages share one record in call order: the send is entry 0 and the post
    // entry 1. The send answered 0 because no procedure ran.
    auto got = Win32Model::TakeForeignMessages(low);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].message, UINT(WM_USER + 6));
    // DestroyWindow refuses it, so the model's own call has to take the window away.
    EXPECT_FALSE(DestroyWindow(low));  // another process's window
    EXPECT_TRUE(Win32Model::DestroyForeignWindow(low));
    EXPECT_FALSE(IsWindow(low));
}

// ------------------------------------------------------------------ input and answers

TEST_F(Win32Window, IdleTimeCursorAndCaptureAreSettable) {
    LASTINPUTINFO li{sizeof(LASTINPUTINFO), 0};
    Win32Model::SetIdleMilliseconds(600001);
    ASSERT_TRUE(GetLastInputInfo(&li));
    // The last input is kept as a point in time, not as a fixed idle span, so advancing the clock
    // by 1000 ms turns 600001 into 601001.
    EXPECT_EQ(GetTickCount() - li.dwTime, 600001u);
    Win32Model::AdvanceClock(1000);
    GetLastInputInfo(&li);
    EXPECT_EQ(GetTickCount() - li.dwTime, 601001u);
    HWND h = Make({0, 0, 10, 10});
    // An injected key counts as user input at once, which brings the idle time to 0, but the
    // window sees the message only when the queue is pumped.
    Win32Model::InjectMessage(h, WM_KEYDOWN, 'A', 0);
    GetLastInputInfo(&li);
    EXPECT_EQ(GetTickCount() - li.dwTime, 0u);
    Win32Model::PumpMessages();
    EXPECT_EQ(TheLog().Only({WM_KEYDOWN}).size(), 1u);

    Win32Model::SetCursorPosition(POINT{30, 40});
    POINT p;
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 30);
    EXPECT_EQ(p.y, 40);
    // Answers the window that held the capture before; there was none.
    EXPECT_EQ(SetCapture(h), nullptr);
    EXPECT_EQ(GetCapture(), h);
    ReleaseCapture();
    EXPECT_EQ(GetCapture(), nullptr);
    // Setting the capture from nothing tells no window, so the one message comes from giving it
    // up.
    EXPECT_EQ(TheLog().Only({WM_CAPTURECHANGED}).size(), 1u);
}

TEST_F(Win32Window, DialogsAnswerFromTheScriptAndCancelWithoutOne) {
    struct Case {
        UINT type;
        int answer;
    } cancels[] = {{MB_OK, IDOK}, {MB_OKCANCEL, IDCANCEL}, {MB_YESNO, IDNO}, {MB_YESNOCANCEL, IDCANCEL}};
    // Without a scripted answer a box closes with its refusing button: Cancel where there is one,
    // No for a plain yes/no box, and OK where nothing else can be pressed.
    for (const auto& c : cancels) EXPECT_EQ(MessageBoxW(nullptr, L"t", L"c", c.type), c.answer);
    Win32Model::ScriptMessageBoxAnswer(IDYES);
    EXPECT_EQ(MessageBoxW(nullptr, L"Sure?", L"Vantro", MB_YESNO | MB_ICONERROR), IDYES);
    auto calls = Win32Model::TakeDialogCalls();
    // Unscripted boxes are recorded too: four cancelled ones and the scripted one, which is entry
    // 4.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[4].text, L"Sure?");
    EXPECT_EQ(calls[4].answer, IDYES);

    wchar_t file[64] = L"";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = file;
    ofn.nMaxFile = 64;
    EXPECT_FALSE(GetOpenFileNameW(&ofn));  // no answer: cancelled
    // An extended error of 0 tells a cancelled dialog from one that failed, as both return false.
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    Win32Model::ScriptFileDialogAnswer(L"/home/u/app/browser.exe");
    ASSERT_TRUE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(std::wstring(file), L"/home/u/app/browser.exe");
    // "/home/u/app/" is 12 units long, so the name starts at 12; "browser." adds 8 and the
    // extension starts at 20.
    EXPECT_EQ(ofn.nFileOffset, 12);
    EXPECT_EQ(ofn.nFileExtension, 20);
    // A path of 100 units cannot fit the buffer of 64, so the call fails with an error instead of
    // cutting the path.
    Win32Model::ScriptFileDialogAnswer(std::wstring(100, L'x'));
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), DWORD(FNERR_BUFFERTOOSMALL));

    BROWSEINFOW bi{};
    wchar_t display[MAX_PATH];
    bi.pszDisplayName = display;
    bi.lpszTitle = L"Choose";
    EXPECT_EQ(SHBrowseForFolderW(&bi), nullptr);
    Win32Model::ScriptFolderDialogAnswer(L"/home/u/Downloads");
    LPITEMIDLIST list = SHBrowseForFolderW(&bi);
    ASSERT_NE(list, nullptr);
    wchar_t path[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListW(list, path));
    EXPECT_EQ(std::wstring(path), L"/home/u/Downloads");
    EXPECT_EQ(std::wstring(display), L"Downloads");
    // The list belongs to the caller once returned and is freed here after its last use.
    CoTaskMemFree(list);
    calls = Win32Model::TakeDialogCalls();
    // Three file dialogs and two folder dialogs since the last drain; cancelled and failed ones
    // count as well.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[4].kind, "Folder");
    EXPECT_EQ(calls[4].caption, L"Choose");
}

// Where a file dialog opens: the folder of an offered path, else (once the
// user chose a file somewhere) that file's folder, else the folder the
// caller gave, else the documents folder, else the home; never the
// process's working folder.
TEST_F(Win32Window, FileDialogsOpenInTheCallersFolderThenTheLastOneUsed) {
    // An array, not a pointer to a literal, because mkdtemp writes the final name over the X
    // letters.
    char pattern[] = "/tmp/vantro-dialogs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    // Parents come before their subfolders, as mkdir makes one level at a time.
    for (const char* sub : {"/home", "/home/Documents", "/received", "/elsewhere"})
        ASSERT_EQ(mkdir((root + sub).c_str(), 0700), 0);
    const std::wstring w(root.begin(), root.end());
    const char* oldHome = getenv("HOME");
    // Copied, because the text getenv points to may change once HOME is set anew.
    const std::string home = oldHome ? oldHome : "";
    setenv("HOME", (root + "/home").c_str(), 1);
    unsetenv("XDG_DOCUMENTS_DIR");
    // Shows one save dialog and returns the folder it opened in, or "-" if no dialog was recorded.
    // An empty answer leaves the dialog unscripted, so it counts as cancelled. The offered text
    // must be shorter than the 256 units of the buffer, so that a zero still ends it.
    const auto opened = [](const wchar_t* initial, const std::wstring& offered, const std::wstring& answer) {
        std::vector<wchar_t> file(256, L'\0');
        std::copy(offered.begin(), offered.end(), file.begin());
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.lpstrFile = file.data();
        ofn.nMaxFile = DWORD(file.size());
        ofn.lpstrInitialDir = initial;
        if (!answer.empty()) Win32Model::ScriptFileDialogAnswer(answer);
        GetSaveFileNameW(&ofn);
        const auto calls = Win32Model::TakeDialogCalls();
        return calls.empty() ? std::wstring(L"-") : calls.back().folder;
    };
    const std::wstring received = w + L"/received";
    EXPECT_EQ(opened(nullptr, L"a.bin", L""), w + L"/home/Documents");
    EXPECT_EQ(opened(received.c_str(), L"a.bin", L""), received);  // cancelled: nothing chosen yet
    EXPECT_EQ(opened(received.c_str(), w + L"/elsewhere/a.bin", L""), w + L"/elsewhere");
    // Opens in the caller's folder although the dialog before showed another: an offered path that
    // was cancelled is not remembered. The file chosen now takes effect only from the next dialog
    // on, which then prefers its folder to the caller's.
    EXPECT_EQ(opened(received.c_str(), L"a.bin", w + L"/elsewhere/b.bin"), received);
    EXPECT_EQ(opened(received.c_str(), L"a.bin", L""), w + L"/elsewhere");
    EXPECT_EQ(opened(nullptr, L"", L""), w + L"/elsewhere");
    // A folder gone since is no place to open.
    rmdir((root + "/elsewhere").c_str());
    EXPECT_EQ(opened(nullptr, L"a.bin", L""), w + L"/home/Documents");
    setenv("XDG_DOCUMENTS_DIR", (root + "/missing").c_str(), 1);
    // The documents folder named by the environment does not exist, so the home itself is used;
    // the home's own Documents folder is not tried.
    EXPECT_EQ(opened(nullptr, L"a.bin", L""), w + L"/home");
    unsetenv("XDG_DOCUMENTS_DIR");
    if (oldHome) setenv("HOME", home.c_str(), 1);
    // Subfolders go first and the root last, since rmdir takes only empty folders.
    for (const char* sub : {"/home/Documents", "/home", "/received", ""}) rmdir((root + sub).c_str());
}

// Multi-select answers: the folder, then each name after a zero unit and
// an empty name; one name, or a dialog without the flag, gives one path.
TEST_F(Win32Window, OpenDialogMultiSelectAnswers) {
    std::vector<wchar_t> file(64, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = DWORD(file.size());
    ofn.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT;
    Win32Model::ScriptFileDialogAnswers(L"/home/u", {L"b.txt", L"a.txt"});
    ASSERT_TRUE(GetOpenFileNameW(&ofn));
    // The folder takes 7 units and its zero one more, so the first name starts at 8.
    EXPECT_EQ(ofn.nFileOffset, 8);
    // The length is given because a plain conversion would stop at the first zero. The answer
    // takes 7 + 1 + 5 + 1 + 5 + 2 = 21 units; the 22nd is the literal's own terminator, matched by
    // the zero-filled buffer.
    EXPECT_EQ(std::wstring(file.data(), 22), std::wstring(L"/home/u\0b.txt\0a.txt\0\0", 22));

    Win32Model::ScriptFileDialogAnswers(L"/home/u", {L"only.txt"});
    ASSERT_TRUE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(std::wstring(file.data()), L"/home/u/only.txt");
    // Still 8, as the slash now stands where the zero was.
    EXPECT_EQ(ofn.nFileOffset, 8);

    ofn.Flags = OFN_EXPLORER;
    Win32Model::ScriptFileDialogAnswers(L"/home/u/", {L"b.txt", L"a.txt"});
    ASSERT_TRUE(GetOpenFileNameW(&ofn));
    // Without the flag just the first of the two names is used, and the slash that ends the folder
    // is not doubled.
    EXPECT_EQ(std::wstring(file.data()), L"/home/u/b.txt");

    ofn.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT;
    // Room for 12 units, while the folder and both names need 21.
    ofn.nMaxFile = 12;
    Win32Model::ScriptFileDialogAnswers(L"/home/u", {L"b.txt", L"a.txt"});
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), DWORD(FNERR_BUFFERTOOSMALL));
}

TEST_F(Win32Window, ShellPathHelpers) {
    struct Case {
        std::wstring in, out;
        // Whether anything was removed. "/c" keeps its root slash but still counts as cut, "c.txt"
        // is cut down to nothing, and "/" and the empty path stay as they are.
        BOOL cut;
    } cases[] = {
        {L"/a/b/c.txt", L"/a/b", TRUE}, {L"/a/b/", L"/a/b", TRUE}, {L"/c", L"/", TRUE},
        {L"c.txt", L"", TRUE},          {L"C:\\dir\\f", L"C:\\dir", TRUE}, {L"/", L"/", FALSE},
        {L"", L"", FALSE},
    };
    for (const Case& c : cases) {
        // A writable copy with its own terminator, because the function shortens the path in
        // place.
        std::vector<wchar_t> buffer(c.in.begin(), c.in.end());
        buffer.push_back(L'\0');
        EXPECT_EQ(PathRemoveFileSpecW(buffer.data()), c.cut) << std::string(c.in.begin(), c.in.end());
        EXPECT_EQ(std::wstring(buffer.data()), c.out);
    }
    EXPECT_TRUE(PathFileExistsW(L"/"));
    EXPECT_TRUE(PathFileExistsW(L"/proc/self"));
    EXPECT_FALSE(PathFileExistsW(L"/no/such/place/at/all"));
    EXPECT_FALSE(PathFileExistsW(L""));
    EXPECT_FALSE(PathFileExistsW(nullptr));
}

}  // namespace
