// The store's file layer: a commit's log frames leave in one write, and
// nothing another connection or a crash sees differs from SQLite's own
// layer: committed rows are there, rolled-back ones are not, a failed write
// fails its commit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "StoreTestEnv.h"
#include "WalCheckpoints.h"
#include "WalWrites.h"

namespace {

class Conn {
public:
    Conn(const std::string& path, bool layered) {
        int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 layered ? StoreVfsName() : nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(db_, 5000);
            Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
        }
    }
    ~Conn() { sqlite3_close(db_); }
    sqlite3* db() const { return db_; }
    int Exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
    std::string One(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        std::string out = "<error>";
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        return out;
    }
    // One row per statement, each its own commit.
    int Insert(int from, int count, int bytes = 100) {
        for (int i = from; i < from + count; ++i) {
            int rc = Exec("INSERT INTO t(k, v) VALUES(" + std::to_string(i) + ", randomblob(" + std::to_string(bytes) +
                          "))");
            if (rc != SQLITE_OK) return rc;
        }
        return SQLITE_OK;
    }

private:
    sqlite3* db_ = nullptr;
};

// The write calls this process has made (pwrite included).
long WriteCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value)
        if (key == "syscw:") return value;
    return -1;
}

class WalWrites : public StoreEnv {
protected:
    void SetUp() override {
        StoreEnv::SetUp();
        path_ = m_tmp + "/store.db";
        ASSERT_NE(StoreVfsName(), nullptr);
        Conn setup(path_, false);
        // Three indexes: an insert changes five pages, as a chat message does.
        ASSERT_EQ(setup.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, k, v);"
                             "CREATE INDEX t_k ON t(k); CREATE INDEX t_v ON t(v); CREATE INDEX t_kv ON t(k, v);"),
                  SQLITE_OK);
    }
    // Runs body in a child process; its exit code.
    template <class F>
    int InChild(F body) {
        pid_t pid = fork();
        if (pid == 0) _exit(body());
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    }
    std::string path_;
};

TEST_F(WalWrites, ACommitIsOneWriteAndEveryReaderSeesIt) {
    long perCommit[2];
    for (bool layered : {false, true}) {
        Conn writer(path_, layered);
        Conn reader(path_, false);
        ASSERT_EQ(writer.Insert(0, 5), SQLITE_OK);  // the log is set up
        const long before = WriteCalls();
        const int base = layered ? 1000 : 2000;
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(writer.Insert(base + i, 1), SQLITE_OK);
            // Another connection, in this process, sees each commit at once.
            ASSERT_EQ(reader.One("SELECT count(*) FROM t WHERE k BETWEEN " + std::to_string(base) + " AND " +
                                 std::to_string(base + 999)),
                      std::to_string(i + 1));
        }
        perCommit[layered] = (WriteCalls() - before) / 50;
    }
    EXPECT_GE(perCommit[false], 8) << "SQLite's own layer: two writes per page";
    EXPECT_EQ(perCommit[true], 1);

    // And a process that opens the file afterwards.
    EXPECT_EQ(InChild([&] {
                  Conn other(path_, false);
                  return other.One("SELECT count(*) FROM t") == "110" && other.One("PRAGMA integrity_check") == "ok"
                             ? 0
                             : 1;
              }),
              0);
}

TEST_F(WalWrites, ABigTransactionAndARolledBackSpillLoseNothingOfOthers) {
    Conn a(path_, true);
    Conn b(path_, false);
    // A transaction of about 12 MB is written in parts and stays whole.
    ASSERT_EQ(a.Exec("BEGIN"), SQLITE_OK);
    ASSERT_EQ(a.Insert(0, 3000, 4000), SQLITE_OK);
    ASSERT_EQ(a.Exec("COMMIT"), SQLITE_OK);
    EXPECT_EQ(b.One("SELECT count(*) FROM t"), "3000");

    // A small cache spills frames to the log before the commit; rolled back,
    // they must not land later over what another connection committed.
    ASSERT_EQ(a.Exec("PRAGMA cache_size=10"), SQLITE_OK);
    ASSERT_EQ(a.Exec("BEGIN"), SQLITE_OK);
    ASSERT_EQ(a.Insert(10000, 400, 2000), SQLITE_OK);
    ASSERT_EQ(a.Exec("ROLLBACK"), SQLITE_OK);
    ASSERT_EQ(b.Insert(20000, 300, 2000), SQLITE_OK);
    ASSERT_EQ(a.Insert(30000, 20), SQLITE_OK);
    ASSERT_EQ(a.Exec("PRAGMA wal_checkpoint(FULL)"), SQLITE_OK);

    Conn fresh(path_, false);
    EXPECT_EQ(fresh.One("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(fresh.One("SELECT count(*) FROM t WHERE k >= 20000 AND k < 30000"), "300");
    EXPECT_EQ(fresh.One("SELECT count(*) FROM t WHERE k >= 30000"), "20");
    EXPECT_EQ(fresh.One("SELECT count(*) FROM t WHERE k >= 10000 AND k < 20000"), "0");
}

TEST_F(WalWrites, ACrashKeepsEveryReturnedCommit) {
    // The child commits 100 rows, then dies inside a transaction whose
    // spilled frames are partly held.
    EXPECT_EQ(InChild([&] {
                  Conn c(path_, true);
                  if (c.Insert(0, 100) != SQLITE_OK) return 1;
                  c.Exec("PRAGMA cache_size=10");
                  c.Exec("BEGIN");
                  c.Insert(1000, 300, 3000);
                  kill(getpid(), SIGKILL);
                  return 2;
              }),
              100 + SIGKILL);
    Conn after(path_, false);
    EXPECT_EQ(after.One("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(after.One("SELECT count(*) FROM t"), "100");
}

TEST_F(WalWrites, AFailedWriteFailsItsCommit) {
    {
        Conn c(path_, true);
        ASSERT_EQ(c.Insert(0, 5), SQLITE_OK);
    }
    // A file size limit makes the log's growth fail: the commit that needed
    // it reports the error, and every commit reported done is in the file.
    const int committed = InChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        Conn c(path_, true);
        std::error_code ec;
        uintmax_t largest = 0;
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const uintmax_t size = std::filesystem::file_size(path_ + suffix, ec);
            if (!ec && size > largest) largest = size;
        }
        const rlim_t limit = largest + 64 * 1024;
        rlimit r{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &r) != 0) return 255;
        int done = 0;
        while (done < 200 && c.Insert(100 + done, 1, 1000) == SQLITE_OK) ++done;
        return done < 200 ? done : 254;
    });
    ASSERT_LT(committed, 200);
    Conn after(path_, false);
    EXPECT_EQ(after.One("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(after.One("SELECT count(*) FROM t"), std::to_string(5 + committed));
}

// The commit that fills the log only wakes the checkpoint thread, which
// copies the log back; the next commit then starts the log again, and every
// row stays.
TEST_F(WalWrites, AFullLogIsCopiedBackOnTheCheckpointThread) {
    Conn writer(path_, true);
    WalCheckpointer checkpoints(path_, StoreVfsName(), 100);
    checkpoints.Attach(writer.db());
    ASSERT_EQ(writer.Insert(0, 10), SQLITE_OK);  // below the line: nothing to do
    ASSERT_EQ(writer.Exec("BEGIN"), SQLITE_OK);
    ASSERT_EQ(writer.Insert(100, 150, 1000), SQLITE_OK);
    ASSERT_EQ(writer.Exec("COMMIT"), SQLITE_OK);
    for (int i = 0; i < 1000 && checkpoints.Completed() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(checkpoints.Completed(), 1);

    ASSERT_EQ(writer.Insert(1000, 1), SQLITE_OK);
    int logged = -1, copied = -1;
    ASSERT_EQ(sqlite3_wal_checkpoint_v2(writer.db(), "main", SQLITE_CHECKPOINT_PASSIVE, &logged, &copied), SQLITE_OK);
    EXPECT_GT(logged, 0);
    EXPECT_LT(logged, 100) << "the log was not started again";
    checkpoints.Detach(writer.db());

    Conn fresh(path_, false);
    EXPECT_EQ(fresh.One("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(fresh.One("SELECT count(*) FROM t"), "161");
}

}  // namespace
