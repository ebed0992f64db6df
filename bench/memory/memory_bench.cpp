// The client's memory as a user's desktop carries it all day. Ours is the
// real program (the page driver: the main program with the GTK backend and
// the pages in WebKit) under Xvfb against the demo company
// (vantro_demo_server) with 50 and with 100,000 people: the user logs in
// through the login page, opens the organisation tree and one chat from the
// panel's search; once the program and its children are quiet, the PSS and
// RSS of the program and every process below it (WebKit's web and network
// processes) are summed from /proc/PID/smaps_rollup.
// Baseline, measured in the same run on the same X server: a minimal
// program of the same GTK and WebKitGTK, with the WebKit settings the
// client runs its pages with, showing one of our pages (jy_index.html) in
// one 800 x 600 window (page_baseline); and the same program with WebKit's
// own defaults, the unfair baseline of earlier figures, on a "#" line.
// Each side, once settled, is read seven times two seconds apart and
// counts as the median: the PSS of a library's pages is shared out among
// every program of the computer mapping them, so it moves whenever another
// one (another WebKit program above all) starts or ends.
// Prints, PSS in MiB:
//   bench client_memory_50: ours=<MiB> baseline=<MiB> ratio=<ours/baseline>
//   spread client_memory_50: ratio=... low=... high=... target=1.50
//   bench client_memory_100k: ...
// and "#" lines with the readings' spread, the RSS, each process, and the
// private anonymous memory (Pss_Anon), which no other program moves.
//
//   memory_bench [50] [100k]     the sizes to run (both by default)
#include "DesktopBench.h"

namespace {

using namespace deskbench;

struct Usage {
    double pssKb = 0, rssKb = 0, anonKb = 0;
    std::vector<std::string> parts;  // "name pss/rss MiB"
};

// The targets: ours at most these times the baseline.
constexpr double kTarget50 = 1.5;
constexpr double kTarget100k = 2.0;
constexpr int kReadings = 7;
constexpr auto kReadingGap = std::chrono::seconds(2);

double MiB(double kb) { return kb / 1024.0; }

std::string Fixed(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

Usage Measure(pid_t root) {
    Usage u;
    for (const Proc& p : Tree(root)) {
        std::istringstream in(ReadText("/proc/" + std::to_string(p.pid) + "/smaps_rollup"));
        std::string key;
        double value = 0, pss = 0, rss = 0, anon = 0;
        std::string unit;
        while (in >> key) {
            if ((key == "Rss:" || key == "Pss:" || key == "Pss_Anon:") && in >> value >> unit) {
                (key == "Rss:" ? rss : key == "Pss:" ? pss : anon) = value;
            } else {
                std::string rest;
                std::getline(in, rest);
            }
        }
        u.pssKb += pss;
        u.rssKb += rss;
        u.anonKb += anon;
        u.parts.push_back(p.name + " " + Fixed(MiB(pss)) + "/" + Fixed(MiB(rss)));
    }
    return u;
}

std::string Describe(const Usage& u) {
    std::string out = std::to_string(u.parts.size()) + " processes, PSS " + Fixed(MiB(u.pssKb)) + " MiB, RSS " +
                      Fixed(MiB(u.rssKb)) + " MiB (PSS/RSS:";
    for (const std::string& p : u.parts) out += " " + p + ";";
    out.back() = ')';
    return out;
}

// A settled tree read kReadings times: PSS and Pss_Anon in MiB, and the
// reading whose PSS is the median, to describe.
struct Settled {
    Readings pss, anon;
    Usage shown;
};

Settled ReadSettled(pid_t root) {
    Settled s;
    std::vector<Usage> all;
    for (int i = 0; i < kReadings; ++i) {
        if (i > 0) std::this_thread::sleep_for(kReadingGap);
        all.push_back(Measure(root));
        s.pss.values.push_back(MiB(all.back().pssKb));
        s.anon.values.push_back(MiB(all.back().anonKb));
    }
    for (const Usage& u : all)
        if (MiB(u.pssKb) == s.pss.median()) s.shown = u;
    return s;
}

// Ours: log in through the login page, open the tree and one chat, measure.
Settled Ours(const Run& run, int people) {
    Demo demo(run, people);
    ClientDriver d("bench", run.root + "/client-" + std::to_string(people), "");
    PrepareClient(run, demo, d.home(), d);
    if (!d.Start(60000)) Die("the program did not start: " + d.Log());
    LogInAndOpenChat(d, demo, people, Clock::now());
    if (!WaitQuiet(d.pid(), 600000)) std::printf("# %d people: never quiet; measured anyway\n", people);
    Settled u = ReadSettled(d.pid());
    const auto stop0 = Clock::now();
    if (const int code = d.Stop(); code != 0)
        std::printf("# the program ended with %d after %.1f s: %s\n", code, Seconds(stop0, Clock::now()), d.Log().c_str());
    return u;
}

Settled Baseline(const Run& run, bool webkitDefaults) {
    const std::string home = run.root + (webkitDefaults ? "/baseline-defaults" : "/baseline");
    pid_t pid = StartBaseline(run, home, "jy_index.html", webkitDefaults);
    if (!WaitQuiet(pid, 120000)) std::printf("# the baseline was never quiet; measured anyway\n");
    Settled u = ReadSettled(pid);
    Stop(pid);
    return u;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "50") == 0) {
            sizes.push_back(50);
        } else if (std::strcmp(argv[i], "100k") == 0) {
            sizes.push_back(100000);
        } else {
            std::fprintf(stderr, "usage: memory_bench [50] [100k]\n");
            return 2;
        }
    }
    if (sizes.empty()) sizes = {50, 100000};
    return Main("memory_bench", [&](Run& run) {
        for (int people : sizes) {
            const Settled ours = Ours(run, people);
            // Right after ours: PSS shares the libraries' pages among every
            // process of the computer that maps them, so both are taken alike.
            const Settled base = Baseline(run, false);
            const Settled plain = Baseline(run, true);
            const std::string label = people == 50 ? "50" : "100k";
            const std::string name = "client_memory_" + label;
            std::printf("# %s: %s\n", name.c_str(), Describe(ours.shown).c_str());
            std::printf("# baseline: %s\n", Describe(base.shown).c_str());
            std::printf("# with WebKit's defaults: %s; ours to it: ratio=%.2f\n", Describe(plain.shown).c_str(),
                        ours.pss.median() / plain.pss.median());
            std::printf("# %s: PSS MiB ours %s, baseline %s\n", name.c_str(), ours.pss.Describe().c_str(),
                        base.pss.Describe().c_str());
            std::printf("# %s: private anonymous MiB ours %s, baseline %s: ratio=%.2f\n", name.c_str(),
                        ours.anon.Describe().c_str(), base.anon.Describe().c_str(),
                        ours.anon.median() / base.anon.median());
            std::printf("bench %s: ours=%.1f baseline=%.1f ratio=%.2f\n", name.c_str(), ours.pss.median(),
                        base.pss.median(), ours.pss.median() / base.pss.median());
            SpreadLine(name.c_str(), ours.pss, base.pss, people == 50 ? kTarget50 : kTarget100k);
        }
    });
}
