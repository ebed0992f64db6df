// The notice protocol client: sends notices, withdrawals, rights and new-id
// requests to the company's notice component and turns its replies into
// store updates and hook events. It has no window.
//
// Threads: replies arrive on the session thread; the senders run on their
// callers' threads. Only replies from the notice component (or a notice's
// own address on it) to a request still awaited are handled.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "OADatabase.h"
#include "SelfToolkit.h"

namespace gloox {
class Tag;
}
struct ThreadParam;

class CNoticeManage : public SELF_TOOLKIT::CBaseRef {
public:
    CNoticeManage();
    ~CNoticeManage();
    // Member-wise copies: the store is shared, the handler slot is copied
    // but not owned, so only the original unregisters it.
    CNoticeManage(const CNoticeManage& other);
    CNoticeManage& operator=(const CNoticeManage& other);
    bool OwnsSlot() const { return m_ownsSlot; }

    void LoginOk(const std::string& jid, COADatabase* db);
    void Logout();
    int AsyncCallView(ThreadParam* param);

    void SendXMLNotice(SELF_TOOLKIT::CAutoPtr<NoticeMsg> notice);
    void SendXMLDelete(const std::string& id);
    void SendXMLAccess();
    void SendXMLGetNoticeId();

    int handleXml(void* user, const gloox::Tag* stanza);

    void DeleteNotice(const std::string& id, bool sent);
    void SaveNotice(NoticeMsg& notice);

    COADatabase* GetDb();
    int GetFileNumber() const { return m_fileNum.load(); }
    int GetFileSize() const { return m_fileSize.load(); }
    std::string GetNoticeAcc();

    char* MakeOrgJson(UnitAndDepartmentList& nodes, MemberInfoList& members, const std::string& item,
                      const std::string& parent);
    char* GetAllAccount();
    char* GetMyUnit();
    char* GetMyDept();
    char* GetMyMainUnit();
    char* GetNextDept(const std::string& id);
    char* GetDeptOrUnitInfo(const std::string& id);
    char* GetUnitNextAllDept(const std::string& id);

    // The folder attachments are downloaded to; DeleteNotice removes files
    // there too. Empty: the documents root's "file/" folder.
    void SetDownloadFolder(const std::string& folder);
    std::string DownloadFolder();

    int Slot() const { return m_slot; }

private:
    int handleNoticeSend(const std::string& type, const gloox::Tag* stanza);
    int handleNoticeDele(const std::string& id);
    int handleNoticeAccess(const gloox::Tag* stanza);
    int handleNoticeGetNoticeId(const gloox::Tag* stanza);

    SELF_TOOLKIT::CAutoPtr<COADatabase> Db();
    // Remembers a request; the reply must name this id.
    void Await(const std::string& id, const std::string& ns, const std::string& noticeId);
    // Takes the awaited request of that id when its namespace matches.
    bool TakeAwaited(const std::string& id, const std::string& ns, std::string* noticeId);
    // True for files this client may remove: regular files directly inside
    // one of its notice folders or the download folder.
    bool Removable(const std::string& path);
    void RemoveRecordedFile(const std::string& path);

    std::string m_jid;
    std::mutex m_dbLock;
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_pDb;
    int m_slot = -1;
    bool m_ownsSlot = false;
    void CopyFrom(const CNoticeManage& other);
    std::mutex m_accLock;
    std::string m_noticeAcc;
    std::atomic<int32_t> m_fileNum{5};
    std::atomic<int32_t> m_fileSize{50};

    struct Awaited {
        std::string ns;
        std::string noticeId;
    };
    std::mutex m_awaitLock;
    std::map<std::string, Awaited> m_awaited;
    std::mutex m_folderLock;
    std::string m_downloadFolder;
};

// The notice folders under the data root ("content", "draft", "attachment"),
// created 0700; each ends with "/". Empty when it cannot be made.
std::string GetNoticeDir(const std::string& which);

int NoticeIqCallback(void* user, const gloox::Tag* stanza);
uint32_t NoticeAsyncCallThread(void* param);
