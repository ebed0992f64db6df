#include "SafeFileName.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

// Length of the valid UTF-8 sequence at text[i], 0 when it is not one.
size_t Utf8SequenceLength(const std::string& text, size_t i, uint32_t* code) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
        *code = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    *code = cp;
    return len;
}

bool IsControl(uint32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

// Cuts text to at most max bytes without splitting a UTF-8 sequence (the
// text is valid UTF-8 by now).
std::string CutUtf8(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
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
    size_t sep = name.find_last_of("/\\");
    std::string last = sep == std::string::npos ? name : name.substr(sep + 1);
    std::string clean;
    clean.reserve(last.size());
    for (size_t i = 0; i < last.size();) {
        uint32_t code = 0;
        size_t len = Utf8SequenceLength(last, i, &code);
        if (len == 0) {
            clean += '_';
            ++i;
            continue;
        }
        if (!IsControl(code)) clean.append(last, i, len);
        i += len;
    }
    if (clean.size() > kSafeFileNameMax) {
        size_t dot = clean.rfind('.');
        std::string ext;
        if (dot != std::string::npos && dot > 0 && clean.size() - dot <= 20) ext = clean.substr(dot);
        clean = CutUtf8(clean.substr(0, clean.size() - ext.size()), kSafeFileNameMax - ext.size()) + ext;
    }
    if (clean == "." || clean == "..") return std::string();
    return clean;
}

std::string JoinFileName(const std::string& folder, const std::string& name) {
    if (folder.empty() || !IsPlainEntry(name)) return std::string();
    std::string path = folder;
    if (path.back() != '/') path += '/';
    path += name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return std::string();
    return path;
}

std::string SafeFilePath(const std::string& folder, const std::string& outsideName) {
    return JoinFileName(folder, SanitizeFileName(outsideName));
}

int CreateFileExclusive(const std::string& path, int mode) {
    if (path.empty()) return -1;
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
            if (fd) *fd = f;
            else close(f);
            return candidate;
        }
        if (errno != EEXIST) return std::string();
    }
    return std::string();
}

bool RenameIntoPlace(const std::string& from, const std::string& to, bool replace) {
    if (from.empty() || to.empty()) return false;
    if (replace) return rename(from.c_str(), to.c_str()) == 0;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without RENAME_NOREPLACE: link() refuses an existing target.
    if (link(from.c_str(), to.c_str()) != 0) return false;
    unlink(from.c_str());
    return true;
}

FileLock::FileLock(const std::string& lockPath, int waitMs) {
    m_fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) return;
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
    if (m_fd >= 0) close(m_fd);
}
