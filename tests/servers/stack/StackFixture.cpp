/*
 * Brings up a small company of servers and fills it with matching data. The constructor only
 * generates the organisation and picks logins and group JIDs; Start() writes the organisation
 * file, then starts HTTP, dovecot if wanted, and prosody. Prosody comes last because the seeding
 * hands it the addresses of the others. Seeding goes through one control account, whose IQs are
 * sent one at a time and must each be answered with a result. The first failure ends the start and
 * leaves its reason in m_error. Restarts use the same login and seeding steps again.
 */
#include "StackFixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Codecs.h"
#include "ShellHelpers.h"
#include "WirelinkTestSupport.h"

namespace {

// An attribute value in single quotes.
std::string Attr(const std::string& text) {
    // Works on one input character at a time, so the "&" of an inserted entity is not escaped
    // again: "a&'b" becomes "a&amp;&apos;b". Bytes of UTF-8 text pass unchanged.
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\'': out += "&apos;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

TestStack::TestStack() : TestStack(Options()) {}

TestStack::TestStack(const Options& options) : m_options(options) {
    char pattern[] = "/tmp/vantro-stack-XXXXXX";
    if (mkdtemp(pattern)) m_dir = pattern;
    orgtest::Spec spec;
    spec.seed = options.seed;
    // At least as many people as accounts, and never under two, so that the logins below can be
    // drawn from the organisation. The default 200 people give 200 / 25 = 8 departments; 100
    // people would give 4, which the clamp raises to 6.
    spec.people = std::max(options.members, std::max(options.accounts, 2));
    spec.units = 3;
    spec.departments = std::clamp(spec.people / 25, 6, 5000);
    spec.user = "alice";
    spec.readable = options.readableNames;
    m_org = orgtest::Org::Generate(spec);
    // The first people, in order ("alice" first); a person's second posts
    // are rows of the same login.
    for (const orgtest::Member& m : m_org.members) {
        if (int(m_accounts.size()) >= options.accounts) break;
        if (std::find(m_accounts.begin(), m_accounts.end(), m.memberId) == m_accounts.end())
            m_accounts.push_back(m.memberId);
    }
    // The part after the "@" has to match the group component that Start() configures and Seed()
    // addresses.
    for (size_t i = 0; i < 2; ++i) m_groups.push_back("stackgroup" + std::to_string(i + 1) + "@group.localhost");
}

TestStack::~TestStack() {
    Stop();
    if (!m_dir.empty() && !std::getenv("VANTRO_KEEP_STACK")) {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
}

std::string TestStack::GroupName(size_t index) { return "项目组" + std::to_string(index + 1); }

// Someone with several posts has several rows, and only the "Main" one counts. Null when there is
// none: Start() then writes no own row, and Seed() uses the login as the name.
const orgtest::Member* TestStack::MemberOf(const std::string& account) const {
    for (const auto& m : m_org.members)
        if (m.memberId == account && m.postType == "Main") return &m;
    return nullptr;
}

int TestStack::xmppPort() const { return m_prosody ? m_prosody->port() : 0; }

std::string TestStack::caFile() const { return m_prosody ? m_prosody->certificatePath() : std::string(); }

bool TestStack::Start() {
    // The constructor has no way to report a failed mkdtemp, so it shows up here.
    if (m_dir.empty()) {
        m_error = "no temporary folder";
        return false;
    }
    // The organisation file: every account gets its own rows.
    const std::string orgFile = m_dir + "/org.txt";
    if (!m_org.Write(orgFile)) {
        m_error = "cannot write the organisation";
        return false;
    }
    {
        // Append mode, since the organisation just written to this file must stay in front of the
        // added rows.
        std::ofstream out(orgFile, std::ios::app | std::ios::binary);
        // Starts at 1: the first account gets no extra row here. The blank Org carries nothing but
        // the login, so OwnLine() can write for another user while m_org stays as generated.
        for (size_t i = 1; i < m_accounts.size(); ++i) {
            orgtest::Org own;
            own.user = m_accounts[i];
            if (const orgtest::Member* m = MemberOf(m_accounts[i])) out << own.OwnLine(*m) << "\n";
        }
        if (!out.flush()) {
            m_error = "cannot write the organisation";
            return false;
        }
    }

    HttpTestServer::Options web;
    web.port = m_options.httpPort;
    // Has to run before prosody is seeded, because Seed() passes this server's port and URLs on to
    // it.
    m_http = std::make_unique<HttpTestServer>(web);
    if (!m_http->Start()) {
        m_error = "HTTP test server: " + m_http->error();
        return false;
    }
    // Transfers: what is uploaded is served for download.
    if (!m_http->Mirror("/up/", "/down/")) {
        m_error = "HTTP test server refused the mirror";
        return false;
    }
    // The OA system answers under its address (the address test reaches it).
    HttpTestServer::Answer oa;
    oa.body = "<html><body>OA</body></html>";
    oa.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    if (!m_http->Route("/oa/", {oa}, true)) {
        m_error = "HTTP test server refused the OA route";
        return false;
    }

    if (m_options.dovecot) {
        DovecotServer::Options mail;
        mail.imapPort = m_options.imapPort;
        mail.imapsPort = m_options.imapsPort;
        mail.pop3Port = m_options.pop3Port;
        mail.pop3sPort = m_options.pop3sPort;
        m_dovecot = std::make_unique<DovecotServer>(mail);
        // The mail server gets the password as typed, while prosody below gets the digest made
        // from it.
        for (const std::string& a : m_accounts) m_dovecot->AddUser(a, m_options.password);
        if (!m_dovecot->Start()) {
            m_error = "dovecot: " + m_dovecot->error();
            return false;
        }
    }

    ProsodyServer::Options o;
    o.port = m_options.xmppPort;
    o.tls = true;
    // vantro_keep: what a client had not acknowledged when its session ended
    // comes again at its next login.
    o.hostModules = {"vantro_chat", "vantro_filetrans", "vantro_friends", "vantro_photo", "vantro_keep"};
    o.hostSettings = {"vantro_account_generic = true",
                      "vantro_account_func_version = \"" + m_options.funcVersion + "\""};
    o.components = {{"group.localhost", {"vantro_chat", "vantro_group"}},
                    {"filetrans.localhost", {"vantro_filetrans"}},
                    {"notice.localhost", {"vantro_notice"}}};
    m_prosody = std::make_unique<ProsodyServer>(o);
    // The server keeps the digest the client derives from the typed password.
    std::vector<std::pair<std::string, std::string>> users;
    // The login is an input of the digest, so it is made for each account and not once for all.
    for (const std::string& a : m_accounts) users.emplace_back(a, MakePasswordDigest(m_options.password, "utf8", a));
    if (!m_prosody->AddUsers(users)) {
        m_error = "cannot register the accounts";
        return false;
    }
    // Registered with the plain text "control", because the TestPeer in StartProsody() logs in
    // with exactly that and not with a digest.
    if (!m_prosody->AddUser(kControlAccount, "control")) {
        m_error = "cannot register the control account";
        return false;
    }
    return StartProsody();
}

// Shared by the first start and both restarts. The order matters: the port must accept before the
// control peer can log in, and Seed() needs that session because Control() sends through it. The
// accounts are not registered again here, as they are already in the server's data folder.
bool TestStack::StartProsody() {
    if (!m_prosody->Start()) {
        m_error = "prosody: " + m_prosody->error();
        return false;
    }
    m_control = std::make_unique<TestPeer>(kControlAccount, "control", m_prosody->port(), "stack");
    m_control->setTls(gloox::TLSRequired);  // the server requires encryption
    if (!m_control->Login()) {
        m_error = "the control account could not log in:\n" + m_prosody->Log();
        return false;
    }
    return Seed();
}

// The answer is matched by id, and m_requests keeps counting across restarts, so an id is not used
// twice: "stack1", "stack2" and so on. The arguments go into the XML as they are, so callers
// escape values with Attr() first. Without a control session the result is empty, just as after a
// time-out.
std::string TestStack::Control(const std::string& to, const std::string& type, const std::string& child,
                               int timeoutMs) {
    if (!m_control) return std::string();
    const std::string id = "stack" + std::to_string(++m_requests);
    return m_control->Request("<iq type='" + type + "' to='" + to + "' id='" + id + "'>" + child + "</iq>", id,
                              timeoutMs);
}

bool TestStack::Deliver(const std::string& to, const std::string& from, const std::string& message) {
    const std::string answer = Control("localhost", "set",
                                       "<deliver xmlns='urn:vantro:test' to='" + Attr(to) + "' from='" + Attr(from) +
                                           "'>" + message + "</deliver>");
    // Either quote style may come back, so both are looked for. An empty answer holds neither and
    // counts as a failure.
    return answer.find("type='result'") != std::string::npos || answer.find("type=\"result\"") != std::string::npos;
}

bool TestStack::Seed() {
    // Puts the server's whole answer into m_error; nothing after "failed:" means that no answer
    // came.
    auto ok = [&](const std::string& answer, const char* what) {
        if (answer.find("type='result'") != std::string::npos || answer.find("type=\"result\"") != std::string::npos)
            return true;
        m_error = std::string("seeding ") + what + " failed: " + answer;
        return false;
    };
    const std::string t = "xmlns='urn:vantro:test'";
    // A large organisation on a busy machine takes the server a while.
    if (!ok(Control("localhost", "set", "<orgload " + t + " file='" + Attr(m_dir + "/org.txt") + "'/>", 300000),
            "organisation"))
        return false;
    // OA addresses and the transfer and photo services point at the HTTP server.
    if (!ok(Control("localhost", "set", "<orgurl " + t + " httpurl='" + Attr(m_http->Url("/oa/")) + "'/>"), "OA address"))
        return false;
    if (!ok(Control("localhost", "set", "<filetrans " + t + " port='" + std::to_string(m_http->port()) + "' clear='1'/>"),
            "transfers"))
        return false;
    if (!ok(Control("localhost", "set", "<photoctl " + t + " action='base' url='" + Attr(m_http->Url("/photo")) + "'/>"),
            "photos"))
        return false;
    // Two groups of every account (the first account created them), known to
    // the group service by their JIDs (as it names the groups it makes) and
    // to the chat copy on the component.
    std::vector<std::string> seeded = m_accounts;
    // A negative number or one not below the account count keeps them all; with 5 accounts, 2
    // keeps the first two and 0 leaves the groups without members. The same list decides who roams
    // a mailbox.
    if (m_options.seeded >= 0 && size_t(m_options.seeded) < seeded.size()) seeded.resize(size_t(m_options.seeded));
    for (size_t g = 0; g < m_groups.size(); ++g) {
        const std::string& id = m_groups[g];
        if (!ok(Control("group.localhost", "set",
                        "<groupctl " + t + " action='group' id='" + id + "' name='" + Attr(GroupName(g)) +
                            "' type='4' creator='" + Jid(m_accounts[0]) + "' use='yes'/>"),
                "a group"))
            return false;
        // Collected in the same loop that tells the group service about each member, so both sides
        // end up with the same JIDs. The chat side gets the whole list in one request after the
        // loop.
        std::string members = "<members " + t + " group='" + m_groups[g] + "'>";
        for (const std::string& a : seeded) {
            const orgtest::Member* m = MemberOf(a);
            if (!ok(Control("group.localhost", "set",
                            "<groupctl " + t + " action='member' group='" + id + "' jid='" + Jid(a) + "' name='" +
                                Attr(m ? m->name : a) + "' temp='0' use='yes'/>"),
                    "a group member"))
                return false;
            members += "<member>" + Jid(a) + "</member>";
        }
        if (!ok(Control("localhost", "set", members + "</members>"), "group chat members")) return false;
    }
    if (m_options.announce && !ok(Control("group.localhost", "set", "<groupctl " + t + " action='announce' on='1'/>"),
                                  "group announcements"))
        return false;
    // Friends: every account (of the first ones) has the others in one
    // friend group.
    std::vector<std::string> friends = m_accounts;
    if (m_options.friends >= 0 && size_t(m_options.friends) < friends.size()) friends.resize(size_t(m_options.friends));
    // The number of requests grows with the square: n friends need n groups and n * (n - 1)
    // entries, so 4 take 16 requests and 100 take 10000, each waiting for its answer. The friends
    // option limits this for large stacks.
    for (const std::string& a : friends) {
        if (!ok(Control("localhost", "set",
                        "<friendsctl " + t + " user='" + a + "' action='group' id='fg1' name='" + Attr("同事") +
                            "' so='1' use='yes'/>"),
                "a friend group"))
            return false;
        for (const std::string& other : friends) {
            if (other == a) continue;
            const orgtest::Member* m = MemberOf(other);
            if (!ok(Control("localhost", "set",
                            "<friendsctl " + t + " user='" + a + "' action='member' jid='" + Jid(other) +
                                "' gi='fg1' n='" + Attr(m ? m->name : other) + "' ty='in' s='0' use='yes'/>"),
                    "a friend"))
                return false;
        }
    }
    // Mail accounts, as a client that saved one roams it ("Email&" and the
    // address; the password in Base64).
    if (m_options.roamMail && m_dovecot) {
        for (const std::string& a : seeded) {
            // pop3_port carries the IMAPS port, in keeping with use_imap and use_ssl both being
            // "1". Base64 also keeps quotes and backslashes of a password out of the JSON. Attr()
            // below turns the JSON's own quotes into entities, so it fits into one attribute.
            const std::string account =
                "{\"MSG\":{\"user_name\":\"" + a + "\",\"password\":\"" + Base64Encode(m_options.password) +
                "\",\"pop3_addr\":\"localhost\",\"pop3_port\":\"" + std::to_string(m_dovecot->imapsPort()) +
                "\",\"smtp_addr\":\"\",\"stmp_port\":\"\",\"alias\":\"" + a +
                "\",\"use_ssl\":\"1\",\"in_use\":\"1\",\"use_imap\":\"1\",\"recv_days\":\"7\","
                "\"use_encrypt\":\"1\"}}";
            if (!ok(Control("localhost", "set",
                            "<setting " + t + " user='" + a + "'><s K='" + Attr("Email&" + a) + "' V='" + Attr(account) +
                                "'/></setting>"),
                    "a mail account"))
                return false;
        }
    }
    return true;
}

// Needs an earlier Start() that got as far as making m_prosody. The control session is dropped
// first, as its connection would not survive the kill; the port stays because the same
// ProsodyServer object is started again.
bool TestStack::RestartProsody() {
    m_control.reset();
    if (m_prosody->Running()) m_prosody->Kill();
    return StartProsody();
}

void TestStack::StopProsody() {
    m_control.reset();
    m_prosody->Stop();
}

// If prosody is still running, its Start() returns at once, and only the control login and the
// seeding are repeated.
bool TestStack::StartProsodyAgain() {
    m_control.reset();
    return StartProsody();
}

// Also called by the destructor, perhaps after a Start() that failed halfway, hence the null
// checks. The server objects are kept, so ports and paths can still be read afterwards.
void TestStack::Stop() {
    m_control.reset();
    if (m_prosody) m_prosody->Stop();
    if (m_http) m_http->Stop();
    if (m_dovecot) m_dovecot->Stop();
}

std::string TestStack::PasswordDigest(const std::string& login) const {
    return MakePasswordDigest(m_options.password, "utf8", login);
}

// False before Start() has made prosody. The login is not added to m_accounts, so a later seeding
// gives it no groups or friends.
bool TestStack::AddAccount(const std::string& login) {
    return m_prosody && m_prosody->AddUser(login, PasswordDigest(login));
}
