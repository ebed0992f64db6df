// 100,000 chat messages from one account to the real program (the client
// driver: the main program's own code with scripted pages) on the whole
// stack. Meanwhile another person writes now and then (each such message
// must be stored as well) and the main panel's page asks for its list
// (each call must be answered). Resident memory of the program:
//   before: logged in, the directory loaded, the flood not begun;
//   half:   50,000 messages stored;
//   after:  every message stored and every page call made;
// and the peak.
// Prints
//   bench flood_memory: ours=<MB after> baseline=<MB before> ratio=<after/before>
// and a "#" line with the three figures and the times. FLOOD_MESSAGES sets
// another count (for a quick look).
#include <gloox/gloox.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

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

// A memory figure of a process ("VmRSS", "VmHWM") in MB; -1 when it
// cannot be read.
double StatusMb(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1024.0;
    return -1;
}
double ResidentMb(pid_t pid) { return StatusMb(pid, "VmRSS"); }
double PeakMb(pid_t pid) { return StatusMb(pid, "VmHWM"); }

long Count(const std::string& store, const std::string& sql) {
    sqlite3* db = nullptr;
    long out = -1;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            out = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

bool WaitUntil(const std::function<bool()>& done, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// A person's own client that only sends: what the server answers is
// handed to gloox and not kept.
class Sender : public TestPeer {
public:
    using TestPeer::TestPeer;
    void handleTag(gloox::Tag* tag) override { gloox::Client::handleTag(tag); }
};

std::unique_ptr<Sender> Connect(TestStack& stack, const std::string& user) {
    auto s = std::make_unique<Sender>(user, MakePasswordDigest(stack.options().password, "utf8", user),
                                      stack.xmppPort(), "flood");
    s->setTls(gloox::TLSRequired);
    if (!s->Login(30000)) Die(("no session for " + user).c_str());
    return s;
}

std::string Chat(const std::string& to, const std::string& id, const std::string& body) {
    return "<message type='chat' to='" + to + "' id='" + id + "'><body>" + body + "</body></message>";
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    setenv("VANTRO_PROGRAM_DIR", FLOOD_BENCH_PROGRAM_DIR, 0);
    setenv("VANTRO_SOURCE_DIR", FLOOD_BENCH_SOURCE_DIR, 0);
    const char* env = std::getenv("FLOOD_MESSAGES");
    const long total = env && std::atol(env) > 0 ? std::atol(env) : 100000;
    constexpr long kOthersEvery = 1000;  // another person writes, the page asks

    TestStack::Options o;
    o.members = 200;
    o.accounts = 3;
    TestStack stack(o);
    if (!stack.Start()) Die(stack.error().c_str());
    char pattern[] = "/tmp/vantro-flood-bench-XXXXXX";
    if (!mkdtemp(pattern)) Die("temp folder");
    const std::string root = pattern;
    const std::string alice = stack.accounts()[0], flooder = stack.accounts()[1], other = stack.accounts()[2];
    const std::string aliceJid = alice + "@localhost";

    ClientDriver d("flood", root + "/client", stack.caFile());
    if (!d.Start(60000)) Die(("the driver did not start:\n" + d.Log()).c_str());
    if (d.WaitLoad("login.html") < 0) Die("no login page");
    d.Call("login.html", {"get"});
    d.Call("login.html", {"get"});
    // The language the program speaks: another one would restart it.
    const std::string language = d.Call("login.html", {"getLanguageType"});
    if (d.Call("login.html", {"setsys", "127.0.0.1", std::to_string(stack.xmppPort()), language, "0", "0"}) != "0")
        Die("server settings refused");
    d.Call("login.html", {"login", alice, stack.options().password, "", 1, 0, 0, 1, ""});
    if (d.WaitTold("jy_index.html", "JyObject_setCurrentUserInfo", nullptr, 120000) < 0)
        Die(("no own profile on the panel:\n" + d.Log()).c_str());
    d.Call("jy_index.html", {"getHistoryMessage", "ALL"});
    std::string store;
    if (!WaitUntil(
            [&] {
                store = orgreplay::FindStore(d.home() + "/data");
                return !store.empty() &&
                       Count(store, "SELECT COUNT(DISTINCT jid) FROM OrgMemberInfo") ==
                           static_cast<long>(stack.org().PeopleCount());
            },
            120000))
        Die("the directory never loaded");

    auto flood = Connect(stack, flooder);
    auto others = Connect(stack, other);
    const std::string fromFlooder = "SELECT COUNT(*) FROM ChatMsgInfo WHERE otherJid = '" + flooder + "@localhost'";
    const std::string fromOther = "SELECT COUNT(*) FROM ChatMsgInfo WHERE otherJid = '" + other + "@localhost'";
    // A few messages first: the chat paths have run once before "before".
    for (int i = 0; i < 10; ++i) flood->SendXml(Chat(aliceJid, "warm" + std::to_string(i), "warm up"));
    if (!WaitUntil([&] { return Count(store, fromFlooder) >= 10; }, 60000)) Die("the warm-up was not stored");
    const double before = ResidentMb(d.pid());

    const auto t0 = Clock::now();
    double half = -1, halfMs = 0;
    long sent = 0, othersSent = 0, stored = 0, unanswered = 0;
    // Sent in steps, a step ahead of what is stored: the server's queue for
    // the program stays short and "half" is measured when it is reached.
    constexpr long kStep = 2000;
    while (stored < total) {
        const long target = std::min(total, stored + 2 * kStep);
        for (; sent < target; ++sent) {
            const std::string n = std::to_string(sent);
            flood->SendXml(Chat(aliceJid, std::string("f").append(n), std::string("flood message ").append(n)));
            if (sent % kOthersEvery == 0) {
                others->SendXml(Chat(aliceJid, std::string("o").append(std::to_string(othersSent)), "meanwhile"));
                ++othersSent;
            }
        }
        flood->Pump(0);
        others->Pump(0);
        if (d.Call("jy_index.html", {"getHistoryMessage", "ALL"}, 60000) == "<no answer>") ++unanswered;
        const long now = Count(store, fromFlooder) - 10;
        if (now <= stored) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stored = std::max(stored, now);
        if (half < 0 && stored >= total / 2) {
            half = ResidentMb(d.pid());
            halfMs = Ms(t0, Clock::now());
        }
        if (Ms(t0, Clock::now()) > 3600000) Die("the flood was not stored within an hour");
    }
    const double floodMs = Ms(t0, Clock::now());
    if (!WaitUntil([&] { return Count(store, fromOther) == othersSent; }, 60000))
        std::printf("# only %ld of the other person's %ld messages were stored\n", Count(store, fromOther), othersSent);
    // The page calls of the last messages may still be on their way: until
    // the program has told its pages nothing new for a second.
    for (size_t last = 0;;) {
        const size_t now = d.ReportCount();
        if (now == last) break;
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    const double after = ResidentMb(d.pid());
    const double peak = PeakMb(d.pid());

    bench::Line("flood_memory", after, before);
    std::printf("# resident MB: before %.1f, at half %.1f (%.0f ms), after %.1f (%.0f ms, %ld messages), peak %.1f; "
                "%ld page calls unanswered\n",
                before, half, halfMs, after, floodMs, total, peak, unanswered);
    d.Stop(60000);
    if (!std::getenv("FLOOD_BENCH_KEEP")) {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    return 0;
}
