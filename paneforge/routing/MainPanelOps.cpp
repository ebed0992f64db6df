// The main panel's page operations, its searches, the loading of missing
// photos, and the user's presence with the idle and full-screen check.
#include <algorithm>
#include <cstdlib>
#include <list>
#include <memory>

#include "ConfigFile.h"
#include "Deployment.h"
#include "FriendsManage.h"
#include "GroupWnds.h"
#include "ItemInfoWndManage.h"
#include "MainPanelWnd.h"
#include "MainProgram.h"
#include "PageJson.h"
#include "SafeFileName.h"
#include "ShellHelpers.h"
#include "TextHelpers.h"
#include "TransInfo.h"
#include "TrayMessageListWnd.h"
#include "TrayPanelWnd.h"
#include "UserFolders.h"
#include "WindowHelpers.h"
#include "Wirelink.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace mainpanel;

namespace {

constexpr int kAwayAfterMs = 600000;
constexpr int kBackWithinMs = 60000;
constexpr uint64_t kBusyAfterMs = 600000;

void AddNumber(cJSON* object, const char* key, int value) { cJSON_AddItemToObject(object, key, cJSON_CreateNumber(value)); }

// The page operations that run on a worker (RunAsyncCall).
bool RunsOnWorker(const std::string& name) {
    static const char* const kNames[] = {
        "getUnReadCount", "getMemberInfoWithLike", "getoaMessageWithLike", "getHistoryMessage", "removeAll",
        "ignoreAll",      "setonline",             "deleteMsgItem",        "ignoreUnReadMsg",   "ignore",
        "setTopMessage",  "setUnTopMessage",       "removeMessage",        "openMailForMain",   "openNewChatWnd",
        "openNewChatWndByMember", "loadPhotoError", "showCreateNotice",    "showNoticeInfo"};
    for (const char* n : kNames)
        if (name == n) return true;
    return false;
}

}  // namespace

// ------------------------------------------------------------ page entry
CefRefPtr<CefV8Value> CMainPanelWndDLL::MyJSCallAsFunction(void* context, void*, void*, unsigned argc,
                                                          const CefRefPtr<CefV8Value>* args,
                                                          CefRefPtr<CefV8Value>*) {
    if (argc < 1 || !args) return nullptr;
    std::string op = ArgString(args[0]);
    if (op == "oatree") return GetOATreeManage()->MyJSCallAsFunction(context, argc, args);
    if (op == "friends") return GetMainPanelFriendsWnd().MyJSCallAsFunction(context, m_pCallJsHost, argc, args);
    if (op == "group") return GetGroupMainWnd()->MyJSCallAsFunction(context, nullptr, nullptr, argc, args);
    return JSCallAsMainPanelFunction(context, argc, args);
}

CefRefPtr<CefV8Value> CMainPanelWndDLL::JSCallAsMainPanelFunction(void* context, unsigned argc,
                                                                 const CefRefPtr<CefV8Value>* args) {
    if (argc < 1 || argc > 3 || !args) return nullptr;
    std::string op = ArgString(args[0]);
    std::string a = argc > 1 ? ArgString(args[1]) : std::string();
    std::string b = argc > 2 ? ArgString(args[2]) : std::string();
    auto answer = [&](const std::string& text) -> CefRefPtr<CefV8Value> {
        if (m_pfnGetJsValueString)
            return m_pfnGetJsValueString(context, SELF_TOOLKIT::CHeapText::Adopt(GetNewString(text.c_str())));
        return RetString(text.c_str());
    };
    HWND frame = m_hWnd;
    HWND mainWnd = m_hMainWnd;

    if (argc == 1) {
        if (op == "loadComplete") {
            LoadComplete();
        } else if (op == "showAbout") {
            if (mainWnd) PostMessageW(mainWnd, kMsgShowAbout, 0, 0);
        } else if (op == "loadDataComplete") {
            // The renderer thread: the frame's own thread sets the timer.
            PanelTimer(kTimerShow, 500);
        } else if (op == "showSettingWnd") {
            if (mainWnd) PostMessageW(mainWnd, kMsgShowSettings, 0, 0);
        } else if (op == "getTrayMenu") {
            // The tray menu's entries for the settings menu, "" while a tray
            // host shows them.
            std::string entries;
            CallMain("get_tray_menu", &entries, 0);
            return answer(entries);
        } else if (op == "hideItemInfo") {
            HideItemInfo();
        } else if (op == "exit") {
            if (frame) PostMessageW(frame, kMsgExitProcess, 0, 0);
        } else if (op == "wndMin") {
            HideItemInfo();
            CallMain("hide_main_wnd", nullptr, 0);
        } else if (op == "hasOaMessage" || op == "noOaMessage" || op == "hasImMessage" || op == "noImMessage") {
            HandleMsgEvent(op);
        } else if (op == "openQ7FirstPage") {
            CallMain("openQ7FirstXML", nullptr, 0);
        } else if (op == "switchRoundWnd") {
            HideItemInfo();
            CallMain("show_tray_wnd", nullptr, 0);
        } else if (op == "showCreateNotice") {
            CallMain("create_notice_wnd", nullptr, 0);
        } else if (op == "getNoticeMod") {
            std::string broadcast = wirelink_getServerInfo("oa_norvik_broadcast");
            std::string key = wirelink_getServerInfo("notice_privilige_key");
            return answer(!broadcast.empty() && !key.empty() && key != "no" ? "true" : "false");
        } else if (op == "openNorvikHistoryWnd") {
        } else if (op == "getGroupStatus") {
            std::string value = wirelink_getServerInfo("mod_group");
            return answer(value.empty() ? "yes" : value);
        } else {
            PostAsyncCall(op, a, b);
        }
    } else if (argc == 2) {
        if (op == "runTrayCommand") {
            CallMain("run_tray_command", nullptr, std::atoi(a.c_str()));
        } else if (op == "showNoticeInfo") {
            if (CAutoPtr<COADatabase> db = Store()) db->SetOaMsgMyRead(a);
            CallMain("show_notice_wnd", const_cast<char*>(a.c_str()), 1);
        } else {
            PostAsyncCall(op, a, b);
        }
    } else {
        if (op == "openNorvikMsg") {
            std::string linkState = wirelink_getServerInfo("linkQ7Status");
            if (!linkState.empty() && linkState != "0") {
                CallMain("opend_q7_msg", nullptr, 0);
                return nullptr;
            }
            OpenOAMsgLink(a, b);
        } else if (op == "sendCountToC") {
            CallMain("msg_num_change", const_cast<char*>(a.c_str()), std::atoi(b.c_str()));
        } else if (op == "showItemInfo") {
            ShowItemInfo(a, std::atoi(b.c_str()));
        } else if (op == "showHistoryWnd") {
            ShowHistoryWnd(a, std::atoi(b.c_str()));
        } else {
            PostAsyncCall(op, a, b);
        }
    }
    return nullptr;
}

void CMainPanelWndDLL::PostAsyncCall(const std::string& name, const std::string& a, const std::string& b) {
    // A name no row answers is a fault of the page: traced, nothing run.
    if (!RunsOnWorker(name)) {
        SELF_TRACE(1, "main panel: unknown page operation '%s'", name.c_str());
        return;
    }
    if (name == "getUnReadCount") {
        RequestUnreadCount();
        return;
    }
    auto* item = new ThreadParam();
    item->owner = this;
    item->name = name;
    item->arg1 = a;
    item->arg2 = b;
    HWND frame = m_hWnd;
    if (!frame || !PostMessageW(frame, kMsgAsyncCall, WPARAM(item), 0)) {
        SELF_TRACE(1, "main panel: '%s' not handed to a worker", name.c_str());
        delete item;
    }
}

void CMainPanelWndDLL::RequestUnreadCount() {
    m_bUnreadPending = true;
    if (m_bUnreadRunning.exchange(true)) return;  // the running one counts again
    auto* item = new ThreadParam();
    item->owner = this;
    item->name = "getUnReadCount";
    HWND frame = m_hWnd;
    if (!frame || !PostMessageW(frame, kMsgAsyncCall, WPARAM(item), 0)) {
        SELF_TRACE(1, "main panel: 'getUnReadCount' not handed to a worker");
        delete item;
        m_bUnreadRunning = false;
    }
}

void CMainPanelWndDLL::RunUnreadCounts() {
    for (;;) {
        while (m_bUnreadPending.exchange(false)) SelectUnreadCount();
        m_bUnreadRunning = false;
        // A request made between the last count and the line above found
        // this worker still running: count for it unless another took it.
        if (!m_bUnreadPending.load() || m_bUnreadRunning.exchange(true)) return;
    }
}

uint32_t CMainPanelWndDLL::MainPanelAsyncCallThread(void* param) {
    std::unique_ptr<ThreadParam> item(static_cast<ThreadParam*>(param));
    if (!item) return 0;
    if (CAutoPtr<CMainPanelWndDLL> panel = GetMainPanelObj()) panel->RunAsyncCall(*item);
    return 0;
}

void CMainPanelWndDLL::RunAsyncCall(const ThreadParam& item) {
    const std::string& op = item.name;
    const std::string& a = item.arg1;
    const std::string& b = item.arg2;
    if (op == "getUnReadCount") {
        RunUnreadCounts();
    } else if (op == "getMemberInfoWithLike") {
        GetMemberInfoWithLike(a);
    } else if (op == "getoaMessageWithLike") {
        GetOaMsgWithLike(a);
    } else if (op == "getHistoryMessage") {
        SelectMsgList(a);
    } else if (op == "removeAll") {
        RemoveAllMsgByType(a);
    } else if (op == "ignoreAll") {
        IgnoreAllMsgByType(a);
    } else if (op == "setonline") {
        m_bAutoPresence = false;
        SetOnLine(a);
    } else if (op == "deleteMsgItem") {
        DeleteMsgItem(a);
    } else if (op == "ignoreUnReadMsg") {
        IgnoreUnReadMsg(a);
    } else if (op == "ignore") {
        SelectIgnoreMsg(b, a);
    } else if (op == "setTopMessage" || op == "setUnTopMessage") {
        bool top = op == "setTopMessage";
        if (top)
            TopMsgItem(a, b);
        else
            UnTopMsgItem(a, b);
        // The tray list pins the same item; the item lives for the call only.
        ThreadParam same;
        same.name = op;
        same.arg1 = a;
        same.arg2 = b;
        CallMain("mainPostTopUnTopToTrayMsgList", &same, top ? 0 : 1);
    } else if (op == "removeMessage") {
        RemoveMsg(a, b);
    } else if (op == "openMailForMain") {
        OpenMailContent(a);
    } else if (op == "openNewChatWnd") {
        OpenNewChatWnd(a);
    } else if (op == "openNewChatWndByMember") {
        OpenNewChatWnd(GetJidFromMemberId(a));
    } else if (op == "loadPhotoError") {
        LoadErrorPhoto(a, b);
    } else if (op == "showCreateNotice") {
        CallMain("create_notice_wnd", nullptr, 0);
    } else if (op == "showNoticeInfo") {
        CallMain("show_notice_wnd", const_cast<char*>(a.c_str()), 1);
    }
}

void CMainPanelWndDLL::OpenNewChatWnd(std::string jid) {
    // A group the user has just left or dissolved opens no chat.
    if (GetGroupMainWnd()->GroupIsDelete(jid)) return;
    CallMain("openNewChatWnd", const_cast<char*>(jid.c_str()), 0);
}

void CMainPanelWndDLL::ShowItemInfo(std::string jid, int) {
    CItemInfoWndManage* card = m_pItemInfo.load();
    HWND frame = m_hWnd;
    HWND cardWnd = card ? card->m_hWnd : nullptr;
    if (!cardWnd) return;  // no person card to show
    POINT p{};
    GetCursorPos(&p);
    RECT bar{};
    if (HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr)) GetWindowRect(tray, &bar);
    int left = p.x <= 260 ? p.x + 5 : p.x - 285;
    int top = std::min<int>(p.y + 5, GetSystemMetrics(SM_CYSCREEN) - (bar.bottom - bar.top) - itemcard::kHeight);
    MoveWindow(cardWnd, left, top, itemcard::kWidth, itemcard::kHeight, TRUE);
    if (HWND browser = card->m_hBrowserWnd) MoveWindow(browser, 0, 0, itemcard::kWidth, itemcard::kHeight, TRUE);
    // The card belongs to the panel while it shows, and counts the request
    // only while the cursor is on the panel.
    SetWindowLongPtrW(cardWnd, GWLP_HWNDPARENT, LONG_PTR(frame));
    card->SetMouseHoverHwnd(frame);
    char* copy = GetNewString(jid.c_str());
    if (!PostMessageW(cardWnd, itemcard::kMsgRequest, 0, LPARAM(copy))) ReleaseCallJsMemory(copy);
}

void CMainPanelWndDLL::HideItemInfo() {
    CItemInfoWndManage* card = m_pItemInfo.load();
    if (card && card->m_hWnd) PostMessageW(card->m_hWnd, itemcard::kMsgDismiss, 0, 0);
}

// ------------------------------------------------------------ searches
void CMainPanelWndDLL::GetMemberInfoWithLike(std::string text) {
    CAutoPtr<COADatabase> db = Store();
    MemberSearchRows members;
    if (db) db->selectMemberSearchWithLike(members, text);
    // Thousands of members: printed straight into one text, as the tree
    // would print.
    PageJsonWriter out(512 + members.size() * 256);
    out.BeginObject();
    out.Key("MSG");
    out.BeginObject();
    out.Text("type", "people");
    out.Text("searchtext", text);
    out.Key("dataList");
    out.BeginArray();
    // Everyone shown is asked for: the service then tells of their changes.
    std::list<std::string> shown;
    for (const CMemberSearchRow& m : members) {
        shown.push_back(m.jid);
        out.BeginObject();
        out.Text("id", m.jid);
        out.Text("name", m.name);
        out.Text("photo", GetPhotoPath(m.jid, m.extend2, m.extend6, db.get()));
        out.Text("accountName", m.postname);
        out.Text("online", m.online.empty() ? std::string_view("0") : std::string_view(m.online));
        out.Text("datetime", "");
        out.Text("messageLink", "");
        out.Text("messagetype", "");
        out.EndObject();
    }
    out.EndArray();
    out.EndObject();
    out.EndObject();
    PostMain("JyObject_setSearchResult", &out.Result());
    if (!shown.empty() && m_pfnMainCallback.load()) CallMain("update_user_online", &shown, 0);
}

void CMainPanelWndDLL::GetOaMsgWithLike(std::string text) {
    CAutoPtr<COADatabase> db = Store();
    OaMsgList found;
    if (db) {
        db->SelectOaMsgInfoWithLike(found, text);
        OaMsgList mails;
        db->SelectMailListWithLike(mails, text);
        found.splice(found.end(), mails);
    }
    cJSON* list = cJSON_CreateArray();
    for (const CAutoPtr<COaMsg>& m : found) {
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "id", m->messageid);
        JsonAddText(item, "name", m->content);
        JsonAddText(item, "photo", "");
        JsonAddText(item, "accountName", "");
        JsonAddText(item, "datetime", m->createtime);
        JsonAddText(item, "messageLink", m->messagelink);
        JsonAddText(item, "messagetype", m->messagetype);
        cJSON_AddItemToArray(list, item);
    }
    cJSON* msg = cJSON_CreateObject();
    JsonAddText(msg, "type", "norvik");
    JsonAddText(msg, "searchtext", text);
    cJSON_AddItemToObject(msg, "dataList", list);
    std::string json = PrintAndDelete(MakeMsgObject(msg));
    PostMain("JyObject_setSearchResult", &json);
}

void CMainPanelWndDLL::LoadErrorPhoto(std::string id, std::string) {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    if (!IsGroupJid(id)) {
        if (CAutoPtr<CMemberInfo> member = db->selectMemberInfoWithJid(id))
            CallMain("download_person_photo", member.get(), 0);
        return;
    }
    CAutoPtr<CGroupInfo> group = db->selectGroupWithGroupId(id);
    if (!group || group->photo.empty()) return;
    std::string folder = GetPhotoDir();
    std::string name = GetAfterAmpersand(group->photo);
    // The name comes from the server: only a plain entry of the photo folder.
    if (JoinFileName(folder, name).empty()) {
        SELF_TRACE(1, "main panel: group photo name refused for %s", id.c_str());
        return;
    }
    CAutoPtr<CTransInfo> info = new CTransInfo();
    info->m_strDirection = "DOWN";
    info->m_strTransType = "group_photo";
    info->m_strUrl = db->GetHttpPhotUrl() + "/download/photo=" + UrlEncode(group->photo);
    info->m_strPeerJid = id;
    info->m_strFolder = folder;
    info->m_strFileName = name;
    CallMain("up_group_photo", info.get(), 0);
}

// ------------------------------------------------------------ presence
void CMainPanelWndDLL::SetOnLine(std::string status) {
    wirelink_sendPresence(status);
    std::string jid = wirelink_getJid();
    if (CAutoPtr<COADatabase> db = Store()) {
        OnlineSizeList changed;
        db->SetMemberOnlineStatus(jid, status, "jypc", changed);
    }
    CallMain("user_online_update", const_cast<char*>(jid.c_str()), 0);
    SetUserConfigItem(wirelink_getLoginName(), "login_status", status, "");
}

bool CMainPanelWndDLL::IsFullScreen() const {
    int width = GetSystemMetrics(SM_CXSCREEN);
    int height = GetSystemMetrics(SM_CYSCREEN);
    DWORD topLeft = GetProcessIdAtPoint(POINT{0, 0});
    DWORD bottomRight = GetProcessIdAtPoint(POINT{width - 1, height - 1});
    return topLeft != 0 && topLeft == bottomRight && !IsExplorerProcess(topLeft);
}

void CMainPanelWndDLL::ReturnToAvailable() {
    m_bBusyDeadlineRunning = false;
    SetOnLine("1");
    SetUserOnlineInfo(0);
    m_bAutoPresence = false;
}

void CMainPanelWndDLL::CheckIdleAndFullScreen() {
    std::string presence = wirelink_getPresence();
    int idle = GetIdleMilliseconds();
    if (presence == "1") {
        if (idle > kAwayAfterMs) {
            // Away first; full screen is looked at again once back.
            SetOnLine("2");
            SetUserOnlineInfo(0);
            m_bAutoPresence = true;
            return;
        }
        if (!IsFullScreen()) return;  // a running deadline keeps its value
        uint64_t now = GetTickCount64();
        if (!m_bBusyDeadlineRunning) {
            m_busyDeadline = now + kBusyAfterMs;
            m_bBusyDeadlineRunning = true;
        } else if (m_busyDeadline < now) {
            SetOnLine("3");
            SetUserOnlineInfo(0);
            m_bAutoPresence = true;
        }
        return;
    }
    if (!m_bAutoPresence) return;  // the user's own choice stays
    if (presence == "2") {
        if (idle < kBackWithinMs) ReturnToAvailable();
    } else if (presence == "3") {
        if (!IsFullScreen()) ReturnToAvailable();
    }
}

void CMainPanelWndDLL::SetUserOnlineStatus(std::string jid) {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    std::list<std::string> departments;
    db->GetUserInfoWhereJid("departmentid", jid, departments);
    std::vector<std::string> nodes;
    for (const std::string& dept : departments) {
        std::list<std::string> chain;
        db->GetParentInfo("itemID", dept, &chain, "itemID");
        for (const std::string& node : chain)
            if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(node);
    }
    const std::string status = db->GetMemberOnlineStatus(jid);
    cJSON* root = cJSON_CreateObject();
    JsonAddText(root, "id", jid);
    JsonAddText(root, "status", status);
    JsonAddText(root, "orgupdated", wirelink_getServerInfo("UPDATE_ORG_TIME").empty() ? "0" : "1");
    cJSON* oa = cJSON_CreateArray();
    for (const std::string& node : nodes) {
        std::string path = db->GetUnidAndDeptPath(node);
        COADatabase::CMemberSizeInteger sizes;
        db->GetChildDeptPathAndMyMemberCount(path, &sizes);
        int online = sizes.onlineCount;
        if (online < 0) {
            CAutoPtr<CUnitAndDepartmentOnlineSize> cached = db->GetUnitAndDeptCountAndOnlineSizeStatus(node);
            online = cached ? cached->memberCount : 0;
        }
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "itemID", node);
        JsonAddText(item, "type", db->GetUnidAndDeptType("itemID", node));
        JsonAddText(item, "oapath", path);
        AddNumber(item, "size", std::min(online, sizes.memberCount));
        AddNumber(item, "count", sizes.memberCount);
        cJSON_AddItemToArray(oa, item);
    }
    cJSON_AddItemToObject(root, "oa", oa);
    std::string json = PrintAndDelete(root);
    char* copy = GetNewString(json.c_str());
    HWND frame = m_hWnd;
    if (!frame || !PostMessageW(frame, oatree::kMsgOnlineStatus, 0, LPARAM(copy))) ReleaseCallJsMemory(copy);
    // The tray list's conversations show the same presence.
    cJSON* member = cJSON_CreateObject();
    JsonAddText(member, "itemid", jid);
    JsonAddText(member, "online", status.empty() ? "0" : status);
    PostToWnd(m_pTrayList.load(), "JyObject_setMemberOnline", PrintAndDelete(MakeMsgList(member)));
}

void CMainPanelWndDLL::SetLinkStatus(int linkState) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "msgType", linkState == 0 ? "1" : "3");
    std::string json = PrintAndDelete(MakeMsgObject(item));
    PostToWnd(m_pTrayPanel.load(), "JyObject_setOutLineMessage", json);
    PostMain("JyObject_setOutLineMessage", &json);
}
