// The store's checkpoints: the write-ahead log is copied back into the
// database file on a thread of its own, over a connection of its own.
//
// SQLite's automatic checkpoint runs inside the commit that filled the log,
// and with synchronous=NORMAL it flushes the log and then the database file
// to disk: tens of milliseconds on a busy disk, spent by whichever caller
// stored the row that crossed the line (a message waiting to be sent or
// shown). Here that commit only wakes the checkpoint thread. Its checkpoints
// are passive: they copy what no reader still needs and never wait for a
// reader or writer, which go on meanwhile; the next writer starts the log
// again from its beginning once all of it is copied back. The commit copies
// the log back itself when it grew far past its mark (a burst the thread
// cannot catch up with), and the thread is woken before the mark when the
// disk has less room than the log would take.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class WalCheckpointer {
public:
    // path: the database file; vfs: the file layer its connections use (null
    // for the default); pages: the log's size from which it is copied back.
    WalCheckpointer(std::string path, const char* vfs, int pages);
    // Waits for a checkpoint under way, then closes its connection.
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Becomes db's log hook, in place of SQLite's automatic checkpoint. db
    // must outlive this object's use of it: detach before closing it.
    void Attach(sqlite3* db);
    void Detach(sqlite3* db);

    // Checkpoints completed on the thread so far.
    int Completed();

private:
    static int OnCommit(void* self, sqlite3* db, const char* name, int pages);
    // Wakes the thread, starting it on first use; false when there is none.
    bool Request();
    void Run();

    const std::string path_;
    const char* const vfs_;
    const int pages_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    bool started_ = false;
    bool failed_ = false;  // no thread or no connection: the commit checkpoints
    bool wanted_ = false;
    bool stop_ = false;
    int completed_ = 0;
    // The log's size when the disk's room was last looked at.
    std::atomic<int> spaceChecked_{0};
    // The log's size when the thread was first asked to copy it back.
    std::atomic<int> askedAt_{0};
};
