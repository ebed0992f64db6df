/*
 * Turns messages into byte records and back, moves those records over a stream socket, and decides
 * whether a file address lies within a folder. On the way out a message is encoded into a string,
 * given a length prefix and sent whole; on the way in the prefix sizes the buffer, and a cursor
 * over it rebuilds the message. Encoder and decoder list the same fields in the same order, so a
 * change to one needs the same change in the other. The functions share no state, so callers must
 * keep two threads from interleaving on one descriptor.
 */
#include "page_call_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace webkit_wire {

// Gives Int only when nothing is lost: 3.0 becomes Int 3, while 2.5, 2147483648.0 and NaN stay
// Double. Negative zero stays Double too, as an integer has no sign for zero. The range test must
// precede the cast, which is undefined for a double that int32_t cannot hold.
Value Value::Number(double v) {
    if (std::isfinite(v) && v == std::trunc(v) && v >= -2147483648.0 && v <= 2147483647.0 &&
        !(v == 0 && std::signbit(v)))
        return Int(int32_t(v));
    return Double(v);
}

namespace {

// Numbers travel in the machine's own byte order, which both ends share because the socket is
// local.
void PutU32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
void PutU64(std::string& out, uint64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); }
void PutText(std::string& out, const std::string& s) {
    PutU32(out, uint32_t(s.size()));
    out += s;
}

// Undefined and Null are the kind byte alone; Reader::Val must consume exactly what each case here
// appends.
void PutValue(std::string& out, const Value& v) {
    out += char(v.kind);
    switch (v.kind) {
        case Value::Kind::Bool: out += char(v.b ? 1 : 0); break;
        case Value::Kind::Int: PutU32(out, uint32_t(v.i)); break;
        case Value::Kind::Double: out.append(reinterpret_cast<const char*>(&v.d), 8); break;
        case Value::Kind::String: PutText(out, v.s); break;
        default: break;
    }
}

// Keeps `at` <= s.size(), so the subtraction in the bounds checks cannot wrap, as `at + n` could
// for a huge n. It holds a reference, so the record must outlive it.
struct Reader {
    const std::string& s;
    size_t at = 0;
    bool Take(void* p, size_t n) {
        if (s.size() - at < n) return false;
        std::memcpy(p, s.data() + at, n);
        at += n;
        return true;
    }
    bool U8(uint8_t* v) { return Take(v, 1); }
    bool U32(uint32_t* v) { return Take(v, 4); }
    bool U64(uint64_t* v) { return Take(v, 8); }
    bool Text(std::string* t) {
        uint32_t n = 0;
        // The length is checked before anything is copied: a claimed 10 with 4 bytes left fails
        // here.
        if (!U32(&n) || s.size() - at < n) return false;
        t->assign(s, at, n);
        at += n;
        return true;
    }
    bool Val(Value* v) {
        uint8_t k = 0;
        if (!U8(&k)) return false;
        v->kind = Value::Kind(k);
        switch (v->kind) {
            case Value::Kind::Undefined:
            case Value::Kind::Null: return true;
            case Value::Kind::Bool: {
                uint8_t b = 0;
                if (!U8(&b) || b > 1) return false;
                v->b = b != 0;
                return true;
            }
            case Value::Kind::Int: {
                uint32_t i = 0;
                if (!U32(&i)) return false;
                v->i = int32_t(i);
                return true;
            }
            case Value::Kind::Double: return Take(&v->d, 8);
            case Value::Kind::String: return Text(&v->s);
        }
        // A kind byte above 5 matches no case and ends here.
        return false;
    }
    // A count of items that each take at least `least` bytes.
    bool Count(uint32_t* n, size_t least) { return U32(n) && size_t(*n) <= (s.size() - at) / least; }
};

bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process. A send may take only part, hence the loop.
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool ReadAll(int fd, char* p, size_t n) {
    while (n > 0) {
        ssize_t r = recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// Decodes %XX escapes; false for a bad escape or an escaped NUL or "/".
bool Unescape(const std::string& in, std::string* out) {
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            *out += in[i];
            continue;
        }
        if (i + 2 >= in.size()) return false;
        int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
        if (hi < 0 || lo < 0) return false;
        char c = char(hi * 16 + lo);
        // A decoded "/" would become a separator that Normalise splits on. Decoding is a single
        // pass, so "%252e" gives "%2e" and stays so.
        if (c == 0 || c == '/') return false;
        *out += c;
        i += 2;
    }
    return true;
}

// "/a/./b/../c" -> "/a/c"; above the root stays at the root.
std::string Normalise(const std::string& path) {
    std::vector<std::string> parts;
    size_t i = 0;
    // `<=` is harmless at the end: for "/a/" the last round sees an empty part, which is skipped.
    // The work is on text alone; the disk is not consulted.
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string p = path.substr(i, j - i);
        if (p == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!p.empty() && p != ".") {
            parts.push_back(p);
        }
        i = j + 1;
    }
    std::string out;
    for (auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

}  // namespace

std::string Encode(const Message& m) {
    std::string out;
    out += char(m.type);
    switch (m.type) {
        case Type::Hello: PutText(out, m.text); break;
        case Type::Bind:
            PutU64(out, m.page);
            PutText(out, m.text);
            break;
        case Type::BindReply:
            PutU32(out, uint32_t(m.names.size()));
            for (auto& n : m.names) PutText(out, n);
            break;
        case Type::Call:
            PutU64(out, m.page);
            PutText(out, m.text);
            PutText(out, m.name);
            PutU32(out, uint32_t(m.args.size()));
            for (auto& a : m.args) PutValue(out, a);
            break;
        case Type::CallReply:
            // A reply without a result is sent as Undefined, because the decoder expects exactly
            // one value.
            PutValue(out, m.args.empty() ? Value() : m.args[0]);
            PutText(out, m.text);
            break;
    }
    return out;
}

bool Decode(const std::string& record, Message* m) {
    Reader r{record};
    uint8_t t = 0;
    if (!r.U8(&t)) return false;
    *m = Message();
    m->type = Type(t);
    uint32_t n = 0;
    switch (m->type) {
        case Type::Hello:
            if (!r.Text(&m->text)) return false;
            break;
        case Type::Bind:
            if (!r.U64(&m->page) || !r.Text(&m->text)) return false;
            break;
        case Type::BindReply:
            // A name takes at least its 4-byte length, so with 40 bytes left a count above 10
            // fails before resize allocates for it.
            if (!r.Count(&n, 4)) return false;
            m->names.resize(n);
            for (auto& s : m->names)
                if (!r.Text(&s)) return false;
            break;
        case Type::Call:
            if (!r.U64(&m->page) || !r.Text(&m->text) || !r.Text(&m->name) || !r.Count(&n, 1)) return false;
            m->args.resize(n);
            for (auto& a : m->args)
                if (!r.Val(&a)) return false;
            break;
        case Type::CallReply:
            m->args.resize(1);
            if (!r.Val(&m->args[0]) || !r.Text(&m->text)) return false;
            break;
        default: return false;
    }
    return r.at == record.size();
}

bool WriteRecord(int fd, const Message& m) {
    std::string body = Encode(m);
    if (body.size() > kMaxRecord) return false;
    std::string out;
    PutU32(out, uint32_t(body.size()));
    out += body;
    return WriteAll(fd, out.data(), out.size());
}

bool ReadRecord(int fd, Message* m) {
    uint32_t n = 0;
    // Both limits are tested before the body is allocated; zero is refused since a record has at
    // least its type byte. After a failure the stream may stand mid-record, so the connection
    // cannot be used further.
    if (!ReadAll(fd, reinterpret_cast<char*>(&n), 4) || n == 0 || n > kMaxRecord) return false;
    std::string body(n, '\0');
    if (!ReadAll(fd, body.data(), n)) return false;
    return Decode(body, m);
}

bool IsInsideFolder(const std::string& url, const std::string& folder) {
    static const char kScheme[] = "file://";
    if (folder.empty() || folder[0] != '/') return false;
    if (url.compare(0, sizeof(kScheme) - 1, kScheme) != 0) return false;
    std::string raw = url.substr(sizeof(kScheme) - 1);
    // The cut comes before decoding, so an escaped "%3F" or "%23" remains part of the file name.
    size_t end = raw.find_first_of("?#");
    if (end != std::string::npos) raw.resize(end);
    if (raw.empty() || raw[0] != '/' || raw.back() == '/') return false;
    if (raw.find('\\') != std::string::npos) return false;
    std::string path;
    if (!Unescape(raw, &path)) return false;
    std::string own = Normalise(folder);
    std::string page = Normalise(path);
    // The closing slash keeps "/app/html2/x" out of "/app/html"; root already ends in one.
    std::string prefix = own == "/" ? "/" : own + "/";
    return page.size() > prefix.size() && page.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace webkit_wire
