// Searches and pagers with hostile input: keywords holding NUL, invalid
// UTF-8 or more than the engine's pattern limit find nothing (and fail no
// later search), and page numbers far below 1 read as the first page.
#include <climits>
#include <functional>

#include "StoreTestEnv.h"
#include "StoreUtils.h"

namespace {

using SELF_TOOLKIT::CAutoPtr;

class SearchInput : public StoreEnv {
protected:
    void SetUp() override {
        StoreEnv::SetUp();
        db = Load();
        // Every family holds one row with the text "ab" (and "123" where
        // a number is searched).
        CMemberInfo m;
        m.jid = m.memberid = "m@x";
        m.name = "ab";
        m.telephone = "123";
        m.departmentid = "D1";
        m.posttype = "Main";
        m.visible = "0";
        ASSERT_EQ(db->insertMemberInfo(&m), 0);
        for (const char* type : {"1", "745819"}) {
            CAutoPtr<COaMsg> oa(new COaMsg());
            oa->messageid = type[0] == '1' ? "1" : "2";
            oa->messagetype = type;
            oa->content = "ab";
            oa->status = "0";
            oa->ext2 = "A1";
            oa->ext5 = "0";
            oa->createtime = "2015-01-01 00:00:00";
            ASSERT_EQ(db->insertOaMsg(oa, false), 0);
        }
        NoticeMsg notice;
        notice.id = "3";
        notice.title = "ab";
        notice.use = "0";
        notice.time = "2015-01-01 00:00:00";
        ASSERT_EQ(db->InsertNoticeMsg(notice, false), 0);
        CChatMsg chat;
        chat.otherJid = "p@x";
        chat.msgType = "chat";
        chat.body = "ab";
        chat.dateTime = "2015/01/01 00:00:00";
        ASSERT_EQ(db->insertChatMsg(&chat), 0);
        CGroupInfo group;
        group.groupID = "G1";
        group.name = "ab";
        group.type = "4";
        ASSERT_EQ(db->insertGroupInfo(&group), 0);
        GroupMemberInfoList members{CAutoPtr<CGroupMemberInfo>(new CGroupMemberInfo())};
        members.front()->groupID = "G1";
        members.front()->jid = "m@x";
        members.front()->name = "ab";
        ASSERT_EQ(db->insertGroupMemberInfo(members), 0);
        // A department below the path "ab".
        UnitAndDepartmentList units{CAutoPtr<CUnitAndDepartment>(new CUnitAndDepartment())};
        units.front()->itemID = "D1";
        units.front()->type = "Department";
        units.front()->path = "ab0001";
        units.front()->parentPath = "ab";
        ASSERT_EQ(db->updateUnitAndDepartment(units), 0);
    }

    // Each search: its row count for the keyword (0 for a failed search).
    struct Search {
        const char* name;
        std::function<int(const std::string&)> rows;
    };
    std::vector<Search> Searches() {
        auto size = [](int rc, auto& list) { return rc == 0 ? static_cast<int>(list.size()) : 0; };
        return {
            {"members",
             [=, this](const std::string& k) {
                 MemberInfoList l;
                 return size(db->selectMemberInfoWithLike(l, k), l);
             }},
            {"OA like",
             [=, this](const std::string& k) {
                 OaMsgList l;
                 return size(db->SelectOaMsgInfoWithLike(l, k), l);
             }},
            {"OA count",
             [=, this](const std::string& k) {
                 return db->SelectOaMsgCountWithStatus("", "all", "", "x", "0", k);
             }},
            {"notice count",
             [=, this](const std::string& k) {
                 return db->SelectNoticeMsgCountWithStatus("", "x", "0", k, "");
             }},
            {"mail like",
             [=, this](const std::string& k) {
                 OaMsgList l;
                 return size(db->SelectMailListWithLike(l, k), l);
             }},
            {"mail count",
             [=, this](const std::string& k) { return db->SelectMailListCount("A1", "", "", "x", k); }},
            {"chat count",
             [=, this](const std::string& k) {
                 return db->selectChatMsgCountWithOtherJid("p@x", "all", "", "x", k);
             }},
            {"group names",
             [=, this](const std::string& k) {
                 GroupInfoList l;
                 return size(db->selectGroupInfoWithGroupLikeName(l, k), l);
             }},
            {"departments below a path",
             [=, this](const std::string& k) {
                 UnitAndDepartmentList l;
                 return size(db->selectChildDepartmentWherePath(l, k), l);
             }},
            {"group members",
             [=, this](const std::string& k) {
                 GroupMemberInfoList l;
                 return size(db->selectGroupMemberWithLikeName(l, "G1", k), l);
             }},
        };
    }

    COADatabase* db = nullptr;
};

TEST_F(SearchInput, HostileKeywordsFindNothing) {
    const std::string hostile[] = {
        std::string("a\0zz", 4),            // NUL: would cut the pattern to "a"
        std::string("ab\0", 3),             // NUL at the end
        "a\xff",                            // not UTF-8
        "\xc1\xa1",                         // overlong "a"
        "a\xed\xa0\x80",                    // a surrogate
        "a\xe4\xb8",                        // cut sequence
        std::string(kMaxKeywordBytes + 1, 'a'),
        std::string(30000, '%'),            // its pattern is past the engine's limit
    };
    for (const Search& s : Searches()) {
        SCOPED_TRACE(s.name);
        const int found = s.rows("ab");
        EXPECT_GT(found, 0);  // the row is there to be found
        for (const std::string& k : hostile) {
            SCOPED_TRACE(k.size());
            EXPECT_EQ(s.rows(k), 0);
        }
        // Plain UTF-8 up to the bound is searched as usual.
        EXPECT_EQ(s.rows("\xe4\xb8\xad"), 0);
        EXPECT_EQ(s.rows(std::string(kMaxKeywordBytes, 'a')), 0);
        EXPECT_EQ(s.rows("ab"), found);
    }
    // The member counts below a path take the same guard.
    COADatabase::CMemberSizeInteger sizes;
    EXPECT_EQ(db->GetChildDeptPathMemberCount("ab", &sizes), 0);
    for (const std::string& k : hostile) EXPECT_EQ(db->GetChildDeptPathMemberCount(k, &sizes), -1) << k.size();
}

TEST_F(SearchInput, PageNumbersBelowOneReadTheFirstPage) {
    for (int page : {INT_MIN, INT_MIN + 1, -1, 0, 1}) {
        SCOPED_TRACE(page);
        OaMsgList oa;
        EXPECT_EQ(db->SelectOaMsgWithStatus(oa, "", "all", "", "x", "0", "", page), 0);
        EXPECT_EQ(oa.size(), 3u);  // the OA message, the mail and the notice
        OaMsgList notices;
        EXPECT_EQ(db->SelectNoticeMsgWithStatus(notices, "", "x", "0", "", page, ""), 0);
        EXPECT_EQ(notices.size(), 1u);
        std::vector<CAutoPtr<COaMsg>> mails;
        EXPECT_EQ(db->SelectMailList(mails, "A1", "", "", "x", "", page), 0);
        EXPECT_EQ(mails.size(), 1u);
    }
}

}  // namespace
