// The WebKitGTK engine under a real X display (Xvfb): real pages from a
// temporary "html" folder in a GTK window of the test's own, page calls
// answered by the client on the renderer thread, client scripts in the page,
// the entry function missing outside the folder, keys to the keyboard
// handler, downloads to the download handler, links clicked out of the
// program's pages to the request handler.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "cef.h"
#include "page_call_wire.h"
#include "webkit_engine.h"
#include "win32_model.h"

namespace fs = std::filesystem;

namespace {

// What the client saw (any thread writes, the test reads).
struct Seen {
    // Guards the lists and the flag below. It is not recursive and the client's handlers lock it
    // too, so the test must not hold it while it runs the loops, or a handler called from there
    // would wait for ever.
    std::mutex m;
    std::vector<std::string> calls;  // "name:args"
    // Starts true and can only fall, so it says something only once a call has been recorded; the
    // test that reads it also compares the list of calls.
    bool allOnRenderer = true;
    std::vector<CefKeyEvent> keys;
    std::vector<std::string> downloads;
    std::vector<std::string> menus;  // "x,y flags: ids"
    std::vector<std::string> browses;  // "address user|script"
    // Returns a copy made under the lock, so the caller can compare it at leisure while the
    // handlers go on adding.
    std::vector<std::string> Browses() {
        std::lock_guard<std::mutex> g(m);
        return browses;
    }
    // The thread is checked here, inside the call itself, because the test could not find out
    // later which thread it ran on. One call on a wrong thread leaves the flag false for the rest
    // of the test.
    void Call(const std::string& what) {
        std::lock_guard<std::mutex> g(m);
        calls.push_back(what);
        if (!CefCurrentlyOn(TID_RENDERER)) allOnRenderer = false;
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> g(m);
        return calls;
    }
};

// Gives a value a type tag and its text, so that a number and a string that look alike stay apart:
// 42 becomes "i:42" and '42' becomes "s:42". Whole numbers are tried before doubles, so a value
// that answers to both is tagged as an integer. What matches none of the tests, such as undefined,
// becomes "u".
std::string Describe(CefRefPtr<CefV8Value> v) {
    if (v->IsNull()) return "n";
    if (v->IsBool()) return std::string("b:") + (v->GetBoolValue() ? "1" : "0");
    if (v->IsInt()) return "i:" + std::to_string(v->GetIntValue());
    if (v->IsDouble()) {
        char buf[32];
        std::snprintf(buf, sizeof(buf), "d:%g", v->GetDoubleValue());
        return buf;
    }
    if (v->IsString()) return "s:" + v->GetStringValue().ToString();
    return "u";
}

// The client's entry function: "echo" describes its arguments, "int"
// answers a number, "throw" fails, "nested" runs a script in the page
// while the page still waits for the answer.
class Entry : public CefV8Handler {
public:
    // The pointer is not owned: the Seen must outlive every context that still holds this
    // function.
    explicit Entry(Seen* seen) : seen_(seen) {}
    bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& args, CefRefPtr<CefV8Value>& ret,
                 CefString& exception) override {
        std::string op = args.empty() ? "" : args[0]->GetStringValue().ToString();
        std::string described;
        // The first argument picks the operation and is left out of the description: app('echo',
        // 'x', 42) gives op "echo" and described "s:x,i:42". A call with no further arguments
        // leaves described empty and is recorded as "int:".
        for (size_t i = 1; i < args.size(); ++i) described += (i > 1 ? "," : "") + Describe(args[i]);
        // Recorded before the operation is carried out, so a call that ends in an exception is in
        // the list as well.
        seen_->Call(op + ":" + described);
        if (op == "echo") {
            ret = CefV8Value::CreateString(described);
        } else if (op == "int") {
            ret = CefV8Value::CreateInt(7);
        } else if (op == "throw") {
            // The text is what makes the call throw in the page, where it arrives as "Error:
            // refused"; the return value stays true, since the function did handle the call.
            exception = "refused";
        } else if (op == "nested") {
            auto ctx = CefV8Context::GetCurrentContext();
            // The page is still inside app('nested') here, so window.done has no value yet. Run at
            // once, the script would set the title "queued:undefined"; run after the call has
            // returned, it sets "queued:ok", which is how the test tells the two apart.
            if (ctx) ctx->GetFrame()->ExecuteJavaScript("document.title = 'queued:' + window.done;", "", 0);
            ret = CefV8Value::CreateString("ok");
        }
        return true;
    }
    Seen* seen_;
    IMPLEMENT_REFCOUNTING(Entry);
};

// Binds "app" in every context, whatever its address: keeping it from
// foreign pages is the engine's part here.
class App : public CefApp, public CefRenderProcessHandler {
public:
    explicit App(Seen* seen) : seen_(seen) {}
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context> ctx) override {
        // Each context gets an Entry of its own, and all of them write to the same Seen.
        ctx->GetGlobal()->SetValue("app", CefV8Value::CreateFunction("app", new Entry(seen_)),
                                   V8_PROPERTY_ATTRIBUTE_NONE);
    }
    Seen* seen_;
    IMPLEMENT_REFCOUNTING(App);
};


// One object serves as all of the handlers, each getter returning the object itself, so a test has
// a single client to hold and a single Seen to look into.
class Client : public CefClient,
               public CefLifeSpanHandler,
               public CefKeyboardHandler,
               public CefContextMenuHandler,
               public CefDownloadHandler,
               public CefRequestHandler {
public:
    explicit Client(Seen* seen) : seen_(seen) {}
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                        bool gesture, bool) override {
        std::lock_guard<std::mutex> g(seen_->m);
        seen_->browses.push_back(request->GetURL().ToString() + (gesture ? " user" : " script") +
                                 (frame && frame->IsMain() ? "" : " no-main-frame"));
        // False lets the navigation go on as far as the client is concerned. When a test then
        // finds the page still in place, it was the engine that kept it there.
        return false;
    }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
    CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
    // Sees WebKit's menu, then empties it: no menu is shown.
    void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams> params,
                             CefRefPtr<CefMenuModel> model) override {
        // Each id gets a space in front, so a search for " 10" cannot match the tail of 110.
        std::string ids;
        for (int i = 0; i < model->GetCount(); ++i) ids += " " + std::to_string(model->GetCommandIdAt(i));
        std::lock_guard<std::mutex> g(seen_->m);
        seen_->menus.push_back(std::to_string(params->GetXCoord()) + "," + std::to_string(params->GetYCoord()) +
                               " " + std::to_string(params->GetTypeFlags()) + ":" + ids);
        // Must come after the ids have been read, as it empties the model they are read from.
        model->Clear();
    }
    // The browser pointer is the signal the tests wait on: Open waits for it to be set, and
    // TearDown waits for OnBeforeClose to clear it.
    void OnAfterCreated(CefRefPtr<CefBrowser> b) override { browser = b; }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override { browser = nullptr; }
    bool OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent& e, CefEventHandle, bool*) override {
        std::lock_guard<std::mutex> g(seen_->m);
        seen_->keys.push_back(e);
        // False means the handler did not consume the key, so what a key does or does not do to
        // the page afterwards is up to the engine.
        return false;
    }
    void OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item, const CefString& name,
                          CefRefPtr<CefBeforeDownloadCallback>) override {
        std::lock_guard<std::mutex> g(seen_->m);
        seen_->downloads.push_back(item->GetURL().ToString() + " " + name.ToString());
    }
    Seen* seen_;
    CefRefPtr<CefBrowser> browser;
    IMPLEMENT_REFCOUNTING(Client);
};

LRESULT CALLBACK FrameProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// Missing folders on the way are created, which is also how the "html" folder comes to be. The
// stream is a temporary and closes at the end of its statement, so the file is complete before a
// page is opened. The text is written by its length, zero bytes included.
void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Gives each test a folder, a frame window, a GTK window and an engine of its own. SetUp makes
// them, Open loads a page in them, and RunUntil must be running for anything the page, WebKit or
// the client does to come through. The pages mostly report by setting document.title, which the
// tests read from the web view.
class WebKitEngineTest : public ::testing::Test {
protected:
    // Read by SetUp, so a derived fixture has to set it before calling the base SetUp.
    bool deepRuntime_ = false;
    // gtk_init_check reports a display it cannot open by returning false, where gtk_init would end
    // the program, so the tests can be skipped instead.
    static void SetUpTestSuite() { displayed_ = getenv("DISPLAY") && gtk_init_check(nullptr, nullptr); }

    void SetUp() override {
        if (!displayed_) GTEST_SKIP() << "no X display (the desktop suite runs under xvfb-run)";
        // Has to be a writable array: mkdtemp replaces the X's in place, and the folder's real
        // name is read from here afterwards.
        char templ[] = "/tmp/webkit-engine-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(templ));
        dir_ = templ;
        Win32Model::Reset();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = FrameProc;
        wc.lpszClassName = L"WebKitTestFrame";
        RegisterClassExW(&wc);
        // The browser is made a child of this window, while the web view is put in the GTK window
        // below. Only the attach function ties the two together.
        frame_ = CreateWindowExW(0, L"WebKitTestFrame", L"frame", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_TRUE(frame_);

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
        CefWebKit::Options o;
        o.htmlFolder = (dir_ / "html").string();
        // The variable is tested first because a std::string must not be built from a null
        // pointer. When it is unset, the folder becomes "/webkit-extensions".
        o.extensionFolder = std::string(getenv("VANTRO_PROGRAM_DIR") ? getenv("VANTRO_PROGRAM_DIR") : "") +
                            "/webkit-extensions";
        GtkWidget* window = window_;
        // Takes the widget pointer by value and ignores the HWND, since there is one window to
        // attach to. A GtkWindow holds a single child, so a test can have only one browser open at
        // a time.
        o.attach = [window](HWND, void* widget) {
            gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(widget));
            gtk_widget_show_all(window);
        };
        o.detach = [](HWND) {};
        // The page-call socket's private folder goes here too (or, for a
        // run-time folder deeper than a socket's path allows, in /tmp).
        fs::path runtime = dir_;
        if (deepRuntime_) {
            // A Unix socket's path has room for 108 bytes on Linux, so this one folder name of 110
            // characters is already too long, whatever comes before it.
            runtime = dir_ / std::string(110, 'r');
            fs::create_directories(runtime);
        }
        // Set before the engine is made and started, and to a folder of this test's own, so a test
        // can find the socket folder by listing dir_.
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        engine_ = CefWebKit::NewEngine(o);
        // The engine has to be in place before CefInitialize. The fixture keeps its own pointer as
        // well, because Loaded and View are asked of the engine directly.
        CefSetEnginePort(engine_);
        app_ = new App(&seen_);
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), app_.get(), nullptr));
        client_ = new Client(&seen_);
    }

    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when there is no window or engine to take
        // down.
        if (!displayed_) return;
        if (client_ && client_->browser) {
            client_->browser->GetHost()->CloseBrowser(true);
            // OnBeforeClose arrives only while the loops run. The result is not checked: after 30
            // seconds the rest is taken down all the same.
            RunUntil([&] { return !client_->browser; });
        }
        CefShutdown();
        // From here on things go in the reverse order of their making: the port lets go of the
        // engine before the fixture does, and the windows go after the engine that drew in them.
        CefSetEnginePort(nullptr);
        engine_.reset();
        gtk_widget_destroy(window_);
        DestroyWindow(frame_);
        client_ = nullptr;
        app_ = nullptr;
        fs::remove_all(dir_);
    }

    // The UI thread runs both loops, as the GTK window backend does.
    bool RunUntil(const std::function<bool()>& done, int seconds = 30) {
        // The condition is tested before the clock on every turn, so one that already holds
        // returns true without running either loop. A condition that is always false turns this
        // into "run both loops for that many seconds", which some tests use to give something
        // unwanted the time to happen.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            int n = Win32Model::PumpMessages();
            bool busy = false;
            while (g_main_context_iteration(nullptr, FALSE)) busy = true;
            // Sleeps only when both loops had nothing to do, so waiting does not take a whole
            // processor and pending work is not held up.
            if (!n && !busy) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    CefRefPtr<CefBrowser> Open(const fs::path& page) {
        CefWindowInfo wi;
        wi.SetAsChild(frame_, RECT{0, 0, 400, 300});
        // EXPECT and not ASSERT, because an ASSERT cannot leave a function that returns a value.
        // On failure the caller may get a null browser, which is why the tests assert on the
        // result.
        EXPECT_TRUE(CefBrowserHost::CreateBrowser(wi, client_.get(), page.string(), CefBrowserSettings(), nullptr));
        // The pointer is tested first: until OnAfterCreated has run there is no browser to take an
        // identifier from.
        EXPECT_TRUE(RunUntil([&] { return client_->browser && engine_->Loaded(client_->browser->GetIdentifier()); }));
        return client_->browser;
    }

    WebKitWebView* View(CefRefPtr<CefBrowser> b) {
        return WEBKIT_WEB_VIEW(engine_->View(b->GetIdentifier()));
    }
    std::string Title(CefRefPtr<CefBrowser> b) {
        const char* t = webkit_web_view_get_title(View(b));
        // WebKit gives a null title for a page that has none yet, and a std::string cannot be made
        // from that.
        return t ? t : "";
    }
    bool TitleBecomes(CefRefPtr<CefBrowser> b, const std::string& want) {
        // The title reaches this process some time after the page's script set it, so it is waited
        // for and not read once. The comparison that follows is there to print the actual title
        // when the wait runs out.
        bool ok = RunUntil([&] { return Title(b) == want; });
        EXPECT_EQ(Title(b), want);
        return ok;
    }

    static inline bool displayed_ = false;
    fs::path dir_;
    HWND frame_ = nullptr;
    GtkWidget* window_ = nullptr;
    // Declared before the app and the client, which hold plain pointers to it: members are
    // destroyed in reverse order, so it outlives them.
    Seen seen_;
    std::shared_ptr<CefWebKit::Engine> engine_;
    CefRefPtr<App> app_;
    CefRefPtr<Client> client_;
};

TEST_F(WebKitEngineTest, PageCallsGetTheClientsAnswersOnTheRendererThread) {
    fs::path page = dir_ / "html" / "calls page.html";  // a space: the address is percent-encoded
    Write(page,
          "<!doctype html><meta charset=utf-8><script>\n"
          "var parts = [];\n"
          "parts.push(app('echo', 'h\u00e9', 42, 1.5, true, null));\n"
          "parts.push(typeof app('int'), app('int') + 1);\n"
          "try { app('throw'); parts.push('no'); } catch (e) { parts.push('caught ' + e); }\n"
          "document.title = parts.join('|');\n"
          "</script>");
    auto b = Open(page);
    ASSERT_TRUE(b);
    TitleBecomes(b, "s:h\u00e9,i:42,d:1.5,b:1,n|number|8|caught Error: refused");
    // "int:" stands twice because typeof app('int') makes the call too; the second one is 7 + 1,
    // the 8 in the title.
    EXPECT_EQ(seen_.Calls(), (std::vector<std::string>{"echo:s:h\u00e9,i:42,d:1.5,b:1,n", "int:", "int:", "throw:"}));
    EXPECT_TRUE(seen_.allOnRenderer);
}

TEST_F(WebKitEngineTest, ClientScriptsReachThePageAndWaitForAPendingCall) {
    fs::path page = dir_ / "html" / "sub" / "page.html";
    Write(page,
          "<!doctype html><body><script>\n"
          "function mark(t) { document.body.setAttribute('data-mark', t); return t; }\n"
          "window.done = app('nested');\n"
          "</script>");
    auto b = Open(page);
    ASSERT_TRUE(b);
    // The script the client ran during the call ran after the call returned.
    TitleBecomes(b, "queued:ok");

    // mark returns its argument and also stores it in the body, so the title holds the text twice
    // only if the script could both call the page's function and see the change it made.
    b->GetMainFrame()->ExecuteJavaScript(
        "document.title = 'mark:' + mark('from the client') + ':' + document.body.getAttribute('data-mark');", "",
        0);
    TitleBecomes(b, "mark:from the client:from the client");

    // A script that fails stops none after it; text beyond ASCII arrives whole.
    b->GetMainFrame()->ExecuteJavaScript("throw new Error('on purpose');", "", 0);
    // The escapes are resolved by the C++ compiler, so the script handed over holds the characters
    // themselves and not JavaScript escapes.
    b->GetMainFrame()->ExecuteJavaScript("document.title = 'after: h\u00e9 \u5f20';", "", 0);
    TitleBecomes(b, "after: h\u00e9 \u5f20");
}

TEST_F(WebKitEngineTest, NoEntryFunctionOutsideTheHtmlFolder) {
    // Beside the folder, and reached through ".." from inside it.
    const char* body = "<!doctype html><script>document.title = 'entry:' + typeof app;</script>";
    Write(dir_ / "other" / "page.html", body);
    // The name starts with "html", so a check that merely compared the beginning of the path with
    // the folder's would take this page for one of the program's.
    Write(dir_ / "html-look-alike" / "page.html", body);
    Write(dir_ / "html" / "page.html", body);
    struct Case {
        fs::path page;
        const char* want;
    } cases[] = {
        {dir_ / "other" / "page.html", "entry:undefined"},
        {dir_ / "html-look-alike" / "page.html", "entry:undefined"},
        {dir_ / "html" / "page.html", "entry:function"},
    };
    for (auto& c : cases) {
        auto b = Open(c.page);
        ASSERT_TRUE(b) << c.page;
        TitleBecomes(b, c.want);
        // The cases share one client, so each browser must be gone before the next Open; otherwise
        // Open would find the old pointer still set and take the earlier page for the new one.
        b->GetHost()->CloseBrowser(true);
        ASSERT_TRUE(RunUntil([&] { return !client_->browser; }));
    }
    // typeof app only looks the name up, so even the page that has the function makes no call.
    EXPECT_TRUE(seen_.Calls().empty());
}

TEST_F(WebKitEngineTest, KeysMenusAndDownloadsReachTheClientsHandlers) {
    fs::path page = dir_ / "html" / "page.html";
    Write(page, "<!doctype html><input autofocus><p>text</p>");
    // The length is given because the data begins with a zero byte; taken as a C string it would
    // be empty.
    Write(dir_ / "html" / "data.bin", std::string("\x00\x01\x02", 3));
    auto b = Open(page);
    ASSERT_TRUE(b);
    WebKitWebView* view = View(b);

    // A key pressed and let go on the view, as GDK delivers it.
    auto press = [&](guint keyval, GdkModifierType state) {
        // Looks up which physical key gives this symbol, as an event carries both. The array
        // belongs to the caller and is released with g_free below.
        GdkKeymapKey* found = nullptr;
        gint count = 0;
        ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval,
                                                      &found, &count));
        for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
            GdkEvent* ev = gdk_event_new(type);
            // gdk_event_free drops a reference on the event's window, so the event needs one of
            // its own; without it the view's window would lose a reference with every event.
            ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view))));
            ev->key.keyval = keyval;
            ev->key.state = state;
            ev->key.hardware_keycode = guint16(found[0].keycode);
            ev->key.group = guint8(found[0].group);
            ev->key.time = GDK_CURRENT_TIME;
            gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
            // Delivered straight to the widget and not through the queue, which is why the
            // recorded keys can be checked right after press returns, without running the loops.
            gtk_widget_event(GTK_WIDGET(view), ev);
            gdk_event_free(ev);
        }
        g_free(found);
    };
    press(GDK_KEY_a, GdkModifierType(0));
    {
        std::lock_guard<std::mutex> g(seen_.m);
        // One press gives two events, the raw key and its character, and the release gives the
        // third. The key code names the key, 'A' even for a small a; the character event carries
        // the letter typed.
        ASSERT_EQ(seen_.keys.size(), 3u);
        EXPECT_EQ(seen_.keys[0].type, KEYEVENT_RAWKEYDOWN);
        EXPECT_EQ(seen_.keys[0].windows_key_code, 'A');
        EXPECT_EQ(seen_.keys[1].type, KEYEVENT_CHAR);
        EXPECT_EQ(seen_.keys[1].character, u'a');
        EXPECT_EQ(seen_.keys[2].type, KEYEVENT_KEYUP);
        EXPECT_EQ(seen_.keys[2].windows_key_code, 'A');
    }

    // F5 and Ctrl+R reach the handler (a hot key being recorded) but reload
    // nothing: the page keeps what a script left in it.
    b->GetMainFrame()->ExecuteJavaScript("document.title = 'kept';", "", 0);
    // Asserted, because the check after the key presses proves nothing unless the title was there
    // before them.
    ASSERT_TRUE(TitleBecomes(b, "kept"));
    press(GDK_KEY_F5, GdkModifierType(0));
    press(GDK_KEY_r, GDK_CONTROL_MASK);
    press(GDK_KEY_Left, GDK_MOD1_MASK);
    // Always runs out, after one second: the time a reload would need to show itself by losing the
    // title.
    RunUntil([] { return false; }, 1);
    EXPECT_EQ(Title(b), "kept") << "the page was reloaded";
    {
        std::lock_guard<std::mutex> g(seen_.m);
        const bool heard = std::any_of(seen_.keys.begin(), seen_.keys.end(), [](const CefKeyEvent& k) {
            // 116 is VK_F5, the Windows code of the key.
            return k.type == KEYEVENT_RAWKEYDOWN && k.windows_key_code == 116;
        });
        EXPECT_TRUE(heard) << "F5 reaches the keyboard handler";
    }

    // A right click: the context-menu handler sees the page's menu, which
    // offers no going back or forward, reloading or inspecting.
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* ev = gdk_event_new(type);
        ev->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view))));
        ev->button.button = 3;
        ev->button.x = 30;
        ev->button.y = 120;
        ev->button.time = GDK_CURRENT_TIME;
        gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_widget_event(GTK_WIDGET(view), ev);
        gdk_event_free(ev);
    }
    EXPECT_TRUE(RunUntil([&] {
        // The lock is taken anew on each test of the condition and released before the loops run,
        // since the menu handler needs it to add its entry.
        std::lock_guard<std::mutex> g(seen_.m);
        return !seen_.menus.empty();
    }));
    {
        std::lock_guard<std::mutex> g(seen_.m);
        ASSERT_EQ(seen_.menus.size(), 1u);
        // rfind with position 0 looks at the start of the string only, so this asks whether the
        // entry begins with the click's place and type.
        EXPECT_EQ(seen_.menus[0].rfind("30,120 1:", 0), 0u) << seen_.menus[0];  // a page menu at the click
        // The actions are looked for by their CEF id or as 20000 plus WebKit's own action number,
        // reload and back in both forms.
        for (int never : {int(MENU_ID_RELOAD), int(MENU_ID_BACK), int(MENU_ID_FORWARD), 20000 + int(WEBKIT_CONTEXT_MENU_ACTION_RELOAD),
                          20000 + int(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK), 20000 + int(WEBKIT_CONTEXT_MENU_ACTION_STOP),
                          20000 + int(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)})
            EXPECT_EQ(seen_.menus[0].find(" " + std::to_string(never)), std::string::npos) << seen_.menus[0];
    }

    // The handler never continues it: the download is cancelled, no file.
    std::string url = "file://" + (dir_ / "html" / "data.bin").string();
    WebKitDownload* download = webkit_web_view_download_uri(view, url.c_str());
    bool finished = false;
    g_signal_connect_swapped(download, "finished", G_CALLBACK(+[](bool* f) { *f = true; }), &finished);
    // Either signal ends the wait, so it does not matter which of them a cancelled download sends
    // first.
    g_signal_connect_swapped(download, "failed", G_CALLBACK(+[](bool* f) { *f = true; }), &finished);
    EXPECT_TRUE(RunUntil([&] { return finished; }));
    g_object_unref(download);
    // Taken only after the last wait, since the download handler locks the same mutex while the
    // loops run.
    std::lock_guard<std::mutex> g(seen_.m);
    ASSERT_EQ(seen_.downloads.size(), 1u);
    EXPECT_EQ(seen_.downloads[0], url + " data.bin");
}

TEST_F(WebKitEngineTest, TheCallSocketAnswersOnlyProcessesWithTheToken) {
    fs::path page = dir_ / "html" / "page.html";
    Write(page, "<!doctype html><script>document.title = app('echo', 'x');</script>");
    auto b = Open(page);
    ASSERT_TRUE(b);
    TitleBecomes(b, "s:x");
    fs::path socket;
    // SetUp made dir_ the run-time folder. Only the beginning of the private folder's name is
    // known here, so it is searched for.
    for (auto& e : fs::directory_iterator(dir_))
        if (e.path().filename().string().rfind("vantro-webkit-", 0) == 0) socket = e.path() / "calls";
    ASSERT_FALSE(socket.empty());
    struct stat st{};
    ASSERT_EQ(stat(socket.parent_path().c_str(), &st), 0);
    // The mask removes the file-type bits. 0700 lets the owner alone enter the folder and reach
    // the socket in it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto connectTo = [&] {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socket.c_str());
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        return fd;
    };
    // Right in every other respect: the real page id, the page's own address and the bound
    // function's name. If it goes unanswered, that is for want of the token and not because
    // something else in it was wrong.
    webkit_wire::Message call;
    call.type = webkit_wire::Type::Call;
    call.page = webkit_web_view_get_page_id(View(b));
    call.text = "file://" + page.string();
    call.name = "app";
    call.args = {webkit_wire::Value::String("echo"), webkit_wire::Value::String("forged")};
    webkit_wire::Message wrongToken;
    wrongToken.type = webkit_wire::Type::Hello;
    wrongToken.text = std::string(64, '0');
    // Without the token first, nothing is answered and the client's
    // function never runs: the connection is closed.
    for (const webkit_wire::Message* first : {&call, &wrongToken}) {
        // The first round sends the call with no greeting at all, the second a greeting with a
        // wrong token and then the same call on the same connection.
        int fd = connectTo();
        ASSERT_TRUE(webkit_wire::WriteRecord(fd, *first));
        if (first != &call) webkit_wire::WriteRecord(fd, call);
        webkit_wire::Message reply;
        bool answered = true;
        // ReadRecord blocks, and the UI loops must keep running meanwhile, as a call could
        // otherwise stay unanswered just because nobody ran them. Hence a thread for the reading.
        std::thread reader([&] { answered = webkit_wire::ReadRecord(fd, &reply); });
        RunUntil([&] { return false; }, 1);
        // Shutting the connection down wakes a read that is still blocked, so that join can
        // return. The descriptor is closed only after that, when the reader no longer uses it.
        shutdown(fd, SHUT_RDWR);
        reader.join();
        close(fd);
        EXPECT_FALSE(answered);
    }
    EXPECT_EQ(seen_.Calls(), std::vector<std::string>{"echo:s:x"});
}

// A run-time folder too deep for a socket's path: the page calls still
// reach the client (through a private folder in /tmp).
class WebKitEngineDeepRuntimeTest : public WebKitEngineTest {
protected:
    void SetUp() override {
        // Has to come first, as the base SetUp chooses the run-time folder from it.
        deepRuntime_ = true;
        WebKitEngineTest::SetUp();
    }
};

TEST_F(WebKitEngineDeepRuntimeTest, PageCallsStillReachTheClient) {
    fs::path page = dir_ / "html" / "page.html";
    Write(page, "<!doctype html><script>document.title = app('echo', 'deep');</script>");
    auto b = Open(page);
    ASSERT_TRUE(b);
    TitleBecomes(b, "s:deep");
}

// A mail's body in a sandboxed frame (as the history page shows it): a link
// the user clicks there, or in the page, never takes the frame or the page
// away; the request handler hears of a web address (the client opens it in
// the user's browser). A link to a file goes nowhere.
TEST_F(WebKitEngineTest, LinksClickedOutOfTheProgramsPagesGoToTheRequestHandler) {
    // Each link is 100 pixels high and the frame 200, so from the top of the page the web link
    // covers 0 to 99, the file link 100 to 199 and the page's own link 200 to 299. The clicks at
    // 50, 150 and 250 rely on this.
    Write(dir_ / "mail" / "body.html",
          "<!doctype html><body style='margin:0'>"
          "<a href='https://example.test/report?q=1' style='display:block;height:100px'>web</a>"
          "<a href='file:///etc/hostname' style='display:block;height:100px'>file</a>");
    fs::path page = dir_ / "html" / "mail.html";
    // The counter goes up with every load of the frame, so a link that did open in it would leave
    // loads at 2.
    Write(page, "<!doctype html><body style='margin:0'><iframe id=f sandbox='' src='file://" +
                    (dir_ / "mail" / "body.html").string() +
                    "' style='border:0;display:block;width:400px;height:200px'></iframe>"
                    "<a href='https://example.test/page' style='display:block;height:100px'>page</a><script>\n"
                    "var loads = 0;\n"
                    "document.getElementById('f').onload = function () { document.title = 'loads:' + ++loads; };\n"
                    "</script>");
    auto b = Open(page);
    ASSERT_TRUE(b);
    TitleBecomes(b, "loads:1");
    WebKitWebView* view = View(b);
    auto click = [&](int x, int y) {
        for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
            GdkEvent* ev = gdk_event_new(type);
            ev->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view))));
            ev->button.button = 1;
            ev->button.x = x;
            ev->button.y = y;
            ev->button.time = GDK_CURRENT_TIME;
            gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
            gtk_widget_event(GTK_WIDGET(view), ev);
            gdk_event_free(ev);
        }
    };
    click(50, 50);
    // Waited for before the next click, so the order of the entries compared below is certain.
    EXPECT_TRUE(RunUntil([&] { return seen_.Browses().size() == 1; }));
    // The file's link, then the page's own: the handler hears of the latter only.
    click(50, 150);
    click(50, 250);
    EXPECT_TRUE(RunUntil([&] { return seen_.Browses().size() == 2; }));
    EXPECT_EQ(seen_.Browses(),
              (std::vector<std::string>{"https://example.test/report?q=1 user", "https://example.test/page user"}));
    // Needs the original page to be there still: loads is its variable, and the last part of the
    // address is its file name. "end:1:mail.html" means the frame loaded once and the page never
    // moved.
    b->GetMainFrame()->ExecuteJavaScript("document.title = 'end:' + loads + ':' + location.pathname.split('/').pop();",
                                         "", 0);
    TitleBecomes(b, "end:1:mail.html");
}

// A document that names no charset reads as UTF-8: the page, and a mail
// body in its sandboxed frame (as the client stored them before its bodies
// named theirs), whose Chinese text WebKit's find, which looks into the
// frames, finds.
TEST_F(WebKitEngineTest, DocumentsNamingNoCharsetReadAsUtf8) {
    Write(dir_ / "mail" / "old.html", "<p>\xE4\xBD\xA0\xE5\xA5\xBD, caf\xC3\xA9</p>");
    fs::path page = dir_ / "html" / "old.html";
    // The empty sandbox keeps scripts from running in the frame, so the mail cannot report its own
    // charset. The page reports its own in the title, and the text search below answers for the
    // frame.
    Write(page, "<!doctype html><body><iframe id=f sandbox='' src='file://" + (dir_ / "mail" / "old.html").string() +
                    "'></iframe><script>\n"
                    "document.getElementById('f').onload = function () { document.title = 'loaded ' + document.characterSet; };\n"
                    "</script>");
    auto b = Open(page);
    ASSERT_TRUE(b);
    TitleBecomes(b, "loaded UTF-8");
    WebKitFindController* find = webkit_web_view_get_find_controller(View(b));
    auto count = [&](const char* text) {
        struct Result {
            bool done = false;
            guint n = 0;
        } r;
        // The count comes back through a signal, so its result is stored through the pointer. The
        // plus turns the lambda into a plain function pointer, which works only while it captures
        // nothing.
        const gulong counted = g_signal_connect(find, "counted-matches", G_CALLBACK(+[](WebKitFindController*, guint n, gpointer p) {
            static_cast<Result*>(p)->n = n;
            static_cast<Result*>(p)->done = true;
        }), &r);
        webkit_find_controller_count_matches(find, text, WEBKIT_FIND_OPTIONS_NONE, 10);
        EXPECT_TRUE(RunUntil([&] { return r.done; })) << text;
        // r lives on this call's stack, so the handler must be gone before returning; the next
        // count would otherwise write to it after its end.
        g_signal_handler_disconnect(find, counted);
        return r.n;
    };
    EXPECT_EQ(count("\xE4\xBD\xA0\xE5\xA5\xBD, caf\xC3\xA9"), 1u);
    // The mail's first two bytes are E4 BD. Read as Latin-1 they are two characters, which in
    // UTF-8 are C3 A4 and C2 BD, the text searched for here.
    EXPECT_EQ(count("\xC3\xA4\xC2\xBD"), 0u);  // "ä½": the bytes read as Latin-1
}

}  // namespace
