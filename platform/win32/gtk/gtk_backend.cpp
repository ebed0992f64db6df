// The GTK backend: the choice of backend, the UI thread's loop inside GLib,
// and the GTK windows that follow the window system's top-level windows.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "gtk_internal.h"
#include "win32_gtk.h"
#include "win32_internal.h"
#include "win32_screen.h"

namespace vw32 {
std::atomic<bool> g_gtkActive{false};
}

using namespace vw32;

namespace vgtk {

namespace {

std::once_flag g_decideOnce;
bool g_wanted = false;
std::mutex g_startMu;
std::atomic<bool> g_started{false};
std::atomic<bool> g_startFailed{false};
std::atomic<DWORD> g_uiThread{0};
std::atomic<unsigned> g_deferred{0};  // DeferredWork bits asked for and not yet done
int g_wakeFd = -1;

bool (*g_render)(HWND, int, int, uint32_t*) = nullptr;
bool (*g_regionBox)(HWND, RECT*) = nullptr;

// UI thread only.
std::map<HWND, Mirror> g_mirrors;
struct Attached {
    GtkWidget* widget = nullptr;
    HWND top = nullptr;
};
std::map<HWND, Attached> g_attached;
std::vector<HWND> g_lastStack;  // the stack last applied, top first
std::vector<std::pair<HWND, POINT>> g_cascades;  // new places found by a sync, applied after it
unsigned g_foregroundAsks = 0;  // the program's foreground requests carried out so far
bool g_focusTaken = false;      // without a window manager: the input focus was taken once

void Decide() {
    const char* forced = getenv("VANTRO_BACKEND");
    if (forced && strcmp(forced, "headless") == 0) return;
    const char* display = getenv("DISPLAY");
    if (!display || !*display) {
        if (forced && strcmp(forced, "gtk") == 0) fprintf(stderr, "vantro: VANTRO_BACKEND=gtk but no DISPLAY\n");
        return;
    }
    if (!forced || strcmp(forced, "gtk") == 0) {
        // The display must open; GTK itself starts on the UI thread.
        if (DisplayOpens()) {
            g_wanted = true;
        } else {
            fprintf(stderr, "vantro: display %s does not open; running headless\n", display);
        }
    }
}

gboolean OnWake(gint fd, GIOCondition, gpointer) {
    uint64_t n;
    while (read(fd, &n, sizeof n) > 0) {
    }
    return G_SOURCE_CONTINUE;
}

void RunDeferred() {
    const unsigned what = g_deferred.exchange(0);
    if (what & kDeferWindows) SyncNow();
    if (what & kDeferTray) SyncTray();
}

// The deferred work as one lasting source, ready while anything is asked
// for. Not an idle source per ask: each would cost the loop a whole turn
// over every source of every page, twice a second while the tray blinks.
gboolean DeferredReady(GSource*, gint* timeout) {
    *timeout = -1;
    return g_deferred.load() != 0;
}
gboolean DeferredCheck(GSource*) { return g_deferred.load() != 0; }
gboolean DeferredDispatch(GSource*, GSourceFunc, gpointer) {
    RunDeferred();
    return G_SOURCE_CONTINUE;
}

void AttachDeferredSource() {
    static GSourceFuncs funcs = {DeferredReady, DeferredCheck, DeferredDispatch, nullptr, nullptr, nullptr};
    GSource* source = g_source_new(&funcs, sizeof(GSource));
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

struct TopSnapshot {
    HWND hwnd = nullptr;
    RECT rect{};
    DWORD style = 0, exStyle = 0;
    HWND owner = nullptr;
    std::wstring text;
    std::wstring className;
    unsigned minimiseChanges = 0;
    std::wstring toolTip;
    RECT toolTipArea{};
};

struct ChildSnapshot {
    HWND top = nullptr;
    RECT inTop{};  // the child's rectangle in its top-level's coordinates
    bool visible = false;
};

bool ChildOfLocked(State& s, HWND h, HWND* top, RECT* inTop, bool* visible) {
    Window* w = FindLocked(s, h);
    if (!w) return false;
    RECT r = ScreenRectLocked(s, *w);
    bool vis = true;
    Window* root = w;
    for (Window* p = w; p; p = FindLocked(s, p->parent)) {
        if (!(p->style & WS_VISIBLE)) vis = false;
        root = p;
    }
    *top = root->handle;
    *inTop = RECT{r.left - root->rect.left, r.top - root->rect.top, r.right - root->rect.left,
                  r.bottom - root->rect.top};
    *visible = vis;
    return true;
}


void PlaceAttached(HWND child, Attached& a, const ChildSnapshot& cs) {
    Mirror* m = nullptr;
    if (auto it = g_mirrors.find(cs.top); it != g_mirrors.end()) m = &it->second;
    GtkWidget* parent = gtk_widget_get_parent(a.widget);
    if (!m) {
        if (parent) gtk_container_remove(GTK_CONTAINER(parent), a.widget);
        a.top = nullptr;
        return;
    }
    int w = std::max<int>(1, cs.inTop.right - cs.inTop.left), h = std::max<int>(1, cs.inTop.bottom - cs.inTop.top);
    if (parent != m->fixed) {
        if (parent) gtk_container_remove(GTK_CONTAINER(parent), a.widget);
        gtk_fixed_put(GTK_FIXED(m->fixed), a.widget, cs.inTop.left, cs.inTop.top);
    } else {
        gtk_fixed_move(GTK_FIXED(m->fixed), a.widget, cs.inTop.left, cs.inTop.top);
    }
    a.top = cs.top;
    gtk_widget_set_size_request(a.widget, w, h);
    gtk_widget_set_visible(a.widget, cs.visible && cs.inTop.right > cs.inTop.left && cs.inTop.bottom > cs.inTop.top);
    (void)child;
}

void DropAttached(Attached& a) {
    if (!a.widget) return;
    if (GtkWidget* parent = gtk_widget_get_parent(a.widget)) gtk_container_remove(GTK_CONTAINER(parent), a.widget);
    g_object_unref(a.widget);
    a.widget = nullptr;
}

void ApplyShape(Mirror& m, const TopSnapshot& t) {
    GdkWindow* gw = gtk_widget_get_window(m.window);
    if (!gw) return;
    // Click-through layered windows take no input at all.
    bool clickThrough = (t.exStyle & WS_EX_LAYERED) && (t.exStyle & WS_EX_TRANSPARENT);
    RECT box{};
    bool hasRegion = WindowRegionBox(t.hwnd, &box);
    if (clickThrough) {
        cairo_region_t* empty = cairo_region_create();
        gdk_window_input_shape_combine_region(gw, empty, 0, 0);
        cairo_region_destroy(empty);
    } else if (hasRegion) {
        cairo_rectangle_int_t r{box.left, box.top, box.right - box.left, box.bottom - box.top};
        cairo_region_t* reg = cairo_region_create_rectangle(&r);
        gdk_window_input_shape_combine_region(gw, reg, 0, 0);
        cairo_region_destroy(reg);
    } else {
        gdk_window_input_shape_combine_region(gw, nullptr, 0, 0);
    }
    if (hasRegion && !m.rgba) {
        // Without an alpha channel the region cuts the window's shape.
        cairo_rectangle_int_t r{box.left, box.top, box.right - box.left, box.bottom - box.top};
        cairo_region_t* reg = cairo_region_create_rectangle(&r);
        gdk_window_shape_combine_region(gw, reg, 0, 0);
        cairo_region_destroy(reg);
    }
}

void ApplyTop(Mirror& m, const TopSnapshot& t) {
    GtkWindow* win = GTK_WINDOW(m.window);
    // A shadow never takes input nor stands above its window: the window
    // manager must not frame, stack or focus it (set before it first maps).
    if (!m.overlay && !m.shown && (t.exStyle & WS_EX_LAYERED) && (t.exStyle & WS_EX_TRANSPARENT)) MakeOverlay(m);
    if (t.className != m.className) {
        m.className = t.className;
        NoteClass(m, t.className);
    }
    if (t.text != m.title) {
        m.title = t.text;
        gtk_window_set_title(win, Utf8Of(t.text).c_str());
    }
    const RECT& area = t.toolTipArea;
    if (t.toolTip != m.toolTip || area.left != m.toolTipArea.left || area.top != m.toolTipArea.top ||
        area.right != m.toolTipArea.right || area.bottom != m.toolTipArea.bottom) {
        // GTK asks for the tip again at once: a tip of another part stands
        // by that part (OnQueryTip), not where the last one stood.
        // The tip shown goes first; the new one comes after the usual rest.
        m.toolTip = t.toolTip;
        m.toolTipArea = area;
        gtk_widget_set_tooltip_text(m.window, nullptr);
        if (!t.toolTip.empty()) {
            gtk_widget_set_has_tooltip(m.window, TRUE);
            gtk_widget_trigger_tooltip_query(m.window);
        }
    }
    bool minimised = (t.style & WS_MINIMIZE) != 0;
    bool visible = (t.style & WS_VISIBLE) != 0;
    int w = t.rect.right - t.rect.left, h = t.rect.bottom - t.rect.top;
    // The first step waited for keeps the value before it: a late event may
    // tell of the move before the resize.
    auto pend = [](std::deque<POINT>& q, POINT before, POINT p) {
        if (q.empty()) q.push_back(before);
        q.push_back(p);
        if (q.size() > 32) q.pop_front();
    };
    // An overlay's alpha blends only where a compositing manager runs;
    // elsewhere it would stand as a dark frame: it stays unmapped then.
    // Without a window manager nothing keeps a minimised window aside: it
    // is unmapped until restored, as the login window's hiding does.
    bool show = visible && w > 0 && h > 0 && (!m.overlay || ScreenComposites()) &&
                !(minimised && !WindowManagerRuns());
    // A window leaving the screen goes before it is resized: a window
    // manager may drop the resize of a window unmapped meanwhile, and GTK,
    // waiting for its answer, would never lay out or draw the window again.
    if (!show && m.shown) {
        gtk_widget_hide(m.window);
        m.shown = false;
    }
    if (!minimised && (w != m.applied.right - m.applied.left || h != m.applied.bottom - m.applied.top)) {
        if (w > 0 && h > 0) {
            gtk_widget_set_size_request(m.fixed, w, h);
            gtk_window_resize(win, w, h);
            pend(m.pendingSizes, POINT{m.applied.right - m.applied.left, m.applied.bottom - m.applied.top}, POINT{w, h});
        }
    }
    if (!minimised && (t.rect.left != m.applied.left || t.rect.top != m.applied.top)) {
        gtk_window_move(win, t.rect.left, t.rect.top);
        pend(m.pendingPlaces, POINT{m.applied.left, m.applied.top}, POINT{t.rect.left, t.rect.top});
    }
    if (!minimised) m.applied = t.rect;
    bool topmost = (t.exStyle & WS_EX_TOPMOST) != 0;
    if (topmost != m.topmost) {
        m.topmost = topmost;
        gtk_window_set_keep_above(win, topmost);
    }
    if (t.owner != m.owner) {
        m.owner = t.owner;
        auto it = g_mirrors.find(t.owner);
        if (!m.overlay)
            gtk_window_set_transient_for(win, it == g_mirrors.end() ? nullptr : GTK_WINDOW(it->second.window));
    }
    gtk_window_set_accept_focus(win, !(t.exStyle & WS_EX_NOACTIVATE));
    // A window first shown as a dot (before its page has laid it out)
    // is placed once it has its size.
    if (show && !m.everShown && !m.overlay && w > 1 && h > 1) {
        m.everShown = true;
        // Not over another window of its kind: the window system learns the
        // new place first, and the next turn shows the window there.
        POINT moved{};
        if (!m.owner && CascadeFrom(t.hwnd, t.className, t.rect, &moved)) {
            g_cascades.emplace_back(t.hwnd, moved);
            return;
        }
    }
    if (show && !m.shown) {
        // GDK may have taken a late unmapping of ours for minimising, and
        // would then map the window minimised.
        if (!minimised) gtk_window_deiconify(win);
        // Unmapped, GDK writes the state the window maps with; a change
        // asked for while it was mapped may never have reached its record
        // (no window manager to answer, or one that did not yet manage it).
        gtk_window_set_keep_above(win, m.topmost);
        gtk_window_move(win, t.rect.left, t.rect.top);
        // GTK places a window it maps again where it first mapped it: the X
        // window itself goes where the window stands now (a window manager
        // takes that as the program's place for it).
        if (GdkWindow* gw = gtk_widget_get_window(m.window)) gdk_window_move(gw, t.rect.left, t.rect.top);
        // The attached widgets keep the visibility of their child windows.
        gtk_widget_show(m.fixed);
        gtk_widget_show(m.window);
        m.shown = true;
    }
    if (t.minimiseChanges != m.minimiseChanges || minimised == m.minimised) m.managerMinimisePending = false;
    m.minimiseChanges = t.minimiseChanges;
    if (!m.managerMinimisePending) {
        if (minimised != m.minimised && m.shown) {
            if (minimised)
                gtk_window_iconify(win);
            else
                gtk_window_deiconify(win);
        }
        m.minimised = minimised;
    }
    // A minimised window stands in the task bar's list and Alt+Tab's, tool
    // window or not: the desktop's way of giving it back (Windows keeps a
    // minimised tool window's caption on the desktop instead). Told after
    // the minimising itself, so the manager's state read back in between
    // never says "shown" of a window being minimised.
    bool tool = ((t.exStyle & WS_EX_TOOLWINDOW) != 0 && !minimised) || t.owner != nullptr;
    if (tool != m.tool) {
        m.tool = tool;
        gtk_window_set_skip_taskbar_hint(win, tool);
        gtk_window_set_skip_pager_hint(win, tool);
    }
    m.exStyle = t.exStyle;
    ApplyShape(m, t);
    gtk_widget_queue_draw(m.window);
}

gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    HWND hwnd = static_cast<HWND>(data);
    int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    if (w <= 0 || h <= 0) return FALSE;
    std::vector<uint32_t> pixels(size_t(w) * size_t(h), 0);
    if (g_render) g_render(hwnd, w, h, pixels.data());
    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w);
    if (stride != w * 4) return FALSE;
    cairo_surface_t* img = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                                               CAIRO_FORMAT_ARGB32, w, h, stride);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, img, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(img);
    return FALSE;  // the attached widgets draw over it
}

gboolean OnQueryTip(GtkWidget*, gint, gint, gboolean, GtkTooltip* tip, gpointer data) {
    auto it = g_mirrors.find(static_cast<HWND>(data));
    if (it == g_mirrors.end() || it->second.toolTip.empty()) return FALSE;
    const Mirror& m = it->second;
    gtk_tooltip_set_text(tip, Utf8Of(m.toolTip).c_str());
    const RECT& a = m.toolTipArea;
    if (a.right > a.left && a.bottom > a.top) {
        GdkRectangle area{int(a.left), int(a.top), int(a.right - a.left), int(a.bottom - a.top)};
        gtk_tooltip_set_tip_area(tip, &area);
    }
    return TRUE;
}

Mirror& MakeMirror(HWND hwnd) {
    Mirror& m = g_mirrors[hwnd];
    m.hwnd = hwnd;
    m.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(m.window);
    GtkWindow* win = GTK_WINDOW(m.window);
    // The window system draws every pixel, frame included.
    gtk_window_set_decorated(win, FALSE);
    gtk_widget_set_app_paintable(m.window, TRUE);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(m.window))) {
        gtk_widget_set_visual(m.window, rgba);
        m.rgba = true;
    }
    m.fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(m.window), m.fixed);
    g_signal_connect(m.window, "draw", G_CALLBACK(OnDraw), hwnd);
    g_signal_connect(m.window, "query-tooltip", G_CALLBACK(OnQueryTip), hwnd);
    ConnectInput(m);
    gtk_widget_realize(m.window);
    return m;
}

void DestroyMirror(Mirror& m) {
    for (auto& [child, a] : g_attached)
        if (a.top == m.hwnd) {
            if (GtkWidget* parent = gtk_widget_get_parent(a.widget)) gtk_container_remove(GTK_CONTAINER(parent), a.widget);
            a.top = nullptr;
        }
    gtk_widget_destroy(m.window);
    g_object_unref(m.window);
}

void Restack(const std::vector<HWND>& order) {
    std::vector<HWND> shown;
    for (HWND h : order) {
        auto it = g_mirrors.find(h);
        if (it != g_mirrors.end() && it->second.shown) shown.push_back(h);
    }
    if (shown == g_lastStack) return;
    g_lastStack = shown;
    PlaceOverlaysSoon();
    // Bottom to top, each just above the one below it.
    GdkWindow* below = nullptr;
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        GdkWindow* gw = gtk_widget_get_window(g_mirrors[*it].window);
        if (!gw) continue;
        if (below)
            gdk_window_restack(gw, below, TRUE);
        else
            gdk_window_lower(gw);
        below = gw;
    }
}

// A window the manager had not taken yet when its activation was asked
// for (mapped in the same pass, as the picture viewer is): the manager
// drops an activation of a window that is not its client, and under
// openbox the window then never got the keys. Asked once more when mapped.
gboolean PresentWhenMapped(GtkWidget* widget, GdkEvent*, gpointer) {
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&PresentWhenMapped), nullptr);
    if (GdkWindow* gw = gtk_widget_get_window(widget)) gtk_window_present_with_time(GTK_WINDOW(widget), ServerTime(gw));
    return FALSE;
}

// The program asked for the window in front: the window manager is asked
// to activate it (focus and raise). Without one, only the first such
// request takes the input focus (the login window at start); later ones
// would take the keys from whatever window the pointer is over.
void Present(HWND hwnd) {
    auto it = g_mirrors.find(hwnd);
    if (it == g_mirrors.end() || !it->second.shown || it->second.overlay || it->second.minimised) return;
    GdkWindow* gw = gtk_widget_get_window(it->second.window);
    if (!gw) return;
    if (!WindowManagerRuns()) {
        if (g_focusTaken) return;
        g_focusTaken = true;
    } else if (gdk_window_get_state(gw) & GDK_WINDOW_STATE_WITHDRAWN) {
        GtkWidget* w = it->second.window;
        g_signal_handlers_disconnect_by_func(w, reinterpret_cast<gpointer>(&PresentWhenMapped), nullptr);
        g_signal_connect(w, "map-event", G_CALLBACK(PresentWhenMapped), nullptr);
    }
    gtk_window_present_with_time(GTK_WINDOW(it->second.window), ServerTime(gw));
}

}  // namespace

bool Started() { return g_started.load(); }

void Defer(DeferredWork what) {
    if (!g_started.load(std::memory_order_relaxed)) return;
    if ((g_deferred.fetch_or(what) & what) == what) return;  // already asked for
    // The UI thread looks before it next waits; another thread wakes it.
    if (!OnUiThread()) g_main_context_wakeup(nullptr);
}
bool OnUiThread() { return g_started.load() && g_uiThread.load() == Tid(); }
std::map<HWND, Mirror>& Mirrors() { return g_mirrors; }

void SyncNow() {
    if (!OnUiThread()) return;
    std::vector<TopSnapshot> tops;
    std::vector<HWND> order;
    std::map<HWND, ChildSnapshot> children;
    HWND asked = nullptr;
    {
        State& s = S();
        Lock lk(s.mu);
        if (s.foregroundAsks != g_foregroundAsks) {
            g_foregroundAsks = s.foregroundAsks;
            asked = s.foregroundAsked;
        }
        for (HWND h : s.zorder) {
            Window* w = FindLocked(s, h);
            if (!w || w->foreign || w->messageOnly || (w->style & WS_CHILD) || w->destroying) continue;
            tops.push_back(TopSnapshot{h, w->rect, w->style, w->exStyle, w->owner, w->text, w->className,
                                   w->minimiseChanges, w->toolTip, w->toolTipArea});
            order.push_back(h);
        }
        for (auto& [child, a] : g_attached) {
            ChildSnapshot cs;
            if (ChildOfLocked(s, child, &cs.top, &cs.inTop, &cs.visible)) children[child] = cs;
        }
    }
    std::set<HWND> live;
    for (auto& t : tops) live.insert(t.hwnd);
    for (auto it = g_mirrors.begin(); it != g_mirrors.end();) {
        if (!live.count(it->first)) {
            DestroyMirror(it->second);
            it = g_mirrors.erase(it);
        } else {
            ++it;
        }
    }
    // Owners first, so transient-for finds their windows.
    for (auto it = tops.rbegin(); it != tops.rend(); ++it)
        if (!g_mirrors.count(it->hwnd)) MakeMirror(it->hwnd);
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) ApplyTop(g_mirrors[it->hwnd], *it);
    // Outside the pass: moving sends the window its messages.
    std::vector<std::pair<HWND, POINT>> cascades;
    cascades.swap(g_cascades);
    for (auto& [hwnd, at] : cascades)
        SetWindowPos(hwnd, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (auto it = g_attached.begin(); it != g_attached.end();) {
        auto cs = children.find(it->first);
        if (cs == children.end()) {
            // The child window is gone: its widget leaves with it.
            DropAttached(it->second);
            it = g_attached.erase(it);
            continue;
        }
        PlaceAttached(it->first, it->second, cs->second);
        ++it;
    }
    Restack(order);
    if (asked) Present(asked);
}

void Attach(HWND child, GtkWidget* widget) {
    auto it = g_attached.find(child);
    if (it != g_attached.end()) {
        if (it->second.widget == widget) return;
        DropAttached(it->second);
    }
    g_object_ref_sink(widget);
    g_attached[child] = Attached{widget, nullptr};
    ConnectWidgetInput(widget, child);
    SyncNow();
}

void Detach(HWND child) {
    auto it = g_attached.find(child);
    if (it == g_attached.end()) return;
    DropAttached(it->second);
    g_attached.erase(it);
}

bool WindowRegionBox(HWND hwnd, RECT* box) { return g_regionBox && g_regionBox(hwnd, box); }

void RedrawTop(HWND top) {
    auto it = g_mirrors.find(top);
    if (it != g_mirrors.end() && it->second.shown) gtk_widget_queue_draw(it->second.window);
}

std::string Utf8Of(const std::wstring& w) {
    std::string out;
    for (size_t i = 0; i < w.size(); ++i) {
        uint32_t c = uint32_t(w[i]);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < w.size()) {
            uint32_t lo = uint32_t(w[i + 1]);
            if (lo >= 0xDC00 && lo < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        char buf[8];
        int n = g_unichar_to_utf8(gunichar(c), buf);
        out.append(buf, size_t(n));
    }
    return out;
}

std::wstring WideOf(const char* s) {
    std::wstring out;
    glong n = 0;
    // Wide strings hold one code point per character here.
    if (gunichar* w = g_utf8_to_ucs4(s, -1, nullptr, &n, nullptr)) {
        out.assign(w, w + n);
        g_free(w);
    }
    return out;
}

}  // namespace vgtk

using namespace vgtk;

// ------------------------------------------------------------------ the window system's side

namespace vw32 {

void GtkRequestSync() {
    // Never inline: callers may hold the window system's lock.
    Defer(kDeferWindows);
}

bool GtkOwnsLoop() { return OnUiThread(); }

void GtkWaitOnce(int timeoutMs) {
    // The lock is free here: what was asked for meanwhile is done now, in
    // this turn, rather than in one more turn of its own.
    RunDeferred();
    GSource* timeout = nullptr;
    if (timeoutMs >= 0) {
        timeout = g_timeout_source_new(guint(timeoutMs));
        g_source_set_callback(timeout, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(timeout, nullptr);
    }
    g_main_context_iteration(nullptr, TRUE);
    if (timeout) {
        g_source_destroy(timeout);
        g_source_unref(timeout);
    }
}

void GtkDispatchPending() {
    for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

}  // namespace vw32

// ------------------------------------------------------------------ public

bool Win32GtkActive() {
    std::call_once(g_decideOnce, Decide);
    return g_wanted && (!g_startFailed.load());
}

bool Win32GtkStart() {
    if (!Win32GtkActive()) return false;
    std::lock_guard<std::mutex> guard(g_startMu);
    if (g_started.load()) return true;
    if (!gtk_init_check(nullptr, nullptr)) {
        fprintf(stderr, "vantro: GTK did not start; running headless\n");
        g_startFailed.store(true);
        return false;
    }
    g_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (g_wakeFd < 0) {
        g_startFailed.store(true);
        return false;
    }
    g_unix_fd_add(g_wakeFd, G_IO_IN, OnWake, nullptr);
    AttachDeferredSource();
    g_main_context_acquire(nullptr);
    {
        State& s = S();
        Lock lk(s.mu);
        auto me = MyQueue(lk);
        me->wakeFd = g_wakeFd;
        g_uiThread.store(me->threadId);
        AdoptRealScreenLocked(s);
    }
    StartDesktopServices();
    WatchPointer();
    g_started.store(true);
    g_gtkActive.store(true);
    GtkRequestSync();
    return true;
}

void Win32GtkAttachWidget(HWND child, void* gtkWidget) {
    if (!gtkWidget || !Win32GtkStart()) return;
    GtkWidget* widget = GTK_WIDGET(gtkWidget);
    if (OnUiThread()) {
        Attach(child, widget);
        return;
    }
    g_object_ref(widget);
    struct Job {
        HWND child;
        GtkWidget* widget;
    };
    g_main_context_invoke(nullptr,
                          [](gpointer p) -> gboolean {
                              auto* job = static_cast<Job*>(p);
                              Attach(job->child, job->widget);
                              g_object_unref(job->widget);
                              delete job;
                              return G_SOURCE_REMOVE;
                          },
                          new Job{child, widget});
}

void Win32GtkDetachWidget(HWND child) {
    if (!Started()) return;
    if (OnUiThread()) {
        Detach(child);
        return;
    }
    g_main_context_invoke(nullptr,
                          [](gpointer p) -> gboolean {
                              Detach(static_cast<HWND>(p));
                              return G_SOURCE_REMOVE;
                          },
                          child);
}

void* Win32GtkWindowOf(HWND topLevel) {
    if (!OnUiThread()) return nullptr;
    auto it = g_mirrors.find(topLevel);
    return it == g_mirrors.end() ? nullptr : it->second.window;
}

void Win32GtkSync() { SyncNow(); }

extern "C" void Win32SetWindowRenderHooks(bool (*render)(HWND, int, int, uint32_t*), bool (*regionBox)(HWND, RECT*)) {
    g_render = render;
    g_regionBox = regionBox;
}

extern "C" void Win32WindowPixelsChanged(HWND hwnd) {
    if (!g_started.load(std::memory_order_relaxed)) return;
    HWND top = GetAncestor(hwnd, GA_ROOT);
    if (!top) return;
    if (OnUiThread()) {
        RedrawTop(top);
        return;
    }
    g_main_context_invoke(nullptr,
                          [](gpointer p) -> gboolean {
                              RedrawTop(static_cast<HWND>(p));
                              return G_SOURCE_REMOVE;
                          },
                          top);
}
