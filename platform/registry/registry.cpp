/*
 * Deletes registry keys that are kept as folders. RegDeleteKeyW takes its starting folder from
 * HiveFolder, turns the key path into UTF-8 names with ToUtf8 and SplitKey, and walks down one
 * open descriptor at a time, asking FindEntry for the spelling on disk at each level. It ends
 * holding both the key's folder and its parent, since a folder is removed by name from its parent.
 * No state is kept between calls.
 */
#include "registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

std::string ToUtf8(const wchar_t* text) {
    std::string out;
    for (; *text; ++text) {
        uint32_t c = static_cast<uint32_t>(*text);
        // UTF-8 has no form for surrogate values, so each one becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            // U+00E9 gives C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else if (c <= 0x10FFFF) {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += "\xEF\xBF\xBD";
        }
    }
    return out;
}

// Only ASCII letters fold, which never changes the length, so unequal sizes settle it; bytes of
// multi-byte characters must match exactly.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// "A\B\C" as its key names; false for an empty name, "." or "..", or a "/"
// (a key name is never a path).
bool SplitKey(const std::string& key, std::vector<std::string>& parts) {
    size_t start = 0;
    for (;;) {
        size_t end = key.find('\\', start);
        std::string part = key.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) return false;
        parts.push_back(part);
        if (end == std::string::npos) return true;
        // For "A\" start becomes 2, the string's size; substr then gives an empty part and the key
        // is refused.
        start = end + 1;
    }
}

// The entry of dirfd named like name (exactly, else without regard to
// case); empty when there is none.
std::string FindEntry(int dirfd, const std::string& name) {
    struct stat st;
    // An exact match wins over names that differ only in case, and saves listing the folder.
    if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
    // closedir closes the descriptor it was given, so the listing runs on a duplicate and dirfd
    // stays usable. Both share one read position, so list each opened folder only once.
    int copy = dup(dirfd);
    if (copy < 0) return std::string();
    DIR* dir = fdopendir(copy);
    if (!dir) {
        close(copy);
        return std::string();
    }
    std::string found;
    while (struct dirent* e = readdir(dir)) {
        if (SameIgnoringCase(e->d_name, name)) {
            found = e->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

bool IsFolderEntry(int dirfd, const struct dirent* e) {
    // Some file systems report no type; then the entry itself is examined. A link to a folder
    // counts as a value, not a sub-key.
    if (e->d_type != DT_UNKNOWN) return e->d_type == DT_DIR;
    struct stat st;
    return fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

LSTATUS FromErrno(int error) { return error == ENOENT || error == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED; }

}  // namespace

namespace RegistryModel {

std::string HiveFolder(HKEY hive) {
    if (hive != HKEY_LOCAL_MACHINE) return std::string();
    const char* value = getenv("XDG_CONFIG_DIRS");
    std::string dirs = value && *value ? value : "/etc/xdg";
    std::string first = dirs.substr(0, dirs.find(':'));
    // An unset, empty or relative first entry falls back; "/a//:/b" ends up as "/a".
    if (first.empty() || first[0] != '/') first = "/etc/xdg";
    while (first.size() > 1 && first.back() == '/') first.pop_back();
    return first + "/Vantro/registry/HKEY_LOCAL_MACHINE/";
}

}  // namespace RegistryModel

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR subKey) {
    std::string hive = RegistryModel::HiveFolder(hKey);
    if (hive.empty()) return ERROR_INVALID_HANDLE;
    std::vector<std::string> parts;
    if (!subKey || !SplitKey(ToUtf8(subKey), parts)) return ERROR_INVALID_PARAMETER;

    int parent = open(hive.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return FromErrno(errno);
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string name = FindEntry(parent, parts[i]);
        int next = name.empty() ? -1 : openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved first because close may change errno.
        int error = errno;
        close(parent);
        if (next < 0) return name.empty() ? ERROR_FILE_NOT_FOUND : FromErrno(error);
        parent = next;
    }
    std::string last = FindEntry(parent, parts.back());
    int key = last.empty() ? -1 : openat(parent, last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (key < 0) {
        int error = errno;
        close(parent);
        return last.empty() ? ERROR_FILE_NOT_FOUND : FromErrno(error);
    }
    // On success dir owns key, and closedir closes it; on failure key must be closed here.
    DIR* dir = fdopendir(key);
    if (!dir) {
        close(key);
        close(parent);
        return ERROR_ACCESS_DENIED;
    }
    // Names are gathered before anything is deleted, so a key found to have sub-keys keeps its
    // values.
    std::vector<std::string> values;
    bool hasSubKeys = false;
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (IsFolderEntry(key, e)) hasSubKeys = true;
        else values.push_back(name);
    }
    LSTATUS result = ERROR_SUCCESS;
    if (hasSubKeys) {
        result = ERROR_ACCESS_DENIED;
    } else {
        // A file that cannot be unlinked leaves the folder non-empty, so the removal below fails
        // and reports it.
        for (const std::string& name : values) unlinkat(key, name.c_str(), 0);
        if (unlinkat(parent, last.c_str(), AT_REMOVEDIR) != 0) result = FromErrno(errno);
    }
    closedir(dir);
    close(parent);
    return result;
}
