// Internal: reading statement rows into records, shared by every family of
// tables.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <string>

#include "StoreStatement.h"

namespace storerows {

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

// The first column of the last row, or an empty text.
inline std::string LastText(CStoreStmt& stmt) {
    std::string text;
    while (stmt.Step() == SQLITE_ROW) text = ColumnText(stmt.Get(), 0);
    return text;
}

}  // namespace storerows

template <class Body>
bool COADatabase::InSavepoint(Body body) {
    // Outside a transaction the savepoint is one, and its release the commit.
    bool outermost = m_db && sqlite3_get_autocommit(m_db);
    if (!SavepointStep("SAVEPOINT store_step")) return false;
    bool ok = body();
    if (!ok) SavepointStep("ROLLBACK TO store_step");
    if (!SavepointStep("RELEASE store_step")) {
        // A refused commit is undone rather than left open under later
        // writes.
        if (outermost) rollback();
        return false;
    }
    return ok;
}

// The caller holds the store lock.
template <class Body>
bool COADatabase::AllOrNothing(Body body) {
    // Inside the caller's transaction the savepoint alone does the work.
    bool began = BeginBatch();
    if (!InSavepoint(body)) {
        if (began) rollback();
        return false;
    }
    return EndBatch(began);
}
