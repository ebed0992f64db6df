/*
 * Runs a private prosody for a test out of a temporary folder. The constructor does all the
 * preparation: folder, port, optional certificate and a configuration filled in from a template. A
 * failure there is kept in m_error, and Start() refuses to run while that is set. Start() spawns
 * the server and polls its port; m_pid is the one record of the process, -1 when there is none.
 * The destructor stops the server before it removes the folder.
 */
#include "ProsodyFixture.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ServerProcess.h"

#ifndef VANTRO_PROSODY_DIR
#error "VANTRO_PROSODY_DIR must name tests/servers/prosody"
#endif

namespace {

// A file that cannot be opened gives an empty string, which WriteConfig() takes as a missing
// template and Log() simply joins.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The search goes on behind the inserted text, so a replacement that contains the searched text
// does not loop: "a" to "aa" turns "aba" into "aabaa".
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

}  // namespace

int RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& output) {
    return testservers::Run(program, args, output);
}

int FreeLoopbackPort() { return testservers::FreePort(); }

ProsodyServer::ProsodyServer() : ProsodyServer(Options()) {}

ProsodyServer::ProsodyServer(const Options& options) : m_options(options) {
    if (const char* level = std::getenv("VANTRO_PROSODY_LOGLEVEL")) m_options.logLevel = level;
    char pattern[] = "/tmp/vantro-prosody-XXXXXX";
    if (mkdtemp(pattern)) m_dir = pattern;
    m_config = m_dir + "/prosody.cfg.lua";
    // The port is fixed here, since the configuration names it; each later Start() of this object
    // therefore uses the same one.
    m_port = m_options.port > 0 ? m_options.port : FreeLoopbackPort();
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
    // -nodes leaves the key without a passphrase, which nobody could type for a server started by
    // a test.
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
    // tlsWithoutCertificate loads the module too, but without tls it takes the else branch below,
    // so no ssl setting is written.
    ReplaceAll(text, "@TLS_MODULE@", m_options.tls || m_options.tlsWithoutCertificate ? "\"tls\"; " : "");
    if (m_options.tls) {
        ReplaceAll(text, "@SECURITY@", "c2s_require_encryption = true");
        // This text brings in new @DIR@ marks, so the @DIR@ replacement has to stay after it.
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
    std::string host = m_options.hostModules.empty() ? "" : "  modules_enabled = { " + list(m_options.hostModules, 0) + "}";
    for (const std::string& line : m_options.hostSettings) host += "\n  " + line;
    ReplaceAll(text, "@HOST_MODULES@", host);
    std::string components;
    for (const Options::Component& c : m_options.components) {
        // The first module stands in the Component line itself, so an entry without modules cannot
        // be written and is skipped.
        if (c.modules.empty()) continue;
        // For "group.localhost" with vantro_chat and vantro_group this gives Component
        // "group.localhost" "vantro_chat", and the next line enables vantro_group.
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

bool ProsodyServer::AddUsers(const std::vector<std::pair<std::string, std::string>>& users) {
    // The internal store: one Lua file per account, the name's bytes other
    // than letters and digits written as "%xx".
    const std::string folder = m_dir + "/data/localhost/accounts/";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return false;
    for (const auto& [user, password] : users) {
        std::string file;
        // unsigned char keeps bytes from 128 up at two hex digits and valid for isalnum: "a.b"
        // becomes "a%2eb".
        for (unsigned char c : user) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02x", c);
            file += std::isalnum(c) ? std::string(1, char(c)) : std::string(hex);
        }
        std::string quoted;
        // Three digits each time, because Lua reads up to three after the backslash: "a 1" becomes
        // "a\0321", where a shorter \32 would take in the 1.
        for (unsigned char c : password) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03u", c);
            quoted += std::isalnum(c) ? std::string(1, char(c)) : std::string(escaped);
        }
        std::ofstream out(folder + file + ".dat", std::ios::binary | std::ios::trunc);
        out << "return {\n\t[\"password\"] = \"" << quoted << "\";\n};\n";
        if (!out.flush()) return false;
    }
    return true;
}

bool ProsodyServer::Start() {
    if (!m_error.empty()) return false;
    if (m_pid > 0) return true;
    // -F keeps prosody in the foreground, so the pid is the server's own and Stop() and Kill()
    // reach it.
    m_pid = testservers::Spawn("prosody", {"-F", "--config", m_config}, m_dir + "/prosody.out");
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
        // Checked before the port: once the process has ended, an open port would belong to
        // something else. Clearing m_pid also makes the Kill() in Start() do nothing.
        if (testservers::Ended(m_pid)) {
            m_pid = -1;
            return false;
        }
        if (testservers::PortOpen(m_port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void ProsodyServer::Stop() {
    if (m_pid <= 0) return;
    testservers::Terminate(m_pid, 10000);
    // Without a pid a second Stop() returns at once, and Start() may spawn again.
    m_pid = -1;
}

void ProsodyServer::Kill() {
    if (m_pid <= 0) return;
    testservers::KillNow(m_pid);
    m_pid = -1;
}

std::string ProsodyServer::Log() const {
    return ReadFile(m_dir + "/prosody.out") + ReadFile(m_dir + "/prosody.log");
}
