/*
 * Turns names from outside into single entries of a given folder, and creates, renames and writes
 * files there. A name is cleaned first and then joined to its folder, where a link already
 * standing under it is refused; an empty string means refusal all along this path. Whole-file
 * writes fill a temporary copy beside the target and rename it into place. The clean-up of
 * leftovers finds those copies by the same name pattern, so both sides must build it alike.
 * Separately, a lock object holds an flock on a lock file for as long as it lives.
 */
#include "SafeFileName.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "Utf8.h"

namespace {

// Length of the valid UTF-8 sequence at text[i], 0 when it is not one.
size_t Utf8SequenceLength(const std::string& text, size_t i, uint32_t* code) {
    return SELF_TOOLKIT::DecodeUtf8(text.data() + i, text.size() - i, code);
}

// Works on decoded characters, since the bytes 0x80 to 0x9F also occur inside ordinary UTF-8
// sequences.
bool IsControl(uint32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

// Cuts text to at most max bytes without splitting a UTF-8 sequence (the
// text is valid UTF-8 by now).
std::string CutUtf8(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
    // text[end] is the first byte dropped; while it continues a sequence, the cut moves back. With
    // max 2, the three bytes of "aé" are cut to "a".
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// One entry of a folder: no separator, no control character, valid UTF-8,
// not "." or "..", within the file system's name limit.
bool IsPlainEntry(const std::string& name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (size_t i = 0; i < name.size();) {
        uint32_t code = 0;
        size_t len = Utf8SequenceLength(name, i, &code);
        if (len == 0 || IsControl(code) || code == '/' || code == '\\') return false;
        i += len;
    }
    return true;
}

}  // namespace

std::string SanitizeFileName(const std::string& name) {
    // Both kinds of slash separate: "a\b/c.txt" gives "c.txt", and "dir/" gives an empty name.
    size_t sep = name.find_last_of("/\\");
    std::string last = sep == std::string::npos ? name : name.substr(sep + 1);
    std::string clean;
    clean.reserve(last.size());
    for (size_t i = 0; i < last.size();) {
        uint32_t code = 0;
        size_t len = Utf8SequenceLength(last, i, &code);
        // A bad byte is replaced alone, so valid text right after it survives. Control characters
        // are dropped without a replacement.
        if (len == 0) {
            clean += '_';
            ++i;
            continue;
        }
        if (!IsControl(code)) clean.append(last, i, len);
        i += len;
    }
    if (clean.size() > kSafeFileNameMax) {
        // An extension of up to 20 bytes, dot included, is kept and the stem gives way: with
        // ".txt" the stem gets kSafeFileNameMax - 4 bytes. A dot at the very start does not begin
        // an extension.
        size_t dot = clean.rfind('.');
        std::string ext;
        if (dot != std::string::npos && dot > 0 && clean.size() - dot <= 20) ext = clean.substr(dot);
        clean = CutUtf8(clean.substr(0, clean.size() - ext.size()), kSafeFileNameMax - ext.size()) + ext;
    }
    // Checked after cleaning, because a dropped control character between two dots leaves "..".
    if (clean == "." || clean == "..") return std::string();
    return clean;
}

std::string JoinFileName(const std::string& folder, const std::string& name, struct stat* seen) {
    // A mode of 0 tells the caller that no entry was seen, be it refused, a link or missing.
    if (seen) seen->st_mode = 0;
    if (folder.empty() || !IsPlainEntry(name)) return std::string();
    std::string path = folder;
    if (path.back() != '/') path += '/';
    path += name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return path;
    if (S_ISLNK(st.st_mode)) return std::string();
    if (seen) *seen = st;
    return path;
}

std::string SafeFilePath(const std::string& folder, const std::string& outsideName) {
    // A name that cleans to nothing fails the plain entry check, so the result is empty and not
    // the bare folder.
    return JoinFileName(folder, SanitizeFileName(outsideName));
}

int CreateFileExclusive(const std::string& path, int mode) {
    if (path.empty()) return -1;
    // O_EXCL makes the check and the creation one step: a file that appeared after JoinFileName
    // looked gives EEXIST and is not opened.
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

std::string CreateUniqueFileIn(const std::string& folder, const std::string& outsideName, int* fd, int mode) {
    if (fd) *fd = -1;
    std::string name = SanitizeFileName(outsideName);
    if (name.empty() || folder.empty()) return std::string();
    for (unsigned n = 0; n < 100000; ++n) {
        std::string candidate = n == 0 ? name : EditString("insert", name, ".", "(" + std::to_string(n) + ")");
        std::string path = JoinFileName(folder, candidate);
        if (path.empty()) continue;  // a link stands there: not ours
        int f = CreateFileExclusive(path, mode);
        if (f >= 0) {
            // Without fd the empty file stays and keeps the name taken. The caller gets the
            // entry's name, not its path.
            if (fd) *fd = f;
            else close(f);
            return candidate;
        }
        // Another number helps when the name is taken; an error such as a missing folder would
        // come back each time.
        if (errno != EEXIST) return std::string();
    }
    return std::string();
}

bool RenameIntoPlace(const std::string& from, const std::string& to, bool replace) {
    if (from.empty() || to.empty()) return false;
    if (replace) return rename(from.c_str(), to.c_str()) == 0;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // These two errors mean the flag or the call is not supported. Others, such as EEXIST for an
    // existing target, are final.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without RENAME_NOREPLACE: link() refuses an existing target.
    if (link(from.c_str(), to.c_str()) != 0) return false;
    unlink(from.c_str());
    return true;
}

namespace {

// The folder part (with its "/", or empty) and the temporary copies' prefix
// of path; the prefix keeps temporary names within the name limit.
void TempCopyParts(const std::string& path, std::string& folder, std::string& prefix) {
    size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // "/a/b.txt" gives the folder "/a/" and the prefix ".b.txt.", to which the random suffix is
    // added.
    prefix = "." + CutUtf8(name, kSafeFileNameMax) + ".";
}

constexpr size_t kTempSuffixLength = 6;  // mkstemp's "XXXXXX"

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& data, int mode, bool replace) {
    if (path.empty() || path.back() == '/') return false;
    std::string folder, prefix;
    TempCopyParts(path, folder, prefix);
    std::string tmp = folder + prefix + std::string(kTempSuffixLength, 'X');
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // mkostemp gives the file mode 0600; fchmod sets the wanted mode exactly, without the umask.
    bool ok = fchmod(fd, static_cast<mode_t>(mode)) == 0;
    size_t done = 0;
    while (ok && done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    // close stands first so that it runs after a failure too; its own error also stops the rename.
    ok = close(fd) == 0 && ok;
    if (ok) ok = RenameIntoPlace(tmp, path, replace);
    if (!ok) unlink(tmp.c_str());
    return ok;
}

void RemoveStaleTempCopies(const std::string& path) {
    if (path.empty()) return;
    std::string folder, prefix;
    TempCopyParts(path, folder, prefix);
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    int dirfd = ::dirfd(dir);
    // Names are gathered first, so the folder is not changed while it is being read.
    std::vector<std::string> stale;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        // The length must fit as well: for "b.txt", ".b.txt.Ab3dE9" matches but
        // ".b.txt.old.Ab3dE9" does not. A copy still being written matches too, so this must not
        // run during a write to the same path.
        if (name.size() == prefix.size() + kTempSuffixLength && name.compare(0, prefix.size(), prefix) == 0)
            stale.push_back(name);
    }
    for (const std::string& name : stale) {
        struct stat st;
        // Only plain files: anything else with the name was not made here.
        if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(dirfd, name.c_str(), 0);
    }
    closedir(dir);
}

FileLock::FileLock(const std::string& lockPath, int waitMs) {
    m_fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) return;
    // Each failed try is followed by a pause of about a millisecond: waitMs 2 gives three tries
    // and two pauses, 0 a single try.
    for (int waited = 0;; ++waited) {
        if (flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_locked = true;
            return;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= waitMs) return;
        struct timespec pause = {0, 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

FileLock::~FileLock() {
    // Closing the descriptor also gives up the flock. The lock file itself stays, so later holders
    // meet on the same file.
    if (m_fd >= 0) close(m_fd);
}
