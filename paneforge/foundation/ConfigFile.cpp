#include "ConfigFile.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "SafeFileName.h"
#include "SelfToolkit.h"
#include "ShellHelpers.h"
#include "UserFolders.h"
#include "locale_language.h"

namespace {

constexpr int kLockWaitMs = 5000;

struct JsonDeleter {
    void operator()(cJSON* p) const { cJSON_Delete(p); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// Every read-modify-write of jy.cfg holds the lock file beside it.
class ConfigLock : public FileLock {
public:
    explicit ConfigLock(const std::string& configPath) : FileLock(configPath + ".lock", kLockWaitMs) {
        if (!Locked()) SELF_TRACE(1, "jy.cfg lock not obtained");
    }
};

// The configuration object: the whole text is one JSON object (nothing but
// blanks after it, no NUL byte) with the lists "SYS" and "USR". Anything else
// (a stray value, a truncated or binary file that happens to start like JSON)
// is not ours to rewrite.
JsonPtr ParseConfigText(const std::string& text) {
    if (text.find('\0') != std::string::npos) return nullptr;
    // The length includes the terminating NUL, which the strict parse requires.
    JsonPtr root(cJSON_ParseWithLengthOpts(text.c_str(), text.size() + 1, nullptr, true));
    if (!cJSON_IsObject(root.get()) || !cJSON_IsArray(cJSON_GetObjectItem(root.get(), "SYS")) ||
        !cJSON_IsArray(cJSON_GetObjectItem(root.get(), "USR")))
        return nullptr;
    return root;
}

// Temporary copies left by writers that died before their rename (they may
// hold a remembered password). The caller holds the lock.
void RemoveStaleCopies(const std::string& configPath) {
    RemoveStaleTempCopies(configPath);
    // Earlier builds named their copies ".jy." + six characters.
    RemoveStaleTempCopies(configPath.substr(0, configPath.size() - 4));
}

// The configuration object, or null when the file is missing or is not one.
JsonPtr LoadConfig(bool* exists = nullptr) {
    std::string path = GetConfigFilePath();
    struct stat st;
    bool there = !path.empty() && stat(path.c_str(), &st) == 0;
    if (exists) *exists = there;
    if (!there) return nullptr;
    std::string text;
    if (ReadTextFile(path, text) != 0) return nullptr;
    return ParseConfigText(text);
}

cJSON* SysObject(cJSON* root) {
    cJSON* sys = cJSON_GetObjectItem(root, "SYS");
    cJSON* first = cJSON_IsArray(sys) ? cJSON_GetArrayItem(sys, 0) : nullptr;
    return cJSON_IsObject(first) ? first : nullptr;
}

std::string StringMember(const cJSON* object, const std::string& key) {
    const cJSON* item = cJSON_GetObjectItem(object, key.c_str());
    const char* text = cJSON_GetStringValue(item);
    return text ? text : std::string();
}

bool HasStringMember(const cJSON* object, const char* key, const std::string& value) {
    const char* text = cJSON_GetStringValue(cJSON_GetObjectItem(object, key));
    return text && value == text;
}

// Replaced members move to the end of their object; absent ones are added.
// Keys match without regard to case, as every lookup does: every spelling of
// the key goes, so no stale value stays in front of the new one.
void ReplaceMember(cJSON* object, const std::string& key, const std::string& value) {
    while (cJSON_GetObjectItem(object, key.c_str())) cJSON_DeleteItemFromObject(object, key.c_str());
    cJSON_AddStringToObject(object, key.c_str(), value.c_str());
}

cJSON* FindUser(cJSON* root, const std::string& name) {
    cJSON* users = cJSON_GetObjectItem(root, "USR");
    if (!cJSON_IsArray(users)) return nullptr;
    cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, users) {
        if (cJSON_IsObject(entry) && HasStringMember(entry, "name", name)) return entry;
    }
    return nullptr;
}

// The last address entry with the "ip".
cJSON* FindAddress(cJSON* root, const std::string& ip) {
    cJSON* sys = SysObject(root);
    cJSON* list = sys ? cJSON_GetObjectItem(sys, "address") : nullptr;
    if (!cJSON_IsArray(list)) return nullptr;
    cJSON* found = nullptr;
    cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, list) {
        if (cJSON_IsObject(entry) && HasStringMember(entry, "ip", ip)) found = entry;
    }
    return found;
}

bool IsSysKey(const std::string& key) { return key == "select_windows_run" || key == "default_language"; }

int EditUser(const std::string& name, const std::string& key, const std::string& value, const std::string& password) {
    bool ok = EditConfigFile([&](cJSON* root) {
        cJSON* entry = FindUser(root, name);
        if (!entry) return false;  // nothing to change: the file stays as it is
        ReplaceMember(entry, key, value);
        if (key == "select_password") ReplaceMember(entry, "password", password);
        return true;
    });
    return ok ? 0 : -1;
}

std::string TrimBlanks(const std::string& text) {
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

// The same file with the same content as far as its stamps tell.
bool SameStamps(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool EqualNoCase(const std::string& a, const std::string& b) { return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0; }

// Set in a child made by fork: the watch it inherited is its parent's, and
// reading it would take the parent's events.
std::atomic<bool> g_forked{false};

// An inotify watch on the conf folder. Whatever writes jy.cfg (this client,
// another one, an editor) queues its event before its call returns, so a
// kept copy read after the watch was armed stays the file on disk until an
// event names it. Moving a folder further up is not heard; the path would
// then name another file.
class ConfWatch {
public:
    ~ConfWatch() {
        if (fd_ >= 0) close(fd_);
    }
    bool Armed() const { return wd_ >= 0; }

    // Watches folder from now on, forgetting what was heard before; false
    // when no watch can be had (the stamps then tell).
    bool Arm(const std::string& folder) {
        LeaveParentsWatch();
        if (fd_ < 0 && !unavailable_) {
            static std::once_flag once;
            std::call_once(once, [] { pthread_atfork(nullptr, nullptr, [] { g_forked.store(true); }); });
            fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            unavailable_ = fd_ < 0;  // not tried again: each try would cost a call
        }
        if (fd_ < 0) return false;
        const int old = wd_;
        wd_ = inotify_add_watch(fd_, folder.c_str(),
                                IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        // Another folder, or the same path made anew.
        if (old >= 0 && old != wd_) inotify_rm_watch(fd_, old);
        Changed();
        return wd_ >= 0;
    }

    // Whether jy.cfg or its folder changed since the last call; takes every
    // queued event. A watch that failed or overflowed counts as a change.
    bool Changed() {
        LeaveParentsWatch();
        if (wd_ < 0) return true;
        bool changed = false;
        alignas(inotify_event) char buf[4096];
        for (;;) {
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            if (n <= 0) {
                inotify_rm_watch(fd_, wd_);
                wd_ = -1;
                return true;
            }
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->mask & IN_Q_OVERFLOW) {
                    changed = true;
                } else if (e->wd == wd_) {
                    if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) changed = true;
                    if (e->len > 0 && strcmp(e->name, "jy.cfg") == 0) changed = true;
                }
                at += ssize_t(sizeof(inotify_event)) + e->len;
            }
        }
        return changed;
    }

private:
    void LeaveParentsWatch() {
        if (!g_forked.exchange(false)) return;
        if (fd_ >= 0) close(fd_);  // this process's copy only
        fd_ = -1;
        wd_ = -1;
    }
    int fd_ = -1;
    int wd_ = -1;
    bool unavailable_ = false;
};

}  // namespace

std::string GetConfigFilePath() {
    std::string dir = GetConfDir();
    if (dir.empty()) return std::string();
    return dir + "jy.cfg";
}

int ReadTextFile(const std::string& path, std::string& out) {
    if (path.empty()) return -1;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::string text;
    char block[8192];
    for (;;) {
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return -1;
        }
        if (n == 0) break;
        text.append(block, static_cast<size_t>(n));
    }
    close(fd);
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    out += text;
    return 0;
}

int WriteTextFile(const std::string& path, const char* text) {
    if (path.empty() || !text) return -1;
    return WriteFileAtomically(path, text, 0600) ? 0 : -1;
}

bool EditConfigFile(const std::function<bool(cJSON* root)>& edit) {
    std::string path = GetConfigFilePath();
    if (path.empty()) return false;
    ConfigLock lock(path);
    if (!lock.Locked()) return false;
    RemoveStaleCopies(path);
    JsonPtr root = LoadConfig();
    if (!root) return false;
    if (!edit(root.get())) return false;
    char* printed = cJSON_Print(root.get());
    if (!printed) return false;
    int rc = WriteTextFile(path, printed);
    cJSON_free(printed);
    return rc == 0;
}

namespace {

// The name the unreadable file was kept under by this process ("" none).
std::mutex& SetAsideLock() {
    static auto* m = new std::mutex();
    return *m;
}
std::string& SetAsideName() {
    static auto* name = new std::string();
    return *name;
}

bool ValidUtf8(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        int n = *p < 0x80 ? 0 : (*p >> 5) == 6 ? 1 : (*p >> 4) == 14 ? 2 : (*p >> 3) == 30 ? 3 : -1;
        if (n < 0 || (n == 0 && *p < 0x20 && *p != '\t')) return false;
        ++p;
        for (; n > 0; --n, ++p)
            if ((*p & 0xC0) != 0x80) return false;
    }
    return true;
}

// The "key": "value" pairs of an unreadable file that still read as such,
// each with where it stood: a member of the first "SYS" object, of its
// "default_address", of one of its "address" entries or of one "USR" entry.
// A tolerant walk over the text: strings, colons and brackets; anything
// else (binary junk, a cut) is passed over. Values must be text.
struct SalvagedPairs {
    std::vector<std::pair<std::string, std::string>> sys, defaultAddress;
    std::vector<std::vector<std::pair<std::string, std::string>>> addresses, users;
};

SalvagedPairs SalvageConfigText(const std::string& text) {
    SalvagedPairs out;
    struct Level {
        char kind;        // '{' or '['
        std::string key;  // the key this container is the value of
        int id;           // one per container
    };
    std::vector<Level> stack;
    std::map<int, size_t> addressIndex, userIndex;
    int nextId = 0;
    std::string pendingKey;  // a string followed by ':'
    bool haveKey = false;
    std::string lastString;
    bool lastWasString = false;
    auto path = [&](size_t depth, const char* key) { return stack.size() > depth && stack[depth].key == key; };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // The whole string token, escapes and all; one without its end
            // quote on the same line is junk.
            size_t j = i + 1;
            while (j < text.size() && text[j] != '"' && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
            if (j >= text.size() || text[j] != '"') {
                lastWasString = false;
                haveKey = false;
                continue;
            }
            const std::string token = text.substr(i, j - i + 1);
            i = j;
            JsonPtr parsed(cJSON_Parse(token.c_str()));
            const char* value = cJSON_GetStringValue(parsed.get());
            if (!value || !ValidUtf8(value)) {
                lastWasString = haveKey = false;
                continue;
            }
            if (haveKey) {
                // A pair: where does it stand?
                std::pair<std::string, std::string> pair{pendingKey, value};
                haveKey = false;
                const size_t d = stack.size();
                if (d == 3 && path(1, "SYS") && stack[2].kind == '{') {
                    out.sys.push_back(pair);
                } else if (d == 4 && path(1, "SYS") && path(3, "default_address")) {
                    out.defaultAddress.push_back(pair);
                } else if (d == 5 && path(1, "SYS") && path(3, "address") && stack[4].kind == '{') {
                    auto [it, fresh] = addressIndex.emplace(stack[4].id, out.addresses.size());
                    if (fresh) out.addresses.emplace_back();
                    out.addresses[it->second].push_back(pair);
                } else if (d == 3 && path(1, "USR") && stack[2].kind == '{') {
                    auto [it, fresh] = userIndex.emplace(stack[2].id, out.users.size());
                    if (fresh) out.users.emplace_back();
                    out.users[it->second].push_back(pair);
                }
                lastWasString = false;
                continue;
            }
            lastString = value;
            lastWasString = true;
            continue;
        }
        if (c == ':') {
            haveKey = lastWasString;
            pendingKey = lastString;
            lastWasString = false;
            continue;
        }
        if (c == '{' || c == '[') {
            stack.push_back({c, haveKey ? pendingKey : std::string(), nextId++});
            haveKey = lastWasString = false;
            continue;
        }
        if (c == '}' || c == ']') {
            if (!stack.empty()) stack.pop_back();
            haveKey = lastWasString = false;
            continue;
        }
        if (c == ',') haveKey = lastWasString = false;
    }
    return out;
}

// The default text with what could be read of the unreadable one.
std::string SalvagedConfigText(const std::string& broken) {
    const SalvagedPairs pairs = SalvageConfigText(broken);
    JsonPtr root(cJSON_Parse(MakeDefaultConfigText().c_str()));
    cJSON* sys = root ? SysObject(root.get()) : nullptr;
    if (!sys) return MakeDefaultConfigText();
    for (auto& [key, value] : pairs.sys) {
        if (key == "language") continue;  // the default's list
        cJSON_DeleteItemFromObjectCaseSensitive(sys, key.c_str());
        cJSON_AddStringToObject(sys, key.c_str(), value.c_str());
    }
    cJSON* def = cJSON_GetObjectItem(sys, "default_address");
    for (auto& [key, value] : pairs.defaultAddress) {
        cJSON_DeleteItemFromObjectCaseSensitive(def, key.c_str());
        cJSON_AddStringToObject(def, key.c_str(), value.c_str());
    }
    auto addList = [](cJSON* list, const std::vector<std::vector<std::pair<std::string, std::string>>>& entries,
                      const char* needed) {
        for (auto& entry : entries) {
            cJSON* item = cJSON_CreateObject();
            bool has = false;
            for (auto& [key, value] : entry) {
                cJSON_DeleteItemFromObjectCaseSensitive(item, key.c_str());
                cJSON_AddStringToObject(item, key.c_str(), value.c_str());
                has = has || key == needed;
            }
            // An entry without its address or name is no entry.
            if (has)
                cJSON_AddItemToArray(list, item);
            else
                cJSON_Delete(item);
        }
    };
    addList(cJSON_GetObjectItem(sys, "address"), pairs.addresses, "ip");
    // A user read twice (a file written over itself) is kept once.
    std::vector<std::vector<std::pair<std::string, std::string>>> users;
    std::set<std::string> names;
    for (auto& entry : pairs.users)
        for (auto& [key, value] : entry)
            if (key == "name" && names.insert(value).second) users.push_back(entry);
    addList(cJSON_GetObjectItem(root.get(), "USR"), users, "name");
    char* printed = cJSON_Print(root.get());
    std::string text = printed ? printed : MakeDefaultConfigText();
    cJSON_free(printed);
    return text;
}

}  // namespace

std::string ConfigSetAsideName() {
    std::lock_guard<std::mutex> g(SetAsideLock());
    return SetAsideName();
}

std::string MakeDefaultConfigText() {
    JsonPtr root(cJSON_CreateObject());
    cJSON* sysList = cJSON_AddArrayToObject(root.get(), "SYS");
    cJSON* sys = cJSON_CreateObject();
    cJSON_AddItemToArray(sysList, sys);
    cJSON_AddArrayToObject(sys, "address");
    cJSON* def = cJSON_AddObjectToObject(sys, "default_address");
    cJSON_AddStringToObject(def, "ip", "");
    cJSON* languages = cJSON_AddArrayToObject(sys, "language");
    const char* const entries[3][2] = {
        {"en_us", "English"}, {"zh_cn", "中文(简体)"}, {"zh_tw", "中文(繁體)"}};
    for (const auto& e : entries) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "key", e[0]);
        cJSON_AddStringToObject(item, "value", e[1]);
        cJSON_AddItemToArray(languages, item);
    }
    // A first start speaks the desktop's language, as far as the client has it.
    cJSON_AddStringToObject(sys, "default_language", LocaleLanguageCode());
    cJSON_AddStringToObject(sys, "select_windows_run", "1");
    cJSON_AddStringToObject(sys, "is_first_link_inputip", "0");
    cJSON_AddArrayToObject(root.get(), "USR");
    char* printed = cJSON_Print(root.get());
    std::string text = printed ? printed : "";
    cJSON_free(printed);
    return text;
}

int EnsureConfigFile() {
    std::string path = GetConfigFilePath();
    if (path.empty()) return -1;
    ConfigLock lock(path);
    if (!lock.Locked()) return -1;
    RemoveStaleCopies(path);
    bool exists = false;
    if (LoadConfig(&exists)) return 0;
    std::string fresh = MakeDefaultConfigText();
    if (exists) {
        // What can be read of it is kept in the fresh one (the server, the
        // CA file, the saved logins).
        std::string broken;
        if (ReadTextFile(path, broken) == 0) fresh = SalvagedConfigText(broken);
        // Keep what the user had: it may be repairable by hand.
        char stamp[32];
        time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        std::string aside = path + ".broken-" + stamp;
        bool moved = RenameIntoPlace(path, aside, false);
        for (int n = 1; !moved && n < 1000; ++n)
            moved = RenameIntoPlace(path, aside + "-" + std::to_string(n), false);
        if (!moved) return -1;
        SELF_TRACE(1, "jy.cfg is not a configuration file; kept aside as %s", aside.c_str());
        std::lock_guard<std::mutex> g(SetAsideLock());
        SetAsideName() = aside;
    }
    return WriteTextFile(path, fresh.c_str()) == 0 ? 1 : -1;
}

std::string GetSysConfig(const std::string& key) {
    // Every address test asks for a component's domain here, a dozen times
    // per message. The file as last read is kept. While a watch on its folder
    // has heard nothing of it since, and the environment names the same data
    // root, the kept copy is taken without a look at the disk. Without a
    // watch, the copy is taken while the path still names that file with
    // the same stamps: one stat in place of the folder checks, a read and a
    // parse; a file changed in the second before it was read is then read
    // again next time, since a second change within the clock's tick would
    // leave the stamps as they were.
    struct Kept {
        std::mutex lock;
        std::string path;
        struct stat st {};
        JsonPtr root;
        ConfWatch watch;
        bool watched = false;  // the watch was armed before root was read
        std::string roots;     // what named the data root then
    };
    static Kept* kept = new Kept();  // never destroyed: threads may read at exit
    auto value = [&](const JsonPtr& root) {
        cJSON* sys = root ? SysObject(root.get()) : nullptr;
        return sys ? StringMember(sys, key) : std::string();
    };
    std::lock_guard<std::mutex> g(kept->lock);
    const std::string roots = AppDataRootInputs();
    if (kept->watched && kept->roots == roots && !kept->watch.Changed()) return value(kept->root);
    kept->watched = false;

    const std::string root = WideToUtf8(GetAppDataRoot());
    struct stat st;
    if (root.empty() || stat((root + "conf/jy.cfg").c_str(), &st) != 0) {
        // The folders are made, as every use of the file does, when the conf
        // folder is missing: a client without the file asks for a domain a
        // dozen times per message, each time a walk down the tree.
        struct stat folder;
        if (root.empty() || stat((root + "conf").c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
            GetConfigFilePath();
        return key == "default_language" ? LocaleLanguageCode() : "";
    }
    if (kept->path == root + "conf/jy.cfg" && SameStamps(st, kept->st) && !kept->watch.Armed())
        return value(kept->root);
    // The folders are checked (and made) as every other use of the file does.
    const std::string path = GetConfigFilePath();
    // Armed before the read: a change from here on is heard next time.
    const bool watched = kept->watch.Arm(root + "conf");
    if (path.empty() || stat(path.c_str(), &st) != 0) return key == "default_language" ? LocaleLanguageCode() : "";
    std::string text;
    JsonPtr parsed = ReadTextFile(path, text) == 0 ? ParseConfigText(text) : nullptr;
    std::string result = value(parsed);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    kept->path = st.st_mtim.tv_sec + 1 < now.tv_sec ? path : std::string();
    kept->st = st;
    kept->root = std::move(parsed);
    kept->watched = watched;
    kept->roots = roots;
    return result;
}

int SetSysConfig(const std::string& key, const std::string& value) {
    if (key == "select_windows_run") SetAutoRun(value == "1");
    bool ok = EditConfigFile([&](cJSON* root) {
        cJSON* sys = SysObject(root);
        if (!sys) return false;
        ReplaceMember(sys, key, value);
        return true;
    });
    return ok ? 0 : -1;
}

std::string GetUserConfig(const std::string& name, const std::string& key) {
    if (IsSysKey(key)) return GetSysConfig(key);
    JsonPtr root = LoadConfig();
    if (!root) return std::string();
    cJSON* entry = FindUser(root.get(), name);
    return entry ? StringMember(entry, key) : std::string();
}

int SetUserConfig(const std::string& name, const std::string& key, const std::string& value,
                  const std::string& password) {
    if (IsSysKey(key)) return SetSysConfig(key, value);
    return EditUser(name, key, value, password);
}

int SetUserConfigItem(const std::string& name, const std::string& key, const std::string& value,
                      const std::string& password) {
    return EditUser(name, key, value, password);
}

std::string GetAddressConfig(const std::string& ip, const std::string& key) {
    JsonPtr root = LoadConfig();
    if (!root) return std::string();
    cJSON* entry = FindAddress(root.get(), ip);
    return entry ? StringMember(entry, key) : std::string();
}

void GetAddressInOut(const std::string& ip, std::string& inner, std::string& outer) {
    JsonPtr root = LoadConfig();
    if (!root) return;
    cJSON* entry = FindAddress(root.get(), ip);
    if (!entry) return;
    if (const char* in = cJSON_GetStringValue(cJSON_GetObjectItem(entry, "inip"))) inner = in;
    if (const char* out = cJSON_GetStringValue(cJSON_GetObjectItem(entry, "outip"))) outer = out;
}

std::string SetAddressConfig(const std::string& ip, const std::string& inner, const std::string& outer) {
    SetAddressMembers(ip, {{"inip", inner}, {"outip", outer}});
    return std::string();
}

bool SetAddressMembers(const std::string& ip, const std::vector<std::pair<std::string, std::string>>& members) {
    return EditConfigFile([&](cJSON* root) {
        cJSON* sys = SysObject(root);
        cJSON* list = sys ? cJSON_GetObjectItem(sys, "address") : nullptr;
        cJSON* entry = nullptr;
        if (cJSON_IsArray(list)) {
            cJSON_ArrayForEach(entry, list) {
                if (!cJSON_IsObject(entry) || !HasStringMember(entry, "ip", ip)) continue;
                for (const auto& member : members) ReplaceMember(entry, member.first, member.second);
            }
        }
        return true;  // written back (formatted) also when no entry has the ip
    });
}

std::string ReadIniString(const std::string& path, const std::string& section, const std::string& key) {
    std::string text;
    if (ReadTextFile(path, text) != 0) return std::string();
    bool inSection = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = TrimBlanks(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            inSection = close != std::string::npos && EqualNoCase(TrimBlanks(line.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos || !EqualNoCase(TrimBlanks(line.substr(0, eq)), key)) continue;
        std::string value = TrimBlanks(line.substr(eq + 1));
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        if (value.size() > 1023) {
            size_t cut = 1023;
            while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
            value.resize(cut);
        }
        return value;
    }
    return std::string();
}

std::string GetPromptText(const std::string& key) {
    static std::once_flag once;
    static std::string file;
    std::call_once(once, [] {
        std::string dir = WideToUtf8(GetModuleDir());
        if (!dir.empty()) file = dir + "jypromptfile.ini";
    });
    if (file.empty()) return std::string();
    std::string text = ReadIniString(file, GetSysConfig("default_language"), key);
    // A key the language lacks speaks English rather than showing an empty box.
    return text.empty() ? ReadIniString(file, "en_us", key) : text;
}
