#include "Browser.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "MainHooks.h"
#include "Processes.h"
#include "SelfToolkit.h"
#include "TextHelpers.h"

namespace {

constexpr const char* kDefaultOpener = "/usr/bin/xdg-open";

struct BrowserSettings {
    std::mutex lock;
    std::string opener = kDefaultOpener;
};

BrowserSettings& Settings() {
    static BrowserSettings* s = new BrowserSettings();  // used until the process ends
    return *s;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= text.size()) return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return !path.empty() && path[0] == '/' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// The browser is not waited for; its exit is collected so it leaves no zombie.
bool Start(const std::string& program, const std::string& url) {
    pid_t pid = SpawnProgram(program, {url}, std::string());
    if (pid < 0) {
        SELF_TRACE(1, "browser: %s could not be started", program.c_str());
        return false;
    }
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace

void SetDefaultBrowserOpener(const std::string& path) {
    std::lock_guard<std::mutex> g(Settings().lock);
    Settings().opener = path.empty() ? kDefaultOpener : path;
}

std::string GetDefaultBrowserOpener() {
    std::lock_guard<std::mutex> g(Settings().lock);
    return Settings().opener;
}

bool IsBrowsableUrl(const std::string& url) {
    return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
}

bool OpenUrlInBrowser(const std::wstring& url) { return OpenUrlInBrowser(WideToUtf8(url)); }

bool OpenUrlInBrowser(const std::string& url) {
    // Anything else could run script, open local files, or read as an
    // option of the started program ("-x").
    if (!IsBrowsableUrl(url)) {
        SELF_TRACE(1, "browser: an address that is not http or https refused");
        return false;
    }
    std::string choice = ChooseBrowserSetting();
    if (choice == "0" || choice == "1") return OpenWithDefaultBrowser(url);
    std::string program = BrowserPathSetting();
    if (!IsExecutableFile(program)) {
        SELF_TRACE(1, "browser: no program chosen that could be started");
        return false;
    }
    return Start(program, url);
}

bool OpenWithDefaultBrowser(const std::string& url) {
    if (!IsBrowsableUrl(url)) return false;
    return Start(GetChromePath(), url);
}

std::string GetChromePath() { return GetDefaultBrowserOpener(); }
