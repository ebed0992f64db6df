// The WebKitGTK engine. Threads:
// - UI thread (GTK): the web context, the views, their signals, scripts
//   handed to the page, developer tools, downloads.
// - renderer thread (the facade's): CreateView/ExecuteScript/CloseView
//   arrive here; page calls run the client's bound functions here.
// - our socket thread: reads the extension's records; answers bind
//   requests itself and hands page calls to the renderer thread.
// A page call blocks the web process until its answer is written. Scripts
// the client runs in that page meanwhile are queued by WebKit and run once
// the call has returned (the renderer never waits for a script's result,
// so nothing deadlocks).
// Memory: all views are related, so one web process serves every page and
// one network process the context; a browser inside a window marked with
// CefSetViewWhenShown gets its view when that window is first shown.
// Start-up: the first page is the one the user waits for (the login
// window's); the views of the windows made while it loads are made a
// moment after it has loaded, so neither the one web process nor this
// thread works on the others before its window is shown.
#include "webkit_engine.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "cef_app.h"
#include "cef_handler_records.h"
#include "cef_internal.h"
#include "page_call_wire.h"
#include "win32_gtk.h"

namespace CefWebKit {
namespace {

void Trace(const std::string& what) { std::fprintf(stderr, "[cef-webkit] %s\n", what.c_str()); }

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string ProgramFolder() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return std::string();
    buf[n] = 0;
    return FolderOf(buf);
}

std::string LibraryFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ProgramFolder), &info) || !info.dli_fname) return std::string();
    char* real = realpath(info.dli_fname, nullptr);
    std::string path = real ? real : info.dli_fname;
    free(real);
    return FolderOf(path);
}

// 32 random bytes as hex: the extension proves with it that it was started
// for us.
std::string NewToken() {
    unsigned char bytes[32] = {};
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && read(fd, bytes, sizeof(bytes)) == ssize_t(sizeof(bytes));
    if (fd >= 0) close(fd);
    if (!ok) return std::string();
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

bool SameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// ------------------------------------------------------------ handler records
using CefRecords::DownloadItem;
using CefRecords::MenuModel;
using CefRecords::MenuParams;

// Only an answer given during the handler call counts: WebKit wants the
// destination before the signal returns.
class DownloadCallback : public CefBeforeDownloadCallback {
public:
    void Continue(const CefString& path, bool) override {
        if (closed) {
            Trace("a download was continued after its decision; ignored");
            return;
        }
        continued = true;
        this->path = path.ToString();
    }
    bool closed = false;
    bool continued = false;
    std::string path;
    IMPLEMENT_REFCOUNTING(DownloadCallback);
};

class DragData : public CefDragData {
public:
    bool IsLink() override { return link; }
    bool IsFragment() override { return fragment; }
    bool IsFile() override { return file; }
    CefString GetLinkURL() override { return CefString(); }
    CefString GetFragmentText() override { return CefString(); }
    bool GetFileNames(std::vector<CefString>&) override { return false; }
    void SetLinkURL(const CefString&) override {}
    void SetFragmentText(const CefString&) override {}
    void AddFile(const CefString&, const CefString&) override {}
    bool link = false, fragment = false, file = false;
    IMPLEMENT_REFCOUNTING(DragData);
};

// WebKit's own entries that a page of the program may show: editing, the
// clipboard, spelling. Going back, forward, reloading, opening elsewhere,
// downloading and the inspector are never the user's: the program's pages
// are no web site.
bool Allowed(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
        case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
        case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
        case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
        case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
            return true;
        default:
            return false;
    }
}

// Keys a browser reloads or goes back or forward with: F5, Ctrl+R, Ctrl+F5
// (with or without Shift), Alt+Left and Alt+Right, and the keyboard's own
// browser keys.
bool NavigationKey(const GdkEventKey* e) {
    const bool ctrl = (e->state & GDK_CONTROL_MASK) != 0, alt = (e->state & GDK_MOD1_MASK) != 0;
    switch (e->keyval) {
        case GDK_KEY_F5:
        case GDK_KEY_Reload:
        case GDK_KEY_Refresh:
        case GDK_KEY_Back:
        case GDK_KEY_Forward:
        case GDK_KEY_Stop:
            return true;
        case GDK_KEY_r:
        case GDK_KEY_R:
            return ctrl;
        case GDK_KEY_Left:
        case GDK_KEY_Right:
        case GDK_KEY_KP_Left:
        case GDK_KEY_KP_Right:
            return alt;
        default:
            return false;
    }
}

// Other stock entries keep their action under an id of this range.
constexpr int kStockIdBase = 20000;

// ------------------------------------------------------------ the engine
class WebKitEngine;

struct Conn {
    explicit Conn(int f) : fd(f) {}
    ~Conn() { close(fd); }
    const int fd;
    std::mutex write;
    bool trusted = false;  // socket thread
    void Send(const webkit_wire::Message& m) {
        std::lock_guard<std::mutex> g(write);
        if (!webkit_wire::WriteRecord(fd, m)) Trace("a page call's answer could not be sent");
    }
};

// UI thread: one browser's view.
struct PageView {
    WebKitEngine* engine = nullptr;
    int browserId = 0;
    CefRefPtr<CefBrowser> browser;
    HWND window = nullptr;
    std::string url;                   // the document to show
    WebKitWebView* web = nullptr;      // null until the view is made
    GtkWidget* placeholder = nullptr;  // holds the view's place until the window is first shown
    bool afterFirst = false;           // held only until the first page has loaded
    bool loaded = false;
    bool missing = false;              // the page did not load: calls to it are dropped
    std::vector<std::string> pending;  // scripts waiting for the document
    GdkDragContext* drag = nullptr;    // the drag last seen, and whether the client refused it
    bool dragRefused = false;
    CefRefPtr<MenuParams> menuParams;  // the context menu shown
};

class WebKitEngine : public Engine {
public:
    explicit WebKitEngine(Options o) : options_(std::move(o)) {
        // Our pages are a few light local documents: they paint on the CPU.
        // Accelerated compositing holds tens of MiB per shown page (and a
        // whole software GL stack where there is no GPU). WebKit reads this
        // once, before its first view; a value the user set stands.
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        // WebKit's watch over the computer's memory wakes every second or
        // two to read /proc and the memory cgroup, all day; our pages are
        // too light for what it could free to matter.
        setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
        if (options_.htmlFolder.empty()) options_.htmlFolder = ProgramFolder() + "/html";
        if (options_.extensionFolder.empty()) options_.extensionFolder = LibraryFolder() + "/webkit-extensions";
        // The view follows the browser window's rectangle in its GTK window.
        if (!options_.attach) options_.attach = [](HWND w, void* widget) { Win32GtkAttachWidget(w, widget); };
        if (!options_.detach) options_.detach = [](HWND w) { Win32GtkDetachWidget(w); };
        StartSocket();
    }

    ~WebKitEngine() override {
        StopSocket();
        std::map<int, PageView*> views;
        views.swap(views_);
        for (auto& v : views) DestroyView(v.second);
        if (firstTimer_) g_source_remove(firstTimer_);
        if (settings_) g_object_unref(settings_);
        if (context_) g_object_unref(context_);
    }

    // ---- port (renderer thread)
    void CreateView(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                    CefRefPtr<CefV8Context> context) override {
        if (!browser || !frame) return;
        // Frames inside a page are WebKit's own; the facade's main frame
        // stands for the page.
        if (!frame->IsMain()) return;
        int id = browser->GetIdentifier();
        std::vector<std::string> names;
        if (context && context->Enter()) {
            auto global = context->GetGlobal();
            std::vector<CefString> keys;
            if (global) global->GetKeys(keys);
            for (auto& k : keys) {
                auto fn = global->GetValue(k);
                if (fn && fn->IsFunction() && fn->GetFunctionHandler()) names.push_back(k.ToString());
            }
            context->Exit();
        }
        renderer_[id] = {browser, frame, context};
        {
            std::lock_guard<std::mutex> g(m_);
            names_[id] = names;
        }
        std::string url = frame->GetURL().ToString();
        HWND window = browser->GetHost()->GetWindowHandle();
        PostUi([this, browser, window, url] { LoadOnUi(browser, window, url); });
    }

    void ExecuteScript(CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context>, const CefString& code) override {
        auto browser = frame ? frame->GetBrowser() : nullptr;
        if (!browser) return;
        int id = browser->GetIdentifier();
        std::string text = code.ToString();
        PostUi([this, id, text] {
            auto it = views_.find(id);
            if (it == views_.end()) return;
            PageView* v = it->second;
            if (v->missing) return;  // no page there to call
            if (!v->loaded)
                v->pending.push_back(text);
            else
                RunScript(v, text);
        });
    }

    void CloseView(int browserId) override {
        renderer_.erase(browserId);
        {
            std::lock_guard<std::mutex> g(m_);
            names_.erase(browserId);
        }
        PostUi([this, browserId] {
            auto it = views_.find(browserId);
            if (it == views_.end()) return;
            PageView* v = it->second;
            views_.erase(it);
            DestroyView(v);
            if (firstLoading_ == browserId) FirstPageDone();
        });
    }

    void ShowDevTools(CefRefPtr<CefBrowser> browser, HWND, const CefPoint&) override {
        auto it = views_.find(browser->GetIdentifier());
        if (it == views_.end() || !it->second->web) return;
        webkit_web_inspector_show(webkit_web_view_get_inspector(it->second->web));
    }

    void* View(int browserId) override {
        auto it = views_.find(browserId);
        return it == views_.end() ? nullptr : it->second->web;
    }
    bool Loaded(int browserId) override {
        auto it = views_.find(browserId);
        return it != views_.end() && it->second->loaded;
    }

private:
    struct RendererView {
        CefRefPtr<CefBrowser> browser;
        CefRefPtr<CefFrame> frame;
        CefRefPtr<CefV8Context> context;
    };

    static void PostUi(std::function<void()> fn) { CefPostTask(TID_UI, CefCreateClosureTask(std::move(fn))); }

    // ---- UI thread
    // One web context: one network process. Sized for a messaging client's
    // few local pages: the smallest cache model (no back/forward pages, no
    // resources kept once unused) and no page cache.
    void EnsureContext() {
        if (context_) return;
        context_ = webkit_web_context_new();
        webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        g_signal_connect(context_, "initialize-web-extensions", G_CALLBACK(OnInitializeExtensions), this);
        g_signal_connect(context_, "download-started", G_CALLBACK(OnDownloadStarted), this);
        settings_ = webkit_settings_new();
        // A document that names no charset is UTF-8 here (the pages, and
        // the mail bodies the client stored before they named theirs).
        webkit_settings_set_default_charset(settings_, "utf-8");
        // The inspector only for a developer who asks for it.
        webkit_settings_set_enable_developer_extras(settings_, CefDeveloperTools());
        webkit_settings_set_enable_page_cache(settings_, FALSE);
    }

    static void OnInitializeExtensions(WebKitWebContext* ctx, gpointer self) {
        auto* e = static_cast<WebKitEngine*>(self);
        webkit_web_context_set_web_extensions_directory(ctx, e->options_.extensionFolder.c_str());
        webkit_web_context_set_web_extensions_initialization_user_data(
            ctx, g_variant_new("(sss)", e->path_.c_str(), e->token_.c_str(), e->options_.htmlFolder.c_str()));
    }

    void LoadOnUi(CefRefPtr<CefBrowser> browser, HWND window, const std::string& url) {
        int id = browser->GetIdentifier();
        PageView* v;
        auto it = views_.find(id);
        if (it != views_.end()) {
            v = it->second;
        } else {
            v = new PageView();
            v->engine = this;
            v->browserId = id;
            v->browser = browser;
            v->window = window;
            views_[id] = v;
            if (CefViewWhenShown(window)) {
                HoldPlace(v, true);
            } else if (firstLoading_) {
                HoldPlace(v, false);
                v->afterFirst = true;
            } else {
                MakeView(v);
            }
        }
        v->url = url;
        v->loaded = false;
        v->missing = false;
        // A view still waiting loads the latest address once it is made.
        if (v->web) webkit_web_view_load_uri(v->web, url.c_str());
    }

    // Every view shares the web process of a view still open (a related
    // view), so all pages of the client live in one process.
    void MakeView(PageView* v) {
        const bool first = !context_;
        EnsureContext();
        WebKitWebView* related = nullptr;
        for (auto it = views_.begin(); it != views_.end() && !related; ++it) related = it->second->web;
        if (first) {
            firstLoading_ = v->browserId;
            // A first page that never finishes keeps the others waiting no longer.
            firstTimer_ = g_timeout_add(kFirstPageLimitMs, OnFirstPageLimit, this);
        }
        // A related view made this way does not take over the settings.
        if (related)
            v->web = WEBKIT_WEB_VIEW(
                g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings_, nullptr));
        else
            v->web = WEBKIT_WEB_VIEW(
                g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings_, nullptr));
        g_object_ref_sink(v->web);
        Connect(v);
        NotePage(v);
        if (v->placeholder) {
            if (options_.detach) options_.detach(v->window);
            DropPlaceholder(v);
        }
        if (options_.attach)
            options_.attach(v->window, v->web);
        else
            Trace("no window backend to show the page in");
        gtk_widget_show(GTK_WIDGET(v->web));
    }

    // A stand-in widget follows the browser window; when it is first mapped
    // (its window is shown), where the view waits for that, the view is
    // made in its place and loads.
    void HoldPlace(PageView* v, bool untilShown) {
        v->placeholder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        g_object_ref_sink(v->placeholder);
        if (untilShown) g_signal_connect(v->placeholder, "map", G_CALLBACK(OnPlaceMapped), v);
        if (options_.attach) options_.attach(v->window, v->placeholder);
        gtk_widget_show(v->placeholder);
    }

    static void OnPlaceMapped(GtkWidget* place, gpointer data) {
        auto* v = static_cast<PageView*>(data);
        g_signal_handlers_disconnect_by_data(place, v);
        // Not while GTK maps the window's widgets.
        WebKitEngine* e = v->engine;
        int id = v->browserId;
        PostUi([e, id] {
            auto it = e->views_.find(id);
            if (it == e->views_.end() || it->second->web) return;
            PageView* held = it->second;
            e->MakeView(held);
            webkit_web_view_load_uri(held->web, held->url.c_str());
        });
    }

    // The first page is in (or failed, closed, or took too long): the views
    // held for it are made, each loading its latest address.
    void FirstPageDone() {
        firstLoading_ = 0;
        if (firstTimer_) g_source_remove(firstTimer_);
        firstTimer_ = 0;
        std::vector<PageView*> held;
        for (auto& [id, v] : views_)
            if (v->afterFirst && !v->web) held.push_back(v);
        for (PageView* v : held) {
            v->afterFirst = false;
            MakeView(v);
            webkit_web_view_load_uri(v->web, v->url.c_str());
        }
    }
    static gboolean OnFirstPageLimit(gpointer self) {  // also the moment after it loaded
        auto* e = static_cast<WebKitEngine*>(self);
        e->firstTimer_ = 0;
        e->FirstPageDone();
        return G_SOURCE_REMOVE;
    }
    // Its window's manager places and shows that window once the page is
    // in (the login window on a timer of its own).
    static void FirstPageDoneSoon(PageView* v) {
        WebKitEngine* e = v->engine;
        if (e->firstLoading_ != v->browserId) return;
        if (e->firstTimer_) g_source_remove(e->firstTimer_);
        e->firstTimer_ = g_timeout_add(kAfterFirstPageMs, OnFirstPageLimit, e);
    }

    static void DropPlaceholder(PageView* v) {
        g_signal_handlers_disconnect_by_data(v->placeholder, v);
        g_object_unref(v->placeholder);
        v->placeholder = nullptr;
    }

    void Connect(PageView* v) {
        GObject* w = G_OBJECT(v->web);
        g_signal_connect(w, "load-changed", G_CALLBACK(OnLoadChanged), v);
        g_signal_connect(w, "load-failed", G_CALLBACK(OnLoadFailed), v);
        g_signal_connect(w, "notify::page-id", G_CALLBACK(OnPageId), v);
        g_signal_connect(w, "key-press-event", G_CALLBACK(OnKey), v);
        g_signal_connect(w, "key-release-event", G_CALLBACK(OnKey), v);
        // The mouse's back and forward buttons go nowhere either.
        for (const char* signal : {"button-press-event", "button-release-event"})
            g_signal_connect(w, signal, G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer) -> gboolean {
                return e->button == 8 || e->button == 9;
            }), nullptr);
        g_signal_connect(w, "context-menu", G_CALLBACK(OnContextMenu), v);
        g_signal_connect(w, "context-menu-dismissed", G_CALLBACK(OnContextMenuDismissed), v);
        g_signal_connect(w, "decide-policy", G_CALLBACK(OnDecidePolicy), v);
        g_signal_connect(w, "drag-motion", G_CALLBACK(OnDragMotion), v);
        g_signal_connect(w, "drag-drop", G_CALLBACK(OnDragDrop), v);
    }

    // The web process names the page by its id; it may change when WebKit
    // moves the page to another process, so every id it had stays known.
    void NotePage(PageView* v) {
        uint64_t page = webkit_web_view_get_page_id(v->web);
        std::lock_guard<std::mutex> g(m_);
        pages_[page] = v->browserId;
        pagesCv_.notify_all();
    }
    static void OnPageId(GObject*, GParamSpec*, gpointer data) {
        auto* v = static_cast<PageView*>(data);
        v->engine->NotePage(v);
    }

    void DestroyView(PageView* v) {
        if (v->web) g_signal_handlers_disconnect_by_data(v->web, v);
        {
            std::lock_guard<std::mutex> g(m_);
            for (auto it = pages_.begin(); it != pages_.end();) {
                if (it->second == v->browserId)
                    it = pages_.erase(it);
                else
                    ++it;
            }
        }
        if (options_.detach && IsWindow(v->window)) options_.detach(v->window);
        if (v->placeholder) DropPlaceholder(v);
        if (v->drag) g_object_unref(v->drag);
        if (v->web) {
            gtk_widget_destroy(GTK_WIDGET(v->web));
            g_object_unref(v->web);
        }
        delete v;
    }

    // The script goes to our extension in the page's process, which runs it
    // there. Through WebKit's own way for scripts each answer would come
    // back as a value of a JavaScript context in this process, which WebKit
    // makes anew (a whole VM) for an answer after ten quiet seconds and
    // throws away again: several ms for each call to a client left alone.
    static void RunScript(PageView* v, const std::string& code) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, code.data(), code.size(), 1);
        webkit_web_view_send_message_to_page(v->web, webkit_user_message_new(webkit_wire::kRunScript, bytes), nullptr,
                                             nullptr, nullptr);
    }

    static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* v = static_cast<PageView*>(data);
        if (event == WEBKIT_LOAD_STARTED) {
            v->loaded = false;
        } else if (event == WEBKIT_LOAD_FINISHED) {
            if (v->missing) return;
            v->loaded = true;
            std::vector<std::string> scripts;
            scripts.swap(v->pending);
            for (auto& s : scripts) RunScript(v, s);
            FirstPageDoneSoon(v);
        }
    }

    // A window whose page is not in the program's folder (or does not load)
    // has nothing to call: what waited for it, and what comes, is dropped
    // rather than run in WebKit's error page.
    static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
        auto* v = static_cast<PageView*>(data);
        if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
        v->missing = true;
        v->pending.clear();
        Trace(std::string("the page did not load: ") + (uri ? uri : "") + ": " + (error ? error->message : ""));
        FirstPageDoneSoon(v);
        return FALSE;
    }

    // Keys reach the client's keyboard handler before the page sees them.
    static gboolean OnKey(GtkWidget*, GdkEventKey* e, gpointer data) {
        auto* v = static_cast<PageView*>(data);
        auto client = v->browser->GetHost()->GetClient();
        auto keyboard = client ? client->GetKeyboardHandler() : nullptr;
        if (!keyboard) return NavigationKey(e);
        bool down = e->type == GDK_KEY_PRESS;
        // The key as unshifted: "!" is still the key of "1".
        guint base = e->keyval;
        gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gdk_display_get_default()),
                                            e->hardware_keycode, GdkModifierType(0), e->group, &base, nullptr,
                                            nullptr, nullptr);
        CefKeyEvent ev;
        ev.type = down ? KEYEVENT_RAWKEYDOWN : KEYEVENT_KEYUP;
        ev.windows_key_code = int(Win32GtkVirtualKey(base) ? Win32GtkVirtualKey(base) : Win32GtkVirtualKey(e->keyval));
        ev.native_key_code = int(e->hardware_keycode);
        if (e->state & GDK_SHIFT_MASK) ev.modifiers |= EVENTFLAG_SHIFT_DOWN;
        if (e->state & GDK_CONTROL_MASK) ev.modifiers |= EVENTFLAG_CONTROL_DOWN;
        if (e->state & GDK_MOD1_MASK) ev.modifiers |= EVENTFLAG_ALT_DOWN;
        ev.is_system_key = (e->state & GDK_MOD1_MASK) != 0;
        HWND input = cef_internal::InputWindowOf(v->browser);
        MSG os{input, UINT(down ? (ev.is_system_key ? WM_SYSKEYDOWN : WM_KEYDOWN) : (ev.is_system_key ? WM_SYSKEYUP : WM_KEYUP)),
               WPARAM(ev.windows_key_code), 0, 0, {0, 0}};
        bool shortcut = false;
        if (keyboard->OnPreKeyEvent(v->browser, ev, &os, &shortcut)) return TRUE;
        keyboard->OnKeyEvent(v->browser, ev, &os);
        // The client hears it (a hot key being recorded); WebKit never.
        if (NavigationKey(e)) return TRUE;
        gunichar ch = down ? gdk_keyval_to_unicode(e->keyval) : 0;
        if (ch && ch < 0x10000 && !(e->state & GDK_CONTROL_MASK)) {
            CefKeyEvent c = ev;
            c.type = KEYEVENT_CHAR;
            c.windows_key_code = int(ch);
            c.character = char16_t(ch);
            gunichar plain = gdk_keyval_to_unicode(base);
            c.unmodified_character = char16_t(plain && plain < 0x10000 ? plain : ch);
            MSG cos{input, UINT(c.is_system_key ? WM_SYSCHAR : WM_CHAR), WPARAM(ch), 0, 0, {0, 0}};
            if (keyboard->OnPreKeyEvent(v->browser, c, &cos, &shortcut)) return TRUE;
            keyboard->OnKeyEvent(v->browser, c, &cos);
        }
        return FALSE;
    }

    // WebKit's menu, less what no page of the program may offer, as a model
    // the client may change; what it leaves is shown, nothing when nothing
    // is left.
    static gboolean OnContextMenu(WebKitWebView* web, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer data) {
        auto* v = static_cast<PageView*>(data);
        KeepAllowed(menu);
        auto client = v->browser->GetHost()->GetClient();
        auto handler = client ? client->GetContextMenuHandler() : nullptr;
        if (!handler) return webkit_context_menu_get_n_items(menu) == 0;
        int flags = CM_TYPEFLAG_PAGE;
        if (webkit_hit_test_result_context_is_link(hit)) flags |= CM_TYPEFLAG_LINK;
        if (webkit_hit_test_result_context_is_image(hit) || webkit_hit_test_result_context_is_media(hit))
            flags |= CM_TYPEFLAG_MEDIA;
        if (webkit_hit_test_result_context_is_selection(hit)) flags |= CM_TYPEFLAG_SELECTION;
        if (webkit_hit_test_result_context_is_editable(hit)) flags |= CM_TYPEFLAG_EDITABLE;
        double x = 0, y = 0;
        if (event) gdk_event_get_coords(event, &x, &y);
        const char* uri = webkit_web_view_get_uri(web);
        CefRefPtr<MenuParams> params = new MenuParams(int(x), int(y), flags, CefString(uri ? uri : ""));
        CefRefPtr<MenuModel> model = new MenuModel();
        for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
            auto* item = static_cast<WebKitContextMenuItem*>(l->data);
            if (webkit_context_menu_item_is_separator(item))
                model->AddSeparator();
            else
                model->AddItem(kStockIdBase + int(webkit_context_menu_item_get_stock_action(item)), "");
        }
        const std::vector<MenuModel::Item> offered = model->items_;
        auto frame = v->browser->GetMainFrame();
        handler->OnBeforeContextMenu(v->browser, frame, params.get(), model.get());
        if (model->items_.empty()) return TRUE;  // nothing left: no menu
        v->menuParams = params;
        const bool same = std::equal(offered.begin(), offered.end(), model->items_.begin(), model->items_.end(),
                                     [](const MenuModel::Item& a, const MenuModel::Item& b) { return a.id == b.id; });
        if (same) return FALSE;  // WebKit's own items, with their texts and submenus
        webkit_context_menu_remove_all(menu);
        for (auto& item : model->items_) {
            if (item.type == MENUITEMTYPE_SEPARATOR) {
                webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
                continue;
            }
            if (item.id >= kStockIdBase && item.id < kStockIdBase + 1000) {
                auto action = WebKitContextMenuAction(item.id - kStockIdBase);
                if (Allowed(action)) webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
                continue;
            }
            std::string name = "cef-command-" + std::to_string(item.id);
            GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
            g_object_set_data(G_OBJECT(action), "cef-command", GINT_TO_POINTER(item.id));
            g_signal_connect(action, "activate", G_CALLBACK(OnMenuCommand), v);
            webkit_context_menu_append(
                menu, webkit_context_menu_item_new_from_gaction(G_ACTION(action), item.label.ToString().c_str(), nullptr));
            g_object_unref(action);
        }
        return FALSE;
    }

    // Takes out what is not allowed, and the separators that leaves at an
    // end or doubled.
    static void KeepAllowed(WebKitContextMenu* menu) {
        std::vector<WebKitContextMenuItem*> gone;
        bool lastSeparator = true;  // a separator first goes
        for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
            auto* item = static_cast<WebKitContextMenuItem*>(l->data);
            const bool separator = webkit_context_menu_item_is_separator(item);
            if (separator ? lastSeparator : !Allowed(webkit_context_menu_item_get_stock_action(item))) {
                gone.push_back(item);
                continue;
            }
            lastSeparator = separator;
        }
        for (WebKitContextMenuItem* item : gone) webkit_context_menu_remove(menu, item);
        const guint n = webkit_context_menu_get_n_items(menu);
        if (n > 0) {
            WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, n - 1);
            if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
        }
    }

    static void OnMenuCommand(GSimpleAction* action, GVariant*, gpointer data) {
        auto* v = static_cast<PageView*>(data);
        int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(action), "cef-command"));
        auto client = v->browser->GetHost()->GetClient();
        auto handler = client ? client->GetContextMenuHandler() : nullptr;
        if (!handler || !v->menuParams) return;
        handler->OnContextMenuCommand(v->browser, v->browser->GetMainFrame(), v->menuParams.get(), id, 0);
    }

    static void OnContextMenuDismissed(WebKitWebView*, gpointer data) {
        auto* v = static_cast<PageView*>(data);
        auto client = v->browser->GetHost()->GetClient();
        auto handler = client ? client->GetContextMenuHandler() : nullptr;
        if (handler) handler->OnContextMenuDismissed(v->browser, v->browser->GetMainFrame());
    }

    // A document WebKit cannot show becomes a download (the handler decides).
    // A link the user clicks, or a form sent, never takes a frame away from
    // the program's pages (see OnPageNavigation).
    static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return OnPageNavigation(static_cast<PageView*>(data), WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
        webkit_policy_decision_download(decision);
        return TRUE;
    }

    // WebKit does not say which frame navigates. Our pages never navigate by
    // a plain link or a form (their links call the client), but a frame of
    // foreign content does: a mail's body with its links. Such a navigation
    // to an address outside the program's pages is never carried out; the
    // client's request handler hears of it and may open it elsewhere (an
    // http or https link in the user's browser). Loads the engine or a page
    // starts (a frame's address set by script) go on.
    static gboolean OnPageNavigation(PageView* v, WebKitNavigationPolicyDecision* decision) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
        switch (webkit_navigation_action_get_navigation_type(action)) {
            case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
            case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
            case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: break;
            default: return FALSE;
        }
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        const std::string address = uri ? uri : "";
        if (webkit_wire::IsInsideFolder(address, v->engine->options_.htmlFolder)) return FALSE;
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        auto client = v->browser->GetHost()->GetClient();
        auto handler = client ? client->GetRequestHandler() : nullptr;
        if (handler)
            handler->OnBeforeBrowse(v->browser, v->browser->GetMainFrame(), new CefRecords::Request(CefString(address)),
                                    webkit_navigation_action_is_user_gesture(action) != FALSE, false);
        return TRUE;
    }

    static void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer self) {
        g_signal_connect(download, "decide-destination", G_CALLBACK(OnDecideDestination), self);
    }

    static gboolean OnDecideDestination(WebKitDownload* download, gchar* suggested, gpointer self) {
        auto* e = static_cast<WebKitEngine*>(self);
        WebKitWebView* web = webkit_download_get_web_view(download);
        PageView* v = nullptr;
        for (auto& it : e->views_)
            if (it.second->web == web) v = it.second;
        auto client = v ? v->browser->GetHost()->GetClient() : nullptr;
        auto handler = client ? client->GetDownloadHandler() : nullptr;
        if (!handler) {
            webkit_download_cancel(download);
            return TRUE;
        }
        WebKitURIRequest* request = webkit_download_get_request(download);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        CefRefPtr<DownloadCallback> cb = new DownloadCallback();
        std::string name = suggested ? suggested : "";
        handler->OnBeforeDownload(v->browser, new DownloadItem(CefString(uri ? uri : ""), CefString(name)),
                                  CefString(name), cb.get());
        cb->closed = true;
        if (!cb->continued) {
            webkit_download_cancel(download);
            return TRUE;
        }
        // The client names the file; without a name WebKit's own choice in
        // the downloads folder stands.
        if (cb->path.empty() || cb->path[0] != '/') return FALSE;
        char* target = g_filename_to_uri(cb->path.c_str(), nullptr, nullptr);
        if (!target) {
            webkit_download_cancel(download);
            return TRUE;
        }
        webkit_download_set_destination(download, target);
        g_free(target);
        return TRUE;
    }

    // The client sees a drag once as it enters; a refused drag never reaches
    // the page. It goes on to the window around the view, as a drop the
    // browser refuses goes to the window under it on Windows: dropped files
    // become that window's WM_DROPFILES when it accepts files.
    static gboolean OnDragMotion(GtkWidget* view, GdkDragContext* drag, gint, gint, guint, gpointer data) {
        auto* v = static_cast<PageView*>(data);
        if (drag != v->drag) {
            // Held, so a later drag cannot come at the same address.
            if (v->drag) g_object_unref(v->drag);
            v->drag = GDK_DRAG_CONTEXT(g_object_ref(drag));
            v->dragRefused = false;
            auto client = v->browser->GetHost()->GetClient();
            auto handler = client ? client->GetDragHandler() : nullptr;
            if (handler) {
                CefRefPtr<DragData> d = new DragData();
                bool uris = false, netscape = false;
                for (GList* l = gdk_drag_context_list_targets(drag); l; l = l->next) {
                    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(l->data));
                    std::string t = name ? name : "";
                    g_free(name);
                    if (t == "text/uri-list") uris = true;
                    if (t == "_NETSCAPE_URL" || t == "text/x-moz-url") netscape = true;
                    if (t == "text/html") d->fragment = true;
                }
                d->link = netscape;
                d->file = uris && !netscape;
                v->dragRefused = handler->OnDragEnter(v->browser, d.get(), DRAG_OPERATION_EVERY);
            }
        }
        return PassOn(view, v->dragRefused, "drag-motion");
    }

    static gboolean OnDragDrop(GtkWidget* view, GdkDragContext* drag, gint, gint, guint, gpointer data) {
        auto* v = static_cast<PageView*>(data);
        return PassOn(view, drag == v->drag && v->dragRefused, "drag-drop");
    }

    // A refused drag: WebKit's own handler does not run and the view is no
    // drop site for it, so GTK offers it to the widgets around the view.
    static gboolean PassOn(GtkWidget* view, bool refused, const char* signal) {
        if (refused) g_signal_stop_emission_by_name(view, signal);
        return FALSE;
    }

    // ---- the socket
    void StartSocket() {
        token_ = NewToken();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const char* runtime = getenv("XDG_RUNTIME_DIR");
        std::string base = runtime && *runtime == '/' ? runtime : "/tmp";
        // A socket's path has a small bound: a run-time folder too deep for
        // it gives way to a private folder in /tmp (the token still guards).
        const std::string leaf = "/vantro-webkit-XXXXXX/calls";
        if (base.size() + leaf.size() >= sizeof(addr.sun_path)) base = "/tmp";
        std::string templ = base + "/vantro-webkit-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        if (token_.empty() || !mkdtemp(buf.data())) {  // mkdtemp makes it 0700
            Trace("no private folder for the page-call socket; pages get no bound functions");
            return;
        }
        dir_ = buf.data();
        path_ = dir_ + "/calls";
        if (path_.size() >= sizeof(addr.sun_path)) {
            Trace("the page-call socket path is too long");
            return;
        }
        std::strcpy(addr.sun_path, path_.c_str());
        listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(listen_, 16) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
            Trace("the page-call socket could not be opened");
            return;
        }
        reader_ = std::thread([this] { SocketLoop(); });
    }

    void StopSocket() {
        if (reader_.joinable()) {
            char c = 1;
            (void)!write(wake_[1], &c, 1);
            reader_.join();
        }
        if (listen_ >= 0) close(listen_);
        for (int& fd : wake_)
            if (fd >= 0) close(fd), fd = -1;
        if (!path_.empty()) unlink(path_.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }

    void SocketLoop() {
        std::vector<std::shared_ptr<Conn>> conns;
        for (;;) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
            for (auto& c : conns) fds.push_back({c->fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                Trace("the page-call socket failed");
                return;
            }
            if (fds[0].revents) return;
            size_t polled = conns.size();
            std::vector<std::shared_ptr<Conn>> keep;
            for (size_t i = 0; i < polled; ++i) {
                short ev = fds[i + 2].revents;
                if (!ev) {
                    keep.push_back(conns[i]);
                    continue;
                }
                webkit_wire::Message m;
                if (webkit_wire::ReadRecord(conns[i]->fd, &m) && Handle(conns[i], m)) keep.push_back(conns[i]);
            }
            conns.swap(keep);
            if (fds[1].revents & POLLIN) Accept(conns);
        }
    }

    void Accept(std::vector<std::shared_ptr<Conn>>& conns) {
        int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        // Only our own user's processes; the token proves the rest.
        ucred cred{};
        socklen_t len = sizeof(cred);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
            Trace("a connection from another user was refused");
            close(fd);
            return;
        }
        conns.push_back(std::make_shared<Conn>(fd));
    }

    // False drops the connection.
    bool Handle(const std::shared_ptr<Conn>& conn, const webkit_wire::Message& m) {
        if (!conn->trusted) {
            if (m.type != webkit_wire::Type::Hello || !SameSecret(m.text, token_)) {
                Trace("a connection without our token was refused");
                return false;
            }
            conn->trusted = true;
            return true;
        }
        if (m.type == webkit_wire::Type::Bind) {
            webkit_wire::Message reply;
            reply.type = webkit_wire::Type::BindReply;
            int id = BrowserOfPage(m.page);
            if (id && webkit_wire::IsInsideFolder(m.text, options_.htmlFolder)) {
                std::lock_guard<std::mutex> g(m_);
                auto it = names_.find(id);
                if (it != names_.end()) reply.names = it->second;
            }
            conn->Send(reply);
            return true;
        }
        if (m.type == webkit_wire::Type::Call) {
            int id = BrowserOfPage(m.page);
            auto self = this;
            auto message = std::make_shared<webkit_wire::Message>(m);
            bool posted = id && CefPostTask(TID_RENDERER, CefCreateClosureTask([self, conn, message, id] {
                                                self->CallOnRenderer(conn, *message, id);
                                            }));
            if (!posted) conn->Send(Answer(webkit_wire::Value::Undefined(), ""));
            return true;
        }
        Trace("an unexpected record on the page-call socket");
        return false;
    }

    // The browser of a page id. A page the UI thread has not noted yet is
    // waited for a little (its process may have started first).
    int BrowserOfPage(uint64_t page) {
        std::unique_lock<std::mutex> g(m_);
        pagesCv_.wait_for(g, std::chrono::seconds(2), [&] { return pages_.count(page) > 0; });
        auto it = pages_.find(page);
        return it == pages_.end() ? 0 : it->second;
    }

    static webkit_wire::Message Answer(const webkit_wire::Value& v, const std::string& exception) {
        webkit_wire::Message reply;
        reply.type = webkit_wire::Type::CallReply;
        reply.args.push_back(v);
        reply.text = exception;
        return reply;
    }

    static CefRefPtr<CefV8Value> ToCef(const webkit_wire::Value& v) {
        using K = webkit_wire::Value::Kind;
        switch (v.kind) {
            case K::Null: return CefV8Value::CreateNull();
            case K::Bool: return CefV8Value::CreateBool(v.b);
            case K::Int: return CefV8Value::CreateInt(v.i);
            case K::Double: return CefV8Value::CreateDouble(v.d);
            case K::String: return CefV8Value::CreateString(v.s);
            default: return CefV8Value::CreateUndefined();
        }
    }

    static webkit_wire::Value FromCef(CefRefPtr<CefV8Value> v) {
        using webkit_wire::Value;
        if (!v || v->IsUndefined()) return Value::Undefined();
        if (v->IsNull()) return Value::Null();
        if (v->IsBool()) return Value::Bool(v->GetBoolValue());
        if (v->IsInt()) return Value::Int(v->GetIntValue());
        if (v->IsUInt()) return Value::Number(double(v->GetUIntValue()));
        if (v->IsDouble()) return Value::Number(v->GetDoubleValue());
        if (v->IsString()) return Value::String(v->GetStringValue().ToString());
        return Value::Undefined();
    }

    // Renderer thread: the client's function runs as the headless engine
    // runs it, inside the page's context; the answer is always sent, or the
    // web process would wait for ever.
    void CallOnRenderer(const std::shared_ptr<Conn>& conn, const webkit_wire::Message& m, int id) {
        webkit_wire::Value result;
        std::string exception;
        auto it = renderer_.find(id);
        CefRefPtr<CefV8Context> ctx = it == renderer_.end() ? nullptr : it->second.context;
        if (!webkit_wire::IsInsideFolder(m.text, options_.htmlFolder)) {
            Trace("a page call from outside the program's pages was refused");
        } else if (ctx && ctx->IsValid() && ctx->Enter()) {
            auto global = ctx->GetGlobal();
            auto fn = global ? global->GetValue(m.name) : nullptr;
            if (fn && fn->IsFunction() && fn->GetFunctionHandler()) {
                CefV8ValueList args;
                for (auto& a : m.args) args.push_back(ToCef(a));
                auto r = fn->ExecuteFunction(global, args);
                if (fn->HasException())
                    exception = fn->GetException().ToString();
                else
                    result = FromCef(r);
            }
            ctx->Exit();
        }
        conn->Send(Answer(result, exception));
    }

    Options options_;
    WebKitWebContext* context_ = nullptr;  // UI thread
    WebKitSettings* settings_ = nullptr;   // UI thread; shared by every view
    std::map<int, PageView*> views_;    // UI thread
    // The first page's browser until the others are made, and the source
    // of the time left until then (UI thread).
    static constexpr guint kFirstPageLimitMs = 5000, kAfterFirstPageMs = 1000;
    int firstLoading_ = 0;
    guint firstTimer_ = 0;
    std::map<int, RendererView> renderer_;  // renderer thread

    std::mutex m_;
    std::condition_variable pagesCv_;
    std::map<uint64_t, int> pages_;                   // web page id -> browser
    std::map<int, std::vector<std::string>> names_;  // browser -> bound names

    std::string token_, dir_, path_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::thread reader_;
};

}  // namespace

std::shared_ptr<Engine> NewEngine(Options options) { return std::make_shared<WebKitEngine>(std::move(options)); }

}  // namespace CefWebKit

// For the facade, which loads this library only when pages can be shown.
extern "C" __attribute__((visibility("default"))) CefEnginePort* VantroCefNewWebKitEngine() {
    return new CefWebKit::WebKitEngine(CefWebKit::Options());
}
