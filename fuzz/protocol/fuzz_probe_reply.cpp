// The account service's replies to the pre-login probe: the session
// library's real probe connection (wl::GetUserJid, wl::SendMSCapt) against a
// loopback server of this file that opens the stream, waits for the
// client's query and then sends the fuzzed bytes as they are (replies,
// stream errors, anything), then closes. The process has a network of its
// own with only the loopback interface.
//
// Input: byte 0 chooses the query (JID and rules, or an SMS code); the rest
// is what the server sends after its stream features.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "AccountQueries.h"
#include "ProtocolFuzz.h"
#include "WirelinkInternal.h"

namespace {

int g_listen = -1;
int g_port = 0;

// Reads until the text holds needle, the peer closes or 2 s pass.
bool ReadUntil(int fd, const char* needle) {
    std::string seen;
    while (seen.find(needle) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return false;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, size_t(n));
    }
    return true;
}

void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += size_t(n);
    }
}

void Serve(const std::string& reply) {
    pollfd p{g_listen, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return;
    int fd = accept(g_listen, nullptr, nullptr);
    if (fd < 0) return;
    if (ReadUntil(fd, "<stream:stream")) {
        WriteAll(fd,
                 "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                 "xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='localhost' version='1.0'>"
                 "<stream:features/>");
        if (ReadUntil(fd, "</iq>")) WriteAll(fd, reply);
    }
    shutdown(fd, SHUT_WR);
    // Until the client closes (or a short while): what it sends is read away.
    char buffer[4096];
    for (;;) {
        pollfd q{fd, POLLIN, 0};
        if (poll(&q, 1, 500) <= 0 || read(fd, buffer, sizeof buffer) <= 0) break;
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    protofuzz::IsolateNetwork(true);
    protofuzz::PrivateRoot();
    g_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (g_listen < 0 || bind(g_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(g_listen, 4) != 0 ||
        getsockname(g_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        abort();
    g_port = ntohs(a.sin_port);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    protofuzz::Input in(data, size);
    const uint8_t query = in.Byte();
    const std::string reply = in.Rest();
    wl::ClearReplyValues();
    wl::AccountContext context;
    context.timeoutMs = 3000;
    context.tls.allowPlainText = true;
    context.typedIp = "127.0.0.1";
    context.password = "pw";
    ServerInfoRecord record;
    std::thread server(Serve, reply);
    if (query & 1)
        wl::SendMSCapt(g_port, &record, "127.0.0.1", "alice", context);
    else
        wl::GetUserJid(g_port, &record, "127.0.0.1", "alice", (query & 2) ? "1234" : "", context);
    server.join();
    return 0;
}
