// The per-account store: one SQLite file per login, shared by counted
// pointers. Every family of tables is a separate source file of this class.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "ChatMsg.h"
#include "SelfToolkit.h"
#include "StoreRecords.h"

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
    std::string& GetUserJid();

    void SetPhotoHttpTopUrl(std::string url);
    std::string GetHttpPhotUrl();
    int SetSendFileSize(int limit);
    int GetSendFileSize();
    int SetQ7InHttpIp(std::string address);
    std::string GetQ7InHttpIp();
    int SetQ7OutHttpIp(std::string address);
    std::string GetQ7OutHttpIp();

    void Relogin();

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
    int setCharMsgState(const std::string& msgId, const std::string& value);
    int setAllMsgIsFalse(const std::string& value);
    int deleteChatMsgWithFileID(const std::string& fileId);
    int deleteOneResendMessageWithDatetime(const std::string& otherJid,
                                           const std::string& dateTime);
    int deleteChatMsgByID(const std::string& rowId);
    int deleteChatMsgByOtherJid(const std::string& otherJid);
    int clearChatMsg();

    SELF_TOOLKIT::CAutoPtr<CChatMsg> selectFileMsgInfo(const std::string& fileId);
    int selectMsgFilePath(const std::string& fileId, std::string& fileName, std::string& path);
    int selectMsgImgExcelStr(const std::string& fileId, std::string& excelStr);
    int selectWhereCharMsgIdSize(const std::string& msgId);
    SELF_TOOLKIT::CAutoPtr<CChatMsg> selectWhereCharMsgIdChartObj(const std::string& msgId);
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

private:
    friend class CStoreStmt;

    // Transactions: the caller holds the store lock for the whole batch.
    int begin();
    int commit();
    int rollback();
    STOREHOLD_HIDDEN int SQLExe(const std::string* sql);
    // Runs a fixed statement text; errors go to the debugger output.
    int ExecFixed(const char* sql);

    bool HasContentInScript(const char* table, const char* text);
    int DropTableScript(const char* table);
    void UpgradeDbScript(const char* table);
    int AddColumnScript(const char* table, const char* column, const char* type,
                        const char* defaultValue);
    int AddIndexScript(const char* table, const char* index, const char* column);
    std::string ReadTableScript(const char* table, bool* prepared);
    // The OA keep time and history page size, set after the OA tables exist.
    void SetOaTimesFromSettings();

    int ChatPager(bool group, bool count, void* list, const std::string& jid,
                  const std::string& kind, const std::string& lower, std::string upper,
                  int n, const std::string& keyword);
    // Drops the remembered history positions of a table after a write.
    void ForgetHistory(bool group);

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
};

// Exported entry points: the store object is made and freed by this library.
int LoadOADatabase(std::string login, COADatabase** out);
int UnLoadOADatabase(COADatabase* db);
