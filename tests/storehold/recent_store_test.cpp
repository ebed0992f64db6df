// Recent-conversation list on a real SQLite file.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "StoreTestEnv.h"

namespace {

using SELF_TOOLKIT::CAutoPtr;

const std::string kMe = "me@x";

CAutoPtr<CChatMsg> Msg(const std::string& peer, bool fromPeer, const std::string& type = "chat",
                       const std::string& extend1 = "", const std::string& body = "hi") {
    CAutoPtr<CChatMsg> m(new CChatMsg());
    m->otherJid = peer;
    m->fromJid = fromPeer ? peer : kMe;
    m->toJid = fromPeer ? kMe : peer;
    m->name = fromPeer ? "Peer" : "Me";
    m->toName = fromPeer ? "Me" : "Peer Name";
    m->msgType = type;
    m->body = body;
    m->dateTime = "2015/03/04 05:06:07";
    m->extend1 = extend1;
    m->extend2 = "mid-" + body;
    m->extend5 = "font";
    return m;
}

CAutoPtr<CRecentlyMsg> Entry(const std::string& itemid, const std::string& time,
                             int unread = 0, const std::string& toptime = "") {
    CAutoPtr<CRecentlyMsg> e(new CRecentlyMsg());
    e->itemid = itemid;
    e->name = "name-" + itemid;
    e->datatime = time;
    e->unreadmsg = unread;
    e->toptime = toptime;
    e->ext1 = "0";
    return e;
}

std::vector<std::string> Ids(const RecentlyMsgList& list) {
    std::vector<std::string> out;
    for (auto& e : list) out.push_back(e->itemid);
    return out;
}

class RecentStore : public StoreEnv {
protected:
    void SetUp() override {
        StoreEnv::SetUp();
        db = Load();
    }
    CAutoPtr<CRecentlyMsg> Only(const std::string& itemid) {
        RecentlyMsgList list;
        EXPECT_EQ(db->selectJyRecentlyMsg("itemid", itemid, list), 0);
        EXPECT_EQ(list.size(), 1u) << itemid;
        return list.empty() ? CAutoPtr<CRecentlyMsg>() : list.front();
    }
    RawDb Raw() { return RawDb(Root() + "alice/alice@example.com"); }
    COADatabase* db = nullptr;
};

// How one chat message changes the partner's entry.
TEST_F(RecentStore, ChatMessageUpsertRules) {
    struct Case {
        const char* what;
        int before;  // -1: no entry; -2: a pinned entry hidden with unread 3
        bool fromPeer;
        const char* type;
        const char* extend1;
        int unread;
        const char* name;
    };
    const Case cases[] = {
        {"first from partner", -1, true, "chat", "", 1, "Peer"},
        {"first sent by me", -1, false, "chat", "", 1, "Peer Name"},
        {"first shown at once", -1, true, "chat", "true", 0, "Peer"},
        {"first cancel", -1, true, "cancel_chat", "", 0, "Peer"},
        {"first cancel reply", -1, true, "cancel_chat_re", "", 0, "Peer"},
        {"existing", 3, true, "chat", "", 4, "Peer"},
        {"existing shown at once", 3, true, "chat", "true", 0, "Peer"},
        {"existing cancel", 3, true, "cancel_chat", "", 3, "Peer"},
        {"existing cancel reply by me", 3, false, "cancel_chat_re", "", 3, "Peer Name"},
        {"hidden entry reappears", -2, true, "chat", "", 1, "Peer"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string peer = "p" + std::to_string(n++) + "@x";
        if (c.before != -1) {
            ASSERT_EQ(db->insertJyRecentlyMsg(Entry(peer, "2014-01-01 00:00:00",
                                                     c.before == -2 ? 3 : c.before,
                                                     c.before == -2 ? "2014-05-05" : "")),
                      0);
            if (c.before == -2) {
                ASSERT_EQ(db->deleteJyRecentlyMsg(peer), 0);
            }
        }
        CAutoPtr<CRecentlyMsg> got =
            db->insertJyRecentlyMsg(Msg(peer, c.fromPeer, c.type, c.extend1));
        ASSERT_TRUE(got);
        CAutoPtr<CRecentlyMsg> row = Only(peer);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->unreadmsg, c.unread);
        EXPECT_EQ(got->unreadmsg, c.unread);
        EXPECT_EQ(row->name, c.name);
        EXPECT_EQ(row->ext1, "0");
        EXPECT_EQ(row->body, "hi");
        EXPECT_EQ(row->msgtype, c.type);
        EXPECT_EQ(row->fromjid, c.fromPeer ? peer : kMe);
        EXPECT_EQ(row->datatime, "2015-03-04 05:06:07");
        EXPECT_EQ(row->ext2, "mid-hi");
        EXPECT_EQ(row->ext5, "font");
        EXPECT_EQ(row->toptime, c.before == -2 ? "2014-05-05" : "");
    }
    EXPECT_TRUE(db->insertJyRecentlyMsg(CAutoPtr<CChatMsg>()).IsNull());
}

TEST_F(RecentStore, InsertOfAListedItemUpdatesIt) {
    RecentlyMsgList batch = {Entry("a@x", "2015/01/01 10:00:00", 2),
                             Entry("b@x", "2015-01-02 10:00:00"),
                             Entry("a@x", "2015/01/03 10:00:00", 5)};
    ASSERT_EQ(db->insertJyRecentlyMsgList(batch), 0);
    RawDb raw = Raw();
    EXPECT_EQ(raw.One("select count(*) from JyRecentlyMsg where itemid='a@x'"), "1");
    CAutoPtr<CRecentlyMsg> a = Only("a@x");
    EXPECT_EQ(a->unreadmsg, 5);
    EXPECT_EQ(a->datatime, "2015-01-03 10:00:00");
    // The caller's entry carries the stored form of its date.
    EXPECT_EQ(batch.front()->datatime, "2015-01-01 10:00:00");

    // Update of an unknown item changes nothing.
    EXPECT_EQ(db->updateJyRecentlyMsg(Entry("nobody@x", "2015-01-01 00:00:00")), 0);
    EXPECT_EQ(raw.One("select count(*) from JyRecentlyMsg"), "2");
}

TEST_F(RecentStore, ListingModes) {
    ASSERT_EQ(db->insertJyRecentlyMsg(Entry("old@x", "2015-01-01 00:00:00", 1)), 0);
    ASSERT_EQ(db->insertJyRecentlyMsg(Entry("new@x", "2015-01-05 00:00:00", 0)), 0);
    ASSERT_EQ(db->insertJyRecentlyMsg(Entry("pin1@x", "2015-01-02 00:00:00", 2, "2015-02-01")), 0);
    ASSERT_EQ(db->insertJyRecentlyMsg(Entry("pin2@x", "2015-01-03 00:00:00", 0, "2015-02-09")), 0);
    ASSERT_EQ(db->insertJyRecentlyMsg(Entry("gone@x", "2015-01-09 00:00:00", 4)), 0);
    ASSERT_EQ(db->insertJyRecentlyMsg(Entry("00000001", "2015-01-08 00:00:00", 7)), 0);
    ASSERT_EQ(db->insertJyRecentlyMsg(Entry("OaMsg_NorVik_Type_2", "2015-01-07 00:00:00", 3)), 0);
    ASSERT_EQ(db->deleteJyRecentlyMsg("gone@x"), 0);
    EXPECT_EQ(db->deleteJyRecentlyMsg("unknown@x"), 0);
    // A row written by an older client, date with slashes.
    RawDb raw = Raw();
    ASSERT_TRUE(raw.Exec("insert into JyRecentlyMsg(itemid, toptime, unreadmsg, datatime, ext1) "
                         "values('slash@x', '', 1, '2015/01/04 00:00:00', '0')"));

    struct Mode {
        const char* mode;
        const char* value;
        std::vector<std::string> ids;
    };
    const Mode modes[] = {
        // Texts compare byte-wise: "2015/" sorts after every "2015-".
        {"all", "",
         {"slash@x", "00000001", "OaMsg_NorVik_Type_2", "new@x", "pin2@x", "pin1@x", "old@x"}},
        {"allanddel", "",
         {"slash@x", "gone@x", "00000001", "OaMsg_NorVik_Type_2", "new@x", "pin2@x", "pin1@x",
          "old@x"}},
        {"nottop", "", {"slash@x", "00000001", "OaMsg_NorVik_Type_2", "new@x", "old@x"}},
        {"top", "", {"pin2@x", "pin1@x"}},
        {"name", "name-old@x", {"old@x"}},
        {"itemid", "gone@x", {"gone@x"}},
        {"ALL", "", {"old@x", "new@x", "pin1@x", "pin2@x", "gone@x", "00000001",
                     "OaMsg_NorVik_Type_2", "slash@x"}},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.mode);
        RecentlyMsgList list;
        EXPECT_EQ(db->selectJyRecentlyMsg(m.mode, m.value, list), 0);
        // An unknown member has no presence to show.
        for (auto& e : list) EXPECT_EQ(e->online, "");
        EXPECT_EQ(Ids(list), m.ids);
    }

    // The panel listing: pinned first, no special items, no hidden ones.
    RecentlyMsgList unread, all;
    EXPECT_EQ(db->selectJyRecentlyMsgByStatus("0", unread), 0);
    EXPECT_EQ(Ids(unread), (std::vector<std::string>{"pin1@x", "slash@x", "old@x"}));
    EXPECT_EQ(db->selectJyRecentlyMsgByStatus("1", all), 0);
    EXPECT_EQ(Ids(all),
              (std::vector<std::string>{"pin2@x", "pin1@x", "slash@x", "new@x", "old@x"}));
    for (auto& e : all) {
        EXPECT_EQ(e->online, "0");
        if (e->itemid == "slash@x")
            EXPECT_EQ(e->timestamp, "");
        else
            EXPECT_FALSE(e->timestamp.empty());
    }
    EXPECT_EQ(all.back()->timestamp, "1420070400");  // 2015-01-01 00:00:00 UTC
    EXPECT_EQ(all.front()->timestamp, "1420243200");  // 2015-01-03 00:00:00 UTC
    EXPECT_EQ(db->selectJyRecentlyMsgSize(), 5);

    // By message id: the last matching row.
    ASSERT_TRUE(raw.Exec("update JyRecentlyMsg set ext2='m1' where itemid in ('old@x','new@x')"));
    CAutoPtr<CRecentlyMsg> byId = db->selectJyRecentlyMsgbyMsgId("m1");
    ASSERT_TRUE(byId);
    EXPECT_EQ(byId->itemid, "new@x");
    EXPECT_TRUE(db->selectJyRecentlyMsgbyMsgId("none").IsNull());
}

TEST_F(RecentStore, UnreadSums) {
    EXPECT_EQ(db->SelectImUnreadCount(), 0);
    std::map<std::string, int> counts;
    const std::string five[] = {"00000001", "OaMsg_NorVik_Type_1", "OaMsg_NorVik_Type_2",
                                "OaMsg_NorVik_Type_3", "OaMsg_NorVik_Type_4"};
    db->SelectImUnreadCount(counts, five);
    EXPECT_EQ(counts["im"], 0);

    ASSERT_EQ(db->insertJyRecentlyMsg(Entry("a@x", "2015-01-01 00:00:00", 2)), 0);
    ASSERT_EQ(db->insertJyRecentlyMsg(Entry("b@x", "2015-01-01 00:00:00", 3)), 0);
    ASSERT_EQ(db->insertJyRecentlyMsg(Entry("h@x", "2015-01-01 00:00:00", 9)), 0);
    ASSERT_EQ(db->deleteJyRecentlyMsg("h@x"), 0);
    for (int i = 1; i <= 4; ++i) {
        CAutoPtr<CRecentlyMsg> oa = Entry("OaMsg_NorVik_Type_" + std::to_string(i),
                                          "2015-01-01 00:00:00", 10 * i);
        oa->msgtype = "group" + std::to_string(i);
        ASSERT_EQ(db->insertJyRecentlyMsg(oa), 0);
    }
    ASSERT_EQ(db->updateOaUnreadMsgCount("OaMsg_NorVik_Type_4", "7"), 0);
    EXPECT_EQ(db->SelectImUnreadCount(), 2 + 3 + 10 + 20 + 30 + 7);
    db->SelectImUnreadCount(counts, five);
    EXPECT_EQ(counts["im"], 5);
    const std::string four[] = {"OaMsg_NorVik_Type_1", "OaMsg_NorVik_Type_2", "OaMsg_NorVik_Type_3",
                                "OaMsg_NorVik_Type_4"};
    db->SelectOaUnreadCountByType(counts, four);
    EXPECT_EQ(counts["group1"], 10);
    EXPECT_EQ(counts["group4"], 7);

    ASSERT_EQ(db->updateUnReadMsgNumToZero("a@x"), 0);
    EXPECT_EQ(Only("a@x")->unreadmsg, 0);
    ASSERT_EQ(db->ignoreAllRecentlyMsg(), 0);
    EXPECT_EQ(db->SelectImUnreadCount(), 0);
}

// What the views follow: each write that changes a conversation's unread
// count, preview or name, or an OA message's read state, tells the
// listeners once, naming it (or "*": any of that kind); a write that
// changes nothing tells nobody; a listener removed hears nothing more.
TEST_F(RecentStore, StateListenersHearWhatChangedAndNothingElse) {
    std::mutex lock;
    std::vector<std::string> heard;
    const uint64_t token = db->AddStateListener([&](COADatabase::StateKind kind, const std::string& id) {
        std::lock_guard<std::mutex> g(lock);
        heard.push_back(std::string(kind == COADatabase::StateKind::Conversation ? "c:" : "o:") +
                        (id.empty() ? "*" : id));
    });
    ASSERT_NE(token, 0u);
    const auto take = [&] {
        std::lock_guard<std::mutex> g(lock);
        return std::exchange(heard, {});
    };
    auto oa = [](const std::string& id, const std::string& status) {
        CAutoPtr<COaMsg> m(new COaMsg());
        m->messageid = id;
        m->messagetype = "5";
        m->status = status;
        return m;
    };
    CAutoPtr<CGroupInfo> group(new CGroupInfo());
    group->groupID = "g1@group.x";
    group->name = "Team";
    struct Step {
        const char* what;
        std::function<void()> write;
        std::vector<std::string> heard;
    } steps[] = {
        {"a message", [&] { db->insertJyRecentlyMsg(Msg("bob@x", true)); }, {"c:bob@x"}},
        {"read", [&] { db->updateUnReadMsgNumToZero("bob@x"); }, {"c:bob@x"}},
        {"read again", [&] { db->updateUnReadMsgNumToZero("bob@x"); }, {}},
        {"another", [&] { db->insertJyRecentlyMsg(Msg("carol@x", true)); }, {"c:carol@x"}},
        {"all read", [&] { db->ignoreAllRecentlyMsg(); }, {"c:*"}},
        {"all read again", [&] { db->ignoreAllRecentlyMsg(); }, {}},
        {"hidden", [&] { db->deleteJyRecentlyMsg("carol@x"); }, {"c:carol@x"}},
        {"unknown hidden", [&] { db->deleteJyRecentlyMsg("nobody@x"); }, {}},
        {"a group renamed", [&] { db->insertGroupInfo(group.get()); }, {"c:g1@group.x"}},
        {"an OA message", [&] { db->insertOaMsg(oa("o1", "0"), false); }, {"o:o1"}},
        {"a sent copy", [&] { db->insertOaMsg(oa("s1", "0"), true); }, {}},
        {"read by the user", [&] { db->SetOaMsgMyRead("o1"); }, {"o:o1"}},
        {"unknown read", [&] { db->ignoreOaMsg("nothing"); }, {}},
        {"another OA message", [&] { db->insertOaMsg(oa("o2", "0"), false); }, {"o:o2"}},
        {"every OA message read", [&] { db->IgnoreOaMsgByTypes(""); }, {"o:*"}},
        {"every one read again", [&] { db->IgnoreOaMsgByTypes(""); }, {}},
        {"removed", [&] { db->deleteOaMsg("o2", false, false); }, {"o:o2"}},
    };
    for (const Step& step : steps) {
        step.write();
        EXPECT_EQ(take(), step.heard) << step.what;
    }
    db->RemoveStateListener(token);
    db->insertJyRecentlyMsg(Msg("bob@x", true));
    EXPECT_TRUE(take().empty());
}

// A listener being told on another thread is waited for by its removal:
// once removed, it runs no more.
TEST_F(RecentStore, RemovingAListenerWaitsForItsCall) {
    std::atomic<bool> inside{false}, release{false}, done{false};
    const uint64_t token = db->AddStateListener([&](COADatabase::StateKind, const std::string&) {
        inside = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        done = true;
    });
    std::thread writer([&] { db->insertJyRecentlyMsg(Msg("bob@x", true)); });
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread remover([&] { db->RemoveStateListener(token); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done);
    release = true;
    remover.join();
    EXPECT_TRUE(done) << "removed before its call ended";
    writer.join();
}

// A recall empties the message's every stored text (the received XML too)
// and its conversation no longer shows or counts it: the preview says it
// was recalled (by its sender, or by the user), and an unread message is
// counted no more; a read one, or one that is not the preview, leaves the
// rest as it was. Told twice, it changes the conversation once.
TEST_F(RecentStore, ARecallEmptiesItsTextAndItsConversationNoLongerCountsIt) {
    const std::string own = "alice@example.com";
    auto message = [&](const std::string& peer, const std::string& id, bool fromPeer, const std::string& body) {
        CAutoPtr<CChatMsg> m = Msg(peer, fromPeer, "chat", "", body);
        if (!fromPeer) m->fromJid = own;
        m->extend2 = id;
        m->xmlFull = "<message id='" + id + "'><body>" + body + "</body></message>";
        return m;
    };
    // Stored, and counted as the dispatcher counts it (read when shown or sent).
    auto arrive = [&](CAutoPtr<CChatMsg> m, bool read) {
        ASSERT_EQ(db->insertChatMsg(m.get()), 0);
        m->extend1 = read ? "true" : "";
        db->insertJyRecentlyMsg(m);
    };
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, bool>> before;  // the conversation: "p:text" the peer's, "m:text" mine; read
        const char* recalled;                             // the text recalled
        int unreadAfter;
        const char* previewType;  // the entry's message type after
    } cases[] = {
        {"the peer's last, unread", {{"p:one", false}, {"p:two", false}}, "two", 1, "cancel_chat"},
        {"the peer's last, read", {{"p:one", true}}, "one", 0, "cancel_chat"},
        {"an unread one before the last", {{"p:one", false}, {"p:two", false}}, "one", 1, "chat"},
        {"a read one before the unread last", {{"p:one", true}, {"p:two", false}}, "one", 1, "chat"},
        {"mine", {{"p:one", false}, {"m:two", true}}, "two", 0, "cancel_chat_re"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string peer = "peer" + std::to_string(++n) + "@x";
        std::string recalledId;
        for (const auto& [text, read] : c.before) {
            const std::string body = text.substr(2);
            const std::string id = peer + "-" + body;
            if (body == c.recalled) recalledId = id;
            arrive(message(peer, id, text[0] == 'p', body), read);
        }
        const bool mine = std::string(c.previewType) == "cancel_chat_re";
        ASSERT_EQ(mine ? db->updateMsgStateValue(recalledId, 2) : db->updateMsgStateValueFrom(recalledId, peer, 2), 0);
        RawDb raw = Raw();
        EXPECT_EQ(raw.One("SELECT body || '|' || xmlFull FROM ChatMsgInfo WHERE extend2 = '" + recalledId + "'"), "|")
            << c.what;
        CAutoPtr<CRecentlyMsg> e = Only(peer);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->unreadmsg, c.unreadAfter) << c.what;
        EXPECT_EQ(e->msgtype, c.previewType) << c.what;
        if (e->msgtype != "chat") {
            EXPECT_EQ(e->body, "") << c.what;
            EXPECT_EQ(e->fromjid, mine ? own : peer) << c.what;
        }
        // Told again: nothing more changes.
        ASSERT_EQ(db->updateMsgStateValue(recalledId, 2), 0);
        EXPECT_EQ(Only(peer)->unreadmsg, c.unreadAfter) << c.what;
    }

    // A group's message: its XML goes too, and the group's entry follows.
    CAutoPtr<CGroupChatMsg> g(new CGroupChatMsg());
    g->groupJid = g->otherJid = "team@group.x";
    g->fromJid = "bob@x";
    g->name = "Bob";
    g->msgType = "groupchat";
    g->body = "secret plan";
    g->xmlFull = "<message><body>secret plan</body></message>";
    g->extend2 = "g-1";
    g->dateTime = "2015/03/04 05:06:07";
    ASSERT_EQ(db->insertGChatMsg(g.get()), 0);
    db->insertJyRecentlyMsg(CAutoPtr<CChatMsg>(g.get()));
    EXPECT_EQ(Only("team@group.x")->unreadmsg, 1);
    ASSERT_EQ(db->updateGroupMsgStateValueFrom("g-1", "team@group.x", "bob@x", 2), 0);
    EXPECT_EQ(Raw().One("SELECT body || '|' || msgXml FROM GroupMsgInfo WHERE extend2 = 'g-1'"), "|");
    CAutoPtr<CRecentlyMsg> e = Only("team@group.x");
    EXPECT_EQ(e->unreadmsg, 0);
    EXPECT_EQ(e->msgtype, "cancel_chat");
    EXPECT_EQ(e->fromname, "Bob");
}

}  // namespace
