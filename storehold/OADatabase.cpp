// The store object: loading, opening, locking, transactions and values.
#include "OADatabase.h"
#include "StoreUtils.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>

#include "StoreState.h"
#include "StoreStatement.h"
#include "TextHelpers.h"
#include "WalCheckpoints.h"
#include "WalWrites.h"

using SELF_TOOLKIT::CMyAutoLock;

namespace {

// SQLite is set up once for the process and never shut down by a store:
// another store object may still be open.
void InitSqliteOnce() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_initialize(); });
}

// How long a statement waits for another connection's lock (a second store
// object or process on the same file) before it gives up.
constexpr int kBusyTimeoutMs = 10000;
constexpr int kRetryMs = 5;

// WAL pages (about 40 MB) from which the log is copied back.
constexpr int kWalCheckpointPages = 10000;

// SQLite puts its companion files beside the database under the database's
// name plus the longest of these suffixes; the name must leave room for it.
constexpr size_t kLongestCompanionSuffix = sizeof "-journal" - 1;

// Sets up one new connection: waits on other writers' locks, overwrites
// freed pages and switches to WAL. False when any of it is refused; a file
// whose journal cannot be set up could be read but never written.
bool SetUpConnection(sqlite3* db) {
    if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK) return false;
    // A sealed secret must not stay readable in freed pages, whatever the
    // build's default.
    bool ok = sqlite3_exec(db, "PRAGMA secure_delete=ON;", nullptr, nullptr, nullptr) == SQLITE_OK;
    // WAL with NORMAL sync: a commit is durable against a crash of the
    // client, and costs no flush per message. The pragma answers the mode
    // in force, which stays the old one when the switch was refused.
    sqlite3_stmt* stmt = nullptr;
    if (ok) ok = sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL;", -1, &stmt, nullptr) == SQLITE_OK;
    if (ok) {
        // The switch of a new file meets another connection's lock without
        // waiting on it (no busy handler there): try again, as long as the
        // busy timeout.
        int rc = sqlite3_step(stmt);
        for (int waited = 0; rc == SQLITE_BUSY && waited < kBusyTimeoutMs; waited += kRetryMs) {
            sqlite3_reset(stmt);
            sqlite3_sleep(kRetryMs);
            rc = sqlite3_step(stmt);
        }
        const unsigned char* mode = rc == SQLITE_ROW ? sqlite3_column_text(stmt, 0) : nullptr;
        ok = mode && sqlite3_stricmp(reinterpret_cast<const char*>(mode), "wal") == 0;
        if (!ok && sqlite3_errcode(db) != SQLITE_NOTADB)
            StoreDebugOutput("the journal mode of the database cannot be set");
    }
    sqlite3_finalize(stmt);
    if (ok)
        ok = sqlite3_exec(db, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr) == SQLITE_OK;
    // A directory sync's transaction touches more pages than the default
    // cache holds; spilled mid-transaction they are written twice. The
    // cache grows only as far as it is used; without it only speed suffers.
    if (ok) sqlite3_exec(db, "PRAGMA cache_size=-16384;", nullptr, nullptr, nullptr);
    if (!ok && sqlite3_errcode(db) == SQLITE_NOTADB)
        StoreDebugOutput("the database file is not a database");
    return ok;
}

}  // namespace

// ---- Loading -----------------------------------------------------------------

int LoadOADatabase(std::string login, COADatabase** out) {
    if (!out) return -1;
    COADatabase* db = new COADatabase();
    db->OpenOaDb(login);
    db->CreateTable();
    *out = db;
    return 0;
}

int UnLoadOADatabase(COADatabase* db) {
    delete db;
    return 0;
}

COADatabase::COADatabase() : m_stateListeners(std::make_unique<StateListeners>()) {
    InitSqliteOnce();
    m_oaKeepTime = -1;
}

COADatabase::~COADatabase() {
    // No lock: the last holder destroys the object when nobody else can
    // reach it.
    CloseDb();
}

// ---- Opening -----------------------------------------------------------------

int COADatabase::OpenOaDb(std::string login) {
    CMyAutoLock lock(&m_lock);
    if (m_db) return 1;  // opened once per object

    std::string root = StoreDataRoot();
    if (root.empty() || login.empty()) return 1;
    std::string user = login.substr(0, login.find('@'));
    std::string folderName = LoginComponent(user, NAME_MAX);
    std::string fileName = LoginComponent(login, NAME_MAX - kLongestCompanionSuffix);
    if (folderName.empty() || fileName.empty()) {
        StoreDebugOutput("login cannot name a database file");
        return 1;
    }

    // The product folder is made by the folder helpers; only the user folder
    // is made here.
    std::string folder = root + folderName;
    std::string path = folder + "/" + fileName;
    // SQLite refuses longer paths, and builds its companions' from this one.
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (!vfs || path.size() + kLongestCompanionSuffix >= static_cast<size_t>(vfs->mxPathname)) {
        StoreDebugOutput("login cannot name a database file");
        return 1;
    }
    mkdir(folder.c_str(), 0700);
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 1;
    if ((st.st_mode & 0777) != 0700) chmod(folder.c_str(), 0700);

    // Create the file readable by the user alone; SQLite gives its journal
    // files the same rights.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        fchmod(fd, 0600);
        close(fd);
    }

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                             StoreVfsName());
    if (rc != SQLITE_OK || !SetUpConnection(db)) {
        sqlite3_close(db);
        m_db = nullptr;
        return 1;
    }
    // Each checkpoint flushes the file to disk: a large log keeps a bulk load
    // (the first directory sync, tens of thousands of photo stamps) from
    // waiting on hundreds of them, and the thread keeps every commit from
    // waiting on any.
    m_checkpointer = std::make_unique<WalCheckpointer>(path, StoreVfsName(), kWalCheckpointPages);
    m_checkpointer->Attach(db);
    m_db = db;
    m_userJid = login;
    return 0;
}

std::string COADatabase::GetUserJid() {
    CMyAutoLock lock(&m_lock);
    return m_userJid;
}

void COADatabase::ReleaseMemory() {
    CMyAutoLock lock(&m_lock);
    if (m_db) sqlite3_db_release_memory(m_db);
}

// ---- Transactions ------------------------------------------------------------

int COADatabase::ExecFixed(const char* sql) {
    if (!m_db) return 1;
    char* error = nullptr;
    int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        StoreDebugOutput(error ? error : sqlite3_errstr(rc));
        sqlite3_free(error);
        ++m_failedSteps;
        return 1;
    }
    return 0;
}

void COADatabase::CloseDb() {
    if (m_checkpointer) {
        if (m_db) m_checkpointer->Detach(m_db);
        m_checkpointer.reset();
    }
    for (auto& entry : m_stmtCache) sqlite3_finalize(entry.second);
    m_stmtCache.clear();
    if (m_db) sqlite3_close(m_db);
    m_db = nullptr;
}

// The write lock is taken at the start: a transaction that read first could
// otherwise fail to upgrade when another connection wrote meanwhile, and the
// busy timeout would not help it.
int COADatabase::begin() { return ExecFixed("BEGIN IMMEDIATE;\n"); }
int COADatabase::commit() { return ExecFixed("commit;\n"); }
int COADatabase::rollback() { return ExecFixed("rollback;\n"); }

int COADatabase::WriteInOneTransaction(const std::function<bool()>& writes) {
    CMyAutoLock lock(&m_lock);
    if (!m_db || !sqlite3_get_autocommit(m_db) || begin() != 0) return writes() ? 0 : -1;
    bool ok = writes();
    if (commit() == 0) return ok ? 0 : -1;
    if (!sqlite3_get_autocommit(m_db)) rollback();
    // What was remembered of the undone writes is not in the tables.
    m_updateStampsByType.clear();
    m_updateStampsByTypeId.clear();
    ForgetHistory(false);
    ForgetHistory(true);
    return -1;
}

int COADatabase::SQLExe(const std::string* sql) {
    if (!sql) return 1;
    CMyAutoLock lock(&m_lock);
    // A raw statement may change either message table.
    ForgetHistory(false);
    ForgetHistory(true);
    return ExecFixed(sql->c_str());
}


// ---- Values ------------------------------------------------------------------

void COADatabase::SetPhotoHttpTopUrl(std::string url) {
    CMyAutoLock lock(&m_lock);
    m_photoUrl = std::move(url);
}

std::string COADatabase::GetHttpPhotUrl() {
    CMyAutoLock lock(&m_lock);
    return m_photoUrl;
}

int COADatabase::SetSendFileSize(int limit) {
    CMyAutoLock lock(&m_lock);
    m_sendFileSize = limit;
    return 0;
}

int COADatabase::GetSendFileSize() {
    CMyAutoLock lock(&m_lock);
    return m_sendFileSize;
}

int COADatabase::SetQ7InHttpIp(std::string address) {
    CMyAutoLock lock(&m_lock);
    m_oaInAddress = std::move(address);
    return 0;
}

std::string COADatabase::GetQ7InHttpIp() {
    CMyAutoLock lock(&m_lock);
    return m_oaInAddress;
}

int COADatabase::SetQ7OutHttpIp(std::string address) {
    CMyAutoLock lock(&m_lock);
    m_oaOutAddress = std::move(address);
    return 0;
}

std::string COADatabase::GetQ7OutHttpIp() {
    CMyAutoLock lock(&m_lock);
    return m_oaOutAddress;
}

// ---- Reconnection ------------------------------------------------------------

void COADatabase::Relogin() {
    CMyAutoLock lock(&m_lock);
    for (auto& entry : m_openedDeptCounters)
        if (entry.second) ChangedCounter(entry.second)->onlineCount = 0;
}
