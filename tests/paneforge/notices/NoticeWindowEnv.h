// Notice windows as the program makes them: the manager logged in on a real
// store, windows from the program's creator on the headless engine with a
// scripted "jy_notice.html", prosody's notice component behind the session,
// and the test as the main program's transfer driver: each
// "download_attachment" gets an address on the HTTP test server (mirror
// mode) and is queued with Filecourier, whose reports go to the manager.
#pragma once

#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cjson/cJSON.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ClientApp.h"
#include "HttpFixture.h"
#include "HubstageTestEnv.h"
#include "NoticeWnds.h"
#include "ProsodyFixture.h"
#include "TextHelpers.h"
#include "TransferManage.h"
#include "Viewgate2.h"
#include "WarnMessage.h"
#include "Wirelink.h"
#include "WirelinkTestSupport.h"
#include "cef_headless.h"
#include "hook.h"

namespace noticetest {

using SELF_TOOLKIT::CAutoPtr;

// The windows' page workers, on threads the fixture joins before it lets go
// of the managers they read.
struct Workers {
    std::mutex m;
    std::vector<std::thread> threads;
    // Atomic because TearDown polls it from the UI thread without taking m.
    std::atomic<int> running{0};
};
inline Workers g_workers;

// Stands in for the program's own way of starting a page worker: it returns 0 at once while proc
// runs on a thread kept for TearDown to join.
inline int TrackedWorker(SELF_TOOLKIT::ThreadProc proc, void* param) {
    std::lock_guard<std::mutex> g(g_workers.m);
    // Counted before the thread exists, so a waiter cannot see 0 between the start of a worker and
    // its first instruction.
    ++g_workers.running;
    g_workers.threads.emplace_back([proc, param] {
        proc(param);
        --g_workers.running;
    });
    return 0;
}

// The page: "loadComplete" when it loads; page calls on request ("call:N"),
// their answers kept.
struct PageState {
    std::mutex m;
    // The position in this list is the call's number in "call:N". Entries stay until the next
    // SetUp, so numbers are not reused within a test.
    std::vector<std::vector<std::string>> pending;
    // Keyed by the same number as pending. A missing key means that the call has not finished,
    // which Call reports as "<not run>".
    std::map<size_t, std::string> results;
};
inline PageState g_page;

struct NoticePage : CefHeadless::ScriptedPage {
    void OnLoad(CefHeadless::PageScope& page) override { page.CallEntry({"loadComplete"}); }
    void OnScript(CefHeadless::PageScope& page, const std::string& code) override {
        if (code.rfind("call:", 0) != 0) {
            CefHeadless::ScriptedPage::OnScript(page, code);
            return;
        }
        // Skips the five characters of "call:", so "call:3" runs pending[3]. at() throws if no
        // such call was queued.
        const size_t index = std::stoul(code.substr(5));
        std::vector<std::string> args;
        {
            // The arguments are copied out and the lock released before CallEntry, so the window's
            // code never runs with this non-recursive mutex held.
            std::lock_guard<std::mutex> g(g_page.m);
            args = g_page.pending.at(index);
        }
        CefRefPtr<CefV8Value> r;
        page.CallEntry(args, &r);
        std::lock_guard<std::mutex> g(g_page.m);
        g_page.results[index] = !r || r->IsUndefined() || r->IsNull() ? "<none>"
                                : r->IsString()                       ? r->GetStringValue().ToString()
                                                                      : "<other>";
    }
};

// The transfer driver and what the main program was asked.
struct Driver {
    std::mutex m;
    // Holds a pointer to each request's info, so a test can still look at it after the transfer.
    // Refused requests are in here too.
    std::vector<CAutoPtr<CTransInfo>> asked;
    std::vector<std::string> hooks;  // "name=text|id"
    int refuse = 0;                  // the next n requests are refused (-1)
    // Not reset by SetUp: file ids go on counting through the tests of one binary, so a test
    // should read the id from the request rather than expect "F1".
    int next = 0;
    HttpTestServer* http = nullptr;
    CTransferManage* transfers = nullptr;
    // Atomic so that TransferReport can read it without m, which MainCallback holds while it
    // starts a transfer.
    std::atomic<CNoticeWndManage*> notices{nullptr};
};
inline Driver g_driver;

// Answers the "download_attachment" command and ignores others, as well as null data, with 0. The
// lock is held through StartUpLoad and StartDownLoad, so nothing they call on the same thread may
// take g_driver.m.
inline int MainCallback(void* command, void* data, int) {
    if (std::string(static_cast<const char*>(command)) != "download_attachment" || !data) return 0;
    auto* t = static_cast<CTransInfo*>(data);
    std::lock_guard<std::mutex> g(g_driver.m);
    // Recorded before the refusal check, so AskedCount also counts requests that get -1.
    g_driver.asked.emplace_back(t);
    if (g_driver.refuse > 0) {
        --g_driver.refuse;
        return -1;
    }
    // An upload gets a new id, and its address follows from that: the first one is "F1" at
    // "/up/F1". A later download with the id "F1" asks for "/down/F1", the mirrored side. Any
    // direction but "UP" is taken as a download and must bring its file id along.
    if (t->m_strDirection == "UP") {
        t->m_strFileId = "F" + std::to_string(++g_driver.next);
        t->m_strUrl = g_driver.http->Url("/up/" + t->m_strFileId);
        g_driver.transfers->StartUpLoad(t);
    } else {
        t->m_strUrl = g_driver.http->Url("/down/" + t->m_strFileId);
        g_driver.transfers->StartDownLoad(t);
    }
    return 0;
}

// The warning boxes asked for, by their text: the creator records the box
// and makes no window (so the box ends at once).
inline std::mutex g_boxLock;
inline std::vector<std::string> g_boxes;
// Keeps the showTitle of the first MSG entry: {"MSG":[{"showTitle":"Sent"}]} records "Sent". The
// cJSON lookups accept null, so unparsable text or a missing entry ends up as "<no text>" instead
// of a crash.
inline void RecordBox(CWarnMessage* box, HWND, int, int, int, int) {
    cJSON* root = cJSON_Parse(box->BuildTipJson().c_str());
    const cJSON* item = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "MSG"), 0);
    const cJSON* title = cJSON_GetObjectItemCaseSensitive(item, "showTitle");
    std::lock_guard<std::mutex> g(g_boxLock);
    // The string belongs to root, so it is copied here before cJSON_Delete frees the tree.
    g_boxes.push_back(cJSON_IsString(title) ? title->valuestring : "<no text>");
    cJSON_Delete(root);
}

inline int TransferReport(const char* kind, void* info, int code) {
    // The pointer is null outside the span from SetUp to TearDown, and a report that comes then is
    // dropped.
    if (CNoticeWndManage* m = g_driver.notices.load()) m->FileTransCallbackFunc(kind, info, code);
    return 0;
}

// What context points to depends on the hook: a NoticeMsg for "notice_msg", a C string for the
// others. With the text "ok" and the context "N100", "notice_send" is kept as
// "notice_send=ok|N100"; a null context leaves the part after the bar empty.
inline int RecordHook(void*, std::string name, std::string text, void* context) {
    std::string id;
    if (name == "notice_msg" && context) id = static_cast<NoticeMsg*>(context)->id;
    else if (context && name != "notice_msg") id = static_cast<const char*>(context);
    std::lock_guard<std::mutex> g(g_driver.m);
    g_driver.hooks.push_back(name + "=" + text + "|" + id);
    return 0;
}

class Collect : public gloox::TagHandler {
public:
    // The parser deletes its tag after this call, so a deep copy is kept. A further tag replaces
    // the one before.
    void handleTag(gloox::Tag* tag) override { root.reset(tag->clone()); }
    std::unique_ptr<gloox::Tag> root;
};

// Parses and prints again without whitespace, so that tests can compare JSON whatever its layout:
// { "a": 1 } becomes {"a":1}. The order of the keys is kept, so it still matters in a comparison.
inline std::string Compact(const std::string& json) {
    cJSON* root = cJSON_Parse(json.c_str());
    if (!root) return "<not json>";
    char* text = cJSON_PrintUnformatted(root);
    std::string out = text;
    cJSON_free(text);
    cJSON_Delete(root);
    return out;
}

// The servers, the logged-in session and the observer are shared by the whole suite, while the
// database, transfers, manager and CEF are made anew for each test. Whatever a test changes on the
// shared side must therefore be put back in SetUp.
class NoticeWindowEnv : public HubstageEnv {
public:
    static void SetUpTestSuite() {
        ProsodyServer::Options o;
        o.components = {{"notice.localhost", {"vantro_notice"}}};
        s_server = new ProsodyServer(o);
        ASSERT_TRUE(s_server->AddUser("alice", "secret"));
        ASSERT_TRUE(s_server->AddUser("observer", "secret"));
        ASSERT_TRUE(s_server->Start()) << s_server->error();
        // Installed before wirelink_start, so the "ok" callback awaited below cannot be missed.
        LinkRecorder::Get().Install();
        UseTestTiming(nullptr);
        WirelinkTlsSettings tls;
        tls.allowPlainText = true;  // loopback server without certificate
        wirelink_setTlsSettings(tls);
        ConfigureSession(s_server->port(), "alice@localhost", "alice", "", "secret", "2");
        ASSERT_EQ(wirelink_start(), 0);
        ASSERT_TRUE(LinkRecorder::Get().WaitFor("callback", "ok")) << LinkRecorder::Get().Describe();
        // A second account with its own connection. Control and SentBodies talk to the notice
        // component through it, apart from the session under test.
        s_observer = new TestPeer("observer", "secret", s_server->port());
        ASSERT_TRUE(s_observer->Login());
        s_http = new HttpTestServer();
        ASSERT_TRUE(s_http->Start()) << s_http->error();
        ASSERT_TRUE(s_http->Mirror("/up/", "/down/"));
        for (const char* name : {"notice_msg", "notice_send", "notice_msgid"})
            hook_RegMsgCall(name, &RecordHook, nullptr);
    }
    static void TearDownTestSuite() {
        // The session and the observer are clients of the server, so they go before it does.
        wirelink_stop();
        delete s_observer;
        s_observer = nullptr;
        delete s_http;
        s_http = nullptr;
        delete s_server;
        s_server = nullptr;
    }

protected:
    void SetUp() override {
        HubstageEnv::SetUp();
        // An ASSERT that fails in the base SetUp only returns from that function, so the failure
        // has to be checked for here.
        if (HasFatalFailure()) return;
        // The component outlives each test, so its records and its settings are put back to a
        // known state first.
        Control("clear='1' send_error='0' access_type='1' fileNum='-' fileSize='-' noticeid='N100'");
        s_http->Clear();
        s_http->Mirror("/up/", "/down/");
        {
            std::lock_guard<std::mutex> g(g_page.m);
            g_page.pending.clear();
            g_page.results.clear();
        }
        transfers_ = new CTransferManage();
        transfers_->SetTransferWaits(0, 0);
        transfers_->SetCallBackFun(&TransferReport);
        {
            std::lock_guard<std::mutex> g(g_driver.m);
            g_driver.asked.clear();
            g_driver.hooks.clear();
            g_driver.refuse = 0;
            g_driver.http = s_http;
            g_driver.transfers = transfers_.get();
        }
        Win32Model::RecordShellExecute(true);
        // Without an overwrite option copy_file throws if the target exists, so program_ must not
        // hold this file yet.
        std::filesystem::copy_file(built_ / "jypromptfile.ini", program_ / "jypromptfile.ini");
        // The library reads its prompt texts beside the running program.
        std::filesystem::copy_file(built_ / "jypromptfile.ini",
                                   std::filesystem::read_symlink("/proc/self/exe").parent_path() / "jypromptfile.ini",
                                   std::filesystem::copy_options::overwrite_existing);
        Win32Model::UseRealClock();
        Viewgate2::SetProgramFolder(CefString(built_.string()).ToWString());
        CefHeadless::ResetRecords();
        // The address is built from the same folder that SetProgramFolder was given above. If the
        // two differ, the window's page is not the scripted one.
        CefHeadless::RegisterPage("file://" + built_.string() + "/html/jy_notice.html",
                                  [] { return std::make_unique<NoticePage>(); });
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), new ClientApp(), nullptr));
        downloads_ = (home_ / "docs" / "file").string() + "/";
        std::filesystem::create_directories(downloads_);
        COADatabase* raw = nullptr;
        ASSERT_EQ(LoadOADatabase("alice@localhost", &raw), 0);
        db_ = raw;
        db_->InsertUserSetValue("file_path_val", downloads_, "file");
        // Set before the manager exists, so no window can start a worker that TearDown does not
        // know of.
        CNoticeWnd::SetWorkerStarter(&TrackedWorker);
        {
            std::lock_guard<std::mutex> g(g_boxLock);
            g_boxes.clear();
        }
        SetCreateWarnMessageCallback(&RecordBox);
        mgr_ = new CNoticeWndManage();
        // Published before LoginOk, so a transfer report that arrives during the login already
        // finds the manager.
        g_driver.notices.store(mgr_.get());
        // MainCallback uses g_driver.http and g_driver.transfers without a null check, so both
        // must be set before this call hands it over.
        mgr_->LoginOk(GetProgramInstance(), &CreateNoticeWndCallback, &DestroyNoticeWndCallback, &MainCallback,
                      "alice@localhost", db_.get());
        content_ = GetNoticeDir("content");
        draft_ = GetNoticeDir("draft");
    }
    void TearDown() override {
        // The manager is null when SetUp stopped early on a failed ASSERT.
        if (mgr_) mgr_->logout();
        Pump([] { return false; }, 50);
        // Every worker ends (the UI thread pumping for them) before the
        // transfers and managers they use go.
        const bool ended = Pump([] { return g_workers.running == 0; }, 60000);
        EXPECT_TRUE(ended) << g_workers.running << " workers left";
        {
            std::lock_guard<std::mutex> g(g_workers.m);
            // Destroying a std::thread that is still joinable ends the process. Finished workers
            // are therefore joined, and after a time-out they are detached, so the failure above
            // is reported instead of the run hanging in join.
            for (std::thread& t : g_workers.threads) ended ? t.join() : t.detach();
            g_workers.threads.clear();
        }
        CNoticeWnd::SetWorkerStarter(nullptr);
        SetCreateWarnMessageCallback(nullptr);
        transfers_ = CAutoPtr<CTransferManage>();  // stops every transfer; no report after this
        g_driver.notices.store(nullptr);
        // CEF requires all browsers to be closed before CefShutdown. A hosted window may have no
        // view yet, hence the check.
        for (auto& w : HostedWndList.Snapshot())
            if (w->m_pViewgate2) w->m_pViewgate2->CloseAllBrowsers();
        CefHeadless::WaitIdle();
        CefShutdown();
        EXPECT_EQ(CefHeadless::ScriptMisuses(), 0u);
        ReleasePageWindows();
        Win32Model::PumpMessages();
        // The manager was given a plain pointer to the database, so it is released first.
        mgr_ = CAutoPtr<CNoticeWndManage>();
        db_ = CAutoPtr<COADatabase>();
        Viewgate2::SetProgramFolder(L"");
        CefHeadless::ResetRecords();
        Win32Model::RecordShellExecute(false);
        {
            std::lock_guard<std::mutex> g(g_driver.m);
            g_driver.asked.clear();
            g_driver.transfers = nullptr;
        }
        HubstageEnv::TearDown();
    }

    // Pumps the UI thread (this one) and the renderer until pred holds or
    // ms have passed; the last value of pred.
    bool Pump(const std::function<bool()>& pred, int ms = 15000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            // Messages are pumped on both sides of the renderer's turn: the first round hands it
            // work, the second runs what it posted back, so pred sees the outcome of a full
            // exchange.
            Win32Model::PumpMessages();
            CefHeadless::WaitIdle();
            Win32Model::PumpMessages();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // One last look after the time is up, which also means that pred is evaluated at least
        // once even with ms = 0. A pred that stores a result, as in Wnd and WaitPage, must cope
        // with being called repeatedly.
        return pred();
    }

    // The texts of the boxes shown since the last take, once this (the
    // windows') thread has run what was posted to it.
    std::vector<std::string> TakeBoxes() {
        // The condition never holds, so this pumps for the full 20 ms.
        Pump([] { return false; }, 20);
        std::lock_guard<std::mutex> g(g_boxLock);
        // Leaves g_boxes empty, so each box is returned by one take only.
        return std::exchange(g_boxes, {});
    }

    CAutoPtr<CNoticeWnd> Wnd(const std::string& key) {
        CAutoPtr<CNoticeWnd> w;
        // Looks the window up again on every round and waits until it has its view as well. After
        // 5 s the result can be null, or a window without a view, so check it before passing it to
        // Browser.
        Pump([&] { return bool(w = mgr_->FindWnd(key)) && w->m_pViewgate2; }, 5000);
        return w;
    }
    static CefRefPtr<CefBrowser> Browser(CNoticeWnd* w) { return w->m_pViewgate2->GetCefHandle()->GetMainBrowser(); }

    // One page call through the window's entry; its answer.
    std::string Call(CNoticeWnd* w, const std::vector<std::string>& args) {
        size_t index;
        {
            std::lock_guard<std::mutex> g(g_page.m);
            index = g_page.pending.size();
            // Queued before the script is sent, because the page looks its arguments up by index.
            // After two earlier calls the index is 2 and the script is "call:2".
            g_page.pending.push_back(args);
        }
        Browser(w)->GetMainFrame()->ExecuteJavaScript("call:" + std::to_string(index), "", 0);
        EXPECT_TRUE(CefHeadless::WaitIdle());
        std::lock_guard<std::mutex> g(g_page.m);
        auto it = g_page.results.find(index);
        return it == g_page.results.end() ? "<not run>" : it->second;
    }
    // Page functions the window's page received, as "function=text".
    std::vector<std::string> PageCalls(CNoticeWnd* w) {
        std::vector<std::string> out;
        for (auto& r : CefHeadless::Received(Browser(w)->GetIdentifier())) out.push_back(r.function + "=" + r.text);
        return out;
    }
    // The "=" is part of the compared prefix, so asking for "show" does not return the texts of
    // "showAll". Only the first "=" separates: "show=a=b" gives "a=b".
    std::vector<std::string> PageTexts(CNoticeWnd* w, const std::string& function) {
        std::vector<std::string> out;
        for (auto& c : PageCalls(w))
            if (c.rfind(function + "=", 0) == 0) out.push_back(c.substr(function.size() + 1));
        return out;
    }
    // Waits for the n-th text of a page function (1-based); "" when none came.
    std::string WaitPage(CNoticeWnd* w, const std::string& function, size_t n = 1) {
        std::string found;
        // Counts from the start of the test's records, not from this call: n = 2 returns at once
        // if two texts are already there. n must be at least 1, since texts[n - 1] is read. A text
        // that is itself empty looks the same as a time-out.
        Pump([&] {
            auto texts = PageTexts(w, function);
            if (texts.size() < n) return false;
            found = texts[n - 1];
            return true;
        });
        return found;
    }
    std::vector<std::string> Hooks() {
        std::lock_guard<std::mutex> g(g_driver.m);
        return g_driver.hooks;
    }
    size_t AskedCount() {
        std::lock_guard<std::mutex> g(g_driver.m);
        return g_driver.asked.size();
    }
    CAutoPtr<CTransInfo> Asked(size_t n) {
        std::lock_guard<std::mutex> g(g_driver.m);
        // n counts from 1 and must not be 0. Refused requests count too, and an empty pointer
        // means that fewer than n were made.
        return g_driver.asked.size() >= n ? g_driver.asked[n - 1] : CAutoPtr<CTransInfo>();
    }

    static std::string Control(const std::string& attributes) {
        // Static, so every request on the shared observer connection has an id of its own
        // ("wctl1", "wctl2") by which its answer is found. SentBodies counts separately under
        // "wrec".
        static int n = 0;
        const std::string id = "wctl" + std::to_string(++n);
        std::string xml = s_observer->Request("<iq type='set' id='" + id +
                                                  "' to='notice.localhost'><notice xmlns='urn:vantro:test' " +
                                                  attributes + "/></iq>",
                                              id);
        EXPECT_FALSE(xml.empty());
        return xml;
    }
    // The notices the component was sent: notice id -> body id.
    static std::map<std::string, std::string> SentBodies() {
        static int n = 0;
        const std::string id = "wrec" + std::to_string(++n);
        Collect c;
        gloox::Parser parser(&c);
        std::string xml = s_observer->Request(
            "<iq type='get' id='" + id + "' to='notice.localhost'><notice xmlns='urn:vantro:test'/></iq>", id);
        parser.feed(xml);
        std::map<std::string, std::string> out;
        // The answer nests as iq > notice > iq > query > organization > notice, with id and body
        // inside the last. The tags found belong to c.root and are valid only while c lives; the
        // map gets copies.
        const gloox::Tag* notice = c.root ? c.root->findChild("notice") : nullptr;
        if (!notice) return out;
        for (const gloox::Tag* iq : notice->findChildren("iq")) {
            const gloox::Tag* q = iq->findChild("query");
            const gloox::Tag* org = q ? q->findChild("organization") : nullptr;
            // Recorded requests with another namespace are passed over. If one notice id was sent
            // twice, the later body id replaces the earlier one.
            const gloox::Tag* sent = org && org->xmlns() == "organization:notice:send" ? org->findChild("notice") : nullptr;
            if (sent) out[sent->findChild("id")->cdata()] = sent->findChild("body")->cdata();
        }
        return out;
    }

    void AddSelf() {
        CAutoPtr<CSelfInfo> me = new CSelfInfo();
        me->jid = "alice@localhost";
        me->name = "Alice";
        me->posttype = "Main";
        me->orgAccountid = "u1";
        me->orgAccountname = "Unit One";
        me->memberid = "m-alice";
        db_->insertMyInfo(me.get());
    }
    // Puts the member into unit "u1", the one AddSelf uses, and department "d1", which is not
    // created here; a test that needs the node adds it with AddNode. The member id comes from the
    // name ("Bob" gives "id-Bob"), so names should differ.
    void AddMember(const std::string& jid, const std::string& name) {
        CAutoPtr<CMemberInfo> m = new CMemberInfo();
        m->jid = jid;
        m->name = name;
        m->posttype = "Main";
        m->orgAccountid = "u1";
        m->departmentid = "d1";
        m->memberid = "id-" + name;
        m->visible = "0";
        db_->insertMemberInfo(m.get());
    }
    void AddNode(const std::string& id, const std::string& name, const std::string& path) {
        CAutoPtr<CUnitAndDepartment> n = new CUnitAndDepartment();
        n->itemID = id;
        n->name = name;
        n->type = "Department";
        n->path = path;
        db_->insertUnitAndDepartment(n.get());
    }
    // A stored notice with its body in the content folder.
    void StoreNotice(const std::string& id, bool sent, const std::string& body, const std::string& use = "0") {
        NoticeMsg n;
        n.id = id;
        n.title = "t-" + id;
        // Joined without a separator, so content_ has to end in a slash.
        n.link = content_ + "body-" + id;
        // The temporary stream is closed at the end of this statement, so the body is complete on
        // disk before the notice is stored. StoreNotice("N1", false, "hello") writes "body-N1",
        // records the size "5" and names Bob as the sender.
        std::ofstream(n.link, std::ios::binary) << body;
        n.bodysize = std::to_string(body.size());
        n.sendjid = sent ? "alice@localhost" : "bob@localhost";
        n.sendname = sent ? "Alice" : "Bob";
        n.time = "2024/01/02 10:00:00";
        n.use = use;
        n.downstate = "0";
        ASSERT_EQ(db_->UpdateNoticeMsg(n, sent), 0);
    }

    static ProsodyServer* s_server;
    static TestPeer* s_observer;
    static HttpTestServer* s_http;
    CAutoPtr<CTransferManage> transfers_;
    CAutoPtr<COADatabase> db_;
    CAutoPtr<CNoticeWndManage> mgr_;
    std::string downloads_, content_, draft_;
};
// Inline definitions let several test sources include this header and still share one object.
inline ProsodyServer* NoticeWindowEnv::s_server = nullptr;
inline TestPeer* NoticeWindowEnv::s_observer = nullptr;
inline HttpTestServer* NoticeWindowEnv::s_http = nullptr;

}  // namespace noticetest
