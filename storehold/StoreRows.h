// Internal: reading statement rows into records, shared by every family of
// tables.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <string>

#include "StoreStatement.h"

namespace storerows {

// Values shared by several families of tables.
// An upper time bound past every stored time.
inline constexpr char kFarUpperBound[] = "2099-12-31 23:59:59";
// Message types of the mails and notices kept among the OA messages.
inline constexpr char kMailType[] = "745819";
inline constexpr char kNoticeType[] = "941745";

// A method's result: 0 when ok, else failed (-1 unless the family answers
// another code).
inline int Result(bool ok, int failed = -1) { return ok ? 0 : failed; }

// Appends every row as a new Record, held by the list's pointer type (a
// base of Record); true when a row was appended.
template <class Record, class Held>
bool AppendRowsAs(CStoreStmt& stmt, std::list<SELF_TOOLKIT::CAutoPtr<Held>>& list) {
    bool any = false;
    while (stmt.Step() == SQLITE_ROW) {
        Record* record = new Record();
        SELF_TOOLKIT::CAutoPtr<Held> held(record);
        record->praseSqlite(stmt.Get());
        list.push_back(held);
        any = true;
    }
    return any;
}

template <class Record>
bool AppendRows(CStoreStmt& stmt, std::list<SELF_TOOLKIT::CAutoPtr<Record>>& list) {
    return AppendRowsAs<Record>(stmt, list);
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

// The first row as a new Record, or a new empty Record without a row.
template <class Record>
SELF_TOOLKIT::CAutoPtr<Record> FirstRowOrEmpty(CStoreStmt& stmt) {
    SELF_TOOLKIT::CAutoPtr<Record> record = FirstRow<Record>(stmt);
    return record ? record : SELF_TOOLKIT::CAutoPtr<Record>(new Record());
}

// The last row as a new Record, or an empty pointer.
template <class Record>
SELF_TOOLKIT::CAutoPtr<Record> LastRow(CStoreStmt& stmt) {
    SELF_TOOLKIT::CAutoPtr<Record> result;
    while (stmt.Step() == SQLITE_ROW) {
        result = new Record();
        result->praseSqlite(stmt.Get());
    }
    return result;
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

// Reads consecutive text columns, from column first on, into the fields.
template <size_t N>
void ReadTexts(sqlite3_stmt* row, int first, std::string* const (&fields)[N]) {
    int column = first;
    for (std::string* field : fields) *field = ColumnText(row, column++);
}

}  // namespace storerows

template <class Body>
bool COADatabase::AllOrNothing(Body body) {
    if (!m_db) return false;
    if (sqlite3_get_autocommit(m_db)) {
        // A transaction of its own; a refused commit is undone rather than
        // left open under later writes.
        if (begin() != 0) return false;
        if (body() && commit() == 0) return true;
        if (!sqlite3_get_autocommit(m_db)) rollback();
        return false;
    }
    if (!SavepointStep("SAVEPOINT store_step")) return false;
    bool ok = body();
    if (!ok) SavepointStep("ROLLBACK TO store_step");
    return SavepointStep("RELEASE store_step") && ok;
}
