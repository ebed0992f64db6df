// The window system on the GTK3/X11 backend, on a real X server (Xvfb under
// scripts/test): windows show with their pixels, layered windows keep their
// alpha, native widgets follow their child window, the message loop and
// GLib's loop are one, and the desktop services answer.
#include <gtest/gtest.h>
// X11's macros after GoogleTest's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "gdi.h"
#include "win32_gtk.h"
#include "win32_model.h"
#include "windows_shim.h"

namespace {

// Asked for before anything reads the choice; ctest makes every other
// test binary headless.
const bool g_forced = (setenv("VANTRO_BACKEND", "gtk", 1), true);

bool Pump(const std::function<bool()>& done, int ms = 5000) {
    return Win32Model::RunLoopUntil(done, INT_MAX, ms);
}

// Our own X connection, as another program reading the screen would.
struct XScreen {
    Display* d = XOpenDisplay(nullptr);
    ~XScreen() {
        if (d) XCloseDisplay(d);
    }
    uint32_t Pixel(int x, int y) {
        XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return 0;
        uint32_t v = uint32_t(XGetPixel(img, 0, 0)) & 0xFFFFFF;
        XDestroyImage(img);
        return v;
    }
};

// A program of the desktop (a compositing or window manager) on the
// display while this lives; none when it is not installed.
class DisplayProgram {
public:
    DisplayProgram(const char* path, std::vector<const char*> args) {
        if (access(path, X_OK) != 0) return;
        args.insert(args.begin(), path);
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            execv(path, const_cast<char* const*>(args.data()));
            _exit(127);
        }
    }
    ~DisplayProgram() { Stop(); }
    bool Running() const { return pid_ > 0; }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// A compositing manager on the display for a while (xcompmgr): the
// desktop then blends the layered windows' alpha, as desktops do.
class Compositor {
public:
    ~Compositor() {
        if (!program_.Running()) return;
        program_.Stop();
        // The window system hears that the desktop composes no more.
        Pump([] {
            BOOL on = TRUE;
            return DwmIsCompositionEnabled(&on) == S_OK && !on;
        });
    }
    // Running, and the window system knows the desktop composes.
    bool Ready() {
        return program_.Running() && Pump([] {
            BOOL on = FALSE;
            return DwmIsCompositionEnabled(&on) == S_OK && on;
        });
    }

private:
    DisplayProgram program_{"/usr/bin/xcompmgr", {}};
};

uint32_t Rgb(COLORREF c) { return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c); }

LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

ATOM RegisterTestClass(const wchar_t* name, WNDPROC proc, HBRUSH brush = nullptr) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    wc.hbrBackground = brush;
    return RegisterClassExW(&wc);
}

LRESULT CALLBACK WaiterProc(HWND h, UINT m, WPARAM w, LPARAM l);

class GtkDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        (void)g_forced;
        RegisterTestClass(L"GtkTestGreen", PlainProc, CreateSolidBrush(RGB(0, 200, 0)));
        RegisterTestClass(L"GtkTestChild", PlainProc, CreateSolidBrush(RGB(0, 0, 220)));
        RegisterTestClass(L"GtkTestLayered", PlainProc);
        RegisterTestClass(L"GtkTestWaiter", WaiterProc);
    }
    void SetUp() override {
        if (!getenv("DISPLAY") || !Win32GtkActive()) GTEST_SKIP() << "no X display";
        ASSERT_TRUE(Win32GtkStart());
    }
    void TearDown() override {
        for (HWND h : windows_)
            if (IsWindow(h)) DestroyWindow(h);
        Win32GtkSync();
        Win32Model::PumpMessages();
    }
    HWND Make(const wchar_t* cls, DWORD ex, DWORD style, int x, int y, int w, int h, HWND parent = nullptr) {
        HWND hwnd = CreateWindowExW(ex, cls, L"t", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
        if (!parent || !(style & WS_CHILD)) windows_.push_back(hwnd);
        return hwnd;
    }
    XScreen screen_;
    std::vector<HWND> windows_;
};

TEST_F(GtkDesktop, WindowShowsItsPixelsAndFollowsMovesAndHiding) {
    HWND w = Make(L"GtkTestGreen", 0, WS_POPUP | WS_VISIBLE, 40, 50, 120, 80);
    ASSERT_TRUE(w);
    uint32_t green = Rgb(RGB(0, 200, 0));
    EXPECT_TRUE(Pump([&] { return screen_.Pixel(45, 55) == green && screen_.Pixel(155, 125) == green; }));
    EXPECT_NE(screen_.Pixel(165, 55), green);

    // Drawn with GDI after showing: the new pixels reach the screen.
    HDC dc = GetDC(w);
    RECT box{10, 10, 30, 30};
    HBRUSH red = CreateSolidBrush(RGB(220, 0, 0));
    FillRect(dc, &box, red);
    ReleaseDC(w, dc);
    EXPECT_TRUE(Pump([&] { return screen_.Pixel(40 + 15, 50 + 15) == Rgb(RGB(220, 0, 0)); }));

    SetWindowPos(w, nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    EXPECT_TRUE(Pump([&] { return screen_.Pixel(305, 205) == green && screen_.Pixel(45, 55) != green; }));

    ShowWindow(w, SW_HIDE);
    EXPECT_TRUE(Pump([&] { return screen_.Pixel(305, 205) != green; }));
    DeleteObject(red);
}

// A window grown upwards in quick steps (as the new-message popup rises from
// the task bar) hears of each step late: it ends where it was last put, not
// back at an older step.
TEST_F(GtkDesktop, QuickStepsEndWhereTheLastPutTheWindow) {
    HWND w = Make(L"GtkTestGreen", 0, WS_POPUP | WS_VISIBLE, 600, 880, 100, 20);
    ASSERT_TRUE(w);
    Pump([] { return false; }, 200);
    for (int i = 1; i <= 40; ++i) {
        // Each step from where the window stands now, as the popup's does.
        RECT at{};
        GetWindowRect(w, &at);
        MoveWindow(w, 600, at.top - 5, 100, 5 * i + 1, TRUE);
        // The window system busy meanwhile now and then (a page repainting).
        if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Pump([] { return false; }, 10);
    }
    Pump([] { return false; }, 500);
    RECT r{};
    ASSERT_TRUE(GetWindowRect(w, &r));
    EXPECT_EQ(r.top, 680);
    EXPECT_EQ(r.bottom, 881);
    // And the window system's window stands there too.
    GtkWidget* gtkWindow = static_cast<GtkWidget*>(Win32GtkWindowOf(w));
    ASSERT_TRUE(gtkWindow);
    EXPECT_TRUE(Pump([&] {
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(gtkWindow), &x, &y);
        return x == 600 && y == 680 && gdk_window_get_height(gtk_widget_get_window(gtkWindow)) == 201;
    }));
}

// A window shrunk to nothing stands unmapped; grown again at once (the
// popup's first step of its rise) its unmapping is heard late. That is no
// minimising: the window stays where it was put.
TEST_F(GtkDesktop, ShrunkToNothingAndGrownAgainIsNotMinimised) {
    HWND w = Make(L"GtkTestGreen", 0, WS_POPUP | WS_VISIBLE, 600, 880, 100, 20);
    ASSERT_TRUE(w);
    Pump([] { return false; }, 200);
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        MoveWindow(w, 600, 900, 100, 0, FALSE);
        Win32GtkSync();
        MoveWindow(w, 600, 892, 100, 8, FALSE);
        Win32GtkSync();
        Pump([] { return false; }, 300);
        RECT r{};
        ASSERT_TRUE(GetWindowRect(w, &r));
        EXPECT_FALSE(IsIconic(w));
        EXPECT_EQ(r.top, 892);
        EXPECT_EQ(r.bottom, 900);
    }
}

TEST_F(GtkDesktop, TopmostAndOrderFollowTheWindowSystem) {
    uint32_t green = Rgb(RGB(0, 200, 0)), blue = Rgb(RGB(0, 0, 220));
    HWND below = Make(L"GtkTestGreen", WS_EX_TOPMOST, WS_POPUP | WS_VISIBLE, 400, 400, 100, 100);
    HWND above = Make(L"GtkTestChild", 0, WS_POPUP | WS_VISIBLE, 450, 450, 100, 100);
    ASSERT_TRUE(below && above);
    // The topmost band stays over the ordinary window.
    EXPECT_TRUE(Pump([&] { return screen_.Pixel(470, 470) == green && screen_.Pixel(540, 540) == blue; }));
    SetWindowPos(below, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(above, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_TRUE(Pump([&] { return screen_.Pixel(470, 470) == blue; }));
}

// A layered window's per-pixel alpha reaches its X window (a 32-bit visual):
// what a compositor blends with is what UpdateLayeredWindow gave.
TEST_F(GtkDesktop, LayeredShadowKeepsItsAlpha) {
    Compositor compositor;
    if (!compositor.Ready()) GTEST_SKIP() << "no compositing manager";
    HWND w = Make(L"GtkTestLayered", WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW, WS_POPUP | WS_VISIBLE, 600,
                  100, 64, 32);
    ASSERT_TRUE(w);
    // Left half: black at alpha 0x80 (premultiplied); right half: clear.
    HDC mem = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 64;
    bi.bmiHeader.biHeight = -32;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_TRUE(bmp && bits);
    auto* px = static_cast<uint32_t*>(bits);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) px[y * 64 + x] = x < 32 ? 0x80000000u : 0u;
    HGDIOBJ old = SelectObject(mem, bmp);
    POINT src{0, 0}, dst{600, 100};
    SIZE size{64, 32};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ASSERT_TRUE(UpdateLayeredWindow(w, nullptr, &dst, &size, mem, &src, 0, &blend, ULW_ALPHA));
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);

    GtkWidget* gtkWindow = nullptr;
    ASSERT_TRUE(Pump([&] { return (gtkWindow = static_cast<GtkWidget*>(Win32GtkWindowOf(w))) != nullptr; }));
    auto alphaAt = [&](int x, int y) -> int {
        GdkWindow* gw = gtk_widget_get_window(gtkWindow);
        if (!gw || !gdk_window_is_viewable(gw)) return -1;
        Display* d = screen_.d;
        XImage* img = XGetImage(d, gdk_x11_window_get_xid(gw), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return -1;
        int a = img->depth == 32 ? int((XGetPixel(img, 0, 0) >> 24) & 0xFF) : 255;
        XDestroyImage(img);
        return a;
    };
    EXPECT_TRUE(Pump([&] { return alphaAt(5, 5) == 0x80 && alphaAt(50, 5) == 0; }))
        << alphaAt(5, 5) << " " << alphaAt(50, 5);
}

// A window region cuts the picture: outside it the window is transparent.
TEST_F(GtkDesktop, RegionCutsTheWindowsPicture) {
    HWND w = Make(L"GtkTestGreen", 0, WS_POPUP | WS_VISIBLE, 700, 300, 60, 60);
    ASSERT_TRUE(w);
    ASSERT_TRUE(SetWindowRgn(w, CreateRectRgn(0, 0, 20, 20), TRUE));
    GtkWidget* gtkWindow = nullptr;
    ASSERT_TRUE(Pump([&] { return (gtkWindow = static_cast<GtkWidget*>(Win32GtkWindowOf(w))) != nullptr; }));
    auto argbAt = [&](int x, int y) -> int64_t {
        GdkWindow* gw = gtk_widget_get_window(gtkWindow);
        if (!gw || !gdk_window_is_viewable(gw)) return -1;
        XImage* img = XGetImage(screen_.d, gdk_x11_window_get_xid(gw), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return -1;
        int64_t v = img->depth == 32 ? int64_t(XGetPixel(img, 0, 0) & 0xFFFFFFFF) : -2;
        XDestroyImage(img);
        return v;
    };
    EXPECT_TRUE(Pump([&] { return argbAt(5, 5) == 0xFF00C800 && argbAt(40, 40) == 0; }))
        << std::hex << argbAt(5, 5) << " " << argbAt(40, 40);
}

gboolean DrawRed(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    return TRUE;
}

TEST_F(GtkDesktop, AttachedWidgetFollowsItsChildWindow) {
    uint32_t red = 0xFF0000, green = Rgb(RGB(0, 200, 0));
    HWND top = Make(L"GtkTestGreen", 0, WS_POPUP | WS_VISIBLE, 100, 300, 200, 150);
    HWND child = Make(L"GtkTestChild", 0, WS_CHILD | WS_VISIBLE, 10, 10, 50, 40, top);
    ASSERT_TRUE(top && child);
    GtkWidget* area = gtk_drawing_area_new();
    g_object_ref_sink(area);
    g_signal_connect(area, "draw", G_CALLBACK(DrawRed), nullptr);
    Win32GtkAttachWidget(child, area);
    EXPECT_TRUE(Pump([&] { return screen_.Pixel(115, 315) == red && screen_.Pixel(165, 315) == green; }));

    MoveWindow(child, 100, 60, 50, 40, TRUE);
    EXPECT_TRUE(Pump([&] { return screen_.Pixel(205, 365) == red && screen_.Pixel(115, 315) != red; }));

    ShowWindow(child, SW_HIDE);
    EXPECT_TRUE(Pump([&] { return screen_.Pixel(205, 365) != red; }));
    ShowWindow(child, SW_SHOW);
    EXPECT_TRUE(Pump([&] { return screen_.Pixel(205, 365) == red; }));

    // The child window goes: the widget is taken out, the caller's
    // reference keeps it.
    DestroyWindow(child);
    EXPECT_TRUE(Pump([&] { return gtk_widget_get_parent(area) == nullptr; }));
    EXPECT_TRUE(Pump([&] { return screen_.Pixel(205, 365) != red; }));
    g_object_unref(area);
}

TEST_F(GtkDesktop, AttachBeforeTheTopLevelExistsAndFromAnotherThread) {
    uint32_t red = 0xFF0000;
    HWND top = Make(L"GtkTestGreen", 0, WS_POPUP, 500, 300, 100, 100);
    HWND child = Make(L"GtkTestChild", 0, WS_CHILD | WS_VISIBLE, 0, 0, 30, 30, top);
    GtkWidget* area = gtk_drawing_area_new();
    g_object_ref_sink(area);
    g_signal_connect(area, "draw", G_CALLBACK(DrawRed), nullptr);
    std::thread([&] { Win32GtkAttachWidget(child, area); }).join();
    ShowWindow(top, SW_SHOWNA);
    EXPECT_TRUE(Pump([&] { return screen_.Pixel(505, 305) == red; }));
    std::thread([&] { Win32GtkDetachWidget(child); }).join();
    EXPECT_TRUE(Pump([&] { return gtk_widget_get_parent(area) == nullptr; }));
    g_object_unref(area);
}

// Answers WM_APP + 9 with the thread GLib work handed to the default
// context ran on, waiting for it.
LRESULT CALLBACK WaiterProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m != WM_APP + 9) return DefWindowProcW(h, m, w, l);
    std::atomic<DWORD> ranOn{0};
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
            static_cast<std::atomic<DWORD>*>(p)->store(GetCurrentThreadId());
            return G_SOURCE_REMOVE;
        },
        &ranOn);
    for (int i = 0; i < 500 && !ranOn.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return LRESULT(ranOn.load());
}

// The UI thread sleeps in GLib's loop: a post from another thread wakes
// GetMessageW at once, and GLib work handed over from another thread runs
// on the UI thread while it waits for messages.
TEST_F(GtkDesktop, OneLoopForMessagesAndGlib) {
    DWORD ui = GetCurrentThreadId();
    std::atomic<DWORD> ranOn{0};
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        g_main_context_invoke(
            nullptr,
            [](gpointer p) -> gboolean {
                static_cast<std::atomic<DWORD>*>(p)->store(GetCurrentThreadId());
                return G_SOURCE_REMOVE;
            },
            &ranOn);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        PostThreadMessageW(ui, WM_APP + 7, 42, 0);
    });
    MSG m{};
    auto start = std::chrono::steady_clock::now();
    BOOL got;
    while ((got = GetMessageW(&m, nullptr, 0, 0)) > 0 && m.message != WM_APP + 7) DispatchMessageW(&m);
    auto took = std::chrono::steady_clock::now() - start;
    other.join();
    EXPECT_EQ(got, TRUE);
    EXPECT_EQ(m.wParam, 42u);
    EXPECT_EQ(ranOn.load(), ui);
    EXPECT_LT(took, std::chrono::seconds(2));

    // A send to another thread whose window procedure waits for GLib work
    // on the UI thread finishes: the UI thread keeps GLib running meanwhile.
    std::atomic<HWND> workerWindow{nullptr};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        HWND h = CreateWindowExW(0, L"GtkTestWaiter", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        workerWindow = h;
        Win32Model::RunLoopUntil([&] { return stop.load(); }, INT_MAX, 10000);
        DestroyWindow(h);
    });
    while (!workerWindow.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(SendMessageW(workerWindow.load(), WM_APP + 9, 0, 0), LRESULT(ui));
    stop = true;
    PostMessageW(workerWindow.load(), WM_NULL, 0, 0);
    worker.join();
}

LRESULT CALLBACK HotKeyProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_HOTKEY) SetPropW(h, L"hotkey", HANDLE(uintptr_t(w) + 1));
    return DefWindowProcW(h, m, w, l);
}

// A press on the keyboard (XTest, as the X server's own input) reaches the
// window that registered the combination; one another program grabbed is
// refused.
TEST_F(GtkDesktop, GlobalHotKeyArrivesAndAHeldOneIsRefused) {
    RegisterTestClass(L"GtkTestHotKey", HotKeyProc);
    HWND w = Make(L"GtkTestHotKey", 0, WS_POPUP, 0, 0, 10, 10);
    ASSERT_TRUE(w);
    ASSERT_TRUE(RegisterHotKey(w, 7, MOD_CONTROL | MOD_ALT, 'K'));

    Display* d = screen_.d;
    KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L), alt = XKeysymToKeycode(d, XK_Alt_L),
            k = XKeysymToKeycode(d, XK_k);
    for (auto [code, down] : {std::pair{ctrl, true}, {alt, true}, {k, true}, {k, false}, {alt, false}, {ctrl, false}})
        XTestFakeKeyEvent(d, code, down, CurrentTime);
    XFlush(d);
    EXPECT_TRUE(Pump([&] { return GetPropW(w, L"hotkey") == HANDLE(uintptr_t(7) + 1); }));

    // Another program holds Ctrl+Alt+J.
    KeyCode j = XKeysymToKeycode(d, XK_j);
    XGrabKey(d, j, ControlMask | Mod1Mask, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    EXPECT_FALSE(RegisterHotKey(w, 8, MOD_CONTROL | MOD_ALT, 'J'));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_HOTKEY_ALREADY_REGISTERED));
    XUngrabKey(d, j, ControlMask | Mod1Mask, DefaultRootWindow(d));
    XSync(d, False);
    EXPECT_TRUE(RegisterHotKey(w, 8, MOD_CONTROL | MOD_ALT, 'J'));
    EXPECT_TRUE(UnregisterHotKey(w, 8));
    // Released: the other program can take it again.
    XGrabKey(d, j, ControlMask | Mod1Mask, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    XUngrabKey(d, j, ControlMask | Mod1Mask, DefaultRootWindow(d));
    UnregisterHotKey(w, 7);
}

// A loop whose queue never empties (a timer falling due again before the
// loop comes round, as on a loaded machine) still lets the X server's input
// through: a hot key pressed meanwhile reaches its window through the
// program's own GetMessageW loop.
TEST_F(GtkDesktop, HotKeyArrivesWhileTheQueueNeverEmpties) {
    RegisterTestClass(L"GtkTestHotKey", HotKeyProc);
    HWND w = Make(L"GtkTestHotKey", 0, WS_POPUP, 0, 0, 10, 10);
    ASSERT_TRUE(w);
    ASSERT_TRUE(RegisterHotKey(w, 9, MOD_CONTROL | MOD_ALT, 'L'));
    static std::atomic<int> turns{0};
    static Display* keys = nullptr;
    turns = 0;
    keys = screen_.d;
    // Each turn of the timer outlasts its period (the shortest, 10 ms); the
    // keys are pressed once the loop has gone round busy for a while.
    ASSERT_NE(SetTimer(w, 77, USER_TIMER_MINIMUM, [](HWND, UINT, UINT_PTR, DWORD) {
                  if (++turns == 20) {
                      Display* d = keys;
                      KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L), alt = XKeysymToKeycode(d, XK_Alt_L),
                              l = XKeysymToKeycode(d, XK_l);
                      for (auto [code, down] :
                           {std::pair{ctrl, true}, {alt, true}, {l, true}, {l, false}, {alt, false}, {ctrl, false}})
                          XTestFakeKeyEvent(d, code, down, CurrentTime);
                      XFlush(d);
                  }
                  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(15);
                  while (std::chrono::steady_clock::now() < until) {
                  }
              }),
              0u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    MSG m{};
    while (GetPropW(w, L"hotkey") != HANDLE(uintptr_t(9) + 1) && std::chrono::steady_clock::now() < deadline &&
           GetMessageW(&m, nullptr, 0, 0) > 0)
        DispatchMessageW(&m);
    KillTimer(w, 77);
    UnregisterHotKey(w, 9);
    EXPECT_EQ(GetPropW(w, L"hotkey"), HANDLE(uintptr_t(9) + 1)) << "after " << turns.load() << " turns of the timer";
    EXPECT_GE(turns.load(), 20);
}

// The capture window's copy of the screen is the real screen: our window
// and another program's window both show in it.
TEST_F(GtkDesktop, ScreenCaptureReadsTheRealScreen) {
    HWND w = Make(L"GtkTestGreen", 0, WS_POPUP | WS_VISIBLE, 700, 500, 60, 60);
    ASSERT_TRUE(w);
    Display* d = screen_.d;
    unsigned long magenta = 0xFF00FF;
    ::Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 800, 500, 60, 60, 0, 0, magenta);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    XChangeWindowAttributes(d, other, CWOverrideRedirect, &attrs);
    XMapRaised(d, other);
    XSync(d, False);
    uint32_t green = Rgb(RGB(0, 200, 0));
    ASSERT_TRUE(Pump([&] { return screen_.Pixel(710, 510) == green && screen_.Pixel(810, 510) == 0xFF00FF; }));

    HDC screenDc = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screenDc);
    HBITMAP bmp = CreateCompatibleBitmap(screenDc, 200, 20);
    HGDIOBJ old = SelectObject(mem, bmp);
    ASSERT_TRUE(BitBlt(mem, 0, 0, 200, 20, screenDc, 680, 520, SRCCOPY | CAPTUREBLT));
    auto at = [&](int x) { return uint32_t(GetPixel(mem, x, 5)) & 0xFFFFFF; };
    EXPECT_EQ(at(30), uint32_t(RGB(0, 200, 0)));    // ours
    EXPECT_EQ(at(130), uint32_t(RGB(255, 0, 255)));  // the other program's
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screenDc);
    XDestroyWindow(d, other);
    XSync(d, False);
}

TEST_F(GtkDesktop, IdleTimeIsTheServersAndGeometryTheScreens) {
    Display* d = screen_.d;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    LASTINPUTINFO li{sizeof li, 0};
    ASSERT_TRUE(GetLastInputInfo(&li));
    EXPECT_GE(GetTickCount() - li.dwTime, 250u);
    XTestFakeMotionEvent(d, -1, 5, 5, CurrentTime);
    XSync(d, False);
    ASSERT_TRUE(GetLastInputInfo(&li));
    EXPECT_LT(GetTickCount() - li.dwTime, 250u);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), DisplayWidth(d, DefaultScreen(d)));
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), DisplayHeight(d, DefaultScreen(d)));
}

// The tray's owner: a left click is noted; a right click shows the
// program's menu (Open 7, a submenu with 8) and notes the command chosen.
LRESULT CALLBACK TrayProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_APP + 1 && l == WM_LBUTTONUP) SetPropW(h, L"left", HANDLE(uintptr_t(w) + 1));
    if (m == WM_APP + 1 && l == WM_RBUTTONUP) {
        HMENU menu = CreatePopupMenu(), sub = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING, 7, L"&Open");
        AppendMenuW(sub, MF_STRING, 8, L"Eight");
        AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"More");
        UINT chosen = UINT(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, h, nullptr));
        DestroyMenu(menu);
        if (chosen) SetPropW(h, L"chosen", HANDLE(uintptr_t(chosen)));
    }
    return DefWindowProcW(h, m, w, l);
}

// The icon is an indicator whose menu stands for the clicks: its first item
// is the left click, and below it stand the program's own menu's items,
// learnt from the program and answered to it when chosen.
TEST_F(GtkDesktop, TrayIndicatorMenuHoldsTheProgramsMenu) {
    RegisterTestClass(L"GtkTestTray", TrayProc);
    HWND w = Make(L"GtkTestTray", 0, WS_POPUP, 0, 0, 10, 10);
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = w;
    nid.uID = 3;
    nid.uFlags = NIF_MESSAGE | NIF_TIP;
    nid.uCallbackMessage = WM_APP + 1;
    wcscpy(nid.szTip, L"Vantro test\nmore lines");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
    auto* indicator = static_cast<AppIndicator*>(Win32GtkTrayIndicator(w, 3));
    ASSERT_TRUE(indicator);
    auto labels = [&] {
        std::vector<std::string> out;
        GList* items = gtk_container_get_children(GTK_CONTAINER(app_indicator_get_menu(indicator)));
        for (GList* i = items; i; i = i->next)
            out.push_back(GTK_IS_SEPARATOR_MENU_ITEM(i->data) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)));
        g_list_free(items);
        return out;
    };
    EXPECT_TRUE(Pump([&] { return labels() == std::vector<std::string>{"Vantro test", "-", "_Open", "More"}; }));
    EXPECT_FALSE(GetPropW(w, L"chosen"));  // learning the menu chose nothing

    ASSERT_TRUE(Win32GtkActivateTrayItem(w, 3, 0));
    EXPECT_TRUE(Pump([&] { return GetPropW(w, L"left") == HANDLE(4); }));
    ASSERT_TRUE(Win32GtkActivateTrayItem(w, 3, 3, 0));
    EXPECT_TRUE(Pump([&] { return GetPropW(w, L"chosen") == HANDLE(8); }));
    ASSERT_TRUE(Win32GtkActivateTrayItem(w, 3, 2));
    EXPECT_TRUE(Pump([&] { return GetPropW(w, L"chosen") == HANDLE(7); }));
    EXPECT_FALSE(Win32GtkActivateTrayItem(w, 3, 1));  // the separator
    // The middle click is the first item's.
    GList* items = gtk_container_get_children(GTK_CONTAINER(app_indicator_get_menu(indicator)));
    EXPECT_EQ(app_indicator_get_secondary_activate_target(indicator), GTK_WIDGET(g_list_nth_data(items, 0)));
    g_list_free(items);

    // The blink's empty phase is the indicator's attention state. The icon
    // brought back (a step that wakes nobody while the indicator asks for
    // attention) ends it once it stayed whole a while.
    nid.uFlags = NIF_ICON;
    const HICON whole = LoadIconW(nullptr, IDI_APPLICATION);
    for (HICON icon : {whole, HICON(nullptr)}) {
        nid.hIcon = icon;
        ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &nid));
    }
    EXPECT_TRUE(Pump([&] { return app_indicator_get_status(indicator) == APP_INDICATOR_STATUS_ATTENTION; }));
    nid.hIcon = whole;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &nid));
    const auto back = std::chrono::steady_clock::now();
    EXPECT_TRUE(Pump([&] { return app_indicator_get_status(indicator) == APP_INDICATOR_STATUS_ACTIVE; }, 8000));
    EXPECT_GE(std::chrono::steady_clock::now() - back, std::chrono::milliseconds(1000)) << "no hold";

    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
    Win32GtkSync();
    EXPECT_TRUE(Pump([&] { return Win32GtkTrayIndicator(w, 3) == nullptr; }));
}

// A shadow (a click-through layered window) is an overlay the window
// manager leaves alone, right below its owner; a second window of a class
// shown where the first stands moves down and right.
TEST_F(GtkDesktop, ShadowsStandBelowTheirOwnerAndWindowsCascade) {
    HWND owner = Make(L"GtkTestGreen", 0, WS_POPUP | WS_VISIBLE, 300, 300, 120, 80);
    HWND shadow = Make(L"GtkTestLayered", WS_EX_LAYERED | WS_EX_TRANSPARENT, WS_POPUP | WS_VISIBLE, 295, 295, 130, 90,
                       owner);
    ASSERT_TRUE(owner && shadow);
    BOOL composes = TRUE;
    ASSERT_EQ(DwmIsCompositionEnabled(&composes), S_OK);
    if (!composes) {
        // Its alpha would not blend: it stays off the screen, shown or not.
        Pump([] { return false; }, 300);
        GtkWidget* gw = static_cast<GtkWidget*>(Win32GtkWindowOf(shadow));
        EXPECT_TRUE(IsWindowVisible(shadow));
        EXPECT_FALSE(gw && gtk_widget_get_visible(gw));
    }
    Compositor compositor;
    if (!compositor.Ready()) GTEST_SKIP() << "no compositing manager";
    GtkWidget *ownerWin = nullptr, *shadowWin = nullptr;
    ASSERT_TRUE(Pump([&] {
        ownerWin = static_cast<GtkWidget*>(Win32GtkWindowOf(owner));
        shadowWin = static_cast<GtkWidget*>(Win32GtkWindowOf(shadow));
        return ownerWin && shadowWin && gtk_widget_get_window(ownerWin) && gtk_widget_get_window(shadowWin) &&
               gdk_window_is_viewable(gtk_widget_get_window(shadowWin));
    }));
    ::Window ownerX = gdk_x11_window_get_xid(gtk_widget_get_window(ownerWin));
    ::Window shadowX = gdk_x11_window_get_xid(gtk_widget_get_window(shadowWin));
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(screen_.d, shadowX, &a));
    EXPECT_TRUE(a.override_redirect);
    auto below = [&] {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        bool right = false;
        if (XQueryTree(screen_.d, DefaultRootWindow(screen_.d), &root, &parent, &children, &n))
            for (unsigned i = 0; i + 1 < n; ++i)
                if (children[i] == shadowX && children[i + 1] == ownerX) right = true;
        if (children) XFree(children);
        return right;
    };
    EXPECT_TRUE(Pump(below));
    // Raised over its shadow or not, the owner keeps it right below.
    SetWindowPos(owner, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    XRaiseWindow(screen_.d, shadowX);
    XSync(screen_.d, False);
    EXPECT_TRUE(Pump(below));

    HWND first = Make(L"GtkTestChild", 0, WS_POPUP | WS_VISIBLE, 100, 100, 50, 50);
    ASSERT_TRUE(Pump([&] { return Win32GtkWindowOf(first) != nullptr; }));
    Win32GtkSync();
    XSync(screen_.d, False);
    HWND second = Make(L"GtkTestChild", 0, WS_POPUP | WS_VISIBLE, 100, 100, 50, 50);
    RECT r{};
    EXPECT_TRUE(Pump([&] { return GetWindowRect(second, &r) && r.left == 124 && r.top == 124; }))
        << r.left << "," << r.top;
    GetWindowRect(first, &r);
    EXPECT_EQ(r.left, 100);
}

// Finds the first visible toplevel for which pick answers true.
template <class F>
bool WithToplevel(F pick) {
    GList* all = gtk_window_list_toplevels();
    bool done = false;
    for (GList* l = all; l && !done; l = l->next)
        if (gtk_widget_get_visible(GTK_WIDGET(l->data))) done = pick(GTK_WINDOW(l->data));
    g_list_free(all);
    return done;
}

// The open dialog is GTK's file chooser: the user's cancel answers FALSE
// (the chooser's own accept path needs a file system a test cannot drive
// here); a scripted answer still wins over the chooser.
TEST_F(GtkDesktop, FileDialogsAreGtkFileChoosers) {
    static bool s_shown = false;
    s_shown = false;
    g_timeout_add(100, [](gpointer) -> gboolean {
        bool answered = WithToplevel([](GtkWindow* win) {
            if (!GTK_IS_FILE_CHOOSER_DIALOG(win)) return false;
            s_shown = gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(win)) &&
                      std::string(gtk_window_get_title(win) ? gtk_window_get_title(win) : "") == "Pick files";
            gtk_dialog_response(GTK_DIALOG(win), GTK_RESPONSE_CANCEL);
            return true;
        });
        return answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }, nullptr);
    wchar_t buffer[512] = L"";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = buffer;
    ofn.nMaxFile = 512;
    ofn.lpstrTitle = L"Pick files";
    ofn.Flags = OFN_ALLOWMULTISELECT;
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    EXPECT_TRUE(s_shown);
    Win32Model::ScriptFileDialogAnswer(L"/tmp/scripted.txt");
    EXPECT_TRUE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(std::wstring(buffer), L"/tmp/scripted.txt");
}

// TrackPopupMenu shows a GTK menu with the same tree; the item the user
// activates is the answer.
TEST_F(GtkDesktop, PopupMenuIsAGtkMenu) {
    HWND w = Make(L"GtkTestGreen", 0, WS_POPUP | WS_VISIBLE, 200, 200, 100, 100);
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 11, L"&Open");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING | MF_CHECKED, 12, L"Sound");
    g_timeout_add(200, [](gpointer) -> gboolean {
        bool chosen = WithToplevel([](GtkWindow* win) {
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(win));
            if (!child || !GTK_IS_MENU(child)) return false;
            GList* items = gtk_container_get_children(GTK_CONTAINER(child));
            GtkWidget* third = GTK_WIDGET(g_list_nth_data(items, 2));
            g_list_free(items);
            if (!third || !GTK_IS_CHECK_MENU_ITEM(third)) return false;
            gtk_menu_shell_activate_item(GTK_MENU_SHELL(child), third, TRUE);
            return true;
        });
        return chosen ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }, nullptr);
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 220, 220, 0, w, nullptr), 12);
    DestroyMenu(menu);
}

struct Seen {
    UINT msg;
    HWND hwnd;
    WPARAM w;
    LPARAM l;
};
std::vector<Seen> g_seen;

LRESULT CALLBACK RecordProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if ((m >= WM_MOUSEFIRST && m <= WM_MOUSELAST && m != WM_MOUSEMOVE) || m == WM_KEYDOWN || m == WM_KEYUP ||
        m == WM_CHAR)
        g_seen.push_back(Seen{m, h, w, l});
    return DefWindowProcW(h, m, w, l);
}

bool SawMessage(UINT msg, HWND h, Seen* out = nullptr) {
    for (auto& s : g_seen)
        if (s.msg == msg && s.hwnd == h) {
            if (out) *out = s;
            return true;
        }
    return false;
}

// The X server's own input (XTest) reaches the window procedures as window
// messages: a click on a child in its client coordinates, keys and their
// character to the focus window.
TEST_F(GtkDesktop, MouseAndKeysBecomeWindowMessages) {
    RegisterTestClass(L"GtkTestRecord", RecordProc, CreateSolidBrush(RGB(10, 10, 10)));
    HWND top = Make(L"GtkTestRecord", 0, WS_POPUP | WS_VISIBLE, 900, 600, 200, 150);
    HWND child = Make(L"GtkTestRecord", 0, WS_CHILD | WS_VISIBLE, 50, 40, 100, 80, top);
    ASSERT_TRUE(top && child);
    ASSERT_TRUE(Pump([&] { return screen_.Pixel(905, 605) == 0x0A0A0A; }));
    g_seen.clear();
    Display* d = screen_.d;
    XTestFakeMotionEvent(d, -1, 900 + 50 + 7, 600 + 40 + 9, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XTestFakeButtonEvent(d, 3, True, CurrentTime);
    XTestFakeButtonEvent(d, 3, False, CurrentTime);
    XSync(d, False);
    Seen down{};
    EXPECT_TRUE(Pump([&] { return SawMessage(WM_RBUTTONUP, child); }));
    ASSERT_TRUE(SawMessage(WM_LBUTTONDOWN, child, &down));
    EXPECT_EQ(GET_X_LPARAM(down.l), 7);
    EXPECT_EQ(GET_Y_LPARAM(down.l), 9);
    EXPECT_EQ(down.w & MK_LBUTTON, WPARAM(MK_LBUTTON));
    EXPECT_TRUE(SawMessage(WM_LBUTTONUP, child));
    EXPECT_TRUE(SawMessage(WM_RBUTTONDOWN, child));
    EXPECT_FALSE(SawMessage(WM_LBUTTONDOWN, top));

    // Keys: to the focus window (the child here).
    SetFocus(child);
    KeyCode a = XKeysymToKeycode(d, XK_a);
    XTestFakeKeyEvent(d, a, True, CurrentTime);
    XTestFakeKeyEvent(d, a, False, CurrentTime);
    XSync(d, False);
    EXPECT_TRUE(Pump([&] { return SawMessage(WM_KEYUP, child); }));
    Seen key{}, ch{};
    ASSERT_TRUE(SawMessage(WM_KEYDOWN, child, &key));
    EXPECT_EQ(key.w, WPARAM('A'));
    ASSERT_TRUE(SawMessage(WM_CHAR, child, &ch));
    EXPECT_EQ(ch.w, WPARAM('a'));
}

std::u16string ClipboardText() {
    std::u16string out;
    if (!OpenClipboard(nullptr)) return out;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        auto* p = static_cast<const char16_t*>(GlobalLock(h));
        if (p) out = p;
        GlobalUnlock(h);
    }
    CloseClipboard();
    return out;
}

// Text copied here is the desktop's clipboard text; text another program
// copies is what the next OpenClipboard finds.
TEST_F(GtkDesktop, ClipboardTextFollowsTheDesktop) {
    std::u16string ours = u"copied h\u00e9re";
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (ours.size() + 1) * 2);
    std::memcpy(GlobalLock(block), ours.c_str(), (ours.size() + 1) * 2);
    GlobalUnlock(block);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    SetClipboardData(CF_UNICODETEXT, block);
    CloseClipboard();
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gchar* text = gtk_clipboard_wait_for_text(cb);
    ASSERT_TRUE(text);
    EXPECT_STREQ(text, "copied h\xc3\xa9re");
    g_free(text);
    EXPECT_EQ(ClipboardText(), ours);

    // New text on the desktop's clipboard, as another program would put it.
    gtk_clipboard_set_text(cb, "from elsewhere", -1);
    EXPECT_EQ(ClipboardText(), u"from elsewhere");
}

// A picture copied here (a capture, "copy the picture") is the desktop's
// clipboard picture; one another program copies comes in as CF_DIB.
TEST_F(GtkDesktop, ClipboardPicturesFollowTheDesktop) {
    HDC memory = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(memory, 3, 2);
    HGDIOBJ old = SelectObject(memory, bitmap);
    RECT all{0, 0, 3, 2}, corner{2, 1, 3, 2};
    HBRUSH green = CreateSolidBrush(RGB(0, 200, 0)), red = CreateSolidBrush(RGB(200, 0, 0));
    FillRect(memory, &all, green);
    FillRect(memory, &corner, red);
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(green);
    DeleteObject(red);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    ASSERT_TRUE(SetClipboardData(CF_BITMAP, bitmap));
    CloseClipboard();
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GdkPixbuf* got = nullptr;
    ASSERT_TRUE(Pump([&] { return (got = gtk_clipboard_wait_for_image(cb)) != nullptr; }));
    EXPECT_EQ(gdk_pixbuf_get_width(got), 3);
    EXPECT_EQ(gdk_pixbuf_get_height(got), 2);
    auto rgb = [&](int x, int y) {
        const guchar* p = gdk_pixbuf_get_pixels(got) + y * gdk_pixbuf_get_rowstride(got) + x * gdk_pixbuf_get_n_channels(got);
        return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    };
    EXPECT_EQ(rgb(0, 0), 0x00C800u);
    EXPECT_EQ(rgb(2, 1), 0xC80000u);
    g_object_unref(got);

    // Another program's picture: 2 x 2, blue at the top left.
    GdkPixbuf* theirs = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 2);
    gdk_pixbuf_fill(theirs, 0xFFFFFFFF);
    guchar* top = gdk_pixbuf_get_pixels(theirs);
    top[0] = 0;
    top[1] = 0;
    top[2] = 255;
    gtk_clipboard_set_image(cb, theirs);
    g_object_unref(theirs);
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE dib = GetClipboardData(CF_DIB);
    ASSERT_TRUE(dib);
    std::vector<uint8_t> bytes(GlobalSize(dib));
    std::memcpy(bytes.data(), GlobalLock(dib), bytes.size());
    GlobalUnlock(dib);
    CloseClipboard();
    ASSERT_EQ(bytes.size(), 40u + 2 * 2 * 4);
    int32_t width, height;
    std::memcpy(&width, &bytes[4], 4);
    std::memcpy(&height, &bytes[8], 4);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 2);  // bottom-up: the top row comes last
    EXPECT_EQ(bytes[14], 32);
    const uint8_t* topLeft = &bytes[40 + 2 * 4];
    EXPECT_EQ(topLeft[0], 255);  // blue, green, red, alpha
    EXPECT_EQ(topLeft[1], 0);
    EXPECT_EQ(topLeft[2], 0);
    EXPECT_EQ(topLeft[3], 255);
}

// A window manager on the display for a while (openbox); last, since the
// windows it framed stay reparented after it.
class WindowManager {
public:
    // Running, and it has told the screen so.
    bool Ready(Display* d) {
        const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
        return program_.Running() && Pump([&] {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                               &data);
            if (data) XFree(data);
            return count == 1;
        }, 10000);
    }

private:
    DisplayProgram program_{"/usr/bin/openbox", {"--sm-disable"}};
};

// Under a window manager, its minimising (as a task bar asks for it) and
// restoring reach the window; shrinking to nothing and growing at once still
// does not minimise.
TEST_F(GtkDesktop, WindowManagerMinimisesAndRestores) {
    WindowManager manager;
    if (!manager.Ready(screen_.d)) GTEST_SKIP() << "no openbox";
    HWND w = Make(L"GtkTestGreen", 0, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 300, 200, 120);
    ASSERT_TRUE(w);
    GtkWidget* gtkWindow = nullptr;
    ASSERT_TRUE(Pump([&] { return (gtkWindow = static_cast<GtkWidget*>(Win32GtkWindowOf(w))) != nullptr; }));
    ASSERT_TRUE(Pump([&] { return gtk_widget_get_mapped(gtkWindow); }));
    Pump([] { return false; }, 300);
    const ::Window xid = GDK_WINDOW_XID(gtk_widget_get_window(gtkWindow));
    // The window manager's word on the window (ICCCM WM_STATE).
    const auto wmState = [&] {
        const Atom name = XInternAtom(screen_.d, "WM_STATE", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(screen_.d, xid, name, 0, 2, False, name, &type, &format, &count, &after, &data);
        const long state = data && count ? reinterpret_cast<const long*>(data)[0] : WithdrawnState;
        if (data) XFree(data);
        return state;
    };
    ASSERT_TRUE(XIconifyWindow(screen_.d, xid, DefaultScreen(screen_.d)));
    XFlush(screen_.d);
    EXPECT_TRUE(Pump([&] { return IsIconic(w); }));
    ShowWindow(w, SW_RESTORE);
    EXPECT_TRUE(Pump([&] { return !IsIconic(w) && gtk_widget_get_mapped(gtkWindow) && wmState() == NormalState; }));

    for (int i = 1; i <= 3; ++i) {
        MoveWindow(w, 300, 400, 200, 0, FALSE);
        Win32GtkSync();
        MoveWindow(w, 300, 392, 200, 8, FALSE);
        Win32GtkSync();
        Pump([] { return false; }, 300);
        EXPECT_FALSE(IsIconic(w)) << i;
    }
    // The window manager's own restore, as a task bar's click asks for it.
    ASSERT_TRUE(XIconifyWindow(screen_.d, xid, DefaultScreen(screen_.d)));
    XFlush(screen_.d);
    EXPECT_TRUE(Pump([&] { return IsIconic(w); }));
    XEvent activate{};
    activate.xclient.type = ClientMessage;
    activate.xclient.window = xid;
    activate.xclient.message_type = XInternAtom(screen_.d, "_NET_ACTIVE_WINDOW", False);
    activate.xclient.format = 32;
    activate.xclient.data.l[0] = 2;  // from a pager
    activate.xclient.data.l[1] = CurrentTime;
    XSendEvent(screen_.d, DefaultRootWindow(screen_.d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &activate);
    XFlush(screen_.d);
    EXPECT_TRUE(Pump([&] { return !IsIconic(w) && wmState() == NormalState; }));
}

}  // namespace
