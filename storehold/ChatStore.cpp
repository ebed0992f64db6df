// Chat and group-chat message store: ChatMsgInfo and GroupMsgInfo.
#include <sqlite3.h>

#include "OADatabase.h"
#include "StoreRows.h"
#include "StoreStatement.h"
#include "StoreUtils.h"
#include "TextHelpers.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;

namespace {

// Rows in one page of the history pager. The page query, the offset and the remembered page starts
// all use it, so the three stay in step when it changes.
constexpr int kHistoryPage = 20;

using storerows::AppendRowsAs;
using storerows::LastRow;
using storerows::Result;

// A stored message a recall is about to empty.
struct RecalledRow {
    // Row id, not the message id. RecallIntoRecent uses it to count the messages that were stored
    // after this one.
    int64_t id = 0;
    std::string conversation;  // the peer, or the group
    std::string fromJid, name;
};

// The messages of that id (of that group and author when given) not
// recalled yet: a recall told twice changes the conversation once.
std::vector<RecalledRow> NotRecalledYet(COADatabase* db, bool group, const std::string& msgId,
                                        const std::string* groupJid = nullptr, const std::string* fromJid = nullptr) {
    // Both queries give the same four columns in the same order, so the loop below can read a row
    // of either table by position.
    std::string sql = group ? "SELECT id, groupJid, fromJid, name FROM GroupMsgInfo WHERE extend2 = ?"
                            : "SELECT id, otherJid, fromJid, name FROM ChatMsgInfo WHERE extend2 = ?";
    // The optional conditions are added in the order groupJid, fromJid, and the values are bound
    // in that order below. A new condition has to be added in both places.
    if (groupJid) sql += " AND groupJid = ?";
    if (fromJid) sql += " AND fromJid = ?";
    // In SQL a comparison with NULL is not true, so without the IS NULL test a row that never had
    // a delivery state would be missed.
    sql += " AND (extend3 IS NULL OR extend3 <> '2')";
    CStoreStmt stmt(db, sql);
    stmt.Text(msgId);
    if (groupJid) stmt.Text(*groupJid);
    if (fromJid) stmt.Text(*fromJid);
    // The rows are copied out before the caller runs its update. Once that update has set extend3
    // to 2, this query would no longer find them.
    std::vector<RecalledRow> rows;
    while (stmt.Step() == SQLITE_ROW) {
        RecalledRow r;
        r.id = sqlite3_column_int64(stmt.Get(), 0);
        r.conversation = ColumnText(stmt.Get(), 1);
        r.fromJid = ColumnText(stmt.Get(), 2);
        r.name = ColumnText(stmt.Get(), 3);
        rows.push_back(std::move(r));
    }
    return rows;
}

// The conversation of a recalled message: its entry no longer previews the
// message (the preview says it was recalled, by the user or by the sender)
// and no longer counts it unread. The unread messages are the last ones
// the others sent: the recalled one is among them when fewer than the
// count came after it.
void RecallIntoRecent(COADatabase* db, bool group, const RecalledRow& row, const std::string& msgId) {
    RecentlyMsgList entries;
    db->selectJyRecentlyMsg("itemid", row.conversation, entries);
    // A conversation without an entry in the recent list has no preview or unread count to
    // correct.
    if (entries.empty() || !entries.front()) return;
    CAutoPtr<CRecentlyMsg> entry = entries.front();
    const std::string own = db->GetUserJid();
    // With no user jid known, the message counts as someone else's. Without the empty test, a row
    // stored without a sender would match the empty jid and pass for the user's own.
    const bool mine = !own.empty() && row.fromJid == own;
    bool changed = false;
    // The user's own messages are never in the unread count, so recalling one leaves the number
    // alone.
    if (entry->unreadmsg > 0 && !mine) {
        // Counts what the others sent after the recalled row. Recall notices are left out by type,
        // since they are not messages that the unread count stands for.
        CStoreStmt later(db, group ? "SELECT count(*) FROM GroupMsgInfo WHERE groupJid = ? AND id > ? AND fromJid <> ? "
                                     "AND msgType NOT IN ('cancel_chat', 'cancel_chat_re')"
                                   : "SELECT count(*) FROM ChatMsgInfo WHERE otherJid = ? AND id > ? AND fromJid <> ? "
                                     "AND msgType NOT IN ('cancel_chat', 'cancel_chat_re', 'cancel_file', 'cancel_file_re')");
        later.Text(row.conversation).Int64(row.id).Text(own);
        // With 3 unread and 2 later messages, the recalled one is the third from the end and so
        // unread, and the count drops to 2. With 3 later messages it lies before the unread ones
        // and the count stays at 3.
        if (storerows::FirstNumber(later) < entry->unreadmsg) {
            entry->unreadmsg -= 1;
            changed = true;
        }
    }
    // ext2 holds the message id the preview was made from. When a newer message has taken over the
    // preview the ids differ, and the preview stays as it is.
    if (entry->ext2 == msgId) {
        // The type tells which wording fits: cancel_chat_re for the user's own recall, cancel_chat
        // for one by the sender. The body is cleared so that the recalled text does not live on in
        // the list.
        entry->msgtype = mine ? "cancel_chat_re" : "cancel_chat";
        entry->body.clear();
        entry->fromjid = row.fromJid;
        entry->fromname = row.name;
        changed = true;
    }
    // The entry is written back only when the count or the preview changed, so recalling an old,
    // already read message causes no write here.
    if (changed) db->updateJyRecentlyMsg(entry);
}

}  // namespace

// ---- Writing one-to-one messages ------------------------------------------------

int COADatabase::insertChatMsg(CChatMsg* msg) {
    // Stores one message and returns 0 or an error through Result. The row id that the database
    // gives the new row is not written back to msg->id.
    if (!msg) return -1;
    CMyAutoLock lock(&m_lock);
    // Remembered counts and page starts describe the rows as they were, so they are dropped before
    // the table changes. The lock is held until the method returns, so no pager call can fill them
    // again in between.
    ForgetHistory(false);
    // A resent message replaces its earlier row; the two steps stand or fall
    // together, so a failed insert never loses the earlier row.
    bool resend = msg->extend4 == "true" && !msg->extend2.empty();
    // The work is a function that returns false at the first failing step. That lets AllOrNothing
    // run the delete and the insert as one unit, while a first send calls it directly.
    auto store = [&] {
        if (resend) {
            // This thread already holds m_lock here, and ForgetHistory takes it again in the same
            // way, so the lock must allow the same thread to enter more than once.
            CMyAutoLock again(&m_lock);
            CStoreStmt del(this, "DELETE FROM ChatMsgInfo where extend2= ?");
            if (!del.Text(msg->extend2).Run()) return false;
        }
        CStoreStmt ins(this,
                       "INSERT INTO ChatMsgInfo(otherJid, toJid, fromJid, name, toName, msgType, "
                       "body, state, dateTime, msgFileName, msgFileSize, msgFileDate, msgFileId, "
                       "msgFilePath, msgFileState, dateTimeNum, xmlFull, extend1, extend2, "
                       "extend3, extend4, extend5) "
                       "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        // The 22 values are bound by position, in exactly the order of the column list above. A
        // column added to the list needs a placeholder and a bind at the same place.
        ins.Text(msg->otherJid).Text(msg->toJid).Text(msg->fromJid).Text(msg->name);
        ins.Text(msg->toName).Text(msg->msgType).Text(msg->body).Int(msg->state);
        ins.Text(msg->dateTime).Text(msg->msgFileName).Text(msg->msgFileSize);
        ins.Text(msg->msgFileDate).Text(msg->msgFileId).Text(msg->msgFilePath);
        ins.Text(msg->msgFileState).Int64(msg->dateTimeNum).Text(msg->xmlFull);
        ins.Text(msg->extend1).Text(msg->extend2).Text(msg->extend3).Text(msg->extend4);
        ins.Text(msg->extend5);
        return ins.Run();
    };
    // A single INSERT is atomic in SQLite by itself, so only the resend, with its two statements,
    // needs the wrapper.
    return Result(resend ? AllOrNothing(store) : store());
}

// Sets the file state on each row with this file id, and also moves dateTime to now. History is
// sorted by dateTime, so the message moves to the end of its conversation.
int COADatabase::setMsgFileState(const std::string& fileId, const std::string& state) {
    CMyAutoLock lock(&m_lock);
    ForgetHistory(false);
    // The time is read once so that dateTime and msgFileDate get the same value.
    std::string now = GetNowTimeString();
    CStoreStmt stmt(this,
                    "UPDATE ChatMsgInfo SET dateTime = ?, msgFileState = ? ,msgFileDate = ? "
                    "Where msgFileID = ?");
    return Result(stmt.Text(now).Text(state).Text(now).Text(fileId).Run());
}

// Records where the file was stored and under which name. As in setMsgFileState, the new dateTime
// moves the message to the end of its conversation.
int COADatabase::setMsgFilePath(const std::string& fileId, const std::string& path,
                                const std::string& fileName) {
    CMyAutoLock lock(&m_lock);
    ForgetHistory(false);
    std::string now = GetNowTimeString();
    CStoreStmt stmt(this,
                    "UPDATE ChatMsgInfo SET dateTime = ?,msgFilePath = ?,msgFileName = ?,"
                    "msgFileDate = ? Where msgFileID = ?");
    return Result(stmt.Text(now).Text(path).Text(fileName).Text(now).Text(fileId).Run());
}

// Gives a picture its new file id together with size, state, path and name. The message id in
// extend2 is set to the same new id, so later look-ups by message id or file id must use the new
// one. dateTime stays, and the message keeps its place in the history.
int COADatabase::updateMsgImageState(const std::string& oldFileId, const std::string& newFileId,
                                     const std::string& size, const std::string& state,
                                     const std::string& path, const std::string& fileName) {
    CMyAutoLock lock(&m_lock);
    ForgetHistory(false);
    CStoreStmt stmt(this,
                    "UPDATE ChatMsgInfo SET extend2=?,msgFileID = ?,msgFileSize = ?,"
                    "msgFileState = ?,msgFilePath = ?,msgFileDate = ? ,msgFileName = ? "
                    "Where msgFileID = ?");
    stmt.Text(newFileId).Text(newFileId).Text(size).Text(state).Text(path);
    // The old file id is bound last because it belongs to the WHERE clause. Bound any earlier, it
    // would be written into a column.
    stmt.Text(GetNowTimeString()).Text(fileName).Text(oldFileId);
    return Result(stmt.Run());
}

int COADatabase::updateMsgState(const std::string& fileId, int state) {
    // An empty id would match the rows that were stored with an empty file id, so it is refused
    // before the table is touched.
    if (fileId.empty()) return -1;
    CMyAutoLock lock(&m_lock);
    ForgetHistory(false);
    CStoreStmt stmt(this, "UPDATE  ChatMsgInfo SET state = ? where msgFileId = ?");
    return Result(stmt.Int(state).Text(fileId).Run());
}

// Sets the delivery state of each message with this id. The value 2 is a recall: it also empties
// the text and the stored element, and corrects the conversation's entry in the recent list.
int COADatabase::updateMsgStateValue(const std::string& msgId, int value) {
    if (msgId.empty()) return -1;
    CMyAutoLock lock(&m_lock);
    ForgetHistory(false);
    // This must run before the update. Afterwards extend3 is 2 in these rows, and the list of
    // messages not yet recalled would come back empty.
    const std::vector<RecalledRow> recalled = value == 2 ? NotRecalledYet(this, false, msgId) : std::vector<RecalledRow>();
    CStoreStmt stmt(this, value == 2
                              ? "UPDATE  ChatMsgInfo SET extend3 = ? ,body = '', xmlFull = '' where extend2 = ?"
                              : "UPDATE  ChatMsgInfo SET extend3 = ?  where extend2 = ?");
    if (!stmt.Int(value).Text(msgId).Run()) return Result(false);
    // The recent list is changed only after the message update succeeded. Rows that were recalled
    // earlier are not in the list, so a repeated recall does not lower the unread count a second
    // time.
    for (const RecalledRow& r : recalled) RecallIntoRecent(this, false, r, msgId);
    return 0;
}

// Does the same as updateMsgStateValue, but only for messages of one sender. Two senders may use
// the same message id, and this keeps a recall by one of them from emptying the other's message.
int COADatabase::updateMsgStateValueFrom(const std::string& msgId, const std::string& fromJid, int value) {
    if (msgId.empty()) return -1;
    CMyAutoLock lock(&m_lock);
    ForgetHistory(false);
    // The null pointer leaves out the group condition, so only the sender narrows the search. The
    // update below uses the same id and sender, and so both act on the same messages.
    const std::vector<RecalledRow> recalled =
        value == 2 ? NotRecalledYet(this, false, msgId, nullptr, &fromJid) : std::vector<RecalledRow>();
    CStoreStmt stmt(this, value == 2
                              ? "UPDATE ChatMsgInfo SET extend3 = ?, body = '', xmlFull = '' WHERE extend2 = ? AND fromJid = ?"
                              : "UPDATE ChatMsgInfo SET extend3 = ? WHERE extend2 = ? AND fromJid = ?");
    if (!stmt.Int(value).Text(msgId).Text(fromJid).Run()) return Result(false);
    for (const RecalledRow& r : recalled) RecallIntoRecent(this, false, r, msgId);
    return 0;
}

// Only writes the state. Unlike updateMsgStateValue, a value of 2 given here neither empties the
// message nor touches the recent list.
int COADatabase::setCharMsgState(const std::string& msgId, const std::string& value) {
    if (msgId.empty()) return -1;
    CMyAutoLock lock(&m_lock);
    ForgetHistory(false);
    CStoreStmt stmt(this, "UPDATE  ChatMsgInfo SET  extend3 = ? where extend2 = ?");
    return Result(stmt.Text(value).Text(msgId).Run());
}

int COADatabase::setAllMsgIsFalse(const std::string& value) {
    CMyAutoLock lock(&m_lock);
    // Rows of both tables change below, so the remembered positions of both histories are dropped.
    ForgetHistory(false);
    ForgetHistory(true);
    {
        CStoreStmt chat(this, "UPDATE  ChatMsgInfo SET  extend3 = ? where extend3 = ?");
        chat.Text(value).Text("0").Run();
    }
    CStoreStmt group(this, "UPDATE  GroupMsgInfo SET  extend3 = ? where extend3 = ?");
    return Result(group.Text("-1").Text("0").Run());
}

int COADatabase::deleteChatMsgWithFileID(const std::string& fileId) {
    CMyAutoLock lock(&m_lock);
    ForgetHistory(false);
    CStoreStmt stmt(this, "DELETE FROM ChatMsgInfo WHERE msgFileId = ?");
    return Result(stmt.Text(fileId).Run());
}

// Finds the message by peer and exact time text. All messages of that peer with the same dateTime
// are deleted, not just one.
int COADatabase::deleteOneResendMessageWithDatetime(const std::string& otherJid,
                                                    const std::string& dateTime) {
    CMyAutoLock lock(&m_lock);
    ForgetHistory(false);
    CStoreStmt stmt(this, "DELETE FROM ChatMsgInfo where otherJid= ? and dateTime=?");
    return Result(stmt.Text(otherJid).Text(dateTime).Run());
}

// rowId is the table's own id, as selectLastChatMsgId returns it, and not the message id in
// extend2.
int COADatabase::deleteChatMsgByID(const std::string& rowId) {
    CMyAutoLock lock(&m_lock);
    ForgetHistory(false);
    CStoreStmt stmt(this, "DELETE FROM ChatMsgInfo WHERE id = ?");
    return Result(stmt.Text(rowId).Run());
}

// Deletes the whole conversation with one peer. The entry in the recent list is not touched here.
int COADatabase::deleteChatMsgByOtherJid(const std::string& otherJid) {
    CMyAutoLock lock(&m_lock);
    ForgetHistory(false);
    CStoreStmt stmt(this, "DELETE FROM ChatMsgInfo WHERE otherJid = ?");
    return Result(stmt.Text(otherJid).Run());
}

int COADatabase::clearChatMsg() {
    CMyAutoLock lock(&m_lock);
    ForgetHistory(false);
    CStoreStmt stmt(this, "DELETE FROM ChatMsgInfo");
    return Result(stmt.Run());
}

// ---- Reading one-to-one messages ------------------------------------------------

CAutoPtr<CChatMsg> COADatabase::selectFileMsgInfo(const std::string& fileId) {
    CMyAutoLock lock(&m_lock);
    // A server may hand out a file id again: the newest offer is the one
    // still to be answered or fetched.
    CStoreStmt stmt(this,
                    "SELECT * FROM ChatMsgInfo WHERE msgFileID = ? "
                    "ORDER BY msgType IN ('filetrans', 'image', 'microtalk') DESC, "
                    "CASE WHEN msgType IN ('filetrans', 'image', 'microtalk') THEN -id ELSE id END LIMIT 1");
    // An offer sorts before any other row with the file id. Among offers the sort key is -id, so
    // the newest comes first; among other rows it is id, so the oldest does. With offers 5 and 9
    // and a result row 12, row 9 is chosen; with only rows 12 and 15 of other types, row 12 is.
    stmt.Text(fileId);
    // Stays an empty pointer when no row has the file id, so callers have to test it.
    CAutoPtr<CChatMsg> result;
    if (stmt.Step() == SQLITE_ROW) {
        result = new CChatMsg();
        result->praseSqlite(stmt.Get());
    }
    return result;
}

// Reads path and name from the first file or picture row with this id; voice clips are not
// searched. When it returns -1, both output strings keep the values they came in with.
int COADatabase::selectMsgFilePath(const std::string& fileId, std::string& fileName,
                                   std::string& path) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this,
                    "SELECT msgFilePath,msgFileName FROM ChatMsgInfo WHERE msgFileID = ? AND "
                    "(msgType = 'filetrans' OR msgType = 'image')");
    stmt.Text(fileId);
    if (stmt.Step() != SQLITE_ROW) return -1;
    path = ColumnText(stmt.Get(), 0);
    fileName = ColumnText(stmt.Get(), 1);
    return 0;
}

// Looks for the picture's extend4 text among the one-to-one messages first, then among the group
// messages. Pass excelStr in empty, because the group table is searched only while the string is
// empty.
int COADatabase::selectMsgImgExcelStr(const std::string& fileId, std::string& excelStr) {
    CMyAutoLock lock(&m_lock);
    bool found = false;
    {
        CStoreStmt stmt(this,
                        "SELECT extend4 FROM ChatMsgInfo where msgFileID = ? AND  msgType = 'image'");
        stmt.Text(fileId);
        // The loop runs through all matches, so with several rows the last one read decides the
        // text.
        while (stmt.Step() == SQLITE_ROW) {
            excelStr = ColumnText(stmt.Get(), 0);
            found = true;
        }
    }
    // This also holds when a one-to-one row was found but its extend4 was empty. In that case
    // found is already set, and the method returns 0 even if the group table adds nothing.
    if (excelStr.empty()) {
        CStoreStmt stmt(this,
                        "SELECT extend4 FROM GroupMsgInfo  WHERE msgFileID = ? AND  msgType = 'image'");
        stmt.Text(fileId);
        while (stmt.Step() == SQLITE_ROW) {
            excelStr = ColumnText(stmt.Get(), 0);
            found = true;
        }
    }
    return found ? 0 : -1;
}

// Counts the stored messages with this id. The result 0 means there is none, while -1 means that
// the id was empty or the query failed.
int COADatabase::selectWhereCharMsgIdSize(const std::string& msgId) {
    if (msgId.empty()) return -1;
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "select count(*) from ChatMsgInfo where extend2 = ?");
    stmt.Text(msgId);
    if (stmt.Step() != SQLITE_ROW) return -1;
    return sqlite3_column_int(stmt.Get(), 0);
}

CAutoPtr<CChatMsg> COADatabase::selectWhereCharMsgIdChartObj(const std::string& msgId) {
    if (msgId.empty()) return CAutoPtr<CChatMsg>();
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "select *  from ChatMsgInfo where extend2 = ?");
    stmt.Text(msgId);
    return LastRow<CChatMsg>(stmt);
}

// Looks the message up by id and sender together, the same pair that updateMsgStateValueFrom uses,
// because another sender may have used the same id.
CAutoPtr<CChatMsg> COADatabase::selectChatMsgFrom(const std::string& fromJid, const std::string& msgId) {
    if (msgId.empty()) return CAutoPtr<CChatMsg>();
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM ChatMsgInfo WHERE extend2 = ? AND fromJid = ?");
    stmt.Text(msgId).Text(fromJid);
    return LastRow<CChatMsg>(stmt);
}

// Finds only the cancel_file_re row of a file, never the offer itself, although both carry the
// same file id.
CAutoPtr<CChatMsg> COADatabase::selectWhereCharCancelFileId(const std::string& fileId) {
    if (fileId.empty()) return CAutoPtr<CChatMsg>();
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this,
                    "select *  from ChatMsgInfo where msgFileID = ? AND msgType='cancel_file_re'");
    stmt.Text(fileId);
    return LastRow<CChatMsg>(stmt);
}

// Returns the highest row id of the conversation as text, ready for selectLastChatMsg. It is the
// row stored last, which need not be the one with the latest dateTime, since setMsgFileState gives
// older rows a new time.
std::string COADatabase::selectLastChatMsgId(const std::string& otherJid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "select max(id) as id from ChatMsgInfo where otherJid = ?");
    stmt.Text(otherJid);
    // max() without grouping gives one row even when the peer has no messages, with NULL in it.
    // Reaching this return therefore means that the statement failed.
    if (stmt.Step() != SQLITE_ROW) return std::string();
    return ColumnText(stmt.Get(), 0);
}

CAutoPtr<CChatMsg> COADatabase::selectLastChatMsg(const std::string& rowId) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "select * from ChatMsgInfo where id = ?");
    stmt.Text(rowId);
    return LastRow<CChatMsg>(stmt);
}

int COADatabase::selectNotLoadImages(ChatMsgList& list) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this,
                    "SELECT * FROM ChatMsgInfo WHERE msgType='image' AND msgFileState IN (0,3)");
    return Result(AppendRowsAs<CChatMsg>(stmt, list));
}

// Finds picture and file messages by file id, and by file state as well when one is given. An
// empty state means any state, not rows whose state is empty.
int COADatabase::selectNotLoadImageOrFile(ChatMsgList& list, const std::string& state,
                                          const std::string& fileId) {
    CMyAutoLock lock(&m_lock);
    if (!state.empty()) {
        CStoreStmt stmt(this,
                        "SELECT * FROM ChatMsgInfo WHERE (msgType='image' OR msgType='filetrans' )"
                        "AND msgFileState=? AND msgFileID=? ");
        stmt.Text(state).Text(fileId);
        return Result(AppendRowsAs<CChatMsg>(stmt, list));
    }
    CStoreStmt stmt(this,
                    "SELECT * FROM ChatMsgInfo WHERE (msgType='image' OR msgType='filetrans' )"
                    "AND msgFileID=? ");
    stmt.Text(fileId);
    return Result(AppendRowsAs<CChatMsg>(stmt, list));
}

// Marks the user's own file offers that nobody answered: those of one file, those sent before a
// time, or those that meet both conditions. An offer is waiting while its state is 2 and no
// filetrans_result or cancel_file_re row has the same file id. The offers changed are appended to
// marked, oldest first.
int COADatabase::setFileOffersNotAccepted(const std::string& ownJid, const std::string& fileId,
                                          const std::string& sentBefore, ChatMsgList& marked) {
    // At least one of the two conditions is required. With both empty, the query would take in
    // every waiting offer of the user.
    if (ownJid.empty() || (fileId.empty() && sentBefore.empty())) return -1;
    CMyAutoLock lock(&m_lock);
    ChatMsgList waiting;
    {
        CStoreStmt stmt(this,
                        "SELECT * FROM ChatMsgInfo o WHERE msgType = 'filetrans' AND fromJid = ? AND "
                        "msgFileState = '2' AND (? = '' OR msgFileId = ?) AND (? = '' OR dateTime < ?) AND "
                        "NOT EXISTS (SELECT 1 FROM ChatMsgInfo a WHERE a.msgFileId = o.msgFileId AND "
                        "a.msgType IN ('filetrans_result', 'cancel_file_re')) ORDER BY dateTime, id");
        // Each optional value is bound twice: once for the test that turns its condition off when
        // empty, once for the comparison itself. dateTime is compared as text, so sentBefore must
        // be written in the same form as the stored times.
        stmt.Text(ownJid).Text(fileId).Text(fileId).Text(sentBefore).Text(sentBefore);
        // Without this check, a statement that could not be prepared would give an empty list and
        // look like success with nothing waiting.
        if (!stmt.Ok()) return -1;
        AppendRowsAs<CChatMsg>(stmt, waiting);
    }
    if (waiting.empty()) return 0;
    // Comes after the early return, so a call that changes nothing keeps the remembered positions.
    // They must go before the update, because an offer in state 7 no longer meets the file
    // history's condition of state 1 or 2.
    ForgetHistory(false);
    // Either all the offers are marked or none is. A failed update returns false and ends the
    // loop.
    const bool ok = AllOrNothing([&] {
        for (auto& m : waiting) {
            CStoreStmt update(this, "UPDATE ChatMsgInfo SET msgFileState = '7' WHERE id = ?");
            if (!update.Text(m->id).Run()) return false;
        }
        return true;
    });
    if (!ok) return -1;
    // The records were read before the update, so their state is brought in line with the table
    // here. marked is filled only after success, and on failure the caller's list is left as it
    // was.
    for (auto& m : waiting) {
        m->msgFileState = "7";
        marked.push_back(m);
    }
    return 0;
}

// Lists the offers that setFileOffersNotAccepted would mark for the same time limit, without
// changing them. The two queries share their conditions for a waiting offer, so a change to one
// belongs in the other as well.
int COADatabase::selectWaitingFileOffers(const std::string& ownJid, const std::string& sentBefore,
                                         ChatMsgList& list) {
    if (ownJid.empty() || sentBefore.empty()) return -1;
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this,
                    "SELECT * FROM ChatMsgInfo o WHERE msgType = 'filetrans' AND fromJid = ? AND "
                    "msgFileState = '2' AND dateTime < ? AND "
                    "NOT EXISTS (SELECT 1 FROM ChatMsgInfo a WHERE a.msgFileId = o.msgFileId AND "
                    "a.msgType IN ('filetrans_result', 'cancel_file_re')) ORDER BY dateTime, id");
    stmt.Text(ownJid).Text(sentBefore);
    return Result(AppendRowsAs<CChatMsg>(stmt, list));
}

int COADatabase::selecctAllMsgNotDownFiles(ChatMsgList& list, const std::string& otherJid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this,
                    "SELECT * FROM ChatMsgInfo WHERE otherJid = ? AND msgType = 'filetrans' And "
                    "msgFileState IN (0,-1)  ORDER BY dateTime, id");
    stmt.Text(otherJid);
    return Result(AppendRowsAs<CChatMsg>(stmt, list));
}

int COADatabase::selectChatMsgWithDateTime(ChatMsgList& list, const std::string& dateTime) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM ChatMsgInfo where dateTime = ?");
    stmt.Text(dateTime);
    return Result(AppendRowsAs<CChatMsg>(stmt, list));
}

// Looks for a voice clip among the one-to-one messages and then, if the list is still empty, among
// the group messages. A list that already holds entries on the way in also keeps the group table
// from being searched.
int COADatabase::selectAudioMsg(ChatMsgList& list, const std::string& fileId) {
    CMyAutoLock lock(&m_lock);
    int result;
    {
        CStoreStmt stmt(this,
                        "SELECT * FROM ChatMsgInfo WHERE msgType='microtalk' AND msgFileID=? ");
        stmt.Text(fileId);
        result = Result(AppendRowsAs<CChatMsg>(stmt, list));
    }
    if (list.empty()) {
        CStoreStmt stmt(this,
                        "SELECT * FROM GroupMsgInfo WHERE msgType='microtalk' AND msgFileID=? ");
        stmt.Text(fileId);
        // The group type is named here because praseSqlite is not virtual, and the two tables have
        // their own readers. The list can hold these records, since CGroupChatMsg derives from
        // CChatMsg and has a virtual destructor.
        Result(AppendRowsAs<CGroupChatMsg>(stmt, list));
    }
    return result;
}

// ---- Group messages ----------------------------------------------------------------

int COADatabase::insertGChatMsg(CGroupChatMsg* msg) {
    if (!msg) return -1;
    CMyAutoLock lock(&m_lock);
    ForgetHistory(true);
    bool resend = msg->extend4 == "true" && !msg->extend2.empty();
    auto store = [&] {
        if (resend) {
            CMyAutoLock again(&m_lock);
            CStoreStmt del(this, "DELETE FROM GroupMsgInfo where extend2= ?");
            if (!del.Text(msg->extend2).Run()) return false;
        }
        CStoreStmt ins(this,
                       "INSERT INTO GroupMsgInfo(groupJid, groupName, otherJid, toJid, fromJid, "
                       "name, toName, msgType, body, msgXml, state, dateTime, msgFileName, "
                       "msgFileSize, msgFileDate, msgFileId, msgFilePath, msgFileState, "
                       "dateTimeNum, extend1, extend2, extend3, extend4, extend5) "
                       "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        ins.Text(msg->groupJid).Text(msg->groupName).Text(msg->otherJid).Text(msg->toJid);
        ins.Text(msg->fromJid).Text(msg->name).Text(msg->toName).Text(msg->msgType);
        // xmlFull goes into the column msgXml here, while ChatMsgInfo has a column named xmlFull.
        // The 24 values follow the order of the column list above.
        ins.Text(msg->body).Text(msg->xmlFull).Int(msg->state).Text(msg->dateTime);
        ins.Text(msg->msgFileName).Text(msg->msgFileSize).Text(msg->msgFileDate);
        ins.Text(msg->msgFileId).Text(msg->msgFilePath).Text(msg->msgFileState);
        ins.Int64(msg->dateTimeNum).Text(msg->extend1).Text(msg->extend2).Text(msg->extend3);
        ins.Text(msg->extend4).Text(msg->extend5);
        return ins.Run();
    };
    return Result(resend ? AllOrNothing(store) : store());
}

int COADatabase::setGroupMsgFileState(const std::string& fileId, const std::string& state) {
    CMyAutoLock lock(&m_lock);
    ForgetHistory(true);
    std::string now = GetNowTimeString();
    CStoreStmt stmt(this,
                    "UPDATE GroupMsgInfo SET dateTime = ?, msgFileState = ? ,msgFileDate = ? "
                    "Where msgFileID = ?");
    return Result(stmt.Text(now).Text(state).Text(now).Text(fileId).Run());
}

// Leaves dateTime alone, unlike setGroupMsgFileState, so storing the path does not move the
// message within the group's history.
int COADatabase::setGroupMsgFilePath(const std::string& fileId, const std::string& path) {
    CMyAutoLock lock(&m_lock);
    ForgetHistory(true);
    CStoreStmt stmt(this,
                    "UPDATE GroupMsgInfo SET msgFilePath = ?,msgFileDate = ? Where msgFileID = ?");
    return Result(stmt.Text(path).Text(GetNowTimeString()).Text(fileId).Run());
}

int COADatabase::updateGroupMsgImageState(const std::string& oldFileId,
                                          const std::string& newFileId, const std::string& size,
                                          const std::string& state, const std::string& path,
                                          const std::string& fileName) {
    CMyAutoLock lock(&m_lock);
    ForgetHistory(true);
    CStoreStmt stmt(this,
                    "UPDATE GroupMsgInfo SET msgFileID = ?,msgFileSize = ?,msgFileState = ?,"
                    "msgFilePath = ?,msgFileDate = ? ,msgFileName = ? , extend2=? "
                    "Where msgFileID = ?");
    stmt.Text(newFileId).Text(size).Text(state).Text(path).Text(GetNowTimeString());
    // The new file id is bound a second time for extend2, which stands last in the SET list here
    // and first in the one-to-one version. The old id follows it for the WHERE clause.
    stmt.Text(fileName).Text(newFileId).Text(oldFileId);
    return Result(stmt.Run());
}

int COADatabase::updateGroupMsgState(const std::string& fileId, int state) {
    if (fileId.empty()) return -1;
    CMyAutoLock lock(&m_lock);
    ForgetHistory(true);
    CStoreStmt stmt(this, "UPDATE  GroupMsgInfo SET  state = ? where msgFileId = ?");
    return Result(stmt.Int(state).Text(fileId).Run());
}

// Works like updateMsgStateValue for group messages: the value 2 empties text and element and
// corrects the group's entry in the recent list. It takes in every group that has a message with
// this id; updateGroupMsgStateValueFrom is the narrower form.
int COADatabase::updateGroupMsgStateValue(const std::string& msgId, int value) {
    if (msgId.empty()) return -1;
    CMyAutoLock lock(&m_lock);
    ForgetHistory(true);
    const std::vector<RecalledRow> recalled = value == 2 ? NotRecalledYet(this, true, msgId) : std::vector<RecalledRow>();
    CStoreStmt stmt(this, value == 2
                              ? "UPDATE  GroupMsgInfo SET extend3 = ? ,body = '', msgXml = '' where extend2 = ?"
                              : "UPDATE  GroupMsgInfo SET extend3 = ?  where extend2 = ?");
    if (!stmt.Int(value).Text(msgId).Run()) return Result(false);
    for (const RecalledRow& r : recalled) RecallIntoRecent(this, true, r, msgId);
    return 0;
}

// The id may be a message id or a file id, and a row matching either one is changed. That is why
// it is bound twice.
int COADatabase::setGCharMsgState(const std::string& id, const std::string& value) {
    if (id.empty()) return -1;
    CMyAutoLock lock(&m_lock);
    ForgetHistory(true);
    CStoreStmt stmt(this,
                    "UPDATE  GroupMsgInfo SET  extend3 = ? where extend2 = ? or msgFileId = ?");
    return Result(stmt.Text(value).Text(id).Text(id).Run());
}

int COADatabase::deleteGroupMsg(const std::string& fileId) {
    CMyAutoLock lock(&m_lock);
    ForgetHistory(true);
    CStoreStmt stmt(this, "DELETE FROM GroupMsgInfo where msgFileID= ? ");
    return Result(stmt.Text(fileId).Run());
}

// rowId is compared with the table's own id column and not with extend2, where the message id is
// kept.
int COADatabase::deleteGroupMsgByMsgId(const std::string& rowId) {
    CMyAutoLock lock(&m_lock);
    ForgetHistory(true);
    CStoreStmt stmt(this, "DELETE FROM GroupMsgInfo where id= ? ");
    return Result(stmt.Text(rowId).Run());
}

// The time comes first and the peer second, the reverse of deleteOneResendMessageWithDatetime.
// Both are strings, so the compiler accepts swapped arguments, and the statement would then match
// nothing.
int COADatabase::deleteOneResendGroupMessageWithDatetime(const std::string& dateTime,
                                                         const std::string& otherJid) {
    CMyAutoLock lock(&m_lock);
    ForgetHistory(true);
    CStoreStmt stmt(this, "DELETE FROM GroupMsgInfo where otherJid= ? and dateTime=?");
    return Result(stmt.Text(otherJid).Text(dateTime).Run());
}

int COADatabase::deleteGroupMsgByGroupJid(const std::string& groupJid) {
    CMyAutoLock lock(&m_lock);
    ForgetHistory(true);
    CStoreStmt stmt(this, "DELETE FROM GroupMsgInfo where groupJid= ? ");
    return Result(stmt.Text(groupJid).Run());
}

int COADatabase::clearGroupMsg() {
    CMyAutoLock lock(&m_lock);
    ForgetHistory(true);
    CStoreStmt stmt(this, "DELETE FROM GroupMsgInfo");
    return Result(stmt.Run());
}

int COADatabase::selectWhereGroupMsgIdSize(const std::string& msgId) {
    if (msgId.empty()) return -1;
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "select count(*) from GroupMsgInfo where extend2 = ?");
    stmt.Text(msgId);
    if (stmt.Step() != SQLITE_ROW) return -1;
    return sqlite3_column_int(stmt.Get(), 0);
}

CAutoPtr<CGroupChatMsg> COADatabase::selectWhereGroupMsgIdObj(const std::string& msgId) {
    if (msgId.empty()) return CAutoPtr<CGroupChatMsg>();
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "select * from GroupMsgInfo where extend2 = ?");
    stmt.Text(msgId);
    return LastRow<CGroupChatMsg>(stmt);
}

CAutoPtr<CGroupChatMsg> COADatabase::selectGroupMsgFrom(const std::string& groupJid, const std::string& fromJid,
                                                        const std::string& msgId) {
    if (msgId.empty()) return CAutoPtr<CGroupChatMsg>();
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM GroupMsgInfo WHERE extend2 = ? AND groupJid = ? AND fromJid = ?");
    stmt.Text(msgId).Text(groupJid).Text(fromJid);
    return LastRow<CGroupChatMsg>(stmt);
}

// Limits the change to one author in one group, since a message id may occur again in another
// group or from another member. The query for the rows to recall and the update use the same three
// conditions.
int COADatabase::updateGroupMsgStateValueFrom(const std::string& msgId, const std::string& groupJid,
                                              const std::string& fromJid, int value) {
    if (msgId.empty()) return -1;
    CMyAutoLock lock(&m_lock);
    ForgetHistory(true);
    const std::vector<RecalledRow> recalled =
        value == 2 ? NotRecalledYet(this, true, msgId, &groupJid, &fromJid) : std::vector<RecalledRow>();
    CStoreStmt stmt(this, value == 2 ? "UPDATE GroupMsgInfo SET extend3 = ?, body = '', msgXml = '' WHERE extend2 = ? AND groupJid = ?"
                                       " AND fromJid = ?"
                                     : "UPDATE GroupMsgInfo SET extend3 = ? WHERE extend2 = ? AND groupJid = ? AND fromJid = ?");
    if (!stmt.Int(value).Text(msgId).Text(groupJid).Text(fromJid).Run()) return Result(false);
    // Runs only for messages that this call recalled for the first time, and after the update has
    // succeeded.
    for (const RecalledRow& r : recalled) RecallIntoRecent(this, true, r, msgId);
    return 0;
}

CAutoPtr<CGroupChatMsg> COADatabase::selectWhereGroupCharMsgIdChartObj(const std::string& msgId) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM GroupMsgInfo WHERE extend2 = ? ");
    stmt.Text(msgId);
    return LastRow<CGroupChatMsg>(stmt);
}

// Rows without a path or name are skipped. If several are left, the last one read gives the
// result, and without any the output strings stay unchanged and -1 is returned.
int COADatabase::selectGroupMsgFilePath(const std::string& fileId, std::string& fileName,
                                        std::string& path) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this,
                    "SELECT msgFilePath,msgFileName FROM GroupMsgInfo WHERE msgFileID = ? AND "
                    "msgFilePath IS NOT NULL And msgFileName IS NOT NULL");
    stmt.Text(fileId);
    bool found = false;
    while (stmt.Step() == SQLITE_ROW) {
        path = ColumnText(stmt.Get(), 0);
        fileName = ColumnText(stmt.Get(), 1);
        found = true;
    }
    return found ? 0 : -1;
}

// The highest row id in the group, as text, for use with selectLastGroupChatMsg. As in the
// one-to-one version, it goes by the order of storing and not by dateTime.
std::string COADatabase::selectLastGroupChatMsgId(const std::string& groupJid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "select max(id) as id from GroupMsgInfo where groupJid = ?");
    stmt.Text(groupJid);
    if (stmt.Step() != SQLITE_ROW) return std::string();
    return ColumnText(stmt.Get(), 0);
}

CAutoPtr<CGroupChatMsg> COADatabase::selectLastGroupChatMsg(const std::string& rowId) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "select * from GroupMsgInfo where id =?");
    stmt.Text(rowId);
    return LastRow<CGroupChatMsg>(stmt);
}

// ---- History pager ------------------------------------------------------------------

namespace {

// Row conditions of the one-to-one history.
const char kCondA[] =
    "(msgFileState NOT IN('0','3','6','-1','-3') OR (msgType = 'image' AND msgFileState NOT "
    "IN('0','3')) OR msgType = 'microtalk' OR msgType = 'vcard' OR msgType = 'cancel_file_re' "
    "OR (msgType = 'filetrans' AND msgFileState = '-9') OR msgType = 'cancel_file')";
const char kCondA2[] =
    "(msgFileState NOT IN('0','3','6','-1','-3') OR (msgType = 'image' AND msgFileState NOT "
    "IN('0','3')) OR msgType = 'microtalk')";
// Used for the latest messages only, the view without any time bound.
const char kCondL[] =
    "(msgFileState NOT IN('0','3','6','-1','-3') OR msgType = 'image' OR msgType = 'microtalk' "
    "OR msgType = 'vcard' OR msgType = 'cancel_file_re' OR msgFileState = '-9')";
// Holds three placeholders, which must agree with the 3 that PlanChat puts into likes. ESCAPE '*'
// makes a wildcard character that follows a star count as plain text.
const char kCondK[] =
    "msgFileState NOT IN('0','3','6','-1','-3','-9') AND msgType <> 'image' AND (name LIKE ? "
    "ESCAPE '*' OR body LIKE ? ESCAPE '*' OR msgFileName LIKE ? ESCAPE '*')";
const char kCondKCount[] =
    "msgFileState NOT IN('0','3','6','-1','-3') AND msgType <> 'image' AND (name LIKE ? "
    "ESCAPE '*' OR body LIKE ? ESCAPE '*' OR msgFileName LIKE ? ESCAPE '*')";
const char kCondF[] = "msgFileState IN('1','2') AND msgType = 'filetrans'";
// Has only two placeholders, as a file message is searched by sender name and file name but not by
// its body; likes is 2 for it.
const char kCondFK[] =
    "msgFileState IN('1','2','-9') AND msgType = 'filetrans' AND (name LIKE ? ESCAPE '*' OR "
    "msgFileName LIKE ? ESCAPE '*')";
const char kCondFKCount[] =
    "msgFileState IN('1','2') AND msgType = 'filetrans' AND (name LIKE ? ESCAPE '*' OR "
    "msgFileName LIKE ? ESCAPE '*')";
const char kCondI[] = "msgFileState IN('1','2','-9') AND msgType = 'image' AND extend3 <>'2'";
const char kCondICount[] = "msgFileState IN('1','2') AND msgType = 'image' AND extend3 <>'2'";
const char kGroupKeyword[] =
    "msgType <> 'image' AND (name LIKE ? ESCAPE '*' OR body LIKE ? ESCAPE '*' OR msgFileName "
    "LIKE ? ESCAPE '*')";

const char kT[] = "dateTime < ?";
// The upper bound comes first, and bindFilters binds in that order. Both comparisons are strict,
// so a message exactly at a bound is left out.
const char kT2[] = "dateTime < ? AND dateTime > ?";

// The statement of one pager call, or empty when the combination has none.
struct PagerPlan {
    std::string sql;
    // Kept apart from sql so that the walk and the seek query in ChatPager can select other
    // columns under the same conditions. It stays empty for the latest messages, which are never
    // looked up by position.
    std::string where;  // " FROM ... WHERE ...", for the position look-ups
    int likes = 0;       // keyword patterns to bind
    bool bounded = true;  // binds upper (and lower when set)
    bool paged = false;   // LIMIT ? OFFSET ?
    bool latest = false;  // LIMIT ? only
};

// Chooses the statement for a one-to-one history call from the kind and from which values are
// given. It works on flags alone and puts no value into the text, so all values are bound later.
// An empty sql tells ChatPager that the combination is not supported.
PagerPlan PlanChat(bool count, const std::string& kind, bool hasLower, bool hasUpper,
                   bool hasKeyword) {
    PagerPlan plan;
    if (kind == "all" && !hasLower && !hasUpper) {
        if (count) return plan;
        // The inner query takes the newest rows and the outer one puts them back into reading
        // order. With rows 1 to 10 in time order and a limit of 3, the inner one gives 10, 9, 8
        // and the caller gets 8, 9, 10.
        plan.sql = std::string("SELECT * FROM (SELECT * FROM ChatMsgInfo WHERE otherJid = ? AND ") +
                   kCondL + " ORDER BY dateTime DESC, id DESC LIMIT ?) ORDER BY dateTime, id";
        plan.bounded = false;
        plan.latest = true;
        return plan;
    }
    // Only the view above works without an upper bound. A lower bound alone gets no statement.
    if (!hasUpper) return plan;
    const char* time = hasLower ? kT2 : kT;
    std::string cond;
    bool limited = true;
    if (kind == "all") {
        if (hasKeyword) {
            cond = count ? kCondKCount : kCondK;
            plan.likes = 3;
        } else {
            cond = (count && hasLower) ? kCondA2 : kCondA;
        }
    } else if (kind == "filetrans") {
        if (hasKeyword) {
            cond = count ? kCondFKCount : kCondFK;
            plan.likes = 2;
        } else {
            cond = kCondF;
        }
    } else if (kind == "image" && !hasKeyword) {
        cond = count ? kCondICount : kCondI;
        // Pictures are returned all at once, without pages, so the page number has no effect for
        // this kind.
        limited = false;
    } else {
        return plan;
    }
    // The time placeholders stand before the keyword ones, the order in which
    // the values are bound.
    std::string where =
        std::string(" FROM ChatMsgInfo WHERE otherJid = ? AND ") + time + " AND (" + cond + ")";
    // The condition was put in parentheses so that an OR inside it cannot reach past the
    // conversation and time limits and bring in other peers' messages.
    plan.where = where;
    if (count) {
        plan.sql = "SELECT count(*)" + where;
    } else {
        // The id settles the order of messages with the same dateTime. Without it, such messages
        // could change places between two calls, and one could appear on two pages or on none.
        plan.sql = "SELECT *" + where + " ORDER BY dateTime, id";
        if (limited) {
            plan.sql += " LIMIT ? OFFSET ?";
            plan.paged = true;
        }
    }
    return plan;
}

// Group counterpart of PlanChat. It knows the kinds all and image only; filetrans, and image with
// a keyword, give an empty plan.
PagerPlan PlanGroup(bool count, const std::string& kind, bool hasLower, bool hasUpper,
                    bool hasKeyword) {
    PagerPlan plan;
    if (kind == "all" && !hasLower && !hasUpper) {
        if (count) return plan;
        plan.sql =
            "SELECT * FROM (SELECT * FROM GroupMsgInfo WHERE groupJid = ? ORDER BY dateTime DESC, "
            "id DESC LIMIT ?) ORDER BY dateTime, id";
        plan.bounded = false;
        plan.latest = true;
        return plan;
    }
    if (!hasUpper) return plan;
    std::string cond = hasLower ? kT2 : kT;
    bool limited = true;
    if (kind == "all") {
        if (hasKeyword) {
            // The keyword part goes after the time part, because bindFilters binds the times
            // before the patterns.
            cond = cond + " AND " + kGroupKeyword;
            plan.likes = 3;
        }
    } else if (kind == "image" && !hasKeyword) {
        // A recalled picture is no longer shown among the pictures.
        cond = "msgType = 'image' AND IFNULL(extend3, '') <> '2' AND " + cond;
        // Returned as one list without pages, as in the one-to-one history. The IFNULL above keeps
        // pictures that never had a state, which a bare comparison with NULL would drop.
        limited = false;
    } else {
        return plan;
    }
    std::string where = " FROM GroupMsgInfo WHERE groupJid = ? AND " + cond;
    plan.where = where;
    if (count) {
        plan.sql = "SELECT count(*)" + where;
    } else {
        plan.sql = "SELECT *" + where + " ORDER BY dateTime, id";
        if (limited) {
            plan.sql += " LIMIT ? OFFSET ?";
            plan.paged = true;
        }
    }
    return plan;
}

}  // namespace

// Drops the counts and page starts remembered for one kind of history: index 1 for groups, 0 for
// one-to-one. The writing methods call it for the table they change, and a new one must do so too,
// or the pager would go on serving old positions.
void COADatabase::ForgetHistory(bool group) {
    CMyAutoLock lock(&m_lock);
    m_historyKeys[group ? 1 : 0].clear();
}

// Common body of the four public history methods. It picks a plan, drops remembered positions that
// may be out of date, and then answers with a count, a page found by offset, a page found by a
// remembered start, or the latest messages. list must point to a GroupChatMsgList when group is
// true and to a ChatMsgList otherwise; a count never touches it.
int COADatabase::ChatPager(bool group, bool count, void* list, const std::string& jid,
                           const std::string& kind, const std::string& lower, std::string upper,
                           int n, const std::string& keyword) {
    // A keyword that cannot be searched for counts as no hits, while asking for its messages is an
    // error.
    if (!IsSearchableKeyword(keyword)) return count ? 0 : -1;
    CMyAutoLock lock(&m_lock);
    std::string pattern = keyword.empty() ? std::string() : MakeLikePattern(keyword);
    // A given upper bound selects the bounded statements; its value is not a
    // limit (the callers rely on this).
    if (!upper.empty()) upper = storerows::kFarUpperBound;
    // The plan depends only on which values are present, so the same kind of call always gives the
    // same statement text. The cache key below builds on that.
    PagerPlan plan = group ? PlanGroup(count, kind, !lower.empty(), !upper.empty(), !keyword.empty())
                           : PlanChat(count, kind, !lower.empty(), !upper.empty(), !keyword.empty());
    if (plan.sql.empty()) return -1;
    // For a paged plan n is the page number, counted from 1; for the latest messages it is the
    // number of rows wanted. A count or the picture list uses neither, so n is not checked for
    // them.
    if (!count && (plan.paged || plan.latest) && n < 1) return -1;
    if (!m_db) return -1;
    {
        // SQLite changes data_version when another connection has committed to the database, but
        // not for writes on this connection. Those are covered by the ForgetHistory calls in the
        // writing methods, so both parts are needed.
        CStoreStmt version(this, "PRAGMA data_version");
        int64_t now = version.Step() == SQLITE_ROW ? sqlite3_column_int64(version.Get(), 0) : -1;
        // If the value cannot be read it is -1, and the positions are dropped on each call rather
        // than trusted.
        if (now < 0 || now != m_historyVersion) {
            ForgetHistory(false);
            ForgetHistory(true);
            m_historyVersion = now;
        }
    }

    // Binds the values shared by all statements, in the order of their placeholders: conversation,
    // upper bound, lower bound, keyword patterns. Anything a statement adds, such as LIMIT, has to
    // be bound after this.
    auto bindFilters = [&](CStoreStmt& stmt) {
        stmt.Text(jid);
        if (plan.bounded) {
            stmt.Text(upper);
            if (!lower.empty()) stmt.Text(lower);
        }
        for (int i = 0; i < plan.likes; ++i) stmt.Text(pattern);
    };
    // The statement text is part of the key, so a count and a page list with the same filters get
    // separate entries. Otherwise an entry that holds only a count would be taken for a list of
    // page starts with no pages.
    std::string cacheKey = plan.sql;
    // The zero byte keeps neighbouring values apart. Without it, the values ab and c would give
    // the same key as a and bc.
    for (const std::string& v : {jid, upper, lower, pattern}) cacheKey.append(1, '\0').append(v);
    auto& positions = m_historyKeys[group ? 1 : 0];

    if (count) {
        auto it = positions.find(cacheKey);
        // The count can be reused as it is, since any write to the table or commit by another
        // connection has emptied the map by now.
        if (it != positions.end()) return static_cast<int>(it->second.count);
        CStoreStmt stmt(this, plan.sql);
        bindFilters(stmt);
        if (stmt.Step() != SQLITE_ROW) return -1;
        int result = sqlite3_column_int(stmt.Get(), 0);
        // Keeps each map to at most 32 entries by starting over. The reference positions stays
        // valid, because clear() removes the entries and not the map.
        if (positions.size() >= 32) positions.clear();
        positions[cacheKey].count = result;
        return result;
    }

    // Page 1 starts at offset 0 and page 51 at 50 * 20 = 1000. The cast comes before the
    // multiplication, so a large page number does not overflow an int.
    int64_t offset = plan.paged ? static_cast<int64_t>(n - 1) * kHistoryPage : 0;
    constexpr int64_t kSeekFrom = 1000;  // rows before a page worth remembering positions
    // SQLite has to step over every row that OFFSET skips, so far pages get slower the further
    // back they are. From offset 1000, that is from page 51 on, the page is found by its first row
    // instead.
    if (plan.paged && offset >= kSeekFrom) {
        auto it = positions.find(cacheKey);
        if (it == positions.end()) {
            // One walk over the conversation notes where every page starts.
            HistoryKeys keys;
            // Conditions and order must be the same as in the page query below. Otherwise the
            // noted starts would belong to a different sequence of rows.
            CStoreStmt walk(this, "SELECT dateTime, id" + plan.where + " ORDER BY dateTime, id");
            bindFilters(walk);
            int64_t row = 0;
            int rc;
            while ((rc = walk.Step()) == SQLITE_ROW) {
                // Notes rows 0, 20, 40 and so on, so entry i is the first row of page i + 1. A
                // history of 45 rows gives three starts, the last one for a page of 5 rows.
                if (row % kHistoryPage == 0)
                    keys.pageStarts.emplace_back(ColumnText(walk.Get(), 0),
                                                 sqlite3_column_int64(walk.Get(), 1));
                ++row;
            }
            // A walk that was cut short is not remembered. Its list would end too early, and later
            // calls would take existing pages for pages past the end.
            if (rc != SQLITE_DONE) return -1;
            keys.count = row;
            if (positions.size() >= 32) positions.clear();
            // emplace returns the iterator of the new entry, so from here on a fresh walk and a
            // remembered one are handled alike.
            it = positions.emplace(cacheKey, std::move(keys)).first;
        }
        size_t pageIndex = static_cast<size_t>(offset / kHistoryPage);
        // The page lies past the end of the history. With 1005 rows there are 51 starts, so page
        // 52 has index 51 and is refused.
        if (pageIndex >= it->second.pageStarts.size()) return -1;
        const auto& start = it->second.pageStarts[pageIndex];
        // Continues from the noted row in the order of dateTime, then id. For a start with time T
        // and id 40, row 39 of the same time belongs to the page before, row 40 opens this one,
        // and a row with a later time is included even if its id is 12.
        CStoreStmt stmt(this, "SELECT *" + plan.where +
                                  " AND dateTime >= ? AND (dateTime > ? OR id >= ?)"
                                  " ORDER BY dateTime, id LIMIT ?");
        bindFilters(stmt);
        // The start time is bound twice, for the two comparisons, then the start id and the page
        // size. These placeholders follow those of plan.where, so bindFilters has to run first.
        stmt.Text(start.first).Text(start.first).Int64(start.second).Int(kHistoryPage);
        // The flag tells which list type stands behind the void pointer, so it must be the same
        // flag that chose the table.
        if (group)
            return Result(AppendRowsAs<CGroupChatMsg>(stmt, *static_cast<GroupChatMsgList*>(list)));
        return Result(AppendRowsAs<CChatMsg>(stmt, *static_cast<ChatMsgList*>(list)));
    }

    CStoreStmt stmt(this, plan.sql);
    if (!stmt.Ok()) return -1;
    bindFilters(stmt);
    // LIMIT comes before OFFSET in the statement, so the page size is bound before the number of
    // rows to skip.
    if (plan.paged) stmt.Int(kHistoryPage).Int64(offset);
    if (plan.latest) stmt.Int(n);
    if (group)
        return Result(AppendRowsAs<CGroupChatMsg>(stmt, *static_cast<GroupChatMsgList*>(list)));
    return Result(AppendRowsAs<CChatMsg>(stmt, *static_cast<ChatMsgList*>(list)));
}

// Gives the number of messages for the same filters as selectChatMsgWithOtherJid. An upper bound
// must be given, since a count without one has no statement and returns -1; its value does not
// limit the result.
int COADatabase::selectChatMsgCountWithOtherJid(const std::string& otherJid,
                                                const std::string& kind, const std::string& lower,
                                                const std::string& upper,
                                                const std::string& keyword) {
    return ChatPager(false, true, nullptr, otherJid, kind, lower, upper, 0, keyword);
}

// With both bounds empty and kind all, n is the number of latest messages wanted. With an upper
// bound, n is the page number for all and filetrans, and has no effect for image.
int COADatabase::selectChatMsgWithOtherJid(ChatMsgList& list, const std::string& otherJid,
                                           const std::string& kind, const std::string& lower,
                                           const std::string& upper, int n,
                                           const std::string& keyword) {
    return ChatPager(false, false, &list, otherJid, kind, lower, upper, n, keyword);
}

int COADatabase::selectGroupMsgCountWithGroupJid(const std::string& groupJid,
                                                 const std::string& kind,
                                                 const std::string& lower,
                                                 const std::string& upper,
                                                 const std::string& keyword) {
    // The 0 stands in for the page number, which ChatPager does not check when counting, and no
    // list is passed because none is filled.
    return ChatPager(true, true, nullptr, groupJid, kind, lower, upper, 0, keyword);
}

int COADatabase::selectGroupMsgWithGroupJid(GroupChatMsgList& list, const std::string& groupJid,
                                            const std::string& kind, const std::string& lower,
                                            const std::string& upper, int n,
                                            const std::string& keyword) {
    // The first flag and the type of list belong together: ChatPager casts the pointer back by
    // that flag, and the compiler cannot check it.
    return ChatPager(true, false, &list, groupJid, kind, lower, upper, n, keyword);
}
