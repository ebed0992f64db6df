// The session library's XMPP client: gloox's stock client plus what the
// session needs of it (the raw received element for every handler, the login
// method by authentication type, the extra error codes, verified TLS and a
// send path that is safe from any thread).
#pragma once

#include <gloox/client.h>
#include <gloox/connectionlistener.h>
#include <gloox/parser.h>
#include <gloox/tag.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "StreamGuard.h"

class WlTls;

// Contract with the company's server: the wire signals behind the codes that
// go beyond gloox's own. Application elements of ours live in kWlErrorNs.
//   stream error 19         <stream:error><system-shutdown/></stream:error>
//   stream error 25 and     <stream:error><undefined-condition/>
//   disconnect code 21        <update-required xmlns=kWlErrorNs/></stream:error>
//   disconnect code 23      <stream:error><undefined-condition/>
//                             <server-updating xmlns=kWlErrorNs/></stream:error>
//   disconnect code 22      SASL <failure><account-disabled/></failure>
// A SASL failure whose <text> is a decimal number carries the server's count
// of failed logins (authErrorCount).
inline constexpr const char* kWlErrorNs = "urn:vantro:xmpp:stream-error";

enum : int {
    kWlStreamNone = 0,             // no stream error
    kWlStreamOther = 1,            // any condition without a code of its own
    kWlStreamConflict = 2,         // <conflict/>: another login of the account
    kWlStreamSystemShutdown = 19,  // <system-shutdown/>
    kWlStreamUpdate = 25,          // <undefined-condition/> + <update-required/>
    kWlStreamServerUpdating = 26,  // <undefined-condition/> + <server-updating/>

    kWlConnUpdate = 21,
    kWlConnAccountDisabled = 22,
    kWlConnServerUpdating = 23,
    // The TLS handshake completed but the server's certificate was refused
    // (untrusted, expired, another name): not an outage, so not retried.
    kWlConnCertificateRefused = 24,
};

// Transport security of one client. By default TLS is required and the
// server's certificate must chain to the system's trust store or the given
// CA file and name the XMPP domain (or serverName when set). allowPlainText
// accepts a server that offers no TLS (loopback tests only); a certificate
// that is offered is verified all the same.
struct WlTlsSettings {
    bool allowPlainText = false;
    std::string caFile;
    std::string serverName;
};

// Receives every IQ, message and presence as the complete element (valid
// during the call only), on the thread that runs recv.
class WlStanzaSink {
public:
    virtual ~WlStanzaSink() = default;
    // True when an IQ whose payload is in ns belongs to our handlers; gloox
    // then never sees (or answers) it.
    virtual bool ServesIqNamespace(const std::string& ns) = 0;
    virtual void HandleRawIq(const gloox::Tag* iq) = 0;
    virtual void HandleRawMessage(const gloox::Tag* message) = 0;
    virtual void HandleRawPresence(const gloox::Tag* presence) = 0;
    // An answer (result or error) whose payload is in no namespace served
    // here, such as an error reply that does not repeat the query.
    virtual void HandleOtherIqAnswer(const gloox::Tag*) {}
    // True when a result or error answers a request our handlers sent (not
    // one of gloox's own).
    virtual bool AnswersOurRequest(const gloox::Tag*) { return false; }
};

class WlClient : public gloox::Client, private gloox::ConnectionListener {
public:
    // Logs in as jid with password at address:port.
    WlClient(const gloox::JID& jid, const std::string& password, int port, const std::string& address,
             const WlTlsSettings& tls = WlTlsSettings());
    // No login: a stream to domain at host (the port is set with setPort).
    // The certificate must name host (or serverName when set): the domain
    // of such a stream is a fixed name that identifies no server.
    WlClient(const std::string& domain, const std::string& host, const WlTlsSettings& tls = WlTlsSettings());
    ~WlClient() override;

    WlClient(const WlClient&) = delete;
    WlClient& operator=(const WlClient&) = delete;

    // "2": PLAIN only (the token is the password); "1": DIGEST-MD5 and PLAIN;
    // anything else: SCRAM-SHA-1, DIGEST-MD5 and PLAIN. Before connecting.
    // The function version member below is what the account query reports.
    void setAuthType(const std::string& type);

    void setSink(WlStanzaSink* sink) { m_sink = sink; }

    // The number in the last SASL failure's text when it is decimal, else
    // this client's count of failed logins.
    std::string authErrorCount() const;
    // gloox's disconnect reason, or 21, 22 or 23 when the raw element that
    // caused it carried one of our signals.
    int disconnectCode(gloox::ConnectionError e) const;
    // kWlStream... of the last stream error.
    int streamErrorCode() const { return m_streamCode; }
    // The defined condition of the last stream error ("conflict", ...).
    const std::string& streamErrorCondition() const { return m_streamCondition; }
    // The stream error's text in lang; without one in lang, the text that
    // carries no xml:lang.
    std::string streamErrorTextFor(const std::string& lang) const;

    // True from session establishment until the disconnect.
    bool isReady() const { return m_ready.load(); }

    // Callable from any thread: the element is taken over; it is sent by the
    // thread in recv (which wakes for it). -1 and freed when not ready.
    int postTag(gloox::Tag* tag);
    int postXml(const std::string& xml);
    // Any thread: makes a waiting recv return at once.
    void wake();
    // Any thread: ends every wait of this client for good (connect, recv and
    // a send to a server that stopped reading); the caller then disconnects,
    // which no longer waits either.
    void stop();
    bool stopped() const { return m_stopped.load(); }

    // Bounds on what the server may send (default: the library's setting).
    void setStreamLimits(const WlStreamLimits& limits) { m_guard.setLimits(limits); }

    // The TCP connect of the next connect() gives up after timeoutMs and
    // when woken (gloox's own connect blocks for as long as the system
    // lets it). Uses the server and port set by then.
    void useBoundedConnect(int timeoutMs);
    // True while the stream runs over TLS with an accepted certificate.
    bool tlsActive() const { return m_tlsAccepted; }

    // A server that stopped answering without closing the connection: once
    // the session is up, a ping goes to the server after intervalMs without
    // an answered one, and the connection ends as lost (ConnIoError) when
    // no answer came deadlineMs later; before that, a server silent for
    // both together ends it the same way. A send the server does not take
    // within deadlineMs ends it too. Before useBoundedConnect; 0: off.
    void setKeepalive(int intervalMs, int deadlineMs);
    // True once the keepalive found the server silent on this connection.
    bool linkSilent() const { return m_linkSilent; }

    // Waits for traffic or posted elements at most timeout microseconds.
    gloox::ConnectionError recv(int timeout = -1) override;

    // Verdict of the transport check for a TLS handshake.
    bool certificateAcceptable(const gloox::CertInfo& info) const;

    // The function version this client reports to the account service.
    std::string funcVersion = "3";

    // reimplemented from gloox::ClientBase
    void handleTag(gloox::Tag* tag) override;
    // Received text passes the stream guard before gloox's parser.
    void handleReceivedData(const gloox::ConnectionBase* connection, const std::string& data) override;
    void handleDecryptedData(const gloox::TLSBase* base, const std::string& data) override;
    void handleConnect(const gloox::ConnectionBase* connection) override;

private:
    void setUpTransport(const std::string& domain);
    void flushOutbox();
    void readStreamError(const gloox::Tag* tag);
    void readSaslFailure(const gloox::Tag* tag);
    void answerServiceUnavailable(const gloox::Tag* iq);
    int socketFd() const;
    // Received plain text through the guard to the parser.
    void feedGuarded(const std::string& data);
    void parsePart(const char* data, size_t size);
    // Closes the stream from our side with this stream error condition.
    void endStream(const char* condition, gloox::ConnectionError reason);
    // Ends the connection when the TLS layer below it has failed.
    void checkTransport();
    bool rosterPushRefused(const gloox::Tag* iq) const;
    // Milliseconds until the keepalive's next step (-1: none due).
    int keepaliveWaitMs() const;
    void keepaliveStep();
    // True (and taken) when iq answers the ping in flight.
    bool takePingAnswer(const gloox::Tag* iq);

    // gloox::ConnectionListener (our own view of the stream)
    void onConnect() override;
    void onDisconnect(gloox::ConnectionError e) override;
    bool onTLSConnect(const gloox::CertInfo& info) override;

    WlTlsSettings m_tls;
    WlStanzaSink* m_sink = nullptr;
    int m_wakeFd = -1;
    int m_stopFd = -1;  // readable once stopped; never drained
    std::atomic<bool> m_stopped{false};
    WlTls* m_wlTls = nullptr;  // owned by gloox::ClientBase
    WlStreamGuard m_guard;
    // Received text goes from the guard to this parser (not gloox's own,
    // which only its private parse step reaches).
    gloox::Parser m_streamParser;
    std::string m_parseBuffer;
    bool m_streamEnded = false;  // nothing received after this is dispatched
    bool m_certificateRefused = false;
    std::atomic<bool> m_ready{false};
    bool m_tlsAccepted = false;

    std::mutex m_outMutex;
    struct Outgoing {
        gloox::Tag* tag;
        std::string xml;
    };
    std::deque<Outgoing> m_outbox;

    // Keepalive, on the thread in recv (steady clock, milliseconds).
    int m_keepaliveIntervalMs = 0;
    int m_keepaliveDeadlineMs = 0;
    int64_t m_lastHeardMs = 0;     // anything received
    int64_t m_lastAnsweredMs = 0;  // the session up, or the last ping answered
    int64_t m_pingSentMs = -1;     // the ping in flight, or -1
    std::string m_pingId;
    unsigned m_pings = 0;
    bool m_linkSilent = false;

    int m_authFailures = 0;
    std::string m_saslText;
    bool m_accountDisabled = false;

    int m_streamCode = kWlStreamNone;
    std::string m_streamCondition;
    std::string m_streamAppElement;
    std::map<std::string, std::string> m_streamTexts;  // by xml:lang, "" for none
};

// Helpers on a received element.
std::string WlBareFrom(const gloox::Tag* stanza);
std::string WlBareTo(const gloox::Tag* stanza);
// The body without xml:lang (the stream's default language), else the first.
std::string WlBody(const gloox::Tag* stanza);
