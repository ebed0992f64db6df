// The demo as a user meets it: logging in and chatting by typing into the
// real pages (the shared desktop fixture, DesktopFixture.h).
#include "DesktopFixture.h"

namespace {

using demo::WaitUntil;
using DemoOnWebKit = desktop::DesktopDemo;
// The chat page's newest message text.
const char* const kLastMessage = "#messages .msg:last-child .bubble";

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

    // The second user's panel lists it; a double click opens the chat.
    ASSERT_TRUE(WaitUntil([&] { return Find(b, "jy_index.html", "#recentList li").text.find(first) != std::string::npos; }))
        << Find(b, "jy_index.html", "#recentList").text;
    CheckStep(b, "arrived", "jy_index.html", {"#recentList li"});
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
