// The facade's runtime: the UI and renderer threads with their task queues,
// browsers as windows of the window system, frames and script contexts, and
// the order in which handlers hear of them.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "cef_internal.h"
#include "win32_model.h"

namespace {

// Goes to the task window with a CefTask pointer in lParam, which carries one reference, and 1 in
// wParam when the start of the task is to be counted.
constexpr UINT kTaskMessage = WM_APP + 0x3E0;
const wchar_t kTaskClass[] = L"CefTaskWindow";
const wchar_t kBrowserClass[] = L"CefBrowserWindow";
const wchar_t kWidgetClass[] = L"CefBrowserWidget";
const wchar_t kInputClass[] = L"CefRenderWidget";
const wchar_t kDevToolsClass[] = L"CefDevToolsWindow";

void Trace(const char* what) { std::fprintf(stderr, "[cef] %s\n", what); }

class ClosureTask : public CefTask {
public:
    explicit ClosureTask(std::function<void()> fn) : fn_(std::move(fn)) {}
    void Execute() override {
        if (fn_) fn_();
    }

private:
    std::function<void()> fn_;
    IMPLEMENT_REFCOUNTING(ClosureTask);
};

class BrowserImpl;
class FrameImpl;

// State shared by the UI and renderer threads. The mutex m guards the queue, the maps and the
// handles; the two atomics are read without it. It isn't recursive, so code that holds it must not
// call helpers that take it, such as CefCurrentlyOn, CefPostTask or Engine.
struct Runtime {
    std::mutex m;
    bool running = false;
    std::thread::id uiThread;
    std::thread::id rendererThread;
    HWND taskWindow = nullptr;
    CefRefPtr<CefApp> app;
    std::shared_ptr<CefEnginePort> customEngine;
    std::shared_ptr<CefEnginePort> engine;
    std::thread renderer;
    std::deque<CefRefPtr<CefTask>> rendererQueue;
    std::condition_variable rendererCv;
    bool stopRenderer = false;
    std::atomic<bool> rendererExited{false};
    std::map<int, CefRefPtr<BrowserImpl>> browsers;  // not yet closed
    std::map<HWND, int> windowBrowser;               // browser, widget and input windows
    std::vector<HWND> devTools;
    // Raised before use, so the first browser gets 1. CefShutdown leaves both counters alone, so
    // ids go on from there in a later run.
    int nextBrowserId = 0;
    int64_t nextFrameId = 0;
    // A counted task adds 2 in all: 1 when it is posted and 1 just before it runs.
    std::atomic<uint64_t> executed{0};  // tasks posted and tasks started
};

Runtime& R() {
    static Runtime* r = new Runtime();
    return *r;
}

// Calls the app's getter with the runtime mutex held, so a getter that posts a task or asks
// CefCurrentlyOn would lock itself out. Null when no app is stored, as after CefShutdown.
CefRefPtr<CefRenderProcessHandler> RenderHandler() {
    std::lock_guard<std::mutex> g(R().m);
    return R().app ? R().app->GetRenderProcessHandler() : nullptr;
}

// Hands out a shared copy, so the engine stays alive for the caller's whole call even if
// CefShutdown swaps the member out.
std::shared_ptr<CefEnginePort> Engine() {
    std::lock_guard<std::mutex> g(R().m);
    return R().engine;
}

void PostUi(std::function<void()> fn) { CefPostTask(TID_UI, CefCreateClosureTask(std::move(fn))); }
void PostRenderer(std::function<void()> fn) { CefPostTask(TID_RENDERER, CefCreateClosureTask(std::move(fn))); }

}  // namespace

namespace cef_internal {

// A browser reports file addresses in their canonical, percent-encoded form:
// a plain absolute path becomes a file address with every byte that may not
// stand in a path escaped ("%", "?" and "#" included, since they are part of
// the name); in a given file address the bytes that may not stand are
// escaped and existing escapes stay as they are.
CefString NormalizeUrl(const CefString& url) {
    static const char hex[] = "0123456789ABCDEF";
    // True for bytes that may stand unescaped. Controls, space, DEL and every byte from 0x80 up
    // fail the range test, so a non-ASCII character is escaped byte by byte.
    auto plain = [](unsigned char c) {
        if (c <= 0x20 || c >= 0x7F) return false;
        switch (c) {
            case '"': case '<': case '>': case '`': case '{': case '}': case '\\': case '|': case '^':
                return false;
            default: return true;
        }
    };
    // Two upper-case digits, high half first: byte 0xE9 gives 14 and 9, so %E9.
    auto escape = [&](std::string& out, unsigned char c) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    std::string u = url.ToString();
    if (!u.empty() && u[0] == '/') {
        std::string out = "file://";
        for (unsigned char c : u) {
            if (!plain(c) || c == '%' || c == '?' || c == '#' || c == ';')
                escape(out, c);
            else
                out += char(c);
        }
        return CefString(out);
    }
    if (u.compare(0, 7, "file://") != 0) return url;
    std::string out;
    size_t i = 0;
    for (; i < u.size() && u[i] != '#'; ++i) {
        unsigned char c = static_cast<unsigned char>(u[i]);
        if (c == '\\') out += '/';  // a separator in a file address, as the parser reads it
        else if (plain(c)) out += char(c);
        else escape(out, c);
    }
    out.append(u, i, std::string::npos);  // the fragment as it stands
    return CefString(out);
}

}  // namespace cef_internal

namespace {

using cef_internal::NormalizeUrl;

// ------------------------------------------------------------ contexts
thread_local std::vector<CefRefPtr<CefV8Context>> tlsContexts;
// Script threads: the renderer, and a test's thread inside scratch scopes.
thread_local bool tlsRendererThread = false;
// A depth and not a flag, so that leaving an inner scratch scope doesn't end the outer one.
thread_local int tlsScratchDepth = 0;
std::atomic<uint64_t> g_scriptMisuses{0};

class ContextImpl : public CefV8Context {
public:
    // The constructing thread becomes the context's own for good, so LoadFrame has to make it on
    // the renderer; otherwise Enter would refuse there.
    ContextImpl(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> f)
        : browser_(b), frame_(f), global_(cef_internal::NewGlobalObject()), thread_(std::this_thread::get_id()) {}
    bool IsValid() override { return valid_; }
    CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
    CefRefPtr<CefFrame> GetFrame() override { return frame_; }
    CefRefPtr<CefV8Value> GetGlobal() override { return global_; }
    bool Enter() override {
        // A context is entered only on the thread that runs its scripts.
        if (std::this_thread::get_id() != thread_) {
            cef_internal::ReportScriptMisuse("Enter", "a script context entered on a thread other than its own");
            return false;
        }
        // The stack holds a reference, so an entered context outlives its last outside holder.
        // Entering twice pushes twice and needs two calls to Exit.
        tlsContexts.push_back(this);
        return true;
    }
    bool Exit() override {
        // Contexts leave in reverse order of entry. With A entered and then B, A's Exit returns
        // false and changes nothing until B has left.
        if (tlsContexts.empty() || tlsContexts.back().get() != this) return false;
        tlsContexts.pop_back();
        return true;
    }
    bool IsSame(CefRefPtr<CefV8Context> that) override { return that.get() == this; }

    // Lets go of the frame and the values (they may refer back to it).
    void Invalidate() {
        valid_ = false;
        frame_ = nullptr;
        browser_ = nullptr;
        global_ = nullptr;
    }

private:
    std::atomic<bool> valid_{true};
    CefRefPtr<CefBrowser> browser_;
    CefRefPtr<CefFrame> frame_;
    CefRefPtr<CefV8Value> global_;
    const std::thread::id thread_;
    IMPLEMENT_REFCOUNTING(ContextImpl);
};

// ------------------------------------------------------------ frames
class FrameImpl : public CefFrame {
public:
    FrameImpl(CefRefPtr<BrowserImpl> b, int64_t id, bool main, const CefString& name, const CefString& url,
              CefRefPtr<CefFrame> parent)
        : browser_(b), id_(id), main_(main), name_(name), url_(NormalizeUrl(url)), parent_(parent) {}

    bool IsValid() override { return valid_; }
    bool IsMain() override { return main_; }
    int64_t GetIdentifier() override { return id_; }
    CefString GetName() override { return name_; }
    CefString GetURL() override { return url_; }
    CefRefPtr<CefFrame> GetParent() override { return parent_; }
    CefRefPtr<CefBrowser> GetBrowser() override;
    void ExecuteJavaScript(const CefString& code, const CefString&, int) override {
        // Checked here and again in the task, as the frame may be invalidated in between. The call
        // returns before the script runs, and the task's reference keeps the frame alive until
        // then.
        if (!valid_) return;
        CefRefPtr<FrameImpl> self(this);
        PostRenderer([self, code] {
            // A script posted before the frame's first LoadFrame, for instance from
            // OnAfterCreated, finds no context and is dropped.
            if (!self->valid_ || !self->context_) return;
            auto engine = Engine();
            if (!engine) return;
            CefRefPtr<CefV8Context> ctx = self->context_.get();
            // Entered so that CanMakeScriptValues holds while the engine runs the script. Without
            // the matching Exit the context would stay current for later tasks.
            ctx->Enter();
            engine->ExecuteScript(self.get(), ctx, code);
            ctx->Exit();
        });
    }
    CefRefPtr<CefV8Context> GetV8Context() override {
        // context_ has no lock, so other threads get null instead of a pointer the renderer may be
        // replacing.
        if (!CefCurrentlyOn(TID_RENDERER)) return nullptr;
        return context_.get();
    }

    // Renderer thread (or the UI thread once the renderer has stopped).
    void ReleaseContext(bool notify) {
        // A second release finds no context and does nothing, so the handler hears of a context's
        // end at most once.
        if (!context_) return;
        CefRefPtr<ContextImpl> ctx = context_;
        context_ = nullptr;
        if (notify) {
            auto rh = RenderHandler();
            if (rh) {
                ctx->Enter();
                rh->OnContextReleased(GetBrowser(), this, ctx.get());
                ctx->Exit();
            }
        }
        // Comes last, because the handler above still needs the context's frame, browser and
        // global object.
        ctx->Invalidate();
    }

    std::atomic<bool> valid_{true};
    // Forms a reference cycle with the browser's frames_, which Detach breaks by emptying that
    // map.
    CefRefPtr<BrowserImpl> browser_;
    int64_t id_;
    bool main_;
    CefString name_;
    CefString url_;
    CefRefPtr<CefFrame> parent_;
    CefRefPtr<ContextImpl> context_;  // renderer thread
    IMPLEMENT_REFCOUNTING(FrameImpl);
};

// ------------------------------------------------------------ browsers
class BrowserImpl : public CefBrowser, public CefBrowserHost {
public:
    BrowserImpl(int id, CefRefPtr<CefClient> client, bool popup) : id_(id), popup_(popup), client_(client) {}

    CefRefPtr<CefBrowserHost> GetHost() override { return this; }
    int GetIdentifier() override { return id_; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }
    bool IsPopup() override { return popup_; }
    bool HasDocument() override { return GetMainFrame() != nullptr; }
    CefRefPtr<CefFrame> GetMainFrame() override {
        // Null before AddFrame has set the main id, as -1 matches no entry, and again after Detach
        // has emptied the map.
        std::lock_guard<std::mutex> g(m_);
        auto it = frames_.find(mainFrameId_);
        return it == frames_.end() ? nullptr : it->second.get();
    }
    CefRefPtr<CefFrame> GetFrame(int64_t identifier) override {
        std::lock_guard<std::mutex> g(m_);
        auto it = frames_.find(identifier);
        return it == frames_.end() ? nullptr : it->second.get();
    }
    size_t GetFrameCount() override {
        std::lock_guard<std::mutex> g(m_);
        return frames_.size();
    }
    // Posted even when called on the renderer, so the context isn't replaced under a script that
    // is still running in it.
    void Reload() override {
        CefRefPtr<BrowserImpl> self(this);
        PostRenderer([self] { self->ReloadOnRenderer(); });
    }
    bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override {
        // True means the message was accepted, not that a handler has seen it: delivery is a later
        // task on the target's thread. The source id given to the handler is the opposite of
        // target.
        if (!message || closed_) return false;
        CefRefPtr<BrowserImpl> self(this);
        if (target == PID_BROWSER) {
            PostUi([self, message] {
                auto client = self->GetClient();
                if (client) client->OnProcessMessageReceived(self.get(), PID_RENDERER, message);
            });
        } else {
            PostRenderer([self, message] {
                auto rh = RenderHandler();
                if (rh) rh->OnProcessMessageReceived(self.get(), PID_BROWSER, message);
            });
        }
        return true;
    }

    CefRefPtr<CefBrowser> GetBrowser() override { return this; }
    CefRefPtr<CefClient> GetClient() override {
        std::lock_guard<std::mutex> g(m_);
        return client_;
    }
    CefWindowHandle GetWindowHandle() override { return hwnd_; }
    void CloseBrowser(bool force_close) override {
        CefRefPtr<BrowserImpl> self(this);
        if (!CefCurrentlyOn(TID_UI)) {
            PostUi([self, force_close] { self->CloseBrowser(force_close); });
            return;
        }
        // closing_ stays set, so DoClose is asked once, and a further call, even from inside
        // DoClose, does nothing.
        if (closed_ || closing_) return;
        closing_ = true;
        auto client = GetClient();
        auto life = client ? client->GetLifeSpanHandler() : nullptr;
        // The browser stays registered until the client destroys the window; teardown then starts
        // from WM_DESTROY as usual.
        if (life && life->DoClose(this)) return;  // the client closes the window itself
        if (IsWindow(hwnd_)) DestroyWindow(hwnd_);  // WM_DESTROY goes on in OnWindowDestroyed
    }
    void ShowDevTools(const CefWindowInfo& wi, CefRefPtr<CefClient> client, const CefBrowserSettings& settings,
                      const CefPoint& at) override {
        CefRefPtr<BrowserImpl> self(this);
        if (!CefCurrentlyOn(TID_UI)) {
            PostUi([self, wi, client, settings, at] { self->ShowDevTools(wi, client, settings, at); });
            return;
        }
        if (closed_) return;
        HWND w = CreateWindowExW(wi.ex_style, kDevToolsClass, wi.window_name.ToWString().c_str(), wi.style, wi.x,
                                 wi.y, wi.width, wi.height, wi.parent_window, wi.menu, nullptr, nullptr);
        if (!w) {
            Trace("developer tools window could not be created");
            return;
        }
        {
            std::lock_guard<std::mutex> g(R().m);
            R().devTools.push_back(w);
        }
        auto engine = Engine();
        if (engine) engine->ShowDevTools(this, w, at);
    }
    void CloseDevTools() override {}
    // The headless engine draws nothing: the level is only kept.
    void SetZoomLevel(double zoomLevel) override { zoom_ = zoomLevel; }
    double GetZoomLevel() override { return zoom_; }

    // UI thread: the browser window is being destroyed.
    void OnWindowDestroyed() {
        // Teardown takes three hops. Here the browser is marked closed; the renderer then releases
        // the contexts, reports OnBrowserDestroyed and closes the view; last, the UI thread calls
        // OnBeforeClose and Detach. Each hop posts the next, so OnBeforeClose comes after the
        // renderer has let go.
        if (closed_) return;
        closed_ = true;
        {
            std::lock_guard<std::mutex> g(m_);
            // Done at once, so scripts already queued for these frames are skipped when their turn
            // comes.
            for (auto& f : frames_) f.second->valid_ = false;
        }
        CefRefPtr<BrowserImpl> self(this);
        PostRenderer([self] {
            // A copy, because the handlers called below may ask the browser for frames, which
            // takes the same mutex.
            std::map<int64_t, CefRefPtr<FrameImpl>> frames;
            {
                std::lock_guard<std::mutex> g(self->m_);
                frames = self->frames_;
            }
            for (auto& f : frames) f.second->ReleaseContext(true);
            auto rh = RenderHandler();
            if (rh) rh->OnBrowserDestroyed(self.get());
            auto engine = Engine();
            if (engine) engine->CloseView(self->id_);
            PostUi([self] {
                auto client = self->GetClient();
                auto life = client ? client->GetLifeSpanHandler() : nullptr;
                if (life) life->OnBeforeClose(self.get());
                self->Detach();
            });
        });
    }

    // Lets go of the client and the frames, which refer back to this
    // browser, and forgets the windows.
    void Detach() {
        // Swapped into locals so that the references are dropped with no lock held: the guard on
        // the runtime mutex is declared last, so it is released before client and frames are
        // destroyed.
        std::map<int64_t, CefRefPtr<FrameImpl>> frames;
        CefRefPtr<CefClient> client;
        {
            std::lock_guard<std::mutex> g(m_);
            frames.swap(frames_);
            client = client_;
            client_ = nullptr;
        }
        for (auto& f : frames) {
            f.second->valid_ = false;
            // After the normal teardown the contexts are already gone and this does nothing. In
            // CefShutdown it drops those still there, once the renderer has been joined.
            f.second->ReleaseContext(false);  // the renderer is done with them
        }
        std::lock_guard<std::mutex> g(R().m);
        R().windowBrowser.erase(hwnd_);
        R().windowBrowser.erase(widget_);
        R().windowBrowser.erase(input_);
        R().browsers.erase(id_);
    }

    // Renderer thread: makes the frame's script context and loads the page.
    void LoadFrame(CefRefPtr<FrameImpl> frame) {
        if (closed_ || !frame->valid_) return;
        // On a reload the client hears of the old context's release before the new one is created;
        // on a first load there is nothing to release.
        frame->ReleaseContext(true);
        CefRefPtr<ContextImpl> ctx = new ContextImpl(this, frame.get());
        frame->context_ = ctx;
        ctx->Enter();
        auto rh = RenderHandler();
        // Runs before the engine's CreateView, so the functions the client binds on the window
        // object are there when the page starts.
        if (rh) rh->OnContextCreated(this, frame.get(), ctx.get());
        auto engine = Engine();
        if (engine) engine->CreateView(this, frame.get(), ctx.get());
        ctx->Exit();
    }

    void ReloadOnRenderer() {
        if (closed_) return;
        std::vector<CefRefPtr<FrameImpl>> subFrames;
        CefRefPtr<FrameImpl> main;
        {
            // Sub-frames leave the map under the lock but are released after it, since the release
            // handler may call GetFrame or GetMainFrame, which lock the same mutex.
            std::lock_guard<std::mutex> g(m_);
            for (auto it = frames_.begin(); it != frames_.end();) {
                if (it->first == mainFrameId_) {
                    main = it->second;
                    ++it;
                } else {
                    subFrames.push_back(it->second);
                    it = frames_.erase(it);
                }
            }
        }
        for (auto& f : subFrames) {
            f->valid_ = false;
            f->ReleaseContext(true);
        }
        // The main frame keeps its object and id through the reload and gets a new context, so
        // references the client holds stay usable.
        if (main) LoadFrame(main);
    }

    CefRefPtr<FrameImpl> AddFrame(int64_t id, bool main, const CefString& name, const CefString& url,
                                  CefRefPtr<CefFrame> parent) {
        CefRefPtr<FrameImpl> f = new FrameImpl(this, id, main, name, url, parent);
        std::lock_guard<std::mutex> g(m_);
        frames_[id] = f;
        if (main) mainFrameId_ = id;
        return f;
    }

    const int id_;
    const bool popup_;
    HWND hwnd_ = nullptr;
    HWND widget_ = nullptr;
    HWND input_ = nullptr;
    std::atomic<bool> closed_{false};
    bool closing_ = false;  // UI thread
    std::atomic<double> zoom_{0.0};

private:
    // Guards the three members below. The code here doesn't hold it together with the runtime
    // mutex; nesting the two in different orders could leave two threads waiting for each other.
    std::mutex m_;
    CefRefPtr<CefClient> client_;
    std::map<int64_t, CefRefPtr<FrameImpl>> frames_;
    int64_t mainFrameId_ = -1;
    IMPLEMENT_REFCOUNTING(BrowserImpl);
};

CefRefPtr<CefBrowser> FrameImpl::GetBrowser() { return browser_.get(); }

CefRefPtr<BrowserImpl> BrowserOfWindow(HWND hwnd) {
    std::lock_guard<std::mutex> g(R().m);
    auto it = R().windowBrowser.find(hwnd);
    if (it == R().windowBrowser.end()) return nullptr;
    auto b = R().browsers.find(it->second);
    return b == R().browsers.end() ? nullptr : b->second;
}

CefRefPtr<BrowserImpl> Impl(CefRefPtr<CefBrowser> browser) {
    if (!browser) return nullptr;
    std::lock_guard<std::mutex> g(R().m);
    // Looked up by id instead of cast, so a detached browser gives null even when the caller still
    // holds a reference.
    auto b = R().browsers.find(browser->GetIdentifier());
    return b == R().browsers.end() ? nullptr : b->second;
}

// ------------------------------------------------------------ window procedures
LRESULT CALLBACK TaskWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kTaskMessage) {
        CefTask* task = reinterpret_cast<CefTask*>(lp);
        if (task) {
            if (wp) R().executed.fetch_add(1);
            task->Execute();
            task->Release();
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK BrowserWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_DESTROY) {
        // Reached whoever destroys the window: CloseBrowser, the client, or the destruction of a
        // parent window.
        auto b = BrowserOfWindow(hwnd);
        if (b) b->OnWindowDestroyed();
    } else if (msg == WM_SIZE) {
        auto b = BrowserOfWindow(hwnd);
        // Size messages sent while CreateWindowExW is still running find no browser in the map and
        // are passed over.
        if (b && b->widget_) {
            RECT rc{};
            GetClientRect(hwnd, &rc);
            MoveWindow(b->widget_, 0, 0, rc.right, rc.bottom, TRUE);
            MoveWindow(b->input_, 0, 0, rc.right, rc.bottom, TRUE);
        }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Keys reach the client's keyboard handler from the innermost input window.
LRESULT CALLBACK InputWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    bool key = msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN || msg == WM_KEYUP || msg == WM_SYSKEYUP ||
               msg == WM_CHAR || msg == WM_SYSCHAR;
    if (!key) return DefWindowProcW(hwnd, msg, wp, lp);
    auto b = BrowserOfWindow(hwnd);
    if (!b || b->closed_) return 0;
    CefKeyEvent ev;
    if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN)
        ev.type = KEYEVENT_RAWKEYDOWN;
    else if (msg == WM_KEYUP || msg == WM_SYSKEYUP)
        ev.type = KEYEVENT_KEYUP;
    else
        ev.type = KEYEVENT_CHAR;
    ev.windows_key_code = int(wp);
    ev.native_key_code = int(lp);
    ev.is_system_key = msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP || msg == WM_SYSCHAR;
    // For character messages wParam holds a character code, not a virtual key: WM_CHAR with 0x41
    // gives u'A'.
    if (ev.type == KEYEVENT_CHAR) ev.character = ev.unmodified_character = char16_t(wp);
    MSG os{hwnd, msg, wp, lp, 0, {0, 0}};
    auto client = b->GetClient();
    auto keyboard = client ? client->GetKeyboardHandler() : nullptr;
    if (!keyboard) return 0;
    bool shortcut = false;
    // True ends the key here. Otherwise OnKeyEvent follows, and neither its result nor shortcut is
    // used.
    if (keyboard->OnPreKeyEvent(b.get(), ev, &os, &shortcut)) return 0;
    keyboard->OnKeyEvent(b.get(), ev, &os);
    return 0;
}

LRESULT CALLBACK PlainWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd, msg, wp, lp); }

void RegisterClasses() {
    struct {
        const wchar_t* name;
        WNDPROC proc;
    } classes[] = {{kTaskClass, TaskWndProc},
                   {kBrowserClass, BrowserWndProc},
                   {kWidgetClass, PlainWndProc},
                   {kInputClass, InputWndProc},
                   {kDevToolsClass, PlainWndProc}};
    for (auto& c : classes) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = c.proc;
        wc.lpszClassName = c.name;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        RegisterClassExW(&wc);  // already registered by an earlier run: fine
    }
}

void CreateBrowserNow(const CefWindowInfo& wi, CefRefPtr<CefClient> client, const CefString& url) {
    int id;
    int64_t frameId;
    {
        std::lock_guard<std::mutex> g(R().m);
        if (!R().running) return;
        id = ++R().nextBrowserId;
        frameId = ++R().nextFrameId;
    }
    // CreateBrowser has already returned by now, so a failure shows only in the trace: the client
    // gets no call, and the ids taken above are skipped.
    HWND hwnd = CreateWindowExW(wi.ex_style, kBrowserClass, wi.window_name.ToWString().c_str(), wi.style, wi.x,
                                wi.y, wi.width, wi.height, wi.parent_window, wi.menu, nullptr, nullptr);
    if (!hwnd) {
        Trace("browser window could not be created");
        return;
    }
    RECT rc{};
    GetClientRect(hwnd, &rc);
    CefRefPtr<BrowserImpl> b = new BrowserImpl(id, client, false);
    b->hwnd_ = hwnd;
    {
        std::lock_guard<std::mutex> g(R().m);
        R().browsers[id] = b;
        R().windowBrowser[hwnd] = id;
    }
    b->widget_ = CreateWindowExW(0, kWidgetClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, rc.right, rc.bottom, hwnd,
                                 nullptr, nullptr, nullptr);
    b->input_ = CreateWindowExW(0, kInputClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, rc.right, rc.bottom, b->widget_,
                                nullptr, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> g(R().m);
        R().windowBrowser[b->widget_] = id;
        R().windowBrowser[b->input_] = id;
    }
    // Added before OnAfterCreated, so the client can already get the main frame there, although it
    // isn't loaded yet.
    CefRefPtr<FrameImpl> main = b->AddFrame(frameId, true, CefString(), url, nullptr);

    auto life = client ? client->GetLifeSpanHandler() : nullptr;
    if (life) life->OnAfterCreated(b.get());

    // Posted after OnAfterCreated has returned, so OnBrowserCreated comes later than it, and
    // OnContextCreated later still.
    PostRenderer([b, main] {
        auto rh = RenderHandler();
        if (rh) rh->OnBrowserCreated(b.get());
        b->LoadFrame(main);
    });
}

void RendererMain() {
    tlsRendererThread = true;
    {
        std::lock_guard<std::mutex> g(R().m);
        // CefInitialize holds this mutex while it starts the thread, so the lock is granted only
        // once the app, the engine and the flags are in place.
        R().rendererThread = std::this_thread::get_id();
    }
    auto rh = RenderHandler();
    if (rh) {
        rh->OnRenderThreadCreated(CefListValue::Create());
        rh->OnWebKitInitialized();
    }
    rh = nullptr;
    for (;;) {
        CefRefPtr<CefTask> task;
        {
            std::unique_lock<std::mutex> g(R().m);
            R().rendererCv.wait(g, [] { return R().stopRenderer || !R().rendererQueue.empty(); });
            // Stopping wins over waiting tasks: they stay in the queue and CefShutdown drops them
            // unrun.
            if (R().stopRenderer) break;
            task = R().rendererQueue.front();
            R().rendererQueue.pop_front();
        }
        R().executed.fetch_add(1);
        task->Execute();
    }
    R().rendererExited = true;
    HWND tw;
    {
        std::lock_guard<std::mutex> g(R().m);
        tw = R().taskWindow;
    }
    PostMessageW(tw, WM_NULL, 0, 0);  // wakes the UI thread waiting in CefShutdown
}

}  // namespace

// ------------------------------------------------------------ public functions
CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> fn) { return new ClosureTask(std::move(fn)); }

static bool PostTaskImpl(CefThreadId thread, CefRefPtr<CefTask> task, bool counted) {
    if (!task) return false;
    std::unique_lock<std::mutex> g(R().m);
    if (!R().running) return false;
    if (thread == TID_RENDERER) {
        if (R().stopRenderer) return false;
        R().rendererQueue.push_back(task);
        if (counted) R().executed.fetch_add(1);
        // Woken under the lock, the renderer would first wait for it.
        g.unlock();
        R().rendererCv.notify_one();
        return true;
    }
    CefTask* raw = task.get();
    // The message carries a raw pointer, so a reference travels with it. TaskWndProc gives it back
    // after the run, CefShutdown does so for messages it drops, and the branch below when the post
    // fails.
    raw->AddRef();
    if (!PostMessageW(R().taskWindow, kTaskMessage, counted ? 1 : 0, reinterpret_cast<LPARAM>(raw))) {
        raw->Release();
        return false;
    }
    if (counted) R().executed.fetch_add(1);
    return true;
}

bool CefPostTask(CefThreadId thread, CefRefPtr<CefTask> task) { return PostTaskImpl(thread, task, true); }

bool CefCurrentlyOn(CefThreadId thread) {
    std::lock_guard<std::mutex> g(R().m);
    if (!R().running) return false;
    // Any value other than TID_UI is compared with the renderer. Until that thread has stored its
    // id, the member is a default id, which equals no running thread.
    return std::this_thread::get_id() == (thread == TID_UI ? R().uiThread : R().rendererThread);
}

void CefSetEnginePort(std::shared_ptr<CefEnginePort> port) {
    // Takes effect at the next CefInitialize; a running engine isn't replaced. The choice survives
    // CefShutdown, and a null port brings back the default engine.
    std::lock_guard<std::mutex> g(R().m);
    R().customEngine = std::move(port);
}

// -1 is CEF's answer to the main process, telling the caller to go on with start-up.
int CefExecuteProcess(const CefMainArgs&, CefRefPtr<CefApp>, void*) { return -1; }

bool CefInitialize(const CefMainArgs&, const CefSettings&, CefRefPtr<CefApp> application, void*) {
    {
        std::lock_guard<std::mutex> g(R().m);
        if (R().running) return false;
    }
    RegisterClasses();
    // A message-only window, never shown, that receives the UI thread's tasks. It belongs to the
    // calling thread, which is why that thread becomes the UI thread.
    HWND tw = CreateWindowExW(0, kTaskClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!tw) {
        Trace("task window could not be created");
        return false;
    }
    if (application) {
        // Both hooks run before running is set, so a task posted from them is refused.
        application->OnBeforeCommandLineProcessing(CefString(), CefCommandLine::CreateCommandLine());
        struct Registrar : CefSchemeRegistrar {
            bool AddCustomScheme(const CefString&, bool, bool, bool) override { return true; }
        } registrar;
        application->OnRegisterCustomSchemes(&registrar);
    }
    // Made outside the lock: a real engine starts threads of its own.
    std::shared_ptr<CefEnginePort> engine;
    {
        std::lock_guard<std::mutex> g(R().m);
        engine = R().customEngine;
    }
    if (!engine) engine = cef_internal::NewDefaultEngine();
    {
        std::lock_guard<std::mutex> g(R().m);
        R().running = true;
        R().uiThread = std::this_thread::get_id();
        R().rendererThread = std::thread::id();
        R().taskWindow = tw;
        R().app = application;
        R().engine = engine;
        R().stopRenderer = false;
        R().rendererExited = false;
        R().renderer = std::thread(RendererMain);
    }
    auto bp = application ? application->GetBrowserProcessHandler() : nullptr;
    if (bp) {
        // The renderer thread is already running, so its OnRenderThreadCreated and these calls
        // come in no fixed order.
        bp->OnRenderProcessThreadCreated(CefListValue::Create());
        bp->OnContextInitialized();
    }
    return true;
}

void CefRunMessageLoop() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void CefQuitMessageLoop() {
    // PostQuitMessage acts on the calling thread's queue, so it has to run on the UI thread. The
    // posted form isn't counted, so it doesn't show as progress in ExecutedTasks.
    if (CefCurrentlyOn(TID_UI))
        PostQuitMessage(0);
    else
        PostTaskImpl(TID_UI, CefCreateClosureTask([] { PostQuitMessage(0); }), false);
}

void CefShutdown() {
    {
        std::lock_guard<std::mutex> g(R().m);
        if (!R().running) return;
        if (std::this_thread::get_id() != R().uiThread) {
            Trace("CefShutdown called off the UI thread");
            return;
        }
        // From here PostTaskImpl refuses renderer tasks; the one being run is finished and the
        // rest stay queued.
        R().stopRenderer = true;
        R().rendererCv.notify_one();
    }
    // The renderer may be inside a send to one of our windows: keep the UI
    // thread's messages moving until it has stopped.
    Win32Model::RunLoopUntil([] { return R().rendererExited.load(); }, 1000000, 60000);
    R().renderer.join();

    std::deque<CefRefPtr<CefTask>> dropped;
    std::map<int, CefRefPtr<BrowserImpl>> open;
    std::vector<HWND> devTools;
    HWND tw;
    {
        std::lock_guard<std::mutex> g(R().m);
        // Taken out under the lock but destroyed after it, as objects captured by a closure may
        // call back into the runtime when they go.
        dropped.swap(R().rendererQueue);
        // A copy, because Detach erases from the runtime's own map while the loop below walks this
        // one. It also keeps the browsers alive through that loop.
        open = R().browsers;
        devTools.swap(R().devTools);
        tw = R().taskWindow;
    }
    dropped.clear();
    // UI tasks not yet run are dropped with their references.
    MSG msg;
    // Each message holds the reference PostTaskImpl added, which would be lost with the window, so
    // it is given back here without running the task.
    while (PeekMessageW(&msg, tw, kTaskMessage, kTaskMessage, PM_REMOVE))
        if (msg.lParam) reinterpret_cast<CefTask*>(msg.lParam)->Release();
    // Browsers still open are torn down without further handler calls.
    for (auto& b : open) {
        // This and Detach come before DestroyWindow: with the window out of the map, WM_DESTROY
        // finds no browser and the three-hop teardown isn't started.
        b.second->closed_ = true;
        b.second->Detach();
        if (IsWindow(b.second->hwnd_)) DestroyWindow(b.second->hwnd_);
    }
    for (HWND w : devTools)
        if (IsWindow(w)) DestroyWindow(w);
    DestroyWindow(tw);
    std::shared_ptr<CefEnginePort> engine;
    CefRefPtr<CefApp> app;
    {
        std::lock_guard<std::mutex> g(R().m);
        // Moved to a local, so the reset below drops the engine with the lock free and its
        // destructor can still use the runtime's functions.
        engine.swap(R().engine);
        app = R().app;
        R().app = nullptr;
        R().taskWindow = nullptr;
        // Cleared this late so that CefCurrentlyOn(TID_UI) still answers true during the teardown
        // above.
        R().running = false;
        R().browsers.clear();
        R().windowBrowser.clear();
    }
    engine.reset();
    app = nullptr;
}

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                   const CefString& url, const CefBrowserSettings&, CefRefPtr<CefRequestContext>) {
    // Queued even when called on the UI thread, so CreateBrowser returns before OnAfterCreated.
    // True means the request was queued, not that a window exists.
    return CefPostTask(TID_UI, CefCreateClosureTask([windowInfo, client, url] {
                           CreateBrowserNow(windowInfo, client, url);
                       }));
}

// ------------------------------------------------------------ context statics
CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
    // With A entered and then B inside it, this is B, the innermost; GetEnteredContext gives A,
    // the outermost.
    return tlsContexts.empty() ? nullptr : tlsContexts.back();
}
CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext() {
    return tlsContexts.empty() ? nullptr : tlsContexts.front();
}
bool CefV8Context::InContext() { return !tlsContexts.empty(); }

// ------------------------------------------------------------ for the headless engine
namespace cef_internal {

HWND InputWindowOf(CefRefPtr<CefBrowser> browser) {
    auto b = Impl(browser);
    return b ? b->input_ : nullptr;
}

CefRefPtr<CefClient> ClientOf(CefRefPtr<CefBrowser> browser) {
    auto b = Impl(browser);
    return b ? b->GetClient() : nullptr;
}

int64_t AddSubFrame(CefRefPtr<CefBrowser> browser, const CefString& name, const CefString& url) {
    auto b = Impl(browser);
    if (!b || b->closed_) return -1;
    int64_t id;
    {
        std::lock_guard<std::mutex> g(R().m);
        id = ++R().nextFrameId;
    }
    CefRefPtr<FrameImpl> f = b->AddFrame(id, false, name, url, b->GetMainFrame());
    // If a reload queued ahead of this task removes the frame, LoadFrame finds it invalid and does
    // nothing.
    PostRenderer([b, f] { b->LoadFrame(f); });
    return id;
}

void PostFocusNode(CefRefPtr<CefBrowser> browser, bool editable) {
    auto b = Impl(browser);
    if (!b) return;
    struct Node : CefDOMNode {
        explicit Node(bool e) : editable(e) {}
        bool IsEditable() override { return editable; }
        CefString GetName() override { return editable ? CefString("INPUT") : CefString("DIV"); }
        bool editable;
        IMPLEMENT_REFCOUNTING(Node);
    };
    CefRefPtr<CefDOMNode> node = new Node(editable);
    PostRenderer([b, node] {
        auto rh = RenderHandler();
        // The main frame is looked up when the task runs, so it is null if the browser was
        // detached meanwhile.
        if (rh) rh->OnFocusedNodeChanged(b.get(), b->GetMainFrame(), node);
    });
}

uint64_t ExecutedTasks() { return R().executed.load(); }

// Both halves are needed: a script thread and an entered context. Between tasks the renderer has
// no context entered, so it gets false too.
bool CanMakeScriptValues() { return (tlsRendererThread || tlsScratchDepth > 0) && !tlsContexts.empty(); }

void ReportScriptMisuse(const char* what, const char* why) {
    g_scriptMisuses.fetch_add(1);
    std::fprintf(stderr, "[cef] %s refused: %s\n", what, why);
}

uint64_t ScriptMisuses() { return g_scriptMisuses.load(); }
void ResetScriptMisuses() { g_scriptMisuses = 0; }

CefRefPtr<CefV8Context> EnterScratchContext() {
    CefRefPtr<ContextImpl> ctx = new ContextImpl(nullptr, nullptr);
    ++tlsScratchDepth;
    ctx->Enter();
    return ctx.get();
}

void LeaveScratchContext(CefRefPtr<CefV8Context> context) {
    if (!context) return;
    // Has to run on the thread that entered the context, with inner scopes already left: the stack
    // and the depth are per thread, and Exit takes off only the top.
    context->Exit();
    static_cast<ContextImpl*>(context.get())->Invalidate();
    --tlsScratchDepth;
}

}  // namespace cef_internal

size_t CefRendererBacklog() {
    std::lock_guard<std::mutex> g(R().m);
    // Tasks still waiting; the one the renderer is running has already been taken off the queue.
    return R().rendererQueue.size();
}
