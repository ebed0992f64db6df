/*
 * Converts text between UTF-8, wide and UTF-16 forms, formats and parses local times, makes
 * identifiers and edits strings. The conversions meet in two local routines, one decoding a UTF-8
 * sequence and one encoding a code point, so malformed input is treated alike everywhere. The ANSI
 * variants are compositions of the UTF-8 ones. The only state kept between calls is the atomic
 * serial counter and the once-flag that guards the seeding of rand.
 */
#include "TextHelpers.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/time.h>

#include "Utf8.h"

namespace {

// Decodes one UTF-8 sequence at i; malformed input yields U+FFFD and moves on by one byte.
char32_t DecodeUtf8(const std::string& s, size_t& i) {
    uint32_t cp = 0;
    size_t len = SELF_TOOLKIT::DecodeUtf8(s.data() + i, s.size() - i, &cp);
    if (len == 0) {
        // Moving on even after a failure is what lets the callers' loops reach the end of the
        // text.
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

// Surrogates and values above U+10FFFF have no valid UTF-8 form and are written as U+FFFD.
// Otherwise the size of cp selects one to four bytes: U+20AC takes the three-byte branch and gives
// E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string FormatNow(const char* format) {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char buf[64];
    // strftime returns 0 when the result does not fit, which would give an empty string; the two
    // formats used here need 19 characters.
    size_t n = strftime(buf, sizeof buf, format, &local);
    return std::string(buf, n);
}

// The format must read exactly six integers in the order year to second. Their ranges are not
// checked: mktime carries excess over, so month 13 of 2024 becomes January 2025.
int64_t ParseTime(const std::string& text, const char* format) {
    struct tm t;
    std::memset(&t, 0, sizeof t);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(text.c_str(), format, &year, &month, &day, &hour, &minute, &second) != 6) return -1;
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = 0;
    return static_cast<int64_t>(mktime(&t));
}

template <class S>
void ReplaceAll(S& text, const S& searched, const S& replacement, bool once) {
    // An empty searched text matches at every position, so the loop below would never end.
    if (searched.empty()) return;
    size_t pos = text.find(searched);
    while (pos != S::npos) {
        text.replace(pos, searched.size(), replacement);
        if (once) return;
        // Continue after the inserted text, so a replacement that contains
        // the searched text cannot loop forever.
        pos = text.find(searched, pos + replacement.size());
    }
}

// Slash, backslash and colon are not in the list and stay as they are. All entries are ASCII, so
// replacing byte by byte cannot break a multi-byte UTF-8 character.
const char kBadFileChars[] = {'*', '?', '"', '<', '>', '|'};

std::atomic<int32_t> g_serial{1000001};
std::once_flag g_seedOnce;

}  // namespace

// Both directions stop at the first NUL, as the NUL-terminated system calls did.
std::string WideToUtf8(std::wstring text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t w : text) {
        if (w == L'\0') break;
        AppendUtf8(out, static_cast<char32_t>(w));
    }
    return out;
}

std::wstring Utf8ToWide(std::string text) {
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size() && text[i] != '\0') out.push_back(static_cast<wchar_t>(DecodeUtf8(text, i)));
    return out;
}

std::string WideToAnsi(std::wstring text) { return WideToUtf8(std::move(text)); }
std::wstring AnsiToWide(std::string text) { return Utf8ToWide(std::move(text)); }
std::string AnsiToUtf8(std::string text) { return WideToUtf8(AnsiToWide(std::move(text))); }
// The round trip through wide text is not a plain copy: it cuts at the first NUL and turns
// malformed bytes into U+FFFD.
std::string Utf8ToAnsi(std::string text) { return WideToAnsi(Utf8ToWide(std::move(text))); }

// Unlike Utf8ToWide, this converts the whole text, embedded NULs included.
std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp = DecodeUtf8(text, i);
        if (cp >= 0x10000) {
            // The remaining 20 bits are split into two halves of ten: U+1F600 leaves 0xF600, which
            // gives D83D and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string GetNowTimeString() { return FormatNow("%Y/%m/%d %H:%M:%S"); }
std::string GetNowTimeStringDash() { return FormatNow("%Y-%m-%d %H:%M:%S"); }

int32_t GetTimeSeconds() { return static_cast<int32_t>(time(nullptr)); }

int64_t ParseDashTime(std::string text) { return ParseTime(text, "%d-%d-%d %d:%d:%d"); }
int64_t ParseSlashTime(std::string text) { return ParseTime(text, "%d/%d/%d %d:%d:%d"); }

std::string ShortenSameDayTime(std::string time, std::string now) {
    // 19 is the length of "YYYY-MM-DD HH:MM:SS", so the clock part at offset 11 exists; now needs
    // only its ten date characters.
    if (time.size() < 19 || now.size() < 10) return time;
    // The separators are compared too, so a dash date never matches a slash date. "2024-05-01
    // 09:30:00" on the same day gives "09:30:00".
    if (time.compare(0, 10, now, 0, 10) == 0) return time.substr(11, 8);
    return time;
}

// Seconds and milliseconds come from one clock reading, so they cannot fall on different sides of
// a second boundary. In a UTC+8 zone the offset adds 28800 seconds.
std::wstring GetTimeStampName() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &local);
    // Local wall-clock seconds since 1970: the UTC seconds plus the zone offset.
    long long wall = static_cast<long long>(tv.tv_sec) + local.tm_gmtoff;
    wchar_t buf[64];
    std::swprintf(buf, 64, L"%lld%03d", wall, static_cast<int>(tv.tv_usec / 1000));
    return buf;
}

// The value wraps to 0 after 2^32 milliseconds, about 49.7 days, so intervals should be taken by
// unsigned subtraction rather than by comparing two ticks.
uint32_t FoundationTickCount() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

std::string NextSerialString() { return std::to_string(g_serial.fetch_add(1)); }

std::string MakeUniqueId(std::string prefix) {
    // Seeding once matters: a new srand on each call would restart the sequence, and calls within
    // the same tick would get the same random part.
    std::call_once(g_seedOnce, [] { srand(FoundationTickCount()); });
    char buf[64];
    std::snprintf(buf, sizeof buf, "%llx%x%d", static_cast<unsigned long long>(time(nullptr)),
                  FoundationTickCount(), rand());
    return prefix + buf;
}

bool IsIntegerString(std::string text) {
    if (text.empty()) return false;
    size_t i = 0;
    if (text[0] == '-') i = 1;
    // A leading zero is refused, also after the minus: "0", "-0" and "012" give false, "-15" gives
    // true. Length is not limited, so an accepted text may not fit an int.
    if (i < text.size() && text[i] == '0') return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Only the first ampersand counts: "a&b&c" gives "b&c", and a text without one comes back whole.
std::string GetAfterAmpersand(std::string text) {
    size_t amp = text.find('&');
    return amp == std::string::npos ? text : text.substr(amp + 1);
}

// "insert" puts the addition before the first marker: "abc" with marker "b" and addition "X" gives
// "aXbc"; without a match it goes at the end. An unknown op or an empty required argument gives an
// empty string, not the unchanged text.
std::string EditString(std::string op, std::string text, std::string marker, std::string addition) {
    if (op == "insert" && !text.empty() && !marker.empty() && !addition.empty()) {
        size_t pos = text.find(marker);
        if (pos == std::string::npos) return text + addition;
        return text.insert(pos, addition);
    }
    if (op == "append" && !text.empty() && !addition.empty()) return text + addition;
    return std::string();
}

void ReplaceString(std::string& text, const std::string& searched, const std::string& replacement, bool once) {
    ReplaceAll(text, searched, replacement, once);
}

void ReplaceWString(std::wstring& text, const std::wstring& searched, const std::wstring& replacement, bool once) {
    ReplaceAll(text, searched, replacement, once);
}

// Each character of delimiters separates on its own, and empty pieces are kept: "a,;b" split at
// ",;" gives "a", "" and "b". Pieces are appended, so earlier contents of the vector remain.
void SplitString(const std::string& delimiters, const std::string& text, std::vector<std::string>& pieces) {
    if (text.empty()) return;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (delimiters.find(text[i]) != std::string::npos) {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    pieces.push_back(text.substr(start));
}

void ReplaceBadFileChars(std::string& text) {
    for (char& c : text)
        for (char bad : kBadFileChars)
            if (c == bad) c = '_';
}

void ReplaceBadFileCharsW(std::wstring& text) {
    for (wchar_t& c : text)
        for (char bad : kBadFileChars)
            if (c == static_cast<wchar_t>(bad)) c = L'_';
}

std::string LoginComponent(const std::string& text, size_t limit) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Escaping "%" itself keeps different logins apart: "a/b" becomes "a%2Fb", while a literal
        // "a%2Fb" becomes "a%252Fb". Only a first dot is escaped, so ".." becomes "%2E.".
        if (c == '/' || c == '\\' || c == '%' || c < 0x20 || c == 0x7f || (i == 0 && c == '.')) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        } else {
            out += static_cast<char>(c);
        }
    }
    // The escaped length is what counts. A name too long is refused rather than cut, since two cut
    // logins could end up sharing one folder; callers must check for empty.
    if (out.size() > limit || out.size() > 255) return std::string();
    return out;
}
