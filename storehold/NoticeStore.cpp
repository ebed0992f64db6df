// Notices kept as OA messages of type "941745": received ones in OaMsg, the
// user's own sent ones in OaSendMsg.
#include <sqlite3.h>

#include "StoreRows.h"
#include "StoreUtils.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;
using storerows::FirstNumber;
using storerows::kFarUpperBound;
using storerows::kNoticeType;
using storerows::Result;

// Converts the notice into a temporary OA record and passes on insertOaMsg's result, which
// UpdateNoticeMsg takes as success when it is 0.
int COADatabase::InsertNoticeMsg(NoticeMsg& notice, bool sent) {
    CAutoPtr<COaMsg> msg(new COaMsg());
    notice.parseNoticeMsgToOaMsg(msg.get());
    return insertOaMsg(msg, sent);
}

int COADatabase::UpdateNoticeMsg(NoticeMsg& notice, bool sent) {
    CMyAutoLock lock(&m_lock);
    // A failed insert brings the stored notice back.
    bool ok = AllOrNothing([&] {
        // The old row goes first and the new one is inserted only if that worked. The lock is held
        // across both, so no other method that takes it runs while the notice is absent.
        return DeleteNoticeMsgPermanently(notice.id, sent) == 0 &&
               InsertNoticeMsg(notice, sent) == 0;
    });
    return Result(ok);
}

int COADatabase::DeleteNoticeMsg(const std::string& id, bool hard) {
    return deleteOaMsg(id, hard, false);
}

int COADatabase::DeleteNoticeMsgPermanently(const std::string& id, bool sent) {
    return deleteOaMsgPermanently(id, sent);
}

CAutoPtr<NoticeMsg> COADatabase::SelectNoticeInfo(const std::string& id, bool sent) {
    CAutoPtr<COaMsg> msg = GetMsgById(id, sent);
    // A null record and one with an empty id both count as not found, and the caller gets a null
    // pointer to test for. The message type is not checked, so the id must be that of a notice.
    if (!msg || msg->messageid.empty()) return CAutoPtr<NoticeMsg>();
    CAutoPtr<NoticeMsg> notice(new NoticeMsg());
    notice->parseOaMsgToNoticeMsg(msg.get());
    return notice;
}

int COADatabase::SelectNoticeUnDownload(OaMsgList& list) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OaMsg WHERE messagetype = ? AND ext5='2'");
    stmt.Text(kNoticeType);
    return Result(storerows::AppendRows(stmt, list));
}

// Counts every row of OaSendMsg, whatever its type.
int COADatabase::GetOaSendMsgCount() {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT COUNT(*) FROM OaSendMsg");
    return static_cast<int>(FirstNumber(stmt));
}

int COADatabase::ImportSendDataFromOaMsg(const std::string& type, const std::string& sender) {
    CMyAutoLock lock(&m_lock);
    bool ok = AllOrNothing([&] {
        // SELECT * copies by position, so both tables need the same columns in the same order. The
        // copy has to come before the delete, and a failure of either step returns false to undo
        // both.
        CStoreStmt copy(this,
                        "INSERT INTO OaSendMsg SELECT * FROM OaMsg WHERE messagetype = ? AND "
                        "sendmemberid = ?");
        if (!copy.Text(type).Text(sender).Run()) return false;
        // Only rows with status 2 leave OaMsg; a copied row with another status is then present in
        // both tables.
        CStoreStmt drop(this,
                        "DELETE FROM OaMsg WHERE messagetype = ? AND sendmemberid = ? AND "
                        "status = 2");
        return drop.Text(type).Text(sender).Run();
    });
    return Result(ok);
}

namespace {

// The notice count (list null) or page; every value is bound.
int NoticeHistory(COADatabase* db, int pageSize, OaMsgList* list, const std::string& lower,
                  const std::string& upper, const std::string& selector,
                  const std::string& keyword, int page, const std::string& sender) {
    // Failures are reported as -1 for a page but as 0 for a count, so a count of 0 does not prove
    // that there are no notices.
    if (!IsSearchableKeyword(keyword)) return list ? -1 : 0;
    std::string sql = list ? "SELECT * FROM " : "SELECT COUNT(*) FROM ";
    // Selector "0" reads the received notices and any other value the sent ones. A selector other
    // than "0", "1" or "2" adds no status condition.
    sql += selector == "0" ? "OaMsg" : "OaSendMsg";
    sql += " WHERE messagetype = ?";
    bool bySender = false;
    if (selector == "2") {
        sql += " AND status = '2'";
    } else if (selector == "0") {
        sql += " AND status <> '2'";
    } else if (selector == "1") {
        sql += " AND status <> '2' AND sendmemberid = ?";
        bySender = true;
    }
    // upper serves only as a switch, as the value bound below is kFarUpperBound. When it is empty,
    // lower, keyword, order and paging are all dropped, and a page request returns every matching
    // row.
    bool bounded = !upper.empty();
    if (bounded) {
        if (!lower.empty()) sql += " AND createtime > ?";
        sql += " AND createtime < ?";
        if (!keyword.empty()) sql += " AND (content LIKE ? ESCAPE '*')";
        if (list) sql += " ORDER BY createtime DESC LIMIT ? OFFSET ?";
    }
    CStoreStmt stmt(db, sql);
    if (!stmt.Ok()) return list ? -1 : 0;
    // Values are bound in the order of the question marks, so these conditions must mirror those
    // that built the text. A page for selector "1" with lower and keyword binds type, sender,
    // lower, far bound, pattern, page size, offset.
    stmt.Text(kNoticeType);
    if (bySender) stmt.Text(sender);
    if (bounded) {
        if (!lower.empty()) stmt.Text(lower);
        stmt.Text(kFarUpperBound);
        if (!keyword.empty()) stmt.Text(MakeLikePattern(keyword));
        // Page 3 with 20 rows a page skips 40. The product is widened to 64 bits first so that a
        // large page number cannot overflow an int.
        if (list) stmt.Int(pageSize).Int64(static_cast<int64_t>(pageSize) * (page - 1));
    }
    if (!list) return static_cast<int>(FirstNumber(stmt));
    return Result(storerows::AppendRows(stmt, *list));
}

}  // namespace

int COADatabase::SelectNoticeMsgCountWithStatus(const std::string& lower,
                                                const std::string& upper,
                                                const std::string& selector,
                                                const std::string& keyword,
                                                const std::string& sender) {
    CMyAutoLock lock(&m_lock);
    // The null list asks for the count; the page number 1 is then unused.
    return NoticeHistory(this, m_historyPageSize, nullptr, lower, upper, selector,
                         keyword, 1, sender);
}

int COADatabase::SelectNoticeMsgWithStatus(OaMsgList& list, const std::string& lower,
                                           const std::string& upper, const std::string& selector,
                                           const std::string& keyword, int page,
                                           const std::string& sender) {
    CMyAutoLock lock(&m_lock);
    // The first page for a page number below 1.
    return NoticeHistory(this, m_historyPageSize, &list, lower, upper, selector,
                         keyword, page < 1 ? 1 : page, sender);
}
