/*
 * Fetches mail over POP3 and IMAP through VMime and takes messages apart into UTF-8 text, embedded
 * objects and attachments. cPop3 and cImap each own a ClientImpl with the login, session, store
 * and folder, and their query methods connect or select a folder when needed. The raw bytes of a
 * fetched mail go to a cEmailParser, which walks the part tree, parses forwarded messages and then
 * classifies what is not text; its getters decode charsets only when called. The time limit, the
 * plain-text permission, the trace sink, the cached roots and the remembered logins are shared by
 * the whole process. Failures inside VMime calls reach the caller as mailkit errors with a reason,
 * by way of Guard.
 */
#include "MailKit.h"

#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <vmime/vmime.hpp>
#include <vmime/bodyPartAttachment.hpp>
#include <vmime/contentDispositionField.hpp>
#include <vmime/contentTypeField.hpp>
#include <vmime/net/imap/IMAPFolder.hpp>
#include <vmime/platforms/posix/posixHandler.hpp>
#include <vmime/security/cert/certificateException.hpp>

#include "MailText.h"
#include "TrustSettings.h"

namespace mailkit {

namespace {

// These are atomics because a setter may run on one thread while another connects. The time limit
// is read when a timeout handler is created and the plain-text permission when a connection
// starts, so a change does not touch a connection already open; the sink is read again for each
// trace line.
std::atomic<int> g_timeoutMs{30000};
std::atomic<bool> g_allowPlain{false};
std::atomic<TraceSink> g_traceSink{nullptr};

// VMime needs its platform handler before it is used. Both ConnectAs and the parser's public
// constructor come through here, so parsing a raw mail works without a connection before it.
// Threads arriving together wait until the first has finished.
void InitPlatform() {
    static std::once_flag once;
    std::call_once(once, [] { vmime::platform::setHandler<vmime::platforms::posix::posixHandler>(); });
}

// A header text in UTF-8: runs of words in one charset are converted
// together (an encoder may split a character between two encoded words);
// raw 8-bit words (VMime names them US-ASCII) are read as undeclared text.
std::string Utf8(const vmime::text& t, const std::string& legacy) {
    std::string out, run, runCharset;
    // Example: two UTF-8 words holding E4 B8 and AD form one run and decode as one three-byte
    // character. Decoded singly, both would hold a broken sequence.
    for (size_t i = 0; i < t.getWordCount(); ++i) {
        const auto word = t.getWordAt(i);
        const std::string charset = word->getCharset().getName();
        if (i > 0 && AsciiLower(charset) == AsciiLower(runCharset)) {
            run += word->getBuffer();
            continue;
        }
        // The charset changed, so the run gathered so far is complete and is decoded under its own
        // charset before the new one replaces it.
        if (i > 0) out += DecodeText(run, runCharset, std::string(), legacy);
        run = word->getBuffer();
        runCharset = charset;
    }
    // The last run has no following word to trigger its decoding.
    if (!run.empty()) out += DecodeText(run, runCharset, std::string(), legacy);
    return out;
}

// Every PEM certificate block of a file.
std::vector<std::shared_ptr<vmime::security::cert::X509Certificate>> LoadPemFile(const std::string& path) {
    std::vector<std::shared_ptr<vmime::security::cert::X509Certificate>> out;
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty list, not an error; the certificate check then
    // simply has fewer roots.
    if (!in) return out;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    static const std::string begin = "-----BEGIN CERTIFICATE-----";
    static const std::string end = "-----END CERTIFICATE-----";
    // The search resumes one character after the last begin marker, not after the end marker. So a
    // begin marker that lost its end swallows the next block in one attempt, and that next block
    // is still found on its own afterwards.
    for (size_t pos = text.find(begin); pos != std::string::npos; pos = text.find(begin, pos + 1)) {
        const size_t stop = text.find(end, pos);
        // With no end marker from here on, later blocks cannot have one either.
        if (stop == std::string::npos) break;
        const std::string block = text.substr(pos, stop + end.size() - pos) + "\n";
        try {
            auto cert = vmime::security::cert::X509Certificate::import(
                reinterpret_cast<const vmime::byte_t*>(block.data()), block.size());
            if (cert) out.push_back(cert);
        } catch (const std::exception&) {
            // one unreadable block does not spoil the others
        }
    }
    return out;
}

// The trusted roots: the system bundle (read once) and the optional CA file
// (read again when its path changes).
std::vector<std::shared_ptr<vmime::security::cert::X509Certificate>> TrustedRoots() {
    static std::mutex lock;
    static bool systemLoaded = false;
    static std::vector<std::shared_ptr<vmime::security::cert::X509Certificate>> system;
    static std::string extraPath;
    static std::string extraStamp;
    static std::vector<std::shared_ptr<vmime::security::cert::X509Certificate>> extra;
    // One lock covers both caches and stays held while the files are read, so clients connecting
    // together do not load them twice or see a half-filled list.
    std::lock_guard<std::mutex> guard(lock);
    if (!systemLoaded) {
        system = LoadPemFile("/etc/ssl/certs/ca-certificates.crt");
        // Set whatever the file gave: a bundle that could not be read is not tried again in this
        // process.
        systemLoaded = true;
    }
    const std::string path = TrustCaFile();
    // A CA file replaced at the same path (a renewed CA) is read again, as
    // the XMPP and HTTP clients read it at each connection.
    struct stat st {};
    // Size, modification time and inode together, such as "1500:1700000000.25:42". The inode tells
    // apart a file renamed into place with the same size and time. No path and a failed stat both
    // give the empty stamp, so a file that disappears also counts as a change.
    const std::string stamp = !path.empty() && stat(path.c_str(), &st) == 0
                                  ? std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                                        std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ino)
                                  : std::string();
    // The stamp was taken before the file is read. If the file is replaced in between, the stored
    // stamp is the older one, and the next call notices the difference and reads again.
    if (path != extraPath || stamp != extraStamp) {
        extra = path.empty() ? decltype(extra)() : LoadPemFile(path);
        extraPath = path;
        extraStamp = stamp;
    }
    // The caller gets its own list, put together under the lock, so a later reload does not alter
    // a check in progress.
    auto all = system;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

void Trace(const std::string& line) {
    // The sink is loaded once into a local: it may be set to null by another thread between the
    // test and the call.
    if (TraceSink sink = g_traceSink.load()) sink(line);
}

}  // namespace

// The words are string literals, so the pointer stays valid after the error object is gone.
const char* Error::ReasonWord() const {
    switch (m_reason) {
        case Reason::Login: return "login";
        case Reason::Connect: return "connect";
        case Reason::Security: return "security";
        default: return "other";
    }
}

// Zero or a negative value brings back the default of 30 seconds.
void SetTimeoutMs(int ms) { g_timeoutMs = ms > 0 ? ms : 30000; }
int TimeoutMs() { return g_timeoutMs.load(); }
void SetAllowPlainText(bool allow) { g_allowPlain = allow; }
bool AllowPlainText() { return g_allowPlain.load(); }
void SetTraceSink(TraceSink sink) { g_traceSink = sink; }

// Returns 0 for anything that is not a port, and ConnectAs takes 0 as "use the protocol's own
// port". At most five digits are accepted, so the value stays within 99999 and cannot overflow.
// "00110" gives 110, while "65536", "+25" and " 25" give 0.
int ParsePort(const std::string& text) {
    if (text.empty() || text.size() > 5) return 0;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535 ? value : 0;
}

void SecretBuffer::Assign(const std::string& text) {
    // The old text is overwritten first, because the assignment may move to a new buffer and leave
    // the old characters in freed memory. The text passed in must therefore not refer to this
    // buffer itself.
    Wipe();
    m_text = text;
}

void SecretBuffer::Wipe() {
    // The overwrite has to come before clear(), which sets the size to 0. explicit_bzero is used
    // because a compiler may drop a plain memset on memory that is not read again.
    if (!m_text.empty()) explicit_bzero(m_text.data(), m_text.size());
    m_text.clear();
    m_text.shrink_to_fit();
}

// ---------------------------------------------------------------- helpers

// Strict chain, validity and host-name check against the trusted roots.
class cCertVerifier : public vmime::security::cert::certificateVerifier {
public:
    // A new inner verifier is built for each check, so it works with the CA file as it is at this
    // connection. Returning normally accepts the certificate; the exception has to go on after it
    // is traced, since swallowing it would accept the refused one.
    void verify(std::shared_ptr<vmime::security::cert::certificateChain> chain, const vmime::string& host) override {
        vmime::security::cert::defaultCertificateVerifier inner;
        inner.setX509RootCAs(TrustedRoots());
        try {
            inner.verify(chain, host);
        } catch (const vmime::exception& e) {
            Trace(std::string("certificate refused: ") + e.what());
            throw;
        }
    }
};

// Abandons an operation once the bound passes without progress.
class TimeoutHandler : public vmime::net::timeoutHandler {
public:
    // The limit is copied here and stays the same for this handler's life. The time runs on the
    // steady clock, so setting the system clock neither triggers nor delays it.
    TimeoutHandler() : m_bound(std::chrono::milliseconds(TimeoutMs())) { resetTimeOut(); }
    bool isTimeOut() override { return std::chrono::steady_clock::now() - m_last >= m_bound; }
    void resetTimeOut() override { m_last = std::chrono::steady_clock::now(); }
    // False tells VMime to give the operation up; true would let it go on waiting.
    bool handleTimeOut() override { return false; }

private:
    std::chrono::steady_clock::duration m_bound;
    std::chrono::steady_clock::time_point m_last;
};

class TimeoutHandlerFactory : public vmime::net::timeoutHandlerFactory {
public:
    // A separate handler per request keeps progress on one connection from extending the time of
    // another.
    std::shared_ptr<vmime::net::timeoutHandler> create() override { return std::make_shared<TimeoutHandler>(); }
};

// Protocol lines to the trace sink; VMime masks the credentials in them.
class TraceProgress : public vmime::net::tracer {
public:
    explicit TraceProgress(int id) : m_id(id) {}
    // C marks what the client sends and S what the server answers; the number, as in "[3] C: ",
    // tells the connections apart in a shared trace.
    void traceSend(const vmime::string& line) override { Trace("[" + std::to_string(m_id) + "] C: " + line); }
    void traceReceive(const vmime::string& line) override { Trace("[" + std::to_string(m_id) + "] S: " + line); }

private:
    int m_id;
};

class TraceProgressFactory : public vmime::net::tracerFactory {
public:
    std::shared_ptr<vmime::net::tracer> create(std::shared_ptr<vmime::net::service>, const int id) override {
        return std::make_shared<TraceProgress>(id);
    }
};

// Hands VMime the credentials from our wiped buffers, never through the
// session's properties.
class LoginAuthenticator : public vmime::security::defaultAuthenticator {
public:
    // Keeps pointers, not copies: both buffers must live as long as the store that uses this
    // object. In ClientImpl they are members beside the store. The text is read when VMime asks
    // for it, so it is the one assigned last.
    LoginAuthenticator(const SecretBuffer* user, const SecretBuffer* password) : m_user(user), m_password(password) {}
    const vmime::string getUsername() const override { return m_user->Text(); }
    const vmime::string getPassword() const override { return m_password->Text(); }

private:
    const SecretBuffer* m_user;
    const SecretBuffer* m_password;
};

namespace {

// Accounts (server and address) whose server took the address's local
// part as the login, so that the next client of the process starts with it.
std::mutex g_localLoginsLock;
// The key is the host in lower case, a newline and the user as written. Host names ignore case,
// while a login may not, so the user is left as it is.
std::set<std::string> g_localLogins;

bool LocalPartWorked(const std::string& host, const std::string& user) {
    std::lock_guard<std::mutex> g(g_localLoginsLock);
    return g_localLogins.count(AsciiLower(host) + "\n" + user) > 0;
}

void RememberLocalPart(const std::string& host, const std::string& user) {
    std::lock_guard<std::mutex> g(g_localLoginsLock);
    g_localLogins.insert(AsciiLower(host) + "\n" + user);
}

}  // namespace

// The connection state behind both clients. The folder belongs to the store and the store to the
// session, so they are released in that order, and the authenticator inside the store points at
// login and password here.
struct ClientImpl {
    std::string protocol;  // "pop3" or "imap"
    std::string host;
    int port = 0;
    bool tls = false;
    SecretBuffer user;      // as the account names it
    SecretBuffer login;     // as it is sent: the user, or its local part
    SecretBuffer password;
    bool triedLocal = false;
    std::shared_ptr<vmime::net::session> session;
    std::shared_ptr<vmime::net::store> store;
    std::shared_ptr<vmime::net::folder> folder;

    void SetLogin(const std::string& name, const std::string& secret) {
        // Goes first: the open connection belongs to the previous login, and its authenticator
        // points at the buffers that are about to be overwritten.
        Reset();
        user.Assign(name);
        login.Assign(name);
        password.Assign(secret);
        // New credentials get their own attempt with the local part.
        triedLocal = false;
    }

    void Connect() {
        if (store && store->isConnected()) return;
        const size_t at = user.Text().find('@');
        // The local part is what stands before the '@'. It is empty for a name without '@' or
        // starting with it, and then there is no second form to try.
        const std::string local = at == std::string::npos || at == 0 ? std::string() : user.Text().substr(0, at);
        // For a known pair the first attempt already uses the local part. If that is refused,
        // login equals local below and the error goes straight to the caller.
        if (!local.empty() && LocalPartWorked(host, user.Text())) login.Assign(local);
        try {
            ConnectAs();
        } catch (const vmime::exceptions::authentication_error&) {
            // Many servers want the address's local part as the login. Tried
            // once per client: a wrong password must not cost the account
            // twice the failed logins a server may lock it for.
            if (local.empty() || triedLocal || login.Text() == local) throw;
            // Set before the attempt, so it counts even when the attempt ends in a network error.
            triedLocal = true;
            Trace("login refused; trying the address's local part");
            login.Assign(local);
            try {
                ConnectAs();
            } catch (const vmime::exceptions::authentication_error&) {
                // Both forms were refused, so a later Connect starts again with the name as the
                // account has it. After a success login keeps the local part, and a reconnect of
                // this client uses it at once.
                login.Assign(user.Text());
                throw;
            }
            // Reached only when the server accepted the local part; a refused one must not be
            // remembered for other clients.
            RememberLocalPart(host, user.Text());
        }
    }

    // Makes one attempt with the current content of login, always on a new session and store.
    void ConnectAs() {
        // Drops what a refused attempt or a lost connection left behind before the members are
        // replaced.
        Reset();
        InitPlatform();
        session = vmime::net::session::create();
        // "pop3s" and "imaps" use TLS from the first byte; the plain schemes start unencrypted and
        // are upgraded below.
        const std::string scheme = protocol + (tls ? "s" : "");
        vmime::utility::url url(scheme, host);
        // Port 0 leaves the choice to the scheme.
        if (port > 0) url.setPort(static_cast<vmime::port_t>(port));
        store = session->getStore(url, std::make_shared<LoginAuthenticator>(&login, &password));
        // Without SASL, VMime logs in with the protocol's own commands.
        store->setProperty("options.sasl", false);
        if (!tls) {
            // Asks the server to switch to TLS before the login. Unless plain text is allowed the
            // switch is required, and a server that does not offer it fails the connection. When
            // it is allowed, the login may travel unencrypted.
            store->setProperty("connection.tls", true);
            store->setProperty("connection.tls.required", !AllowPlainText());
        }
        // The verifier and the two factories must be in place before connect(), which already uses
        // them for the handshake, the waiting and the greeting.
        store->setCertificateVerifier(std::make_shared<cCertVerifier>());
        store->setTimeoutHandlerFactory(std::make_shared<TimeoutHandlerFactory>());
        store->setTracerFactory(std::make_shared<TraceProgressFactory>());
        store->connect();
    }

    // Runs from the clients' destructors through Close, where an escaping exception would end the
    // program, so failures of closing are swallowed and the pointers are dropped regardless. It
    // may be called at any time, also when nothing is open.
    void Reset() {
        if (folder) {
            try {
                // False closes without expunging messages marked as deleted.
                if (folder->isOpen()) folder->close(false);
            } catch (...) {
            }
        }
        folder.reset();
        if (store) {
            try {
                if (store->isConnected()) store->disconnect();
            } catch (...) {
            }
        }
        store.reset();
        session.reset();
    }
};

// Looks at the outermost exception first and goes inward only when its type says nothing. A
// general VMime error caused by a socket failure, for example, fails the first three tests and is
// then judged by its cause, giving Connect.
Error::Reason ReasonOf(const vmime::exception& e) {
    namespace x = vmime::exceptions;
    if (dynamic_cast<const x::authentication_error*>(&e) || dynamic_cast<const x::authentication_exception*>(&e))
        return Error::Reason::Login;
    if (dynamic_cast<const vmime::security::cert::certificateException*>(&e) ||
        dynamic_cast<const x::tls_exception*>(&e))
        return Error::Reason::Security;
    if (dynamic_cast<const x::socket_exception*>(&e) || dynamic_cast<const x::connection_greeting_error*>(&e) ||
        dynamic_cast<const x::operation_timed_out*>(&e) || dynamic_cast<const x::not_connected*>(&e))
        return Error::Reason::Connect;
    if (const vmime::exception* cause = e.other()) return ReasonOf(*cause);
    return Error::Reason::Other;
}

// Runs a call of VMime and turns every failure into a mailkit::Error.
template <class F>
auto Guard(const char* what, F&& f) -> decltype(f()) {
    try {
        // Guarded calls nest: GetEmail may call GetUidList, and SearchUnseen may call
        // SelectFolder. The inner Error passes through unchanged, so it keeps its reason and the
        // prefix of the step that failed.
        return f();
    } catch (const Error&) {
        throw;
    } catch (const vmime::exception& e) {
        // This handler has to stand before the one for std::exception, from which VMime's
        // exceptions derive; otherwise the reason would be lost.
        throw Error(std::string(what) + ": " + e.what(), ReasonOf(e));
    } catch (const std::exception& e) {
        throw Error(std::string(what) + ": " + e.what());
    }
}

std::string FetchWhole(const std::shared_ptr<vmime::net::message>& message, bool peek) {
    std::string raw;
    vmime::utility::outputStreamStringAdapter out(raw);
    // From offset 0 with the largest length, which means the whole message. With peek an IMAP
    // server does not set the seen flag.
    message->extract(out, nullptr, 0, static_cast<size_t>(-1), peek);
    out.flush();
    return raw;
}

// ---------------------------------------------------------------- POP3

cPop3::cPop3(const std::string& host, int port, bool tls) : m_client(std::make_unique<ClientImpl>()) {
    // Only the settings are stored; the connection is made by the first call that needs it.
    m_client->protocol = "pop3";
    m_client->host = host;
    m_client->port = port;
    m_client->tls = tls;
}

cPop3::~cPop3() { Close(); }

void cPop3::SetLogin(const std::string& user, const std::string& password) {
    m_client->SetLogin(user, password);
    // The ids belong to the previous login's mailbox.
    m_uids.clear();
}

void cPop3::Close() {
    m_client->Reset();
    m_uids.clear();
}

void cPop3::Open() {
    // An existing connection is kept, because message numbers and the id list hold only within one
    // POP3 session. After a lost connection the ids are dropped before connecting again.
    if (m_client->store && m_client->store->isConnected() && m_client->folder) return;
    m_uids.clear();
    m_client->Connect();
    // POP3 has a single mailbox, which VMime presents as the default folder.
    m_client->folder = m_client->store->getDefaultFolder();
    m_client->folder->open(vmime::net::folder::MODE_READ_ONLY);
}

int cPop3::GetEmailCount() {
    return Guard("POP3 count", [&] {
        Open();
        // A POP3 session shows the mailbox as it was at login; mail arriving later is counted
        // after Close and a new connection.
        return static_cast<int>(m_client->folder->getMessageCount());
    });
}

std::vector<std::string> cPop3::GetUidList() {
    return Guard("POP3 UIDL", [&] {
        Open();
        m_uids.clear();
        const size_t count = m_client->folder->getMessageCount();
        // An empty mailbox has no range from 1 to count to ask for.
        if (count == 0) return m_uids;
        auto messages = m_client->folder->getAndFetchMessages(vmime::net::messageSet::byNumber(1, count),
                                                              vmime::net::fetchAttributes::UID);
        // Sized first and filled by message number, so that position and index agree: message 3
        // goes to m_uids[2]. A message that came without an id keeps an empty string and does not
        // shift those after it.
        m_uids.resize(count);
        for (const auto& m : messages) {
            const size_t n = m->getNumber();
            if (n >= 1 && n <= count) m_uids[n - 1] = static_cast<std::string>(m->getUID());
        }
        return m_uids;
    });
}

// The index counts from 0 in the order of GetUidList, while VMime numbers messages from 1. An
// index outside the mailbox gives null; a failure of the connection throws.
GuardPtr<cEmailParser> cPop3::GetEmail(int index) {
    return Guard("POP3 fetch", [&]() -> GuardPtr<cEmailParser> {
        Open();
        const size_t count = m_client->folder->getMessageCount();
        if (index < 0 || static_cast<size_t>(index) >= count) return nullptr;
        // The ids are fetched only when the list does not match the mailbox, as on a first fetch
        // without GetUidList. This also makes sure the index used below exists.
        if (m_uids.size() != count) GetUidList();
        auto message = m_client->folder->getMessage(static_cast<size_t>(index) + 1);
        // POP3 has no seen flag, so peek is of no use here.
        const std::string raw = FetchWhole(message, false);
        return std::make_unique<cEmailParser>(raw, m_uids[static_cast<size_t>(index)]);
    });
}

// ---------------------------------------------------------------- IMAP

cImap::cImap(const std::string& host, int port, bool tls) : m_client(std::make_unique<ClientImpl>()) {
    m_client->protocol = "imap";
    m_client->host = host;
    m_client->port = port;
    m_client->tls = tls;
}

cImap::~cImap() { Close(); }

void cImap::SetLogin(const std::string& user, const std::string& password) { m_client->SetLogin(user, password); }

void cImap::Close() { m_client->Reset(); }

// Connects only; unlike POP3, the folder is chosen by a separate SelectFolder.
void cImap::Open() { m_client->Connect(); }

bool cImap::GetFolders(std::vector<std::string>& names) {
    return Guard("IMAP folders", [&] {
        Open();
        // Cleared only after the connection stands, so a failed connect leaves the caller's list
        // as it was.
        names.clear();
        // True asks for subfolders too. The name is the folder's own, without its parents.
        for (const auto& f : m_client->store->getRootFolder()->getFolders(true))
            names.push_back(f->getName().getConvertedText(vmime::charsets::UTF_8));
        return true;
    });
}

bool cImap::SelectFolder(const std::string& name) {
    return Guard("IMAP select", [&] {
        Open();
        if (m_client->folder) {
            if (m_client->folder->isOpen()) m_client->folder->close(false);
            // The previous folder is let go before the new one is opened. If opening fails, none
            // is selected, and the next search or fetch falls back to INBOX.
            m_client->folder.reset();
        }
        auto folder = m_client->store->getFolder(vmime::net::folder::path(vmime::net::folder::path::component(name)));
        // Writable, because MarkSeen changes flags in this folder.
        folder->open(vmime::net::folder::MODE_READ_WRITE);
        m_client->folder = folder;
        return folder->isOpen();
    });
}

std::vector<std::string> cImap::SearchUnseen() {
    return Guard("IMAP unseen", [&] {
        // A lost connection is made anew inside SelectFolder. That also discards the earlier
        // selection, so the search then runs in INBOX even if another folder had been chosen.
        if (!m_client->store || !m_client->store->isConnected() || !m_client->folder || !m_client->folder->isOpen())
            SelectFolder("INBOX");
        // The selected folder's count only grows when the server is asked:
        // without this, mail arriving during the session is never seen.
        if (auto imapFolder = std::dynamic_pointer_cast<vmime::net::imap::IMAPFolder>(m_client->folder))
            imapFolder->noop();
        else
            m_client->store->noop();
        std::vector<std::string> uids;
        const size_t count = m_client->folder->getMessageCount();
        if (count == 0) return uids;
        // Flags and ids of the whole folder are fetched without any content, and the unseen ones
        // are picked out here.
        auto messages = m_client->folder->getAndFetchMessages(
            vmime::net::messageSet::byNumber(1, count),
            vmime::net::fetchAttributes(vmime::net::fetchAttributes::FLAGS | vmime::net::fetchAttributes::UID));
        for (const auto& m : messages) {
            if (!(m->getFlags() & vmime::net::message::FLAG_SEEN)) uids.push_back(static_cast<std::string>(m->getUID()));
        }
        return uids;
    });
}

GuardPtr<cEmailParser> cImap::GetEmail(const std::string& uid) {
    return Guard("IMAP fetch", [&]() -> GuardPtr<cEmailParser> {
        // Null means there is no such mail: an empty id, an id the folder does not hold, or a
        // message that came back empty. Errors of the connection throw instead.
        if (uid.empty()) return nullptr;
        if (!m_client->folder || !m_client->folder->isOpen()) SelectFolder("INBOX");
        auto messages = m_client->folder->getMessages(vmime::net::messageSet::byUID(uid));
        if (messages.empty()) return nullptr;
        // BODY.PEEK[]: a mail that is not stored must stay unseen.
        const std::string raw = FetchWhole(messages.front(), true);
        if (raw.empty()) return nullptr;
        return std::make_unique<cEmailParser>(raw, uid);
    });
}

// The counterpart of GetEmail, which leaves the mail unseen: call this once the mail has been
// stored. Adding the flag keeps the message's other flags. The id counts within the selected
// folder, so the same one must still be selected.
void cImap::MarkSeen(const std::string& uid) {
    Guard("IMAP store flags", [&] {
        if (!m_client->folder || !m_client->folder->isOpen()) SelectFolder("INBOX");
        m_client->folder->setMessageFlags(vmime::net::messageSet::byUID(uid), vmime::net::message::FLAG_SEEN,
                                          vmime::net::message::FLAG_MODE_ADD);
        return 0;
    });
}

// ---------------------------------------------------------------- parser

namespace {

// Deeper multipart nesting than this is not read; forwarded messages inside
// forwarded messages are shown to this depth (and kept whole beyond it).
constexpr int kMaxNesting = 40;
constexpr int kMaxForwardDepth = 3;

// Returns the content with its transfer encoding undone but its charset untouched; a part without
// content gives an empty string.
std::string Extract(const std::shared_ptr<const vmime::contentHandler>& data) {
    std::string bytes;
    if (!data) return bytes;
    vmime::utility::outputStreamStringAdapter out(bytes);
    data->extract(out);
    out.flush();
    return bytes;
}

// Both halves are in lower case when read from a header, so they can be compared directly.
struct Media {
    std::string type, sub;
};

Media MediaOf(const vmime::bodyPart& part, const Media& fallback) {
    auto field = part.getHeader()->findField<vmime::contentTypeField>(vmime::fields::CONTENT_TYPE);
    auto media = field ? field->getValue<vmime::mediaType>() : nullptr;
    // A part without a Content-Type takes the type its container implies: text/plain as a rule,
    // message/rfc822 inside a digest.
    if (!media) return fallback;
    return {AsciiLower(media->getType()), AsciiLower(media->getSubType())};
}

// "" without a Content-Disposition.
std::string DispositionOf(const vmime::bodyPart& part) {
    auto field = part.getHeader()->findField<vmime::contentDispositionField>(vmime::fields::CONTENT_DISPOSITION);
    auto value = field ? field->getValue<vmime::contentDisposition>() : nullptr;
    return value ? AsciiLower(value->getName()) : std::string();
}

std::string ContentIdOf(const vmime::bodyPart& part) {
    auto field = part.getHeader()->findField(vmime::fields::CONTENT_ID);
    auto id = field ? field->getValue<vmime::messageId>() : nullptr;
    // The id comes without angle brackets, the form in which a "cid:" link in HTML names it.
    return id ? id->getId() : std::string();
}

// The charset the part declares, "" when none.
std::string CharsetOf(const vmime::bodyPart& part) {
    auto field = part.getHeader()->findField<vmime::contentTypeField>(vmime::fields::CONTENT_TYPE);
    // An empty name makes DecodeText treat the bytes as undeclared and work out the charset
    // itself.
    return field && field->hasCharset() ? field->getCharset().getName() : std::string();
}

// Whether the part is, or holds outside a forwarded message, a text part of
// this subtype.
bool HoldsText(const vmime::bodyPart& part, const char* sub, int nesting) {
    const Media media = MediaOf(part, {"text", "plain"});
    if (media.type == "text") return media.sub == sub;
    // A forwarded message is of type "message", not "multipart", so the search stops at it. That
    // keeps a version of an alternative from being chosen for text that only a forwarded mail
    // inside it holds.
    if (media.type != "multipart" || nesting > kMaxNesting) return false;
    const auto body = part.getBody();
    for (size_t i = 0; i < body->getPartCount(); ++i)
        if (HoldsText(*body->getPartAt(i), sub, nesting + 1)) return true;
    return false;
}

// The extension of a file of this type, "" when unknown.
std::string ExtensionOf(const std::string& type) {
    // The keys are in lower case, as Walk builds the type.
    static const std::map<std::string, std::string> known = {
        {"application/pdf", ".pdf"}, {"application/zip", ".zip"}, {"application/x-zip-compressed", ".zip"},
        {"application/gzip", ".gz"}, {"application/x-7z-compressed", ".7z"}, {"application/vnd.rar", ".rar"},
        {"application/x-rar-compressed", ".rar"}, {"application/msword", ".doc"},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
        {"application/vnd.ms-excel", ".xls"},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
        {"application/vnd.ms-powerpoint", ".ppt"},
        {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
        {"application/rtf", ".rtf"}, {"application/xml", ".xml"}, {"application/json", ".json"},
        {"application/pgp-signature", ".asc"}, {"application/pkcs7-signature", ".p7s"},
        {"application/x-pkcs7-signature", ".p7s"}, {"application/ms-tnef", ".dat"},
        {"text/plain", ".txt"}, {"text/html", ".html"}, {"text/csv", ".csv"}, {"text/calendar", ".ics"},
        {"text/vcard", ".vcf"}, {"text/x-vcard", ".vcf"}, {"text/xml", ".xml"},
        {"image/png", ".png"}, {"image/jpeg", ".jpg"}, {"image/jpg", ".jpg"}, {"image/gif", ".gif"},
        {"image/bmp", ".bmp"}, {"image/tiff", ".tif"}, {"image/webp", ".webp"},
        {"audio/mpeg", ".mp3"}, {"audio/amr", ".amr"}, {"audio/wav", ".wav"}, {"video/mp4", ".mp4"},
        {"message/rfc822", ".eml"}};
    const auto it = known.find(type);
    return it == known.end() ? std::string() : it->second;
}

bool ReferencesId(const std::string& html, const std::string& id) {
    // An empty id has to be refused: the search would then be for "cid:" alone and match a link to
    // any other part.
    return !id.empty() &&
           (html.find("cid:" + id) != std::string::npos || html.find("CID:" + id) != std::string::npos);
}

}  // namespace

struct cEmailParser::Impl {
    std::shared_ptr<vmime::message> message;

    struct Text {
        std::shared_ptr<const vmime::bodyPart> part;
        // Html or Plain; only HTML texts are searched for content ids.
        Body kind;
        std::string bytes;  // as the part carries them, transfer encoding undone
    };
    // Every part that is not shown as text, in order, until Classify sorts
    // them into attachments and embedded objects.
    struct Other {
        std::shared_ptr<const vmime::bodyPart> part;
        std::string type;         // "type/subtype"
        std::string contentId;
        bool attachment = false;  // its disposition says so
        bool forwarded = false;
    };
    std::vector<Text> texts;
    std::vector<Other> others;

    struct Object {
        std::shared_ptr<const vmime::bodyPart> part;
        std::string contentId;
        // The charset declared by the HTML part that shows the object, not one of the object
        // itself.
        std::string htmlCharset;
    };
    std::vector<Object> objects;
    struct Attachment {
        std::shared_ptr<const vmime::bodyPart> part;
        std::string type;
        std::string madeName;  // for a part without a name of its own
    };
    std::vector<Attachment> attachments;
    // The forwarded messages this one carries, and all of them below it in
    // the order they are shown.
    std::vector<std::unique_ptr<cEmailParser>> forwarded;
    // Plain pointers into messages owned by the forwarded list here or by one at a deeper level.
    // Moving a unique_ptr does not move the message, so they stay valid as long as this parser
    // lives.
    std::vector<cEmailParser*> shownForwarded;

    // Sorts one part, and what lies below it, into texts and others. The fallback is the type for
    // a part that names none; resource is true for what a multipart/related only refers to, and it
    // is passed down so that text nested in there is not shown either.
    void Walk(const std::shared_ptr<const vmime::bodyPart>& part, const Media& fallback, bool resource, int nesting);
    void Classify();
};

void cEmailParser::Impl::Walk(const std::shared_ptr<const vmime::bodyPart>& part, const Media& fallback,
                              bool resource, int nesting) {
    if (nesting > kMaxNesting) return;
    const Media media = MediaOf(*part, fallback);
    const auto body = part->getBody();
    if (media.type == "multipart") {
        const size_t count = body->getPartCount();
        // Also keeps count - 1 below from wrapping around.
        if (count == 0) return;
        if (media.sub == "alternative") {
            // One of the versions: the last with HTML, else the last plain
            // one, else the last.
            size_t html = count, plain = count;
            // Later versions win, since a sender lists them from the plainest to the richest. For
            // plain, HTML and a PDF, plain becomes 0 and html 1, and version 1 is read; count
            // stands for "none found". The versions not chosen are dropped and do not turn into
            // attachments.
            for (size_t i = 0; i < count; ++i) {
                const auto& child = *body->getPartAt(i);
                if (HoldsText(child, "html", nesting + 1)) html = i;
                else if (HoldsText(child, "plain", nesting + 1)) plain = i;
            }
            const size_t chosen = html < count ? html : plain < count ? plain : count - 1;
            Walk(body->getPartAt(chosen), {"text", "plain"}, resource, nesting + 1);
            return;
        }
        // Of a multipart/related, the first part is shown; the others are
        // what it refers to. A digest holds messages.
        const bool related = media.sub == "related";
        const Media inside = media.sub == "digest" ? Media{"message", "rfc822"} : Media{"text", "plain"};
        // For a related part holding HTML and two images, index 0 keeps the caller's flag, while 1
        // and 2 are walked as resources.
        for (size_t i = 0; i < count; ++i)
            Walk(body->getPartAt(i), inside, resource || (related && i > 0), nesting + 1);
        return;
    }
    const std::string disposition = DispositionOf(*part);
    const bool forwarded = media.type == "message" && media.sub == "rfc822";
    // Only plain and HTML text without a disposition, or with "inline", is shown. An attached .txt
    // file, a text/csv part and a text inside a related part's resources go on to the others.
    if (!forwarded && !resource && media.type == "text" && (media.sub == "plain" || media.sub == "html") &&
        (disposition.empty() || disposition == "inline")) {
        // The bytes are stored undecoded, because the legacy charset may still be set after
        // parsing and GetTextParts needs it.
        texts.push_back({part, media.sub == "html" ? Body::Html : Body::Plain, Extract(body->getContents())});
        return;
    }
    Other other;
    other.part = part;
    other.type = media.type + "/" + media.sub;
    other.contentId = ContentIdOf(*part);
    // Any disposition other than "inline" is an attachment's (RFC 2183).
    other.attachment = !disposition.empty() && disposition != "inline";
    other.forwarded = forwarded;
    others.push_back(std::move(other));
}

void cEmailParser::Impl::Classify() {
    // A part the HTML shows by its content id is an embedded object, and
    // also an attachment when it says so; every other part an attachment.
    int unnamed = 0, unnamedForwarded = 0;
    // Runs after the whole walk, as a part may stand before the HTML that refers to it.
    for (const Other& o : others) {
        bool shown = false;
        for (const Text& t : texts) {
            if (t.kind != Body::Html || o.forwarded || !ReferencesId(t.bytes, o.contentId)) continue;
            // The first HTML text that names the part supplies the charset, and the break keeps a
            // part named by several texts from being listed twice.
            objects.push_back({o.part, o.contentId, CharsetOf(*t.part)});
            shown = true;
            break;
        }
        // A picture shown in the text is not offered again as a file, unless its disposition marks
        // it as an attachment.
        if (shown && !o.attachment) continue;
        Attachment a;
        a.part = o.part;
        a.type = o.type;
        const std::string written = vmime::bodyPartAttachment(o.part).getName().getBuffer();
        // A name of blanks only counts as none. The two counters run separately, so an unnamed
        // forwarded mail, a PDF and a part of unknown type become "forwarded-1.eml",
        // "attachment-1.pdf" and "attachment-2".
        if (written.find_first_not_of(" \t") == std::string::npos) {
            a.madeName = o.forwarded ? "forwarded-" + std::to_string(++unnamedForwarded) + ".eml"
                                     : "attachment-" + std::to_string(++unnamed) + ExtensionOf(o.type);
        }
        attachments.push_back(std::move(a));
    }
    others.clear();
}

cEmailParser::cEmailParser(const std::string& raw, const std::string& uid)
    : m_impl(std::make_unique<Impl>()), m_uid(uid) {
    // Needed here because a parser may be made from stored bytes in a process that has not
    // connected.
    InitPlatform();
    try {
        Parse(raw);
    } catch (const std::exception& e) {
        // Adds the id, so that a log tells which mail could not be read.
        throw MessageError(std::string("message ") + uid + ": " + e.what());
    }
}

cEmailParser::cEmailParser(const std::string& raw, const std::string& uid, const std::string& legacy, int depth)
    : m_impl(std::make_unique<Impl>()), m_uid(uid), m_legacy(legacy), m_depth(depth) {
    // Used for forwarded messages only. A failure is left to the loop in the outer Parse, which
    // then keeps that message as an attachment.
    Parse(raw);
}

void cEmailParser::Parse(const std::string& raw) {
    Guard("parse", [&] {
        // The parsed message is kept, since the getters read headers and contents from it later.
        m_impl->message = std::make_shared<vmime::message>();
        m_impl->message->parse(raw);
        m_impl->Walk(m_impl->message, {"text", "plain"}, false, 0);
        for (const Impl::Other& o : m_impl->others) {
            // The outer mail has depth 0, so forwarded messages at depths 1, 2 and 3 are parsed.
            // One carried by a message at depth 3 is not opened and stays an attachment of it.
            if (!o.forwarded || m_depth >= kMaxForwardDepth) continue;
            try {
                std::unique_ptr<cEmailParser> inner(
                    new cEmailParser(Extract(o.part->getBody()->getContents()), m_uid, m_legacy, m_depth + 1));
                // Taken before inner is moved away. A message comes before those it carries: with
                // A holding A1, followed by B, the order is A, A1, B, and GetForwarded numbers
                // them 1, 2, 3.
                m_impl->shownForwarded.push_back(inner.get());
                for (cEmailParser* deeper : inner->m_impl->shownForwarded) m_impl->shownForwarded.push_back(deeper);
                m_impl->forwarded.push_back(std::move(inner));
            } catch (const std::exception&) {
                // Kept whole as an attachment; its text is not shown.
            }
        }
        // Has to follow the loop above, because it empties others.
        m_impl->Classify();
        return 0;
    });
}

cEmailParser::~cEmailParser() = default;

namespace {

void AddMailboxes(const std::shared_ptr<const vmime::address>& address, const std::string& legacy,
                  std::vector<std::string>& addresses, std::vector<std::string>& names) {
    if (!address) return;
    if (address->isGroup()) {
        auto group = vmime::dynamicCast<const vmime::mailboxGroup>(address);
        // A group is flattened into its members; its own name is not reported.
        for (size_t i = 0; group && i < group->getMailboxCount(); ++i)
            AddMailboxes(group->getMailboxAt(i), legacy, addresses, names);
        return;
    }
    auto box = vmime::dynamicCast<const vmime::mailbox>(address);
    if (!box) return;
    // Address and name are added together, also when the name is empty, so both lists keep the
    // same length and order.
    addresses.push_back(box->getEmail().toString());
    names.push_back(Utf8(box->getName(), legacy));
}

void ReadAddressField(const std::shared_ptr<const vmime::header>& header, const char* field,
                      const std::string& legacy, std::vector<std::string>& addresses,
                      std::vector<std::string>& names) {
    // A missing or unreadable field thus gives empty lists, not the caller's earlier content.
    addresses.clear();
    names.clear();
    auto f = header->findField(field);
    if (!f) return;
    auto list = f->getValue<vmime::addressList>();
    if (!list) return;
    for (size_t i = 0; i < list->getAddressCount(); ++i)
        AddMailboxes(list->getAddressAt(i), legacy, addresses, names);
}

}  // namespace

bool cEmailParser::GetFrom(std::string& address, std::string& name) const {
    return Guard("From", [&] {
        address.clear();
        name.clear();
        auto f = m_impl->message->getHeader()->findField(vmime::fields::FROM);
        if (!f) return false;
        auto box = f->getValue<vmime::mailbox>();
        if (!box) return false;
        address = box->getEmail().toString();
        name = Utf8(box->getName(), m_legacy);
        // False also for a field without an address; the name may be filled even then.
        return !address.empty();
    });
}

void cEmailParser::GetTo(std::vector<std::string>& addresses, std::vector<std::string>& names) const {
    Guard("To", [&] {
        ReadAddressField(m_impl->message->getHeader(), vmime::fields::TO, m_legacy, addresses, names);
        return 0;
    });
}

void cEmailParser::GetCc(std::vector<std::string>& addresses, std::vector<std::string>& names) const {
    Guard("Cc", [&] {
        ReadAddressField(m_impl->message->getHeader(), vmime::fields::CC, m_legacy, addresses, names);
        return 0;
    });
}

std::string cEmailParser::GetSubject() const {
    return Guard("Subject", [&] {
        auto f = m_impl->message->getHeader()->findField(vmime::fields::SUBJECT);
        if (!f) return std::string();
        auto t = f->getValue<vmime::text>();
        return t ? Utf8(*t, m_legacy) : std::string();
    });
}

bool cEmailParser::GetDate(int& year, int& month, int& day, int& hour, int& minute, int& second) const {
    return Guard("Date", [&] {
        // VMime answers "now" for a missing Date: look for the field itself.
        auto f = m_impl->message->getHeader()->findField(vmime::fields::DATE);
        if (!f) return false;
        auto d = f->getValue<vmime::datetime>();
        if (!d) return false;
        // The numbers are those written in the mail, in the sender's time zone, and the zone
        // itself is not returned. When the result is false the arguments are left untouched.
        year = d->getYear();
        month = d->getMonth();
        day = d->getDay();
        hour = d->getHour();
        minute = d->getMinute();
        second = d->getSecond();
        return true;
    });
}

std::vector<cEmailParser::TextPart> cEmailParser::GetTextParts() const {
    std::vector<TextPart> out;
    const auto add = [&](const Impl& impl, const std::string& legacy, size_t forwarded) {
        for (const Impl::Text& t : impl.texts) {
            TextPart part;
            part.kind = t.kind;
            part.forwarded = forwarded;
            // The part's own charset decides; a meta tag in HTML (often
            // wrong) only names the charset of 8-bit text the part leaves
            // undeclared.
            part.utf8 = DecodeText(t.bytes, CharsetOf(*t.part), t.kind == Body::Html ? MetaCharset(t.bytes) : "",
                                   legacy);
            out.push_back(std::move(part));
        }
    };
    Guard("text part", [&] {
        // 0 marks the mail's own text; i + 1 below is the number GetForwarded takes. The outer
        // legacy charset is handed to the forwarded texts as well, since the inner parsers may
        // hold an older one.
        add(*m_impl, m_legacy, 0);
        for (size_t i = 0; i < m_impl->shownForwarded.size(); ++i)
            add(*m_impl->shownForwarded[i]->m_impl, m_legacy, i + 1);
        return 0;
    });
    return out;
}

bool cEmailParser::GetForwarded(size_t n, std::string& address, std::string& name, std::string& subject) const {
    // The number counts from 1; 0 is the mail itself, for which GetFrom and GetSubject serve.
    if (n == 0 || n > m_impl->shownForwarded.size()) return false;
    cEmailParser* inner = m_impl->shownForwarded[n - 1];
    // The inner parser copied the charset when it was made, during the outer constructor, so a
    // charset set later has to be passed on before its headers are decoded.
    inner->SetLegacyCharset(m_legacy);
    // The result is not needed: a forwarded mail without a sender is still reported, with empty
    // strings.
    inner->GetFrom(address, name);
    subject = inner->GetSubject();
    return true;
}

bool cEmailParser::GetEmbeddedObject(size_t index, std::string& contentId, std::string& mimeType, std::string& bytes,
                                     std::string& htmlCharset) const {
    // The mail's own objects, then those of its forwarded messages.
    const Impl* impl = m_impl.get();
    // Example: with 2 objects in the mail, none in the first forwarded message and 3 in the
    // second, index 4 becomes 2, stays 2 after the first and ends as the last object of the
    // second. Running out of messages gives false.
    for (size_t next = 0; index >= impl->objects.size();) {
        index -= impl->objects.size();
        if (next >= m_impl->shownForwarded.size()) return false;
        impl = m_impl->shownForwarded[next++]->m_impl.get();
    }
    const Impl::Object& object = impl->objects[index];
    return Guard("embedded object", [&] {
        contentId = object.contentId;
        // A part without a Content-Type is reported as general binary data here, not as text.
        const Media media = MediaOf(*object.part, {"application", "octet-stream"});
        mimeType = media.type + "/" + media.sub;
        bytes = Extract(object.part->getBody()->getContents());
        htmlCharset = object.htmlCharset;
        return true;
    });
}

// Counts the mail's own attachments; a forwarded message is one of them, and its files are inside
// that .eml.
size_t cEmailParser::GetAttachmentCount() const { return m_impl->attachments.size(); }

bool cEmailParser::GetAttachment(size_t index, std::string& fileName, std::string& mimeType, std::string& bytes) const {
    if (index >= m_impl->attachments.size()) return false;
    const Impl::Attachment& a = m_impl->attachments[index];
    return Guard("attachment", [&] {
        // A made-up name is set only for parts without one. A name from the mail is decoded here
        // and not in Classify, so that it follows the legacy charset in force at the call.
        if (a.madeName.empty()) {
            const vmime::word name = vmime::bodyPartAttachment(a.part).getName();
            fileName = DecodeText(name.getBuffer(), name.getCharset().getName(), std::string(), m_legacy);
        } else {
            fileName = a.madeName;
        }
        mimeType = a.type;
        // The content is decoded anew at each call and not kept, so large files take up memory
        // only while they are in use.
        bytes = Extract(a.part->getBody()->getContents());
        return true;
    });
}

}  // namespace mailkit
