// Loopback HTTP/1.1 test server with scripted answers and fault injection.
// Usage: vantro_http_test_server --folder DIR [--cert PEM --key PEM] [--port N]
// Listens on 127.0.0.1 (port N, else one of the kernel's choice) and takes its orders
// on the Unix socket DIR/control.sock, one JSON object per line, one JSON
// answer per line. The scripting is described in README.md beside this file.
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Limit on connections served at once. At the limit main stops accepting, and further clients wait
// in the listen queue.
constexpr int kMaxConnections = 128;
using Headers = std::vector<std::pair<std::string, std::string>>;

// One scripted answer. The offsets stallAfter, closeAfter and resetAfter count body bytes, without
// the headers, and -1 switches them off.
struct Answer {
    int status = 200;
    std::string reason;
    Headers headers;
    enum class BodyKind { Text, Generated, File } bodyKind = BodyKind::Text;
    std::string body;
    uint64_t bodySize = 0;
    std::string file;
    std::string length = "right";  // right, absent, chunked, or a number
    int delayMs = 0;
    bool stallBeforeHeaders = false;
    // Body bytes to send before the pause; 0 pauses between the headers and the body.
    int64_t stallAfter = -1;
    int stallMs = -1;  // -1: until released
    // Ends the body after this many bytes and closes in the ordinary way, whatever length was
    // announced.
    int64_t closeAfter = -1;
    // Like closeAfter, but the connection is torn down with a TCP reset.
    int64_t resetAfter = -1;
    // Largest piece written at once, with dripMs of sleep between pieces; 0 leaves the normal
    // piece size.
    int dripBytes = 0;
    int dripMs = 0;
    bool recordBody = true;
    bool ignoreBody = false;  // answer at once, without reading the request body
};

// Path, prefix flag and method together identify a route; defining the same three again replaces
// it.
struct Route {
    std::string path;
    bool prefix = false;
    std::string method;
    std::vector<Answer> answers;
    // Requests answered so far. It runs on past the number of answers and is clamped when used as
    // an index.
    size_t served = 0;
    // A counter and not a flag: a stalled answer waits for it to differ from the value seen when
    // its request was opened.
    uint64_t released = 0;
};

// A request as it arrived: the raw head beside its parsed parts, and the file that holds the body,
// empty when recording is off.
struct Record {
    int seq = 0;
    std::string method, target, version, head;
    Headers headers;
    uint64_t bodySize = 0;
    std::string bodyFile;
};

// +1 when a request is counted open, -1 when it finishes. Keeping the history instead of totals
// lets Stats work out counts and the peak for any path prefix asked for later.
struct Event {
    int delta;
    std::string path;
};

// State shared by all threads. The folder, TLS context and port are set in main before any thread
// starts and are read without the lock; the fields after the condition variable are guarded by
// mutex.
struct Server {
    std::string folder;
    SSL_CTX* tls = nullptr;
    int port = 0;
    std::mutex mutex;
    // One condition for several things: releases, requests opening or finishing, and connection
    // slots coming free. Waiters wait for different ones, so it must be signalled with notify_all.
    std::condition_variable changed;
    std::vector<Route> routes;
    // Mirror mode: an upload to upPrefix + key is served at downPrefix + key.
    std::string mirrorUp, mirrorDown;
    std::vector<Record> records;
    std::vector<Event> events;
    // Bumped by clear: a request opened before it never closes in the new count.
    uint64_t clears = 0;
    // Also names the body files. A clear does not reset it, so later requests do not overwrite
    // earlier bodies.
    int nextSeq = 1;
    int connections = 0;
};

Server g;

// Must match the fixture's function of the same name, since tests compare against that one. Offset
// 27 gives (189 + 1) % 26 = 8, so 'i'.
uint8_t GeneratedByte(uint64_t i) {
    return static_cast<uint8_t>('a' + (i * 7 + i / 26) % 26);
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "/a?b=1" gives "/a". Without a question mark find returns npos and the whole target is kept.
std::string PathOf(const std::string& target) {
    return target.substr(0, target.find('?'));
}

// False when the text is shorter than the prefix; an empty prefix matches everything, which is how
// counts over all requests are asked for.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// ------------------------------------------------------------- connection
class Conn {
public:
    // Takes over the socket and the TLS session, which is null for plain HTTP. Both end with this
    // object, so Serve can return from anywhere.
    Conn(int fd, SSL* ssl) : m_fd(fd), m_ssl(ssl) {}
    ~Conn() {
        if (m_ssl) {
            // Sends the TLS close notice, so the client sees an orderly end and not a cut
            // connection.
            if (!m_reset) SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
        }
        // After Reset the descriptor is -1. Closing the old number again could hit a socket
        // another thread has since been given.
        if (m_fd >= 0) close(m_fd);
    }
    // Returns the bytes read, 0 at an orderly end and -1 on an error, the same for TLS and plain
    // sockets.
    ssize_t Read(char* data, size_t n) {
        if (m_ssl) {
            // SSL_read takes an int, so the length is capped at 1 MiB before the cast.
            int r = SSL_read(m_ssl, data, static_cast<int>(std::min<size_t>(n, 1 << 20)));
            return r > 0 ? r : (SSL_get_error(m_ssl, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
        }
        for (;;) {
            ssize_t r = recv(m_fd, data, n, 0);
            if (r < 0 && errno == EINTR) continue;
            return r;
        }
    }
    // Loops until everything is out, because a send may take only part. False means the connection
    // is no longer usable.
    bool Write(const char* data, size_t n) {
        while (n > 0) {
            ssize_t w;
            if (m_ssl) {
                int r = SSL_write(m_ssl, data, static_cast<int>(std::min<size_t>(n, 1 << 20)));
                w = r > 0 ? r : -1;
            } else {
                // MSG_NOSIGNAL turns a client that has gone into an error return instead of a
                // SIGPIPE.
                w = send(m_fd, data, n, MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR) continue;
            }
            if (w <= 0) return false;
            data += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
    bool Write(const std::string& s) { return Write(s.data(), s.size()); }
    // Sends from the file's current position; false if the file ends before length bytes. Under
    // TLS the data has to be encrypted in this process, so it is copied through a buffer, while a
    // plain socket uses sendfile.
    bool SendFile(int file, uint64_t length) {
        if (m_ssl) {
            std::vector<char> buffer(256 * 1024);
            while (length > 0) {
                ssize_t r = read(file, buffer.data(), std::min<uint64_t>(buffer.size(), length));
                if (r <= 0 || !Write(buffer.data(), static_cast<size_t>(r))) return false;
                length -= static_cast<uint64_t>(r);
            }
            return true;
        }
        while (length > 0) {
            // With a null offset sendfile moves the file's own position, so the next round
            // continues where this one stopped.
            ssize_t r = sendfile(m_fd, file, nullptr, std::min<uint64_t>(length, 1 << 30));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            length -= static_cast<uint64_t>(r);
        }
        return true;
    }
    void Reset() {
        // Lingering with a timeout of zero makes close drop unsent data and send a reset instead
        // of the normal end.
        struct linger l = {1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        m_reset = true;
        if (m_ssl) {
            // Freed without SSL_shutdown, so no close notice goes out before the reset. The null
            // and the -1 below keep the destructor from releasing either a second time.
            SSL_free(m_ssl);
            m_ssl = nullptr;
        }
        close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
    SSL* m_ssl;
    bool m_reset = false;
};

// Buffered reader over a connection.
class Reader {
public:
    // What arrives beyond the part asked for stays in m_buf: body bytes that came with the head,
    // or the next request on the same connection. One Reader must therefore serve the whole
    // connection.
    explicit Reader(Conn& c) : m_conn(c) {}
    // The request head up to and including the empty line; false at the end.
    bool Head(std::string* head) {
        for (;;) {
            size_t end = m_buf.find("\r\n\r\n");
            if (end != std::string::npos) {
                *head = m_buf.substr(0, end + 4);
                m_buf.erase(0, end + 4);
                return true;
            }
            // Gives up on a head that passes 1 MiB without an empty line, so the buffer cannot
            // grow without end.
            if (m_buf.size() > 1 << 20 || !Fill()) return false;
        }
    }
    // Returns the line without its CRLF. Used for chunk size lines, the line end after each
    // chunk's data, and trailers.
    bool Line(std::string* line) {
        for (;;) {
            size_t end = m_buf.find("\r\n");
            if (end != std::string::npos) {
                *line = m_buf.substr(0, end);
                m_buf.erase(0, end + 2);
                return true;
            }
            if (!Fill()) return false;
        }
    }
    // Exactly n bytes handed to sink in pieces.
    template <class Sink>
    bool Bytes(uint64_t n, Sink sink) {
        // Uses up buffered bytes before reading more, so a body that came partly with the head is
        // passed on in order. Zero bytes succeed without a read.
        while (n > 0) {
            if (m_buf.empty() && !Fill()) return false;
            size_t take = static_cast<size_t>(std::min<uint64_t>(n, m_buf.size()));
            sink(m_buf.data(), take);
            m_buf.erase(0, take);
            n -= take;
        }
        return true;
    }

private:
    // Appends whatever one read gives; the end of the stream and an error are both reported as
    // false.
    bool Fill() {
        char chunk[256 * 1024];
        ssize_t r = m_conn.Read(chunk, sizeof chunk);
        if (r <= 0) return false;
        m_buf.append(chunk, static_cast<size_t>(r));
        return true;
    }
    Conn& m_conn;
    std::string m_buf;
};

// ----------------------------------------------------------- the answers
const char* ReasonFor(int status) {
    // Used when an answer carries no reason of its own. A status not listed here gets the
    // placeholder word "Status".
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 407: return "Proxy Authentication Required";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

void Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The route's release count; call with g.mutex held.
uint64_t ReleaseCount(const std::string& routePath, bool routePrefix) {
    // Looked up afresh each time because a route can be replaced or erased while an answer is
    // stalled on it; a kept pointer would dangle.
    for (const Route& r : g.routes)
        if (r.path == routePath && r.prefix == routePrefix) return r.released;
    return ~0ull;  // the route went away: nothing holds the stall
}

// Waits until the route is released after `start` (its count when the request
// was counted open, so a release a test sends on seeing it open is never lost)
// or ms pass (-1: no limit).
void Stall(const std::string& routePath, bool routePrefix, int ms, uint64_t start) {
    std::unique_lock<std::mutex> lock(g.mutex);
    // Compares for a difference from start, so a release sent before the stall is reached already
    // counts. With start 3, a release makes it 4 and the stall ends at once.
    auto done = [&] { return ReleaseCount(routePath, routePrefix) != start; };
    if (ms < 0) g.changed.wait(lock, done);
    else g.changed.wait_for(lock, std::chrono::milliseconds(ms), done);
}

// Called once, just before the last bytes of an answer go out: the request
// stops counting as open before the client can see its answer complete.
class Finish {
public:
    explicit Finish(std::function<void()> f) : m_f(std::move(f)) {}
    void operator()() {
        // The function is dropped after its first run, so Respond may call this at several points
        // and Serve once more at the end, with the request counted as finished a single time.
        if (m_f) m_f();
        m_f = nullptr;
    }

private:
    std::function<void()> m_f;
};

// Returns false when the connection must close after this answer.
bool Respond(Conn& conn, const Answer& a, const std::string& method, const std::string& routePath, bool routePrefix,
             uint64_t releasedAtOpen,
             Finish& finish) {
    if (a.delayMs > 0) Sleep(a.delayMs);
    // Both this stall and the one in the body compare with the count taken at opening, so a single
    // release lets both go.
    if (a.stallBeforeHeaders) Stall(routePath, routePrefix, a.stallMs, releasedAtOpen);

    // When the file is refused or cannot be opened, size stays 0 and the answer goes out with its
    // own status and an empty body.
    int file = -1;
    uint64_t size = 0;
    if (a.bodyKind == Answer::BodyKind::File) {
        std::string name = a.file;
        if (name.find("..") != std::string::npos) name.clear();
        if (!name.empty()) file = open((g.folder + "/files/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (file >= 0 && fstat(file, &st) == 0) size = static_cast<uint64_t>(st.st_size);
    } else if (a.bodyKind == Answer::BodyKind::Generated) {
        size = a.bodySize;
    } else {
        size = a.body.size();
    }
    // A HEAD answer announces the length of the full body but sends none.
    const bool head = method == "HEAD";
    const bool chunked = a.length == "chunked";
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " +
                      (a.reason.empty() ? ReasonFor(a.status) : a.reason) + "\r\n";
    for (const auto& h : a.headers) out += h.first + ": " + h.second + "\r\n";
    if (chunked) out += "Transfer-Encoding: chunked\r\n";
    else if (a.length == "right") out += "Content-Length: " + std::to_string(size) + "\r\n";
    else if (a.length != "absent") out += "Content-Length: " + a.length + "\r\n";
    // Cases in which the client may not be able to tell where the answer ends, or gets a different
    // number of bytes than announced. The connection cannot carry another answer afterwards, so it
    // is declared closing.
    const bool faults = a.closeAfter >= 0 || a.resetAfter >= 0 || a.length == "absent" ||
                        (a.length != "right" && !chunked);
    if (faults) out += "Connection: close\r\n";
    out += "\r\n";
    // With no body to follow, the headers are the last bytes, so the request stops counting as
    // open here. An empty chunked body still has its closing chunk to send.
    if (head || (size == 0 && !chunked)) finish();
    if (!conn.Write(out)) {
        if (file >= 0) close(file);
        return false;
    }
    if (head) {
        if (file >= 0) close(file);
        return !faults;
    }
    // Nothing needs to happen part-way through the body, so a file can be sent whole.
    const bool plain = !chunked && a.stallAfter < 0 && a.closeAfter < 0 && a.resetAfter < 0 && a.dripBytes <= 0;
    if (plain && file >= 0) {
        // The client may see the end of the file before SendFile returns, so this comes first.
        finish();
        bool ok = conn.SendFile(file, size);
        close(file);
        return ok && !faults;
    }
    // Piece by piece, with the faults.
    uint64_t limit = size;
    // The smaller cut wins. With a size of 1000 and closeAfter 300, the headers announce 1000 and
    // the loop ends at 300.
    if (a.closeAfter >= 0) limit = std::min<uint64_t>(limit, static_cast<uint64_t>(a.closeAfter));
    if (a.resetAfter >= 0) limit = std::min<uint64_t>(limit, static_cast<uint64_t>(a.resetAfter));
    uint64_t sent = 0;
    bool stalled = false;
    std::vector<char> piece(64 * 1024);
    bool ok = true;
    while (ok && sent < limit) {
        uint64_t want = std::min<uint64_t>(piece.size(), limit - sent);
        if (a.dripBytes > 0) want = std::min<uint64_t>(want, static_cast<uint64_t>(a.dripBytes));
        // Pieces are shortened to end exactly at the stall. For stallAfter 100000 the loop sends
        // 65536 bytes, then 34464, pauses with sent at 100000 and goes on with the same round.
        if (a.stallAfter >= 0 && !stalled) {
            if (sent >= static_cast<uint64_t>(a.stallAfter)) {
                Stall(routePath, routePrefix, a.stallMs, releasedAtOpen);
                stalled = true;
            } else {
                want = std::min<uint64_t>(want, static_cast<uint64_t>(a.stallAfter) - sent);
            }
        }
        if (want == 0) continue;
        size_t n = static_cast<size_t>(want);
        if (file >= 0) {
            // A read may give fewer bytes than asked; n is lowered so that sent, and the chunk
            // size, stay true.
            ssize_t r = read(file, piece.data(), n);
            if (r <= 0) break;
            n = static_cast<size_t>(r);
        } else if (a.bodyKind == Answer::BodyKind::Generated) {
            // The offset counts from the start of the body, so the pattern does not restart with
            // each piece.
            for (size_t i = 0; i < n; ++i) piece[i] = static_cast<char>(GeneratedByte(sent + i));
        } else {
            memcpy(piece.data(), a.body.data() + sent, n);
        }
        // Before the last piece the request stops counting as open, with two exceptions: a chunked
        // body still lacks its closing chunk, and a stall at or beyond the limit is yet to come,
        // during which the request must still count as open.
        if (sent + n >= limit && !chunked && (a.stallAfter < 0 || static_cast<uint64_t>(a.stallAfter) < limit))
            finish();
        if (chunked) {
            char sizeLine[32];
            // Chunk sizes are hexadecimal: a full piece of 65536 bytes is announced as 10000.
            snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", n);
            ok = conn.Write(sizeLine) && conn.Write(piece.data(), n) && conn.Write("\r\n");
        } else {
            ok = conn.Write(piece.data(), n);
        }
        sent += n;
        // No pause after the last piece, which would only delay the end of the answer.
        if (a.dripBytes > 0 && a.dripMs > 0 && sent < limit) Sleep(a.dripMs);
    }
    if (file >= 0) close(file);
    // A stall placed at or past the end is held here, after the last byte: with a size of 500 and
    // stallAfter 500 all 500 bytes are out, but the closing chunk or the close is held back.
    if (a.stallAfter >= 0 && !stalled && static_cast<uint64_t>(a.stallAfter) >= limit && ok)
        Stall(routePath, routePrefix, a.stallMs, releasedAtOpen);
    // Tested before closeAfter, so with both set the connection is reset and not closed normally.
    if (a.resetAfter >= 0) {
        conn.Reset();
        return false;
    }
    if (a.closeAfter >= 0 || !ok) return false;
    // Covers the answers not finished yet, such as chunked ones, before their closing chunk goes
    // out.
    finish();
    // A chunk of size zero followed by an empty line ends a chunked body.
    if (chunked) ok = conn.Write("0\r\n\r\n");
    return ok && !faults;
}

// -------------------------------------------------------------- mirror mode
// The uploaded file (the multipart body's one part, or the whole body) is
// kept under files/ at the download path, unless that path is taken.
void Mirror(const std::string& bodyFile, const std::string& contentType, const std::string& downPath) {
    // Refuses paths that could climb out of the folder, and an empty path or a lone slash, which
    // names no file.
    if (downPath.find("..") != std::string::npos || downPath.size() < 2) return;
    std::ifstream in(bodyFile, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t b = contentType.find("boundary=");
    if (b != std::string::npos) {
        // 9 is the length of "boundary=". A quoted value loses its quotes.
        std::string boundary = contentType.substr(b + 9);
        if (!boundary.empty() && boundary.front() == '"') boundary = boundary.substr(1, boundary.find('"', 1) - 1);
        // The part's content lies between the first empty line, which ends the part's own headers,
        // and the last boundary line. Taking the last one keeps content that happens to contain
        // the boundary text whole.
        size_t start = body.find("\r\n\r\n");
        size_t end = body.rfind("\r\n--" + boundary);
        if (start == std::string::npos || end == std::string::npos || end < start + 4) return;
        body = body.substr(start + 4, end - start - 4);
    }
    std::string target = g.folder + "/files" + downPath;
    // Makes each parent folder in turn. The 7 skips "/files" and the slash after it, so for
    // "/a/b.txt" the first slash found is the one before b.txt and files/a is created. A folder
    // that exists already just makes mkdir fail, which is ignored.
    for (size_t slash = target.find('/', g.folder.size() + 7); slash != std::string::npos;
         slash = target.find('/', slash + 1))
        mkdir(target.substr(0, slash).c_str(), 0700);
    // O_EXCL makes the open fail when the path exists, so the first upload to a path is the one
    // that stays.
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t written = write(fd, body.data(), body.size());
    (void)written;
    close(fd);
}

// -------------------------------------------------------------- requests
void Serve(int fd, SSL* ssl) {
    Conn conn(fd, ssl);
    // The handshake runs in the connection's own thread, so a slow client does not hold up the
    // accept loop.
    if (ssl && SSL_accept(ssl) != 1) return;
    Reader reader(conn);
    // One round for each request on a kept-open connection. Returning closes it through conn's
    // destructor.
    for (;;) {
        std::string head;
        if (!reader.Head(&head)) return;
        Record rec;
        rec.head = head;
        size_t lineEnd = head.find("\r\n");
        std::string first = head.substr(0, lineEnd);
        // Split at the first and the last space, so a target that contains spaces stays whole. A
        // line with fewer than two spaces closes the connection.
        size_t s1 = first.find(' '), s2 = first.rfind(' ');
        if (s1 == std::string::npos || s2 == s1) return;
        rec.method = first.substr(0, s1);
        rec.target = first.substr(s1 + 1, s2 - s1 - 1);
        rec.version = first.substr(s2 + 1);
        size_t pos = lineEnd + 2;
        while (pos < head.size()) {
            size_t e = head.find("\r\n", pos);
            if (e == pos || e == std::string::npos) break;
            std::string line = head.substr(pos, e - pos);
            size_t colon = line.find(':');
            // Lines without a colon are left out of the parsed list but can still be seen in
            // rec.head.
            if (colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                // Strips leading blanks; for a value of blanks alone the search gives npos and the
                // value becomes empty.
                value.erase(0, value.find_first_not_of(" \t"));
                rec.headers.emplace_back(line.substr(0, colon), value);
            }
            pos = e + 2;
        }
        // The name must be passed in lower case, as only the received side is lowered here.
        auto header = [&](const std::string& name) {
            for (const auto& h : rec.headers)
                if (Lower(h.first) == name) return h.second;
            return std::string();
        };
        const std::string path = PathOf(rec.target);

        // Which answer: the route's next one, the last repeating.
        Answer answer;
        bool routed = false;
        std::string routePath;
        bool routePrefix = false;
        {
            std::lock_guard<std::mutex> lock(g.mutex);
            // Numbered when the head is in, but put on record once the body is read, so parallel
            // requests may be listed out of number order.
            rec.seq = g.nextSeq++;
            Route* best = nullptr;
            for (Route& r : g.routes) {
                if (!r.method.empty() && r.method != rec.method) continue;
                if (r.prefix ? !StartsWith(path, r.path) : path != r.path) continue;
                // An exact route beats a prefix one, and of two prefixes the longer wins: with
                // prefixes "/a" and "/a/b", a request for /a/b/c gets the second. On a tie the
                // earlier route stays.
                if (!best || (!r.prefix && best->prefix) || (r.prefix == best->prefix && r.path.size() > best->path.size()))
                    best = &r;
            }
            if (best && !best->answers.empty()) {
                // With two answers, requests get index 0, 1, 1, 1 and so on. The answer is copied
                // because the route may change once the lock is dropped.
                answer = best->answers[std::min(best->served, best->answers.size() - 1)];
                ++best->served;
                routed = true;
                routePath = best->path;
                routePrefix = best->prefix;
            }
        }
        if (!routed) {
            // Without a scripted answer, GET and HEAD serve regular files under files/ or give
            // 404. Other methods get the default answer, 200 with an empty body.
            if (rec.method == "GET" || rec.method == "HEAD") {
                std::string name = path.substr(1);
                struct stat st;
                if (path.find("/..") == std::string::npos && !name.empty() &&
                    stat((g.folder + "/files/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                    answer.bodyKind = Answer::BodyKind::File;
                    answer.file = name;
                } else {
                    answer.status = 404;
                }
            }
        }

        // The request body, kept in a file.
        bool bodyOk = true;
        int out = -1;
        if (answer.recordBody) {
            rec.bodyFile = g.folder + "/requests/" + std::to_string(rec.seq) + ".body";
            out = open(rec.bodyFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        }
        auto sink = [&](const char* data, size_t n) {
            // The size is counted even when the body is not kept.
            rec.bodySize += n;
            // A failed or short write counts as a broken body, and the connection then closes
            // without an answer.
            if (out >= 0 && write(out, data, n) != static_cast<ssize_t>(n)) bodyOk = false;
        };
        // Tested before Content-Length, as chunked framing takes precedence when a request carries
        // both.
        if (Lower(header("transfer-encoding")).find("chunked") != std::string::npos) {
            for (;;) {
                std::string line;
                if (!reader.Line(&line)) {
                    bodyOk = false;
                    break;
                }
                // Hexadecimal; parsing stops at the first other character, so "1a;x=1" gives 26
                // and the extension is ignored.
                uint64_t n = std::strtoull(line.c_str(), nullptr, 16);
                if (n == 0) {
                    // After the last chunk, reads past any trailer lines up to the empty line, so
                    // the next request starts cleanly in the buffer.
                    while (reader.Line(&line) && !line.empty()) {
                    }
                    break;
                }
                // The extra Line call takes the CRLF that follows each chunk's data.
                if (!reader.Bytes(n, sink) || !reader.Line(&line)) {
                    bodyOk = false;
                    break;
                }
            }
        } else if (answer.ignoreBody) {
            bodyOk = false;  // the connection closes after the answer
        } else if (!header("content-length").empty()) {
            bodyOk = reader.Bytes(std::strtoull(header("content-length").c_str(), nullptr, 10), sink);
        }
        if (out >= 0) close(out);
        std::string mirrorUp, mirrorDown;
        {
            // Copied out so that the file work in Mirror runs without holding the lock.
            std::lock_guard<std::mutex> lock(g.mutex);
            mirrorUp = g.mirrorUp;
            mirrorDown = g.mirrorDown;
        }
        // Done before the request is counted and answered, so a client that has its answer can
        // fetch the file at once. Needs the recorded body, so recordBody false switches it off for
        // that request.
        if (bodyOk && out >= 0 && rec.method == "POST" && !mirrorUp.empty() && StartsWith(path, mirrorUp))
            Mirror(rec.bodyFile, header("content-type"), mirrorDown + path.substr(mirrorUp.size()));
        uint64_t releasedAtOpen = 0;
        uint64_t clearsAtOpen = 0;
        {
            // On record and counted open together, once its body is in.
            std::lock_guard<std::mutex> lock(g.mutex);
            g.records.push_back(rec);
            g.events.push_back({+1, path});
            releasedAtOpen = ReleaseCount(routePath, routePrefix);
            clearsAtOpen = g.clears;
            g.changed.notify_all();
        }
        Finish finish([&] {
            std::lock_guard<std::mutex> lock(g.mutex);
            // A clear has dropped this request's +1; adding the -1 now would make the open count
            // negative.
            if (g.clears != clearsAtOpen) return;
            g.events.push_back({-1, path});
            g.changed.notify_all();
        });
        // A broken body gets no answer at all. With ignoreBody the answer is sent, but the final
        // bodyOk, false by then, closes the connection: the unread body would otherwise be taken
        // for the next request head.
        bool keep =
            (bodyOk || answer.ignoreBody) && Respond(conn, answer, rec.method, routePath, routePrefix, releasedAtOpen, finish) && bodyOk;
        // Catches the paths on which Respond did not run or returned early, such as a cut, a reset
        // or a failed write. Does nothing if the request has already finished.
        finish();
        if (!keep || Lower(header("connection")) == "close" || rec.version == "HTTP/1.0") return;
    }
}

// --------------------------------------------------------------- control
Answer ReadAnswer(const cJSON* j) {
    Answer a;
    // A missing field, or one that is not a number, leaves the default from Answer in place; the
    // value is cast to the field's own type.
    auto num = [&](const char* name, auto* field) {
        const cJSON* v = cJSON_GetObjectItemCaseSensitive(j, name);
        if (cJSON_IsNumber(v)) *field = static_cast<std::remove_pointer_t<decltype(field)>>(v->valuedouble);
    };
    num("status", &a.status);
    num("delayMs", &a.delayMs);
    num("stallAfter", &a.stallAfter);
    num("stallMs", &a.stallMs);
    num("closeAfter", &a.closeAfter);
    num("resetAfter", &a.resetAfter);
    num("dripBytes", &a.dripBytes);
    num("dripMs", &a.dripMs);
    if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(j, "reason"); cJSON_IsString(v)) a.reason = v->valuestring;
    if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(j, "body"); cJSON_IsString(v)) a.body = v->valuestring;
    if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(j, "bodySize"); cJSON_IsNumber(v)) {
        a.bodyKind = Answer::BodyKind::Generated;
        a.bodySize = static_cast<uint64_t>(v->valuedouble);
    }
    // Read after bodySize, so a file wins when both are given. Text is used when neither is.
    if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(j, "file"); cJSON_IsString(v)) {
        a.bodyKind = Answer::BodyKind::File;
        a.file = v->valuestring;
    }
    // A number is turned into text and sent as Content-Length as it stands, whatever the body's
    // real size: 10 announces ten bytes.
    if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(j, "length"); v) {
        if (cJSON_IsString(v)) a.length = v->valuestring;
        else if (cJSON_IsNumber(v)) a.length = std::to_string(static_cast<uint64_t>(v->valuedouble));
    }
    a.stallBeforeHeaders = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(j, "stallBeforeHeaders"));
    if (cJSON_IsFalse(cJSON_GetObjectItemCaseSensitive(j, "recordBody"))) a.recordBody = false;
    a.ignoreBody = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(j, "ignoreBody"));
    const cJSON* headers = cJSON_GetObjectItemCaseSensitive(j, "headers");
    const cJSON* h = nullptr;
    cJSON_ArrayForEach(h, headers) {
        const cJSON* n = cJSON_GetArrayItem(h, 0);
        const cJSON* v = cJSON_GetArrayItem(h, 1);
        if (cJSON_IsString(n) && cJSON_IsString(v)) a.headers.emplace_back(n->valuestring, v->valuestring);
    }
    if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(j, "redirect"); cJSON_IsString(v)) {
        // 302 applies only when the order names no status, so a redirect can be scripted as 301,
        // 303 or 307.
        if (!cJSON_GetObjectItemCaseSensitive(j, "status")) a.status = 302;
        a.headers.emplace_back("Location", v->valuestring);
    }
    return a;
}

// Call with g.mutex held. Replays the events in order: +1, +1, -1, +1 gives 3 attempts, 2 open and
// a maximum of 2.
void Stats(const std::string& prefix, int* attempts, int* maxOpen, int* open) {
    *attempts = *maxOpen = *open = 0;
    for (const Event& e : g.events) {
        if (!StartsWith(e.path, prefix)) continue;
        if (e.delta > 0) ++*attempts;
        *open += e.delta;
        *maxOpen = std::max(*maxOpen, *open);
    }
}

// Runs one order and returns its reply line. Text that is not JSON gives a null request; the
// lookups then find nothing and it ends in the last branch with an error.
std::string Command(const std::string& line) {
    cJSON* req = cJSON_Parse(line.c_str());
    cJSON* reply = cJSON_CreateObject();
    const cJSON* cmdItem = cJSON_GetObjectItemCaseSensitive(req, "cmd");
    const std::string cmd = cJSON_IsString(cmdItem) ? cmdItem->valuestring : "";
    auto text = [&](const char* name) {
        const cJSON* v = cJSON_GetObjectItemCaseSensitive(req, name);
        return cJSON_IsString(v) ? std::string(v->valuestring) : std::string();
    };
    bool ok = true;
    if (cmd == "info") {
        cJSON_AddNumberToObject(reply, "port", g.port);
        cJSON_AddBoolToObject(reply, "tls", g.tls != nullptr);
    } else if (cmd == "route") {
        Route r;
        r.path = text("path");
        r.method = text("method");
        r.prefix = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(req, "prefix"));
        const cJSON* a = nullptr;
        cJSON_ArrayForEach(a, cJSON_GetObjectItemCaseSensitive(req, "answers")) r.answers.push_back(ReadAnswer(a));
        std::lock_guard<std::mutex> lock(g.mutex);
        // The new route starts with served at 0, so its answers begin from the first even if the
        // old one was partly used up.
        for (auto it = g.routes.begin(); it != g.routes.end(); ++it)
            if (it->path == r.path && it->prefix == r.prefix && it->method == r.method) {
                r.released = it->released + 1;  // a replaced route lets its stalls go
                g.routes.erase(it);
                break;
            }
        g.routes.push_back(r);
        g.changed.notify_all();
    } else if (cmd == "mirror") {
        std::lock_guard<std::mutex> lock(g.mutex);
        g.mirrorUp = text("up");
        g.mirrorDown = text("down");
    } else if (cmd == "release") {
        const std::string path = text("path");
        std::lock_guard<std::mutex> lock(g.mutex);
        // Affects answers whose requests are already open. A request arriving later takes the
        // raised count as its start, so releasing in advance does not free it.
        for (Route& r : g.routes)
            if (path.empty() || r.path == path) ++r.released;
        g.changed.notify_all();
    } else if (cmd == "clear") {
        std::lock_guard<std::mutex> lock(g.mutex);
        // Waiting stalls cannot run until this lock is dropped; by then their routes are gone,
        // which ends their wait as well.
        for (Route& r : g.routes) ++r.released;
        g.changed.notify_all();
        g.routes.clear();
        g.records.clear();
        g.events.clear();
        ++g.clears;
    } else if (cmd == "stats" || cmd == "wait") {
        const std::string prefix = text("prefix");
        // -1 means that condition was not asked for; a wait without a time gives up after 20
        // seconds.
        int wantOpen = -1, wantAttempts = -1, ms = 20000;
        if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(req, "open"); cJSON_IsNumber(v)) wantOpen = v->valueint;
        if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(req, "attempts"); cJSON_IsNumber(v))
            wantAttempts = v->valueint;
        if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(req, "ms"); cJSON_IsNumber(v)) ms = v->valueint;
        int attempts = 0, maxOpen = 0, open = 0;
        std::unique_lock<std::mutex> lock(g.mutex);
        // Open must match exactly, while attempts may have gone past the wanted number. The counts
        // are left in the locals for the reply, which is why stats calls this just for its effect.
        auto reached = [&] {
            Stats(prefix, &attempts, &maxOpen, &open);
            return (wantOpen < 0 || open == wantOpen) && (wantAttempts < 0 || attempts >= wantAttempts);
        };
        // The lock is released while waiting, so requests can go on and change the counts. On a
        // timeout ok is false, but the reply still carries the latest counts.
        if (cmd == "wait") ok = g.changed.wait_for(lock, std::chrono::milliseconds(ms), reached);
        else reached();
        cJSON_AddNumberToObject(reply, "attempts", attempts);
        cJSON_AddNumberToObject(reply, "maxOpen", maxOpen);
        cJSON_AddNumberToObject(reply, "open", open);
    } else if (cmd == "requests") {
        cJSON* list = cJSON_AddArrayToObject(reply, "requests");
        std::lock_guard<std::mutex> lock(g.mutex);
        for (const Record& r : g.records) {
            cJSON* item = cJSON_CreateObject();
            cJSON_AddNumberToObject(item, "seq", r.seq);
            cJSON_AddStringToObject(item, "method", r.method.c_str());
            cJSON_AddStringToObject(item, "target", r.target.c_str());
            cJSON_AddStringToObject(item, "version", r.version.c_str());
            cJSON_AddStringToObject(item, "head", r.head.c_str());
            cJSON_AddNumberToObject(item, "bodySize", static_cast<double>(r.bodySize));
            cJSON_AddStringToObject(item, "bodyFile", r.bodyFile.c_str());
            cJSON* headers = cJSON_AddArrayToObject(item, "headers");
            for (const auto& h : r.headers) {
                cJSON* pair = cJSON_CreateArray();
                cJSON_AddItemToArray(pair, cJSON_CreateString(h.first.c_str()));
                cJSON_AddItemToArray(pair, cJSON_CreateString(h.second.c_str()));
                cJSON_AddItemToArray(headers, pair);
            }
            cJSON_AddItemToArray(list, item);
        }
    } else {
        ok = false;
        cJSON_AddStringToObject(reply, "error", req ? "unknown command" : "not JSON");
    }
    cJSON_AddBoolToObject(reply, "ok", ok);
    char* printed = cJSON_PrintUnformatted(reply);
    // A reply that could not be printed still tells the client that its order failed.
    std::string result = printed ? printed : "{\"ok\":false}";
    cJSON_free(printed);
    cJSON_Delete(reply);
    cJSON_Delete(req);
    return result + "\n";
}

void ServeControl(int fd) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
        size_t nl;
        // One read may bring several orders or part of one. Complete lines are answered in the
        // order they came, and a partial one stays in the buffer.
        while ((nl = buffer.find('\n')) != std::string::npos) {
            std::string reply = Command(buffer.substr(0, nl));
            buffer.erase(0, nl + 1);
            if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) {
                close(fd);
                return;
            }
        }
        ssize_t r = recv(fd, chunk, sizeof chunk, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        buffer.append(chunk, static_cast<size_t>(r));
    }
    close(fd);
}

void AcceptControl(int listener) {
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A thread for each control connection, so an order that waits does not block a release
        // sent on another.
        std::thread(ServeControl, fd).detach();
    }
}

void OnTerm(int) {
    // _exit may be called from a signal handler, and it skips the destructors of globals that
    // other threads are still using.
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string cert, key;
    int port = 0;
    // Options come in pairs, hence the step of two. Unknown names are passed over with their
    // value, and a last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--folder") g.folder = argv[i + 1];
        else if (opt == "--cert") cert = argv[i + 1];
        else if (opt == "--key") key = argv[i + 1];
        else if (opt == "--port") port = std::atoi(argv[i + 1]);
    }
    if (port < 0 || port > 65535) {
        fprintf(stderr, "%s: --port takes a port number\n", argv[0]);
        return 2;
    }
    if (g.folder.empty()) {
        fprintf(stderr, "usage: %s --folder DIR [--cert PEM --key PEM] [--port N]\n", argv[0]);
        return 2;
    }
    // OpenSSL writes to the socket without MSG_NOSIGNAL, so a client that leaves during a TLS
    // answer would otherwise end the whole process.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, OnTerm);
    mkdir((g.folder + "/files").c_str(), 0700);
    mkdir((g.folder + "/requests").c_str(), 0700);

    // With a certificate the port speaks TLS only; without one it speaks plain HTTP.
    if (!cert.empty()) {
        g.tls = SSL_CTX_new(TLS_server_method());
        if (!g.tls || SSL_CTX_use_certificate_chain_file(g.tls, cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(g.tls, key.c_str(), SSL_FILETYPE_PEM) != 1) {
            ERR_print_errors_fp(stderr);
            return 1;
        }
    }

    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a fixed port be bound again while connections of an earlier run are still in TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof addr;
    // Port 0 lets the kernel choose; getsockname then puts the real port into addr.
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 256) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        perror("listen");
        return 1;
    }
    g.port = ntohs(addr.sin_port);

    // The control socket appears once the HTTP port listens.
    const std::string controlPath = g.folder + "/control.sock";
    // A socket file left from an earlier run would make bind fail.
    unlink(controlPath.c_str());
    int control = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    // The path must fit with its closing NUL, or the strcpy below would run past the array.
    if (controlPath.size() >= sizeof un.sun_path) {
        fprintf(stderr, "control path too long\n");
        return 1;
    }
    strcpy(un.sun_path, controlPath.c_str());
    if (bind(control, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0 || listen(control, 16) != 0) {
        perror("control");
        return 1;
    }
    std::thread(AcceptControl, control).detach();

    for (;;) {
        {
            std::unique_lock<std::mutex> lock(g.mutex);
            // This thread alone raises the count, so the limit still holds when accept returns.
            g.changed.wait(lock, [] { return g.connections < kMaxConnections; });
        }
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // ECONNABORTED is a client that left before it was accepted, no reason to stop the
            // server.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            perror("accept");
            return 1;
        }
        // Sends small writes at once; otherwise dripped pieces could be held back and merged.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        SSL* ssl = nullptr;
        if (g.tls) {
            ssl = SSL_new(g.tls);
            SSL_set_fd(ssl, fd);
        }
        {
            std::lock_guard<std::mutex> lock(g.mutex);
            // Counted before the thread starts; counting inside it would let this loop accept past
            // the limit first.
            ++g.connections;
        }
        std::thread([fd, ssl] {
            // Serve returns after its Conn has closed the socket, so the slot is given back once
            // the connection is really gone. The notify wakes the accept loop if it is waiting at
            // the limit.
            Serve(fd, ssl);
            std::lock_guard<std::mutex> lock(g.mutex);
            --g.connections;
            g.changed.notify_all();
        }).detach();
    }
}
