// What stands between the socket and gloox's parser. gloox builds and frees
// its element tree recursively and holds an unfinished element without bound,
// so a hostile or broken server could exhaust the stack or the memory with
// nesting, an endless element or an unterminated entity, and any account
// could end the session with one stanza over a limit. The guard scans the
// received text first (a light lexer, no tree, one pass) and hands the parser
// only whole top-level elements within the limits: the start of an element
// waits in the guard until its end has arrived. Once dropping is allowed
// (after authentication) an element over a limit is dropped on its own and
// the stream goes on; before that, and when the stream itself cannot be
// trusted (not well-formed, invalid UTF-8, too many drops), it ends.
#pragma once

#include <cstddef>
#include <string>

struct WlStreamLimits {
    size_t maxDepth = 1000;                   // elements open inside the stream
    size_t maxStanzaBytes = 4 * 1024 * 1024;  // one top-level element, all included
    size_t maxDropped = 1000;                 // elements dropped on one connection
};

// The limits of connections made from now on (library-wide setting).
void WlSetStreamLimits(const WlStreamLimits& limits);
WlStreamLimits WlGetStreamLimits();

class WlStreamGuard {
public:
    enum Verdict {
        kOk,
        kEnded,           // </stream:stream>: nothing after it counts
        kTooDeep,         // policy-violation
        kTooLarge,        // policy-violation
        kNotWellFormed,   // invalid UTF-8, text at the stream's level, an entity reference without its end
        kTooManyDropped,  // policy-violation
    };

    // Where the scan's results go, in stream order.
    class Sink {
    public:
        // Text the parser may see.
        virtual void pass(const char* data, size_t size) = 0;
        // A top-level element over a limit (kTooDeep or kTooLarge) was left
        // out; sender is its "from" as written (empty when it has none).
        virtual void dropped(Verdict why, const std::string& sender) = 0;

    protected:
        ~Sink() = default;
    };

    explicit WlStreamGuard(const WlStreamLimits& limits = WlStreamLimits()) : m_limits(limits) {}

    void setLimits(const WlStreamLimits& limits) { m_limits = limits; }
    // A new connection: a new stream; dropping is off again.
    void reset();
    // Whether an element over a limit is dropped (true) or ends the stream.
    void allowDrops(bool allow) { m_allowDrops = allow; }

    // Scans the next received text. With kOk everything complete so far has
    // gone to the sink. Otherwise the sink had what came before the element
    // at fault (with kEnded, the stream's end too), and every later call
    // gives the same verdict and passes nothing.
    Verdict scan(const char* data, size_t size, Sink& sink);

    Verdict verdict() const { return m_verdict; }
    size_t droppedCount() const { return m_droppedCount; }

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
        kStateCount,
    };
    enum Step { kStepOn, kStepElementDone, kStepTooDeep, kStepEnded, kStepBad };

    bool utf8(unsigned char c);
    void nameChar(unsigned char c);
    void nameChars(const unsigned char* name, size_t length);
    bool isStreamName() const;
    Step step(unsigned char c);
    size_t insideElement(const unsigned char* bytes, size_t i, size_t size, bool* ended);
    // The element at fault is left out (or, when dropping is off, ends the
    // stream); at is where the scan stands in data.
    Verdict refuse(Verdict why, const char* data, size_t at, Sink& sink);
    Verdict stop(Verdict why) { return m_verdict = why; }

    WlStreamLimits m_limits;
    bool m_allowDrops = false;
    Verdict m_verdict = kOk;
    State m_state = kText;
    State m_entityReturn = kText;
    size_t m_depth = 0;
    size_t m_looseBytes = 0;  // text at the stream's level since the last element
    size_t m_entityLength = 0;
    size_t m_markLength = 0;  // progress through "<!--", "<![CDATA[" or an end mark
    int m_quote = 0;
    std::string m_name;  // the bytes after "<!" until it is known what they open
    // A top-level tag's name, told apart from the stream's own element as it comes.
    size_t m_nameLength = 0;
    bool m_nameIsStream = false;
    // The current top-level element: whether one is open, its bytes from
    // earlier reads, and whether it is being dropped.
    bool m_inElement = false;
    bool m_skipping = false;
    std::string m_held;
    size_t m_droppedCount = 0;
    // UTF-8 decoder across reads.
    int m_utf8Left = 0;
    unsigned char m_utf8Low = 0x80;
    unsigned char m_utf8High = 0xBF;
};
