// The browser facade: strings and values, the order and threads of browser
// creation and closing, page calls on the renderer thread, and the headless
// engine's script parsing.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "cef.h"
#include "cef_engine.h"
#include "cef_headless.h"
#include "win32_model.h"

namespace {

// Checks the browser facade against the headless engine, from string and value conversions up to
// whole browsers. The browser tests share a fixture that starts the engine with a recording app
// and client; their callbacks write to one Log together with the thread they ran on. A test
// registers a page, creates a browser, waits until the engine is idle and then compares the
// recorded events, scripts or answers. The wait matters because creation, scripts and closing
// complete later than the call that asks for them.
TEST(CefString, ConvertsBetweenUtf8WideAndUtf16) {
    const std::string utf8 = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";  // a é 中 😀
    // The ten bytes (1 + 2 + 3 + 4) become 1 + 1 + 1 + 2 = 5 UTF-16 units.
    CefString s(utf8);
    EXPECT_EQ(s.length(), 5u);  // the emoji is a surrogate pair
    EXPECT_EQ(s.ToString(), utf8);
    EXPECT_EQ(s.ToWString(), std::wstring(L"a\u00e9\u4e2d\U0001F600"));
    EXPECT_EQ(CefString(s.ToWString()), s);
    // Malformed input never throws or leaks bytes through.
    EXPECT_EQ(CefString(std::string("x\xFF" "y")).ToString(), "x\xEF\xBF\xBDy");
    // An overlong form of "/": C0 can never start a character and AF cannot stand alone, so each
    // byte gives its own U+FFFD and no slash appears.
    EXPECT_EQ(CefString(std::string("\xC0\xAF")).ToString(), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(CefString(static_cast<const char*>(nullptr)).ToString(), "");
}

TEST(CefV8Value, TypesAndConversions) {
    // Script values can be made only inside a context, and no browser runs here to provide one.
    CefHeadless::ScratchScriptScope script;
    // Getters do not convert between kinds: true reads as 0 and the string "12" as 0. Numbers are
    // the exception: an int also counts as a double, 3.9 is cut to 3, and 1e300, which no int can
    // hold, reads as 0.
    struct Case {
        CefRefPtr<CefV8Value> v;
        bool isString, isInt, isDouble;
        int asInt;
        double asDouble;
        std::string asString;
    } cases[] = {
        {CefV8Value::CreateUndefined(), false, false, false, 0, 0, ""},
        {CefV8Value::CreateNull(), false, false, false, 0, 0, ""},
        {CefV8Value::CreateBool(true), false, false, false, 0, 0, ""},
        {CefV8Value::CreateInt(-7), false, true, true, -7, -7, ""},
        {CefV8Value::CreateDouble(3.9), false, false, true, 3, 3.9, ""},
        {CefV8Value::CreateDouble(1e300), false, false, true, 0, 1e300, ""},
        {CefV8Value::CreateString("12"), true, false, false, 0, 0, "12"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.v->IsString(), c.isString);
        EXPECT_EQ(c.v->IsInt(), c.isInt);
        EXPECT_EQ(c.v->IsDouble(), c.isDouble);
        EXPECT_EQ(c.v->GetIntValue(), c.asInt);
        EXPECT_DOUBLE_EQ(c.v->GetDoubleValue(), c.asDouble);
        EXPECT_EQ(c.v->GetStringValue().ToString(), c.asString);
    }
    EXPECT_TRUE(CefV8Value::CreateBool(true)->GetBoolValue());
    EXPECT_TRUE(CefV8Value::CreateUndefined()->IsUndefined());
    EXPECT_TRUE(CefV8Value::CreateNull()->IsNull());
}

TEST(CefHeadless, ParsesDispatcherCalls) {
    struct Case {
        const char* code;
        bool ok;
        const char* dispatcher;
        const char* function;
    } cases[] = {
        {"JYCCALL('Set_Push_Msg')", true, "JYCCALL", "Set_Push_Msg"},
        {" JYCALL(\"f\") ; ", true, "JYCALL", "f"},
        {"D('a\\'b\\\\c\\nd\\x3C\\u4e2d')", true, "D", "a'b\\c\nd<\xE4\xB8\xAD"},
        {"D('unterminated)", false, "", ""},
        {"D('a');alert(1)", false, "", ""},
        {"D('a' + x)", false, "", ""},
        {"1D('a')", false, "", ""},
        {"D('line\nbreak')", false, "", ""},
    };
    for (auto& c : cases) {
        std::string d, f;
        EXPECT_EQ(CefHeadless::ParseDispatcherCall(c.code, &d, &f), c.ok) << c.code;
        // After a refusal the outputs are not looked at.
        if (c.ok) {
            EXPECT_EQ(d, c.dispatcher);
            EXPECT_EQ(f, c.function);
        }
    }
}

// ------------------------------------------------------------ browsers
struct Event {
    std::string what;
    // Both flags are false when the callback ran on some third thread.
    bool onUi;
    bool onRenderer;
};

// Written from the UI and the renderer thread and read by the test, hence the mutex.
struct Log {
    std::mutex m;
    std::vector<Event> events;
    void Add(const std::string& what) {
        std::lock_guard<std::mutex> g(m);
        // The thread is asked for here, so Add must be called from within the callback being
        // recorded, not from a task posted later.
        events.push_back({what, CefCurrentlyOn(TID_UI), CefCurrentlyOn(TID_RENDERER)});
    }
    // Hands over the events and leaves the log empty, so the next call returns only what came
    // after. Tests also call it just to drop the creation events.
    std::vector<Event> Take() {
        std::lock_guard<std::mutex> g(m);
        return std::move(events);
    }
};

// The native function pages call. It answers with its arguments, each followed by a bar: "a" and
// "b" give "a|b|".
class EchoHandler : public CefV8Handler {
public:
    explicit EchoHandler(Log* log) : log_(log) {}
    bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& args,
                 CefRefPtr<CefV8Value>& retval, CefString&) override {
        log_->Add("Execute " + name.ToString());
        std::string joined;
        for (auto& a : args) joined += a->GetStringValue().ToString() + "|";
        retval = CefV8Value::CreateString(joined);
        return true;
    }
    // Borrowed: the log must outlive every handler that scripts may still hold.
    Log* log_;
    IMPLEMENT_REFCOUNTING(EchoHandler);
};

// Plays the renderer side: it is its own render process handler, records the context's life and
// binds the native functions.
class TestApp : public CefApp, public CefRenderProcessHandler {
public:
    explicit TestApp(Log* log) : log_(log) {}
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    void OnBrowserCreated(CefRefPtr<CefBrowser>) override { log_->Add("OnBrowserCreated"); }
    void OnBrowserDestroyed(CefRefPtr<CefBrowser>) override { log_->Add("OnBrowserDestroyed"); }
    void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context> ctx) override {
        log_->Add("OnContextCreated");
        // Bound while the context is being created, so the function is already there when the
        // page's OnLoad runs. A reload makes a new context and comes through here again.
        ctx->GetGlobal()->SetValue("native", CefV8Value::CreateFunction("native", new EchoHandler(log_)),
                                   V8_PROPERTY_ATTRIBUTE_NONE);
        // Adds cefQuery and cefQueryCancel, the default names of the router's configuration, to
        // the same context.
        router_->OnContextCreated(nullptr, nullptr, ctx);
    }
    void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) override {
        log_->Add("OnContextReleased");
    }
    Log* log_;
    CefRefPtr<CefMessageRouterRendererSide> router_ =
        CefMessageRouterRendererSide::Create(CefMessageRouterConfig());
    IMPLEMENT_REFCOUNTING(TestApp);
};

// The browser side's recorder. It holds the browser from OnAfterCreated to OnBeforeClose, so a
// null browser means not yet created or already closed.
class TestClient : public CefClient, public CefLifeSpanHandler {
public:
    explicit TestClient(Log* log) : log_(log) {}
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    void OnAfterCreated(CefRefPtr<CefBrowser> b) override {
        log_->Add("OnAfterCreated");
        browser = b;
    }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override {
        log_->Add("OnBeforeClose");
        // The reference must go here, since Create expects the client to hold no browser before
        // the next one completes.
        browser = nullptr;
    }
    Log* log_;
    CefRefPtr<CefBrowser> browser;  // UI thread
    IMPLEMENT_REFCOUNTING(TestClient);
};

// A page that calls the bound function on load and keeps the answer.
struct CallingPage : CefHeadless::ScriptedPage {
    explicit CallingPage(std::string* answer) : answer_(answer) {}
    void OnLoad(CefHeadless::PageScope& page) override {
        CefRefPtr<CefV8Value> r;
        // When the call fails the answer stays as it was, so a test sees an empty string rather
        // than an error.
        if (page.Call("native", {CefV8Value::CreateString("a"), CefV8Value::CreateString("b")}, &r))
            *answer_ = r->GetStringValue().ToString();
    }
    std::string* answer_;
};

LRESULT CALLBACK FrameProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// Gives each test a visible frame window, a running engine and fresh records. Pages must be
// registered before Create, which loads the address at once.
class CefBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        Win32Model::Reset();
        CefHeadless::ResetRecords();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = FrameProc;
        wc.lpszClassName = L"CefTestFrame";
        RegisterClassExW(&wc);
        frame_ = CreateWindowExW(0, L"CefTestFrame", L"frame", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_TRUE(frame_);
        app_ = new TestApp(&log_);
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), app_.get(), nullptr));
        client_ = new TestClient(&log_);
    }
    void TearDown() override {
        // The engine stops first: the misuse count is read after its last work, and the frame,
        // client and app are let go only then. The records are reset last, once the count has been
        // compared.
        CefShutdown();
        // Nothing here leans on what a real engine refuses.
        EXPECT_EQ(CefHeadless::ScriptMisuses(), expectedMisuses_);
        DestroyWindow(frame_);
        client_ = nullptr;
        app_ = nullptr;
        CefHeadless::ResetRecords();
    }
    // Returns null when creation did not complete, so callers assert on the result. The checks
    // inside are EXPECT because ASSERT returns without a value and cannot be used in a function
    // that returns one.
    CefRefPtr<CefBrowser> Create(const std::string& url) {
        CefWindowInfo wi;
        wi.SetAsChild(frame_, RECT{0, 0, 300, 200});
        EXPECT_TRUE(CefBrowserHost::CreateBrowser(wi, client_.get(), url, CefBrowserSettings(), nullptr));
        EXPECT_FALSE(client_->browser);  // creation completes later
        EXPECT_TRUE(CefHeadless::WaitIdle());
        return client_->browser;
    }

    // Declared before the app and client, which keep plain pointers to it, so it is destroyed
    // after the fixture's references to them.
    Log log_;
    HWND frame_ = nullptr;
    // A test that provokes misuses on purpose sets its total here for TearDown to compare.
    uint64_t expectedMisuses_ = 0;
    CefRefPtr<TestApp> app_;
    CefRefPtr<TestClient> client_;
};

TEST_F(CefBrowserTest, CreationOrderThreadsAndWindows) {
    std::string answer;
    // Registered under the full file address but opened by its plain path: both lead to the same
    // page.
    CefHeadless::RegisterPage("file:///p/page.html", [&] { return std::make_unique<CallingPage>(&answer); });
    CefRefPtr<CefBrowser> b = Create("/p/page.html");
    ASSERT_TRUE(b);

    auto events = log_.Take();
    // An assertion, since the indexes 0 to 3 below need all four events.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].what, "OnAfterCreated");
    EXPECT_TRUE(events[0].onUi);
    // These follow the UI event, so entry i is compared with event i + 1.
    const char* rendererSide[] = {"OnBrowserCreated", "OnContextCreated", "Execute native"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[size_t(i) + 1].what, rendererSide[i]);
        EXPECT_TRUE(events[size_t(i) + 1].onRenderer);
        EXPECT_FALSE(events[size_t(i) + 1].onUi);
    }
    EXPECT_EQ(answer, "a|b|");

    // The browser is a child of the frame, with an innermost input child.
    HWND bw = b->GetHost()->GetWindowHandle();
    EXPECT_EQ(GetParent(bw), frame_);
    HWND input = CefHeadless::InputWindow(b);
    ASSERT_TRUE(input);
    // Walks down the first child at each level until a window has none.
    HWND innermost = bw;
    while (GetWindow(innermost, GW_CHILD)) innermost = GetWindow(innermost, GW_CHILD);
    EXPECT_EQ(innermost, input);
    EXPECT_EQ(b->GetMainFrame()->GetURL().ToString(), "file:///p/page.html");
}

// The mark reaches the browser's windows inside the frame, not a popup the
// frame owns; the headless engine loads the page at once all the same.
TEST_F(CefBrowserTest, AWindowMarkedToWaitCoversItsBrowserOnly) {
    std::string answer;
    CefHeadless::RegisterPage("file:///p/held.html", [&] { return std::make_unique<CallingPage>(&answer); });
    EXPECT_FALSE(CefViewWhenShown(frame_));
    // Set before the browser exists, so its windows are found marked through the frame they lie
    // in.
    CefSetViewWhenShown(frame_);
    CefRefPtr<CefBrowser> b = Create("/p/held.html");
    ASSERT_TRUE(b);
    EXPECT_EQ(answer, "a|b|");
    EXPECT_TRUE(CefViewWhenShown(b->GetHost()->GetWindowHandle()));
    EXPECT_TRUE(CefViewWhenShown(CefHeadless::InputWindow(b)));
    // Without WS_CHILD the frame passed here becomes the popup's owner, not its parent.
    HWND popup = CreateWindowExW(0, L"CefTestFrame", L"popup", WS_POPUP, 0, 0, 10, 10, frame_, nullptr, nullptr,
                                 nullptr);
    EXPECT_FALSE(CefViewWhenShown(popup));
    DestroyWindow(popup);
}

TEST_F(CefBrowserTest, ScriptsRunInThePageAndCloseFromAnyThread) {
    CefRefPtr<CefBrowser> b = Create("/p/other.html");
    ASSERT_TRUE(b);
    log_.Take();
    b->GetMainFrame()->ExecuteJavaScript("D('f')", "", 0);
    ASSERT_TRUE(CefHeadless::WaitIdle());
    auto scripts = CefHeadless::Scripts(b->GetIdentifier());
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].code, "D('f')");
    // The default page fetched its text through the bound function.
    auto received = CefHeadless::Received(b->GetIdentifier());
    ASSERT_EQ(received.size(), 1u);
    // The text is the echo of the two arguments the default page passed, "getRet" and the
    // function's name.
    EXPECT_EQ(received[0].function, "f");
    EXPECT_EQ(received[0].text, "getRet|f|");

    HWND bw = b->GetHost()->GetWindowHandle();
    // The lambda holds its own reference to the browser. Joining only ends the request; the
    // closing itself is finished by the wait below.
    std::thread worker([b] { b->GetHost()->CloseBrowser(true); });
    worker.join();
    ASSERT_TRUE(CefHeadless::WaitIdle());
    EXPECT_FALSE(IsWindow(bw));
    // The reference kept here outlives the closing, but the browser no longer has a frame.
    EXPECT_FALSE(b->GetMainFrame());
    auto events = log_.Take();
    std::vector<std::string> names;
    for (auto& e : events) names.push_back(e.what);
    // The renderer side is taken down first, context before browser, and the client hears of it
    // last. "Execute native" comes from the script run above.
    EXPECT_EQ(names, (std::vector<std::string>{"Execute native", "OnContextReleased", "OnBrowserDestroyed",
                                               "OnBeforeClose"}));
    EXPECT_TRUE(events.back().onUi);
}

// A program that runs for days keeps no more of its scripts than a test
// looks back over: the oldest records go, the latest stay.
TEST_F(CefBrowserTest, TheRecordsOfScriptsStayWithinTheirBudget) {
    CefRefPtr<CefBrowser> b = Create("/p/other.html");
    ASSERT_TRUE(b);
    // Leading blanks are allowed before a call, so each script weighs over 256 KB and still
    // dispatches. 48 of them make 12 MB, and 4 MB has room for at most 16.
    const std::string filler(256 * 1024, ' ');
    for (int i = 0; i < 48; ++i) b->GetMainFrame()->ExecuteJavaScript(filler + "D('f" + std::to_string(i) + "')", "", 0);
    ASSERT_TRUE(CefHeadless::WaitIdle());
    auto scripts = CefHeadless::Scripts(b->GetIdentifier());
    ASSERT_FALSE(scripts.empty());
    EXPECT_LE(scripts.size(), 16u);  // 12 MB ran, 4 MB kept
    EXPECT_EQ(scripts.back().code, filler + "D('f47')");
    auto received = CefHeadless::Received(b->GetIdentifier());
    ASSERT_EQ(received.size(), 48u);  // small: all kept
    EXPECT_EQ(received.back().function, "f47");
    b->GetHost()->CloseBrowser(true);
    ASSERT_TRUE(CefHeadless::WaitIdle());
}

TEST_F(CefBrowserTest, ReloadMakesANewContextAndMessagesCrossSides) {
    int loads = 0;
    CefHeadless::RegisterPage("file:///p/r.html", [&loads] {
        struct Page : CefHeadless::ScriptedPage {
            explicit Page(int* n) : n_(n) {}
            void OnLoad(CefHeadless::PageScope& page) override {
                // A load counts only when all three functions are there already, so a context that
                // lost its bindings on reload would leave the count at 1.
                if (page.HasFunction("native") && page.HasFunction("cefQuery") && page.HasFunction("cefQueryCancel"))
                    ++*n_;
            }
            int* n_;
        };
        return std::make_unique<Page>(&loads);
    });
    CefRefPtr<CefBrowser> b = Create("/p/r.html");
    ASSERT_TRUE(b);
    log_.Take();
    b->Reload();
    ASSERT_TRUE(CefHeadless::WaitIdle());
    EXPECT_EQ(loads, 2);
    auto events = log_.Take();
    // Just the context is replaced: the browser is neither destroyed nor created again, and this
    // page calls nothing.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].what, "OnContextReleased");
    EXPECT_EQ(events[1].what, "OnContextCreated");

    // A message from the renderer side reaches the client on the UI thread.
    struct Client : TestClient {
        using TestClient::TestClient;
        bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId source,
                                      CefRefPtr<CefProcessMessage> m) override {
            log_->Add(m->GetName().ToString() + (source == PID_RENDERER ? " from renderer" : "") +
                      (m->GetArgumentList()->GetBool(0) ? " true" : " false"));
            return true;
        }
    };
    CefRefPtr<Client> client = new Client(&log_);
    // Create uses client_, so it is replaced first. The earlier client still holds the first
    // browser, while the new one starts with none, as Create expects.
    client_ = client.get();
    CefRefPtr<CefBrowser> b2 = Create("/p/r.html");
    ASSERT_TRUE(b2);
    log_.Take();
    // Sent from the renderer thread, so that the client sees PID_RENDERER as the source. The name,
    // source and flag join to "Focus from renderer true".
    CefPostTask(TID_RENDERER, CefCreateClosureTask([b2] {
                    auto m = CefProcessMessage::Create("Focus");
                    m->GetArgumentList()->SetBool(0, true);
                    b2->SendProcessMessage(PID_BROWSER, m);
                }));
    ASSERT_TRUE(CefHeadless::WaitIdle());
    events = log_.Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].what, "Focus from renderer true");
    EXPECT_TRUE(events[0].onUi);
}

TEST_F(CefBrowserTest, FileAddressesAreReportedPercentEncoded) {
    // In a plain path "%", "#" and "?" belong to the file's name and are encoded as %25, %23 and
    // %3F. In a file address "?" and "#" keep their meaning and an existing %20 is not encoded
    // twice. Other bytes are encoded one by one: C3 A9 gives %C3%A9.
    struct Case {
        std::string given, reported;
    } cases[] = {
        {"/p/my dir/\xC3\xA9t\xC3\xA9.html", "file:///p/my%20dir/%C3%A9t%C3%A9.html"},
        {"/p/100%/a#b?.html", "file:///p/100%25/a%23b%3F.html"},
        {"file:///p/my dir/a.html?q=1#top", "file:///p/my%20dir/a.html?q=1#top"},
        {"file:///p/my%20dir/a.html", "file:///p/my%20dir/a.html"},
        {"https://example.com/a b", "https://example.com/a b"},  // only file addresses here
    };
    for (auto& c : cases) {
        std::string seen;
        // Registered under the form given, found under the form reported.
        CefHeadless::RegisterPage(c.given, [&seen] {
            struct Page : CefHeadless::ScriptedPage {
                explicit Page(std::string* s) : s_(s) {}
                void OnLoad(CefHeadless::PageScope& page) override { *s_ = page.Url(); }
                std::string* s_;
            };
            return std::make_unique<Page>(&seen);
        });
        CefRefPtr<CefBrowser> b = Create(c.given);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->GetMainFrame()->GetURL().ToString(), c.reported);
        EXPECT_EQ(seen, c.reported);
        // Closed within the round: the page points to this round's local string, and the shared
        // client must be without a browser before the next Create.
        b->GetHost()->CloseBrowser(true);
        ASSERT_TRUE(CefHeadless::WaitIdle());
    }
}

TEST_F(CefBrowserTest, ScriptValuesStayOnTheirThreadInsideAContext) {
    // Both flags start at the opposite of what is expected, so a page or task that never ran fails
    // the test.
    struct Kept {
        CefRefPtr<CefV8Value> text, global;
        bool madeWithoutContext = true;
        bool usedOnRenderer = false;
    } kept;
    CefHeadless::RegisterPage("/p/v.html", [&kept] {
        struct Page : CefHeadless::ScriptedPage {
            explicit Page(Kept* k) : k_(k) {}
            void OnLoad(CefHeadless::PageScope& page) override {
                k_->text = CefV8Value::CreateString("page text");
                k_->global = page.Context()->GetGlobal();
                k_->usedOnRenderer = k_->text->GetStringValue() == CefString("page text") &&
                                     k_->global->GetValue("native") != nullptr;
            }
            Kept* k_;
        };
        return std::make_unique<Page>(&kept);
    });
    CefRefPtr<CefBrowser> b = Create("/p/v.html");
    ASSERT_TRUE(b);
    EXPECT_TRUE(kept.usedOnRenderer);
    ASSERT_TRUE(kept.text && kept.global);
    // Use on the page's own thread inside its context counts as no misuse, which gives the counts
    // below a zero to start from.
    EXPECT_EQ(CefHeadless::ScriptMisuses(), 0u);

    // On the renderer but with no context entered: nothing is made.
    CefPostTask(TID_RENDERER, CefCreateClosureTask([&kept] {
                    kept.madeWithoutContext = CefV8Value::CreateString("x") != nullptr;
                }));
    ASSERT_TRUE(CefHeadless::WaitIdle());
    EXPECT_FALSE(kept.madeWithoutContext);
    EXPECT_EQ(CefHeadless::ScriptMisuses(), 1u);

    // On this (the UI) thread: values of the page answer as dead handles,
    // and none can be made.
    EXPECT_FALSE(kept.text->IsValid());
    EXPECT_FALSE(kept.text->IsString());
    EXPECT_EQ(kept.text->GetStringValue().ToString(), "");
    EXPECT_FALSE(kept.global->GetValue("native"));
    EXPECT_FALSE(kept.global->SetValue("x", kept.text, V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_FALSE(CefV8Value::CreateInt(1));
    // The count adds up: 1 from the renderer task and 5 from the calls on this thread. A call
    // added or removed above changes it.
    EXPECT_EQ(CefHeadless::ScriptMisuses(), 6u);
    expectedMisuses_ = 6;
    kept = Kept();  // let go (releasing on any thread is allowed)
}

TEST_F(CefBrowserTest, InputToADisabledWindowIsRefused) {
    CefRefPtr<CefBrowser> b = Create("/p/input.html");
    ASSERT_TRUE(b);
    HWND input = CefHeadless::InputWindow(b);
    // The frame the browser lies in is disabled (a modal box is up over it).
    EnableWindow(frame_, FALSE);
    EXPECT_FALSE(CefHeadless::InjectKey(b, 'A', true));
    EXPECT_TRUE(CefHeadless::ContextMenu(b, 1, 1, CM_TYPEFLAG_PAGE, 0).empty());
    EXPECT_FALSE(CefHeadless::DragEnter(b, CefDragData::Create()));
    EXPECT_FALSE(CefHeadless::FocusNode(b, true));
    MSG msg;
    // A refused key must leave nothing in the input window's queue either.
    EXPECT_FALSE(PeekMessageW(&msg, input, 0, 0, PM_NOREMOVE));
    EnableWindow(frame_, TRUE);
    // The same calls work once the frame is enabled, so the refusals above came from its disabled
    // state alone.
    EXPECT_TRUE(CefHeadless::InjectKey(b, 'A', true));
    EXPECT_FALSE(CefHeadless::ContextMenu(b, 1, 1, CM_TYPEFLAG_PAGE, 0).empty());
    EXPECT_TRUE(PeekMessageW(&msg, input, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE));
}

TEST_F(CefBrowserTest, QuitEndsTheMessageLoopFromAnyThread) {
    std::thread worker([] { CefQuitMessageLoop(); });
    // The worker has ended before the loop starts, so a quit that arrives early must be kept; if
    // it were lost, the next line would not return.
    worker.join();
    CefRunMessageLoop();  // returns once the quit arrives
    SUCCEED();
}

TEST_F(CefBrowserTest, UiTasksRunInsideNestedLoops) {
    // A task posted from the renderer reaches the UI thread while it sits in
    // a nested message loop.
    std::atomic<bool> ran{false};
    // Two hops: the renderer task posts the UI task, which can run only while this thread handles
    // its messages.
    CefPostTask(TID_RENDERER, CefCreateClosureTask([&ran] {
                    CefPostTask(TID_UI, CefCreateClosureTask([&ran] { ran = true; }));
                }));
    // The flag is a local captured by reference; waiting for it here keeps it alive until the UI
    // task has set it.
    EXPECT_TRUE(Win32Model::RunLoopUntil([&] { return ran.load(); }));
}

}  // namespace
