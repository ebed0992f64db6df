// What stands between the socket and gloox's parser. gloox builds and frees
// its element tree recursively and holds an unfinished element without bound,
// so a hostile or broken server could exhaust the stack or the memory with
// nesting, an endless element or an unterminated entity. The guard scans the
// received text first (a light lexer, no tree) and says how much of it the
// parser may see.
#pragma once

#include <cstddef>
#include <string>

struct WlStreamLimits {
    size_t maxDepth = 1000;                   // elements open inside the stream
    size_t maxStanzaBytes = 4 * 1024 * 1024;  // one top-level element, all included
};

// The limits of connections made from now on (library-wide setting).
void WlSetStreamLimits(const WlStreamLimits& limits);
WlStreamLimits WlGetStreamLimits();

class WlStreamGuard {
public:
    enum Verdict {
        kOk,
        kEnded,          // </stream:stream>: nothing after it counts
        kTooDeep,        // policy-violation
        kTooLarge,       // policy-violation
        kNotWellFormed,  // invalid UTF-8 or an entity reference without its end
    };

    explicit WlStreamGuard(const WlStreamLimits& limits = WlStreamLimits()) : m_limits(limits) {}

    void setLimits(const WlStreamLimits& limits) { m_limits = limits; }
    // A new connection: a new stream.
    void reset();

    // Scans the next received text. *accepted is the length of its prefix
    // the parser may see (all of it with kOk; up to the offending byte or the
    // stream's end otherwise). Once not kOk, every later call gives the same
    // verdict and accepts nothing.
    Verdict scan(const char* data, size_t size, size_t* accepted);
    Verdict scan(const std::string& data, size_t* accepted) { return scan(data.data(), data.size(), accepted); }

    Verdict verdict() const { return m_verdict; }

private:
    enum State {
        kText,
        kLess,       // after '<'
        kBang,       // after "<!": a comment, CDATA or a declaration
        kComment,    // inside <!-- -->
        kCData,      // inside <![CDATA[ ]]>
        kDecl,       // other <! ... >
        kPi,         // inside <? ?>
        kStartName,  // the name of a start tag
        kInTag,      // attributes of a start tag
        kValue,      // a quoted attribute value
        kSlash,      // '/' inside a start tag: '>' must follow
        kEndTag,     // inside </ >
        kEntity,     // after '&' in text or a value
    };

    bool utf8(unsigned char c);
    Verdict step(unsigned char c);
    void topLevelDone() { m_bytes = 0; }

    WlStreamLimits m_limits;
    Verdict m_verdict = kOk;
    State m_state = kText;
    State m_entityReturn = kText;
    size_t m_depth = 0;
    size_t m_bytes = 0;  // of the current top-level element
    size_t m_entityLength = 0;
    size_t m_markLength = 0;  // progress through "<!--", "<![CDATA[" or an end mark
    char m_quote = 0;
    std::string m_name;  // the first bytes of the current tag's name
    // UTF-8 decoder across reads.
    int m_utf8Left = 0;
    unsigned char m_utf8Low = 0x80;
    unsigned char m_utf8High = 0xBF;
};
