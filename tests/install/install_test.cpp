// The installation as a user gets it: `cmake --install` of this build into
// a temporary prefix, the installed launcher started as the menu entry
// starts it (the installed program comes up on the headless backend), the
// installed uninstaller refused while that program runs, and then removing
// exactly the installation, its menu entries and icon, and the user's data.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs argv to its end with input on standard input; exit code and output.
std::pair<int, std::string> RunProgram(const std::vector<std::string>& args, const fs::path& scratch,
                                const std::string& input = "") {
    const std::string in = (scratch / "input.txt").string(), out = (scratch / "output.txt").string();
    std::ofstream(in, std::ios::binary | std::ios::trunc) << input;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {-1, "could not start " + args[0]};
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(out)};
}

// The pid of a process running program, or -1.
pid_t RunningProgram(const fs::path& program) {
    for (auto& e : fs::directory_iterator("/proc")) {
        std::error_code ec;
        if (fs::read_symlink(e.path() / "exe", ec) == program && !ec) return std::atoi(e.path().filename().c_str());
    }
    return -1;
}

template <typename F>
bool WaitUntil(F done, int ms = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class Installation : public ::testing::Test {
protected:
    void SetUp() override {
        // The launcher's client outlives the launcher: it becomes our child.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        char pattern[] = "/tmp/vantro-install-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        tmp_ = pattern;
        for (const char* sub : {"home", "data", "desktop", "docs", "run", "config"}) fs::create_directories(tmp_ / sub);
        fs::permissions(tmp_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        setenv("HOME", (tmp_ / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (tmp_ / "config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (tmp_ / "config").c_str(), 1);
        setenv("XDG_DESKTOP_DIR", (tmp_ / "desktop").c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", (tmp_ / "docs").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (tmp_ / "run").c_str(), 1);
        setenv("VANTRO_UNSETTER_PAUSE_MS", "0", 1);
        unsetenv("DISPLAY");
    }
    void TearDown() override {
        if (client_ > 0) {
            kill(client_, SIGKILL);
            waitpid(client_, nullptr, 0);
        }
        std::error_code ec;
        if (!HasFailure()) fs::remove_all(tmp_, ec);
    }

    fs::path tmp_;
    pid_t client_ = -1;
};

TEST_F(Installation, InstallsRunsAndUninstalls) {
    const fs::path prefix = tmp_ / "prefix";
    auto [installed, log] = RunProgram({"cmake", "--install", VANTRO_BUILD_DIR, "--prefix", prefix.string()}, tmp_);
    ASSERT_EQ(installed, 0) << log;
    const fs::path program = prefix / "lib" / "vantro";
    const fs::path menu = prefix / "share" / "applications" / "vantro";
    const fs::path icon = prefix / "share" / "icons" / "hicolor" / "scalable" / "apps" / "vantro.svg";

    // The program folder as the build output mirrors it; nothing of the tests.
    for (const char* file : {"vantro", "swapstart", "unsetter", "libpaneforge.so", "libstorehold.so", "libwirelink.so",
                             "libvantro_cef_webkit.so", "webkit-extensions/libvantro_webkit_extension.so",
                             "version.ini", "jypromptfile.ini", "install.ini", "html/login.html", "html/js/vantro.js",
                             "res/logo.ico", "res/vantro.svg"})
        EXPECT_TRUE(fs::is_regular_file(program / file)) << file;
    EXPECT_FALSE(fs::exists(program / "vantro_page_driver"));
    EXPECT_TRUE(fs::is_regular_file(icon));
    EXPECT_EQ(ReadAll(program / "install.ini"), "[install]\ndatadir=" + (prefix / "share").string() + "\n");
    const std::string entry = ReadAll(menu / "vantro.desktop");
    EXPECT_NE(entry.find("Exec=\"" + (program / "swapstart").string() + "\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Icon=vantro\n"), std::string::npos) << entry;
    EXPECT_NE(ReadAll(menu / "卸载vantro.desktop").find("Exec=\"" + (program / "unsetter").string() + "\""),
              std::string::npos);
    // Libraries are found beside the programs, never in the build folder.
    for (const char* file : {"vantro", "swapstart", "libpaneforge.so"}) {
        auto [rc, dynamic] = RunProgram({"readelf", "-d", (program / file).string()}, tmp_);
        EXPECT_EQ(rc, 0);
        EXPECT_NE(dynamic.find("[$ORIGIN]"), std::string::npos) << file << "\n" << dynamic;
    }

    // Started as the menu entry starts it: the launcher starts the program,
    // which comes up (its data folder made) and keeps running.
    setenv("VANTRO_BACKEND", "headless", 1);
    auto [launched, launcherOut] = RunProgram({(program / "swapstart").string()}, tmp_);
    EXPECT_EQ(launched, 0) << launcherOut;
    ASSERT_TRUE(WaitUntil([&] { return (client_ = RunningProgram(program / "vantro")) > 0; })) << launcherOut;
    const fs::path data = tmp_ / "data" / "Vantro";
    ASSERT_TRUE(WaitUntil([&] { return fs::is_directory(data / "conf"); }));

    // The uninstaller sees its own program running and asks; "n" leaves all.
    auto [asked, question] = RunProgram({(program / "unsetter").string()}, tmp_, "n\n");
    EXPECT_EQ(asked, 0);
    EXPECT_NE(question.find("[请关闭下列程序]"), std::string::npos) << question;
    EXPECT_TRUE(fs::exists(program / "vantro"));

    // The program ends cleanly on SIGTERM, as a desktop's log-out ends it.
    ASSERT_EQ(kill(client_, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(client_, &status, 0), client_);
    client_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Closed: the installation, its entries and icon and the user's data go;
    // only the running uninstaller stays, and the prefix's other folders.
    auto [removed, said] = RunProgram({(program / "unsetter").string()}, tmp_);
    EXPECT_EQ(removed, 0);
    EXPECT_NE(said.find("卸载vantro成功!"), std::string::npos) << said;
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(program)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"unsetter"});
    EXPECT_FALSE(fs::exists(menu));
    EXPECT_FALSE(fs::exists(icon));
    EXPECT_TRUE(fs::is_directory(prefix / "share" / "applications"));
    EXPECT_FALSE(fs::exists(data));
}

}  // namespace
