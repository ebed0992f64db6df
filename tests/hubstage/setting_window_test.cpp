// The settings window as its creator makes it, on the headless engine with
// a scripted "jy_set.html", a real store and jy.cfg in a temporary data
// root, the model's dialogs and screen, and a recording main callback.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "ClientApp.h"
#include "ConfigFile.h"
#include "HotKeys.h"
#include "HubstageTestEnv.h"
#include "MainCallback.h"
#include "MainWnd.h"
#include "PageFrames.h"
#include "PanelModes.h"
#include "ProgramState.h"
#include "SettingWnd.h"
#include "Viewgate2.h"
#include "TextHelpers.h"
#include "Wirelink.h"
#include "WirelinkTestSupport.h"
#include "cef_headless.h"
#include "globalization.h"
#include "hook.h"
#include "win32_linux.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// The page: "loadComplete" when it loads (unless held back), page calls on
// request, its answers kept.
struct PageState {
    // Guards the three fields below, which the test body and the page's callbacks both touch.
    std::mutex m;
    bool loadOnLoad = true;
    // Argument lists of the page calls asked for. A list's position is its call's number, so
    // entries are only appended during a test.
    std::vector<std::vector<std::string>> pending;
    // Answers by call number. A number without an entry means that the script for that call has
    // not finished.
    std::map<size_t, std::string> results;
};
PageState g_page;

struct SetPage : CefHeadless::ScriptedPage {
    void OnLoad(CefHeadless::PageScope& page) override {
        bool load;
        {
            // The flag is copied out so that the lock is free again before CallEntry runs the
            // program's handler.
            std::lock_guard<std::mutex> g(g_page.m);
            load = g_page.loadOnLoad;
        }
        if (load) page.CallEntry({"loadComplete"});
    }
    void OnScript(CefHeadless::PageScope& page, const std::string& code) override {
        // A prefix test: rfind from position 0 can match only at the start. Script that does not
        // begin with "call:" is no request of the test and goes to the base class.
        if (code.rfind("call:", 0) != 0) {
            CefHeadless::ScriptedPage::OnScript(page, code);
            return;
        }
        // Skips the five characters of "call:", so "call:12" gives 12. Call() writes nothing but a
        // number there, which keeps stoul from throwing.
        const size_t index = std::stoul(code.substr(5));
        std::vector<std::string> args;
        {
            std::lock_guard<std::mutex> g(g_page.m);
            // Copied, not referenced, because a later push_back may move the vector's storage once
            // the lock is released.
            args = g_page.pending.at(index);
        }
        CefRefPtr<CefV8Value> r;
        page.CallEntry(args, &r);
        // Taken only after CallEntry has returned, so the handler does not run under this lock.
        std::lock_guard<std::mutex> g(g_page.m);
        g_page.results[index] = !r || r->IsUndefined() || r->IsNull() ? "<none>"
                                : r->IsString()                       ? r->GetStringValue().ToString()
                                                                      : "<other>";
    }
};

std::mutex g_seenLock;
std::vector<std::string> g_seen;  // "main:cmd=text", "hook:name=value"

// Notes each main callback as text. The text is copied during the call, so the record does not
// depend on how long the caller's data lives.
int RecordMain(void* cmd, void* data, int) {
    const std::string command = static_cast<const char*>(cmd);
    std::string text;
    // This command's data is a CUserSet row, not a C string, so it needs its own cast; the row's
    // value is what gets recorded. Null data leaves the text empty.
    if (command == "hotkeys_affect" && data) text = static_cast<CUserSet*>(data)->value;
    else if (data) text = static_cast<const char*>(data);
    std::lock_guard<std::mutex> g(g_seenLock);
    g_seen.push_back("main:" + command + "=" + text);
    return 0;
}
int RecordHook(void*, std::string name, std::string, void* data) {
    std::lock_guard<std::mutex> g(g_seenLock);
    g_seen.push_back("hook:" + name + "=" + (data ? static_cast<const char*>(data) : ""));
    return 0;
}

// Reports failure without running the thread procedure, as if no worker thread could be started.
int FailToStart(SELF_TOOLKIT::ThreadProc, void*) { return -1; }

// Builds the window in the order the program needs: page registered, CEF started, window created,
// then the store handed over. TearDown goes back the other way.
class SettingWindowTest : public HubstageEnv {
protected:
    void SetUp() override {
        HubstageEnv::SetUp();
        {
            std::lock_guard<std::mutex> g(g_page.m);
            // The virtual call works here because SetUp runs on the finished object; in a
            // constructor the derived class's override would not be reached.
            g_page.loadOnLoad = LoadOnLoad();
            g_page.pending.clear();
            g_page.results.clear();
        }
        {
            std::lock_guard<std::mutex> g(g_seenLock);
            g_seen.clear();
        }
        ConfigureSession(1, "alice@localhost", "alice", "", "secret", "2");  // the own JID only
        Viewgate2::SetProgramFolder(CefString(built_.string()).ToWString());
        CefHeadless::ResetRecords();
        // Registered before the window exists, since creating the window loads this address. The
        // path must lie under the folder given to SetProgramFolder.
        CefHeadless::RegisterPage("file://" + built_.string() + "/html/jy_set.html",
                                  [] { return std::make_unique<SetPage>(); });
        // "hook_email_msg" is registered too, so that its absence from the record shows that no
        // such hook was raised. Each slot number is kept because unregistering needs both name and
        // slot.
        for (const char* name : {"select_windows_run", "select_password", "saveMessageTime", "hook_email_msg"})
            slots_.emplace_back(name, hook_RegMsgCall(name, &RecordHook, nullptr));
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), new ClientApp(), nullptr));
        CreateSettingWnd(GetProgramInstance());
        mgr_ = SettingManager();
        ASSERT_TRUE(mgr_);
        ASSERT_TRUE(mgr_->m_hWnd);
        mgr_->SetMainCallbackFunc(&RecordMain);
        // Lets the page load, and its "loadComplete" if it sends one, be handled before the test
        // body starts.
        ASSERT_TRUE(CefHeadless::WaitIdle());
        frame_ = mgr_->m_hWnd;
        COADatabase* raw = nullptr;
        ASSERT_EQ(LoadOADatabase("alice@localhost", &raw), 0);
        db_ = raw;
        // The last argument is the password text that the tests later expect in jy.cfg when
        // remembering is turned on.
        mgr_->SetDBObj(db_.get(), "alice", "scrambled-secret");
    }
    void TearDown() override {
        // The starter is static and would outlive a test that ended before putting it back.
        CSettingManage::SetWorkerStarter(nullptr);
        // Browsers are closed and the engine is idle before CefShutdown. The loop walks a
        // snapshot, so closing may change the list itself.
        for (auto& w : HostedWndList.Snapshot())
            if (w->m_pViewgate2) w->m_pViewgate2->CloseAllBrowsers();
        CefHeadless::WaitIdle();
        CefShutdown();
        EXPECT_EQ(CefHeadless::ScriptMisuses(), 0u);
        // The fixture's own reference goes first, so that it does not keep the manager alive past
        // ReleaseSettingManager.
        mgr_ = CAutoPtr<CSettingManage>();
        ReleasePageWindows();
        ReleaseSettingManager();
        Win32Model::PumpMessages();
        for (auto& [name, slot] : slots_) hook_UnRegMsg(name.c_str(), slot);
        // The manager was given this store as a plain pointer, so the store is let go only after
        // the manager.
        db_ = CAutoPtr<COADatabase>();
        Viewgate2::SetProgramFolder(L"");
        CefHeadless::ResetRecords();
        HubstageEnv::TearDown();
    }
    virtual bool LoadOnLoad() { return true; }

    CefRefPtr<CefBrowser> Browser() { return mgr_->m_pViewgate2->GetCefHandle()->GetMainBrowser(); }
    // One page call through the entry; its answer.
    std::string Call(const std::vector<std::string>& args) {
        size_t index;
        {
            std::lock_guard<std::mutex> g(g_page.m);
            index = g_page.pending.size();
            g_page.pending.push_back(args);
        }
        // Only the call's number travels in the script, so the arguments need no quoting. The
        // first call of a test runs as "call:0" and SetPage looks its arguments up.
        Browser()->GetMainFrame()->ExecuteJavaScript("call:" + std::to_string(index), "", 0);
        EXPECT_TRUE(CefHeadless::WaitIdle());
        std::lock_guard<std::mutex> g(g_page.m);
        auto it = g_page.results.find(index);
        return it == g_page.results.end() ? "<not run>" : it->second;
    }
    // Page functions called so far, as "function=text".
    std::vector<std::string> PageCalls() {
        // Window messages come first because handling them can send script to the page; WaitIdle
        // then lets that script run. The list covers the whole test so far, so counts only grow.
        Win32Model::PumpMessages();
        CefHeadless::WaitIdle();
        std::vector<std::string> out;
        for (auto& r : CefHeadless::Received(Browser()->GetIdentifier())) out.push_back(r.function + "=" + r.text);
        return out;
    }
    size_t Count(const std::string& function) {
        size_t n = 0;
        // The "=" belongs to the prefix, so a longer function name that merely begins with this
        // one is not counted.
        for (const std::string& c : PageCalls())
            if (c.rfind(function + "=", 0) == 0) ++n;
        return n;
    }
    std::string Last(const std::string& function) {
        std::string last = "<none>";
        for (const std::string& c : PageCalls())
            if (c.rfind(function + "=", 0) == 0) last = c.substr(function.size() + 1);
        return last;
    }
    // Parses and prints again without white space, so comparisons do not depend on layout. The
    // order of the keys still matters.
    static std::string Compact(const std::string& json) {
        cJSON* root = cJSON_Parse(json.c_str());
        if (!root) return "<not json>";
        char* text = cJSON_PrintUnformatted(root);
        std::string out = text;
        cJSON_free(text);
        cJSON_Delete(root);
        return out;
    }
    std::string Value(const std::string& key) {
        // The preset text survives when the store has no row for the key, which tells a missing
        // row from an empty value.
        std::string v = "(absent)";
        db_->SelectUserSetValueWithKey(key, v);
        return v;
    }
    std::vector<std::string> Seen() {
        std::lock_guard<std::mutex> g(g_seenLock);
        return g_seen;
    }
    bool WaitFor(const std::function<bool()>& pred) {
        // 500 rounds of 10 ms give about five seconds, plus the time the predicate takes. The
        // check after the loop covers the last sleep.
        for (int i = 0; i < 500; ++i) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return pred();
    }

    CAutoPtr<CSettingManage> mgr_;
    CAutoPtr<COADatabase> db_;
    HWND frame_ = nullptr;
    std::vector<std::pair<std::string, int>> slots_;
};

TEST_F(SettingWindowTest, SetSettingParamSplitsAtCommasAndAppliesEachKeysRule) {
    // The file starts with the opposite of what the page sets below, so the later checks show real
    // changes.
    WriteFile(home_ / "data" / "Vantro" / "conf" / "jy.cfg",
              R"({"SYS":[{"select_windows_run":"0","default_language":"en_us"}],)"
              R"("USR":[{"name":"alice","select_password":"1","password":"scrambled-secret"}]})");
    // The first comma separates two entries, but the one inside "x-,y" stays part of the value of
    // "b".
    EXPECT_EQ(Call({"set_setting_param", "msg/a/1,msg/b/x-,y"}), "<none>");
    EXPECT_EQ(Value("a"), "1");
    EXPECT_EQ(Value("b"), "x-,y");

    // Each entry reads group/key/value. Slashes after the second belong to the value, so "D:/att/"
    // arrives whole.
    Call({"set_setting_param", "file/attachment_path_val/D:/att/,msg/saveMessageTime/30,"
                               "hotKey/jy_set_hkScreenShot/1-0-1-88-X,com/select_windows_run/1,"
                               "msg/hook_email_msg/x,com/select_password/0"});
    EXPECT_EQ(Value("attachment_path_val"), "D:/att/");
    // The page sends "30" and the store keeps "30d"; reading back below gives "30" again.
    EXPECT_EQ(Value("saveMessageTime"), "30d");
    EXPECT_EQ(Value("jy_set_hkScreenShot"), "1-0-1-88-X");
    EXPECT_EQ(Value("select_windows_run"), "(absent)");  // jy.cfg only
    EXPECT_EQ(GetSysConfig("select_windows_run"), "1");
    EXPECT_EQ(Value("hook_email_msg"), "x");
    // Remembering turned off leaves no password behind.
    EXPECT_EQ(GetUserConfig("alice", "select_password"), "0");
    EXPECT_EQ(GetUserConfig("alice", "password"), "");
    // In the order of the entries. The earlier "a" and "b" are missing because plain keys raise
    // neither a main callback nor a hook.
    const std::vector<std::string> expected = {
        "main:setting_affect=D:/att/", "hook:saveMessageTime=30d",  "main:hotkeys_affect=1-0-1-88-X",
        "hook:select_windows_run=1",   "hook:select_password=0",
    };
    EXPECT_EQ(Seen(), expected);  // no hook named "hook_email_msg"

    // Read back: the keep time without its unit.
    cJSON* page = cJSON_Parse(Call({"get_setting_param", "msg"}).c_str());
    ASSERT_TRUE(page);
    cJSON* item = cJSON_GetArrayItem(cJSON_GetObjectItem(page, "MSG"), 0);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(item, "pagename")), "msg");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(item, "saveMessageTime")), "30");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(item, "b")), "x-,y");
    cJSON_Delete(page);

    Call({"set_setting_param", "com/select_password/1"});
    EXPECT_EQ(GetUserConfig("alice", "password"), "scrambled-secret");
}

// The page saved a combination another program holds: the main window's
// registration refuses it, the key and the store keep the old one, and the
// page is told in the client's words.
TEST_F(SettingWindowTest, AHotKeyAnotherProgramHoldsIsRefusedToThePage) {
    // The main callback and the window share one store here, so Value() sees what the hot key code
    // writes back.
    ProgramState().SetStore(db_.get());
    RegisterHotKeys(nullptr, true);
    // Control with key 75 is what "1-0-0-75-K" stands for: the first field is Control, the third
    // Alt, then the key code and its letter.
    Win32Model::OccupyHotKey(MOD_CONTROL, 75);
    Call({"set_setting_param", "hotKey/jy_set_hkShowhide/1-0-0-75-K"});
    // The new value is stored at first. The manager's callback is only the recorder here, so
    // nothing has tried to register it yet.
    EXPECT_EQ(Value("jy_set_hkShowhide"), "1-0-0-75-K");
    // The bus hands the row over for the call; the UI thread registers it.
    CUserSet row;
    row.styleKey = "jy_set_hkShowhide";
    row.value = "1-0-0-75-K";
    row.setGroup = "hotKey";
    MainCallbackFunc(const_cast<char*>("hotkeys_affect"), &row, 0);
    // Changed before the messages are pumped: a handler that kept the pointer instead of a copy
    // would now register this text.
    row.value = "changed after the call";
    Win32Model::PumpMessages();

    bool kept = false;
    // Alt with key 68 is the old combination, "0-0-1-68-D".
    for (const auto& k : Win32Model::HotKeys()) kept |= k.modifiers == UINT(MOD_ALT) && k.vk == 68;
    EXPECT_TRUE(kept);
    EXPECT_EQ(Value("jy_set_hkShowhide"), "0-0-1-68-D");
    const std::string text = WideToUtf8(ProgramTexts().Hubstage_WndProc_2());
    // An empty text would let the comparison below pass without any message for the user.
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(Compact(Last("JySetObj_setHotKeyRefused")),
              R"({"MSG":{"key":"jy_set_hkShowhide","value":"0-0-1-68-D","text":")" + text + R"("}})");

    // A free combination is taken without a word to the page.
    row.value = "1-0-0-76-L";
    MainCallbackFunc(const_cast<char*>("hotkeys_affect"), &row, 0);
    Win32Model::PumpMessages();
    EXPECT_EQ(HeldHotKeyText("jy_set_hkShowhide"), "1-0-0-76-L");
    EXPECT_EQ(Count("JySetObj_setHotKeyRefused"), 1u);
    // Hot keys and program state outlive the fixture, and the store behind them is released in
    // TearDown.
    UnregisterAllHotKeys();
    ProgramState().SetStore(nullptr);
}

TEST_F(SettingWindowTest, StateIsOneOnShowAndHideAndZeroOnlyOnClose) {
    ShowWindow(frame_, SW_SHOW);
    ShowWindow(frame_, SW_HIDE);
    EXPECT_EQ(Count("JyDialogObj_setWindowState"), 2u);
    EXPECT_EQ(Compact(Last("JyDialogObj_setWindowState")), R"({"MSG":{"state":"1"}})");
    // The window is already hidden here, and closing still brings exactly one more call, the one
    // with state 0.
    SendMessageW(frame_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(frame_));  // never destroyed
    EXPECT_EQ(Count("JyDialogObj_setWindowState"), 3u);
    EXPECT_EQ(Compact(Last("JyDialogObj_setWindowState")), R"({"MSG":{"state":"0"}})");
}

TEST_F(SettingWindowTest, MoveMyWndCentresTheWindowOnlyTheFirstTime) {
    Win32Model::SetScreenSize(1600, 900);
    mgr_->MoveMyWnd();
    RECT r{};
    GetWindowRect(frame_, &r);
    // 496 from the left and, on the next line, 245 from the top.
    EXPECT_EQ(r.left, (1600 - 608) / 2);
    EXPECT_EQ(r.top, (900 - 410) / 2);
    EXPECT_EQ(r.right - r.left, 608);
    EXPECT_EQ(r.bottom - r.top, 410);
    MoveWindow(frame_, 10, 20, 608, 410, TRUE);  // the user dragged it
    mgr_->MoveMyWnd();
    GetWindowRect(frame_, &r);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
}

TEST_F(SettingWindowTest, DialogsAnswerWithAFolderOrAnEmptyPath) {
    Win32Model::ScriptFolderDialogAnswer(L"/home/ann/Downloads");
    Call({"setSaveFilePath"});
    // The chosen folder comes back with a slash added at its end; the chosen program further down
    // comes back unchanged.
    EXPECT_EQ(Compact(Last("JyDialogObj_setFileSavePath")), R"({"MSG":[{"path":"/home/ann/Downloads/"}]})");
    // One scripted answer serves one dialog, so this second one finds none and counts as
    // cancelled.
    Call({"setSaveAttachmentPath"});  // cancelled
    EXPECT_EQ(Compact(Last("JyDialogObj_setAttachmentSavePath")), R"({"MSG":[{"path":""}]})");
    Call({"setSeclectBrowerPath"});  // cancelled
    EXPECT_EQ(Compact(Last("JyDialogObj_setSeclectBrowerPath")), R"({"MSG":[{"path":""}]})");
    Win32Model::ScriptFileDialogAnswer(L"/usr/bin/firefox");
    Call({"setSeclectBrowerPath"});
    EXPECT_EQ(Compact(Last("JyDialogObj_setSeclectBrowerPath")), R"({"MSG":[{"path":"/usr/bin/firefox"}]})");
    std::vector<Win32Model::DialogCall> calls = Win32Model::TakeDialogCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].kind, "Folder");
    EXPECT_EQ(calls[0].owner, frame_);
    // Calls 0 and 1 were the folder dialogs, so index 2 is the first browser choice.
    EXPECT_EQ(calls[2].kind, "OpenFile");
}

TEST_F(SettingWindowTest, ClearDbEmptiesOnlyTheOwnPictureFolderAndKeepsItsFolders) {
    const auto img = home_ / "data" / "Vantro" / "img";
    WriteFile(img / "alice@localhost" / "a.png", "a");
    WriteFile(img / "alice@localhost" / "sub" / "b.png", "b");
    WriteFile(img / "bob@localhost" / "c.png", "c");
    WriteFile(img / "top.png", "t");

    // With a starter that fails, the files must stay: the work is not done on the calling thread
    // instead.
    CSettingManage::SetWorkerStarter(&FailToStart);
    Call({"cleardb"});  // no worker: the request is dropped
    EXPECT_TRUE(std::filesystem::exists(img / "alice@localhost" / "a.png"));
    CSettingManage::SetWorkerStarter(nullptr);

    Call({"cleardb"});
    // The files are deleted on a worker thread, so the page's success call is awaited before
    // looking at the disk.
    EXPECT_TRUE(WaitFor([&] { return Count("JySetObj_setCleardbSuccess") == 1; }));
    EXPECT_FALSE(std::filesystem::exists(img / "alice@localhost" / "a.png"));
    EXPECT_FALSE(std::filesystem::exists(img / "alice@localhost" / "sub" / "b.png"));
    EXPECT_TRUE(std::filesystem::is_directory(img / "alice@localhost" / "sub"));
    EXPECT_TRUE(std::filesystem::exists(img / "bob@localhost" / "c.png"));
    EXPECT_TRUE(std::filesystem::exists(img / "top.png"));
}

// The page reports "loadComplete" only when the test says so.
class SettingWindowLateLoadTest : public SettingWindowTest {
protected:
    bool LoadOnLoad() override { return false; }
};

TEST_F(SettingWindowLateLoadTest, ReinitComesOnceLoadedAndShownInEitherOrder) {
    ShowWindow(frame_, SW_SHOW);
    EXPECT_EQ(Count("reinit"), 0u);  // not loaded yet
    Call({"loadComplete"});
    EXPECT_EQ(Count("reinit"), 1u);
    // Hiding sends no "reinit", and the next showing sends one without a new load.
    ShowWindow(frame_, SW_HIDE);
    EXPECT_EQ(Count("reinit"), 1u);
    ShowWindow(frame_, SW_SHOW);
    EXPECT_EQ(Count("reinit"), 2u);
    Call({"loadComplete"});  // loaded again while shown
    EXPECT_EQ(Count("reinit"), 3u);
}

TEST_F(SettingWindowLateLoadTest, LoadedWhileHiddenGivesReinitOnlyWhenShown) {
    Call({"loadComplete"});
    EXPECT_EQ(Count("reinit"), 0u);
    ShowWindow(frame_, SW_SHOW);
    EXPECT_EQ(Count("reinit"), 1u);
}

// Each showing tells the page whether a tray shows the program, both when
// the page loads after the window shows and when it was loaded before.
TEST_F(SettingWindowLateLoadTest, ReinitSaysWhetherATrayShowsTheProgram) {
    // Puts the tray host back when the test ends, also after a failed check, because the model's
    // state is shared with later tests.
    struct TrayBack {
        ~TrayBack() { Win32Model::SetTrayHostPresent(true); }
    } trayBack;
    Win32Model::SetTrayHostPresent(false);
    ShowWindow(frame_, SW_SHOW);
    Call({"loadComplete"});
    EXPECT_EQ(Compact(Last("reinit")), R"({"MSG":{"noTray":1}})");
    // Hidden and shown again so that a second "reinit" carries the tray's new state.
    ShowWindow(frame_, SW_HIDE);
    Win32Model::SetTrayHostPresent(true);
    ShowWindow(frame_, SW_SHOW);
    EXPECT_EQ(Count("reinit"), 2u);
    EXPECT_EQ(Compact(Last("reinit")), R"({"MSG":{"noTray":0}})");
}

}  // namespace
