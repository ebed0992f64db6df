// A thin mail layer of our own over VMime: POP3 and IMAP clients that
// fetch whole messages and a parser for one fetched message. Nothing of
// VMime shows here (its header names shadow ours). Every failure is a
// mailkit::Error. Connections verify the certificate chain, its validity
// and the host name as typed against the system roots plus the process-wide
// optional CA file; plain text is used only when AllowPlainText is set.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#define MAILKIT_API __attribute__((visibility("default")))

namespace mailkit {

class MAILKIT_API Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One message that cannot be read (the connection itself is fine).
class MAILKIT_API MessageError : public Error {
public:
    using Error::Error;
};

// Process-wide layer settings.
// Milliseconds without progress after which an operation is abandoned
// (30000 by default; 0 or less puts the default back).
MAILKIT_API void SetTimeoutMs(int ms);
MAILKIT_API int TimeoutMs();
// Accounts without implicit TLS normally require STARTTLS; with this set a
// server that offers none is spoken to in plain text (loopback tests).
MAILKIT_API void SetAllowPlainText(bool allow);
MAILKIT_API bool AllowPlainText();
// Where protocol trace lines go (credentials are masked); null: nowhere.
using TraceSink = void (*)(const std::string& line);
MAILKIT_API void SetTraceSink(TraceSink sink);

// The port as typed: a number from 1 to 65535, else 0 (the protocol's
// standard port).
MAILKIT_API int ParsePort(const std::string& text);

// An owning pointer to what the clients hand out.
template <class T>
using GuardPtr = std::unique_ptr<T>;

// Bytes that are overwritten with zeros when they go.
class MAILKIT_API SecretBuffer {
public:
    SecretBuffer() = default;
    ~SecretBuffer() { Wipe(); }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    void Assign(const std::string& text);
    void Wipe();
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

// One fetched message, parsed locally. Texts are UTF-8.
class MAILKIT_API cEmailParser {
public:
    // raw: the whole message as the server sent it.
    cEmailParser(const std::string& raw, const std::string& uid);
    ~cEmailParser();
    cEmailParser(const cEmailParser&) = delete;
    cEmailParser& operator=(const cEmailParser&) = delete;

    const std::string& GetUid() const { return m_uid; }
    // False without a From address.
    bool GetFrom(std::string& address, std::string& name) const;
    // Every recipient of the field in order (groups opened), with its name
    // at the same position ("" when it has none).
    void GetTo(std::vector<std::string>& addresses, std::vector<std::string>& names) const;
    void GetCc(std::vector<std::string>& addresses, std::vector<std::string>& names) const;
    std::string GetSubject() const;
    // The fields as written in the header; false when there is no Date.
    bool GetDate(int& year, int& month, int& day, int& hour, int& minute, int& second) const;
    // Writes the HTML part, converted to UTF-8, to a new file at path
    // (created exclusively). 1 written, 0 no HTML part, -1 the file could
    // not be created or written.
    int WriteHtml(const std::string& path) const;
    // The HTML part converted to UTF-8; false when there is none.
    bool GetHtml(std::string& utf8) const;
    // The embedded objects of the HTML part by index; false past the last.
    bool GetEmbeddedObject(size_t index, std::string& contentId, std::string& mimeType, std::string& bytes,
                           std::string& htmlCharset) const;
    size_t GetAttachmentCount() const;
    bool GetAttachment(size_t index, std::string& fileName, std::string& mimeType, std::string& bytes) const;

private:
    void Parse(const std::string& raw);
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_uid;
};

struct ClientImpl;

// POP3 (implicit TLS when tls, else STARTTLS). Nothing happens on the
// network until the first call that needs it.
class MAILKIT_API cPop3 {
public:
    cPop3(const std::string& host, int port, bool tls);
    ~cPop3();
    cPop3(const cPop3&) = delete;
    cPop3& operator=(const cPop3&) = delete;

    void SetLogin(const std::string& user, const std::string& password);
    // Lets go of the folder, store and connection; never throws.
    void Close();
    // Connects and logs in when needed.
    int GetEmailCount();
    // The UIDL list: entry i is the id of message i + 1.
    std::vector<std::string> GetUidList();
    // Message index + 1, fetched whole; null when out of range.
    GuardPtr<cEmailParser> GetEmail(int index);

private:
    void Open();
    std::unique_ptr<ClientImpl> m_client;
    std::vector<std::string> m_uids;
};

// IMAP (implicit TLS when tls, else STARTTLS).
class MAILKIT_API cImap {
public:
    cImap(const std::string& host, int port, bool tls);
    ~cImap();
    cImap(const cImap&) = delete;
    cImap& operator=(const cImap&) = delete;

    void SetLogin(const std::string& user, const std::string& password);
    void Close();
    // Connects when needed; fills the folder names (the whole tree).
    bool GetFolders(std::vector<std::string>& names);
    bool SelectFolder(const std::string& name);
    // UIDs of the unseen messages of the open folder ("INBOX" opened first
    // when none is), in message order.
    std::vector<std::string> SearchUnseen();
    // The message with this UID, fetched whole without setting \Seen;
    // null when there is none.
    GuardPtr<cEmailParser> GetEmail(const std::string& uid);
    void MarkSeen(const std::string& uid);

private:
    void Open();
    std::unique_ptr<ClientImpl> m_client;
};

}  // namespace mailkit
