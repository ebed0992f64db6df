/*
 * Runs the peer script as a child process, with pipes on its input and output and a temporary log
 * file on its error stream. Start forks it and leaves a reader thread behind, which turns each
 * output line into an Event and appends it to m_events under m_lock. WaitFor searches that list,
 * and both Start and Order wait through it. Events are not removed, so an index once returned
 * stays good. Stop ends the child first and then the reader. The descriptors, the pid and the
 * order counter have no lock, so Start, Order and Stop belong on one thread.
 */
#include "XmppPeer.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

#ifndef VANTRO_XMPP_PEER
#error "VANTRO_XMPP_PEER must name the peer script"
#endif
#ifndef VANTRO_SYSTEM_PYTHON
#error "VANTRO_SYSTEM_PYTHON must name Debian's python3"
#endif

namespace e2e {

namespace {

// Keeps the top-level texts and numbers, numbers as whole decimals, and drops other values. An
// "event" key is there in any case, even for a line that is not JSON, so the predicates may use
// at("event") without a throw.
XmppPeer::Event ParseEvent(const std::string& line) {
    XmppPeer::Event event;
    cJSON* root = cJSON_Parse(line.c_str());
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, root) {
        if (cJSON_IsString(item))
            event[item->string] = item->valuestring;
        else if (cJSON_IsNumber(item))
            event[item->string] = std::to_string(item->valueint);
    }
    cJSON_Delete(root);
    if (!event.count("event")) event["event"] = "<unreadable>";
    return event;
}

}  // namespace

XmppPeer::~XmppPeer() { Stop(); }

bool XmppPeer::Start(const Login& login, int ms) {
    char pattern[] = "/tmp/vantro-peer-XXXXXX";
    const int logFd = mkstemp(pattern);
    if (logFd < 0) return false;
    m_log = pattern;
    std::vector<std::string> args = {VANTRO_SYSTEM_PYTHON, VANTRO_XMPP_PEER,  "--jid",  login.jid,
                                     "--password",         login.password,    "--host", login.host,
                                     "--port",             std::to_string(login.port), "--ca", login.caFile,
                                     "--show",             login.show,        "--status", login.status};
    // These pointers lead into args, which must stay unchanged until execv. Building them before
    // the fork keeps allocation out of the child.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int toPeer[2], fromPeer[2];
    // With close-on-exec no other program started by the test inherits an end of these pipes and
    // holds it open. The copies dup2 makes in the child lack the flag and survive execv.
    if (pipe2(toPeer, O_CLOEXEC) != 0) return false;
    if (pipe2(fromPeer, O_CLOEXEC) != 0) {
        close(toPeer[0]);
        close(toPeer[1]);
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl took effect would send no signal, so the child checks
        // for that itself.
        if (getppid() != parent) _exit(1);
        dup2(toPeer[0], 0);
        dup2(fromPeer[1], 1);
        dup2(logFd, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The child's ends are closed here, or the reader would not see the end of output when the
    // peer exits.
    close(toPeer[0]);
    close(fromPeer[1]);
    close(logFd);
    if (pid < 0) {
        close(toPeer[1]);
        close(fromPeer[0]);
        return false;
    }
    m_pid = pid;
    m_in = toPeer[1];
    m_out = fromPeer[0];
    m_reader = std::thread([this] { ReadEvents(); });
    // "<closed>" is among the awaited events so that a peer that dies early fails the start at
    // once, not after ms.
    const int at = WaitFor([](const Event& e) { return e.at("event") == "ready" || e.at("event") == "failed" ||
                                                        e.at("event") == "<closed>"; },
                           ms);
    return at >= 0 && Events()[size_t(at)].at("event") == "ready";
}

// A read may stop in the middle of a line; the rest stays in pending until its newline comes.
// Parsing is done before the lock is taken.
void XmppPeer::ReadEvents() {
    std::string pending;
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(m_out, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, size_t(n));
        std::vector<Event> lines;
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            lines.push_back(ParseEvent(pending.substr(0, end)));
            pending.erase(0, end + 1);
        }
        std::lock_guard<std::mutex> g(m_lock);
        for (auto& e : lines) m_events.push_back(std::move(e));
        m_changed.notify_all();
    }
    std::lock_guard<std::mutex> g(m_lock);
    m_events.push_back({{"event", "<closed>"}});
    m_changed.notify_all();
}

// The peer's "done" event repeats the order's number: the third order carries seq 3 and waits for
// "3", as ParseEvent turns numbers into text. Numbers are not reused, so searching from the first
// event cannot match an older order.
bool XmppPeer::Order(const std::string& cmd, const Event& keys, int ms) {
    if (m_in < 0) return false;
    const int seq = ++m_seq;
    cJSON* order = cJSON_CreateObject();
    cJSON_AddStringToObject(order, "cmd", cmd.c_str());
    cJSON_AddNumberToObject(order, "seq", seq);
    for (const auto& [key, value] : keys) cJSON_AddStringToObject(order, key.c_str(), value.c_str());
    char* printed = cJSON_PrintUnformatted(order);
    std::string line = std::string(printed ? printed : "{}") + "\n";
    cJSON_free(printed);
    cJSON_Delete(order);
    for (size_t done = 0; done < line.size();) {
        const ssize_t n = write(m_in, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    const std::string wanted = std::to_string(seq);
    return WaitFor([&](const Event& e) { return e.at("event") == "done" && e.count("seq") && e.at("seq") == wanted; },
                   ms) >= 0;
}

// pred runs with m_lock held and must not call Events or EventCount, which would deadlock. Events
// already listed from index from on count too; next survives each wake-up, so none is judged
// twice.
int XmppPeer::WaitFor(const std::function<bool(const Event&)>& pred, int ms, size_t from) {
    std::unique_lock<std::mutex> g(m_lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (size_t next = from;;) {
        for (; next < m_events.size(); ++next)
            if (pred(m_events[next])) return int(next);
        if (m_changed.wait_until(g, deadline) == std::cv_status::timeout) {
            // An event may arrive just as the time runs out, hence a last look.
            for (; next < m_events.size(); ++next)
                if (pred(m_events[next])) return int(next);
            return -1;
        }
    }
}

std::vector<XmppPeer::Event> XmppPeer::Events() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_events;
}

size_t XmppPeer::EventCount() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_events.size();
}

// May be called again, as the destructor does: each step checks whether there is still something
// to end.
void XmppPeer::Stop() {
    if (m_in >= 0) {
        close(m_in);  // the peer logs out at the end of its input
        m_in = -1;
    }
    if (m_pid > 0) {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_pid = -1;
    }
    // The reader ends at the end of the peer's output, so it is joined after the child is gone,
    // and m_out is closed only when nobody reads it any more.
    if (m_reader.joinable()) m_reader.join();
    if (m_out >= 0) {
        close(m_out);
        m_out = -1;
    }
    // Log gives an empty text from here on, so read it before stopping.
    if (!m_log.empty()) unlink(m_log.c_str());
}

std::string XmppPeer::Log() const {
    std::ifstream in(m_log, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace e2e
