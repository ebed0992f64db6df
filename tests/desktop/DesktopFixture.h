// The fixture every desktop test shares: the demo server as scripts/run
// starts it, and clients as a user meets them: the real program with GTK
// windows and the project's pages in WebKit, each on an X server of its
// own. Tests type and click through the X server's test input (as a
// keyboard and mouse would), read the pages' documents through the page
// driver and take a screenshot of each step; a step's layout is checked
// loosely: the elements the user needs are shown, inside the screen and
// drawn (their pixels are not one flat colour), never pixel by pixel. The
// screenshots stay in "<test program>_screenshots" in the test's build
// folder. What the servers push (a notice, a mail in a user's mailbox)
// comes from the demo server's control socket: s_server.Deliver(...),
// s_server.Mail(...) and the cloud service's pushed message
// s_server.Push(...). A demo user's mailbox roams to the client as a mail
// account at its first login; the client polls it from its next start.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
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
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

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

// An Xvfb of its own (no window manager) with a connection for the test's
// input and screenshots.
class XServer {
public:
    ~XServer() { Stop(); }

    bool Start(const std::string& log) {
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
        display_ = XOpenDisplay(name_.c_str());
        int event, error, major, minor;
        return display_ && XTestQueryExtension(display_, &event, &error, &major, &minor);
    }
    void Stop() {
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
    // The left button held from one point to another, in a few steps.
    void Drag(int x0, int y0, int x1, int y1) {
        Move(x0, y0);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XSync(display_, False);
        for (int i = 1; i <= 4; ++i) Move(x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4);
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
    bool Key(KeySym sym, KeySym modifier = NoSymbol) {
        KeyCode code = XKeysymToKeycode(display_, sym);
        // Only a key with the symbol on its first or shifted level types it.
        const bool shifted = code && XkbKeycodeToKeysym(display_, code, 0, 0) != sym;
        if (shifted && XkbKeycodeToKeysym(display_, code, 0, 1) != sym) code = 0;
        KeyCode spare = 0;
        if (!code) {
            spare = code = SpareKey();
            if (!code) return false;
            KeySym both[2] = {sym, sym};
            XChangeKeyboardMapping(display_, code, 2, both, 1);
            XSync(display_, False);
            Pause(50);
        }
        KeySym mod = modifier;
        if (mod == NoSymbol && !spare && shifted) mod = XK_Shift_L;
        const KeyCode modCode = mod == NoSymbol ? 0 : XKeysymToKeycode(display_, mod);
        if (modCode) XTestFakeKeyEvent(display_, modCode, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        if (modCode) XTestFakeKeyEvent(display_, modCode, False, CurrentTime);
        XSync(display_, False);
        Pause(20);
        if (spare) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(display_, spare, 2, none, 1);
            XSync(display_, False);
            Pause(50);
        }
        return true;
    }

    Shot Screenshot() { return screen::Take(display_); }

private:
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
    pid_t pid_ = -1;
    std::string name_;
    Display* display_ = nullptr;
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
        s_shots = (std::filesystem::current_path() / (ProgramName() + "_screenshots")).string();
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
        std::unique_ptr<XServer> x;
        std::unique_ptr<ClientDriver> driver;
        std::string user, home, name;  // name: the test's and the user's
        int step = 0;
    };

    // A client as scripts/run starts it (its home made by the demo
    // profile), on a new X server; the login page is up.
    Client& NewClient(const std::string& user) {
        clients_.emplace_back();
        Client& c = clients_.back();
        c.user = user;
        c.name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + user;
        c.home = s_root + "/" + c.name;
        EXPECT_EQ(s_server.Profile(c.home, {"--user", user}), 0) << ReadText(c.home + "/profile.log");
        c.x = std::make_unique<XServer>();
        EXPECT_TRUE(c.x->Start(c.home + "/xvfb.log")) << ReadText(c.home + "/xvfb.log");
        c.driver = std::make_unique<ClientDriver>(user, c.home, "");
        c.driver->SetProgram(VANTRO_PAGE_DRIVER);
        c.driver->SetLeakSuppressions(VANTRO_PAGE_DRIVER_LSAN);
        c.driver->SetEnvironment({"DISPLAY=" + c.x->name(), "VANTRO_BACKEND=gtk", "NO_AT_BRIDGE=1", "LANG=C"});
        EXPECT_TRUE(c.driver->Start()) << c.driver->Log();
        // The window shows once its page is in.
        EXPECT_TRUE(WaitUntil([&] { return c.driver->Visible("LoginWnd") == "1" && Find(c, "login.html", "#btnLogin").shown; },
                              60000))
            << c.driver->Log() << Eval(c, "login.html", "innerWidth + 'x' + innerHeight") << " "
            << c.driver->Order("origin", {"login.html"}, "origin", 10000);
        return c;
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
    static bool RightClick(Client& c, const std::string& page, const std::string& selector) {
        return Click(c, page, selector, 1, 3);
    }

    // Replaces the field's text as a user does: click (until the field has
    // the focus), select all, type; once more when keys went astray.
    static void TypeInto(Client& c, const std::string& page, const std::string& selector, const std::string& text) {
        const std::string focused = "document.activeElement === document.querySelector(" + Quote(selector) + ")";
        bool ok = false;
        for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
            ASSERT_TRUE(Click(c, page, selector)) << page << " " << selector;
            if (!WaitUntil([&] { return Eval(c, page, focused) == "true"; }, 3000)) continue;
            ASSERT_TRUE(c.x->Key(XK_a, XK_Control_L));
            ASSERT_TRUE(c.x->Type(text)) << "no key for something in " << text;
            ok = WaitUntil([&] { return Find(c, page, selector).text == text; }, 3000);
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

    // Types the user's name and password into the login page and presses Enter.
    static void LogIn(Client& c, const std::string& password) {
        TypeInto(c, "login.html", "#name", c.user);
        TypeInto(c, "login.html", "#password", password);
        ASSERT_TRUE(c.x->Key(XK_Return));
    }

    static void WaitForPanel(Client& c) {
        ASSERT_TRUE(WaitUntil([&] { return !Find(c, "jy_index.html", "#myName").text.empty(); }, 90000))
            << c.driver->Log();
        EXPECT_TRUE(WaitUntil([&] {
            return c.driver->Visible("MainPanelWnd") == "1" && c.driver->Visible("LoginWnd") == "0";
        }));
    }

    static inline std::string s_root, s_shots;
    static inline demo::Server s_server;
    std::deque<Client> clients_;  // a client's place never moves
};

}  // namespace desktop
