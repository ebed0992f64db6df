// The demo as a user meets it: logging in and chatting by typing into the
// real pages (the shared desktop fixture, DesktopFixture.h).
#include "DesktopFixture.h"

namespace {

using demo::ReadText;
using demo::WaitUntil;
// The chat page's newest message text.
const char* const kLastMessage = "#messages .msg:last-child .bubble";

// What a page shows: its title, its rendered text, and the placeholders and
// tips of its shown elements.
const char* const kShownTexts =
    "(function () { var out = [document.title, document.body.innerText];"
    " var all = document.querySelectorAll('[placeholder], [title]');"
    " for (var i = 0; i < all.length; i++) {"
    "   if (!all[i].getClientRects().length) continue;"
    "   if (all[i].placeholder) out.push(all[i].placeholder);"
    "   if (all[i].title) out.push(all[i].title); }"
    " return out.join(' | ').replace(/\\s+/g, ' '); })()";

class DemoOnWebKit : public desktop::DesktopDemo {
protected:
    // In the English interface the only Chinese the client shows is what the
    // server sent: the names of people (people.txt) and of the
    // organisation's units, departments, levels and posts (names.txt), and
    // a name's first character on an avatar without a photo.
    static bool ChineseOfItsOwn(std::string text) {
        std::vector<std::string> names;
        std::istringstream people(ReadText(s_server.folder() + "/people.txt"));
        for (std::string line; std::getline(people, line);) {
            if (line.find('\t') == std::string::npos) continue;
            const std::string name = line.substr(line.find('\t') + 1);
            names.push_back(name);
            const auto lead = static_cast<unsigned char>(name[0]);
            names.push_back(name.substr(0, lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1));
        }
        std::istringstream org(ReadText(s_server.folder() + "/names.txt"));
        for (std::string line; std::getline(org, line);) names.push_back(line);
        EXPECT_GT(names.size(), 20u);
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        for (const std::string& name : names)
            for (size_t at; !name.empty() && (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), " ");
        // Lead bytes of UTF-8 from U+3000 to U+9FFF, and of the full-width forms.
        return std::any_of(text.begin(), text.end(), [](char ch) {
            const auto b = static_cast<unsigned char>(ch);
            return (b >= 0xE3 && b <= 0xE9) || b == 0xEF;
        });
    }
    // The page's texts and the titles of the client's windows.
    static void ExpectEnglishBesidesNames(Client& c, const std::string& page) {
        const std::string shown = Eval(c, page, kShownTexts);
        ASSERT_FALSE(shown.empty()) << page;
        EXPECT_FALSE(ChineseOfItsOwn(shown)) << page << " shows Chinese of its own: " << shown;
        std::string titles;
        for (const std::string& n : c.x->WindowNames()) titles += n + " | ";
        EXPECT_FALSE(ChineseOfItsOwn(titles)) << "window titles: " << titles;
    }
};

// A wrong password typed into the login page: the page says so in its own
// words and the login window stays; the right one then opens the panel.
TEST_F(DemoOnWebKit, TheLoginPageRefusesABadPassword) {
    Client& c = NewClient(s_server.info()["user1"]);
    if (HasFailure()) return;
    CheckStep(c, "login", "login.html", {"#name", "#password", "#btnLogin"});
    LogIn(c, s_server.info()["password"] + "x");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitUntil([&] { return Eval(c, "login.html", "document.getElementById('loginMessage').className") == "error"; },
                          60000))
        << Find(c, "login.html", "#loginMessage").text;
    EXPECT_EQ(Find(c, "login.html", "#loginMessage").text, "Wrong user name or password");
    EXPECT_EQ(c.driver->Visible("LoginWnd"), "1");
    EXPECT_FALSE(Find(c, "jy_index.html", "#myName").shown);
    CheckStep(c, "refused", "login.html", {"#loginMessage", "#password", "#btnLogin"});

    LogIn(c, s_server.info()["password"]);
    if (HasFatalFailure()) return;
    WaitForPanel(c);
}

// Both demo users log in by typing; the first finds the second by name,
// opens the chat with a double click and sends with Enter; the second sees
// it in the panel, opens the chat from there and finds it in the chat page,
// where the next message then arrives at once.
TEST_F(DemoOnWebKit, BothDemoUsersChatByTyping) {
    const std::string password = s_server.info()["password"];
    Client& a = NewClient(s_server.info()["user1"]);
    Client& b = NewClient(s_server.info()["user2"]);
    if (HasFailure()) return;
    LogIn(a, password);
    LogIn(b, password);
    if (HasFatalFailure()) return;
    WaitForPanel(a);
    WaitForPanel(b);
    if (HasFatalFailure()) return;
    CheckStep(a, "panel", "jy_index.html", {"#myName", "#search", "#tabRecent", "#tabOrg"});
    CheckStep(b, "panel", "jy_index.html", {"#myName", "#search", "#tabRecent", "#tabOrg"});

    // The directory may still be arriving: search again until the name is found.
    const std::string name = s_server.info()["name2"];
    bool found = false;
    for (int tries = 0; tries < 30 && !found; ++tries) {
        TypeInto(a, "jy_index.html", "#search", name);
        if (HasFailure()) return;
        found = WaitUntil([&] { return Find(a, "jy_index.html", "#searchList li").text.find(name) != std::string::npos; },
                          2000);
    }
    ASSERT_TRUE(found) << Find(a, "jy_index.html", "#searchList").text;
    CheckStep(a, "search", "jy_index.html", {"#search", "#searchList li"});
    ExpectEnglishBesidesNames(a, "jy_index.html");
    ASSERT_TRUE(Click(a, "jy_index.html", "#searchList li", 2));
    ASSERT_TRUE(WaitUntil([&] { return Find(a, "dialog.html", "#headName").text == name; }, 30000))
        << Find(a, "dialog.html", "#headName").text;
    EXPECT_TRUE(WaitUntil([&] { return a.driver->Visible("ChatWnd") == "1"; }));

    const std::string first = "Hello from the demo";
    TypeInto(a, "dialog.html", "#input", first);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(a.x->Key(XK_Return));
    EXPECT_TRUE(WaitUntil([&] { return Find(a, "dialog.html", "#messages").text.find(first) != std::string::npos; }));
    EXPECT_EQ(Find(a, "dialog.html", "#input").text, "");
    CheckStep(a, "sent", "dialog.html", {"#headName", kLastMessage, "#input", "#btnSend"});
    EXPECT_EQ(Find(a, "dialog.html", kLastMessage).text, first);
    // The header names the department and the post as the directory has them.
    EXPECT_NE(Find(a, "dialog.html", "#headInfo").text, "");
    ExpectEnglishBesidesNames(a, "dialog.html");

    // The second user's panel lists it; a double click opens the chat.
    ASSERT_TRUE(WaitUntil([&] { return Find(b, "jy_index.html", "#recentList li").text.find(first) != std::string::npos; }))
        << Find(b, "jy_index.html", "#recentList").text;
    CheckStep(b, "arrived", "jy_index.html", {"#recentList li"});
    ExpectEnglishBesidesNames(b, "jy_index.html");
    ASSERT_TRUE(Click(b, "jy_index.html", "#recentList li", 2));
    ASSERT_TRUE(WaitUntil([&] { return Find(b, "dialog.html", "#messages").text.find(first) != std::string::npos; }))
        << Find(b, "dialog.html", "#messages").text;
    EXPECT_TRUE(WaitUntil([&] { return b.driver->Visible("ChatWnd") == "1"; }));
    CheckStep(b, "chat", "dialog.html", {"#headName", kLastMessage, "#input", "#btnSend"});
    EXPECT_EQ(Find(b, "dialog.html", kLastMessage).text, first);
    // The send mode shows as the user's setting ("0" from the login set-up: Enter sends).
    EXPECT_EQ(Eval(b, "dialog.html", "(function (s) { return s.selectedIndex < 0 ? '' : s.options[s.selectedIndex].textContent; })"
                                     "(document.getElementById('sendStyle'))"),
              "Enter sends");

    // With the chat open, the next message shows there at once.
    const std::string second = "and a second line";
    TypeInto(a, "dialog.html", "#input", second);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(a.x->Key(XK_Return));
    EXPECT_TRUE(WaitUntil([&] { return Find(b, "dialog.html", "#messages").text.find(second) != std::string::npos; }))
        << Find(b, "dialog.html", "#messages").text;
    CheckStep(b, "second", "dialog.html", {kLastMessage});
    EXPECT_EQ(Find(b, "dialog.html", kLastMessage).text, second);
}

}  // namespace
