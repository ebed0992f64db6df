// 100,000 received chat stanzas with a custom child: from a loopback socket
// through the session's client to a registered message handler, against
// gloox's own parser fed the same bytes in the same run. Total times (best of
// three), lower is better.
#include <gloox/jid.h>
#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "Wirelink.h"
#include "WirelinkInternal.h"
#include "WlClient.h"

namespace {

constexpr int kStanzas = 100000;
constexpr size_t kChunk = 8192;
using Clock = std::chrono::steady_clock;

// Builds the input once for both sides: a stream header, then stanzas numbered 0 to 99999. There
// is no closing stream tag, so the stream stays open until the client leaves.
std::string MakeStream() {
    std::string s =
        "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
        "xmlns:stream='http://etherx.jabber.org/streams' id='bench' from='localhost' version='1.0'>";
    char buffer[512];
    for (int i = 0; i < kStanzas; ++i) {
        std::snprintf(buffer, sizeof buffer,
                      "<message type='chat' from='peer@localhost/desk' to='bench@localhost/jypc' id='m%d'>"
                      "<body>hello %d</body><ext xmlns='urn:vantro:bench'><item n='%d'>payload</item></ext>"
                      "</message>",
                      i, i, i);
        s += buffer;
    }
    return s;
}

// Touched from the handler and reset by Ours. Relaxed order is enough because the number publishes
// no other data.
std::atomic<int> g_received{0};

// Counts a stanza only if the ext child survived parsing, the same test Counter applies, so both
// sides prove the same work.
int CountMessage(void*, const gloox::Tag* stanza) {
    if (stanza->findChild("ext")) g_received.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

class Counter : public gloox::TagHandler {
public:
    void handleTag(gloox::Tag* tag) override {
        if (tag && tag->name() == "message" && tag->findChild("ext")) ++count;
    }
    int count = 0;
};

// Times the parser alone, with no socket or dispatch. The chunk copies fall inside the timed part,
// and the last chunk may be shorter than kChunk.
double Baseline(const std::string& bytes) {
    Counter counter;
    gloox::Parser parser(&counter);
    const auto start = Clock::now();
    for (size_t pos = 0; pos < bytes.size(); pos += kChunk) {
        std::string chunk = bytes.substr(pos, kChunk);
        parser.feed(chunk);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (counter.count != kStanzas) std::fprintf(stderr, "baseline parsed %d stanzas\n", counter.count);
    return ms;
}

// Runs one round over loopback. The listener is ready before the server thread starts, so the
// client's connect can complete before accept is called.
double Ours(const std::string& bytes) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port was left at 0, so bind lets the system choose one and getsockname reads it back for
    // the client.
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("listen");
        return -1;
    }
    const int port = ntohs(addr.sin_port);

    // The server: waits for the client's stream header, then sends it all.
    std::thread server([&] {
        const int fd = accept(listener, nullptr, nullptr);
        char header[1024];
        if (recv(fd, header, sizeof header, 0) <= 0) {
            close(fd);
            return;
        }
        for (size_t sent = 0; sent < bytes.size();) {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns an early
            // client exit into an error return instead of a SIGPIPE that would end the process.
            const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        char rest[1024];
        // Reads until the client closes its side, since closing with unread input could reset the
        // connection.
        while (recv(fd, rest, sizeof rest, 0) > 0) {
        }
        close(fd);
    });

    // The handler stays registered across rounds, so the count must start again from zero here.
    g_received = 0;
    WlTlsSettings tls;
    tls.allowPlainText = true;
    wl::RegistrySink sink;
    double ms = -1;
    {
        // The inner block destroys the client before server.join(), because the server thread
        // waits for that connection to close. sink is declared outside it and so outlives the
        // client.
        WlClient client(gloox::JID("bench@localhost/jypc"), "secret", port, "127.0.0.1", tls);
        client.useBoundedConnect(5000);  // as the session connects
        client.setSink(&sink);
        // The clock covers connecting and the stream opening too, but not the client's
        // construction.
        const auto start = Clock::now();
        if (client.connect(false)) {
            gloox::ConnectionError e = gloox::ConnNoError;
            // Leaves on the full count or on the first connection error; the check below reports a
            // shortfall.
            while (g_received.load(std::memory_order_relaxed) < kStanzas && e == gloox::ConnNoError)
                e = client.recv(500000);
        }
        ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (g_received.load() != kStanzas) std::fprintf(stderr, "ours handled %d stanzas\n", g_received.load());
        client.disconnect();
    }
    server.join();
    close(listener);
    return ms;
}

}  // namespace

int main() {
    const std::string bytes = MakeStream();
    wirelink_registMessage(1, CountMessage, nullptr);
    // Starts above any real time, so the first round replaces it. A printed ratio below 1 means
    // ours was faster.
    double ours = 1e18;
    double baseline = 1e18;
    for (int round = 0; round < 3; ++round) {
        ours = std::min(ours, Ours(bytes));
        baseline = std::min(baseline, Baseline(bytes));
    }
    wirelink_unregistMessage(1);
    std::printf("bench wirelink_dispatch: ours=%.1f baseline=%.1f ratio=%.2f\n", ours, baseline, ours / baseline);
    return 0;
}
