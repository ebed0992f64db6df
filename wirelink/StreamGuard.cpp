#include "StreamGuard.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// The stream's own element.
constexpr char kStreamElement[] = "stream:stream";
constexpr size_t kStreamElementLength = sizeof kStreamElement - 1;

// What is kept of a dropped element to name its sender.
constexpr size_t kMaxHeadKept = 4096;

bool IsSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// For the states that read runs of ordinary text, the bytes that end a run:
// every other byte is ASCII and leaves the state as it is. Bytes from 0x80
// always end a run (the UTF-8 check reads them one by one).
struct StopSet {
    // The ASCII stops, each in all sixteen bytes (the first one repeated
    // where there are fewer than four), ready for a vector compare.
    alignas(16) unsigned char lanes[4][16] = {};
    bool stop[256] = {};
    bool belowSpace = false;  // every byte up to ' ' too (names)
    constexpr StopSet(const char* stops, bool controls = false) : belowSpace(controls) {
        for (int c = 0x80; c < 256; ++c) stop[c] = true;
        if (controls)
            for (int c = 0; c <= ' '; ++c) stop[c] = true;
        int n = 0;
        for (; stops[n]; ++n) stop[static_cast<unsigned char>(stops[n])] = true;
        for (int k = 0; k < 4; ++k)
            for (int b = 0; b < 16; ++b) lanes[k][b] = static_cast<unsigned char>(stops[k < n ? k : 0]);
    }
};
constexpr StopSet kTextStops("<&");
constexpr StopSet kNameStops(">/", true);
constexpr StopSet kTagStops(">/\"'");
constexpr StopSet kDoubleValueStops("\"&<");
constexpr StopSet kSingleValueStops("'&<");
constexpr StopSet kEndTagStops(">");
constexpr StopSet kCDataStops("]>");
constexpr StopSet kCommentStops("->");
constexpr StopSet kPiStops("?>");
constexpr StopSet kDeclStops(">");

// The first byte from i on that ends a run (n when none does): sixteen
// bytes at a time where the processor allows.
inline size_t SkipOrdinary(const unsigned char* p, size_t i, size_t n, const StopSet& s) {
    // Most runs in markup are short: a few bytes one by one first.
    for (const size_t first = std::min(n, i + 16); i < first; ++i)
        if (s.stop[p[i]]) return i;
#if defined(__SSE2__)
    if (n - i >= 16) {
        const __m128i c0 = _mm_load_si128(reinterpret_cast<const __m128i*>(s.lanes[0]));
        const __m128i c1 = _mm_load_si128(reinterpret_cast<const __m128i*>(s.lanes[1]));
        const __m128i c2 = _mm_load_si128(reinterpret_cast<const __m128i*>(s.lanes[2]));
        const __m128i c3 = _mm_load_si128(reinterpret_cast<const __m128i*>(s.lanes[3]));
        const __m128i pastSpace = _mm_set1_epi8(' ' + 1);
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, c0), _mm_cmpeq_epi8(v, c1));
            hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, c2), _mm_cmpeq_epi8(v, c3)));
            // Signed: bytes from 0x80 compare below the space as well.
            if (s.belowSpace) hit = _mm_or_si128(hit, _mm_cmplt_epi8(v, pastSpace));
            // The high bit of v marks the bytes from 0x80.
            const int mask = _mm_movemask_epi8(_mm_or_si128(hit, v));
            if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
    }
#endif
    while (i < n && !s.stop[p[i]]) ++i;
    return i;
}

// The "from" attribute of the start tag that head begins with, as written;
// empty when it has none or the tag is cut.
std::string StartTagSender(const std::string& head) {
    size_t i = head.find_first_of(" \t\r\n/>");
    while (i < head.size()) {
        while (i < head.size() && IsSpace(static_cast<unsigned char>(head[i]))) ++i;
        if (i >= head.size() || head[i] == '>' || head[i] == '/') break;
        const size_t nameStart = i;
        while (i < head.size() && head[i] != '=' && !IsSpace(static_cast<unsigned char>(head[i])) && head[i] != '>')
            ++i;
        const std::string name = head.substr(nameStart, i - nameStart);
        while (i < head.size() && IsSpace(static_cast<unsigned char>(head[i]))) ++i;
        if (i >= head.size() || head[i] != '=') break;
        ++i;
        while (i < head.size() && IsSpace(static_cast<unsigned char>(head[i]))) ++i;
        if (i >= head.size() || (head[i] != '"' && head[i] != '\'')) break;
        const size_t end = head.find(head[i], i + 1);
        if (end == std::string::npos) break;
        if (name == "from") return head.substr(i + 1, end - i - 1);
        i = end + 1;
    }
    return std::string();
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
    if (l.maxDropped > 0) mine.maxDropped = l.maxDropped;
    WlSetStreamLimits(mine);
}

WirelinkStreamLimits wirelink_getStreamLimits() {
    const WlStreamLimits l = WlGetStreamLimits();
    WirelinkStreamLimits out;
    out.maxDepth = l.maxDepth;
    out.maxStanzaBytes = l.maxStanzaBytes;
    out.maxDropped = l.maxDropped;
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

void WlStreamGuard::nameChar(unsigned char c) {
    m_nameIsStream = m_nameIsStream && m_nameLength < kStreamElementLength && c == kStreamElement[m_nameLength];
    ++m_nameLength;
}

void WlStreamGuard::nameChars(const unsigned char* name, size_t length) {
    if (m_nameIsStream)
        m_nameIsStream = m_nameLength + length <= kStreamElementLength &&
                         std::memcmp(kStreamElement + m_nameLength, name, length) == 0;
    m_nameLength += length;
}

bool WlStreamGuard::isStreamName() const { return m_nameIsStream && m_nameLength == kStreamElementLength; }

// One byte through the lexer. Names are kept only at the stream's level,
// where the stream's own element is told apart.
inline __attribute__((always_inline)) WlStreamGuard::Step WlStreamGuard::step(unsigned char c) {
    switch (m_state) {
    case kText:
        if (c == '<') {
            m_state = kLess;
            m_nameLength = 0;
            m_nameIsStream = true;
        } else if (c == '&') {
            m_entityReturn = kText;
            m_entityLength = 0;
            m_state = kEntity;
        }
        return kStepOn;
    case kLess:
        if (c == '!') {
            m_state = kBang;
            m_name.clear();
        } else if (c == '?') {
            m_state = kPi;
            m_markLength = 0;
        } else if (c == '/') {
            m_state = kEndTag;
        } else {
            m_state = kStartName;
            if (m_depth == 0) nameChar(c);
        }
        return kStepOn;
    case kBang: {
        if (c == '>') {
            m_state = kText;
            return m_depth == 0 ? kStepElementDone : kStepOn;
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
        return kStepOn;
    }
    case kComment:
    case kCData: {
        const unsigned char mark = m_state == kComment ? '-' : ']';
        if (c == mark) {
            ++m_markLength;
        } else if (c == '>' && m_markLength >= 2) {
            m_state = kText;
            return m_depth == 0 ? kStepElementDone : kStepOn;
        } else {
            m_markLength = 0;
        }
        return kStepOn;
    }
    case kDecl:
        if (c == '>') {
            m_state = kText;
            return m_depth == 0 ? kStepElementDone : kStepOn;
        }
        return kStepOn;
    case kPi:
        if (c == '>' && m_markLength == 1) {
            m_state = kText;
            return m_depth == 0 ? kStepElementDone : kStepOn;
        }
        m_markLength = c == '?' ? 1 : 0;
        return kStepOn;
    case kStartName:
    case kInTag:
        if (c == '>') {
            m_state = kText;
            if (m_depth == 0 && isStreamName()) {
                // The stream's header (again after TLS or a login): the
                // stream element itself is never closed before the end.
                return kStepElementDone;
            }
            if (++m_depth > m_limits.maxDepth) return kStepTooDeep;
        } else if (c == '/') {
            m_state = kSlash;
        } else if (m_state == kInTag && (c == '"' || c == '\'')) {
            m_quote = c;
            m_state = kValue;
        } else if (m_state == kStartName) {
            if (IsSpace(c))
                m_state = kInTag;
            else if (m_depth == 0)
                nameChar(c);
        }
        return kStepOn;
    case kValue:
        if (c == m_quote) {
            m_state = kInTag;
        } else if (c == '&') {
            m_entityReturn = kValue;
            m_entityLength = 0;
            m_state = kEntity;
        } else if (c == '<') {
            // Never in a value: where the parser would pair the quotes
            // otherwise, it must not see elements the guard did not count.
            return kStepBad;
        }
        return kStepOn;
    case kSlash:
        if (c == '>') {
            m_state = kText;
            if (m_depth + 1 > m_limits.maxDepth) return kStepTooDeep;
            return m_depth == 0 ? kStepElementDone : kStepOn;
        }
        m_state = kInTag;  // the parser judges it
        return kStepOn;
    case kEndTag:
        if (c != '>') {
            if (m_depth == 0) nameChar(c);
            return kStepOn;
        }
        m_state = kText;
        if (m_depth == 0) {
            // The stream's end, or a stray end tag that the parser judges.
            return isStreamName() ? kStepEnded : kStepElementDone;
        }
        return --m_depth == 0 ? kStepElementDone : kStepOn;
    case kEntity:
        if (c == ';') {
            m_state = m_entityReturn;
            return kStepOn;
        }
        if (++m_entityLength > kMaxEntityLength || c == '<' || c == '&') return kStepBad;
        return kStepOn;
    case kStateCount:
        break;
    }
    return kStepOn;
}

// Inside an element (or the attributes of a top-level one), the markup
// every stanza is made of (ASCII text, start and end tags, plain attribute
// values) in one loop with the state at hand. It stops at the first byte
// that needs more (an entity, a byte from 0x80, a comment or CDATA, a
// stream's own start tag, an element that would go too deep) with the state
// the byte-by-byte steps would have left; that byte is not consumed. When
// the top-level element ends it stops after it with *ended set.
size_t WlStreamGuard::insideElement(const unsigned char* bytes, size_t i, size_t size, bool* ended) {
    State state = m_state;
    size_t depth = m_depth;
    const size_t maxDepth = m_limits.maxDepth;
    while (i < size) {
        switch (state) {
        case kText: {
            i = SkipOrdinary(bytes, i, size, kTextStops);
            if (i + 1 >= size || bytes[i] != '<') goto done;
            const unsigned char next = bytes[i + 1];
            if (next >= 0x80 || next == '!' || next == '?') goto done;
            state = next == '/' ? kEndTag : kStartName;
            i += 2;
            break;
        }
        case kStartName:
        case kInTag: {
            i = SkipOrdinary(bytes, i, size, state == kStartName ? kNameStops : kTagStops);
            if (i == size) goto done;
            const unsigned char c = bytes[i];
            if (c == '>') {
                // A top-level start tag ends here unless it is the stream's.
                if ((depth == 0 && isStreamName()) || depth + 1 > maxDepth) goto done;
                ++depth;
                state = kText;
            } else if (c == '/') {
                state = kSlash;
            } else if (IsSpace(c)) {
                state = kInTag;  // nothing else changes in a tag
            } else if (state == kInTag && (c == '"' || c == '\'')) {
                const size_t end = SkipOrdinary(bytes, i + 1, size, c == '"' ? kDoubleValueStops : kSingleValueStops);
                if (end == size || bytes[end] != c) {
                    state = kValue;
                    m_quote = c;
                    i = end;
                    goto done;
                }
                i = end;
            } else {
                goto done;
            }
            ++i;
            break;
        }
        case kSlash:
            if (bytes[i] >= 0x80 || (bytes[i] == '>' && depth + 1 > maxDepth)) goto done;
            state = bytes[i] == '>' ? kText : kInTag;
            ++i;
            if (state == kText && depth == 0) {
                *ended = true;  // a top-level empty element
                goto done;
            }
            break;
        case kValue:
            i = SkipOrdinary(bytes, i, size, m_quote == '"' ? kDoubleValueStops : kSingleValueStops);
            if (i == size || bytes[i] != m_quote) goto done;
            state = kInTag;
            ++i;
            break;
        case kEndTag:
            i = SkipOrdinary(bytes, i, size, kEndTagStops);
            if (i == size || bytes[i] != '>') goto done;
            --depth;
            state = kText;
            ++i;
            if (depth == 0) {
                *ended = true;  // the top-level element
                goto done;
            }
            break;
        default:
            goto done;
        }
    }
done:
    m_state = state;
    m_depth = depth;
    return i;
}

WlStreamGuard::Verdict WlStreamGuard::scan(const char* data, size_t size, Sink& sink) {
    if (m_verdict != kOk) return m_verdict;
    static constexpr const StopSet* kRuns[kStateCount] = {
        &kTextStops, nullptr, nullptr, &kCommentStops, &kCDataStops, &kDeclStops, &kPiStops,
        &kNameStops, &kTagStops, &kDoubleValueStops, nullptr, &kEndTagStops, nullptr,
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    constexpr size_t kNone = static_cast<size_t>(-1);
    // Text before passFrom went to the sink; the current top-level element
    // starts at start (0 when it began in an earlier read, m_held has that).
    size_t passFrom = 0;
    size_t start = m_inElement ? 0 : kNone;
    auto flush = [&](size_t to) {
        if (to > passFrom) sink.pass(data + passFrom, to - passFrom);
        passFrom = to;
    };
    // The element at fault: dropped whole (from here on, or complete at at),
    // or the end of the stream.
    auto refuse = [&](Verdict why, size_t at, bool complete) -> bool {
        flush(start);
        if (!m_allowDrops) return false;
        std::string head = m_held.substr(0, kMaxHeadKept);
        head.append(data + start, std::min(at - start, kMaxHeadKept - head.size()));
        m_held.clear();
        m_held.shrink_to_fit();
        m_skipping = !complete;
        if (complete) {
            m_inElement = false;
            m_looseBytes = 0;
            passFrom = at;
        }
        sink.dropped(why, StartTagSender(head));
        return ++m_droppedCount <= m_limits.maxDropped;
    };

    // Whether the open element has passed the size bound by at: the first
    // bound crossed, in the order of the text, is the one that counts, as
    // when the text comes byte by byte.
    auto overSize = [&](size_t at) {
        return m_inElement && !m_skipping && m_held.size() + (at - start) > m_limits.maxStanzaBytes;
    };
    // The text is not well-formed at at: the stream ends (an element that
    // was too large by then is left out first).
    auto malformed = [&](size_t at) {
        if (overSize(at) && !refuse(kTooLarge, at, false)) return stop(m_allowDrops ? kTooManyDropped : kTooLarge);
        flush(m_inElement ? start : at);
        return stop(kNotWellFormed);
    };

    // The top-level element ended just before at.
    auto elementDone = [&](size_t at) {
        if (m_skipping) {
            m_skipping = false;
            passFrom = at;
        } else if (m_held.size() + (at - start) > m_limits.maxStanzaBytes) {
            return refuse(kTooLarge, at, true);
        } else if (!m_held.empty()) {
            sink.pass(m_held.data(), m_held.size());
            m_held.clear();
        }
        m_inElement = false;
        m_looseBytes = 0;
        return true;
    };

    size_t i = 0;
    while (i < size) {
        if (m_utf8Left == 0 && m_state == kText && m_depth == 0 && !m_inElement && bytes[i] == '<' &&
            i + 1 < size) {
            // A stanza begins: its name, kept to tell the stream's own
            // element apart.
            const unsigned char first = bytes[i + 1];
            if (first < 0x80 && first != '!' && first != '?' && first != '/') {
                m_inElement = true;
                start = i;
                m_state = kStartName;
                m_nameLength = 0;
                m_nameIsStream = true;
                nameChar(first);  // whatever it is, as after '<' byte by byte
                const size_t rest = i + 2;
                i = SkipOrdinary(bytes, rest, size, kNameStops);
                nameChars(bytes + rest, i - rest);
                if (i < size && IsSpace(bytes[i])) {
                    m_state = kInTag;
                    ++i;
                }
                continue;
            }
        }
        if (m_utf8Left == 0 && (m_depth > 0 || m_state == kInTag || m_state == kValue)) {
            bool ended = false;
            i = insideElement(bytes, i, size, &ended);
            if (ended) {
                if (!elementDone(i)) return stop(m_allowDrops ? kTooManyDropped : kTooLarge);
                continue;
            }
            if (i == size) break;
        }
        if (m_utf8Left == 0) {
            // The run of ordinary bytes that leaves the state as it is. Text
            // at the stream's level is looked at byte by byte.
            const StopSet* table = kRuns[m_state];
            if (m_state == kValue && m_quote == '\'') table = &kSingleValueStops;
            if (table && (m_depth > 0 || m_state != kText)) {
                const size_t from = i;
                i = SkipOrdinary(bytes, i, size, *table);
                if (i != from) {
                    m_markLength = 0;  // an ordinary byte breaks "--", "]]" and "?"
                    if (m_depth == 0 && (m_state == kStartName || m_state == kEndTag)) nameChars(bytes + from, i - from);
                }
                if (i == size) break;
            }
        }
        const unsigned char c = bytes[i];
        if ((c >= 0x80 || m_utf8Left != 0) && !utf8(c)) {
            return malformed(i);
        }
        if (m_state == kText && m_depth == 0 && !m_inElement) {
            if (c == '<') {
                // What came before stays pending: the parser gets the read
                // in as few pieces as the elements in it allow.
                m_inElement = true;
                start = i;
            } else if (!IsSpace(c) && ++m_looseBytes > m_limits.maxStanzaBytes) {
                // White space between elements is a keep-alive; other text at
                // the stream's level is no stanza that could be left out.
                flush(i);
                return stop(kTooLarge);
            }
        }
        const Step s = step(c);
        ++i;
        switch (s) {
        case kStepOn:
            break;
        case kStepElementDone:
            if (!elementDone(i)) return stop(m_allowDrops ? kTooManyDropped : kTooLarge);
            break;
        case kStepTooDeep:
            if (m_skipping) break;
            if (overSize(i)) {
                if (!refuse(kTooLarge, i, false)) return stop(m_allowDrops ? kTooManyDropped : kTooLarge);
            } else if (!refuse(kTooDeep, i, false)) {
                return stop(m_allowDrops ? kTooManyDropped : kTooDeep);
            }
            break;
        case kStepEnded:
            if (!m_held.empty()) sink.pass(m_held.data(), m_held.size());
            flush(i);
            return stop(kEnded);
        case kStepBad:
            return malformed(i - 1);
        }
    }

    if (!m_inElement) {
        flush(size);
    } else if (!m_skipping) {
        if (m_held.size() + (size - start) > m_limits.maxStanzaBytes) {
            if (!refuse(kTooLarge, size, false)) return stop(m_allowDrops ? kTooManyDropped : kTooLarge);
        } else {
            flush(start);
            m_held.append(data + start, size - start);
        }
    }
    return kOk;
}
