// Mail text to UTF-8 through glibc's iconv: declared charsets as mail
// programs write them, undeclared 8-bit text by what it can be.
#include <errno.h>
#include <iconv.h>

#include <cctype>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "MailKit.h"
#include "MailText.h"

namespace mailkit {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The iconv name for a label; "" for none (absent or US-ASCII, which
// VMime also reports for raw 8-bit text).
std::string IconvName(const std::string& label) {
    const size_t first = label.find_first_not_of(" \t\"'");
    const size_t last = label.find_last_not_of(" \t\"'");
    if (first == std::string::npos) return std::string();
    const std::string l = AsciiLower(label.substr(first, last - first + 1));
    // Labels read as the wider charset mail programs mean by them: a
    // "gb2312" mail is GBK in practice, "iso-8859-1" is windows-1252.
    static const std::map<std::string, std::string> aliases = {
        {"us-ascii", ""}, {"ascii", ""}, {"ansi_x3.4-1968", ""}, {"us", ""}, {"iso646-us", ""}, {"csascii", ""},
        {"utf8", "UTF-8"}, {"utf-8", "UTF-8"},
        {"gb2312", "GB18030"}, {"gbk", "GB18030"}, {"x-gbk", "GB18030"}, {"cp936", "GB18030"},
        {"ms936", "GB18030"}, {"windows-936", "GB18030"}, {"euc-cn", "GB18030"}, {"x-euc-cn", "GB18030"},
        {"gb_2312-80", "GB18030"}, {"csgb2312", "GB18030"}, {"chinese", "GB18030"}, {"gb18030", "GB18030"},
        {"big5", "BIG5-HKSCS"}, {"x-big5", "BIG5-HKSCS"}, {"cn-big5", "BIG5-HKSCS"}, {"csbig5", "BIG5-HKSCS"},
        {"big5-hkscs", "BIG5-HKSCS"},
        {"iso-8859-1", "WINDOWS-1252"}, {"iso8859-1", "WINDOWS-1252"}, {"iso_8859-1", "WINDOWS-1252"},
        {"latin1", "WINDOWS-1252"}, {"l1", "WINDOWS-1252"}, {"cp819", "WINDOWS-1252"},
        {"windows-1252", "WINDOWS-1252"}, {"cp1252", "WINDOWS-1252"}, {"x-cp1252", "WINDOWS-1252"},
        {"ks_c_5601-1987", "CP949"}, {"euc-kr", "CP949"}, {"korean", "CP949"},
        {"shift_jis", "CP932"}, {"shift-jis", "CP932"}, {"sjis", "CP932"}, {"x-sjis", "CP932"},
        {"ms_kanji", "CP932"}, {"windows-31j", "CP932"},
    };
    const auto it = aliases.find(l);
    if (it != aliases.end()) return it->second;
    std::string name;
    for (char c : l) {
        // Only a plain charset name reaches iconv (no "//" suffixes).
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.' && c != ':')
            return "?";
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

bool HasEightBit(const std::string& bytes) {
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

// A single-byte Latin charset: text labelled so that is valid UTF-8 with
// 8-bit bytes is UTF-8 mislabelled (Latin text almost never forms it).
bool IsLatinSingleByte(const std::string& name) {
    return name.rfind("WINDOWS-125", 0) == 0 || name.rfind("ISO-8859-", 0) == 0 || name.rfind("ISO8859-", 0) == 0;
}

// Length of the valid UTF-8 sequence at i, 0 when there is none.
size_t Utf8SequenceAt(const std::string& s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n;
    unsigned cp;
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // No overlong forms, surrogates or code points past U+10FFFF.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// The UTF-8 of bytes, every byte outside a valid sequence as U+FFFD.
std::string ReplaceInvalidUtf8(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = Utf8SequenceAt(bytes, i);
        if (n == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(bytes, i, n);
            i += n;
        }
    }
    return out;
}

// -1: iconv does not know the charset; 0: converted cleanly; 1: converted
// with bytes the charset does not have as U+FFFD.
int Convert(const std::string& bytes, const std::string& name, std::string& out) {
    out.clear();
    if (name.empty() || name == "?") return -1;
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
    int result = 0;
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buffer[4096];
    for (;;) {
        char* to = buffer;
        size_t toLeft = sizeof buffer;
        const size_t r = inLeft ? iconv(cd, &in, &inLeft, &to, &toLeft) : iconv(cd, nullptr, nullptr, &to, &toLeft);
        out.append(buffer, static_cast<size_t>(to - buffer));
        if (r != static_cast<size_t>(-1)) {
            if (inLeft == 0) {
                // The shift state is flushed too: then done.
                char* end = buffer;
                size_t endLeft = sizeof buffer;
                iconv(cd, nullptr, nullptr, &end, &endLeft);
                out.append(buffer, static_cast<size_t>(end - buffer));
                break;
            }
            continue;
        }
        if (errno == E2BIG) continue;
        // A byte the charset does not have, or a sequence cut off at the end.
        result = 1;
        out += kReplacement;
        if (errno != EILSEQ || inLeft == 0) break;
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (inLeft == 0) break;
    }
    iconv_close(cd);
    return result;
}

// The code points of valid UTF-8 text.
std::vector<unsigned> CodePoints(const std::string& utf8) {
    std::vector<unsigned> out;
    for (size_t i = 0; i < utf8.size();) {
        const size_t n = Utf8SequenceAt(utf8, i);
        if (n == 0) return {};
        unsigned cp = static_cast<unsigned char>(utf8[i]);
        if (n > 1) {
            cp &= n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07;
            for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        out.push_back(cp);
        i += n;
    }
    return out;
}

// What Chinese text written by a mail program holds besides ASCII: the
// ideographs, their punctuation and full-width forms, and the symbols,
// kana, Greek and Cyrillic of the national character sets.
bool IsChineseTextCodePoint(unsigned cp) {
    static const std::pair<unsigned, unsigned> ranges[] = {
        {0x00A4, 0x00A4}, {0x00A7, 0x00A8}, {0x00B0, 0x00B1}, {0x00B7, 0x00B7}, {0x00D7, 0x00D7},
        {0x00F7, 0x00F7}, {0x0391, 0x03C9}, {0x0401, 0x0451}, {0x2010, 0x203B}, {0x2103, 0x2103},
        {0x2116, 0x2116}, {0x2160, 0x216B}, {0x2190, 0x2199}, {0x2460, 0x249B}, {0x2500, 0x257F},
        {0x25A0, 0x25CF}, {0x2605, 0x2606}, {0x3000, 0x303F}, {0x3040, 0x30FF}, {0x3105, 0x312F},
        {0x3220, 0x3229}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F},
        {0xFF00, 0xFFEF},
    };
    for (const auto& [low, high] : ranges)
        if (cp >= low && cp <= high) return true;
    return false;
}

bool IsAsciiLetter(unsigned cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'); }

// Whether text converted from a double-byte Chinese charset reads as
// Chinese: every other character is one Chinese text holds, and no
// character stands alone between two Latin letters, as a Latin accented
// letter pair read as one ideograph does ("Gr\xFC\xDF" in "Grüße").
bool ReadsAsChinese(const std::string& utf8) {
    const std::vector<unsigned> cps = CodePoints(utf8);
    bool any = false;
    for (size_t i = 0; i < cps.size(); ++i) {
        if (cps[i] < 0x80) continue;
        if (!IsChineseTextCodePoint(cps[i])) return false;
        any = true;
        const bool latinBefore = i > 0 && IsAsciiLetter(cps[i - 1]);
        const bool latinAfter = i + 1 < cps.size() && IsAsciiLetter(cps[i + 1]);
        if (latinBefore && latinAfter) return false;
    }
    return any;
}

bool IsChineseCharset(const std::string& name) { return name == "GB18030" || name == "BIG5-HKSCS"; }

// Undeclared 8-bit text that is not UTF-8, by what it can be: legacy is
// jy.cfg's charset or the installation's Chinese one, "" for neither. A
// charset other than a Chinese one, given by name, is taken as it is; else
// the text is Chinese when it reads so in legacy's Chinese charset or in
// GB18030, whatever the interface language; else windows-1252.
std::string DecodeUndeclared(const std::string& bytes, const std::string& legacy) {
    std::string out;
    const std::string named = IconvName(legacy);
    const bool chinese = IsChineseCharset(named);
    if (!named.empty() && named != "?" && !chinese && Convert(bytes, named, out) >= 0) return out;
    if (chinese && Convert(bytes, named, out) == 0 && ReadsAsChinese(out)) return out;
    if (named != "GB18030" && Convert(bytes, "GB18030", out) == 0 && ReadsAsChinese(out)) return out;
    if (Convert(bytes, "WINDOWS-1252", out) >= 0) return out;
    return ReplaceInvalidUtf8(bytes);
}

}  // namespace

std::string AsciiLower(const std::string& text) {
    std::string out;
    for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string MetaCharset(const std::string& html) {
    const std::string head = AsciiLower(html.substr(0, 16384));
    for (size_t meta = head.find("<meta"); meta != std::string::npos; meta = head.find("<meta", meta + 5)) {
        const size_t end = head.find('>', meta);
        const std::string tag = head.substr(meta, end == std::string::npos ? std::string::npos : end - meta);
        size_t at = tag.find("charset=");
        if (at == std::string::npos) continue;
        at += 8;
        while (at < tag.size() && (tag[at] == '"' || tag[at] == '\'' || tag[at] == ' ')) ++at;
        const size_t stop = tag.find_first_of("\"' ;/>", at);
        const std::string name = tag.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
        if (!name.empty()) return name;
    }
    return std::string();
}

bool IsValidUtf8(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = Utf8SequenceAt(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool KnownCharset(const std::string& label) {
    const std::string name = IconvName(label);
    if (name.empty()) return !label.empty();
    if (name == "?") return false;
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

std::string DecodeText(const std::string& bytes, const std::string& declared, const std::string& hint,
                       const std::string& legacy) {
    std::string out;
    const std::string name = IconvName(declared);
    const int r = Convert(bytes, name, out);
    if (r == 0) {
        if (IsLatinSingleByte(name) && HasEightBit(bytes) && IsValidUtf8(bytes)) return bytes;
        return out;
    }
    if (r == 1) {
        if (IsValidUtf8(bytes)) return bytes;
        // Bytes a declared charset lacks: still that charset (a few bytes
        // lost), unless the label said UTF-8, which the text is not.
        if (name != "UTF-8") return out;
    }
    // Undeclared, unknown, or not the UTF-8 it claims to be.
    if (!HasEightBit(bytes) || IsValidUtf8(bytes)) return bytes;
    const std::string hinted = IconvName(hint);
    if (hinted != "UTF-8" && Convert(bytes, hinted, out) == 0) return out;
    return DecodeUndeclared(bytes, legacy);
}

}  // namespace mailkit
