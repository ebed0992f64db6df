#include "Browser.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "MainHooks.h"
#include "MainWnd.h"
#include "PageWindows.h"
#include "Processes.h"
#include "ProgramFiles.h"
#include "SelfToolkit.h"
#include "TextHelpers.h"

namespace {

constexpr const char* kDefaultOpener = "/usr/bin/xdg-open";

struct BrowserSettings {
    std::mutex lock;
    std::string opener;  // "" : the desktop's opener as the search path finds it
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

// The first "xdg-open" the search path names, as the file opener finds it.
std::string OpenerOnPath() {
    const char* path = std::getenv("PATH");
    std::string folders = path && path[0] ? path : "/usr/local/bin:/usr/bin:/bin";
    for (size_t at = 0; at <= folders.size();) {
        size_t end = folders.find(':', at);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(at, end - at);
        at = end + 1;
        // Only absolute folders: a relative one would depend on the current folder.
        if (folder.empty() || folder[0] != '/') continue;
        const std::string candidate = folder + "/xdg-open";
        if (IsExecutableFile(candidate)) return candidate;
    }
    return kDefaultOpener;
}

// Shown by the hidden main window: this may run on any thread.
void TellOpenFailed() { PostTextBox(hubstage::AnsiToUtf8(hubstage::GetPromptText("not_open_url"))); }

// The browser is not waited for; its exit is collected so it leaves no
// zombie, and one that ends with a failure (the opener finding no browser)
// is told to the user.
bool Start(const std::string& program, const std::string& url) {
    pid_t pid = SpawnProgram(program, {url}, std::string());
    if (pid < 0) {
        SELF_TRACE(1, "browser: %s could not be started", program.c_str());
        TellOpenFailed();
        return false;
    }
    std::thread([pid, program] {
        int status = 0;
        pid_t done;
        while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (done != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 0) return;
        SELF_TRACE(1, "browser: %s ended with status %d", program.c_str(), WEXITSTATUS(status));
        TellOpenFailed();
    }).detach();
    return true;
}

}  // namespace

void SetDefaultBrowserOpener(const std::string& path) {
    std::lock_guard<std::mutex> g(Settings().lock);
    Settings().opener = path;
}

std::string GetDefaultBrowserOpener() {
    {
        std::lock_guard<std::mutex> g(Settings().lock);
        if (!Settings().opener.empty()) return Settings().opener;
    }
    return OpenerOnPath();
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
        TellOpenFailed();
        return false;
    }
    return Start(program, url);
}

bool OpenWithDefaultBrowser(const std::string& url) {
    if (!IsBrowsableUrl(url)) return false;
    return Start(GetChromePath(), url);
}

std::string GetChromePath() { return GetDefaultBrowserOpener(); }
