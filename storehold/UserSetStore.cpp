// User settings (JyUserSet) and the organisation data version (Version).
#include <sqlite3.h>

#include "OADatabase.h"
#include "StoreRows.h"
#include "StoreStatement.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;

using storerows::Result;

// Keeps user settings as one row per key, and the organisation data version as a single row.
// Setting rows become CUserSet records through praseSqlite, which reads by position from SELECT *,
// so the table's column order matters. The methods that run SQL hold the store's lock, and a
// replacement deletes and inserts inside one AllOrNothing step.
void CUserSet::praseSqlite(sqlite3_stmt* row) {
    styleKey = ColumnText(row, 1);
    value = ColumnText(row, 2);
    setGroup = ColumnText(row, 3);
}

// The parameter hides the member of the same name: the member is initialised from the moved
// parameter.
CVersion::CVersion(std::string number) : table("Version"), number(std::move(number)) {}
std::string CVersion::GetTable() const { return table; }
std::string CVersion::GetNumber() const { return number; }

// ---- Settings ------------------------------------------------------------------

int COADatabase::SelectUserSetByGroup(const std::string& group, UserSetList& list) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM JyUserSet WHERE setGroup = ?");
    stmt.Text(group);
    while (stmt.Step() == SQLITE_ROW) {
        CAutoPtr<CUserSet> set(new CUserSet());
        set->praseSqlite(stmt.Get());
        // Rows are appended; whatever the list held before stays.
        list.push_back(set);
    }
    return -1;  // callers read only the list
}

int COADatabase::SelectUserSetValueWithKey(const std::string& key, std::string& value) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT value FROM JyUserSet WHERE styleKey = ?");
    stmt.Text(key);
    // An unknown key leaves value untouched, so a default put there by the caller survives.
    if (stmt.Step() != SQLITE_ROW) return -1;
    value = ColumnText(stmt.Get(), 0);
    return 0;
}

int COADatabase::DeleteUserSet(const std::string& key) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "DELETE FROM JyUserSet where styleKey = ?");
    return Result(stmt.Text(key).Run());
}

int COADatabase::InsertUserSetValue(const std::string& key, const std::string& value,
                                    const std::string& group) {
    if (key.empty()) return -1;
    CMyAutoLock lock(&m_lock);
    // One row per key; the old row goes only when the new one is in.
    return Result(AllOrNothing([&] {
        // Deleting a key that has no row is no error in SQLite, so a first insert passes here too.
        // The call takes m_lock again, which needs a re-entrant lock.
        if (DeleteUserSet(key) != 0) return false;
        // sync_server is not listed, so the new row gets the column's default and an earlier "1"
        // is gone.
        CStoreStmt stmt(this, "INSERT INTO JyUserSet (styleKey,value,setGroup) VALUES(?,?,?)");
        return stmt.Text(key).Text(value).Text(group).Run();
    }));
}

int COADatabase::UpdateUserSetState(const std::string& key) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "UPDATE JyUserSet SET sync_server = ? WHERE styleKey = ?");
    return Result(stmt.Text("1").Text(key).Run());
}

int COADatabase::SelectPendSyncUserSet(UserSetList& list) {
    CMyAutoLock lock(&m_lock);
    // In SQL a NULL compared with <> is not true, so rows whose sync_server is NULL are not
    // returned.
    CStoreStmt stmt(this, "SELECT * FROM JyUserSet WHERE sync_server <> '1'");
    while (stmt.Step() == SQLITE_ROW) {
        CAutoPtr<CUserSet> set(new CUserSet());
        set->praseSqlite(stmt.Get());
        list.push_back(set);
    }
    return -1;  // callers read only the list
}

// ---- Organisation data version ----------------------------------------------------

std::string COADatabase::GetCurVersion() {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT number FROM Version");
    // An empty result means either no row or an empty stored number.
    if (stmt.Step() != SQLITE_ROW) return std::string();
    return ColumnText(stmt.Get(), 0);
}

void COADatabase::SetNewVersion(const std::string& number) {
    CMyAutoLock lock(&m_lock);
    AllOrNothing([&] {
        CStoreStmt del(this, "DELETE FROM Version;");
        if (!del.Run()) return false;
        CStoreStmt ins(this, "INSERT INTO Version(number) VALUES(?)");
        return ins.Text(number).Run();
    });
}

void COADatabase::UpdateDbScriptByVersion(CVersion) {}
