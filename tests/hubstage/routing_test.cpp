// The main program's page-call routing on the headless engine: a page in a
// hosted window calls the client and is answered through the queue, calls
// posted from workers run once on the UI thread, and the warning box runs
// end to end (results, sizing, nested boxes closed by the hook event, quit
// passed on, boxes asked for off the UI thread).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "ClientApp.h"
#include "PageWindows.h"
#include "Viewgate2.h"
#include "WndShadow.h"
#include "cef_headless.h"
#include "globalization.h"
#include "hook.h"
#include "win32_model.h"

namespace {

using SELF_TOOLKIT::CAutoPtr;

// Everything the pages and managers note, from any thread.
struct Notes {
    std::mutex m;
    std::vector<std::string> ops;                      // operations the manager saw
    std::map<std::string, std::string> pageResults;    // what page calls answered
    std::vector<unsigned> argcs;
    std::vector<DWORD> callThreads;                    // threads that ran CallV8Js
    int webKeys = 0;
    void Op(const std::string& op, unsigned argc) {
        std::lock_guard<std::mutex> g(m);
        ops.push_back(op);
        argcs.push_back(argc);
    }
    void Result(const std::string& key, CefRefPtr<CefV8Value> v) {
        std::lock_guard<std::mutex> g(m);
        pageResults[key] = !v || v->IsUndefined() ? "<undefined>"
                           : v->IsString()          ? v->GetStringValue().ToString()
                                                    : "<other>";
    }
    std::string Get(const std::string& key) {
        std::lock_guard<std::mutex> g(m);
        auto it = pageResults.find(key);
        return it == pageResults.end() ? "<missing>" : it->second;
    }
};
Notes* g_notes = nullptr;

void SpyCallV8Js(Viewgate2* host, const char* f, const char* t, const char* d) {
    {
        std::lock_guard<std::mutex> g(g_notes->m);
        g_notes->callThreads.push_back(::GetCurrentThreadId());
    }
    CWebAdapter::CallV8Js(host, f, t, d);
}

// A hosted window manager on the page-window base, as the real ones are.
class PageMgr : public CPageWnd {
public:
    PageMgr() : CPageWnd(PageTable()) {}
    static const CPageOps& PageTable() {
        using W = PageMgr;
        static const TPageOps<W> ops(
            {"PageMgr", "main.html", "JYCCALL", PageAnswer()},
            {{"loadComplete", "", PageRun::Now,
              [](W& w, const PageArgs& a) {
                  Note(a);
                  // Answers come from a worker, through the frame's queue.
                  std::thread([&w] {
                      w.PostToPage("Set_Push_Msg", "{\"n\":1}");
                      w.PostToPage("Set_Push_Msg", "{\"n\":2}");
                  }).join();
                  return PageAnswer();
              }},
             {"ping", "", PageRun::Now,
              [](W&, const PageArgs& a) {
                  Note(a);
                  return PageAnswer::Text("pong");
              }},
             // At most ten values reach the manager: the name and nine.
             {"many", "ttttttttt", PageRun::Now,
              [](W&, const PageArgs& a) {
                  Note(a);
                  return PageAnswer();
              }},
             {"GetRet", "t", PageRun::Now,
              [](W&, const PageArgs& a) {
                  Note(a);
                  return PageAnswer();
              }},
             {"askBox", "", PageRun::Now,
              [](W& w, const PageArgs& a) {
                  Note(a);
                  int r = CWarnMessage::CreateWarnMessge(nullptr, w.m_hWnd, "from the renderer", 2, 2);
                  return PageAnswer::Text(std::to_string(r));
              }}},
            {{"Set_Push_Msg", PagePayload::Text}, {"f", PagePayload::Text}});
        return ops;
    }
    static void Note(const PageArgs& a) { g_notes->Op(a.Name(), unsigned(a.Count() + 1)); }
    LRESULT MyWebProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) override {
        if (msg == WM_KEYDOWN) ++g_notes->webKeys;  // UI thread only
        return CPageWnd::MyWebProc(hwnd, msg, w, l);
    }

protected:
    LRESULT OnWindowMessage(HWND, UINT msg, WPARAM, LPARAM) override { return msg == WM_USER + 5 ? 0 : 1; }
};

// What the pages do is set per test.
std::function<void(CefHeadless::PageScope&)> g_mainOnLoad;
std::function<void(CefHeadless::PageScope&)> g_tipOnLoad;
std::function<void(CefHeadless::PageScope&, const std::string&)> g_tipOnScript;
std::mutex g_pageLock;

struct MainPage : CefHeadless::ScriptedPage {
    void OnLoad(CefHeadless::PageScope& page) override {
        std::function<void(CefHeadless::PageScope&)> f;
        {
            std::lock_guard<std::mutex> g(g_pageLock);
            f = g_mainOnLoad;
        }
        if (f) f(page);
    }
};
struct TipPage : CefHeadless::ScriptedPage {
    void OnLoad(CefHeadless::PageScope& page) override {
        std::function<void(CefHeadless::PageScope&)> f;
        {
            std::lock_guard<std::mutex> g(g_pageLock);
            f = g_tipOnLoad;
        }
        if (f) f(page);
        else page.CallEntry({"loadComplete"});
    }
    void OnScript(CefHeadless::PageScope& page, const std::string& code) override {
        CefHeadless::ScriptedPage::OnScript(page, code);  // fetch and record the tip
        std::function<void(CefHeadless::PageScope&, const std::string&)> f;
        {
            std::lock_guard<std::mutex> g(g_pageLock);
            f = g_tipOnScript;
        }
        if (f) f(page, code);
    }
};

// Box geometry as the creator saw it, and the thread it was made on.
struct BoxSeen {
    int left, top, width, height;
    DWORD thread;
};
std::vector<BoxSeen> g_boxes;  // UI thread
void RecordingCreator(CWarnMessage* box, HWND parent, int x, int y, int w, int h) {
    g_boxes.push_back({box->GetMyLeft(), box->GetMyTop(), box->GetMyWidth(), box->GetMyHeight(), ::GetCurrentThreadId()});
    CreateWarnMessageWnd(box, parent, x, y, w, h);
}

LRESULT CALLBACK ParentProc(HWND h, UINT m, WPARAM w, LPARAM l);
std::function<void(HWND)> g_parentAction;  // run on WM_USER + 7 (UI thread)

LRESULT CALLBACK ParentProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_USER + 7 && g_parentAction) {
        auto f = g_parentAction;
        f(h);
        return 0;
    }
    return DefWindowProcW(h, m, w, l);
}

class RoutingTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::filesystem::temp_directory_path() / ("hubstage_routing_" + std::to_string(getpid()));
        std::filesystem::create_directories(home_);
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        // A Chinese desktop: a client without a jy.cfg speaks the locale's language.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) unsetenv(name);
        setenv("LANG", "zh_CN.UTF-8", 1);
        Win32Model::Reset();
        CefHeadless::ResetRecords();
        const char* dir = std::getenv("VANTRO_PROGRAM_DIR");
        ASSERT_TRUE(dir) << "run through ctest";
        programDir_ = dir;
        Viewgate2::SetProgramFolder(CefString(programDir_).ToWString());
        g_notes = new Notes();
        CefHeadless::RegisterPage(PageUrl("main.html"), [] { return std::make_unique<MainPage>(); });
        CefHeadless::RegisterPage(PageUrl("norvik_tooltip.html"), [] { return std::make_unique<TipPage>(); });
        ResetProgramLanguageCode();
        globalization_ = CreateGlobalization("en_us");
        SetProgramGlobalization(globalization_);
        SetCreateWarnMessageCallback(&RecordingCreator);
        g_boxes.clear();

        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = ParentProc;
        wc.lpszClassName = L"RoutingTestParent";
        RegisterClassExW(&wc);
        parent_ = CreateWindowExW(0, L"RoutingTestParent", L"", WS_POPUP | WS_VISIBLE, 200, 200, 600, 400, nullptr,
                                  nullptr, nullptr, nullptr);
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), new ClientApp(), nullptr));
    }
    void TearDown() override {
        auto list = HostedWndList.Snapshot();
        for (auto& w : list)
            if (w->m_pViewgate2) w->m_pViewgate2->CloseAllBrowsers();
        CefHeadless::WaitIdle();
        CefShutdown();
        // Nothing here leans on what a real engine refuses.
        EXPECT_EQ(CefHeadless::ScriptMisuses(), 0u);
        for (auto& w : list) {
            if (w->m_hWnd) DestroyWindow(w->m_hWnd);
            delete w->m_pViewgate2;
            w->m_pViewgate2 = nullptr;
            delete w->m_pShadow;
            w->m_pShadow = nullptr;
        }
        list.clear();
        HostedWndList.Clear();
        CurrentWarnMessage.Clear();
        DestroyWindow(parent_);
        Win32Model::PumpMessages();
        SetProgramGlobalization(nullptr);
        delete globalization_;
        SetCreateWarnMessageCallback(nullptr);
        {
            std::lock_guard<std::mutex> g(g_pageLock);
            g_mainOnLoad = nullptr;
            g_tipOnLoad = nullptr;
            g_tipOnScript = nullptr;
        }
        g_parentAction = nullptr;
        delete g_notes;
        g_notes = nullptr;
        Viewgate2::SetProgramFolder(L"");
        CefHeadless::ResetRecords();
        std::filesystem::remove_all(home_);
    }

    std::string PageUrl(const std::string& name) const { return "file://" + programDir_ + "/html/" + name; }

    PageMgr* OpenPageWnd() {
        auto* mgr = new PageMgr();
        PageWndSpec spec;
        spec.className = L"RoutingTestPage";
        spec.title = L"page";
        spec.page = L"main.html";
        spec.wndName = "TestPageWnd";
        spec.width = 300;
        spec.height = 200;
        HWND frame = CreatePageWnd(mgr, spec);
        EXPECT_TRUE(frame);
        mgr->m_pfnCallV8Js = &SpyCallV8Js;
        return mgr;
    }
    void OnMainLoad(std::function<void(CefHeadless::PageScope&)> f) {
        std::lock_guard<std::mutex> g(g_pageLock);
        g_mainOnLoad = std::move(f);
    }
    void OnTip(std::function<void(CefHeadless::PageScope&)> load,
               std::function<void(CefHeadless::PageScope&, const std::string&)> script) {
        std::lock_guard<std::mutex> g(g_pageLock);
        g_tipOnLoad = std::move(load);
        g_tipOnScript = std::move(script);
    }

    std::filesystem::path home_;
    std::string programDir_;
    CGlobalization* globalization_ = nullptr;
    HWND parent_ = nullptr;
};

TEST_F(RoutingTest, HostedPageCallsTheClientAndIsAnsweredThroughTheQueue) {
    OnMainLoad([](CefHeadless::PageScope& page) {
        CefRefPtr<CefV8Value> r;
        page.CallEntry({"getLanguageType"}, &r);
        g_notes->Result("lang1", r);
        page.CallEntry({"getLanguageType"}, &r);
        g_notes->Result("lang2", r);
        page.CallEntry({"loadComplete"});
        page.CallEntry({"ping"}, &r);
        g_notes->Result("ping", r);
        page.CallEntry({"many", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"});
        r = CefV8Value::CreateString("unchanged");
        page.Call(page.EntryName(), CefV8ValueList(), &r);
        g_notes->Result("noargs", r);
        page.CallEntry({"getRet", "nothing"}, &r);
        g_notes->Result("getRet", r);
        page.CallEntry({"GetRet", "Set_Push_Msg"}, &r);  // not a fetch
        g_notes->Result("GetRet", r);
    });
    PageMgr* mgr = OpenPageWnd();
    ASSERT_TRUE(CefHeadless::WaitIdle());

    // No localisation object yet: the configuration's default, and from
    // then on the program's object.
    EXPECT_EQ(g_notes->Get("lang1"), "zh_cn");
    EXPECT_EQ(g_notes->Get("lang2"), "en_us");
    EXPECT_STREQ(mgr->GetGlobalization(), "en_us");
    EXPECT_EQ(g_notes->Get("ping"), "pong");
    EXPECT_EQ(g_notes->Get("noargs"), "<undefined>");
    EXPECT_EQ(g_notes->Get("getRet"), "");
    EXPECT_EQ(g_notes->Get("GetRet"), "<undefined>");
    {
        std::lock_guard<std::mutex> g(g_notes->m);
        EXPECT_EQ(g_notes->ops, (std::vector<std::string>{"loadComplete", "ping", "many", "GetRet"}));
        EXPECT_EQ(g_notes->argcs, (std::vector<unsigned>{1, 1, 10, 2}));
        // Both calls ran once each, on this (the UI) thread.
        EXPECT_EQ(g_notes->callThreads, (std::vector<DWORD>{::GetCurrentThreadId(), ::GetCurrentThreadId()}));
    }
    int id = mgr->m_pViewgate2->GetCefHandle()->GetMainBrowser()->GetIdentifier();
    auto received = CefHeadless::Received(id);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].function, "Set_Push_Msg");
    EXPECT_EQ(received[0].text, "{\"n\":1}");
    EXPECT_EQ(received[1].text, "{\"n\":2}");

    // The browser's input window reaches the manager, which passes it on.
    auto browser = mgr->m_pViewgate2->GetCefHandle()->GetMainBrowser();
    HWND input = CefHeadless::InputWindow(browser);
    EXPECT_EQ(mgr->m_hBrowserChildWnd, input);
    EXPECT_EQ(mgr->m_hBrowserWnd, mgr->m_pViewgate2->GetBrowserHwnd());
    EXPECT_EQ(GetWindowLongPtrW(input, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&BrowserChildWndProc));
    ASSERT_TRUE(CefHeadless::InjectKey(browser, 'A', true));
    ASSERT_TRUE(CefHeadless::WaitIdle());
    EXPECT_EQ(g_notes->webKeys, 1);
    // Handled frame messages answer 0; the window name and shadow are set.
    EXPECT_EQ(SendMessageW(mgr->m_hWnd, WM_USER + 5, 0, 0), 0);
    EXPECT_EQ(mgr->m_strWndName, "TestPageWnd");
    EXPECT_TRUE(mgr->m_pShadow);
}

TEST_F(RoutingTest, CallsToAWindowWithoutHostOrManagerFreeTheirCopy) {
    // A manager whose browser could not be made: its calls free their own
    // copies, and the window frees a text handed back.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = HostedWndProc;
    wc.lpszClassName = L"RoutingNoHost";
    RegisterClassExW(&wc);
    auto* mgr = new PageMgr();
    HostedWndList.Append(mgr);
    HWND frame = CreateWindowExW(0, L"RoutingNoHost", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    {
        SELF_TOOLKIT::CMyAutoLock lock(&RoutingLock());
        mgr->m_hWnd = frame;
    }
    InitCommonWndFuncTable(mgr, nullptr, nullptr, false);
    std::thread([mgr, frame] {
        EXPECT_TRUE(mgr->PostToPage("f", "lost"));
        PostMessageW(frame, kMsgReleaseJsText, 0, 0);
    }).join();
    EXPECT_EQ(Win32Model::PumpMessages(), 2);
    // Once the manager has left the list, its window still frees texts handed back.
    EXPECT_TRUE(HostedWndList.RemoveByFrame(frame));
    PostMessageW(frame, kMsgReleaseJsText, 0, LPARAM(CCommonWnd::GetNewString("late")));
    EXPECT_EQ(Win32Model::PumpMessages(), 1);
    DestroyWindow(frame);
    // Leak and double-free checks of the sanitizer build close the case.
}

TEST_F(RoutingTest, CopiesStillQueuedWhenTheWindowGoesAreFreed) {
    // A page window closed while workers' calls and a text handed back are
    // queued: the window system drops the messages; the calls go with their
    // work, the window frees the text.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = HostedWndProc;
    wc.lpszClassName = L"RoutingClosing";
    RegisterClassExW(&wc);
    for (bool listed : {true, false}) {
        CAutoPtr<PageMgr> mgr(new PageMgr());
        HostedWndList.Append(mgr.get());
        HWND frame =
            CreateWindowExW(0, L"RoutingClosing", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        {
            SELF_TOOLKIT::CMyAutoLock lock(&RoutingLock());
            mgr->m_hWnd = frame;
        }
        InitCommonWndFuncTable(mgr.get(), nullptr, nullptr, false);
        if (!listed) {
            EXPECT_TRUE(HostedWndList.RemoveByFrame(frame));
        }
        std::thread([&mgr, frame] {
            mgr->PostToPage("f", "queued call");
            PostMessageW(frame, kMsgReleaseJsText, 0, LPARAM(CCommonWnd::GetNewString("queued release")));
        }).join();
        PostMessageW(nullptr, WM_USER + 9, 0, 0);  // a thread message stays
        EXPECT_TRUE(DestroyWindow(frame));
        HostedWndList.RemoveByFrame(frame);
        MSG msg;
        EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, UINT(WM_USER + 9));
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    }
    // The sanitizer build's leak check closes the case.
}

TEST_F(RoutingTest, WarningBoxAnswersEndToEnd) {
    OnTip(
        [](CefHeadless::PageScope& page) {
            CefRefPtr<CefV8Value> r;
            page.CallEntry({"getLanguageType"}, &r);
            g_notes->Result("lang", r);
            page.CallEntry({"loadComplete"});
        },
        [](CefHeadless::PageScope& page, const std::string&) {
            page.CallEntry({"setResult", "ok", "exit", "1"});
            // The box has closed: later calls are dropped.
            CefRefPtr<CefV8Value> r = CefV8Value::CreateString("unchanged");
            page.CallEntry({"getLanguageType"}, &r);
            g_notes->Result("late", r);
        });
    int result = CWarnMessage::CreateWarnMessge(nullptr, parent_, "Exit now?", 2, 6);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(g_notes->Get("lang"), "en_us");
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].height, 147);
    EXPECT_TRUE(IsWindowEnabled(parent_));
    EXPECT_EQ(FindWindowW(L"CWarnMessage", nullptr), nullptr);
    EXPECT_EQ(CurrentWarnMessage.Count(), 0u);

    ASSERT_TRUE(CefHeadless::WaitIdle());
    EXPECT_EQ(g_notes->Get("late"), "<undefined>");
    bool sawTip = false;
    for (int id = 1; id < 50; ++id)
        for (auto& rc : CefHeadless::Received(id))
            if (rc.function == "JyToTipObj_setNewTip") {
                sawTip = true;
                EXPECT_NE(rc.text.find("\"showTitle\":\t\"Exit now?\""), std::string::npos);
                EXPECT_NE(rc.text.find("\"tipType\":\t6"), std::string::npos);
            }
    EXPECT_TRUE(sawTip);
}

TEST_F(RoutingTest, WarningBoxIsSizedByItsPageAndIgnoresSystemClose) {
    const std::string longText(71, 'x');
    OnTip(nullptr, [](CefHeadless::PageScope& page, const std::string&) {
        page.Call(page.EntryName(), {CefV8Value::CreateString("toolTipHeight"), CefV8Value::CreateInt(120)});
        PostMessageW(FindWindowW(L"RoutingTestParent", nullptr), WM_USER + 7, 0, 0);
    });
    struct Seen {
        RECT rect{};
        bool aliveAfterSysClose = false;
        bool parentDisabled = false;
    } seen;
    g_parentAction = [&seen](HWND parent) {
        HWND frame = FindWindowW(L"CWarnMessage", nullptr);
        GetWindowRect(frame, &seen.rect);
        SendMessageW(frame, WM_SYSCOMMAND, SC_CLOSE, 0);
        seen.aliveAfterSysClose = IsWindow(frame) && IsWindowVisible(frame);
        seen.parentDisabled = !IsWindowEnabled(parent);
        hook_RunHookMsg("warnMessageOut", "", nullptr);
    };
    EXPECT_EQ(CWarnMessage::CreateWarnMessge(nullptr, parent_, longText, 1, 2), 0);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].height, 173);
    // Centred over its parent at the height its page asked for.
    EXPECT_EQ(seen.rect.left, 200 + (600 - 289) / 2);
    EXPECT_EQ(seen.rect.top, 200 + (400 - 120) / 2);
    EXPECT_EQ(seen.rect.right - seen.rect.left, 289);
    EXPECT_EQ(seen.rect.bottom - seen.rect.top, 120);
    EXPECT_TRUE(seen.aliveAfterSysClose);
    EXPECT_TRUE(seen.parentDisabled);
    EXPECT_TRUE(IsWindowEnabled(parent_));
}

TEST_F(RoutingTest, WarningBoxClosedOrDestroyedFromOutsideAnswersCancel) {
    // The page never answers; the box's window is closed by a plain
    // WM_CLOSE, or destroyed, while the box waits over its parent.
    OnTip([](CefHeadless::PageScope& page) {
        page.CallEntry({"loadComplete"});
        PostMessageW(FindWindowW(L"RoutingTestParent", nullptr), WM_USER + 7, 0, 0);
    }, nullptr);
    for (bool destroy : {false, true}) {
        bool parentDisabled = false;
        int calls = 0;
        g_parentAction = [&parentDisabled, &calls, destroy](HWND parent) {
            if (++calls > 1) {
                // Still waiting after the close: end it another way, so the
                // fault shows as a wrong answer rather than a hang.
                hook_RunHookMsg("warnMessageOut", "", nullptr);
                return;
            }
            parentDisabled = !IsWindowEnabled(parent);
            HWND frame = FindWindowW(L"CWarnMessage", nullptr);
            if (destroy)
                DestroyWindow(frame);
            else
                SendMessageW(frame, WM_CLOSE, 0, 0);
            PostMessageW(parent, WM_USER + 7, 0, 0);
        };
        EXPECT_EQ(CWarnMessage::CreateWarnMessge(nullptr, parent_, "closed from outside", 2, 2), 1) << destroy;
        EXPECT_TRUE(parentDisabled);
        EXPECT_TRUE(IsWindowEnabled(parent_));
        EXPECT_EQ(FindWindowW(L"CWarnMessage", nullptr), nullptr);
        EXPECT_EQ(CurrentWarnMessage.Count(), 0u);
        ASSERT_TRUE(CefHeadless::WaitIdle());
    }
    EXPECT_EQ(g_boxes.size(), 2u);
}

TEST_F(RoutingTest, WarningBoxIgnoresHeightsNoScreenHolds) {
    OnTip(nullptr, [](CefHeadless::PageScope& page, const std::string&) {
        for (int h : {2000000000, -5, 0, 130, 1081})
            page.Call(page.EntryName(), {CefV8Value::CreateString("toolTipHeight"), CefV8Value::CreateInt(h)});
        PostMessageW(FindWindowW(L"RoutingTestParent", nullptr), WM_USER + 7, 0, 0);
    });
    RECT rect{};
    g_parentAction = [&rect](HWND) {
        GetWindowRect(FindWindowW(L"CWarnMessage", nullptr), &rect);
        hook_RunHookMsg("warnMessageOut", "", nullptr);
    };
    EXPECT_EQ(CWarnMessage::CreateWarnMessge(nullptr, parent_, "short", 1, 2), 0);
    EXPECT_EQ(rect.right - rect.left, 289);
    EXPECT_EQ(rect.bottom - rect.top, 130);
}

TEST_F(RoutingTest, HookEventClosesTwoNestedBoxes) {
    // The first box's page opens a second box through the parent window;
    // the second box's page raises the event on the renderer thread.
    std::atomic<int> loads{0};
    OnTip(
        [&loads](CefHeadless::PageScope& page) {
            page.CallEntry({"loadComplete"});
            if (loads.fetch_add(1) == 0) {
                PostMessageW(FindWindowW(L"RoutingTestParent", nullptr), WM_USER + 7, 0, 0);
            } else {
                hook_RunHookMsg("warnMessageOut", "", nullptr);
            }
        },
        nullptr);
    int inner = -1;
    size_t openDuringInner = 0;
    g_parentAction = [&inner, &openDuringInner](HWND parent) {
        inner = CWarnMessage::CreateWarnMessge(nullptr, parent, "inner", 2, 2);
        openDuringInner = CurrentWarnMessage.Count();
    };
    int outer = CWarnMessage::CreateWarnMessge(nullptr, parent_, "outer", 2, 2);
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(outer, 0);
    EXPECT_EQ(openDuringInner, 1u);  // the inner box had gone, the outer one still stood
    EXPECT_EQ(g_boxes.size(), 2u);
    EXPECT_EQ(CurrentWarnMessage.Count(), 0u);
    EXPECT_TRUE(IsWindowEnabled(parent_));
}

TEST_F(RoutingTest, BoxWithoutABrowserEndsAtOnce) {
    // The browser host library is missing: an error box, then no page.
    Viewgate2::SetProgramFolder((home_ / "empty").wstring());
    EXPECT_EQ(CWarnMessage::CreateWarnMessge(nullptr, parent_, "nobody answers", 2, 2), 1);
    EXPECT_EQ(Win32Model::TakeDialogCalls().size(), 1u);
    EXPECT_EQ(FindWindowW(L"CWarnMessage", nullptr), nullptr);
    EXPECT_TRUE(IsWindowEnabled(parent_));
    EXPECT_EQ(CurrentWarnMessage.Count(), 0u);
}

TEST_F(RoutingTest, BoxPassesOnAQuitItDidNotCause) {
    OnTip([](CefHeadless::PageScope&) {}, nullptr);  // the page never answers
    PostQuitMessage(7);
    EXPECT_EQ(CWarnMessage::CreateWarnMessge(nullptr, parent_, "quit", 2, 2), 0);
    EXPECT_EQ(FindWindowW(L"CWarnMessage", nullptr), nullptr);
    bool quit = false;
    MSG msg;
    for (int i = 0; i < 100000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        if (msg.message == WM_QUIT) {
            quit = true;
            EXPECT_EQ(msg.wParam, 7u);
            break;
        }
        DispatchMessageW(&msg);
    }
    EXPECT_TRUE(quit);
}

TEST_F(RoutingTest, BoxAskedForOffTheUiThread) {
    // From a worker: shown by the UI thread, the worker waits for the answer.
    OnTip(nullptr, [](CefHeadless::PageScope& page, const std::string&) { page.CallEntry({"setResult", "cancle"}); });
    std::atomic<int> result{-1};
    std::thread worker([&result, this] { result = CWarnMessage::CreateWarnMessge(nullptr, parent_, "w", 2, 2); });
    ASSERT_TRUE(Win32Model::RunLoopUntil([&result] { return result.load() != -1; }));
    worker.join();
    EXPECT_EQ(result.load(), 1);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].thread, ::GetCurrentThreadId());

    // From a worker over a window of its own: the UI thread disables and
    // enables that window through the worker, which answers while it waits.
    OnTip(nullptr, [](CefHeadless::PageScope& page, const std::string&) { page.CallEntry({"setResult", "ok"}); });
    result = -1;
    std::atomic<bool> enabledAfter{false};
    std::thread owner([&result, &enabledAfter] {
        HWND own = CreateWindowExW(0, L"RoutingTestParent", L"", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr,
                                   nullptr, nullptr, nullptr);
        PostQuitMessage(7);  // the worker's own loop is to end after the box
        int r = CWarnMessage::CreateWarnMessge(nullptr, own, "w", 1, 2);
        enabledAfter = IsWindowEnabled(own) != FALSE;
        MSG msg;
        bool quitKept = GetMessageW(&msg, nullptr, 0, 0) == 0 && msg.wParam == 7;
        DestroyWindow(own);
        result = quitKept ? r : 99;
    });
    ASSERT_TRUE(Win32Model::RunLoopUntil([&result] { return result.load() != -1; }));
    owner.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(enabledAfter.load());
    EXPECT_EQ(g_boxes.size(), 2u);

    // From a page call on the renderer thread: refused at once.
    OnMainLoad([](CefHeadless::PageScope& page) {
        CefRefPtr<CefV8Value> r;
        page.CallEntry({"askBox"}, &r);
        g_notes->Result("askBox", r);
    });
    OpenPageWnd();
    ASSERT_TRUE(CefHeadless::WaitIdle());
    EXPECT_EQ(g_notes->Get("askBox"), std::to_string(CWarnMessage::kRefusedOnRenderer));
    EXPECT_EQ(g_boxes.size(), 2u);
}

}  // namespace
