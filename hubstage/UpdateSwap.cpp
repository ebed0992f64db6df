#include "UpdateSwap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "ProgramFiles.h"
#include "SelfToolkit.h"

namespace hubstage {

namespace {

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
    ok = ok && fchmod(out, mode) == 0 && fsync(out) == 0;
    ok = close(out) == 0 && ok;
    ok = ok && rename(temp.c_str(), (folder + name).c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}

}  // namespace

SwapResult SwapUpdateFile(const std::string& folder, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return SwapResult::Refused;
    std::string pending = folder + name + ".tmp";
    struct stat st;
    if (lstat(pending.c_str(), &st) != 0) return SwapResult::NothingPending;
    if (IsProcessRunning(name)) return SwapResult::Running;
    int source = open(pending.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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

void SwapPendingUpdates(const std::string& folder) {
    SwapUpdateFile(folder, "ZERirezi");
    SwapUpdateFile(folder, "swapstart");
}

}  // namespace hubstage
