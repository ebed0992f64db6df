// The main panel's window manager. One object per process, made by its
// factory exports: its window's life and events, the recent list with the
// unread counts it sends to the page, the OA type map and the panel's
// operations on single OA messages.
#pragma once

#include <atomic>
#include <cjson/cJSON.h>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ChatMsg.h"
#include "CommonWnd.h"
#include "OADatabase.h"
#include "OaMsg.h"
#include "OATreeManage.h"
#include "OrgManage.h"
#include "PageWnd.h"
#include "RecentlyMsg.h"
#include "SelfToolkit.h"
#include "StoreFollower.h"
#include "ThreadParam.h"

class CEmailInfo;
class CGroupManage;
class CItemInfoWndManage;
class COrgManageGetDB;
class CSelfInfo;
class CPageWnd;
class CTrayPanelWnd;
class CTrayMessageListWnd;

// The main program's command function (command text, data, integer).
typedef int (*PanelMainCallbackType)(void* cmd, void* data, int n);

namespace mainpanel {
// Window messages and timers of the panel's frame.
constexpr UINT_PTR kTimerShow = 2006;
constexpr UINT_PTR kTimerExpired = 2008;
constexpr UINT_PTR kTimerPresence = 2026;
constexpr UINT kExpiredPeriodMs = 3600000;
// The keep time of read OA messages from the setting's text ("7d"): the
// integer before the first "d" (7 without one, "d" alone 0), in seconds.
int64_t KeepSecondsOf(const std::string& value);
}  // namespace mainpanel

class CMainPanelWndDLL : public CPageWnd {
public:
    CMainPanelWndDLL();
    ~CMainPanelWndDLL() override;

    // "jy_index.html": its operations (the organisation tree's, the friends
    // tab's and the groups part's behind their prefix), and the calls the
    // panel and its parts make to it.
    static const CPageOps& PageTable();
    // Whether a press at (x, y) of the page's input window of that width
    // falls on the title band that moves the panel.
    static bool InTitleBand(int x, int y, int width);

    // ---- Set-up
    void Init(HINSTANCE instance, HWND mainWindow);
    // The main program's callback, for the panel and its tree, friends
    // and groups parts.
    void SetMainCallbackFunc(PanelMainCallbackType fn);
    // The main program's request for fresh directory data, for the tree.
    void SetOrgUpdateNewOrgCallbackFunc(COATreeManage::OrgNewUpdateCallback fn);
    // The dialogs' directory reader gets the page value maker (the groups
    // half joins with the groups panel).
    void SetManageObj(COrgManageGetDB* reader, CGroupManage* groups);
    SELF_TOOLKIT::CAutoPtr<COrgManageGetDB> GetOrgReader();
    void SetItemInfoManage(CItemInfoWndManage* card);
    // Directory updates of the organisation callback as tree notices, called
    // on the panel's own thread ("orgtype" without text); other kinds do
    // nothing.
    void SetOrgUploadOkFlag(std::string kind, std::string data);
    void SetTrayPanelManage(CTrayPanelWnd* panel, CTrayMessageListWnd* list);
    // Keeps a counted reference to the user's store and builds the type map;
    // follows the store's health (the store's word on the page).
    void SetDBObj(COADatabase* db);
    // The store's word as the page shows it: what cannot be stored and what
    // to do, "" when all is well.
    std::string StoreWord();
    void SetSkin(std::string skin);
    void SetTrayExchangeIcon(bool severalUsers);
    void SetPrompt(std::string value);
    std::string GetPrompt();
    void SetCloseType(std::string value);
    std::string GetCloseType();
    void SetMovable(bool movable) { m_bMovable = movable; }
    bool IsMovable() const { return m_bMovable; }

    // ---- Login and page life
    void LoginOk(SELF_TOOLKIT::CAutoPtr<COrgManage> org, std::string ownJid);
    void Logout();
    void LoadComplete();
    // The page part of a login: the own card (the page then asks for its
    // lists) and the expiry of old OA messages.
    void PageLoginData();
    // Timer 2006: the five settings, the flash rule and, on the first expiry
    // after a login, "hide_login_wnd".
    void ShowWnd();
    bool IsPageLoaded() const { return m_bPageLoaded; }

    // ---- Operations for other parts
    void HandleMsgEvent(std::string event);
    int SetWndTopMost(std::string value);
    void SelfPhotoChange(std::string photo);
    std::string GetJidFromMemberId(std::string memberId);
    void ShowHistoryWnd(std::string jid, int n);
    int ShowWarnMessage(std::string text, int kind, int tipType);
    void MyHookMsg(std::string name, std::string text, void* data);

    // ---- Page operations and searches (MainPanelOps.cpp)
    void GetMemberInfoWithLike(std::string text);
    void GetOaMsgWithLike(std::string text);
    void LoadErrorPhoto(std::string id, std::string second);
    void OpenNewChatWnd(std::string jid);
    // Places the person card beside the cursor and asks it for the JID.
    void ShowItemInfo(std::string jid, int n);
    void HideItemInfo();

    // ---- Presence, idle and link state
    void SetOnLine(std::string status);
    // Timer 2026 (UI thread): away when idle, busy under a full-screen
    // program, back to available when the user returns.
    void CheckIdleAndFullScreen();
    void SetUserOnlineStatus(std::string jid);
    void SetLinkStatus(int linkState);
    bool IsPresenceChangedAutomatically() const { return m_bAutoPresence; }

    // ---- Offline hand-over (the dispatcher's worker)
    void SetOfflineOaMsgList(std::list<SELF_TOOLKIT::CAutoPtr<COaMsg>>& list);
    void SetOfflineImMsgList(std::list<SELF_TOOLKIT::CAutoPtr<CChatMsg>>& list);
    void SetOfflineGroupMsgList(std::list<SELF_TOOLKIT::CAutoPtr<CGroupChatMsg>>& list);
    void PostOfflineMsgs();

    // ---- Recent list and unread counts
    void SelectMsgList(std::string category);
    // Sends the unread counts and sets the tray's blink and tip from them.
    void SelectUnreadCount();
    // The store changed what the panel shows: the changed conversations and
    // OA messages go to the panel and the tray list as fresh items
    // ("JyObject_updateRecentItems"), the counts to the panel and the tray
    // panel, the blink and tip to the tray icon (a worker's thread).
    void FollowStore(const CStoreFollower::Changes& changes);
    // Whether the store's changes are all read and told (tests).
    bool StoreChangesTold() { return m_follower.Idle(); }
    // No store followed from now on, and no read of one under way.
    void StopFollowingStore() { m_follower.Follow(nullptr); }
    int SelectImUnreadCount(RecentlyMsgList* entries);
    cJSON* CreateImMsgItem(SELF_TOOLKIT::CAutoPtr<CRecentlyMsg> entry, std::string photo);
    cJSON* CreateOaMsgItem(SELF_TOOLKIT::CAutoPtr<COaMsg> message);
    cJSON* CreateUnreadCountJSonData(std::string category, int count, std::vector<std::string>& order);
    cJSON* CreatePersonInfoJSonData(SELF_TOOLKIT::CAutoPtr<CSelfInfo> own);
    void ReceiveChatMsgInfo(SELF_TOOLKIT::CAutoPtr<CChatMsg> message, SELF_TOOLKIT::CAutoPtr<CRecentlyMsg>& entry);
    // The offline hand-over's messages in their order: each counts in its
    // recent entry as ReceiveChatMsgInfo counts it, and each conversation
    // goes to the pages once, as its last message left the entry.
    void ReceiveOfflineChatMsgs(const std::list<SELF_TOOLKIT::CAutoPtr<CChatMsg>>& messages);
    void SelectNewImMsg(CRecentlyMsg* entry);
    // A recall heard ("hook_cancel_file", "cancel_chat" or the answer
    // "cancel_chat_re"): the entry previewing the recalled message takes the
    // recall and goes to the panel, the tray panel and the tray list as a new
    // item ("JyObject_setNewMessage"); a recall by anyone but the message's
    // author, or one the server refused, changes nothing.
    void RecallIntoRecent(const std::string& type, const CChatMsg& received);
    // The text of "JyObject_ResetImRecentlyPanel": the entry's new preview.
    static std::string ResetRecentJson(const std::string& itemid, const CRecentlyMsg& entry);
    void SelectNewOaMsg(COaMsg* message, std::string category, int count);
    void SelectNewEmailMsg(CEmailInfo* mail);
    void GetUserInfo(unsigned int which);
    void SelectPersonalInfo() { GetUserInfo(1259); }
    void SelectMsgSaveTime() { GetUserInfo(1276); }
    void SetUserOnlineInfo(unsigned int unused);
    void TopMsgItem(std::string category, std::string itemid);
    void UnTopMsgItem(std::string category, std::string itemid);
    // The pin result to the tray list (toTrayList) or to this panel's page.
    void PostTopResult(bool toTrayList, std::string itemid, bool pinned);
    void IgnoreUnReadMsg(std::string itemid);
    void SelectNewChatUser(std::string jid);
    void SelectIgnoreMsg(std::string id, std::string category);
    void SelectIgnoreMsg(std::string id, std::string category, int count);
    void IgnoreAllMsgByType(std::string category);
    void RemoveAllMsgByType(std::string category);
    void SetIgnoreAllMsgByTypeResult(std::string category);
    void DeleteMsgItem(std::string itemid);
    void RemoveMsg(std::string category, std::string id);
    void RemoveMsgForMain(COaMsg* message);
    void OpenMailContent(std::string id);

    // ---- OA type map and single OA messages
    // Enters the 45 fixed codes and the safe codes of the other-products
    // setting (entries already there keep their labels), then rebuilds the
    // history window's type codes.
    void InitNorVikTypeMaps();
    // The group label of a type code. A safe code the map does not know is
    // learned for good as group 4: map, OtherOaTypeList and setting together,
    // once. Any other unknown code is "norviktype4" for this call only.
    std::string GetNorVikType(std::string code);
    // The other-products setting ("" when absent or without a store).
    std::string GetOther3rdPartyMsgTypes();
    void SetOther3rdPartyMsgTypes(std::string value);
    void OpenOAMsgLink(std::string messageId, std::string link);
    void SelectExpiredOaMsgList();
    void DetectExpiredOaMsg();

protected:
    LRESULT OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    // The title band, while the panel is movable.
    bool InDragBand(int x, int y, int width, int height) const override;

private:
    SELF_TOOLKIT::CAutoPtr<COADatabase> Store() const;
    static std::string ReadOtherTypes(COADatabase* db);
    static void WriteOtherTypes(COADatabase* db, const std::string& value);
    // The map's label of a code; an unknown safe code is entered empty.
    std::string MapLabelOf(const std::string& code);

    // The unread state words of the page ("hasOaMessage"…) and the pins.
    PageAnswer MsgEvent(const PageArgs& args);
    PageAnswer Pin(const PageArgs& args, bool top);
    static void PostToWnd(CPageWnd* wnd, const char* function, const std::string& text);
    // The tray panel, the tray list and the panel, in this order.
    void PostAllThree(const char* function, const std::string& text);
    // "getUnReadCount": a worker only when none runs; it counts again for
    // every request made while it counted.
    void RequestUnreadCount();
    void RunUnreadCounts();
    bool IsFullScreen() const;
    void ReturnToAvailable();
    void ReportFlash();
    std::string OwnJid();
    void RegisterHooks();

    std::string ReadSetting(COADatabase* db, const char* key, const char* group, const char* fallback);
    // One list page or the full list: {"MSG":{"type","unreadCount","dataList"}}.
    static std::string ListMessage(const std::string& category, const std::string& count, cJSON* items);
    // isGroup is the client's word (IsGroupJid), sent as "isgroup": pages
    // never guess it from the address.
    cJSON* ImItem(COADatabase* db, const CRecentlyMsg& entry, bool isGroup, const std::string& photo,
                  const std::string& ownJid);
    // senders caches each sender member id's JID for one list.
    cJSON* OaItem(COADatabase* db, const COaMsg& message, std::map<std::string, std::string>& senders,
                  const std::string& domain);
    std::string PhotoOf(COADatabase* db, CRecentlyMsg& entry, bool isGroup, std::list<std::string>* members);
    // The store's health as the store's word, kept and sent to the page.
    void ShowStoreHealth(const COADatabase::Health& health);
    // Stops following the health of the store held (before it is let go of).
    void UnfollowHealth();
    static bool ModGroupOff();

    // Guards the fields below it and serialises LoginOk and LoadComplete.
    std::mutex m_lock;
    std::string m_strOwnJid;
    std::string m_strSkin;
    std::string m_strPrompt = "1";
    std::string m_strCloseType = "0";
    std::string m_storeWord;
    SELF_TOOLKIT::CAutoPtr<COrgManage> m_pOrg;
    SELF_TOOLKIT::CAutoPtr<COrgManageGetDB> m_pOrgReader;
    bool m_bTreeFunctionsGiven = false;  // the tree holds this panel (its first page load)

    // The offline hand-over's lists.
    std::mutex m_offlineLock;
    std::list<SELF_TOOLKIT::CAutoPtr<COaMsg>> m_offlineOa;
    std::list<SELF_TOOLKIT::CAutoPtr<CChatMsg>> m_offlineIm;
    std::list<SELF_TOOLKIT::CAutoPtr<CGroupChatMsg>> m_offlineGroup;

    // Serialises whole-category ignores.
    std::mutex m_ignoreAllLock;

    // Both under OaTypeLock().
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_pDb;
    uint64_t m_healthToken = 0;  // the listener on m_pDb's health
    std::map<std::string, std::string> m_mapNorVikType;  // code -> group label

    std::atomic<HWND> m_hMainWnd{nullptr};
    std::atomic<HINSTANCE> m_hInstance{nullptr};
    std::atomic<PanelMainCallbackType> m_pfnMainCallback{nullptr};
    std::atomic<CTrayPanelWnd*> m_pTrayPanel{nullptr};
    std::atomic<CTrayMessageListWnd*> m_pTrayList{nullptr};
    std::atomic<CItemInfoWndManage*> m_pItemInfo{nullptr};

    std::atomic<bool> m_bPageLoaded{false};
    std::atomic<bool> m_bHooksRegistered{false};
    std::atomic<bool> m_bOaFlash{false};
    std::atomic<bool> m_bChatFlash{false};
    std::atomic<bool> m_bHasOaMsg{false};
    std::atomic<bool> m_bHasImMsg{false};
    std::atomic<bool> m_bNeedTray{true};
    std::atomic<bool> m_bMovable{true};
    std::atomic<bool> m_bTopMost{false};
    std::atomic<bool> m_bAutoPresence{false};
    std::atomic<bool> m_bHideLoginPending{false};
    // The busy deadline (GetTickCount64) and whether it runs: 64-bit and
    // flagged, so it neither wraps nor mistakes a deadline of 0 for "off".
    std::atomic<uint64_t> m_busyDeadline{0};
    std::atomic<bool> m_bBusyDeadlineRunning{false};
    // Unread counts: one request runs, at most one more waits (a burst of
    // new messages asks after each one).
    std::atomic<bool> m_bUnreadRunning{false};
    std::atomic<bool> m_bUnreadPending{false};

    // The store's changes, read on a worker. After the fields its reader uses.
    CStoreFollower m_follower;

    // Last: its handlers go before the fields they use.
    CHookSlots m_hooks;
};

// The process-wide main panel (empty before the first load and after the
// unload). A holder keeps the object alive while it uses it.
SELF_TOOLKIT::CAutoPtr<CMainPanelWndDLL> GetMainPanelObj();


// Factory exports: the first load creates the object, every load hands it
// out; the unload lets go of it and clears the process-wide pointer. Both 0.
extern "C" int LoadMainPanelWndManageObj(CMainPanelWndDLL** out);
extern "C" int UnLoadMainPanelWndManageObj();
