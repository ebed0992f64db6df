// A store whose file fails says so and loses nothing: damaged files found at
// opening or later are set aside (kept, never written again) and a fresh
// file takes their place; refused writes (disk full, I/O error, read-only)
// fail their calls and set the fault, which goes once writes are taken
// again. Real SQLite files damaged by the test; refused writes come from a
// file layer below the store's that fails on demand, or a real small tmpfs
// where one can be mounted.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "FaultyVfs.h"
#include "StoreTestEnv.h"

namespace {

using SELF_TOOLKIT::CAutoPtr;
using Fault = COADatabase::Fault;
using faultyvfs::g_readOnly;
using faultyvfs::g_registered;
using faultyvfs::g_writeError;

// ---- helpers -------------------------------------------------------------------------

CAutoPtr<CChatMsg> Chat(const std::string& peer, int n, size_t bodySize = 40) {
    CAutoPtr<CChatMsg> m(new CChatMsg());
    m->otherJid = peer;
    m->toJid = "alice@example.com";
    m->fromJid = peer;
    m->name = "Peer";
    m->msgType = "chat";
    std::string body = "message " + std::to_string(n) + " ";
    body.resize(bodySize, 'x');
    m->body = body;
    char time[32];
    std::snprintf(time, sizeof time, "2026/01/01 %02d:%02d:%02d", n / 3600 % 24, n / 60 % 60, n % 60);
    m->dateTime = time;
    m->extend2 = "m" + std::to_string(n);
    m->extend3 = "0";
    return m;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Overwrite(const std::string& path, off_t offset, size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string noise(n, '\0');
    for (char& c : noise) c = char(random());
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, noise.data(), n, offset), ssize_t(n));
    close(fd);
}

int Rows(COADatabase* db, const std::string& peer) {
    ChatMsgList list;
    db->selectChatMsgWithOtherJid(list, peer, "all", "", "", 1000000, "");
    return int(list.size());
}

template <class F>
bool WaitFor(F done, int ms = 30000) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class StoreHealth : public StoreEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_registered);
        g_writeError = 0;
        g_readOnly = false;
        StoreEnv::SetUp();
        COADatabase::SetProbeInterval(20);
    }
    void TearDown() override {
        g_writeError = 0;
        g_readOnly = false;
        StoreEnv::TearDown();
    }
    std::string Folder() const { return Root() + "alice/"; }
    std::string Path() const { return Folder() + "alice@example.com"; }
    // A store of count messages from peer, closed again.
    void Fill(int count, size_t bodySize = 400) {
        COADatabase* db = Load();
        ASSERT_EQ(db->WriteInOneTransaction([&] {
            bool ok = true;
            for (int i = 0; i < count; ++i) ok = db->insertChatMsg(Chat("bob@example.com", i, bodySize).get()) == 0 && ok;
            return ok;
        }),
                  0);
        Unload(db);
    }
    // The damaged files kept beside the store.
    std::vector<std::string> Aside() const {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(Folder())) {
            const std::string name = e.path().filename();
            if (name.find(".damaged-") != std::string::npos && name.find("-wal") == std::string::npos &&
                name.find("-shm") == std::string::npos)
                out.push_back(e.path());
        }
        return out;
    }
    // Three messages a peer sends: each stored, or failed.
    int Deliver(COADatabase* db, int from) {
        int stored = 0;
        for (int i = from; i < from + 3; ++i) stored += db->insertChatMsg(Chat("carol@example.com", i).get()) == 0;
        return stored;
    }
};

// Each damage as a tester made it on a copy of a store before the start:
// the user is told at opening (or at the first statement that meets the
// damage), the file is kept aside byte for byte, and a fresh store takes
// every message the server hands over.
TEST_F(StoreHealth, ADamagedFileIsSetAsideAndAFreshStoreTakesTheMessages) {
    struct Case {
        const char* name;
        std::function<void(StoreHealth*, const std::string&)> damage;
        bool toldAtOpening;
    };
    const Case cases[] = {
        {"truncated", [](StoreHealth*, const std::string& p) { ASSERT_EQ(truncate(p.c_str(), std::filesystem::file_size(p) / 2), 0); },
         true},
        {"first 4 KB random", [](StoreHealth*, const std::string& p) { Overwrite(p, 0, 4096, 1); }, true},
        {"random in the middle",
         [](StoreHealth*, const std::string& p) {
             const auto size = std::filesystem::file_size(p);
             Overwrite(p, off_t(size / 3) / 4096 * 4096, size / 3, 2);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Folder());
        Fill(1500);
        ASSERT_FALSE(HasFailure());
        ASSERT_FALSE(std::filesystem::exists(Path() + "-wal"));
        c.damage(this, Path());
        const std::string damaged = ReadAll(Path());

        std::vector<COADatabase::Health> heard;
        std::mutex lock;
        COADatabase* db = Load();
        const uint64_t token = db->AddHealthListener([&](const COADatabase::Health& h) {
            std::lock_guard<std::mutex> g(lock);
            heard.push_back(h);
        });
        if (!c.toldAtOpening) {
            // The history reads until the statement that meets the damage.
            EXPECT_LT(Rows(db, "bob@example.com"), 1500);
            EXPECT_EQ(db->GetHealth().fault, Fault::Damaged);
        }
        // The server's three messages: all stored, in the fresh file.
        EXPECT_EQ(Deliver(db, 0), 3);
        const COADatabase::Health health = db->GetHealth();
        EXPECT_EQ(health.fault, Fault::None);
        EXPECT_EQ(health.folder, Folder());
        const auto aside = Aside();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(health.setAside, aside[0]);
        EXPECT_EQ(ReadAll(aside[0]), damaged) << "the damaged file is kept as it was";
        EXPECT_EQ(Rows(db, "carol@example.com"), 3);
        EXPECT_EQ(Rows(db, "bob@example.com"), 0);
        {
            std::lock_guard<std::mutex> g(lock);
            ASSERT_FALSE(heard.empty());
            EXPECT_EQ(heard.back().setAside, aside[0]);
        }
        db->RemoveHealthListener(token);
        Unload(db);
        // The fresh file is sound and holds them after a restart.
        RawDb raw(Path());
        EXPECT_EQ(raw.One("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(raw.One("SELECT count(*) FROM ChatMsgInfo"), "3");
        EXPECT_EQ(ReadAll(aside[0]), damaged);
    }
}

// Writes refused while the client runs: every call reports its failure, the
// fault is heard once, the unread count is what the store holds; once the
// file takes writes again the fault goes by itself and the messages the
// server hands over again are stored, once.
TEST_F(StoreHealth, RefusedWritesFailTheirCallsAndTheFaultGoesOnceWritesAreTaken) {
    const struct {
        const char* name;
        int error;
        Fault fault;
    } cases[] = {
        {"disk full", SQLITE_FULL, Fault::Full},
        {"I/O error", SQLITE_IOERR_WRITE, Fault::IoError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Folder());
        COADatabase* db = Load();
        std::mutex lock;
        std::vector<Fault> heard;
        const uint64_t token = db->AddHealthListener([&](const COADatabase::Health& h) {
            std::lock_guard<std::mutex> g(lock);
            heard.push_back(h.fault);
        });
        ASSERT_EQ(Deliver(db, 0), 3);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(db->insertJyRecentlyMsg(Chat("carol@example.com", i)));
        ASSERT_EQ(db->SelectImUnreadCount(), 3);

        g_writeError = c.error;
        int accepted = 0, stored = 0;
        for (int round = 0; round < 3; ++round) {
            const int from = 3 + round * 3;
            accepted += 3;
            for (int i = from; i < from + 3; ++i) {
                CAutoPtr<CChatMsg> m = Chat("carol@example.com", i);
                const bool ok = db->insertChatMsg(m.get()) == 0;
                EXPECT_FALSE(ok) << "a refused write is reported";
                stored += ok;
                if (ok) db->insertJyRecentlyMsg(m);
                else EXPECT_FALSE(db->insertJyRecentlyMsg(m)) << "a message not stored is not counted";
            }
            EXPECT_EQ(db->GetHealth().fault, c.fault);
        }
        EXPECT_NE(db->WriteInOneTransaction([&] { return db->insertChatMsg(Chat("carol@example.com", 99).get()) == 0; }), 0);
        // Every store call on a received message's path fails the same way.
        {
            CAutoPtr<CGroupChatMsg> g(new CGroupChatMsg());
            g->otherJid = g->toJid = "team@group.example.com";
            g->fromJid = "carol@example.com";
            g->msgType = "groupchat";
            g->body = "hello";
            g->extend2 = "g1";
            EXPECT_NE(db->insertGChatMsg(g.get()), 0);
            CAutoPtr<COaMsg> oa(new COaMsg());
            oa->messageid = "oa1";
            oa->messagetype = "1";
            EXPECT_NE(db->insertOaMsg(oa, false), 0);
            CSystemMsg system;
            system.type = "1";
            EXPECT_NE(db->InsertSystemMsgTable(&system), 0);
        }
        EXPECT_EQ(db->SelectImUnreadCount(), 3) << "the badge is the store's count";
        EXPECT_EQ(db->GetHealth().error.empty(), false);

        // Space again: the probe finds it, and the server's messages come again.
        g_writeError = 0;
        ASSERT_TRUE(WaitFor([&] { return db->GetHealth().fault == Fault::None; }));
        for (int i = 3; i < 3 + accepted; ++i) {
            CAutoPtr<CChatMsg> m = Chat("carol@example.com", i);
            ASSERT_EQ(db->insertChatMsg(m.get()), 0);
            stored += 1;
            db->insertJyRecentlyMsg(m);
        }
        EXPECT_EQ(stored, accepted) << "nothing the server accepted is lost";
        EXPECT_EQ(Rows(db, "carol@example.com"), 3 + accepted);
        EXPECT_EQ(db->SelectImUnreadCount(), 3 + accepted);
        {
            std::lock_guard<std::mutex> g(lock);
            // At once the state at adding, then the fault once, then its end.
            EXPECT_EQ(heard, (std::vector<Fault>{Fault::None, c.fault, Fault::None}));
        }
        db->RemoveHealthListener(token);
        Unload(db);
        EXPECT_TRUE(Aside().empty()) << "a full disk damages nothing";
        RawDb raw(Path());
        EXPECT_EQ(raw.One("PRAGMA integrity_check"), "ok");
    }
}

// A file that cannot be written (as an immutable or read-only file): the user
// is told at opening, the history still reads, nothing is written into it,
// and once it can be written the store opens it again by itself.
TEST_F(StoreHealth, AReadOnlyFileIsToldAtOpeningAndWrittenOnceItCanBe) {
    Fill(200, 100);
    ASSERT_FALSE(HasFailure());
    const std::string before = ReadAll(Path());
    g_readOnly = true;
    COADatabase* db = Load();
    EXPECT_EQ(db->GetHealth().fault, Fault::ReadOnly);
    EXPECT_TRUE(db->GetHealth().setAside.empty());
    EXPECT_EQ(Deliver(db, 0), 0);
    EXPECT_EQ(ReadAll(Path()), before) << "nothing written into the file";
    EXPECT_TRUE(Aside().empty()) << "a read-only file is not damaged";
    g_readOnly = false;
    ASSERT_TRUE(WaitFor([&] { return db->GetHealth().fault == Fault::None; }));
    EXPECT_EQ(Deliver(db, 0), 3);
    EXPECT_EQ(Rows(db, "bob@example.com"), 200);
    EXPECT_EQ(Rows(db, "carol@example.com"), 3);
}

// The same with a real immutable file (chattr +i), where the file system
// and the rights allow one.
bool SetImmutable(const std::string& path, bool on) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
}

TEST_F(StoreHealth, AnImmutableFileIsToldAtOpeningAndWrittenOnceItCanBe) {
    Fill(200, 100);
    ASSERT_FALSE(HasFailure());
    if (!SetImmutable(Path(), true)) GTEST_SKIP() << "no immutable files here";
    struct Mutable {
        std::string path;
        ~Mutable() { SetImmutable(path, false); }
    } undo{Path()};
    const std::string before = ReadAll(Path());
    COADatabase* db = Load();
    EXPECT_EQ(db->GetHealth().fault, Fault::ReadOnly);
    EXPECT_EQ(Deliver(db, 0), 0);
    EXPECT_EQ(Rows(db, "bob@example.com"), 200) << "the history still reads";
    EXPECT_EQ(ReadAll(Path()), before);
    EXPECT_TRUE(Aside().empty());
    ASSERT_TRUE(SetImmutable(Path(), false));
    ASSERT_TRUE(WaitFor([&] { return db->GetHealth().fault == Fault::None; }));
    EXPECT_EQ(Deliver(db, 0), 3);
    EXPECT_EQ(Rows(db, "carol@example.com"), 3);
}

// The write-ahead log is copied back at SQLite's default size and cut back
// after a burst: it never grows with the store.
TEST_F(StoreHealth, TheLogStaysSmallWhileTheStoreGrows) {
    COADatabase* db = Load();
    uintmax_t largest = 0;
    for (int i = 0; i < 6000; ++i) {
        ASSERT_EQ(db->insertChatMsg(Chat("bob@example.com", i, 2000).get()), 0);
        std::error_code ec;
        if (i % 50 == 0) largest = std::max(largest, std::filesystem::file_size(Path() + "-wal", ec));
    }
    EXPECT_GT(std::filesystem::file_size(Path()), uintmax_t(12) << 20);
    // A few times the 1,000 pages of SQLite's default (about 4 MB), whatever
    // was written: the commit copies the log back itself at three times its
    // mark, and what a burst adds while a slow checkpoint (a loaded machine)
    // holds the copy up is what lies above that. A mark of 10,000 pages
    // would pass 40 MB.
    EXPECT_LT(largest, uintmax_t(32) << 20) << "the log stays bounded";
}

// A real small disk, where one can be mounted (root): the store fills it,
// says so, and takes writes again once space is freed.
TEST_F(StoreHealth, ARealFullDiskIsToldAndLosesNothingOnceSpaceIsFreed) {
    const std::string disk = m_tmp + "/disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=3m") != 0) GTEST_SKIP() << "no tmpfs can be mounted here";
    struct Unmount {
        std::string dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{disk};
    setenv("XDG_DATA_HOME", disk.c_str(), 1);
    ASSERT_EQ(mkdir((disk + "/Vantro").c_str(), 0700), 0);
    COADatabase* db = Load();
    const std::string path = disk + "/Vantro/alice/alice@example.com";
    // A filler takes what the store left.
    const std::string filler = disk + "/filler";
    {
        std::ofstream out(filler, std::ios::binary);
        std::string block(64 * 1024, 'f');
        while (out.write(block.data(), block.size())) {
        }
    }
    int accepted = 0, stored = 0;
    std::vector<int> refused;
    for (int i = 0; i < 100; ++i, ++accepted) {
        const bool ok = db->insertChatMsg(Chat("carol@example.com", i, 2000).get()) == 0;
        stored += ok;
        if (!ok) refused.push_back(i);
    }
    EXPECT_LT(stored, accepted);
    EXPECT_EQ(db->GetHealth().fault, Fault::Full);
    std::filesystem::remove(filler);
    ASSERT_TRUE(WaitFor([&] { return db->GetHealth().fault == Fault::None; }));
    // The server hands over again what was not stored.
    for (int i : refused) {
        const bool ok = db->insertChatMsg(Chat("carol@example.com", i, 2000).get()) == 0;
        std::error_code ec;
        EXPECT_TRUE(ok) << i << " of " << refused.size() << " refused, then " << db->GetHealth().error << "; "
                        << std::filesystem::file_size(path, ec) << " + "
                        << std::filesystem::file_size(path + "-wal", ec);
        stored += ok;
    }
    EXPECT_EQ(stored, accepted);
    EXPECT_EQ(Rows(db, "carol@example.com"), accepted);
    RecordProperty("refused_while_full", int(refused.size()));
    std::printf("# 3 MB tmpfs: %d accepted, %d stored at once, %d refused and stored once space was freed\n",
                accepted, accepted - int(refused.size()), int(refused.size()));
    Unload(db);
    RawDb raw(path);
    EXPECT_EQ(raw.One("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(raw.One("SELECT count(*) FROM ChatMsgInfo"), std::to_string(accepted));
}

}  // namespace
