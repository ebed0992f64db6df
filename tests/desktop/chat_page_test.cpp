// The chat page as two users meet it on the demo (the shared desktop
// fixture, DesktopFixture.h): files offered while the other's chat is
// closed, one dropped from the file manager, one saved where the user
// chooses, a failed download tried again, a download cut off by a crash,
// pictures both ways and in the viewer, a recall, a capture made with the
// hot key and pasted, and a group's bulletin and shared files; by clicks
// and keys on the real pages.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "DesktopFixture.h"
#include "XmppPeer.h"

namespace {

using demo::ReadText;
using demo::WaitUntil;
using ChatOnWebKit = desktop::DesktopDemo;

const char* const kChat = "dialog.html";
const char* const kLast = "#messages .msg:last-child";
// A file offered and not answered yet.
const char* const kSent = "Sent, waiting for an answer";
// The transfer server's downloads as they are served: routing the prefix
// again with no answers drops the fault (and lets a stalled answer go).
const char* const kDownloadsServed = "{\"cmd\":\"route\",\"path\":\"/down/\",\"prefix\":true,\"answers\":[]}";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file of n bytes that tells a short or shifted copy apart.
std::string MakeFile(const std::string& path, size_t n) {
    std::mt19937 random{unsigned(n)};
    std::string bytes(n, '\0');
    for (char& c : bytes) c = char(random());
    std::ofstream(path, std::ios::binary) << bytes;
    return bytes;
}

// The file of that name under a folder (a client's downloads), "" when none.
std::string FindFile(const std::string& root, const std::string& name) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && it->path().filename() == name) return it->path().string();
    return std::string();
}

// The window manager's view of the screen (EWMH): a list of windows the
// root holds, the active client, a client's title, and whether a window is
// a client or lies inside it (the input focus may be on a child of it).
std::vector<::Window> RootWindows(Display* d, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    std::vector<::Window> out;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), 0, 4096, False, XA_WINDOW, &type,
                           &format, &count, &left, &data) == Success && data && format == 32) {
        auto* values = reinterpret_cast<unsigned long*>(data);
        out.assign(values, values + count);
    }
    if (data) XFree(data);
    return out;
}
::Window ActiveClient(Display* d) {
    const std::vector<::Window> active = RootWindows(d, "_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active[0];
}
std::string ClientTitle(Display* d, ::Window w) {
    std::string title;
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) title = name;
    if (name) XFree(name);
    return title;
}
bool Inside(Display* d, ::Window w, ::Window client) {
    for (int depth = 0; w && depth < 8; ++depth) {
        if (w == client) return true;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &n)) return false;
        if (children) XFree(children);
        if (parent == root) return false;
        w = parent;
    }
    return false;
}

class ChatPage : public ChatOnWebKit {
protected:
    // One order to the demo's transfer server; true when it took it.
    static bool HttpOrder(const std::string& json) {
        const std::string path = s_server.info()["http_control"];
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (fd < 0 || path.size() >= sizeof addr.sun_path) return false;
        strcpy(addr.sun_path, path.c_str());
        std::string reply;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            const std::string line = json + "\n";
            if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size())) {
                char chunk[4096];
                ssize_t n;
                while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0) {
                    reply.append(chunk, size_t(n));
                    if (reply.back() == '\n') break;
                }
            }
        }
        close(fd);
        return reply.find("\"ok\":true") != std::string::npos;
    }

    // The user picks a file in the desktop's file chooser that a click
    // opened: its path, copied, is pasted into the location field (Ctrl+L)
    // and opened.
    static void Choose(Client& c, const std::string& path) {
        ASSERT_TRUE(c.x->SetClipboard(path));
        ASSERT_TRUE(WaitUntil([&] { return Eval(c, kChat, "document.hasFocus()") == "false"; }, 20000))
            << "no file chooser";
        // The chooser's field opens a moment after the key: no state to wait on.
        const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
        pause();
        ASSERT_TRUE(c.x->Key(XK_l, XK_Control_L));
        pause();
        ASSERT_TRUE(c.x->Key(XK_v, XK_Control_L));
        pause();
        ASSERT_TRUE(c.x->Key(XK_Return));
        ASSERT_TRUE(WaitUntil([&] { return Eval(c, kChat, "document.hasFocus()") == "true"; }, 20000))
            << "the chooser stays";
        // No key went to a part of the chooser not yet on the screen.
        const std::string log = c.driver->Log();
        EXPECT_EQ(log.find("Gtk-CRITICAL"), std::string::npos) << log;
    }

    // A path into the chooser's location field (Ctrl+L): its folder pasted,
    // its name typed key by key at once, while the field still loads that
    // folder; the field completes nothing inline meanwhile (the name stays
    // as typed), and GTK complains of nothing. Once more when a key went
    // astray (a loaded X server drops one now and then).
    static void TypePath(Client& c, const std::string& path) {
        const size_t slash = path.rfind('/');
        ASSERT_TRUE(c.x->SetClipboard(path.substr(0, slash + 1)));
        ASSERT_TRUE(WaitUntil([&] { return Eval(c, kChat, "document.hasFocus()") == "false"; }, 20000))
            << "no file chooser";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string shot = s_shots + "/" + c.name + "-typed-path.png";
        bool chosen = false;
        for (int attempt = 0; attempt < 2 && !chosen; ++attempt) {
            ASSERT_TRUE(c.x->Key(XK_l, XK_Control_L));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ASSERT_TRUE(c.x->Key(XK_a, XK_Control_L));
            ASSERT_TRUE(c.x->Key(XK_v, XK_Control_L));
            // The pasted text comes from the other program a moment later.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ASSERT_TRUE(c.x->Type(path.substr(slash + 1)));
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            c.x->Screenshot().WritePng(shot);
            ASSERT_TRUE(c.x->Key(XK_Return));
            chosen = WaitUntil([&] { return Eval(c, kChat, "document.hasFocus()") == "true"; }, attempt ? 20000 : 5000);
        }
        ASSERT_TRUE(chosen) << "the chooser stays (" << shot << ")";
        const std::string log = c.driver->Log();
        EXPECT_EQ(log.find("Gtk-CRITICAL"), std::string::npos) << log;
    }
    // The folder the desktop's file chooser shows once it is up.
    static std::string ChooserFolder(Client& c) {
        std::string folder = "-";
        WaitUntil([&] { return (folder = c.driver->Order("chooser", {}, "chooser", 10000)) != "-"; }, 20000);
        return folder;
    }
    // How many of an action a file box offers (by the box's file name).
    static std::string FileActionCount(Client& c, const std::string& name, const std::string& action) {
        return Eval(c, kChat, "[...document.querySelectorAll('#messages .filebox')].filter(function (b) {"
                              " return b.textContent.indexOf(" + Quote(name) + ") >= 0; }).pop()"
                              ".querySelectorAll('[data-action=" + action + "]').length");
    }

    // The user names the file in the desktop's save dialog: the whole path,
    // copied, replaces the offered name.
    static void SaveAs(Client& c, const std::string& path) {
        ASSERT_TRUE(c.x->SetClipboard(path));
        ASSERT_TRUE(WaitUntil([&] { return Eval(c, kChat, "document.hasFocus()") == "false"; }, 20000))
            << "no save dialog";
        const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
        pause();
        ASSERT_TRUE(c.x->Key(XK_a, XK_Control_L));
        ASSERT_TRUE(c.x->Key(XK_v, XK_Control_L));
        pause();
        ASSERT_TRUE(c.x->Key(XK_Return));
        ASSERT_TRUE(WaitUntil([&] { return Eval(c, kChat, "document.hasFocus()") == "true"; }, 20000))
            << "the save dialog stays";
    }

    // The user cancels the desktop's save dialog (Escape).
    static void CancelDialog(Client& c) {
        ASSERT_TRUE(WaitUntil([&] { return Eval(c, kChat, "document.hasFocus()") == "false"; }, 20000))
            << "no dialog";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(c.x->Key(XK_Escape));
        ASSERT_TRUE(WaitUntil([&] { return Eval(c, kChat, "document.hasFocus()") == "true"; }, 20000))
            << "the dialog stays";
    }
    // A click on the chat's tab that shows the name.
    static bool PressTab(Client& c, const std::string& name) {
        const std::string mark = Eval(c, kChat, "(function (t) { if (!t) return 'none'; t.id = 'pickTab'; return 'ok'; })("
                                                "[...document.querySelectorAll('#tabs li')].filter(function (li) {"
                                                " return li.textContent.indexOf(" + Quote(name) + ") >= 0; }).pop())");
        return mark == "ok" && Press(c, "#pickTab") && (Eval(c, kChat, "document.getElementById('pickTab').id = ''"), true);
    }
    static std::vector<std::string> Tabs(Client& c) {
        std::vector<std::string> out;
        std::istringstream in(Eval(c, kChat, "[...document.querySelectorAll('#tabs li .grow')].map(function (s) {"
                                             " return s.textContent; }).join('\\n')"));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(line);
        return out;
    }
    // What a standard client logs in with: base64 of SHA-1 of the login
    // followed by SHA-1 of the password.
    static std::string Digest(const std::string& login, const std::string& password) {
        unsigned char inner[SHA_DIGEST_LENGTH], outer[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(password.data()), password.size(), inner);
        std::string both = login + std::string(reinterpret_cast<char*>(inner), sizeof inner);
        SHA1(reinterpret_cast<const unsigned char*>(both.data()), both.size(), outer);
        unsigned char text[64] = {};
        EVP_EncodeBlock(text, outer, sizeof outer);
        return reinterpret_cast<char*>(text);
    }

    static std::string Text(Client& c, const std::string& selector) { return Find(c, kChat, selector).text; }
    // A click on an element of the chat page once the page shows it (the
    // page draws a click's effect a moment after it).
    static bool Press(Client& c, const std::string& selector, int times = 1) {
        return WaitUntil([&] { return Find(c, kChat, selector).shown; }, 10000) && Click(c, kChat, selector, times);
    }
    static bool Shows(Client& c, const std::string& selector, const std::string& text, int ms = 30000) {
        return WaitUntil([&] { return Text(c, selector).find(text) != std::string::npos; }, ms);
    }
    // A file box's action, by the box's file name.
    static bool FileAction(Client& c, const std::string& name, const std::string& action) {
        const std::string box = "[...document.querySelectorAll('#messages .filebox')].filter(function (b) {"
                                " return b.textContent.indexOf(" + Quote(name) + ") >= 0; }).pop()";
        const std::string mark = Eval(c, kChat, "(function (b) { var a = b && b.querySelector('[data-action=" + action +
                                                    "]'); if (!a) return 'none'; a.id = 'pick'; a.scrollIntoView({block: 'center'}); return 'ok'; })(" + box + ")");
        return mark == "ok" && Press(c, "#pick") && (Eval(c, kChat, "document.getElementById('pick').id = ''"), true);
    }
    static std::string FileState(Client& c, const std::string& name) {
        return Eval(c, kChat, "(function (b) { return b ? b.querySelector('.filestate').textContent : ''; })("
                              "[...document.querySelectorAll('#messages .filebox')].filter(function (b) {"
                              " return b.textContent.indexOf(" + Quote(name) + ") >= 0; }).pop())");
    }
    // A menu entry of an element's context menu.
    static bool MenuEntry(Client& c, const std::string& selector, const std::string& entry) {
        if (!RightClick(c, kChat, selector)) return false;
        const std::string item = ".menu [data-menu=\"" + entry + "\"]";
        return WaitUntil([&] { return Find(c, kChat, item).shown; }, 5000) && Click(c, kChat, item);
    }
    // The newest picture of the chat has loaded its file.
    static bool PictureShown(Client& c, const std::string& where = "#messages .msg:last-child") {
        return WaitUntil([&] {
            return Eval(c, kChat, "(function (i) { return !!i && i.complete && i.naturalWidth > 0; })(document.querySelector(" +
                                      Quote(where + " img.pic") + "))") == "true";
        }, 30000);
    }
    static bool ViewerShown(Client& c, bool shown = true) {
        return WaitUntil([&] {
            auto t = c.x->WindowTitles();
            return (std::find(t.begin(), t.end(), "Picture") != t.end()) == shown;  // its title in English
        }, 20000);
    }
    // The viewer's windows on the screen (its backdrop and its picture,
    // both titled so): the largest first.
    static std::vector<desktop::Box> ViewerWindows(Client& c) {
        std::vector<desktop::Box> out;
        Display* d = c.x->display();
        ::Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, root, &root, &parent, &children, &count)) return out;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
            char* name = nullptr;
            if (XFetchName(d, children[i], &name) && name && std::string(name) == "Picture") {
                int x = 0, y = 0;
                ::Window child = 0;
                XTranslateCoordinates(d, children[i], root, 0, 0, &x, &y, &child);
                out.push_back(desktop::Box{x, y, a.width, a.height, true, name});
            }
            if (name) XFree(name);
        }
        if (children) XFree(children);
        std::sort(out.begin(), out.end(), [](const desktop::Box& l, const desktop::Box& r) { return l.w * l.h > r.w * r.h; });
        return out;
    }
    // The viewer opens centred over the screen; a click on it closes it.
    // With double: a double-click as a hand makes it (its second click when
    // the viewer may be up already) opens one viewer (a backdrop and its
    // picture) that stays, above the chat; its close button, drawn at the
    // backdrop's top right corner, closes it, and so does Escape.
    static bool OpenAndCloseViewer(Client& c, bool twice = false) {
        const char* picture = "#messages .msg:last-child img.pic";
        if (!twice) {
            if (!Press(c, picture) || !ViewerShown(c)) return false;
            // A click once the double-click time has passed is one on the viewer.
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            c.x->Click(desktop::kWidth / 2, desktop::kHeight / 2);
            return ViewerShown(c, false);
        }
        const auto doubleClick = [&] {
            const desktop::Box p = Find(c, kChat, picture);
            if (!p.shown) return false;
            c.x->Click(p.x + p.w / 2, p.y + p.h / 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            c.x->Click(p.x + p.w / 2, p.y + p.h / 2);
            return ViewerShown(c);
        };
        if (!doubleClick()) return false;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::vector<desktop::Box> windows = ViewerWindows(c);
        EXPECT_EQ(windows.size(), 2u) << "one backdrop and its picture, still up";
        if (windows.empty()) return false;
        EXPECT_EQ(TopWindowName(c), "Picture") << "the chat rose over the viewer";
        const desktop::Box& backdrop = windows.front();
        // The button is drawn: not the backdrop's one flat colour.
        const screen::Shot shot = c.x->Screenshot();
        EXPECT_GE(shot.Colours(backdrop.x + backdrop.w - 24, backdrop.y, 24, 24), 2) << "no close button drawn";
        c.x->Click(backdrop.x + backdrop.w - 12, backdrop.y + 12);
        if (!ViewerShown(c, false)) return false;
        if (!doubleClick()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        c.x->Key(XK_Escape);
        return ViewerShown(c, false);
    }
    // The name of the top-level window on top of the screen's stack.
    static std::string TopWindowName(Client& c) {
        Display* d = c.x->display();
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        std::string top;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n))
            for (unsigned k = n; k-- > 0 && top.empty();) {
                XWindowAttributes a{};
                if (!XGetWindowAttributes(d, children[k], &a) || a.map_state != IsViewable || a.override_redirect) continue;
                char* name = nullptr;
                top = XFetchName(d, children[k], &name) && name ? name : "?";
                if (name) XFree(name);
            }
        if (children) XFree(children);
        return top;
    }
    // Finds a person by name in the panel's search and opens the chat (the
    // directory may still be arriving: searched again until found).
    static void OpenFromPanel(Client& c, const std::string& name) {
        bool found = false;
        for (int tries = 0; tries < 30 && !found; ++tries) {
            TypeInto(c, "jy_index.html", "#search", name);
            if (::testing::Test::HasFailure()) return;
            found = WaitUntil([&] { return Find(c, "jy_index.html", "#searchList li").text.find(name) != std::string::npos; },
                              2000);
        }
        ASSERT_TRUE(found) << name;
        ASSERT_TRUE(Click(c, "jy_index.html", "#searchList li", 2));
        ASSERT_TRUE(WaitUntil([&] { return Text(c, "#headName") == name; }, 30000)) << Text(c, "#headName");
        // The result's click showed the person's card beside the panel, where
        // the chat now stands: the pointer passes over the card and leaves it.
        if (WaitUntil([&] { return Find(c, "info.html", "#card").shown; }, 5000)) {
            const desktop::Box card = Find(c, "info.html", "#card");
            c.x->Move(card.x + card.w / 2, card.y + card.h / 2);
            c.x->Move(20, desktop::kHeight - 20);
            ASSERT_TRUE(WaitUntil([&] { return c.driver->Visible("ItemInfoWnd") != "1"; }, 10000)) << "the card stays";
        }
    }
    // Both log in, and each opens the chat with the other.
    static void LogInAndOpenEachOther(Client& a, Client& b) {
        auto& info = s_server.info();
        LogInAll({&a, &b}, info["password"]);
        if (::testing::Test::HasFatalFailure()) return;
        OpenFromPanel(b, info["name1"]);
        if (::testing::Test::HasFatalFailure()) return;
        OpenFromPanel(a, info["name2"]);
    }
    static void OpenByFinder(Client& c, const std::string& name) {
        TypeInto(c, kChat, "#find", name);
        ASSERT_TRUE(WaitUntil([&] { return Text(c, "#found li").find(name) != std::string::npos; }, 10000))
            << Text(c, "#found");
        ASSERT_TRUE(Press(c, "#found li", 2));
        ASSERT_TRUE(WaitUntil([&] { return Text(c, "#headName") == name; }, 20000)) << Text(c, "#headName");
    }
};

TEST_F(ChatPage, FilesPicturesRecallCaptureAndGroupByTwoUsers) {
    auto& info = s_server.info();
    const std::string password = info["password"];
    Client& a = NewClient(info["user1"]);
    Client& b = NewClient(info["user2"]);
    if (HasFailure()) return;
    LogInAll({&a, &b}, password);
    if (HasFatalFailure()) return;
    const std::string files = a.home + "/home/";
    const std::string plan = MakeFile(files + "plan.bin", 300000);
    const std::string notes = MakeFile(files + "notes.bin", 200000);
    const std::string big = MakeFile(files + "big.bin", 2000000);
    const std::string shared = MakeFile(files + "shared.bin", 150000);
    const std::string report = MakeFile(files + "report.bin", 100000);
    ASSERT_TRUE(a.x->Screenshot().WritePng(files + "photo.png"));

    // A finds B in the panel and opens the chat.
    const std::string nameB = info["name2"], nameA = info["name1"];
    OpenFromPanel(a, nameB);
    if (HasFatalFailure()) return;

    // A file offered while B's chat is closed, and a message after it: B
    // opens the chat from the panel and finds both in the order they came,
    // and accepts the file. The chooser opened in the documents folder.
    ASSERT_TRUE(Press(a, "#btnFile"));
    EXPECT_EQ(ChooserFolder(a), a.home + "/home/Documents");
    Choose(a, files + "plan.bin");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitUntil([&] { return FileState(a, "plan.bin") == kSent; })) << FileState(a, "plan.bin");
    TypeInto(a, kChat, "#input", "sent after the plan");
    ASSERT_TRUE(a.x->Key(XK_Return));
    ASSERT_TRUE(WaitUntil([&] { return Find(b, "jy_index.html", "#recentList li").text.find("after the plan") != std::string::npos; }))
        << Find(b, "jy_index.html", "#recentList").text;
    ASSERT_TRUE(Click(b, "jy_index.html", "#recentList li", 2));
    ASSERT_TRUE(Shows(b, "#messages", "plan.bin")) << Text(b, "#messages") << "/" << Text(b, "#tabs") << "/" << Text(b, "#headName") << b.driver->Visible("ChatWnd") << Eval(b, kChat, "Vantro.call(\x27getOneChatInfo\x27, \x27" + info["user1"] + "@localhost\x27, 20)");
    ASSERT_TRUE(Shows(b, "#messages", "after the plan"));
    EXPECT_LT(Text(b, "#messages").find("plan.bin"), Text(b, "#messages").find("after the plan")) << Text(b, "#messages");
    CheckStep(b, "offer", kChat, {"#headName", "#messages .filebox", "#input"});
    ASSERT_TRUE(FileAction(b, "plan.bin", "accept"));
    ASSERT_TRUE(WaitUntil([&] { return FileState(b, "plan.bin") == "Received"; })) << FileState(b, "plan.bin");
    EXPECT_EQ(ReadAll(FindFile(b.home, "plan.bin")), plan);
    EXPECT_TRUE(Shows(a, "#messages", "Accepted"));
    // Accepted, it is the peer's: the sender's card no longer withdraws it.
    EXPECT_EQ(FileActionCount(a, "plan.bin", "withdraw"), "0");
    CheckStep(b, "received", kChat, {"#messages .filebox [data-action=open_file]"});

    // A file dragged from the desktop's file manager onto the chat goes out
    // as a chosen one does; the page itself stays.
    const std::string dropped = MakeFile(files + "dropped.bin", 50000);
    const desktop::Box messages = Find(a, kChat, "#messages");
    ASSERT_TRUE(messages.shown);
    const xdnd::Result drop = a.x->DropFiles(messages.x + messages.w / 3, messages.y + messages.h / 3, {files + "dropped.bin"});
    EXPECT_TRUE(drop.accepted && drop.finished) << drop.Describe();
    ASSERT_TRUE(WaitUntil([&] { return FileState(a, "dropped.bin") == kSent; })) << FileState(a, "dropped.bin");
    EXPECT_EQ(Eval(a, kChat, "location.pathname.split('/').pop()"), kChat);
    ASSERT_TRUE(Shows(b, "#messages", "dropped.bin"));
    ASSERT_TRUE(FileAction(b, "dropped.bin", "accept"));
    ASSERT_TRUE(WaitUntil([&] { return FileState(b, "dropped.bin") == "Received"; })) << FileState(b, "dropped.bin");
    EXPECT_EQ(ReadAll(FindFile(b.home, "dropped.bin")), dropped);

    // Another is saved where B chooses (the save dialog of the desktop).
    ASSERT_TRUE(Press(a, "#btnFile"));
    Choose(a, files + "report.bin");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Shows(b, "#messages", "report.bin"));
    EXPECT_EQ(FileActionCount(a, "report.bin", "withdraw"), "1") << "not answered yet: it may be withdrawn";
    ASSERT_TRUE(FileAction(b, "report.bin", "save_as"));
    // Where received files go (nothing chosen in a dialog yet).
    EXPECT_EQ(ChooserFolder(b), b.home + "/home/Documents/norvik directory/file");
    SaveAs(b, b.home + "/home/chosen.bin");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitUntil([&] { return FileState(b, "report.bin") == "Received"; })) << FileState(b, "report.bin");
    EXPECT_EQ(ReadAll(b.home + "/home/chosen.bin"), report);

    // A picture shows live on both sides and opens in the viewer on both.
    // Its chooser opens where the last file was chosen; its path is typed
    // key by key, as a user types it (the location field completes names).
    ASSERT_TRUE(Press(a, "#btnPicture"));
    EXPECT_EQ(ChooserFolder(a), a.home + "/home");
    TypePath(a, files + "photo.png");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(PictureShown(a));
    EXPECT_TRUE(PictureShown(b)) << Text(b, kLast);
    CheckStep(b, "picture", kChat, {"#messages .msg:last-child img.pic"});
    // Once uploaded, A's picture is known by the server's id.
    ASSERT_TRUE(WaitUntil([&] { return Text(a, kLast + std::string(" .state")) == "Delivered"; }))
        << Text(a, kLast);
    EXPECT_TRUE(OpenAndCloseViewer(a, true));
    EXPECT_FALSE(Find(a, "norvik_tooltip.html", "#text").shown) << Find(a, "norvik_tooltip.html", "#text").text;
    EXPECT_TRUE(OpenAndCloseViewer(b));

    // A recall empties the message on both sides at once.
    TypeInto(a, kChat, "#input", "take this back");
    ASSERT_TRUE(a.x->Key(XK_Return));
    ASSERT_TRUE(Shows(b, "#messages", "take this back"));
    ASSERT_TRUE(WaitUntil([&] { return Text(a, kLast + std::string(" .state")) == "Delivered"; }));
    ASSERT_TRUE(MenuEntry(a, kLast + std::string(" .bubble"), "recall"));
    EXPECT_TRUE(Shows(a, "#messages", "You recalled a message"));
    EXPECT_TRUE(Shows(b, "#messages", nameA + " recalled a message"));
    EXPECT_EQ(Text(a, "#messages").find("take this back"), std::string::npos);
    EXPECT_EQ(Text(b, "#messages").find("take this back"), std::string::npos);
    CheckStep(b, "recalled", kChat, {"#messages .sysmsg"});

    // A failed download, tried again from the page, arrives.
    ASSERT_TRUE(HttpOrder("{\"cmd\":\"route\",\"path\":\"/down/\",\"prefix\":true,\"answers\":[{\"status\":500,"
                          "\"body\":\"down\",\"length\":\"right\",\"headers\":[]}]}"));
    ASSERT_TRUE(Press(a, "#btnFile"));
    Choose(a, files + "notes.bin");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Shows(b, "#messages", "notes.bin"));
    ASSERT_TRUE(FileAction(b, "notes.bin", "accept"));
    ASSERT_TRUE(WaitUntil([&] { return FileState(b, "notes.bin") == "The download failed"; }))
        << FileState(b, "notes.bin") << "|" << Eval(b, kChat, "[...document.querySelectorAll('#messages .filebox')].map(function (b) { return b.textContent; }).join(' || ')");
    ASSERT_TRUE(HttpOrder(kDownloadsServed));
    ASSERT_TRUE(HttpOrder("{\"cmd\":\"route\",\"path\":\"/nothing/\",\"prefix\":true,\"answers\":[]}") || true);
    ASSERT_TRUE(FileAction(b, "notes.bin", "retry"));
    ASSERT_TRUE(WaitUntil([&] { return FileState(b, "notes.bin") == "Received"; })) << FileState(b, "notes.bin");
    EXPECT_EQ(ReadAll(FindFile(b.home, "notes.bin")), notes);

    // A download cut off by a crash of B's client: after the restart the
    // offer is accepted again and arrives whole.
    ASSERT_TRUE(HttpOrder("{\"cmd\":\"route\",\"path\":\"/down/\",\"prefix\":true,\"answers\":[{\"status\":200,"
                          "\"bodySize\":2000000,\"stallAfter\":400000,\"length\":\"right\",\"headers\":[]}]}"));
    ASSERT_TRUE(Press(a, "#btnFile"));
    Choose(a, files + "big.bin");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Shows(b, "#messages", "big.bin"));
    ASSERT_TRUE(FileAction(b, "big.bin", "accept"));
    ASSERT_TRUE(WaitUntil([&] {
        // Some bytes are in; the server holds the rest back.
        const std::string width =
            Eval(b, kChat, "[...document.querySelectorAll('#messages .filebox .progress > div')].pop().style.width");
        return !width.empty() && width != "0%";
    }));
    CrashAndRestart(b);
    ASSERT_TRUE(HttpOrder(kDownloadsServed));
    LogIn(b, password);
    if (HasFatalFailure()) return;
    WaitForPanel(b);
    if (HasFatalFailure()) return;
    OpenFromPanel(b, nameA);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Shows(b, "#messages", "big.bin"));
    ASSERT_TRUE(FileAction(b, "big.bin", "accept")) << FileState(b, "big.bin");
    ASSERT_TRUE(WaitUntil([&] { return FileState(b, "big.bin") == "Received"; })) << FileState(b, "big.bin");
    EXPECT_EQ(ReadAll(FindFile(b.home, "big.bin")), big);

    // A capture made with the hot key (Ctrl+Alt+X) goes to the open chat.
    ASSERT_TRUE(b.x->Key(XK_x, XK_Control_L, XK_Alt_L));
    ASSERT_TRUE(WaitUntil([&] {
        auto t = b.x->WindowTitles();
        return std::find(t.begin(), t.end(), "  ") != t.end();
    }, 20000)) << "no capture window";
    b.x->Drag(300, 200, 700, 500);
    // Its toolbar under the selection, right-aligned to it: six buttons,
    // each drawn as a picture of its own (brush, ellipse, rectangle, save
    // as, cancel, finish).
    {
        const int right = 700, top = 502;
        const int edges[7] = {202, 160, 130, 100, 70, 40, 0};
        std::vector<std::string> faces;
        bool drawn = false;
        for (int attempt = 0; attempt < 20 && !drawn; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            const desktop::Shot shot = b.x->Screenshot();
            faces.clear();
            drawn = shot.width > 0;
            for (int i = 0; i < 6 && drawn; ++i) {
                const int x0 = right - edges[i], w = edges[i] - edges[i + 1];
                if (shot.Colours(x0, top, w, 36) < 3) drawn = false;
                // The middle 24 x 24 of the button.
                std::string face;
                for (int y = top + 6; y < top + 30; ++y)
                    for (int x = x0 + w / 2 - 12; x < x0 + w / 2 + 12; ++x)
                        face.append(reinterpret_cast<const char*>(&shot.rgb[size_t(y * shot.width + x) * 3]), 3);
                faces.push_back(face);
            }
            if (drawn) shot.WritePng(s_shots + "/" + b.name + "-capture-toolbar.png");
        }
        EXPECT_TRUE(drawn) << "the toolbar's buttons are not all drawn";
        for (size_t i = 0; i < faces.size(); ++i)
            for (size_t j = i + 1; j < faces.size(); ++j) EXPECT_NE(faces[i], faces[j]) << "buttons " << i << " and " << j;
        // The pointer resting on the brush button shows its tip: one more
        // window over everything, which leaves with the pointer (the text's
        // language is the unit tests' business).
        std::vector<desktop::Box> tips;  // the small windows over everything (a tip)
        const auto popups = [&] {
            Display* d = b.x->display();
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0, count = 0;
            tips.clear();
            if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return 0u;
            for (unsigned i = 0; i < n; ++i) {
                XWindowAttributes a{};
                if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.override_redirect) {
                    ++count;
                    if (a.width > 10 && a.width < 400) tips.push_back(desktop::Box{a.x, a.y, a.width, a.height, true, ""});
                }
            }
            if (children) XFree(children);
            return count;
        };
        // A tip stands by its button: across it, just below or above it.
        const auto byButton = [&](int middle) {
            for (const desktop::Box& t : tips)
                if (t.x <= middle && middle < t.x + t.w && std::abs(t.y - (top + 36)) < 40) return true;
            return false;
        };
        b.x->Move(right - 260, top + 18);  // left of the toolbar
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const unsigned bare = popups();
        b.x->Move(right - 181, top + 18);
        EXPECT_TRUE(WaitUntil([&] { return popups() == bare + 1; }, 5000)) << "no tip by the brush button";
        EXPECT_TRUE(byButton(right - 181)) << (tips.empty() ? -1 : tips[0].x);
        b.x->Screenshot().WritePng(s_shots + "/" + b.name + "-capture-tip.png");
        // The pointer on to the last button, resting there: its tip stands
        // by that one.
        b.x->Move(right - 100, top + 18);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        b.x->Move(right - 25, top + 18);
        EXPECT_TRUE(WaitUntil([&] { return popups() == bare + 1 && byButton(right - 25); }, 8000))
            << (tips.empty() ? -1 : tips[0].x) << " no tip by the finish button";
        b.x->Move(right - 260, top + 18);
        EXPECT_TRUE(WaitUntil([&] { return popups() == bare; }, 5000)) << "the tip stays";
    }
    ASSERT_TRUE(b.x->Key(XK_Return));
    EXPECT_TRUE(PictureShown(b));
    EXPECT_TRUE(PictureShown(a)) << Text(a, kLast);
    CheckStep(a, "capture", kChat, {"#messages .msg:last-child img.pic"});
    // The capture is on the clipboard too: pasted into the input, it waits
    // for Send as a picture.
    const std::string before = Eval(a, kChat, "document.querySelectorAll('#messages img.pic').length");
    ASSERT_TRUE(Press(b, "#input"));
    ASSERT_TRUE(b.x->Key(XK_v, XK_Control_L));
    ASSERT_TRUE(WaitUntil([&] { return Find(b, kChat, "#pending img").shown; })) << "nothing pasted";
    ASSERT_TRUE(Press(b, "#btnSend"));
    EXPECT_TRUE(PictureShown(b));
    ASSERT_TRUE(WaitUntil([&] {
        return Eval(a, kChat, "document.querySelectorAll('#messages img.pic').length") != before;
    })) << "the pasted picture did not arrive";
    EXPECT_TRUE(PictureShown(a));

    // A group: its bulletin edited by its owner (A), seen by B; a file
    // shared by A and downloaded by B from the shared files.
    const std::string group = "项目组1";
    OpenByFinder(a, group);
    OpenByFinder(b, group);
    if (HasFatalFailure()) return;
    // The chat's buttons stand below the strip the window drags by: a
    // click there reaches the page.
    ASSERT_TRUE(Press(b, "#btnHistory"));
    ASSERT_TRUE(WaitUntil([&] { return Find(b, kChat, "#paneHistory").shown; }, 10000));
    ASSERT_TRUE(Press(b, "#btnGroup"));
    ASSERT_TRUE(Press(b, "#sideTabs [data-pane=paneBulletin]"));
    ASSERT_TRUE(Press(a, "#btnGroup"));
    ASSERT_TRUE(Press(a, "#sideTabs [data-pane=paneBulletin]"));
    ASSERT_TRUE(WaitUntil([&] { return Find(a, kChat, "#btnEditBulletin").shown; }, 20000));
    ASSERT_TRUE(Press(a, "#btnEditBulletin"));
    TypeInto(a, kChat, "#bulletinInput", "Review on Friday");
    ASSERT_TRUE(Press(a, "#bulletinSave"));
    EXPECT_TRUE(Shows(a, "#bulletinText", "Review on Friday"));
    EXPECT_TRUE(Shows(b, "#bulletinText", "Review on Friday"));
    CheckStep(b, "bulletin", kChat, {"#bulletinText", "#sideTabs"});

    ASSERT_TRUE(Press(a, "#sideTabs [data-pane=paneFiles]"));
    ASSERT_TRUE(Press(a, "#btnUpload"));
    Choose(a, files + "shared.bin");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitUntil([&] { return FileState(a, "shared.bin") == "Shared with the group"; })) << FileState(a, "shared.bin");
    ASSERT_TRUE(Shows(b, "#messages", "shared.bin"));
    ASSERT_TRUE(Press(b, "#sideTabs [data-pane=paneFiles]"));
    ASSERT_TRUE(Shows(b, "#groupFiles", "shared.bin"));
    ASSERT_TRUE(RightClick(b, kChat, "#groupFiles li"));
    ASSERT_TRUE(Press(b, ".menu [data-menu=download]"));
    ASSERT_TRUE(Shows(b, "#groupFiles", "Downloaded"));
    EXPECT_EQ(ReadAll(FindFile(b.home, "shared.bin")), shared);
    CheckStep(b, "shared", kChat, {"#groupFiles li"});
}

// Under a window manager (its own run, chat_page_wm_test): the picture
// viewer a click opens while the chat holds the keyboard becomes the
// manager's active window with the input focus, so a real Escape, which
// goes wherever the focus is, closes it. (Without one, the first test
// covers the viewer.)
TEST_F(ChatPage, TheViewerTakesTheKeys) {
    if (!desktop::WantWindowManager()) GTEST_SKIP() << "covered without a window manager by the first test";
    auto& info = s_server.info();
    Client& a = NewClient(info["user1"]);
    Client& b = NewClient(info["user2"]);
    if (HasFailure()) return;
    ASSERT_TRUE(a.x->HasWindowManager());
    LogInAll({&a, &b}, info["password"]);
    if (HasFatalFailure()) return;
    OpenFromPanel(a, info["name2"]);
    if (HasFatalFailure()) return;
    const std::string files = a.home + "/home/";
    ASSERT_TRUE(a.x->Screenshot().WritePng(files + "photo.png"));
    ASSERT_TRUE(Press(a, "#btnPicture"));
    TypePath(a, files + "photo.png");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(PictureShown(a));
    // Clicked once delivered: the store may know it by the server's id
    // before the page does, and it must open all the same.
    ASSERT_TRUE(WaitUntil([&] { return Text(a, kLast + std::string(" .state")) == "Delivered"; }))
        << Text(a, kLast);
    Display* d = a.x->display();
    // The manager's clients titled as the viewer (its backdrop and its picture).
    const auto viewerClients = [&] {
        std::vector<::Window> out;
        for (::Window w : RootWindows(d, "_NET_CLIENT_LIST"))
            if (ClientTitle(d, w) == "Picture") out.push_back(w);
        return out;
    };
    const auto isViewer = [&](::Window w) {
        for (::Window v : viewerClients())
            if (Inside(d, w, v)) return true;
        return false;
    };
    const auto focus = [&] {
        ::Window w = 0;
        int revert = 0;
        XGetInputFocus(d, &w, &revert);
        return w;
    };
    const auto where = [&] {
        const ::Window active = ActiveClient(d);
        std::string out = "active " + std::to_string(active) + " \"" + ClientTitle(d, active) + "\", focus " +
                          std::to_string(focus()) + ", viewer windows:";
        for (::Window v : viewerClients()) {
            XWindowAttributes at{};
            XGetWindowAttributes(d, v, &at);
            ::Window owner = 0;
            XGetTransientForHint(d, v, &owner);
            out += " " + std::to_string(v) + " " + std::to_string(at.width) + "x" + std::to_string(at.height) +
                   (owner ? " (over " + std::to_string(owner) + ")" : "");
        }
        return out;
    };
    // Twice: each time the viewer takes the keys from the chat.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The chat holds the keys: after the file chooser, and again after
        // a click in its input line.
        if (round > 0) {
            ASSERT_TRUE(Press(a, "#input"));
        }
        ASSERT_TRUE(WaitUntil([&] {
            const ::Window active = ActiveClient(d);
            return active && !isViewer(active) && Inside(d, focus(), active) &&
                   Eval(a, kChat, "document.hasFocus()") == "true";
        }, 20000)) << "the chat did not take the keys: " << where();
        const ::Window chat = ActiveClient(d);
        ASSERT_TRUE(Press(a, "#messages .msg:last-child img.pic"));
        if (!WaitUntil([&] { return viewerClients().size() == 2; }, 20000)) {
            const std::string shot = s_shots + "/" + a.name + "-no-viewer.png";
            a.x->Screenshot().WritePng(shot);
            FAIL() << "no viewer (" << shot << "): " << where();
        }
        // The manager made it the active window and the X server gives it
        // the keys; the chat no longer has them.
        EXPECT_TRUE(WaitUntil([&] { return isViewer(ActiveClient(d)) && isViewer(focus()); }, 20000))
            << "the viewer did not take the keys: " << where();
        EXPECT_FALSE(Inside(d, focus(), chat)) << where();
        // A click once the double-click time has passed would close it.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        if (round == 0) CheckStep(a, "viewer", kChat, {});
        // Escape as typed: the server sends it to the focused window.
        ASSERT_TRUE(a.x->Key(XK_Escape));
        EXPECT_TRUE(WaitUntil([&] { return viewerClients().empty(); }, 20000)) << "Escape did not reach the viewer: " << where();
        if (HasFailure()) {
            a.x->Click(desktop::kWidth / 2, desktop::kHeight / 2);
            return;
        }
    }
}

// The client's open chats are the page's tabs, by clicks on the real pages.
// (a) B writes to A while A's window shows C; A opens B's new tab and sends
// a file: it reaches B whole and C (a standard client) gets nothing. (b) A
// closes the window, opens B again and sends a picture and a file: both
// reach B; the closed tabs stay closed. (c) B cancels the save dialog of an
// offer: it is offered as before and is accepted afterwards.
TEST_F(ChatPage, TabsAreTheClientsOpenChats) {
    auto& info = s_server.info();
    const std::string password = info["password"];
    const auto [loginC, nameC] = Person(2);
    ASSERT_FALSE(loginC.empty());
    e2e::XmppPeer c;
    e2e::XmppPeer::Login l;
    l.jid = loginC + "@" + info["host"];
    l.password = Digest(loginC, password);
    l.port = std::atoi(info["port"].c_str());
    l.caFile = info["ca"];
    ASSERT_TRUE(c.Start(l)) << c.Log();
    Client& a = NewClient(info["user1"]);
    Client& b = NewClient(info["user2"]);
    if (HasFailure()) return;
    LogInAll({&a, &b}, password);
    if (HasFatalFailure()) return;
    const std::string files = a.home + "/home/";
    const std::string first = MakeFile(files + "first.bin", 120000);
    const std::string second = MakeFile(files + "second.bin", 90000);
    const std::string third = MakeFile(files + "third.bin", 60000);
    ASSERT_TRUE(a.x->Screenshot().WritePng(files + "screen.png"));
    const std::string nameA = info["name1"], nameB = info["name2"];
    const std::string jidA = info["user1"] + "@" + info["host"];
    auto fromA = [&] {
        size_t n = 0;
        for (auto& e : c.Events())
            if ((e["event"] == "message" || e["event"] == "stanza") && e["from"].rfind(jidA, 0) == 0) ++n;
        return n;
    };

    // (a) A's window shows C; B writes to A.
    OpenFromPanel(a, nameC);
    OpenFromPanel(b, nameA);
    if (HasFatalFailure()) return;
    // Pasted from another program: the keys a loaded X server has for
    // Chinese go astray, the clipboard's text does not.
    const std::string asked = "请发文件 a file for me please";
    ASSERT_TRUE(b.x->SetClipboard(asked));
    ASSERT_TRUE(Press(b, "#input"));
    ASSERT_TRUE(b.x->Key(XK_v, XK_Control_L));
    ASSERT_TRUE(WaitUntil([&] { return Find(b, kChat, "#input").text == asked; })) << Find(b, kChat, "#input").text;
    ASSERT_TRUE(b.x->Key(XK_Return));
    ASSERT_TRUE(WaitUntil([&] { return Tabs(a).size() == 2; })) << Text(a, "#tabs");
    EXPECT_EQ(Text(a, "#headName"), nameC);
    EXPECT_EQ(Text(a, "#messages").find(asked), std::string::npos);
    CheckStep(a, "new-tab", kChat, {"#tabs li .badge", "#headName"});
    ASSERT_TRUE(PressTab(a, nameB));
    ASSERT_TRUE(WaitUntil([&] { return Text(a, "#headName") == nameB; })) << Text(a, "#headName");
    ASSERT_TRUE(Shows(a, "#messages", asked));

    // The clipboard both ways, in Chinese: the message copied reaches the
    // desktop's clipboard; another program's text pastes into the input.
    ASSERT_TRUE(MenuEntry(a, kLast + std::string(" .bubble"), "copy"));
    EXPECT_TRUE(WaitUntil([&] { return a.x->ReadClipboard() == asked; })) << a.x->ReadClipboard();
    const std::string pasted = "粘贴的中文 from elsewhere ✓";
    ASSERT_TRUE(a.x->SetClipboard(pasted));
    ASSERT_TRUE(Press(a, "#input"));
    ASSERT_TRUE(a.x->Key(XK_v, XK_Control_L));
    EXPECT_TRUE(WaitUntil([&] { return Find(a, kChat, "#input").text == pasted; })) << Find(a, kChat, "#input").text;
    ASSERT_TRUE(a.x->Key(XK_a, XK_Control_L));
    ASSERT_TRUE(a.x->Key(XK_BackSpace));
    ASSERT_TRUE(Press(a, "#btnFile"));
    Choose(a, files + "first.bin");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitUntil([&] { return FileState(a, "first.bin") == kSent; })) << FileState(a, "first.bin");
    ASSERT_TRUE(Shows(b, "#messages", "first.bin"));
    ASSERT_TRUE(FileAction(b, "first.bin", "accept"));
    ASSERT_TRUE(WaitUntil([&] { return FileState(b, "first.bin") == "Received"; })) << FileState(b, "first.bin");
    EXPECT_EQ(ReadAll(FindFile(b.home, "first.bin")), first);
    CheckStep(a, "sent-in-new-tab", kChat, {"#messages .filebox"});

    // (b) The window closed, B's chat opened again: one tab, and a picture
    // and a file reach B.
    ASSERT_TRUE(Press(a, "#btnExit"));
    ASSERT_TRUE(WaitUntil([&] { return a.driver->Visible("ChatWnd") == "0"; }));
    OpenFromPanel(a, nameB);
    if (HasFatalFailure()) return;
    EXPECT_EQ(Tabs(a), std::vector<std::string>{nameB});
    const std::string pictures = Eval(b, kChat, "document.querySelectorAll('#messages img.pic').length");
    ASSERT_TRUE(Press(a, "#btnPicture"));
    Choose(a, files + "screen.png");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(PictureShown(a));
    ASSERT_TRUE(WaitUntil([&] {
        return Eval(b, kChat, "document.querySelectorAll('#messages img.pic').length") != pictures;
    })) << "the picture did not arrive";
    EXPECT_TRUE(PictureShown(b));
    ASSERT_TRUE(Press(a, "#btnFile"));
    Choose(a, files + "second.bin");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Shows(b, "#messages", "second.bin"));
    ASSERT_TRUE(FileAction(b, "second.bin", "accept"));
    ASSERT_TRUE(WaitUntil([&] { return FileState(b, "second.bin") == "Received"; })) << FileState(b, "second.bin");
    EXPECT_EQ(ReadAll(FindFile(b.home, "second.bin")), second);
    EXPECT_EQ(Tabs(a), std::vector<std::string>{nameB});
    CheckStep(a, "reopened", kChat, {"#tabs li", "#headName"});

    // (c) B cancels the save dialog: the offer stays offered, A hears
    // nothing, and B accepts it afterwards.
    ASSERT_TRUE(Press(a, "#btnFile"));
    Choose(a, files + "third.bin");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Shows(b, "#messages", "third.bin"));
    ASSERT_TRUE(FileAction(b, "third.bin", "save_as"));
    CancelDialog(b);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(WaitUntil([&] {
        return Eval(b, kChat, "[...document.querySelectorAll('#messages .filebox')].filter(function (x) {"
                              " return x.textContent.indexOf('third.bin') >= 0; }).pop()"
                              ".querySelector('[data-action=accept]') ? 'yes' : 'no'") == "yes";
    }));
    EXPECT_EQ(FileState(b, "third.bin"), "");
    CheckStep(b, "save-cancelled", kChat, {"#messages .msg:last-child .filebox [data-action=accept]"});
    ASSERT_TRUE(FileAction(b, "third.bin", "accept"));
    ASSERT_TRUE(WaitUntil([&] { return FileState(b, "third.bin") == "Received"; })) << FileState(b, "third.bin");
    EXPECT_EQ(ReadAll(FindFile(b.home, "third.bin")), third);
    EXPECT_TRUE(WaitUntil([&] { return FileState(a, "third.bin") == "Accepted"; })) << FileState(a, "third.bin");

    // C, on whose chat A's window first stood, got nothing at all.
    ASSERT_TRUE(c.Order("info", {{"to", jidA + "/jypc"}}, 30000)) << c.Log();
    EXPECT_EQ(fromA(), 0u);
    c.Stop();
}

// Opening a received file, or its folder, when the desktop's opener finds
// no program for it (it ends with status 3, as xdg-open does then): the
// user is told so, in the user's language, instead of nothing happening.
TEST_F(ChatPage, AFailedOpeningIsTold) {
    auto& info = s_server.info();
    const std::string bin = s_root + "/no-program";
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nexit 3\n";
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    Client& a = NewClient(info["user1"]);
    const char* path = std::getenv("PATH");
    s_clientEnv = {"PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin")};
    Client& b = NewClient(info["user2"]);
    s_clientEnv.clear();
    if (HasFailure()) return;
    LogInAndOpenEachOther(a, b);
    if (HasFatalFailure()) return;
    const std::string files = a.home + "/home/";
    MakeFile(files + "minutes.bin", 20000);
    ASSERT_TRUE(Press(a, "#btnFile"));
    Choose(a, files + "minutes.bin");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Shows(b, "#messages", "minutes.bin"));
    ASSERT_TRUE(FileAction(b, "minutes.bin", "accept"));
    ASSERT_TRUE(WaitUntil([&] { return FileState(b, "minutes.bin") == "Received"; })) << FileState(b, "minutes.bin");
    for (const char* action : {"open_file", "open_folder"}) {
        SCOPED_TRACE(action);
        ASSERT_TRUE(FileAction(b, "minutes.bin", action));
        ASSERT_TRUE(WaitUntil([&] { return TipShown(b); }, 20000)) << b.driver->Log();
        EXPECT_EQ(Find(b, "norvik_tooltip.html", "#text").text, "No program was found to open this file");
        CheckStep(b, std::string("told-") + action, "norvik_tooltip.html", {"#text", "#btnOk"});
        ASSERT_TRUE(Click(b, "norvik_tooltip.html", "#btnOk"));
        ASSERT_TRUE(WaitUntil([&] { return b.driver->Visible("WarnMessageWnd") != "1"; }, 10000));
    }
}

// A line to someone who is not logged in: the sender's chat says
// "Delivered" (the server keeps it); at the person's login the line waits
// on the panel, unread, and the chat opened from there shows it at the
// time it was sent, before the person logged in.
TEST_F(ChatPage, ALineToSomeoneLoggedOutArrivesAtTheirLogin) {
    auto& info = s_server.info();
    // Someone nobody else here writes to, with a name the keyboard types.
    std::string loginD, nameD;
    for (size_t n = 3; loginD.empty() && n < 50; ++n) {
        const auto [login, name] = Person(n);
        if (login.empty()) break;
        if (!name.empty() && std::all_of(name.begin(), name.end(), [](char ch) { return ch > 0 && ch != '\''; }) &&
            login != info["user1"] && login != info["user2"] && login != Person(2).first) {
            loginD = login;
            nameD = name;
        }
    }
    ASSERT_FALSE(loginD.empty());
    const std::string jidA = info["user1"] + "@" + info["host"];
    Client& a = NewClient(info["user1"]);
    if (HasFailure()) return;
    LogInTo(a);
    if (HasFatalFailure()) return;
    OpenFromPanel(a, nameD);
    if (HasFatalFailure()) return;
    const std::string said = "Written while you were away";
    TypeInto(a, kChat, "#input", said);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(a.x->Key(XK_Return));
    ASSERT_TRUE(Shows(a, kLast, said)) << Text(a, "#messages");
    ASSERT_TRUE(Shows(a, kLast + std::string(" .state"), "Delivered")) << Text(a, kLast);
    const std::string meta = Text(a, kLast + std::string(" .meta"));
    ASSERT_GE(meta.size(), 8u);
    const std::string sentAt = meta.substr(meta.size() - 8);  // hh:mm:ss, today
    CheckStep(a, "delivered", kChat, {kLast});

    // The person logs in a moment later.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char loginAt[16];
    std::strftime(loginAt, sizeof loginAt, "%H:%M:%S", &local);
    Client& d = NewClient(loginD);
    if (HasFailure()) return;
    LogInTo(d);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Click(d, "jy_index.html", "#tabRecent"));
    const std::string row = "#recentList li[data-id=\"" + jidA + "\"]";
    ASSERT_TRUE(WaitUntil([&] { return Find(d, "jy_index.html", row).text.find(said) != std::string::npos; }, 60000))
        << Find(d, "jy_index.html", "#recentList").text;
    EXPECT_EQ(Find(d, "jy_index.html", row + " .badge").text, "1");
    CheckStep(d, "kept-line", "jy_index.html", {row});
    ASSERT_TRUE(Click(d, "jy_index.html", row, 2));
    ASSERT_TRUE(WaitUntil([&] { return Text(d, "#headName") == info["name1"]; }, 30000)) << Text(d, "#headName");
    ASSERT_TRUE(Shows(d, "#messages", said));
    const std::string shown = Eval(d, kChat, "[...document.querySelectorAll('#messages .msg')].filter(function (m) {"
                                             " return m.textContent.indexOf(" + Quote(said) + ") >= 0; })"
                                             ".map(function (m) { return m.querySelector('.meta').textContent; }).join('|')");
    ASSERT_GE(shown.size(), 8u) << shown;
    EXPECT_EQ(shown.find('|'), std::string::npos) << "once: " << shown;
    const std::string shownAt = shown.substr(shown.size() - 8);
    EXPECT_GE(shownAt, sentAt) << shown;
    EXPECT_LT(shownAt, std::string(loginAt)) << shown << " is the time it was sent, not of the login";
    CheckStep(d, "line-at-its-time", kChat, {"#messages .msg"});
}

// The link banner as the user meets it, the server going away for the user
// (it closes the stream and every new one for a while): the chat and the
// panel show "Connection lost, reconnecting…" while the session is down, a
// text written meanwhile is shown as not sent with "Send again", and the
// banners go once the session is back by itself; sent again, the text
// reaches the other user. Lost once more and left through "Log in again"
// (the panel's settings menu): the next login shows no banner.
TEST_F(ChatPage, TheLinkBannerShowsOnlyWhileTheSessionIsDown) {
    auto& info = s_server.info();
    Client& a = NewClient(info["user1"]);
    Client& b = NewClient(info["user2"]);
    if (HasFailure()) return;
    LogInAndOpenEachOther(a, b);
    if (HasFatalFailure()) return;
    const char* const kPanel = "jy_index.html";
    const auto banner = [&](const char* page) { return Find(a, page, "#linkNotice").shown; };
    // The row of a sent text: its state, and whether it offers "Send again".
    const auto row = [&](const std::string& text) {
        return Eval(a, kChat, "(function (m) { if (!m) return 'none'; var s = m.querySelector('.state');"
                              " return (s ? s.textContent : '') + (m.querySelector('.resend') ? '|again' : ''); })("
                              "[...document.querySelectorAll('#messages .msg')].filter(function (m) {"
                              " return m.textContent.indexOf(" + Quote(text) + ") >= 0; }).pop())");
    };
    EXPECT_FALSE(banner(kChat));
    EXPECT_FALSE(banner(kPanel));

    ASSERT_EQ(s_server.Kick(info["user1"], 10), "");
    ASSERT_TRUE(WaitUntil([&] { return banner(kChat); }, 10000)) << "no banner in the chat";
    EXPECT_EQ(Find(a, kChat, "#linkNotice").text, "Connection lost, reconnecting…");
    EXPECT_TRUE(WaitUntil([&] { return banner(kPanel); }, 10000)) << "no banner on the panel";
    CheckStep(a, "link-lost", kChat, {"#linkNotice"});
    const std::string text = "written while the link is down";
    TypeInto(a, kChat, "#input", text);
    ASSERT_TRUE(Press(a, "#btnSend"));
    EXPECT_TRUE(WaitUntil([&] { return row(text) == "Not sent|again"; }, 30000)) << row(text);

    // Back by itself: the banners go; sent again, the text arrives.
    EXPECT_TRUE(WaitUntil([&] { return !banner(kChat) && !banner(kPanel); }, 40000)) << "the banner stays";
    CheckStep(a, "link-back", kChat, {"#input"});
    ASSERT_TRUE(Press(a, "#messages .resend"));
    EXPECT_TRUE(Shows(b, "#messages", text)) << Text(b, "#messages");
    EXPECT_TRUE(WaitUntil([&] { return row(text).find("Not sent") == std::string::npos; }, 30000)) << row(text);

    // Lost again, and the user logs in again meanwhile.
    const auto lostAt = std::chrono::steady_clock::now();
    ASSERT_EQ(s_server.Kick(info["user1"], 5), "");
    ASSERT_TRUE(WaitUntil([&] { return banner(kChat); }, 10000)) << "no banner in the chat";
    const auto entry = std::string(".menu li[data-menu=\"tray-404\"]");
    ASSERT_TRUE(Click(a, kPanel, "#btnSettings") && WaitUntil([&] { return Find(a, kPanel, entry).shown; }, 5000));
    ASSERT_TRUE(Click(a, kPanel, entry));
    ASSERT_TRUE(WaitUntil([&] { return a.driver->Visible("LoginWnd") == "1" && Find(a, "login.html", "#btnLogin").shown; },
                          30000));
    std::this_thread::sleep_until(lostAt + std::chrono::seconds(6));  // the server is back for the user
    LogInTo(a);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(banner(kPanel));
    OpenFromPanel(a, info["name2"]);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(banner(kChat)) << "a banner of the last login";
    CheckStep(a, "logged-in-again", kChat, {"#input"});
}

}  // namespace
