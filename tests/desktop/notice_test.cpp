// Notices as two users meet them on the real backend (the shared desktop
// fixture, DesktopFixture.h), by clicks and keys: A writes a notice to B's
// department and B himself, picked from the organisation tree, with a body
// of 40 KB (more than one transfer block) and two attachments chosen in
// the desktop's file chooser, saves it as a draft, edits and sends it; the
// notice service hands it to B, whose popup shows it; B opens it from the
// popup and from the panel, reads the whole body and downloads an
// attachment intact; A withdraws it and B's panel and popup follow.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "DesktopFixture.h"

namespace {

using demo::WaitUntil;
const char* const kPanel = "jy_index.html";
const char* const kNotice = "jy_notice.html";
const char* const kPopup = "msg_push.html";

// The X clipboard holding a text, as a program the user copied it from
// holds it: its owner answers requests for it until it goes.
class Clipboard {
public:
    Clipboard(const std::string& display, const std::string& text) {
        thread_ = std::thread([this, display, text] { Serve(display, text); });
        WaitUntil([&] { return ready_.load(); }, 5000);
    }
    ~Clipboard() {
        stop_ = true;
        thread_.join();
    }

private:
    void Serve(const std::string& name, const std::string& text) {
        Display* d = XOpenDisplay(name.c_str());
        if (!d) {
            ready_ = true;
            return;
        }
        ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        const Atom clipboard = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False),
                   targets = XInternAtom(d, "TARGETS", False), atom = XInternAtom(d, "ATOM", False),
                   string = XInternAtom(d, "STRING", False);
        XSetSelectionOwner(d, clipboard, w, CurrentTime);
        XSync(d, False);
        ready_ = true;
        while (!stop_) {
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type != SelectionRequest) continue;
                const XSelectionRequestEvent& r = e.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.time = r.time;
                reply.xselection.property = r.property;
                if (r.target == targets) {
                    const Atom offered[] = {targets, utf8, string};
                    XChangeProperty(d, r.requestor, r.property, atom, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(offered), 3);
                } else if (r.target == utf8 || r.target == string) {
                    XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
                } else {
                    reply.xselection.property = 0;
                }
                XSendEvent(d, r.requestor, False, 0, &reply);
                XFlush(d);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        XDestroyWindow(d, w);
        XCloseDisplay(d);
    }
    std::thread thread_;
    std::atomic<bool> ready_{false}, stop_{false};
};

class NoticesOnWebKit : public desktop::DesktopDemo {
protected:
    static void LogInTo(Client& c) {
        LogIn(c, s_server.info()["password"]);
        if (!::testing::Test::HasFatalFailure()) WaitForPanel(c);
    }
    static std::string Text(Client& c, const std::string& page, const std::string& selector) {
        return Find(c, page, selector).text;
    }
    static bool Shows(Client& c, const std::string& page, const std::string& text) {
        return Eval(c, page, "document.body.innerText").find(text) != std::string::npos;
    }
    // Scrolled into its box first (the picker's tree scrolls), then clicked.
    static void ScrollTo(Client& c, const std::string& page, const std::string& selector) {
        Eval(c, page, "(function (e) { if (e) e.scrollIntoView({ block: 'center' }); return ''; })"
                      "(document.querySelector(" + Quote(selector) + "))");
    }
    static bool ClickInView(Client& c, const std::string& page, const std::string& selector) {
        ScrollTo(c, page, selector);
        return Click(c, page, selector);
    }

    // The desktop's file chooser, as a user answers it: it shows as a new
    // top-level window; a click on it, Ctrl+L, the path pasted, "Open".
    static std::set<unsigned long> Shown(Display* d) {
        std::set<unsigned long> out;
        ::Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, root, &root, &parent, &children, &count)) return out;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable) out.insert(children[i]);
        }
        if (children) XFree(children);
        return out;
    }
    static void ChooseFile(Client& c, const std::string& path, const std::set<unsigned long>& before) {
        Display* d = XOpenDisplay(c.x->name().c_str());
        ASSERT_TRUE(d);
        // The largest new window (its completion's popup is one too).
        unsigned long chooser = 0;
        XWindowAttributes a{};
        EXPECT_TRUE(WaitUntil([&] {
            for (unsigned long w : Shown(d)) {
                XWindowAttributes wa{};
                if (before.count(w) || !XGetWindowAttributes(d, w, &wa)) continue;
                if (wa.width * wa.height > a.width * a.height) chooser = w, a = wa;
            }
            return chooser != 0 && a.width > 300;
        }, 20000)) << "no file chooser came up";
        if (chooser) {
            // The location entry completes each name as it is typed (and
            // mangles typed text so): the path is pasted, as copied from a
            // file manager.
            Clipboard copied(c.x->name(), path);
            // Its "Open" button, at the bottom right; once more when the
            // first click only closed the completion's suggestions. A busy
            // chooser may take the keys before its location entry is ready
            // (the entry stays empty, "Open" off): every other try pastes
            // again, for as long as a loaded machine may keep it busy.
            bool closed = false;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            for (int i = 0; !closed && std::chrono::steady_clock::now() < limit; ++i) {
                if (i % 2 == 0) {
                    // A click in its file list first, as a user's, below
                    // its few rows (a row picked would go with "Open" before
                    // the pasted path is there): the list then has the keys.
                    // No window manager focuses the chooser here, and
                    // clicked only on its path bar it at times took no key
                    // for minutes.
                    c.x->Click(a.x + a.width / 2, a.y + a.height - 80);
                    ASSERT_TRUE(c.x->Key(XK_l, XK_Control_L));
                    ASSERT_TRUE(c.x->Key(XK_a, XK_Control_L));
                    ASSERT_TRUE(c.x->Key(XK_v, XK_Control_L));
                }
                c.x->Click(a.x + a.width - 45, a.y + a.height - 23);
                closed = WaitUntil([&] { return !Shown(d).count(chooser); }, 3000);
            }
            if (!closed) {
                const std::string shot = s_shots + "/" + c.name + "-chooser.png";
                c.x->Screenshot().WritePng(shot);
                // Where the keys went: the window with the input focus.
                ::Window focus = 0, root = 0, child = 0;
                int revert = 0, rx = 0, ry = 0, wx = 0, wy = 0;
                unsigned mask = 0;
                XGetInputFocus(d, &focus, &revert);
                XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
                ADD_FAILURE() << "the chooser stays (" << shot << "); the chooser is " << chooser << ", the focus on "
                              << focus << ", the pointer over " << child;
            }
        }
        XCloseDisplay(d);
    }

    // The titles (UTF-8) of the shown top-level windows of a client's display.
    static std::set<std::string> Titles(Client& c) {
        std::set<std::string> out;
        Display* d = XOpenDisplay(c.x->name().c_str());
        if (!d) return out;
        const Atom name = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
        for (unsigned long w : Shown(d)) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, w, name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) == Success &&
                data) {
                out.insert(std::string(reinterpret_cast<char*>(data), items));
                XFree(data);
            }
        }
        XCloseDisplay(d);
        return out;
    }

    // The file of that name somewhere in the client's home, "" when none.
    static std::string FindFile(Client& c, const std::string& name) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(c.home, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (it->path().filename() == name && it->is_regular_file(ec)) return it->path().string();
        }
        return std::string();
    }
};

TEST_F(NoticesOnWebKit, WriteReadWithdraw) {
    const std::string user2 = s_server.info()["user2"];
    const std::string dept = s_server.info()["dept2"];
    std::vector<std::string> chain;
    {
        std::istringstream in(s_server.info()["dept2chain"]);
        for (std::string id; std::getline(in, id, ',');) chain.push_back(id);
    }
    ASSERT_FALSE(chain.empty()) << "the demo names no department of " << user2;
    Client& a = NewClient(s_server.info()["user1"]);
    Client& b = NewClient(user2);
    if (HasFailure()) return;
    LogInTo(a);
    if (HasFatalFailure()) return;
    LogInTo(b);
    if (HasFatalFailure()) return;

    // The attachments A sends: files with text a reader can check.
    const std::string content = "Assembly points: gate 2, car park B.\n";
    const std::string attachment = a.home + "/assembly-points.txt", second = a.home + "/route-map.txt";
    {
        std::ofstream(attachment, std::ios::binary) << content;
        std::ofstream(second, std::ios::binary) << "Route: stairs B, not the lift.\n";
    }

    // A: "New notice" in the panel's footer opens the writing window.
    ASSERT_TRUE(WaitUntil([&] { return Click(a, kPanel, "#btnNewNotice"); }, 30000)) << Text(a, kPanel, ".footer");
    ASSERT_TRUE(WaitUntil([&] { return Find(a, kNotice, "#titleInput").shown; }, 30000))
        << a.driver->Visible("NoticeWnd") << " " << Text(a, kNotice, "body");
    CheckStep(a, "notice-new", kNotice, {"#titleInput", "#editor", "#btnRange", "#btnSend"});

    // Nobody is chosen yet: the own unit is only offered. B's department is
    // picked in the tree under "All units", opened level by level.
    EXPECT_FALSE(Find(a, kNotice, "#range .chip").shown) << Text(a, kNotice, "#range");
    EXPECT_TRUE(Find(a, kNotice, "#range [data-suggest]").shown) << Text(a, kNotice, "#range");
    // The window's title says what it is for: nothing was sent yet.
    EXPECT_TRUE(WaitUntil([&] {
        const std::set<std::string> titles = Titles(a);
        return titles.count("New notice") || titles.count("发公告") || titles.count("發布公告");
    }, 5000));
    for (const std::string& t : Titles(a)) EXPECT_EQ(t.find("sent"), std::string::npos) << t;
    ASSERT_TRUE(Click(a, kNotice, "#btnRange"));
    ASSERT_TRUE(WaitUntil([&] { return Click(a, kNotice, "#pickSource [data-source=\"getAllAccount\"]"); }, 5000));
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        const std::string row = "#pickTree .node[data-key=\"" + chain[i] + "\"] .twisty";
        ASSERT_TRUE(WaitUntil([&] { return ClickInView(a, kNotice, row); }, 10000)) << row << ": " << Text(a, kNotice, "#pickTree");
    }
    const std::string add = "#pickTree [data-add=\"" + chain.back() + "\"]";
    ASSERT_TRUE(WaitUntil([&] { return ScrollTo(a, kNotice, add), Find(a, kNotice, add).shown; }, 10000))
        << Text(a, kNotice, "#pickTree");
    CheckStep(a, "notice-picker", kNotice, {"#pickSource", add});
    ASSERT_TRUE(Click(a, kNotice, add));
    // B himself too: his department opened, "Add" beside him.
    const std::string jid2 = user2 + "@localhost";
    const std::string deptTwisty = "#pickTree .node[data-key=\"" + chain.back() + "\"] .twisty";
    ASSERT_TRUE(WaitUntil([&] { return ClickInView(a, kNotice, deptTwisty); }, 10000)) << Text(a, kNotice, "#pickTree");
    const std::string addB = "#pickTree [data-add=\"" + jid2 + "\"]";
    ASSERT_TRUE(WaitUntil([&] { return ScrollTo(a, kNotice, addB), Find(a, kNotice, addB).shown; }, 10000))
        << Text(a, kNotice, "#pickTree");
    ASSERT_TRUE(Click(a, kNotice, addB));
    ASSERT_TRUE(WaitUntil([&] { return Find(a, kNotice, "#range .chip[data-id=\"" + jid2 + "\"]").shown ||
                                       Eval(a, kNotice, "String(!!document.querySelector('#range .chip[data-id=\"" + jid2 +
                                                            "\"]'))") == "true"; }, 5000))
        << Text(a, kNotice, "#range");
    CheckStep(a, "notice-picker-person", kNotice, {addB});
    ASSERT_TRUE(Click(a, kNotice, "#pickOk"));
    ASSERT_TRUE(WaitUntil([&] { return Text(a, kNotice, "#range").find(dept) != std::string::npos; }, 5000))
        << Text(a, kNotice, "#range");
    EXPECT_NE(Text(a, kNotice, "#range").find(s_server.info()["name2"]), std::string::npos) << Text(a, kNotice, "#range");

    // The title and the body's first line typed; the rest of a body of
    // 40 KB (its upload takes several transfer blocks) put in as an insert
    // at the caret: WebKit takes no paste from the test's X clipboard here.
    const std::string draftTitle = "Fire drill", title = "Fire drill on Friday";
    const std::string said = "Everyone meets at the assembly points at ten.";
    const std::string last = "The last line of the plan.";
    // The lines inserted (made in the page: the driver's eval takes a short text).
    const std::string insert =
        "(function () { var t = '\\n'; for (var i = 1; t.length < 40 * 1024; i++)"
        " t += 'Line ' + ('000' + i).slice(-4) + ': take the stairs, leave the lifts, wait for the wardens.\\n';"
        " t += " + Quote(last) + "; return String(document.execCommand('insertText', false, t)); })()";
    TypeInto(a, kNotice, "#titleInput", draftTitle);
    TypeInto(a, kNotice, "#editor", said);
    if (HasFatalFailure()) return;
    const std::string inEditor = "String(document.activeElement === document.getElementById('editor'))";
    ASSERT_TRUE(WaitUntil([&] { return Click(a, kNotice, "#editor") && Eval(a, kNotice, inEditor) == "true"; }, 10000))
        << Eval(a, kNotice, "document.activeElement.id");
    ASSERT_TRUE(a.x->Key(XK_End, XK_Control_L));
    const std::string inserted = Eval(a, kNotice, insert);
    const std::string length = "String(document.getElementById('editor').innerText.length)";
    ASSERT_TRUE(WaitUntil([&] { return std::atoi(Eval(a, kNotice, length).c_str()) >= 40 * 1024; }, 20000))
        << Eval(a, kNotice, length) << " (insert: " << inserted << ")";
    // Two files chosen in the chooser go up; each shows once.
    for (const std::string& file : {attachment, second}) {
        Display* d = XOpenDisplay(a.x->name().c_str());
        ASSERT_TRUE(d);
        const std::set<unsigned long> before = Shown(d);
        XCloseDisplay(d);
        ASSERT_TRUE(Click(a, kNotice, "#btnAttach"));
        ChooseFile(a, file, before);
        if (HasFatalFailure()) return;
    }
    const std::string upRow = "#attachList .filebox";
    const std::string boxes = "String(document.querySelectorAll('#attachList .filebox').length)";
    ASSERT_TRUE(WaitUntil([&] {
        const std::string text = Text(a, kNotice, "#attachList");
        return Eval(a, kNotice, boxes) == "2" && text.find("assembly-points.txt") != std::string::npos &&
               text.find("route-map.txt") != std::string::npos && text.find("Uploading") == std::string::npos &&
               text.find("上传中") == std::string::npos;
    }, 30000)) << Text(a, kNotice, "#attachList");

    // Saved as a draft, edited, sent.
    ASSERT_TRUE(Click(a, kNotice, "#btnDraft"));
    const std::string saved = Eval(a, kNotice, "Vantro.t('draft_saved')");
    ASSERT_TRUE(WaitUntil([&] { return Text(a, kNotice, "#status") == saved; }, 15000)) << Text(a, kNotice, "#status");
    CheckStep(a, "notice-draft", kNotice, {"#status", upRow});
    TypeInto(a, kNotice, "#titleInput", title);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Click(a, kNotice, "#btnSend"));
    const std::string sent = Eval(a, kNotice, "Vantro.t('notice_sent')");
    ASSERT_TRUE(WaitUntil([&] { return Text(a, kNotice, "#status") == sent; }, 30000))
        << Text(a, kNotice, "#status") << " " << Text(a, kNotice, ".dialog");
    // The body's upload is no attachment: still the two boxes, and no
    // question about uploads still running came up.
    EXPECT_EQ(Eval(a, kNotice, boxes), "2") << Text(a, kNotice, "#attachList");
    EXPECT_FALSE(Find(a, kNotice, ".dialog").shown) << Text(a, kNotice, ".dialog");

    // B: the popup names the sender and the title; B keeps it open (it
    // slides away after a few seconds) and a click opens the notice.
    const std::string item = "#items li";
    ASSERT_TRUE(WaitUntil([&] {
        const desktop::Box box = Find(b, kPopup, item);
        return box.shown && box.text.find(title) != std::string::npos;
    }, 60000)) << Text(b, kPopup, "#items");
    // It rises from the task bar: clicked once it stands still.
    ASSERT_TRUE(WaitUntil([&] { return std::atoi(Eval(b, kPopup, "innerHeight").c_str()) >= 136; }, 10000));
    ASSERT_TRUE(Click(b, kPopup, "#pin"));
    ASSERT_TRUE(WaitUntil([&] { return Eval(b, kPopup, "document.getElementById('pin').checked") == "true"; }, 5000));
    EXPECT_NE(Text(b, kPopup, item).find(s_server.info()["name1"]), std::string::npos) << Text(b, kPopup, item);
    CheckStep(b, "popup", kPopup, {item});
    CheckStep(a, "notice-sent", kNotice, {"#status", "#titleInput"});
    ASSERT_TRUE(Click(a, kNotice, "#btnExit"));
    ASSERT_TRUE(WaitUntil([&] { return a.driver->Visible("NoticeWnd") != "1"; }, 10000));
    ASSERT_TRUE(Click(b, kPopup, item));
    ASSERT_TRUE(WaitUntil([&] { return Text(b, kNotice, "#title") == title; }, 30000)) << Text(b, kNotice, "body");
    EXPECT_TRUE(WaitUntil([&] { return Shows(b, kNotice, said); }, 30000)) << Text(b, kNotice, "#body");
    // The whole body arrived: its last line, and every line before it.
    EXPECT_TRUE(Shows(b, kNotice, last));
    EXPECT_GE(std::atoi(Eval(b, kNotice, "String(document.getElementById('body').innerText.length)").c_str()),
              40 * 1024);
    EXPECT_EQ(Eval(b, kNotice, "String(document.querySelectorAll('#files .filebox').length)"), "2")
        << Text(b, kNotice, "#files");
    EXPECT_EQ(Text(b, kNotice, "#sender"), s_server.info()["name1"]);
    CheckStep(b, "notice-read", kNotice, {"#title"});

    // B downloads the attachment (below the long body): the file in B's
    // download folder is A's.
    ASSERT_TRUE(ClickInView(b, kNotice, "#files [data-file] [data-action=\"download\"]"));
    ASSERT_TRUE(WaitUntil([&] { return Find(b, kNotice, "#files [data-action=\"open\"]").shown; }, 30000))
        << Text(b, kNotice, "#files");
    const std::string got = FindFile(b, "assembly-points.txt");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(demo::ReadText(got), content);
    CheckStep(b, "notice-downloaded", kNotice, {"#files [data-action=\"open\"]"});
    ASSERT_TRUE(Click(b, kNotice, "#btnExit"));
    ASSERT_TRUE(WaitUntil([&] { return b.driver->Visible("NoticeWnd") != "1"; }, 10000));

    // B: the same notice from the panel's mail and notices.
    ASSERT_TRUE(Click(b, kPanel, "#tabRecent"));
    const std::string category = "#categories [data-category=\"norviktype4\"]";
    ASSERT_TRUE(WaitUntil([&] { return Click(b, kPanel, category); }, 5000));
    std::string id;
    ASSERT_TRUE(WaitUntil([&] {
        id = Eval(b, kPanel, "(function () { var l = document.querySelectorAll('#recentList li[data-id]');"
                             " for (var i = 0; i < l.length; i++) if (l[i].innerText.indexOf(" + Quote(title) +
                             ") >= 0) return l[i].getAttribute('data-id'); return ''; })()");
        return !id.empty();
    }, 30000)) << Text(b, kPanel, "#recentList");
    const std::string row = "#recentList li[data-id=\"" + id + "\"]";
    ASSERT_TRUE(Click(b, kPanel, row, 2));
    ASSERT_TRUE(WaitUntil([&] { return Text(b, kNotice, "#title") == title; }, 30000)) << Text(b, kNotice, "body");
    // The file B downloaded is remembered with the notice.
    ScrollTo(b, kNotice, "#files [data-action=\"open\"]");
    EXPECT_TRUE(WaitUntil([&] { return Find(b, kNotice, "#files [data-action=\"open\"]").shown; }, 5000))
        << Text(b, kNotice, "#files");
    ASSERT_TRUE(Click(b, kNotice, "#btnExit"));
    ASSERT_TRUE(WaitUntil([&] { return b.driver->Visible("NoticeWnd") != "1"; }, 10000));

    // A withdraws it. The history window's notice pane is where a user
    // does so; its page call is made here as that pane makes it.
    Eval(a, "jy_msg_record.html", "String(JSCallAsChatHistoryFunction('cancelNotice', " + Quote(id) + "))");
    // B: the notice leaves the panel and the popup says so.
    EXPECT_TRUE(WaitUntil([&] { return !Find(b, kPanel, row).shown; }, 30000)) << Text(b, kPanel, "#recentList");
    const std::string withdrawn = Eval(b, kPopup, "Vantro.t('notice_withdrawn')");
    EXPECT_TRUE(WaitUntil([&] {
        const std::string said = Text(b, kPopup, item);
        return said.find(withdrawn) != std::string::npos && said.find(title) != std::string::npos;
    }, 30000)) << Text(b, kPopup, "#items");
    CheckStep(b, "withdrawn", kPanel, {category});
}

}  // namespace
