/*
 * Shows the recent conversations in a small window and passes the page's requests on to the main
 * program. SelectImMsgList reads the store, builds the list as JSON and posts it to the page.
 * Showing and hiding run through one timer and one flag: WantShown and HideLater set
 * m_bShowPending on the window's thread, and the next kTimerShowHide tick acts on it. The store
 * pointer and the user's own id are set from outside, so they are read as copies under m_lock.
 */
#include "TrayMessageListWnd.h"

#include <list>

#include "Deployment.h"
#include "GroupRecords.h"
#include "OaMsg.h"
#include "OrgRecords.h"
#include "PageJson.h"
#include "ProcessObject.h"
#include "RecentlyMsg.h"
#include "ThreadParam.h"
#include "Wirelink.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace traylist;

CAutoPtr<CTrayMessageListWnd> GetTrayMessageListObj() { return CProcessObject<CTrayMessageListWnd>::Instance().Get(); }

extern "C" int LoadTrayMessageListWndManageObj(CTrayMessageListWnd** out) {
    // The caller may pass null for out when it just wants the object loaded.
    CTrayMessageListWnd* obj = CProcessObject<CTrayMessageListWnd>::Instance().Load();
    if (out) *out = obj;
    return 0;
}

extern "C" int UnLoadTrayMessageListWndManageObj() {
    CProcessObject<CTrayMessageListWnd>::Instance().Unload();
    return 0;
}

std::vector<PageCallInfo> traylist::CallsWith(std::vector<PageCallInfo> own) {
    // The shared calls come first and the window's own are added behind them. Both tray windows
    // build their tables from this, so a change here reaches both pages.
    std::vector<PageCallInfo> calls = {
        {"JyObject_setHistoryMessage", PagePayload::Msg, kListKeys},
        {"JyObject_setNewMessage", PagePayload::Msg, kListKeys},
        {"JyObject_setIgnoreMessage", PagePayload::Msg, kIgnoreKeys, "\"ignroID\", \"ignrotype\": page contract spelling"},
        {"JyObject_setIgnoreAll", PagePayload::Msg, "ignoretype"},
        {"JyObject_setRemoveMessage", PagePayload::Msg, kIgnoreKeys, "\"ignroID\", \"ignrotype\": page contract spelling"},
        {"JyObject_setCurrentUserInfo", PagePayload::Msg, kOwnCardKeys, "\"telphone\": page contract spelling"},
        {"JyObject_setCurrentUserOnlieInfo", PagePayload::Msg, "itemid,online", "page contract spelling"},
        {"relogin"},
    };
    calls.insert(calls.end(), own.begin(), own.end());
    return calls;
}

const CPageOps& CTrayMessageListWnd::PageTable() {
    using W = CTrayMessageListWnd;
    // Requests go to the main program inside the page's call.
    const auto toMain = [](W& w, const PageArgs& a) {
        w.Request("postRequestFromTrayToMain", a, 0);
        return PageAnswer();
    };
    const auto pin = [](W& w, const PageArgs& a) {
        // Both pin operations share one command and differ in the number: 0 pins the conversation,
        // 1 unpins it.
        w.Request("trayMsgListSetTopUnTopMsg", a, a.Name() == "setTopMessage" ? 0 : 1);
        return PageAnswer();
    };
    static const TPageOps<W> ops(
        {"CTrayMessageListWnd", "msg_list.html", "JYCCALL", PageAnswer()},
        {
            {"showMsgListWnd", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 // Arms the timer without touching the flag. If the list is not wanted shown by
                 // the time of the tick, the same timer hides it unless the cursor is on it.
                 w.SetFrameTimer(kTimerShowHide, kShowHideDelayMs);
                 return PageAnswer();
             }},
            {"hiddenMsgListWnd", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 w.HideLater();
                 return PageAnswer();
             }},
            {"exitWnd", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 w.SetFrameTimer(kTimerShowHide, 0);
                 if (HWND frame = w.m_hWnd) PostMessageW(frame, WM_CLOSE, 0, 0);
                 return PageAnswer();
             }},
            {"ignoreAll", "t", PageRun::Now, toMain},
            {"openNewChatWnd", "t", PageRun::Now, toMain},
            {"openMailForMain", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 CAutoPtr<COADatabase> db = w.Store();
                 CAutoPtr<COaMsg> m = db ? db->GetMsgById(a.Text(0), false) : CAutoPtr<COaMsg>();
                 // Without the stored message there is no mail to open, so the list stays as it is
                 // and the main program is not called.
                 if (!m || m->messageid.empty()) return PageAnswer();
                 // The frame hides on its own thread.
                 if (HWND frame = w.m_hWnd) PostMessageW(frame, WM_CLOSE, 0, 0);
                 // The page names just the message id. The other two values come from the stored
                 // record and fill arg2 and arg3.
                 w.Request("open_mail_content", a, 0, m->ext2, m->sendmemberid);
                 return PageAnswer();
             }},
            {"getHistoryMessage", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 if (a.Text(0) != "im") return PageAnswer();
                 w.SelectImMsgList();
                 HWND frame = w.m_hWnd;
                 // WantShown also sets the pending flag, so calling it for a hidden frame would
                 // make the next tick bring the list up.
                 if (frame && IsWindowVisible(frame)) w.WantShown("im");
                 return PageAnswer();
             }},
            {"ignore", "tt", PageRun::Now, toMain},
            {"openNorvikMsg", "tt", PageRun::Now, toMain},
            {"setTopMessage", "tt", PageRun::Now, pin},
            {"setUnTopMessage", "tt", PageRun::Now, pin},
        },
        traylist::CallsWith({
            {"JyObject_setShowMsgType", PagePayload::Msg, "type"},
            {"JyObject_updateRecentItems", PagePayload::Msg, kListKeys},
            {"JyObject_setTopMsg", PagePayload::Msg, "itemid"},
            {"JyObject_setUnTopMsg", PagePayload::Msg, "itemid"},
            {"JyObject_setGroupStatus", PagePayload::Msg, "msgType"},
            {"JyObject_setMemberOnline", PagePayload::Msg, "itemid,online"},
        }));
    return ops;
}

CTrayMessageListWnd::CTrayMessageListWnd() : CPageWnd(PageTable()) {}
CTrayMessageListWnd::~CTrayMessageListWnd() = default;

void CTrayMessageListWnd::LoginOk(std::string ownJid) {
    std::lock_guard<std::mutex> g(m_lock);
    m_strOwnJid = std::move(ownJid);
}

void CTrayMessageListWnd::SetDbObj(COADatabase* db) {
    // Declared before the guard, so it is destroyed after it: the earlier store swapped into it is
    // let go once the lock is free.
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

void CTrayMessageListWnd::Request(const char* command, const PageArgs& a, int n, const std::string& extra,
                                  const std::string& more) {
    ThreadParam param;
    param.owner = this;
    param.name = a.Name();
    param.arg1 = a.Text(0);
    // A second argument from the page wins over extra, which serves requests that come with one
    // argument.
    param.arg2 = a.Has(1) ? a.Text(1) : extra;
    // The parameter lives on this stack frame, so the receiver has to copy what it wants to keep.
    param.arg3 = more;
    CallMain(command, &param, n);
}

void CTrayMessageListWnd::WantShown(const std::string& type) {
    // The work is moved to the window's thread with its own copy of type, since the caller's
    // string may be gone by then. The page learns the type before the flag is set, so it is told
    // before a tick can show the window. The flag alone shows nothing; it waits for that tick.
    PostToWindow([this, type] {
        if (!type.empty()) {
            cJSON* item = cJSON_CreateObject();
            JsonAddText(item, "type", type);
            CallPage("JyObject_setShowMsgType", PrintAndDelete(MakeMsgObject(item)));
        }
        m_bShowPending = true;
    });
}

void CTrayMessageListWnd::HideLater() {
    // On the window's thread, after a "shown" posted before.
    PostToWindow([this] {
        m_bShowPending = false;
        SetFrameTimer(kTimerShowHide, kShowHideDelayMs);
    });
}

void CTrayMessageListWnd::ShowWnd() {
    // The handle is read once into a local, so the test and the later calls use the same value.
    HWND frame = m_hWnd;
    if (!frame) return;
    POINT p{};
    GetCursorPos(&p);
    RECT bar{};
    if (HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr)) GetWindowRect(tray, &bar);
    int limit = GetSystemMetrics(SM_CYSCREEN) - (bar.bottom - bar.top) - 195;
    // Puts the list beside the cursor, not under it. At x 1700 it starts at 1453 and, 246 wide,
    // ends one pixel short of the cursor. At x 100 there is no room on the left, so it starts at
    // 101.
    int x = p.x > 246 ? p.x - 247 : p.x + 1;
    // The list follows the cursor down to the limit and no further. With a screen 1080 high and a
    // taskbar of 40 the limit is 845, so a cursor at 1060 gives 845. Without a taskbar window bar
    // stays zero and the limit is 885.
    int y = std::min(limit, int(p.y));
    MoveWindow(frame, x, y, kWidth, kHeight, TRUE);
    if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, kWidth, kHeight, TRUE);
    ShowWindow(frame, SW_SHOW);
    SetForegroundWindow(frame);
}

void CTrayMessageListWnd::HideWnd() {
    HWND frame = m_hWnd;
    if (!frame) return;
    // Shrunk as well as hidden, browser child included; ShowWnd therefore has to set the full size
    // again before it shows the frame. The pending flag is left alone.
    MoveWindow(frame, 0, 0, 1, 1, TRUE);
    if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, 1, 1, TRUE);
    ShowWindow(frame, SW_HIDE);
}

void CTrayMessageListWnd::SelectImMsgList() {
    CAutoPtr<COADatabase> db = Store();
    std::string own = OwnJid();
    RecentlyMsgList entries;
    // Without a store entries stays empty. The loop below relies on that, because it uses db
    // without a test of its own.
    if (db) db->selectJyRecentlyMsgByStatus("1", entries);
    // The session is asked for the user's presence once, and not at all when there is no entry to
    // show.
    std::string presence = entries.empty() ? std::string() : wirelink_getPresence();
    std::list<std::string> members;
    cJSON* list = cJSON_CreateArray();
    long long total = 0;
    for (const CAutoPtr<CRecentlyMsg>& e : entries) {
        std::string photo;
        const bool isGroup = IsGroupJid(e->itemid);
        if (isGroup) {
            // The group's name as stored now: the entry keeps the one of its
            // last message, from before a renaming.
            if (CAutoPtr<CGroupInfo> group = db->selectGroupWithGroupId(e->itemid)) {
                photo = group->ext2;
                if (!group->name.empty()) e->name = group->name;
            }
        } else {
            if (CAutoPtr<CMemberInfo> member = db->selectMemberFistInfoWithJid(e->itemid))
                photo = GetPhotoPath(member.get(), db.get());
            // Collects the people, not the groups, for the presence update after the loop.
            members.push_back(e->itemid);
        }
        // The user's own state comes from the session, the others' from the store. An unknown own
        // id is empty and matches nobody, so the store is asked for that entry too.
        std::string online = !own.empty() && e->itemid == own ? presence : db->GetMemberOnlineStatus(e->itemid);
        // The page gets a definite state in any case: no answer counts as "0".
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
    // The main program gets a pointer to the local list, so it has to use or copy the ids during
    // the call.
    if (!entries.empty()) CallMain("update_user_online", &members, 0);
    cJSON* msg = cJSON_CreateObject();
    JsonAddText(msg, "type", "im");
    // The sum over all entries, sent as text: unread counts of 2, 0 and 3 give "5". With no
    // entries the page still gets "0" and an empty list, which replaces what it showed before.
    JsonAddText(msg, "unreadCount", std::to_string(total));
    cJSON_AddItemToObject(msg, "dataList", list);
    PostToPage("JyObject_setHistoryMessage", PrintAndDelete(MakeMsgObject(msg)));
}

LRESULT CTrayMessageListWnd::OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_CLOSE:
            // Closing means hiding here. Other code posts WM_CLOSE to get HideWnd run on the
            // window's own thread.
            HideWnd();
            return 0;
        case WM_TIMER:
            if (wParam != kTimerShowHide) return 1;
            // Windows timers repeat until they are killed, so this makes the tick a single one.
            KillTimer(hwnd, kTimerShowHide);
            // Showing does not clear the flag. Later ticks show the list again at the cursor's new
            // place, until HideLater or SetShowState(false) takes the flag back.
            if (m_bShowPending) {
                ShowWnd();
            } else {
                RECT r{};
                POINT p{};
                GetWindowRect(hwnd, &r);
                GetCursorPos(&p);
                // The right and bottom edges of a RECT lie outside it, so a cursor exactly on them
                // counts as outside.
                bool inside = p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
                if (!inside) HideWnd();
            }
            return 1;
        default:
            return 1;
    }
}
