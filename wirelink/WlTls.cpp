/*
 * Runs TLS over GnuTLS without touching a socket: ciphertext from the peer arrives through
 * decrypt, and Push hands outgoing ciphertext to the handler. handshake creates the session on
 * demand, and decrypt resumes an unfinished handshake, then drains plaintext to the handler.
 * Handler callbacks may call back into this object, so m_busy counts the calls in progress and
 * freeing the session waits until the outermost one ends.
 */
#include "WlTls.h"

#include <cerrno>

WlTls::WlTls(gloox::TLSHandler* handler, const std::string& expectedName) : gloox::TLSBase(handler, expectedName) {
    m_certInfo = gloox::CertInfo();
}

WlTls::~WlTls() {
    m_busy = 0;
    // The session goes before the credentials because it still refers to them.
    Release();
    if (m_credentials) gnutls_certificate_free_credentials(m_credentials);
}

bool WlTls::init(const std::string&, const std::string&, const gloox::StringList& cacerts) {
    // An empty list keeps the files set earlier, whereas setCACerts replaces them even with
    // nothing. Either must come before the first Start, which loads the credentials once.
    if (!cacerts.empty()) m_cacerts = cacerts;
    m_valid = true;
    return true;
}

void WlTls::setCACerts(const gloox::StringList& cacerts) {
    m_cacerts = cacerts;
}

bool WlTls::Start() {
    // A handshake takes several calls, and each must continue the same session.
    if (m_session) return true;
    if (!m_credentials) {
        // Loaded only when a handshake starts: a refused connection costs nothing.
        if (gnutls_certificate_allocate_credentials(&m_credentials) < 0) {
            m_credentials = nullptr;
            return false;
        }
        gnutls_certificate_set_x509_system_trust(m_credentials);
        for (const std::string& file : m_cacerts)
            gnutls_certificate_set_x509_trust_file(m_credentials, file.c_str(), GNUTLS_X509_FMT_PEM);
    }
    if (gnutls_init(&m_session, GNUTLS_CLIENT) < 0) {
        m_session = nullptr;
        return false;
    }
    gnutls_set_default_priority(m_session);
    gnutls_credentials_set(m_session, GNUTLS_CRD_CERTIFICATE, m_credentials);
    if (!m_server.empty()) gnutls_server_name_set(m_session, GNUTLS_NAME_DNS, m_server.data(), m_server.size());
    gnutls_transport_set_ptr(m_session, this);
    gnutls_transport_set_push_function(m_session, Push);
    gnutls_transport_set_pull_function(m_session, Pull);
    return true;
}

// Credentials stay loaded for the next session. Leftover ciphertext is dropped, since a new
// session could not read bytes meant for the old one.
void WlTls::Release() {
    if (m_session) gnutls_deinit(m_session);
    m_session = nullptr;
    m_secure = false;
    m_releasePending = false;
    m_broken = false;
    m_incoming.clear();
}

void WlTls::cleanup() {
    // Called by the client's disconnect, which may run inside one of our own
    // calls (a handler reacting to decrypted data): the session goes once
    // that call has unwound.
    if (m_busy > 0) {
        m_releasePending = true;
        // Makes encrypt refuse at once, though the session still exists.
        m_secure = false;
        return;
    }
    Release();
}

bool WlTls::handshake() {
    if (!m_handler) return false;
    if (m_secure) return true;
    ++m_busy;
    bool result = true;
    if (!Start()) {
        m_valid = false;
        m_handler->handleHandshakeResult(this, false, m_certInfo);
        result = false;
    } else {
        // Pull never waits, so this returns a non-fatal "again" when input runs out. Nothing is
        // reported then; the result stays true and the next decrypt carries on.
        const int rc = gnutls_handshake(m_session);
        if (rc < 0 && gnutls_error_is_fatal(rc)) {
            m_valid = false;
            m_handler->handleHandshakeResult(this, false, m_certInfo);
            result = false;
        } else if (rc == GNUTLS_E_SUCCESS) {
            // Set before the callback so that the handler can already encrypt from inside it. The
            // true passed there only means the handshake finished; the verdict on the certificate
            // is in m_certInfo.status.
            m_secure = true;
            Verify();
            m_handler->handleHandshakeResult(this, true, m_certInfo);
        }
    }
    // When called from decrypt the count is still 1 here, so the release is left to decrypt.
    if (--m_busy == 0 && m_releasePending) Release();
    return result;
}

int WlTls::decrypt(const std::string& data) {
    if (!m_session || m_releasePending) return 0;
    m_incoming += data;
    ++m_busy;
    if (!m_secure) handshake();
    // One chunk may hold the end of the handshake and the first data records, so draining follows
    // directly.
    if (m_secure && !m_releasePending) Drain();
    if (--m_busy == 0 && m_releasePending) Release();
    return static_cast<int>(data.size());
}

void WlTls::Drain() {
    char buffer[16384];
    while (!m_releasePending && m_session) {
        const size_t before = m_incoming.size();
        const ssize_t n = gnutls_record_recv(m_session, buffer, sizeof buffer);
        if (n > 0) {
            m_handler->handleDecryptedData(this, std::string(buffer, static_cast<size_t>(n)));
            continue;
        }
        // A post-handshake message (a TLS 1.3 session ticket) also ends in
        // "again": go on while the records before us are being consumed.
        if (n == 0 || gnutls_error_is_fatal(static_cast<int>(n))) {
            // The peer's close_notify, or a fatal error: no TCP close need
            // follow, and the session must not sit on a dead stream.
            m_broken = true;
            break;
        }
        if (gnutls_record_check_pending(m_session) > 0) continue;
        // If 300 bytes were buffered and a ticket took 250, the 50 left are tried again; at 0 the
        // loop ends.
        if (m_incoming.empty() || m_incoming.size() == before) break;  // needs more data
    }
}

bool WlTls::encrypt(const std::string& data) {
    if (!m_session || !m_secure || m_releasePending) return false;
    ++m_busy;
    bool ok = true;
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = gnutls_record_send(m_session, data.data() + sent, data.size() - sent);
        if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;  // Push never blocks
        if (n < 0) {
            if (gnutls_error_is_fatal(static_cast<int>(n))) m_broken = true;
            ok = false;
            break;
        }
        // One call sends at most one record. With a limit of 16384 bytes, 40000 go out as 16384,
        // 16384 and 7232.
        sent += static_cast<size_t>(n);
    }
    if (--m_busy == 0 && m_releasePending) Release();
    return ok;
}

void WlTls::Verify() {
    m_certInfo = gloox::CertInfo();
    unsigned int status = 0;
    const int rc = gnutls_certificate_verify_peers3(m_session, m_server.empty() ? nullptr : m_server.c_str(), &status);
    int s = gloox::CertOk;
    // A failed check can leave status at 0, so rc alone must also mark the certificate invalid.
    if (rc < 0 || (status & GNUTLS_CERT_INVALID)) s |= gloox::CertInvalid;
    if (status & GNUTLS_CERT_SIGNER_NOT_FOUND) s |= gloox::CertSignerUnknown;
    if (status & GNUTLS_CERT_REVOKED) s |= gloox::CertRevoked;
    if (status & GNUTLS_CERT_EXPIRED) s |= gloox::CertExpired;
    if (status & GNUTLS_CERT_NOT_ACTIVATED) s |= gloox::CertNotActive;
    if (status & GNUTLS_CERT_UNEXPECTED_OWNER) s |= gloox::CertWrongPeer;
    if (status & GNUTLS_CERT_SIGNER_NOT_CA) s |= gloox::CertSignerNotCa;
    if (m_server.empty()) s |= gloox::CertWrongPeer;  // no name, no verification
    m_certInfo.status = s;
    m_certInfo.chain = s == gloox::CertOk;
    m_certInfo.server = m_server;
    // The name functions return null for unknown values, which a std::string cannot be assigned.
    if (const char* name = gnutls_protocol_get_name(gnutls_protocol_get_version(m_session))) m_certInfo.protocol = name;
    if (const char* name = gnutls_cipher_get_name(gnutls_cipher_get(m_session))) m_certInfo.cipher = name;
    if (const char* name = gnutls_mac_get_name(gnutls_mac_get(m_session))) m_certInfo.mac = name;
}

ssize_t WlTls::Push(gnutls_transport_ptr_t self, const void* data, size_t length) {
    auto* tls = static_cast<WlTls*>(self);
    if (tls->m_handler) tls->m_handler->handleEncryptedData(tls, std::string(static_cast<const char*>(data), length));
    return static_cast<ssize_t>(length);
}

ssize_t WlTls::Pull(gnutls_transport_ptr_t self, void* data, size_t length) {
    auto* tls = static_cast<WlTls*>(self);
    if (tls->m_incoming.empty()) {
        // GnuTLS reads this as "try later"; returning 0 would mean the stream had ended.
        gnutls_transport_set_errno(tls->m_session, EAGAIN);
        return -1;
    }
    // A short read is fine: asked for 5 bytes with 3 buffered, it gives 3, and the next call
    // reports EAGAIN.
    const size_t n = length < tls->m_incoming.size() ? length : tls->m_incoming.size();
    tls->m_incoming.copy(static_cast<char*>(data), n);
    tls->m_incoming.erase(0, n);
    return static_cast<ssize_t>(n);
}
