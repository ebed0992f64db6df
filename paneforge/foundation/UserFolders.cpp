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
#include <cstring>
#include <mutex>
#include <vector>

#include "SelfToolkit.h"

namespace {

std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// A folder under which we may make ours: absolute, and not the file-system
// root itself.
bool UsableBase(const std::string& path) { return !path.empty() && path[0] == '/' && path != "/"; }

// An XDG variable counts only when it holds an absolute path other than "/".
std::string XdgDir(const char* variable, const char* fallbackUnderHome) {
    const char* value = getenv(variable);
    if (value && value[0] == '/') {
        std::string dir = StripTrailingSlashes(value);
        if (UsableBase(dir)) return dir;
    }
    std::string home = GetHomeDir();
    if (home.empty()) return std::string();
    return home + "/" + fallbackUnderHome;
}

// Folder paths end with "/"; the folder part of a path under root.
std::string WithoutLastPart(const std::string& root, const char* last) {
    size_t n = strlen(last);
    if (root.size() <= n || root.compare(root.size() - n, n, last) != 0) return std::string();
    return root.substr(0, root.size() - n);
}

// One of our folders under the data root, made when missing.
std::string SubFolder(const char* name) {
    std::string root = WideToUtf8(GetAppDataRoot());
    std::string base = WithoutLastPart(root, "Vantro/");
    if (base.empty()) return std::string();
    return MakeFolderTree(base, std::string("Vantro/") + name);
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

std::string GetHomeDir() {
    const char* home = getenv("HOME");
    if (home && home[0] == '/') {
        std::string dir = StripTrailingSlashes(home);
        if (UsableBase(dir)) return dir;
    }
    std::vector<char> buf(16384);
    struct passwd pw;
    struct passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir) {
        std::string dir = StripTrailingSlashes(result->pw_dir);
        if (UsableBase(dir)) return dir;
    }
    SELF_TRACE(1, "no home folder: HOME is not set and the user has none in the password database");
    return std::string();
}

std::string MakeFolderTree(const std::string& base, const std::string& sub) {
    std::string path = StripTrailingSlashes(base);
    if (!UsableBase(path)) return std::string();
    // The base and its parents are the user's own set-up (they may well be
    // links): made when missing, taken as they are.
    for (size_t next = path.find('/', 1);; next = path.find('/', next + 1)) {
        mkdir(path.substr(0, next).c_str(), 0700);  // EEXIST is no error
        if (next == std::string::npos) break;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
    // Our own folders below it are written into: each must be a real folder
    // of this user, never a link that sends the writes elsewhere.
    std::vector<std::string> parts;
    SplitString("/", sub, parts);
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (part == "." || part == "..") return std::string();
        path += "/" + part;
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
            SELF_TRACE(1, "folder refused: not a folder of this user (a link or another owner's)");
            return std::string();
        }
    }
    return path + "/";
}

std::string GetAppDataSubDir(const std::string& name) { return SubFolder(name.c_str()); }

std::wstring GetAppDataRoot() {
    std::string base = XdgDir("XDG_DATA_HOME", ".local/share");
    if (base.empty()) return std::wstring();
    std::string root = base + "/Vantro/";
    ReplaceString(root, "\\", "/", false);
    return Utf8ToWide(root);
}

std::string AppDataRootInputs() {
    const char* data = getenv("XDG_DATA_HOME");
    const char* home = getenv("HOME");
    std::string key = data ? data : "";
    key += '\0';
    if (home) key += home;
    return key;
}

std::wstring GetDocumentsRoot() {
    std::string base = XdgDir("XDG_DOCUMENTS_DIR", "Documents");
    if (base.empty()) return std::wstring();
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

std::string GetRuntimeDir() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    std::string dir = runtime && runtime[0] == '/' ? MakeFolderTree(runtime, "vantro/")
                                                   : MakeFolderTree("/tmp", "vantro-" + std::to_string(geteuid()) + "/");
    if (dir.empty()) return std::string();
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) return std::string();
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) return std::string();
    return dir;
}

std::string GetTmpDir() { return SubFolder("tmp/"); }
std::string GetImgDir() { return SubFolder("img/"); }
std::string GetMailDir() { return SubFolder("mail/"); }
std::string GetConfDir() { return SubFolder("conf/"); }
std::string GetPhotoDir() {
    // Asked once per member during a directory sync: the folder made last
    // time is taken again while the data root is the same and both our
    // folders on the way are still real folders of this user.
    static std::mutex lock;
    static std::string lastRoot, lastDir;
    const std::string root = WideToUtf8(GetAppDataRoot());
    static const uid_t me = geteuid();  // the program never changes its user
    auto ownFolder = [](const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == me;
    };
    {
        std::lock_guard<std::mutex> g(lock);
        if (!root.empty() && root == lastRoot && !lastDir.empty() && ownFolder(StripTrailingSlashes(root)) &&
            ownFolder(StripTrailingSlashes(lastDir)))
            return lastDir;
    }
    std::string dir = SubFolder("photo/");
    std::lock_guard<std::mutex> g(lock);
    lastRoot = root;
    lastDir = dir;
    return dir;
}

std::string GetFileDir() {
    std::string root = WideToUtf8(GetDocumentsRoot());
    std::string base = WithoutLastPart(root, "norvik directory/");
    if (base.empty()) return std::string();
    return MakeFolderTree(base, "norvik directory/file/");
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
    // Sized without opening: opening a FIFO or a device can block for ever.
    struct stat st;
    if (p.empty() || stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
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
