#include "Unsetter.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Processes.h"
#include "UserFolders.h"
#include "globalization.h"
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
    Console(const Options& o, const CGlobalization& texts) : m_in(o.in), m_out(o.out), m_texts(texts) {}

    void Print(const std::string& text) {
        fputs(text.c_str(), m_out);
        fflush(m_out);
    }
    void Box(const std::string& title, const std::string& text) { Print("[" + title + "]\n" + text + "\n"); }
    // The last box: in a terminal of its own (the menu entry's), which closes
    // when the program ends, it stays until read.
    void LastBox(const std::string& title, const std::string& text) {
        Box(title, text);
        if (!isatty(fileno(m_in))) return;
        Print(WideToUtf8(m_texts.Unsetter_Run_21()));
        int c;
        while ((c = fgetc(m_in)) != EOF && c != '\n') {
        }
    }
    bool AskOkCancel(const std::string& title, const std::string& text) {
        for (;;) {
            Print("[" + title + "]\n" + text + "\n" + WideToUtf8(m_texts.Unsetter_Run_3()));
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
    const CGlobalization& m_texts;
};

std::string Say(const std::wstring& text) { return WideToUtf8(text); }
std::wstring W(const std::string& text) { return Utf8ToWide(text); }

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
std::wstring RefusalReason(const std::string& root, const CGlobalization& t) {
    if (root.empty() || root[0] != '/') return t.Unsetter_RefusalReason_1();
    struct stat st;
    if (lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return t.Unsetter_RefusalReason_2();
    if (root == "/" || Depth(root) < 2) return t.Unsetter_RefusalReason_3();
    std::string home = GetHomeDir();
    std::string data = WideToUtf8(GetAppDataRoot());
    std::string docsRoot = WideToUtf8(GetDocumentsRoot());
    std::string docs = docsRoot.empty() ? std::string() : StripSlashes(docsRoot.substr(0, docsRoot.rfind('/', docsRoot.size() - 2)));
    const std::pair<std::string, std::wstring> personal[] = {{home, t.Unsetter_RefusalReason_4()},
                                                             {data, t.Unsetter_RefusalReason_5()},
                                                             {docs, t.Unsetter_RefusalReason_6()},
                                                             {docsRoot, t.Unsetter_RefusalReason_6()}};
    for (const auto& [folder, why] : personal) {
        if (folder.empty()) continue;
        // The folder itself, or one that holds it.
        if (IsSameOrInside(Canonical(folder), root) || IsSameOrInside(StripSlashes(folder), root)) return why;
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
        if (root == system) return t.Unsetter_RefusalReason_7();
    return std::wstring();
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

// The entries of the open folder dirfd, each with whether it is a folder (by
// the listing's entry type: a link is never taken for what it points to).
bool ListFolder(int dirfd, std::vector<std::pair<std::string, bool>>& entries) {
    int copy = dup(dirfd);
    DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
    if (!dir) {
        if (copy >= 0) close(copy);
        return false;
    }
    // Collect first: removing while reading may skip entries.
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        bool folder = e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && IsFolderAt(dirfd, e->d_name));
        entries.emplace_back(name, folder);
    }
    closedir(dir);
    return true;
}

// Deletes what lies inside the open folder dirfd (shown as shown), saying so
// for each sub-folder before its content goes; a link is removed itself,
// never followed. The running uninstaller goes too: its file stays readable
// to it until it ends.
class Walker {
public:
    Walker(Console& console, const CGlobalization& texts) : m_console(console), m_texts(texts) {}

    void DeleteContents(int dirfd, const std::string& shown, Tally& tally) {
        std::vector<std::pair<std::string, bool>> entries;
        if (!ListFolder(dirfd, entries)) {
            ++tally.failed;
            return;
        }
        for (const auto& [name, folder] : entries) {
            std::string path = shown + "/" + name;
            if (folder) {
                m_console.Print(Say(m_texts.Unsetter_DeleteContents_1(W(path))));
                int child = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child >= 0) {
                    DeleteContents(child, path, tally);
                    close(child);
                }
                if (unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0) ++tally.failed;
            } else if (unlinkat(dirfd, name.c_str(), 0) != 0) {
                ++tally.failed;
            }
        }
    }

    // The folder and everything in it, when it is a real folder (not a link)
    // of this user; false when there was none or it stays.
    bool DeleteFolder(const std::string& path, Tally& tally) {
        if (path.empty() || path[0] != '/') return false;
        int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st;
        bool mine = fstat(fd, &st) == 0 && st.st_uid == geteuid();
        if (mine) DeleteContents(fd, path, tally);
        close(fd);
        if (!mine) return false;
        if (rmdir(path.c_str()) == 0) return true;
        ++tally.failed;
        return false;
    }

private:
    Console& m_console;
    const CGlobalization& m_texts;
};

// Removes the empty folders in the open folder dirfd, deepest first, and
// never a file: what the program made and nothing was put in. True when
// the folder is empty afterwards.
bool PruneEmptyFolders(int dirfd) {
    std::vector<std::pair<std::string, bool>> entries;
    if (!ListFolder(dirfd, entries)) return false;
    bool empty = true;
    for (const auto& [name, folder] : entries) {
        if (!folder) {
            empty = false;
            continue;
        }
        int child = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        bool childEmpty = child >= 0 && PruneEmptyFolders(child);
        if (child >= 0) close(child);
        if (!childEmpty || unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0) empty = false;
    }
    return empty;
}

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

// The files below folder (relative path and content), as the installation
// laid them out: read before the folder goes, to find its copies elsewhere.
// Links are not followed; the tree is small, and bounded here.
void ReadTree(const std::string& folder, const std::string& prefix, std::map<std::string, std::string>& files) {
    const size_t kMaxFileBytes = 1024 * 1024;
    int dirfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirfd < 0) return;
    std::vector<std::pair<std::string, bool>> entries;
    bool listed = ListFolder(dirfd, entries);
    close(dirfd);
    if (!listed) return;
    for (const auto& [name, isFolder] : entries) {
        if (files.size() >= 256) return;
        std::string content;
        if (isFolder) ReadTree(folder + "/" + name, prefix + name + "/", files);
        else if (ReadSmallFile(folder + "/" + name, kMaxFileBytes + 1, content) && content.size() <= kMaxFileBytes)
            files[prefix + name] = content;
    }
}

// The session folder GetRuntimeDir makes (without making it).
std::string RuntimeFolder() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return StripSlashes(runtime) + "/vantro";
    return "/tmp/vantro-" + std::to_string(geteuid());
}

}  // namespace

int Run(const Options& options) {
    std::unique_ptr<CGlobalization> texts(CreateGlobalization(LocaleLanguageCode()));
    const CGlobalization& t = *texts;
    Console console(options, t);

    // The installation is the folder of this program, never the current one.
    std::string module = WideToUtf8(GetModuleDir());
    std::string root = module.empty() ? std::string() : Canonical(module);

    // 1. Wait until the client is closed: a process running this
    // installation's program file, never another program of a similar name.
    bool asked = false;
    while (!root.empty() && IsProgramFileRunning(root + "/" + kProgramName)) {
        if (!console.AskOkCancel(Say(t.Unsetter_Run_1()), Say(t.Unsetter_Run_2(W(kProgramName))))) return 0;
        asked = true;
    }
    // 2.
    if (options.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.pauseMs));
    const std::string title = Say(t.Unsetter_Run_4());
    std::wstring refusal = RefusalReason(root, t);
    int rootFd = -1;
    if (refusal.empty()) {
        rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (rootFd < 0) refusal = t.Unsetter_RefusalReason_8();
    }
    if (!refusal.empty()) {
        console.LastBox(title, Say(t.Unsetter_Run_19(W(root), refusal)));
        return 0;
    }
    if (!IsRegularFileAt(rootFd, kProgramName) || !IsRegularFileAt(rootFd, "version.ini")) {
        close(rootFd);
        console.LastBox(title, Say(t.Unsetter_Run_7(W(root))));
        return 0;
    }

    // Nothing goes without the user's word: the question above gave it, or
    // this one does (unless run unattended).
    if (options.ask && !asked && !console.AskOkCancel(title, Say(t.Unsetter_Run_22(W(root))))) {
        close(rootFd);
        console.LastBox(title, Say(t.Unsetter_Run_23()));
        return 0;
    }

    // 3.
    std::string name = DisplayName(root);
    // Read before the folder goes: where the installation's entries and
    // icons are, and the icons as it installed them.
    const std::string installedData = InstalledDataDir(root);
    std::map<std::string, std::string> icons;
    ReadTree(root + "/res/icons", "", icons);
    std::vector<std::wstring> removed;
    Tally tally;
    Walker walker(console, t);

    // 4. The installation, then what the program made for the user: its
    // data, the page engine's data and cache (named after the program), the
    // session folder.
    console.Print(Say(t.Unsetter_Run_5()));
    walker.DeleteContents(rootFd, root, tally);
    close(rootFd);
    if (rmdir(root.c_str()) == 0) removed.push_back(t.Unsetter_Run_9(W(root)));
    else ++tally.failed;

    std::string data = StripSlashes(WideToUtf8(GetAppDataRoot()));
    int dataFd = data.empty() ? -1 : open(data.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dataFd >= 0) {
        bool ours = IsFolderAt(dataFd, "conf");
        close(dataFd);
        if (ours && walker.DeleteFolder(data, tally)) removed.push_back(t.Unsetter_Run_10(W(data)));
    }
    const std::string dataHome = XdgFolder("XDG_DATA_HOME", ".local/share");
    const std::string cacheHome = XdgFolder("XDG_CACHE_HOME", ".cache");
    if (!dataHome.empty() && walker.DeleteFolder(dataHome + "/" + kProgramName, tally))
        removed.push_back(t.Unsetter_Run_11(W(dataHome + "/" + kProgramName)));
    if (!cacheHome.empty() && walker.DeleteFolder(cacheHome + "/" + kProgramName, tally))
        removed.push_back(t.Unsetter_Run_12(W(cacheHome + "/" + kProgramName)));
    if (walker.DeleteFolder(RuntimeFolder(), tally)) removed.push_back(t.Unsetter_Run_13(W(RuntimeFolder())));
    // 5.
    console.Print(Say(t.Unsetter_Run_6()));

    // 6.
    if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, kRegistryKey) == ERROR_SUCCESS)
        removed.push_back(t.Unsetter_Run_14(W(kRegistryKeyShown)));

    // 7. and 8. The shortcuts that point into this installation: on the
    // desktop, the program's start with the session, the menu entries.
    std::string desktop = XdgFolder("XDG_DESKTOP_DIR", "Desktop");
    if (!desktop.empty() && RemoveShortcut(desktop, name + ".desktop", root))
        removed.push_back(t.Unsetter_Run_15(W(desktop + "/" + name + ".desktop")));
    std::string autostart = XdgFolder("XDG_CONFIG_HOME", ".config");
    if (!autostart.empty() && RemoveShortcut(autostart + "/autostart", std::string(kProgramName) + ".desktop", root))
        removed.push_back(t.Unsetter_Run_15(W(autostart + "/autostart/" + kProgramName + ".desktop")));
    // The menu folder in the user's data folder and in the one the
    // installation put its own entries in.
    std::vector<std::string> dataFolders = {dataHome};
    if (!installedData.empty() && installedData != dataFolders[0]) dataFolders.push_back(installedData);
    for (const std::string& folder : dataFolders) {
        if (folder.empty()) continue;
        std::string menu = folder + "/applications/" + name;
        struct stat st;
        if (lstat(menu.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            for (const std::string& entry : {name + ".desktop", "卸载" + name + ".desktop"})
                if (RemoveShortcut(menu, entry, root)) removed.push_back(t.Unsetter_Run_15(W(menu + "/" + entry)));
            if (rmdir(menu.c_str()) == 0) removed.push_back(t.Unsetter_Run_16(W(menu)));
        }
    }
    // The icons the installation put beside its entries, each while it is
    // still the one it installed.
    if (!installedData.empty()) {
        bool any = false;
        for (const auto& [relative, content] : icons)
            if (!HasDotComponent(relative) && RemoveIfSame(installedData + "/icons/" + relative, content)) any = true;
        if (any) removed.push_back(t.Unsetter_Run_17(W(installedData + "/icons")));
    }

    // The documents folder: the empty folders the program made go, the
    // user's files (received files, pictures) stay, and so the folder.
    std::string documents = StripSlashes(WideToUtf8(GetDocumentsRoot()));
    std::wstring kept;
    if (int docsFd = documents.empty() ? -1 : open(documents.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        docsFd >= 0) {
        bool empty = PruneEmptyFolders(docsFd);
        close(docsFd);
        if (!empty || rmdir(documents.c_str()) != 0) kept = t.Unsetter_Run_20(W(documents));
    }

    // 9.
    std::string text = Say(t.Unsetter_Run_8());
    for (const std::wstring& item : removed) text += "\n  " + Say(item);
    if (!kept.empty()) text += "\n" + Say(kept);
    if (tally.failed > 0) text += "\n" + Say(t.Unsetter_Run_18(tally.failed));
    console.LastBox(title, text);
    return 0;
}

}  // namespace unsetter
