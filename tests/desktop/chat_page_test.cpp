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
#include <fstream>
#include <iterator>
#include <random>

#include "DesktopFixture.h"

namespace {

using demo::ReadText;
using demo::WaitUntil;
using ChatOnWebKit = desktop::DesktopDemo;

const char* const kChat = "dialog.html";
const char* const kLast = "#messages .msg:last-child";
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
    // The viewer opens centred over the screen; a click on it closes it.
    static bool OpenAndCloseViewer(Client& c) {
        if (!Press(c, "#messages .msg:last-child img.pic") || !ViewerShown(c)) return false;
        c.x->Click(desktop::kWidth / 2, desktop::kHeight / 2);
        return ViewerShown(c, false);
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
    LogIn(a, password);
    LogIn(b, password);
    if (HasFatalFailure()) return;
    WaitForPanel(a);
    WaitForPanel(b);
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

    // A file offered while B's chat is closed: B opens the chat from the
    // panel (which names it a file) and accepts it.
    ASSERT_TRUE(Press(a, "#btnFile"));
    Choose(a, files + "plan.bin");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitUntil([&] { return FileState(a, "plan.bin") == "Sent"; })) << FileState(a, "plan.bin");
    ASSERT_TRUE(WaitUntil([&] { return Find(b, "jy_index.html", "#recentList li").text.find("[File]") != std::string::npos; }))
        << Find(b, "jy_index.html", "#recentList").text;
    ASSERT_TRUE(Click(b, "jy_index.html", "#recentList li", 2));
    ASSERT_TRUE(Shows(b, "#messages", "plan.bin")) << Text(b, "#messages") << "/" << Text(b, "#tabs") << "/" << Text(b, "#headName") << b.driver->Visible("ChatWnd") << Eval(b, kChat, "Vantro.call(\x27getOneChatInfo\x27, \x27" + info["user1"] + "@localhost\x27, 20)");
    CheckStep(b, "offer", kChat, {"#headName", "#messages .filebox", "#input"});
    ASSERT_TRUE(FileAction(b, "plan.bin", "accept"));
    ASSERT_TRUE(WaitUntil([&] { return FileState(b, "plan.bin") == "Received"; })) << FileState(b, "plan.bin");
    EXPECT_EQ(ReadAll(FindFile(b.home, "plan.bin")), plan);
    EXPECT_TRUE(Shows(a, "#messages", "Accepted"));
    CheckStep(b, "received", kChat, {"#messages .filebox [data-action=open_file]"});

    // A file dragged from the desktop's file manager onto the chat goes out
    // as a chosen one does; the page itself stays.
    const std::string dropped = MakeFile(files + "dropped.bin", 50000);
    const desktop::Box messages = Find(a, kChat, "#messages");
    ASSERT_TRUE(messages.shown);
    const xdnd::Result drop = a.x->DropFiles(messages.x + messages.w / 3, messages.y + messages.h / 3, {files + "dropped.bin"});
    EXPECT_TRUE(drop.accepted && drop.finished) << drop.Describe();
    ASSERT_TRUE(WaitUntil([&] { return FileState(a, "dropped.bin") == "Sent"; })) << FileState(a, "dropped.bin");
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
    ASSERT_TRUE(FileAction(b, "report.bin", "save_as"));
    SaveAs(b, b.home + "/home/chosen.bin");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitUntil([&] { return FileState(b, "report.bin") == "Received"; })) << FileState(b, "report.bin");
    EXPECT_EQ(ReadAll(b.home + "/home/chosen.bin"), report);

    // A picture shows live on both sides and opens in the viewer on both.
    ASSERT_TRUE(Press(a, "#btnPicture"));
    Choose(a, files + "photo.png");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(PictureShown(a));
    EXPECT_TRUE(PictureShown(b)) << Text(b, kLast);
    CheckStep(b, "picture", kChat, {"#messages .msg:last-child img.pic"});
    // Once uploaded, A's picture is known by the server's id.
    ASSERT_TRUE(WaitUntil([&] { return Text(a, kLast + std::string(" .state")) == "Delivered"; }))
        << Text(a, kLast);
    EXPECT_TRUE(OpenAndCloseViewer(a));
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

}  // namespace
