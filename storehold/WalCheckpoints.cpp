#include "WalCheckpoints.h"

#include <sys/statvfs.h>

#include <cstdint>
#include <system_error>
#include <utility>

namespace {
// How far, in marks, the log may grow after the thread was first asked to
// copy it back before the commit copies it back itself.
constexpr int kCatchUpFactor = 3;
// How often, in log pages, the disk's room is looked at below the mark.
constexpr int kSpaceCheckPages = 64;
// A log frame of a 4 KB page with its header.
constexpr uint64_t kFrameBytes = 4096 + 24;
}  // namespace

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
    if (pages < me->pages_) {
        // A disk with less room than the log would take before its mark
        // (a small or nearly full one): copied back early, or the log
        // fills it and nothing more is stored.
        const int checked = me->spaceChecked_.load(std::memory_order_relaxed);
        if (pages < checked) me->spaceChecked_.store(0, std::memory_order_relaxed);
        if (pages - me->spaceChecked_.load(std::memory_order_relaxed) < kSpaceCheckPages) return SQLITE_OK;
        me->spaceChecked_.store(pages, std::memory_order_relaxed);
        struct statvfs fs;
        const std::string folder = me->path_.substr(0, me->path_.rfind('/') + 1);
        if (statvfs(folder.c_str(), &fs) != 0) return SQLITE_OK;
        const uint64_t room = uint64_t(fs.f_bavail) * fs.f_frsize;
        const uint64_t needed = uint64_t(me->pages_ - pages) * kFrameBytes * 2;
        // Here, not on the thread: the log starts again only once all of
        // it is copied back, before the next commit adds to it.
        if (room < needed) sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    // Without the thread the log must not grow for ever: copied back here,
    // as SQLite's own checkpoint would. So too far past the mark: the log
    // starts again only once all of it was copied back, which the thread's
    // copies never catch up with while commits follow each other closely.
    int asked = me->askedAt_.load(std::memory_order_relaxed);
    if (asked > pages) asked = 0;  // the log started again since
    if (asked == 0) me->askedAt_.store(pages, std::memory_order_relaxed);
    if ((asked != 0 && pages >= asked + (kCatchUpFactor - 1) * me->pages_) || !me->Request())
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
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
