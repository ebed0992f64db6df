// The notice and mail panes through the real history window: the program's
// creator on the headless engine with a scripted "jy_msg_record.html", a
// real store in a temporary folder, the window's own dispatcher, window
// procedure and workers. The main program is recorded.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChatHistoryWnd.h"
#include "ClientApp.h"
#include "PageWindows.h"
#include "ProgramState.h"
#include "Viewgate2.h"
#include "Wirelink.h"
#include "WndShadow.h"
#include "cef_headless.h"
#include "win32_model.h"

namespace {

namespace fs = std::filesystem;
using SELF_TOOLKIT::CAutoPtr;

// The part before the "@" names the mail folder "alice" that SetUp creates, and the same address
// stands inside the ids that AddMail builds. Changing it means changing those two places and the
// web mail address expected from such an id.
const char kOwn[] = "alice@example.com";

// Page calls asked for by the test ("#n" arguments are numbers) and their answers.
struct PageState {
    // Guards both containers below. Call and RecordPage::OnScript each take it briefly and never
    // hold it while the other side has to run.
    std::mutex m;
    // A call's position here is its number. Entries are only appended during a test, so a number
    // stays valid until SetUp clears the list for the next one.
    std::vector<std::vector<std::string>> pending;
    // Keyed by the same number as pending. A missing key means that the script never finished,
    // which Call reports as "<not run>", while a call that gave no value is stored as an empty
    // text.
    std::map<size_t, std::string> results;
};
PageState g_page;

struct RecordPage : CefHeadless::ScriptedPage {
    void OnLoad(CefHeadless::PageScope& page) override { page.CallEntry({"loadComplete"}); }
    void OnScript(CefHeadless::PageScope& page, const std::string& code) override {
        if (code.rfind("call:", 0) != 0) {
            CefHeadless::ScriptedPage::OnScript(page, code);
            return;
        }
        // The script text carries only the call's number: "call:12" loses its first five
        // characters and gives index 12, under which Call stored the arguments.
        const size_t index = std::stoul(code.substr(5));
        std::vector<std::string> args;
        {
            // The arguments are copied and the lock released before the page function runs. The
            // same non-recursive mutex is taken again below to store the result, so holding it
            // through the whole function would deadlock.
            std::lock_guard<std::mutex> g(g_page.m);
            args = g_page.pending.at(index);
        }
        CefV8ValueList values;
        // "#2" becomes the number 2 and everything else stays text. A lone "#" is also text
        // because of the length test, but "#" followed by something other than a number makes
        // std::stoi throw.
        for (const std::string& a : args)
            values.push_back(a.size() > 1 && a[0] == '#' ? CefV8Value::CreateInt(std::stoi(a.substr(1)))
                                                         : CefV8Value::CreateString(a));
        CefRefPtr<CefV8Value> r;
        page.Call(page.EntryName(), values, &r);
        std::lock_guard<std::mutex> g(g_page.m);
        // The empty result: no value or an empty text.
        g_page.results[index] = !r || r->IsUndefined() || r->IsNull() ? ""
                                : r->IsString()                       ? r->GetStringValue().ToString()
                                                                      : "<other>";
    }
};

struct MainCalls {
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> seen;
};
MainCalls g_main;

// The type behind data depends on the command: wide text for "openMailFirstPage", something not
// read here for "remove_chat_message", and a narrow C string for the rest. A command that passes
// another kind of pointer must be added to these branches before a test may trigger it. Null data
// is recorded as an empty text.
int RecordMain(void* command, void* data, int) {
    const std::string c = static_cast<const char*>(command);
    std::string text;
    if (c == "openMailFirstPage" && data) {
        const std::wstring w = static_cast<const wchar_t*>(data);
        // Each wide character is cut to one char, which keeps the text intact only for ASCII, as
        // in the web addresses expected here.
        text.assign(w.begin(), w.end());
    } else if (data && c != "remove_chat_message") {
        text = static_cast<const char*>(data);
    }
    std::lock_guard<std::mutex> g(g_main.m);
    g_main.seen.emplace_back(c, text);
    return 0;
}

LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// Reads one text from the answer's "MSG", which is either an object or an array whose first
// element is meant; for a mail list that is the newest mail. cJSON lookups accept null, so
// unparsable text, an absent key and a value that is no string all end as "<missing>", distinct
// from a present but empty text.
std::string Field(const std::string& json, const char* key) {
    cJSON* root = cJSON_Parse(json.c_str());
    const cJSON* msg = cJSON_GetObjectItem(root, "MSG");
    if (cJSON_IsArray(msg)) msg = cJSON_GetArrayItem(msg, 0);
    const cJSON* v = cJSON_GetObjectItem(msg, key);
    std::string out = cJSON_IsString(v) ? v->valuestring : "<missing>";
    cJSON_Delete(root);
    return out;
}

class HistoryMailWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/history-mail-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        tmp_ = pattern;
        fs::create_directories(tmp_ / "data" / "Vantro");
        // Both variables must be set before LoadOADatabase and the window's creation, so that the
        // store and the mail folders land under the temporary root and not in the data of whoever
        // runs the test.
        setenv("HOME", tmp_.c_str(), 1);
        setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
        const char* dir = std::getenv("VANTRO_PROGRAM_DIR");
        ASSERT_TRUE(dir) << "run through ctest";
        programDir_ = dir;
        Win32Model::Reset();
        Win32Model::UseVirtualClock();
        CefHeadless::ResetRecords();
        Viewgate2::SetProgramFolder(CefString(programDir_).ToWString());
        {
            std::lock_guard<std::mutex> g(g_page.m);
            g_page.pending.clear();
            g_page.results.clear();
        }
        {
            std::lock_guard<std::mutex> g(g_main.m);
            g_main.seen.clear();
        }
        // The address is built from the same program folder that was given to Viewgate2 above, and
        // it is registered before CreateChatHistoryWnd, so the scripted page is in place when the
        // window loads its page.
        CefHeadless::RegisterPage("file://" + programDir_ + "/html/jy_msg_record.html",
                                  [] { return std::make_unique<RecordPage>(); });
        ProgramState().Reset();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = PlainProc;
        wc.lpszClassName = L"HistoryMailTestHidden";
        RegisterClassExW(&wc);
        hidden_ = CreateWindowExW(0, L"HistoryMailTestHidden", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  nullptr, nullptr);
        SetHiddenMainWnd(hidden_);
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), new ClientApp(), nullptr));

        COADatabase* raw = nullptr;
        ASSERT_EQ(LoadOADatabase(kOwn, &raw), 0);
        db_ = raw;
        CreateChatHistoryWnd(nullptr);
        mgr_ = HistoryManager();
        ASSERT_TRUE(mgr_);
        ASSERT_TRUE(mgr_->m_hWnd);
        mgr_->SetMainCallbackFunc(&RecordMain);
        ASSERT_TRUE(CefHeadless::WaitIdle());
        mailDir_ = (tmp_ / "data" / "Vantro" / "mail" / "alice").string() + "/";
        fs::create_directories(mailDir_ + "content");
        fs::create_directories(mailDir_ + "attachment");
    }

    // Kept out of SetUp so that a test can use the finished window without a store. The window
    // gets the plain pointer from db_, which therefore has to outlive the manager; TearDown drops
    // them in that order.
    void Login() {
        mgr_->SetDBObj(db_.get());
        mgr_->LoginOK(kOwn);
    }

    void TearDown() override {
        // The predicate is never true, so this pumps for the full 50 ms and lets late messages
        // from workers be handled while the window still exists.
        Pump([] { return false; }, 50);
        // CEF wants its browsers closed before CefShutdown, hence the close requests first, then
        // the wait for them to finish, then the shutdown.
        for (auto& w : HostedWndList.Snapshot())
            if (w->m_pViewgate2) w->m_pViewgate2->CloseAllBrowsers();
        CefHeadless::WaitIdle();
        CefShutdown();
        EXPECT_EQ(CefHeadless::ScriptMisuses(), 0u);
        // GoogleTest runs TearDown even when an assertion in SetUp failed, so the manager may not
        // exist yet.
        if (mgr_) mgr_->Logout();
        for (auto& w : HostedWndList.Snapshot()) {
            // The native window is destroyed while its helper objects still exist. They are
            // deleted next and their pointers cleared, so nothing that runs later can reach them.
            if (w->m_hWnd) DestroyWindow(w->m_hWnd);
            delete w->m_pViewgate2;
            w->m_pViewgate2 = nullptr;
            delete w->m_pShadow;
            w->m_pShadow = nullptr;
        }
        mgr_ = CAutoPtr<CChatHistoryWndManage>();
        ReleaseHistoryManager();
        HostedWndList.Clear();
        db_ = CAutoPtr<COADatabase>();
        DestroyWindow(hidden_);
        Win32Model::PumpMessages();
        SetHiddenMainWnd(nullptr);
        Viewgate2::SetProgramFolder(L"");
        CefHeadless::ResetRecords();
        Win32Model::Reset();
        std::error_code ec;
        fs::remove_all(tmp_, ec);
    }

    // Window messages are pumped on both sides of WaitIdle, because page work can post new
    // messages to the window. The limit uses the real steady clock, as the window model runs on a
    // virtual one. The predicate is checked once more after the time is up, and one that is always
    // false turns this into a plain wait that keeps pumping.
    bool Pump(const std::function<bool()>& pred, int ms = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            Win32Model::PumpMessages();
            CefHeadless::WaitIdle();
            Win32Model::PumpMessages();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pred();
    }

    CefRefPtr<CefBrowser> Browser() { return mgr_->m_pViewgate2->GetCefHandle()->GetMainBrowser(); }

    // Stores the arguments, has the page run "call:<number>" and returns what the window answered
    // at once; the third call of a test sends "call:2". The lock is released before the script
    // starts because OnScript needs it. Answers produced by workers do not come back here but
    // through Wait.
    std::string Call(const std::vector<std::string>& args) {
        size_t index;
        {
            std::lock_guard<std::mutex> g(g_page.m);
            index = g_page.pending.size();
            g_page.pending.push_back(args);
        }
        Browser()->GetMainFrame()->ExecuteJavaScript("call:" + std::to_string(index), "", 0);
        EXPECT_TRUE(CefHeadless::WaitIdle());
        std::lock_guard<std::mutex> g(g_page.m);
        auto it = g_page.results.find(index);
        return it == g_page.results.end() ? "<not run>" : it->second;
    }
    std::vector<std::string> Texts(const std::string& function) {
        std::vector<std::string> out;
        for (auto& r : CefHeadless::Received(Browser()->GetIdentifier()))
            if (r.function == function) out.push_back(r.text);
        return out;
    }
    // The n-th text of a page function (1-based), waited for; "" when none came.
    std::string Wait(const std::string& function, size_t n = 1) {
        std::string found;
        // Earlier texts stay recorded, so waiting for a second answer from the same function needs
        // n = 2; with n = 1 the old answer would be returned at once. n must be at least 1, since
        // it is used as n - 1.
        Pump([&] {
            auto texts = Texts(function);
            if (texts.size() < n) return false;
            found = texts[n - 1];
            return true;
        });
        return found;
    }
    std::vector<std::string> Main(const std::string& command) {
        std::lock_guard<std::mutex> g(g_main.m);
        std::vector<std::string> out;
        for (auto& c : g_main.seen)
            if (c.first == command) out.push_back(c.second);
        return out;
    }

    std::string AddMail(int n, const std::string& body = "") {
        CAutoPtr<COaMsg> m(new COaMsg());
        m->messageid = "EM_alice@example.com_" + std::to_string(1000 + n);
        m->messagetype = "745819";
        m->content = "subject " + std::to_string(n);
        m->messagelink = body;
        // A larger n is newer as long as n stays within 0 to 49: n = 20 gives 10:10:30 and n = 49
        // gives 10:10:59. Tests that rely on "newest first" must keep to that range.
        m->createtime = "2026-01-01 10:" + std::to_string(10 + n / 60) + ":" + std::to_string(10 + n % 50);
        m->sendmemberid = "bob@example.com";
        m->sendname = "Bob";
        m->ext2 = "1";
        m->ext5 = "0";
        EXPECT_EQ(db_->insertOaMsg(m, false), 0);
        return m->messageid;
    }

    fs::path tmp_;
    std::string programDir_, mailDir_;
    HWND hidden_ = nullptr;
    CAutoPtr<COADatabase> db_;
    CAutoPtr<CChatHistoryWndManage> mgr_;
};

TEST_F(HistoryMailWindowTest, BeforeLoginTheStorePanesAnswerEmpty) {
    // The store holds a mail, so the empty answers below come from the missing login and not from
    // an empty store.
    AddMail(1);
    wirelink_setServerInfo("notice_privilige_key", "");
    EXPECT_EQ(Call({"getMailAccount"}), "");
    EXPECT_EQ(Call({"getNoticeMessageCount", "", "x", "", "0"}), "");
    EXPECT_EQ(Call({"openMailListInfo", "1", "", "", "x", "", "1"}), "");
    // A list would arrive from a worker after Call has returned, so its absence means something
    // only after some time of pumping.
    Pump([] { return false; }, 200);
    EXPECT_TRUE(Texts("JyMailObj_setMailListInfo").empty());
    // Without the store the kinds still answer: they read no store.
    EXPECT_NE(Call({"getNoticeMessageTypes"}).find("\"typeid\":\t\"0\""), std::string::npos);
}

TEST_F(HistoryMailWindowTest, NoticeCountAndPageTakeTheirArgumentsWhereTheyStand) {
    Login();
    for (int i = 0; i < 15; ++i) {
        CAutoPtr<COaMsg> m(new COaMsg());
        m->messageid = "N" + std::to_string(100 + i);
        m->messagetype = "941745";
        // One text of the fifteen contains "%". The keyword "%" must find just this one; taken as
        // a wildcard it would count all 15.
        m->content = i == 3 ? "budget 100%" : "notice";
        m->createtime = "2026-02-01 10:00:" + std::to_string(10 + i);
        m->sendmemberid = "bob@example.com";
        ASSERT_EQ(db_->insertOaMsg(m, false), 0);
    }
    // Count: start, end, keyword, kind.
    const std::string count = Call({"getNoticeMessageCount", "", "x", "", "0"});
    EXPECT_EQ(Field(count, "count"), "15");
    EXPECT_EQ(Field(count, "pages"), "2");
    EXPECT_EQ(Field(Call({"getNoticeMessageCount", "", "x", "%", "0"}), "count"), "1");
    // Page: start, end, keyword, page number (a number), kind.
    const std::string page2 = Call({"getNoticeMessageRecords", "", "x", "", "#2", "0"});
    // With 14 notices on a page and the newest first, page 1 holds N114 down to N101 and page 2
    // only N100.
    EXPECT_NE(page2.find("\"itemid\":\t\"N100\""), std::string::npos) << page2;
    EXPECT_EQ(page2.find("N114"), std::string::npos);
}

TEST_F(HistoryMailWindowTest, ListThenOneMailThroughTheWorkers) {
    Login();
    std::vector<std::string> ids;
    for (int n = 20; n >= 1; --n) ids.push_back(AddMail(n));  // newest first
    EXPECT_EQ(Call({"openMailListInfo", "1", "", "", "x", "", "1"}), "");
    const std::string list = Wait("JyMailObj_setMailListInfo");
    EXPECT_EQ(Field(list, "mailId"), ids[0]);
    EXPECT_EQ(Call({"getAllMailListCount", "1", "", "", "x", ""}), "");
    EXPECT_EQ(Field(Wait("JyMailObj_setMailListCount"), "pages"), "2");

    // ids[13] is mail 7, the last of the 14 on page 1. Its next neighbour, mail 6, was never sent
    // to the page, so it has to come from the whole list kept by the pane.
    EXPECT_EQ(Call({"openMailContent", ids[13], "list"}), "");
    const std::string mail = Wait("JyMailObj_setMailContent");
    EXPECT_EQ(Field(mail, "prevMailid"), ids[12]);
    EXPECT_EQ(Field(mail, "nextMailid"), ids[14]);  // on the next page
    // The read mark is polled for because the page's answer does not prove that the status is
    // already written.
    Pump([&] { return db_->GetMsgById(ids[13], false)->status == "1"; });
    EXPECT_EQ(db_->GetMsgById(ids[13], false)->status, "1");

    EXPECT_EQ(Call({"openMailFirstPage", ids[0]}), "");
    Pump([&] { return !Main("openMailFirstPage").empty(); });
    EXPECT_EQ(Main("openMailFirstPage"), std::vector<std::string>{"https://mail.example.com"});
}

TEST_F(HistoryMailWindowTest, DeletionRunsOnTheWindowAndAnswersAfterTheWork) {
    Login();
    const std::string body = mailDir_ + "content/1.html";
    const std::string att = mailDir_ + "attachment/1.pdf";
    std::ofstream(body) << "<p>hi</p>";
    std::ofstream(att) << "pdf";
    const std::string id = AddMail(1, body);
    CEmailAttachment a;
    a.email_id = id;
    a.name = "1.pdf";
    a.path = att;
    ASSERT_EQ(db_->InsertMailAttachment(a), 0);

    // The files and the row are checked right after the answer, without further waiting, so the
    // test fails if the answer is sent before the work is done.
    EXPECT_EQ(Call({"deleteMailForMailid", id, "0"}), "");
    EXPECT_EQ(Field(Wait("JyMailObj_setDeleteMailResult"), "result"), "0");
    // The answer comes after the work.
    EXPECT_FALSE(fs::exists(body));
    EXPECT_TRUE(fs::exists(att));  // mode "0" keeps attachment files
    EXPECT_TRUE(db_->GetMsgById(id, false)->messageid.empty());
}

TEST_F(HistoryMailWindowTest, NoticeHandOversReachTheMainProgram) {
    Login();
    EXPECT_EQ(Call({"showNoticeInfo", "N1"}), "");
    EXPECT_EQ(Call({"cancelNotice", "N2"}), "");
    EXPECT_EQ(Call({"deleteDraftNotice", "N3"}), "");
    // Only the two deletions are waited for, and the checks go command by command, so the test
    // does not depend on the order in which the three arrive.
    Pump([&] { return !Main("cancel_notice").empty() && !Main("delete_draft_notice").empty(); });
    EXPECT_EQ(Main("show_notice_wnd"), std::vector<std::string>{"N1"});
    EXPECT_EQ(Main("cancel_notice"), std::vector<std::string>{"N2"});
    EXPECT_EQ(Main("delete_draft_notice"), std::vector<std::string>{"N3"});
}

}  // namespace
