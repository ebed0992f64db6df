// The common window base's stacking questions on the model screen, the
// window helpers, and the warning box's rules that need no page: geometry,
// the result table, the tip text and closing through the hook event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommonWnd.h"
#include "WarnMessage.h"
#include "WindowHelpers.h"
#include "WndShadow.h"
#include "cef_headless.h"
#include "hook.h"
#include "win32_model.h"

namespace {

// The smallest window that can be created from CCommonWnd: both overrides give fixed answers,
// since the tests call the base's methods directly and send it no page calls.
class PlainWnd : public CCommonWnd {
public:
    LRESULT MyWndProc(HWND, UINT, WPARAM, LPARAM) override { return 1; }
    CefRefPtr<CefV8Value> MyJSCallAsFunction(void*, void*, void*, unsigned, const CefRefPtr<CefV8Value>*,
                                             CefRefPtr<CefV8Value>*) override {
        return nullptr;
    }
};

LRESULT CALLBACK FrameProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// Puts one window of ours at (100, 100) - (400, 400) on the model screen. Tests add others through
// Frame and Foreign, which record the handles so that TearDown can destroy them, whatever the
// test's outcome.
class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Win32Model::Reset();
        // With the virtual clock, time moves when a test advances it, which lets the idle time be
        // compared exactly.
        Win32Model::UseVirtualClock();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = FrameProc;
        wc.lpszClassName = L"WindowsTestFrame";
        RegisterClassExW(&wc);
        wnd_ = new PlainWnd();
        // ref_ holds the reference that keeps the object alive; wnd_ is a plain pointer to the
        // same object and must not be used after ref_ lets go.
        ref_ = wnd_;
        wnd_->m_hWnd = Frame(RECT{100, 100, 400, 400});
    }
    void TearDown() override {
        // The shadow a test attaches is deleted here by hand, and the pointer is cleared so that
        // nothing later follows it.
        delete wnd_->m_pShadow;
        wnd_->m_pShadow = nullptr;
        for (HWND h : own_) DestroyWindow(h);
        for (HWND h : foreign_) Win32Model::DestroyForeignWindow(h);
        // Messages left by the destroyed windows are handled while the model still has its state,
        // before the reset.
        Win32Model::PumpMessages();
        Win32Model::Reset();
    }
    // Takes edges, while CreateWindowExW wants a size: {100, 100, 400, 400} becomes 300 by 300 at
    // (100, 100). For a WS_CHILD window the position is relative to the parent.
    HWND Frame(RECT r, DWORD style = WS_POPUP | WS_VISIBLE, HWND parent = nullptr) {
        HWND h = CreateWindowExW(0, L"WindowsTestFrame", L"", style, r.left, r.top, r.right - r.left,
                                 r.bottom - r.top, parent, nullptr, nullptr, nullptr);
        own_.push_back(h);
        return h;
    }
    // Makes a window that the model treats as another program's. By default it goes on top of the
    // stack; naming a window in after places it directly below that one.
    HWND Foreign(RECT r, HWND after = HWND_TOP, bool visible = true) {
        Win32Model::ForeignWindow spec;
        spec.rect = r;
        spec.insertAfter = after;
        spec.style = WS_POPUP | (visible ? WS_VISIBLE : 0);
        HWND h = Win32Model::CreateForeignWindow(spec);
        foreign_.push_back(h);
        return h;
    }

    PlainWnd* wnd_ = nullptr;
    SELF_TOOLKIT::CAutoPtr<PlainWnd> ref_;
    std::vector<HWND> own_, foreign_;
};

TEST_F(WindowsTest, CoveredOnlyByAnotherWindowThatHoldsOurWholeRectangle) {
    EXPECT_EQ(wnd_->IsCoveredByOtherWindow(), 0);
    // Our own browser window and shadow do not count, nor hidden or partial ones.
    HWND browser = Foreign(RECT{100, 100, 400, 400});
    // This rectangle equals ours and the shadow's below is larger, so size alone would make both
    // of them covers; they are left out because of which windows they are.
    wnd_->m_hBrowserWnd = browser;
    wnd_->m_pShadow = new CWndShadow();
    wnd_->m_pShadow->m_hWnd = Foreign(RECT{90, 90, 410, 410});
    Foreign(RECT{0, 0, 1000, 1000}, HWND_TOP, false);
    // Starting at 101 leaves our pixel column 100 visible, so this does not hold the whole
    // rectangle.
    Foreign(RECT{101, 100, 500, 500});
    EXPECT_EQ(wnd_->IsCoveredByOtherWindow(), 0);
    // Exactly the same rectangle covers.
    Foreign(RECT{100, 100, 400, 400});
    EXPECT_EQ(wnd_->IsCoveredByOtherWindow(), 1);
}

TEST_F(WindowsTest, ChildIsCoveredByWhatCoversItsParent) {
    HWND parent = Frame(RECT{0, 0, 800, 800});
    // The parent stands at (0, 0), so the child's relative position is also its position on the
    // screen, (10, 10) - (60, 60).
    HWND child = Frame(RECT{10, 10, 60, 60}, WS_CHILD | WS_VISIBLE, parent);
    wnd_->m_hWnd = child;
    EXPECT_EQ(wnd_->IsCoveredByOtherWindow(), 0);
    Foreign(RECT{0, 0, 100, 100});  // above the parent, over the child's screen rectangle
    EXPECT_EQ(wnd_->IsCoveredByOtherWindow(), 1);
}

TEST_F(WindowsTest, PrevWindowUsesTheFifteenPixelInset) {
    // Our inner rectangle is (115, 115) - (385, 385); touching counts.
    struct Case {
        RECT other;
        // Whether the window is expected as the return value; covering is the separate answer
        // given through the reference argument.
        bool found;
        bool covering;
    } cases[] = {
        {{386, 100, 500, 400}, false, false},
        {{385, 100, 500, 400}, true, false},
        {{115, 115, 385, 385}, true, false},  // not strictly larger: no cover
        {{114, 114, 386, 386}, true, true},
        {{0, 0, 50, 50}, false, false},
    };
    // Each window is destroyed at the end of its round, so a case meets just its own window above
    // ours.
    for (const Case& c : cases) {
        HWND other = Foreign(c.other);
        HWND covering = nullptr;
        HWND prev = wnd_->GetPrevWndHWND(covering);
        EXPECT_EQ(prev, c.found ? other : nullptr) << c.other.left << "," << c.other.top;
        EXPECT_EQ(covering, c.covering ? other : nullptr) << c.other.left;
        // The form without an argument must agree with the other one while our window is visible;
        // the hidden window test below shows where they differ.
        EXPECT_EQ(wnd_->GetPrevWndHWND(), prev);
        Win32Model::DestroyForeignWindow(other);
    }
    // The topmost overlapping window is the answer.
    HWND low = Foreign(RECT{200, 200, 300, 300});
    // Both overlap our inner rectangle. This one is created later and so goes on top, which makes
    // it the nearer answer from the top of the stack.
    HWND high = Foreign(RECT{250, 250, 350, 350});
    EXPECT_EQ(wnd_->GetPrevWndHWND(), high);
    (void)low;
}

TEST_F(WindowsTest, HiddenWindowSearchesFromTheDesktopAndFallsBackToIt) {
    ShowWindow(wnd_->m_hWnd, SW_HIDE);
    HWND covering = nullptr;
    // For a hidden window the form with an argument falls back to the desktop window, and covering
    // stays null. The form without an argument answers null instead.
    EXPECT_EQ(wnd_->GetPrevWndHWND(covering), Win32Model::ProgmanWindow());
    EXPECT_EQ(covering, nullptr);
    EXPECT_EQ(wnd_->GetPrevWndHWND(), nullptr);
}

TEST_F(WindowsTest, WindowsBelowAndInADirection) {
    // The desktop lies below everything.
    EXPECT_EQ(wnd_->GetBackWndHWND(), Win32Model::ProgmanWindow());
    // With both desktop windows hidden nothing visible is left below ours, so the windows added
    // next are the sole candidates.
    ShowWindow(Win32Model::ProgmanWindow(), SW_HIDE);
    ShowWindow(Win32Model::WorkerWWindow(), SW_HIDE);
    EXPECT_EQ(wnd_->GetBackWndHWND(), nullptr);
    EXPECT_EQ(wnd_->HasWndInMyWindowRect(GW_HWNDNEXT), 0);
    // This one is below ours in the stack but begins at 500, past our right edge at 400, so being
    // below is not enough.
    HWND apart = Foreign(RECT{500, 500, 600, 600}, wnd_->m_hWnd);
    EXPECT_EQ(wnd_->GetBackWndHWND(), nullptr);
    // Overlaps our corner from 350 to 400 and still reaches inside the 15 pixel inset, which ends
    // at 385.
    HWND below = Foreign(RECT{350, 350, 450, 450}, wnd_->m_hWnd);
    EXPECT_EQ(wnd_->GetBackWndHWND(), below);
    EXPECT_EQ(wnd_->HasWndInMyWindowRect(GW_HWNDNEXT), 1);
    EXPECT_EQ(wnd_->HasWndInMyWindowRect(GW_HWNDPREV), 0);
    // Created on top of the stack and overlapping our upper left corner, it turns the answer for
    // the upward direction from 0 to 1.
    Foreign(RECT{0, 0, 150, 150});
    EXPECT_EQ(wnd_->HasWndInMyWindowRect(GW_HWNDPREV), 1);
    (void)apart;
}

TEST(CommonWndTexts, CopiesAndThumbnailNames) {
    char* copy = CCommonWnd::GetNewString("{\"a\":1}");
    ASSERT_TRUE(copy);
    EXPECT_STREQ(copy, "{\"a\":1}");
    // Copies from GetNewString go back through this function, and null is accepted, so a caller
    // may pass on the null copy of a null text.
    CCommonWnd::ReleaseCallJsMemory(copy);
    CCommonWnd::ReleaseCallJsMemory(nullptr);
    EXPECT_EQ(CCommonWnd::GetNewString(nullptr), nullptr);

    // The search for the first dot starts after the last slash: the dot in the folder "a.b" is
    // passed over. A name without a dot gets the suffix at its end.
    EXPECT_EQ(MakeThumbnailName("/p/a.b/photo.big.png"), "/p/a.b/photo_TN.big.png");
    EXPECT_EQ(MakeThumbnailName("/p/photo"), "/p/photo_TN");
}

// ------------------------------------------------------------ window helpers
TEST_F(WindowsTest, DesktopQuestions) {
    Win32Model::SetIdleMilliseconds(1234);
    EXPECT_EQ(GetIdleMilliseconds(), 1234);
    // 1234 + 66 = 1300: idle time grows with the virtual clock.
    Win32Model::AdvanceClock(66);
    EXPECT_EQ(GetIdleMilliseconds(), 1300);

    Win32Model::ForeignWindow spec;
    spec.rect = RECT{700, 700, 800, 800};
    spec.processId = 4242;
    // The match is loose: a folder path, capital letters and the leading "File" do not stop this
    // from counting as Explorer.
    spec.exeName = L"C:\\Apps\\FileExplorer.EXE";
    foreign_.push_back(Win32Model::CreateForeignWindow(spec));
    EXPECT_EQ(GetProcessIdAtPoint(POINT{750, 750}), 4242u);
    EXPECT_EQ(GetProcessIdAtPoint(POINT{5, 5}), Win32Model::ShellProcessId());  // the desktop itself
    EXPECT_TRUE(IsExplorerProcess(4242));
    EXPECT_TRUE(IsExplorerProcess(Win32Model::ShellProcessId()));
    Win32Model::SetProcessName(4343, L"notepad.exe");
    EXPECT_FALSE(IsExplorerProcess(4343));
    // No process with this number was given to the model, and an unknown process is not Explorer.
    EXPECT_FALSE(IsExplorerProcess(987654));

    EXPECT_EQ(FindDesktopWorkerW(), Win32Model::WorkerWWindow());
    ShowWindow(Win32Model::WorkerWWindow(), SW_HIDE);
    EXPECT_EQ(FindDesktopWorkerW(), nullptr);

    EXPECT_TRUE(SetWindowPosition(wnd_->m_hWnd, nullptr, 5, 6, 70, 80, SWP_NOZORDER));
    RECT r;
    GetWindowRect(wnd_->m_hWnd, &r);
    EXPECT_EQ(r.left, 5);
    // The last two numbers are a width and a height, so the bottom edge is 6 + 80 = 86.
    EXPECT_EQ(r.bottom, 86);

    HDC dc = CreateDisplayDC();
    ASSERT_TRUE(dc);
    EXPECT_TRUE(DeleteDC(dc));
}

// ------------------------------------------------------------ warning box
TEST(WarnMessageGeometry, CentredOnTheParentAndKeptOnScreen) {
    Win32Model::Reset();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = FrameProc;
    wc.lpszClassName = L"WarnGeometryParent";
    RegisterClassExW(&wc);
    struct Case {
        // The box is 289 wide and is centred first: for {100, 100, 500, 400}, left is 100 + (400 -
        // 289) / 2 = 155 and, in the short layout, top is 100 + (300 - 147) / 2 = 176. Then it is
        // moved to stay 10 pixels inside the 1920 by 1080 screen.
        RECT parent;
        bool shortLayout;
        int left, top, height;
        DWORD shown = WS_VISIBLE;  // the parent's state: shown, minimised or hidden
    } cases[] = {
        {{100, 100, 500, 400}, true, 155, 176, 147},
        {{100, 100, 500, 400}, false, 155, 163, 173},
        {{1800, 100, 1900, 400}, true, 1920 - 299, 176, 147},  // right edge 10 pixels inside
        {{-300, -300, -100, -100}, false, 10, 10, 173},
        {{100, 1000, 500, 1080}, true, 155, 1080 - 147 - 10, 147},
        // A parent not on the screen: the box stands in the screen's middle.
        {{100, 100, 500, 400}, true, (1920 - 289) / 2, (1080 - 147) / 2, 147, WS_VISIBLE | WS_MINIMIZE},
        {{100, 100, 500, 400}, false, (1920 - 289) / 2, (1080 - 173) / 2, 173, 0},
    };
    for (const Case& c : cases) {
        HWND parent = CreateWindowExW(0, L"WarnGeometryParent", L"", WS_POPUP | c.shown, c.parent.left, c.parent.top,
                                      c.parent.right - c.parent.left, c.parent.bottom - c.parent.top, nullptr,
                                      nullptr, nullptr, nullptr);
        // Left unset on purpose of the test: CalcRect has to fill in all four, also when the
        // parent is hidden or minimised.
        int left, top, width, height;
        CWarnMessage::CalcRect(parent, c.shortLayout, left, top, width, height);
        EXPECT_EQ(width, 289);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(left, c.left) << c.parent.left;
        EXPECT_EQ(top, c.top) << c.parent.top;
        DestroyWindow(parent);
    }
    Win32Model::Reset();
}

// Callers keep the returned vector in a variable, because the page call gets a bare pointer to its
// elements and they must live until it returns.
std::vector<CefRefPtr<CefV8Value>> Args(const std::vector<std::string>& texts) {
    std::vector<CefRefPtr<CefV8Value>> out;
    for (auto& t : texts) out.push_back(CefV8Value::CreateString(t));
    return out;
}

TEST(WarnMessageResults, TableOfAnswers) {
    CefHeadless::ScratchScriptScope script;  // as inside the page's call
    struct Case {
        // Types 5 and 6 read the two words after "ok": "exit" gives 2 with "1" and 3 with "0";
        // otherwise "1" gives 4 and the rest 5. Type 2 ignores them and gives 0.
        int tipType;
        std::vector<std::string> args;
        int result;
        // Needed beside the result, because 0 stands both for a confirmed type 2 box and for a box
        // that has no answer yet.
        bool closes;
    } cases[] = {
        {6, {"setResult", "ok", "exit", "1"}, 2, true},
        {6, {"setResult", "ok", "exit", "0"}, 3, true},
        {6, {"setResult", "ok", "min", "1"}, 4, true},
        {6, {"setResult", "ok", "min", "0"}, 5, true},
        {5, {"setResult", "ok", "exit", "1"}, 2, true},
        {5, {"setResult", "ok"}, 5, true},  // missing choices read as empty
        {6, {"setResult", "cancle"}, 1, true},
        {2, {"setResult", "close"}, 1, true},
        {2, {"setResult", "ok", "exit", "1"}, 0, true},
        {2, {"setResult", "maybe"}, 0, false},
        {2, {"setResult"}, 0, false},
        {2, {"somethingElse", "ok"}, 0, false},
    };
    for (const Case& c : cases) {
        // A new box for each row, so that neither a result nor the closed state carries over.
        SELF_TOOLKIT::CAutoPtr<CWarnMessage> box(new CWarnMessage());
        box->SetType("text", 2, c.tipType);
        auto args = Args(c.args);
        CefRefPtr<CefV8Value> ret =
            box->MyJSCallAsFunction(nullptr, nullptr, nullptr, unsigned(args.size()), args.data(), nullptr);
        ASSERT_TRUE(ret);
        // The page gets an empty string whatever it sent; the answer is kept in the box and read
        // with GetResult.
        EXPECT_EQ(ret->GetStringValue().ToString(), "");
        EXPECT_EQ(box->GetResult(), c.result) << c.tipType << " " << c.args.size();
        EXPECT_EQ(box->IsClosed(), c.closes);
    }
    // No arguments at all: an empty answer, nothing else.
    SELF_TOOLKIT::CAutoPtr<CWarnMessage> box(new CWarnMessage());
    EXPECT_TRUE(box->MyJSCallAsFunction(nullptr, nullptr, nullptr, 0, nullptr, nullptr));
    EXPECT_FALSE(box->IsClosed());
    EXPECT_EQ(box->m_strJsEntry, "JYCALL");
}

TEST(WarnMessageResults, SystemCloseIsIgnoredAndTheTipTextIsJson) {
    SELF_TOOLKIT::CAutoPtr<CWarnMessage> box(new CWarnMessage());
    // A system close gets 0 and leaves the box open, so the user has to answer; other system
    // commands, such as minimise, get 1.
    EXPECT_EQ(box->MyWndProc(nullptr, WM_SYSCOMMAND, SC_CLOSE, 0), 0);
    EXPECT_EQ(box->MyWndProc(nullptr, WM_SYSCOMMAND, SC_MINIMIZE, 0), 1);
    EXPECT_FALSE(box->IsClosed());
    EXPECT_EQ(box->MyWebProc(nullptr, WM_KEYDOWN, 0, 0), 0);
    box->SetType("say \"hi\"", 1, 3);
    // The text is compared character by character, tabs and the key "showModlue" included. The
    // quotes in the tip must come out escaped, and the second argument of SetType picks the
    // module: 1 gives "alert", 2 gives "confirm".
    EXPECT_EQ(box->BuildTipJson(),
              "{\n\t\"MSG\":\t[{\n\t\t\t\"showTitle\":\t\"say \\\"hi\\\"\",\n\t\t\t\"showModlue\":\t\"alert\",\n"
              "\t\t\t\"tipType\":\t3\n\t\t}]\n}");
    box->SetType("x", 2, 0);
    EXPECT_NE(box->BuildTipJson().find("\"confirm\""), std::string::npos);
}

TEST(WarnMessageResults, HookEventClosesEveryLiveBoxAndKeepsResults) {
    CefHeadless::ScratchScriptScope script;
    SELF_TOOLKIT::CAutoPtr<CWarnMessage> a(new CWarnMessage());
    SELF_TOOLKIT::CAutoPtr<CWarnMessage> b(new CWarnMessage());
    a->SetType("a", 2, 2);
    auto args = Args({"toolTipHeight", "5"});
    // A page call other than "setResult" comes first, to show that it neither closes the box nor
    // changes the result checked below.
    a->MyJSCallAsFunction(nullptr, nullptr, nullptr, 2, args.data(), nullptr);
    // Compared with "at least", so other listeners for the same event in this process do not break
    // the test.
    EXPECT_GE(hook_RunHookMsg("warnMessageOut", "", nullptr), 2);
    EXPECT_TRUE(a->IsClosed());
    EXPECT_TRUE(b->IsClosed());
    EXPECT_EQ(a->GetResult(), 0);
    // A box that is gone no longer hears the event.
    b = nullptr;
    EXPECT_GE(hook_RunHookMsg("warnMessageOut", "", nullptr), 1);
    // Without a creator no box can be shown: cancelled.
    SetCreateWarnMessageCallback(nullptr);
    // 1 is the same value that "cancle" and "close" give in the table above, so a caller needs no
    // extra case for it.
    EXPECT_EQ(CWarnMessage::CreateWarnMessge(nullptr, nullptr, "no window", 2, 2), 1);
}

}  // namespace
