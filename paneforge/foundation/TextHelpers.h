// Text, charset and time helpers. Compiled into each deliverable that uses
// them (Paneforge, Storehold, Wirelink), local to that module.
// On Linux the "ANSI code page" is UTF-8 and wide texts are std::wstring.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define FOUNDATION_LOCAL __attribute__((visibility("hidden")))

// Conversions; an empty source gives an empty result, a source is converted
// up to its first NUL, malformed input becomes U+FFFD (never an error).
FOUNDATION_LOCAL std::string WideToAnsi(std::wstring text);
FOUNDATION_LOCAL std::wstring AnsiToWide(std::string text);
FOUNDATION_LOCAL std::string WideToUtf8(std::wstring text);
FOUNDATION_LOCAL std::wstring Utf8ToWide(std::string text);
FOUNDATION_LOCAL std::string AnsiToUtf8(std::string text);
FOUNDATION_LOCAL std::string Utf8ToAnsi(std::string text);
// UTF-16 code units of a UTF-8 text (characters outside the BMP become
// surrogate pairs); used where a format counts UTF-16 units.
FOUNDATION_LOCAL std::u16string Utf8ToUtf16(const std::string& text);

// Local time "YYYY/MM/DD HH:MM:SS" and "YYYY-MM-DD HH:MM:SS".
FOUNDATION_LOCAL std::string GetNowTimeString();
FOUNDATION_LOCAL std::string GetNowTimeStringDash();
// Seconds since 1970 (UTC), cut to 32 bits.
FOUNDATION_LOCAL int32_t GetTimeSeconds();
// Local "Y-M-D h:m:s" / "Y/M/D h:m:s" to seconds since 1970; -1 unless all
// six numbers are read.
FOUNDATION_LOCAL int64_t ParseDashTime(std::string text);
FOUNDATION_LOCAL int64_t ParseSlashTime(std::string text);
// The clock part of time when it carries the same date as now; time
// unchanged otherwise (and when either text is shorter than a full stamp).
FOUNDATION_LOCAL std::string ShortenSameDayTime(std::string time, std::string now);
// Seconds of local wall-clock time since 1970 followed by the millisecond
// padded to three digits; used as a unique file name.
FOUNDATION_LOCAL std::wstring GetTimeStampName();

// Milliseconds of a monotonic clock, 32 bits (the tick count).
FOUNDATION_LOCAL uint32_t FoundationTickCount();

// "1000001", "1000002", ... process-wide, thread-safe.
FOUNDATION_LOCAL std::string NextSerialString();
// prefix + hex(time) + hex(tick) + decimal(rand()).
FOUNDATION_LOCAL std::string MakeUniqueId(std::string prefix);

FOUNDATION_LOCAL bool IsIntegerString(std::string text);
FOUNDATION_LOCAL std::string GetAfterAmpersand(std::string text);
FOUNDATION_LOCAL std::string EditString(std::string op, std::string text, std::string marker,
                                        std::string addition);
FOUNDATION_LOCAL void ReplaceString(std::string& text, const std::string& searched,
                                    const std::string& replacement, bool once);
FOUNDATION_LOCAL void ReplaceWString(std::wstring& text, const std::wstring& searched,
                                     const std::wstring& replacement, bool once);
FOUNDATION_LOCAL void SplitString(const std::string& delimiters, const std::string& text,
                                  std::vector<std::string>& pieces);
FOUNDATION_LOCAL void ReplaceBadFileChars(std::string& text);
FOUNDATION_LOCAL void ReplaceBadFileCharsW(std::wstring& text);

// A login (or the user part of one) as one path component, the one rule for
// every per-login folder: separators, '%', control characters and a leading
// '.' are written as %XX, so no login leaves its folder; a plain
// user@domain keeps its name. Empty when the result would be longer than 255
// bytes (a component is at most NAME_MAX), or than limit.
FOUNDATION_LOCAL std::string LoginComponent(const std::string& text, size_t limit = 255);
