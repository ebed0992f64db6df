// The session library's exported functions: the one XMPP session of the
// logged-in user, its handler registries, presence, mood and packet ids.
#pragma once

#include <cstddef>
#include <string>

namespace gloox {
class Tag;
}

#define WIRELINK_API __attribute__((visibility("default")))

// The stream domain of a connection that has not logged in (the account
// probe, the login window's server test): the fixed name of the local host.
inline constexpr const char kWirelinkProbeDomain[] = "localhost";

// The feature our session announces in its service discovery: the
// company's file offers (its transfer namespace). A client that answers
// without it cannot take an offer.
inline constexpr const char kWirelinkFileOfferFeature[] = "filetrans";

// The link-status words of the probe and the session, raised as a hook
// event and to the link-status callbacks of this name.
inline constexpr const char kHookLinkStatus[] = "linkstatus";

// IQ and message handlers: (user pointer, the complete received element,
// valid during the call only). The result is ignored.
typedef int (*StanzaCallBackFun)(void* user, const gloox::Tag* stanza);
// Link-status callback: (null, word, detail pointer). The result is ignored.
typedef int (*LinkStatusCallBackFun)(void* user, std::string word, void* detail);

// The account service's values of the last probe; one instance per process.
// "link_ok" and "link_q7error" hand out a pointer to a copy that lives for
// the call only (copy what you keep).
struct ServerInfoRecord {
    std::string user;
    std::string jid;
    std::string version;
    std::string func_version;
    std::string uuid;
    std::string clientupdateurl;
    std::string pwdcode;
    std::string openq7toptype;
    std::string max_encry_type;
    std::string auth_type;
    std::string verify_code;
    std::string ca;
    std::string ca_factory;
    std::string ca_filterstr;
    std::string status;
    std::string token;
    std::string left_time;
    std::string can_local_auth;
    std::string sms_code;
    std::string re_user;
    std::string re_pass;
    std::string q7inip;
    std::string q7outip;
};

// Pre-login probe: finds the address that answers, learns the JID and the
// server's rules (or, with an SMS account, asks for an SMS code) on a thread
// of its own and reports on the link-status callback and the hook
// "linkstatus". A new call cancels a probe still running; 0, or -1 when the
// thread could not be started.
WIRELINK_API int wirelink_GetMyServerInfo(const std::string& innerIp, const std::string& outerIp,
                                          const std::string& typedIp, int port, const std::string& loginName,
                                          const std::string& password, const std::string& smsCode,
                                          const std::string& smsAccount, const std::string& addressOrder);

// Session. wirelink_stop also ends a probe in progress (which then reports
// nothing).
WIRELINK_API int wirelink_start();
WIRELINK_API int wirelink_stop();

// Registries. Handlers run on the session thread, one element at a time; an
// exception thrown by a handler is dropped. Once an unregister call returns,
// the handler is not called again (a call in progress on another thread is
// waited for). An IQ goes to the handlers of its first child's namespace:
// a get or set always (the handler checks the sender), a result or error
// only when it answers a get or set sent through wirelink_sendTag or
// wirelink_sendXML in the last few minutes, from the address it went to.
WIRELINK_API int wirelink_registIQ(int id, const std::string& xmlns, StanzaCallBackFun callback, void* user);
WIRELINK_API int wirelink_unregistIQ(int id);
WIRELINK_API int wirelink_registMessage(int id, StanzaCallBackFun callback, void* user);
WIRELINK_API int wirelink_unregistMessage(int id);
WIRELINK_API int wirelink_registLinkStatus(int id, const std::string& name, LinkStatusCallBackFun callback,
                                           void* user);

// Sending: the element is taken over in every case; -1 (and freed) while the
// session is not connected.
WIRELINK_API int wirelink_sendXML(const std::string& xml);
WIRELINK_API int wirelink_sendTag(gloox::Tag* tag);

// State.
WIRELINK_API std::string wirelink_getJid();
WIRELINK_API std::string wirelink_getLoginName();
WIRELINK_API std::string wirelink_getServerIp();
WIRELINK_API int wirelink_getServerPort();
WIRELINK_API std::string wirelink_getUserInputIp();
WIRELINK_API std::string wirelink_getServerInfo(std::string key);
WIRELINK_API std::string wirelink_setServerInfo(std::string key, const std::string& value);

// Presence, mood and packet ids.
WIRELINK_API std::string wirelink_sendPresence(std::string code);
WIRELINK_API std::string wirelink_getPresence();
WIRELINK_API int wirelink_setMood(std::string text);
WIRELINK_API std::string wirelink_getPackId();

// Helpers on a received element: bare sender, bare recipient, and the body
// of the default language.
WIRELINK_API std::string wirelink_getBareFrom(const gloox::Tag* stanza);
WIRELINK_API std::string wirelink_getBareTo(const gloox::Tag* stanza);
WIRELINK_API std::string wirelink_getBody(const gloox::Tag* stanza);

// Transport security of the sessions started from now on. TLS is required
// and verified against the system trust store plus caFile, for the XMPP
// domain (or serverName when set); allowPlainText only where the server is
// on the same machine.
struct WirelinkTlsSettings {
    bool allowPlainText = false;
    std::string caFile;
    std::string serverName;
};
WIRELINK_API void wirelink_setTlsSettings(const WirelinkTlsSettings& settings);
WIRELINK_API WirelinkTlsSettings wirelink_getTlsSettings();
// Why the server's certificate was refused at the last connection that saw
// one (the login's probe, the session, the server test): flags, 0 when it
// was accepted.
enum : int { kWirelinkCertUntrusted = 1, kWirelinkCertOtherName = 2, kWirelinkCertExpired = 4 };
WIRELINK_API int wirelink_getCertificateProblem();

// Bounds on what a server may send, for the connections made from now on:
// elements open inside the stream, and the bytes of one top-level element.
// Once logged in, a stanza beyond them is dropped (traced with its sender)
// and the session goes on; before that, or past maxDropped such stanzas on
// one connection, the stream is closed with a policy-violation. 0 keeps the
// default.
struct WirelinkStreamLimits {
    size_t maxDepth = 1000;
    size_t maxStanzaBytes = 4 * 1024 * 1024;
    size_t maxDropped = 1000;
};
WIRELINK_API void wirelink_setStreamLimits(const WirelinkStreamLimits& limits);

// While busy() holds (the program is behind with what it received), the
// session reads nothing more from the server, up to a second at a time
// (what it sends still goes): a flood then waits at the server instead of
// in the program's memory. Null: always read.
typedef bool (*WirelinkBusyFunc)();
WIRELINK_API void wirelink_setReceiveGate(WirelinkBusyFunc busy);
// Called again and again (every few milliseconds) on the thread in
// wirelink_stop while it waits for the session thread to end: a handler on
// the session thread may be waiting for the stopping thread (a call it
// runs for its windows), which serve() lets it run. Null: just wait.
typedef void (*WirelinkServeFunc)();
WIRELINK_API void wirelink_setStopWait(WirelinkServeFunc serve);
WIRELINK_API WirelinkStreamLimits wirelink_getStreamLimits();

// The keepalive of the sessions started from now on: a ping after
// intervalMs without an answered one, the link lost when no answer came
// deadlineMs later. 0 for either keeps its default (30 s each).
WIRELINK_API void wirelink_setKeepalive(int intervalMs, int deadlineMs);
