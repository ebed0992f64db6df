// The new-message popup made by the program's creator on the headless engine
// with a scripted "msg_push.html", the real hook registry, the model screen
// with its task bar and cursor, and the virtual clock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChatMsg.h"
#include "ClientApp.h"
#include "Deployment.h"
#include "EmailInfo.h"
#include "MessageItermWnd.h"
#include "OADatabase.h"
#include "OaMsg.h"
#include "PageWindows.h"
#include "ProgramState.h"
#include "SystemMsg.h"
#include "Viewgate2.h"
#include "Wirelink.h"
#include "WndShadow.h"
#include "cef_headless.h"
#include "hook.h"
#include "win32_model.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

std::string OwnJid() { return "alice@example.com"; }

// The page answers "loadComplete" when loaded; "call:a|b|c" calls the entry
// function with those texts on the renderer thread.
struct PushPage : CefHeadless::ScriptedPage {
    void OnLoad(CefHeadless::PageScope& page) override { page.CallEntry({"loadComplete"}); }
    void OnScript(CefHeadless::PageScope& page, const std::string& code) override {
        if (code.rfind("call:", 0) != 0) return CefHeadless::ScriptedPage::OnScript(page, code);
        std::vector<std::string> args;
        std::string rest = code.substr(5);
        size_t start = 0;
        for (size_t bar; (bar = rest.find('|', start)) != std::string::npos; start = bar + 1)
            args.push_back(rest.substr(start, bar - start));
        args.push_back(rest.substr(start));
        page.CallEntry(args);
    }
};

constexpr int kScreenW = 1920, kScreenH = 1080, kBar = 40;
constexpr int kRestX = kScreenW - 252, kRestY = kScreenH - kBar + 1;

class MessagePopupTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* dir = std::getenv("VANTRO_PROGRAM_DIR");
        ASSERT_TRUE(dir) << "run through ctest";
        programDir_ = dir;
        Win32Model::Reset();
        Win32Model::UseVirtualClock();
        Win32Model::SetScreenSize(kScreenW, kScreenH);
        Win32Model::SetTaskbarHeight(kBar);
        Win32Model::SetCursorPosition(POINT{10, 10});
        CefHeadless::ResetRecords();
        Viewgate2::SetProgramFolder(CefString(programDir_).ToWString());
        CefHeadless::RegisterPage("file://" + programDir_ + "/html/msg_push.html",
                                  [] { return std::make_unique<PushPage>(); });
        SetOwnJidSource(&OwnJid);
        ProgramState().Reset();
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), new ClientApp(), nullptr));
        CreateMessageItermWnd(nullptr);
        popup_ = MessageItermManager();
        ASSERT_TRUE(popup_);
        ASSERT_TRUE(popup_->m_hWnd);
        ASSERT_TRUE(CefHeadless::WaitIdle());
        Win32Model::PumpMessages();
        Take();
    }

    void TearDown() override {
        if (popup_) popup_->Logout();
        Win32Model::PumpMessages();
        for (auto& w : HostedWndList.Snapshot())
            if (w->m_pViewgate2) w->m_pViewgate2->CloseAllBrowsers();
        CefHeadless::WaitIdle();
        CefShutdown();
        EXPECT_EQ(CefHeadless::ScriptMisuses(), 0u);
        for (auto& w : HostedWndList.Snapshot()) {
            if (w->m_hWnd) DestroyWindow(w->m_hWnd);
            delete w->m_pViewgate2;
            w->m_pViewgate2 = nullptr;
            delete w->m_pShadow;
            w->m_pShadow = nullptr;
        }
        popup_ = CAutoPtr<CMessageIterm>();
        ReleaseMessageIterm();
        HostedWndList.Clear();
        Win32Model::PumpMessages();
        SetOwnJidSource(nullptr);
        wirelink_setServerInfo("mod_group", "");
        Viewgate2::SetProgramFolder(L"");
        CefHeadless::ResetRecords();
        Win32Model::Reset();
    }

    CefRefPtr<CefBrowser> Browser() { return popup_->m_pViewgate2->GetCefHandle()->GetMainBrowser(); }
    HWND Frame() { return popup_->m_hWnd; }

    std::vector<CefHeadless::ReceivedCall> Take() {
        Win32Model::PumpMessages();
        CefHeadless::WaitIdle();
        auto all = CefHeadless::Received(Browser()->GetIdentifier());
        std::vector<CefHeadless::ReceivedCall> fresh(all.begin() + std::min(taken_, all.size()), all.end());
        taken_ = all.size();
        return fresh;
    }
    // The item ids the popup page was asked to show since the last take.
    std::vector<std::string> Shown() {
        std::vector<std::string> ids;
        for (auto& c : Take()) {
            cJSON* root = cJSON_Parse(c.text.c_str());
            cJSON* item = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "MSG"), 0);
            std::string id = c.function;
            for (const char* key : {"itemid", "mail_uid", "errorCode", "type"})
                if (cJSON* v = cJSON_GetObjectItemCaseSensitive(item, key)) {
                    id = v->valuestring;
                    break;
                }
            ids.push_back(c.function == "JyMsgBox_setUnTop" ? "untop:" + c.text : id);
            cJSON_Delete(root);
        }
        return ids;
    }
    void Page(const std::string& args) {
        Browser()->GetMainFrame()->ExecuteJavaScript("call:" + args, "", 0);
        CefHeadless::WaitIdle();
        Win32Model::PumpMessages();
    }
    // Runs the virtual clock forward in small steps.
    void Run(int ms) {
        for (int t = 0; t < ms; t += 2) {
            Win32Model::AdvanceClock(2);
            Win32Model::PumpMessages();
        }
    }
    // Runs until done() holds (at most maxMs); the time it took.
    template <class F>
    int RunUntil(F done, int maxMs) {
        int t = 0;
        for (; t < maxMs && !done(); t += 2) {
            Win32Model::AdvanceClock(2);
            Win32Model::PumpMessages();
        }
        EXPECT_TRUE(done());
        return t;
    }
    RECT Rect() {
        RECT r{};
        GetWindowRect(Frame(), &r);
        return r;
    }
    void Oa(const std::string& id, const std::string& type = "1") {
        CAutoPtr<COaMsg> m = new COaMsg();
        m->messageid = id;
        m->messagetype = type;
        m->content = "about " + id;
        hook_RunHookMsg("hook_oa_msg", "Add", m.get());
        Win32Model::PumpMessages();
    }
    void Mail(const std::string& id) {
        CAutoPtr<CEmailInfo> m = new CEmailInfo();
        m->mailId = id;
        m->senderAddress = "bob@example.com";
        hook_RunHookMsg("hook_email_msg", "new", m.get());
        Win32Model::PumpMessages();
    }
    void GroupEvent(const std::string& group) {
        CAutoPtr<CSystemMsg> m = new CSystemMsg();
        m->ext1 = "add_group";
        m->ext2 = group;
        hook_RunHookMsg("system_group_msg", "add_group", m.get());
        Win32Model::PumpMessages();
    }
    // The user's store in a home of its own, handed to the popup.
    CAutoPtr<COADatabase> OpenStore() {
        char pattern[] = "/tmp/popup-store-XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        std::filesystem::create_directories(home_ / "data" / "Vantro");
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        COADatabase* raw = nullptr;
        EXPECT_EQ(LoadOADatabase(OwnJid(), &raw), 0);
        CAutoPtr<COADatabase> db(raw);
        popup_->SetDBObj(db.get());
        return db;
    }
    void CloseStore(CAutoPtr<COADatabase>& db) {
        popup_->Logout();
        db = CAutoPtr<COADatabase>();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }
    // The store's changes told to the popup.
    void Settle() {
        for (int i = 0; i < 5000 && !popup_->StoreChangesTold(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Win32Model::PumpMessages();
    }
    // A person's message as the dispatcher hands it on: stored, counted,
    // then the hook.
    void Arrive(COADatabase& db, const std::string& from, const std::string& id) {
        CAutoPtr<CChatMsg> m = new CChatMsg();
        m->otherJid = m->fromJid = from;
        m->toJid = OwnJid();
        m->name = from.substr(0, from.find('@'));
        m->msgType = "chat";
        m->body = "text of " + id;
        m->extend2 = id;
        m->dateTime = "2026/05/01 09:30:00";
        ASSERT_EQ(db.insertChatMsg(m.get()), 0);
        db.insertJyRecentlyMsg(m);
        hook_RunHookMsg("hook_im_msg", "chat", m.get());
        Win32Model::PumpMessages();
    }
    // A queued person's entry: "conversation msgid body unread".
    static std::string Described(const CMessageIterm::Entry& e) {
        cJSON* root = cJSON_Parse(e.json.c_str());
        cJSON* item = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "MSG"), 0);
        auto text = [&](const char* key) {
            const char* v = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(item, key));
            return std::string(v ? v : "<none>");
        };
        std::string d = e.conversation + " " + e.msgid + " " + text("body") + " " + text("unreadmsg");
        cJSON_Delete(root);
        return d;
    }
    std::vector<std::string> Entries() {
        Settle();
        std::vector<std::string> all;
        for (auto& e : popup_->Queue()) all.push_back(Described(e));
        return all;
    }
    std::vector<std::string> QueueIds() {
        std::vector<std::string> ids;
        for (auto& e : popup_->Queue()) ids.push_back(e.id.empty() ? e.kind : e.id);
        return ids;
    }

    std::string programDir_;
    std::filesystem::path home_;
    CAutoPtr<CMessageIterm> popup_;
    size_t taken_ = 0;
};

TEST_F(MessagePopupTest, ItemsShowOneAfterAnotherEachGrowingFromRest) {
    RECT r = Rect();
    EXPECT_EQ(r.left, kRestX);
    EXPECT_FALSE(IsWindowVisible(Frame()));
    Oa("o1");
    Oa("o2");
    Oa("o3");
    const std::vector<std::string> ids = {"o1", "o2", "o3"};
    for (size_t i = 0; i < ids.size(); ++i) {
        const std::string& id = ids[i];
        EXPECT_EQ(Shown(), std::vector<std::string>{id});
        EXPECT_TRUE(IsWindowVisible(Frame()));
        r = Rect();
        EXPECT_EQ(r.left, kRestX) << id;
        Run(700);  // 19 growth steps of 30 ms
        // Each one rests on the task bar (the screen's bottom edge without one).
        r = Rect();
        EXPECT_EQ(r.left, kRestX) << id;
        EXPECT_EQ(r.bottom, kScreenH - kBar) << id;
        EXPECT_EQ(r.bottom - r.top, 144) << id;
        EXPECT_EQ(r.right - r.left, 250) << id;
        int shown = RunUntil([&] { return Rect().left > kRestX; }, 6000);
        EXPECT_GE(shown, 4800) << "the display time is 5 s";
        EXPECT_TRUE(Shown().empty()) << id;
        // It slides off to the right; the next grows from the resting place.
        if (i + 1 < ids.size())
            RunUntil([&] { return Rect().left == kRestX && IsWindowVisible(Frame()); }, 3000);
        else
            RunUntil([&] { return !IsWindowVisible(Frame()); }, 3000);
    }
    EXPECT_TRUE(Shown().empty());
    EXPECT_FALSE(IsWindowVisible(Frame()));
    EXPECT_TRUE(popup_->Queue().empty());
    EXPECT_EQ(Rect().left, kRestX);
    EXPECT_EQ(Rect().top, kRestY);
}

// A window manager that keeps a part of a window on the screen (a tenth of
// it) cannot hold the slide there: it ends all the same, the window hidden
// and back at rest, its timer gone.
TEST_F(MessagePopupTest, SlideEndsWhereAManagerKeepsTheWindowOnTheScreen) {
    Oa("o1");
    RunUntil([&] { return Rect().left > kRestX; }, 8000);
    const int keep = 25;
    RunUntil([&] {
        const RECT r = Rect();
        if (IsWindowVisible(Frame()) && r.left > kScreenW - keep)
            MoveWindow(Frame(), kScreenW - keep, r.top, r.right - r.left, r.bottom - r.top, FALSE);
        return !IsWindowVisible(Frame());
    }, 3000);
    EXPECT_EQ(Rect().left, kRestX);
    EXPECT_TRUE(popup_->Queue().empty());
    // Nothing moves it any more.
    Run(500);
    EXPECT_EQ(Rect().left, kRestX);
    EXPECT_FALSE(IsWindowVisible(Frame()));
}

// A message that comes while the last popup slides away waits until that
// one has gone: the slide does not carry it off half grown, and it is on
// the page only once it rises whole from the resting place.
TEST_F(MessagePopupTest, ItemComingDuringTheSlideRisesAfterIt) {
    Oa("o1");
    EXPECT_EQ(Shown(), std::vector<std::string>{"o1"});
    RunUntil([&] { return Rect().left > kRestX; }, 8000);
    Oa("o2");
    EXPECT_TRUE(Shown().empty()) << "handed to the page while the last one still slides";
    // The slide goes on to its end, the window never brought back meanwhile.
    int left = Rect().left;
    RunUntil([&] {
        const RECT r = Rect();
        if (IsWindowVisible(Frame()) && r.left > kRestX) {
            EXPECT_GE(r.left, left);
            left = r.left;
        }
        return r.left == kRestX;
    }, 3000);
    EXPECT_EQ(Shown(), std::vector<std::string>{"o2"});
    Run(700);
    const RECT r = Rect();
    EXPECT_TRUE(IsWindowVisible(Frame()));
    EXPECT_EQ(r.left, kRestX);
    EXPECT_EQ(r.bottom, kScreenH - kBar);
    EXPECT_EQ(r.bottom - r.top, 144);
    // A close asked for while it slides takes nothing more away.
    RunUntil([&] { return Rect().left > kRestX; }, 8000);
    Oa("o3");
    popup_->CloseWnd();
    Win32Model::PumpMessages();
    EXPECT_EQ(QueueIds(), std::vector<std::string>{"o3"});
    RunUntil([&] { return Rect().left == kRestX && IsWindowVisible(Frame()); }, 3000);
    EXPECT_EQ(Shown(), std::vector<std::string>{"o3"});
}

TEST_F(MessagePopupTest, DisabledPopupsDropOaAndMailButNotGroupEvents) {
    std::string off = "0";
    hook_RunHookMsg("norvik_set_autoPopWindow", "norvik_set_autoPopWindow", off.data());
    Oa("o1");
    Mail("EM_1");
    GroupEvent("g1@group.example.com");
    EXPECT_EQ(QueueIds(), std::vector<std::string>{"JyMsgBox_setNewIMMsg"});
    // The page learns from the client that the line is a group's.
    cJSON* root = cJSON_Parse(popup_->Queue().front().json.c_str());
    cJSON* item = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "MSG"), 0);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(item, "isgroup")), "1");
    cJSON_Delete(root);
    EXPECT_EQ(Shown(), std::vector<std::string>{"g1@group.example.com"});
}

// A person's message the chat window does not show rises while popups for
// new messages are on, as a chat item naming the conversation; off, not.
TEST_F(MessagePopupTest, APersonsMessageRisesWhilePopupsAreOn) {
    CAutoPtr<CChatMsg> m = new CChatMsg();
    m->otherJid = m->fromJid = "bob@example.com";
    m->name = "Bob";
    m->msgType = "chat";
    m->body = "hello <b>there</b>";
    m->dateTime = "2026/05/01 09:30:00";
    hook_RunHookMsg("hook_im_msg", "chat", m.get());
    Win32Model::PumpMessages();
    ASSERT_EQ(popup_->Queue().size(), 1u);
    EXPECT_EQ(popup_->Queue().front().kind, "JyMsgBox_setNewIMMsg");
    cJSON* root = cJSON_Parse(popup_->Queue().front().json.c_str());
    cJSON* item = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "MSG"), 0);
    auto text = [&](const char* key) {
        cJSON* v = cJSON_GetObjectItemCaseSensitive(item, key);
        return cJSON_IsString(v) ? std::string(v->valuestring) : std::string("<none>");
    };
    EXPECT_EQ(text("itemid"), "bob@example.com");
    EXPECT_EQ(text("isgroup"), "0");
    EXPECT_EQ(text("name"), "Bob");
    EXPECT_EQ(text("msgtype"), "chat");
    EXPECT_EQ(text("body"), "hello <b>there</b>");
    EXPECT_EQ(text("datatime"), "2026/05/01 09:30:00");
    cJSON_Delete(root);
    EXPECT_EQ(Shown(), std::vector<std::string>{"bob@example.com"});
    // Without a store the entry counts the messages heard; the next one
    // takes its place on screen.
    m->body = "and more";
    hook_RunHookMsg("hook_im_msg", "chat", m.get());
    Win32Model::PumpMessages();
    ASSERT_EQ(popup_->Queue().size(), 1u);
    EXPECT_EQ(Described(popup_->Queue().front()), "bob@example.com  and more 2");
    EXPECT_EQ(Shown(), std::vector<std::string>{"bob@example.com"});

    std::string off = "0";
    hook_RunHookMsg("norvik_set_autoPopWindow", "norvik_set_autoPopWindow", off.data());
    Run(8000);
    hook_RunHookMsg("hook_im_msg", "chat", m.get());
    Win32Model::PumpMessages();
    EXPECT_TRUE(popup_->Queue().empty());
}

TEST_F(MessagePopupTest, PageReloadDoesNotDoubleItems) {
    Page("loadComplete");
    Page("loadComplete");
    Oa("o1");
    EXPECT_EQ(QueueIds(), std::vector<std::string>{"o1"});
}

TEST_F(MessagePopupTest, PinnedPopupAdvancesInPlaceOnEachClose) {
    Oa("o1");
    Run(700);
    Page("notMoveMsgBox|1");
    EXPECT_TRUE(popup_->IsPinned());
    Oa("o2");
    Oa("o3");
    Shown();
    RECT grown = Rect();
    Page("closeMegBox");
    EXPECT_EQ(Shown(), std::vector<std::string>{"o2"});
    Page("closeMegBox");
    EXPECT_EQ(Shown(), std::vector<std::string>{"o3"});
    Page("closeMegBox");
    EXPECT_TRUE(Shown().empty());
    EXPECT_TRUE(popup_->Queue().empty());
    Run(6000);
    EXPECT_TRUE(IsWindowVisible(Frame()));
    EXPECT_EQ(Rect().left, grown.left);
    EXPECT_EQ(Rect().top, grown.top);
}

// A call the page's table does not take (unknown name, argument missing or
// one too many) is refused with a trace and changes nothing: the pin stays,
// the item on screen stays.
TEST_F(MessagePopupTest, MalformedCallsAreRefusedWithoutEffect) {
    Oa("o1");
    Run(700);
    Page("notMoveMsgBox|1");
    ASSERT_TRUE(popup_->IsPinned());
    Shown();
    for (const char* call : {"notMoveMsgBox", "notMoveMsgBox|0|0", "closeMegBox|now", "closeMsgBox", "openChatWnd",
                             "openMessageLink|http://example.com/x"}) {
        const uint64_t before = popup_->RefusedCalls();
        Page(call);
        EXPECT_EQ(popup_->RefusedCalls(), before + 1) << call;
    }
    Run(100);
    EXPECT_TRUE(popup_->IsPinned());
    EXPECT_EQ(QueueIds(), std::vector<std::string>{"o1"});
    EXPECT_TRUE(Shown().empty());
    EXPECT_TRUE(IsWindowVisible(Frame()));
}

TEST_F(MessagePopupTest, IgnoreByIdAndByType) {
    struct Case {
        const char* what;
        std::vector<std::string> queued;  // "m:" mails, "g:" group event, else OA (type after ':')
        std::string ignoreId, ignoreTypes;
        std::vector<std::string> left;
    };
    std::vector<Case> cases = {
        {"on screen kept", {"o1:1", "o2:1"}, "o1", "", {"o1", "o2"}},
        {"waiting removed", {"o1:1", "o2:1", "o3:1"}, "o2", "", {"o1", "o3"}},
        {"mails go", {"m:EM_1", "m:EM_2", "o3:6", "g:", "m:EM_3"}, "", "745819",
         {"EM_1", "o3", "JyMsgBox_setNewIMMsg"}},
        {"whole codes only", {"o1:1", "o2:16", "o3:6"}, "", "'6'", {"o1", "o2"}},
        {"list of codes", {"o1:1", "o2:16", "o3:6", "o4:2"}, "", "'16',\"2\"", {"o1", "o3"}},
    };
    for (const Case& c : cases) {
        popup_->Logout();
        Win32Model::PumpMessages();
        for (const std::string& q : c.queued) {
            if (q.rfind("m:", 0) == 0)
                Mail(q.substr(2));
            else if (q == "g:")
                GroupEvent("g@group.example.com");
            else
                Oa(q.substr(0, q.find(':')), q.substr(q.find(':') + 1));
        }
        if (!c.ignoreId.empty()) popup_->IgnoreOAMsgFromID(c.ignoreId);
        if (!c.ignoreTypes.empty()) popup_->IgnoreOAMsgFromType(c.ignoreTypes);
        EXPECT_EQ(QueueIds(), c.left) << c.what;
    }
    // A read elsewhere removes a waiting entry the same way.
    std::string id = "o3";
    hook_RunHookMsg("server_oa_msg", "server_read", id.data());
    EXPECT_EQ(QueueIds(), (std::vector<std::string>{"o1"}));
}

// An OA message, a mail or the shutdown word heard again while it waits
// keeps its one place; the one on screen is not shown twice over.
TEST_F(MessagePopupTest, AWaitingSourceHeardAgainKeepsItsPlace) {
    Oa("o1");
    Oa("o2");
    Mail("EM_1");
    popup_->ShowMsg("system_shutdown", nullptr);
    Oa("o2");
    Mail("EM_1");
    popup_->ShowMsg("system_shutdown", nullptr);
    Oa("o1");
    EXPECT_EQ(QueueIds(), (std::vector<std::string>{"o1", "o2", "EM_1", "JyMsgBox_setErrorMsg", "o1"}));
    EXPECT_EQ(Shown(), std::vector<std::string>{"o1"});
}

TEST_F(MessagePopupTest, DisplayTimeSetting) {
    std::string ten = "10", bad = "abc", huge = "99999999999";
    hook_RunHookMsg("jy_set_autoDispalyTime", "jy_set_autoDispalyTime", huge.data());
    EXPECT_EQ(popup_->GetMsgTime(), INT_MAX);
    hook_RunHookMsg("jy_set_autoDispalyTime", "jy_set_autoDispalyTime", ten.data());
    EXPECT_EQ(popup_->GetMsgTime(), 10000);
    Oa("o1");
    Run(700 + 9000);
    EXPECT_EQ(Rect().left, kRestX) << "still showing after 9 s";
    Run(1400);
    EXPECT_GT(Rect().left, kRestX);
    Run(3000);
    hook_RunHookMsg("jy_set_autoDispalyTime", "jy_set_autoDispalyTime", bad.data());
    EXPECT_EQ(popup_->GetMsgTime(), 0);
    Oa("o2");
    Run(700);
    Run(30);
    EXPECT_GT(Rect().left, kRestX) << "hidden at the next tick";
}

TEST_F(MessagePopupTest, OnlyTheShutdownWordShows) {
    popup_->ShowMsg("network_link_error", nullptr);
    EXPECT_TRUE(popup_->Queue().empty());
    EXPECT_TRUE(Shown().empty());
    popup_->ShowMsg("system_shutdown", nullptr);
    EXPECT_EQ(Shown(), std::vector<std::string>{"system_shutdown"});
}

TEST_F(MessagePopupTest, CursorOverThePopupKeepsIt) {
    Oa("o1");
    Run(700);
    RECT r = Rect();
    Win32Model::SetCursorPosition(POINT{r.left + 20, r.top + 20});
    Run(12000);
    EXPECT_EQ(Rect().left, r.left);
    EXPECT_TRUE(IsWindowVisible(Frame()));
    Win32Model::SetCursorPosition(POINT{10, 10});
    int t = RunUntil([&] { return Rect().left > r.left; }, 20000);
    EXPECT_LE(t, 5000);
}

TEST_F(MessagePopupTest, LogoutUnpinsAndLeavesThePinnedState) {
    Page("notMoveMsgBox|1");
    popup_->Logout();
    EXPECT_FALSE(popup_->IsPinned());
    EXPECT_EQ(Shown(), std::vector<std::string>{"untop:{\n\t\"MSG\":\t{\n\t}\n}"});
    EXPECT_TRUE(popup_->Queue().empty());
    // With items waiting the page is not called; the queue empties.
    Oa("o1");
    Oa("o2");
    Shown();
    popup_->Logout();
    EXPECT_TRUE(Shown().empty());
    EXPECT_TRUE(popup_->Queue().empty());
    EXPECT_FALSE(IsWindowVisible(Frame()));
}

// A person's message stays in the popup while the store keeps its
// conversation unread and the message not recalled: read elsewhere (or
// recalled), a waiting one goes, and the one on screen slides away. The
// item carries the conversation's count as the store keeps it, and follows
// it; a conversation's next message takes its entry's place, on screen too.
TEST_F(MessagePopupTest, APersonsMessageLastsWhileItsConversationIsUnread) {
    CAutoPtr<COADatabase> db = OpenStore();
    const std::string bob = "bob@example.com", carol = "carol@example.com", dan = "dan@example.com";
    for (auto [from, id] : {std::pair{bob, "b1"}, {carol, "c1"}, {dan, "d1"}, {bob, "b2"}, {dan, "d2"}})
        Arrive(*db, from, id);
    ASSERT_EQ(Entries(), (std::vector<std::string>{bob + " b2 text of b2 2", carol + " c1 text of c1 1",
                                                   dan + " d2 text of d2 2"}));
    // The one on screen was shown again with its newest message.
    EXPECT_EQ(Shown(), (std::vector<std::string>{bob, bob}));
    Run(700);  // bob's has risen
    EXPECT_EQ(Rect().left, kRestX);

    db->updateMsgStateValueFrom("d1", dan, 2);  // recalled: d2 is still unread, counted once
    EXPECT_EQ(Entries(), (std::vector<std::string>{bob + " b2 text of b2 2", carol + " c1 text of c1 1",
                                                   dan + " d2 text of d2 1"}));
    db->updateUnReadMsgNumToZero(carol);  // read in the chat, say
    EXPECT_EQ(Entries(), (std::vector<std::string>{bob + " b2 text of b2 2", dan + " d2 text of d2 1"}));
    db->updateMsgStateValueFrom("b1", bob, 2);  // the one on screen counts one less
    EXPECT_EQ(Entries(), (std::vector<std::string>{bob + " b2 text of b2 1", dan + " d2 text of d2 1"}));
    EXPECT_EQ(Shown(), (std::vector<std::string>{bob}));
    db->updateMsgStateValueFrom("d2", dan, 2);  // recalled
    EXPECT_EQ(Entries(), (std::vector<std::string>{bob + " b2 text of b2 1"}));
    EXPECT_EQ(Rect().left, kRestX);
    db->ignoreAllRecentlyMsg();  // "Ignore all": the one on screen goes
    EXPECT_TRUE(Entries().empty());
    RunUntil([&] { return !IsWindowVisible(Frame()); }, 3000);
    CloseStore(db);
}

// A flood from more people than a screenful: one entry a conversation with
// its newest message and the store's count; the first stays on screen, the
// ones heard from most recently wait; each rises once.
TEST_F(MessagePopupTest, AFloodLeavesOneEntryAConversationAndAScreenfulWaiting) {
    CAutoPtr<COADatabase> db = OpenStore();
    const size_t people = msgiterm::kWaitingConversations + 4;
    const auto jid = [](size_t p) { return "p" + std::to_string(p) + "@example.com"; };
    // Round after round each one writes; then the first ones again.
    std::vector<int> sent(people, 0);
    const auto say = [&](size_t p) {
        ++sent[p];
        Arrive(*db, jid(p), "m" + std::to_string(p) + "-" + std::to_string(sent[p]));
    };
    for (int round = 0; round < 6; ++round)
        for (size_t p = 0; p < people; ++p) say(p);
    for (size_t p = 0; p < msgiterm::kWaitingConversations; ++p) say(p);
    const auto expected = [&](size_t p) {
        const std::string last = "m" + std::to_string(p) + "-" + std::to_string(sent[p]);
        return jid(p) + " " + last + " text of " + last + " " + std::to_string(sent[p]);
    };
    // The first on screen; waiting, in the order they came in: the last of
    // the rounds, then the ones heard from again.
    std::vector<std::string> want = {expected(0), expected(people - 1)};
    for (size_t p = 1; p < msgiterm::kWaitingConversations; ++p) want.push_back(expected(p));
    EXPECT_EQ(Entries(), want);
    // Each rises once, in that order; the first one's page showed its newest
    // message.
    std::vector<std::string> shown = Shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()), std::set<std::string>{jid(0)});
    std::string body;
    for (auto& c : CefHeadless::Received(Browser()->GetIdentifier())) body = c.text;
    EXPECT_NE(body.find("text of m0-" + std::to_string(sent[0])), std::string::npos) << body;
    std::vector<std::string> rose;
    for (int t = 0; t < 60000 && !(popup_->Queue().empty() && !IsWindowVisible(Frame())); t += 500) {
        Run(500);
        for (auto& id : Shown()) rose.push_back(id);
    }
    std::vector<std::string> after = {jid(people - 1)};
    for (size_t p = 1; p < msgiterm::kWaitingConversations; ++p) after.push_back(jid(p));
    EXPECT_EQ(rose, after);
    EXPECT_FALSE(IsWindowVisible(Frame()));
    CloseStore(db);
}

// The server's group-chat switch is spoken of when it changes, not each
// time it is heard (each login's first group message among others); a new
// login starts with group chat on, so a switch-off heard first is told.
TEST_F(MessagePopupTest, TheGroupChatSwitchIsSpokenOfOnlyWhenItChanges) {
    const auto hear = [&](const char* value) {
        wirelink_setServerInfo("mod_group", value);
        hook_RunHookMsg("mod_group_priv", "", nullptr);
        Win32Model::PumpMessages();
        std::vector<std::string> said;
        for (auto& e : popup_->Queue()) said.push_back(e.json.find("close_groupChat") != std::string::npos ? "off" : "on");
        Run(8000);  // each one rises and goes
        return said;
    };
    using Said = std::vector<std::string>;
    struct Step {
        bool logoutFirst;
        const char* value;
        Said said;
    } steps[] = {
        {false, "yes", {}},    {false, "yes", {}}, {false, "no", {"off"}}, {false, "no", {}},
        {false, "yes", {"on"}},
        // A new login: on until heard otherwise.
        {true, "yes", {}},     {false, "no", {"off"}},
        {true, "no", {"off"}}, {false, "no", {}},  {false, "", {"on"}},
    };
    for (const Step& s : steps) {
        if (s.logoutFirst) popup_->Logout();
        EXPECT_EQ(hear(s.value), s.said) << (s.logoutFirst ? "after a logout, " : "") << "heard '" << s.value << "'";
    }
}

TEST(MessagePopupFilter, GroupEvents) {
    struct Case {
        const char* kind;
        std::string ext1, ext2, ext4, ext7, ext8, ext10;
        bool shown;
    };
    const std::string own = "alice@example.com", dom = "group.example.com";
    std::vector<Case> cases = {
        {"add_group", "add_group", "g1@group.example.com", "", "", "", "", true},
        {"create_group", "create_group", "g1@group.example.com", "", "", "", "", false},
        {"update_oa_group", "x", "g1@group.example.com", "", "", "", "", false},
        {"add_group", "add_group", "g1@group.example.com", "bob", "bob", "carol", "", true},
        {"add_group", "add_group", "g1@group.example.com", "dan", "bob", "carol", "", false},
        {"exit_group", "exit_group", "g1@group.example.com", "bob", "bob", "carol", "", false},
        {"exit_group", "exit_group", "g1@group.example.com", "", "bob", "bob", "", true},
        {"add_group", "add_group", "x_other@elsewhere", "", "", "", "", false},
        {"add_group", "add_group", "_plain@elsewhere", "", "", "", "", true},
        {"kitout_group", "kitout_group", "g1@group.example.com", "", own, own, "1", false},
        {"kitout_group", "kitout_group", "g1@group.example.com", "", own, own, "0", true},
    };
    for (const Case& c : cases) {
        CSystemMsg m;
        m.ext1 = c.ext1;
        m.ext2 = c.ext2;
        m.ext4 = c.ext4;
        m.ext7 = c.ext7;
        m.ext8 = c.ext8;
        m.ext10 = c.ext10;
        EXPECT_EQ(msgiterm::PassesGroupFilter(c.kind, m, dom, own), c.shown) << c.kind << " " << c.ext2;
    }
}

}  // namespace
