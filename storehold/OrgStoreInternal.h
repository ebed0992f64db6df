// Internal helpers shared by the organisation directory's source files.
#pragma once

#include <sqlite3.h>

#include "OADatabase.h"
#include "StoreStatement.h"

namespace orgstore {

inline int Result(bool ok) { return ok ? 0 : -1; }

// Appends every row as a new Record; true when a row was appended.
template <class Record>
bool AppendRows(CStoreStmt& stmt, std::list<SELF_TOOLKIT::CAutoPtr<Record>>& list) {
    bool any = false;
    while (stmt.Step() == SQLITE_ROW) {
        SELF_TOOLKIT::CAutoPtr<Record> record(new Record());
        record->praseSqlite(stmt.Get());
        list.push_back(record);
        any = true;
    }
    return any;
}

// The first row as a new Record, or an empty pointer.
template <class Record>
SELF_TOOLKIT::CAutoPtr<Record> FirstRow(CStoreStmt& stmt) {
    SELF_TOOLKIT::CAutoPtr<Record> record;
    if (stmt.Step() == SQLITE_ROW) {
        record = new Record();
        record->praseSqlite(stmt.Get());
    }
    return record;
}

// The first column of the last row, or an empty text.
inline std::string LastText(CStoreStmt& stmt) {
    std::string text;
    while (stmt.Step() == SQLITE_ROW) text = ColumnText(stmt.Get(), 0);
    return text;
}

}  // namespace orgstore

// The caller holds the store lock.
template <class Body>
bool COADatabase::OrgInSavepoint(Body body) {
    if (!OrgSavepoint("SAVEPOINT org_replace")) return false;
    bool ok = body();
    if (!ok) OrgSavepoint("ROLLBACK TO org_replace");
    OrgSavepoint("RELEASE org_replace");
    return ok;
}
