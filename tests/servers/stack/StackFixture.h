// The whole company on loopback for end-to-end tests and benchmarks: prosody
// with every test module (accounts, organisation, settings, administration,
// groups, chat, notices, transfer addresses, friends, photos), the HTTP test
// server (transfers mirrored, any other route scriptable) and dovecot (one
// mailbox per account), each in a temporary folder on free ports, seeded
// from one generated organisation. Every server is stopped by pid.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DovecotFixture.h"
#include "HttpFixture.h"
#include "OrgGenerator.h"
#include "ProsodyFixture.h"

class TestPeer;

class TestStack {
public:
    struct Options {
        int members = 200;     // people in the organisation
        int accounts = 2;      // the first people get an account, a mailbox, own rows and friends
        int friends = -1;      // of these, the first ones are one another's friends (-1: all)
        int seeded = -1;       // of these, the first ones are in the seeded groups and roam their mailbox (-1: all)
        bool readableNames = false;  // readable people and logins (the demo) instead of "alice", "m1", ...
        uint32_t seed = 7;
        bool dovecot = true;
        // Each account's mailbox as a roamed mail account of its settings
        // (IMAP over TLS; a client takes it from its next start on).
        bool roamMail = false;
        std::string password = "open sesame!";  // what the user types
        std::string funcVersion = "3";  // the server's feature level ("func_version")
        bool announce = false;  // the group service pushes group changes to the members
        int xmppPort = 0;       // the XMPP server's port (0: a free one)
        // The HTTP server's and the mail server's ports (0: free ones).
        int httpPort = 0;
        int imapPort = 0, imapsPort = 0, pop3Port = 0, pop3sPort = 0;
    };

    TestStack();
    explicit TestStack(const Options& options);
    ~TestStack();
    TestStack(const TestStack&) = delete;
    TestStack& operator=(const TestStack&) = delete;

    // Starts every server and seeds it; false with the reason in error().
    bool Start();
    void Stop();

    const Options& options() const { return m_options; }
    const orgtest::Org& org() const { return m_org; }
    // Login names of the accounts, in order ("alice" first, then "m1",
    // "m2", ... or, with readable names, the people's own logins).
    const std::vector<std::string>& accounts() const { return m_accounts; }
    std::string Jid(const std::string& account) const { return account + "@localhost"; }
    // The member row (main post) of an account.
    const orgtest::Member* MemberOf(const std::string& account) const;
    // The two seeded groups (bare JIDs on the group component) and their names.
    const std::vector<std::string>& groups() const { return m_groups; }
    static std::string GroupName(size_t index);

    ProsodyServer& prosody() { return *m_prosody; }
    HttpTestServer& http() { return *m_http; }
    DovecotServer* dovecot() { return m_dovecot.get(); }
    int xmppPort() const;
    // The CA a client must trust for the XMPP server ("localhost").
    std::string caFile() const;
    const std::string& folder() const { return m_dir; }
    const std::string& error() const { return m_error; }

    // An IQ of the control account (urn:vantro:test and the like); the
    // answer's XML, "" on time-out (timeoutMs).
    std::string Control(const std::string& to, const std::string& type, const std::string& child,
                        int timeoutMs = 30000);
    // The server hands a message stanza to one session (full JID), or to
    // every session of a bare JID, with the chosen sender, as the company's
    // servers push theirs.
    bool Deliver(const std::string& to, const std::string& from, const std::string& message);
    // Restarts prosody on the same port after a kill (the accounts and the
    // organisation are seeded again).
    bool RestartProsody();
    // Stops prosody as an administrator does (SIGTERM: it closes every
    // stream with its shutdown error); StartProsodyAgain starts it on the
    // same port and data and seeds the organisation again.
    void StopProsody();
    bool StartProsodyAgain();
    // What the server keeps as a login's password: the digest the client
    // derives from the typed one; another XMPP client logs in with it.
    std::string PasswordDigest(const std::string& login) const;
    // One more XMPP account (that digest) for a person of the directory,
    // without rows of its own or a mailbox: another client's login.
    bool AddAccount(const std::string& login);

    static constexpr const char* kControlAccount = "stackctl";

private:
    bool StartProsody();
    bool Seed();

    Options m_options;
    std::string m_dir;
    std::string m_error;
    orgtest::Org m_org;
    std::vector<std::string> m_accounts;
    std::vector<std::string> m_groups;
    std::unique_ptr<ProsodyServer> m_prosody;
    std::unique_ptr<HttpTestServer> m_http;
    std::unique_ptr<DovecotServer> m_dovecot;
    std::unique_ptr<TestPeer> m_control;
    int m_requests = 0;
};
