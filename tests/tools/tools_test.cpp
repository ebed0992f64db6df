// The uninstaller and the launcher as real processes: an installation folder
// in a temporary tree, HOME and the XDG folders pointed into it, answers on
// standard input, a stand-in program as the client and the updater.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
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

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The values of key in a stand-in's record, in order.
std::vector<std::string> Values(const std::string& record, const std::string& key) {
    std::vector<std::string> values;
    std::istringstream in(record);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
    return values;
}

struct Result {
    int status = -1;  // exit code, or -1 when it did not exit normally
    std::string output;
};

class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Programs the tools start outlive them: they become our children,
        // so every one can be stopped and reaped here.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        char tmpl[] = "/tmp/tools-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        tmp_ = tmpl;
        app_ = tmp_ / "inst" / "app";
        for (const char* sub :
             {"home", "data", "cache", "config", "configdirs", "desktop", "docs", "run", "log", "elsewhere", "inst/app"})
            fs::create_directories(tmp_ / sub);
        chmod((tmp_ / "run").c_str(), 0700);
        setenv("HOME", (tmp_ / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (tmp_ / "cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (tmp_ / "config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (tmp_ / "configdirs").c_str(), 1);
        setenv("XDG_DESKTOP_DIR", (tmp_ / "desktop").c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", (tmp_ / "docs").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (tmp_ / "run").c_str(), 1);
        setenv("STANDIN_LOG_DIR", (tmp_ / "log").c_str(), 1);
        setenv("VANTRO_UNSETTER_PAUSE_MS", "0", 1);
        // The uninstaller speaks the locale's language: simplified Chinese
        // here, unless a test says otherwise.
        setenv("LANG", "zh_CN.UTF-8", 1);
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) unsetenv(name);
        const char* built = getenv("VANTRO_PROGRAM_DIR");
        ASSERT_NE(built, nullptr);
        built_ = built;
        standin_ = fs::read_symlink("/proc/self/exe").parent_path() / "tools_standin";
        ASSERT_TRUE(fs::exists(standin_));
    }

    void TearDown() override {
        // Stop by pid whatever is left: the processes started here and every
        // stand-in that recorded itself (not reaped yet, so no pid was reused).
        std::vector<pid_t> pids = started_;
        for (auto& e : fs::directory_iterator(tmp_ / "log"))
            if (e.path().extension() == ".starts") {
                std::istringstream in(ReadAll(e.path()));
                for (pid_t pid; in >> pid;) pids.push_back(pid);
            }
        for (pid_t pid : pids) kill(pid, SIGKILL);
        for (pid_t pid : pids) waitpid(pid, nullptr, 0);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        std::error_code ec;
        fs::permissions(tmp_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(tmp_, ec);
    }

    // An installation: the program itself, the client, "version.ini" and a
    // few folders.
    void Install(const std::string& program) {
        fs::copy_file(built_ / program, app_ / program);
        fs::copy_file(standin_, app_ / "vantro");
        WriteFile(app_ / "version.ini", "[version]\nversion=1.0.0.0\n");
        WriteFile(app_ / "html" / "pages" / "main.html", "<html/>");
        WriteFile(app_ / "res" / "logo.ico", "icon");
    }

    // Runs program to its end: input on standard input (a file, or typed
    // into a terminal followed by the end of input), the output kept.
    Result Run(const fs::path& program, const std::string& input = "", const fs::path& cwd = {},
               std::vector<std::string> args = {}, bool terminal = false) {
        WriteFile(tmp_ / "input.txt", input);
        std::string in = (tmp_ / "input.txt").string(), out = (tmp_ / "output.txt").string();
        int master = -1;
        if (terminal) {
            master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || !ptsname(master)) {
                ADD_FAILURE() << "no terminal for the test";
                if (master >= 0) close(master);
                return Result{};
            }
            in = ptsname(master);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), terminal ? O_RDWR | O_NOCTTY : O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::string folder = (cwd.empty() ? tmp_ / "elsewhere" : cwd).string();
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        std::string exe = program.string();
        std::vector<char*> argv = {exe.data()};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        Result result;
        if (rc == 0 && master >= 0) {
            // Typed lines, then Ctrl-D: the end of input.
            const std::string typed = input + "\x04";
            EXPECT_EQ(write(master, typed.data(), typed.size()), ssize_t(typed.size()));
        }
        if (rc != 0) {
            if (master >= 0) close(master);
            return result;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (master >= 0) close(master);  // the terminal stays until the program ended
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.output = ReadAll(out);
        return result;
    }

    // Starts program in the background with extra environment entries.
    pid_t Start(const fs::path& program, const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> env = extraEnv;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            bool replaced = false;
            for (const std::string& x : extraEnv)
                replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
            if (!replaced) env.push_back(entry);
        }
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::string exe = program.string();
        char* argv[] = {exe.data(), nullptr};
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        if (pid > 0) started_.push_back(pid);
        return pid;
    }

    // Waits (bounded) until path exists.
    static bool WaitFor(const fs::path& path) {
        for (int i = 0; i < 2000; ++i) {
            if (fs::exists(path)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // A stand-in running as program (copied there unless it is in place),
    // waiting until killed, recording into a log folder of its own.
    pid_t StartRunning(const fs::path& program) {
        const std::string name = program.filename().string();
        fs::path log = tmp_ / "runlogs" / std::to_string(started_.size());
        fs::create_directories(log);
        if (!fs::exists(program)) {
            fs::create_directories(program.parent_path());
            fs::copy_file(standin_, program);
        }
        pid_t pid = Start(program, {"STANDIN_LOG_DIR=" + log.string(), "STANDIN_MODE_" + name + "=wait"});
        EXPECT_TRUE(WaitFor(log / (name + ".run")));
        return pid;
    }
    // Programs of this machine that are not the installation's, whatever
    // their names say.
    void StartOthers() {
        for (const char* name : {"notes-for-vantro-users", "Vantro", "vantro", "VANTRO", "ZERirezi"})
            StartRunning(tmp_ / "other" / name);
    }

    void Stop(pid_t pid) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    fs::path Log(const std::string& name) const { return tmp_ / "log" / name; }
    fs::path Registry() const { return tmp_ / "configdirs" / "Vantro" / "registry" / "HKEY_LOCAL_MACHINE"; }
    fs::path Key() const { return Registry() / "SOFTWARE" / "NORVIK" / "Q7SOFT" / "vantro"; }
    fs::path Data() const { return tmp_ / "data" / "Vantro"; }
    fs::path Menu(const std::string& name) const { return tmp_ / "data" / "applications" / name; }
    std::string EntryInto(const fs::path& program) const {
        return "[Desktop Entry]\nType=Application\nName=Vantro\nExec=\"" + program.string() + "\"\nPath=" +
               program.parent_path().string() + "\n";
    }

    fs::path tmp_, app_, built_, standin_;
    std::vector<pid_t> started_;
};

// ---------------------------------------------------------------- unsetter

TEST_F(ToolsTest, UnsetterAsksAgainWhileItsClientRunsAndCancelLeavesEverything) {
    Install("unsetter");
    WriteFile(Data() / "conf" / "jy.cfg", "{}");
    // Only this installation's program file is the client; the others run
    // all the time and are never asked about.
    StartOthers();
    pid_t client = StartRunning(app_ / "vantro");
    struct Case {
        const char* input;
        size_t asked;
    } cases[] = {{"y\n\nn\n", 3}, {"y\n", 2}, {"", 1}};
    for (const Case& c : cases) {
        Result r = Run(app_ / "unsetter", c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(Count(r.output, "[请关闭下列程序]\n\"vantro\" "), c.asked) << c.input;
        EXPECT_EQ(Count(r.output, "正在卸载"), 0u);
    }
    EXPECT_TRUE(fs::exists(app_ / "version.ini"));
    EXPECT_TRUE(fs::exists(Data() / "conf" / "jy.cfg"));
    Stop(client);
    // Closed: no question about it any more, only whether to go on (asked
    // in a terminal).
    Result r = Run(app_ / "unsetter", "y\n", {}, {}, true);
    EXPECT_EQ(Count(r.output, "请关闭下列程序"), 0u);
    EXPECT_EQ(Count(r.output, "是否继续？"), 1u) << r.output;
    EXPECT_NE(r.output.find("卸载vantro成功!"), std::string::npos);
    EXPECT_FALSE(fs::exists(app_ / "version.ini"));
}

// No client runs: in a terminal nothing goes before the user says so ("n"
// or the end of input leave everything); with no terminal (a script, as
// designed: no arguments, nothing asked) or with --yes it asks nothing; an
// argument it does not know leaves everything.
TEST_F(ToolsTest, UnsetterAsksBeforeItDeletes) {
    struct Case {
        bool terminal;
        const char* input;
        std::vector<std::string> args;
        int status;
        bool removed;
        size_t asked;
    } cases[] = {
        {true, "n\n", {}, 0, false, 1},
        {true, "", {}, 0, false, 1},
        {true, "y\n", {}, 0, true, 1},
        {true, "", {"--yes"}, 0, true, 0},
        {false, "n\n", {}, 0, true, 0},
        {false, "", {}, 0, true, 0},
        {false, "y\n", {"--now"}, 2, false, 0},
        {false, "", {"--yes"}, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.terminal ? "terminal" : "no terminal") + ", input '" + c.input + "'");
        Install("unsetter");
        WriteFile(Data() / "conf" / "jy.cfg", "{}");
        Result r = Run(app_ / "unsetter", c.input, {}, c.args, c.terminal);
        EXPECT_EQ(r.status, c.status) << c.input << r.output;
        EXPECT_EQ(Count(r.output, "[信息提示]\n将卸载 " + app_.string() + " 中的vantro"), c.asked) << r.output;
        EXPECT_EQ(fs::exists(app_ / "version.ini"), !c.removed) << c.input;
        EXPECT_EQ(fs::exists(Data() / "conf" / "jy.cfg"), !c.removed) << c.input;
        if (c.asked && !c.removed) {
            EXPECT_NE(r.output.find("已取消：没有删除任何内容。"), std::string::npos) << r.output;
            EXPECT_EQ(r.output.find("正在卸载"), std::string::npos) << r.output;
        }
        if (c.removed) {
            EXPECT_NE(r.output.find("卸载vantro成功!"), std::string::npos) << r.output;
        }
        std::error_code ec;
        fs::remove_all(app_, ec);
        fs::create_directories(app_);
    }
}

TEST_F(ToolsTest, UnsetterRemovesOnlyItsOwnInstallationAndData) {
    Install("unsetter");
    WriteFile(tmp_ / "elsewhere" / "canary.txt", "stay");
    WriteFile(tmp_ / "outside" / "canary.txt", "stay");
    fs::create_directory_symlink(tmp_ / "outside", app_ / "html" / "linked");
    fs::create_symlink(tmp_ / "outside" / "canary.txt", app_ / "file-link");
    WriteFile(Data() / "conf" / "jy.cfg", "{}");
    WriteFile(Data() / "alice" / "db" / "store.db", "rows");
    WriteFile(Key() / "InstallPath", app_.string());
    WriteFile(tmp_ / "desktop" / "vantro.desktop", EntryInto(app_ / "swapstart"));
    WriteFile(Menu("vantro") / "vantro.desktop", EntryInto(app_ / "swapstart"));
    WriteFile(Menu("vantro") / "卸载vantro.desktop", EntryInto(app_ / "unsetter"));
    // What the program makes as it runs: the page engine's data and cache
    // (named after the program), the session folder, the start with the
    // session, and the documents folder with a received file and an empty
    // folder of its own.
    WriteFile(tmp_ / "data" / "vantro" / "localstorage" / "page.db", "x");
    WriteFile(tmp_ / "cache" / "vantro" / "WebKitCache" / "entry", "x");
    WriteFile(tmp_ / "run" / "vantro" / "users.json", "[]");
    WriteFile(tmp_ / "config" / "autostart" / "vantro.desktop", EntryInto(app_ / "vantro"));
    const fs::path documents = tmp_ / "docs" / "norvik directory";
    WriteFile(documents / "file" / "alice" / "report.pdf", "a received file");
    fs::create_directories(documents / "picture" / "2024");
    // Another program's data beside them stays.
    WriteFile(tmp_ / "data" / "other" / "keep.txt", "stay");
    WriteFile(tmp_ / "cache" / "other" / "keep.txt", "stay");
    WriteFile(tmp_ / "config" / "autostart" / "other.desktop", EntryInto("/usr/bin/other"));

    Result r = Run(app_ / "unsetter", "", tmp_ / "elsewhere", {"--yes"});
    EXPECT_EQ(r.status, 0);
    // The whole installation goes, the running uninstaller and its folder too.
    EXPECT_FALSE(fs::exists(app_));
    EXPECT_TRUE(fs::is_directory(app_.parent_path()));
    EXPECT_EQ(ReadAll(tmp_ / "outside" / "canary.txt"), "stay");
    EXPECT_EQ(ReadAll(tmp_ / "elsewhere" / "canary.txt"), "stay");
    EXPECT_FALSE(fs::exists(Data()));
    EXPECT_FALSE(fs::exists(Key()));
    EXPECT_TRUE(fs::is_directory(Key().parent_path()));
    EXPECT_FALSE(fs::exists(tmp_ / "desktop" / "vantro.desktop"));
    EXPECT_FALSE(fs::exists(Menu("vantro")));
    for (const char* gone : {"data/vantro", "cache/vantro", "run/vantro", "config/autostart/vantro.desktop",
                             "docs/norvik directory/picture"})
        EXPECT_FALSE(fs::exists(tmp_ / gone)) << gone;
    EXPECT_EQ(ReadAll(documents / "file" / "alice" / "report.pdf"), "a received file");
    for (const char* kept : {"data/other/keep.txt", "cache/other/keep.txt", "config/autostart/other.desktop"})
        EXPECT_TRUE(fs::exists(tmp_ / kept)) << kept;

    // Sub-folders are printed before their content goes; the top is not.
    std::string root = app_.string();
    size_t html = r.output.find("正在删除目录 " + root + "/html\n");
    size_t pages = r.output.find("正在删除目录 " + root + "/html/pages\n");
    ASSERT_NE(html, std::string::npos) << r.output;
    ASSERT_NE(pages, std::string::npos);
    EXPECT_LT(html, pages);
    EXPECT_LT(r.output.find("正在卸载......\n"), html);
    EXPECT_EQ(r.output.find("正在删除目录 " + root + "\n"), std::string::npos);
    EXPECT_NE(r.output.find("正在删除目录 " + Data().string() + "/alice/db\n"), std::string::npos);
    // The last message says what went, and what stayed.
    size_t done = r.output.find("[信息提示]\n卸载vantro成功!");
    ASSERT_NE(done, std::string::npos);
    std::string summary = r.output.substr(done);
    for (const std::string& item :
         {"安装目录 " + root, "用户数据 " + Data().string(), std::string("SOFTWARE\\NORVIK\\Q7SOFT\\vantro"),
          "快捷方式 " + (tmp_ / "desktop" / "vantro.desktop").string(), "网页数据 " + (tmp_ / "data" / "vantro").string(),
          "网页缓存 " + (tmp_ / "cache" / "vantro").string(), "会话目录 " + (tmp_ / "run" / "vantro").string(),
          "快捷方式 " + (tmp_ / "config" / "autostart" / "vantro.desktop").string(),
          "保留了 " + documents.string() + "：其中有您的文件。"})
        EXPECT_NE(summary.find(item), std::string::npos) << item << "\n" << summary;
    EXPECT_EQ(summary.find("未能删除"), std::string::npos) << summary;
}

// Whatever the language, the same run; each says it in its own words (the
// locale's, as the menu entry's name is chosen).
TEST_F(ToolsTest, UnsetterSpeaksTheLanguageOfTheLocale) {
    struct Case {
        const char* lang;
        const char* uninstalling;
        const char* success;
        const char* folder;
        const char* question;
    } cases[] = {
        {"en_US.UTF-8", "Uninstalling...\n", "[Information]\nVantro was uninstalled.\nRemoved:", "Removing the folder ",
         "[Information]\nVantro in "},
        {"C", "Uninstalling...\n", "[Information]\nVantro was uninstalled.\nRemoved:", "Removing the folder ",
         "[Information]\nVantro in "},
        {"zh_TW.UTF-8", "正在解除安裝......\n", "[訊息提示]\n解除安裝vantro成功!\n已刪除：", "正在刪除資料夾 ",
         "[訊息提示]\n將解除安裝 "},
        {"zh_CN.UTF-8", "正在卸载......\n", "[信息提示]\n卸载vantro成功!\n已删除：", "正在删除目录 ", "[信息提示]\n将卸载 "},
    };
    for (const Case& c : cases) {
        setenv("LANG", c.lang, 1);
        Install("unsetter");
        WriteFile(Data() / "conf" / "jy.cfg", "{}");
        Result r = Run(app_ / "unsetter", "y\n", {}, {}, true);  // the menu entry's terminal
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.output.find(c.question + app_.string()), std::string::npos) << c.lang << "\n" << r.output;
        EXPECT_NE(r.output.find(c.uninstalling), std::string::npos) << c.lang << "\n" << r.output;
        EXPECT_NE(r.output.find(c.success), std::string::npos) << c.lang << "\n" << r.output;
        EXPECT_NE(r.output.find(c.folder + app_.string() + "/html\n"), std::string::npos) << c.lang;
        EXPECT_FALSE(fs::exists(app_)) << c.lang;
        EXPECT_FALSE(fs::exists(Data())) << c.lang;
        if (std::string(c.lang).rfind("zh", 0) != 0) {
            for (unsigned char ch : r.output) EXPECT_LT(ch, 0x80) << c.lang << ": " << r.output;
        }
        fs::create_directories(app_);
    }
}

TEST_F(ToolsTest, UnsetterOutsideAnInstallationDeletesNothing) {
    // Things it would otherwise remove.
    WriteFile(Data() / "conf" / "jy.cfg", "{}");
    WriteFile(Key() / "InstallPath", "x");
    struct Case {
        fs::path folder;
        bool markers;
        const char* says;
    } cases[] = {
        {tmp_ / "inst" / "bare", false, "没有找到vantro的安装"},
        {tmp_ / "home", true, "用户的主目录"},
    };
    for (const Case& c : cases) {
        fs::create_directories(c.folder);
        fs::copy_file(built_ / "unsetter", c.folder / "unsetter");
        WriteFile(c.folder / "keep" / "file.txt", "stay");
        if (c.markers) {
            fs::copy_file(standin_, c.folder / "vantro");
            WriteFile(c.folder / "version.ini", "[version]\n");
        }
        WriteFile(tmp_ / "desktop" / "vantro.desktop", EntryInto(c.folder / "swapstart"));
        Result r = Run(c.folder / "unsetter");
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("没有删除任何内容"), std::string::npos);
        EXPECT_EQ(r.output.find("卸载vantro成功!"), std::string::npos);
        EXPECT_EQ(ReadAll(c.folder / "keep" / "file.txt"), "stay");
        EXPECT_TRUE(fs::exists(Data() / "conf" / "jy.cfg"));
        EXPECT_TRUE(fs::exists(Key() / "InstallPath"));
        EXPECT_TRUE(fs::exists(tmp_ / "desktop" / "vantro.desktop"));
    }
}

TEST_F(ToolsTest, UnsetterKeepsWhatIsNotProvablyItsOwn) {
    Install("unsetter");
    WriteFile(Data() / "notes.txt", "no conf folder: not ours");
    WriteFile(Key() / "Sub" / "Value", "a sub-key");
    WriteFile(Key() / "InstallPath", app_.string());
    // Not a plain file name: the shortcuts are looked for as "vantro", not
    // two folders above the desktop.
    WriteFile(app_ / "oemres" / "name.txt", "../../x rest");
    fs::path desktop = tmp_ / "a" / "b" / "desktop";
    setenv("XDG_DESKTOP_DIR", desktop.c_str(), 1);
    WriteFile(tmp_ / "a" / "x.desktop", EntryInto(app_ / "swapstart"));
    // Another program's entry of the same name.
    WriteFile(desktop / "vantro.desktop", EntryInto("/usr/bin/another-program"));
    WriteFile(Menu("vantro") / "vantro.desktop", EntryInto(app_ / "swapstart"));
    WriteFile(Menu("vantro") / "卸载vantro.desktop", EntryInto(app_ / "unsetter"));
    WriteFile(Menu("vantro") / "readme.txt", "someone else's");
    // The data folder the installation names: an icon that is no longer
    // the installed one, and another program's entry, stay.
    fs::path shared = tmp_ / "prefix" / "share";
    WriteFile(app_ / "install.ini", "[install]\ndatadir=" + shared.string() + "\n");
    // (The one still as installed goes.)
    WriteFile(app_ / "res" / "icons" / "hicolor" / "scalable" / "apps" / "vantro.svg", "<svg/>");
    WriteFile(shared / "icons" / "hicolor" / "scalable" / "apps" / "vantro.svg", "<svg>changed</svg>");
    WriteFile(app_ / "res" / "icons" / "hicolor" / "16x16" / "apps" / "vantro.png", "png");
    WriteFile(shared / "icons" / "hicolor" / "16x16" / "apps" / "vantro.png", "png");
    WriteFile(shared / "applications" / "vantro" / "vantro.desktop", EntryInto("/usr/bin/another-program"));

    Result r = Run(app_ / "unsetter", "", {}, {"-y"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(app_));
    EXPECT_EQ(ReadAll(Data() / "notes.txt"), "no conf folder: not ours");
    EXPECT_TRUE(fs::exists(Key() / "Sub" / "Value"));
    EXPECT_TRUE(fs::exists(Key() / "InstallPath"));
    EXPECT_TRUE(fs::exists(desktop / "vantro.desktop"));
    EXPECT_TRUE(fs::exists(tmp_ / "a" / "x.desktop"));
    EXPECT_FALSE(fs::exists(Menu("vantro") / "vantro.desktop"));
    EXPECT_FALSE(fs::exists(Menu("vantro") / "卸载vantro.desktop"));
    EXPECT_TRUE(fs::exists(Menu("vantro") / "readme.txt"));
    EXPECT_TRUE(fs::exists(shared / "icons" / "hicolor" / "scalable" / "apps" / "vantro.svg"));
    EXPECT_FALSE(fs::exists(shared / "icons" / "hicolor" / "16x16" / "apps" / "vantro.png"));
    EXPECT_TRUE(fs::exists(shared / "applications" / "vantro" / "vantro.desktop"));
    EXPECT_EQ(r.output.find("SOFTWARE\\NORVIK"), std::string::npos) << r.output;
}

// ---------------------------------------------------------------- swapstart

class SwapstartTest : public ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        if (HasFatalFailure()) return;
        Install("swapstart");
        fs::copy_file(standin_, app_ / "ZERirezi");
    }
    fs::path Marker() const { return tmp_ / "docs" / "norvik directory" / "vantro" / "zeRireziEnd.txt"; }
    // The client's record once it started.
    std::string ClientRecord() {
        EXPECT_TRUE(WaitFor(Log("vantro.run")));
        return ReadAll(Log("vantro.run"));
    }
};

TEST_F(SwapstartTest, ASecondCopyExitsAtOnceAndACrashedHolderFreesTheLock) {
    // The first copy waits for an updater that does not end.
    WriteFile(Marker(), "");
    setenv("STANDIN_MODE_ZERirezi", "wait", 1);
    pid_t first = Start(app_ / "swapstart");
    ASSERT_TRUE(WaitFor(Log("ZERirezi.run")));
    unsetenv("STANDIN_MODE_ZERirezi");

    Result second = Run(app_ / "swapstart");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(Count(ReadAll(Log("ZERirezi.starts")), "\n"), 1u);
    EXPECT_FALSE(fs::exists(Log("vantro.run")));

    // Killed while holding the lock: the next copy runs.
    Stop(first);
    kill(std::stoi(Values(ReadAll(Log("ZERirezi.run")), "pid").at(0)), SIGKILL);
    fs::remove(Marker());
    EXPECT_EQ(Run(app_ / "swapstart").status, 0);
    EXPECT_EQ(Values(ClientRecord(), "argc"), std::vector<std::string>{"1"});
}

TEST_F(SwapstartTest, OnlyATrustedReplacementIsSwappedIn) {
    std::string installed = ReadAll(app_ / "ZERirezi");
    fs::path pending = app_ / "ZERirezi.tmp";
    // A link and a file anyone may write stay where they are.
    WriteFile(tmp_ / "elsewhere" / "evil", "evil");
    fs::create_symlink(tmp_ / "elsewhere" / "evil", pending);
    Result r = Run(app_ / "swapstart");
    EXPECT_NE(r.output.find("ZERirezi.tmp"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::is_symlink(pending));
    EXPECT_EQ(ReadAll(app_ / "ZERirezi"), installed);
    fs::remove(pending);

    WriteFile(pending, "writable by others");
    chmod(pending.c_str(), 0666);
    Run(app_ / "swapstart");
    EXPECT_EQ(ReadAll(pending), "writable by others");
    EXPECT_EQ(ReadAll(app_ / "ZERirezi"), installed);

    chmod(pending.c_str(), 0644);
    WriteFile(pending, "the new updater");
    EXPECT_EQ(Run(app_ / "swapstart").status, 0);
    EXPECT_EQ(ReadAll(app_ / "ZERirezi"), "the new updater");
    EXPECT_FALSE(fs::exists(pending));
}

TEST_F(SwapstartTest, WithoutTheMarkerOnlyTheClientStarts) {
    EXPECT_EQ(Run(app_ / "swapstart", "", tmp_ / "elsewhere").status, 0);
    std::string client = ClientRecord();
    EXPECT_EQ(Values(client, "argc"), std::vector<std::string>{"1"});
    EXPECT_EQ(Values(client, "cwd"), std::vector<std::string>{app_.string()});
    EXPECT_FALSE(fs::exists(Log("ZERirezi.run")));
}

TEST_F(SwapstartTest, WithTheMarkerTheUpdaterRunsFirstAndIsWaitedFor) {
    WriteFile(Marker(), "");
    setenv("STANDIN_MODE_ZERirezi", "sleep:300", 1);
    EXPECT_EQ(Run(app_ / "swapstart", "", tmp_ / "elsewhere").status, 0);
    unsetenv("STANDIN_MODE_ZERirezi");
    std::string updater = ReadAll(Log("ZERirezi.run"));
    std::string docs = (tmp_ / "docs" / "norvik directory").string();
    EXPECT_EQ(Values(updater, "arg"), (std::vector<std::string>{"&&" + docs + "/vantro/Update.ini", "zh_CN", "false"}));
    EXPECT_EQ(Values(updater, "cwd"), std::vector<std::string>{app_.string()});
    EXPECT_EQ(Values(ClientRecord(), "updater-ended"), std::vector<std::string>{"1"});
}

TEST_F(SwapstartTest, OnlyItsOwnRunningClientHoldsBackTheHandOver) {
    WriteFile(Marker(), "");
    // Programs named like the client or the updater, elsewhere: the update
    // is handed over and waited for as if they were not there.
    StartOthers();
    EXPECT_EQ(Run(app_ / "swapstart").status, 0);
    EXPECT_TRUE(fs::exists(Log("ZERirezi.run")));
    EXPECT_EQ(Values(ClientRecord(), "updater-ended"), std::vector<std::string>{"1"});
    for (const char* name : {"vantro.run", "ZERirezi.run", "ZERirezi.ended"}) fs::remove(Log(name));

    // The installation's own client runs: no hand-over, and the client is
    // still asked to start.
    pid_t client = StartRunning(app_ / "vantro");
    EXPECT_EQ(Run(app_ / "swapstart").status, 0);
    EXPECT_EQ(Values(ClientRecord(), "argc"), std::vector<std::string>{"1"});
    EXPECT_FALSE(fs::exists(Log("ZERirezi.run")));
    Stop(client);
}

}  // namespace
