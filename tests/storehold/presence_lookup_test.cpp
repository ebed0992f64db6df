// Presence lookup: the status shown per member, the copy handed out, and
// the recent list reading it.
#include <thread>

#include "StoreTestEnv.h"

namespace {

using SELF_TOOLKIT::CAutoPtr;

class Presence : public StoreEnv {
protected:
    void SetUp() override {
        StoreEnv::SetUp();
        db = Load();
    }
    void See(const std::string& jid, const std::string& status, const std::string& resource) {
        OnlineSizeList changed;
        db->SetMemberOnlineStatus(jid, status, resource, changed);
    }
    COADatabase* db = nullptr;
};

TEST_F(Presence, StatusShownByResource) {
    struct Case {
        const char* resource;
        const char* status;
        const char* shown;
    };
    const Case cases[] = {
        {"jypc", "1", "1"},         {"mobile", "1", "5"},       {"jyios-7", "3", "5"},
        {"jyandroid", "0", "5"},    {"jypc/mobile", "2", "2"},  {"web", "2", "2"},
        {"", "0", "0"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resource);
        std::string jid = "m" + std::to_string(n++) + "@x";
        See(jid, c.status, c.resource);
        EXPECT_EQ(db->GetMemberOnlineStatus(jid), c.shown);
    }
    // An unknown member: empty, and known from now on.
    EXPECT_EQ(db->GetMemberOnlineStatus("new@x"), "");
    auto copy = db->GetMemberIsonlineList();
    EXPECT_EQ(copy.size(), std::size(cases) + 1);
    EXPECT_EQ(copy.count("new@x"), 1u);

    // The copy is the caller's own.
    See("later@x", "1", "jypc");
    EXPECT_EQ(copy.count("later@x"), 0u);

    EXPECT_EQ(db->ClearMemberMemberIsonlineList(), 0);
    auto cleared = db->GetMemberIsonlineList();
    EXPECT_EQ(cleared.size(), copy.size() + 1);
    for (auto& [jid, seen] : cleared) {
        EXPECT_EQ(seen.status, "0") << jid;
        EXPECT_EQ(seen.resource, "") << jid;
        EXPECT_EQ(db->GetMemberOnlineStatus(jid), "0");
    }
}

TEST_F(Presence, RecentListShowsIt) {
    for (const char* id : {"pc@x", "phone@x", "off@x", "unknown@x"}) {
        CAutoPtr<CRecentlyMsg> e(new CRecentlyMsg());
        e->itemid = id;
        e->datatime = "2015-01-01 00:00:00";
        e->ext1 = "0";
        e->toptime = "";
        ASSERT_EQ(db->insertJyRecentlyMsg(e), 0);
    }
    See("pc@x", "1", "jypc");
    See("phone@x", "1", "mobile");
    See("off@x", "0", "jypc");
    RecentlyMsgList list;
    ASSERT_EQ(db->selectJyRecentlyMsg("allanddel", "", list), 0);
    std::map<std::string, std::string> shown;
    for (auto& e : list) shown[e->itemid] = e->online;
    EXPECT_EQ(shown, (std::map<std::string, std::string>{
                         {"pc@x", "1"}, {"phone@x", "5"}, {"off@x", "0"}, {"unknown@x", ""}}));
    // The panel listing shows the client resource of online members.
    RecentlyMsgList panel;
    ASSERT_EQ(db->selectJyRecentlyMsgByStatus("1", panel), 0);
    shown.clear();
    for (auto& e : panel) shown[e->itemid] = e->online;
    EXPECT_EQ(shown, (std::map<std::string, std::string>{
                         {"pc@x", "jypc"}, {"phone@x", "mobile"}, {"off@x", "jypc"},
                         {"unknown@x", "0"}}));
}

// Readers copy the cache while presences are recorded on other threads.
TEST_F(Presence, CopiesWhileWritersRun) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t) {
        writers.emplace_back([this, t] {
            for (int i = 0; i < 400; ++i) {
                std::string jid = "w" + std::to_string(t) + "-" + std::to_string(i % 50) + "@x";
                See(jid, i % 3 ? "1" : "0", i % 2 ? "jypc" : "mobile");
                db->GetMemberOnlineStatus(jid);
                if (i % 100 == 99) db->ClearMemberMemberIsonlineList();
            }
        });
    }
    size_t seen = 0;
    for (int i = 0; i < 200; ++i) {
        auto copy = db->GetMemberIsonlineList();
        for (auto& entry : copy) seen += entry.second.status.size();
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(db->GetMemberIsonlineList().size(), 100u);
    (void)seen;
}

}  // namespace
