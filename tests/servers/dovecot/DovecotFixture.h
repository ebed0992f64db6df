// A dovecot of its own for a test: a temporary folder, free loopback ports
// for IMAP, IMAPS, POP3 and POP3S, certificates made with openssl, users in a
// passwd file, maildir mailboxes written by the test; started in the
// foreground and stopped by its master pid. Only loopback is ever used.
//
// Certificates: a test CA; the server's for "localhost" and 127.0.0.1 (on
// 127.0.0.1); one for "wrong.example" from the same CA, presented on
// 127.0.0.2; and an unrelated CA that signed nothing the server shows.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

class DovecotServer {
public:
    struct Options {
        // Lets clients log in without TLS (the plain-text test).
        bool plaintextAuth = false;
        // Ports to listen on (0: a free one of the moment).
        int imapPort = 0, imapsPort = 0, pop3Port = 0, pop3sPort = 0;
    };

    DovecotServer();
    explicit DovecotServer(const Options& options);
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    // Before Start: the account and its password.
    bool AddUser(const std::string& user, const std::string& password);
    bool Start();
    void Stop();
    bool Running() const { return m_pid > 0; }

    int imapPort() const { return m_imap; }
    int imapsPort() const { return m_imaps; }
    int pop3Port() const { return m_pop3; }
    int pop3sPort() const { return m_pop3s; }
    const std::string& folder() const { return m_dir; }
    std::string caFile() const { return m_dir + "/ca.pem"; }
    std::string unrelatedCaFile() const { return m_dir + "/other-ca.pem"; }
    const std::string& error() const { return m_error; }
    std::string Log() const;

    // Delivers a message into the user's INBOX as a new maildir file;
    // false when it cannot be written.
    bool Deliver(const std::string& user, const std::string& message);
    // Empties the user's mailbox (server running or not: doveadm expunge).
    bool Clear(const std::string& user);
    // UID -> whether \Seen is set, for every message of the INBOX.
    std::map<std::string, bool> SeenFlags(const std::string& user);
    // Clears \Seen on every message.
    bool ResetSeen(const std::string& user);

private:
    bool MakeCertificates();
    bool WriteConfig();
    bool WaitForPorts(int ms);
    int Doveadm(const std::vector<std::string>& args, std::string* output);

    Options m_options;
    std::string m_dir;
    std::string m_config;
    std::string m_error;
    int m_imap = 0, m_imaps = 0, m_pop3 = 0, m_pop3s = 0;
    uid_t m_mailUid = 0;
    gid_t m_mailGid = 0;
    unsigned m_delivered = 0;
    pid_t m_pid = -1;
};

// A listener on 127.0.0.1 that accepts connections and never answers.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};
