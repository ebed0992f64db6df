// Shared by the benchmarks of the real program on a display (memory, idle
// CPU, start-up): programs and their process trees under /proc, a private
// Xvfb, the demo company, a client home, the user's way through the pages,
// and the baseline program (page_baseline: the least a GTK and WebKitGTK
// program needs to show one page, with the client's WebKit settings).
// Each benchmark is built by vantro_desktop_bench (bench/CMakeLists.txt),
// which names the programs below.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ClientDriver.h"

extern char** environ;

namespace deskbench {

using Clock = std::chrono::steady_clock;
using e2e::ClientDriver;

// Unwinds to main, so that every server and program started is stopped.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] inline void Die(const std::string& what) { throw Failure(what); }

inline double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// CLOCK_MONOTONIC in ms: the clock steady_clock reads, and the one the
// programs print their moments in.
inline double MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Several readings of one figure, taken while nothing else of the run
// changes: the figure is their median, their spread the lowest and highest.
struct Readings {
    std::vector<double> values;

    double median() const { return Median(values); }
    double low() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
    double high() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
    // "176.8 (median of 7, 128.9 to 178.4)"
    std::string Describe() const {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%.1f (median of %zu, %.1f to %.1f)", median(), values.size(), low(), high());
        return buf;
    }
};

// The line scripts/bench reads for a ratio held to a target ("at most"):
//   spread <name>: ratio=<r> low=<r> high=<r> target=<t>
// low and high are the ratio at the far ends of both sides' readings
// (ours lowest over the baseline highest, and the other way round). When
// the target lies between them the run's readings moved more than the
// ratio's margin to its target, and scripts/bench warns.
inline void SpreadLine(const char* name, const Readings& ours, const Readings& base, double target) {
    std::printf("spread %s: ratio=%.3f low=%.3f high=%.3f target=%.2f\n", name, ours.median() / base.median(),
                ours.low() / base.high(), ours.high() / base.low(), target);
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool WaitUntil(const std::function<bool()>& pred, int ms, int stepMs = 100) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return pred();
}

// A program with its output in a log file and these variables added (or
// replacing those of the same name); keepFd stays open in the child.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& log,
                   const std::vector<std::string>& extraEnv = {}, int keepFd = -1) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        bool replaced = false;
        for (const std::string& x : extraEnv)
            if (v.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
        if (!replaced) env.push_back(v);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& v : env) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    if (keepFd >= 0) posix_spawn_file_actions_adddup2(&files, keepFd, keepFd);  // clears close-on-exec
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0].c_str(), &files, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

inline void Stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}

inline std::map<std::string, std::string> ReadInfo(const std::string& path) {
    std::map<std::string, std::string> values;
    std::istringstream in(ReadText(path));
    std::string line;
    while (std::getline(in, line))
        if (line.find('=') != std::string::npos) values[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    return values;
}

// A JavaScript string literal of a text.
inline std::string Quote(const std::string& text) {
    std::string out = "'";
    for (unsigned char c : text) {
        if (c == '\'' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "'";
}

// ------------------------------------------------------------ /proc
struct Proc {
    pid_t pid = 0, parent = 0;
    std::string name;
    double cpuMs = 0;  // user + system
};

inline bool ReadProc(pid_t pid, Proc* out) {
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');  // the name may hold spaces
    if (open == std::string::npos || close == std::string::npos) return false;
    unsigned long utime = 0, stime = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%*c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &parent, &utime,
                    &stime) != 3)
        return false;
    out->pid = pid;
    out->parent = parent;
    out->name = stat.substr(open + 1, close - open - 1);
    out->cpuMs = double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    return true;
}

// The process and everything below it.
inline std::vector<Proc> Tree(pid_t root) {
    std::vector<Proc> all;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            const pid_t pid = std::atoi(e->d_name);
            Proc p;
            if (pid > 0 && ReadProc(pid, &p)) all.push_back(p);
        }
        closedir(d);
    }
    std::vector<Proc> tree;
    std::set<pid_t> in{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const Proc& p : all)
            if (!in.count(p.pid) && in.count(p.parent)) grew = in.insert(p.pid).second;
    }
    for (const Proc& p : all)
        if (in.count(p.pid)) tree.push_back(p);
    return tree;
}

inline double TreeCpuMs(pid_t root) {
    double sum = 0;
    for (const Proc& p : Tree(root)) sum += p.cpuMs;
    return sum;
}

// Waits until the tree used less than 2% of one core over 3 seconds (at
// most maxMs); false when it never got there.
inline bool WaitQuiet(pid_t root, int maxMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(maxMs);
    double last = TreeCpuMs(root);
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double now = TreeCpuMs(root);
        if (now - last < 60) return true;
        last = now;
    }
    return false;
}

// ------------------------------------------------------------ X server
class XServer {
public:
    ~XServer() { Stop(); }
    void Start(const std::string& log) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) Die("pipe");
        pid_ = Spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                      "-nolisten", "tcp"},
                     log, {}, fds[1]);
        close(fds[1]);
        std::string number;
        char c;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) Die("Xvfb did not start: " + ReadText(log));
        name_ = ":" + number;
    }
    void Stop() { deskbench::Stop(pid_); }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// ------------------------------------------------------------ the run
struct Run {
    std::string root;  // a temporary folder for everything of the run
    std::string programDir = DESKTOP_BENCH_PROGRAM_DIR;
    std::string pageDriver = DESKTOP_BENCH_PAGE_DRIVER;
    std::string demoServer = DESKTOP_BENCH_DEMO_SERVER;
    std::string demoProfile = DESKTOP_BENCH_DEMO_PROFILE;
    std::string baseline = DESKTOP_BENCH_BASELINE;
    std::string display;
};

// A home of its own under the run's folder; the variables that point there.
inline std::vector<std::string> MakeHome(const std::string& home) {
    for (const char* sub : {"home", "data", "config", "run", "cache"})
        std::filesystem::create_directories(home + "/" + sub);
    chmod((home + "/run").c_str(), 0700);
    return {"HOME=" + home + "/home", "XDG_DATA_HOME=" + home + "/data", "XDG_CONFIG_HOME=" + home + "/config",
            "XDG_RUNTIME_DIR=" + home + "/run", "XDG_CACHE_HOME=" + home + "/cache", "LANG=C"};
}

// The demo company with that many people, until destroyed.
class Demo {
public:
    Demo(const Run& run, int people) : folder_(run.root + "/demo-" + std::to_string(people)) {
        std::filesystem::create_directories(folder_);
        const auto t0 = Clock::now();
        pid_ = Spawn({run.demoServer, "--folder", folder_, "--members", std::to_string(people), "--control",
                      folder_ + "/control"},
                     folder_ + ".log");
        // A server that ended (a failed start) is not waited for.
        bool ended = false;
        if (pid_ <= 0 || !WaitUntil([&] {
                int status = 0;
                ended = ended || waitpid(pid_, &status, WNOHANG) == pid_;
                return ended || !ReadInfo(folder_ + "/demo.info")["pid"].empty();
            }, 1800000, 500) || ended) {
            if (ended) pid_ = -1;
            Die("the demo server did not start: " + ReadText(folder_ + ".log"));
        }
        info_ = ReadInfo(folder_ + "/demo.info");
        std::printf("# demo company of %d people up in %.0f s\n", people, Seconds(t0, Clock::now()));
    }
    ~Demo() { deskbench::Stop(pid_); }
    std::string info(const char* key) { return info_[key]; }
    const std::string& folder() const { return folder_; }
    // The login of the n-th person of the company (0 is user1), "" past the last.
    std::string Login(size_t n) const {
        std::istringstream people(ReadText(folder_ + "/people.txt"));
        std::string line;
        for (size_t i = 0; std::getline(people, line); ++i)
            if (i == n) return line.substr(0, line.find('\t'));
        return std::string();
    }
    // The server pushes the message stanza to every session of a bare JID,
    // sent by from, as the demo's control socket does for the tests; dies
    // when it cannot.
    void Deliver(const std::string& to, const std::string& from, const std::string& stanza) {
        const std::string file = folder_ + "/order-" + std::to_string(++orders_);
        if (!(std::ofstream(file, std::ios::binary) << stanza)) Die("cannot write " + file);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (folder_ + "/control").c_str());
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        std::string answer;
        if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            const std::string line = "deliver " + to + " " + from + " " + file + "\n";
            char c;
            if (write(fd, line.data(), line.size()) == ssize_t(line.size()))
                while (read(fd, &c, 1) == 1 && c != '\n') answer += c;
        }
        if (fd >= 0) close(fd);
        if (answer != "ok") Die("the demo server did not deliver: " + (answer.empty() ? "no answer" : answer));
    }

private:
    std::string folder_;
    pid_t pid_ = -1;
    int orders_ = 0;
    std::map<std::string, std::string> info_;
};

// A client home whose jy.cfg names the demo server (as scripts/run makes
// it), and the page driver set to start there on the run's display.
inline void PrepareClient(const Run& run, Demo& demo, const std::string& home, ClientDriver& d) {
    const std::vector<std::string> env = MakeHome(home);
    const pid_t profile = Spawn({run.demoProfile, "--info", demo.folder() + "/demo.info", "--user", demo.info("user1")},
                                home + "/profile.log", env);
    int status = 0;
    if (profile <= 0 || waitpid(profile, &status, 0) != profile || status != 0)
        Die("the demo profile failed: " + ReadText(home + "/profile.log"));
    d.SetProgram(run.pageDriver);
    d.SetEnvironment({"DISPLAY=" + run.display, "VANTRO_BACKEND=gtk", "NO_AT_BRIDGE=1", "LANG=C"});
}

inline std::string Eval(ClientDriver& d, const std::string& page, const std::string& expression) {
    return d.Order("eval", {page, expression}, "ret", 30000);
}

// The user's way: the login page filled in and sent, the main panel shown,
// the organisation tree with its first unit open, one chat opened from the
// panel's search. Prints how long each took from t0.
inline void LogInAndOpenChat(ClientDriver& d, Demo& demo, int people, Clock::time_point t0) {
    if (!WaitUntil([&] { return Eval(d, "login.html", "!!document.getElementById('loginForm').onsubmit") == "true"; },
                   60000))
        Die("no login page: " + d.Log());
    Eval(d, "login.html",
         "(function () { document.getElementById('name').value = " + Quote(demo.info("user1")) +
             "; document.getElementById('password').value = " + Quote(demo.info("password")) +
             "; document.getElementById('btnLogin').click(); return 1; })()");
    if (!WaitUntil([&] { return !Eval(d, "jy_index.html", "document.getElementById('myName').textContent").empty(); },
                   900000, 500))
        Die("the panel never showed: " + d.Log());
    if (!WaitUntil([&] { return d.Visible("MainPanelWnd") == "1"; }, 60000)) Die("the panel is not shown");
    std::printf("# %d people: logged in after %.1f s\n", people, Seconds(t0, Clock::now()));

    // The organisation tree with its first unit open.
    Eval(d, "jy_index.html", "document.getElementById('tabOrg').click()");
    if (!WaitUntil([&] { return Eval(d, "jy_index.html", "document.querySelectorAll('#orgTree .node').length") != "0"; },
                   300000, 250))
        Die("the tree stays empty");
    // Every unit opened with a click (again when the tree was drawn anew
    // meanwhile), until one shows its departments.
    const std::string openUnit =
        "(function () { var open = document.querySelector('#orgTree > li > ul:not(.hidden):not(:empty)');"
        " if (open) return open.children.length;"
        " document.querySelectorAll('#orgTree > li:not([data-clicked])').forEach(function (li) {"
        "   li.setAttribute('data-clicked', '1'); if (li.querySelector('ul.hidden')) li.firstChild.click(); });"
        " return 0; })()";
    if (!WaitUntil([&] { return std::atoi(Eval(d, "jy_index.html", openUnit).c_str()) > 0; }, 120000, 500))
        Die("the first unit never opened: " + Eval(d, "jy_index.html", "document.getElementById('orgTree').outerHTML"));

    // One chat, found by name and opened with a double click.
    const std::string name = demo.info("name2");
    const std::string row = "Array.prototype.find.call(document.querySelectorAll('#searchList li'), function (li) {"
                            " var n = li.querySelector('.name'); return n && n.textContent === " + Quote(name) + "; })";
    bool found = false;
    for (int tries = 0; tries < 60 && !found; ++tries) {
        Eval(d, "jy_index.html",
             "(function (s) { s.value = " + Quote(name) + "; s.dispatchEvent(new Event('input')); return 1; })"
             "(document.getElementById('search'))");
        found = WaitUntil([&] { return Eval(d, "jy_index.html", "!!" + row) == "true"; }, 3000);
    }
    if (!found) Die("the search never found " + name);
    Eval(d, "jy_index.html", row + ".dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))");
    if (!WaitUntil([&] { return Eval(d, "dialog.html", "document.getElementById('headName').textContent") == name; },
                   60000))
        Die("the chat never opened: " + Eval(d, "dialog.html", "document.getElementById('headName').textContent") +
            " " + d.Log());
    std::printf("# %d people: tree and chat open after %.1f s\n", people, Seconds(t0, Clock::now()));
}

// The baseline program showing one of our pages in an 800 x 600 window, in
// a home of its own; its pid once it printed "loaded" (the page is in).
// webkitDefaults: WebKit as it comes instead of the client's settings.
inline pid_t StartBaseline(const Run& run, const std::string& home, const std::string& page,
                           bool webkitDefaults = false) {
    std::vector<std::string> env = MakeHome(home);
    env.insert(env.end(), {"DISPLAY=" + run.display, "NO_AT_BRIDGE=1"});
    const std::string log = home + "/baseline.log";
    std::vector<std::string> argv{run.baseline, run.programDir + "/html/" + page, "800", "600"};
    if (webkitDefaults) argv.insert(argv.begin() + 1, "--webkit-defaults");
    pid_t pid = Spawn(argv, log, env);
    if (pid <= 0 || !WaitUntil([&] { return ReadText(log).find("loaded") != std::string::npos; }, 60000, 20))
        Die("the baseline never loaded its page: " + ReadText(log));
    return pid;
}

// A benchmark's main: a private X server, a temporary folder kept only
// with DESKTOP_BENCH_KEEP set, failures reported with where the logs are.
// DESKTOP_BENCH_PROGRAM names another program folder holding the page
// driver (a copy of an earlier build, to compare before and after).
inline int Main(const char* name, const std::function<void(Run&)>& body) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!std::filesystem::exists("/usr/bin/Xvfb")) {
        std::fprintf(stderr, "%s: no Xvfb\n", name);
        return 1;
    }
    Run run;
    if (const char* other = std::getenv("DESKTOP_BENCH_PROGRAM"); other && *other) {
        run.programDir = other;
        run.pageDriver = run.programDir + "/vantro_page_driver";
        std::printf("# the program of %s\n", other);
    }
    setenv("VANTRO_PROGRAM_DIR", run.programDir.c_str(), 1);
    std::string pattern = "/tmp/vantro-" + std::string(name) + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "%s: no temporary folder\n", name);
        return 1;
    }
    run.root = pattern;
    try {
        XServer x;
        x.Start(run.root + "/xvfb.log");
        run.display = x.name();
        body(run);
    } catch (const Failure& f) {
        std::fprintf(stderr, "%s: %s (logs in %s)\n", name, f.what(), run.root.c_str());
        return 1;
    }
    if (!std::getenv("DESKTOP_BENCH_KEEP")) {
        std::error_code ignored;
        std::filesystem::remove_all(run.root, ignored);
    }
    return 0;
}

}  // namespace deskbench
