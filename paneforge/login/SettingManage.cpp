// The settings window: page operations, the one way a setting is saved,
// window messages (hot-key capture, showing), the dialogs and the
// picture-cache worker.
#include "SettingManage.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "CefHandler.h"
#include "ConfigFile.h"
#include "MainProgram.h"
#include "PageJson.h"
#include "SafeFileName.h"
#include "ThreadParam.h"
#include "UserFolders.h"
#include "Viewgate2.h"
#include "WindowHelpers.h"
#include "Wirelink.h"
#include "globalization.h"
#include "hook.h"
#include "win32_linux.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// The namespace under which the constructor registers SettingIqCallback.
constexpr const char* kNsSetting = "jabber:iq:setting";
// Height and right margin of the strip by which the window can be dragged; InDragBand applies
// both.
constexpr int kDragStripHeight = 40;
constexpr int kDragStripRightMargin = 35;
// Counted in wide characters, not bytes. It sizes the buffer and is also the limit given to the
// file dialog, so the two cannot drift apart.
constexpr DWORD kProgramPathChars = 20800;

// Allocated once and never deleted, so the lock still exists if the window is unloaded while
// static objects are being destroyed at exit. InstancePointer is kept the same way.
std::mutex& InstanceLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
CAutoPtr<CSettingManage>& InstancePointer() {
    static auto* p = new CAutoPtr<CSettingManage>();
    return *p;
}

// Every setting key the client code treats or reads; only these are raised
// as hooks, so no page or server row can raise an internal event.
const char* const kHookedKeys[] = {
    "jy_set_loginOutOpenWin", "keepMainWndTop", "jy_set_closeType", "default_language", "select_windows_run",
    "select_password", "select_login", "attachment_path_val", "jy_set_hkScreenShot", "jy_set_hkPanelSwitch",
    "jy_set_hkFreshen", "jy_set_hkShowhide", "jy_set_hkSendMode", "jy_set_oaMsgNotRecv", "saveMessageTime",
    "choose_browser", "file_path_val", "norvik_file_path_val", "jy_set_PanelShowType", "norvik_set_autoPopWindow",
    "jy_set_autoDispalyTime", "jy_set_chatFontStyle", "jy_set_autoFlashing", "jy_set_ShowPanelMode",
    "jy_set_autoChatFlashing", "jy_set_autoCollFlashing", "jy_set_Other3rdParty_MsgTypes",
    "jy_set_TrayPanel_TypeLocation", "kv_push_msg_index", "jy_set_msgAudioSwitch",
};

// Goes on searching after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would never end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The answer of both path dialogs. An empty path tells the page that nothing was chosen.
std::string PathJson(const std::string& path) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "path", path);
    return PrintAndDelete(MakeMsgList(item));
}

}  // namespace

// ---------------------------------------------------------------- factories
extern "C" int LoadSettingManageWndObj(CSettingManage** out) {
    // The lock covers both the test and the creation, so two threads loading at once get the same
    // window. The caller receives a plain pointer without a reference of its own; it stays good
    // only while the instance is loaded or held elsewhere. A null out still creates the instance.
    std::lock_guard<std::mutex> g(InstanceLock());
    if (!InstancePointer()) InstancePointer() = new CSettingManage();
    if (out) *out = InstancePointer().get();
    return 0;
}

extern "C" int UnLoadSettingManageWndObj() {
    // Declared outside the inner block so that the last reference is dropped after InstanceLock is
    // released. The destructor, which unregisters the IQ handler, then never runs under that lock.
    CAutoPtr<CSettingManage> old;
    {
        std::lock_guard<std::mutex> g(InstanceLock());
        std::swap(old, InstancePointer());
    }
    return 0;  // destroyed here unless a holder (the window list) still has it
}

const CPageOps& CSettingManage::PageTable() {
    using W = CSettingManage;
    // Built on the first call and shared afterwards; the constructor passes it to the base class.
    // In each operation the string of "t" has one letter for each text argument, and the handler
    // reads them by position with a.Text(0) onwards. A new argument therefore needs both a letter
    // and an index.
    static const TPageOps<W> ops(
        {"CSettingManage", "jy_set.html", "JYCCALL", PageAnswer()},
        {
            {"loadComplete", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 w.WebLoadComplete();
                 return PageAnswer();
             }},
            // A group ("com", "msg", "file", "norvik", "hotKey"): its settings.
            {"get_setting_param", "t", PageRun::Now,
             [](W& w, const PageArgs& a) { return PageAnswer::Text(w.GetSettingParamJson(a.Text(0))); }},
            // "group/key/value" pieces joined by "," ("-," inside a value).
            {"set_setting_param", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // Each piece is saved before the operation returns, since it runs as
                 // PageRun::Now.
                 w.SaveSettingParamList(a.Text(0));
                 return PageAnswer();
             }},
            {"exit", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 // "exit" and "makesure" post the same message and differ only in wParam, 1 here
                 // and 0 there. Posting lets the handler return without waiting for the main
                 // window.
                 PostMessageW(w.m_mainWnd.load(), kMsgCloseSettings, 1, 0);
                 return PageAnswer();
             }},
            {"makesure", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 PostMessageW(w.m_mainWnd.load(), kMsgCloseSettings, 0, 0);
                 return PageAnswer();
             }},
            // The dialogs run on the window's own thread.
            {"setSaveFilePath", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 // The page gets an empty answer at once. The chosen folder comes later through
                 // the function named here, which is also what tells the save folder from the
                 // attachment folder.
                 w.PostToWindow([&w] { w.GetFileSaveDirJson("JyDialogObj_setFileSavePath"); });
                 return PageAnswer();
             }},
            {"setSaveAttachmentPath", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 w.PostToWindow([&w] { w.GetFileSaveDirJson("JyDialogObj_setAttachmentSavePath"); });
                 return PageAnswer();
             }},
            {"setSeclectBrowerPath", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 w.PostToWindow([&w] { w.GetSavePathJson(); });
                 return PageAnswer();
             },
             "spelt so by the page"},
            {"cleardb", "", PageRun::Worker,
             [](W& w, const PageArgs&) {
                 // The page is told from the same worker, after ClearDb has returned, so the
                 // success call cannot overtake the deletion.
                 w.ClearDb();
                 w.PostToPage("JySetObj_setCleardbSuccess");
                 return PageAnswer();
             }},
            {"get_mail_config", "", PageRun::Now,
             [](W& w, const PageArgs&) { return PageAnswer::Text(w.GetMailSetParam()); }},
            // Item id, address, password, server, port, name, SSL, IMAP, days.
            {"saveOrUpdateMailConfig", "ttttttttt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The nine texts go on in the page's order. The first, the item id, is accepted
                 // but not used, because SaveMailSetParam finds the account by its address.
                 return PageAnswer::Text(w.SaveMailSetParam(a.Text(0), a.Text(1), a.Text(2), a.Text(3), a.Text(4),
                                                            a.Text(5), a.Text(6), a.Text(7), a.Text(8)));
             }},
            // The item id.
            {"deleteMailConfig", "t", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 w.DeleteMailSetParam(a.Text(0));
                 return PageAnswer();
             }},
            // Address, password, server, port, SSL, IMAP; the page hears
            // "JySetObj_checkMailConfigRes".
            {"checkMailConfig", "tttttt", PageRun::Worker,
             [](W& w, const PageArgs& a) {
                 w.CheckMailConfig(a.Text(0), a.Text(1), a.Text(2), a.Text(3), a.Text(4), a.Text(5));
                 return PageAnswer();
             }},
            // While a hot-key field has the focus, keys pressed come as
            // "JyDialogObj_setHotKeysValue".
            {"setHotKeys", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 if (w.m_pViewgate2) w.m_pViewgate2->SetHotKeys();
                 return PageAnswer();
             }},
            {"unsetHotKeys", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 if (w.m_pViewgate2) w.m_pViewgate2->UnSetHotKeys();
                 return PageAnswer();
             }},
        },
        {
            // "noTray" 1: no tray shows the program, so the close choice
            // that goes to one minimises instead.
            {"reinit", PagePayload::Msg, "noTray"},
            {"JyDialogObj_setWindowState", PagePayload::Msg, "state"},
            {"JyDialogObj_setFileSavePath", PagePayload::Msg, "path"},
            {"JyDialogObj_setAttachmentSavePath", PagePayload::Msg, "path"},
            {"JyDialogObj_setSeclectBrowerPath", PagePayload::Msg, "path", "spelt so by the page"},
            {"JyDialogObj_setHotKeysValue", PagePayload::Msg, "ctrl,shift,alt,code,char"},
            {"JySetObj_setHotKeyRefused", PagePayload::Msg, "key,value,text"},
            {"JySetObj_setCleardbSuccess"},
            {"JySetObj_checkMailConfigRes", PagePayload::Msg, "resultVal,reason?"},
        });
    return ops;
}

CSettingManage::CSettingManage() : CPageWnd(PageTable()) {
    CanRoam(std::string());  // the never-roam list is made before any handler runs
    // Takes the first slot from 0 to 999 that accepts the handler; a return of 0 means it was
    // registered. The slot is remembered because the destructor needs it. If none is free, m_iqId
    // stays negative and the window works without server settings.
    for (int id = 0; id < 1000; ++id) {
        if (wirelink_registIQ(id, kNsSetting, &CSettingManage::SettingIqCallback, this) == 0) {
            m_iqId = id;
            break;
        }
    }
    if (m_iqId < 0) SELF_TRACE(1, "settings: no IQ handler slot is free; roaming is off");
}

CSettingManage::~CSettingManage() {
    // The handler was registered with this object as its context, so it must be removed before the
    // object is gone. A negative id means there is nothing to remove.
    if (m_iqId >= 0) wirelink_unregistIQ(m_iqId);
}

// ---------------------------------------------------------------- set-up
void CSettingManage::Init(HWND mainWindow) { m_mainWnd = mainWindow; }

// The store, user name and password change together under one lock, so a reader never gets a value
// that is half written.
void CSettingManage::SetDBObj(COADatabase* db, const std::string& userName, const std::string& userPassword) {
    CAutoPtr<COADatabase> old;  // let go of outside the lock
    // The guard is declared after old on purpose. Locals are destroyed in reverse order, so the
    // lock is released first and the old store second; swapping the two lines would destroy the
    // store under m_refLock.
    std::lock_guard<std::mutex> g(m_refLock);
    old = m_pDb;
    m_pDb = db;
    m_userName = userName;
    m_userPassword = userPassword;
}

// Undoes SetDBObj and forgets the requests still waiting for a reply. The window is hidden, not
// destroyed, so the same object serves the next login.
void CSettingManage::Logout() {
    if (m_hWnd) ShowWindow(m_hWnd, SW_HIDE);
    {
        // The server's settings version stays: the next login's getall asks
        // with the stored stamp and the version is the last reply's.
        std::lock_guard<std::mutex> g(m_requestLock);
        m_outstanding.clear();
    }
    CAutoPtr<COADatabase> old;
    // m_requestLock was released with the block above, so the two locks are never held together
    // here. As in SetDBObj, the guard comes after old so that the store is let go of outside the
    // lock.
    std::lock_guard<std::mutex> g(m_refLock);
    std::swap(old, m_pDb);
    // The typed password stays in memory no longer than its login.
    std::fill(m_userPassword.begin(), m_userPassword.end(), '\0');
    // clear() only sets the length to zero and would leave the characters in the buffer, which is
    // why the fill has to come first.
    m_userPassword.clear();
    m_userName.clear();
}

// Returns a counted copy, so work already under way keeps its store alive through a Logout. It is
// empty before SetDBObj and after Logout, hence the test at each use.
CAutoPtr<COADatabase> CSettingManage::Store() {
    std::lock_guard<std::mutex> g(m_refLock);
    return m_pDb;
}

std::string CSettingManage::UserName() {
    std::lock_guard<std::mutex> g(m_refLock);
    return m_userName;
}

std::string CSettingManage::UserPassword() {
    std::lock_guard<std::mutex> g(m_refLock);
    return m_userPassword;
}

void CSettingManage::MoveMyWnd() {
    // Only the first call places the window. The flag is read and cleared in one step, and later
    // calls leave the window where the user has moved it.
    if (!m_firstPlacement.exchange(false)) return;
    HDC dc = CreateDisplayDC();
    const int width = GetDeviceCaps(dc, HORZRES);
    const int height = GetDeviceCaps(dc, VERTRES);
    if (dc) DeleteDC(dc);
    if (m_hWnd)
        MoveWindow(m_hWnd, (width - kSettingWndWidth) / 2, (height - kSettingWndHeight) / 2, kSettingWndWidth,
                   kSettingWndHeight, TRUE);
    // The browser's position is relative to the frame, so 0, 0 with the full size makes it fill
    // the window.
    if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, kSettingWndWidth, kSettingWndHeight, TRUE);
}

// ---------------------------------------------------------------- settings
CSettingManage::Split CSettingManage::SplitSettingText(const std::string& text) {
    // Cuts at the first two slashes only. "com/jy_set_closeType/1" gives group "com", key
    // "jy_set_closeType" and value "1".
    Split s;
    const size_t first = text.find('/');
    if (first == std::string::npos) {
        // Text without a slash fills all three parts: "abc" becomes group, key and value "abc".
        s.group = s.key = s.value = text;
        return s;
    }
    s.group = text.substr(0, first);
    const size_t second = text.find('/', first + 1);
    if (second == std::string::npos) {
        // With one slash the value stays empty: "msg/abc" gives group "msg" and key "abc".
        s.key = text.substr(first + 1);
        return s;
    }
    s.key = text.substr(first + 1, second - first - 1);
    // Further slashes belong to the value, which is what lets paths through:
    // "file/file_path_val//home/u/" gives the value "/home/u/".
    s.value = text.substr(second + 1);
    return s;
}

bool CSettingManage::IsHookedSettingKey(const std::string& key) {
    for (const char* k : kHookedKeys)
        if (key == k) return true;
    return false;
}

// The one way a setting takes effect: it is sorted by group and key, stored, raised as a hook and
// perhaps sent to the server. The parsed parts go to the store and the hook while the whole text
// goes to the server, so a correction must change both s.value and text. The caller's roam is a
// wish that the branches below can override.
void CSettingManage::SaveSettingParam(const std::string& input, bool roam) {
    std::string text = input;
    Split s = SplitSettingText(text);
    bool store = true;
    if (s.group == "com") {
        // These three "com" keys are the exception: they skip this block and are stored and roamed
        // like the settings of other groups.
        if (!(s.key == "jy_set_loginOutOpenWin" || s.key == "keepMainWndTop" || s.key == "jy_set_closeType")) {
            // Kept in the user's part of jy.cfg, never in the store or on the
            // server. Remembering turned off forgets the password.
            if (s.key == "default_language") m_defaultLanguage = true;
            const std::string password = s.key == "select_password" && s.value == "0" ? "" : UserPassword();
            SetUserConfig(UserName(), s.key, s.value, password);
            roam = false;
            // Only the store and the server are skipped. The hook further down is still raised, so
            // a changed language, for example, is announced.
            store = false;
        }
    } else if (s.key == "attachment_path_val") {
        // The main program is told at once, and the value is still stored below.
        CallMain("setting_affect", const_cast<char*>(s.value.c_str()));
    } else if (s.group == "hotKey") {
        // Hot keys are stored on this computer but not sent to the server, whatever the caller
        // asked for.
        roam = false;
        // The bus copies what it keeps; the record is ours again afterwards.
        CAutoPtr<CUserSet> row(new CUserSet());
        row->styleKey = s.key;
        row->value = s.value;
        row->setGroup = s.group;
        CallMain("hotkeys_affect", row.get());
    } else if (s.key == "jy_set_oaMsgNotRecv") {
        sendXmlSettingsOaNotRecvMsgTypes(s.value);
    } else if (s.key == "saveMessageTime" && s.value.find('d') == std::string::npos) {
        // The keep time always carries its unit; a received value without it
        // goes back to the server in the corrected form.
        s.value += "d";
        text += "d";
        roam = true;
    }
    // Stored before the hook is raised, so a hook handler that reads the store finds the new
    // value. With no store open the setting is not kept, but the hook and the sending still
    // follow.
    if (store)
        if (CAutoPtr<COADatabase> db = Store()) db->InsertUserSetValue(s.key, s.value, s.group);
    // The handler gets a pointer into s.value, which lives no longer than this call.
    if (IsHookedSettingKey(s.key)) hook_RunHookMsg(s.key.c_str(), s.key, const_cast<char*>(s.value.c_str()));
    // Both conditions must hold: the caller or a branch above wants the setting sent, and CanRoam
    // allows the key.
    if (roam && CanRoam(s.key)) sendXmlSettingsAdd({{GetKeyForServer(s.key, false), text}});
}

void CSettingManage::SaveSettingParamList(const std::string& input) {
    std::string list = input;
    // Hides the commas that belong to values before the list is split. "msg/a/1,msg/b/x-,y"
    // becomes "msg/a/1,msg/b/x-DOTSPLITy" and so splits into two pieces, not three.
    ReplaceAll(list, "-,", "-DOTSPLIT");
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t comma = list.find(','); comma != std::string::npos; comma = list.find(',', start)) {
        pieces.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    // What follows the last comma, or the whole list when it has none.
    pieces.push_back(list.substr(start));
    for (std::string& piece : pieces) {
        // Puts the "-," back, so the value is stored as the page wrote it, "x-,y", with the hyphen
        // still in front of the comma.
        ReplaceAll(piece, "-DOTSPLIT", "-,");
        SaveSettingParam(piece, true);
    }
}

void CSettingManage::GetSettingParam(const std::string& group, UserSetList& list) {
    // The rows go into the caller's list; without a store the list is left as it was.
    if (CAutoPtr<COADatabase> db = Store()) db->SelectUserSetByGroup(group, list);
}

std::string CSettingManage::GetSettingParamJson(const std::string& group) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "pagename", group);
    // These four are read from jy.cfg because SaveSettingParam puts them there and not in the
    // store. The remaining "com" settings come with the rows below.
    if (group == "com") {
        const std::string user = UserName();
        for (const char* key : {"select_windows_run", "select_password", "select_login", "default_language"})
            JsonAddText(item, key, GetUserConfig(user, key));
    }
    UserSetList rows;
    GetSettingParam(group, rows);
    for (const CAutoPtr<CUserSet>& row : rows) {
        std::string value = row->value;
        // Takes off the unit that saving adds, so the page shows "30" for a stored "30d". A value
        // without a "d" passes whole, since substr then runs to the end.
        if (group != "com" && row->styleKey == "saveMessageTime") value = value.substr(0, value.find('d'));
        cJSON_AddItemToObject(item, row->styleKey.c_str(), cJSON_CreateString(value.c_str()));
    }
    return PrintAndDelete(MakeMsgList(item));
}

// ---------------------------------------------------------------- page
void CSettingManage::PostJs(const char* function, const std::string& json) { PostToPage(function, json); }

void CSettingManage::CallJs(const char* name) { CallPage(name); }

void CSettingManage::SetWindowState(const std::string& state) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "state", state);
    PostJs("JyDialogObj_setWindowState", PrintAndDelete(MakeMsgObject(item)));
}

// Asked at each showing: a tray host may come or go while the program runs.
std::string CSettingManage::ReinitJson() {
    cJSON* item = cJSON_CreateObject();
    // Sent as the number 0 or 1, unlike most of the texts the window passes to its page.
    cJSON_AddNumberToObject(item, "noTray", IsTrayHostPresent() ? 0 : 1);
    return PrintAndDelete(MakeMsgObject(item));
}

// Showing and loading can happen in either order, and "reinit" needs both. Each side sets its flag
// under m_pageLock and then looks at the other's, so whichever comes second makes the call. Here
// that is the case when the window was shown before its page had loaded.
void CSettingManage::WebLoadComplete() {
    bool reinit;
    {
        std::lock_guard<std::mutex> g(m_pageLock);
        m_pageLoaded = true;
        reinit = m_showRequested;
    }
    // Renderer thread: the page is called from the window's own thread.
    if (reinit) PostToPage("reinit", ReinitJson());
}

void CSettingManage::ShowWnd(bool show) {
    bool reinit;
    {
        std::lock_guard<std::mutex> g(m_pageLock);
        m_showRequested = show;
        // If the page is not loaded yet, the call is left to WebLoadComplete. Once loaded, the
        // page stays marked so, and each later showing calls "reinit" from here.
        reinit = m_pageLoaded && show;
    }
    // Called after the lock is released, so m_pageLock is never held while the page is being
    // called.
    if (reinit) CallPage("reinit", ReinitJson());
    SetWindowState("1");
}

void CSettingManage::GetFileSaveDirJson(const char* function) {
    // Must outlive the dialog, because info keeps only a pointer to its characters. It stays empty
    // when no text object exists.
    std::wstring title;
    if (CGlobalization* texts = GetGlobalizationObj()) title = texts->CSettingManage_GetFileSaveDirJson_1();
    BROWSEINFOW info{};
    info.hwndOwner = m_hWnd;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
    std::string path;
    if (LPITEMIDLIST list = SHBrowseForFolderW(&info)) {
        wchar_t buffer[MAX_PATH] = {0};
        if (SHGetPathFromIDListW(list, buffer)) {
            path = WideToUtf8(buffer);
            // The page always gets a chosen folder with a slash at the end: "/home/u" becomes
            // "/home/u/", while "/" stays as it is.
            if (!path.empty() && path.back() != '/') path += '/';
        }
        // The dialog allocates the item list and leaves it to the caller to free, also when no
        // path could be made from it.
        CoTaskMemFree(list);
    }
    // Posted after a cancelled dialog too, with an empty path.
    PostJs(function, PathJson(path));
}

void CSettingManage::GetSavePathJson() {
    // Filled with zeros because the dialog reads the buffer first: text in it would be taken as
    // the initial file name.
    std::vector<wchar_t> file(kProgramPathChars, L'\0');
    // The filter is a list of pairs that ends with two zeros; the literal gives one and its own
    // terminator the other.
    static const wchar_t kFilter[] = L"Programs\0*\0";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFilter = kFilter;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = kProgramPathChars;
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    std::string path;
    // Cancelling leaves path empty, and the page still gets its answer.
    if (GetOpenFileNameW(&ofn)) path = WideToUtf8(file.data());
    PostJs("JyDialogObj_setSeclectBrowerPath", PathJson(path));
}

void CSettingManage::ProcessHotKeysInfo(const HotKeys* keys) {
    // The record comes from a message's lParam, so a message without one is ignored.
    if (!keys) return;
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "ctrl", keys->ctrl ? "1" : "0");
    JsonAddText(item, "shift", keys->shift ? "1" : "0");
    JsonAddText(item, "alt", keys->alt ? "1" : "0");
    cJSON_AddNumberToObject(item, "code", keys->vk);
    // Makes a text of exactly one character; the key's numeric code travels separately in "code".
    JsonAddText(item, "char", std::string(1, keys->key));
    PostJs("JyDialogObj_setHotKeysValue", PrintAndDelete(MakeMsgList(item)));
}

void CSettingManage::HotKeyRefused(const std::string& key, const std::string& held, const std::string& text) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "key", key);
    JsonAddText(item, "value", held);
    JsonAddText(item, "text", text);
    PostJs("JySetObj_setHotKeyRefused", PrintAndDelete(MakeMsgObject(item)));
}

void CSettingManage::ClearDb() {
    // The own picture folder, named by the login-folder rule and confined
    // to the img folder; its files go, its folders stay.
    const std::string img = GetImgDir();
    const std::string component = LoginComponent(wirelink_getJid());
    // Without a picture folder or a login name there is no folder of the user's own to name, so
    // nothing is deleted.
    if (img.empty() || component.empty()) return;
    const std::string folder = JoinFileName(img, component);
    // An empty joined name or a folder that does not exist also ends the work without an error;
    // the page is still told that clearing is done.
    if (folder.empty() || !IsDirectoryA(folder)) return;
    DeleteDirectory("file", folder);
}

// ---------------------------------------------------------------- workers
void CSettingManage::StartWorker(ThreadParam* item) {
    // Takes ownership at once. The worker's function holds the same pointer, so the item lives
    // until that function is gone and needs no delete anywhere. The caller must not use it after
    // this call.
    std::shared_ptr<ThreadParam> held(item);
    RunOnWorker(item->name.c_str(), [this, held] { AsyncCall(held.get()); });
}

// Unpacks an item on the worker by its name; a name without a branch does nothing.
void CSettingManage::AsyncCall(ThreadParam* item) {
    if (item->name == "SaveMailSetParam") {
        MailSet set;
        set.id = item->arg1;
        set.user_name = item->arg2;
        // Already in Base64: SaveMailSetParam encoded it before packing, so it must not be encoded
        // again here.
        set.password = item->arg3;
        set.pop3_addr = item->arg4;
        set.pop3_port = item->arg5;
        set.alias = item->arg6;
        set.use_ssl = item->arg7;
        set.in_use = item->arg8;
        set.use_imap = item->arg9;
        set.recv_days = item->arg10;
        // Not carried in the item; it repeats the fixed value SaveMailSetParam stored, as the
        // cleared SMTP fields do.
        set.use_encrypt = "1";
        set.smtp_addr.clear();
        set.stmp_port.clear();
        ProcessMailSetSaving(set);
    }
}

// ---------------------------------------------------------------- window
LRESULT CSettingManage::OnWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
    // WM_CLOSE is the only case that returns 0; the others do their work and then return 1 like an
    // unhandled message.
    switch (msg) {
        case WM_SHOWWINDOW: ShowWnd(wParam != 0); break;
        case WM_CLOSE: SetWindowState("0"); return 0;
        case kMsgHotKeyRecorded: ProcessHotKeysInfo(reinterpret_cast<const HotKeys*>(lParam)); break;
        default: break;
    }
    return 1;
}

bool CSettingManage::InDragBand(int x, int y, int width, int) const {
    // For a width of 500 the strip covers x from 0 to 464 and y from 0 to 39. A window 35 pixels
    // wide or less has no strip at all.
    return x >= 0 && x < width - kDragStripRightMargin && y >= 0 && y < kDragStripHeight;
}
