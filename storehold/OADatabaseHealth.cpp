// The store's health: refused writes, damaged files set aside, the probe.
#include "OADatabaseHealth.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "StoreStatement.h"
#include "WalCheckpoints.h"

using SELF_TOOLKIT::CMyAutoLock;

namespace {

std::atomic<int> g_probeMs{5000};

const char* FaultName(COADatabase::Fault fault) {
    switch (fault) {
        case COADatabase::Fault::None: return "none";
        case COADatabase::Fault::Full: return "disk full";
        case COADatabase::Fault::ReadOnly: return "read-only";
        case COADatabase::Fault::Damaged: return "damaged";
        case COADatabase::Fault::IoError: return "I/O error";
    }
    return "?";
}

uint32_t Big32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// rename that never replaces a file.
bool MoveNew(const std::string& from, const std::string& to) {
    return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

bool StoreFileLooksDamaged(const std::string& path, std::string* why) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;  // SQLite tells what it finds
    struct stat st;
    unsigned char header[100];
    ssize_t n = fstat(fd, &st) == 0 ? pread(fd, header, sizeof header, 0) : -1;
    close(fd);
    if (n < 0 || st.st_size == 0) return false;  // a new file
    auto damaged = [&](const char* text) {
        if (why) *why = text;
        return true;
    };
    if (n < 100 || std::memcmp(header, "SQLite format 3", 16) != 0) return damaged("file is not a database");
    uint32_t pageSize = uint32_t(header[16]) << 8 | header[17];
    if (pageSize == 1) pageSize = 65536;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) return damaged("file is not a database");
    // The header's page count holds while its change counter matches the
    // one it was written with; a log may hold pages not yet copied back.
    const uint32_t pages = Big32(header + 28);
    const bool countValid = pages != 0 && Big32(header + 24) == Big32(header + 92);
    struct stat log;
    const bool logHolds = stat((path + "-wal").c_str(), &log) == 0 && log.st_size > 0;
    if (countValid && !logHolds && uint64_t(pages) * pageSize > uint64_t(st.st_size))
        return damaged("database disk image is malformed (file shorter than its header says)");
    return false;
}

std::string SetStoreFileAside(const std::string& path) {
    char stamp[32];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string aside;
    for (int n = 0; n < 1000; ++n) {
        std::string name = path + ".damaged-" + stamp + (n ? "-" + std::to_string(n) : "");
        // The companions' names must be free too.
        if (Exists(name + "-wal") || Exists(name + "-shm")) continue;
        if (MoveNew(path, name)) {
            aside = std::move(name);
            break;
        }
        if (errno != EEXIST) return std::string();
    }
    if (aside.empty()) return std::string();
    // The log holds the damaged file's last commits: it goes with it, or
    // the fresh file would take it for its own.
    if (Exists(path + "-wal") && !MoveNew(path + "-wal", aside + "-wal")) {
        MoveNew(aside, path);
        return std::string();
    }
    if (Exists(path + "-shm")) MoveNew(path + "-shm", aside + "-shm");
    return aside;
}

// ---- COADatabase ------------------------------------------------------------------

void COADatabase::SetProbeInterval(int ms) { g_probeMs = ms > 0 ? ms : 1; }

COADatabase::Fault COADatabase::FaultNow() const { return m_health->fault.load(); }

COADatabase::Health COADatabase::GetHealth() {
    std::lock_guard<std::mutex> g(m_health->lock);
    return m_health->health;
}

uint64_t COADatabase::AddHealthListener(HealthListener listener) {
    if (!listener) return 0;
    HealthState& h = *m_health;
    auto call = std::make_shared<const HealthListener>(std::move(listener));
    std::lock_guard<std::mutex> calls(h.calls);
    Health now;
    uint64_t token;
    {
        std::lock_guard<std::mutex> g(h.lock);
        token = h.next++;
        h.listeners[token] = call;
        now = h.health;
    }
    (*call)(now);
    return token;
}

void COADatabase::RemoveHealthListener(uint64_t token) {
    HealthState& h = *m_health;
    std::lock_guard<std::mutex> calls(h.calls);
    std::lock_guard<std::mutex> g(h.lock);
    h.listeners.erase(token);
}

void COADatabase::SetFault(Fault fault, const std::string& error) {
    HealthState& h = *m_health;
    bool startProbe = false;
    {
        std::lock_guard<std::mutex> g(h.lock);
        Health& now = h.health;
        if (now.fault == fault && (fault == Fault::None || now.error == error)) return;
        if (fault != Fault::None) {
            // Said once per change: a full disk refuses every write.
            SELF_TRACE(1, "store %s: %s (%s)", m_path.c_str(), FaultName(fault), error.c_str());
        } else {
            SELF_TRACE(1, "store %s: writes are taken again", m_path.c_str());
        }
        StoreDebugOutput(std::string("store ") + FaultName(fault) + (error.empty() ? "" : ": " + error));
        now.fault = fault;
        h.fault = fault;
        now.error = fault == Fault::None ? std::string() : error;
        if (now.folder.empty() && !m_path.empty()) now.folder = m_path.substr(0, m_path.rfind('/') + 1);
        if (fault != Fault::None && !h.probing && !h.stop) {
            if (h.probe.joinable()) h.probe.join();  // an earlier probe that ended
            h.probing = startProbe = true;
        }
    }
    if (startProbe) {
        try {
            std::thread probe([this] {
                HealthState& s = *m_health;
                std::unique_lock<std::mutex> g(s.lock);
                while (!s.stop && s.health.fault != Fault::None) {
                    s.wake.wait_for(g, std::chrono::milliseconds(g_probeMs.load()));
                    if (s.stop) break;
                    g.unlock();
                    ProbeWritable();
                    g.lock();
                }
                s.probing = false;
            });
            std::lock_guard<std::mutex> g(h.lock);
            h.probe = std::move(probe);
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> g(h.lock);
            h.probing = false;
        }
    }
    // Every listener hears the state as it is when its turn comes.
    std::lock_guard<std::mutex> calls(h.calls);
    std::vector<std::shared_ptr<const HealthListener>> listeners;
    Health now;
    {
        std::lock_guard<std::mutex> g(h.lock);
        for (auto& entry : h.listeners) listeners.push_back(entry.second);
        now = h.health;
    }
    for (auto& call : listeners) (*call)(now);
}

void COADatabase::NoteResult(int rc, const char* message) {
    if (!m_db) return;
    const std::string error = message ? message : sqlite3_errmsg(m_db);
    switch (rc & 0xff) {
        case SQLITE_OK:
        case SQLITE_DONE:
            // A write committed: the file takes writes again.
            if (const Fault now = m_health->fault.load();
                (now == Fault::Full || now == Fault::ReadOnly || now == Fault::IoError) &&
                sqlite3_get_autocommit(m_db) && sqlite3_db_readonly(m_db, "main") != 1)
                SetFault(Fault::None, "");
            return;
        case SQLITE_FULL: SetFault(Fault::Full, error); return;
        case SQLITE_READONLY: SetFault(Fault::ReadOnly, error); return;
        case SQLITE_CANTOPEN:  // a companion file the folder does not let be made
            SetFault(Fault::ReadOnly, error);
            return;
        case SQLITE_IOERR:
            if (rc == SQLITE_IOERR_NOMEM) return;
            SetFault(Fault::IoError, error);
            return;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: {
            {
                std::lock_guard<std::mutex> g(m_health->lock);
                m_health->damaged = true;
            }
            SetFault(Fault::Damaged, error);
            return;
        }
        default: return;
    }
}

bool COADatabase::StatementAllowed() {
    if (!m_health->damaged.load()) return true;
    // Replaced only between statements and outside any transaction: nothing
    // of the damaged file is in use then.
    if (m_liveStmts != 0 || !m_db || !sqlite3_get_autocommit(m_db)) return false;
    return ReplaceDamagedFile();
}

bool COADatabase::ReplaceDamagedFile() {
    if (m_path.empty()) return false;
    CloseDb();
    const std::string aside = SetStoreFileAside(m_path);
    if (aside.empty()) {
        // Neither moved nor written into: the store stays closed.
        StoreDebugOutput("the damaged database file could not be set aside");
        SELF_TRACE(1, "store %s: damaged and could not be set aside (%s)", m_path.c_str(), std::strerror(errno));
        return false;
    }
    SELF_TRACE(1, "store %s: damaged file kept as %s; a fresh one started", m_path.c_str(), aside.c_str());
    {
        std::lock_guard<std::mutex> g(m_health->lock);
        m_health->damaged = false;
        m_health->health.setAside = aside;
    }
    // What was remembered of the old file is not in the new one.
    m_updateStampsByType.clear();
    m_updateStampsByTypeId.clear();
    m_unitOnlineSizes.clear();
    m_unitCounters.clear();
    m_openedDeptCounters.clear();
    ForgetHistory(false);
    ForgetHistory(true);
    m_historyVersion = -1;
    bool ok = OpenConnection() == SQLITE_OK && CreateTable() == 0 && m_db;
    if (ok) {
        SetFault(Fault::None, "");
    } else {
        std::lock_guard<std::mutex> g(m_health->lock);
        m_health->health.error = "a fresh store could not be started";
    }
    // Every view reads its conversations and OA messages again.
    StateChanged(StateKind::Conversation, "");
    StateChanged(StateKind::OaMessage, "");
    return ok && m_db;
}

bool COADatabase::ProbeWritable() {
    CMyAutoLock lock(&m_lock);
    if (m_path.empty() || m_liveStmts != 0) return false;
    if (m_db && !sqlite3_get_autocommit(m_db)) return false;  // a transaction of the caller's
    if (m_health->damaged.load()) return ReplaceDamagedFile();
    // A file opened read-only stays so on its connection: once it can be
    // written, it is opened again.
    if (!m_db || sqlite3_db_readonly(m_db, "main") == 1) {
        int fd = open(m_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        close(fd);
        CloseDb();
        if (OpenConnection() != SQLITE_OK || CreateTable() != 0 || !m_db) return false;
        StateChanged(StateKind::Conversation, "");
        StateChanged(StateKind::OaMessage, "");
    }
    const Fault fault = m_health->fault.load();
    // A full disk: the log is copied back and emptied, which gives its
    // space back; on a small disk it may never reach its copying size.
    if (fault == Fault::Full && m_db)
        sqlite3_wal_checkpoint_v2(m_db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    // One page written and committed: the header's user version, unchanged.
    int version = 0;
    {
        CStoreStmt read(this, "PRAGMA user_version");
        if (read.Step() != SQLITE_ROW) return false;
        version = sqlite3_column_int(read.Get(), 0);
    }
    CStoreStmt write(this, "PRAGMA user_version = " + std::to_string(version), false);
    if (!write.Run() || !m_db) return false;
    NoteResult(SQLITE_OK);
    return true;
}
