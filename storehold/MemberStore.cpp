// Organisation directory: members (OrgMemberInfo), the own profile
// (OrgMyInfo) and the unit and address-book privileges.
#include <sqlite3.h>

#include <cctype>
#include <cstring>
#include <set>
#include <vector>

#include "StoreRows.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;
using storerows::AppendRows;
using storerows::FirstRow;
using storerows::LastText;
using storerows::Result;

namespace {

// Value of posttype for a main post. Several queries below spell it out as the literal 'Main', so
// the two have to stay the same.
const char kMain[] = "Main";

// Statement texts used from more than one method.
const char kSelectPair[] = "SELECT * FROM OrgMemberInfo where jid = ? and departmentid = ?";
// Both users of this text bind jid first and departmentid second. The pair is treated as the key
// of a row: a member has one row per department, and further posts in that department are joined
// into its postid and postname.
const char kDeletePair[] = "DELETE FROM OrgMemberInfo where jid= ? and departmentid=?";

// Cuts a joined post field at each backslash and keeps empty parts, so positions in postid and
// postname still line up. "12\34" gives {"12", "34"}, "12\" gives {"12", ""}, and an empty text
// gives one empty part, so the result has at least one element.
std::vector<std::string> SplitPosts(const std::string& joined) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = joined.find('\\', start);
        parts.push_back(joined.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

// Inverse of SplitPosts: joining its parts again gives the same text, empty parts included.
std::string JoinPosts(const std::vector<std::string>& parts) {
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) joined += '\\';
        joined += parts[i];
    }
    return joined;
}

// Compares whole ids, which a plain text search in the joined field would not do: "1" is not
// contained in {"12", "34"}.
bool Contains(const std::vector<std::string>& parts, const std::string& id) {
    for (const std::string& part : parts)
        if (part == id) return true;
    return false;
}

// Columns of OrgMemberInfo: the only names a caller may put into a statement.
const char* const kMemberColumns[] = {
    "id", "jid", "memberid", "name", "orgaccountid", "departmentid", "levelid", "postid",
    "orgaccountname", "departmentname", "levelname", "postname", "posttype", "photo", "mood",
    "gender", "mobile", "telephone", "email", "isinternal", "sortid", "updatetime", "acc",
    "spellingname", "abbreviationname", "visible", "grouplevelid", "mostgrouplevelid",
    "extend1", "extend2", "extend3", "extend4", "extend5", "extend6"};

// Returns the table's own literal rather than the caller's text, so what reaches the SQL comes
// from kMemberColumns. Case is ignored because the callers' spelling may differ, as in
// "orgAccountid" against "orgaccountid". An unknown name gives nullptr, which has to be checked
// before use.
const char* MemberColumn(const std::string& name) {
    for (const char* column : kMemberColumns)
        if (strcasecmp(column, name.c_str()) == 0) return column;
    return nullptr;
}

// A character that can be part of an id in a privilege's id list.
bool IsIdChar(unsigned char c) {
    // Bytes from 0x80 up count as id characters, so a multi-byte UTF-8 character is not torn
    // apart. The parameter is unsigned because isalnum is undefined for negative values other than
    // EOF.
    return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '@' || c >= 0x80;
}

// The ids of a text, split at every other character.
std::vector<std::string> SplitIds(const std::string& text) {
    // Unlike SplitPosts this drops empty parts: "12,,34" and "12\34" both give {"12", "34"}, and a
    // text of separators alone gives an empty vector.
    std::vector<std::string> ids;
    std::string current;
    for (unsigned char c : text) {
        if (IsIdChar(c)) {
            current += static_cast<char>(c);
        } else if (!current.empty()) {
            ids.push_back(current);
            current.clear();
        }
    }
    // The last id has no separator after it, so the loop has not stored it yet.
    if (!current.empty()) ids.push_back(current);
    return ids;
}

}  // namespace

// Takes no lock itself, unlike the public methods; a savepoint step makes sense only while the
// caller holds the database for the whole group of statements.
bool COADatabase::SavepointStep(const char* step) {
    CStoreStmt stmt(this, step);
    return stmt.Run();
}

// ---- Writing members ----------------------------------------------------------------

bool COADatabase::InsertMemberRow(const CMemberInfo& r) {
    // Expects the caller to hold m_lock and to have removed an earlier row for the same jid and
    // departmentid, since nothing is replaced here. The Text and Int calls bind by position: a
    // column added to the list needs its placeholder and its bind call at the same place. extend6
    // is not written here; UpdateThumbnailPhotoInfo sets it.
    CStoreStmt ins(this,
                   "INSERT INTO OrgMemberInfo(jid, memberid, name, orgAccountid, departmentid, "
                   "levelid, postid, orgAccountname, departmentname, levelname, postname, "
                   "posttype, photo, mood, gender, mobile, telephone, email, isInternal, sortid, "
                   "updateTime, acc, spellingname, abbreviationname, visible, grouplevelid, "
                   "mostgrouplevelid, extend1, extend2, extend3, extend4, extend5) "
                   "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    ins.Text(r.jid).Text(r.memberid).Text(r.name).Text(r.orgAccountid).Text(r.departmentid);
    ins.Text(r.levelid).Text(r.postid).Text(r.orgAccountname).Text(r.departmentname);
    ins.Text(r.levelname).Text(r.postname).Text(r.posttype).Text(r.photo).Text(r.mood);
    ins.Text(r.gender).Text(r.mobile).Text(r.telephone).Text(r.email).Text(r.isInternal);
    ins.Int(r.sortid).Text(r.updateTime).Text(r.acc).Text(r.spellingname);
    ins.Text(r.abbreviationname).Text(r.visible).Text(r.grouplevelid).Text(r.mostgrouplevelid);
    ins.Text(r.extend1).Text(r.extend2).Text(r.extend3).Text(r.extend4).Text(r.extend5);
    return ins.Run();
}

int COADatabase::insertMemberInfo(MemberInfoList list) {
    CMyAutoLock lock(&m_lock);
    // One failing record ends the loop and makes the whole list fail, while null entries are
    // skipped. Each record opens its own AllOrNothing inside this one when it replaces a row, so
    // the groups have to nest, and m_lock has to allow the same thread to take it again.
    bool ok = AllOrNothing([&] {
        for (CAutoPtr<CMemberInfo>& record : list)
            if (record && insertMemberInfo(record.get()) != 0) return false;
        return true;
    });
    return Result(ok);
}

// Adds one post of a member to the row for its jid and department, or creates that row. The record
// is changed on the way: afterwards it holds the merged post list, posttype and photo as written.
// On entry postid should be a single id, because it is compared whole with the stored parts.
int COADatabase::insertMemberInfo(CMemberInfo* r) {
    if (!r) return -1;
    CMyAutoLock lock(&m_lock);
    CAutoPtr<CMemberInfo> stored = selectMemberInfoWithJid(r->jid, r->departmentid);
    if (!stored) return Result(InsertMemberRow(*r));

    std::vector<std::string> ids = SplitPosts(stored->postid);
    // The post is new to this row. A main post goes in front: "34" arriving as Main on a stored
    // "12" gives "34\12". Any other goes to the end, giving "12\34", and the row keeps its stored
    // posttype. postname is joined in the same order, because deleteMember removes id and name by
    // the same index.
    if (!Contains(ids, r->postid)) {
        if (r->posttype == kMain) {
            r->postid = r->postid + "\\" + stored->postid;
            r->postname = r->postname + "\\" + stored->postname;
        } else {
            r->postid = stored->postid + "\\" + r->postid;
            r->postname = stored->postname + "\\" + r->postname;
            r->posttype = stored->posttype;
        }
    } else {
        // The post is already listed, so the stored lists stay and their order does not change. A
        // row that is Main is not demoted by a record of another type, whereas a record arriving
        // as Main does promote a row that was not.
        r->postid = stored->postid;
        r->postname = stored->postname;
        if (stored->posttype == kMain) r->posttype = kMain;
    }
    // A photo still to be fetched does not replace the one already on disk.
    if (stored->extend2 != r->extend2 && r->extend3 == "0") r->extend2 = stored->extend2;

    // The stored row goes only when its replacement is in.
    bool ok = AllOrNothing([&] {
        // The delete has to come first, as it matches on jid and departmentid and would otherwise
        // take the new row with it. The && stops before the insert when the delete fails.
        CStoreStmt del(this, kDeletePair);
        return del.Text(r->jid).Text(r->departmentid).Run() && InsertMemberRow(*r);
    });
    return Result(ok);
}

// Removes one post from the member's row in a department, and the row itself when that was its
// whole post list. A missing row or a post not listed returns 0, so repeating a delete is no
// error. When posts remain, the record is overwritten with the remaining lists and the resulting
// posttype.
int COADatabase::deleteMember(CMemberInfo* r) {
    if (!r) return -1;
    CMyAutoLock lock(&m_lock);
    CAutoPtr<CMemberInfo> stored = selectMemberInfoWithJid(r->jid, r->departmentid);
    if (!stored) return 0;

    if (stored->postid == r->postid) {
        deleteMemberWithJidandDID(r->jid, r->departmentid);
        // The recent messages go only when no row of this jid is found in any department; someone
        // who merely left one of several departments keeps them.
        if (!selectMemberFistInfoWithJid(r->jid)) deleteJyRecentlyMsg(r->jid);
        return 0;
    }
    std::vector<std::string> ids = SplitPosts(stored->postid);
    // Finds the first match; k is then the index for both the ids and the names.
    size_t k = 0;
    while (k < ids.size() && ids[k] != r->postid) ++k;
    if (k == ids.size()) return 0;

    std::vector<std::string> names = SplitPosts(stored->postname);
    ids.erase(ids.begin() + static_cast<long>(k));
    // The name list can be shorter than the id list, and erasing past its end would be undefined.
    // At least one id is left here: a list made up of this single post was already handled by the
    // comparison above.
    if (k < names.size()) names.erase(names.begin() + static_cast<long>(k));
    std::string posttype = stored->posttype;
    // Losing the first post of a Main row takes away its main rank. With stored "34\12" and Main,
    // deleting "34" leaves "12" as Second, while deleting "12" leaves "34" as Main.
    if (posttype == kMain && k == 0) posttype = "Second";

    r->postid = JoinPosts(ids);
    r->postname = JoinPosts(names);
    r->posttype = posttype;
    // Only the post fields change: visibility, levels, photo and the extend
    // fields of the stored row stay as they are.
    CStoreStmt upd(this,
                   "UPDATE OrgMemberInfo SET postid = ?, postname = ?, posttype = ? "
                   "where jid = ? and departmentid = ?");
    upd.Text(r->postid).Text(r->postname).Text(r->posttype).Text(r->jid).Text(r->departmentid);
    return Result(upd.Run());
}

// The lock is declared before the statement here and throughout, so on return the statement is
// destroyed while the lock is still held.
int COADatabase::deleteMemberWithJidandDID(std::string jid, std::string departmentid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, kDeletePair);
    return Result(stmt.Text(jid).Text(departmentid).Run());
}

// Any type other than the exact text "Department" is taken as a unit, so a misspelled type deletes
// by orgAccountid.
int COADatabase::deleteMemberWithDID(std::string type, std::string id) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, type == "Department"
                              ? "DELETE FROM OrgMemberInfo where departmentid=?"
                              : "DELETE FROM OrgMemberInfo where orgAccountid=?");
    return Result(stmt.Text(id).Run());
}

// Covers the member's rows in all departments, main and second posts alike. The recent messages
// are not touched, in contrast to deleteMember.
int COADatabase::deleteMemberAll(std::string jid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "DELETE FROM OrgMemberInfo  where jid = ?");
    return Result(stmt.Text(jid).Run());
}

int COADatabase::clearMemberInfoTable() {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "DELETE FROM OrgMemberInfo");
    return Result(stmt.Run());
}

// Applies to the member's rows in all departments. "0" is the value that the visible-only queries
// and the search look for; other values keep a member out of them.
int COADatabase::UpdateMemberVisible(std::string jid, std::string visible) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "UPDATE OrgMemberInfo SET visible = ? where jid = ?");
    return Result(stmt.Text(visible).Text(jid).Run());
}

// Touches only rows that hold the opposite value: setting "0" changes rows at "1", and setting
// anything else changes rows at "0". Rows with some third value stay as they are.
int COADatabase::UpdateDeptNextPeopleSeeStatus(std::string departmentid, std::string visible) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this,
                    "UPDATE OrgMemberInfo SET visible = ? where departmentid = ? and visible = ?");
    return Result(stmt.Text(visible).Text(departmentid).Text(visible == "0" ? "1" : "0").Run());
}

// Path and mark are set in one statement, so no row is marked as fetched without its location.
// Once extend3 is '1', selectMemberInfoPhotoNoDownload no longer returns the member, and
// insertMemberInfo keeps this extend2 against a record whose extend3 is "0".
int COADatabase::UpdatePhotoInfo(std::string jid, std::string location) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "UPDATE OrgMemberInfo SET extend3 = '1' , extend2 = ? where jid = ?");
    return Result(stmt.Text(location).Text(jid).Run());
}

int COADatabase::UpdateThumbnailPhotoInfo(std::string jid, bool made) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "UPDATE OrgMemberInfo SET extend6 = ? where jid = ?");
    return Result(stmt.Text(made ? "1" : "0").Text(jid).Run());
}

// ---- Reading members ------------------------------------------------------------------

int COADatabase::SelectAllMember(MemberInfoList& list) {
    // Restricting the query to main posts keeps a member with second posts elsewhere from being
    // listed again for them. A member without a Main row does not appear.
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OrgMemberInfo where posttype = 'Main'");
    return Result(AppendRows(stmt, list));
}

// Work list for photo fetching: a row stays in it until UpdatePhotoInfo sets extend3 to '1'. Rows
// where extend3 is NULL do not match the comparison.
int COADatabase::selectMemberInfoPhotoNoDownload(MemberInfoList& list) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this,
                    "SELECT * FROM OrgMemberInfo where extend3 = '0' and posttype = 'Main'");
    return Result(AppendRows(stmt, list));
}

int COADatabase::selectMemberInfo(MemberInfoList& list, std::string jid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OrgMemberInfo where jid = ?");
    stmt.Text(jid);
    // Read into a separate list first, because the caller's list may already hold records whose
    // photo must not be changed by the loop below.
    MemberInfoList found;
    bool any = AppendRows(stmt, found);
    // Callers show the local copy of the photo.
    for (CAutoPtr<CMemberInfo>& record : found) {
        record->photo = record->extend2;
        list.push_back(record);
    }
    return Result(any);
}

// Members with the same sortid come newest updateTime first. updateTime is bound as text when
// written, so its order is right only for values that sort as text.
int COADatabase::selectMemberInfoWithDID(MemberInfoList& list, std::string departmentid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this,
                    "SELECT * FROM OrgMemberInfo where departmentid = ? AND visible = '0' "
                    "order by sortid ASC,updateTime DESC");
    stmt.Text(departmentid);
    return Result(AppendRows(stmt, list));
}

int COADatabase::selectInfoForOneMemberWithJid(MemberInfoList& list, std::string jid,
                                               std::string orgAccountid, std::string posttype) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this,
                    "SELECT * FROM OrgMemberInfo where jid = ? and orgAccountid=? and posttype=?");
    stmt.Text(jid).Text(orgAccountid).Text(posttype);
    return Result(AppendRows(stmt, list));
}

// The query has no condition on posttype, so rows of second posts are returned too; a caller that
// needs the main post has to look at posttype.
int COADatabase::selectMemberMainInfoWithJid(MemberInfoList& list, std::string jid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OrgMemberInfo where jid = ? ");
    stmt.Text(jid);
    return Result(AppendRows(stmt, list));
}

// Hidden members are included, so the length of this list can exceed what numberOfMemberInUnit
// reports.
int COADatabase::selectUnitMember(MemberInfoList& list, std::string orgAccountid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OrgMemberInfo where orgAccountid = ? ");
    stmt.Text(orgAccountid);
    return Result(AppendRows(stmt, list));
}

int COADatabase::selectMemberWithMobile(MemberInfoList& list, std::string mobile) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OrgMemberInfo where mobile = ? AND visible = '0'");
    stmt.Text(mobile);
    return Result(AppendRows(stmt, list));
}

int COADatabase::selectMemberWithPhone(MemberInfoList& list, std::string telephone) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OrgMemberInfo where telephone = ? ");
    stmt.Text(telephone);
    return Result(AppendRows(stmt, list));
}

// Looks up the one row that insertMemberInfo and deleteMember work on. Both test the returned
// pointer for null and take that as "no such row".
CAutoPtr<CMemberInfo> COADatabase::selectMemberInfoWithJid(std::string jid,
                                                          std::string departmentid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, kSelectPair);
    stmt.Text(jid).Text(departmentid);
    return FirstRow<CMemberInfo>(stmt);
}

// This overload finds the Main row, whichever department it is in. A jid that has only second
// posts gives no record here; selectMemberFistInfoWithJid would still find it.
CAutoPtr<CMemberInfo> COADatabase::selectMemberInfoWithJid(std::string jid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OrgMemberInfo where jid = ? and posttype = ?");
    stmt.Text(jid).Text(kMain);
    return FirstRow<CMemberInfo>(stmt);
}

// Reads the name alone instead of a whole record. name may be null when only the existence of a
// Main row matters, and it is left untouched when false is returned. A failed query also gives
// false.
bool COADatabase::selectMemberNameWithJid(const std::string& jid, std::string* name) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT name FROM OrgMemberInfo where jid = ? and posttype = ?");
    stmt.Text(jid).Text(kMain);
    if (stmt.Step() != SQLITE_ROW) return false;
    if (name) *name = ColumnText(stmt.Get(), 0);
    return true;
}

// With several rows for the jid, which one comes first is not defined, as the query has no order.
// It fits uses such as the check in deleteMember, where any row will do.
CAutoPtr<CMemberInfo> COADatabase::selectMemberFistInfoWithJid(std::string jid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OrgMemberInfo where jid = ?");
    stmt.Text(jid);
    return FirstRow<CMemberInfo>(stmt);
}

CAutoPtr<CMemberInfo> COADatabase::selectMemberFistInfoWithMemberid(std::string memberid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OrgMemberInfo where memberid = ?");
    stmt.Text(memberid);
    return FirstRow<CMemberInfo>(stmt);
}

int COADatabase::numberOfMemberInDepartment(std::string departmentid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this,
                    "SELECT count(*) FROM OrgMemberInfo where departmentid = ? AND visible = '0'");
    stmt.Text(departmentid);
    int rc = stmt.Step();
    // count(*) yields a row even when nothing matches, so an empty department returns 0 by this
    // path, while -1 tells that the query failed.
    if (rc == SQLITE_ROW) return sqlite3_column_int(stmt.Get(), 0);
    return rc == SQLITE_DONE ? 0 : -1;
}

int COADatabase::numberOfMemberInUnit(std::string orgAccountid) {
    CMyAutoLock lock(&m_lock);
    // Second posts are left out so that somebody with a main and a second post in the same unit
    // counts once. In SQL a NULL posttype fails the != test as well, so such rows are not counted.
    CStoreStmt stmt(this,
                    "SELECT count(*) FROM OrgMemberInfo where orgAccountid = ? AND visible = '0' "
                    "and posttype != 'Second'");
    stmt.Text(orgAccountid);
    int rc = stmt.Step();
    if (rc == SQLITE_ROW) return sqlite3_column_int(stmt.Get(), 0);
    return rc == SQLITE_DONE ? 0 : -1;
}

std::string COADatabase::GetMemberPhotoHttpUrl(std::string jid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT extend2 FROM OrgMemberInfo where jid = ? ");
    stmt.Text(jid);
    std::string url;
    // Runs through all rows of the member and keeps the last value that is not NULL. With no row,
    // or only NULLs, the result is an empty string.
    while (stmt.Step() == SQLITE_ROW)
        if (sqlite3_column_type(stmt.Get(), 0) != SQLITE_NULL) url = ColumnText(stmt.Get(), 0);
    return url;
}

// A text with '@' is taken to be a jid already and comes back unchanged, without a query. Ids
// shorter than three bytes give an empty string: "12" is not looked up, "123" is.
std::string COADatabase::GetMemberJid(std::string memberid) {
    if (memberid.find('@') != std::string::npos) return memberid;
    if (memberid.size() < 3) return std::string();
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT jid FROM OrgMemberInfo where memberid = ? ");
    stmt.Text(memberid);
    return LastText(stmt);
}

int COADatabase::GetUserInfoWhereJid(std::string column, std::string jid,
                                     std::list<std::string>& values) {
    // A column name cannot be bound as a parameter, so it has to become part of the SQL text;
    // going through MemberColumn limits it to the known names. The jid is still bound.
    const char* name = MemberColumn(column);
    if (!name) return -1;
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, std::string("SELECT ") + name + " FROM OrgMemberInfo where jid = ? ");
    if (!stmt.Ok()) return -1;
    stmt.Text(jid);
    // Values are appended to what the list already holds, one for each row that is not NULL. A jid
    // without rows therefore returns 0 and adds nothing, so the return value alone does not tell
    // whether the member exists.
    while (stmt.Step() == SQLITE_ROW)
        if (sqlite3_column_type(stmt.Get(), 0) != SQLITE_NULL)
            values.push_back(ColumnText(stmt.Get(), 0));
    return 0;
}

// ---- Own profile ------------------------------------------------------------------------

int COADatabase::insertMyInfo(CSelfInfo* r) {
    if (!r) return -1;
    CMyAutoLock lock(&m_lock);
    bool ok = AllOrNothing([&] {
        // A profile row is identified by department and post, so the old one is removed before the
        // new one goes in. The delete has to report 0 when there was no such row, or a first
        // insert would fail.
        if (deleteMyInfoWithDeptIDAndPostID(r->departmentid, r->postid) != 0) return false;
        CStoreStmt ins(this,
                       "INSERT INTO OrgMyInfo(jid, member, name, orgaccountid, departmentid, "
                       "levelid, postid, orgaccountname, departmentname, levelname, postname, "
                       "posttype, photo, mood, gender, mobile, telephone, email, isinternal, "
                       "sortid, updateTime, acc, spellingname, abbreviationname, visible, "
                       "grouplevelid, mostgrouplevelid, ext1, ext2, ext3, ext4) "
                       "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        // Bound by position, as in InsertMemberRow, but the table differs: memberid goes into the
        // column member, the extend fields go into ext1 to ext4, and extend5 is not stored.
        ins.Text(r->jid).Text(r->memberid).Text(r->name).Text(r->orgAccountid);
        ins.Text(r->departmentid).Text(r->levelid).Text(r->postid).Text(r->orgAccountname);
        ins.Text(r->departmentname).Text(r->levelname).Text(r->postname).Text(r->posttype);
        ins.Text(r->photo).Text(r->mood).Text(r->gender).Text(r->mobile).Text(r->telephone);
        ins.Text(r->email).Text(r->isInternal).Int(r->sortid).Text(r->updateTime).Text(r->acc);
        ins.Text(r->spellingname).Text(r->abbreviationname).Text(r->visible);
        ins.Text(r->grouplevelid).Text(r->mostgrouplevelid).Text(r->extend1).Text(r->extend2);
        ins.Text(r->extend3).Text(r->extend4);
        return ins.Run();
    });
    return Result(ok);
}

// There is no condition on purpose of one post: the table holds a row per department and post of
// the same user, and all of them get the new photo.
int COADatabase::UpdateSelfPhotoInfo(std::string location) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "UPDATE  OrgMyInfo SET ext3 = '1' , ext2 = ?");
    return Result(stmt.Text(location).Run());
}

// The search passes this record to ApplyAddrPrivRule as the viewer. It may be null when no Main
// row is stored, and that is handled there.
CAutoPtr<CSelfInfo> COADatabase::selectMyMainInfo() {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OrgMyInfo WHERE posttype=?");
    stmt.Text(kMain);
    return FirstRow<CSelfInfo>(stmt);
}

int COADatabase::selectMyInfo(SelfInfoList& list) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OrgMyInfo");
    // An empty profile table is a normal result and returns 0; the caller sees it from the list.
    // Only a statement that could not be set up gives -1.
    if (!stmt.Ok()) return -1;
    AppendRows(stmt, list);
    return 0;
}

int COADatabase::deleteMyInfoWithDeptID(std::string departmentid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "DELETE FROM OrgMyInfo where departmentid = ?");
    return Result(stmt.Text(departmentid).Run());
}

int COADatabase::deleteMyInfoWithDeptIDAndPostID(std::string departmentid, std::string postid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "DELETE FROM OrgMyInfo where departmentid = ?  and postid = ?");
    return Result(stmt.Text(departmentid).Text(postid).Run());
}

int COADatabase::clearMyInfoTable() {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "DELETE FROM OrgMyInfo");
    return Result(stmt.Run());
}

// ---- Privileges ------------------------------------------------------------------------

int COADatabase::InsertAddrPriv(OrgAddrPrivList& list) {
    CMyAutoLock lock(&m_lock);
    bool ok = AllOrNothing([&] {
        // Each rule replaces the one stored for its unit. If a unit occurs twice in the list, the
        // later entry removes the earlier and stays. A failure at any record makes the whole list
        // fail.
        for (CAutoPtr<COrgAddrPriv>& record : list) {
            if (!record) continue;
            if (DeleteAddrPriv(record->unitid) != 0 || InsertAddrPriv(record) != 0) return false;
        }
        return true;
    });
    return Result(ok);
}

// Adds a row without removing an earlier one for the same unit; the list overload above does that
// first. A caller with a single record has to call DeleteAddrPriv itself when the unit may already
// have a rule.
int COADatabase::InsertAddrPriv(CAutoPtr<COrgAddrPriv> r) {
    if (!r) return -1;
    CMyAutoLock lock(&m_lock);
    CStoreStmt ins(this,
                   "INSERT INTO OrgAddrPriv(unitid, purview, purviewvalue, secretinfo, "
                   "secretselect, secretvalue, ischange, myisseemobile, myisseelevel, ext1, "
                   "ext2, ext3, ext4, ext5, ext6, ext7, ext8, ext9, ext10) "
                   "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    ins.Text(r->unitid).Text(r->purview).Text(r->purviewvalue).Text(r->secretinfo);
    ins.Text(r->secretselect).Text(r->secretvalue).Int(r->ischange).Int(r->myisseemobile);
    ins.Int(r->myisseelevel).Text(r->ext1).Text(r->ext2).Text(r->ext3).Text(r->ext4);
    ins.Text(r->ext5).Text(r->ext6).Text(r->ext7).Text(r->ext8).Text(r->ext9).Text(r->ext10);
    return Result(ins.Run());
}

// Returns the rule as stored. Its myisseemobile and myisseelevel are not yet decided for a
// particular member; ApplyAddrPrivRule does that. A null result means the unit has no rule, and
// the search then hides nothing.
CAutoPtr<COrgAddrPriv> COADatabase::SelectAddrPriv(const std::string& unitid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OrgAddrPriv where unitid = ? ");
    stmt.Text(unitid);
    return FirstRow<COrgAddrPriv>(stmt);
}

int COADatabase::SelectAllAddrPriv(OrgAddrPrivList& list) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OrgAddrPriv ");
    if (!stmt.Ok()) return 1;
    AppendRows(stmt, list);
    return 0;
}

int COADatabase::DeleteAddrPriv(const std::string& unitid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "DELETE FROM OrgAddrPriv where unitid = ? ");
    return Result(stmt.Text(unitid).Run());
}

int COADatabase::ClearAddrPrivTable() {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "DELETE FROM OrgAddrPriv");
    return Result(stmt.Run());
}

int COADatabase::insertUnitPri(CJYUnitPri* r) {
    if (!r) return -1;
    CMyAutoLock lock(&m_lock);
    bool ok = AllOrNothing([&] {
        if (deleteUnitPri(r->orgAccountID) != 0) return false;
        CStoreStmt ins(this,
                       "INSERT INTO UnitPri(unitID, orgAccountID, privLevel, fType, sType, "
                       "tType, groupLevelID, extend1, extend2, extend3, extend4, extend5) "
                       "VALUES(?,?,?,?,?,?,?,?,?,?,?,?)");
        ins.Text(r->unitID).Text(r->orgAccountID).Text(r->privLevel).Int(r->fType);
        ins.Int(r->sType).Text(r->tType).Text(r->groupLevelID).Text(r->extend1);
        ins.Text(r->extend2).Text(r->extend3).Text(r->extend4).Text(r->extend5);
        return ins.Run();
    });
    return Result(ok);
}

CAutoPtr<CJYUnitPri> COADatabase::selectUnitPri(std::string unitID) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM UnitPri where unitID =? ");
    stmt.Text(unitID);
    return FirstRow<CJYUnitPri>(stmt);
}

int COADatabase::deleteUnitPri(std::string unitID) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "DELETE FROM UnitPri where unitID = ?");
    return Result(stmt.Text(unitID).Run());
}

int COADatabase::clearUnitPriTable() {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "DELETE FROM UnitPri");
    return Result(stmt.Run());
}

std::vector<std::string> COADatabase::SplitIdList(const std::string& list) { return SplitIds(list); }

bool COADatabase::IsMemberInSecretValue(const std::string& list, const CMemberInfo& r) {
    // The list may mix ids of members, units, levels, posts and departments without saying which
    // is which, so each listed id is compared with all five fields. With the list "12,34", a
    // member whose postid is "34\56" matches through "34", while one with only "123" does not,
    // because whole ids are compared.
    std::vector<std::string> listed = SplitIds(list);
    if (listed.empty()) return false;
    std::set<std::string> ids(listed.begin(), listed.end());
    // A record field may itself hold several ids (a row's posts).
    for (const std::string* field :
         {&r.memberid, &r.orgAccountid, &r.levelid, &r.postid, &r.departmentid})
        for (const std::string& id : SplitIds(*field))
            if (ids.count(id)) return true;
    return false;
}

// Works out for one member and one viewer whether numbers and level are hidden, and writes the
// answer into p: 1 hides, 0 shows. secretinfo chooses what is concerned: "1" both, "2" the number,
// "3" the level. As p is overwritten, a rule kept for several members has to be copied before each
// call, as the search does.
void COADatabase::ApplyAddrPrivRule(COrgAddrPriv& p, const CMemberInfo& member,
                                    const CMemberInfo* viewer) {
    const std::string& info = p.secretinfo;
    if (p.secretselect == "2") {
        // Mode "2" hides the listed members: both flags start at 0, and only a member found in
        // secretvalue gets them raised. The viewer plays no part in this mode.
        p.myisseemobile = 0;
        p.myisseelevel = 0;
        if (IsMemberInSecretValue(p.secretvalue, member)) {
            if (info == "1") {
                p.myisseemobile = 1;
                p.myisseelevel = 1;
            } else if (info == "2") {
                p.myisseemobile = 1;
            } else if (info == "3") {
                p.myisseelevel = 1;
            }
        }
    } else if (p.secretselect == "3") {
        // Mode "3" hides from everybody except the listed viewers, so the flags are raised first
        // whoever the member is. A secretinfo other than "1" to "3" leaves both flags as they came
        // in.
        if (info == "1") {
            p.myisseemobile = 1;
            p.myisseelevel = 1;
        } else if (info == "2") {
            p.myisseemobile = 1;
            p.myisseelevel = 0;
        } else if (info == "3") {
            p.myisseemobile = 0;
            p.myisseelevel = 1;
        }
        // The exception is tested on the viewer, not on the member. With secretinfo "2" and a
        // listed viewer, myisseemobile goes from 1 back to 0. Without a viewer nothing is lifted,
        // so an unknown own profile ends on the hidden side.
        if (viewer && IsMemberInSecretValue(p.secretvalue, *viewer)) {
            if (info == "1") {
                p.myisseemobile = 0;
                p.myisseelevel = 0;
            } else if (info == "2") {
                p.myisseemobile = 0;
            } else if (info == "3") {
                p.myisseelevel = 0;
            }
        }
    } else {
        // Any other mode, an empty one included, hides nothing, and flags stored with the rule are
        // overwritten.
        p.myisseemobile = 0;
        p.myisseelevel = 0;
    }
}
