// The owner of a malloc'd text handed between the window managers and the
// script bridge. Whoever holds one owns the text: it is freed when the owner
// goes, unless Release() hands it on. An owner is made only by saying where
// the text comes from (Adopt a malloc'd text, or Copy any text), so a text
// the caller does not own cannot be passed by accident.
#pragma once

#include <cstdlib>
#include <cstring>
#include <utility>

namespace SELF_TOOLKIT {

class CHeapText {
public:
    CHeapText() = default;
    // Takes over a text from malloc (or the managers' GetNewString).
    static CHeapText Adopt(char* text) { return CHeapText(text); }
    // A malloc'd copy of the text; null stays null.
    static CHeapText Copy(const char* text) {
        if (!text) return CHeapText();
        size_t n = std::strlen(text) + 1;
        char* p = static_cast<char*>(std::malloc(n));
        if (p) std::memcpy(p, text, n);
        return CHeapText(p);
    }

    CHeapText(CHeapText&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    CHeapText& operator=(CHeapText&& o) noexcept {
        if (this != &o) {
            std::free(m_p);
            m_p = std::exchange(o.m_p, nullptr);
        }
        return *this;
    }
    CHeapText(const CHeapText&) = delete;
    CHeapText& operator=(const CHeapText&) = delete;
    ~CHeapText() { std::free(m_p); }

    const char* Get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // Hands the text on; the new owner frees it with free().
    char* Release() { return std::exchange(m_p, nullptr); }

private:
    explicit CHeapText(char* p) : m_p(p) {}
    char* m_p = nullptr;
};

}  // namespace SELF_TOOLKIT
