/*
 * Starts a private D-Bus daemon when the environment names no usable session bus, and ends it with
 * the program. The start passes the daemon a pipe, reads the bus address from it and publishes
 * that address in two environment variables. The daemon's pid in g_bus links start and end:
 * whoever takes it out does the ending. The start has to come before anything that reads the bus
 * address.
 */
#include "SessionBus.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "SelfToolkit.h"
#include "SpawnSignals.h"

extern char** environ;

namespace hubstage {

namespace {

constexpr char kDaemon[] = "/usr/bin/dbus-daemon";
// The address of the bus we started: a program started by this one (a
// restart) finds it in its environment and knows it goes with us.
constexpr char kOwnBusVariable[] = "VANTRO_OWN_SESSION_BUS";
constexpr int kAddressWaitMs = 5000;

// The daemon's pid, which is also its process group id; 0 when no bus of ours runs.
std::atomic<pid_t> g_bus{0};

std::string ReadAddress(int fd) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAddressWaitMs);
    while (text.find('\n') == std::string::npos) {
        // The limit covers the whole read, not each wait: if 1200 ms have passed, the next poll
        // gets at most 3800. An interrupted call comes back here and gets only what is left.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::string();
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::string();
        char buffer[256];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // End of file: the daemon closed its end before a full line arrived.
        if (got <= 0) return std::string();
        text.append(buffer, static_cast<size_t>(got));
    }
    return text.substr(0, text.find('\n'));
}

}  // namespace

void StartOwnSessionBusIfNone() {
    if (g_bus.load() > 0) return;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* own = std::getenv(kOwnBusVariable);
    // A set address belongs to the desktop and is kept, unless the marker variable equals it.
    // Equal values were inherited from an earlier run of this program, so a new bus is started.
    if (address && *address && !(own && std::strcmp(own, address) == 0)) return;
    if (access(kDaemon, X_OK) != 0) {
        SELF_TRACE(2, "no session bus and no %s: the desktop's services are not reached", kDaemon);
        return;
    }
    int fds[2];
    // Close-on-exec keeps both ends out of the daemon. The duplicate on descriptor 3 lacks that
    // flag, survives, and matches --print-address=3 below.
    if (pipe2(fds, O_CLOEXEC) != 0) return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, which what it starts joins: one signal ends them all.
    posix_spawnattr_setpgroup(&attr, 0);
    SELF_TOOLKIT::SpawnWithDefaultSignals(&attr, POSIX_SPAWN_SETPGROUP);
    char* argv[] = {const_cast<char*>(kDaemon), const_cast<char*>("--session"), const_cast<char*>("--nofork"),
                    const_cast<char*>("--nopidfile"), const_cast<char*>("--print-address=3"), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, kDaemon, &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, a daemon that died early would give no end of file, and
    // ReadAddress would wait out its full time.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        SELF_TRACE(1, "the session bus did not start: %s", strerror(rc));
        return;
    }
    const std::string busAddress = ReadAddress(fds[0]);
    close(fds[0]);
    // Stored before the address is checked, because EndOwnSessionBus finds the daemon through
    // g_bus.
    g_bus.store(pid);
    if (busAddress.empty()) {
        SELF_TRACE(1, "the session bus gave no address");
        EndOwnSessionBus();
        return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
    setenv(kOwnBusVariable, busAddress.c_str(), 1);
    static bool atExit = false;
    // Registered once however often a bus is started; a failed registration is tried again at the
    // next start.
    if (!atExit) atExit = std::atexit([] { EndOwnSessionBus(); }) == 0;
}

void EndOwnSessionBus() {
    // The exchange lets one caller take the pid. A later call, such as the one at exit, sees 0 and
    // cannot signal a number the system has reused.
    const pid_t pid = g_bus.exchange(0);
    if (pid <= 0) return;
    // A negative pid addresses the whole process group.
    kill(-pid, SIGTERM);
    // Collected when it ends soon; what the group started is not ours to wait for.
    for (int i = 0; i < 100; ++i) {
        const pid_t done = waitpid(pid, nullptr, WNOHANG);
        // Ends when the daemon is collected, or when there is no such child left to wait for.
        if (done == pid || (done < 0 && errno != EINTR)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reached after 100 tries of 10 ms, about a second. SIGKILL cannot be ignored, so the blocking
    // wait below comes to an end.
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace hubstage
