/*
 * Checks which trace lines get through and where they end up: the filter rules, the settings made
 * by calls, and the configuration a process reads for itself. The settings are process-wide, so
 * the first fixture resets them before and after each test. Configuration is read once per
 * process, so those tests start this same binary again with only the disabled writer test, a
 * chosen environment and a temporary data root. They then compare the log file and the captured
 * stderr with the expected messages, after the line prefix is stripped.
 */
#include "SelfToolkit.h"
#include "TraceOwnLog.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace SELF_TOOLKIT;

namespace {

// A file that cannot be opened reads as an empty string, so an expected empty log also matches one
// that was never created.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}


class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        TraceReset();  // the test's own configuration, not the program's
        // mkdtemp replaces the X's in place, so this has to be a writable array.
        char tmpl[] = "/tmp/trace_test_XXXXXX";
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/wirelink.log";
    }
    void TearDown() override {
        TraceReset();
        unlink(path_.c_str());
        // rmdir removes only an empty folder: a test that creates anything besides path_ has to
        // delete it itself.
        rmdir(dir_.c_str());
    }
    std::string dir_, path_;
};

// The rows fix the rules: every plus word must occur, no minus word may occur, and of plain words
// one is enough. "+a +b" rejects "only a" because b is missing, while "alpha, beta;gamma" accepts
// a text with only BETA.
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
    // No level has been set since the reset in SetUp, so the mask is still zero.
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
    // The log is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The argument itself contains percent signs. They must come out unchanged, which shows that
    // the finished message is not used as a format a second time.
    DebugTrace(0x1a2c, "", 2, "arg %s and \xe4\xbd\xa0", "50%d %s");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // console flag is off

    // The empty module name gives "[]", the number is printed in hexadecimal (0x1a2c as 1a2c), and
    // a newline is added to the message.
    const std::string expected = "[]:[1a2c] --- arg 50%d %s and \xe4\xbd\xa0\n";
    EXPECT_EQ(err, expected);
    // The file is read while it is still the current log, so a line must have reached it by the
    // time DebugTrace returns.
    EXPECT_EQ(ReadFile(path_), expected);  // the same UTF-8 bytes

    DebugTrace(1, "", 4, "second");
    EXPECT_EQ(ReadFile(path_), expected + "[]:[1] --- second\n");
    // The default mask lets levels 2 and 4 through but not 8, so the file stays as it was.
    DebugTrace(1, "", 8, "masked out");
    EXPECT_EQ(ReadFile(path_), expected + "[]:[1] --- second\n");
}

// A deliverable's own log beside the program's: emptied when set, every
// line at its own mask whatever the program's level, outputs and filters.
TEST_F(TraceTest, AnOwnLogTakesEveryLineOfItsMaskBesideTheProgramsLog) {
    const std::string own = dir_ + "/own.log";
    { std::ofstream(own) << "an earlier run\n"; }
    // The file output is chosen before the file is set: with that bit clear, TraceSetFile opens
    // nothing.
    TraceSetOutput(TRACE_FILE);
    TraceSetLevel(TRACE_WARNING);
    ASSERT_EQ(TraceSetFile(path_.c_str()), 1);
    // The program's log now needs the word "warning" and refuses "secretword". The last case
    // therefore reaches only the own log, although its level passes.
    TraceSetFilters(nullptr, "warning -secretword");
    // Mask 7 covers levels 1, 2 and 4, so the case at level 8 is missing from both logs.
    ASSERT_EQ(TraceSetOwnLog(own.c_str(), 7), 1);
    struct stat st;
    ASSERT_EQ(stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(own), "") << "emptied when set";

    struct Case {
        uint32_t level;
        const char* text;
        bool inProgramLog, inOwnLog;
    } cases[] = {
        {1, "a warning", true, true},
        {2, "a step", false, true},
        {4, "a detail", false, true},
        {8, "past both masks", false, false},
        {1, "a warning with secretword", false, true},
    };
    // The expected contents grow with each case and both files are compared in full every time, so
    // a line in the wrong log shows at the case that caused it.
    std::string program, mine;
    for (const Case& c : cases) {
        DebugTrace(0x2a, "", c.level, "%s", c.text);
        const std::string line = std::string("[]:[2a] --- ") + c.text + "\n";
        if (c.inProgramLog) program += line;
        if (c.inOwnLog) mine += line;
        EXPECT_EQ(ReadFile(path_), program) << c.text;
        EXPECT_EQ(ReadFile(own), mine) << c.text;
    }
    // A failed call returns 0 and also ends the earlier own log: the next line no longer reaches
    // it.
    EXPECT_EQ(TraceSetOwnLog((dir_ + "/missing/own.log").c_str(), 7), 0);
    DebugTrace(0x2a, "", 2, "no own log any more");
    EXPECT_EQ(ReadFile(own), mine);
    // TearDown knows only path_, and its rmdir would fail with this file left behind.
    unlink(own.c_str());
}

TEST_F(TraceTest, SetFileRules) {
    TraceSetOutput(TRACE_DEBUGGER);
    // Success here means only that the path was accepted.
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
    // Folder name (200) and file name (104) each stay within the usual 255-byte limit for one
    // name; only the whole path, 22 + 1 + 200 + 1 + 104 = 328 bytes, exceeds 255.
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    std::string path = sub + "/" + std::string(100, 'l') + ".log";
    ASSERT_GT(path.size(), 255u);
    TraceSetDefaults();
    TraceSetOutput(TRACE_FILE);
    EXPECT_EQ(TraceSetFile(path.c_str()), 1);
    DebugTrace(1, "", 2, "x");
    EXPECT_EQ(ReadFile(path), std::string("[]:[1] --- x\n"));
    // The first 255 bytes end 31 characters into the file name, so a shortened path would create a
    // file in the same folder.
    std::string cut = path.substr(0, 255);
    struct stat st;
    EXPECT_NE(stat(cut.c_str(), &st), 0);
    TraceReset();
    unlink(cut.c_str());
    unlink(path.c_str());
    // Has to be gone before TearDown removes the folder above it.
    rmdir(sub.c_str());
}

TEST_F(TraceTest, KeywordAndModuleFilters) {
    TraceSetLevel(7);
    TraceSetOutput(TRACE_CONSOLE);
    // The first argument filters by module, the second by message text; null means no filter of
    // that kind.
    TraceSetFilters(nullptr, "+login -debug");
    testing::internal::CaptureStdout();
    DebugTrace(1, "", 2, "login ok");
    DebugTrace(1, "", 2, "login debug");
    DebugTrace(1, "", 2, "logout");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[]:[1] --- login ok\n");

    // Also drops the keyword filter set above, which is why the message "a" can pass without
    // "login".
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
    // The bound covers the whole line: 11 characters of prefix, 81907 of the message and the
    // newline, which survives the cut.
    EXPECT_EQ(out.size(), 81919u);
    EXPECT_EQ(out.back(), '\n');
}

// ------------------------------------------------------------ the program's configuration
// It is read once per process, so each case runs in a process of its own:
// this program again, running only the writer below, with an environment
// and a data root the case gives.

// The writer: VANTRO_TEST_LINES lines at each of the levels 1, 2 and 4,
// "level <n> line <i> keep|drop" (every third one "drop"), padded to
// VANTRO_TEST_PAD characters.
TEST(TraceChild, DISABLED_WritesLines) {
    // The DISABLED_ prefix keeps this test out of a normal run; RunWriter passes the flag that
    // enables it. With no variables set it writes one unpadded line per level.
    const char* count = std::getenv("VANTRO_TEST_LINES");
    const char* pad = std::getenv("VANTRO_TEST_PAD");
    const int n = count ? std::atoi(count) : 1;
    const std::string padding(pad ? size_t(std::atoi(pad)) : 0, '.');
    for (int i = 0; i < n; ++i)
        for (uint32_t level : {1u, 2u, 4u})
            SELF_TRACE(level, "level %u line %d %s%s", level, i, i % 3 == 2 ? "drop" : "keep", padding.c_str());
}

struct Child {
    std::string out;  // what it wrote to stderr
    // The raw status from waitpid. It stays -1 if the process could not be started, and WIFEXITED
    // is false for that value, so the callers' check fails.
    int status = -1;
};

// Runs the writer with exactly these variables (and the data root's).
Child RunWriter(const std::string& home, const std::vector<std::string>& vars, int lines, int pad = 0) {
    // This list replaces the inherited environment, so trace variables set for the test run itself
    // cannot influence the child.
    std::vector<std::string> env = {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data",
                                    "VANTRO_TEST_LINES=" + std::to_string(lines), "VANTRO_TEST_PAD=" + std::to_string(pad)};
    env.insert(env.end(), vars.begin(), vars.end());
    std::vector<char*> envp;
    // The pointers refer to the strings in env, so env must not grow after this loop.
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=TraceChild.DISABLED_WritesLines";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    const std::string errPath = home + "/stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Stderr is kept for the comparison, while the test framework's own report on stdout is thrown
    // away.
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Child c;
    pid_t pid = 0;
    // Waits for the child's end, so the stderr file is complete when it is read below.
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) == 0) waitpid(pid, &c.status, 0);
    posix_spawn_file_actions_destroy(&actions);
    c.out = ReadFile(errPath);
    return c;
}

// Reduces trace output to its messages: "[]:[1] --- second" gives "second". Lines without that
// prefix, such as other text on stderr, are dropped, so tests do not depend on the number in
// brackets.
std::vector<std::string> Messages(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(" --- ");
        if (line.rfind("[]:[", 0) == 0 && at != std::string::npos) out.push_back(line.substr(at + 5));
    }
    return out;
}

class TraceConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/trace_config_XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        home_ = tmpl;
        // Has to agree with the XDG_DATA_HOME that RunWriter sets, which is the data folder under
        // home_.
        log_ = home_ + "/data/Vantro/log/vantro.log";
    }
    void TearDown() override { std::filesystem::remove_all(home_); }
    // sys is pasted in as raw JSON members, so the caller supplies the quotes and commas.
    void WriteConfig(const std::string& sys) {
        std::filesystem::create_directories(home_ + "/data/Vantro/conf");
        std::ofstream(home_ + "/data/Vantro/conf/jy.cfg") << "{\"SYS\":[{" << sys << "}],\"USR\":[]}";
    }
    std::string home_, log_;
};

// Warnings and errors go to the log in the data root and to stderr unless
// jy.cfg or the environment say otherwise; the environment wins.
TEST_F(TraceConfigTest, ReadFromJyCfgAndTheEnvironment) {
    // Levels are bit masks: "3" admits levels 1 and 2, and 0x5 from the environment admits 1 and 4
    // but not 2. With nothing set only level 1 is written, to both places.
    struct Case {
        const char* name;
        std::string sys;                // jy.cfg's "SYS" members, or none
        std::vector<std::string> vars;  // the environment's
        // Expected messages in the log file and on stderr. In the last case the complaint about
        // unreadable values is itself a line in the log; "file" still counts although "printer" is
        // unknown, so stderr stays empty.
        std::vector<std::string> file, err;
    } cases[] = {
        {"nothing set", "", {}, {"level 1 line 0 keep"}, {"level 1 line 0 keep"}},
        {"jy.cfg raises the level, file only", "\"trace_level\":\"3\",\"trace_output\":\"file\"", {},
         {"level 1 line 0 keep", "level 2 line 0 keep"}, {}},
        {"the environment wins", "\"trace_level\":\"3\",\"trace_output\":\"file\"",
         {"VANTRO_TRACE_LEVEL=0x5", "VANTRO_TRACE_OUTPUT=stderr"}, {}, {"level 1 line 0 keep", "level 4 line 0 keep"}},
        {"a filter", "\"trace_level\":\"7\",\"trace_filter\":\"+level -drop\"", {"VANTRO_TEST_LINES=3"}, {},
         {}},
        {"values it cannot read", "\"trace_level\":\"loud\",\"trace_output\":\"file printer\"", {},
         {"trace level \"loud\" is no number; 1 is used; trace output \"file printer\" names an output other than "
          "file, stderr, stdout or none",
          "level 1 line 0 keep"},
         {}},
    };
    // The filtered case: lines 0 and 1 at every level, line 2 is "drop".
    for (int i : {0, 1})
        for (uint32_t level : {1u, 2u, 4u})
            cases[3].file.push_back("level " + std::to_string(level) + " line " + std::to_string(i) + " keep");
    // The filter case is addressed by its position, so a row inserted before it shifts the index.
    // It names no output, so both places get the same lines.
    cases[3].err = cases[3].file;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is appended to and the configuration file would persist, so each case starts
        // from an empty data root.
        std::filesystem::remove_all(home_ + "/data");
        if (!c.sys.empty()) WriteConfig(c.sys);
        std::vector<std::string> vars = c.vars;
        int lines = 1;
        for (auto it = vars.begin(); it != vars.end();)
            if (it->rfind("VANTRO_TEST_LINES=", 0) == 0) {
                // RunWriter already puts this variable into the environment, so the entry becomes
                // its argument instead of appearing twice. 18 is the length of
                // "VANTRO_TEST_LINES=".
                lines = std::atoi(it->c_str() + 18);
                it = vars.erase(it);
            } else {
                ++it;
            }
        Child child = RunWriter(home_, vars, lines);
        ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.out;
        EXPECT_EQ(Messages(ReadFile(log_)), c.file);
        EXPECT_EQ(Messages(child.out), c.err);
        struct stat st;
        if (!c.file.empty()) {
            ASSERT_EQ(stat(log_.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            // The fixture never creates the log folder; the writer process does, open to its owner
            // only.
            ASSERT_EQ(stat((home_ + "/data/Vantro/log").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
    }
}

// Past its cap the log moves to ".1" (one rotation: an older one goes);
// writers of several processes append whole lines to the same file.
TEST_F(TraceConfigTest, TheLogKeepsItsCapAndOneRotation) {
    // 2 KB is the 2048 bytes checked below for each of the two files.
    WriteConfig("\"trace_max_kb\":\"2\",\"trace_output\":\"file\"");
    // 60 lines of some 100 bytes: three times the cap.
    Child child = RunWriter(home_, {}, 60, 70);
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.out;
    const std::string now = ReadFile(log_), before = ReadFile(log_ + ".1");
    EXPECT_LE(now.size(), 2048u);
    EXPECT_LE(before.size(), 2048u);
    // The rotated file must be more than half full, so the log may not move long before the cap is
    // reached.
    EXPECT_GT(before.size(), 1024u);
    EXPECT_FALSE(std::filesystem::exists(log_ + ".2"));
    // The newest lines are in order, across the two files, and the last one is there.
    std::vector<std::string> kept = Messages(before);
    // The rotated file holds the older lines, so the current file's lines are added after it.
    for (const std::string& m : Messages(now)) kept.push_back(m);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back().substr(0, 16), "level 1 line 59 ");
    // The number starts after the 13 characters of "level 1 line " and atoi stops at the space
    // behind it. Each one must be its predecessor plus 1, so a line lost or repeated at the
    // rotation fails here.
    for (size_t i = 1; i < kept.size(); ++i)
        EXPECT_EQ(std::atoi(kept[i - 1].c_str() + 13) + 1, std::atoi(kept[i].c_str() + 13)) << kept[i];

    // Two processes at once, no cap in reach: every line whole.
    std::filesystem::remove_all(home_ + "/data/Vantro/log");
    // Written without trace_max_kb, so the small cap of the first part no longer applies.
    WriteConfig("\"trace_output\":\"file\"");
    std::vector<std::thread> writers;
    // RunWriter blocks until its child ends, so each call needs its own thread for the two
    // processes to overlap.
    for (int i = 0; i < 2; ++i) writers.emplace_back([&] { RunWriter(home_, {}, 300, 40); });
    for (std::thread& t : writers) t.join();
    const std::vector<std::string> all = Messages(ReadFile(log_));
    // 2 processes times 300 lines, at level 1 only. A line broken by the other writer either loses
    // its prefix and lowers this count, or fails the pattern below.
    EXPECT_EQ(all.size(), 600u);
    const std::regex whole("level 1 line [0-9]+ (keep|drop)\\.{40}");
    for (const std::string& m : all) EXPECT_TRUE(std::regex_match(m, whole)) << m;
}

}  // namespace
