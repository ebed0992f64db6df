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

#include "OADatabaseHealth.h"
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

// WAL pages from which the log is copied back: SQLite's own default (about
// 4 MB). With the checkpoints on their own thread a commit never waits for
// one, so a bigger log bought nothing but disk: a small disk filled with a
// log of 40 MB long before the store did.
constexpr int kWalCheckpointPages = 1000;
// The log file is cut back to this once it starts again from its beginning,
// so a burst (a first directory sync) does not keep its size for ever.
constexpr int kWalSizeLimit = 8 << 20;

// SQLite puts its companion files beside the database under the database's
// name plus the longest of these suffixes; the name must leave room for it.
constexpr size_t kLongestCompanionSuffix = sizeof "-journal" - 1;

// Sets up one new connection: waits on other writers' locks, overwrites
// freed pages and switches to WAL. SQLITE_OK, else what refused it; a file
// whose journal cannot be set up could be read but never written.
int SetUpConnection(sqlite3* db) {
    if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK) return SQLITE_ERROR;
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
    if (ok) {
        sqlite3_exec(db, ("PRAGMA journal_size_limit=" + std::to_string(kWalSizeLimit) + ";").c_str(), nullptr,
                     nullptr, nullptr);
        // A damaged page is told when it is read, not written over later.
        sqlite3_exec(db, "PRAGMA cell_size_check=ON;", nullptr, nullptr, nullptr);
        // The schema whole: a file damaged there is told at opening. Its
        // few pages only, whatever the file's size.
        ok = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    if (!ok && sqlite3_errcode(db) == SQLITE_NOTADB)
        StoreDebugOutput("the database file is not a database");
    if (ok) return SQLITE_OK;
    const int rc = sqlite3_extended_errcode(db);
    return rc == SQLITE_OK ? SQLITE_ERROR : rc;
}

// Whether the file opens for writing (as root, its mode says nothing).
bool Writable(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

}  // namespace

// ---- Loading -----------------------------------------------------------------

int LoadOADatabase(std::string login, COADatabase** out) {
    if (!out) return -1;
    COADatabase* db = new COADatabase();
    db->OpenOaDb(login);
    db->CreateTable();
    // Damage the schema's creation met: the file goes aside at once.
    if (db->GetHealth().fault == COADatabase::Fault::Damaged) db->ProbeWritable();
    *out = db;
    return 0;
}

int UnLoadOADatabase(COADatabase* db) {
    delete db;
    return 0;
}

COADatabase::COADatabase()
    : m_health(std::make_unique<HealthState>()), m_stateListeners(std::make_unique<StateListeners>()) {
    InitSqliteOnce();
    m_oaKeepTime = -1;
}

COADatabase::~COADatabase() {
    // No lock: the last holder destroys the object when nobody else can
    // reach it. The probe goes first: it takes the lock.
    {
        std::lock_guard<std::mutex> g(m_health->lock);
        m_health->stop = true;
    }
    m_health->wake.notify_all();
    if (m_health->probe.joinable()) m_health->probe.join();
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

    m_path = path;
    {
        std::lock_guard<std::mutex> g(m_health->lock);
        m_health->health.folder = folder + "/";
    }
    // A file plainly damaged goes aside before SQLite opens it; one SQLite
    // finds damaged is set aside after it closed it.
    m_userJid = login;
    std::string why;
    if (StoreFileLooksDamaged(path, &why)) {
        StoreDebugOutput(why);
        {
            std::lock_guard<std::mutex> g(m_health->lock);
            m_health->damaged = true;
        }
        SetFault(Fault::Damaged, why);
        ReplaceDamagedFile();
        return m_db ? 0 : 1;
    }
    const int rc = OpenConnection();
    if ((rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB) ReplaceDamagedFile();
    return m_db ? 0 : 1;
}

int COADatabase::OpenConnection() {
    // Create the file readable by the user alone; SQLite gives its journal
    // files the same rights.
    int fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        fchmod(fd, 0600);
        close(fd);
    }

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(m_path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                             StoreVfsName());
    if (rc == SQLITE_OK) rc = SetUpConnection(db);
    if (rc != SQLITE_OK) {
        const std::string error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        m_db = nullptr;
        switch (rc & 0xff) {
            case SQLITE_CORRUPT:
            case SQLITE_NOTADB: {
                std::lock_guard<std::mutex> g(m_health->lock);
                m_health->damaged = true;
            }
                SetFault(Fault::Damaged, error);
                break;
            case SQLITE_FULL: SetFault(Fault::Full, error); break;
            case SQLITE_READONLY: SetFault(Fault::ReadOnly, error); break;
            default:
                // A file that cannot be opened for writing (a read-only file or
                // folder) is said so, whatever SQLite called it.
                if (!Writable(m_path))
                    SetFault(Fault::ReadOnly, error);
                else
                    SetFault(Fault::IoError, error);
                break;
        }
        return rc;
    }
    // Each checkpoint flushes the file to disk; the thread keeps every
    // commit from waiting on any.
    m_checkpointer = std::make_unique<WalCheckpointer>(m_path, StoreVfsName(), kWalCheckpointPages);
    m_checkpointer->Attach(db);
    m_db = db;
    // Opened, but only for reading: the history shows, nothing is stored.
    if (sqlite3_db_readonly(db, "main") == 1) SetFault(Fault::ReadOnly, "attempt to write a readonly database");
    return SQLITE_OK;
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
    if (!m_db || !StatementAllowed() || !m_db) return 1;
    char* error = nullptr;
    int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        StoreDebugOutput(error ? error : sqlite3_errstr(rc));
        sqlite3_free(error);
        ++m_failedSteps;
        NoteResult(sqlite3_extended_errcode(m_db));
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
int COADatabase::commit() {
    const int rc = ExecFixed("commit;\n");
    if (rc == 0) NoteResult(SQLITE_OK);
    return rc;
}
// Also on a damaged file: what the transaction wrote must go.
int COADatabase::rollback() {
    if (!m_db) return 1;
    const int rc = sqlite3_exec(m_db, "rollback;\n", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 1;
    // A full disk: the log is copied back and emptied, so that its space
    // takes the next writes (on a small disk it may fill it before its
    // copying size).
    if (FaultNow() == Fault::Full && sqlite3_get_autocommit(m_db) && m_liveStmts == 0)
        sqlite3_wal_checkpoint_v2(m_db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    return rc;
}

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
