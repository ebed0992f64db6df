/*
 * Looks through /proc for processes running a given program file, starts programs with
 * posix_spawn, and swaps a pending ".tmp" file in over the program beside it. The swap leans on
 * the search: a match stops it before the pending file is opened. From then on it works on the
 * opened descriptor, copying its data into a new file in the same folder that is renamed over the
 * target. The pending file goes last, so a failed copy leaves it for another try. No state is kept
 * between calls.
 */
#include "Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include "SelfToolkit.h"
#include "SpawnSignals.h"

extern char** environ;

namespace {

// A zombie has no executable any more but keeps its short name: it has
// ended and must not be taken for a running program.
bool IsZombie(const std::string& dir) {
    std::ifstream stat(dir + "stat");
    std::string line;
    if (!std::getline(stat, line)) return true;  // gone meanwhile
    // The short name stands in parentheses and may hold ")" itself, so the last one ends it: in
    // "42 (a) b) Z 1" the match starts at the ")" before " Z".
    size_t close = line.rfind(')');
    return close == std::string::npos || line.compare(close, 3, ") Z") == 0;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Copies source into a new file in folder and renames it over target.
bool ReplaceFrom(int source, const std::string& folder, const std::string& name, mode_t mode) {
    // The temporary file must share the target's folder, since rename cannot cross file systems.
    // mkstemp fills in the six X in place, so temp holds the real name afterwards.
    std::string temp = folder + "." + name + ".swap-XXXXXX";
    int out = mkstemp(temp.data());
    if (out < 0) return false;
    bool ok = true;
    char buf[8192];
    for (;;) {
        ssize_t n = read(source, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!WriteAll(out, buf, size_t(n))) {
            ok = false;
            break;
        }
    }
    // mkstemp creates the file for its owner alone, hence the fchmod. The data is flushed before
    // the rename, so the target's name does not come to stand for unwritten data after a crash.
    ok = ok && fchmod(out, mode) == 0 && fsync(out) == 0;
    ok = close(out) == 0 && ok;
    ok = ok && rename(temp.c_str(), (folder + name).c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}

}  // namespace

bool IsProgramFileRunning(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    char real[PATH_MAX];
    // The exe links in /proc hold resolved paths, so links within path must be resolved before
    // comparing. When the file is gone, realpath fails and path is compared as given.
    const std::string canonical = realpath(path.c_str(), real) ? std::string(real) : path;
    struct stat wanted {};
    const bool exists = stat(canonical.c_str(), &wanted) == 0;
    DIR* proc = opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (!found) {
        struct dirent* e = readdir(proc);
        if (!e) break;
        if (!isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        const std::string dir = std::string("/proc/") + e->d_name + "/";
        // The link's target names the file the process runs; a process we
        // may not inspect gives nothing here.
        char buf[PATH_MAX];
        ssize_t n = readlink((dir + "exe").c_str(), buf, sizeof buf - 1);
        if (n <= 0) continue;
        std::string target(buf, size_t(n));
        // Linux adds this text once the running file's name was removed or replaced: "/opt/app
        // (deleted)" is cut back to "/opt/app".
        const char deleted[] = " (deleted)";
        const size_t cut = sizeof deleted - 1;
        if (target.size() > cut && target.compare(target.size() - cut, cut, deleted) == 0)
            target.resize(target.size() - cut);
        struct stat st {};
        // The path finds a program whose file was replaced since it started; device and inode find
        // the same file under another name, such as a hard link.
        found = target == canonical || (exists && stat((dir + "exe").c_str(), &st) == 0 &&
                                        st.st_dev == wanted.st_dev && st.st_ino == wanted.st_ino);
        if (found && IsZombie(dir)) found = false;
    }
    closedir(proc);
    return found;
}

pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                   const std::vector<std::string>& extraEnv) {
    if (program.empty()) return -1;
    std::vector<char*> envp;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view v(*e);
        bool replaced = false;
        // The "=" is part of the comparison, so an extra "PATH=/x" replaces "PATH=/bin" but leaves
        // "PATHS=1" alone.
        for (const std::string& x : extraEnv)
            if (v.substr(0, v.find('=') + 1) == std::string_view(x).substr(0, x.find('=') + 1)) replaced = true;
        if (!replaced) envp.push_back(*e);
    }
    // The arrays borrow the strings' memory. That holds because program, args and extraEnv outlive
    // the posix_spawn call.
    for (const std::string& x : extraEnv) envp.push_back(const_cast<char*>(x.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // The caller may block or ignore signals for itself; the started
    // program must not inherit that.
    SELF_TOOLKIT::SpawnWithDefaultSignals(&attr, 0);

    pid_t pid = -1;
    // posix_spawn does not search PATH, and it returns the error number itself, so rc and not
    // errno goes to strerror.
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        SELF_TRACE(1, "could not start %s: %s", program.c_str(), strerror(rc));
        return -1;
    }
    return pid;
}

SwapResult SwapUpdateFile(const std::string& folder, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return SwapResult::Refused;
    std::string pending = folder + name + ".tmp";
    struct stat st;
    // lstat also sees a link that leads nowhere, so such a link is refused at the open below and
    // not reported as nothing pending.
    if (lstat(pending.c_str(), &st) != 0) return SwapResult::NothingPending;
    if (IsProgramFileRunning(folder + name)) return SwapResult::Running;
    // O_NOFOLLOW makes the open fail on a link; O_NONBLOCK keeps it from waiting for a writer when
    // the name is a FIFO.
    int source = open(pending.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (source < 0) return SwapResult::Refused;
    // Judge the file that was opened, not the name.
    if (fstat(source, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != getuid() && st.st_uid != 0) ||
        (st.st_mode & S_IWOTH)) {
        close(source);
        SELF_TRACE(1, "update file %s left alone: not a trusted regular file", pending.c_str());
        return SwapResult::Refused;
    }
    struct stat old;
    mode_t mode = stat((folder + name).c_str(), &old) == 0 ? (old.st_mode & 07777) : 0755;
    bool ok = ReplaceFrom(source, folder, name, mode);
    close(source);
    if (!ok) {
        SELF_TRACE(1, "update file %s could not be copied; both files kept", pending.c_str());
        return SwapResult::Failed;
    }
    unlink(pending.c_str());
    return SwapResult::Swapped;
}
