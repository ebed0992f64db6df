// Recent-conversation list store: JyRecentlyMsg.
#include <sqlite3.h>

#include "OADatabase.h"
#include "StoreRows.h"
#include "StoreStatement.h"
#include "StoreUtils.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;

namespace {

// This family answers 1 for a failure.
constexpr int kFailed = 1;

// The system entry, the four OA groups and the empty id: kept by the main
// panel itself, never counted or listed as conversations.
const char kSpecialIds[] =
    "('00000001', 'OaMsg_NorVik_Type_1', 'OaMsg_NorVik_Type_2', 'OaMsg_NorVik_Type_3', "
    "'OaMsg_NorVik_Type_4', '')";

// Messages of these two types replace the text of an entry but leave its unread count as it was.
bool IsCancel(const std::string& type) {
    return type == "cancel_chat" || type == "cancel_chat_re";
}

// SQLite's date functions read "-" as the date separator.
void DashDate(CRecentlyMsg& entry) { ReplaceAllInPlace(entry.datatime, "/", "-"); }

}  // namespace

// Reads by position, so the numbers follow the column order of the CREATE TABLE script, as SELECT
// * returns it. Column 3 is online and is skipped, which lets a caller set online before or after
// this call. A column inserted in the middle of the table would shift every field behind it.
void CRecentlyMsg::praseSqlite(sqlite3_stmt* row) {
    id = ColumnText(row, 0);
    itemid = ColumnText(row, 1);
    name = ColumnText(row, 2);
    toptime = ColumnText(row, 4);
    msgtype = ColumnText(row, 5);
    fromjid = ColumnText(row, 6);
    fromname = ColumnText(row, 7);
    unreadmsg = sqlite3_column_int(row, 8);
    body = ColumnText(row, 9);
    datatime = ColumnText(row, 10);
    ext1 = ColumnText(row, 11);
    ext2 = ColumnText(row, 12);
    ext3 = ColumnText(row, 13);
    ext4 = ColumnText(row, 14);
    ext5 = ColumnText(row, 15);
    ext6 = ColumnText(row, 16);
    ext7 = ColumnText(row, 17);
    ext8 = ColumnText(row, 18);
    ext9 = ColumnText(row, 19);
    ext10 = ColumnText(row, 20);
}

// ---- Writing -----------------------------------------------------------------

CAutoPtr<CRecentlyMsg> COADatabase::insertJyRecentlyMsg(CAutoPtr<CChatMsg> msg) {
    if (!msg) return CAutoPtr<CRecentlyMsg>();
    // The select, insert and update methods called below take m_lock again on the same thread, so
    // the lock has to be re-entrant.
    CMyAutoLock lock(&m_lock);
    // While the file refuses writes the message was not stored either: it
    // is not counted (the server hands it over again).
    if (FaultNow() != Fault::None) return CAutoPtr<CRecentlyMsg>();
    RecentlyMsgList found;
    // The "itemid" mode does not filter on ext1, so a hidden entry is found as well and is reused
    // instead of getting a second row.
    selectJyRecentlyMsg("itemid", msg->otherJid, found);
    bool shown = msg->extend1 == "true";
    bool cancel = IsCancel(msg->msgType);

    CAutoPtr<CRecentlyMsg> entry;
    bool fresh = found.empty();
    if (fresh) {
        entry = new CRecentlyMsg();
        entry->itemid = msg->otherJid;
        // A first message counts as one unread, unless it is already shown or is a cancel.
        entry->unreadmsg = (shown || cancel) ? 0 : 1;
        entry->online = "1";
    } else {
        entry = found.front();
        // With 3 unread, a shown message gives 0, a cancel leaves 3 and any other message gives 4.
        // Shown is tested first, so a shown cancel also resets the count.
        if (shown)
            entry->unreadmsg = 0;
        else if (!cancel)
            entry->unreadmsg += 1;
    }
    // The partner's name: the sender's when the partner wrote, else the
    // recipient's.
    entry->name = msg->otherJid == msg->fromJid ? msg->name : msg->toName;
    entry->body = msg->body;
    entry->fromjid = msg->fromJid;
    entry->fromname = msg->name;
    entry->datatime = msg->dateTime;
    entry->msgtype = msg->msgType;
    entry->ext1 = "0";  // a hidden entry shows again
    entry->ext2 = msg->extend2;
    entry->ext5 = msg->extend5;
    if (fresh) {
        // An empty toptime marks an entry that is not pinned: the "nottop" mode looks for it. An
        // existing entry keeps the toptime read from its row, so a new message does not unpin it.
        entry->toptime.clear();
        insertJyRecentlyMsg(entry);
    } else {
        updateJyRecentlyMsg(entry);
    }
    return entry;
}

int COADatabase::insertJyRecentlyMsg(CAutoPtr<CRecentlyMsg> entry) {
    if (!entry) return 1;
    CMyAutoLock lock(&m_lock);
    // Changes the caller's object, not a copy: "2024/01/05 10:00:00" becomes "2024-01-05
    // 10:00:00". With slashes, strftime in selectJyRecentlyMsgByStatus would yield NULL instead of
    // seconds.
    DashDate(*entry);
    {
        // One row per item: a listed item is updated instead.
        CStoreStmt look(this, "SELECT count(*) FROM JyRecentlyMsg WHERE itemid = ?");
        if (!look.Ok()) return 1;
        look.Text(entry->itemid);
        if (look.Step() != SQLITE_ROW) return 1;
        // The update overwrites the whole row, unread count and toptime included, so the caller's
        // entry must be filled completely.
        if (sqlite3_column_int(look.Get(), 0) > 0) return updateJyRecentlyMsg(entry);
    }
    CStoreStmt stmt(this,
                    "INSERT INTO JyRecentlyMsg(itemid, name, online, toptime, msgtype, fromjid, "
                    "fromname, unreadmsg, body, datatime, ext1, ext2, ext3, ext4, ext5, ext6, "
                    "ext7, ext8, ext9, ext10) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    const CRecentlyMsg& e = *entry;
    // The values are bound in the order of the column list above; a column added there needs its
    // value at the same place here. The id is left out, so SQLite assigns it.
    stmt.Text(e.itemid).Text(e.name).Text(e.online).Text(e.toptime).Text(e.msgtype);
    stmt.Text(e.fromjid).Text(e.fromname).Int(e.unreadmsg).Text(e.body).Text(e.datatime);
    stmt.Text(e.ext1).Text(e.ext2).Text(e.ext3).Text(e.ext4).Text(e.ext5).Text(e.ext6);
    stmt.Text(e.ext7).Text(e.ext8).Text(e.ext9).Text(e.ext10);
    if (!stmt.Run()) return kFailed;
    StateChanged(StateKind::Conversation, e.itemid);
    return 0;
}

int COADatabase::insertJyRecentlyMsgList(const RecentlyMsgList& entries) {
    CMyAutoLock lock(&m_lock);
    // Null entries are skipped without failing the batch. The first entry that cannot be written
    // ends the loop and makes the whole call fail.
    bool ok = AllOrNothing([&] {
        for (const CAutoPtr<CRecentlyMsg>& entry : entries)
            if (entry && insertJyRecentlyMsg(entry) != 0) return false;
        return true;
    });
    return storerows::Result(ok, kFailed);
}

// Matches by itemid alone; entry->id is not used. If no row has that itemid, the call still
// returns 0 but sends no StateChanged. A null entry returns 1.
int COADatabase::updateJyRecentlyMsg(CAutoPtr<CRecentlyMsg> entry) {
    if (!entry) return 1;
    CMyAutoLock lock(&m_lock);
    DashDate(*entry);
    CStoreStmt stmt(this,
                    "UPDATE JyRecentlyMsg SET name = ?, online = ?, toptime = ?, msgtype = ?, "
                    "fromjid = ?, fromname = ?, unreadmsg = ?, body = ?, datatime = ?, ext1 = ?, "
                    "ext2 = ?, ext3 = ?, ext4 = ?, ext5 = ?, ext6 = ?, ext7 = ?, ext8 = ?, "
                    "ext9 = ?, ext10 = ? WHERE itemid = ?");
    const CRecentlyMsg& e = *entry;
    stmt.Text(e.name).Text(e.online).Text(e.toptime).Text(e.msgtype).Text(e.fromjid);
    stmt.Text(e.fromname).Int(e.unreadmsg).Text(e.body).Text(e.datatime).Text(e.ext1);
    // Here itemid comes last, because its placeholder stands in the WHERE clause, whereas the
    // insert binds it first.
    stmt.Text(e.ext2).Text(e.ext3).Text(e.ext4).Text(e.ext5).Text(e.ext6).Text(e.ext7);
    stmt.Text(e.ext8).Text(e.ext9).Text(e.ext10).Text(e.itemid);
    if (!stmt.Run()) return kFailed;
    if (ChangedRows() > 0) StateChanged(StateKind::Conversation, e.itemid);
    return 0;
}

int COADatabase::updateUnReadMsgNumToZero(const std::string& itemid) {
    CMyAutoLock lock(&m_lock);
    // An entry read already is left alone: nobody is told of nothing.
    CStoreStmt stmt(this, "UPDATE JyRecentlyMsg SET unreadmsg=0 WHERE itemid=? AND unreadmsg <> 0");
    if (!stmt.Text(itemid).Run()) return kFailed;
    // SQLite counts a matched row as changed even if its value stays the same, so it is the
    // unreadmsg test in the WHERE clause that keeps this at 0 for an entry already read.
    if (ChangedRows() > 0) StateChanged(StateKind::Conversation, itemid);
    return 0;
}

int COADatabase::ignoreAllRecentlyMsg() {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "UPDATE JyRecentlyMsg SET unreadmsg = 0 WHERE unreadmsg > 0");
    if (!stmt.Run()) return kFailed;
    // One event with an empty id covers the whole list, since several rows may have changed at
    // once.
    if (ChangedRows() > 0) StateChanged(StateKind::Conversation, std::string());
    return 0;
}

int COADatabase::updateOaUnreadMsgCount(const std::string& itemid, const std::string& count) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "UPDATE JyRecentlyMsg SET unreadmsg=? WHERE itemid = ?");
    // The count is bound as text; the integer affinity of the unreadmsg column turns "12" into the
    // number 12 when it is stored.
    if (!stmt.Text(count).Text(itemid).Run()) return kFailed;
    if (ChangedRows() > 0) StateChanged(StateKind::Conversation, itemid);
    return 0;
}

// Hides the row instead of removing it. It stays reachable through the "allanddel", "name" and
// "itemid" modes, and the next message for this item sets ext1 back to "0", which shows it again.
int COADatabase::deleteJyRecentlyMsg(const std::string& itemid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this,
                    "UPDATE JyRecentlyMsg SET ext1='1', unreadmsg='0' WHERE itemid = ?");
    if (!stmt.Text(itemid).Run()) return kFailed;
    if (ChangedRows() > 0) StateChanged(StateKind::Conversation, itemid);
    return 0;
}

// ---- Reading -----------------------------------------------------------------

int COADatabase::selectJyRecentlyMsg(const std::string& mode, const std::string& value,
                                     RecentlyMsgList& list) {
    // Entries are appended, so rows already in the list stay there. The value counts only for
    // "name" and "itemid"; a mode not named below returns every row, hidden ones included, in no
    // set order.
    CMyAutoLock lock(&m_lock);
    std::string sql = "SELECT * FROM JyRecentlyMsg";
    bool bind = false;
    if (mode == "all") {
        sql += " WHERE ext1 <> '1' ORDER BY datatime DESC";
    } else if (mode == "allanddel") {
        sql += " ORDER BY datatime DESC";
    } else if (mode == "nottop") {
        sql += " WHERE ext1 <> '1' AND toptime ='' ORDER BY datatime DESC";
    } else if (mode == "top") {
        // Pinned entries come in the order of their toptime, latest first, not by the time of the
        // last message.
        sql += " WHERE  ext1 <> '1' AND toptime <>'' ORDER BY toptime DESC";
    } else if (mode == "name") {
        sql += " WHERE name=?";
        bind = true;
    } else if (mode == "itemid") {
        sql += " WHERE itemid = ?";
        bind = true;
    }
    CStoreStmt stmt(this, sql);
    if (!stmt.Ok()) return 1;
    if (bind) stmt.Text(value);
    while (stmt.Step() == SQLITE_ROW) {
        CAutoPtr<CRecentlyMsg> entry(new CRecentlyMsg());
        entry->praseSqlite(stmt.Get());
        // The stored online column is ignored in favour of the live status. For an item without a
        // presence record this gives an empty string.
        entry->online = GetMemberOnlineStatus(entry->itemid);
        list.push_back(entry);
    }
    return 0;
}

int COADatabase::selectJyRecentlyMsgSize() {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, std::string("SELECT count(*) FROM JyRecentlyMsg WHERE ext1 <> '1' AND "
                                      "itemid not in") +
                              kSpecialIds);
    // A failed query and an empty list both give 0 here.
    if (stmt.Step() != SQLITE_ROW) return 0;
    return sqlite3_column_int(stmt.Get(), 0);
}

int COADatabase::selectJyRecentlyMsgByStatus(const std::string& mode, RecentlyMsgList& list) {
    CMyAutoLock lock(&m_lock);
    std::string sql =
        "SELECT *, strftime('%s',datatime) as timestamp FROM JyRecentlyMsg ";
    // Mode "0" lists only entries with unread messages; any other mode lists all that are not
    // hidden. The text '0' compares as a number because the column has integer affinity.
    sql += mode == "0" ? " WHERE ext1 <> '1' AND unreadmsg <> '0' " : " WHERE ext1 <> '1' ";
    // An empty toptime sorts below any text, so in descending order the pinned entries come first
    // and the others follow by date.
    sql += std::string(" AND itemid not in") + kSpecialIds +
           " ORDER BY toptime DESC, datatime DESC";
    CStoreStmt stmt(this, sql);
    if (!stmt.Ok()) return 1;
    while (stmt.Step() == SQLITE_ROW) {
        CAutoPtr<CRecentlyMsg> entry(new CRecentlyMsg());
        entry->itemid = ColumnText(stmt.Get(), 1);
        UserOnlineStatus& seen = m_presence[entry->itemid];
        // Unlike selectJyRecentlyMsg, online carries the resource here, not the status code. A
        // member without a status gets "0".
        entry->online = seen.status.empty() ? std::string("0") : seen.resource;
        entry->praseSqlite(stmt.Get());
        // The table fills columns 0 to 20, so the computed value is column 21. A datatime of
        // "1970-01-02 00:00:00" gives "86400". Adding a table column moves this position.
        entry->timestamp = ColumnText(stmt.Get(), 21);
        list.push_back(entry);
    }
    return 0;
}

CAutoPtr<CRecentlyMsg> COADatabase::selectJyRecentlyMsgbyMsgId(const std::string& msgId) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM JyRecentlyMsg WHERE ext2=?");
    stmt.Text(msgId);
    CAutoPtr<CRecentlyMsg> result;
    while (stmt.Step() == SQLITE_ROW) {
        CAutoPtr<CRecentlyMsg> entry(new CRecentlyMsg());
        entry->praseSqlite(stmt.Get());
        // If several rows carry the same message id, the last one read wins. Without a match the
        // returned pointer is null.
        result = entry;
    }
    return result;
}

int COADatabase::SelectImUnreadCount() {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this,
                    "SELECT SUM(cast(unreadmsg as int)) FROM JyRecentlyMsg WHERE ext1 <> '1'");
    if (stmt.Step() != SQLITE_ROW) return 0;
    // SUM over no rows is NULL, which sqlite3_column_int reads as 0.
    return sqlite3_column_int(stmt.Get(), 0);
}

void COADatabase::SelectImUnreadCount(std::map<std::string, int>& counts,
                                      const std::string* fiveIds) {
    if (!fiveIds) return;
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this,
                    "SELECT SUM(cast(unreadmsg as int)) FROM JyRecentlyMsg WHERE ext1 <> '1' "
                    "AND itemid not in (?,?,?,?,?)");
    // The pointer must lead to at least five strings, as the length cannot be checked here. Unused
    // places can hold an id that matches no item.
    for (int i = 0; i < 5; ++i) stmt.Text(fiveIds[i]);
    int sum = 0;
    if (stmt.Step() == SQLITE_ROW) sum = sqlite3_column_int(stmt.Get(), 0);
    // Written even when the sum is 0 or the query fails, so "im" is missing only after a null
    // fiveIds.
    counts["im"] = sum;
}

void COADatabase::SelectOaUnreadCountByType(std::map<std::string, int>& counts,
                                           const std::string* fourIds) {
    if (!fourIds) return;
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this,
                    "SELECT msgtype,unreadmsg FROM JyRecentlyMsg WHERE ext1 <> '1' AND itemid "
                    "in (?,?,?,?)");
    // The pointer must lead to at least four strings. A message type without a visible row gets no
    // key, and keys already in counts stay.
    for (int i = 0; i < 4; ++i) stmt.Text(fourIds[i]);
    while (stmt.Step() == SQLITE_ROW)
        counts[ColumnText(stmt.Get(), 0)] = sqlite3_column_int(stmt.Get(), 1);
}
