// Shared by the store benchmarks: timing, the result line and a raw SQLite
// connection with the store's pragmas (the fair baseline).
#pragma once

#include <errno.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// bench <name>: ours=<ms> baseline=<ms> ratio=<ours/baseline>
inline void Line(const char* name, double ours, double base) {
    std::printf("bench %s: ours=%.3f baseline=%.3f ratio=%.3f\n", name, ours, base, ours / base);
    std::fflush(stdout);
}

[[noreturn]] inline void Die(const char* what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
    std::exit(1);
}

// Raw connection with the store's pragmas; each SQL text prepared once.
struct Raw {
    explicit Raw(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            Die("raw open");
        Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    ~Raw() {
        for (auto* s : stmts) sqlite3_finalize(s);
        sqlite3_close(db);
    }
    void Exec(const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db));
    }
    sqlite3_stmt* Prepare(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db));
        stmts.push_back(s);
        return s;
    }
    sqlite3* db = nullptr;
    std::vector<sqlite3_stmt*> stmts;
};

inline void BindText(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// A temporary data root for one benchmark run: XDG_DATA_HOME points at a
// fresh folder, removed at the end unless keepVariable is set.
class TempDataRoot {
public:
    TempDataRoot(const char* prefix, const char* keepVariable) : m_keep(keepVariable && getenv(keepVariable)) {
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        if (!mkdtemp(pattern.data())) Die("temp folder");
        m_tmp = pattern;
        setenv("XDG_DATA_HOME", m_tmp.c_str(), 1);
        m_root = m_tmp + "/Vantro/";
        mkdir(m_root.c_str(), 0700);
    }
    TempDataRoot(const TempDataRoot&) = delete;
    TempDataRoot& operator=(const TempDataRoot&) = delete;
    ~TempDataRoot() {
        if (m_keep) {
            std::fprintf(stderr, "# kept %s\n", m_tmp.c_str());
            return;
        }
        std::error_code ec;
        std::filesystem::remove_all(m_tmp, ec);
    }
    // The Vantro folder inside it, with the slash.
    const std::string& root() const { return m_root; }

private:
    bool m_keep;
    std::string m_tmp;
    std::string m_root;
};

}  // namespace bench
