// GTK events of a top-level window become the window messages its
// procedures handle: mouse, wheel, keys, focus, the frame's drag, closing,
// minimising by the window manager and dropped files.
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtk_internal.h"
#include "win32_gtk.h"
#include "win32_model.h"

using namespace vw32;

namespace vgtk {

namespace {

// Non-client hit-test answers for the frame's edges.
constexpr LRESULT kHtLeft = 10, kHtRight = 11, kHtTop = 12, kHtTopLeft = 13, kHtTopRight = 14, kHtBottom = 15,
                  kHtBottomLeft = 16, kHtBottomRight = 17;
constexpr WPARAM kWaInactive = 0, kWaActive = 1;
constexpr UINT kMkShift = 0x0004, kMkControl = 0x0008, kMkMButton = 0x0010;

HWND TopOf(gpointer data) { return static_cast<HWND>(data); }

// The deepest visible, enabled child of top under (x, y) in top's
// coordinates, and that point in its client coordinates.
HWND TargetAt(HWND top, int x, int y, POINT* client) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, top);
    if (!w) return nullptr;
    POINT screen{w->rect.left + x, w->rect.top + y};
    if (s.capture) {
        if (Window* c = FindLocked(s, s.capture); c && !c->foreign) {
            RECT r = ScreenRectLocked(s, *c);
            *client = POINT{screen.x - r.left, screen.y - r.top};
            return s.capture;
        }
    }
    for (;;) {
        Window* hit = nullptr;
        for (HWND c : w->children) {  // top of the sibling order first
            Window* cw = FindLocked(s, c);
            if (!cw || !(cw->style & WS_VISIBLE)) continue;
            RECT r = ScreenRectLocked(s, *cw);
            if (screen.x >= r.left && screen.x < r.right && screen.y >= r.top && screen.y < r.bottom) {
                hit = cw;
                break;
            }
        }
        if (!hit) break;
        w = hit;
    }
    RECT r = ScreenRectLocked(s, *w);
    *client = POINT{screen.x - r.left, screen.y - r.top};
    return w->handle;
}

UINT KeyState(guint state) {
    UINT k = 0;
    if (state & GDK_BUTTON1_MASK) k |= MK_LBUTTON;
    if (state & GDK_BUTTON3_MASK) k |= MK_RBUTTON;
    if (state & GDK_BUTTON2_MASK) k |= kMkMButton;
    if (state & GDK_SHIFT_MASK) k |= kMkShift;
    if (state & GDK_CONTROL_MASK) k |= kMkControl;
    return k;
}

void NoteCursor(double xRoot, double yRoot) { Win32Model::SetCursorPosition(POINT{LONG(xRoot), LONG(yRoot)}); }

// The frame's drag: the window's own hit test decides, as on Windows.
bool FrameDrag(GtkWidget* widget, HWND top, GdkEventButton* e) {
    DWORD tid = GetWindowThreadProcessId(top, nullptr);
    if (tid != GetCurrentThreadId()) return false;  // a send would wait inside GTK's dispatch
    LRESULT hit = SendMessageW(top, WM_NCHITTEST, 0, MAKELPARAM(int(e->x_root), int(e->y_root)));
    GtkWindow* win = GTK_WINDOW(widget);
    int button = int(e->button);
    if (hit == HTCAPTION) {
        gtk_window_begin_move_drag(win, button, int(e->x_root), int(e->y_root), e->time);
        return true;
    }
    GdkWindowEdge edge;
    switch (hit) {
        case kHtLeft: edge = GDK_WINDOW_EDGE_WEST; break;
        case kHtRight: edge = GDK_WINDOW_EDGE_EAST; break;
        case kHtTop: edge = GDK_WINDOW_EDGE_NORTH; break;
        case kHtBottom: edge = GDK_WINDOW_EDGE_SOUTH; break;
        case kHtTopLeft: edge = GDK_WINDOW_EDGE_NORTH_WEST; break;
        case kHtTopRight: edge = GDK_WINDOW_EDGE_NORTH_EAST; break;
        case kHtBottomLeft: edge = GDK_WINDOW_EDGE_SOUTH_WEST; break;
        case kHtBottomRight: edge = GDK_WINDOW_EDGE_SOUTH_EAST; break;
        default: return false;
    }
    gtk_window_begin_resize_drag(win, edge, button, int(e->x_root), int(e->y_root), e->time);
    return true;
}

gboolean OnButton(GtkWidget* widget, GdkEventButton* e, gpointer data) {
    if (e->window != gtk_widget_get_window(widget)) return FALSE;  // an attached widget's own
    if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE) return TRUE;
    HWND top = TopOf(data);
    NoteCursor(e->x_root, e->y_root);
    bool down = e->type == GDK_BUTTON_PRESS;
    if (down && e->button == 1 && FrameDrag(widget, top, e)) return TRUE;
    UINT msg;
    switch (e->button) {
        case 1: msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
        case 2: msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
        case 3: msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
        default: return TRUE;
    }
    POINT pt{};
    HWND target = TargetAt(top, int(e->x), int(e->y), &pt);
    if (!target) return TRUE;
    // The state after the change, as Windows reports it.
    UINT keys = KeyState(e->state);
    UINT bit = e->button == 1 ? MK_LBUTTON : e->button == 3 ? MK_RBUTTON : kMkMButton;
    keys = down ? (keys | bit) : (keys & ~bit);
    Win32Model::InjectMessage(target, msg, keys, MAKELPARAM(pt.x, pt.y));
    return TRUE;
}

gboolean OnMotion(GtkWidget* widget, GdkEventMotion* e, gpointer data) {
    if (e->window != gtk_widget_get_window(widget)) return FALSE;
    NoteCursor(e->x_root, e->y_root);
    POINT pt{};
    HWND target = TargetAt(TopOf(data), int(e->x), int(e->y), &pt);
    if (target) Win32Model::InjectMessage(target, WM_MOUSEMOVE, KeyState(e->state), MAKELPARAM(pt.x, pt.y));
    return TRUE;
}

gboolean OnScroll(GtkWidget* widget, GdkEventScroll* e, gpointer data) {
    if (e->window != gtk_widget_get_window(widget)) return FALSE;
    int delta = 0;
    if (e->direction == GDK_SCROLL_UP) delta = 120;
    else if (e->direction == GDK_SCROLL_DOWN) delta = -120;
    else if (e->direction == GDK_SCROLL_SMOOTH) delta = int(-e->delta_y * 120);
    if (!delta) return TRUE;
    POINT pt{};
    HWND target = TargetAt(TopOf(data), int(e->x), int(e->y), &pt);
    // The wheel's point is in screen coordinates.
    if (target)
        Win32Model::InjectMessage(target, WM_MOUSEWHEEL, MAKEWPARAM(KeyState(e->state), WORD(short(delta))),
                                  MAKELPARAM(int(e->x_root), int(e->y_root)));
    return TRUE;
}

}  // namespace

// GDK key values to Windows virtual keys; 0 for keys without one.
UINT VirtualKeyOf(guint keyval) {
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return UINT('A' + (keyval - GDK_KEY_a));
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return UINT('A' + (keyval - GDK_KEY_A));
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return UINT('0' + (keyval - GDK_KEY_0));
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return UINT(0x70 + (keyval - GDK_KEY_F1));
    if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return UINT(0x60 + (keyval - GDK_KEY_KP_0));
    switch (keyval) {
        case GDK_KEY_BackSpace: return 0x08;
        case GDK_KEY_Tab:
        case GDK_KEY_ISO_Left_Tab: return 0x09;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter: return 0x0D;
        case GDK_KEY_Shift_L:
        case GDK_KEY_Shift_R: return 0x10;
        case GDK_KEY_Control_L:
        case GDK_KEY_Control_R: return 0x11;
        case GDK_KEY_Alt_L:
        case GDK_KEY_Alt_R:
        case GDK_KEY_Meta_L:
        case GDK_KEY_Meta_R: return 0x12;
        case GDK_KEY_Pause: return 0x13;
        case GDK_KEY_Caps_Lock: return 0x14;
        case GDK_KEY_Escape: return 0x1B;
        case GDK_KEY_space: return 0x20;
        case GDK_KEY_Page_Up: return 0x21;
        case GDK_KEY_Page_Down: return 0x22;
        case GDK_KEY_End: return 0x23;
        case GDK_KEY_Home: return 0x24;
        case GDK_KEY_Left: return 0x25;
        case GDK_KEY_Up: return 0x26;
        case GDK_KEY_Right: return 0x27;
        case GDK_KEY_Down: return 0x28;
        case GDK_KEY_Print: return 0x2C;
        case GDK_KEY_Insert: return 0x2D;
        case GDK_KEY_Delete: return 0x2E;
        case GDK_KEY_Super_L: return 0x5B;
        case GDK_KEY_Super_R: return 0x5C;
        case GDK_KEY_Menu: return 0x5D;
        case GDK_KEY_KP_Multiply: return 0x6A;
        case GDK_KEY_KP_Add: return 0x6B;
        case GDK_KEY_KP_Subtract: return 0x6D;
        case GDK_KEY_KP_Decimal: return 0x6E;
        case GDK_KEY_KP_Divide: return 0x6F;
        case GDK_KEY_semicolon: return 0xBA;
        case GDK_KEY_equal: return 0xBB;
        case GDK_KEY_comma: return 0xBC;
        case GDK_KEY_minus: return 0xBD;
        case GDK_KEY_period: return 0xBE;
        case GDK_KEY_slash: return 0xBF;
        case GDK_KEY_grave: return 0xC0;
        case GDK_KEY_bracketleft: return 0xDB;
        case GDK_KEY_backslash: return 0xDC;
        case GDK_KEY_bracketright: return 0xDD;
        case GDK_KEY_apostrophe: return 0xDE;
        default: return 0;
    }
}

namespace {

// Keys go to the focus window when it is inside this top-level window.
HWND KeyTarget(HWND top) {
    HWND focus = GetFocus();
    if (focus && (focus == top || IsChild(top, focus))) return focus;
    return top;
}

gboolean OnKey(GtkWidget* widget, GdkEventKey* e, gpointer data) {
    // An attached widget with the focus (the web view) takes its own keys.
    if (GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(widget)); focus && focus != widget) return FALSE;
    HWND target = KeyTarget(TopOf(data));
    bool down = e->type == GDK_KEY_PRESS;
    bool alt = (e->state & GDK_MOD1_MASK) != 0;
    UINT vk = VirtualKeyOf(e->keyval);
    LPARAM lp = LPARAM(1 | (LPARAM(e->hardware_keycode & 0xFF) << 16));
    if (alt) lp |= LPARAM(1) << 29;
    if (!down) lp |= LPARAM(0xC0000000u);
    UINT msg = alt ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
    if (vk) Win32Model::InjectMessage(target, msg, vk, lp);
    if (!down) return TRUE;
    // The character, as TranslateMessage would make it.
    gunichar c = gdk_keyval_to_unicode(e->keyval);
    if ((e->state & GDK_CONTROL_MASK) && c >= 'a' && c <= 'z') c = c - 'a' + 1;
    else if ((e->state & GDK_CONTROL_MASK) && c >= 'A' && c <= 'Z') c = c - 'A' + 1;
    if (e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter) c = '\r';
    if (e->keyval == GDK_KEY_BackSpace) c = 8;
    if (e->keyval == GDK_KEY_Escape) c = 27;
    if (e->keyval == GDK_KEY_Tab) c = 9;
    if (!c) return TRUE;
    // Wide characters are whole code points here: one message each.
    Win32Model::InjectMessage(target, alt ? WM_SYSCHAR : WM_CHAR, WPARAM(c), lp);
    return TRUE;
}

gboolean OnFocus(GtkWidget*, GdkEventFocus* e, gpointer data) {
    HWND top = TopOf(data);
    if (e->in) {
        // The manager's activation: followed, not asked for again.
        MakeForeground(top, false);
        SetActiveWindow(top);
        HWND focus = KeyTarget(top);
        if (focus == top) SetFocus(top);
        PostMessageW(top, WM_ACTIVATE, kWaActive, 0);
        PostMessageW(focus, WM_SETFOCUS, 0, 0);
    } else {
        HWND focus = KeyTarget(top);
        PostMessageW(focus, WM_KILLFOCUS, 0, 0);
        PostMessageW(top, WM_ACTIVATE, kWaInactive, 0);
    }
    return FALSE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    // The frame's close: the window decides, as with the close box.
    PostMessageW(TopOf(data), WM_SYSCOMMAND, SC_CLOSE, 0);
    return TRUE;
}

// The window manager moved, resized, minimised or restored the window.
gboolean OnConfigure(GtkWidget* widget, GdkEventConfigure* e, gpointer data) {
    HWND top = TopOf(data);
    auto it = Mirrors().find(top);
    if (it == Mirrors().end() || it->second.minimised) return FALSE;
    Mirror& m = it->second;
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    RECT r{x, y, x + e->width, y + e->height};
    if (r.left == m.applied.left && r.top == m.applied.top && r.right == m.applied.right && r.bottom == m.applied.bottom) {
        m.pendingPlaces.clear();
        m.pendingSizes.clear();
        return FALSE;
    }
    // A window moved or resized in quick steps (the popup rising from the
    // task bar) hears of the steps late: one of ours is no move by the
    // window manager and must not take the window back to where it was.
    auto ours = [](std::deque<POINT>& q, POINT p, POINT current) {
        if (p.x == current.x && p.y == current.y) return true;
        for (auto it = q.begin(); it != q.end(); ++it)
            if (it->x == p.x && it->y == p.y) {
                q.erase(q.begin(), it);
                return true;
            }
        return false;
    };
    const POINT place{r.left, r.top}, size{e->width, e->height};
    if (ours(m.pendingPlaces, place, POINT{m.applied.left, m.applied.top}) &&
        ours(m.pendingSizes, size, POINT{m.applied.right - m.applied.left, m.applied.bottom - m.applied.top}))
        return FALSE;
    m.pendingPlaces.clear();
    m.pendingSizes.clear();
    RECT now{};
    GetWindowRect(top, &now);
    m.applied = r;
    if (now.left != r.left || now.top != r.top || now.right != r.right || now.bottom != r.bottom)
        SetWindowPos(top, nullptr, r.left, r.top, e->width, e->height, SWP_NOZORDER | SWP_NOACTIVATE);
    return FALSE;
}

// The window's minimised state as GDK now has it, unless the window manager
// says otherwise, passed on to the program when it changed.
void FollowMinimised(GtkWidget* widget, gpointer data, bool iconified) {
    HWND top = TopOf(data);
    auto it = Mirrors().find(top);
    if (it == Mirrors().end() || iconified == it->second.minimised) return;
    // Our own late unmapping is no minimising (the popup's rise from
    // nothing), and a late mapping no restoring while the window manager
    // still holds the window minimised.
    if (IconicByWindowManager(widget, iconified) != iconified) return;
    it->second.minimised = iconified;
    it->second.managerMinimisePending = true;
    PostMessageW(top, WM_SYSCOMMAND, iconified ? SC_MINIMIZE : SC_RESTORE, 0);
}

gboolean OnWindowState(GtkWidget* widget, GdkEventWindowState* e, gpointer data) {
    if (e->changed_mask & GDK_WINDOW_STATE_ICONIFIED)
        FollowMinimised(widget, data, (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    return FALSE;
}

// A change left waiting for the window manager's word is taken when it
// comes.
gboolean OnProperty(GtkWidget* widget, GdkEventProperty* e, gpointer data) {
    if (e->atom != gdk_atom_intern_static_string("_NET_WM_STATE") &&
        e->atom != gdk_atom_intern_static_string("WM_STATE"))
        return FALSE;
    if (GdkWindow* gw = gtk_widget_get_window(widget))
        FollowMinimised(widget, data, (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0);
    return FALSE;
}

// Files dropped from a file manager go where Windows sends WM_DROPFILES:
// the window under the point, or its nearest ancestor, that accepts files.
void OnDragData(GtkWidget*, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint, guint time,
                gpointer user) {
    HWND top = TopOf(user);
    bool ok = false;
    gchar** uris = gtk_selection_data_get_uris(data);
    std::vector<std::wstring> paths;
    for (gchar** u = uris; u && *u; ++u) {
        gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
        if (!file) continue;
        std::wstring path = WideOf(file);
        if (!path.empty()) paths.push_back(path);
        g_free(file);
    }
    g_strfreev(uris);
    POINT pt{};
    for (HWND h = TargetAt(top, x, y, &pt); h && !paths.empty(); h = GetParent(h)) {
        if (GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) {
            ok = Win32Model::DropFiles(h, paths) != FALSE;
            break;
        }
        if (h == top) break;
    }
    gtk_drag_finish(ctx, ok, FALSE, time);
}

// Every pointer event of the process, also those a page's view takes
// for itself: the cursor position stays true for GetCursorPos (the person
// card and the panel's drag zones ask it).
void TapPointer(GdkEvent* e, gpointer) {
    double x = 0, y = 0;
    switch (e->type) {
        case GDK_MOTION_NOTIFY:
        case GDK_BUTTON_PRESS:
        case GDK_BUTTON_RELEASE:
        case GDK_ENTER_NOTIFY:
        case GDK_LEAVE_NOTIFY:
            if (gdk_event_get_root_coords(e, &x, &y)) NoteCursor(x, y);
            break;
        default:
            break;
    }
    gtk_main_do_event(e);
}

// The innermost child window under the attached one (descending through
// first children): where Windows delivers the mouse input of a browser.
HWND InputWindowOf(HWND child) {
    HWND input = child;
    for (int guard = 0; guard < 8; ++guard) {
        HWND next = GetWindow(input, GW_CHILD);
        if (!next) break;
        input = next;
    }
    return input;
}

// The press, moves and release on the view go to the input window first, on
// the UI thread and synchronously. While that window holds the capture (its
// procedure is dragging the frame) the view does not see them.
gboolean OnViewPointer(GtkWidget* widget, GdkEvent* e, gpointer) {
    HWND input = InputWindowOf(static_cast<HWND>(g_object_get_data(G_OBJECT(widget), "vantro-input")));
    if (!IsWindow(input) || GetWindowThreadProcessId(input, nullptr) != GetCurrentThreadId()) return FALSE;
    double xr = 0, yr = 0;
    gdk_event_get_root_coords(e, &xr, &yr);
    NoteCursor(xr, yr);
    RECT r{};
    GetWindowRect(input, &r);
    LPARAM at = MAKELPARAM(int(xr) - r.left, int(yr) - r.top);
    GdkModifierType state = GdkModifierType(0);
    gdk_event_get_state(e, &state);
    UINT keys = KeyState(state);
    const bool held = GetCapture() == input;
    switch (e->type) {
        case GDK_BUTTON_PRESS: {
            UINT button = e->button.button;
            if (button != 1 && button != 3) return FALSE;
            UINT bit = button == 1 ? MK_LBUTTON : MK_RBUTTON;
            SendMessageW(input, button == 1 ? WM_LBUTTONDOWN : WM_RBUTTONDOWN, keys | bit, at);
            return held || GetCapture() == input;
        }
        case GDK_BUTTON_RELEASE: {
            UINT button = e->button.button;
            if (button != 1 && button != 3) return FALSE;
            UINT bit = button == 1 ? MK_LBUTTON : MK_RBUTTON;
            SendMessageW(input, button == 1 ? WM_LBUTTONUP : WM_RBUTTONUP, keys & ~bit, at);
            return held;
        }
        case GDK_MOTION_NOTIFY:
            SendMessageW(input, WM_MOUSEMOVE, keys, at);
            return held;
        default: return FALSE;
    }
}

}  // namespace

void WatchPointer() { gdk_event_handler_set(TapPointer, nullptr, nullptr); }

void ConnectWidgetInput(GtkWidget* widget, HWND child) {
    // The window it stands for now; the handlers once per widget, before
    // the view's own (these signals run their class handler last).
    const bool connected = g_object_get_data(G_OBJECT(widget), "vantro-input") != nullptr;
    g_object_set_data(G_OBJECT(widget), "vantro-input", child);
    if (connected) return;
    gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
    for (const char* signal : {"button-press-event", "button-release-event", "motion-notify-event"})
        g_signal_connect(widget, signal, G_CALLBACK(OnViewPointer), nullptr);
}

void ConnectInput(Mirror& m) {
    gtk_widget_add_events(m.window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                        GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK |
                                        GDK_FOCUS_CHANGE_MASK | GDK_STRUCTURE_MASK | GDK_PROPERTY_CHANGE_MASK);
    gpointer h = m.hwnd;
    g_signal_connect(m.window, "button-press-event", G_CALLBACK(OnButton), h);
    g_signal_connect(m.window, "button-release-event", G_CALLBACK(OnButton), h);
    g_signal_connect(m.window, "motion-notify-event", G_CALLBACK(OnMotion), h);
    g_signal_connect(m.window, "scroll-event", G_CALLBACK(OnScroll), h);
    g_signal_connect(m.window, "key-press-event", G_CALLBACK(OnKey), h);
    g_signal_connect(m.window, "key-release-event", G_CALLBACK(OnKey), h);
    g_signal_connect(m.window, "focus-in-event", G_CALLBACK(OnFocus), h);
    g_signal_connect(m.window, "focus-out-event", G_CALLBACK(OnFocus), h);
    g_signal_connect(m.window, "delete-event", G_CALLBACK(OnDelete), h);
    g_signal_connect(m.window, "configure-event", G_CALLBACK(OnConfigure), h);
    g_signal_connect(m.window, "window-state-event", G_CALLBACK(OnWindowState), h);
    g_signal_connect(m.window, "property-notify-event", G_CALLBACK(OnProperty), h);
    gtk_drag_dest_set(m.window, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_dest_add_uri_targets(m.window);
    g_signal_connect(m.window, "drag-data-received", G_CALLBACK(OnDragData), h);
}

}  // namespace vgtk

UINT Win32GtkVirtualKey(unsigned int keyval) { return vgtk::VirtualKeyOf(keyval); }
