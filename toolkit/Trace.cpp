#include "SelfToolkit.h"
#include "Utf8.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace SELF_TOOLKIT {

namespace {

constexpr size_t kLineMax = 81919;    // characters of one line, prefix and line feed included
constexpr size_t kModuleMax = 255;
constexpr size_t kFilterMax = 1023;
constexpr size_t kPathMax = 4095;   // a Linux path; a cut path would name another file

// One configuration per deliverable (this file is compiled into each, hidden).
std::atomic<uint32_t> g_level{0};
std::atomic<uint32_t> g_output{0};
std::mutex g_configLock;  // filters, path and file
std::string g_moduleFilter;
std::string g_keywordFilter;
std::string g_path;
FILE* g_file = nullptr;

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

void WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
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
    if ((level & g_level.load(std::memory_order_relaxed)) == 0) return;

    std::string moduleName = module ? std::string(module).substr(0, kModuleMax) : std::string();
    std::string moduleFilter, keywordFilter;
    {
        std::lock_guard<std::mutex> g(g_configLock);
        moduleFilter = g_moduleFilter;
        keywordFilter = g_keywordFilter;
    }
    if (!moduleFilter.empty()) {
        size_t slash = moduleName.find_last_of("\\/");
        std::string last = slash == std::string::npos ? moduleName : moduleName.substr(slash + 1);
        if (!TraceFilterPasses(moduleFilter.c_str(), last.c_str())) return;
    }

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

    if (!keywordFilter.empty() && !TraceFilterPasses(keywordFilter.c_str(), message.c_str())) return;

    std::string line = std::string(prefix, static_cast<size_t>(plen)) + message;
    uint32_t out = g_output.load(std::memory_order_relaxed);
    if (out & TRACE_CONSOLE) WriteAll(STDOUT_FILENO, line.data(), line.size());
    if (out & TRACE_FILE) {
        std::lock_guard<std::mutex> g(g_configLock);
        // UTF-8, as every other text file of ours and the tools that read logs.
        if (g_file) {
            std::fwrite(line.data(), 1, line.size(), g_file);
            std::fflush(g_file);
        }
    }
    if (out & TRACE_DEBUGGER) WriteAll(STDERR_FILENO, line.data(), line.size());
}

void TraceSetDefaults() {
    g_level = 7;
    g_output = TRACE_DEBUGGER | TRACE_FILE;
    std::lock_guard<std::mutex> g(g_configLock);
    g_moduleFilter.clear();
    g_keywordFilter.clear();
}

int TraceSetFile(const char* path) {
    std::lock_guard<std::mutex> g(g_configLock);
    g_path = path && std::strlen(path) <= kPathMax ? std::string(path) : std::string();
    if (!(g_output.load() & TRACE_FILE)) return 1;
    if (g_path.empty()) return 0;
    if (g_file) {
        std::fclose(g_file);
        g_file = nullptr;
    }
    // The log may hold user data: readable by the user alone.
    int fd = ::open(g_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    g_file = ::fdopen(fd, "wb+");
    if (!g_file) {
        ::close(fd);
        return 0;
    }
    return 1;
}

void TraceSetLevel(uint32_t mask) { g_level = mask; }
void TraceSetOutput(uint32_t flags) { g_output = flags; }

void TraceSetFilters(const char* moduleFilter, const char* keywordFilter) {
    std::lock_guard<std::mutex> g(g_configLock);
    g_moduleFilter = moduleFilter ? std::string(moduleFilter).substr(0, kFilterMax) : std::string();
    g_keywordFilter = keywordFilter ? std::string(keywordFilter).substr(0, kFilterMax) : std::string();
}

void TraceReset() {
    g_level = 0;
    g_output = 0;
    std::lock_guard<std::mutex> g(g_configLock);
    g_moduleFilter.clear();
    g_keywordFilter.clear();
    g_path.clear();
    if (g_file) {
        std::fclose(g_file);
        g_file = nullptr;
    }
}

}  // namespace SELF_TOOLKIT
