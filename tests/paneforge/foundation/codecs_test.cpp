#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "Codecs.h"
#include "ShellHelpers.h"
#include "UserFolders.h"
#include "test_env.h"

namespace {

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(Base64, EncodeKnownVectorsAndLineBreaks) {
    struct Case {
        std::string in, out;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;

    std::string full76 = Base64Encode(std::string(57, 'x'));
    EXPECT_EQ(full76.size(), 78u);
    EXPECT_EQ(full76.substr(76), "\r\n");
    std::string with58 = Base64Encode(std::string(58, 'x'));
    EXPECT_EQ(with58.substr(76, 2), "\r\n");
    EXPECT_EQ(with58.substr(78), "eA==");
    // 56 bytes end in a padded group at character 76: no break after it.
    std::string with56 = Base64Encode(std::string(56, 'x'));
    EXPECT_EQ(with56.size(), 76u);
    EXPECT_EQ(with56.substr(72), "eHg=");
    std::string two = Base64Encode(std::string(114, 'x'));
    EXPECT_EQ(two.size(), 156u);
    EXPECT_EQ(two.substr(76, 2), "\r\n");
    EXPECT_EQ(two.substr(154), "\r\n");
}

TEST(Base64, TolerantDecodeTable) {
    struct Case {
        std::string in, out;
        int added;
    } cases[] = {
        {"Zm9v", "foo", 3},
        {"Zg==", "f", 1},
        {"Zm8=", "fo", 2},
        {"Zm9v\r\nYmFy", "foobar", 6},
        {"\r\nZm9vYmFy\r\n", "foobar", 6},
        {"Zm9", "fo", 2},          // short last group: the bytes it allows
        {"Zm", "f", 1},
        {"Z", "", 0},              // six bits make no byte
        {"", "", 0},
        {"!!!!", std::string(3, '\0'), 3},  // outside the alphabet counts as 0
    };
    for (const Case& c : cases) {
        int count = 10;  // added to, not reset
        EXPECT_EQ(Base64Decode(c.in, &count), c.out) << c.in;
        EXPECT_EQ(count, 10 + c.added) << c.in;
    }
    std::string big(300, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    EXPECT_EQ(Base64Decode(Base64Encode(big)), big);
}

TEST(Base64, DecodeNeverReadsPastTheLength) {
    // An exact-size heap copy without a terminator: ASan reports any overread.
    const std::string text = "Zm9vYmFy";
    for (size_t len = 0; len <= text.size(); ++len) {
        std::vector<char> exact(text.begin(), text.begin() + static_cast<long>(len));
        int count = 0;
        std::string out = Base64Decode(exact.data(), exact.size(), &count);
        EXPECT_EQ(static_cast<int>(out.size()), count);
    }
    int count = 0;
    EXPECT_EQ(Base64Decode(text.data(), 5, &count), "foo");
}

TEST(Sha1, FipsVectors) {
    EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(Sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    // Block edges: 55, 56 and 64 bytes take different padding paths.
    for (size_t n : {55u, 56u, 63u, 64u, 65u}) {
        std::string data(n, 'q');
        EXPECT_EQ(Sha1Hex(data), RunCommand({"openssl", "dgst", "-sha1", "-r"}, data).substr(0, 40)) << n;
    }
}

TEST(Sha1, InputAfterResultCorrupts) {
    SHA1 sha;
    const unsigned char abc[] = {'a', 'b', 'c'};
    sha.Input(abc, 3);
    unsigned words[5];
    ASSERT_TRUE(sha.Result(words));
    EXPECT_EQ(words[0], 0xa9993e36u);
    sha.Input(abc, 3);
    EXPECT_FALSE(sha.Result(words));
    sha.Reset();
    sha.Input(abc, 3);
    EXPECT_TRUE(sha.Result(words));
    EXPECT_EQ(words[4], 0x9cd0d89du);
}

class Scrambler : public TempHome {};

TEST_F(Scrambler, RoundTripWithFreshFillers) {
    const std::string password = "p\xC3\xA4ss word 1234567890 long enough to wrap";
    std::string a, b, back;
    ASSERT_TRUE(ScrambleText(password, a));
    ASSERT_TRUE(ScrambleText(password, b));
    EXPECT_NE(a, b);
    EXPECT_NE(a.find("\r\n"), std::string::npos);  // 29+ bytes double past 57
    ASSERT_TRUE(UnscrambleText(a, back));
    EXPECT_EQ(back, password);
    ASSERT_TRUE(UnscrambleText(b, back));
    EXPECT_EQ(back, password);
    EXPECT_TRUE(UnscrambleText("", back));
    EXPECT_EQ(back, "");
    EXPECT_EQ(password.find(a), std::string::npos);

    // The key table is made once, private to the user, and kept.
    std::string keyPath = GetConfDir() + kScrambleKeyFileName;
    struct stat st;
    ASSERT_EQ(stat(keyPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<size_t>(st.st_size), kScrambleKeySize);
    std::string key = ReadWholeFile(keyPath);
    ASSERT_TRUE(ScrambleText("x", a));
    EXPECT_EQ(ReadWholeFile(keyPath), key);

    // A byte equal to its key byte scrambles to 0 and still comes back.
    if (key[1] != '\0') {
        std::string tricky = std::string("a") + key[1] + "c";
        ASSERT_TRUE(ScrambleText(tricky, a));
        EXPECT_EQ(Base64Decode(a)[2], '\0');
        ASSERT_TRUE(UnscrambleText(a, back));
        EXPECT_EQ(back, tricky);
    }
}

TEST_F(Scrambler, ForeignKeyFileIsRefused) {
    std::string keyPath = GetConfDir() + kScrambleKeyFileName;
    WriteWholeFile(keyPath, "short");
    std::string out = "unchanged";
    EXPECT_FALSE(ScrambleText("secret", out));
    EXPECT_EQ(out, "unchanged");
    EXPECT_EQ(ReadWholeFile(keyPath), "short");  // never silently replaced
}

// The digest, computed independently: the bytes each charset rule gives are
// written out by hand here, and openssl hashes them.
class Digest : public TempHome {
protected:
    std::string Expected(const std::string& passwordBytes, const std::string& nameBytes) {
        std::string d1 = RunCommand({"openssl", "dgst", "-sha1", "-binary"}, passwordBytes);
        std::string d2 = RunCommand({"openssl", "dgst", "-sha1", "-binary"}, nameBytes + d1);
        std::string b64 = RunCommand({"openssl", "base64", "-A"}, d2);
        EXPECT_EQ(d1.size(), 20u);
        EXPECT_EQ(b64.size(), 28u);
        return b64;
    }
};

TEST_F(Digest, VectorsUnderBothCharsets) {
    const std::string cjk = "\xE4\xB8\xAD";             // U+4E2D
    const std::string hangul = "\xED\x95\x9C";          // U+D55C
    const std::string emoji = "\xF0\x9F\x98\x80";       // U+1F600: D83D DE00
    const std::string mixed = "a" + cjk + hangul + emoji + "z";

    struct Case {
        std::string password, charset, name, passwordBytes, nameBytes;
    } cases[] = {
        {mixed, "utf8", mixed, mixed, mixed},
        {"", "utf8", "zhang", "", "zhang"},
        // password: U+4E2D gives its two bytes; Hangul and both surrogates "?".
        // name: U+4E2D gives "?", Hangul and surrogates give low then high byte.
        {mixed, "ISO-8859-1", mixed, std::string("a\x2D\x4E???z", 7),
         std::string("a?\x5C\xD5\x3D\xD8\x00\xDEz", 9)},
        {"\xC3\xA9t\xC3\xA9", "ISO-8859-1", "Jos\xC3\xA9", "\xE9t\xE9", "Jos\xE9"},  // high byte 0 dropped
        {mixed, "GBK", mixed, mixed, mixed},  // the ANSI code page is UTF-8 here
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MakePasswordDigest(c.password, c.charset, c.name), Expected(c.passwordBytes, c.nameBytes))
            << c.charset << " " << Hex(c.password);
    }
}

TEST(UrlEncode, Table) {
    EXPECT_EQ(UrlEncode("a b&c"), "a+b%26c");
    EXPECT_EQ(UrlEncode("\xE4"), "%E4");
    EXPECT_EQ(UrlEncode("AZaz09-_.~"), "AZaz09-_.~");
    EXPECT_EQ(UrlEncode("/?=%+"), "%2F%3F%3D%25%2B");
    EXPECT_EQ(UrlEncode(std::string("\0\n", 2)), "%00%0A");
    EXPECT_EQ(UrlEncode(""), "");
}

}  // namespace
