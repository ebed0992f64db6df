// The login page's server test: does the address answer an XMPP stream
// header with XML? Run on a worker of the page call ("testip").
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "LoginWndManage.h"
#include "Wirelink.h"

namespace {

// Allocated once and not freed, so a worker still running while the process exits finds a live
// mutex.
std::mutex& TimingLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
CLoginWndManage::TestLinkTiming g_timing;  // under TimingLock()

// The 151-byte stream header of the test, to the probe's stream domain.
std::string StreamHeader() {
    return std::string("<?xml version='1.0' ?><stream:stream to='") + kWirelinkProbeDomain +
           "' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'  xml:lang='en' version='1.0'>";
}

// Tries the host as a numeric address first and only then asks the resolver, which may block. Only
// IPv4 is considered, and the first result is used.
bool ResolveIpv4(const std::string& host, in_addr* out) {
    if (inet_pton(AF_INET, host.c_str(), out) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    *out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

// Owns the descriptor, so each early return of TestLink closes it. Copying is barred because two
// owners would close the same number twice.
class Socket {
public:
    Socket() : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (m_fd >= 0) close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

void CLoginWndManage::SetTestLinkTiming(const TestLinkTiming& timing) {
    std::lock_guard<std::mutex> g(TimingLock());
    g_timing = timing;
}

CLoginWndManage::TestLinkTiming CLoginWndManage::GetTestLinkTiming() {
    std::lock_guard<std::mutex> g(TimingLock());
    return g_timing;
}

int CLoginWndManage::TestLink(const std::string& host, const std::string& port, const TestLinkTiming& timing) {
    char* end = nullptr;
    const long portNumber = std::strtol(port.c_str(), &end, 10);
    // The end pointer rejects trailing characters such as "7222x"; the range check keeps the cast
    // to 16 bits exact.
    if (port.empty() || *end != '\0' || portNumber <= 0 || portNumber > 65535) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(portNumber));
    if (!ResolveIpv4(host, &address.sin_addr)) return -1;

    Socket s;
    if (s.fd() < 0) return -1;
    // A non-blocking connect returns at once with EINPROGRESS, which lets poll limit the wait to
    // connectMs.
    const int flags = fcntl(s.fd(), F_GETFL);
    if (flags < 0 || fcntl(s.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return -1;
    if (connect(s.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)
        return -1;
    pollfd p{s.fd(), POLLOUT, 0};
    if (poll(&p, 1, timing.connectMs) != 1) return -1;
    // A refused connection is writable too; the socket's error tells.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return -1;

    const std::string header = StreamHeader();
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process. A partial send counts as failure.
    if (send(s.fd(), header.data(), header.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(header.size())) return -1;
    // One byte is kept back from recv, so the reply stays zero-terminated for strncmp.
    char reply[2048] = {0};
    ssize_t got = -1;
    // Makes at most retries + 1 reads with a pause between them: with retries 3 and retryMs 100,
    // four reads and 300 ms of sleep.
    for (int attempt = 0;; ++attempt) {
        got = recv(s.fd(), reply, sizeof reply - 1, 0);
        if (got >= 0) break;
        const bool later = errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT || errno == EINTR;
        if (!later || attempt >= timing.retries) break;
        usleep(static_cast<useconds_t>(timing.retryMs) * 1000);
    }
    // Zero bytes mean that the server closed the connection, which fails the test like an error
    // does.
    return got > 0 && std::strncmp(reply, "<?xml", 5) == 0 ? 0 : -1;
}
