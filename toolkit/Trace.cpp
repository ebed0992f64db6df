#include "SelfToolkit.h"
#include "TraceOwnLog.h"
#include "Utf8.h"

#include <cjson/cJSON.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace SELF_TOOLKIT {

namespace {

constexpr size_t kLineMax = 81919;    // characters of one line, prefix and line feed included
constexpr size_t kModuleMax = 255;
constexpr size_t kFilterMax = 1023;
constexpr size_t kPathMax = 4095;   // a Linux path; a cut path would name another file
constexpr uint32_t kProgramLevel = TRACE_WARNING;
constexpr uint64_t kProgramFileLimit = 1024 * 1024;
constexpr size_t kConfigFileMax = 4 * 1024 * 1024;  // jy.cfg is a few kilobytes

// One copy per deliverable (this file is compiled into each, hidden); each
// reads the program's one configuration.
std::once_flag g_readOnce;
std::atomic<uint32_t> g_level{0};
std::atomic<uint32_t> g_output{0};
std::atomic<uint32_t> g_ownLevel{0};  // the deliverable's own log, beside the program's
std::atomic<bool> g_complaining{false};

// The rest lives to the process's very end: a worker may trace while the
// program's static objects are being destroyed.
struct TraceState {
    std::mutex configLock;  // filters, path, file and limit
    std::string moduleFilter;
    std::string keywordFilter;
    std::string root;  // the data root ("/"-ended) the program's log lives in
    std::string path;
    int fd = -1;
    uint64_t fileLimit = 0;
    int ownFd = -1;  // the deliverable's own log, written whole at its own mask
    // What the configuration got wrong, traced once it is in place.
    std::mutex complaintLock;
    std::string complaint;
};
TraceState& T() {
    static TraceState* state = new TraceState;
    return *state;
}

bool ContainsNoCase(const std::string& text, const std::string& word) {
    if (word.empty()) return true;
    if (word.size() > text.size()) return false;
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        size_t j = 0;
        while (j < word.size() &&
               std::tolower(static_cast<unsigned char>(text[i + j])) ==
                   std::tolower(static_cast<unsigned char>(word[j])))
            ++j;
        if (j == word.size()) return true;
    }
    return false;
}

bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// ------------------------------------------------------------ the log file
void CloseFileLocked() {
    if (T().fd >= 0) ::close(T().fd);
    T().fd = -1;
}

// Our own folder: made when missing, and only a real folder of this user.
bool OwnFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// The program's log folder, the data root's "log/", made when missing: the
// folders above the data root are the user's set-up, taken as they are; the
// two of ours are checked.
bool MakeLogFolderLocked() {
    if (T().root.empty()) return true;  // a file named by a test: its folder is there or not
    const std::string root = T().root.substr(0, T().root.size() - 1);  // without its "/"
    for (size_t next = root.find('/', 1); next != std::string::npos; next = root.find('/', next + 1))
        ::mkdir(root.substr(0, next).c_str(), 0700);  // EEXIST is no error
    return OwnFolder(root) && OwnFolder(T().root + "log");
}

bool OpenFileLocked(bool empty) {
    CloseFileLocked();
    if (T().path.empty()) return false;
    if (!empty && !MakeLogFolderLocked()) return false;
    // The log may hold user data: readable by the user alone.
    int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    if (empty) flags |= O_TRUNC;
    T().fd = ::open(T().path.c_str(), flags, 0600);
    return T().fd >= 0;
}

// Appends one line under the file's own lock, which every writer of the log
// (each deliverable, each process) takes: the one that finds it past its cap
// moves it to ".1" while the others wait, and they then follow the path to
// the new file.
void WriteFileLocked(const std::string& line) {
    if (T().path.empty()) return;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (T().fd < 0 && !OpenFileLocked(false)) return;
        ::flock(T().fd, LOCK_EX);
        struct stat held, named;
        if (::fstat(T().fd, &held) != 0 || ::stat(T().path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
            held.st_dev != named.st_dev) {
            // Moved aside (or removed) by another writer: take the file at the path.
            CloseFileLocked();
            continue;
        }
        if (T().fileLimit > 0 && held.st_size > 0 && uint64_t(held.st_size) + line.size() > T().fileLimit) {
            const std::string old = T().path + ".1";
            ::rename(T().path.c_str(), old.c_str());  // the earlier rotation goes
            const int full = T().fd;
            T().fd = ::open(T().path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            ::close(full);  // lets the waiting writers on
            if (T().fd < 0) return;
            ::flock(T().fd, LOCK_EX);
        }
        WriteAll(T().fd, line.data(), line.size());
        ::flock(T().fd, LOCK_UN);
        return;
    }
}

// ------------------------------------------------------------ the configuration
// The data root's folder, as the foundation names it:
// ${XDG_DATA_HOME:-$HOME/.local/share}/Vantro/.
std::string DataRoot() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/Vantro/";
    std::string home;
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
        home = h;
    } else {
        std::vector<char> buf(16384);
        struct passwd pw;
        struct passwd* result = nullptr;
        if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
            result->pw_dir[0] == '/')
            home = result->pw_dir;
    }
    if (home.empty()) return std::string();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home + "/.local/share/Vantro/";
}

// jy.cfg's "SYS" value of that key as text (a number too); "" without one.
std::string SysValue(const cJSON* sys, const char* key) {
    const cJSON* v = sys ? cJSON_GetObjectItemCaseSensitive(sys, key) : nullptr;
    if (cJSON_IsString(v) && v->valuestring) return v->valuestring;
    if (cJSON_IsNumber(v)) return std::to_string(static_cast<long long>(v->valuedouble));
    return std::string();
}

struct Settings {
    std::string level, output, filter, maxKb;
};

// The keys of jy.cfg's first "SYS" object; nothing when the file is missing
// or is no configuration.
void ReadConfigFile(const std::string& root, Settings& out) {
    if (root.empty()) return;
    const std::string path = root + "conf/jy.cfg";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || text.size() + size_t(n) > kConfigFileMax) break;
        text.append(buf, size_t(n));
    }
    ::close(fd);
    cJSON* json = cJSON_Parse(text.c_str());
    const cJSON* sysList = json ? cJSON_GetObjectItemCaseSensitive(json, "SYS") : nullptr;
    const cJSON* sys = cJSON_IsArray(sysList) ? cJSON_GetArrayItem(sysList, 0) : nullptr;
    if (cJSON_IsObject(sys)) {
        out.level = SysValue(sys, "trace_level");
        out.output = SysValue(sys, "trace_output");
        out.filter = SysValue(sys, "trace_filter");
        out.maxKb = SysValue(sys, "trace_max_kb");
    }
    cJSON_Delete(json);
}

void FromEnvironment(const char* name, std::string& value) {
    if (const char* v = std::getenv(name)) value = v;
}

// A whole number in decimal or "0x" hexadecimal, within 32 bits.
bool ReadNumber(const std::string& text, uint64_t max, uint64_t& out) {
    if (text.empty()) return false;
    const char* p = text.c_str();
    while (*p == ' ') ++p;
    if (*p == '-' || *p == '+') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(p, &end, 0);
    while (end && *end == ' ') ++end;
    if (errno != 0 || end == p || (end && *end) || v > max) return false;
    out = v;
    return true;
}

void Complain(const std::string& what) {
    std::lock_guard<std::mutex> g(T().complaintLock);
    if (!T().complaint.empty()) T().complaint += "; ";
    T().complaint += what;
    g_complaining = true;
}

// Output words ("file", "stderr", "stdout", "none"), separated by blanks or
// commas, as flags; false for a word it does not know.
bool ReadOutputs(const std::string& text, uint32_t& flags) {
    flags = 0;
    bool known = true;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::strchr(" ,;\t", text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !std::strchr(" ,;\t", text[i])) ++i;
        if (i == start) continue;
        const std::string word = text.substr(start, i - start);
        if (word == "file") flags |= TRACE_FILE;
        else if (word == "stderr") flags |= TRACE_DEBUGGER;
        else if (word == "stdout") flags |= TRACE_CONSOLE;
        else if (word != "none") known = false;
    }
    return known;
}

void ReadProgramConfiguration() {
    const std::string root = DataRoot();
    Settings s;
    ReadConfigFile(root, s);
    FromEnvironment("VANTRO_TRACE_LEVEL", s.level);
    FromEnvironment("VANTRO_TRACE_OUTPUT", s.output);
    FromEnvironment("VANTRO_TRACE_FILTER", s.filter);
    FromEnvironment("VANTRO_TRACE_MAX_KB", s.maxKb);

    uint64_t level = kProgramLevel;
    if (!s.level.empty() && !ReadNumber(s.level, UINT32_MAX, level)) {
        Complain("trace level \"" + s.level + "\" is no number; 1 is used");
        level = kProgramLevel;
    }
    uint32_t output = TRACE_FILE | TRACE_DEBUGGER;
    if (!s.output.empty() && !ReadOutputs(s.output, output))
        Complain("trace output \"" + s.output + "\" names an output other than file, stderr, stdout or none");
    uint64_t limit = kProgramFileLimit;
    if (!s.maxKb.empty()) {
        uint64_t kb = 0;
        if (ReadNumber(s.maxKb, UINT32_MAX, kb) && kb > 0)
            limit = kb * 1024;
        else
            Complain("trace file size \"" + s.maxKb + "\" is no positive number of kilobytes; 1024 is used");
    }
    {
        std::lock_guard<std::mutex> g(T().configLock);
        T().moduleFilter.clear();
        T().keywordFilter = s.filter.substr(0, kFilterMax);
        T().root = root.size() + 16 > kPathMax ? std::string() : root;
        T().path = T().root.empty() ? std::string() : T().root + "log/vantro.log";
        T().fileLimit = limit;
    }
    g_output = output;
    g_level = uint32_t(level);
}

void EnsureRead() {
    std::call_once(g_readOnce, ReadProgramConfiguration);
    if (!g_complaining.load(std::memory_order_relaxed) || !g_complaining.exchange(false)) return;
    std::string complaint;
    {
        std::lock_guard<std::mutex> g(T().complaintLock);
        complaint.swap(T().complaint);
    }
    if (!complaint.empty()) DebugTrace(GetCurrentThreadId(), "", TRACE_WARNING, "%s", complaint.c_str());
}

}  // namespace

bool TraceFilterPasses(const char* filter, const char* text) {
    std::string t = text ? text : "";
    bool pass = false;
    const char* p = filter ? filter : "";
    while (*p) {
        while (*p && std::strchr(" ,;\t\n\r", *p)) ++p;
        const char* start = p;
        while (*p && !std::strchr(" ,;\t\n\r", *p)) ++p;
        if (p == start) continue;
        std::string word(start, p);
        if (word[0] == '+') {
            if (!ContainsNoCase(t, word.substr(1))) return false;
            pass = true;
        } else if (word[0] == '-') {
            if (ContainsNoCase(t, word.substr(1))) return false;
        } else if (!pass && ContainsNoCase(t, word)) {
            pass = true;
        }
    }
    return pass;
}

void DebugTrace(uint32_t threadId, const char* module, uint32_t level, const char* format, ...) {
    EnsureRead();
    const bool common = (level & g_level.load(std::memory_order_relaxed)) != 0;
    const bool own = (level & g_ownLevel.load(std::memory_order_relaxed)) != 0;
    if (!common && !own) return;

    std::string moduleName = module ? std::string(module).substr(0, kModuleMax) : std::string();
    std::string moduleFilter, keywordFilter;
    {
        std::lock_guard<std::mutex> g(T().configLock);
        moduleFilter = T().moduleFilter;
        keywordFilter = T().keywordFilter;
    }
    // The filters choose the program's lines; the own log takes every line.
    bool chosen = common;
    if (chosen && !moduleFilter.empty()) {
        size_t slash = moduleName.find_last_of("\\/");
        std::string last = slash == std::string::npos ? moduleName : moduleName.substr(slash + 1);
        chosen = TraceFilterPasses(moduleFilter.c_str(), last.c_str());
    }
    if (!chosen && !own) return;

    char prefix[kModuleMax + 64];
    int plen = std::snprintf(prefix, sizeof prefix, "[%s]:[%x] --- ", moduleName.c_str(), threadId);
    if (plen < 0) return;

    // Bounded formatting: the message is cut so the whole line fits.
    // Most lines fit the stack buffer; a longer one is formatted again into
    // a heap buffer of the bound's size.
    size_t room = kLineMax - static_cast<size_t>(plen) - 1;
    char small[1024];
    if (!format) format = "";
    va_list args;
    va_start(args, format);
    int mlen = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (mlen < 0) return;
    size_t used = std::min(static_cast<size_t>(mlen), room);
    std::string message;
    if (static_cast<size_t>(mlen) < sizeof small) {
        message.assign(small, used);
    } else {
        message.resize(room + 1);
        va_start(args, format);
        std::vsnprintf(message.data(), message.size(), format, args);
        va_end(args);
        message.resize(used);
    }
    message.push_back('\n');

    if (chosen && !keywordFilter.empty()) chosen = TraceFilterPasses(keywordFilter.c_str(), message.c_str());

    std::string line = std::string(prefix, static_cast<size_t>(plen)) + message;
    if (own) {
        std::lock_guard<std::mutex> g(T().configLock);
        if (T().ownFd >= 0) WriteAll(T().ownFd, line.data(), line.size());
    }
    if (!chosen) return;
    uint32_t out = g_output.load(std::memory_order_relaxed);
    if (out & TRACE_CONSOLE) WriteAll(STDOUT_FILENO, line.data(), line.size());
    if (out & TRACE_FILE) {
        // UTF-8, as every other text file of ours and the tools that read logs.
        std::lock_guard<std::mutex> g(T().configLock);
        WriteFileLocked(line);
    }
    if (out & TRACE_DEBUGGER) WriteAll(STDERR_FILENO, line.data(), line.size());
}

void TraceReadConfiguration() { EnsureRead(); }

void TraceSetDefaults() {
    EnsureRead();
    g_level = 7;
    g_output = TRACE_DEBUGGER | TRACE_FILE;
    std::lock_guard<std::mutex> g(T().configLock);
    T().moduleFilter.clear();
    T().keywordFilter.clear();
}

int TraceSetFile(const char* path) {
    EnsureRead();
    std::lock_guard<std::mutex> g(T().configLock);
    CloseFileLocked();
    T().root.clear();
    T().path = path && std::strlen(path) <= kPathMax ? std::string(path) : std::string();
    if (!(g_output.load() & TRACE_FILE)) return 1;
    if (T().path.empty()) return 0;
    if (OpenFileLocked(true)) return 1;
    T().path.clear();  // nothing to look for at each line
    return 0;
}

int TraceSetOwnLog(const char* path, uint32_t mask) {
    EnsureRead();
    std::lock_guard<std::mutex> g(T().configLock);
    if (T().ownFd >= 0) ::close(T().ownFd);
    T().ownFd = -1;
    g_ownLevel = 0;
    if (!path || !*path || std::strlen(path) > kPathMax) return 0;
    // Emptied: each load starts a new log. It may hold user data: readable
    // by the user alone.
    T().ownFd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (T().ownFd < 0) return 0;
    ::fchmod(T().ownFd, 0600);  // a file an earlier run left open to others too
    g_ownLevel = mask;
    return 1;
}

void TraceSetLevel(uint32_t mask) {
    EnsureRead();
    g_level = mask;
}

void TraceSetOutput(uint32_t flags) {
    EnsureRead();
    g_output = flags;
}

void TraceSetFileLimit(uint64_t bytes) {
    EnsureRead();
    std::lock_guard<std::mutex> g(T().configLock);
    T().fileLimit = bytes;
}

void TraceSetFilters(const char* moduleFilter, const char* keywordFilter) {
    EnsureRead();
    std::lock_guard<std::mutex> g(T().configLock);
    T().moduleFilter = moduleFilter ? std::string(moduleFilter).substr(0, kFilterMax) : std::string();
    T().keywordFilter = keywordFilter ? std::string(keywordFilter).substr(0, kFilterMax) : std::string();
}

void TraceReset() {
    EnsureRead();
    g_level = 0;
    g_output = 0;
    std::lock_guard<std::mutex> g(T().configLock);
    T().moduleFilter.clear();
    T().keywordFilter.clear();
    T().root.clear();
    T().path.clear();
    T().fileLimit = 0;
    CloseFileLocked();
    g_ownLevel = 0;
    if (T().ownFd >= 0) ::close(T().ownFd);
    T().ownFd = -1;
}

}  // namespace SELF_TOOLKIT
