// The chat window end to end: work items, login and page load, the page
// dispatcher, dragging, open chats and their headers, the address-book
// privilege, flashing, the message sound and link-state words.
#include <fstream>
#include <thread>

#include "ChatTestEnv.h"

using namespace chattest;
using SELF_TOOLKIT::CAutoPtr;

namespace {

std::string ClipText() {
    bool found = false;
    auto bytes = Win32Model::ClipboardBytes(CF_TEXT, &found);
    if (!found) return "<none>";
    return std::string(bytes.begin(), bytes.end());
}

std::atomic<int> g_started{0};
int CountingStarter(SELF_TOOLKIT::ThreadProc proc, void* item) {
    ++g_started;
    SELF_TOOLKIT::CThreadObj t;
    if (SELF_TOOLKIT::CThreadObj::Start(&t, nullptr, proc, item) != 0) return -1;
    SELF_TOOLKIT::CThreadObj::Close(&t);
    return 0;
}
int FailingStarter(SELF_TOOLKIT::ThreadProc, void*) {
    ++g_started;
    return -1;
}

bool WaitFor(const std::function<bool()>& done) {
    return Win32Model::RunLoopUntil(done, 100000, 5000);
}

}  // namespace

// ------------------------------------------------------------ work items
TEST_F(ChatEnv, WorkItemsAreDestroyedOnceAndCopyPlainText) {
    CChatWndManage::SetWorkerStarter(&CountingStarter);
    g_started = 0;
    const int refs = chat_->m_ref.Value();

    // No-break spaces become plain spaces; the clipboard holds a C text.
    Call({"textAddToClipboard", "chat", "a\xC2\xA0" "b\xC2\xA0\xC2\xA0" "c"});
    ASSERT_TRUE(WaitFor([&] { return chat_->m_ref.Value() == refs; }));
    EXPECT_EQ(ClipText(), std::string("a b  c\0", 7));
    EXPECT_EQ(g_started, 1);

    // Nothing to copy: no worker, the clipboard as it was.
    Win32Model::PutClipboardBytes(CF_TEXT, {'x', 0});
    Call({"textAddToClipboard", "chat", ""});
    EXPECT_EQ(g_started, 1);
    // An image without a stored text form: the worker runs, nothing changes.
    Call({"textAddToClipboard", "img", "no-such-file-id"});
    ASSERT_TRUE(WaitFor([&] { return chat_->m_ref.Value() == refs; }));
    EXPECT_EQ(g_started, 2);
    EXPECT_EQ(ClipText(), std::string("x\0", 2));

    // The clipboard held open by another program's thread: nothing copied.
    std::atomic<bool> opened{false}, release{false};
    std::thread holder([&] {
        OpenClipboard(nullptr);
        opened = true;
        while (!release) std::this_thread::yield();
        CloseClipboard();
    });
    while (!opened) std::this_thread::yield();
    Call({"textAddToClipboard", "chat", "busy"});
    ASSERT_TRUE(WaitFor([&] { return chat_->m_ref.Value() == refs; }));
    release = true;
    holder.join();
    EXPECT_EQ(ClipText(), std::string("x\0", 2));

    // No thread could start: the dispatcher destroys the item and lets go
    // of the worker's reference itself (leaks show under the sanitizer).
    CChatWndManage::SetWorkerStarter(&FailingStarter);
    Call({"textAddToClipboard", "chat", "never"});
    EXPECT_EQ(g_started, 4);
    EXPECT_EQ(chat_->m_ref.Value(), refs);
    EXPECT_EQ(ClipText(), std::string("x\0", 2));
    // A first-group name works whatever the count.
    CChatWndManage::SetWorkerStarter(&CountingStarter);
    Call({"textAddToClipboard", "chat", "more", "extra", "args"});
    ASSERT_TRUE(WaitFor([&] { return chat_->m_ref.Value() == refs; }));
    EXPECT_EQ(ClipText(), std::string("more\0", 5));
}

// ------------------------------------------------------------ login and page load
TEST_F(ChatEnv, PageLoadedFirstThenLoginSendsTheUserOnce) {
    AddOwnProfile();
    EXPECT_TRUE(Received("JyDialogObj_setCurrentUser").empty());
    chat_->LoginOK();
    auto sent = Received("JyDialogObj_setCurrentUser");
    ASSERT_EQ(sent.size(), 1u);
    auto user = HeaderOf(sent[0].text);
    EXPECT_EQ(user["itemid"], OwnJid());
    EXPECT_EQ(user["name"], "Alice");
    EXPECT_EQ(user["sign"], "busy day");
    EXPECT_EQ(user["sendStyle"], "1");  // stored on first use
    std::string stored;
    store_->SelectUserSetValueWithKey("jy_set_hkSendMode", stored);
    EXPECT_EQ(stored, "1");
    chat_->Logout();
}

class ChatLoginFirst : public ChatEnv {
protected:
    bool LoadCompleteOnLoad() override { return false; }
};

TEST_F(ChatLoginFirst, LoginThenPageLoadSendsTheUserOnceAndReloginResets) {
    AddOwnProfile();
    AddMember("bob@example.com", "Bob");
    chat_->LoginOK();
    EXPECT_TRUE(Received("JyDialogObj_setCurrentUser").empty());
    Call({"loadComplete"});
    EXPECT_EQ(Received("JyDialogObj_setCurrentUser").size(), 1u);

    chat_->OpenNewChat("bob@example.com", 0);
    chat_->SetSkin("green");
    EXPECT_EQ(Call({"getskin"}), "green");
    MoveWindow(frame_, 5, 5, 300, 200, TRUE);
    hook_RunHookMsg("hook_system_relogin", "", nullptr);
    Win32Model::PumpMessages();
    EXPECT_TRUE(chat_->OpenChatsSnapshot().empty());
    EXPECT_EQ(chat_->GetCurrentChatJid(), "");
    EXPECT_EQ(Call({"getskin"}), "blue");
    EXPECT_FALSE(IsWindowVisible(frame_));

    // The second login registers nothing twice: one handler per name.
    chat_->LoginOK();
    EXPECT_EQ(hook_RunHookMsg("linkstatus", "relogin_ok", nullptr), 1);
    // The next opening is centred again.
    chat_->OpenNewChat("bob@example.com", 0);
    RECT r = FrameRect();
    EXPECT_EQ(r.left, (1920 - 993) / 2);
    EXPECT_EQ(r.top, (1080 - 507) / 2);
    EXPECT_EQ(r.right - r.left, 993);
    chat_->Logout();
}

// ------------------------------------------------------------ dispatcher
TEST_F(ChatEnv, DispatcherAnswersByNameAndArgumentCount) {
    CardWnd* card = MakeCard();
    struct Case {
        std::vector<std::string> args;
        std::string answer;
    };
    const Case cases[] = {
        {{"getskin"}, "blue"},
        {{"getskin", "x"}, "<none>"},
        {{"closeItemChat", "bob@example.com"}, "0"},
        {{"closeItemChat"}, "<none>"},
        {{"closeItemChat", "a", "b"}, "<none>"},
        {{"setCurrentChat", "bob@example.com"}, "0"},
        {{"setCurrentChat", "bob@example.com", "x"}, "<none>"},
        {{"openNewChatWnd", "nobody"}, "0"},
        {{"showHistoryWnd", "Show", "bob@example.com"}, "0"},
        {{"showHistoryWnd", "Show"}, "<none>"},
        {{"hideItemInfo"}, "<none>"},
        {{"hideItemInfo", "1", "2", "3", "4"}, "<none>"},
        {{"sendMsgInfo"}, "<none>"},
        {{"noSuchOperation"}, "<none>"},
        {{"wndMove"}, "<none>"},
    };
    for (const Case& c : cases) EXPECT_EQ(Call(c.args), c.answer) << c.args[0] << " with " << c.args.size();
    // Both "hideItemInfo" calls reached the card, whatever their count.
    Win32Model::PumpMessages();
    EXPECT_EQ(card->hides, 2);
    // The card opens beside the cursor: right of it up to x = 260.
    for (int x : {260, 261}) {
        Win32Model::SetCursorPosition(POINT{x, 1070});
        Call({"showItemInfo", "bob@example.com", "#0"});
        Win32Model::PumpMessages();
        RECT r{};
        GetWindowRect(card->m_hWnd, &r);
        EXPECT_EQ(r.left, x == 260 ? 265 : 261 - 290);
        EXPECT_EQ(r.top, 1080 - 40 - 215);
        EXPECT_EQ(r.right - r.left, 291);
    }
    EXPECT_EQ(card->shown, (std::vector<std::string>{"bob@example.com", "bob@example.com"}));
    // "showHistoryWnd" with "Show" told the page.
    auto shown = Received("JyDialogObj_showHistoryWnd");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(HeaderOf(shown[0].text)["option"], "Show");
}

TEST_F(ChatEnv, DragStartsOnlyInTheTitleAreaAndNotWhileMaximised) {
    AddMember("bob@example.com", "Bob");
    chat_->OpenNewChat("bob@example.com", 0);
    HWND input = chat_->m_hBrowserChildWnd;
    ASSERT_TRUE(input);
    RECT r{};
    GetWindowRect(input, &r);
    struct Case {
        int dx, dy;
        bool drags;
    };
    const int w = r.right - r.left;
    const Case cases[] = {
        {100, 10, false}, {161, 10, true},     {180, 30, false},      {161, 79, true},
        {161, 80, false}, {250, 60, false},    {400, 60, true},       {w - 50, 20, false},
        {w - 50, 40, true}, {171, 53, false},
    };
    for (const Case& c : cases) {
        Win32Model::SetCursorPosition(POINT{r.left + c.dx, r.top + c.dy});
        LRESULT res = SendMessageW(input, WM_LBUTTONDOWN, 0, 0);
        EXPECT_EQ(GetCapture() == input, c.drags) << c.dx << "," << c.dy;
        if (c.drags) {
            EXPECT_EQ(res, 0);
        }
        SendMessageW(input, WM_LBUTTONUP, 0, 0);
        EXPECT_NE(GetCapture(), input);
    }
    // Dragging moves the frame by the cursor's travel, also past the click
    // the window posts to its page for the focus half a second after it
    // showed: that click is not the hand's release.
    ASSERT_TRUE(Received("JyDialogObj_setFocusWnd").empty());
    RECT before = FrameRect();
    Win32Model::SetCursorPosition(POINT{r.left + 161, r.top + 10});
    SendMessageW(input, WM_LBUTTONDOWN, 0, 0);
    Win32Model::SetCursorPosition(POINT{r.left + 171, r.top + 14});
    SendMessageW(input, WM_MOUSEMOVE, 0, 0);
    Win32Model::AdvanceClock(500);
    Win32Model::PumpMessages();
    EXPECT_FALSE(Received("JyDialogObj_setFocusWnd").empty());
    EXPECT_EQ(GetCapture(), input);
    Win32Model::SetCursorPosition(POINT{r.left + 211, r.top + 30});
    SendMessageW(input, WM_MOUSEMOVE, 0, 0);
    SendMessageW(input, WM_LBUTTONUP, 0, 0);
    EXPECT_NE(GetCapture(), input);
    RECT after = FrameRect();
    EXPECT_EQ(after.left - before.left, 50);
    EXPECT_EQ(after.top - before.top, 20);
    EXPECT_EQ(after.right - after.left, before.right - before.left);
    // After the release moves do nothing.
    Win32Model::SetCursorPosition(POINT{r.left + 300, r.top + 90});
    SendMessageW(input, WM_MOUSEMOVE, 0, 0);
    EXPECT_EQ(FrameRect().left, after.left);

    // Maximised: the press still starts a drag, moving does nothing.
    Call({"wndMax"});
    Win32Model::PumpMessages();
    EXPECT_TRUE(chat_->IsMaximized());
    RECT full = FrameRect();
    EXPECT_EQ(full.bottom - full.top, 1080 - 40);
    GetWindowRect(input, &r);
    Win32Model::SetCursorPosition(POINT{r.left + 161, r.top + 10});
    SendMessageW(input, WM_LBUTTONDOWN, 0, 0);
    Win32Model::SetCursorPosition(POINT{r.left + 261, r.top + 60});
    SendMessageW(input, WM_MOUSEMOVE, 0, 0);
    SendMessageW(input, WM_LBUTTONUP, 0, 0);
    RECT still = FrameRect();
    EXPECT_EQ(still.left, full.left);
    EXPECT_EQ(still.top, full.top);
}

// ------------------------------------------------------------ open chats
TEST_F(ChatEnv, OpenChatsCurrentChatAndHeldBackCounts) {
    AddMember("bob@example.com", "Bob");
    AddMember("carol@example.com", "Carol");
    AddMember("amy@example.com", "Amy");
    AddMember("zed@example.com", "Zed");

    chat_->OpenNewChat(OwnJid(), 1);
    EXPECT_TRUE(chat_->OpenChatsSnapshot().empty());
    EXPECT_TRUE(Received("JyDialogObj_setNewMessageCount").empty());

    chat_->OpenNewChat("bob@example.com", 0);
    EXPECT_TRUE(IsWindowVisible(frame_));
    RECT r = FrameRect();
    EXPECT_EQ(r.left, 463);
    EXPECT_EQ(r.top, 286);
    EXPECT_EQ(r.right - r.left, 993);
    EXPECT_EQ(r.bottom - r.top, 507);
    // Later openings keep place and size; the same JID is listed once.
    MoveWindow(frame_, 10, 20, 700, 400, TRUE);
    chat_->OpenNewChat("carol@example.com", 0);
    chat_->OpenNewChat("carol@example.com", 0);
    r = FrameRect();
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.right - r.left, 700);
    EXPECT_EQ(chat_->OpenChatsSnapshot().size(), 2u);
    EXPECT_EQ(chat_->GetCurrentChatJid(), "carol@example.com");

    // Closing another chat leaves the current one; closing it clears it.
    EXPECT_EQ(Call({"closeItemChat", "bob@example.com"}), "0");
    EXPECT_EQ(chat_->GetCurrentChatJid(), "carol@example.com");
    EXPECT_EQ(Call({"closeItemChat", "carol@example.com"}), "0");
    EXPECT_EQ(chat_->GetCurrentChatJid(), "");

    // Making a chat current clears its unread count and tells the panel.
    chat_->OpenNewChat("bob@example.com", 0);
    // The new tab's store read (count 0) lands first, then the count is set.
    Settle();
    chat_->FindOpenChat("bob@example.com", false)->unread = 3;
    EXPECT_TRUE(chat_->HaveUnreadMsgInChatWnd());
    EXPECT_EQ(Call({"setCurrentChat", "bob@example.com"}), "0");
    EXPECT_FALSE(chat_->HaveUnreadMsgInChatWnd());
    auto selected = Callbacks("select_new_chat_user");
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].second, "bob@example.com");

    // Held-back counts: the first count stays, replay in JID order; the
    // tabs are refreshed where they are, the chat on show stays on show and
    // a tab closed meanwhile stays closed.
    chat_->OpenNewChat("zed@example.com", 0);
    chat_->OpenNewChat("amy@example.com", 0);
    chat_->OpenNewChat("carol@example.com", 0);
    chat_->SetUnDisplayedPersonalInfo("zed@example.com", 5);
    chat_->SetUnDisplayedPersonalInfo("amy@example.com", 2);
    chat_->SetUnDisplayedPersonalInfo("amy@example.com", 9);
    chat_->SetUnDisplayedPersonalInfo("bob@example.com", 1);
    EXPECT_EQ(Call({"closeItemChat", "bob@example.com"}), "0");
    EXPECT_TRUE(chat_->IsReUpdateOrg());
    chat_->ReDisplayedPersonalInfo();
    EXPECT_FALSE(chat_->IsReUpdateOrg());
    auto pushed = Received("JyDialogObj_setNewPersonalInfo");
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_EQ(HeaderOf(pushed[0].text)["itemid"], "amy@example.com");
    EXPECT_EQ(HeaderOf(pushed[0].text)["status"], "2");
    EXPECT_EQ(HeaderOf(pushed[1].text)["itemid"], "zed@example.com");
    EXPECT_EQ(HeaderOf(pushed[1].text)["status"], "5");
    EXPECT_EQ(chat_->GetCurrentChatJid(), "carol@example.com");
    EXPECT_FALSE(chat_->FindOpenChat("bob@example.com", false));
}

// The client's open chats are the page's tabs: every way a tab appears
// (the client opens it, the page shows one for a message that came in,
// the page makes one current) and goes (closing it, closing the window)
// moves both; the current chat is the tab the page made current.
TEST_F(ChatEnv, OpenChatsFollowThePageTabs) {
    AddMember("bob@example.com", "Bob");
    AddMember("carol@example.com", "Carol");
    AddMember("dan@example.com", "Dan");
    auto open = [&] {
        std::map<std::string, int> out;
        for (auto& [jid, unread] : chat_->OpenChatsSnapshot()) out[jid] = unread;
        return out;
    };
    chat_->OpenNewChat("carol@example.com", 0);
    // A message's tab: open here, not current, with the store's count
    // (whatever the page says it shows).
    AddRecent("bob@example.com", "Bob", 2);
    EXPECT_EQ(Call({"setUserUnReadMsgCount", "bob@example.com", "#5"}), "<none>");
    Settle();
    EXPECT_EQ(open(), (std::map<std::string, int>{{"bob@example.com", 2}, {"carol@example.com", 0}}));
    EXPECT_EQ(chat_->GetCurrentChatJid(), "carol@example.com");
    EXPECT_EQ(chat_->FindOpenChat("bob@example.com", false)->name, "Bob");
    // The user shows it: current, read.
    Call({"getOneChatInfo", "bob@example.com", "#20"});
    EXPECT_EQ(chat_->GetCurrentChatJid(), "bob@example.com");
    EXPECT_EQ(open()["bob@example.com"], 0);
    // A chat made current that the list had lost is open again.
    Call({"setCurrentChat", "dan@example.com"});
    EXPECT_EQ(open().size(), 3u);
    EXPECT_EQ(chat_->GetCurrentChatJid(), "dan@example.com");

    // The window closed: no chat is open and the page drops its tabs.
    Call({"exit"});
    Win32Model::PumpMessages();
    EXPECT_TRUE(open().empty());
    EXPECT_EQ(chat_->GetCurrentChatJid(), "");
    EXPECT_EQ(Received("JyDialogObj_sendCloseWnd").size(), 1u);
    EXPECT_FALSE(IsWindowVisible(frame_));
    // The next chat opened comes alone (with the store's count: the main
    // panel, recorded here, marks it read when the page shows it).
    chat_->OpenNewChat("bob@example.com", 0);
    Settle();
    EXPECT_EQ(open(), (std::map<std::string, int>{{"bob@example.com", 2}}));
    EXPECT_EQ(chat_->GetCurrentChatJid(), "bob@example.com");
}

// The tabs' counts and names are the store's: read anywhere ("Ignore
// all" on the panel, one conversation read), renamed (a group), the open
// chats and their tabs follow; a conversation with no tab changes nothing.
TEST_F(ChatEnv, TabsFollowTheStoresCountsAndNames) {
    const std::string team = "team@group.example.com";
    AddMember("bob@example.com", "Bob");
    AddGroup(team, "Team", "alice");
    AddRecent("bob@example.com", "Bob", 2);
    AddRecent(team, "Team", 3);
    AddRecent("zed@example.com", "Zed", 1);
    chat_->OpenNewChat("carol@example.com", 0);
    Call({"setUserUnReadMsgCount", "bob@example.com", "#0"});
    Call({"setUserUnReadMsgCount", team, "#0"});
    Settle();
    const auto states = [&] {
        std::map<std::string, std::string> out;
        for (auto& r : Received("JyDialogObj_setChatState")) {
            cJSON* root = cJSON_Parse(r.text.c_str());
            cJSON* o = nullptr;
            cJSON_ArrayForEach(o, cJSON_GetObjectItemCaseSensitive(root, "MSG")) {
                out[cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(o, "itemid"))] =
                    std::string(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(o, "name"))) + "=" +
                    cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(o, "count"));
            }
            cJSON_Delete(root);
        }
        return out;  // the last one told of each tab
    };
    EXPECT_EQ(states()["bob@example.com"], "Bob=2");
    EXPECT_EQ(states()[team], "Team=3");
    EXPECT_TRUE(chat_->HaveUnreadMsgInChatWnd());

    store_->updateUnReadMsgNumToZero("bob@example.com");
    GroupInfoList renamed;
    renamed.push_back(SELF_TOOLKIT::CAutoPtr<CGroupInfo>(new CGroupInfo()));
    renamed.front()->groupID = team;
    renamed.front()->name = "Team renamed";
    renamed.front()->type = "4";
    ASSERT_EQ(store_->insertGroupInfoList(renamed), 0);
    Settle();
    EXPECT_EQ(states()["bob@example.com"], "Bob=0");
    EXPECT_EQ(states()[team], "Team renamed=3");
    EXPECT_EQ(chat_->FindOpenChat(team, false)->name, "Team renamed");
    store_->ignoreAllRecentlyMsg();
    Settle();
    EXPECT_EQ(states()[team], "Team renamed=0");
    EXPECT_EQ(states().count("zed@example.com"), 0u) << "no tab, nothing told";
    EXPECT_FALSE(chat_->HaveUnreadMsgInChatWnd());
}

// The tabs' counts are read on the follower's own thread, never on a worker
// of the window: a worker holds the manager until it ends, and one ending
// late kept the manager alive past the window's end.
TEST_F(ChatEnv, StoreReadsHoldNoReferenceToTheManager) {
    CChatWndManage::SetWorkerStarter(&CountingStarter);
    g_started = 0;
    const int refs = chat_->m_ref.Value();
    AddMember("bob@example.com", "Bob");
    AddRecent("bob@example.com", "Bob", 2);
    EXPECT_EQ(Call({"setCurrentChat", "bob@example.com"}), "0");  // a new tab: its count is read
    Settle();
    store_->updateUnReadMsgNumToZero("bob@example.com");  // a change the store tells
    Settle();
    const auto told = Received("JyDialogObj_setChatState");
    ASSERT_FALSE(told.empty());
    cJSON* root = cJSON_Parse(told.back().text.c_str());
    const cJSON* tab = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "MSG"), 0);
    const char* count = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(tab, "count"));
    EXPECT_STREQ(count ? count : "<none>", "0") << told.back().text;
    cJSON_Delete(root);
    EXPECT_EQ(g_started, 0);
    EXPECT_EQ(chat_->m_ref.Value(), refs);
}

TEST_F(ChatEnv, HeaderPushCoversTheSevenCases) {
    const std::string g1 = "grp1@group.example.com", g2 = "grp2@group.example.com", g3 = "grp3@group.example.com";
    AddRecent(g1, "recent g1", 4);
    AddGroup(g1, "Group1", "alice");
    AddRecent("bob@example.com", "recent bob", 2);
    AddMember("bob@example.com", "Bob");
    AddRecent("dan@example.com", "recent dan", 1);
    AddMember("dan@example.com", "Dan", "Second");
    AddGroup(g2, "Group2", "carol@example.com");
    AddMember("carol@example.com", "Carol");
    // A person whose name contains "group" is still a person.
    AddMember("mygroup@example.com", "Mygroup");
    GroupMemberInfoList gm;
    CAutoPtr<CGroupMemberInfo> eve = new CGroupMemberInfo();
    eve->groupID = g2;
    eve->jid = "eve@example.com";
    eve->name = "Eve in g2";
    gm.push_back(eve);
    store_->insertGroupMemberInfo(gm);

    struct Case {
        std::string jid;
        std::map<std::string, std::string> expect;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {g1, {{"name", "Group1"}, {"count", "4"}, {"sign", "Group1 mood"}, {"status", "7"}}, {"isempty"}},
        {"bob@example.com", {{"name", "Bob"}, {"count", "2"}, {"isempty", "0"}, {"mobile", "555-0199"}}, {}},
        {"dan@example.com", {{"name", "recent dan"}, {"isempty", "1"}, {"photo", ""}}, {}},
        {g2, {{"name", "Group2"}, {"count", "0"}, {"groupnick", "carol@example.com"}}, {"online"}},
        {g3, {{"name", ""}, {"online", "1"}, {"photo", "css/images/person_img.jpg"}}, {"groupnick"}},
        {"carol@example.com", {{"name", "Carol"}, {"online", "0"}, {"isempty", "0"}}, {}},
        {"eve@example.com", {{"name", "Eve in g2"}, {"photo", "css/images/person"}, {"isempty", "1"}}, {}},
        {"mygroup@example.com", {{"name", "Mygroup"}, {"isempty", "0"}}, {"groupnick"}},
    };
    for (const Case& c : cases) {
        size_t before = Received("JyDialogObj_setNewMessageCount").size();
        ASSERT_TRUE(chat_->CallJsFunction_SetNewMessageCount(c.jid, 7, false)) << c.jid;
        auto pushed = Received("JyDialogObj_setNewMessageCount");
        ASSERT_EQ(pushed.size(), before + 1) << c.jid;
        auto h = HeaderOf(pushed.back().text);
        EXPECT_EQ(h["itemid"], c.jid);
        for (auto& [k, v] : c.expect) EXPECT_EQ(h[k], v) << c.jid << " " << k;
        for (auto& k : c.absent) EXPECT_EQ(h.count(k), 0u) << c.jid << " " << k;
    }
    // The open group chat goes by the group's name (what its files and
    // pictures name as their receiver), not by its recent entry's.
    EXPECT_EQ(chat_->FindOpenChat(g1, false)->name, "Group1");
    // Renamed by another member: the open chat follows.
    CGroupInfo renamed;
    renamed.groupID = g1;
    renamed.name = "Group1 renamed";
    chat_->CallJsFunction_SetItemInfoResult("group", &renamed);
    EXPECT_EQ(chat_->FindOpenChat(g1, false)->name, "Group1 renamed");
    // The person without a main post is pushed again after the directory.
    EXPECT_TRUE(chat_->IsReUpdateOrg());

    // The "@" rule and an unknown person once the directory has loaded.
    EXPECT_FALSE(chat_->CallJsFunction_SetNewMessageCount("ab@example.com", 0, false));
    wirelink_setServerInfo("UPDATE_ORG_TIME", "2024-01-01 00:00:00");
    EXPECT_FALSE(chat_->CallJsFunction_SetNewMessageCount("nobody@example.com", 0, false));
    auto shown = Callbacks("showmsg");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].second, "该用户不存在！");  // the language's text
    EXPECT_FALSE(shown[1].second.empty());
    EXPECT_EQ(chat_->FindOpenChat("nobody@example.com", false).get(), nullptr);
}

TEST_F(ChatEnv, AddressBookPrivilegeHidesTheTelephone) {
    AddOwnProfile("me1");
    struct Case {
        std::string select, info;
        std::string listed;  // secretvalue
        int seeMobile;
        bool hidden;
    };
    const Case cases[] = {
        {"2", "1", "id-Bob", 0, true},   {"2", "2", "id-Bob", 0, true},  {"2", "3", "id-Bob", 0, false},
        {"2", "1", "other", 0, false},   {"3", "2", "other", 0, true},   {"3", "2", "me1", 0, false},
        {"3", "1", "me1,x", 0, false},   {"3", "3", "", 1, false},       {"3", "9", "", 1, true},
        {"3", "9", "", 0, false},        {"1", "1", "id-Bob", 1, false},
    };
    for (const Case& c : cases) {
        store_->DeleteAddrPriv("u1");
        CAutoPtr<COrgAddrPriv> p = new COrgAddrPriv();
        p->unitid = "u1";
        p->secretselect = c.select;
        p->secretinfo = c.info;
        p->secretvalue = c.listed;
        p->myisseemobile = c.seeMobile;
        store_->InsertAddrPriv(p);
        CMemberInfo bob;
        bob.memberid = "id-Bob";
        bob.orgAccountid = std::string("u1");  // no bare literal: GCC 12 -O2 warns falsely
        bob.telephone = "555-0100";
        bob.mobile = "555-0199";
        chat_->CacMember(&bob);
        EXPECT_EQ(bob.telephone, c.hidden ? "******" : "555-0100") << c.select << "/" << c.info << "/" << c.listed;
        EXPECT_EQ(bob.mobile, "555-0199");
    }
    // No privilege row for the unit: nothing changes.
    CMemberInfo other;
    other.orgAccountid = "u9";
    other.telephone = "1";
    chat_->CacMember(&other);
    EXPECT_EQ(other.telephone, "1");
}

// ------------------------------------------------------------ flashing, sound, link words
class ChatDbOnSessionThread : public ChatEnv {
protected:
    bool SetDbOnUiThread() override { return false; }
};

TEST_F(ChatDbOnSessionThread, TimerStartsFromAnotherThreadAndFlashesTwice) {
    AddMember("bob@example.com", "Bob");
    std::thread session([&] { chat_->SetDBObj(OwnJid(), db_, nullptr); });
    session.join();
    Win32Model::PumpMessages();
    for (auto& t : Win32Model::TakeTraces()) EXPECT_EQ(t.find("SetTimer"), std::string::npos) << t;

    chat_->OpenNewChat("bob@example.com", 0);
    chat_->FindOpenChat("bob@example.com", false)->unread = 1;
    ShowWindow(frame_, SW_MINIMIZE);
    Win32Model::TakeFlashes();
    std::vector<size_t> perTick;
    for (int i = 0; i < 4; ++i) {
        Win32Model::AdvanceClock(2000);
        perTick.push_back(Win32Model::TakeFlashes().size());
    }
    EXPECT_EQ(perTick, (std::vector<size_t>{1, 1, 0, 0}));
    // Seen again, then hidden again: it may flash anew.
    ShowWindow(frame_, SW_RESTORE);
    Win32Model::AdvanceClock(2000);
    ShowWindow(frame_, SW_MINIMIZE);
    Win32Model::AdvanceClock(2000);
    EXPECT_EQ(Win32Model::TakeFlashes().size(), 1u);
    chat_->Logout();
    Win32Model::PumpMessages();
    Win32Model::AdvanceClock(4000);
    EXPECT_TRUE(Win32Model::TakeFlashes().empty());
}

TEST_F(ChatEnv, MessageSoundPlaysOncePerSecondAndStoresTheSwitch) {
    std::filesystem::create_directories(tmp_ / "prog" / "res");
    std::ofstream(tmp_ / "prog" / "res" / "msg.wav") << "RIFF";
    chat_->SetModuleDir((tmp_ / "prog").string());
    Win32Model::UseRecordingSound(true);
    chat_->LoginOK();

    hook_RunHookMsg("hook_paly_sound", "immsg", nullptr);
    auto sounds = Win32Model::TakeSounds();
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].path, (tmp_ / "prog" / "res" / "msg.wav").string());
    EXPECT_EQ(sounds[0].flags, DWORD(0x20011));
    std::string stored;
    store_->SelectUserSetValueWithKey("jy_set_msgAudioSwitch", stored);
    EXPECT_EQ(stored, "1");

    Win32Model::EndSound();
    Win32Model::AdvanceClock(600);
    hook_RunHookMsg("hook_paly_sound", "immsg", nullptr);
    EXPECT_TRUE(Win32Model::TakeSounds().empty());
    Win32Model::AdvanceClock(600);
    hook_RunHookMsg("hook_paly_sound", "immsg", nullptr);
    EXPECT_EQ(Win32Model::TakeSounds().size(), 1u);

    // Switched off by the settings.
    Win32Model::EndSound();
    Win32Model::AdvanceClock(2000);
    hook_RunHookMsg("jy_set_msgAudioSwitch", "", const_cast<char*>("0"));
    hook_RunHookMsg("hook_paly_sound", "immsg", nullptr);
    EXPECT_TRUE(Win32Model::TakeSounds().empty());
    chat_->Logout();
}

TEST_F(ChatEnv, LinkWordsReachThePageAsMessageTypes) {
    chat_->LoginOK();
    const std::pair<const char*, const char*> cases[] = {
        {"system_shutdown", "2"}, {"relogin_ok", "3"}, {"network_link_error", "1"}, {"link_ok", nullptr}};
    for (auto& [word, type] : cases) {
        size_t before = Received("JyDialogObj_userOutMsg").size();
        hook_RunHookMsg("linkstatus", word, nullptr);
        Win32Model::PumpMessages();
        auto out = Received("JyDialogObj_userOutMsg");
        if (!type) {
            EXPECT_EQ(out.size(), before) << word;
            continue;
        }
        ASSERT_EQ(out.size(), before + 1) << word;
        EXPECT_EQ(HeaderOf(out.back().text)["msgType"], type) << word;
    }
    // The manager owns the state: a page loaded while the link is down shows
    // the banner, and a new login (after "Log in again") takes it away.
    hook_RunHookMsg("linkstatus", "system_shutdown", nullptr);
    chat_->WebLoadComplete();
    Win32Model::PumpMessages();
    EXPECT_EQ(HeaderOf(Received("JyDialogObj_userOutMsg").back().text)["msgType"], "2");
    chat_->Logout();
    chat_->LoginOK();
    Win32Model::PumpMessages();
    EXPECT_EQ(HeaderOf(Received("JyDialogObj_userOutMsg").back().text)["msgType"], "3");
    EXPECT_EQ(chat_->LinkState(), "3");
    chat_->Logout();
}
