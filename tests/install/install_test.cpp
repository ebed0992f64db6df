// The installation as a user gets it: `cmake --install` of this build into
// a temporary prefix, the installed launcher started as the menu entry
// starts it (the installed program comes up on the display, its pages in
// the page engine), the installed uninstaller refused while that program
// runs, and then removing the installation, its menu entries and icons, and
// everything the program made for the user (its data, the page engine's
// data and cache, the session folder), saying so in the user's language.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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

// Runs argv to its end with input on standard input; exit code and output
// (in the scratch folder's file of that name, where what it starts writes on).
std::pair<int, std::string> RunProgram(const std::vector<std::string>& args, const fs::path& scratch,
                                const std::string& input = "", const std::string& output = "output.txt") {
    const std::string in = (scratch / "input.txt").string(), out = (scratch / output).string();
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
        for (const char* sub : {"home", "data", "cache", "desktop", "docs", "run", "config"})
            fs::create_directories(tmp_ / sub);
        fs::permissions(tmp_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        setenv("HOME", (tmp_ / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (tmp_ / "cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (tmp_ / "config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (tmp_ / "config").c_str(), 1);
        setenv("XDG_DESKTOP_DIR", (tmp_ / "desktop").c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", (tmp_ / "docs").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (tmp_ / "run").c_str(), 1);
        setenv("VANTRO_UNSETTER_PAUSE_MS", "0", 1);
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) unsetenv(name);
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

// Every path below root whose name speaks of the program.
std::vector<std::string> Leftovers(const fs::path& root) {
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = it->path().filename().string();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (name.find("vantro") != std::string::npos || name.find("norvik") != std::string::npos)
            found.push_back(it->path().string());
    }
    return found;
}

TEST_F(Installation, InstallsRunsAndUninstalls) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "the program's pages need a display (run under xvfb-run)";
    const fs::path prefix = tmp_ / "prefix";
    auto [installed, log] = RunProgram({"cmake", "--install", VANTRO_BUILD_DIR, "--prefix", prefix.string()}, tmp_);
    ASSERT_EQ(installed, 0) << log;
    const fs::path program = prefix / "lib" / "vantro";
    const fs::path menu = prefix / "share" / "applications" / "vantro";
    const fs::path icons = prefix / "share" / "icons" / "hicolor";

    // The program folder as the build output mirrors it; nothing of the tests.
    for (const char* file : {"vantro", "swapstart", "unsetter", "libpaneforge.so", "libstorehold.so", "libwirelink.so",
                             "libvantro_cef_webkit.so", "webkit-extensions/libvantro_webkit_extension.so",
                             "version.ini", "jypromptfile.ini", "install.ini", "html/login.html", "html/js/vantro.js",
                             "res/logo.ico", "res/offline.ico", "res/Hubstage.ico",
                             "res/icons/hicolor/scalable/apps/vantro.svg"})
        EXPECT_TRUE(fs::is_regular_file(program / file)) << file;
    EXPECT_FALSE(fs::exists(program / "vantro_page_driver"));
    // The menu's icon at every size a menu or a panel asks for, as the
    // program folder holds it.
    for (const char* size : {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256", "scalable"}) {
        const std::string file = std::string(size) + "/apps/vantro." + (std::string(size) == "scalable" ? "svg" : "png");
        EXPECT_TRUE(fs::is_regular_file(icons / file)) << file;
        EXPECT_EQ(ReadAll(icons / file), ReadAll(program / "res" / "icons" / "hicolor" / file)) << file;
    }
    EXPECT_EQ(ReadAll(program / "install.ini"), "[install]\ndatadir=" + (prefix / "share").string() + "\n");
    const std::string entry = ReadAll(menu / "vantro.desktop");
    EXPECT_NE(entry.find("Exec=\"" + (program / "swapstart").string() + "\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Icon=vantro\n"), std::string::npos) << entry;
    // The uninstaller's entry is named in the desktop's language, English
    // where it has none of ours.
    const std::string uninstall = ReadAll(menu / "卸载vantro.desktop");
    EXPECT_NE(uninstall.find("Exec=\"" + (program / "unsetter").string() + "\""), std::string::npos);
    for (const char* name : {"\nName=Uninstall Vantro\n", "\nName[zh_CN]=卸载vantro\n", "\nName[zh_TW]=解除安裝vantro\n"})
        EXPECT_NE(uninstall.find(name), std::string::npos) << name << uninstall;
    // Libraries are found beside the programs, never in the build folder.
    for (const char* file : {"vantro", "swapstart", "libpaneforge.so"}) {
        auto [rc, dynamic] = RunProgram({"readelf", "-d", (program / file).string()}, tmp_);
        EXPECT_EQ(rc, 0);
        EXPECT_NE(dynamic.find("[$ORIGIN]"), std::string::npos) << file << "\n" << dynamic;
    }

    // Started as the menu entry starts it: the launcher starts the program,
    // which comes up (its data folder made, its login page in the page
    // engine, which keeps data and a cache of its own) and keeps running.
    unsetenv("VANTRO_BACKEND");
    auto [launched, launcherOut] = RunProgram({(program / "swapstart").string()}, tmp_, "", "client.txt");
    EXPECT_EQ(launched, 0) << launcherOut;
    ASSERT_TRUE(WaitUntil([&] { return (client_ = RunningProgram(program / "vantro")) > 0; })) << launcherOut;
    const fs::path data = tmp_ / "data" / "Vantro";
    ASSERT_TRUE(WaitUntil([&] { return fs::is_directory(data / "conf"); }));
    EXPECT_TRUE(WaitUntil([&] { return fs::is_directory(tmp_ / "data" / "vantro") && fs::is_directory(tmp_ / "cache" / "vantro"); }))
        << "the page engine made no data or cache of its own";

    // The uninstaller sees its own program running and asks; "n" leaves all.
    setenv("LANG", "zh_CN.UTF-8", 1);
    auto [asked, question] = RunProgram({(program / "unsetter").string()}, tmp_, "n\n");
    EXPECT_EQ(asked, 0);
    EXPECT_NE(question.find("[请关闭下列程序]"), std::string::npos) << question;
    EXPECT_TRUE(fs::exists(program / "vantro"));

    // The program ends cleanly on SIGTERM, as a desktop's log-out ends it.
    ASSERT_EQ(kill(client_, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(client_, &status, 0), client_);
    client_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadAll(tmp_ / "client.txt");

    // Closed: the installation, its entries and icons, and all the program
    // made for the user go, and the uninstaller says so in English here.
    setenv("LANG", "en_US.UTF-8", 1);
    auto [removed, said] = RunProgram({(program / "unsetter").string()}, tmp_, "y\n");
    EXPECT_EQ(removed, 0);
    const size_t done = said.find("[Information]\nVantro was uninstalled.\nRemoved:");
    ASSERT_NE(done, std::string::npos) << said;
    // English words only (the uninstaller's entry keeps its name as a file).
    std::string words = said;
    for (size_t at; (at = words.find("卸载vantro.desktop")) != std::string::npos;) words.erase(at, std::string("卸载vantro.desktop").size());
    for (unsigned char c : words) ASSERT_LT(c, 0x80) << said;
    const std::string summary = said.substr(done);
    for (const fs::path& item : {program, data, tmp_ / "data" / "vantro", tmp_ / "cache" / "vantro", tmp_ / "run" / "vantro",
                                 menu / "vantro.desktop", prefix / "share" / "icons"})
        EXPECT_NE(summary.find(item.string()), std::string::npos) << item << "\n" << summary;
    EXPECT_EQ(summary.find("could not be removed"), std::string::npos) << summary;

    EXPECT_FALSE(fs::exists(program));
    EXPECT_FALSE(fs::exists(menu));
    EXPECT_TRUE(fs::is_directory(prefix / "share" / "applications"));
    // Nothing of the installation, in the prefix or beside the user's data.
    for (auto& e : fs::recursive_directory_iterator(prefix)) EXPECT_FALSE(e.is_regular_file()) << e.path();
    EXPECT_EQ(Leftovers(tmp_), std::vector<std::string>{});
}

}  // namespace
