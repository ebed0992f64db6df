#include "SelfToolkit.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace SELF_TOOLKIT;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}


class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/trace_test_XXXXXX";
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/wirelink.log";
    }
    void TearDown() override {
        TraceReset();
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_, path_;
};

TEST(TraceFilter, Table) {
    struct Case {
        const char* filter;
        const char* text;
        bool pass;
    } cases[] = {
        {"+login -debug", "login ok\n", true},
        {"+login -debug", "login debug\n", false},
        {"+login -debug", "logout\n", false},
        {"-debug", "anything\n", false},          // only minus words: nothing passes
        {"-debug", "debug\n", false},
        {"alpha, beta;gamma", "has BETA in it", true},  // plain words, any case
        {"alpha beta", "neither", false},
        {"+a +b", "only a", false},
        {"  ,; ", "empty words are skipped", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TraceFilterPasses(c.filter, c.text), c.pass) << c.filter << " / " << c.text;
}

TEST_F(TraceTest, MaskZeroWritesNothing) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    SELF_TRACE(2, "never %d", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    struct stat st;
    EXPECT_NE(stat(path_.c_str(), &st), 0);
}

TEST_F(TraceTest, DefaultsWriteFileAsUtf8AndDebuggerOutput) {
    TraceSetDefaults();
    ASSERT_EQ(TraceSetFile(path_.c_str()), 1);
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    DebugTrace(0x1a2c, "", 2, "arg %s and \xe4\xbd\xa0", "50%d %s");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // console flag is off

    const std::string expected = "[]:[1a2c] --- arg 50%d %s and \xe4\xbd\xa0\n";
    EXPECT_EQ(err, expected);
    EXPECT_EQ(ReadFile(path_), expected);  // the same UTF-8 bytes

    DebugTrace(1, "", 4, "second");
    EXPECT_EQ(ReadFile(path_), expected + "[]:[1] --- second\n");
    DebugTrace(1, "", 8, "masked out");
    EXPECT_EQ(ReadFile(path_), expected + "[]:[1] --- second\n");
}

TEST_F(TraceTest, SetFileRules) {
    TraceSetOutput(TRACE_DEBUGGER);
    EXPECT_EQ(TraceSetFile(path_.c_str()), 1);  // file bit clear: nothing opened
    struct stat st;
    EXPECT_NE(stat(path_.c_str(), &st), 0);
    TraceSetOutput(TRACE_FILE);
    EXPECT_EQ(TraceSetFile(nullptr), 0);
    EXPECT_EQ(TraceSetFile((dir_ + "/missing/x.log").c_str()), 0);
    EXPECT_EQ(TraceSetFile((dir_ + "/" + std::string(5000, 'x')).c_str()), 0);  // past any path
}

TEST_F(TraceTest, LongLogPathIsNeverCutShort) {
    // A deep data folder gives a path past 255 bytes: the log goes to that
    // path or nowhere, never to a shortened name beside it.
    std::string sub = dir_ + "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    std::string path = sub + "/" + std::string(100, 'l') + ".log";
    ASSERT_GT(path.size(), 255u);
    TraceSetDefaults();
    TraceSetOutput(TRACE_FILE);
    EXPECT_EQ(TraceSetFile(path.c_str()), 1);
    DebugTrace(1, "", 2, "x");
    EXPECT_EQ(ReadFile(path), std::string("[]:[1] --- x\n"));
    std::string cut = path.substr(0, 255);
    struct stat st;
    EXPECT_NE(stat(cut.c_str(), &st), 0);
    TraceReset();
    unlink(cut.c_str());
    unlink(path.c_str());
    rmdir(sub.c_str());
}

TEST_F(TraceTest, KeywordAndModuleFilters) {
    TraceSetLevel(7);
    TraceSetOutput(TRACE_CONSOLE);
    TraceSetFilters(nullptr, "+login -debug");
    testing::internal::CaptureStdout();
    DebugTrace(1, "", 2, "login ok");
    DebugTrace(1, "", 2, "login debug");
    DebugTrace(1, "", 2, "logout");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[]:[1] --- login ok\n");

    TraceSetFilters("wirelink", nullptr);
    testing::internal::CaptureStdout();
    DebugTrace(1, "C:\\x\\wirelink.dll", 2, "a");
    DebugTrace(1, "C:\\x\\storehold.dll", 2, "b");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[C:\\x\\wirelink.dll]:[1] --- a\n");
}

TEST_F(TraceTest, OverlongMessageIsCutToTheLineBound) {
    TraceSetLevel(7);
    TraceSetOutput(TRACE_CONSOLE);
    std::string big(200000, 'x');
    testing::internal::CaptureStdout();
    DebugTrace(1, "", 2, "%s", big.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.size(), 81919u);
    EXPECT_EQ(out.back(), '\n');
}

}  // namespace
