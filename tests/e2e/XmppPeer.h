// A standard XMPP client beside ours: the peer script (peer/xmpp_peer.py,
// Debian's slixmpp) run as a child process, logged in as one person of the
// company, driven by JSON lines and reporting events (messages with a body,
// presence, orders done) that the test waits on. Stopped by pid.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

class XmppPeer {
public:
    using Event = std::map<std::string, std::string>;  // the report's keys, every value as text

    struct Login {
        std::string jid, password, host = "127.0.0.1", caFile;
        int port = 0;
        std::string show, status;  // the presence it starts with
    };

    XmppPeer() = default;
    ~XmppPeer();
    XmppPeer(const XmppPeer&) = delete;
    XmppPeer& operator=(const XmppPeer&) = delete;

    // Starts the peer and waits until it is logged in; false with the
    // reason in Log().
    bool Start(const Login& login, int ms = 30000);
    // Sends an order ({"cmd": ..., keys}) and waits until the peer has sent
    // it ("info": until the addressee answered); false after ms.
    bool Order(const std::string& cmd, const Event& keys = {}, int ms = 30000);
    // Waits for an event satisfying pred; its index, or -1 after ms.
    int WaitFor(const std::function<bool(const Event&)>& pred, int ms = 30000, size_t from = 0);
    std::vector<Event> Events();
    size_t EventCount();
    void Stop();
    std::string Log() const;

private:
    void ReadEvents();

    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    int m_seq = 0;
    std::string m_log;
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

}  // namespace e2e
