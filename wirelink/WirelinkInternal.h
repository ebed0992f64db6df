// Inside the session library: the library state, the registries' dispatch,
// the injectable timing and the pieces the account probe builds on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "WlClient.h"
#include "Wirelink.h"

class CGlooxTask;

namespace wl {

// What the user typed (and the configuration file knew) at the last probe.
struct LoginInputs {
    std::string innerIp;
    std::string outerIp;
    std::string typedIp;
    int port = 0;
    std::string loginName;
    std::string password;
    std::string smsCode;
    std::string smsAccount;
    std::string addressOrder;
};

// One per process. Every access holds StateMutex(); getters hand out copies.
struct LibraryState {
    std::shared_ptr<CGlooxTask> task;  // the current session task
    std::string sessionJid;
    std::string loginName;
    std::string serverIp;  // the address that answered the probe
    int reportedPort = 0;
    std::string lastPresence;
    LoginInputs inputs;
    std::string token;
    std::string authType;
    bool stopFlag = false;
    WirelinkTlsSettings tls;
    std::map<std::string, std::string> extraServerInfo;
    // Keys of extraServerInfo that account replies wrote: a new login probe
    // clears them with the record.
    std::set<std::string> replyExtraKeys;
};

std::mutex& StateMutex();
LibraryState& State();
// The process's record; its address never changes. Written under
// StateMutex(); handed to hook and callback receivers by pointer.
ServerInfoRecord* ServerInfo();
// The record field a reply key names (all 23), or null.
std::string* ServerInfoField(ServerInfoRecord& record, const std::string& key);

// For the account probe.
void StoreLoginInputs(const LoginInputs& inputs);  // also login name and reported port
void SetChosenServer(const std::string& ip);
void SetSessionValues(const std::string& jid, const std::string& token, const std::string& authType);

// Load-time set-up (trace log); every export runs it once before anything.
void EnsureLoaded();
// Sets key to value in every address entry of jy.cfg whose "ip" is ip;
// returns the empty text.
std::string SetAddressConfigItem(const std::string& ip, const std::string& key, const std::string& value);

// The login error code ("error" on the link-status callback) of a server
// whose certificate was refused; the foundation's login error texts know it.
inline constexpr int kWlLoginCertificateRefused = -7;

// Registries.
// Calls the link-status callback, when there is one, on this thread with
// (null, word, detail); name is not used.
void RaiseLinkStatus(const std::string& name, const std::string& word, void* detail);
bool IqNamespaceRegistered(const std::string& ns);
// Handler records registered now (diagnostics: what a login leaves behind).
size_t IqHandlerCount();
size_t MessageHandlerCount();
// Hands an IQ to the handlers of its first child's namespace: requests and
// pushes always (the handlers check their sender), results and errors only
// when they answer a request of ours.
void DispatchIq(const gloox::Tag* iq);
void DispatchMessage(const gloox::Tag* message);

bool AnswersOwnRequest(const gloox::Tag* iq);  // below

// A sink that hands IQs and messages to the registries.
class RegistrySink : public WlStanzaSink {
public:
    bool ServesIqNamespace(const std::string& ns) override { return IqNamespaceRegistered(ns); }
    void HandleRawIq(const gloox::Tag* iq) override { DispatchIq(iq); }
    void HandleRawMessage(const gloox::Tag* message) override { DispatchMessage(message); }
    void HandleRawPresence(const gloox::Tag*) override {}
    bool AnswersOurRequest(const gloox::Tag* iq) override { return AnswersOwnRequest(iq); }
};

// Hands the element to the current session's client; -1 (and freed) when
// there is no connected session.
int SendOnSession(gloox::Tag* tag);

// Tests and fuzzing drive the handlers without a server: while no session
// task exists, what would be sent goes to this function (which takes the
// element over) and counts as sent. Empty: such sends fail as usual.
using DetachedSender = std::function<int(gloox::Tag* tag)>;
void SetDetachedSender(DetachedSender sender);

// IQ requests sent (get or set with an id), kept with the address each went
// to for Timing::iqAnswerWindowMs, at most Timing::iqRequestLimit of them.
void NoteSentRequest(const gloox::Tag* stanza);
void NoteSentXml(const std::string& xml);
// True when a result or error answers a kept request from the address it
// went to; for a request without "to", from the own account or the server
// (an empty "from", the own bare JID, the user domain).
bool AnswersOwnRequest(const gloox::Tag* iq);
// At logout: no earlier request can be answered any more.
void ForgetSentRequests();

// Timing; tests replace it so that nothing waits in real time.
struct Timing {
    std::vector<int> retryDelaysMs{1000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000};
    // One receive's wait (-1: until the server speaks; a stop and what is
    // queued to be sent wake it as well, so nothing needs it to end).
    int recvTimeoutUs = -1;
    // The tick count of packet ids (milliseconds, signed 32 bits).
    std::function<int32_t()> tick;
    // Observes each retry wait before it starts (its length in milliseconds).
    std::function<void(int)> onRetryWait;
    // How long one account-service connection may go unanswered.
    int probeTimeoutMs = 30000;
    // How long the session's TCP connect may take; a stop wakes it sooner.
    int connectTimeoutMs = 30000;
    // How long, and how many, sent IQ requests wait for their answers.
    int iqAnswerWindowMs = 300000;
    size_t iqRequestLimit = 4096;
    // Monotonic milliseconds for that window (empty: the steady clock).
    std::function<int64_t()> clockMs;
    // A server that stopped answering without closing the connection: a
    // ping goes to it after keepaliveIntervalMs without one answered, and
    // the link counts as lost when no answer came keepaliveDeadlineMs
    // later (noticed within both together). 0 turns the pings off.
    int keepaliveIntervalMs = 30000;
    int keepaliveDeadlineMs = 30000;
};
void SetTiming(const Timing& timing);
Timing GetTiming();
void ResetTiming();

// Waits until the session thread has ended (true) or ms passed (false).
bool WaitSessionThreadEnd(int ms);

// Account probe: interrupts every probe; with wait, also waits for them to
// end unless called from a probe thread (whose own callbacks may stop). The
// session thread never waits: a probe may be waiting for that thread.
void StopProbes(bool wait = true);
// Waits until no probe runs (true) or ms passed (false).
bool WaitProbesEnd(int ms);

}  // namespace wl
