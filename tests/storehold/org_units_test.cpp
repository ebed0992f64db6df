// Directory tree: the unit reader, children, cached counts, the ancestor
// chain, online counters, levels, posts and update stamps.
#include <algorithm>

#include "StoreTestEnv.h"

namespace {

using SELF_TOOLKIT::CAutoPtr;
using CMemberSizeInteger = COADatabase::CMemberSizeInteger;

class OrgUnits : public StoreEnv {
protected:
    void SetUp() override {
        StoreEnv::SetUp();
        db = Load();
    }
    std::string Path() const { return Root() + "alice/alice@example.com"; }

    // Builds a node through the XML reader, so parentPath and the counts are derived as they are
    // for real input. An empty count leaves the number to be worked out from the members.
    CAutoPtr<CUnitAndDepartment> Node(const std::string& id, const std::string& type,
                                      const std::string& path, const std::string& count = "") {
        CAutoPtr<CUnitAndDepartment> n(new CUnitAndDepartment());
        // The values are put between single quotes as they are, so an id or path with a quote, '<'
        // or '&' would break the XML.
        n->praseXmlTag(*ParseXml("<unit I='" + id + "' T='" + type + "' P='" + path + "' C='" +
                                 count + "' N='n" + id + "'/>"));
        return n;
    }
    // The member gets a Main post and visible "0", so it is counted in its department at once.
    void AddMember(const std::string& jid, const std::string& dept, const std::string& unit) {
        CMemberInfo m;
        m.jid = jid;
        m.memberid = jid;
        m.departmentid = dept;
        m.orgAccountid = unit;
        m.postid = "P";
        m.posttype = "Main";
        m.visible = "0";
        db->insertMemberInfo(&m);
    }
    // U1 (0001) > D1 (00010001) > D2 (000100010001); U1 > D3 (00010002).
    void Tree() {
        // Each level adds four characters to the path, and a node's parent is found by cutting
        // them off. No counts are given here, so they come from the members each test adds.
        UnitAndDepartmentList list{Node("U1", "Account", "0001"),
                                   Node("D1", "Department", "00010001"),
                                   Node("D2", "Department", "000100010001"),
                                   Node("D3", "Department", "00010002"),
                                   Node("U2", "Account", "0002")};
        EXPECT_EQ(db->updateUnitAndDepartment(list), 0);
    }
    // The ids in byte order (rows of equal sortID come in any order).
    static std::string Ids(const UnitAndDepartmentList& list) {
        std::vector<std::string> ids;
        for (auto& n : list) ids.push_back(n->itemID);
        std::sort(ids.begin(), ids.end());
        std::string out;
        for (auto& id : ids) out += (out.empty() ? "" : ",") + id;
        return out;
    }

    COADatabase* db = nullptr;
};

TEST_F(OrgUnits, ReaderAndParentPath) {
    // The parent path is the path without its last four characters: "00010002" gives "0001", and
    // "0001" gives nothing. "abc" is too short to cut and stays whole, which makes such a node its
    // own parent.
    struct Case {
        const char* path;
        const char* parent;
    } cases[] = {{"00010002", "0001"}, {"0001", ""}, {"abc", "abc"}, {"", ""}};
    for (const Case& c : cases) {
        auto n = Node("X", "Department", c.path, "12x");
        EXPECT_EQ(n->parentPath, c.parent) << c.path;
        // C='12x' is kept twice: as the number 12, from its leading digits, and unchanged as text
        // in ext2.
        EXPECT_EQ(n->memberCount, 12);
        EXPECT_EQ(n->ext2, "12x");
        // Two texts of "1" joined, the values used when the XML gives no levels.
        EXPECT_EQ(n->minLevel + n->maxLevel, "11");
    }
}

TEST_F(OrgUnits, ChildrenAtDepthOneAndTwo) {
    Tree();
    UnitAndDepartmentList below;
    // Below "0001" lie D1 and D3 one level down and D2 two levels down. U1 itself is not part of
    // its own children.
    db->selectChildDepartmentWherePath(below, "0001");
    EXPECT_EQ(Ids(below), "D1,D2,D3");
    UnitAndDepartmentList underD1;
    EXPECT_EQ(db->selectChildDepartmentWhereId(underD1, "D1"), 0);
    EXPECT_EQ(Ids(underD1), "D2");
    UnitAndDepartmentList none;
    // An unknown id is an error, -1, unlike a known node.
    EXPECT_EQ(db->selectChildDepartmentWhereId(none, "missing"), -1);

    // A wildcard in a path is literal.
    UnitAndDepartmentList odd{Node("W1", "Account", "00_1"), Node("W2", "Department", "00_10001"),
                              Node("W3", "Department", "00x10001", "5")};
    db->updateUnitAndDepartment(odd);
    UnitAndDepartmentList wild;
    // As a pattern "00_1" would also take in W3's path "00x10001".
    db->selectChildDepartmentWherePath(wild, "00_1");
    EXPECT_EQ(Ids(wild), "W2");
    CMemberSizeInteger sizes;
    db->GetChildDeptPathMemberCount("00_1", &sizes);
    // W3's count of 5 would show up here if the underscore matched the x. W2 is the only
    // department below, and it has no members.
    EXPECT_EQ(sizes.memberCount, 0);

    // The look-up climbs from D2 past D1 to the nearest node of type Account.
    EXPECT_EQ(db->GetUnitId("D2"), "U1");
    EXPECT_EQ(db->GetUnitId("D1"), "U1");
    // The search starts above the node, so a unit with nothing above it gets an empty text and not
    // its own id.
    EXPECT_EQ(db->GetUnitId("U1"), "");
}

// Nodes with W='1' come before those with W='0', and S sorts within each group: C (2), B (5), then
// A, although A has the smaller S of 1. U is left out because it is an Account.
TEST_F(OrgUnits, VisibleChildrenInternalFirst) {
    UnitAndDepartmentList list;
    const char* xml[] = {"<unit I='A' T='Department' P='00010001' W='0' S='1'/>",
                         "<unit I='B' T='Department' P='00010002' W='1' S='5'/>",
                         "<unit I='C' T='Department' P='00010003' W='1' S='2'/>",
                         "<unit I='H' T='Department' P='00010004' W='1' S='0'/>",
                         "<unit I='U' T='Account' P='00010005' W='1' S='0'/>"};
    for (const char* x : xml) {
        CAutoPtr<CUnitAndDepartment> n(new CUnitAndDepartment());
        n->praseXmlTag(*ParseXml(x));
        list.push_back(n);
    }
    db->updateUnitAndDepartment(list);
    // H has W='1' and the lowest S of the departments, so it would stand first if it were not
    // hidden.
    EXPECT_EQ(db->UpdateUnitSeeWithUnitId("H", 1), 0);
    // An empty id is refused.
    EXPECT_EQ(db->UpdateUnitSeeWithUnitId("", 1), -1);
    UnitAndDepartmentList children;
    db->selectChileUnitWherePath(children, "Department", "0001");
    std::string order;
    for (auto& n : children) order += n->itemID;
    EXPECT_EQ(order, "CBA");
}

TEST_F(OrgUnits, RemovedNodeTakesItsMembers) {
    Tree();
    AddMember("a@x", "D1", "U1");
    AddMember("b@x", "D3", "U1");
    auto gone = Node("D1", "Department", "00010001");
    // "no" in ext1 turns this record from an update into a removal.
    gone->ext1 = "no";
    UnitAndDepartmentList list{gone, Node("D4", "Department", "00010003")};
    // One call removes D1 along with its member a@x and adds D4. b@x in D3 must stay, although it
    // belongs to the same unit.
    db->updateUnitAndDepartment(list);
    EXPECT_FALSE(db->selectUnitAndDepartmentInfo("D1"));
    EXPECT_TRUE(db->selectUnitAndDepartmentInfo("D4"));
    EXPECT_FALSE(db->selectMemberFistInfoWithJid("a@x"));
    EXPECT_TRUE(db->selectMemberFistInfoWithJid("b@x"));
}

TEST_F(OrgUnits, CountsCachedAndRefreshed) {
    Tree();
    AddMember("a@x", "D1", "U1");
    AddMember("b@x", "D1", "U1");
    AddMember("c@x", "D2", "U1");
    CMemberSizeInteger first;
    EXPECT_EQ(db->GetChildDeptPathMemberCount("0001", &first), 0);
    // Two members in D1 and one in D2; D3 is empty.
    EXPECT_EQ(first.memberCount, 3);
    RawDb raw(Path());
    // Reading the sum also stores each department's own count. D1 gets "2", without the member of
    // D2 below it.
    EXPECT_EQ(raw.One("SELECT ext2 FROM OrgUnit WHERE itemID='D1'"), "2");

    // The stored text answers from now on, until the node is sent again.
    AddMember("d@x", "D1", "U1");
    // D1 now has three members, but its stored "2" still answers, so the sum stays at 3.
    CMemberSizeInteger second;
    db->GetChildDeptPathMemberCount("0001", &second);
    EXPECT_EQ(second.memberCount, 3);
    // The empty count in the new record clears the stored one. The next read counts D1 afresh, 3
    // members, and adds 1 for D2.
    UnitAndDepartmentList resent{Node("D1", "Department", "00010001", "")};
    db->updateUnitAndDepartment(resent);
    CMemberSizeInteger third;
    db->GetChildDeptPathMemberCount("0001", &third);
    EXPECT_EQ(third.memberCount, 4);

    // Online counts: an opened department's own counter, else the reported one.
    OnlineSizeList changed;
    // The status is set before D1 is opened, so RegClickDeptId has to count the members who are
    // already online.
    db->SetMemberOnlineStatus("a@x", "1", "jypc", changed);
    db->RegClickDeptId("D1");
    // D2 is not opened, so the reported 7 is used for it, even though it exceeds the member count
    // of 1.
    db->SetUnitAndDeptCountAndOnlineSizeStatus("D2", 1, 7, 0);
    CMemberSizeInteger online;
    db->GetChildDeptPathMemberCount("0001", &online);
    EXPECT_EQ(online.onlineCount, 1 + 7);
    CMemberSizeInteger withSelf;
    db->GetChildDeptPathAndMyMemberCount("00010001", &withSelf);
    EXPECT_EQ(withSelf.memberCount, 1 + 3);  // D2 below, and D1 itself
}

// Each node's sum covers exactly the departments below it, as the prefix
// pattern reads the paths: by bytes for digits, ASCII letters in any case.
TEST_F(OrgUnits, CountsBelowAPathAreThoseOfItsDepartments) {
    // The departments bring their counts along, so no members are needed. The numbers differ,
    // which makes a wrong department show in the sum.
    UnitAndDepartmentList list{Node("U1", "Account", "0001"),          Node("D1", "Department", "00010001", "2"),
                               Node("D2", "Department", "000100010001", "3"), Node("U2", "Account", "0002"),
                               Node("D3", "Department", "00020001", "5"), Node("U3", "Account", "AB01"),
                               Node("D4", "Department", "AB010001", "7"), Node("D5", "Department", "ab010002", "11")};
    db->updateUnitAndDepartment(list);
    // A node's own count is not part of its sum, so "00010001" gives D2's 3 alone. "000" is no
    // node but begins the paths of D1, D2 and D3, which makes 10. "AB01" and "ab01" both reach D4
    // and D5 and give 18.
    struct Case {
        const char* path;
        int count;
    } cases[] = {{"0001", 2 + 3}, {"00010001", 3}, {"0002", 5}, {"000", 2 + 3 + 5}, {"AB01", 7 + 11},
                 {"ab01", 7 + 11}, {"0003", 0}};
    for (const Case& c : cases) {
        CMemberSizeInteger sizes;
        // A path with nothing below it, such as "0003", is a success with a count of 0.
        EXPECT_EQ(db->GetChildDeptPathMemberCount(c.path, &sizes), 0);
        EXPECT_EQ(sizes.memberCount, c.count) << c.path;
    }
}

TEST_F(OrgUnits, ParentChainEnds) {
    Tree();
    std::list<std::string> chain;
    // The first argument is the column to search by, the last the column to collect. The chain
    // begins with the node itself and climbs to the top.
    EXPECT_EQ(db->GetParentInfo("itemID", "D2", &chain, "itemID"), 0);
    EXPECT_EQ(chain, (std::list<std::string>{"D2", "D1", "U1"}));

    // A path too short to have a parent is its own parent as read.
    UnitAndDepartmentList odd{Node("S", "Department", "abc")};
    db->updateUnitAndDepartment(odd);
    std::list<std::string> shortChain;
    EXPECT_EQ(db->GetParentInfo("itemID", "S", &shortChain, "name"), 0);
    // The chain must stop when a parent path leads back to the same node. S is collected once, by
    // its name this time.
    EXPECT_EQ(shortChain, (std::list<std::string>{"nS"}));

    // A cycle through equal paths ends as well.
    RawDb raw(Path());
    // The row is written directly, because the reader would have cut this parent path down to
    // "0009".
    ASSERT_TRUE(raw.Exec("INSERT INTO OrgUnit(itemID, type, path, parentPath) "
                         "VALUES('C1','Department','00090009','00090009')"));
    std::list<std::string> loop;
    EXPECT_EQ(db->GetParentInfo("itemID", "C1", &loop, "itemID"), 0);
    EXPECT_EQ(loop.size(), 1u);

    std::list<std::string> refused;
    // Both column names become part of the statement text, so the one searched by and the one
    // collected are each checked; a refusal gives -1 and adds nothing.
    EXPECT_EQ(db->GetParentInfo("itemID = '' OR 1", "D2", &refused, "itemID"), -1);
    EXPECT_EQ(db->GetParentInfo("itemID", "D2", &refused, "sqlite_version()"), -1);
    EXPECT_TRUE(refused.empty());
}

// a@x sits in D1 and D3, so one change of presence moves two counters; b@x sits in D1 alone. The
// result tells whether the status changed, and the list receives the counters that moved.
TEST_F(OrgUnits, PresenceCounters) {
    Tree();
    AddMember("a@x", "D1", "U1");
    AddMember("a@x", "D3", "U1");
    AddMember("b@x", "D1", "U1");
    OnlineSizeList changed;
    EXPECT_FALSE(db->SetMemberOnlineStatus("b@x", "0", "jypc", changed));  // first "0"
    db->RegClickDeptId("D1");
    db->RegClickDeptId("D3");
    EXPECT_TRUE(db->SetMemberOnlineStatus("a@x", "1", "jypc", changed));
    EXPECT_EQ(changed.size(), 2u);
    EXPECT_EQ(db->GetClickDeptIdOnlineSize("D1")->onlineCount, 1);
    EXPECT_EQ(db->GetClickDeptIdOnlineSize("D3")->path, "00010002");
    changed.clear();
    // The same status from another kind of client is not a change.
    EXPECT_FALSE(db->SetMemberOnlineStatus("a@x", "1", "mobile", changed));
    // "1" to "2" is a change of status but not from offline to online, so it returns true and the
    // counters stay as they are.
    EXPECT_TRUE(db->SetMemberOnlineStatus("a@x", "2", "jypc", changed));
    EXPECT_TRUE(changed.empty());
    EXPECT_TRUE(db->SetMemberOnlineStatus("b@x", "1", "jypc", changed));
    // D1 is at 2 by now, a@x and b@x; counting again on top of that would double it.
    db->RegClickDeptId("D1");  // registered: not counted again
    EXPECT_EQ(db->GetClickDeptIdOnlineSize("D1")->onlineCount, 2);
    // This sets the counters to 0 but leaves the members' own statuses, as the recount further
    // down shows by still finding b@x.
    db->Relogin();
    EXPECT_EQ(db->GetClickDeptIdOnlineSize("D1")->onlineCount, 0);
    // a@x was online as far as its status goes, so going offline would take 1 from a counter that
    // is already 0.
    db->SetMemberOnlineStatus("a@x", "0", "jypc", changed);
    EXPECT_EQ(db->GetClickDeptIdOnlineSize("D1")->onlineCount, 0);  // never below 0
    db->UpdateClickDeptOnlineSize("D1");
    EXPECT_EQ(db->GetClickDeptIdOnlineSize("D1")->onlineCount, 1);  // b only

    EXPECT_TRUE(db->SetUnitAndDeptCountAndOnlineSizeStatus("U1", 10, 2, 1));
    // The same values again give a null result, which callers read as nothing to report.
    EXPECT_FALSE(db->SetUnitAndDeptCountAndOnlineSizeStatus("U1", 10, 2, 1));
    // A new online count alone is stored and reported (the server's pass).
    EXPECT_TRUE(db->SetUnitAndDeptCountAndOnlineSizeStatus("U1", 10, 5, 1));
    EXPECT_EQ(db->GetUnitAndDeptCountAndOnlineSizeStatus("U1")->onlineCount, 5);
    auto fresh = db->GetUnitAndDeptCountAndOnlineSizeStatus("D2");
    // Nothing was reported for D2, so a record is made up from the node: its path "000100010001",
    // followed by a count of 0.
    EXPECT_EQ(fresh->path + std::to_string(fresh->memberCount), "0001000100010");
    // Asking twice gives two different records.
    EXPECT_FALSE(fresh == db->GetUnitAndDeptCountAndOnlineSizeStatus("D2"));
}

TEST_F(OrgUnits, LevelsAndPosts) {
    CLevel level;
    level.praseXmlTag(*ParseXml("<level ID='L1' NAME='n' ACCOUNTID='U1' LEVEL='3' "
                                "IDENTITYTAG='null' USE='yes'/>"));
    // Only the lower-case "null" is read as empty; "NULL" below is kept as text.
    EXPECT_EQ(level.groupLevelID, "");
    // LEVEL='3' does not feed the sort number, which stays 0.
    EXPECT_EQ(level.sortID, 0);
    CLevel upper;
    upper.praseXmlTag(*ParseXml("<level IDENTITYTAG='NULL'/>"));
    EXPECT_EQ(upper.groupLevelID, "NULL");
    LevelList levels{CAutoPtr<CLevel>(new CLevel(level))};
    EXPECT_EQ(db->insertLevel(levels), 0);
    level.name = "second";
    // The same level again replaces the stored one, so the list below holds one entry with the new
    // name.
    EXPECT_EQ(db->insertLevel(&level), 0);
    LevelList found;
    EXPECT_EQ(db->selectAccountLevelWithAID(found, "U1"), 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front()->name, "second");
    LevelList empty;
    // Finding nothing is success in this look-up but -1 in the next one, so callers cannot treat
    // the two results alike.
    EXPECT_EQ(db->selectAccountLevelWithAandLID(empty, "U1", "nope"), 0);
    EXPECT_EQ(db->selectAccountLevelWithAandGID(empty, "U1", "nope"), -1);
    EXPECT_FALSE(db->selectLevelInfo(std::string("nope")));

    CPost post;
    post.postID = "P1";
    post.orgAccountID = "U1";
    post.sortID = 4;
    EXPECT_EQ(db->insertPost(&post), 0);
    post.name = "again";
    // Same post and account, so the row is replaced and the sort number 4 is stored again with the
    // new name.
    EXPECT_EQ(db->insertPost(&post), 0);
    PostList posts;
    EXPECT_EQ(db->selectAccountPost(posts, "U1"), 0);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts.front()->name + std::to_string(posts.front()->sortID), "again4");
    EXPECT_EQ(db->selectPostInfo(posts, "nope"), -1);
}

TEST_F(OrgUnits, UpdateStampCaches) {
    // Stores one stamp and passes on the result, so that a refused insert can be seen.
    auto stamp = [&](const std::string& type, const std::string& id, const std::string& time) {
        CUpdateTime t;
        t.type = type;
        t.typeid_ = id;
        t.updateTime = time;
        return db->insertUpdateTime(&t);
    };
    EXPECT_EQ(stamp("ONEGROUP", "g1", "t1"), 0);
    EXPECT_EQ(stamp("ONEGROUP", "g2", "t2"), 0);
    // Asked by type alone, the answer is the stamp stored last, that of g2.
    EXPECT_EQ(db->selectUpdateTimeWithtp("ONEGROUP"), "t2");
    EXPECT_EQ(db->selectUpdateTimeWithtptd("ONEGROUP", "g1"), "t1");
    // Forgetting a pair forgets its type: the next lookup reads a stored row.
    db->deleteUpdateTime("ONEGROUP", "g2");
    // g2's stamp is gone, so only g1's row can answer. A cached "t2" must not.
    EXPECT_EQ(db->selectUpdateTimeWithtp("ONEGROUP"), "t1");
    EXPECT_EQ(db->selectUpdateTimeWithtp("LEVEL"), "");

    // ("ab","c") and ("a","bc") are two stamps.
    stamp("ab", "c", "x");
    stamp("a", "bc", "y");
    EXPECT_EQ(db->selectUpdateTimeWithtptd("ab", "c"), "x");
    EXPECT_EQ(db->selectUpdateTimeWithtptd("a", "bc"), "y");

    // A failed insert keeps the stored stamp and leaves no cached one.
    RawDb raw(Path());
    // The trigger makes each insert into the table fail while reading and deleting still work.
    ASSERT_TRUE(raw.Exec("CREATE TRIGGER no_stamps BEFORE INSERT ON LocalUpdateTime "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    // Replacing a stamp must be undone as a whole: if the old row were removed and the new one
    // refused, "t1" would be lost.
    EXPECT_EQ(stamp("ONEGROUP", "g1", "t9"), -1);
    EXPECT_EQ(db->selectUpdateTimeWithtptd("ONEGROUP", "g1"), "t1");
    // The one row is g1's, since g2's was deleted above.
    EXPECT_EQ(raw.One("SELECT count(*) FROM LocalUpdateTime WHERE type='ONEGROUP'"), "1");
    // The stamp stored next needs inserts to work again.
    ASSERT_TRUE(raw.Exec("DROP TRIGGER no_stamps"));

    stamp("ACCOUNT", "orgtype", "t");
    // The account type is not the stamp's time but the id of the stamp whose type is ACCOUNT.
    EXPECT_EQ(db->selectAccountType(), "orgtype");
    EXPECT_EQ(db->clearUpdateTime(), 0);
    // Clearing has to empty the cache together with the table, or "t1" would still be found.
    EXPECT_EQ(db->selectUpdateTimeWithtp("ONEGROUP"), "");
}

// A record read twice from the directory keeps nothing of its first
// reading or of what was set on it between.
TEST(UnitReader, ReadingAgainStartsAfresh) {
    CUnitAndDepartment n;
    n.praseXmlTag(*ParseXml("<unit I='D1' T='Department' P='00010001' C='4' USE='no'/>"));
    n.see = 1;
    n.state = 2;
    n.minLevel = "3";
    n.maxLevel = "9";
    // The loop goes over pointers, so it changes the record's fields and not copies of them.
    for (std::string* f : {&n.ext3, &n.ext4, &n.ext5, &n.ext6, &n.ext7, &n.ext8}) *f = "old";
    n.praseXmlTag(*ParseXml("<unit I='D2' P='0002'/>"));
    // The second element has no T, C or USE, and its path "0002" has no parent, so only the id is
    // filled.
    EXPECT_EQ(n.itemID + "|" + n.type + "|" + n.parentPath + "|" + n.ext1 + "|" + n.ext2, "D2||||");
    EXPECT_EQ(n.see + n.state + n.memberCount, 0);
    // The levels go back to their starting value "1" and not to an empty text.
    EXPECT_EQ(n.minLevel + n.maxLevel, "11");
    EXPECT_EQ(n.ext3 + n.ext4 + n.ext5 + n.ext6 + n.ext7 + n.ext8, "");
}

// Counters handed out stay as they were handed out: later changes come as
// new records.
TEST_F(OrgUnits, HandedOutCountersNeverChange) {
    Tree();
    AddMember("a@x", "D1", "U1");
    AddMember("b@x", "D1", "U1");
    db->RegClickDeptId("D1");
    // Taken while nobody is online, so it must still read 0 at the end: "D1", "00010001" and "0"
    // joined.
    auto before = db->GetClickDeptIdOnlineSize("D1");
    OnlineSizeList changed;
    db->SetMemberOnlineStatus("a@x", "1", "jypc", changed);
    ASSERT_EQ(changed.size(), 1u);
    // Held apart from the list, which the next call goes on filling.
    auto afterPresence = changed.front();
    // This raises D1's counter to 2 in a new record; the one taken above has to stay at 1.
    db->SetMemberOnlineStatus("b@x", "1", "jypc", changed);
    db->UpdateClickDeptOnlineSize("D1");
    db->Relogin();
    // Returns the new record, which the second call for U1 must replace and not edit.
    auto unit = db->SetUnitAndDeptCountAndOnlineSizeStatus("U1", 10, 2, 1);
    db->SetUnitAndDeptCountAndOnlineSizeStatus("U1", 11, 3, 1);

    EXPECT_EQ(before->id + before->path + std::to_string(before->onlineCount), "D1000100010");
    EXPECT_EQ(afterPresence->onlineCount, 1);
    // 10 members and 2 online make 102; the later values 11 and 3 would make 113.
    EXPECT_EQ(unit->memberCount * 10 + unit->onlineCount, 102);
    EXPECT_EQ(db->GetClickDeptIdOnlineSize("D1")->onlineCount, 0);  // after Relogin
    EXPECT_EQ(db->GetUnitAndDeptCountAndOnlineSizeStatus("U1")->memberCount, 11);
}

// A member count that could not be read is not stored as one.
TEST_F(OrgUnits, FailedCountIsNotCached) {
    Tree();
    AddMember("a@x", "D1", "U1");
    RawDb raw(Path());
    // With the member table renamed, counting fails while the tree itself can still be read.
    ASSERT_TRUE(raw.Exec("ALTER TABLE OrgMemberInfo RENAME TO Gone;"));
    CMemberSizeInteger sizes;
    db->GetChildDeptPathMemberCount("0001", &sizes);
    EXPECT_EQ(sizes.memberCount, 0);
    // A stored "0" would go on answering after the table is back, since stored text takes the
    // place of counting.
    EXPECT_EQ(raw.One("SELECT count(*) FROM OrgUnit WHERE ext2 <> ''"), "0");
    ASSERT_TRUE(raw.Exec("ALTER TABLE Gone RENAME TO OrgMemberInfo;"));
    // Nothing was cached, so this call counts again and stores D1's single member.
    db->GetChildDeptPathMemberCount("0001", &sizes);
    EXPECT_EQ(raw.One("SELECT ext2 FROM OrgUnit WHERE itemID = 'D1'"), "1");
}

}  // namespace
