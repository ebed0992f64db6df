// The views' store follower on a real store file: what changes while a
// read is under way is read in one go afterwards, nothing is lost, and
// letting go of the store ends the reader thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "StoreFollower.h"
#include "StoreTestEnv.h"

namespace {

using SELF_TOOLKIT::CAutoPtr;

CAutoPtr<CChatMsg> FromPeer(const std::string& peer, int n) {
    CAutoPtr<CChatMsg> m(new CChatMsg());
    m->otherJid = peer;
    m->fromJid = peer;
    m->toJid = "alice@example.com";
    m->name = "Peer";
    m->toName = "Alice";
    m->msgType = "chat";
    m->body = "message " + std::to_string(n);
    m->dateTime = "2024/01/02 03:04:05";
    m->extend2 = "id-" + std::to_string(n);
    return m;
}

CAutoPtr<COaMsg> Oa(const std::string& id) {
    CAutoPtr<COaMsg> m(new COaMsg());
    m->messageid = id;
    m->messagetype = "5";
    m->status = "0";
    return m;
}

// The reads a follower made, each read held until released when asked.
struct Reads {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<CStoreFollower::Changes> seen;
    std::vector<std::chrono::steady_clock::time_point> starts, ends;  // of each read
    bool hold = false;     // the next read waits for Release
    bool inside = false;   // a held read has started
    bool release = false;

    void Read(const CStoreFollower::Changes& c) {
        std::unique_lock<std::mutex> g(lock);
        starts.push_back(std::chrono::steady_clock::now());
        seen.push_back(c);
        if (hold) {
            hold = false;
            inside = true;
            changed.notify_all();
            changed.wait(g, [this] { return release; });
            release = false;
            inside = false;
        }
        ends.push_back(std::chrono::steady_clock::now());
    }
    void HoldNext() {
        std::lock_guard<std::mutex> g(lock);
        hold = true;
    }
    bool WaitInside() {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(60), [this] { return inside; });
    }
    void Release() {
        std::lock_guard<std::mutex> g(lock);
        release = true;
        changed.notify_all();
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(lock);
        return seen.size();
    }
};

bool WaitIdle(CStoreFollower& f) {
    for (int i = 0; i < 60000; ++i) {
        if (f.Idle()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class StoreFollowerTest : public StoreEnv {
protected:
    void SetUp() override {
        StoreEnv::SetUp();
        ASSERT_EQ(LoadOADatabase("alice@example.com", &db), 0);
        keep = CAutoPtr<COADatabase>(db);  // a follower holds it too: counted
    }
    void TearDown() override {
        keep = CAutoPtr<COADatabase>();
        StoreEnv::TearDown();
    }
    COADatabase* db = nullptr;
    CAutoPtr<COADatabase> keep;
};

// A change that comes alone is read on its own; the changes made while a
// read is under way (a burst of hundreds of writes) are read together in
// the one read after it, each of them named, once the gap after that read
// has passed.
TEST_F(StoreFollowerTest, ABurstDuringARead_IsReadInOneGoWithNothingLost) {
    Reads reads;
    CStoreFollower follower([&](const CStoreFollower::Changes& c) { reads.Read(c); });
    follower.Follow(db);

    db->insertJyRecentlyMsg(FromPeer("first@example.com", 0));
    ASSERT_TRUE(WaitIdle(follower));
    ASSERT_EQ(reads.Count(), 1u);
    EXPECT_EQ(reads.seen[0].conversations, std::set<std::string>{"first@example.com"});
    EXPECT_FALSE(reads.seen[0].AnyOaMessage());

    reads.HoldNext();
    db->insertJyRecentlyMsg(FromPeer("first@example.com", 1));
    ASSERT_TRUE(reads.WaitInside());
    std::set<std::string> peers, oas;
    for (int i = 0; i < 300; ++i) {
        const std::string peer = "p" + std::to_string(i % 25) + "@example.com";
        peers.insert(peer);
        ASSERT_TRUE(db->insertJyRecentlyMsg(FromPeer(peer, 2 + i)).get() != nullptr);
        if (i % 10 == 0) {
            const std::string id = "oa-" + std::to_string(i);
            oas.insert(id);
            ASSERT_EQ(db->insertOaMsg(Oa(id), false), 0);
        }
    }
    EXPECT_FALSE(follower.Idle());
    reads.Release();
    ASSERT_TRUE(WaitIdle(follower));
    ASSERT_EQ(reads.Count(), 3u);
    EXPECT_EQ(reads.seen[2].conversations, peers);
    EXPECT_EQ(reads.seen[2].oaMessages, oas);
    EXPECT_FALSE(reads.seen[2].allConversations);
    // The burst waited out the gap after the read before it.
    EXPECT_GE(reads.starts[2] - reads.ends[1], CStoreFollower::kGap);

    // Once it has ended, the next change starts a read again.
    db->ignoreAllRecentlyMsg();
    ASSERT_TRUE(WaitIdle(follower));
    ASSERT_EQ(reads.Count(), 4u);
    EXPECT_TRUE(reads.seen[3].allConversations);
    follower.Follow(nullptr);
}

// Letting go of the store waits for the read under way; after it nothing
// of that store is read any more, and the view's own notes still are.
TEST_F(StoreFollowerTest, LettingGoWaitsForTheReadUnderWay_ThenHearsNothingOfThatStore) {
    Reads reads;
    CStoreFollower follower([&](const CStoreFollower::Changes& c) { reads.Read(c); });
    follower.Follow(db);
    reads.HoldNext();
    db->insertJyRecentlyMsg(FromPeer("bob@example.com", 0));
    ASSERT_TRUE(reads.WaitInside());
    db->insertJyRecentlyMsg(FromPeer("carol@example.com", 1));  // dropped: never read

    std::atomic<bool> returned{false};
    std::thread leaver([&] {
        follower.Follow(nullptr);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned) << "let go while a read was under way";
    reads.Release();
    leaver.join();
    EXPECT_TRUE(follower.Idle());
    EXPECT_EQ(reads.Count(), 1u);

    db->insertJyRecentlyMsg(FromPeer("dave@example.com", 2));
    EXPECT_TRUE(follower.Idle());
    EXPECT_EQ(reads.Count(), 1u);

    follower.Note(COADatabase::StateKind::Conversation, "tab@example.com");
    ASSERT_TRUE(WaitIdle(follower));
    ASSERT_EQ(reads.Count(), 2u);
    EXPECT_EQ(reads.seen[1].conversations, std::set<std::string>{"tab@example.com"});
}

// A follower that goes in the middle of a burst ends its reader thread
// first: the thread never reads for an object that is gone (the sanitizers
// see any use after the end), and the store tells it nothing more.
TEST_F(StoreFollowerTest, GoingAwayMidBurst_LeavesNoReaderBehind) {
    auto count = std::make_shared<std::atomic<int>>(0);
    for (int round = 0; round < 20; ++round) {
        auto follower = std::make_unique<CStoreFollower>([count](const CStoreFollower::Changes&) { ++*count; });
        follower->Follow(db);
        for (int i = 0; i < 5; ++i)
            db->insertJyRecentlyMsg(FromPeer("p" + std::to_string(i) + "@example.com", round * 5 + i));
        follower.reset();
    }
    const int before = count->load();
    db->insertJyRecentlyMsg(FromPeer("late@example.com", 1000));
    EXPECT_EQ(count->load(), before);
}

}  // namespace
