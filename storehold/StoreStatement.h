// Internal: one prepared statement of the store, with every value bound in
// order. Statements come from the store's cache and go back to it, reset.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "OADatabase.h"

class STOREHOLD_HIDDEN CStoreStmt {
public:
    // cached: false for texts built once (schema changes), which are
    // finalized at once.
    CStoreStmt(COADatabase* db, const std::string& sql, bool cached = true);
    CStoreStmt(const CStoreStmt&) = delete;
    CStoreStmt& operator=(const CStoreStmt&) = delete;
    ~CStoreStmt();

    bool Ok() const { return m_stmt != nullptr; }
    sqlite3_stmt* Get() const { return m_stmt; }

    // Binds the next parameter (texts are copied by the engine).
    CStoreStmt& Text(const std::string& value);
    CStoreStmt& Int(int value);
    CStoreStmt& Int64(int64_t value);

    // sqlite3_step; SQLITE_MISUSE when the statement could not be prepared
    // or a bind failed.
    int Step();
    // Steps to the end; true when it finished with SQLITE_DONE.
    bool Run();

private:
    COADatabase* m_db;
    std::string m_sql;
    sqlite3_stmt* m_stmt = nullptr;
    bool m_cached;
    bool m_bindFailed = false;
    bool m_counted = false;  // in the store's statements under way
    int m_next = 1;
};

// Writes a line to the debugger output (stderr).
STOREHOLD_HIDDEN void StoreDebugOutput(const std::string& text);

// A text column: empty for NULL.
STOREHOLD_HIDDEN std::string ColumnText(sqlite3_stmt* row, int column);
