// The account service's queries on a short connection that does not log in:
// the user's JID and the server's rules, a login token, an SMS code.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "WirelinkInternal.h"

class WlClient;

namespace wl {

// Cancels one probe from any thread: wakes the connection in progress.
class ProbeControl {
public:
    void Cancel();
    bool Cancelled() const { return m_cancelled.load(); }
    // The connection that a Cancel wakes; detach before it goes.
    void Attach(WlClient* client);
    void Detach();

private:
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    WlClient* m_client = nullptr;  // under m_mutex
};

// What one probe's connections share.
struct AccountContext {
    ProbeControl* control = nullptr;
    int timeoutMs = 30000;  // per connection, from its start to the last answer
    WlTlsSettings tls;
    std::string typedIp;   // the address entry of jy.cfg is typedIp:port
    std::string password;  // as typed; only ever sent over TLS
};

// Outcome: the JID (possibly empty), "error", "link-error",
// "system_updatedate", "server_up_date" or "certificate-error" (the server's
// certificate was refused). Replies fill the record.
std::string GetUserJid(int port, ServerInfoRecord* record, const std::string& address, const std::string& loginName,
                       const std::string& smsCode, const AccountContext& context);
// Outcome: empty when the service accepted, else as above.
std::string SendMSCapt(int port, ServerInfoRecord* record, const std::string& address, const std::string& smsAccount,
                       const AccountContext& context);

// Empties every record field and the extra values that replies wrote.
void ClearReplyValues();

// A number as the C library's atoi reads it (0 without leading digits),
// clamped to the int range.
int ReadNumber(const std::string& text);

}  // namespace wl
