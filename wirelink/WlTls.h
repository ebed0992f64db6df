// TLS of the session's client over GnuTLS. gloox's own TLSDefault of the
// Debian build frees its TLS session twice after a failed handshake and never
// frees its credentials (the whole trust store, once per connection attempt);
// this one verifies the chain and the host name and owns what it allocates.
#pragma once

#include <gloox/tlsbase.h>
#include <gnutls/gnutls.h>

#include <string>

class WlTls : public gloox::TLSBase {
public:
    // expectedName: the name the server's certificate must carry.
    WlTls(gloox::TLSHandler* handler, const std::string& expectedName);
    ~WlTls() override;
    WlTls(const WlTls&) = delete;
    WlTls& operator=(const WlTls&) = delete;

    bool init(const std::string& clientKey = gloox::EmptyString, const std::string& clientCerts = gloox::EmptyString,
              const gloox::StringList& cacerts = gloox::StringList()) override;
    bool encrypt(const std::string& data) override;
    int decrypt(const std::string& data) override;
    void cleanup() override;
    bool handshake() override;
    // Trust: the system store plus these PEM files.
    void setCACerts(const gloox::StringList& cacerts) override;
    void setClientCert(const std::string&, const std::string&) override {}
    // True once the secured stream failed (a record that does not decrypt,
    // bytes that are no record, the peer's close): nothing more will come
    // through, so the connection must end.
    bool broken() const { return m_broken; }

private:
    bool Start();
    void Release();
    void Verify();
    void Drain();
    static ssize_t Push(gnutls_transport_ptr_t self, const void* data, size_t length);
    static ssize_t Pull(gnutls_transport_ptr_t self, void* data, size_t length);

    gnutls_session_t m_session = nullptr;
    gnutls_certificate_credentials_t m_credentials = nullptr;
    std::string m_incoming;  // ciphertext not yet read by GnuTLS
    int m_busy = 0;          // depth of calls that use the session
    bool m_releasePending = false;
    bool m_broken = false;
};
