/*
 * Moves one file over HTTP, down to a folder or up as a multipart form, on a thread of its own.
 * StartTrans launches TransFileThread, which runs StartLoad; that tries the transfer up to three
 * times, and progress goes out through the callback. SetParam must come before StartTrans. Another
 * thread may stop the work through Abort, which sets flags, wakes Pause and closes the session, so
 * the handles are guarded by m_handleLock. Results are 0 for success, -1 for a request failure, -2
 * for a file or length problem, -3 for a bad address, -4 for refused authentication and -5 for a
 * stop.
 */
#include "FileTrans.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "SafeFileName.h"

namespace {

// The unit of both reading and sending. Stop flags and progress are looked at once per block, so
// this also sets how finely they react.
constexpr uint32_t kBlock = 16384;
constexpr uint64_t kOneGiB = 1073741824ull;

const wchar_t kAgentW[] = L"MyAgent";
const char kDownloadHeaders[] = "Accept: * / *\r\n\r\n";
// A part's delimiter line is the boundary named here with two more hyphens in front, which is why
// the opening and closing texts show ten hyphens against eight here. The closing one adds two at
// the end.
const char kBoundaryHeader[] = "Content-Type: multipart/form-data; boundary=--------346378292937464";
const char kOpening[] =
    "\r\n----------346378292937464\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\n";
const char kClosing[] = "\r\n----------346378292937464--\r\n";
static_assert(sizeof(kOpening) - 1 == 90, "the opening part is 90 bytes");
static_assert(sizeof(kClosing) - 1 == 31, "the closing part is 31 bytes");

// Shared by all transfers in the process, so ids do not repeat between objects.
std::atomic<uint64_t> g_nextId{0};

uint32_t ThreadEntry(void* self) {
    return static_cast<uint32_t>(CFileTrans::TransFileThread(self));
}

// Gives the bytes between progress reports: 5 percent up to and including 1 GiB, 0.5 percent above
// it. A 1,000,000 byte file gives 50,000 and a 2 GiB file 10,737,418. Below 20 bytes the step is
// 0, so the first block already triggers a report.
uint32_t StepFor(uint64_t total) {
    return static_cast<uint32_t>(total > kOneGiB ? total * 5 / 1000 : total * 5 / 100);
}

// Carries on after a partial write from where it stopped. A return of 0 counts as failure, as
// retrying it could loop forever.
bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The partly written download: a temporary file beside the target, renamed
// over it only when every byte has arrived and removed otherwise.
class TempDownload {
public:
    explicit TempDownload(const std::string& target) : m_target(target) {
        const size_t slash = target.rfind('/');
        // Keeping the temporary file in the target's folder keeps the rename within one directory.
        // Without a slash, npos + 1 wraps to 0 and the prefix is empty, meaning the current
        // directory.
        std::string pattern = target.substr(0, slash + 1) + ".filecourier-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        // mkostemp rewrites the X characters in place, so it needs a writable, terminated buffer.
        name.push_back('\0');
        m_fd = mkostemp(name.data(), O_CLOEXEC);  // created exclusively, 0600
        if (m_fd >= 0) m_path = name.data();
    }
    ~TempDownload() { Discard(); }
    TempDownload(const TempDownload&) = delete;
    TempDownload& operator=(const TempDownload&) = delete;

    int fd() const { return m_fd; }
    // Closes before renaming, because close can still report a failed write. m_fd and m_path are
    // cleared along the way so that the destructor neither closes the descriptor twice nor unlinks
    // anything afterwards.
    bool Commit() {
        if (m_fd < 0) return false;
        const bool closed = close(m_fd) == 0;
        m_fd = -1;
        if (!closed || !RenameIntoPlace(m_path, m_target, true)) {
            unlink(m_path.c_str());
            m_path.clear();
            return false;
        }
        m_path.clear();
        return true;
    }
    // Can be called repeatedly, and does nothing after a Commit, whichever way that ended.
    void Discard() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
        if (!m_path.empty()) unlink(m_path.c_str());
        m_path.clear();
    }

private:
    std::string m_target;
    std::string m_path;
    int m_fd = -1;
};

class FileReader {
public:
    // An empty path, which JoinFileName gives for a refused name, leaves the descriptor at -1;
    // callers test fd() before reading.
    explicit FileReader(const std::string& path) {
        if (!path.empty()) m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~FileReader() { Close(); }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    int fd() const { return m_fd; }
    void Close() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }
    // Bytes read, 0 at the end or on failure.
    size_t Read(char* buffer, size_t length) {
        for (;;) {
            ssize_t n = read(m_fd, buffer, length);
            if (n < 0 && errno == EINTR) continue;
            return n > 0 ? static_cast<size_t>(n) : 0;
        }
    }

private:
    int m_fd = -1;
};

// The parts of an upload address, read by libcurl's URL parser.
struct UploadAddress {
    bool secure = false;
    std::string host;
    INTERNET_PORT port = 0;
    std::string path;  // with the query
};

bool ParseUploadAddress(const std::string& url, UploadAddress* out) {
    CURLU* u = curl_url();
    if (!u) return false;
    bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    // Yields an empty string if the address did not parse or lacks the part, so the checks can
    // wait until after cleanup. libcurl allocates the value, so it is freed here once copied.
    auto part = [&](CURLUPart which, unsigned flags) {
        std::string text;
        char* value = nullptr;
        if (ok && curl_url_get(u, which, &value, flags) == CURLUE_OK && value) text = value;
        curl_free(value);
        return text;
    };
    const std::string scheme = part(CURLUPART_SCHEME, 0);
    std::string host = part(CURLUPART_HOST, 0);
    // With this flag libcurl supplies the scheme's own port, 80 or 443, when the address names
    // none.
    const std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    const std::string path = part(CURLUPART_PATH, 0);
    const std::string query = part(CURLUPART_QUERY, 0);
    curl_url_cleanup(u);
    if (!ok || (scheme != "http" && scheme != "https") || host.empty() || port.empty()) return false;
    const long number = std::strtol(port.c_str(), nullptr, 10);
    if (number <= 0 || number > 65535) return false;
    // An IPv6 host comes with its brackets; [::1] is passed on as ::1.
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    out->secure = scheme == "https";
    out->host = host;
    out->port = static_cast<INTERNET_PORT>(number);
    out->path = path.empty() ? "/" : path;
    if (!query.empty()) out->path += "?" + query;
    return true;
}

}  // namespace

CFileTrans::CFileTrans(TransferCallBackFun callback) : m_callback(callback) {}

// A set thread handle means the thread has not been joined. It works on this object, so it must
// finish before the members go away.
CFileTrans::~CFileTrans() {
    if (m_thread.m_handle) {
        Abort(false);
        Join();
    }
}

// Takes ownership. The transfer thread reads this object without a lock, so it must not be
// replaced while a transfer runs.
void CFileTrans::SetParam(SELF_TOOLKIT::CAutoPtr<CTransInfo> info) {
    m_pTransInfo = std::move(info);
}

// Negative waits become 0, for which Pause returns without waiting.
void CFileTrans::SetWaits(int closingPauseMs, int photoRetryPauseMs) {
    m_closingPauseMs = closingPauseMs < 0 ? 0 : closingPauseMs;
    m_photoRetryPauseMs = photoRetryPauseMs < 0 ? 0 : photoRetryPauseMs;
}

// Returns the id dressed as a pointer: a token, not to be dereferenced. Ids start at 1, so null
// can only mean failure: already started, no parameters, or no thread.
void* CFileTrans::StartTrans() {
    if (m_thread.m_handle || !m_pTransInfo) return nullptr;
    // Set before the thread exists, since the download loop gives up with -5 when it finds this
    // false.
    m_bRunning.store(true);
    m_id = ++g_nextId;
    if (SELF_TOOLKIT::CThreadObj::Start(&m_thread, nullptr, ThreadEntry, this) != 0) {
        m_bRunning.store(false);
        return nullptr;
    }
    return reinterpret_cast<void*>(static_cast<uintptr_t>(m_id));
}

void CFileTrans::StopTrans() {
    Abort(false);
    Join();
}

// Signals the stop without waiting for the thread; Join does the waiting. The flags are set first,
// so that whatever is woken or cancelled below finds them.
void CFileTrans::Abort(bool byHand) {
    if (byHand) m_bStoppedByHand.store(true);
    m_bRunning.store(false);
    {
        // Taking and dropping the lock closes a gap: a thread in Pause has either yet to check its
        // condition, and will see the flag, or is already waiting, and gets the notify. Without it
        // the wake could fall between the two and be lost.
        std::lock_guard<std::mutex> g(m_waitLock);
    }
    m_wake.notify_all();
    // Closing the session cancels a call blocked on any of its handles.
    std::lock_guard<std::mutex> g(m_handleLock);
    if (m_hSession) InternetCloseHandle(m_hSession);
}

void CFileTrans::Join() {
    if (!m_thread.m_handle) return;
    SELF_TOOLKIT::CThreadObj::Join(&m_thread, -1);
    SELF_TOOLKIT::CThreadObj::Close(&m_thread);
}

unsigned long CFileTrans::TransFileThread(void* self) {
    auto* trans = static_cast<CFileTrans*>(self);
    const int result = trans->StartLoad();
    // The result is stored before m_bEnded, so whoever sees the end flag can read a valid result.
    // m_onEnded then runs on the transfer thread itself.
    trans->m_nResult.store(result);
    trans->m_bEnded.store(true);
    if (trans->m_onEnded) trans->m_onEnded();
    return static_cast<unsigned long>(static_cast<long>(result));
}

// Sleeps for up to ms but wakes early on a stop. True means stopping, and the condition guards
// against spurious wakeups.
bool CFileTrans::Pause(int ms) {
    std::unique_lock<std::mutex> lock(m_waitLock);
    if (ms > 0) m_wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return Stopping(); });
    return Stopping();
}

bool CFileTrans::OpenSession() {
    std::lock_guard<std::mutex> g(m_handleLock);
    // Checked under the same lock Abort uses to close the session. Either the stop is seen here
    // and nothing opens, or Abort finds the session and closes it.
    if (Stopping()) return false;
    m_hSession = InternetOpenW(kAgentW, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, INTERNET_FLAG_NO_CACHE_WRITE);
    if (!m_hSession) return false;
    const std::string& address = m_pTransInfo->m_strConnectAddress;
    if (!address.empty())
        InternetSetOptionA(m_hSession, VANTRO_OPTION_CONNECT_TO, const_cast<char*>(address.c_str()),
                           static_cast<DWORD>(address.size()));
    return true;
}

// Stores the handle under the lock, null included, so a failed open leaves an empty slot for
// CloseHandles to skip.
void CFileTrans::KeepHandle(HINTERNET* slot, HINTERNET handle) {
    std::lock_guard<std::mutex> g(m_handleLock);
    *slot = handle;
}

void CFileTrans::CloseHandles() {
    std::lock_guard<std::mutex> g(m_handleLock);
    // Children go before their parents, the session last. Emptied slots let the next attempt start
    // afresh.
    for (HINTERNET* h : {&m_hRequest, &m_hConnect, &m_hSession}) {
        if (*h) InternetCloseHandle(*h);
        *h = nullptr;
    }
}

// Retries -1, -2 and -4, up to three attempts in all, while 0, -3 and -5 end the loop. An unknown
// direction returns -1 without trying.
int CFileTrans::StartLoad() {
    const CTransInfo& info = *m_pTransInfo;
    const bool down = info.m_strDirection == "DOWN";
    if (!down && info.m_strDirection != "UP") return -1;
    int result = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Only person_photo waits between attempts; other types retry at once.
        if (attempt > 0 && info.m_strTransType == "person_photo" && Pause(m_photoRetryPauseMs)) return result;
        // A retry starts from the first byte, so the counters must not carry over from the failed
        // attempt.
        m_nMoved = 0;
        m_nSinceReport = 0;
        result = down ? HttpDownloadFile() : HttpUploadFile();
        CloseHandles();
        // Whatever failed after a stop failed because of it.
        if (result != 0 && Stopping()) result = -5;
        // An address that cannot be a request fails alike every time.
        if (result == 0 || result == -5 || result == -3) break;
    }
    return result;
}

int CFileTrans::HttpDownloadFile() {
    const CTransInfo& info = *m_pTransInfo;
    if (!OpenSession()) return -1;
    HINTERNET url = InternetOpenUrlA(m_hSession, info.m_strUrl.c_str(), kDownloadHeaders,
                                     static_cast<DWORD>(strlen(kDownloadHeaders)),
                                     INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE,
                                     0);
    // Fetched at once, before later calls can overwrite the thread's last error.
    const DWORD error = url ? 0 : GetLastError();
    // A download has a single handle below the session, kept in the connect slot; the request slot
    // stays empty.
    KeepHandle(&m_hConnect, url);
    if (!url) return error == ERROR_INTERNET_INVALID_URL || error == ERROR_INTERNET_UNRECOGNIZED_SCHEME ? -3 : -1;

    DWORD status = 0;
    DWORD length = sizeof status;
    if (!HttpQueryInfoA(url, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr)) return -1;
    // Sends the request once more on the same handle. A second refusal ends the attempt with -4.
    if (status == 401 || status == 407) {
        if (!HttpSendRequestA(url, nullptr, 0, nullptr, 0)) return -4;
        length = sizeof status;
        if (!HttpQueryInfoA(url, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr))
            return -1;
        if (status == 401 || status == 407) return -4;
    }
    if (status != 200) return -1;

    wchar_t sizeText[40] = {0};
    length = sizeof sizeText;
    // Read as text because the numeric form used for the status is 32 bits wide, too small for
    // files of 4 GiB and up. A missing, malformed or zero length ends the attempt, since both the
    // percentage and the final check need the total.
    if (!HttpQueryInfoW(url, HTTP_QUERY_CONTENT_LENGTH, sizeText, &length, nullptr)) return -1;
    wchar_t* end = nullptr;
    const unsigned long long total = std::wcstoull(sizeText, &end, 10);
    if (end == sizeText || (end && *end) || total == 0) return -1;
    m_nTotalSize = total;
    m_nStep = StepFor(total);

    // A name that is not one plain entry of the folder is refused outright.
    const std::string target = JoinFileName(info.m_strFolder, info.m_strFileName);
    if (target.empty()) return -2;
    // From here on, every return without a successful Commit removes the temporary file through
    // its destructor.
    TempDownload file(target);
    if (file.fd() < 0) return -2;

    std::vector<char> block(kBlock);
    DWORD got = 0;
    if (!InternetReadFile(url, block.data(), kBlock, &got)) return -1;
    for (;;) {
        // A read of 0 bytes is the end of the body. The count must equal the announced length, so
        // a body cut short gives -2 and never reaches the target name.
        if (got == 0) {
            if (m_nMoved != m_nTotalSize) return -2;
            return file.Commit() ? 0 : -2;
        }
        // A stop by hand drops the block just read, while a plain stop is noticed only after the
        // block is written. Both return -5 and the partial file is discarded.
        if (m_bStoppedByHand.load()) return -5;
        m_nMoved += got;
        DownCalcRateOfPercent(got, 0);
        if (!WriteAll(file.fd(), block.data(), got)) return -2;
        if (!m_bRunning.load()) return -5;
        if (!InternetReadFile(url, block.data(), kBlock, &got)) return -1;
    }
}

int CFileTrans::HttpUploadFile() {
    const CTransInfo& info = *m_pTransInfo;
    UploadAddress address;
    if (!ParseUploadAddress(info.m_strUrl, &address)) return -3;
    if (address.secure) SELF_TRACE(4, "HTTPS");
    if (!OpenSession()) return -1;
    HINTERNET connect = InternetConnectA(m_hSession, address.host.c_str(), address.port, nullptr, nullptr,
                                         INTERNET_SERVICE_HTTP, 0, 0);
    KeepHandle(&m_hConnect, connect);
    if (!connect) return -1;
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION |
                  INTERNET_FLAG_NO_COOKIES;
    if (address.secure) flags |= INTERNET_FLAG_SECURE | INTERNET_FLAG_IGNORE_CERT_CN_INVALID;
    std::string path = address.path;
    // The request is opened with the path minus its leading slash: /up?x=1 becomes up?x=1.
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    HINTERNET request = HttpOpenRequestA(connect, "POST", path.c_str(), nullptr, nullptr, nullptr, flags, 0);
    KeepHandle(&m_hRequest, request);
    if (!request) return -1;
    return HttpSendReqEx();
}

int CFileTrans::HttpSendReqEx() {
    CTransInfo& info = *m_pTransInfo;
    // Only a group upload names its file on disk apart (its shown name may
    // carry a number); the address says nothing of it.
    const bool fromDiskName = !info.m_strLocalFileName.empty() && info.m_strLocalFileName != info.m_strFileName;
    FileReader file(JoinFileName(info.m_strFolder, fromDiskName ? info.m_strLocalFileName : info.m_strFileName));
    if (file.fd() < 0) return -2;
    struct stat st;
    // Checked on the open descriptor, so type and size belong to the very file being read.
    // Directories and pipes are refused, as they have no usable length.
    if (fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return -2;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    m_nTotalSize = size;
    char kb[16];
    // Size in whole KB, held between 1 and INT_MAX: 500 bytes gives 1 and 10,240 bytes gives 10.
    // It is written back into the shared info, where the callback can see it.
    snprintf(kb, sizeof kb, "%d", static_cast<int>(std::max<uint64_t>(1, std::min<uint64_t>(size / 1024, INT_MAX))));
    info.m_strFileSize = kb;
    m_nStep = StepFor(size);

    HINTERNET request = m_hRequest;
    for (const char* header : {kBoundaryHeader, "Connection: keep-alive", "Accept: text/html, */*",
                               "User-Agent: Mozilla/3.0 (compatible; Indy.Library)"})
        HttpAddRequestHeadersA(request, header, static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD_IF_NEW);

    INTERNET_BUFFERS64A buffers{};
    buffers.base.dwStructSize = sizeof buffers;
    // Announces the exact body length, so the writes below must add up to it: a 1,000 byte file
    // gives 90 + 1,000 + 31 = 1,121. The 64-bit field holds the full value, the 32-bit one only
    // its low part.
    buffers.qwBufferTotal = (sizeof(kOpening) - 1) + size + (sizeof(kClosing) - 1);
    buffers.base.dwBufferTotal = static_cast<DWORD>(buffers.qwBufferTotal);
    if (!HttpSendRequestExA(request, &buffers.base, nullptr, 0, 0)) return -1;

    DWORD written = 0;
    if (!InternetWriteFile(request, kOpening, sizeof(kOpening) - 1, &written) || written != sizeof(kOpening) - 1)
        return -1;
    std::vector<char> block(kBlock);
    uint64_t sent = 0;
    do {
        if (Stopping()) return -5;
        // Never reads past the size measured at the start, so a file that grows meanwhile cannot
        // overrun the announced length. One that shrinks gives a read of 0 and -2, and so does an
        // empty file on the first pass.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, size - sent));
        const size_t got = want ? file.Read(block.data(), want) : 0;
        if (got == 0) return -2;
        if (!InternetWriteFile(request, block.data(), static_cast<DWORD>(got), &written) || written != got) return -1;
        sent += got;
        m_nMoved += got;
        UpCalcRateOfPercent(m_nMoved, static_cast<uint32_t>(got), 0);
    } while (sent < size);
    // Waits before the closing part is sent; a stop during the wait leaves the form unfinished and
    // returns -5.
    if (Pause(m_closingPauseMs)) return -5;
    file.Close();
    if (!InternetWriteFile(request, kClosing, sizeof(kClosing) - 1, &written) || written != sizeof(kClosing) - 1)
        return -1;
    // Completes the request; only after this can the server's status be queried.
    if (!HttpEndRequestA(request, nullptr, HSR_INITIATE, 0)) return -1;
    DWORD status = 0;
    DWORD length = sizeof status;
    if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr)) {
        SELF_TRACE(1, "HttpQueryInfo error1");
        return -1;
    }
    if (status == 200) return 0;
    SELF_TRACE(1, "HttpQueryInfo %ld", static_cast<long>(status));
    return -1;
}

// Rounds down, and leaves 100 unreported, so the callback must learn of completion elsewhere. The
// total is never 0 here: downloads refuse it, and empty uploads fail before any progress.
void CFileTrans::Progress() {
    const float percent = static_cast<float>(m_nMoved) / static_cast<float>(m_nTotalSize) * 100.0f;
    const int value = static_cast<int>(percent);
    if (m_callback && value < 100 && !Stopping()) m_callback("PROGRESS", m_pTransInfo.get(), value);
}

// Reports once at least m_nStep bytes have gathered, then restarts from 0 without keeping the
// excess. For 1,000,000 bytes the step is 50,000: three blocks make 49,152, so the fourth, at
// 65,536, reports 6 percent.
void CFileTrans::UpCalcRateOfPercent(uint64_t, uint32_t chunk, int) {
    m_nSinceReport += chunk;
    if (m_nSinceReport < m_nStep) return;
    Progress();
    m_nSinceReport = 0;
}

// Runs before the block is written to disk, so download progress reflects bytes received rather
// than bytes saved.
void CFileTrans::DownCalcRateOfPercent(uint32_t chunk, int) {
    m_nSinceReport += chunk;
    if (m_nSinceReport < m_nStep) return;
    Progress();
    m_nSinceReport = 0;
}
