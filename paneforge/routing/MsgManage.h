// The one receiver of every message stanza of the session: keeps the known
// types, acknowledges them to the server and routes them to the store, the
// chat manager, the main panel's recent list, the OA message manager and
// the hooks. Until the offline worker runs after a login, kept messages are
// only queued; the worker hands them over in one go.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "ChatMsg.h"
#include "ManagerParts.h"
#include "NoticeMsg.h"
#include "OADatabase.h"
#include "OaMsg.h"
#include "SelfToolkit.h"
#include "SystemMsg.h"

namespace gloox {
class Tag;
}
class CChatWndManage;
class CMainPanelWndDLL;
class COaMsgManage;

// The main program's organisation function (kind, text, text, context).
typedef void (*MsgOrgCallbackType)(std::string kind, std::string a, std::string b, void* context);

class CMsgManage : public SELF_TOOLKIT::CBaseRef {
public:
    CMsgManage();
    // A copy shares the lock and the records, and does not own the handler
    // slot it copied: only the original unregisters it.
    CMsgManage(const CMsgManage& other);
    CMsgManage& operator=(const CMsgManage& other);
    ~CMsgManage();

    void regCDatabase(COADatabase* db);
    void regMainPanelWndManage(CMainPanelWndDLL* panel);
    void regChatWndManage(CChatWndManage* chat);
    void regOaMsgManage(COaMsgManage* oa);
    void SetMainCallbackFunc(MainBusFunc fn);
    void SetOrgCallbackFunc(MsgOrgCallbackType fn);

    // Registers the message handler under the first free id.
    void regXm();
    // Starts the offline worker (once per login).
    void loginOK();
    // Stops a drain in progress, empties the queues and lets go of the
    // store and the OA message manager; back to queueing.
    void logOut();

    // One message element (session thread); always 0.
    int msgCallback(void* user, const gloox::Tag* stanza);
    // The offline worker.
    void MythreadPostMessage();

    int Slot() const { return m_slot; }
    bool OwnsSlot() const { return m_ownsSlot; }
    bool IsLive() const { return m_bLive.load(); }
    // Queued messages of the six lists (tests).
    size_t QueuedCount();

private:
    // true: the type is none of the kept ones.
    static bool filterMsgType(const std::string& type);
    void sendResMsgPack(const std::string& from, const std::string& to, const std::string& id);
    // The acknowledgement of a queued record, sent once the drain has stored
    // it (record null: nothing to store; oaId: an OA message the main panel
    // stores).
    void QueueAck(const std::string& from, const std::string& to, const std::string& id, const void* record,
                  const std::string& oaId = std::string());
    // The end of a drain: each queued acknowledgement whose record is stored.
    void SendQueuedAcks();
    // Marks a received record unstored when the store does not hold the row
    // the chat manager was to write for it.
    void NoteChatStored(const CChatMsg& message);
    void resolveChat(SELF_TOOLKIT::CAutoPtr<CChatMsg> message, bool offline);
    void sendGroupMsg(SELF_TOOLKIT::CAutoPtr<CGroupChatMsg> message, bool offline);
    void resolveSystemMsg(CSystemMsg* event);
    void resolveGroupSystemMsg(CGroupChatMsg* message);
    void resolveReadOaMsg(std::list<std::string> entries);
    void filterGroupUnlineMsgTytpe(std::list<SELF_TOOLKIT::CAutoPtr<CGroupChatMsg>>& in,
                                   std::list<SELF_TOOLKIT::CAutoPtr<CGroupChatMsg>>& out);
    void DeleteNotice(const std::string& id, bool sent);

    void HandleError(const gloox::Tag* stanza, const std::string& from, bool fromUser, bool fromGroup);
    void HandleNoticeLive(SELF_TOOLKIT::CAutoPtr<NoticeMsg> notice);
    void HandleGroupLive(const gloox::Tag* stanza, const std::string& type);
    // The creator renaming of a group event, then resolveSystemMsg.
    void DeliverSystemEvent(SELF_TOOLKIT::CAutoPtr<CSystemMsg> event);
    void StoreGroupFile(const CGroupChatMsg& message);
    static std::list<std::string> ReadEntries(const gloox::Tag* stanza);
    // The link of a notice body in the content folder; empty when refused.
    static std::string NoticeLink(const std::string& body);
    void ClearQueues();
    bool Stopping() const { return m_bLoggingOut.load(); }

    SELF_TOOLKIT::CAutoPtr<COADatabase> m_pDb;
    SELF_TOOLKIT::CAutoPtr<CMainPanelWndDLL> m_pMainPanel;
    SELF_TOOLKIT::CAutoPtr<CChatWndManage> m_pChat;
    SELF_TOOLKIT::CAutoPtr<COaMsgManage> m_pOaMsgManage;
    int m_slot = -1;
    bool m_ownsSlot = false;
    std::list<SELF_TOOLKIT::CAutoPtr<CChatMsg>> m_offlineChat;
    std::list<SELF_TOOLKIT::CAutoPtr<CGroupChatMsg>> m_offlineGroup;
    std::list<SELF_TOOLKIT::CAutoPtr<COaMsg>> m_offlineOa;
    std::list<SELF_TOOLKIT::CAutoPtr<CSystemMsg>> m_offlineSystem;
    std::atomic<bool> m_bLive{false};
    std::list<std::string> m_offlineRead;
    std::list<SELF_TOOLKIT::CAutoPtr<NoticeMsg>> m_offlineNotice;
    // Acknowledgements of queued records: a message is acknowledged only
    // once it is stored, so the server keeps what a crash or a cut loses.
    struct PendingAck {
        std::string from, to, id;
        const void* record = nullptr;
        std::string oaId;
    };
    std::list<PendingAck> m_pendingAcks;
    // Records of this dispatch or drain whose store write failed.
    std::set<const void*> m_unstored;
    // The session's bare JID when the first of the queued messages came.
    std::string m_queueOwner;
    // The dispatcher and the worker hold it for their whole run and call the
    // chat manager, the main panel, the OA manager, the store and the hooks
    // under it. None of those may call back into this object or wait for the
    // UI thread (they post), or the session thread and the worker deadlock.
    // Copies share it.
    std::unique_ptr<SELF_TOOLKIT::CLockObj> m_pLock;
    CMainBus m_main;
    std::atomic<MsgOrgCallbackType> m_pfnOrgCallback{nullptr};

    // Checked by the worker between messages: a logout stops the drain.
    std::atomic<bool> m_bLoggingOut{false};
    // The worker of this object (never copied); joined by the next
    // loginOK, by logOut and by the destructor.
    std::thread m_worker;
};

// The handler given to the session: msgCallback on the object in user.
int MsgCallbackThunk(void* user, const gloox::Tag* stanza);
// Thread procedure: runs the worker of the object, when there is one.
uint32_t MsgPostThread(void* object);
