// Eight threads share one store: inserts, pages, counts and marks interleave
// on the one connection without losing or tearing a row.
#include <atomic>
#include <set>
#include <thread>

#include "StoreTestEnv.h"

namespace {

using SELF_TOOLKIT::CAutoPtr;

using ChatStoreThreads = StoreEnv;

TEST_F(ChatStoreThreads, EightThreadsMixInsertsAndPages) {
    COADatabase* db = Load();
    constexpr int kThreads = 8;
    constexpr int kPerThread = 60;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Threads t and t + 4 write to the same peer, for example 1 and 5 to peer1@x, so two writers
    // compete for each conversation and each peer ends with 2 * 60 = 120 rows.
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the workers run. The rest is
        // shared by reference and outlives them, since they are joined below.
        threads.emplace_back([&, t] {
            std::string peer = "peer" + std::to_string(t % 4) + "@x";
            for (int i = 0; i < kPerThread; ++i) {
                CAutoPtr<CChatMsg> m(new CChatMsg());
                m->otherJid = peer;
                m->msgType = "chat";
                // The text, such as t3-17, is unique over the whole run. That lets the final set
                // count distinct rows, and it doubles as the extend2 key that setCharMsgState
                // looks up.
                m->body = "t" + std::to_string(t) + "-" + std::to_string(i);
                m->dateTime = "2015/01/01 00:00:00";
                m->extend2 = m->body;
                m->extend3 = "0";
                if (db->insertChatMsg(m.get()) != 0) ++failures;
                if (i % 3 == 0) {
                    ChatMsgList page;
                    db->selectChatMsgWithOtherJid(page, peer, "all", "", "x", 1, "");
                    for (auto& r : page)
                        if (r->otherJid != peer) ++failures;
                    ChatMsgList latest;
                    db->selectChatMsgWithOtherJid(latest, peer, "all", "", "", 10, "t");
                    if (db->selectChatMsgCountWithOtherJid(peer, "all", "", "x", "-") < 0)
                        ++failures;
                }
                if (i % 5 == 0 && db->setCharMsgState(m->extend2, "1") != 0) ++failures;
                if (i % 7 == 0) {
                    CAutoPtr<CGroupChatMsg> g(new CGroupChatMsg());
                    g->groupJid = g->otherJid = "g@x";
                    g->body = m->body;
                    g->dateTime = m->dateTime;
                    if (db->insertGChatMsg(g.get()) != 0) ++failures;
                    GroupChatMsgList gl;
                    db->selectGroupMsgWithGroupJid(gl, "g@x", "all", "", "", 5, "");
                }
                db->SetSendFileSize(i);
                db->GetSendFileSize();
                db->SetPhotoHttpTopUrl("http://p/" + std::to_string(i));
                db->GetHttpPhotUrl();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);

    int total = 0;
    for (int p = 0; p < 4; ++p) {
        std::string peer = "peer" + std::to_string(p) + "@x";
        int count = db->selectChatMsgCountWithOtherJid(peer, "all", "", "x", "");
        EXPECT_EQ(count, 2 * kPerThread) << peer;
        // Every row exactly once across the pages.
        std::set<std::string> seen;
        // The page count rounds up: (120 + 19) / 20 = 6 pages of 20. All rows carry the same
        // dateTime, so time alone cannot separate the pages; a row repeated on one page and lost
        // from another would leave the set smaller than count.
        for (int page = 1; page <= (count + 19) / 20; ++page) {
            ChatMsgList list;
            db->selectChatMsgWithOtherJid(list, peer, "all", "", "x", page, "");
            for (auto& r : list) seen.insert(r->body);
        }
        EXPECT_EQ(static_cast<int>(seen.size()), count);
        total += count;
    }
    EXPECT_EQ(total, kThreads * kPerThread);
    // i % 7 == 0 holds for 0, 7, ... 56, nine of the 60 rounds, so eight threads store 72 group
    // messages.
    EXPECT_EQ(db->selectGroupMsgCountWithGroupJid("g@x", "all", "", "x", ""), kThreads * 9);
}

}  // namespace
