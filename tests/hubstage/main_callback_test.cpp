// The main callback bus with the program's real managers: InitInstance on
// the headless engine (default pages record what the client calls), a real
// store in a temporary data root, and the session logged in to prosody as
// "alice" (the test module records the history-deletion request).
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <thread>

#include "ChatWnd.h"
#include "ClientApp.h"
#include "GroupWnd.h"
#include "MainCallback.h"
#include "MainPanel.h"
#include "MainWndTestEnv.h"
#include "PageFrames.h"
#include "ProgramManagers.h"
#include "ProsodyFixture.h"
#include "SettingWnd.h"
#include "ThreadParam.h"
#include "TransInfo.h"
#include "Viewgate2.h"
#include "Wirelink.h"
#include "WirelinkTestSupport.h"
#include "cef_headless.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// SessionEnv creates both in SetUp and deletes both in TearDown. They are shared by every test in
// the binary, so what the server has recorded carries over from one test to the next.
ProsodyServer* g_server = nullptr;
TestPeer* g_observer = nullptr;

// One server and one observer serve the whole run. Alice's own session is not opened here but in
// each test's SetUp. The observer is a separate logged-in client through which the tests ask the
// server what it received.
class SessionEnv : public ::testing::Environment {
public:
    void SetUp() override {
        UseTemporaryDataHome();
        ProsodyServer::Options o;
        o.components = {{"group.localhost", {"vantro_chat", "vantro_group"}}};
        g_server = new ProsodyServer(o);
        ASSERT_TRUE(g_server->AddUser("alice", "alice-secret"));
        ASSERT_TRUE(g_server->AddUser("bob", "bob-secret"));
        ASSERT_TRUE(g_server->AddUser("observer", "secret"));
        ASSERT_TRUE(g_server->Start()) << g_server->error();
        UseTestTiming(nullptr);
        WirelinkTlsSettings tls;
        tls.allowPlainText = true;  // loopback server without certificate
        wirelink_setTlsSettings(tls);
        g_observer = new TestPeer("observer", "secret", g_server->port());
        ASSERT_TRUE(g_observer->Login());
    }
    void TearDown() override {
        // The client's session is stopped first, then the observer goes, and the server goes last,
        // so neither connection outlives its server through an orderly shutdown.
        wirelink_stop();
        delete g_observer;
        delete g_server;
    }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new SessionEnv);

// Alice logs in for each test (the program's teardown stops the session).
// The login window's creator takes the link-state slot the test support
// uses; the test takes it back once the program is up.
std::atomic<int> g_sessionsUp{0};
// Only the word "ok" counts as a login; other states are ignored. The counter is atomic because
// StartSession polls it while the link may report from another thread.
int OnLinkStatus(void*, std::string word, void*) {
    if (word == "ok") ++g_sessionsUp;
    return 0;
}
// The callback is registered before wirelink_start so that an early "ok" is counted. Returns false
// when the start is refused or when no login is reported within about 15 seconds.
bool StartSession() {
    wirelink_registLinkStatus(10, "linkstatus", OnLinkStatus, nullptr);
    // The counter is not reset between tests, so success means a rise over this value. In the
    // third test, for example, it stands at 2 and the wait ends at 3.
    const int before = g_sessionsUp;
    ConfigureSession(g_server->port(), "alice@localhost", "alice", "alice-secret", "alice-secret", "2");
    if (wirelink_start() != 0) return false;
    // 15000 / 5 gives at most 3000 sleeps of 5 ms. The loop ends as soon as the count moves, so a
    // quick login costs little.
    for (int waited = 0; waited < 15000 && g_sessionsUp == before; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return g_sessionsUp > before;
}

// The history-deletion requests the server kept of alice, in order.
std::string RecordedHistoryRequests() {
    // A new id for each request ("rec1", "rec2", ...) lets the observer pair a reply with its own
    // request, which matters because callers poll this function repeatedly.
    static int serial = 0;
    const std::string id = "rec" + std::to_string(++serial);
    return g_observer->Request(
        "<iq type='get' to='localhost' id='" + id + "'><recorded xmlns='urn:vantro:test' user='alice'/></iq>", id);
}

// The group service's log of requests ("log") or a control action.
std::string GroupCtl(const std::string& action, const std::string& type = "set") {
    // This counter is separate from the one in RecordedHistoryRequests. Both start at 1, and the
    // prefixes "grp" and "rec" keep their ids apart on the shared observer connection.
    static int serial = 0;
    const std::string id = "grp" + std::to_string(++serial);
    return g_observer->Request("<iq type='" + type + "' to='group.localhost' id='" + id +
                                   "'><groupctl xmlns='urn:vantro:test' action='" + action + "'/></iq>",
                               id);
}

// The bus takes an untyped, non-const pointer, so the cast drops const from the command name. What
// data points to and what n means depend on the command, and nothing checks that they fit.
int Raise(const char* cmd, void* data = nullptr, int n = 0) { return MainCallbackFunc((void*)cmd, data, n); }

std::string Field(const std::string& json, const char* key) {
    cJSON* root = cJSON_Parse(json.c_str());
    cJSON* msg = cJSON_GetObjectItem(root, "MSG");
    cJSON* item = cJSON_IsArray(msg) ? cJSON_GetArrayItem(msg, 0) : msg;
    cJSON* value = cJSON_GetObjectItem(item, key);
    // The text is copied before cJSON_Delete, because valuestring belongs to the parsed tree.
    std::string out = cJSON_IsString(value) ? value->valuestring : "<none>";
    cJSON_Delete(root);
    return out;
}

// Starts the whole program, logs alice in and opens her store for each test, then takes everything
// down again. The helpers and db_ are public because the functions in the RemoveCase table reach
// them through a plain MainCallbackTest pointer, which protected access would not allow.
class MainCallbackTest : public HubstageEnv {
protected:
    void SetUp() override {
        HubstageEnv::SetUp();
        instance_ = GetModuleHandleW(nullptr);
        RegisterProgramResources(instance_);
        LoadBranding();
        RegisterMainWndClass(instance_);
        SetProgramInstance(instance_);
        Viewgate2::SetProgramFolder(CefString(built_.string()).ToWString());
        CefHeadless::ResetRecords();
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), new ClientApp(), nullptr));
        ASSERT_TRUE(InitInstance(instance_));
        SetCreateWarnMessageCallback(RecordingBoxCreator);
        // Boxes recorded up to now are dropped, so a test that expects no box judges only what
        // happens after this point.
        Boxes().clear();
        hidden_ = GetHiddenMainWnd();
        ASSERT_TRUE(CefHeadless::WaitIdle());
        ASSERT_TRUE(StartSession());
        // LoadOADatabase returns 0 on success and hands the store out through a raw pointer, which
        // db_ then holds. The program state and the setting manager get the bare pointer from db_,
        // so db_ has to stay alive while they are in use.
        COADatabase* raw = nullptr;
        ASSERT_EQ(LoadOADatabase("alice@localhost", &raw), 0);
        db_ = raw;
        ProgramState().SetStore(db_.get());
        ProgramState().SetOwnJid("alice@localhost");
        SettingManager()->SetDBObj(db_.get(), "alice", "scrambled");
    }
    void TearDown() override {
        // Browsers are closed and given time to finish before the windows that host them are torn
        // down.
        for (auto& w : HostedWndList.Snapshot())
            if (w->m_pViewgate2) w->m_pViewgate2->CloseAllBrowsers();
        CefHeadless::WaitIdle();
        wirelink_stop();  // the next test logs in again
        // Messages still queued by the session or the browsers are handled here, while the
        // program's windows and managers exist.
        Win32Model::PumpMessages();
        TeardownProgram();
        // Checked after the program's teardown so that misuse during shutdown counts too, and
        // before ResetRecords below clears the records.
        EXPECT_EQ(CefHeadless::ScriptMisuses(), 0u);
        DestroyHiddenMainWnd(hidden_);
        SetHiddenMainWnd(nullptr);
        Win32Model::PumpMessages();
        HostedWndList.Clear();
        // The store is released only after TeardownProgram, since the managers were given its raw
        // pointer.
        db_ = CAutoPtr<COADatabase>();
        Viewgate2::SetProgramFolder(L"");
        CefHeadless::ResetRecords();
        HubstageEnv::TearDown();
    }

public:
    // Page functions the window's page received since the last call, as
    // (function, text).
    std::vector<std::pair<std::string, std::string>> PageCalls(const char* wndName) {
        // Both waits come before the records are read: pumping runs the posted window messages
        // that may call a page, and WaitIdle lets those calls arrive. Without them a test could
        // see an empty list merely because it looked too early.
        Win32Model::PumpMessages();
        EXPECT_TRUE(CefHeadless::WaitIdle());
        CAutoPtr<CCommonWnd> wnd = FindPageWnd(wndName);
        std::vector<std::pair<std::string, std::string>> out;
        // A window that is missing or has no browser gives an empty list, just like a page that
        // received nothing.
        if (!wnd || !wnd->m_pViewgate2) return out;
        const int id = wnd->m_pViewgate2->GetCefHandle()->GetMainBrowser()->GetIdentifier();
        auto all = CefHeadless::Received(id);
        // Index of the first call not yet returned for this window; a new name starts at 0. With
        // seen at 3 and five calls received, the result holds calls 3 and 4, and seen becomes 5.
        size_t& seen = seen_[wndName];
        for (size_t i = seen; i < all.size(); ++i) out.emplace_back(all[i].function, all[i].text);
        seen = all.size();
        return out;
    }
    // Keeps only the calls to one function, but the calls it filters out are used up as well. A
    // second query for another function of the same window would therefore not find them.
    std::vector<std::pair<std::string, std::string>> PageCalls(const char* wndName, const std::string& function) {
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& c : PageCalls(wndName))
            if (c.first == function) out.push_back(c);
        return out;
    }
    void SkipEarlierCalls() {
        // Reading marks the calls as seen, and the results are thrown away. It covers only these
        // three windows, so calls to any other page would still show up as new.
        for (const char* name : {wndname::kChat, wndname::kMainPanel, wndname::kChatHistory}) PageCalls(name);
    }

    // Stores a message received from peer and returns its id, which the removal tests pass back as
    // arg2. The conversation is filed under otherJid.
    std::string AddChat(const std::string& peer, const std::string& body, const std::string& type = "chat",
                        const std::string& fileId = "") {
        CAutoPtr<CChatMsg> m(new CChatMsg());
        m->otherJid = peer;
        m->fromJid = peer;
        m->toJid = "alice@localhost";
        m->name = "Bob";
        m->body = body;
        m->msgType = type;
        m->msgFileId = fileId;
        // seq_ rises with each stored message, so within a case the message added later also
        // carries the later time. AddGroupMsg draws on the same counter.
        m->dateTime = "2026-12-14 10:00:0" + std::to_string(++seq_);
        EXPECT_EQ(db_->insertChatMsg(m.get()), 0);
        return db_->selectLastChatMsgId(peer);
    }
    // Group counterpart of AddChat: the conversation is filed under the group's address, while the
    // sender is bob.
    std::string AddGroupMsg(const std::string& group, const std::string& body) {
        CAutoPtr<CGroupChatMsg> m(new CGroupChatMsg());
        m->groupJid = group;
        m->otherJid = group;
        m->fromJid = "bob@localhost";
        m->name = "Bob";
        m->body = body;
        m->msgType = "groupchat";
        m->dateTime = "2026-12-14 11:00:0" + std::to_string(++seq_);
        EXPECT_EQ(db_->insertGChatMsg(m.get()), 0);
        return db_->selectLastGroupChatMsgId(group);
    }
    // The entry is always stored with type "chat", so a test that later reads another type knows
    // the program rewrote the entry.
    void AddRecent(const std::string& itemid, const std::string& body) {
        CAutoPtr<CRecentlyMsg> e(new CRecentlyMsg());
        e->itemid = itemid;
        e->name = itemid;
        e->body = body;
        e->msgtype = "chat";
        db_->insertJyRecentlyMsg(e);
    }
    // Returns the first entry with this id, or an empty pointer when there is none; callers check
    // it before use.
    CAutoPtr<CRecentlyMsg> Recent(const std::string& itemid) {
        RecentlyMsgList list;
        db_->selectJyRecentlyMsg("itemid", itemid, list);
        return list.empty() ? CAutoPtr<CRecentlyMsg>() : list.front();
    }
    // The store file on disk (the SQLite file under the data root).
    std::string StoreFile() {
        // The store is found by content, not by file name: a SQLite database starts with these 15
        // characters. The 16-byte buffer is zeroed, so the text is terminated and a shorter file
        // simply does not match. The result is empty when no file matches.
        for (auto& e : std::filesystem::recursive_directory_iterator(home_ / "data")) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            char head[16] = {};
            in.read(head, 15);
            if (std::string(head) == "SQLite format 3") return e.path().string();
        }
        return "";
    }
    // A second connection makes the store refuse deletions from the table.
    void RefuseDeletes(const char* table) {
        // The trigger is stored in the database file itself, so it also binds the store's own
        // connection and stays in force after this one is closed. It fires for each row about to
        // be deleted, and ABORT makes the DELETE statement fail with its changes undone. A
        // deletion that matches no row still succeeds.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(StoreFile().c_str(), &raw), SQLITE_OK);
        const std::string sql = std::string("CREATE TRIGGER refuse_delete BEFORE DELETE ON ") + table +
                                " BEGIN SELECT RAISE(ABORT, 'refused'); END;";
        EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
        sqlite3_close(raw);
    }

    HINSTANCE instance_ = nullptr;
    HWND hidden_ = nullptr;
    CAutoPtr<COADatabase> db_;
    std::map<std::string, size_t> seen_;
    int seq_ = 0;
};

// Every row that reads its data gets null and nothing happens: no crash, no
// page call, no box.
TEST_F(MainCallbackTest, RowsGivenNullDataDoNothing) {
    // Startup and login may already have called the pages; those calls must not count against the
    // empty lists expected below.
    SkipEarlierCalls();
    const char* rows[] = {"ignoreOaMsgFromId",     "ignoreOaMsgFromType",      "postRequestFromTrayToMain",
                          "openNewChatWnd",        "trayMsgListSetTopUnTopMsg", "mainPostTopUnTopToTrayMsgList",
                          "open_mail_in_msgiterm", "chat_send_message",        "select_new_chat_user",
                          "set_userinfo_skin",     "update_user_online",       "user_online_update",
                          "userpwdnamebase64",     "sethttpq7url",             "download_person_photo",
                          "download_attachment",   "up_group_photo",           "play_history_audio",
                          "self_photo_change",     "call_main_create_dept_group", "show_notice_wnd",
                          "edit_draft_notice_wnd", "delete_draft_notice",      "cancel_notice",
                          "setting_affect",        "chat_set_font_style",      "show_group_member_wnd",
                          "remove_group_temp_member", "group_has_temp_member", "remove_chat_message",
                          "msg_num_change",        "hotkeys_affect",           "openNewChatWndShowMsg",
                          "showChatHistoryWnd",    "open_mail_content",        "self_exit_group",
                          "delete_item",           "update_item"};
    // The number selects a branch in some commands, so each row gets null with 0, 1 and 2.
    for (const char* row : rows)
        for (int n : {0, 1, 2}) EXPECT_EQ(Raise(row, nullptr, n), 0) << row;
    // A command the bus does not know and a null command name also return 0.
    EXPECT_EQ(Raise("no_such_command", (void*)"x", 1), 0);
    EXPECT_EQ(MainCallbackFunc(nullptr, nullptr, 0), 0);
    EXPECT_TRUE(PageCalls(wndname::kChat).empty());
    EXPECT_TRUE(PageCalls(wndname::kMainPanel).empty());
    EXPECT_TRUE(PageCalls(wndname::kChatHistory).empty());
    EXPECT_FALSE(IsWindowVisible(FindPageFrame(wndname::kChatHistory)));
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(ProgramState().Credential(), "");
}

// Removing stored messages: what the store keeps, what the main panel's
// recent list is told, and the answer the chat page gets.
struct RemoveCase {
    const char* name;
    const char* op;
    // Stores the messages the case needs and fills in arg1 (the conversation) and, where one
    // message is to be removed, arg2 (its id).
    std::function<void(MainCallbackTest*, ThreadParam&)> seed;
    // Looks at the store after the command, with the same item the seed filled in.
    std::function<void(MainCallbackTest*, const ThreadParam&)> check;
    const char* panelCall;  // expected on the main panel, or null for none
    const char* result;
};

TEST_F(MainCallbackTest, RemoveChatMessageByOperation) {
    using T = MainCallbackTest;
    const RemoveCase cases[] = {
        {"only message of a chat clears its recent entry", "removeOneChatMsg",
         [](T* t, ThreadParam& p) {
             p.arg1 = "bob@localhost";
             p.arg2 = t->AddChat("bob@localhost", "hello");
         },
         [](T* t, const ThreadParam&) { EXPECT_EQ(t->db_->selectLastChatMsgId("bob@localhost"), ""); },
         "JyObject_ClearImRecentlyPanel", "yes"},
        {"older message leaves the entry alone", "removeOneChatMsg",
         [](T* t, ThreadParam& p) {
             p.arg1 = "bob@localhost";
             // The id of the older message is kept and the second id is dropped, so the newest
             // message survives. That is why no call to the main panel is expected.
             p.arg2 = t->AddChat("bob@localhost", "first");
             t->AddChat("bob@localhost", "second");
         },
         [](T* t, const ThreadParam& p) {
             // selectLastChatMsg looks a message up by its id and gives null once it is gone, so
             // it serves here both to read the survivor and to show that arg2 was deleted.
             auto last = t->db_->selectLastChatMsg(t->db_->selectLastChatMsgId("bob@localhost"));
             ASSERT_TRUE(last);
             EXPECT_EQ(last->body, "second");
             EXPECT_FALSE(t->db_->selectLastChatMsg(p.arg2));
         },
         nullptr, "yes"},
        {"last of two resets the entry to the one before", "removeOneChatMsg",
         [](T* t, ThreadParam& p) {
             p.arg1 = "bob@localhost";
             t->AddChat("bob@localhost", "earlier", "filetrans", "file-1");
             // The two messages differ in type as well as in body. The recent entry starts as
             // "receipt" with type "chat" and must end as "earlier" with type "filetrans", so both
             // fields have to come from the message before.
             p.arg2 = t->AddChat("bob@localhost", "receipt", "filetrans_result", "file-2");
             t->AddRecent("bob@localhost", "receipt");
         },
         [](T* t, const ThreadParam&) {
             auto entry = t->Recent("bob@localhost");
             ASSERT_TRUE(entry);
             EXPECT_EQ(entry->body, "earlier");
             EXPECT_EQ(entry->msgtype, "filetrans");
         },
         "JyObject_ResetImRecentlyPanel", "yes"},
        {"whole conversation, the server asked to forget it", "removePersonalMsg",
         [](T* t, ThreadParam& p) {
             p.arg1 = "bob@localhost";
             t->AddChat("bob@localhost", "a");
             t->AddChat("bob@localhost", "b");
             t->AddRecent("bob@localhost", "b");
         },
         [](T* t, const ThreadParam&) {
             EXPECT_EQ(t->db_->selectLastChatMsgId("bob@localhost"), "");
             // The entry stays, without the removed message (the next
             // login's panel shows what this one does).
             auto entry = t->Recent("bob@localhost");
             ASSERT_TRUE(entry);
             EXPECT_EQ(entry->body, "");
         },
         "JyObject_ClearImRecentlyPanel", "yes"},
        {"last group message resets the entry", "removeOneGroupMsg",
         [](T* t, ThreadParam& p) {
             p.arg1 = "g1@group.localhost";
             t->AddGroupMsg("g1@group.localhost", "older");
             p.arg2 = t->AddGroupMsg("g1@group.localhost", "newest");
             t->AddRecent("g1@group.localhost", "newest");
         },
         [](T* t, const ThreadParam&) {
             auto entry = t->Recent("g1@group.localhost");
             ASSERT_TRUE(entry);
             EXPECT_EQ(entry->body, "older");
         },
         "JyObject_ResetImRecentlyPanel", "yes"},
        {"whole group history", "removeGroupMsg",
         [](T* t, ThreadParam& p) {
             p.arg1 = "g1@group.localhost";
             t->AddGroupMsg("g1@group.localhost", "x");
         },
         [](T* t, const ThreadParam&) { EXPECT_EQ(t->db_->selectLastGroupChatMsgId("g1@group.localhost"), ""); },
         "JyObject_ClearImRecentlyPanel", "yes"},
        {"unknown operation still answers yes", "removeEverything",
         [](T* t, ThreadParam& p) {
             p.arg1 = "bob@localhost";
             p.arg2 = t->AddChat("bob@localhost", "kept");
         },
         [](T* t, const ThreadParam& p) { EXPECT_TRUE(t->db_->selectLastChatMsg(p.arg2)); }, nullptr, "yes"},
        {"empty message id deletes nothing", "removeOneChatMsg",
         [](T* t, ThreadParam& p) {
             p.arg1 = "bob@localhost";
             // The returned id is ignored and arg2 stays empty, as it would for a request that
             // names no message. The stored message must survive, yet the answer is still "yes".
             t->AddChat("bob@localhost", "kept");
         },
         [](T* t, const ThreadParam&) { EXPECT_NE(t->db_->selectLastChatMsgId("bob@localhost"), ""); }, nullptr,
         "yes"},
    };
    for (const RemoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one store and the same two conversations, so leftovers of the previous
        // case would change which message is the last one.
        db_->deleteChatMsgByOtherJid("bob@localhost");
        db_->deleteGroupMsgByGroupJid("g1@group.localhost");
        db_->deleteJyRecentlyMsg("bob@localhost");
        db_->deleteJyRecentlyMsg("g1@group.localhost");
        ThreadParam item;
        item.name = c.op;
        item.arg3 = "true";  // no request to the server here
        c.seed(this, item);
        // Called after the seed, so that only calls caused by the command are counted below.
        SkipEarlierCalls();
        Raise("remove_chat_message", &item);
        // No messages are pumped between the command and this check, so the store has to be up to
        // date by the time Raise returns. The page calls may come later, and PageCalls waits for
        // them.
        c.check(this, item);
        auto panel = PageCalls(wndname::kMainPanel);
        if (c.panelCall) {
            // Exactly one call of any kind may reach the main panel. ASSERT also guards the index
            // on the next line; when it fails it ends the whole test, not just this case.
            ASSERT_EQ(panel.size(), 1u);
            EXPECT_EQ(panel[0].first, c.panelCall);
            EXPECT_EQ(Field(panel[0].second, "itemid"), item.arg1);
        } else {
            EXPECT_TRUE(panel.empty());
        }
        auto chat = PageCalls(wndname::kChat, "JyObject_ResetImRecentlyResult");
        ASSERT_EQ(chat.size(), 1u);
        EXPECT_EQ(Field(chat[0].second, "result"), c.result);
        EXPECT_EQ(Field(chat[0].second, "type"), c.op);
        EXPECT_EQ(Field(chat[0].second, "itemid"), item.arg1);
        EXPECT_EQ(Field(chat[0].second, "msgid"), item.arg2);
        // The history page gets the same answer, compared as whole text with the one for the chat
        // page.
        auto history = PageCalls(wndname::kChatHistory, "JyObject_ResetImRecentlyResult");
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].second, chat[0].second);
        // The work item is still the sender's, whole.
        EXPECT_EQ(item.name, c.op);
    }
}

TEST_F(MainCallbackTest, RemovePersonalMsgAsksTheServerOnlyWhenTold) {
    // The two items differ in arg3: "false" removes only locally, "true" also sends the request to
    // the server. The quiet one is raised first, so a wrongly sent request would precede bob's.
    ThreadParam quiet;
    quiet.name = "removePersonalMsg";
    quiet.arg1 = "carol@localhost";
    quiet.arg3 = "false";
    Raise("remove_chat_message", &quiet);
    ThreadParam item;
    item.name = "removePersonalMsg";
    item.arg1 = "bob@localhost";
    item.arg3 = "true";
    AddChat("bob@localhost", "gone");
    Raise("remove_chat_message", &item);
    // Sent in order on one stream: once bob's request is there, carol's
    // would be too.
    std::string recorded;
    // The request travels on alice's connection and the question on the observer's, so their order
    // at the server is not fixed. The loop asks up to 200 times with 20 ms pauses, about 4
    // seconds, and stops once bob's address appears.
    for (int i = 0; i < 200 && recorded.find("bob@localhost") == std::string::npos; ++i) {
        recorded = RecordedHistoryRequests();
        if (recorded.find("bob@localhost") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const size_t at = recorded.find("delete:history:person_msg");
    ASSERT_NE(at, std::string::npos) << recorded;
    // Searches back from the history marker to the nearest "<iq" and cuts at the next '>', leaving
    // only the opening tag. The type and address checked below therefore belong to this request
    // and not to another one in the record.
    const size_t start = recorded.rfind("<iq", at);
    const std::string request = recorded.substr(start, recorded.find('>', start) - start);
    EXPECT_NE(request.find("type='set'"), std::string::npos) << request;
    EXPECT_NE(request.find("to='bob@localhost'"), std::string::npos) << request;
    EXPECT_EQ(recorded.find("carol"), std::string::npos) << recorded;
}

TEST_F(MainCallbackTest, FailedDeletionAnswersNo) {
    const std::string id = AddChat("bob@localhost", "stays");
    // The message is stored first because the trigger acts on rows: with nothing to delete the
    // command would not fail.
    RefuseDeletes("ChatMsgInfo");
    SkipEarlierCalls();
    ThreadParam item;
    item.name = "removeOneChatMsg";
    item.arg1 = "bob@localhost";
    item.arg2 = id;
    Raise("remove_chat_message", &item);
    EXPECT_TRUE(db_->selectLastChatMsg(id));
    // When the deletion fails the recent list must not change, so the panel gets no call at all,
    // while the chat page still gets its answer.
    EXPECT_TRUE(PageCalls(wndname::kMainPanel).empty());
    auto chat = PageCalls(wndname::kChat, "JyObject_ResetImRecentlyResult");
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(Field(chat[0].second, "result"), "no");
}

// Rows whose effect is a page call or a message to a window.
TEST_F(MainCallbackTest, GroupRowsReachTheirWindows) {
    SkipEarlierCalls();
    {
        // The text is overwritten before PageCalls pumps the messages. If the bus had posted the
        // caller's pointer, the page would be told "overwritten" instead of "group-7".
        std::string id = "group-7";
        Raise("group_has_temp_member", id.data());
        id.assign("overwritten");  // the bus kept a copy of its own
        auto calls = PageCalls(wndname::kChat, "JyObject_hasTempMember");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(Field(calls[0].second, "groupID"), "group-7");
    }
    {
        // The editor window has to exist before the command is raised, because the command only
        // addresses it. The group id reaches the editor when the messages are pumped, again after
        // the caller's text has changed.
        CreateGroupTempMemberWnd(instance_);
        ASSERT_TRUE(FindPageFrame(wndname::kGroupTempMember));
        auto editor = GroupTempMemberEditor();
        ASSERT_TRUE(editor);
        std::string id = "group-8";
        Raise("show_group_member_wnd", id.data(), 1);
        id.assign("overwritten");
        Win32Model::PumpMessages();
        EXPECT_EQ(editor->GetGroupID(), "group-8");
        EXPECT_TRUE(editor->IsTemp());
    }
}

// Leaving a group where the user is a temporary member goes to the group
// service; other modes go to the temporary-member editor.
TEST_F(MainCallbackTest, RemoveGroupTempMemberLeavesTheGroup) {
    ASSERT_NE(GroupCtl("reset").find("result"), std::string::npos);
    ThreadParam item;
    item.name = "removeGroupTempMember";
    item.arg1 = "g5@group.localhost";
    // Mode 2 is the one that leaves the group.
    Raise("remove_group_temp_member", &item, 2);
    std::string log;
    // Polled for the same reason as the history requests: alice's request and the observer's
    // question use different connections. The limit is again about 4 seconds.
    for (int i = 0; i < 200 && log.find("norvik:group:exit") == std::string::npos; ++i) {
        log = GroupCtl("log", "get");
        if (log.find("norvik:group:exit") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const size_t at = log.find("norvik:group:exit");
    ASSERT_NE(at, std::string::npos) << log;
    // The piece from the nearest "<iq" before the marker up to the marker itself holds the
    // address, so the check applies to this very request.
    const size_t start = log.rfind("<iq", at);
    EXPECT_NE(log.substr(start, at - start).find("to='g5@group.localhost'"), std::string::npos) << log;
    EXPECT_EQ(item.arg1, "g5@group.localhost");  // still the sender's
}

// Directory changes reach the windows that show the item: the chat page
// when its conversation is open, the main panel and history when the recent
// list holds it.
TEST_F(MainCallbackTest, ItemRowsReachTheWindowsShowingTheItem) {
    SkipEarlierCalls();
    // This group is neither in the recent list nor open in a chat, yet all three pages are told:
    // leaving a group is announced without those conditions.
    Raise("self_exit_group", (void*)"g9@group.localhost");
    // The main panel's function starts with JyObject_, the one of the chat and history pages with
    // JyDialogObj_. The filter needs the exact name, or the call would be missed and used up.
    for (auto [wnd, function] : {std::pair{wndname::kChat, "JyDialogObj_updateItemInfo"},
                                 {wndname::kMainPanel, "JyObject_updateItemInfo"},
                                 {wndname::kChatHistory, "JyDialogObj_updateItemInfo"}}) {
        auto calls = PageCalls(wnd, function);
        ASSERT_EQ(calls.size(), 1u) << wnd;
        EXPECT_EQ(Field(calls[0].second, "item"), "g9@group.localhost");
        EXPECT_EQ(Field(calls[0].second, "optionType"), "exit");
    }

    // Puts carol in the recent list without opening a chat, so the panel and the history page are
    // expected to hear of her deletion and the chat page is not.
    AddRecent("carol@localhost", "hi");
    CMemberInfo carol;
    carol.jid = "carol@localhost";
    carol.name = "Carol";
    carol.extend1 = "no";
    // The number goes with the type behind the pointer: 0 here with a CMemberInfo, 1 further down
    // with a CGroupInfo. The pointer itself carries no type, so the two must agree.
    Raise("delete_item", &carol, 0);
    EXPECT_TRUE(PageCalls(wndname::kChat, "JyDialogObj_updateItemInfo").empty());  // no open chat
    for (auto [wnd, function] : {std::pair{wndname::kMainPanel, "JyObject_updateItemInfo"},
                                 {wndname::kChatHistory, "JyDialogObj_updateItemInfo"}}) {
        auto calls = PageCalls(wnd, function);
        ASSERT_EQ(calls.size(), 1u) << wnd;
        EXPECT_EQ(Field(calls[0].second, "item"), "carol@localhost");
        EXPECT_EQ(Field(calls[0].second, "optionType"), "delete");
    }

    CGroupInfo unlisted;
    unlisted.groupID = "g10@group.localhost";
    Raise("update_item", &unlisted, 1);
    // The unlisted group is shown nowhere, so the lists are read without a filter: no call of any
    // kind is allowed.
    EXPECT_TRUE(PageCalls(wndname::kChat).empty());
    EXPECT_TRUE(PageCalls(wndname::kMainPanel).empty());
    EXPECT_TRUE(PageCalls(wndname::kChatHistory).empty());
}

TEST_F(MainCallbackTest, ShowChatHistoryWndShowsTheHistoryWindow) {
    // The history window already exists, hidden, after startup. The command shows this same
    // window, and does so before Raise returns, as nothing is pumped in between.
    HWND history = FindPageFrame(wndname::kChatHistory);
    ASSERT_TRUE(history);
    EXPECT_FALSE(IsWindowVisible(history));
    std::string jid = "bob@localhost";
    Raise("showChatHistoryWnd", jid.data(), 0);
    EXPECT_TRUE(IsWindowVisible(history));
}

// Rows that keep a text or a flag in the program state.
TEST_F(MainCallbackTest, KeptTextsAndFlags) {
    std::string credential = "YWxcN1T6w3LerkR7";
    Raise("userpwdnamebase64", credential.data());
    // Overwriting with the same length changes the characters in place, so a kept pointer would
    // now read as a row of x. The state must hold its own copy.
    credential.assign(credential.size(), 'x');
    EXPECT_EQ(ProgramState().Credential(), "YWxcN1T6w3LerkR7");
    ProgramState().ClearCredential();
    EXPECT_EQ(ProgramState().Credential(), "");

    Raise("sethttpq7url", (void*)"https://oa.example.test:8443");
    EXPECT_EQ(ProgramState().OaWebBase(), "https://oa.example.test:8443");

    // The order matters: 2 sets the flag first, so the following 0 has to clear it rather than
    // find it already false.
    for (auto [n, several] : {std::pair{2, true}, {0, false}, {-1, false}}) {
        Raise("loginUserCount", nullptr, n);
        EXPECT_EQ(ProgramState().severalUsers.load(), several) << n;
    }
}

// A sent message reaches the main panel's recent list; the sender's record
// (here not even counted) is left as it was.
TEST_F(MainCallbackTest, SentMessageReachesTheRecentList) {
    // SetUp gives the store only to the program state and the setting manager; the main panel
    // needs it here to write the recent entry.
    MainPanelManager()->SetDBObj(db_.get());
    // The message lives on the stack with a reference count of 0. If the command took and released
    // a counted reference to it, the release could delete an object that was never allocated, so
    // the count is checked at the end.
    CChatMsg sent;
    sent.otherJid = "bob@localhost";
    sent.fromJid = "alice@localhost";
    sent.toJid = "bob@localhost";
    sent.name = "Alice";
    sent.body = "on my way";
    sent.msgType = "chat";
    sent.dateTime = "2026-12-14 12:00:00";
    Raise("chat_send_message", &sent);
    // The entry is filed under otherJid, the partner, although alice is the sender. It is read
    // without pumping, so it must be written before Raise returns.
    auto entry = Recent("bob@localhost");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->body, "on my way");
    EXPECT_EQ(sent.extend1, "");
    EXPECT_EQ(sent.m_ref.Value(), 0);
}

TEST_F(MainCallbackTest, FontStyleIsSavedAsASetting) {
    Raise("chat_set_font_style", (void*)"bold;12px");
    std::string value;
    db_->SelectUserSetValueWithKey("jy_set_chatFontStyle", value);
    EXPECT_EQ(value, "bold;12px");
}

TEST_F(MainCallbackTest, SettingAffectWithoutMailManagerDoesNothing) {
    EXPECT_EQ(Raise("setting_affect", (void*)"/tmp/attachments", 0), 0);
    CAutoPtr<CEMailManage> mail(new CEMailManage());
    ProgramState().SetMail(mail.get());
    EXPECT_EQ(Raise("setting_affect", (void*)"/tmp/attachments", 0), 0);
    EXPECT_EQ(Raise("setting_affect", (void*)"/tmp/attachments", 1), 0);
    // The program state holds only the raw pointer, so it is cleared before mail goes out of scope
    // and before the program's teardown runs.
    ProgramState().SetMail(nullptr);
}

// "hide_main_wnd" from the renderer or any other thread: the panel is
// hidden, or slid out on the UI thread (the slide timer is the panel's; set
// from another thread it would fail and the panel would stay).
TEST_F(MainCallbackTest, HideMainWndRunsOnTheUiThread) {
    HWND panel = FindPageFrame(wndname::kMainPanel);
    ASSERT_TRUE(panel);
    for (int mode : {kModeInPlace, kModeSlide}) {
        SCOPED_TRACE(mode);
        ProgramState().panelMode = mode;
        ShowWindow(panel, SW_SHOW);
        // Shown and checked in each round, so that the hidden window at the end is the work of
        // this round's command.
        ASSERT_TRUE(IsWindowVisible(panel));
        // The UI thread keeps handling messages while the other thread raises.
        std::atomic<bool> done{false};
        std::thread raiser([&] {
            Raise("hide_main_wnd");
            done = true;
        });
        // Joining straight away could deadlock if the command waits for the UI thread to handle a
        // message, so this thread runs its message loop until the other one is done. EXPECT rather
        // than ASSERT makes sure join is still reached; destroying an unjoined thread would end
        // the process.
        EXPECT_TRUE(Win32Model::RunLoopUntil([&] { return done.load(); }));
        raiser.join();
        Win32Model::PumpMessages();
        // The slide advances on timers, which follow the model's clock, so the test moves that
        // clock itself: up to 200 steps of 5, 1000 in total. A panel that is already hidden ends
        // the loop at once.
        for (int i = 0; i < 200 && IsWindowVisible(panel); ++i) Win32Model::AdvanceClock(5);
        EXPECT_FALSE(IsWindowVisible(panel));
    }
}

}  // namespace
