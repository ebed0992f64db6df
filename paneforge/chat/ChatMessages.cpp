// Chat messages: sending with the automatic reply, receiving and showing,
// receipts and the give-up walk, recall and file cancellation, and the
// latest messages of a chat as the page opens it.
#include <gloox/tag.h>

#include <cstdlib>
#include <memory>

#include "ChatWndManage.h"
#include "Deployment.h"
#include "PageJson.h"
#include "TextHelpers.h"
#include "Wirelink.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;
using namespace chatwnd;

namespace {

// The server's function version; empty or not a number counts as 0.
int FuncVersion() {
    std::string text = wirelink_getServerInfo("func_version");
    if (text.empty()) return 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // Trailing text makes the whole value invalid: "7" gives 7, but "7a" gives 0, which turns off
    // whatever needs a higher version.
    if (end == text.c_str() || *end != '\0') return 0;
    return int(v);
}

std::string OwnJid() { return wirelink_getJid(); }

// Without an "@" find returns npos and substr keeps the whole text: "ann@host" gives "ann", and
// "ann" stays "ann".
std::string UserPart(const std::string& jid) { return jid.substr(0, jid.find('@')); }

// "_1" before the last "." (at the end without one): the thumbnail's name.
std::string ThumbName(const std::string& name) {
    // The last dot counts, so "a.b.png" becomes "a.b_1.png" and "photo" becomes "photo_1".
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return name + "_1";
    return name.substr(0, dot) + "_1" + name.substr(dot);
}

bool IsOneOf(const std::string& s, std::initializer_list<const char*> list) {
    for (const char* x : list)
        if (s == x) return true;
    return false;
}

// Falls back to otherJid when the message is not a group object or its groupJid is empty. The
// message itself must not be null.
std::string GroupJidOf(CChatMsg* m) {
    auto* g = dynamic_cast<CGroupChatMsg*>(m);
    return g && !g->groupJid.empty() ? g->groupJid : m->otherJid;
}

std::string GroupNameOf(CChatMsg* m) {
    auto* g = dynamic_cast<CGroupChatMsg*>(m);
    return g ? g->groupName : m->toName;
}

}  // namespace

// ------------------------------------------------------------ sending
PageAnswer CChatWndManage::SendFromPage(const PageArgs& a) {
    // The page's arguments by index: 0 and 1 are the sender's address and name, 2 and 3 the
    // target's, 4 the type, 5 the body, 7 the id of a message being sent again, and 8 the font
    // style. Index 6 is not read here.
    const std::string target = a.Text(2);
    const bool group = IsGroupJid(target);
    CAutoPtr<COADatabase> db = GetDatabase();
    // The page's name is the fallback: for a group it is replaced when the store has a row, and
    // without a database it stays as given.
    std::string toName = a.Text(3);
    if (db) {
        if (group) {
            if (CAutoPtr<CGroupInfo> g = db->selectGroupWithGroupId(target)) toName = g->name;
        } else {
            db->selectMemberNameWithJid(target, &toName);
        }
    }
    CAutoPtr<CChatMsg> msg;
    if (group) {
        // A group message has to be this subclass. SendMsgInfo casts to it before storing, and a
        // plain CChatMsg of type "groupchat" would leave rc at -1 and be answered "0".
        auto* g = new CGroupChatMsg();
        g->groupJid = target;
        g->groupName = toName;
        msg = g;
    } else {
        msg = new CChatMsg();
    }
    msg->fromJid = a.Text(0);
    msg->name = a.Text(1);
    msg->otherJid = target;
    msg->toJid = target;
    msg->toName = toName;
    msg->msgType = a.Text(4);
    msg->body = a.Text(5);
    msg->dateTime = GetNowTimeString();
    std::string resent = a.Text(7);
    if (resent.empty()) {
        // This id ties the message together: the catch list is keyed by it, a receipt brings it
        // back, and the page receives it as the answer to the send.
        msg->extend2 = MakeUniqueId(UserPart(OwnJid()));
    } else {
        // The store replaces the earlier row with this id.
        msg->extend2 = resent;
        msg->extend4 = "true";
    }
    // The starting delivery state, which GetOneChatInfo passes to the page as msgstatus.
    msg->extend3 = "0";
    msg->extend5 = a.Text(8);
    return SendMsgInfo(msg.get());
}

// Answers "-1" for a null message or a type other than "chat" and "groupchat", "0" when the
// message could not be stored, and otherwise its id. Storing comes first, so a message that fails
// there is neither listed, caught nor sent.
PageAnswer CChatWndManage::SendMsgInfo(CChatMsg* message) {
    hook_RunHookMsg("hook_Operation_statistics", "sendMsg", nullptr);
    if (!message) return PageAnswer::Text("-1");
    CAutoPtr<CChatMsg> msg = message;
    const bool chat = msg->msgType == "chat";
    if (!chat && msg->msgType != "groupchat") return PageAnswer::Text("-1");

    CAutoPtr<COADatabase> db = GetDatabase();
    // Starts as a failure, so a missing database or a group message of the wrong class ends the
    // send in the same way as a refused insert.
    int rc = -1;
    if (db) {
        if (chat) {
            rc = db->insertChatMsg(msg.get());
        } else if (auto* g = dynamic_cast<CGroupChatMsg*>(msg.get())) {
            rc = db->insertGChatMsg(g);
        }
    }
    if (rc != 0) {
        SELF_TRACE(2, "%s", chat ? "数据库存储用户发出的新消息出现异常" : "数据库存储用户发出的群消息出现异常");
        return PageAnswer::Text("0");
    }
    // The main panel lists the message before it leaves.
    CallMain("chat_send_message", msg.get(), 0);
    gloox::Tag* stanza = CChatMsg::chatMake_Chat(msg);
    // Caught before it is sent: a receipt can arrive on another thread at once, and must find the
    // item waiting. SendXmlCancelMsg, SendXmlCancelFile and AutoSendMessage keep the same order.
    PutInCatchList(msg);
    wirelink_sendTag(stanza);  // without a session the give-up walk ends it
    return PageAnswer::Text(msg->extend2.empty() ? "-1" : msg->extend2);
}

void CChatWndManage::PutInCatchList(const CAutoPtr<CChatMsg>& message) {
    CAutoPtr<MsgCatchItem> item = new MsgCatchItem();
    item->message = message;
    CatchItem(message->extend2, item);
}

void CChatWndManage::CatchItem(const std::string& id, CAutoPtr<MsgCatchItem> item) {
    bool arm = false;
    {
        CMyAutoLock lock(&m_lockCatch);
        // A message sent again under its old id replaces the item still waiting for that id.
        // ReceiveMsgInfo allows for this when it erases.
        m_mapMsgCatch[id] = item;
        // The exchange makes one caller arm the timer, however many items arrive while it ticks.
        // It happens under the same lock in which RepeatMsg clears the flag, so an item cannot
        // slip in between the walk's empty check and its stop.
        arm = m_bGiveUpWalk && !m_bGiveUpTicking.exchange(true);
    }
    if (arm) SetFrameTimer(kTimerRepeatMsg, 1000);
}

// Answers the listed message types from persons, and only when GetAutoReply has a text for the
// current presence. Nickname changes, file answers and group texts get no reply.
void CChatWndManage::AutoSendMessage(CChatMsg* incoming) {
    if (!incoming) return;
    if (!IsOneOf(incoming->msgType, {"chat", "groupchat", "filetrans", "image", "microtalk", "vcard"})) return;
    std::string text = GetAutoReply(wirelink_getPresence());
    if (text.empty()) return;
    if (IsGroupJid(incoming->otherJid)) return;
    CAutoPtr<CChatMsg> reply = new CChatMsg();
    // Sender and receiver change places: what was addressed to us becomes the sender, and the
    // incoming sender becomes the target.
    reply->fromJid = incoming->toJid;
    reply->name = incoming->toName;
    reply->otherJid = incoming->otherJid;
    reply->toJid = incoming->fromJid;
    reply->toName = incoming->name;
    reply->msgType = "chat";
    reply->body = AnsiToUtf8(text);
    reply->dateTime = GetNowTimeString();
    reply->extend2 = MakeUniqueId(UserPart(OwnJid()));
    reply->extend3 = "0";
    reply->isautosendmsg = "true";  // keeps the peer's client from answering in turn
    gloox::Tag* stanza = CChatMsg::chatMake_Chat(reply);
    // The reply waits for a receipt like any other message, but it was never stored.
    // ReceiveMsgInfo and RepeatMsg therefore drop it from the list without touching the store or
    // the page.
    PutInCatchList(reply);
    wirelink_sendTag(stanza);
}

// ------------------------------------------------------------ receiving
std::string CChatWndManage::MakeJsonMsgRes(const std::string& id, const std::string& state) {
    // Builds a message list with one entry. The states passed in this code are "1" for a receipt
    // and, from the give-up walk, "-1" or "1".
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "msgid", id);
    JsonAddText(item, "type", state);
    return PrintAndDelete(MakeMsgList(item));
}

void CChatWndManage::PostMsgStatus(const std::string& json) {
    // Through the window's queue first, as the transfer reports go: a
    // receipt never reaches the page before the report that names its
    // picture by the server's id.
    PostToWindow([this, json] { PostToPage("JyDialogObj_updateMsgStatus", json); });
}

// Decides whether a receipt's sender may confirm this id. The server's own address may confirm any
// id, a person none, and a group only a message that went to it. The waiting item settles that
// last case when there is one; otherwise the stored group message does, and without a database the
// answer is no.
bool CChatWndManage::ReceiptSenderAccepted(const std::string& sender, const std::string& id,
                                           const CAutoPtr<MsgCatchItem>& item) {
    if (IsServerOwnAddress(sender)) return true;
    if (!IsGroupJid(sender)) return false;
    // A group acknowledges only what went to it.
    if (item && item->message) return item->message->toJid == sender;
    CAutoPtr<COADatabase> db = GetDatabase();
    CAutoPtr<CGroupChatMsg> stored = db ? db->selectWhereGroupCharMsgIdChartObj(id) : CAutoPtr<CGroupChatMsg>();
    return stored && (stored->groupJid == sender || stored->otherJid == sender);
}

// Looks in the person store first and then in the group store. The first query already includes
// the sender; the second goes by id alone, so the sender is compared afterwards.
bool CChatWndManage::IsOwnStoredMessage(const std::string& id) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db || id.empty()) return false;
    const std::string own = OwnJid();
    if (db->selectChatMsgFrom(own, id)) return true;
    CAutoPtr<CGroupChatMsg> g = db->selectWhereGroupCharMsgIdChartObj(id);
    return g && g->fromJid == own;
}

// Returns 0 when the message belongs to the current chat, 1 when its chat is open but not current,
// and 2 otherwise. Receipts and messages the store refused also return 2.
int CChatWndManage::ReceiveMsgInfo(CChatMsg* message) {
    if (!message) return 2;
    CChatMsg* msg = message;  // the caller holds it for the call
    const std::string& type = msg->msgType;
    if (type == "server_res") {
        const std::string id = msg->extend2;
        CAutoPtr<MsgCatchItem> item;
        {
            // The lock covers just the lookup. The sender check that follows may query the store,
            // and it works on the item copied out here.
            CMyAutoLock lock(&m_lockCatch);
            auto it = m_mapMsgCatch.find(id);
            if (it != m_mapMsgCatch.end()) item = it->second;
        }
        if (!ReceiptSenderAccepted(msg->otherJid, id, item)) {
            SELF_TRACE(2, "receipt from %s dropped", msg->otherJid.c_str());
            return 2;
        }
        if (item) {
            // The lock was released in between, so the id may now belong to a newer item from a
            // repeated send. Comparing the pointers leaves that one waiting for its own receipt.
            CMyAutoLock lock(&m_lockCatch);
            auto it = m_mapMsgCatch.find(id);
            if (it != m_mapMsgCatch.end() && it->second.get() == item.get()) m_mapMsgCatch.erase(it);
        } else if (!IsOwnStoredMessage(id)) {
            // Nothing waits for it: only a late receipt (after the give-up, or
            // once the link is back) of a message the user sent corrects it.
            SELF_TRACE(2, "receipt for no message of ours: %s", id.c_str());
            return 2;
        }
        // Automatic replies are neither stored nor shown.
        if (item && item->message && item->message->isautosendmsg == "true") return 2;
        // A receipt may come from the server instead of the group, so the waiting message's own
        // chat also helps choose between the group store and the person store.
        bool group = IsGroupJid(msg->otherJid) || (item && item->message && IsGroupJid(item->message->otherJid));
        if (CAutoPtr<COADatabase> db = GetDatabase()) {
            if (group)
                db->setGCharMsgState(id, "1");
            else
                db->setCharMsgState(id, "1");
        }
        PostMsgStatus(MakeJsonMsgRes(id, "1"));
        return 2;
    }

    CAutoPtr<COADatabase> db = GetDatabase();
    // A person's message is named as the directory names its sender,
    // whichever client sent it; in a group the sender's nickname, when the
    // group service passed one on, stays. The server's and a group's own
    // texts, a nickname change and a prepared group notice keep theirs.
    const bool person = msg->fromJid.find('@') != std::string::npos && !IsGroupJid(msg->fromJid);
    // Carries the sender's directory row along with the message, so that BuildChatItem need not
    // read it a second time.
    Incoming incoming;
    incoming.message = msg;
    if (db && person && !IsOneOf(type, {"update_nick", "system_group_msg"}) &&
        (!IsGroupJid(msg->otherJid) || msg->name.empty())) {
        msg->name = ShownName(db.get(), msg->fromJid, &incoming.sender);
        // Set even when no row was found. It tells "looked up, nobody there" apart from "not
        // looked up", and BuildChatItem queries only in the second case.
        incoming.senderRead = true;
    }

    // A group's conversation goes by the group's name: the store's, else
    // the one its message gave (never its address).
    if (auto* g = dynamic_cast<CGroupChatMsg*>(msg); g && db && IsGroupJid(msg->otherJid)) {
        CAutoPtr<CGroupInfo> known = db->selectGroupWithGroupId(GroupJidOf(msg));
        // The store's name wins, then the name in the message, then its toName. If all three are
        // empty, nothing is set.
        if (known && !known->name.empty()) g->groupName = known->name;
        if (g->groupName.empty()) g->groupName = g->toName;
        if (!g->groupName.empty()) g->toName = g->groupName;
    }

    // A message under our own address gets no automatic reply and no sound. An incoming automatic
    // reply still makes a sound but is not answered, or two absent users would answer each other
    // without end.
    if (msg->fromJid != OwnJid()) {
        if (msg->isautosendmsg != "true") AutoSendMessage(msg);
        hook_RunHookMsg("hook_paly_sound", "immsg", nullptr);
    }
    if (IsOneOf(type, {"filetrans", "image", "filetrans_result"})) msg->msgFileDate = msg->dateTime;

    const bool group = IsGroupJid(msg->otherJid);
    auto queue = [&] {
        CMyAutoLock lock(&m_lockIncoming);
        m_lstIncoming.push_back(incoming);
        // Push and post happen under one lock, so a failed post takes back exactly the entry just
        // added. Each queued entry thus keeps one window message, and CallJsFunction_SetNewMessage
        // handles one entry per call.
        if (!m_hWnd || !PostMessageW(m_hWnd, kMsgNewMessage, 0, 0)) m_lstIncoming.pop_back();
    };
    if (IsOneOf(type, {"chat", "groupchat", "filetrans", "image", "microtalk", "vcard", "update_nick",
                       "cancel_file_re"})) {
        // Without a database rc stays -1, yet the message is still queued and shown: the early
        // return below applies only when a database was there and refused it.
        int rc = -1;
        if (db) {
            if (!group)
                rc = db->insertChatMsg(msg);
            else if (auto* g = dynamic_cast<CGroupChatMsg*>(msg))
                rc = db->insertGChatMsg(g);
        }
        if (rc != 0)
            SELF_TRACE(2, "%s", group ? "数据库存储用户接收的群新消息出现异常" : "数据库存储用户接收的新消息出现异常");
        // A message the store refused is not acknowledged, so the server hands
        // it over again: shown now, an open chat would show it twice.
        if (rc != 0 && db) return 2;
        if (group && type == "update_nick") {
            // The address is copied into the lambda because it runs later, when the caller may no
            // longer hold the message.
            PostToWindow([this, group = GroupJidOf(msg)] { CallJsFunction_SetGroupMemberResult(group); });
        }
        queue();
    } else if (type == "filetrans_result") {
        // Kept only as the answer to a file the user offered this sender.
        CAutoPtr<CChatMsg> offer = db ? db->selectFileMsgInfo(msg->msgFileId) : CAutoPtr<CChatMsg>();
        // The file id must name a file or picture that this user sent, and the answer must come
        // from the address it was sent to. An answer from anybody else is logged and not stored.
        bool offered = offer && !msg->msgFileId.empty() && offer->fromJid == OwnJid() &&
                       IsOneOf(offer->msgType, {"filetrans", "image"}) &&
                       (offer->toJid == msg->fromJid || offer->otherJid == msg->fromJid);
        if (!offered) {
            SELF_TRACE(2, "file answer from %s for no offer of ours", msg->fromJid.c_str());
        } else {
            // The database needs no test here: offered can be true only if the offer was read from
            // it.
            if (db->insertChatMsg(msg) != 0) SELF_TRACE(2, "%s", "数据库存储用户接收结果的消息出现异常");
            // Other states are stored without telling the page.
            if (msg->msgFileState == "4" || msg->msgFileState == "5") {
                CAutoPtr<CTransInfo> answer = new CTransInfo();
                answer->m_strPeerJid = msg->fromJid;
                answer->m_strFileId = msg->msgFileId;
                answer->m_strFileName = msg->msgFileName;
                answer->m_strFileSize = msg->msgFileSize;
                answer->m_strFileState = msg->msgFileState;
                // Posted: the router calls us under its own lock and may
                // not wait for the UI thread.
                PostToWindow([this, answer] {
                    CallJsFunction_SetFileResultMessage(answer->m_strPeerJid, answer->m_strFileId,
                                                        answer->m_strFileName, answer->m_strFileSize,
                                                        answer->m_strFileState);
                });
            }
        }
    } else if (type == "system_group_msg") {
        // Queued for the page without being stored here.
        queue();
    }

    {
        CMyAutoLock lock(&m_lockChats);
        if (msg->otherJid == m_strCurrentChatJid) return 0;
    }
    return FindOpenChat(msg->otherJid, false) ? 1 : 2;
}

// Tries the directory, the group member names, the official message names and the friends in turn,
// and takes the first that is not empty. If none has one, the part before "@" is shown, so
// "ann@host" appears as "ann". With a database, row receives the directory's result even when it
// is empty.
std::string CChatWndManage::ShownName(COADatabase* db, const std::string& jid, CAutoPtr<CMemberInfo>* row) {
    std::string name;
    if (db) {
        CAutoPtr<CMemberInfo> member = db->selectMemberFistInfoWithJid(jid);
        if (member) name = member->name;
        if (row) *row = member;
        if (name.empty()) name = db->getGroupMemberName(jid);
        if (name.empty()) name = db->GetOaMsgSendName(jid);
        if (name.empty()) name = db->GetNameFromFriends(jid);
    }
    return name.empty() ? UserPart(jid) : name;
}

// For the current chat nothing is counted; a minimised or covered window is only flagged and
// woken. For another open chat the unread count goes up by one. A chat that is not open is left
// alone.
void CChatWndManage::HandleNewMessage(CChatMsg* message) {
    std::string current;
    {
        CMyAutoLock lock(&m_lockChats);
        current = m_strCurrentChatJid;
    }
    if (message->otherJid == current) {
        HWND frame = m_hWnd;
        if (frame && (IsIconic(frame) || IsCoveredByOtherWindow())) {
            m_bNewMsgWhileHidden = true;
            WakeOnTime();
        }
        return;
    }
    bool unread = false;
    {
        // Lookup and increment share one lock, so the count cannot change in between. WakeOnTime
        // runs after the lock is released.
        CMyAutoLock lock(&m_lockChats);
        if (CAutoPtr<ChatInfo> chat = FindOpenChat(message->otherJid, false)) {
            ++chat->unread;
            unread = true;
        }
    }
    if (unread) WakeOnTime();
}

// A null sender means the row has not been read and is looked up here. A pointer to an empty row
// means it was read and nobody was found, so there is no second query. The caller owns the
// returned tree until it adds it to a list.
cJSON* CChatWndManage::BuildChatItem(CChatMsg* m, const CAutoPtr<CMemberInfo>* sender) {
    CAutoPtr<COADatabase> db = GetDatabase();
    const bool group = IsGroupJid(m->otherJid);
    CAutoPtr<CMemberInfo> first;
    if (sender)
        first = *sender;
    else if (db)
        first = db->selectMemberFistInfoWithJid(m->fromJid);
    const std::string photo = first ? GetPhotoPath(first.get(), db.get()) : std::string();
    std::string sign;
    // The signature is the main post's; the row already read is it for most
    // people, who have one post.
    if (!group && first && first->posttype == "Main")
        sign = first->mood;
    else if (!group && db)
        if (CAutoPtr<CMemberInfo> member = db->selectMemberInfoWithJid(m->fromJid)) sign = member->mood;

    cJSON* chat = cJSON_CreateObject();
    JsonAddText(chat, "itemid", group ? GroupJidOf(m) : m->otherJid);
    std::string chatName = group ? GroupNameOf(m) : m->name;
    // A group is named as the group store names it, not as the sender's
    // client wrote it.
    if (group && db)
        if (CAutoPtr<CGroupInfo> g = db->selectGroupWithGroupId(GroupJidOf(m)); g && !g->name.empty()) chatName = g->name;
    JsonAddText(chat, "name", chatName);
    // The peer's presence as every other view shows it.
    std::string online = "1";
    // Groups keep "1". A person's state comes from the store, and an empty answer, or no database,
    // is shown as "0".
    if (!group) online = db ? db->GetMemberOnlineStatus(m->otherJid) : std::string();
    JsonAddText(chat, "online", online.empty() ? "0" : online);
    cJSON_AddNumberToObject(chat, "count", 1);
    JsonAddText(chat, "photo", photo);
    JsonAddText(chat, "msgtype", m->msgType);
    JsonAddText(chat, "sign", sign);
    JsonAddText(chat, "isgroup", group ? "1" : "0");

    cJSON* o = cJSON_CreateObject();
    JsonAddText(o, "itemid", m->fromJid);
    JsonAddText(o, "name", m->name);
    JsonAddText(o, "time", ParseDate(m->dateTime, GetNowTimeString()));
    JsonAddText(o, "sent", m->dateTime);  // where it goes among those shown
    JsonAddText(o, "photo", photo);
    JsonAddText(o, "msgtype", m->msgType);
    JsonAddText(o, "msgid", m->extend2);
    const std::string& t = m->msgType;
    if (t == "image") {
        // The page gets the thumbnail's name, for example "cat_1.png" for "cat.png", while fileid
        // still names the picture itself.
        JsonAddText(o, "filename", ThumbName(m->msgFileName));
        JsonAddText(o, "fileid", m->msgFileId);
        JsonAddText(o, "filestate", "9");
        if (!group) JsonAddText(o, "excelstr", m->extend4.empty() ? "false" : "true");
    } else if (t == "filetrans" && !group) {
        JsonAddText(o, "filename", m->msgFileName);
        JsonAddText(o, "fileid", m->msgFileId);
        // Only the withdrawn state "-9", which OnCancelHook writes, is passed on; any other stored
        // state shows a new offer as "0".
        JsonAddText(o, "filestate", m->msgFileState == "-9" ? "-9" : "0");
        JsonAddText(o, "datetime", m->msgFileDate);
    } else if (t == "microtalk") {
        JsonAddText(o, "filename", m->msgFileName);
        JsonAddText(o, "fileid", m->msgFileId);
        JsonAddText(o, "filestate", "0");
    } else if (t == "cancel_file_re" && !group) {
        JsonAddText(o, "filename", m->msgFileName);
        JsonAddText(o, "fileid", m->msgFileId);
        // Here the real state matters and is passed unchanged, such as the "5" that RepeatMsg sets
        // when the server gave no answer.
        JsonAddText(o, "filestate", m->msgFileState);
    } else if (t == "system_group_msg" && group) {
        // For this type extend3 fills the filename field; it is not a delivery state as in sent
        // messages.
        JsonAddText(o, "filename", m->extend3);
        JsonAddText(o, "fileid", "");
        JsonAddText(o, "filestate", "0");
    } else {
        // Everything else lands here, including a "filetrans" in a group, which therefore reaches
        // the page without a file id.
        JsonAddText(o, "filename", m->msgFileName);
        JsonAddText(o, "fileid", "");
        JsonAddText(o, "filestate", "0");
    }
    if (!group) JsonAddText(o, "fontstyle", m->extend5);
    JsonAddText(o, "content", m->body);
    JsonAddText(o, "filepath", m->msgFilePath);
    JsonAddText(o, "filesize", m->msgFileSize);
    if (group) JsonAddText(o, "fontstyle", m->extend5);

    cJSON* body = cJSON_CreateArray();
    cJSON_AddItemToArray(body, o);
    cJSON_AddItemToObject(chat, "body", body);
    return chat;
}

// A shown picture is fetched at once; a voice clip waits until it is played.
void CChatWndManage::HandOverMedia(CChatMsg* m) {
    if (!m || m->msgFileId.empty()) return;
    const bool group = IsGroupJid(m->otherJid);
    // A group's picture is requested with the group as peer, a person's with the sender.
    const std::string peer = group ? GroupJidOf(m) : m->fromJid;
    if (m->msgType == "image") {
        RequestTransfer(ReceivedImageRecord(*m, peer), "");
    } else if (m->msgType == "microtalk") {
        CAutoPtr<CTransInfo> t = new CTransInfo();
        t->m_strDirection = "DOWN";
        t->m_strTransType = "microtalk";
        t->m_strWebId = m->msgFileId;
        t->m_strFileId = m->msgFileId;
        t->m_strFileName = FileNameFromId(m->msgFileId) + ".amr";
        t->m_strFolder = GetThumbnailPath();
        t->m_strFileSize = m->msgFileSize;
        t->m_strPeerJid = m->fromJid;
        t->m_strToName = m->toName;
        t->m_strName = m->name;
        t->m_nPlayMode = 0;
        // The clip's record is only filed under its file id, and no transfer is requested here. A
        // second message with the same file id replaces the first record.
        CMyAutoLock lock(&m_lockTrans);
        m_mapTrans[m->msgFileId] = t;
    }
}

void CChatWndManage::CallJsFunction_SetNewMessage() {
    // Handles one entry. It is copied under the lock, worked on without it, and removed only after
    // the page call, so IncomingQueueSize still counts it in the meantime. With an empty queue the
    // page gets an empty list.
    Incoming item;
    {
        CMyAutoLock lock(&m_lockIncoming);
        if (!m_lstIncoming.empty()) item = m_lstIncoming.front();
    }
    CAutoPtr<CChatMsg>& front = item.message;
    cJSON* root = MakeMsgList(nullptr);
    if (front) {
        HandleNewMessage(front.get());
        ShowOfferedFile(front.get());
        HandOverMedia(front.get());
        // The list takes ownership of the chat item, and PrintAndDelete releases the whole tree.
        cJSON_AddItemToArray(cJSON_GetObjectItemCaseSensitive(root, "MSG"),
                             BuildChatItem(front.get(), item.senderRead ? &item.sender : nullptr));
    }
    PostToPage("JyDialogObj_setNewMessage", PrintAndDelete(root));
    if (front) {
        CMyAutoLock lock(&m_lockIncoming);
        if (!m_lstIncoming.empty()) m_lstIncoming.pop_front();
    }
}

size_t CChatWndManage::IncomingQueueSize() {
    CMyAutoLock lock(&m_lockIncoming);
    return m_lstIncoming.size();
}

// ------------------------------------------------------------ give-up walk
void CChatWndManage::RepeatMsg() {
    // Held over the store calls: receipts and senders wait for the walk.
    CMyAutoLock lock(&m_lockCatch);
    // Nothing waits: the walk rests until an item comes (CatchItem).
    const auto restWhenEmpty = [this] {
        // Runs with m_lockCatch held. The flag is cleared while the map is known to be empty, so
        // the next CatchItem sees it cleared and arms the timer again.
        if (!m_mapMsgCatch.empty()) return;
        m_bGiveUpTicking = false;
        SetFrameTimer(kTimerRepeatMsg, 0);
    };
    // Until the server has sent this value no item ages: all of them wait with their ticks
    // unchanged, and the timer keeps running while the map is not empty.
    if (wirelink_getServerInfo("UPDATE_ORG_TIME").empty()) return restWhenEmpty();
    // From version 2 on, a message without a receipt is marked "-1". Below that, and for an
    // unreadable version, it gets "1", the same state a receipt would have given it.
    const std::string giveUp = FuncVersion() >= 2 ? "-1" : "1";
    CAutoPtr<COADatabase> db = GetDatabase();
    for (auto it = m_mapMsgCatch.begin(); it != m_mapMsgCatch.end();) {
        CAutoPtr<MsgCatchItem> item = it->second;
        if (!item || !item->message) {
            it = m_mapMsgCatch.erase(it);
            continue;
        }
        // An item whose ticks start at 0 is counted up in six passes, from 0 to 6, and given up in
        // the seventh.
        if (item->ticks <= 5) {
            ++item->ticks;
            ++it;
            continue;
        }
        const std::string id = it->first;
        CChatMsg* m = item->message.get();
        // An automatic reply just leaves the list, since there is no stored row or shown line to
        // correct.
        if (m->isautosendmsg != "true") {
            if (IsGroupJid(m->otherJid)) {
                if (db) db->setGCharMsgState(id, giveUp);
            } else {
                if (m->msgType == "cancel_file") {
                    // The answer the server did not give.
                    CAutoPtr<CChatMsg> answer = new CChatMsg();
                    answer->msgType = "cancel_file_re";
                    answer->otherJid = m->otherJid;
                    answer->toJid = m->toJid;
                    // The cancel record already has the peer as fromJid, so the made-up answer
                    // looks as if the peer had sent it.
                    answer->fromJid = m->fromJid;
                    answer->name = m->name;
                    answer->toName = m->toName;
                    answer->msgFileName = m->msgFileName;
                    answer->msgFileId = m->msgFileId;
                    answer->msgFileSize = m->msgFileSize;
                    answer->extend2 = m->extend2;
                    answer->msgFileState = "5";
                    answer->dateTime = GetNowTimeString();
                    answer->msgFileDate = answer->dateTime;
                    // Called with m_lockCatch held. This type skips the receipt branch, and
                    // AutoSendMessage does not answer it, so the call does not come back to the
                    // catch list. Another type here could take the lock a second time.
                    ReceiveMsgInfo(answer.get());
                }
                if (db) db->setCharMsgState(id, giveUp);
            }
            if (m->msgType == "cancel_chat") {
                // A recall has no message line of its own to mark. The page is told with status
                // "2" that its request went unanswered.
                PostToPage("JyDialogObj_setCancleMsgRe", MakeJsonCancelMsg(m, "2"));
            } else {
                PostMsgStatus(MakeJsonMsgRes(id, giveUp));
                // With a server below version 2 the missing receipt counts as delivery, so the
                // upload is not reported as failed.
                if (giveUp != "1" && IsOneOf(m->msgType, {"filetrans", "image"})) {
                    // The offer never reached the server: a failed upload.
                    OfferNotSent(*m);
                    CAutoPtr<ResultInfo> failed = new ResultInfo();
                    failed->m_strResultKind = "FAILED";
                    failed->m_strTransDir = "UP";
                    failed->m_strMsgType = m->msgType;
                    failed->m_strTransKey = m->msgFileId;
                    failed->m_strServerId = m->msgFileId;
                    failed->m_strSize = m->msgFileSize;
                    failed->m_nContent = 0;
                    failed->m_strFilePath = m->msgFilePath + m->msgFileName;
                    // Posted so that the page update runs later on the window's side and not
                    // inside the walk, which still holds m_lockCatch.
                    PostToWindow([this, failed] { CallJsFunction_SetTransProcess(failed.get()); });
                }
            }
        }
        // erase returns the next position; the loop header does not advance the iterator, so each
        // path has to.
        it = m_mapMsgCatch.erase(it);
    }
    restWhenEmpty();
}

size_t CChatWndManage::CatchListSize() {
    CMyAutoLock lock(&m_lockCatch);
    return m_mapMsgCatch.size();
}

bool CChatWndManage::InCatchList(const std::string& id) {
    CMyAutoLock lock(&m_lockCatch);
    return m_mapMsgCatch.count(id) != 0;
}

bool CChatWndManage::IsFileCancelled(const std::string& fileId) {
    CMyAutoLock lock(&m_lockCancelledFiles);
    return m_setCancelledFiles.count(fileId) != 0;
}

// ------------------------------------------------------------ recall and cancellation
std::string CChatWndManage::MakeJsonCancelMsg(CChatMsg* r, const std::string& status) {
    cJSON* item = cJSON_CreateObject();
    // The id is that of the message to be recalled, kept in extend3. The recall's own id is in
    // extend2 and would mean nothing to the page.
    JsonAddText(item, "msgid", r->extend3);
    // From and to are turned round because SendXmlCancelMsg files the peer as fromJid and us as
    // toJid. The page sees the direction of the original request.
    JsonAddText(item, "from", r->toJid);
    JsonAddText(item, "to", r->fromJid);
    JsonAddText(item, "name", r->toName);
    JsonAddText(item, "fromname", r->name);
    JsonAddText(item, "status", status);
    return PrintAndDelete(MakeMsgList(item));
}

void CChatWndManage::CancelMsgTimedOut(CChatMsg* cancelRecord) {
    if (cancelRecord) PostToPage("JyDialogObj_setCancleMsgRe", MakeJsonCancelMsg(cancelRecord, "2"));
}

// True while a recall may still be tried. Servers below version 7 never allow it; a missing
// database or an unknown id does not forbid it.
bool CChatWndManage::IsCancelMsg(const std::string& msgId) {
    if (FuncVersion() < 7) return false;
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return true;
    CAutoPtr<CChatMsg> m = db->selectWhereCharMsgIdChartObj(msgId);
    if (!m) m = db->selectWhereGroupCharMsgIdChartObj(msgId).get();
    // The limit is inclusive: an age of 120 seconds still passes and 121 does not. The signed cast
    // lets a stored time ahead of the clock give a negative age, which counts as recent.
    return !(m && int64_t(GetTimeSeconds()) - ParseSlashTime(m->dateTime) > 120);
}

void CChatWndManage::CancelMsg(const std::string& msgId, const std::string& toName, const std::string& name,
                               const std::string& to) {
    CAutoPtr<COADatabase> db = GetDatabase();
    CAutoPtr<CChatMsg> m;
    if (db) {
        m = db->selectWhereCharMsgIdChartObj(msgId);
        if (!m) m = db->selectWhereGroupCharMsgIdChartObj(msgId).get();
    }
    // The age is checked again at the moment of the request, since time has passed since
    // IsCancelMsg answered. A message found nowhere is not held back, and the request goes to the
    // server.
    if (m && int64_t(GetTimeSeconds()) - ParseSlashTime(m->dateTime) > 120) {
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "msgid", msgId);
        JsonAddText(item, "from", m->fromJid);
        JsonAddText(item, "to", m->toJid);
        JsonAddText(item, "name", m->name);
        JsonAddText(item, "fromname", m->toName);
        // Status "3" means refused for age. It is answered locally, and nothing is sent or put in
        // the catch list.
        JsonAddText(item, "status", "3");
        PostToPage("JyDialogObj_setCancleMsgRe", PrintAndDelete(MakeMsgList(item)));
        return;
    }
    SendXmlCancelMsg(msgId, toName, name, to);
    AskWhetherRecallIsSeen(msgId, to);
}

void CChatWndManage::SendXmlCancelMsg(const std::string& msgId, const std::string& toName, const std::string& name,
                                      const std::string& to) {
    const std::string own = OwnJid();
    const std::string id = MakeUniqueId(own);
    auto* tag = new gloox::Tag("message");
    tag->addAttribute("from", own);
    // The stanza is addressed to our own account; the real peer travels in the child "to" below.
    tag->addAttribute("to", own);
    tag->addAttribute("type", "cancel_chat");
    tag->addAttribute("id", id);
    // A gloox tag built with a parent attaches itself to that parent, which then owns it, so these
    // pointers are not kept or deleted here.
    new gloox::Tag(tag, "to", to);
    new gloox::Tag(tag, "msgid", msgId);
    new gloox::Tag(tag, "name", name);
    new gloox::Tag(tag, "toname", toName);

    CAutoPtr<CChatMsg> record = new CChatMsg();
    record->otherJid = to;
    // Filed as if it came from the peer, which is the direction the server's answer has.
    // MakeJsonCancelMsg turns it back for the page.
    record->fromJid = to;
    record->toJid = own;
    record->name = name;
    record->toName = toName;
    record->msgType = "cancel_chat";
    record->extend2 = id;
    record->extend3 = msgId;
    PutInCatchList(record);
    wirelink_sendTag(tag);
}

// Built like the recall request, with the stanza addressed to ourselves and the peer in a child
// tag. The record also keeps the file's name, id and size, because RepeatMsg makes the missing
// answer from them.
void CChatWndManage::SendXmlCancelFile(const std::string& fileId, const std::string& peerJid,
                                       const std::string& fileName, const std::string& fileSize,
                                       const std::string& peerName, const std::string& ownName) {
    const std::string own = OwnJid();
    const std::string id = MakeUniqueId(own);
    auto* tag = new gloox::Tag("message");
    tag->addAttribute("from", own);
    tag->addAttribute("to", own);
    tag->addAttribute("type", "cancel_file");
    tag->addAttribute("id", id);
    new gloox::Tag(tag, "to", peerJid);
    new gloox::Tag(tag, "filename", fileName);
    new gloox::Tag(tag, "fileid", fileId);
    new gloox::Tag(tag, "filesize", fileSize);
    new gloox::Tag(tag, "name", ownName);
    new gloox::Tag(tag, "toname", peerName);

    CAutoPtr<CChatMsg> record = new CChatMsg();
    record->otherJid = peerJid;
    record->fromJid = peerJid;
    record->toJid = own;
    record->name = ownName;
    record->toName = peerName;
    record->msgType = "cancel_file";
    record->extend2 = id;
    record->msgFileName = fileName;
    record->msgFileId = fileId;
    record->msgFileSize = fileSize;
    PutInCatchList(record);
    {
        CMyAutoLock lock(&m_lockCancelledFiles);
        // Marked as cancelled before the request leaves, so IsFileCancelled already says so when
        // an answer or transfer report comes in.
        m_setCancelledFiles.insert(fileId);
    }
    wirelink_sendTag(tag);
}

// Handles three events: the answer to our own recall, a recall by somebody else, and the
// withdrawal of a file offered to us. Each checks in the store who sent the message before
// changing it, so without a database nothing is done.
void CChatWndManage::OnCancelHook(const std::string& type, CChatMsg* record) {
    if (!record) return;
    CChatMsg* r = record;  // the raiser holds it for the call
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return;
    const std::string own = OwnJid();
    if (type == "cancel_chat_re") {
        const std::string msgId = r->msgFileId;
        const std::string status = r->msgFileState;
        CAutoPtr<CChatMsg> one = db->selectWhereCharMsgIdChartObj(msgId);
        // The group store is asked only when the person store has no such id, so at most one of
        // the two is set and the update below goes to the right table.
        CAutoPtr<CGroupChatMsg> group = one ? CAutoPtr<CGroupChatMsg>() : db->selectWhereGroupCharMsgIdChartObj(msgId);
        CChatMsg* stored = one ? one.get() : group.get();
        // Only a message the user sent can be recalled by an answer.
        if (!stored || stored->fromJid != own) {
            SELF_TRACE(2, "recall answer for a message not ours: %s", msgId.c_str());
            return;
        }
        // Only "0" marks the message as recalled in the store. The page hears every status, so a
        // refusal is shown too.
        if (status == "0") {
            if (group)
                db->updateGroupMsgStateValue(msgId, 2);
            else
                db->updateMsgStateValue(msgId, 2);
        }
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "msgid", msgId);
        JsonAddText(item, "from", r->otherJid);
        JsonAddText(item, "to", r->toJid);
        JsonAddText(item, "name", r->toName);
        JsonAddText(item, "fromname", r->name);
        JsonAddText(item, "status", status);
        PostToPage("JyDialogObj_setCancleMsgRe", PrintAndDelete(MakeMsgList(item)));
    } else if (type == "cancel_chat") {
        const std::string msgId = r->msgFileId;
        const std::string sender = r->otherJid;
        bool done = false;
        // Ids are their senders': only the sender's own message of that id
        // is recalled, never another person's that happens to share it.
        if (IsGroupJid(sender)) {
            // From the group: a message of that group, by the named author.
            const std::string author = r->fromJid;
            // Without a named author the lookup goes by id alone, and the check on the next line
            // ties the row to this group. With an author, the query itself is limited to that
            // group and person.
            CAutoPtr<CGroupChatMsg> g = author.empty() ? db->selectWhereGroupCharMsgIdChartObj(msgId)
                                                       : db->selectGroupMsgFrom(sender, author, msgId);
            if (g && (g->groupJid == sender || g->otherJid == sender)) {
                if (author.empty())
                    db->updateGroupMsgStateValue(msgId, 2);
                else
                    db->updateGroupMsgStateValueFrom(msgId, sender, author, 2);
                done = true;
            }
        } else {
            // The row must come from this sender and also belong to the chat with them.
            CAutoPtr<CChatMsg> m = db->selectChatMsgFrom(sender, msgId);
            if (m && m->otherJid == sender) {
                db->updateMsgStateValueFrom(msgId, sender, 2);
                done = true;
            }
        }
        if (!done) {
            SELF_TRACE(2, "recall from %s of a message not of that chat: %s", sender.c_str(), msgId.c_str());
            return;
        }
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "msgid", msgId);
        JsonAddText(item, "from", r->otherJid);
        JsonAddText(item, "to", r->toJid);
        JsonAddText(item, "name", r->name);
        JsonAddText(item, "fromname", r->toName);
        PostToPage("JyDialogObj_setCancleMsg", PrintAndDelete(MakeMsgList(item)));
    } else if (type == "cancel_file") {
        const std::string fileId = r->msgFileId;
        CAutoPtr<CChatMsg> offer = fileId.empty() ? CAutoPtr<CChatMsg>() : db->selectFileMsgInfo(fileId);
        // Only an offer in one of these states can still be withdrawn. One already marked "-9" is
        // ignored, so a repeated withdrawal does nothing.
        if (!offer || !IsOneOf(offer->msgFileState, {"0", "2", "-1"})) return;
        // Only the peer who offered the file may withdraw it.
        if (offer->fromJid != r->fromJid || offer->fromJid == own) {
            SELF_TRACE(2, "file cancellation from %s for an offer not theirs", r->fromJid.c_str());
            return;
        }
        // A download under way ends with -9 through the relay.
        if (OtherCancelFile(fileId) != 0) return;
        // Reached only when OtherCancelFile returned 0. In that case the state is written and the
        // page told here.
        db->setMsgFileState(fileId, "-9");
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "fileid", fileId);
        JsonAddText(item, "name", offer->name);
        JsonAddText(item, "jid", offer->toJid);
        JsonAddText(item, "fromname", offer->toName);
        JsonAddText(item, "fromjid", offer->fromJid);
        PostToPage("JyDialogObj_setCancleFile", PrintAndDelete(MakeMsgList(item)));
    }
}

// ------------------------------------------------------------ removal requests
void CChatWndManage::PostRemoval(const std::string& name, const PageArgs& a) {
    // The main program removes and answers on the window's thread; the item
    // is the sender's and lives for the call.
    auto item = std::make_shared<ThreadParam>();
    item->owner = this;
    item->name = name;
    item->arg1 = a.Text(0);
    item->arg2 = a.Text(1);
    item->arg3 = a.Text(2);  // "true" or nothing
    // The lambda's shared pointer keeps the item alive until the main program's call has returned;
    // nobody else deletes it. The last value is 1 here, while the history page passes 2 for the
    // same request.
    PostToWindow([this, item] { CallMain("remove_chat_message", item.get(), 1); });
}

// ------------------------------------------------------------ latest messages
PageAnswer CChatWndManage::GetOneChatInfo(const std::string& jid, int count) {
    // Builds the chat's header and, where messages were read, its latest rows. A recent entry or a
    // known group leads to reading them; a person without a recent entry gets the header alone,
    // with count 0.
    CAutoPtr<COADatabase> db = GetDatabase();
    cJSON* h = cJSON_CreateObject();
    JsonAddText(h, "itemid", jid);
    if (!db) {
        cJSON_AddNumberToObject(h, "count", 0);
        return PageAnswer::Text(PrintAndDelete(MakeMsgList(h)));
    }
    RecentlyMsgList recent;
    db->selectJyRecentlyMsg("itemid", jid, recent);
    CAutoPtr<CRecentlyMsg> r = recent.empty() ? CAutoPtr<CRecentlyMsg>() : recent.front();
    const bool group = IsGroupJid(jid);
    ChatMsgList chats;
    GroupChatMsgList groups;
    bool read = false;
    if (r) {
        JsonAddText(h, "name", r->name);
        // Provisional: the requested number stands here until the rows are read, then it is
        // replaced by how many were found. Asking for 20 and finding 3 ends with 3.
        cJSON_AddNumberToObject(h, "count", count);
        JsonAddText(h, "msgtype", r->msgtype);
        if (group) {
            CAutoPtr<CGroupInfo> g = db->selectGroupWithGroupId(jid);
            // A group's name is the group store's: the entry keeps the name
            // of its last message, which a rename since has made old.
            if (g && !g->name.empty())
                cJSON_ReplaceItemInObjectCaseSensitive(h, "name", cJSON_CreateString(g->name.c_str()));
            JsonAddText(h, "photo", g ? g->ext2 : "");
            JsonAddText(h, "sign", g ? g->mood : "");
            db->selectGroupMsgWithGroupJid(groups, jid, "all", "", "", count, "");
        } else {
            CAutoPtr<CMemberInfo> m = db->selectMemberInfoWithJid(jid);
            // The tab keeps the directory's name whatever the last message said.
            if (m && !m->name.empty())
                cJSON_ReplaceItemInObjectCaseSensitive(h, "name", cJSON_CreateString(m->name.c_str()));
            JsonAddText(h, "photo", m ? GetPhotoPath(m.get(), db.get()) : "");
            JsonAddText(h, "sign", m ? m->mood : "");
            std::string online = db->GetMemberOnlineStatus(jid);
            JsonAddText(h, "online", online.empty() ? "0" : online);
            db->selectChatMsgWithOtherJid(chats, jid, "all", "", "", count, "");
        }
        read = true;
    } else if (group) {
        if (CAutoPtr<CGroupInfo> g = db->selectGroupWithGroupId(jid)) {
            JsonAddText(h, "name", g->name);
            cJSON_AddNumberToObject(h, "count", 0);
            JsonAddText(h, "photo", g->ext2);
            JsonAddText(h, "groupnick", g->creator);
            JsonAddText(h, "sign", g->mood);
            db->selectGroupMsgWithGroupJid(groups, jid, "all", "", "", count, "");
            read = true;
        } else {
            JsonAddText(h, "name", "");
            JsonAddText(h, "online", "1");
            cJSON_AddNumberToObject(h, "count", 0);
            JsonAddText(h, "photo", "");
            JsonAddText(h, "sign", "");
        }
    } else {
        CAutoPtr<CMemberInfo> m = db->selectMemberInfoWithJid(jid);
        JsonAddText(h, "name", m ? m->name : "");
        std::string online = db->GetMemberOnlineStatus(jid);
        JsonAddText(h, "online", online.empty() ? "0" : online);
        cJSON_AddNumberToObject(h, "count", 0);
        JsonAddText(h, "photo", m ? GetPhotoPath(m.get(), db.get()) : "");
        JsonAddText(h, "sign", m ? m->mood : "");
    }

    JsonAddText(h, "isgroup", group ? "1" : "0");
    if (read) {
        // Only one of the two lists has been filled, depending on group. The raw pointers are
        // valid as long as chats and groups live, which is to the end of this function.
        std::vector<CChatMsg*> rows;
        for (auto& c : chats) rows.push_back(c.get());
        for (auto& g : groups) rows.push_back(g.get());
        cJSON_ReplaceItemInObjectCaseSensitive(h, "count", cJSON_CreateNumber(double(rows.size())));
        // Without rows the page gets no "body" key at all, not an empty array.
        if (!rows.empty()) {
            const std::string now = GetNowTimeString();
            const std::string imgDir = GetThumbnailPath();
            cJSON* body = cJSON_CreateArray();
            for (CChatMsg* m : rows) {
                // Read for each row because in a group every message may have a different sender;
                // it supplies the photo only, and the name stays the stored one.
                CAutoPtr<CMemberInfo> sender = db->selectMemberFistInfoWithJid(m->fromJid);
                cJSON* o = cJSON_CreateObject();
                JsonAddText(o, "id", m->id);
                JsonAddText(o, "itemid", m->fromJid);
                JsonAddText(o, "name", m->name);
                JsonAddText(o, "time", ParseDate(m->dateTime, now));
                JsonAddText(o, "sent", m->dateTime);
                JsonAddText(o, "photo", sender ? GetPhotoPath(sender.get(), db.get()) : "");
                JsonAddText(o, "msgtype", m->msgType);
                JsonAddText(o, "content", m->body);
                JsonAddText(o, "fileid", m->msgFileId);
                JsonAddText(o, "filename", m->msgFileName);
                JsonAddText(o, "filesize", m->msgFileSize);
                JsonAddText(o, "fontstyle", m->extend5);
                // Left out for a group that has no recent entry; every other chat's rows carry it.
                if (!(group && !r)) cJSON_AddNumberToObject(o, "state", m->state);
                // A message marked "-1", as not sent, overrides the file's own state, so the page
                // shows the failure and not an open offer.
                JsonAddText(o, "filestate", m->extend3 == "-1" ? "-1" : m->msgFileState);
                // A picture points to its thumbnail: with the folder "T/" and the name "cat.png"
                // the path is "T/cat_1.png". Other types use the path stored with the message.
                JsonAddText(o, "filepath", m->msgType == "image" ? ThumbName(imgDir + m->msgFileName)
                                                                 : m->msgFilePath + m->msgFileName);
                if (!group) JsonAddText(o, "datetime", m->msgFileDate);
                JsonAddText(o, "msgstatus", m->extend3);
                JsonAddText(o, "msgid", m->extend2);
                JsonAddText(o, "excelstr", m->extend4.empty() ? "false" : "true");
                cJSON_AddItemToArray(body, o);
            }
            cJSON_AddItemToObject(h, "body", body);
        }
    }
    return PageAnswer::Text(PrintAndDelete(MakeMsgList(h)));
}
