// Mail accounts (MailSet), the addresses seen in their mails (MailContact),
// the attachments of stored mails (MailAttachment) and the stored mails
// themselves, kept as OA messages of type "745819" in OaMsg.
#include <sqlite3.h>

#include <algorithm>

#include "StoreRows.h"
#include "StoreUtils.h"

using storerows::FirstNumber;
using storerows::kFarUpperBound;
using storerows::kMailType;
using storerows::ReadTexts;
using storerows::Result;
using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;

namespace {

// The use_encrypt mark stored beside each password that InsertMailSet and UpdateMailSet write.
// OpenMailPassword tests for the same "2"; with another mark than "1" or "2" it would hand out the
// sealed text as if it were the plain password.
const char kSealed[] = "2";


}  // namespace

// The pointers stand in the order of the table's columns, because the account queries use SELECT *
// and ReadTexts fills them from column 0. A column added to or moved in MailSet has to be matched
// here. The password arrives in its stored form, so the readers below call OpenMailPassword next.
void MailSet::praseSqlite(sqlite3_stmt* row) {
    std::string* const fields[] = {&id,          &user_name, &password,  &pop3_addr,  &pop3_port,
                                   &smtp_addr,   &stmp_port, &alias,     &use_ssl,    &in_use,
                                   &sync_server, &use_imap,  &recv_days, &use_encrypt};
    ReadTexts(row, 0, fields);
}

// Relies on the column order of MailContact in the same way. SelectContactByMailSet picks two
// columns by name and so does not come through here.
void CEmailContact::praseSqlite(sqlite3_stmt* row) {
    std::string* const fields[] = {&id, &email_set_id, &email, &name, &photo, &memo};
    ReadTexts(row, 0, fields);
}

// Expects a full SELECT * row of MailAttachment, id first and ext3 last.
void CEmailAttachment::praseSqlite(sqlite3_stmt* row) {
    std::string* const fields[] = {&id,     &email_id, &name, &path, &size,
                                   &status, &ext1,     &ext2, &ext3};
    ReadTexts(row, 0, fields);
}

// ---- Accounts ----------------------------------------------------------------------

int COADatabase::InsertMailSet(MailSet& a) {
    // Taken before the password is sealed, since SealMailPassword reaches MailKey, which expects
    // the store lock to be held. The lock also covers the id lookup at the end.
    CMyAutoLock lock(&m_lock);
    std::string sealed;
    // Sealing comes first so that a missing key or a sealed password that does not open ends the
    // call before anything is written. The caller's record keeps its own password and use_encrypt;
    // only the row gets the sealed form.
    if (!SealMailPassword(a, sealed)) return -1;
    {
        CStoreStmt ins(this,
                       "INSERT INTO MailSet (user_name, password, pop3_addr, pop3_port, "
                       "smtp_addr, stmp_port, alias, use_ssl, in_use, sync_server, use_imap, "
                       "recv_days, use_encrypt) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        ins.Text(a.user_name).Text(sealed).Text(a.pop3_addr).Text(a.pop3_port);
        // A new account is stored as in use, whatever a.in_use holds.
        ins.Text(a.smtp_addr).Text(a.stmp_port).Text(a.alias).Text(a.use_ssl).Text("1");
        ins.Text(a.sync_server).Text(a.use_imap).Text(a.recv_days).Text(kSealed);
        if (!ins.Run()) return -1;
    }
    // The highest id is taken as that of the row just inserted. This holds only while no other
    // insert comes between the two statements, hence the one lock around both.
    CStoreStmt last(this, "SELECT max(id) FROM MailSet");
    if (last.Step() != SQLITE_ROW) return -1;
    a.id = std::to_string(sqlite3_column_int64(last.Get(), 0));
    return 0;
}

// Rewrites the whole row, so the record must be complete: a field left empty replaces the stored
// value. The password is sealed again with a fresh IV even when it has not changed, which also
// moves old "0" and "1" rows to the sealed form. Unlike the insert, in_use is taken from the
// record, so this call can bring a deleted account back.
int COADatabase::UpdateMailSet(MailSet& a) {
    CMyAutoLock lock(&m_lock);
    std::string sealed;
    if (!SealMailPassword(a, sealed)) return -1;
    CStoreStmt upd(this,
                   "UPDATE MailSet SET user_name = ?, password = ?, pop3_addr = ?, "
                   "pop3_port = ?, smtp_addr = ?, stmp_port = ?, alias = ?, use_ssl = ?, "
                   "in_use = ?, sync_server = ?, use_imap = ?, recv_days = ?, use_encrypt = ? "
                   "WHERE id = ?");
    upd.Text(a.user_name).Text(sealed).Text(a.pop3_addr).Text(a.pop3_port).Text(a.smtp_addr);
    upd.Text(a.stmp_port).Text(a.alias).Text(a.use_ssl).Text(a.in_use).Text(a.sync_server);
    upd.Text(a.use_imap).Text(a.recv_days).Text(kSealed).Text(a.id);
    return Result(upd.Run());
}

// Marks by user name, not id: each row with that name, deleted ones included, leaves the result of
// SelectPendSyncMailSet.
int COADatabase::UpdateMailSetState(const std::string& userName) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "UPDATE MailSet SET sync_server = '1' WHERE user_name = ?");
    return Result(stmt.Text(userName).Run());
}

// The row stays in the table with in_use "0". SelectMailSet still gives it when asked for all
// accounts, and the lookups by name and id find it too.
int COADatabase::DeleteMailSet(const std::string& id) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "UPDATE MailSet SET in_use = '0' WHERE id = ?");
    return Result(stmt.Text(id).Run());
}

// Appends to the list without clearing it, and returns 0 also when there are no accounts. Only the
// variant for all accounts is sorted.
int COADatabase::SelectMailSet(MailSetList& list, bool all) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, all ? "SELECT * FROM MailSet ORDER BY user_name"
                              : "SELECT * FROM MailSet  WHERE in_use = '1' ");
    if (!stmt.Ok()) return -1;
    while (stmt.Step() == SQLITE_ROW) {
        MailSet a;
        a.praseSqlite(stmt.Get());
        // The row holds the password in one of three forms; after this call the record has it
        // plain with use_encrypt "0". If a sealed password does not open, the account is still
        // listed, with an empty password.
        OpenMailPassword(a);
        list.push_back(a);
    }
    return 0;
}

// Deleted accounts are included, as in_use is not tested. An empty sync_server counts as pending,
// but a NULL does not, because in SQL NULL <> '1' is not true.
int COADatabase::SelectPendSyncMailSet(MailSetList& list) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM MailSet WHERE sync_server <> '1'");
    if (!stmt.Ok()) return -1;
    while (stmt.Step() == SQLITE_ROW) {
        MailSet a;
        a.praseSqlite(stmt.Get());
        OpenMailPassword(a);
        list.push_back(a);
    }
    return 0;
}

// Without a match the result is a default record: empty id, but use_ssl "0" and recv_days "7", so
// callers should test the id. If several rows share the name, the query sets no order among them.
MailSet COADatabase::SelectMailSetByMail(const std::string& userName) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM MailSet WHERE user_name = ?");
    MailSet a;
    if (stmt.Text(userName).Step() == SQLITE_ROW) {
        a.praseSqlite(stmt.Get());
        OpenMailPassword(a);
    }
    return a;
}

MailSet COADatabase::SelectMailSetById(const std::string& id) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM MailSet WHERE id = ?");
    MailSet a;
    if (stmt.Text(id).Step() == SQLITE_ROW) {
        a.praseSqlite(stmt.Get());
        OpenMailPassword(a);
    }
    return a;
}

// ---- Contacts ------------------------------------------------------------------------

int COADatabase::InsertMailContact(CEmailContact& c) {
    // The new row's id is not written back to the record, unlike in InsertMailSet.
    CMyAutoLock lock(&m_lock);
    CStoreStmt ins(this,
                   "INSERT INTO MailContact(email_set_id, email, name, photo, memo) "
                   "VALUES (?, ?, ?, ?, ?)");
    ins.Text(c.email_set_id).Text(c.email).Text(c.name).Text(c.photo).Text(c.memo);
    return Result(ins.Run());
}

int COADatabase::UpdateMailContact(CEmailContact& c) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt upd(this,
                   "UPDATE MailContact SET email_set_id = ?, email = ?, name = ?, photo = ?, "
                   "memo = ? WHERE id = ?");
    // The id is bound last because its placeholder stands in the WHERE clause, after the five
    // values.
    upd.Text(c.email_set_id).Text(c.email).Text(c.name).Text(c.photo).Text(c.memo).Text(c.id);
    return Result(upd.Run());
}

int COADatabase::SelectMailContact(EmailContactList& list, int accountId) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, accountId != 0 ? "SELECT * FROM MailContact WHERE email_set_id = ?"
                                         : "SELECT * FROM MailContact");
    if (!stmt.Ok()) return -1;
    // Account 0 means all accounts, and that query has no placeholder, so the value is bound only
    // for the other one.
    if (accountId != 0) stmt.Int(accountId);
    while (stmt.Step() == SQLITE_ROW) {
        CEmailContact c;
        c.praseSqlite(stmt.Get());
        list.push_back(c);
    }
    return 0;
}

// Here 0 is not a wildcard as it is in SelectMailContact: it is compared with email_set_id like
// any other number.
bool COADatabase::HasMailContactByMail(const std::string& email, int accountId) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT COUNT(*) FROM MailContact WHERE email_set_id = ? AND email = ?");
    stmt.Int(accountId).Text(email);
    return FirstNumber(stmt) > 0;
}

CEmailContact COADatabase::SelectMailContactByMail(const std::string& email, int accountId) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM MailContact WHERE email_set_id = ? AND email = ?");
    CEmailContact c;
    // With no matching row the record keeps its empty fields, so an empty id tells that nothing
    // was found.
    if (stmt.Int(accountId).Text(email).Step() == SQLITE_ROW) c.praseSqlite(stmt.Get());
    return c;
}

// Gives contacts in the shape of messages, for callers that work on an OaMsgList: the address goes
// into sendmemberid and the name into sendname, and no other field is set here. The account comes
// as text, with "0" for all.
int COADatabase::SelectContactByMailSet(OaMsgList& list, const std::string& accountId) {
    CMyAutoLock lock(&m_lock);
    bool all = accountId == "0";
    CStoreStmt stmt(
        this, all ? "SELECT email, name FROM MailContact ORDER BY name"
                  : "SELECT email, name FROM MailContact WHERE email_set_id = ? ORDER BY name");
    if (!all) stmt.Text(accountId);
    bool any = false;
    while (stmt.Step() == SQLITE_ROW) {
        CAutoPtr<COaMsg> msg(new COaMsg());
        msg->sendmemberid = ColumnText(stmt.Get(), 0);
        msg->sendname = ColumnText(stmt.Get(), 1);
        list.push_back(msg);
        any = true;
    }
    // No contacts at all is reported through Result(false), while SelectMailContact returns 0 for
    // an empty list.
    return Result(any);
}

// ---- Attachments -------------------------------------------------------------------------

int COADatabase::InsertMailAttachment(CEmailAttachment& a) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt ins(this,
                   "INSERT INTO MailAttachment(email_id, name, path, size, status, ext1, ext2, "
                   "ext3) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    // The status starts as "0" whatever the record holds; UpdateMailAttachmentStatus changes it
    // later.
    ins.Text(a.email_id).Text(a.name).Text(a.path).Text(a.size).Text("0").Text(a.ext1);
    ins.Text(a.ext2).Text(a.ext3);
    return Result(ins.Run());
}

int COADatabase::SelectMailAttachmentByMailId(EmailAttachmentList& list,
                                              const std::string& mailId) {
    CMyAutoLock lock(&m_lock);
    // Leaves out the attachments marked hidden. A row whose ext1 is NULL is left out as well,
    // since the comparison is then not true.
    CStoreStmt stmt(this, "SELECT * FROM MailAttachment WHERE email_id = ? AND EXT1 <> '1'");
    if (!stmt.Ok()) return -1;
    stmt.Text(mailId);
    while (stmt.Step() == SQLITE_ROW) {
        CEmailAttachment a;
        a.praseSqlite(stmt.Get());
        list.push_back(a);
    }
    return 0;
}

int COADatabase::UpdateMailAttachmentStatus(const std::string& id, const std::string& status) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "UPDATE MailAttachment SET status = ? WHERE id = ?");
    return Result(stmt.Text(status).Text(id).Run());
}

int COADatabase::DeleteMailAttachmentByMailId(const std::string& mailId, EmailAttachmentType kind) {
    CMyAutoLock lock(&m_lock);
    std::string sql = "DELETE FROM MailAttachment WHERE email_id = ?";
    // EmailAttachmentAll adds no condition and so takes each attachment of the mail, including
    // rows with a NULL ext1, which neither of the other two kinds matches. The added text has no
    // placeholder, so the binding is the same for all kinds.
    if (kind == EmailAttachmentShown)
        sql += " AND EXT1 <> '1'";
    else if (kind == EmailAttachmentHidden)
        sql += " AND EXT1 = '1'";
    CStoreStmt stmt(this, sql);
    return Result(stmt.Text(mailId).Run());
}

// ---- Stored mails -------------------------------------------------------------------------

bool COADatabase::EmailHasReceived(const std::string& mailId) {
    // Neither the type nor ext5 is tested, so a mail after a soft deleteMailMsg still counts as
    // received. After a hard delete the row is gone and the answer is false.
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT count(*) FROM OaMsg where messageid = ?");
    return FirstNumber(stmt.Text(mailId)) > 0;
}

int COADatabase::deleteMailMsg(const std::string& mailId, bool hard) {
    CMyAutoLock lock(&m_lock);
    // The soft form keeps the row and sets ext5 to '1', which the mail lists below filter out.
    CStoreStmt stmt(this, hard ? "DELETE FROM OaMsg Where messageid = ?"
                               : "UPDATE OaMsg SET status = '1', ext5 = '1' Where messageid = ?");
    if (!stmt.Text(mailId).Run()) return Result(false);
    // A statement that matches no row still succeeds, so the count of changed rows decides whether
    // a change is announced. The return value is 0 either way.
    if (ChangedRows() > 0) StateChanged(StateKind::OaMessage, mailId);
    return 0;
}

int COADatabase::SelectMailListWithLike(OaMsgList& list, const std::string& keyword) {
    // Refused before the lock is taken or any SQL is built. An empty keyword that passes this test
    // lists the mails of all accounts.
    if (!IsSearchableKeyword(keyword)) return -1;
    CMyAutoLock lock(&m_lock);
    std::string sql = "SELECT * FROM OaMsg WHERE messagetype = ? AND ext5 <> '1'";
    if (!keyword.empty()) sql += " AND (content LIKE ? ESCAPE '*')";
    sql += " ORDER BY createtime DESC";
    CStoreStmt stmt(this, sql);
    stmt.Text(kMailType);
    // The pattern's placeholder exists only when there is a keyword, so both places must make the
    // same test. The escape sign in the SQL has to agree with the one MakeLikePattern writes.
    if (!keyword.empty()) stmt.Text(MakeLikePattern(keyword));
    return Result(storerows::AppendRows(stmt, list));
}

namespace {

// The filters of one mail list, every value bound.
struct MailFilter {
    // The members are references, so a filter must not outlive the strings it was made from.
    // Callers fill it by position with five strings of the same type; a swapped pair would compile
    // without a word.
    const std::string& account;
    const std::string& sender;
    const std::string& lower;
    const std::string& upper;
    const std::string& keyword;

    // From " WHERE" on. The type stands in the text so that the mail index
    // (partial on it) serves the query; without a keyword the index alone
    // answers ids and counts. keyed '<' or '>': the query bounds the time
    // on that side itself, from a mail's place in the list; the filter's
    // bound on that side ("+": not by the index) then only checks.
    std::string Where(char keyed = 0) const {
        // For keyed '<' with a sender and a lower bound, the conditions end in "ext2 = ? AND
        // +createtime < ? AND sendmemberid = ? AND createtime > ?". The plus changes no value; it
        // only keeps SQLite from using that term for the index.
        std::string sql = std::string(" WHERE messagetype = '") + kMailType + "' AND ext5 <> '1' AND ext2 = ? AND " +
                          (keyed == '<' ? "+" : "") + "createtime < ?";
        if (!sender.empty()) sql += " AND sendmemberid = ?";
        if (!lower.empty()) sql += keyed == '>' ? " AND +createtime > ?" : " AND createtime > ?";
        if (!keyword.empty()) sql += " AND (content LIKE ? ESCAPE '*')";
        return sql;
    }
    // Must follow the order of the placeholders in Where and skip the same empty filters. With
    // only a lower bound given, the account is parameter 1, the "createtime < ?" bound 2 and the
    // lower bound 3. Callers bind their own further values after this call.
    void Bind(CStoreStmt& stmt) const {
        // An empty upper bound lets no stored time through.
        stmt.Text(account).Text(upper.empty() ? upper : kFarUpperBound);
        if (!sender.empty()) stmt.Text(sender);
        if (!lower.empty()) stmt.Text(lower);
        if (!keyword.empty()) stmt.Text(MakeLikePattern(keyword));
    }
};

// Newest first; mails of the same time by id, so that pages and neighbours
// agree.
constexpr const char* kNewestFirst = " ORDER BY createtime DESC, messageid DESC";

// What one mail list query gives: the count, the records or their ids.
struct MailListOut {
    // At most one pointer is meant to be set, and with neither the query counts. The vectors
    // belong to the caller and are appended to.
    std::vector<CAutoPtr<COaMsg>>* rows = nullptr;
    std::vector<std::string>* ids = nullptr;
};

// The mail count, list (page 0) or page.
int MailHistory(COADatabase* db, int pageSize, MailListOut& out, const MailFilter& filter, int page) {
    // The caller holds the store lock. A count gives 0 when the keyword is refused or the
    // statement cannot be prepared, so it is not negative on failure; a list gives -1 in those
    // cases.
    const bool counting = !out.rows && !out.ids;
    if (!IsSearchableKeyword(filter.keyword)) return counting ? 0 : -1;
    std::string sql = out.rows  ? "SELECT * FROM OaMsg"
                      : out.ids ? "SELECT messageid FROM OaMsg"
                                : "SELECT COUNT(*) FROM OaMsg";
    sql += filter.Where();
    if (!counting) {
        sql += kNewestFirst;
        if (page > 0) sql += " LIMIT ? OFFSET ?";
    }
    CStoreStmt stmt(db, sql);
    if (!stmt.Ok()) return counting ? 0 : -1;
    filter.Bind(stmt);
    if (counting) return static_cast<int>(FirstNumber(stmt));
    // These placeholders come last in the text, so they are bound after the filter. Page 3 of 20
    // mails gives LIMIT 20 OFFSET 40. The size is widened before multiplying so that a high page
    // number does not overflow an int.
    if (page > 0) stmt.Int(pageSize).Int64(static_cast<int64_t>(pageSize) * (page - 1));
    bool any = false;
    while (stmt.Step() == SQLITE_ROW) {
        if (out.rows) {
            CAutoPtr<COaMsg> msg(new COaMsg());
            msg->praseSqlite(stmt.Get());
            out.rows->push_back(msg);
        } else {
            out.ids->push_back(ColumnText(stmt.Get(), 0));
        }
        any = true;
    }
    // An empty result is -1 too, so a page past the end looks the same to the caller as a failed
    // query.
    return any ? 0 : -1;
}

}  // namespace

// Page 0 adds no LIMIT, so this overload reads the whole list and the page size has no effect.
int COADatabase::SelectMailList(std::vector<CAutoPtr<COaMsg>>& list, const std::string& accountId,
                                const std::string& sender, const std::string& lower,
                                const std::string& upper, const std::string& keyword) {
    CMyAutoLock lock(&m_lock);
    MailListOut out;
    out.rows = &list;
    return MailHistory(this, m_historyPageSize, out, {accountId, sender, lower, upper, keyword}, 0);
}

int COADatabase::SelectMailList(std::vector<CAutoPtr<COaMsg>>& list, const std::string& accountId,
                                const std::string& sender, const std::string& lower,
                                const std::string& upper, const std::string& keyword, int page) {
    CMyAutoLock lock(&m_lock);
    MailListOut out;
    out.rows = &list;
    // The first page for a page number below 1.
    return MailHistory(this, m_historyPageSize, out, {accountId, sender, lower, upper, keyword},
                       page < 1 ? 1 : page);
}

// Page numbers below 1 give the ids of the whole list here, whereas the paged SelectMailList turns
// them into the first page.
int COADatabase::SelectMailListIds(std::vector<std::string>& ids, const std::string& accountId,
                                   const std::string& sender, const std::string& lower, const std::string& upper,
                                   const std::string& keyword, int page) {
    CMyAutoLock lock(&m_lock);
    MailListOut out;
    out.ids = &ids;
    return MailHistory(this, m_historyPageSize, out, {accountId, sender, lower, upper, keyword},
                       page < 0 ? 0 : page);
}

int COADatabase::SelectMailListCount(const std::string& accountId, const std::string& sender,
                                     const std::string& lower, const std::string& upper,
                                     const std::string& keyword) {
    CMyAutoLock lock(&m_lock);
    // Left without rows and ids, which makes MailHistory count.
    MailListOut out;
    return MailHistory(this, m_historyPageSize, out, {accountId, sender, lower, upper, keyword}, 0);
}

// Finds the mail next to mailId in the list's order. With mails (10, a), (10, b) and (12, c) the
// list reads c, b, a: from b, older looks below (10, b) and takes a, newer looks above it in
// ascending order and takes c. The result is empty at either end, and also when mailId is not
// stored, since comparing with a missing row is not true. The mail itself need not pass the
// filter.
std::string COADatabase::SelectMailListNeighbour(const std::string& mailId, bool older,
                                                 const std::string& accountId, const std::string& sender,
                                                 const std::string& lower, const std::string& upper,
                                                 const std::string& keyword) {
    const MailFilter filter{accountId, sender, lower, upper, keyword};
    if (!IsSearchableKeyword(keyword)) return std::string();
    CMyAutoLock lock(&m_lock);
    // Straight from the mail's place in the list's order: no page before it
    // is walked.
    std::string sql = "SELECT messageid FROM OaMsg" + filter.Where(older ? '<' : '>') + " AND (createtime, messageid) " +
                      (older ? "<" : ">") +
                      " (SELECT createtime, messageid FROM OaMsg WHERE messageid = ?)" +
                      (older ? kNewestFirst : " ORDER BY createtime ASC, messageid ASC") + " LIMIT 1";
    CStoreStmt stmt(this, sql);
    filter.Bind(stmt);
    // Belongs to the inner SELECT, which stands after all the filter's conditions, so it has to be
    // bound after them.
    stmt.Text(mailId);
    return stmt.Step() == SQLITE_ROW ? ColumnText(stmt.Get(), 0) : std::string();
}

// Adds to the set the ids of those mails that have an attachment not marked hidden. The set is not
// cleared first, and with no ids no query runs and the result is 0.
int COADatabase::SelectMailsWithAttachments(const std::vector<std::string>& mailIds,
                                            std::set<std::string>& withAttachments) {
    CMyAutoLock lock(&m_lock);
    // One statement per count of ids, a page's worth at a time.
    constexpr size_t kBatch = 16;
    for (size_t first = 0; first < mailIds.size(); first += kBatch) {
        // Forty ids run as batches of 16, 16 and 8. Inside the loop n is at least 1, which is why
        // the text can start with one placeholder and add only n - 1 more.
        const size_t n = std::min(kBatch, mailIds.size() - first);
        std::string sql = "SELECT DISTINCT email_id FROM MailAttachment WHERE EXT1 <> '1' AND email_id IN (?";
        for (size_t i = 1; i < n; ++i) sql += ",?";
        sql += ")";
        CStoreStmt stmt(this, sql);
        for (size_t i = 0; i < n; ++i) stmt.Text(mailIds[first + i]);
        int rc;
        while ((rc = stmt.Step()) == SQLITE_ROW) withAttachments.insert(ColumnText(stmt.Get(), 0));
        // Any end other than SQLITE_DONE is an error, not the end of the rows. Ids found up to
        // then stay in the set.
        if (rc != SQLITE_DONE) return -1;
    }
    return 0;
}
