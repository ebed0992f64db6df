// The visibility and privilege rules on a small real store: level limits,
// unit privileges, viewer flags, member visibility, id lists and photos.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "OrgManage.h"
#include "Wirelink.h"
#include "WirelinkTestSupport.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// The jids whose photo was asked for, in order of arrival. It is a global because the callback is
// a plain function with no context argument of its own.
std::vector<std::string> g_downloads;
// Only the photo command has its data read as a CMemberInfo; for other commands the type of the
// data is not known here, so it stays untouched.
int MainCallback(void* command, void* data, int) {
    if (std::string(static_cast<const char*>(command)) == "download_person_photo" && data)
        g_downloads.push_back(static_cast<CMemberInfo*>(data)->jid);
    return 0;
}

// Each test works on its own folder, store and manager. Tests put rows straight into m_db and call
// the rule methods directly, without a server. Rows the manager must know from the start go in
// before Attach.
class OrgRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vantro-org-rules-XXXXXX";
        // mkdtemp fills in the X characters in place, so the pattern has to be a writable array
        // and not a literal.
        m_home = mkdtemp(pattern);
        // Set before the store is opened and the manager is made, so that whatever they resolve
        // under the data home lands in this test's folder.
        setenv("XDG_DATA_HOME", m_home.c_str(), 1);
        std::filesystem::create_directories(m_home + "/Vantro");
        COADatabase* db = nullptr;
        LoadOADatabase("viewer@localhost", &db);
        m_db = db;
        m_org = new COrgManage();
        m_org->SetMainCallbackFunc(MainCallback);
        Login("viewer");
        g_downloads.clear();
        // Group levels g1..g7 and their units' levels.
        for (int i = 1; i <= 7; ++i) AddLevel(orgsync::kGroupRootId, "g" + std::to_string(i), i, "");
        AddUnit(orgsync::kGroupRootId, "0000", -1);
    }
    void TearDown() override {
        // The manager goes before the store it was attached to, and both go before the folder is
        // deleted. The error code keeps remove_all from throwing.
        m_org = nullptr;
        m_db = nullptr;
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }
    // Only the session identity changes. Tests call it again after Attach to become "opsroot", the
    // name the rules treat as administrator.
    void Login(const std::string& name) { ConfigureSession(1, name + "@localhost", name, "", "x", "2"); }

    // Places a node in the tree by its path, which grows by four characters a level. A scope of -1
    // means no limit; maxLevel is the highest level the viewer may see there, and a smaller number
    // is a higher level.
    CAutoPtr<CUnitAndDepartment> AddUnit(const std::string& id, const std::string& path, int scope,
                                         const std::string& type = "Account", const std::string& maxLevel = "1",
                                         const std::string& minLevel = "1") {
        CAutoPtr<CUnitAndDepartment> u(new CUnitAndDepartment());
        u->itemID = id;
        u->name = id;
        u->type = type;
        u->path = path;
        // "000500010001" gets the parent "00050001"; a path of four characters is at the top and
        // gets an empty parent.
        u->parentPath = path.size() > 4 ? path.substr(0, path.size() - 4) : "";
        u->levelSpcope = scope;
        u->maxLevel = maxLevel;
        u->minLevel = minLevel;
        m_db->insertUnitAndDepartment(u.get());
        return u;
    }
    // The last argument ties a unit's level to a group level; an empty one leaves the level
    // without a mapping.
    void AddLevel(const std::string& account, const std::string& id, int level, const std::string& group) {
        CLevel l;
        l.levelId = id;
        l.orgAccountID = account;
        l.level = std::to_string(level);
        l.groupLevelID = group;
        m_db->insertLevel(&l);
    }
    // Adds one post of the viewer; several calls give him posts in several units. internal "0"
    // makes him an external viewer, acc lists what he may see besides his own units, and most
    // names his group level for units where he has no post.
    void AddOwn(const std::string& unit, const std::string& dept, const std::string& level, const std::string& post,
                const std::string& internal = "1", const std::string& acc = "", const std::string& most = "") {
        CSelfInfo s;
        s.jid = "viewer@localhost";
        s.memberid = "viewer";
        s.orgAccountid = unit;
        s.departmentid = dept;
        s.levelid = level;
        s.postid = "p-" + dept;
        s.posttype = post;
        s.isInternal = internal;
        s.acc = acc;
        s.mostgrouplevelid = most;
        m_db->insertMyInfo(&s);
    }
    // Stores a copy, so a test can go on changing its own object and store it again.
    void StorePriv(const COrgAddrPriv& priv) {
        OrgAddrPrivList list{CAutoPtr<COrgAddrPriv>(new COrgAddrPriv(priv))};
        m_db->InsertAddrPriv(list);
    }
    void Attach() { m_org->AttachStore("viewer@localhost", m_db); }
    // The member is only built, not stored. Its post id "post-" plus the id is what the privilege
    // lists below refer to.
    CMemberInfo Member(const std::string& id, const std::string& unit, const std::string& dept,
                       const std::string& level) {
        CMemberInfo m;
        m.jid = id + "@localhost";
        m.memberid = id;
        m.orgAccountid = unit;
        m.departmentid = dept;
        m.levelid = level;
        m.postid = "post-" + id;
        m.posttype = "Main";
        return m;
    }

    std::string m_home;
    CAutoPtr<COADatabase> m_db;
    CAutoPtr<COrgManage> m_org;
};

// The limit is the viewer's level number in the unit minus the unit's scope, never below 1. The
// cases differ in where that level number comes from.
TEST_F(OrgRulesTest, LevelLimitOfAUnit) {
    // Nine unit levels share seven group levels, so levels 7, 8 and 9 all map to g7. In uM only
    // level 6 has a mapping.
    for (int i = 1; i <= 9; ++i) {
        AddLevel("uA", "uA_l" + std::to_string(i), i, "g" + std::to_string(std::min(i, 7)));
        AddLevel("uB", "uB_l" + std::to_string(i), i, "g" + std::to_string(std::min(i, 7)));
        AddLevel("uM", "uM_l" + std::to_string(i), i, i == 6 ? "g6" : "");
    }
    // The group level g6 on the main post is what the units without a post of the viewer fall back
    // to.
    AddOwn("uA", "dA", "uA_l7", "Main", "1", "", "g6");
    AddOwn("uB", "dB", "uB_l2", "Second");
    AddOwn("uX", "dX", "no-such-level", "Second");
    Attach();
    struct Case {
        std::string unit;
        int scope;
        std::string minLevel, expected, why;
    };
    // uA gives 7 - 2 = 5. uB gives 2 - 5 = -3, which is raised to 1. In uM the viewer has no post,
    // g6 leads to level 6 and 6 - 2 = 4. uN has no level rows, so its minLevel counts: 8 - 2 = 6.
    const Case cases[] = {
        {"uA", -1, "1", "1", "unlimited scope"},
        {"uA", 2, "1", "5", "level 7, scope 2"},
        {"uB", 5, "1", "1", "level 2, scope 5"},
        {"uX", 2, "1", "1", "own level not known"},
        {"uM", 2, "8", "4", "no row: the group level maps to level 6"},
        {"uN", 2, "8", "6", "no row, no mapping: the unit's lowest level"},
    };
    for (const Case& c : cases) {
        CUnitAndDepartment unit;
        unit.itemID = c.unit;
        unit.levelSpcope = c.scope;
        unit.minLevel = c.minLevel;
        EXPECT_EQ(c.expected, m_org->calcCanSeeMaxLevelInAccount(&unit)) << c.why;
    }
    // The same unit and scope gave 5 for the viewer. No new Attach is needed, so the administrator
    // check follows the current session.
    Login("opsroot");
    CUnitAndDepartment unit;
    unit.itemID = "uA";
    unit.levelSpcope = 2;
    EXPECT_EQ("1", m_org->calcCanSeeMaxLevelInAccount(&unit)) << "administrator";
}

// With a limit of 5, level 3 ranks above it and is hidden, while 5 itself and 9 are shown. An
// unknown level is let through, an unknown unit is not.
TEST_F(OrgRulesTest, LevelVisibilityAgainstTheUnitsLimit) {
    AddUnit("uE", "0005", 2, "Account", "5");
    for (int level : {3, 5, 9}) AddLevel("uE", "uE_l" + std::to_string(level), level, "");
    Attach();
    EXPECT_FALSE(m_org->calcCanSeeWithLevelID("uE_l3", "uE"));
    EXPECT_TRUE(m_org->calcCanSeeWithLevelID("uE_l5", "uE"));
    EXPECT_TRUE(m_org->calcCanSeeWithLevelID("uE_l9", "uE"));
    EXPECT_TRUE(m_org->calcCanSeeWithLevelID("unknown-level", "uE"));
    EXPECT_FALSE(m_org->calcCanSeeWithLevelID("uE_l9", "unknown-unit"));
}

// The viewer's main post is in uM at 00050001. uTop is its parent, uSib shares that parent, uLow
// lies below uM and uFar is in another branch.
TEST_F(OrgRulesTest, UnitPrivilegeDecidesWhichUnitsAreSeen) {
    AddUnit("uTop", "0005", 2);
    AddUnit("uM", "00050001", 2);
    AddUnit("uSib", "00050002", 2);
    AddUnit("uLow", "000500010001", 2);
    AddUnit("uFar", "0009", 2);
    AddOwn("uM", "dM", "l", "Main");
    Attach();
    // Every call writes a row for the same unit, and the checks after it expect the newest row
    // alone to count.
    auto privilege = [&](int f, int s, const std::string& t) {
        CJYUnitPri p;
        p.unitID = "uM";
        p.orgAccountID = "uM";
        p.fType = f;
        p.sType = s;
        p.tType = t;
        m_db->insertUnitPri(&p);
    };
    // With fType 0 the sType decides for all units at once: 0 shows them, 1 hides all but the
    // viewer's own.
    privilege(0, 0, "");
    EXPECT_TRUE(m_org->calcPrivilegeCtrlWithAccountID("uFar"));
    privilege(0, 1, "");
    EXPECT_FALSE(m_org->calcPrivilegeCtrlWithAccountID("uFar"));
    EXPECT_TRUE(m_org->calcPrivilegeCtrlWithAccountID("uM")) << "own unit";
    // Relative position: above, sibling, below, unrelated.
    const char* expected[7] = {"1000", "0100", "0010", "1100", "1010", "0110", "1110"};
    // Types 0, 1 and 2 open one relation each, 3 to 5 open pairs and 6 opens all three. For
    // example, 4 gives "1010": above and below, but no sibling. The unrelated unit stays hidden
    // throughout.
    for (int t = 0; t <= 6; ++t) {
        privilege(1, 0, std::to_string(t));
        std::string got;
        for (const char* unit : {"uTop", "uSib", "uLow", "uFar"})
            got += m_org->calcPrivilegeCtrlWithAccountID(unit) ? "1" : "0";
        EXPECT_EQ(expected[t], got) << "tType " << t;
    }
    privilege(1, 0, "6");
    EXPECT_FALSE(m_org->calcPrivilegeCtrlWithAccountID("uMissing")) << "no node: hidden";
    // An explicit list compares whole ids.
    privilege(2, 0, "uFar,uTop1");
    // With fType 2 and sType 0 only the listed units show. "uTop1" in the list must not open uTop.
    EXPECT_TRUE(m_org->calcPrivilegeCtrlWithAccountID("uFar"));
    EXPECT_FALSE(m_org->calcPrivilegeCtrlWithAccountID("uTop"));
    privilege(2, 1, "uFar");
    EXPECT_FALSE(m_org->calcPrivilegeCtrlWithAccountID("uFar"));
    EXPECT_TRUE(m_org->calcPrivilegeCtrlWithAccountID("uTop"));
    // An sType outside 0 and 1 hides the listed unit too.
    privilege(2, 7, "uFar");
    EXPECT_FALSE(m_org->calcPrivilegeCtrlWithAccountID("uFar"));
    // All units: the group root always shows.
    privilege(0, 1, "");
    m_org->calcPrivilegeCtrlWithAllAccount();
    // The stored flag is inverted: 0 means shown and 1 means hidden.
    EXPECT_EQ(0, m_db->selectUnitAndDepartmentInfo(orgsync::kGroupRootId)->see);
    EXPECT_EQ(1, m_db->selectUnitAndDepartmentInfo("uFar")->see);
    EXPECT_EQ(0, m_db->selectUnitAndDepartmentInfo("uM")->see);
}

// No unit privilege is stored here; being external is enough to hide the units where the viewer
// has no post.
TEST_F(OrgRulesTest, ExternalViewerSeesOnlyHisOwnUnits) {
    AddUnit("uM", "0001", 2);
    AddUnit("uFar", "0009", 2);
    AddOwn("uM", "dM", "l", "Main", "0");
    Attach();
    m_org->calcPrivilegeCtrlWithAllAccount();
    EXPECT_EQ(0, m_db->selectUnitAndDepartmentInfo("uM")->see);
    EXPECT_EQ(1, m_db->selectUnitAndDepartmentInfo("uFar")->see);
}

TEST_F(OrgRulesTest, ViewerFlagsOfAnAddressBookPrivilege) {
    AddOwn("uM", "dM", "l", "Main");
    Attach();
    struct Case {
        std::string select, info;
        bool listed;
        int mobile, level;
    };
    // Select "2" grants the listed viewers something: info 1 both flags, 2 the mobile, 3 the
    // level. Select "3" takes the same things away from the listed and leaves both flags to
    // everybody else, so {"3", "2", true} ends with mobile 0 and level 1. Any other select grants
    // nothing.
    const Case cases[] = {
        {"2", "1", false, 0, 0}, {"2", "1", true, 1, 1}, {"2", "2", true, 1, 0}, {"2", "3", true, 0, 1},
        {"2", "9", true, 0, 0},  {"3", "2", false, 1, 1}, {"3", "1", true, 0, 0}, {"3", "2", true, 0, 1},
        {"3", "3", true, 1, 0},  {"3", "9", true, 1, 1},  {"7", "1", true, 0, 0},
    };
    for (const Case& c : cases) {
        COrgAddrPriv p;
        p.secretselect = c.select;
        p.secretinfo = c.info;
        // "viewer2" contains the viewer's id, so a partial comparison would wrongly count him as
        // listed.
        p.secretvalue = c.listed ? "someone,viewer" : "someone,viewer2";
        m_org->calcAddrPrivMySeeMoubleAndLevel(&p);
        EXPECT_EQ(c.mobile, p.myisseemobile) << c.select << c.info << c.listed;
        EXPECT_EQ(c.level, p.myisseelevel) << c.select << c.info << c.listed;
    }
    Login("opsroot");
    COrgAddrPriv p;
    p.secretselect = "3";
    p.secretinfo = "1";
    m_org->calcAddrPrivMySeeMoubleAndLevel(&p);
    EXPECT_EQ(0, p.myisseemobile + p.myisseelevel);
}

// The order of the rules matters: administrator and own department come before the level limit and
// the privilege lists.
TEST_F(OrgRulesTest, MemberVisibilityForInternalViewers) {
    AddUnit("uA", "0001", 2, "Account", "3");
    AddUnit("dA", "00010001", 0, "Department");
    AddUnit("dA1", "000100010001", 0, "Department");
    AddUnit("dB", "00010002", 0, "Department");
    AddUnit("dC", "00010003", 0, "Department");
    for (int i = 1; i <= 7; ++i) AddLevel("uA", "uA_l" + std::to_string(i), i, "g" + std::to_string(i));
    AddOwn("uA", "dA", "uA_l7", "Main");
    Attach();
    // The member is taken by value, so each check starts fresh. In the result "0" means visible
    // and "1" hidden.
    auto visible = [&](CMemberInfo m) {
        m_org->calcMemberIsSee(&m);
        return m.visible;
    };
    EXPECT_EQ("0", visible(Member("x", "uA", "dA", "uA_l1"))) << "own department";
    EXPECT_EQ("1", visible(Member("x", "uA", "dB", "uA_l1"))) << "level above the limit";
    // Level 4 passes because the stored maxLevel 3 is the limit in force; 7 - 2 = 5 worked out
    // from the scope would hide it.
    EXPECT_EQ("0", visible(Member("x", "uA", "dB", "uA_l4")));

    // purview "1": the listed are hidden, by every kind of id; whole ids only.
    COrgAddrPriv priv;
    priv.unitid = "uA";
    priv.purview = "1";
    // The ids stand for the member, his unit, his level, his post and his department, in that
    // order.
    for (const char* list : {"x", "uA", "uA_l4", "post-x", "dB"}) {
        priv.purviewvalue = std::string("other,") + list;
        StorePriv(priv);
        std::string unit = "uA";
        // Privileges are cached by unit, so each newly stored one needs this call; otherwise the
        // previous list could still decide.
        m_org->CacheClearAddrPriv(unit);
        EXPECT_EQ("1", visible(Member("x", "uA", "dB", "uA_l4"))) << list;
    }
    priv.purviewvalue = "xx,dB1";
    StorePriv(priv);
    std::string unit = "uA";
    m_org->CacheClearAddrPriv(unit);
    EXPECT_EQ("0", visible(Member("x", "uA", "dB", "uA_l4"))) << "no partial ids";
    priv.purviewvalue = "viewer";
    StorePriv(priv);
    m_org->CacheClearAddrPriv(unit);
    EXPECT_EQ("0", visible(Member("viewer", "uA", "dB", "uA_l4"))) << "the viewer himself";

    // Other purview: only listed viewers see beyond
    // their own departments.
    priv.purview = "2";
    // Here the list names viewers and not members, so a viewer missing from it loses dB although
    // the level would allow it.
    priv.purviewvalue = "someone";
    StorePriv(priv);
    m_org->CacheClearAddrPriv(unit);
    EXPECT_EQ("1", visible(Member("x", "uA", "dB", "uA_l4")));
    priv.purviewvalue = "uA";  // the viewer's unit
    StorePriv(priv);
    m_org->CacheClearAddrPriv(unit);
    EXPECT_EQ("0", visible(Member("x", "uA", "dB", "uA_l4")));

    Login("opsroot");
    CMemberInfo m = Member("x", "uA", "dB", "uA_l1");
    // Level 1 in a foreign department is beyond the limit, yet the administrator sees it. The
    // return value false goes with visible "0".
    EXPECT_FALSE(m_org->calcMemberIsSee(&m));
    EXPECT_EQ("0", m.visible);
}

TEST_F(OrgRulesTest, MemberVisibilityForExternalViewers) {
    AddUnit("uA", "0001", 2);
    AddUnit("dA", "00010001", 0, "Department");
    AddUnit("dA1", "000100010001", 0, "Department");
    AddUnit("dB", "00010002", 0, "Department");
    AddUnit("uZ", "0009", 2);
    AddUnit("dZ", "00090001", 0, "Department");
    struct Case {
        std::string acc, member, dept, unit, expected;
    };
    // dA1 shows because its path continues that of the viewer's department dA. An acc entry is a
    // type and a whole id joined by a bar, so "Member|xy" does not open x, and an unknown type or
    // an empty id opens nothing.
    const Case cases[] = {
        {"", "x", "dA1", "uA", "0"},                      // below his own department
        {"", "x", "dB", "uA", "1"},
        {"Department|dB", "x", "dB", "uA", "0"},
        {"Member|x", "x", "dZ", "uZ", "0"},
        {"Member|xy", "x", "dZ", "uZ", "1"},
        {"Account|uZ", "x", "dZ", "uZ", "0"},
        {"Other|uZ,Account|", "x", "dZ", "uZ", "1"},
    };
    for (const Case& c : cases) {
        // The viewer's rows are replaced and attached again for each case, so no acc list of an
        // earlier case stays in force.
        m_db->clearMyInfoTable();
        AddOwn("uA", "dA", "l", "Main", "0", c.acc);
        Attach();
        CMemberInfo m = Member(c.member, c.unit, c.dept, "l");
        m_org->calcMemberIsSee(&m);
        EXPECT_EQ(c.expected, m.visible) << c.acc << " " << c.dept;
    }
}

TEST_F(OrgRulesTest, IdListsCompareWholeIds) {
    // "23" occurs inside "1234" but is not an entry. Commas, bars and semicolons separate entries,
    // while the minus sign of the root id belongs to the id.
    EXPECT_FALSE(COrgManage::IdListContains("1234,9", "23"));
    EXPECT_TRUE(COrgManage::IdListContains("1234,9", "9"));
    EXPECT_FALSE(COrgManage::IdListContains("1234,9", ""));
    EXPECT_TRUE(COrgManage::IdListContains("a|-1730833917365171641;b", orgsync::kGroupRootId));
    // Of five entries three remain: the unknown type and the empty id are dropped, and the others
    // keep their order.
    auto acc = m_org->ParseAcc("Member|m1,Department|d2,Bogus|x,Account|u3,Member|");
    ASSERT_EQ(3u, acc.size());
    EXPECT_EQ("Member", acc[0].first);
    EXPECT_EQ("m1", acc[0].second);
    EXPECT_EQ("u3", acc[2].second);
}

TEST_F(OrgRulesTest, PhotoNamesFromTheServerStayInThePhotoFolder) {
    std::string folder = m_home + "/Vantro/photo/";
    std::filesystem::create_directories(folder);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // any case looks for it.
    std::ofstream(folder + "b.png") << "png";
    std::filesystem::create_directories(folder + "sub");
    struct Case {
        std::string photo, extend3;
        bool present, download;
    };
    // The file name is the part after "&". A file on disk is used, a missing one is downloaded,
    // and a name that leads out of the folder or is empty is neither. "sub" exists but is a
    // folder, so it counts as missing.
    const Case cases[] = {
        {"a&b.png", "1", true, false}, {"a&c.png", "0", false, true}, {"a&../x", "0", false, false},
        {"a&", "0", false, false},      {"a&sub", "0", false, true},   {"", "0", false, false},
    };
    for (const Case& c : cases) {
        g_downloads.clear();
        CMemberInfo m = Member("x", "uA", "dA", "l");
        m.photo = c.photo;
        m_org->SetMemberPhoto(&m, true);
        EXPECT_EQ(c.extend3, m.extend3) << c.photo;
        EXPECT_EQ(c.present ? "file://" + folder + "b.png" : std::string("css/images/person"), m.extend2) << c.photo;
        // The count is read right after the call, so the download has to be asked for within
        // SetMemberPhoto itself.
        EXPECT_EQ(c.download ? 1u : 0u, g_downloads.size()) << c.photo;
    }
}

}  // namespace
