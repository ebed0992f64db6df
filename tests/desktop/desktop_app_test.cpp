// The client as a desktop application under a window manager (openbox; the
// shared fixture, DesktopFixture.h): windows moved by their title area,
// clicks through the shadows, the tray indicator and the desktop's
// notifications (a notification service of the test's own on a session bus
// of its own), the new-message popup, two clients on one screen, the close
// prompt, a forced logout's text, a language change followed by "Log in
// again", and SIGTERM while a file goes out.
#include <X11/Xatom.h>
#include <gio/gio.h>
#include <sys/prctl.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "DesktopFixture.h"

namespace {

using demo::ReadText;
using demo::WaitUntil;

struct Point {
    int x = 0, y = 0;
};

// org.freedesktop.Notifications on a bus of the test's own: what the clients
// post, and the user's click on one of them; a tray host's watcher beside it.
class Notifications {
public:
    struct Posted {
        uint32_t id = 0;
        std::string sender, app, summary, body;
        bool hasDefault = false;
    };

    bool Start(const std::string& folder) {
        address_ = "unix:path=" + folder + "/bus";
        daemon_ = demo::Spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + address_},
                              folder + "/dbus.log");
        if (daemon_ <= 0 || !WaitUntil([&] { return std::filesystem::exists(folder + "/bus"); }, 10000)) return false;
        thread_ = std::thread([this] { Run(); });
        return WaitUntil([&] { return ready_.load(); }, 10000) && owned_;
    }
    void Stop() {
        if (loop_) g_main_loop_quit(loop_);
        if (thread_.joinable()) thread_.join();
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            demo::WaitExit(daemon_);
        }
        daemon_ = -1;
    }
    const std::string& address() const { return address_; }
    std::vector<Posted> posted() {
        std::lock_guard<std::mutex> g(lock_);
        return posted_;
    }
    // The user clicks the notification (its default action).
    bool Click(const Posted& p) {
        return g_dbus_connection_emit_signal(connection_, p.sender.c_str(), "/org/freedesktop/Notifications",
                                             "org.freedesktop.Notifications", "ActionInvoked",
                                             g_variant_new("(us)", p.id, "default"), nullptr) != FALSE;
    }

private:
    static constexpr const char* kInterface =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
        "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
        "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
        "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
        "</interface></node>";

    // A panel's tray as the desktop has one: the StatusNotifierItem
    // watcher, with its host registered, takes the client's icon.
    static constexpr const char* kWatcher =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "</interface></node>";
    static void OnWatcherCall(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                              GDBusMethodInvocation* call, gpointer) {
        g_dbus_method_invocation_return_value(call, nullptr);
    }
    static GVariant* OnWatcherProperty(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                       GError**, gpointer) {
        const std::string n = name;
        if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (n == "ProtocolVersion") return g_variant_new_int32(0);
        return g_variant_new_strv(nullptr, 0);
    }
    bool OwnName(const char* name) {
        GVariant* r = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        guint32 answer = 0;
        if (r) {
            g_variant_get(r, "(u)", &answer);
            g_variant_unref(r);
        }
        return answer == 1;
    }

    static void OnCall(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                       GVariant* args, GDBusMethodInvocation* call, gpointer self) {
        auto* n = static_cast<Notifications*>(self);
        const std::string m = method;
        if (m == "Notify") {
            const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            guint32 replaces = 0;
            GVariantIter* actions = nullptr;
            GVariant* hints = nullptr;
            gint32 timeout = 0;
            g_variant_get(args, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                          &timeout);
            Posted p;
            p.sender = sender;
            p.app = app;
            p.summary = summary;
            p.body = body;
            const char* action = nullptr;
            for (int i = 0; g_variant_iter_next(actions, "&s", &action); ++i)
                if (i % 2 == 0 && std::string(action) == "default") p.hasDefault = true;
            g_variant_iter_free(actions);
            g_variant_unref(hints);
            {
                std::lock_guard<std::mutex> g(n->lock_);
                p.id = uint32_t(n->posted_.size() + 1);
                n->posted_.push_back(p);
            }
            g_dbus_method_invocation_return_value(call, g_variant_new("(u)", p.id));
        } else if (m == "GetCapabilities") {
            const char* caps[] = {"actions", "body", nullptr};
            g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
        } else if (m == "GetServerInformation") {
            g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "test", "vantro", "1", "1.2"));
        } else {
            g_dbus_method_invocation_return_value(call, nullptr);
        }
    }

    void Run() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (connection_) {
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
            static const GDBusInterfaceVTable vtable = {OnCall, nullptr, nullptr, {}};
            g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", info->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(info);
            GDBusNodeInfo* watcher = g_dbus_node_info_new_for_xml(kWatcher, nullptr);
            static const GDBusInterfaceVTable watcherTable = {OnWatcherCall, OnWatcherProperty, nullptr, {}};
            g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", watcher->interfaces[0],
                                              &watcherTable, this, nullptr, nullptr);
            g_dbus_node_info_unref(watcher);
            owned_ = OwnName("org.freedesktop.Notifications") && OwnName("org.kde.StatusNotifierWatcher");
        }
        if (error) g_error_free(error);
        ready_ = true;
        g_main_loop_run(loop_);
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::string address_;
    pid_t daemon_ = -1;
    std::thread thread_;
    std::atomic<bool> ready_{false};
    bool owned_ = false;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::mutex lock_;
    std::vector<Posted> posted_;
};

// Processes this test inherits once their parent left them (it is their
// subreaper): the client a restart started.
std::vector<pid_t> Orphans(const std::string& name) {
    std::vector<pid_t> found;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = e.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == getpid() && state != 'Z' && line.substr(open + 1, close - open - 1) == name)
            found.push_back(pid_t(std::atoi(pid.c_str())));
    }
    return found;
}

bool Ended(pid_t pid, int ms, int* status) {
    return WaitUntil([&] { return waitpid(pid, status, WNOHANG) == pid; }, ms);
}

// The CPU time the process has used so far (all its threads), in ms.
double CpuMs(pid_t pid) {
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    unsigned long utime = 0, stime = 0;
    if (close == std::string::npos ||
        std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Each thread's CPU time so far (ms) by "name tid", to tell which one
// works while the program should rest.
std::map<std::string, double> ThreadCpuMs(pid_t pid) {
    std::map<std::string, double> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const std::string stat = ReadText((e.path() / "stat").string());
        const size_t open = stat.find('('), close = stat.rfind(')');
        unsigned long utime = 0, stime = 0;
        if (open == std::string::npos || close == std::string::npos ||
            std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                        &stime) != 2)
            continue;
        out[stat.substr(open + 1, close - open - 1) + " " + e.path().filename().string()] =
            double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    }
    return out;
}

// The threads that used CPU between two readings, busiest first.
std::string BusyThreads(const std::map<std::string, double>& before, const std::map<std::string, double>& after) {
    std::vector<std::pair<double, std::string>> busy;
    for (const auto& [name, ms] : after) {
        const auto was = before.find(name);
        const double used = ms - (was == before.end() ? 0 : was->second);
        if (used > 0) busy.emplace_back(used, name);
    }
    std::sort(busy.rbegin(), busy.rend());
    std::ostringstream out;
    for (const auto& [ms, name] : busy) out << name << ": " << ms << " ms; ";
    return out.str();
}

// A 32-bit list property of a window (atoms, windows, cardinals).
std::vector<unsigned long> Property(Display* d, ::Window w, const char* name, Atom type) {
    Atom got = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, type, &got, &format, &count, &left,
                           &data) == Success &&
        data && format == 32) {
        auto* values = reinterpret_cast<unsigned long*>(data);
        out.assign(values, values + count);
    }
    if (data) XFree(data);
    return out;
}

bool HasAtom(Display* d, ::Window w, const char* property, const char* atom) {
    const std::vector<unsigned long> atoms = Property(d, w, property, XA_ATOM);
    return std::find(atoms.begin(), atoms.end(), XInternAtom(d, atom, False)) != atoms.end();
}

class DesktopApp : public desktop::DesktopDemo {
protected:
    static void SetUpTestSuite() {
        // Under openbox unless a run without a window manager is asked for.
        const char* wm = getenv("VANTRO_DESKTOP_WM");
        desktop::WantWindowManager() = !(wm && std::string(wm) == "none");
        DesktopDemo::SetUpTestSuite();
        // Whatever a restarted client leaves behind comes to us.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        ASSERT_TRUE(s_notifications.Start(s_root)) << ReadText(s_root + "/dbus.log");
        s_clientEnv = {"DBUS_SESSION_BUS_ADDRESS=" + s_notifications.address()};
    }
    static void TearDownTestSuite() {
        s_notifications.Stop();
        DesktopDemo::TearDownTestSuite();
    }
    void TearDown() override {
        DesktopDemo::TearDown();
        // A restarted client a failed step left running goes with the test.
        for (pid_t pid : Orphans("vantro")) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Where the page's view stands on the screen.
    static Point ViewOrigin(Client& c, const std::string& page) {
        std::istringstream o(c.driver->Order("origin", {page}, "origin", 10000));
        Point p{-1, -1};
        o >> p.x >> p.y;
        return p;
    }

    // The client's own top-level X window showing the page (inside the
    // manager's frame, if any): the topmost window of the client's process
    // that holds the page's view origin. 0 when the page is not shown.
    static ::Window PageWindow(Client& c, const std::string& page) {
        const Point at = ViewOrigin(c, page);
        if (at.x < 0) return 0;
        Display* d = c.x->display();
        const ::Window root = DefaultRootWindow(d);
        const unsigned long pid = static_cast<unsigned long>(c.driver->pid());
        // Depth first: the window itself, or one of a frame's children.
        std::function<::Window(::Window, int)> own = [&](::Window w, int depth) -> ::Window {
            const std::vector<unsigned long> p = Property(d, w, "_NET_WM_PID", XA_CARDINAL);
            if (!p.empty() && p[0] == pid) return w;
            ::Window r = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            ::Window found = 0;
            if (depth < 3 && XQueryTree(d, w, &r, &parent, &children, &n))
                for (unsigned i = n; i-- > 0 && !found;) found = own(children[i], depth + 1);
            if (children) XFree(children);
            return found;
        };
        ::Window r = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        ::Window found = 0;
        if (XQueryTree(d, root, &r, &parent, &children, &n)) {
            for (unsigned i = n; i-- > 0 && !found;) {  // the top first
                XWindowAttributes a{};
                if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
                int x = 0, y = 0;
                ::Window child = 0;
                XTranslateCoordinates(d, children[i], root, 0, 0, &x, &y, &child);
                if (at.x < x || at.y < y || at.x >= x + a.width || at.y >= y + a.height) continue;
                found = own(children[i], 0);
            }
        }
        if (children) XFree(children);
        return found;
    }

    // Override-redirect windows mapped on the client's screen: the shadows.
    static int Overlays(Client& c) {
        Display* d = c.x->display();
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        int count = 0;
        if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return 0;
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(d, children[i], &a) && a.override_redirect && a.map_state == IsViewable &&
                a.width > 50)
                ++count;
        }
        if (children) XFree(children);
        return count;
    }

    // The user drags with the left button held, in small steps.
    static void Drag(Client& c, Point from, Point by) {
        Display* d = c.x->display();
        XTestFakeMotionEvent(d, -1, from.x, from.y, CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XSync(d, False);
        for (int i = 1; i <= 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            XTestFakeMotionEvent(d, -1, from.x + by.x * i / 10, from.y + by.y * i / 10, CurrentTime);
            XSync(d, False);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XSync(d, False);
    }

    // The close prompt over the panel: the user keeps the program and hides
    // the panel.
    static void CloseToTray(Client& c) {
        ASSERT_TRUE(Click(c, "jy_index.html", "#btnExit"));
        ASSERT_TRUE(WaitUntil([&] { return TipShown(c); }, 20000))
            << c.driver->Log();
        const desktop::Box box = Find(c, "norvik_tooltip.html", "#tip");
        EXPECT_LT(box.h, 300) << "the prompt fits its question and answers";
        CheckStep(c, "close-prompt", "norvik_tooltip.html", {"#text", "#btnOk", "#btnCancel"});
        ASSERT_TRUE(Click(c, "norvik_tooltip.html", "input[value=min]"));
        ASSERT_TRUE(Click(c, "norvik_tooltip.html", "#btnOk"));
        ASSERT_TRUE(WaitUntil([&] { return c.driver->Visible("MainPanelWnd") == "0"; }, 20000));
    }

    // The top-level window the window manager lists (_NET_CLIENT_LIST)
    // under that title; 0 when none.
    static ::Window ManagedWindow(Client& c, const std::string& title) {
        Display* d = c.x->display();
        const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
        ::Window found = 0;
        for (unsigned long w : Property(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW)) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, left = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False, utf8, &type, &format,
                                   &count, &left, &data) == Success && data &&
                std::string(reinterpret_cast<char*>(data), count) == title)
                found = w;
            if (data) XFree(data);
        }
        return found;
    }
    // Minimised as the window manager says (_NET_WM_STATE_HIDDEN).
    static bool Iconic(Client& c, ::Window w) {
        Display* d = c.x->display();
        const Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
        for (unsigned long a : Property(d, w, "_NET_WM_STATE", XA_ATOM))
            if (a == hidden) return true;
        return false;
    }
    static std::vector<unsigned long> Property(Display* d, ::Window w, const char* name, Atom kind) {
        std::vector<unsigned long> out;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, kind, &type, &format, &count, &left,
                               &data) == Success && data && format == 32) {
            const unsigned long* values = reinterpret_cast<unsigned long*>(data);
            out.assign(values, values + count);
        }
        if (data) XFree(data);
        return out;
    }

    static inline Notifications s_notifications;
};

// Under openbox (and once more without a window manager): the panel moves
// by its title; a chat's input and buttons take the clicks with the shadows
// present; the message, received while the other's panel is hidden through
// the close prompt, posts the new-message notification, whose click shows
// that panel with the message unread; the indicator's first item shows it
// too; after "Log in again" the close prompt still answers; a full-screen
// program is what the busy rule sees.
TEST_F(DesktopApp, WindowsAndTray) {
    const std::string password = s_server.info()["password"];
    Client& a = NewClient(s_server.info()["user1"]);
    Client& b = NewClient(s_server.info()["user2"]);
    if (HasFailure()) return;
    ASSERT_EQ(a.x->HasWindowManager(), desktop::WantWindowManager());
    LogIn(a, password);
    LogIn(b, password);
    if (HasFatalFailure()) return;
    WaitForPanel(a);
    WaitForPanel(b);
    if (HasFatalFailure()) return;

    // The panel's title strip moves it (its page's own area, as Windows
    // gave the press to the page's window first).
    const Point before = ViewOrigin(a, "jy_index.html");
    Drag(a, Point{before.x + 140, before.y + 12}, Point{-200, 90});
    EXPECT_TRUE(WaitUntil([&] {
        const Point now = ViewOrigin(a, "jy_index.html");
        return std::abs(now.x - (before.x - 200)) <= 4 && std::abs(now.y - (before.y + 90)) <= 4;
    }, 5000)) << before.x << "," << before.y << " -> " << ViewOrigin(a, "jy_index.html").x << ","
              << ViewOrigin(a, "jy_index.html").y;

    // B keeps the program and hides the panel (the close prompt).
    CloseToTray(b);
    if (HasFatalFailure()) return;

    // A chat, typed into and sent with its button while shadows stand around it.
    const std::string name = s_server.info()["name2"];
    bool found = false;
    for (int tries = 0; tries < 30 && !found; ++tries) {
        TypeInto(a, "jy_index.html", "#search", name);
        if (HasFailure()) return;
        found = WaitUntil([&] { return Find(a, "jy_index.html", "#searchList li").text.find(name) != std::string::npos; },
                          2000);
    }
    ASSERT_TRUE(found);
    ASSERT_TRUE(Click(a, "jy_index.html", "#searchList li", 2));
    ASSERT_TRUE(WaitUntil([&] { return Find(a, "dialog.html", "#headName").text == name; }, 30000));
    // The result's click showed its person card beside the panel, now over
    // the middle of the chat's input: the user clicks the input's free left
    // end once the card is there.
    WaitUntil([&] { return Find(a, "info.html", "#card").shown; }, 5000);
    // The panel's and the chat's shadows where the desktop composes; none
    // (no black frames) where it does not.
    if (a.x->HasWindowManager())
        EXPECT_GE(Overlays(a), 2);
    else
        EXPECT_EQ(Overlays(a), 0);
    const std::string text = "Sent with the button 😀";
    bool typed = false;
    for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
        const desktop::Box input = Find(a, "dialog.html", "#input");
        ASSERT_TRUE(input.shown);
        a.x->Click(input.x + 16, input.y + input.h / 2);
        if (!WaitUntil([&] { return Eval(a, "dialog.html", "document.activeElement.id") == "input"; }, 3000)) continue;
        ASSERT_TRUE(a.x->Key(XK_a, XK_Control_L));
        ASSERT_TRUE(a.x->Type(text));
        typed = WaitUntil([&] { return Find(a, "dialog.html", "#input").text == text; }, 3000);
    }
    ASSERT_TRUE(typed) << Find(a, "dialog.html", "#input").text;
    ASSERT_TRUE(Click(a, "dialog.html", "#btnSend"));
    EXPECT_TRUE(WaitUntil([&] { return Find(a, "dialog.html", "#messages").text.find(text) != std::string::npos; }));
    CheckStep(a, "sent", "dialog.html", {"#headName", "#input", "#btnSend"});
    // B, whose chat is closed, hears of it from the desktop's notification
    // service; its click shows B's panel with the message unread.
    Notifications::Posted note;
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& p : s_notifications.posted())
            if (p.body == "You have new messages") note = p;
        return note.id != 0;
    }, 30000)) << b.driver->Log();
    EXPECT_EQ(note.app, "Vantro");
    EXPECT_TRUE(note.hasDefault);
    ASSERT_TRUE(s_notifications.Click(note));
    EXPECT_TRUE(WaitUntil([&] { return b.driver->Visible("MainPanelWnd") == "1"; }, 20000));
    EXPECT_TRUE(WaitUntil([&] { return Find(b, "jy_index.html", "#badgeAll").text == "1"; }, 20000))
        << Find(b, "jy_index.html", "#recentList").text;
    EXPECT_NE(Find(b, "jy_index.html", "#recentList li").text.find(text), std::string::npos)
        << Find(b, "jy_index.html", "#recentList").text;
    CheckStep(b, "unread", "jy_index.html", {"#badgeAll", "#recentList li"});

    // A balloon of its own (the display mode chosen again on the
    // indicator's menu: the modes' submenu, the in-place entry) reaches the
    // service too.
    EXPECT_EQ(b.driver->Order("tray", {"3.1"}, "tray", 10000), "1");
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& p : s_notifications.posted())
            if (p.body.rfind("Panel display is now", 0) == 0) return true;
        return false;
    }, 20000)) << b.driver->Log();

    // The indicator's first item shows the panel the close prompt hid; the
    // prompt works again.
    CloseToTray(b);
    if (HasFatalFailure()) return;
    EXPECT_EQ(b.driver->Order("tray", {"0"}, "tray", 10000), "1");
    EXPECT_TRUE(WaitUntil([&] { return b.driver->Visible("MainPanelWnd") == "1"; }, 20000));

    // "Log in again" (no new language: the same process) and in again: the
    // close prompt still answers.
    EXPECT_EQ(b.driver->Order("tray", {"4"}, "tray", 10000), "1");
    ASSERT_TRUE(WaitUntil([&] { return b.driver->Visible("LoginWnd") == "1" && Find(b, "login.html", "#btnLogin").shown; },
                          30000));
    LogIn(b, password);
    if (HasFatalFailure()) return;
    WaitForPanel(b);
    if (HasFatalFailure()) return;
    CloseToTray(b);
    if (HasFatalFailure()) return;

    // Another program full screen in front (the manager's hints; none
    // without a manager) is what the busy rule finds at both corners of the
    // screen; gone, it is not.
    if (!b.x->HasWindowManager()) return;
    Display* d = b.x->display();
    ::Window full = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 400, 300, 0, 0, 0);
    Atom state = XInternAtom(d, "_NET_WM_STATE", False), fullscreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(d, full, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&fullscreen), 1);
    unsigned long me = static_cast<unsigned long>(getpid());
    XChangeProperty(d, full, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&me), 1);
    XMapWindow(d, full);
    XSync(d, False);
    auto pidAt = [&](int x, int y) { return b.driver->Order("pidat", {std::to_string(x), std::to_string(y)}, "pidat", 10000); };
    const std::string mine = std::to_string(getpid());
    EXPECT_TRUE(WaitUntil([&] { return pidAt(0, 0) == mine && pidAt(desktop::kWidth - 1, desktop::kHeight - 1) == mine; },
                          10000));
    XDestroyWindow(d, full);
    XSync(d, False);
    EXPECT_TRUE(WaitUntil([&] { return pidAt(0, 0) != mine; }, 10000));

    // A window in front that turns full screen only later counts from then.
    ::Window later = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 400, 300, 0, 0, 0);
    XChangeProperty(d, later, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&me), 1);
    XMapWindow(d, later);
    XSync(d, False);
    auto inFront = [&] {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        bool front = XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1,
                                        False, XA_WINDOW, &type, &format, &count, &left, &data) == Success &&
                     data && count == 1 && *reinterpret_cast<unsigned long*>(data) == later;
        if (data) XFree(data);
        return front;
    };
    ASSERT_TRUE(WaitUntil(inFront, 10000));
    EXPECT_NE(pidAt(0, 0), mine);
    XChangeProperty(d, later, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&fullscreen), 1);
    XSync(d, False);
    EXPECT_TRUE(WaitUntil([&] { return pidAt(0, 0) == mine; }, 10000));
    XDestroyWindow(d, later);
    XSync(d, False);
    EXPECT_TRUE(WaitUntil([&] { return pidAt(0, 0) != mine; }, 10000));
}

// A person's message while no chat shows it rises in the new-message popup
// with the sender's name, picture and text; the popup slides in whole,
// stays while the pointer rests on it, and slides out again off the screen
// (no sliver of it left by a window manager), and the program rests
// afterwards. The next one's click opens the chat (its window never opened
// yet), whose title moves it and whose minimise button takes it off the
// screen (with or without a window manager); opened again, it comes back.
// A popup's click opens its chat with the window open on another chat (the
// tab switches) and with the window closed. Three popups in a row each rise
// from the screen's bottom edge and rest on it.
TEST_F(DesktopApp, Popup) {
    const std::string user1 = s_server.info()["user1"], user2 = s_server.info()["user2"];
    const std::string jid1 = user1 + "@localhost", jid2 = user2 + "@localhost";
    const std::string name1 = s_server.info()["name1"];
    Client& b = NewClient(user2);
    if (HasFailure()) return;
    LogInTo(b);
    if (HasFatalFailure()) return;
    const char* kPopup = "msg_push.html";
    const auto chat = [&](const std::string& id, const std::string& body) {
        return "<message type='chat' id='" + id + "'><body>" + body + "</body><name>" + name1 + "</name><toname>" +
               s_server.info()["name2"] + "</toname></message>";
    };
    const auto shown = [&](const std::string& page) { return b.driver->Order("origin", {page}, "origin", 10000) != "-"; };
    const auto frame = [&](const std::string& page) {
        std::istringstream o(b.driver->Order("origin", {page}, "origin", 10000));
        desktop::Box box;
        box.shown = bool(o >> box.x >> box.y >> box.w >> box.h);
        return box;
    };
    b.x->Move(10, 10);  // the pointer over the popup would keep it
    // The program at rest (8 s, so a single periodic task weighs little),
    // in its share of a core, and which threads worked meanwhile.
    const pid_t pid = b.driver->pid();
    std::string busy;
    const auto rest = [&] {
        const auto threads = ThreadCpuMs(pid);
        const double before = CpuMs(pid);
        std::this_thread::sleep_for(std::chrono::seconds(8));
        const double share = (CpuMs(pid) - before) / 8000.0;
        busy = BusyThreads(threads, ThreadCpuMs(pid));
        return share;
    };
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double idleBefore = rest();

    // Risen whole: its full height, inside the screen at its right edge.
    // Only its frame is watched meanwhile: a question to its page may take
    // longer than the popup stays.
    desktop::Box risen;
    const auto riseWhole = [&] {
        return WaitUntil([&] {
            risen = frame(kPopup);
            // Resting on the screen's bottom edge (no task bar here).
            return risen.shown && risen.h >= 140 && std::abs(risen.y + risen.h - desktop::kHeight) <= 1 &&
                   risen.x + risen.w <= desktop::kWidth && risen.x + risen.w >= desktop::kWidth - 10;
        }, 30000);
    };
    const auto chatFrom = [&](const std::string& id, const std::string& body, const std::string& name) {
        return "<message type='chat' id='" + id + "'><body>" + body + "</body><name>" + name + "</name><toname>" +
               s_server.info()["name2"] + "</toname></message>";
    };
    // The popup's item clicked once it stands still; the chat then shows
    // that person in front.
    const auto openFromPopup = [&](const std::string& text, const std::string& name) {
        ASSERT_TRUE(riseWhole()) << risen.x << "," << risen.y << " " << risen.w << "x" << risen.h;
        b.x->Move(risen.x + risen.w / 2, risen.y + risen.h / 2);
        ASSERT_TRUE(WaitUntil([&] { return Find(b, kPopup, "#items li").text.find(text) != std::string::npos; }, 30000))
            << Find(b, kPopup, "#items").text;
        ASSERT_TRUE(WaitStill(b, kPopup, "#items li"));
        ASSERT_TRUE(Click(b, kPopup, "#items li"));
        ASSERT_TRUE(WaitUntil([&] { return shown("dialog.html") && Find(b, "dialog.html", "#headName").text == name; }, 30000))
            << Find(b, "dialog.html", "#headName").text;
        ::Window w = 0;
        EXPECT_TRUE(WaitUntil([&] {
            XWindowAttributes a{};
            w = PageWindow(b, "dialog.html");
            return w && XGetWindowAttributes(b.x->display(), w, &a) && a.map_state == IsViewable;
        }, 10000));
        // Brought forward: the window manager's active window.
        if (b.x->HasWindowManager()) {
            EXPECT_TRUE(WaitUntil([&] {
                const auto active = Property(b.x->display(), DefaultRootWindow(b.x->display()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
                return !active.empty() && active[0] == PageWindow(b, "dialog.html");
            }, 10000)) << name;
        }
        b.x->Move(10, 10);
    };
    ASSERT_EQ(s_server.Deliver(jid2, jid1, chat("pop-1", "Lunch at noon?")), "");
    ASSERT_TRUE(riseWhole()) << risen.x << "," << risen.y << " " << risen.w << "x" << risen.h << b.driver->Log();
    // The pointer resting on it keeps it up while it is read.
    b.x->Move(risen.x + risen.w / 2, risen.y + risen.h / 2);
    const desktop::Box item = Find(b, kPopup, "#items li");
    EXPECT_TRUE(item.shown);
    EXPECT_NE(item.text.find(name1), std::string::npos) << item.text;
    EXPECT_NE(item.text.find("Lunch at noon?"), std::string::npos) << item.text;
    // The sender's picture, or the first letter of the name where there is none.
    EXPECT_EQ(Eval(b, kPopup,
                   "(function (a) { var i = a && a.querySelector('img');"
                   " return i ? (i.complete && i.naturalWidth > 0 ? 'picture' : 'broken')"
                   " : a && a.firstChild && a.firstChild.nodeValue ? a.firstChild.nodeValue : 'blank'; })"
                   "(document.querySelector('#items li .avatar'))"),
              Eval(b, "jy_index.html",
                   "(function (a) { var i = a && a.querySelector('img');"
                   " return i ? (i.complete && i.naturalWidth > 0 ? 'picture' : 'broken')"
                   " : a && a.firstChild && a.firstChild.nodeValue ? a.firstChild.nodeValue : 'blank'; })"
                   "(document.querySelector('#recentList li[data-id=\"" + jid1 + "\"] .avatar'))"));
    CheckStep(b, "popup", kPopup, {"#items li", "#items li .avatar"});
    b.x->Move(10, 10);

    // Out after its display time, off the screen, and it stays off.
    EXPECT_TRUE(WaitUntil([&] { return !shown(kPopup); }, 20000)) << frame(kPopup).x << "," << frame(kPopup).y;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_FALSE(shown(kPopup)) << frame(kPopup).x << "," << frame(kPopup).y;

    // Three in a row, each a conversation's (a burst from one person is one
    // popup: the newest message with the conversation's count as the panel
    // shows it): each rises from the bottom edge and rests on it.
    std::vector<std::pair<std::string, std::string>> others;
    for (size_t n = 3; others.size() < 2 && n < 1000; ++n) {
        const auto person = Person(n);
        if (person.first.empty()) break;
        if (person.first != user1 && person.first != user2 && (others.empty() || others.back().first != person.first))
            others.push_back(person);
    }
    ASSERT_EQ(others.size(), 2u);
    for (size_t i = 0; i < 3; ++i)
        ASSERT_EQ(s_server.Deliver(jid2, jid1, chat("pop-row-" + std::to_string(i), "Row " + std::to_string(i))), "");
    for (size_t i = 0; i < others.size(); ++i)
        ASSERT_EQ(s_server.Deliver(jid2, others[i].first + "@localhost",
                                   chatFrom("pop-other-" + std::to_string(i), "Other " + std::to_string(i),
                                            others[i].second)),
                  "");
    const std::string burst = "#items li[data-key=\"chat:" + jid1 + "\"]";
    const std::string panelBadge = "#recentList li[data-id=\"" + jid1 + "\"] .badge";
    const std::string tops[] = {"Row 2", "Other 0", "Other 1"};
    for (size_t i = 0; i < 3; ++i) {
        // Seen while it rises (when the look comes in time): its bottom is
        // the screen's (the page's view follows its frame a step behind).
        desktop::Box rising;
        EXPECT_TRUE(WaitUntil([&] {
            rising = frame(kPopup);
            return rising.shown && rising.h > 1 && rising.x + rising.w <= desktop::kWidth;
        }, 30000)) << i;
        if (rising.h < 140) {
            EXPECT_LE(std::abs(rising.y + rising.h - desktop::kHeight), 9) << i << ": " << rising.y << "+" << rising.h;
        }
        // This one's own popup: its item comes first on the page as it rises
        // (a window manager may keep the one before it in place while it
        // slides out, which the frame alone would take for this one).
        const std::string row = tops[i];
        ASSERT_TRUE(WaitUntil([&] { return Find(b, kPopup, "#items li").text.find(row) != std::string::npos; }, 30000))
            << i << ": " << Find(b, kPopup, "#items").text;
        ASSERT_TRUE(riseWhole()) << i << ": " << risen.x << "," << risen.y << " " << risen.w << "x" << risen.h;
        if (i == 0) {
            EXPECT_TRUE(WaitUntil([&] {
                return Find(b, kPopup, burst + " .badge").text == Find(b, "jy_index.html", panelBadge).text;
            }, 10000)) << Find(b, kPopup, "#items").text << " / " << Find(b, "jy_index.html", panelBadge).text;
            EXPECT_EQ(Eval(b, kPopup, "String(document.querySelectorAll('" + burst + "').length)"), "1");
        }
        if (i == 2) CheckStep(b, "third-popup", kPopup, {"#items li"});
    }
    // The third one goes, and no other follows: hidden for longer than the
    // moment between one popup's slide and the next one's rise.
    EXPECT_TRUE(WaitUntil([&] {
        if (shown(kPopup)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return !shown(kPopup);
    }, 30000));

    // The next message's popup opens the chat (its window never opened).
    ASSERT_EQ(s_server.Deliver(jid2, jid1, chat("pop-2", "Or at one?")), "");
    ASSERT_TRUE(riseWhole()) << risen.x << "," << risen.y << " " << risen.w << "x" << risen.h;
    b.x->Move(risen.x + risen.w / 2, risen.y + risen.h / 2);
    ASSERT_TRUE(WaitUntil([&] { return Find(b, kPopup, "#items li").text.find("Or at one?") != std::string::npos; }, 30000))
        << Find(b, kPopup, "#items").text;
    ASSERT_TRUE(WaitStill(b, kPopup, "#items li"));
    ASSERT_TRUE(Click(b, kPopup, "#items li"));
    ASSERT_TRUE(WaitUntil([&] { return Find(b, "dialog.html", "#headName").text == name1; }, 30000));
    ASSERT_TRUE(WaitStill(b, "dialog.html", ".chat-main > .titlebar"));

    // Its title moves it.
    const desktop::Box title = Find(b, "dialog.html", ".chat-main > .titlebar");
    ASSERT_TRUE(title.shown);
    const Point start = ViewOrigin(b, "dialog.html");
    Drag(b, Point{title.x + 60, title.y + title.h / 2}, Point{-120, 70});
    EXPECT_TRUE(WaitUntil([&] {
        const Point now = ViewOrigin(b, "dialog.html");
        return std::abs(now.x - (start.x - 120)) <= 4 && std::abs(now.y - (start.y + 70)) <= 4;
    }, 5000)) << start.x << "," << start.y << " -> " << ViewOrigin(b, "dialog.html").x << ","
              << ViewOrigin(b, "dialog.html").y;
    CheckStep(b, "chat-moved", "dialog.html", {"#headName", "#input"});

    // Minimised, it leaves the screen (its window unmapped, by the manager
    // or without one); the conversation opened again on the panel brings
    // it back.
    const ::Window chatWindow = PageWindow(b, "dialog.html");
    ASSERT_NE(chatWindow, 0u);
    const Point placed = ViewOrigin(b, "dialog.html");
    ASSERT_TRUE(Click(b, "dialog.html", "#btnMin"));
    EXPECT_TRUE(WaitUntil([&] {
        XWindowAttributes a{};
        return XGetWindowAttributes(b.x->display(), chatWindow, &a) && a.map_state != IsViewable;
    }, 10000));
    ASSERT_TRUE(Click(b, "jy_index.html", "#recentList li[data-id=\"" + jid1 + "\"]", 2));
    EXPECT_TRUE(WaitUntil([&] { return shown("dialog.html") && Find(b, "dialog.html", "#input").shown; }, 20000));
    CheckStep(b, "chat-back", "dialog.html", {"#headName", "#input"});
    // Where it stood, with or without a window manager.
    const auto near = [](Point p, Point q) { return std::abs(p.x - q.x) <= 4 && std::abs(p.y - q.y) <= 4; };
    EXPECT_TRUE(WaitUntil([&] { return near(ViewOrigin(b, "dialog.html"), placed); }, 5000))
        << ViewOrigin(b, "dialog.html").x << "," << ViewOrigin(b, "dialog.html").y << " not " << placed.x << ","
        << placed.y;

    // With the window open on that chat, another person's popup opens that
    // person's chat: the window switches to its tab. (Each popup waits
    // for the one before it to go.)
    b.x->Move(10, 10);
    EXPECT_TRUE(WaitUntil([&] { return !shown(kPopup); }, 20000));
    const auto [loginD, nameD] = Person(3);
    ASSERT_FALSE(loginD.empty());
    const std::string jidD = loginD + "@localhost";
    ASSERT_EQ(s_server.Deliver(jid2, jidD, chatFrom("pop-3", "A word from another", nameD)), "");
    openFromPopup("A word from another", nameD);
    if (HasFatalFailure()) return;
    CheckStep(b, "popup-switched-tab", "dialog.html", {"#headName", "#tabs li.selected"});
    // With the window closed, a popup opens it again on its chat, where
    // the window stood (not in the corner where a closed one is put away).
    const Point closedAt = ViewOrigin(b, "dialog.html");
    ASSERT_TRUE(Click(b, "dialog.html", "#btnExit"));
    EXPECT_TRUE(WaitUntil([&] { return !shown("dialog.html") && !shown(kPopup); }, 20000));
    ASSERT_EQ(s_server.Deliver(jid2, jid1, chat("pop-4", "Back again")), "");
    openFromPopup("Back again", name1);
    if (HasFatalFailure()) return;
    CheckStep(b, "popup-reopened", "dialog.html", {"#headName", "#input"});
    EXPECT_TRUE(WaitUntil([&] { return near(ViewOrigin(b, "dialog.html"), closedAt); }, 5000))
        << ViewOrigin(b, "dialog.html").x << "," << ViewOrigin(b, "dialog.html").y << " not " << closedAt.x << ","
        << closedAt.y;

    // Everything read, the chat closed and the popups gone, the program
    // rests as it did before them (a slide left running took a fifth of a
    // core). The figure itself is the idle benchmark's (bench/idle).
    EXPECT_TRUE(WaitUntil([&] { return !shown(kPopup); }, 20000));
    ASSERT_TRUE(Click(b, "dialog.html", "#btnExit"));
    EXPECT_TRUE(WaitUntil([&] { return !shown("dialog.html") && !shown(kPopup); }, 20000));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double idleAfter = rest();
    // Closed and opened again, it comes back where it was (not in the
    // middle, nor in the corner a window shown again went to).
    ASSERT_TRUE(Click(b, "jy_index.html", "#recentList li[data-id=\"" + jid1 + "\"]", 2));
    EXPECT_TRUE(WaitUntil([&] { return shown("dialog.html") && near(ViewOrigin(b, "dialog.html"), placed); }, 20000))
        << ViewOrigin(b, "dialog.html").x << "," << ViewOrigin(b, "dialog.html").y << " not " << placed.x << ","
        << placed.y;
    // The conversation reaches the page after the window is up.
    EXPECT_TRUE(WaitUntil([&] { return Find(b, "dialog.html", "#headName").text == name1; }, 20000))
        << Find(b, "dialog.html", "#headName").text;
    CheckStep(b, "chat-reopened", "dialog.html", {"#headName", "#input"});
    std::printf("idle CPU before the popups %.1f%%, after them %.1f%% of a core\n", idleBefore * 100,
                idleAfter * 100);
    EXPECT_LT(idleAfter, std::max(0.02, idleBefore + 0.01)) << busy;
}

// A client started beside another opens its login window on top, with the
// focus, and not exactly where the other's stands; under a window manager
// it is in the task bar's list and Alt+Tab reaches it. The panel the hot
// key hides and shows again is not kept above other windows (the setting
// is off).
TEST_F(DesktopApp, Stacking) {
    Client& a = NewClient(s_server.info()["user1"]);
    if (HasFailure()) return;
    Client& b = NewClient(s_server.info()["user2"], "", &a);
    if (HasFailure()) return;
    Display* d = a.x->display();
    const ::Window root = DefaultRootWindow(d);
    ::Window first = 0, later = 0;
    ASSERT_TRUE(WaitUntil([&] { return (first = PageWindow(a, "login.html")) && (later = PageWindow(b, "login.html")); },
                          10000));
    EXPECT_NE(ViewOrigin(a, "login.html").x, ViewOrigin(b, "login.html").x);
    const auto active = [&] {
        const std::vector<unsigned long> w = Property(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return w.empty() ? ::Window(0) : ::Window(w[0]);
    };
    const auto focused = [&] {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        return focus;
    };
    if (a.x->HasWindowManager()) {
        EXPECT_TRUE(WaitUntil([&] { return active() == later; }, 10000)) << active() << " " << first << " " << later;
        // Above the other client's login window.
        const std::vector<unsigned long> stack = Property(d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
        std::ostringstream names;
        for (unsigned long w : stack) {
            char* name = nullptr;
            names << w << (XFetchName(d, ::Window(w), &name) && name ? std::string(" ") + name : std::string()) << "; ";
            if (name) XFree(name);
        }
        const auto at = [&](::Window w) { return std::find(stack.begin(), stack.end(), w) - stack.begin(); };
        EXPECT_GT(at(later), at(first)) << later << ": " << names.str();
        EXPECT_LT(at(later), long(stack.size())) << later << ": " << names.str();
        // In the task bar's and Alt+Tab's list (no tool window).
        EXPECT_FALSE(HasAtom(d, later, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR"));
        // A click on the other client's window (its corner the later one
        // leaves uncovered) takes the focus there.
        const Point corner = ViewOrigin(a, "login.html");
        a.x->Click(corner.x + 8, corner.y + 8);
        EXPECT_TRUE(WaitUntil([&] { return active() == first; }, 10000)) << active();
        // Alt+Tab, as a hand presses it, goes back to the later one.
        const auto key = [&](KeySym sym, bool down) {
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, CurrentTime);
            XSync(d, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        };
        key(XK_Alt_L, true);
        key(XK_Tab, true);
        key(XK_Tab, false);
        key(XK_Alt_L, false);
        EXPECT_TRUE(WaitUntil([&] { return active() == later; }, 10000)) << active();
    } else {
        EXPECT_TRUE(WaitUntil([&] { return focused() == later; }, 10000)) << focused() << " " << first << " " << later;
    }
    CheckStep(b, "later-login", "login.html", {"#name", "#btnLogin"});

    // The hot key hides the panel and shows it again: not kept above.
    EXPECT_EQ(b.driver->Stop(), 0) << b.driver->Log();
    LogInTo(a);
    if (HasFatalFailure()) return;
    // The second press once the hiding has reached the screen (the panel's
    // window is gone there), as a hand presses again after seeing it go.
    // The bounds are safety nets for a loaded machine, not timings.
    ASSERT_TRUE(a.x->Key(XK_d, XK_Alt_L));
    ASSERT_TRUE(WaitUntil([&] { return a.driver->Visible("MainPanelWnd") == "0"; }, 30000)) << a.driver->Log();
    ASSERT_TRUE(WaitUntil([&] { return PageWindow(a, "jy_index.html") == 0; }, 30000)) << a.driver->Log();
    ASSERT_TRUE(a.x->Key(XK_d, XK_Alt_L));
    ASSERT_TRUE(WaitUntil([&] { return a.driver->Visible("MainPanelWnd") == "1"; }, 30000)) << a.driver->Log();
    ::Window panel = 0;
    ASSERT_TRUE(WaitUntil([&] { return (panel = PageWindow(a, "jy_index.html")) != 0; }, 10000));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(HasAtom(d, panel, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"));
    CheckStep(a, "panel-again", "jy_index.html", {"#myName"});
}

// A second login of the account logs the first client out with the
// prompt's own words. The second then picks another language in its
// settings and chooses "Log in again" on the tray indicator: the client
// starts again through the launcher and speaks the new language; SIGTERM
// ends it promptly.
TEST_F(DesktopApp, Replaced) {
    const std::string password = s_server.info()["password"];
    const std::string user = s_server.info()["user1"];
    Client& first = NewClient(user);
    Client& second = NewClient(user, "again");
    if (HasFailure()) return;
    LogIn(first, password);
    if (HasFatalFailure()) return;
    WaitForPanel(first);
    LogIn(second, password);
    if (HasFatalFailure()) return;
    WaitForPanel(second);
    if (HasFatalFailure()) return;

    ASSERT_TRUE(WaitUntil([&] { return TipShown(first); }, 60000))
        << first.driver->Log();
    EXPECT_EQ(Find(first, "norvik_tooltip.html", "#text").text,
              "Your account has logged in somewhere else; you have been logged out here.");
    CheckStep(first, "replaced", "norvik_tooltip.html", {"#text", "#btnOk"});
    ASSERT_TRUE(Click(first, "norvik_tooltip.html", "#btnOk"));
    EXPECT_TRUE(WaitUntil([&] { return first.driver->Visible("LoginWnd") == "1"; }, 20000));

    // Another language in the settings, then "Log in again" (the fifth item:
    // the panel's entry, a separator, the OA home page, the display modes).
    ASSERT_TRUE(Click(second, "jy_index.html", "#btnSettings"));
    const bool settings = WaitUntil([&] { return Find(second, "jy_set.html", "#btnOk").shown; }, 20000);
    CheckStep(second, "settings", "", {});
    ASSERT_TRUE(settings) << second.driver->Visible("SettingWnd") << Eval(second, "jy_set.html", "document.readyState");
    Eval(second, "jy_set.html",
         "(function (s) { s.value = 'zh_cn'; s.dispatchEvent(new Event('change')); return s.value; })"
         "(document.getElementById('default_language'))");
    ASSERT_TRUE(Click(second, "jy_set.html", "#btnOk"));
    // The page says a new language applies after a restart.
    ASSERT_TRUE(WaitUntil([&] { return Find(second, "jy_set.html", "#dialogOk").shown; }, 10000));
    ASSERT_TRUE(Click(second, "jy_set.html", "#dialogOk"));
    EXPECT_TRUE(WaitUntil([&] { return second.driver->Visible("SettingWnd") == "0"; }, 20000));
    EXPECT_EQ(second.driver->Order("tray", {"4"}, "tray", 10000), "1");

    // The restarted client is ours to watch once the launcher has left it.
    EXPECT_GE(second.driver->WaitFor([](const e2e::ClientDriver::Fields& f) { return f.size() == 2 && f[0] == "exited"; },
                                     60000),
              0)
        << second.driver->Log();
    std::vector<pid_t> restarted;
    ASSERT_TRUE(WaitUntil([&] { return !(restarted = Orphans("vantro")).empty(); }, 60000)) << second.driver->Log();
    const bool chinese = WaitUntil([&] {
        for (const std::string& n : second.x->WindowNames())
            if (n == "登录") return true;
        return false;
    }, 90000);
    CheckStep(second, "restarted", "", {});
    const auto asked = std::chrono::steady_clock::now();
    kill(restarted[0], SIGTERM);
    int status = 0;
    const bool ended = Ended(restarted[0], 15000, &status);
    if (!ended) kill(restarted[0], SIGKILL);
    EXPECT_TRUE(chinese) << second.driver->Log();
    ASSERT_TRUE(ended);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Without a tray host (here without a session bus at all, so neither a
// StatusNotifierItem watcher nor notifications): the tray menu's entries are
// under the panel's settings button; the close prompt speaks of no tray, and
// its "minimise" leaves the panel minimised in the window manager's care (a
// task bar's click brings it back), never hidden; without a window manager,
// where nothing would show it again, closing only asks whether to exit and
// the panel stays; the settings word the close choice as minimising; another
// language chosen in the settings applies through "Log in again" from that
// menu.
TEST_F(DesktopApp, NoTrayHost) {
    const std::string password = s_server.info()["password"];
    s_clientEnv = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + s_root + "/no-bus"};
    Client& c = NewClient(s_server.info()["user1"]);
    s_clientEnv = {"DBUS_SESSION_BUS_ADDRESS=" + s_notifications.address()};
    if (HasFailure()) return;
    LogIn(c, password);
    if (HasFatalFailure()) return;
    WaitForPanel(c);
    if (HasFatalFailure()) return;
    const std::string kPanel = "jy_index.html";
    const auto entry = [](const std::string& id) { return ".menu li[data-menu=\"" + id + "\"]"; };
    const auto openMenu = [&] {
        return Click(c, kPanel, "#btnSettings") && WaitUntil([&] { return Find(c, kPanel, entry("tray-404")).shown; }, 5000);
    };

    // The settings button's menu: the settings, then the tray's entries.
    ASSERT_TRUE(openMenu());
    EXPECT_EQ(Find(c, kPanel, entry("tray-404")).text, "Log in again");
    EXPECT_EQ(Find(c, kPanel, entry("tray-400")).text, "Exit");
    EXPECT_NE(Find(c, kPanel, ".menu").text.find("Panel display"), std::string::npos) << Find(c, kPanel, ".menu").text;
    CheckStep(c, "settings-menu", kPanel, {entry("settings"), entry("tray-404"), entry("tray-400")});
    // "OA home" where the server named no OA address says so, in a box
    // centred over the panel it came from.
    ASSERT_TRUE(Click(c, kPanel, entry("tray-401")));
    ASSERT_TRUE(WaitUntil([&] { return TipShown(c); }, 20000)) << c.driver->Log();
    EXPECT_EQ(Find(c, "norvik_tooltip.html", "#text").text, "The server gave no address for the OA home page.");
    {
        const auto frame = [&](const std::string& page) {
            std::istringstream o(c.driver->Order("origin", {page}, "origin", 10000));
            desktop::Box b;
            o >> b.x >> b.y >> b.w >> b.h;
            return b;
        };
        const desktop::Box box = frame("norvik_tooltip.html"), panel = frame(kPanel);
        EXPECT_NEAR(box.x + box.w / 2, panel.x + panel.w / 2, 12) << box.x << " " << panel.x;
        EXPECT_NEAR(box.y + box.h / 2, panel.y + panel.h / 2, 12) << box.y << " " << panel.y;
    }
    CheckStep(c, "no-oa-address", "norvik_tooltip.html", {"#text", "#btnOk"});
    ASSERT_TRUE(Click(c, "norvik_tooltip.html", "#btnOk"));
    ASSERT_TRUE(WaitUntil([&] { return c.driver->Visible("WarnMessageWnd") != "1"; }, 10000));

    // Closed with "minimise": still there to come back to.
    ASSERT_TRUE(Click(c, kPanel, "#btnExit"));
    ASSERT_TRUE(WaitUntil([&] { return TipShown(c); }, 20000)) << c.driver->Log();
    const std::string kTip = "norvik_tooltip.html";
    if (c.x->HasWindowManager()) {
        EXPECT_EQ(Find(c, kTip, "#text").text, "Exit the program or minimise it?");
        EXPECT_EQ(Find(c, kTip, "#choice").text.find("tray"), std::string::npos) << Find(c, kTip, "#choice").text;
        ASSERT_TRUE(Click(c, kTip, "input[value=min]"));
        ASSERT_TRUE(Click(c, kTip, "#btnOk"));
    } else {
        EXPECT_EQ(Find(c, kTip, "#text").text, "Exit the program?");
        EXPECT_FALSE(Find(c, kTip, "#choice").shown);
        ASSERT_TRUE(Click(c, kTip, "#btnCancel"));
    }
    if (c.x->HasWindowManager()) {
        ::Window panel = 0;
        ASSERT_TRUE(WaitUntil([&] { return (panel = ManagedWindow(c, "Main panel")) != 0 && Iconic(c, panel); }, 20000))
            << panel;
        // Minimised where the desktop gives it back: in the task bar's and
        // Alt+Tab's list (no tool window while it waits there).
        Display* d = c.x->display();
        EXPECT_TRUE(WaitUntil([&] { return !HasAtom(d, panel, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR"); }, 10000));
        // The task bar's click: the window manager shows it again.
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = panel;
        e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(d, False);
        EXPECT_TRUE(WaitUntil([&] { return !Iconic(c, panel); }, 20000));
        EXPECT_TRUE(WaitUntil([&] { return HasAtom(d, panel, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR"); }, 10000))
            << "shown again, the panel is a tool window as before";
    } else {
        // Not exited, and nothing could show a minimised window again: the
        // panel stays, and so it does for its minimise button.
        EXPECT_TRUE(WaitUntil([&] { return c.driver->Visible("WarnMessageWnd") != "1"; }, 10000));
        ASSERT_TRUE(Click(c, kPanel, "#btnMin"));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(c.driver->Visible("MainPanelWnd"), "1");
        const std::vector<std::string> shown = c.x->WindowNames();
        EXPECT_NE(std::find(shown.begin(), shown.end(), "Main panel"), shown.end()) << "the panel is not on the screen";
    }
    CheckStep(c, "back", kPanel, {"#myName", "#btnSettings"});

    // Another language in the settings (the menu's first entry), then "Log
    // in again" from the menu: the client starts again speaking it.
    ASSERT_TRUE(openMenu());
    ASSERT_TRUE(Click(c, kPanel, entry("settings")));
    ASSERT_TRUE(WaitUntil([&] { return Find(c, "jy_set.html", "#btnOk").shown; }, 20000));
    CheckStep(c, "settings", "jy_set.html", {"#btnOk"});
    // No tray: the close choice that would go to one says it minimises.
    const auto closeChoice = [&] { return Eval(c, "jy_set.html", "document.getElementById('closeMin').textContent"); };
    EXPECT_TRUE(WaitUntil([&] { return closeChoice() == "Minimise"; }, 10000)) << closeChoice();
    Eval(c, "jy_set.html",
         "(function (s) { s.value = 'zh_cn'; s.dispatchEvent(new Event('change')); return s.value; })"
         "(document.getElementById('default_language'))");
    // The page says a new language applies after a restart (a click the
    // page took before it was ready is made again).
    bool said = false;
    for (int attempt = 0; attempt < 3 && !said; ++attempt) {
        ASSERT_TRUE(Click(c, "jy_set.html", "#btnOk"));
        said = WaitUntil([&] { return Find(c, "jy_set.html", "#dialogOk").shown; }, 5000);
    }
    ASSERT_TRUE(said);
    // It names where "Log in again" is without a tray.
    const std::string note = Eval(c, "jy_set.html", "document.querySelector('.dialog-text').textContent");
    EXPECT_NE(note.find("settings button"), std::string::npos) << note;
    ASSERT_TRUE(Click(c, "jy_set.html", "#dialogOk"));
    EXPECT_TRUE(WaitUntil([&] { return c.driver->Visible("SettingWnd") == "0"; }, 20000));
    ASSERT_TRUE(openMenu());
    ASSERT_TRUE(Click(c, kPanel, entry("tray-404")));
    EXPECT_GE(c.driver->WaitFor([](const e2e::ClientDriver::Fields& f) { return f.size() == 2 && f[0] == "exited"; },
                                60000),
              0)
        << c.driver->Log();
    std::vector<pid_t> restarted;
    ASSERT_TRUE(WaitUntil([&] { return !(restarted = Orphans("vantro")).empty(); }, 60000)) << c.driver->Log();
    const bool chinese = WaitUntil([&] {
        for (const std::string& n : c.x->WindowNames())
            if (n == "登录") return true;
        return false;
    }, 90000);
    CheckStep(c, "restarted", "", {});
    kill(restarted[0], SIGTERM);
    int status = 0;
    if (!Ended(restarted[0], 15000, &status)) kill(restarted[0], SIGKILL);
    EXPECT_TRUE(chinese) << c.driver->Log();
}

// SIGTERM while a file goes out (chosen in the desktop's file chooser) ends
// the client cleanly within seconds.
TEST_F(DesktopApp, Sigterm) {
    const std::string password = s_server.info()["password"];
    Client& a = NewClient(s_server.info()["user1"]);
    if (HasFailure()) return;
    LogIn(a, password);
    if (HasFatalFailure()) return;
    WaitForPanel(a);
    if (HasFatalFailure()) return;
    const std::string name = s_server.info()["name2"];
    bool found = false;
    for (int tries = 0; tries < 30 && !found; ++tries) {
        TypeInto(a, "jy_index.html", "#search", name);
        if (HasFailure()) return;
        found = WaitUntil([&] { return Find(a, "jy_index.html", "#searchList li").text.find(name) != std::string::npos; },
                          2000);
    }
    ASSERT_TRUE(found);
    ASSERT_TRUE(Click(a, "jy_index.html", "#searchList li", 2));
    ASSERT_TRUE(WaitUntil([&] { return Find(a, "dialog.html", "#headName").text == name; }, 30000));

    const std::string file = a.home + "/outbox/big.bin";
    std::filesystem::create_directories(a.home + "/outbox");
    {
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, 'v');
        for (int i = 0; i < 40; ++i) out << block;
    }
    ASSERT_TRUE(Click(a, "dialog.html", "#btnFile"));
    // The chooser takes a typed path.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The chooser's location field (Ctrl+L) takes a typed path.
    a.x->Click(600, 120);
    ASSERT_TRUE(a.x->Key(XK_l, XK_Control_L));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(a.x->Key(XK_a, XK_Control_L));
    ASSERT_TRUE(a.x->Type(file));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    CheckStep(a, "chooser", "", {});
    ASSERT_TRUE(a.x->Key(XK_Return));
    EXPECT_TRUE(WaitUntil([&] { return Find(a, "dialog.html", "#messages").text.find("big.bin") != std::string::npos; },
                          20000))
        << Find(a, "dialog.html", "#messages").text;
    CheckStep(a, "sending", "", {});
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(a.driver->Stop(15000), 0) << a.driver->Log();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
}

// A new installation for a company's server (scripts/run --server): no
// remembered user, so the "User name" field stands highest on the page. A
// click anywhere on it, its top edge too, takes the typing there. The
// demo's certificate is not trusted without its CA: the page says so and
// names the setting, instead of an error code.
TEST_F(DesktopApp, FirstLoginForAServer) {
    clients_.emplace_back();
    Client& c = clients_.back();
    c.user = s_server.info()["user1"];
    c.name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + c.user;
    c.home = s_root + "/" + c.name;
    std::filesystem::create_directories(c.home);
    const pid_t profile = demo::Spawn(
        {VANTRO_DEMO_PROFILE, "--server", "localhost:" + s_server.info()["port"]}, c.home + "/profile.log",
        {"HOME=" + c.home + "/home", "XDG_DATA_HOME=" + c.home + "/data", "XDG_CONFIG_HOME=" + c.home + "/config",
         "XDG_RUNTIME_DIR=" + c.home + "/run", "XDG_CACHE_HOME=" + c.home + "/cache", "LANG=C"});
    ASSERT_EQ(profile > 0 ? demo::WaitExit(profile) : -1, 0) << ReadText(c.home + "/profile.log");
    c.x = std::make_shared<desktop::XServer>();
    ASSERT_TRUE(c.x->Start(c.home + "/xvfb.log")) << ReadText(c.home + "/xvfb.log");
    StartProgram(c);
    if (HasFailure()) return;
    EXPECT_EQ(Eval(c, "login.html", "document.querySelectorAll('#users .user').length"), "0");
    const std::string focused = "document.activeElement && document.activeElement.id";
    const std::string name = "document.getElementById('name').value";
    // Each edge of the field and its middle, from the top: the focus goes
    // elsewhere first, so each click must bring it back.
    for (int part : {1, 2, 4, 6}) {
        SCOPED_TRACE(part);
        ASSERT_EQ(Eval(c, "login.html", "document.getElementById('password').focus(), ''"), "");
        const desktop::Box field = Find(c, "login.html", "#name");
        ASSERT_TRUE(field.shown);
        c.x->Click(field.x + field.w / 3, field.y + field.h * part / 8);
        EXPECT_TRUE(WaitUntil([&] { return Eval(c, "login.html", focused) == "name"; }, 3000))
            << Eval(c, "login.html", focused);
    }
    // What is typed then is the name.
    c.x->Key(XK_a, XK_Control_L);
    ASSERT_TRUE(c.x->Type(c.user));
    EXPECT_TRUE(WaitUntil([&] { return Eval(c, "login.html", name) == c.user; }, 3000)) << Eval(c, "login.html", name);
    EXPECT_EQ(Eval(c, "login.html", "document.getElementById('password').value"), "");
    c.x->Key(XK_Escape);  // the list of names, when it opened
    TypeInto(c, "login.html", "#password", s_server.info()["password"]);
    ASSERT_TRUE(c.x->Key(XK_Return));
    ASSERT_TRUE(WaitUntil([&] { return Find(c, "login.html", "#loginMessage").text.find("ca_file") != std::string::npos; },
                          60000))
        << Find(c, "login.html", "#loginMessage").text << c.driver->Log();
    const desktop::Box said = Find(c, "login.html", "#loginMessage");
    EXPECT_NE(said.text.find("not trusted"), std::string::npos) << said.text;
    EXPECT_EQ(said.text.find("-7"), std::string::npos) << said.text;
    // The words and the button stay inside the window.
    std::istringstream view(c.driver->Order("origin", {"login.html"}, "origin", 10000));
    int vx = 0, vy = 0, vw = 0, vh = 0;
    ASSERT_TRUE(view >> vx >> vy >> vw >> vh);
    const desktop::Box button = Find(c, "login.html", "#btnLogin");
    EXPECT_LE(said.y + said.h, vy + vh);
    EXPECT_LE(button.y + button.h, vy + vh) << button.y << "+" << button.h << " in " << vy << "+" << vh;
    CheckStep(c, "certificate-not-trusted", "login.html", {"#loginMessage", "#btnLogin"});
}

// A second client on the screen finds every hot key taken by the first:
// its box about that stands by itself in the middle of the screen, above
// the panel that comes after the login (not with the login window that
// goes), until it is answered; also above the first client's chat, which
// stands where the login window stood and is clicked, active, afterwards.
TEST_F(DesktopApp, HotKeyBoxAfterLogin) {
    Client& a = NewClient(s_server.info()["user1"]);
    if (HasFailure()) return;
    LogInTo(a);
    if (HasFatalFailure()) return;
    // The first client's chat, over the middle of the screen.
    const std::string name = s_server.info()["name2"];
    bool found = false;
    for (int tries = 0; tries < 30 && !found; ++tries) {
        TypeInto(a, "jy_index.html", "#search", name);
        if (HasFailure()) return;
        found = WaitUntil([&] { return Find(a, "jy_index.html", "#searchList li").text.find(name) != std::string::npos; },
                          2000);
    }
    ASSERT_TRUE(found);
    ASSERT_TRUE(Click(a, "jy_index.html", "#searchList li", 2));
    ASSERT_TRUE(WaitUntil([&] { return Find(a, "dialog.html", "#headName").text == name; }, 30000));
    Client& b = NewClient(s_server.info()["user2"], "", &a);
    if (HasFailure()) return;
    LogIn(b, s_server.info()["password"]);
    if (HasFatalFailure()) return;
    const char* kTip = "norvik_tooltip.html";
    ASSERT_TRUE(WaitUntil([&] { return TipShown(b); }, 60000)) << b.driver->Log();
    EXPECT_NE(Find(b, kTip, "#text").text.find("Alt+D"), std::string::npos) << Find(b, kTip, "#text").text;
    WaitForPanel(b);
    if (HasFatalFailure()) return;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // In the middle of the screen.
    std::istringstream o(b.driver->Order("origin", {kTip}, "origin", 10000));
    desktop::Box box;
    ASSERT_TRUE(o >> box.x >> box.y >> box.w >> box.h);
    EXPECT_LE(std::abs(box.x + box.w / 2 - desktop::kWidth / 2), 20) << box.x << "," << box.y << " " << box.w;
    EXPECT_LE(std::abs(box.y + box.h / 2 - desktop::kHeight / 2), 60) << box.x << "," << box.y << " " << box.h;
    // On top: the topmost window at its middle is the box's (its frame's).
    Display* d = b.x->display();
    const auto topAt = [&](int x, int y) {
        ::Window root = 0, parent = 0, *children = nullptr, top = 0;
        unsigned n = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n))
            for (unsigned i = n; i-- > 0 && !top;) {
                XWindowAttributes a{};
                if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.override_redirect)
                    continue;
                int wx = 0, wy = 0;
                ::Window child = 0;
                XTranslateCoordinates(d, children[i], DefaultRootWindow(d), 0, 0, &wx, &wy, &child);
                if (x >= wx && y >= wy && x < wx + a.width && y < wy + a.height) top = children[i];
            }
        if (children) XFree(children);
        return top;
    };
    const ::Window boxWindow = PageWindow(b, kTip);
    ASSERT_NE(boxWindow, 0u);
    // Where the X server shows it, whatever the program thinks: in the middle too.
    const auto placedInTheMiddle = [&] {
        XWindowAttributes at{};
        int x = 0, y = 0;
        ::Window child = 0;
        if (!XGetWindowAttributes(d, boxWindow, &at) ||
            !XTranslateCoordinates(d, boxWindow, DefaultRootWindow(d), 0, 0, &x, &y, &child))
            return std::string("gone");
        const bool middle = std::abs(x + at.width / 2 - desktop::kWidth / 2) <= 20 &&
                            std::abs(y + at.height / 2 - desktop::kHeight / 2) <= 60;
        return middle ? std::string() : std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(at.width) + "x" +
                                            std::to_string(at.height);
    };
    EXPECT_EQ(placedInTheMiddle(), "");
    const auto boxOnTop = [&] {
        const ::Window top = topAt(box.x + box.w / 2, box.y + box.h / 2);
        // The box's own top-level window: itself, or the manager's frame holding it.
        ::Window w = boxWindow;
        for (int depth = 0; depth < 4; ++depth) {
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(d, w, &root, &parent, &children, &n)) return false;
            if (children) XFree(children);
            if (!parent || parent == root) break;
            w = parent;
        }
        return top != 0 && w == top;
    };
    EXPECT_TRUE(WaitUntil(boxOnTop, 5000));
    // The other client's panel clicked stays below it.
    const desktop::Box panel = Find(a, "jy_index.html", "#myName");
    if (panel.shown) {
        a.x->Click(panel.x + 2, panel.y + 2);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_TRUE(boxOnTop());
    }
    // So does the other client's chat, standing where the login window
    // stood (the middle of the screen), clicked beside the box and made the
    // manager's active window: the manager's stacking keeps the box above.
    if (a.x->HasWindowManager()) {
        std::istringstream co(a.driver->Order("origin", {"dialog.html"}, "origin", 10000));
        desktop::Box chat;
        ASSERT_TRUE(co >> chat.x >> chat.y >> chat.w >> chat.h);
        const int mx = desktop::kWidth / 2, my = desktop::kHeight / 2;
        ASSERT_TRUE(mx > chat.x && my > chat.y && mx < chat.x + chat.w && my < chat.y + chat.h)
            << "the chat at " << chat.x << "," << chat.y << " " << chat.w << "x" << chat.h << " is not in the middle";
        const desktop::Box input = Find(a, "dialog.html", "#input");
        ASSERT_TRUE(input.shown);
        const int cx = input.x + 16, cy = input.y + input.h / 2;
        ASSERT_FALSE(cx >= box.x && cy >= box.y && cx < box.x + box.w && cy < box.y + box.h) << "the input is under the box";
        const ::Window chatWindow = PageWindow(a, "dialog.html");
        ASSERT_NE(chatWindow, 0u);
        const auto active = [&] {
            const auto w = Property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
            return w.empty() ? 0ul : w[0];
        };
        const auto stackedAt = [&](unsigned long w) {
            const auto order = Property(d, DefaultRootWindow(d), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
            return int(std::find(order.begin(), order.end(), w) - order.begin()) - int(order.size());
        };
        a.x->Click(cx, cy);
        EXPECT_TRUE(WaitUntil([&] { return active() == chatWindow; }, 10000))
            << "the chat is not active: " << active() << " for " << chatWindow;
        // Bottom to top: the box after the chat (both listed: below 0).
        EXPECT_TRUE(WaitUntil([&] {
            const int c = stackedAt(chatWindow), x = stackedAt(boxWindow);
            return c < 0 && x < 0 && c < x;
        }, 5000)) << "chat " << stackedAt(chatWindow) << ", box " << stackedAt(boxWindow) << " from the top";
        EXPECT_TRUE(WaitUntil(boxOnTop, 5000)) << "the chat covers the box";
        EXPECT_EQ(placedInTheMiddle(), "");
    }
    CheckStep(b, "hot-key-box", kTip, {"#text", "#btnOk"});
    ASSERT_TRUE(Click(b, kTip, "#btnOk"));
    EXPECT_TRUE(WaitUntil([&] { return !Find(b, kTip, "#btnOk").shown; }, 10000));
}

// "Log in again" three times over: each time the panel's search box is
// empty again and the panel shows its own pane, not the last user's search.
TEST_F(DesktopApp, LogInAgainEmptiesTheSearch) {
    Client& b = NewClient(s_server.info()["user2"]);
    if (HasFailure()) return;
    LogInTo(b);
    if (HasFatalFailure()) return;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TypeInto(b, "jy_index.html", "#search", "zz" + std::to_string(round));
        if (HasFatalFailure()) return;
        // "Log in again" on the indicator's menu (there once the panel's host took the icon).
        ASSERT_TRUE(WaitUntil([&] { return b.driver->Order("tray", {"4"}, "tray", 10000) == "1"; }, 30000));
        ASSERT_TRUE(WaitUntil([&] { return b.driver->Visible("LoginWnd") == "1" && Find(b, "login.html", "#btnLogin").shown; },
                              30000));
        LogInTo(b);
        if (HasFatalFailure()) return;
        EXPECT_EQ(Find(b, "jy_index.html", "#search").text, "");
        EXPECT_TRUE(Find(b, "jy_index.html", "#paneRecent").shown);
        EXPECT_FALSE(Find(b, "jy_index.html", "#paneSearch").shown);
    }
}

// The new-message popup's click opens its chat every time, whatever the
// chat window's state: open on another person's tab (the two people take
// turns), closed, or minimised. 20 clicks in each, none missed.
TEST_F(DesktopApp, PopupClicks) {
    const std::string user1 = s_server.info()["user1"], user2 = s_server.info()["user2"];
    const std::string jid2 = user2 + "@localhost";
    Client& b = NewClient(user2);
    if (HasFailure()) return;
    LogInTo(b);
    if (HasFatalFailure()) return;
    const char* kPopup = "msg_push.html";
    // A miss says what each page saw: the calls between page and client,
    // and the clicks and focus that reached it.
    const std::string kTraceJs =
        "(function () { if (window.__tr) { window.__tr = window.__tr.slice(-40); return 'had'; } window.__tr = [];"
        " var t = function (s) { window.__tr.push((performance.now() | 0) + ' ' + s); };"
        " ['JYCCALL', 'JYCALL', 'CallJsLogin'].forEach(function (g) { var d = window[g]; if (!d) return;"
        "  window[g] = function (n) { var r = d.apply(this, arguments); var h = document.getElementById('headName');"
        "   t('in ' + n + (h ? ' head=' + h.textContent : '')); return r; }; });"
        " var c = Vantro.call; Vantro.call = function (n) { if (n !== 'getRet') t('call ' + [].slice.call(arguments).join(','));"
        "  return c.apply(this, arguments); };"
        " ['mousedown', 'mouseup', 'click'].forEach(function (e) { document.addEventListener(e, function (ev) {"
        "  t(e + ' ' + (ev.target && ev.target.tagName) + ' ' + ev.button + ' ' + ev.screenX + ',' + ev.screenY); }, true); });"
        " window.addEventListener('focus', function () { t('focus'); }); window.addEventListener('blur', function () { t('blur'); });"
        " return 'ok'; })()";
    // Two people besides the user, each writing in turn.
    std::vector<std::pair<std::string, std::string>> people = {{user1, s_server.info()["name1"]}};
    for (size_t n = 3; people.size() < 2 && n < 1000; ++n) {
        const auto person = Person(n);
        if (person.first.empty()) break;
        if (person.first != user1 && person.first != user2) people.push_back(person);
    }
    ASSERT_EQ(people.size(), 2u);

    const auto shown = [&](const std::string& page) { return b.driver->Order("origin", {page}, "origin", 10000) != "-"; };
    int sent = 0;
    // One message from the person, its item clicked once the popup has
    // risen whole and the item stands still; "" when the chat came to the
    // front on that person, else what happened.
    const auto clickOnce = [&](const std::pair<std::string, std::string>& person) -> std::string {
        b.x->Move(10, 10);  // the pointer over the popup would keep the last one up
        const std::string body = "Click " + std::to_string(++sent);
        const std::string stanza = "<message type='chat' id='clicks-" + std::to_string(sent) + "'><body>" + body +
                                   "</body><name>" + person.second + "</name><toname>" + s_server.info()["name2"] +
                                   "</toname></message>";
        const std::string error = s_server.Deliver(jid2, person.first + "@localhost", stanza);
        if (!error.empty()) return error;
        desktop::Box f;
        bool under = false;
        if (!WaitUntil([&] {
                std::istringstream o(b.driver->Order("origin", {kPopup}, "origin", 10000));
                f = desktop::Box();
                if (!(o >> f.x >> f.y >> f.w >> f.h)) return false;
                if (!under) {
                    if (Find(b, kPopup, "#items li").text.find(body) == std::string::npos) return false;
                    // Its item is up: the pointer goes where the popup rises
                    // from the screen's bottom edge (no task bar here), as
                    // the popup leaves 5 s after its rise unless the pointer
                    // rests on it, and a loaded machine answers the test's
                    // questions slowly.
                    b.x->Move(f.x + f.w / 2, desktop::kHeight - 8);
                    under = true;
                }
                return f.h >= 140 && std::abs(f.y + f.h - desktop::kHeight) <= 1;
            }, 60000))
            return body + ": no popup whole with its item (" + Find(b, kPopup, "#items").text + ")";
        b.x->Move(f.x + f.w / 2, f.y + 8);
        if (!WaitStill(b, kPopup, "#items li", 30000)) return body + ": the item never stood still";
        if (Find(b, kPopup, "#items li").text.find(body) == std::string::npos)
            return body + ": another item on top (" + Find(b, kPopup, "#items").text + ")";
        Eval(b, kPopup, kTraceJs);
        if (sent > 1) Eval(b, "dialog.html", kTraceJs);
        if (!Click(b, kPopup, "#items li")) return body + ": no item to click";
        const bool opened = WaitUntil([&] {
            return shown("dialog.html") && Find(b, "dialog.html", "#headName").text == person.second;
        }, 30000);
        b.x->Move(10, 10);
        if (!opened) {
            std::string lines;
            std::istringstream log(b.driver->Log());
            for (std::string l; std::getline(log, l);)
                if (l.find("dropped") != std::string::npos || l.find("refused") != std::string::npos ||
                    l.find("not run") != std::string::npos)
                    lines += "\n    " + l;
            return body + ": the chat shows \"" + Find(b, "dialog.html", "#headName").text + "\" (window shown: " +
                   b.driver->Visible("ChatWnd") + ", page at " + b.driver->Order("origin", {"dialog.html"}, "origin", 10000) +
                   ")\n   popup at " + b.driver->Order("origin", {kPopup}, "origin", 10000) + ": " + Eval(b, kPopup, "(window.__tr || []).join('\\n    ')") +
                   "\n   chat: " + Eval(b, "dialog.html", "(window.__tr || []).join('\\n    ')") + "\n   log:" + lines;
        }
        if (b.x->HasWindowManager() && !WaitUntil([&] {
                const auto active = Property(b.x->display(), DefaultRootWindow(b.x->display()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
                return !active.empty() && active[0] == PageWindow(b, "dialog.html");
            }, 30000))
            return body + ": the chat is not the active window";
        return "";
    };
    struct State {
        const char* what;
        std::function<void()> after;  // puts the chat window back into the state
    };
    const State states[] = {
        {"open on another person's tab", [] {}},
        {"closed", [&] {
             // Clicked once the page answers (a loaded machine may keep it a while).
             ASSERT_TRUE(WaitUntil([&] { return Click(b, "dialog.html", "#btnExit"); }, 30000))
                 << b.driver->Order("origin", {"dialog.html"}, "origin", 10000) << " "
                 << Eval(b, "dialog.html", "(function (e) { var r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height, innerWidth, innerHeight, getComputedStyle(e).visibility, e.getClientRects().length].join(' '); })(document.getElementById('btnExit'))");
             ASSERT_TRUE(WaitUntil([&] { return !shown("dialog.html"); }, 30000));
         }},
        {"minimised", [&] {
             const ::Window chat = PageWindow(b, "dialog.html");
             ASSERT_NE(chat, 0u);
             ASSERT_TRUE(WaitUntil([&] { return Click(b, "dialog.html", "#btnMin"); }, 30000))
                 << b.driver->Order("origin", {"dialog.html"}, "origin", 10000);
             ASSERT_TRUE(WaitUntil([&] {
                 XWindowAttributes a{};
                 return XGetWindowAttributes(b.x->display(), chat, &a) && a.map_state != IsViewable;
             }, 30000));
         }},
    };
    // The first click makes the chat window for the first time.
    for (const State& s : states) {
        SCOPED_TRACE(s.what);
        std::vector<std::string> misses;
        for (int i = 0; i < 20; ++i) {
            // Taking turns: the chat shows the other person's tab.
            const std::string miss = clickOnce(people[size_t(sent) % 2]);
            if (HasFatalFailure()) return;
            if (!miss.empty()) misses.push_back(miss);
            if (miss.empty()) s.after();
            if (HasFatalFailure()) return;
        }
        std::string all;
        for (const std::string& m : misses) all += "\n  " + m;
        EXPECT_TRUE(misses.empty()) << misses.size() << " of 20 missed:" << all;
    }
}

// One process of this machine, as /proc tells it.
struct Process {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    char state = 0;
    unsigned long long start = 0;  // since boot: a reused pid is another process
    std::string command;
};

std::vector<Process> AllProcesses() {
    std::vector<Process> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = e.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadText(e.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        Process p;
        p.pid = pid_t(std::atoi(pid.c_str()));
        if (std::sscanf(stat.c_str() + close + 2, "%c %d %d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                        &p.state, &p.parent, &p.group, &p.start) != 4)
            continue;
        std::string command = ReadText(e.path().string() + "/cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        p.command = command;
        out.push_back(p);
    }
    return out;
}

// What a client started: its descendants, and the members of the process
// groups they lead (a bus's services are handed to init, in its group).
std::vector<Process> StartedBy(pid_t client) {
    const std::vector<Process> all = AllProcesses();
    std::set<pid_t> mine = {client};
    for (bool grew = true; grew;) {
        grew = false;
        for (const Process& p : all)
            if (!mine.count(p.pid) && (mine.count(p.parent) || (p.group != p.pid && mine.count(p.group))))
                grew = mine.insert(p.pid).second || grew;
    }
    std::vector<Process> out;
    for (const Process& p : all)
        if (p.pid != client && mine.count(p.pid) && p.state != 'Z') out.push_back(p);
    return out;
}

bool Runs(const Process& p) {
    for (const Process& now : AllProcesses())
        if (now.pid == p.pid && now.start == p.start) return now.state != 'Z';
    return false;
}

std::string Describe(const std::vector<Process>& processes) {
    std::string out;
    for (const Process& p : processes) out += "\n  " + std::to_string(p.pid) + " " + p.command;
    return out;
}

bool AnyRuns(const std::vector<Process>& processes, const std::string& part) {
    return std::any_of(processes.begin(), processes.end(),
                       [&](const Process& p) { return p.command.find(part) != std::string::npos; });
}

std::string SignalsBlocked(pid_t pid) {
    std::istringstream status(ReadText("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 7));
    return "<gone>";
}

// As on a bare X session: no session bus and the accessibility bridge on.
// Everything the client starts (the page engine's processes, a session bus
// and the accessibility bus it brings) begins with no signal blocked, and
// after SIGTERM to the client none of it is left within 10 s.
TEST_F(DesktopApp, NothingItStartsOutlivesIt) {
    clients_.emplace_back();
    Client& c = clients_.back();
    c.user = s_server.info()["user1"];
    c.name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + c.user;
    c.home = s_root + "/" + c.name;
    ASSERT_EQ(s_server.Profile(c.home, {"--user", c.user}), 0) << ReadText(c.home + "/profile.log");
    c.x = std::make_shared<desktop::XServer>();
    ASSERT_TRUE(c.x->Start(c.home + "/xvfb.log")) << ReadText(c.home + "/xvfb.log");
    c.driver = std::make_unique<e2e::ClientDriver>(c.user, c.home, "");
    c.driver->SetProgram(VANTRO_PAGE_DRIVER);
    c.driver->SetLeakSuppressions(VANTRO_PAGE_DRIVER_LSAN);
    c.driver->SetEnvironment(
        {"DISPLAY=" + c.x->name(), "VANTRO_BACKEND=gtk", "NO_AT_BRIDGE=0", "LANG=C", "DBUS_SESSION_BUS_ADDRESS="});
    ASSERT_TRUE(c.driver->Start()) << c.driver->Log();
    ASSERT_TRUE(WaitUntil([&] { return Find(c, "login.html", "#btnLogin").shown; }, 60000)) << c.driver->Log();
    const pid_t client = c.driver->pid();
    std::vector<Process> started;
    ASSERT_TRUE(WaitUntil(
        [&] {
            started = StartedBy(client);
            return AnyRuns(started, "WebKitWebProcess") && AnyRuns(started, "accessibility.conf");
        },
        30000))
        << Describe(started);
    for (const Process& p : started) EXPECT_EQ(SignalsBlocked(p.pid), "0000000000000000") << p.command;

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(c.driver->Stop(15000), 0) << c.driver->Log();
    std::vector<Process> left;
    EXPECT_TRUE(WaitUntil(
        [&] {
            left.clear();
            for (const Process& p : started) waitpid(p.pid, nullptr, WNOHANG);  // ours as their subreaper
            for (const Process& p : started)
                if (Runs(p)) left.push_back(p);
            return left.empty();
        },
        10000))
        << "still running:" << Describe(left);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));
}

}  // namespace
