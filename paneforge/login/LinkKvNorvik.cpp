/*
 * Counts client operations announced through a hook and uploads the counts by HTTP GET from a
 * worker thread, which also fetches one pushed message after its first wait. start checks the
 * configured address, installs a Worker, subscribes the hook handler and launches the thread; the
 * handler raises counters in Shared and the thread drains them. stop unsubscribes, signals the
 * thread and waits a bounded time while it makes a last upload. The thread holds its own shared
 * pointers to Worker and Shared, so it can outlive the object that started it. Both requests go
 * through LinkURL.
 */
#include "LinkKvNorvik.h"

#include <cjson/cJSON.h>
#include <time.h>

#include <cstring>
#include <vector>

#include "ConfigFile.h"
#include "ShellHelpers.h"
#include "TextHelpers.h"
#include "UserSet.h"
#include "Wirelink.h"
#include "hook.h"
#include "wininet.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

const char* const kStatisticsHook = "hook_Operation_statistics";
const char* const kPushIndexKey = "kv_push_msg_index";
const char* const kPushIndexGroup = "push_msg";
const char* const kPushMsgType = "941746";
constexpr int kReplySize = 4096;
// How far past the HTTP layer's own time-outs stop waits for the worker.
constexpr uint32_t kStopMarginMs = 2000;

// Counts across all objects in the process, including workers that stop no longer waits for.
std::atomic<int> g_liveWorkers{0};

int LocalHour() {
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    return tm.tm_hour;
}

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// "1".."65535" only.
bool ParsePort(const std::string& text, int* port) {
    // The limit of five digits also keeps the sum at 99999 or less, so the int cannot overflow.
    // Leading zeros pass: "00080" gives 80.
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    *port = value;
    return true;
}

// The configured service address as "scheme://host[:port]": http or https,
// a plain host name or address, an optional port, nothing after but slashes.
// Empty when the text is absent or not such an address.
std::string ServiceBase(const std::string& configured) {
    std::string text = configured;
    while (!text.empty() && text.back() == '/') text.pop_back();
    if (text.empty()) return std::string();
    size_t sep = text.find("://");
    if (sep == std::string::npos) return std::string();
    std::string scheme = text.substr(0, sep);
    if (scheme != "http" && scheme != "https") return std::string();
    std::string authority = text.substr(sep + 3);
    std::string host = authority;
    size_t colon = authority.find(':');
    if (colon != std::string::npos) {
        host = authority.substr(0, colon);
        int port = 0;
        if (!ParsePort(authority.substr(colon + 1), &port)) return std::string();
    }
    if (host.empty()) return std::string();
    for (char c : host)
        if (!IsHostChar(c)) return std::string();
    return text;
}

// Returns a copy, so the result stays valid after the tree is deleted. An absent member or one
// that is not a string, such as a bare number, gives an empty string.
std::string Member(cJSON* object, const char* name) {
    cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) && item->valuestring ? item->valuestring : std::string();
}

// The null handle asks for the process-wide setting. A failed query gives 0 and so adds nothing to
// the stop bound.
DWORD QueryDefault(DWORD option) {
    DWORD value = 0;
    DWORD size = sizeof value;
    return InternetQueryOptionA(nullptr, option, &value, &size) ? value : 0;
}

// Closes the three handles of one request on every path.
struct InternetHandles {
    HINTERNET session = nullptr, connection = nullptr, request = nullptr;
    ~InternetHandles() {
        // Closed in the reverse order of opening, each child before its parent; a handle that was
        // never opened is still null and is skipped.
        if (request) InternetCloseHandle(request);
        if (connection) InternetCloseHandle(connection);
        if (session) InternetCloseHandle(session);
    }
};

}  // namespace

struct CLinkKvNorvik::Shared {
    // Messages sent, OA home page opened, OA messages opened, notices sent,
    // mails received. An upload takes each with an exchange to 0 and adds
    // back what it took when the request fails.
    std::atomic<int32_t> counters[5] = {0, 0, 0, 0, 0};
    std::atomic<uint64_t> cycles{0};
};

// Held by both the object and the thread through shared_ptr, so whichever lets go last closes the
// thread and event handles.
struct CLinkKvNorvik::Worker {
    SELF_TOOLKIT::CThreadObj thread;
    SELF_TOOLKIT::CEventObj stopEvent;
    std::shared_ptr<Shared> shared;
    CAutoPtr<COADatabase> db;
    CAutoPtr<COaMsgManage> oaMsgManage;
    std::string base;
    uint32_t periodMs = 3600000;
    std::function<int()> hour;

    Worker() { SELF_TOOLKIT::CEventObj::Create(&stopEvent, true); }
    ~Worker() {
        SELF_TOOLKIT::CThreadObj::Close(&thread);
        SELF_TOOLKIT::CEventObj::Close(&stopEvent);
    }
};

namespace {

using Worker = CLinkKvNorvik::Worker;

// The upload: all five counters when any is not 0.
void pushSizeToKv(Worker& w) {
    int32_t taken[5];
    bool any = false;
    for (int i = 0; i < 5; ++i) {
        // The exchange reads and clears in one step, so a word counted during the request stays in
        // the counter for the next upload.
        taken[i] = w.shared->counters[i].exchange(0);
        any = any || taken[i] != 0;
    }
    if (!any) return;
    std::string url = w.base + "/VantroOperaStatiServlet?v=client_1&mid=" + UrlEncode(wirelink_getServerInfo("uuid"));
    // The order must match the counter indexes, and so the word list in MyHook.
    const char* const names[5] = {"&sms=", "&q7fs=", "&q7ms=", "&sns=", "&res="};
    for (int i = 0; i < 5; ++i) url += names[i] + std::to_string(taken[i]);
    std::vector<char> reply(kReplySize);
    // A result of 0 or more counts as delivered, even an empty reply. On failure the counts are
    // added, not stored: with 3 taken and 2 more counted meanwhile, the counter ends at 5.
    if (CLinkKvNorvik::LinkURL(url.c_str(), reply.data(), kReplySize) >= 0) return;
    for (int i = 0; i < 5; ++i)
        if (taken[i]) w.shared->counters[i].fetch_add(taken[i]);
}

// The pushed message of this login: stored as an OA message, announced, and
// its index kept for the next login.
void GetKvServerMsg(Worker& w) {
    // "0" is sent when there is no store or no saved index.
    std::string index = "0";
    if (w.db) {
        std::string stored;
        if (w.db->SelectUserSetValueWithKey(kPushIndexKey, stored) == 0) index = stored;
    }
    std::string url = w.base + "/VantroPushMsgServlet?v=client_1&index=" + UrlEncode(index) +
                      "&uuid=" + UrlEncode(wirelink_getServerInfo("uuid"));
    std::vector<char> reply(kReplySize);
    if (CLinkKvNorvik::LinkURL(url.c_str(), reply.data(), kReplySize) < 0) return;
    // The last argument makes cJSON refuse text after the object. An empty reply, or one cut
    // inside the object by the 4095-byte limit, also fails to parse and is dropped without
    // touching the store.
    cJSON* root = cJSON_ParseWithOpts(reply.data(), nullptr, true);
    if (!cJSON_IsObject(root)) {
        SELF_TRACE(2, "CLinkKvNorvik: the pushed message is not one JSON object");
        cJSON_Delete(root);
        return;
    }
    CAutoPtr<CKvPushMsg> push(new CKvPushMsg());
    CAutoPtr<COaMsg> message(new COaMsg());
    // One local receipt time serves both objects; no time is taken from the reply.
    std::string now = GetNowTimeStringDash();
    push->body = Member(root, "body");
    message->content = Member(root, "content");
    push->id = message->messageid = Member(root, "id");
    push->index = message->ext1 = Member(root, "index");
    push->time = message->createtime = now;
    push->title = message->ext2 = Member(root, "msgTitle");
    push->url = message->messagelink = Member(root, "strUrl");
    message->messagetype = kPushMsgType;
    cJSON_Delete(root);

    // Saved before it is announced, so a listener that looks in the message store comes after the
    // save.
    if (w.oaMsgManage) w.oaMsgManage->SaveOaMessage(message, true);
    hook_RunHookMsg(kHookKvPushMsg, "Add", push.get());
    if (w.db) {
        w.db->InsertUserSetValue(kPushIndexKey, push->index, kPushIndexGroup);
        w.db->UpdateUserSetState(kPushIndexKey);
    }
}

void LinkKvSendOper(Worker& w) {
    bool first = true;
    for (;;) {
        // A result of 0 means stop was signalled; a time-out starts a cycle. The wait comes first,
        // so the pushed message is requested one full period after start, and not at all if stop
        // comes sooner.
        if (SELF_TOOLKIT::CEventObj::Wait(&w.stopEvent, int32_t(w.periodMs)) == 0) break;
        if (first) {
            first = false;
            GetKvServerMsg(w);
        }
        auto& c = w.shared->counters;
        // Only the first three counters can trigger a periodic upload; notices and mails alone
        // wait for one of these or for stop.
        if (c[0].load() != 0 || c[1].load() != 0 || c[2].load() != 0) {
            int hour = w.hour ? w.hour() : LocalHour();
            // Uploads run from 15:00 to 07:59: at 14:59 the hour is 14 and the counts are kept, at
            // 15:00 they go out.
            if (hour < 8 || hour > 14) pushSizeToKv(w);
        }
        // Counts every wake-up, whether or not anything was uploaded; the final upload after stop
        // is not included.
        ++w.shared->cycles;
    }
    // stop's upload, as the worker's last act: all five counters count here.
    pushSizeToKv(w);
}

uint32_t LinkKvSendOperThread(void* param) {
    // The thread takes over the heap-allocated shared_ptr from start and frees it.
    auto* handed = static_cast<std::shared_ptr<Worker>*>(param);
    std::shared_ptr<Worker> w = std::move(*handed);
    delete handed;
    LinkKvSendOper(*w);
    w.reset();  // the last holder lets go of the store here
    // Lowered after the reset, so a count of 0 means no worker thread still holds its Worker.
    --g_liveWorkers;
    return 0;
}

}  // namespace

// Created with the object, not with a worker, so counts not yet uploaded carry over to a later
// start.
CLinkKvNorvik::CLinkKvNorvik() : m_shared(std::make_shared<Shared>()) {}

CLinkKvNorvik::~CLinkKvNorvik() { stop(); }

void CLinkKvNorvik::start(COADatabase* db, COaMsgManage* oaMsgManage) {
    std::string base = ServiceBase(GetSysConfig("cloud_service_url"));
    if (base.empty()) {
        if (!GetSysConfig("cloud_service_url").empty())
            SELF_TRACE(1, "CLinkKvNorvik: cloud_service_url is not an http or https address; the link stays off");
        return;
    }
    auto w = std::make_shared<Worker>();
    w->shared = m_shared;
    w->db = db;
    w->oaMsgManage = oaMsgManage;
    w->base = base;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // A start while a worker is installed changes nothing; the new Worker is simply discarded.
        if (m_worker) return;
        // Period and hour source are copied here, so the setters affect the next start, not a
        // running worker.
        w->periodMs = m_periodMs;
        w->hour = m_hour;
        m_worker = w;
    }
    m_hooks.Add<&CLinkKvNorvik::MyHook>(kStatisticsHook, this);
    // Raised before the launch, because the new thread may finish and lower it before Start
    // returns.
    ++g_liveWorkers;
    auto* handed = new std::shared_ptr<Worker>(w);
    if (SELF_TOOLKIT::CThreadObj::Start(&w->thread, nullptr, &LinkKvSendOperThread, handed) != 0) {
        // No thread took the pointer over, so it is freed here and the earlier steps are undone.
        delete handed;
        --g_liveWorkers;
        SELF_TRACE(1, "CLinkKvNorvik: the worker could not be started");
        m_hooks.Clear();
        std::lock_guard<std::mutex> g(m_lock);
        m_worker.reset();
    }
}

void CLinkKvNorvik::stop() {
    std::shared_ptr<Worker> w;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Moving the pointer out makes a second stop, or the destructor after stop, return early.
        // The lock is released before the join because StopBoundMs takes the same mutex.
        w = std::move(m_worker);
    }
    // The handler is removed before the signal, since the worker's last upload follows that
    // signal.
    m_hooks.Clear();
    if (!w) return;
    SELF_TOOLKIT::CEventObj::Set(&w->stopEvent);
    if (SELF_TOOLKIT::CThreadObj::Join(&w->thread, int32_t(StopBoundMs())) != 0)
        SELF_TRACE(1, "CLinkKvNorvik: the worker is still on the network; it ends on its own");
    SELF_TOOLKIT::CThreadObj::Close(&w->thread);
}

void CLinkKvNorvik::MyHook(const std::string& name, const std::string& text, void*) {
    if (name != kStatisticsHook) return;
    // Matched exactly, odd spellings included, and the position is the counter index. Other words
    // are ignored.
    const char* const texts[5] = {"sendMsg", "openQ7FirstSize", "openQ7MsgSzie", "SendNoticeSize", "RecivEmialSize"};
    for (int i = 0; i < 5; ++i)
        if (text == texts[i]) ++m_shared->counters[i];
}

// Returns the number of bytes read, or -1 when the address is refused or the request fails. Given
// a usable buffer, the text is null-terminated on every path.
int CLinkKvNorvik::LinkURL(const char* url, char* buffer, int size) {
    if (!url || !buffer || size <= 0) return -1;
    buffer[0] = '\0';
    const std::string text = url;
    size_t sep = text.find("://");
    if (sep == std::string::npos) return -1;
    const std::string scheme = text.substr(0, sep);
    const bool secure = scheme == "https";
    if (!secure && scheme != "http") return -1;
    if (!secure && !WininetAllowPlainText()) {
        SELF_TRACE(1, "CLinkKvNorvik: plain http is not allowed; nothing sent");
        return -1;
    }
    const std::string rest = text.substr(sep + 3);
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    std::string host = authority;
    int port = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    size_t colon = authority.find(':');
    if (colon != std::string::npos) {
        host = authority.substr(0, colon);
        if (!ParsePort(authority.substr(colon + 1), &port)) return -1;
    }
    if (host.empty()) return -1;

    InternetHandles h;
    h.session = InternetOpenW(L"MyAgent", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, INTERNET_FLAG_DONT_CACHE);
    if (!h.session) return -1;
    h.connection = InternetConnectA(h.session, host.c_str(), INTERNET_PORT(port), nullptr, nullptr,
                                    INTERNET_SERVICE_HTTP, 0, 0);
    if (!h.connection) return -1;
    DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_AUTO_REDIRECT;
    if (secure) flags |= INTERNET_FLAG_SECURE | INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_CACHE_ASYNC;
    h.request = HttpOpenRequestA(h.connection, "GET", path.c_str(), "HTTP/1.1", nullptr, nullptr, flags, 1);
    if (!h.request) return -1;
    if (secure) {
        // Stored by the HTTP layer, which verifies the certificate whatever they say.
        DWORD security = 0x3380;
        InternetSetOptionA(h.request, INTERNET_OPTION_SECURITY_FLAGS, &security, sizeof security);
    }
    if (!HttpSendRequestA(h.request, nullptr, 0, nullptr, 0)) {
        SELF_TRACE(2, "CLinkKvNorvik: request failed (%u)", unsigned(GetLastError()));
        return -1;
    }
    int total = 0;
    // One byte is kept back for the terminator, so a 4096-byte buffer takes at most 4095 bytes of
    // reply.
    while (total < size - 1) {
        DWORD read = 0;
        if (!InternetReadFile(h.request, buffer + total, DWORD(size - 1 - total), &read) || read == 0) break;
        total += int(read);
    }
    buffer[total] = '\0';
    return total;
}

std::array<int32_t, 5> CLinkKvNorvik::GetCounters() const {
    std::array<int32_t, 5> values{};
    // Each counter is loaded on its own, so this is not one snapshot; during an upload the taken
    // counts read as 0.
    for (int i = 0; i < 5; ++i) values[size_t(i)] = m_shared->counters[i].load();
    return values;
}

void CLinkKvNorvik::SetPeriodMs(uint32_t ms) {
    std::lock_guard<std::mutex> g(m_lock);
    m_periodMs = ms;
}

void CLinkKvNorvik::SetHourSource(std::function<int()> hour) {
    std::lock_guard<std::mutex> g(m_lock);
    m_hour = std::move(hour);
}

void CLinkKvNorvik::SetStopBoundMs(uint32_t ms) {
    std::lock_guard<std::mutex> g(m_lock);
    m_stopBoundMs = ms;
}

uint32_t CLinkKvNorvik::StopBoundMs() const {
    {
        std::lock_guard<std::mutex> g(m_lock);
        // A value other than 0 set through SetStopBoundMs replaces the computed bound. Otherwise,
        // time-outs of 5000 and 10000 ms would give 5000 + 10000 + 2000 = 17000 ms.
        if (m_stopBoundMs) return m_stopBoundMs;
    }
    return QueryDefault(INTERNET_OPTION_CONNECT_TIMEOUT) + QueryDefault(VANTRO_OPTION_STALL_TIMEOUT) + kStopMarginMs;
}

uint64_t CLinkKvNorvik::CompletedCycles() const { return m_shared->cycles.load(); }

int CLinkKvNorvik::LiveWorkers() { return g_liveWorkers.load(); }
