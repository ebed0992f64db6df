/*
 * Runs a separate driver process for an end-to-end test and talks to it over a socket pair, one
 * line per message. Start builds a private home and environment, forks, and starts a reader thread
 * that appends each incoming line to a shared list of reports. The calling side sends orders and
 * then waits on that list for a report that matches, so answers and unprompted events take the
 * same path. One mutex guards the reports, their arrival times and the order counter. Start must
 * come before any order, and Stop or Kill before another Start.
 */
#include "ClientDriver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DriverProtocol.h"

#ifndef VANTRO_DRIVER_PROGRAM
#error "VANTRO_DRIVER_PROGRAM must name the driver program"
#endif

extern char** environ;

namespace e2e {

ClientDriver::ClientDriver(std::string name, std::string home, std::string caFile)
    : m_name(std::move(name)), m_home(std::move(home)), m_ca(std::move(caFile)) {}

// The order matters: the process ends first, then shutdown wakes a reader still blocked in recv,
// then the join. The descriptor is closed last, so its number can't be reused while the reader
// still holds it.
ClientDriver::~ClientDriver() {
    if (m_pid > 0) Stop(10000);
    if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
    if (m_reader.joinable()) m_reader.join();
    if (m_fd >= 0) close(m_fd);
}

// Returns true once the driver reports "started" within ms. On a timeout the child is left running
// with m_pid set, so Stop or the destructor still has to end it.
bool ClientDriver::Start(int ms) {
    const char* program = std::getenv("VANTRO_PROGRAM_DIR");
    if (!program) return false;
    // Existing directories are accepted, so a restart finds the files of the run before it.
    for (const char* sub : {"home", "data", "config", "run", "cache"})
        std::filesystem::create_directories(m_home + "/" + sub);
    // XDG_RUNTIME_DIR is required to be accessible to its owner alone.
    std::filesystem::permissions(m_home + "/run", std::filesystem::perms::owner_all);

    // Everything the child needs is made before the fork.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        // The test's own leak suppressions are not the client's, nor its locale.
        if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_", 0) == 0 || v.rfind("LSAN_OPTIONS=", 0) == 0) continue;
        if (v.rfind("LANG=", 0) == 0 || v.rfind("LC_ALL=", 0) == 0 || v.rfind("LC_MESSAGES=", 0) == 0 ||
            v.rfind("LANGUAGE=", 0) == 0)
            continue;
        bool replaced = false;
        // Compares the name up to and including '=', so an entry "A=1" drops an inherited "A=2"
        // but keeps "AB=2". Every entry in m_env needs an '='.
        for (const std::string& x : m_env)
            if (v.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
        if (!replaced) env.push_back(v);
    }
    env.push_back("HOME=" + m_home + "/home");
    env.push_back("XDG_DATA_HOME=" + m_home + "/data");
    env.push_back("XDG_CONFIG_HOME=" + m_home + "/config");
    env.push_back("XDG_RUNTIME_DIR=" + m_home + "/run");
    env.push_back("XDG_CACHE_HOME=" + m_home + "/cache");
    if (!m_suppressions.empty()) env.push_back("LSAN_OPTIONS=suppressions=" + m_suppressions);
    // A Chinese desktop, whose language a first start takes, unless the
    // test names another.
    bool locale = false;
    for (const std::string& x : m_env) locale = locale || x.rfind("LANG=", 0) == 0;
    if (!locale) env.push_back("LANG=zh_CN.UTF-8");
    env.insert(env.end(), m_env.begin(), m_env.end());
    std::vector<char*> envp;
    // envp points into the strings of env, so env must not change from here until execve. The same
    // holds for args and argv below.
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    // The "3" must agree with the dup2 target in the child. execve does not search PATH, so
    // m_program has to be a path.
    std::vector<std::string> args = {m_program, "--fd", "3", "--program", program};
    if (!m_ca.empty()) args.insert(args.end(), {"--ca", m_ca});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = m_home + "/driver.log";

    // A restart: the last run's socket and reader go first (Stop reaped the
    // process, so the reader has seen the end).
    if (m_reader.joinable()) {
        if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
        m_reader.join();
    }
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    // Taken after the old reader is joined, so the wait at the end can't be met by a "started"
    // from an earlier run.
    const size_t from = ReportCount();

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(pair[0]);
        close(pair[1]);
        return false;
    }
    if (pid == 0) {
        // The kernel kills the driver when the thread that forked it ends, so that thread must
        // outlive the driver.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, in which case no signal would ever
        // come.
        if (getppid() != parent) _exit(1);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || out < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        dup2(pair[1], 3);  // dup2 clears close-on-exec on the copy
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // With the parent's copy closed, the child's end is the last one, and its exit shows up in
    // recv as end of stream.
    close(pair[1]);
    m_fd = pair[0];
    m_pid = pid;
    m_reader = std::thread([this] { ReadReports(); });
    return WaitFor([](const Fields& f) { return f[0] == "started"; }, ms, from) >= 0;
}

// Runs on the reader thread until the socket ends, then adds a "<closed>" report. A read can stop
// mid-line: after "a\nb" the line "a" is reported and "b" stays in pending for the next read.
void ClientDriver::ReadReports() {
    std::string pending;
    char buffer[8192];
    for (;;) {
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, size_t(n));
        std::vector<Fields> lines;
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            lines.push_back(SplitLine(pending.substr(0, end)));
            pending.erase(0, end + 1);
        }
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> g(m_lock);
        for (auto& l : lines) {
            // m_reports and m_times grow together under the lock, so one index serves both.
            m_reports.push_back(std::move(l));
            m_times.push_back(now);
        }
        m_changed.notify_all();
    }
    std::lock_guard<std::mutex> g(m_lock);
    m_reports.push_back({"<closed>"});
    m_times.push_back(std::chrono::steady_clock::now());
    m_changed.notify_all();
}

// An index past the end gives a default time point, not an error.
std::chrono::steady_clock::time_point ClientDriver::ReportTime(size_t index) {
    std::lock_guard<std::mutex> g(m_lock);
    return index < m_times.size() ? m_times[index] : std::chrono::steady_clock::time_point();
}

// Returns the index of the first matching report at or after from, or -1 on timeout. pred runs
// with m_lock held, so it must not call methods that take the lock. Empty reports are skipped,
// which lets a predicate read f[0] unchecked.
int ClientDriver::WaitFor(const std::function<bool(const Fields&)>& pred, int ms, size_t from) {
    std::unique_lock<std::mutex> g(m_lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    size_t next = from;
    for (;;) {
        for (; next < m_reports.size(); ++next)
            if (!m_reports[next].empty() && pred(m_reports[next])) return int(next);
        if (m_changed.wait_until(g, deadline) == std::cv_status::timeout) {
            // A report may have arrived just as the deadline passed, so the rest is checked once
            // more.
            for (; next < m_reports.size(); ++next)
                if (!m_reports[next].empty() && pred(m_reports[next])) return int(next);
            return -1;
        }
    }
}

int ClientDriver::WaitTold(const std::string& page, const std::string& function,
                           const std::function<bool(const std::string&)>& pred, int ms, size_t from) {
    return WaitFor(
        [&](const Fields& f) {
            // An empty pred accepts any fourth field.
            return f.size() == 4 && f[0] == "told" && f[1] == page && f[2] == function && (!pred || pred(f[3]));
        },
        ms, from);
}

int ClientDriver::WaitLoad(const std::string& page, int ms) {
    return WaitFor([&](const Fields& f) { return f.size() == 2 && f[0] == "load" && f[1] == page; }, ms);
}

std::vector<ClientDriver::Fields> ClientDriver::Reports() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_reports;
}

size_t ClientDriver::ReportCount() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_reports.size();
}

std::vector<std::pair<std::string, std::string>> ClientDriver::Told(const std::string& page) {
    std::vector<std::pair<std::string, std::string>> out;
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& f : m_reports)
        if (f.size() == 4 && f[0] == "told" && f[1] == page) out.emplace_back(f[2], f[3]);
    return out;
}

// Sends verb, a fresh id and the arguments as one line, then waits for a three-field report of
// answerVerb, that id and a value. Failures come back in band as "<gone>" or "<no answer>".
std::string ClientDriver::Order(const std::string& verb, const Fields& args, const std::string& answerVerb, int ms) {
    std::string id;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The counter isn't reset by a restart, so an answer from an earlier run can't match a new
        // order.
        id = std::to_string(++m_orders);
    }
    Fields line = {verb, id};
    line.insert(line.end(), args.begin(), args.end());
    const std::string text = JoinLine(line);
    size_t done = 0;
    while (done < text.size()) {
        // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return where SIGPIPE would end the test.
        const ssize_t n = send(m_fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return "<gone>";
        done += size_t(n);
    }
    const int at = WaitFor([&](const Fields& f) { return f.size() == 3 && f[0] == answerVerb && f[1] == id; }, ms);
    if (at < 0) return "<no answer>";
    std::lock_guard<std::mutex> g(m_lock);
    return m_reports[size_t(at)][2];
}

std::string ClientDriver::Call(const std::string& page, const std::vector<Arg>& args, int ms) {
    Fields f = {page};
    // The prefix keeps the type: the number 5 goes out as "i:5", the text "5" as "s:5".
    for (const Arg& a : args) f.push_back(a.isNumber ? "i:" + std::to_string(a.number) : "s:" + a.text);
    return Order("call", f, "ret", ms);
}

std::string ClientDriver::Visible(const std::string& windowName) {
    return Order("visible", {windowName}, "visible", 10000);
}

bool ClientDriver::ChooseFile(const std::string& path) { return Order("choose", {path}, "chosen", 10000) == path; }

int ClientDriver::Threads() {
    const std::string n = Order("threads", {}, "threads", 10000);
    // A leading '<' marks one of Order's failure texts, which atoi would turn into 0.
    return n.empty() || n[0] == '<' ? -1 : std::atoi(n.c_str());
}

// Asks with SIGTERM, polls every 20 ms, and uses SIGKILL after ms. Returns the exit code, or -1 if
// the process was killed by a signal or overran. With no process running it returns the stored
// result.
int ClientDriver::Stop(int ms) {
    if (m_pid <= 0) return m_exitStatus;
    kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) break;
        if (done < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_pid = -1;
    m_exitStatus = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_exitStatus;
}

// Ends the driver with no chance to clean up, and reaps it so no zombie is left. m_exitStatus
// keeps its earlier value.
void ClientDriver::Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

// Searches from the newest report back for a three-field "exited" and returns its last field as a
// number, or -1 if there is none.
int ClientDriver::ThreadsLeft() {
    std::lock_guard<std::mutex> g(m_lock);
    // The last run's, after a restart.
    for (auto f = m_reports.rbegin(); f != m_reports.rend(); ++f)
        if (f->size() == 3 && (*f)[0] == "exited") return std::atoi((*f)[2].c_str());
    return -1;
}

// The child opens this file in append mode for both stdout and stderr, so the text spans all runs
// in this home. A missing file gives an empty string.
std::string ClientDriver::Log() const {
    std::ifstream in(m_home + "/driver.log", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace e2e
