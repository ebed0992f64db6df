// The about, pushed-message and update-information windows as their
// creators make them, on the headless engine with scripted pages, the
// virtual clock and the model screen; the pushed message comes from the
// real cloud link talking to our HTTP test server.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "ClientApp.h"
#include "HttpFixture.h"
#include "HubstageTestEnv.h"
#include "InfoWnds.h"
#include "PageFrames.h"
#include "Viewgate2.h"
#include "Wirelink.h"
#include "cef_headless.h"
#include "hook.h"
#include "wininet.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// What each page does when it loads, and what its calls answered.
std::mutex g_lock;
// Filled by the tests by page name and read when a page loads, on another thread than the test's,
// hence g_lock. A page without an entry loads and does nothing.
std::map<std::string, std::function<void(CefHeadless::PageScope&)>> g_onLoad;
std::map<std::string, std::string> g_answers;

// Turns a script result into text that can be compared. The kinds stay apart: the text "0" is
// stored as "0", while a number would become "<other>". A null pointer counts as undefined.
void Answer(const std::string& key, CefRefPtr<CefV8Value> v) {
    std::lock_guard<std::mutex> g(g_lock);
    g_answers[key] = !v || v->IsUndefined() ? "<undefined>" : v->IsNull() ? "<null>"
                     : v->IsString()        ? v->GetStringValue().ToString()
                                            : "<other>";
}
// "<missing>" means that the script never stored an answer under this key, which differs from a
// call that answered undefined.
std::string Answered(const std::string& key) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_answers.find(key);
    return it == g_answers.end() ? "<missing>" : it->second;
}

struct Page : CefHeadless::ScriptedPage {
    explicit Page(std::string name) : name(std::move(name)) {}
    // The function is copied out under the lock and run without it. The scripts call Answer, which
    // takes the same mutex, so holding it here would block the thread on itself.
    void OnLoad(CefHeadless::PageScope& page) override {
        std::function<void(CefHeadless::PageScope&)> f;
        {
            std::lock_guard<std::mutex> g(g_lock);
            f = g_onLoad[name];
        }
        if (f) f(page);
    }
    std::string name;
};

struct UrlSeen {
    std::string text, url;
};
std::vector<UrlSeen> g_urls;  // raised on the renderer thread; under g_lock
// Notes a null pointer as "(null)", so a link raised with an empty address can be told from one
// raised without any.
int RecordUrl(void*, std::string, std::string text, void* data) {
    std::lock_guard<std::mutex> g(g_lock);
    g_urls.push_back({text, data ? static_cast<const char*>(data) : "(null)"});
    return 0;
}

RECT FrameRect(HWND frame) {
    RECT rc{};
    GetWindowRect(frame, &rc);
    return rc;
}

// The engine is started and shut down for each test, with the pages registered before it starts.
// Scripts run off the test's thread, so a test waits with WaitIdle before it reads answers, and
// pumps messages before it looks at window changes that were posted.
class InfoWindowsTest : public HubstageEnv {
protected:
    void SetUp() override {
        HubstageEnv::SetUp();
        std::filesystem::create_directories(program_ / "html");
        // Pages are loaded from the build's folder, while the program folder set by the base stays
        // the temporary one. The update test can thus write its page file there, and see it
        // deleted, without touching the build.
        Viewgate2::SetProgramFolder(CefString(built_.string()).ToWString());
        CefHeadless::ResetRecords();
        for (const char* name : {"jy_about.html", "jy_version.html", "jy_public_net_push.html"})
            CefHeadless::RegisterPage(PageUrl(name), [name] { return std::make_unique<Page>(name); });
        ProgramState().SetClientVersion("9.8.7");
        // The slot is kept because TearDown needs it to take this one handler off again. Hook
        // handlers outlive the fixture otherwise.
        urlSlot_ = hook_RegMsgCall("hook_open_url_link", &RecordUrl, nullptr);
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), new ClientApp(), nullptr));
    }
    // The push link stops first so that no new message arrives. The browsers are closed and waited
    // for before CefShutdown, which requires that none is left. The window objects go only after
    // that, when no page can call into them any more.
    void TearDown() override {
        if (link_) link_->stop();
        link_ = CAutoPtr<CLinkKvNorvik>();
        for (auto& w : HostedWndList.Snapshot())
            if (w->m_pViewgate2) w->m_pViewgate2->CloseAllBrowsers();
        CefHeadless::WaitIdle();
        CefShutdown();
        // Read before ResetRecords below, which starts the records afresh.
        EXPECT_EQ(CefHeadless::ScriptMisuses(), 0u);
        ReleasePageWindows();
        ReleaseInfoWnds();
        Win32Model::PumpMessages();
        hook_UnRegMsg("hook_open_url_link", urlSlot_);
        {
            std::lock_guard<std::mutex> g(g_lock);
            g_onLoad.clear();
            g_answers.clear();
            g_urls.clear();
        }
        // The server information belongs to the process, not to the fixture. Left in place, it
        // would show up in the next about window, whose first answer is expected to be empty.
        for (const char* key : {"oa_server_ver", "oa_build_id", "oa_product_edition", "jy_build_id"})
            wirelink_setServerInfo(key, "");
        Viewgate2::SetProgramFolder(L"");
        CefHeadless::ResetRecords();
        HubstageEnv::TearDown();
    }

    std::string PageUrl(const std::string& name) const { return "file://" + built_.string() + "/html/" + name; }
    static void OnLoad(const std::string& page, std::function<void(CefHeadless::PageScope&)> f) {
        std::lock_guard<std::mutex> g(g_lock);
        g_onLoad[page] = std::move(f);
    }
    // Calls are recorded per browser, so the window's browser number picks out its own. The window
    // must already have its browser.
    static std::vector<CefHeadless::ReceivedCall> Received(CCommonWnd* wnd) {
        return CefHeadless::Received(wnd->m_pViewgate2->GetCefHandle()->GetMainBrowser()->GetIdentifier());
    }
    // One tick of a slide-in's 30 ms timer; the frame's top afterwards.
    static int Tick(HWND frame) {
        Win32Model::AdvanceClock(30);
        return FrameRect(frame).top;
    }
    // Ticks until the full height, checking each step; the ticks taken.
    static int SlideIn(CSlideInWnd* wnd) {
        HWND frame = wnd->m_hWnd;
        RECT start = FrameRect(frame);
        // On the 1920 by 1080 model screen the frame starts at left 1629 and top 1041, one pixel
        // below the top of the 40-pixel task bar.
        EXPECT_EQ(start.left, 1920 - 291);
        EXPECT_EQ(start.top, 1080 - 40 + 1);
        EXPECT_EQ(start.right - start.left, 289);
        EXPECT_EQ(start.bottom - start.top, 1);
        EXPECT_EQ(wnd->SlideHeight(), 0);
        EXPECT_EQ(wnd->SlideStep(), 8);
        std::vector<int> steps;
        int top = start.top;
        int ticks = 0;
        // The limit of 100 ticks ends the loop if the window stops growing, so the test fails on
        // the step list and does not hang.
        while (wnd->SlideHeight() < CSlideInWnd::kFullHeight && ticks < 100) {
            int now = Tick(frame);
            // Screen rows count downwards, so a rising frame gives a positive step: from 1041 to
            // 1033 is 8.
            steps.push_back(top - now);
            top = now;
            ++ticks;
        }
        std::vector<int> expected;
        // The slide slows down towards its end: 17 steps of 8, 4 of 4, 4 of 2 and 8 of 1 make 136
        // + 16 + 8 + 8 = 168 pixels in 33 ticks. The top thus ends at 1041 - 168 = 873.
        for (auto [n, step] : {std::pair{17, 8}, {4, 4}, {4, 2}, {8, 1}}) expected.insert(expected.end(), n, step);
        EXPECT_EQ(steps, expected);
        RECT end = FrameRect(frame);
        EXPECT_EQ(end.top, start.top - 168);
        EXPECT_EQ(end.bottom, 1080 - 40);  // resting on the task bar
        EXPECT_EQ(end.left, start.left);
        return ticks;
    }

    int urlSlot_ = 0;
    CAutoPtr<CLinkKvNorvik> link_;
};

TEST_F(InfoWindowsTest, AboutFactoryHandsOutOneObjectUntilUnloaded) {
    CAboutWndManage* a = nullptr;
    CAboutWndManage* b = nullptr;
    ASSERT_EQ(LoadAboutWndManageObj(&a), 0);
    ASSERT_EQ(LoadAboutWndManageObj(&b), 0);
    EXPECT_EQ(a, b);
    // Keeps the first object alive past the unload. Otherwise the next one could be made at the
    // same address, and the comparison of the pointers would prove nothing.
    CAutoPtr<CAboutWndManage> held(a);
    EXPECT_EQ(UnLoadAboutWndManageObj(), 0);
    CAboutWndManage* c = nullptr;
    ASSERT_EQ(LoadAboutWndManageObj(&c), 0);
    EXPECT_NE(c, held.get());
    EXPECT_EQ(held->GetVersion(), "");  // before SetVersion
    UnLoadAboutWndManageObj();
}

TEST_F(InfoWindowsTest, AboutAnswersTheVersionJsonOnlyToALoneLoadComplete) {
    // One page load makes four calls and stores each answer under its own key. Only "loadComplete"
    // without a further argument may bring the version text; the other three must answer "0".
    OnLoad("jy_about.html", [](CefHeadless::PageScope& page) {
        CefRefPtr<CefV8Value> r;
        page.CallEntry({"loadComplete"}, &r);
        Answer("load", r);
        page.CallEntry({"loadComplete", "extra"}, &r);
        Answer("load2", r);
        page.CallEntry({"other"}, &r);
        Answer("other", r);
        page.CallEntry({"exit"}, &r);
        Answer("exit", r);
    });
    // With true the object is made and given its version, but no window. The second call, with
    // false, uses the same object and makes the frame.
    CreateAboutWnd(GetProgramInstance(), true);
    CAutoPtr<CAboutWndManage> about = ProgramAboutWnd();
    ASSERT_TRUE(about);
    EXPECT_FALSE(about->m_hWnd);  // load only
    EXPECT_EQ(about->GetVersion(), "9.8.7");
    CreateAboutWnd(GetProgramInstance(), false);
    HWND frame = about->m_hWnd;
    ASSERT_TRUE(frame);
    // The page has run its script by the time this returns, so the answers below are complete.
    ASSERT_TRUE(CefHeadless::WaitIdle());
    CreateAboutWnd(GetProgramInstance(), false);  // the next login: the same frame
    EXPECT_EQ(about->m_hWnd, frame);
    EXPECT_EQ(FindPageFrame(wndname::kAbout), frame);
    EXPECT_EQ(about->m_strJsEntry, "setPersonInfo");

    const std::vector<std::string> members = {"vantro_ver", "oa_server_ver", "oa_build_id", "oa_product_edition",
                                              "jy_build_id"};
    // Reads the only entry of "VER" into pairs in the order of the text, so the comparisons check
    // the order of the members as well as their values. A member that is not text appears as "<not
    // text>", and a missing entry gives an empty list.
    auto parse = [&](const std::string& text) {
        std::vector<std::pair<std::string, std::string>> out;
        cJSON* root = cJSON_Parse(text.c_str());
        cJSON* ver = cJSON_GetObjectItem(root, "VER");
        EXPECT_EQ(cJSON_GetArraySize(ver), 1);
        cJSON* item = cJSON_GetArrayItem(ver, 0);
        for (cJSON* m = item ? item->child : nullptr; m; m = m->next)
            out.emplace_back(m->string, cJSON_IsString(m) ? m->valuestring : "<not text>");
        cJSON_Delete(root);
        return out;
    };
    std::string first = Answered("load");
    EXPECT_NE(first.find("\n\t"), std::string::npos);  // formatted
    EXPECT_EQ(parse(first), (std::vector<std::pair<std::string, std::string>>{
                                {"vantro_ver", "9.8.7"}, {"oa_server_ver", ""}, {"oa_build_id", ""},
                                {"oa_product_edition", ""}, {"jy_build_id", ""}}));
    EXPECT_EQ(Answered("load2"), "0");
    EXPECT_EQ(Answered("other"), "0");
    EXPECT_EQ(Answered("exit"), "0");

    wirelink_setServerInfo("oa_server_ver", "12.5");
    // The quote in the value would break the JSON if it were put in unescaped. Getting b"7 back
    // from the parser shows that it is escaped.
    wirelink_setServerInfo("oa_build_id", "b\"7");
    wirelink_setServerInfo("oa_product_edition", "pro");
    wirelink_setServerInfo("jy_build_id", "42");
    // The window was loaded before these values were set, so the text must be built from the
    // current server information at each call and not kept from the load.
    EXPECT_EQ(parse(about->GetShowValue()), (std::vector<std::pair<std::string, std::string>>{
                                      {"vantro_ver", "9.8.7"}, {"oa_server_ver", "12.5"}, {"oa_build_id", "b\"7"},
                                      {"oa_product_edition", "pro"}, {"jy_build_id", "42"}}));

    // Shown centred at its size; closing shrinks and hides it.
    about->ShowWnd();
    RECT rc = FrameRect(frame);
    // Measured from the middle of the screen, 960 by 540, which gives left 760 and top 380.
    EXPECT_EQ(rc.left, 960 - 200);
    EXPECT_EQ(rc.top, 540 - 160);
    EXPECT_EQ(rc.right - rc.left, 417);
    EXPECT_EQ(rc.bottom - rc.top, 326);
    EXPECT_TRUE(IsWindowVisible(frame));
    // Closing must not destroy the frame, since the same window is shown again later: it is hidden
    // and shrunk to a width of one pixel but remains a valid window.
    SendMessageW(frame, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(frame));
    EXPECT_TRUE(IsWindow(frame));
    rc = FrameRect(frame);
    EXPECT_EQ(rc.right - rc.left, 1);
}

TEST_F(InfoWindowsTest, CloudPushSlidesInOnTheUiThreadAndASecondOneSlidesAlike) {
    HttpTestServer server;
    ASSERT_TRUE(server.Start()) << server.error();
    HttpTestServer::Answer push;
    push.body = "{\"body\":\"B\",\"content\":\"C\",\"id\":\"p1\",\"index\":\"3\",\"msgTitle\":\"T\"}";
    ASSERT_TRUE(server.Route("/VantroPushMsgServlet", {push}));
    std::string base = server.Url("/");
    // The address is stored without its final slash, so a base ending in "/" loses its last
    // character. The file must be in place before the link starts and looks for its server.
    WriteFile(home_ / "data" / "Vantro" / "conf" / "jy.cfg",
              "{\"SYS\": [{\"cloud_service_url\": \"" + base.substr(0, base.size() - 1) + "\"}], \"USR\": []}");
    // The test server speaks plain HTTP, which has to be allowed explicitly.
    WininetSetAllowPlainText(true);

    CreateKvPushMsgWnd(GetProgramInstance());
    CAutoPtr<CKvPushMsgWnd> wnd = ProgramPushMsgWnd();
    // The frame exists from the start but stays hidden until a message comes.
    ASSERT_TRUE(wnd && wnd->m_hWnd);
    HWND frame = wnd->m_hWnd;
    ASSERT_TRUE(CefHeadless::WaitIdle());
    EXPECT_FALSE(IsWindowVisible(frame));
    EXPECT_EQ(FindPageFrame(wndname::kPushMsg), frame);
    EXPECT_EQ(GetWindowTextLengthW(frame), 0);

    COADatabase* raw = nullptr;
    LoadOADatabase("push@localhost", &raw);
    CAutoPtr<COADatabase> db(raw);
    link_ = new CLinkKvNorvik();
    // A short period, so that the first request goes out at once and the test need not wait for
    // the normal one.
    link_->SetPeriodMs(10);
    link_->start(db.get(), nullptr);
    // The message comes from the link's thread and the window is changed on this one, so this
    // thread must run its loop. Both conditions are needed: the frame may be visible before its
    // page has received the call.
    ASSERT_TRUE(Win32Model::RunLoopUntil([&] { return IsWindowVisible(frame) && !Received(wnd.get()).empty(); }));
    link_->stop();
    ASSERT_TRUE(CefHeadless::WaitIdle());
    auto calls = Received(wnd.get());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, "Set_Push_Msg");
    // The page gets the fields under other names than the server sent: "msgTitle" arrives as
    // "title", inside an object "MSG".
    cJSON* root = cJSON_Parse(calls[0].text.c_str());
    cJSON* msg = cJSON_GetObjectItem(root, "MSG");
    ASSERT_TRUE(cJSON_IsObject(msg));
    EXPECT_STREQ(cJSON_GetObjectItem(msg, "title")->valuestring, "T");
    EXPECT_STREQ(cJSON_GetObjectItem(msg, "body")->valuestring, "B");
    EXPECT_EQ(std::string(cJSON_GetObjectItem(msg, "subscript")->valuestring).size(), 19u);
    cJSON_Delete(root);

    // The virtual clock has not moved since the frame was shown, so the whole slide is still to
    // come.
    EXPECT_EQ(SlideIn(wnd.get()), 33);
    int top = FrameRect(frame).top;
    // Two more ticks must leave the top where it is. A timer that kept running would move the
    // frame on.
    Tick(frame);  // the timer stops at full height
    Tick(frame);
    EXPECT_EQ(FrameRect(frame).top, top);

    // A second message, raised off the UI thread, slides in from the start.
    CKvPushMsg second;
    second.title = "T2";
    // Raised from a foreign thread, as the link does it. The join keeps the message object valid
    // for the whole call, and the window itself changes only when this thread pumps its messages.
    std::thread([&] { hook_RunHookMsg("KV_PUSH_MSG", "Add", &second); }).join();
    std::thread([&] { hook_RunHookMsg("KV_PUSH_MSG", "Remove", &second); }).join();  // ignored
    Win32Model::PumpMessages();
    ASSERT_TRUE(CefHeadless::WaitIdle());
    // Two calls and not three: "Remove" reached the hook but sent nothing to the page.
    EXPECT_EQ(Received(wnd.get()).size(), 2u);
    // The frame stood at full height before, so passing the start checks again shows that a new
    // message puts it back to the one-pixel line.
    EXPECT_EQ(SlideIn(wnd.get()), 33);
    // Every timer ran on its own thread.
    for (const std::string& trace : Win32Model::TakeTraces()) ADD_FAILURE() << trace;
}

TEST_F(InfoWindowsTest, UpdatePageSlidesInWhenLoadedAndIsDeletedAfterwards) {
    CreateUpdateInfoWnd(GetProgramInstance());
    EXPECT_FALSE(ProgramUpdateInfoWnd());  // no page file, no window

    // The window is shown only in answer to the page's own "loadComplete", so without this script
    // it would stay hidden.
    OnLoad("jy_version.html", [](CefHeadless::PageScope& page) { page.CallEntry({"loadComplete"}); });
    const auto page = program_ / "html" / "jy_version.html";
    // A second page in the same folder, to show that the clean-up deletes the update page alone.
    const auto other = program_ / "html" / "jy_about.html";
    WriteFile(page, "<p>new version</p>");
    WriteFile(other, "<p>about</p>");
    CreateUpdateInfoWnd(GetProgramInstance());
    CAutoPtr<CUpdateInfoWnd> wnd = ProgramUpdateInfoWnd();
    ASSERT_TRUE(wnd && wnd->m_hWnd);
    EXPECT_EQ(wnd->GetHtmlPath(), CefString(page.string()).ToWString());
    // The script's call arrives from the page's side and the window is shown through the message
    // queue, so the wait comes first and the pump second.
    ASSERT_TRUE(CefHeadless::WaitIdle());
    Win32Model::PumpMessages();
    EXPECT_TRUE(IsWindowVisible(wnd->m_hWnd));
    // The file is still there after the 33 ticks to full height. The next tick, which ends the
    // slide, deletes it.
    EXPECT_EQ(SlideIn(wnd.get()), 33);
    EXPECT_TRUE(std::filesystem::exists(page));
    Tick(wnd->m_hWnd);
    EXPECT_FALSE(std::filesystem::exists(page));
    EXPECT_TRUE(std::filesystem::exists(other));

    // One update window at a time.
    WriteFile(page, "<p>again</p>");
    // The page file exists again, so the missing file cannot be the reason here: the creator
    // leaves the window it already has in place.
    CreateUpdateInfoWnd(GetProgramInstance());
    EXPECT_EQ(ProgramUpdateInfoWnd().get(), wnd.get());
}

TEST_F(InfoWindowsTest, OpenUrlRaisesTheLinkHookAndExitHides) {
    // The second openUrl carries no address and must still raise the hook, with an empty text and
    // not a null pointer. "loadComplete" must have no effect, and "exit" comes last because it
    // hides the window.
    OnLoad("jy_public_net_push.html", [](CefHeadless::PageScope& page) {
        CefRefPtr<CefV8Value> r;
        page.CallEntry({"openUrl", "https://example.com/news?id=1"}, &r);
        Answer("open", r);
        page.CallEntry({"openUrl"});
        page.CallEntry({"loadComplete"});  // nothing for this window
        page.CallEntry({"exit"});
    });
    CreateKvPushMsgWnd(GetProgramInstance());
    CAutoPtr<CKvPushMsgWnd> wnd = ProgramPushMsgWnd();
    ASSERT_TRUE(wnd && wnd->m_hWnd);
    // Shown before the page has run, so that "exit" has a visible window to hide.
    wnd->ShowWnd();
    EXPECT_TRUE(IsWindowVisible(wnd->m_hWnd));
    ASSERT_TRUE(CefHeadless::WaitIdle());  // the page loads and exits
    // The hiding is done on this thread, from its queue. Until the pump the window may still be
    // visible although the script has ended.
    Win32Model::PumpMessages();
    EXPECT_FALSE(IsWindowVisible(wnd->m_hWnd));
    EXPECT_EQ(FrameRect(wnd->m_hWnd).right - FrameRect(wnd->m_hWnd).left, 1);
    EXPECT_EQ(Answered("open"), "<undefined>");  // an empty value
    std::lock_guard<std::mutex> g(g_lock);
    // Exactly two links: neither "loadComplete" nor "exit" may raise the hook.
    ASSERT_EQ(g_urls.size(), 2u);
    EXPECT_EQ(g_urls[0].text, "");
    EXPECT_EQ(g_urls[0].url, "https://example.com/news?id=1");
    EXPECT_EQ(g_urls[1].url, "");
}

}  // namespace
