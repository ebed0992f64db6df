// What a window manager cannot do for us. A drop shadow is an overlay: an
// override-redirect window the manager never frames, stacks, focuses or
// lets the user drag, kept by us right below its owner's frame (after every
// restack on the screen, ours or the manager's). And a window first shown
// exactly where another window of its class stands, ours or another
// client's on the same display, moves down and right, as desktops cascade
// new windows.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "gtk_internal.h"
#include "win32_linux.h"
#include "win32_screen.h"

using namespace vw32;

namespace vgtk {

namespace {

constexpr int kCascadeStep = 24;
constexpr char kResClass[] = "Vantro";
std::atomic<bool> g_placeQueued{false};
bool g_watchingRoot = false;  // UI thread

Display* Dpy() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// The child of the root window holding w: the manager's frame, or w itself.
::Window FrameOf(Display* d, ::Window w) {
    for (int guard = 0; w && guard < 16; ++guard) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
        if (children) XFree(children);
        if (parent == root || !parent) return w;
        w = parent;
    }
    return 0;
}

void PlaceOverlaysNow() {
    Display* d = Dpy();
    ::Window root = DefaultRootWindow(d), r = 0, p = 0, *stack = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, root, &r, &p, &stack, &n)) return;
    std::vector<::Window> order(stack, stack + n);  // bottom first
    if (stack) XFree(stack);
    auto indexOf = [&](::Window w) -> long {
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i] == w) return long(i);
        return -1;
    };
    for (auto& [hwnd, m] : Mirrors()) {
        if (!m.overlay || !m.shown || !m.owner) continue;
        auto owner = Mirrors().find(m.owner);
        if (owner == Mirrors().end() || !owner->second.shown) continue;
        GdkWindow* own = gtk_widget_get_window(m.window);
        GdkWindow* ownerWin = gtk_widget_get_window(owner->second.window);
        if (!own || !ownerWin) continue;
        ::Window shadow = GDK_WINDOW_XID(own), frame = FrameOf(d, GDK_WINDOW_XID(ownerWin));
        if (!frame) continue;
        long at = indexOf(shadow), above = indexOf(frame);
        if (at >= 0 && above == at + 1) continue;  // already right below: no new event
        XWindowChanges c{};
        c.sibling = frame;
        c.stack_mode = Below;
        XConfigureWindow(d, shadow, CWSibling | CWStackMode, &c);
        // The list changed: look again for the next one.
        if (XQueryTree(d, root, &r, &p, &stack, &n)) {
            order.assign(stack, stack + n);
            if (stack) XFree(stack);
        }
    }
    XFlush(d);
}

// A manager's frame may go between the look and the restack: its BadWindow
// or BadMatch must not reach GDK's handler, which ends the program.
void PlaceOverlays() {
    GdkDisplay* gd = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gd);
    PlaceOverlaysNow();
    gdk_x11_display_error_trap_pop_ignored(gd);
}

GdkFilterReturn OnRootEvent(GdkXEvent* xevent, GdkEvent*, gpointer) {
    auto* e = static_cast<XEvent*>(xevent);
    // A window of the screen was raised, lowered, mapped or moved.
    if (e->type == ConfigureNotify || e->type == MapNotify) PlaceOverlaysSoon();
    return GDK_FILTER_CONTINUE;
}

void WatchRoot() {
    if (g_watchingRoot) return;
    g_watchingRoot = true;
    GdkWindow* root = gdk_get_default_root_window();
    gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
    gdk_window_add_filter(root, OnRootEvent, nullptr);
}

bool SameClass(Display* d, ::Window w, const std::string& name) {
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint)) return false;
    bool same = hint.res_name && hint.res_class && name == hint.res_name && std::string(kResClass) == hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return same;
}

// Where the windows of this class stand on the screen now, ours included:
// the managed ones and, without a manager, the root's own children.
void ClassPlaces(Display* d, const std::string& name, ::Window self, std::vector<POINT>* out) {
    ::Window root = DefaultRootWindow(d);
    std::vector<::Window> candidates;
    Atom list = XInternAtom(d, "_NET_CLIENT_LIST", True);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (list && XGetWindowProperty(d, root, list, 0, 4096, False, XA_WINDOW, &type, &format, &count, &left, &data) ==
                    Success &&
        data) {
        auto* ws = reinterpret_cast<unsigned long*>(data);
        candidates.assign(ws, ws + count);
        XFree(data);
    }
    ::Window r = 0, p = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, root, &r, &p, &children, &n)) {
        candidates.insert(candidates.end(), children, children + n);
        if (children) XFree(children);
    }
    for (::Window w : candidates) {
        if (w == self) continue;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) continue;
        if (!SameClass(d, w, name)) continue;
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
        out->push_back(POINT{x, y});
    }
}

}  // namespace

void MakeOverlay(Mirror& m) {
    m.overlay = true;
    GtkWindow* win = GTK_WINDOW(m.window);
    // Compositors draw no shadow of their own around a drag icon's kind.
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DND);
    gtk_window_set_accept_focus(win, FALSE);
    gtk_window_set_focus_on_map(win, FALSE);
    if (GdkWindow* gw = gtk_widget_get_window(m.window)) gdk_window_set_override_redirect(gw, TRUE);
    WatchRoot();
}

void PlaceOverlaysSoon() {
    if (g_placeQueued.exchange(true)) return;
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer) -> gboolean {
        g_placeQueued.store(false);
        PlaceOverlays();
        return G_SOURCE_REMOVE;
    }, nullptr, nullptr);
}

void NoteClass(Mirror& m, const std::wstring& className) {
    GdkWindow* gw = gtk_widget_get_window(m.window);
    if (!gw || className.empty()) return;
    std::string name = Utf8Of(className);
    XClassHint hint{};
    hint.res_name = name.data();
    hint.res_class = const_cast<char*>(kResClass);
    XSetClassHint(Dpy(), GDK_WINDOW_XID(gw), &hint);
}

bool CascadeFrom(HWND hwnd, const std::wstring& className, const RECT& rect, POINT* moved) {
    auto it = Mirrors().find(hwnd);
    if (it == Mirrors().end() || className.empty()) return false;
    GdkWindow* gw = gtk_widget_get_window(it->second.window);
    if (!gw) return false;
    Display* d = Dpy();
    std::vector<POINT> taken;
    // Other programs' windows may go while we look at them: a BadWindow then
    // is no fault of ours and must not reach GDK's handler, which ends the
    // program.
    GdkDisplay* gd = gdk_window_get_display(gw);
    gdk_x11_display_error_trap_push(gd);
    ClassPlaces(d, Utf8Of(className), GDK_WINDOW_XID(gw), &taken);
    gdk_x11_display_error_trap_pop_ignored(gd);
    POINT at{rect.left, rect.top};
    int w = rect.right - rect.left, h = rect.bottom - rect.top;
    int screenW = DisplayWidth(d, DefaultScreen(d)), screenH = DisplayHeight(d, DefaultScreen(d));
    bool changed = false;
    for (int guard = 0; guard < 32; ++guard) {
        bool clash = false;
        for (const POINT& p : taken)
            if (p.x == at.x && p.y == at.y) clash = true;
        if (!clash) break;
        at.x += kCascadeStep;
        at.y += kCascadeStep;
        // Back to the top left corner of the screen rather than off it.
        if (at.x + w > screenW || at.y + h > screenH) at = POINT{kCascadeStep, kCascadeStep};
        changed = true;
    }
    if (changed) *moved = at;
    return changed;
}

guint32 ServerTime(GdkWindow* window) { return gdk_x11_get_server_time(window); }

namespace {
std::atomic<bool> g_scriptedManager{true};

// ICCCM: a manager of the screen owns its WM_Sn selection.
bool ManagerOwnsScreen(Display* d) {
    const std::string name = "WM_S" + std::to_string(DefaultScreen(d));
    return XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False)) != 0;
}
}  // namespace

bool WindowManagerRuns() {
    GdkDisplay* gd = gdk_display_get_default();
    if (!gd || !GDK_IS_X11_DISPLAY(gd)) return true;
    return ManagerOwnsScreen(GDK_DISPLAY_XDISPLAY(gd));
}

// GDK takes every unmapping it did not ask for as minimising, and so it
// takes one of ours heard only after the window was shown again (a window
// shrunk to nothing and grown at once). It also takes a mapping heard late
// for a restore. A minimised window is one the window manager marked so:
// hidden in its EWMH state, or iconic in WM_STATE.
bool IconicByWindowManager(GtkWidget* window, bool unknown) {
    GdkWindow* gw = gtk_widget_get_window(window);
    if (!gw || !GDK_IS_X11_WINDOW(gw)) return unknown;
    GdkDisplay* display = gdk_window_get_display(gw);
    Display* d = GDK_DISPLAY_XDISPLAY(display);
    const auto read = [&](const char* name, Atom type, std::vector<long>* values) {
        const Atom property = gdk_x11_get_xatom_by_name_for_display(display, name);
        Atom got = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        gdk_x11_display_error_trap_push(display);
        const int status = XGetWindowProperty(d, GDK_WINDOW_XID(gw), property, 0, 64, False, type, &got, &format,
                                              &count, &after, &data);
        gdk_x11_display_error_trap_pop_ignored(display);
        if (status == Success && data && format == 32)
            values->assign(reinterpret_cast<const long*>(data), reinterpret_cast<const long*>(data) + count);
        if (data) XFree(data);
    };
    std::vector<long> state;
    read("_NET_WM_STATE", XA_ATOM, &state);
    const long hidden = long(gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE_HIDDEN"));
    if (std::find(state.begin(), state.end(), hidden) != state.end()) return true;
    std::vector<long> wmState;
    read("WM_STATE", gdk_x11_get_xatom_by_name_for_display(display, "WM_STATE"), &wmState);
    return !wmState.empty() && wmState[0] == IconicState;
}

}  // namespace vgtk

BOOL IsWindowManagerPresent() {
    if (!Win32ScreenIsReal()) return vgtk::g_scriptedManager.load() ? TRUE : FALSE;
    if (vgtk::OnUiThread()) return vgtk::WindowManagerRuns() ? TRUE : FALSE;
    // GDK's connection belongs to the UI thread: another thread asks on one
    // of its own, kept for the process.
    static std::mutex lock;
    static Display* own = nullptr;
    std::lock_guard<std::mutex> g(lock);
    if (!own) own = XOpenDisplay(nullptr);
    if (!own) return TRUE;  // nothing known: as if one ran
    return vgtk::ManagerOwnsScreen(own) ? TRUE : FALSE;
}

void Win32Model::SetWindowManagerPresent(bool present) { vgtk::g_scriptedManager = present; }
