#include "StoreStatement.h"

#include <cstdio>

CStoreStmt::CStoreStmt(COADatabase* db, const std::string& sql, bool cached)
    : m_db(db), m_sql(sql), m_cached(cached) {
    // A damaged file is replaced here, between statements, or not used.
    if (!m_db->m_db || !m_db->StatementAllowed() || !m_db->m_db) return;
    ++m_db->m_liveStmts;
    m_counted = true;
    if (m_cached) {
        auto it = m_db->m_stmtCache.find(m_sql);
        if (it != m_db->m_stmtCache.end()) {
            m_stmt = it->second;
            m_db->m_stmtCache.erase(it);
            return;
        }
    }
    if (int rc = sqlite3_prepare_v2(m_db->m_db, m_sql.c_str(), -1, &m_stmt, nullptr); rc != SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        // The schema read from a damaged file, say.
        m_db->NoteResult(sqlite3_extended_errcode(m_db->m_db));
    }
}

CStoreStmt::~CStoreStmt() {
    if (m_counted) --m_db->m_liveStmts;
    if (!m_stmt) return;
    if (!m_cached) {
        sqlite3_finalize(m_stmt);
        return;
    }
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    // A nested call may have put its own copy back meanwhile: keep one.
    if (!m_db->m_stmtCache.emplace(m_sql, m_stmt).second) sqlite3_finalize(m_stmt);
}

CStoreStmt& CStoreStmt::Text(const std::string& value) {
    if (m_stmt &&
        sqlite3_bind_text(m_stmt, m_next, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        m_bindFailed = true;
    ++m_next;
    return *this;
}

CStoreStmt& CStoreStmt::Int(int value) {
    if (m_stmt && sqlite3_bind_int(m_stmt, m_next, value) != SQLITE_OK) m_bindFailed = true;
    ++m_next;
    return *this;
}

CStoreStmt& CStoreStmt::Int64(int64_t value) {
    if (m_stmt && sqlite3_bind_int64(m_stmt, m_next, value) != SQLITE_OK) m_bindFailed = true;
    ++m_next;
    return *this;
}

int CStoreStmt::Step() {
    if (!m_stmt || m_bindFailed) return SQLITE_MISUSE;
    const bool writes = !sqlite3_stmt_readonly(m_stmt);
    const sqlite3_int64 changesBefore = writes ? sqlite3_total_changes64(m_db->m_db) : 0;
    int rc = sqlite3_step(m_stmt);
    if ((rc & 0xff) == SQLITE_FULL && m_db->m_liveStmts == 1 && sqlite3_get_autocommit(m_db->m_db)) {
        // A log that filled a small disk before its copying size: copied
        // back and emptied, its space takes the write.
        sqlite3_reset(m_stmt);
        if (sqlite3_wal_checkpoint_v2(m_db->m_db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK) {
            m_db->NoteResult(SQLITE_FULL, sqlite3_errstr(SQLITE_FULL));
            return rc;
        }
        rc = sqlite3_step(m_stmt);
    }
    // A row written, or what refused it, tells the store's health.
    if (rc == SQLITE_DONE) {
        if (writes && sqlite3_total_changes64(m_db->m_db) != changesBefore) m_db->NoteResult(rc);
    } else if (rc != SQLITE_ROW) {
        m_db->NoteResult(sqlite3_extended_errcode(m_db->m_db));
    }
    return rc;
}

bool CStoreStmt::Run() {
    int rc;
    while ((rc = Step()) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE;
}

void StoreDebugOutput(const std::string& text) {
    std::fprintf(stderr, "[storehold] %s\n", text.c_str());
}

std::string ColumnText(sqlite3_stmt* row, int column) {
    const unsigned char* text = sqlite3_column_text(row, column);
    if (!text) return std::string();
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(row, column)));
}
