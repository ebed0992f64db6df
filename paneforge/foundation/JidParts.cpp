/*
 * Splits an XMPP address into its parts, checks them and builds the bare form. ParseJid works on
 * its own JidParts and hands it over once everything has passed; JidBare goes through ParseJid, so
 * both refuse the same texts.
 */
#include "JidParts.h"

#include <cctype>

namespace {

constexpr size_t kMaxPart = 1023;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Characters RFC 7622 keeps out of a local part, and anything below a space.
bool LocalCharOk(unsigned char c) {
    if (c <= 0x20 || c == 0x7F) return false;
    switch (c) {
    case '"': case '&': case '\'': case '/': case ':': case '<': case '>': case '@':
        return false;
    default:
        return true;
    }
}

// Host names (labels of letters, digits, "-" and "_"; UTF-8 for
// internationalised names) or an IP literal in brackets.
bool DomainOk(const std::string& d) {
    if (d.empty() || d.size() > kMaxPart) return false;
    if (d.front() == '[') {
        // The shortest literal that passes is "[::]" with 4 bytes. The loop checks characters, not
        // the form of the address, so "[1.2]" passes too.
        if (d.back() != ']' || d.size() < 4) return false;
        for (size_t i = 1; i + 1 < d.size(); ++i) {
            const char c = d[i];
            if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
        }
        return true;
    }
    // Bytes since the last dot, so a UTF-8 letter counts as two or more towards the 63. "a..b"
    // fails at its second dot, where the count is 0.
    size_t label = 0;
    for (const char ch : d) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '.') {
            if (label == 0 || label > 63) return false;
            label = 0;
            continue;
        }
        if (!(c >= 0x80 || std::isalnum(c) || c == '-' || c == '_')) return false;
        ++label;
    }
    return label > 0 && label <= 63;
}

}  // namespace

bool ParseJid(const std::string& jid, JidParts* parts) {
    const size_t slash = jid.find('/');
    const std::string head = jid.substr(0, slash);
    JidParts out;
    if (slash != std::string::npos) {
        out.resource = jid.substr(slash + 1);
        if (out.resource.empty() || out.resource.size() > kMaxPart) return false;
        for (const char c : out.resource)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    const size_t at = head.find('@');
    if (at != std::string::npos) {
        out.local = head.substr(0, at);
        if (out.local.empty() || out.local.size() > kMaxPart) return false;
        for (const char c : out.local)
            if (!LocalCharOk(static_cast<unsigned char>(c))) return false;
    }
    out.domain = head.substr(at == std::string::npos ? 0 : at + 1);
    // One dot goes: "host." becomes "host", while "host.." becomes "host." and DomainOk refuses
    // its empty last label.
    if (!out.domain.empty() && out.domain.back() == '.') out.domain.pop_back();
    for (char& c : out.domain) c = LowerAscii(c);
    if (!DomainOk(out.domain)) return false;
    if (parts) *parts = std::move(out);
    return true;
}

std::string JidBare(const std::string& jid) {
    JidParts p;
    if (!ParseJid(jid, &p)) return std::string();
    if (p.local.empty()) return p.domain;
    // ParseJid lower-cases the domain but not the local part, so that is done here: "Ann@Host/x"
    // gives "ann@host".
    for (char& c : p.local) c = LowerAscii(c);
    return p.local + "@" + p.domain;
}
