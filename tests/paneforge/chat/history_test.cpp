// The history window end to end, beside the chat window: both made by the
// program's creators on the headless engine with scripted pages
// ("jy_msg_record.html", "dialog.html"), a real store seeded per test, the
// real Hook registry, the warning box's page, and the main callback
// recorded. Covers the dispatcher and its work items, removal, counts and
// pages of both windows, OA history, the recent list and literal searches.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include "ChatHistoryWnd.h"
#include "ChatTestEnv.h"
#include "OpenFiles.h"
#include "WarnMessage.h"
#include "WirelinkInternal.h"

using namespace chattest;
using SELF_TOOLKIT::CAutoPtr;

namespace {

// Guards g_workers. RecordingStarter appends to the list, SetUp clears it and Workers() copies it,
// and all three take this lock, so the starter need not run on the test's own thread.
std::mutex g_workLock;
// The order is that of the start calls, not of completion. The list outlives a test, which is why
// SetUp empties it.
std::vector<std::string> g_workers;  // names of the items a worker started for

// Stands in for the program's own way of starting a worker: it notes the item's name, then runs
// the item on a real thread. The name is read before the thread exists, so nothing here touches
// the item once the worker may be using it. Nothing here waits for the thread either; WaitWorkers
// does that through the manager's reference count.
int RecordingStarter(SELF_TOOLKIT::ThreadProc proc, void* item) {
    {
        std::lock_guard<std::mutex> g(g_workLock);
        g_workers.push_back(CPageWnd::WorkerWhat(item));
    }
    SELF_TOOLKIT::CThreadObj t;
    // A failed start becomes -1 for the caller, and the name noted above stays in the list even
    // then.
    if (SELF_TOOLKIT::CThreadObj::Start(&t, nullptr, proc, item) != 0) return -1;
    SELF_TOOLKIT::CThreadObj::Close(&t);
    return 0;
}

// The warning box's page: it answers "ok" at once.
struct TipPage : CefHeadless::ScriptedPage {
    void OnLoad(CefHeadless::PageScope& page) override { page.CallEntry({"loadComplete"}); }
    void OnScript(CefHeadless::PageScope& page, const std::string& code) override {
        CefHeadless::ScriptedPage::OnScript(page, code);
        // The script that puts the text into the box is also the cue to answer. The base class has
        // had it first, and no test has to close a box by hand.
        if (code.find("JyToTipObj_setNewTip") != std::string::npos) page.CallEntry({"setResult", "ok"});
    }
};

// Turns wide text into UTF-8 so that it can be compared with page texts and opened paths, which
// are byte strings. It expects values up to U+FFFF, one to three bytes each: U+00E9 gives C3 A9,
// and U+4E2D gives E4 B8 AD.
std::string Utf8(const std::wstring& w) {
    std::string out;
    for (wchar_t c : w) {
        // wchar_t is signed on some platforms; as an unsigned value it compares correctly with the
        // limits below.
        uint32_t u = uint32_t(c);
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        } else {
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// One parsed JSON text.
struct Json {
    // Text that does not parse leaves root null. The cJSON lookups accept null and return null, so
    // a bad answer shows up as "<missing>" in Text and not as a crash.
    explicit Json(const std::string& text) : root(cJSON_Parse(text.c_str())) {}
    ~Json() { cJSON_Delete(root); }
    // A copy would free the same tree a second time.
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;
    cJSON* Msg() const { return cJSON_GetObjectItemCaseSensitive(root, "MSG"); }
    // Most answers carry an array in MSG and are read through this; the hook events send a plain
    // object there and are read through Msg(). The nodes belong to this holder, so it must outlive
    // them. A temporary Json inside one expression is enough for Text, which returns a copy.
    cJSON* First() const { return cJSON_GetArrayItem(Msg(), 0); }
    cJSON* root;
};

// Numbers get a "#" in front so that a test can tell the number 4 ("#4") from the string "4". An
// absent key, a null object or a value of another kind gives "<missing>".
std::string Text(const cJSON* o, const char* key) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(o, key);
    if (cJSON_IsString(v)) return v->valuestring;
    if (cJSON_IsNumber(v)) return "#" + std::to_string(v->valueint);
    return "<missing>";
}

// Keeps the order of the members, so comparing two lists also checks the order in which the keys
// were written. The argument must be an object or null: elements of an array have no name to copy.
std::vector<std::string> Keys(const cJSON* o) {
    std::vector<std::string> out;
    for (const cJSON* c = o ? o->child : nullptr; c; c = c->next) out.push_back(c->string);
    return out;
}

// Gives "21/2" for 21 messages on 2 pages. Since Text would write numbers as "#21", an expected
// "21/2" also pins that both values are sent as strings.
std::string CountOf(const std::string& answer) {
    Json j(answer);
    return Text(j.First(), "count") + "/" + Text(j.First(), "pages");
}

}  // namespace

// Adds the history window to the chat window of ChatEnv, both over the same store. HCall speaks as
// the history page and the inherited Call as the chat page, so a test can put one question to
// both. Work reaches the test by three routes: the call's own answer, scripts sent to the page
// (HReceived) and the recorded main callback (Callbacks).
class HistoryEnv : public ChatEnv {
protected:
    // The order matters. The pages are registered and the worker starter is in place before the
    // window is created, because creating it loads its page. The callback and the store are set
    // before the login, which makes use of them. The reference count is read last, when things are
    // quiet.
    void SetUp() override {
        ChatEnv::SetUp();
        // A failed ASSERT in the base class leaves only the base function, so it has to be asked
        // for here.
        if (HasFatalFailure()) return;
        CefHeadless::RegisterPage("file://" + programDir_ + "/html/jy_msg_record.html",
                                  [] { return std::make_unique<DialogPage>(); });
        CefHeadless::RegisterPage("file://" + programDir_ + "/html/norvik_tooltip.html",
                                  [] { return std::make_unique<TipPage>(); });
        SetCreateWarnMessageCallback(CreateWarnMessageWnd);
        {
            std::lock_guard<std::mutex> g(g_workLock);
            g_workers.clear();
        }
        CPageWnd::SetWorkerStarter(&RecordingStarter);
        CreateChatHistoryWnd(nullptr);
        history_ = HistoryManager();
        ASSERT_TRUE(history_);
        ASSERT_TRUE(history_->m_hWnd);
        ASSERT_TRUE(CefHeadless::WaitIdle());
        history_->SetMainCallbackFunc(&RecordingMainCallback);
        history_->SetDBObj(db_);
        history_->LoginOK(OwnJid());
        Settle();
        // The count with no worker running. Taken any earlier, it could include a reference that
        // is about to go, and WaitWorkers would then wait for the wrong number.
        refs_ = history_->m_ref.Value();
    }

    // Undoes SetUp from the top down: workers finish first, while the manager and the store are
    // still there, then the windows go, then the manager. The checks that follow need the manager
    // gone, so they come after its release.
    void TearDown() override {
        WaitWorkers();
        CPageWnd::SetWorkerStarter(nullptr);
        // Drops the fixture's own reference, so that it does not keep the manager alive past
        // ReleaseHistoryManager.
        history_ = CAutoPtr<CChatHistoryWndManage>();
        ChatEnv::TearDown();
        ReleaseHistoryManager();
        // Gone with its Hook slots: no event reaches a destroyed manager.
        EXPECT_EQ(g_pHistoryWndManage.load(), nullptr);
        // The result is the number of handlers that ran, so 0 shows that no slot is left for this
        // event.
        EXPECT_EQ(hook_RunHookMsg("notice_cancel_msg", "success", nullptr), 0);
        SetCreateWarnMessageCallback(nullptr);
        // These session values belong to the process and not to the fixture. The dispatcher test
        // changes both, and without this reset the next test would start with its answers.
        wirelink_setServerInfo("mod_group", "");
        std::lock_guard<std::mutex> g(wl::StateMutex());
        wl::ServerInfo()->func_version.clear();
    }

    // One round of each queue: the page's calls run, the window messages they posted are handled,
    // and the scripts those sent reach the page. Without the second wait a test could look for a
    // script still on its way. It does not wait for worker threads.
    void Settle() {
        CefHeadless::WaitIdle();
        Win32Model::PumpMessages();
        CefHeadless::WaitIdle();
    }
    // A running worker holds a reference to the manager, so the count is back at refs_ when the
    // last one is done. A test must therefore not keep a reference of its own across this call.
    // The message loop runs meanwhile, since a worker may need the window's thread to get on.
    void WaitWorkers() {
        if (history_) {
            ASSERT_TRUE(Win32Model::RunLoopUntil([&] { return history_->m_ref.Value() == refs_; }));
        }
        // Handles what the workers posted just before they ended.
        Settle();
    }

    CefRefPtr<CefBrowser> HistoryBrowser() { return history_->m_pViewgate2->GetCefHandle()->GetMainBrowser(); }

    // One call of the history page; its answer. Posted work is then handled.
    std::string HCall(const std::vector<std::string>& args) {
        size_t index;
        {
            std::lock_guard<std::mutex> g(Page().m);
            index = Page().pending.size();
            Page().pending.push_back(args);
        }
        // Page().m was released with the block above, so a page handler that takes it can run.
        HistoryBrowser()->GetMainFrame()->ExecuteJavaScript("call:" + std::to_string(index), "", 0);
        EXPECT_TRUE(CefHeadless::WaitIdle());
        std::string out;
        {
            std::lock_guard<std::mutex> g(Page().m);
            auto it = Page().results.find(index);
            out = it == Page().results.end() ? "<not run>" : it->second;
        }
        // Comes after the answer is read, so the result is what the call itself returned and not
        // something that posted work did later.
        Settle();
        return out;
    }

    // Picks one function's calls out of everything the history browser was sent, in the order of
    // arrival. The list is cumulative: the voice test sees 2 entries, then 3, then 4. Tests
    // therefore compare sizes or look at back().
    std::vector<CefHeadless::ReceivedCall> HReceived(const std::string& function) {
        CefHeadless::WaitIdle();
        std::vector<CefHeadless::ReceivedCall> out;
        for (auto& r : CefHeadless::Received(HistoryBrowser()->GetIdentifier()))
            if (r.function == function) out.push_back(r);
        return out;
    }

    std::vector<std::string> Workers() {
        std::lock_guard<std::mutex> g(g_workLock);
        return g_workers;
    }

    // Texts of every warning box shown so far.
    std::vector<std::string> Boxes() {
        std::vector<std::string> out;
        // The test does not know which browser a box was given, so it tries the ids 1 to 199 and
        // picks out the calls that set a box's text. The result follows browser ids and keeps
        // growing through a test, which lets tests compare sizes before and after.
        for (int id = 1; id < 200; ++id)
            for (auto& r : CefHeadless::Received(id))
                if (r.function == "JyToTipObj_setNewTip") out.push_back(r.text);
        return out;
    }
    // Looks for the words anywhere in the script's text, because the box receives them wrapped in
    // other data.
    bool BoxSaid(const std::wstring& text) {
        for (auto& b : Boxes())
            if (b.find(Utf8(text)) != std::string::npos) return true;
        return false;
    }

    // Store seeds.
    int next_ = 0;
    // Builds a message without storing it, so that a test can still change fields. The sender
    // decides the direction: from the own address it goes to the peer as Alice to Bob, otherwise
    // it comes in as Bob to Alice. The body and the id share one number, so the first message is
    // "m1" with "id1". AddOa and AddGroupMessages draw on the same counter.
    CAutoPtr<CChatMsg> Message(const std::string& peer, const std::string& from, const std::string& type,
                               const std::string& when) {
        CAutoPtr<CChatMsg> m = new CChatMsg();
        m->otherJid = peer;
        m->fromJid = from;
        m->toJid = from == OwnJid() ? peer : OwnJid();
        m->name = from == OwnJid() ? "Alice" : "Bob";
        m->toName = from == OwnJid() ? "Bob" : "Alice";
        m->msgType = type;
        m->body = "m" + std::to_string(++next_);
        m->dateTime = when;
        m->extend2 = "id" + std::to_string(next_);
        return m;
    }
    void AddMessages(const std::string& peer, int n, const std::string& type = "chat") {
        for (int i = 0; i < n; ++i) {
            char when[32];
            // The messages lie one second apart, so their order is known: i = 61 gives 00:01:01.
            // The times stay within one day for n up to 86400.
            snprintf(when, sizeof when, "2026-01-01 %02d:%02d:%02d", i / 3600, i / 60 % 60, i % 60);
            // A failed ASSERT ends this helper only; the test that called it goes on.
            ASSERT_EQ(store_->insertChatMsg(Message(peer, peer, type, when).get()), 0);
        }
    }
    void AddGroupMessages(const std::string& group, int n) {
        for (int i = 0; i < n; ++i) {
            CAutoPtr<CGroupChatMsg> m = new CGroupChatMsg();
            m->groupJid = group;
            m->otherJid = group;
            m->fromJid = "bob@example.com";
            m->name = "Bob";
            m->msgType = "groupchat";
            m->body = "g" + std::to_string(i);
            // The seconds are padded by hand, so 7 becomes "10:00:07" and text order equals time
            // order. This holds for n up to 60. Another call starts again at :00, and only extend2
            // goes on counting.
            m->dateTime = "2026-01-02 10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i);
            m->extend2 = "gid" + std::to_string(++next_);
            ASSERT_EQ(store_->insertGChatMsg(m.get()), 0);
        }
    }
    void AddOa(int n, const std::string& content = "notice", const std::string& type = "1") {
        for (int i = 0; i < n; ++i) {
            CAutoPtr<COaMsg> m = new COaMsg();
            // The id comes from the shared counter, so AddOa(15) as the first seed of a test gives
            // oa1 to oa15. Other seeds made earlier shift the numbers.
            m->messageid = "oa" + std::to_string(++next_);
            m->messagetype = type;
            m->content = content;
            m->createtime = "2026-01-03 10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i % 60);
            m->sendmemberid = "m7";
            m->sendname = "OA";
            ASSERT_EQ(store_->insertOaMsg(m, false), 0);
        }
    }
    // The time is an argument because the recent list is expected newest first. The type is "chat"
    // for group addresses too.
    void AddRecentAt(const std::string& id, const std::string& name, const std::string& when) {
        CAutoPtr<CRecentlyMsg> r = new CRecentlyMsg();
        r->itemid = id;
        r->name = name;
        r->msgtype = "chat";
        r->datatime = when;
        store_->insertJyRecentlyMsg(r);
    }

    // The fixture's own counted reference to the manager; it is part of refs_.
    CAutoPtr<CChatHistoryWndManage> history_;
    int refs_ = 0;
};

// ------------------------------------------------------------ dispatcher
TEST_F(HistoryEnv, TableAnswersItsRowsAndRefusesEverythingElse) {
    struct Case {
        std::vector<std::string> args;
        std::string answer;   // the call's value
        std::string worker;   // the operation a worker started for ("" none)
        bool refused;
    } cases[] = {
        {{"getskin"}, "blue", "", false},
        {{"getIsOnline"}, "true", "", false},
        {{"getGroupStatus"}, "yes", "", false},
        {{"hasRemoveMsgPriv"}, "false", "", false},
        {{"getUnReadCount"}, "<none>", "getUnReadCount", false},
        {{"minimize"}, "<none>", "minimize", false},
        // Another count, an unknown name or an argument of another kind:
        // refused with a trace, no work, no answer.
        {{"getskin", "x"}, "<none>", "", true},
        {{"unknownOp", "a"}, "<none>", "", true},
        {{"unknownOp", "1", "2", "3", "4", "5"}, "<none>", "", true},
        {{"getHistoryCount", "bob@example.com", "", "x"}, "<none>", "", true},
        {{"getHistoryRecords", "bob@example.com", "", "x", "", "1"}, "<none>", "", true},
        {{"getNoticeMessageCount", "", "x", ""}, "<none>", "", true},
        {{"getMailAccount", "x"}, "<none>", "", true},
        {{"getNoticeMessageRecords", "", "x", "", "#1"}, "<none>", "", true},
        {{"openMailContent", "EM_1"}, "<none>", "", true},
    };
    // Running totals. A row must raise each by exactly what it says, so one worker too many or an
    // unexpected refusal fails at its own row.
    size_t started = 0;
    uint64_t refused = history_->RefusedCalls();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " with " + std::to_string(c.args.size()));
        EXPECT_EQ(HCall(c.args), c.answer);
        WaitWorkers();
        auto w = Workers();
        if (c.worker.empty()) {
            EXPECT_EQ(w.size(), started);
        } else {
            // Stops the test here, because back() needs an entry.
            ASSERT_EQ(w.size(), started + 1);
            EXPECT_EQ(w.back(), c.worker);
        }
        started = w.size();
        if (c.refused) ++refused;
        EXPECT_EQ(history_->RefusedCalls(), refused);
    }
    // The last accepted row was "minimize", done by a worker. The refused rows after it have left
    // the window as it was.
    EXPECT_TRUE(IsIconic(history_->m_hWnd));

    // Session values and link words change the answers.
    {
        std::lock_guard<std::mutex> g(wl::StateMutex());
        wl::ServerInfo()->func_version = "9";
    }
    wirelink_setServerInfo("mod_group", "no");
    // The words sent with "linkstatus" drive the online answer: "system_shutdown" turns it to
    // "false", "relogin_ok" back to "true", and "network_link_error" to "false" again.
    hook_RunHookMsg("linkstatus", "system_shutdown", nullptr);
    EXPECT_EQ(HCall({"hasRemoveMsgPriv"}), "true");
    EXPECT_EQ(HCall({"getGroupStatus"}), "no");
    EXPECT_EQ(HCall({"getIsOnline"}), "false");
    hook_RunHookMsg("linkstatus", "relogin_ok", nullptr);
    EXPECT_EQ(HCall({"getIsOnline"}), "true");
    // A new login is online whatever the last session's link came to.
    hook_RunHookMsg("linkstatus", "network_link_error", nullptr);
    EXPECT_EQ(HCall({"getIsOnline"}), "false");
    history_->Logout();
    history_->LoginOK(OwnJid());
    EXPECT_EQ(HCall({"getIsOnline"}), "true");
    history_->SetSkin("green");
    EXPECT_EQ(HCall({"getskin"}), "green");
}

TEST_F(HistoryEnv, RemovalsGoToTheMainProgramNeverToAWorker) {
    const std::vector<std::vector<std::string>> calls = {
        {"removeOneChatMsg", "bob@example.com", "12"},
        {"removePersonalMsg", "bob@example.com", "x", "true"},
        {"removeOneGroupMsg", "g1@group.example.com", "7"},
        {"removeGroupMsg", "g1@group.example.com"},
    };
    for (auto& c : calls) EXPECT_EQ(HCall(c), "<none>");
    // Gives a wrongly started worker time to show up before the list is checked for being empty.
    WaitWorkers();
    EXPECT_TRUE(Workers().empty());
    auto seen = Callbacks("remove_chat_message");
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].second, "removeOneChatMsg|bob@example.com|12||2");
    EXPECT_EQ(seen[1].second, "removePersonalMsg|bob@example.com|x|true|2");
    EXPECT_EQ(seen[2].second, "removeOneGroupMsg|g1@group.example.com|7||2");
    EXPECT_EQ(seen[3].second, "removeGroupMsg|g1@group.example.com|||2");
}

// One call has two effects here: the main program is asked to open the editor with the notice's
// id, and a worker is started as well. Comparing the whole worker list shows that there was
// exactly one.
TEST_F(HistoryEnv, DraftEditorOpensAndAWorkerStillRuns) {
    EXPECT_EQ(HCall({"editDraftNotice", "N1"}), "<none>");
    WaitWorkers();
    auto seen = Callbacks("edit_draft_notice_wnd");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, "N1");
    EXPECT_EQ(Workers(), std::vector<std::string>{"editDraftNotice"});
    // Notice commands of the worker reach the main program.
    HCall({"cancelNotice", "N2"});
    HCall({"deleteDraftNotice", "N3"});
    // The two commands run in workers of their own and may finish in either order, so each
    // callback is looked up by its name.
    WaitWorkers();
    ASSERT_EQ(Callbacks("cancel_notice").size(), 1u);
    EXPECT_EQ(Callbacks("cancel_notice")[0].second, "N2");
    ASSERT_EQ(Callbacks("delete_draft_notice").size(), 1u);
    EXPECT_EQ(Callbacks("delete_draft_notice")[0].second, "N3");
}

TEST_F(HistoryEnv, OpeningAChatChecksTheRecordFirst) {
    // The expected warnings are read from the program's language object, or from the Chinese one
    // when none is set, so the test does not repeat their wording. The fallback is a local object
    // because l may refer to it until the end of the test.
    CGlobalization* g = GetProgramGlobalization();
    CLocalization_zh_cn fallback;
    const CGlobalization& l = g ? *g : static_cast<const CGlobalization&>(fallback);
    AddMember("bob@example.com", "Bob");
    // A person whose name holds the group service's domain is a person.
    AddMember("group.example.com@example.com", "Gus");
    AddGroup("g1@group.example.com", "Team", OwnJid());

    // A group address whose group is not stored: the group warning, no chat.
    HCall({"openNewChatWnd", "g9@group.example.com"});
    EXPECT_TRUE(BoxSaid(l.CChatHistoryWndManage_MyWndProc_2()));
    EXPECT_FALSE(BoxSaid(l.CChatHistoryWndManage_MyWndProc_1()));
    HCall({"openNewChatWnd", "nobody@example.com"});
    EXPECT_TRUE(BoxSaid(l.CChatHistoryWndManage_MyWndProc_1()));
    EXPECT_TRUE(Callbacks("openNewChatWnd").empty());

    HCall({"openNewChatWnd", "bob@example.com"});
    HCall({"openNewChatWnd", "g1@group.example.com"});
    // The part after "@" has to decide. A plain search for the group domain in the address would
    // take this person for a group and warn about an unknown one.
    HCall({"openNewChatWnd", "group.example.com@example.com"});
    auto seen = Callbacks("openNewChatWnd");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].second, "bob@example.com");
    EXPECT_EQ(seen[1].second, "g1@group.example.com");
    EXPECT_EQ(seen[2].second, "group.example.com@example.com");
    // The two boxes are those of the unknown group and the unknown person, so the three successful
    // calls showed none.
    EXPECT_EQ(Boxes().size(), 2u);

    // A picture the store does not hold: the viewer's warning; "0" at once.
    EXPECT_EQ(HCall({"viewImage", "no-such-file"}), "0");
    EXPECT_TRUE(BoxSaid(l.CChatHistoryWndManage_ViewImage_1()));
}

// Each play first tells the page to stop the clip it held and then passes the new one to the main
// callback. The first play has nothing to stop and names an empty id; the second names "clip1".
// Later status messages carry no id of their own, so the window adds the one it remembers,
// "clip2".
TEST_F(HistoryEnv, VoiceClipsAnnounceStopThenAskTheChatManager) {
    HCall({"playAudio", "clip1"});
    HCall({"playAudio", "clip2"});
    auto status = HReceived("JYAudio_setPlayStatus");
    ASSERT_EQ(status.size(), 2u);
    // "stop" names the clip the page held before each play.
    EXPECT_EQ(Text(Json(status[0].text).First(), "audioID"), "");
    EXPECT_EQ(Text(Json(status[1].text).First(), "audioID"), "clip1");
    EXPECT_EQ(Text(Json(status[1].text).First(), "processType"), "stop");
    auto seen = Callbacks("play_history_audio");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].second, "clip2");
    EXPECT_EQ(history_->PlayingAudio(), "clip2");
    // The chat manager, which plays it, tells the window how it goes.
    static const char kPlaying[] = "playing";
    // The text travels as a bare pointer. SendMessageW returns after the window has handled the
    // message, so the pointer is valid for as long as it is needed.
    SendMessageW(history_->m_hWnd, kMsgAudioStatus, 0, LPARAM(kPlaying));
    Settle();
    status = HReceived("JYAudio_setPlayStatus");
    ASSERT_EQ(status.size(), 3u);
    EXPECT_EQ(Text(Json(status[2].text).First(), "processType"), "playing");
    EXPECT_EQ(Text(Json(status[2].text).First(), "audioID"), "clip2");
    // Stopping it tells the page "stop" for it, so it can be played again.
    HCall({"StopAudio", "clip2"});
    Win32Model::PumpMessages();
    status = HReceived("JYAudio_setPlayStatus");
    ASSERT_EQ(status.size(), 4u);
    EXPECT_EQ(Text(Json(status[3].text).First(), "processType"), "stop");
    EXPECT_EQ(Text(Json(status[3].text).First(), "audioID"), "clip2");
}

// ------------------------------------------------------------ counts
TEST_F(HistoryEnv, PageCountsOfConversationsAndOaMessages) {
    // Conversations have 20 messages to a page, rounded up: 20 fit on one page, 21 need two and 41
    // need three. Each size gets a peer of its own, so the counts do not add up across rows.
    struct Case {
        int messages;
        std::string expected;
    } conversations[] = {{0, "0/0"}, {20, "20/1"}, {21, "21/2"}, {41, "41/3"}};
    int peer = 0;
    for (const Case& c : conversations) {
        const std::string jid = "p" + std::to_string(++peer) + "@example.com";
        AddMessages(jid, c.messages);
        SCOPED_TRACE(jid);
        // The arguments after the address are the lower bound, the upper bound and the keyword.
        // "x" serves as an open end, since it sorts after a date that begins with a digit. The
        // same question goes to both windows, which must agree.
        EXPECT_EQ(CountOf(HCall({"getHistoryCount", jid, "", "x", ""})), c.expected);
        EXPECT_EQ(CountOf(Call({"getHistoryCount", jid, "", "x", ""})), c.expected);
    }
    const std::string group = "g1@group.example.com";
    AddGroupMessages(group, 21);
    EXPECT_EQ(CountOf(HCall({"getGroupHistoryCount", group, "", "x", ""})), "21/2");
    EXPECT_EQ(CountOf(Call({"getGroupHistoryCount", group, "", "x", ""})), "21/2");
    // No upper bound matches no statement: a failed count.
    EXPECT_EQ(CountOf(HCall({"getHistoryCount", "p4@example.com", "", "", ""})), "-1/0");

    // OA messages have 14 to a page, unlike conversations: 14 still fit on one page and the
    // fifteenth opens a second. The rows add to one store, so their order counts.
    struct OaCase {
        int added;  // on top of the earlier ones
        std::string expected;
    } oa[] = {{0, "0/0"}, {14, "14/1"}, {1, "15/2"}};
    for (const OaCase& c : oa) {
        AddOa(c.added);
        // The history window's call has one more argument, the message type or "all"; the chat
        // window's call does without it.
        EXPECT_EQ(CountOf(HCall({"getOaMessageCount", "", "", "x", "", "0", "all"})), c.expected);
        EXPECT_EQ(CountOf(Call({"getOaMessageCount", "", "", "x", "", "0"})), c.expected);
    }
    // By type, and a selector sent as a number.
    EXPECT_EQ(CountOf(HCall({"getOaMessageCount", "", "", "x", "", "#2", "1"})), "15/2");
    EXPECT_EQ(CountOf(HCall({"getOaMessageCount", "", "", "x", "", "0", "2"})), "0/0");
}

// With 14 to a page and the newest first, page 1 starts with oa15 and page 2 holds the oldest,
// oa1, alone. The two windows name the same data differently, for instance "datetime" and "time",
// so each key list is checked by itself.
TEST_F(HistoryEnv, OaPagesNewestFirstInBothWindows) {
    AddOa(15);
    Json page2(HCall({"getOaMessageRecords", "", "", "x", "", "0", "#2", "all"}));
    cJSON* body = cJSON_GetObjectItemCaseSensitive(page2.First(), "body");
    ASSERT_EQ(cJSON_GetArraySize(body), 1);
    cJSON* oldest = cJSON_GetArrayItem(body, 0);
    EXPECT_EQ(Keys(oldest), (std::vector<std::string>{"itemid", "content", "datetime", "messagetype", "timestamp",
                                                      "fromname", "unreadmsg", "fromjid", "messagelink"}));
    EXPECT_EQ(Text(oldest, "itemid"), "oa1");
    // The stored sender is the bare "m7"; the answer adds the domain.
    EXPECT_EQ(Text(oldest, "fromjid"), "m7@example.com");
    EXPECT_EQ(Text(oldest, "datetime"), "2026-01-03 10:00:00");  // another day: whole
    Json chat(Call({"getOaMessageRecords", "", "", "x", "", "0", "#1"}));
    cJSON* first = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(chat.First(), "body"), 0);
    EXPECT_EQ(Keys(first), (std::vector<std::string>{"itemid", "content", "time", "type", "username", "isread",
                                                     "messageUrl"}));
    EXPECT_EQ(Text(first, "itemid"), "oa15");
    // A selector that matches no statement: an empty answer.
    Json none(HCall({"getOaMessageRecords", "", "", "x", "", "7", "#1", "all"}));
    ASSERT_TRUE(cJSON_IsArray(none.Msg()));
    EXPECT_EQ(cJSON_GetArraySize(none.Msg()), 0);
}

// ------------------------------------------------------------ pages
TEST_F(HistoryEnv, ChatWindowPagesFollowTheStoredMessages) {
    // The conversation ends up with four messages: two seeds from January and two from February
    // that test special cases. The page lists them oldest first, so the special ones are at index
    // 2 and 3.
    const std::string bob = "bob@example.com";
    AddMember(bob, "Bob");
    // Messages but no recent entry: an empty answer.
    AddMessages(bob, 2);
    {
        Json none(Call({"getHistoryRecords", bob, "", "x", "", "#1"}));
        ASSERT_TRUE(cJSON_IsArray(none.Msg()));
        EXPECT_EQ(cJSON_GetArraySize(none.Msg()), 0);
    }
    AddRecent(bob, "Bob", 0);

    CAutoPtr<CChatMsg> cancel = Message(bob, OwnJid(), "cancel_file_re", "2026-02-01 10:00:00");
    // For this message type the page shows the receiver's name. Message() has set the sender's
    // name to "Alice", so the changed toName shows which of the two was used.
    cancel->toName = "Receiver";
    store_->insertChatMsg(cancel.get());
    CAutoPtr<CChatMsg> failed = Message(bob, OwnJid(), "chat", "2026-02-01 10:00:01");
    // The two windows treat this message differently. The chat window reports the "-1" from
    // extend3 as the file state, while the history window reports the stored "5".
    failed->extend3 = "-1";
    failed->msgFileState = "5";
    store_->insertChatMsg(failed.get());

    const std::string text = Call({"getHistoryRecords", bob, "", "x", "", "#1"});
    Json chat(text);
    {
        // The text is the JSON library's formatted form, as every answer is.
        char* printed = cJSON_Print(chat.root);
        EXPECT_EQ(std::string(printed ? printed : ""), text);
        // cJSON_Print allocates with the library's own allocator, so the text goes back through
        // cJSON_free.
        cJSON_free(printed);
    }
    cJSON* body = cJSON_GetObjectItemCaseSensitive(chat.First(), "body");
    ASSERT_EQ(cJSON_GetArraySize(body), 4);
    EXPECT_EQ(Text(chat.First(), "count"), "#4");
    cJSON* c2 = cJSON_GetArrayItem(body, 2);
    cJSON* c3 = cJSON_GetArrayItem(body, 3);
    // Order counts as well as content. The history window's list further down has neither
    // "datetime" nor "excelstr", and it puts "filestate" before "fontstyle".
    EXPECT_EQ(Keys(c3), (std::vector<std::string>{"id", "itemid", "name", "time", "photo", "msgtype", "content",
                                                 "fileid", "filename", "filesize", "fontstyle", "filestate",
                                                 "filepath", "datetime", "msgstatus", "msgid", "excelstr"}));
    EXPECT_EQ(Text(c2, "name"), "Receiver");
    EXPECT_EQ(Text(c3, "filestate"), "-1");

    // The history window: the receiver's name too, the stored file state.
    HCall({"getHistoryRecords", bob, "", "x", "", "#1"});
    // This page is fetched by a worker and arrives as a script, not as the call's answer, so it
    // cannot be read before the worker is done.
    WaitWorkers();
    auto pages = HReceived("JyObject_setHistoryMessage");
    ASSERT_EQ(pages.size(), 1u);
    Json hist(pages[0].text);
    cJSON* hbody = cJSON_GetObjectItemCaseSensitive(hist.First(), "body");
    ASSERT_EQ(cJSON_GetArraySize(hbody), 4);
    EXPECT_EQ(Text(cJSON_GetArrayItem(hbody, 2), "name"), "Receiver");
    EXPECT_EQ(Text(cJSON_GetArrayItem(hbody, 3), "filestate"), "5");
    EXPECT_EQ(Keys(cJSON_GetArrayItem(hbody, 3)),
              (std::vector<std::string>{"id", "itemid", "name", "time", "photo", "msgtype", "content", "fileid",
                                        "filename", "filesize", "filestate", "fontstyle", "filepath", "msgstatus",
                                        "msgid"}));
    // The group page: the group's record, the sender's photo, fewer keys.
    AddGroup("g1@group.example.com", "Team", OwnJid());
    AddGroupMessages("g1@group.example.com", 2);
    Json group(Call({"getGroupHistoryRecords", "g1@group.example.com", "", "x", "", "#1"}));
    EXPECT_EQ(Text(group.First(), "name"), "Team");
    EXPECT_EQ(Text(group.First(), "sign"), "Team mood");
    cJSON* gbody = cJSON_GetObjectItemCaseSensitive(group.First(), "body");
    ASSERT_EQ(cJSON_GetArraySize(gbody), 2);
    EXPECT_EQ(Keys(cJSON_GetArrayItem(gbody, 0)),
              (std::vector<std::string>{"id", "itemid", "name", "time", "photo", "msgtype", "content", "fileid",
                                        "filename", "filesize", "fontstyle", "filestate", "filepath", "msgstatus"}));
    Json unknownGroup(Call({"getGroupHistoryRecords", "g9@group.example.com", "", "x", "", "#1"}));
    EXPECT_EQ(cJSON_GetArraySize(unknownGroup.Msg()), 0);
    // A page below 1: no messages, "count" the number asked for.
    Json none(Call({"getHistoryRecords", bob, "", "x", "", "#0"}));
    EXPECT_EQ(Text(none.First(), "count"), "#0");
    // The key is left out altogether here, not sent as an empty list.
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(none.First(), "body"), nullptr);
}

TEST_F(HistoryEnv, PicturesShowTheirThumbnailAndGroupByDay) {
    const std::string bob = "bob@example.com";
    AddMember(bob, "Bob");
    AddRecent(bob, "Bob", 0);
    const std::string img = chat_->GetThumbnailPath();
    ASSERT_FALSE(img.empty());
    // Two pictures on one day and one on the next, so grouping has to give two groups of 2 and 1.
    const char* days[] = {"2026-05-03 10:00:00", "2026-05-03 18:00:00", "2026-05-04 09:00:00"};
    int i = 0;
    for (const char* when : days) {
        CAutoPtr<CChatMsg> p = Message(bob, bob, "image", when);
        p->msgFileId = "f" + std::to_string(i);
        // The counter moves on in the next line, so id and name share a number: "f0" belongs to
        // "pic0.png".
        p->msgFileName = "pic" + std::to_string(i++) + ".png";
        p->msgFilePath = img;
        p->msgFileState = "1";
        store_->insertChatMsg(p.get());
    }
    // Only the first picture has its thumbnail.
    std::ofstream(img + "pic0_1.png") << "x";

    Json pics(Call({"getImageHistoryRecords", bob, "", "x", "", "#1"}));
    // "count" is the number of pictures, 3, while the body has one entry for each day, 2.
    EXPECT_EQ(Text(pics.First(), "count"), "#3");
    cJSON* body = cJSON_GetObjectItemCaseSensitive(pics.First(), "body");
    ASSERT_EQ(cJSON_GetArraySize(body), 2);
    cJSON* day1 = cJSON_GetArrayItem(body, 0);
    // A group is labelled with the full time of its first picture, not with the bare day.
    EXPECT_EQ(Text(day1, "imagesdate"), "2026-05-03 10:00:00");
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(day1, "images")), 2);
    EXPECT_EQ(Text(cJSON_GetArrayItem(body, 1), "imagesdate"), "2026-05-04 09:00:00");
    cJSON* first = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(day1, "images"), 0);
    cJSON* second = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(day1, "images"), 1);
    // A thumbnail's name has "_1" before the extension, so pic0.png has pic0_1.png. Where that
    // file does not exist, as for pic1, the path of the picture itself is sent.
    EXPECT_EQ(Text(first, "filepath"), img + "pic0_1.png");
    EXPECT_EQ(Text(second, "filepath"), img + "pic1.png");
    EXPECT_EQ(Keys(first), (std::vector<std::string>{"id", "itemid", "name", "time", "photo", "msgtype", "content",
                                                    "fileid", "filename", "filesize", "filestate", "filepath",
                                                    "excelstr"}));
    // A range without pictures: an empty body.
    Json empty(Call({"getImageHistoryRecords", bob, "2027-01-01 00:00:00", "x", "", "#1"}));
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(empty.First(), "body")), 0);
}

// The store gives every picture of the range: each page shows its own
// twenty, as the count's pages say, never all of them.
TEST_F(HistoryEnv, EachPageOfPicturesHoldsItsOwnTwenty) {
    const std::string bob = "bob@example.com";
    AddMember(bob, "Bob");
    AddRecent(bob, "Bob", 0);
    for (int i = 0; i < 23; ++i) {
        char when[32];
        // The days repeat in turn, so i = 7 falls on 2026-05-03 and the order of insertion is not
        // the order of dates. Days hold four or five pictures each.
        std::snprintf(when, sizeof when, "2026-05-%02d 10:00:00", 1 + i % 5);
        CAutoPtr<CChatMsg> p = Message(bob, bob, "image", when);
        p->msgFileId = "f" + std::to_string(i);
        p->msgFileName = "pic" + std::to_string(i) + ".png";
        p->msgFileState = "1";
        store_->insertChatMsg(p.get());
    }
    // Lives across both pages, so a picture shown twice fails at the insert. With 20 and 3 shown
    // and no repeats, all 23 pictures have appeared.
    std::set<std::string> seen;
    for (auto [page, expected] : {std::pair{"#1", 20}, std::pair{"#2", 3}}) {
        SCOPED_TRACE(page);
        Json pics(Call({"getImageHistoryRecords", bob, "", "x", "", page}));
        int shown = 0;
        cJSON* day;
        cJSON_ArrayForEach(day, cJSON_GetObjectItemCaseSensitive(pics.First(), "body")) {
            cJSON* image;
            cJSON_ArrayForEach(image, cJSON_GetObjectItemCaseSensitive(day, "images")) {
                // Pictures are counted, not day groups, because a page is cut after twenty
                // pictures wherever that falls within a day.
                ++shown;
                EXPECT_TRUE(seen.insert(Text(image, "fileid")).second) << Text(image, "fileid") << " on two pages";
            }
        }
        EXPECT_EQ(shown, expected);
    }
}

// The history window pages a conversation even without a recent entry, where the chat window gives
// an empty answer. The name comes from the directory if the peer is known there, and otherwise
// from the messages.
TEST_F(HistoryEnv, HistoryPageOfAPeerWithoutRecentEntry) {
    AddMember("carol@example.com", "Carol");
    AddMessages("carol@example.com", 3);
    AddMessages("stranger@example.com", 2);
    HCall({"getHistoryRecords", "carol@example.com", "", "x", "", "#1"});
    HCall({"getHistoryRecords", "stranger@example.com", "", "x", "", "#1"});
    WaitWorkers();
    auto pages = HReceived("JyObject_setHistoryMessage");
    ASSERT_EQ(pages.size(), 2u);
    // Two workers made these pages and may have ended in either order, so the results are looked
    // up by address.
    std::map<std::string, std::string> names, types;
    for (auto& p : pages) {
        Json j(p.text);
        names[Text(j.First(), "itemid")] = Text(j.First(), "name");
        types[Text(j.First(), "itemid")] = Text(j.First(), "msgtype");
    }
    EXPECT_EQ(names["carol@example.com"], "Carol");
    EXPECT_EQ(types["carol@example.com"], "chat");
    // Unresolved: the first message's sender name.
    EXPECT_EQ(names["stranger@example.com"], "Bob");
    EXPECT_EQ(types["stranger@example.com"], "chat");

    // The group page of the history window needs no record.
    AddGroupMessages("g1@group.example.com", 3);
    Json g(HCall({"getGroupHistoryRecords", "g1@group.example.com", "", "x", "", "#1"}));
    EXPECT_EQ(Text(g.First(), "msgtype"), "groupchat");
    EXPECT_EQ(Text(g.First(), "count"), "#3");
}

// ------------------------------------------------------------ recent list
TEST_F(HistoryEnv, RecentListSkipsOaItemsAndMarksOneItem) {
    // The directory name differs from the recent entry's name on purpose: the expected "Bob
    // (directory)" shows that the directory is asked first. The groups cover three cases. Team has
    // a recent entry and messages and is listed once, busy has messages only and is added at the
    // end, and quiet has neither and stays out.
    AddMember("bob@example.com", "Bob (directory)");
    AddGroup("team@group.example.com", "Team", OwnJid());
    AddGroup("quiet@group.example.com", "Quiet", OwnJid());
    AddGroup("busy@group.example.com", "Busy", OwnJid());
    AddGroupMessages("team@group.example.com", 1);
    AddGroupMessages("busy@group.example.com", 1);
    AddRecentAt("", "Nobody", "2026-03-01 10:00:06");
    AddRecentAt("OaMsg_NorVik_Type_2", "OA", "2026-03-01 10:00:05");
    AddRecentAt("00000001", "System", "2026-03-01 10:00:04");
    AddRecentAt("bob@example.com", "Bob (recent)", "2026-03-01 10:00:03");
    AddRecentAt("team@group.example.com", "Team (recent)", "2026-03-01 10:00:02");

    // Shows the window for an address and returns the list it sent as "id|name|isShow" lines. It
    // reads the last list because HReceived also holds those of earlier calls.
    auto listOf = [&](const std::string& jid) {
        history_->ShowHistoryWnd(jid, 0);
        Settle();
        auto sent = HReceived("JyDialogObj_setRecentlyChatList");
        EXPECT_FALSE(sent.empty());
        std::vector<std::string> out;
        Json j(sent.back().text);
        for (cJSON* c = j.Msg() ? j.Msg()->child : nullptr; c; c = c->next)
            out.push_back(Text(c, "itemid") + "|" + Text(c, "name") + "|" + Text(c, "isShow"));
        return out;
    };
    // The first listed entry is an OA item: nothing is marked in the pass,
    // so the first listed item is shown. The busy group comes once, after.
    EXPECT_EQ(listOf(""), (std::vector<std::string>{"bob@example.com|Bob (directory)|yes",
                                                     "team@group.example.com|Team|no",
                                                     "busy@group.example.com|Busy|no"}));
    EXPECT_EQ(listOf("team@group.example.com"),
              (std::vector<std::string>{"bob@example.com|Bob (directory)|no", "team@group.example.com|Team|yes",
                                        "busy@group.example.com|Busy|no"}));
    EXPECT_TRUE(IsWindowVisible(history_->m_hWnd));
    // n -1 shows the window and leaves the list alone.
    const size_t before = HReceived("JyDialogObj_setRecentlyChatList").size();
    // The size taken just before is the yardstick, since the lists of the earlier calls are still
    // counted.
    history_->ShowHistoryWnd("bob@example.com", -1);
    Settle();
    EXPECT_EQ(HReceived("JyDialogObj_setRecentlyChatList").size(), before);
}

// With no recent entries the list is made of the groups that have messages, so c is left out. Both
// groups are marked "yes" here, unlike the list built from recent entries, which marks a single
// item.
TEST_F(HistoryEnv, EmptyRecentListShowsGroupsWithMessages) {
    AddGroup("a@group.example.com", "A", OwnJid());
    AddGroup("b@group.example.com", "B", OwnJid());
    AddGroup("c@group.example.com", "C", OwnJid());
    AddGroupMessages("a@group.example.com", 1);
    AddGroupMessages("b@group.example.com", 2);
    history_->ShowHistoryWnd("", 0);
    Settle();
    auto sent = HReceived("JyDialogObj_setRecentlyChatList");
    ASSERT_EQ(sent.size(), 1u);
    Json j(sent[0].text);
    ASSERT_EQ(cJSON_GetArraySize(j.Msg()), 2);
    EXPECT_EQ(Text(cJSON_GetArrayItem(j.Msg(), 0), "itemid"), "a@group.example.com");
    EXPECT_EQ(Text(cJSON_GetArrayItem(j.Msg(), 0), "isShow"), "yes");
    EXPECT_EQ(Text(cJSON_GetArrayItem(j.Msg(), 1), "isShow"), "yes");
}

// ------------------------------------------------------------ login, store input
TEST_F(HistoryEnv, CurrentUserCarriesPlaceholdersAndHooksRegisterOnce) {
    AddOwnProfile();
    // The result is the number of handlers that ran. It is taken before the second login and
    // compared at the end, so a handler registered twice would raise it.
    const int handlers = hook_RunHookMsg("mod_group_priv", "update", nullptr);
    history_->Logout();
    EXPECT_FALSE(IsWindowVisible(history_->m_hWnd));
    // No store: the store's operations answer empty and post nothing.
    EXPECT_EQ(HCall({"getHistoryCount", "bob@example.com", "", "x", ""}), "");
    // The logout has let go of the store, so it must be set again before the login that reads the
    // profile from it.
    history_->SetDBObj(db_);
    history_->LoginOK(OwnJid());
    Settle();
    auto sent = HReceived("JyDialogObj_setCurrentUser");
    ASSERT_FALSE(sent.empty());
    auto user = HeaderOf(sent.back().text);
    EXPECT_EQ(user["itemid"], OwnJid());
    EXPECT_EQ(user["name"], "Alice");
    EXPECT_EQ(user["sign"], "im a big");
    EXPECT_EQ(user["job"], "rrrrrr");
    EXPECT_EQ(user["telphone"], "010-00000000");
    EXPECT_EQ(user["mail"], "user@example.com");
    // The second login registers nothing twice.
    EXPECT_EQ(hook_RunHookMsg("mod_group_priv", "update", nullptr), handlers);
}

// Each text is stored both as a chat message and as an OA message, so one table serves the
// searches of both kinds. The characters that mean something in SQL must count as plain ones: "%"
// as a wildcard would find all five texts but may find just "50% off", and "'" must not end the
// quoted text. "off" finds two, "50% off" and "5 off".
TEST_F(HistoryEnv, SearchKeywordsMatchLiterally) {
    const std::string bob = "bob@example.com";
    const char* bodies[] = {"50% off", "a_b", "it's \"quoted\"", "plain ab", "5 off"};
    for (const char* b : bodies) {
        CAutoPtr<CChatMsg> m = Message(bob, bob, "chat", "2026-01-05 10:00:00");
        m->body = b;
        store_->insertChatMsg(m.get());
        AddOa(1, b);
    }
    struct Case {
        std::string keyword;
        std::string count;
    } cases[] = {{"%", "1/1"}, {"_", "1/1"}, {"'", "1/1"}, {"\"quoted\"", "1/1"}, {"0%", "1/1"},
                 {"a_b", "1/1"}, {"*", "0/0"}, {"off", "2/1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword);
        EXPECT_EQ(CountOf(HCall({"getHistoryCount", bob, "", "x", c.keyword})), c.count);
        EXPECT_EQ(CountOf(Call({"getHistoryCount", bob, "", "x", c.keyword})), c.count);
        EXPECT_EQ(CountOf(HCall({"getOaMessageCount", "", "", "x", c.keyword, "0", "all"})), c.count);
    }
}

// ------------------------------------------------------------ opening files
TEST_F(HistoryEnv, OpensStoredFilesAndPagePathsOnlyInsideTheUserFolders) {
    CGlobalization* g = GetProgramGlobalization();
    CLocalization_zh_cn fallback;
    const CGlobalization& l = g ? *g : static_cast<const CGlobalization&>(fallback);
    // The received-files folder (no setting: the documents' default).
    const std::string received = openfiles::UserFolders(store_.get()).front();
    const std::filesystem::path folder = received;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "report.txt") << "text";
    // The opener passes on the resolved path, so the expected one is resolved too; otherwise a
    // link somewhere in the folder's path would make them differ. canonical needs an existing
    // file, so this has to come after the file is written.
    const std::string real = std::filesystem::canonical(folder / "report.txt").string();
    const std::string realFolder = std::filesystem::canonical(folder).string();
    CAutoPtr<CChatMsg> file = Message("bob@example.com", "bob@example.com", "filetrans", "2026-01-01 10:00:00");
    file->msgFileId = "f1";
    file->msgFileName = "report.txt";
    // The stored path is the folder with a closing "/", to which the file name is added.
    file->msgFilePath = received.back() == '/' ? received : received + "/";
    file->msgFileState = "1";
    store_->insertChatMsg(file.get());
    // An offer not yet downloaded: only the peer's name is stored.
    CAutoPtr<CChatMsg> offer = Message("bob@example.com", "bob@example.com", "filetrans", "2026-01-01 10:00:01");
    offer->msgFileId = "f2";
    offer->msgFileName = "report.txt";
    offer->msgFileState = "0";
    store_->insertChatMsg(offer.get());

    // From here on shell calls are noted down and nothing is launched.
    Win32Model::RecordShellExecute(true);
    // Taking the records also empties them, so each check sees only what was opened since the one
    // before.
    auto opened = [] {
        std::vector<std::string> out;
        for (auto& r : Win32Model::TakeShellExecutes()) out.push_back(Utf8(r.file));
        return out;
    };
    // The last argument chooses what is opened: "0" the file, "1" its folder.
    EXPECT_EQ(HCall({"openFileOrDis", "f1", "0"}), "<none>");
    EXPECT_EQ(opened(), std::vector<std::string>{real});
    HCall({"openFileOrDis", "f1", "1"});
    EXPECT_EQ(opened(), std::vector<std::string>{realFolder});
    // A file called report.txt does exist in the folder, but this message has no stored path. It
    // must lead to the warning and not to the other message's file.
    HCall({"openFileOrDis", "f2", "0"});
    EXPECT_TRUE(opened().empty());
    EXPECT_TRUE(BoxSaid(l.CChatHistoryWndManage_OpenExeFile_2()));
    const size_t boxes = Boxes().size();

    // The page's own paths: "/" separators, "opendir" opens the folder.
    HCall({"openFile", "opendir", real});
    HCall({"openFile", "file", real});
    WaitWorkers();
    // Each call has a worker of its own, so the two may open in either order.
    std::vector<std::string> both = opened();
    std::sort(both.begin(), both.end());
    std::vector<std::string> expected{realFolder, real};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(both, expected);
    // Outside the user's folders, or gone: the missing-file warning.
    HCall({"openFile", "file", "/etc/passwd"});
    WaitWorkers();
    EXPECT_TRUE(opened().empty());
    EXPECT_TRUE(BoxSaid(l.CChatHistoryWndManage_MyWndProc_3()));
    std::filesystem::remove(folder / "report.txt");
    HCall({"openFileOrDis", "f1", "0"});
    EXPECT_TRUE(opened().empty());
    // One box for the path outside the folders and one for the removed file.
    EXPECT_EQ(Boxes().size(), boxes + 2);
    // The shell cannot open it: the opener's warning.
    std::ofstream(folder / "report.txt") << "text";
    // ShellExecute reports success with a value above 32, so 31 makes the call fail although the
    // file is there again.
    Win32Model::RecordShellExecute(true, 31);
    HCall({"openFileOrDis", "f1", "0"});
    EXPECT_TRUE(BoxSaid(l.CChatHistoryWndManage_OpenExeFile_1()));
    // Recording is a setting of the process, so it is switched off for the tests that follow.
    Win32Model::RecordShellExecute(false);
}

// ------------------------------------------------------------ Hook events
TEST_F(HistoryEnv, HookEventsReachThePage) {
    AddOa(1);  // "oa1", type "1"
    // The second event names an id that is not stored. It is dropped, so the page hears of one
    // message only.
    hook_RunHookMsg("server_oa_msg", "server_read", const_cast<char*>("oa1"));
    hook_RunHookMsg("server_oa_msg", "server_read", const_cast<char*>("no-such-oa"));
    Settle();
    auto ignored = HReceived("JyObject_setIgnoreMessage");
    ASSERT_EQ(ignored.size(), 1u);
    {
        Json j(ignored[0].text);
        EXPECT_EQ(Text(j.Msg(), "ignroID"), "oa1");
        EXPECT_EQ(Text(j.Msg(), "ignrotype"), "1");
        EXPECT_EQ(Text(j.Msg(), "unreadCount"), "0");
    }

    // A sent notice is reported only while the window is on show.
    CAutoPtr<NoticeMsg> notice = new NoticeMsg();
    notice->use = "0";
    hook_RunHookMsg("notice_msg", "", notice.get());
    Settle();
    EXPECT_TRUE(HReceived("JyNoticeObj_setNoticeSendFinished").empty());
    history_->ShowHistoryWnd("", -1);
    notice->use = "1";
    hook_RunHookMsg("notice_msg", "", notice.get());
    hook_RunHookMsg("notice_msg", "draft", notice.get());
    hook_RunHookMsg("notice_msg", "draft", nullptr);
    Settle();
    // Three events were sent while the window was on show, the last without a notice, and they
    // give one report.
    EXPECT_EQ(HReceived("JyNoticeObj_setNoticeSendFinished").size(), 1u);

    hook_RunHookMsg("notice_cancel_msg", "fail", nullptr);
    wirelink_setServerInfo("mod_group", "no");
    // The event carries no value itself; the page is sent the session value set just before it.
    hook_RunHookMsg("mod_group_priv", "update", nullptr);
    Settle();
    auto cancel = HReceived("JyNoticeObj_setCancelNoticeResult");
    ASSERT_EQ(cancel.size(), 1u);
    EXPECT_EQ(Text(Json(cancel[0].text).Msg(), "result"), "fail");
    auto status = HReceived("JyObject_setGroupStatus");
    // The page may have been sent a status earlier, so the last one is what counts.
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(Text(Json(status.back().text).Msg(), "msgType"), "no");

    // Relogin: the page is told and the window hides.
    hook_RunHookMsg("hook_system_relogin", "", nullptr);
    Settle();
    EXPECT_EQ(HReceived("relogin").size(), 1u);
    EXPECT_FALSE(IsWindowVisible(history_->m_hWnd));
}

// Keeps the page from reporting its load, so the login comes first and the test chooses when
// "loadComplete" is sent.
class HistoryLoginFirst : public HistoryEnv {
protected:
    bool LoadCompleteOnLoad() override { return false; }
};

TEST_F(HistoryLoginFirst, CurrentUserWaitsForThePageLoad) {
    AddOwnProfile();
    // SetUp has already logged in once, before the profile was stored. Neither login may reach the
    // unloaded page, and after "loadComplete" exactly one user is sent, not one for each login.
    history_->LoginOK(OwnJid());
    Settle();
    EXPECT_TRUE(HReceived("JyDialogObj_setCurrentUser").empty());
    HCall({"loadComplete"});
    EXPECT_EQ(HReceived("JyDialogObj_setCurrentUser").size(), 1u);
    // The first show centres the window once.
    history_->ShowHistoryWnd("", -1);
    RECT r{};
    GetWindowRect(history_->m_hWnd, &r);
    // On the headless screen, 1920 wide, a window of 986 starts at 467.
    EXPECT_EQ(r.left, (1920 - 986) / 2);
    EXPECT_EQ(r.right - r.left, 986);
    // Moves the window off centre, so the next show can prove that it leaves the position alone.
    MoveWindow(history_->m_hWnd, 5, 5, 986, 541, TRUE);
    history_->ShowHistoryWnd("", -1);
    GetWindowRect(history_->m_hWnd, &r);
    EXPECT_EQ(r.left, 5);
    // Unlike a repeated show, this centres the window again, from 5 back to 467. The position is
    // read after the workers have ended.
    HCall({"normalsize"});
    WaitWorkers();
    GetWindowRect(history_->m_hWnd, &r);
    EXPECT_EQ(r.left, (1920 - 986) / 2);
}
