/*
 * Runs the HTTP test server as a child process and steers it from a test. Start launches the
 * program in a fresh temporary folder and polls until it answers on the Unix socket control.sock
 * there, which is also how the port becomes known. The scripting and counting calls build a JSON
 * order, send it through Command on a connection of its own and read one line of JSON back, so
 * they need a started server. Served files and recorded bodies pass through the shared folder
 * instead of the socket. Separately, TestCertificates has openssl make the certificates for TLS
 * runs.
 */
#include "HttpFixture.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ServerProcess.h"

#ifndef VANTRO_HTTP_SERVER_PROGRAM
#error "VANTRO_HTTP_SERVER_PROGRAM must name the test server program"
#endif

namespace {

// A file that cannot be opened reads as an empty string, so a missing log leaves an error text
// without detail instead of failing.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// char may be signed, and tolower is undefined for negative values other than EOF, hence the cast
// to unsigned char first.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Writes the answer in the form ReadAnswer in the server expects. Fields at their neutral value
// are left out and the server's own defaults stand. The caller owns the returned tree.
cJSON* AnswerJson(const HttpTestServer::Answer& a) {
    cJSON* j = cJSON_CreateObject();
    // A redirect whose status is still 200 goes out as 302; one set to 307 stays 307.
    cJSON_AddNumberToObject(j, "status", !a.redirect.empty() && a.status == 200 ? 302 : a.status);
    if (!a.reason.empty()) cJSON_AddStringToObject(j, "reason", a.reason.c_str());
    // One body source is sent: a generated size first, then a file, then text. A bodySize of 0
    // still counts as set.
    if (a.bodySize >= 0) cJSON_AddNumberToObject(j, "bodySize", static_cast<double>(a.bodySize));
    else if (!a.file.empty()) cJSON_AddStringToObject(j, "file", a.file.c_str());
    else cJSON_AddStringToObject(j, "body", a.body.c_str());
    cJSON_AddStringToObject(j, "length", a.length.c_str());
    if (a.delayMs) cJSON_AddNumberToObject(j, "delayMs", a.delayMs);
    if (a.stallBeforeHeaders) cJSON_AddBoolToObject(j, "stallBeforeHeaders", true);
    // Zero is a real offset here (stall before the first body byte), so a negative value is what
    // means unset.
    if (a.stallAfter >= 0) cJSON_AddNumberToObject(j, "stallAfter", static_cast<double>(a.stallAfter));
    if (a.stallMs >= 0) cJSON_AddNumberToObject(j, "stallMs", a.stallMs);
    if (a.closeAfter >= 0) cJSON_AddNumberToObject(j, "closeAfter", static_cast<double>(a.closeAfter));
    if (a.resetAfter >= 0) cJSON_AddNumberToObject(j, "resetAfter", static_cast<double>(a.resetAfter));
    if (a.dripBytes) cJSON_AddNumberToObject(j, "dripBytes", a.dripBytes);
    if (a.dripMs) cJSON_AddNumberToObject(j, "dripMs", a.dripMs);
    if (!a.redirect.empty()) cJSON_AddStringToObject(j, "redirect", a.redirect.c_str());
    if (!a.recordBody) cJSON_AddBoolToObject(j, "recordBody", false);
    if (a.ignoreBody) cJSON_AddBoolToObject(j, "ignoreBody", true);
    // Headers travel as an array of pairs and not as an object, which keeps their order and lets a
    // name appear twice.
    cJSON* headers = cJSON_AddArrayToObject(j, "headers");
    for (const auto& h : a.headers) {
        cJSON* pair = cJSON_CreateArray();
        cJSON_AddItemToArray(pair, cJSON_CreateString(h.first.c_str()));
        cJSON_AddItemToArray(pair, cJSON_CreateString(h.second.c_str()));
        cJSON_AddItemToArray(headers, pair);
    }
    return j;
}

// Takes ownership of j and frees it, so a caller must not touch the tree afterwards.
std::string Print(cJSON* j) {
    char* text = cJSON_PrintUnformatted(j);
    // cJSON gives null when printing fails, and a std::string cannot be built from null.
    std::string out = text ? text : "";
    cJSON_free(text);
    cJSON_Delete(j);
    return out;
}

// An empty or broken reply parses to null; cJSON's lookups and delete accept null, so the result
// is simply false.
bool ReplyOk(const std::string& reply) {
    cJSON* j = cJSON_Parse(reply.c_str());
    const bool ok = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(j, "ok"));
    cJSON_Delete(j);
    return ok;
}

}  // namespace

// The first header of that name wins, whatever its case. A missing header and an empty one both
// give an empty string.
std::string HttpTestServer::Request::Header(const std::string& name) const {
    for (const auto& h : headers)
        if (Lower(h.first) == Lower(name)) return h.second;
    return std::string();
}

std::string HttpTestServer::Request::Body() const {
    return bodyFile.empty() ? std::string() : ReadAll(bodyFile);
}

// Must stay equal to the server's GeneratedByte, or generated bodies no longer compare equal. The
// i / 26 term shifts each run of 26: offset 0 gives 'a', 1 gives 'h', and 26 gives (182 + 1) % 26
// = 1, so 'b'. The pattern repeats after 676 bytes.
char HttpTestServer::GeneratedByte(uint64_t i) {
    return static_cast<char>('a' + (i * 7 + i / 26) % 26);
}

std::string HttpTestServer::Generated(uint64_t size) {
    std::string out(size, '\0');
    for (uint64_t i = 0; i < size; ++i) out[i] = GeneratedByte(i);
    return out;
}

HttpTestServer::HttpTestServer() : HttpTestServer(Options()) {}

HttpTestServer::HttpTestServer(const Options& options) : m_options(options) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/vantro-http-XXXXXX";
    if (mkdtemp(pattern)) m_dir = pattern;
    else m_error = "no temporary folder";
}

HttpTestServer::~HttpTestServer() {
    // The server goes first, as it writes into the folder that is about to be removed. Setting
    // VANTRO_KEEP_HTTP, even to nothing, keeps the folder for inspection.
    Stop();
    if (!m_dir.empty() && !std::getenv("VANTRO_KEEP_HTTP")) {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
}

bool HttpTestServer::Start() {
    // An error left by the constructor or by an earlier attempt makes Start fail at once.
    if (!m_error.empty()) return false;
    if (m_pid > 0) return true;
    std::vector<std::string> args = {"--folder", m_dir};
    if (tls()) {
        args.insert(args.end(), {"--cert", m_options.certFile, "--key", m_options.keyFile});
    }
    // Without --port the kernel picks a free port, read back below.
    if (m_options.port > 0) args.insert(args.end(), {"--port", std::to_string(m_options.port)});
    m_pid = testservers::Spawn(VANTRO_HTTP_SERVER_PROGRAM, args, m_dir + "/server.out");
    if (m_pid < 0) {
        m_error = "the test server could not be started";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // Checked before each try, so a server that gives up early is reported with its own output
        // instead of after ten seconds. The pid is dropped because that process is gone and Stop
        // must not signal it.
        if (testservers::Ended(m_pid)) {
            m_pid = -1;
            m_error = "the test server ended: " + ReadAll(m_dir + "/server.out");
            return false;
        }
        // Until the socket exists Command returns an empty string and the loop goes on. The server
        // opens that socket after its HTTP port listens, so an answer also means clients can
        // connect.
        const std::string reply = Command("{\"cmd\":\"info\"}");
        if (ReplyOk(reply)) {
            cJSON* j = cJSON_Parse(reply.c_str());
            m_port = cJSON_GetObjectItemCaseSensitive(j, "port")->valueint;
            cJSON_Delete(j);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_error = "the test server did not answer on its control socket";
    Stop();
    return false;
}

void HttpTestServer::Stop() {
    // Makes a second Stop, or one without a running server, do nothing.
    if (m_pid <= 0) return;
    testservers::Terminate(m_pid, 10000);
    m_pid = -1;
}

std::string HttpTestServer::Url(const std::string& path) const {
    // The path follows the port directly, so it must begin with a slash. Under TLS the host is
    // localhost, a name that the right and the untrusted certificates both carry.
    return (tls() ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(m_port) + path;
}

// Sends one order and blocks until its reply line is in; a wait order therefore holds the caller
// as long as the server waits. Every failure comes back as an empty string, which ReplyOk reads as
// false.
std::string HttpTestServer::Command(const std::string& json) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = m_dir + "/control.sock";
    // sun_path is a small fixed array and needs room for the closing NUL, which is why equality is
    // refused too.
    if (path.size() >= sizeof addr.sun_path) {
        close(fd);
        return std::string();
    }
    strcpy(addr.sun_path, path.c_str());
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string line = json + "\n";
        if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
            char chunk[65536];
            for (;;) {
                ssize_t n = recv(fd, chunk, sizeof chunk, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                reply.append(chunk, static_cast<size_t>(n));
                // The server keeps the connection open after replying, so waiting for its end
                // would hang. Unformatted JSON escapes line breaks inside strings, so a newline
                // can only be the end of the reply.
                if (!reply.empty() && reply.back() == '\n') break;
            }
        }
    }
    close(fd);
    return reply;
}

// Replaces a route with the same path, prefix flag and method, and its answers start again from
// the first. An empty method matches any.
bool HttpTestServer::Route(const std::string& path, const std::vector<Answer>& answers, bool prefix,
                           const std::string& method) {
    cJSON* j = cJSON_CreateObject();
    cJSON_AddStringToObject(j, "cmd", "route");
    cJSON_AddStringToObject(j, "path", path.c_str());
    if (prefix) cJSON_AddBoolToObject(j, "prefix", true);
    if (!method.empty()) cJSON_AddStringToObject(j, "method", method.c_str());
    cJSON* list = cJSON_AddArrayToObject(j, "answers");
    for (const Answer& a : answers) cJSON_AddItemToArray(list, AnswerJson(a));
    return ReplyOk(Command(Print(j)));
}

// With up "/up" and down "/get", a POST to /up/a.txt is afterwards served at /get/a.txt. An empty
// up turns mirroring off.
bool HttpTestServer::Mirror(const std::string& up, const std::string& down) {
    cJSON* j = cJSON_CreateObject();
    cJSON_AddStringToObject(j, "cmd", "mirror");
    cJSON_AddStringToObject(j, "up", up.c_str());
    cJSON_AddStringToObject(j, "down", down.c_str());
    return ReplyOk(Command(Print(j)));
}

bool HttpTestServer::Release(const std::string& path) {
    cJSON* j = cJSON_CreateObject();
    cJSON_AddStringToObject(j, "cmd", "release");
    // Without a path the server releases the stalls of all routes.
    if (!path.empty()) cJSON_AddStringToObject(j, "path", path.c_str());
    return ReplyOk(Command(Print(j)));
}

// Drops routes, records and counts and lets stalled answers go. The mirror prefixes stay, and
// request numbers continue.
bool HttpTestServer::Clear() {
    return ReplyOk(Command("{\"cmd\":\"clear\"}"));
}

// Gives an empty list when the server does not answer. The direct reads below rely on the server
// writing seq, bodySize and both halves of every header pair.
std::vector<HttpTestServer::Request> HttpTestServer::Requests() {
    std::vector<Request> out;
    cJSON* j = cJSON_Parse(Command("{\"cmd\":\"requests\"}").c_str());
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(j, "requests")) {
        Request r;
        auto text = [&](const char* name) {
            const cJSON* v = cJSON_GetObjectItemCaseSensitive(item, name);
            return cJSON_IsString(v) ? std::string(v->valuestring) : std::string();
        };
        r.seq = cJSON_GetObjectItemCaseSensitive(item, "seq")->valueint;
        r.method = text("method");
        r.target = text("target");
        r.version = text("version");
        r.head = text("head");
        r.bodyFile = text("bodyFile");
        r.bodySize = static_cast<uint64_t>(cJSON_GetObjectItemCaseSensitive(item, "bodySize")->valuedouble);
        const cJSON* h = nullptr;
        cJSON_ArrayForEach(h, cJSON_GetObjectItemCaseSensitive(item, "headers"))
            r.headers.emplace_back(cJSON_GetArrayItem(h, 0)->valuestring, cJSON_GetArrayItem(h, 1)->valuestring);
        out.push_back(r);
    }
    cJSON_Delete(j);
    return out;
}

HttpTestServer::Stats HttpTestServer::GetStats(const std::string& prefix) {
    cJSON* q = cJSON_CreateObject();
    cJSON_AddStringToObject(q, "cmd", "stats");
    cJSON_AddStringToObject(q, "prefix", prefix.c_str());
    cJSON* j = cJSON_Parse(Command(Print(q)).c_str());
    Stats s;
    if (j) {
        s.attempts = cJSON_GetObjectItemCaseSensitive(j, "attempts")->valueint;
        s.maxOpen = cJSON_GetObjectItemCaseSensitive(j, "maxOpen")->valueint;
        s.open = cJSON_GetObjectItemCaseSensitive(j, "open")->valueint;
    }
    cJSON_Delete(j);
    return s;
}

// Waits for exactly n open requests under the prefix; false when ms pass first.
bool HttpTestServer::WaitOpen(const std::string& prefix, int n, int ms) {
    cJSON* q = cJSON_CreateObject();
    cJSON_AddStringToObject(q, "cmd", "wait");
    cJSON_AddStringToObject(q, "prefix", prefix.c_str());
    cJSON_AddNumberToObject(q, "open", n);
    cJSON_AddNumberToObject(q, "ms", ms);
    return ReplyOk(Command(Print(q)));
}

// Unlike WaitOpen this is satisfied by n or more, since attempts do not go down again until a
// clear.
bool HttpTestServer::WaitAttempts(const std::string& prefix, int n, int ms) {
    cJSON* q = cJSON_CreateObject();
    cJSON_AddStringToObject(q, "cmd", "wait");
    cJSON_AddStringToObject(q, "prefix", prefix.c_str());
    cJSON_AddNumberToObject(q, "attempts", n);
    cJSON_AddNumberToObject(q, "ms", ms);
    return ReplyOk(Command(Print(q)));
}

bool HttpTestServer::AddFile(const std::string& name, const std::string& bytes) {
    // Creates the files folder alone: a name with a subfolder needs that subfolder to exist.
    std::filesystem::create_directories(filesFolder());
    std::ofstream out(filesFolder() + "/" + name, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

bool HttpTestServer::AddGeneratedFile(const std::string& name, uint64_t size) {
    std::filesystem::create_directories(filesFolder());
    std::ofstream out(filesFolder() + "/" + name, std::ios::binary | std::ios::trunc);
    std::string piece;
    for (uint64_t done = 0; done < size;) {
        // Written in pieces of 1 MiB to keep memory flat: 2500000 bytes go out as 1048576, 1048576
        // and 402848.
        const uint64_t n = std::min<uint64_t>(1 << 20, size - done);
        piece.resize(n);
        // The offset counts from the start of the file, not of the piece, so the pattern runs on
        // across pieces.
        for (uint64_t i = 0; i < n; ++i) piece[i] = GeneratedByte(done + i);
        out.write(piece.data(), static_cast<std::streamsize>(n));
        done += n;
    }
    return static_cast<bool>(out);
}

bool TestCertificates::Make(const std::string& dir) {
    const std::string log = dir + "/openssl.out";
    auto run = [&](const std::vector<std::string>& args) { return testservers::Run("openssl", args, log) == 0; };
    auto key = [&](const std::string& path) {
        return run({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out", path});
    };
    // Self-signed; clients accept it as an issuer because of CA:TRUE and keyCertSign.
    auto makeCa = [&](const std::string& name, const std::string& cn) {
        return key(dir + "/" + name + ".key") &&
               run({"req", "-x509", "-new", "-key", dir + "/" + name + ".key", "-out", dir + "/" + name + ".pem",
                    "-days", "2", "-subj", "/CN=" + cn, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                    "keyUsage=critical,keyCertSign,cRLSign"});
    };
    auto makeServer = [&](const std::string& name, const std::string& ca, const std::string& host,
                          const std::string& san) {
        {
            // The block closes the file, so its text is on disk before openssl reads it.
            std::ofstream ext(dir + "/" + name + ".ext", std::ios::trunc);
            ext << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
        }
        return key(dir + "/" + name + ".key") &&
               run({"req", "-new", "-key", dir + "/" + name + ".key", "-out", dir + "/" + name + ".csr", "-subj",
                    "/CN=" + host}) &&
               run({"x509", "-req", "-in", dir + "/" + name + ".csr", "-CA", dir + "/" + ca + ".pem", "-CAkey",
                    dir + "/" + ca + ".key", "-CAcreateserial", "-out", dir + "/" + name + ".pem", "-days", "2",
                    "-extfile", dir + "/" + name + ".ext"});
    };
    // The authorities come first because the others are signed with their keys. Each bad
    // certificate fails for one reason: "wrong" has a trusted issuer but another name, "untrusted"
    // the right name but an unrelated issuer.
    const bool ok = makeCa("ca", "Vantro Test CA") && makeCa("rogue", "Rogue Test CA") &&
                    makeServer("right", "ca", "localhost", "DNS:localhost,DNS:files.vantro.test,IP:127.0.0.1") &&
                    makeServer("wrong", "ca", "wrong.example", "DNS:wrong.example") &&
                    makeServer("untrusted", "rogue", "localhost", "DNS:localhost,IP:127.0.0.1");
    if (!ok) {
        error = "openssl failed: " + ReadAll(log);
        return false;
    }
    caFile = dir + "/ca.pem";
    rightCert = dir + "/right.pem";
    rightKey = dir + "/right.key";
    wrongNameCert = dir + "/wrong.pem";
    wrongNameKey = dir + "/wrong.key";
    untrustedCert = dir + "/untrusted.pem";
    untrustedKey = dir + "/untrusted.key";
    return true;
}
