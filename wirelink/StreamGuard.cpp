#include "StreamGuard.h"

#include <algorithm>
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

// What is kept of a dropped element to name its sender.
constexpr size_t kMaxHeadKept = 4096;

bool IsSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// For the states that read runs of ordinary text, the bytes that end a run:
// every other byte is ASCII and leaves the state as it is. Bytes from 0x80
// always end a run (the UTF-8 check reads them one by one).
struct StopTable {
    bool stop[256] = {};
    constexpr StopTable(const char* stops) {
        for (int c = 0x80; c < 256; ++c) stop[c] = true;
        for (const char* s = stops; *s; ++s) stop[static_cast<unsigned char>(*s)] = true;
    }
};
constexpr StopTable kTextStops("<&");
constexpr StopTable kNameStops(">/ \t\r\n");
constexpr StopTable kTagStops(">/\"'");
constexpr StopTable kDoubleValueStops("\"&<");
constexpr StopTable kSingleValueStops("'&<");
constexpr StopTable kEndTagStops(">");
constexpr StopTable kCDataStops("]>");
constexpr StopTable kCommentStops("->");
constexpr StopTable kPiStops("?>");
constexpr StopTable kDeclStops(">");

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

// One byte through the lexer. Names are kept only at the stream's level,
// where the stream's own element is told apart.
WlStreamGuard::Step WlStreamGuard::step(unsigned char c) {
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
        return kStepOn;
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
            if (m_depth == 0) m_name.push_back(static_cast<char>(c));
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
            if (m_depth == 0 && m_name == kStreamElement) {
                // The stream's header (again after TLS or a login): the
                // stream element itself is never closed before the end.
                return kStepElementDone;
            }
            if (++m_depth > m_limits.maxDepth) return kStepTooDeep;
        } else if (c == '/') {
            m_state = kSlash;
        } else if (m_state == kInTag && (c == '"' || c == '\'')) {
            m_quote = static_cast<char>(c);
            m_state = kValue;
        } else if (m_state == kStartName) {
            if (IsSpace(c))
                m_state = kInTag;
            else if (m_depth == 0 && m_name.size() < kMaxNameKept)
                m_name.push_back(static_cast<char>(c));
        }
        return kStepOn;
    case kValue:
        if (c == static_cast<unsigned char>(m_quote)) {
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
            if (m_depth == 0 && m_name.size() < kMaxNameKept) m_name.push_back(static_cast<char>(c));
            return kStepOn;
        }
        m_state = kText;
        if (m_depth == 0) {
            // The stream's end, or a stray end tag that the parser judges.
            return m_name == kStreamElement ? kStepEnded : kStepElementDone;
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

WlStreamGuard::Verdict WlStreamGuard::scan(const char* data, size_t size, Sink& sink) {
    if (m_verdict != kOk) return m_verdict;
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

    size_t i = 0;
    while (i < size) {
        if (m_utf8Left == 0) {
            // The run of ordinary bytes that leaves the state as it is.
            const StopTable* table = nullptr;
            switch (m_state) {
            case kText: table = m_depth > 0 ? &kTextStops : nullptr; break;
            case kStartName: table = m_depth > 0 ? &kNameStops : nullptr; break;
            case kEndTag: table = m_depth > 0 ? &kEndTagStops : nullptr; break;
            case kInTag: table = &kTagStops; break;
            case kValue: table = m_quote == '"' ? &kDoubleValueStops : &kSingleValueStops; break;
            case kCData: table = &kCDataStops; break;
            case kComment: table = &kCommentStops; break;
            case kPi: table = &kPiStops; break;
            case kDecl: table = &kDeclStops; break;
            default: break;
            }
            if (table) {
                const size_t from = i;
                while (i < size && !table->stop[bytes[i]]) ++i;
                if (i != from) m_markLength = 0;  // an ordinary byte breaks "--", "]]" and "?"
                if (i == size) break;
            }
        }
        const unsigned char c = bytes[i];
        if (!utf8(c)) {
            flush(m_inElement ? start : i);
            return stop(kNotWellFormed);
        }
        if (m_state == kText && m_depth == 0 && !m_inElement) {
            if (c == '<') {
                flush(i);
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
            if (m_skipping) {
                m_skipping = false;
                passFrom = i;
            } else if (m_held.size() + (i - start) > m_limits.maxStanzaBytes) {
                if (!refuse(kTooLarge, i, true)) return stop(m_allowDrops ? kTooManyDropped : kTooLarge);
                break;
            } else if (!m_held.empty()) {
                sink.pass(m_held.data(), m_held.size());
                m_held.clear();
            }
            m_inElement = false;
            m_looseBytes = 0;
            break;
        case kStepTooDeep:
            if (m_skipping) break;
            if (!refuse(kTooDeep, i, false)) return stop(m_allowDrops ? kTooManyDropped : kTooDeep);
            break;
        case kStepEnded:
            if (!m_held.empty()) sink.pass(m_held.data(), m_held.size());
            flush(i);
            return stop(kEnded);
        case kStepBad:
            flush(m_inElement ? start : i - 1);
            return stop(kNotWellFormed);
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
