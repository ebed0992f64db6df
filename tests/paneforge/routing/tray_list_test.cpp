// The tray message list made by the program's creator on the headless engine
// with a scripted "msg_list.html", a real store in a temporary folder, the
// model screen with its task bar and cursor, and the virtual clock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cjson/cJSON.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ClientApp.h"
#include "Deployment.h"
#include "GroupRecords.h"
#include "OrgRecords.h"
#include "PageWindows.h"
#include "ProgramState.h"
#include "RecentlyMsg.h"
#include "ThreadParam.h"
#include "TrayWnds.h"
#include "Viewgate2.h"
#include "Wirelink.h"
#include "WndShadow.h"
#include "cef_headless.h"
#include "win32_model.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// Stands in for the signed-in user. SetUp opens the store and logs in under this same jid, so an
// entry added for it counts as the user's own conversation.
std::string OwnJid() { return "alice@example.com"; }

struct ListPage : CefHeadless::ScriptedPage {
    void OnLoad(CefHeadless::PageScope& page) override { page.CallEntry({"loadComplete"}); }
    void OnScript(CefHeadless::PageScope& page, const std::string& code) override {
        if (code.rfind("call:", 0) != 0) return CefHeadless::ScriptedPage::OnScript(page, code);
        std::vector<std::string> args;
        std::string rest = code.substr(5);
        size_t start = 0;
        // Stores the piece before each bar; the piece after the last bar is added below the loop,
        // even when empty. So "a||b" gives three arguments, the middle one empty, and the argument
        // count stays exactly what the test wrote.
        for (size_t bar; (bar = rest.find('|', start)) != std::string::npos; start = bar + 1)
            args.push_back(rest.substr(start, bar - start));
        args.push_back(rest.substr(start));
        page.CallEntry(args);
    }
};

// Guards g_seen, which the callback fills and SetUp and Seen() empty, so the record stays whole
// whichever thread runs the callback.
std::mutex g_seenLock;
std::vector<std::string> g_seen;  // "command:arg1,arg2,arg3:n"
// The type behind data depends on the command: a list of jids for update_user_online, a
// ThreadParam for the rest. A command that brings another type needs its own branch before the
// cast. Null data leaves the middle part empty, as in "name::0".
int RecordingMainCallback(void* cmd, void* data, int n) {
    std::string name = static_cast<const char*>(cmd), text;
    if (name == "update_user_online" && data) {
        for (const std::string& jid : *static_cast<std::list<std::string>*>(data)) text += jid + ";";
    } else if (data) {
        auto* p = static_cast<ThreadParam*>(data);
        text = p->name + "," + p->arg1 + "," + p->arg2 + "," + p->arg3;
    }
    std::lock_guard<std::mutex> g(g_seenLock);
    g_seen.push_back(name + ":" + text + ":" + std::to_string(n));
    return 0;
}

constexpr int kScreenW = 1920, kScreenH = 1080, kBar = 40;

class TrayListTest : public ::testing::Test {
protected:
    // The order matters: folders and environment come before the store is opened, the page is
    // registered before the window that loads it is created, and the callback and store are set
    // before LoginOk. A failed ASSERT leaves early but TearDown still runs, which is why it checks
    // list_ before using it.
    void SetUp() override {
        char pattern[] = "/tmp/traylist-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        tmp_ = pattern;
        std::filesystem::create_directories(tmp_ / "data" / "Vantro");
        setenv("HOME", tmp_.c_str(), 1);
        setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
        const char* dir = std::getenv("VANTRO_PROGRAM_DIR");
        ASSERT_TRUE(dir) << "run through ctest";
        programDir_ = dir;
        Win32Model::Reset();
        // Time now moves through AdvanceClock in Run(), so the checks on show and hide delays do
        // not depend on the speed of the machine.
        Win32Model::UseVirtualClock();
        Win32Model::SetScreenSize(kScreenW, kScreenH);
        Win32Model::SetTaskbarHeight(kBar);
        Win32Model::SetCursorPosition(POINT{10, 10});
        CefHeadless::ResetRecords();
        Viewgate2::SetProgramFolder(CefString(programDir_).ToWString());
        CefHeadless::RegisterPage("file://" + programDir_ + "/html/msg_list.html",
                                  [] { return std::make_unique<ListPage>(); });
        SetOwnJidSource(&OwnJid);
        ProgramState().Reset();
        {
            std::lock_guard<std::mutex> g(g_seenLock);
            g_seen.clear();
        }
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), new ClientApp(), nullptr));
        COADatabase* raw = nullptr;
        ASSERT_EQ(LoadOADatabase(OwnJid(), &raw), 0);
        store_ = raw;
        CreateTrayMsgListWnd(nullptr);
        list_ = TrayMsgListManager();
        ASSERT_TRUE(list_);
        ASSERT_TRUE(list_->m_hWnd);
        list_->SetMainCallbackFunc(&RecordingMainCallback);
        list_->SetDbObj(store_.get());
        list_->LoginOk(OwnJid());
        ASSERT_TRUE(CefHeadless::WaitIdle());
        // Throws away the calls that loading and login sent to the page. g_seen is not emptied
        // here, so tests that compare Seen() exactly also require that login asks nothing of the
        // main program.
        Take();
    }

    // Browsers are closed while the engine still runs, and the wait lets the closing finish before
    // CefShutdown. Views and shadows are deleted after that, and the store is released last, when
    // the list has let go of it.
    void TearDown() override {
        for (auto& w : HostedWndList.Snapshot())
            if (w->m_pViewgate2) w->m_pViewgate2->CloseAllBrowsers();
        CefHeadless::WaitIdle();
        CefShutdown();
        EXPECT_EQ(CefHeadless::ScriptMisuses(), 0u);
        for (auto& w : HostedWndList.Snapshot()) {
            if (w->m_hWnd) DestroyWindow(w->m_hWnd);
            delete w->m_pViewgate2;
            // The window objects outlive this loop, since list_ still refers to one of them, so
            // they must not keep a pointer to a deleted view.
            w->m_pViewgate2 = nullptr;
            delete w->m_pShadow;
            w->m_pShadow = nullptr;
        }
        if (list_) list_->SetDbObj(nullptr);
        list_ = CAutoPtr<CTrayMessageListWnd>();
        ReleaseTrayWnds();
        HostedWndList.Clear();
        store_ = CAutoPtr<COADatabase>();
        Win32Model::PumpMessages();
        SetOwnJidSource(nullptr);
        Viewgate2::SetProgramFolder(L"");
        CefHeadless::ResetRecords();
        Win32Model::Reset();
        std::error_code ec;
        // The error_code form reports a failed removal without throwing out of TearDown.
        std::filesystem::remove_all(tmp_, ec);
    }

    CefRefPtr<CefBrowser> Browser() { return list_->m_pViewgate2->GetCefHandle()->GetMainBrowser(); }
    HWND Frame() { return list_->m_hWnd; }
    // Returns the page calls that arrived since the last Take(). Window messages can start engine
    // work and engine work can post messages, so both are run twice before reading. With taken_ at
    // 3 and five calls received, the last two come back and taken_ becomes 5; min keeps the start
    // within the list if it is shorter than taken_.
    std::vector<CefHeadless::ReceivedCall> Take() {
        Win32Model::PumpMessages();
        CefHeadless::WaitIdle();
        Win32Model::PumpMessages();
        CefHeadless::WaitIdle();
        auto all = CefHeadless::Received(Browser()->GetIdentifier());
        std::vector<CefHeadless::ReceivedCall> fresh(all.begin() + std::min(taken_, all.size()), all.end());
        taken_ = all.size();
        return fresh;
    }
    // Makes the page call the program, with the name and its arguments separated by bars. It waits
    // for the engine and then pumps, so the effects on the window can be checked right after it
    // returns.
    void Page(const std::string& args) {
        Browser()->GetMainFrame()->ExecuteJavaScript("call:" + args, "", 0);
        CefHeadless::WaitIdle();
        Win32Model::PumpMessages();
    }
    // Moves the clock in steps of 10 ms and pumps after each, so a timer is handled near its due
    // time and one started by its handler counts from there. Other values round up: 195 would
    // advance 200 ms.
    void Run(int ms) {
        for (int t = 0; t < ms; t += 10) {
            Win32Model::AdvanceClock(10);
            Win32Model::PumpMessages();
        }
    }
    // Hands over the record and leaves it empty, so a second call shows just what came in between.
    static std::vector<std::string> Seen() {
        std::lock_guard<std::mutex> g(g_seenLock);
        return std::exchange(g_seen, {});
    }
    // The stored name is "entry " plus the jid, which lets a test tell a name taken from this row
    // from one taken from a group record.
    void AddRecent(const std::string& jid, int unread) {
        CAutoPtr<CRecentlyMsg> r = new CRecentlyMsg();
        r->itemid = jid;
        r->name = "entry " + jid;
        r->unreadmsg = unread;
        r->msgtype = "chat";
        r->datatime = "2024-01-01 10:00:00";
        store_->insertJyRecentlyMsg(r);
    }
    RECT Rect() {
        RECT r{};
        GetWindowRect(Frame(), &r);
        return r;
    }

    std::filesystem::path tmp_;
    std::string programDir_;
    CAutoPtr<COADatabase> store_;
    CAutoPtr<CTrayMessageListWnd> list_;
    size_t taken_ = 0;
};

// Gives "<absent>" for a missing key, a missing object and a value that is not a string. A count
// sent as the number 0 would therefore fail against "0": the page expects strings.
std::string Field(cJSON* item, const char* key) {
    cJSON* v = cJSON_GetObjectItemCaseSensitive(item, key);
    return cJSON_IsString(v) ? v->valuestring : "<absent>";
}

// An empty store still gets one reply, with a zero count and an empty array, while the main
// program is not asked for anyone's presence.
TEST_F(TrayListTest, EmptyStoreGivesAnEmptyListAndNoPresenceRequest) {
    Page("getHistoryMessage|im");
    auto calls = Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, "JyObject_setHistoryMessage");
    cJSON* root = cJSON_Parse(calls[0].text.c_str());
    cJSON* msg = cJSON_GetObjectItemCaseSensitive(root, "MSG");
    EXPECT_EQ(Field(msg, "type"), "im");
    EXPECT_EQ(Field(msg, "unreadCount"), "0");
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(msg, "dataList")), 0);
    cJSON_Delete(root);
    EXPECT_TRUE(Seen().empty());
    // Another type does nothing at all.
    Page("getHistoryMessage|oa");
    EXPECT_TRUE(Take().empty());
}

TEST_F(TrayListTest, ListsEveryConversationWithTheOwnPresence) {
    wirelink_sendPresence("2");
    // Without a presence that is not empty, the comparison for the own entry further down would
    // prove little.
    ASSERT_FALSE(wirelink_getPresence().empty());
    AddRecent("bob@example.com", 3);
    AddRecent(OwnJid(), 0);
    AddRecent("team@group.example.com", 2);
    // A person whose server name merely begins with "group".
    AddRecent("carol@groupware.example.com", 1);
    Page("getHistoryMessage|im");
    auto calls = Take();
    ASSERT_EQ(calls.size(), 1u);
    cJSON* root = cJSON_Parse(calls[0].text.c_str());
    cJSON* msg = cJSON_GetObjectItemCaseSensitive(root, "MSG");
    // The sum over the four rows, 3 + 0 + 2 + 1, with the group's unread messages included.
    EXPECT_EQ(Field(msg, "unreadCount"), "6");
    cJSON* items = cJSON_GetObjectItemCaseSensitive(msg, "dataList");
    ASSERT_EQ(cJSON_GetArraySize(items), 4);
    std::map<std::string, std::pair<std::string, std::string>> byId;  // online, unread
    cJSON* item;
    cJSON_ArrayForEach(item, items) byId[Field(item, "itemid")] = {Field(item, "online"), Field(item, "unreadmsg")};
    EXPECT_EQ(byId[OwnJid()].first, wirelink_getPresence());
    EXPECT_EQ(byId[OwnJid()].second, "0");
    EXPECT_EQ(byId["bob@example.com"].first, "0");
    EXPECT_EQ(byId["bob@example.com"].second, "3");
    cJSON_Delete(root);
    auto seen = Seen();
    // One request carries the jids together; the callback wrote a semicolon after each, which the
    // searches below use to match whole addresses.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].rfind("update_user_online:", 0), 0u);
    EXPECT_EQ(seen[0].find("team@group"), std::string::npos) << "groups are no members";
    EXPECT_NE(seen[0].find("bob@example.com;"), std::string::npos);
    EXPECT_NE(seen[0].find("carol@groupware.example.com;"), std::string::npos);
}

// The list says which conversation is a group's by the configured group
// service, whatever the addresses hold, and a group goes by its name now.
TEST_F(TrayListTest, ItemsSayWhetherTheyAreAGroupsByTheConfiguredService) {
    // Written after the window was made and logged in, so the list has to pick up the group
    // service later than login.
    std::filesystem::create_directories(tmp_ / "data" / "Vantro" / "conf");
    std::ofstream(tmp_ / "data" / "Vantro" / "conf" / "jy.cfg")
        << R"({"SYS":[{"group_domain":"rooms.example.com"}],"USR":[]})";
    AddRecent("team@rooms.example.com", 1);
    AddRecent("mygroup@group.example.com", 1);  // a person, though both parts hold "group"
    // The group was renamed since its last message: it goes by its name now.
    CAutoPtr<CGroupInfo> group = new CGroupInfo();
    group->groupID = "team@rooms.example.com";
    group->name = "Launch crew";
    store_->insertGroupInfo(group.get());
    Page("getHistoryMessage|im");
    auto calls = Take();
    ASSERT_EQ(calls.size(), 1u);
    cJSON* root = cJSON_Parse(calls[0].text.c_str());
    std::map<std::string, std::string> isGroup;
    cJSON* item;
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, "MSG"), "dataList"))
        isGroup[Field(item, "itemid")] = Field(item, "isgroup") + " " + Field(item, "name");
    cJSON_Delete(root);
    // Joins the flag and the name, so "1 Launch crew" means a group under its new name. Comparing
    // the whole map also rules out further items.
    EXPECT_EQ(isGroup, (std::map<std::string, std::string>{
                           {"team@rooms.example.com", "1 Launch crew"},
                           {"mygroup@group.example.com", "0 entry mygroup@group.example.com"}}));
    EXPECT_EQ(Seen(), std::vector<std::string>{"update_user_online:mygroup@group.example.com;:0"});
}

TEST_F(TrayListTest, OpensBesideTheCursor) {
    // The lowest top edge the list may take: 1080 - 40 - 195 = 845. The last case has its cursor
    // at 1000 and is held there.
    const int limit = kScreenH - kBar - 195;
    struct Case {
        POINT cursor;
        RECT expected;
    };
    // The list is 246 wide and keeps one pixel from the cursor. At x 800 it opens to the left,
    // from 800 - 1 - 246 = 553; at x 100 that would start at -147, so it opens to the right, from
    // 101.
    for (const Case& c : {Case{{100, 300}, {101, 300, 101 + 246, 300 + 330}},
                          Case{{800, 300}, {553, 300, 553 + 246, 300 + 330}},
                          Case{{800, 1000}, {553, limit, 553 + 246, limit + 330}}}) {
        Win32Model::SetCursorPosition(c.cursor);
        list_->WantShown("");
        Page("showMsgListWnd");
        // Still hidden at 190 ms and visible at 210 ms, which pins the show delay between the two.
        Run(190);
        EXPECT_FALSE(IsWindowVisible(Frame()));
        Run(20);
        EXPECT_TRUE(IsWindowVisible(Frame()));
        RECT r = Rect();
        EXPECT_EQ(r.left, c.expected.left) << c.cursor.x;
        EXPECT_EQ(r.top, c.expected.top) << c.cursor.y;
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
        // Hides without the clock moving, and leaves the window hidden for the next case.
        Page("exitWnd");
        EXPECT_FALSE(IsWindowVisible(Frame()));
    }
}

TEST_F(TrayListTest, HidesOnlyWithTheCursorOutside) {
    Win32Model::SetCursorPosition(POINT{800, 300});
    list_->WantShown("im");
    Page("showMsgListWnd");
    Run(250);
    ASSERT_TRUE(IsWindowVisible(Frame()));
    bool showType = false;
    // Other calls may arrive with the showing, so the loop looks for one function and does not
    // compare the full list.
    for (auto& c : Take()) showType = showType || c.function == "JyObject_setShowMsgType";
    EXPECT_TRUE(showType);
    RECT r = Rect();
    Win32Model::SetCursorPosition(POINT{r.left + 10, r.top + 10});
    Page("hiddenMsgListWnd");
    Run(300);
    EXPECT_TRUE(IsWindowVisible(Frame())) << "the cursor is inside";
    Win32Model::SetCursorPosition(POINT{10, 10});
    Page("hiddenMsgListWnd");
    Run(300);
    EXPECT_FALSE(IsWindowVisible(Frame()));
    // A hidden list is also shrunk to a width of one pixel.
    EXPECT_EQ(Rect().right - Rect().left, 1);
}

TEST_F(TrayListTest, RequestsReachTheMainProgram) {
    Page("ignore|im|bob@example.com");
    Page("setUnTopMessage|im|bob@example.com");
    Page("openNewChatWnd|bob@example.com");
    // The argument count is accepted, yet this value leaves no entry in the record compared below.
    Page("openMailForMain|unknown");
    // A count no row takes is refused and reaches nothing.
    const uint64_t refused = list_->RefusedCalls();
    Page("ignore|im");
    Page("setTopMessage");
    Page("openNewChatWnd|bob@example.com|extra");
    EXPECT_EQ(list_->RefusedCalls(), refused + 3);
    // Unused arguments stay empty, hence the closing commas. The last number is the callback's n,
    // which is 1 for the pinning request and 0 for the other two.
    EXPECT_EQ(Seen(), (std::vector<std::string>{"postRequestFromTrayToMain:ignore,im,bob@example.com,:0",
                                                "trayMsgListSetTopUnTopMsg:setUnTopMessage,im,bob@example.com,:1",
                                                "postRequestFromTrayToMain:openNewChatWnd,bob@example.com,,:0"}));
}

}  // namespace
