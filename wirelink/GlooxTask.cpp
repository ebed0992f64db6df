#include "GlooxTask.h"

#include "TrustSettings.h"

#include <gloox/disco.h>
#include <gloox/gloox.h>
#include <gloox/jid.h>

#include <dlfcn.h>
#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "SelfToolkit.h"
#include "ShellHelpers.h"
#include "hook.h"

namespace {

struct Session {
    std::mutex lifecycle;  // serialises start and stop
    std::thread thread;
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = true;
};

Session& session() {
    static Session* s = new Session;
    return *s;
}

// Start and stop from a handler on the session thread must neither wait for
// that thread nor for a stop that is waiting for it.
std::atomic<std::thread::id> g_sessionThreadId{};

bool OnSessionThread() {
    return g_sessionThreadId.load() == std::this_thread::get_id();
}

std::mutex& timingMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

wl::Timing& timing() {
    static wl::Timing* t = new wl::Timing;
    return *t;
}

// The login password, chosen once per session thread.
std::string ChoosePassword() {
    std::string loginName, typed, authType, token;
    {
        std::lock_guard<std::mutex> g(wl::StateMutex());
        const wl::LibraryState& s = wl::State();
        loginName = s.loginName;
        typed = s.inputs.password;
        authType = s.authType;
        token = s.token;
    }
    if (loginName == "opsroot") return typed;  // the administrator logs in with what was typed
    if (authType == "2") return token;
    if (!loginName.empty()) return MakePasswordDigest(typed, wirelink_getServerInfo("pwdcode"), loginName);
    return wirelink_getServerInfo("re_pass");
}

// The session thread.
void ThreadMyRecv_link(const std::shared_ptr<CGlooxTask>& task) {
    SELF_TRACE(2, "ThreadMyRecv_link_start");
    const std::string password = ChoosePassword();
    size_t index = 0;
    for (;;) {
        std::string ip, jid, authType;
        int port = 0;
        {
            std::lock_guard<std::mutex> g(wl::StateMutex());
            const wl::LibraryState& s = wl::State();
            ip = s.serverIp;
            jid = s.sessionJid;
            port = s.reportedPort;
            authType = s.authType;
        }
        SELF_TRACE(2, "wirelink_GetMyServerInfo:v_strIp=%s", ip.c_str());
        SELF_TRACE(2, "wirelink_GetMyServerInfo:v_strJid=%s", jid.c_str());
        SELF_TRACE(2, "wirelink_GetMyServerInfo:v_nPort=%d", port);

        const std::string word = task->Run(port, ip, jid, password, authType);
        if (!IsRetryWord(word)) {
            SELF_TRACE(2, "ThreadMyRecv_link_break_v_strTemp=%s", word.c_str());
            break;
        }
        if (task->StopRequested()) {
            SELF_TRACE(2, "ThreadMyRecv_link_g_isStop=true");
            break;
        }
        const wl::Timing t = wl::GetTiming();
        if (index >= t.retryDelaysMs.size()) index = 0;
        const int delay = t.retryDelaysMs.empty() ? 0 : t.retryDelaysMs[index];
        ++index;
        if (t.onRetryWait) t.onRetryWait(delay);
        if (!task->WaitRetry(delay)) {
            SELF_TRACE(2, "ThreadMyRecv_link_g_isStop=true");
            break;
        }
    }
    SELF_TRACE(2, "ThreadMyRecv_link_end");
}

}  // namespace

bool IsRetryWord(const std::string& word) {
    return word == "network_link_error" || word == "system_shutdown";
}

std::string CGlooxTask::Run(int port, const std::string& address, const std::string& jid,
                            const std::string& password, const std::string& authType) {
    WirelinkTlsSettings tls;
    {
        std::lock_guard<std::mutex> g(wl::StateMutex());
        wl::State().sessionJid = jid;
        tls = wl::State().tls;
    }
    m_jidText = jid + "/jypc";
    const gloox::JID self(m_jidText);

    WlTlsSettings transport;
    transport.allowPlainText = tls.allowPlainText;
    transport.caFile = TrustCaFile();
    transport.serverName = tls.serverName;
    auto client = std::make_shared<WlClient>(self, password, port, address, transport);
    // A connect towards an address that never answers would otherwise hold
    // wirelink_stop for the kernel's whole connect time-out.
    const wl::Timing timing = wl::GetTiming();
    client->setKeepalive(timing.keepaliveIntervalMs, timing.keepaliveDeadlineMs);
    if (port > 0) client->useBoundedConnect(timing.connectTimeoutMs);
    client->registerConnectionListener(this);
    client->setSink(this);
    client->setAuthType(authType);
    client->disco()->setVersion("CGlooxTask", gloox::GLOOX_VERSION, "windows");
    client->disco()->setIdentity("client", "bot");
    client->disco()->addFeature(gloox::XMLNS_CHAT_STATES);
    client->disco()->addFeature(kWirelinkFileOfferFeature);
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_client = client;  // earlier attempts' clients are gone by now
    }
    m_running = client.get();

    const int recvTimeout = timing.recvTimeoutUs;
    if (!StopRequested() && client->connect(false)) {
        gloox::ConnectionError result = gloox::ConnNoError;
        while (result == gloox::ConnNoError && !StopRequested()) {
            WaitWhileBusy();
            result = client->recv(recvTimeout);
        }
        client->disconnect();
    }

    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_client.reset();  // a sender still holding it keeps it alive until its post returns
    }
    m_running = nullptr;
    return m_word;
}

void CGlooxTask::RequestStop() {
    std::shared_ptr<WlClient> client;
    {
        std::lock_guard<std::mutex> g(m_mutex);  // no retry wait can miss the word
        m_stopWord.store(1);
        client = m_client;
    }
    m_wake.notify_all();
    if (client) client->stop();
}

namespace {
std::atomic<WirelinkBusyFunc> g_receiveGate{nullptr};
std::atomic<WirelinkServeFunc> g_stopServe{nullptr};
}  // namespace

void wirelink_setReceiveGate(WirelinkBusyFunc busy) { g_receiveGate.store(busy); }
void wirelink_setStopWait(WirelinkServeFunc serve) { g_stopServe.store(serve); }

void CGlooxTask::WaitWhileBusy() {
    const WirelinkBusyFunc busy = g_receiveGate.load();
    if (!busy) return;
    // Checked every 10 ms for a second at most: then one read, so replies
    // the program may be waiting for still arrive and what it posted goes.
    for (int step = 0; step < 100 && busy(); ++step) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_wake.wait_for(lock, std::chrono::milliseconds(10), [this] { return StopRequested(); })) return;
    }
}

bool CGlooxTask::WaitRetry(int ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms), [this] { return StopRequested(); });
    return !StopRequested();
}

int CGlooxTask::PostTag(gloox::Tag* tag) {
    std::shared_ptr<WlClient> client;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        client = m_client;
    }
    if (!client) {
        delete tag;
        return -1;
    }
    return client->postTag(tag);
}

int CGlooxTask::PostXml(const std::string& xml) {
    std::shared_ptr<WlClient> client;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        client = m_client;
    }
    return client ? client->postXml(xml) : -1;
}

namespace {

// Texts the company's server closes a session with for the account's sake
// (taken over elsewhere, removed, disabled, left the company, kicked): the
// program prompts and logs out on each, so they are never retried.
bool IsAccountEndText(const std::string& text) {
    static const char* const kTexts[] = {"Replaced by new connection", "delete", "disable", "resignation",
                                         "server_update", "kicked by server"};
    for (const char* t : kTexts)
        if (text == t) return true;
    return false;
}

}  // namespace

void CGlooxTask::onDisconnect(gloox::ConnectionError e) {
    const WlClient* c = m_running;
    const std::string text = c ? c->streamErrorTextFor("en") : std::string();
    const std::string count = c ? c->authErrorCount() : std::string("0");
    const int code = c ? c->disconnectCode(e) : static_cast<int>(e);
    const int stream = c ? c->streamErrorCode() : kWlStreamNone;

    std::string word;
    if (stream == kWlStreamConflict) {
        // Another login of this account took over: final, or the two
        // clients would knock each other off for ever.
        word = "login_conflict";
    } else if (IsAccountEndText(text)) {
        word = text;
    } else if (stream == kWlStreamUpdate) {
        word = "system_updatedate";
    } else if (stream == kWlStreamSystemShutdown) {
        // Whatever text a stopping server adds ("Received SIGTERM").
        word = "system_shutdown";
    } else {
        // Any other end the server or the network caused is an outage: the
        // session connects again and the pages hear the word they know.
        if (!text.empty()) SELF_TRACE(2, "CGlooxTask_stream_error_text=%s", text.c_str());
        word = "network_link_error";
    }

    if (code == kWlConnCertificateRefused) {
        // The server could not prove its identity: the user must learn it,
        // and trying again would only meet the same certificate.
        SELF_TRACE(2, "CGlooxTask_certificate_refused");
        word = "certificate_error";
    } else if (code == gloox::ConnAuthenticationFailed) {
        word = "password_error";
    } else if (code == kWlConnAccountDisabled) {
        word = "password_error";
    }
    m_word = word;
    const bool wasOnline = m_online == 1;
    m_online = 0;
    // A stop the user asked for (logout, exit) is no lost connection:
    // nobody is told one.
    if (StopRequested()) return;

    if (code == kWlConnCertificateRefused)
        wl::RaiseLinkStatus("linkstatus", "error",
                            reinterpret_cast<void*>(static_cast<intptr_t>(wl::kWlLoginCertificateRefused)));
    else if (code == gloox::ConnAuthenticationFailed)
        wl::RaiseLinkStatus("linkstatus", "pwderror", const_cast<char*>(count.c_str()));
    else if (code == kWlConnAccountDisabled)
        wl::RaiseLinkStatus("linkstatus", "pwdloak", nullptr);
    else
        wl::RaiseLinkStatus("linkstatus", "other", nullptr);
    if (wasOnline) {
        m_lossHeard = true;
        hook_RunHookMsg("linkstatus", word, nullptr);
    }
}

void CGlooxTask::HandleRawPresence(const gloox::Tag* presence) {
    if (!presence) return;
    if (presence->findAttribute("type") == "subscribe") {
        AnswerSubscription(*presence);
        return;
    }
    if (!presence->hasChild("priority")) return;
    if (m_online != 1) {
        wl::RaiseLinkStatus("linkstatus", "ok", nullptr);
        // Whatever word told the pages the connection was lost, they now
        // hear that it is back.
        if (m_lossHeard) hook_RunHookMsg("linkstatus", "relogin_ok", nullptr);
        m_lossHeard = false;
    }
    m_online = 1;
}

// A client of another make keeps a roster and asks to see this user's
// presence. A person of the user's own server sees it in the company's
// directory anyway and is agreed to; anyone else is refused.
void CGlooxTask::AnswerSubscription(const gloox::Tag& request) {
    const gloox::JID from(request.findAttribute("from"));
    const gloox::JID self(m_jidText);
    if (from.bare().empty() || from.bareJID() == self.bareJID()) return;
    const bool colleague = !from.username().empty() && !self.server().empty() && from.server() == self.server();
    auto* answer = new gloox::Tag("presence");
    answer->addAttribute("to", from.bare());
    answer->addAttribute("type", colleague ? "subscribed" : "unsubscribed");
    PostTag(answer);
}

namespace wl {

void SetTiming(const Timing& t) {
    std::lock_guard<std::mutex> g(timingMutex());
    timing() = t;
}

Timing GetTiming() {
    std::lock_guard<std::mutex> g(timingMutex());
    return timing();
}

void ResetTiming() {
    SetTiming(Timing());
}

bool WaitSessionThreadEnd(int ms) {
    Session& s = session();
    std::unique_lock<std::mutex> lock(s.doneMutex);
    return s.doneCv.wait_for(lock, std::chrono::milliseconds(ms), [&s] { return s.done; });
}

}  // namespace wl

void wirelink_setKeepalive(int intervalMs, int deadlineMs) {
    const wl::Timing defaults;
    std::lock_guard<std::mutex> g(timingMutex());
    timing().keepaliveIntervalMs = intervalMs > 0 ? intervalMs : defaults.keepaliveIntervalMs;
    timing().keepaliveDeadlineMs = deadlineMs > 0 ? deadlineMs : defaults.keepaliveDeadlineMs;
}

int wirelink_start() {
    wl::EnsureLoaded();
    if (OnSessionThread()) return -1;  // a session is running: this very thread
    Session& s = session();
    std::lock_guard<std::mutex> lifecycle(s.lifecycle);
    SELF_TRACE(2, "wirelink_start_start");

    bool running = false;
    {
        std::lock_guard<std::mutex> g(s.doneMutex);
        running = !s.done;
    }
    if (running) return -1;  // one session at a time: never two threads on one task
    if (s.thread.joinable()) s.thread.join();  // a session that ended by itself

    wl::ForgetSentRequests();
    auto task = std::make_shared<CGlooxTask>();
    {
        std::lock_guard<std::mutex> g(wl::StateMutex());
        wl::State().task = task;
        wl::State().stopFlag = false;
    }
    {
        std::lock_guard<std::mutex> g(s.doneMutex);
        s.done = false;
    }
    try {
        s.thread = std::thread([task] {
            // Marked for the window system's debug check, where it is loaded:
            // handlers here never wait for a window thread (it may be stopping
            // this session and waiting for this thread).
            pthread_setname_np(pthread_self(), "wl-session");
            if (auto mark = reinterpret_cast<void (*)(const char*)>(dlsym(RTLD_DEFAULT, "Win32MarkThreadNoWait")))
                mark("session");
            g_sessionThreadId.store(std::this_thread::get_id());
            ThreadMyRecv_link(task);
            g_sessionThreadId.store(std::thread::id());
            Session& own = session();
            {
                std::lock_guard<std::mutex> g(own.doneMutex);
                own.done = true;
            }
            own.doneCv.notify_all();
        });
    } catch (...) {
        std::lock_guard<std::mutex> g(s.doneMutex);
        s.done = true;
        return -1;
    }
    return 0;
}

int wirelink_stop() {
    wl::EnsureLoaded();
    // A probe in progress ends first, silently. The session thread only
    // cancels it: the probe's own callback may be stopping the session and
    // waiting for this very thread.
    wl::StopProbes(!OnSessionThread());
    if (OnSessionThread()) {
        // Asked by a handler: the session ends after it returns; the caller
        // on another thread (or the next start) collects it.
        std::shared_ptr<CGlooxTask> task;
        {
            std::lock_guard<std::mutex> g(wl::StateMutex());
            task = wl::State().task;
            wl::State().stopFlag = true;
        }
        if (task) task->RequestStop();
        return -1;
    }
    Session& s = session();
    std::lock_guard<std::mutex> lifecycle(s.lifecycle);
    SELF_TRACE(2, "wirelink_stop_stop");

    std::shared_ptr<CGlooxTask> task;
    {
        std::lock_guard<std::mutex> g(wl::StateMutex());
        task = wl::State().task;
        if (task) wl::State().stopFlag = true;
    }
    if (!task) return -1;
    task->RequestStop();
    if (const WirelinkServeFunc serve = g_stopServe.load())
        while (!wl::WaitSessionThreadEnd(5)) serve();
    if (s.thread.joinable()) s.thread.join();
    wl::ForgetSentRequests();

    std::lock_guard<std::mutex> g(wl::StateMutex());
    wl::LibraryState& st = wl::State();
    st.task.reset();
    st.sessionJid.clear();
    st.loginName.clear();
    st.serverIp.clear();
    st.reportedPort = 0;
    return 0;
}
