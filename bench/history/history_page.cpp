// The chat page's "getHistoryRecords" (20 messages, each with its sender's
// directory row and photo path) on a conversation of 100,000 messages with
// a directory of 10,000 members, for the first, a middle and the last page,
// through the real chat window on the headless engine. Baseline in the same
// run: the store's selectChatMsgWithOtherJid alone for the same pages. Each
// page is asked 101 times; the medians of the three pages are summed.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <cstdio>

#include "ChatTestEnv.h"

using namespace chattest;
using SELF_TOOLKIT::CAutoPtr;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMessages = 100000;
constexpr int kMembers = 10000;
constexpr int kRounds = 101;  // per page
const char kPeer[] = "peer00042@example.com";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string MemberJid(int i) {
    char jid[64];
    std::snprintf(jid, sizeof jid, "peer%05d@example.com", i);
    return jid;
}

}  // namespace

class HistoryPageBench : public ChatEnv {};

TEST_F(HistoryPageBench, FirstMiddleLastPage) {
    // The directory, with photos on disk.
    std::filesystem::create_directories(tmp_ / "data" / "Vantro" / "photo");
    const std::string photo = (tmp_ / "data" / "Vantro" / "photo" / "member.png").string();
    std::ofstream(photo) << "png";
    MemberInfoList members;
    for (int i = 0; i < kMembers; ++i) {
        CAutoPtr<CMemberInfo> m = new CMemberInfo();
        m->jid = i == 0 ? OwnJid() : MemberJid(i);
        m->name = "Member " + std::to_string(i);
        m->memberid = "mid" + std::to_string(i);
        m->posttype = "Main";
        m->orgAccountid = "u1";
        m->departmentid = "d" + std::to_string(i % 50);
        m->visible = "0";
        m->extend2 = "file://" + photo;
        m->extend3 = "1";
        members.push_back(m);
    }
    ASSERT_EQ(store_->insertMemberInfo(members), 0);
    AddRecent(kPeer, "Member 42", 0);

    // The conversation, written in one transaction beside the store.
    const std::string path = (tmp_ / "data" / "Vantro" / "alice" / OwnJid()).string();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << path;
    sqlite3_busy_timeout(raw, 10000);
    ASSERT_EQ(sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* ins = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw,
                                 "INSERT INTO ChatMsgInfo(otherJid, toJid, fromJid, name, toName, msgType, body, "
                                 "state, dateTime, msgFileState, extend2, extend3) VALUES(?,?,?,?,?,'chat',?,0,?,'',?,'1')",
                                 -1, &ins, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(raw);
    for (int i = 0; i < kMessages; ++i) {
        const bool mine = i % 2;
        char when[32];
        std::snprintf(when, sizeof when, "2020-%02d-%02d %02d:%02d:%02d", 1 + i / 86400 % 12, 1 + i / 3600 % 28,
                      i / 60 % 24, i / 60 % 60, i % 60);
        std::string body = "message text number " + std::to_string(i);
        std::string id = "m" + std::to_string(i);
        sqlite3_bind_text(ins, 1, kPeer, -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 2, mine ? kPeer : OwnJid().c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 3, mine ? OwnJid().c_str() : kPeer, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 4, mine ? "Alice" : "Member 42", -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 5, mine ? "Member 42" : "Alice", -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 6, body.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 7, when, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 8, id.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(ins), SQLITE_DONE);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    ASSERT_EQ(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    ASSERT_EQ(store_->selectChatMsgCountWithOtherJid(kPeer, "all", "", "x", ""), kMessages);
    const int pages[] = {1, kMessages / 20 / 2, kMessages / 20};
    // Warm both sides once, and check the answer holds its 20 messages.
    for (int page : pages) {
        ChatMsgList list;
        ASSERT_EQ(store_->selectChatMsgWithOtherJid(list, kPeer, "all", "", "x", page, ""), 0);
        ASSERT_EQ(list.size(), 20u);
        std::string answer = Call({"getHistoryRecords", kPeer, "", "x", "", "#" + std::to_string(page)});
        ASSERT_NE(answer.find("\"count\":\t20"), std::string::npos) << answer.substr(0, 300);
        ASSERT_NE(answer.find("member.png"), std::string::npos);
    }
    // Ours: the chat page's call of its entry, timed on the renderer thread
    // around the call (dispatch, page values in and out). The test harness's
    // thread hops around it are shown apart.
    double ours = 0, baseline = 0, harness = 0;
    for (int page : pages) {
        std::vector<double> a, b, c;
        for (int r = 0; r < kRounds; ++r) {
            auto t0 = Clock::now();
            ChatMsgList list;
            store_->selectChatMsgWithOtherJid(list, kPeer, "all", "", "x", page, "");
            auto t1 = Clock::now();
            Call({"getHistoryRecords", kPeer, "", "x", "", "#" + std::to_string(page)});
            auto t2 = Clock::now();
            b.push_back(Ms(t1 - t0));
            a.push_back(Page().lastCallMs.load());
            c.push_back(Ms(t2 - t1));
        }
        std::printf("# page %d: ours=%.3f baseline=%.3f with the harness=%.3f ms (medians)\n", page, Median(a),
                    Median(b), Median(c));
        ours += Median(a);
        baseline += Median(b);
        harness += Median(c);
    }
    std::printf("# with the test harness's thread hops: %.3f ms\n", harness);
    std::printf("bench history_page: ours=%.3f baseline=%.3f ratio=%.2f\n", ours, baseline, ours / baseline);
    std::fflush(stdout);
}

int main(int argc, char** argv) {
    setenv("VANTRO_PROGRAM_DIR", VANTRO_PROGRAM_DIR_PATH, 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
