/*
 * Converts text through the imaging layer and builds paths and names from the process link, the
 * environment and the clock. Folders end in a slash so that a file name can be appended directly;
 * an empty one reports failure.
 */
#include "SnapUtil.h"

#include <climits>
#include <cstdio>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "imaging.h"

namespace snapshotter {

std::string WideToAnsi(const std::wstring& text) { return vantro_imaging::WideToUtf8(text); }
std::wstring AnsiToWide(const std::string& text) { return vantro_imaging::Utf8ToWide(text); }
std::string WideToUtf8(const std::wstring& text) { return vantro_imaging::WideToUtf8(text); }
std::wstring Utf8ToWide(const std::string& text) { return vantro_imaging::Utf8ToWide(text); }
std::string Utf8ToAnsi(const std::string& text) { return WideToAnsi(Utf8ToWide(text)); }

std::string GetProgramFolder() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    // readlink writes no terminator, so its count sets the length.
    std::string path(buf, size_t(n));
    for (char& c : path)
        if (c == '\\') c = '/';
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    // "/app/run" gives "/app/"; a program directly under the root gives "/".
    return path.substr(0, slash) + "/";
}

std::string GetCaptureFolder() {
    std::string documents;
    const char* xdg = ::getenv("XDG_DOCUMENTS_DIR");
    // A relative value is passed over in favour of HOME, so the result never depends on the
    // working directory.
    if (xdg && xdg[0] == '/') {
        documents = xdg;
    } else {
        const char* home = ::getenv("HOME");
        if (!home || home[0] != '/') return std::string();
        documents = std::string(home) + "/Documents";
    }
    ::mkdir(documents.c_str(), 0700);
    std::string folder = documents + "/picture/";
    ::mkdir(folder.c_str(), 0700);  // an existing folder is fine
    return folder;
}

std::string MakeTimeName(int64_t localSeconds, int milliseconds) {
    char secs[20];
    char ms[20];
    std::snprintf(secs, sizeof secs, "%lld", static_cast<long long>(localSeconds));
    std::snprintf(ms, sizeof ms, "%d", milliseconds);
    return std::string(secs) + ms;
}

std::string GetTimeName() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Needed only for tm_gmtoff, the seconds east of UTC: two hours east adds 7200.
    tm local{};
    time_t t = now.tv_sec;
    ::localtime_r(&t, &local);
    // Seconds as the wall clock of this time zone shows them.
    int64_t localSeconds = int64_t(now.tv_sec) + local.tm_gmtoff;
    // Nanoseconds are cut to whole milliseconds, not rounded: 999999999 gives 999, so the value
    // stays within 0 to 999.
    return MakeTimeName(localSeconds, int(now.tv_nsec / 1000000));
}

}  // namespace snapshotter
