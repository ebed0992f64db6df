#include "TrayMessageListWnd.h"

#include <list>
#include <memory>

#include "Deployment.h"
#include "GroupRecords.h"
#include "ProcessObject.h"
#include "OaMsg.h"
#include "OrgRecords.h"
#include "PageJson.h"
#include "RecentlyMsg.h"
#include "ThreadParam.h"
#include "Wirelink.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace traylist;

namespace {

}  // namespace

CAutoPtr<CTrayMessageListWnd> GetTrayMessageListObj() { return CProcessObject<CTrayMessageListWnd>::Instance().Get(); }

extern "C" int LoadTrayMessageListWndManageObj(CTrayMessageListWnd** out) {
    CTrayMessageListWnd* obj = CProcessObject<CTrayMessageListWnd>::Instance().Load();
    if (out) *out = obj;
    return 0;
}

extern "C" int UnLoadTrayMessageListWndManageObj() {
    CProcessObject<CTrayMessageListWnd>::Instance().Unload();
    return 0;
}

CTrayMessageListWnd::CTrayMessageListWnd() { m_strJsEntry = "JYCCALL"; }
CTrayMessageListWnd::~CTrayMessageListWnd() = default;

void CTrayMessageListWnd::LoginOk(std::string ownJid) {
    std::lock_guard<std::mutex> g(m_lock);
    m_strOwnJid = std::move(ownJid);
}

void CTrayMessageListWnd::SetDbObj(COADatabase* db) {
    CAutoPtr<COADatabase> keep(db);
    std::lock_guard<std::mutex> g(m_lock);
    std::swap(m_pDb, keep);
}

CAutoPtr<COADatabase> CTrayMessageListWnd::Store() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_pDb;
}

std::string CTrayMessageListWnd::OwnJid() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_strOwnJid;
}

void CTrayMessageListWnd::CallMain(const char* command, void* data, int n) {
    if (TrayListMainCallbackType fn = m_pfnMainCallback.load()) fn(const_cast<char*>(command), data, n);
}

void CTrayMessageListWnd::PostPage(const char* function, const std::string& text) {
    char* copy = GetNewString(text.c_str());
    HWND frame = m_hWnd;
    if (!frame || !PostMessageW(frame, kMsgCallJs, WPARAM(function), LPARAM(copy))) ReleaseCallJsMemory(copy);
}

void CTrayMessageListWnd::FrameTimer(UINT_PTR id, UINT period) {
    HWND frame = m_hWnd;
    if (!frame) return;
    if (GetWindowThreadProcessId(frame, nullptr) != ::GetCurrentThreadId()) {
        PostMessageW(frame, kMsgOwnTimer, WPARAM(id), LPARAM(period));
        return;
    }
    if (period == 0)
        KillTimer(frame, id);
    else
        SetTimer(frame, id, period, nullptr);
}

void CTrayMessageListWnd::ShowWnd() {
    HWND frame = m_hWnd;
    if (!frame) return;
    POINT p{};
    GetCursorPos(&p);
    RECT bar{};
    if (HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr)) GetWindowRect(tray, &bar);
    int limit = GetSystemMetrics(SM_CYSCREEN) - (bar.bottom - bar.top) - 195;
    int x = p.x > 246 ? p.x - 247 : p.x + 1;
    int y = std::min(limit, int(p.y));
    MoveWindow(frame, x, y, kWidth, kHeight, TRUE);
    if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, kWidth, kHeight, TRUE);
    ShowWindow(frame, SW_SHOW);
    SetForegroundWindow(frame);
}

void CTrayMessageListWnd::HideWnd() {
    HWND frame = m_hWnd;
    if (!frame) return;
    MoveWindow(frame, 0, 0, 1, 1, TRUE);
    if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, 1, 1, TRUE);
    ShowWindow(frame, SW_HIDE);
}

void CTrayMessageListWnd::SelectImMsgList() {
    CAutoPtr<COADatabase> db = Store();
    std::string own = OwnJid();
    RecentlyMsgList entries;
    if (db) db->selectJyRecentlyMsgByStatus("1", entries);
    std::string presence = entries.empty() ? std::string() : wirelink_getPresence();
    std::list<std::string> members;
    cJSON* list = cJSON_CreateArray();
    long long total = 0;
    for (const CAutoPtr<CRecentlyMsg>& e : entries) {
        std::string photo;
        const bool isGroup = IsGroupJid(e->itemid);
        if (isGroup) {
            if (CAutoPtr<CGroupInfo> group = db->selectGroupWithGroupId(e->itemid)) photo = group->ext2;
        } else {
            if (CAutoPtr<CMemberInfo> member = db->selectMemberFistInfoWithJid(e->itemid))
                photo = GetPhotoPath(member.get(), db.get());
            members.push_back(e->itemid);
        }
        std::string online = !own.empty() && e->itemid == own ? presence : db->GetMemberOnlineStatus(e->itemid);
        if (online.empty()) online = "0";
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "itemid", e->itemid);
        JsonAddText(item, "isgroup", isGroup ? "1" : "0");
        JsonAddText(item, "photo", photo);
        JsonAddText(item, "online", online);
        JsonAddText(item, "name", e->name);
        JsonAddText(item, "state", e->toptime);
        JsonAddText(item, "fromtype", "im");
        JsonAddText(item, "messagetype", e->msgtype);
        JsonAddText(item, "messageLink", "");
        JsonAddText(item, "fromjid", e->fromjid);
        JsonAddText(item, "fromname", e->fromname);
        JsonAddText(item, "body", e->body);
        JsonAddText(item, "unreadmsg", std::to_string(e->unreadmsg));
        JsonAddText(item, "datetime", e->datatime);
        JsonAddText(item, "timestamp", e->timestamp);
        cJSON_AddItemToArray(list, item);
        total += e->unreadmsg;
    }
    if (!entries.empty()) CallMain("update_user_online", &members, 0);
    cJSON* msg = cJSON_CreateObject();
    JsonAddText(msg, "type", "im");
    JsonAddText(msg, "unreadCount", std::to_string(total));
    cJSON_AddItemToObject(msg, "dataList", list);
    PostPage("JyObject_setHistoryMessage", PrintAndDelete(MakeMsgObject(msg)));
}

CefRefPtr<CefV8Value> CTrayMessageListWnd::MyJSCallAsFunction(void*, void*, void*, unsigned argc,
                                                             const CefRefPtr<CefV8Value>* args,
                                                             CefRefPtr<CefV8Value>*) {
    if (argc < 1 || !args) return nullptr;
    std::string op = ArgString(args[0]);
    HWND frame = m_hWnd;
    // Each work item lives for the one call of the main program.
    auto request = [&](const char* command, const std::string& a1, const std::string& a2, int n) {
        ThreadParam param;
        param.owner = this;
        param.name = op;
        param.arg1 = a1;
        param.arg2 = a2;
        CallMain(command, &param, n);
    };
    if (argc == 1) {
        if (op == "showMsgListWnd") {
            FrameTimer(kTimerShowHide, kShowHideDelayMs);
        } else if (op == "hiddenMsgListWnd") {
            if (frame) PostMessageW(frame, kMsgHideLater, 0, 0);
        } else if (op == "exitWnd") {
            FrameTimer(kTimerShowHide, 0);
            if (frame) PostMessageW(frame, WM_CLOSE, 0, 0);
        }
    } else if (argc == 2) {
        std::string a1 = ArgString(args[1]);
        if (op == "ignoreAll" || op == "openNewChatWnd") {
            request("postRequestFromTrayToMain", a1, "", 0);
        } else if (op == "openMailForMain") {
            CAutoPtr<COADatabase> db = Store();
            CAutoPtr<COaMsg> m = db ? db->GetMsgById(a1, false) : CAutoPtr<COaMsg>();
            if (m && !m->messageid.empty()) {
                // The frame hides on its own thread.
                if (frame) PostMessageW(frame, WM_CLOSE, 0, 0);
                ThreadParam param;
                param.owner = this;
                param.name = op;
                param.arg1 = a1;
                param.arg2 = m->ext2;
                param.arg3 = m->sendmemberid;
                CallMain("open_mail_content", &param, 0);
            }
        } else if (op == "getHistoryMessage") {
            if (a1 == "im") {
                SelectImMsgList();
                if (frame && IsWindowVisible(frame)) {
                    char* copy = GetNewString("im");
                    if (!PostMessageW(frame, kMsgShowType, 0, LPARAM(copy))) ReleaseCallJsMemory(copy);
                }
            }
        }
    } else if (argc == 3) {
        std::string a1 = ArgString(args[1]), a2 = ArgString(args[2]);
        if (op == "ignore" || op == "openNorvikMsg")
            request("postRequestFromTrayToMain", a1, a2, 0);
        else if (op == "setTopMessage")
            request("trayMsgListSetTopUnTopMsg", a1, a2, 0);
        else if (op == "setUnTopMessage")
            request("trayMsgListSetTopUnTopMsg", a1, a2, 1);
    }
    return nullptr;
}

LRESULT CTrayMessageListWnd::MyWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CLOSE:
            HideWnd();
            return 0;
        case WM_TIMER:
            if (wParam != kTimerShowHide) return 1;
            KillTimer(hwnd, kTimerShowHide);
            if (m_bShowPending) {
                ShowWnd();
            } else {
                RECT r{};
                POINT p{};
                GetWindowRect(hwnd, &r);
                GetCursorPos(&p);
                bool inside = p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
                if (!inside) HideWnd();
            }
            return 1;
        case kMsgShowType:
            if (lParam) {
                const char* type = reinterpret_cast<const char*>(lParam);
                cJSON* item = cJSON_CreateObject();
                JsonAddText(item, "type", type);
                ReleaseCallJsMemory(reinterpret_cast<char*>(lParam));
                PostPage("JyObject_setShowMsgType", PrintAndDelete(MakeMsgObject(item)));
            }
            m_bShowPending = true;
            return 1;
        case kMsgHideLater:
            m_bShowPending = false;
            SetTimer(hwnd, kTimerShowHide, kShowHideDelayMs, nullptr);
            return 1;
        case kMsgOwnTimer:
            if (lParam > 0)
                SetTimer(hwnd, UINT_PTR(wParam), UINT(lParam), nullptr);
            else
                KillTimer(hwnd, UINT_PTR(wParam));
            return 1;
        default:
            return 1;
    }
}
