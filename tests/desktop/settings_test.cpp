// The settings window as a user meets it on the real backend (the shared
// desktop fixture, DesktopFixture.h): a new user's first login has the
// built-in hot keys; a hot key is changed by pressing it in the settings
// page and the new key shows and hides the panel while the old one is let
// go; a mail account typed in (another person's mailbox, one the client
// does not have yet, by its address where the server's login is the bare
// name) is refused with a wrong password and says so, then tested and saved,
// and a mail in that mailbox reaches the panel; the saved password never
// comes back into the page.
#include <ctime>

#include "DesktopFixture.h"

namespace {

using demo::WaitUntil;
const char* const kPanel = "jy_index.html";
const char* const kSet = "jy_set.html";

class SettingsOnWebKit : public desktop::DesktopDemo {
protected:
    static std::string Text(Client& c, const std::string& page, const std::string& selector) {
        return Find(c, page, selector).text;
    }
    static bool PanelShown(Client& c) { return c.driver->Visible("MainPanelWnd") == "1"; }
    // A hot key pressed on the keyboard of the client's X server; the panel
    // ends up shown or not.
    static bool PressFor(Client& c, KeySym key, KeySym modifier, bool shown) {
        return c.x->Key(key, modifier) && WaitUntil([&] { return PanelShown(c) == shown; }, 10000);
    }
    static bool ShowPane(Client& c, const std::string& pane) {
        const std::string button = "#setNav [data-pane=\"" + pane + "\"]";
        return Click(c, kSet, button) && WaitUntil([&] { return Find(c, kSet, "#" + pane).shown; }, 5000);
    }
};

std::string MailMessage(const std::string& to, const std::string& subject) {
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&now));
    return "From: Dave <dave@example.org>\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nDate: " + date +
           "\r\nMessage-ID: <settings-1@example.org>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nSee you at ten.\r\n";
}

TEST_F(SettingsOnWebKit, HotKeysAndAMailAccountSetByTheUser) {
    const std::string user1 = s_server.info()["user1"], user2 = s_server.info()["user2"];
    const std::string password = s_server.info()["password"], imaps = s_server.info()["imaps"];
    ASSERT_FALSE(imaps.empty()) << "the demo server names no IMAP port";
    Client& c = NewClient(user1);
    if (HasFailure()) return;
    LogIn(c, password);
    if (HasFatalFailure()) return;
    WaitForPanel(c);
    if (HasFatalFailure()) return;

    // The first login: Alt+D hides and shows the panel.
    ASSERT_TRUE(PressFor(c, XK_d, XK_Alt_L, false)) << c.driver->Log();
    ASSERT_TRUE(PressFor(c, XK_d, XK_Alt_L, true));

    // The settings window from the panel's button (its menu's first entry
    // where no tray host takes the tray menu: this test's session bus has none).
    ASSERT_TRUE(Click(c, kPanel, "#btnSettings"));
    const std::string entry = ".menu li[data-menu=\"settings\"]";
    if (WaitUntil([&] { return Find(c, kPanel, entry).shown; }, 3000)) {
        ASSERT_TRUE(Click(c, kPanel, entry));
    }
    ASSERT_TRUE(WaitUntil([&] { return c.driver->Visible("SettingWnd") == "1" && Find(c, kSet, "#btnOk").shown; },
                          30000))
        << c.driver->Visible("SettingWnd");
    CheckStep(c, "settings", kSet, {"#setNav", "#default_language", "#btnOk"});
    ASSERT_TRUE(ShowPane(c, "messages"));
    CheckStep(c, "messages", kSet, {"#popup", "#popupTime", "#keepDays", "#oaTypes"});

    // Show and hide moves to Ctrl+K, pressed in its field.
    ASSERT_TRUE(ShowPane(c, "hotkeys"));
    EXPECT_EQ(Text(c, kSet, "#hkShowhide"), "Alt + D");
    ASSERT_TRUE(Click(c, kSet, "#hkShowhide"));
    ASSERT_TRUE(WaitUntil([&] { return Eval(c, kSet, "document.activeElement.id") == "hkShowhide"; }, 5000));
    ASSERT_TRUE(c.x->Key(XK_k, XK_Control_L));
    ASSERT_TRUE(WaitUntil([&] { return Text(c, kSet, "#hkShowhide") == "Ctrl + K"; }, 10000))
        << Text(c, kSet, "#hkShowhide") << " " << Text(c, kSet, "#hkNote");
    CheckStep(c, "hot-key", kSet, {"#hkShowhide", "#btnApply"});
    ASSERT_TRUE(Click(c, kSet, "#btnApply"));
    ASSERT_TRUE(WaitUntil([&] { return Text(c, kSet, "#saveNote") == "Settings saved"; }, 5000))
        << Text(c, kSet, "#saveNote");
    // Alt+D is let go, Ctrl+K hides and shows the panel: were Alt+D still
    // held, the two presses would leave the panel shown.
    ASSERT_TRUE(c.x->Key(XK_d, XK_Alt_L));
    ASSERT_TRUE(PressFor(c, XK_k, XK_Control_L, false));
    ASSERT_TRUE(PressFor(c, XK_k, XK_Control_L, true));

    // A mail waits in the second person's mailbox; the first adds that
    // mailbox as an account by typing, tests and saves it.
    const std::string subject = "Meeting moved to ten";
    ASSERT_EQ(s_server.Mail(user2, MailMessage(user2 + "@localhost", subject)), "");
    ASSERT_TRUE(ShowPane(c, "mail"));
    ASSERT_TRUE(Click(c, kSet, "#btnMailAdd"));
    ASSERT_TRUE(WaitUntil([&] { return Find(c, kSet, "#mailAddress").shown; }, 5000));
    // The address, where the server's login is the bare name: taken all
    // the same. A wrong password first: the page says the server refused it.
    TypeInto(c, kSet, "#mailAddress", user2 + "@localhost");
    TypeInto(c, kSet, "#mailPassword", password + "x");
    TypeInto(c, kSet, "#mailServer", "localhost");
    TypeInto(c, kSet, "#mailPort", imaps);
    TypeInto(c, kSet, "#mailName", "Second");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Click(c, kSet, "#btnMailTest"));
    ASSERT_TRUE(WaitUntil([&] { return Text(c, kSet, "#mailNote") == "The server refused the login name or password"; }, 60000))
        << Text(c, kSet, "#mailNote");
    CheckStep(c, "mail-refused", kSet, {"#mailAddress", "#mailNote"});
    TypeInto(c, kSet, "#mailPassword", password);
    ASSERT_TRUE(Click(c, kSet, "#btnMailTest"));
    ASSERT_TRUE(WaitUntil([&] { return Text(c, kSet, "#mailNote") == "The server accepted the account"; }, 60000))
        << Text(c, kSet, "#mailNote");
    CheckStep(c, "mail-tested", kSet, {"#mailAddress", "#mailNote", "#btnMailSave"});
    ASSERT_TRUE(Click(c, kSet, "#btnMailSave"));
    const std::string row = "#mailList li.selected";
    ASSERT_TRUE(WaitUntil([&] { return Text(c, kSet, row).find(user2) != std::string::npos; }, 10000))
        << Text(c, kSet, "#mailList") << " " << Text(c, kSet, "#mailNote");
    CheckStep(c, "mail-saved", kSet, {row, "#saveNote"});

    // Opened again: the password is not in the page.
    ASSERT_TRUE(Click(c, kSet, row, 2));
    ASSERT_TRUE(WaitUntil([&] { return Find(c, kSet, "#mailPassword").shown; }, 5000));
    EXPECT_EQ(Eval(c, kSet, "document.getElementById('mailPassword').value"), "");
    EXPECT_EQ(Eval(c, kSet, "document.body.innerHTML.indexOf(" + Quote(password) + ")"), "-1");
    ASSERT_TRUE(Click(c, kSet, "#btnMailBack"));

    // OK closes the window; the mail is on the panel.
    ASSERT_TRUE(Click(c, kSet, "#btnOk"));
    EXPECT_TRUE(WaitUntil([&] { return c.driver->Visible("SettingWnd") == "0"; }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return Text(c, kPanel, "#recentList").find(subject) != std::string::npos; }, 90000))
        << Text(c, kPanel, "#recentList");
    CheckStep(c, "mail-arrived", kPanel, {"#recentList li"});
}

}  // namespace
