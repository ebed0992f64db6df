/*
 * Gives the wirelink tests an XMPP client, a recorder for link events, a log of retry waits,
 * session setup and a TCP relay that can fall silent. The client has no thread of its own: stanzas
 * reach its list only while a test is inside one of its receiving calls. The recorder and the
 * retry log are filled by callbacks and waited on through a mutex and condition variable, so a
 * test can block until an event has happened. The relay runs its own thread and is steered by
 * atomic flags plus a pipe that interrupts its poll.
 */
#include "WirelinkTestSupport.h"

#include <gloox/jid.h>
#include <gloox/parser.h>
#include <gloox/taghandler.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "Wirelink.h"
#include "WirelinkInternal.h"
#include "hook.h"

namespace {

using Clock = std::chrono::steady_clock;

// The observer runs before the event is stored, so a test woken by the recorder knows the observer
// has already returned. What detail points to depends on the word: a C string for the three words
// tested first, a ServerInfoRecord for link_q7error. For other words only the raw pointer is kept,
// since its type is not known here.
int OnLinkCallback(void*, std::string word, void* detail) {
    if (auto observer = LinkRecorder::Get().CallbackObserver()) observer(word);
    LinkEvent e;
    e.road = "callback";
    e.word = word;
    e.pointer = detail;
    if ((word == "pwderror" || word == "ip" || word == "SMSCapt") && detail) e.detail = static_cast<const char*>(detail);
    if (word == "link_q7error" && detail) {
        e.recordJid = static_cast<const ServerInfoRecord*>(detail)->jid;
        e.recordStatus = static_cast<const ServerInfoRecord*>(detail)->status;
    }
    LinkRecorder::Get().Add(e);
    return 0;
}

// On this road the word arrives in the data argument, and the string before it is ignored. The
// record's fields are copied at once, so the event does not depend on the record living on.
int OnLinkHook(void*, std::string, std::string data, void* p) {
    LinkEvent e;
    e.road = "hook";
    e.word = data;
    e.pointer = p;
    if (data == "link_ok" && p) {
        e.recordJid = static_cast<const ServerInfoRecord*>(p)->jid;
        e.recordStatus = static_cast<const ServerInfoRecord*>(p)->status;
    }
    LinkRecorder::Get().Add(e);
    return 0;
}

}  // namespace

TestPeer::TestPeer(const std::string& user, const std::string& password, int port, const std::string& resource)
    : gloox::Client(gloox::JID(user + "@localhost/" + resource), password, port) {
    setServer("127.0.0.1");
    setTls(gloox::TLSDisabled);
    disableRoster();
    registerConnectionListener(this);
}

TestPeer::~TestPeer() {
    removeConnectionListener(this);
    disconnect();
}

bool TestPeer::Login(int ms) {
    // A non-blocking connect returns before the login is done; the recv calls below carry the
    // handshake forward.
    if (!connect(false)) return false;
    // recv takes microseconds, so each pass waits at most about 20 ms for data and the deadline
    // can be overrun by roughly one pass.
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!connected && !disconnected && Clock::now() < deadline) recv(20000);
    return connected && !disconnected;
}

void TestPeer::handleTag(gloox::Tag* tag) {
    // The parser owns the tag and frees it after this call, so the list keeps a clone. Storing
    // comes before the base class handles the tag, which still has to happen for login and other
    // stanzas to work.
    if (tag) m_received.emplace_back(tag->clone());
    gloox::Client::handleTag(tag);
}

void TestPeer::Pump(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline && !disconnected) recv(10000);
}

// Returns the XML of the first stanza that satisfies pred, or an empty string on timeout or
// disconnect. Without includeEarlier the search starts behind what has already arrived. Stanzas
// are checked before the deadline, so ms of 0 with includeEarlier simply searches the existing
// list.
std::string TestPeer::WaitFor(const std::function<bool(const gloox::Tag*)>& pred, int ms, bool includeEarlier) {
    size_t next = includeEarlier ? 0 : m_received.size();
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // An index is used because recv can append to m_received through handleTag, which may
        // reallocate the vector. It also keeps each stanza from being tested twice.
        for (; next < m_received.size(); ++next)
            if (pred(m_received[next].get())) return m_received[next]->xml();
        if (Clock::now() >= deadline || disconnected) return std::string();
        recv(10000);
    }
}

std::string TestPeer::Request(const std::string& xml, const std::string& id, int ms) {
    // The position is taken before sending, so the reply cannot be skipped and an older iq with
    // the same id cannot be mistaken for it.
    const size_t before = m_received.size();
    SendXml(xml);
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    size_t next = before;
    for (;;) {
        for (; next < m_received.size(); ++next) {
            const gloox::Tag* t = m_received[next].get();
            // The iq type is not looked at, so an error reply ends the wait just as a result does.
            if (t->name() == "iq" && t->findAttribute("id") == id) return t->xml();
        }
        if (Clock::now() >= deadline || disconnected) return std::string();
        recv(10000);
    }
}

// Sends a query in a namespace of its own and waits for any iq with the same id; an error answer
// counts as success. The counter keeps ids distinct within one peer: the first call uses settle1,
// the next settle2.
bool TestPeer::Settle(const std::string& fullJid) {
    const std::string id = "settle" + std::to_string(++m_settles);
    return !Request("<iq type='get' id='" + id + "' to='" + fullJid + "'><query xmlns='urn:vantro:test:settle'/></iq>",
                    id)
                .empty();
}

// Returns null when the text does not complete a tag. The handler clones what it is given because
// the parser deletes its own copy.
std::unique_ptr<gloox::Tag> ParseTag(const std::string& xml) {
    struct Handler : gloox::TagHandler {
        void handleTag(gloox::Tag* tag) override { parsed.reset(tag->clone()); }
        std::unique_ptr<gloox::Tag> parsed;
    } handler;
    gloox::Parser parser(&handler);
    // feed takes a non-const reference and may alter the string, so it gets a copy.
    std::string copy = xml;
    parser.feed(copy);
    // The explicit move is needed because parsed is a member of a local, not a local itself, and a
    // unique_ptr cannot be copied.
    return std::move(handler.parsed);
}

// Deliberately never deleted, so a callback that arrives while the program is exiting still finds
// a live mutex and list.
LinkRecorder& LinkRecorder::Get() {
    static LinkRecorder* r = new LinkRecorder;
    return *r;
}

// Registers both roads once; later calls return early, since a second registration could record
// events twice.
void LinkRecorder::Install() {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_installed) return;
    m_installed = true;
    wirelink_registLinkStatus(10, "linkstatus", OnLinkCallback, nullptr);
    hook_RegMsgCall("linkstatus", OnLinkHook, nullptr);
}

void LinkRecorder::SetCallbackObserver(std::function<void(const std::string& word)> observer) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_observer = std::move(observer);
}

// Returns a copy so the caller runs the observer with the mutex released. An observer may
// therefore call back into the recorder without deadlocking.
std::function<void(const std::string& word)> LinkRecorder::CallbackObserver() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_observer;
}

void LinkRecorder::Clear() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_events.clear();
}

void LinkRecorder::Add(const LinkEvent& e) {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_events.push_back(e);
    }
    m_cv.notify_all();
}

size_t LinkRecorder::Count(const std::string& road, const std::string& word) {
    std::lock_guard<std::mutex> g(m_mutex);
    size_t n = 0;
    for (const LinkEvent& e : m_events)
        if (e.road == road && e.word == word) ++n;
    return n;
}

// Counts matching events since the last Clear, including those recorded before this call. If one
// is already stored, a count of 2 waits for just one more, and a count of 0 succeeds at once.
bool LinkRecorder::WaitFor(const std::string& road, const std::string& word, int ms, size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        size_t n = 0;
        for (const LinkEvent& e : m_events)
            if (e.road == road && e.word == word) ++n;
        return n >= count;
    });
}

std::vector<LinkEvent> LinkRecorder::Events() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_events;
}

std::string LinkRecorder::Describe() {
    std::ostringstream out;
    for (const LinkEvent& e : Events()) out << e.road << ":" << e.word << (e.detail.empty() ? "" : "=" + e.detail) << " ";
    return out.str();
}

void RetryObserver::Record(int ms) {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_waits.push_back(ms);
    }
    m_cv.notify_all();
}

// n is a total since the observer was created, not the number of further waits.
bool RetryObserver::WaitForCount(size_t n, int ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_waits.size() >= n; });
}

std::vector<int> RetryObserver::Waits() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_waits;
}

// The lambda keeps the raw observer pointer, so the observer must outlive the use of this timing.
// A null observer leaves onRetryWait as Timing sets it. The receive timeout of 100000 microseconds
// is 100 ms.
void UseTestTiming(RetryObserver* observer, std::vector<int> retryDelaysMs) {
    wl::Timing t;
    t.retryDelaysMs = std::move(retryDelaysMs);
    t.recvTimeoutUs = 100000;
    if (observer) t.onRetryWait = [observer](int ms) { observer->Record(ms); };
    wl::SetTiming(t);
}

// The typed password and the token travel separately, one with the login inputs and one with the
// session values, so a test can make them differ.
void ConfigureSession(int port, const std::string& jid, const std::string& loginName, const std::string& typedPassword,
                      const std::string& token, const std::string& authType) {
    wl::LoginInputs in;
    in.typedIp = "127.0.0.1";
    in.port = port;
    in.loginName = loginName;
    in.password = typedPassword;
    wl::StoreLoginInputs(in);
    wl::SetChosenServer("127.0.0.1");
    wl::SetSessionValues(jid, token, authType);
}

// The first successful call creates the folder and points both environment variables at it; later
// calls return the same path. If creation fails, the result is empty, the environment is untouched
// and the next call tries again.
std::string UseTemporaryDataHome() {
    // Removed when the test program ends.
    struct Folder {
        std::string path;
        ~Folder() {
            std::error_code ignored;
            // The error_code overload reports failure instead of throwing, which matters inside a
            // destructor.
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
    };
    static Folder folder;
    if (!folder.path.empty()) return folder.path;
    // mkdtemp overwrites the X characters in place, so this must be a writable array, and dir
    // points into it.
    char pattern[] = "/tmp/vantro-wirelink-home-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) return std::string();
    folder.path = dir;
    setenv("XDG_DATA_HOME", dir, 1);
    setenv("HOME", dir, 1);
    return folder.path;
}

// Binds to loopback with port 0, so the kernel picks a free port, which getsockname then reads
// back. If any step fails the constructor returns before the thread starts, and the destructor
// copes with that half-built state.
SilentRelay::SilentRelay(int target) : m_target(target) {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Small buffers on our side: a client sending into the silence soon
    // finds the link full.
    const int small = 64 * 1024;
    // Set on the listener before listen, because accepted sockets inherit the receive buffer size
    // from it.
    if (m_listen >= 0) setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 64) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0 || pipe2(m_wake, O_CLOEXEC) != 0)
        return;
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { Run(); });
}

SilentRelay::~SilentRelay() {
    // The flag is set before the wake byte, so the loop sees it as soon as poll returns.
    // Descriptors are closed only after the join, when Run can no longer be using them.
    m_stop = true;
    Wake();
    if (m_thread.joinable()) m_thread.join();
    for (auto& [client, server] : m_pairs) {
        close(client);
        close(server);
    }
    for (int fd : {m_listen, m_wake[0], m_wake[1]})
        if (fd >= 0) close(fd);
}

void SilentRelay::Silence(bool on) {
    // Storing the flag first means the woken loop rebuilds its poll set from the new value.
    m_silent = on;
    Wake();
}

// One byte in the pipe ends the current poll early; without it a change could take up to its 1000
// ms timeout to be noticed.
void SilentRelay::Wake() {
    if (m_wake[1] >= 0 && write(m_wake[1], "x", 1) < 0) {
    }
}

int SilentRelay::Connect() const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(m_target));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

namespace {
// Moves one chunk and returns false on end of stream or error, which makes Run drop the pair. send
// may take only part of the data, hence the loop, and MSG_NOSIGNAL turns a closed peer into an
// error instead of a SIGPIPE.
bool Pass(int from, int to) {
    char buffer[65536];
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n <= 0) return false;
    for (ssize_t done = 0; done < n;) {
        const ssize_t w = send(to, buffer + done, size_t(n - done), MSG_NOSIGNAL);
        if (w <= 0) return false;
        done += w;
    }
    return true;
}
}  // namespace

void SilentRelay::Run() {
    while (!m_stop) {
        // Read once per pass, because the layout of fds depends on it.
        const bool silent = m_silent.load();
        // Slot 0 is the wake pipe, slot 1 the listener, and pair i sits at 2 + 2i and 3 + 2i, so
        // pair 1 uses slots 4 and 5. When silent only the pipe is polled: connections stay open,
        // but their bytes wait in the kernel buffers.
        std::vector<pollfd> fds = {{m_wake[0], POLLIN, 0}};
        if (!silent) {
            fds.push_back({m_listen, POLLIN, 0});
            for (auto& [client, server] : m_pairs) {
                fds.push_back({client, POLLIN, 0});
                fds.push_back({server, POLLIN, 0});
            }
        }
        if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
        if (fds[0].revents) {
            char buffer[64];
            if (read(m_wake[0], buffer, sizeof buffer) < 0) {
            }
        }
        // The old value must be tested because fds then has no slot beyond the pipe. The fresh
        // value catches a silence that began during poll; skipped data is not lost, as poll
        // reports it again later.
        if (silent || m_silent.load()) continue;
        const size_t polled = m_pairs.size();
        std::vector<size_t> ended;
        for (size_t i = 0; i < polled; ++i) {
            const pollfd& c = fds[2 + 2 * i];
            const pollfd& s = fds[3 + 2 * i];
            if ((c.revents && !Pass(m_pairs[i].first, m_pairs[i].second)) ||
                (s.revents && !Pass(m_pairs[i].second, m_pairs[i].first)))
                ended.push_back(i);
        }
        // Erasing from the back keeps the remaining indexes right: with 1 and 3 ended, removing 3
        // first leaves 1 in place.
        for (auto it = ended.rbegin(); it != ended.rend(); ++it) {
            close(m_pairs[*it].first);
            close(m_pairs[*it].second);
            m_pairs.erase(m_pairs.begin() + long(*it));
        }
        // Accepting comes after the pairs are served, so a new pair, which has no slot in this
        // fds, first takes part in the next pass.
        if (fds[1].revents & POLLIN) {
            const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = client >= 0 ? Connect() : -1;
            if (server >= 0) {
                m_pairs.emplace_back(client, server);
                // Counts only clients whose connection to the target also succeeded; otherwise the
                // client is closed.
                ++m_accepted;
            } else if (client >= 0) {
                close(client);
            }
        }
    }
}
