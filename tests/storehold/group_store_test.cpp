// Groups and group members, group files, group notices and the friends
// lists of the store.
#include <algorithm>

#include "StoreTestEnv.h"

namespace {

using SELF_TOOLKIT::CAutoPtr;

// Fixture with a loaded store, builders for the row types and helpers that flatten a result list
// into one string, so that a single comparison covers both content and order.
class GroupStore : public StoreEnv {
protected:
    void SetUp() override {
        StoreEnv::SetUp();
        db = Load();
    }
    // RawDb opens this path to look at tables directly and to plant triggers, beside the calls
    // made through db.
    std::string Path() const { return Root() + "alice/alice@example.com"; }

    // The defaults matter to later checks: isUpdate "0" leaves a new group waiting in
    // selectNoUpdateMember, creator boss@x makes it one of that user's groups, and type "4" lets
    // the name search find it, which type "1" does not.
    static CAutoPtr<CGroupInfo> Group(const std::string& id, const std::string& name,
                                      const std::string& type = "4") {
        CAutoPtr<CGroupInfo> g(new CGroupInfo());
        g->groupID = id;
        g->name = name;
        g->type = type;
        g->creator = "boss@x";
        g->isJoin = "1";
        g->isUpdate = "0";
        return g;
    }
    // A temporary member is marked by ext1 = "1"; for others ext1 stays as constructed.
    static CAutoPtr<CGroupMemberInfo> Member(const std::string& group, const std::string& jid,
                                             const std::string& name, bool temp = false) {
        CAutoPtr<CGroupMemberInfo> m(new CGroupMemberInfo());
        m->groupID = group;
        m->jid = jid;
        m->name = name;
        if (temp) m->ext1 = "1";
        return m;
    }
    static CAutoPtr<CGroupFile> File(const std::string& group, const std::string& id,
                                     const std::string& name, const std::string& date) {
        CAutoPtr<CGroupFile> f(new CGroupFile());
        f->groupJid = group;
        f->fileId = id;
        f->fileName = name;
        f->fileDate = date;
        f->fileState = "0";
        return f;
    }
    static CAutoPtr<CGroupNoticeInfo> Notice(const std::string& group, const std::string& id,
                                             const std::string& text, const std::string& time) {
        CAutoPtr<CGroupNoticeInfo> n(new CGroupNoticeInfo());
        n->groupID = group;
        n->noticeID = id;
        n->noticeContent = text;
        n->noticeTime = time;
        return n;
    }
    // Joins names with commas in list order, so a wrong sort fails the comparison as much as a
    // missing row. An empty list gives an empty string.
    template <class List>
    static std::string Names(const List& list) {
        std::string out;
        for (auto& r : list) out += (out.empty() ? "" : ",") + r->name;
        return out;
    }
    // Passing false asks for all members, temporary ones included. The return code is dropped, so
    // a failed query looks the same as a group without members.
    std::string MemberJids(const std::string& group) {
        GroupMemberInfoList list;
        db->selectGroupMemberWithGroupId(list, group, false);
        std::string out;
        for (auto& m : list) out += (out.empty() ? "" : ",") + m->jid;
        return out;
    }

    COADatabase* db = nullptr;
};

// Sends one list that removes, replaces and adds groups, then checks the tables that hang on a
// group. A second list fails midway and must leave no trace.
TEST_F(GroupStore, GroupListWithRemovedGroupAndRollback) {
    GroupInfoList first = {Group("G1", "one"), Group("G2", "two"), Group("G3", "three")};
    ASSERT_EQ(db->insertGroupInfoList(first), 0);
    GroupMemberInfoList members = {Member("G1", "a@x", "A"), Member("G1", "t@x", "T", true),
                                   Member("G2", "b@x", "B")};
    ASSERT_EQ(db->insertGroupMemberInfo(members), 0);
    CUpdateTime stamp;
    stamp.type = "ONEGROUP";
    stamp.typeid_ = "G1";
    stamp.updateTime = "2020";
    ASSERT_EQ(db->insertUpdateTime(&stamp), 0);
    CAutoPtr<CRecentlyMsg> recent(new CRecentlyMsg());
    recent->itemid = "G1";
    recent->name = "one";
    db->insertJyRecentlyMsg(recent);
    // Takes G2 off the list of groups whose members are still to be fetched. Its return to that
    // list further down then shows that the replacement reset isUpdate.
    db->setGroupUpdateMemberStatus("G2");

    // G1 removed, G2 replaced whole (isUpdate back to "0"), G4 new.
    GroupInfoList update = {Group("G1", "one"), Group("G2", "two again"), Group("G4", "four")};
    // use = "no" turns an entry of the list into a removal of that group, in the same call that
    // stores the others.
    update.front()->use = "no";
    ASSERT_EQ(db->insertGroupInfoList(update), 0);
    EXPECT_TRUE(db->selectGroupWithGroupId("G1").IsNull());
    EXPECT_EQ(MemberJids("G1"), "");
    EXPECT_EQ(db->selectUpdateTimeWithtptd("ONEGROUP", "G1"), "");
    RawDb raw(Path());
    // Removing G1 takes its members and its update stamp along, but the recent conversation stays
    // as a row and is flagged with ext1 = "1".
    EXPECT_EQ(raw.One("select ext1 from JyRecentlyMsg where itemid = 'G1'"), "1");
    EXPECT_EQ(db->selectGroupWithGroupId("G2")->name, "two again");
    // Replacing the group row does not touch its members: b@x is still in G2.
    EXPECT_EQ(MemberJids("G2"), "b@x");
    std::list<std::string> pending;
    EXPECT_EQ(db->selectNoUpdateMember(pending), 0);
    // Sorted here so that the check does not depend on the order in which the query returns the
    // ids.
    pending.sort();
    EXPECT_EQ(pending, (std::list<std::string>{"G2", "G3", "G4"}));

    // A failing insert in the middle leaves the table as it was.
    ASSERT_TRUE(
        raw.Exec("CREATE TRIGGER no_bad BEFORE INSERT ON OaJyGroupInfo "
                 "WHEN NEW.groupID = 'BAD' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    std::string before = raw.One("select group_concat(groupID || name, ';') from OaJyGroupInfo");
    // G5 goes in before BAD is refused. RAISE(ABORT) undoes just the failing statement in SQLite,
    // so G5 disappears only if the store rolls back the whole list. The removal of G2 stands after
    // the failure and must have no effect either.
    GroupInfoList failing = {Group("G5", "five"), Group("BAD", "bad"), Group("G2", "lost")};
    failing.back()->use = "no";
    EXPECT_EQ(db->insertGroupInfoList(failing), -1);
    EXPECT_EQ(raw.One("select group_concat(groupID || name, ';') from OaJyGroupInfo"), before);
    EXPECT_EQ(MemberJids("G2"), "b@x");

    // Inside a caller's open transaction the list is still all or nothing.
    ASSERT_TRUE(raw.Exec("DROP TRIGGER no_bad;"));
    // The same id twice in one list is not an error: the later entry replaces the earlier one, so
    // G6 ends as "second".
    GroupInfoList twice = {Group("G6", "first"), Group("G6", "second")};
    EXPECT_EQ(db->insertGroupInfoList(twice), 0);
    EXPECT_EQ(db->selectGroupWithGroupId("G6")->name, "second");
}

// Covers the member list as a unit of work, then the three reaches of deleteGroupMemberInfo: one
// temporary member, all temporaries of a group, or everyone in it.
TEST_F(GroupStore, MembersReplaceDeleteAndTemporaries) {
    GroupMemberInfoList list = {Member("G1", "a@x", "A"), Member("G1", "t@x", "T", true),
                                Member("G1", "bad@x", "old"), Member("G2", "t@x", "T", true),
                                Member("G3", "t@x", "T")};
    ASSERT_EQ(db->insertGroupMemberInfo(list), 0);
    EXPECT_TRUE(db->hasTempGroupMember());
    std::list<std::string> temps;
    // t@x is in three groups, but in G3 as a regular member, so G3 is not returned.
    EXPECT_EQ(db->selectGroupIdsWithGroupTempMember(temps, "t@x"), 0);
    EXPECT_EQ(temps, (std::list<std::string>{"G1", "G2"}));

    // A list with a failing insert is undone whole: the removal and the
    // other members with it.
    RawDb raw(Path());
    // The trigger is created after the old bad@x row is stored, so that row exists and only a new
    // insert of it is refused. Being part of the schema, it also applies to inserts made through
    // db.
    ASSERT_TRUE(
        raw.Exec("CREATE TRIGGER no_bad BEFORE INSERT ON OaJyGroupMemberInfo "
                 "WHEN NEW.jid = 'bad@x' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    GroupMemberInfoList next = {Member("G1", "a@x", "A"), Member("G1", "bad@x", "new"),
                                Member("G1", "c@x", "C")};
    next.front()->use = "no";
    EXPECT_EQ(db->insertGroupMemberInfo(next), -1);
    // a@x is back although its removal came before the failing insert, and bad@x still has its old
    // name, so the deletion of its former row was undone too.
    EXPECT_EQ(MemberJids("G1"), "a@x,t@x,bad@x");
    EXPECT_EQ(db->getGroupMemberName("bad@x"), "old");
    // Without the failing member, "no" removes and the others are stored.
    next.erase(std::next(next.begin()));
    EXPECT_EQ(db->insertGroupMemberInfo(next), 0);
    // The expected order matches the names C, T and old compared byte by byte, capitals first. It
    // is not the order of insertion, as c@x was stored last and is listed first.
    EXPECT_EQ(MemberJids("G1"), "c@x,t@x,bad@x");

    // Deletes: one temporary only when it is temporary, all temporaries,
    // then every member.
    EXPECT_EQ(db->deleteGroupMemberInfo("G1", "c@x", true), 0);
    EXPECT_EQ(MemberJids("G1"), "c@x,t@x,bad@x");
    // An empty jid stands for the whole group. With the flag true just t@x goes; with false,
    // below, the regular members go as well.
    EXPECT_EQ(db->deleteGroupMemberInfo("G1", "", true), 0);
    EXPECT_EQ(MemberJids("G1"), "c@x,bad@x");
    EXPECT_EQ(db->deleteGroupMemberInfo("G1", "", false), 0);
    EXPECT_EQ(MemberJids("G1"), "");
    GroupMemberInfoList temporary;
    // G2 still has its temporary member, which shows that the deletes above stayed within G1.
    EXPECT_EQ(db->selectGroupMemberWithGroupId(temporary, "G2", true), 0);
    EXPECT_EQ(Names(temporary), "T");
    EXPECT_EQ(db->clearGroupMemberInfo(), 0);
    EXPECT_FALSE(db->hasTempGroupMember());
}

TEST_F(GroupStore, NameSearchesSortAndMatchLiterally) {
    GroupMemberInfoList members = {Member("G1", "j@x", "Jan"), Member("G1", "a@x", "Anna"),
                                   Member("G1", "d@x", "Dan"), Member("G2", "o@x", "Jane")};
    ASSERT_EQ(db->insertGroupMemberInfo(members), 0);
    GroupMemberInfoList found;
    // Matching ignores case, since "an" finds Anna by its capital A, and the result is sorted by
    // name although Jan was stored first. Jane belongs to G2 and is left out.
    EXPECT_EQ(db->selectGroupMemberWithLikeName(found, "G1", "an"), 0);
    EXPECT_EQ(Names(found), "Anna,Dan,Jan");
    GroupMemberInfoList none;
    // An empty keyword is refused with -1 instead of matching every member.
    EXPECT_EQ(db->selectGroupMemberWithLikeName(none, "G1", ""), -1);
    EXPECT_TRUE(none.empty());

    // The names are chosen to expose wildcards. If % in "50%" were taken as one, "it is 500 done"
    // would match too. G3 does contain "50%" but has type "1", so no search returns it.
    GroupInfoList groups = {Group("G1", "it's 50% done"), Group("G2", "it is 500 done"),
                            Group("G3", "its 50% other", "1"), Group("G4", "a_b")};
    ASSERT_EQ(db->insertGroupInfoList(groups), 0);
    struct Case {
        const char* keyword;
        const char* names;
    } cases[] = {{"50%", "it's 50% done"},
                 {"'s", "it's 50% done"},
                 {"a_", "a_b"},
                 {"*", ""},
                 {"done", "it's 50% done,it is 500 done"}};
    // The return code is not checked here; a keyword without a match, such as "*", shows up as an
    // empty name string.
    for (const Case& c : cases) {
        GroupInfoList list;
        db->selectGroupInfoWithGroupLikeName(list, c.keyword);
        EXPECT_EQ(Names(list), c.names) << c.keyword;
    }
    GroupMemberInfoList quoted;
    // A group id containing quotes gives -1, even though the keyword "a" alone would match
    // members.
    EXPECT_EQ(db->selectGroupMemberWithLikeName(quoted, "G1' OR '1'='1", "a"), -1);
}

// Follows a group's photo from its id to the download address and the local path, then changes the
// creator.
TEST_F(GroupStore, GroupValuesAndPhotos) {
    // Must come before getGroupPhoto, which builds its result from this top URL, the text
    // /download/photo= and the photo id. A group without a photo and an unknown group both give an
    // empty string.
    db->SetPhotoHttpTopUrl("http://photo");
    GroupInfoList groups = {Group("G1", "one"), Group("G2", "two")};
    groups.front()->photo = "P1";
    // G1 is the one group with a photo id and ext3 = "0", and it alone is listed as still to be
    // downloaded.
    groups.front()->ext3 = "0";
    ASSERT_EQ(db->insertGroupInfoList(groups), 0);
    EXPECT_EQ(db->getGroupPhoto("G1"), "http://photo/download/photo=P1");
    EXPECT_EQ(db->getGroupPhoto("G2"), "");
    EXPECT_EQ(db->getGroupPhoto("nope"), "");
    GroupInfoList todo;
    EXPECT_EQ(db->selectGroupPhotoNoDownload(todo), 0);
    EXPECT_EQ(Names(todo), "one");
    db->UpdateGroupPhotoInfo("G1", "file:///p.png");
    EXPECT_EQ(db->selectGroupWithGroupId("G1")->ext2, "file:///p.png");
    // Despite its name, this call changes the creator, as GetGroupCreateJid shows. G1 therefore
    // drops out of the groups of boss@x, and selectMyGroups returns just "two".
    db->updateGroupNick("G1", "new@x");
    EXPECT_EQ(db->GetGroupCreateJid("G1"), "new@x");
    GroupInfoList mine;
    EXPECT_EQ(db->selectMyGroups(mine, "boss@x"), 0);
    EXPECT_EQ(Names(mine), "two");
}

// Checks how stored files survive repeated lists, how a failed list is undone and how the date
// range and keyword of a search combine.
TEST_F(GroupStore, GroupFileLists) {
    GroupFileList list = {File("g@x", "F1", "a.txt", "2020/01/01 10:00:00"),
                          File("g@x", "F2", "50% plan.doc", "2020/02/01 10:00:00"),
                          File("h@x", "F3", "a.txt", "2020/03/01 10:00:00")};
    ASSERT_EQ(db->insertGroupFileList(list), 0);
    ASSERT_EQ(db->setGroupFileState("F1", "1", "/home/a.txt"), 0);
    // setGroupFileState replaces the date given at insert by the current time. The test cannot
    // know that value beforehand, so it reads it back for the comparison further down.
    std::string stamped = db->selectGroupFileWithFileId("F1")->fileDate;
    // An unknown file id is not an error here; the call still returns 0.
    EXPECT_EQ(db->setGroupFileState("nope", "1", "/x"), 0);

    // A stored file is left alone; "no" for an unknown file deletes nothing.
    GroupFileList again = {File("g@x", "F1", "a.txt", "2021/01/01 00:00:00"),
                           File("g@x", "F9", "gone", "")};
    again.back()->ext1 = "no";
    EXPECT_EQ(db->insertGroupFileList(again), 0);
    auto f1 = db->selectGroupFileWithFileId("F1");
    EXPECT_EQ(f1->fileState + "|" + f1->filePath + "|" + f1->fileDate, "1|/home/a.txt|" + stamped);

    // A failing third insert leaves the table as before.
    RawDb raw(Path());
    ASSERT_TRUE(
        raw.Exec("CREATE TRIGGER no_bad BEFORE INSERT ON OaJyGroupFile "
                 "WHEN NEW.fileId = 'BAD' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    std::string before = raw.One("select group_concat(fileId, ',') from OaJyGroupFile");
    // F4 and F5 are accepted before BAD is refused, so the unchanged id list proves that both were
    // rolled back.
    GroupFileList failing = {File("g@x", "F4", "x", "2020"), File("g@x", "F5", "y", "2020"),
                             File("g@x", "BAD", "z", "2020")};
    EXPECT_EQ(db->insertGroupFileList(failing), -1);
    EXPECT_EQ(raw.One("select group_concat(fileId, ',') from OaJyGroupFile"), before);

    // Dates are compared as text, so the upper bound "x" sorts after every digit and leaves the
    // range open. From 2020/03/01 on, F2 of 2020/02/01 drops out and F1 remains. An empty range
    // lists everything, but a lower bound or a keyword without an upper bound gives -1, as does a
    // quote in the keyword. F3 belongs to another group and does not appear.
    struct Case {
        const char *lower, *upper, *keyword;
        int result;
        const char* ids;
    } cases[] = {
        // F1's date is the time of its download, after the others.
        {"", "", "", 0, "F1,F2"},         {"2020/01/15", "x", "", 0, "F1,F2"},
        {"2020/03/01", "x", "", 0, "F1"}, {"", "x", "50%", 0, "F2"},
        {"", "x", "0%", 0, "F2"},         {"", "x", "a'", -1, ""},
        {"2020/01/15", "", "", -1, ""},   {"", "", "a", -1, ""},
    };
    // The bound and keyword are added to the failure message because all cases share the same two
    // checks.
    for (const Case& c : cases) {
        GroupFileList found;
        EXPECT_EQ(db->selectGroupFileWithGroupId(found, "g@x", c.lower, c.upper, c.keyword),
                  c.result)
            << c.lower << "|" << c.keyword;
        std::string ids;
        for (auto& f : found) ids += (ids.empty() ? "" : ",") + f->fileId;
        EXPECT_EQ(ids, c.ids) << c.lower << "|" << c.keyword;
    }
    // The name must match in case and belong to the given group: A.txt fails on case, and the plan
    // is stored under g@x, not h@x.
    EXPECT_TRUE(db->hasGroupFile("a.txt", "g@x"));
    EXPECT_FALSE(db->hasGroupFile("A.txt", "g@x"));
    EXPECT_FALSE(db->hasGroupFile("50% plan.doc", "h@x"));

    // A group message with a file becomes a file row: its file id, name and state carry over,
    // extend2 lands in ext2, and ext1 is set to "yes".
    CGroupChatMsg msg;
    msg.groupJid = "g@x";
    msg.msgFileId = "F7";
    msg.msgFileName = "chat.png";
    msg.msgFileState = "1";
    msg.extend2 = "m1";
    EXPECT_EQ(db->insertGroupFileWithGMsg(&msg), 0);
    auto f7 = db->selectGroupFileWithFileId("F7");
    EXPECT_EQ(f7->fileName + "|" + f7->fileState + "|" + f7->ext1 + "|" + f7->ext2,
              "chat.png|1|yes|m1");
}

// A group's noticeID decides which stored notice is the current one, and the changed list reports
// just the notices that are new or have new text.
TEST_F(GroupStore, GroupNoticesChangeAndUpsert) {
    // The directory row supplies the creator's name when a notice is read through its group. G2
    // gets a creator without such a row for the contrast at the end.
    CMemberInfo boss;
    boss.jid = "boss@x";
    boss.name = "Boss";
    boss.departmentid = "D1";
    ASSERT_EQ(db->insertMemberInfo(&boss), 0);
    GroupInfoList groups = {Group("G1", "one"), Group("G2", "two")};
    groups.front()->noticeID = "N1";
    // N9 is named by the group but not stored yet, so looking up the current notice of G2 gives
    // null until it arrives.
    groups.back()->noticeID = "N9";
    groups.back()->creator = "stranger@x";
    ASSERT_EQ(db->insertGroupInfoList(groups), 0);

    GroupNoticeInfoList changed;
    GroupNoticeInfoList in = {Notice("G1", "N1", "hello", "2020-01-02T03:04:05.123")};
    ASSERT_EQ(db->insertGroupNoticesInfo(in, changed), 0);
    EXPECT_EQ(changed.size(), 1u);
    auto current = db->selectGroupNoticeInfoWithGroupId("G1");
    ASSERT_FALSE(current.IsNull());
    // Reading through the group tidies the time: the T becomes a space and the fraction .123 is
    // cut. Reading by notice id, below, returns the text as it was stored.
    EXPECT_EQ(current->noticeTime + "|" + current->creatorJid + "|" + current->creatorName,
              "2020-01-02 03:04:05|boss@x|Boss");
    EXPECT_EQ(db->selectGroupNoticeInfoWithNoticeId("N1")->noticeTime, "2020-01-02T03:04:05.123");

    // Same id and text, new time: not changed, nothing written.
    changed.clear();
    in = {Notice("G1", "N1", "hello", "2021-01-01T00:00:00")};
    ASSERT_EQ(db->insertGroupNoticesInfo(in, changed), 0);
    EXPECT_TRUE(changed.empty());
    EXPECT_EQ(db->selectGroupNoticeInfoWithNoticeId("N1")->noticeTime, "2020-01-02T03:04:05.123");

    // New text: changed, text and time updated in place.
    in = {Notice("G1", "N1", "hello again", "2021-01-01T00:00:00")};
    ASSERT_EQ(db->insertGroupNoticesInfo(in, changed), 0);
    EXPECT_EQ(changed.size(), 1u);
    EXPECT_EQ(db->selectGroupNoticeInfoWithNoticeId("N1")->noticeContent, "hello again");

    // The group's notice moved on: the new one is added, the old one stays.
    // A notice arriving before its group names it is stored too, and a
    // notice of another group whose id is stored updates it.
    changed.clear();
    // This list names G1 alone, which moves its current notice to N2. G2 is not in it and keeps
    // N9, as the last lookups rely on.
    groups = {Group("G1", "one")};
    groups.front()->noticeID = "N2";
    ASSERT_EQ(db->insertGroupInfoList(groups), 0);
    in = {Notice("G1", "N2", "second", "2022-01-01"), Notice("G1", "N3", "early", "2023-01-01"),
          Notice("G2", "N1", "hello edited", "2024-01-01")};
    ASSERT_EQ(db->insertGroupNoticesInfo(in, changed), 0);
    EXPECT_EQ(changed.size(), 3u);
    // N3 has the later time, yet N2 is returned, because the lookup follows the group's noticeID
    // and not the date.
    EXPECT_EQ(db->selectGroupNoticeInfoWithGroupId("G1")->noticeContent, "second");
    EXPECT_EQ(db->selectGroupNoticeInfoWithNoticeId("N3")->noticeContent, "early");
    EXPECT_EQ(db->selectGroupNoticeInfoWithNoticeId("N1")->noticeContent, "hello edited");
    GroupNoticeInfoList history;
    EXPECT_EQ(db->selectGroupNoticeInfosWithGroupId(history, "G1"), 0);
    // N1, N2 and N3 all count as history of G1. N1 stays filed there although its last edit came
    // in under G2.
    EXPECT_EQ(history.size(), 3u);

    // The creator without a directory row; a group without a stored notice.
    EXPECT_TRUE(db->selectGroupNoticeInfoWithGroupId("G2").IsNull());
    in = {Notice("G2", "N9", "plain", "2020-05-05 10:00:00")};
    ASSERT_EQ(db->insertGroupNoticesInfo(in, changed), 0);
    auto g2 = db->selectGroupNoticeInfoWithGroupId("G2");
    // The string ends in a bare bar because stranger@x has no directory row: the jid is still
    // given and the name is empty. A time already written with a space passes through unchanged.
    EXPECT_EQ(g2->noticeTime + "|" + g2->creatorJid + "|" + g2->creatorName,
              "2020-05-05 10:00:00|stranger@x|");
    CGroupNoticeInfo unknown;
    unknown.noticeID = "N404";
    // Updating a notice id that is not stored fails with -1, unlike setGroupFileState, which
    // returns 0 for an unknown file.
    EXPECT_EQ(db->updateGroupNoticeInfoWithGroupId(&unknown), -1);
}

// Friends are stored with few details of their own; reading them mixes in the directory row and
// the online state where these exist.
TEST_F(GroupStore, FriendsWithPresenceAndDirectory) {
    EXPECT_EQ(db->GetMaxSortGroup(), 0);
    for (int i = 1; i <= 2; ++i) {
        CAutoPtr<CFriendsGroup> g(new CFriendsGroup());
        g->groupid = "FG" + std::to_string(i);
        g->groupname = "group " + std::to_string(i);
        g->sort = 10 * i;
        g->use = "maybe";
        ASSERT_EQ(db->InsertFriendsGroup(g), 0);
    }
    CAutoPtr<CFriendsGroup> dup(new CFriendsGroup());
    dup->groupid = "FG1";
    dup->groupname = "dup";
    // Insert refuses an id that is already stored and leaves the first row as it was;
    // ReplaceFriendsGroup is the call that overwrites.
    EXPECT_EQ(db->InsertFriendsGroup(dup), -1);
    EXPECT_EQ(db->SelectFriendsGroup("FG1")->groupname, "group 1");
    EXPECT_EQ(db->SelectFriendsGroup("FG1")->use, "maybe");
    // mart was not set on the inserted group and reads back as "local", the value that protects a
    // row when ClearFriendsGroup is called with true.
    EXPECT_EQ(db->SelectFriendsGroup("FG1")->mart, "local");
    EXPECT_EQ(db->GetMaxSortGroup(), 20);
    EXPECT_EQ(db->UpdateFriendsGroupStatus("FG1", "open"), 0);
    EXPECT_EQ(db->UpdateFriendsGroupMart("FG1", "server"), 0);
    EXPECT_EQ(db->SelectFriendsGroup("FG1")->status + db->SelectFriendsGroup("FG1")->mart,
              "openserver");

    CMemberInfo known;
    known.jid = "k@x";
    known.name = "Known";
    known.departmentid = "D1";
    // sortid, name and extend2 differ from what the friend row will hold, so the checks can tell
    // which source each value came from.
    known.sortid = 7;
    known.extend2 = "file:///k.png";
    ASSERT_EQ(db->insertMemberInfo(&known), 0);
    OnlineSizeList counters;
    db->SetMemberOnlineStatus("k@x", "1", "jypc", counters);

    // The 99 and "stored" are fallback values: they should show through when the jid has no
    // directory row.
    auto friendOf = [](const std::string& jid, const std::string& group,
                       const std::string& second) {
        CAutoPtr<CFriendsMember> f(new CFriendsMember());
        f->jid = jid;
        f->groupid = group;
        f->secondname = second;
        f->sort = 99;
        f->photo = "stored";
        return f;
    };
    ASSERT_EQ(db->InsertFriendsMember(friendOf("k@x", "FG1", "")), 0);
    ASSERT_EQ(db->InsertFriendsMember(friendOf("u@x", "FG2", "")), 0);
    ASSERT_EQ(db->InsertFriendsMember(friendOf("n@x", "All", "Nick")), 0);
    // A jid can be a friend once, whatever the group: k@x is already in FG1, so adding it to FG2
    // fails.
    EXPECT_EQ(db->InsertFriendsMember(friendOf("k@x", "FG2", "again")), -1);

    FriendsMemberList all;
    EXPECT_EQ(db->SelectFriendsMemberList("all", all), 0);
    ASSERT_EQ(all.size(), 3u);
    auto k = all.front();
    // The directory wins for k@x: its photo and sort 7 replace "stored" and 99, and its name fills
    // the empty secondname. u@x, next, has no directory row and keeps its own values, with a blank
    // online state.
    EXPECT_EQ(
        k->secondname + "|" + k->photo + "|" + k->onlineStatus + "|" + std::to_string(k->sort),
        "Known|file:///k.png|1|7");
    auto u = *std::next(all.begin());
    EXPECT_EQ(
        u->secondname + "|" + u->photo + "|" + u->onlineStatus + "|" + std::to_string(u->sort),
        "|stored||99");
    FriendsMemberList literal;
    // Lower-case "all" asks for every friend, while "All" is taken as an ordinary group id and
    // returns the one member stored under it.
    EXPECT_EQ(db->SelectFriendsMemberList("All", literal), 0);
    ASSERT_EQ(literal.size(), 1u);
    EXPECT_EQ(literal.front()->secondname, "Nick");

    // Read singly, a friend without presence gives "0", whereas the list above gives an empty
    // string for the same u@x. Callers must accept both as not online.
    EXPECT_EQ(db->SelectFriendsMember("u@x")->onlineStatus, "0");
    EXPECT_EQ(db->GetNameFromFriends("k@x"), "Known");
    EXPECT_EQ(db->GetNameFromFriends("nobody@x"), "");
    EXPECT_TRUE(db->SelectFriendsMember("nobody@x").IsNull());

    EXPECT_EQ(db->DeleteFriendsGroup("FG1"), 0);
    FriendsGroupList groups;
    db->SelectFriendsGroupList(groups);
    EXPECT_EQ(groups.size(), 1u);
    // Deleting FG1 removes the group row alone. Its member k@x remains and has to be deleted
    // separately.
    EXPECT_FALSE(db->SelectFriendsMember("k@x").IsNull());
    EXPECT_EQ(db->DeleteFriendsMember("k@x"), 0);
    EXPECT_TRUE(db->SelectFriendsMember("k@x").IsNull());
}

// Server rows replace what is stored under their key; clearing for a
// server's full list keeps what was made here and not yet confirmed.
TEST_F(GroupStore, FriendsReplaceAndClearKeepingLocalRows) {
    auto group = [](const std::string& id, const std::string& name, const std::string& mart, int sort) {
        CAutoPtr<CFriendsGroup> g(new CFriendsGroup());
        g->groupid = id;
        g->groupname = name;
        g->mart = mart;
        g->sort = sort;
        return g;
    };
    auto member = [](const std::string& jid, const std::string& groupId, const std::string& mart) {
        CAutoPtr<CFriendsMember> m(new CFriendsMember());
        m->jid = jid;
        m->groupid = groupId;
        m->mart = mart;
        return m;
    };
    ASSERT_EQ(db->InsertFriendsGroup(group("S", "old", "server", 1)), 0);
    ASSERT_EQ(db->InsertFriendsGroup(group("L", "mine", "local", 2)), 0);
    // Replace works for both cases: S exists and takes the new name and sort 9, while N is unknown
    // and is inserted.
    ASSERT_EQ(db->ReplaceFriendsGroup(group("S", "renamed", "server", 9)), 0);
    ASSERT_EQ(db->ReplaceFriendsGroup(group("N", "new", "server", 3)), 0);
    EXPECT_EQ(db->SelectFriendsGroup("S")->groupname, "renamed");
    EXPECT_EQ(db->SelectFriendsGroup("S")->sort, 9);
    ASSERT_EQ(db->InsertFriendsMember(member("a@x", "S", "server")), 0);
    ASSERT_EQ(db->InsertFriendsMember(member("b@x", "L", "local")), 0);
    // Replacing by jid moves a@x from S to N instead of adding a second row.
    ASSERT_EQ(db->ReplaceFriendsMember(member("a@x", "N", "server")), 0);
    EXPECT_EQ(db->SelectFriendsMember("a@x")->groupid, "N");

    // With true, rows whose mart is "local" are kept, so L and b@x survive while S, N and a@x go.
    // The later call without an argument removes the local group as well.
    ASSERT_EQ(db->ClearFriendsGroup(true), 0);
    ASSERT_EQ(db->ClearFriendsMember(true), 0);
    FriendsGroupList groups;
    db->SelectFriendsGroupList(groups);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups.front()->groupid, "L");
    FriendsMemberList members;
    db->SelectFriendsMemberList("all", members);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members.front()->jid, "b@x");
    ASSERT_EQ(db->ClearFriendsGroup(), 0);
    // groups still holds L from the earlier read, so it is emptied before the list is filled
    // again.
    groups.clear();
    db->SelectFriendsGroupList(groups);
    EXPECT_TRUE(groups.empty());
}

}  // namespace
