#include "UsersList.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "Codecs.h"
#include "SafeFileName.h"
#include "SelfToolkit.h"
#include "UserFolders.h"

namespace {

constexpr const char* kComputerListName = "VantroUsersInMyPc.json";
constexpr const char* kLockName = "users.lock";
constexpr size_t kMaxTextBytes = 1024;         // a user or server address
constexpr off_t kMaxListBytes = 256 * 1024;    // a whole list file
// A writer that does not get the lock in time writes nothing, so adding and
// removing wait as long as the test does: the lock is only ever held for one
// short read-modify-write.
constexpr int kWriteWaitMs = 2000;
constexpr int kTestWaitMs = 2000;

// The user this process added last (the login of the moment), and every
// server list it has added to: a removal looks in each, so a login to an
// earlier server does not stay listed (and block that account) after its
// logout.
std::mutex g_rememberedMutex;
std::string g_rememberedUser;
std::vector<std::string> g_addedBlocks;

struct Entry {
    std::string user;
    long long pid = 0;
    unsigned long long start = 0;  // 0: unknown (entry of an older writer)
};

// Start time of a process in clock ticks since boot, from /proc/<pid>/stat;
// 0 when the process is gone or a zombie.
unsigned long long ProcessStartTime(long long pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%lld/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    // The command name may hold blanks and parentheses: fields follow the last ')'.
    char* p = strrchr(buf, ')');
    if (!p) return 0;
    ++p;
    char state = 0;
    unsigned long long start = 0;
    // Fields 3 (state) .. 22 (starttime).
    if (sscanf(p, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state,
               &start) != 2)
        return 0;
    if (state == 'Z' || state == 'X' || state == 'x') return 0;
    return start;
}

bool ProcessAlive(const Entry& e) {
    if (e.pid <= 0 || e.pid > 0x7fffffff) return false;
    if (kill(static_cast<pid_t>(e.pid), 0) != 0 && errno != EPERM) return false;
    unsigned long long start = ProcessStartTime(e.pid);
    if (start == 0) return false;
    return e.start == 0 || e.start == start;  // a reused pid has another start time
}

Entry OwnEntry(const std::string& user) {
    Entry e;
    e.user = user;
    e.pid = getpid();
    e.start = ProcessStartTime(e.pid);
    return e;
}

class ListLock : public FileLock {
public:
    ListLock(const std::string& dir, int waitMs) : FileLock(dir + kLockName, waitMs) {}
};

std::vector<Entry> ReadList(const std::string& path) {
    std::vector<Entry> list;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return list;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxListBytes) {
        close(fd);
        return list;
    }
    std::string text;
    char block[4096];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0 && text.size() <= static_cast<size_t>(kMaxListBytes))
        text.append(block, static_cast<size_t>(n));
    close(fd);
    cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
    cJSON* users = cJSON_GetObjectItemCaseSensitive(root, "U");
    cJSON* item = nullptr;
    if (cJSON_IsArray(users)) {
        cJSON_ArrayForEach(item, users) {
            const char* user = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(item, "user"));
            cJSON* pid = cJSON_GetObjectItemCaseSensitive(item, "pid");
            // Numbers outside what a pid or a start time can be mark a bad entry.
            if (!user || !cJSON_IsNumber(pid) || !(pid->valuedouble >= 1 && pid->valuedouble <= 2147483647.0))
                continue;
            Entry e;
            e.user.assign(user, strnlen(user, kMaxTextBytes + 1));
            e.pid = static_cast<long long>(pid->valuedouble);
            cJSON* start = cJSON_GetObjectItemCaseSensitive(item, "start");
            if (cJSON_IsNumber(start) && start->valuedouble > 0 && start->valuedouble < 9.0e18)
                e.start = static_cast<unsigned long long>(start->valuedouble);
            list.push_back(e);
        }
    }
    cJSON_Delete(root);
    return list;
}

bool WriteList(const std::string& path, const std::vector<Entry>& list) {
    cJSON* root = cJSON_CreateObject();
    cJSON* users = cJSON_AddArrayToObject(root, "U");
    for (const Entry& e : list) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "user", e.user.c_str());
        cJSON_AddNumberToObject(item, "pid", static_cast<double>(e.pid));
        cJSON_AddNumberToObject(item, "start", static_cast<double>(e.start));
        cJSON_AddItemToArray(users, item);
    }
    char* printed = cJSON_Print(root);
    cJSON_Delete(root);
    if (!printed) return false;
    std::string text = printed;
    cJSON_free(printed);
    if (text.size() > static_cast<size_t>(kMaxListBytes)) return false;
    // Written whole and renamed, so a reader without the lock sees the old
    // or the new list.
    return WriteFileAtomically(path, text, 0600);
}

// Drops entries of processes that are gone; true when any was dropped.
bool Prune(std::vector<Entry>& list) {
    size_t before = list.size();
    std::vector<Entry> live;
    for (const Entry& e : list)
        if (ProcessAlive(e)) live.push_back(e);
    list.swap(live);
    return list.size() != before;
}

std::string ServerListPath(const std::string& dir, const std::string& blockName) {
    return dir + Sha1Hex(blockName) + ".json";
}

bool AddTo(const std::string& path, const Entry& own) {
    std::vector<Entry> list = ReadList(path);
    Prune(list);
    list.push_back(own);
    return WriteList(path, list);
}

// Removes the first entry of user that belongs to this process, and dead ones.
void RemoveFrom(const std::string& path, const Entry& own) {
    std::vector<Entry> list = ReadList(path);
    bool changed = Prune(list);
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->user == own.user && it->pid == own.pid && (it->start == own.start || it->start == 0)) {
            list.erase(it);
            changed = true;
            break;
        }
    }
    if (changed) WriteList(path, list);
}

bool ValidText(const std::string& text) {
    return !text.empty() && text.size() <= kMaxTextBytes && text.find('\0') == std::string::npos;
}

}  // namespace

std::string GetUsersListDir() {
    std::string dir = GetRuntimeDir();
    if (dir.empty()) SELF_TRACE(1, "users list folder not usable");
    return dir;
}

int AddMemoryUser(const std::string& blockName, const std::string& user) {
    if (!ValidText(blockName) || !ValidText(user)) return 0;
    std::string dir = GetUsersListDir();
    if (dir.empty()) return 0;
    ListLock lock(dir, kWriteWaitMs);
    if (!lock.Locked()) {
        SELF_TRACE(1, "users list busy; entry not added");
        return 0;
    }
    Entry own = OwnEntry(user);
    if (!AddTo(ServerListPath(dir, blockName), own)) return 0;
    {
        std::lock_guard<std::mutex> guard(g_rememberedMutex);
        g_rememberedUser = user;
        if (std::find(g_addedBlocks.begin(), g_addedBlocks.end(), blockName) == g_addedBlocks.end())
            g_addedBlocks.push_back(blockName);
    }
    if (!AddTo(dir + kComputerListName, own)) SELF_TRACE(1, "computer users list not written");
    return 1;
}

bool IsUserExist(const std::string& blockName, const std::string& user) {
    if (!ValidText(blockName) || !ValidText(user)) return false;
    std::string dir = GetUsersListDir();
    if (dir.empty()) return false;
    std::string path = ServerListPath(dir, blockName);
    ListLock lock(dir, kTestWaitMs);
    std::vector<Entry> list = ReadList(path);
    bool pruned = Prune(list);
    if (pruned && lock.Locked()) WriteList(path, list);
    for (const Entry& e : list)
        if (e.user == user) return true;
    return false;
}

void DeleteMemoryUser(const std::string& user) {
    std::vector<std::string> blocks;
    std::string who = user;
    {
        std::lock_guard<std::mutex> guard(g_rememberedMutex);
        blocks = g_addedBlocks;
        if (who.empty()) who = g_rememberedUser;
    }
    if (!ValidText(who)) return;
    std::string dir = GetUsersListDir();
    if (dir.empty()) return;
    ListLock lock(dir, kWriteWaitMs);
    if (!lock.Locked()) {
        SELF_TRACE(1, "users list busy; entry not removed");
        return;
    }
    Entry own = OwnEntry(who);
    for (const std::string& block : blocks) RemoveFrom(ServerListPath(dir, block), own);
    RemoveFrom(dir + kComputerListName, own);
}

int GetMemoryUserCount() {
    std::string dir = GetUsersListDir();
    if (dir.empty()) return 0;
    std::vector<Entry> list = ReadList(dir + kComputerListName);
    Prune(list);
    return static_cast<int>(list.size());
}
