// The client of the server's group service: every group request, the
// answers on the group namespaces, the sync of the group list, members and
// files into the store, the local reads and the exit clean-up.
//
// Threads: requests and reads come from any thread; answers arrive on the
// session thread and are handled under the process-wide reply lock, which
// is held while their hooks and main-callback commands run. Listeners post
// and never wait for the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "ManagerParts.h"
#include "OADatabase.h"
#include "SelfToolkit.h"
#include "TransInfo.h"

namespace gloox {
class Tag;
}
class CGlobalization;


namespace groupsvc {
constexpr const char* kCreate = "norvik:group:create";
constexpr const char* kDeptCreate = "norvik:department:group:create";
constexpr const char* kUpdateInfo = "norvik:group:updateinfo";
constexpr const char* kNotice = "norvik:group:notice";
constexpr const char* kFileDelete = "norvik:group:file:delete";
constexpr const char* kAllPublic = "norvik:group:allpublicgroup";
constexpr const char* kQueryInfo = "norvik:group:query:info";
constexpr const char* kAddPublic = "norvik:group:addpublicgroup";
constexpr const char* kAdd = "norvik:group:add";
constexpr const char* kRemove = "norvik:group:remove";
constexpr const char* kDestroy = "norvik:group:destroy";
constexpr const char* kQueryMember = "norvik:group:query:member";
constexpr const char* kExit = "norvik:group:exit";
constexpr const char* kFile = "norvik:group:file";
constexpr const char* kOtherDeptCreate = "norvik:other:department:group:create";
constexpr const char* kPhoto = "photo";
constexpr const char* kAccess = "jabber:iq:access";
constexpr const char* kUpdateNick = "norvik:group:update:nick";
constexpr const char* kAllowJoin = "norvik:group:addgroup:isok";  // sent, never registered
// The registered namespaces in registration order.
extern const char* const kRegistered[18];
constexpr const char* kDefaultPicture = "css/images/person_img";
// Members a department group may have: the own department, another one.
constexpr int kMaxOwnDeptMembers = 200;
constexpr int kMaxOtherDeptMembers = 199;
// Requests awaited at once; the oldest is forgotten beyond this.
constexpr size_t kMaxAwaited = 512;

// Readers of the answers' elements (absent attributes give "").
SELF_TOOLKIT::CAutoPtr<CGroupInfo> ReadGroupInfo(const gloox::Tag* groupInfo, bool listForm);
SELF_TOOLKIT::CAutoPtr<CGroupMemberInfo> ReadGroupMember(const gloox::Tag* jid, const std::string& groupId);
SELF_TOOLKIT::CAutoPtr<CGroupFile> ReadGroupFile(const gloox::Tag* file, const std::string& groupId);
// "YYYY-MM-DDThh:mm:ss.f..." -> "YYYY/MM/DD hh:mm:ss"; anything else (no
// fraction included) -> the current local time.
std::string ConvertFileDate(const std::string& t);
}  // namespace groupsvc

class CGroupManage : public SELF_TOOLKIT::CBaseRef {
public:
    // The wait of the exit clean-up (default: sleeps on the calling thread).
    typedef void (*ExitWait)(int ms);
    static void SetExitWait(ExitWait wait);

    CGroupManage();
    ~CGroupManage();
    CGroupManage(const CGroupManage&) = delete;
    CGroupManage& operator=(const CGroupManage&) = delete;

    // ---- wiring and life cycle
    void SetMainCallbackFunc(MainBusFunc callback);
    void SetDBObj(COADatabase* database);
    void loginOK(std::string jid);
    void StartUpdateGroup();
    void Logout();
    void SetGlobalization(CGlobalization* globalization);
    // Where the group information window hears of its photo's upload: the
    // new file id, or "error". Called on a transfer thread. Set by its owner;
    // once DropPhotoUploadedSink(owner) returns, no call of it runs.
    typedef std::function<void(const std::string&)> PhotoUploadedSink;
    void SetPhotoUploadedSink(const void* owner, PhotoUploadedSink sink);
    void DropPhotoUploadedSink(const void* owner);
    bool HasPhotoUploadedSink();
    void TellPhotoUploaded(const std::string& result);

    // ---- requests
    void SendGroupCreateRequest(std::string id, std::string from, std::string name, std::string type,
                                std::string memberCount, GroupMemberInfoList& members, std::string creator,
                                std::string isPublic, std::string mood, std::string photo);
    void SendGetPublicGroupInfoRequest(std::string id, std::string from);
    void UpdateAllPrivateGroup();
    void UpdateGroupMember(std::string groupId);
    void UpdateGroupFile(std::string groupId);
    void SendDragInGroupRequest(std::string id, std::string from, std::string groupId, GroupMemberInfoList members);
    void SendJoinInGroupRequest(std::string id, std::string from, std::string groupId);
    void SendAllowJoinInGroupRequest(std::string id, std::string from, std::string groupId, std::string answer);
    void SendQuitGroupRequest(std::string id, std::string groupId);
    void SendDeleteGroupRequest(std::string id, std::string groupId);
    void SendShotOffGroupRequest(std::string id, std::string from, std::string groupId, GroupMemberInfoList& members);
    void SendDissolveGroupRequest(std::string id, std::string from, std::string groupId);
    void SendUpdateGroupInfoRequest(std::string groupId, std::string name, std::string isPublic, std::string mood,
                                    std::string photo);
    void SendReleaseGroupNoticeRequest(std::string id, std::string from, std::string groupId, std::string notice,
                                       std::string noticeId);
    void SendGetNoticeInfoRequest(std::string id, std::string from, std::string groupId);
    void SendDeleteGroupFileRequest(std::string groupId, std::string fileId);
    void SendXmlUpdateNick(std::string groupId, std::string nick);

    // ---- answers (session thread)
    int RecvRespond(void* context, const gloox::Tag* stanza);

    // ---- local reads
    void GetAllPrivateGroup(std::string refresh, GroupInfoList& list);
    SELF_TOOLKIT::CAutoPtr<CGroupInfo> GetGroupWithGroupID(std::string refresh, std::string groupId);
    void GetGroupMemberInfo(std::string refresh, GroupMemberInfoList& list, std::string groupId);
    SELF_TOOLKIT::CAutoPtr<CGroupInfo> GetGroupInfo(std::string groupId);
    void GetGroupInfoWithGroupLikeName(GroupInfoList& list, std::string keyword);
    SELF_TOOLKIT::CAutoPtr<CGroupNoticeInfo> GetGroupNoticeInfo(std::string groupId);
    void GetGroupFileInfo(std::string refresh, GroupFileList& list, SELF_TOOLKIT::CAutoPtr<CGroupInfo>& group,
                          std::string groupId, std::string lower, std::string upper, std::string keyword);

    // ---- department groups and group photos
    void CreateDeptGroup(std::string departmentId);
    void CreateMyDeptGroup(std::string departmentId);
    void CreateOtherDeptGroup(std::string departmentId, std::string ownName);
    // The record's upload key is the request's id; it waits under that key.
    void SendLoadGroupPhotoRequest(SELF_TOOLKIT::CAutoPtr<CTransInfo> info);
    // Null: every stored group whose photo is still to download.
    void DownloadGroupPhoto(SELF_TOOLKIT::CAutoPtr<CGroupInfo> group);
    // The transfer layer's report of a "group_photo" record (its thread).
    void PhotoTransCallbackFunc(const char* kind, CTransInfo* info, int code);
    // Uploads whose address is still awaited (tests).
    size_t PendingPhotoUploads();

    // ---- group system messages and exit
    void OnSystemGroupMsg(const std::string& name, const std::string& text, void* data);
    int ExitAppRemoveGroupTempMember();

    // The slots the constructor took, in registration order (tests).
    std::list<std::pair<int, std::string>> Registrations() const { return m_registrations; }
    SELF_TOOLKIT::CAutoPtr<COADatabase> GetDatabase();
    std::string GetOwnJid();

private:
    struct Awaited {
        std::string ns;
        std::string to;          // bare, lower-case
        bool writesOk = true;    // every store write of the pages so far
        uint64_t serial = 0;
    };

    void RegistIQCallBack(const char* ns);
    std::string GetPackId();
    // Builds iq > query(ns), hands the query to fill, sends; the id is
    // awaited when the namespace is one of ours.
    void SendQuery(const char* type, const std::string& id, const std::string& from, const std::string& to,
                   const char* ns, gloox::Tag* content, bool await = true);
    gloox::Tag* NewQuery(const char* ns);
    std::string Stamp(const std::string& type, const std::string& typeId);
    bool WriteStamp(const std::string& type, const std::string& typeId, const std::string& value);

    // dispatch (under the reply lock)
    bool AcceptSender(const gloox::Tag* stanza, const std::string& type, const std::string& ns,
                      Awaited* request, bool* isAnswer);
    void ForgetAwaited(const std::string& id);
    void MarkWritesFailed(const std::string& id);
    bool WritesOk(const std::string& id);
    void HandleError(const std::string& ns, const gloox::Tag* stanza);
    void HandleAnswer(const std::string& ns, const std::string& id, const gloox::Tag* stanza);
    // The store forgets a group the user left or dissolved.
    void ForgetGroup(const std::string& groupId);
    void handleGroupInfoError(const gloox::Tag* stanza);
    void handleAccGroup(const gloox::Tag* stanza);
    void handleGroupUpdateNick(const std::string& result, const gloox::Tag* stanza);
    void handleGroupInfo(const std::string& id, const gloox::Tag* stanza);
    void handleGroupMember(const std::string& id, const gloox::Tag* stanza);
    void handleGroupFile(const std::string& id, const gloox::Tag* stanza);
    void ContinueMemberChain(bool restart);
    void SetGroupPhoto(CGroupInfo* group);
    void handleDeptGroupInfo(const gloox::Tag* stanza);
    void handlePhotoAnswer(const std::string& id, const gloox::Tag* stanza);
    bool AcceptPhotoSender(const gloox::Tag* stanza, const std::string& type);
    std::string LocalText(int which);

    // ---- fields
    std::mutex m_stateMutex;  // store and own JID
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_database;
    std::string m_ownJid;
    // Group photo uploads whose address is awaited, by upload key (= IQ id).
    std::mutex m_photoMutex;
    std::map<std::string, SELF_TOOLKIT::CAutoPtr<CTransInfo>> m_photoUploads;
    CMainBus m_main;
    std::list<std::pair<int, std::string>> m_registrations;
    std::mutex m_sinkMutex;  // held while the sink runs
    const void* m_photoSinkOwner = nullptr;
    PhotoUploadedSink m_photoSink;
    GroupMemberInfoList m_pendingMembers;  // under the reply lock
    std::atomic<CGlobalization*> m_globalization{nullptr};

    std::mutex m_awaitMutex;
    std::map<std::string, Awaited> m_awaited;
    uint64_t m_awaitSerial = 0;
    CHookSlots m_hooks;  // after what its handler uses
};

// The handler registered with the session for every group namespace.
int GroupIqCallback(void* context, const gloox::Tag* stanza);

// The only way to make the group client (once, by the main program).
SELF_TOOLKIT::CAutoPtr<CGroupManage> LoadGroupManage();
