// End to end with a standard XMPP client as the peer: Debian's slixmpp,
// driven by peer/xmpp_peer.py, logged in beside our client as another person
// of the company (with the password digest the server keeps). What a
// standard client sends beside its texts (chat states, receipt requests,
// receipts, markers) leaves no message, no unread count and no preview;
// its texts arrive named from the directory; its presence is one in every
// view; our texts and our presence reach it.
#include <gtest/gtest.h>
#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "ClientDriver.h"
#include "E2eSteps.h"
#include "StackFixture.h"
#include "XmppPeer.h"

namespace {

using e2e::ClientDriver;
using e2e::Query;
using e2e::WaitUntil;
using e2e::XmppPeer;
using Fields = std::map<std::string, std::string>;

// The text members of the first object anywhere in a page text whose key
// holds value (depth first); empty when there is none.
bool FindIn(const cJSON* node, const char* key, const std::string& value, Fields& out) {
    if (cJSON_IsObject(node)) {
        const cJSON* v = cJSON_GetObjectItemCaseSensitive(node, key);
        if (cJSON_IsString(v) && value == v->valuestring) {
            const cJSON* m = nullptr;
            cJSON_ArrayForEach(m, node) {
                if (cJSON_IsString(m))
                    out[m->string] = m->valuestring;
                else if (cJSON_IsNumber(m))
                    out[m->string] = std::to_string(m->valueint);
            }
            return true;
        }
    }
    const cJSON* child = nullptr;
    if (cJSON_IsObject(node) || cJSON_IsArray(node)) cJSON_ArrayForEach(child, node) {
            if (FindIn(child, key, value, out)) return true;
        }
    return false;
}

Fields Entry(const std::string& text, const char* key, const std::string& value) {
    Fields out;
    cJSON* root = cJSON_Parse(text.c_str());
    FindIn(root, key, value, out);
    cJSON_Delete(root);
    return out;
}

bool Has(const std::string& text, const char* key, const std::string& value) {
    return !Entry(text, key, value).empty();
}

class StandardPeer : public e2e::StackTest {
protected:
    static void SetUpTestSuite() {
        StartStack(2);
        if (!s_stack || !s_stack->error().empty()) return;
        // A person of the directory who is no account of the stack, with a
        // login the chat window accepts.
        for (const orgtest::Member& m : s_stack->org().members) {
            const std::string login = m.jid.substr(0, m.jid.find('@'));
            const auto& accounts = s_stack->accounts();
            if (login.size() < 3 || std::find(accounts.begin(), accounts.end(), login) != accounts.end() ||
                m.postType != "Main" || m.use == "no")
                continue;
            s_peer = m;
            break;
        }
        ASSERT_FALSE(s_peer.jid.empty());
        ASSERT_TRUE(s_stack->AddAccount(s_peer.jid.substr(0, s_peer.jid.find('@'))));
        // A second such person: two standard clients number their messages
        // from the same start.
        for (const orgtest::Member& m : s_stack->org().members) {
            const std::string login = m.jid.substr(0, m.jid.find('@'));
            const auto& accounts = s_stack->accounts();
            if (m.jid == s_peer.jid || login.size() < 3 ||
                std::find(accounts.begin(), accounts.end(), login) != accounts.end() || m.postType != "Main" ||
                m.use == "no")
                continue;
            s_second = m;
            break;
        }
        ASSERT_FALSE(s_second.jid.empty());
        ASSERT_TRUE(s_stack->AddAccount(s_second.jid.substr(0, s_second.jid.find('@'))));
    }

    void TearDown() override {
        if (peer_ && HasFailure()) {
            std::cerr << "peer log:\n" << peer_->Log() << "peer events:\n";
            for (auto& e : peer_->Events()) {
                for (auto& [k, v] : e) std::cerr << k << "=" << v << " ";
                std::cerr << "\n";
            }
        }
        peer_.reset();
        e2e::StackTest::TearDown();
    }

    // The peer logs in with the digest, showing the given presence.
    void StartPeer(const std::string& show, const std::string& status) {
        peer_ = Peer(s_peer, show, status);
        ASSERT_TRUE(peer_) << "the peer did not log in";
    }
    static std::unique_ptr<XmppPeer> Peer(const orgtest::Member& who, const std::string& show = "",
                                          const std::string& status = "") {
        const std::string login = who.jid.substr(0, who.jid.find('@'));
        XmppPeer::Login l;
        l.jid = who.jid;
        l.password = s_stack->PasswordDigest(login);
        l.port = s_stack->xmppPort();
        l.caFile = s_stack->caFile();
        l.show = show;
        l.status = status;
        auto peer = std::make_unique<XmppPeer>();
        if (!peer->Start(l)) {
            ADD_FAILURE() << peer->Log();
            return nullptr;
        }
        return peer;
    }

    // Alice logs in and waits for the panel and the whole directory.
    void LogInAlice(std::string& store) {
        a_ = NewDriver("a");
        LogIn(*a_, s_stack->accounts()[0]);
        WaitForMainPanel(*a_);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(WaitUntil([&] {
            store = e2e::StoreFile(*a_);
            return !store.empty() && DirectoryLoaded(store);
        }, 60000));
    }

    std::string AliceJid() const { return s_stack->Jid(s_stack->accounts()[0]); }

    // Everything the peer sent before this has been read by Alice's client:
    // its session answers a service-discovery query after them.
    void Barrier() { ASSERT_TRUE(peer_->Order("info", {{"to", AliceJid() + "/jypc"}})); }

    // The told texts of a page function that name the peer under key.
    std::vector<Fields> ToldAbout(const std::string& page, const std::string& function, const char* key) {
        std::vector<Fields> out;
        for (auto& [f, text] : a_->Told(page))
            if (f == function)
                if (Fields e = Entry(text, key, s_peer.jid); !e.empty()) out.push_back(e);
        return out;
    }

    static inline orgtest::Member s_peer, s_second;
    std::unique_ptr<XmppPeer> peer_;
};

// Chat states, receipt requests, receipts and markers of a standard client:
// one stored message per text, an unread count of one per text, the
// preview the last text; the texts named as the directory names the peer.
TEST_F(StandardPeer, WhatIsNotATextLeavesNoTrace) {
    std::string store;
    LogInAlice(store);
    if (HasFatalFailure()) return;
    StartPeer("", "");
    if (HasFatalFailure()) return;
    const std::string peer = s_peer.jid, alice = AliceJid();
    const std::string first = "first 你好 <b>&amp;</b>";

    ASSERT_TRUE(peer_->Order("state", {{"to", alice}, {"state", "composing"}}));
    ASSERT_TRUE(peer_->Order("send", {{"to", alice}, {"id", "peer-1"}, {"body", first}}));
    for (const char* state : {"active", "composing", "paused", "inactive", "gone"})
        ASSERT_TRUE(peer_->Order("state", {{"to", alice}, {"state", state}}));
    ASSERT_TRUE(peer_->Order("receipt", {{"to", alice}, {"id", "alice-sent-1"}}));
    for (const char* marker : {"received", "displayed", "acknowledged"})
        ASSERT_TRUE(peer_->Order("marker", {{"to", alice}, {"id", "alice-sent-1"}, {"marker", marker}}));
    Barrier();
    if (HasFatalFailure()) return;

    // One stored message, one unread, the preview the text.
    EXPECT_EQ(Query(store, "SELECT COUNT(*) FROM ChatMsgInfo WHERE otherJid = ?", {peer}), "1");
    EXPECT_EQ(Query(store, "SELECT unreadmsg || '|' || body FROM JyRecentlyMsg WHERE itemid = ?", {peer}),
              "1|" + first);
    EXPECT_EQ(Query(store, "SELECT name FROM ChatMsgInfo WHERE otherJid = ?", {peer}), s_peer.name);

    // A second text after them: the panel and the chat page hear of two
    // messages, each named from the directory, the second one unread twice.
    ASSERT_TRUE(peer_->Order("send", {{"to", alice}, {"id", "peer-2"}, {"body", "second"}}));
    ASSERT_GE(a_->WaitTold("jy_index.html", "JyObject_setNewMessage",
                           [](const std::string& t) { return Has(t, "body", "second"); }),
              0);
    ASSERT_GE(a_->WaitTold("dialog.html", "JyDialogObj_setNewMessage",
                           [](const std::string& t) { return Has(t, "content", "second"); }),
              0);
    const auto panel = ToldAbout("jy_index.html", "JyObject_setNewMessage", "itemid");
    ASSERT_EQ(panel.size(), 2u);
    EXPECT_EQ(panel[0].at("body"), first);
    EXPECT_EQ(panel[1].at("unreadmsg"), "2");
    for (const Fields& e : panel) EXPECT_EQ(e.at("name"), s_peer.name);
    const auto chat = ToldAbout("dialog.html", "JyDialogObj_setNewMessage", "itemid");
    ASSERT_EQ(chat.size(), 2u);
    for (const Fields& e : chat) EXPECT_EQ(e.at("name"), s_peer.name);
    EXPECT_EQ(Query(store, "SELECT COUNT(*) FROM ChatMsgInfo WHERE otherJid = ?", {peer}), "2");
    EXPECT_EQ(
        Query(store, "SELECT unreadmsg || '|' || body || '|' || name FROM JyRecentlyMsg WHERE itemid = ?", {peer}),
        "2|second|" + s_peer.name);
    StopCleanly(*a_);
}

// The peer's presence (away, from a standard client) is the same in the
// tree, its counts, the search and the chat header (the person card, which
// shows only under the cursor, is proved in its own tests); the chat tab
// keeps the directory's name when the peer writes; our text reaches the
// peer intact; the peer sees our user, and our user's away.
TEST_F(StandardPeer, OnePresenceInEveryViewAndOursReachesThePeer) {
    StartPeer("away", "in a meeting");
    if (HasFatalFailure()) return;
    const std::string peer = s_peer.jid, alice = AliceJid();
    // Asked before Alice logs in: the server hands it over at her login.
    ASSERT_TRUE(peer_->Order("subscribe", {{"to", alice}}));
    std::string store;
    LogInAlice(store);
    if (HasFatalFailure()) return;

    // The peer sees Alice online once her client has agreed.
    auto aliceAvailable = [&](const XmppPeer::Event& e) {
        return e.at("event") == "presence" && e.at("from").rfind(alice + "/", 0) == 0 && e.at("type") != "unavailable";
    };
    ASSERT_GE(peer_->WaitFor(aliceAvailable), 0);

    // The tree: the peer's department, its member entry and the counts of
    // the department and its unit.
    const orgtest::Node* dept = s_stack->org().FindNode(s_peer.dept);
    const orgtest::Node* unit = s_stack->org().FindNode(s_peer.unit);
    ASSERT_TRUE(dept && unit);
    size_t from = a_->ReportCount();
    a_->Call("jy_index.html", {"oatree", "getdept", dept->path, dept->id});
    ASSERT_GE(a_->WaitTold("jy_index.html", "online",
                           [&](const std::string& t) { return Entry(t, "id", peer)["status"] == "2"; }),
              0);
    // The second look at the department starts once the first one's
    // answer is in, which may have been read before the presence was.
    ASSERT_GE(a_->WaitTold("jy_index.html", "setdeptByJson", [&](const std::string& t) { return Has(t, "id", peer); },
                           30000, from),
              0);
    from = a_->ReportCount();
    a_->Call("jy_index.html", {"oatree", "getdept", dept->path, dept->id});
    const int tree = a_->WaitTold("jy_index.html", "setdeptByJson",
                                  [&](const std::string& t) { return Has(t, "id", peer); }, 30000, from);
    ASSERT_GE(tree, 0);
    EXPECT_EQ(Entry(a_->Reports()[size_t(tree)][3], "id", peer)["online"], "2");
    // Counts: the department and every node above it count the peer.
    EXPECT_TRUE(WaitUntil([&] {
        bool deptCounted = false, unitCounted = false;
        for (auto& [f, text] : a_->Told("jy_index.html")) {
            if (f != "unitpeoplesize") continue;
            if (Fields e = Entry(text, "path", dept->path); !e.empty() && std::stoi(e["onlinesize"]) >= 1)
                deptCounted = true;
            if (Fields e = Entry(text, "path", unit->path); !e.empty() && std::stoi(e["onlinesize"]) >= 1)
                unitCounted = true;
        }
        return deptCounted && unitCounted;
    }));

    // The search.
    from = a_->ReportCount();
    a_->Call("jy_index.html", {"getMemberInfoWithLike", s_peer.name});
    const int search = a_->WaitTold("jy_index.html", "JyObject_setSearchResult",
                                    [&](const std::string& t) { return Has(t, "id", peer); }, 30000, from);
    ASSERT_GE(search, 0);
    EXPECT_EQ(Entry(a_->Reports()[size_t(search)][3], "id", peer)["online"], "2");

    // The chat header, named from the directory.
    a_->Call("jy_index.html", {"openNewChatWnd", peer});
    const int head = a_->WaitTold("dialog.html", "JyDialogObj_setNewMessageCount",
                                  [&](const std::string& t) { return Has(t, "itemid", peer); });
    ASSERT_GE(head, 0);
    Fields header = Entry(a_->Reports()[size_t(head)][3], "itemid", peer);
    EXPECT_EQ(header["online"], "2");
    EXPECT_EQ(header["name"], s_peer.name);

    // The peer writes while the chat is open: the tab keeps its name and
    // the presence stays.
    ASSERT_TRUE(peer_->Order("send", {{"to", alice}, {"id", "peer-3"}, {"body", "while open"}}));
    const int shown = a_->WaitTold("dialog.html", "JyDialogObj_setNewMessage",
                                   [](const std::string& t) { return Has(t, "content", "while open"); });
    ASSERT_GE(shown, 0);
    Fields item = Entry(a_->Reports()[size_t(shown)][3], "itemid", peer);
    EXPECT_EQ(item["name"], s_peer.name);
    EXPECT_EQ(item["online"], "2");

    // Our text reaches the peer as it was typed.
    const std::string text = "ours: 中文 ✓ <i>not markup</i> & \"quotes\"\nsecond line";
    const std::string id = a_->Call("dialog.html", {"sendMsgInfo", alice, "A", peer, "", "chat", text, "", "", ""});
    ASSERT_FALSE(id.empty());
    const int got = peer_->WaitFor([&](const XmppPeer::Event& e) {
        return e.at("event") == "message" && e.at("id") == id;
    });
    ASSERT_GE(got, 0);
    XmppPeer::Event message = peer_->Events()[size_t(got)];
    EXPECT_EQ(message["body"], text);
    EXPECT_EQ(message["type"], "chat");
    EXPECT_EQ(message["from"].rfind(alice + "/", 0), 0u);

    // Alice goes away: the peer sees it as away.
    const size_t peerFrom = peer_->EventCount();
    a_->Call("jy_index.html", {"setonline", "2"});
    EXPECT_GE(peer_->WaitFor([&](const XmppPeer::Event& e) { return aliceAvailable(e) && e.at("show") == "away"; },
                             30000, peerFrom),
              0);
    StopCleanly(*a_);
}

// Texts as standard clients write them: a body of white space alone is no
// message; bodies that all name a language are read by the first; a message
// without a type is a text. Two clients that number their messages alike
// both reach the user, even with the same words: an id is its sender's.
TEST_F(StandardPeer, TextsWithoutTypeInLanguagesBlankAndSharingIds) {
    std::string store;
    LogInAlice(store);
    if (HasFatalFailure()) return;
    StartPeer("", "");
    if (HasFatalFailure()) return;
    std::unique_ptr<XmppPeer> second = Peer(s_second);
    ASSERT_TRUE(second);
    const std::string peer = s_peer.jid, alice = AliceJid();
    auto raw = [&](XmppPeer& p, const std::string& xml) { ASSERT_TRUE(p.Order("raw", {{"xml", xml}})); };
    raw(*peer_, "<message to='" + alice + "' type='chat' id='blank-1'><body>   \t\n  </body></message>");
    raw(*peer_, "<message to='" + alice + "' type='chat' id='ideographic-1'><body>\xE3\x80\x80\xE3\x80\x80</body></message>");
    raw(*peer_, "<message to='" + alice + "' type='chat' id='lang-1'><body xml:lang='en'>good morning</body>"
                "<body xml:lang='zh'>早上好</body></message>");
    raw(*peer_, "<message to='" + alice + "' id='typeless-1'><body>a message without a type</body></message>");
    raw(*peer_, "<message to='" + alice + "' type='chat' id='1'><body>好的 ok</body></message>");
    raw(*second, "<message to='" + alice + "' type='chat' id='1'><body>好的 ok</body></message>");
    Barrier();
    ASSERT_TRUE(second->Order("info", {{"to", alice + "/jypc"}}));
    if (HasFatalFailure()) return;

    auto rows = [&](const std::string& from) {
        return Query(store, "SELECT group_concat(extend2 || '=' || msgType || ':' || body, '|') FROM "
                            "(SELECT * FROM ChatMsgInfo WHERE fromJid = ? ORDER BY id)", {from});
    };
    EXPECT_EQ(rows(peer), "lang-1=chat:good morning|typeless-1=chat:a message without a type|1=chat:好的 ok");
    EXPECT_EQ(rows(s_second.jid), "1=chat:好的 ok");
    // Three texts unread from the first, the last the preview; none blank.
    EXPECT_EQ(Query(store, "SELECT unreadmsg || '|' || body FROM JyRecentlyMsg WHERE itemid = ?", {peer}),
              "3|好的 ok");
    EXPECT_EQ(Query(store, "SELECT unreadmsg || '|' || body FROM JyRecentlyMsg WHERE itemid = ?", {s_second.jid}),
              "1|好的 ok");
    second->Stop();
    StopCleanly(*a_);
}

// A file offered to a standard client: its session answers service
// discovery without the company's file feature, so the chat says at once
// that this person's client cannot receive files, and the offer is stored
// as not accepted instead of waiting for an answer that cannot come.
TEST_F(StandardPeer, AnOfferToAStandardClientIsToldAtOnce) {
    std::string store;
    LogInAlice(store);
    if (HasFatalFailure()) return;
    StartPeer("", "");
    if (HasFatalFailure()) return;
    const std::string peer = s_peer.jid;
    a_->Call("jy_index.html", {"openNewChatWnd", peer});
    // The chat's head shows the peer online: the directory knows its session.
    ASSERT_GE(a_->WaitTold("dialog.html", "JyDialogObj_setNewMessageCount",
                           [&](const std::string& t) { return Has(t, "itemid", peer); }),
              0);
    ASSERT_TRUE(WaitUntil([&] {
        for (auto& [f, text] : a_->Told("dialog.html")) {
            if (f == "JyDialogObj_setNewMessageCount" && Entry(text, "itemid", peer)["online"] == "1") return true;
            if (f == "JyDialogObj_promptUserState" && Entry(text, "id", peer)["status"] == "1") return true;
        }
        return false;
    }));
    const std::string path = a_->home() + "/home/offer.bin";
    std::filesystem::create_directories(a_->home() + "/home");
    std::ofstream(path, std::ios::binary) << std::string(5000, 'o');
    const size_t from = a_->ReportCount();
    ASSERT_TRUE(a_->ChooseFile(path));
    a_->Call("dialog.html", {"openFile", "", "", ""});
    const int drop = a_->WaitTold("dialog.html", "JyDialogObj_draFileEnd",
                                  [](const std::string& t) { return Has(t, "name", "offer.bin"); }, 30000, from);
    ASSERT_GE(drop, 0);
    const Fields listed = Entry(a_->Reports()[size_t(drop)][3], "name", "offer.bin");
    EXPECT_EQ(listed.at("itemid"), peer) << "the file goes to the chat it was picked in";
    const std::string webId = listed.at("id");
    const int done = a_->WaitTold("dialog.html", "JyDialogObj_setTransProcess", [&](const std::string& t) {
        Fields f = Entry(t, "id", webId);
        return !f.empty() && f["type"] == "RESULT";
    });
    ASSERT_GE(done, 0);
    const std::string fileId = Entry(a_->Reports()[size_t(done)][3], "id", webId)["serverid"];
    ASSERT_FALSE(fileId.empty());
    const auto offered = std::chrono::steady_clock::now();
    a_->Call("dialog.html", {"sendFileMessage", webId, "send", s_peer.name, peer, "OK", "offer.bin",
                             listed.at("size"), fileId});
    const int told = a_->WaitTold("dialog.html", "JyDialogObj_setFileResultMessage",
                                  [&](const std::string& t) { return Has(t, "fileid", fileId); });
    ASSERT_GE(told, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - offered, std::chrono::seconds(10)) << "at once";
    Fields said = Entry(a_->Reports()[size_t(told)][3], "fileid", fileId);
    EXPECT_EQ(said["filestate"], "7");
    EXPECT_EQ(said["itemid"], peer);
    EXPECT_EQ(said["filename"], "offer.bin");
    EXPECT_EQ(said["note"], "对方的客户端无法接收文件");  // the user's language
    EXPECT_EQ(Query(store, "SELECT msgFileState FROM ChatMsgInfo WHERE msgFileId = ? AND msgType = 'filetrans'",
                    {fileId}),
              "7");
    for (auto& [f, text] : a_->Told("dialog.html")) {
        if (f == "JyDialogObj_setTransProcess") {
            EXPECT_NE(Entry(text, "serverid", fileId)["type"], "FAILED") << text;
        }
    }
    StopCleanly(*a_);
}

// A text a standard client sends later than it wrote it carries a delay
// stamp (UTC): it is stored and shown at that time, in local time, and
// stands before the texts sent after it.
TEST_F(StandardPeer, ADelayStampedTextShowsItsOwnTime) {
    std::string store;
    LogInAlice(store);
    if (HasFatalFailure()) return;
    StartPeer("", "");
    if (HasFatalFailure()) return;
    const std::string alice = AliceJid();
    ASSERT_TRUE(peer_->Order("send", {{"to", alice}, {"id", "now-1"}, {"body", "written now"}}));
    ASSERT_TRUE(peer_->Order("raw", {{"xml", "<message to='" + alice + "' type='chat' id='late-1'><body>written "
                                             "earlier</body><delay xmlns='urn:xmpp:delay' from='localhost' "
                                             "stamp='2015-03-04T05:06:07Z'/></message>"}}));
    Barrier();
    if (HasFatalFailure()) return;
    std::tm utc{};
    utc.tm_year = 2015 - 1900;
    utc.tm_mon = 2;
    utc.tm_mday = 4;
    utc.tm_hour = 5;
    utc.tm_min = 6;
    utc.tm_sec = 7;
    const std::time_t when = timegm(&utc);
    std::tm local{};
    localtime_r(&when, &local);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y/%m/%d %H:%M:%S", &local);
    EXPECT_EQ(Query(store, "SELECT dateTime FROM ChatMsgInfo WHERE extend2 = 'late-1'"), expected);
    // The chat page shows that time (another day: the whole date and time).
    const int shown = a_->WaitTold("dialog.html", "JyDialogObj_setNewMessage",
                                   [](const std::string& t) { return Has(t, "msgid", "late-1"); });
    ASSERT_GE(shown, 0);
    Fields m = Entry(a_->Reports()[size_t(shown)][3], "msgid", "late-1");
    EXPECT_EQ(m["time"], expected);
    EXPECT_EQ(m["sent"], expected);
    // The history has it first.
    EXPECT_EQ(Query(store, "SELECT extend2 FROM ChatMsgInfo WHERE otherJid = ? ORDER BY dateTime, id LIMIT 1",
                    {s_peer.jid}),
              "late-1");
    StopCleanly(*a_);
}

// To a standard client: withdrawing an offer puts the server's answer in
// the peer's chat as the user's own line (never a conversation under the
// server's address, nothing unread); a recall tells the user that this
// person's client may still show the message.
TEST_F(StandardPeer, AWithdrawalAndARecallToAStandardClient) {
    std::string store;
    LogInAlice(store);
    if (HasFatalFailure()) return;
    StartPeer("", "");
    if (HasFatalFailure()) return;
    const std::string peer = s_peer.jid, alice = AliceJid();
    a_->Call("jy_index.html", {"openNewChatWnd", peer});
    ASSERT_TRUE(WaitUntil([&] {
        for (auto& [f, text] : a_->Told("dialog.html")) {
            if (f == "JyDialogObj_setNewMessageCount" && Entry(text, "itemid", peer)["online"] == "1") return true;
            if (f == "JyDialogObj_promptUserState" && Entry(text, "id", peer)["status"] == "1") return true;
        }
        return false;
    }));
    const std::string path = a_->home() + "/home/withdrawn.bin";
    std::filesystem::create_directories(a_->home() + "/home");
    std::ofstream(path, std::ios::binary) << std::string(3000, 'w');
    size_t from = a_->ReportCount();
    ASSERT_TRUE(a_->ChooseFile(path));
    a_->Call("dialog.html", {"openFile", "", "", ""});
    const int drop = a_->WaitTold("dialog.html", "JyDialogObj_draFileEnd",
                                  [](const std::string& t) { return Has(t, "name", "withdrawn.bin"); }, 30000, from);
    ASSERT_GE(drop, 0);
    const Fields listed = Entry(a_->Reports()[size_t(drop)][3], "name", "withdrawn.bin");
    const std::string webId = listed.at("id");
    const int done = a_->WaitTold("dialog.html", "JyDialogObj_setTransProcess", [&](const std::string& t) {
        Fields f = Entry(t, "id", webId);
        return !f.empty() && f["type"] == "RESULT";
    });
    ASSERT_GE(done, 0);
    const std::string fileId = Entry(a_->Reports()[size_t(done)][3], "id", webId)["serverid"];
    ASSERT_FALSE(fileId.empty());
    a_->Call("dialog.html", {"sendFileMessage", webId, "send", s_peer.name, peer, "OK", "withdrawn.bin",
                             listed.at("size"), fileId});
    from = a_->ReportCount();
    a_->Call("dialog.html", {"rescindSendFile", peer, "", fileId, "withdrawn.bin", listed.at("size"), s_peer.name, "A"});
    const int answered = a_->WaitTold("dialog.html", "JyDialogObj_setNewMessage", [&](const std::string& t) {
        return !Entry(t, "msgtype", "cancel_file_re").empty();
    }, 30000, from);
    ASSERT_GE(answered, 0);
    const std::string item = a_->Reports()[size_t(answered)][3];
    EXPECT_TRUE(Has(item, "itemid", peer)) << item;
    EXPECT_TRUE(Has(item, "fileid", fileId)) << item;
    EXPECT_EQ(Query(store, "SELECT group_concat(otherJid) FROM ChatMsgInfo WHERE msgType = 'cancel_file_re'"), peer);
    EXPECT_EQ(Query(store, "SELECT count(*) FROM JyRecentlyMsg WHERE itemid NOT LIKE '%@%'"), "0")
        << Query(store, "SELECT group_concat(itemid) FROM JyRecentlyMsg");
    EXPECT_EQ(Query(store, "SELECT unreadmsg FROM JyRecentlyMsg WHERE itemid = ?", {peer}), "0");

    const std::string id =
        a_->Call("dialog.html", {"sendMsgInfo", alice, "A", peer, s_peer.name, "chat", "take this back", "", "", ""});
    ASSERT_TRUE(WaitUntil([&] {
        for (auto& e : peer_->Events())
            if (e["event"] == "message" && e["body"] == "take this back") return true;
        return false;
    }));
    from = a_->ReportCount();
    a_->Call("dialog.html", {"CancleMsg", id, s_peer.name, "A", peer});
    const int noted = a_->WaitTold("dialog.html", "JyDialogObj_setRecallNote",
                                   [&](const std::string& t) { return Has(t, "msgid", id); }, 30000, from);
    ASSERT_GE(noted, 0);
    Fields note = Entry(a_->Reports()[size_t(noted)][3], "msgid", id);
    EXPECT_EQ(note["itemid"], peer);
    EXPECT_EQ(note["note"], "对方的客户端可能仍显示这条消息");
    StopCleanly(*a_);
}

}  // namespace
