/*
 * Formats times, rewrites text, prepares search keywords and finds the data directory. The helpers
 * share no state and do not call one another. For a search, IsSearchableKeyword tests the raw
 * keyword and MakeLikePattern turns it into the pattern to bind.
 */
#include "StoreUtils.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Utf8.h"

std::string TimeToDateTimeString(int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm local;
    if (!localtime_r(&t, &local)) return std::string();
    char buf[128];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

void ReplaceAllInPlace(std::string& text, const std::string& searched,
                       const std::string& replacement) {
    if (searched.empty()) return;
    // With "'" replaced by "''", "a'b" becomes "a''b" and the search resumes at 3, past both
    // quotes.
    if (replacement.find(searched) != std::string::npos) {
        // Searching from the start again would never end: go on after each
        // replacement instead.
        size_t pos = 0;
        while ((pos = text.find(searched, pos)) != std::string::npos) {
            text.replace(pos, searched.size(), replacement);
            pos += replacement.size();
        }
        return;
    }
    // Each search restarts at the front, so matches formed by a replacement go too: removing "ab"
    // from "aabb" leaves "ab", then nothing.
    size_t pos;
    while ((pos = text.find(searched)) != std::string::npos)
        text.replace(pos, searched.size(), replacement);
}

std::string MakeLikePattern(const std::string& keyword) {
    std::string pattern = "%";
    pattern.reserve(keyword.size() * 2 + 3);
    for (size_t i = 0; i < keyword.size(); ++i) {
        char c = keyword[i];
        // The first character is always escaped (the pattern's own shape);
        // the wildcards and the escape character everywhere.
        if (i == 0 || c == '*' || c == '%' || c == '_') pattern += '*';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

bool IsSearchableKeyword(const std::string& keyword) {
    return keyword.size() <= kMaxKeywordBytes &&
           keyword.find('\0') == std::string::npos &&
           SELF_TOOLKIT::IsValidUtf8(keyword.data(), keyword.size());
}

std::string TrimTimeText(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    return text.substr(0, end);
}

std::string StoreDataRoot() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    // A relative or empty XDG_DATA_HOME is passed over and HOME is tried instead.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return std::string();
        base = std::string(home) + "/.local/share";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // Trailing slashes are gone by now, so "/data//" is joined with a single slash; a base of "/"
    // alone keeps its own.
    return base + "/Vantro/";
}
