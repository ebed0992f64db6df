// Numbers in the server's texts, read without undefined behaviour.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace orgsync {

// The decimal number at the start of text (leading blanks and a sign
// allowed, as the C library reads it); 0 for a non-number or a value
// outside int.
inline int CheckedInt(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(start, &end, 10);
    if (end == start || errno == ERANGE || value > INT_MAX || value < INT_MIN) return 0;
    return static_cast<int>(value);
}

}  // namespace orgsync
