// Directory members: the member XML, post merging and removal, the own
// profile, privileges and their visibility rule, and the member search.
#include "StoreTestEnv.h"

namespace {

using SELF_TOOLKIT::CAutoPtr;

// Fixture for the tests that need a loaded store. Load() hands over the store as a plain pointer,
// which the tests use but do not delete. Path() names the database file below Root(), so that
// RawDb can read and prepare rows without going through the store's own methods.
class OrgMembers : public StoreEnv {
protected:
    void SetUp() override {
        // The base class sets up first; Load() relies on the environment it prepares.
        StoreEnv::SetUp();
        db = Load();
    }
    std::string Path() const { return Root() + "alice/alice@example.com"; }

    // Builds a visible member of unit U1 whose other values follow from the arguments: jid "a@x"
    // gives memberid "a" and name "Na", post "B" gives postname "nameB". A jid without '@' would
    // be taken whole as the memberid, since find() then gives npos.
    CAutoPtr<CMemberInfo> Member(const std::string& jid, const std::string& dept,
                                 const std::string& post, const std::string& type) {
        CAutoPtr<CMemberInfo> m(new CMemberInfo());
        m->jid = jid;
        m->memberid = jid.substr(0, jid.find('@'));
        m->name = "N" + m->memberid;
        m->departmentid = dept;
        m->postid = post;
        m->postname = "name" + post;
        m->posttype = type;
        m->orgAccountid = "U1";
        // A row with "0" is counted and found; "1" hides it, as the visibility and search tests
        // show.
        m->visible = "0";
        return m;
    }
    std::string Posts(const std::string& jid, const std::string& dept) {
        auto row = db->selectMemberInfoWithJid(jid, dept);
        if (!row) return "<none>";
        return row->postid + "|" + row->postname + "|" + row->posttype;
    }

    COADatabase* db = nullptr;
};

TEST(MemberXml, ReadsAttributes) {
    // The attribute values differ from one another, so two attributes read into each other's
    // fields would change the joined text below.
    auto tag = ParseXml(
        "<jid J='a@x' I='m1' N='Ann' A='U1' D='D1' L='L1' P='P1' AM='Unit' DM='Dept' LM='Lv' "
        "PM='Post' PT='Main' H='h' M='mood' G='f' Y='139' T='0101' E='a@mail' W='1' S='12ab' "
        "UT='2020-01-01 00:00:00' ACC='acc' PYQ='ann' PYJ='a' USE='no'/>");
    CMemberInfo m;
    m.visible = "keep";
    m.praseXmlTag(*tag);
    EXPECT_EQ(m.jid + m.memberid + m.name + m.orgAccountid + m.departmentid + m.levelid +
                  m.postid + m.orgAccountname + m.departmentname + m.levelname + m.postname +
                  m.posttype + m.photo + m.mood + m.gender + m.mobile + m.telephone + m.email +
                  m.isInternal + m.acc + m.spellingname + m.abbreviationname,
              "a@xm1AnnU1D1L1P1UnitDeptLvPostMainhmoodf1390101a@mail1accanna");
    // S='12ab' gives 12: the leading digits count and the rest is dropped.
    EXPECT_EQ(m.sortid, 12);
    EXPECT_EQ(m.updateTime, "2020-01-01 00:00:00");
    EXPECT_EQ(m.extend1, "no");
    EXPECT_EQ(m.visible, "keep");  // not the reader's field

    CMemberInfo empty;
    // Without attributes the texts are empty and the sort number is 0. The update time is the
    // exception: without UT the reader fills in a stamp of its own, 19 characters and a line feed,
    // and only its length and ending are checked here.
    empty.praseXmlTag(*ParseXml("<jid/>"));
    EXPECT_EQ(empty.jid, "");
    EXPECT_EQ(empty.sortid, 0);
    // This has to be an ASSERT, because back() on an empty string is undefined.
    ASSERT_EQ(empty.updateTime.size(), 20u);  // "YYYY-MM-DD hh:mm:ss\n"
    EXPECT_EQ(empty.updateTime.back(), '\n');

    // Text that does not begin with a number gives 0, a minus sign is kept, and a number too large
    // for an int stops at 2147483647 instead of wrapping round.
    const std::pair<const char*, int> sorts[] = {
        {"x1", 0}, {"-7", -7}, {"42", 42}, {"99999999999", 2147483647}, {"", 0}};
    for (auto& [s, want] : sorts) {
        // A new record for each case, so that a number left from the case before cannot pass for a
        // result.
        CMemberInfo r;
        r.praseXmlTag(*ParseXml(std::string("<jid S='") + s + "'/>"));
        EXPECT_EQ(r.sortid, want) << s;
    }
}

// A member has one row per department. Another insert for the same pair adds its post to that row,
// where postid and postname are parallel lists joined by one backslash: the first name belongs to
// the first id, and so on.
TEST_F(OrgMembers, PostsMergeIntoOneRow) {
    // Second then Main: the main post goes first and the row is Main.
    EXPECT_EQ(db->insertMemberInfo(Member("a@x", "D1", "A", "Second").get()), 0);
    EXPECT_EQ(db->insertMemberInfo(Member("a@x", "D1", "B", "Main").get()), 0);
    EXPECT_EQ(Posts("a@x", "D1"), "B\\A|nameB\\nameA|Main");
    // A post already held changes nothing, and a Main row stays Main.
    EXPECT_EQ(db->insertMemberInfo(Member("a@x", "D1", "A", "Second").get()), 0);
    EXPECT_EQ(Posts("a@x", "D1"), "B\\A|nameB\\nameA|Main");
    // Two second posts append in order.
    db->insertMemberInfo(Member("b@x", "D1", "A", "Second").get());
    db->insertMemberInfo(Member("b@x", "D1", "C", "Second").get());
    EXPECT_EQ(Posts("b@x", "D1"), "A\\C|nameA\\nameC|Second");
    RawDb raw(Path());
    // Five inserts went in, three for a@x and two for b@x, and left one row each.
    EXPECT_EQ(raw.One("SELECT count(*) FROM OrgMemberInfo"), "2");

    // A new photo still to be fetched keeps the stored location.
    db->UpdatePhotoInfo("a@x", "file:///old.png");
    auto again = Member("a@x", "D1", "B", "Main");
    again->extend2 = "placeholder";
    again->extend3 = "0";
    db->insertMemberInfo(again.get());
    // The stored location is written back into the record that was passed in, so insertMemberInfo
    // changes its argument and the caller can go on using it.
    EXPECT_EQ(again->extend2, "file:///old.png");
}

// Removing one post of several edits the row and keeps it. The name at the same place in the list
// goes with the id, and the row's type follows from whether the main post is still there.
TEST_F(OrgMembers, RemovingPosts) {
    // Each case starts from the posts B, A, C with B as the main post. Taking out B leaves A and C
    // and turns the row into Second; taking out A or C leaves B in front and the row Main. "12"
    // equals no entry, so the row stays as it was.
    struct Case {
        const char* remove;
        const char* expected;
    } cases[] = {
        {"B", "A\\C|nameA\\nameC|Second"},
        {"A", "B\\C|nameB\\nameC|Main"},
        {"C", "B\\A|nameB\\nameA|Main"},
        {"12", "B\\A\\C|nameB\\nameA\\nameC|Main"},  // not a whole id
    };
    for (const Case& c : cases) {
        // Without an empty table the insert would merge into the row left by the case before, and
        // the starting posts would no longer be B, A, C.
        db->clearMemberInfoTable();
        auto row = Member("a@x", "D1", "B\\A\\C", "Main");
        // The names must have as many entries as the ids and stand in the same order, since
        // removal treats the two lists as pairs.
        row->postname = "nameB\\nameA\\nameC";
        row->visible = "1";
        row->levelid = "L9";
        row->extend2 = "file:///p.png";
        row->extend3 = "1";
        db->insertMemberInfo(row.get());
        // The thumbnail flag is set by a call of its own after the row exists, and is read back as
        // extend6.
        db->UpdateThumbnailPhotoInfo("a@x", true);
        // The caller's record is thin: the stored fields must survive.
        CMemberInfo removal;
        removal.jid = "a@x";
        removal.departmentid = std::string("D1");  // no bare literal: GCC 12 -O2 warns falsely
        removal.postid = c.remove;
        // The result is 0 in the "12" case too: a post that is not held is no error.
        EXPECT_EQ(db->deleteMember(&removal), 0) << c.remove;
        EXPECT_EQ(Posts("a@x", "D1"), c.expected) << c.remove;
        auto stored = db->selectMemberInfoWithJid("a@x", "D1");
        // The stored row is read through this pointer next, so the test stops here if it is
        // missing.
        ASSERT_TRUE(stored);
        // The expected text is visible "1", levelid "L9", the photo location, then extend3 "1" and
        // extend6 "1". An update that copied the caller's empty fields would lose these.
        EXPECT_EQ(stored->visible + stored->levelid + stored->extend2 + stored->extend3 +
                      stored->extend6,
                  "1L9file:///p.png11")
            << c.remove;
    }
}

// An entry in the recent list is hidden when the member's last row goes, not when one department
// of several does. a@x has a row in D1 and one in D2, and they are removed in turn.
TEST_F(OrgMembers, LastPostRemovalHidesRecentEntry) {
    RawDb raw(Path());
    // The entry begins with ext1 "0" and three unread messages, so that both changes can be seen
    // afterwards.
    ASSERT_TRUE(raw.Exec("INSERT INTO JyRecentlyMsg(itemid, ext1, unreadmsg) VALUES('a@x','0',3)"));
    db->insertMemberInfo(Member("a@x", "D1", "P", "Main").get());
    db->insertMemberInfo(Member("a@x", "D2", "Q", "Second").get());
    auto first = Member("a@x", "D1", "P", "Main");
    EXPECT_EQ(db->deleteMember(first.get()), 0);
    EXPECT_EQ(raw.One("SELECT ext1 FROM JyRecentlyMsg"), "0");  // still in D2
    auto second = Member("a@x", "D2", "Q", "Second");
    EXPECT_EQ(db->deleteMember(second.get()), 0);
    // "10" is ext1 "1" followed by unreadmsg 0: hiding the entry also clears its three unread
    // messages.
    EXPECT_EQ(raw.One("SELECT ext1 || unreadmsg FROM JyRecentlyMsg"), "10");
    EXPECT_EQ(raw.One("SELECT count(*) FROM OrgMemberInfo"), "0");
}

TEST_F(OrgMembers, LookupsVisibilityAndColumns) {
    db->insertMemberInfo(Member("a@x", "D1", "P", "Main").get());
    db->insertMemberInfo(Member("b@x", "D1", "P", "Main").get());
    db->insertMemberInfo(Member("b@x", "D2", "Q", "Second").get());
    // D1 holds a@x and b@x. A Second row would count here as well; the difference between main and
    // second posts matters to the unit count.
    EXPECT_EQ(db->numberOfMemberInDepartment("D1"), 2);
    EXPECT_EQ(db->numberOfMemberInUnit("U1"), 2);  // the second post is not counted
    // The name alone, of the main post's row.
    db->insertMemberInfo(Member("c@x", "D2", "Q", "Second").get());
    // The preset text shows that a failed look-up leaves the caller's string alone.
    std::string name = "kept";
    // c@x does exist, but only with a Second row, so there is no main row to take the name from.
    EXPECT_FALSE(db->selectMemberNameWithJid("c@x", &name));
    EXPECT_FALSE(db->selectMemberNameWithJid("nobody@x", &name));
    EXPECT_EQ(name, "kept");
    EXPECT_TRUE(db->selectMemberNameWithJid("b@x", &name));
    EXPECT_EQ(name, db->selectMemberInfoWithJid("b@x")->name);
    // "1" hides the rows of D1 without deleting them, which is why "0" brings both members back to
    // the count.
    db->UpdateDeptNextPeopleSeeStatus("D1", "1");
    EXPECT_EQ(db->numberOfMemberInDepartment("D1"), 0);
    db->UpdateDeptNextPeopleSeeStatus("D1", "0");
    EXPECT_EQ(db->numberOfMemberInDepartment("D1"), 2);

    std::list<std::string> depts;
    // The result list gets one value for each row of the jid, here the two departments of b@x.
    EXPECT_EQ(db->GetUserInfoWhereJid("departmentid", "b@x", depts), 0);
    EXPECT_EQ(depts, (std::list<std::string>{"D1", "D2"}));
    // Only column names reach the statement text.
    std::list<std::string> none;
    EXPECT_EQ(db->GetUserInfoWhereJid("jid FROM OrgMemberInfo --", "b@x", none), -1);
    // "1" would be a valid expression in SQL and is still refused: the text is checked as a column
    // name, not for its syntax. A refusal gives -1 and adds nothing to the list.
    EXPECT_EQ(db->GetUserInfoWhereJid("1", "b@x", none), -1);
    EXPECT_TRUE(none.empty());

    // Department lists, unit counts and member ids are looked up by index.
    RawDb raw(Path());
    // The whole text is compared, so adding, dropping or renaming an index with this prefix needs
    // a change here too.
    EXPECT_EQ(raw.One("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE "
                      "type='index' AND name LIKE 'OrgMemberInfo_idx%' ORDER BY name)"),
              "OrgMemberInfo_idx_deptvisible,OrgMemberInfo_idx_memberid,OrgMemberInfo_idx_unit");

    EXPECT_EQ(db->GetMemberJid("b"), "");  // too short
    // No stored row has this jid; a text that already is a jid comes back as given.
    EXPECT_EQ(db->GetMemberJid("q@y"), "q@y");
    // The spelling of the first argument decides the column. In small letters "department" is not
    // the department case, so U1 is matched against the unit, and a@x goes although its department
    // is D1.
    db->deleteMemberWithDID("department", "U1");  // not "Department": by unit
    EXPECT_FALSE(db->selectMemberFistInfoWithJid("a@x"));
}

// The own profile may have several rows, told apart by department and post. Three inserts here
// leave two rows, because the second has the same department and post as the first.
TEST_F(OrgMembers, OwnProfile) {
    CSelfInfo me;
    me.jid = "me@x";
    me.departmentid = "D1";
    me.postid = "P1";
    me.posttype = "Main";
    me.visible = "0";
    me.grouplevelid = "G7";
    me.extend4 = "e4";
    EXPECT_EQ(db->insertMyInfo(&me), 0);
    me.name = "later";
    // The new name has to show up in the main row read below, which proves that the row was
    // replaced and not left as it was.
    EXPECT_EQ(db->insertMyInfo(&me), 0);  // same department and post: replaced
    me.postid = "P2";
    me.posttype = "Second";
    EXPECT_EQ(db->insertMyInfo(&me), 0);
    SelfInfoList all;
    EXPECT_EQ(db->selectMyInfo(all), 0);
    EXPECT_EQ(all.size(), 2u);
    // Both rows belong to D1, so the type Main is what picks P1. The joined text also checks that
    // the own profile's grouplevelid and extend4 survive storing.
    auto main = db->selectMyMainInfo();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->name + main->visible + main->grouplevelid + main->extend4, "later0G7e4");
    db->clearMyInfoTable();
    // With the table empty there is no main row, and the result is null.
    EXPECT_FALSE(db->selectMyMainInfo());
}

// The list is cut at its separators, among them comma, blank, semicolon, quotes and brackets, and
// an entry must equal an id as a whole. Both the member id and the department id are tried.
TEST(AddrPriv, SecretValueMatchesWholeIds) {
    CMemberInfo m;
    m.memberid = "23";
    m.departmentid = "D5";
    // "23" is part of "1234", but it is no entry of the list.
    EXPECT_FALSE(COADatabase::IsMemberInSecretValue("1234,9", m));
    EXPECT_TRUE(COADatabase::IsMemberInSecretValue("1234, 23;x", m));
    EXPECT_TRUE(COADatabase::IsMemberInSecretValue("[\"D5\"]", m));
    EXPECT_FALSE(COADatabase::IsMemberInSecretValue("", m));
    CMemberInfo nobody;  // empty ids are in no list
    EXPECT_FALSE(COADatabase::IsMemberInSecretValue("1234,9", nobody));
    // There is nothing between the two commas; that empty piece must not be taken as equal to an
    // empty id.
    EXPECT_FALSE(COADatabase::IsMemberInSecretValue(",,", nobody));
}

// The rule is a static function that works on the privilege record alone, so no store is loaded.
TEST(AddrPriv, VisibilityRule) {
    CMemberInfo member, viewer;
    member.memberid = "M1";
    viewer.postid = "VP";
    // Under secretselect "2" the flags are raised when the member is in the list; under "3" they
    // are raised unless the viewer is in it. secretinfo then says which: "1" both, "2" the mobile,
    // "3" the level. So "2", "2", "M1" gives 1, 0, and "3", "3", "VP" gives 0, 0.
    struct Case {
        const char* select;
        const char* info;
        const char* list;
        // False passes a null viewer, who counts as not listed: "3", "1", "VP" gives 1, 1 without
        // a viewer and 0, 0 with one.
        bool withViewer;
        // A 1 goes with a withheld value and a 0 with a shown one, the reverse of how the fields'
        // names read; the search test with the "777" numbers depends on it.
        int mobile, level;
    } cases[] = {
        {"2", "1", "M1", true, 1, 1},   {"2", "2", "M1", true, 1, 0},
        {"2", "3", "M1", true, 0, 1},   {"2", "1", "X", true, 0, 0},
        {"2", "1", "", true, 0, 0},     {"3", "1", "X", true, 1, 1},
        {"3", "2", "X", true, 1, 0},    {"3", "3", "X", true, 0, 1},
        {"3", "1", "VP", true, 0, 0},   {"3", "2", "VP", true, 0, 0},
        {"3", "3", "VP", true, 0, 0},   {"3", "1", "VP", false, 1, 1},
        {"3", "9", "X", true, 5, 6},    {"1", "1", "M1", true, 0, 0},
    };
    for (const Case& c : cases) {
        COrgAddrPriv p;
        p.secretselect = c.select;
        p.secretinfo = c.info;
        p.secretvalue = c.list;
        // No rule yields 5 or 6, so they show whether a value was written. An unknown secretinfo
        // leaves them in place, while secretselect "1" sets both to 0.
        p.myisseemobile = 5;  // stored values, kept only where no rule applies
        p.myisseelevel = 6;
        COADatabase::ApplyAddrPrivRule(p, member, c.withViewer ? &viewer : nullptr);
        EXPECT_EQ(p.myisseemobile, c.mobile) << c.select << c.info << c.list << c.withViewer;
        EXPECT_EQ(p.myisseelevel, c.level) << c.select << c.info << c.list << c.withViewer;
    }
}

TEST_F(OrgMembers, PrivilegeReadersAndStore) {
    COrgAddrPriv p;
    // The element below has no value for ext1, so the reader has to clear what an earlier use left
    // there.
    p.ext1 = "stale";
    // This reader takes its values from child elements, not from attributes as the member reader
    // does.
    p.praseXmlTag(*ParseXml("<privilege><unitid>U1</unitid><purview>pv</purview>"
                            "<secretinfo>2</secretinfo><secretselect>3</secretselect></privilege>"));
    // purviewvalue, secretvalue and ext1 are empty and add nothing, which leaves "U1", "pv", "2"
    // and "3".
    EXPECT_EQ(p.unitid + p.purview + p.purviewvalue + p.secretinfo + p.secretselect +
                  p.secretvalue + p.ext1,
              "U1pv23");
    // The list gets a copy on the heap, because its smart pointers must not own the local p.
    OrgAddrPrivList list{CAutoPtr<COrgAddrPriv>(new COrgAddrPriv(p))};
    EXPECT_EQ(db->InsertAddrPriv(list), 0);
    p.secretinfo = "1";
    OrgAddrPrivList second{CAutoPtr<COrgAddrPriv>(new COrgAddrPriv(p))};
    // Same unit, so this replaces the first record; the read below must see secretinfo "1".
    EXPECT_EQ(db->InsertAddrPriv(second), 0);
    auto stored = db->SelectAddrPriv("U1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->secretinfo, "1");

    CJYUnitPri u;
    // Only unit_id is given, and the account id is filled from it as well. The absent number
    // becomes 0, and the sign of s_type is kept.
    u.praseXmlTag(*ParseXml("<privilege unit_id='U7' s_type='-3' t_type='t'/>"));
    EXPECT_EQ(u.unitID + u.orgAccountID + u.tType, "U7U7t");
    EXPECT_EQ(u.fType, 0);
    EXPECT_EQ(u.sType, -3);
    EXPECT_EQ(db->insertUnitPri(&u), 0);
    u.tType = "t2";
    EXPECT_EQ(db->insertUnitPri(&u), 0);
    auto unit = db->selectUnitPri("U7");
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->tType, "t2");
}

// Adds members whose searchable fields are set one by one, and runs the search on them. Calling
// Add again with the same id and another department gives that member a second row.
class OrgSearch : public OrgMembers {
protected:
    void Add(const std::string& id, const std::string& name, const std::string& pinyin,
             const std::string& tel, const std::string& mobile, const std::string& type = "Main",
             const std::string& dept = "D1", const std::string& unit = "U1") {
        auto m = Member(id + "@x", dept, "P" + dept, type);
        m->memberid = id;
        m->name = name;
        m->spellingname = pinyin;
        m->telephone = tel;
        m->mobile = mobile;
        m->orgAccountid = unit;
        // Each member gets a photo location of its own, so the comparison of the two searches
        // covers that column with real text.
        m->extend2 = "https://photos.example.com/" + id + ".png";
        db->insertMemberInfo(m.get());
    }
    // Returns the member ids in the order of the result, so that one comparison checks both the
    // matches and their sorting. The return code is handed out only to a caller who asks for it.
    std::string Search(const std::string& keyword, int* rc = nullptr) {
        MemberInfoList list;
        int r = db->selectMemberInfoWithLike(list, keyword);
        if (rc) *rc = r;
        std::string out;
        for (auto& m : list) out += (out.empty() ? "" : ",") + m->memberid;
        return out;
    }
};

// For "Wan" the spellings sort as wanda, wangbob, wangli, that is 4, 1, 2. The names Wanda and
// Wang Li begin with the keyword and move ahead of Bob Wang, which gives 4, 2, 1.
TEST_F(OrgSearch, ByNamePinyinAndPhone) {
    Add("1", "Bob Wang", "wangbob", "5551234", "");
    Add("2", "Wang Li", "wangli", "", "1390000");
    Add("3", "Alice", "alice", "", "");
    Add("4", "Wanda", "wanda", "", "");
    Add("5", "Hidden Wang", "hiddenwang", "", "");
    // This member matches by name and by spelling, so only the flag keeps it out of the results.
    db->UpdateMemberVisible("5@x", "1");

    // Sorted by spelled name, then the names that begin with the keyword
    // are brought forward.
    EXPECT_EQ(Search("Wan"), "4,2,1");
    // The name "Wang Li" has a blank after the g, so the match comes from the spelling "wangli".
    EXPECT_EQ(Search("wangl"), "2");
    int rc = 0;
    EXPECT_EQ(Search("nobody", &rc), "");
    // No match is reported as -1, not as success with an empty list.
    EXPECT_EQ(rc, -1);
    // Wildcards in the keyword are literal.
    EXPECT_EQ(Search("W%g"), "");
    // Read as patterns, both keywords would match "Wang"; as plain text they are in no name.
    EXPECT_EQ(Search("_ang"), "");
    // A number of three digits searches telephone and mobile too.
    EXPECT_EQ(Search("555"), "1");
    EXPECT_EQ(Search("139"), "2");
    EXPECT_EQ(Search("0139"), "");  // leading 0: a name search
    // The telephone 5551234 does contain "55", so the empty result shows that the phone columns
    // were not searched.
    EXPECT_EQ(Search("55"), "");    // two digits: a name search
}

TEST_F(OrgSearch, OneEntryPerMemberMainPreferred) {
    Add("1", "Wang A", "wanga", "", "", "Second", "D1");
    Add("1", "Wang A", "wanga", "", "", "Main", "D2");
    Add("2", "Wang B", "wangb", "", "", "Second", "D1");
    Add("2", "Wang B", "wangb", "", "", "Second", "D2");
    MemberInfoList list;
    EXPECT_EQ(db->selectMemberInfoWithLike(list, "Wang"), 0);
    ASSERT_EQ(list.size(), 2u);
    // wanga sorts before wangb, so the first entry is member 1. Its Main row in D2 wins over the
    // Second row stored earlier, while member 2, who has no Main row, is still listed once.
    EXPECT_EQ(list.front()->posttype + list.front()->departmentid, "MainD2");
}

// Members 1, 3 and 4 belong to U1, whose rule applies, and member 2 to U2, which has no rule. No
// own profile is stored at first, so there is no viewer who could be on the list.
TEST_F(OrgSearch, PrivilegeDropsHiddenNumbers) {
    Add("1", "Wang A", "wanga", "777123", "", "Main", "D1", "U1");
    Add("2", "Wang B", "wangb", "777456", "", "Main", "D1", "U2");
    Add("3", "Wang C", "wangc", "", "", "Main", "D1", "U1");
    Add("4", "Wang D", "wangd", "", "777789", "Main", "D1", "U1");
    // U1 hides numbers from everyone but the viewers listed.
    COrgAddrPriv p;
    p.unitid = "U1";
    p.secretselect = "3";
    p.secretinfo = "2";
    p.secretvalue = "VIEWERS";
    OrgAddrPrivList list{CAutoPtr<COrgAddrPriv>(new COrgAddrPriv(p))};
    db->InsertAddrPriv(list);
    // The rule holds for the telephone and the mobile alike.
    EXPECT_EQ(Search("777"), "2");
    // Only member 4's mobile, 777789, contains "7777", and it is withheld.
    EXPECT_EQ(Search("7777"), "");
    // A name search drops the member only when the number holds the keyword.
    EXPECT_EQ(Search("Wang"), "1,2,3,4");
    // A listed viewer sees the number.
    CSelfInfo me;
    // The viewer is on the list through the department id. The search takes the viewer from the
    // stored own profile, so this insert alone changes its result.
    me.departmentid = "VIEWERS";
    me.posttype = "Main";
    db->insertMyInfo(&me);
    EXPECT_EQ(Search("777"), "1,2,4");
}

// The panel's lean read: the full read's members, in its order, with the
// presence the single look-up gives.
TEST_F(OrgSearch, LeanSearchMatchesTheFullSearch) {
    // Member 1 has its Main row between two Second rows and member 2 has no Main row, so both
    // searches have to choose the same row out of several.
    Add("1", "Wang A", "wanga", "5551234", "", "Second", "D1");
    Add("1", "Wang A", "wanga", "5551234", "", "Main", "D2");
    Add("1", "Wang A", "wanga", "5551234", "", "Second", "D3");
    Add("2", "Bob Wang", "bobwang", "", "1390000", "Second", "D1");
    Add("2", "Bob Wang", "bobwang", "", "1390000", "Second", "D2");
    // The twins have the same name and spelling, so both searches must also settle a tie in the
    // same order.
    Add("7", "Wang Twin", "twin", "", "");
    Add("10", "Wang Twin", "twin", "", "");
    // Quotes and a line feed in the name must come through the lean read unchanged.
    Add("11", "Li \"Wang\"\n", "liwang", "", "");
    Add("12", "Wang Last", "zz", "", "");
    Add("13", "Hidden Wang", "hiddenwang", "", "");
    db->UpdateMemberVisible("13@x", "1");
    db->UpdateThumbnailPhotoInfo("7@x", true);
    OnlineSizeList changed;
    // Members 1, 2 and 7 get a status and the others none, so the two ways must also agree on a
    // member without one.
    db->SetMemberOnlineStatus("1@x", "2", "jypc", changed);
    db->SetMemberOnlineStatus("2@x", "1", "mobile", changed);
    db->SetMemberOnlineStatus("7@x", "3", "", changed);

    // Generic, because it reads full records and lean rows alike. Presence is added outside: a
    // lean row carries it, a full record needs the look-up by jid.
    auto row = [](const auto& m) {
        return m.jid + "|" + m.memberid + "|" + m.name + "|" + m.postname + "|" + m.posttype + "|" +
               m.spellingname + "|" + m.telephone + "|" + m.mobile + "|" + m.extend2 + "|" + m.extend6;
    };
    // Besides names and numbers there are an empty keyword, one without a match, one with a
    // wildcard and a single byte that is not valid UTF-8.
    for (const char* keyword : {"Wang", "wang", "an", "Twin", "", "555", "139", "nobody", "W%g", "\xff"}) {
        MemberInfoList full;
        const int fullRc = db->selectMemberInfoWithLike(full, keyword);
        MemberSearchRows lean;
        EXPECT_EQ(db->selectMemberSearchWithLike(lean, keyword), fullRc) << keyword;
        std::vector<std::string> want, got;
        for (auto& m : lean) got.push_back(row(m) + "|" + m.online);
        for (auto& m : full) want.push_back(row(*m) + "|" + db->GetMemberOnlineStatus(m->jid));
        // Comparing the vectors checks the order and the number of rows as well as their contents.
        EXPECT_EQ(got, want) << keyword;
    }
}

}  // namespace
