/*
 * Runs a short exchange with the account service and hands the outcome back as a string, blocking
 * the caller until it ends. GetUserJid and SendMSCapt each build a CUserName and call its Connect,
 * which opens the stream and keeps calling recv on the calling thread. onConnect sends the first
 * query, HandleRawIq matches the answer against the pending namespace and id, and the parser then
 * either sends the token query or sets m_done, which ends the loop. Replies go into the caller's
 * record and the library state under StateMutex, while m_result carries the outcome. ProbeControl
 * lets another thread end the wait early.
 */
#include "AccountQueries.h"

#include <gloox/connectionlistener.h>
#include <gloox/tag.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ConfigFile.h"
#include "SelfToolkit.h"
#include "ShellHelpers.h"
#include "WlClient.h"

namespace {

constexpr const char* kJidNs = "user:jid";
constexpr const char* kTokenNs = "user:token";
constexpr const char* kSmsNs = "user:sms_code";

// The domain of an account stream (shared with the login window's server test).
constexpr const char* kAccountDomain = kWirelinkProbeDomain;

// The constructor hooks the new tag into its parent, which owns it from then on, so the pointer is
// dropped here on purpose.
void AddChild(gloox::Tag* parent, const std::string& name, const std::string& text) {
    new gloox::Tag(parent, name, text);
}

// One connection to the account service.
class CUserName : public gloox::ConnectionListener, public WlStanzaSink {
public:
    CUserName(ServerInfoRecord* record, const std::string& account, const std::string& smsCode,
              const std::string& operation, const wl::AccountContext& context)
        : m_record(record), m_account(account), m_smsCode(smsCode), m_operation(operation), m_context(context) {}

    std::string Connect(int port, const std::string& address);

    // gloox::ConnectionListener
    void onConnect() override;
    void onDisconnect(gloox::ConnectionError e) override;
    // The client itself refuses a certificate that does not verify.
    bool onTLSConnect(const gloox::CertInfo&) override { return true; }

    // WlStanzaSink
    bool ServesIqNamespace(const std::string& ns) override { return ns == kJidNs || ns == kTokenNs || ns == kSmsNs; }
    void HandleRawIq(const gloox::Tag* iq) override;
    void HandleRawMessage(const gloox::Tag*) override {}
    void HandleRawPresence(const gloox::Tag*) override {}
    void HandleOtherIqAnswer(const gloox::Tag* iq) override;

private:
    void SendQuery(gloox::Tag* iq, const std::string& ns, const std::string& id);
    void SendJidQuery();
    void SendTokenQuery();
    void SendSmsQuery();
    void ParseJidReply(const gloox::Tag* query);
    void ParseTokenReply(const gloox::Tag* query);
    void ParseSmsCodeReply(const gloox::Tag* query);
    std::string Field(const std::string& key);
    void SetField(const std::string& key, const std::string& value);
    void Finish() { m_done = true; }

    // Borrowed from the caller and dereferenced without a check, so it must be non-null and
    // outlive the exchange.
    ServerInfoRecord* m_record;
    std::string m_account;
    std::string m_smsCode;
    std::string m_operation;
    // A reference, not a copy: the caller's context has to stay alive until Connect returns.
    const wl::AccountContext& m_context;

    WlClient* m_client = nullptr;
    int m_port = 0;
    // Stays empty until a reply or a failure writes it; for an SMS request, empty at the end is
    // the success value.
    std::string m_result;
    bool m_done = false;  // the exchange reached its end
    std::string m_pendingNs;  // the answer awaited
    std::string m_pendingId;
};

// Returns a copy taken under the lock, so an unknown key and an empty field look the same.
// StateMutex is a plain std::mutex: calling this or SetField while holding it would deadlock.
std::string CUserName::Field(const std::string& key) {
    std::lock_guard<std::mutex> g(wl::StateMutex());
    const std::string* field = wl::ServerInfoField(*m_record, key);
    return field ? *field : std::string();
}

void CUserName::SetField(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> g(wl::StateMutex());
    if (std::string* field = wl::ServerInfoField(*m_record, key)) *field = value;
}

std::string CUserName::Connect(int port, const std::string& address) {
    wl::ProbeControl* control = m_context.control;
    m_port = port;
    auto client = std::make_unique<WlClient>(kAccountDomain, address, m_context.tls);
    client->setPort(port);
    client->disableRoster();
    client->setSASLMechanisms(0);  // no login: the queries follow the stream features
    client->registerConnectionListener(this);
    client->setSink(this);
    client->useBoundedConnect(m_context.timeoutMs);
    m_client = client.get();
    // Attached before Cancelled is tested below. A Cancel that came earlier is seen by that test,
    // and one that comes later finds the client and stops it, so neither slips through.
    if (control) control->Attach(m_client);

    // Fixed once before connecting, so connection set-up and both queries share one time budget
    // instead of each starting a new one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_context.timeoutMs);
    bool timedOut = false;
    if (address.empty()) {
        // No address is no server: the client would fall back to its
        // stream domain, the local host.
        m_result = "link-error";
    } else if (control && control->Cancelled()) {
        m_result = "link-error";
    } else if (!client->connect(false)) {
        m_result = "link-error";
    } else {
        while (!m_done && !(control && control->Cancelled())) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) {
                timedOut = true;
                break;
            }
            // recv takes microseconds as an int. A timeout of 30000 ms gives at most 30,000,000,
            // which fits; the cap of 1,000,000,000 (1000 seconds) keeps longer timeouts from
            // overflowing, and the loop simply waits again until the deadline.
            const gloox::ConnectionError e = client->recv(static_cast<int>(left > 1000000000 ? 1000000000 : left));
            if (e != gloox::ConnNoError) break;
        }
        // An exchange cut short (closed, refused certificate, silence) found
        // no usable server here; the update signals keep their own words.
        if (!m_done && m_result != "system_updatedate" && m_result != "server_up_date" &&
            m_result != "certificate-error")
            m_result = "link-error";
    }
    if (timedOut) SELF_TRACE(2, "CUserName_Connect_timeout=%s", address.c_str());
    // Checked last so that an update notice in the stream error wins over whatever was stored
    // before, even a finished result.
    if (client->streamErrorCode() == kWlStreamUpdate) m_result = "system_updatedate";

    // The order matters. Detach comes first so that no Cancel can reach a client about to be
    // destroyed, and the listener is removed before disconnect so that our own closing does not
    // call onDisconnect and change m_result.
    if (control) control->Detach();
    client->removeConnectionListener(this);
    client->disconnect();
    m_client = nullptr;
    return m_result;
}

void CUserName::onConnect() {
    if (m_operation == "SendMSCapt")
        SendSmsQuery();
    else
        SendJidQuery();
}

// Only three codes get a word of their own. Any other leaves m_result alone, and Connect turns an
// unfinished exchange into "link-error".
void CUserName::onDisconnect(gloox::ConnectionError e) {
    const int code = m_client ? m_client->disconnectCode(e) : static_cast<int>(e);
    if (code == kWlConnUpdate)
        m_result = "system_updatedate";
    else if (code == kWlConnServerUpdating)
        m_result = "server_up_date";
    else if (code == kWlConnCertificateRefused)
        m_result = "certificate-error";
}

// The expected namespace and id are recorded before sending. There is one pair of them, so only
// one query may be in flight at a time.
void CUserName::SendQuery(gloox::Tag* iq, const std::string& ns, const std::string& id) {
    m_pendingNs = ns;
    m_pendingId = id;
    m_client->send(iq);  // serialised and freed
}

void CUserName::SendJidQuery() {
    auto* iq = new gloox::Tag("iq");
    iq->addAttribute("type", "get");
    iq->addAttribute("id", "org1");
    auto* query = new gloox::Tag(iq, "query");
    query->setXmlns(kJidNs);
    AddChild(query, "user", m_account);
    AddChild(query, "encode_user", UrlEncode(m_account));
    AddChild(query, "client_func_version", m_client->funcVersion);
    SendQuery(iq, kJidNs, "org1");
}

void CUserName::SendTokenQuery() {
    std::string jid = Field("jid");
    // The member id is the part before the '@': "anna@corp" gives "anna", and a JID without '@' is
    // used whole. The JID comes from the record, so ParseJidReply must have filled it first.
    const size_t at = jid.find('@');
    const std::string member = at == std::string::npos ? jid : jid.substr(0, at);
    auto* iq = new gloox::Tag("iq");
    iq->addAttribute("type", "get");
    iq->addAttribute("id", "gettoken");
    auto* query = new gloox::Tag(iq, "query");
    query->setXmlns(kTokenNs);
    AddChild(query, "encryType", "1");
    AddChild(query, "user", UrlEncode(m_account));
    AddChild(query, "memberid", member);
    AddChild(query, "password", UrlEncode(m_context.password));
    AddChild(query, "caCertMark", "");
    AddChild(query, "keyNum", "");
    AddChild(query, "smsCode", m_smsCode);
    SendQuery(iq, kTokenNs, "gettoken");
}

void CUserName::SendSmsQuery() {
    auto* iq = new gloox::Tag("iq");
    iq->addAttribute("type", "get");
    iq->addAttribute("id", "org1");
    auto* query = new gloox::Tag(iq, "query");
    query->setXmlns(kSmsNs);
    AddChild(query, "user", UrlEncode(m_account));
    SendQuery(iq, kSmsNs, "org1");
}

void CUserName::HandleRawIq(const gloox::Tag* iq) {
    if (!iq || m_done) return;
    const gloox::TagList& children = iq->children();
    if (children.empty()) return;
    const gloox::Tag* query = children.front();
    const std::string& ns = query->xmlns();
    // Only the answer to the query in flight counts; an error reply is read
    // like a result. A request of the server's is no answer.
    const std::string& type = iq->findAttribute("type");
    if (type != "result" && type != "error") return;
    if (ns != m_pendingNs || iq->findAttribute("id") != m_pendingId) return;
    // Cleared before parsing, because ParseJidReply may send the token query, which sets both
    // anew. Clearing afterwards would wipe them and the token answer would be ignored.
    m_pendingNs.clear();
    m_pendingId.clear();
    if (ns == kJidNs)
        ParseJidReply(query);
    else if (ns == kTokenNs)
        ParseTokenReply(query);
    else if (ns == kSmsNs)
        ParseSmsCodeReply(query);
}

// The test for an empty pending id matters: a missing attribute reads as empty, so an error
// without an id would otherwise match when nothing is awaited.
void CUserName::HandleOtherIqAnswer(const gloox::Tag* iq) {
    // An error reply without our query: the service is not here, so the next
    // address is tried now rather than after the time-out.
    if (m_done || m_pendingId.empty() || iq->findAttribute("type") != "error" ||
        iq->findAttribute("id") != m_pendingId)
        return;
    m_pendingNs.clear();
    m_pendingId.clear();
    m_result = "link-error";
    Finish();
}

// Stores the reply, then passes a series of gates; each one that fails finishes the exchange, and
// only a reply that passes them all leads to the token query.
void CUserName::ParseJidReply(const gloox::Tag* query) {
    std::string jid;
    {
        // Held for the whole loop, hence the direct use of ServerInfoField; SetField would lock
        // the same mutex again. The block closes before the Field calls below.
        std::lock_guard<std::mutex> g(wl::StateMutex());
        wl::LibraryState& state = wl::State();
        for (const gloox::Tag* child : query->children()) {
            const std::string& key = child->name();
            const std::string value = child->cdata();
            if (key == "jid") jid = value;
            // These three keys are kept out of the record here and go to the extra values, so a
            // status seen later in the record comes from the checks below or from the token reply.
            if (key != "status" && key != "token" && key != "left_time") {
                if (std::string* field = wl::ServerInfoField(*m_record, key)) {
                    *field = value;
                    continue;
                }
            }
            state.extraServerInfo[key] = value;
            // Remembered so that ClearReplyValues can erase exactly the extras that replies wrote.
            state.replyExtraKeys.insert(key);
        }
    }
    // Provisional: a failed gate or token reply replaces it with an error word, and a connection
    // lost before the token answer makes it "link-error".
    m_result = jid;

    char addressKey[1024];
    // The key uses the address as typed, not the one connected to: "srv" with port 5222 gives
    // "srv:5222". Longer text is cut at 1023 characters.
    std::snprintf(addressKey, sizeof addressKey, "%s:%d", m_context.typedIp.c_str(), m_port);

    // A missing or non-numeric version reads as 0 and so ends here too, with the JID as a
    // successful outcome.
    if (wl::ReadNumber(Field("func_version")) < 2) {
        Finish();
        return;
    }
    if (Field("sms_code") == "true" && m_smsCode.empty()) {
        m_result = "error";
        SetField("status", "215");
        Finish();
        return;
    }
    // The first login at an address whose server asks for a verification
    // code fails with 9 and marks the address; the next one goes on.
    const std::string cached = GetAddressConfig(addressKey, "has_captcha");
    if (Field("verify_code") == "true") {
        if (cached != "1") {
            wl::SetAddressConfigItem(addressKey, "has_captcha", "1");
            m_result = "error";
            SetField("status", "9");
            Finish();
            return;
        }
    } else {
        // Resetting the mark means that if the server starts asking for a code again, the next
        // login fails once with 9 as before.
        wl::SetAddressConfigItem(addressKey, "has_captcha", "0");
    }

    // Without an auth type no token is requested, and the JID alone is the outcome.
    if (Field("auth_type").empty()) {
        Finish();
        return;
    }
    if (!m_client->tlsActive()) {
        // The token query carries the typed password.
        SELF_TRACE(2, "CUserName_token_query_needs_tls");
        // Finish only raises a flag that Connect reads after this callback returns, so setting
        // m_result afterwards still takes effect.
        Finish();
        m_result = "link-error";
        return;
    }
    SendTokenQuery();
}

// On success m_result keeps the JID from the first reply. A reply without a status leaves the
// record's old value, and an empty one counts as failure because it is not "0".
void CUserName::ParseTokenReply(const gloox::Tag* query) {
    for (const gloox::Tag* child : query->children()) {
        const std::string& key = child->name();
        if (key == "status" || key == "token" || key == "left_time") SetField(key, child->cdata());
    }
    if (Field("status") != "0") m_result = "error";
    Finish();
}

void CUserName::ParseSmsCodeReply(const gloox::Tag* query) {
    for (const gloox::Tag* child : query->children())
        if (child->name() == "status") SetField("status", child->cdata());
    if (Field("status") != "0") m_result = "error";
    Finish();
}

}  // namespace

namespace wl {

// The flag is never reset, so a control serves one probe. The lock is held across stop(), which
// makes Detach wait and keeps the client alive for the call.
void ProbeControl::Cancel() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_cancelled.store(true);
    if (m_client) m_client->stop();
}

void ProbeControl::Attach(WlClient* client) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_client = client;
}

void ProbeControl::Detach() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_client = nullptr;
}

std::string GetUserJid(int port, ServerInfoRecord* record, const std::string& address, const std::string& loginName,
                       const std::string& smsCode, const AccountContext& context) {
    CUserName user(record, loginName, smsCode, "GetUserJid", context);
    return user.Connect(port, address);
}

// Passes no SMS code; the operation name is what makes onConnect choose the SMS query instead of
// the JID query.
std::string SendMSCapt(int port, ServerInfoRecord* record, const std::string& address, const std::string& smsAccount,
                       const AccountContext& context) {
    CUserName user(record, smsAccount, std::string(), "SendMSCapt", context);
    return user.Connect(port, address);
}

// "12ab" gives 12 and "" gives 0. "3000000000" gives 2147483647, since strtol itself saturates
// where long is too narrow and the clamp covers the rest.
int ReadNumber(const std::string& text) {
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    return static_cast<int>(value);
}

void ClearReplyValues() {
    std::lock_guard<std::mutex> g(StateMutex());
    *ServerInfo() = ServerInfoRecord();
    LibraryState& state = State();
    // Extra values whose keys no reply wrote stay in place.
    for (const std::string& key : state.replyExtraKeys) state.extraServerInfo.erase(key);
    state.replyExtraKeys.clear();
}

}  // namespace wl
