// The messages between the web process's extension and the client process:
// framed records on a local stream socket. Shared by both sides; nothing
// here depends on the facade or on WebKit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace webkit_wire {

// The values a page call carries: strings, numbers, booleans, null and
// undefined (anything else travels as undefined).
struct Value {
    enum class Kind : uint8_t { Undefined = 0, Null = 1, Bool = 2, Int = 3, Double = 4, String = 5 };
    Kind kind = Kind::Undefined;
    bool b = false;
    int32_t i = 0;
    double d = 0;
    std::string s;

    static Value Undefined() { return Value(); }
    static Value Null() { return Make(Kind::Null); }
    static Value Bool(bool v) { Value x = Make(Kind::Bool); x.b = v; return x; }
    static Value Int(int32_t v) { Value x = Make(Kind::Int); x.i = v; return x; }
    static Value Double(double v) { Value x = Make(Kind::Double); x.d = v; return x; }
    static Value String(std::string v) { Value x = Make(Kind::String); x.s = std::move(v); return x; }
    // A script number: an integer in range stays an integer.
    static Value Number(double v);
    bool operator==(const Value&) const = default;

private:
    static Value Make(Kind k) {
        Value x;
        x.kind = k;
        return x;
    }
};

enum class Type : uint8_t {
    Hello = 1,      // extension -> client: token
    Bind = 2,       // extension -> client: page id, document address
    BindReply = 3,  // client -> extension: names to bind
    Call = 4,       // extension -> client: page id, document address, name, arguments
    CallReply = 5,  // client -> extension: result, exception text ("" for none)
};

struct Message {
    Type type = Type::Hello;
    uint64_t page = 0;
    std::string text;   // Hello: token; Bind/Call: document address; CallReply: exception
    std::string name;   // Call: function name
    std::vector<std::string> names;  // BindReply
    std::vector<Value> args;         // Call: arguments; CallReply: one result
};

// WebKit's message from the client to a page's process: run the script
// (its UTF-8 bytes) in the page's main frame.
constexpr char kRunScript[] = "vantro-run-script";

// The largest record either side accepts.
constexpr uint32_t kMaxRecord = 64u << 20;

std::string Encode(const Message& m);
// False for a malformed record (unknown type or value kind, short or
// trailing bytes).
bool Decode(const std::string& record, Message* m);

// Blocking framed I/O (a 4-byte length, then the record). Read returns false
// on end of stream, an error or a record over kMaxRecord.
bool WriteRecord(int fd, const Message& m);
bool ReadRecord(int fd, Message* m);

// True when a file address names a file strictly inside `folder` (a plain
// absolute path) after decoding and resolving "." and "..": only "file://"
// with an empty host, no backslash, no query or fragment that changes it.
bool IsInsideFolder(const std::string& url, const std::string& folder);

}  // namespace webkit_wire
