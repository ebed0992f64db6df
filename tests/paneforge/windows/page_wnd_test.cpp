// The page-window base: page calls checked against a window's table
// (malformed ones refused with a trace and no effect), answers, workers,
// work and page calls on the window's own thread, frame timers, the drag
// band, hook handlers and the payload check of the client's calls.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PageWnd.h"
#include "cef_headless.h"
#include "hook.h"
#include "win32_model.h"

namespace {

// Page calls the window made, as "function=text".
std::mutex g_callsLock;
std::vector<std::string> g_calls;

void RecordCall(void*, void*, const char* function, const char* text, const char*) {
    {
        std::lock_guard<std::mutex> g(g_callsLock);
        g_calls.push_back(std::string(function) + "=" + (text ? text : ""));
    }
    std::free(const_cast<char*>(text));  // the bridge takes the copy over
}

std::vector<std::string> TakeCalls() {
    std::lock_guard<std::mutex> g(g_callsLock);
    return std::exchange(g_calls, {});
}

class TestWnd : public CPageWnd {
public:
    TestWnd() : CPageWnd(PageTable()) {
        m_pfnCallJs = &RecordCall;
        m_pCallJsHost = this;  // any host: the recorder ignores it
    }
    ~TestWnd() override { ++destroyed; }
    static inline std::atomic<int> destroyed{0};
    static const CPageOps& PageTable();

    std::vector<std::string> Ran() {
        std::lock_guard<std::mutex> g(lock);
        return ran;
    }
    void Note(const std::string& what) {
        {
            std::lock_guard<std::mutex> g(lock);
            ran.push_back(what);
        }
        changed.notify_all();
    }
    bool WaitRan(size_t n) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(10), [&] { return ran.size() >= n; });
    }

    std::vector<std::string> messages;  // frame messages seen (window thread)
    bool band = false;                   // whether the test's band takes presses

protected:
    LRESULT OnWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM) override {
        if (msg == WM_TIMER) messages.push_back("timer " + std::to_string(wParam));
        return 1;
    }
    bool InDragBand(int x, int y, int width, int) const override { return band && y < 20 && x < width - 30; }

private:
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> ran;
};

const CPageOps& TestWnd::PageTable() {
    using W = TestWnd;
    static const TPageOps<W> ops(
        {"TestWnd", "test.html", "TESTCALL", PageAnswer::Text("nothing")},
        {
            {"text", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 w.Note("text " + a.Text(0));
                 return PageAnswer::Text("T:" + a.Text(0));
             }},
            {"number", "i", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 w.Note("number " + std::to_string(a.Int(0)));
                 return PageAnswer::Number(a.Int(0) * 2);
             }},
            {"json", "j", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 const cJSON* k = cJSON_GetObjectItemCaseSensitive(a.Json(0), "k");
                 w.Note("json " + a.Text(0));
                 return PageAnswer::Text(cJSON_IsString(k) ? k->valuestring : "?");
             }},
            {"mixed", "ti|j", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 w.Note("mixed " + a.Text(0) + " " + std::to_string(a.Int(1)) + " " +
                        (a.Has(2) ? a.Text(2) : "(none)") + " " + std::to_string(a.Count()));
                 return PageAnswer();
             }},
            {"either", "a", PageRun::Now, [](W&, const PageArgs& a) { return PageAnswer::Text("A:" + a.Text(0)); }},
            {"two", "t", PageRun::Now, [](W&, const PageArgs&) { return PageAnswer::Text("one"); }},
            {"two", "tt", PageRun::Now, [](W&, const PageArgs&) { return PageAnswer::Text("two"); }},
            // A prefix: "sub one x" runs the row "sub one" with x.
            {"sub one", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 w.Note(a.Name() + " " + a.Text(0));
                 return PageAnswer::Text("S:" + a.Text(0));
             }},
            {"sub two", "|i", PageRun::Now, [](W&, const PageArgs& a) { return PageAnswer::Number(a.Int(0) + 1); }},
            // A prefix with its own answer to an operation it has no row for.
            {"tree leaf", "", PageRun::Now, [](W&, const PageArgs&) { return PageAnswer::Text("leaf"); }},
            {"tree *", "", PageRun::Now, [](W&, const PageArgs&) { return PageAnswer::Text("0"); }},
            {"work", "t", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 w.Note("work " + a.Text(0) + (w.OnWindowThread() ? " on the window thread" : ""));
                 return PageAnswer::Text("ignored");
             }},
        },
        {{"PageFn", PagePayload::Msg, "a,b?"}, {"Plain", PagePayload::Text}, {"Empty"}});
    return ops;
}

using Value = CefRefPtr<CefV8Value>;
Value S(const std::string& s) { return CefV8Value::CreateString(s); }
Value I(int i) { return CefV8Value::CreateInt(i); }
Value D(double d) { return CefV8Value::CreateDouble(d); }

// The answer as the page sees it.
std::string Shown(const Value& v) {
    if (!v) return "<undefined>";
    if (v->IsString()) return v->GetStringValue().ToString();
    if (v->IsInt() || v->IsDouble()) return "#" + std::to_string(v->GetIntValue());
    return "<other>";
}

std::string Call(TestWnd& w, std::vector<Value> args) {
    return Shown(w.MyJSCallAsFunction(nullptr, nullptr, nullptr, unsigned(args.size()), args.data(), nullptr));
}

TEST(PageWndCalls, WellFormedCallsRunTheirRowAndAnswer) {
    CefHeadless::ScratchScriptScope script;
    SELF_TOOLKIT::CAutoPtr<TestWnd> w(new TestWnd());
    EXPECT_EQ(w->m_strJsEntry, "TESTCALL");  // the dispatcher the table names
    EXPECT_EQ(Call(*w, {S("text"), S("hi")}), "T:hi");
    EXPECT_EQ(Call(*w, {S("number"), I(21)}), "#42");
    EXPECT_EQ(Call(*w, {S("number"), D(4.0)}), "#8");  // a whole double is an integer
    EXPECT_EQ(Call(*w, {S("number"), CefV8Value::CreateUInt(7)}), "#14");
    EXPECT_EQ(Call(*w, {S("json"), S("{\"k\":\"v\"}")}), "v");
    // Left-out arguments read as empty; a row with no answer gives the window's.
    EXPECT_EQ(Call(*w, {S("mixed"), S("a"), I(3)}), "nothing");
    EXPECT_EQ(Call(*w, {S("mixed"), S("a"), I(3), S("[1]")}), "nothing");
    // A text or a whole number, read as its decimal text.
    EXPECT_EQ(Call(*w, {S("either"), S("")}), "A:");
    EXPECT_EQ(Call(*w, {S("either"), S("7")}), "A:7");
    EXPECT_EQ(Call(*w, {S("either"), I(-3)}), "A:-3");
    EXPECT_EQ(Call(*w, {S("either"), D(12.0)}), "A:12");
    // One name, one row per argument count.
    EXPECT_EQ(Call(*w, {S("two"), S("x")}), "one");
    EXPECT_EQ(Call(*w, {S("two"), S("x"), S("y")}), "two");
    // A prefix's operation, its arguments after it.
    EXPECT_EQ(Call(*w, {S("sub"), S("one"), S("x")}), "S:x");
    EXPECT_EQ(Call(*w, {S("sub"), S("two")}), "#1");
    EXPECT_EQ(Call(*w, {S("sub"), S("two"), I(4)}), "#5");
    EXPECT_EQ(Call(*w, {S("tree"), S("leaf")}), "leaf");
    EXPECT_EQ(w->Ran(), (std::vector<std::string>{"text hi", "number 21", "number 4", "number 7", "json {\"k\":\"v\"}",
                                                  "mixed a 3 (none) 2", "mixed a 3 [1] 3", "sub one x"}));
    EXPECT_EQ(w->RefusedCalls(), 0u);
}

TEST(PageWndCalls, MalformedCallsAreRefusedWithNoEffect) {
    CefHeadless::ScratchScriptScope script;
    SELF_TOOLKIT::CAutoPtr<TestWnd> w(new TestWnd());
    struct Case {
        const char* what;
        std::vector<Value> args;
        const char* reason;  // a part of the refusal's reason
    };
    const Case cases[] = {
        // The operation itself.
        {"no arguments", {}, "no operation"},
        {"name not a text", {I(1)}, "name is not a text"},
        {"name null", {CefV8Value::CreateNull()}, "name is not a text"},
        {"unknown", {S("nope")}, "unknown operation \"nope\""},
        {"name in another case", {S("Text"), S("x")}, "unknown operation"},
        {"too few", {S("text")}, "\"text\" with 0 arguments"},
        {"too many", {S("text"), S("a"), S("b")}, "\"text\" with 2 arguments"},
        {"optional past the end", {S("mixed"), S("a"), I(1), S("{}"), S("x")}, "with 4 arguments"},
        {"no row for that count", {S("two")}, "\"two\" with 0 arguments"},
        // Texts.
        {"text: an integer", {S("text"), I(5)}, "argument 1 of \"text\" is not a text"},
        {"text: a double", {S("text"), D(1.5)}, "not a text"},
        {"text: a boolean", {S("text"), CefV8Value::CreateBool(true)}, "not a text"},
        {"text: null", {S("text"), CefV8Value::CreateNull()}, "not a text"},
        {"text: undefined", {S("text"), CefV8Value::CreateUndefined()}, "not a text"},
        {"text: an object", {S("text"), CefV8Value::CreateObject()}, "not a text"},
        {"text: no value", {S("text"), Value()}, "not a text"},
        // Integers.
        {"integer: a text", {S("number"), S("5")}, "argument 1 of \"number\" is not an integer"},
        {"integer: a fraction", {S("number"), D(1.5)}, "not an integer"},
        {"integer: NaN", {S("number"), D(std::nan(""))}, "not an integer"},
        {"integer: infinite", {S("number"), D(HUGE_VAL)}, "not an integer"},
        {"integer: too large", {S("number"), D(3e10)}, "not an integer"},
        {"integer: too large unsigned", {S("number"), CefV8Value::CreateUInt(4000000000u)}, "not an integer"},
        {"integer: a boolean", {S("number"), CefV8Value::CreateBool(false)}, "not an integer"},
        {"integer: null", {S("number"), CefV8Value::CreateNull()}, "not an integer"},
        // JSON texts.
        {"json: not JSON", {S("json"), S("not json")}, "argument 1 of \"json\" is not a JSON text"},
        {"json: empty", {S("json"), S("")}, "not a JSON text"},
        {"json: cut short", {S("json"), S("{\"k\":")}, "not a JSON text"},
        {"json: a number value", {S("json"), I(3)}, "not a JSON text"},
        {"json: null", {S("json"), CefV8Value::CreateNull()}, "not a JSON text"},
        // Texts or numbers.
        {"either: a fraction", {S("either"), D(1.5)}, "argument 1 of \"either\" is not a text or a whole number"},
        {"either: a boolean", {S("either"), CefV8Value::CreateBool(true)}, "not a text or a whole number"},
        {"either: null", {S("either"), CefV8Value::CreateNull()}, "not a text or a whole number"},
        {"either: an object", {S("either"), CefV8Value::CreateObject()}, "not a text or a whole number"},
        // A later argument of the wrong kind.
        {"mixed: second not an integer", {S("mixed"), S("a"), S("3")}, "argument 2 of \"mixed\" is not an integer"},
        {"mixed: optional not JSON", {S("mixed"), S("a"), I(3), S("x")}, "argument 3 of \"mixed\" is not a JSON"},
        // A prefix's operations.
        {"prefix alone", {S("sub")}, "\"sub\" with no operation"},
        {"prefix: operation not a text", {S("sub"), I(1)}, "the operation of \"sub\" is not a text"},
        {"prefix: unknown operation", {S("sub"), S("three")}, "unknown operation \"sub three\""},
        {"prefix: too few", {S("sub"), S("one")}, "\"sub one\" with 0 arguments"},
        {"prefix: too many", {S("sub"), S("two"), I(1), I(2)}, "\"sub two\" with 2 arguments"},
        {"prefix: wrong kind", {S("sub"), S("one"), I(1)}, "argument 1 of \"sub one\" is not a text"},
        {"a row's whole name", {S("sub one"), S("x")}, "unknown operation \"sub one\""},
        // A worker row refused before any worker starts.
        {"worker: wrong kind", {S("work"), I(1)}, "not a text"},
    };
    uint64_t refused = 0;
    for (const Case& c : cases) {
        std::vector<Value> args = c.args;
        EXPECT_EQ(Shown(w->MyJSCallAsFunction(nullptr, nullptr, nullptr, unsigned(args.size()),
                                              args.empty() ? nullptr : args.data(), nullptr)),
                  "nothing")
            << c.what;
        EXPECT_EQ(w->RefusedCalls(), ++refused) << c.what;
        EXPECT_NE(w->LastRefusal().find(c.reason), std::string::npos) << c.what << ": " << w->LastRefusal();
    }
    // A prefix with its own answer for an operation it has no row for: that
    // answer, refused all the same; "*" is no operation.
    EXPECT_EQ(Call(*w, {S("tree"), S("branch")}), "0");
    EXPECT_EQ(w->RefusedCalls(), ++refused);
    EXPECT_NE(w->LastRefusal().find("unknown operation \"tree branch\""), std::string::npos) << w->LastRefusal();
    EXPECT_EQ(Call(*w, {S("tree"), S("*")}), "0");
    EXPECT_EQ(w->RefusedCalls(), ++refused);
    // A null argument array counts as no operation.
    EXPECT_EQ(Shown(w->MyJSCallAsFunction(nullptr, nullptr, nullptr, 2, nullptr, nullptr)), "nothing");
    EXPECT_EQ(w->RefusedCalls(), refused + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a worker that should not exist
    EXPECT_TRUE(w->Ran().empty());
    EXPECT_TRUE(TakeCalls().empty());
}

TEST(PageWndCalls, WorkerRowsRunOnAThreadThatHoldsTheWindow) {
    CefHeadless::ScratchScriptScope script;
    auto* raw = new TestWnd();
    SELF_TOOLKIT::CAutoPtr<TestWnd> w(raw);
    const int32_t idle = w->m_ref.Value();
    // Answered at once with the window's answer for nothing.
    EXPECT_EQ(Call(*w, {S("work"), S("a")}), "nothing");
    ASSERT_TRUE(w->WaitRan(1));
    EXPECT_EQ(w->Ran()[0], "work a");
    // The worker lets go of the window just after its work.
    for (int i = 0; i < 1000 && w->m_ref.Value() != idle; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(w->m_ref.Value(), idle);

    // No thread: dropped with a trace, the window's reference back. The
    // starter is told which operation the worker is for.
    static std::string s_what;
    CPageWnd::SetWorkerStarter([](SELF_TOOLKIT::ThreadProc, void* item) {
        s_what = CPageWnd::WorkerWhat(item);
        return -1;
    });
    EXPECT_EQ(Call(*w, {S("work"), S("b")}), "nothing");
    CPageWnd::SetWorkerStarter(nullptr);
    EXPECT_EQ(s_what, "work");
    EXPECT_EQ(w->m_ref.Value(), idle);

    // The page lets go of the window while its worker runs: the worker ends it.
    std::mutex gate;
    gate.lock();
    std::atomic<bool> started{false};
    ASSERT_TRUE(w->RunOnWorker("held", [&] {
        started = true;
        std::lock_guard<std::mutex> g(gate);
    }));
    while (!started) std::this_thread::yield();
    w = SELF_TOOLKIT::CAutoPtr<TestWnd>();
    EXPECT_EQ(raw->m_ref.Value(), 1);  // the worker's
    const int before = TestWnd::destroyed;
    gate.unlock();
    for (int i = 0; i < 1000 && TestWnd::destroyed == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(TestWnd::destroyed, before + 1);
}

// ------------------------------------------------------------ the window's thread
TestWnd* g_frameOwner = nullptr;

LRESULT CALLBACK FrameProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (g_frameOwner && g_frameOwner->m_hWnd == h && g_frameOwner->MyWndProc(h, m, w, l) == 0) return 0;
    return DefWindowProcW(h, m, w, l);
}

class PageWndFrame : public ::testing::Test {
protected:
    void SetUp() override {
        Win32Model::Reset();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = FrameProc;
        wc.lpszClassName = L"PageWndTestFrame";
        RegisterClassExW(&wc);
        wnd_ = new TestWnd();
        g_frameOwner = wnd_.get();
        wnd_->m_hWnd = CreateWindowExW(0, L"PageWndTestFrame", L"", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, nullptr,
                                       nullptr, nullptr, nullptr);
        ASSERT_TRUE(wnd_->m_hWnd);
        TakeCalls();
    }
    void TearDown() override {
        if (wnd_->m_hWnd && IsWindow(wnd_->m_hWnd)) DestroyWindow(wnd_->m_hWnd);
        Win32Model::PumpMessages();
        g_frameOwner = nullptr;
        wnd_ = SELF_TOOLKIT::CAutoPtr<TestWnd>();
        Win32Model::Reset();
    }
    SELF_TOOLKIT::CAutoPtr<TestWnd> wnd_;
};

TEST_F(PageWndFrame, WorkAndPageCallsRunOnTheWindowThreadInOrder) {
    EXPECT_TRUE(wnd_->OnWindowThread());
    std::vector<std::string> order;
    std::thread([&] {
        EXPECT_FALSE(wnd_->OnWindowThread());
        EXPECT_TRUE(wnd_->PostToWindow([&] { order.push_back(wnd_->OnWindowThread() ? "first" : "elsewhere"); }));
        EXPECT_TRUE(wnd_->PostToPage("PageFn", "{\"MSG\":[{\"a\":\"1\"}]}"));
        EXPECT_TRUE(wnd_->PostToPage("Empty"));
        EXPECT_TRUE(wnd_->PostToWindow([&] { order.push_back("last"); }));
        // A call the table does not declare is not sent.
        EXPECT_FALSE(wnd_->PostToPage("Undeclared", "x"));
    }).join();
    EXPECT_TRUE(order.empty());  // nothing runs before the window's thread takes it
    Win32Model::PumpMessages();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "last"}));
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"PageFn={\"MSG\":[{\"a\":\"1\"}]}", "Empty="}));

    // Sent from another thread: run while the sender waits.
    bool ran = false;
    std::atomic<bool> done{false};
    std::thread sender([&] {
        EXPECT_TRUE(wnd_->SendToWindow([&] { ran = wnd_->OnWindowThread(); }));
        done = true;
    });
    EXPECT_TRUE(Win32Model::RunLoopUntil([&] { return done.load(); }));
    sender.join();
    EXPECT_TRUE(ran);
    // On the window's thread itself: at once.
    ran = false;
    EXPECT_TRUE(wnd_->SendToWindow([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST_F(PageWndFrame, WorkLeftWhenTheFrameGoesIsDroppedUnrun) {
    auto captured = std::make_shared<int>(0);
    bool ran = false;
    EXPECT_TRUE(wnd_->PostToWindow([&ran, captured] { ran = true; }));
    EXPECT_EQ(captured.use_count(), 2);
    DestroyWindow(wnd_->m_hWnd);
    Win32Model::PumpMessages();
    EXPECT_FALSE(ran);
    EXPECT_EQ(captured.use_count(), 1);  // what the work owned went with it
    // No frame to post to: refused at once, the work dropped.
    EXPECT_FALSE(wnd_->PostToWindow([&ran, captured] { ran = true; }));
    EXPECT_FALSE(wnd_->PostToPage("Empty"));
    EXPECT_FALSE(wnd_->SendToWindow([&] { ran = true; }));
    EXPECT_EQ(captured.use_count(), 1);
    EXPECT_FALSE(ran);
    wnd_->m_hWnd = nullptr;
    EXPECT_FALSE(wnd_->PostToWindow([] {}));
}

TEST_F(PageWndFrame, FrameTimersAreSetOnTheWindowThread) {
    Win32Model::UseVirtualClock();
    std::thread([&] { wnd_->SetFrameTimer(7, 100); }).join();
    Win32Model::AdvanceClock(150);  // the request is still queued: no timer yet
    EXPECT_TRUE(wnd_->messages.empty());
    Win32Model::PumpMessages();
    Win32Model::AdvanceClock(100);
    EXPECT_EQ(wnd_->messages, (std::vector<std::string>{"timer 7"}));
    wnd_->SetFrameTimer(7, 0);  // on the window thread: at once
    Win32Model::AdvanceClock(500);
    EXPECT_EQ(wnd_->messages.size(), 1u);
    for (const std::string& trace : Win32Model::TakeTraces()) ADD_FAILURE() << trace;
}

TEST_F(PageWndFrame, TheDragBandMovesTheFrame) {
    HWND input = CreateWindowExW(0, L"PageWndTestFrame", L"", WS_CHILD | WS_VISIBLE, 0, 0, 300, 200, wnd_->m_hWnd,
                                 nullptr, nullptr, nullptr);
    RECT r{};
    GetWindowRect(wnd_->m_hWnd, &r);
    // No band: the press goes on to the page.
    Win32Model::SetCursorPosition(POINT{r.left + 10, r.top + 5});
    wnd_->MyWebProc(input, WM_LBUTTONDOWN, 0, 0);
    EXPECT_NE(GetCapture(), input);
    wnd_->band = true;
    // Outside the band (too low, or on the buttons at the right).
    for (POINT p : {POINT{r.left + 10, r.top + 25}, POINT{r.left + 280, r.top + 5}}) {
        Win32Model::SetCursorPosition(p);
        wnd_->MyWebProc(input, WM_LBUTTONDOWN, 0, 0);
        EXPECT_NE(GetCapture(), input);
    }
    Win32Model::SetCursorPosition(POINT{r.left + 10, r.top + 5});
    EXPECT_EQ(wnd_->MyWebProc(input, WM_LBUTTONDOWN, 0, 0), 0);
    EXPECT_EQ(GetCapture(), input);
    EXPECT_EQ(wnd_->MyWebProc(input, WM_RBUTTONDOWN, 0, 0), 0);  // swallowed while dragging
    Win32Model::SetCursorPosition(POINT{r.left + 60, r.top + 45});
    EXPECT_EQ(wnd_->MyWebProc(input, WM_MOUSEMOVE, 0, 0), 0);
    RECT moved{};
    GetWindowRect(wnd_->m_hWnd, &moved);
    EXPECT_EQ(moved.left, r.left + 50);
    EXPECT_EQ(moved.top, r.top + 40);
    EXPECT_EQ(moved.right - moved.left, 300);
    EXPECT_EQ(wnd_->MyWebProc(input, WM_LBUTTONUP, 0, 0), 0);
    EXPECT_NE(GetCapture(), input);
    // After the release moves do nothing.
    Win32Model::SetCursorPosition(POINT{r.left + 200, r.top + 200});
    wnd_->MyWebProc(input, WM_MOUSEMOVE, 0, 0);
    GetWindowRect(wnd_->m_hWnd, &r);
    EXPECT_EQ(r.left, moved.left);
    DestroyWindow(input);
}

// ------------------------------------------------------------ helpers
struct Listener {
    void Heard(const std::string& name, const std::string& text, void*) { heard.push_back(name + ":" + text); }
    std::vector<std::string> heard;
    CHookSlots hooks;
};

TEST(PageWndHelpers, HookSlotsUnregisterThemselves) {
    {
        Listener l;
        EXPECT_TRUE(l.hooks.Add<&Listener::Heard>("page_wnd_test_a", &l));
        EXPECT_TRUE(l.hooks.Add<&Listener::Heard>("page_wnd_test_b", &l));
        EXPECT_FALSE(l.hooks.Add(nullptr, nullptr, &l));
        EXPECT_EQ(hook_RunHookMsg("page_wnd_test_a", "1", nullptr), 1);
        EXPECT_EQ(hook_RunHookMsg("page_wnd_test_b", "2", nullptr), 1);
        EXPECT_EQ(l.heard, (std::vector<std::string>{"page_wnd_test_a:1", "page_wnd_test_b:2"}));
        l.hooks.Clear();
        EXPECT_EQ(hook_RunHookMsg("page_wnd_test_a", "3", nullptr), 0);
        EXPECT_TRUE(l.hooks.Add<&Listener::Heard>("page_wnd_test_a", &l));
    }
    // Gone with its owner.
    EXPECT_EQ(hook_RunHookMsg("page_wnd_test_a", "4", nullptr), 0);
}

int g_busCalls = 0;
std::string g_busCommand;
int Bus(void* cmd, void*, int n) {
    ++g_busCalls;
    g_busCommand = static_cast<const char*>(cmd);
    return n + 1;
}

TEST(PageWndHelpers, MainCallbackAndPayloadChecks) {
    SELF_TOOLKIT::CAutoPtr<TestWnd> w(new TestWnd());
    EXPECT_EQ(w->CallMain("before"), 0);  // no callback yet: nothing
    w->SetMainCallbackFunc(&Bus);
    EXPECT_EQ(w->CallMain("cmd", nullptr, 4), 5);
    EXPECT_EQ(g_busCalls, 1);
    EXPECT_EQ(g_busCommand, "cmd");

    const PageCallInfo msg{"F", PagePayload::Msg, "a,b?"};
    const PageCallInfo object{"G", PagePayload::Json, "x"};
    const PageCallInfo none{"H"};
    const PageCallInfo text{"K", PagePayload::Text};
    const PageCallInfo inCall{"L", PagePayload::MsgInCall, "a"};
    const PageCallInfo item{"M", PagePayload::Item, "a,b?"};
    const PageCallInfo beside{"N", PagePayload::MsgBeside, "a", nullptr, "T,R?"};
    const PageCallInfo nested{"P", PagePayload::Msg, "a,l[x,y?]"};
    struct Case {
        const PageCallInfo* call;
        const char* payload;
        bool ok;
    } cases[] = {
        {&msg, "{\"MSG\":[{\"a\":\"1\",\"b\":\"2\"}]}", true},
        {&msg, "{\"MSG\":{\"a\":\"1\"}}", true},            // b may be left out
        {&msg, "{\"MSG\":[{\"a\":1},{\"a\":2}]}", true},     // every item
        {&msg, "{\"MSG\":[]}", true},                        // no items
        {&msg, "{\"MSG\":[{\"b\":\"2\"}]}", false},          // a left out
        {&msg, "{\"MSG\":[{\"a\":\"1\",\"c\":\"3\"}]}", false},  // c undeclared
        {&msg, "{\"MSG\":[{\"a\":1},{\"b\":2}]}", false},    // the second item lacks a
        {&msg, "{\"a\":\"1\"}", false},                      // no MSG
        {&msg, "not json", false},
        {&object, "{\"x\":[1]}", true},
        {&object, "{\"x\":1,\"y\":2}", false},
        {&object, "[1]", false},
        {&none, "", true},
        {&none, "x", false},
        {&text, "anything at all", true},
        {&inCall, "{\"MSG\":[{\"a\":\"1\"}]}", true},   // read as Msg
        {&inCall, "{\"MSG\":[{\"b\":\"1\"}]}", false},
        {&item, "{\"STATE\":\"show\",\"ITEM\":[{\"a\":\"1\"}]}", true},
        {&item, "{\"ITEM\":[{\"a\":1,\"b\":2}]}", true},  // STATE may be left out
        {&item, "{\"ITEM\":[]}", true},
        {&item, "{\"STATE\":\"UP\",\"ITEM\":[{\"b\":2}]}", false},  // a left out
        {&item, "{\"ITEM\":[{\"a\":1,\"c\":3}]}", false},             // c undeclared
        {&item, "{\"ITEM\":[{\"a\":1}],\"MORE\":1}", false},          // beside ITEM and STATE
        {&item, "{\"ITEM\":\"sendok\"}", false},                        // no list
        {&item, "{\"STATE\":\"x\"}", false},
        {&beside, "{\"MSG\":[{\"a\":1}],\"T\":\"0\"}", true},
        {&beside, "{\"MSG\":[{\"a\":1}],\"T\":\"1\",\"R\":\"1\"}", true},
        {&beside, "{\"MSG\":[{\"a\":1}]}", false},                        // T left out
        {&beside, "{\"MSG\":[{\"a\":1}],\"T\":\"0\",\"X\":1}", false},  // X undeclared beside MSG
        {&beside, "{\"MSG\":[{\"a\":1,\"T\":\"0\"}],\"T\":\"0\"}", false},  // T in the item
        {&beside, "{\"T\":\"0\"}", false},                                 // no MSG
        {&nested, "{\"MSG\":{\"a\":1,\"l\":[{\"x\":1},{\"x\":2,\"y\":3}]}}", true},
        {&nested, "{\"MSG\":{\"a\":1,\"l\":[]}}", true},
        {&nested, "{\"MSG\":{\"a\":1,\"l\":{\"x\":1}}}", true},          // one object
        {&nested, "{\"MSG\":{\"a\":1,\"l\":[{\"x\":1,\"z\":2}]}}", false},  // z undeclared in l
        {&nested, "{\"MSG\":{\"a\":1,\"l\":[{\"x\":1},{\"y\":2}]}}", false},  // the second lacks x
        {&nested, "{\"MSG\":{\"a\":1,\"l\":[1]}}", false},                // not objects
        {&nested, "{\"MSG\":{\"a\":1,\"l\":\"x\"}}", false},
        {&nested, "{\"MSG\":{\"a\":1}}", false},                          // l left out
    };
    for (const Case& c : cases) {
        std::string fault;
        EXPECT_EQ(CPageOps::PayloadMatches(*c.call, c.payload, fault), c.ok) << c.payload << ": " << fault;
        EXPECT_EQ(fault.empty(), c.ok) << c.payload;
    }
}

}  // namespace
