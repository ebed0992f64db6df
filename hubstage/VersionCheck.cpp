/*
 * Asks the update server whether it offers a different client version and turns the JSON reply
 * into a result code, a prompt or a start of the updater. RunLinkOkUpdateSteps parses the address
 * and calls StartVersionCheck, which runs the request on a detached worker and waits for it for a
 * limited time. A compulsory update is then posted to the main window, and the result of a manual
 * check goes to the UI thread as a task. Worker and caller share one state object per check, and a
 * global count tracks the detached threads.
 */
#include "VersionCheck.h"

#include <cjson/cJSON.h>
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "ConfigFile.h"
#include "MainHooks.h"
#include "MainWnd.h"
#include "PageFrames.h"
#include "PageWindows.h"
#include "PanelModes.h"
#include "ProgramFiles.h"
#include "ProgramState.h"
#include "SelfToolkit.h"
#include "ShellHelpers.h"
#include "ShellRun.h"
#include "TextHelpers.h"
#include "WarnMessage.h"
#include "cef.h"
#include "globalization.h"
#include "wininet.h"

namespace {

constexpr uint64_t kWaitMs = 5000;
// A longer JSON object is cut here, no longer parses, and so counts as no update.
constexpr size_t kReplyLimit = 2000;

// Null in this and the next means the real clock and the real message box; the setters at the end
// of the code replace them.
std::atomic<VersionCheckClock> g_clock{nullptr};
std::atomic<UpdatePromptFunc> g_prompt{nullptr};
// Set while a manual check's thread runs. It drops when the hook call returns, which can be before
// the posted result has been shown.
std::atomic<bool> g_manualRunning{false};
std::atomic<bool> g_promptOpen{false};

// Counts the detached threads, which nobody can join, so that WaitVersionChecksIdle can wait for
// them.
struct Workers {
    std::mutex lock;
    std::condition_variable idle;
    int running = 0;
};
Workers& TheWorkers() {
    static Workers* w = new Workers();  // used until the process ends
    return *w;
}

void WorkerStarted() {
    std::lock_guard<std::mutex> g(TheWorkers().lock);
    ++TheWorkers().running;
}
void WorkerEnded() {
    std::lock_guard<std::mutex> g(TheWorkers().lock);
    if (--TheWorkers().running == 0) TheWorkers().idle.notify_all();
}

// Only differences between two readings are used. The steady clock keeps the wait independent of
// changes to the system time.
uint64_t NowMs() {
    if (VersionCheckClock clock = g_clock.load()) return clock();
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Changes ASCII letters only, whatever the locale, which is enough to compare schemes and host
// names.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// Empty when the part is absent. With no flags given, curl reports a missing port as an error
// instead of filling in the scheme's default, which is how ParseUpdateAddress can tell "no port".
std::string UrlPart(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return std::string();
    std::string out = value;
    curl_free(value);
    return out;
}

// curl returns an IPv6 host in brackets: "[::1]" becomes "::1", while other hosts pass unchanged.
std::string Unbracketed(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

// Expects the scheme in lower case. Plain http passes only when the platform switch or the setting
// allows it, and the answer is read afresh at each call.
bool SchemeAllowed(const std::string& scheme) {
    return scheme == "https" ||
           (scheme == "http" && (WininetAllowPlainText() || GetSysConfig(kUpdateAllowHttpSetting) == "1"));
}

// The updater is handed this address as an argument and runs elevated
// elsewhere: only an https address on the update server's own host, with
// nothing in it that could split or quote an argument.
bool AcceptableDownloadAddress(const std::string& address, const std::string& host) {
    // The byte must be unsigned: as a signed char, a UTF-8 byte such as 0xC3 would be negative and
    // pass the test for control characters.
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '\'') return false;
    CURLU* url = curl_url();
    if (!url) return false;
    // The host is compared after parsing, not as a text prefix. The address is glued together from
    // base and reply, so with host "upd" a reply of "@other/x" would still begin with the right
    // text but parse with "other" as its host.
    bool ok = curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
              SchemeAllowed(Lower(UrlPart(url, CURLUPART_SCHEME))) &&
              Lower(Unbracketed(UrlPart(url, CURLUPART_HOST))) == Lower(host);
    curl_url_cleanup(url);
    return ok;
}

// The inputs are filled in before the worker starts and only read afterwards; lock guards done and
// outcome.
struct CheckState {
    UpdateAddress address;
    std::string serverVersion, clientVersion, uuid;
    bool manual = false;

    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    VersionCheckOutcome outcome;
};

// The reply text, at most 2000 bytes; false when there is none.
bool FetchReply(const CheckState& s, std::string& reply) {
    const UpdateAddress& a = s.address;
    const bool secure = a.scheme == "https";
    // Checked before a session is opened, so a scheme that is not allowed causes no traffic.
    if (!SchemeAllowed(a.scheme)) {
        SELF_TRACE(1, "version check: the update address is neither https nor allowed plain http");
        return false;
    }
    const INTERNET_PORT port = INTERNET_PORT(a.port >= 0 ? a.port : (secure ? 443 : 80));
    HINTERNET session = InternetOpenW(L"MyAgent", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0x04000000);
    if (!session) return false;
    bool ok = false;
    HINTERNET connection =
        InternetConnectA(session, a.host.c_str(), port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (connection) {
        // The query is pasted straight onto the path, so the configured address has to end where a
        // parameter can follow: "check?" gives "check?method=checkVersion...".
        const std::string object = a.path + "method=checkVersion&clientType=pc&serverVersion=" +
                                   UrlEncode(s.serverVersion) + "&Clientversion=" + UrlEncode(s.clientVersion) +
                                   "&uniqueId=" + UrlEncode(s.uuid);
        HINTERNET request = HttpOpenRequestA(connection, "GET", object.c_str(), "HTTP/1.1", nullptr, nullptr,
                                             secure ? 0x04A00180u : 0x04200000u, 1);
        if (request && HttpSendRequestA(request, nullptr, 0, nullptr, 0)) {
            // Stays 0 when the status cannot be read, which fails the 2xx test below.
            DWORD status = 0, size = sizeof(status);
            HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr);
            char buffer[512];
            while (reply.size() < kReplyLimit) {
                DWORD got = 0;
                // Never asks for more than the room left: after three full reads of 512 bytes
                // (1536) the fourth asks for 464.
                DWORD want = DWORD(std::min(sizeof(buffer), kReplyLimit - reply.size()));
                if (!InternetReadFile(request, buffer, want, &got) || got == 0) break;
                reply.append(buffer, got);
            }
            ok = status >= 200 && status < 300;
            if (!ok) SELF_TRACE(1, "version check: the server answered %u", unsigned(status));
        } else {
            SELF_TRACE(1, "version check: no answer (%u)", unsigned(GetLastError()));
        }
    }
    InternetCloseHandle(session);  // closes the connection and the request
    return ok;
}

// Returns a copy, so the text outlives the JSON tree. A missing or non-text member gives an empty
// string.
std::string JsonText(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) && item->valuestring ? item->valuestring : std::string();
}

VersionCheckOutcome Evaluate(const CheckState& s, const std::string& reply) {
    VersionCheckOutcome out;
    cJSON* root = cJSON_Parse(reply.c_str());
    // Also takes the null root of a failed parse; cJSON_Delete accepts null.
    if (!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        SELF_TRACE(1, "version check: the reply is not a JSON object");
        return out;
    }
    const cJSON* download = cJSON_GetObjectItemCaseSensitive(root, "downloadurl");
    const std::string downloadUrl = JsonText(root, "downloadurl");
    const std::string lastVersion = JsonText(root, "lastversion");
    const std::string strategy = JsonText(root, "updatestratege");
    cJSON_Delete(root);

    // The same version never counts as an update, whatever the strategy.
    out.upToDate = !lastVersion.empty() && lastVersion == hubstage::ReadClientVersion();
    // The tree is already freed, so download only tells whether the member was there and must not
    // be followed. A member that is present but not text goes on with an empty downloadUrl.
    if (!download) return out;

    std::string host = s.address.host;
    std::string base = s.address.base;
    const std::string from = GetSysConfig(kUpdateDefaultHostSetting);
    const std::string to = GetSysConfig(kUpdateAlternateHostSetting);
    // When the configured host matches, the download moves to the alternate host with the same
    // scheme and explicit port. host changes along with base, because the acceptance test below
    // compares against it.
    if (!from.empty() && !to.empty() && Lower(host) == Lower(from)) {
        host = to;
        base = s.address.scheme + "://" + to + (s.address.port >= 0 ? ":" + std::to_string(s.address.port) : "");
    }
    const std::string address = base + downloadUrl;
    if (!AcceptableDownloadAddress(address, host)) {
        SELF_TRACE(1, "version check: a download address off the update server refused");
        // Marks only the case of http not being allowed; another unacceptable address simply ends
        // as no update.
        out.refused = ParseUpdateAddress(address).scheme == "http" && !SchemeAllowed("http");
        return out;
    }
    // Comes after the address test, so a refused address is reported even when the versions are
    // equal.
    if (lastVersion.empty() || out.upToDate) return out;
    out.updateFound = true;
    out.updateAddress = address;

    // "must" gives the compulsory code for manual checks too and starts nothing here. "recommend"
    // starts the updater at once, but not in a manual check, where the user is asked first. With
    // another strategy only updateFound is set.
    bool must = false, accepted = false;
    if (strategy == "must") {
        must = true;
    } else if (strategy == "recommend") {
        accepted = true;
    }
    if (must) {
        out.code = kCheckCompulsory;
    } else if (!s.manual && accepted) {
        out.code = kCheckRecommendedStarted;
        LaunchUpdater(address, false);
    }
    return out;
}

// Holds its own share of the state, so the caller may give up and return first. The count drops
// last, after a possible updater start, so an idle wait covers that as well.
void CheckWorker(std::shared_ptr<CheckState> s) {
    std::string reply;
    VersionCheckOutcome out;
    if (FetchReply(*s, reply)) out = Evaluate(*s, reply);
    else out.refused = s->address.scheme == "http" && !SchemeAllowed("http");
    {
        std::lock_guard<std::mutex> g(s->lock);
        s->outcome = out;
        s->done = true;
    }
    s->ended.notify_all();
    WorkerEnded();
}

int Prompt(HWND parent, const std::string& text, int kind, int tipType) {
    if (UpdatePromptFunc prompt = g_prompt.load()) return prompt(parent, text, kind, tipType);
    return CWarnMessage::CreateWarnMessge(GetProgramInstance(), parent, text, kind, tipType);
}

// The address is captured by value because the task runs after the caller has returned.
void PostManualOutcome(int outcome, const std::string& address) {
    CefPostTask(TID_UI, CefCreateClosureTask([outcome, address] { OnManualUpdateOutcome(outcome, address); }));
}

}  // namespace

// ok is set only when the text parses and names a host. base keeps the brackets of an IPv6 host,
// since addresses are built from it, while host loses them.
UpdateAddress ParseUpdateAddress(const std::string& text) {
    UpdateAddress a;
    CURLU* url = curl_url();
    if (!url) return a;
    if (curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        a.scheme = Lower(UrlPart(url, CURLUPART_SCHEME));
        const std::string host = UrlPart(url, CURLUPART_HOST);
        a.host = Unbracketed(host);
        const std::string port = UrlPart(url, CURLUPART_PORT);
        a.port = port.empty() ? -1 : std::atoi(port.c_str());
        // The path as written (its query too): the check's query is pasted
        // right after it.
        size_t authority = text.find("://");
        // Skips the three characters of "://" to find the first slash after the host. The slash
        // itself is dropped: "/check?a=1&" is kept as "check?a=1&". Text without "://" gets an
        // empty path.
        size_t slash = authority == std::string::npos ? std::string::npos : text.find('/', authority + 3);
        a.path = slash == std::string::npos ? std::string() : text.substr(slash + 1);
        a.base = a.scheme + "://" + host + (a.port >= 0 ? ":" + port : "");
        a.ok = !a.host.empty();
    }
    curl_url_cleanup(url);
    return a;
}

// Blocks the caller for about kWaitMs at most. Giving up does not cancel the worker, which can
// still start a recommended updater later. outcome may be null.
int StartVersionCheck(const UpdateAddress& address, const std::string& serverVersion,
                      const std::string& clientVersion, bool manual, VersionCheckOutcome* outcome) {
    // One state per check, held by the caller and the worker: a worker
    // still running after the wait writes only its own.
    auto s = std::make_shared<CheckState>();
    s->address = address;
    s->serverVersion = serverVersion;
    s->clientVersion = clientVersion;
    s->uuid = wirelink_getServerInfo("uuid");
    s->manual = manual;
    // Counted before the thread exists, so an idle wait cannot see zero between the start and the
    // worker's first step; the catch takes the count back.
    WorkerStarted();
    try {
        std::thread(CheckWorker, s).detach();
    } catch (const std::exception&) {
        WorkerEnded();
        SELF_TRACE(1, "version check: no worker; no update");
        return kCheckNoUpdate;
    }
    const uint64_t start = NowMs();
    std::unique_lock<std::mutex> lock(s->lock);
    while (!s->done) {
        // done is tested first, so an answer that is there at the deadline still counts.
        if (NowMs() - start >= kWaitMs) {
            if (outcome) *outcome = VersionCheckOutcome{kCheckNoAnswer, false, false, std::string()};
            return kCheckNoAnswer;
        }
        // Short waits instead of one long one, so that the deadline is tested against NowMs,
        // including a replaced clock, even when no signal comes.
        s->ended.wait_for(lock, std::chrono::milliseconds(10));
    }
    if (outcome) *outcome = s->outcome;
    return s->outcome.code;
}

void SetVersionCheckClock(VersionCheckClock clock) { g_clock = clock; }

// False when threads are still running after ms milliseconds.
bool WaitVersionChecksIdle(int ms) {
    std::unique_lock<std::mutex> lock(TheWorkers().lock);
    return TheWorkers().idle.wait_for(lock, std::chrono::milliseconds(ms),
                                      [] { return TheWorkers().running == 0; });
}

bool LaunchUpdater(const std::string& address, bool compulsory) {
    bool started =
        hubstage::ShellExecuteRunas(std::string(), "ZERirezi", {address, "zh_CN", compulsory ? "true" : "false"});
    if (!started) SELF_TRACE(1, "the updater could not be started");
    return started;
}

// Returns true only when the caller may go on with the session: the check is not manual and no
// compulsory update was found. A failed or unanswered check therefore does not hold up an ordinary
// login.
bool RunLinkOkUpdateSteps(const ServerInfoRecord& record, bool manual) {
    const UpdateAddress address = ParseUpdateAddress(record.clientupdateurl);
    VersionCheckOutcome out;
    int r = kCheckNoUpdate;
    if (address.ok)
        r = StartVersionCheck(address, record.version, ProgramState().ClientVersion(), manual, &out);
    else
        SELF_TRACE(1, "version check: the update address cannot be read; no update");

    if (r == kCheckCompulsory) {
        // This runs on the probe thread, which a quit stops and waits for:
        // the prompt and what follows it go to the window thread, posted
        // with what they need, and the session is not started.
        auto* ask = new CompulsoryUpdateAsk{WideToUtf8(ProgramTexts().Hubstage_MainCallbackFunc_6()), out.updateAddress};
        // A successful post hands the record over with the message, and AnswerCompulsoryUpdate
        // frees it. Only a failed post leaves it to be deleted here; the session is held back
        // either way.
        if (!PostMessageW(GetHiddenMainWnd(), kMsgUpdateConfirm, 0, reinterpret_cast<LPARAM>(ask))) {
            SELF_TRACE(1, "version check: the compulsory update could not be asked: no main window");
            delete ask;
        }
        return false;
    }
    if (!manual) return true;
    // Tested before the missing answer, because a request stopped for its http scheme also brings
    // no reply, and the user should hear the actual reason.
    if (out.refused)
        PostManualOutcome(kManualRefused, std::string());
    else if (r == kCheckNoAnswer)
        PostManualOutcome(kManualNoAnswer, std::string());
    else if (out.upToDate)
        PostManualOutcome(kManualUpToDate, std::string());
    else if (out.updateFound)
        PostManualOutcome(kManualUpdateFound, out.updateAddress);
    else
        PostManualOutcome(kManualNoAnswer, std::string());
    return false;
}

// Takes ownership of the record. An answer of 0 means yes, and an acceptance already recorded in
// the program state is enough too. The program quits whatever the answer, after the updater has
// been started if accepted; only a null record does nothing.
void AnswerCompulsoryUpdate(CompulsoryUpdateAsk* given, const std::function<int(const std::string&)>& confirm) {
    std::unique_ptr<CompulsoryUpdateAsk> ask(given);
    if (!ask) return;
    if (confirm && confirm(ask->text) == 0) ProgramState().updateAccepted = true;
    if (ProgramState().updateAccepted) LaunchUpdater(ask->address, true);
    SendMessageW(GetHiddenMainWnd(), WM_QUIT, 0, 0);
}

// The exchange lets one manual check in at a time. False means one is already running or no thread
// could be started.
bool StartManualUpdateCheck() {
    bool expected = false;
    if (!g_manualRunning.compare_exchange_strong(expected, true)) return false;
    WorkerStarted();
    try {
        std::thread([] {
            MainHookCallbackFunc(const_cast<char*>(kManualUpdateCheckMarker), "linkstatus", "link_ok", nullptr);
            // Cleared before the count drops, so whoever waited for idle can start a new check
            // right away.
            g_manualRunning = false;
            WorkerEnded();
        }).detach();
    } catch (const std::exception&) {
        g_manualRunning = false;
        WorkerEnded();
        return false;
    }
    return true;
}

bool ManualUpdateCheckRunning() { return g_manualRunning.load(); }

// Ends the manual check first, so that this happens on every path below, whatever the outcome.
void OnManualUpdateOutcome(int outcome, const std::string& address) {
    EndManualUpdateCheck();
    HWND parent = FindPageFrame(wndname::kMainPanel);
    if (outcome == kManualUpToDate) {
        Prompt(parent, WideToUtf8(ProgramTexts().Hubstage_MainCallbackFunc_7()), 1, 2);
        return;
    }
    // The user asked: a check that came to nothing says why.
    if (outcome == kManualRefused) {
        Prompt(parent, WideToUtf8(ProgramTexts().Hubstage_OnManualUpdateOutcome_2()), 1, 2);
        return;
    }
    if (outcome != kManualUpdateFound) {
        SELF_TRACE(1, "manual update check: no usable answer");
        Prompt(parent, WideToUtf8(ProgramTexts().Hubstage_OnManualUpdateOutcome_1()), 1, 2);
        return;
    }
    // A second check can finish while this question is still open, since g_manualRunning covers
    // only the checking thread. Its result is then dropped instead of opening another prompt.
    bool expected = false;
    if (!g_promptOpen.compare_exchange_strong(expected, true)) return;
    if (Prompt(parent, WideToUtf8(ProgramTexts().Hubstage_MainCallbackFunc_8()), 2, 3) == 0) {
        // Once the user agrees, the updater gets the same compulsory flag as a "must" update, and
        // the program quits after starting it.
        LaunchUpdater(address, true);
        SendMessageW(GetHiddenMainWnd(), WM_QUIT, 0, 0);
    }
    g_promptOpen = false;
}

void SetUpdatePrompt(UpdatePromptFunc prompt) { g_prompt = prompt; }
