// A prosody of its own for a test: temporary folder, free loopback port,
// accounts registered with prosodyctl, started in the foreground and stopped
// by pid. Only 127.0.0.1 is ever used.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

class ProsodyServer {
public:
    struct Options {
        bool tls = false;           // self-signed certificate for "localhost", encryption required
        bool tlsWithoutCertificate = false;  // offers STARTTLS but every handshake fails
        std::string logLevel = "info";
        // Test modules loaded on "localhost" besides the standard set.
        std::vector<std::string> hostModules;
        // Lua option lines for "localhost" (module settings).
        std::vector<std::string> hostSettings;
        // Internal components ("group.localhost"): the first module serves
        // the host, the others are loaded beside it.
        struct Component {
            std::string host;
            std::vector<std::string> modules;
        };
        std::vector<Component> components;
        // The port to listen on (0: a free one of the moment).
        int port = 0;
    };

    ProsodyServer();
    explicit ProsodyServer(const Options& options);
    ~ProsodyServer();
    ProsodyServer(const ProsodyServer&) = delete;
    ProsodyServer& operator=(const ProsodyServer&) = delete;

    // Registers an account on "localhost" (server running or not).
    bool AddUser(const std::string& user, const std::string& password);
    // Many accounts on "localhost" at once, written straight into the
    // server's account store (as prosodyctl would, without a program run per
    // account); false when one could not be written.
    bool AddUsers(const std::vector<std::pair<std::string, std::string>>& users);
    // Starts and waits until the port accepts; false with the log in error().
    bool Start();
    // SIGTERM and wait.
    void Stop();
    // SIGKILL and wait: the clients see their connection drop.
    void Kill();
    bool Running() const { return m_pid > 0; }

    int port() const { return m_port; }
    const std::string& folder() const { return m_dir; }
    // The certificate (PEM) the TLS server presents; the test's CA.
    std::string certificatePath() const { return m_dir + "/cert.pem"; }
    const std::string& error() const { return m_error; }
    std::string Log() const;

private:
    bool WriteConfig();
    bool MakeCertificate();
    bool WaitForPort(int ms);

    Options m_options;
    std::string m_dir;
    std::string m_config;
    std::string m_error;
    int m_port = 0;
    pid_t m_pid = -1;
};

// A free TCP port on 127.0.0.1 (nothing listens on it right now).
int FreeLoopbackPort();
// Runs a program with arguments, without a shell; its exit status, or -1.
int RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& output);
