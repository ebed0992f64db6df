#include "WalCheckpoints.h"

#include <system_error>
#include <utility>

WalCheckpointer::WalCheckpointer(std::string path, const char* vfs, int pages)
    : path_(std::move(path)), vfs_(vfs), pages_(pages) {}

WalCheckpointer::~WalCheckpointer() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void WalCheckpointer::Attach(sqlite3* db) { sqlite3_wal_hook(db, &WalCheckpointer::OnCommit, this); }

void WalCheckpointer::Detach(sqlite3* db) { sqlite3_wal_hook(db, nullptr, nullptr); }

int WalCheckpointer::Completed() {
    std::lock_guard<std::mutex> g(mutex_);
    return completed_;
}

int WalCheckpointer::OnCommit(void* self, sqlite3* db, const char* name, int pages) {
    auto* me = static_cast<WalCheckpointer*>(self);
    if (pages < me->pages_) return SQLITE_OK;
    // Without the thread the log must not grow for ever: copied back here,
    // as SQLite's own checkpoint would.
    if (!me->Request()) sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

bool WalCheckpointer::Request() {
    std::lock_guard<std::mutex> g(mutex_);
    if (failed_ || stop_) return false;
    if (!started_) {
        try {
            thread_ = std::thread(&WalCheckpointer::Run, this);
        } catch (const std::system_error&) {
            failed_ = true;
            return false;
        }
        started_ = true;
    }
    wanted_ = true;
    wake_.notify_all();
    return true;
}

void WalCheckpointer::Run() {
    sqlite3* db = nullptr;
    // The file exists (the store made it); this connection never creates it.
    bool ok = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, vfs_) == SQLITE_OK;
    // As the store's own connection: the log flushed before the copy, the
    // file after it.
    if (ok) ok = sqlite3_exec(db, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr) == SQLITE_OK;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ok) failed_ = true;
    while (ok) {
        wake_.wait(lock, [this] { return wanted_ || stop_; });
        if (stop_) break;
        wanted_ = false;
        lock.unlock();
        // Busy when another connection's checkpoint is under way: its copy
        // serves as well, and the next full commit asks again.
        const int rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
        if (rc == SQLITE_OK) ++completed_;
    }
    lock.unlock();
    sqlite3_close(db);
}
