// What the client costs while nobody uses it. Ours is the real program (the
// page driver: the main program with the GTK backend and the pages in
// WebKit) under Xvfb on the demo company of 50 people: the user logs in
// through the login page, opens the organisation tree and one chat from the
// panel's search, then leaves it alone. After 10 s of settling, the CPU
// time (user + system) of the program and every process below it (WebKit's
// web and network processes) is summed over 60 s.
// Baseline, in the same run on the same X server and over the same 60 s
// after the same settling: five copies of a minimal program of the same
// GTK and WebKitGTK with the client's WebKit settings, each showing one of
// our pages (jy_index.html) in one 800 x 600 window (page_baseline). Its
// figure is the median copy's, and the copies' spread is printed: a copy
// spends its CPU in bursts (WebKit's collector), so shorter readings of
// one copy would not do, and readings taken at another time than ours
// would meet another load of a shared computer.
// Then a third person writes one message, which stays unread (a tab of its
// own in the chat window, the panel's recent list, the tray's blink), and
// after the same 10 s the program is measured again over the same 60 s;
// its baseline is the program itself with nothing unread.
// Prints, in ms of CPU per minute:
//   bench idle_cpu: ours=<ms> baseline=<ms> ratio=<ours/baseline>
//   spread idle_cpu: ratio=... low=... high=... target=2.00
//   bench idle_cpu_unread: ours=<ms> baseline=<ms> ratio=<ours/baseline>
// and "#" lines with the copies, the threads that ran most and how often
// each woke.
//
//   idle_bench [SECONDS]     another measuring time (60 by default)
#include "DesktopBench.h"

namespace {

using namespace deskbench;

// Every thread of a process tree, read from /proc/PID/task/TID/schedstat:
// its time on a CPU in ns and the times it was put on one (its wake-ups).
struct ThreadTime {
    std::string name;  // "process/thread"
    double ns = 0;
    double runs = 0;
};

std::map<pid_t, ThreadTime> Threads(pid_t root) {
    std::map<pid_t, ThreadTime> out;
    for (const Proc& p : Tree(root)) {
        const std::string task = "/proc/" + std::to_string(p.pid) + "/task";
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(task, ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec)) {
            const pid_t tid = std::atoi(it->path().filename().c_str());
            std::istringstream stat(ReadText(it->path().string() + "/schedstat"));
            ThreadTime t;
            double waited = 0;
            if (tid <= 0 || !(stat >> t.ns >> waited >> t.runs)) continue;
            std::string comm = ReadText(it->path().string() + "/comm");
            if (!comm.empty() && comm.back() == '\n') comm.pop_back();
            t.name = p.name + "/" + comm;
            out[tid] = t;
        }
    }
    return out;
}

// Watches trees for a while, all over the same time, sampling each second
// so that a thread that ends meanwhile keeps what it used until its last
// sample.
struct Watch {
    double ms = 0;  // CPU over the whole time
    std::vector<ThreadTime> threads;  // what each thread used, most first
};

std::vector<Watch> Measure(const std::vector<pid_t>& roots, int seconds) {
    std::vector<std::map<pid_t, ThreadTime>> start, last;
    for (pid_t root : roots) start.push_back(Threads(root));
    last = start;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (auto next = Clock::now() + std::chrono::seconds(1); next <= end; next += std::chrono::seconds(1)) {
        std::this_thread::sleep_until(next);
        for (size_t i = 0; i < roots.size(); ++i)
            for (auto& [tid, t] : Threads(roots[i])) last[i][tid] = t;
    }
    std::vector<Watch> out(roots.size());
    for (size_t i = 0; i < roots.size(); ++i) {
        Watch& w = out[i];
        for (auto& [tid, t] : last[i]) {
            ThreadTime used = t;
            if (auto s = start[i].find(tid); s != start[i].end()) {
                used.ns -= s->second.ns;
                used.runs -= s->second.runs;
            }
            w.ms += used.ns / 1e6;
            if (used.runs > 0) w.threads.push_back(used);
        }
        std::sort(w.threads.begin(), w.threads.end(),
                  [](const ThreadTime& a, const ThreadTime& b) { return a.ns > b.ns; });
    }
    return out;
}

void Describe(const char* who, const Watch& w, int seconds) {
    std::printf("# %s: %.0f ms CPU in %d s;", who, w.ms, seconds);
    for (size_t i = 0; i < w.threads.size() && i < 12; ++i)
        std::printf(" %s %.1f ms %.0f wake-ups;", w.threads[i].name.c_str(), w.threads[i].ns / 1e6, w.threads[i].runs);
    std::printf("\n");
}

constexpr int kSettleSeconds = 10;
constexpr int kBaselines = 5;
// The target: ours at most this many times the baseline.
constexpr double kTarget = 2.0;

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (argc > 2 || seconds <= 0) {
        std::fprintf(stderr, "usage: idle_bench [SECONDS]\n");
        return 2;
    }
    return Main("idle_bench", [&](Run& run) {
        std::vector<Watch> watched;
        Watch unread;
        std::vector<pid_t> baselines;
        try {
            Demo demo(run, 50);
            ClientDriver d("bench", run.root + "/client", "");
            PrepareClient(run, demo, d.home(), d);
            if (!d.Start(60000)) Die("the program did not start: " + d.Log());
            LogInAndOpenChat(d, demo, 50, Clock::now());
            for (int i = 0; i < kBaselines; ++i)
                baselines.push_back(StartBaseline(run, run.root + "/baseline-" + std::to_string(i), "jy_index.html"));
            std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
            std::vector<pid_t> roots{d.pid()};
            roots.insert(roots.end(), baselines.begin(), baselines.end());
            watched = Measure(roots, seconds);
            // The unread reading compares the program with itself.
            for (pid_t& pid : baselines) Stop(pid);

            // One message of a third person, unread.
            const std::string third = demo.Login(2);
            if (third.empty()) Die("the demo company has no third person");
            const std::string me = demo.info("user1") + "@localhost";
            demo.Deliver(me, third + "@localhost",
                         "<message type='chat' id='idle-unread-1'><body>Are you there?</body></message>");
            const std::string badge = "(function () { var b = document.querySelector(" +
                                      Quote("#recentList li[data-id=\"" + third + "@localhost\"] .badge") +
                                      "); return b ? b.textContent : ''; })()";
            if (!WaitUntil([&] { return Eval(d, "jy_index.html", badge) == "1"; }, 60000))
                Die("the message never showed unread on the panel: " +
                    Eval(d, "jy_index.html", "document.getElementById('recentList').innerHTML"));
            std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
            unread = Measure({d.pid()}, seconds).front();
            if (Eval(d, "jy_index.html", badge) != "1") Die("the message did not stay unread");
            if (const int code = d.Stop(); code != 0) std::printf("# the program ended with %d: %s\n", code, d.Log().c_str());
        } catch (...) {
            for (pid_t& pid : baselines) Stop(pid);
            throw;
        }

        const double perMinute = 60.0 / seconds;
        Readings ours, base;
        ours.values.push_back(watched[0].ms * perMinute);
        for (size_t i = 1; i < watched.size(); ++i) base.values.push_back(std::max(watched[i].ms * perMinute, 1.0));
        std::vector<size_t> copies;
        for (size_t i = 1; i < watched.size(); ++i) copies.push_back(i);
        std::sort(copies.begin(), copies.end(), [&](size_t a, size_t b) { return watched[a].ms < watched[b].ms; });
        Describe("ours", watched[0], seconds);
        Describe("ours, one message unread", unread, seconds);
        Describe("baseline, its median copy", watched[copies[copies.size() / 2]], seconds);
        std::printf("# baseline: ms per minute %s\n", base.Describe().c_str());
        std::printf("bench idle_cpu: ours=%.0f baseline=%.0f ratio=%.2f\n", ours.median(), base.median(),
                    ours.median() / base.median());
        SpreadLine("idle_cpu", ours, base, kTarget);
        std::printf("bench idle_cpu_unread: ours=%.0f baseline=%.0f ratio=%.2f\n", unread.ms * perMinute,
                    watched[0].ms * perMinute, unread.ms / std::max(watched[0].ms, 1.0));
    });
}
