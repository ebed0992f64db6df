// Internal helpers shared by the group, notice and mail sources.
#pragma once

#include <sqlite3.h>

#include "OADatabase.h"
#include "StoreStatement.h"

namespace groupstore {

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

// The first column of the first row as a number; 0 without a row.
inline int64_t FirstNumber(CStoreStmt& stmt) {
    if (stmt.Step() != SQLITE_ROW) return 0;
    return sqlite3_column_int64(stmt.Get(), 0);
}

}  // namespace groupstore

// The caller holds the store lock.
template <class Body>
bool COADatabase::AllOrNothing(Body body) {
    // Inside the caller's transaction the savepoint alone does the work.
    bool began = m_db && sqlite3_get_autocommit(m_db) && begin() == 0;
    if (!ListStep("SAVEPOINT group_list")) {
        if (began) rollback();
        return false;
    }
    bool ok = body();
    if (!ok) ListStep("ROLLBACK TO group_list");
    ListStep("RELEASE group_list");
    if (began) {
        if (ok && commit() != 0) ok = false;
        // A commit that failed leaves the transaction open.
        if (!ok) rollback();
    }
    return ok;
}
