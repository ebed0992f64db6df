// The organisation sync of a generated company (100,000 people, 50 units,
// 5,000 departments) served by prosody on loopback. Ours: loginOK until the
// sync is over, into the user's store. Baseline: a plain gloox client that
// sends the requests ours sent (same order, same stamps) to the same server,
// waits for every page of each answer and writes the same rows with raw
// SQLite (same schema and indexes, one transaction where ours has one).
// Prints for each workload:
//   bench <name>: ours=<ms> baseline=<ms> ratio=<ours/baseline>
// and "#" lines with IQs, pages, peak memory and the baseline's split.
#include <gloox/tag.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSqlite.h"
#include "OrgReplay.h"
#include "OrgGenerator.h"
#include "OrgManage.h"
#include "ProsodyFixture.h"
#include "Wirelink.h"
#include "WirelinkTestSupport.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

using bench::Clock;
using bench::Die;
using bench::Ms;
using orgreplay::Asked;
using orgreplay::ParseLog;
using orgreplay::PlainClient;
using orgreplay::RawStore;
using orgreplay::Replay;
using orgreplay::RunBaseline;
using orgreplay::FindStore;
using orgreplay::SchemaOf;

// ---- what ours raises -----------------------------------------------------------------

class Events {
public:
    // One shared instance, because the two callbacks below are plain functions without an object
    // of their own to count in. The static local is built on first use, and C++ makes that safe
    // when several threads get here at once.
    static Events& Get() {
        static Events e;
        return e;
    }
    // Wakes all waiters for any kind; each one checks its own count again under the lock.
    void Add(const std::string& kind) {
        std::lock_guard<std::mutex> g(m);
        ++counts[kind];
        cv.notify_all();
    }
    size_t Count(const std::string& kind) {
        std::lock_guard<std::mutex> g(m);
        return counts[kind];
    }
    // Counts grow and are not used up by a wait, so a caller reads Count before it triggers
    // something and then waits for that number plus one. If two "update_org_ok" were already seen,
    // the next sync waits for three. Returns false when the time runs out first.
    bool WaitCount(const std::string& kind, size_t n, int ms) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return counts[kind] >= n; });
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m);
        counts.clear();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, size_t> counts;
};

int MainCallback(void* command, void*, int) {
    Events::Get().Add(static_cast<const char*>(command));
    return 0;
}

void OrgCallback(std::string kind, std::string, std::string, void*) { Events::Get().Add(kind); }

// Reads the second field of statm, the resident pages, and turns it into KiB: with 4096-byte
// pages, 1000 pages give 4000. Returns 0 if the file cannot be opened or parsed.
long CurrentRssKb() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long pages = 0, resident = 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// ---- ours -------------------------------------------------------------------------------

class Bench {
public:
    // The steps depend on each other: the accounts are added before the server starts, the clients
    // need its port, and the recorder is installed before wirelink_start so that the "ok" callback
    // waited for at the end is seen. Any failure ends the program, so a Bench that exists has all
    // its sessions up.
    Bench() {
        UseTemporaryDataHome();
        ProsodyServer::Options options;
        options.logLevel = "warn";
        m_server = std::make_unique<ProsodyServer>(options);
        if (!m_server->AddUser("alice", "secret") || !m_server->AddUser("admin", "secret")) Die("prosody users");
        if (!m_server->Start()) Die(m_server->error().c_str());
        m_control = std::make_unique<TestPeer>("admin", "secret", m_server->port());
        if (!m_control->Login()) Die("control login");
        // The baseline logs in as the same user as ours, so both ask the server for the
        // organisation under the same account.
        m_plain = std::make_unique<PlainClient>("alice", "secret", m_server->port(), "plain");
        if (!m_plain->Login()) {
            std::fprintf(stderr, "error %d auth %d\n", static_cast<int>(m_plain->lastError), static_cast<int>(m_plain->authError()));
            Die("baseline login");
        }
        WirelinkTlsSettings tls;
        tls.allowPlainText = true;
        wirelink_setTlsSettings(tls);
        LinkRecorder::Get().Install();
        UseTestTiming(nullptr);
        ConfigureSession(m_server->port(), "alice@localhost", "alice", "", "secret", "2");
        if (wirelink_start() != 0 || !LinkRecorder::Get().WaitFor("callback", "ok")) Die("session");
    }
    // Both clients and our session end here while the server is still up; m_server is a member and
    // goes only after this body.
    ~Bench() {
        m_plain.reset();
        m_control.reset();
        wirelink_stop();
    }

    // Sends one request to the test module as admin and returns the reply as text. The ids c1, c2
    // and so on tell the replies apart. The attributes go into the XML as they are, so they must
    // come already quoted and escaped.
    std::string Control(const std::string& name, const std::string& attrs, const std::string& type = "set") {
        std::string id = "c" + std::to_string(++m_controls);
        return m_control->Request("<iq type='" + type + "' to='localhost' id='" + id + "'><" + name +
                                      " xmlns='urn:vantro:test' " + attrs + "/></iq>",
                                  id, 120000);
    }
    // The server gets only the path and reads the file itself. A reply without "result" in it
    // counts as a failed load. The page size is set afterwards and holds for ours and the baseline
    // alike.
    void Load(const orgtest::Org& org) {
        std::string path = m_server->folder() + "/org.txt";
        if (!org.Write(path)) Die("org file");
        auto t0 = Clock::now();
        if (Control("orgload", "file='" + path + "'").find("result") == std::string::npos) Die("orgload");
        std::printf("# organisation loaded by the server in %.0f ms\n", Ms(t0, Clock::now()));
        Control("orgset", "pagesize='200' delay='0' omit=''");
    }
    // Reading also clears the log, so each call returns what was asked since the last one. Calls
    // that drop the result are there to empty it before the next measurement.
    std::vector<Asked> Log() {
        return ParseLog(Control("orglog", "user='alice' clear='1'", "get"));
    }

    // loginOK, the forced refresh once the panel is up (as the main
    // program does), until no pass runs any more; ms.
    double Sync(COrgManage* org, bool expectFull, double* toUpdateOk) {
        // Both counts are taken before loginOK; taken later, they could already include the event
        // waited for, and the wait would run into its limit.
        size_t opened = Events::Get().Count("openMainWnd");
        size_t loaded = Events::Get().Count("update_org_ok");
        auto t0 = Clock::now();
        org->loginOK("alice@localhost", "1.0");
        if (!Events::Get().WaitCount("openMainWnd", opened + 1, 60000)) Die("main panel never opened");
        org->StartUpdateOrg();
        // The peak starts again for each sync, from the moment the main panel has opened.
        peakRssKb = CurrentRssKb();
        // Reading /proc costs time that would count as ours, so samples are at least 20 ms apart
        // however often the loops call this.
        auto sample = [&] {
            auto now = Clock::now();
            if (now - lastSample < std::chrono::milliseconds(20)) return;
            lastSample = now;
            peakRssKb = std::max(peakRssKb, CurrentRssKb());
        };
        // Waits in slices of 20 ms to sample memory in between, and gives up after ten minutes. A
        // sync that finds nothing changed is run with expectFull false and skips this wait.
        if (expectFull) {
            while (!Events::Get().WaitCount("update_org_ok", loaded + 1, 20)) {
                sample();
                if (Ms(t0, Clock::now()) > 600000) Die("no update_org_ok");
            }
            if (toUpdateOk) *toUpdateOk = Ms(t0, Clock::now());
        }
        Clock::time_point end;
        for (;;) {
            while (org->IsPassRunning()) {
                sample();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            // The end is taken before the pause, so the pause is not counted: passes over at 5000
            // ms and still over at 5200 ms give 5000. If a pass is running after the pause, the
            // loop waits again and takes a new end, which then includes it.
            end = Clock::now();
            // A pass asked for by a late trigger may still start.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (!org->IsPassRunning()) break;
        }
        return Ms(t0, end);
    }

    // The server's peak resident size (KiB), from its pid file.
    long ServerPeakKb() {
        // VmHWM is the highest resident size over the process's whole life, so later readings can
        // only be equal or higher. Returns 0 when a file or the line cannot be read.
        FILE* f = std::fopen((m_server->folder() + "/prosody.pid").c_str(), "r");
        if (!f) return 0;
        long pid = 0;
        if (std::fscanf(f, "%ld", &pid) != 1) pid = 0;
        std::fclose(f);
        FILE* st = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
        if (!st) return 0;
        char line[256];
        long kb = 0;
        while (std::fgets(line, sizeof line, st))
            if (std::sscanf(line, "VmHWM: %ld", &kb) == 1) break;
        std::fclose(st);
        return kb;
    }

    // Overwritten by each Sync; callers copy it before the next one.
    long peakRssKb = 0;
    Clock::time_point lastSample;
    // Declared before the clients, so it is destroyed after them.
    std::unique_ptr<ProsodyServer> m_server;
    std::unique_ptr<TestPeer> m_control;
    std::unique_ptr<PlainClient> m_plain;
    int m_controls = 0;
};

std::map<std::string, size_t> CountByNs(const std::vector<Asked>& log) {
    std::map<std::string, size_t> out;
    for (auto& a : log) ++out[a.ns];
    return out;
}

void Report(const char* name, double ours, const Replay& base, const std::vector<Asked>& log, long peakKb,
            long rssBeforeKb, long serverPeakKb) {
    bench::Line(name, ours, base.ms);
    // The network share is what is left of the replay's total: 900 ms with 300 ms in SQLite prints
    // 600 ms.
    std::printf("#   %s: IQs=%zu pages=%zu; baseline split: raw SQLite %.0f ms, network and parsing %.0f ms\n",
                name, base.iqs, base.pages, base.sqliteMs, base.ms - base.sqliteMs);
    std::string byNs;
    for (auto& [ns, n] : CountByNs(log)) {
        // Drops the namespace up to its first colon: "a:b:c" asked three times prints " b:c=3".
        // Without a colon, find gives npos, and npos + 1 wraps to 0, so the whole name is printed.
        byNs.append(1, ' ').append(ns, ns.find(':') + 1, std::string::npos);
        byNs.append(1, '=').append(std::to_string(n));
    }
    std::printf("#   %s: requests by kind:%s\n", name, byNs.c_str());
    std::printf("#   %s: our RSS before %ld KiB, peak during the sync %ld KiB; server peak so far %ld KiB\n", name,
                rssBeforeKb, peakKb, serverPeakKb);
    std::fflush(stdout);
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench::TempDataRoot home("vantro-org-bench", "ORG_BENCH_KEEP");
    // The data root is created first and so outlives the bench and the stores made under it.
    Bench b;

    // On average 20 people to a department, which is what makes batch mode and one request per
    // department differ so much in the number of requests.
    orgtest::Spec spec;
    spec.units = 50;
    spec.departments = 5000;
    spec.people = 100000;
    spec.maxDepth = 4;
    spec.levels = 7;
    orgtest::Org org = orgtest::Org::Generate(spec);
    std::printf("# organisation: %zu people, %zu member rows, %zu units, %zu departments, %zu levels\n",
                org.PeopleCount(), org.members.size(), org.Units().size(), org.Departments().size(),
                org.levels.size());
    b.Load(org);
    // Dropped before memory is first read, since the generated company lives in the same process
    // whose resident size is reported.
    org = orgtest::Org();  // the server keeps its own copy

    COrgManage::SetTickSource(nullptr);

    // ---- first sync, batch mode
    std::string storeRoot = home.root() + "first";
    std::filesystem::create_directories(storeRoot + "/Vantro");
    // Set before COrgManage is created, so that its store lands under this folder, where FindStore
    // looks for it later.
    setenv("XDG_DATA_HOME", storeRoot.c_str(), 1);
    // "1" selects batch mode; the last workload sets "0" for one people request per department.
    wirelink_setServerInfo("oa_norvik", "1");
    wirelink_setServerInfo("UPDATE_ORG_TIME", "");
    b.Log();
    long rssBefore = CurrentRssKb();
    CAutoPtr<COrgManage> ours(new COrgManage());
    // Sync waits for events that these two callbacks count, so they must be set before it runs.
    ours->SetMainCallbackFunc(MainCallback);
    ours->SetOrgCallbackFunc(OrgCallback);
    ours->regXm();
    double toUpdateOk = 0;
    double first = b.Sync(ours.get(), true, &toUpdateOk);
    long peakFirst = b.peakRssKb;
    std::vector<Asked> firstLog = b.Log();
    // Listed outside the timed part, as a check that the rows arrived; cleared again so they do
    // not weigh on the next memory readings.
    MemberInfoList rows;
    ours->GetDatabase()->SelectAllMember(rows);
    std::printf("# first sync: update_org_ok after %.0f ms, passes over after %.0f ms; %zu member rows listed\n",
                toUpdateOk, first, rows.size());
    rows.clear();

    std::string store = FindStore(storeRoot);
    if (store.empty()) Die("store file not found");
    // The baseline's tables and indexes are copied from our own store, so a change of our schema
    // carries over to it.
    std::vector<std::string> schema = SchemaOf(store);
    std::string rawFirst = home.root() + "raw-first.db";
    Replay firstBase;
    {
        // One raw store serves both replays, so the second one writes into a filled database, as
        // ours does.
        RawStore raw(rawFirst, schema);
        firstBase = RunBaseline(*b.m_plain, firstLog, raw);
        // Drops the replay's own requests, which would otherwise be read as ours after the next
        // sync.
        b.Log();

        // ---- the second sync: nothing changed
        ours->logout();
        long rssAgain = CurrentRssKb();
        double again = b.Sync(ours.get(), false, nullptr);
        long peakAgain = b.peakRssKb;
        std::vector<Asked> againLog = b.Log();
        Replay againBase = RunBaseline(*b.m_plain, againLog, raw);
        b.Log();
        // Both reports read the server's peak here, after both syncs, so the figure on the first
        // one's line covers the second as well.
        Report("org_first_sync", first, firstBase, firstLog, peakFirst, rssBefore, b.ServerPeakKb());
        Report("org_resync_nochange", again, againBase, againLog, peakAgain, rssAgain, b.ServerPeakKb());
    }
    ours->logout();
    // Released before the next workload takes its starting memory.
    ours = nullptr;

    // ---- first sync, one people request per department
    std::string perRoot = home.root() + "perdept";
    // A new, empty data folder makes this a first sync again; the earlier store stays untouched.
    std::filesystem::create_directories(perRoot + "/Vantro");
    setenv("XDG_DATA_HOME", perRoot.c_str(), 1);
    wirelink_setServerInfo("oa_norvik", "0");
    wirelink_setServerInfo("UPDATE_ORG_TIME", "");
    b.Log();
    long rssBefore2 = CurrentRssKb();
    CAutoPtr<COrgManage> per(new COrgManage());
    per->SetMainCallbackFunc(MainCallback);
    per->SetOrgCallbackFunc(OrgCallback);
    per->regXm();
    double perMs = b.Sync(per.get(), true, nullptr);
    long peakPer = b.peakRssKb;
    std::vector<Asked> perLog = b.Log();
    {
        // A new raw file too, with the schema read from the first store.
        RawStore raw(home.root() + "raw-perdept.db", schema);
        Replay perBase = RunBaseline(*b.m_plain, perLog, raw);
        Report("org_first_sync_perdept", perMs, perBase, perLog, peakPer, rssBefore2, b.ServerPeakKb());
    }
    per->logout();
    per = nullptr;
    return 0;
}
