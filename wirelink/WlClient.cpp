#include "WlClient.h"

#include "WlTls.h"

#include <gloox/connectiontcpclient.h>
#include <gloox/gloox.h>
#include <gloox/jid.h>
#include <gloox/mutexguard.h>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "JidParts.h"
#include "MessageBody.h"
#include "SelfToolkit.h"
#include "Wirelink.h"

namespace {

// Namespaces gloox answers itself (service discovery, version, ping) or needs
// for its own bookkeeping (roster pushes).
bool GlooxServes(const std::string& ns) {
    return ns == gloox::XMLNS_DISCO_INFO || ns == gloox::XMLNS_DISCO_ITEMS || ns == gloox::XMLNS_VERSION ||
           ns == gloox::XMLNS_XMPP_PING || ns == gloox::XMLNS_ROSTER;
}

// gloox copies a stanza error's application condition and never frees the
// copy: every such error from the server or a peer grew our memory for good.
// Our handlers have read the element by then; gloox gets it without them.
void DropApplicationConditions(gloox::Tag* stanza) {
    for (gloox::Tag* error : stanza->findChildren("error")) {
        std::vector<gloox::Tag*> application;
        for (gloox::Tag* child : error->children())
            if (child->name() != "text" && child->xmlns() != gloox::XMLNS_XMPP_STANZAS) application.push_back(child);
        for (gloox::Tag* child : application) {
            error->removeChild(child);
            delete child;
        }
    }
}

// The parser keeps xml:lang as the attribute "lang" with the prefix "xml"
// (gloox's own findAttribute("xml:lang") never finds it).
bool XmlLang(const gloox::Tag* tag, std::string* lang) {
    for (const gloox::Tag::Attribute* a : tag->attributes()) {
        if (a->name() == "lang" && a->prefix() == "xml") {
            if (lang) *lang = a->value();
            return true;
        }
    }
    return false;
}

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool IsDecimal(const std::string& text) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A connected socket to host:port within timeoutMs (-1 on refusal, failure,
// time-out or a stop signalled on stopFd), left blocking as gloox expects.
int ConnectWithin(const std::string& host, int port, int timeoutMs, int stopFd) {
    if (host.empty() || port <= 0 || port > 65535) return -1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int result = -1;
    for (addrinfo* ai = list; ai && result < 0; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        bool ok = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
        bool woken = false;
        if (!ok && errno == EINPROGRESS) {
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count();
                if (left <= 0) break;
                pollfd fds[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
                const int n = ::poll(fds, stopFd >= 0 ? 2 : 1, static_cast<int>(left));
                if (n < 0 && errno == EINTR) continue;
                if (n > 0 && stopFd >= 0 && (fds[1].revents & POLLIN)) {
                    woken = true;
                } else if (n > 0) {
                    int error = 0;
                    socklen_t len = sizeof error;
                    ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
                }
                break;
            }
        }
        if (ok) {
            const int flags = ::fcntl(fd, F_GETFL);
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            // Stanzas and TLS records are small and each is waited for: no
            // holding one back until the previous one is acknowledged.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            result = fd;
        } else {
            ::close(fd);
        }
        if (woken || std::chrono::steady_clock::now() >= deadline) break;
    }
    ::freeaddrinfo(list);
    return result;
}

// gloox's TCP client with a bounded, stoppable connect and a send that a
// stop ends (gloox's own send blocks for as long as the server does not read).
class BoundedTcpConnection : public gloox::ConnectionTCPClient {
public:
    BoundedTcpConnection(gloox::ConnectionDataHandler* handler, const gloox::LogSink& log, const std::string& host,
                         int port, int timeoutMs, int stopFd, int sendTimeoutMs)
        : gloox::ConnectionTCPClient(handler, log, host, port),
          m_timeoutMs(timeoutMs),
          m_stopFd(stopFd),
          m_sendTimeoutMs(sendTimeoutMs) {}

    // The link is given up: nothing more is written (the stream's closing
    // words would only wait for a server that takes nothing).
    void abandon() { m_abandoned = true; }

    bool send(const std::string& data) override {
        if (data.empty() || m_socket < 0 || m_abandoned) return false;
        // A server that takes nothing for this long is as gone as one that
        // answers nothing.
        const int64_t giveUpAt = m_sendTimeoutMs > 0 ? SteadyMs() + m_sendTimeoutMs : -1;
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n =
                ::send(m_socket, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const int64_t left = giveUpAt < 0 ? -1 : giveUpAt - SteadyMs();
                if (giveUpAt >= 0 && left <= 0) {
                    SELF_TRACE(1, "wirelink: the server took nothing for %d ms; the connection counts as lost",
                               m_sendTimeoutMs);
                    break;
                }
                pollfd fds[2] = {{m_socket, POLLOUT, 0}, {m_stopFd, POLLIN, 0}};
                const int ready = ::poll(fds, m_stopFd >= 0 ? 2 : 1, static_cast<int>(left));
                if (ready < 0 && errno != EINTR) break;
                if (ready > 0 && m_stopFd >= 0 && (fds[1].revents & POLLIN)) return false;  // stopped
                continue;
            }
            break;
        }
        if (done < data.size()) {
            if (m_handler) m_handler->handleDisconnect(this, gloox::ConnIoError);
            return false;
        }
        m_totalBytesOut += static_cast<int>(data.size());
        return true;
    }

    // One read of up to 64 KB into a buffer of our own (gloox reads 8 KB at a
    // time). A timeout of -1 follows WlClient::recv's poll and reads at once;
    // any other waits for the socket with poll (gloox's select cannot take a
    // descriptor past FD_SETSIZE).
    gloox::ConnectionError recv(int timeout) override {
        ssize_t size;
        {
            // Released before the handler runs, as gloox does: it may disconnect.
            gloox::util::MutexGuard guard(m_recvMutex);
            if (m_cancel || m_socket < 0) return gloox::ConnNotConnected;
            if (timeout != -1) {
                pollfd fd = {m_socket, POLLIN, 0};
                if (::poll(&fd, 1, (timeout + 999) / 1000) <= 0) return gloox::ConnNoError;
            }
            if (m_readBuffer.empty()) m_readBuffer.resize(kReadBytes);
            do {
                size = ::recv(m_socket, m_readBuffer.data(), m_readBuffer.size(), 0);
            } while (size < 0 && errno == EINTR);
            if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return gloox::ConnNoError;
            if (size > 0) m_totalBytesIn += size;
        }
        if (size <= 0) {
            const gloox::ConnectionError error = size == 0 ? gloox::ConnStreamClosed : gloox::ConnIoError;
            if (m_handler) m_handler->handleDisconnect(this, error);
            return error;
        }
        if (m_handler) m_handler->handleReceivedData(this, std::string(m_readBuffer.data(), static_cast<size_t>(size)));
        return gloox::ConnNoError;
    }

    gloox::ConnectionError connect() override {
        if (!m_handler) return gloox::ConnNotConnected;
        if (m_socket >= 0 && m_state > gloox::StateDisconnected) return gloox::ConnNoError;
        m_state = gloox::StateConnecting;
        const int fd = ConnectWithin(m_server, m_port, m_timeoutMs, m_stopFd);
        if (fd < 0) {
            m_state = gloox::StateDisconnected;
            m_handler->handleDisconnect(this, gloox::ConnConnectionRefused);
            return gloox::ConnConnectionRefused;
        }
        m_socket = fd;
        m_state = gloox::StateConnected;
        m_cancel = false;
        m_abandoned = false;
        m_handler->handleConnect(this);
        return gloox::ConnNoError;
    }

private:
    static constexpr size_t kReadBytes = 64 * 1024;
    int m_timeoutMs;
    int m_stopFd;
    int m_sendTimeoutMs;
    bool m_abandoned = false;
    std::vector<char> m_readBuffer;
};

}  // namespace

WlClient::WlClient(const gloox::JID& jid, const std::string& password, int port, const std::string& address,
                   const WlTlsSettings& tls)
    : gloox::Client(jid, password, port), m_tls(tls), m_streamParser(this) {
    if (!address.empty()) setServer(address);
    setUpTransport(jid.server());
}

WlClient::WlClient(const std::string& domain, const std::string& host, const WlTlsSettings& tls)
    : gloox::Client(domain), m_tls(tls), m_streamParser(this) {
    if (!host.empty()) setServer(host);
    setUpTransport(host.empty() ? domain : host);
}

WlClient::~WlClient() {
    for (Outgoing& o : m_outbox) delete o.tag;
    m_outbox.clear();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
    if (m_stopFd >= 0) ::close(m_stopFd);
}

void WlClient::setUpTransport(const std::string& domain) {
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_guard.setLimits(WlGetStreamLimits());
    // Compressed data would reach the parser around the guard (and could
    // inflate without bound).
    setCompression(false);
    // First listener: our own view of the stream and the certificate verdict.
    registerConnectionListener(this);

    setTls(m_tls.allowPlainText ? gloox::TLSOptional : gloox::TLSRequired);

    gloox::StringList cas;
    if (!m_tls.caFile.empty()) cas.push_back(m_tls.caFile);
    setCACerts(cas);

    // The name that counts is the XMPP domain, not the address we connect to.
    auto* tls = new WlTls(this, m_tls.serverName.empty() ? domain : m_tls.serverName);
    tls->setCACerts(cas);
    setEncryptionImpl(tls);
    m_wlTls = tls;
}

void WlClient::useBoundedConnect(int timeoutMs) {
    setConnectionImpl(new BoundedTcpConnection(this, logInstance(), server(), port(), timeoutMs, m_stopFd,
                                               m_keepaliveDeadlineMs));
}

void WlClient::setKeepalive(int intervalMs, int deadlineMs) {
    const bool on = intervalMs > 0 && deadlineMs > 0;
    m_keepaliveIntervalMs = on ? intervalMs : 0;
    m_keepaliveDeadlineMs = on ? deadlineMs : 0;
}

int WlClient::keepaliveWaitMs() const {
    if (m_keepaliveIntervalMs <= 0 || m_linkSilent || state() == gloox::StateDisconnected) return -1;
    int64_t at;
    if (!m_ready.load())
        at = m_lastHeardMs + m_keepaliveIntervalMs + m_keepaliveDeadlineMs;
    else if (m_pingSentMs >= 0)
        at = m_pingSentMs + m_keepaliveDeadlineMs;
    else
        at = m_lastAnsweredMs + m_keepaliveIntervalMs;
    const int64_t left = at - SteadyMs();
    return left <= 0 ? 0 : static_cast<int>(left);
}

void WlClient::keepaliveStep() {
    if (m_keepaliveIntervalMs <= 0 || m_linkSilent || state() == gloox::StateDisconnected) return;
    const int64_t now = SteadyMs();
    int64_t silentMs = 0;
    if (!m_ready.load()) {
        silentMs = now - m_lastHeardMs;
        if (silentMs < int64_t(m_keepaliveIntervalMs) + m_keepaliveDeadlineMs) return;
    } else if (m_pingSentMs < 0) {
        if (now - m_lastAnsweredMs < m_keepaliveIntervalMs) return;
        m_pingId = "wlping" + std::to_string(++m_pings);
        m_pingSentMs = now;
        auto* ping = new gloox::Tag("iq");
        ping->addAttribute("type", "get");
        ping->addAttribute("id", m_pingId);
        ping->addAttribute("to", m_jid.server());
        new gloox::Tag(ping, "ping", "xmlns", gloox::XMLNS_XMPP_PING);
        send(ping);
        return;
    } else {
        silentMs = now - m_pingSentMs;
        if (silentMs < m_keepaliveDeadlineMs) return;
        // What came meanwhile is read first: it may be the answer.
        pollfd fd = {socketFd(), POLLIN, 0};
        if (fd.fd >= 0 && ::poll(&fd, 1, 0) > 0) return;
    }
    SELF_TRACE(1, "wirelink: the server answered nothing for %lld ms; the connection counts as lost",
               static_cast<long long>(silentMs));
    m_linkSilent = true;
    m_streamEnded = true;
    if (auto* tcp = dynamic_cast<BoundedTcpConnection*>(m_connection)) tcp->abandon();
    gloox::ClientBase::disconnect(gloox::ConnIoError);
}

bool WlClient::takePingAnswer(const gloox::Tag* iq) {
    if (m_pingSentMs < 0 || iq->findAttribute("id") != m_pingId) return false;
    const std::string& type = iq->findAttribute("type");
    if (type != "result" && type != "error") return false;
    // Only the server answers for itself.
    const std::string& from = iq->findAttribute("from");
    if (!from.empty() && from != m_jid.server() && gloox::JID(from).bare() != m_jid.bare()) return false;
    m_pingSentMs = -1;
    m_lastAnsweredMs = SteadyMs();
    return true;
}

void WlClient::setAuthType(const std::string& type) {
    if (type == "2")
        setSASLMechanisms(gloox::SaslMechPlain);
    else if (type == "1")
        setSASLMechanisms(gloox::SaslMechDigestMd5 | gloox::SaslMechPlain);
    else
        // The PLUS bit is never chosen (our TLS offers no channel binding);
        // without it gloox 1.0.24 announces "y" in the GS2 header and then
        // proves "n", which every SCRAM server refuses.
        setSASLMechanisms(gloox::SaslMechScramSha1 | gloox::SaslMechScramSha1Plus | gloox::SaslMechDigestMd5 |
                          gloox::SaslMechPlain);
}

std::string WlClient::authErrorCount() const {
    if (IsDecimal(m_saslText)) return m_saslText;
    return std::to_string(m_authFailures);
}

int WlClient::disconnectCode(gloox::ConnectionError e) const {
    if (e == gloox::ConnAuthenticationFailed && m_accountDisabled) return kWlConnAccountDisabled;
    if (e == gloox::ConnStreamError && m_streamCode == kWlStreamUpdate) return kWlConnUpdate;
    if (e == gloox::ConnStreamError && m_streamCode == kWlStreamServerUpdating) return kWlConnServerUpdating;
    if (e == gloox::ConnTlsFailed && m_certificateRefused) return kWlConnCertificateRefused;
    return static_cast<int>(e);
}

std::string WlClient::streamErrorTextFor(const std::string& lang) const {
    auto it = m_streamTexts.find(lang);
    if (it == m_streamTexts.end()) it = m_streamTexts.find(std::string());
    return it == m_streamTexts.end() ? std::string() : it->second;
}

bool WlClient::certificateAcceptable(const gloox::CertInfo& info) const {
    return info.status == gloox::CertOk;
}

int WlClient::postTag(gloox::Tag* tag) {
    if (!tag) return -1;
    {
        std::lock_guard<std::mutex> g(m_outMutex);
        if (!m_ready.load()) {
            delete tag;
            return -1;
        }
        m_outbox.push_back(Outgoing{tag, std::string()});
    }
    wake();
    return 0;
}

int WlClient::postXml(const std::string& xml) {
    {
        std::lock_guard<std::mutex> g(m_outMutex);
        if (!m_ready.load()) return -1;
        m_outbox.push_back(Outgoing{nullptr, xml});
    }
    wake();
    return 0;
}

void WlClient::wake() {
    const uint64_t one = 1;
    if (m_wakeFd >= 0 && ::write(m_wakeFd, &one, sizeof one) < 0) {
        // The counter is full: the receiver wakes anyway.
    }
}

void WlClient::stop() {
    m_stopped.store(true);
    const uint64_t one = 1;
    if (m_stopFd >= 0 && ::write(m_stopFd, &one, sizeof one) < 0) {
        // The counter is full: it is readable anyway.
    }
}

void WlClient::flushOutbox() {
    std::deque<Outgoing> batch;
    {
        std::lock_guard<std::mutex> g(m_outMutex);
        batch.swap(m_outbox);
    }
    for (Outgoing& o : batch) {
        if (o.tag)
            send(o.tag);  // gloox serialises and frees it
        else
            gloox::ClientBase::send(o.xml);
    }
}

int WlClient::socketFd() const {
    const auto* tcp = dynamic_cast<const gloox::ConnectionTCPBase*>(m_connection);
    return tcp ? tcp->socket() : -1;
}

gloox::ConnectionError WlClient::recv(int timeout) {
    flushOutbox();
    const int fd = socketFd();
    if (fd < 0 || m_wakeFd < 0 || state() == gloox::StateDisconnected) return gloox::ClientBase::recv(timeout);

    if (stopped()) return gloox::ConnNoError;
    pollfd fds[3] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    int ms = timeout < 0 ? -1 : (timeout + 999) / 1000;
    const int due = keepaliveWaitMs();
    if (due >= 0 && (ms < 0 || due < ms)) ms = due;
    const int ready = ::poll(fds, m_stopFd >= 0 ? 3 : 2, ms);
    if (ready < 0 && errno != EINTR) return gloox::ClientBase::recv(0);
    if (ready > 0 && (fds[1].revents & POLLIN)) {
        uint64_t count = 0;
        if (::read(m_wakeFd, &count, sizeof count) < 0) {
        }
    }
    gloox::ConnectionError result = gloox::ConnNoError;
    if (stopped()) return result;  // the caller ends the connection
    if (ready > 0 && fds[0].revents != 0) result = gloox::ClientBase::recv(-1);
    flushOutbox();
    checkTransport();
    if (result == gloox::ConnNoError) keepaliveStep();
    if (result == gloox::ConnNoError && state() == gloox::StateDisconnected) result = gloox::ConnNotConnected;
    return result;
}

void WlClient::handleTag(gloox::Tag* tag) {
    if (!tag) {
        m_streamEnded = true;
        gloox::ClientBase::handleTag(tag);
        return;
    }
    // What follows the stream's end in the same read is no longer the
    // server speaking on a live stream.
    if (m_streamEnded) return;
    const std::string& name = tag->name();
    const std::string& ns = tag->xmlns();
    if (name == "error" && ns == gloox::XMLNS_STREAM) {
        m_streamEnded = true;
        readStreamError(tag);
    } else if (name == "iq" && takePingAnswer(tag)) {
        return;  // the keepalive's own
    } else if (name == "iq" && rosterPushRefused(tag)) {
        answerServiceUnavailable(tag);
        return;
    } else if (name == "failure" && ns == gloox::XMLNS_STREAM_SASL) {
        readSaslFailure(tag);
    } else if (m_sink && (ns.empty() || ns == gloox::XMLNS_CLIENT)) {
        if (name == "message") {
            // Messages are ours alone: gloox 1.0 would drop unknown types
            // and children on the way to a handler.
            m_sink->HandleRawMessage(tag);
            return;
        }
        if (name == "presence") {
            m_sink->HandleRawPresence(tag);
        } else if (name == "iq") {
            const gloox::TagList& children = tag->children();
            const std::string& type = tag->findAttribute("type");
            const std::string childNs = children.empty() ? std::string() : children.front()->xmlns();
            // What gloox answers itself stays gloox's, and so do the answers
            // to its own questions; our handlers hear the answers to theirs.
            const bool glooxOwns = GlooxServes(childNs) &&
                                   !((type == "result" || type == "error") && m_sink->AnswersOurRequest(tag));
            if (!children.empty() && !glooxOwns && m_sink->ServesIqNamespace(childNs)) {
                m_sink->HandleRawIq(tag);
                return;
            }
            if (!children.empty() && (type == "get" || type == "set") && !GlooxServes(childNs)) {
                answerServiceUnavailable(tag);
                return;
            }
            if (type == "result" || type == "error") m_sink->HandleOtherIqAnswer(tag);
        }
    }
    DropApplicationConditions(tag);
    gloox::ClientBase::handleTag(tag);
}

bool WlClient::rosterPushRefused(const gloox::Tag* iq) const {
    // Only the account's own server speaks for its roster: gloox would merge
    // a push from anyone.
    if (iq->findAttribute("type") != "set") return false;
    const gloox::TagList& children = iq->children();
    if (children.empty() || children.front()->xmlns() != gloox::XMLNS_ROSTER) return false;
    const std::string& from = iq->findAttribute("from");
    return !from.empty() && gloox::JID(from).full() != m_jid.bare();
}

void WlClient::feedGuarded(const std::string& data) {
    if (m_guard.verdict() != WlStreamGuard::kOk) return;  // judged: the rest is not parsed
    // After the login an element over a limit is one sender's doing: left
    // out, the stream goes on. Before it the stream is not to be trusted.
    m_guard.allowDrops(authed());
    struct Out : WlStreamGuard::Sink {
        WlClient& client;
        explicit Out(WlClient& c) : client(c) {}
        void pass(const char* part, size_t size) override { client.parsePart(part, size); }
        void dropped(WlStreamGuard::Verdict why, const std::string& sender) override {
            std::string shown = sender.substr(0, 256);
            for (char& c : shown)
                if (static_cast<unsigned char>(c) < 0x20) c = '?';
            SELF_TRACE(1, "wirelink: a stanza from '%s' over the %s limit is dropped", shown.c_str(),
                       why == WlStreamGuard::kTooDeep ? "depth" : "size");
        }
    } out(*this);
    const WlStreamGuard::Verdict verdict = m_guard.scan(data.data(), data.size(), out);
    if (verdict == WlStreamGuard::kOk || state() == gloox::StateDisconnected) return;
    switch (verdict) {
    case WlStreamGuard::kEnded:
        m_streamEnded = true;
        gloox::ClientBase::disconnect(gloox::ConnStreamClosed);
        break;
    case WlStreamGuard::kTooDeep:
    case WlStreamGuard::kTooLarge:
    case WlStreamGuard::kTooManyDropped:
        endStream("policy-violation", gloox::ConnParseError);
        break;
    default:
        endStream("not-well-formed", gloox::ConnParseError);
        break;
    }
}

void WlClient::parsePart(const char* data, size_t size) {
    // What gloox's own parse step does (its parser is out of reach), with
    // one reused buffer: the parser takes a string it may change.
    if (m_streamEnded || state() == gloox::StateDisconnected) return;
    m_parseBuffer.assign(data, size);
    if (m_streamParser.feed(m_parseBuffer) >= 0) endStream("restricted-xml", gloox::ConnParseError);
}

void WlClient::endStream(const char* condition, gloox::ConnectionError reason) {
    m_streamEnded = true;
    gloox::ClientBase::send(std::string("<stream:error><") + condition + " xmlns='" + gloox::XMLNS_XMPP_STREAM +
                            "'/></stream:error>");
    gloox::ClientBase::disconnect(reason);  // each client serves one connection
}

void WlClient::handleReceivedData(const gloox::ConnectionBase* connection, const std::string& data) {
    m_lastHeardMs = SteadyMs();
    if (m_encryption && m_encryptionActive) {
        // Ciphertext: the guard sees the plain text in handleDecryptedData.
        gloox::ClientBase::handleReceivedData(connection, data);
        checkTransport();
        return;
    }
    (void)connection;
    feedGuarded(data);
}

void WlClient::handleDecryptedData(const gloox::TLSBase* base, const std::string& data) {
    (void)base;
    feedGuarded(data);
}

void WlClient::handleConnect(const gloox::ConnectionBase* connection) {
    m_guard.reset();
    m_streamParser.cleanup();
    m_streamEnded = false;
    m_certificateRefused = false;
    m_lastHeardMs = SteadyMs();
    m_pingSentMs = -1;
    m_linkSilent = false;
    gloox::ClientBase::handleConnect(connection);
}

void WlClient::checkTransport() {
    if (!m_wlTls || !m_wlTls->broken() || state() == gloox::StateDisconnected) return;
    // Reported like a lost link: the session retries.
    m_streamEnded = true;
    gloox::ClientBase::disconnect(gloox::ConnIoError);
}

void WlClient::answerServiceUnavailable(const gloox::Tag* iq) {
    auto* reply = new gloox::Tag("iq");
    reply->addAttribute("type", "error");
    const std::string& id = iq->findAttribute("id");
    if (!id.empty()) reply->addAttribute("id", id);
    const std::string& from = iq->findAttribute("from");
    if (!from.empty()) reply->addAttribute("to", from);
    auto* error = new gloox::Tag(reply, "error");
    error->addAttribute("type", "cancel");
    new gloox::Tag(error, "service-unavailable", "xmlns", gloox::XMLNS_XMPP_STANZAS);
    send(reply);
}

void WlClient::readStreamError(const gloox::Tag* tag) {
    m_streamCondition.clear();
    m_streamAppElement.clear();
    m_streamTexts.clear();
    for (const gloox::Tag* child : tag->children()) {
        const std::string& childNs = child->xmlns();
        if (child->name() == "text") {
            std::string lang;
            XmlLang(child, &lang);
            m_streamTexts[lang] = child->cdata();
        } else if (childNs == gloox::XMLNS_XMPP_STREAM) {
            if (m_streamCondition.empty()) m_streamCondition = child->name();
        } else if (childNs == kWlErrorNs) {
            m_streamAppElement = child->name();
        }
    }
    if (m_streamCondition == "conflict")
        m_streamCode = kWlStreamConflict;
    else if (m_streamCondition == "system-shutdown")
        m_streamCode = kWlStreamSystemShutdown;
    else if (m_streamCondition == "undefined-condition" && m_streamAppElement == "update-required")
        m_streamCode = kWlStreamUpdate;
    else if (m_streamCondition == "undefined-condition" && m_streamAppElement == "server-updating")
        m_streamCode = kWlStreamServerUpdating;
    else
        m_streamCode = kWlStreamOther;
}

void WlClient::readSaslFailure(const gloox::Tag* tag) {
    ++m_authFailures;
    m_accountDisabled = tag->hasChild("account-disabled");
    const gloox::Tag* text = tag->findChild("text");
    m_saslText = text ? text->cdata() : std::string();
}

void WlClient::onConnect() {
    m_lastAnsweredMs = SteadyMs();
    m_pingSentMs = -1;
    m_ready.store(true);
}

void WlClient::onDisconnect(gloox::ConnectionError) {
    m_tlsAccepted = false;
    m_streamEnded = true;
    std::deque<Outgoing> dropped;
    {
        std::lock_guard<std::mutex> g(m_outMutex);
        m_ready.store(false);
        dropped.swap(m_outbox);
    }
    for (Outgoing& o : dropped) delete o.tag;
}

namespace {
std::atomic<int> g_certificateProblem{0};
}  // namespace

int wirelink_getCertificateProblem() { return g_certificateProblem.load(); }

bool WlClient::onTLSConnect(const gloox::CertInfo& info) {
    m_tlsAccepted = certificateAcceptable(info);
    m_certificateRefused = !m_tlsAccepted;
    // Kept for the login's words: "error code -7" told the user nothing.
    int problem = 0;
    if (!m_tlsAccepted) {
        const int s = info.status;
        // "Invalid" comes with each of the others: alone, the chain failed.
        if (s & (gloox::CertSignerUnknown | gloox::CertSignerNotCa | gloox::CertRevoked))
            problem |= kWirelinkCertUntrusted;
        if (s & gloox::CertWrongPeer) problem |= kWirelinkCertOtherName;
        if (s & (gloox::CertExpired | gloox::CertNotActive)) problem |= kWirelinkCertExpired;
        if (!problem) problem = kWirelinkCertUntrusted;
    }
    g_certificateProblem.store(problem);
    return m_tlsAccepted;
}

std::string WlBareFrom(const gloox::Tag* stanza) {
    if (!stanza) return std::string();
    return JidBare(stanza->findAttribute("from"));
}

std::string WlBareTo(const gloox::Tag* stanza) {
    if (!stanza) return std::string();
    return JidBare(stanza->findAttribute("to"));
}

std::string WlBody(const gloox::Tag* stanza) {
    // The router and the store read the same body.
    return stanza ? MessageBody(*stanza) : std::string();
}
