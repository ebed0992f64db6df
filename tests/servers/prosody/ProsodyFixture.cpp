#include "ProsodyFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef VANTRO_PROSODY_DIR
#error "VANTRO_PROSODY_DIR must name tests/servers/prosody"
#endif

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

// The program's path along PATH (the name itself when it holds a slash).
std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return name;
}

// Forks and runs the program with its output in a file. The child is killed
// when the test program dies, so a crashed test leaves no server behind.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& output) {
    const std::string path = FindProgram(program);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;  // the parent, or -1
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execv(path.c_str(), argv.data());
    _exit(127);
}

}  // namespace

int RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& output) {
    const pid_t pid = Spawn(program, args, output);
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

ProsodyServer::ProsodyServer() : ProsodyServer(Options()) {}

ProsodyServer::ProsodyServer(const Options& options) : m_options(options) {
    if (const char* level = std::getenv("VANTRO_PROSODY_LOGLEVEL")) m_options.logLevel = level;
    char pattern[] = "/tmp/vantro-prosody-XXXXXX";
    if (mkdtemp(pattern)) m_dir = pattern;
    m_config = m_dir + "/prosody.cfg.lua";
    m_port = FreeLoopbackPort();
    std::filesystem::create_directories(m_dir + "/data");
    std::filesystem::create_directories(m_dir + "/certs");
    if (m_options.tls && !MakeCertificate()) m_error = "openssl could not make the test certificate";
    if (!WriteConfig() && m_error.empty()) m_error = "cannot write the prosody configuration";
}

ProsodyServer::~ProsodyServer() {
    Stop();
    if (!m_dir.empty() && !std::getenv("VANTRO_KEEP_PROSODY")) {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
}

bool ProsodyServer::MakeCertificate() {
    const int rc = RunProgram("openssl",
                              {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                               "-keyout", m_dir + "/key.pem", "-out", m_dir + "/cert.pem", "-days", "2", "-subj",
                               "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"},
                              m_dir + "/openssl.out");
    return rc == 0;
}

bool ProsodyServer::WriteConfig() {
    std::string text = ReadFile(std::string(VANTRO_PROSODY_DIR) + "/prosody.cfg.lua.in");
    if (text.empty()) return false;
    ReplaceAll(text, "@RUN_AS_ROOT@", geteuid() == 0 ? "run_as_root = true" : "");
    ReplaceAll(text, "@PLUGINS@", VANTRO_PROSODY_DIR);
    ReplaceAll(text, "@PORT@", std::to_string(m_port));
    ReplaceAll(text, "@LOGLEVEL@", m_options.logLevel);
    ReplaceAll(text, "@TLS_MODULE@", m_options.tls || m_options.tlsWithoutCertificate ? "\"tls\"; " : "");
    if (m_options.tls) {
        ReplaceAll(text, "@SECURITY@", "c2s_require_encryption = true");
        ReplaceAll(text, "@SSL@", "ssl = { key = \"@DIR@/key.pem\"; certificate = \"@DIR@/cert.pem\"; }");
    } else {
        ReplaceAll(text, "@SECURITY@", "c2s_require_encryption = false\nallow_unencrypted_plain_auth = true");
        ReplaceAll(text, "@SSL@", "");
    }
    auto list = [](const std::vector<std::string>& names, size_t from) {
        std::string out;
        for (size_t i = from; i < names.size(); ++i) out += "\"" + names[i] + "\"; ";
        return out;
    };
    ReplaceAll(text, "@HOST_MODULES@",
               m_options.hostModules.empty() ? "" : "  modules_enabled = { " + list(m_options.hostModules, 0) + "}");
    std::string components;
    for (const Options::Component& c : m_options.components) {
        if (c.modules.empty()) continue;
        components += "Component \"" + c.host + "\" \"" + c.modules[0] + "\"\n";
        if (c.modules.size() > 1) components += "  modules_enabled = { " + list(c.modules, 1) + "}\n";
    }
    ReplaceAll(text, "@COMPONENTS@", components);
    ReplaceAll(text, "@DIR@", m_dir);
    std::ofstream out(m_config, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

bool ProsodyServer::AddUser(const std::string& user, const std::string& password) {
    return RunProgram("prosodyctl", {"--config", m_config, "register", user, "localhost", password},
                      m_dir + "/prosodyctl.out") == 0;
}

bool ProsodyServer::Start() {
    if (!m_error.empty()) return false;
    if (m_pid > 0) return true;
    m_pid = Spawn("prosody", {"-F", "--config", m_config}, m_dir + "/prosody.out");
    if (m_pid < 0) {
        m_error = "prosody could not be started";
        return false;
    }
    if (!WaitForPort(20000)) {
        m_error = "prosody did not open port " + std::to_string(m_port) + ":\n" + Log();
        Kill();
        return false;
    }
    return true;
}

bool ProsodyServer::WaitForPort(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(m_port));
        const bool open = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (open) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void ProsodyServer::Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    // A server that does not end within ten seconds is killed: a test run
    // must never hang on its fixture.
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid || (done < 0 && errno == ECHILD)) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Kill();
}

void ProsodyServer::Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

std::string ProsodyServer::Log() const {
    return ReadFile(m_dir + "/prosody.out") + ReadFile(m_dir + "/prosody.log");
}
