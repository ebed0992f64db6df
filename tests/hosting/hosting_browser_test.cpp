// The hosting libraries with running browsers: the host library loaded from
// the program folder, page calls on the renderer thread, client-to-page
// calls through the queue and "getRet", the handler's input rules, and the
// registries over a browser's life.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "Viewgate2.h"
#include "WebAdapter.h"
#include "cef_headless.h"
#include "hook.h"
#include "win32_model.h"

namespace {

// ------------------------------------------------------------ the program's half
// What the main program does with page calls, reduced to what these tests need.
struct Program {
    // Taken around the reads of hosts, onCall and dispatcher that happen on the renderer and UI
    // threads. The two vectors at the end are used without it, since FrameProc fills them and the
    // tests read them between pumps.
    std::mutex m;
    std::map<HWND, Viewgate2*> hosts;
    std::function<void(HWND, const CefV8ValueList&)> onCall;  // any other page call (renderer thread)
    std::string dispatcher = "JYCCALL";
    std::vector<LPARAM> released;  // UI thread
    std::vector<HotKeys> hotKeys;  // UI thread

    // Answers null for a window without a host. The lock covers only the lookup; the pointer stays
    // usable afterwards because hosts are deleted in TearDown, once the framework is shut down.
    Viewgate2* HostOf(HWND parent) {
        std::lock_guard<std::mutex> g(m);
        auto it = hosts.find(parent);
        return it == hosts.end() ? nullptr : it->second;
    }
};
Program* g_program = nullptr;

// The function a page calls to reach the program. A two-argument call starting with "getRet" is
// answered from the host's return-value queue, and the rest goes to the test's onCall. It keeps
// the parent window, not the host, so each call finds whichever host that window has at that
// moment.
class EntryHandler : public CefV8Handler {
public:
    explicit EntryHandler(HWND parent) : parent_(parent) {}
    bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& args, CefRefPtr<CefV8Value>& retval,
                 CefString&) override {
        Viewgate2* host = g_program->HostOf(parent_);
        // All three conditions must hold: without a host for the window, even a "getRet" call
        // falls through to onCall.
        if (args.size() == 2 && host && args[0]->GetStringValue() == CefString("getRet")) {
            retval = CefV8Value::CreateString(host->GetRetValue(args[1]->GetStringValue().ToWString()));
            return true;
        }
        // The callback is copied under the lock and run after it is released. It may block, as the
        // round-trip test does when it joins a worker, and it may call HostOf, which takes the
        // same non-recursive mutex.
        std::function<void(HWND, const CefV8ValueList&)> onCall;
        {
            std::lock_guard<std::mutex> g(g_program->m);
            onCall = g_program->onCall;
        }
        if (onCall) onCall(parent_, args);
        // Returning true marks the call as handled even when no callback is set; the page then
        // gets no value back.
        return true;
    }

private:
    HWND parent_;
    IMPLEMENT_REFCOUNTING(EntryHandler);
};

// Binds the entry function into script contexts. For a new context it goes from the browser id to
// the parent window and from there to the function name, both through the host's static
// registries, so a browser missing from either one gets no entry function.
class ProgramApp : public CefApp, public CefRenderProcessHandler {
public:
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override {
        router_->OnContextCreated(browser, frame, context);  // the delegates come first
        HWND parent = Viewgate2::GetParentHwndByBrowserId(browser->GetIdentifier());
        // Checked against the frame's own address and not the main page's, because a program page
        // can hold a foreign subframe that must not get the function.
        if (!parent || !Viewgate2::IsProgramPageUrl(frame->GetURL().ToWString())) return;
        std::wstring name = Viewgate2::GetJsCallCppFuncNameByHwnd(parent);
        if (name.empty()) return;
        // The handler is bound under the name registered for this window, so two windows can
        // expose different names, such as JSCallAsFunction and JSCallAsChatFunction.
        context->GetGlobal()->SetValue(name, CefV8Value::CreateFunction(name, new EntryHandler(parent)),
                                       V8_PROPERTY_ATTRIBUTE_NONE);
    }
    CefRefPtr<CefMessageRouterRendererSide> router_ =
        CefMessageRouterRendererSide::Create(CefMessageRouterConfig());
    IMPLEMENT_REFCOUNTING(ProgramApp);
};

// The main program replaces the browser's input window procedure and passes
// every message on to the one it replaced.
WNDPROC g_inputProc = nullptr;
// Counts key presses only. Releases pass through InputProc as well but leave the count alone,
// which matters for the total checked at the end of the hot key test.
int g_inputKeys = 0;
// The saved procedure must be called for each message, counted or not; otherwise the handling
// installed before it would no longer see any input.
LRESULT CALLBACK InputProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_KEYDOWN) ++g_inputKeys;
    return CallWindowProcW(g_inputProc, hwnd, msg, wp, lp);
}

// Window procedure of the test frames. It plays the receiving end of the hosting library's
// messages: it takes ownership of released texts and keeps a copy of each recorded hot key.
LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case kMsgReleaseJsText:
            // The address is stored as a plain number before the text is freed. Tests may compare
            // it with a pointer they kept, but must not read through it.
            g_program->released.push_back(lp);
            std::free(reinterpret_cast<char*>(lp));
            return 0;
        case kMsgHotKeyRecorded:
            // Copied by value, so later checks do not depend on how long the storage behind lp
            // lives.
            g_program->hotKeys.push_back(*reinterpret_cast<const HotKeys*>(lp));
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

// Allocates with malloc because FrameProc gives the text back with free. Each copy is meant for
// one call, which takes it over.
char* Copy(const char* text) {
    char* p = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    std::strcpy(p, text);
    return p;
}

// Any thread: the page call made by the UI thread, as the program's windows
// make it (the work owns its text until the bridge takes a copy over).
void PostPageCall(HWND parent, const char* function, std::string text) {
    // The text is moved into the task, but function is captured as a bare pointer, so callers must
    // pass a literal or something else that outlives the task. The host, too, is looked up when
    // the task runs and not when it is posted.
    CefPostTask(TID_UI, CefCreateClosureTask([parent, function, text = std::move(text)] {
        std::string dispatcher;
        {
            // Copied out in a block of its own because HostOf, called just below, locks the same
            // mutex; holding it across that call would deadlock.
            std::lock_guard<std::mutex> g(g_program->m);
            dispatcher = g_program->dispatcher;
        }
        CWebAdapter::CallV8Js(g_program->HostOf(parent), function, Copy(text.c_str()), dispatcher.c_str());
    }));
}

// ------------------------------------------------------------ fixture
class HostingTest : public ::testing::Test {
protected:
    // The order matters: the program folder and g_program must be in place before CefInitialize
    // receives the app, because the app's handlers read both as soon as a context is created. The
    // frame class and the first frame are ready by then too.
    void SetUp() override {
        Win32Model::Reset();
        CefHeadless::ResetRecords();
        // The folder comes from the environment, so a test started by hand without this variable
        // stops here with the hint.
        const char* dir = std::getenv("VANTRO_PROGRAM_DIR");
        ASSERT_TRUE(dir) << "run through ctest";
        programDir_ = dir;
        Viewgate2::SetProgramFolder(CefString(programDir_).ToWString());
        g_program = new Program();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = FrameProc;
        wc.lpszClassName = L"HostingTestFrame";
        RegisterClassExW(&wc);
        frame_ = NewFrame();
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), new ProgramApp(), nullptr));
    }
    // Takes things down from the outside in: browsers close, the remaining work runs out, the
    // framework stops, and only then are hosts and attributes deleted, when no task can still use
    // them. The windows go after the hosts.
    void TearDown() override {
        // Reaches only the host currently registered for each frame. A test that puts a second
        // host on a frame closes the first one itself.
        for (auto& h : g_program->hosts) h.second->CloseAllBrowsers();
        CefHeadless::WaitIdle();
        CefShutdown();
        // Nothing here leans on what a real engine refuses.
        EXPECT_EQ(CefHeadless::ScriptMisuses(), 0u);
        for (auto& h : g_program->hosts) delete h.second;
        for (auto* h : retired_) delete h;
        for (auto* a : attrs_) delete a;
        for (HWND f : frames_) DestroyWindow(f);
        // The last pump has to run before g_program is deleted, since FrameProc writes into it
        // when a release message is still waiting.
        Win32Model::PumpMessages();
        delete g_program;
        g_program = nullptr;
        // An empty folder brings back the default, so one test's folder does not carry over into
        // the next.
        Viewgate2::SetProgramFolder(L"");
        CefHeadless::ResetRecords();
    }

    // Each frame is remembered so that TearDown destroys it; tests do not destroy frames
    // themselves.
    HWND NewFrame() {
        HWND f = CreateWindowExW(0, L"HostingTestFrame", L"page", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr,
                                 nullptr, nullptr, nullptr);
        frames_.push_back(f);
        return f;
    }
    std::string PageUrl(const std::string& name) const { return "file://" + programDir_ + "/html/" + name; }

    // The creator's path: the script bridge loads the host library.
    Viewgate2* CreateHost(HWND frame, const wchar_t* page, const wchar_t* entry = L"JSCallAsFunction") {
        // An attribute object comes back even when the library cannot be loaded. Its m_pViewgate2
        // is null then, so nothing is registered and the caller gets null.
        CWebAttr* attr = CWebAdapter::CreateWebBrower2(nullptr, page, frame, entry);
        attrs_.push_back(attr);
        if (attr->m_pViewgate2) {
            std::lock_guard<std::mutex> g(g_program->m);
            // Hosts are never destroyed while their window lives; the last
            // one made on a frame answers for it.
            if (g_program->hosts.count(frame)) retired_.push_back(g_program->hosts[frame]);
            g_program->hosts[frame] = attr->m_pViewgate2;
        }
        return attr->m_pViewgate2;
    }
    // Usable only after the browser exists, so tests call it after WaitIdle; before that there may
    // be no main browser to ask.
    static int BrowserId(Viewgate2* host) { return host->GetCefHandle()->GetMainBrowser()->GetIdentifier(); }

    std::string programDir_;
    HWND frame_ = nullptr;
    std::vector<HWND> frames_;
    std::vector<CWebAttr*> attrs_;
    std::vector<Viewgate2*> retired_;
};

// Follows one exchange all the way: page load, entry call, worker thread, task on the UI thread,
// queued text, script call, and the page's fetch of the text. Two texts for one function name show
// that they arrive in the order sent.
TEST_F(HostingTest, PageRoundTripThroughTheQueueAndGetRet) {
    // The page reports it has loaded; the client answers from a worker
    // thread through work for the UI thread, twice for the same page function.
    CefHeadless::RegisterPage(PageUrl("main.html"), [] {
        struct Page : CefHeadless::ScriptedPage {
            void OnLoad(CefHeadless::PageScope& page) override { page.CallEntry({"loadComplete"}); }
        };
        return std::make_unique<Page>();
    });
    std::vector<std::string> calls;
    // Set before the browser is created, so no renderer call can read onCall while it is being
    // assigned. The captured vector is filled on the renderer thread and read only after WaitIdle.
    g_program->onCall = [&calls](HWND parent, const CefV8ValueList& args) {
        calls.push_back(args[0]->GetStringValue().ToString());
        std::thread worker([parent] {
            PostPageCall(parent, "Set_Push_Msg", "{\"n\":1}");
            PostPageCall(parent, "Set_Push_Msg", "{\"n\":2}");
        });
        // Waits for the two posts, not for the calls they stand for. Because one worker makes both
        // posts, their order is fixed.
        worker.join();
    };
    Viewgate2* host = CreateHost(frame_, L"\\html\\main.html");
    ASSERT_TRUE(host);
    ASSERT_TRUE(CefHeadless::WaitIdle());

    EXPECT_EQ(calls, std::vector<std::string>{"loadComplete"});
    int id = BrowserId(host);
    auto scripts = CefHeadless::Scripts(id);
    ASSERT_EQ(scripts.size(), 2u);
    // The script carries only the function name. The text stays in the host's queue until the page
    // asks for it, which is why both scripts can look the same while the received texts differ.
    EXPECT_EQ(scripts[0].code, "JYCCALL('Set_Push_Msg')");
    auto received = CefHeadless::Received(id);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].function, "Set_Push_Msg");
    EXPECT_EQ(received[0].text, "{\"n\":1}");
    EXPECT_EQ(received[1].text, "{\"n\":2}");
    // An empty answer shows that the page took both texts and left none behind under this name.
    EXPECT_EQ(host->GetRetValue(L"Set_Push_Msg"), L"");
    EXPECT_EQ(g_program->released.size(), 2u);  // both copies freed by the window
}

TEST_F(HostingTest, CreationFillsTheRegistriesLaterOnTheUiThread) {
    Viewgate2* host = CreateHost(frame_, L"\\html\\main.html");
    ASSERT_TRUE(host);
    // The parent window is known as soon as the host is made, while the frame and the browser
    // window appear only with the work that WaitIdle waits for.
    EXPECT_EQ(host->GetParentHwnd(), frame_);
    EXPECT_FALSE(host->GetCefFrameObj());
    EXPECT_EQ(host->GetBrowserHwnd(), nullptr);
    // A call before the frame exists runs and queues nothing, but its text
    // is still released.
    char* early = Copy("early");
    CWebAdapter::CallV8Js(host, "early", early, "JYCCALL");
    ASSERT_TRUE(CefHeadless::WaitIdle());

    ASSERT_TRUE(host->GetCefFrameObj());
    EXPECT_EQ(host->GetCefFrameObj()->GetURL().ToString(), PageUrl("main.html"));
    HWND bw = host->GetBrowserHwnd();
    ASSERT_TRUE(bw);
    EXPECT_EQ(GetParent(bw), frame_);
    int id = BrowserId(host);
    EXPECT_EQ(Viewgate2::GetParentHwndByBrowserId(id), frame_);
    EXPECT_EQ(Viewgate2::GetBrowserHwndByBrowserId(frame_), bw);
    EXPECT_EQ(Viewgate2::GetJsCallCppFuncNameByHwnd(frame_), L"JSCallAsFunction");
    EXPECT_TRUE(CefHeadless::Scripts(id).empty());
    EXPECT_EQ(host->GetRetValue(L"early"), L"");
    // Compares addresses only; by now the window has freed the text that early points to.
    EXPECT_EQ(g_program->released, std::vector<LPARAM>{LPARAM(early)});

    // Closing from another thread; the registries keep answering, and a
    // new browser on the same window replaces its entries.
    std::thread([host] { host->CloseAllBrowsers(); }).join();
    ASSERT_TRUE(CefHeadless::WaitIdle());
    // The browser window is destroyed, yet the next lines still get its handle from the registry.
    // A handle from there says which window was registered, not that it still exists.
    EXPECT_FALSE(IsWindow(bw));
    EXPECT_EQ(Viewgate2::GetParentHwndByBrowserId(id), frame_);
    EXPECT_EQ(Viewgate2::GetBrowserHwndByBrowserId(frame_), bw);
    // The frame now has a second host, and CreateHost moves the closed first one to retired_.
    Viewgate2* second = CreateHost(frame_, L"\\html\\chat.html", L"JSCallAsChatFunction");
    ASSERT_TRUE(second);
    ASSERT_TRUE(CefHeadless::WaitIdle());
    EXPECT_NE(second->GetBrowserHwnd(), bw);
    EXPECT_EQ(Viewgate2::GetBrowserHwndByBrowserId(frame_), second->GetBrowserHwnd());
    EXPECT_EQ(Viewgate2::GetJsCallCppFuncNameByHwnd(frame_), L"JSCallAsChatFunction");
    // Entries keyed by the parent window are replaced, but this one is keyed by browser id. Both
    // ids therefore lead to the same frame, the closed browser's as well as the new one's.
    EXPECT_EQ(Viewgate2::GetParentHwndByBrowserId(id), frame_);
    EXPECT_EQ(Viewgate2::GetParentHwndByBrowserId(BrowserId(second)), frame_);
}

TEST_F(HostingTest, ScriptTextIsEscapedAndReachesThePageIntact) {
    Viewgate2* host = CreateHost(frame_, L"\\html\\main.html");
    ASSERT_TRUE(CefHeadless::WaitIdle());
    int id = BrowserId(host);
    // Holds each kind of character that could end or change a quoted script string: both quotes, a
    // backslash and a line feed.
    const std::string name = "it's \"quoted\" \\ back\nnext";
    CWebAdapter::CallV8Js(host, name.c_str(), Copy("text one"), "JYCCALL");
    // This page's dispatcher takes no line feeds in its call.
    CWebAdapter::CallV8Js(host, "per\nson", Copy("card"), "setPersonInfo");
    // A dispatcher that is not a plain name runs nothing.
    CWebAdapter::CallV8Js(host, "x", Copy("never"), "x');evil('");
    ASSERT_TRUE(CefHeadless::WaitIdle());

    auto scripts = CefHeadless::Scripts(id);
    // Three calls give two scripts, because the third is refused for its dispatcher name.
    ASSERT_EQ(scripts.size(), 2u);
    // The line feed is kept here as the two characters \n, while for setPersonInfo it is dropped
    // altogether, so "per\nson" arrives as 'person'.
    EXPECT_EQ(scripts[0].code, "JYCCALL('it\\'s \\\"quoted\\\" \\\\ back\\nnext')");
    EXPECT_EQ(scripts[1].code, "setPersonInfo('person')");
    auto received = CefHeadless::Received(id);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].function, name);
    EXPECT_EQ(received[0].text, "text one");
    EXPECT_EQ(received[1].function, "person");
    // The page asks for its text under the name it was called with, "person". Getting "card" back
    // shows that the text was queued under the shortened name and not under "per\nson".
    EXPECT_EQ(received[1].text, "card");
    // The refused call queued nothing either, so no text waits for a page that was never told of
    // it.
    EXPECT_EQ(host->GetRetValue(L"x"), L"");
    // All three texts are released, the refused call's included: ownership passes to the bridge
    // whether or not a script runs.
    EXPECT_EQ(g_program->released.size(), 3u);
}

// The person card takes its text in the call itself, as info.html does,
// and never asks for it: a card shown queues nothing for the session.
TEST_F(HostingTest, ACardTextInTheCallLeavesNothingQueued) {
    // Replaces the page's reaction to a script with one that only notes the call's argument and
    // never sends "getRet". Whatever lands in the queue therefore stays there and can be counted.
    struct CardPage : CefHeadless::ScriptedPage {
        void OnScript(CefHeadless::PageScope& page, const std::string& code) override {
            std::string dispatcher, function;
            if (CefHeadless::ParseDispatcherCall(code, &dispatcher, &function)) page.Record(function, "");
        }
    };
    CefHeadless::RegisterPage(PageUrl("card.html"), [] { return std::make_unique<CardPage>(); });
    Viewgate2* host = CreateHost(frame_, L"\\html\\card.html");
    ASSERT_TRUE(CefHeadless::WaitIdle());
    const int id = BrowserId(host);
    for (int i = 0; i < 50; ++i) {
        const std::string card = "{\"MSG\":[{\"name\":\"member " + std::to_string(i) + "\"}]}";
        // The whole card is passed as the function name and the text is null. A null text must add
        // no queue entry; otherwise each different card would leave one behind, fifty in this
        // loop.
        CWebAdapter::CallV8Js(host, card.c_str(), nullptr, "setPersonInfo");
    }
    ASSERT_TRUE(CefHeadless::WaitIdle());
    EXPECT_EQ(CefHeadless::Received(id).size(), 50u);
    EXPECT_EQ(host->GetRetValuesCount(), 0u);
    // A call with a text still waits for the page to fetch it.
    CWebAdapter::CallV8Js(host, "Name", Copy("text"), "setPersonInfo");
    ASSERT_TRUE(CefHeadless::WaitIdle());
    // The page does not fetch, so this entry remains until the test itself takes it on the next
    // line.
    EXPECT_EQ(host->GetRetValuesCount(), 1u);
    EXPECT_EQ(host->GetRetValue(L"Name"), L"text");
}

TEST_F(HostingTest, EntryFunctionOnlyInTheProgramsOwnPages) {
    // Collects, by page address, whether the entry function was there at load time. Pages write to
    // it on the renderer thread, hence the mutex; it must outlive their loading, which the
    // WaitIdle calls see to.
    struct Seen {
        std::mutex m;
        std::map<std::string, bool> bound;
    } seen;
    auto probe = [&seen] {
        struct Page : CefHeadless::ScriptedPage {
            explicit Page(Seen* s) : s_(s) {}
            void OnLoad(CefHeadless::PageScope& page) override {
                std::lock_guard<std::mutex> g(s_->m);
                s_->bound[page.Url()] = page.HasFunction("JSCallAsFunction");
            }
            Seen* s_;
        };
        return std::make_unique<Page>(&seen);
    };
    const std::string foreign = "https://ads.example/frame.html";
    CefHeadless::RegisterPage(PageUrl("main.html"), probe);
    CefHeadless::RegisterPage(PageUrl("inner.html"), probe);
    CefHeadless::RegisterPage(foreign, probe);
    Viewgate2* host = CreateHost(frame_, L"\\html\\main.html");
    ASSERT_TRUE(CefHeadless::WaitIdle());
    auto browser = host->GetCefHandle()->GetMainBrowser();
    EXPECT_GT(CefHeadless::CreateSubFrame(browser, "ad", foreign), 0);
    // One of the program's own pages in a subframe, to show that the address decides and not
    // whether the frame is the main one.
    EXPECT_GT(CefHeadless::CreateSubFrame(browser, "own", PageUrl("inner.html")), 0);
    ASSERT_TRUE(CefHeadless::WaitIdle());
    std::lock_guard<std::mutex> g(seen.m);
    // Comparing the whole map also proves that all three pages loaded; a page that never ran would
    // be missing instead of passing unnoticed.
    EXPECT_EQ(seen.bound, (std::map<std::string, bool>{
                              {PageUrl("main.html"), true}, {PageUrl("inner.html"), true}, {foreign, false}}));
}

TEST_F(HostingTest, HotKeyRecordingReportsKeysToTheWindow) {
    Viewgate2* host = CreateHost(frame_, L"\\html\\settings.html");
    ASSERT_TRUE(CefHeadless::WaitIdle());
    auto browser = host->GetCefHandle()->GetMainBrowser();
    HWND input = CefHeadless::InputWindow(browser);
    g_inputKeys = 0;
    // The old procedure returned here is what InputProc forwards to. It is stored before the first
    // key is injected, so no key finds it unset.
    g_inputProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(input, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&InputProc)));
    // Injects one key and pumps, so any report has already reached FrameProc on return and hotKeys
    // can be checked at once.
    auto press = [&](int code, bool down = true) {
        ASSERT_TRUE(CefHeadless::InjectKey(browser, code, down));
        Win32Model::PumpMessages();
    };
    press('A');  // not recording: nothing is sent
    EXPECT_TRUE(g_program->hotKeys.empty());

    // The settings page turns recording on from the renderer thread.
    CefPostTask(TID_RENDERER, CefCreateClosureTask([host] { host->SetHotKeys(); }));
    // Recording is switched on by a task, so the test has to wait for it before pressing the next
    // key.
    ASSERT_TRUE(CefHeadless::WaitIdle());
    // 17 and 16 are the Windows key codes for Ctrl and Shift. Pressing them alone reports nothing;
    // they only mark the one record that K produces.
    press(17);
    press(16);
    press('K');
    // Without these releases, the cases below would still be reported with Ctrl and Shift held.
    press(17, false);
    press(16, false);
    ASSERT_EQ(g_program->hotKeys.size(), 1u);
    HotKeys k = g_program->hotKeys[0];
    EXPECT_EQ(k.key, 'K');
    EXPECT_TRUE(k.ctrl);
    EXPECT_TRUE(k.shift);
    EXPECT_FALSE(k.alt);
    EXPECT_EQ(k.vk, 75);

    struct Case {
        int code;
        char key;
    } cases[] = {{116, 'K'}, {189, '-'}, {219, '['}, {200, '['}, {'7', '7'}};
    // The order of the cases matters. Codes 116 and 200 report the same character as the key
    // reported before them, 'K' and '[', while vk does take the new code.
    for (auto& c : cases) {
        g_program->hotKeys.clear();
        press(c.code);
        ASSERT_EQ(g_program->hotKeys.size(), 1u) << c.code;
        EXPECT_EQ(g_program->hotKeys[0].vk, c.code);
        EXPECT_EQ(g_program->hotKeys[0].key, c.key) << c.code;
        EXPECT_FALSE(g_program->hotKeys[0].ctrl || g_program->hotKeys[0].shift || g_program->hotKeys[0].alt);
    }

    CefPostTask(TID_RENDERER, CefCreateClosureTask([host] { host->UnSetHotKeys(); }));
    ASSERT_TRUE(CefHeadless::WaitIdle());
    g_program->hotKeys.clear();
    press('B');
    EXPECT_TRUE(g_program->hotKeys.empty());
    // Four presses come before the cases (A, 17, 16 and K), five in them and B after them, which
    // makes ten. The two releases are not counted, and recording being on or off makes no
    // difference.
    EXPECT_EQ(g_inputKeys, 10);  // every key went through the replaced procedure
}

TEST_F(HostingTest, DragsDownloadsAndDeveloperTools) {
    Viewgate2* host = CreateHost(frame_, L"\\html\\main.html");
    ASSERT_TRUE(CefHeadless::WaitIdle());
    auto browser = host->GetCefHandle()->GetMainBrowser();

    // The answer depends on what is dragged: a file gives false, a bare link gives true.
    auto file = CefDragData::Create();
    file->AddFile("/tmp/x.txt", "x.txt");
    EXPECT_FALSE(CefHeadless::DragEnter(browser, file));
    auto link = CefDragData::Create();
    link->SetLinkURL("https://example.com/");
    EXPECT_TRUE(CefHeadless::DragEnter(browser, link));
    EXPECT_FALSE(CefHeadless::Download(browser, "https://example.com/a.zip", "a.zip"));

    // A user's menu never offers the inspector; a developer's does.
    auto items = CefHeadless::ContextMenu(browser, 12, 34, CM_TYPEFLAG_PAGE, 0);
    for (auto& i : items) EXPECT_NE(i.commandId, kInspectElementCommand);
    // Set while the browser is already running, so this also shows that the variable is looked up
    // when a menu is built and not once at startup.
    setenv("VANTRO_DEVTOOLS", "1", 1);
    // The last argument is the command to choose. Choosing the inspector opens the tools at the
    // point of the click, so 12 and 34 must come back below.
    items = CefHeadless::ContextMenu(browser, 12, 34, CM_TYPEFLAG_PAGE, kInspectElementCommand);
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items.back().commandId, kInspectElementCommand);
    EXPECT_EQ(items.back().label, "Inspect Element");
    EXPECT_EQ(items[items.size() - 2].commandId, 0);  // separator before it
    auto dev = CefHeadless::DevToolsOpened();
    ASSERT_EQ(dev.size(), 1u);
    EXPECT_EQ(dev[0].at.x, 12);
    EXPECT_EQ(dev[0].at.y, 34);
    wchar_t title[32] = {};
    GetWindowTextW(dev[0].window, title, 32);
    EXPECT_EQ(std::wstring(title), L"DevTools");
    EXPECT_EQ(DWORD(GetWindowLongW(dev[0].window, GWL_STYLE)), DWORD(0x16CF0000));
    // The tools window is owned by the frame that hosts the page, not by the browser's own child
    // window.
    EXPECT_EQ(GetWindow(dev[0].window, GW_OWNER), frame_);

    // Menus that are not for a page or frame get no such item.
    items = CefHeadless::ContextMenu(browser, 0, 0, CM_TYPEFLAG_LINK, 0);
    // The environment belongs to the whole process, so the variable is removed before later tests
    // run.
    unsetenv("VANTRO_DEVTOOLS");
    for (auto& i : items) EXPECT_NE(i.commandId, kInspectElementCommand);
}

// A link the user follows out of the page (a mail's body): a web address
// goes to the program's link opener (the hook the pages' "openLink" raises
// too) and the page stays; another address goes nowhere; the program's own
// pages, and what scripts load, go on.
std::vector<std::string> g_opened;
// Stands in for the program's link opener. It copies the address, because the pointer is only
// handed over for the call.
int RecordOpened(void*, std::string, std::string, void* p) {
    g_opened.push_back(static_cast<const char*>(p));
    return 0;
}

TEST_F(HostingTest, LinksFollowedOutOfThePageOpenInTheUsersBrowser) {
    Viewgate2* host = CreateHost(frame_, L"\\html\\main.html");
    ASSERT_TRUE(CefHeadless::WaitIdle());
    auto browser = host->GetCefHandle()->GetMainBrowser();
    const int slot = hook_RegMsgCall("hook_open_url_link", &RecordOpened, nullptr);
    g_opened.clear();
    // The page's own address with a fragment added, which must still count as a program page.
    const std::string own = "file://" + CefString(Viewgate2::GetProgramFolder()).ToString() + "/html/main.html#top";
    // In each case, user tells whether the user or a script started the navigation, goesOn is the
    // expected result, and opened is the address the hook must receive, or null when it must not
    // be called. The upper-case HTTP row shows that the scheme is matched without regard to case
    // and the address is handed on unchanged.
    struct Case {
        std::string url;
        bool user, goesOn;
        const char* opened;
    } cases[] = {
        {"https://example.com/report?id=1", true, false, "https://example.com/report?id=1"},
        {"HTTP://example.com/", true, false, "HTTP://example.com/"},
        {"file:///etc/passwd", true, false, nullptr},
        {"javascript:alert(1)", true, false, nullptr},
        {own, true, true, nullptr},
        {"https://example.com/by-script", false, true, nullptr},
    };
    for (const Case& c : cases) {
        g_opened.clear();
        EXPECT_EQ(CefHeadless::LinkClicked(browser, c.url, c.user), c.goesOn) << c.url;
        EXPECT_EQ(g_opened, c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{}) << c.url;
    }
    // The registration is not tied to the fixture, so the slot is given back here; otherwise later
    // tests would still call RecordOpened.
    hook_UnRegMsg("hook_open_url_link", slot);
}

TEST_F(HostingTest, MissingHostLibraryShowsTheErrorBoxAndYieldsNull) {
    // A writable array and not a string literal, because mkdtemp replaces the X characters in
    // place.
    char pattern[] = "/tmp/vantro-hosting-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    std::string dir = pattern;
    Viewgate2::SetProgramFolder(CefString(dir).ToWString());
    // Discards dialogs recorded earlier, so the count below covers this load only.
    Win32Model::TakeDialogCalls();

    Viewgate2* host = CreateHost(frame_, L"\\html\\main.html");
    EXPECT_EQ(host, nullptr);
    auto calls = Win32Model::TakeDialogCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "MessageBox");
    EXPECT_EQ(calls[0].owner, nullptr);
    EXPECT_EQ(calls[0].caption, L"hosting_browser_test");
    EXPECT_TRUE(calls[0].flags & MB_ICONERROR);
    std::wstring expected = L"::LoadLibraryW failed: \npath=" + CefString(dir).ToWString() + L"/libviewgate2.so\n";
    // Only the beginning is compared; the reason after it comes from the system's loader and can
    // differ between systems.
    EXPECT_EQ(calls[0].text.substr(0, expected.size()), expected);
    EXPECT_GT(calls[0].text.size(), expected.size());  // the loader's reason follows

    // A library without the loader.
    std::filesystem::copy_file(NOT_A_HOST_LIBRARY, dir + "/libviewgate2.so");
    // The file now loads but lacks the entry point, so the failure moves one step further and has
    // a different message.
    EXPECT_EQ(CreateHost(frame_, L"\\html\\main.html"), nullptr);
    calls = Win32Model::TakeDialogCalls();
    ASSERT_EQ(calls.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a "begins with" check that
    // leaves the rest of the text open.
    EXPECT_EQ(calls[0].text.rfind(L"Failed to find dllLauncherEntryPoint function: ", 0), 0u);

    // Calls to a window without a host do nothing.
    CWebAdapter::CallV8Js(nullptr, "f", "text", "JYCCALL");
    EXPECT_TRUE(g_program->released.empty());
    std::filesystem::remove_all(dir);
}

TEST_F(HostingTest, ValueStringsHandTheirTextToTheWindow) {
    Viewgate2* host = CreateHost(frame_, L"\\html\\main.html");
    ASSERT_TRUE(CefHeadless::WaitIdle());
    // Adopt takes over this very allocation instead of copying it, so the same address must turn
    // up in the window's release message at the end.
    char* text = Copy("answer");
    std::string seen;
    bool noTextNoValue = false;
    // Made and read on the renderer thread, as inside a page call.
    CefPostTask(TID_RENDERER, CefCreateClosureTask([&seen, &noTextNoValue, host, text] {
                    // Provides the script context that values need, since this task runs outside
                    // any page call.
                    CefHeadless::ScratchScriptScope script;
                    auto v = CWebAdapter::GetJsValueString(host, SELF_TOOLKIT::CHeapText::Adopt(text));
                    seen = v ? v->GetStringValue().ToString() : "<null>";
                    // An empty text holder gives no value at all, which is different from a value
                    // holding an empty string.
                    noTextNoValue = !CWebAdapter::GetJsValueString(host, SELF_TOOLKIT::CHeapText());
                }));
    // The task writes to locals through references, so it must have finished before they are read
    // or go out of scope.
    ASSERT_TRUE(CefHeadless::WaitIdle());
    EXPECT_EQ(seen, "answer");
    EXPECT_TRUE(noTextNoValue);
    EXPECT_EQ(g_program->released, (std::vector<LPARAM>{LPARAM(text)}));
}

TEST_F(HostingTest, ProgramFolderWithASpaceAndNonAsciiNameKeepsItsEntryFunction) {
    // The program folder is reached by a name a browser reports encoded.
    char pattern[] = "/tmp/vantro-hosting-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::string base = pattern;
    const std::string folder = base + "/my apps \xC3\xA9t\xC3\xA9";
    // The link gives the real program folder a second name with a space and two é letters, so its
    // pages can be loaded under that name without copying them.
    std::filesystem::create_directory_symlink(programDir_, folder);
    Viewgate2::SetProgramFolder(CefString(folder).ToWString());
    // The same folder as it appears in an address: the space becomes %20 and each é, the bytes C3
    // A9 in UTF-8, becomes %C3%A9.
    const std::string encoded = "file://" + base + "/my%20apps%20%C3%A9t%C3%A9/html/";

    struct Seen {
        std::mutex m;
        std::map<std::string, bool> bound;
    } seen;
    auto probe = [&seen] {
        struct Page : CefHeadless::ScriptedPage {
            explicit Page(Seen* s) : s_(s) {}
            void OnLoad(CefHeadless::PageScope& page) override {
                std::lock_guard<std::mutex> g(s_->m);
                s_->bound[page.Url()] = page.HasFunction("JSCallAsFunction");
            }
            Seen* s_;
        };
        return std::make_unique<Page>(&seen);
    };
    // Registered by its plain path, while the address the page later reports is the encoded one.
    CefHeadless::RegisterPage(folder + "/html/main.html", probe);
    // Decoded first, this would lead to html/../html/x.html and so back into the page folder. It
    // must be refused all the same, because an encoded slash is not accepted as a separator
    // wherever it leads.
    CefHeadless::RegisterPage(encoded + "..%2Fhtml/x.html", probe);
    // Resolves to x.html beside the html folder, so it lies outside the program's pages.
    CefHeadless::RegisterPage(encoded + "../x.html", probe);
    Viewgate2* host = CreateHost(frame_, L"\\html\\main.html");
    ASSERT_TRUE(host);
    ASSERT_TRUE(CefHeadless::WaitIdle());
    auto browser = host->GetCefHandle()->GetMainBrowser();
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), encoded + "main.html");
    EXPECT_GT(CefHeadless::CreateSubFrame(browser, "slash", encoded + "..%2Fhtml/x.html"), 0);
    EXPECT_GT(CefHeadless::CreateSubFrame(browser, "up", encoded + "../x.html"), 0);
    ASSERT_TRUE(CefHeadless::WaitIdle());
    {
        std::lock_guard<std::mutex> g(seen.m);
        EXPECT_EQ(seen.bound, (std::map<std::string, bool>{{encoded + "main.html", true},
                                                           {encoded + "..%2Fhtml/x.html", false},
                                                           {encoded + "../x.html", false}}));
    }
    // Removes the link itself and does not follow it, so the real program folder stays untouched.
    std::filesystem::remove_all(base);
}

}  // namespace
