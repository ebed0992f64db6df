#include "StreamGuard.h"

#include <mutex>

#include "Wirelink.h"

namespace {

std::mutex& limitsMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

WlStreamLimits& limits() {
    static WlStreamLimits* l = new WlStreamLimits;
    return *l;
}

// Longer than any entity name gloox knows: a reference that goes on is no
// reference, and gloox would hold it (and rescan it) without bound.
constexpr size_t kMaxEntityLength = 32;
// Enough of a tag's name to recognise the stream's own element.
constexpr size_t kMaxNameKept = 32;
constexpr const char* kStreamElement = "stream:stream";

bool IsSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

void WlSetStreamLimits(const WlStreamLimits& l) {
    std::lock_guard<std::mutex> g(limitsMutex());
    limits() = l;
}

WlStreamLimits WlGetStreamLimits() {
    std::lock_guard<std::mutex> g(limitsMutex());
    return limits();
}

void wirelink_setStreamLimits(const WirelinkStreamLimits& l) {
    WlStreamLimits mine;
    // Zero would refuse every stream: it means the default.
    if (l.maxDepth > 0) mine.maxDepth = l.maxDepth;
    if (l.maxStanzaBytes > 0) mine.maxStanzaBytes = l.maxStanzaBytes;
    WlSetStreamLimits(mine);
}

WirelinkStreamLimits wirelink_getStreamLimits() {
    const WlStreamLimits l = WlGetStreamLimits();
    WirelinkStreamLimits out;
    out.maxDepth = l.maxDepth;
    out.maxStanzaBytes = l.maxStanzaBytes;
    return out;
}

void WlStreamGuard::reset() {
    const WlStreamLimits keep = m_limits;
    *this = WlStreamGuard(keep);
}

bool WlStreamGuard::utf8(unsigned char c) {
    if (m_utf8Left > 0) {
        if (c < m_utf8Low || c > m_utf8High) return false;
        --m_utf8Left;
        m_utf8Low = 0x80;
        m_utf8High = 0xBF;
        return true;
    }
    if (c < 0x80) return true;
    // Lead bytes with the range of their first continuation byte: no
    // overlong forms, no surrogates, nothing above U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        m_utf8Left = 1;
    } else if (c == 0xE0) {
        m_utf8Left = 2;
        m_utf8Low = 0xA0;
    } else if (c == 0xED) {
        m_utf8Left = 2;
        m_utf8High = 0x9F;
    } else if (c >= 0xE1 && c <= 0xEF) {
        m_utf8Left = 2;
    } else if (c == 0xF0) {
        m_utf8Left = 3;
        m_utf8Low = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
        m_utf8Left = 3;
    } else if (c == 0xF4) {
        m_utf8Left = 3;
        m_utf8High = 0x8F;
    } else {
        return false;
    }
    return true;
}

WlStreamGuard::Verdict WlStreamGuard::step(unsigned char c) {
    switch (m_state) {
    case kText:
        if (c == '<') {
            m_state = kLess;
            m_name.clear();
        } else if (c == '&') {
            m_entityReturn = kText;
            m_entityLength = 0;
            m_state = kEntity;
        }
        return kOk;
    case kLess:
        if (c == '!') {
            m_state = kBang;
        } else if (c == '?') {
            m_state = kPi;
            m_markLength = 0;
        } else if (c == '/') {
            m_state = kEndTag;
        } else {
            m_state = kStartName;
            m_name.push_back(static_cast<char>(c));
        }
        return kOk;
    case kBang: {
        if (c == '>') {
            m_state = kText;
            if (m_depth == 0) topLevelDone();
            return kOk;
        }
        m_name.push_back(static_cast<char>(c));
        static const std::string comment = "--";
        static const std::string cdata = "[CDATA[";
        m_markLength = 0;
        if (m_name == comment)
            m_state = kComment;
        else if (m_name == cdata)
            m_state = kCData;
        else if (comment.compare(0, m_name.size(), m_name) != 0 && cdata.compare(0, m_name.size(), m_name) != 0)
            m_state = kDecl;
        return kOk;
    }
    case kComment:
    case kCData: {
        const unsigned char mark = m_state == kComment ? '-' : ']';
        if (c == mark) {
            ++m_markLength;
        } else if (c == '>' && m_markLength >= 2) {
            m_state = kText;
            if (m_depth == 0) topLevelDone();
        } else {
            m_markLength = 0;
        }
        return kOk;
    }
    case kDecl:
        if (c == '>') {
            m_state = kText;
            if (m_depth == 0) topLevelDone();
        }
        return kOk;
    case kPi:
        if (c == '>' && m_markLength == 1) {
            m_state = kText;
            if (m_depth == 0) topLevelDone();
        } else {
            m_markLength = c == '?' ? 1 : 0;
        }
        return kOk;
    case kStartName:
    case kInTag:
        if (c == '>') {
            m_state = kText;
            if (m_depth == 0 && m_name == kStreamElement) {
                // The stream's header (again after TLS or a login): the
                // stream element itself is never closed before the end.
                topLevelDone();
                return kOk;
            }
            if (++m_depth > m_limits.maxDepth) return kTooDeep;
        } else if (c == '/') {
            m_state = kSlash;
        } else if (m_state == kInTag && (c == '"' || c == '\'')) {
            m_quote = static_cast<char>(c);
            m_state = kValue;
        } else if (m_state == kStartName) {
            if (IsSpace(c))
                m_state = kInTag;
            else if (m_name.size() < kMaxNameKept)
                m_name.push_back(static_cast<char>(c));
        }
        return kOk;
    case kValue:
        if (c == static_cast<unsigned char>(m_quote)) {
            m_state = kInTag;
        } else if (c == '&') {
            m_entityReturn = kValue;
            m_entityLength = 0;
            m_state = kEntity;
        }
        return kOk;
    case kSlash:
        if (c == '>') {
            m_state = kText;
            if (m_depth + 1 > m_limits.maxDepth) return kTooDeep;
            if (m_depth == 0) topLevelDone();
        } else {
            m_state = kInTag;  // the parser judges it
        }
        return kOk;
    case kEndTag:
        if (c != '>') {
            if (m_name.size() < kMaxNameKept) m_name.push_back(static_cast<char>(c));
            return kOk;
        }
        m_state = kText;
        if (m_depth == 0) {
            if (m_name == kStreamElement) return kEnded;
            return kOk;  // a stray end tag: the parser judges it
        }
        if (--m_depth == 0) topLevelDone();
        return kOk;
    case kEntity:
        if (c == ';') {
            m_state = m_entityReturn;
            return kOk;
        }
        if (++m_entityLength > kMaxEntityLength || c == '<' || c == '&') return kNotWellFormed;
        return kOk;
    }
    return kOk;
}

WlStreamGuard::Verdict WlStreamGuard::scan(const char* data, size_t size, size_t* accepted) {
    *accepted = 0;
    if (m_verdict != kOk) return m_verdict;
    for (size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (!utf8(c)) {
            m_verdict = kNotWellFormed;
            *accepted = i;
            return m_verdict;
        }
        // White space between top-level elements (keep-alives) is dropped by
        // the parser; everything else belongs to the element it is part of.
        if (!(m_state == kText && m_depth == 0 && IsSpace(c)) && ++m_bytes > m_limits.maxStanzaBytes) {
            m_verdict = kTooLarge;
            *accepted = i;
            return m_verdict;
        }
        const Verdict v = step(c);
        if (v == kOk) continue;
        m_verdict = v;
        *accepted = v == kEnded ? i + 1 : i;
        return m_verdict;
    }
    *accepted = size;
    return kOk;
}
