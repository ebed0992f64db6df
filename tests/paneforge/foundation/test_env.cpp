/*
 * Gives tests an isolated home directory, whole-file helpers and child processes joined to them by
 * pipes. SpawnPiped does the launching for both users: RunCommand finds a program on the PATH,
 * feeds it and drains it in one call, while SpawnChild runs the current binary again with a mode
 * and arguments placed in its environment, where ChildArgs reads them back. A Child then goes
 * through SendLine and ReadLine to FinishChild, which reaps it.
 */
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

// Reading stops at the first index that is not set, so the numbering must have no gaps. An empty
// argument is still a set variable and is kept.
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
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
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
    // With an error_code, remove_all reports a failure there instead of throwing out of the
    // teardown.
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

namespace {

// Starts a program with its standard input and output on pipes; the pid, or
// -1 with nothing left open.
pid_t SpawnPiped(const char* file, bool searchPath, char* const argv[], char* const envp[], int* toChild,
                 int* fromChild) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; a child holding the write end
    // of its own input would never see end of file. The copies dup2 makes on 0 and 1 lose the flag
    // and survive.
    if (pipe2(in, O_CLOEXEC) != 0) return -1;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    int rc = searchPath ? posix_spawnp(&pid, file, &actions, nullptr, argv, envp)
                        : posix_spawn(&pid, file, &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copies of the child's ends, or reading fromChild would not end when
    // the child exits.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return -1;
    }
    *toChild = in[1];
    *fromChild = out[0];
    return pid;
}

}  // namespace

std::string RunCommand(const std::vector<std::string>& argv, const std::string& input) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int toChild = -1, fromChild = -1;
    pid_t pid = SpawnPiped(args[0], true, args.data(), environ, &toChild, &fromChild);
    if (pid < 0) return std::string();
    // A program that exits without reading its input then makes write fail instead of killing the
    // test process. The setting is process-wide and stays in force.
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty() && write(toChild, input.data(), input.size()) < 0) {
    }
    close(toChild);
    std::string result;
    char buf[4096];
    ssize_t n;
    while ((n = read(fromChild, buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
    close(fromChild);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
}

Child SpawnChild(const std::string& mode, const std::vector<std::string>& args) {
    Child child;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // A child may spawn children too; inherited entries are dropped so that its own mode and
        // arguments do not leak into theirs.
        if (entry.rfind("VANTRO_TEST_", 0) != 0) env.push_back(entry);
    }
    env.push_back("VANTRO_TEST_CHILD=" + mode);
    for (size_t i = 0; i < args.size(); ++i) env.push_back("VANTRO_TEST_ARG" + std::to_string(i) + "=" + args[i]);
    std::vector<char*> envp;
    // These pointers go into the strings of env, so env must not change from here until the spawn.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    child.pid = SpawnPiped(self, false, argv, envp.data(), &child.toChild, &child.fromChild);
    return child;
}

std::string ReadLine(Child& child) {
    std::string line;
    char c;
    // Reading single bytes leaves whatever follows the newline in the pipe for the next call.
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

// Closing the input first lets a child that reads to end of file finish; waiting before that could
// hang. A child ended by a signal gives -1.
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
