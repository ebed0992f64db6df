// The text of a received message, by one rule for the session, the router
// and the store: the body of the stream's default language (the first
// non-empty body without a language of its own), else the first non-empty
// body there is, whatever its language. A text of white space alone is no
// text. Header-only: it needs gloox, which only its users link.
#pragma once

#include <gloox/tag.h>

#include <cstdint>
#include <string>

// Whether the element names a language of its own (the parser keeps
// "xml:lang" as the attribute "lang" with the prefix "xml").
inline bool TagHasLanguage(const gloox::Tag& tag) {
    for (const gloox::Tag::Attribute* attr : tag.attributes()) {
        if (attr->value().empty()) continue;
        if (attr->name() == "xml:lang" || (attr->name() == "lang" && attr->prefix() == "xml")) return true;
    }
    return false;
}

inline std::string MessageBody(const gloox::Tag& stanza) {
    const gloox::Tag* tagged = nullptr;
    for (const gloox::Tag* child : stanza.children()) {
        if (child->name() != "body" || child->cdata().empty()) continue;
        if (!TagHasLanguage(*child)) return child->cdata();
        if (!tagged) tagged = child;
    }
    return tagged ? tagged->cdata() : std::string();
}

// Whether a UTF-8 text holds anything but white space (ASCII white space,
// no-break, ideographic and other Unicode spaces, zero-width ones).
inline bool HasVisibleText(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            ++i;
            continue;
        }
        const int n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (i + size_t(n) > text.size()) return true;
        uint32_t cp = n == 1 ? c : c & (0x7Fu >> n);
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + size_t(k)]) & 0x3F);
        const bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200D) ||
                           cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000 ||
                           cp == 0xFEFF;
        if (!space) return true;
        i += size_t(n);
    }
    return false;
}
