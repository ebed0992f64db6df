// From "login" on the login page to the main panel shown, for a company of
// 100,000 people served by the whole stack on loopback (prosody with every
// module, the HTTP test server, dovecot). Ours is the client driver (the
// main program's own code with scripted pages):
//   login_first: a new computer; until the panel shows and the store holds
//                the whole organisation (the full sync is over);
//   login_again: the same computer, a second program; until the panel shows
//                (the sync is incremental and nothing changed).
// Baseline, measured in the same run: a plain gloox client that logs in as
// the same user and sends the organisation requests ours sent (from the
// server's request log) to the same server, waiting for every page, and
// writes the same rows with raw SQLite (the schema ours made) in one
// transaction.
// Prints for each workload:
//   bench <name>: ours=<ms> baseline=<ms> ratio=<ours/baseline>
// and "#" lines with the split of both sides.
#include <gloox/gloox.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSqlite.h"
#include "ClientDriver.h"
#include "OrgReplay.h"
#include "ShellHelpers.h"
#include "StackFixture.h"

namespace {

using bench::Clock;
using bench::Die;
using bench::Ms;
using e2e::ClientDriver;

constexpr int kPeople = 100000;

// One value of a read-only query on a store; "" when there is none.
std::string Query(const std::string& file, const char* sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            if (t) out = reinterpret_cast<const char*>(t);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

bool WaitUntil(const std::function<bool()>& pred, int ms, int stepMs = 2) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return pred();
}

// CPU time (user + system) a process used so far, ms.
double CpuMs(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return 0;
    char buf[2048];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char* p = std::strrchr(buf, ')');  // the name may hold spaces
    unsigned long utime = 0, stime = 0;
    if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return 0;
    return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

std::string ByKind(const std::vector<orgreplay::Asked>& log) {
    std::map<std::string, size_t> n;
    for (auto& a : log) ++n[a.ns.substr(a.ns.find(':') + 1)];
    std::string out;
    for (auto& [ns, count] : n) out += " " + ns + "=" + std::to_string(count);
    return out;
}

struct Login {
    double cpu = 0;      // the client's CPU time over the same span
    double toUser = 0;   // the panel's page got the own profile
    double toPanel = 0;  // the panel shows, the login window is hidden
    double toSynced = 0; // the store says the full sync is over (first login)
};

class Bench {
public:
    Bench() {
        TestStack::Options o;
        o.members = kPeople;
        o.accounts = 1;
        auto t0 = Clock::now();
        m_stack = std::make_unique<TestStack>(o);
        std::printf("# organisation generated in %.0f ms: %zu people, %zu member rows, %zu units and departments\n",
                    Ms(t0, Clock::now()), m_stack->org().PeopleCount(), m_stack->org().members.size(),
                    m_stack->org().nodes.size());
        t0 = Clock::now();
        if (!m_stack->Start()) Die(m_stack->error().c_str());
        std::printf("# stack started and seeded in %.0f ms\n", Ms(t0, Clock::now()));
        char pattern[] = "/tmp/vantro-login-bench-XXXXXX";
        if (!mkdtemp(pattern)) Die("temp folder");
        m_root = pattern;
    }
    ~Bench() {
        m_stack.reset();
        if (!std::getenv("LOGIN_BENCH_KEEP")) {
            std::error_code ignored;
            std::filesystem::remove_all(m_root, ignored);
        }
    }

    const std::string& user() const { return m_stack->accounts()[0]; }

    // What the login page does: it reads the configuration (twice on a new
    // computer), the user types the server, then "login" with "remember
    // me"; timed from that call.
    Login LogIn(ClientDriver& d, bool untilSynced) {
        if (d.WaitLoad("login.html") < 0) Die("no login page");
        d.Call("login.html", {"get"});
        d.Call("login.html", {"get"});
        // The language the program speaks: another one would restart it.
        const std::string language = d.Call("login.html", {"getLanguageType"});
        if (d.Call("login.html", {"setsys", "127.0.0.1", std::to_string(m_stack->xmppPort()), language, "0", "0"}) != "0")
            Die("server settings refused");
        const size_t from = d.ReportCount();
        Login r;
        const double cpu0 = CpuMs(d.pid());
        const auto t0 = Clock::now();
        d.Call("login.html", {"login", user(), m_stack->options().password, "", 1, 0, 0, 1, ""});
        if (d.WaitTold("jy_index.html", "JyObject_setCurrentUserInfo", nullptr, 120000, from) < 0)
            Die(("no own profile on the panel:\n" + d.Log()).c_str());
        r.toUser = Ms(t0, Clock::now());
        // The panel's page asks for its list once it has the user, as the
        // real page does; then the panel shows.
        d.Call("jy_index.html", {"getHistoryMessage", "ALL"});
        if (!WaitUntil([&] { return d.Visible("MainPanelWnd") == "1" && d.Visible("LoginWnd") == "0"; }, 60000, 1))
            Die("the main panel never showed");
        r.toPanel = Ms(t0, Clock::now());
        if (untilSynced) {
            std::string store;
            if (!WaitUntil([&] { return !(store = StoreFile(d)).empty(); }, 60000)) Die("no store");
            if (!WaitUntil(
                    [&] {
                        return Query(store, "SELECT updateTime FROM LocalUpdateTime WHERE type='UPDATE_ORG_TIME'") ==
                               "ok";
                    },
                    600000))
                Die("the full sync never ended");
            r.toSynced = Ms(t0, Clock::now());
            m_store = store;
        }
        r.cpu = CpuMs(d.pid()) - cpu0;
        return r;
    }

    // The store file of the user (the one with the member table).
    static std::string StoreFile(const ClientDriver& d) { return orgreplay::FindStore(d.home() + "/data"); }

    // The organisation requests the server saw from the user since the last
    // clear; waits until no new one came for quietMs first.
    std::vector<orgreplay::Asked> TakeLog(int quietMs = 1500) {
        size_t last = size_t(-1);
        auto since = Clock::now();
        for (;;) {
            size_t n = orgreplay::ParseLog(OrgLog(false)).size();
            if (n != last) {
                last = n;
                since = Clock::now();
            } else if (Ms(since, Clock::now()) >= quietMs) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return orgreplay::ParseLog(OrgLog(true));
    }

    std::string OrgLog(bool clear) {
        return m_stack->Control("localhost", "get",
                                "<orglog xmlns='urn:vantro:test' user='" + user() + "'" + (clear ? " clear='1'" : "") +
                                    "/>");
    }

    std::unique_ptr<ClientDriver> NewDriver() {
        auto d = std::make_unique<ClientDriver>("bench", m_root + "/client", m_stack->caFile());
        if (!d->Start(60000)) Die(("the driver did not start:\n" + d->Log()).c_str());
        return d;
    }

    // The baseline: log in, replay the requests, rows into raw SQLite in one
    // transaction.
    struct Base {
        double ms = 0, loginMs = 0;
        orgreplay::Replay replay;
    };
    Base Baseline(const std::vector<orgreplay::Asked>& log, orgreplay::RawStore& raw) {
        Base b;
        const auto t0 = Clock::now();
        orgreplay::PlainClient client(user(), MakePasswordDigest(m_stack->options().password, "utf8", user()),
                                      m_stack->xmppPort(), "plain");
        client.setTls(gloox::TLSRequired);
        if (!client.Login(30000)) Die("the baseline client could not log in");
        b.loginMs = Ms(t0, Clock::now());
        raw.Begin();
        b.replay = orgreplay::RunBaseline(client, log, raw);
        const auto c0 = Clock::now();
        raw.Commit();
        b.replay.sqliteMs += Ms(c0, Clock::now());
        b.ms = Ms(t0, Clock::now());
        client.disconnect();
        return b;
    }

    void StopDriver(ClientDriver& d) {
        if (d.Stop(60000) != 0) std::printf("# the driver's exit was not clean:\n%s\n", d.Log().c_str());
    }

    std::unique_ptr<TestStack> m_stack;
    std::string m_root;
    std::string m_store;
};

void Report(const char* name, double ours, const Login& l, const Bench::Base& b,
            const std::vector<orgreplay::Asked>& log) {
    bench::Line(name, ours, b.ms);
    std::printf("#   %s: ours: own profile %.0f ms, panel shown %.0f ms", name, l.toUser, l.toPanel);
    if (l.toSynced > 0) std::printf(", full sync stored %.0f ms", l.toSynced);
    std::printf("; client CPU %.0f ms\n", l.cpu);
    std::printf("#   %s: baseline: log-in %.0f ms, %zu requests and %zu pages %.0f ms (raw SQLite %.0f ms)\n", name,
                b.loginMs, log.size(), b.replay.pages, b.replay.ms, b.replay.sqliteMs);
    std::printf("#   %s: requests by kind:%s\n", name, ByKind(log).c_str());
    std::fflush(stdout);
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    setenv("VANTRO_PROGRAM_DIR", LOGIN_BENCH_PROGRAM_DIR, 0);
    setenv("VANTRO_SOURCE_DIR", LOGIN_BENCH_SOURCE_DIR, 0);
    Bench b;
    b.OrgLog(true);

    // ---- first login: a new computer, the full sync
    auto first = b.NewDriver();
    Login l1 = b.LogIn(*first, true);
    std::vector<orgreplay::Asked> firstLog = b.TakeLog();
    const std::string people = Query(b.m_store, "SELECT COUNT(DISTINCT jid) FROM OrgMemberInfo");
    std::printf("# first login: %s people stored\n", people.c_str());
    std::vector<std::string> schema = orgreplay::SchemaOf(b.m_store);
    b.StopDriver(*first);
    first.reset();

    const std::string rawPath = b.m_root + "/raw.db";
    orgreplay::RawStore raw(rawPath, schema);
    Bench::Base base1 = b.Baseline(firstLog, raw);
    b.TakeLog(300);  // the baseline's own requests

    // ---- second login: the same computer, nothing changed
    auto again = b.NewDriver();
    Login l2 = b.LogIn(*again, false);
    std::vector<orgreplay::Asked> againLog = b.TakeLog();
    b.StopDriver(*again);
    again.reset();
    Bench::Base base2 = b.Baseline(againLog, raw);

    Report("login_first", l1.toSynced, l1, base1, firstLog);
    Report("login_again", l2.toPanel, l2, base2, againLog);
    return 0;
}
