// The fixture every desktop test shares: the demo server as scripts/run
// starts it, and clients as a user meets them: the real program with GTK
// windows and the project's pages in WebKit, each on an X server of its
// own. Tests type and click through the X server's test input (as a
// keyboard and mouse would), read the pages' documents through the page
// driver and take a screenshot of each step; a step's layout is checked
// loosely: the elements the user needs are shown, inside the screen and
// drawn (their pixels are not one flat colour), never pixel by pixel. The
// screenshots stay in "<test program>_screenshots" in the test's build
// folder ("<test program>_wm_screenshots" for a run under openbox: the
// clients' X servers then run a window manager, WantWindowManager()). What
// the servers push (a notice, a mail in a user's mailbox) comes from the
// demo server's control socket: s_server.Deliver(...), s_server.Mail(...),
// the cloud service's pushed message s_server.Push(...), and the server away
// for a user a while s_server.Kick(...). A demo user's
// mailbox roams to the client as a mail account at its first login; the
// client polls it from its next start.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClientDriver.h"
#include "DemoFixture.h"
#include "ScreenShot.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the others.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "XdndSource.h"

namespace desktop {

using demo::ReadText;
using demo::WaitUntil;
using e2e::ClientDriver;

constexpr int kWidth = 1280, kHeight = 1024;

using screen::Shot;

// The running test program's file name without "_test" ("pages_webkit").
inline std::string ProgramName() {
    std::error_code ec;
    std::string name = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
    if (name.size() > 5 && name.compare(name.size() - 5, 5, "_test") == 0) name.resize(name.size() - 5);
    return name.empty() ? "desktop" : name;
}

// Whether the clients' X servers run a window manager (openbox, with the
// compositing manager xcompmgr beside it): when the variable
// VANTRO_DESKTOP_WM says "openbox" (a second run of a program under ctest),
// or when a test program asks for it.
inline bool& WantWindowManager() {
    static bool want = [] {
        const char* wm = getenv("VANTRO_DESKTOP_WM");
        return wm && std::string(wm) == "openbox";
    }();
    return want;
}

// An Xvfb of its own with a connection for the test's input and
// screenshots, and openbox on it when a window manager is wanted.
class XServer {
public:
    ~XServer() { Stop(); }

    bool Start(const std::string& log) {
        spares_.clear();
        // Close-on-exec: only Xvfb gets the write end (Spawn keeps it open there).
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        pid_ = demo::Spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                            std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", "-nolisten", "tcp"},
                           log, {}, fds[1]);
        close(fds[1]);
        std::string number;
        char c;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return false;
        name_ = ":" + number;
        // The clients' windows come and go while the test looks at them: a
        // window gone meanwhile is no error of the test's.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        display_ = XOpenDisplay(name_.c_str());
        int event, error, major, minor;
        if (!display_ || !XTestQueryExtension(display_, &event, &error, &major, &minor)) return false;
        return !WantWindowManager() || StartWindowManager(log + ".openbox");
    }
    bool HasWindowManager() const { return wm_ > 0; }
    void Stop() {
        for (pid_t* p : {&compositor_, &wm_}) {
            if (*p > 0) {
                kill(*p, SIGTERM);
                demo::WaitExit(*p);
            }
            *p = -1;
        }
        StopClipboard();
        if (display_) XCloseDisplay(display_);
        display_ = nullptr;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            demo::WaitExit(pid_);
        }
        pid_ = -1;
    }
    const std::string& name() const { return name_; }

    // Button 1 is the left one, 3 the right one.
    void Click(int x, int y, int times = 1, unsigned button = 1) {
        Move(x, y);
        for (int i = 0; i < times; ++i) {
            XTestFakeButtonEvent(display_, button, True, CurrentTime);
            XTestFakeButtonEvent(display_, button, False, CurrentTime);
            XSync(display_, False);
            Pause(40);
        }
    }
    // The left button held from one point to another, in steps.
    void Drag(int x0, int y0, int x1, int y1) {
        Move(x0, y0);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XSync(display_, False);
        for (int i = 1; i <= 10; ++i) Move(x0 + (x1 - x0) * i / 10, y0 + (y1 - y0) * i / 10);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
        Pause(40);
    }
    // The pointer moved there without a click (hovering ends elsewhere).
    void Move(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
        Pause(60);
    }
    // UTF-8 text as typed on the server's keyboard; characters the keyboard
    // has no key for get a spare key for the moment (as input tools do).
    bool Type(const std::string& text) {
        for (size_t i = 0; i < text.size();) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            unsigned cp = n == 1 ? c : c & (0x7Fu >> n);
            for (int k = 1; k < n && i + size_t(k) < text.size(); ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(text[i + size_t(k)]) & 0x3F);
            i += size_t(n);
            const KeySym sym = cp == ' ' ? XK_space : cp < 0x80 ? KeySym(cp) : KeySym(0x01000000 | cp);
            if (!Key(sym)) return false;
        }
        return true;
    }
    // A key with up to two modifiers held (Ctrl+Alt+X: Key(XK_x, XK_Control_L, XK_Alt_L)).
    bool Key(KeySym sym, KeySym modifier = NoSymbol, KeySym modifier2 = NoSymbol) {
        KeyCode code = XKeysymToKeycode(display_, sym);
        // Only a key with the symbol on its first or shifted level types it.
        const bool shifted = code && XkbKeycodeToKeysym(display_, code, 0, 0) != sym;
        if (shifted && XkbKeycodeToKeysym(display_, code, 0, 1) != sym) code = 0;
        KeyCode spare = 0;
        if (!code) {
            // A spare key keeps its symbol once given: taken back at once,
            // a slow client read the keyboard map after the change back
            // and typed nothing.
            auto kept = spares_.find(sym);
            if (kept != spares_.end()) {
                code = kept->second;
            } else {
                code = SpareKey();
                if (!code && !spares_.empty()) {
                    code = spares_.begin()->second;
                    spares_.erase(spares_.begin());
                }
                if (!code) return false;
                KeySym both[2] = {sym, sym};
                XChangeKeyboardMapping(display_, code, 2, both, 1);
                XSync(display_, False);
                Pause(50);
                spares_[sym] = code;
            }
            spare = code;
        }
        KeySym mod = modifier;
        if (mod == NoSymbol && !spare && shifted) mod = XK_Shift_L;
        const KeyCode modCode = mod == NoSymbol ? 0 : XKeysymToKeycode(display_, mod);
        const KeyCode modCode2 = modifier2 == NoSymbol ? 0 : XKeysymToKeycode(display_, modifier2);
        if (modCode) XTestFakeKeyEvent(display_, modCode, True, CurrentTime);
        if (modCode2) XTestFakeKeyEvent(display_, modCode2, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        if (modCode2) XTestFakeKeyEvent(display_, modCode2, False, CurrentTime);
        if (modCode) XTestFakeKeyEvent(display_, modCode, False, CurrentTime);
        XSync(display_, False);
        Pause(20);
        return true;
    }

    // Files dragged from a file manager and dropped at a point of the
    // screen (XDND from a connection of the test's own).
    xdnd::Result DropFiles(int x, int y, const std::vector<std::string>& paths) {
        return xdnd::Drop(name_, x, y, paths);
    }

    // The titles of the shown top-level windows (file choosers, the picture
    // viewer, the capture window: windows that hold no page).
    std::vector<std::string> WindowTitles() {
        std::vector<std::string> out;
        ::Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return out;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable) continue;
            char* name = nullptr;
            if (XFetchName(display_, children[i], &name) && name) {
                out.push_back(name);
                XFree(name);
            }
        }
        if (children) XFree(children);
        return out;
    }

    Shot Screenshot() { return screen::Take(display_); }
    Display* display() const { return display_; }

    // The top-level windows' names as the window manager or the root sees
    // them (the clients' frames, managed or not).
    std::vector<std::string> WindowNames() {
        std::vector<std::string> names;
        Collect(DefaultRootWindow(display_), 0, &names);
        return names;
    }

    // Text on the server's clipboard, as another program copies it (a
    // connection and thread of its own answer the requests): pasting it
    // is how a user puts a whole path into a field that completes names
    // as it is typed.
    bool SetClipboard(const std::string& text) {
        StopClipboard();
        Display* d = XOpenDisplay(name_.c_str());
        if (!d) return false;
        const ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
        XSetSelectionOwner(d, clipboard, w, CurrentTime);
        XSync(d, False);
        if (XGetSelectionOwner(d, clipboard) != w) {
            XCloseDisplay(d);
            return false;
        }
        clipDisplay_ = d;
        clipWindow_ = w;
        clip_ = std::thread([this, d, w, text] {
            const Atom targets = XInternAtom(d, "TARGETS", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
            const Atom stop = XInternAtom(d, "VANTRO_TEST_STOP", False);
            for (;;) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == ClientMessage && e.xclient.message_type == stop) return;
                if (e.type == SelectionClear) continue;  // another owner now; stay until stopped
                if (e.type != SelectionRequest) continue;
                const XSelectionRequestEvent& r = e.xselectionrequest;
                const Atom offered[] = {targets, utf8, XA_STRING};
                if (r.target == targets)
                    xdnd::detail::AnswerSelection(d, r, XA_ATOM, 32, offered, 3);
                else if (r.target == utf8 || r.target == XA_STRING)
                    xdnd::detail::AnswerSelection(d, r, r.target, 8, text.data(), int(text.size()));
                else
                    xdnd::detail::AnswerSelection(d, r, 0, 0, nullptr, 0);  // not offered
            }
            (void)w;
        });
        return true;
    }

    // The text the owner of the server's clipboard gives as UTF-8, as
    // another program pastes it; empty when none answers within ms.
    std::string ReadClipboard(int ms = 5000) {
        Display* d = XOpenDisplay(name_.c_str());
        if (!d) return std::string();
        const ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        const Atom clipboard = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
        const Atom into = XInternAtom(d, "VANTRO_TEST_PASTE", False);
        XConvertSelection(d, clipboard, utf8, into, w, CurrentTime);
        XFlush(d);
        std::string text;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            XEvent e;
            if (!XCheckTypedWindowEvent(d, w, SelectionNotify, &e)) {
                Pause(20);
                continue;
            }
            if (e.xselection.property == 0) break;  // refused
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, left = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, w, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &left,
                                   &data) == Success && data && format == 8)
                text.assign(reinterpret_cast<char*>(data), count);
            if (data) XFree(data);
            break;
        }
        XDestroyWindow(d, w);
        XCloseDisplay(d);
        return text;
    }

private:
    void Collect(::Window w, int depth, std::vector<std::string>* names) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(display_, w, &root, &parent, &children, &n)) return;
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable) continue;
            // The UTF-8 title EWMH gives, else the old one.
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, left = 0;
            unsigned char* data = nullptr;
            const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
            if (XGetWindowProperty(display_, children[i], XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024, False,
                                   utf8, &type, &format, &count, &left, &data) == Success && data && type == utf8) {
                names->push_back(std::string(reinterpret_cast<char*>(data), count));
            } else {
                char* name = nullptr;
                if (XFetchName(display_, children[i], &name) && name) {
                    names->push_back(name);
                    XFree(name);
                }
            }
            if (data) XFree(data);
            if (depth < 2) Collect(children[i], depth + 1, names);  // inside a manager's frame
        }
        if (children) XFree(children);
    }

    // openbox with its own defaults, and a compositing manager as desktops
    // have (windows' alpha blends: the shadows show); ready once each names
    // itself on the root window (EWMH's _NET_SUPPORTING_WM_CHECK, the
    // screen's _NET_WM_CM_S0 selection).
    bool StartWindowManager(const std::string& log) {
        wm_ = demo::Spawn({"/usr/bin/openbox", "--sm-disable"}, log, {"DISPLAY=" + name_});
        if (wm_ <= 0) return false;
        compositor_ = demo::Spawn({"/usr/bin/xcompmgr"}, log + ".xcompmgr", {"DISPLAY=" + name_});
        const Atom cm = XInternAtom(display_, "_NET_WM_CM_S0", False);
        if (compositor_ <= 0 || !WaitUntil([&] { return XGetSelectionOwner(display_, cm) != 0; }, 10000)) return false;
        const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
        return WaitUntil([&] {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, left = 0;
            unsigned char* data = nullptr;
            const bool set = XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False, AnyPropertyType,
                                                &type, &format, &count, &left, &data) == Success && count > 0;
            if (data) XFree(data);
            return set;
        }, 10000);
    }

    // A key code the keyboard map leaves without symbols.
    KeyCode SpareKey() {
        int low = 0, high = 0, per = 0;
        XDisplayKeycodes(display_, &low, &high);
        KeySym* map = XGetKeyboardMapping(display_, KeyCode(low), high - low + 1, &per);
        KeyCode found = 0;
        for (int code = high; map && code >= low && !found; --code) {
            bool empty = true;
            for (int k = 0; k < per; ++k)
                if (map[(code - low) * per + k] != NoSymbol) empty = false;
            if (empty) found = KeyCode(code);
        }
        if (map) XFree(map);
        return found;
    }
    static void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void StopClipboard() {
        if (!clipDisplay_) return;
        // Wakes the owner's thread through its own connection's queue.
        Display* d = XOpenDisplay(name_.c_str());
        if (d) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = clipWindow_;
            e.xclient.message_type = XInternAtom(d, "VANTRO_TEST_STOP", False);
            e.xclient.format = 32;
            XSendEvent(d, clipWindow_, False, 0, &e);
            XFlush(d);
            XCloseDisplay(d);
        }
        if (clip_.joinable()) clip_.join();
        XCloseDisplay(clipDisplay_);
        clipDisplay_ = nullptr;
    }
    Display* clipDisplay_ = nullptr;
    ::Window clipWindow_ = 0;
    std::thread clip_;
    pid_t pid_ = -1;
    pid_t wm_ = -1;
    pid_t compositor_ = -1;
    std::string name_;
    Display* display_ = nullptr;
    std::map<KeySym, KeyCode> spares_;  // symbols given to spare keys while typing
};

// Where an element is on the screen and whether the page shows it.
struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    bool shown = false;
    std::string text;
};

class DesktopDemo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/vantro-webkit-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        s_root = pattern;
        // The screenshots stay after the run, beside the test's build folder.
        // Under a window manager a run of its own keeps its own pictures.
        const std::string run = ProgramName() + (WantWindowManager() ? "_wm" : "");
        s_shots = (std::filesystem::current_path() / (run + "_screenshots")).string();
        std::error_code ec;
        std::filesystem::remove_all(s_shots, ec);
        std::filesystem::create_directories(s_shots);
        std::string error;
        ASSERT_TRUE(s_server.Start(s_root, &error)) << error;
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(s_server.Stop(), 0) << s_server.Log();
        std::error_code ec;
        if (!::testing::UnitTest::GetInstance()->Failed()) std::filesystem::remove_all(s_root, ec);
    }
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb";
        if (WantWindowManager() && !(std::filesystem::exists("/usr/bin/openbox") && std::filesystem::exists("/usr/bin/xcompmgr")))
            GTEST_SKIP() << "no openbox or xcompmgr";
        if (s_server.info().empty()) GTEST_SKIP() << "no demo server";
    }
    void TearDown() override {
        for (auto& c : clients_) {
            if (!c.driver || !c.driver->Running()) continue;
            EXPECT_EQ(c.driver->Stop(), 0) << c.driver->Log();
            const std::string log = c.driver->Log();
            EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
            EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
        }
        clients_.clear();
    }

    struct Client {
        std::shared_ptr<XServer> x;  // shared by the clients on one screen
        std::unique_ptr<ClientDriver> driver;
        std::string user, home, name;  // name: the test's and the user's
        int step = 0;
    };

    // A client as scripts/run starts it (its home made by the demo
    // profile), on a new X server, or on the screen of another client
    // (beside it, as a second program the user starts); the login page is
    // up. A second client of one user is told apart by its tag.
    Client& NewClient(const std::string& user, const std::string& tag = "", Client* screenOf = nullptr) {
        clients_.emplace_back();
        Client& c = clients_.back();
        c.user = user;
        c.name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + user +
                 (tag.empty() ? "" : "-" + tag);
        c.home = s_root + "/" + c.name;
        EXPECT_EQ(s_server.Profile(c.home, {"--user", user}), 0) << ReadText(c.home + "/profile.log");
        if (screenOf) {
            c.x = screenOf->x;
        } else {
            c.x = std::make_shared<XServer>();
            EXPECT_TRUE(c.x->Start(c.home + "/xvfb.log")) << ReadText(c.home + "/xvfb.log");
        }
        StartProgram(c);
        return c;
    }

    // The program on the client's X server, up to its login page.
    static void StartProgram(Client& c) {
        c.driver = std::make_unique<ClientDriver>(c.user, c.home, "");
        c.driver->SetProgram(VANTRO_PAGE_DRIVER);
        c.driver->SetLeakSuppressions(VANTRO_PAGE_DRIVER_LSAN);
        std::vector<std::string> env = {"DISPLAY=" + c.x->name(), "VANTRO_BACKEND=gtk", "NO_AT_BRIDGE=1", "LANG=C"};
        env.insert(env.end(), s_clientEnv.begin(), s_clientEnv.end());
        c.driver->SetEnvironment(env);
        EXPECT_TRUE(c.driver->Start()) << c.driver->Log();
        // The window shows once its page is in.
        EXPECT_TRUE(WaitUntil([&] { return c.driver->Visible("LoginWnd") == "1" && Find(c, "login.html", "#btnLogin").shown; },
                              60000))
            << c.driver->Log() << Eval(c, "login.html", "innerWidth + 'x' + innerHeight") << " "
            << c.driver->Order("origin", {"login.html"}, "origin", 10000);
    }

    // The program ends at once, as in a crash, and starts again as the
    // user starts it (same home, same screen).
    static void CrashAndRestart(Client& c) {
        c.driver->Kill();
        StartProgram(c);
    }

    static std::string Eval(Client& c, const std::string& page, const std::string& expression) {
        return c.driver->Order("eval", {page, expression}, "ret", 30000);
    }

    // The element's box on the screen: the page's view origin plus its
    // place in the document.
    static Box Find(Client& c, const std::string& page, const std::string& selector) {
        Box box;
        const std::string origin = c.driver->Order("origin", {page}, "origin", 10000);
        std::istringstream o(origin);
        int vx = 0, vy = 0, vw = 0, vh = 0;
        if (!(o >> vx >> vy >> vw >> vh)) return box;
        const std::string found = Eval(c, page,
            "(function (e) { if (!e) return ''; var r = e.getBoundingClientRect(), s = getComputedStyle(e);"
            " var shown = r.width > 0 && r.height > 0 && s.visibility === 'visible' && e.getClientRects().length > 0"
            "   && r.right > 0 && r.bottom > 0 && r.left < innerWidth && r.top < innerHeight;"
            " return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height),"
            "         shown ? 1 : 0, (e.value !== undefined && e.tagName !== 'LI' && e.tagName !== 'BUTTON' ? e.value : e.innerText)"
            "         .replace(/\\s+/g, ' ')].join('\\t'); })(document.querySelector(" + Quote(selector) + "))");
        // Fields by tab, as they are (the answer was unescaped once already).
        std::vector<std::string> f;
        for (size_t at = 0;;) {
            const size_t tab = found.find('\t', at);
            f.push_back(found.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        if (f.size() < 6) return box;
        box.x = vx + std::atoi(f[0].c_str());
        box.y = vy + std::atoi(f[1].c_str());
        box.w = std::atoi(f[2].c_str());
        box.h = std::atoi(f[3].c_str());
        box.shown = f[4] == "1" && box.x < vx + vw && box.y < vy + vh;
        box.text = f[5];
        return box;
    }

    // A warning box is up with its text: the text comes to its page after
    // the page has loaded, and on a loaded machine well after its buttons.
    static bool TipShown(Client& c) {
        return Find(c, "norvik_tooltip.html", "#btnOk").shown && !Find(c, "norvik_tooltip.html", "#text").text.empty();
    }

    static std::string Quote(const std::string& text) {
        std::string out = "'";
        for (char ch : text) {
            if (ch == '\'' || ch == '\\') out += '\\';
            out += ch;
        }
        return out + "'";
    }

    static bool Click(Client& c, const std::string& page, const std::string& selector, int times = 1,
                      unsigned button = 1) {
        const Box b = Find(c, page, selector);
        if (!b.shown) return false;
        c.x->Click(b.x + b.w / 2, b.y + b.h / 2, times, button);
        return true;
    }
    // Until the element stands in the same place twice a while apart: a
    // window sliding in from the task bar has stopped, so a click lands.
    static bool WaitStill(Client& c, const std::string& page, const std::string& selector, int ms = 15000) {
        Box last = Find(c, page, selector);
        return WaitUntil([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const Box now = Find(c, page, selector);
            const bool still = now.shown && last.shown && now.x == last.x && now.y == last.y && now.h == last.h;
            last = now;
            return still;
        }, ms);
    }
    static bool RightClick(Client& c, const std::string& page, const std::string& selector) {
        return Click(c, page, selector, 1, 3);
    }

    // Replaces the field's text as a user does: click (until the field has
    // the focus), select all and delete, type; once more when keys went
    // astray.
    static void TypeInto(Client& c, const std::string& page, const std::string& selector, const std::string& text) {
        const std::string focused = "document.activeElement === document.querySelector(" + Quote(selector) + ")";
        const std::string empty = "(function (e) { return !!e && (e.value !== undefined ? e.value : e.innerText) === ''; })("
                                  "document.querySelector(" + Quote(selector) + "))";
        bool ok = false;
        for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
            ASSERT_TRUE(Click(c, page, selector)) << page << " " << selector;
            if (!WaitUntil([&] { return Eval(c, page, focused) == "true"; }, 3000)) continue;
            // Emptied, and seen empty, before the keys: the whole text of a
            // slow try before would pass for this try's while its keys are
            // still on their way (and the field then held only their first).
            ASSERT_TRUE(c.x->Key(XK_a, XK_Control_L));
            ASSERT_TRUE(c.x->Key(XK_BackSpace));
            if (!WaitUntil([&] { return Eval(c, page, empty) == "true"; }, 10000)) continue;
            ASSERT_TRUE(c.x->Type(text)) << "no key for something in " << text;
            ok = WaitUntil([&] { return Find(c, page, selector).text == text; }, 10000);
        }
        EXPECT_TRUE(ok) << selector << ": " << Find(c, page, selector).text;
    }

    // The step's screenshot, kept beside the client's home; every element
    // named is shown on the screen and drawn. Windows paint a moment after
    // their documents change: the step waits a while for that.
    static void CheckStep(Client& c, const std::string& step, const std::string& page,
                          const std::vector<std::string>& selectors) {
        const std::string file = s_shots + "/" + c.name + "-" + std::to_string(++c.step) + "-" + step + ".png";
        // The document as it is now has been painted once two animation
        // frames have begun (else the screen may still show an older one).
        Eval(c, page, "(function () { window.vantroPainted = false; requestAnimationFrame(function () {"
                      " requestAnimationFrame(function () { window.vantroPainted = true; }); }); return ''; })()");
        WaitUntil([&] { return Eval(c, page, "window.vantroPainted") == "true"; }, 5000);
        std::vector<std::string> faults;
        Shot shot;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        do {
            faults.clear();
            shot = c.x->Screenshot();
            if (shot.Colours(0, 0, kWidth, kHeight) <= 2) faults.push_back("an empty screen");
            for (const std::string& s : selectors) {
                const Box b = Find(c, page, s);
                std::ostringstream where;
                where << s << " at " << b.x << "," << b.y << " " << b.w << "x" << b.h;
                if (!b.shown) faults.push_back(where.str() + " not shown");
                else if (b.x < 0 || b.y < 0 || b.x + b.w > kWidth || b.y + b.h > kHeight)
                    faults.push_back(where.str() + " off the screen");
                else if (shot.Colours(b.x, b.y, b.w, b.h) < 2)
                    faults.push_back(where.str() + " not drawn");
            }
            if (!faults.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        } while (!faults.empty() && std::chrono::steady_clock::now() < end);
        EXPECT_TRUE(shot.WritePng(file)) << file;
        for (const std::string& f : faults) ADD_FAILURE() << step << ": " << f << " (" << file << ")";
    }

    // Types the user's name and password into the login page and presses
    // Enter. A name the page fills in itself (the remembered one) is not
    // typed over: typing opens the remembered names' list, which may take
    // keys; the name is checked once more before Enter.
    static void LogIn(Client& c, const std::string& password) {
        const auto name = [&] { return Find(c, "login.html", "#name").text; };
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!WaitUntil([&] { return name() == c.user; }, attempt == 0 ? 3000 : 0)) {
                TypeInto(c, "login.html", "#name", c.user);
                c.x->Key(XK_Escape);  // the list of names, when it opened
            }
            TypeInto(c, "login.html", "#password", password);
            if (name() == c.user) break;
        }
        EXPECT_EQ(name(), c.user);
        ASSERT_TRUE(c.x->Key(XK_Return));
    }

    // A notice of the notice service for the user, as it pushes one.
    static std::string NoticeStanza(const std::string& id, const std::string& title, const std::string& senderJid) {
        return "<message type='notice' id='notice-" + id + "'><notice><id>" + id + "</id><title>" + title +
               "</title><body>" + id + "-body</body><bodysize>12</bodysize><sendjid>" + senderJid +
               "</sendjid><sendname>Office</sendname><time>" + std::to_string(std::time(nullptr)) +
               "</time><use>yes</use></notice></message>";
    }

    // The first person of the demo from the n-th (from 0) whose login the
    // chat window takes (three letters or more): login and name.
    static std::pair<std::string, std::string> Person(size_t n) {
        std::istringstream in(ReadText(s_server.folder() + "/people.txt"));
        std::string line;
        for (size_t i = 0; std::getline(in, line); ++i) {
            const size_t tab = line.find('\t');
            if (i >= n && tab != std::string::npos && tab >= 3) return {line.substr(0, tab), line.substr(tab + 1)};
        }
        return {};
    }

    // Logs in with the demo's password; the main panel is up.
    static void LogInTo(Client& c) {
        LogIn(c, s_server.info()["password"]);
        if (!::testing::Test::HasFatalFailure()) WaitForPanel(c);
    }

    // The clients log in together, and each one's panel shows.
    static void LogInAll(std::initializer_list<Client*> clients, const std::string& password) {
        for (Client* c : clients) {
            LogIn(*c, password);
            if (::testing::Test::HasFatalFailure()) return;
        }
        for (Client* c : clients) {
            WaitForPanel(*c);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }

    static void WaitForPanel(Client& c) {
        ASSERT_TRUE(WaitUntil([&] { return !Find(c, "jy_index.html", "#myName").text.empty(); }, 90000))
            << c.driver->Log();
        EXPECT_TRUE(WaitUntil([&] {
            return c.driver->Visible("MainPanelWnd") == "1" && c.driver->Visible("LoginWnd") == "0";
        }));
    }

    static inline std::string s_root, s_shots;
    // More variables for every client a test program starts (its session
    // bus, for one).
    static inline std::vector<std::string> s_clientEnv;
    static inline demo::Server s_server;
    std::deque<Client> clients_;  // a client's place never moves
};

}  // namespace desktop
