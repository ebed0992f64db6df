// The session task: one per wirelink_start; each connection attempt builds a
// new client, receives until the link fails or a stop is asked for, and turns
// the disconnect into a link-state word.
#pragma once

#include <gloox/connectionlistener.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "WirelinkInternal.h"

class CGlooxTask : public gloox::ConnectionListener, public wl::RegistrySink {
public:
    CGlooxTask() = default;
    ~CGlooxTask() override = default;
    CGlooxTask(const CGlooxTask&) = delete;
    CGlooxTask& operator=(const CGlooxTask&) = delete;

    // One attempt, on the session thread; returns the link-state word.
    std::string Run(int port, const std::string& address, const std::string& jid, const std::string& password,
                    const std::string& authType);

    // Any thread: ends the attempt in progress and any retry wait.
    void RequestStop();
    bool StopRequested() const { return m_stopWord.load() == 1; }
    // Waits ms unless a stop comes first; false when stopped.
    bool WaitRetry(int ms);
    // Waits while the program's receive gate says it is busy (a bounded time).
    void WaitWhileBusy();

    // Any thread: hands the element to the client of the attempt in progress.
    int PostTag(gloox::Tag* tag);
    int PostXml(const std::string& xml);

    // gloox::ConnectionListener
    void onConnect() override {}
    void onDisconnect(gloox::ConnectionError e) override;
    // The client itself refuses a certificate that does not verify.
    bool onTLSConnect(const gloox::CertInfo&) override { return true; }

    // wl::RegistrySink
    void HandleRawPresence(const gloox::Tag* presence) override;

private:
    void AnswerSubscription(const gloox::Tag& request);

    std::atomic<int> m_stopWord{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::shared_ptr<WlClient> m_client;  // under m_mutex

    // Session thread only.
    WlClient* m_running = nullptr;
    std::string m_jidText;
    int m_online = 0;
    std::string m_word;
    // The hook heard a disconnect word and not yet that the session is back.
    bool m_lossHeard = false;
};

// Retry words: the network or the server went away for a while.
bool IsRetryWord(const std::string& word);
