// The main panel made by the program's creator on the headless engine with a
// scripted "jy_index.html", a real store in a temporary folder, the real hook
// registry, the virtual clock and a recording main callback.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <ctime>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "ClientApp.h"
#include "Deployment.h"
#include "FriendsManage.h"
#include "GroupRecords.h"
#include "MainPanel.h"
#include "OaMsgManage.h"
#include "OaTypeGroups.h"
#include "OrgRecords.h"
#include "ThreadParam.h"
#include "TransInfo.h"
#include "TrayWnds.h"
#include "PageWindows.h"
#include "ProgramState.h"
#include "Viewgate2.h"
#include "Wirelink.h"
#include "../../storehold/FaultyVfs.h"
#include "globalization.h"
#include "WndShadow.h"
#include "cef_headless.h"
#include "hook.h"
#include "win32_model.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// The address of the logged-in user. It is a plain function because SetOwnJidSource takes its
// address; the tests build their expected texts and messages from the same function, so the panel
// and the tests agree on who "own" is.
std::string OwnJid() { return "alice@example.com"; }
// Counts as a group while no group service is configured, as its domain starts with "group.". Once
// a test writes a "group_domain" of another host into jy.cfg, the same address is listed with
// isgroup "0".
const std::string kGroupJid = "team@group.example.com";

// Off: the page has not said "loadComplete" yet (a slow engine start).
bool g_pageSaysLoaded = true;

// Plays the page's script: when the engine loads jy_index.html, it calls the panel's entry with
// "loadComplete". SetUp waits for the engine to go idle, so tests normally start with a loaded
// page. With g_pageSaysLoaded off the page stays silent and the test sends the word itself through
// CallPanel.
struct PanelPage : CefHeadless::ScriptedPage {
    void OnLoad(CefHeadless::PageScope& page) override {
        if (g_pageSaysLoaded) page.CallEntry({"loadComplete"});
    }
};

// Main-callback commands (any thread): command, data text, integer.
struct Command {
    // The text holds whatever RecordingMainCallback made of the data pointer: a plain string, a
    // list of addresses or fields joined by "|". It is empty when the command came without data.
    std::string name, text;
    int n = 0;
};
// Guards g_seen and also g_hiddenMsgs. Commands may arrive on a worker while the test's thread
// reads, so access goes through Commands, ClearCommands or an explicit lock.
std::mutex g_seenLock;
std::vector<Command> g_seen;
// The data pointer's type depends on the command's name, so it is turned into text here, during
// the call, and no pointer is kept. The last branch reads the data as a C string: a command that
// carries a structure needs a branch of its own above it, or the cast would read the structure as
// characters.
int RecordingMainCallback(void* cmd, void* data, int n) {
    std::string name = static_cast<const char*>(cmd);
    std::string text;
    if (name == "update_user_online" && data) {
        // A ";" follows each address, the last one too, so the number of ";" equals the number of
        // addresses: a list of 20 gives 20.
        for (const std::string& jid : *static_cast<std::list<std::string>*>(data)) text += jid + ";";
    } else if (name == "up_group_photo" && data) {
        auto* info = static_cast<CTransInfo*>(data);
        text = info->m_strDirection + "|" + info->m_strTransType + "|" + info->m_strPeerJid + "|" +
               info->m_strFileName + "|" + info->m_strUrl;
    } else if (name == "download_person_photo" && data) {
        text = static_cast<CMemberInfo*>(data)->jid;
    } else if (name == "mainPostTopUnTopToTrayMsgList" && data) {
        text = static_cast<ThreadParam*>(data)->arg1 + "|" + static_cast<ThreadParam*>(data)->arg2;
    } else if (data) {
        text = static_cast<const char*>(data);
    }
    // The text is complete before the lock is taken; only the append to the shared list runs under
    // it.
    std::lock_guard<std::mutex> g(g_seenLock);
    g_seen.push_back({name, text, n});
    return 0;
}

// 1524 and 1530 as the hidden main window received them.
struct HiddenMsg {
    UINT msg;
    WPARAM w;
    LPARAM l;
};
// Filled by the window procedure of the hidden window that SetUp creates. It shares g_seenLock
// with g_seen and is emptied in SetUp.
std::vector<HiddenMsg> g_hiddenMsgs;

// Hooks the panel raises.
std::mutex g_hookLock;
// One entry per raised hook, written "name:text" or, when the hook carried data, "name:text:data".
// A read of message old2 becomes "server_oa_msg:server_read:old2".
std::vector<std::string> g_hooks;
// Reads the hook's data as a C string, so it may be registered only for names whose data is text.
// It answers 0 and runs on the thread that raised the hook, hence the lock.
int RecordHook(void*, std::string name, std::string text, void* data) {
    std::lock_guard<std::mutex> g(g_hookLock);
    g_hooks.push_back(name + ":" + text + (data ? ":" + std::string(static_cast<const char*>(data)) : ""));
    return 0;
}

// Members of a {"MSG":{...}} or {"MSG":[...]} text.
struct Json {
    // Owns the parsed tree. The cJSON pointers that Msg and Item return belong to it and die with
    // it, so a temporary Json may be used within one expression, while a pointer kept longer needs
    // a named Json. Text that does not parse leaves root null.
    explicit Json(const std::string& text) : root(cJSON_Parse(text.c_str())) {}
    ~Json() { cJSON_Delete(root); }
    // Null for a text that did not parse or has no "MSG". cJSON's getters accept null, so the
    // methods below then report "<absent>" or 0 items instead of crashing the test.
    cJSON* Msg() const { return root ? cJSON_GetObjectItemCaseSensitive(root, "MSG") : nullptr; }
    // "<absent>" tells a missing key from an empty string. A member that is there but is no
    // string, such as a number, also reads as "<absent>".
    std::string Text(const char* key) const {
        cJSON* v = cJSON_GetObjectItemCaseSensitive(Msg(), key);
        return cJSON_IsString(v) ? v->valuestring : "<absent>";
    }
    // A missing "dataList" counts as 0 items, the same as an empty one. A test that must tell the
    // two apart has to look at another key as well.
    int Items() const { return cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(Msg(), "dataList")); }
    cJSON* Item(int i) const { return cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(Msg(), "dataList"), i); }
    cJSON* root;
};
// The same reading for one element of a list. A null item, as Json::Item returns past the end,
// gives "<absent>", so a list that is too short shows up as a failed comparison.
std::string Field(cJSON* item, const char* key) {
    cJSON* v = cJSON_GetObjectItemCaseSensitive(item, key);
    return cJSON_IsString(v) ? v->valuestring : "<absent>";
}

// Sets up a complete panel for each test: temporary home folder, store, hidden main window,
// engine, page and recorders. Several of these are process-wide (the hook registry, the server
// settings, the presence), so what SetUp and TearDown do not reset a test has to put back itself.
class MainPanelTest : public ::testing::Test {
protected:
    // The order matters. The environment variables and the program folder are set before anything
    // reads them, the page is registered before the panel that loads it is created, and the store
    // is opened before it is handed to the panel. The last step throws away the page calls made so
    // far, so a test sees only its own.
    void SetUp() override {
        // A named zone, read once: without one glibc re-reads it at every
        // conversion under a lock the thread checker cannot see.
        if (!getenv("TZ")) setenv("TZ", "UTC", 1);
        tzset();
        char pattern[] = "/tmp/panel-test-XXXXXX";
        // mkdtemp writes the chosen name into its argument, which is why the pattern is a local
        // array and not a string literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        tmp_ = pattern;
        std::filesystem::create_directories(tmp_ / "data" / "Vantro");
        // Both variables point below the temporary folder, so the store and jy.cfg land in
        // data/Vantro there and go away with it. Tests that need such a file, like the one for the
        // group service, write to the same path.
        setenv("HOME", tmp_.c_str(), 1);
        setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
        const char* dir = std::getenv("VANTRO_PROGRAM_DIR");
        ASSERT_TRUE(dir) << "run through ctest";
        programDir_ = dir;
        Win32Model::Reset();
        // From here timers fire only when a test calls AdvanceClock, which lets the tests check
        // the last millisecond before a timer and the one at which it fires.
        Win32Model::UseVirtualClock();
        CefHeadless::ResetRecords();
        Viewgate2::SetProgramFolder(CefString(programDir_).ToWString());
        CefHeadless::RegisterPage("file://" + programDir_ + "/html/jy_index.html",
                                  [] { return std::make_unique<PanelPage>(); });
        SetOwnJidSource(&OwnJid);
        // Clears the panel-call entries a former test left, so the entries the creator test finds
        // were filled in by this test's own panel.
        ProgramState().Reset();
        {
            std::lock_guard<std::mutex> g(g_seenLock);
            g_seen.clear();
            g_hiddenMsgs.clear();
        }
        {
            std::lock_guard<std::mutex> g(g_hookLock);
            g_hooks.clear();
        }
        // The recorders are registered once per process and stay registered from test to test, as
        // TearDown does not take them out. Only the recorded entries are emptied for each test.
        static bool hooked = false;
        if (!hooked) {
            hooked = true;
            for (const char* name : {"hook_open_url_link", "server_oa_msg", "system_group_msg"})
                hook_RegMsgCall(name, RecordHook, nullptr);
        }

        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        // A window procedure must be a plain function pointer. The lambda therefore captures
        // nothing and writes to the file's globals. It records the two messages and still passes
        // them on to DefWindowProcW.
        wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (m == 1524 || m == 1530) {
                std::lock_guard<std::mutex> g(g_seenLock);
                g_hiddenMsgs.push_back({m, w, l});
            }
            return DefWindowProcW(h, m, w, l);
        };
        wc.lpszClassName = L"PanelTestHidden";
        RegisterClassExW(&wc);
        hidden_ = CreateWindowExW(0, L"PanelTestHidden", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                  nullptr);
        // Set before the panel is created, since the panel posts requests for windows of the main
        // program to this window.
        SetHiddenMainWnd(hidden_);
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), new ClientApp(), nullptr));

        COADatabase* raw = nullptr;
        ASSERT_EQ(LoadOADatabase(OwnJid(), &raw), 0);
        store_ = raw;

        CreateMainPanelWnd(nullptr);
        panel_ = MainPanelManager();
        ASSERT_TRUE(panel_);
        ASSERT_TRUE(panel_->m_hWnd);
        panel_->SetMainCallbackFunc(&RecordingMainCallback);
        // Lets the engine load the page and the page say "loadComplete"; the pump that follows
        // delivers what this posted to the frame. Without both, a test could start with a page
        // that counts as not loaded.
        ASSERT_TRUE(CefHeadless::WaitIdle());
        Win32Model::PumpMessages();
        panel_->SetDBObj(store_.get());
        // The server settings outlive a test. An empty value is the state in which groups are
        // listed; "no" left over from another test would hide them.
        wirelink_setServerInfo("mod_group", "");
        Take();
    }

    // Takes things down from the outside in: browsers first, then the engine, then the windows and
    // their views, then the panel and the tray windows, and the store after the panel that used
    // it. The temporary folder goes last, when nothing writes to it any more.
    void TearDown() override {
        for (auto& w : HostedWndList.Snapshot())
            if (w->m_pViewgate2) w->m_pViewgate2->CloseAllBrowsers();
        CefHeadless::WaitIdle();
        CefShutdown();
        // Asked after the shutdown so that the closing of the pages is covered too, and before
        // ResetRecords, which clears the engine's records.
        EXPECT_EQ(CefHeadless::ScriptMisuses(), 0u);
        // The window objects outlive this loop: panel_ still refers to the panel, and Logout is
        // called on it below. That is why the deleted view and shadow pointers are set to null.
        for (auto& w : HostedWndList.Snapshot()) {
            if (w->m_hWnd) DestroyWindow(w->m_hWnd);
            delete w->m_pViewgate2;
            w->m_pViewgate2 = nullptr;
            delete w->m_pShadow;
            w->m_pShadow = nullptr;
        }
        if (panel_) panel_->Logout();
        panel_ = CAutoPtr<CMainPanelWndDLL>();
        ReleaseMainPanel();
        ReleaseTrayWnds();
        HostedWndList.Clear();
        store_ = CAutoPtr<COADatabase>();
        DestroyWindow(hidden_);
        Win32Model::PumpMessages();
        SetHiddenMainWnd(nullptr);
        SetOwnJidSource(nullptr);
        // Back to the neutral value for tests that do not use this fixture. The other server
        // settings are not reset here; a test that changes them has to restore them.
        wirelink_setServerInfo("mod_group", "");
        Viewgate2::SetProgramFolder(L"");
        CefHeadless::ResetRecords();
        Win32Model::Reset();
        // With an error_code, remove_all reports a failure instead of throwing, so a folder that
        // cannot be deleted does not fail the test.
        std::error_code ec;
        std::filesystem::remove_all(tmp_, ec);
    }

    // Usable from the end of SetUp until TearDown closes the browsers. Its identifier is the key
    // under which the engine keeps the calls this page received.
    CefRefPtr<CefBrowser> Browser() { return panel_->m_pViewgate2->GetCefHandle()->GetMainBrowser(); }

    // Page calls made since the last take (after the queue has run and the
    // panel has told what the store changed).
    std::vector<CefHeadless::ReceivedCall> Take() {
        // Waits up to about five seconds of real time for the panel to report its store changes as
        // told, because that work runs on another thread. Only then are the queue pumped and the
        // engine drained; in another order a call caused by a late store change would slip into
        // the next take.
        for (int i = 0; i < 5000 && !panel_->StoreChangesTold(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Win32Model::PumpMessages();
        CefHeadless::WaitIdle();
        auto all = CefHeadless::Received(Browser()->GetIdentifier());
        // The engine returns the page's whole history, and taken_ says how much of it was handed
        // out before. With taken_ at 3 and 5 calls on record, the last 2 are returned. The minimum
        // keeps the start inside the list should the history be shorter than taken_.
        std::vector<CefHeadless::ReceivedCall> fresh(all.begin() + std::min(taken_, all.size()), all.end());
        taken_ = all.size();
        return fresh;
    }
    // Keeps the order in which the page received the calls, on which the tests for list pages and
    // the offline hand-over rely.
    static std::vector<std::string> Texts(const std::vector<CefHeadless::ReceivedCall>& calls, const std::string& fn) {
        std::vector<std::string> out;
        for (auto& c : calls)
            if (c.function == fn) out.push_back(c.text);
        return out;
    }
    // Returns copies and leaves the records in place, so counts add up over a test until
    // ClearCommands is called. This differs from Hooks, which empties its list.
    static std::vector<Command> Commands(const std::string& name) {
        std::lock_guard<std::mutex> g(g_seenLock);
        std::vector<Command> out;
        for (auto& c : g_seen)
            if (c.name == name) out.push_back(c);
        return out;
    }
    static void ClearCommands() {
        std::lock_guard<std::mutex> g(g_seenLock);
        g_seen.clear();
    }
    // Takes the list and leaves an empty one behind, so a second call returns only what was raised
    // in between.
    static std::vector<std::string> Hooks() {
        std::lock_guard<std::mutex> g(g_hookLock);
        return std::exchange(g_hooks, {});
    }

    // Store seeds.
    void AddRecent(const std::string& jid, int unread, const std::string& time = "2024-01-01 10:00:00") {
        // The entry's own name is "entry " plus the address. A test that expects "Peter" or "Team"
        // in a list thereby proves that the name came from the directory or the group record and
        // not from this entry.
        CAutoPtr<CRecentlyMsg> r = new CRecentlyMsg();
        r->itemid = jid;
        r->name = "entry " + jid;
        r->unreadmsg = unread;
        r->msgtype = "chat";
        r->datatime = time;
        store_->insertJyRecentlyMsg(r);
    }
    void AddOa(const std::string& id, const std::string& type, const std::string& status = "0",
               int32_t readtime = 0) {
        CAutoPtr<COaMsg> m = new COaMsg();
        m->messageid = id;
        m->messagetype = type;
        m->status = status;
        m->sendmemberid = "m-" + id;
        m->content = "about " + id;
        m->createtime = "2024-01-02 03:04:05";
        m->readtime = readtime;
        ASSERT_EQ(store_->insertOaMsg(m, false), 0);
    }
    // The member id is "id-" plus the name, so Carol can be looked up as "id-Carol". The row is a
    // main post, the kind of row the directory tests work with.
    void AddMember(const std::string& jid, const std::string& name) {
        CAutoPtr<CMemberInfo> m = new CMemberInfo();
        m->jid = jid;
        m->name = name;
        m->posttype = "Main";
        m->orgAccountid = "u1";
        m->departmentid = "d1";
        m->memberid = "id-" + name;
        m->visible = "0";
        store_->insertMemberInfo(m.get());
    }
    void AddGroup(const std::string& jid, const std::string& name) {
        CAutoPtr<CGroupInfo> g = new CGroupInfo();
        g->groupID = jid;
        g->name = name;
        g->type = "4";
        g->ext2 = "file:///photo/" + name + ".png";
        store_->insertGroupInfo(g.get());
    }
    // The value starts as "(absent)", so a lookup that leaves it untouched is not mistaken for a
    // setting stored as an empty text.
    std::string Setting(const std::string& key) {
        std::string value = "(absent)";
        store_->SelectUserSetValueWithKey(key, value);
        return value;
    }
    // Bob's "hi" in the group, as the dispatcher hands it to the panel.
    void ReceiveGroupMessage(const std::string& group) {
        // The sender is the group's address with "/bob" behind it, while otherJid is the bare
        // group address and names the conversation. The entry is an output of the call and is not
        // used here; tests read the result back with Unread or from the page.
        CAutoPtr<CChatMsg> msg = new CGroupChatMsg();
        msg->fromJid = group + "/bob";
        msg->otherJid = group;
        msg->msgType = "groupchat";
        msg->body = "hi";
        CAutoPtr<CRecentlyMsg> entry;
        panel_->ReceiveChatMsgInfo(msg, entry);
    }
    // Answers -1 when the conversation has no entry at all, which tells "nothing was stored" from
    // an entry with 0 unread.
    int Unread(const std::string& jid) {
        RecentlyMsgList list;
        store_->selectJyRecentlyMsg("itemid", jid, list);
        return list.empty() ? -1 : list.front()->unreadmsg;
    }

    // A page call as the renderer makes it; the text answered or "<none>".
    std::string CallPanel(const std::vector<std::string>& args) {
        CefHeadless::ScratchScriptScope scope;
        CefV8ValueList values;
        for (const std::string& a : args) values.push_back(CefV8Value::CreateString(a));
        CefRefPtr<CefV8Value> r =
            panel_->MyJSCallAsFunction(nullptr, nullptr, nullptr, unsigned(values.size()), values.data(), nullptr);
        return r ? r->GetStringValue().ToString() : "<none>";
    }
    // The same with the page's own values: texts and numbers.
    std::string CallPanelValues(const std::vector<std::variant<std::string, int>>& args) {
        // The variant keeps the two kinds apart: 2 reaches the panel as a number and "2" as a
        // text. The test for history and card depends on this, as the panel refuses the latter.
        CefHeadless::ScratchScriptScope scope;
        CefV8ValueList values;
        for (const auto& a : args)
            values.push_back(std::holds_alternative<int>(a) ? CefV8Value::CreateInt(std::get<int>(a))
                                                            : CefV8Value::CreateString(std::get<std::string>(a)));
        CefRefPtr<CefV8Value> r =
            panel_->MyJSCallAsFunction(nullptr, nullptr, nullptr, unsigned(values.size()), values.data(), nullptr);
        return r ? r->GetStringValue().ToString() : "<none>";
    }
    // Runs the UI queue (which starts workers) until done() holds; false
    // after ten seconds of real time.
    bool RunUntil(const std::function<bool()>& done) {
        // 2000 rounds with a sleep of 5 ms make up the ten seconds. The condition is tested after
        // the queue and the engine have run, so work that is already queued is enough to succeed
        // in the first round.
        for (int i = 0; i < 2000; ++i) {
            Win32Model::PumpMessages();
            CefHeadless::WaitIdle();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Page calls of one function collected while RunUntil waits for the first.
    std::vector<std::string> WaitPageCall(const std::string& fn) {
        // Each round goes through Take, so calls of other functions that arrive meanwhile are
        // consumed and lost to the test. A test that needs several functions should take once and
        // filter the result with Texts. On a timeout the result is empty.
        std::vector<std::string> got;
        RunUntil([&] {
            auto more = Texts(Take(), fn);
            got.insert(got.end(), more.begin(), more.end());
            return !got.empty();
        });
        return got;
    }
    // A message the store does not hold gives "<absent>", so a wrong id cannot pass for an unread
    // message.
    std::string OaStatus(const std::string& id) {
        CAutoPtr<COaMsg> m = store_->GetMsgById(id, false);
        return m ? m->status : "<absent>";
    }

    std::filesystem::path tmp_;
    std::string programDir_;
    HWND hidden_ = nullptr;
    // The number of page calls already handed out by Take. It only fits the one browser of this
    // fixture's panel; the tray windows' calls are counted by the tests that create them.
    size_t taken_ = 0;
    CAutoPtr<COADatabase> store_;
    CAutoPtr<CMainPanelWndDLL> panel_;
};

// ---- The creator ------------------------------------------------------------------------

TEST_F(MainPanelTest, CreatorBuildsTheShownFrameAndFillsTheMovableEntry) {
    EXPECT_TRUE(IsWindowVisible(panel_->m_hWnd));
    EXPECT_EQ(panel_->m_strWndName, "MainPanelWnd");
    EXPECT_TRUE(panel_->IsPageLoaded());  // the page said "loadComplete"
    // SetUp reset these entries before the panel was created, so a filled one shows that the
    // creator installed it. Switching off and on again proves that the entry acts on this panel
    // and is not an empty function.
    PanelCalls calls = ProgramState().Calls();
    ASSERT_TRUE(calls.mainPanelSetMovable);
    calls.mainPanelSetMovable(false);
    EXPECT_FALSE(panel_->IsMovable());
    calls.mainPanelSetMovable(true);
    EXPECT_TRUE(panel_->IsMovable());
}

// ---- Lists ------------------------------------------------------------------------------

TEST_F(MainPanelTest, AllListGoesInPagesThenLoadDataCompleteAndTheTimerShows) {
    // 25 unread OA messages and 30 conversations with one unread each give the 55 reported below.
    // The page limit is 20 of each kind, so the first message carries 20 + 20 = 40 items and the
    // second the remaining 5 + 10 = 15.
    for (int i = 0; i < 25; ++i) AddOa("oa" + std::to_string(100 + i), "5");
    AddOa("read1", "5", "1");  // read: not in "ALL"
    for (int i = 0; i < 30; ++i) AddRecent("p" + std::to_string(100 + i) + "@example.com", 1);
    AddRecent("quiet@example.com", 0);  // nothing unread: not in "ALL"
    AddMember("p100@example.com", "Peter");
    panel_->LoginOk(CAutoPtr<COrgManage>(), OwnJid());
    Take();
    ClearCommands();

    // From a worker, as the page operation runs it: the timer is set by the
    // frame's own thread.
    std::thread worker([&] { panel_->SelectMsgList("ALL"); });
    // Joined before Take, so the list has been sent when the calls are read. The timer is set
    // later, when Take pumps the queue on the frame's thread, and starts from the virtual time at
    // that point.
    worker.join();
    auto calls = Take();
    auto pages = Texts(calls, "JyObject_setHistoryMessage");
    ASSERT_EQ(pages.size(), 2u);
    Json first(pages[0]), second(pages[1]);
    EXPECT_EQ(first.Text("type"), "ALL");
    EXPECT_EQ(first.Text("unreadCount"), "55");
    EXPECT_EQ(first.Items(), 40);
    EXPECT_EQ(second.Items(), 15);
    // OA items first on each page, then the conversations.
    EXPECT_EQ(Field(first.Item(0), "fromtype"), "norviktype2");
    EXPECT_EQ(Field(first.Item(0), "fromjid"), "m-" + Field(first.Item(0), "itemid") + "@example.com");
    EXPECT_EQ(Field(first.Item(20), "fromtype"), "im");
    EXPECT_EQ(Field(second.Item(4), "fromtype"), "norviktype2");
    EXPECT_EQ(Field(second.Item(5), "fromtype"), "im");
    bool named = false;
    // Which page p100 falls on depends on the order of the conversations, which this test does not
    // prescribe, so the conversation part of both pages is searched. If it were on neither page,
    // named would stay false and the check fail.
    for (int i = 20; i < 40; ++i)
        if (Field(first.Item(i), "itemid") == "p100@example.com") named = Field(first.Item(i), "name") == "Peter";
    for (int i = 5; i < 15; ++i)
        if (Field(second.Item(i), "itemid") == "p100@example.com") named = Field(second.Item(i), "name") == "Peter";
    EXPECT_TRUE(named) << "a stored member's directory name";
    // A presence request goes out per page and names only the conversations on it, 20 and then 10;
    // OA messages have no presence to ask for.
    auto online = Commands("update_user_online");
    ASSERT_EQ(online.size(), 2u);
    EXPECT_EQ(std::count(online[0].text.begin(), online[0].text.end(), ';'), 20);
    EXPECT_EQ(std::count(online[1].text.begin(), online[1].text.end(), ';'), 10);
    ASSERT_EQ(Texts(calls, "JyObject_loadDataComplate").size(), 1u);
    // The page takes this call as the end of the list, so it has to come after the last page of
    // items.
    EXPECT_EQ(calls.back().function, "JyObject_loadDataComplate");

    // 500 ms later the panel shows and hands the login on, once.
    Win32Model::AdvanceClock(499);
    // At 499 ms nothing may have happened; one more millisecond reaches the 500. The later advance
    // of 5000 ms would fire a repeating timer ten times, so the count of 1 shows that it ran once.
    EXPECT_TRUE(Commands("hide_login_wnd").empty());
    Win32Model::AdvanceClock(1);
    EXPECT_EQ(Commands("hide_login_wnd").size(), 1u);
    Win32Model::AdvanceClock(5000);
    EXPECT_EQ(Commands("hide_login_wnd").size(), 1u) << "the timer is killed when it fires";

    // "im" lists every conversation in one message.
    for (int i = 0; i < 14; ++i) AddRecent("q" + std::to_string(i) + "@example.com", 0);
    Take();
    panel_->SelectMsgList("im");
    auto im = Texts(Take(), "JyObject_setHistoryMessage");
    ASSERT_EQ(im.size(), 1u);
    // 30 unread conversations, "quiet" and the 14 new ones make 45 items, more than the 40 of an
    // "ALL" message. The unread sum stays 30 because the other 15 have nothing unread.
    EXPECT_EQ(Json(im[0]).Items(), 45);
    EXPECT_EQ(Json(im[0]).Text("unreadCount"), "30");
}

// Covers the list, the count and the arrival of a message, since the three could disagree: a count
// that included a hidden group would show the user unread messages that no entry explains.
TEST_F(MainPanelTest, GroupsAreNeitherListedNorCountedWhileTheServiceIsOff) {
    AddGroup(kGroupJid, "Team");
    AddRecent(kGroupJid, 4);
    AddRecent("bob@example.com", 2);
    // A member whose name holds "group" is a person.
    AddRecent("groupie@example.com", 1);
    wirelink_setServerInfo("mod_group", "no");
    // Bob's 2 and groupie's 1. The 4 unread of the team are left out while the service says "no".
    EXPECT_EQ(panel_->SelectImUnreadCount(nullptr), 3);
    panel_->SelectMsgList("im");
    auto lists = Texts(Take(), "JyObject_setHistoryMessage");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(Json(lists[0]).Items(), 2);
    EXPECT_EQ(Json(lists[0]).Text("unreadCount"), "3");

    // A new group message is stored but not shown.
    ReceiveGroupMessage(kGroupJid);
    EXPECT_TRUE(Texts(Take(), "JyObject_setNewMessage").empty());

    // With the service on, the group is listed under its stored name and photo.
    wirelink_setServerInfo("mod_group", "");
    // The group's part is read from the store and not written as a number, because the message
    // received while the service was off may have raised the entry above its 4.
    EXPECT_EQ(panel_->SelectImUnreadCount(nullptr), 3 + Unread(kGroupJid));
    panel_->SelectMsgList("im");
    lists = Texts(Take(), "JyObject_setHistoryMessage");
    ASSERT_EQ(lists.size(), 1u);
    Json all(lists[0]);
    ASSERT_EQ(all.Items(), 3);
    bool found = false;
    for (int i = 0; i < 3; ++i)
        if (Field(all.Item(i), "itemid") == kGroupJid) {
            found = true;
            EXPECT_EQ(Field(all.Item(i), "name"), "Team");
            EXPECT_EQ(Field(all.Item(i), "photo"), "file:///photo/Team.png");
        }
    EXPECT_TRUE(found);
}

// The pages learn from the client which conversation is a group's: the
// configured group service, whatever the addresses hold.
TEST_F(MainPanelTest, ItemsSayWhetherTheyAreAGroupsByTheConfiguredService) {
    // The configuration is written after the panel was created, so the check of IsGroupJid also
    // shows that the new file has taken effect before the lists are requested.
    std::filesystem::create_directories(tmp_ / "data" / "Vantro" / "conf");
    std::ofstream(tmp_ / "data" / "Vantro" / "conf" / "jy.cfg")
        << R"({"SYS":[{"group_domain":"rooms.example.com"}],"USR":[]})";
    ASSERT_TRUE(IsGroupJid("team@rooms.example.com"));
    const std::string group = "team@rooms.example.com";
    AddGroup(group, "Team");
    AddRecent(group, 1);
    AddRecent("mygroup@example.com", 1);  // a login holding "group"
    AddRecent(kGroupJid, 1);              // "group." is no group service here
    panel_->SelectMsgList("im");
    auto lists = Texts(Take(), "JyObject_setHistoryMessage");
    ASSERT_EQ(lists.size(), 1u);
    Json all(lists[0]);
    std::map<std::string, std::string> isGroup;
    for (int i = 0; i < all.Items(); ++i) isGroup[Field(all.Item(i), "itemid")] = Field(all.Item(i), "isgroup");
    // The whole map is compared, so an item that is missing or too many fails as well as a wrong
    // flag. Only the address on the configured host is a group; neither the word "group" in a
    // login nor a host that starts with it makes one.
    EXPECT_EQ(isGroup, (std::map<std::string, std::string>{
                           {group, "1"}, {"mygroup@example.com", "0"}, {kGroupJid, "0"}}));

    // A new message of the group says so too, under the group's name.
    ReceiveGroupMessage(group);
    auto fresh = Texts(Take(), "JyObject_setNewMessage");
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(Field(Json(fresh[0]).Item(0), "itemid"), group);
    EXPECT_EQ(Field(Json(fresh[0]).Item(0), "isgroup"), "1");
    EXPECT_EQ(Field(Json(fresh[0]).Item(0), "name"), "Team");
}

// Type "5" counts for norviktype2 and "17" for norviktype4. u4 is read and adds to nothing.
// Categories without unread messages are still sent with 0, because the page needs the number to
// clear an old one.
TEST_F(MainPanelTest, UnreadCountsCarryFiveCategoriesInOrder) {
    AddRecent("bob@example.com", 2);
    AddOa("u1", "5");
    AddOa("u2", "17");
    AddOa("u3", "17");
    AddOa("u4", "7", "1");
    Take();  // what the store's changes brought
    panel_->SelectUnreadCount();
    auto sent = Texts(Take(), "JyObject_setUnReadCount");
    ASSERT_EQ(sent.size(), 1u);
    Json j(sent[0]);
    std::vector<std::string> seen;
    // Walks the children directly to catch the order as well as the values. The "@" at the end of
    // the expected texts is followed by the location: it is there and empty, as a missing one
    // would read "<absent>".
    for (cJSON* o = j.Msg() ? j.Msg()->child : nullptr; o; o = o->next)
        seen.push_back(Field(o, "type") + "=" + Field(o, "unreadCount") + "@" + Field(o, "location"));
    EXPECT_EQ(seen, (std::vector<std::string>{"im=2@", "norviktype1=0@", "norviktype2=1@", "norviktype3=0@",
                                              "norviktype4=2@"}));
}

// ---- Ignoring ---------------------------------------------------------------------------

TEST_F(MainPanelTest, IgnoreWithACountTellsThePagesAndZeroAlsoClearsTheStore) {
    // Three kinds of count. With 5 the page is told "5" and the store keeps its 3; with 0 the page
    // is told "0" and the store is cleared; with -1 the page is also told "0", yet the store keeps
    // its 3. Only an exact 0 writes to the store.
    struct Case {
        int count;
        const char* sent;
        int stored;
    } cases[] = {{5, "5", 3}, {0, "0", 0}, {-1, "0", 3}};
    for (const Case& c : cases) {
        AddRecent("bob@example.com", 3);
        ASSERT_EQ(Unread("bob@example.com"), 3);
        panel_->SelectIgnoreMsg("bob@example.com", "im", c.count);
        auto sent = Texts(Take(), "JyObject_setIgnoreMessage");
        ASSERT_EQ(sent.size(), 1u) << c.count;
        Json j(sent[0]);
        EXPECT_EQ(j.Text("ignroID"), "bob@example.com");
        EXPECT_EQ(j.Text("ignrotype"), "im");
        EXPECT_EQ(j.Text("unreadCount"), c.sent) << c.count;
        EXPECT_EQ(Unread("bob@example.com"), c.stored) << c.count;
        // Removes the entry so that the next case starts from a fresh 3 whatever this case left.
        store_->deleteJyRecentlyMsg("bob@example.com");
    }
}

// One table for both operations, as they share the categories and what the page is told. The
// numbers after each category are what must be left unread: 2 for the chat and 1 for each OA
// message when untouched, 0 when covered.
TEST_F(MainPanelTest, WholeCategoriesAreIgnoredOrRemoved) {
    struct Case {
        const char* category;
        bool remove;
        int chatAfter, oa2After, oa4After;
        const char* types;  // "ignoreOaMsgFromType", or "" for none
    } cases[] = {
        {"ALL", false, 0, 0, 0, "*"},
        {"im", false, 0, 1, 1, ""},
        {"norviktype2", false, 2, 0, 1, "6,29,11,30,5,14"},
        {"ALL", true, 0, 0, 0, "*"},
        {"norviktype2", true, 2, 0, 1, "6,29,11,30,5,14"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Gives the OA messages new ids in each case. The ids of earlier cases remain in the
        // store, read or removed, and a message with the same id would not count as new.
        ++n;
        AddRecent("bob@example.com", 2);
        AddOa("g2-" + std::to_string(n), "5");
        AddOa("g4-" + std::to_string(n), "17");
        ClearCommands();
        if (c.remove)
            panel_->RemoveAllMsgByType(c.category);
        else
            panel_->IgnoreAllMsgByType(c.category);
        auto sent = Texts(Take(), "JyObject_setIgnoreAll");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(Json(sent[0]).Text("ignoretype"), c.category);
        EXPECT_EQ(Unread("bob@example.com"), c.chatAfter) << c.category;
        EXPECT_EQ(store_->GetOaMsgNoReadSizeByType("6,29,11,30,5,14"), c.oa2After) << c.category;
        EXPECT_EQ(store_->GetOaMsgNoReadSizeByType(GetOtherOaTypeList()), c.oa4After) << c.category;
        auto types = Commands("ignoreOaMsgFromType");
        // The command tells the main program which message types were cleared, so a category of
        // chats alone must not send it. For "ALL" only the start of the list is compared, which is
        // what rfind with position 0 does.
        if (std::string(c.types).empty()) {
            EXPECT_TRUE(types.empty()) << c.category;
        } else {
            ASSERT_EQ(types.size(), 1u) << c.category;
            if (std::string(c.types) == "*")
                EXPECT_EQ(types[0].text.rfind("1,2,4,16,19,20,21,22,23,24,34,26,32,6,29,11,30,5,14,7,8", 0), 0u);
            else
                EXPECT_EQ(types[0].text, c.types);
        }
        if (c.remove) {
            // Removed messages leave the lists; chats stay, read.
            EXPECT_EQ(store_->GetMsgById("g2-" + std::to_string(n), false)->ext1, "1");
        }
        // Clear what is left for the next case.
        store_->ignoreAllRecentlyMsg();
        store_->IgnoreOaMsgByTypes("");
    }
}

// ---- Own card and settings --------------------------------------------------------------

TEST_F(MainPanelTest, UserInfoSendsByKindAndAlwaysStoresThePresence) {
    panel_->LoginOk(CAutoPtr<COrgManage>(), OwnJid());
    Take();
    // Empties the stored presences first, so the entry found after the next call was written by
    // that call and not by the login.
    store_->ClearMemberMemberIsonlineList();
    // A kind the panel does not know sends nothing to the page, but the presence is stored all the
    // same. The two kinds used below store it too and differ in the function through which the
    // card is sent.
    panel_->GetUserInfo(42);
    EXPECT_TRUE(Take().empty());
    EXPECT_FALSE(store_->GetMemberIsonlineList().empty()) << "the own presence is stored";

    panel_->GetUserInfo(1276);
    auto calls = Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, "JyObject_setMsgSaveTime");
    Json card(calls[0].text);
    cJSON* item = cJSON_GetArrayItem(card.Msg(), 0);
    EXPECT_EQ(Field(item, "itemid"), OwnJid());
    EXPECT_EQ(Field(item, "needtray"), "1");
    EXPECT_EQ(Field(item, "msgsavetime"), std::to_string(store_->GetOaMsgSaveTime()));

    // The flag is turned around for the page: with the exchanged icon on, "needtray" goes from "1"
    // to "0".
    panel_->SetTrayExchangeIcon(true);
    panel_->GetUserInfo(1259);
    auto info = Texts(Take(), "JyObject_setCurrentUserInfo");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(Field(cJSON_GetArrayItem(Json(info[0]).Msg(), 0), "needtray"), "0");
}

// The login may finish before the panel's page has loaded: the page still
// gets the own card once it loads (it asks for its lists only then, and the
// panel, and with it the end of the login, waits for those).
class MainPanelLatePageTest : public MainPanelTest {
protected:
    // The flag has to be off before the base SetUp runs, since the page is loaded in there.
    void SetUp() override {
        g_pageSaysLoaded = false;
        MainPanelTest::SetUp();
    }
    // Switched back on only after the teardown, so the other tests of this process get a page that
    // reports itself loaded again.
    void TearDown() override {
        MainPanelTest::TearDown();
        g_pageSaysLoaded = true;
    }
};

// Follows the card through three steps: the login finds no loaded page and sends nothing, the
// first "loadComplete" delivers the card once, and the second delivers none. Without that last
// rule a page that reloads would start the end of the login again.
TEST_F(MainPanelLatePageTest, APageLoadedAfterTheLoginGetsTheOwnCard) {
    ASSERT_FALSE(panel_->IsPageLoaded());
    panel_->LoginOk(CAutoPtr<COrgManage>(), OwnJid());
    EXPECT_TRUE(Texts(Take(), "JyObject_setCurrentUserInfo").empty());
    CallPanel({"loadComplete"});
    auto info = Texts(Take(), "JyObject_setCurrentUserInfo");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(Field(cJSON_GetArrayItem(Json(info[0]).Msg(), 0), "itemid"), OwnJid());
    // A reload of a loaded page is no new login.
    CallPanel({"loadComplete"});
    EXPECT_TRUE(Texts(Take(), "JyObject_setCurrentUserInfo").empty());
}

// The two ShowWnd calls tell apart what belongs to a login and what belongs to a display: the
// login window is hidden once, while the flash state is sent both times.
TEST_F(MainPanelTest, ShowWndStoresDefaultsAndHandsTheLoginOnOncePerLogin) {
    panel_->LoginOk(CAutoPtr<COrgManage>(), OwnJid());
    panel_->ShowWnd();
    EXPECT_EQ(Setting("jy_set_loginOutOpenWin"), "1");
    EXPECT_EQ(Setting("jy_set_closeType"), "0");
    EXPECT_EQ(Setting("keepMainWndTop"), "0");
    EXPECT_EQ(Setting("jy_set_autoChatFlashing"), "1");
    EXPECT_EQ(Setting("jy_set_autoCollFlashing"), "1");
    // "keepMainWndTop" has just been stored as "0", so the frame must not be top-most. The second
    // half stores "1" and expects the style to be there.
    EXPECT_EQ(GetWindowLongPtrW(panel_->m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_EQ(panel_->GetPrompt(), "1");
    EXPECT_EQ(panel_->GetCloseType(), "0");
    panel_->ShowWnd();
    EXPECT_EQ(Commands("hide_login_wnd").size(), 1u);
    EXPECT_EQ(Commands("iconflash").size(), 2u);

    // A stored top-most setting is applied; a new login hands on again.
    store_->InsertUserSetValue("keepMainWndTop", "1", "com");
    // A logout ends what the panel knew of the login, so the store is handed over again before
    // LoginOk. The next ShowWnd then counts as the first of a new login and raises the total to 2.
    panel_->Logout();
    panel_->SetDBObj(store_.get());
    panel_->LoginOk(CAutoPtr<COrgManage>(), OwnJid());
    panel_->ShowWnd();
    EXPECT_NE(GetWindowLongPtrW(panel_->m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_EQ(Commands("hide_login_wnd").size(), 2u);
}

// The tray flashes while what the store keeps unread is of a kind whose
// flashing is on; a page's word sets its flag until the store's next count.
TEST_F(MainPanelTest, FlashRuleFollowsTheSettingsAndTheStore) {
    // The expected flash is 1 when chat is unread and its setting is "1", or OA is unread and its
    // setting is "1". With chat "0", OA "1" and only 2 chat messages unread the result is 0; with
    // only the OA message unread it is 1.
    panel_->LoginOk(CAutoPtr<COrgManage>(), OwnJid());
    struct Case {
        const char* chatSetting;
        const char* oaSetting;
        int chatUnread;
        bool oaUnread;
        int flash;
    } cases[] = {
        {"0", "1", 2, false, 0}, {"1", "1", 2, false, 1}, {"1", "0", 0, true, 0},
        {"0", "0", 0, true, 0},  {"0", "1", 0, true, 1},  {"0", "1", 0, false, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Both kinds are cleared first, since otherwise the unread messages of the case before
        // would count into this one.
        store_->deleteJyRecentlyMsg("bob@example.com");
        store_->IgnoreOaMsgByTypes("");
        hook_RunHookMsg("jy_set_autoChatFlashing", "", const_cast<char*>(c.chatSetting));
        hook_RunHookMsg("jy_set_autoCollFlashing", "", const_cast<char*>(c.oaSetting));
        if (c.chatUnread) AddRecent("bob@example.com", c.chatUnread);
        if (c.oaUnread) AddOa("f" + std::to_string(++n), "5");
        Take();
        // Settings and store changes may each send the state, so several commands can be on
        // record. The last one is what the tray shows.
        auto flash = Commands("iconflash");
        ASSERT_FALSE(flash.empty());
        EXPECT_EQ(flash.back().n, c.flash) << c.chatSetting << c.oaSetting << c.chatUnread << c.oaUnread;
        // The page's words say the opposite: the later word wins.
        ClearCommands();
        panel_->HandleMsgEvent(c.flash ? "noImMessage" : "hasImMessage");
        panel_->HandleMsgEvent(c.flash ? "noOaMessage" : "hasOaMessage");
        flash = Commands("iconflash");
        ASSERT_FALSE(flash.empty());
        // After a flash the page says that nothing is unread, which gives 0 under any settings.
        // Otherwise it says that both kinds are unread, so one setting being "1" is enough; the
        // row with both at "0" stays at 0.
        const int said = c.flash ? 0 : (std::string(c.chatSetting) == "1" || std::string(c.oaSetting) == "1");
        EXPECT_EQ(flash.back().n, said) << c.chatSetting << c.oaSetting << c.chatUnread << c.oaUnread;
        // Then the store's count again.
        ClearCommands();
        // A count from the store overwrites both flags, so the result returns to the table's value
        // although no message and no setting has changed.
        panel_->SelectUnreadCount();
        flash = Commands("iconflash");
        ASSERT_FALSE(flash.empty());
        EXPECT_EQ(flash.back().n, c.flash) << c.chatSetting << c.oaSetting << c.chatUnread << c.oaUnread;
    }
}

// Each of the page's four words sets its own flag, whatever the store
// counted; the flash is then the settings' rule over the two flags.
TEST_F(MainPanelTest, ThePagesFourWordsSetTheirFlags) {
    // The store is empty here, so the flags come from the page's words alone. In the row
    // "hasOaMessage", "hasImMessage", "noOaMessage" the chat flag is still set, and the tray keeps
    // flashing: taking back one kind must not clear the other.
    panel_->LoginOk(CAutoPtr<COrgManage>(), OwnJid());
    struct Case {
        const char* chatSetting;
        const char* oaSetting;
        std::vector<std::string> words;
        int flash;
    } cases[] = {
        {"1", "1", {"hasImMessage"}, 1},
        {"0", "1", {"hasImMessage"}, 0},
        {"1", "1", {"hasImMessage", "noImMessage"}, 0},
        {"1", "0", {"hasOaMessage"}, 0},
        {"0", "1", {"hasOaMessage"}, 1},
        {"0", "1", {"hasOaMessage", "noOaMessage"}, 0},
        {"1", "1", {"hasOaMessage", "hasImMessage", "noOaMessage"}, 1},
        {"1", "1", {"hasOaMessage", "hasImMessage", "noImMessage"}, 1},
        {"1", "1", {"hasOaMessage", "hasImMessage", "noImMessage", "noOaMessage"}, 0},
    };
    for (const Case& c : cases) {
        // Both flags are cleared before the settings and the records, so a case neither inherits a
        // flag nor sees the commands of its own preparation.
        panel_->HandleMsgEvent("noImMessage");
        panel_->HandleMsgEvent("noOaMessage");
        hook_RunHookMsg("jy_set_autoChatFlashing", "", const_cast<char*>(c.chatSetting));
        hook_RunHookMsg("jy_set_autoCollFlashing", "", const_cast<char*>(c.oaSetting));
        ClearCommands();
        for (const std::string& w : c.words) CallPanel({w});  // the page's own call
        auto flash = Commands("iconflash");
        // Each word sends the state once, even if the result does not change, so the number of
        // commands equals the number of words.
        ASSERT_EQ(flash.size(), c.words.size()) << c.words.back();
        EXPECT_EQ(flash.back().n, c.flash) << c.chatSetting << c.oaSetting << c.words.back();
    }
}

// ---- Dragging ---------------------------------------------------------------------------

// The whole title bar but its three buttons moves the panel; the lists
// below keep their presses.
TEST_F(MainPanelTest, DragZonesAtTheirEdges) {
    // The presses go to the engine's input window, while the frame is what moves. The frame and
    // the browser window get a known size first, because the edges in the table are measured in
    // it.
    HWND frame = panel_->m_hWnd;
    HWND input = panel_->m_hBrowserChildWnd;
    ASSERT_TRUE(input);
    MoveWindow(frame, 100, 100, 304, 616, TRUE);
    MoveWindow(panel_->m_hBrowserWnd, 0, 0, 304, 616, TRUE);
    RECT r{};
    // Cursor positions are screen coordinates, so the offsets of the table are added to the input
    // window's own corner.
    GetWindowRect(input, &r);
    // The pairs sit on both sides of each edge: row 31 still drags and row 32 does not; column 225
    // drags and column 226, where the buttons begin, does not. The remaining points lie in the
    // lists.
    struct Case {
        int dx, dy;
        bool drags;
    } cases[] = {
        {0, 0, true},     {8, 31, true},    {225, 0, true},   {226, 10, false}, {303, 5, false},
        {100, 32, false}, {20, 400, false}, {54, 440, false},
    };
    for (const Case& c : cases) {
        Win32Model::SetCursorPosition(POINT{r.left + c.dx, r.top + c.dy});
        LRESULT res = SendMessageW(input, WM_LBUTTONDOWN, 0, 0);
        // Mouse capture is the sign of a started drag. A press that is not a drag must leave the
        // capture alone, or the page would lose the release that makes it a click.
        EXPECT_EQ(GetCapture() == input, c.drags) << c.dx << "," << c.dy;
        if (c.drags) {
            EXPECT_EQ(res, 0);
        }
        SendMessageW(input, WM_LBUTTONUP, 0, 0);
        EXPECT_NE(GetCapture(), input);
    }
    // A drag moves the frame; while not movable it stays.
    RECT before{};
    GetWindowRect(frame, &before);
    Win32Model::SetCursorPosition(POINT{r.left + 100, r.top + 10});
    SendMessageW(input, WM_LBUTTONDOWN, 0, 0);
    // From (100, 10) to (140, 25) is 40 to the right and 15 down, and the frame has to move by
    // exactly that.
    Win32Model::SetCursorPosition(POINT{r.left + 140, r.top + 25});
    SendMessageW(input, WM_MOUSEMOVE, 0, 0);
    SendMessageW(input, WM_LBUTTONUP, 0, 0);
    RECT after{};
    GetWindowRect(frame, &after);
    EXPECT_EQ(after.left - before.left, 40);
    EXPECT_EQ(after.top - before.top, 15);
    // The cursor still stands at (140, 25) of the old position. The frame has moved by (40, 15),
    // so this is (100, 10) of the title bar, a point that dragged before. The press is thus
    // refused because of the setting and not because of the place.
    panel_->SetMovable(false);
    SendMessageW(input, WM_LBUTTONDOWN, 0, 0);
    EXPECT_NE(GetCapture(), input) << "a docked panel's title keeps its presses";
    Win32Model::SetCursorPosition(POINT{r.left + 200, r.top + 25});
    SendMessageW(input, WM_MOUSEMOVE, 0, 0);
    SendMessageW(input, WM_LBUTTONUP, 0, 0);
    RECT still{};
    GetWindowRect(frame, &still);
    EXPECT_EQ(still.left, after.left);
}

// ---- Hooks ------------------------------------------------------------------------------

TEST_F(MainPanelTest, HookTableActsAndARecallFromAnotherPeerChangesNothing) {
    // The login registers the panel's hooks, so it must come before the first hook raised below.
    // The take drops the calls of the login itself.
    panel_->LoginOk(CAutoPtr<COrgManage>(), OwnJid());
    Take();
    // A read reported by the server clears the message's entry.
    AddOa("s1", "17");
    hook_RunHookMsg("server_oa_msg", "server_read", const_cast<char*>("s1"));
    auto ignored = Texts(Take(), "JyObject_setIgnoreMessage");
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_EQ(Json(ignored[0]).Text("ignrotype"), "norviktype4");
    // An id the store does not hold has no category to report, so the page is not called.
    hook_RunHookMsg("server_oa_msg", "server_read", const_cast<char*>("unknown"));
    EXPECT_TRUE(Texts(Take(), "JyObject_setIgnoreMessage").empty());

    // A withdrawn notice leaves the panel.
    CAutoPtr<COaMsg> notice = new COaMsg();
    notice->messageid = "n1";
    notice->messagetype = "941745";
    notice->status = "2";
    // Two events for the same notice: the page must get a single removal for them, which the size
    // check below enforces.
    hook_RunHookMsg("hook_oa_msg", "NoticeCancel", notice.get());
    hook_RunHookMsg("hook_oa_msg", "Add", notice.get());
    auto removed = Texts(Take(), "JyObject_removeMsgForMain");
    ASSERT_EQ(removed.size(), 1u);
    Json removedJson(removed[0]);
    cJSON* item = cJSON_GetArrayItem(removedJson.Msg(), 0);
    EXPECT_EQ(Field(item, "itemid"), "n1");
    EXPECT_EQ(Field(item, "unreadmsg"), "1");

    // Group rights and the group service word.
    wirelink_setServerInfo("mod_group", "yes");
    hook_RunHookMsg("mod_group_priv", "", nullptr);
    hook_RunHookMsg("norvik:group:create", "", nullptr);
    auto calls = Take();
    ASSERT_EQ(Texts(calls, "JyObject_setGroupStatus").size(), 1u);
    EXPECT_EQ(Json(Texts(calls, "JyObject_setGroupStatus")[0]).Text("msgType"), "yes");
    ASSERT_EQ(Texts(calls, "JyObject_checkHasCreatGroup").size(), 1u);

    // Settings hooks; one without its value does nothing.
    hook_RunHookMsg("jy_set_closeType", "", const_cast<char*>("1"));
    // This name normally carries a text. With null data the handler has to leave the setting
    // alone, so GetPrompt still answers the "1" it had.
    hook_RunHookMsg("jy_set_loginOutOpenWin", "", nullptr);
    EXPECT_EQ(panel_->GetCloseType(), "1");
    EXPECT_EQ(Setting("jy_set_closeType"), "1");
    EXPECT_EQ(panel_->GetPrompt(), "1");

    // A forged recall changes nothing; the store's own recall (the chat
    // manager's part) is followed by the panel.
    CAutoPtr<CChatMsg> sent = new CChatMsg();
    sent->fromJid = "bob@example.com";
    sent->otherJid = "bob@example.com";
    sent->toJid = OwnJid();
    sent->name = "Bob";
    sent->msgType = "chat";
    sent->body = "hello";
    // The message's id. A recall names the message by this id in msgFileId, so the forged one
    // below points at an existing message and differs only in who sent it.
    sent->extend2 = "m-bob-1";
    ASSERT_EQ(store_->insertChatMsg(sent.get()), 0);
    CAutoPtr<CRecentlyMsg> entry;
    panel_->ReceiveChatMsgInfo(sent, entry);
    ASSERT_TRUE(entry);
    Take();
    CChatMsg forged;
    forged.fromJid = "mallory@example.com";
    forged.otherJid = "mallory@example.com";
    forged.msgType = "cancel_chat";
    forged.msgFileId = "m-bob-1";
    hook_RunHookMsg("hook_cancel_file", "cancel_chat", &forged);
    calls = Take();
    EXPECT_TRUE(Texts(calls, "JyObject_setNewMessage").empty());
    EXPECT_TRUE(Texts(calls, "JyObject_updateRecentItems").empty());
    RecentlyMsgList list;
    store_->selectJyRecentlyMsg("itemid", "mallory@example.com", list);
    EXPECT_TRUE(list.empty()) << "no entry made for the other peer";
    EXPECT_EQ(Unread("bob@example.com"), 1);

    // This call takes the id together with the writer's address and changes the stored message.
    // The panel is not called directly; it learns of the change from the store and sends the entry
    // again.
    ASSERT_EQ(store_->updateMsgStateValueFrom("m-bob-1", "bob@example.com", 2), 0);
    auto shown = Texts(Take(), "JyObject_updateRecentItems");
    ASSERT_EQ(shown.size(), 1u);
    Json j(shown[0]);
    EXPECT_EQ(Field(j.Item(0), "itemid"), "bob@example.com");
    EXPECT_EQ(Field(j.Item(0), "messagetype"), "cancel_chat");
    EXPECT_EQ(Field(j.Item(0), "fromname"), "Bob");
    // The preview is emptied and the unread count falls to 0, so the recalled text is no longer
    // shown and the entry does not ask for attention.
    EXPECT_EQ(Field(j.Item(0), "body"), "");
    EXPECT_EQ(Field(j.Item(0), "unreadmsg"), "0");
}

// A recall heard on "hook_cancel_file" reaches the panel, the tray panel
// and the tray list as a new item of the entry it previews, when whoever
// recalls the message wrote it (the user's own once the server made it).
TEST_F(MainPanelTest, ARecallReachesEveryPageThatListsItsConversation) {
    CreateTrayMsgListWnd(nullptr);
    CreateTrayPanelWnd(nullptr);
    CAutoPtr<CTrayMessageListWnd> list = TrayMsgListManager();
    CAutoPtr<CTrayPanelWnd> tray = TrayPanelManager();
    ASSERT_TRUE(list && list->m_hWnd && tray && tray->m_hWnd);
    ShowWindow(list->m_hWnd, SW_SHOW);  // the list's view is made when first shown
    ASSERT_TRUE(CefHeadless::WaitIdle());
    Win32Model::PumpMessages();
    // The panel's fourteen hook names, a recall's among them.
    const char* const names[] = {"hook_email_msg",      "hook_oa_msg",         "hook_system_relogin",
                                 "keepMainWndTop",      "saveMessageTime",     "jy_set_loginOutOpenWin",
                                 "jy_set_closeType",    "jy_set_autoChatFlashing", "jy_set_autoCollFlashing",
                                 "server_oa_msg",       "mod_group_priv",      "hook_cancel_file",
                                 "norvik:group:create", "mod_group_power"};
    // Other parts may have registered for the same names, so the test compares counts from before
    // and after the login instead of expecting fixed numbers.
    std::map<std::string, int> before;
    for (const char* name : names) before[name] = hook_CountMsgCall(name);
    panel_->LoginOk(CAutoPtr<COrgManage>(), OwnJid());
    for (const char* name : names) EXPECT_EQ(hook_CountMsgCall(name), before[name] + 1) << name;
    // Returns all "JyObject_setNewMessage" texts a window has received since its page was made.
    // The caller keeps a position for each window and looks only at what lies behind it.
    const auto received = [](CCommonWnd* w) {
        Win32Model::PumpMessages();
        CefHeadless::WaitIdle();
        std::vector<std::string> out;
        for (auto& c : CefHeadless::Received(w->m_pViewgate2->GetCefHandle()->GetMainBrowser()->GetIdentifier()))
            if (c.function == "JyObject_setNewMessage") out.push_back(c.text);
        return out;
    };
    // Bob's message to the user, and the user's message to Carol.
    const auto seed = [&](const std::string& from, const std::string& other, const std::string& id) {
        // otherJid names the conversation and is the same for both directions: for the user's
        // message to Carol it is Carol, though the sender is the user. The id goes into extend2,
        // by which the recalls below find the message.
        CAutoPtr<CChatMsg> m = new CChatMsg();
        m->fromJid = from;
        m->otherJid = other;
        m->toJid = from == OwnJid() ? other : OwnJid();
        m->name = from == OwnJid() ? "Alice" : "Bob";
        m->toName = from == OwnJid() ? "Carol" : "Alice";
        m->msgType = "chat";
        m->body = "text of " + id;
        m->extend2 = id;
        m->dateTime = "2024/01/01 10:00:00";
        ASSERT_EQ(store_->insertChatMsg(m.get()), 0);
        CAutoPtr<CRecentlyMsg> entry;
        panel_->ReceiveChatMsgInfo(m, entry);
    };
    seed("bob@example.com", "bob@example.com", "m-bob-1");
    seed(OwnJid(), "carol@example.com", "m-me-1");
    Take();
    size_t listSeen = received(list.get()).size(), traySeen = received(tray.get()).size();

    // The five recalls that must change nothing come first, while both entries still preview their
    // messages. The two valid ones come last, because they replace the preview that the other
    // cases depend on.
    struct Case {
        const char* what;
        const char* type;
        const char* from;  // the stanza's sender (the server for an answer)
        const char* msgId;
        const char* status;
        const char* shownItem;  // null: nothing shown
    } cases[] = {
        {"another peer recalls Bob's message", "cancel_chat", "mallory@example.com", "m-bob-1", "", nullptr},
        {"Carol recalls the user's message", "cancel_chat", "carol@example.com", "m-me-1", "", nullptr},
        {"Bob recalls a message of another chat", "cancel_chat", "bob@example.com", "m-me-1", "", nullptr},
        {"the server refuses the user's recall", "cancel_chat_re", "example.com", "m-me-1", "2", nullptr},
        {"a recall of a message no entry previews", "cancel_chat", "bob@example.com", "m-bob-0", "", nullptr},
        {"the server makes the user's recall", "cancel_chat_re", "example.com", "m-me-1", "0", "carol@example.com"},
        {"Bob recalls his own message", "cancel_chat", "bob@example.com", "m-bob-1", "", "bob@example.com"},
    };
    for (const Case& c : cases) {
        CChatMsg recall;
        // The conversation is set to the sender as well, as it would arrive. For the server's
        // answer this is "example.com", so the entry to update has to be found through the message
        // id and not through this address.
        recall.fromJid = c.from;
        recall.otherJid = c.from;
        recall.toJid = OwnJid();
        recall.msgType = c.type;
        recall.msgFileId = c.msgId;
        recall.msgFileState = c.status;
        recall.name = "Alice";
        recall.toName = "Carol";
        hook_RunHookMsg("hook_cancel_file", c.type, &recall);
        auto mine = Texts(Take(), "JyObject_setNewMessage");
        auto inList = received(list.get());
        auto inTray = received(tray.get());
        // Only the calls behind the position reached in the previous case belong to this one; the
        // positions are moved on below before any check can leave the loop.
        const std::vector<std::string> listNew(inList.begin() + listSeen, inList.end());
        const std::vector<std::string> trayNew(inTray.begin() + traySeen, inTray.end());
        listSeen = inList.size();
        traySeen = inTray.size();
        const size_t n = c.shownItem ? 1 : 0;
        ASSERT_EQ(mine.size(), n) << c.what;
        ASSERT_EQ(listNew.size(), n) << c.what;
        ASSERT_EQ(trayNew.size(), n) << c.what;
        if (!c.shownItem) continue;
        for (const std::string& text : {mine[0], listNew[0], trayNew[0]}) {
            Json j(text);
            EXPECT_EQ(Field(j.Item(0), "itemid"), c.shownItem) << c.what;
            EXPECT_EQ(Field(j.Item(0), "messagetype"), c.type) << c.what;
            // The seeded bodies start with "text of", so a search of the complete JSON finds the
            // recalled text under whatever key it might appear.
            EXPECT_EQ(text.find("text of"), std::string::npos) << c.what << ": the recalled text goes nowhere";
        }
    }
    // A refused recall must not leave a trace either: handled as an ordinary message, it would
    // have opened a conversation with its sender.
    for (const char* nobody : {"mallory@example.com", "example.com"}) {
        RecentlyMsgList entries;
        store_->selectJyRecentlyMsg("itemid", nobody, entries);
        EXPECT_TRUE(entries.empty()) << "no entry for " << nobody;
    }
}

// The tray panel and the tray list hear what the panel's page hears of the
// own photo, the link, the group service and a relogin.
TEST_F(MainPanelTest, TrayWindowsHearThePhotoTheLinkTheGroupServiceAndARelogin) {
    CreateTrayMsgListWnd(nullptr);
    CreateTrayPanelWnd(nullptr);
    CAutoPtr<CTrayMessageListWnd> list = TrayMsgListManager();
    CAutoPtr<CTrayPanelWnd> tray = TrayPanelManager();
    ASSERT_TRUE(list && list->m_hWnd && tray && tray->m_hWnd);
    ShowWindow(list->m_hWnd, SW_SHOW);  // the list's view is made when first shown
    ASSERT_TRUE(CefHeadless::WaitIdle());
    Win32Model::PumpMessages();
    // Like the one in the recall test, but for a chosen function and without positions: the texts
    // since the page was made are returned, so the size of 1 checked below also excludes an
    // earlier call.
    auto received = [](CCommonWnd* w, const std::string& fn) {
        Win32Model::PumpMessages();
        CefHeadless::WaitIdle();
        std::vector<std::string> out;
        for (auto& c : CefHeadless::Received(w->m_pViewgate2->GetCefHandle()->GetMainBrowser()->GetIdentifier()))
            if (c.function == fn) out.push_back(c.text);
        return out;
    };

    panel_->LoginOk(CAutoPtr<COrgManage>(), OwnJid());  // its hooks are registered from here on
    Take();
    panel_->SelfPhotoChange("/photos/me.png");
    panel_->SetLinkStatus(3);
    wirelink_setServerInfo("mod_group", "no");
    hook_RunHookMsg("mod_group_priv", "", nullptr);
    hook_RunHookMsg("hook_system_relogin", "", nullptr);
    // The panel's own calls are collected once, after all the events, since a second take would
    // not return them again. The loop then searches this one list for each function.
    auto mine = Take();

    struct Case {
        CCommonWnd* wnd;
        const char* function;
        const char* key;    // a member of the text, or null for a call without one
        const char* value;
    };
    const Case cases[] = {
        {tray.get(), "JyObject_setSelfPhoto", "photo", "/photos/me.png"},
        {tray.get(), "JyObject_setOutLineMessage", "msgType", "3"},
        {list.get(), "JyObject_setGroupStatus", "msgType", "no"},
        {tray.get(), "relogin", nullptr, nullptr},
        {list.get(), "relogin", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        auto got = received(c.wnd, c.function);
        ASSERT_EQ(got.size(), 1u) << c.function;
        if (c.key) {
            EXPECT_EQ(Json(got[0]).Text(c.key), c.value) << c.function;
        }
        ASSERT_EQ(Texts(mine, c.function).size(), 1u) << "the panel's own page too: " << c.function;
    }
    // The two windows do not get the same set: the photo goes to the tray panel and the group
    // status to the tray list. These two checks hold the other direction.
    EXPECT_TRUE(received(list.get(), "JyObject_setSelfPhoto").empty()) << "the list shows no photo of the user";
    EXPECT_TRUE(received(tray.get(), "JyObject_setGroupStatus").empty());
}

// ---- The store's word ---------------------------------------------------------------------

// What the store cannot store reaches the panel's page as one word (what
// failed, the folder, what to do) and goes once the store takes writes again;
// a store set aside at login is said with the name it was kept under.
TEST_F(MainPanelTest, TheStoresWordSaysWhatCannotBeStoredAndGoesOnceItCan) {
    // The store tries again by itself whether it can write. The shorter interval keeps the wait
    // for the word's end short.
    COADatabase::SetProbeInterval(20);
    std::unique_ptr<CGlobalization> texts(CreateGlobalization("en_us"));
    panel_->SetGlobalization(texts.get());
    struct Unset {
        CMainPanelWndDLL* panel;
        // The panel holds a plain pointer to the texts. This object is declared after them and so
        // destroyed before them, which takes the pointer back in time even when a failed assertion
        // leaves the test early.
        ~Unset() { panel->SetGlobalization(nullptr); }
    } unset{panel_.get()};
    // Expects one word per step. None or several are returned as "<0 words>" or "<2 words>", which
    // no real word equals, so the comparison shows what went wrong.
    auto word = [&] {
        auto words = Texts(Take(), "JyObject_setStoreWord");
        return words.size() == 1 ? Json(words[0]).Text("word") : "<" + std::to_string(words.size()) + " words>";
    };
    const std::string folder = (tmp_ / "data" / "Vantro" / "alice").string() + "/";
    CAutoPtr<CChatMsg> m(new CChatMsg());
    m->otherJid = m->fromJid = "carol@example.com";
    m->toJid = OwnJid();
    m->msgType = "chat";
    m->body = "hello";
    m->extend2 = "m1";

    // The faulty file layer lets writes fail as if the disk were full until the value is 0 again.
    // It is a global, so it has to be set back before the store is used for anything else.
    faultyvfs::g_writeError = SQLITE_FULL;
    EXPECT_NE(store_->insertChatMsg(m.get()), 0);
    const std::string full = word();
    EXPECT_NE(full.find(folder), std::string::npos) << full;
    EXPECT_EQ(panel_->StoreWord(), full);
    faultyvfs::g_writeError = 0;
    // The page hears of it a moment after the panel's own state: waited for.
    std::string cleared = "<0 words>";
    // At most 3000 rounds with 10 ms between them, about 30 seconds. The loop ends at the first
    // round in which a word arrives; an empty word is the page's order to remove the old one.
    for (int i = 0; i < 3000 && cleared == "<0 words>"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cleared = word();
    }
    EXPECT_EQ(panel_->StoreWord(), "");
    EXPECT_EQ(cleared, "") << "the word goes once the store takes writes";
    EXPECT_EQ(store_->insertChatMsg(m.get()), 0);
    // The state has not changed since it was cleared, so a successful write says nothing to the
    // page.
    EXPECT_EQ(word(), "<0 words>");

    // Another login's store, damaged before the start.
    const std::filesystem::path dave = tmp_ / "data" / "Vantro" / "dave";
    std::filesystem::create_directories(dave);
    // 8192 times the letter "j" is no database. Loading still succeeds with a usable store, and
    // the damaged file is kept under another name, which GetHealth reports in setAside.
    std::ofstream(dave / "dave@example.com") << std::string(8192, 'j');
    COADatabase* raw = nullptr;
    ASSERT_EQ(LoadOADatabase("dave@example.com", &raw), 0);
    CAutoPtr<COADatabase> damaged(raw);
    const std::string aside = damaged->GetHealth().setAside;
    ASSERT_FALSE(aside.empty());
    panel_->SetDBObj(damaged.get());
    const std::string told = word();
    EXPECT_NE(told.find(aside), std::string::npos) << told;
    EXPECT_NE(told, full);
    // Returning to the healthy store takes the word off the page, so the message belongs to the
    // store in use and not to the panel. It also detaches the panel from the damaged store before
    // that is released.
    panel_->SetDBObj(store_.get());
    EXPECT_EQ(word(), "");
    damaged = CAutoPtr<COADatabase>();
}

// ---- Offline hand-over ------------------------------------------------------------------

TEST_F(MainPanelTest, OfflineHandOverStoresOnceAndShowsWhatIsNew) {
    // Both are already stored as unread. The offline list brings them again, old1 unchanged and
    // old2 as read, next to three messages the store does not know.
    AddOa("old1", "5", "0");
    AddOa("old2", "5", "0");
    std::list<CAutoPtr<COaMsg>> oa;
    for (auto [id, type, status] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"f5", "5", "0"}, {"f17", "17", "0"}, {"f99999", "99999", "0"}, {"old1", "5", "0"}, {"old2", "5", "1"}}) {
        CAutoPtr<COaMsg> m = new COaMsg();
        m->messageid = id;
        m->messagetype = type;
        m->status = status;
        m->createtime = "2024-01-02 03:04:05";
        oa.push_back(m);
    }
    // The two Set calls only hand the lists over; the pages get their messages from
    // PostOfflineMsgs below.
    panel_->SetOfflineOaMsgList(oa);

    std::list<CAutoPtr<CGroupChatMsg>> groups;
    for (auto [jid, type] : std::vector<std::pair<std::string, std::string>>{
             {"nick@group.example.com", "update_nick"},
             {"unknown@group.example.com", "groupchat"},
             {"unknown@group.example.com", "groupchat"}}) {
        CAutoPtr<CGroupChatMsg> g = new CGroupChatMsg();
        g->groupJid = jid;
        g->fromJid = jid + "/bob";
        g->otherJid = jid;
        g->msgType = type;
        g->body = "hi";
        groups.push_back(g);
    }
    panel_->SetOfflineGroupMsgList(groups);
    auto hooks = Hooks();
    EXPECT_EQ(std::count(hooks.begin(), hooks.end(), "system_group_msg:update_oa_group"), 2);

    panel_->PostOfflineMsgs();
    auto calls = Take();
    auto shown = Texts(calls, "JyObject_setNewMessage");
    std::vector<std::string> labels;
    for (auto& text : shown) {
        Json j(text);
        // Group messages come through the same function with "im" as their type. They are left out
        // here and checked through the store further down.
        if (Field(j.Item(0), "fromtype") != "im") labels.push_back(Field(j.Item(0), "itemid") + "=" + j.Text("type"));
    }
    // The order is that of the list. "99999" shows that a type without a category of its own falls
    // into norviktype4. old1 and old2 are absent because the store had them already.
    EXPECT_EQ(labels, (std::vector<std::string>{"f5=norviktype2", "f17=norviktype4", "f99999=norviktype4"}));
    for (const char* id : {"f5", "f17", "f99999"}) EXPECT_TRUE(store_->HasReceivedOaMsg(id)) << id;
    // Read elsewhere while offline: marked read and announced, not shown.
    EXPECT_EQ(store_->GetMsgById("old2", false)->status, "1");
    EXPECT_EQ(store_->GetMsgById("old1", false)->status, "0");
    hooks = Hooks();
    // Raised once and for old2 only, as this is the message whose state changed from unread to
    // read.
    EXPECT_EQ(std::count(hooks.begin(), hooks.end(), "server_oa_msg:server_read:old2"), 1);
    // The two group messages of the unknown group reach the recent list;
    // the nick change does not.
    EXPECT_EQ(Unread("unknown@group.example.com"), 2);
    EXPECT_EQ(Unread("nick@group.example.com"), -1);

    // The lists were emptied.
    panel_->PostOfflineMsgs();
    EXPECT_TRUE(Texts(Take(), "JyObject_setNewMessage").empty());
}

// A backlog counts every message in its conversation's entry, and the
// pages get each conversation once, as its last message left it (its
// count, its preview), in the order of the conversations' last messages.
TEST_F(MainPanelTest, OfflineHandOverShowsEachConversationOnceAsItsLastMessageLeftIt) {
    AddGroup("team@group.example.com", "Team");
    struct Sent {
        const char* peer;
        const char* body;
    } backlog[] = {{"ann@example.com", "a1"}, {"bob@example.com", "b1"},
                   {"ann@example.com", "a2"}, {"team@group.example.com", "t1"},
                   {"bob@example.com", "b2"}, {"ann@example.com", "a3"}};
    std::list<CAutoPtr<CChatMsg>> im;
    std::list<CAutoPtr<CGroupChatMsg>> groups;
    for (const Sent& m : backlog) {
        // The class has to fit the address: group messages are handed over in a list of their own
        // type, and the cast further down is valid because this same condition chose
        // CGroupChatMsg.
        const bool group = IsGroupJid(m.peer);
        CAutoPtr<CChatMsg> msg = group ? new CGroupChatMsg() : new CChatMsg();
        msg->otherJid = m.peer;
        msg->fromJid = group ? std::string(m.peer) + "/carl" : m.peer;
        msg->msgType = group ? "groupchat" : "chat";
        msg->body = m.body;
        msg->dateTime = "2024-01-02 03:04:05";
        if (group)
            groups.push_back(CAutoPtr<CGroupChatMsg>(static_cast<CGroupChatMsg*>(msg.get())));
        else
            im.push_back(msg);
    }
    panel_->SetOfflineImMsgList(im);
    panel_->SetOfflineGroupMsgList(groups);
    Take();
    panel_->PostOfflineMsgs();

    std::vector<std::string> shown;
    for (const std::string& text : Texts(Take(), "JyObject_setNewMessage")) {
        Json j(text);
        ASSERT_EQ(j.Items(), 1) << text;
        shown.push_back(Field(j.Item(0), "itemid") + " " + Field(j.Item(0), "body") + " " +
                        Field(j.Item(0), "unreadmsg"));
    }
    // Bob's last message b2 comes before Ann's a3, so Bob is first although Ann wrote first. The
    // team follows although t1 stood before b2 in the backlog, because group messages are a
    // separate list that is worked through after the chats. The last number is the conversation's
    // count: a1, a2 and a3 give Ann 3.
    EXPECT_EQ(shown, (std::vector<std::string>{"bob@example.com b2 2", "ann@example.com a3 3",
                                               "team@group.example.com t1 1"}));
    EXPECT_EQ(Unread("ann@example.com"), 3);
    EXPECT_EQ(Unread("bob@example.com"), 2);
    EXPECT_EQ(Unread("team@group.example.com"), 1);
}

// ---- Expiry -----------------------------------------------------------------------------

TEST_F(MainPanelTest, ExpiredMessagesAreSoftDeletedAndAnnouncedOnTheHour) {
    // One day in seconds. A message read at 1000 is due at 1000 + 86400 = 87400, which is long
    // past, while an unread one has no read time to count from.
    store_->SetOaMsgSaveTime(86400);
    panel_->SelectExpiredOaMsgList();
    EXPECT_TRUE(Take().empty()) << "nothing expired: no page call";

    AddOa("e1", "5", "1", 1000);   // read long ago
    AddOa("e2", "5", "0", 0);      // unread: kept
    panel_->LoginOk(CAutoPtr<COrgManage>(), OwnJid());  // page loaded: expiry now, then hourly
    auto sent = Texts(Take(), "JyObject_setExpiredOaMessage");
    ASSERT_EQ(sent.size(), 1u);
    Json j(sent[0]);
    ASSERT_EQ(j.Items(), 1);
    EXPECT_EQ(Field(j.Item(0), "itemid"), "e1");
    EXPECT_EQ(Field(j.Item(0), "type"), "norviktype2");
    // The row stays in the store and is only marked in ext1, so GetMsgById still finds it.
    EXPECT_EQ(store_->GetMsgById("e1", false)->ext1, "1");
    EXPECT_EQ(store_->GetMsgById("e2", false)->ext1, "");

    AddOa("e3", "5", "1", 1000);
    // One full period later the timer fires once. The result holds e3 alone, which shows that e1,
    // already marked, is not announced again.
    Win32Model::AdvanceClock(mainpanel::kExpiredPeriodMs);
    sent = Texts(Take(), "JyObject_setExpiredOaMessage");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Field(Json(sent[0]).Item(0), "itemid"), "e3");
}

// A keep time of 0 at login means that no timer is running, so the expiry at the end can only come
// from the timer that the change has started.
TEST_F(MainPanelTest, KeepTimeChangeFromAnotherThreadRestartsTheHourlyTimer) {
    // Keep time 0 at login: no hourly timer yet.
    store_->SetOaMsgSaveTime(0);
    panel_->LoginOk(CAutoPtr<COrgManage>(), OwnJid());
    Take();
    // The number counts days and the "d" may be missing: "7" gives 7 * 86400 = 604800 seconds. A
    // text without a number gives 0, which stands for no expiry.
    struct Case {
        const char* value;
        int64_t seconds;
    } cases[] = {{"30d", 30 * 86400LL}, {"7", 7 * 86400LL}, {"d", 0}, {"1d", 86400}};
    for (const Case& c : cases) EXPECT_EQ(mainpanel::KeepSecondsOf(c.value), c.seconds) << c.value;

    // The settings window raises it on the renderer thread.
    std::thread raiser([] { hook_RunHookMsg("saveMessageTime", "", const_cast<char*>("1d")); });
    raiser.join();
    // The new time is stored by the time the hook returns, even though it was raised on another
    // thread; the timer, by contrast, waits for the frame's queue.
    EXPECT_EQ(store_->GetOaMsgSaveTime(), 86400);
    auto calls = Take();  // the frame's thread sets timer 2008 here
    EXPECT_EQ(Texts(calls, "JyObject_setMsgSaveTime").size(), 1u);
    AddOa("x1", "17", "1", 1000);
    Win32Model::AdvanceClock(mainpanel::kExpiredPeriodMs);
    auto sent = Texts(Take(), "JyObject_setExpiredOaMessage");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Field(Json(sent[0]).Item(0), "type"), "norviktype4");
}

// ---- The OA message manager reaches the panel ---------------------------------------

TEST_F(MainPanelTest, NewAndReadOaMessagesOfTheManagerReachThePage) {
    // The manager is not given the panel, only the store. What the page receives below therefore
    // shows that the two are connected through the hooks or the store's own changes.
    CAutoPtr<COaMsgManage> manager(new COaMsgManage());
    manager->SetDbInfo(store_.get());
    CAutoPtr<COaMsg> m = new COaMsg();
    m->messageid = "live1";
    m->messagetype = "5";
    m->sendmemberid = "m7";
    m->createtime = "2024-01-02 03:04:05";
    manager->SaveOaMessage(m, true);
    auto shown = Texts(Take(), "JyObject_setNewMessage");
    ASSERT_EQ(shown.size(), 1u);
    Json j(shown[0]);
    EXPECT_EQ(j.Text("type"), "norviktype2");
    EXPECT_EQ(j.Text("unreadCount"), "0");
    EXPECT_EQ(Field(j.Item(0), "fromjid"), "m7@example.com");
    EXPECT_FALSE(Field(j.Item(0), "timestamp").empty());

    // Stored again: not shown again.
    manager->SaveOaMessage(m, true);
    EXPECT_TRUE(Texts(Take(), "JyObject_setNewMessage").empty());

    // Read in another window: the panel's entry is cleared.
    manager->SetMsgIsRead("live1");
    // Both the id and the category are needed, as the page keeps its entries by category; type "5"
    // belongs to norviktype2.
    auto ignored = Texts(Take(), "JyObject_setIgnoreMessage");
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_EQ(Json(ignored[0]).Text("ignroID"), "live1");
    EXPECT_EQ(Json(ignored[0]).Text("ignrotype"), "norviktype2");
}

// ---- Page operations ----------------------------------------------------------------------

TEST_F(MainPanelTest, OperationsAreChosenByArgumentCount) {
    AddOa("n1", "5");
    AddOa("n2", "5");

    // Answered on the calling thread.
    struct Answer {
        const char* group;
        const char* broadcast;
        const char* key;
        const char* status;
        const char* noticeMod;
    };
    // For the group status only the word "no" switches off; an empty value counts as "yes". The
    // notice module is the other way round: it needs broadcast "on" and the key "yes" together,
    // and an empty value in either gives "false".
    for (const Answer& c : {Answer{"", "on", "yes", "yes", "true"}, Answer{"no", "on", "no", "no", "false"},
                            Answer{"yes", "", "yes", "yes", "false"}, Answer{"", "on", "", "yes", "false"}}) {
        wirelink_setServerInfo("mod_group", c.group);
        wirelink_setServerInfo("oa_norvik_broadcast", c.broadcast);
        wirelink_setServerInfo("notice_privilige_key", c.key);
        EXPECT_EQ(CallPanel({"getGroupStatus"}), c.status) << c.group;
        EXPECT_EQ(CallPanel({"getNoticeMod"}), c.noticeMod) << c.broadcast << "/" << c.key;
    }
    // These two settings are process-wide and TearDown does not touch them, so they are emptied
    // here for the tests that follow.
    wirelink_setServerInfo("oa_norvik_broadcast", "");
    wirelink_setServerInfo("notice_privilige_key", "");

    // One argument: marked read and opened at once.
    EXPECT_EQ(CallPanel({"showNoticeInfo", "n1"}), "<none>");
    EXPECT_EQ(OaStatus("n1"), "1");
    ASSERT_EQ(Commands("show_notice_wnd").size(), 1u);
    EXPECT_EQ(Commands("show_notice_wnd")[0].text, "n1");
    // Two arguments: the worker opens it without marking it read.
    CallPanel({"showNoticeInfo", "n2", "x"});
    // The operation runs on a worker, so the command is waited for. The first call of
    // showNoticeInfo with one argument is done when CallPanel returns and is checked at once.
    EXPECT_TRUE(RunUntil([] { return Commands("show_notice_wnd").size() == 2; }));
    EXPECT_EQ(Commands("show_notice_wnd")[1].text, "n2");
    EXPECT_EQ(Commands("show_notice_wnd")[1].n, 1);
    EXPECT_EQ(OaStatus("n2"), "0");

    // An unusable OA link: the error command with no data; nothing read.
    wirelink_setServerInfo("linkQ7Status", "10");
    EXPECT_EQ(CallPanel({"openNorvikMsg", "n2", "http://oa.example.com/x"}), "<none>");
    wirelink_setServerInfo("linkQ7Status", "");
    ASSERT_EQ(Commands("opend_q7_msg").size(), 1u);
    EXPECT_EQ(Commands("opend_q7_msg")[0].text, "");
    EXPECT_EQ(OaStatus("n2"), "0");

    // Windows of the main program: posted to the hidden main window.
    CallPanel({"showAbout"});
    CallPanel({"showSettingWnd"});
    Win32Model::PumpMessages();
    {
        std::lock_guard<std::mutex> g(g_seenLock);
        ASSERT_EQ(g_hiddenMsgs.size(), 2u);
        EXPECT_EQ(g_hiddenMsgs[0].msg, 1530u);
        EXPECT_EQ(g_hiddenMsgs[1].msg, 1524u);
        EXPECT_EQ(g_hiddenMsgs[1].w, 0u);
        EXPECT_EQ(g_hiddenMsgs[1].l, 0);
    }

    // The groups part answers nothing until it exists; the tree answers "0" to an operation it does not know; four values do
    // nothing at all.
    Take();  // the counts the store's changes bring come first
    ClearCommands();
    EXPECT_EQ(CallPanel({"oatree", "getRoot"}), "0");
    EXPECT_EQ(CallPanel({"group", "getRoot"}), "<none>");
    EXPECT_EQ(CallPanel({"sendCountToC", "im", "3", "extra"}), "<none>");
    EXPECT_EQ(CallPanel({"showNoticeInfo", "n2", "a", "b"}), "<none>");
    Win32Model::PumpMessages();
    // That nothing happens cannot be waited for, so a worker that was started by mistake gets 50
    // ms and a second pump to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Win32Model::PumpMessages();
    EXPECT_TRUE(Commands("msg_num_change").empty());
    EXPECT_TRUE(Commands("show_notice_wnd").empty());
    CallPanel({"sendCountToC", "im", "3"});
    // The same operation with three values does work, which proves that the fourth value and not
    // the operation was the reason for the silence above.
    ASSERT_EQ(Commands("msg_num_change").size(), 1u);
    EXPECT_EQ(Commands("msg_num_change")[0].n, 3);
}

// The history and the person card take the address and a number, as the
// page passes them; a text where the number goes is refused.
TEST_F(MainPanelTest, HistoryAndCardTakeAnAddressAndANumber) {
    const std::string bob = "bob@example.com";
    // The counter runs on over the life of the panel, so the test compares with its value at the
    // start.
    const uint64_t refused = panel_->RefusedCalls();
    EXPECT_EQ(CallPanelValues({"showHistoryWnd", bob, 2}), "<none>");
    ASSERT_EQ(Commands("showChatHistoryWnd").size(), 1u);
    EXPECT_EQ(Commands("showChatHistoryWnd")[0].text, bob);
    EXPECT_EQ(Commands("showChatHistoryWnd")[0].n, 2);
    CallPanelValues({"showItemInfo", bob, 240});
    EXPECT_EQ(panel_->RefusedCalls(), refused);

    CallPanelValues({"showHistoryWnd", bob, "0"});
    CallPanelValues({"showItemInfo", bob, "240"});
    // Both calls are counted as refused and neither reaches its target: the history command is
    // still the one from before.
    EXPECT_EQ(panel_->RefusedCalls(), refused + 2);
    EXPECT_EQ(Commands("showChatHistoryWnd").size(), 1u);
}

TEST_F(MainPanelTest, FriendsTabIsRoutedAndItsPostsReachThePageThroughTheTree) {
    // Replaces the tab's waiting time with a function that returns at once, so the login of the
    // tab does not hold up the test.
    CMainPanelFriendsWnd::SetSettleWait([](int) {});  // no friends service here
    CallPanel({"loadComplete"});
    panel_->LoginOk(CAutoPtr<COrgManage>(), OwnJid());
    EXPECT_EQ(CallPanel({"friends", "isfriends", "nobody@example.com"}), "false");
    // The tab's login loaded the store and made the default group.
    ASSERT_TRUE(RunUntil([] {
        // The tab's store is loaded on a worker. The default group is the last visible sign of
        // that, so the checks below start from a settled state.
        FriendsGroupList groups;
        GetMainPanelFriendsWnd().Manage().GetGroupList(groups);
        return !groups.empty();
    }));
    // A rename whose name is left out, and an operation the tab has no row
    // for (refused by the table), change nothing.
    auto ownGroupName = [] {
        FriendsGroupList groups;
        GetMainPanelFriendsWnd().Manage().GetGroupList(groups);
        return groups.front()->groupname;
    };
    const std::string name = ownGroupName();
    const uint64_t refused = panel_->RefusedCalls();
    EXPECT_EQ(CallPanel({"friends", "modifygroup", OwnJid()}), "<none>");
    EXPECT_EQ(CallPanel({"friends", "nosuchop", "x"}), "<none>");
    // The counter grows by one and not by two: the rename without a name is a known operation that
    // does nothing, while "nosuchop" is not in the table and is refused. The refusal names the
    // operation.
    EXPECT_EQ(panel_->RefusedCalls(), refused + 1);
    EXPECT_NE(panel_->LastRefusal().find("nosuchop"), std::string::npos) << panel_->LastRefusal();
    EXPECT_EQ(ownGroupName(), name);
    Take();
    EXPECT_EQ(CallPanel({"friends", "getallfriends"}), "<none>");
    auto all = WaitPageCall("friends_GetAllFriends");
    ASSERT_EQ(all.size(), 1u);
    // cJSON's formatted output puts a tab between the colon and the value, which is why the
    // searched text contains one. The default group's id is the user's own address.
    EXPECT_NE(all[0].find("\"groupID\":\t\"" + OwnJid() + "\""), std::string::npos) << all[0];
    // The hook takes a writable pointer, so the address is a string of its own that outlives the
    // call. The page gets it as plain text and not as JSON.
    std::string jid = "gone@example.com";
    hook_RunHookMsg("delete_friends", "delete_member", jid.data());
    EXPECT_EQ(WaitPageCall("delete_friends_member"), std::vector<std::string>{jid});
}

TEST_F(MainPanelTest, WorkerOperationsReachTheirTargets) {
    AddRecent("bob@example.com", 2);
    AddMember("carol@example.com", "Carol");
    // Adding the entry changed the store, and the panel answers such a change with new counts by
    // itself. They are taken away here, so the one counted next belongs to the request.
    Take();

    CallPanel({"getUnReadCount"});
    EXPECT_EQ(WaitPageCall("JyObject_setUnReadCount").size(), 1u);

    // The page passes a member id, the command carries the address: the worker looks "id-Carol" up
    // in the store and finds Carol's row.
    CallPanel({"openNewChatWndByMember", "id-Carol"});
    ASSERT_TRUE(RunUntil([] { return !Commands("openNewChatWnd").empty(); }));
    EXPECT_EQ(Commands("openNewChatWnd")[0].text, "carol@example.com");

    CallPanel({"setTopMessage", "im", "bob@example.com"});
    ASSERT_TRUE(RunUntil([] { return !Commands("mainPostTopUnTopToTrayMsgList").empty(); }));
    EXPECT_EQ(Commands("mainPostTopUnTopToTrayMsgList")[0].text, "im|bob@example.com");
    EXPECT_EQ(Commands("mainPostTopUnTopToTrayMsgList")[0].n, 0);

    // The user's own choice: sent, and the automatic flag cleared.
    wirelink_sendPresence("1");
    CallPanel({"setonline", "4"});
    ASSERT_TRUE(RunUntil([] { return wirelink_getPresence() == "4"; }));
    ASSERT_TRUE(RunUntil([] { return !Commands("user_online_update").empty(); }));
    EXPECT_FALSE(panel_->IsPresenceChangedAutomatically());
    wirelink_sendPresence("1");
}

// A burst of new messages asks for the counts after each one: one count
// runs, one more waits, instead of a worker per request.
TEST_F(MainPanelTest, UnreadCountsAskedInABurstAreCoalesced) {
    AddRecent("bob@example.com", 2);
    Take();
    // None of these calls pumps the queue, so the requests pile up before the first count can
    // reach the page.
    for (int i = 0; i < 1000; ++i) CallPanel({"getUnReadCount"});
    std::vector<std::string> counts = WaitPageCall("JyObject_setUnReadCount");
    // Another 400 ms of listening for stragglers. The single call shows that the burst was merged
    // and not just slow to arrive.
    for (int i = 0; i < 40; ++i) {
        auto more = Texts(Take(), "JyObject_setUnReadCount");
        counts.insert(counts.end(), more.begin(), more.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(counts.size(), 1u);
    // Asked again once that ran: counted again, as the store is now.
    AddRecent("carol@example.com", 3);
    Take();  // the store's change brought the counts already
    CallPanel({"getUnReadCount"});
    auto again = WaitPageCall("JyObject_setUnReadCount");
    ASSERT_EQ(again.size(), 1u);
    // Bob's 2 and Carol's 3 make 5. The new number shows that the later request counted again
    // instead of repeating the former result.
    EXPECT_NE(again[0].find("\"5\""), std::string::npos) << again[0];
}

// ---- Searches -----------------------------------------------------------------------------

TEST_F(MainPanelTest, SearchesSendKeysInOrderAndAnEmptyListForNoMatch) {
    AddMember("carol@example.com", "Carol");
    AddOa("s1", "5");
    Take();
    // Joins the keys in the order of the JSON text, each with a comma behind it. The expected
    // strings therefore end in a comma and fail on a missing, an additional or a moved key.
    auto keys = [](cJSON* item) {
        std::string out;
        for (cJSON* c = item ? item->child : nullptr; c; c = c->next) out += std::string(c->string) + ",";
        return out;
    };

    panel_->GetMemberInfoWithLike("Carol");
    auto people = Texts(Take(), "JyObject_setSearchResult");
    ASSERT_EQ(people.size(), 1u);
    Json p(people[0]);
    EXPECT_EQ(p.Text("type"), "people");
    EXPECT_EQ(p.Text("searchtext"), "Carol");
    ASSERT_EQ(p.Items(), 1);
    EXPECT_EQ(keys(p.Item(0)), "id,name,photo,accountName,online,datetime,messageLink,messagetype,");
    EXPECT_EQ(Field(p.Item(0), "id"), "carol@example.com");
    EXPECT_EQ(Field(p.Item(0), "online"), "0");

    panel_->GetOaMsgWithLike("about s1");
    auto oa = Texts(Take(), "JyObject_setSearchResult");
    ASSERT_EQ(oa.size(), 1u);
    Json o(oa[0]);
    EXPECT_EQ(o.Text("type"), "norvik");
    ASSERT_EQ(o.Items(), 1);
    // An OA hit has no "online", as it is a message and not a person; the other keys come in the
    // same order as for people.
    EXPECT_EQ(keys(o.Item(0)), "id,name,photo,accountName,datetime,messageLink,messagetype,");
    EXPECT_EQ(Field(o.Item(0), "id"), "s1");
    EXPECT_EQ(Field(o.Item(0), "name"), "about s1");

    // A keyword with quotes and wildcards matches nothing and breaks nothing.
    for (const char* text : {"nobody", "x' OR '1'='1", "%_"}) {
        // "%_" would match any name if it were taken as a pattern, and the text with the quotes
        // would match every row if it became part of the statement. An empty list for both, with
        // the text sent back unchanged, shows that they are treated as plain characters.
        panel_->GetMemberInfoWithLike(text);
        panel_->GetOaMsgWithLike(text);
        auto none = Texts(Take(), "JyObject_setSearchResult");
        ASSERT_EQ(none.size(), 2u) << text;
        for (auto& t : none) {
            EXPECT_EQ(Json(t).Items(), 0) << text;
            EXPECT_EQ(Json(t).Text("searchtext"), text);
        }
    }
}

// The name under which a photo is saved is taken from the stored photo text: the part behind "&",
// or the whole text if there is none. "k1&pic.png" is saved as "pic.png". A part that leads to
// another folder, like "../y", starts no download at all.
TEST_F(MainPanelTest, MissingPhotosAreFetchedOnlyUnderSafeNames) {
    AddMember("carol@example.com", "Carol");
    struct Case {
        const char* group;
        const char* photo;
        const char* file;  // "" when nothing is downloaded
    };
    const Case cases[] = {{"g1@group.example.com", "plainname", "plainname"},
                          {"g2@group.example.com", "k1&pic.png", "pic.png"},
                          {"g3@group.example.com", "../../x&../y", ""},
                          {"g4@group.example.com", "", ""}};
    for (const Case& c : cases) {
        CAutoPtr<CGroupInfo> g = new CGroupInfo();
        g->groupID = c.group;
        g->name = c.group;
        g->type = "4";
        g->photo = c.photo;
        store_->insertGroupInfo(g.get());
    }
    for (const Case& c : cases) {
        ClearCommands();
        panel_->LoadErrorPhoto(c.group, "");
        auto sent = Commands("up_group_photo");
        if (!*c.file) {
            EXPECT_TRUE(sent.empty()) << c.photo;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.photo;
        // Matches the order in which the recorder joins the fields: direction, kind, peer and file
        // name. What follows the prefix is the URL.
        std::string prefix = std::string("DOWN|group_photo|") + c.group + "|" + c.file + "|";
        EXPECT_EQ(sent[0].text.substr(0, prefix.size()), prefix);
        EXPECT_NE(sent[0].text.find("/download/photo="), std::string::npos);
        std::string url = sent[0].text.substr(prefix.size());
        // An "&" would end the photo parameter within the address, so "k1&pic.png" must be
        // encoded. The file name in the prefix is the part already cut out.
        EXPECT_EQ(url.find('&'), std::string::npos) << "the photo text is encoded: " << url;
    }
    ClearCommands();
    panel_->LoadErrorPhoto("carol@example.com", "");
    ASSERT_EQ(Commands("download_person_photo").size(), 1u);
    EXPECT_EQ(Commands("download_person_photo")[0].text, "carol@example.com");
    // Without a member row there is nobody to fetch a photo for, so the count stays at Carol's one
    // command.
    panel_->LoadErrorPhoto("nobody@example.com", "");
    EXPECT_EQ(Commands("download_person_photo").size(), 1u);
}

// ---- Presence ----------------------------------------------------------------------------

TEST_F(MainPanelTest, IdleAndFullScreenMovePresenceAndBack) {
    wirelink_sendPresence("1");
    panel_->LoginOk(CAutoPtr<COrgManage>(), OwnJid());
    // The timer of the login ticks every six seconds.
    Win32Model::SetIdleMilliseconds(600001 - 6000);
    Win32Model::AdvanceClock(6000);
    EXPECT_EQ(wirelink_getPresence(), "2");
    EXPECT_TRUE(panel_->IsPresenceChangedAutomatically());
    Win32Model::SetIdleMilliseconds(0);
    Win32Model::AdvanceClock(6000);
    EXPECT_EQ(wirelink_getPresence(), "1");
    EXPECT_FALSE(panel_->IsPresenceChangedAutomatically());
    panel_->Logout();
    // With the login's timer gone, AdvanceClock moves the time without running the rule, and each
    // tick below is exactly one evaluation.
    KillTimer(panel_->m_hWnd, 2026);  // the ticks below are called directly
    Win32Model::AdvanceClock(100);

    Win32Model::ForeignWindow spec;
    // A window of another program that covers the whole 1920 x 1080 screen and is top-most, which
    // the rule takes as full screen. Hiding it is the way the test ends full screen.
    spec.rect = RECT{0, 0, 1920, 1080};
    spec.insertAfter = HWND_TOPMOST;
    spec.exeName = L"player.exe";
    HWND full = Win32Model::CreateForeignWindow(spec);
    // The idle time is set to 0 after the advance, since the clock's step would otherwise count as
    // idle time and the away rule would act instead of the one for full screen.
    auto tick = [&](uint32_t advance) {
        Win32Model::AdvanceClock(advance);
        Win32Model::SetIdleMilliseconds(0);
        panel_->CheckIdleAndFullScreen();
        return wirelink_getPresence();
    };
    // Full screen starts the deadline; a short normal window keeps it.
    EXPECT_EQ(tick(0), "1");
    EXPECT_EQ(tick(300000), "1");
    ShowWindow(full, SW_HIDE);
    EXPECT_EQ(tick(1000), "1");
    ShowWindow(full, SW_SHOW);
    EXPECT_EQ(tick(299000), "1");
    // Counted from the first tick: 300000 + 1000 + 299000 = 600000 is not yet enough, and one more
    // millisecond is. The second without full screen in the middle has not moved the deadline.
    EXPECT_EQ(tick(1), "3");
    EXPECT_TRUE(panel_->IsPresenceChangedAutomatically());
    ShowWindow(full, SW_HIDE);
    EXPECT_EQ(tick(6000), "1");
    ShowWindow(full, SW_SHOW);

    // Idle and full screen together: away first, then back to "1" even
    // under full screen, and the busy rule starts over.
    Win32Model::AdvanceClock(6000);
    Win32Model::SetIdleMilliseconds(700000);
    panel_->CheckIdleAndFullScreen();
    EXPECT_EQ(wirelink_getPresence(), "2");
    panel_->CheckIdleAndFullScreen();
    EXPECT_EQ(wirelink_getPresence(), "2");
    // The user is back, so the away state ends although the window still fills the screen. The
    // busy state does not follow at once: the next tick starts a new deadline, and again 600000 ms
    // are too few and 600001 enough.
    EXPECT_EQ(tick(6000), "1");
    EXPECT_EQ(tick(6000), "1");  // a new deadline starts here
    EXPECT_EQ(tick(600000), "1");
    EXPECT_EQ(tick(1), "3");
    ShowWindow(full, SW_HIDE);
    EXPECT_EQ(tick(6000), "1");

    // A status the user chose is never changed.
    for (const char* chosen : {"2", "3", "4"}) {
        wirelink_sendPresence(chosen);
        Win32Model::AdvanceClock(6000);
        Win32Model::SetIdleMilliseconds(900000);
        panel_->CheckIdleAndFullScreen();
        EXPECT_EQ(wirelink_getPresence(), chosen);
        Win32Model::SetIdleMilliseconds(0);
        panel_->CheckIdleAndFullScreen();
        EXPECT_EQ(wirelink_getPresence(), chosen);
    }
    Win32Model::DestroyForeignWindow(full);
    wirelink_sendPresence("1");
}

// One person with posts in two departments of the same unit. The tree's nodes on the way up are
// d1, u1 and d2, u1, and the page must get u1 once, or it would update the same node twice.
TEST_F(MainPanelTest, OnlineStatusListsEachNodeOnceAndLinkStateReachesThePage) {
    // The path is built from groups of six digits, one per level, so a department's path starts
    // with that of its unit. This is how the nodes above a member are found.
    auto node = [&](const char* id, const char* type, const char* path, const char* parent) {
        CAutoPtr<CUnitAndDepartment> n = new CUnitAndDepartment();
        n->itemID = id;
        n->name = id;
        n->type = type;
        n->path = path;
        n->parentPath = parent;
        store_->insertUnitAndDepartment(n.get());
    };
    node("u1", "Account", "000001", "");
    node("d1", "Department", "000001000001", "000001");
    node("d2", "Department", "000001000002", "000001");
    // The same address and member id with two departments: presence belongs to the address, so one
    // change affects both rows.
    for (const char* dept : {"d1", "d2"}) {
        CAutoPtr<CMemberInfo> m = new CMemberInfo();
        m->jid = "dana@example.com";
        m->name = "Dana";
        m->posttype = "Main";
        m->orgAccountid = "u1";
        m->departmentid = dept;
        m->memberid = "id-Dana";
        m->visible = "0";
        store_->insertMemberInfo(m.get());
    }
    Win32Model::PumpMessages();
    Take();
    panel_->SetUserOnlineStatus("dana@example.com");
    auto online = Texts(Take(), "online");
    ASSERT_EQ(online.size(), 1u);
    std::string text = online[0];
    // This function's text has no "MSG" around it, so one is added to let the Json helper read it.
    Json j("{\"MSG\":" + text + "}");
    EXPECT_EQ(j.Text("id"), "dana@example.com");
    cJSON* oa = cJSON_GetObjectItemCaseSensitive(j.Msg(), "oa");
    std::vector<std::string> ids;
    for (cJSON* o = oa ? oa->child : nullptr; o; o = o->next) {
        ids.push_back(Field(o, "itemID"));
        cJSON* size = cJSON_GetObjectItemCaseSensitive(o, "size");
        cJSON* count = cJSON_GetObjectItemCaseSensitive(o, "count");
        ASSERT_TRUE(cJSON_IsNumber(size) && cJSON_IsNumber(count));
        // "size" is the number of those online and "count" the number of members, so the first can
        // never be larger.
        EXPECT_LE(size->valueint, count->valueint);
    }
    // The first department with its unit, then the second. The unit is not repeated behind d2.
    EXPECT_EQ(ids, (std::vector<std::string>{"d1", "u1", "d2"}));

    // Link state: through the program's panel-call entry too.
    Take();
    panel_->SetLinkStatus(0);
    panel_->SetLinkStatus(3);
    // Calls the panel through the entry that its creator installed, as the main program does. The
    // page knows fewer states than the program: 0 arrives as "1", and both 3 and 7 arrive as "3".
    ProgramState().Calls().mainPanelSetLinkStatus(7);
    auto sent = Texts(Take(), "JyObject_setOutLineMessage");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(Json(sent[0]).Text("msgType"), "1");
    EXPECT_EQ(Json(sent[1]).Text("msgType"), "3");
    EXPECT_EQ(Json(sent[2]).Text("msgType"), "3");
}

}  // namespace
