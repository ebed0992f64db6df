// OA message store: OaMsg (received) and OaSendMsg (own sent copies).
#include <sqlite3.h>

#include <climits>
#include <iterator>
#include <vector>

#include "OADatabase.h"
#include "StoreRows.h"
#include "StoreStatement.h"
#include "StoreUtils.h"
#include "TextHelpers.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;
using storerows::kFarUpperBound;
using storerows::kMailType;
using storerows::Result;

namespace {

// Keep time that an unset or negative setting stands for: 1000 days.
constexpr int32_t kLongKeepTime = 86400000;
// More codes than any panel group has; a longer list is refused.
constexpr size_t kMaxTypeCodes = 500;

int64_t Now() { return GetTimeSeconds(); }

// A table name cannot be a bound parameter, so it is joined into the SQL text. Only these two
// constants can come out, so no caller's text gets into the statement this way.
const char* Table(bool sent) { return sent ? "OaSendMsg" : "OaMsg"; }

// A code the OA system may name a type with: 1 to 32 of [A-Za-z0-9_.-].
bool IsQuotableTypeCode(const std::string& text, size_t b, size_t e) {
    // The range is half open, [b, e), and lies between the quotes. An empty pair of quotes gives b
    // == e and is refused.
    if (b >= e || e - b > 32) return false;
    for (size_t i = b; i < e; ++i) {
        char c = text[i];
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '_' || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// A caller's comma-separated list of type codes: each either in plain
// decimal (kept in its plain decimal form, as the engine would read the code
// written into the statement) or in single quotes around a code of
// [A-Za-z0-9_.-] (the quotes stripped). False for anything else, which is
// then refused whole, never pasted.
bool ParseTypeCodes(const std::string& types, std::vector<std::string>& codes) {
    // Traced example: "4, 'x-1',007" gives the codes 4, x-1 and 7. On false, codes may already
    // hold the entries before the bad one, so callers must drop it. An empty list is refused as
    // well, which is why callers that take it to mean every type test for it first.
    size_t start = 0;
    while (true) {
        size_t comma = types.find(',', start);
        size_t end = comma == std::string::npos ? types.size() : comma;
        size_t b = start, e = end;
        while (b < e && (types[b] == ' ' || types[b] == '\t')) ++b;
        while (e > b && (types[e - 1] == ' ' || types[e - 1] == '\t')) --e;
        // The length test keeps a lone quote character from counting as both the opening and the
        // closing one.
        if (e - b >= 2 && types[b] == '\'' && types[e - 1] == '\'') {
            if (!IsQuotableTypeCode(types, b + 1, e - 1)) return false;
            codes.emplace_back(types, b + 1, e - b - 2);
        } else {
            // An empty entry, as in "1,,2" or after a trailing comma, ends here. Eighteen digits
            // fit a signed 64-bit number. The length is tested before the leading zeros go, so a
            // longer run of zeros is refused too.
            if (b == e || e - b > 18) return false;
            for (size_t i = b; i < e; ++i)
                if (types[i] < '0' || types[i] > '9') return false;
            while (e - b > 1 && types[b] == '0') ++b;
            // At least one digit is left, so "000" becomes "0". Zeros inside quotes are not
            // stripped: '007' stays 007.
            codes.emplace_back(types, b, e - b);
        }
        // Tested after the entry is added: 500 codes pass and the 501st refuses the list.
        if (codes.size() > kMaxTypeCodes) return false;
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// "?,?,...": one parameter per code.
std::string Params(size_t n) {
    // For n = 3 this gives "?,?,?". Callers add the IN clause only with at least one code, so the
    // brackets are not left empty.
    std::string out;
    for (size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
    return out;
}

// Parameters are filled in the order of the calls, so this must run exactly where the IN list
// stands among the statement's other parameters.
void BindCodes(CStoreStmt& stmt, const std::vector<std::string>& codes) {
    for (const std::string& code : codes) stmt.Text(code);
}

// Appends every row, with its time stamp computed when asked; 0 when one
// was appended.
int AppendOaRows(CStoreStmt& stmt, OaMsgList& list, bool timestamps) {
    // The list may already hold messages from the caller. Its old length marks where the new rows
    // begin, so only those get their timestamp computed.
    size_t before = list.size();
    bool any = storerows::AppendRows(stmt, list);
    if (timestamps)
        for (auto it = std::next(list.begin(), static_cast<long>(before)); it != list.end(); ++it)
            (*it)->ComputeTimestamp();
    // No row found gives the same code that other methods here return for a failed statement;
    // callers cannot tell the two apart by it.
    return Result(any);
}

// The history window's count (list null) or page: see the method comments
// in the header for the arguments.
int OaHistory(COADatabase* db, int pageSize, OaMsgList* list, const std::string& type,
              const std::string& lower, const std::string& upper, const std::string& selector,
              const std::string& keyword, int page) {
    // A refused or failed page is -1, but a refused or failed count is 0, which looks the same as
    // no match.
    const int failed = list ? -1 : 0;
    // upper only decides whether the search runs at all; the value bound for the createtime limit
    // further down is kFarUpperBound.
    if (upper.empty() || !IsSearchableKeyword(keyword)) return failed;
    // The selector is not the stored status: "1" asks for read messages (status '1') and "2" for
    // unread ones (status '0'). Only constant text is added to the SQL, and an unknown selector is
    // refused.
    const char* status;
    if (selector == "0")
        status = "";
    else if (selector == "1")
        status = "status = '1' AND ";
    else if (selector == "2")
        status = "status = '0' AND ";
    else
        return failed;
    bool byType = type != "all";
    std::string sql = list ? "SELECT * FROM OaMsg WHERE " : "SELECT COUNT(*) FROM OaMsg WHERE ";
    // The type condition comes first in the page query but last in the count query. The binding
    // below branches the same way; move one and the other has to move too, or values land on the
    // wrong parameters.
    if (list && byType) sql += "messagetype = ? AND ";
    sql += status;
    sql += "createtime < ?";
    // Both time limits are exclusive: a message whose createtime equals lower is left out.
    if (!lower.empty()) sql += " AND createtime > ?";
    // The keyword takes two parameters, one for content and one for sendname, so the same pattern
    // is bound twice. ESCAPE '*' makes the star the escape character, so a literal % or _ in the
    // pattern has to be marked with it.
    if (!keyword.empty()) sql += " AND (content LIKE ? ESCAPE '*' OR sendname LIKE ? ESCAPE '*')";
    if (!list && byType) sql += " AND messagetype = ?";
    if (list) sql += " ORDER BY createtime DESC LIMIT ? OFFSET ?";

    CStoreStmt stmt(db, sql);
    if (!stmt.Ok()) return failed;
    if (list && byType) stmt.Text(type);
    stmt.Text(kFarUpperBound);
    if (!lower.empty()) stmt.Text(lower);
    if (!keyword.empty()) {
        std::string pattern = MakeLikePattern(keyword);
        stmt.Text(pattern).Text(pattern);
    }
    if (!list) {
        if (byType) stmt.Text(type);
        return static_cast<int>(storerows::FirstNumber(stmt));
    }
    // Pages count from 1: with a page size of 20, page 3 reads LIMIT 20 OFFSET 40. The size is
    // widened first so that the product is worked out in 64 bits.
    stmt.Int(pageSize).Int64(static_cast<int64_t>(pageSize) * (page - 1));
    // History pages come without timestamps; a caller that needs one has to call ComputeTimestamp
    // on the message.
    return AppendOaRows(stmt, *list, false);
}

}  // namespace

// ---- Storing -------------------------------------------------------------------

int COADatabase::insertOaMsg(CAutoPtr<COaMsg> msg, bool sent) {
    // Refused before the lock is taken. insertOaListMsg filters both cases out itself, since a -1
    // from here would fail its whole batch.
    if (!msg || msg->messageid.empty()) return -1;
    CMyAutoLock lock(&m_lock);
    // These types are stored as "4". The change is made in the caller's own record, not in a copy,
    // and a later query for type "16" will not find a message stored through here; it has to ask
    // for "4".
    static const char* const kKeptAsFour[] = {"16", "19", "20", "21", "22", "23", "24"};
    for (const char* code : kKeptAsFour)
        if (msg->messagetype == code) msg->messagetype = "4";
    // The columns are named, so this order is free to differ from the table's: readtime is bound
    // last here, though praseSqlite reads it as column 9. The names, the question marks and the
    // calls below must stay in step, twenty of each.
    CStoreStmt stmt(this, std::string("INSERT INTO ") + Table(sent) +
                              "(messageid, messagetype, messagelink, content, createtime, "
                              "sendmemberid, sendname, status, toptime, ext1, ext2, ext3, ext4, "
                              "ext5, ext6, ext7, ext8, ext9, ext10, readtime) "
                              "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    const COaMsg& m = *msg;
    stmt.Text(m.messageid).Text(m.messagetype).Text(m.messagelink).Text(m.content);
    stmt.Text(m.createtime).Text(m.sendmemberid).Text(m.sendname).Text(m.status);
    stmt.Text(m.toptime).Text(m.ext1).Text(m.ext2).Text(m.ext3).Text(m.ext4).Text(m.ext5);
    stmt.Text(m.ext6).Text(m.ext7).Text(m.ext8).Text(m.ext9).Text(m.ext10).Int(m.readtime);
    if (!stmt.Run()) return Result(false);
    // Told only once the row is in, and only for received messages; own sent copies in OaSendMsg
    // change no state that is reported.
    if (!sent) StateChanged(StateKind::OaMessage, m.messageid);
    return 0;
}

int COADatabase::insertOaListMsg(OaMsgList& list) {
    // HasReceivedOaMsg and insertOaMsg take m_lock again while it is held here, so it must stay a
    // lock that its owner can enter more than once.
    CMyAutoLock lock(&m_lock);
    bool ok = AllOrNothing([&] {
        for (CAutoPtr<COaMsg>& msg : list) {
            if (!msg) continue;
            // praseXmlTag puts the UT child into ext1, but in the table ext1 = '1' means removed
            // from the lists. Without this a message that arrived with UT 1 would be stored
            // already hidden.
            msg->ext1.clear();
            // A message without an id cannot be stored, and one already
            // stored (an offline list delivered again) stays as it is;
            // neither costs the rest of the list.
            if (msg->messageid.empty()) {
                StoreDebugOutput("OA message without an id dropped");
                continue;
            }
            // Asked afresh for each message, so an id that appears twice in one list is also
            // stored just once: the second finds the row that the first put in.
            if (HasReceivedOaMsg(msg->messageid)) continue;
            // A failed insert ends the loop, and the whole call reports failure, unlike the two
            // skipped cases above.
            if (insertOaMsg(msg, false) != 0) return false;
        }
        return true;
    });
    return Result(ok);
}

// ---- Read state, pinning, removal ------------------------------------------------

int COADatabase::ignoreOaMsg(const std::string& id) {
    // An id that matches no row still returns 0, but then no change is told. A message already
    // read gets a new readtime, and its keep time in SelectExpiredOaMsg starts over.
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "UPDATE OaMsg SET status = '1', readtime = ?  Where messageid = ?");
    if (!stmt.Int64(Now()).Text(id).Run()) return Result(false);
    if (ChangedRows() > 0) StateChanged(StateKind::OaMessage, id);
    return 0;
}

int COADatabase::SetOaMsgMyRead(const std::string& id) {
    CMyAutoLock lock(&m_lock);
    // This id stands for no single message, so the change is told with an empty id. The statement
    // has no WHERE: messages already read get the new readtime as well, which puts off their
    // expiry.
    if (id == "00000001") {
        // The OA entry of the recent list: everything is read.
        CStoreStmt all(this, "UPDATE OaMsg SET status = ?, readtime = ? ");
        if (!all.Text("1").Int64(Now()).Run()) return Result(false);
        if (ChangedRows() > 0) StateChanged(StateKind::OaMessage, std::string());
        return 0;
    }
    CStoreStmt stmt(this, "UPDATE OaMsg SET status = ?, readtime = ? Where messageid = ?");
    if (!stmt.Text("1").Int64(Now()).Text(id).Run()) return Result(false);
    if (ChangedRows() > 0) StateChanged(StateKind::OaMessage, id);
    return 0;
}

// An empty list means every type, while a list that does not parse is refused with -1 and changes
// nothing. Only unread rows are touched, so readtime of the ones already read stays as it was.
int COADatabase::IgnoreOaMsgByTypes(const std::string& types) {
    std::vector<std::string> codes;
    if (!types.empty() && !ParseTypeCodes(types, codes)) return -1;
    CMyAutoLock lock(&m_lock);
    std::string sql = "UPDATE OaMsg SET status = '1',readtime = ?  WHERE status = '0'";
    if (!codes.empty()) sql += " AND messagetype IN(" + Params(codes.size()) + ")";
    CStoreStmt stmt(this, sql);
    if (!stmt.Ok()) return -1;
    // The readtime parameter stands before the IN list in the SQL, so it is bound before the
    // codes.
    stmt.Int64(Now());
    BindCodes(stmt, codes);
    int rc;
    // An UPDATE gives no rows, so this normally ends at the first step. Keeping rc lets the method
    // return SQLite's own error code, apart from the -1 for a refused list or a statement that
    // could not be prepared.
    while ((rc = stmt.Step()) == SQLITE_ROW) {
    }
    if (rc == SQLITE_DONE && ChangedRows() > 0) StateChanged(StateKind::OaMessage, std::string());
    return rc == SQLITE_DONE ? 0 : rc;
}

int COADatabase::RemoveOaMsgByTypes(const std::string& types) {
    std::vector<std::string> codes;
    if (!types.empty() && !ParseTypeCodes(types, codes)) return -1;
    CMyAutoLock lock(&m_lock);
    std::string in;
    // Starts with AND because both statements below already have a WHERE. With no codes it stays
    // empty and both cover every type.
    if (!codes.empty()) in = " AND messagetype IN(" + Params(codes.size()) + ")";
    // Taken once so that both statements write the same readtime.
    int64_t now = Now();
    {
        // Unpinned messages leave the lists.
        CStoreStmt stmt(this, "UPDATE OaMsg SET status = '1', ext1 = '1', readtime = ? WHERE  "
                              "toptime = ''" + in);
        if (!stmt.Ok()) return -1;
        stmt.Int64(now);
        BindCodes(stmt, codes);
        stmt.Run();
    }
    // Pinned unread ones are only marked read.
    CStoreStmt stmt(this, "UPDATE OaMsg SET status = '1', readtime = ? WHERE status = '0' AND "
                          "toptime <> ''" + in);
    if (!stmt.Ok()) return -1;
    stmt.Int64(now);
    BindCodes(stmt, codes);
    int rc;
    while ((rc = stmt.Step()) == SQLITE_ROW) {
    }
    // The unpinned ones left the lists above whatever this one changed.
    StateChanged(StateKind::OaMessage, std::string());
    return rc == SQLITE_DONE ? 0 : rc;
}

// An empty toptime unpins. The rest of the store tests only for empty or not: a pinned message is
// not expired by SelectExpiredOaMsg and is not taken off the lists by RemoveOaMsgByTypes.
int COADatabase::SetOaMsgTop(const std::string& id, const std::string& toptime) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "UPDATE OaMsg SET toptime = ? Where messageid = ?");
    return Result(stmt.Text(toptime).Text(id).Run());
}

// Without hard the row stays and is only marked read and removed. HasReceivedOaMsg still finds it,
// so an offline list delivered again does not bring the message back. After a hard delete the same
// message would be stored as new.
int COADatabase::deleteOaMsg(const std::string& id, bool hard, bool sent) {
    if (hard) return deleteOaMsgPermanently(id, sent);
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, std::string("UPDATE ") + Table(sent) +
                              " SET status = '1', ext1 = '1' Where messageid = ?");
    if (!stmt.Text(id).Run()) return Result(false);
    if (!sent && ChangedRows() > 0) StateChanged(StateKind::OaMessage, id);
    return 0;
}

int COADatabase::deleteOaMsgPermanently(const std::string& id, bool sent) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, std::string("DELETE FROM ") + Table(sent) + " Where messageid = ?");
    if (!stmt.Text(id).Run()) return Result(false);
    if (!sent && ChangedRows() > 0) StateChanged(StateKind::OaMessage, id);
    return 0;
}

// ---- Counts and single values ------------------------------------------------------

int COADatabase::GetOaMsgNoReadSize() {
    // Needs no test of ext1: the methods here that remove a message also set its status to '1', so
    // it drops out of the unread count.
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT count(*) FROM OaMsg where status = ?");
    stmt.Text("0");
    return static_cast<int>(storerows::FirstNumber(stmt));
}

int COADatabase::GetOaMsgNoReadSizeByType(const std::string& types) {
    std::vector<std::string> codes;
    // An empty list names no type: nothing is counted.
    if (types.empty() || !ParseTypeCodes(types, codes)) return 0;
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT count(*) FROM OaMsg where status = ? and ext1 <> '1' and "
                          "messagetype in (" + Params(codes.size()) + ")");
    // Status comes first in the SQL, the codes after it; the bindings keep that order.
    stmt.Text("0");
    BindCodes(stmt, codes);
    return static_cast<int>(storerows::FirstNumber(stmt));
}

// Counts read, unread and removed messages alike. Types that insertOaMsg folds together are
// counted under "4".
int COADatabase::SelectOaMsgCountWithMsgType(const std::string& type) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT count(*) FROM OaMsg where messagetype = ?");
    stmt.Text(type);
    return static_cast<int>(storerows::FirstNumber(stmt));
}

// Takes the same filters as SelectOaMsgWithStatus so that the count fits its pages. The null list
// asks OaHistory for a count, and page size and page number then play no part.
int COADatabase::SelectOaMsgCountWithStatus(const std::string&, const std::string& type,
                                            const std::string& lower, const std::string& upper,
                                            const std::string& selector,
                                            const std::string& keyword) {
    CMyAutoLock lock(&m_lock);
    return OaHistory(this, m_historyPageSize, nullptr, type, lower, upper, selector, keyword, 1);
}

// Looks at received messages only and ignores ext1, so one removed from the lists still counts as
// received.
bool COADatabase::HasReceivedOaMsg(const std::string& id) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT COUNT(*) FROM OaMsg WHERE messageid = ?");
    stmt.Text(id);
    return static_cast<int>(storerows::FirstNumber(stmt)) > 0;
}

// Finds messages removed from the lists too, since ext1 is not tested.
CAutoPtr<COaMsg> COADatabase::GetMsgById(const std::string& id, bool sent) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, std::string("select * from ") + Table(sent) + " where messageid = ?");
    stmt.Text(id);
    return storerows::FirstRowOrEmpty<COaMsg>(stmt);
}

CAutoPtr<COaMsg> COADatabase::GetLastOaMsg(const std::string& status) {
    CMyAutoLock lock(&m_lock);
    if (status.empty()) {
        // createtime is compared as text, so the latest is right only for zero-padded times:
        // "2024-01-09" sorts before "2024-01-10", but "2024-1-9" would sort after "2024-1-10".
        // SQLite ignores case in table names, so oaMsg is the table OaMsg.
        CStoreStmt stmt(this, "select * from oaMsg order by createtime desc limit 1");
        return storerows::FirstRowOrEmpty<COaMsg>(stmt);
    }
    CStoreStmt stmt(this, "select * from oaMsg where status = ? order by createtime desc limit 1");
    stmt.Text(status);
    return storerows::FirstRowOrEmpty<COaMsg>(stmt);
}

std::string COADatabase::SelectOaMsgTypeById(const std::string& id) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "select messagetype from oaMsg where messageid = ?");
    stmt.Text(id);
    // An empty answer means either that no row has this id, that the statement failed or that the
    // stored type is empty.
    if (stmt.Step() != SQLITE_ROW) return std::string();
    return ColumnText(stmt.Get(), 0);
}

std::string COADatabase::GetOaMsgSendName(const std::string& memberId) {
    // Cuts a full address down to the member id: "m12@host" gives "m12". Without an '@' find
    // returns npos and the whole text is kept; "@host" leaves nothing, and no query is run.
    std::string member = memberId.substr(0, memberId.find('@'));
    if (member.empty()) return std::string();
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT sendname FROM OaMsg WHERE sendmemberid=?");
    stmt.Text(member);
    std::string name;
    // Goes through all of the member's rows and keeps the last name that is not NULL, in whatever
    // order SQLite returns them, as the query sets none.
    while (stmt.Step() == SQLITE_ROW)
        if (sqlite3_column_type(stmt.Get(), 0) != SQLITE_NULL) name = ColumnText(stmt.Get(), 0);
    return name;
}

// ---- Lists -----------------------------------------------------------------------

int COADatabase::SelectOaMsgWithStatus(OaMsgList& list, const std::string&,
                                       const std::string& type, const std::string& lower,
                                       const std::string& upper, const std::string& selector,
                                       const std::string& keyword, int page) {
    CMyAutoLock lock(&m_lock);
    // The first page for a page number below 1.
    return OaHistory(this, m_historyPageSize, &list, type, lower, upper, selector, keyword,
                     page < 1 ? 1 : page);
}

int COADatabase::SelectOaMsgByType(OaMsgList& list, const std::string& types,
                                   const std::string& status) {
    std::vector<std::string> codes;
    if (!types.empty() && !ParseTypeCodes(types, codes)) return -1;
    CMyAutoLock lock(&m_lock);
    std::string sql = "SELECT * FROM OaMsg";
    // With codes, status is ignored and pinned messages come first, because an empty toptime sorts
    // last in descending order. Without codes, pinning does not affect the order, and a status
    // other than "0" or "1" adds no WHERE, so removed messages are listed too.
    if (!codes.empty()) {
        sql += " WHERE ext1 <> '1' AND messagetype in (" + Params(codes.size()) +
               ") ORDER BY toptime DESC, createtime DESC";
    } else {
        if (status == "0")
            sql += " WHERE ext1 <> '1' AND status = '0'";
        else if (status == "1")
            sql += " WHERE ext1 <> '1' AND status = '1'";
        sql += " ORDER BY createtime DESC";
    }
    CStoreStmt stmt(this, sql);
    if (!stmt.Ok()) return -1;
    BindCodes(stmt, codes);
    return AppendOaRows(stmt, list, true);
}

int COADatabase::GetUnReadOaMsgWhereMsgType(OaMsgList& list, const std::string& types) {
    std::vector<std::string> codes;
    if (!types.empty() && !ParseTypeCodes(types, codes)) return -1;
    CMyAutoLock lock(&m_lock);
    std::string sql = "select * from OaMsg WHERE status = '0'";
    if (!codes.empty()) sql += " AND messagetype IN(" + Params(codes.size()) + ")";
    CStoreStmt stmt(this, sql);
    if (!stmt.Ok()) return -1;
    BindCodes(stmt, codes);
    // The row result is dropped on purpose of the return value: finding no unread message is 0
    // here, where SelectOaMsgByType returns its failure code for an empty result.
    AppendOaRows(stmt, list, false);
    return 0;
}

int COADatabase::SelectOaMsgInfoWithLike(OaMsgList& list, const std::string& keyword) {
    // An empty keyword searches for nothing.
    if (keyword.empty() || !IsSearchableKeyword(keyword)) return -1;
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this,
                    "SELECT * FROM OaMsg WHERE messagetype <> ? AND content like ? ESCAPE '*' "
                    "ORDER BY createtime DESC");
    // Leaves out messages of type kMailType and searches content only, whereas the history search
    // also looks at sendname.
    stmt.Text(kMailType).Text(MakeLikePattern(keyword));
    return AppendOaRows(stmt, list, true);
}

int COADatabase::SelectExpiredOaMsg(OaMsgList& list) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this,
                    "SELECT * FROM OaMsg WHERE ext1 <> '1' AND status = '1' AND "
                    "(? - readtime > ?) AND toptime = ''");
    // Expired means read for longer than the keep time, not equal to it: with readtime 1000 and a
    // keep time of 500, a message stays at 1500 and is listed at 1501. GetOaMsgSaveTime replaces a
    // negative setting first, which would otherwise match at once.
    stmt.Int64(Now()).Int64(GetOaMsgSaveTime());
    return AppendOaRows(stmt, list, false);
}

// ---- Keep time and page size ---------------------------------------------------------

void COADatabase::SetOaMsgSaveTime(long seconds) {
    CMyAutoLock lock(&m_lock);
    // long has 64 bits on some platforms, so the value is clamped before the cast instead of being
    // cut. A negative one is stored as it is, and GetOaMsgSaveTime turns it into the default. Zero
    // is a real setting: read messages expire after one second.
    if (seconds > INT32_MAX) seconds = INT32_MAX;
    if (seconds < INT32_MIN) seconds = INT32_MIN;
    m_oaKeepTime = static_cast<int32_t>(seconds);
}

int COADatabase::GetOaMsgSaveTime() {
    CMyAutoLock lock(&m_lock);
    // The default is written back, so the getter changes the member, one more reason why it holds
    // the lock.
    if (m_oaKeepTime < 0) m_oaKeepTime = kLongKeepTime;
    return m_oaKeepTime;
}

int COADatabase::GetCountPerPageInHistory() {
    CMyAutoLock lock(&m_lock);
    // The same number is the LIMIT of SelectOaMsgWithStatus, so a caller can work out the pages
    // from the count: 45 messages at 20 a page make 3.
    return m_historyPageSize;
}
