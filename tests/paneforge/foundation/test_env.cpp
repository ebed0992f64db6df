#include "test_env.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

std::vector<std::string> ChildArgs() {
    std::vector<std::string> args;
    for (int i = 0;; ++i) {
        const char* a = getenv(("VANTRO_TEST_ARG" + std::to_string(i)).c_str());
        if (!a) break;
        args.push_back(a);
    }
    return args;
}

void TempHome::SetUp() {
    char tmpl[] = "/tmp/vantro-foundation-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_root = tmpl;
    for (const char* sub : {"home", "data", "config", "configdirs", "docs", "run"})
        std::filesystem::create_directories(m_root + "/" + sub);
    chmod((m_root + "/run").c_str(), 0700);
    setenv("HOME", Path("home").c_str(), 1);
    setenv("XDG_DATA_HOME", Path("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", Path("config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", Path("configdirs").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", Path("docs").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", Path("run").c_str(), 1);
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
}

void TempHome::TearDown() {
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteWholeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string RunCommand(const std::vector<std::string>& argv, const std::string& input) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return std::string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return std::string();
    }
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    }
    close(in[1]);
    std::string result;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
}

Child SpawnChild(const std::string& mode, const std::vector<std::string>& args) {
    Child child;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return child;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("VANTRO_TEST_", 0) != 0) env.push_back(entry);
    }
    env.push_back("VANTRO_TEST_CHILD=" + mode);
    for (size_t i = 0; i < args.size(); ++i) env.push_back("VANTRO_TEST_ARG" + std::to_string(i) + "=" + args[i]);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    int rc = posix_spawn(&child.pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        child.pid = -1;
        return child;
    }
    child.toChild = in[1];
    child.fromChild = out[0];
    return child;
}

std::string ReadLine(Child& child) {
    std::string line;
    char c;
    while (read(child.fromChild, &c, 1) == 1) {
        if (c == '\n') return line;
        line += c;
    }
    return line;
}

void SendLine(Child& child, const std::string& line) {
    std::string text = line + "\n";
    if (write(child.toChild, text.data(), text.size()) < 0) {
    }
}

int FinishChild(Child& child) {
    if (child.toChild >= 0) close(child.toChild);
    child.toChild = -1;
    int status = 0;
    if (child.pid > 0) waitpid(child.pid, &status, 0);
    if (child.fromChild >= 0) close(child.fromChild);
    child.fromChild = -1;
    child.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
