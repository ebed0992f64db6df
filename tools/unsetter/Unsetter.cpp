#include "Unsetter.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Processes.h"
#include "UserFolders.h"
#include "registry.h"

namespace unsetter {

namespace {

const char kProgramName[] = "vantro";
const char kDefaultName[] = "vantro";
const wchar_t kRegistryKey[] = L"SOFTWARE\\NORVIK\\Q7SOFT\\vantro";
const char kRegistryKeyShown[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\NORVIK\\Q7SOFT\\vantro";
const size_t kMaxNameBytes = 100;

// Message boxes are the console: the text is printed; an OK/Cancel question
// reads one line (empty or "y" is OK, "n" or the end of input is Cancel).
class Console {
public:
    explicit Console(const Options& o) : m_in(o.in), m_out(o.out) {}

    void Print(const std::string& text) {
        fputs(text.c_str(), m_out);
        fflush(m_out);
    }
    void Box(const std::string& title, const std::string& text) { Print("[" + title + "]\n" + text + "\n"); }
    bool AskOkCancel(const std::string& title, const std::string& text) {
        for (;;) {
            Print("[" + title + "]\n" + text + "\n" + "确定(y) / 取消(n): ");
            std::string line;
            int c;
            while ((c = fgetc(m_in)) != EOF && c != '\n') line += char(c);
            if (c == EOF && line.empty()) {
                Print("\n");
                return false;
            }
            while (!line.empty() && isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
            if (line.empty() || line == "y" || line == "Y") return true;
            if (line == "n" || line == "N") return false;
            if (c == EOF) return false;
        }
    }

private:
    FILE* m_in;
    FILE* m_out;
};

std::string StripSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The real path when it exists, else the path as given; no trailing "/".
std::string Canonical(const std::string& path) {
    if (path.empty()) return path;
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf)) return buf;
    return StripSlashes(path);
}

bool IsSameOrInside(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

int Depth(const std::string& path) {
    int depth = 0;
    for (size_t i = 0; i < path.size(); ++i)
        if (path[i] == '/' && i + 1 < path.size() && path[i + 1] != '/') ++depth;
    return depth;
}

// ${XDG_<variable>:-$HOME/<fallback>}, no trailing "/"; empty without either.
std::string XdgFolder(const char* variable, const char* fallback) {
    const char* value = getenv(variable);
    if (value && value[0] == '/' && std::string(value) != "/") return StripSlashes(value);
    std::string home = GetHomeDir();
    return home.empty() ? std::string() : home + "/" + fallback;
}

bool IsRegularFileAt(int dirfd, const char* name) {
    struct stat st;
    return fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool IsFolderAt(int dirfd, const char* name) {
    struct stat st;
    return fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Reads at most limit bytes of a regular file, never through a link and
// never blocking on a special file; false when it is not one.
bool ReadSmallFile(const std::string& path, size_t limit, std::string& content) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buf[4096];
    while (ok && content.size() < limit) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        content.append(buf, size_t(n));
    }
    close(fd);
    if (content.size() > limit) content.resize(limit);
    return ok;
}

// Why root may not be treated as an installation folder; empty when it may.
std::string RefusalReason(const std::string& root) {
    if (root.empty() || root[0] != '/') return "找不到程序所在的目录";
    struct stat st;
    if (lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "它不是一个目录（或是符号链接）";
    if (root == "/" || Depth(root) < 2) return "它是根目录或层级太浅的目录";
    std::string home = GetHomeDir();
    std::string data = WideToUtf8(GetAppDataRoot());
    std::string docsRoot = WideToUtf8(GetDocumentsRoot());
    std::string docs = docsRoot.empty() ? std::string() : StripSlashes(docsRoot.substr(0, docsRoot.rfind('/', docsRoot.size() - 2)));
    const std::pair<std::string, const char*> personal[] = {
        {home, "用户的主目录"}, {data, "用户数据目录"}, {docs, "文档目录"}, {docsRoot, "文档目录"}};
    for (const auto& [folder, what] : personal) {
        if (folder.empty()) continue;
        // The folder itself, or one that holds it.
        if (IsSameOrInside(Canonical(folder), root) || IsSameOrInside(StripSlashes(folder), root))
            return std::string("它是或包含") + what;
    }
    static const char* const kSystem[] = {
        "/bin", "/boot", "/dev", "/etc", "/home", "/lib", "/lib32", "/lib64", "/libx32", "/media", "/mnt",
        "/opt", "/proc", "/root", "/run", "/sbin", "/srv", "/sys", "/tmp", "/usr", "/var",
        "/usr/bin", "/usr/sbin", "/usr/lib", "/usr/lib32", "/usr/lib64", "/usr/libx32", "/usr/libexec",
        "/usr/include", "/usr/share", "/usr/src", "/usr/games", "/usr/local", "/usr/local/bin",
        "/usr/local/sbin", "/usr/local/lib", "/usr/local/share", "/usr/local/etc", "/usr/local/include",
        "/var/lib", "/var/cache", "/var/log", "/var/tmp", "/var/spool", "/var/opt", "/var/mail",
        "/var/www", "/var/local", "/run/user", "/etc/xdg", "/etc/opt"};
    for (const char* system : kSystem)
        if (root == system) return "它是系统目录";
    return std::string();
}

// The first word of "oemres/name.txt", only when it is a plain file name.
std::string DisplayName(const std::string& root) {
    std::string content;
    if (!ReadSmallFile(root + "/oemres/name.txt", 4096, content)) return kDefaultName;
    size_t start = 0;
    while (start < content.size() && isspace(static_cast<unsigned char>(content[start]))) ++start;
    size_t end = start;
    while (end < content.size() && !isspace(static_cast<unsigned char>(content[end]))) ++end;
    std::string word = content.substr(start, end - start);
    bool plain = !word.empty() && word.size() <= kMaxNameBytes && word != "." &&
                 word.find('/') == std::string::npos && word.find("..") == std::string::npos;
    for (unsigned char c : word)
        if (c < 0x20 || c == 0x7F) plain = false;
    return plain ? word : std::string(kDefaultName);
}

struct Tally {
    int failed = 0;
};

// Deletes what lies inside the open folder dirfd (shown as shown): folders
// are told from files by the listing's entry type, a link is removed itself,
// never followed, and the running uninstaller stays.
class Walker {
public:
    Walker(Console& console, const struct stat& self) : m_console(console), m_self(self) {}

    void DeleteContents(int dirfd, const std::string& shown, Tally& tally) {
        int copy = dup(dirfd);
        DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
        if (!dir) {
            if (copy >= 0) close(copy);
            ++tally.failed;
            return;
        }
        // Collect first: removing while reading may skip entries.
        std::vector<std::pair<std::string, bool>> entries;
        while (struct dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            bool folder = e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && IsFolderAt(dirfd, e->d_name));
            entries.emplace_back(name, folder);
        }
        closedir(dir);
        for (const auto& [name, folder] : entries) {
            std::string path = shown + "/" + name;
            if (folder) {
                m_console.Print("正在删除目录 " + path + "\n");
                int child = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child >= 0) {
                    DeleteContents(child, path, tally);
                    close(child);
                }
                if (unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0) ++tally.failed;
            } else {
                struct stat st;
                if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == m_self.st_dev &&
                    st.st_ino == m_self.st_ino)
                    continue;
                if (unlinkat(dirfd, name.c_str(), 0) != 0) ++tally.failed;
            }
        }
    }

private:
    Console& m_console;
    struct stat m_self;
};

// A desktop-entry string value: "\\", "\s", "\n", "\t", "\r".
std::string UnescapeValue(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        char c = value[++i];
        out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    return out;
}

// The program of an Exec value: its first argument, quoted or not.
std::string ExecProgram(const std::string& exec) {
    std::string program;
    size_t i = 0;
    while (i < exec.size() && exec[i] == ' ') ++i;
    if (i < exec.size() && exec[i] == '"') {
        for (++i; i < exec.size() && exec[i] != '"'; ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
            program += exec[i];
        }
        return program;
    }
    while (i < exec.size() && exec[i] != ' ') program += exec[i++];
    return program;
}

bool HasDotComponent(const std::string& path) {
    size_t start = 0;
    for (;;) {
        size_t end = path.find('/', start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "." || part == "..") return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

bool PointsInto(const std::string& path, const std::string& root, bool folderMayBeRoot) {
    if (path.empty() || path[0] != '/' || HasDotComponent(path)) return false;
    std::string p = StripSlashes(path);
    return folderMayBeRoot ? IsSameOrInside(p, root) : (p != root && IsSameOrInside(p, root));
}

// True when the entry's Exec= or Path= points into root.
bool EntryPointsInto(const std::string& content, const std::string& root) {
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        std::string value = line.substr(eq + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (key == "Exec" && PointsInto(ExecProgram(UnescapeValue(value)), root, false)) return true;
        if (key == "Path" && PointsInto(UnescapeValue(value), root, true)) return true;
    }
    return false;
}

// Removes folder/name when it is a regular file whose entry points into
// root: another program's entry of the same name stays.
bool RemoveShortcut(const std::string& folder, const std::string& name, const std::string& root) {
    std::string path = folder + "/" + name;
    std::string content;
    if (!ReadSmallFile(path, 64 * 1024, content) || !EntryPointsInto(content, root)) return false;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return unlink(path.c_str()) == 0;
}

// The data folder an installation put its menu entries and icon in, from
// "install.ini" beside the program ("datadir=" an absolute path); empty
// without one.
std::string InstalledDataDir(const std::string& root) {
    std::string content;
    if (!ReadSmallFile(root + "/install.ini", 4096, content)) return std::string();
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("datadir=", 0) != 0) continue;
        std::string value = StripSlashes(line.substr(8));
        bool plain = !value.empty() && value[0] == '/' && !HasDotComponent(value);
        for (unsigned char c : value)
            if (c < 0x20 || c == 0x7F) plain = false;
        return plain ? value : std::string();
    }
    return std::string();
}

// Removes path when it is a regular file with exactly content (the
// installation's own copy of it).
bool RemoveIfSame(const std::string& path, const std::string& content) {
    struct stat st;
    if (content.empty() || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::string found;
    if (!ReadSmallFile(path, content.size() + 1, found) || found != content) return false;
    return unlink(path.c_str()) == 0;
}

}  // namespace

int Run(const Options& options) {
    Console console(options);

    // The installation is the folder of this program, never the current one.
    std::string module = WideToUtf8(GetModuleDir());
    std::string root = module.empty() ? std::string() : Canonical(module);

    // 1. Wait until the client is closed: a process running this
    // installation's program file, never another program of a similar name.
    while (!root.empty() && IsProgramFileRunning(root + "/" + kProgramName)) {
        if (!console.AskOkCancel("请关闭下列程序", std::string("\"") + kProgramName + "\" ")) return 0;
    }
    // 2.
    if (options.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.pauseMs));
    std::string refusal = RefusalReason(root);
    int rootFd = -1;
    if (refusal.empty()) {
        rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (rootFd < 0) refusal = "无法打开该目录";
    }
    if (!refusal.empty()) {
        console.Box("信息提示", "不能卸载：" + root + "（" + refusal + "）。\n没有删除任何内容。");
        return 0;
    }
    if (!IsRegularFileAt(rootFd, kProgramName) || !IsRegularFileAt(rootFd, "version.ini")) {
        close(rootFd);
        console.Box("信息提示", "没有找到vantro的安装：" + root + " 中没有 vantro 和 version.ini。\n没有删除任何内容。");
        return 0;
    }

    // 3.
    std::string name = DisplayName(root);
    // Read before the folder goes: where the installation's entries and
    // icon are, and the icon as it installed it.
    const std::string installedData = InstalledDataDir(root);
    std::string icon;
    ReadSmallFile(root + "/res/vantro.svg", 256 * 1024, icon);
    std::vector<std::string> removed;
    Tally tally;
    struct stat self {};
    stat("/proc/self/exe", &self);
    Walker walker(console, self);

    // 4. The installation, then the user's data.
    console.Print("正在卸载......\n");
    walker.DeleteContents(rootFd, root, tally);
    close(rootFd);
    removed.push_back("安装目录 " + root + "（正在运行的卸载程序除外）");

    std::string data = StripSlashes(WideToUtf8(GetAppDataRoot()));
    int dataFd = data.empty() ? -1 : open(data.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dataFd >= 0) {
        if (IsFolderAt(dataFd, "conf")) {
            walker.DeleteContents(dataFd, data, tally);
            if (rmdir(data.c_str()) == 0) removed.push_back("用户数据 " + data);
            else ++tally.failed;
        }
        close(dataFd);
    }
    // 5.
    console.Print("\n卸载操作完成！\n");

    // 6.
    if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, kRegistryKey) == ERROR_SUCCESS)
        removed.push_back(std::string("注册表项 ") + kRegistryKeyShown);

    // 7. and 8. The shortcuts that point into this installation.
    std::string desktop = XdgFolder("XDG_DESKTOP_DIR", "Desktop");
    if (!desktop.empty() && RemoveShortcut(desktop, name + ".desktop", root))
        removed.push_back("快捷方式 " + desktop + "/" + name + ".desktop");
    // The menu folder in the user's data folder and in the one the
    // installation put its own entries in.
    std::vector<std::string> dataFolders = {XdgFolder("XDG_DATA_HOME", ".local/share")};
    if (!installedData.empty() && installedData != dataFolders[0]) dataFolders.push_back(installedData);
    for (const std::string& dataHome : dataFolders) {
        if (dataHome.empty()) continue;
        std::string menu = dataHome + "/applications/" + name;
        struct stat st;
        if (lstat(menu.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            for (const std::string& entry : {name + ".desktop", "卸载" + name + ".desktop"})
                if (RemoveShortcut(menu, entry, root)) removed.push_back("快捷方式 " + menu + "/" + entry);
            if (rmdir(menu.c_str()) == 0) removed.push_back("开始菜单目录 " + menu);
        }
    }
    // The icon the installation put beside its entries, when it is still
    // the one it installed.
    if (!installedData.empty()) {
        const std::string installedIcon = installedData + "/icons/hicolor/scalable/apps/vantro.svg";
        if (RemoveIfSame(installedIcon, icon)) removed.push_back("图标 " + installedIcon);
    }

    // 9.
    std::string text = "卸载vantro成功!\n已删除：";
    for (const std::string& item : removed) text += "\n  " + item;
    if (tally.failed > 0) text += "\n有 " + std::to_string(tally.failed) + " 项未能删除（正在使用或没有权限）。";
    console.Box("信息提示", text);
    return 0;
}

}  // namespace unsetter
