// The per-account store: one SQLite file per login, shared by counted
// pointers. Every family of tables is a separate source file of this class.
// A second store object or process on the same file waits for the other's
// writes; a method that stores a list stores all of it or none of it, and
// then reports the failure.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ChatMsg.h"
#include "OrgRecords.h"
#include "OaMsg.h"
#include "RecentlyMsg.h"
#include "SystemMsg.h"
#include "UserSet.h"
#include "SelfToolkit.h"
#include "StoreRecords.h"
#include "GroupRecords.h"
#include "MailRecords.h"
#include "NoticeMsg.h"

class WalCheckpointer;

class CStoreStmt;

class COADatabase : public SELF_TOOLKIT::CBaseRef {
public:
    // Last presence of one member (memory only).
    class UserOnlineStatus {
    public:
        std::string status;
        std::string resource;
    };
    // Counters the directory's counting operations add to.
    class CMemberSizeInteger {
    public:
        int32_t memberCount = 0;
        int32_t onlineCount = 0;
    };

    COADatabase();
    // Nothing copies a store object; it is passed by pointer.
    COADatabase(const COADatabase&) = delete;
    COADatabase& operator=(const COADatabase&) = delete;
    virtual ~COADatabase();

    // ---- Core: opening, values, reconnection -------------------------------
    // 0 when the file is open, 1 otherwise.
    int OpenOaDb(std::string login);
    // A copy: the field is read under the lock.
    std::string GetUserJid();
    // Gives back the page cache a big transaction filled (a directory
    // sync's); it fills again only as far as it is used.
    void ReleaseMemory();

    void SetPhotoHttpTopUrl(std::string url);
    std::string GetHttpPhotUrl();
    int SetSendFileSize(int limit);
    int GetSendFileSize();
    int SetQ7InHttpIp(std::string address);
    std::string GetQ7InHttpIp();
    int SetQ7OutHttpIp(std::string address);
    std::string GetQ7OutHttpIp();

    void Relogin();

    // ---- Whether the file takes writes ------------------------------------
    // A write SQLite refuses (disk full, read-only, damaged file, I/O error)
    // fails the store method as any failure does (its documented failure
    // value) and sets the store's fault; a write that succeeds again clears
    // it, and while faulted a probe writes every few seconds on a thread of
    // its own. A file found damaged, at opening or by any later statement,
    // is never written again: it is set aside beside itself under a name
    // that says so, and a fresh file takes its place (at the next statement
    // that starts outside a transaction).
    enum class Fault { None, Full, ReadOnly, Damaged, IoError };
    struct Health {
        Fault fault = Fault::None;
        std::string folder;    // the store's folder
        std::string setAside;  // the damaged file kept this session, "" when none
        std::string error;     // SQLite's message for the fault
    };
    Health GetHealth();
    // Called on every change of the health (on the thread that saw it, maybe
    // under the store lock: note it and act elsewhere), and once at once with
    // the current one. A token for RemoveHealthListener (0 for an empty one).
    using HealthListener = std::function<void(const Health& health)>;
    uint64_t AddHealthListener(HealthListener listener);
    // The listener is gone when this returns; never called from it.
    void RemoveHealthListener(uint64_t token);
    // Tries a small write now (what the probe does); true when the file took it.
    bool ProbeWritable();
    // The probe's pause while faulted (tests); 5000 ms by default.
    static void SetProbeInterval(int ms);

    // ---- What the views show, and who follows it -----------------------------
    // The one place of each conversation's unread count, last preview and
    // name (its recent entry, a group's name) and of each OA message's read
    // state. A write that changes one of them tells every listener: the item
    // id (a conversation's itemid, an OA message's id), or "" when it may be
    // any of that kind (a whole table at once). A listener runs on the
    // writing thread, maybe under the store lock: it notes the change and
    // reads the store later on a thread of its own, never from the call.
    enum class StateKind { Conversation, OaMessage };
    using StateListener = std::function<void(StateKind kind, const std::string& id)>;
    // A token for RemoveStateListener (0 for an empty listener).
    uint64_t AddStateListener(StateListener listener);
    // The listener is gone when this returns: a call of it running on another
    // thread has ended. Never called from the listener itself.
    void RemoveStateListener(uint64_t token);

    // Runs writes as one transaction under the store lock, so that many small
    // writes cost one commit: each store method inside still stores all of
    // its list or none of it (a savepoint), and a failed one leaves the
    // others in. 0 when writes answered true and everything was committed;
    // when the commit is refused nothing of it stays. Inside a transaction
    // already open the writes simply join it; when none can be opened they
    // run one by one as they would alone.
    int WriteInOneTransaction(const std::function<bool()>& writes);

    // ---- Schema and migration ----------------------------------------------
    int CreateTable();
    int CreateVersionTable();
    int CreateMailSetTable();
    int CreateMailContactTable();
    int CreateMailAttachmentTable();
    int CreateRecentlyMsgTable();
    int CreateSelfInfoTable();
    int CreateUpdateTimeTable();
    int CreateUnitDepartmentTable();
    int CreateMemberInfoTable();
    int CreateGroupNoticeInfoTable();
    int CreateGroupFileTable();
    int CreateUserSetTable();
    void CreateSystemMsgTable();
    int CreatePostTable();
    int CreateLevelTable();
    int CreateSChatMsgTable();
    int CreateGChatMsg();
    int CreateJYUnitPriTable();
    int CreateGroupInfoTable();
    int CreateGroupMemberInfoTable();
    int CrateOaMsgTable();
    int CreateAddrPrivTable();
    void CreateFriendsTable();

    // ---- One-to-one chat messages (ChatMsgInfo) ----------------------------
    int insertChatMsg(CChatMsg* msg);
    int setMsgFileState(const std::string& fileId, const std::string& state);
    int setMsgFilePath(const std::string& fileId, const std::string& path,
                       const std::string& fileName);
    int updateMsgImageState(const std::string& oldFileId, const std::string& newFileId,
                            const std::string& size, const std::string& state,
                            const std::string& path, const std::string& fileName);
    int updateMsgState(const std::string& fileId, int state);
    int updateMsgStateValue(const std::string& msgId, int value);
    // The same for the message of that id from that sender only (ids are
    // the sender's: two senders may use one).
    int updateMsgStateValueFrom(const std::string& msgId, const std::string& fromJid, int value);
    int setCharMsgState(const std::string& msgId, const std::string& value);
    int setAllMsgIsFalse(const std::string& value);
    int deleteChatMsgWithFileID(const std::string& fileId);
    int deleteOneResendMessageWithDatetime(const std::string& otherJid,
                                           const std::string& dateTime);
    int deleteChatMsgByID(const std::string& rowId);
    int deleteChatMsgByOtherJid(const std::string& otherJid);
    int clearChatMsg();

    // The newest offer (file, picture or voice clip) of that file id, else
    // the first other message of it.
    SELF_TOOLKIT::CAutoPtr<CChatMsg> selectFileMsgInfo(const std::string& fileId);
    // The user's file offers that still wait for an answer (uploaded, "2",
    // and neither answered nor withdrawn) are marked not accepted ("7"):
    // the one of fileId when it is given, those sent before sentBefore (a
    // stored time) when that is. Each offer marked is added to marked.
    int setFileOffersNotAccepted(const std::string& ownJid, const std::string& fileId,
                                 const std::string& sentBefore, ChatMsgList& marked);
    // The user's offers to people that still wait (sent, neither answered
    // nor withdrawn) and were sent before sentBefore (a stored time).
    int selectWaitingFileOffers(const std::string& ownJid, const std::string& sentBefore, ChatMsgList& list);
    int selectMsgFilePath(const std::string& fileId, std::string& fileName, std::string& path);
    int selectMsgImgExcelStr(const std::string& fileId, std::string& excelStr);
    int selectWhereCharMsgIdSize(const std::string& msgId);
    SELF_TOOLKIT::CAutoPtr<CChatMsg> selectWhereCharMsgIdChartObj(const std::string& msgId);
    // The message of that id from that sender (the last one stored).
    SELF_TOOLKIT::CAutoPtr<CChatMsg> selectChatMsgFrom(const std::string& fromJid, const std::string& msgId);
    SELF_TOOLKIT::CAutoPtr<CChatMsg> selectWhereCharCancelFileId(const std::string& fileId);
    std::string selectLastChatMsgId(const std::string& otherJid);
    SELF_TOOLKIT::CAutoPtr<CChatMsg> selectLastChatMsg(const std::string& rowId);

    int selectNotLoadImages(ChatMsgList& list);
    int selectNotLoadImageOrFile(ChatMsgList& list, const std::string& state,
                                 const std::string& fileId);
    int selecctAllMsgNotDownFiles(ChatMsgList& list, const std::string& otherJid);
    int selectChatMsgWithDateTime(ChatMsgList& list, const std::string& dateTime);
    int selectAudioMsg(ChatMsgList& list, const std::string& fileId);

    // ---- Group chat messages (GroupMsgInfo) --------------------------------
    int insertGChatMsg(CGroupChatMsg* msg);
    int setGroupMsgFileState(const std::string& fileId, const std::string& state);
    int setGroupMsgFilePath(const std::string& fileId, const std::string& path);
    int updateGroupMsgImageState(const std::string& oldFileId, const std::string& newFileId,
                                 const std::string& size, const std::string& state,
                                 const std::string& path, const std::string& fileName);
    int updateGroupMsgState(const std::string& fileId, int state);
    int updateGroupMsgStateValue(const std::string& msgId, int value);
    int setGCharMsgState(const std::string& id, const std::string& value);
    int deleteGroupMsg(const std::string& fileId);
    int deleteGroupMsgByMsgId(const std::string& rowId);
    // Note the order: the time first, then the group.
    int deleteOneResendGroupMessageWithDatetime(const std::string& dateTime,
                                                const std::string& otherJid);
    int deleteGroupMsgByGroupJid(const std::string& groupJid);
    int clearGroupMsg();

    int selectWhereGroupMsgIdSize(const std::string& msgId);
    SELF_TOOLKIT::CAutoPtr<CGroupChatMsg> selectWhereGroupMsgIdObj(const std::string& msgId);
    // The message of that id in that group by that member (the last one).
    SELF_TOOLKIT::CAutoPtr<CGroupChatMsg> selectGroupMsgFrom(const std::string& groupJid, const std::string& fromJid,
                                                             const std::string& msgId);
    int updateGroupMsgStateValueFrom(const std::string& msgId, const std::string& groupJid,
                                     const std::string& fromJid, int value);
    SELF_TOOLKIT::CAutoPtr<CGroupChatMsg> selectWhereGroupCharMsgIdChartObj(const std::string& msgId);
    int selectGroupMsgFilePath(const std::string& fileId, std::string& fileName,
                               std::string& path);
    std::string selectLastGroupChatMsgId(const std::string& groupJid);
    SELF_TOOLKIT::CAutoPtr<CGroupChatMsg> selectLastGroupChatMsg(const std::string& rowId);

    // ---- History pager ------------------------------------------------------
    // kind "all", "filetrans" (one-to-one only) or "image"; bounds and keyword
    // empty when not given; n is a page from 1, or a row count when both
    // bounds are empty.
    int selectChatMsgCountWithOtherJid(const std::string& otherJid, const std::string& kind,
                                       const std::string& lower, const std::string& upper,
                                       const std::string& keyword);
    int selectChatMsgWithOtherJid(ChatMsgList& list, const std::string& otherJid,
                                  const std::string& kind, const std::string& lower,
                                  const std::string& upper, int n, const std::string& keyword);
    int selectGroupMsgCountWithGroupJid(const std::string& groupJid, const std::string& kind,
                                        const std::string& lower, const std::string& upper,
                                        const std::string& keyword);
    int selectGroupMsgWithGroupJid(GroupChatMsgList& list, const std::string& groupJid,
                                   const std::string& kind, const std::string& lower,
                                   const std::string& upper, int n, const std::string& keyword);

    // ---- Recent list, settings, presence lookup, OA and group system messages
    // Recent-conversation list (JyRecentlyMsg). Results 0 done, 1 failed.
    SELF_TOOLKIT::CAutoPtr<CRecentlyMsg> insertJyRecentlyMsg(SELF_TOOLKIT::CAutoPtr<CChatMsg> msg);
    // An entry whose itemid is already listed updates that entry.
    int insertJyRecentlyMsg(SELF_TOOLKIT::CAutoPtr<CRecentlyMsg> entry);
    int insertJyRecentlyMsgList(const RecentlyMsgList& entries);
    int updateJyRecentlyMsg(SELF_TOOLKIT::CAutoPtr<CRecentlyMsg> entry);
    int updateUnReadMsgNumToZero(const std::string& itemid);
    int ignoreAllRecentlyMsg();
    int updateOaUnreadMsgCount(const std::string& itemid, const std::string& count);
    int deleteJyRecentlyMsg(const std::string& itemid);
    // mode "all", "allanddel", "nottop", "top", "name", "itemid"; anything
    // else lists every row.
    int selectJyRecentlyMsg(const std::string& mode, const std::string& value,
                            RecentlyMsgList& list);
    int selectJyRecentlyMsgSize();
    // mode "0": only entries with unread messages.
    int selectJyRecentlyMsgByStatus(const std::string& mode, RecentlyMsgList& list);
    SELF_TOOLKIT::CAutoPtr<CRecentlyMsg> selectJyRecentlyMsgbyMsgId(const std::string& msgId);
    int SelectImUnreadCount();
    // Sum of the entries other than the five ids, stored under "im".
    void SelectImUnreadCount(std::map<std::string, int>& counts, const std::string* fiveIds);
    // Unread count of each of the four OA entries, under its msgtype.
    void SelectOaUnreadCountByType(std::map<std::string, int>& counts,
                                   const std::string* fourIds);

    // User settings (JyUserSet) and the organisation data version.
    int SelectUserSetByGroup(const std::string& group, UserSetList& list);
    int SelectUserSetValueWithKey(const std::string& key, std::string& value);
    int DeleteUserSet(const std::string& key);
    int InsertUserSetValue(const std::string& key, const std::string& value,
                           const std::string& group);
    int UpdateUserSetState(const std::string& key);
    int SelectPendSyncUserSet(UserSetList& list);
    std::string GetCurVersion();
    void SetNewVersion(const std::string& number);
    void UpdateDbScriptByVersion(CVersion version);

    // Presence lookup (memory only).
    std::string GetMemberOnlineStatus(const std::string& jid);
    // The resources (comma-separated) of a person who is online; empty
    // when the person is not, or they are not known.
    std::string GetMemberOnlineResources(const std::string& jid);
    // A copy of the presence cache, taken under the store lock.
    std::map<std::string, UserOnlineStatus> GetMemberIsonlineList();
    int ClearMemberMemberIsonlineList();

    // OA messages (OaMsg, and OaSendMsg for sent copies). Type lists are
    // comma-separated decimal codes; a list that is not is refused.
    int insertOaMsg(SELF_TOOLKIT::CAutoPtr<COaMsg> msg, bool sent);
    int insertOaListMsg(OaMsgList& list);
    int ignoreOaMsg(const std::string& id);
    int SetOaMsgMyRead(const std::string& id);
    int IgnoreOaMsgByTypes(const std::string& types);
    int RemoveOaMsgByTypes(const std::string& types);
    int SetOaMsgTop(const std::string& id, const std::string& toptime);
    int deleteOaMsg(const std::string& id, bool hard, bool sent);
    int deleteOaMsgPermanently(const std::string& id, bool sent);
    int GetOaMsgNoReadSize();
    int GetOaMsgNoReadSizeByType(const std::string& types);
    int SelectOaMsgCountWithMsgType(const std::string& type);
    // type "all" = any; selector "0" any status, "1" read, "2" unread.
    int SelectOaMsgCountWithStatus(const std::string& unused, const std::string& type,
                                   const std::string& lower, const std::string& upper,
                                   const std::string& selector, const std::string& keyword);
    bool HasReceivedOaMsg(const std::string& id);
    SELF_TOOLKIT::CAutoPtr<COaMsg> GetMsgById(const std::string& id, bool sent);
    SELF_TOOLKIT::CAutoPtr<COaMsg> GetLastOaMsg(const std::string& status);
    std::string SelectOaMsgTypeById(const std::string& id);
    std::string GetOaMsgSendName(const std::string& memberId);
    int SelectOaMsgWithStatus(OaMsgList& list, const std::string& unused,
                              const std::string& type, const std::string& lower,
                              const std::string& upper, const std::string& selector,
                              const std::string& keyword, int page);
    int SelectOaMsgByType(OaMsgList& list, const std::string& types, const std::string& status);
    int GetUnReadOaMsgWhereMsgType(OaMsgList& list, const std::string& types);
    int SelectOaMsgInfoWithLike(OaMsgList& list, const std::string& keyword);
    int SelectExpiredOaMsg(OaMsgList& list);
    void SetOaMsgSaveTime(long seconds);
    // The keep time; an unset or negative one reads as 1000 days.
    int GetOaMsgSaveTime();
    int GetCountPerPageInHistory();

    // Group system messages (SystemMsg).
    int InsertSystemMsgTable(CSystemMsg* msg);
    int InsertSystemMsgTableList(const SystemMsgList& list);

    // ---- Organisation directory -------------------------------------------
    // Members (OrgMemberInfo): one row per member and department, the posts
    // of that department merged into it.
    int insertMemberInfo(MemberInfoList list);
    int insertMemberInfo(CMemberInfo* record);
    int deleteMember(CMemberInfo* record);
    int deleteMemberWithJidandDID(std::string jid, std::string departmentid);
    // type "Department" deletes by department, anything else by unit.
    int deleteMemberWithDID(std::string type, std::string id);
    int deleteMemberAll(std::string jid);
    int clearMemberInfoTable();
    int UpdateMemberVisible(std::string jid, std::string visible);
    int UpdateDeptNextPeopleSeeStatus(std::string departmentid, std::string visible);
    int UpdatePhotoInfo(std::string jid, std::string location);
    int UpdateThumbnailPhotoInfo(std::string jid, bool made);
    // List queries: 0 when a row was appended, -1 otherwise.
    int SelectAllMember(MemberInfoList& list);
    int selectMemberInfoPhotoNoDownload(MemberInfoList& list);
    int selectMemberInfo(MemberInfoList& list, std::string jid);
    int selectMemberInfoWithDID(MemberInfoList& list, std::string departmentid);
    int selectInfoForOneMemberWithJid(MemberInfoList& list, std::string jid,
                                      std::string orgAccountid, std::string posttype);
    int selectMemberMainInfoWithJid(MemberInfoList& list, std::string jid);
    int selectUnitMember(MemberInfoList& list, std::string orgAccountid);
    int selectMemberWithMobile(MemberInfoList& list, std::string mobile);
    int selectMemberWithPhone(MemberInfoList& list, std::string telephone);
    SELF_TOOLKIT::CAutoPtr<CMemberInfo> selectMemberInfoWithJid(std::string jid,
                                                                std::string departmentid);
    SELF_TOOLKIT::CAutoPtr<CMemberInfo> selectMemberInfoWithJid(std::string jid);
    // The name of the row selectMemberInfoWithJid(jid) gives, read alone;
    // false when there is no such row.
    bool selectMemberNameWithJid(const std::string& jid, std::string* name);
    SELF_TOOLKIT::CAutoPtr<CMemberInfo> selectMemberFistInfoWithJid(std::string jid);
    SELF_TOOLKIT::CAutoPtr<CMemberInfo> selectMemberFistInfoWithMemberid(std::string memberid);
    int numberOfMemberInDepartment(std::string departmentid);
    int numberOfMemberInUnit(std::string orgAccountid);
    std::string GetMemberPhotoHttpUrl(std::string jid);
    std::string GetMemberJid(std::string memberid);
    // column must be a column name of OrgMemberInfo; -1 for any other text.
    int GetUserInfoWhereJid(std::string column, std::string jid, std::list<std::string>& values);

    // Member search by name, spelled name and, for a number, telephone.
    int selectMemberInfoWithLike(MemberInfoList& list, std::string keyword);
    // The same members in the same order, lean, each with its presence:
    // the main panel's search.
    int selectMemberSearchWithLike(MemberSearchRows& rows, std::string keyword);

    // Own profile (OrgMyInfo).
    int insertMyInfo(CSelfInfo* record);
    int UpdateSelfPhotoInfo(std::string location);
    SELF_TOOLKIT::CAutoPtr<CSelfInfo> selectMyMainInfo();
    int selectMyInfo(SelfInfoList& list);
    int deleteMyInfoWithDeptID(std::string departmentid);
    int deleteMyInfoWithDeptIDAndPostID(std::string departmentid, std::string postid);
    int clearMyInfoTable();

    // Address-book and unit privileges (OrgAddrPriv, UnitPri).
    int InsertAddrPriv(OrgAddrPrivList& list);
    int InsertAddrPriv(SELF_TOOLKIT::CAutoPtr<COrgAddrPriv> record);
    SELF_TOOLKIT::CAutoPtr<COrgAddrPriv> SelectAddrPriv(const std::string& unitid);
    int SelectAllAddrPriv(OrgAddrPrivList& list);
    int DeleteAddrPriv(const std::string& unitid);
    int ClearAddrPrivTable();
    int insertUnitPri(CJYUnitPri* record);
    SELF_TOOLKIT::CAutoPtr<CJYUnitPri> selectUnitPri(std::string unitID);
    int deleteUnitPri(std::string unitID);
    int clearUnitPriTable();
    // True when one of the record's ids is a whole entry of the id list.
    static bool IsMemberInSecretValue(const std::string& list, const CMemberInfo& record);
    // The ids of an id list, as IsMemberInSecretValue splits it.
    static std::vector<std::string> SplitIdList(const std::string& list);
    // Sets the privilege's number and level flags for this member as seen by
    // the viewer (null: no own main profile).
    static void ApplyAddrPrivRule(COrgAddrPriv& priv, const CMemberInfo& member,
                                  const CMemberInfo* viewer);

    // Online counters of opened departments and reported node counts.
    bool SetMemberOnlineStatus(std::string jid, std::string status, std::string resource,
                               OnlineSizeList& changed);
    int RegClickDeptId(std::string departmentid);
    int UpdateClickDeptOnlineSize(std::string departmentid);
    SELF_TOOLKIT::CAutoPtr<CUnitAndDepartmentOnlineSize> GetClickDeptIdOnlineSize(
        std::string departmentid);
    SELF_TOOLKIT::CAutoPtr<CUnitAndDepartmentOnlineSize> SetUnitAndDeptCountAndOnlineSizeStatus(
        std::string id, int memberCount, int onlineSize, int status);
    SELF_TOOLKIT::CAutoPtr<CUnitAndDepartmentOnlineSize> GetUnitAndDeptCountAndOnlineSizeStatus(
        std::string id);

    // Units and departments (OrgUnit).
    int insertUnitAndDepartment(CUnitAndDepartment* record);
    int updateUnitAndDepartment(UnitAndDepartmentList list);
    int deleteUnitAndDepartment(std::string itemID);
    int clearUnitAndDepartmentTable();
    int UpdateUnitSeeWithUnitId(std::string itemID, int see);
    int UpdateUnitSeeWithUnitPath(std::string path, int see);
    int UpdateUnitandDepartmentTableStateWithUnitID(std::string itemID, int state);
    int UpdateUnitAndDeptMemberCountWhereId(std::string itemID, int count);
    int UpdateDeptAndUnitMemberCount(const std::string& itemID, const std::string& count,
                                     const std::string& type);
    SELF_TOOLKIT::CAutoPtr<CUnitAndDepartment> selectUnitAndDepartmentInfo(std::string itemID);
    SELF_TOOLKIT::CAutoPtr<CUnitAndDepartment> selectUnitAndDepartmentInfoWherePath(
        std::string path);
    int selectUnitInfoWithPath(UnitAndDepartmentList& list, std::string path);
    int selectChileUnitWherePath(UnitAndDepartmentList& list, std::string type,
                                 std::string parentPath);
    int selectChildeUnitWherePath(UnitAndDepartmentList& list, std::string parentPath);
    int selectChildUnitWhereId(UnitAndDepartmentList& list, std::string type);
    int selectAllUnit(UnitAndDepartmentList& list, std::string what);
    // Changes whenever the database's content may have changed since: a
    // commit through another connection (data_version) or a row changed
    // through this one. {-1, -1} when it cannot be read.
    std::pair<int64_t, int64_t> ContentStamp();
    int selectUnitForStateIsZero(UnitAndDepartmentList& list);
    int selectChildDepartmentWherePath(UnitAndDepartmentList& list, std::string path);
    int selectChildDepartmentWhereId(UnitAndDepartmentList& list, std::string itemID);
    std::string GetUnidAndDeptId(std::string path);
    std::string GetUnidAndDeptPath(std::string itemID);
    std::string GetUnidAndDeptType(std::string keyColumn, std::string value);
    std::string GetUnitId(std::string itemID);
    // keyColumn and column must be column names of OrgUnit.
    int GetParentInfo(std::string keyColumn, std::string keyValue, std::list<std::string>* out,
                      std::string column);
    int GetChildDeptPathMemberCount(std::string path, CMemberSizeInteger* sizes);
    int GetChildDeptPathAndMyMemberCount(std::string path, CMemberSizeInteger* sizes);
    int selectUnitAndDeptMemberNumWherePath(bool whole, std::string path);
    int selectUnitAndDeptMemberNumWhereId(bool whole, std::string itemID);
    int GetDeptUnitOnlineSize(std::string itemID);
    int GetDeptAndUnitMemberSize(const std::string& id, std::string type);

    // Levels (OrgLevel) and posts (OrgPost).
    int insertLevel(LevelList list);
    int insertLevel(CLevel* record);
    int selectAccountLevelWithAID(LevelList& list, std::string orgAccountID);
    int selectAccountLevelWithAandLID(LevelList& list, std::string orgAccountID,
                                      std::string levelId);
    int selectAccountLevelWithAandGID(LevelList& list, std::string orgAccountID,
                                      std::string groupLevelID);
    int selectLevelInfo(LevelList& list, std::string level);
    SELF_TOOLKIT::CAutoPtr<CLevel> selectLevelInfo(std::string levelId);
    int deleteLevelWithAandLID(std::string orgAccountID, std::string levelId);
    int clearLevelTable();
    int insertPost(CPost* record);
    int selectAccountPost(PostList& list, std::string orgAccountID);
    int selectPostInfo(PostList& list, std::string postID);
    int deletePost(std::string postID);
    int clearPostTable();

    // Update stamps (LocalUpdateTime), mirrored in two memory caches.
    int insertUpdateTime(CUpdateTime* record);
    std::string selectUpdateTimeWithtp(std::string type);
    std::string selectUpdateTimeWithtptd(std::string type, std::string typeId);
    int deleteUpdateTime(std::string type, std::string typeId);
    std::string selectAccountType();
    int clearUpdateTime();

    // ---- Groups, group files and notices, friends, notices and mail --------
    // Groups (OaJyGroupInfo) and group members (OaJyGroupMemberInfo). A list
    // of groups is stored whole or not at all; a group marked use "no" goes
    // with its members, its update stamp and its recent entry.
    int insertGroupInfo(CGroupInfo* group);
    int insertGroupInfoList(GroupInfoList& list);
    int deleteGroupInfo(std::string groupID);
    int clearGroupInfo();
    SELF_TOOLKIT::CAutoPtr<CGroupInfo> selectGroupWithGroupId(std::string groupID);
    int selectGroupWithGroupType(GroupInfoList& list, std::string type);
    int selectMyGroups(GroupInfoList& list, std::string creator);
    // Groups of type "4" whose name holds the keyword, earliest match first.
    int selectGroupInfoWithGroupLikeName(GroupInfoList& list, std::string keyword);
    int selectGroupPhotoNoDownload(GroupInfoList& list);
    int UpdateGroupPhotoInfo(std::string groupID, std::string url);
    std::string getGroupPhoto(std::string groupID);
    std::string GetGroupCreateJid(std::string groupID);
    int updateGroupNick(std::string groupID, std::string value);
    int selectNoUpdateMember(std::list<std::string>& groupIDs);
    int setGroupUpdateMemberStatus(std::string groupID);
    // Each member replaces its stored row; the list is stored whole or not
    // at all.
    int insertGroupMemberInfo(GroupMemberInfoList& list);
    // An empty jid: every member of the group.
    int deleteGroupMemberInfo(std::string groupID, std::string jid, bool temporaryOnly);
    int clearGroupMemberInfo();
    int selectGroupMemberWithGroupId(GroupMemberInfoList& list, std::string groupID,
                                     bool temporary);
    int selectGroupMemberWithLikeName(GroupMemberInfoList& list, std::string groupID,
                                      std::string keyword);
    int selectGroupIdsWithGroupTempMember(std::list<std::string>& groupIDs, std::string jid);
    bool hasTempGroupMember();
    std::string getGroupMemberName(std::string jid);

    // Group files (OaJyGroupFile). A list is stored whole or not at all; a
    // file already stored is left as it is.
    int insertGroupFile(CGroupFile* file);
    int insertGroupFileWithGMsg(CGroupChatMsg* msg);
    int insertGroupFileList(GroupFileList& list);
    int deleteGroupFile(std::string fileId, std::string groupJid);
    int selectGroupFileWithGroupId(GroupFileList& list, std::string groupJid, std::string lower,
                                   std::string upper, std::string keyword);
    SELF_TOOLKIT::CAutoPtr<CGroupFile> selectGroupFileWithFileId(std::string fileId);
    int setGroupFileState(std::string fileId, std::string state, std::string path);
    bool hasGroupFile(std::string fileName, std::string groupJid);

    // Group notices (OaJyGroupNoticeInfo). Stored notices are upserted by
    // notice id; the new or changed ones are appended to changed.
    int insertGroupNoticeInfo(CGroupNoticeInfo* notice);
    int insertGroupNoticesInfo(GroupNoticeInfoList& notices, GroupNoticeInfoList& changed);
    SELF_TOOLKIT::CAutoPtr<CGroupNoticeInfo> selectGroupNoticeInfoWithGroupId(std::string groupID);
    SELF_TOOLKIT::CAutoPtr<CGroupNoticeInfo> selectGroupNoticeInfoWithNoticeId(
        std::string noticeID);
    int updateGroupNoticeInfoWithGroupId(CGroupNoticeInfo* notice);
    int selectGroupNoticeInfosWithGroupId(GroupNoticeInfoList& list, std::string groupID);

    // Friend groups (JyFriendsGroup) and friends (JyFriendsMember).
    int InsertFriendsGroup(SELF_TOOLKIT::CAutoPtr<CFriendsGroup> group);
    SELF_TOOLKIT::CAutoPtr<CFriendsGroup> SelectFriendsGroup(const std::string& groupid);
    int SelectFriendsGroupList(FriendsGroupList& list);
    int GetMaxSortGroup();
    int UpdateFriendsGroupName(const std::string& groupid, std::string name);
    int UpdateFriendsGroupStatus(const std::string& groupid, std::string status);
    int UpdateFriendsGroupMart(const std::string& groupid, std::string mart);
    int DeleteFriendsGroup(const std::string& groupid);
    // Server rows: any stored row of the key goes, in one step with the insert.
    int ReplaceFriendsGroup(SELF_TOOLKIT::CAutoPtr<CFriendsGroup> group);
    // keepLocal: rows made here and not yet confirmed (mart "local") stay.
    int ClearFriendsGroup(bool keepLocal = false);
    int InsertFriendsMember(SELF_TOOLKIT::CAutoPtr<CFriendsMember> member);
    SELF_TOOLKIT::CAutoPtr<CFriendsMember> SelectFriendsMember(const std::string& jid);
    // groupid "all": every friend.
    int SelectFriendsMemberList(const std::string& groupid, FriendsMemberList& list);
    std::string GetNameFromFriends(std::string jid);
    int UpdateFriendsMemberMart(const std::string& jid, std::string mart);
    int DeleteFriendsMember(std::string jid);
    int ReplaceFriendsMember(SELF_TOOLKIT::CAutoPtr<CFriendsMember> member);
    int ClearFriendsMember(bool keepLocal = false);

    // Notices, kept as OA messages of type "941745" (sent: OaSendMsg).
    int InsertNoticeMsg(NoticeMsg& notice, bool sent);
    // Replaces the stored notice in one transaction.
    int UpdateNoticeMsg(NoticeMsg& notice, bool sent);
    int DeleteNoticeMsg(const std::string& id, bool hard);
    int DeleteNoticeMsgPermanently(const std::string& id, bool sent);
    SELF_TOOLKIT::CAutoPtr<NoticeMsg> SelectNoticeInfo(const std::string& id, bool sent);
    int SelectNoticeUnDownload(OaMsgList& list);
    int GetOaSendMsgCount();
    int ImportSendDataFromOaMsg(const std::string& type, const std::string& sender);
    // selector "0" received, "1" sent by sender, "2" own sent copies, other:
    // every sent one. An empty upper bound lists all of them.
    int SelectNoticeMsgCountWithStatus(const std::string& lower, const std::string& upper,
                                       const std::string& selector, const std::string& keyword,
                                       const std::string& sender);
    int SelectNoticeMsgWithStatus(OaMsgList& list, const std::string& lower,
                                  const std::string& upper, const std::string& selector,
                                  const std::string& keyword, int page,
                                  const std::string& sender);

    // Mail accounts (MailSet): passwords are kept encrypted; reads give the
    // plain password with use_encrypt "0".
    int InsertMailSet(MailSet& account);
    int UpdateMailSet(MailSet& account);
    int UpdateMailSetState(const std::string& userName);
    int DeleteMailSet(const std::string& id);
    int SelectMailSet(MailSetList& list, bool all);
    int SelectPendSyncMailSet(MailSetList& list);
    MailSet SelectMailSetByMail(const std::string& userName);
    MailSet SelectMailSetById(const std::string& id);
    // Contacts (MailContact) and attachments (MailAttachment).
    int InsertMailContact(CEmailContact& contact);
    int UpdateMailContact(CEmailContact& contact);
    int SelectMailContact(EmailContactList& list, int accountId);
    bool HasMailContactByMail(const std::string& email, int accountId);
    CEmailContact SelectMailContactByMail(const std::string& email, int accountId);
    int SelectContactByMailSet(OaMsgList& list, const std::string& accountId);
    int InsertMailAttachment(CEmailAttachment& attachment);
    int SelectMailAttachmentByMailId(EmailAttachmentList& list, const std::string& mailId);
    int UpdateMailAttachmentStatus(const std::string& id, const std::string& status);
    int DeleteMailAttachmentByMailId(const std::string& mailId, EmailAttachmentType kind);
    // Stored mails: OA messages of type "745819" in OaMsg.
    bool EmailHasReceived(const std::string& mailId);
    int deleteMailMsg(const std::string& mailId, bool hard);
    int SelectMailListWithLike(OaMsgList& list, const std::string& keyword);
    int SelectMailList(std::vector<SELF_TOOLKIT::CAutoPtr<COaMsg>>& list,
                       const std::string& accountId, const std::string& sender,
                       const std::string& lower, const std::string& upper,
                       const std::string& keyword);
    int SelectMailList(std::vector<SELF_TOOLKIT::CAutoPtr<COaMsg>>& list,
                       const std::string& accountId, const std::string& sender,
                       const std::string& lower, const std::string& upper,
                       const std::string& keyword, int page);
    int SelectMailListCount(const std::string& accountId, const std::string& sender,
                            const std::string& lower, const std::string& upper,
                            const std::string& keyword);
    // The ids of the same list: one page, or all of it for page 0.
    int SelectMailListIds(std::vector<std::string>& ids, const std::string& accountId,
                          const std::string& sender, const std::string& lower,
                          const std::string& upper, const std::string& keyword, int page);
    // The id of the mail next to mailId in the same list (the next older
    // one, or the next newer one); "" when there is none.
    std::string SelectMailListNeighbour(const std::string& mailId, bool older,
                                        const std::string& accountId, const std::string& sender,
                                        const std::string& lower, const std::string& upper,
                                        const std::string& keyword);
    // Which of the mails have an attachment shown (one query per page's worth).
    int SelectMailsWithAttachments(const std::vector<std::string>& mailIds,
                                   std::set<std::string>& withAttachments);

private:
    friend class CStoreStmt;

    // Transactions: the caller holds the store lock for the whole batch.
    int begin();
    int commit();
    int rollback();
    STOREHOLD_HIDDEN int SQLExe(const std::string* sql);
    // Runs a fixed statement text; errors go to the debugger output and
    // count in m_failedSteps.
    int ExecFixed(const char* sql);
    // Closes the connection: the store then reports failure everywhere.
    void CloseDb();
    // Health (OADatabaseHealth.cpp). The caller holds m_lock.
    // What a statement's or step's result says of the file.
    // message: SQLite's text for it, else the connection's last one.
    STOREHOLD_HIDDEN void NoteResult(int rc, const char* message = nullptr);
    // Whether a statement may start now: false on a damaged file, which is
    // first replaced when no statement is under way.
    STOREHOLD_HIDDEN bool StatementAllowed();
    // Sets the damaged file aside and opens a fresh one in its place.
    STOREHOLD_HIDDEN bool ReplaceDamagedFile();
    // Opens m_path with the connection's set-up; the SQLite result.
    STOREHOLD_HIDDEN int OpenConnection();
    STOREHOLD_HIDDEN void SetFault(Fault fault, const std::string& error);
    // The fault alone, without the lock.
    STOREHOLD_HIDDEN Fault FaultNow() const;
    struct HealthState;
    std::unique_ptr<HealthState> m_health;
    std::string m_path;  // the store's file, once opened
    int m_liveStmts = 0;  // statements under way on this connection
    // Whether a file that has tables predates the Version table; false when
    // the file could not be read (a failed read never leads to a drop).
    bool IsOldLayout(bool* readable);

    int DropTableScript(const char* table);
    void UpgradeDbScript(const char* table);
    int AddColumnScript(const char* table, const char* column, const char* type,
                        const char* defaultValue);
    // where: the condition of a partial index, or null.
    int AddIndexScript(const char* table, const char* index, const char* column, const char* where = nullptr);
    std::string ReadTableScript(const char* table, bool* prepared);
    // The OA keep time and history page size, set after the OA tables exist.
    void SetOaTimesFromSettings();

    int ChatPager(bool group, bool count, void* list, const std::string& jid,
                  const std::string& kind, const std::string& lower, std::string upper,
                  int n, const std::string& keyword);
    // Drops the remembered history positions of a table after a write.
    void ForgetHistory(bool group);
    // A member's presence as GetMemberOnlineStatus answers it; the caller
    // holds m_lock. Looks only: nothing is added to the cache.
    STOREHOLD_HIDDEN std::string PresenceOf(const std::string& jid) const;
    // Tells the state listeners (StoreState.cpp).
    STOREHOLD_HIDDEN void StateChanged(StateKind kind, const std::string& id);
    // Rows the last statement of this connection changed.
    STOREHOLD_HIDDEN int ChangedRows() const;

    // Fields in their designed order.
    int32_t m_oaKeepTime = -1;
    int32_t m_historyPageSize = 14;
    sqlite3* m_db = nullptr;
    std::string m_userJid;
    std::string m_photoUrl;
    SELF_TOOLKIT::CLockObj m_lock;
    std::map<std::string, UserOnlineStatus> m_presence;
    std::map<std::string, int> m_unitOnlineSizes;
    std::map<std::string, SELF_TOOLKIT::CAutoPtr<CUnitAndDepartmentOnlineSize>> m_unitCounters;
    std::map<std::string, SELF_TOOLKIT::CAutoPtr<CUnitAndDepartmentOnlineSize>> m_openedDeptCounters;
    int32_t m_sendFileSize = -1;
    std::string m_oaInAddress;
    std::string m_oaOutAddress;
    std::map<std::string, std::string> m_updateStampsByType;
    std::map<std::string, std::string> m_updateStampsByTypeId;

    // Copies the log back off the committing thread; closed before m_db.
    std::unique_ptr<WalCheckpointer> m_checkpointer;
    // The state listeners, under a lock of their own (never the store's).
    struct StateListeners;
    std::unique_ptr<StateListeners> m_stateListeners;

    // Prepared statements kept between calls, by SQL text; a statement in use
    // is taken out, so a nested call with the same text prepares its own.
    std::map<std::string, sqlite3_stmt*> m_stmtCache;

    // History positions, memory only, by statement and bound values: the
    // number of rows, and the (dateTime, id) where each page starts, so that
    // a deep page is a seek rather than a walk over every earlier row. Any
    // write to the table forgets them.
    struct HistoryKeys {
        int64_t count = -1;
        std::vector<std::pair<std::string, int64_t>> pageStarts;
    };
    std::map<std::string, HistoryKeys> m_historyKeys[2];
    // The file's data version when the positions were taken: a commit of
    // another connection (a second store object or process on the same
    // file) changes it, and the positions are forgotten.
    int64_t m_historyVersion = -1;

    // Runs body so that all of it stays or none of it: in a transaction of
    // its own, or in a savepoint of the caller's open one. The caller holds
    // the store lock.
    template <class Body>
    bool AllOrNothing(Body body);
    bool SavepointStep(const char* step);
    // Schema and migration steps that failed on this connection.
    int m_failedSteps = 0;

    // ---- Organisation directory (private) ----
    // The insert of one member row (extend6 keeps its default).
    bool InsertMemberRow(const CMemberInfo& r);
    // Replaces a kept counter by a copy and returns the copy to change.
    SELF_TOOLKIT::CAutoPtr<CUnitAndDepartmentOnlineSize> ChangedCounter(
        SELF_TOOLKIT::CAutoPtr<CUnitAndDepartmentOnlineSize>& kept);
    // Number of distinct online members with a row in the department.
    int CountOnlineInDept(const std::string& departmentid);
    // Member and online counts of one department, filling its cached count.
    void AddDeptCounts(const std::string& itemID, std::string countText,
                       CMemberSizeInteger* sizes);

    // ---- Groups, notices and mail (private) ----
    // Password of a mail account between the caller's form and the stored,
    // encrypted one.
    bool SealMailPassword(MailSet& account, std::string& sealed);
    void OpenMailPassword(MailSet& account);
    bool MailKey(std::string& key);
    std::string m_mailKey;  // loaded once from the key file
};

// Exported entry points: the store object is made and freed by this library.
int LoadOADatabase(std::string login, COADatabase** out);
int UnLoadOADatabase(COADatabase* db);
