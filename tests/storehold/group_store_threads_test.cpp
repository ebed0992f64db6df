// Threads share one store while notices are replaced, group lists stored
// and mail accounts saved: a reader never finds a notice missing, and the
// lists stay whole.
#include <atomic>
#include <thread>

#include "StoreTestEnv.h"

namespace {

using SELF_TOOLKIT::CAutoPtr;

using GroupStoreThreads = StoreEnv;

TEST_F(GroupStoreThreads, ReplacedNoticeIsNeverMissing) {
    COADatabase* db = Load();
    NoticeMsg notice;
    notice.id = "42";
    notice.title = std::string("v0");  // no bare literal: GCC 12 -O2 warns falsely
    notice.use = "0";
    ASSERT_EQ(db->InsertNoticeMsg(notice, false), 0);

    auto round = [](int i) {
        GroupInfoList groups;
        for (int g = 0; g < 3; ++g) {
            CAutoPtr<CGroupInfo> group(new CGroupInfo());
            group->groupID = "G" + std::to_string(g);
            group->name = "round " + std::to_string(i);
            groups.push_back(group);
        }
        return groups;
    };
    GroupInfoList first = round(0);
    ASSERT_EQ(db->insertGroupInfoList(first), 0);

    constexpr int kRounds = 150;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread writer([&] {
        for (int i = 1; i <= kRounds; ++i) {
            NoticeMsg n = notice;
            n.title = "v" + std::to_string(i);
            if (db->UpdateNoticeMsg(n, false) != 0) ++failures;
            GroupInfoList groups = round(i);
            if (db->insertGroupInfoList(groups) != 0) ++failures;
        }
        done = true;
    });
    std::thread mail([&] {
        for (int i = 0; i < 40; ++i) {
            MailSet account;
            account.user_name = "u" + std::to_string(i) + "@mail";
            account.password = "secret" + std::to_string(i);
            if (db->InsertMailSet(account) != 0) ++failures;
            if (db->SelectMailSetById(account.id).password != account.password) ++failures;
        }
    });
    std::thread reader([&] {
        while (!done) {
            if (db->SelectNoticeInfo("42", false).IsNull()) ++failures;
            GroupInfoList groups;
            db->selectGroupWithGroupType(groups, "");
            // All three groups of one round, never a mix or a gap.
            if (groups.size() != 3 || groups.front()->name != groups.back()->name) ++failures;
        }
    });
    writer.join();
    mail.join();
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(db->SelectNoticeInfo("42", false)->title, "v" + std::to_string(kRounds));
}

}  // namespace
