// The round panel, the tray list, the about and pushed-message windows and
// the administrator console on the real backend (the shared desktop
// fixture, DesktopFixture.h), by clicks and keys: a user reads and closes
// the message the cloud service pushed, opens and closes About, switches to
// the round panel, rests on a mark for the tray list, moves a mark and goes
// back. The administrator looks up the locked accounts, unlocks one
// (accepted) and tries a password change with a wrong old password
// (refused).
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "DesktopFixture.h"

namespace {

using demo::WaitUntil;
const char* const kPanel = "jy_index.html";
const char* const kTray = "tray.html";
const char* const kList = "msg_list.html";
const char* const kAbout = "jy_about.html";
const char* const kPush = "jy_public_net_push.html";
const char* const kConsole = "kvadmin.html";

class TrayAndConsoleOnWebKit : public desktop::DesktopDemo {
protected:
    static std::string Text(Client& c, const std::string& page, const std::string& selector) {
        return Find(c, page, selector).text;
    }
    static bool Shown(Client& c, const char* window) { return c.driver->Visible(window) == "1"; }
    // The version the build put beside the program.
    static std::string ProgramVersion() {
        const char* program = std::getenv("VANTRO_PROGRAM_DIR");
        std::ifstream in(std::string(program ? program : ".") + "/version.ini");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("version=", 0) == 0) return line.substr(8);
        return std::string();
    }
};

TEST_F(TrayAndConsoleOnWebKit, RoundPanelAboutAndPushedMessage) {
    // The cloud service has a message for whoever asks; the client's link
    // asks a second after the login instead of an hour.
    const std::string title = "Vantro 2.4 is out", link = "https://vantro.example.test/2.4";
    ASSERT_EQ(s_server.Push("{\"id\":\"p1\",\"index\":\"17\",\"msgTitle\":\"" + title +
                            "\",\"body\":\"Read " + link + " first.\",\"content\":\"notes\",\"strUrl\":\"" + link + "\"}"),
              "");
    Client& a = NewClient(s_server.info()["user1"]);
    if (HasFailure()) return;
    ASSERT_TRUE(WaitUntil([&] { return a.driver->Order("cloud", {"1000"}, "cloud", 5000) == "1"; }, 10000));
    LogIn(a, s_server.info()["password"]);
    if (HasFatalFailure()) return;
    WaitForPanel(a);
    if (HasFatalFailure()) return;

    // The pushed message slides in above the task bar; it closes by its button.
    ASSERT_TRUE(WaitUntil([&] { return Shown(a, "PushMsgWnd") && Text(a, kPush, "#title") == title; }, 60000))
        << Text(a, kPush, "#title") << "\n" << a.driver->Log();
    EXPECT_TRUE(WaitUntil([&] { return Text(a, kPush, "#body").find(link) != std::string::npos; }, 5000))
        << Text(a, kPush, "#body");
    ASSERT_TRUE(WaitStill(a, kPush, "#btnClose"));
    CheckStep(a, "pushed-message", kPush, {"#title", "#body a", "#btnClose"});
    ASSERT_TRUE(Click(a, kPush, "#btnClose"));
    ASSERT_TRUE(WaitUntil([&] { return !Shown(a, "PushMsgWnd"); }));

    // About: the program's version; closed by its button.
    ASSERT_TRUE(Click(a, kPanel, "#btnAbout"));
    ASSERT_TRUE(WaitUntil([&] { return Shown(a, "AboutWnd") && !Text(a, kAbout, "#ver_vantro_ver").empty(); }, 30000));
    EXPECT_EQ(Text(a, kAbout, "#ver_vantro_ver"), ProgramVersion());
    CheckStep(a, "about", kAbout, {"#versions", "#btnOk", "#btnClose"});
    ASSERT_TRUE(Click(a, kAbout, "#btnClose"));
    ASSERT_TRUE(WaitUntil([&] { return !Shown(a, "AboutWnd"); }));

    // The round panel stands in for the main panel.
    ASSERT_TRUE(Click(a, kPanel, "#btnRound"));
    ASSERT_TRUE(WaitUntil([&] {
        return Shown(a, "TrayPanelWnd") && !Shown(a, "MainPanelWnd") && Find(a, kTray, "#me").shown;
    }, 30000)) << a.driver->Log();
    CheckStep(a, "round-panel", kTray, {"#me", ".mark[data-type=\"im\"]", "#btnMain"});

    // Resting on the chats' mark brings the tray list beside it; it goes
    // once the pointer has left both.
    const desktop::Box mark = Find(a, kTray, ".mark[data-type=\"im\"]");
    ASSERT_TRUE(mark.shown);
    a.x->Move(mark.x + mark.w / 2, mark.y + mark.h / 2);
    a.x->Move(mark.x + mark.w / 2 + 1, mark.y + mark.h / 2);
    ASSERT_TRUE(WaitUntil([&] { return Shown(a, "TrayMessageListWnd") && Find(a, kList, "#title").shown; }, 15000));
    EXPECT_EQ(Text(a, kList, "#title"), "Chats");
    CheckStep(a, "tray-list", kList, {"#title", "#types", "#btnClose"});
    a.x->Move(20, desktop::kHeight - 20);
    ASSERT_TRUE(WaitUntil([&] { return !Shown(a, "TrayMessageListWnd"); }, 10000));

    // The chats' mark dragged onto the next place: the two swap.
    const desktop::Box next = Find(a, kTray, ".mark:nth-child(2)");
    const std::string nextType = Eval(a, kTray, "document.querySelector('.mark:nth-child(2)').getAttribute('data-type')");
    a.x->Drag(mark.x + mark.w / 2, mark.y + mark.h / 2, next.x + next.w / 2, next.y + next.h / 2);
    const std::string places = "Array.prototype.map.call(document.querySelectorAll('.mark'), function (m) {"
                               " return m.getAttribute('data-type'); }).slice(0, 2).join(',')";
    EXPECT_TRUE(WaitUntil([&] { return Eval(a, kTray, places) == nextType + ",im"; }, 5000)) << Eval(a, kTray, places);
    a.x->Move(20, desktop::kHeight - 20);

    // Its middle goes back to the main panel.
    ASSERT_TRUE(Click(a, kTray, "#me"));
    ASSERT_TRUE(WaitUntil([&] { return Shown(a, "MainPanelWnd") && !Shown(a, "TrayPanelWnd"); }, 30000));
}

TEST_F(TrayAndConsoleOnWebKit, AdministratorUsesTheConsole) {
    Client& admin = NewClient(s_server.info()["admin"]);
    if (HasFailure()) return;
    LogIn(admin, s_server.info()["password"]);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitUntil([&] {
        return Shown(admin, "KvAdminWnd") && !Shown(admin, "LoginWnd") && Find(admin, kConsole, "#tabLocked").shown;
    }, 90000)) << admin.driver->Log();
    CheckStep(admin, "console", kConsole, {"#tabNotice", "#noticeWho", "#btnNoticeAdd", "#btnClose"});

    // A look-up: the accounts the server keeps locked.
    ASSERT_TRUE(Click(admin, kConsole, "#tabLocked"));
    const std::string rows = "#lockedList li[data-key]";
    auto count = [&] { return Eval(admin, kConsole, "document.querySelectorAll(" + Quote(rows) + ").length"); };
    ASSERT_TRUE(WaitUntil([&] { return count() == "2"; }, 30000)) << Text(admin, kConsole, "#paneLocked");
    EXPECT_NE(Text(admin, kConsole, "#lockedList").find("2026-01-02 09:30"), std::string::npos);
    CheckStep(admin, "locked", kConsole, {rows, "#btnUnlockAll"});

    // A change the server accepts: one account unlocked, the list asked again.
    ASSERT_TRUE(Click(admin, kConsole, rows + " [data-action=\"unlock\"]"));
    ASSERT_TRUE(WaitUntil([&] { return Text(admin, kConsole, "#status") == "The server accepted it" && count() == "1"; },
                          30000))
        << Text(admin, kConsole, "#status");

    // One it refuses: the password, with a wrong old one.
    ASSERT_TRUE(Click(admin, kConsole, "#tabPassword"));
    TypeInto(admin, kConsole, "#pwdOld", "not the password");
    TypeInto(admin, kConsole, "#pwdNew", "Another one 2");
    TypeInto(admin, kConsole, "#pwdAgain", "Another one 2");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Click(admin, kConsole, "#btnPwd"));
    ASSERT_TRUE(WaitUntil([&] { return Text(admin, kConsole, "#status") == "The server refused it"; }, 30000))
        << Text(admin, kConsole, "#status");
    CheckStep(admin, "password-refused", kConsole, {"#status", "#pwdOld"});

    // Closing the console ends the program, once confirmed.
    ASSERT_TRUE(Click(admin, kConsole, "#btnClose"));
    ASSERT_TRUE(WaitUntil([&] { return Click(admin, kConsole, "#dialogOk"); }, 5000));
    EXPECT_GE(admin.driver->WaitFor([](const e2e::ClientDriver::Fields& f) { return !f.empty() && f[0] == "exited"; },
                                    30000),
              0)
        << admin.driver->Log();
    EXPECT_EQ(admin.driver->Stop(), 0);
}

}  // namespace
