// The whole desktop path: the GTK window backend is active, so CefInitialize
// loads the WebKitGTK engine by itself; the page from the program's "html"
// folder shows in the browser's child window, calls the client and gets its
// answer, and runs the function the client calls in it. Every page lives in
// one web process; a window marked to wait gets its view when first shown.
#include <dirent.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <thread>

#include "cef.h"
#include "cef_engine.h"
#include "win32_gtk.h"
#include "win32_model.h"
// Last: Xlib's macros.
#include "XdndSource.h"

namespace fs = std::filesystem;

namespace {

// Asked for before anything reads the choice; ctest makes other test
// binaries headless.
const bool g_forced = (setenv("VANTRO_BACKEND", "gtk", 1), true);

struct Calls {
    std::mutex m;
    std::vector<std::string> seen;
    bool onRenderer = true;
    bool Has(const std::string& s) {
        std::lock_guard<std::mutex> g(m);
        return std::find(seen.begin(), seen.end(), s) != seen.end();
    }
};

class Entry : public CefV8Handler {
public:
    explicit Entry(Calls* calls) : calls_(calls) {}
    bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& args, CefRefPtr<CefV8Value>& ret,
                 CefString&) override {
        std::string text;
        for (auto& a : args) text += (text.empty() ? "" : ":") + a->GetStringValue().ToString();
        {
            std::lock_guard<std::mutex> g(calls_->m);
            calls_->seen.push_back(text);
            if (!CefCurrentlyOn(TID_RENDERER)) calls_->onRenderer = false;
        }
        if (text == "hello") ret = CefV8Value::CreateString("world");
        return true;
    }
    Calls* calls_;
    IMPLEMENT_REFCOUNTING(Entry);
};

class App : public CefApp, public CefRenderProcessHandler {
public:
    explicit App(Calls* calls) : calls_(calls) {}
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context> ctx) override {
        ctx->GetGlobal()->SetValue("app", CefV8Value::CreateFunction("app", new Entry(calls_)),
                                   V8_PROPERTY_ATTRIBUTE_NONE);
    }
    Calls* calls_;
    IMPLEMENT_REFCOUNTING(App);
};

class Client : public CefClient, public CefLifeSpanHandler {
public:
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    void OnAfterCreated(CefRefPtr<CefBrowser> b) override { browser = b; }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override { browser = nullptr; }
    CefRefPtr<CefBrowser> browser;
    IMPLEMENT_REFCOUNTING(Client);
};

LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

bool Pump(const std::function<bool()>& done) { return Win32Model::RunLoopUntil(done, INT_MAX, 30000); }

// A page folder of this run inside the program's "html" folder (the
// engine's pages are those beside the program).
fs::path PageFolder(const std::string& name) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return fs::path();
    self[n] = 0;
    fs::path dir = fs::path(self).parent_path() / "html" / (name + "-" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

void RemovePageFolder(const fs::path& dir) {
    fs::remove_all(dir);
    std::error_code ec;
    fs::remove(dir.parent_path(), ec);  // when no other pages are there
}

void CollectViews(GtkWidget* widget, gpointer out) {
    if (WEBKIT_IS_WEB_VIEW(widget)) static_cast<std::vector<WebKitWebView*>*>(out)->push_back(WEBKIT_WEB_VIEW(widget));
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), CollectViews, out);
}

// The web views in the program's GTK windows.
std::vector<WebKitWebView*> Views() {
    std::vector<WebKitWebView*> views;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t; t = t->next) CollectViews(GTK_WIDGET(t->data), &views);
    g_list_free(tops);
    return views;
}

// WebKit's web processes started by this one.
int WebProcesses() {
    int count = 0;
    DIR* proc = opendir("/proc");
    while (dirent* e = proc ? readdir(proc) : nullptr) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line) || line.find(" (WebKitWebProces) ") == std::string::npos) continue;
        int parent = 0;
        if (std::sscanf(line.c_str() + line.rfind(')') + 2, "%*c %d", &parent) == 1 && parent == getpid()) ++count;
    }
    if (proc) closedir(proc);
    return count;
}

// Runs both loops until neither has had anything to do for a while.
void Settle() {
    for (int quiet = 0; quiet < 10;) {
        bool busy = Win32Model::PumpMessages() > 0;
        while (g_main_context_iteration(nullptr, FALSE)) busy = true;
        quiet = busy ? 0 : quiet + 1;
        usleep(20000);
    }
}

// A top-level window of the program for a browser to sit in; its class is
// registered on first use.
HWND TopWindow(const wchar_t* cls, WNDPROC proc, DWORD exStyle, DWORD style, int x, int y, int w, int h) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = cls;
    RegisterClassExW(&wc);
    return CreateWindowExW(exStyle, cls, L"t", style, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
}

// Once the browsers have closed: the engine, the windows and the pages go.
void EndPages(std::initializer_list<HWND> windows, const fs::path& dir) {
    CefShutdown();
    for (HWND w : windows) DestroyWindow(w);
    Win32Model::PumpMessages();
    RemovePageFolder(dir);
}

TEST(WebKitBackend, APageInTheProgramsWindowTalksWithTheClient) {
    (void)g_forced;
    if (!getenv("DISPLAY") || !Win32GtkActive()) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(Win32GtkStart());

    fs::path dir = PageFolder("webkit-backend");
    ASSERT_FALSE(dir.empty());
    fs::path page = dir / "page.html";
    std::ofstream(page) << "<!doctype html><title>T</title><script>\n"
                           "app('got', app('hello'));\n"
                           "function mark(t) { app('mark', t, document.title); }\n"
                           "</script>";

    HWND top = TopWindow(L"WebKitBackendTop", PlainProc, 0, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 400, 300);
    ASSERT_TRUE(top);

    Calls calls;
    CefRefPtr<App> app = new App(&calls);
    ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), app.get(), nullptr));
    CefRefPtr<Client> client = new Client();
    CefWindowInfo wi;
    wi.SetAsChild(top, RECT{0, 0, 400, 300});
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(wi, client.get(), page.string(), CefBrowserSettings(), nullptr));

    EXPECT_TRUE(Pump([&] { return calls.Has("got:world"); }));
    ASSERT_TRUE(client->browser);
    client->browser->GetMainFrame()->ExecuteJavaScript("mark('from the client');", "", 0);
    EXPECT_TRUE(Pump([&] { return calls.Has("mark:from the client:T"); }));
    EXPECT_TRUE(calls.onRenderer);

    client->browser->GetHost()->CloseBrowser(true);
    EXPECT_TRUE(Pump([&] { return !client->browser; }));
    EndPages({top}, dir);
}

// Two pages, one window shown and one hidden and marked to wait: one web
// view and one web process until the hidden one is shown; a script the
// client ran in the waiting page meanwhile runs once, after its page loaded.
// Both views have the engine's cache settings.
TEST(WebKitBackend, PagesShareOneWebProcessAndAHiddenWindowsViewWaitsUntilShown) {
    (void)g_forced;
    if (!getenv("DISPLAY") || !Win32GtkActive()) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(Win32GtkStart());
    fs::path dir = PageFolder("webkit-backend-held");
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir / "shown.html") << "<!doctype html><script>app('loaded', 'shown');</script>";
    std::ofstream(dir / "held.html") << "<!doctype html><script>app('loaded', 'held');\n"
                                        "function mark(t) { app('mark', t); }</script>";

    HWND shown = TopWindow(L"WebKitBackendHeld", PlainProc, 0, WS_POPUP | WS_VISIBLE, 20, 20, 300, 200);
    HWND held = TopWindow(L"WebKitBackendHeld", PlainProc, 0, WS_POPUP, 340, 20, 300, 200);
    ASSERT_TRUE(shown && held);
    CefSetViewWhenShown(held);

    Calls calls;
    CefRefPtr<App> app = new App(&calls);
    ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), app.get(), nullptr));
    CefRefPtr<Client> a = new Client(), b = new Client();
    CefWindowInfo wa, wb;
    wa.SetAsChild(shown, RECT{0, 0, 300, 200});
    wb.SetAsChild(held, RECT{0, 0, 300, 200});
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(wa, a.get(), (dir / "shown.html").string(), CefBrowserSettings(), nullptr));
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(wb, b.get(), (dir / "held.html").string(), CefBrowserSettings(), nullptr));
    ASSERT_TRUE(Pump([&] { return calls.Has("loaded:shown") && b->browser; }));
    b->browser->GetMainFrame()->ExecuteJavaScript("mark('early');", "", 0);
    Settle();
    EXPECT_EQ(Views().size(), 1u);
    EXPECT_FALSE(calls.Has("loaded:held"));

    ShowWindow(held, SW_SHOW);
    EXPECT_TRUE(Pump([&] { return calls.Has("mark:early"); }));
    {
        std::lock_guard<std::mutex> g(calls.m);
        auto loaded = std::find(calls.seen.begin(), calls.seen.end(), "loaded:held");
        auto mark = std::find(calls.seen.begin(), calls.seen.end(), "mark:early");
        EXPECT_LT(loaded, mark);
        EXPECT_EQ(std::count(calls.seen.begin(), calls.seen.end(), "mark:early"), 1);
    }
    EXPECT_EQ(Views().size(), 2u);
    // An earlier test's process may still be on its way out.
    EXPECT_TRUE(Pump([] { return WebProcesses() == 1; })) << WebProcesses() << " web processes";
    for (WebKitWebView* v : Views()) {
        EXPECT_FALSE(webkit_settings_get_enable_page_cache(webkit_web_view_get_settings(v)));
        EXPECT_EQ(webkit_web_context_get_cache_model(webkit_web_view_get_context(v)), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    }

    for (auto& c : {a, b}) c->browser->GetHost()->CloseBrowser(true);
    EXPECT_TRUE(Pump([&] { return !a->browser && !b->browser; }));
    EndPages({shown, held}, dir);
}

// Start-up: the first page is the one the user waits for. A window made
// while it loads, shown or not, gets its view only after it has loaded; a
// script the client ran in that page meanwhile runs once, after its page.
TEST(WebKitBackend, ViewsMadeWhileTheFirstPageLoadsComeAfterIt) {
    (void)g_forced;
    if (!getenv("DISPLAY") || !Win32GtkActive()) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(Win32GtkStart());
    fs::path dir = PageFolder("webkit-backend-first");
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir / "first.html") << "<!doctype html><script>app('loaded', 'first');</script>";
    for (const char* name : {"shown", "hidden"})
        std::ofstream(dir / (std::string(name) + ".html"))
            << "<!doctype html><script>app('loaded', '" << name << "');\n"
            << "function mark(t) { app('mark', '" << name << "', t); }</script>";

    HWND first = TopWindow(L"WebKitBackendFirst", PlainProc, 0, WS_POPUP | WS_VISIBLE, 20, 20, 300, 200);
    HWND shown = TopWindow(L"WebKitBackendFirst", PlainProc, 0, WS_POPUP | WS_VISIBLE, 340, 20, 300, 200);
    HWND hidden = TopWindow(L"WebKitBackendFirst", PlainProc, 0, WS_POPUP, 20, 240, 300, 200);
    ASSERT_TRUE(first && shown && hidden);

    Calls calls;
    CefRefPtr<App> app = new App(&calls);
    ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), app.get(), nullptr));
    CefRefPtr<Client> clients[3] = {new Client(), new Client(), new Client()};
    const std::pair<HWND, const char*> pages[3] = {{first, "first"}, {shown, "shown"}, {hidden, "hidden"}};
    for (int i = 0; i < 3; ++i) {
        CefWindowInfo wi;
        wi.SetAsChild(pages[i].first, RECT{0, 0, 300, 200});
        const std::string page = (dir / (std::string(pages[i].second) + ".html")).string();
        ASSERT_TRUE(CefBrowserHost::CreateBrowser(wi, clients[i].get(), page, CefBrowserSettings(), nullptr));
    }
    ASSERT_TRUE(Pump([&] { return calls.Has("loaded:first") && clients[1]->browser && clients[2]->browser; }));
    EXPECT_EQ(Views().size(), 1u);
    for (int i = 1; i < 3; ++i) clients[i]->browser->GetMainFrame()->ExecuteJavaScript("mark('early');", "", 0);

    EXPECT_TRUE(Pump([&] { return calls.Has("mark:shown:early") && calls.Has("mark:hidden:early"); }));
    {
        std::lock_guard<std::mutex> g(calls.m);
        auto at = [&](const std::string& s) { return std::find(calls.seen.begin(), calls.seen.end(), s); };
        for (const char* name : {"shown", "hidden"}) {
            EXPECT_LT(at("loaded:first"), at(std::string("loaded:") + name));
            EXPECT_LT(at(std::string("loaded:") + name), at(std::string("mark:") + name + ":early"));
            EXPECT_EQ(std::count(calls.seen.begin(), calls.seen.end(), std::string("mark:") + name + ":early"), 1);
        }
    }
    EXPECT_EQ(Views().size(), 3u);

    for (auto& c : clients) c->browser->GetHost()->CloseBrowser(true);
    EXPECT_TRUE(Pump([&] { return !clients[0]->browser && !clients[1]->browser && !clients[2]->browser; }));
    EndPages({first, shown, hidden}, dir);
}

// Files dropped on the window of a browser whose client refuses file drags
// (as every page window's does): neither the page nor WebKit sees them; the
// window, which takes dropped files, gets them as WM_DROPFILES. A client
// that lets file drags through leaves them to WebKit.
std::vector<std::wstring> g_dropped;
LRESULT CALLBACK DropProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m != WM_DROPFILES) return DefWindowProcW(h, m, w, l);
    HDROP drop = reinterpret_cast<HDROP>(w);
    for (UINT i = 0, n = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0); i < n; ++i) {
        std::wstring path(DragQueryFileW(drop, i, nullptr, 0), L'\0');
        DragQueryFileW(drop, i, path.data(), UINT(path.size() + 1));
        g_dropped.push_back(path);
    }
    DragFinish(drop);
    return 0;
}

class DropClient : public CefClient, public CefLifeSpanHandler, public CefDragHandler {
public:
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
    void OnAfterCreated(CefRefPtr<CefBrowser> b) override { browser = b; }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override { browser = nullptr; }
    bool OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData> data, cef_drag_operations_mask_t) override {
        return refuseFiles && data->IsFile();
    }
    CefRefPtr<CefBrowser> browser;
    bool refuseFiles = true;
    IMPLEMENT_REFCOUNTING(DropClient);
};

TEST(WebKitBackend, FilesDroppedOnAPageGoToTheWindowThatTakesThem) {
    (void)g_forced;
    if (!getenv("DISPLAY") || !Win32GtkActive()) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(Win32GtkStart());
    fs::path dir = PageFolder("webkit-backend-drop");
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir / "drop.html") << "<!doctype html><body style='margin:0;height:100vh'><script>\n"
                                        "document.addEventListener('drop', function () { app('page-drop'); });\n"
                                        "app('loaded');</script>";
    const std::string file = (dir / "a file.txt").string();
    std::ofstream(file) << "dropped";

    HWND top = TopWindow(L"WebKitBackendDrop", DropProc, WS_EX_ACCEPTFILES, WS_POPUP | WS_VISIBLE, 40, 40, 300, 200);
    ASSERT_TRUE(top);
    Calls calls;
    CefRefPtr<App> app = new App(&calls);
    ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), app.get(), nullptr));
    CefRefPtr<DropClient> client = new DropClient();
    CefWindowInfo wi;
    wi.SetAsChild(top, RECT{0, 0, 300, 200});
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(wi, client.get(), (dir / "drop.html").string(), CefBrowserSettings(), nullptr));
    ASSERT_TRUE(Pump([&] { return calls.Has("loaded"); }));
    Settle();
    std::vector<WebKitWebView*> views = Views();
    ASSERT_EQ(views.size(), 1u);
    const std::string page = webkit_web_view_get_uri(views[0]);

    // A file manager drops the file in the middle of the page.
    auto dropFile = [&] {
        std::atomic<bool> done{false};
        xdnd::Result result;
        std::thread source([&] {
            result = xdnd::Drop(getenv("DISPLAY"), 190, 140, {file});
            done = true;
        });
        EXPECT_TRUE(Pump([&] { return done.load(); }));
        source.join();
        Settle();
        return result;
    };
    xdnd::Result result = dropFile();
    EXPECT_TRUE(result.accepted && result.finished) << result.Describe();
    ASSERT_EQ(g_dropped.size(), 1u);
    EXPECT_EQ(g_dropped[0], std::wstring(file.begin(), file.end()));
    EXPECT_FALSE(calls.Has("page-drop"));
    EXPECT_EQ(webkit_web_view_get_uri(views[0]), page) << "the page never opens a dropped file";

    // Let through, WebKit takes the drop itself (and opens the file).
    client->refuseFiles = false;
    g_dropped.clear();
    result = dropFile();
    EXPECT_TRUE(result.accepted && result.finished) << result.Describe();
    EXPECT_TRUE(Pump([&] { return webkit_web_view_get_uri(views[0]) != page; }));
    EXPECT_TRUE(g_dropped.empty());

    client->browser->GetHost()->CloseBrowser(true);
    EXPECT_TRUE(Pump([&] { return !client->browser; }));
    EndPages({top}, dir);
}

}  // namespace
