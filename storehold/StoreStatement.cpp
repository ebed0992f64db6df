#include "StoreStatement.h"

#include <cstdio>

CStoreStmt::CStoreStmt(COADatabase* db, const std::string& sql, bool cached)
    : m_db(db), m_sql(sql), m_cached(cached) {
    if (!m_db->m_db) return;
    if (m_cached) {
        auto it = m_db->m_stmtCache.find(m_sql);
        if (it != m_db->m_stmtCache.end()) {
            m_stmt = it->second;
            m_db->m_stmtCache.erase(it);
            return;
        }
    }
    if (sqlite3_prepare_v2(m_db->m_db, m_sql.c_str(), -1, &m_stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

CStoreStmt::~CStoreStmt() {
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
    return sqlite3_step(m_stmt);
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
