// The connection lost and made again, end to end against the real servers
// (a stack of its own): the socket reset under the client, a server that
// closes the stream, and prosody stopped for 20 s and started again on the
// same data. Each time the client shows itself offline at once, comes back
// within the retry table's time after the server does, its banners go, and
// what it sends afterwards arrives; a message written while it is down is
// shown as not sent. The measured delays are printed ("reconnect ...").
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "E2eSteps.h"

namespace {

using e2e::ClientDriver;
using e2e::Query;
using e2e::WaitUntil;
using Clock = std::chrono::steady_clock;

// The longest wait of the session's retry table, and what a login may take
// on a loaded machine once the server answers.
constexpr int kLongestRetryMs = 5000;
constexpr int kLoginSlackMs = 5000;
constexpr int kOfflineWithinMs = 5000;

// A TCP relay on loopback in front of the XMPP server: ResetAll ends every
// relayed connection at once, the client's side with a reset, as `ss -K`
// ends a socket (without the privilege that needs).
class TcpRelay {
public:
    explicit TcpRelay(int target) : target_(target) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 16) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || pipe2(wake_, O_CLOEXEC) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~TcpRelay() {
        stop_ = true;
        Wake();
        if (thread_.joinable()) thread_.join();
        for (auto& [client, server] : pairs_) {
            close(client);
            close(server);
        }
        for (int fd : {listen_, wake_[0], wake_[1]})
            if (fd >= 0) close(fd);
    }
    int port() const { return port_; }
    void ResetAll() {
        reset_ = true;
        Wake();
        WaitUntil([&] { return !reset_.load(); }, 5000);
    }
    // A link that goes quiet without closing: nothing more is read, passed
    // on or accepted (what either side writes waits in the kernel, as over
    // a route that drops every packet while TCP keeps trying) until it
    // flows again.
    void Silence(bool on) {
        silent_ = on;
        Wake();
    }

private:
    void Wake() {
        if (wake_[1] >= 0 && write(wake_[1], "x", 1) < 0) {
        }
    }
    int Connect() const {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(target_));
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        if (fd >= 0) close(fd);
        return -1;
    }
    static void Reset(int fd) {
        const linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(fd);
    }
    void Run() {
        while (!stop_) {
            // Silent: only the wake is watched (a negative descriptor is
            // left out of the poll, its hang-ups included).
            const bool silent = silent_.load();
            const auto watched = [silent](int fd) { return silent ? -1 : fd; };
            std::vector<pollfd> fds = {{watched(listen_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            for (auto& [client, server] : pairs_) {
                fds.push_back({watched(client), POLLIN, 0});
                fds.push_back({watched(server), POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
            if (fds[1].revents) {
                char buffer[64];
                if (read(wake_[0], buffer, sizeof buffer) < 0) {
                }
            }
            if (silent) continue;
            if (reset_) {
                for (auto& [client, server] : pairs_) {
                    Reset(client);
                    close(server);
                }
                pairs_.clear();
                reset_ = false;
                continue;
            }
            const size_t polled = pairs_.size();
            if (fds[0].revents & POLLIN) {
                const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = client >= 0 ? Connect() : -1;
                if (server >= 0)
                    pairs_.emplace_back(client, server);
                else if (client >= 0)
                    close(client);  // the server is away: the client sees its connection end
            }
            std::vector<size_t> ended;
            for (size_t i = 0; i < polled; ++i) {
                const pollfd& c = fds[2 + 2 * i];
                const pollfd& s = fds[3 + 2 * i];
                if ((c.revents && !Pass(pairs_[i].first, pairs_[i].second)) ||
                    (s.revents && !Pass(pairs_[i].second, pairs_[i].first)))
                    ended.push_back(i);
            }
            for (auto it = ended.rbegin(); it != ended.rend(); ++it) {
                close(pairs_[*it].first);
                close(pairs_[*it].second);
                pairs_.erase(pairs_.begin() + long(*it));
            }
        }
    }
    static bool Pass(int from, int to) {
        char buffer[65536];
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n <= 0) return false;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(to, buffer + done, size_t(n - done));
            if (w <= 0) return false;
            done += w;
        }
        return true;
    }

    int target_;
    int listen_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::atomic<bool> reset_{false};
    std::atomic<bool> silent_{false};
    std::vector<std::pair<int, int>> pairs_;  // relay thread only
    std::thread thread_;
};

bool HasType(const std::string& text, const std::string& type) {
    return text.find("\"msgType\":\t\"" + type + "\"") != std::string::npos;
}

int MsSince(Clock::time_point t) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

class Reconnect : public e2e::StackTest {
protected:
    static std::string Count(const std::string& store, const std::string& body) {
        return Query(store, "SELECT COUNT(*) FROM ChatMsgInfo WHERE body=?", {body});
    }

    // As StackTest::LogIn, at the port given (the relay's for A).
    void LogInAt(ClientDriver& d, const std::string& account, int port) {
        ASSERT_GE(d.WaitLoad("login.html"), 0) << d.Log();
        d.Call("login.html", {"get"});
        d.Call("login.html", {"get"});
        ASSERT_EQ(d.Call("login.html", {"setsys", "127.0.0.1", std::to_string(port), "zh_cn", "0", "0"}), "0");
        d.Call("login.html", {"login", account, s_stack->options().password, "", 1, 0, 0, 1, ""});
    }

    // The panel's link notice says type ("1" lost, "3" back) from report
    // `from` on; the time it took, or -1.
    static int PanelSays(ClientDriver& d, const std::string& type, size_t from, Clock::time_point since,
                         int ms = 60000) {
        const int at = d.WaitTold("jy_index.html", "JyObject_setOutLineMessage",
                                  [&](const std::string& t) { return HasType(t, type); }, ms, from);
        if (at < 0) return -1;
        return int(std::chrono::duration_cast<std::chrono::milliseconds>(d.ReportTime(size_t(at)) - since).count());
    }
    // The chat page's banner: shown ("1" or "2") or gone ("3").
    static bool ChatSays(ClientDriver& d, bool shown, size_t from, int ms = 30000) {
        return d.WaitTold("dialog.html", "JyDialogObj_userOutMsg",
                          [&](const std::string& t) { return shown ? HasType(t, "1") || HasType(t, "2") : HasType(t, "3"); },
                          ms, from) >= 0;
    }

    // The stack's XMPP server hands what a session never acknowledged to
    // the next one (its module is loaded).
    static bool ServerKeepsWhatIsNotAcknowledged() {
        std::ifstream in(s_stack->prosody().folder() + "/prosody.cfg.lua");
        std::stringstream text;
        text << in.rdbuf();
        return text.str().find("\"vantro_keep\"") != std::string::npos;
    }

    std::string Send(ClientDriver& from, const std::string& fromJid, const std::string& toJid, const std::string& text) {
        return from.Call("dialog.html", {"sendMsgInfo", fromJid, "A", toJid, "B", "chat", text, "", "", ""});
    }
};

// The session's keepalive in the silent-link test (interval, deadline):
// the loss shows within both together.
constexpr int kKeepaliveMs = 1000, kKeepaliveDeadlineMs = 2000;

// A link that goes silent without closing, under A: A shows itself offline
// once its keepalive gives up, comes back once the link flows again, and
// nothing written meanwhile is lost or shown twice. A's text went out into
// the silence and reached B with the link's return; sent again under its id
// (as "Send again" does) it stays one message at B and A's page ends with it
// delivered. B's text to A during the silence reaches A's store once, where
// the server keeps what A's silent session never acknowledged.
TEST_F(Reconnect, ASilentLinkIsNoticedAndNothingWrittenMeanwhileIsLostOrDoubled) {
    const std::string alice = s_stack->accounts()[0], bob = s_stack->accounts()[1];
    const std::string aliceJid = s_stack->Jid(alice), bobJid = s_stack->Jid(bob);
    TcpRelay relay(s_stack->xmppPort());
    ASSERT_GT(relay.port(), 0);

    a_ = std::make_unique<ClientDriver>("a", root_ + "/a", TrustedCa());
    a_->SetEnvironment({"VANTRO_DRIVER_KEEPALIVE=" + std::to_string(kKeepaliveMs) + "," +
                        std::to_string(kKeepaliveDeadlineMs)});
    ASSERT_TRUE(a_->Start()) << a_->Log();
    b_ = NewDriver("b");
    LogInAt(*a_, alice, relay.port());
    LogInAt(*b_, bob, s_stack->xmppPort());
    std::string stores[2];
    ClientDriver* drivers[2] = {a_.get(), b_.get()};
    for (int i = 0; i < 2; ++i) {
        WaitForMainPanel(*drivers[i]);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(WaitUntil([&] {
            stores[i] = e2e::StoreFile(*drivers[i]);
            return !stores[i].empty() && DirectoryLoaded(stores[i]);
        }, 60000)) << drivers[i]->name();
    }
    a_->Call("jy_index.html", {"openNewChatWnd", bobJid});
    ASSERT_GE(a_->WaitLoad("dialog.html"), 0);
    b_->Call("jy_index.html", {"openNewChatWnd", aliceJid});
    ASSERT_GE(b_->WaitLoad("dialog.html"), 0);
    // A link that answers stays up through several pings.
    const size_t settled = a_->ReportCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kKeepaliveMs + kKeepaliveDeadlineMs));
    EXPECT_LT(PanelSays(*a_, "1", settled, Clock::now(), 0), 0) << "A went offline on a link that answers";

    const size_t fromA = a_->ReportCount();
    const Clock::time_point silentAt = Clock::now();
    relay.Silence(true);
    const std::string written = Send(*a_, aliceJid, bobJid, "written into the silence");
    ASSERT_FALSE(written.empty());
    Send(*b_, bobJid, aliceJid, "sent to A during the silence");

    const int offline = PanelSays(*a_, "1", fromA, silentAt, 60000);
    ASSERT_GE(offline, 0) << "A never showed the silent link";
    EXPECT_LE(offline, kKeepaliveMs + kKeepaliveDeadlineMs + 10000);
    EXPECT_TRUE(ChatSays(*a_, true, fromA)) << "no banner in A's chat";

    const Clock::time_point upAt = Clock::now();
    relay.Silence(false);
    const int back = PanelSays(*a_, "3", fromA, upAt);
    ASSERT_GE(back, 0) << "A never came back";
    // An attempt made into the silence ends within the keepalive's time.
    EXPECT_LE(back, kKeepaliveMs + kKeepaliveDeadlineMs + kLongestRetryMs + kLoginSlackMs);
    EXPECT_TRUE(ChatSays(*a_, false, fromA)) << "A's chat banner stayed";
    std::printf("reconnect silent link: a offline after %d ms, back %d ms after the link\n", offline, back);

    // A's text reached B with the link's return, once.
    EXPECT_TRUE(WaitUntil([&] { return Count(stores[1], "written into the silence") == "1"; }));
    // "Send again" under its id: still one message at B, delivered at A.
    a_->Call("dialog.html", {"sendMsgInfo", aliceJid, "A", bobJid, "B", "chat", "written into the silence", "",
                             written, ""});
    EXPECT_GE(a_->WaitTold("dialog.html", "JyDialogObj_updateMsgStatus",
                           [&](const std::string& t) {
                               return t.find(written) != std::string::npos &&
                                      t.find("\"type\":\t\"1\"") != std::string::npos;
                           },
                           30000, fromA),
              0)
        << "A's text is not shown delivered";
    EXPECT_TRUE(WaitUntil([&] {
        return Query(stores[0], "SELECT extend3 FROM ChatMsgInfo WHERE extend2=?", {written}) == "1";
    })) << "A's store does not say delivered";
    // A marker after it: once B has the marker, B has heard all A sent.
    Send(*a_, aliceJid, bobJid, "after the silence");
    EXPECT_TRUE(WaitUntil([&] { return Count(stores[1], "after the silence") == "1"; }));
    EXPECT_EQ(Count(stores[1], "written into the silence"), "1");
    int shownAtB = 0;
    for (const auto& [function, text] : b_->Told("dialog.html"))
        if (function == "JyDialogObj_setNewMessage" && text.find("written into the silence") != std::string::npos)
            ++shownAtB;
    EXPECT_EQ(shownAtB, 1) << "B's chat showed A's text " << shownAtB << " times";

    // B's text to A during the silence.
    if (ServerKeepsWhatIsNotAcknowledged()) {
        EXPECT_TRUE(WaitUntil([&] { return Count(stores[0], "sent to A during the silence") == "1"; }, 30000))
            << "B's text written during the silence never reached A";
    } else {
        std::printf("reconnect silent link: the server keeps nothing unacknowledged; B's text reached A %s times\n",
                    Count(stores[0], "sent to A during the silence").c_str());
    }
    Send(*b_, bobJid, aliceJid, "marker from B");
    EXPECT_TRUE(WaitUntil([&] { return Count(stores[0], "marker from B") == "1"; }));
    EXPECT_LE(std::atoi(Count(stores[0], "sent to A during the silence").c_str()), 1);
    StopCleanly(*a_);
    StopCleanly(*b_);
}

TEST_F(Reconnect, ResetStreamCloseAndServerStopEachComeBack) {
    const std::string alice = s_stack->accounts()[0], bob = s_stack->accounts()[1];
    const std::string aliceJid = s_stack->Jid(alice), bobJid = s_stack->Jid(bob);
    TcpRelay relay(s_stack->xmppPort());
    ASSERT_GT(relay.port(), 0);

    // A through the relay, B straight to the server.
    a_ = NewDriver("a");
    b_ = NewDriver("b");
    LogInAt(*a_, alice, relay.port());
    LogInAt(*b_, bob, s_stack->xmppPort());
    std::string stores[2];
    ClientDriver* drivers[2] = {a_.get(), b_.get()};
    for (int i = 0; i < 2; ++i) {
        WaitForMainPanel(*drivers[i]);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(WaitUntil([&] {
            stores[i] = e2e::StoreFile(*drivers[i]);
            return !stores[i].empty() && DirectoryLoaded(stores[i]);
        }, 60000)) << drivers[i]->name();
    }
    a_->Call("jy_index.html", {"openNewChatWnd", bobJid});
    ASSERT_GE(a_->WaitLoad("dialog.html"), 0);

    Clock::time_point upAt;
    struct Case {
        const char* name;
        std::vector<ClientDriver*> cut;  // the clients that lose the link
        std::function<void()> cutOff;
        int downMs;                      // how long the server stays away
        std::function<void()> restore;
    };
    const Case cases[] = {
        {"socket reset", {a_.get()}, [&] { relay.ResetAll(); }, 0, nullptr},
        {"stream closed by the server", {a_.get()},
         [&] {
             const std::string reply = s_stack->Control(
                 "localhost", "set", "<kick xmlns='urn:vantro:test' user='" + alice + "' condition=''/>");
             EXPECT_NE(reply.find("result"), std::string::npos) << reply;
         },
         0, nullptr},
        {"server stopped for 20 s", {a_.get(), b_.get()}, [&] { s_stack->StopProsody(); }, 20000,
         [&] {
             // Up once its port accepts; the organisation is seeded after.
             ASSERT_TRUE(s_stack->prosody().Start()) << s_stack->prosody().error();
             upAt = Clock::now();
             ASSERT_TRUE(s_stack->StartProsodyAgain()) << s_stack->error();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<size_t> from;
        for (ClientDriver* d : c.cut) from.push_back(d->ReportCount());
        const Clock::time_point cutAt = Clock::now();
        c.cutOff();

        std::vector<int> offline;
        for (size_t i = 0; i < c.cut.size(); ++i) {
            offline.push_back(PanelSays(*c.cut[i], "1", from[i], cutAt, kOfflineWithinMs + 10000));
            EXPECT_GE(offline.back(), 0) << c.cut[i]->name() << " never showed itself offline";
            EXPECT_LE(offline.back(), kOfflineWithinMs) << c.cut[i]->name();
        }
        EXPECT_TRUE(ChatSays(*a_, true, from[0])) << "no banner in A's chat";

        std::string unsent;
        if (c.downMs > 0) {
            // Written while down: the page hears it was not sent.
            const std::string id = Send(*a_, aliceJid, bobJid, "written while down");
            EXPECT_GE(a_->WaitTold("dialog.html", "JyDialogObj_updateMsgStatus",
                                   [&](const std::string& t) {
                                       return t.find(id) != std::string::npos && t.find("\"type\":\t\"-1\"") != std::string::npos;
                                   },
                                   30000, from[0]),
                      0)
                << "a message written while down is not shown as failed";
            const int left = c.downMs - MsSince(cutAt);
            if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(left));
            c.restore();
            if (HasFatalFailure()) return;
        } else {
            upAt = cutAt;  // the server never went away
        }

        for (size_t i = 0; i < c.cut.size(); ++i) {
            const int back = PanelSays(*c.cut[i], "3", from[i], upAt);
            ASSERT_GE(back, 0) << c.cut[i]->name() << " never came back";
            EXPECT_LE(back, kLongestRetryMs + kLoginSlackMs) << c.cut[i]->name();
            std::printf("reconnect %s: %s offline after %d ms, back %d ms after the server\n", c.name,
                        c.cut[i]->name().c_str(), offline[i], back);
        }
        EXPECT_TRUE(ChatSays(*a_, false, from[0])) << "A's chat banner stayed";

        const std::string text = std::string("after the ") + c.name;
        Send(*a_, aliceJid, bobJid, text);
        EXPECT_TRUE(WaitUntil([&] { return Count(stores[1], text) == "1"; })) << text;
    }
    StopCleanly(*a_);
    StopCleanly(*b_);
}

}  // namespace
