// The pre-login probe: asks the account service at one address after the
// other and turns the answer into exactly one outcome. One probe at a time:
// a new one cancels the running one and waits for it to end.
#include <dlfcn.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "AccountQueries.h"
#include "TrustSettings.h"
#include "SelfToolkit.h"
#include "WirelinkInternal.h"
#include "hook.h"

namespace {

// Held by shared pointer from both the list and its own thread, so the control and the done flag
// stay valid whichever lets go first.
struct ProbeRun {
    wl::ProbeControl control;
    uint64_t generation = 0;
    std::thread thread;
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;

    // The flag changes under the mutex, so a waiter cannot miss the wake-up between testing the
    // flag and going to sleep.
    void MarkDone() {
        {
            std::lock_guard<std::mutex> g(doneMutex);
            done = true;
        }
        doneCv.notify_all();
    }
    bool IsDone() {
        std::lock_guard<std::mutex> g(doneMutex);
        return done;
    }
    // A negative ms waits without limit, 0 only looks at the flag, and false means the time ran
    // out first.
    bool WaitDone(int ms) {
        std::unique_lock<std::mutex> lock(doneMutex);
        if (ms < 0) {
            doneCv.wait(lock, [this] { return done; });
            return true;
        }
        return doneCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done; });
    }
};

struct Prober {
    std::mutex mutex;
    std::vector<std::shared_ptr<ProbeRun>> runs;  // oldest first
};

// Not destroyed at exit, because destroying a std::thread that was not joined ends the process.
Prober& prober() {
    static Prober* p = new Prober;
    return *p;
}

// Lets StopProbes notice that it was called from inside a probe's callback, where joining would
// mean a thread waiting for itself.
thread_local bool t_onProbeThread = false;

// Only the newest probe may report or write the session's values: every new
// probe and every stop moves the generation on. A report already under way
// is not waited for (its receiver may be waiting for the caller's thread).
std::mutex& gateMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
uint64_t g_generation = 0;              // under gateMutex()
thread_local uint64_t t_generation = 0;  // of the probe on this thread

// The gate is released before the caller reports, so a receiver may start or stop a probe from its
// callback without locking the gate twice on one thread.
bool Current() {
    std::lock_guard<std::mutex> g(gateMutex());
    return t_onProbeThread && t_generation == g_generation;
}

// Runs write when this probe is still the newest; false otherwise.
template <typename Write>
bool Commit(Write write) {
    // The gate stays held while write runs, so no newer probe can begin between the check and the
    // write. For that reason write must not call Report, Announce or Commit, which take the same
    // mutex.
    std::lock_guard<std::mutex> g(gateMutex());
    if (!t_onProbeThread || t_generation != g_generation) return false;
    write();
    return true;
}

void Report(const std::string& word, void* detail) {
    if (Current()) wl::RaiseLinkStatus("linkstatus", word, detail);
}

void Announce(const std::string& word, void* p) {
    if (Current()) hook_RunHookMsg("linkstatus", word, p);
}

// The number travels as the pointer's own value. The receiver casts it back and must not
// dereference it.
void* Number(int n) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(n));
}

void RaiseError(int n) {
    Report("error", Number(n));
}

// Copies the record under the state lock, so the caller reads one consistent state without holding
// the lock during callbacks.
ServerInfoRecord Snapshot() {
    std::lock_guard<std::mutex> g(wl::StateMutex());
    return *wl::ServerInfo();
}

// Receivers get a copy that lives for the call: the live record may be
// rewritten by the next probe while they read.
void RaiseLinkOk() {
    ServerInfoRecord record = Snapshot();
    Announce("link_ok", &record);
}

void RaiseQ7Error() {
    ServerInfoRecord record = Snapshot();
    Report("link_q7error", &record);
}

// A refused write needs no handling: the generation only moves on, so the report that follows it
// is dropped as well.
void SetSessionValues(const std::string& jid, const std::string& token, const std::string& authType) {
    Commit([&] { wl::SetSessionValues(jid, token, authType); });
}

// The SMS request: inner, outer, typed, whatever the order flag says.
void SmsRequest(const wl::LoginInputs& in, const wl::AccountContext& context) {
    {
        std::lock_guard<std::mutex> g(wl::StateMutex());
        wl::ServerInfo()->status.clear();  // only this answer may decide
    }
    std::string r;
    for (const std::string* address : {&in.innerIp, &in.outerIp, &in.typedIp}) {
        r = wl::SendMSCapt(in.port, wl::ServerInfo(), *address, in.smsAccount, context);
        if (context.control->Cancelled()) return;
        // Only a failed link moves on to the next address. Any other word, a refused certificate
        // included, counts as the answer.
        if (r != "link-error") break;
    }
    if (r == "certificate-error")
        RaiseError(wl::kWlLoginCertificateRefused);
    else if (r != "link-error")
        Report("SMSCapt", const_cast<char*>(r.c_str()));
}

// Tests run from the fixed failure words to the administrator, then an empty answer, then "error"
// with its status. Only what none of them catches is taken as a JID, so a new reply word must be
// handled before the end.
void Decide(const std::string& s, const wl::LoginInputs& in) {
    if (s == "link-error") {
        SELF_TRACE(2, "ThreadGetMyServerInfoRecv_link-error");
        RaiseError(-3);
        return;
    }
    if (s == "certificate-error") {
        SELF_TRACE(2, "ThreadGetMyServerInfoRecv_certificate_refused");
        RaiseError(wl::kWlLoginCertificateRefused);
        return;
    }
    if (s == "server_up_date") {
        SELF_TRACE(2, "ThreadGetMyServerInfoRecv_system_updatedate");
        RaiseError(-4);
        return;
    }
    if (s == "system_updatedate") {
        Announce("system_updatedate", nullptr);
        SELF_TRACE(2, "ThreadGetMyServerInfoRecv_system_updatedate");
        RaiseError(-3);
        return;
    }
    // One copy serves all the branches below, so they judge the same reply.
    const ServerInfoRecord r = Snapshot();
    // For this account the JID in the record decides, even when the returned word is empty or
    // "error"; this test must therefore stay ahead of those two.
    if (in.loginName == "opsroot") {
        SetSessionValues(r.jid, r.token, r.auth_type);
        if (r.jid.empty())
            RaiseError(100);
        else
            RaiseLinkOk();
        return;
    }
    if (s.empty()) {
        RaiseError(100);
        SELF_TRACE(2, "ThreadGetMyServerInfoRecv_100");
        return;
    }
    if (s == "error") {
        const std::string& status = r.status;
        // Tested before the auth type, so 215 is reported as itself whatever the other fields
        // hold.
        if (status == "215") {
            RaiseError(215);
        } else if (status != "0" && r.auth_type == "2") {
            if (status == "error") {
                RaiseError(-3);
            } else if (wl::ReadNumber(status) == 2) {
                // Status 2 with auth type 2 sends seven minus left_time as text: a left_time of
                // "3" gives "4". The buffer lives only for the call.
                char left[128];
                std::snprintf(left, sizeof left, "%lld", 7LL - wl::ReadNumber(r.left_time));
                Report("pwderror", left);
            } else {
                RaiseError(wl::ReadNumber(status));
                SELF_TRACE(2, "ThreadGetMyServerInfoRecv_100");
            }
        } else if (status != "0" && r.jid.empty()) {
            RaiseError(100);
            SELF_TRACE(2, "ThreadGetMyServerInfoRecv_100");
        } else if (status != "0" && r.can_local_auth == "0") {
            // The status may be the word "error" instead of a number, so that case gets -3 rather
            // than being parsed.
            RaiseError(status == "error" ? -3 : wl::ReadNumber(status));
        } else if (status != "0") {
            // Reached with a nonzero status, a JID, an auth type other than 2 and can_local_auth
            // not "0". The session values are kept although the answer was "error": status "2"
            // goes on as link_ok, while "5", for example, raises link_q7error.
            SetSessionValues(r.jid, r.token, r.auth_type);
            if (status == "2")
                RaiseLinkOk();
            else
                RaiseQ7Error();
        } else if (wl::ReadNumber(r.func_version) < 3 || r.auth_type == "2") {
            // Status "0" together with an "error" answer is refused for function versions below 3
            // and for auth type 2.
            RaiseError(-3);
        } else {
            SetSessionValues(r.jid, r.token, r.auth_type);
            RaiseLinkOk();
        }
        return;
    }
    // s is the user's JID.
    std::string authType;
    // The version test comes first: version 2 gives "1" even if can_local_auth is "0". Version 3
    // with "0" gives "2", and otherwise the reply's own type is used.
    if (wl::ReadNumber(r.func_version) < 3)
        authType = "1";
    else if (r.can_local_auth == "0")
        authType = "2";
    else
        authType = r.auth_type;
    // Stored before link_ok is raised, so a receiver that logs in at once finds the values in
    // place.
    SetSessionValues(s, r.token, authType);
    RaiseLinkOk();
    SELF_TRACE(2, "ThreadGetMyServerInfoRecv_link_ok=%s", s.c_str());
}

void ThreadGetMyServerInfoRecv(const wl::LoginInputs& in, wl::ProbeControl& control) {
    SELF_TRACE(2, "ThreadGetMyServerInfoRecv_start");
    wl::AccountContext context;
    context.control = &control;
    context.timeoutMs = wl::GetTiming().probeTimeoutMs;
    {
        // The TLS settings are read in one hold of the lock, so the probe does not mix old and new
        // ones.
        std::lock_guard<std::mutex> g(wl::StateMutex());
        const WirelinkTlsSettings& tls = wl::State().tls;
        context.tls.allowPlainText = tls.allowPlainText;
        context.tls.caFile = TrustCaFile();
        context.tls.serverName = tls.serverName;
    }
    context.typedIp = in.typedIp;
    context.password = in.password;

    // An SMS request ends here: it tries its own address sequence and does not reach Decide.
    if (!in.smsAccount.empty()) {
        SmsRequest(in, context);
        return;
    }

    // A value of an earlier probe or another server never drives this one.
    wl::ClearReplyValues();
    const bool typedFirst = in.addressOrder == "1";
    // Points into the inputs, which outlive the loop. With "1" the order is typed, inner, outer;
    // any other value keeps inner, outer, typed.
    const std::string* order[3] = {&in.innerIp, &in.outerIp, &in.typedIp};
    if (typedFirst) {
        order[0] = &in.typedIp;
        order[1] = &in.innerIp;
        order[2] = &in.outerIp;
    }
    std::string s;
    for (const std::string* address : order) {
        if (control.Cancelled()) return;
        // A refused commit means a newer probe or a stop has taken over, so this one ends without
        // an outcome.
        if (!Commit([address] { wl::SetChosenServer(*address); })) return;
        if (address->empty()) continue;
        char ip[256];
        std::snprintf(ip, sizeof ip, "%s:%d", address->c_str(), in.port);
        Report("ip", ip);
        // Nor does what an earlier address said before it failed.
        wl::ClearReplyValues();
        s = wl::GetUserJid(in.port, wl::ServerInfo(), *address, in.loginName, in.smsCode, context);
        // Checked before the result is looked at, so a cancelled request neither leads to the next
        // address nor reaches Decide.
        if (control.Cancelled()) return;
        if (s != "link-error") break;
    }
    // Gets the last result obtained. If all three addresses were empty, the word is still empty
    // and an ordinary account gets error 100.
    Decide(s, in);
}

void Reap(std::vector<std::shared_ptr<ProbeRun>>& finished) {
    // A thread cannot join itself, hence the comparison of ids.
    for (auto& run : finished)
        if (run->thread.joinable() && run->thread.get_id() != std::this_thread::get_id()) run->thread.join();
}

}  // namespace

namespace wl {

// Without wait, or from a probe's own callback, it only cancels and leaves the runs listed for a
// later call to join. With wait it returns after their threads have ended.
void StopProbes(bool wait) {
    std::vector<std::shared_ptr<ProbeRun>> runs;
    {
        Prober& p = prober();
        std::lock_guard<std::mutex> g(p.mutex);
        {
            std::lock_guard<std::mutex> gate(gateMutex());
            ++g_generation;  // a stopped probe reports nothing
        }
        for (auto& run : p.runs) run->control.Cancel();
        if (!wait || t_onProbeThread) return;  // the probe ends once its callback returns
        // The list is emptied under the lock but joined after it is released, so a probe whose
        // callback calls back into this code can still take the mutex and finish.
        runs.swap(p.runs);
    }
    Reap(runs);
}

bool WaitProbesEnd(int ms) {
    std::vector<std::shared_ptr<ProbeRun>> runs;
    {
        Prober& p = prober();
        std::lock_guard<std::mutex> g(p.mutex);
        // The copies keep the runs alive without the lock. Probes started after this point are not
        // waited for.
        runs = p.runs;
    }
    // All runs share one deadline: with 1000 ms, if the first takes 700, the second has about 300
    // left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (auto& run : runs) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // Overdue time is raised to 0, because WaitDone takes a negative value as waiting without
        // limit.
        if (!run->WaitDone(left < 0 ? 0 : static_cast<int>(left))) return false;
    }
    return true;
}

}  // namespace wl

// Returns once the thread is started; the outcome arrives later through the link-status reports. A
// result of 0 therefore says nothing about the server.
int wirelink_GetMyServerInfo(const std::string& innerIp, const std::string& outerIp, const std::string& typedIp,
                             int port, const std::string& loginName, const std::string& password,
                             const std::string& smsCode, const std::string& smsAccount,
                             const std::string& addressOrder) {
    wl::EnsureLoaded();
    SELF_TRACE(2, "wirelink_GetMyServerInfo:strJyInIp=%s", innerIp.c_str());
    SELF_TRACE(2, "wirelink_GetMyServerInfo:strJyOutIp=%s", outerIp.c_str());
    SELF_TRACE(2, "wirelink_GetMyServerInfo:strServerIp=%s", typedIp.c_str());
    SELF_TRACE(2, "wirelink_GetMyServerInfo:nServerPort=%d", port);
    SELF_TRACE(2, "wirelink_GetMyServerInfo:strUserName=%s", loginName.c_str());

    wl::LoginInputs in;
    in.innerIp = innerIp;
    in.outerIp = outerIp;
    in.typedIp = typedIp;
    in.port = port;
    in.loginName = loginName;
    in.password = password;
    in.smsCode = smsCode;
    in.smsAccount = smsAccount;
    in.addressOrder = addressOrder;

    std::vector<std::shared_ptr<ProbeRun>> finished;
    Prober& p = prober();
    // Held to the end, so two callers cannot both pick the same predecessor and let their probes
    // run side by side.
    std::lock_guard<std::mutex> g(p.mutex);
    std::shared_ptr<ProbeRun> previous;
    for (auto it = p.runs.begin(); it != p.runs.end();) {
        (*it)->control.Cancel();
        if ((*it)->IsDone()) {
            finished.push_back(*it);
            it = p.runs.erase(it);
        } else {
            // The list is oldest first, so this ends up as the newest unfinished run. Waiting for
            // that one is enough, since it waits for its own predecessor before it is marked done.
            previous = *it;
            ++it;
        }
    }
    // These runs have already marked themselves done as their last step, so joining waits only for
    // the thread to exit.
    Reap(finished);
    auto run = std::make_shared<ProbeRun>();
    {
        // From here on no older probe reports or writes anything.
        std::lock_guard<std::mutex> gate(gateMutex());
        // The new generation and the inputs change in one hold of the gate, so an older probe's
        // write falls wholly before both or is refused.
        run->generation = ++g_generation;
        wl::StoreLoginInputs(in);
    }

    try {
        // The inputs are captured by value because the caller's references may be gone before the
        // thread reads them.
        run->thread = std::thread([run, previous, in] {
            pthread_setname_np(pthread_self(), "wl-probe");  // marked as the session thread is
            // Looked up at run time, so the thread goes on unmarked where the symbol does not
            // exist.
            if (auto mark = reinterpret_cast<void (*)(const char*)>(dlsym(RTLD_DEFAULT, "Win32MarkThreadNoWait")))
                mark("probe");
            // Both values must be set before the probe starts, as Current and Commit refuse a
            // thread without them.
            t_onProbeThread = true;
            t_generation = run->generation;
            if (previous) previous->WaitDone(-1);  // never two probes on the record
            // A run cancelled while it waited for its predecessor ends without asking any server.
            if (!run->control.Cancelled()) ThreadGetMyServerInfoRecv(in, run->control);
            if (run->control.Cancelled()) SELF_TRACE(2, "ThreadGetMyServerInfoRecv_cancelled");
            run->MarkDone();
        });
    } catch (...) {
        // The earlier probes are already cancelled and outdated by now, so after -1 no probe is
        // left to report.
        return -1;
    }
    p.runs.push_back(run);
    return 0;
}
