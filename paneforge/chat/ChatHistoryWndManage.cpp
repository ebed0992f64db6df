// The history manager's object, wiring, login and logout, Hook events, the
// texts it pushes on its own, the frame's window procedure, dragging and
// window placement, the picture viewer and voice-clip notices.
#include "ChatHistoryWndManage.h"

#include <sys/stat.h>

#include <cstdlib>

#include "Deployment.h"
#include "PageJson.h"
#include "Picture.h"
#include "SafeFileName.h"
#include "TextHelpers.h"
#include "UserFolders.h"
#include "WarnMessage.h"
#include "WindowHelpers.h"
#include "Wirelink.h"
#include "gdi.h"
#include "globalization.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;
using namespace historywnd;

std::atomic<CChatHistoryWndManage*> g_pHistoryWndManage{nullptr};

namespace {

// Registered at the first login, in this order; unregistered by the destructor.
const char* const kHookNames[] = {
    "hook_system_relogin", "server_oa_msg", "notice_cancel_msg", "notice_msg", "linkstatus", "mod_group_priv",
};

// Recent-list ids that are no conversation of the user's.
const char* const kSkippedItems[] = {
    "00000001", "OaMsg_NorVik_Type_1", "OaMsg_NorVik_Type_2", "OaMsg_NorVik_Type_3", "OaMsg_NorVik_Type_4",
};

// Fixed texts of the current user's card on this page (never the user's data).
const char kPlaceholderTelephone[] = "010-00000000";
const char kPlaceholderMobile[] = "13800000000";
const char kPlaceholderMail[] = "user@example.com";

SELF_TOOLKIT::CLockObj& FactoryLock() {
    static SELF_TOOLKIT::CLockObj lock;
    return lock;
}

void FreeText(LPARAM text) { CCommonWnd::ReleaseCallJsMemory(reinterpret_cast<char*>(text)); }

std::string TextOf(WPARAM text) { return text ? std::string(reinterpret_cast<const char*>(text)) : std::string(); }

void DisplaySize(int& width, int& height) {
    HDC dc = CreateDisplayDC();
    width = GetDeviceCaps(dc, HORZRES);
    height = GetDeviceCaps(dc, VERTRES);
    if (dc) DeleteDC(dc);
}

// The native drag of the browser window by its title strip (UI thread).
int g_nHistoryDragging = 0;
POINT g_ptHistoryDragStart{0, 0};
RECT g_rcHistoryDragStart{0, 0, 0, 0};

}  // namespace

// ------------------------------------------------------------ factory
int LoadChatHistoryWndManageObj(CChatHistoryWndManage** out) {
    CMyAutoLock lock(&FactoryLock());
    CChatHistoryWndManage* mgr = g_pHistoryWndManage.load();
    if (!mgr) {
        mgr = new CChatHistoryWndManage();
        g_pHistoryWndManage = mgr;
    }
    if (out) *out = mgr;
    return 0;
}

int UnLoadChatHistoryWndManageObj() {
    CChatHistoryWndManage* mgr = nullptr;
    {
        CMyAutoLock lock(&FactoryLock());
        mgr = g_pHistoryWndManage.load();
    }
    delete mgr;  // the destructor clears the global
    return 0;
}

// ------------------------------------------------------------ object
CChatHistoryWndManage::CChatHistoryWndManage() {
    m_strJsEntry = "JYCCALL";
    HistoryNoticeMailLinks links;
    links.store = [this] { return GetDatabase(); };
    links.callPage = [this](const char* function, const std::string& text) { PostPageCall(function, text); };
    links.callMain = [this](const char* command, void* data, int n) {
        HistoryMainCallback cb = m_pfnMainCallback.load();
        return cb ? cb(const_cast<char*>(command), data, n) : 0;
    };
    links.serverInfo = [](const std::string& key) { return wirelink_getServerInfo(key); };
    links.ownJid = [this] { return OwnJid(); };
    links.showWindow = [this] { ShowHistoryWnd(std::string(), 0); };
    m_pNoticeMail = std::make_unique<CHistoryNoticeMail>(std::move(links));
}

CChatHistoryWndManage::~CChatHistoryWndManage() {
    // From here on neither a worker nor the browser window finds this object,
    // and once the slots are gone no Hook call reaches it.
    CChatHistoryWndManage* self = this;
    g_pHistoryWndManage.compare_exchange_strong(self, nullptr);
    UnregisterHooks();
    m_pNoticeMail.reset();
}

void CChatHistoryWndManage::Init(HINSTANCE instance, HWND mainWnd) {
    m_hInstance = instance;
    m_hMainWnd = mainWnd;
}

void CChatHistoryWndManage::SetMainCallbackFunc(HistoryMainCallback callback) { m_pfnMainCallback = callback; }

void CChatHistoryWndManage::SetSkin(const std::string& skin) {
    CMyAutoLock lock(&m_lockState);
    m_strSkin = skin;
}

std::string CChatHistoryWndManage::GetSkin() {
    CMyAutoLock lock(&m_lockState);
    return m_strSkin;
}

void CChatHistoryWndManage::SetDBObj(COADatabase* database) {
    CAutoPtr<COADatabase> previous;
    {
        CMyAutoLock lock(&m_lock);
        previous = m_pDatabase;  // let go outside the lock, never unloaded here
        m_pDatabase = database;
    }
}

CAutoPtr<COADatabase> CChatHistoryWndManage::GetDatabase() {
    CMyAutoLock lock(&m_lock);
    return m_pDatabase;
}

std::string CChatHistoryWndManage::OwnJid() {
    CMyAutoLock lock(&m_lock);
    return m_strOwnJid;
}

std::string CChatHistoryWndManage::ImgFolder() {
    CMyAutoLock lock(&m_lock);
    return m_strImgFolder;
}

bool CChatHistoryWndManage::IsLoggedIn() {
    CMyAutoLock lock(&m_lock);
    return m_bLoggedIn;
}

std::string CChatHistoryWndManage::LinkState() const { return std::to_string(m_nLinkState.load()); }

std::string CChatHistoryWndManage::PlayingAudio() {
    CMyAutoLock lock(&m_lockState);
    return m_strPlayingAudio;
}

// ------------------------------------------------------------ helpers
void CChatHistoryWndManage::PostPageCall(const char* function, const std::string& text) {
    HWND frame = m_hWnd;
    char* copy = GetNewString(text.c_str());
    if (!frame || !PostMessageW(frame, kMsgCallJs, WPARAM(function), LPARAM(copy))) ReleaseCallJsMemory(copy);
}

CefRefPtr<CefV8Value> CChatHistoryWndManage::PageValue(void* context, const std::string& text) {
    if (m_pfnGetJsValueString)
        return m_pfnGetJsValueString(context, SELF_TOOLKIT::CHeapText::Adopt(GetNewString(text.c_str())));
    return RetString(text.c_str());
}

CefRefPtr<CefV8Value> CChatHistoryWndManage::ResultJasonData(void* context, bool ok) {
    return PageValue(context, ok ? "0" : "-1");
}

void CChatHistoryWndManage::CallMain(const char* command, void* data, int n) {
    if (HistoryMainCallback cb = m_pfnMainCallback.load()) cb(const_cast<char*>(command), data, n);
}

std::string CChatHistoryWndManage::GetJsArgString(void*, CefRefPtr<CefV8Value> value) { return ArgString(value); }

int CChatHistoryWndManage::GetJsArgInt(void*, CefRefPtr<CefV8Value> value) { return ArgNumber(value); }

std::string CChatHistoryWndManage::GetArgString(void* context, CefRefPtr<CefV8Value> value) {
    std::string text = GetJsArgString(context, value);
    if (text.empty()) text = std::to_string(GetJsArgInt(context, value));
    return text;
}

std::string CChatHistoryWndManage::LocalText(int which) {
    CGlobalization* g = GetGlobalizationObj();
    CLocalization_zh_cn fallback;
    const CGlobalization& l = g ? *g : static_cast<const CGlobalization&>(fallback);
    switch (which) {
        case 1: return WideToUtf8(l.CChatHistoryWndManage_MyWndProc_1());
        case 2: return WideToUtf8(l.CChatHistoryWndManage_MyWndProc_2());
        case 3: return WideToUtf8(l.CChatHistoryWndManage_MyWndProc_3());
        case 4: return WideToUtf8(l.CChatHistoryWndManage_MyWndProc_4());
        case 6: return WideToUtf8(l.CChatHistoryWndManage_OpenExeFile_2());  // opening: missing
        case 7: return WideToUtf8(l.CChatHistoryWndManage_OpenExeFile_1());  // opening: shell failed
        default: return WideToUtf8(l.CChatHistoryWndManage_ViewImage_1());
    }
}

void CChatHistoryWndManage::ShowWarn(const std::string& text) {
    CWarnMessage::CreateWarnMessge(m_hInstance, m_hWnd, text, 1, 2);
}

// ------------------------------------------------------------ login and logout
void CChatHistoryWndManage::LoginOK(const std::string& ownJid) {
    {
        CMyAutoLock lock(&m_lock);
        m_bLoggedIn = true;
        m_strOwnJid = ownJid;
        // The JID is the server's: it becomes one plain entry of our folder.
        std::string img = GetImgDir();
        std::string own = img.empty() ? std::string() : JoinFileName(img, ownJid);
        if (!own.empty()) {
            own += "/";
            mkdir(own.c_str(), 0700);  // an existing folder is fine
        }
        m_strImgFolder = own;
        if (m_bPageLoaded) CallJsFunction_SetCurrentUser();
    }
    RegisterHooks();
}

void CChatHistoryWndManage::Logout() {
    CAutoPtr<COADatabase> gone;
    {
        CMyAutoLock lock(&m_lock);
        m_bLoggedIn = false;
        gone = m_pDatabase;
        m_pDatabase = CAutoPtr<COADatabase>();
    }
    m_pNoticeMail->Reset();
    gone = CAutoPtr<COADatabase>();  // the last reference unloads the store
    if (HWND frame = m_hWnd) ShowWindow(frame, SW_HIDE);
}

void CChatHistoryWndManage::WebLoadComplete() {
    CMyAutoLock lock(&m_lock);
    m_bPageLoaded = true;
    if (m_bLoggedIn) CallJsFunction_SetCurrentUser();
}

void CChatHistoryWndManage::ShowHistoryWnd(const std::string& jid, int n) {
    MoveMyWnd();
    HWND frame = m_hWnd;
    if (!frame) return;
    SendMessageW(frame, kMsgShowFor, WPARAM(jid.c_str()), LPARAM(n));
    ShowWindow(frame, SW_SHOW);
    ShowWindow(frame, SW_RESTORE);
    SetForegroundWindow(frame);
}

// ------------------------------------------------------------ texts for the page
void CChatHistoryWndManage::CallJsFunction_SetCurrentUser() {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return;
    SelfInfoList rows;
    db->selectMyInfo(rows);
    if (rows.empty()) {
        PostPageCall("JyDialogObj_setCurrentUser", PrintAndDelete(MakeMsgList(nullptr)));
        return;
    }
    CSelfInfo* me = rows.front().get();
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "itemid", me->jid);
    JsonAddText(item, "name", me->name);
    JsonAddText(item, "photo", me->extend2);
    JsonAddText(item, "online", "1");
    JsonAddText(item, "sign", "im a big");
    JsonAddText(item, "job", "rrrrrr");
    JsonAddText(item, "department", "rrrrrrr");
    JsonAddText(item, "position", "rrrrrr");
    JsonAddText(item, "telphone", kPlaceholderTelephone);
    JsonAddText(item, "handphone", kPlaceholderMobile);
    JsonAddText(item, "mail", kPlaceholderMail);
    PostPageCall("JyDialogObj_setCurrentUser", PrintAndDelete(MakeMsgList(item)));
}

void CChatHistoryWndManage::CallJsFunction_SetRecentlyChatList(const std::string& jid, int) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return;
    RecentlyMsgList recent;
    db->selectJyRecentlyMsg("allanddel", "", recent);
    GroupInfoList groups;
    db->selectGroupWithGroupType(groups, "4");
    auto hasMessages = [&](const std::string& groupId) {
        GroupChatMsgList latest;
        return db->selectGroupMsgWithGroupJid(latest, groupId, "all", "", "", 1, "") == 0 && !latest.empty();
    };
    auto groupItem = [](const CGroupInfo& g, const char* shown) {
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "itemid", g.groupID);
        JsonAddText(item, "name", g.name);
        JsonAddText(item, "photo", g.ext2);
        JsonAddText(item, "isgroup", "1");
        JsonAddText(item, "isShow", shown);
        return item;
    };

    cJSON* array = cJSON_CreateArray();
    if (!recent.empty()) {
        bool marked = false;
        bool first = true;
        for (auto& entry : recent) {
            const bool isFirst = first;
            first = false;
            const std::string& id = entry->itemid;
            bool skip = id.empty();
            for (const char* s : kSkippedItems) skip = skip || id == s;
            if (skip) continue;
            cJSON* item = cJSON_CreateObject();
            JsonAddText(item, "itemid", id);
            const bool group = IsGroupJid(id);
            JsonAddText(item, "isgroup", group ? "1" : "0");
            if (group) {
                CAutoPtr<CGroupInfo> g = db->selectGroupWithGroupId(id);
                JsonAddText(item, "name", g ? g->name : entry->name);
                JsonAddText(item, "photo", g ? g->ext2 : std::string());
                for (auto it = groups.begin(); it != groups.end(); ++it)
                    if ((*it)->groupID == id) {
                        groups.erase(it);
                        break;
                    }
            } else {
                CAutoPtr<CMemberInfo> m = db->selectMemberFistInfoWithJid(id);
                JsonAddText(item, "name", m ? m->name : entry->name);
                JsonAddText(item, "photo", m ? GetPhotoPath(m.get(), db.get()) : std::string());
            }
            const bool shown = jid.empty() ? isFirst : id == jid;
            JsonAddText(item, "isShow", shown ? "yes" : "no");
            marked = marked || shown;
            cJSON_AddItemToArray(array, item);
        }
        for (auto& g : groups)
            if (hasMessages(g->groupID)) cJSON_AddItemToArray(array, groupItem(*g, "no"));
        if (!marked && cJSON_GetArraySize(array) > 0)
            cJSON_ReplaceItemInObjectCaseSensitive(cJSON_GetArrayItem(array, 0), "isShow", cJSON_CreateString("yes"));
    } else {
        for (auto& g : groups)
            if (hasMessages(g->groupID)) cJSON_AddItemToArray(array, groupItem(*g, "yes"));
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddItemToObject(root, "MSG", array);
    PostPageCall("JyDialogObj_setRecentlyChatList", PrintAndDelete(root));
}

void CChatHistoryWndManage::SelectIgnoreMsg(const std::string& id, const std::string& type) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "ignroID", id);
    JsonAddText(item, "ignrotype", type);
    JsonAddText(item, "unreadCount", "0");
    char* copy = GetNewString(PrintAndDelete(MakeMsgObject(item)).c_str());
    HWND frame = m_hWnd;
    if (!frame || !PostMessageW(frame, kMsgIgnoreMsg, 0, LPARAM(copy))) ReleaseCallJsMemory(copy);
}

// ------------------------------------------------------------ Hook events
void CChatHistoryWndManage::RegisterHooks() {
    CMyAutoLock lock(&m_lockHooks);
    if (m_bHooksRegistered) return;
    for (const char* name : kHookNames) {
        int slot = hook_RegMsgCall(name, &CChatHistoryWndManage::HistoryHookCallback, this);
        if (slot > 0) m_hookSlots.emplace_back(name, slot);
    }
    m_bHooksRegistered = true;
}

void CChatHistoryWndManage::UnregisterHooks() {
    std::vector<std::pair<std::string, int>> slots;
    {
        CMyAutoLock lock(&m_lockHooks);
        slots.swap(m_hookSlots);
    }
    // No lock of ours is held: a handler under way may still need one.
    for (auto& [name, slot] : slots) hook_UnRegMsg(name.c_str(), slot);
}

int CChatHistoryWndManage::HistoryHookCallback(void* context, std::string name, std::string text, void* data) {
    if (!context) return 0;
    return static_cast<CChatHistoryWndManage*>(context)->MyHook(name, text, data);
}

int CChatHistoryWndManage::MyHook(const std::string& name, const std::string& text, void* data) {
    if (name == "hook_system_relogin") {
        PostPageCall("relogin", std::string());
        if (HWND frame = m_hWnd) ShowWindow(frame, SW_HIDE);
    } else if (name == "server_oa_msg") {
        if (!data) return 0;
        CAutoPtr<COADatabase> db = GetDatabase();
        if (!db) return 0;
        const std::string id = static_cast<const char*>(data);
        CAutoPtr<COaMsg> msg = db->GetMsgById(id, false);
        if (msg && !msg->messageid.empty()) SelectIgnoreMsg(id, msg->messagetype);
    } else if (name == "notice_cancel_msg") {
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "result", text);
        PostPageCall("JyNoticeObj_setCancelNoticeResult", PrintAndDelete(MakeMsgObject(item)));
    } else if (name == "notice_msg") {
        HWND frame = m_hWnd;
        if (!data || !frame || !IsWindowVisible(frame)) return 0;
        const NoticeMsg* notice = static_cast<const NoticeMsg*>(data);
        if (notice->use == "0" || notice->use == "2" || text == "draft") {
            cJSON* item = cJSON_CreateObject();
            JsonAddText(item, "result", "0");
            PostPageCall("JyNoticeObj_setNoticeSendFinished", PrintAndDelete(MakeMsgObject(item)));
        }
    } else if (name == "linkstatus") {
        if (text == "system_shutdown") m_nLinkState = 2;
        else if (text == "relogin_ok") m_nLinkState = 3;
        else if (text == "network_link_error") m_nLinkState = 1;
    } else if (name == "mod_group_priv") {
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "msgType", wirelink_getServerInfo("mod_group"));
        PostPageCall("JyObject_setGroupStatus", PrintAndDelete(MakeMsgObject(item)));
    }
    return 0;
}

// ------------------------------------------------------------ window procedure
LRESULT CChatHistoryWndManage::MyWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CLOSE:
            ShowWindow(hwnd, SW_HIDE);  // the window stays
            return 0;
        case kMsgShowFor:
            if (int(lParam) != -1) CallJsFunction_SetRecentlyChatList(TextOf(wParam), int(lParam));
            break;
        case kMsgItemChanged:
        case kMsgIgnoreMsg: {
            // The text goes on to the page; the host frees it after the call.
            const char* function = msg == kMsgItemChanged ? "JyDialogObj_updateItemInfo" : "JyObject_setIgnoreMessage";
            if (!PostMessageW(hwnd, kMsgCallJs, WPARAM(function), lParam)) FreeText(lParam);
            break;
        }
        case kMsgOpenFile:
            OpenFileOrFolder(TextOf(wParam), TextOf(WPARAM(lParam)));
            FreeText(LPARAM(wParam));
            FreeText(lParam);
            break;
        case kMsgViewImage:
            ViewImage(TextOf(wParam));
            FreeText(LPARAM(wParam));
            break;
        case kMsgAudioStatus:
            NotifyAudioPlayStatus(reinterpret_cast<const char*>(lParam));
            break;
        case kMsgDeleteMail: {
            auto* item = reinterpret_cast<ThreadParam*>(wParam);
            if (item) m_pNoticeMail->RunDeleteItem(*item);
            delete item;
            break;
        }
        case kMsgWorkItem:
            OnWorkItem(reinterpret_cast<ThreadParam*>(wParam));
            break;
        case kMsgNoRecord:
            if (wParam == 0 || wParam == 1) ShowWarn(LocalText(wParam == 0 ? 1 : 2));
            break;
        case kMsgFileWarn:
            if (wParam == 1 || wParam == 2) ShowWarn(LocalText(wParam == 1 ? 3 : 4));
            break;
        default:
            break;
    }
    return 1;
}

// ------------------------------------------------------------ browser input
LRESULT CChatHistoryWndManage::MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND frame = m_hWnd;
    switch (msg) {
        case WM_LBUTTONDOWN:
            if (g_nHistoryDragging == 0 && frame) {
                GetCursorPos(&g_ptHistoryDragStart);
                GetWindowRect(hwnd, &g_rcHistoryDragStart);
                const POINT& p = g_ptHistoryDragStart;
                const RECT& r = g_rcHistoryDragStart;
                if (p.x >= r.left && p.x <= r.right - 110 && p.y >= r.top && p.y <= r.top + 33) {
                    g_nHistoryDragging = 1;
                    SetForegroundWindow(frame);
                    SetCapture(hwnd);
                    return 0;
                }
                g_nHistoryDragging = 0;
            }
            break;
        case WM_MOUSEMOVE:
            if (g_nHistoryDragging == 1 && !m_bMaximized && frame) {
                POINT p{};
                GetCursorPos(&p);
                const RECT& r = g_rcHistoryDragStart;
                int w = r.right - r.left;
                int h = r.bottom - r.top;
                MoveWindow(frame, r.left + p.x - g_ptHistoryDragStart.x, r.top + p.y - g_ptHistoryDragStart.y, w, h,
                           TRUE);
                if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, w, h, TRUE);
                return 0;
            }
            break;
        case WM_LBUTTONUP:
            if (g_nHistoryDragging) {
                g_nHistoryDragging = 0;
                ReleaseCapture();
            }
            break;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
            if (g_nHistoryDragging) return 0;
            break;
        default:
            break;
    }
    return CCommonWnd::MyWebProc(hwnd, msg, wParam, lParam);
}

// ------------------------------------------------------------ placement
void CChatHistoryWndManage::MoveMyWnd() {
    bool first = true;
    if (m_bFirstShow.compare_exchange_strong(first, false)) Centre();
}

void CChatHistoryWndManage::NormalSize() {
    m_bMaximized = false;
    Centre();
}

void CChatHistoryWndManage::Centre() {
    HWND frame = m_hWnd;
    if (!frame) return;
    int width = 0, height = 0;
    DisplaySize(width, height);
    SetWindowPos(frame, nullptr, (width - kWidth) / 2, (height - kHeight) / 2, kWidth, kHeight, SWP_NOZORDER);
    if (m_hBrowserWnd) SetWindowPos(m_hBrowserWnd, nullptr, 0, 0, kWidth, kHeight, SWP_NOZORDER);
}

void CChatHistoryWndManage::Maximum() {
    m_bMaximized = true;
    HWND frame = m_hWnd;
    if (!frame) return;
    int width = 0, height = 0;
    DisplaySize(width, height);
    RECT bar{};
    if (HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr))
        if (GetWindowRect(tray, &bar)) height -= bar.bottom - bar.top;
    ShowWindow(frame, SW_HIDE);
    SetWindowPos(frame, nullptr, 0, 0, width, height, SWP_NOZORDER);
    if (m_hBrowserWnd) SetWindowPos(m_hBrowserWnd, nullptr, 0, 0, width, height, SWP_NOZORDER);
    ShowWindow(frame, SW_SHOW);
}

void CChatHistoryWndManage::WndMove(const std::string& step) {
    HWND frame = m_hWnd;
    if (step == "wndMoveBegin") {
        if (!frame) return;
        GetCursorPos(&m_ptMoveStart);
        GetWindowRect(frame, &m_rcMoveStart);
        m_bMoving = 1;
    } else if (step == "wndMove") {
        if (!m_bMoving || !frame) return;
        POINT p{};
        GetCursorPos(&p);
        int w = m_rcMoveStart.right - m_rcMoveStart.left;
        int h = m_rcMoveStart.bottom - m_rcMoveStart.top;
        MoveWindow(frame, m_rcMoveStart.left + p.x - m_ptMoveStart.x, m_rcMoveStart.top + p.y - m_ptMoveStart.y, w, h,
                   TRUE);
        if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, w, h, TRUE);
    } else {
        m_bMoving = 0;
    }
}

// ------------------------------------------------------------ dates
bool CChatHistoryWndManage::IsSameDay(const std::string& a, const std::string& b) {
    return a.substr(0, 10) == b.substr(0, 10);
}

std::string CChatHistoryWndManage::ParseDate(const std::string& date, const std::string& now) {
    if (IsSameDay(date, now) && date.size() > 11) return date.substr(11, 8);
    return date;
}

// ------------------------------------------------------------ pictures and voice clips
void CChatHistoryWndManage::ViewImage(const std::string& fileId) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return;  // no login: nothing to show
    std::string folder, name;
    db->selectMsgFilePath(fileId, name, folder);
    if (folder.empty() || name.empty()) {
        folder.clear();
        name.clear();
        db->selectGroupMsgFilePath(fileId, name, folder);
    }
    CAutoPtr<CPicture> viewer;
    {
        CMyAutoLock lock(&m_lockState);
        if (!m_pPicture) {
            CPicture* one = nullptr;
            LoadPictureObj(&one);
            m_pPicture = one;
        }
        viewer = m_pPicture;
    }
    if (folder.empty() || name.empty()) {
        ShowWarn(LocalText(5));
        return;
    }
    const std::string path = folder + name;
    if (!viewer || viewer->GetPicturePath() == path) return;
    CGlobalization* g = GetGlobalizationObj();
    viewer->SetTitle(g ? g->CPicture_CreateWndAndWebView_1() : CLocalization_zh_cn().CPicture_CreateWndAndWebView_1());
    viewer->CreateWndAndWebView(m_hInstance, m_hMainWnd, path);
}

void CChatHistoryWndManage::NotifyAudioPlayStatus(const char* status) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "processType", status ? status : "");
    JsonAddText(item, "audioID", PlayingAudio());
    PostPageCall("JYAudio_setPlayStatus", PrintAndDelete(MakeMsgList(item)));
}

void CChatHistoryWndManage::PlayAudio(const std::string& clipId) {
    // The page hears "stop" for the clip it held before this one.
    static const char kStop[] = "stop";
    if (HWND frame = m_hWnd) SendMessageW(frame, kMsgAudioStatus, 0, LPARAM(kStop));
    {
        CMyAutoLock lock(&m_lockState);
        m_strPlayingAudio = clipId;
    }
    CallMain("play_history_audio", const_cast<char*>(clipId.c_str()), 1);
}

// ------------------------------------------------------------ removal (store only)
void CChatHistoryWndManage::DeletePersonalMsg(const std::string& jid) {
    if (CAutoPtr<COADatabase> db = GetDatabase()) db->deleteChatMsgByOtherJid(jid);
}

void CChatHistoryWndManage::DeleteOnePersonalMsg(const std::string& rowId) {
    if (CAutoPtr<COADatabase> db = GetDatabase()) db->deleteChatMsgByID(rowId);
}

void CChatHistoryWndManage::DeleteGroupMsg(const std::string& jid) {
    if (CAutoPtr<COADatabase> db = GetDatabase()) db->deleteGroupMsgByGroupJid(jid);
}

void CChatHistoryWndManage::DeleteOneGroupMsg(const std::string& rowId) {
    if (CAutoPtr<COADatabase> db = GetDatabase()) db->deleteGroupMsgByMsgId(rowId);
}

void CChatHistoryWndManage::OpenMailContent(const std::string& mailId, const std::string& accountId,
                                            const std::string& senderId) {
    m_pNoticeMail->OpenMailContent(mailId, accountId, senderId);
}
