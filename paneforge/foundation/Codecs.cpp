/*
 * Provides Base64, SHA-1 and a reversible scrambling of short local texts. ScrambleText mixes each
 * byte with a key table, puts a filler byte after it and encodes the result as Base64;
 * UnscrambleText undoes these steps in reverse. Both fetch the table through LoadScrambleKey,
 * which creates its file on first use, so texts can be read back only while that file stays the
 * same. A SHA1 object takes Input calls, then Result, and needs Reset before new data. Sha1Digest
 * and Sha1Hex wrap that order.
 */
#include "Codecs.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "SafeFileName.h"
#include "SelfToolkit.h"
#include "UserFolders.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet count as 0, the same as "A", so malformed text decodes to
// something instead of failing.
int DecodeValue(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;
}

// bits must be from 1 to 31, since a shift by the full 32 is undefined.
uint32_t RotateLeft(uint32_t word, int bits) { return (word << bits) | (word >> (32 - bits)); }

}  // namespace

std::string Base64Encode(const unsigned char* bytes, size_t length) {
    std::string out;
    if (!bytes || length == 0) return out;
    // Four characters for three bytes, a line break for 57 bytes (76 characters), and four more
    // for an incomplete last group.
    out.reserve(length / 3 * 4 + length / 57 * 2 + 4);
    size_t lineChars = 0;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
        lineChars += 4;
        // The break follows each full line, even the last: 57 bytes give 76 characters and then CR
        // LF.
        if (lineChars == 76) {
            out += "\r\n";
            lineChars = 0;
        }
    }
    // One byte left gives two characters and "==", two give three and "=". "M" becomes "TQ==".
    size_t rest = length - i;
    if (rest > 0) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (rest == 2) v |= uint32_t(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string Base64Encode(const std::string& bytes) {
    return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Adds the number of decoded bytes to *count and does not clear it first, so the caller must set
// it. Text is read in groups of four, and line breaks are skipped only between groups, which is
// where Base64Encode puts them.
std::string Base64Decode(const char* text, size_t length, int* count) {
    std::string out;
    if (!text) return out;
    size_t pos = 0;
    while (pos < length) {
        unsigned char c0 = static_cast<unsigned char>(text[pos]);
        if (c0 == '\r' || c0 == '\n') {
            ++pos;
            continue;
        }
        size_t avail = length - pos;
        if (avail > 4) avail = 4;
        // A lone character carries only six bits: no byte.
        if (avail < 2) break;
        int v0 = DecodeValue(c0);
        int v1 = DecodeValue(static_cast<unsigned char>(text[pos + 1]));
        int emitted = 1;
        out += static_cast<char>((v0 << 2) | (v1 >> 4));
        // A missing character is treated like "=", so unpadded text works: "TWE" and "TWE=" both
        // give "Ma".
        if (avail >= 3 && text[pos + 2] != '=') {
            int v2 = DecodeValue(static_cast<unsigned char>(text[pos + 2]));
            out += static_cast<char>(((v1 & 0x0f) << 4) | (v2 >> 2));
            ++emitted;
            if (avail >= 4 && text[pos + 3] != '=') {
                int v3 = DecodeValue(static_cast<unsigned char>(text[pos + 3]));
                out += static_cast<char>(((v2 & 0x03) << 6) | v3);
                ++emitted;
            }
        }
        if (count) *count += emitted;
        pos += 4;
    }
    return out;
}

std::string Base64Decode(const std::string& text, int* count) {
    return Base64Decode(text.data(), text.size(), count);
}

SHA1::SHA1() { Reset(); }
SHA1::~SHA1() = default;

void SHA1::Reset() {
    H[0] = 0x67452301;
    H[1] = 0xEFCDAB89;
    H[2] = 0x98BADCFE;
    H[3] = 0x10325476;
    H[4] = 0xC3D2E1F0;
    Length_Low = 0;
    Length_High = 0;
    std::memset(Message_Block, 0, sizeof Message_Block);
    Message_Block_Index = 0;
    Computed = false;
    Corrupted = false;
}

// Data after Result, or a null pointer with a length, marks the object as corrupted until Reset;
// Result then returns false. A zero length is ignored in either state.
void SHA1::Input(const unsigned char* bytes, unsigned length) {
    if (length == 0) return;
    if (Computed || Corrupted || !bytes) {
        Corrupted = true;
        return;
    }
    while (length-- && !Corrupted) {
        Message_Block[Message_Block_Index++] = *bytes++;
        Length_Low += 8;
        // The message length is counted in bits over two 32-bit words. Steps of 8 land exactly on
        // 0 when the low word wraps, so this test catches the carry.
        if (Length_Low == 0) {
            ++Length_High;
            if (Length_High == 0) Corrupted = true;
        }
        if (Message_Block_Index == 64) ProcessMessageBlock();
    }
}

// Pads only on the first call, so later calls give the same words. digest must have room for five.
bool SHA1::Result(unsigned* digest) {
    if (Corrupted) return false;
    if (!Computed) {
        PadMessage();
        Computed = true;
    }
    for (int i = 0; i < 5; ++i) digest[i] = H[i];
    return true;
}

void SHA1::ProcessMessageBlock() {
    static const uint32_t K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    uint32_t W[80];
    for (int t = 0; t < 16; ++t) {
        // The bytes are joined high byte first by shifts, so the result does not depend on the
        // machine's byte order.
        W[t] = (uint32_t(Message_Block[t * 4]) << 24) | (uint32_t(Message_Block[t * 4 + 1]) << 16) |
               (uint32_t(Message_Block[t * 4 + 2]) << 8) | uint32_t(Message_Block[t * 4 + 3]);
    }
    for (int t = 16; t < 80; ++t) W[t] = RotateLeft(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);
    uint32_t A = H[0], B = H[1], C = H[2], D = H[3], E = H[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        if (t < 20)
            f = ((B & C) | (~B & D)) + K[0];
        else if (t < 40)
            f = (B ^ C ^ D) + K[1];
        else if (t < 60)
            f = ((B & C) | (B & D) | (C & D)) + K[2];
        else
            f = (B ^ C ^ D) + K[3];
        uint32_t temp = RotateLeft(A, 5) + f + E + W[t];
        E = D;
        D = C;
        C = RotateLeft(B, 30);
        B = A;
        A = temp;
    }
    H[0] += A;
    H[1] += B;
    H[2] += C;
    H[3] += D;
    H[4] += E;
    // Input and PadMessage rely on this to start filling the next block at 0.
    Message_Block_Index = 0;
}

// The last eight bytes of the final block hold the length. After 55 data bytes the 0x80 brings the
// index to 56 and one block is enough; after 56 it is 57, so this block is filled with zeros and
// processed, and a second one carries the length.
void SHA1::PadMessage() {
    Message_Block[Message_Block_Index++] = 0x80;
    if (Message_Block_Index > 56) {
        while (Message_Block_Index < 64) Message_Block[Message_Block_Index++] = 0;
        ProcessMessageBlock();
    }
    while (Message_Block_Index < 56) Message_Block[Message_Block_Index++] = 0;
    for (int i = 0; i < 4; ++i) Message_Block[56 + i] = static_cast<unsigned char>(Length_High >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) Message_Block[60 + i] = static_cast<unsigned char>(Length_Low >> (24 - 8 * i));
    ProcessMessageBlock();
}

std::string Sha1Digest(const std::string& data) {
    SHA1 sha;
    // Input takes an unsigned length: feed large inputs in pieces.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
    size_t left = data.size();
    while (left > 0) {
        unsigned piece = left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left);
        sha.Input(p, piece);
        p += piece;
        left -= piece;
    }
    unsigned words[5];
    if (!sha.Result(words)) return std::string();
    std::string out(20, '\0');
    for (int i = 0; i < 5; ++i)
        for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<char>(words[i] >> (24 - 8 * b));
    return out;
}

std::string Sha1Hex(const std::string& data) {
    static const char hex[] = "0123456789abcdef";
    std::string digest = Sha1Digest(data);
    std::string out;
    for (unsigned char c : digest) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

namespace {

// Checks the opened descriptor, not the path, so the tests and the read concern the same file. It
// must be a regular file of the effective user with exactly the expected size, and O_NOFOLLOW
// refuses a link in its place. After a failure key may be partly filled.
bool ReadKeyFile(const std::string& path, unsigned char* key) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              st.st_size == static_cast<off_t>(kScrambleKeySize);
    if (ok && (st.st_mode & 077) != 0) fchmod(fd, 0600);
    size_t got = 0;
    while (ok && got < kScrambleKeySize) {
        ssize_t n = read(fd, key + got, kScrambleKeySize - got);
        if (n < 0 && errno == EINTR) continue;
        // Zero means that the file ended early, so a short table is refused.
        if (n <= 0) ok = false;
        else got += static_cast<size_t>(n);
    }
    close(fd);
    return ok;
}

// getrandom may return fewer bytes than asked or be interrupted, so the loop goes on until buf is
// full.
bool FillRandom(unsigned char* buf, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = getrandom(buf + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// The installation's key table: made once, kept in a 0600 file of its own.
// A second process racing to make it ends up reading the first one's.
bool LoadScrambleKey(unsigned char* key) {
    std::string dir = GetConfDir();
    if (dir.empty()) return false;
    std::string path = dir + kScrambleKeyFileName;
    if (ReadKeyFile(path, key)) return true;
    // Only a file that is clearly absent leads on to a new table. One that exists but cannot be
    // used is left alone, because another table could not read texts scrambled with the first.
    if (access(path.c_str(), F_OK) == 0 || errno != ENOENT) {
        SELF_TRACE(1, "scramble key file unusable");
        return false;
    }
    unsigned char fresh[kScrambleKeySize];
    if (!FillRandom(fresh, sizeof fresh)) return false;
    // Never replaced: when another process won the race, its table is used.
    WriteFileAtomically(path, std::string(reinterpret_cast<const char*>(fresh), sizeof fresh), 0600, false);
    // Read back instead of using fresh, so that processes that started together end up with the
    // same table.
    return ReadKeyFile(path, key);
}

// Gives 1 to 100, never 0. Each thread has its own generator, so no lock is needed.
unsigned char NextFiller() {
    thread_local std::minstd_rand gen(std::random_device{}());
    return static_cast<unsigned char>(gen() % 100 + 1);
}

}  // namespace

// Byte i of the text goes to position 2i, with filler after it: "Hi" becomes four bytes and then
// eight characters. The filler varies, so two results for one text must not be compared. out is
// unchanged on failure.
bool ScrambleText(const std::string& text, std::string& out) {
    unsigned char key[kScrambleKeySize];
    if (!LoadScrambleKey(key)) return false;
    std::string doubled;
    doubled.reserve(text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i) {
        doubled += static_cast<char>(static_cast<unsigned char>(text[i]) ^ key[i % kScrambleKeySize]);
        doubled += static_cast<char>(NextFiller());
    }
    out = Base64Encode(doubled);
    return true;
}

bool UnscrambleText(const std::string& text, std::string& out) {
    unsigned char key[kScrambleKeySize];
    if (!LoadScrambleKey(key)) return false;
    std::string decoded = Base64Decode(text);
    std::string plain;
    // Reads the even positions only, which leaves the filler out.
    for (size_t i = 0; 2 * i < decoded.size(); ++i) {
        char c = static_cast<char>(static_cast<unsigned char>(decoded[2 * i]) ^ key[i % kScrambleKeySize]);
        // A zero byte ends the text, so "ab", NUL, "c" comes back as "ab".
        if (c == '\0') break;
        plain += c;
    }
    out = plain;
    return true;
}
