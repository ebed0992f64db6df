// The main panel and the person card made by the program's creators on the
// headless engine, with scripted "jy_index.html" and "info.html" pages, a
// real store in a temporary folder, the virtual clock, the model screen and
// cursor, and recording main and organisation-update callbacks.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ClientApp.h"
#include "Deployment.h"
#include "ItemInfoWnd.h"
#include "MainPanel.h"
#include "OATreeManage.h"
#include "OrgManager.h"
#include "PageWindows.h"
#include "PageWnd.h"
#include "ProgramState.h"
#include "Viewgate2.h"
#include "Wirelink.h"
#include "cef_headless.h"
#include "hook.h"
#include "win32_model.h"

namespace orgpages {

// The user of the fixture (a test against a server sets its own first).
inline std::string g_ownJid = "alice@example.com";
// The function is registered with SetOwnJidSource and reads the global at call time, so g_ownJid
// has to hold the wanted user before SetUp loads the store under that name.
inline std::string OwnJid() { return g_ownJid; }

// On load it calls loadComplete, which SetUp relies on when it asserts that the panel's page is
// loaded.
struct PanelPage : CefHeadless::ScriptedPage {
    void OnLoad(CefHeadless::PageScope& page) override { page.CallEntry({"loadComplete"}); }
};

// The card page: setPersonInfo('<card>') records the card text it was given
// and drains what the host queued under it.
struct CardPage : CefHeadless::ScriptedPage {
    void OnScript(CefHeadless::PageScope& page, const std::string& code) override {
        std::string dispatcher, text;
        // Scripts that are not a dispatcher call, or that call another function, are ignored and
        // leave no record here.
        if (!CefHeadless::ParseDispatcherCall(code, &dispatcher, &text) || dispatcher != "setPersonInfo") return;
        // The card text itself is the key handed to getRet. The record comes second, so a test
        // that sees the card knows the drain call was already made.
        page.CallEntry({"getRet", text});
        page.Record("setPersonInfo", text);
    }
};

// One callback as it arrived. The road is "main" or "org"; n carries the main callback's number
// and stays 0 for organisation updates.
struct Recorded {
    std::string road, name, text;
    int n = 0;
    // A presence request: whether work (the tree's answer) was already
    // posted to this thread's windows when it was made.
    bool afterTreeAnswer = false;
};
// Guards g_records, so a callback may append from one thread while the test reads from another.
inline std::mutex g_recordLock;
inline std::vector<Recorded> g_records;

inline void Record(Recorded r) {
    std::lock_guard<std::mutex> g(g_recordLock);
    g_records.push_back(std::move(r));
}

// The type behind data depends on the command: update_user_online brings a list of strings,
// anything else is read as a C string. Two JIDs a and b become "a;b;", and null data gives an
// empty text.
inline int RecordingMainCallback(void* cmd, void* data, int n) {
    std::string name = static_cast<const char*>(cmd);
    std::string text;
    bool afterTreeAnswer = false;
    if (name == "update_user_online" && data) {
        for (const std::string& jid : *static_cast<std::list<std::string>*>(data)) text += jid + ";";
        MSG msg;
        // PM_NOREMOVE leaves the posted work in the queue for the later pump. The null window
        // limits the look to the calling thread's queue, so the flag describes the thread that
        // runs this callback.
        afterTreeAnswer = PeekMessageW(&msg, nullptr, kMsgWindowTask, kMsgWindowTask, PM_NOREMOVE);
    } else if (data) {
        text = static_cast<const char*>(data);
    }
    Record({"main", name, text, n, afterTreeAnswer});
    return 0;
}

// Both arguments share one text with a bar between them, so "x" and an empty string are recorded
// as "x|".
inline void RecordingOrgUpdate(std::string kind, std::string a, std::string b) {
    Record({"org", kind, a + "|" + b, 0});
}

// Parsed JSON with a few readers.
struct Json {
    // Malformed text leaves root null. The cJSON calls accept that, so the readers then answer
    // "<absent>", 0 or null instead of crashing.
    explicit Json(const std::string& text) : root(cJSON_Parse(text.c_str())) {}
    ~Json() { cJSON_Delete(root); }
    // The destructor frees the tree, so a copy would free it a second time.
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;
    std::string Text(const char* key) const { return TextOf(root, key); }
    cJSON* Get(const char* key) const { return cJSON_GetObjectItemCaseSensitive(root, key); }
    int Count(const char* key = "value") const { return cJSON_GetArraySize(Get(key)); }
    cJSON* Item(int i, const char* key = "value") const { return cJSON_GetArrayItem(Get(key), i); }
    // Tells a missing key from one of another type: for {"a":1}, "a" gives "<not a text>" and "b"
    // gives "<absent>". A JSON null counts as present.
    static std::string TextOf(const cJSON* object, const char* key) {
        cJSON* v = cJSON_GetObjectItemCaseSensitive(object, key);
        if (cJSON_IsString(v)) return v->valuestring;
        return v ? "<not a text>" : "<absent>";
    }
    // Returns -999 both for a missing key and for a value that is not a number, such as the string
    // "5".
    static double NumberOf(const cJSON* object, const char* key) {
        cJSON* v = cJSON_GetObjectItemCaseSensitive(object, key);
        return cJSON_IsNumber(v) ? v->valuedouble : -999;
    }
    // Lists the names in document order, so a test can check the order of fields too. It needs an
    // object, because array elements carry no name; null gives an empty list.
    static std::vector<std::string> Keys(const cJSON* object) {
        std::vector<std::string> keys;
        for (cJSON* c = object ? object->child : nullptr; c; c = c->next) keys.push_back(c->string);
        return keys;
    }
    cJSON* root;
};

// SetUp builds the windows without logging in; a test calls Login when it needs an organisation
// manager. Tests may release the windows early through ReleaseWindows, and TearDown copes with
// that.
class OrgPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A zone chosen by the caller is kept; otherwise UTC makes local times the same on every
        // machine. tzset then makes the C library take the value up.
        if (!getenv("TZ")) setenv("TZ", "UTC", 1);
        tzset();
        // mkdtemp writes the final name into this array, so it must be writable and is copied to
        // tmp_ only after the call.
        char pattern[] = "/tmp/org-pages-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        tmp_ = pattern;
        std::filesystem::create_directories(tmp_ / "data" / "Vantro");
        // Both variables must point into the temporary folder before the store is loaded further
        // down.
        setenv("HOME", tmp_.c_str(), 1);
        setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
        // A failed assertion here ends SetUp, but googletest still runs TearDown, which therefore
        // has to cope with handles that were never filled.
        const char* dir = std::getenv("VANTRO_PROGRAM_DIR");
        ASSERT_TRUE(dir) << "run through ctest";
        programDir_ = dir;
        Win32Model::Reset();
        Win32Model::UseVirtualClock();
        Win32Model::SetScreenSize(1280, 800);
        CefHeadless::ResetRecords();
        Viewgate2::SetProgramFolder(CefString(programDir_).ToWString());
        // The pages are registered under their full file addresses before the windows are created,
        // so the scripted page is in place when a browser loads it.
        CefHeadless::RegisterPage("file://" + programDir_ + "/html/jy_index.html",
                                  [] { return std::make_unique<PanelPage>(); });
        CefHeadless::RegisterPage("file://" + programDir_ + "/html/info.html",
                                  [] { return std::make_unique<CardPage>(); });
        SetOwnJidSource(&OwnJid);
        ProgramState().Reset();
        {
            std::lock_guard<std::mutex> g(g_recordLock);
            g_records.clear();
        }
        // These values belong to the whole process, so they are set to a known state here and
        // emptied again in TearDown.
        wirelink_setServerInfo("UPDATE_ORG_TIME", "ok");
        wirelink_setServerInfo("mod_group", "");
        wirelink_setServerInfo("group_version", "");

        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = L"OrgPagesHidden";
        RegisterClassExW(&wc);
        // Created without WS_VISIBLE, so it stays hidden; it serves as the program's main window
        // for the code under test.
        hidden_ = CreateWindowExW(0, L"OrgPagesHidden", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        SetHiddenMainWnd(hidden_);
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), new ClientApp(), nullptr));

        COADatabase* raw = nullptr;
        ASSERT_EQ(LoadOADatabase(OwnJid(), &raw), 0);
        store_ = raw;

        // In the program's order: the reader, the card, then the panel.
        CreateOrgReader();
        CreateItemInfoWnd(nullptr);
        card_ = ItemInfoManager();
        ASSERT_TRUE(card_ && card_->m_hWnd);
        CreateMainPanelWnd(nullptr);
        panel_ = MainPanelManager();
        ASSERT_TRUE(panel_ && panel_->m_hWnd);
        // The callbacks are installed before the queues run, so nothing reported while the page
        // loads is lost.
        panel_->SetMainCallbackFunc(&RecordingMainCallback);
        panel_->SetOrgUpdateNewOrgCallbackFunc(&RecordingOrgUpdate);
        // The engine is drained first and the message queue second, so work that the page load
        // posted to this thread has run before the assertion.
        ASSERT_TRUE(CefHeadless::WaitIdle());
        Win32Model::PumpMessages();
        ASSERT_TRUE(panel_->IsPageLoaded());
        panel_->SetDBObj(store_.get());
        // The panel covers 0 to 300 by 0 to 600 of the 1280 by 800 screen, so the cursor at (100,
        // 100) lies inside it.
        MoveWindow(panel_->m_hWnd, 0, 0, 300, 600, TRUE);
        Win32Model::SetCursorPosition({100, 100});
    }

    // The windows go as at the program's end: the browsers, the frames and
    // their hosts, then the managers (the panel logged out first while the
    // test holds it). Once.
    void ReleaseWindows() {
        // A test may call this itself; the call from TearDown then does nothing.
        if (released_) return;
        released_ = true;
        for (auto& w : HostedWndList.Snapshot())
            if (w->m_pViewgate2) w->m_pViewgate2->CloseAllBrowsers();
        CefHeadless::WaitIdle();
        CefShutdown();
        // Read after the shutdown, so script misuses made while the browsers close are counted as
        // well.
        EXPECT_EQ(CefHeadless::ScriptMisuses(), 0u);
        for (auto& w : HostedWndList.Snapshot()) {
            // The window goes before its host objects are deleted, and the pointers are cleared
            // because the window object itself lives on until its manager is released.
            if (w->m_hWnd) DestroyWindow(w->m_hWnd);
            delete w->m_pViewgate2;
            w->m_pViewgate2 = nullptr;
            delete w->m_pShadow;
            w->m_pShadow = nullptr;
        }
        if (panel_) panel_->Logout();
        // The fixture gives up its own references before the release functions run, so it does not
        // keep the managers alive past them.
        panel_ = SELF_TOOLKIT::CAutoPtr<CMainPanelWndDLL>();
        card_ = SELF_TOOLKIT::CAutoPtr<CItemInfoWndManage>();
        org_ = SELF_TOOLKIT::CAutoPtr<COrgManage>();
        ReleaseMainPanel();
        ReleaseItemInfoWnd();
        ReleaseOrgReader();
        HostedWndList.Clear();
    }

    void TearDown() override {
        ReleaseWindows();
        // The store goes after the windows and the manager, since both were given it.
        store_ = SELF_TOOLKIT::CAutoPtr<COADatabase>();
        DestroyWindow(hidden_);
        Win32Model::PumpMessages();
        SetHiddenMainWnd(nullptr);
        SetOwnJidSource(nullptr);
        wirelink_setServerInfo("UPDATE_ORG_TIME", "");
        wirelink_setServerInfo("mod_group", "");
        wirelink_setServerInfo("group_version", "");
        Viewgate2::SetProgramFolder(L"");
        CefHeadless::ResetRecords();
        Win32Model::Reset();
        // With an error code a failed removal does not throw out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(tmp_, ec);
    }

    // The login as the panel gets it: an organisation manager on this store.
    void Login() {
        // Each call makes a fresh manager and replaces the previous one in org_. The store is
        // attached before the panel is told, so the panel receives a manager that can already
        // read.
        org_ = new COrgManage();
        org_->AttachStore(OwnJid(), store_);
        panel_->LoginOk(org_, OwnJid());
    }

    // ---- store seeds
    void Node(const std::string& id, const std::string& type, const std::string& path, const std::string& parent,
              const std::string& ext2 = "", int sort = 0, int state = 1, int memberCount = 0, int see = 0) {
        // Writes one tree node straight into the store, named after its id ("name d1" for "d1").
        // It goes round the panel, so nothing is redrawn by the seed itself.
        SELF_TOOLKIT::CAutoPtr<CUnitAndDepartment> n = new CUnitAndDepartment();
        n->itemID = id;
        n->name = "name " + id;
        n->type = type;
        n->path = path;
        n->parentPath = parent;
        n->ext2 = ext2;
        n->sortID = sort;
        n->state = state;
        n->memberCount = memberCount;
        n->see = see;
        ASSERT_EQ(store_->insertUnitAndDepartment(n.get()), 0);
    }
    SELF_TOOLKIT::CAutoPtr<CMemberInfo> Member(const std::string& jid, const std::string& name, const std::string& dept,
                                               const std::string& gender = "1", int sort = 0) {
        SELF_TOOLKIT::CAutoPtr<CMemberInfo> m = new CMemberInfo();
        m->jid = jid;
        m->name = name;
        m->memberid = "id-" + jid.substr(0, jid.find('@'));
        m->orgAccountid = "U";
        m->orgAccountname = "The Unit";
        m->departmentid = dept;
        m->departmentname = "dept " + dept;
        m->levelid = "L1";
        m->postid = "P1";
        m->postname = "Engineer";
        m->posttype = "Main";
        m->gender = gender;
        m->sortid = sort;
        m->visible = "0";
        m->mobile = "139-" + name;
        m->telephone = "555-" + name;
        m->email = name + "@mail.example.com";
        m->mood = "busy";
        // EXPECT is used because an ASSERT cannot stand in a function that returns a value.
        EXPECT_EQ(store_->insertMemberInfo(m.get()), 0);
        return m;
    }
    void Stamp(const std::string& type, const std::string& typeId, const std::string& value = "t1") {
        SELF_TOOLKIT::CAutoPtr<CUpdateTime> t = new CUpdateTime();
        t->type = type;
        t->typeid_ = typeId;
        t->updateTime = value;
        ASSERT_EQ(store_->insertUpdateTime(t.get()), 0);
    }
    void Online(const std::string& jid, const std::string& status) {
        // The list of changed counts is dropped, so seeding a status through this helper passes no
        // count change on.
        OnlineSizeList changed;
        store_->SetMemberOnlineStatus(jid, status, "pc", changed);
    }

    // ---- page calls
    // A page call as the renderer makes it; the text answered or "<none>".
    std::string CallPanel(const std::vector<std::string>& args) {
        // V8 values may only be made inside a script context, and this scope supplies one for a
        // call that comes from no page.
        CefHeadless::ScratchScriptScope scope;
        CefV8ValueList values;
        for (const std::string& a : args) values.push_back(CefV8Value::CreateString(a));
        CefRefPtr<CefV8Value> r =
            panel_->MyJSCallAsFunction(nullptr, nullptr, nullptr, unsigned(values.size()), values.data(), nullptr);
        return r ? r->GetStringValue().ToString() : "<none>";
    }
    std::string Tree(const std::vector<std::string>& args) {
        // Tree({"a", "b"}) reaches the panel as the call oatree, a, b.
        std::vector<std::string> all{"oatree"};
        all.insert(all.end(), args.begin(), args.end());
        return CallPanel(all);
    }
    // Needs the window's host, so it must not be used after ReleaseWindows.
    CefRefPtr<CefBrowser> BrowserOf(CCommonWnd* wnd) { return wnd->m_pViewgate2->GetCefHandle()->GetMainBrowser(); }
    // Page calls made since the last take on that page (after the queues ran).
    std::vector<CefHeadless::ReceivedCall> Take(CCommonWnd* wnd, size_t& taken) {
        Win32Model::PumpMessages();
        CefHeadless::WaitIdle();
        auto all = CefHeadless::Received(BrowserOf(wnd)->GetIdentifier());
        // The engine's record is cumulative and taken marks how far this page was read: with 3
        // taken and 5 recorded, the last 2 are returned. The min keeps the range valid when the
        // record has become shorter.
        std::vector<CefHeadless::ReceivedCall> fresh(all.begin() + std::min(taken, all.size()), all.end());
        taken = all.size();
        return fresh;
    }
    // Panel and card have separate marks, so reading one does not use up calls of the other.
    std::vector<CefHeadless::ReceivedCall> TakePanel() { return Take(panel_.get(), panelTaken_); }
    std::vector<CefHeadless::ReceivedCall> TakeCard() { return Take(card_.get(), cardTaken_); }
    static std::vector<std::string> Texts(const std::vector<CefHeadless::ReceivedCall>& calls, const std::string& fn) {
        std::vector<std::string> out;
        for (auto& c : calls)
            if (c.function == fn) out.push_back(c.text);
        return out;
    }
    // Runs the UI queue (workers post to it) until done() holds; false after
    // ten seconds of real time.
    bool RunUntil(const std::function<bool()>& done) {
        // 2000 rounds with a 5 ms sleep make the ten seconds. The sleep is real because worker
        // threads do not follow the virtual clock.
        for (int i = 0; i < 2000; ++i) {
            Win32Model::PumpMessages();
            CefHeadless::WaitIdle();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // The texts of one page function on the panel, waiting for the first.
    std::vector<std::string> WaitPanel(const std::string& fn) {
        // Calls of other functions taken while waiting are dropped and cannot be fetched later;
        // WaitPanelCalls keeps them. An empty result means the wait ran out.
        std::vector<std::string> got;
        RunUntil([&] {
            auto more = Texts(TakePanel(), fn);
            got.insert(got.end(), more.begin(), more.end());
            return !got.empty();
        });
        return got;
    }
    // Every page call on the panel until one of fn has come.
    std::vector<CefHeadless::ReceivedCall> WaitPanelCalls(const std::string& fn) {
        // On a timeout the other calls are still returned, so the caller has to look for fn
        // itself.
        std::vector<CefHeadless::ReceivedCall> got;
        RunUntil([&] {
            auto more = TakePanel();
            got.insert(got.end(), more.begin(), more.end());
            return !Texts(got, fn).empty();
        });
        return got;
    }
    std::vector<std::string> WaitCard() {
        std::vector<std::string> got;
        RunUntil([&] {
            auto more = Texts(TakeCard(), "setPersonInfo");
            got.insert(got.end(), more.begin(), more.end());
            return !got.empty();
        });
        return got;
    }
    // An empty road or name matches everything. Copies are returned, so the lock is not held while
    // the test compares.
    static std::vector<Recorded> Records(const std::string& road, const std::string& name = "") {
        std::lock_guard<std::mutex> g(g_recordLock);
        std::vector<Recorded> out;
        for (auto& r : g_records)
            if ((road.empty() || r.road == road) && (name.empty() || r.name == name)) out.push_back(r);
        return out;
    }
    static void ClearRecords() {
        std::lock_guard<std::mutex> g(g_recordLock);
        g_records.clear();
    }

    std::filesystem::path tmp_;
    std::string programDir_;
    HWND hidden_ = nullptr;
    // How many page calls of the panel the test has consumed; moved on by Take.
    size_t panelTaken_ = 0;
    size_t cardTaken_ = 0;
    SELF_TOOLKIT::CAutoPtr<COADatabase> store_;
    // Empty until Login.
    SELF_TOOLKIT::CAutoPtr<COrgManage> org_;
    SELF_TOOLKIT::CAutoPtr<CMainPanelWndDLL> panel_;
    bool released_ = false;
    SELF_TOOLKIT::CAutoPtr<CItemInfoWndManage> card_;
};

}  // namespace orgpages
