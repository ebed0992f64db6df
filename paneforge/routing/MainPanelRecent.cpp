// The main panel's recent list: every list, count and item is read from the
// store when it is sent, so a page that reloads gets the stored truth.
#include <algorithm>

#include "Deployment.h"
#include "EmailInfo.h"
#include "MainPanelWnd.h"
#include "TrayMessageListWnd.h"
#include "TrayPanelWnd.h"
#include "OaTypeGroups.h"
#include "OrgRecords.h"
#include "GroupRecords.h"
#include "PageJson.h"
#include "TextHelpers.h"
#include "ThreadParam.h"
#include "Wirelink.h"
#include "globalization.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace mainpanel;

namespace {

const char* const kOaLabels[] = {"norviktype1", "norviktype2", "norviktype3", "norviktype4"};
constexpr size_t kPageSize = 20;

// The store's type list of a group label ("" for any other word).
std::string TypeListOf(const std::string& label) {
    const auto& groups = NorVikTypeGroups();
    for (size_t i = 0; i < groups.size(); ++i)
        if (label == groups[i].label) return i == 3 ? GetOtherOaTypeList() : std::string(groups[i].typeList);
    return std::string();
}

bool IsOaLabel(const std::string& word) {
    return std::find(std::begin(kOaLabels), std::end(kOaLabels), word) != std::end(kOaLabels);
}

std::string SecondsOf(const std::string& timestamp, const std::string& dateText) {
    if (!timestamp.empty()) return timestamp;
    int64_t seconds = ParseDashTime(dateText);
    return seconds > 0 ? std::to_string(seconds) : std::string();
}

}  // namespace

bool CMainPanelWndDLL::ModGroupOff() { return wirelink_getServerInfo("mod_group") == "no"; }

std::string CMainPanelWndDLL::ListMessage(const std::string& category, const std::string& count, cJSON* items) {
    cJSON* msg = cJSON_CreateObject();
    JsonAddText(msg, "type", category);
    JsonAddText(msg, "unreadCount", count);
    cJSON_AddItemToObject(msg, "dataList", items ? items : cJSON_CreateArray());
    return PrintAndDelete(MakeMsgObject(msg));
}

// Fills the entry's name from the store and gives its photo; a person's id
// joins the member list.
std::string CMainPanelWndDLL::PhotoOf(COADatabase* db, CRecentlyMsg& entry, bool isGroup,
                                      std::list<std::string>* members) {
    if (!db) return std::string();
    if (isGroup) {
        CAutoPtr<CGroupInfo> group = db->selectGroupWithGroupId(entry.itemid);
        if (!group) return std::string();
        entry.name = group->name;
        return group->ext2;
    }
    if (members) members->push_back(entry.itemid);
    // Every row of a member carries the same name: the first row gives both.
    CAutoPtr<CMemberInfo> first = db->selectMemberFistInfoWithJid(entry.itemid);
    if (!first) return std::string();
    entry.name = first->name;
    return GetPhotoPath(first.get(), db);
}

cJSON* CMainPanelWndDLL::CreateImMsgItem(CAutoPtr<CRecentlyMsg> entry, std::string photo) {
    if (!entry) return cJSON_CreateObject();
    CAutoPtr<COADatabase> db = Store();
    return ImItem(db.get(), *entry, IsGroupJid(entry->itemid), photo, OwnJid());
}

cJSON* CMainPanelWndDLL::ImItem(COADatabase* db, const CRecentlyMsg& e, bool isGroup, const std::string& photo,
                                const std::string& ownJid) {
    const CRecentlyMsg* entry = &e;
    cJSON* item = cJSON_CreateObject();
    std::string online;
    if (entry->itemid == ownJid)
        online = wirelink_getPresence();
    else if (db)
        online = db->GetMemberOnlineStatus(entry->itemid);
    if (online.empty()) online = "0";
    JsonAddText(item, "itemid", entry->itemid);
    JsonAddText(item, "isgroup", isGroup ? "1" : "0");
    JsonAddText(item, "photo", photo);
    JsonAddText(item, "online", online);
    JsonAddText(item, "name", entry->name);
    JsonAddText(item, "state", entry->toptime);
    JsonAddText(item, "fromtype", "im");
    JsonAddText(item, "messagetype", entry->msgtype);
    JsonAddText(item, "messageLink", "");
    JsonAddText(item, "fromjid", entry->fromjid);
    JsonAddText(item, "fromname", entry->fromname);
    JsonAddText(item, "body", entry->body);
    JsonAddText(item, "unreadmsg", std::to_string(entry->unreadmsg));
    JsonAddText(item, "datetime", entry->datatime);
    JsonAddText(item, "timestamp", SecondsOf(entry->timestamp, entry->datatime));
    JsonAddText(item, "msgid", entry->ext2);
    return item;
}

cJSON* CMainPanelWndDLL::CreateOaMsgItem(CAutoPtr<COaMsg> message) {
    if (!message) return cJSON_CreateObject();
    CAutoPtr<COADatabase> db = Store();
    std::map<std::string, std::string> senders;
    return OaItem(db.get(), *message, senders, GetUserDomain());
}

cJSON* CMainPanelWndDLL::OaItem(COADatabase* db, const COaMsg& m, std::map<std::string, std::string>& senders,
                                const std::string& domain) {
    const COaMsg* message = &m;
    cJSON* item = cJSON_CreateObject();
    auto known = senders.find(message->sendmemberid);
    if (known == senders.end()) {
        std::string jid = db ? db->GetMemberJid(message->sendmemberid) : std::string();
        if (jid.empty()) jid = message->sendmemberid + "@" + domain;
        known = senders.emplace(message->sendmemberid, jid).first;
    }
    const std::string& fromjid = known->second;
    JsonAddText(item, "itemid", message->messageid);
    JsonAddText(item, "photo", "");
    JsonAddText(item, "online", "0");
    JsonAddText(item, "name", message->sendname);
    JsonAddText(item, "state", message->toptime);
    JsonAddText(item, "fromtype", GetNorVikType(message->messagetype));
    JsonAddText(item, "messagetype", message->messagetype);
    JsonAddText(item, "messageLink", message->messagelink);
    JsonAddText(item, "fromjid", fromjid);
    JsonAddText(item, "fromname", message->sendname);
    JsonAddText(item, "body", message->content);
    JsonAddText(item, "unreadmsg", message->status);
    JsonAddText(item, "datetime", message->createtime);
    JsonAddText(item, "timestamp", SecondsOf(message->timestamp, message->createtime));
    return item;
}

cJSON* CMainPanelWndDLL::CreateUnreadCountJSonData(std::string category, int count,
                                                   std::vector<std::string>& order) {
    std::string location;
    auto it = std::find(order.begin(), order.end(), category);
    if (it != order.end()) location = std::to_string(it - order.begin());
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "type", category);
    JsonAddText(item, "unreadCount", std::to_string(count));
    JsonAddText(item, "location", location);
    return item;
}

cJSON* CMainPanelWndDLL::CreatePersonInfoJSonData(CAutoPtr<CSelfInfo> own) {
    CAutoPtr<COADatabase> db = Store();
    if (!own) own = new CSelfInfo();
    std::string jid = OwnJid();
    if (jid.empty()) jid = own->jid;
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "itemid", jid);
    JsonAddText(item, "photo", db ? GetPhotoPath(own.get(), db.get()) : std::string());
    JsonAddText(item, "online", wirelink_getPresence());
    JsonAddText(item, "name", own->name);
    JsonAddText(item, "sign", own->mood);
    JsonAddText(item, "department", own->departmentname);
    JsonAddText(item, "position", own->postname);
    JsonAddText(item, "telphone", own->telephone);
    JsonAddText(item, "handphone", own->mobile);
    JsonAddText(item, "mail", own->email);
    JsonAddText(item, "unitid", own->orgAccountid);
    JsonAddText(item, "unitname", own->orgAccountname);
    JsonAddText(item, "needtray", m_bNeedTray ? "1" : "0");
    JsonAddText(item, "msgsavetime", db ? std::to_string(db->GetOaMsgSaveTime()) : std::string("0"));
    return item;
}

// ------------------------------------------------------------ lists and counts
int CMainPanelWndDLL::SelectImUnreadCount(RecentlyMsgList* entries) {
    RecentlyMsgList stored;
    if (!entries) {
        if (CAutoPtr<COADatabase> db = Store()) db->selectJyRecentlyMsgByStatus("1", stored);
        entries = &stored;
    }
    const bool groupsOff = ModGroupOff();
    const std::string groupDomain = groupsOff ? GetGroupDomain() : std::string();
    int total = 0;
    for (const auto& e : *entries)
        if (e && !(groupsOff && !groupDomain.empty() && JidDomain(e->itemid) == groupDomain)) total += e->unreadmsg;
    return total;
}

void CMainPanelWndDLL::SelectMsgList(std::string category) {
    if (category.empty()) return;
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    int count = 0;
    RecentlyMsgList chats;
    OaMsgList oas;
    if (category == "ALL") {
        for (const char* label : kOaLabels) count += db->GetOaMsgNoReadSizeByType(TypeListOf(label));
        db->selectJyRecentlyMsgByStatus("0", chats);
        // Entries without unread messages add nothing: the unread entries'
        // sum is the whole list's.
        count += SelectImUnreadCount(&chats);
        db->SelectOaMsgByType(oas, "", "0");
    } else if (IsOaLabel(category)) {
        std::string types = TypeListOf(category);
        db->SelectOaMsgByType(oas, types, "0");
        count = db->GetOaMsgNoReadSizeByType(types);
    } else if (category == "im") {
        db->selectJyRecentlyMsgByStatus("1", chats);
        count = SelectImUnreadCount(&chats);
    }
    const std::string countText = std::to_string(count);
    const bool groupsOff = ModGroupOff();
    const std::string ownJid = OwnJid();
    const std::string domain = GetUserDomain();
    const std::string groupDomain = GetGroupDomain();  // read once for the whole list
    std::map<std::string, std::string> senders;  // sender member id -> JID, for this list
    // The full list goes only where someone reads it: the main panel for
    // "im", the tray windows for "ALL"; the pages to the main panel for
    // every category but "im".
    const bool wantPages = category != "im";
    const bool wantFull = category == "im" || (category == "ALL" && (m_pTrayPanel.load() || m_pTrayList.load()));
    cJSON* full = wantFull ? cJSON_CreateArray() : nullptr;
    auto keep = [&](cJSON* page, cJSON* item) {
        if (page && full)
            cJSON_AddItemToArray(full, cJSON_Duplicate(item, true));
        else if (full)
            cJSON_AddItemToArray(full, item);
        if (page) cJSON_AddItemToArray(page, item);
    };
    size_t pages = (chats.size() + oas.size() + kPageSize - 1) / kPageSize;
    for (size_t page = 0; page < pages && (!chats.empty() || !oas.empty()); ++page) {
        cJSON* items = wantPages ? cJSON_CreateArray() : nullptr;
        for (size_t n = 0; n < kPageSize && !oas.empty(); ++n) {
            CAutoPtr<COaMsg> m = oas.front();
            oas.pop_front();
            if (m) keep(items, OaItem(db.get(), *m, senders, domain));
        }
        const bool hadChats = !chats.empty();
        std::list<std::string> members;
        for (size_t n = 0; n < kPageSize && !chats.empty(); ++n) {
            CAutoPtr<CRecentlyMsg> e = chats.front();
            chats.pop_front();
            if (!e) continue;
            const bool isGroup = !groupDomain.empty() && JidDomain(e->itemid) == groupDomain;
            if (groupsOff && isGroup) continue;
            std::string photo = PhotoOf(db.get(), *e, isGroup, &members);
            keep(items, ImItem(db.get(), *e, isGroup, photo, ownJid));
        }
        if (hadChats && m_pfnMainCallback.load()) CallMain("update_user_online", &members, 0);
        if (items) {
            std::string json = ListMessage(category, countText, items);
            PostToPage("JyObject_setHistoryMessage", json);
        }
    }
    if (category == "ALL") {
        PostToPage("JyObject_loadDataComplate");
        SetFrameTimer(kTimerShow, 500);
        CTrayMessageListWnd* list = m_pTrayList.load();
        if (full) {
            std::string json = ListMessage(category, countText, full);
            full = nullptr;
            PostToWnd(m_pTrayPanel.load(), "JyObject_setHistoryMessage", json);
            PostToWnd(list, "JyObject_setHistoryMessage", json);
        }
        if (list) list->SelectImMsgList();
    } else if (category == "im") {
        std::string json = ListMessage(category, countText, full);
        PostToPage("JyObject_setHistoryMessage", json);
    }
}

void CMainPanelWndDLL::SelectUnreadCount() {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    std::vector<std::pair<std::string, int>> counts;
    counts.emplace_back("im", SelectImUnreadCount(nullptr));
    for (const char* label : kOaLabels) counts.emplace_back(label, db->GetOaMsgNoReadSizeByType(TypeListOf(label)));
    std::vector<std::string> order;  // the tray panel's order of the categories
    CTrayPanelWnd* tray = m_pTrayPanel.load();
    if (tray) {
        std::string text = tray->GetMsgTypeLocation();
        size_t start = 0;
        while (!text.empty() && start <= text.size()) {
            size_t comma = text.find(',', start);
            order.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    cJSON* list = cJSON_CreateArray();
    for (auto& c : counts) cJSON_AddItemToArray(list, CreateUnreadCountJSonData(c.first, c.second, order));
    cJSON* root = cJSON_CreateObject();
    cJSON_AddItemToObject(root, "MSG", list);
    std::string json = PrintAndDelete(root);
    PostToWnd(tray, "JyObject_setUnReadCount", json);
    PostToPage("JyObject_setUnReadCount", json);
    // The tray's blink and tip follow the same counts.
    int oa = 0;
    for (size_t i = 1; i < counts.size(); ++i) oa += counts[i].second;
    m_bHasImMsg = counts[0].second > 0;
    m_bHasOaMsg = oa > 0;
    ReportFlash();
    CallMain("msg_num_change", const_cast<char*>("im"), counts[0].second);
    CallMain("msg_num_change", const_cast<char*>("oa"), oa);
}

void CMainPanelWndDLL::FollowStore(const CStoreFollower::Changes& changes) {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    cJSON* items = cJSON_CreateArray();
    if (changes.AnyConversation()) {
        // The listing's entries (with their seconds from the store): a
        // hidden entry left the page with the user's removal, and the system
        // and OA entries are no conversations.
        RecentlyMsgList entries;
        db->selectJyRecentlyMsgByStatus("1", entries);
        if (!changes.allConversations)
            entries.remove_if([&](const CAutoPtr<CRecentlyMsg>& e) { return !e || !changes.Conversation(e->itemid); });
        const bool groupsOff = ModGroupOff();
        const std::string ownJid = OwnJid();
        std::list<std::string> members;
        for (auto& e : entries) {
            if (!e) continue;
            const bool isGroup = IsGroupJid(e->itemid);
            if (groupsOff && isGroup) continue;
            std::string photo = PhotoOf(db.get(), *e, isGroup, &members);
            cJSON_AddItemToArray(items, ImItem(db.get(), *e, isGroup, photo, ownJid));
        }
    }
    if (changes.AnyOaMessage()) {
        OaMsgList oas;
        if (changes.allOaMessages) {
            // Every listed message of the four groups, read or not: the
            // pages mark what changed.
            for (const char* label : kOaLabels) db->SelectOaMsgByType(oas, TypeListOf(label), "0");
        } else {
            for (const std::string& id : changes.oaMessages) {
                CAutoPtr<COaMsg> m = db->GetMsgById(id, false);
                if (m && !m->messageid.empty() && m->ext1 != "1") oas.push_back(m);
            }
        }
        std::map<std::string, std::string> senders;
        const std::string domain = GetUserDomain();
        for (auto& m : oas)
            if (m) cJSON_AddItemToArray(items, OaItem(db.get(), *m, senders, domain));
    }
    if (cJSON_GetArraySize(items) > 0) {
        const std::string json = ListMessage("ALL", "", items);
        PostToWnd(m_pTrayList.load(), "JyObject_updateRecentItems", json);
        PostToPage("JyObject_updateRecentItems", json);
    } else {
        cJSON_Delete(items);
    }
    SelectUnreadCount();
}

// ------------------------------------------------------------ new items
void CMainPanelWndDLL::ReceiveChatMsgInfo(CAutoPtr<CChatMsg> message, CAutoPtr<CRecentlyMsg>& entry) {
    if (!message || message->msgType == "system_group_msg") return;
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    const bool hidden = ModGroupOff() && (IsGroupJid(message->fromJid) || IsGroupJid(message->otherJid));
    entry = db->insertJyRecentlyMsg(message);
    if (!hidden && entry) SelectNewImMsg(entry.get());
}

void CMainPanelWndDLL::ReceiveOfflineChatMsgs(const std::list<CAutoPtr<CChatMsg>>& messages) {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    // A login's backlog runs to thousands of messages in a few dozen
    // conversations: the pages take one new item a conversation (an item
    // replaces the one shown), in the order of the conversations' last
    // messages.
    std::map<std::string, std::pair<size_t, CAutoPtr<CRecentlyMsg>>> last;
    size_t order = 0;
    for (const CAutoPtr<CChatMsg>& message : messages) {
        if (!message || message->msgType == "system_group_msg") continue;
        const bool hidden = ModGroupOff() && (IsGroupJid(message->fromJid) || IsGroupJid(message->otherJid));
        CAutoPtr<CRecentlyMsg> entry = db->insertJyRecentlyMsg(message);
        if (!hidden && entry) last[entry->itemid] = {order++, entry};
    }
    std::vector<std::pair<size_t, CAutoPtr<CRecentlyMsg>>> shown;
    for (auto& [itemid, e] : last) shown.push_back(e);
    std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [n, entry] : shown) SelectNewImMsg(entry.get());
}

void CMainPanelWndDLL::SelectNewImMsg(CRecentlyMsg* entry) {
    if (!entry) return;
    CAutoPtr<COADatabase> db = Store();
    CAutoPtr<CRecentlyMsg> e(entry);
    std::list<std::string> members;
    // Told once per message: each answer reads the configured group domain.
    const bool isGroup = IsGroupJid(e->itemid);
    const std::string ownJid = OwnJid();
    std::string photo = PhotoOf(db.get(), *e, isGroup, &members);
    cJSON* item = ImItem(db.get(), *e, isGroup, photo, ownJid);
    cJSON_DeleteItemFromObjectCaseSensitive(item, "msgid");
    JsonAddText(item, "fontstyle", e->ext5);
    bool unknown = !isGroup && db && e->itemid != ownJid && db->GetMemberOnlineStatus(e->itemid).empty();
    if (unknown && m_pfnMainCallback.load()) CallMain("update_user_online", &members, 0);
    cJSON* items = cJSON_CreateArray();
    cJSON_AddItemToArray(items, item);
    PostAllThree("JyObject_setNewMessage", ListMessage("im", "0", items));
}

void CMainPanelWndDLL::RecallIntoRecent(const std::string& type, const CChatMsg& received) {
    CAutoPtr<COADatabase> db = Store();
    const std::string& msgId = received.msgFileId;
    if (!db || msgId.empty()) return;
    // The user's own recall counts once the server made it.
    const bool own = type == "cancel_chat_re";
    if (own && received.msgFileState != "0") return;
    CAutoPtr<CRecentlyMsg> r = db->selectJyRecentlyMsgbyMsgId(msgId);
    if (!r) return;
    // The entry's conversation holds the message, and whoever recalls it
    // wrote it (ids are their senders'); the server's answer to the user's
    // own recall names no conversation.
    if (!own && r->itemid != received.otherJid) {
        SELF_TRACE(1, "recall of another conversation's message ignored");
        return;
    }
    const bool group = IsGroupJid(r->itemid);
    const std::string author = own ? OwnJid() : group ? received.fromJid : received.otherJid;
    bool written = false;
    if (group) {
        CAutoPtr<CGroupChatMsg> g = author.empty() ? db->selectWhereGroupCharMsgIdChartObj(msgId)
                                                   : db->selectGroupMsgFrom(r->itemid, author, msgId);
        written = g && (g->groupJid == r->itemid || g->otherJid == r->itemid);
    } else if (!author.empty()) {
        CAutoPtr<CChatMsg> m = db->selectChatMsgFrom(author, msgId);
        written = m && m->otherJid == r->itemid;
    }
    if (!written) {
        SELF_TRACE(1, "recall by someone other than the message's author ignored");
        return;
    }
    CAutoPtr<CChatMsg> record(new CChatMsg(received));
    if (own) {
        std::swap(record->name, record->toName);
        record->otherJid = r->itemid;
        record->fromJid = r->itemid;
    }
    if (record->dateTime.empty()) record->dateTime = r->datatime;
    db->insertJyRecentlyMsg(record);
    r->msgtype = record->msgType;
    r->body.clear();  // the recalled text goes to no page
    SelectNewImMsg(r.get());
}

std::string CMainPanelWndDLL::ResetRecentJson(const std::string& itemid, const CRecentlyMsg& entry) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "itemid", itemid);
    JsonAddText(item, "fromname", entry.fromname);
    JsonAddText(item, "body", entry.body);
    JsonAddText(item, "datetime", entry.datatime);
    JsonAddText(item, "messagetype", entry.msgtype);
    return PrintAndDelete(MakeMsgList(item));
}

void CMainPanelWndDLL::SelectNewOaMsg(COaMsg* message, std::string category, int count) {
    if (!message || message->messageid.empty()) return;
    if (message->timestamp.empty()) {
        int64_t seconds = ParseDashTime(message->createtime);
        if (seconds > 0) message->timestamp = std::to_string(seconds);
    }
    CAutoPtr<COaMsg> m(message);
    cJSON* item = CreateOaMsgItem(m);
    // A new item carries the own presence and keeps a suffix already there.
    cJSON_ReplaceItemInObjectCaseSensitive(item, "online", cJSON_CreateString(wirelink_getPresence().c_str()));
    CAutoPtr<COADatabase> db = Store();
    std::string fromjid = db ? db->GetMemberJid(m->sendmemberid) : std::string();
    if (fromjid.empty()) {
        std::string suffix = "@" + GetUserDomain();
        fromjid = m->sendmemberid;
        if (fromjid.size() < suffix.size() || fromjid.compare(fromjid.size() - suffix.size(), suffix.size(), suffix) != 0)
            fromjid += suffix;
    }
    cJSON_ReplaceItemInObjectCaseSensitive(item, "fromjid", cJSON_CreateString(fromjid.c_str()));
    cJSON* items = cJSON_CreateArray();
    cJSON_AddItemToArray(items, item);
    PostAllThree("JyObject_setNewMessage", ListMessage(category, std::to_string(count), items));
}

void CMainPanelWndDLL::SelectNewEmailMsg(CEmailInfo* mail) {
    if (!mail) return;
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "itemid", mail->mailId);
    JsonAddText(item, "photo", "");
    JsonAddText(item, "online", "");
    JsonAddText(item, "name", mail->ShownName());
    JsonAddText(item, "state", "");
    JsonAddText(item, "fromtype", MapLabelOf("745819"));
    JsonAddText(item, "messagetype", "745819");
    JsonAddText(item, "messageLink", mail->contentPath);
    JsonAddText(item, "fromjid", mail->senderAddress);
    JsonAddText(item, "fromname", mail->ShownName());
    JsonAddText(item, "body", mail->subject);
    JsonAddText(item, "unreadmsg", "0");
    JsonAddText(item, "datetime", mail->date);
    JsonAddText(item, "timestamp", SecondsOf("", mail->date));
    cJSON* items = cJSON_CreateArray();
    cJSON_AddItemToArray(items, item);
    PostAllThree("JyObject_setNewMessage", ListMessage("norviktype4", "1", items));
}

void CMainPanelWndDLL::GetUserInfo(unsigned int which) {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    CAutoPtr<CSelfInfo> own = db->selectMyMainInfo();
    if (!own) own = new CSelfInfo();
    std::string jid = OwnJid();
    if (jid.empty()) jid = own->jid;
    OnlineSizeList changed;
    db->SetMemberOnlineStatus(jid, wirelink_getPresence(), "jypc", changed);
    cJSON* card = CreatePersonInfoJSonData(own);
    std::string json = PrintAndDelete(MakeMsgList(card));
    if (which == 1259)
        PostAllThree("JyObject_setCurrentUserInfo", json);
    else if (which == 1276)
        PostToPage("JyObject_setMsgSaveTime", json);
}

void CMainPanelWndDLL::SetUserOnlineInfo(unsigned int) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "itemid", OwnJid());
    JsonAddText(item, "online", wirelink_getPresence());
    PostAllThree("JyObject_setCurrentUserOnlieInfo", PrintAndDelete(MakeMsgList(item)));
}

// ------------------------------------------------------------ actions
void CMainPanelWndDLL::TopMsgItem(std::string category, std::string itemid) {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    std::string now = GetNowTimeString();
    if (category == "im") {
        RecentlyMsgList list;
        db->selectJyRecentlyMsg("itemid", itemid, list);
        if (!list.empty() && list.front()) {
            list.front()->toptime = now;
            db->updateJyRecentlyMsg(list.front());
        }
    } else {
        db->SetOaMsgTop(itemid, now);
    }
}

void CMainPanelWndDLL::UnTopMsgItem(std::string category, std::string itemid) {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    if (category == "im") {
        RecentlyMsgList list;
        db->selectJyRecentlyMsg("itemid", itemid, list);
        if (!list.empty() && list.front()) {
            list.front()->toptime.clear();
            db->updateJyRecentlyMsg(list.front());
        }
    } else {
        db->SetOaMsgTop(itemid, "");
    }
}

void CMainPanelWndDLL::PostTopResult(bool toTrayList, std::string itemid, bool pinned) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "itemid", itemid);
    std::string json = PrintAndDelete(MakeMsgObject(item));
    const char* fn = pinned ? "JyObject_setTopMsg" : "JyObject_setUnTopMsg";
    if (toTrayList)
        PostToWnd(m_pTrayList.load(), fn, json);
    else
        PostToPage(fn, json);
}

void CMainPanelWndDLL::IgnoreUnReadMsg(std::string itemid) {
    if (CAutoPtr<COADatabase> db = Store()) db->updateUnReadMsgNumToZero(itemid);
}

void CMainPanelWndDLL::SelectNewChatUser(std::string jid) {
    if (CAutoPtr<COADatabase> db = Store()) db->updateUnReadMsgNumToZero(jid);
    SelectIgnoreMsg(jid, "im", -1);
}

void CMainPanelWndDLL::SelectIgnoreMsg(std::string id, std::string category) {
    CAutoPtr<COADatabase> db = Store();
    if (category == "im") {
        if (db) db->updateUnReadMsgNumToZero(id);
        SelectIgnoreMsg(id, "im", -1);
        return;
    }
    CallMain("ignoreOaMsgFromId", const_cast<char*>(id.c_str()), 0);
    if (db) db->ignoreOaMsg(id);
    SelectIgnoreMsg(id, category, 0);
}

void CMainPanelWndDLL::SelectIgnoreMsg(std::string id, std::string category, int count) {
    if (category.empty()) category = "im";
    if (category == "im") {
        if (count < 0) {
            count = 0;
        } else if (count == 0) {
            if (CAutoPtr<COADatabase> db = Store()) db->updateUnReadMsgNumToZero(id);
        }
    }
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "ignroID", id);
    JsonAddText(item, "ignrotype", category);
    JsonAddText(item, "unreadCount", std::to_string(count));
    PostAllThree("JyObject_setIgnoreMessage", PrintAndDelete(MakeMsgObject(item)));
}

void CMainPanelWndDLL::SetIgnoreAllMsgByTypeResult(std::string category) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "ignoretype", category);
    PostAllThree("JyObject_setIgnoreAll", PrintAndDelete(MakeMsgObject(item)));
}

void CMainPanelWndDLL::IgnoreAllMsgByType(std::string category) {
    // One whole-category ignore at a time; the main callback is called
    // outside every lock.
    std::unique_lock<std::mutex> serial(m_ignoreAllLock);
    SetIgnoreAllMsgByTypeResult(category);
    CAutoPtr<COADatabase> db = Store();
    if (category == "ALL") {
        std::string types;
        for (const char* label : kOaLabels) types += (types.empty() ? "" : ",") + TypeListOf(label);
        serial.unlock();
        CallMain("ignoreOaMsgFromType", const_cast<char*>(types.c_str()), 0);
        serial.lock();
        if (db) {
            db->ignoreAllRecentlyMsg();
            db->IgnoreOaMsgByTypes("");
        }
    } else if (category == "im") {
        if (db) db->ignoreAllRecentlyMsg();
    } else if (IsOaLabel(category)) {
        std::string types = TypeListOf(category);
        if (types.empty()) return;
        serial.unlock();
        CallMain("ignoreOaMsgFromType", const_cast<char*>(types.c_str()), 0);
        serial.lock();
        if (db) db->IgnoreOaMsgByTypes(types);
    }
}

void CMainPanelWndDLL::RemoveAllMsgByType(std::string category) {
    SetIgnoreAllMsgByTypeResult(category);
    CAutoPtr<COADatabase> db = Store();
    if (category == "ALL") {
        std::string types;
        for (const char* label : kOaLabels) types += (types.empty() ? "" : ",") + TypeListOf(label);
        CallMain("ignoreOaMsgFromType", const_cast<char*>(types.c_str()), 0);
        if (db) {
            db->ignoreAllRecentlyMsg();
            db->RemoveOaMsgByTypes("");
        }
    } else if (category == "im") {
        if (db) db->ignoreAllRecentlyMsg();
    } else if (IsOaLabel(category)) {
        std::string types = TypeListOf(category);
        if (types.empty()) return;
        CallMain("ignoreOaMsgFromType", const_cast<char*>(types.c_str()), 0);
        if (db) db->RemoveOaMsgByTypes(types);
    }
}

void CMainPanelWndDLL::DeleteMsgItem(std::string itemid) {
    if (CAutoPtr<COADatabase> db = Store()) db->deleteJyRecentlyMsg(itemid);
}

void CMainPanelWndDLL::RemoveMsg(std::string category, std::string id) {
    CAutoPtr<COADatabase> db = Store();
    if (category == "im") {
        if (db) db->deleteJyRecentlyMsg(id);
    } else {
        if (db) db->deleteOaMsg(id, false, false);
        CallMain("ignoreOaMsgFromId", const_cast<char*>(id.c_str()), 0);
    }
    if (CTrayPanelWnd* tray = m_pTrayPanel.load()) tray->RemoveMsg(category, id);
}

void CMainPanelWndDLL::RemoveMsgForMain(COaMsg* message) {
    if (!message) return;
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "itemid", message->messageid);
    JsonAddText(item, "fromtype", GetNorVikType(message->messagetype));
    JsonAddText(item, "unreadmsg", message->status == "0" ? "0" : "1");
    std::string json = PrintAndDelete(MakeMsgList(item));
    PostToPage("JyObject_removeMsgForMain", json);
}

void CMainPanelWndDLL::OpenMailContent(std::string id) {
    CAutoPtr<COADatabase> db = Store();
    CAutoPtr<COaMsg> m = db ? db->GetMsgById(id, false) : CAutoPtr<COaMsg>();
    if (!m || m->messageid.empty()) return;
    ThreadParam item;
    item.arg1 = id;
    item.arg2 = m->ext2;
    item.arg3 = m->sendmemberid;
    CallMain("open_mail_content", &item, 0);
}
