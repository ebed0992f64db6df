// Organisation directory: units and departments (OrgUnit), their member and
// online counts, levels (OrgLevel), posts (OrgPost) and update stamps
// (LocalUpdateTime).
#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <set>
#include <vector>

#include "StoreRows.h"
#include "StoreUtils.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;
using storerows::AppendRows;
using storerows::FirstRow;
using storerows::LastText;
using storerows::Result;

namespace {

// Columns of OrgUnit: the only names a caller may put into a statement.
const char* const kUnitColumns[] = {
    "itemID", "name", "type", "path", "isInternal", "sortID", "levelSpcope", "memberCount",
    "parentPath", "see", "state", "minLevel", "maxLevel", "ext1", "ext2", "ext3", "ext4",
    "ext5", "ext6", "ext7", "ext8"};

// Matches without regard to case and returns the array's own spelling, so "PATH" gives "path".
// Statement text is then built from a literal of the array and not from the caller's string. An
// unknown name gives null, which GetParentInfo tests before it builds any SQL.
const char* UnitColumn(const std::string& name) {
    for (const char* column : kUnitColumns)
        if (strcasecmp(column, name.c_str()) == 0) return column;
    return nullptr;
}

// Each level of the tree adds four characters; no real tree is deeper.
constexpr int kMaxTreeDepth = 64;

// "LIKE ? ESCAPE '*'" pattern of every text that begins with prefix.
std::string PrefixPattern(const std::string& prefix) {
    // The trailing "%" has to stay: "0001" becomes "0001%". selectChildDepartmentWherePath relies
    // on it being the last character when it inserts its "_".
    return MakeLikePattern(prefix).substr(1);  // drop the leading "%"
}

// The byte range [low, high) of the texts that begin with prefix, when that
// is exactly what the prefix pattern matches: LIKE ignores the case of ASCII
// letters only, so a prefix without them (tree paths are digits) matches by
// bytes, and the range lets an index find the rows.
bool PrefixRange(const std::string& prefix, std::string* low, std::string* high) {
    // An empty prefix has no last byte to raise, and 0xFF plus one would wrap to 0 and put high
    // below low. On false the outputs are left alone and the caller has to use the LIKE pattern.
    if (prefix.empty() || static_cast<unsigned char>(prefix.back()) == 0xFF) return false;
    // One ASCII letter is enough to refuse the range: LIKE 'a%' also matches "A1", which lies
    // outside the bytes from "a" up to "b".
    for (unsigned char c : prefix)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return false;
    *low = prefix;
    *high = prefix;
    // Raising the last byte gives the first text past all those that begin with the prefix: "0001"
    // becomes the range from "0001" up to but not including "0002". "0001" itself and "00010007"
    // lie inside it, "0002" does not.
    high->back() = static_cast<char>(static_cast<unsigned char>(high->back()) + 1);
    return true;
}

// Reads an optional sign and the digits after it, and stops at the first other character without
// reporting an error: "12a" gives 12, "-5" gives -5, and an empty text or "abc" gives 0.
int32_t DecimalValue(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    // The test on value ends the loop once it has passed INT32_MAX. The largest value that can
    // arise is 21474836479, from 2147483647 and one more digit 9, so the 64-bit value cannot
    // overflow however long the text is.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value <= INT32_MAX; ++i)
        value = value * 10 + (text[i] - '0');
    // The limit is applied before the sign, so results run from -2147483647 to 2147483647 and the
    // cast below cannot change the value.
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(negative ? -value : value);
}

// The pair cache key: the type's length first, so ("ab","c") and ("a","bc")
// stay apart.
std::string PairKey(const std::string& type, const std::string& typeId) {
    // ("ab","c") gives "2:abc" and ("a","bc") gives "1:abc"; without the length both would be
    // "abc" and share one stamp.
    return std::to_string(type.size()) + ":" + type + typeId;
}

}  // namespace

// ---- Writing units ---------------------------------------------------------------------

int COADatabase::insertUnitAndDepartment(CUnitAndDepartment* r) {
    if (!r) return -1;
    CMyAutoLock lock(&m_lock);
    // Delete and insert form one unit of work, so a failed insert does not cost the row that was
    // there before. The calls inside take m_lock again on the same thread, so the lock has to be
    // re-entrant.
    bool ok = AllOrNothing([&] {
        // Removing the row with the same itemID first turns the insert into a replacement. For a
        // new node the delete matches nothing, which SQLite counts as success.
        if (deleteUnitAndDepartment(r->itemID) != 0) return false;
        CStoreStmt ins(this,
                       "INSERT INTO OrgUnit(itemID, name, type, path, isInternal, sortID, "
                       "levelSpcope, memberCount, parentPath, see, state, minLevel, maxLevel, "
                       "ext1, ext2, ext3, ext4, ext5, ext6, ext7, ext8) "
                       "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        // The placeholders are filled by position, so the 21 values here must keep the order of
        // the column list above. That order differs from the order of the fields in the class:
        // parentPath, for one, comes after memberCount.
        ins.Text(r->itemID).Text(r->name).Text(r->type).Text(r->path).Int(r->isInternal);
        ins.Int(r->sortID).Int(r->levelSpcope).Int(r->memberCount).Text(r->parentPath);
        ins.Int(r->see).Int(r->state).Text(r->minLevel).Text(r->maxLevel).Text(r->ext1);
        ins.Text(r->ext2).Text(r->ext3).Text(r->ext4).Text(r->ext5).Text(r->ext6);
        ins.Text(r->ext7).Text(r->ext8);
        return ins.Run();
    });
    return Result(ok);
}

// Applies a batch of directory changes. Each record either replaces its stored node or, with ext1
// "no", removes it. The enclosing AllOrNothing covers the batch, and the insert called for each
// record opens its own inside it.
int COADatabase::updateUnitAndDepartment(UnitAndDepartmentList list) {
    CMyAutoLock lock(&m_lock);
    bool ok = AllOrNothing([&] {
        for (CAutoPtr<CUnitAndDepartment>& record : list) {
            if (!record) continue;
            // For a removed node both deletes have to succeed: the row in OrgUnit and what
            // deleteMemberWithDID removes for this type and id. The second is not tried when the
            // first fails.
            bool stored = record->ext1 == "no"
                              ? deleteUnitAndDepartment(record->itemID) == 0 &&
                                    deleteMemberWithDID(record->type, record->itemID) == 0
                              : insertUnitAndDepartment(record.get()) == 0;
            // The first failure ends the loop and fails the batch as a whole, so records handled
            // earlier do not remain as a half-applied update.
            if (!stored) return false;
        }
        return true;
    });
    // The list came by value, so this only lets go of this copy's references, while the lock is
    // still held. The caller's list keeps its entries.
    list.clear();
    return Result(ok);
}

// Removes this one row only. Nodes below it and its member rows stay, so a caller that drops a
// node has to handle them, as updateUnitAndDepartment does for members.
int COADatabase::deleteUnitAndDepartment(std::string itemID) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "DELETE FROM OrgUnit where itemID = ?");
    return Result(stmt.Text(itemID).Run());
}

// Only the table is emptied. The online counters held in memory, m_unitCounters and
// m_openedDeptCounters, are not touched here.
int COADatabase::clearUnitAndDepartmentTable() {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "DELETE FROM OrgUnit");
    return Result(stmt.Run());
}

int COADatabase::UpdateUnitSeeWithUnitId(std::string itemID, int see) {
    // An empty id is refused before the database is asked. An id that matches no row still returns
    // 0, since SQLite does not treat an update of no rows as an error.
    if (itemID.empty()) return -1;
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "UPDATE  OrgUnit SET  see = ? where itemID= ?");
    return Result(stmt.Int(see).Text(itemID).Run());
}

int COADatabase::UpdateUnitSeeWithUnitPath(std::string path, int see) {
    if (path.empty()) return -1;
    CMyAutoLock lock(&m_lock);
    // The path is not treated as a key: each row that holds it gets the new value. Rows below it
    // in the tree keep theirs.
    CStoreStmt stmt(this, "UPDATE  OrgUnit SET  see = ? where path= ?");
    return Result(stmt.Int(see).Text(path).Run());
}

int COADatabase::UpdateUnitandDepartmentTableStateWithUnitID(std::string itemID, int state) {
    if (itemID.empty()) return -1;
    CMyAutoLock lock(&m_lock);
    // With 0 or 1 a unit stays within what selectUnitForStateIsZero lists; another state takes it
    // out of that list.
    CStoreStmt stmt(this, "UPDATE  OrgUnit SET  state = ? where itemID= ?");
    return Result(stmt.Int(state).Text(itemID).Run());
}

int COADatabase::UpdateUnitAndDeptMemberCountWhereId(std::string itemID, int count) {
    if (itemID.empty()) return -1;
    CMyAutoLock lock(&m_lock);
    // Changes the numeric column alone. The sums over a subtree read the text in ext2, which is
    // written by UpdateDeptAndUnitMemberCount.
    CStoreStmt stmt(this, "UPDATE  OrgUnit SET  memberCount = ? where itemID= ?");
    return Result(stmt.Int(count).Text(itemID).Run());
}

int COADatabase::UpdateDeptAndUnitMemberCount(const std::string& itemID, const std::string& count,
                                              const std::string& type) {
    CMyAutoLock lock(&m_lock);
    // A unit keeps its count in both ext2 and memberCount, any other node in ext2 only. An empty
    // count stored for a department makes the next AddDeptCounts count its members anew.
    if (type == "Account") {
        CStoreStmt stmt(this, "UPDATE  OrgUnit SET  ext2 = ?,memberCount = ? where itemID= ?");
        return Result(stmt.Text(count).Text(count).Text(itemID).Run());
    }
    CStoreStmt stmt(this, "UPDATE  OrgUnit SET  ext2 = ? where itemID= ?");
    return Result(stmt.Text(count).Text(itemID).Run());
}

// ---- Reading units ------------------------------------------------------------------------

std::pair<int64_t, int64_t> COADatabase::ContentStamp() {
    // Gives a pair to compare for equality with an earlier one. SQLite's data_version moves when
    // another connection commits, and the total of changes moves with the rows this connection
    // writes, so neither half alone would notice every source of change. {-1, -1} means that no
    // stamp could be read.
    CMyAutoLock lock(&m_lock);
    if (!m_db) return {-1, -1};
    CStoreStmt version(this, "PRAGMA data_version");
    if (version.Step() != SQLITE_ROW) return {-1, -1};
    return {sqlite3_column_int64(version.Get(), 0), sqlite3_total_changes64(m_db)};
}

// An empty pointer stands for no such node, and the callers here test for it before they use the
// result.
CAutoPtr<CUnitAndDepartment> COADatabase::selectUnitAndDepartmentInfo(std::string itemID) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OrgUnit where itemID = ? ");
    stmt.Text(itemID);
    return FirstRow<CUnitAndDepartment>(stmt);
}

CAutoPtr<CUnitAndDepartment> COADatabase::selectUnitAndDepartmentInfoWherePath(std::string path) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OrgUnit where path = ? ");
    stmt.Text(path);
    CAutoPtr<CUnitAndDepartment> last;
    // Should several rows share a path, the last one read wins. GetUnidAndDeptId also takes the
    // last, so both answer from the same end of the result. With no row the pointer stays empty.
    while (stmt.Step() == SQLITE_ROW) {
        last = new CUnitAndDepartment();
        last->praseSqlite(stmt.Get());
    }
    return last;
}

int COADatabase::selectUnitInfoWithPath(UnitAndDepartmentList& list, std::string path) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OrgUnit where path = ? ");
    // Only a statement that cannot be prepared gives -1. A path without rows is a success that
    // adds nothing, so callers have to look at the list and not just at the return value.
    if (!stmt.Ok()) return -1;
    AppendRows(stmt.Text(path), list);
    return 0;
}

int COADatabase::selectChileUnitWherePath(UnitAndDepartmentList& list, std::string type,
                                          std::string parentPath) {
    CMyAutoLock lock(&m_lock);
    // Compares parentPath for equality, so only direct children are found, not deeper nodes. Nodes
    // whose see is not 0 are left out, and higher isInternal values come first.
    CStoreStmt stmt(this,
                    "SELECT * FROM OrgUnit where parentPath = ? and type = ? and see=? "
                    "order by isInternal desc , sortID asc");
    if (!stmt.Ok()) return -1;
    AppendRows(stmt.Text(parentPath).Text(type).Text("0"), list);
    return 0;
}

int COADatabase::selectChildeUnitWherePath(UnitAndDepartmentList& list, std::string parentPath) {
    CMyAutoLock lock(&m_lock);
    // Direct children again, but of both types and whatever their see value, so nodes that
    // selectChileUnitWherePath leaves out appear here.
    CStoreStmt stmt(this,
                    "SELECT * FROM OrgUnit where parentPath = ? order by isInternal desc , "
                    "sortID asc");
    if (!stmt.Ok()) return -1;
    AppendRows(stmt.Text(parentPath), list);
    return 0;
}

int COADatabase::selectChildUnitWhereId(UnitAndDepartmentList& list, std::string type) {
    CMyAutoLock lock(&m_lock);
    // The search covers the whole table; no parent or id narrows it. Units are returned only with
    // see 0, while for another type see plays no part.
    if (type == "Account") {
        CStoreStmt stmt(this,
                        "SELECT * FROM OrgUnit where type = ? and see = ? order by isInternal "
                        "desc , path asc , sortID asc");
        if (!stmt.Ok()) return -1;
        AppendRows(stmt.Text(type).Int(0), list);
        return 0;
    }
    CStoreStmt stmt(this,
                    "SELECT * FROM OrgUnit where type = ? order by isInternal desc , path asc , "
                    "sortID asc");
    if (!stmt.Ok()) return -1;
    AppendRows(stmt.Text(type), list);
    return 0;
}

int COADatabase::selectAllUnit(UnitAndDepartmentList& list, std::string what) {
    CMyAutoLock lock(&m_lock);
    // The argument only picks one of two fixed statements and does not enter the SQL. Any text but
    // "Account" returns the whole table, units and departments alike, in no set order.
    CStoreStmt stmt(this, what == "Account"
                              ? "SELECT * FROM OrgUnit WHERE type = 'Account' order by sortID"
                              : "SELECT * FROM OrgUnit");
    if (!stmt.Ok()) return -1;
    AppendRows(stmt, list);
    return 0;
}

int COADatabase::selectUnitForStateIsZero(UnitAndDepartmentList& list) {
    CMyAutoLock lock(&m_lock);
    // Both 0 and 1 count as wanted states here, and the unit must also have see 0.
    CStoreStmt stmt(this,
                    "SELECT * FROM OrgUnit where (state = ? or state = ? )and type = ? and see = ?");
    if (!stmt.Ok()) return -1;
    AppendRows(stmt.Int(0).Int(1).Text("Account").Text("0"), list);
    return 0;
}

int COADatabase::selectChildDepartmentWherePath(UnitAndDepartmentList& list, std::string path) {
    // The guard of every search: a NUL would cut the pattern, an endless
    // path would pass the engine's pattern limit.
    if (!IsSearchableKeyword(path)) return -1;
    CMyAutoLock lock(&m_lock);
    // The path is bound as an escaped prefix: a '%' or '_' in it is literal.
    CStoreStmt stmt(this,
                    "SELECT * FROM OrgUnit where type = ? and path like ? ESCAPE '*' "
                    "order by sortID ASC");
    if (!stmt.Ok()) return -1;
    // For path "00010002" the pattern is first "00010002%" and then "00010002_%". The node itself
    // no longer matches, while departments at any depth below it do.
    std::string pattern = PrefixPattern(path);
    pattern.insert(pattern.size() - 1, "_");  // at least one more character
    AppendRows(stmt.Text("Department").Text(pattern), list);
    return 0;
}

int COADatabase::selectChildDepartmentWhereId(UnitAndDepartmentList& list, std::string itemID) {
    CMyAutoLock lock(&m_lock);
    // The id is turned into a path first, because the tree below a node is found by path alone. An
    // unknown id gives -1, and so does a stored path that the search refuses.
    CAutoPtr<CUnitAndDepartment> node = selectUnitAndDepartmentInfo(itemID);
    if (!node) return -1;
    return selectChildDepartmentWherePath(list, node->path);
}

// An empty text is the answer for a path without a row, so callers cannot tell that case from an
// empty itemID.
std::string COADatabase::GetUnidAndDeptId(std::string path) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT itemID FROM OrgUnit where path = ? ");
    stmt.Text(path);
    return LastText(stmt);
}

std::string COADatabase::GetUnidAndDeptPath(std::string itemID) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT path FROM OrgUnit where itemID = ? ");
    stmt.Text(itemID);
    return LastText(stmt);
}

std::string COADatabase::GetUnidAndDeptType(std::string keyColumn, std::string value) {
    CMyAutoLock lock(&m_lock);
    // Any keyColumn other than "path" is taken as itemID, so a misspelt name does not fail but
    // looks the value up as an id.
    CStoreStmt stmt(this, keyColumn == "path" ? "SELECT type FROM OrgUnit where path = ? "
                                              : "SELECT type FROM OrgUnit where itemID = ? ");
    stmt.Text(value);
    return LastText(stmt);
}

// Finds the nearest unit above a node by shortening its path, not by reading parentPath. The node
// itself is not considered, so a unit gets the unit above it, or an empty text at the top.
std::string COADatabase::GetUnitId(std::string itemID) {
    CMyAutoLock lock(&m_lock);
    CAutoPtr<CUnitAndDepartment> node = selectUnitAndDepartmentInfo(itemID);
    if (!node) return std::string();
    std::string path = node->path;
    for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
        // Cuts one level: "000100020003" leads to "00010002" and then to "0001". The size test
        // matters because size() - 4 is unsigned and would wrap on a shorter path; such a path
        // becomes empty and ends the walk.
        path = path.size() < 4 ? std::string() : path.substr(0, path.size() - 4);
        if (path.empty()) return std::string();
        CAutoPtr<CUnitAndDepartment> above = selectUnitAndDepartmentInfoWherePath(path);
        // A level with no row, or one that is a department, does not stop the search; the next
        // shorter path is tried.
        if (above && above->type == "Account") return above->itemID;
    }
    return std::string();
}

// Collects one column from the starting node upwards, nearest first, ending with the first unit
// reached. Only the first lookup uses the caller's key; later ones go by path. The results are
// added to whatever out already holds.
int COADatabase::GetParentInfo(std::string keyColumn, std::string keyValue,
                               std::list<std::string>* out, std::string column) {
    // Column names cannot be bound as parameters, so both go through UnitColumn before they become
    // part of the statement. Only keyValue is bound.
    const char* key = UnitColumn(keyColumn);
    const char* wanted = UnitColumn(column);
    if (!key || !wanted || !out) return -1;
    CMyAutoLock lock(&m_lock);
    std::string currentPath;
    bool first = true;
    for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
        CStoreStmt stmt(this, std::string("SELECT ") + wanted +
                                  " ,parentPath,type,path FROM OrgUnit where " + key + " = ? ");
        stmt.Text(keyValue);
        // A missing row ends the walk quietly: the values found so far stay in out and the method
        // still returns 0. An unknown starting key thus gives success with nothing added.
        if (stmt.Step() != SQLITE_ROW) break;
        sqlite3_stmt* row = stmt.Get();
        // A NULL is left out, so the list can be shorter than the chain of nodes and a position in
        // it does not tell the level.
        if (sqlite3_column_type(row, 0) != SQLITE_NULL) out->push_back(ColumnText(row, 0));
        std::string parentPath = ColumnText(row, 1);
        std::string type = ColumnText(row, 2);
        std::string path = ColumnText(row, 3);
        // Tested after the value was added, so the unit that ends the walk is part of the result.
        // A unit as the starting node gives just its own value.
        if (type.empty() || type == "Account") break;
        // Each step must come closer to the root.
        if (!first && path.size() >= currentPath.size()) break;
        // A parent path has to be shorter than the node's own. A row that names itself or a longer
        // path as parent would otherwise send the walk round in a loop until the depth limit.
        if (parentPath.empty() || parentPath.size() >= path.size()) break;
        first = false;
        currentPath = path;
        key = "path";
        keyValue = parentPath;
    }
    return 0;
}

// ---- Counts -----------------------------------------------------------------------------

void COADatabase::AddDeptCounts(const std::string& itemID, std::string countText,
                                CMemberSizeInteger* sizes) {
    // An empty text means that no count has been stored yet. The members are then counted in the
    // table and the number is written to ext2, so the next call can use it directly.
    if (countText.empty()) {
        // A count that could not be read is not remembered as one.
        int counted = numberOfMemberInDepartment(itemID);
        // Leaving here also skips the online part, so a department that could not be counted adds
        // nothing to either sum.
        if (counted < 0) return;
        countText = std::to_string(counted);
        UpdateDeptAndUnitMemberCount(itemID, countText, "Department");
    }
    sizes->memberCount += DecimalValue(countText);
    // The counter of an opened department comes first, because SetMemberOnlineStatus keeps it in
    // step with each member. The count the server reported is used only when there is none;
    // without either, the online sum stays as it is.
    auto opened = m_openedDeptCounters.find(itemID);
    if (opened != m_openedDeptCounters.end() && opened->second) {
        sizes->onlineCount += opened->second->onlineCount;
        return;
    }
    auto reported = m_unitCounters.find(itemID);
    if (reported != m_unitCounters.end() && reported->second)
        sizes->onlineCount += reported->second->onlineCount;
}

int COADatabase::GetChildDeptPathMemberCount(std::string path, CMemberSizeInteger* sizes) {
    // The sums are added to sizes, which is not reset here, so the caller has to start from zero
    // or mean to accumulate.
    if (!sizes || !IsSearchableKeyword(path)) return -1;
    CMyAutoLock lock(&m_lock);
    // The rows are gathered first and the statement is closed with the block, because
    // AddDeptCounts may update OrgUnit, the very table being read.
    std::vector<std::pair<std::string, std::string>> departments;  // itemID, ext2
    {
        // Asked for every node at the end of a sync and for every count the
        // server reports: the range keeps each ask to the rows below the
        // node instead of the whole tree. Where the range matches exactly
        // what the pattern does, it stands alone: SQLite prepares a LIKE
        // with a bound pattern anew at each new binding.
        std::string low, high;
        // The range is laid on parentPath, so the node itself is left out and its departments at
        // any depth are included. For path "0001", department "00010002" has parentPath "0001",
        // which lies from "0001" up to "0002".
        const bool ranged = PrefixRange(path, &low, &high);
        CStoreStmt stmt(this, ranged ? "SELECT ext2 , path ,itemID FROM OrgUnit where type = ? and parentPath >= ? "
                                       "and parentPath < ?"
                                     : "SELECT ext2 , path ,itemID FROM OrgUnit where type = ? and parentPath "
                                       "like ? ESCAPE '*'");
        if (!stmt.Ok()) return -1;
        stmt.Text("Department");
        if (ranged)
            stmt.Text(low).Text(high);
        else
            stmt.Text(PrefixPattern(path));
        while (stmt.Step() == SQLITE_ROW)
            departments.emplace_back(ColumnText(stmt.Get(), 2), ColumnText(stmt.Get(), 0));
    }
    // Counts computed now are written back together; with every count
    // known there is nothing to write and no transaction to open.
    auto add = [&] {
        // Returns true even when some department could not be counted or stored, so one failure
        // does not undo the counts written for the others.
        for (auto& dept : departments) AddDeptCounts(dept.first, dept.second, sizes);
        return true;
    };
    if (std::any_of(departments.begin(), departments.end(), [](const auto& dept) { return dept.second.empty(); }))
        AllOrNothing(add);
    else
        add();
    return 0;
}

int COADatabase::GetChildDeptPathAndMyMemberCount(std::string path, CMemberSizeInteger* sizes) {
    if (!sizes) return -1;
    CMyAutoLock lock(&m_lock);
    // Runs first because it also checks the path. What it added to sizes stays there even if the
    // node's own row is not found below.
    if (GetChildDeptPathMemberCount(path, sizes) != 0) return -1;
    std::string ext2, itemID, type;
    {
        // The block closes this statement before AddDeptCounts may write to the same table. If
        // there is no row for the path, the sum of the departments below still stands and 0 is
        // returned.
        CStoreStmt stmt(this, "SELECT ext2 ,itemID,type FROM OrgUnit where path = ?");
        stmt.Text(path);
        if (stmt.Step() != SQLITE_ROW) return 0;
        ext2 = ColumnText(stmt.Get(), 0);
        itemID = ColumnText(stmt.Get(), 1);
        type = ColumnText(stmt.Get(), 2);
    }
    // AddDeptCounts counts and stores a node as a department, so a unit must not be passed to it.
    // For a unit the result is the sum of its departments alone.
    if (type != "Account") AddDeptCounts(itemID, ext2, sizes);
    return 0;
}

int COADatabase::selectUnitAndDeptMemberNumWherePath(bool whole, std::string path) {
    CMyAutoLock lock(&m_lock);
    CAutoPtr<CUnitAndDepartment> node = selectUnitAndDepartmentInfoWherePath(path);
    if (!node) return 0;
    // Counts rows, not people: someone listed in two departments counts once in each, and twice in
    // a total over both.
    auto count = [&](const CUnitAndDepartment& n) {
        CStoreStmt stmt(this, n.type == "Account"
                                  ? "SELECT count(*) FROM OrgMemberInfo where orgaccountid = ? "
                                  : "SELECT count(*) FROM OrgMemberInfo where departmentid = ? ");
        stmt.Text(n.itemID);
        return stmt.Step() == SQLITE_ROW ? sqlite3_column_int(stmt.Get(), 0) : 0;
    };
    int total = count(*node);
    // The members of a unit are matched by orgaccountid, which does not depend on the department,
    // so adding the departments below it would count them twice. Only a department needs the walk
    // downwards.
    if (whole && node->type != "Account") {
        UnitAndDepartmentList below;
        // The result is not checked: if the search fails, below stays empty and the total is that
        // of the node alone.
        selectChildDepartmentWherePath(below, node->path);
        for (auto& dept : below) total += count(*dept);
    }
    return total;
}

int COADatabase::selectUnitAndDeptMemberNumWhereId(bool whole, std::string itemID) {
    CMyAutoLock lock(&m_lock);
    CAutoPtr<CUnitAndDepartment> node = selectUnitAndDepartmentInfo(itemID);
    if (!node) return 0;
    // Goes on by path, so if several rows share that path, the last of them is the node counted,
    // not necessarily the one with this itemID.
    return selectUnitAndDeptMemberNumWherePath(whole, node->path);
}

int COADatabase::GetDeptUnitOnlineSize(std::string itemID) {
    CMyAutoLock lock(&m_lock);
    // Reads a map of its own, separate from the counters below. An id without an entry gives 0,
    // the same as a node with nobody online.
    auto it = m_unitOnlineSizes.find(itemID);
    return it == m_unitOnlineSizes.end() ? 0 : it->second;
}

int COADatabase::GetDeptAndUnitMemberSize(const std::string&, std::string) { return 0; }

// ---- Online counters --------------------------------------------------------------------

// Counters handed out are never changed afterwards (other threads read
// them without the lock): a change goes to a copy that replaces the kept one.
CAutoPtr<CUnitAndDepartmentOnlineSize> COADatabase::ChangedCounter(
    CAutoPtr<CUnitAndDepartmentOnlineSize>& kept) {
    // kept refers to the slot in the map, so the map holds the copy from here on. Callers fill
    // that same object while they still hold the lock, and must first make sure that the slot is
    // not null, as it is dereferenced here.
    kept = new CUnitAndDepartmentOnlineSize(*kept);
    return kept;
}

bool COADatabase::SetMemberOnlineStatus(std::string jid, std::string status, std::string resource,
                                        OnlineSizeList& changed) {
    CMyAutoLock lock(&m_lock);
    // A jid seen for the first time gets an entry with an empty status, which counts as offline
    // below.
    UserOnlineStatus& entry = m_presence[jid];
    std::string old = entry.status;
    entry.status = status;
    entry.resource = resource;

    // Only crossing between offline and online moves a counter. A change from "1" to "2" leaves
    // the counters alone but still returns true at the end.
    const bool wasOnline = !old.empty() && old != "0";
    const bool cameOnline = status != "0" && !wasOnline;
    const bool wentOffline = status == "0" && wasOnline;
    // The member's departments are read from the database only when someone crossed the line and
    // at least one department has a counter, which spares a query on most plain status changes.
    if ((cameOnline || wentOffline) && !m_openedDeptCounters.empty()) {
        std::list<std::string> departments;
        GetUserInfoWhereJid("departmentid", jid, departments);
        std::set<std::string> seen;
        for (const std::string& dept : departments) {
            // A department that comes up twice for this jid may move its counter only once, since
            // CountOnlineInDept counts each jid once too.
            if (!seen.insert(dept).second) continue;
            auto it = m_openedDeptCounters.find(dept);
            if (it == m_openedDeptCounters.end() || !it->second) continue;
            CAutoPtr<CUnitAndDepartmentOnlineSize> counter = ChangedCounter(it->second);
            // The number goes down only while it is above zero, so a member who was not part of
            // the count when it was made cannot push it negative.
            if (cameOnline)
                ++counter->onlineCount;
            else if (counter->onlineCount > 0)
                --counter->onlineCount;
            changed.push_back(counter);
        }
    }
    // A first report of "0" is no change: a member without a known status already counted as
    // offline.
    if (old.empty() && status == "0") return false;
    return old != status;
}

// Takes no lock itself. The callers hold m_lock, which has to cover both the query and the reads
// of m_presence.
int COADatabase::CountOnlineInDept(const std::string& departmentid) {
    // Same count as walking the presence cache and reading each online
    // member's departments, from the department's side.
    CStoreStmt stmt(this, "SELECT DISTINCT jid FROM OrgMemberInfo where departmentid = ?");
    stmt.Text(departmentid);
    int count = 0;
    while (stmt.Step() == SQLITE_ROW) {
        if (sqlite3_column_type(stmt.Get(), 0) == SQLITE_NULL) continue;
        auto it = m_presence.find(ColumnText(stmt.Get(), 0));
        // Has to stay the same test as wasOnline in SetMemberOnlineStatus; otherwise the counter
        // would start from one notion of online and be moved by another.
        if (it != m_presence.end() && !it->second.status.empty() && it->second.status != "0")
            ++count;
    }
    return count;
}

int COADatabase::RegClickDeptId(std::string departmentid) {
    CMyAutoLock lock(&m_lock);
    // An existing counter is kept and not counted again, since status changes keep it current.
    // UpdateClickDeptOnlineSize is the way to force a fresh count.
    if (m_openedDeptCounters.count(departmentid)) return 0;
    CAutoPtr<CUnitAndDepartmentOnlineSize> counter(new CUnitAndDepartmentOnlineSize());
    counter->id = departmentid;
    counter->path = GetUnidAndDeptPath(departmentid);
    counter->onlineCount = CountOnlineInDept(departmentid);
    // The counter enters the map only after it has been filled, so nobody can be handed a
    // half-filled one. From now on SetMemberOnlineStatus moves it.
    m_openedDeptCounters[departmentid] = counter;
    return 0;
}

int COADatabase::UpdateClickDeptOnlineSize(std::string departmentid) {
    CMyAutoLock lock(&m_lock);
    auto it = m_openedDeptCounters.find(departmentid);
    if (it == m_openedDeptCounters.end() || !it->second) return 0;
    // Counts from scratch in place of adding or subtracting one, which is needed after the
    // department's members have changed in the table. Holders of the former object keep the old
    // numbers.
    CAutoPtr<CUnitAndDepartmentOnlineSize> counter = ChangedCounter(it->second);
    counter->id = departmentid;
    counter->path = GetUnidAndDeptPath(departmentid);
    counter->onlineCount = CountOnlineInDept(departmentid);
    return 0;
}

CAutoPtr<CUnitAndDepartmentOnlineSize> COADatabase::GetClickDeptIdOnlineSize(
    std::string departmentid) {
    CMyAutoLock lock(&m_lock);
    // An empty pointer means that RegClickDeptId has not been called for this department.
    // Otherwise the object is the one in the map, so callers may read it but must not change it.
    auto it = m_openedDeptCounters.find(departmentid);
    return it == m_openedDeptCounters.end() ? CAutoPtr<CUnitAndDepartmentOnlineSize>()
                                            : it->second;
}

CAutoPtr<CUnitAndDepartmentOnlineSize> COADatabase::SetUnitAndDeptCountAndOnlineSizeStatus(
    std::string id, int memberCount, int onlineSize, int status) {
    CMyAutoLock lock(&m_lock);
    // A reference to the map's slot, which operator[] creates empty for a new id. Assigning to
    // stored therefore changes the map itself.
    CAutoPtr<CUnitAndDepartmentOnlineSize>& stored = m_unitCounters[id];
    CAutoPtr<CUnitAndDepartmentOnlineSize> entry;
    if (!stored) {
        // Both names share one new object, so the numbers set at the end reach the map as well.
        // The path is looked up only here. A first report is handed back even if its numbers are
        // all zero.
        entry = stored = new CUnitAndDepartmentOnlineSize();
        entry->id = id;
        entry->path = GetUnidAndDeptPath(id);
    } else if (stored->memberCount == memberCount && stored->status == status && stored->onlineCount == onlineSize) {
        // The server's passes keep the online counts of the nodes nobody
        // opened in step: a new online count alone is a change too.
        return CAutoPtr<CUnitAndDepartmentOnlineSize>();
    } else {
        entry = ChangedCounter(stored);
    }
    // Reached only for a new or changed entry. An unchanged report has already left with an empty
    // pointer, which tells the caller that there is nothing to pass on.
    entry->memberCount = memberCount;
    entry->onlineCount = onlineSize;
    entry->status = status;
    return entry;
}

CAutoPtr<CUnitAndDepartmentOnlineSize> COADatabase::GetUnitAndDeptCountAndOnlineSizeStatus(
    std::string id) {
    CMyAutoLock lock(&m_lock);
    auto it = m_unitCounters.find(id);
    if (it != m_unitCounters.end() && it->second) return it->second;
    // This stand-alone object carries id and path but is not put into the map. A mere question
    // thus does not count as a report, and the first real one is still seen as new.
    CAutoPtr<CUnitAndDepartmentOnlineSize> fresh(new CUnitAndDepartmentOnlineSize());
    fresh->id = id;
    fresh->path = GetUnidAndDeptPath(id);
    return fresh;
}

// ---- Levels ------------------------------------------------------------------------------

int COADatabase::insertLevel(LevelList list) {
    CMyAutoLock lock(&m_lock);
    // Each record opens its own AllOrNothing inside this one. Null entries are skipped, and the
    // first failure gives up the whole list.
    bool ok = AllOrNothing([&] {
        for (CAutoPtr<CLevel>& record : list)
            if (record && insertLevel(record.get()) != 0) return false;
        return true;
    });
    return Result(ok);
}

int COADatabase::insertLevel(CLevel* r) {
    if (!r) return -1;
    CMyAutoLock lock(&m_lock);
    bool ok = AllOrNothing([&] {
        // A level is identified by unit and levelId together, so the same levelId under another
        // unit is left alone.
        if (deleteLevelWithAandLID(r->orgAccountID, r->levelId) != 0) return false;
        CStoreStmt ins(this,
                       "INSERT INTO OrgLevel(levelId, name, orgAccountID, level, sortID, "
                       "groupLevelID, extend1, extend2, extend3, extend4, extend5) "
                       "VALUES(?,?,?,?,?,?,?,?,?,?,?)");
        ins.Text(r->levelId).Text(r->name).Text(r->orgAccountID).Text(r->level).Int(r->sortID);
        ins.Text(r->groupLevelID).Text(r->extend1).Text(r->extend2).Text(r->extend3);
        ins.Text(r->extend4).Text(r->extend5);
        return ins.Run();
    });
    return Result(ok);
}

int COADatabase::selectAccountLevelWithAID(LevelList& list, std::string orgAccountID) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OrgLevel where orgAccountID= ? ");
    return Result(AppendRows(stmt.Text(orgAccountID), list));
}

int COADatabase::selectAccountLevelWithAandLID(LevelList& list, std::string orgAccountID,
                                               std::string levelId) {
    // An empty levelId is answered with success and nothing added, so a zero return does not mean
    // that a level was found.
    if (levelId.empty()) return 0;
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OrgLevel where orgAccountID = ? and levelId = ?");
    if (!stmt.Ok()) return -1;
    AppendRows(stmt.Text(orgAccountID).Text(levelId), list);
    return 0;
}

int COADatabase::selectAccountLevelWithAandGID(LevelList& list, std::string orgAccountID,
                                               std::string groupLevelID) {
    if (groupLevelID.empty()) return 0;
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OrgLevel where orgAccountID = ? and groupLevelID = ?");
    return Result(AppendRows(stmt.Text(orgAccountID).Text(groupLevelID), list));
}

int COADatabase::selectLevelInfo(LevelList& list, std::string level) {
    CMyAutoLock lock(&m_lock);
    // This overload compares the column level and can find rows of several units. The overload
    // with a single argument compares levelId instead, so the argument list decides which column
    // is searched.
    CStoreStmt stmt(this, "SELECT * FROM OrgLevel where level = ?");
    return Result(AppendRows(stmt.Text(level), list));
}

CAutoPtr<CLevel> COADatabase::selectLevelInfo(std::string levelId) {
    CMyAutoLock lock(&m_lock);
    // Not limited to one unit, though levels are stored per unit and levelId. If several units use
    // the id, only one row is returned, and without an ORDER BY SQLite decides which.
    CStoreStmt stmt(this, "SELECT * FROM OrgLevel where levelId = ?");
    stmt.Text(levelId);
    return FirstRow<CLevel>(stmt);
}

int COADatabase::deleteLevelWithAandLID(std::string orgAccountID, std::string levelId) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "DELETE FROM OrgLevel where orgAccountID = ? and levelId = ?");
    return Result(stmt.Text(orgAccountID).Text(levelId).Run());
}

int COADatabase::clearLevelTable() {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "DELETE FROM OrgLevel");
    return Result(stmt.Run());
}

// ---- Posts ---------------------------------------------------------------------------------

int COADatabase::insertPost(CPost* r) {
    if (!r) return -1;
    CMyAutoLock lock(&m_lock);
    bool ok = AllOrNothing([&] {
        // Posts are identified by postID alone, unlike levels: storing a post replaces one with
        // the same id even if it belonged to another unit.
        if (deletePost(r->postID) != 0) return false;
        CStoreStmt ins(this,
                       "INSERT INTO OrgPost(postID, name, orgAccountID, sortID, extend1, "
                       "extend2, extend3, extend4, extend5) VALUES(?,?,?,?,?,?,?,?,?)");
        ins.Text(r->postID).Text(r->name).Text(r->orgAccountID).Int(r->sortID);
        ins.Text(r->extend1).Text(r->extend2).Text(r->extend3).Text(r->extend4);
        ins.Text(r->extend5);
        return ins.Run();
    });
    return Result(ok);
}

int COADatabase::selectAccountPost(PostList& list, std::string orgAccountID) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OrgPost where orgAccountID = ? ");
    return Result(AppendRows(stmt.Text(orgAccountID), list));
}

int COADatabase::selectPostInfo(PostList& list, std::string postID) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OrgPost where postID = ?");
    return Result(AppendRows(stmt.Text(postID), list));
}

int COADatabase::deletePost(std::string postID) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "DELETE FROM OrgPost where postID= ?");
    return Result(stmt.Text(postID).Run());
}

int COADatabase::clearPostTable() {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "DELETE FROM OrgPost");
    return Result(stmt.Run());
}

// ---- Update stamps ---------------------------------------------------------------------------

int COADatabase::insertUpdateTime(CUpdateTime* r) {
    if (!r) return -1;
    CMyAutoLock lock(&m_lock);
    bool ok = AllOrNothing([&] {
        // This also drops the cached stamps for the pair and for the type. If the insert then
        // fails, the next read goes to the table and does not answer from an outdated cache.
        if (deleteUpdateTime(r->type, r->typeid_) != 0) return false;
        CStoreStmt ins(this,
                       "INSERT INTO LocalUpdateTime(type, typeid, updateTime, ext1, ext2, ext3, "
                       "ext4, ext5, ext6, ext7, ext8, ext9, ext10) "
                       "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)");
        ins.Text(r->type).Text(r->typeid_).Text(r->updateTime).Text(r->ext1).Text(r->ext2);
        ins.Text(r->ext3).Text(r->ext4).Text(r->ext5).Text(r->ext6).Text(r->ext7);
        ins.Text(r->ext8).Text(r->ext9).Text(r->ext10);
        return ins.Run();
    });
    // The caches follow the table: only a stored stamp is remembered.
    if (!ok) return -1;
    // Holds one stamp per type, whichever typeid was stored last, while the map below keeps the
    // pairs apart. Both must be set here so that reads need not ask the table again.
    m_updateStampsByType[r->type] = r->updateTime;
    m_updateStampsByTypeId[PairKey(r->type, r->typeid_)] = r->updateTime;
    return 0;
}

std::string COADatabase::selectUpdateTimeWithtp(std::string type) {
    CMyAutoLock lock(&m_lock);
    auto it = m_updateStampsByType.find(type);
    if (it != m_updateStampsByType.end()) return it->second;
    CStoreStmt stmt(this, "SELECT * FROM LocalUpdateTime where type = ?");
    stmt.Text(type);
    // The stamp is read by position, so the table's column order must not change before it. A
    // missing or NULL stamp is not cached, so the next call asks the table again.
    if (stmt.Step() != SQLITE_ROW || sqlite3_column_type(stmt.Get(), 3) == SQLITE_NULL)
        return std::string();
    std::string stamp = ColumnText(stmt.Get(), 3);
    m_updateStampsByType[type] = stamp;
    return stamp;
}

std::string COADatabase::selectUpdateTimeWithtptd(std::string type, std::string typeId) {
    CMyAutoLock lock(&m_lock);
    std::string key = PairKey(type, typeId);
    auto it = m_updateStampsByTypeId.find(key);
    // A remembered stamp is returned without a query, so code that changes LocalUpdateTime has to
    // go through the methods here that keep both caches in step.
    if (it != m_updateStampsByTypeId.end()) return it->second;
    CStoreStmt stmt(this, "SELECT * FROM LocalUpdateTime where type = ? and typeid =  ?");
    stmt.Text(type).Text(typeId);
    if (stmt.Step() != SQLITE_ROW || sqlite3_column_type(stmt.Get(), 3) == SQLITE_NULL)
        return std::string();
    std::string stamp = ColumnText(stmt.Get(), 3);
    m_updateStampsByTypeId[key] = stamp;
    return stamp;
}

int COADatabase::deleteUpdateTime(std::string type, std::string typeId) {
    CMyAutoLock lock(&m_lock);
    // The caches are cleared before the delete runs, so even if it fails they cannot disagree with
    // the table. The stamp of the type goes too, as it may have come from this very typeId.
    m_updateStampsByTypeId.erase(PairKey(type, typeId));
    m_updateStampsByType.erase(type);
    CStoreStmt stmt(this, "DELETE FROM LocalUpdateTime where type = ? and typeid = ?");
    return Result(stmt.Text(type).Text(typeId).Run());
}

std::string COADatabase::selectAccountType() {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM LocalUpdateTime where type = ? ");
    stmt.Text("ACCOUNT");
    if (stmt.Step() != SQLITE_ROW) return std::string();
    // Takes the column just before the stamp, which the other readers find at position 3. Here too
    // the result depends on the table's column order.
    return ColumnText(stmt.Get(), 2);
}

int COADatabase::clearUpdateTime() {
    CMyAutoLock lock(&m_lock);
    // Both caches have to go with the rows, or the select methods would go on returning stamps
    // that are no longer stored.
    m_updateStampsByType.clear();
    m_updateStampsByTypeId.clear();
    CStoreStmt stmt(this, "DELETE FROM LocalUpdateTime");
    return Result(stmt.Run());
}
