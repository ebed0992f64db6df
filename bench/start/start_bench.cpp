// How long the client takes to appear. Ours is the real program (the page
// driver: the main program with the GTK backend and the pages in WebKit)
// under Xvfb, in the home the demo company's profile made for its first
// user: from its exec to the login window shown at its size (an X client
// of the bench sees the window mapped) with its page loaded (the driver
// reports the view's load finishing, after the page's first calls).
// Baseline, in the same run on the same X server: a minimal program of the
// same GTK and WebKitGTK with the client's WebKit settings showing the same
// page (login.html) in a window of the login window's size (page_baseline),
// from its exec to its window mapped with the page loaded.
// Cold is the first start of each (after the build, a new home); warm the
// median of the next five, taken in turns with the other side's.
// Prints, in ms:
//   bench start_login_cold: ours=<ms> baseline=<ms> ratio=<ours/baseline>
//   bench start_login: ours=<ms> baseline=<ms> ratio=...   (warm)
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <mutex>

#include "DesktopBench.h"

namespace {

using namespace deskbench;

constexpr int kWarmStarts = 5;
// The login window's size (a window this large is the one shown).
constexpr int kWidth = 430, kHeight = 335;

// An X client of the bench: the first moment a top-level window at least
// the login window's size is mapped, since the last Reset.
class WindowWatch {
public:
    explicit WindowWatch(const std::string& display) {
        d_ = XOpenDisplay(display.c_str());
        if (!d_) Die("the bench could not open " + display);
        XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask);
        XFlush(d_);
        thread_ = std::thread([this] { Loop(); });
    }
    ~WindowWatch() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(d_);
    }
    void Reset() {
        std::lock_guard<std::mutex> g(m_);
        shownMs_ = -1;
    }
    // The moment (CLOCK_MONOTONIC ms), or -1 after ms.
    double WaitShown(int ms) {
        double at = -1;
        WaitUntil([&] {
            std::lock_guard<std::mutex> g(m_);
            at = shownMs_;
            return at >= 0;
        }, ms, 5);
        return at;
    }

private:
    struct Top {
        int width = 0, height = 0;
        bool mapped = false;
    };
    void Loop() {
        pollfd p{ConnectionNumber(d_), POLLIN, 0};
        while (!stop_) {
            if (!XPending(d_) && poll(&p, 1, 100) <= 0) continue;
            while (XPending(d_)) {
                XEvent e;
                XNextEvent(d_, &e);
                const double now = MonotonicMs();
                std::lock_guard<std::mutex> g(m_);
                if (e.type == CreateNotify) {
                    tops_[e.xcreatewindow.window] = Top{e.xcreatewindow.width, e.xcreatewindow.height, false};
                } else if (e.type == ConfigureNotify) {
                    tops_[e.xconfigure.window].width = e.xconfigure.width;
                    tops_[e.xconfigure.window].height = e.xconfigure.height;
                } else if (e.type == MapNotify) {
                    tops_[e.xmap.window].mapped = true;
                } else if (e.type == UnmapNotify) {
                    tops_[e.xunmap.window].mapped = false;
                } else if (e.type == DestroyNotify) {
                    tops_.erase(e.xdestroywindow.window);
                    continue;
                } else {
                    continue;
                }
                if (shownMs_ >= 0) continue;
                for (auto& [w, t] : tops_)
                    if (t.mapped && t.width >= kWidth && t.height >= kHeight) shownMs_ = now;
            }
        }
    }

    Display* d_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::map<Window, Top> tops_;
    double shownMs_ = -1;
};

// The moment the line "<word> <ms>" names in a log, or -1 after ms.
double MomentInLog(const std::string& log, const std::string& word, int ms) {
    double at = -1;
    WaitUntil([&] {
        std::istringstream in(ReadText(log));
        std::string w;
        double moment = 0;
        while (in >> w >> moment)
            if (w == word) {
                at = moment;
                return true;
            }
        return false;
    }, ms, 5);
    return at;
}

// A start's time (ms) and the CPU its processes used by then (ms), with
// each process's share ("name ms, ...").
struct Start {
    double ms = 0, cpuMs = 0;
    std::string byProcess;
};

Start Took(double ms, pid_t root) {
    Start s{ms, 0, ""};
    for (const Proc& p : Tree(root)) {
        s.cpuMs += p.cpuMs;
        s.byProcess += (s.byProcess.empty() ? "" : ", ") + p.name + " " + std::to_string(int(p.cpuMs + 0.5));
    }
    return s;
}

Start StartOurs(ClientDriver& d, WindowWatch& x) {
    x.Reset();
    const size_t from = d.ReportCount();
    const double t0 = MonotonicMs();
    if (!d.Start(60000)) Die("the program did not start: " + d.Log());
    const int at = d.WaitFor([](const ClientDriver::Fields& f) {
        return f.size() == 3 && f[0] == "loaded" && f[1] == "login.html";
    }, 60000, from);
    if (at < 0) Die("the login page never loaded: " + d.Log());
    const double loaded = std::atof(d.Reports()[size_t(at)][2].c_str());
    const double shown = x.WaitShown(60000);
    if (shown < 0) Die("the login window was never shown");
    const Start start = Took(std::max(loaded, shown) - t0, d.pid());
    if (from == 0) {
        // The first start: what else loaded by then, and when.
        std::string pages;
        const auto reports = d.Reports();
        for (size_t i = from; i < reports.size(); ++i)
            if (reports[i].size() == 3 && reports[i][0] == "loaded")
                pages += " " + reports[i][1] + " " + std::to_string(int(std::atof(reports[i][2].c_str()) - t0));
        std::printf("# ours, cold: shown %d ms; pages loaded (ms):%s\n", int(shown - t0), pages.c_str());
    }
    if (const int code = d.Stop(); code != 0) std::printf("# the program ended with %d: %s\n", code, d.Log().c_str());
    return start;
}

Start StartBaseline(const Run& run, WindowWatch& x, const std::string& home) {
    x.Reset();
    std::vector<std::string> env = MakeHome(home);
    env.insert(env.end(), {"DISPLAY=" + run.display, "NO_AT_BRIDGE=1"});
    const std::string log = home + "/baseline.log";
    std::filesystem::remove(log);
    const double t0 = MonotonicMs();
    pid_t pid = Spawn({run.baseline, run.programDir + "/html/login.html", std::to_string(kWidth),
                       std::to_string(kHeight)},
                      log, env);
    const double loaded = pid > 0 ? MomentInLog(log, "loaded", 60000) : -1;
    const double shown = x.WaitShown(60000);
    const Start start = pid > 0 ? Took(std::max(loaded, shown) - t0, pid) : Start{};
    Stop(pid);
    if (loaded < 0 || shown < 0) Die("the baseline never showed its page: " + ReadText(log));
    return start;
}

// "ms/cpu ms ...", cold first.
std::string List(const std::vector<Start>& v) {
    std::string out;
    for (const Start& s : v)
        out += (out.empty() ? "" : " ") + std::to_string(int(s.ms + 0.5)) + "/" + std::to_string(int(s.cpuMs + 0.5));
    return out;
}

double WarmMedian(const std::vector<Start>& v) {
    std::vector<double> warm;
    for (size_t i = 1; i < v.size(); ++i) warm.push_back(v[i].ms);
    return Median(warm);
}

}  // namespace

int main() {
    return Main("start_bench", [](Run& run) {
        Demo demo(run, 50);
        WindowWatch x(run.display);
        ClientDriver d("bench", run.root + "/client", "");
        PrepareClient(run, demo, d.home(), d);
        std::vector<Start> ours, base;
        for (int i = 0; i <= kWarmStarts; ++i) {
            ours.push_back(StartOurs(d, x));
            base.push_back(StartBaseline(run, x, run.root + "/baseline"));
        }
        std::printf("# starts (ms / CPU ms by then), cold first: ours %s; baseline %s\n", List(ours).c_str(),
                    List(base).c_str());
        std::printf("# CPU ms by process at the last start: ours %s; baseline %s\n", ours.back().byProcess.c_str(),
                    base.back().byProcess.c_str());
        std::printf("bench start_login_cold: ours=%.0f baseline=%.0f ratio=%.2f\n", ours[0].ms, base[0].ms,
                    ours[0].ms / base[0].ms);
        const double warmOurs = WarmMedian(ours), warmBase = WarmMedian(base);
        std::printf("bench start_login: ours=%.0f baseline=%.0f ratio=%.2f\n", warmOurs, warmBase, warmOurs / warmBase);
    });
}
