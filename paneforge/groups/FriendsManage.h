// The user's own friends list and the main panel's friends tab.
//
// CFriendsManage keeps the friend groups and friends in step with the
// server's friends service ("jabber:iq:friends"), in the store and in two
// maps. CMainPanelFriendsWnd answers the tab's page operations; the manager
// is its first member, so the process-wide tab object carries both.
//
// Threads: answers arrive on the session thread, page operations on the
// renderer thread, deferred operations on one detached worker each, the
// stored list is loaded on a thread of its own. Each lock guards its own
// fields only; none is held while calling out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "ManagerParts.h"
#include "OADatabase.h"
#include "SelfToolkit.h"
#include "windows_shim.h"

namespace gloox {
class Tag;
}
class CGlobalization;

namespace friendsvc {
constexpr const char* kXmlns = "jabber:iq:friends";
constexpr const char* kAddGroup = "organization:friends:add:group";
constexpr const char* kModifyGroup = "organization:friends:modify:group";
constexpr const char* kDeleteGroup = "organization:friends:delete:group";
constexpr const char* kAddMember = "organization:friends:add:member";
constexpr const char* kDeleteMember = "organization:friends:delete:member";
constexpr const char* kSelectGroup = "organization:friends:select:group";
constexpr const char* kSelectMember = "organization:friends:select:member";
// Requests awaited at once; the oldest is forgotten beyond this.
constexpr size_t kMaxAwaited = 512;
}  // namespace friendsvc

class CFriendsManage {
public:
    // Called at the start of every load of the stored list (tests: holds it).
    typedef void (*LoadHold)();
    static void SetLoadHold(LoadHold hold);

    CFriendsManage();
    ~CFriendsManage();
    CFriendsManage(const CFriendsManage&) = delete;
    CFriendsManage& operator=(const CFriendsManage&) = delete;

    void SetGlobalization(CGlobalization* globalization) { m_globalization = globalization; }
    void LoginOk(std::string ownJid, SELF_TOOLKIT::CAutoPtr<COADatabase> database);
    void Logout();
    void loadDb();
    std::string GetPackId();

    int AddFriend(std::string jid, std::string groupId);
    int DeleteFriend(std::string jid);
    bool IsFriend(std::string jid);
    int GetGroupList(FriendsGroupList& list);
    std::string CreateGroup(std::string name, std::string groupId);
    void RemoveGroup(std::string groupId);
    int EraseGroup(std::string groupId);
    int RenameGroup(std::string groupId, std::string name);
    int RenameCachedGroup(std::string groupId, std::string name);
    int SetGroupStatus(std::string groupId, std::string status);

    // Session thread: -1 for an accepted error answer, else 0.
    int handleXml(const gloox::Tag* stanza);

    // Requests.
    void AddGroup(SELF_TOOLKIT::CAutoPtr<CFriendsGroup> group);
    void ModifyGroup(SELF_TOOLKIT::CAutoPtr<CFriendsGroup> group);
    void DeleteGroup(std::string groupId);
    void AddMember(SELF_TOOLKIT::CAutoPtr<CFriendsMember> member);
    void DeleteMember(std::string jid);
    void SelectGroup();
    void SelectMember();
    void PushLocalChanges();

    int Version() const { return m_version.load(); }
    bool IsSettled() const { return m_settled.load(); }
    // True once the load started by the last login has filled the maps (at
    // once when no load is pending); false when ms passed first.
    bool WaitLoaded(int ms);
    std::string OwnJid();
    SELF_TOOLKIT::CAutoPtr<COADatabase> Database();
    int IqSlot() const { return m_iqSlot; }

private:
    // Sender and request checks of an answer; false drops it.
    bool Accept(const gloox::Tag* stanza, const std::string& type);
    // Builds iq > query(friends) > organization(ns) > payload and sends it.
    void Send(const char* type, const char* ns, gloox::Tag* organization);
    gloox::Tag* NewOrganization(const char* ns);
    void JoinLoadThread();
    void SetLoaded(bool loaded);

    void HandleGroupsSaved(const gloox::Tag* organization);
    void HandleGroupsDeleted(const gloox::Tag* organization);
    void HandleGroupList(const gloox::Tag* query, const gloox::Tag* organization);
    void HandleMemberList(const gloox::Tag* organization);
    void HandleMembersAdded(const gloox::Tag* organization);
    void HandleMembersDeleted(const gloox::Tag* organization);
    // The stored list into the maps; the default group when it was made.
    SELF_TOOLKIT::CAutoPtr<CFriendsGroup> LoadStored(COADatabase* db, const std::string& own);
    void ApplyGroupList(COADatabase* db, const gloox::Tag* groups);
    void ApplyMemberList(COADatabase* db, const gloox::Tag* members);
    void RebuildGroupMap(COADatabase* db);
    void RebuildMemberMap(COADatabase* db);

    // Own JID, store, id counter and the awaited ids.
    std::mutex m_idLock;
    std::string m_ownJid;
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_database;
    int32_t m_idCounter = 0;
    std::map<std::string, uint64_t> m_awaited;  // id -> serial
    uint64_t m_awaitSerial = 0;

    std::atomic<CGlobalization*> m_globalization{nullptr};
    int m_iqSlot = -1;
    // Both keep their values across logins.
    std::atomic<int32_t> m_version{0};
    std::atomic<bool> m_settled{false};

    std::mutex m_loadLock;  // the load thread's handle
    std::thread m_loadThread;
    // Whether the maps hold the stored list of the last login.
    std::mutex m_loadedLock;
    std::condition_variable m_loadedCv;
    bool m_loaded = true;
    // Held by the load for its read and its map fill, and by a server list
    // for its writes and map changes: a load never puts back rows that a
    // list running beside it removed.
    std::mutex m_syncLock;

    std::mutex m_groupLock;
    std::map<std::string, SELF_TOOLKIT::CAutoPtr<CFriendsGroup>> m_groups;
    std::mutex m_memberLock;
    std::map<std::string, SELF_TOOLKIT::CAutoPtr<CFriendsMember>> m_members;
};

// The handler given to the session: handleXml on the manager in context.
int FriendsIqCallback(void* context, const gloox::Tag* stanza);

class CMainPanelFriendsWnd {
public:
    // How a text reaches the panel's page: the page call's name and the text.
    using PanelPost = std::function<void(const char* call, std::string text)>;
    // The wait of "getallfriends" for the first friend list: called up to
    // 119 times with 500 while the manager is not settled (default: sleeps).
    typedef void (*SettleWait)(int ms);
    static void SetSettleWait(SettleWait wait);

    CMainPanelFriendsWnd();
    ~CMainPanelFriendsWnd();
    CMainPanelFriendsWnd(const CMainPanelFriendsWnd&) = delete;
    CMainPanelFriendsWnd& operator=(const CMainPanelFriendsWnd&) = delete;

    // The manager part (the first member).
    CFriendsManage& Manage() { return m_manage; }

    void SetGlobalization(CGlobalization* globalization) { m_globalization = globalization; }
    void LoginOk(std::string ownJid, SELF_TOOLKIT::CAutoPtr<COADatabase> database, PanelPost post,
                 MainBusFunc callback);

    // ---- the tab's page operations (renderer thread)
    // A new group's id at once; the group is made on a worker.
    std::string AddGroup(const std::string& name);
    // Renamed in the cache at once, in the store and on the server by a worker.
    void ModifyGroup(const std::string& groupId, const std::string& name);
    void DeleteGroup(const std::string& groupId);
    std::string GetGroupJson();
    std::string GetMemberJson(const std::string& groupId);
    void AddMember(const std::string& jid, const std::string& groupId);
    void DeleteMember(const std::string& jid);
    // The whole list, posted to the panel by a worker ("friends_GetAllFriends").
    void GetAllFriends();
    void CloseGroup(const std::string& groupId);
    void OpenGroup(const std::string& groupId);
    // "true" or "false".
    std::string IsFriends(const std::string& jid);
    // The main program's tip with the text.
    void ShowMsg(const std::string& text);

    void HandleHook(const std::string& name, const std::string& text, void* data);

    // Deferred operations still running (tests).
    int RunningWorkers();

private:
    // Runs the work on a detached worker of its own; the destructor waits for it.
    void StartWorker(const char* what, std::function<void()> work);
    void WorkerDone();
    void PostAllFriends();
    void PostToPanel(const char* call, std::string text);

    CFriendsManage m_manage;  // first member
    CMainBus m_main;
    std::atomic<CGlobalization*> m_globalization{nullptr};
    std::mutex m_lock;  // own JID and the panel's post
    std::string m_ownJid;
    PanelPost m_panelPost;
    std::atomic<bool> m_hookRegistered{false};

    std::mutex m_workerLock;
    std::condition_variable m_workerCv;
    int m_workers = 0;
    std::atomic<bool> m_closing{false};
    CHookSlots m_hooks;  // after what its handler uses
};

// The process-wide tab object (made on first use, lives until the end of
// the process). The manager is GetMainPanelFriendsWnd().Manage().
CMainPanelFriendsWnd& GetMainPanelFriendsWnd();
