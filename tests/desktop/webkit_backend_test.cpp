// The whole desktop path: the GTK window backend is active, so CefInitialize
// loads the WebKitGTK engine by itself; the page from the program's "html"
// folder shows in the browser's child window, calls the client and gets its
// answer, and runs the function the client calls in it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "cef.h"
#include "win32_gtk.h"
#include "win32_model.h"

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

TEST(WebKitBackend, APageInTheProgramsWindowTalksWithTheClient) {
    (void)g_forced;
    if (!getenv("DISPLAY") || !Win32GtkActive()) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(Win32GtkStart());

    // The engine's pages are those of the folder "html" beside the program.
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    fs::path dir = fs::path(self).parent_path() / "html" / ("webkit-backend-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path page = dir / "page.html";
    std::ofstream(page) << "<!doctype html><title>T</title><script>\n"
                           "app('got', app('hello'));\n"
                           "function mark(t) { app('mark', t, document.title); }\n"
                           "</script>";

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = L"WebKitBackendTop";
    RegisterClassExW(&wc);
    HWND top = CreateWindowExW(0, L"WebKitBackendTop", L"t", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 400, 300,
                               nullptr, nullptr, nullptr, nullptr);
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
    CefShutdown();
    DestroyWindow(top);
    Win32Model::PumpMessages();
    fs::remove_all(dir);
    std::error_code ec;
    fs::remove(dir.parent_path(), ec);  // when no other pages are there
}

}  // namespace
