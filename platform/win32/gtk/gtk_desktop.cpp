// The desktop under the GTK backend: the real screen's size, work area and
// pixels.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <vector>

#include "win32_model.h"

#include "gtk_internal.h"
#include "win32_screen.h"

using namespace vw32;

namespace vgtk {

// Connects the window model to the X desktop it runs on: screen metrics, hot keys, compositing
// state, idle time, other programs' full-screen windows, screen pixels and the clipboard.
// StartDesktopServices opens the hot-key connection, and until it has done so GrabHotKey refuses.
// Idle time, the full-screen watch and pixel reads each open a private X connection at first use
// and keep it behind a mutex of their own. Clipboard traffic runs both ways, and a shared record
// of the last text and picture keeps our own offers from coming back as foreign ones.
void AdoptRealScreenLocked(State& s) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    Screen* screen = DefaultScreenOfDisplay(GDK_DISPLAY_XDISPLAY(display));
    s.screenWidth = WidthOfScreen(screen);
    s.screenHeight = HeightOfScreen(screen);
    // The panel's band at the bottom stands for the task bar; a desktop
    // without one has none.
    int taskbar = 0;
    if (monitor) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        // Only a work area that starts at the very top counts, so a panel along the top edge gives
        // no task bar. With a screen 1080 high and a work area from 0 to 1040, the band is 40.
        if (area.y == 0 && area.height > 0) taskbar = std::max(0, s.screenHeight - (area.y + area.height));
    }
    s.taskbarHeight = taskbar;
    LayoutDesktopLocked(s);
}

namespace {

// Global hot keys: passive key grabs on the root window through a
// connection of our own (checked requests tell a combination another
// program holds), its events read by the UI thread's loop.
struct HotKeyGrabs {
    std::mutex mu;
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    // One registered combination: `mods` and `vk` as the caller gave them, for matching on release
    // and for reporting a press, beside the key code and X modifiers that were really grabbed.
    struct Grab {
        UINT mods = 0, vk = 0;
        xcb_keycode_t code = 0;
        uint16_t xmods = 0;
    };
    std::vector<Grab> grabs;
};
HotKeyGrabs& H() {
    // Allocated once and never deleted, so it stays valid for threads or sources still running
    // while static objects are destroyed at exit.
    static HotKeyGrabs* h = new HotKeyGrabs;
    return *h;
}

// X matches a grab's modifiers exactly, so each combination is grabbed once per state of Caps Lock
// and Mod2 (usually Num Lock). Without the extra three, a hot key would go dead while a lock is
// on.
constexpr uint16_t kLockMods[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// The modifiers that tell hot keys apart. Masking an event's state with these drops lock and mouse
// button bits before the comparison.
constexpr uint16_t kHotMods = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// Bits other than these four are ignored here, but they stay in the stored `mods` and so still
// count when UngrabHotKey looks for its entry.
uint16_t XModsOf(UINT mods) {
    uint16_t m = 0;
    if (mods & MOD_SHIFT) m |= XCB_MOD_MASK_SHIFT;
    if (mods & MOD_CONTROL) m |= XCB_MOD_MASK_CONTROL;
    if (mods & MOD_ALT) m |= XCB_MOD_MASK_1;
    if (mods & MOD_WIN) m |= XCB_MOD_MASK_4;
    return m;
}

// The key code whose unshifted key is vk (the lock held).
xcb_keycode_t KeyCodeLocked(UINT vk) {
    HotKeyGrabs& h = H();
    const xcb_setup_t* setup = xcb_get_setup(h.c);
    uint8_t first = setup->min_keycode, last = setup->max_keycode;
    auto cookie = xcb_get_keyboard_mapping(h.c, first, uint8_t(last - first + 1));
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(h.c, cookie, nullptr);
    if (!reply) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    int per = reply->keysyms_per_keycode;
    xcb_keycode_t found = 0;
    // `syms` is a flat table with `per` entries for each key code. Only the first two columns,
    // plain and shifted, are compared; an entry of 0 is an empty slot and is skipped.
    for (int k = 0; k <= last - first && !found; ++k)
        for (int j = 0; j < std::min(per, 2) && !found; ++j)
            if (syms[k * per + j] && VirtualKeyOf(syms[k * per + j]) == vk) found = xcb_keycode_t(first + k);
    free(reply);
    return found;
}

// Empties the connection's queue under the lock, but reports the presses only after releasing it.
// The mutex is not recursive, so a hot-key handler that called GrabHotKey or UngrabHotKey from
// inside the lock would deadlock.
gboolean OnHotKeyEvents(gint, GIOCondition, gpointer) {
    std::vector<std::pair<UINT, UINT>> pressed;
    {
        HotKeyGrabs& h = H();
        std::lock_guard<std::mutex> guard(h.mu);
        if (!h.c) return G_SOURCE_REMOVE;
        while (xcb_generic_event_t* e = xcb_poll_for_event(h.c)) {
            // The top bit only marks events sent by another client, so it is masked off before the
            // type is compared.
            if ((e->response_type & 0x7F) == XCB_KEY_PRESS) {
                auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
                for (auto& g : h.grabs)
                    if (g.code == k->detail && (k->state & kHotMods) == g.xmods) pressed.emplace_back(g.mods, g.vk);
            }
            free(e);
        }
    }
    for (auto& [mods, vk] : pressed) Win32Model::PressHotKey(mods, vk);
    return G_SOURCE_CONTINUE;
}

// Events read while a grab waited for its answer are in the connection's
// queue already: the loop takes them on its next turn.
void DrainHotKeysSoon() {
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer) -> gboolean {
        OnHotKeyEvents(0, G_IO_IN, nullptr);
        return G_SOURCE_REMOVE;
    }, nullptr, nullptr);
}

}  // namespace

// Takes all four lock variants or none, and records the combination only when all succeed. Returns
// false with no connection, with no key for vk, or when the server refuses a variant.
bool GrabHotKey(UINT mods, UINT vk) {
    HotKeyGrabs& h = H();
    std::lock_guard<std::mutex> guard(h.mu);
    if (!h.c) return false;
    xcb_keycode_t code = KeyCodeLocked(vk);
    if (!code) return false;
    uint16_t xmods = XModsOf(mods);
    bool ok = true;
    size_t done = 0;
    for (uint16_t extra : kLockMods) {
        auto cookie = xcb_grab_key_checked(h.c, 1, h.root, uint16_t(xmods | extra), code, XCB_GRAB_MODE_ASYNC,
                                           XCB_GRAB_MODE_ASYNC);
        // Waits for the server's verdict on this one grab; null means it was granted.
        if (xcb_generic_error_t* err = xcb_request_check(h.c, cookie)) {
            free(err);  // BadAccess: another program holds it
            ok = false;
            break;
        }
        ++done;
    }
    if (!ok) {
        // Gives back only the variants already granted. If the plain grab succeeds and the Caps
        // Lock one is refused, `done` is 1 and just kLockMods[0] is released.
        for (size_t i = 0; i < done; ++i) xcb_ungrab_key(h.c, code, h.root, uint16_t(xmods | kLockMods[i]));
        xcb_flush(h.c);
        return false;
    }
    h.grabs.push_back(HotKeyGrabs::Grab{mods, vk, code, xmods});
    DrainHotKeysSoon();
    return true;
}

// Needs the same `mods` and `vk` that were passed to GrabHotKey; an unknown pair is ignored.
void UngrabHotKey(UINT mods, UINT vk) {
    HotKeyGrabs& h = H();
    std::lock_guard<std::mutex> guard(h.mu);
    if (!h.c) return;
    for (auto it = h.grabs.begin(); it != h.grabs.end(); ++it) {
        if (it->mods != mods || it->vk != vk) continue;
        for (uint16_t extra : kLockMods) xcb_ungrab_key(h.c, it->code, h.root, uint16_t(it->xmods | extra));
        // The ungrab requests only sit in the output buffer until flushed, and until they are sent
        // the key stays withheld from other programs.
        xcb_flush(h.c);
        h.grabs.erase(it);
        // Leaves at once, since erasing has invalidated the iterator.
        return;
    }
}

namespace {

// Atomic so that ScreenComposites can be read from any thread while the GDK signal handler writes
// it.
std::atomic<bool> g_composites{false};

// Windows tells every top-level window when composition comes or goes.
void OnCompositedChanged(GdkScreen* screen, gpointer) {
    // Stored before the sync and the messages, so whoever reacts to them already reads the new
    // state through ScreenComposites.
    g_composites.store(gdk_screen_is_composited(screen));
    GtkRequestSync();  // overlays come or go
    EnumWindows([](HWND hwnd, LPARAM) -> BOOL {
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        if (pid == DWORD(getpid())) PostMessageW(hwnd, WM_DWMCOMPOSITIONCHANGED, 0, 0);
        return TRUE;
    }, 0);
}

}  // namespace

bool ScreenComposites() { return g_composites.load(); }

// Meant to be called once: a further call would connect the signal again and replace the
// connection that holds the recorded grabs.
void StartDesktopServices() {
    WatchTrayHosts();
    if (GdkScreen* screen = gdk_screen_get_default()) {
        g_composites.store(gdk_screen_is_composited(screen));
        g_signal_connect(screen, "composited-changed", G_CALLBACK(OnCompositedChanged), nullptr);
    }
    HotKeyGrabs& h = H();
    std::lock_guard<std::mutex> guard(h.mu);
    int screenNo = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNo);
    // xcb_connect returns an object even on failure, and that too must be disconnected. `h.c` then
    // stays null, so hot keys are refused while the rest keeps working.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the screen the display name selects: for ":0.1", screenNo is 1 and the iterator
    // advances once.
    for (int i = 0; i < screenNo && it.rem; ++i) xcb_screen_next(&it);
    h.c = c;
    h.root = it.data->root;
    g_unix_fd_add(xcb_get_file_descriptor(c), G_IO_IN, OnHotKeyEvents, nullptr);
}

// Milliseconds since the user's last input on the X server.
bool RealIdleMilliseconds(uint64_t* ms) {
    static std::mutex mu;
    static Display* own = nullptr;
    static bool has = false;
    std::lock_guard<std::mutex> guard(mu);
    if (!own) {
        own = XOpenDisplay(nullptr);
        int ev = 0, err = 0;
        has = own && XScreenSaverQueryExtension(own, &ev, &err);
    }
    if (!has) return false;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return false;
    bool ok = XScreenSaverQueryInfo(own, DefaultRootWindow(own), info) != 0;
    if (ok) *ms = info->idle;
    XFree(info);
    return ok;
}

namespace {

// The window of another program that the window manager shows full screen
// in front (EWMH: the active window, else the top of the stacking list,
// with _NET_WM_STATE_FULLSCREEN and _NET_WM_PID); pid 0 when there is none.
// The window in front is watched (its property changes come to `d`) from
// before its state is read; `watched` names it.
DWORD ForeignFullScreenPid(Display* d, ::Window* watched) {
    ::Window root = DefaultRootWindow(d);
    // Reads a root window property as a list of 32-bit items, empty when it is missing or of
    // another format. Xlib hands format 32 data over as an array of unsigned long, whatever the
    // size of a long, hence the cast.
    auto windows = [&](const char* name) {
        std::vector<unsigned long> out;
        Atom prop = XInternAtom(d, name, True), type = 0;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        if (prop && XGetWindowProperty(d, root, prop, 0, 4096, False, AnyPropertyType, &type, &format, &count, &left,
                                       &data) == Success && data && format == 32) {
            auto* v = reinterpret_cast<unsigned long*>(data);
            out.assign(v, v + count);
        }
        if (data) XFree(data);
        return out;
    };
    std::vector<unsigned long> front = windows("_NET_ACTIVE_WINDOW");
    // An active window of 0 means none has the focus. The stacking list runs from bottom to top,
    // so its last entry is the window in front.
    if (front.empty() || !front[0]) {
        front = windows("_NET_CLIENT_LIST_STACKING");
        if (!front.empty()) front = {front.back()};
    }
    ::Window w = front.empty() ? 0 : front[0];
    // Moves the watch only when the front window changes. Subscribing before the state is read
    // below means a change in between still raises an event instead of being missed.
    if (w != *watched) {
        if (*watched) XSelectInput(d, *watched, NoEventMask);
        if (w) XSelectInput(d, w, PropertyChangeMask);
        *watched = w;
    }
    if (!w) return 0;
    Atom state = XInternAtom(d, "_NET_WM_STATE", True), full = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", True),
         pidAtom = XInternAtom(d, "_NET_WM_PID", True), type = 0;
    // An atom that does not exist yet was never used by any client, so no window can carry the
    // hint.
    if (!state || !full || !pidAtom) return 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    bool isFull = false;
    if (XGetWindowProperty(d, w, state, 0, 64, False, XA_ATOM, &type, &format, &count, &left, &data) == Success && data) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < count; ++i)
            if (atoms[i] == full) isFull = true;
    }
    if (data) XFree(data);
    // Cleared so that a failed second read cannot lead to freeing the first buffer twice.
    data = nullptr;
    if (!isFull) return 0;
    DWORD pid = 0;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &left, &data) == Success &&
        data && count == 1)
        pid = DWORD(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    // A full-screen window of this very process is not foreign and counts as none.
    return pid == DWORD(getpid()) ? 0 : pid;
}

// Linux keeps at most 15 characters of the name in this file. If the process is gone by now, the
// read yields nothing and the name becomes "unknown".
std::wstring ProgramNameOf(DWORD pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? L"unknown" : WideOf(name.c_str());
}

}  // namespace

void FollowForeignFullScreen() {
    static std::mutex mu;
    static Display* own = nullptr;
    static uint64_t lastLook = 0;
    static HWND shown = nullptr;
    static DWORD shownPid = 0;
    static ::Window watched = 0;
    static bool stale = true;
    static Atom active = 0, stacking = 0, state = 0;
    std::lock_guard<std::mutex> guard(mu);
    // A look a while ago still holds: callers ask in bursts.
    uint64_t now = uint64_t(g_get_monotonic_time() / 1000);
    // After a look at 10000 ms, a call at 10300 returns at once and one at 10500 goes on. Nothing
    // is lost in between, as the events stay queued on the connection.
    if (lastLook && now - lastLook < 500) return;
    lastLook = now;
    if (!own) {
        own = XOpenDisplay(nullptr);
        if (own) {
            XSelectInput(own, DefaultRootWindow(own), PropertyChangeMask);
            // False creates the atoms if need be, so the comparisons below also work when a window
            // manager first sets these hints later.
            active = XInternAtom(own, "_NET_ACTIVE_WINDOW", False);
            stacking = XInternAtom(own, "_NET_CLIENT_LIST_STACKING", False);
            state = XInternAtom(own, "_NET_WM_STATE", False);
        }
    }
    if (!own) return;
    // Only a change of the hints read (the manager's on the root window, the
    // front window's state) calls for another look. Their events wait on
    // the connection, taken here without waiting: a look that would find
    // the same costs no round trips to the X server.
    while (XPending(own) > 0) {
        XEvent e;
        XNextEvent(own, &e);
        if (e.type != PropertyNotify) continue;
        const Atom a = e.xproperty.atom;
        // Root events count for the two window lists, other events only for the state of the
        // window now watched. Leftovers from a window watched earlier are dropped.
        if (e.xproperty.window == DefaultRootWindow(own) ? (a == active || a == stacking)
                                                          : (e.xproperty.window == watched && a == state))
            stale = true;
    }
    if (!stale) return;
    stale = false;
    // A window unmapped meanwhile is no failure of ours.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const DWORD pid = ForeignFullScreenPid(own, &watched);
    // Errors of requests without a reply, such as XSelectInput, arrive late. The sync brings them
    // in while the ignoring handler is still installed.
    XSync(own, False);
    XSetErrorHandler(previous);
    if (pid == shownPid && (shown != nullptr) == (pid != 0)) return;
    if (shown) Win32Model::DestroyForeignWindow(shown);
    shown = nullptr;
    shownPid = pid;
    if (!pid) return;
    // It stands in the window system as the other programs' windows do in
    // the model: over everything, the screen's size, its process named.
    Win32Model::ForeignWindow spec;
    spec.className = L"ForeignFullScreen";
    spec.rect = RECT{0, 0, DisplayWidth(own, DefaultScreen(own)), DisplayHeight(own, DefaultScreen(own))};
    spec.processId = pid;
    spec.exeName = ProgramNameOf(pid);
    spec.insertAfter = HWND_TOPMOST;
    shown = Win32Model::CreateForeignWindow(spec);
}

// A mere probe: the connection is closed again at once and nothing is kept.
bool DisplayOpens() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XCloseDisplay(d);
    return true;
}

}  // namespace vgtk

extern "C" int Win32ScreenIsReal() { return vgtk::Started() ? 1 : 0; }

namespace vgtk {

// The real screen's pixels (any thread: an X connection of its own).
bool ReadRealScreen(int x, int y, int cx, int cy, uint32_t* out) {
    static std::mutex mu;
    static Display* own = nullptr;
    std::lock_guard<std::mutex> guard(mu);
    if (!own) own = XOpenDisplay(nullptr);
    if (!own) return false;
    std::fill(out, out + size_t(cx) * size_t(cy), 0u);
    ::Window root = DefaultRootWindow(own);
    int sw = DisplayWidth(own, DefaultScreen(own)), sh = DisplayHeight(own, DefaultScreen(own));
    // XGetImage fails on a rectangle reaching past the screen, so it is clipped first. With x =
    // -10 and cx = 100 on a wide screen, columns 0 to 89 are read and land at 10 to 99 of each
    // output row.
    int x0 = std::max(x, 0), y0 = std::max(y, 0), x1 = std::min(x + cx, sw), y1 = std::min(y + cy, sh);
    if (x1 <= x0 || y1 <= y0) return true;
    XImage* img = XGetImage(own, root, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0), AllPlanes, ZPixmap);
    if (!img) return false;
    for (int j = y0; j < y1; ++j)
        for (int i = x0; i < x1; ++i) {
            unsigned long p = XGetPixel(img, i - x0, j - y0);
            // The shift is taken from the mask's lowest set bit: a red mask of 0xFF0000 has 16
            // zeros below it, so red moves down by 16.
            uint32_t r = uint32_t((p & img->red_mask) >> __builtin_ctzl(img->red_mask));
            uint32_t g = uint32_t((p & img->green_mask) >> __builtin_ctzl(img->green_mask));
            uint32_t b = uint32_t((p & img->blue_mask) >> __builtin_ctzl(img->blue_mask));
            out[size_t(j - y) * size_t(cx) + size_t(i - x)] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    XDestroyImage(img);
    return true;
}

}  // namespace vgtk

namespace vgtk {

namespace {
// Guards both g_clipLast and g_imageLast.
std::mutex g_clipMu;
std::string g_clipLast;  // the desktop's text as we last saw or set it
}  // namespace

// Can be called from any thread: the text is copied to the heap and handed to the main loop's
// thread, where GTK must be used. Text that is not valid UTF-16 fails to convert and leaves the
// desktop's clipboard alone.
void PublishClipboardText(const std::u16string& text) {
    if (text.empty() || !Started()) return;  // nothing to offer: the desktop keeps its text
    gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.data()), glong(text.size()), nullptr,
                                  nullptr, nullptr);
    if (!utf8) return;
    auto* copy = new std::string(utf8);
    g_free(utf8);
    {
        std::lock_guard<std::mutex> guard(g_clipMu);
        // Recorded before the text is offered, so ForeignClipboardText cannot see our own text on
        // the clipboard and take it for new.
        g_clipLast = *copy;
    }
    g_main_context_invoke(nullptr,
                          [](gpointer p) -> gboolean {
                              auto* t = static_cast<std::string*>(p);
                              gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), t->c_str(),
                                                     gint(t->size()));
                              // The callback owns the copy; GTK has taken its own by now.
                              delete t;
                              return G_SOURCE_REMOVE;
                          },
                          copy);
}

namespace {
uint64_t g_imageLast = 0;  // the desktop's picture as we last saw or set it (a hash)

// Serves only to tell whether two pictures are equal. The size goes into the start value, so the
// same pixels as 2 x 3 and as 3 x 2 give different results.
uint64_t ImageHash(int width, int height, const std::vector<uint32_t>& pixels) {
    uint64_t h = 1469598103934665603ull ^ (uint64_t(uint32_t(width)) << 32 | uint32_t(height));
    for (uint32_t p : pixels) h = (h ^ p) * 1099511628211ull;
    return h;
}
}  // namespace

void PublishClipboardImage(int width, int height, std::vector<uint32_t> pixels) {
    if (width <= 0 || height <= 0 || pixels.size() != size_t(width) * size_t(height) || !Started()) return;
    {
        std::lock_guard<std::mutex> guard(g_clipMu);
        g_imageLast = ImageHash(width, height, pixels);
    }
    // A pixbuf's bytes are R, G, B, A.
    auto* bytes = static_cast<guchar*>(g_malloc(pixels.size() * 4));
    for (size_t i = 0; i < pixels.size(); ++i) {
        // The pixel 0x80112233 becomes the bytes 11 22 33 80.
        bytes[i * 4] = guchar(pixels[i] >> 16);
        bytes[i * 4 + 1] = guchar(pixels[i] >> 8);
        bytes[i * 4 + 2] = guchar(pixels[i]);
        bytes[i * 4 + 3] = guchar(pixels[i] >> 24);
    }
    // The pixbuf takes over `bytes` without copying and frees them through the callback when its
    // last reference goes. Rows are packed, so the stride is width * 4.
    GdkPixbuf* picture = gdk_pixbuf_new_from_data(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4,
                                                  [](guchar* data, gpointer) { g_free(data); }, nullptr);
    g_main_context_invoke(nullptr,
                          [](gpointer p) -> gboolean {
                              auto* pb = static_cast<GdkPixbuf*>(p);
                              gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pb);
                              g_object_unref(pb);
                              return G_SOURCE_REMOVE;
                          },
                          picture);
}

// Reports each new picture once, and writes the outputs only when it returns true. The waiting
// calls run the main loop, so other handlers can run meanwhile; g_clipMu is therefore taken only
// after them.
bool ForeignClipboardImage(int* width, int* height, std::vector<uint32_t>* pixels) {
    if (!OnUiThread()) return false;
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!gtk_clipboard_wait_is_image_available(cb)) return false;
    GdkPixbuf* picture = gtk_clipboard_wait_for_image(cb);
    if (!picture) return false;
    const int w = gdk_pixbuf_get_width(picture), h = gdk_pixbuf_get_height(picture);
    const int channels = gdk_pixbuf_get_n_channels(picture), stride = gdk_pixbuf_get_rowstride(picture);
    const bool alpha = gdk_pixbuf_get_has_alpha(picture);
    const guchar* data = gdk_pixbuf_get_pixels(picture);
    const bool usable = w > 0 && h > 0 && gdk_pixbuf_get_bits_per_sample(picture) == 8 && channels >= 3;
    std::vector<uint32_t> out;
    if (usable) {
        out.resize(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Rows may be padded, so they are stepped by the stride and not by w * channels.
                const guchar* p = data + size_t(y) * size_t(stride) + size_t(x) * size_t(channels);
                out[size_t(y) * size_t(w) + size_t(x)] =
                    (uint32_t(alpha ? p[3] : 255) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
            }
    }
    g_object_unref(picture);
    if (!usable) return false;
    {
        std::lock_guard<std::mutex> guard(g_clipMu);
        const uint64_t hash = ImageHash(w, h, out);
        // The picture is the one we published or already reported. The hash compares because both
        // directions use the same 0xAARRGGBB layout.
        if (hash == g_imageLast) return false;
        g_imageLast = hash;
    }
    *width = w;
    *height = h;
    *pixels = std::move(out);
    return true;
}

// The text counterpart of ForeignClipboardImage, with the same rules: UI thread only, no lock held
// during the waits, and false for text already seen or set by us.
bool ForeignClipboardText(std::u16string* text) {
    if (!OnUiThread()) return false;
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!gtk_clipboard_wait_is_text_available(cb)) return false;
    gchar* t = gtk_clipboard_wait_for_text(cb);
    if (!t) return false;
    std::string now(t);
    g_free(t);
    {
        std::lock_guard<std::mutex> guard(g_clipMu);
        if (now == g_clipLast) return false;
        g_clipLast = now;
    }
    glong n = 0;
    gunichar2* w = g_utf8_to_utf16(now.c_str(), glong(now.size()), nullptr, &n, nullptr);
    if (!w) return false;
    // `n` counts UTF-16 units, not characters, so a character outside the basic plane adds two.
    text->assign(reinterpret_cast<const char16_t*>(w), size_t(n));
    g_free(w);
    return true;
}

}  // namespace vgtk
