// The demo company on loopback: every server of the end-to-end stack with a
// small generated organisation and two accounts, for trying the client out.
// Prints the address, the two logins, their password and the CA the client
// must trust, writes the same as "key=value" lines to an info file, and runs
// until SIGINT or SIGTERM; then every server is stopped by pid.
//
//   vantro_demo_server [--folder DIR] [--members N] [--password TEXT]
//
// The folder (made when missing, temporary by default) receives "ca.pem" and
// "demo.info". The password is a fresh random one unless given: the servers
// are on loopback, but another user of the computer could reach them too.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "StackFixture.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    if (write(g_signalPipe[1], &byte, 1) < 0) {
    }
    errno = saved;
}

std::string Option(int argc, char** argv, const char* name, const std::string& fallback = std::string()) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return fallback;
}

// Twelve letters and digits from the kernel's random source.
std::string RandomPassword() {
    static const char kAlphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::string out;
    while (out.size() < 12 && random) {
        const unsigned char c = static_cast<unsigned char>(random.get());
        // Rejection keeps every letter equally likely.
        if (c < 256 - 256 % (sizeof kAlphabet - 1)) out += kAlphabet[c % (sizeof kAlphabet - 1)];
    }
    return out.size() == 12 ? out : std::string();
}

bool CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    const std::string temporary = to + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
        if (!out.flush()) return false;
    }
    return std::rename(temporary.c_str(), to.c_str()) == 0;
}

bool WriteInfo(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    chmod(temporary.c_str(), 0600);
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("usage: vantro_demo_server [--folder DIR] [--members N] [--password TEXT]\n");
            return 0;
        }
    }
    // A handler, not a blocked mask: the servers started below inherit the
    // mask and would never see their own SIGTERM. A signal during the start
    // is kept and ends the program once the servers can be stopped.
    if (pipe2(g_signalPipe, O_CLOEXEC) != 0) {
        std::perror("vantro_demo_server: pipe");
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);

    std::string folder = Option(argc, argv, "--folder");
    bool temporaryFolder = false;
    if (folder.empty()) {
        char pattern[] = "/tmp/vantro-demo-XXXXXX";
        if (!mkdtemp(pattern)) {
            std::perror("vantro_demo_server: temporary folder");
            return 1;
        }
        folder = pattern;
        temporaryFolder = true;
    } else {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec || !std::filesystem::is_directory(folder)) {
            std::fprintf(stderr, "vantro_demo_server: cannot make the folder %s\n", folder.c_str());
            return 1;
        }
        folder = std::filesystem::absolute(folder).lexically_normal().string();
        if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    }
    chmod(folder.c_str(), 0700);

    TestStack::Options options;
    options.members = std::atoi(Option(argc, argv, "--members", "50").c_str());
    if (options.members < 2 || options.members > 100000) {
        std::fprintf(stderr, "vantro_demo_server: --members must be 2 to 100000\n");
        return 2;
    }
    // The accounts are the first people ("alice", "m1", "m2", ...); a chat
    // opens only for a login of three letters or more, so the second demo
    // user is "m10" and the nine between get accounts too.
    options.accounts = 11;
    // A server with every feature (recall, withdrawal, removal, temporary
    // group members) whose group service tells members of changes.
    options.funcVersion = "9";
    options.announce = true;
    options.password = Option(argc, argv, "--password", RandomPassword());
    if (options.password.empty()) {
        std::fprintf(stderr, "vantro_demo_server: no password\n");
        return 1;
    }

    std::fprintf(stderr, "vantro_demo_server: starting the servers...\n");
    TestStack stack(options);
    if (!stack.Start()) {
        std::fprintf(stderr, "vantro_demo_server: %s\n", stack.error().c_str());
        return 1;
    }
    const std::string ca = folder + "/ca.pem";
    if (!CopyFile(stack.caFile(), ca)) {
        std::fprintf(stderr, "vantro_demo_server: cannot copy the CA to %s\n", ca.c_str());
        return 1;
    }

    // The server name is the one on the server's certificate.
    const std::string host = "localhost";
    const std::string port = std::to_string(stack.xmppPort());
    const std::string& user1 = stack.accounts().front();
    const std::string& user2 = stack.accounts().back();
    const orgtest::Member* first = stack.MemberOf(user1);
    const orgtest::Member* second = stack.MemberOf(user2);
    // One line per value: a name never breaks the file.
    auto line = [](const orgtest::Member* m) {
        std::string name = m ? m->name : std::string();
        for (char& c : name)
            if (c == '\n' || c == '\r') c = ' ';
        return name;
    };
    std::ostringstream info;
    info << "host=" << host << "\n"
         << "port=" << port << "\n"
         << "user1=" << user1 << "\n"
         << "user2=" << user2 << "\n"
         << "name1=" << line(first) << "\n"
         << "name2=" << line(second) << "\n"
         << "password=" << options.password << "\n"
         << "ca=" << ca << "\n"
         // The transfer server's orders (tests route faults through it).
         << "http_control=" << std::filesystem::path(stack.http().filesFolder()).parent_path().string()
         << "/control.sock\n"
         << "pid=" << getpid() << "\n";
    const std::string infoFile = folder + "/demo.info";
    if (!WriteInfo(infoFile, info.str())) {
        std::fprintf(stderr, "vantro_demo_server: cannot write %s\n", infoFile.c_str());
        return 1;
    }

    std::cout << "Vantro demo company: " << stack.org().PeopleCount() << " people, servers on loopback\n"
              << "  server:   " << host << "  port " << port << "\n"
              << "  login 1:  " << user1 << "\n"
              << "  login 2:  " << user2 << "\n"
              << "  password: " << options.password << "  (both)\n"
              << "  CA file:  " << ca << "\n"
              << "The client trusts the demo server when its jy.cfg names the CA file: \"ca_file\" in the\n"
              << "\"SYS\" object (scripts/run writes it). Details: " << infoFile << "\n"
              << "Ctrl-C stops every server." << std::endl;

    char signal = 0;
    while (read(g_signalPipe[0], &signal, 1) < 0 && errno == EINTR) {
    }
    std::fprintf(stderr, "vantro_demo_server: stopping the servers\n");
    stack.Stop();
    std::error_code ignored;
    if (temporaryFolder) {
        std::filesystem::remove_all(folder, ignored);
    } else {
        std::filesystem::remove(infoFile, ignored);
        std::filesystem::remove(ca, ignored);
    }
    return 0;
}
