// What a new user does with scripts/run: the demo company (the real
// vantro_demo_server program), two clients prepared by vantro_demo_profile
// and nothing else (the clients trust the demo CA only through jy.cfg), and
// the login, panel and chat pages driven with the same calls the project's
// pages make for what the user types and clicks. Each step checks the
// windows the user would see and what the pages were told.
#include <gtest/gtest.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ClientDriver.h"
#include "DemoFixture.h"
#include "MailKit.h"
#include "TrustSettings.h"

namespace {

using demo::Member;
using demo::ReadText;
using demo::WaitUntil;
using e2e::ClientDriver;

class DemoPages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/vantro-pages-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        s_root = pattern;
        std::string error;
        ASSERT_TRUE(s_server.Start(s_root, &error)) << error;
        s_info = s_server.info();
    }
    static void TearDownTestSuite() {
        // The demo ends cleanly on the signal and takes its files with it.
        EXPECT_EQ(s_server.Stop(), 0) << s_server.Log();
        EXPECT_FALSE(std::filesystem::exists(s_server.folder() + "/demo.info"));
        std::error_code ec;
        if (!::testing::UnitTest::GetInstance()->Failed()) std::filesystem::remove_all(s_root, ec);
    }

    void SetUp() override {
        if (s_info.empty()) GTEST_SKIP() << "no demo server";
    }
    void TearDown() override {
        for (auto& d : drivers_) {
            if (!d || !d->Running()) continue;
            EXPECT_EQ(d->Stop(), 0) << d->Log();
            const std::string log = d->Log();
            EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
            EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
        }
        drivers_.clear();
    }

    static int RunProfile(const std::string& home, std::vector<std::string> args) {
        return s_server.Profile(home, std::move(args));
    }

    // A client as scripts/run starts it: its own folders, its jy.cfg made by
    // vantro_demo_profile, no CA handed over any other way.
    ClientDriver& NewClient(const std::string& user,
                            const std::function<void(const std::string& cfg)>& edit = nullptr) {
        const std::string home = s_root + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + user;
        EXPECT_EQ(RunProfile(home, {"--user", user}), 0) << ReadText(home + "/profile.log");
        if (edit) edit(home + "/data/Vantro/conf/jy.cfg");
        drivers_.push_back(std::make_unique<ClientDriver>(user, home, ""));
        ClientDriver& d = *drivers_.back();
        EXPECT_TRUE(d.Start()) << d.Log();
        return d;
    }

    // The login page as it loads and as the user logs in: it reads the
    // configuration, fills the server and the remembered user from it, and
    // on "Log in" saves the server and logs in with what was typed.
    void TypeLogin(ClientDriver& d, const std::string& user, const std::string& password) {
        ASSERT_GE(d.WaitLoad("login.html"), 0) << d.Log();
        const std::string config = d.Call("login.html", {"get"});
        cJSON* root = cJSON_Parse(config.c_str());
        ASSERT_TRUE(root) << config;
        const cJSON* sys = cJSON_GetArrayItem(cJSON_GetObjectItem(root, "SYS"), 0);
        const std::string address = Member(cJSON_GetObjectItem(sys, "default_address"), "ip");
        const std::string language = Member(sys, "default_language");
        const std::string firstUser = Member(cJSON_GetArrayItem(cJSON_GetObjectItem(root, "USR"), 0), "name");
        cJSON_Delete(root);
        // What the page shows before the user types anything.
        EXPECT_EQ(address, s_info["host"] + ":" + s_info["port"]);
        EXPECT_EQ(firstUser, user);
        EXPECT_EQ(language, "en_us");
        EXPECT_EQ(d.Visible("LoginWnd"), "1");
        const size_t colon = address.rfind(':');
        ASSERT_EQ(d.Call("login.html", {"setsys", address.substr(0, colon), address.substr(colon + 1), language, "0", "0"}),
                  "0");
        d.Call("login.html", {"login", firstUser, password, "", 0, 0, 0, 1, ""});
    }

    // The panel is up: the page got the user, asked for its list (as it
    // does), the panel shows and the login window is gone.
    void WaitForPanel(ClientDriver& d, const std::string& jid) {
        ASSERT_GE(d.WaitTold("jy_index.html", "JyObject_setCurrentUserInfo",
                             [&](const std::string& t) { return t.find(jid) != std::string::npos; }, 90000),
                  0)
            << d.Log();
        d.Call("jy_index.html", {"getHistoryMessage", "ALL"});
        EXPECT_TRUE(WaitUntil([&] { return d.Visible("MainPanelWnd") == "1" && d.Visible("LoginWnd") == "0"; }))
            << "panel " << d.Visible("MainPanelWnd") << ", login " << d.Visible("LoginWnd");
    }

    std::string Jid(const std::string& user) { return user + "@" + s_info["host"]; }

    // The demo's list of every login and name.
    static std::vector<std::pair<std::string, std::string>> People() {
        std::vector<std::pair<std::string, std::string>> people;
        std::istringstream in(ReadText(s_server.folder() + "/people.txt"));
        for (std::string line; std::getline(in, line);) {
            const size_t tab = line.find('\t');
            if (tab != std::string::npos) people.emplace_back(line.substr(0, tab), line.substr(tab + 1));
        }
        return people;
    }

    static std::string s_root;
    static demo::Server s_server;
    static std::map<std::string, std::string> s_info;
    std::vector<std::unique_ptr<ClientDriver>> drivers_;
};

std::string DemoPages::s_root;
demo::Server DemoPages::s_server;
std::map<std::string, std::string> DemoPages::s_info;

// The demo prints what the user needs; the profile names the demo's CA as
// the company's CA in the client's own configuration, readable by the user
// alone.
TEST_F(DemoPages, DemoServerAndProfile) {
    for (const char* key : {"host", "port", "user1", "user2", "password", "ca"}) EXPECT_FALSE(s_info[key].empty()) << key;
    EXPECT_EQ(s_info["host"], "localhost");
    EXPECT_NE(s_info["password"], "open sesame!");  // a fresh one per run
    EXPECT_NE(ReadText(s_info["ca"]).find("BEGIN CERTIFICATE"), std::string::npos);
    const std::string printed = ReadText(s_root + "/demo.log");
    for (const char* key : {"user1", "user2", "password", "ca", "port"})
        EXPECT_NE(printed.find(s_info[key]), std::string::npos) << key << "\n" << printed;

    ClientDriver& d = NewClient(s_info["user1"]);
    const std::string cfg = d.home() + "/data/Vantro/conf/jy.cfg";
    cJSON* root = cJSON_Parse(ReadText(cfg).c_str());
    ASSERT_TRUE(root);
    EXPECT_EQ(Member(cJSON_GetArrayItem(cJSON_GetObjectItem(root, "SYS"), 0), "ca_file"), s_info["ca"]);
    const cJSON* user = cJSON_GetArrayItem(cJSON_GetObjectItem(root, "USR"), 0);
    EXPECT_EQ(Member(user, "name"), s_info["user1"]);
    EXPECT_EQ(Member(user, "password"), "");  // nothing remembered unless asked
    cJSON_Delete(root);
    struct stat st {};
    ASSERT_EQ(stat(cfg.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Where nobody can type (Xvfb): the password is remembered as the login
    // page's "remember password" keeps it (scrambled), with automatic login.
    const std::string other = s_root + "/remembered";
    ASSERT_EQ(RunProfile(other, {"--user", s_info["user2"], "--remember"}), 0) << ReadText(other + "/profile.log");
    root = cJSON_Parse(ReadText(other + "/data/Vantro/conf/jy.cfg").c_str());
    ASSERT_TRUE(root);
    user = cJSON_GetArrayItem(cJSON_GetObjectItem(root, "USR"), 0);
    EXPECT_EQ(Member(user, "name"), s_info["user2"]);
    EXPECT_EQ(Member(user, "select_login"), "1");
    EXPECT_EQ(Member(user, "select_password"), "1");
    EXPECT_FALSE(Member(user, "password").empty());
    EXPECT_EQ(Member(user, "password").find(s_info["password"]), std::string::npos);
    cJSON_Delete(root);
    // A demo's info file is required, and a user with it.
    EXPECT_EQ(RunProfile(other, {}), 2);

    // Every person has a login the client accepts and a readable name.
    const std::vector<std::pair<std::string, std::string>> people = People();
    ASSERT_EQ(people.size(), 50u);
    EXPECT_EQ(people[0].first, s_info["user1"]);
    EXPECT_EQ(people[1], std::make_pair(s_info["user2"], s_info["name2"]));
    for (const auto& [login, name] : people) {
        EXPECT_GE(login.size(), 3u) << login;
        EXPECT_EQ(login.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << login;
        EXPECT_FALSE(name.empty()) << login;
        EXPECT_EQ(name.find_first_of("'\\\"<&"), std::string::npos) << name;
    }
}

// A wrong password: the login page is told "passworderror" with the
// session's count of failed tries (the page turns it into its own words),
// and the user stays on the login window; the right one then logs in. The
// user is the last person of the demo, not one of the two it prints: every
// person logs in with the printed password.
TEST_F(DemoPages, LoginRefusesABadPassword) {
    const std::vector<std::pair<std::string, std::string>> people = People();
    ASSERT_FALSE(people.empty());
    const std::string user = people.back().first;
    ClientDriver& d = NewClient(user);
    TypeLogin(d, user, s_info["password"] + "x");
    if (HasFatalFailure()) return;
    const int told = d.WaitTold("login.html", "passworderror", nullptr, 60000);
    ASSERT_GE(told, 0) << d.Log();
    const std::vector<std::string> report = d.Reports()[size_t(told)];
    ASSERT_GE(report.size(), 4u);
    EXPECT_FALSE(report[3].empty());
    EXPECT_EQ(report[3].find_first_not_of("0123456789"), std::string::npos) << report[3];
    EXPECT_EQ(d.Visible("LoginWnd"), "1");

    d.Call("login.html", {"login", user, s_info["password"], "", 0, 0, 0, 1, ""});
    WaitForPanel(d, Jid(user));
}

// The demo CA is trusted only because jy.cfg names it: a name that is not
// an absolute path is ignored, the server's certificate is then refused and
// the login page says why; nothing logs in.
TEST_F(DemoPages, CaOnlyFromTheConfiguration) {
    const std::string user = s_info["user1"];
    ClientDriver& d = NewClient(user, [](const std::string& cfg) {
        std::string text = ReadText(cfg);
        const std::string key = "\"ca_file\":\t\"";
        const size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << text;
        const size_t end = text.find('"', at + key.size());
        text.replace(at + key.size(), end - at - key.size(), "ca.pem");
        std::ofstream(cfg, std::ios::binary | std::ios::trunc) << text;
    });
    TypeLogin(d, user, s_info["password"]);
    if (HasFatalFailure()) return;
    const int told = d.WaitTold("login.html", "login", nullptr, 60000);
    ASSERT_GE(told, 0) << d.Log();
    const std::vector<std::string> report = d.Reports()[size_t(told)];
    ASSERT_GE(report.size(), 4u);
    EXPECT_EQ(report[3], "-7");  // the certificate was refused
    EXPECT_EQ(d.Visible("LoginWnd"), "1");
    EXPECT_LT(d.WaitTold("jy_index.html", "JyObject_setCurrentUserInfo", nullptr, 100), 0);
}

// Both demo users log in from their login pages; the first opens a chat
// with the second from the panel and sends a message; it arrives in the
// second user's panel, and in the chat page once it is opened from there;
// a second message reaches the open chat page at once.
TEST_F(DemoPages, BothDemoUsersChat) {
    const std::string one = s_info["user1"], two = s_info["user2"];
    ClientDriver& a = NewClient(one);
    ClientDriver& b = NewClient(two);
    TypeLogin(a, one, s_info["password"]);
    TypeLogin(b, two, s_info["password"]);
    if (HasFatalFailure()) return;
    WaitForPanel(a, Jid(one));
    WaitForPanel(b, Jid(two));
    if (HasFatalFailure()) return;

    // The first user searches the second by name (again while the
    // directory is still arriving) and opens the chat from the result.
    const std::string name = s_info["name2"];
    ASSERT_FALSE(name.empty());
    bool found = false;
    for (int tries = 0; tries < 60 && !found; ++tries) {
        const size_t from = a.ReportCount();
        a.Call("jy_index.html", {"getMemberInfoWithLike", name});
        found = a.WaitTold("jy_index.html", "JyObject_setSearchResult",
                           [&](const std::string& t) { return t.find(Jid(two)) != std::string::npos; }, 1000, from) >= 0;
    }
    ASSERT_TRUE(found);
    a.Call("jy_index.html", {"openNewChatWnd", Jid(two)});
    ASSERT_GE(a.WaitLoad("dialog.html"), 0);
    EXPECT_GE(a.WaitTold("dialog.html", "JyDialogObj_setNewMessageCount",
                         [&](const std::string& t) { return t.find(Jid(two)) != std::string::npos; }),
              0);
    EXPECT_TRUE(WaitUntil([&] { return a.Visible("ChatWnd") == "1"; })) << a.Visible("ChatWnd");

    // Typed and sent, as the chat page's "Send" does.
    const std::string first = "Hello from the demo, 你好 <b>one</b>";
    const std::string id = a.Call("dialog.html", {"sendMsgInfo", Jid(one), one, Jid(two), two, "chat", first, "", "", ""});
    ASSERT_FALSE(id.empty());
    ASSERT_NE(id, "-1");
    EXPECT_GE(a.WaitTold("dialog.html", "JyDialogObj_updateMsgStatus",
                         [&](const std::string& t) { return t.find(id) != std::string::npos; }),
              0);

    // The second user's panel lists it; a click opens the chat, whose page
    // loads the conversation with the message in it.
    EXPECT_GE(b.WaitTold("jy_index.html", "JyObject_setNewMessage",
                         [&](const std::string& t) { return t.find("Hello from the demo") != std::string::npos; }),
              0);
    b.Call("jy_index.html", {"openNewChatWnd", Jid(one)});
    ASSERT_GE(b.WaitTold("dialog.html", "JyDialogObj_setNewMessageCount",
                         [&](const std::string& t) { return t.find(Jid(one)) != std::string::npos; }),
              0);
    EXPECT_TRUE(WaitUntil([&] { return b.Visible("ChatWnd") == "1"; }));
    b.Call("dialog.html", {"setCurrentChat", Jid(one)});
    const std::string conversation = b.Call("dialog.html", {"getOneChatInfo", Jid(one), 20});
    EXPECT_NE(conversation.find("Hello from the demo, 你好"), std::string::npos) << conversation;

    // With the chat open, the next message is shown there at once.
    const size_t from = b.ReportCount();
    const std::string second = "and a second line";
    ASSERT_FALSE(a.Call("dialog.html", {"sendMsgInfo", Jid(one), one, Jid(two), two, "chat", second, "", "", ""}).empty());
    EXPECT_GE(b.WaitTold("dialog.html", "JyDialogObj_setNewMessage",
                         [&](const std::string& t) { return t.find(second) != std::string::npos; }, 30000, from),
              0);
}

// A listener on 127.0.0.1 (or another loopback address) and the port;
// closed at the end of the scope.
struct Occupied {
    explicit Occupied(int port, uint32_t host = INADDR_LOOPBACK) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(host);
        listening = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 1) == 0;
    }
    ~Occupied() {
        if (fd >= 0) close(fd);
    }
    int fd = -1;
    bool listening = false;
};

// What a client's mail account does: IMAP over TLS to "localhost" on the
// port, trusting the demo's CA file, logged in with the login and password.
std::string MailboxAnswers(const std::string& ca, int port, const std::string& user, const std::string& password) {
    TrustSetCaFile(ca);
    std::string problem;
    try {
        mailkit::cImap imap("localhost", port, true);
        imap.SetLogin(user, password);
        std::vector<std::string> folders;
        if (!imap.GetFolders(folders) || std::find(folders.begin(), folders.end(), "INBOX") == folders.end())
            problem = "no INBOX";
        imap.Close();
    } catch (const std::exception& e) {
        problem = std::string("failed: ") + e.what();
    }
    TrustSetCaFile("");
    return problem;
}

// The demo started again in its folder (scripts/run, after a Ctrl-C) comes
// back on the ports and with the password of the run before, so clients
// still running for it log in again by themselves and their mail accounts
// still reach their mailboxes; a port taken meanwhile is replaced by
// another, and the demo says so. A folder of an older demo (the XMPP port
// and the password only) still gives both.
TEST(DemoRestart, KeepsItsPortsAndPassword) {
    char pattern[] = "/tmp/vantro-demo-again-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern, folder = root + "/demo";
    const std::vector<std::string> keys = {"port", "http", "imap", "imaps", "pop3", "pop3s", "cloud"};
    // Each run: demo.info, with kept.info's lines as "kept.<key>"; `whileUp`
    // runs while the demo does.
    const auto run = [&](const std::string& log, const std::function<void(std::map<std::string, std::string>&)>&
                                                     whileUp = nullptr) {
        const pid_t pid = demo::Spawn({VANTRO_DEMO_SERVER, "--folder", folder, "--members", "4"}, root + "/" + log);
        std::map<std::string, std::string> info;
        if (pid > 0 && WaitUntil([&] { return !(info = demo::ReadInfo(folder + "/demo.info"))["pid"].empty() &&
                                              info["pid"] == std::to_string(pid); }, 120000)) {
            for (const auto& [key, value] : demo::ReadInfo(folder + "/kept.info")) info["kept." + key] = value;
            if (whileUp) whileUp(info);
            kill(pid, SIGTERM);
            EXPECT_EQ(demo::WaitExit(pid), 0) << ReadText(root + "/" + log);
        } else {
            ADD_FAILURE() << ReadText(root + "/" + log);
            if (pid > 0) {
                kill(pid, SIGKILL);
                demo::WaitExit(pid);
            }
            info.clear();
        }
        return info;
    };
    auto first = run("first.log");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(::access((folder + "/kept.info").c_str(), R_OK), 0);
    struct stat st {};
    ASSERT_EQ(stat((folder + "/kept.info").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "it holds the password";
    // Every port kept is the one given out: the XMPP port, the mail
    // account's, the cloud service's.
    for (const std::string& key : keys) EXPECT_GT(std::atoi(first["kept." + key].c_str()), 0) << key;
    EXPECT_EQ(first["kept.port"], first["port"]);
    EXPECT_EQ(first["kept.imaps"], first["imaps"]);
    EXPECT_EQ(first["cloud"], "https://localhost:" + first["kept.cloud"]);
    EXPECT_EQ(first["kept.password"], first["password"]);

    // The ports of a run are those of the run before, but for one at most
    // that another program on this busy machine took meanwhile (the demo
    // then says so).
    const auto samePorts = [&](const std::map<std::string, std::string>& before,
                               std::map<std::string, std::string>& after, const std::string& log,
                               const std::vector<std::string>& which) {
        const std::string said = ReadText(root + "/" + log);
        int moved = 0;
        for (const std::string& key : which) {
            const std::string last = before.at("kept." + key);
            if (after["kept." + key] == last) continue;
            ++moved;
            EXPECT_NE(said.find("port " + last + " is taken"), std::string::npos) << key << "\n" << said;
        }
        EXPECT_LE(moved, 1) << said;
        EXPECT_EQ(after["kept.port"], after["port"]);
        EXPECT_EQ(after["kept.imaps"], after["imaps"]);
        EXPECT_EQ(after["cloud"], "https://localhost:" + after["kept.cloud"]);
        EXPECT_EQ(after["password"], before.at("password"));
    };

    // Started again: the same ports and password, and the mailbox answers
    // on the port its client keeps.
    std::string mail = "not checked";
    auto second = run("second.log", [&](std::map<std::string, std::string>& info) {
        mail = MailboxAnswers(info["ca"], std::atoi(info["imaps"].c_str()), info["user1"], info["password"]);
    });
    ASSERT_FALSE(second.empty());
    samePorts(first, second, "second.log", keys);
    EXPECT_EQ(mail, "");

    // Other programs listen on the XMPP port and on the mail port (on the
    // mail server's second address only): those two change, the rest stay.
    std::map<std::string, std::string> third;
    {
        Occupied xmpp(std::stoi(second["port"]));
        Occupied imaps(std::stoi(second["imaps"]), INADDR_LOOPBACK + 1);
        ASSERT_TRUE(xmpp.listening && imaps.listening) << errno;
        third = run("third.log", [&](std::map<std::string, std::string>& info) {
            mail = MailboxAnswers(info["ca"], std::atoi(info["imaps"].c_str()), info["user1"], info["password"]);
        });
    }
    ASSERT_FALSE(third.empty());
    EXPECT_NE(third["port"], second["port"]);
    EXPECT_NE(third["imaps"], second["imaps"]);
    samePorts(second, third, "third.log", {"http", "imap", "pop3", "pop3s", "cloud"});
    EXPECT_EQ(mail, "") << "the mail server on its new port, with a CA made for this run";
    const std::string said = ReadText(root + "/third.log");
    EXPECT_NE(said.find("port " + second["port"] + " is taken"), std::string::npos) << said;
    EXPECT_NE(said.find("port " + second["imaps"] + " is taken now; this run's is " + third["imaps"]),
              std::string::npos)
        << said;

    // A folder of an older demo: its port and password are kept (the port
    // while it is free), the other ports are new ones, none said taken.
    {
        std::ofstream old(folder + "/kept.info", std::ios::trunc);
        old << "port=" << third["port"] << "\npassword=" << third["password"] << "\n";
    }
    auto fourth = run("fourth.log");
    ASSERT_FALSE(fourth.empty());
    samePorts(third, fourth, "fourth.log", {"port"});
    for (const std::string& key : keys) EXPECT_GT(std::atoi(fourth["kept." + key].c_str()), 0) << key;
    const std::string told = ReadText(root + "/fourth.log");
    const size_t taken = told.find("is taken");
    EXPECT_EQ(taken, fourth["port"] == third["port"] ? std::string::npos : told.find("port " + third["port"] + " is taken"))
        << told;
    if (taken != std::string::npos) {
        EXPECT_EQ(told.find("is taken", taken + 1), std::string::npos) << told;
    }
    std::error_code ec;
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(root, ec);
}

}  // namespace
