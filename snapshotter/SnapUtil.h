// Text conversions and names used by the library's windows. The "ANSI code
// page" of this system is UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace snapshotter {

std::string WideToAnsi(const std::wstring& text);
std::wstring AnsiToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
std::string Utf8ToAnsi(const std::string& text);

// Folder of the running program with "/" separators and a final "/";
// empty when it cannot be found.
std::string GetProgramFolder();

// The capture folder: the documents folder's "picture/"
// (${XDG_DOCUMENTS_DIR:-$HOME/Documents}/picture/), created 0700 when
// missing; empty when there is no home.
std::string GetCaptureFolder();

// Seconds since 1970-01-01 00:00:00 counted in local time, followed by the
// milliseconds of the current second, both in decimal.
std::string GetTimeName();
std::string MakeTimeName(int64_t localSeconds, int milliseconds);

}  // namespace snapshotter
