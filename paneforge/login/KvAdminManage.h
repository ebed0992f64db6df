// The administrator console's protocol client: notice-sender accounts, the
// own password, locked accounts, the organisation's group settings and the
// OA authentication, over "jabber:iq:access". Every outcome is raised as a
// word of the hook "hook_kvadmin". The server decides who may do any of it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "OADatabase.h"
#include "SelfToolkit.h"

namespace gloox {
class Tag;
}

// A notice-sender account; the member id is the key of every account map.
class CAccNotice : public SELF_TOOLKIT::CBaseRef {
public:
    std::string memberId;
    std::string name;   // filled from the store when the JSON is made
    std::string jid;    // likewise
    std::string range;  // passed through as the page and the server give it
    int32_t fileNum = 0;
    int32_t fileSize = 0;
};

// A locked user account, keyed by its JID.
class CLockUser : public SELF_TOOLKIT::CBaseRef {
public:
    std::string jid;
    std::string name;
    std::string department;
    std::string lockTime;  // "Y-M-D h:m", local time, as the server sends it
};

// A member of the group-permission lists (member id, name, JID).
class CUserInfo : public SELF_TOOLKIT::CBaseRef {
public:
    std::string memberId;
    std::string name;
    std::string jid;
};

using AccNoticeMap = std::map<std::string, SELF_TOOLKIT::CAutoPtr<CAccNotice>>;
using LockUserMap = std::map<std::string, SELF_TOOLKIT::CAutoPtr<CLockUser>>;
using UserInfoMap = std::map<std::string, SELF_TOOLKIT::CAutoPtr<CUserInfo>>;

class CKvAdminManage : public SELF_TOOLKIT::CBaseRef {
public:
    CKvAdminManage();
    ~CKvAdminManage();
    CKvAdminManage(const CKvAdminManage&) = delete;
    CKvAdminManage& operator=(const CKvAdminManage&) = delete;

    void loginOk(COADatabase* database);
    void logOut();

    // ---- requests (none waits for its answer)
    void SendXMLAccAddNotice(SELF_TOOLKIT::CAutoPtr<CAccNotice> account);
    void SendXMLAccDelNotice(std::string memberId);
    void SendXMLAccNotice();
    void SendXMLAccGetOaAuth();
    void SendXMLAccSetOaAuth(std::string enabled, std::string address);
    // Both passwords go as typed (the server checks them), only over the
    // session; they are never traced.
    void SendXMLAccChangPwd(std::string oldPassword, std::string newPassword);
    void SendXMLAccUnLockUser(std::string user);
    void SendXMLAccLockUserList();
    void SendXMLAccGroupStatus();
    void SendXMLAccSetGroupStatusXML(const std::string& id, const std::string& status, const std::string& range,
                                     const std::string& members, const std::string& supMembers);
    void SetGroupStatus(const std::string& status);
    void setGroupPermission(const std::string& range, const std::string& members);
    void setSupGroupPermission(const std::string& supMembers);

    // ---- replies (session thread)
    static int KvAdminIqCallback(void* user, const gloox::Tag* stanza);
    int handleXml(void* user, const gloox::Tag* stanza);
    void handleXMLAccAddNotice(const std::string& type, const gloox::Tag* organization);
    void handleXMLAccDelNotice(const std::string& type, const gloox::Tag* organization);
    void handleXMLAccNotice(const std::string& type, const gloox::Tag* organization);
    void handleXMLAccChangPwd(const std::string& type, const gloox::Tag* organization);
    void handleXMLAccUnLockUser(const std::string& type, const gloox::Tag* organization);
    void handleXMLAccLockUserList(const std::string& type, const gloox::Tag* organization);
    void handleXMLAccGroupStatus(const std::string& type, const gloox::Tag* organization);
    void handleXMLAccGroupStatusSet(const std::string& type, const gloox::Tag* iq);
    void handleXMLAccGetOaAuth(const std::string& type, const gloox::Tag* organization);
    void handleXMLAccSetOaAuth(const std::string& type, const gloox::Tag* organization);

    // ---- the console's reads
    // Starts a save of the whole list: additions first, then removals, one
    // request after each reply.
    void AddNoticeAccList(const AccNoticeMap& wanted);
    std::string GetAllNoticeAcc();
    // The console's JSON texts: {"ITEM":[...],"STATE":"ok"}.
    std::string MakeJson(AccNoticeMap accounts);
    std::string MakeJson(LockUserMap users);
    std::string GetGroupPriv();
    std::string GetGroupStatus();

    // Copies for the console and tests.
    AccNoticeMap NoticeAccounts();
    LockUserMap LockedUsers();
    UserInfoMap GroupMembers();
    UserInfoMap SupMembers();
    std::string GroupMembersText();
    std::string SupMembersText();
    std::string GroupRange();
    size_t OutstandingRequests();

    // Later lock first; a time that does not read sorts after every one
    // that does; equal times keep their order.
    static void SortLockUsers(std::vector<SELF_TOOLKIT::CAutoPtr<CLockUser>>& users);

private:
    struct Request {
        std::string ns;
        std::string memberId;  // add and delete of a notice account
        SELF_TOOLKIT::CAutoPtr<CAccNotice> account;
    };
    // Sends query/organization(ns) with the children; the id is kept as
    // outstanding for ns. False when no session took it.
    bool Send(const char* type, const std::string& id, const char* ns,
              const std::vector<std::pair<std::string, std::string>>& children, Request request);
    void ForgetRequest(const std::string& id, const std::string& ns);
    bool TakeRequest(const std::string& id, const std::string& ns, Request* out);
    void ContinueSave();
    SELF_TOOLKIT::CAutoPtr<COADatabase> Store();
    void FillFromStore(CUserInfo* user, COADatabase* db);
    static void SplitMembers(const std::string& text, UserInfoMap& into);

    int m_iqId = -1;
    // Guards every field below; never held while sending or raising a hook.
    std::mutex m_lock;
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_database;
    AccNoticeMap m_notices;
    AccNoticeMap m_pendingAdd;
    AccNoticeMap m_pendingDel;
    std::string m_groupStatus;
    std::string m_groupRange;
    UserInfoMap m_groupMembers;
    std::string m_groupMembersText;
    UserInfoMap m_supMembers;
    std::string m_supMembersText;
    LockUserMap m_lockUsers;
    std::multimap<std::string, Request> m_outstanding;  // packet id -> request
};
