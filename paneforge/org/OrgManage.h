// The organisation manager: brings the company's directory into the user's
// store after login and keeps it in step (server type, own profile, unit and
// address-book privileges, the unit list, then each unit's levels,
// departments and people), computing on the way what this user may see.
//
// Threads: replies and pushes arrive on the session thread and are handled
// inside callbackLock (re-entrant); the main program's threads call the
// life-cycle and refresh entries. Lock order: callbackLock, then
// updaterLock / profileLock / countLock / presenceLock / stateLock, then
// the store. Callbacks and hooks run inside callbackLock; their handlers
// post and never wait for the UI thread.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ManagerParts.h"
#include "OADatabase.h"
#include "SelfToolkit.h"

namespace gloox {
class Tag;
}

class CUpdateUnit;

namespace orgsync {
constexpr const char* kOfficeAutoNs = "jabber:iq:norvik:office-auto";
constexpr const char* kTicketNs = "vantro:getticket";
constexpr const char* kGroupRootId = "-1730833917365171641";
constexpr const char* kGroupRootPath = "0000";
constexpr const char* kAdministrator = "opsroot";
// A pass whose replies stay away this long is over.
constexpr int32_t kPassSilenceMs = 60000;
// An unforced refresh within this long of the last unit list query is skipped.
constexpr int32_t kRefreshThrottleMs = 300000;
// Presence is asked this many JIDs at a time, counts this many nodes.
constexpr size_t kPresenceBatch = 51;
constexpr size_t kCountBatch = 100;
// Pause of the online-count thread between passes.
constexpr int32_t kCountIntervalMs = 30000;
// A unit restarted this often in one pass is given up for the pass.
constexpr int kMaxUnitRestarts = 3;
// Requests awaited at once; the oldest is forgotten beyond this.
constexpr size_t kMaxOutstanding = 512;
// People requests of a unit kept outstanding at once: the server works on
// the next ones while the answers are stored. A store of gathered answers
// takes as long as the server needs for dozens of departments, so a short
// window leaves the server idle through every store.
constexpr size_t kPeopleWindow = 128;
// Answered departments are stored together once this many are gathered (or
// this many member rows), and once the unit has no more to ask, whenever
// they make up as many as are still awaited.
constexpr size_t kPeopleStoreDepartments = 64;
constexpr size_t kPeopleStoreRows = 4000;
}  // namespace orgsync

class COrgManage : public SELF_TOOLKIT::CBaseRef {
public:
    typedef void (*OrgCallback)(std::string kind, std::string a, std::string b, void* context);
    // The tick count of the throttle and the pass silence (default: the
    // monotonic clock); tests inject their own.
    typedef uint32_t (*TickSource)();
    static void SetTickSource(TickSource source);

    // The online-count thread's wait on its stop event (default: the event
    // itself, ms); 0 when signalled, -1 when the wait ran out. Tests inject
    // their own.
    typedef int (*CountWait)(SELF_TOOLKIT::CEventObj* stop, int32_t ms);
    static void SetCountWait(CountWait wait);
    // Bounds of the OA address test: connection, pause between reads, reads.
    static void SetLinkTestBounds(int connectMs, int retryMs, int tries);

    COrgManage();
    ~COrgManage();
    COrgManage(const COrgManage&) = delete;
    COrgManage& operator=(const COrgManage&) = delete;

    // ---- wiring and life cycle (main program)
    void SetMainCallbackFunc(MainBusFunc callback);
    void SetOrgCallbackFunc(OrgCallback callback);
    void regXm();
    void loginOK(std::string jid, std::string version);
    void logout();
    void StartUpdateOrg();
    void regUpdateUnit();
    void regUpdateDept(std::string unitId);
    void regUpdatePeople(std::string id, std::string kind);
    // The address-book privilege request; unforced ones within 300000 ms of
    // the last unit list query send nothing. A request while a pass runs
    // only asks for one more pass after it.
    void updateOrgAddrPriv(bool force);
    // The main program hands over the id of each token or ticket request it
    // sends: one reply is accepted for it.
    void ExpectReply(const std::string& id);
    // The OA link authentication (carries the login password): sent only on
    // a verified TLS session; 0 sent, -1 not.
    int sendGetToken();

    // ---- presence and online counts
    void updateUserOnline(std::list<std::string>* jids);
    void updateUserOnline(std::map<std::string, COADatabase::UserOnlineStatus>* known);
    void updateUnitOnlineSzie(UnitAndDepartmentList* nodes);
    static uint32_t UnitOnlineSizeThread(void* context);

    // ---- OA addresses
    // Chooses the OA address to use and raises "sethttpq7url" with it.
    void TestIp();
    static uint32_t TestIpThread(void* context);
    // 0 when the OA system at address answers its check with "OK", -1 when
    // it does not or cannot be reached, -10 when the socket cannot be made
    // non-blocking.
    static int TestQ7httpLink(const char* address);
    // An OA address as the test reads it: scheme, host, port and path
    // (empty when missing); false when a part is too long to be used.
    static bool SplitOaAddress(const std::string& address, std::string& scheme, std::string& host,
                               std::string& port, std::string& path);

    // ---- photo downloads (transfer thread)
    void PhotoTransCallbackFunc(std::string kind, void* info, int code);

    // ---- replies (session thread)
    int orgXmlCallback(void* context, const gloox::Tag* stanza);
    void UnitUpdateEnd(std::string unitId, std::string unitPath);

    void CallOrgUpdateFun(std::string kind, std::string a, std::string b, void* context);

    // ---- caches
    SELF_TOOLKIT::CAutoPtr<COrgAddrPriv> CacheGetAddrPriv(std::string& unitId);
    void CacheClearAddrPriv(std::string& unitId);
    SELF_TOOLKIT::CAutoPtr<CUnitAndDepartment> CacheGetUnitInfo(std::string& id);
    void CacheClearUnitInfo(std::string& id);
    SELF_TOOLKIT::CAutoPtr<CLevel> CacheGetLevelInfo(std::string& levelId);
    void CacheClearLevelInfo(std::string& levelId);

    // ---- accessors (copies, taken under their lock)
    std::string GetServerType();
    SELF_TOOLKIT::CAutoPtr<CSelfInfo> GetSelfInfo();
    SelfInfoList GetSelfList();
    std::string GetUpdateTimeAllUnit();
    bool getIsFirstUptOrg();
    bool isExternal();
    SELF_TOOLKIT::CAutoPtr<COADatabase> GetDatabase();
    std::string GetOwnJid();
    bool IsPassRunning();
    // Rules without a session: this store and JID, own rows read from it.
    void AttachStore(const std::string& jid, SELF_TOOLKIT::CAutoPtr<COADatabase> store);

    // ---- visibility and privilege rules (session thread, inside callbackLock)
    std::string translateAccountLevelIDToGroupLevelID(std::string account, std::string levelId);
    std::string translateGroupLevelIDToAccountLevel(std::string groupLevelId, std::string account);
    std::string calcMinLevelInAccountID(std::string account);
    bool calcisSelfInTheAccount(std::string account);
    bool IsMySelfSecondUnit(std::string unitId);
    bool calcIsSelfInTheDept(std::string departmentId);
    bool calcSelfGroupLevelIDInAccount(std::string account);
    bool calcSelfMaxGroupLevelID();
    std::string calcCanSeeMaxLevelInAccount(CUnitAndDepartment* unit);
    void calcCanSeeMaxLevelInAllAccount();
    bool calcCanSeeWithLevelID(std::string levelId, std::string account);
    bool calcPrivilegeCtrlWithAccountID(std::string account);
    void calcPrivilegeCtrlWithAllAccount();
    bool calcAddrPrivNextPeopleIsMy(std::string& list, CMemberInfo* person, int kind);
    void calcAddrPrivMySeeMoubleAndLevel(COrgAddrPriv* priv);
    void calcGetMyChildDeptid(SelfInfoList& rows);
    bool calcMemberIsSee(CMemberInfo* member);
    void calcCanSeeMemberWithAccount(CUnitAndDepartment* unit);
    void wcalcMemberSee();
    bool IsAdministrator();
    // Whole-id membership of a privilege's id list (the store's splitting);
    // an empty id is in no list.
    static bool IdListContains(const std::string& list, const std::string& id);
    // (type, id) entries of an acc text; "Member" ids become JIDs with the
    // own JID's domain.
    std::vector<std::pair<std::string, std::string>> ParseAcc(const std::string& acc);

    // ---- used by the unit updaters
    std::string GetId();
    SELF_TOOLKIT::CAutoPtr<CUpdateUnit> GetUpdateUnitObjWithUnitID(std::string unitId, bool remove);
    // Sends an office-auto request (the organisation element inside its
    // envelope) and awaits its reply under the id; unitId names the updater's
    // unit. 0 sent, -1 not.
    int SendOrgRequest(gloox::Tag* organization, const std::string& unitId = "",
                       std::string* idOut = nullptr);
    // Photo fields of a member from the server's photo text; raises
    // "download_person_photo" (when asked) when the file is missing. Only a
    // plain file name inside the photo folder counts. photoDir, when given,
    // is GetPhotoDir() taken once for a page of members.
    enum { kPhotoPresent = 0, kPhotoMissing = 1, kPhotoNone = 2 };
    int SetMemberPhoto(CMemberInfo* member, bool raiseDownload, const std::string* photoDir = nullptr);
    // A unit's level, department or people request failed (error reply) or
    // restarted too often: the pass goes on without it.
    void GiveUpUnit(const std::string& unitId);
    // Counts a restart of the unit; false once it must be given up.
    bool CountUnitRestart(const std::string& unitId);
    // Marks activity of the running pass (any reply of it).
    void TouchPass();

private:
    friend class CUpdateUnit;
    struct Outstanding {
        std::string kind;      // organisation namespace, or "token"/"ticket"
        std::string unitId;    // unit of an updater request
        uint64_t serial = 0;   // age, to forget the oldest
    };

    // dispatch
    bool SenderIsServer(const gloox::Tag* stanza);
    static bool IsLastPage(const gloox::Tag* organization);
    void HandleResult(const std::string& id, const Outstanding& request, const gloox::Tag* organization);
    void HandleErrorReply(const std::string& id, const Outstanding& request);
    void ForgetOutstanding(const std::string& id);
    void TrimOutstanding();

    // chain
    void LoginChain(std::string jid, std::string version);
    void updateUrl();
    void updateOrgType();
    void updateSelfInfo();
    void updatePrivilage(std::string stamp);
    void SendAddrPrivRequest();
    void handleOrgTypeInfo(const gloox::Tag* organization);
    void handleAddrPriv(const gloox::Tag* organization);
    void saveAllSelfInfoToMemory();
    SELF_TOOLKIT::CAutoPtr<CSelfInfo> IsExistAccount(std::string accountId, bool mark);
    void handleOtherXML(const std::string& ns, const gloox::Tag* element, const std::string& unitHint,
                        const std::string& packetId);
    void StartUnit(SELF_TOOLKIT::CAutoPtr<CUnitAndDepartment> unit);
    void BeginPass();
    void AbandonPass();
    void EndPass(const char* why);
    void NextUnit();
    void OpenMainWndOnce();
    void EndSync();
    bool PassStale();

    // own profile
    void handleSelfInfo(const gloox::Tag* organization);
    void handleselfInfoChange(const gloox::Tag* organization);
    void handlePrivilege(const gloox::Tag* organization);
    bool handlePrivilegeChange(std::string type, const gloox::Tag* organization);

    // unit list and refresh
    void updateOrg();
    void handleUnit(const gloox::Tag* units);
    void UpdateAllStateZeorUnit();
    void updatePeople(std::string departmentId);
    void handleStaff(const gloox::Tag* organization, std::string packetId);
    int SendOrgRequestKeyed(gloox::Tag* organization, const std::string& departmentId, std::string* idOut);

    // presence, counts, addresses (OrgPresence.cpp)
    // A presence reply (reply: the next batch goes out after it) or push.
    void handleOnline(const gloox::Tag* organization, bool reply);
    void handleStaffNum(const gloox::Tag* organization);
    void QueuePresence(const std::string& jid);  // under presenceLock
    void handleHttpUrl(const gloox::Tag* organization);
    void StartUnitOnlineSzie();
    void CountPass();
    void StartCountThread();
    void StopCountThread();
    void TestIpWith(SELF_TOOLKIT::CAutoPtr<COADatabase> store);

    bool WriteStamp(const std::string& type, const std::string& typeId, const std::string& value);
    void RaiseOnlineSizes(OnlineSizeList& list);
    uint32_t Tick();

    // ---- fields (see the class comment for the locks)
    SELF_TOOLKIT::CAutoPtr<COADatabase> database;
    SELF_TOOLKIT::CLockObj profileLock;
    SelfInfoList selfList;
    SELF_TOOLKIT::CAutoPtr<CSelfInfo> selfMain;
    std::string ownJid;
    bool mainWndOpened = false;
    int iqSlot = -1;        // office-auto
    int ticketSlot = -1;    // ticket
    CMainBus mainBus;
    SELF_TOOLKIT::CLockObj callbackLock;
    UnitAndDepartmentList unitQueue;
    OrgCallback orgCallback = nullptr;
    std::string orgLoaded;
    SELF_TOOLKIT::CLockObj countLock;
    SELF_TOOLKIT::CLockObj updaterLock;
    std::map<std::string, SELF_TOOLKIT::CAutoPtr<CUpdateUnit>> updaterMap;
    std::string allUnitsTime;
    std::map<std::string, std::string> staffQueryMap;
    MemberInfoList refreshList;
    uint32_t lastUnitQueryTick = 0;
    OrgAddrPrivList addrPrivPages;
    SELF_TOOLKIT::CLockObj presenceLock;
    std::list<std::string> presenceQueue;
    std::set<std::string> presenceQueued;  // the JIDs in presenceQueue
    UnitAndDepartmentList countQueue;  // under countLock
    // The stored nodes as last read, and the store's content stamp then
    // (under countLock): a pass re-reads them only after a change.
    UnitAndDepartmentList countNodes;
    std::pair<int64_t, int64_t> countNodesStamp{-1, -1};
    // The online-count thread; started and stopped under threadLock.
    std::mutex threadLock;
    SELF_TOOLKIT::CThreadObj countThread;
    bool countThreadRunning = false;
    SELF_TOOLKIT::CEventObj countStopEvent;
    std::string serverType;

    // small lock of the caches, serverType, allUnitsTime and orgLoaded
    SELF_TOOLKIT::CLockObj stateLock;
    std::map<std::string, SELF_TOOLKIT::CAutoPtr<COrgAddrPriv>> addrPrivCache;
    std::map<std::string, SELF_TOOLKIT::CAutoPtr<CUnitAndDepartment>> unitCache;
    std::map<std::string, SELF_TOOLKIT::CAutoPtr<CLevel>> levelCache;

    // requests awaited (under callbackLock)
    std::map<std::string, Outstanding> outstanding;
    uint64_t outstandingSerial = 0;

    // the sync pass (under callbackLock)
    bool passRunning = false;
    bool passAgain = false;
    uint32_t passTouched = 0;
    bool passWritesOk = true;
    std::map<std::string, int> unitRestarts;
    std::set<std::string> givenUpUnits;
    std::set<std::string> visitedUnits;
    bool unitListOk = true;
    bool privilegePagesOk = true;
    bool refreshOk = true;
};

// The updater of one unit: levels, then departments, then the people of
// those departments; hands back to the manager when done.
class CUpdateUnit : public SELF_TOOLKIT::CBaseRef {
public:
    explicit CUpdateUnit(SELF_TOOLKIT::CAutoPtr<COrgManage> manager);
    ~CUpdateUnit();

    void SetUnitInfo(std::string unitId, std::string unitPath);
    void SetDBObj(COADatabase* database);
    void StartUpdate();
    void StopUpdate();
    // packetId: the request a people answer belongs to.
    void handleXML(std::string ns, const gloox::Tag* element, const std::string& packetId = "");
    // Lets go of the store and the queue (logout); answers not yet stored
    // are dropped (their departments keep no stamp and are asked again).
    void Reset();
    // Empties the department queue and the gathered members (given up).
    void StopQueue();
    // Stores the answered departments not yet stored, in one transaction.
    void StorePeople();
    // Whether the people request with this id is still awaited.
    bool AwaitsPeople(const std::string& packetId);

    // ---- external users' department rule
    void wcalcFullPathList(std::list<std::string>& paths, std::string id);
    void wcalcDeptIsSee();

    std::string UnitId() const { return m_unitId; }

private:
    // One people answer: its pages gathered until the last one, then kept
    // until stored.
    struct PeopleAnswer {
        MemberInfoList gone;     // rows marked "no"
        MemberInfoList members;  // rows to store
        std::vector<std::pair<std::string, std::string>> departments;  // id, update time
        bool lastPageRows = false;
    };

    void updateLevel();
    void updateDept();
    // Keeps up to kPeopleWindow people requests outstanding; false once the
    // unit was given up (a request could not be sent).
    bool updatePeople();
    // 1 when no department is left to ask, else as SendOrgRequest.
    int updatePeople(std::string departmentId, std::string* idOut);
    int updatePeopleList(std::string* idOut);
    void handleLevel(const gloox::Tag* organization);
    void handleDept(const gloox::Tag* units);
    void handleStaff(const gloox::Tag* organization, const std::string& packetId);
    // The unit is done once nothing is left to ask or awaited.
    void FinishUnitWhenDone();
    void FinishUnit();

    std::string m_unitId;
    std::string m_unitPath;
    SELF_TOOLKIT::CLockObj m_lock;
    UnitAndDepartmentList deptQueue;
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_database;
    // Plain back pointer: the manager owns the updaters (updaterMap).
    COrgManage* m_manager;
    std::string deptUpdateTime;
    bool deptWritesOk = true;
    bool levelWritesOk = true;
    SELF_TOOLKIT::CAutoPtr<COrgAddrPriv> m_priv;
    // People requests awaited, by packet id (session thread, inside
    // callbackLock); answers to any other id are stale and dropped.
    std::map<std::string, PeopleAnswer> m_peopleAwaited;
    // Answered, in the order the answers came, not yet stored.
    std::vector<PeopleAnswer> m_peopleAnswered;
    size_t m_peopleAnsweredRows = 0;
};

// The office-auto and ticket handler registered with the session.
int OrgIqCallback(void* context, const gloox::Tag* stanza);
