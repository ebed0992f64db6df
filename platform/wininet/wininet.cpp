/*
 * Implements WinINet calls on top of libcurl. Handles are numeric ids that lead to shared objects
 * in one table, and settings are copied from a session to its connections and on to their
 * requests. A request holds an easy/multi pair whose network work is done by the calling thread
 * inside Drive: sending returns at the final headers, and reads then pull the body, with libcurl
 * paused while too much waits. Each object's op mutex serialises work on its transfer and
 * settings; the global mutex guards the table, child lists and defaults. Closing takes no op
 * mutex, so it can cancel a blocked call.
 */
#include "wininet.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "TrustSettings.h"

namespace {

// Received bytes kept before libcurl is paused: the reader pulls them.
constexpr size_t kMaxBuffered = 1 << 20;
constexpr int kMaxRedirects = 5;
const char kSystemCaPath[] = "/etc/ssl/certs";

enum class Kind { Session, Connect, Request };

// What a handle passes on to the handles opened from it.
struct Settings {
    std::string agent;
    DWORD accessType = INTERNET_OPEN_TYPE_DIRECT;
    std::string connectTo;
    DWORD connectMs = 30000;
    DWORD stallMs = 60000;
    // Only kept to be handed back by InternetQueryOptionA. StartTransfer turns on the certificate
    // checks without looking at it.
    DWORD securityFlags = 0;
};

// The timeouts are defaults that InternetOpenW copies into a new session, so a later change leaves
// open sessions as they are. The mutex also guards Handles() and the children list of every
// object.
struct Global {
    std::mutex mutex;
    // Only ever grows, in steps of 8, so the id of a closed handle is not given out again and a
    // stale handle finds nothing in the table.
    uintptr_t nextId = 0x10000;
    bool allowPlainText = false;
    DWORD connectMs = 30000;
    DWORD stallMs = 60000;
};

Global& G() {
    static Global g;
    return g;
}

// Handle pairs of requests that ended cleanly, kept with their idle
// connections, as WinINet keeps connections alive between requests. A
// connection is only ever used by the one request holding its pair.
struct Pooled {
    CURL* easy;
    CURLM* multi;
};
constexpr size_t kPoolMax = 8;

// A function-local static is built on first use, and C++ makes that first use thread-safe, so
// callers need no set-up step.
std::mutex& PoolMutex() {
    static std::mutex m;
    return m;
}

// Frees the pairs still pooled when static objects are destroyed at exit. Pairs held by a live
// request are not in here and belong to that request.
struct PoolStore {
    std::vector<Pooled> items;
    ~PoolStore() {
        for (const Pooled& p : items) {
            curl_easy_cleanup(p.easy);
            curl_multi_cleanup(p.multi);
        }
    }
};

std::vector<Pooled>& Pool() {
    static PoolStore pool;
    return pool.items;
}

// Takes the pair returned last, whose connection has been idle for the shortest time. The pool is
// not sorted by host: when the idle connection does not fit the new URL, libcurl opens another
// one. Either pointer may be null when libcurl cannot create a handle, which NewRequest checks.
Pooled TakePair() {
    {
        std::lock_guard<std::mutex> g(PoolMutex());
        if (!Pool().empty()) {
            Pooled p = Pool().back();
            Pool().pop_back();
            return p;
        }
    }
    return {curl_easy_init(), curl_multi_init()};
}

// A pair whose transfer did not end cleanly is never reused: its
// connection may be half way through an answer.
void ReturnPair(CURL* easy, CURLM* multi, bool clean) {
    if (clean && easy && multi) {
        std::lock_guard<std::mutex> g(PoolMutex());
        // A full pool falls through to the cleanup below, as an unclean pair does. The lock ends
        // with the enclosing block, so closing connections does not hold up other threads at the
        // pool.
        if (Pool().size() < kPoolMax) {
            Pool().push_back({easy, multi});
            return;
        }
    }
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
}

// The state of one request, shared between the API calls and the libcurl callbacks, which get its
// address as user data. It must therefore stay at one address while the transfer is attached;
// Object holds it through a unique_ptr. Apart from closing, it is touched under Object::op.
struct Request {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headerList = nullptr;
    curl_slist* connectList = nullptr;
    std::string method = "GET";
    std::string url;
    DWORD flags = 0;
    std::vector<std::string> headers;  // "Name: value", in order
    std::string fixedBody;             // HttpSendRequestA's optional data
    bool hasFixedBody = false;
    // True while easy is attached to multi. It has to be detached before its options are reset or
    // either handle is cleaned up or pooled.
    bool added = false;
    bool started = false;
    int redirects = 0;
    // Set once any hop used https and not cleared again, so a chain http, https, http is refused
    // at its last step.
    bool wasSecure = false;

    // Answer of the current hop.
    long status = 0;
    std::string statusText;
    std::vector<std::pair<std::string, std::string>> answerHeaders;
    std::string rawHeaders;
    // Set at the blank line that ends a final answer's headers, not a 1xx one. Queries and reads
    // are refused until then.
    bool headersDone = false;

    // Received body not yet read.
    std::string in;
    // Bytes of in before this index were already handed to the reader. OnBody drops them once the
    // whole buffer has been read.
    size_t inPos = 0;
    bool recvPaused = false;

    // Pushed body.
    bool streaming = false;
    // Points into the buffer of the InternetWriteFile call in progress and is not owned. It is
    // cleared before that call returns, as the caller may then free the buffer.
    const char* out = nullptr;
    size_t outLeft = 0;
    // The body length announced to the server. outSent counts what libcurl has taken of it and
    // must reach it before HttpEndRequestA goes on.
    uint64_t outTotal = 0;
    uint64_t outSent = 0;
    bool sendPaused = false;
    // Tells HttpSendRequestExA that libcurl has asked for body bytes, which means the connection
    // is up and the request is under way.
    bool readCalled = false;

    bool done = false;
    CURLcode result = CURLE_OK;
    char error[CURL_ERROR_SIZE] = {0};

    ~Request() {
        // Detaching comes first: the pair may go straight into the pool, where the next request
        // attaches the easy handle again.
        if (multi && easy && added) curl_multi_remove_handle(multi, easy);
        // Clean: the whole answer was taken and nothing waits on the pair.
        ReturnPair(easy, multi, done && result == CURLE_OK && inPos >= in.size() && !recvPaused);
        curl_slist_free_all(headerList);
        curl_slist_free_all(connectList);
    }
};

// One entry of the handle table. A call keeps its own ObjectRef, so an object closed by another
// thread lives on until that call returns, and only then is its Request destroyed.
struct Object {
    Kind kind = Kind::Session;
    uintptr_t id = 0;
    Settings settings;
    std::vector<uintptr_t> children;  // guarded by Global::mutex
    // Atomic because CloseTree sets it without taking op, which the call to be cancelled is
    // holding.
    std::atomic<bool> closed{false};
    // Held for the whole of a blocking call, so a second call on the same handle waits. Closing
    // the handle does not wait for it.
    std::mutex op;  // one call at a time on this handle
    // Connection.
    std::string host;
    INTERNET_PORT port = 0;
    // Request.
    std::unique_ptr<Request> req;
};

using ObjectRef = std::shared_ptr<Object>;

std::map<uintptr_t, ObjectRef>& Handles() {
    static std::map<uintptr_t, ObjectRef> handles;
    return handles;
}

// curl_global_init must run once before other libcurl use. Calling it from InternetOpenW is
// enough, since connections and requests can only be opened from an existing session.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Encodes each wide character as one whole code point; surrogate values and values above 0x10FFFF
// become U+FFFD. For example U+20AC takes the three-byte branch: 0xE0|2, 0x80|2, 0x80|0x2C gives
// E2 82 AC. Null gives an empty string.
std::string Utf8(LPCWSTR text) {
    std::string out;
    if (!text) return out;
    for (; *text; ++text) {
        uint32_t c = static_cast<uint32_t>(*text);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string Lower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 0x7F would be where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text) {
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

// Gives the form in which names are compared: "Content-Type : x" becomes "content-type". Without a
// colon the whole line is taken as the name.
std::string HeaderName(const std::string& line) {
    return Lower(Trim(line.substr(0, line.find(':'))));
}

// Returns a counted reference taken under the table lock, so the object cannot vanish between the
// lookup and its use even if the handle is closed right after.
ObjectRef Find(HINTERNET handle) {
    std::lock_guard<std::mutex> g(G().mutex);
    auto it = Handles().find(reinterpret_cast<uintptr_t>(handle));
    return it == Handles().end() ? nullptr : it->second;
}

// Find plus a check of the handle's kind. It sets the last error itself, so callers just return on
// null.
ObjectRef Get(HINTERNET handle, Kind kind) {
    ObjectRef obj = Find(handle);
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (obj->kind != kind) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return obj;
}

// Enters obj into the table as a child of parent; fails when the parent has
// been closed meanwhile.
HINTERNET Register(const ObjectRef& obj, const ObjectRef& parent) {
    std::lock_guard<std::mutex> g(G().mutex);
    if (parent) {
        // Both tests are needed: CloseTree takes the parent out of the table under this mutex but
        // sets closed only after releasing it. In between, only the table lookup shows that the
        // parent is gone.
        if (parent->closed.load() || Handles().count(parent->id) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
    }
    obj->id = G().nextId;
    G().nextId += 8;
    Handles()[obj->id] = obj;
    if (parent) parent->children.push_back(obj->id);
    return reinterpret_cast<HINTERNET>(obj->id);
}

// Removes the handle and its children from the table and wakes any call
// blocked on them; the objects die when their last call returns.
bool CloseTree(uintptr_t id) {
    // The references are collected so that the last one is dropped after the mutex is released.
    // Destroying a request can close connections, which should not hold up the table.
    std::vector<ObjectRef> gone;
    {
        std::lock_guard<std::mutex> g(G().mutex);
        std::vector<uintptr_t> pending{id};
        while (!pending.empty()) {
            uintptr_t next = pending.back();
            pending.pop_back();
            auto it = Handles().find(next);
            // A child closed earlier is still listed by its parent. Its id is not in the table any
            // more and is never reused, so skipping it is enough. Closing a session 0x10000 with
            // connection 0x10008 and request 0x10010 walks those three ids in that order.
            if (it == Handles().end()) continue;
            gone.push_back(it->second);
            pending.insert(pending.end(), it->second->children.begin(), it->second->children.end());
            Handles().erase(it);
        }
    }
    if (gone.empty()) return false;
    for (const ObjectRef& obj : gone) {
        obj->closed.store(true);
        // The flag is set before the wakeup, so a thread leaving curl_multi_poll sees it. A wakeup
        // sent just before the poll starts makes that poll return at once, so it is not lost. req
        // and multi are set before registration and not changed after, which is why they are read
        // here without op.
        if (obj->req && obj->req->multi) curl_multi_wakeup(obj->req->multi);
    }
    return true;
}

DWORD MapCurl(CURLcode code, const char* error) {
    const std::string text = Lower(error ? error : "");
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
        case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
        case CURLE_COULDNT_RESOLVE_HOST: return ERROR_INTERNET_NAME_NOT_RESOLVED;
        // libcurl has one code for all failed certificate checks, so the lower-cased error text
        // decides. Words about the subject or host name mean a wrong name, "expired" a date error,
        // and other wording is reported as an unknown CA. The name test comes first and wins if
        // both match.
        case CURLE_PEER_FAILED_VERIFICATION:
            if (text.find("subject") != std::string::npos || text.find("host name") != std::string::npos ||
                text.find("hostname") != std::string::npos)
                return ERROR_INTERNET_SEC_CERT_CN_INVALID;
            if (text.find("expired") != std::string::npos) return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
            return ERROR_INTERNET_INVALID_CA;
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM: return ERROR_INTERNET_SEC_INVALID_CERT;
        case CURLE_SSL_CONNECT_ERROR: return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR: return ERROR_INTERNET_CONNECTION_RESET;
        case CURLE_PARTIAL_FILE: return ERROR_INTERNET_CONNECTION_ABORTED;
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
        case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
        case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
        case CURLE_ABORTED_BY_CALLBACK: return ERROR_INTERNET_OPERATION_CANCELLED;
        default: return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

// ------------------------------------------------------ libcurl callbacks
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    Request& r = *static_cast<Request*>(user);
    const size_t n = size * count;
    std::string line(data, n);
    // A status line starts a new answer, so what an earlier one left, such as a 100 Continue, is
    // thrown away. For "HTTP/1.1 404 Not Found" the first space is at 8, the number is read from 9
    // as 404, and the text after the second space at 12 is "Not Found". With no second space the
    // text stays empty.
    if (line.compare(0, 5, "HTTP/") == 0) {
        r.answerHeaders.clear();
        r.rawHeaders.clear();
        r.headersDone = false;
        r.status = 0;
        r.statusText.clear();
        size_t sp = line.find(' ');
        if (sp != std::string::npos) {
            r.status = std::strtol(line.c_str() + sp + 1, nullptr, 10);
            size_t sp2 = line.find(' ', sp + 1);
            if (sp2 != std::string::npos) r.statusText = Trim(line.substr(sp2 + 1));
        }
        r.rawHeaders += line;
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        r.rawHeaders += line;
        if (r.status >= 200 || r.status < 100) r.headersDone = true;  // 1xx: the real answer follows
        return n;
    }
    r.rawHeaders += line;
    size_t colon = line.find(':');
    if (colon != std::string::npos)
        r.answerHeaders.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    return n;
}

// Appends received bytes for InternetReadFile. The limit is tested before appending, so the buffer
// can pass kMaxBuffered by up to one chunk. Returning the pause code refuses this chunk; libcurl
// keeps it and delivers it again after ApplyPause lifts the pause.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    Request& r = *static_cast<Request*>(user);
    const size_t n = size * count;
    if (r.inPos >= r.in.size()) {
        r.in.clear();
        r.inPos = 0;
    }
    if (r.in.size() - r.inPos >= kMaxBuffered) {
        r.recvPaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    r.in.append(data, n);
    return n;
}

// Copies from the caller's buffer lent by InternetWriteFile. With nothing lent, it returns 0 to
// end the body if all announced bytes were sent, and otherwise pauses until the next write. With 5
// bytes lent and room for 3, it hands over 3 and then 2.
size_t OnSend(char* buffer, size_t size, size_t count, void* user) {
    Request& r = *static_cast<Request*>(user);
    r.readCalled = true;
    if (r.outLeft == 0) {
        if (r.outSent >= r.outTotal) return 0;
        r.sendPaused = true;
        return CURL_READFUNC_PAUSE;
    }
    size_t n = std::min(size * count, r.outLeft);
    memcpy(buffer, r.out, n);
    r.out += n;
    r.outLeft -= n;
    r.outSent += n;
    return n;
}

// --------------------------------------------------------- the transfer
void ApplyPause(Request& r) {
    int mask = 0;
    if (r.recvPaused) mask |= CURLPAUSE_RECV;
    if (r.sendPaused) mask |= CURLPAUSE_SEND;
    curl_easy_pause(r.easy, mask);
}

bool IsSecureUrl(const std::string& url) {
    return Lower(url.substr(0, 8)) == "https://";
}

// The prefix test ignores case. It guards both the URLs given by callers and the redirect targets.
bool IsHttpUrl(const std::string& url) {
    return Lower(url.substr(0, 7)) == "http://" || IsSecureUrl(url);
}

bool HasHeader(const Request& r, const std::string& lowerName) {
    for (const std::string& h : r.headers)
        if (HeaderName(h) == lowerName) return true;
    return false;
}

// Splits the text into lines and adds each "Name: value" to the request. Trim removes the "\r", so
// "\r\n" and "\n" both work, and lines that are empty or have no colon are dropped. A length of -1
// means the text ends at its NUL; any other length is taken as given.
void AddHeaders(Request& r, LPCSTR headers, DWORD length, DWORD modifiers) {
    if (!headers) return;
    std::string text = length == static_cast<DWORD>(-1) ? std::string(headers) : std::string(headers, length);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.find(':') == std::string::npos) continue;
        const std::string name = HeaderName(line);
        if ((modifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) && HasHeader(r, name)) continue;
        if (modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
            // Removes every header of that name, whatever its case, before the new one is added.
            // With an empty value, as in "X-Name:", nothing is added and the call is a deletion.
            // Replacing a header that is absent simply adds it.
            r.headers.erase(std::remove_if(r.headers.begin(), r.headers.end(),
                                           [&](const std::string& h) { return HeaderName(h) == name; }),
                            r.headers.end());
            if (Trim(line.substr(line.find(':') + 1)).empty()) continue;
        }
        r.headers.push_back(line);
    }
}

// (Re)starts the request on its easy handle with the handle's settings.
bool StartTransfer(Object& obj) {
    // Used for the first send, for each redirect hop and for sending again on the same handle. The
    // method, flags, headers, body settings and redirect count are kept; everything that belongs
    // to one answer is cleared.
    Request& r = *obj.req;
    if (r.added) {
        curl_multi_remove_handle(r.multi, r.easy);
        r.added = false;
    }
    // A pooled handle still carries the options of the request before it, and a redirect those of
    // the last hop. The reset clears them but leaves open connections alone, so reuse still works.
    curl_easy_reset(r.easy);
    r.status = 0;
    r.statusText.clear();
    r.answerHeaders.clear();
    r.rawHeaders.clear();
    r.headersDone = false;
    r.in.clear();
    r.inPos = 0;
    r.recvPaused = false;
    r.sendPaused = false;
    r.readCalled = false;
    r.out = nullptr;
    r.outLeft = 0;
    r.outSent = 0;
    r.done = false;
    r.result = CURLE_OK;
    r.error[0] = 0;
    if (IsSecureUrl(r.url)) r.wasSecure = true;

    CURL* e = r.easy;
    const Settings& s = obj.settings;
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which would not work well in a process
    // with several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed here, by WinINet's rules
    // Only the PRECONFIG type leaves libcurl to find a proxy from its environment variables. Any
    // other type connects directly, and the empty proxy string turns those variables off.
    if (s.accessType != INTERNET_OPEN_TYPE_PRECONFIG) {
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    }
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connectMs));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Together with the limit of 1 byte per second this ends a transfer that stalls. Milliseconds
    // are rounded up to whole seconds: 1500 gives (1500 + 999) / 1000 = 2. The minimum of 1
    // matters because 0 would switch the check off.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<DWORD>(1, (s.stallMs + 999) / 1000)));
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 128L * 1024);
    // Certificates: chain and host name always, against the system store
    // plus the process's optional CA file.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string caFile = TrustCaFile();
    if (!caFile.empty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, caFile.c_str());
        // The CA file takes the place of libcurl's default bundle, so the system directory is
        // named as well to keep the system's own authorities accepted.
        curl_easy_setopt(e, CURLOPT_CAPATH, kSystemCaPath);
    }
    if (!s.agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, s.agent.c_str());
    curl_slist_free_all(r.connectList);
    r.connectList = nullptr;
    if (!s.connectTo.empty()) {
        std::string target = s.connectTo;
        // A colon marks the target as an IPv6 literal, which needs brackets here. The setting must
        // therefore be a bare host without a port.
        if (target.find(':') != std::string::npos && target.front() != '[') target = "[" + target + "]";
        // The two empty fields match any host and port, and the empty last field keeps the URL's
        // port: "backend" becomes "::backend:". Only the place connected to changes; the Host
        // header and the certificate name check still use the URL's host.
        r.connectList = curl_slist_append(nullptr, ("::" + target + ":").c_str());
        curl_easy_setopt(e, CURLOPT_CONNECT_TO, r.connectList);
    }

    curl_slist_free_all(r.headerList);
    r.headerList = nullptr;
    for (const std::string& h : r.headers) r.headerList = curl_slist_append(r.headerList, h.c_str());
    // Only what the caller asked for goes on the wire.
    if (!HasHeader(r, "accept")) r.headerList = curl_slist_append(r.headerList, "Accept:");
    if ((r.flags & INTERNET_FLAG_PRAGMA_NOCACHE) && !HasHeader(r, "pragma"))
        r.headerList = curl_slist_append(r.headerList, "Pragma: no-cache");
    r.headerList = curl_slist_append(r.headerList, "Expect:");
    const bool withBody = r.streaming || r.hasFixedBody;
    if (withBody && !HasHeader(r, "content-type")) r.headerList = curl_slist_append(r.headerList, "Content-Type:");
    // libcurl does not copy the list, so it stays in the request and is freed only after the
    // handle has been detached.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.headerList);

    if (r.method == "GET" && !withBody) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        // Takes every other case, including a GET with a body: it is set up as a POST, and
        // CUSTOMREQUEST then puts the real verb on the wire. HEAD is caught earlier, so a body
        // given with it is not sent.
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        if (r.streaming) {
            // Gives libcurl the length up front, so the request carries a Content-Length.
            // InternetWriteFile and HttpEndRequestA hold the caller to exactly this many bytes.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.outTotal));
            curl_easy_setopt(e, CURLOPT_READFUNCTION, OnSend);
            curl_easy_setopt(e, CURLOPT_READDATA, &r);
        } else {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.fixedBody.size()));
            // libcurl reads the body from this memory without copying it, so fixedBody must not
            // change while the transfer runs. The explicit size lets it contain NUL bytes.
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.fixedBody.data());
        }
        if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &r);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &r);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r.error);

    if (curl_multi_add_handle(r.multi, e) != CURLM_OK) {
        SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
        return false;
    }
    r.added = true;
    r.started = true;
    return true;
}

enum class Drove { Reached, Ended, Cancelled };

// Runs the transfer on the calling thread until reached() holds, the
// transfer ends or the handle is closed.
template <class Pred>
Drove Drive(Object& obj, Pred reached) {
    Request& r = *obj.req;
    for (;;) {
        // The condition is tested before anything else, so bytes already buffered are delivered
        // even if the transfer has ended or the handle was closed since.
        if (reached()) return Drove::Reached;
        if (obj.closed.load()) return Drove::Cancelled;
        if (r.done) return Drove::Ended;
        int running = 0;
        curl_multi_perform(r.multi, &running);
        int left = 0;
        // The multi handle has just this one transfer, so a DONE message is always about r. The
        // loop empties the queue so that no old message is left for a later call.
        while (CURLMsg* msg = curl_multi_info_read(r.multi, &left)) {
            if (msg->msg == CURLMSG_DONE) {
                r.done = true;
                r.result = msg->data.result;
            }
        }
        // Tested ahead of done because one perform can both deliver the last bytes and finish the
        // transfer. The other way round, those bytes would be reported as the end.
        if (reached()) return Drove::Reached;
        if (r.done) return Drove::Ended;
        if (obj.closed.load()) return Drove::Cancelled;
        // Sleeps until there is socket activity, a libcurl timer or a wakeup from CloseTree, and
        // for at most one second before everything is tested again.
        curl_multi_poll(r.multi, nullptr, 0, 1000, nullptr);
    }
}

void FailEnded(const Request& r) {
    // A transfer can end with CURLE_OK without meeting what the caller waited for, such as
    // complete headers. That counts as an invalid answer, since there is no libcurl error to map.
    SetLastError(r.result == CURLE_OK ? ERROR_HTTP_INVALID_SERVER_RESPONSE : MapCurl(r.result, r.error));
}

// Waits for the final answer's headers, following redirects where WinINet
// does: GET without INTERNET_FLAG_NO_AUTO_REDIRECT, at most 5, http or https
// only, never from https to http.
bool WaitAnswer(Object& obj) {
    Request& r = *obj.req;
    for (;;) {
        // Returns at the end of the headers, usually with the body still on its way.
        // InternetReadFile fetches the rest.
        Drove d = Drive(obj, [&] { return r.headersDone; });
        if (d == Drove::Cancelled) {
            SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
            return false;
        }
        if (d == Drove::Ended) {
            FailEnded(r);
            return false;
        }
        const bool redirect = r.status == 301 || r.status == 302 || r.status == 303 || r.status == 307 ||
                              r.status == 308;
        if (!redirect || r.method != "GET" || r.streaming || r.hasFixedBody ||
            (r.flags & INTERNET_FLAG_NO_AUTO_REDIRECT))
            return true;
        char* target = nullptr;
        curl_easy_getinfo(r.easy, CURLINFO_REDIRECT_URL, &target);
        if (!target) return true;  // no Location: the 3xx is the answer
        // The string belongs to the easy handle, so it is copied before StartTransfer resets that
        // handle. libcurl has already turned a relative Location into a full URL.
        std::string next = target;
        // The count is raised before the comparison: the fifth redirect makes it 5 and is
        // followed, the sixth makes it 6 and fails.
        if (!IsHttpUrl(next) || ++r.redirects > kMaxRedirects) {
            SetLastError(ERROR_HTTP_REDIRECT_FAILED);
            return false;
        }
        if (r.wasSecure && !IsSecureUrl(next)) {
            SetLastError(ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR);
            return false;
        }
        r.url = next;
        // Detaches the old hop, and the unread body of the redirect answer is dropped with it. The
        // loop then waits for the next answer.
        if (!StartTransfer(obj)) return false;
    }
}

// Copies the parent's settings, so the caller must hold the parent's op. Options set on the parent
// later do not reach this request.
ObjectRef NewRequest(const ObjectRef& parent) {
    auto obj = std::make_shared<Object>();
    obj->kind = Kind::Request;
    obj->settings = parent->settings;
    obj->req = std::make_unique<Request>();
    const Pooled pair = TakePair();
    obj->req->easy = pair.easy;
    obj->req->multi = pair.multi;
    // If only one of the two was created, the Request destructor frees it when obj goes out of
    // scope. Both callers report null as ERROR_INTERNET_OUT_OF_HANDLES.
    if (!obj->req->easy || !obj->req->multi) return nullptr;
    return obj;
}

// Lengths are in bytes, for wide text too. On success *length excludes the terminating NUL; when
// the buffer is missing or too small it is the size needed, NUL included. For "OK" as narrow text,
// a short buffer gives 3 and success gives 2.
bool CopyText(const std::string& text, LPVOID buffer, DWORD* length, bool wide) {
    if (!length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (wide) {
        std::wstring w;
        for (unsigned char c : text) w += static_cast<wchar_t>(c);  // header texts are ASCII
        const DWORD need = static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t));
        if (!buffer || *length < need) {
            *length = need;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return false;
        }
        memcpy(buffer, w.c_str(), need);
        *length = static_cast<DWORD>(w.size() * sizeof(wchar_t));
        return true;
    }
    const DWORD need = static_cast<DWORD>(text.size() + 1);
    if (!buffer || *length < need) {
        *length = need;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    memcpy(buffer, text.c_str(), need);
    *length = static_cast<DWORD>(text.size());
    return true;
}

BOOL QueryInfo(HINTERNET handle, DWORD level, LPVOID buffer, DWORD* length, bool wide) {
    ObjectRef obj = Get(handle, Kind::Request);
    if (!obj) return FALSE;
    std::lock_guard<std::mutex> g(obj->op);
    const Request& r = *obj->req;
    // Also stops queries on a request that has not been sent, or whose answer has not fully
    // arrived, before a half-filled header list can be read.
    if (!r.headersDone) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    const DWORD what = level & 0xFFFF;
    std::string text;
    // Compares names without regard to case and takes the first match, so a header sent several
    // times gives its first value.
    auto header = [&](const std::string& name) -> bool {
        for (const auto& h : r.answerHeaders)
            if (Lower(h.first) == Lower(name)) {
                text = h.second;
                return true;
            }
        return false;
    };
    bool found = true;
    switch (what) {
        case HTTP_QUERY_STATUS_CODE: text = std::to_string(r.status); break;
        case HTTP_QUERY_STATUS_TEXT: text = r.statusText; break;
        case HTTP_QUERY_CONTENT_LENGTH: found = header("Content-Length"); break;
        case HTTP_QUERY_CONTENT_TYPE: found = header("Content-Type"); break;
        case HTTP_QUERY_LOCATION: found = header("Location"); break;
        case HTTP_QUERY_RAW_HEADERS_CRLF: text = r.rawHeaders; break;
        case HTTP_QUERY_CUSTOM:
            // For a custom query the buffer carries the NUL-terminated header name in and the
            // value out. The name is used up before the result is written over it, so sharing the
            // buffer works.
            if (!buffer) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            found = header(wide ? Utf8(static_cast<LPCWSTR>(buffer)) : std::string(static_cast<const char*>(buffer)));
            break;
        default: SetLastError(ERROR_HTTP_INVALID_QUERY_REQUEST); return FALSE;
    }
    if (!found) {
        SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
        return FALSE;
    }
    if (level & (HTTP_QUERY_FLAG_NUMBER | HTTP_QUERY_FLAG_NUMBER64)) {
        // When both number flags are set, the 64-bit form wins and the buffer must hold 8 bytes.
        const bool big = (level & HTTP_QUERY_FLAG_NUMBER64) != 0;
        const DWORD need = big ? 8 : 4;
        if (!buffer || !length || *length < need) {
            if (length) *length = need;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        char* end = nullptr;
        const std::string trimmed = Trim(text);
        unsigned long long value = std::strtoull(trimmed.c_str(), &end, 10);
        // The whole text must be a number: "120" passes, while "120 bytes" leaves end on the space
        // and is refused, as is an empty value.
        if (trimmed.empty() || (end && *end)) {
            SetLastError(ERROR_HTTP_INVALID_QUERY_REQUEST);
            return FALSE;
        }
        if (big) {
            const ULONGLONG v = value;
            memcpy(buffer, &v, 8);
        } else {
            const DWORD v = static_cast<DWORD>(value);
            memcpy(buffer, &v, 4);
        }
        *length = need;
        return TRUE;
    }
    return CopyText(text, buffer, length, wide) ? TRUE : FALSE;
}

}  // namespace

// ------------------------------------------------------------------ API
HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR, LPCWSTR, DWORD) {
    // Every use of this API begins here, so libcurl is set up before the first handle pair is
    // made. A session has no parent, hence the null passed to Register.
    GlobalInit();
    auto obj = std::make_shared<Object>();
    obj->kind = Kind::Session;
    obj->settings.agent = Utf8(agent);
    obj->settings.accessType = accessType;
    {
        std::lock_guard<std::mutex> g(G().mutex);
        obj->settings.connectMs = G().connectMs;
        obj->settings.stallMs = G().stallMs;
    }
    return Register(obj, nullptr);
}

HINTERNET InternetOpenUrlA(HINTERNET session, LPCSTR url, LPCSTR headers, DWORD headersLength, DWORD flags,
                           DWORD_PTR) {
    ObjectRef parent = Get(session, Kind::Session);
    if (!parent) return nullptr;
    if (!url || !IsHttpUrl(url)) {
        SetLastError(url && std::strstr(url, "://") ? ERROR_INTERNET_UNRECOGNIZED_SCHEME : ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    ObjectRef obj;
    {
        // The session's op is held only while its settings are copied, so a long download does not
        // block other calls on the session.
        std::lock_guard<std::mutex> g(parent->op);
        obj = NewRequest(parent);
    }
    if (!obj) {
        SetLastError(ERROR_INTERNET_OUT_OF_HANDLES);
        return nullptr;
    }
    Request& r = *obj->req;
    r.url = url;
    r.flags = flags;
    AddHeaders(r, headers, headersLength, HTTP_ADDREQ_FLAG_ADD);
    HINTERNET handle = Register(obj, parent);  // before sending: closing the session cancels it
    if (!handle) return nullptr;
    bool ok;
    {
        std::lock_guard<std::mutex> g(obj->op);
        ok = StartTransfer(*obj) && WaitAnswer(*obj);
    }
    if (!ok) {
        // The error is saved first because CloseTree and the clean-up it leads to may overwrite
        // it.
        const DWORD error = GetLastError();
        CloseTree(obj->id);
        SetLastError(error);
        return nullptr;
    }
    return handle;
}

// Makes no connection yet; it only records host and port for the requests opened from it. The user
// name and password arguments are ignored.
HINTERNET InternetConnectA(HINTERNET session, LPCSTR serverName, INTERNET_PORT port, LPCSTR, LPCSTR,
                           DWORD service, DWORD, DWORD_PTR) {
    ObjectRef parent = Get(session, Kind::Session);
    if (!parent) return nullptr;
    if (!serverName || !*serverName || service != INTERNET_SERVICE_HTTP) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto obj = std::make_shared<Object>();
    obj->kind = Kind::Connect;
    {
        std::lock_guard<std::mutex> g(parent->op);
        obj->settings = parent->settings;
    }
    obj->host = serverName;
    // Brackets around an IPv6 literal are taken off so that host is stored in one form.
    // HttpOpenRequestA puts them back when it builds the URL.
    if (obj->host.size() > 1 && obj->host.front() == '[' && obj->host.back() == ']')
        obj->host = obj->host.substr(1, obj->host.size() - 2);
    obj->port = port;
    return Register(obj, parent);
}

HINTERNET HttpOpenRequestA(HINTERNET connect, LPCSTR verb, LPCSTR objectName, LPCSTR, LPCSTR referrer,
                           LPCSTR* acceptTypes, DWORD flags, DWORD_PTR) {
    ObjectRef parent = Get(connect, Kind::Connect);
    if (!parent) return nullptr;
    ObjectRef obj;
    {
        std::lock_guard<std::mutex> g(parent->op);
        obj = NewRequest(parent);
    }
    if (!obj) {
        SetLastError(ERROR_INTERNET_OUT_OF_HANDLES);
        return nullptr;
    }
    Request& r = *obj->req;
    // Builds the URL and headers but sends nothing. A null or empty verb means GET. The verb is
    // kept in the caller's spelling, and StartTransfer and WaitAnswer compare it exactly, so "get"
    // is not treated as "GET".
    r.method = verb && *verb ? verb : "GET";
    r.flags = flags;
    const bool secure = (flags & INTERNET_FLAG_SECURE) != 0;
    INTERNET_PORT port = parent->port;
    if (port == INTERNET_INVALID_PORT_NUMBER) port = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    std::string host = parent->host;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    std::string path = objectName ? objectName : "";
    if (path.empty() || path.front() != '/') path = "/" + path;
    r.url = std::string(secure ? "https" : "http") + "://" + host + ":" + std::to_string(port) + path;
    if (acceptTypes && acceptTypes[0]) {
        std::string accept = "Accept: ";
        for (int i = 0; acceptTypes[i]; ++i) accept += (i ? ", " : "") + std::string(acceptTypes[i]);
        r.headers.push_back(accept);
    }
    if (referrer && *referrer) r.headers.push_back(std::string("Referer: ") + referrer);
    return Register(obj, parent);
}

BOOL HttpAddRequestHeadersA(HINTERNET request, LPCSTR headers, DWORD headersLength, DWORD modifiers) {
    ObjectRef obj = Get(request, Kind::Request);
    if (!obj) return FALSE;
    if (!headers) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Waits for a call already running on this handle. The header is used from the next
    // StartTransfer on and does not alter a request already sent.
    std::lock_guard<std::mutex> g(obj->op);
    AddHeaders(*obj->req, headers, headersLength, modifiers);
    return TRUE;
}

BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength) {
    ObjectRef obj = Get(request, Kind::Request);
    if (!obj) return FALSE;
    std::lock_guard<std::mutex> g(obj->op);
    Request& r = *obj->req;
    AddHeaders(r, headers, headersLength, HTTP_ADDREQ_FLAG_ADD);
    r.streaming = false;
    r.hasFixedBody = optional != nullptr && optionalLength > 0;
    // The optional data is copied, so the caller's buffer is not needed after this call, although
    // reading the answer goes on later.
    r.fixedBody = r.hasFixedBody ? std::string(static_cast<const char*>(optional), optionalLength) : std::string();
    return StartTransfer(*obj) && WaitAnswer(*obj) ? TRUE : FALSE;
}

BOOL HttpSendRequestExA(HINTERNET request, LPINTERNET_BUFFERSA buffersIn, LPINTERNET_BUFFERSA, DWORD, DWORD_PTR) {
    ObjectRef obj = Get(request, Kind::Request);
    if (!obj) return FALSE;
    std::lock_guard<std::mutex> g(obj->op);
    Request& r = *obj->req;
    uint64_t total = 0;
    if (buffersIn) {
        // The struct size tells which layout the caller passed. The 64-bit one carries totals that
        // do not fit a DWORD, that is bodies of 4 GB and more.
        if (buffersIn->dwStructSize == sizeof(INTERNET_BUFFERS64A))
            total = reinterpret_cast<const INTERNET_BUFFERS64A*>(buffersIn)->qwBufferTotal;
        else
            total = buffersIn->dwBufferTotal;
        if (buffersIn->lpcszHeader) AddHeaders(r, buffersIn->lpcszHeader, buffersIn->dwHeadersLength, HTTP_ADDREQ_FLAG_ADD);
    }
    r.streaming = true;
    r.hasFixedBody = false;
    r.outTotal = total;
    if (!StartTransfer(*obj)) return FALSE;
    // Back once the connection stands and libcurl asks for the body.
    Drove d = Drive(*obj, [&] { return r.readCalled || r.headersDone; });
    if (d == Drove::Cancelled) {
        SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
        return FALSE;
    }
    if (d == Drove::Ended && r.result != CURLE_OK) {
        FailEnded(r);
        return FALSE;
    }
    return TRUE;
}

BOOL InternetWriteFile(HINTERNET file, const void* buffer, DWORD toWrite, DWORD* written) {
    if (written) *written = 0;
    ObjectRef obj = Get(file, Kind::Request);
    if (!obj) return FALSE;
    std::lock_guard<std::mutex> g(obj->op);
    Request& r = *obj->req;
    // A write may not go past the announced total: with 10 announced and 8 sent, writing 3 more
    // gives 11 and is refused before any byte is taken.
    if (!r.started || !r.streaming || r.outSent + toWrite > r.outTotal || (!buffer && toWrite)) {
        SetLastError(!r.started || !r.streaming ? ERROR_INTERNET_INCORRECT_HANDLE_STATE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (toWrite == 0) return TRUE;
    // The buffer is lent before the pause is lifted, because curl_easy_pause may call OnSend at
    // once and would pause again with nothing to send.
    r.out = static_cast<const char*>(buffer);
    r.outLeft = toWrite;
    if (r.sendPaused) {
        r.sendPaused = false;
        ApplyPause(r);
    }
    // Reached when libcurl has taken the last byte, which does not mean the server has received
    // it. On failure written stays 0, even if part of the buffer was taken.
    Drove d = Drive(*obj, [&] { return r.outLeft == 0; });
    if (d == Drove::Reached) {
        r.out = nullptr;
        if (written) *written = toWrite;
        return TRUE;
    }
    r.out = nullptr;
    r.outLeft = 0;
    if (d == Drove::Cancelled)
        SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
    else if (r.result == CURLE_OK)
        SetLastError(ERROR_INTERNET_CONNECTION_ABORTED);  // answered before the body was taken
    else
        FailEnded(r);
    return FALSE;
}

BOOL HttpEndRequestA(HINTERNET request, LPINTERNET_BUFFERSA, DWORD, DWORD_PTR) {
    ObjectRef obj = Get(request, Kind::Request);
    if (!obj) return FALSE;
    std::lock_guard<std::mutex> g(obj->op);
    Request& r = *obj->req;
    // The body must be complete first. Otherwise the server would still be waiting for bytes while
    // this call waited for its answer.
    if (!r.started || !r.streaming || r.outSent < r.outTotal) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    if (r.sendPaused) {
        r.sendPaused = false;
        ApplyPause(r);
    }
    return WaitAnswer(*obj) ? TRUE : FALSE;
}

// The index argument is ignored, here and in the W form, so asking again does not move on to the
// next header of the same name.
BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer, DWORD* bufferLength, DWORD*) {
    return QueryInfo(request, infoLevel, buffer, bufferLength, false);
}

BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, LPVOID buffer, DWORD* bufferLength, DWORD*) {
    return QueryInfo(request, infoLevel, buffer, bufferLength, true);
}

BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD toRead, DWORD* read) {
    if (read) *read = 0;
    ObjectRef obj = Get(file, Kind::Request);
    if (!obj) return FALSE;
    if (!read || (!buffer && toRead)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(obj->op);
    Request& r = *obj->req;
    if (!r.headersDone) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    if (toRead == 0) return TRUE;
    // A pause is lifted only when the buffer is empty, so a reader that falls behind does not
    // gather more than it has room for.
    if (r.inPos >= r.in.size() && r.recvPaused) {
        r.recvPaused = false;
        ApplyPause(r);
    }
    Drove d = Drive(*obj, [&] { return r.inPos < r.in.size(); });
    if (d == Drove::Cancelled) {
        SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
        return FALSE;
    }
    if (d == Drove::Reached) {
        // Hands out what is there rather than waiting to fill the request: with 300 bytes
        // buffered, two reads of 200 return 200 and then 100. The end of the body is TRUE with
        // *read at 0.
        const size_t n = std::min<size_t>(toRead, r.in.size() - r.inPos);
        memcpy(buffer, r.in.data() + r.inPos, n);
        r.inPos += n;
        *read = static_cast<DWORD>(n);
        return TRUE;
    }
    // The end: a connection closed before the announced length reads as
    // the end too (the caller compares the byte count).
    if (r.result == CURLE_OK || r.result == CURLE_PARTIAL_FILE) return TRUE;
    FailEnded(r);
    return FALSE;
}

BOOL InternetQueryOptionA(HINTERNET handle, DWORD option, LPVOID buffer, DWORD* bufferLength) {
    if (!bufferLength) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Settings s;
    // A null handle asks for the process defaults. Any kind of handle will do, so Find is used
    // instead of Get. Taking op means the query waits while another call runs on that handle.
    if (handle) {
        ObjectRef obj = Find(handle);
        if (!obj) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        std::lock_guard<std::mutex> g(obj->op);
        s = obj->settings;
    } else {
        std::lock_guard<std::mutex> g(G().mutex);
        s.connectMs = G().connectMs;
        s.stallMs = G().stallMs;
    }
    DWORD value = 0;
    switch (option) {
        case INTERNET_OPTION_SECURITY_FLAGS: value = s.securityFlags; break;
        case INTERNET_OPTION_CONNECT_TIMEOUT: value = s.connectMs; break;
        case VANTRO_OPTION_STALL_TIMEOUT: value = s.stallMs; break;
        case VANTRO_OPTION_CONNECT_TO: return CopyText(s.connectTo, buffer, bufferLength, false) ? TRUE : FALSE;
        default: SetLastError(ERROR_INTERNET_INVALID_OPTION); return FALSE;
    }
    if (!buffer || *bufferLength < sizeof(DWORD)) {
        *bufferLength = sizeof(DWORD);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(buffer, &value, sizeof value);
    *bufferLength = sizeof(DWORD);
    return TRUE;
}

BOOL InternetSetOptionA(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength) {
    const bool isText = option == VANTRO_OPTION_CONNECT_TO;
    // All options but the connect-to text are a DWORD. For the text one, a null buffer is allowed
    // and clears the setting.
    if (!isText && (!buffer || bufferLength < sizeof(DWORD))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD value = 0;
    if (!isText) memcpy(&value, buffer, sizeof value);
    // Without a handle the process defaults change, which only reaches sessions opened afterwards.
    // Just the two timeouts can be set this way.
    if (!handle) {
        std::lock_guard<std::mutex> g(G().mutex);
        if (option == INTERNET_OPTION_CONNECT_TIMEOUT) G().connectMs = value;
        else if (option == VANTRO_OPTION_STALL_TIMEOUT) G().stallMs = value;
        else {
            SetLastError(ERROR_INTERNET_INVALID_OPTION);
            return FALSE;
        }
        return TRUE;
    }
    ObjectRef obj = Find(handle);
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The change applies to this object and to handles opened from it later. On a request it takes
    // effect at the next StartTransfer, not in a transfer already running.
    std::lock_guard<std::mutex> g(obj->op);
    switch (option) {
        case INTERNET_OPTION_SECURITY_FLAGS: obj->settings.securityFlags = value; break;  // never weakens checks
        case INTERNET_OPTION_CONNECT_TIMEOUT: obj->settings.connectMs = value; break;
        case VANTRO_OPTION_STALL_TIMEOUT: obj->settings.stallMs = value; break;
        case VANTRO_OPTION_CONNECT_TO:
            obj->settings.connectTo = buffer ? std::string(static_cast<const char*>(buffer), bufferLength) : std::string();
            obj->settings.connectTo = obj->settings.connectTo.c_str();  // up to a terminating NUL
            break;
        default: SetLastError(ERROR_INTERNET_INVALID_OPTION); return FALSE;
    }
    return TRUE;
}

BOOL InternetCloseHandle(HINTERNET handle) {
    // Closes the children too and does not wait for calls in progress; these return with a
    // cancelled error. Closing the same handle twice fails the second time, as its id has left the
    // table.
    if (!CloseTree(reinterpret_cast<uintptr_t>(handle))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

void WininetSetAllowPlainText(bool allow) {
    std::lock_guard<std::mutex> g(G().mutex);
    G().allowPlainText = allow;
}

bool WininetAllowPlainText() {
    std::lock_guard<std::mutex> g(G().mutex);
    return G().allowPlainText;
}

// Both values change under one lock, so a session being opened gets either both old or both new
// ones. Sessions already open keep their own copies.
void WininetSetDefaultTimeouts(DWORD connectMs, DWORD stallMs) {
    std::lock_guard<std::mutex> g(G().mutex);
    G().connectMs = connectMs;
    G().stallMs = stallMs;
}
