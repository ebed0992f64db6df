/*
 * Turns named hook events and managers' reports into actions of the main program. A link word
 * becomes a code posted to the hidden window, a relogin or a first connection, while address
 * choices and the online update leave through RaiseMain on the callback bus. The account record,
 * the manual-check mark and two browser settings share one locked state; the address tests sit in
 * a list under a lock of its own. Managers are fetched anew for each call and tested, so an event
 * that comes before they exist or after their release passes without effect.
 */
#include "MainHooks.h"

#include <cstdlib>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Browser.h"
#include "ChatWnd.h"
#include "ConfigFile.h"
#include "GroupManager.h"
#include "MainCallback.h"
#include "MainPanel.h"
#include "MainWnd.h"
#include "MessageItermWnd.h"
#include "NoticeWnds.h"
#include "OrgManager.h"
#include "PageWindows.h"
#include "ProgramState.h"
#include "SelfToolkit.h"
#include "TransInfo.h"
#include "VersionCheck.h"
#include "Wirelink.h"
#include "hook.h"

const char kManualUpdateCheckMarker[] = "app_upgrade_manual";

namespace {

// What the handlers keep between calls; every field under its lock.
struct HookState {
    // Not recursive, and the bus may call back into these functions, so handlers copy what they
    // need and let go of it before they raise anything.
    std::mutex lock;
    ServerInfoRecord linkInfo;  // the last account information of "link_ok"
    bool manualCheck = false;   // stays set until a manual prompt has run
    // The saved choice as text; "2" is the one value for which ReadBrowserSettings also fetches
    // browserPath.
    std::string chooseBrowser;
    std::string browserPath;
};
HookState& State() {
    // Made on first use and never deleted, so a hook or test thread still running while statics
    // are destroyed finds it whole.
    static HookState* s = new HookState;
    return *s;
}

// The OA address tests of every first connection, joined at teardown.
struct OaTest {
    std::thread thread;
    // Shared by the list entry and its thread, so the flag outlives whichever goes first and stays
    // put when the vector moves its entries.
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};
std::mutex& OaTestLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
// Read and change the list only while holding OaTestLock.
std::vector<OaTest>& OaTests() {
    static auto* v = new std::vector<OaTest>;
    return *v;
}

// Atomic because test threads read it while SetHookMainCallback may be replacing it.
std::atomic<MainCallbackFuncType> g_mainCallback{&MainCallbackFunc};

// The casts only fit the bus's untyped signature. The text is valid until fn returns, as the bus
// promises its rows no more than that.
void RaiseMain(const char* command, const std::string& text) {
    if (MainCallbackFuncType fn = g_mainCallback.load())
        fn(const_cast<char*>(command), const_cast<char*>(text.c_str()), 0);
}

HWND Hidden() { return GetHiddenMainWnd(); }

// The UI thread is the one that made the hidden window; with no such window the answer is false on
// every thread.
bool OnUiThread() {
    HWND hidden = Hidden();
    return hidden && GetWindowThreadProcessId(hidden, nullptr) == GetCurrentThreadId();
}

// Posting lets the link's thread go on at once, while OnLinkState shows its box and logs out on
// the UI thread. Without a hidden window the code is dropped.
void PostLinkCode(int code) {
    if (HWND hidden = Hidden()) PostMessageW(hidden, kMsgLinkState, WPARAM(code), 0);
}

void ShowLinkMessage(const char* word) {
    if (SELF_TOOLKIT::CAutoPtr<CMessageIterm> popup = MessageItermManager()) popup->ShowMsg(word, nullptr);
}

// Link words that end the session, with their prompt code; the two that the
// session retries by itself show their word in the popup first.
struct LinkWord {
    const char* word;
    int code;
    bool popupFirst;
};
// The codes must agree with OnLinkState and PromptKeyOf: "kicked by server" posts 7, which there
// becomes the prompt "server_kick". Words are compared whole and with their case.
constexpr LinkWord kLinkWords[] = {
    {"Replaced by new connection", 0, false},
    // The session ends a conflict with its own word.
    {"login_conflict", 0, false},
    {"delete", 1, false},
    {"disable", 2, false},
    {"resignation", 2, false},
    {"server_update", 3, false},
    {"system_updatedate", 4, false},
    {"network_link_error", 5, true},
    {"kicked by server", 7, false},
    {"system_shutdown", 6, true},
};

void ShowLogoIcon() {
    CProgramState& st = ProgramState();
    if (SELF_TOOLKIT::CAutoPtr<CTrayIcon> tray = st.Tray()) tray->SetIcon(st.logoIcon.load());
}

// The program state may not hold the jid yet; then the link layer's own is taken.
std::string OwnJid() {
    std::string jid = ProgramState().OwnJid();
    return jid.empty() ? wirelink_getJid() : jid;
}

// A network error was followed by a new presence: the session is back.
void OnRelogin() {
    CProgramState& st = ProgramState();
    SELF_TOOLKIT::CAutoPtr<COADatabase> store = st.Store();
    if (store) store->Relogin();
    // Set before the icon is restored: BlinkTrayIcon picks logo or offline icon by this flag, and
    // a blink in between would put the offline one back.
    st.loggedIn = true;
    // The tray icon belongs to the UI thread.
    if (OnUiThread())
        ShowLogoIcon();
    else if (HWND hidden = Hidden())
        PostMessageW(hidden, kMsgTrayLogoIcon, 0, 0);

    // Needs both managers: the saved online list is handed to the directory by address, from a
    // local that ends with this block.
    SELF_TOOLKIT::CAutoPtr<COrgManage> org = OrgManager();
    if (org && store) {
        std::map<std::string, COADatabase::UserOnlineStatus> known = store->GetMemberIsonlineList();
        org->updateUserOnline(&known);
    }
    const std::string jid = OwnJid();
    const std::string status = wirelink_sendPresence("");
    if (store) {
        OnlineSizeList changed;
        store->SetMemberOnlineStatus(jid, status, "jypc", changed);
    }
    RaiseMain("user_online_update", jid);
    if (org) org->loginOK(jid, st.ClientVersion());
    // The counterpart of OnLinkState, which passes 0 when the link is lost. The entry is empty
    // until CreateMainPanelWnd has filled the table, hence the test.
    if (auto setLink = st.Calls().mainPanelSetLinkStatus) setLink(3);
}

void StartOaTest(const std::string& address) {
    // Held until the new entry is in the list, so JoinOaTestThreads cannot swap the list between
    // the thread's start and its entry.
    std::lock_guard<std::mutex> g(OaTestLock());
    std::vector<OaTest>& tests = OaTests();
    // Tests of earlier connections that have ended are let go of here.
    for (auto it = tests.begin(); it != tests.end();) {
        if (it->done->load()) {
            // The flag is the thread's last act, so this join hardly waits although the lock is
            // held.
            it->thread.join();
            it = tests.erase(it);
        } else {
            ++it;
        }
    }
    OaTest test;
    auto done = test.done;
    try {
        // The address is captured by value: OnLinkOk's record is gone long before a slow test
        // ends.
        test.thread = std::thread([address, done] {
            TestQ7HttpLinkThread(address.c_str());
            done->store(true);
        });
    } catch (const std::system_error&) {
        SELF_TRACE(1, "hooks: the OA address test could not be started");
        return;
    }
    // Added only once the thread has started; a failed start leaves no entry, and the address is
    // simply not tested.
    tests.push_back(std::move(test));
}

// The first connection: the account information is kept, the OA address
// chosen (or tested), the captcha mark written and the session started.
void OnLinkOk(void* user, const ServerInfoRecord* given) {
    ServerInfoRecord record;
    bool manual = false;
    {
        HookState& s = State();
        std::lock_guard<std::mutex> g(s.lock);
        // A call without a record works on the one kept from the last "link_ok".
        if (given) s.linkInfo = *given;
        record = s.linkInfo;
        if (user == kManualUpdateCheckMarker) s.manualCheck = true;
        // Read back from the state, not from user: an ordinary "link_ok" that arrives while a
        // manual check is pending also counts as manual, and so does not start the session below.
        manual = s.manualCheck;
    }
    ProgramState().updateAccepted = false;

    const std::string& inner = record.q7inip;
    const std::string& outer = record.q7outip;
    // With inner "a" and outer empty, or both "a", "a" is raised once and nothing is tested. With
    // inner "a" and outer "b", "a" is raised at once, then each address again when its test
    // succeeds, so the last to answer is raised last.
    if (inner.empty() || outer.empty() || inner == outer) {
        RaiseMain("sethttpq7url", inner.empty() ? outer : inner);
    } else {
        RaiseMain("sethttpq7url", inner);
        StartOaTest(inner);
        StartOaTest(outer);
    }

    // The version check may end the program before the session starts, or
    // answer a manual check instead.
    if (!RunLinkOkUpdateSteps(record, manual)) return;

    // A manual check leaves the captcha mark and the session as they are. Otherwise only the exact
    // text "true" writes "1"; an empty verify_code writes "0".
    if (!manual) {
        SetSysConfig("has_captcha", record.verify_code == "true" ? "1" : "0");
        wirelink_start();
    }
}

void OnLinkStatus(void* user, const std::string& word, void* p) {
    CProgramState& st = ProgramState();
    for (const LinkWord& w : kLinkWords) {
        if (word != w.word) continue;
        if (w.popupFirst) {
            // While the program quits no prompt is shown.
            if (!st.exiting) {
                ShowLinkMessage(w.word);
                PostLinkCode(w.code);
            }
        } else {
            PostLinkCode(w.code);
        }
        // Cleared for each ending word, also when the program is quitting and the prompt was left
        // out.
        st.loggedIn = false;
        return;
    }
    // Only "link_ok" reads p, which must then be null or point to a ServerInfoRecord; the cast
    // cannot check it. Other words are ignored.
    if (word == "relogin_ok")
        OnRelogin();
    else if (word == "link_ok")
        OnLinkOk(user, static_cast<const ServerInfoRecord*>(p));
}

}  // namespace

// Registered with a null user, so an event that comes through these hooks does not carry the
// manual-check marker.
void RegisterMainHooks() {
    for (const char* name : {"choose_browser", "norvik_file_path_val"})
        hook_RegMsgCall(name, &SettingHookCallbackFunc, nullptr);
    for (const char* name : {"linkstatus", "open_msg_chat", "jy_set_autoFlashing", kHookOpenUrlLink})
        hook_RegMsgCall(name, &MainHookCallbackFunc, nullptr);
}

// For "linkstatus" the word is in data; the other three events carry NUL-terminated text in p and
// do nothing when it is null.
int MainHookCallbackFunc(void* user, std::string name, std::string data, void* p) {
    if (name == "linkstatus") {
        OnLinkStatus(user, data, p);
    } else if (name == "open_msg_chat") {
        if (!p) return 0;
        if (SELF_TOOLKIT::CAutoPtr<CChatWndManage> chat = ChatManager())
            chat->OpenNewChat(static_cast<const char*>(p), 1);
    } else if (name == "jy_set_autoFlashing") {
        if (!p) return 0;
        // Only the number 1 turns flashing on: "1" gives true, while "2" and "on", which atoi
        // reads as 0, give false.
        ProgramState().trayFlashingEnabled = std::atoi(static_cast<const char*>(p)) == 1;
    } else if (name == kHookOpenUrlLink) {
        if (!p) return 0;
        OpenUrlInBrowser(std::string(static_cast<const char*>(p)));
    }
    return 0;
}

void ReadBrowserSettings() {
    std::string choose, path;
    if (SELF_TOOLKIT::CAutoPtr<COADatabase> store = ProgramState().Store()) {
        store->SelectUserSetValueWithKey("choose_browser", choose);
        if (choose == "2") store->SelectUserSetValueWithKey("norvik_file_path_val", path);
    }
    // The store has been read by now, so its work is not done under the state's lock.
    HookState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.chooseBrowser = choose;
    // For another choice the old path stays: going from "2" to "1" changes chooseBrowser alone.
    // Without a store the choice becomes empty.
    if (choose == "2") s.browserPath = path;
}

int SettingHookCallbackFunc(void*, std::string name, std::string, void*) {
    // The store holds the saved value; the hook's text is not used.
    if (name == "choose_browser") {
        ReadBrowserSettings();
    } else if (name == "norvik_file_path_val") {
        // Taken whatever the browser choice is; without a store the kept path becomes empty.
        std::string path;
        if (SELF_TOOLKIT::CAutoPtr<COADatabase> store = ProgramState().Store())
            store->SelectUserSetValueWithKey("norvik_file_path_val", path);
        HookState& s = State();
        std::lock_guard<std::mutex> g(s.lock);
        s.browserPath = path;
    }
    return 0;
}

void EndManualUpdateCheck() {
    HookState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.manualCheck = false;
}

std::string ChooseBrowserSetting() {
    HookState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    return s.chooseBrowser;
}

std::string BrowserPathSetting() {
    HookState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    return s.browserPath;
}

uint32_t TestQ7HttpLinkThread(const char* address) {
    if (!address) return 0;
    const std::string copy = address;
    // A result of 0 means the address answered. The bus is called on the test's own thread, and
    // the return value tells nothing.
    if (COrgManage::TestQ7httpLink(copy.c_str()) == 0) RaiseMain("sethttpq7url", copy);
    return 0;
}

void JoinOaTestThreads() {
    std::vector<OaTest> tests;
    {
        std::lock_guard<std::mutex> g(OaTestLock());
        // Swapped out under the lock and joined outside it: a test that is ending raises on the
        // bus, and what runs there may need this lock. Tests started after the swap are not waited
        // for.
        tests.swap(OaTests());
    }
    for (OaTest& t : tests)
        if (t.thread.joinable()) t.thread.join();
}

int MainFileTransCallbackFunc(const char* kind, void* info, int code) {
    if (!info) return 0;
    // The record stays alive for the call whatever its owners do meanwhile.
    SELF_TOOLKIT::CAutoPtr<CTransInfo> record(static_cast<CTransInfo*>(info));
    const std::string what = kind ? kind : "";
    // The transfer type is tested before the module, so a photo goes to its photo handler even
    // when its module is "mod_notice". What matches nothing goes to the chat manager's static
    // handler.
    if (record->m_strTransType == "group_photo") {
        if (SELF_TOOLKIT::CAutoPtr<CGroupManage> groups = GroupManager())
            groups->PhotoTransCallbackFunc(what.c_str(), record.get(), code);
    } else if (record->m_strTransType == "person_photo") {
        // Before login there is nobody to take it.
        if (SELF_TOOLKIT::CAutoPtr<COrgManage> org = OrgManager()) org->PhotoTransCallbackFunc(what, record.get(), code);
    } else if (record->m_strModule == "mod_notice") {
        if (SELF_TOOLKIT::CAutoPtr<CNoticeWndManage> notices = NoticeWndManager())
            notices->FileTransCallbackFunc(what, record.get(), code);
    } else {
        CChatWndManage::FileTransCallbackFunc(what.c_str(), record.get(), code);
    }
    return 0;
}

void OrgCallbackFunc(std::string kind, std::string a, std::string, void*) {
    static const char* const kinds[] = {"unit_type_update_ok", "unit_update_ok", "dept_update_ok",
                                        "peopen_update_ok", "refresh_people"};
    // Only these kinds reach the panel, with their first text; the rest are dropped.
    for (const char* k : kinds) {
        if (kind != k) continue;
        if (SELF_TOOLKIT::CAutoPtr<CMainPanelWndDLL> panel = MainPanelManager()) panel->SetOrgUploadOkFlag(kind, a);
        return;
    }
}

void OrgUpdateNewOrgCallbackFunc(std::string kind, std::string a, std::string b) {
    SELF_TOOLKIT::CAutoPtr<COrgManage> org = OrgManager();
    if (!org) return;
    if (kind == "unit")
        org->regUpdateUnit();
    else if (kind == "dept")
        org->regUpdateDept(a);
    else if (kind == "people")
        org->regUpdatePeople(a, b);
}

ServerInfoRecord LinkInformation() {
    HookState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    return s.linkInfo;
}

void ShowTrayLogoIcon() { ShowLogoIcon(); }

void SetHookMainCallback(MainCallbackFuncType callback) {
    // Null puts the real bus back, so the pointer itself does not become null.
    g_mainCallback = callback ? callback : &MainCallbackFunc;
}

void ResetMainHooks() {
    // Comes first, so a test still running raises on the callback set until now and not on the
    // restored one.
    JoinOaTestThreads();
    SetHookMainCallback(nullptr);
    HookState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.linkInfo = ServerInfoRecord();
    s.manualCheck = false;
    s.chooseBrowser.clear();
    s.browserPath.clear();
}
