// Recent-conversation list on a real SQLite file.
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

}  // namespace
