// The settings window: page operations, the one way a setting is saved,
// window messages (dialogs, hot-key capture, the page's reinit), dragging
// and the picture-cache worker.
#include "SettingManage.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <memory>
#include <vector>

#include "CefHandler.h"
#include "ConfigFile.h"
#include "PageJson.h"
#include "SafeFileName.h"
#include "ThreadParam.h"
#include "UserFolders.h"
#include "Viewgate2.h"
#include "WindowHelpers.h"
#include "Wirelink.h"
#include "globalization.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

constexpr const char* kNsSetting = "jabber:iq:setting";
// The drag strip: the top 40 px, short of the buttons in the last 35 px.
constexpr int kDragStripHeight = 40;
constexpr int kDragStripRightMargin = 35;
constexpr DWORD kProgramPathChars = 20800;

std::mutex& InstanceLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
CAutoPtr<CSettingManage>& InstancePointer() {
    static auto* p = new CAutoPtr<CSettingManage>();
    return *p;
}

int StartDetached(SELF_TOOLKIT::ThreadProc proc, void* item) {
    SELF_TOOLKIT::CThreadObj thread;
    if (SELF_TOOLKIT::CThreadObj::Start(&thread, nullptr, proc, item) != 0) return -1;
    SELF_TOOLKIT::CThreadObj::Close(&thread);  // nobody joins a page worker
    return 0;
}
std::atomic<CSettingManage::WorkerStarter> g_workerStarter{&StartDetached};

// One drag at a time: there is one settings window (UI thread only).
struct DragState {
    bool dragging = false;
    POINT cursor{0, 0};
    RECT rect{0, 0, 0, 0};
};
DragState g_drag;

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

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string PathJson(const std::string& path) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "path", path);
    return PrintAndDelete(MakeMsgList(item));
}

}  // namespace

// ---------------------------------------------------------------- factories
extern "C" int LoadSettingManageWndObj(CSettingManage** out) {
    std::lock_guard<std::mutex> g(InstanceLock());
    if (!InstancePointer()) InstancePointer() = new CSettingManage();
    if (out) *out = InstancePointer().get();
    return 0;
}

extern "C" int UnLoadSettingManageWndObj() {
    CAutoPtr<CSettingManage> old;
    {
        std::lock_guard<std::mutex> g(InstanceLock());
        std::swap(old, InstancePointer());
    }
    return 0;  // destroyed here unless a holder (the window list) still has it
}

void CSettingManage::SetWorkerStarter(WorkerStarter starter) {
    g_workerStarter = starter ? starter : &StartDetached;
}

CSettingManage::CSettingManage() {
    m_strJsEntry = "JYCCALL";
    CanRoam(std::string());  // the never-roam list is made before any handler runs
    for (int id = 0; id < 1000; ++id) {
        if (wirelink_registIQ(id, kNsSetting, &CSettingManage::SettingIqCallback, this) == 0) {
            m_iqId = id;
            break;
        }
    }
    if (m_iqId < 0) SELF_TRACE(1, "settings: no IQ handler slot is free; roaming is off");
}

CSettingManage::~CSettingManage() {
    if (m_iqId >= 0) wirelink_unregistIQ(m_iqId);
}

// ---------------------------------------------------------------- set-up
void CSettingManage::Init(HWND mainWindow) { m_mainWnd = mainWindow; }

void CSettingManage::SetMainCallbackFunc(SettingMainCallbackFunc callback) { m_mainCallback = callback; }

void CSettingManage::SetDBObj(COADatabase* db, const std::string& userName, const std::string& userPassword) {
    CAutoPtr<COADatabase> old;  // let go of outside the lock
    std::lock_guard<std::mutex> g(m_refLock);
    old = m_pDb;
    m_pDb = db;
    m_userName = userName;
    m_userPassword = userPassword;
}

void CSettingManage::Logout() {
    if (m_hWnd) ShowWindow(m_hWnd, SW_HIDE);
    CAutoPtr<COADatabase> old;
    std::lock_guard<std::mutex> g(m_refLock);
    std::swap(old, m_pDb);
}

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

void CSettingManage::RaiseMain(const char* cmd, void* data, int n) {
    if (SettingMainCallbackFunc callback = m_mainCallback.load()) callback(const_cast<char*>(cmd), data, n);
}

void CSettingManage::MoveMyWnd() {
    if (!m_firstPlacement.exchange(false)) return;
    HDC dc = CreateDisplayDC();
    const int width = GetDeviceCaps(dc, HORZRES);
    const int height = GetDeviceCaps(dc, VERTRES);
    if (dc) DeleteDC(dc);
    if (m_hWnd)
        MoveWindow(m_hWnd, (width - kSettingWndWidth) / 2, (height - kSettingWndHeight) / 2, kSettingWndWidth,
                   kSettingWndHeight, TRUE);
    if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, kSettingWndWidth, kSettingWndHeight, TRUE);
}

// ---------------------------------------------------------------- settings
CSettingManage::Split CSettingManage::SplitSettingText(const std::string& text) {
    Split s;
    const size_t first = text.find('/');
    if (first == std::string::npos) {
        s.group = s.key = s.value = text;
        return s;
    }
    s.group = text.substr(0, first);
    const size_t second = text.find('/', first + 1);
    if (second == std::string::npos) {
        s.key = text.substr(first + 1);
        return s;
    }
    s.key = text.substr(first + 1, second - first - 1);
    s.value = text.substr(second + 1);
    return s;
}

bool CSettingManage::IsHookedSettingKey(const std::string& key) {
    for (const char* k : kHookedKeys)
        if (key == k) return true;
    return false;
}

void CSettingManage::SaveSettingParam(const std::string& input, bool roam) {
    std::string text = input;
    Split s = SplitSettingText(text);
    bool store = true;
    if (s.group == "com") {
        if (!(s.key == "jy_set_loginOutOpenWin" || s.key == "keepMainWndTop" || s.key == "jy_set_closeType")) {
            // Kept in the user's part of jy.cfg, never in the store or on the
            // server. Remembering turned off forgets the password.
            if (s.key == "default_language") m_defaultLanguage = true;
            const std::string password = s.key == "select_password" && s.value == "0" ? "" : UserPassword();
            SetUserConfig(UserName(), s.key, s.value, password);
            roam = false;
            store = false;
        }
    } else if (s.key == "attachment_path_val") {
        RaiseMain("setting_affect", const_cast<char*>(s.value.c_str()), 0);
    } else if (s.group == "hotKey") {
        roam = false;
        // The bus copies what it keeps; the record is ours again afterwards.
        CAutoPtr<CUserSet> row(new CUserSet());
        row->styleKey = s.key;
        row->value = s.value;
        row->setGroup = s.group;
        RaiseMain("hotkeys_affect", row.get(), 0);
    } else if (s.key == "jy_set_oaMsgNotRecv") {
        sendXmlSettingsOaNotRecvMsgTypes(s.value);
    } else if (s.key == "saveMessageTime" && s.value.find('d') == std::string::npos) {
        // The keep time always carries its unit; a received value without it
        // goes back to the server in the corrected form.
        s.value += "d";
        text += "d";
        roam = true;
    }
    if (store)
        if (CAutoPtr<COADatabase> db = Store()) db->InsertUserSetValue(s.key, s.value, s.group);
    if (IsHookedSettingKey(s.key)) hook_RunHookMsg(s.key.c_str(), s.key, const_cast<char*>(s.value.c_str()));
    if (roam && CanRoam(s.key)) sendXmlSettingsAdd({{GetKeyForServer(s.key, false), text}});
}

void CSettingManage::SaveSettingParamList(const std::string& input) {
    std::string list = input;
    ReplaceAll(list, "-,", "-DOTSPLIT");
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t comma = list.find(','); comma != std::string::npos; comma = list.find(',', start)) {
        pieces.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    pieces.push_back(list.substr(start));
    for (std::string& piece : pieces) {
        ReplaceAll(piece, "-DOTSPLIT", "-,");
        SaveSettingParam(piece, true);
    }
}

void CSettingManage::GetSettingParam(const std::string& group, UserSetList& list) {
    if (CAutoPtr<COADatabase> db = Store()) db->SelectUserSetByGroup(group, list);
}

std::string CSettingManage::GetSettingParamJson(const std::string& group) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "pagename", group);
    if (group == "com") {
        const std::string user = UserName();
        for (const char* key : {"select_windows_run", "select_password", "select_login", "default_language"})
            JsonAddText(item, key, GetUserConfig(user, key));
    }
    UserSetList rows;
    GetSettingParam(group, rows);
    for (const CAutoPtr<CUserSet>& row : rows) {
        std::string value = row->value;
        if (group != "com" && row->styleKey == "saveMessageTime") value = value.substr(0, value.find('d'));
        cJSON_AddItemToObject(item, row->styleKey.c_str(), cJSON_CreateString(value.c_str()));
    }
    return PrintAndDelete(MakeMsgList(item));
}

// ---------------------------------------------------------------- page
void CSettingManage::PostJs(const char* function, const std::string& json) {
    char* copy = GetNewString(json.c_str());
    HWND frame = m_hWnd;
    if (!frame || !PostMessageW(frame, kMsgCallJs, WPARAM(function), LPARAM(copy))) ReleaseCallJsMemory(copy);
}

void CSettingManage::CallJs(const char* name) {
    if (m_pfnCallJs && m_pCallJsHost)
        m_pfnCallJs(m_pCallJsHost, m_hCallJsWnd, name, GetNewString(""), m_strJsEntry.c_str());
}

void CSettingManage::SetWindowState(const std::string& state) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "state", state);
    PostJs("JyDialogObj_setWindowState", PrintAndDelete(MakeMsgObject(item)));
}

void CSettingManage::WebLoadComplete() {
    bool reinit;
    {
        std::lock_guard<std::mutex> g(m_pageLock);
        m_pageLoaded = true;
        reinit = m_showRequested;
    }
    // Renderer thread: the page is called from the window's own thread.
    if (reinit && m_hWnd) PostMessageW(m_hWnd, kMsgSettingReinit, 0, 0);
}

void CSettingManage::ShowWnd(bool show) {
    bool reinit;
    {
        std::lock_guard<std::mutex> g(m_pageLock);
        m_showRequested = show;
        reinit = m_pageLoaded && show;
    }
    if (reinit) CallJs("reinit");
    SetWindowState("1");
}

void CSettingManage::GetFileSaveDirJson(const char* function) {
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
            if (!path.empty() && path.back() != '/') path += '/';
        }
        CoTaskMemFree(list);
    }
    PostJs(function, PathJson(path));
}

void CSettingManage::GetSavePathJson() {
    std::vector<wchar_t> file(kProgramPathChars, L'\0');
    static const wchar_t kFilter[] = L"Programs\0*\0";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFilter = kFilter;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = kProgramPathChars;
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    std::string path;
    if (GetOpenFileNameW(&ofn)) path = WideToUtf8(file.data());
    PostJs("JyDialogObj_setSeclectBrowerPath", PathJson(path));
}

void CSettingManage::ProcessHotKeysInfo(const HotKeys* keys) {
    if (!keys) return;
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "ctrl", keys->ctrl ? "1" : "0");
    JsonAddText(item, "shift", keys->shift ? "1" : "0");
    JsonAddText(item, "alt", keys->alt ? "1" : "0");
    cJSON_AddNumberToObject(item, "code", keys->vk);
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
    if (img.empty() || component.empty()) return;
    const std::string folder = JoinFileName(img, component);
    if (folder.empty() || !IsDirectoryA(folder)) return;
    DeleteDirectory("file", folder);
}

// ---------------------------------------------------------------- workers
void CSettingManage::StartWorker(ThreadParam* item) {
    m_ref.Increment();  // the worker keeps this object alive until it ends
    if (g_workerStarter.load()(&CSettingManage::SettingAsyncCallThread, item) == 0) return;
    SELF_TRACE(1, "settings: no worker for '%s'; the request is dropped", item->name.c_str());
    delete item;
    if (m_ref.Decrement() == 0) delete this;
}

uint32_t CSettingManage::SettingAsyncCallThread(void* param) {
    auto* item = static_cast<ThreadParam*>(param);
    if (!item) return 0;
    auto* owner = static_cast<CSettingManage*>(item->owner);
    if (owner) owner->AsyncCall(item);
    delete item;
    if (owner && owner->m_ref.Decrement() == 0) delete owner;
    return 0;
}

void CSettingManage::AsyncCall(ThreadParam* item) {
    if (item->name == "cleardb") {
        ClearDb();
        if (m_hWnd) PostMessageW(m_hWnd, kMsgSettingClearDbDone, 0, 0);
    } else if (item->name == "SaveMailSetParam") {
        MailSet set;
        set.id = item->arg1;
        set.user_name = item->arg2;
        set.password = item->arg3;
        set.pop3_addr = item->arg4;
        set.pop3_port = item->arg5;
        set.alias = item->arg6;
        set.use_ssl = item->arg7;
        set.in_use = item->arg8;
        set.use_imap = item->arg9;
        set.recv_days = item->arg10;
        set.use_encrypt = "1";
        set.smtp_addr.clear();
        set.stmp_port.clear();
        ProcessMailSetSaving(set);
    } else if (item->name == "deleteMailConfig") {
        DeleteMailSetParam(item->arg1);
    } else if (item->name == "checkMailConfig") {
        CheckMailConfig(item->arg1, item->arg2, item->arg3, item->arg4, item->arg5, item->arg6);
    }
}

CefRefPtr<CefV8Value> CSettingManage::MyJSCallAsFunction(void* context, void*, void*, unsigned argc,
                                                         const CefRefPtr<CefV8Value>* args,
                                                         CefRefPtr<CefV8Value>*) {
    if (argc == 0 || !args) return nullptr;
    auto text = [&](unsigned i) { return i < argc ? ArgString(args[i]) : std::string(); };
    const std::string op = text(0);
    HWND frame = m_hWnd;
    if (op == "loadComplete") {
        WebLoadComplete();
    } else if (op == "get_setting_param") {
        const std::string json = GetSettingParamJson(text(1));
        if (m_pfnGetJsValueString)
            return m_pfnGetJsValueString(context, SELF_TOOLKIT::CHeapText::Adopt(GetNewString(json.c_str())));
        return RetString(json.c_str());
    } else if (op == "set_setting_param") {
        SaveSettingParamList(text(1));
    } else if (op == "exit" || op == "makesure") {
        PostMessageW(m_mainWnd.load(), kMsgSettingClose, op == "exit" ? 1 : 0, 0);
    } else if (op == "setSaveFilePath") {
        if (frame) PostMessageW(frame, kMsgSettingFolderDialog, 0, 0);
    } else if (op == "setSaveAttachmentPath") {
        if (frame) PostMessageW(frame, kMsgSettingAttachmentDialog, 0, 0);
    } else if (op == "setSeclectBrowerPath") {
        if (frame) PostMessageW(frame, kMsgSettingProgramDialog, 0, 0);
    } else if (op == "cleardb") {
        auto* item = new ThreadParam();
        item->owner = this;
        item->name = op;
        StartWorker(item);
    } else if (op == "get_mail_config") {
        const std::string json = GetMailSetParam();
        if (m_pfnGetJsValueString)
            return m_pfnGetJsValueString(context, SELF_TOOLKIT::CHeapText::Adopt(GetNewString(json.c_str())));
        return RetString(json.c_str());
    } else if (op == "saveOrUpdateMailConfig") {
        const std::string json =
            SaveMailSetParam(text(1), text(2), text(3), text(4), text(5), text(6), text(7), text(8), text(9));
        if (m_pfnGetJsValueString)
            return m_pfnGetJsValueString(context, SELF_TOOLKIT::CHeapText::Adopt(GetNewString(json.c_str())));
        return RetString(json.c_str());
    } else if (op == "deleteMailConfig" || op == "checkMailConfig") {
        auto* item = new ThreadParam();
        item->owner = this;
        item->name = op;
        item->arg1 = text(1);
        item->arg2 = text(2);
        item->arg3 = text(3);
        item->arg4 = text(4);
        item->arg5 = text(5);
        item->arg6 = text(6);
        StartWorker(item);
    } else if (op == "setHotKeys") {
        if (m_pViewgate2) m_pViewgate2->SetHotKeys();
    } else if (op == "unsetHotKeys") {
        if (m_pViewgate2) m_pViewgate2->UnSetHotKeys();
    }
    return nullptr;
}

// ---------------------------------------------------------------- window
LRESULT CSettingManage::MyWndProc(HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_SHOWWINDOW: ShowWnd(wParam != 0); break;
        case WM_CLOSE: SetWindowState("0"); return 0;
        case kMsgSettingFolderDialog: GetFileSaveDirJson("JyDialogObj_setFileSavePath"); break;
        case kMsgSettingAttachmentDialog: GetFileSaveDirJson("JyDialogObj_setAttachmentSavePath"); break;
        case kMsgSettingProgramDialog: GetSavePathJson(); break;
        case kMsgSettingClearDbDone: CallJs("JySetObj_setCleardbSuccess"); break;
        case kMsgSettingHotKey: ProcessHotKeysInfo(reinterpret_cast<const HotKeys*>(lParam)); break;
        case kMsgSettingReinit: CallJs("reinit"); break;
        default: break;
    }
    return 1;
}

LRESULT CSettingManage::MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND frame = m_hWnd;
    switch (msg) {
        case WM_LBUTTONDOWN: {
            if (g_drag.dragging) break;
            POINT cursor{0, 0};
            RECT rect{0, 0, 0, 0};
            GetCursorPos(&cursor);
            GetWindowRect(hwnd, &rect);
            if (frame && cursor.x >= rect.left && cursor.x < rect.right - kDragStripRightMargin &&
                cursor.y >= rect.top && cursor.y < rect.top + kDragStripHeight) {
                g_drag.dragging = true;
                g_drag.cursor = cursor;
                g_drag.rect = rect;
                SetForegroundWindow(frame);
                SetCapture(hwnd);
                return 0;
            }
            g_drag.dragging = false;
            break;
        }
        case WM_MOUSEMOVE: {
            if (!g_drag.dragging || !frame) break;
            POINT now{0, 0};
            GetCursorPos(&now);
            const int width = g_drag.rect.right - g_drag.rect.left;
            const int height = g_drag.rect.bottom - g_drag.rect.top;
            MoveWindow(frame, g_drag.rect.left + now.x - g_drag.cursor.x, g_drag.rect.top + now.y - g_drag.cursor.y,
                       width, height, TRUE);
            MoveWindow(hwnd, 0, 0, width, height, TRUE);
            break;
        }
        case WM_LBUTTONUP:
            if (!g_drag.dragging) break;
            g_drag.dragging = false;
            ReleaseCapture();
            break;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
            if (g_drag.dragging) return 0;
            break;
        default: break;
    }
    return CCommonWnd::MyWebProc(hwnd, msg, wParam, lParam);
}
