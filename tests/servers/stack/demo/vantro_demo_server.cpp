// The demo company on loopback: every server of the end-to-end stack with a
// small generated organisation of readable people, each with an account,
// for trying the client out. Prints the address, two logins, the password
// (the same for everyone) and the CA the client
// must trust, writes the same as "key=value" lines to an info file, and runs
// until SIGINT or SIGTERM; then every server is stopped by pid.
//
//   vantro_demo_server [--folder DIR] [--members N] [--password TEXT]
//                      [--port N] [--control SOCKET]
//
// The folder (made when missing, temporary by default) receives "ca.pem"
// (the XMPP server's CA and the mail server's), "demo.info", "people.txt"
// (every login and name) and "names.txt" (every name of the organisation:
// units, departments, levels, posts). The password is a fresh random one
// unless given: the servers are on loopback, but another user of the
// computer could reach them too. Each account's mailbox is roamed to its
// client as a mail account.
//
// A demo started again in the same folder keeps the password and every
// port a client keeps of the run before ("kept.info": XMPP, HTTP, the mail
// server's IMAP, IMAPS, POP3 and POP3S, the cloud service), so that clients
// still running for it log in again by themselves and their mail accounts
// still reach their mailboxes; a port only while it is free (the output then
// says which one changed and what that means). --port and --password choose
// instead.
//
// --control makes a Unix socket (mode 0600) for tests, one order a
// connection, answered "ok" or "error <reason>":
//   deliver <to> <from> <file>  the message stanza in the file handed to a
//                               session (full JID) or to every session of a
//                               bare JID, sent by <from> ("-": no sender)
//   mail <user> <file>          the message (RFC 5322) in the file put into
//                               the user's mailbox
//   push - <file>               the cloud service's next answers to the
//                               pushed-message request: the file's text
//   kick <user> <file>          the server closes the user's streams and
//                               closes every new one for as many seconds as
//                               the file says (the server away for the user)
//
// Beside the company's servers the demo runs the maker's cloud service (an
// HTTPS server with the XMPP server's certificate, "cloud=" in the info
// file; it pushes nothing until told to) and the administrator account
// "opsroot" (the same password, typed as it is; two accounts are locked).
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

std::string ReadFile(const std::string& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    *ok = in.is_open();
    std::ostringstream text;
    if (*ok) text << in.rdbuf();
    return text.str();
}

// Whether a server could listen on the loopback port now (nothing does);
// with `second` on 127.0.0.2 as well (the mail server listens there too).
bool LoopbackPortFree(int port, bool second = false) {
    for (const uint32_t host : {INADDR_LOOPBACK, INADDR_LOOPBACK + 1}) {
        if (host != INADDR_LOOPBACK && !second) break;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(host);
        const bool free = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (!free) return false;
    }
    return true;
}

// A free loopback port of the kernel's choice that is none of `taken`; 0
// when none is found.
int FreshLoopbackPort(const std::set<int>& taken, bool second) {
    for (int tries = 0; tries < 100; ++tries) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        close(fd);
        if (port > 0 && !taken.count(port) && LoopbackPortFree(port, second)) return port;
    }
    return 0;
}

// A port that clients keep (in jy.cfg, in their mail accounts, in what the
// servers handed them): its line in kept.info and what the output calls it.
struct KeptPort {
    const char* key;
    const char* what;
    const char* lost;   // what points at nothing when it changes
    bool second;        // the server listens on 127.0.0.2 too
    int* port;          // the server's port to be (0: not chosen yet)
    int last = 0;       // the last run's, taken by now
};

// A listening Unix socket only this user can reach; -1 on failure.
int Listen(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    unlink(path.c_str());
    const mode_t old = umask(0077);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    umask(old);
    if (!bound || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

constexpr const char* kAdministrator = "opsroot";
constexpr const char* kPushPath = "/VantroPushMsgServlet";

// One order of the control socket; its answer line.
std::string Obey(TestStack& stack, HttpTestServer& cloud, const std::string& line) {
    std::istringstream in(line);
    std::string verb, who, from, file;
    in >> verb >> who;
    if (verb == "deliver") in >> from;
    in >> file;
    if (file.empty() || (verb != "deliver" && verb != "mail" && verb != "push" && verb != "kick"))
        return "error unknown order";
    bool ok = false;
    const std::string content = ReadFile(file, &ok);
    if (!ok || content.empty()) return "error cannot read " + file;
    if (verb == "kick") {
        const auto& accounts = stack.accounts();
        if (std::find(accounts.begin(), accounts.end(), who) == accounts.end() ||
            content.find_first_not_of("0123456789\n") != std::string::npos)
            return "error no such kick";
        const std::string reply = stack.Control("localhost", "set",
                                                "<kick xmlns='urn:vantro:test' user='" + who + "' condition='' refuse='" +
                                                    std::to_string(std::atoi(content.c_str())) + "'/>");
        return reply.find("result") != std::string::npos ? "ok" : "error the server did not kick " + who;
    }
    if (verb == "push") {
        HttpTestServer::Answer answer;
        answer.body = content;
        answer.headers = {{"Content-Type", "application/json"}};
        return cloud.Route(kPushPath, {answer}) ? "ok" : "error the cloud service does not answer";
    }
    if (verb == "deliver") {
        if (from == "-") from.clear();
        return stack.Deliver(who, from, content) ? "ok" : "error not delivered";
    }
    DovecotServer* mail = stack.dovecot();
    const auto& accounts = stack.accounts();
    if (!mail || std::find(accounts.begin(), accounts.end(), who) == accounts.end()) return "error no mailbox " + who;
    return mail->Deliver(who, content) ? "ok" : "error not delivered";
}

// Reads one order line from a new connection and answers it.
void Serve(TestStack& stack, HttpTestServer& cloud, int listener) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // A test that never finishes its line does not hold the demo up for long.
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string line;
    char c;
    while (line.size() < 4096 && read(fd, &c, 1) == 1 && c != '\n') line += c;
    const std::string answer = Obey(stack, cloud, line) + "\n";
    if (write(fd, answer.data(), answer.size()) < 0) {
    }
    close(fd);
}

// Written beside, then renamed into place; readable by this user only.
bool WriteFileAtomically(const std::string& path, const std::string& text) {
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
            std::printf("usage: vantro_demo_server [--folder DIR] [--members N] [--password TEXT] [--port N]"
                        " [--control SOCKET]\n");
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
    // Every person of the demo company has an account, with a readable
    // name and login (a chat opens only for a login of three letters or
    // more; every demo login is longer); the first ten are friends.
    options.accounts = options.members;
    options.friends = 10;
    // A large company's groups and roamed mailboxes hold its first people
    // (one request each to seed them).
    options.seeded = 200;
    options.readableNames = true;
    options.roamMail = true;
    // A server with every feature (recall, withdrawal, removal, temporary
    // group members) whose group service tells members of changes.
    options.funcVersion = "9";
    options.announce = true;
    // What the last run in this folder used (none in a new folder); a file
    // of an older demo holds the XMPP port and the password only.
    const std::string keptFile = folder + "/kept.info";
    std::map<std::string, std::string> kept;
    {
        bool read = false;
        std::istringstream in(temporaryFolder ? std::string() : ReadFile(keptFile, &read));
        std::string line;
        while (std::getline(in, line)) {
            const size_t equals = line.find('=');
            if (equals != std::string::npos) kept[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    const std::string keptPort = kept["port"], keptPassword = kept["password"];
    options.password = Option(argc, argv, "--password", keptPassword.empty() ? RandomPassword() : keptPassword);
    if (options.password.empty()) {
        std::fprintf(stderr, "vantro_demo_server: no password\n");
        return 1;
    }
    const std::string askedPort = Option(argc, argv, "--port");
    if (!askedPort.empty()) {
        options.xmppPort = std::atoi(askedPort.c_str());
        if (options.xmppPort <= 0 || options.xmppPort > 65535 || !LoopbackPortFree(options.xmppPort)) {
            std::fprintf(stderr, "vantro_demo_server: --port %s is no free port\n", askedPort.c_str());
            return 2;
        }
    }
    // Every port a client keeps is the last run's again while it is free;
    // the others are chosen here, apart from those, before any server starts.
    int cloudPort = 0;
    const char* mailLost = "a mail account that names it (each client has the demo's own) must be set to the new\n"
                           "   port in the client's settings, under Mail";
    KeptPort ports[] = {
        {"port", "", "", false, &options.xmppPort},
        {"http", "HTTP", "the addresses clients have from the last run (OA pages, photos, files)\n   point at nothing", false,
         &options.httpPort},
        {"imap", "mail (IMAP)", mailLost, true, &options.imapPort},
        {"imaps", "mail (IMAP over TLS)", mailLost, true, &options.imapsPort},
        {"pop3", "mail (POP3)", mailLost, true, &options.pop3Port},
        {"pop3s", "mail (POP3 over TLS)", mailLost, true, &options.pop3sPort},
        {"cloud", "cloud service", "clients still running for the last run lose the cloud service\n   until they are "
                                   "started again", false, &cloudPort},
    };
    std::set<int> chosen;
    if (options.xmppPort > 0) chosen.insert(options.xmppPort);
    for (KeptPort& k : ports) {
        const std::string text = kept[k.key];
        if (*k.port > 0 || text.empty()) continue;
        const int last = std::atoi(text.c_str());
        if (last > 0 && last <= 65535 && !chosen.count(last) && LoopbackPortFree(last, k.second)) {
            *k.port = last;
            chosen.insert(last);
        } else {
            k.last = last > 0 ? last : -1;
        }
    }
    for (KeptPort& k : ports) {
        if (*k.port > 0) continue;
        *k.port = FreshLoopbackPort(chosen, k.second);
        if (*k.port == 0) {
            std::fprintf(stderr, "vantro_demo_server: no free loopback port\n");
            return 1;
        }
        chosen.insert(*k.port);
    }
    const bool portTaken = ports[0].last != 0;  // the last run's XMPP port, taken by now

    std::fprintf(stderr, "vantro_demo_server: starting the servers...\n");
    TestStack stack(options);
    if (!stack.Start()) {
        std::fprintf(stderr, "vantro_demo_server: %s\n", stack.error().c_str());
        return 1;
    }
    // Notices reach their audience (and their withdrawals follow) as the
    // company's notice service hands them out, each with an id of its own.
    if (stack.Control("notice.localhost", "set", "<notice xmlns='urn:vantro:test' deliver='1' noticeid='*'/>")
            .find("type='result'") == std::string::npos) {
        std::fprintf(stderr, "vantro_demo_server: the notice service does not answer\n");
        return 1;
    }
    // The client trusts one CA file: both servers' CAs in it.
    const std::string ca = folder + "/ca.pem";
    bool xmppCa = false, mailCa = true;
    std::string cas = ReadFile(stack.caFile(), &xmppCa) + "\n";
    if (stack.dovecot()) cas += ReadFile(stack.dovecot()->caFile(), &mailCa);
    if (!xmppCa || !mailCa || !WriteFileAtomically(ca, cas)) {
        std::fprintf(stderr, "vantro_demo_server: cannot write the CAs to %s\n", ca.c_str());
        return 1;
    }

    // The group service tells the members of a group what changes and
    // knows the departments (for their groups), as a company's does.
    auto attr = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '&') out += "&amp;";
            else if (c == '<') out += "&lt;";
            else if (c == '\'') out += "&apos;";
            else out += c;
        }
        return out;
    };
    std::vector<std::string> groupOrders;
    for (const orgtest::Node* dept : stack.org().Departments()) {
        std::string members;
        for (const orgtest::Member* m : stack.org().MembersOf(dept->id)) members += (members.empty() ? "" : ",") + m->jid;
        groupOrders.push_back("action='dept' id='" + attr(dept->id) + "' name='" + attr(dept->name) + "' members='" +
                              attr(members) + "'");
    }
    for (const std::string& order : groupOrders) {
        if (stack.Control("group.localhost", "set", "<groupctl xmlns='urn:vantro:test' " + order + "/>")
                .find("result") == std::string::npos) {
            std::fprintf(stderr, "vantro_demo_server: the group service does not answer\n");
            return 1;
        }
    }

    // The administrator logs in with the password as typed (the account
    // service names its JID); two accounts are locked for its console.
    auto dept = [&](const orgtest::Member* m) {
        const orgtest::Node* n = m ? stack.org().FindNode(m->dept) : nullptr;
        return n ? attr(n->name) : std::string();
    };
    std::string locked;
    for (size_t i = 2; i < 4 && i < stack.accounts().size(); ++i) {
        const orgtest::Member* m = stack.MemberOf(stack.accounts()[i]);
        locked += "<locked jid='" + attr(stack.Jid(stack.accounts()[i])) + "' name='" + attr(m ? m->name : "") +
                  "' dep='" + dept(m) + "' locktime='2026-01-0" + std::to_string(i) + " 09:30'/>";
    }
    const std::string t = "xmlns='urn:vantro:test'";
    if (!stack.prosody().AddUsers({{kAdministrator, options.password}}) ||
        stack.Control("localhost", "set", "<account " + t + " user='" + std::string(kAdministrator) + "' jid='" +
                                             stack.Jid(kAdministrator) + "' func_version='7'/>")
                .find("result") == std::string::npos ||
        stack.Control("localhost", "set", "<access " + t + " clear='1'>" + locked + "</access>").find("result") ==
            std::string::npos) {
        std::fprintf(stderr, "vantro_demo_server: the administrator account could not be made\n");
        return 1;
    }

    // The maker's cloud service, over TLS with the XMPP server's certificate
    // (the client trusts it already).
    HttpTestServer cloud(HttpTestServer::Options{stack.caFile(), stack.prosody().folder() + "/key.pem", cloudPort});
    if (!cloud.Start()) {
        std::fprintf(stderr, "vantro_demo_server: the cloud service: %s\n", cloud.error().c_str());
        return 1;
    }
    std::string cloudUrl = cloud.Url("");
    while (!cloudUrl.empty() && cloudUrl.back() == '/') cloudUrl.pop_back();

    // The server name is the one on the server's certificate.
    const std::string host = "localhost";
    const std::string port = std::to_string(stack.xmppPort());
    // Each port as its server listens on it (the mail server's only when it runs).
    std::ostringstream keep;
    keep << "port=" << port << "\npassword=" << options.password << "\nhttp=" << stack.http().port() << "\n";
    if (DovecotServer* mail = stack.dovecot())
        keep << "imap=" << mail->imapPort() << "\nimaps=" << mail->imapsPort() << "\npop3=" << mail->pop3Port()
             << "\npop3s=" << mail->pop3sPort() << "\n";
    keep << "cloud=" << cloud.port() << "\n";
    if (!WriteFileAtomically(keptFile, keep.str())) {
        std::fprintf(stderr, "vantro_demo_server: cannot write %s\n", keptFile.c_str());
        return 1;
    }
    const std::string& user1 = stack.accounts().at(0);
    const std::string& user2 = stack.accounts().at(1);
    const orgtest::Member* first = stack.MemberOf(user1);
    const orgtest::Member* second = stack.MemberOf(user2);
    // One line per value: a name never breaks the file.
    auto line = [](const orgtest::Member* m) {
        std::string name = m ? m->name : std::string();
        for (char& c : name)
            if (c == '\n' || c == '\r') c = ' ';
        return name;
    };
    // The second user's department and the nodes above it, from its unit
    // down (ids, comma-separated): where a test finds it in a tree.
    std::string dept2, chain2;
    if (const orgtest::Node* dept = second ? stack.org().FindNode(second->dept) : nullptr) {
        dept2 = dept->name;
        for (char& c : dept2)
            if (c == '\n' || c == '\r') c = ' ';
        std::vector<const orgtest::Node*> above;
        for (const orgtest::Node& n : stack.org().nodes)
            if (n.path != "0000" && !n.path.empty() && dept->path.compare(0, n.path.size(), n.path) == 0)
                above.push_back(&n);
        std::sort(above.begin(), above.end(),
                  [](const orgtest::Node* a, const orgtest::Node* b) { return a->path.size() < b->path.size(); });
        for (const orgtest::Node* n : above) chain2 += (chain2.empty() ? "" : ",") + n->id;
    }
    std::ostringstream info;
    info << "host=" << host << "\n"
         << "port=" << port << "\n"
         << "user1=" << user1 << "\n"
         << "user2=" << user2 << "\n"
         << "name1=" << line(first) << "\n"
         << "name2=" << line(second) << "\n"
         << "dept2=" << dept2 << "\n"
         << "dept2chain=" << chain2 << "\n"
         << "password=" << options.password << "\n"
         << "ca=" << ca << "\n"
         << "imaps=" << (stack.dovecot() ? std::to_string(stack.dovecot()->imapsPort()) : std::string()) << "\n"
         // The transfer server's orders (tests route faults through it).
         << "http_control=" << std::filesystem::path(stack.http().filesFolder()).parent_path().string()
         << "/control.sock\n"
         << "admin=" << kAdministrator << "\n"
         << "cloud=" << cloudUrl << "\n"
         << "pid=" << getpid() << "\n";
    // Every login and its name, one person a line.
    std::ostringstream people;
    for (const std::string& login : stack.accounts()) people << login << "\t" << line(stack.MemberOf(login)) << "\n";
    // Every name of the organisation (units, departments, levels, posts),
    // one a line: the texts a client shows as the server sent them.
    std::set<std::string> orgNames;
    for (const orgtest::Node& n : stack.org().nodes) orgNames.insert(n.name);
    for (const orgtest::Level& l : stack.org().levels) orgNames.insert(l.name);
    for (const orgtest::Member& m : stack.org().members) orgNames.insert({m.unitName, m.deptName, m.levelName, m.postName});
    std::string names;
    for (const std::string& n : orgNames) names += n + "\n";
    const std::string peopleFile = folder + "/people.txt";
    const std::string namesFile = folder + "/names.txt";
    const std::string infoFile = folder + "/demo.info";
    if (!WriteFileAtomically(peopleFile, people.str()) || !WriteFileAtomically(namesFile, names) ||
        !WriteFileAtomically(infoFile, info.str())) {
        std::fprintf(stderr, "vantro_demo_server: cannot write %s\n", infoFile.c_str());
        return 1;
    }

    // The other ports of the last run that are taken now, and what that means.
    std::string otherTaken;
    for (const KeptPort& k : ports) {
        if (k.last == 0 || &k == &ports[0]) continue;
        otherTaken += "  (the last run's " + std::string(k.what) + " port " +
                      (k.last > 0 ? std::to_string(k.last) : std::string("?")) + " is taken now; this run's is " +
                      std::to_string(*k.port) + ":\n   " + k.lost + ")\n";
    }
    std::cout << "Vantro demo company: " << stack.org().PeopleCount() << " people, servers on loopback\n"
              << "  server:   " << host << "  port " << port << "\n"
              << (portTaken ? "  (the last run's port " + keptPort + " is taken now: clients still running for that run\n"
                              "  cannot reach this one; end them and start them again)\n"
                            : std::string())
              << otherTaken
              << "  login 1:  " << user1 << "  (" << line(first) << ")\n"
              << "  login 2:  " << user2 << "  (" << line(second) << ")\n"
              << "  password: " << options.password << "  (every login; all " << stack.accounts().size()
              << " are in " << peopleFile << ")\n"
              << "  CA file:  " << ca << "\n"
              << "  administrator: " << kAdministrator << "  (the same password)\n"
              << "The client trusts the demo server when its jy.cfg names the CA file: \"ca_file\" in the\n"
              << "\"SYS\" object (scripts/run writes it). Details: " << infoFile << "\n"
              << "A standard XMPP client is refused with this password: as a company's server does, the\n"
              << "accounts hold the digest the client logs in with (base64 of SHA-1 of the login followed\n"
              << "by SHA-1 of the password); such a client must be given that digest as its password.\n"
              << "Ctrl-C stops every server." << std::endl;

    const std::string control = Option(argc, argv, "--control");
    const int listener = control.empty() ? -1 : Listen(control);
    if (!control.empty() && listener < 0) {
        std::fprintf(stderr, "vantro_demo_server: cannot listen on %s\n", control.c_str());
        stack.Stop();
        return 1;
    }
    for (;;) {
        pollfd waits[2] = {{g_signalPipe[0], POLLIN, 0}, {listener, POLLIN, 0}};
        if (poll(waits, listener >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (waits[0].revents) break;
        if (waits[1].revents & POLLIN) Serve(stack, cloud, listener);
    }
    if (listener >= 0) {
        close(listener);
        unlink(control.c_str());
    }
    std::fprintf(stderr, "vantro_demo_server: stopping the servers\n");
    cloud.Stop();
    stack.Stop();
    std::error_code ignored;
    if (temporaryFolder) {
        std::filesystem::remove_all(folder, ignored);
    } else {
        std::filesystem::remove(infoFile, ignored);
        std::filesystem::remove(peopleFile, ignored);
        std::filesystem::remove(namesFile, ignored);
        std::filesystem::remove(ca, ignored);
    }
    return 0;
}
