// Server addresses: the photo base, the XMPP server's inner and outer
// addresses, the OA addresses and the send limit; and the test of which OA
// address answers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gloox/tag.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "ConfigFile.h"
#include "OrgManage.h"
#include "OrgNumbers.h"
#include "Wirelink.h"
#include "wininet.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;

namespace orgsync {
// Takes the server addresses from a directory reply, stores them and chooses the OA address the
// main program is to use. handleHttpUrl does the storing and then starts a thread, so that the
// slow network test does not hold up the reply. The thread runs TestIpWith, which probes the inner
// address only when there is a real choice and announces the result on the main bus. A probe goes
// through a plain socket or, for https, through TestHttps; both demand a 200 answer whose body is
// exactly "OK".
std::string ChildText(const gloox::Tag* tag, const char* name);
}

namespace {

// Atomic because SetLinkTestBounds may write the three bounds while a test thread reads them. By
// default a connection gets 5000 ms, and 100 tries 50 ms apart give the answer about another 5000
// ms.
std::atomic<int> g_connectMs{5000};
std::atomic<int> g_retryMs{50};
std::atomic<int> g_tries{100};

constexpr const char* kCheckPath = "/norvik/jy/s2s.do?method=checkUrl";
constexpr size_t kAnswerMax = 1024;

// scheme "://" host ":" [blanks] port "/" path, as the address format
// reads it: each part stops at its delimiter (the host only at ":", so a
// path without a port lands in the host), parts after the first missing
// delimiter stay empty.
struct AddressParts {
    std::string scheme, host, port, path;
};

// False when a part is longer than its field (scheme and port 99, host 199,
// path 499 characters): the whole address is refused.
bool ParseAddress(const std::string& text, AddressParts& out) {
    // True means only that no part is too long; an incomplete address passes with its later parts
    // empty. Callers that need a host must test for it.
    out = AddressParts();
    size_t at = text.find(':');
    if (at == 0) return true;
    if (at == std::string::npos) {
        out.scheme = text;  // a scheme field with nothing after it
        return out.scheme.size() <= 99;
    }
    out.scheme = text.substr(0, at);
    if (out.scheme.size() > 99) return false;
    // Without "://" just the scheme is kept: "oa:8080" yields scheme "oa" and no host, which
    // TestQ7httpLink then turns down.
    if (text.compare(at, 3, "://") != 0) return true;
    at += 3;
    size_t colon = text.find(':', at);
    out.host = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    if (out.host.size() > 199) return false;
    if (out.host.empty() || colon == std::string::npos) return true;
    at = colon + 1;
    while (at < text.size() && isspace(static_cast<unsigned char>(text[at]))) ++at;
    size_t slash = text.find('/', at);
    out.port = text.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (out.port.size() > 99) return false;
    if (out.port.empty() || slash == std::string::npos) return true;
    // The path is kept without its leading slash and ends at the first blank: "/a/b c" becomes
    // "a/b".
    at = slash + 1;
    size_t end = at;
    while (end < text.size() && !isspace(static_cast<unsigned char>(text[end]))) ++end;
    out.path = text.substr(at, end - at);
    return out.path.size() <= 499;
}

bool CheckAddress(const std::string& text, const char* what) {
    AddressParts parts;
    if (ParseAddress(text, parts)) return true;
    SELF_TRACE(2, "org: %s refused: a part of it is too long", what);
    return false;
}

// What the address test thread holds for its run.
struct TestIpContext {
    // Nobody joins the thread, so these holders are what keeps the manager and the store alive
    // until it ends.
    CAutoPtr<COrgManage> manager;
    CAutoPtr<COADatabase> store;
};

bool IEquals(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The body of a chunked answer; what cannot be decoded stays as it was.
std::string DecodeChunked(const std::string& body) {
    // For example "2\r\nOK\r\n0\r\n\r\n": size 2 appends "OK", then size 0 ends the loop and "OK"
    // is returned.
    std::string out;
    size_t at = 0;
    for (;;) {
        size_t eol = body.find("\r\n", at);
        if (eol == std::string::npos) return body;
        std::string line = body.substr(at, eol - at);
        // Drops a chunk extension; without a ";" the whole line stays.
        line = line.substr(0, line.find(';'));
        char* end = nullptr;
        // strtoul sets errno on overflow but does not clear it on success, so an old ERANGE would
        // otherwise be taken for a new one.
        errno = 0;
        unsigned long size = std::strtoul(line.c_str(), &end, 16);
        if (line.empty() || end == line.c_str() || errno == ERANGE) return body;
        at = eol + 2;
        if (size == 0) return out;
        // at is never beyond the end here, as the line break was found inside the body, so the
        // subtraction cannot wrap. A size larger than what arrived means a cut answer, which goes
        // back undecoded and so fails the "OK" test.
        if (size > body.size() - at) return body;
        out.append(body, at, size);
        at += size;
        if (body.compare(at, 2, "\r\n") != 0) return body;
        at += 2;
    }
}

// Whether a header block declares a chunked body.
bool IsChunked(const std::string& head) {
    size_t at = 0;
    while (at < head.size()) {
        size_t eol = head.find("\r\n", at);
        // The last header has no line break, because JudgeAnswer cuts the block off at the blank
        // line.
        std::string line = head.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        size_t colon = line.find(':');
        if (colon != std::string::npos && IEquals(line.substr(0, colon), "Transfer-Encoding")) {
            std::string value = line.substr(colon + 1);
            for (char& c : value) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            // Searched anywhere in the value, so "gzip, chunked" counts as well.
            if (value.find("chunked") != std::string::npos) return true;
        }
        if (eol == std::string::npos) break;
        at = eol + 2;
    }
    return false;
}

// Whether a header block is a 200 answer (a redirect or an error page
// never passes the check, whatever its body says).
bool IsStatusOk(const std::string& head) {
    std::string line = head.substr(0, head.find("\r\n"));
    size_t blank = line.find(' ');
    // In "HTTP/1.1 200 OK" the blank is at 8, the code at 9 to 11 and the next blank at 12. The
    // final test refuses "2000" but accepts a line that ends right after the code.
    return line.compare(0, 5, "HTTP/") == 0 && blank != std::string::npos &&
           line.compare(blank + 1, 3, "200") == 0 && (line.size() == blank + 4 || line[blank + 4] == ' ');
}

// 0 when the body of a 200 answer after a header end is exactly "OK".
int JudgeAnswer(const std::string& answer) {
    size_t from = 0;
    for (;;) {
        size_t end = answer.find("\r\n\r\n", from);
        if (end == std::string::npos) return -1;
        std::string head = answer.substr(from, end - from);
        std::string body = answer.substr(end + 4);
        body = body.substr(0, body.find('\0'));
        if (IsChunked(head)) body = DecodeChunked(body);
        if (body == "OK" && IsStatusOk(head)) return 0;
        // Goes on behind this header end, so an interim answer is passed over: with a "100
        // Continue" block first, round one fails on the status and round two judges the 200 block
        // that follows.
        from = end + 4;
    }
}

int TestHttps(const AddressParts& parts, int port) {
    HINTERNET session = InternetOpenW(L"Vantro", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    if (!session) return -1;
    DWORD connectMs = static_cast<DWORD>(g_connectMs.load());
    // The same total the plain test spends on retries, 50 * 100 = 5000 ms by default, and at least
    // 1 ms.
    DWORD answerMs = static_cast<DWORD>(std::max(1, g_retryMs.load() * g_tries.load()));
    InternetSetOptionA(session, INTERNET_OPTION_CONNECT_TIMEOUT, &connectMs, sizeof connectMs);
    InternetSetOptionA(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &answerMs, sizeof answerMs);
    InternetSetOptionA(session, VANTRO_OPTION_STALL_TIMEOUT, &answerMs, sizeof answerMs);
    std::string url = "https://" + parts.host + ":" + std::to_string(port) + kCheckPath;
    const char* headers = "Accept:text/html, application/xhtml + xml, */*\r\nAccept-Language:zh-CN\r\n";
    // Redirects are not followed, so a redirecting server shows its own status and fails; the
    // reload flag keeps a cached copy from answering for the server.
    HINTERNET request = InternetOpenUrlA(session, url.c_str(), headers, static_cast<DWORD>(strlen(headers)),
                                         INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_RELOAD, 0);
    int result = -1;
    if (request) {
        std::string body;
        char buffer[kAnswerMax];
        for (;;) {
            DWORD read = 0;
            // A read error ends the loop just like the end of the data; what has arrived is judged
            // below.
            if (!InternetReadFile(request, buffer, sizeof buffer, &read) || read == 0) break;
            body.append(buffer, read);
            // A body this long cannot be "OK", so reading on would be wasted.
            if (body.size() >= kAnswerMax) break;
        }
        body = body.substr(0, body.find('\0'));
        DWORD status = 0;
        DWORD size = sizeof status;
        bool ok = HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr);
        if (ok && status == 200 && body == "OK") result = 0;
        InternetCloseHandle(request);
    }
    InternetCloseHandle(session);
    return result;
}

}  // namespace

void COrgManage::SetLinkTestBounds(int connectMs, int retryMs, int tries) {
    // The bounds belong to the process, not to this manager: tests started from any manager use
    // them.
    g_connectMs = connectMs;
    g_retryMs = retryMs;
    g_tries = tries;
}

// ---- the address reply ----------------------------------------------------------

void COrgManage::handleHttpUrl(const gloox::Tag* organization) {
    CMyAutoLock lock(&callbackLock);
    CAutoPtr<COADatabase> store = GetDatabase();
    // Without a store nothing is kept and no test is started.
    if (!store) return;
    if (const gloox::Tag* http = organization->findChild("httpurl")) {
        AddressParts parts;
        if (ParseAddress(http->cdata(), parts)) {
            // The photo service lives on the server the session is connected to.
            store->SetPhotoHttpTopUrl(parts.scheme + "://" + wirelink_getServerIp() + ":" + parts.port);
            // Called after the new base is stored, so a download started by it finds the new
            // address. An address that was refused leaves the old base and starts nothing.
            mainBus.Call("download_person_photo", nullptr, 0);
        } else {
            SELF_TRACE(2, "org: photo address refused: a part of it is too long");
        }
    }
    std::string inner = orgsync::ChildText(organization, "jyinip");
    std::string outer = orgsync::ChildText(organization, "jyoutip");
    int port = wirelink_getServerPort();
    std::string typed = wirelink_getUserInputIp() + ":" + std::to_string(port);
    // All three entries carry the port of the current session. A missing address stays "" instead
    // of turning into a bare ":port".
    SetAddressConfig(typed, inner.empty() ? "" : inner + ":" + std::to_string(port),
                     outer.empty() ? "" : outer + ":" + std::to_string(port));
    // A missing tag or an overlong address keeps the stored value, while an empty tag passes the
    // check and stores "", which makes TestIpWith prefer the other address.
    if (const gloox::Tag* q7in = organization->findChild("q7inip"))
        if (CheckAddress(q7in->cdata(), "inner OA address")) store->SetQ7InHttpIp(q7in->cdata());
    if (const gloox::Tag* q7out = organization->findChild("q7outip"))
        if (CheckAddress(q7out->cdata(), "outer OA address")) store->SetQ7OutHttpIp(q7out->cdata());
    if (const gloox::Tag* size = organization->findChild("sendfilesize")) {
        int limit = orgsync::CheckedInt(size->cdata());
        // A limit of 0 is stored as -1; other values are stored as read, so 20 stays 20.
        store->SetSendFileSize(limit == 0 ? -1 : limit);
    }
    // The test thread holds the manager and the store for its run; nobody
    // waits for it.
    TestIpContext* context = new TestIpContext{CAutoPtr<COrgManage>(this), store};
    SELF_TOOLKIT::CThreadObj thread;
    if (SELF_TOOLKIT::CThreadObj::Start(&thread, nullptr, &COrgManage::TestIpThread, context) != 0) {
        // No thread took the context over, so it is freed here; otherwise TestIpThread deletes it.
        delete context;
        SELF_TRACE(2, "org: the OA address test could not start");
        return;
    }
    SELF_TOOLKIT::CThreadObj::Close(&thread);
}

uint32_t COrgManage::TestIpThread(void* context) {
    TestIpContext* held = static_cast<TestIpContext*>(context);
    if (held && held->manager) held->manager->TestIpWith(held->store);
    delete held;
    return 0;
}

void COrgManage::TestIp() { TestIpWith(GetDatabase()); }

// The store comes in as a parameter, so the thread keeps to the one the addresses were written to
// even if the manager's store changes meanwhile.
void COrgManage::TestIpWith(CAutoPtr<COADatabase> store) {
    if (!store) return;
    std::string inner = store->GetQ7InHttpIp();
    std::string outer = store->GetQ7OutHttpIp();
    // Only the inner address is ever tested, and only when both exist and differ; if it fails, the
    // outer one is taken untested. With neither stored the choice is "", and that is announced
    // too.
    std::string choice;
    if (inner.empty())
        choice = outer;
    else if (outer.empty() || inner == outer)
        choice = inner;
    else
        choice = TestQ7httpLink(inner.c_str()) == 0 ? inner : outer;
    mainBus.Call("sethttpq7url", const_cast<char*>(choice.c_str()), 0);
}

// ---- the reachability test -------------------------------------------------------

bool COrgManage::SplitOaAddress(const std::string& address, std::string& scheme, std::string& host,
                                std::string& port, std::string& path) {
    AddressParts parts;
    bool ok = ParseAddress(address, parts);
    scheme = parts.scheme;
    host = parts.host;
    port = parts.port;
    path = parts.path;
    // The parts read so far are handed out even when the result is false.
    return ok;
}

int COrgManage::TestQ7httpLink(const char* address) {
    AddressParts parts;
    if (!address || !ParseAddress(address, parts)) {
        SELF_TRACE(2, "org: OA address to test refused");
        return -1;
    }
    int port = orgsync::CheckedInt(parts.port);
    if (port == 0) port = 80;
    // Checked before the cast to 16 bits, which would silently turn 70000 into 4464.
    if (port < 0 || port > 65535 || parts.host.empty()) return -1;
    if (IEquals(parts.scheme, "https")) return TestHttps(parts, port);

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    // A numeric address needs no look-up. Anything else is resolved, for IPv4 only, and the first
    // result is used.
    if (inet_pton(AF_INET, parts.host.c_str(), &peer.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(parts.host.c_str(), nullptr, &hints, &found) != 0 || !found) return -1;
        peer.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Non-blocking, so that connect returns at once and poll below sets the time limit; the reads
    // later rely on it too.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        close(fd);
        return -10;
    }
    int result = -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    pollfd waitFor{fd, POLLOUT, 0};
    int soError = 0;
    socklen_t soLen = sizeof soError;
    // The socket also turns writable when the connection failed, so SO_ERROR has to tell the two
    // apart. A poll result other than 1 is a timeout or an error.
    if (poll(&waitFor, 1, g_connectMs.load()) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &soLen) != 0 ||
        soError != 0) {
        close(fd);
        return -1;
    }
    // No Accept-Encoding and no keep-alive: the body must come plain and
    // the answer ends with the connection.
    std::string request = std::string("GET ") + kCheckPath + " HTTP/1.1\r\n" +
                          "Accept:text/html, application/xhtml + xml, */*\r\n" + "Accept-Language:zh-CN\r\n" +
                          "User-Agent:Mozilla / 5.0 (Windows NT 6.3; WOW64; Trident / 7.0; rv:11.0) like Gecko\r\n" +
                          "Host:" + parts.host + ":" + std::to_string(port) + "\r\n" + "Connection:close\r\n\r\n";
    // A partly sent request counts as failed. MSG_NOSIGNAL turns a peer that has closed into an
    // error here instead of a SIGPIPE that could end the process.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return -1;
    }
    char buffer[kAnswerMax] = {};
    size_t have = 0;
    int retries = g_tries.load();
    // One byte is left free for the terminator, so at most 1023 bytes are judged.
    while (have < kAnswerMax - 1) {
        ssize_t got = recv(fd, buffer + have, kAnswerMax - 1 - have, 0);
        if (got > 0) {
            have += static_cast<size_t>(got);
            continue;
        }
        if (got == 0) break;  // the answer is complete
        // The budget covers the whole answer and is not renewed when data arrives; it is used up
        // only by these passing errors, since the decrement is evaluated last.
        if ((errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT || errno == EINTR) && retries-- > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(g_retryMs.load()));
            continue;
        }
        break;
    }
    buffer[have] = '\0';
    // Reached after a timeout or an error as well, so a server that sends the full answer but
    // keeps the connection open can still pass.
    result = JudgeAnswer(std::string(buffer, have));
    close(fd);
    return result;
}
