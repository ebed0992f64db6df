// Incoming-message dispatch and the offline worker.
#include "MsgManage.h"

#include <gloox/tag.h>

#include "MessageBody.h"
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "ChatWndManage.h"
#include "Deployment.h"
#include "GroupRecords.h"
#include "MainPanelWnd.h"
#include "NoticeManage.h"
#include "OaMsgManage.h"
#include "OrgRecords.h"
#include "RecentlyMsg.h"
#include "SafeFileName.h"
#include "TextHelpers.h"
#include "UserFolders.h"
#include "Wirelink.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;

namespace {

// Types that msgCallback lets past filterMsgType; a stanza with another type is dropped with a
// trace and no acknowledgement. A new type has to be entered here before a branch further down can
// see it, and a new group event in kGroupEvents as well.
const char* const kKeptTypes[] = {
    "server_res",       "chat",          "groupchat",         "oamsg",
    "oamsg_read",       "filetrans",     "filetrans_result",  "add_group",
    "kitout_group",     "no_tip_add_group", "no_tip_kitout_group", "no_tip_destroy_group",
    "destroy_group",    "group_info_update", "group_info_notice_update", "exit_group",
    "group_delete_file", "update_nick",  "cancel_file_re",    "cancel_file",
    "notice",           "microtalk",     "image",             "vcard",
    "error",            "cancel_chat_re", "cancel_chat"};

// These become CSystemMsg records instead of group chat messages, both live and while queued. The
// exception is a group_info_update that has a "type" child, which msgCallback and HandleGroupLive
// read as a CGroupChatMsg. update_nick and group_delete_file are deliberately tested apart from
// this list.
const char* const kGroupEvents[] = {"add_group",          "kitout_group",         "no_tip_add_group",
                                    "no_tip_kitout_group", "no_tip_destroy_group", "destroy_group",
                                    "group_info_update",  "group_info_notice_update", "exit_group"};

bool IsGroupEvent(const std::string& type) {
    for (const char* t : kGroupEvents)
        if (type == t) return true;
    return false;
}

// Recalls that name a message by its stanza id. cancel_file is not one of them: it names a file id
// and marks the offer instead of removing the message.
bool IsCancel(const std::string& type) { return type == "cancel_chat" || type == "cancel_chat_re"; }

// The unsigned char parameter matters: std::tolower on a negative char is undefined, and the bytes
// of a UTF-8 name can be negative.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The form in which addresses are compared here: "Ann@Host/pc" becomes "ann@host". Without a slash
// find returns npos, so substr keeps the whole text.
std::string BareOf(const std::string& jid) { return Lower(jid.substr(0, jid.find('/'))); }

// The OA system numbers its messages; the store keys them by a 64-bit
// integer. Any other id would be stored as text or rounded (two could then
// collide), and leading zeros would not be read back.
bool IsOaMessageId(const std::string& id) {
    // At most 19 digits get through, the length of the largest signed 64-bit number.
    if (id.empty() || id.size() > 19 || id.find_first_not_of("0123456789") != std::string::npos) return false;
    if (id.size() > 1 && id[0] == '0') return false;
    // Two digit strings of equal length without leading zeros compare as text just as they do as
    // numbers, so no conversion that could overflow is needed. "9223372036854775807" passes and
    // "9223372036854775808" does not; shorter ids fit anyway.
    return id.size() < 19 || id <= "9223372036854775807";
}

// A decimal number at the start of the text; 0 when there is none.
long LeadingNumber(const std::string& text) {
    // strtol alone would skip leading blanks and take a sign. With this test " 5" and "-3" give 0,
    // while "12abc" gives 12.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return 0;
    return std::strtol(text.c_str(), nullptr, 10);
}

// The conversation a queued message belongs to: its group, else its peer.
std::string ConversationOf(const CChatMsg& m) {
    // The dynamic type decides, so a group record seen through a CChatMsg reference still yields
    // its group. The result is lower-cased but keeps a resource if the address has one, so compare
    // it only with other results of this function.
    if (const auto* g = dynamic_cast<const CGroupChatMsg*>(&m)) return Lower(g->groupJid);
    return Lower(m.otherJid);
}

// A bounce that says the addressee does not exist (any more).
bool AddresseeGone(const gloox::Tag* stanza) {
    const gloox::Tag* error = stanza->findChild("error");
    if (!error) return false;
    if (error->findAttribute("code") == "404") return true;
    return error->findChild("item-not-found") != nullptr || error->findChild("gone") != nullptr;
}

// realpath resolves links and "..", so two spellings of one folder compare equal. A path that does
// not exist gives an empty string, which callers must not accept as a match.
std::string RealFolder(const std::string& path) {
    char buf[PATH_MAX];
    if (path.empty() || !realpath(path.c_str(), buf)) return std::string();
    return buf;
}

}  // namespace

// The plain function that regXm registers; user is the CMsgManage passed along with it, so that
// object must stay alive until its slot is unregistered.
int MsgCallbackThunk(void* user, const gloox::Tag* stanza) {
    if (!user) return 0;
    return static_cast<CMsgManage*>(user)->msgCallback(user, stanza);
}

// Body of the worker thread started by loginOK. The object must outlive it, which the joins in
// logOut and the destructor ensure.
uint32_t MsgPostThread(void* object) {
    if (object) static_cast<CMsgManage*>(object)->MythreadPostMessage();
    return 0;
}

// ---------------------------------------------------------------- life and wiring

CMsgManage::CMsgManage() : m_pLock(new SELF_TOOLKIT::CLockObj()) {}

// A copy takes over the queues, the pending acknowledgements and the slot number, but m_ownsSlot
// is false: the slot still calls the original, and the copy's destructor must not unregister it.
// The worker thread is not copied either.
CMsgManage::CMsgManage(const CMsgManage& other) : CBaseRef(other), m_pLock(new SELF_TOOLKIT::CLockObj(*other.m_pLock)) {
    CMyAutoLock lock(m_pLock.get());
    m_pDb = other.m_pDb;
    m_pMainPanel = other.m_pMainPanel;
    m_pChat = other.m_pChat;
    m_pOaMsgManage = other.m_pOaMsgManage;
    m_slot = other.m_slot;
    m_ownsSlot = false;
    m_offlineChat = other.m_offlineChat;
    m_offlineGroup = other.m_offlineGroup;
    m_offlineOa = other.m_offlineOa;
    m_offlineSystem = other.m_offlineSystem;
    m_bLive = other.m_bLive.load();
    m_offlineRead = other.m_offlineRead;
    m_offlineNotice = other.m_offlineNotice;
    m_pendingAcks = other.m_pendingAcks;
    m_queueOwner = other.m_queueOwner;
    m_main.Set(other.m_main.Get());
    m_pfnOrgCallback = other.m_pfnOrgCallback.load();
}

CMsgManage& CMsgManage::operator=(const CMsgManage& other) {
    // Without this test a self-assignment would unregister the object's own slot and then give up
    // ownership of it.
    if (this == &other) return *this;
    // The slot this object registered would otherwise call a handler that
    // no longer owns it.
    if (m_ownsSlot && m_slot >= 0) wirelink_unregistMessage(m_slot);
    m_pLock.reset(new SELF_TOOLKIT::CLockObj(*other.m_pLock));
    CMyAutoLock lock(m_pLock.get());
    m_pDb = other.m_pDb;
    m_pMainPanel = other.m_pMainPanel;
    m_pChat = other.m_pChat;
    m_pOaMsgManage = other.m_pOaMsgManage;
    m_slot = other.m_slot;
    m_ownsSlot = false;
    m_offlineChat = other.m_offlineChat;
    m_offlineGroup = other.m_offlineGroup;
    m_offlineOa = other.m_offlineOa;
    m_offlineSystem = other.m_offlineSystem;
    m_bLive = other.m_bLive.load();
    m_offlineRead = other.m_offlineRead;
    m_offlineNotice = other.m_offlineNotice;
    m_pendingAcks = other.m_pendingAcks;
    m_queueOwner = other.m_queueOwner;
    m_main.Set(other.m_main.Get());
    m_pfnOrgCallback = other.m_pfnOrgCallback.load();
    return *this;
}

CMsgManage::~CMsgManage() {
    // Once the unregister returns no call is in progress or to come.
    if (m_ownsSlot && m_slot >= 0) wirelink_unregistMessage(m_slot);
    // The flag comes before the join so that a drain in progress ends at its next check instead of
    // running through. The join itself is required: destroying a std::thread that is still
    // joinable terminates the process.
    m_bLoggingOut = true;
    if (m_worker.joinable()) m_worker.join();
}

void CMsgManage::regCDatabase(COADatabase* db) {
    CMyAutoLock lock(m_pLock.get());
    // Messages queued for another user never reach this user's store.
    const std::string user = db ? BareOf(db->GetUserJid()) : std::string();
    // m_queueOwner is set by msgCallback when the first message enters empty queues. Both names
    // have to be known before anything is dropped; if either is empty the queues stay. Both sides
    // went through BareOf, so case and resource do not make the same user look like another.
    if (!m_queueOwner.empty() && !user.empty() && m_queueOwner != user) {
        SELF_TRACE(2, "messages: %zu queued messages of another user dropped", QueuedCount());
        ClearQueues();
    }
    m_pDb = db;
}

void CMsgManage::regMainPanelWndManage(CMainPanelWndDLL* panel) {
    CMyAutoLock lock(m_pLock.get());
    m_pMainPanel = panel;
}

void CMsgManage::regChatWndManage(CChatWndManage* chat) {
    CMyAutoLock lock(m_pLock.get());
    m_pChat = chat;
}

void CMsgManage::regOaMsgManage(COaMsgManage* oa) {
    CMyAutoLock lock(m_pLock.get());
    m_pOaMsgManage = oa;
}

void CMsgManage::SetMainCallbackFunc(MainBusFunc fn) { m_main.Set(fn); }
void CMsgManage::SetOrgCallbackFunc(MsgOrgCallbackType fn) { m_pfnOrgCallback = fn; }

// Tries the ids 0 to 999 in turn and keeps the first one wirelink accepts with 0: if 0 and 1 are
// taken, the slot is 2. A further call does nothing while this object owns a slot, so stanzas are
// not delivered to it twice.
void CMsgManage::regXm() {
    if (m_ownsSlot) return;
    for (int i = 0; i < 1000; ++i) {
        if (wirelink_registMessage(i, &MsgCallbackThunk, this) == 0) {
            m_slot = i;
            m_ownsSlot = true;
            return;
        }
    }
    SELF_TRACE(1, "messages: no free handler id");
}

void CMsgManage::loginOK() {
    // Assigning to a std::thread that is still joinable terminates the process, so the worker of
    // an earlier login is joined first. The logout flag is lowered only after that, or the old
    // worker could miss it and carry on.
    if (m_worker.joinable()) m_worker.join();
    m_bLoggingOut = false;
    try {
        m_worker = std::thread(&MsgPostThread, this);
    } catch (const std::exception&) {
        SELF_TRACE(1, "messages: the offline worker could not be started");
    }
}

// The flag is raised before the lock is taken because the worker holds the lock for its whole
// drain; the lock is free only once the worker has noticed the flag. The stores and managers are
// then released with no drain under way.
void CMsgManage::logOut() {
    m_bLoggingOut = true;  // the worker stops at its next message
    {
        CMyAutoLock lock(m_pLock.get());
        m_bLive = false;
        ClearQueues();
        m_pDb = CAutoPtr<COADatabase>();
        m_pOaMsgManage = CAutoPtr<COaMsgManage>();
    }
    // Joined outside the locked block: a worker that has not yet got the lock needs it in order to
    // return, and joining while holding it would deadlock. Such a worker finds the flag raised and
    // leaves before it sets m_bLive.
    if (m_worker.joinable()) m_worker.join();
}

// regCDatabase calls this while it already holds the lock, so the lock must let the same thread
// enter again.
size_t CMsgManage::QueuedCount() {
    CMyAutoLock lock(m_pLock.get());
    return m_offlineChat.size() + m_offlineGroup.size() + m_offlineOa.size() + m_offlineSystem.size() +
           m_offlineRead.size() + m_offlineNotice.size();
}

// The caller holds the lock. The pending acknowledgements go together with the messages they stand
// for: sending one after its message was discarded would tell the server that the message was
// stored.
void CMsgManage::ClearQueues() {
    m_offlineChat.clear();
    m_offlineGroup.clear();
    m_offlineOa.clear();
    m_offlineSystem.clear();
    m_offlineRead.clear();
    m_offlineNotice.clear();
    m_pendingAcks.clear();
    m_queueOwner.clear();
}

// ---------------------------------------------------------------- dispatch

bool CMsgManage::filterMsgType(const std::string& type) {
    // The result answers "filter it out?": false for a kept type, true for anything else, the
    // empty type included. The match is exact, so case matters.
    for (const char* t : kKeptTypes)
        if (type == t) return false;
    return true;
}

// from and to are those of the acknowledgement, so callers pass the stanza's two addresses
// swapped. The id is the received stanza's own.
void CMsgManage::sendResMsgPack(const std::string& from, const std::string& to, const std::string& id) {
    gloox::Tag* ack = new gloox::Tag("message");
    ack->addAttribute("type", "client_res");
    ack->addAttribute("from", from);
    ack->addAttribute("to", to);
    ack->addAttribute("id", id);
    wirelink_sendTag(ack);
}

// record serves only as a key to look up in m_unstored and is not dereferenced, so it may outlive
// the queued object. oaId is filled for OA messages alone, whose storage is checked by id instead.
void CMsgManage::QueueAck(const std::string& from, const std::string& to, const std::string& id, const void* record,
                          const std::string& oaId) {
    m_pendingAcks.push_back(PendingAck{from, to, id, record, oaId});
}

// Runs at the end of a complete drain. An entry is passed over if its record was noted in
// m_unstored or the store does not have its OA message. Passed-over entries are forgotten too:
// without an acknowledgement the server hands the message over again.
void CMsgManage::SendQueuedAcks() {
    CAutoPtr<COADatabase> db = m_pDb;
    for (const PendingAck& a : m_pendingAcks) {
        if (a.record && m_unstored.count(a.record)) continue;
        if (!a.oaId.empty() && db && !db->HasReceivedOaMsg(a.oaId)) continue;
        sendResMsgPack(a.from, a.to, a.id);
    }
    m_pendingAcks.clear();
    m_unstored.clear();
}

void CMsgManage::NoteChatStored(const CChatMsg& m) {
    // The kinds whose row is read back after the chat manager had them. For other kinds, or a
    // message without an id, nothing is noted, so their acknowledgement is not held up.
    static const char* const kRowKinds[] = {"chat", "groupchat", "filetrans", "image", "microtalk", "vcard",
                                            "update_nick", "cancel_file_re"};
    if (m.extend2.empty() ||
        std::none_of(std::begin(kRowKinds), std::end(kRowKinds), [&](const char* k) { return m.msgType == k; }))
        return;
    CAutoPtr<COADatabase> db = m_pDb;
    if (!db) return;
    // Read back rather than trusted: the row is what the acknowledgement
    // promises the server.
    bool stored = false;
    const auto* group = dynamic_cast<const CGroupChatMsg*>(&m);
    if (IsGroupJid(m.otherJid)) {
        if (group) {
            // In a group the id alone is not enough: the group, the writing member and the id
            // together find the row. IsSameMessage then rules out an older, different message that
            // used the same id.
            CAutoPtr<CGroupChatMsg> row = db->selectGroupMsgFrom(group->groupJid, group->fromJid, m.extend2);
            stored = row && IsSameMessage(*row, m);
        }
    } else {
        CAutoPtr<CChatMsg> row = db->selectChatMsgFrom(m.fromJid, m.extend2);
        stored = row && IsSameMessage(*row, m);
    }
    if (!stored) {
        SELF_TRACE(1, "messages: message %s from %s was not stored and stays unacknowledged", m.extend2.c_str(),
                   m.fromJid.c_str());
        // The key is the address of the CChatMsg part. msgCallback casts to const CChatMsg* before
        // it queues a record, so both addresses agree for group messages too; a cast from the
        // derived type straight to void* might not.
        m_unstored.insert(static_cast<const void*>(&m));
    }
}

// Handles one stanza under the lock from start to end. Unusable stanzas, errors and receipts leave
// first; then comes the sender check for pushes, then either queueing (before the drain has begun)
// or the duplicate check and live handling. Each path returns 0, so the result says nothing about
// success.
int CMsgManage::msgCallback(void*, const gloox::Tag* stanza) {
    if (!stanza) return 0;
    CMyAutoLock lock(m_pLock.get());
    std::string type = stanza->findAttribute("type");
    const std::string from = stanza->findAttribute("from");
    const std::string to = stanza->findAttribute("to");
    const std::string id = stanza->findAttribute("id");
    const std::string domain = JidDomain(from);
    const std::string userDomain = GetUserDomain();
    // An address without a domain is neither a user's nor a group's. Later branches test fromUser
    // first and take fromGroup as the alternative.
    const bool fromUser = !domain.empty() && domain == userDomain;
    const bool fromGroup = !domain.empty() && IsGroupJid(from);
    // A message without a type is a "normal" one (RFC 6121): a person's
    // text of that kind is read as a chat text.
    const bool normal = type.empty() || type == "normal";
    if (normal && fromUser && !fromGroup) type = "chat";
    if (filterMsgType(type)) {
        SELF_TRACE(2, "messages: a message of type \"%s\" from %s is not one of ours and is dropped", type.c_str(),
                   from.c_str());
        return 0;
    }
    // What standard clients send beside their texts (chat states, receipts,
    // markers) is a chat message without a body: no message to store, show,
    // count or acknowledge. Nor is a body of white space alone.
    if ((type == "chat" || type == "groupchat") && !HasVisibleText(wirelink_getBody(stanza))) return 0;
    // The record reads its kind from the element: a "normal" text is a chat.
    auto asChat = [&](CChatMsg& m) {
        // Needed after praseXmlTag, which sets msgType from the element. Without it a typeless
        // text would miss the comparisons with "chat" in resolveChat and NoteChatStored.
        if (normal) m.msgType = type;
    };

    // Bounces leave before the acknowledgement is set up and before the queueing branch, so they
    // take effect at once even while the drain is still to come.
    if (type == "error") {
        HandleError(stanza, from, fromUser, fromGroup);
        return 0;
    }
    if (type == "server_res") {
        if (fromUser) {
            CAutoPtr<CChatMsg> m(new CChatMsg());
            m->praseXmlTag(*stanza);
            resolveChat(m, false);
        } else if (fromGroup) {
            CAutoPtr<CGroupChatMsg> m(new CGroupChatMsg());
            m->praseXmlTag(*stanza);
            // A second smart pointer is built on the same raw address. That works only because the
            // reference count lives in the record itself (CBaseRef) and not in the pointer.
            resolveChat(CAutoPtr<CChatMsg>(m.get()), false);
        }
        // A receipt is neither acknowledged nor queued: the chat manager has it.
        return 0;
    }

    // Acknowledged once handled: stored, a duplicate, or dropped on purpose;
    // never before the store has it, and not when its write failed (the
    // server then keeps it and hands it over again). Queued ones at the end
    // of the drain.
    const bool acks = !id.empty() && LeadingNumber(wirelink_getServerInfo("func_version")) >= 1;
    auto ack = [&] {
        if (acks) sendResMsgPack(to, from, id);
    };
    // From here on the set describes this stanza only; the handlers below add to it when a write
    // fails, and the end of the method reads it.
    m_unstored.clear();

    // The company's pushes come only from their service's own address: OA
    // messages and read marks from the server, notices from the server or
    // the notice component (another sub-domain may be anyone's).
    const bool pushAccepted = type == "notice" ? IsServerOwnAddress(from) || IsComponentAddress(from, "notice")
                                               : IsServerOwnAddress(from);
    if ((type == "oamsg" || type == "oamsg_read" || type == "notice") && !pushAccepted) {
        SELF_TRACE(1, "messages: a \"%s\" from %s is not the server's and is dropped", type.c_str(), from.c_str());
        // A push dropped on purpose is acknowledged all the same; otherwise the server would keep
        // offering it.
        ack();
        return 0;
    }

    if (type == "oamsg") {
        const gloox::Tag* mi = stanza->findChild("MI");
        // A missing MI child counts as an empty id, which IsOaMessageId refuses. The test stands
        // before the queueing branch, so queued and live messages obey the same rule.
        if (!IsOaMessageId(mi ? mi->cdata() : std::string())) {
            SELF_TRACE(1, "messages: an OA message whose id is no number of the OA system is dropped");
            ack();
            return 0;
        }
    }

    if (!m_bLive) {
        // All six queues must be empty, so the owner is recorded once, by the first message of a
        // batch. regCDatabase later compares it with the user whose store is attached.
        if (m_offlineChat.empty() && m_offlineGroup.empty() && m_offlineOa.empty() && m_offlineSystem.empty() &&
            m_offlineRead.empty() && m_offlineNotice.empty())
            m_queueOwner = BareOf(wirelink_getJid());
        // Queued in memory is not stored: the acknowledgement waits for the drain.
        const void* record = nullptr;
        // The two ways the drain can learn that a message was not stored: record for kinds whose
        // handler notes failures in m_unstored, oaId for OA messages. Read marks leave both empty
        // and are acknowledged when the drain ends.
        std::string oaId;
        bool queued = true;
        if (type == "oamsg") {
            CAutoPtr<COaMsg> m(new COaMsg());
            m->praseXmlTag(*stanza);
            m_offlineOa.push_back(m);
            record = m.get();
            oaId = m->messageid;
        } else if (type == "oamsg_read") {
            // One stanza can carry several marks. They are unpacked into plain strings now,
            // because the stanza is not kept for the drain.
            for (auto& e : ReadEntries(stanza)) m_offlineRead.push_back(e);
        } else if (type == "notice") {
            CAutoPtr<NoticeMsg> n(new NoticeMsg());
            n->praseXmlTag(*stanza);
            m_offlineNotice.push_back(n);
            record = n.get();
        } else if (fromUser) {
            CAutoPtr<CChatMsg> m(new CChatMsg());
            m->praseXmlTag(*stanza);
            asChat(*m);
            m->isautosendmsg = "true";  // no automatic reply to what came while away
            m_offlineChat.push_back(m);
            record = static_cast<const CChatMsg*>(m.get());
        } else if (fromGroup) {
            // The same split as in HandleGroupLive: events and file deletions become CSystemMsg,
            // the rest CGroupChatMsg. A group_info_update with a "type" child goes to the message
            // queue, where the drain looks for update_nick.
            if (type == "group_delete_file" || (IsGroupEvent(type) && !(type == "group_info_update" &&
                                                                        stanza->findChild("type")))) {
                CAutoPtr<CSystemMsg> e(new CSystemMsg());
                e->praseXmlTag("system_group", *stanza);
                m_offlineSystem.push_back(e);
                record = e.get();
            } else {
                CAutoPtr<CGroupChatMsg> m(new CGroupChatMsg());
                m->praseXmlTag(*stanza);
                m_offlineGroup.push_back(m);
                record = static_cast<const CChatMsg*>(m.get());
            }
        } else {
            // The type is known but the sender is neither a user nor a group, so no queue fits. It
            // is acknowledged at once, since no drain will deal with it.
            queued = false;
        }
        if (!queued)
            ack();
        else if (acks)
            QueueAck(to, from, id, record, oaId);
        return 0;
    }

    // Live: duplicates of what is stored already. An id is its sender's:
    // two people may number their messages alike, so the sender is part of
    // the key (in a group, the group and the member who wrote); and only
    // the same message is one (a file's id may come again with a new file).
    CAutoPtr<COADatabase> db = m_pDb;
    if (!id.empty() && db) {
        if (type == "oamsg") {
            // The store is searched with the stanza's id here, while the save further down is
            // checked with the record's messageid.
            CAutoPtr<COaMsg> stored = db->GetMsgById(id, false);
            if (stored && !stored->messageid.empty()) {
                ack();
                return 0;
            }
        } else if (fromUser && id != "chat" && id != "microtalk_1") {
            // The ids "chat" and "microtalk_1" skip this lookup, so messages carrying them go on
            // to normal handling however often they come.
            CAutoPtr<CChatMsg> stored = db->selectChatMsgFrom(wirelink_getBareFrom(stanza), id);
            if (stored) {
                CChatMsg received;
                received.praseXmlTag(*stanza);
                asChat(received);
                // Equal sender and id are not yet a duplicate; the contents must agree as well. If
                // they differ, control falls through and the stanza is handled as a new message.
                if (IsSameMessage(*stored, received)) {
                    ack();
                    return 0;
                }
            }
        } else if (fromGroup && id != "chat" && id != "microtalk_1") {
            const gloox::Tag* user = stanza->findChild("user");
            CAutoPtr<CGroupChatMsg> stored =
                db->selectGroupMsgFrom(wirelink_getBareFrom(stanza), user ? user->cdata() : std::string(), id);
            if (stored) {
                CGroupChatMsg received;
                received.praseXmlTag(*stanza);
                if (IsSameMessage(*stored, received)) {
                    ack();
                    return 0;
                }
            }
        }
    }

    if (type == "oamsg") {
        CAutoPtr<COaMsg> m(new COaMsg());
        m->praseXmlTag(*stanza);
        if (m_pOaMsgManage) m_pOaMsgManage->SaveOaMessage(m, true);
        // The save's outcome is read from the store. If the message is not there, its address in
        // m_unstored holds back the acknowledgement at the end.
        if (db && !db->HasReceivedOaMsg(m->messageid)) m_unstored.insert(m.get());
    } else if (type == "oamsg_read") {
        resolveReadOaMsg(ReadEntries(stanza));
    } else if (type == "notice") {
        CAutoPtr<NoticeMsg> n(new NoticeMsg());
        n->praseXmlTag(*stanza);
        HandleNoticeLive(n);
    } else if (fromUser) {
        CAutoPtr<CChatMsg> m(new CChatMsg());
        m->praseXmlTag(*stanza);
        asChat(*m);
        // An answer for a file offer already cancelled here has nothing left to update. It is
        // acknowledged, so it does not come back.
        if (type == "filetrans_result" && m_pChat && m_pChat->IsCancelledFileMessage(m)) {
            ack();
            return 0;
        }
        resolveChat(m, false);
    } else if (fromGroup) {
        HandleGroupLive(stanza, type);
    }
    // Anything a handler left in m_unstored means that a write failed, and the stanza stays
    // unacknowledged. The set is emptied afterwards because its addresses may be reused by later
    // records.
    if (m_unstored.empty()) ack();
    m_unstored.clear();
    return 0;
}

void CMsgManage::HandleError(const gloox::Tag* stanza, const std::string& from, bool fromUser, bool fromGroup) {
    const std::string bare = BareOf(from);
    if (fromGroup) {
        const gloox::Tag* error = stanza->findChild("error");
        // Code 301 switches the whole group feature off and tells the hooks; no single group is
        // deleted. HandleGroupLive switches it on again when a group stanza arrives live.
        if (error && error->findAttribute("code") == "301") {
            wirelink_setServerInfo("mod_group", "no");
            hook_RunHookMsg("mod_group_priv", "update", const_cast<char*>("no"));
            return;
        }
        CAutoPtr<CGroupInfo> group(new CGroupInfo());
        group->groupID = bare;
        group->use = "no";
        // The last argument tells the two kinds of deleted item apart: 1 goes with a CGroupInfo, 0
        // with a CMemberInfo further down. The pointer must match it.
        m_main.Call("delete_item", group.get(), 1);
        return;
    }
    if (!fromUser) return;
    // A peer merely offline or a passing fault must not erase directory rows.
    if (!AddresseeGone(stanza)) {
        SELF_TRACE(2, "messages: a bounce from %s that does not say it is gone is dropped", bare.c_str());
        return;
    }
    CAutoPtr<CMemberInfo> member(new CMemberInfo());
    member->jid = bare;
    member->extend1 = "no";  // the member's row is gone
    m_main.Call("delete_item", member.get(), 0);
    CAutoPtr<COADatabase> db = m_pDb;
    if (!db) return;
    MemberInfoList rows;
    // Read before the deletion: one member may have rows in several departments, and the callback
    // after it needs each department id to refresh that part of the tree.
    db->selectMemberInfo(rows, bare);
    db->deleteMemberAll(bare);
    if (MsgOrgCallbackType org = m_pfnOrgCallback.load())
        for (auto& row : rows) org("peopen_update_ok", row->departmentid, "", nullptr);
}

// Turns a read mark into strings for resolveReadOaMsg. An update_type of "all" gives the single
// entry "readtype:all" and msgid children are then ignored; without that attribute each msgid
// child gives its bare id.
std::list<std::string> CMsgManage::ReadEntries(const gloox::Tag* stanza) {
    std::list<std::string> entries;
    const std::string updateType = stanza->findAttribute("update_type");
    if (!updateType.empty()) {
        entries.push_back("readtype:" + updateType);
        return entries;
    }
    for (const gloox::Tag* c : stanza->children())
        if (c->name() == "msgid") entries.push_back(c->cdata());
    return entries;
}

// An empty result means that there is no usable body file. Callers then store the notice without a
// link and do not ask for a download.
std::string CMsgManage::NoticeLink(const std::string& body) {
    const std::string folder = GetNoticeDir("content");
    if (folder.empty() || body.empty()) return std::string();
    return JoinFileName(folder, body);
}

void CMsgManage::HandleNoticeLive(CAutoPtr<NoticeMsg> notice) {
    notice->downstate = "2";
    CAutoPtr<COADatabase> db = m_pDb;
    // A value other than "yes" withdraws the notice. The local copy is removed unless the user
    // sent it, and the hook is told in either case.
    if (notice->use != "yes") {
        notice->use = "2";
        if (BareOf(notice->sendjid) != BareOf(wirelink_getJid())) DeleteNotice(notice->id, false);
        hook_RunHookMsg("notice_msg", "", notice.get());
        return;
    }
    // A notice already stored is left as it is and nothing is noted as failed, so a repeated
    // delivery is simply acknowledged. This also avoids a second download.
    if (db && db->SelectNoticeInfo(notice->id, false)) return;
    notice->use = "0";
    notice->link = NoticeLink(notice->body);
    // A non-zero result is a failed write, which withholds the acknowledgement. The body is still
    // requested below if there is a link.
    if (db && db->UpdateNoticeMsg(*notice, false) != 0) m_unstored.insert(notice.get());
    if (notice->link.empty()) {
        SELF_TRACE(1, "messages: notice %s names no plain body file; stored without a body", notice->id.c_str());
        return;
    }
    hook_RunHookMsg("download_body", "", notice.get());
}

// Copies the file fields of a group message into the group's file list. Callers do this before
// they raise the "filetrans" hook, so a handler that reads the list finds the new entry.
void CMsgManage::StoreGroupFile(const CGroupChatMsg& m) {
    CAutoPtr<COADatabase> db = m_pDb;
    if (!db) return;
    CAutoPtr<CGroupFile> f(new CGroupFile());
    f->groupJid = m.groupJid;
    f->fromJid = m.fromJid;
    f->name = m.name;
    f->fileName = m.msgFileName;
    f->fileSize = m.msgFileSize;
    f->fileDate = m.msgFileDate;
    f->fileId = m.msgFileId;
    f->filePath = m.msgFilePath;
    f->fileState = m.msgFileState;
    f->ext1 = "yes";
    GroupFileList list;
    list.push_back(f);
    db->insertGroupFileList(list);
}

void CMsgManage::DeliverSystemEvent(CAutoPtr<CSystemMsg> event) {
    CAutoPtr<COADatabase> db = m_pDb;
    const std::string creator = db ? db->GetGroupCreateJid(event->ext2) : std::string();
    // The test for an empty creator prevents a false match: with no store or an unknown group, an
    // event without ext7 would otherwise compare equal. When the creator did it, "add_group"
    // becomes "create_group" and "destroy_group" becomes "my_destroy_group"; other kinds keep
    // their name.
    if (!creator.empty() && BareOf(creator) == BareOf(event->ext7)) {
        if (event->ext1 == "add_group") event->ext1 = "create_group";
        else if (event->ext1 == "destroy_group") event->ext1 = "my_destroy_group";
    }
    event->ext8 = creator;
    // Last, because resolveSystemMsg stores and announces the event; the name in ext1 and the
    // creator in ext8 have to be final by then.
    resolveSystemMsg(event.get());
}

void CMsgManage::HandleGroupLive(const gloox::Tag* stanza, const std::string& type) {
    // A live group stanza proves that groups are available, so a "no" left by HandleError is taken
    // back. The hook runs only on a change, not for each message.
    if (wirelink_getServerInfo("mod_group") != "yes") {
        wirelink_setServerInfo("mod_group", "yes");
        hook_RunHookMsg("mod_group_priv", "update", const_cast<char*>("yes"));
    }
    // Not const, since the hooks take a writable pointer. It points into this local string, so a
    // handler must not keep it after the call.
    std::string group = BareOf(stanza->findAttribute("from"));
    if (IsGroupEvent(type)) {
        if (type == "group_info_update" && stanza->findChild("type")) {
            CAutoPtr<CGroupChatMsg> m(new CGroupChatMsg());
            m->praseXmlTag(*stanza);
            resolveGroupSystemMsg(m.get());
            hook_RunHookMsg("system_group_msg", "group_info_update", group.data());
            return;
        }
        CAutoPtr<CSystemMsg> e(new CSystemMsg());
        e->praseXmlTag("system_group", *stanza);
        DeliverSystemEvent(e);
        return;
    }
    if (type == "group_delete_file") {
        hook_RunHookMsg("system_group_msg", "group_delete_file", group.data());
        return;
    }
    CAutoPtr<CGroupChatMsg> m(new CGroupChatMsg());
    m->praseXmlTag(*stanza);
    if (type == "filetrans") {
        StoreGroupFile(*m);
        hook_RunHookMsg("system_group_msg", "filetrans", group.data());
    }
    // A group message goes by the time it came, unless it says when it was
    // sent (one the server kept while the user was away).
    if (StanzaSentTime(*stanza).empty()) m->dateTime = GetNowTimeString();
    CAutoPtr<COADatabase> db = m_pDb;
    // A message from a group the store does not know asks for the group list to be refreshed; the
    // message itself is still delivered below.
    if (db && !db->selectGroupWithGroupId(m->groupJid)) hook_RunHookMsg("system_group_msg", "update_oa_group", nullptr);
    if (m->msgType == "update_nick") hook_RunHookMsg("system_group_msg", "update_oa_group", nullptr);
    resolveChat(CAutoPtr<CChatMsg>(m.get()), false);
}

// Common way in for personal and group messages. With offline set, it stops once the chat manager
// has the message: the drain gives the panel its messages as whole lists, and nothing queued rises
// in the popup.
void CMsgManage::resolveChat(CAutoPtr<CChatMsg> message, bool offline) {
    if (!message || !m_pChat) return;
    const std::string& t = message->msgType;
    if (t == "cancel_file" || t == "cancel_chat_re" || t == "cancel_chat") {
        // The chat manager recalls the message in the store, which changes
        // its conversation's preview and unread count with it.
        hook_RunHookMsg("hook_cancel_file", t, message.get());
        return;
    }
    // The server's answer to a withdrawal goes to the offer's chat; nobody
    // else chats from a server's or a service's address.
    if (m_pChat->TakeWithdrawalAnswer(message.get())) return;
    // Receipts are exempt because they come from addresses that need not be a conversation, yet
    // the chat manager still has to see them.
    if (t != "server_res" && !CChatWndManage::CanBeConversation(message->otherJid)) return;
    // A result of 0 means that the chat window shows the message, which decides extend1 and the
    // popup below. The call must precede NoteChatStored, which looks for the row that it should
    // have written.
    const int where = m_pChat->ReceiveMsgInfo(message.get());
    NoteChatStored(*message);
    if (t == "system_group_msg" || t == "server_res" || offline) return;
    message->extend1 = where == 0 ? "true" : "false";
    if (m_pMainPanel) {
        CAutoPtr<CRecentlyMsg> entry(new CRecentlyMsg());
        m_pMainPanel->ReceiveChatMsgInfo(message, entry);
    }
    // A person's message that the chat window does not show rises in the
    // new-message popup (which shows it when popups are on), once the store
    // counts it unread: the popup keeps it while its conversation stays so.
    const bool person = !IsGroupJid(message->otherJid) && BareOf(message->fromJid) != BareOf(wirelink_getJid());
    if (where != 0 && person &&
        (t == "chat" || t == "filetrans" || t == "image" || t == "microtalk" || t == "vcard"))
        hook_RunHookMsg("hook_im_msg", t, message.get());
}

// The drain's counterpart to the end of HandleGroupLive. It raises the file hook but does not
// write the file row; MythreadPostMessage calls StoreGroupFile beforehand.
void CMsgManage::sendGroupMsg(CAutoPtr<CGroupChatMsg> message, bool offline) {
    if (!message) return;
    std::string group = message->groupJid;
    if (message->msgType == "group_delete_file") {
        hook_RunHookMsg("system_group_msg", "group_delete_file", group.data());
        return;
    }
    if (message->msgType == "filetrans") hook_RunHookMsg("system_group_msg", "filetrans", group.data());
    resolveChat(CAutoPtr<CChatMsg>(message.get()), offline);
}

void CMsgManage::resolveSystemMsg(CSystemMsg* event) {
    if (!event) return;
    CAutoPtr<COADatabase> db = m_pDb;
    // group_info_update is announced without being stored, so it cannot fail here. For the others
    // a non-zero insert puts the event's address into m_unstored, the same address msgCallback
    // queued as the record.
    if (event->ext1 != "group_info_update" && db && db->InsertSystemMsgTable(event) != 0) m_unstored.insert(event);
    hook_RunHookMsg("system_group_msg", event->ext1, event);
}

void CMsgManage::resolveGroupSystemMsg(CGroupChatMsg* message) {
    // Other kinds are ignored, so callers may pass any group record. For update_nick the value
    // handed to updateGroupNick travels in the msgFileSize field.
    if (!message || message->msgType != "update_nick") return;
    CAutoPtr<COADatabase> db = m_pDb;
    if (db) db->updateGroupNick(message->groupJid, message->msgFileSize);
    hook_RunHookMsg("group_update_info", "update_nick", message);
}

void CMsgManage::resolveReadOaMsg(std::list<std::string> entries) {
    CAutoPtr<COADatabase> db = m_pDb;
    // Takes the id by value, since the hook needs a writable buffer. The store is marked first, so
    // a handler that reads it back sees the message as read.
    auto announce = [&](std::string id) {
        if (db) db->SetOaMsgMyRead(id);
        hook_RunHookMsg("server_oa_msg", "server_read", id.data());
    };
    for (const std::string& entry : entries) {
        // The search starts at position 1, so a leading colon does not count as a separator.
        // "readtype:3,5" gives the types "3,5"; "1234" has no colon and is announced as a message
        // id.
        const size_t colon = entry.find(':', 1);
        if (entry.empty() || colon == std::string::npos) {
            if (!entry.empty()) announce(entry);
            continue;
        }
        if (!db) continue;
        const std::string types = entry.substr(colon + 1);
        OaMsgList selected;
        // The store refuses a type list that is not plain codes.
        if (types == "all")
            db->SelectOaMsgByType(selected, "", "0");
        else
            db->GetUnReadOaMsgWhereMsgType(selected, types);
        for (auto& m : selected)
            if (m && !m->messageid.empty()) announce(m->messageid);
    }
}

void CMsgManage::DeleteNotice(const std::string& id, bool sent) {
    CAutoPtr<COADatabase> db = m_pDb;
    if (!db) return;
    // The stored row is the source of the file paths, so without it nothing can be removed. For
    // the same reason the files go first and the row at the very end.
    CAutoPtr<COaMsg> msg = db->GetMsgById(id, sent);
    if (!msg) return;
    NoticeMsg notice;
    notice.parseOaMsgToNoticeMsg(msg.get());
    // Only regular files (links not followed) directly inside the notice
    // folders or the download folder are ours to remove.
    std::string download;
    // The user's own download folder if one is set; a failed read or an empty value falls back to
    // the default one.
    if (db->SelectUserSetValueWithKey("file_path_val", download) != 0 || download.empty()) download = GetFileDir();
    std::list<std::string> folders;
    for (const std::string& f : {GetNoticeDir("content"), GetNoticeDir("draft"), GetNoticeDir("attachment"), download}) {
        // Folders that do not exist are left out. An empty entry in this list could otherwise
        // match a parent that could not be resolved.
        const std::string real = RealFolder(f);
        if (!real.empty()) folders.push_back(real);
    }
    auto remove = [&folders](const std::string& path) {
        if (path.empty()) return;
        struct stat st {};
        // lstat looks at the link itself, so a symbolic link is not a regular file here and is
        // kept.
        if (lstat(path.c_str(), &st) != 0) return;
        const size_t slash = path.find_last_of('/');
        const std::string name = slash == std::string::npos ? std::string() : path.substr(slash + 1);
        // The slash stays in the substring so that "/a.txt" has the parent "/" and not an empty
        // one. The resolved parent must equal a listed folder exactly: a file in a subfolder of it
        // is kept.
        const std::string parent = slash == std::string::npos ? std::string() : RealFolder(path.substr(0, slash + 1));
        const bool ours = S_ISREG(st.st_mode) && !name.empty() && name != "." && name != ".." && !parent.empty() &&
                          std::find(folders.begin(), folders.end(), parent) != folders.end();
        if (!ours) {
            SELF_TRACE(1, "messages: a stored notice path outside the notice folders is kept: %s", path.c_str());
            return;
        }
        unlink(path.c_str());
    };
    for (auto& f : notice.filelist)
        if (f) remove(f->path);
    remove(msg->messagelink);
    db->DeleteNoticeMsgPermanently(id, sent);
}

// ---------------------------------------------------------------- offline worker

void CMsgManage::filterGroupUnlineMsgTytpe(std::list<CAutoPtr<CGroupChatMsg>>& in,
                                          std::list<CAutoPtr<CGroupChatMsg>>& out) {
    // Only an explicit "no" discards the group messages; an unset value lets them through. Their
    // pending acknowledgements remain, so the server does not hand them over again.
    if (wirelink_getServerInfo("mod_group") == "no") {
        in.clear();
        out.clear();
        return;
    }
    CAutoPtr<COADatabase> db = m_pDb;
    for (auto it = in.begin(); it != in.end();) {
        // Leaves out only partly filled; the caller must check Stopping() before using it.
        if (Stopping()) return;
        CAutoPtr<CGroupChatMsg> m = *it;
        const std::string& id = m->extend2;
        if (db && !id.empty() && id != "chat" && id != "image_1" && id != "microtalk_1") {
            // A duplicate is left out of the delivery but stays in the input list, which the drain
            // clears as a whole later.
            CAutoPtr<CGroupChatMsg> stored = db->selectGroupMsgFrom(m->groupJid, m->fromJid, id);
            if (stored && IsSameMessage(*stored, *m)) {
                ++it;
                continue;
            }
        }
        if (IsCancel(m->msgType)) {
            // Only a message of the cancel's own group goes.
            const std::string group = ConversationOf(*m);
            // The recall names its target in msgFileId, which is compared with the other message's
            // own id in extend2.
            auto same = [&](const CAutoPtr<CGroupChatMsg>& x) {
                return x && x->extend2 == m->msgFileId && ConversationOf(*x) == group;
            };
            // The target may have been passed already, and so be in out, or still lie ahead in the
            // input. Both places are searched because queue order does not guarantee which came
            // first.
            auto o = std::find_if(out.begin(), out.end(), same);
            if (o != out.end()) out.erase(o);
            auto next = std::next(it);
            auto later = std::find_if(next, in.end(), same);
            // The search began after the current element, so the erased one is never the one it
            // points to, and erasing from a std::list leaves other iterators valid.
            if (later != in.end()) in.erase(later);
            ++it;
            continue;
        }
        out.push_back(m);
        ++it;
    }
}

void CMsgManage::MythreadPostMessage() {
    // Held for the whole drain. Stanzas that arrive meanwhile wait in msgCallback and are then
    // handled live, after the older queued ones, so the order of arrival is kept.
    CMyAutoLock lock(m_pLock.get());
    if (Stopping()) return;
    // Set before the queues are worked off, which is sound because the lock keeps msgCallback out
    // until the end. A stop before this point leaves the object in queueing mode.
    m_bLive = true;
    m_unstored.clear();
    CAutoPtr<COADatabase> db = m_pDb;

    // 1. One-to-one messages: duplicates, file cancellations, recalls.
    std::list<CAutoPtr<CChatMsg>> delivery;
    for (auto it = m_offlineChat.begin(); it != m_offlineChat.end(); ++it) {
        if (Stopping()) return;
        CAutoPtr<CChatMsg> c = *it;
        const std::string& id = c->extend2;
        if (db && !id.empty() && id != "chat") {
            CAutoPtr<CChatMsg> stored = db->selectChatMsgFrom(c->fromJid, id);
            if (stored && IsSameMessage(*stored, *c)) continue;
        }
        const std::string peer = ConversationOf(*c);
        // Withdrawal answers and addresses that cannot be a conversation are taken out here
        // already, so they do not reach the main panel's list in step 3.
        if (m_pChat && (m_pChat->TakeWithdrawalAnswer(c.get()) || !CChatWndManage::CanBeConversation(peer))) continue;
        if (c->msgType == "cancel_file") {
            hook_RunHookMsg("hook_cancel_file", "cancel_file", c.get());
            auto mark = [&](CAutoPtr<CChatMsg>& x) {
                if (x && x->msgType == "filetrans" && x->msgFileId == c->msgFileId && ConversationOf(*x) == peer)
                    x->msgFileState = "-9";
            };
            // Offers still ahead are marked here, those already passed in the next line. The peer
            // must match too, since file ids of different people may coincide.
            for (auto j = it; j != m_offlineChat.end(); ++j) mark(*j);
            for (auto& x : delivery) mark(x);
            continue;
        }
        if (IsCancel(c->msgType)) {
            auto same = [&](const CAutoPtr<CChatMsg>& x) {
                return x && x->extend2 == c->msgFileId && ConversationOf(*x) == peer;
            };
            // Starts after the current element, so the loop's own iterator is never the one
            // erased.
            auto later = std::find_if(std::next(it), m_offlineChat.end(), same);
            if (later != m_offlineChat.end()) m_offlineChat.erase(later);
            auto earlier = std::find_if(delivery.begin(), delivery.end(), same);
            if (earlier != delivery.end()) delivery.erase(earlier);
            continue;
        }
        delivery.push_back(c);
    }

    // 2. Group messages.
    std::list<CAutoPtr<CGroupChatMsg>> groupDelivery;
    filterGroupUnlineMsgTytpe(m_offlineGroup, groupDelivery);
    if (Stopping()) return;

    // 3. The main panel's share.
    if (m_pMainPanel) {
        // Comes after the filtering, so the panel does not get duplicates or recalled messages.
        // The lists are only handed over here; PostOfflineMsgs at the end has the panel act on
        // them once the store is up to date.
        m_pMainPanel->SetOfflineImMsgList(delivery);
        m_pMainPanel->SetOfflineOaMsgList(m_offlineOa);
        m_pMainPanel->SetOfflineGroupMsgList(groupDelivery);
    }

    // 4. The chat manager.
    for (auto& c : delivery) {
        if (Stopping()) return;
        resolveChat(c, true);
    }
    m_offlineChat.clear();
    // Queued OA messages go to the panel alone. Dropping them here does not disturb the
    // acknowledgements, which hold their own copy of the id and ask the store for it.
    m_offlineOa.clear();

    for (auto& m : groupDelivery) {
        if (Stopping()) return;
        if (m->msgType == "update_nick") {
            resolveGroupSystemMsg(m.get());
            continue;
        }
        if (m->msgType == "filetrans") StoreGroupFile(*m);
        // The time of arrival is only a substitute here: a queued message keeps the time it
        // carries, while the live path replaces it unless the stanza says when it was sent.
        if (m->dateTime.empty()) m->dateTime = GetNowTimeString();
        sendGroupMsg(m, true);
    }
    groupDelivery.clear();
    m_offlineGroup.clear();

    // 5. Group events that came while away, with the live rules.
    for (auto& e : m_offlineSystem) {
        if (Stopping()) return;
        if (!e) continue;
        if (e->ext1 == "group_delete_file") {
            std::string group = e->ext2;
            hook_RunHookMsg("system_group_msg", "group_delete_file", group.data());
            continue;
        }
        // Through the same method as live events, so the creator's renaming and the note of a
        // failed write apply here too.
        DeliverSystemEvent(e);
    }
    m_offlineSystem.clear();

    // 6. Read receipts.
    if (!m_offlineRead.empty()) {
        resolveReadOaMsg(m_offlineRead);
        m_offlineRead.clear();
    }
    if (Stopping()) return;

    // 7. Notices.
    const std::string self = BareOf(wirelink_getJid());
    for (auto& n : m_offlineNotice) {
        if (Stopping()) return;
        if (!n) continue;
        if (n->use == "yes") {
            // A notice that waited in the queue is stored with "1", a live one with "0"; a
            // withdrawn one carries "2" on both paths.
            n->use = "1";
            n->link = NoticeLink(n->body);
            n->downstate = "2";
            if (db && db->UpdateNoticeMsg(*n, false) != 0) m_unstored.insert(n.get());
            if (!n->link.empty())
                hook_RunHookMsg("download_body", "", n.get());
            else
                SELF_TRACE(1, "messages: notice %s names no plain body file; stored without a body", n->id.c_str());
            continue;
        }
        // The user's own withdrawals are passed over entirely here, whereas HandleNoticeLive still
        // raises the hook for them.
        if (BareOf(n->sendjid) == self) continue;
        n->use = "2";
        // Looked up before DeleteNotice, since the stored sender decides whether the copy may go.
        // A withdrawal of a notice that is not stored is passed over without a hook.
        CAutoPtr<NoticeMsg> stored = db ? db->SelectNoticeInfo(n->id, false) : CAutoPtr<NoticeMsg>();
        if (!stored) continue;
        if (BareOf(stored->sendjid) != self) DeleteNotice(n->id, false);
        hook_RunHookMsg("notice_msg", "", n.get());
    }
    m_offlineNotice.clear();
    // The queues are empty now, so the batch belongs to nobody; a remaining name could make
    // regCDatabase clear a later user's state.
    m_queueOwner.clear();

    if (m_pMainPanel) m_pMainPanel->PostOfflineMsgs();
    // Everything stored: what the server handed over may now be acknowledged.
    if (!Stopping()) SendQueuedAcks();
}
