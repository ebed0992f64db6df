/*
 * Checks the text helpers by comparing results for fixed inputs, with the weight on edge cases:
 * empty text, missing separators, malformed encodings and incomplete times. Most tests stand
 * alone. Tests that turn local time into seconds run in a fixture that sets the process time zone
 * and removes it afterwards. Serial numbers are drawn from several threads at once to show that
 * none is handed out twice.
 */
#include "TextHelpers.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace {

// The accepted form is narrower than a number: zero and leading zeros are refused, while a lone
// minus sign is accepted.
TEST(TextHelpers, IsIntegerString) {
    struct {
        const char* text;
        bool expected;
    } cases[] = {{"", false}, {"-", true}, {"-12", true}, {"12", true}, {"0", false},
                 {"-0", false}, {"012", false}, {"12a", false}, {"a", false}};
    for (auto& c : cases) EXPECT_EQ(IsIntegerString(c.text), c.expected) << c.text;
}

// "insert" puts the addition before the first separator, or at the end when there is none.
// "append" ignores the separator, but an empty addition gives an empty result rather than the
// unchanged text. An unknown mode also gives an empty text.
TEST(TextHelpers, EditStringAndAmpersand) {
    EXPECT_EQ(EditString("insert", "a.b.c", ".", "_1"), "a_1.b.c");
    EXPECT_EQ(EditString("insert", "abc", ".", "_1"), "abc_1");
    EXPECT_EQ(EditString("insert", "", ".", "_1"), "");
    EXPECT_EQ(EditString("append", "abc", "", "x"), "abcx");
    EXPECT_EQ(EditString("append", "abc", "", ""), "");
    EXPECT_EQ(EditString("other", "abc", ".", "x"), "");
    EXPECT_EQ(GetAfterAmpersand("a&b&c"), "b&c");
    EXPECT_EQ(GetAfterAmpersand("abc"), "abc");
}

TEST(TextHelpers, SplitStringAppends) {
    std::vector<std::string> pieces{"kept"};
    SplitString(",", "one,,two,", pieces);
    // Pieces are added after what the vector already holds, and empty pieces are kept, including
    // the one after the trailing comma.
    EXPECT_EQ(pieces, (std::vector<std::string>{"kept", "one", "", "two", ""}));
    SplitString(",", "", pieces);
    // Empty input adds nothing, not even one empty piece.
    EXPECT_EQ(pieces.size(), 5u);
    pieces.clear();
    // The first argument is a set of separator characters: either one splits.
    SplitString(",;", "a;b,c", pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(TextHelpers, ReplaceStringEndsWhenReplacementHoldsSearched) {
    std::string s = "a\\b\\c";
    ReplaceString(s, "\\", "/", false);
    EXPECT_EQ(s, "a/b/c");
    s = "x.x";
    ReplaceString(s, "x", "xx", false);  // would loop forever if it restarted at the front
    EXPECT_EQ(s, "xx.xx");
    s = "aaa";
    // With the last argument true, only the first match is replaced.
    ReplaceString(s, "a", "b", true);
    EXPECT_EQ(s, "baa");
    std::wstring w = L"a/b/c";
    ReplaceWString(w, L"/", L"\\", false);
    EXPECT_EQ(w, L"a\\b\\c");
    // The colon, slash and backslash stay, so a whole path can be passed without losing its
    // structure.
    std::string bad = "a*b?c\"d<e>f|g:/\\";
    ReplaceBadFileChars(bad);
    EXPECT_EQ(bad, "a_b_c_d_e_f_g:/\\");
    std::wstring badW = L"x|y";
    ReplaceBadFileCharsW(badW);
    EXPECT_EQ(badW, L"x_y");
}

TEST(TextHelpers, Conversions) {
    const std::string utf8 = "A\xe4\xbd\xa0\xed\x95\x9c\xf0\x9f\x98\x80";  // A, CJK, Hangul, emoji
    EXPECT_EQ(Utf8ToWide(utf8), std::wstring(L"A\u4f60\ud55c\U0001F600"));
    EXPECT_EQ(WideToUtf8(Utf8ToWide(utf8)), utf8);
    EXPECT_EQ(Utf8ToUtf16(utf8), std::u16string(u"A\u4f60\ud55c\U0001F600"));
    EXPECT_EQ(Utf8ToUtf16(utf8).size(), 5u);  // the emoji is a surrogate pair
    EXPECT_EQ(Utf8ToWide(std::string("ab\0cd", 5)), L"ab");  // converted up to the first NUL
    // One replacement for the invalid byte and one for the lead byte whose continuation is
    // missing.
    EXPECT_EQ(Utf8ToWide("\xff\xc3"), L"\ufffd\ufffd");      // malformed: replacement characters
    EXPECT_EQ(Utf8ToWide("\xc0\xaf"), L"\ufffd\ufffd");      // overlong form refused
    // A lone surrogate has no UTF-8 form, so U+FFFD is written instead.
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xef\xbf\xbd");
    EXPECT_EQ(AnsiToUtf8(utf8), utf8);
    EXPECT_EQ(Utf8ToAnsi(utf8), utf8);
    EXPECT_EQ(WideToAnsi(L""), "");
}

class TimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // POSIX offsets count westward, so CST-8 means eight hours ahead of UTC. tzset makes the C
        // library pick up the changed variable.
        setenv("TZ", "CST-8", 1);  // POSIX form: needs no zone database
        tzset();
    }
    void TearDown() override {
        unsetenv("TZ");
        tzset();
    }
};

TEST_F(TimeTest, ParseAndFormat) {
    EXPECT_EQ(ParseDashTime("2024-01-02 03:04:05"), 1704135845);  // 2024-01-01T19:04:05Z
    EXPECT_EQ(ParseSlashTime("2024/01/02 03:04:05"), 1704135845);
    // A date without a time is refused, not read as midnight.
    EXPECT_EQ(ParseDashTime("2024-01-02"), -1);
    EXPECT_EQ(ParseSlashTime(""), -1);
    EXPECT_EQ(ParseSlashTime("2024-01-02 03:04:05"), -1);

    std::string now = GetNowTimeString();
    ASSERT_EQ(now.size(), 19u);
    EXPECT_EQ(now[4], '/');
    EXPECT_EQ(now[13], ':');
    EXPECT_NEAR(static_cast<double>(ParseSlashTime(now)), static_cast<double>(time(nullptr)), 2.0);
    std::string dash = GetNowTimeStringDash();
    EXPECT_EQ(dash[4], '-');
    EXPECT_NEAR(static_cast<double>(GetTimeSeconds()), static_cast<double>(time(nullptr)), 2.0);
}

TEST(TextHelpersTime, ShortenSameDayTime) {
    EXPECT_EQ(ShortenSameDayTime("2024-01-02 03:04:05", "2024-01-02 23:00:00"), "03:04:05");
    EXPECT_EQ(ShortenSameDayTime("2024-01-01 03:04:05", "2024-01-02 23:00:00"), "2024-01-01 03:04:05");
    // Without a time part there is nothing to shorten to, so the text stays whole even on the same
    // day.
    EXPECT_EQ(ShortenSameDayTime("2024-01-02", "2024-01-02 23:00:00"), "2024-01-02");
    EXPECT_EQ(ShortenSameDayTime("", ""), "");
}

TEST(TextHelpersIds, SerialsAndUniqueIds) {
    std::set<std::string> seen;
    std::vector<std::thread> threads;
    // Each thread appends to its own vector, so the test needs no lock; the set is filled after
    // the joins. Four times 250 serials must give 1000 different ones.
    std::vector<std::vector<std::string>> got(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&got, t] {
            for (int i = 0; i < 250; ++i) got[t].push_back(NextSerialString());
        });
    for (auto& t : threads) t.join();
    for (auto& v : got) seen.insert(v.begin(), v.end());
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_TRUE(IsIntegerString(*seen.begin()));

    std::string id = MakeUniqueId("NT_");
    EXPECT_EQ(id.rfind("NT_", 0), 0u);
    EXPECT_GT(id.size(), 10u);

    std::wstring name = GetTimeStampName();
    EXPECT_GE(name.size(), 13u);  // seconds (10 digits) + three millisecond digits
    for (wchar_t c : name) EXPECT_TRUE(c >= L'0' && c <= L'9');
}

}  // namespace
