// The directory from several threads at once: a department load, presence
// from the session thread and the tree's counts share the store lock.
#include <thread>

#include "StoreTestEnv.h"

namespace {

using SELF_TOOLKIT::CAutoPtr;

class OrgThreads : public StoreEnv {};

TEST_F(OrgThreads, LoadPresenceAndCountsTogether) {
    COADatabase* db = Load();
    const int kDepts = 8, kPer = 40;
    UnitAndDepartmentList nodes;
    for (int d = 0; d < kDepts; ++d) {
        CAutoPtr<CUnitAndDepartment> n(new CUnitAndDepartment());
        n->itemID = "D" + std::to_string(d);
        n->type = "Department";
        // d stays below 10, so each path is the parent's "0001" plus four characters, from
        // "00010000" to "00010007".
        n->path = "0001000" + std::to_string(d);
        n->parentPath = "0001";
        nodes.push_back(n);
    }
    db->updateUnitAndDepartment(nodes);
    // Registered before the threads start, so that presence changes have counters to move while
    // the load is running.
    for (int d = 0; d < kDepts; ++d) db->RegClickDeptId("D" + std::to_string(d));

    // i stays below 100, so no two members share a jid: department 3, member 5 is "m305@x".
    auto jid = [](int d, int i) { return "m" + std::to_string(d * 100 + i) + "@x"; };
    std::thread loader([&] {
        for (int d = 0; d < kDepts; ++d) {
            MemberInfoList list;
            for (int i = 0; i < kPer; ++i) {
                CAutoPtr<CMemberInfo> m(new CMemberInfo());
                m->jid = jid(d, i);
                m->memberid = m->jid;
                m->departmentid = "D" + std::to_string(d);
                m->postid = "P";
                m->posttype = "Main";
                m->visible = "0";
                list.push_back(m);
            }
            // Clearing the department first makes this a reload; presence may reach a member
            // before or after its row is inserted.
            db->deleteMemberWithDID("Department", "D" + std::to_string(d));
            db->insertMemberInfo(list);
        }
    });
    // Every second member goes online, offline and online again in the three rounds, so 20 of the
    // 40 in each department end online.
    std::thread presence([&] {
        OnlineSizeList changed;
        for (int round = 0; round < 3; ++round)
            for (int d = 0; d < kDepts; ++d)
                for (int i = 0; i < kPer; i += 2)
                    db->SetMemberOnlineStatus(jid(d, i), round % 2 ? "0" : "1", "jypc", changed);
    });
    std::thread counts([&] {
        for (int k = 0; k < 20; ++k) {
            COADatabase::CMemberSizeInteger sizes;
            db->GetChildDeptPathMemberCount("0001", &sizes);
            // The load is still under way, so only the limits can be checked.
            EXPECT_GE(sizes.memberCount, 0);
            EXPECT_LE(sizes.onlineCount, kDepts * kPer);
        }
    });
    // The threads use this function's locals by reference and must end before it goes on.
    loader.join();
    presence.join();
    counts.join();

    // Whatever the interleaving, a recount agrees with the final presence.
    for (int d = 0; d < kDepts; ++d) {
        std::string dept = "D" + std::to_string(d);
        EXPECT_EQ(db->numberOfMemberInDepartment(dept), kPer);
        // Presence that came before its row could not count it, so the check follows a recount.
        db->UpdateClickDeptOnlineSize(dept);
        EXPECT_EQ(db->GetClickDeptIdOnlineSize(dept)->onlineCount, kPer / 2) << dept;
    }
}

}  // namespace
