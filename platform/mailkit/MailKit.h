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
    // What went wrong, as far as the user can act on it.
    enum class Reason {
        Other,
        Connect,   // no connection, or no answer within the time-out
        Security,  // TLS refused, or the certificate not trusted
        Login,     // the server refused the login name or password
    };
    explicit Error(const std::string& what, Reason reason = Reason::Other)
        : std::runtime_error(what), m_reason(reason) {}
    Reason reason() const { return m_reason; }
    // "login", "connect", "security" or "other".
    const char* ReasonWord() const;

private:
    Reason m_reason;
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

// ---------------------------------------------------------------- charsets
// Mail text to UTF-8, converted once. declared: the charset the mail names
// for the text ("" or "us-ascii" when it names none, as VMime reports raw
// 8-bit text); hint: a charset the text itself names (an HTML meta tag).
// Declared text that is not valid in its charset, and undeclared 8-bit
// text, is UTF-8 when it is valid UTF-8, else in hint, else by what it can
// be: in legacy when that names a charset other than a Chinese one (a
// setting); Chinese when it reads as Chinese text in legacy's Chinese
// charset (GB18030 or Big5-HKSCS) or in GB18030, whatever the interface
// language; else windows-1252. Bytes that fit none become U+FFFD. Labels
// are read as mail programs write them: "gb2312" and "gbk" as GB18030,
// "iso-8859-1" as windows-1252, "big5" as Big5-HKSCS.
MAILKIT_API std::string DecodeText(const std::string& bytes, const std::string& declared,
                                   const std::string& hint, const std::string& legacy);
// Whether iconv converts from the charset (by the label rules above).
MAILKIT_API bool KnownCharset(const std::string& label);
MAILKIT_API bool IsValidUtf8(const std::string& bytes);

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
    enum class Body { None, Html, Plain };

    // One text part to show.
    struct TextPart {
        Body kind = Body::Plain;
        std::string utf8;
        // 0: the mail's own text; n: the text of the n-th forwarded message.
        size_t forwarded = 0;
    };

    // raw: the whole message as the server sent it.
    cEmailParser(const std::string& raw, const std::string& uid);
    ~cEmailParser();
    cEmailParser(const cEmailParser&) = delete;
    cEmailParser& operator=(const cEmailParser&) = delete;

    const std::string& GetUid() const { return m_uid; }
    // The charset of undeclared 8-bit text that is not UTF-8 (headers and
    // bodies alike), as DecodeText takes it; "" (by what the text can be)
    // unless set.
    void SetLegacyCharset(const std::string& charset) { m_legacy = charset; }
    // False without a From address.
    bool GetFrom(std::string& address, std::string& name) const;
    // Every recipient of the field in order (groups opened), with its name
    // at the same position ("" when it has none).
    void GetTo(std::vector<std::string>& addresses, std::vector<std::string>& names) const;
    void GetCc(std::vector<std::string>& addresses, std::vector<std::string>& names) const;
    std::string GetSubject() const;
    // The fields as written in the header; false when there is no Date.
    bool GetDate(int& year, int& month, int& day, int& hour, int& minute, int& second) const;
    // Every text part the mail shows, in the order it carries them: text
    // before and after attachments, footers in parts of their own, plain
    // and HTML side by side; of a multipart/alternative its HTML part,
    // else its plain part. Then the text of each forwarded message
    // (message/rfc822) in turn. Empty when the mail has no text.
    std::vector<TextPart> GetTextParts() const;
    // The sender and subject of the n-th forwarded message (1 the first);
    // false when there is none.
    bool GetForwarded(size_t n, std::string& address, std::string& name, std::string& subject) const;
    // The objects the HTML parts show by content id ("cid:"), by index;
    // false past the last.
    bool GetEmbeddedObject(size_t index, std::string& contentId, std::string& mimeType, std::string& bytes,
                           std::string& htmlCharset) const;
    // Every attachment in order, forwarded messages among them whole. The
    // name in UTF-8 (RFC 2231 and RFC 2047 forms decoded); a part without
    // one is named after its type: "attachment-1.pdf", "forwarded-1.eml".
    size_t GetAttachmentCount() const;
    bool GetAttachment(size_t index, std::string& fileName, std::string& mimeType, std::string& bytes) const;

private:
    cEmailParser(const std::string& raw, const std::string& uid, const std::string& legacy, int depth);
    void Parse(const std::string& raw);
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_uid;
    std::string m_legacy;
    int m_depth = 0;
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

    // A login the server refuses that is a mail address is tried once more
    // as the address's local part (servers that want "wang" for
    // "wang@example.com"); the one that worked is kept for this client.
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
