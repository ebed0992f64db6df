#include "UserFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

std::string HomeDir() {
    const char* home = getenv("HOME");
    if (home && *home) return home;
    std::vector<char> buf(16384);
    struct passwd pw;
    struct passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return std::string();
}

std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// An XDG variable counts only when it holds an absolute path.
std::string XdgDir(const char* variable, const char* fallbackUnderHome) {
    const char* value = getenv(variable);
    if (value && value[0] == '/') return StripTrailingSlashes(value);
    std::string home = HomeDir();
    if (home.empty()) return std::string();
    return StripTrailingSlashes(home) + "/" + fallbackUnderHome;
}

// Creates the folder and any missing parent, each new one 0700.
void MakeFolders(const std::string& path) {
    if (path.empty()) return;
    std::string partial;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        partial = path.substr(0, next);
        if (!partial.empty()) mkdir(partial.c_str(), 0700);  // EEXIST is no error
        pos = next + 1;
    }
}

std::string SubFolder(const char* name) {
    std::string root = WideToUtf8(GetAppDataRoot());
    if (root.empty()) return std::string();
    std::string dir = root + name;
    MakeFolders(dir);
    return dir;
}

bool HasWildcard(const std::string& path) { return path.find_first_of("*?") != std::string::npos; }

bool DeleteContents(int dirfd, bool removeFolders) {
    DIR* dir = fdopendir(dirfd);
    if (!dir) {
        close(dirfd);
        return false;
    }
    // Collect first: removing while reading may skip entries.
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    for (const std::string& name : names) {
        struct stat st;
        if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            int child = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) DeleteContents(child, removeFolders);
            if (removeFolders) unlinkat(dirfd, name.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(dirfd, name.c_str(), 0);  // a link is removed, its target untouched
        }
    }
    closedir(dir);
    return true;
}

}  // namespace

std::wstring GetAppDataRoot() {
    std::string base = XdgDir("XDG_DATA_HOME", ".local/share");
    if (base.empty()) return std::wstring();
    std::string root = base + "/Vantro/";
    ReplaceString(root, "\\", "/", false);
    return Utf8ToWide(root);
}

std::wstring GetDocumentsRoot() {
    std::string base = XdgDir("XDG_DOCUMENTS_DIR", "Documents");
    ReplaceString(base, "\\", "/", false);
    return Utf8ToWide(base + "/norvik directory/");
}

std::wstring GetModuleDir() {
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return std::wstring();
    std::string exe(buf.data(), static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return std::wstring();
    return Utf8ToWide(exe.substr(0, slash + 1));
}

std::string GetTmpDir() { return SubFolder("tmp/"); }
std::string GetImgDir() { return SubFolder("img/"); }
std::string GetMailDir() { return SubFolder("mail/"); }
std::string GetConfDir() { return SubFolder("conf/"); }
std::string GetPhotoDir() { return SubFolder("photo/"); }

std::string GetFileDir() {
    std::string root = WideToUtf8(GetDocumentsRoot());
    if (root.empty() || root[0] != '/') return std::string();
    std::string dir = root + "file/";
    MakeFolders(dir);
    return dir;
}

bool IsFileExistA(const std::string& path) {
    if (path.empty()) return false;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) return true;
    if (!HasWildcard(path)) return false;
    glob_t g{};
    bool found = glob(path.c_str(), GLOB_NOSORT, nullptr, &g) == 0 && g.gl_pathc > 0;
    globfree(&g);
    return found;
}

bool IsFileExistW(const std::wstring& path) { return IsFileExistA(WideToUtf8(path)); }

bool IsDirectoryA(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsDirectoryW(const std::wstring& path) { return IsDirectoryA(WideToUtf8(path)); }

int CopyFileUtf8(const std::string& source, const std::string& target) {
    FILE* in = fopen(source.c_str(), "rb");
    if (!in) return -1;
    FILE* out = fopen(target.c_str(), "wb");
    if (!out) {
        fclose(in);
        return -2;
    }
    int result = 0;
    char block[4096];
    for (;;) {
        size_t got = fread(block, 1, sizeof block, in);
        if (got == 0) break;
        if (fwrite(block, 1, got, out) != got) {
            result = -3;
            break;
        }
    }
    if (result == 0 && ferror(in)) result = -1;
    fclose(in);
    // A write that fails only when flushed is still a failed copy.
    if (fclose(out) != 0 && result == 0) result = -3;
    return result;
}

int GetFileSizeKB(const std::wstring& path) {
    std::string p = WideToUtf8(path);
    int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    int rc = fstat(fd, &st);
    close(fd);
    if (rc != 0 || S_ISDIR(st.st_mode)) return -1;
    if (st.st_size == 0) return 0;
    if (st.st_size < 1024) return 1;
    long long kb = static_cast<long long>(st.st_size) / 1024;
    return kb > INT_MAX ? INT_MAX : static_cast<int>(kb);
}

std::string MakeUniqueFileName(const std::string& folder, const std::string& name) {
    if (name.empty()) return std::string();
    struct stat st;
    if (lstat((folder + name).c_str(), &st) != 0) return name;
    for (unsigned n = 1;; ++n) {
        std::string candidate = EditString("insert", name, ".", "(" + std::to_string(n) + ")");
        if (lstat((folder + candidate).c_str(), &st) != 0) return candidate;
    }
}

bool DeleteDirectory(const std::string& mode, const std::string& path) {
    bool all = mode == "all";
    if (!all && mode != "file") return false;
    // A trailing "/" would make open() follow a link named by the path.
    std::string folder = StripTrailingSlashes(path);
    if (folder.empty()) return false;
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) DeleteContents(fd, all);
    else if (errno == ELOOP || errno == ENOTDIR) return false;  // a link or a file: not ours to walk
    if (all) return rmdir(folder.c_str()) == 0;
    return true;
}
