// The program's files: branding icons and name, version, the update swap,
// its own base64 and request counter, and the real program started in a
// temporary program folder.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "HubstageTestEnv.h"
#include "Program.h"
#include "ProgramManagers.h"
#include "hook.h"
#include "TextHelpers.h"
#include "UpdateSwap.h"

extern char** environ;

namespace {

using hubstage::SwapResult;

// A file that cannot be opened reads as an empty string, the same as an empty file, so tests that
// care about the difference check for existence separately.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ProgramFilesTest : public HubstageEnv {};

// The OA message manager is the program's own from the start; the teardown
// releases it, and its hooks with it, while the hook registry still stands.
TEST_F(ProgramFilesTest, TheOaManagerGoesWithTheTeardownAndTakesItsHooks) {
    SELF_TOOLKIT::CAutoPtr<COaMsgManage> manager = ProgramOaMsgManage();
    ASSERT_TRUE(manager);
    manager->LoginOK();
    // Drops the test's own pointer, so that it cannot keep the manager alive past the teardown.
    // The hook still answering 1 afterwards shows that the program itself holds the manager.
    manager = SELF_TOOLKIT::CAutoPtr<COaMsgManage>();
    EXPECT_EQ(hook_RunHookMsg("hook_read_oa_msg", "", nullptr), 1);
    TeardownProgram();
    EXPECT_FALSE(ProgramOaMsgManage());
    EXPECT_EQ(hook_RunHookMsg("hook_read_oa_msg", "", nullptr), 0);
}

TEST_F(ProgramFilesTest, EachIconFallsBackToResOnItsOwn) {
    // The bytes are those of the icon in res, so only the recorded source path can tell which of
    // the two files was loaded.
    WriteFile(program_ / "oemres" / "logo.ico", ReadAll(program_ / "res" / "Hubstage.ico"));
    WriteFile(program_ / "oemres" / "offline.ico", "not an icon");
    HICON logo = hubstage::LoadBrandIcon("logo.ico");
    HICON offline = hubstage::LoadBrandIcon("offline.ico");
    HICON program = hubstage::LoadBrandIcon("Hubstage.ico");
    EXPECT_EQ(Win32Model::IconSource(logo), Utf8ToWide((program_ / "oemres" / "logo.ico").string()));
    EXPECT_EQ(offline, nullptr);  // the installation's file is there, but is no icon
    EXPECT_EQ(Win32Model::IconSource(program), Utf8ToWide((program_ / "res" / "Hubstage.ico").string()));
    // With the res file gone too, the lookup has nothing left to fall back to and gives null.
    std::filesystem::remove(program_ / "res" / "Hubstage.ico");
    EXPECT_EQ(hubstage::LoadBrandIcon("Hubstage.ico"), nullptr);
    DestroyIcon(logo);
    DestroyIcon(program);
}

TEST_F(ProgramFilesTest, DisplayNameIsTheFirstWordCutAtACharacter) {
    EXPECT_EQ(hubstage::ReadDisplayName(), L"Vantro");
    struct Case {
        std::string file;
        std::wstring name;
    };
    std::string accents;
    for (int i = 0; i < 60; ++i) accents += "\xC3\xA9";  // 120 bytes of two-byte characters
    // The rows cover a word ended by a space, leading blanks and line breaks that are skipped, a
    // word too long to keep whole, and a file of blanks only, which gives the default name. In the
    // third row 49 characters take 98 bytes and a 50th would need 100.
    const Case cases[] = {
        {"Acme Messenger\n", L"Acme"},
        {"  \n\tSolo", L"Solo"},
        {accents + " second", std::wstring(49, L'\u00E9')},  // 98 bytes: never half a character
        {"   \n", L"Vantro"},
    };
    for (const Case& c : cases) {
        // Each row replaces the same file, so the name must be read afresh on every call; a
        // remembered one would fail from the second row on.
        WriteFile(program_ / "oemres" / "name.txt", c.file);
        EXPECT_EQ(hubstage::ReadDisplayName(), c.name) << c.file;
    }
}

TEST_F(ProgramFilesTest, VersionComesFromTheProgramFolder) {
    EXPECT_EQ(hubstage::ReadClientVersion(), "1.0.0.0");
    WriteFile(program_ / "version.ini", "[version]\nversion=2.5.1.7\n");
    EXPECT_EQ(hubstage::ReadClientVersion(), "2.5.1.7");
    // A key that is present but empty counts as no version and gives the default again.
    WriteFile(program_ / "version.ini", "[version]\nversion=\n");
    EXPECT_EQ(hubstage::ReadClientVersion(), "1.0.0.0");
    // The build puts the project's version beside the program.
    hubstage::SetProgramFolder(built_.string());
    EXPECT_EQ(hubstage::ReadClientVersion(), "0.1.0.0");
}

TEST_F(ProgramFilesTest, Base64HasNoLineBreaksAndRequestIdsCount) {
    const unsigned char one[] = {'M'};
    const unsigned char two[] = {'M', 'a'};
    // One byte leaves two padding signs and two bytes leave one: 'M' is 01001101, which splits
    // into 010011 (T) and 010000 (Q).
    EXPECT_EQ(hubstage::Base64Encode(one, 1), "TQ==");
    EXPECT_EQ(hubstage::Base64Encode(two, 2), "TWE=");
    // 100 bytes encode to 34 groups of four, 136 characters, which is long enough for an encoder
    // that wraps its lines at 64 or 76 to show it.
    std::string big(100, 'x');
    std::string encoded = hubstage::Base64Encode(reinterpret_cast<const unsigned char*>(big.data()), big.size());
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    std::string decoded;
    // The break falls after 15 whole groups. The decoder has to skip it and return the number of
    // decoded bytes.
    EXPECT_EQ(hubstage::Base64Decode(encoded.substr(0, 60) + "\r\n" + encoded.substr(60), decoded), 100);
    EXPECT_EQ(decoded, big);
    // Only the step between two ids is checked, because the starting value depends on what ran
    // earlier in the process.
    int first = std::stoi(hubstage::NextRequestId());
    EXPECT_EQ(std::stoi(hubstage::NextRequestId()), first + 1);
}

// The swap as a table: what lies in the folder, what runs, and the outcome.
class SwapTest : public HubstageEnv {
protected:
    std::string Folder() const { return program_.string() + "/"; }
    void Pending(const std::string& name, const std::string& content, mode_t mode = 0644) {
        WriteFile(program_ / (name + ".tmp"), content);
        // Set explicitly so that the umask has no say; the swap's outcome can depend on this mode.
        chmod((program_ / (name + ".tmp")).c_str(), mode);
    }
    bool LeftoverTemp() const {
        for (auto& e : std::filesystem::directory_iterator(program_))
            if (e.path().filename().string().find(".swap-") != std::string::npos) return true;
        return false;
    }
};

TEST_F(SwapTest, ReplacesWhenNothingRunsAndKeepsTheMode) {
    WriteFile(program_ / "swapstart", "old");
    // 0750 is neither the pending file's 0644 nor the 0755 of a first installation, so finding it
    // afterwards shows it came from the replaced file.
    chmod((program_ / "swapstart").c_str(), 0750);
    Pending("swapstart", "new launcher");
    EXPECT_EQ(hubstage::SwapUpdateFile(Folder(), "swapstart"), SwapResult::Swapped);
    EXPECT_EQ(ReadAll(program_ / "swapstart"), "new launcher");
    EXPECT_FALSE(std::filesystem::exists(program_ / "swapstart.tmp"));
    struct stat st;
    ASSERT_EQ(stat((program_ / "swapstart").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    // A first installation of the file gets an executable mode.
    Pending("ZERirezi", "updater");
    EXPECT_EQ(hubstage::SwapUpdateFile(Folder(), "ZERirezi"), SwapResult::Swapped);
    ASSERT_EQ(stat((program_ / "ZERirezi").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // The swap before this one used up the .tmp file, so a repeated call finds nothing to do.
    EXPECT_EQ(hubstage::SwapUpdateFile(Folder(), "ZERirezi"), SwapResult::NothingPending);
}

TEST_F(SwapTest, UntrustedPendingFilesStay) {
    WriteFile(program_ / "target-of-link", "elsewhere");
    // The link leads to an existing regular file, so the refusal is about the link and not about a
    // missing target.
    std::filesystem::create_symlink(program_ / "target-of-link", program_ / "swapstart.tmp");
    EXPECT_EQ(hubstage::SwapUpdateFile(Folder(), "swapstart"), SwapResult::Refused);
    // The accepted cases use 0644; here group and others may write as well, and that alone changes
    // the outcome.
    Pending("ZERirezi", "anyone wrote this", 0666);
    EXPECT_EQ(hubstage::SwapUpdateFile(Folder(), "ZERirezi"), SwapResult::Refused);
    EXPECT_FALSE(std::filesystem::exists(program_ / "ZERirezi"));
    // is_symlink looks at the link itself, where exists would follow it to the target.
    EXPECT_TRUE(std::filesystem::is_symlink(program_ / "swapstart.tmp"));
    EXPECT_TRUE(std::filesystem::exists(program_ / "ZERirezi.tmp"));
}

TEST_F(SwapTest, OnlyTheRunningFileItselfKeepsBothFiles) {
    // Real processes: one elsewhere whose name only looks like the updater,
    // then the folder's own updater.
    auto start = [](const std::filesystem::path& program) {
        std::filesystem::create_directories(program.parent_path());
        // A copy of sleep gives a lasting process at a path of the test's choosing. Overwriting is
        // needed for the second start, because the first swap has already left a plain text file
        // there.
        std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
        std::string exe = program.string();
        char* argv[] = {exe.data(), const_cast<char*>("30"), nullptr};
        pid_t pid = 0;
        // EXPECT and not ASSERT, since a failing ASSERT returns without a value and this lambda
        // returns a pid.
        EXPECT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
        // Waits up to 500 times 10 ms, five seconds, until the process is visible under its path,
        // so that the swap does not race its start.
        for (int i = 0; i < 500 && !hubstage::IsProgramFileRunning(exe); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return pid;
    };
    pid_t other = start(tmp_ / "elsewhere" / "ZERirezi");
    Pending("ZERirezi", "first update");
    EXPECT_EQ(hubstage::SwapUpdateFile(Folder(), "ZERirezi"), SwapResult::Swapped);

    pid_t own = start(program_ / "ZERirezi");
    Pending("ZERirezi", "update");
    EXPECT_EQ(hubstage::SwapUpdateFile(Folder(), "ZERirezi"), SwapResult::Running);
    EXPECT_EQ(ReadAll(program_ / "ZERirezi.tmp"), "update");
    for (pid_t pid : {other, own}) {
        kill(pid, SIGKILL);
        // Reaping makes sure the process is gone before the swap is tried again.
        waitpid(pid, nullptr, 0);
    }
    // No new pending file is written: this swap uses the one that the Running outcome left in
    // place.
    EXPECT_EQ(hubstage::SwapUpdateFile(Folder(), "ZERirezi"), SwapResult::Swapped);
    EXPECT_EQ(ReadAll(program_ / "ZERirezi"), "update");
}

TEST_F(SwapTest, ACopyFailingHalfWayKeepsBothFiles) {
    WriteFile(program_ / "swapstart", "installed");
    Pending("swapstart", std::string(64 * 1024, 'u'));
    // A child whose files may not grow past 10 KiB: the copy fails half-way.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default the signal would kill the child at the limit. Ignored, it lets the write fail
        // with an error that the swap can report.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit{10 * 1024, 10 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The outcome travels as the exit status, and _exit skips the exit handlers and buffers
        // the child inherited from the test program.
        _exit(int(hubstage::SwapUpdateFile(Folder(), "swapstart")));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(SwapResult(WEXITSTATUS(status)), SwapResult::Failed);
    EXPECT_EQ(ReadAll(program_ / "swapstart"), "installed");
    EXPECT_EQ(ReadAll(program_ / "swapstart.tmp").size(), 64u * 1024);
    // The partly written working copy must be gone too, not just the two named files unchanged.
    EXPECT_FALSE(LeftoverTemp());
}

// The real program in a copy of the program folder: it swaps a pending
// launcher before anything else and ends cleanly on SIGTERM.
TEST_F(ProgramFilesTest, TheProgramSwapsAndEndsOnSigterm) {
    std::filesystem::path folder = tmp_ / "installed";
    std::filesystem::create_directories(folder);
    for (auto& e : std::filesystem::directory_iterator(built_)) {
        std::string name = e.path().filename().string();
        // Directories fail the regular-file test, which is why res is copied on its own below.
        if (e.is_regular_file() && (name == "vantro" || name.ends_with(".so") || name.ends_with(".ini")))
            std::filesystem::copy_file(e.path(), folder / name);
    }
    std::filesystem::copy(built_ / "res", folder / "res", std::filesystem::copy_options::recursive);
    WriteFile(folder / "swapstart.tmp", "new launcher");
    chmod((folder / "swapstart.tmp").c_str(), 0644);

    std::string exe = (folder / "vantro").string();
    std::string errPath = (tmp_ / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 2 goes to a file, so that sanitizer reports can be searched for once the program
    // has ended.
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* argv[] = {exe.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // A loaded machine may take many seconds to load the sanitized program;
    // a signal before its start would end it.
    bool swapped = false;
    int status = 0;
    pid_t ended = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!swapped && ended == 0 && std::chrono::steady_clock::now() < limit) {
        // Both conditions are needed: the pending file gone and the installed one there.
        swapped = !std::filesystem::exists(folder / "swapstart.tmp") && std::filesystem::exists(folder / "swapstart");
        if (!swapped) {
            // Gives 0 while the program runs, its pid once it has ended and -1 on an error, so any
            // other value than 0 ends the loop. An early end also fills status for the checks
            // below.
            ended = waitpid(pid, &status, WNOHANG);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_NE(ended, -1) << "waitpid: " << strerror(errno);
    EXPECT_TRUE(swapped) << (ended ? "the program ended first" : "no swap within 120 s");
    // The signals are blocked before the swap: an early one waits for the signal thread.
    if (ended == 0) {
        // Signalled only if not yet reaped, since after that the pid no longer stands for this
        // child.
        kill(pid, SIGTERM);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    // Death by an unhandled SIGTERM would fail here, so passing means that the program caught the
    // signal and exited by itself.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadAll(folder / "swapstart"), "new launcher");
    std::string err = ReadAll(errPath);
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

}  // namespace
