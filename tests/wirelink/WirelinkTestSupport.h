// Test helpers for the session library: a second XMPP client driven by the
// test thread, a recorder of link states (callback and hook), and the set-up
// of a session against a loopback server.
#pragma once

#include <gloox/client.h>
#include <gloox/connectionlistener.h>
#include <gloox/tag.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A stock gloox client, pumped by the test thread, that keeps a copy of every
// element it receives.
class TestPeer : public gloox::Client, public gloox::ConnectionListener {
public:
    TestPeer(const std::string& user, const std::string& password, int port, const std::string& resource = "peer");
    ~TestPeer() override;

    // Connects and pumps until the session is up; false on a disconnect.
    bool Login(int ms = 15000);
    void SendXml(const std::string& xml) { gloox::ClientBase::send(xml); }
    // Pumps until an element received from now on (or earlier, when
    // includeEarlier) satisfies pred; its XML, or "" after ms.
    std::string WaitFor(const std::function<bool(const gloox::Tag*)>& pred, int ms = 15000,
                        bool includeEarlier = true);
    // Sends an IQ with this id and waits for the answer with the same id.
    std::string Request(const std::string& xml, const std::string& id, int ms = 15000);
    // Pumps for about ms.
    void Pump(int ms);
    // A round trip to fullJid: everything that client had to answer the
    // server before (its disco answers) is on the server once this returns.
    bool Settle(const std::string& fullJid);

    bool connected = false;
    bool disconnected = false;
    gloox::ConnectionError lastError = gloox::ConnNoError;

    void handleTag(gloox::Tag* tag) override;
    void onConnect() override { connected = true; }
    void onDisconnect(gloox::ConnectionError e) override {
        disconnected = true;
        lastError = e;
    }
    bool onTLSConnect(const gloox::CertInfo&) override { return true; }

private:
    std::vector<std::unique_ptr<gloox::Tag>> m_received;
    int m_settles = 0;
};

// One element parsed from XML text (a stanza a peer kept, say); null when
// the text holds none.
std::unique_ptr<gloox::Tag> ParseTag(const std::string& xml);

// Link states from both roads: the link-status callback ("callback") and
// the hook event "linkstatus" ("hook").
struct LinkEvent {
    std::string road;
    std::string word;
    std::string detail;             // the text of "pwderror", "ip" and "SMSCapt"
    const void* pointer = nullptr;  // the detail or hook context as given
    // "link_ok" and "link_q7error": the record's jid and status, read during
    // the call (the record lives for the call only).
    std::string recordJid;
    std::string recordStatus;
};

class LinkRecorder {
public:
    static LinkRecorder& Get();
    // Registers the callback and the hook handler (once per process).
    void Install();
    void Clear();
    bool WaitFor(const std::string& road, const std::string& word, int ms = 15000, size_t count = 1);
    size_t Count(const std::string& road, const std::string& word);
    std::vector<LinkEvent> Events();
    std::string Describe();

    void Add(const LinkEvent& e);
    // Runs on the raising thread for every callback word, before it is
    // recorded (empty: none).
    void SetCallbackObserver(std::function<void(const std::string& word)> observer);
    std::function<void(const std::string& word)> CallbackObserver();

private:
    std::function<void(const std::string& word)> m_observer;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<LinkEvent> m_events;
    bool m_installed = false;
};

// Counts the retry waits and their lengths.
class RetryObserver {
public:
    void Record(int ms);
    bool WaitForCount(size_t n, int ms = 15000);
    std::vector<int> Waits();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<int> m_waits;
};

// A TCP relay on loopback in front of a server. Silence(true) makes the
// link go quiet without closing anything: nothing more is read, forwarded
// or accepted (what either side writes waits in the kernel, as it would for
// a route that drops every packet while TCP keeps trying); Silence(false)
// lets it all flow again, new connections included.
class SilentRelay {
public:
    explicit SilentRelay(int target);
    ~SilentRelay();
    SilentRelay(const SilentRelay&) = delete;
    SilentRelay& operator=(const SilentRelay&) = delete;
    int port() const { return m_port; }
    void Silence(bool on);
    // Connections accepted so far.
    int Accepted() const { return m_accepted.load(); }

private:
    void Run();
    void Wake();
    int Connect() const;

    int m_target;
    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_silent{false};
    std::atomic<int> m_accepted{0};
    std::vector<std::pair<int, int>> m_pairs;  // relay thread only
    std::thread m_thread;
};

// Fast timing for tests: short receive period and the given retry table;
// retry waits are reported to observer.
void UseTestTiming(RetryObserver* observer, std::vector<int> retryDelaysMs = {20});

// The login values the probe would have stored: the session logs in to
// 127.0.0.1:port as jid. authType "2" uses token as the password.
void ConfigureSession(int port, const std::string& jid, const std::string& loginName, const std::string& typedPassword,
                      const std::string& token, const std::string& authType);

// Points XDG_DATA_HOME (and HOME) at a fresh temporary folder.
std::string UseTemporaryDataHome();
