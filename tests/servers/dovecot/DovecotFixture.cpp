/*
 * Sets up a private Dovecot server in a temporary folder for mail tests. The constructor makes the
 * folders, certificates and configuration and leaves any problem in m_error; Start refuses to run
 * while that is set, otherwise it spawns the server and waits for its four ports. Mail is
 * delivered straight into the maildir files, while clearing and flag handling go through doveadm
 * with the same configuration. The ports and the mail uid and gid are members that WriteConfig
 * turns into text, so they must be set before it runs. SilentListener stands apart and only holds
 * a listening socket.
 */
#include "DovecotFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ServerProcess.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void ChownTree(const std::string& path, uid_t uid, gid_t gid) {
    // Only root can give files away; for other users the tree already belongs to the caller.
    // lchown changes a symlink itself and not its target.
    if (geteuid() != 0) return;
    std::error_code ec;
    // The folder itself is changed first, because the recursive iterator visits only what lies
    // below it.
    lchown(path.c_str(), uid, gid);
    if (!std::filesystem::is_directory(path, ec)) return;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path, ec))
        lchown(e.path().c_str(), uid, gid);
}

}  // namespace

// VMime's IMAP response parser leaks a few bytes per response; that is the
// library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvmime.so\n"; }

DovecotServer::DovecotServer() : DovecotServer(Options()) {}

DovecotServer::DovecotServer(const Options& options) : m_options(options) {
    char pattern[] = "/tmp/vantro-dovecot-XXXXXX";
    if (mkdtemp(pattern)) m_dir = pattern;
    // mkdtemp makes the folder with mode 0700. Under root the mail processes run as another user
    // and must be able to pass through it.
    chmod(m_dir.c_str(), 0755);
    m_config = m_dir + "/dovecot.conf";
    // A port of zero or less in the options means that one is picked here.
    m_imap = options.imapPort > 0 ? options.imapPort : testservers::FreePort();
    m_imaps = options.imapsPort > 0 ? options.imapsPort : testservers::FreePort();
    m_pop3 = options.pop3Port > 0 ? options.pop3Port : testservers::FreePort();
    m_pop3s = options.pop3sPort > 0 ? options.pop3sPort : testservers::FreePort();
    // Mail processes never run as root: as root the mailboxes belong to the
    // dovecot user, otherwise to the caller.
    m_mailUid = geteuid();
    m_mailGid = getegid();
    if (m_mailUid == 0) {
        if (const passwd* pw = getpwnam("dovecot")) {
            m_mailUid = pw->pw_uid;
            m_mailGid = pw->pw_gid;
        }
    }
    std::filesystem::create_directories(m_dir + "/mail");
    std::filesystem::create_directories(m_dir + "/home");
    ChownTree(m_dir + "/mail", m_mailUid, m_mailGid);
    ChownTree(m_dir + "/home", m_mailUid, m_mailGid);
    // Creates an empty users file, so the passdb path in the configuration exists before the first
    // AddUser.
    std::ofstream(m_dir + "/users", std::ios::trunc).flush();
    if (!MakeCertificates()) m_error = "openssl could not make the test certificates";
    else if (!WriteConfig()) m_error = "cannot write the dovecot configuration";
}

DovecotServer::~DovecotServer() {
    // The server must be gone before its folder is removed, or it could still write there. Setting
    // VANTRO_KEEP_DOVECOT keeps the folder for a look at the logs.
    Stop();
    if (!m_dir.empty() && !std::getenv("VANTRO_KEEP_DOVECOT")) {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
}

bool DovecotServer::MakeCertificates() {
    const std::string d = m_dir + "/";
    const std::string log = d + "openssl.out";
    // Makes a self-signed CA certificate and its key. -nodes leaves the key without a passphrase,
    // since nobody is there to type one.
    auto ca = [&](const std::string& name, const std::string& subject) {
        return testservers::Run("openssl",
                   {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    d + name + "-key.pem", "-out", d + name + ".pem", "-days", "3", "-subj", subject, "-addext",
                    "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                   log) == 0;
    };
    // Makes a server certificate in two steps, a signing request and then a signature by ca.pem,
    // so the CA called "ca" must exist first. The extensions are given in a file at the signing
    // step, because openssl x509 does not copy them from the request by default.
    auto leaf = [&](const std::string& name, const std::string& subject, const std::string& san) {
        std::ofstream(d + name + ".ext") << "subjectAltName=" << san
                                          << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
        return testservers::Run("openssl",
                   {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    d + name + "-key.pem", "-out", d + name + ".csr", "-subj", subject},
                   log) == 0 &&
               testservers::Run("openssl",
                   {"x509", "-req", "-in", d + name + ".csr", "-CA", d + "ca.pem", "-CAkey", d + "ca-key.pem",
                    "-CAcreateserial", "-out", d + name + ".pem", "-days", "2", "-extfile", d + name + ".ext"},
                   log) == 0;
    };
    // The order matters, as both leaves are signed by "ca"; the chain stops at the first failure.
    // "other-ca" signs neither of them, so a client that trusts only that one has no valid chain
    // to the server. "wrong" has a good chain but a host name that does not match localhost.
    return ca("ca", "/CN=Vantro test CA") && ca("other-ca", "/CN=Unrelated test CA") &&
           leaf("server", "/CN=localhost", "DNS:localhost,IP:127.0.0.1") &&
           leaf("wrong", "/CN=wrong.example", "DNS:wrong.example");
}

// Writes the whole configuration from the current members, replacing the old file. Start calls it
// again after choosing new ports. A leading < in a value makes Dovecot read the setting from that
// file.
bool DovecotServer::WriteConfig() {
    const bool root = geteuid() == 0;
    std::string user;
    if (!root) {
        if (const passwd* pw = getpwuid(geteuid())) user = pw->pw_name;
    }
    std::ostringstream c;
    c << "protocols = imap pop3\n"
      << "listen = 127.0.0.1, 127.0.0.2\n"
      << "base_dir = " << m_dir << "/run\n"
      << "state_dir = " << m_dir << "/state\n"
      << "log_path = " << m_dir << "/dovecot.log\n"
      << "info_log_path = " << m_dir << "/dovecot.log\n"
      << "ssl = yes\n"
      << "ssl_cert = <" << m_dir << "/server.pem\n"
      << "ssl_key = <" << m_dir << "/server-key.pem\n"
      << "ssl_dh = </usr/share/dovecot/dh.pem\n"
      << "disable_plaintext_auth = " << (m_options.plaintextAuth ? "no" : "yes") << "\n"
      << "auth_mechanisms = plain login\n"
      << "auth_failure_delay = 0\n"
      << "mail_location = maildir:" << m_dir << "/mail/%u\n"
      << "first_valid_uid = 1\n"
      << "pop3_uidl_format = %08Xu%08Xv\n"
      << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << m_dir << "/users\n}\n"
      << "userdb {\n  driver = static\n  args = uid=" << m_mailUid << " gid=" << m_mailGid << " home=" << m_dir
      << "/home/%u\n}\n"
      << "local 127.0.0.2 {\n  ssl_cert = <" << m_dir << "/wrong.pem\n  ssl_key = <" << m_dir
      << "/wrong-key.pem\n}\n";
    // Without root Dovecot cannot switch users, so its internal and login users are set to the
    // caller.
    if (!root) {
        c << "default_internal_user = " << user << "\n"
          << "default_login_user = " << user << "\n";
    }
    // An empty chroot setting turns off the services' default chroot, which needs root.
    const std::string chroot = root ? "" : "  chroot =\n";
    c << "service imap-login {\n" << chroot << "  inet_listener imap {\n    port = " << m_imap
      << "\n  }\n  inet_listener imaps {\n    port = " << m_imaps << "\n    ssl = yes\n  }\n}\n";
    c << "service pop3-login {\n" << chroot << "  inet_listener pop3 {\n    port = " << m_pop3
      << "\n  }\n  inet_listener pop3s {\n    port = " << m_pop3s << "\n    ssl = yes\n  }\n}\n";
    // No growing delay after failed logins from loopback: tests try wrong
    // passwords on purpose.
    c << "service anvil {\n" << chroot << "  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n";
    std::ofstream out(m_config, std::ios::trunc);
    out << c.str();
    return static_cast<bool>(out);
}

bool DovecotServer::AddUser(const std::string& user, const std::string& password) {
    // Appends one line such as anna:{PLAIN}secret. Colons separate the fields and a newline ends
    // the entry, so neither may occur in the name or password.
    std::ofstream out(m_dir + "/users", std::ios::app);
    out << user << ":{PLAIN}" << password << "\n";
    return static_cast<bool>(out);
}

bool DovecotServer::Start() {
    if (!m_error.empty()) return false;
    if (m_pid > 0) return true;
    // A free port may be taken by another program before dovecot binds it
    // (test runs side by side): ports of our own choosing are chosen again.
    const bool ownPorts = m_options.imapPort <= 0 && m_options.imapsPort <= 0 && m_options.pop3Port <= 0 &&
                          m_options.pop3sPort <= 0;
    for (int attempt = 1;; ++attempt) {
        // -F keeps Dovecot in the foreground, so m_pid stays the server itself; a daemonized one
        // would leave its first process to exit and look ended.
        m_pid = testservers::Spawn("dovecot", {"-F", "-c", m_config}, m_dir + "/dovecot.out");
        if (m_pid < 0) {
            m_error = "dovecot could not be started";
            return false;
        }
        if (WaitForPorts(20000)) return true;
        // Read now, because the log files are emptied before the next attempt.
        const std::string log = Log();
        Stop();
        // A retry needs all four ports to be self-chosen and the log to show a bind conflict;
        // after the fifth attempt it gives up. Other errors would only repeat.
        if (!ownPorts || attempt >= 5 || log.find("Address already in use") == std::string::npos) {
            m_error = "dovecot did not open its ports:\n" + log;
            return false;
        }
        m_imap = testservers::FreePort();
        m_imaps = testservers::FreePort();
        m_pop3 = testservers::FreePort();
        m_pop3s = testservers::FreePort();
        // Emptied so that the old bind error cannot be taken for one from the next attempt.
        std::ofstream(m_dir + "/dovecot.log", std::ios::trunc);
        std::ofstream(m_dir + "/dovecot.out", std::ios::trunc);
        // The ports stand in the configuration file, so new ones have no effect until it is
        // rewritten.
        if (!WriteConfig()) {
            m_error = "dovecot's configuration could not be written again";
            return false;
        }
    }
}

bool DovecotServer::WaitForPorts(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (testservers::Ended(m_pid)) {
            // Ended has already reaped the process, so the pid is dropped; otherwise Stop could
            // signal a stranger that got the same number.
            m_pid = -1;
            return false;
        }
        if (testservers::PortOpen(m_imap) && testservers::PortOpen(m_imaps) && testservers::PortOpen(m_pop3) &&
            testservers::PortOpen(m_pop3s))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void DovecotServer::Stop() {
    if (m_pid <= 0) return;
    testservers::Terminate(m_pid, 5000);
    m_pid = -1;
}

// Joins Dovecot's own log with its stdout and stderr, where errors from before the log is opened
// end up.
std::string DovecotServer::Log() const { return ReadAll(m_dir + "/dovecot.log") + ReadAll(m_dir + "/dovecot.out"); }

// Delivers the maildir way: the message is written under tmp and then renamed into new. A rename
// within one file system is atomic, so the server never sees a half-written message.
bool DovecotServer::Deliver(const std::string& user, const std::string& message) {
    const std::string box = m_dir + "/mail/" + user;
    std::error_code ec;
    for (const char* sub : {"/new", "/cur", "/tmp"}) std::filesystem::create_directories(box + sub, ec);
    // Time, pid and a counter that grows with each delivery keep names apart even within one
    // second, for example 1700000000.V4242M1.vantro-test and then M2.
    const std::string name = std::to_string(time(nullptr)) + ".V" + std::to_string(getpid()) + "M" +
                             std::to_string(++m_delivered) + ".vantro-test";
    const std::string tmp = box + "/tmp/" + name;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << message;
        if (!out) return false;
    }
    const std::string target = box + "/new/" + name;
    if (rename(tmp.c_str(), target.c_str()) != 0) return false;
    // As root these folders and the message were created as root's; the mail processes run as
    // m_mailUid and must be able to read and move them.
    if (geteuid() == 0) {
        for (const std::string& p : {box, box + "/new", box + "/cur", box + "/tmp", target})
            lchown(p.c_str(), m_mailUid, m_mailGid);
    }
    return true;
}

int DovecotServer::Doveadm(const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> all = {"-c", m_config};
    all.insert(all.end(), args.begin(), args.end());
    const std::string out = m_dir + "/doveadm.out";
    std::error_code ec;
    // Spawn appends to its output file, so text from an earlier call would otherwise be read as
    // part of this one.
    std::filesystem::remove(out, ec);
    const int rc = testservers::Run("doveadm", all, out);
    if (output) *output = ReadAll(out);
    return rc;
}

bool DovecotServer::Clear(const std::string& user) {
    return Doveadm({"expunge", "-u", user, "mailbox", "INBOX", "all"}, nullptr) == 0;
}

std::map<std::string, bool> DovecotServer::SeenFlags(const std::string& user) {
    std::map<std::string, bool> flags;
    std::string text;
    // A failed command gives an empty map, the same as an empty INBOX.
    if (Doveadm({"-f", "flow", "fetch", "-u", user, "uid flags", "mailbox", "INBOX", "all"}, &text) != 0)
        return flags;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // uid=3 flags=\Seen \Recent
        const size_t u = line.find("uid=");
        if (u == std::string::npos) continue;
        const size_t end = line.find(' ', u);
        // In the line above, u is 0 and end is 5, so the key is the one character from position 4,
        // "3", and the value is true. Without a space after the uid the key runs to the end of the
        // line.
        flags[line.substr(u + 4, end == std::string::npos ? std::string::npos : end - u - 4)] =
            line.find("\\Seen") != std::string::npos;
    }
    return flags;
}

bool DovecotServer::ResetSeen(const std::string& user) {
    // Takes away only \Seen, so the messages count as unread again and keep their other flags.
    return Doveadm({"flags", "remove", "-u", user, "\\Seen", "mailbox", "INBOX", "all"}, nullptr) == 0;
}

// Listens on a port the kernel picks but never calls accept. The kernel still completes
// connections from the backlog, so a client connects and then waits for a greeting that does not
// come. m_port is set only when every step succeeded.
SilentListener::SilentListener() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(m_fd, 16) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        m_port = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
    if (m_fd >= 0) close(m_fd);
}
