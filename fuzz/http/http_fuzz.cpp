// The transfer library's reply handling: a loopback server thread answers
// every connection with the fuzzed bytes (status line, headers, body, then
// the connection closed), while the real code makes one download and one
// upload against it, with its attempts and its authentication retry.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "FileTrans.h"
#include "FuzzSupport.h"
#include "TransInfo.h"

namespace {

constexpr int kIoWaitMs = 2000;  // a stuck client never holds the server longer

// One connection at a time, as the transfer makes them one after another.
class ReplyServer {
public:
    ReplyServer() {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(m_listen, 8) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            abort();
        m_port = ntohs(a.sin_port);
        std::thread([this] { Loop(); }).detach();
    }
    int Port() const { return m_port; }
    void SetReply(std::string reply) {
        std::lock_guard<std::mutex> g(m_lock);
        m_reply = std::move(reply);
    }

private:
    void Loop() {
        for (;;) {
            int c = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            Serve(c);
            close(c);
        }
    }
    static bool Readable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    }
    void Serve(int c) {
        // The request head, then its body when it announces one without
        // waiting for a "100 Continue".
        std::string request;
        char block[4096];
        size_t headEnd = std::string::npos;
        while (headEnd == std::string::npos && request.size() < (1u << 20) && Readable(c, kIoWaitMs)) {
            ssize_t n = recv(c, block, sizeof block, 0);
            if (n <= 0) return;
            request.append(block, static_cast<size_t>(n));
            headEnd = request.find("\r\n\r\n");
        }
        if (headEnd == std::string::npos) return;
        const std::string head = request.substr(0, headEnd);
        size_t bodyWanted = 0;
        const char* lengthName = strcasestr(head.c_str(), "\r\nContent-Length:");
        if (lengthName && !strcasestr(head.c_str(), "\r\nExpect:"))
            bodyWanted = std::strtoull(lengthName + 17, nullptr, 10);
        size_t bodyHave = request.size() - (headEnd + 4);
        while (bodyHave < bodyWanted && Readable(c, kIoWaitMs)) {
            ssize_t n = recv(c, block, sizeof block, 0);
            if (n <= 0) break;
            bodyHave += static_cast<size_t>(n);
        }
        std::string reply;
        {
            std::lock_guard<std::mutex> g(m_lock);
            reply = m_reply;
        }
        size_t sent = 0;
        while (sent < reply.size()) {
            ssize_t n = send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        // Early close: whatever the reply announced, nothing more comes.
        shutdown(c, SHUT_WR);
        while (Readable(c, 200) && recv(c, block, sizeof block, 0) > 0) {
        }
    }

    int m_listen = -1;
    int m_port = 0;
    std::mutex m_lock;
    std::string m_reply;
};

int Ignore(const char*, void*, int) { return 0; }

void Transfer(const std::string& direction, const std::string& kind, const std::string& url,
              const std::string& folder, const std::string& name) {
    SELF_TOOLKIT::CAutoPtr<CTransInfo> info(new CTransInfo);
    info->m_strDirection = direction;
    info->m_strTransType = kind;
    info->m_strWebId = "w1";
    info->m_strFileId = "f1";
    info->m_strUrl = url;
    info->m_strFolder = folder;
    info->m_strFileName = name;
    // Redirects to any host and port still end on loopback.
    info->m_strConnectAddress = "127.0.0.1";
    SELF_TOOLKIT::CAutoPtr<CFileTrans> trans(new CFileTrans(&Ignore));
    trans->SetWaits(0, 0);
    trans->SetParam(info);
    if (trans->StartTrans()) trans->Join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ReplyServer* server = [] {
        // Short time-outs: a reply that stalls costs seconds, not minutes.
        WininetSetDefaultTimeouts(2000, 2000);
        return new ReplyServer;
    }();
    static const std::string down = [] {
        std::string dir = fuzzsupport::TempRoot() + "down/";
        std::filesystem::create_directories(dir);
        return dir;
    }();
    static const std::string up = [] {
        std::string dir = fuzzsupport::TempRoot() + "up/";
        std::filesystem::create_directories(dir);
        const std::string bytes(3000, 'u');
        fuzzsupport::WriteBytes(dir + "report.txt", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        return dir;
    }();
    static const std::string base = "http://127.0.0.1:" + std::to_string(server->Port());

    server->SetReply(std::string(reinterpret_cast<const char*>(data), size));
    Transfer("DOWN", "filetrans", base + "/files/f1", down, "f1.bin");
    Transfer("UP", "filetrans", base + "/upload?kind=file", up, "report.txt");
    fuzzsupport::ClearFolder(down);
    return 0;
}
