// The users list and jy.cfg across real processes: copies of this binary
// run in a child mode (VANTRO_TEST_CHILD) and report on their output.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Codecs.h"
#include "ConfigFile.h"
#include "SafeFileName.h"
#include "UsersList.h"
#include "test_env.h"

namespace {

// Child "add": waits for "go", adds (server, user), reports "added <n>",
// then stays alive until its input closes.
int ChildAdd(const std::vector<std::string>& args) {
    char c;
    if (read(0, &c, 1) != 1) return 2;
    printf("added %d\n", AddMemoryUser(args.at(0), args.at(1)));
    fflush(stdout);
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}

// Child "edit": args user, count; sets count keys of its own user entry.
int ChildEdit(const std::vector<std::string>& args) {
    char c;
    if (read(0, &c, 1) != 1) return 2;
    int count = atoi(args.at(1).c_str());
    int failed = 0;
    for (int i = 0; i < count; ++i)
        if (SetUserConfigItem(args.at(0), "k" + std::to_string(i), "v" + std::to_string(i), "") != 0) ++failed;
    printf("failed %d\n", failed);
    fflush(stdout);
    return 0;
}

const int g_childDispatch = [] {
    const char* mode = getenv("VANTRO_TEST_CHILD");
    if (!mode) return 0;
    std::string m = mode;
    int rc = m == "add" ? ChildAdd(ChildArgs()) : m == "edit" ? ChildEdit(ChildArgs()) : 97;
    _exit(rc);
}();

class UsersList : public TempHome {
protected:
    std::string ServerFile(const std::string& server) { return GetUsersListDir() + Sha1Hex(server) + ".json"; }
};

TEST_F(UsersList, TwentyProcessesAddingAtOnceLoseNothing) {
    const int kCount = 20;
    std::vector<Child> children;
    for (int i = 0; i < kCount; ++i) {
        children.push_back(SpawnChild("add", {"im.example:5222", "user" + std::to_string(i)}));
        ASSERT_GT(children.back().pid, 0);
    }
    for (Child& c : children) SendLine(c, "");
    for (Child& c : children) EXPECT_EQ(ReadLine(c), "added 1");

    EXPECT_EQ(GetMemoryUserCount(), kCount);
    for (int i = 0; i < kCount; ++i) EXPECT_TRUE(IsUserExist("im.example:5222", "user" + std::to_string(i))) << i;
    EXPECT_FALSE(IsUserExist("other:5222", "user0"));
    // The server's name never appears as a file name.
    std::string text = ReadWholeFile(ServerFile("im.example:5222"));
    EXPECT_NE(text.find("\"user19\""), std::string::npos);

    for (Child& c : children) EXPECT_EQ(FinishChild(c), 0);
    // Their processes are gone: the entries no longer count.
    EXPECT_EQ(GetMemoryUserCount(), 0);
    EXPECT_FALSE(IsUserExist("im.example:5222", "user3"));
}

TEST_F(UsersList, KilledProcessIsPrunedAndLiveOneSurvivesDelete) {
    Child bob = SpawnChild("add", {"srv", "bob"});
    Child alice = SpawnChild("add", {"srv", "alice"});
    SendLine(bob, "");
    SendLine(alice, "");
    ASSERT_EQ(ReadLine(bob), "added 1");
    ASSERT_EQ(ReadLine(alice), "added 1");
    EXPECT_TRUE(IsUserExist("srv", "bob"));

    kill(bob.pid, SIGKILL);
    FinishChild(bob);
    EXPECT_FALSE(IsUserExist("srv", "bob"));
    EXPECT_EQ(ReadWholeFile(ServerFile("srv")).find("\"bob\""), std::string::npos);  // pruned from the file
    EXPECT_EQ(GetMemoryUserCount(), 1);

    // This process logs "alice" too, then removes its own: the other stays.
    ASSERT_EQ(AddMemoryUser("srv", "alice"), 1);
    EXPECT_EQ(GetMemoryUserCount(), 2);
    DeleteMemoryUser("alice");
    EXPECT_TRUE(IsUserExist("srv", "alice"));
    EXPECT_EQ(GetMemoryUserCount(), 1);
    DeleteMemoryUser("alice");  // nothing of ours left: still there
    EXPECT_TRUE(IsUserExist("srv", "alice"));
    FinishChild(alice);
    EXPECT_FALSE(IsUserExist("srv", "alice"));
}

TEST_F(UsersList, RememberedServerFollowsEachLogin) {
    EXPECT_EQ(GetMemoryUserCount(), 0);
    ASSERT_EQ(AddMemoryUser("first:5222", "x"), 1);
    DeleteMemoryUser("");
    EXPECT_FALSE(IsUserExist("first:5222", "x"));
    ASSERT_EQ(AddMemoryUser("second:5222", "y"), 1);
    EXPECT_TRUE(IsUserExist("second:5222", "y"));
    EXPECT_FALSE(IsUserExist("first:5222", "y"));
    DeleteMemoryUser("");
    EXPECT_FALSE(IsUserExist("second:5222", "y"));
    EXPECT_EQ(GetMemoryUserCount(), 0);

    // Listed twice by this process: one delete removes one entry.
    ASSERT_EQ(AddMemoryUser("s", "z"), 1);
    ASSERT_EQ(AddMemoryUser("s", "z"), 1);
    DeleteMemoryUser("z");
    EXPECT_TRUE(IsUserExist("s", "z"));
    DeleteMemoryUser("z");
    EXPECT_FALSE(IsUserExist("s", "z"));

    EXPECT_EQ(AddMemoryUser("", "u"), 0);
    EXPECT_EQ(AddMemoryUser("s", ""), 0);
    EXPECT_EQ(AddMemoryUser("s", std::string(5000, 'u')), 0);
}

TEST_F(UsersList, LogoutAfterALaterLoginLeavesNoStaleEntry) {
    // A logout of the first account must not leave it listed (and blocked)
    // at its server because the process logged in elsewhere since.
    ASSERT_EQ(AddMemoryUser("first:5222", "u"), 1);
    ASSERT_EQ(AddMemoryUser("second:5222", "v"), 1);
    DeleteMemoryUser("u");
    EXPECT_FALSE(IsUserExist("first:5222", "u"));
    EXPECT_TRUE(IsUserExist("second:5222", "v"));
    EXPECT_EQ(GetMemoryUserCount(), 1);
    DeleteMemoryUser("");
    EXPECT_FALSE(IsUserExist("second:5222", "v"));
    EXPECT_EQ(GetMemoryUserCount(), 0);
}

// Holds flock on path through an open file of its own, as another process would.
struct HeldLock {
    explicit HeldLock(const std::string& path) : fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
    ~HeldLock() { close(fd); }
    bool TryLock() const { return flock(fd, LOCK_EX | LOCK_NB) == 0; }
    int fd;
};

TEST_F(UsersList, BusyLockTimesOutWithoutWritingOrReleasingIt) {
    std::string dir = GetUsersListDir();
    ASSERT_FALSE(dir.empty());
    HeldLock other(dir + "users.lock");
    ASSERT_TRUE(other.TryLock());
    {
        FileLock mine(dir + "users.lock", 0);
        EXPECT_FALSE(mine.Locked());
    }
    EXPECT_EQ(AddMemoryUser("srv", "late"), 0);
    EXPECT_NE(access(ServerFile("srv").c_str(), F_OK), 0);  // nothing written
    // The waiters that gave up left the holder's lock alone.
    HeldLock probe(dir + "users.lock");
    EXPECT_FALSE(probe.TryLock());
}

TEST_F(UsersList, ReusedPidAndBadFilesAreNotTrusted) {
    // Our own pid with another start time: a process that reused the pid.
    std::string dir = GetUsersListDir();
    ASSERT_FALSE(dir.empty());
    WriteWholeFile(ServerFile("srv"),
                   "{\"U\":[{\"user\":\"ghost\",\"pid\":" + std::to_string(getpid()) + ",\"start\":1}]}");
    EXPECT_FALSE(IsUserExist("srv", "ghost"));
    WriteWholeFile(ServerFile("srv"), "{\"U\":[{\"user\":\"ghost\",\"pid\":\"1\"}, {\"user\":\"ghost\",\"pid\":1e300}, 5, \"x\"]}");
    EXPECT_FALSE(IsUserExist("srv", "ghost"));
    WriteWholeFile(dir + "VantroUsersInMyPc.json", "garbage");
    EXPECT_EQ(GetMemoryUserCount(), 0);
    ASSERT_EQ(AddMemoryUser("srv", "real"), 1);
    EXPECT_EQ(GetMemoryUserCount(), 1);
    DeleteMemoryUser("");

    // A folder open to others is closed; one that is a link is refused.
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(GetUsersListDir(), dir);
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string run = Path("run2");
    mkdir(run.c_str(), 0700);
    symlink(Path("run").c_str(), (run + "/vantro").c_str());
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    EXPECT_EQ(GetUsersListDir(), "");
    EXPECT_EQ(AddMemoryUser("srv", "u"), 0);
}

class ConfigProcesses : public TempHome {};

TEST_F(ConfigProcesses, TwoProcessesEditingAtOnceLoseNothing) {
    WriteWholeFile(GetConfigFilePath(), "{\"SYS\":[{}],\"USR\":[{\"name\":\"a\"},{\"name\":\"b\"}]}");
    const int kEdits = 40;
    Child a = SpawnChild("edit", {"a", std::to_string(kEdits)});
    Child b = SpawnChild("edit", {"b", std::to_string(kEdits)});
    SendLine(a, "");
    SendLine(b, "");
    EXPECT_EQ(ReadLine(a), "failed 0");
    EXPECT_EQ(ReadLine(b), "failed 0");
    EXPECT_EQ(FinishChild(a), 0);
    EXPECT_EQ(FinishChild(b), 0);
    for (int i = 0; i < kEdits; ++i) {
        EXPECT_EQ(GetUserConfig("a", "k" + std::to_string(i)), "v" + std::to_string(i)) << i;
        EXPECT_EQ(GetUserConfig("b", "k" + std::to_string(i)), "v" + std::to_string(i)) << i;
    }
}

TEST_F(ConfigProcesses, ThreadsOfOneProcessExcludeEachOther) {
    WriteWholeFile(GetConfigFilePath(), "{\"SYS\":[{}],\"USR\":[{\"name\":\"t0\"},{\"name\":\"t1\"},"
                                        "{\"name\":\"t2\"},{\"name\":\"t3\"}]}");
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failed] {
            for (int i = 0; i < 10; ++i)
                if (SetUserConfigItem("t" + std::to_string(t), "k" + std::to_string(i), "v", "") != 0) ++failed;
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failed.load(), 0);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i) EXPECT_EQ(GetUserConfig("t" + std::to_string(t), "k" + std::to_string(i)), "v");
}

}  // namespace
