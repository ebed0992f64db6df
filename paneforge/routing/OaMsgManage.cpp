/*
 * Takes incoming OA messages to the store, the main panel and the hook listeners, and reports read
 * states to the server as a Jabber iq. A message enters through SaveOaMessage, from a direct
 * caller or as a notice by way of MyHook, and is labelled from the type map before it is shown. A
 * read state goes the other way: SetMsgIsRead marks the store, sends the receipt, then tells the
 * panel. SetDbInfo has to come first, since a message to be stored is dropped while there is no
 * store.
 */
#include "OaMsgManage.h"

#include <gloox/tag.h>

#include "MainPanelWnd.h"
#include "NoticeMsg.h"
#include "OaTypeGroups.h"
#include "Wirelink.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

const char* const kNoticeType = "941745";
const char* const kHookNames[] = {"hook_read_oa_msg", "hook_open_oa_msg", "notice_msg"};

}  // namespace

COaMsgManage::COaMsgManage() = default;

COaMsgManage::~COaMsgManage() = default;

void COaMsgManage::SetMainCallbackFunc(MainBusFunc fn) { m_main.Set(fn); }

// Hands out a counted copy, so a caller can go on using the store without the lock even if logOut
// swaps the member away meanwhile.
CAutoPtr<COADatabase> COaMsgManage::Store() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_pDb;
}

void COaMsgManage::SetDbInfo(COADatabase* db) {
    CAutoPtr<COADatabase> keep(db);
    {
        std::lock_guard<std::mutex> g(m_lock);
        std::swap(m_pDb, keep);
    }
    keep = CAutoPtr<COADatabase>();  // an earlier store goes outside the lock
    InitNorvikTypeMaps();
}

void COaMsgManage::InitNorvikTypeMaps() {
    std::string setting;
    // The panel is asked before m_lock is taken, so no foreign code runs under it. Without a panel
    // the setting stays empty and just the fixed codes are entered.
    if (CAutoPtr<CMainPanelWndDLL> panel = GetMainPanelObj()) setting = panel->GetOther3rdPartyMsgTypes();
    std::vector<std::string> others = SplitOtherOaTypes(setting);
    std::lock_guard<std::mutex> g(m_lock);
    // Entries of an earlier login stay; a code looked up while no login
    // filled the map was kept unknown (""), and takes its group now.
    const auto fill = [this](const std::string& code, const char* group) {
        // operator[] enters a missing code as "", so new and unknown codes look alike here and the
        // first group filled in wins. A setting of ",12" leaves "12" with its fixed group id.
        std::string& known = m_mapNorvikType[code];
        if (known.empty()) known = group;
    };
    for (const NorVikTypeGroup& group : NorVikTypeGroups())
        for (const char* code : group.codes) fill(code, group.groupId);
    // The group label, not a group id: such codes read as group 4.
    for (const std::string& code : others) fill(code, "norviktype4");
}

void COaMsgManage::LoginOK() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_bHooksRegistered) return;
        // Set under the lock before the hooks are added, so two logins at once cannot both get
        // past the test and register twice.
        m_bHooksRegistered = true;
    }
    for (const char* name : kHookNames) m_hooks.Add<&COaMsgManage::MyHook>(name, this);
}

void COaMsgManage::logOut() {
    CAutoPtr<COADatabase> old;  // destroyed after the lock is left
    std::lock_guard<std::mutex> g(m_lock);
    std::swap(old, m_pDb);
    // The type map keeps what it learned for the rest of the process.
}

// Turns a type code into a label by way of its group id: "16" maps to "OaMsg_NorVik_Type_1" and
// gives "norviktype1". A code that fails the character check is labelled but not entered, and the
// trace shows its length instead of its text.
std::string COaMsgManage::GroupLabelOf(const std::string& type) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_mapNorvikType.find(type);
    if (it == m_mapNorvikType.end()) {
        if (!IsSafeOaTypeCode(type)) {
            SELF_TRACE(1, "OA type code of %zu bytes not learned", type.size());
            return "norviktype4";
        }
        it = m_mapNorvikType.emplace(type, std::string()).first;
    }
    return NorVikLabelOfGroupId(it->second);
}

void COaMsgManage::SaveOaMessage(CAutoPtr<COaMsg> message, bool store) {
    if (!message) return;
    hook_RunHookMsg("hook_paly_sound", "oamsg", nullptr);

    // A filled ext1 keeps an ordinary message from being announced. It is read and cleared before
    // the insert, so the mark does not travel on with the message. Notices decide by their own
    // notify field instead.
    bool notify = message->ext1.empty();
    message->ext1.clear();
    if (message->messagetype == kNoticeType) notify = message->notify;

    if (store) {
        CAutoPtr<COADatabase> db = Store();
        if (!db) {
            SELF_TRACE(1, "OA message arrived without a store; dropped");
            return;
        }
        if (db->insertOaMsg(message, false) == -1) {
            // Already stored (or no id): only a read state from the server counts.
            if (message->status == "1") {
                db->SetOaMsgMyRead(message->messageid);
                std::string id = message->messageid;
                // The listener gets a pointer into the local id, which ends with this block; one
                // that needs the id later must copy it.
                hook_RunHookMsg("server_oa_msg", "server_read", const_cast<char*>(id.c_str()));
                hook_RunHookMsg("hook_paly_sound", "oamsg", nullptr);
            }
            return;
        }
    }

    std::string label = GroupLabelOf(message->messagetype);
    if (CAutoPtr<CMainPanelWndDLL> panel = GetMainPanelObj()) panel->SelectNewOaMsg(message.get(), label, 0);

    if (notify) hook_RunHookMsg("hook_oa_msg", "Add", message.get());
}

// The name decides what data points to: link text for "hook_open_oa_msg", a NoticeMsg for
// "notice_msg", nothing that is read for "hook_read_oa_msg". A sender must keep to this, because
// the casts rely on it.
void COaMsgManage::MyHook(const std::string& name, const std::string& text, void* data) {
    if (name == "hook_read_oa_msg") {
        SetMsgIsRead(text);
    } else if (name == "hook_open_oa_msg") {
        if (data)
            OpenLink(text, static_cast<const char*>(data));
        else
            SELF_TRACE(1, "hook_open_oa_msg without a link");
    } else if (name == "notice_msg") {
        if (!data || !text.empty()) return;
        NoticeMsg* notice = static_cast<NoticeMsg*>(data);
        CAutoPtr<COaMsg> record(new COaMsg());
        notice->parseNoticeMsgToOaMsg(record.get());
        if (notice->use != "0") {
            // A withdrawn notice.
            record->status = "2";
            hook_RunHookMsg("hook_oa_msg", "NoticeCancel", record.get());
        } else {
            // With store false there is no duplicate check, so a notice that arrives twice is
            // shown twice.
            SaveOaMessage(record, false);
        }
    }
}

void COaMsgManage::SetMsgIsRead(std::string messageId) {
    CAutoPtr<COADatabase> db = Store();
    if (db) db->SetOaMsgMyRead(messageId);
    SetOaMsgIdIsReadSendServer(messageId);
    // The panel needs the message's type to find the right group, and the type is known from the
    // stored record alone. Without a store or record the receipt has still gone out, but the panel
    // is not told.
    CAutoPtr<COaMsg> m = db ? db->GetMsgById(messageId, false) : CAutoPtr<COaMsg>();
    if (!m || m->messagetype.empty()) return;
    if (CAutoPtr<CMainPanelWndDLL> panel = GetMainPanelObj())
        panel->SelectIgnoreMsg(messageId, panel->GetNorVikType(m->messagetype), 0);
}

// The link is taken by value so that data() gives a writable buffer that lasts for the call.
void COaMsgManage::OpenLink(std::string, std::string link) {
    m_main.Call("opend_q7_msg", link.data(), 0);
}

void COaMsgManage::SetOaMsgIdIsReadSendServer(std::string ids) { SendOaMsgReadReceipt(ids); }

void SendOaMsgReadReceipt(const std::string& ids) {
    if (ids.empty()) return;
    // A gloox Tag built with a parent belongs to that parent, so the whole stanza is handed on
    // through iq.
    gloox::Tag* iq = new gloox::Tag("iq");
    iq->addAttribute("type", "set");
    iq->addAttribute("id", wirelink_getPackId());
    gloox::Tag* query = new gloox::Tag(iq, "query");
    query->setXmlns("jabber:iq:norvik:oamsg");
    gloox::Tag* organization = new gloox::Tag(query, "organization");
    organization->setXmlns("jabber:iq:norvik:oamsg:readmsg");
    new gloox::Tag(organization, "msgid", ids);
    // Fire and forget: without a session the receipt is dropped.
    if (wirelink_sendTag(iq) != 0) SELF_TRACE(2, "OA read receipt not sent: no session");
}

// Joins the ids into one receipt: "a" and "b" go out as "a,b". An empty list joins to "" and sends
// nothing.
void COaMsgManage::SetOaMsgIdIsReadSendServer(std::list<std::string> ids) {
    std::string joined;
    bool first = true;
    for (const std::string& id : ids) {
        if (!first) joined += ",";
        joined += id;
        first = false;
    }
    if (!joined.empty()) SetOaMsgIdIsReadSendServer(joined);
}

// Tells the server and leaves the stored rows as they are. Call it before these types are marked
// read in the store, or the query finds no ids to report.
void COaMsgManage::SetOaMsgTypeIsReadSendServer(std::string types) {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    OaMsgList unread;
    db->GetUnReadOaMsgWhereMsgType(unread, types);
    std::list<std::string> ids;
    for (const CAutoPtr<COaMsg>& msg : unread)
        if (msg) ids.push_back(msg->messageid);
    SetOaMsgIdIsReadSendServer(ids);
}
