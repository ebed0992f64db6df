// The one UTF-8 decoder of the tree: the trace writer, the text helpers and
// the file-name checks all read UTF-8 through it, so they agree on what is
// well-formed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace SELF_TOOLKIT {

// Length of the well-formed UTF-8 sequence at the start of p (n bytes
// available) with its code point in *code; 0 when there is none: a stray or
// truncated sequence, an overlong form, a surrogate or a value past U+10FFFF.
inline size_t DecodeUtf8(const char* p, size_t n, uint32_t* code) {
    if (n == 0) return 0;
    unsigned char c = static_cast<unsigned char>(p[0]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
        *code = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (len > n) return 0;
    for (size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(p[k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    *code = cp;
    return len;
}

// True when the n bytes at p are UTF-8 throughout.
inline bool IsValidUtf8(const char* p, size_t n) {
    uint32_t code;
    for (size_t i = 0; i < n;) {
        size_t len = DecodeUtf8(p + i, n - i, &code);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

}  // namespace SELF_TOOLKIT
