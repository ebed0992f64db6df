// Opening the store at login, with 100,000 messages and with 1,000: the
// store's open (file checks, connection, schema, the recent list read first)
// against raw SQLite opening the same file the least way (the journal mode
// and the schema parsed by a first statement). The opening checks read the
// header and the schema only, so their cost does not grow with the store.
// Prints one line per store size:
//   bench store_open_<n>: ours=<ms> baseline=<ms> ratio=<ours/baseline>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchSqlite.h"
#include "OADatabase.h"

namespace {

using namespace bench;
using SELF_TOOLKIT::CAutoPtr;

constexpr int kRuns = 9;

void Fill(const std::string& login, int count) {
    COADatabase* db = nullptr;
    if (LoadOADatabase(login, &db) != 0 || !db) Die("load");
    const int rc = db->WriteInOneTransaction([&] {
        for (int i = 0; i < count; ++i) {
            CAutoPtr<CChatMsg> m(new CChatMsg());
            m->otherJid = m->fromJid = "peer" + std::to_string(i % 50) + "@example.com";
            m->toJid = login;
            m->name = "Peer";
            m->msgType = "chat";
            m->body = "message " + std::to_string(i) + std::string(80, 'x');
            char time[32];
            std::snprintf(time, sizeof time, "2026/01/%02d %02d:%02d:%02d", 1 + i / 86400 % 28, i / 3600 % 24,
                          i / 60 % 60, i % 60);
            m->dateTime = time;
            m->extend2 = "m" + std::to_string(i);
            if (db->insertChatMsg(m.get()) != 0) return false;
            if (i % 2000 == 0) db->insertJyRecentlyMsg(m);
        }
        return true;
    });
    if (rc != 0) Die("fill");
    UnLoadOADatabase(db);
}

double Ours(const std::string& login) {
    std::vector<double> runs;
    for (int r = 0; r < kRuns; ++r) {
        const auto t0 = Clock::now();
        COADatabase* db = nullptr;
        if (LoadOADatabase(login, &db) != 0 || !db) Die("load");
        RecentlyMsgList list;
        db->selectJyRecentlyMsg("all", "", list);
        const auto t1 = Clock::now();
        if (db->GetHealth().fault != COADatabase::Fault::None) Die("store not healthy");
        UnLoadOADatabase(db);
        runs.push_back(Ms(t0, t1));
    }
    return Median(runs);
}

double Baseline(const std::string& path) {
    std::vector<double> runs;
    for (int r = 0; r < kRuns; ++r) {
        const auto t0 = Clock::now();
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) Die("raw open");
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT * FROM JyRecentlyMsg", -1, &s, nullptr) != SQLITE_OK) Die("raw read");
        while (sqlite3_step(s) == SQLITE_ROW) {
        }
        sqlite3_finalize(s);
        const auto t1 = Clock::now();
        sqlite3_close(db);
        runs.push_back(Ms(t0, t1));
    }
    return Median(runs);
}

// What the opening adds to what SQLite reads anyway (the schema, parsed by
// the first statement): the header read and one walk over the schema table.
double Checks(const std::string& path) {
    std::vector<double> runs;
    for (int r = 0; r < kRuns; ++r) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) Die("raw open");
        sqlite3_exec(db, "SELECT 1 FROM JyRecentlyMsg LIMIT 1;", nullptr, nullptr, nullptr);
        const auto t0 = Clock::now();
        unsigned char header[100];
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || pread(fd, header, sizeof header, 0) != ssize_t(sizeof header)) Die("header");
        close(fd);
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
        const auto t1 = Clock::now();
        sqlite3_close(db);
        runs.push_back(Ms(t0, t1));
    }
    return Median(runs);
}

}  // namespace

int main() {
    TempDataRoot root("store-open-bench", "STORE_OPEN_BENCH_KEEP");
    const struct {
        const char* name;
        const char* login;
        int count;
    } sizes[] = {{"store_open_100k", "alice@example.com", 100000}, {"store_open_1k", "bob@example.com", 1000}};
    for (const auto& s : sizes) {
        const auto f0 = Clock::now();
        Fill(s.login, s.count);
        const std::string user = std::string(s.login).substr(0, std::string(s.login).find('@'));
        const std::string path = root.root() + user + "/" + s.login;
        std::error_code ec;
        std::fprintf(stderr, "# %s: %d messages, %.1f MB, filled in %.0f ms\n", s.name, s.count,
                     double(std::filesystem::file_size(path, ec)) / 1e6, Ms(f0, Clock::now()));
        const double ours = Ours(s.login);
        const double base = Baseline(path);
        std::fprintf(stderr, "# %s: the opening checks (header, schema) %.3f ms\n", s.name, Checks(path));
        Line(s.name, ours, base);
    }
    return 0;
}
