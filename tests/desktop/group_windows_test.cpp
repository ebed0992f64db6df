// The group windows as users meet them on the real backend (the shared
// desktop fixture, DesktopFixture.h): a group made in the create window by
// clicks and typing, its members changed in the member editor, its name
// and photo in the information editor, left by a member; a department
// group made from the organisation tree's menu. A's member window follows
// B's leaving, and offers A, the creator, alone to dissolve it.
#include <fstream>

#include "DesktopFixture.h"

namespace {

using demo::WaitUntil;
const char* const kPanel = "jy_index.html";
const char* const kEdit = "creat_new_group.html";  // the create window and both member editors
const char* const kInfo = "jy_group_set.html";
const char* const kChat = "dialog.html";

class GroupWindowsOnWebKit : public desktop::DesktopDemo {
protected:
    // The id of the panel's group row with that name ("" when none).
    static std::string GroupId(Client& c, const std::string& name) {
        return Eval(c, kPanel,
                    "(function (n) { var rows = document.querySelectorAll('#groupList li[data-key]');"
                    " for (var i = 0; i < rows.length; i++)"
                    "   if (rows[i].querySelector('.name').textContent === n) return rows[i].getAttribute('data-key');"
                    " return ''; })(" + Quote(name) + ")");
    }
    static std::string Row(const std::string& id) { return "#groupList li[data-key=\"" + id + "\"]"; }
    static std::string Chosen(const std::string& jid) { return "#chosenList li[data-jid=\"" + jid + "\"]"; }

    // A menu entry of the panel's group row.
    static void GroupMenu(Client& c, const std::string& id, const std::string& entry) {
        ASSERT_TRUE(Click(c, kPanel, "#tabGroups"));
        ASSERT_TRUE(WaitUntil([&] { return Find(c, kPanel, Row(id)).shown; }, 30000)) << Find(c, kPanel, "#groupList").text;
        ASSERT_TRUE(RightClick(c, kPanel, Row(id)));
        ASSERT_TRUE(WaitUntil([&] { return Click(c, kPanel, ".menu li[data-menu=\"" + entry + "\"]"); }, 5000)) << entry;
    }

    // Types a name into the picker's search and adds the person found.
    static void PickByName(Client& c, const std::string& name, const std::string& jid) {
        const std::string found = "#searchList li[data-jid=\"" + jid + "\"]";
        bool shown = false;
        // The directory may still be arriving: search again until the name is found.
        for (int tries = 0; tries < 20 && !shown; ++tries) {
            TypeInto(c, kEdit, "#memberSearch", name);
            if (::testing::Test::HasFailure()) return;
            shown = WaitUntil([&] { return Find(c, kEdit, found).shown; }, 2000);
        }
        ASSERT_TRUE(shown) << Find(c, kEdit, "#searchList").text;
        ASSERT_TRUE(Click(c, kEdit, found));
        ASSERT_TRUE(WaitUntil([&] { return Find(c, kEdit, Chosen(jid)).shown; }, 5000)) << Find(c, kEdit, "#chosenList").text;
    }

    // The member editor of the group, opened from the panel's menu, with its members shown.
    static void OpenMembers(Client& c, const std::string& id, const std::string& member) {
        GroupMenu(c, id, "members");
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_TRUE(WaitUntil([&] { return c.driver->Visible("UpdateGroupMemberWnd") == "1"; }, 30000));
        ASSERT_TRUE(WaitUntil([&] { return Find(c, kEdit, Chosen(member)).shown; }, 30000)) << Find(c, kEdit, "#chosenList").text;
    }

    // The third person of the demo company: login and name.
    static std::pair<std::string, std::string> ThirdPerson() {
        std::ifstream in(s_server.folder() + "/people.txt");
        std::string line;
        for (int i = 0; i < 3 && std::getline(in, line); ++i) {
        }
        const size_t tab = line.find('\t');
        return {line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1)};
    }
};

// A makes a group with B by clicks and typing; B finds it and writes in it;
// A adds a third person and removes him again, renames the group and gives
// it a photo (B's open chat and recent list follow), renames it again (B's
// chat opened afterwards takes the name); B leaves it. Then A makes a
// department group from the tree.
TEST_F(GroupWindowsOnWebKit, GroupMadeChangedLeftAndADepartmentGroup) {
    const std::string password = s_server.info()["password"];
    const std::string nameB = s_server.info()["name2"];
    const std::string jidB = s_server.info()["user2"] + "@localhost";
    const auto [loginC, nameC] = ThirdPerson();
    ASSERT_FALSE(nameC.empty());
    const std::string jidC = loginC + "@localhost";
    Client& a = NewClient(s_server.info()["user1"]);
    Client& b = NewClient(s_server.info()["user2"]);
    if (HasFailure()) return;
    LogIn(a, password);
    LogIn(b, password);
    if (HasFatalFailure()) return;
    WaitForPanel(a);
    WaitForPanel(b);
    if (HasFatalFailure()) return;

    // The create window: a name, B found by name, created.
    ASSERT_TRUE(Click(a, kPanel, "#tabGroups"));
    ASSERT_TRUE(WaitUntil([&] { return Click(a, kPanel, "#btnNewGroup"); }, 5000));
    ASSERT_TRUE(WaitUntil([&] { return a.driver->Visible("GroupCreateWnd") == "1"; }, 30000)) << a.driver->Log();
    ASSERT_TRUE(WaitUntil([&] { return Find(a, kEdit, "#chosenList li").shown; }, 10000));
    // The directory: the units, the user's own opened on its departments.
    const std::string ownDept = "#orgTree li ul .node[data-path]";
    ASSERT_TRUE(WaitUntil([&] { return Find(a, kEdit, ownDept).shown; }, 30000)) << Find(a, kEdit, "#orgPane").text;
    CheckStep(a, "directory", kEdit, {"#orgTree .node[data-path]", ownDept, "#chosenList li"});
    const std::string group = "Launch team 发布";
    TypeInto(a, kEdit, "#groupName", group);
    const std::string about = "Plans for the launch";
    TypeInto(a, kEdit, "#groupMood", about);
    PickByName(a, nameB, jidB);
    if (HasFatalFailure()) return;
    CheckStep(a, "create", kEdit, {"#groupName", "#memberSearch", Chosen(jidB), "#btnOk"});
    ASSERT_TRUE(Click(a, kEdit, "#btnOk"));
    ASSERT_TRUE(WaitUntil([&] { return a.driver->Visible("GroupCreateWnd") == "0"; }, 30000))
        << Find(a, kEdit, "#status").text;
    std::string id;
    ASSERT_TRUE(WaitUntil([&] { return !(id = GroupId(a, group)).empty(); }, 30000)) << Find(a, kPanel, "#groupList").text;
    // The description typed is the group's.
    EXPECT_TRUE(WaitUntil([&] { return Find(a, kPanel, Row(id) + " .line2").text == about; }, 30000))
        << Find(a, kPanel, Row(id)).text;
    CheckStep(a, "created", kPanel, {Row(id)});

    // B is told of it, opens it and writes in it; A's panel lists the message.
    ASSERT_TRUE(Click(b, kPanel, "#tabGroups"));
    ASSERT_TRUE(WaitUntil([&] { return Find(b, kPanel, Row(id)).shown; }, 30000)) << Find(b, kPanel, "#groupList").text;
    ASSERT_TRUE(Click(b, kPanel, Row(id), 2));
    ASSERT_TRUE(WaitUntil([&] { return Find(b, kChat, "#headName").text == group; }, 30000)) << Find(b, kChat, "#headName").text;
    const std::string said = "Hello, launch team";
    TypeInto(b, kChat, "#input", said);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(b.x->Key(XK_Return));
    ASSERT_TRUE(WaitUntil([&] { return Find(b, kChat, "#messages").text.find(said) != std::string::npos; }));
    CheckStep(b, "group-chat", kChat, {"#headName", "#input"});
    // B's chat stays open: it follows A's renaming below.
    ASSERT_TRUE(Click(a, kPanel, "#tabRecent"));
    ASSERT_TRUE(WaitUntil([&] { return Find(a, kPanel, "#recentList").text.find(said) != std::string::npos; }, 30000))
        << Find(a, kPanel, "#recentList").text;

    // The member editor: the third person added, then removed again.
    OpenMembers(a, id, jidB);
    if (HasFatalFailure()) return;
    PickByName(a, nameC, jidC);
    if (HasFatalFailure()) return;
    CheckStep(a, "members", kEdit, {"#groupTitle", Chosen(jidB), Chosen(jidC), "#btnOk"});
    ASSERT_TRUE(Click(a, kEdit, "#btnOk"));
    ASSERT_TRUE(WaitUntil([&] { return a.driver->Visible("UpdateGroupMemberWnd") == "0"; }, 30000))
        << Find(a, kEdit, "#status").text;
    // The store learns the new member from the server a moment later.
    bool three = false;
    for (int tries = 0; tries < 10 && !three; ++tries) {
        OpenMembers(a, id, jidB);
        if (HasFatalFailure()) return;
        three = Find(a, kEdit, Chosen(jidC)).shown;
        if (!three) {
            ASSERT_TRUE(Click(a, kEdit, "#btnCancel"));
        }
    }
    ASSERT_TRUE(three) << Find(a, kEdit, "#chosenList").text;
    ASSERT_TRUE(Click(a, kEdit, Chosen(jidC) + " .remove"));
    ASSERT_TRUE(WaitUntil([&] { return !Find(a, kEdit, Chosen(jidC)).shown; }, 5000));
    ASSERT_TRUE(Click(a, kEdit, "#btnOk"));
    ASSERT_TRUE(WaitUntil([&] { return a.driver->Visible("UpdateGroupMemberWnd") == "0"; }, 30000))
        << Find(a, kEdit, "#status").text;

    // The information editor: a new name and a photo.
    const std::string photo = a.home + "/team.png";
    {
        // A green square, 8 x 8.
        static const unsigned char kPng[] = {
            0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
            0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x08, 0x02, 0x00, 0x00, 0x00, 0x4b, 0x6d, 0x29,
            0xdc, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xd0, 0x9b, 0xe7, 0x8f,
            0x15, 0x31, 0x0c, 0x2d, 0x09, 0x00, 0x9d, 0x1d, 0x46, 0xc1, 0x78, 0x1f, 0x4d, 0x2e, 0x00, 0x00,
            0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
        std::ofstream(photo, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
    }
    GroupMenu(a, id, "info");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitUntil([&] { return a.driver->Visible("GroupUpdateWnd") == "1"; }, 30000));
    ASSERT_TRUE(WaitUntil([&] {
        const desktop::Box name = Find(a, kInfo, "#groupName");
        return name.shown && name.text == group;
    }, 10000)) << Find(a, kInfo, "#groupName").text;
    const std::string renamed = "Launch crew 发布";
    TypeInto(a, kInfo, "#groupName", renamed);
    ASSERT_TRUE(a.driver->ChooseFile(photo));
    ASSERT_TRUE(Click(a, kInfo, "#btnPhoto"));
    ASSERT_TRUE(WaitUntil([&] { return Eval(a, kInfo, "document.getElementById('status').className") == "small grow ok"; }, 30000))
        << Find(a, kInfo, "#status").text;
    CheckStep(a, "information", kInfo, {"#photo", "#groupName", "#btnSave"});
    ASSERT_TRUE(Click(a, kInfo, "#btnSave"));
    ASSERT_TRUE(WaitUntil([&] { return a.driver->Visible("GroupUpdateWnd") == "0"; }, 30000)) << Find(a, kInfo, "#status").text;
    ASSERT_TRUE(Click(a, kPanel, "#tabGroups"));
    ASSERT_TRUE(WaitUntil([&] { return Find(a, kPanel, Row(id) + " .name").text == renamed; }, 30000))
        << Find(a, kPanel, "#groupList").text;
    // The row shows the photo (its local copy).
    EXPECT_TRUE(WaitUntil([&] { return Find(a, kPanel, Row(id) + " .avatar img").shown; }, 30000))
        << Eval(a, kPanel, "document.querySelector(" + Quote(Row(id)) + ").innerHTML");
    CheckStep(a, "renamed", kPanel, {Row(id)});

    // B's open chat (its tab and head) and recent list take the new name.
    const std::string tab = "#tabs li[data-jid=\"" + id + "\"] .grow";
    const std::string recent = "#recentList li[data-id=\"" + id + "\"] .name";
    ASSERT_TRUE(Click(b, kPanel, "#tabRecent"));
    EXPECT_TRUE(WaitUntil([&] {
        return Find(b, kChat, "#headName").text == renamed && Find(b, kChat, tab).text == renamed &&
               Find(b, kPanel, recent).text == renamed;
    }, 30000)) << Find(b, kChat, "#headName").text << " / " << Find(b, kChat, tab).text << " / "
               << Find(b, kPanel, recent).text;
    CheckStep(b, "renamed-chat", kChat, {"#headName", tab});
    ASSERT_TRUE(Click(b, kChat, "#btnExit"));

    // Renamed again while B's chat is closed: B opens the group's chat from
    // its groups tab, and the head and the tab show the group's name, not
    // the one it had at its last message, and keep it.
    const std::string again = "Launch squad 发布";
    GroupMenu(a, id, "info");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitUntil([&] { return a.driver->Visible("GroupUpdateWnd") == "1"; }, 30000));
    ASSERT_TRUE(WaitUntil([&] { return Find(a, kInfo, "#groupName").text == renamed; }, 10000)) << Find(a, kInfo, "#groupName").text;
    TypeInto(a, kInfo, "#groupName", again);
    ASSERT_TRUE(Click(a, kInfo, "#btnSave"));
    ASSERT_TRUE(WaitUntil([&] { return a.driver->Visible("GroupUpdateWnd") == "0"; }, 30000)) << Find(a, kInfo, "#status").text;
    ASSERT_TRUE(Click(b, kPanel, "#tabGroups"));
    ASSERT_TRUE(WaitUntil([&] { return Find(b, kPanel, Row(id) + " .name").text == again; }, 30000))
        << Find(b, kPanel, "#groupList").text;
    ASSERT_TRUE(Click(b, kPanel, Row(id), 2));
    const auto named = [&] { return Find(b, kChat, "#headName").text == again && Find(b, kChat, tab).text == again; };
    EXPECT_TRUE(WaitUntil(named, 30000)) << Find(b, kChat, "#headName").text << " / " << Find(b, kChat, tab).text;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(named()) << Find(b, kChat, "#headName").text << " / " << Find(b, kChat, tab).text;
    CheckStep(b, "renamed-opened", kChat, {"#headName", tab});
    ASSERT_TRUE(Click(b, kChat, "#btnExit"));

    // B's member window lists A but offers B, who did not make the group,
    // no dissolving.
    const std::string jidA = s_server.info()["user1"] + "@localhost";
    OpenMembers(b, id, jidA);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(Find(b, kEdit, "#btnDissolve").shown);
    CheckStep(b, "members-not-creator", kEdit, {"#chosenList", "#btnOk"});
    ASSERT_TRUE(Click(b, kEdit, "#btnCancel"));
    ASSERT_TRUE(WaitUntil([&] { return b.driver->Visible("UpdateGroupMemberWnd") == "0"; }, 30000));

    // B leaves it: the client's own box asks first.
    ASSERT_TRUE(WaitUntil([&] { return Find(b, kPanel, Row(id) + " .name").text == again; }, 30000))
        << Find(b, kPanel, "#groupList").text;
    GroupMenu(b, id, "leave");
    if (HasFatalFailure()) return;
    const std::string gone = "document.querySelector(" + Quote(Row(id)) + ") === null";
    // The box shows a moment after its page is in: confirmed until the group
    // goes. A box taller than its text may reach below the screen; then
    // Enter confirms it.
    ASSERT_TRUE(WaitUntil([&] {
        const desktop::Box ok = Find(b, "norvik_tooltip.html", "#btnOk");
        if (ok.shown && ok.y + ok.h <= desktop::kHeight)
            b.x->Click(ok.x + ok.w / 2, ok.y + ok.h / 2);
        else if (Click(b, "norvik_tooltip.html", "#text"))
            b.x->Key(XK_Return);
        return WaitUntil([&] { return Eval(b, kPanel, gone) == "true"; }, 2000);
    }, 30000)) << Find(b, kPanel, "#groupList").text;
    CheckStep(b, "left", kPanel, {"#groupList"});

    // A's member window no longer lists B, and offers A, the creator, to
    // dissolve the group.
    GroupMenu(a, id, "members");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitUntil([&] { return a.driver->Visible("UpdateGroupMemberWnd") == "1"; }, 30000));
    ASSERT_TRUE(WaitUntil([&] { return Find(a, kEdit, Chosen(jidA)).shown && !Find(a, kEdit, Chosen(jidB)).shown; }, 30000))
        << Find(a, kEdit, "#chosenList").text;
    EXPECT_TRUE(Find(a, kEdit, "#btnDissolve").shown);
    CheckStep(a, "member-left", kEdit, {"#chosenList", "#btnDissolve"});
    ASSERT_TRUE(Click(a, kEdit, "#btnCancel"));
    ASSERT_TRUE(WaitUntil([&] { return a.driver->Visible("UpdateGroupMemberWnd") == "0"; }, 30000));

    // A department group from the organisation tree's menu: made after a
    // confirmation, its chat opens named for the department.
    ASSERT_TRUE(Click(a, kPanel, "#tabOrg"));
    // A unit opened; its first department's menu.
    auto shownPath = [&](size_t length) {
        return Eval(a, kPanel,
                    "(function () { var rows = document.querySelectorAll('#orgTree .node[data-path]');"
                    " for (var i = 0; i < rows.length; i++) { var p = rows[i].getAttribute('data-path');"
                    "   if (p !== '0000' && p.length >= " + std::to_string(length) + " && rows[i].offsetParent) return p; }"
                    " return ''; })()");
    };
    std::string unitPath, deptPath;
    ASSERT_TRUE(WaitUntil([&] { return !(unitPath = shownPath(4)).empty(); }, 60000)) << Find(a, kPanel, "#paneOrg").text;
    if (shownPath(8).empty()) {
        ASSERT_TRUE(Click(a, kPanel, ".node[data-path=\"" + unitPath + "\"]"));
    }
    ASSERT_TRUE(WaitUntil([&] { return !(deptPath = shownPath(8)).empty(); }, 30000)) << Find(a, kPanel, "#paneOrg").text;
    const std::string dept = ".node[data-path=\"" + deptPath + "\"]";
    const std::string deptName = Find(a, kPanel, dept + " .ellipsis").text;
    ASSERT_FALSE(deptName.empty());
    // The menu offers it once the group service has said its version.
    ASSERT_TRUE(WaitUntil([&] {
        if (!RightClick(a, kPanel, dept)) return false;
        if (WaitUntil([&] { return Find(a, kPanel, ".menu li[data-menu=\"deptGroup\"]").shown; }, 1000)) return true;
        a.x->Key(XK_Escape);
        return false;
    }, 30000));
    CheckStep(a, "menu", kPanel, {dept, ".menu li[data-menu=\"deptGroup\"]"});
    ASSERT_TRUE(Click(a, kPanel, ".menu li[data-menu=\"deptGroup\"]"));
    ASSERT_TRUE(WaitUntil([&] { return Click(a, kPanel, "#dialogOk"); }, 5000));
    ASSERT_TRUE(WaitUntil([&] { return a.driver->Visible("ChatWnd") == "1"; }, 30000));
    std::string head;
    ASSERT_TRUE(WaitUntil([&] { return !(head = Find(a, kChat, "#headName").text).empty(); }, 30000));
    EXPECT_NE(head.find(deptName), std::string::npos) << head << " / " << deptName;
    const std::string hello = "Hello, department";
    TypeInto(a, kChat, "#input", hello);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(a.x->Key(XK_Return));
    ASSERT_TRUE(WaitUntil([&] { return Find(a, kChat, "#messages").text.find(hello) != std::string::npos; }))
        << Find(a, kChat, "#messages").text;
    CheckStep(a, "dept-chat", kChat, {"#headName", "#input"});
}

}  // namespace
