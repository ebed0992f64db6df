// End to end: nothing the server handed over is lost. A standard client
// (Debian's slixmpp, peer/xmpp_peer.py) floods Alice with numbered texts;
// her client is killed (SIGKILL, a crash) in the middle, while they come
// live or while the server pushes what it kept for her. After a restart
// every text the server accepted (its "server_res" to the sender) is in her
// store exactly once, in order, and the store is sound. Texts kept while she
// was away carry the server's delay stamp: her client, in another time zone
// than the server, stores them at the time they were sent.
//
// VANTRO_DELIVERY_COUNT sets the number of texts of a flood (1000 by default).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "ClientDriver.h"
#include "E2eSteps.h"
#include "StackFixture.h"
#include "WirelinkTestSupport.h"
#include "XmppPeer.h"

namespace {

using e2e::ClientDriver;
using e2e::Query;
using e2e::WaitUntil;
using e2e::XmppPeer;

int FloodCount() {
    const char* v = std::getenv("VANTRO_DELIVERY_COUNT");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 1000;
}

// The limit of a wait on a whole flood: two minutes a thousand texts.
int FloodWaitMs() { return 120000 * std::max(1, FloodCount() / 1000); }

// "YYYY/MM/DD hh:mm:ss" of a moment eight hours east of UTC (Asia/Shanghai
// keeps no summer time).
std::string ShanghaiTime(std::time_t t) {
    t += 8 * 3600;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y/%m/%d %H:%M:%S", &tm);
    return out;
}

class Delivery : public e2e::StackTest {
protected:
    static void SetUpTestSuite() {
        StartStack(2);
        if (!s_stack || !s_stack->error().empty()) return;
        // A person of the directory without an account of the stack sends.
        for (const orgtest::Member& m : s_stack->org().members) {
            const std::string login = m.jid.substr(0, m.jid.find('@'));
            const auto& accounts = s_stack->accounts();
            if (login.size() < 3 || std::find(accounts.begin(), accounts.end(), login) != accounts.end() ||
                m.postType != "Main" || m.use == "no")
                continue;
            s_sender = m;
            break;
        }
        ASSERT_FALSE(s_sender.jid.empty());
        ASSERT_TRUE(s_stack->AddAccount(s_sender.jid.substr(0, s_sender.jid.find('@'))));
    }

    void TearDown() override {
        if (peer_ && HasFailure()) std::cerr << "peer log:\n" << peer_->Log();
        peer_.reset();
        e2e::StackTest::TearDown();
    }

    void StartPeer() {
        const std::string login = s_sender.jid.substr(0, s_sender.jid.find('@'));
        XmppPeer::Login l;
        l.jid = s_sender.jid;
        l.password = s_stack->PasswordDigest(login);
        l.port = s_stack->xmppPort();
        l.caFile = s_stack->caFile();
        peer_ = std::make_unique<XmppPeer>();
        ASSERT_TRUE(peer_->Start(l)) << peer_->Log();
    }

    std::string AliceJid() const { return s_stack->Jid(s_stack->accounts()[0]); }

    // Alice's client started (or started again on the same home: a driver
    // of its own, whose reports are the new run's) and logged in up to the
    // main panel; her store once it holds the directory.
    void LogInAlice(std::string& store) {
        a_ = std::make_unique<ClientDriver>("a", root_ + "/a", TrustedCa());
        a_->SetEnvironment(env_);
        ASSERT_TRUE(a_->Start()) << a_->Log();
        LogIn(*a_, s_stack->accounts()[0]);
        WaitForMainPanel(*a_);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(WaitUntil(
            [&] {
                store = e2e::StoreFile(*a_);
                return !store.empty() && DirectoryLoaded(store);
            },
            60000));
    }

    // How many texts of the flood the server accepted (its receipts to the peer).
    size_t Accepted(const std::string& prefix) {
        size_t n = 0;
        for (auto& e : peer_->Events())
            if (e["event"] == "stanza" && e["type"] == "server_res" && e["id"].rfind(prefix, 0) == 0) ++n;
        return n;
    }
    int Stored(const std::string& store, const std::string& prefix) {
        return std::atoi(Query(store, "SELECT COUNT(*) FROM ChatMsgInfo WHERE fromJid = ? AND extend2 LIKE ?",
                               {s_sender.jid, prefix + "%"})
                             .c_str());
    }

    // After the restart: every accepted text once, in the order sent, the
    // store sound. Prints the run's figures.
    void ExpectAllOnce(const std::string& store, const std::string& prefix, int count, const char* run) {
        ASSERT_TRUE(WaitUntil([&] { return Stored(store, prefix) >= count; }, FloodWaitMs()))
            << Stored(store, prefix) << " of " << count;
        // Nothing more comes afterwards.
        ASSERT_TRUE(peer_->Order("info", {{"to", AliceJid() + "/jypc"}}));
        const int stored = Stored(store, prefix);
        const int distinct = std::atoi(
            Query(store, "SELECT COUNT(DISTINCT extend2) FROM ChatMsgInfo WHERE fromJid = ? AND extend2 LIKE ?",
                  {s_sender.jid, prefix + "%"})
                .c_str());
        const size_t accepted = Accepted(prefix);
        std::cout << "delivery " << run << ": sent " << count << ", accepted " << accepted << ", stored " << distinct
                  << ", lost " << (int(accepted) - distinct) << ", duplicated " << (stored - distinct) << std::endl;
        EXPECT_EQ(accepted, size_t(count));
        EXPECT_EQ(distinct, count);
        EXPECT_EQ(stored, count);
        // In order: each row's number is its place among the flood's rows.
        const std::string order = Query(
            store,
            "SELECT COUNT(*) FROM (SELECT extend2, ROW_NUMBER() OVER (ORDER BY id) - 1 AS place FROM ChatMsgInfo "
            "WHERE fromJid = ? AND extend2 LIKE ?) WHERE extend2 <> ? || place",
            {s_sender.jid, prefix + "%", prefix});
        EXPECT_EQ(order, "0") << "texts out of order";
        EXPECT_EQ(Query(store, "SELECT COUNT(*) FROM ChatMsgInfo WHERE fromJid = ? AND extend2 LIKE ? AND body <> extend2",
                        {s_sender.jid, prefix + "%"}),
                  "0");
        EXPECT_EQ(Query(store, "PRAGMA integrity_check"), "ok");
    }

    static inline orgtest::Member s_sender;
    std::unique_ptr<XmppPeer> peer_;
    std::vector<std::string> env_;
};

// Killed while a flood comes live: what was stored is kept, the rest comes
// again at the next login, nothing twice.
TEST_F(Delivery, AKillDuringALiveFloodLosesNothing) {
    const int count = FloodCount();
    const std::string prefix = "live-";
    std::string store;
    LogInAlice(store);
    if (HasFatalFailure()) return;
    StartPeer();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(peer_->Order("flood", {{"to", AliceJid()}, {"prefix", prefix}, {"count", std::to_string(count)}}));
    // Killed once part of it is stored.
    ASSERT_TRUE(WaitUntil([&] { return Stored(store, prefix) >= count / 5; }, FloodWaitMs())) << Stored(store, prefix);
    a_->Kill();
    const int atKill = Stored(store, prefix);
    std::cout << "delivery live: killed with " << atKill << " of " << count << " stored" << std::endl;
    ASSERT_TRUE(WaitUntil([&] { return Accepted(prefix) >= size_t(count); }, FloodWaitMs())) << Accepted(prefix);

    LogInAlice(store);
    if (HasFatalFailure()) return;
    ExpectAllOnce(store, prefix, count, "live kill");
    StopCleanly(*a_);
}

// Killed while the server pushes what it kept for her: the push is the
// server's until acknowledged, so the next login brings the rest.
TEST_F(Delivery, AKillDuringTheOfflinePushLosesNothing) {
    const int count = FloodCount();
    const std::string prefix = "kept-";
    StartPeer();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(peer_->Order("flood", {{"to", AliceJid()}, {"prefix", prefix}, {"count", std::to_string(count)}}));
    ASSERT_TRUE(WaitUntil([&] { return Accepted(prefix) >= size_t(count); }, FloodWaitMs())) << Accepted(prefix);

    a_ = std::make_unique<ClientDriver>("a", root_ + "/a", TrustedCa());
    ASSERT_TRUE(a_->Start()) << a_->Log();
    LogIn(*a_, s_stack->accounts()[0]);
    // The panel's page asks for its list, as the real page does: the panel
    // shows and the offline worker drains what the push brought. Killed
    // once the drain has stored its first text.
    ASSERT_GE(a_->WaitTold("jy_index.html", "JyObject_setCurrentUserInfo", nullptr, 60000), 0) << a_->Log();
    a_->Call("jy_index.html", {"getHistoryMessage", "ALL"});
    std::string store;
    ASSERT_TRUE(WaitUntil(
        [&] {
            store = e2e::StoreFile(*a_);
            return !store.empty() && Stored(store, prefix) > 0;
        },
        FloodWaitMs()));
    a_->Kill();
    std::cout << "delivery offline: killed with " << Stored(store, prefix) << " of " << count << " stored"
              << std::endl;

    LogInAlice(store);
    if (HasFatalFailure()) return;
    ExpectAllOnce(store, prefix, count, "offline push kill");
    StopCleanly(*a_);
}

// The server (the test's zone) keeps texts for Alice, whose client runs in
// Asia/Shanghai: the server's zone-less "timestamp" is not the time, the
// delay stamp is. A text that carries its sender's own stamp keeps it.
TEST_F(Delivery, TextsKeptWhileAwayAreStoredAtTheTimeTheyWereSent) {
    env_ = {"TZ=Asia/Shanghai"};
    // A first login makes her known to the server; she then leaves.
    std::string store;
    LogInAlice(store);
    if (HasFatalFailure()) return;
    StopCleanly(*a_);
    StartPeer();
    if (HasFatalFailure()) return;
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(peer_->Order("send", {{"to", AliceJid()}, {"id", "away-1"}, {"body", "while you were away"}}));
    ASSERT_TRUE(peer_->Order(
        "raw", {{"xml", "<message to='" + AliceJid() + "' type='chat' id='away-2'><body>written long ago</body>"
                        "<delay xmlns='urn:xmpp:delay' stamp='2020-01-02T03:04:05Z'/></message>"}}));
    // Both kept: the server's receipt of the second came.
    ASSERT_GE(peer_->WaitFor([](const XmppPeer::Event& e) {
        auto type = e.find("type"), id = e.find("id");
        return type != e.end() && type->second == "server_res" && id != e.end() && id->second == "away-2";
    }),
              0);
    const std::time_t after = std::time(nullptr);

    LogInAlice(store);
    if (HasFatalFailure()) return;
    auto time = [&](const std::string& id) {
        return Query(store, "SELECT dateTime FROM ChatMsgInfo WHERE extend2 = ? AND fromJid = ?", {id, s_sender.jid});
    };
    ASSERT_TRUE(WaitUntil([&] { return !time("away-1").empty() && !time("away-2").empty(); }, 60000));
    EXPECT_GE(time("away-1"), ShanghaiTime(before));
    EXPECT_LE(time("away-1"), ShanghaiTime(after));
    EXPECT_EQ(time("away-2"), "2020/01/02 11:04:05");
    StopCleanly(*a_);
}

// A recalled text that comes again (a server handing it over once more):
// the copy is the recalled message, not shown and not stored again, and the
// text stays gone.
TEST_F(Delivery, ACopyOfARecalledTextStaysRecalled) {
    std::string store;
    LogInAlice(store);
    if (HasFatalFailure()) return;
    StartPeer();
    if (HasFatalFailure()) return;
    const std::string alice = AliceJid(), peer = s_sender.jid, text = "said too soon";
    const std::string copy = "<message to='" + alice + "' type='chat' id='rc1'><body>" + text + "</body></message>";
    auto told = [&] {
        int n = 0;
        for (auto& [function, json] : a_->Told("jy_index.html"))
            if (function == "JyObject_setNewMessage" && json.find(text) != std::string::npos) ++n;
        return n;
    };
    auto row = [&] {
        return Query(store, "SELECT COUNT(*) || '|' || MAX(extend3) || '|' || MAX(body) FROM ChatMsgInfo WHERE extend2 = ? "
                            "AND fromJid = ?", {"rc1", peer});
    };
    ASSERT_TRUE(peer_->Order("raw", {{"xml", copy}}));
    ASSERT_TRUE(WaitUntil([&] { return told() == 1; })) << told();
    // The peer recalls it as the company's clients do: to itself, naming Alice.
    ASSERT_TRUE(peer_->Order("raw", {{"xml", "<message to='" + peer + "' type='cancel_chat' id='c-rc1'><msgid>rc1</msgid>"
                                             "<to>" + alice + "</to><name>P</name><toname>A</toname></message>"}}));
    ASSERT_TRUE(WaitUntil([&] { return row() == "1|2|"; })) << row();
    // The same text once more, then a barrier: Alice's client has read it.
    ASSERT_TRUE(peer_->Order("raw", {{"xml", copy}}));
    ASSERT_TRUE(peer_->Order("info", {{"to", alice + "/jypc"}}));
    EXPECT_EQ(row(), "1|2|");
    EXPECT_EQ(told(), 1);
    EXPECT_EQ(Query(store, "SELECT COUNT(*) FROM JyRecentlyMsg WHERE itemid = ? AND instr(body, ?) > 0", {peer, text}),
              "0");
    StopCleanly(*a_);
}

// The server's side alone, a stock client as the second account: what a
// session was handed and had not acknowledged when it ended comes again at
// the next login, once each, in order, at the time first sent; what it
// acknowledged does not, nor what has no id or is no message it keeps.
TEST_F(Delivery, TheServerKeepsWhatASessionDidNotAcknowledge) {
    const std::string login = s_stack->accounts()[1];
    const std::string bare = s_stack->Jid(login);
    const std::string from = s_sender.jid + "/peer";
    int sessions = 0;
    std::string full;
    auto open = [&] {
        full = bare + "/keep" + std::to_string(++sessions);
        auto p = std::make_unique<TestPeer>(login, s_stack->PasswordDigest(login), s_stack->xmppPort(),
                                            "keep" + std::to_string(sessions));
        p->setTls(gloox::TLSRequired);
        EXPECT_TRUE(p->Login());
        p->SendXml("<presence/>");  // the push of what was kept follows it
        // A round trip after it: the push has gone out before anything later.
        const std::string id = "settle" + std::to_string(sessions);
        EXPECT_NE(p->Request("<iq type='get' to='localhost' id='" + id +
                                 "'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>",
                             id),
                  "");
        return p;
    };
    // Ends a session and waits until the server has let go of it.
    auto end = [&](std::unique_ptr<TestPeer>& p) {
        p.reset();
        EXPECT_TRUE(WaitUntil([&] {
            return s_stack->Control(full, "get", "<query xmlns='http://jabber.org/protocol/disco#info'/>", 2000)
                       .find("type='error'") != std::string::npos;
        }));
    };
    // The ids of the chat texts a session received up to a marker sent now;
    // stamps: each text's delay stamp.
    int markers = 0;
    auto received = [&](TestPeer& p, std::vector<std::string>* stamps = nullptr) {
        const std::string marker = "marker" + std::to_string(++markers);
        EXPECT_TRUE(s_stack->Deliver(full, "localhost", "<message type='headline' id='" + marker + "'/>"));
        std::vector<std::string> ids;
        EXPECT_NE(p.WaitFor([&](const gloox::Tag* t) {
                      if (t->name() != "message") return false;
                      if (t->findAttribute("id") == marker) return true;
                      if (t->findAttribute("type") == "chat" && t->findChild("body")) {
                          ids.push_back(t->findAttribute("id"));
                          const gloox::Tag* d = t->findChild("delay", "xmlns", "urn:xmpp:delay");
                          if (stamps) stamps->push_back(d ? d->findAttribute("stamp") : "");
                      }
                      return false;
                  }),
                  "");
        return ids;
    };
    auto ack = [&](TestPeer& p, const std::string& id) {
        p.SendXml("<message type='client_res' to='" + from + "' id='" + id + "'/>");
    };
    using Ids = std::vector<std::string>;

    auto first = open();
    for (const char* id : {"k1", "k2", "k3"})
        ASSERT_TRUE(s_stack->Deliver(full, from, std::string("<message type='chat' id='") + id + "'><body>" + id +
                                                     "</body></message>"));
    // Not kept by the server: a text without an id, chat states alone.
    ASSERT_TRUE(s_stack->Deliver(full, from, "<message type='chat'><body>no id</body></message>"));
    ASSERT_TRUE(s_stack->Deliver(
        full, from, "<message type='chat' id='st1'><active xmlns='http://jabber.org/protocol/chatstates'/></message>"));
    EXPECT_EQ(received(*first), (Ids{"k1", "k2", "k3", ""}));
    ack(*first, "k2");
    end(first);

    // Not acknowledged: k1 and k3 again, each once, with the time first sent.
    auto second = open();
    std::vector<std::string> stamps;
    EXPECT_EQ(received(*second, &stamps), (Ids{"k1", "k3"}));
    for (const std::string& stamp : stamps) EXPECT_FALSE(stamp.empty());
    ack(*second, "k3");
    end(second);

    auto third = open();
    EXPECT_EQ(received(*third), (Ids{"k1"}));
    ack(*third, "k1");
    end(third);

    auto fourth = open();
    EXPECT_TRUE(received(*fourth).empty());
    end(fourth);
}

}  // namespace
