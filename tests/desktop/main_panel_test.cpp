// The main panel as a user meets it on the real backend (the shared desktop
// fixture, DesktopFixture.h): the groups tab opens a group's chat, the
// friends tab loses and regains a friend through the menus, and after a
// restart the recent list still holds the conversation.
#include "DesktopFixture.h"

namespace {

using demo::WaitUntil;
const char* const kPanel = "jy_index.html";

class MainPanelOnWebKit : public desktop::DesktopDemo {
protected:
    // The same client started again on its home: the login page is up.
    static void Restart(Client& c) {
        ASSERT_EQ(c.driver->Stop(), 0) << c.driver->Log();
        ASSERT_TRUE(c.driver->Start()) << c.driver->Log();
        ASSERT_TRUE(WaitUntil([&] { return c.driver->Visible("LoginWnd") == "1" && Find(c, "login.html", "#btnLogin").shown; },
                              60000))
            << c.driver->Log();
    }
};

TEST_F(MainPanelOnWebKit, TabsRestart) {
    const std::string password = s_server.info()["password"];
    const std::string name2 = s_server.info()["name2"];
    const std::string jid2 = s_server.info()["user2"] + "@localhost";
    Client& a = NewClient(s_server.info()["user1"]);
    if (HasFailure()) return;
    LogIn(a, password);
    if (HasFatalFailure()) return;
    WaitForPanel(a);
    if (HasFatalFailure()) return;

    // Groups: the seeded groups are listed; a double click opens the chat,
    // where a message is sent.
    ASSERT_TRUE(Click(a, kPanel, "#tabGroups"));
    ASSERT_TRUE(WaitUntil([&] { return Find(a, kPanel, "#groupList li[data-key]").shown; }, 60000))
        << Find(a, kPanel, "#groupList").text;
    CheckStep(a, "groups", kPanel, {"#tabGroups", "#groupList li[data-key]", "#btnNewGroup"});
    std::string group;
    ASSERT_TRUE(WaitUntil([&] { return !(group = Find(a, kPanel, "#groupList li[data-key] .name").text).empty(); }));
    ASSERT_FALSE(group.empty());
    ASSERT_TRUE(Click(a, kPanel, "#groupList li[data-key]", 2));
    ASSERT_TRUE(WaitUntil([&] { return Find(a, "dialog.html", "#headName").text == group; }, 30000))
        << Find(a, "dialog.html", "#headName").text;
    const std::string said = "Hello to the group";
    TypeInto(a, "dialog.html", "#input", said);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(a.x->Key(XK_Return));
    ASSERT_TRUE(WaitUntil([&] { return Find(a, "dialog.html", "#messages").text.find(said) != std::string::npos; }));
    CheckStep(a, "group-chat", "dialog.html", {"#headName", "#input"});
    // Closed again: it stands over the panel (no window manager here).
    ASSERT_TRUE(Click(a, "dialog.html", "#btnExit"));
    ASSERT_TRUE(WaitUntil([&] { return a.driver->Visible("ChatWnd") == "0"; }));
    ASSERT_TRUE(Click(a, kPanel, "#tabRecent"));
    ASSERT_TRUE(WaitUntil([&] { return Find(a, kPanel, "#recentList").text.find(said) != std::string::npos; }))
        << Find(a, kPanel, "#recentList").text;

    // Friends: the other demo user is a friend; removed through the menu,
    // then added again from the search result's menu.
    const std::string friendRow = "#friendList li[data-jid=\"" + jid2 + "\"]";
    // The friend's group opened (a click on its header) when it is closed.
    auto showFriend = [&] {
        const std::string group = Eval(a, kPanel, "(function (r) { return r ? r.closest('li.fgroup').getAttribute('data-group') : ''; })"
                                                  "(document.querySelector(" + Quote(friendRow) + "))");
        if (group.empty()) return false;
        const std::string head = "#friendList li[data-group=\"" + group + "\"] > .fhead";
        // As a user scrolls the list to what he looks for.
        auto scrollTo = [&](const std::string& selector) {
            Eval(a, kPanel, "(function (r) { if (r) r.scrollIntoView({ block: 'center' }); return ''; })"
                            "(document.querySelector(" + Quote(selector) + "))");
        };
        if (Eval(a, kPanel, "document.querySelector(" + Quote(head) + ").nextSibling.classList.contains('hidden')") ==
            "true") {
            scrollTo(head);
            Click(a, kPanel, head);
        }
        scrollTo(friendRow);
        return WaitUntil([&] { return Find(a, kPanel, friendRow).shown; }, 3000);
    };
    ASSERT_TRUE(Click(a, kPanel, "#tabFriends"));
    ASSERT_TRUE(WaitUntil(showFriend, 60000)) << Find(a, kPanel, "#friendList").text;
    CheckStep(a, "friends", kPanel, {"#tabFriends", friendRow});
    ASSERT_TRUE(RightClick(a, kPanel, friendRow));
    ASSERT_TRUE(WaitUntil([&] { return Click(a, kPanel, ".menu li[data-menu=\"unfriend\"]"); }, 5000));
    ASSERT_TRUE(WaitUntil([&] { return Click(a, kPanel, "#dialogOk"); }, 5000));
    ASSERT_TRUE(WaitUntil([&] { return Eval(a, kPanel, "document.querySelector(" + Quote(friendRow) + ") === null") == "true"; }))
        << Find(a, kPanel, "#friendList").text;
    TypeInto(a, kPanel, "#search", name2);
    if (HasFatalFailure()) return;
    const std::string found = "#searchList li[data-jid=\"" + jid2 + "\"]";
    ASSERT_TRUE(WaitUntil([&] { return Find(a, kPanel, found).shown; }, 30000)) << Find(a, kPanel, "#searchList").text;
    CheckStep(a, "search", kPanel, {found});
    ASSERT_TRUE(RightClick(a, kPanel, found));
    ASSERT_TRUE(WaitUntil([&] { return Click(a, kPanel, ".menu li[data-menu=\"friend\"]"); }, 5000));
    // With several friend groups the user picks one (the first is chosen).
    if (WaitUntil([&] { return Find(a, kPanel, "#friendGroupChoice").shown; }, 2000)) {
        ASSERT_TRUE(Click(a, kPanel, "#dialogOk"));
    }
    ASSERT_TRUE(Click(a, kPanel, "#tabFriends"));
    ASSERT_TRUE(WaitUntil(showFriend, 30000)) << Find(a, kPanel, "#friendList").text;
    CheckStep(a, "friend-added", kPanel, {friendRow});

    // After a restart the conversation is still listed, read as it was.
    Restart(a);
    if (HasFatalFailure()) return;
    LogIn(a, password);
    if (HasFatalFailure()) return;
    WaitForPanel(a);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitUntil([&] { return Find(a, kPanel, "#recentList").text.find(said) != std::string::npos; }, 30000))
        << Find(a, kPanel, "#recentList").text;
    EXPECT_FALSE(Find(a, kPanel, "#recentEmpty").shown);
    CheckStep(a, "restarted", kPanel, {"#recentList li"});
}

}  // namespace
