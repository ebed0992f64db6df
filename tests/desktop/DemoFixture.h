// What the demo tests share: the demo server as scripts/run starts it, the
// demo profile of a client's home, and small process helpers.
#pragma once

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Polling.h"

extern char** environ;

namespace demo {

using e2e::ReadText;
using e2e::WaitUntil;

// A program with its output in a log file; the extra variables replace
// those of the same name; keepFd (when >= 0) stays open in the child. The
// child gets SIGTERM when the test program dies (a crash or an abort
// leaves no server behind). Its pid, or -1.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& log,
                   const std::vector<std::string>& extraEnv = {}, int keepFd = -1) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        bool replaced = false;
        for (const std::string& x : extraEnv)
            if (v.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
        if (!replaced) env.push_back(v);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // Everything the child needs is made before the fork.
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& v : env) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid < 0 ? -1 : pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0) _exit(126);
    dup2(out, 1);
    dup2(out, 2);
    // dup2 onto itself keeps close-on-exec; the flag is cleared by hand.
    if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
    execve(args[0], args.data(), envp.data());
    _exit(127);
}

inline int WaitExit(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline std::map<std::string, std::string> ReadInfo(const std::string& path) {
    std::map<std::string, std::string> values;
    std::istringstream in(ReadText(path));
    std::string line;
    while (std::getline(in, line))
        if (line.find('=') != std::string::npos) values[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    return values;
}

// A text member of a JSON object, "" when absent.
inline std::string Member(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItem(object, key);
    return cJSON_IsString(item) ? item->valuestring : std::string();
}

// The demo server (vantro_demo_server) in a folder of its own, 50 people.
class Server {
public:
    // False with the log in *error when it does not come up.
    bool Start(const std::string& root, std::string* error) {
        root_ = root;
        folder_ = root + "/demo";
        pid_ = Spawn({VANTRO_DEMO_SERVER, "--folder", folder_, "--members", "50", "--control", folder_ + "/control"},
                     root + "/demo.log");
        if (pid_ <= 0 ||
            !WaitUntil([&] { return !ReadInfo(folder_ + "/demo.info")["pid"].empty(); }, 120000)) {
            *error = ReadText(root + "/demo.log");
            return false;
        }
        info_ = ReadInfo(folder_ + "/demo.info");
        return true;
    }
    // Ends it with the signal a user's Ctrl+C sends; its exit code.
    int Stop() {
        if (pid_ <= 0) return 0;
        kill(pid_, SIGTERM);
        const int code = WaitExit(pid_);
        pid_ = -1;
        return code;
    }
    // The server pushes the message stanza to a session (full JID) or to
    // every session of a bare JID, sent by from ("" for none), as the
    // company's services push theirs; "" when done, else why not.
    std::string Deliver(const std::string& to, const std::string& from, const std::string& stanza) {
        return Order("deliver " + to + " " + (from.empty() ? "-" : from), stanza);
    }
    // The mail (header and body, CRLF lines) arrives in the account's mailbox.
    std::string Mail(const std::string& user, const std::string& message) { return Order("mail " + user, message); }
    // The cloud service answers the pushed-message request with this text.
    std::string Push(const std::string& json) { return Order("push -", json); }
    // The server closes the user's streams and stays away for the user
    // (closes every new stream) for that many seconds.
    std::string Kick(const std::string& user, int awaySeconds) {
        return Order("kick " + user, std::to_string(awaySeconds) + "\n");
    }

    const std::string& folder() const { return folder_; }
    std::string Log() const { return ReadText(root_ + "/demo.log"); }
    // host, port, user1, user2, name1, name2, password, ca, imaps (the mail
    // server's IMAP-over-TLS port), admin, cloud, pid
    std::map<std::string, std::string>& info() { return info_; }

    // vantro_demo_profile for a client home with the folders a driver of
    // that home gets; its exit code.
    int Profile(const std::string& home, std::vector<std::string> args) const {
        std::filesystem::create_directories(home);
        args.insert(args.begin(), {VANTRO_DEMO_PROFILE, "--info", folder_ + "/demo.info"});
        const pid_t profile = Spawn(args, home + "/profile.log",
                                    {"HOME=" + home + "/home", "XDG_DATA_HOME=" + home + "/data",
                                     "XDG_CONFIG_HOME=" + home + "/config", "XDG_RUNTIME_DIR=" + home + "/run",
                                     "XDG_CACHE_HOME=" + home + "/cache", "LANG=C"});
        return profile > 0 ? WaitExit(profile) : -1;
    }

private:
    // One order of the demo server's control socket, its content in a file.
    std::string Order(const std::string& order, const std::string& content) {
        const std::string file = root_ + "/order-" + std::to_string(++orders_);
        if (!(std::ofstream(file, std::ios::binary) << content)) return "cannot write " + file;
        sockaddr_un address{};
        const std::string path = folder_ + "/control";
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            if (fd >= 0) close(fd);
            return "no control socket at " + path;
        }
        const std::string line = order + " " + file + "\n";
        std::string answer;
        char c;
        if (write(fd, line.data(), line.size()) == ssize_t(line.size()))
            while (read(fd, &c, 1) == 1 && c != '\n') answer += c;
        close(fd);
        return answer == "ok" ? std::string() : order + ": " + (answer.empty() ? "no answer" : answer);
    }

    std::string root_, folder_;
    int orders_ = 0;
    pid_t pid_ = -1;
    std::map<std::string, std::string> info_;
};

}  // namespace demo
