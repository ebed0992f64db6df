// The organisation tree of the main panel's page and the dialogs' directory
// reads, on the headless engine with rows written straight into a real store.
#include "OrgPagesEnv.h"
#include "OrgManageGetDB.h"

#include <condition_variable>
#include <thread>

using SELF_TOOLKIT::CAutoPtr;
using namespace orgpages;

namespace {

class OrgTreeTest : public OrgPagesTest {
protected:
    void SetUp() override {
        OrgPagesTest::SetUp();
        if (HasFatalFailure()) return;
        Login();
        Tree({"getoastype"});  // the page has asked: it is ready
        TakePanel();
        ClearRecords();
    }
    // A unit U (0001) with departments D1 (00010001, three members, one
    // sub-department D11) and D2 (00010002), and the group root.
    void SeedUnit() {
        Node("-1730833917365171641", "Account", "0000", "", "", 0);
        Node("U", "Account", "0001", "", "9", 1);
        Node("D1", "Department", "00010001", "0001", "3", 2, 1, 5);
        Node("D2", "Department", "00010002", "0001", "2", 1);
        Node("D11", "Department", "000100010001", "00010001", "1", 1);
        Node("HID", "Department", "00010003", "0001", "1", 0, 1, 0, 1);  // hidden
    }
    COATreeManage* TreeObj() { return GetOATreeManage(); }
};

// ---- the wait protocol ------------------------------------------------------------------

TEST_F(OrgTreeTest, WaitProtocolOperationByOperation) {
    struct Case {
        const char* what;
        std::function<void()> seed;
        // A page operation (answer checked) or a worker body run here.
        std::vector<std::string> call;
        std::function<void()> body;
        const char* answer;      // for page operations
        const char* posted;      // page call the result reaches, "" for none
        const char* item;        // its state word
        const char* orgUpdate;   // "kind:a|b..." asked of the main program, "" for none
    };
    const std::vector<Case> cases = {
        {"getoastype before the server type", nullptr, {"getoastype"}, nullptr, "wait", "", "", ""},
        {"getallaccount without an ACCOUNT stamp", nullptr, {}, [&] { TreeObj()->GetAllUnit(); }, "", "", "", ""},
        {"getfirstdept for a path without a node", nullptr, {}, [&] { TreeObj()->GetUnitFirstDept("9999"); }, "",
         "setOrgChildListByJson", "notfound", "unit:|"},
        {"getfirstdept for a unit in state 0 without departments",
         [&] { Node("Z", "Account", "0009", "", "4", 0, 0); }, {}, [&] { TreeObj()->GetUnitFirstDept("0009"); }, "",
         "", "", ""},
        {"getdept without a USERS stamp", [&] { Node("DW", "Department", "00090001", "0009", "2"); }, {},
         [&] { TreeObj()->GetDeptAndMember("00090001", "DW"); }, "", "setdeptByJson", "wait", "people:DW|"},
        {"unitinfo before the unit list", nullptr, {"unitinfo", ""}, nullptr, "wait", "", "", "unit:|"},
        {"getoastype once the server type is known", [&] { Stamp("ACCOUNT", "account"); }, {"getoastype"}, nullptr,
         "account", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearRecords();
        TakePanel();
        if (c.seed) c.seed();
        if (!c.call.empty()) {
            EXPECT_EQ(Tree(c.call), c.answer);
        }
        if (c.body) c.body();  // its post, if any, is queued on return
        auto calls = TakePanel();
        std::vector<std::string> texts;
        for (const char* fn : {"setAllAccounts", "setOrgChildListByJson", "setdeptByJson"})
            for (auto& t : Texts(calls, fn)) texts.push_back(std::string(fn) + "=" + t);
        if (std::string(c.posted).empty()) {
            EXPECT_TRUE(texts.empty()) << texts.front();
        } else {
            ASSERT_EQ(texts.size(), 1u);
            std::string prefix = std::string(c.posted) + "=";
            ASSERT_EQ(texts[0].compare(0, prefix.size(), prefix), 0) << texts[0];
            Json j(texts[0].substr(prefix.size()));
            EXPECT_EQ(j.Text("item"), c.item);
        }
        auto asked = Records("org");
        std::string got = asked.empty() ? "" : asked[0].name + ":" + asked[0].text;
        EXPECT_EQ(got.substr(0, std::string(c.orgUpdate).size()), c.orgUpdate);
        EXPECT_EQ(got.empty(), std::string(c.orgUpdate).empty());
        EXPECT_LE(asked.size(), 1u);
    }
}

TEST_F(OrgTreeTest, AnswersWithoutLoginOrStoreWaitAndPostNothing) {
    Stamp("ACCOUNT", "account");
    panel_->Logout();  // the tree keeps its manager but has no store now
    EXPECT_EQ(Tree({"getoastype"}), "wait");
    EXPECT_EQ(Tree({"unitinfo", "U"}), "wait");
    EXPECT_EQ(Tree({"getdept", "00010001", "D1"}), "");
    EXPECT_EQ(Tree({"getallaccount"}), "");
    TreeObj()->GetDeptAndMember("00010001", "D1");
    TreeObj()->SetPeopenUpdate(OnlineSizeList{});
    EXPECT_TRUE(TakePanel().empty());
    EXPECT_TRUE(Records("org").empty());
}

// ---- entries and counts -----------------------------------------------------------------

TEST_F(OrgTreeTest, DepartmentListsMembersThenNodesWithTheirFields) {
    SeedUnit();
    Member("m3@example.com", "Carl", "D1", "1", 3);
    Member("m1@example.com", "Anna", "D1", "2", 1);
    Member("m2@example.com", "Bert", "D1", "", 2);
    CAutoPtr<CMemberInfo> hidden = Member("h@example.com", "Hidden", "D1", "1", 0);
    store_->UpdateMemberVisible("h@example.com", "1");
    Online("m1@example.com", "1");
    Stamp("USERS", "D1");
    TreeObj()->GetUnitFirstDept("0001");  // the last unit the page opened
    TakePanel();
    ClearRecords();

    EXPECT_EQ(Tree({"getdept", "00010001", "D1"}), "");
    // The department's contents, then its online count.
    auto calls = WaitPanelCalls("unitpeoplesize");
    auto got = Texts(calls, "setdeptByJson");
    ASSERT_EQ(got.size(), 1u);
    Json j(got[0]);
    EXPECT_EQ(Json::Keys(j.root), (std::vector<std::string>{"value", "orgupdated", "item", "id", "path"}));
    EXPECT_EQ(j.Text("item"), "ok");
    EXPECT_EQ(j.Text("id"), "D1");
    EXPECT_EQ(j.Text("path"), "00010001");
    EXPECT_EQ(j.Text("orgupdated"), "1");
    ASSERT_EQ(j.Count(), 4);
    const std::vector<std::string> memberKeys{"name", "type",   "id",     "onlinesize", "membercount",
                                              "path", "shortid", "deptid", "sex",        "online"};
    const std::vector<std::vector<std::string>> members = {
        {"m1@example.com", "2", "1"}, {"m2@example.com", "1", "0"}, {"m3@example.com", "1", "0"}};
    for (int i = 0; i < 3; ++i) {
        cJSON* m = j.Item(i);
        EXPECT_EQ(Json::Keys(m), memberKeys);
        EXPECT_EQ(Json::TextOf(m, "id"), members[i][0]);
        EXPECT_EQ(Json::TextOf(m, "type"), "people");
        EXPECT_EQ(Json::TextOf(m, "sex"), members[i][1]);
        EXPECT_EQ(Json::TextOf(m, "online"), members[i][2]);
        EXPECT_EQ(Json::TextOf(m, "onlinesize"), "0");
        EXPECT_EQ(Json::NumberOf(m, "membercount"), 0);
        EXPECT_EQ(Json::NumberOf(m, "shortid"), i + 1);
        EXPECT_EQ(Json::TextOf(m, "deptid"), "D1");
    }
    cJSON* node = j.Item(3);
    EXPECT_EQ(Json::Keys(node), memberKeys);
    EXPECT_EQ(Json::TextOf(node, "id"), "D11");
    EXPECT_EQ(Json::TextOf(node, "type"), "department");
    EXPECT_EQ(Json::NumberOf(node, "membercount"), 1);
    EXPECT_EQ(Json::NumberOf(node, "onlinesize"), 0);
    EXPECT_EQ(Json::NumberOf(node, "shortid"), 1);
    EXPECT_EQ(Json::TextOf(node, "path"), "000100010001");
    for (const char* empty : {"deptid", "sex", "online"}) EXPECT_EQ(Json::TextOf(node, empty), "");

    // One presence request for the unknown ones, with the list of the call.
    auto online = Records("main", "update_user_online");
    ASSERT_EQ(online.size(), 1u);
    EXPECT_EQ(online[0].text, "m2@example.com;m3@example.com;");
    auto people = Records("org", "people");
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0].text, "D1|U");

    auto sizes = Texts(calls, "unitpeoplesize");
    ASSERT_EQ(sizes.size(), 1u);
    Json s(sizes[0]);
    ASSERT_EQ(s.Count(), 2);  // the department, then its unit
    EXPECT_EQ(Json::TextOf(s.Item(0), "path"), "00010001");
    EXPECT_EQ(Json::TextOf(s.Item(0), "type"), "Department");
    EXPECT_EQ(Json::NumberOf(s.Item(0), "count"), 4);  // its own 3 and D11's 1
    EXPECT_EQ(Json::NumberOf(s.Item(0), "onlinesize"), 1);
    EXPECT_EQ(Json::TextOf(s.Item(1), "path"), "0001");
    EXPECT_EQ(Json::NumberOf(s.Item(1), "onlinesize"), 1);

    // Until the directory was loaded once, every node counts 0 members.
    wirelink_setServerInfo("UPDATE_ORG_TIME", "");
    ClearRecords();
    TreeObj()->GetDeptAndMember("00010001", "D1");
    // The presence request follows the answer, so that a quick reply's
    // "online" cannot reach the page before the entries it updates.
    online = Records("main", "update_user_online");
    ASSERT_EQ(online.size(), 1u);
    EXPECT_TRUE(online[0].afterTreeAnswer);
    auto later = Texts(TakePanel(), "setdeptByJson");
    ASSERT_EQ(later.size(), 1u);
    Json k(later[0]);
    EXPECT_EQ(k.Text("orgupdated"), "0");
    EXPECT_EQ(Json::NumberOf(k.Item(3), "membercount"), 0);
    // With everyone's presence known no request is made.
    Online("m2@example.com", "0");
    Online("m3@example.com", "3");
    ClearRecords();
    TreeObj()->GetDeptAndMember("00010001", "D1");
    EXPECT_TRUE(Records("main", "update_user_online").empty());
}

TEST_F(OrgTreeTest, OnlineSizeFallsBackToTheReportedOnlineCountCappedAtTheMemberCount) {
    SeedUnit();
    Stamp("ACCOUNT", "account");
    // D2 (2 members): the online count the server reported for it, capped
    // at 2; U without a DEPT stamp counts its own 9 and shows the online
    // count reported for the unit. A member count never stands for an
    // online count.
    store_->SetUnitAndDeptCountAndOnlineSizeStatus("D2", 50, 7, 1);
    store_->SetUnitAndDeptCountAndOnlineSizeStatus("U", 12, 4, 1);
    auto nodeOf = [](const Json& j, const std::string& id) -> cJSON* {
        for (int i = 0; i < j.Count(); ++i)
            if (Json::TextOf(j.Item(i), "id") == id) return j.Item(i);
        return nullptr;
    };

    EXPECT_EQ(Tree({"getfirstdept", "0001"}), "");
    auto first = WaitPanel("setOrgChildListByJson");
    ASSERT_EQ(first.size(), 1u);
    Json f(first[0]);
    EXPECT_EQ(f.Text("item"), "ok");
    ASSERT_EQ(f.Count(), 2);  // D2 then D1 by sortID; the hidden one left out
    EXPECT_EQ(Json::TextOf(f.Item(0), "id"), "D2");
    EXPECT_EQ(Json::NumberOf(f.Item(0), "onlinesize"), 2);
    EXPECT_EQ(Json::NumberOf(f.Item(0), "membercount"), 2);
    EXPECT_EQ(Json::NumberOf(f.Item(1), "membercount"), 4);
    EXPECT_EQ(Records("org", "dept").size(), 1u);

    // Nobody online: 0, whatever its member count.
    store_->SetUnitAndDeptCountAndOnlineSizeStatus("D2", 1, 0, 2);
    TreeObj()->GetUnitFirstDept("0001");
    Json g(Texts(TakePanel(), "setOrgChildListByJson").at(0));
    EXPECT_EQ(Json::NumberOf(nodeOf(g, "D2"), "onlinesize"), 0);

    EXPECT_EQ(Tree({"getallaccount"}), "");
    Json a(WaitPanel("setAllAccounts").at(0));
    ASSERT_EQ(a.Count(), 2);
    cJSON* root = a.Item(0);
    EXPECT_EQ(Json::TextOf(root, "type"), "group");
    EXPECT_EQ(Json::NumberOf(root, "membercount"), 0);
    EXPECT_EQ(Json::NumberOf(root, "onlinesize"), 0);
    EXPECT_EQ(Json::TextOf(a.Item(1), "type"), "account");
    EXPECT_EQ(Json::NumberOf(a.Item(1), "membercount"), 9);
    EXPECT_EQ(Json::NumberOf(a.Item(1), "onlinesize"), 4);
    EXPECT_EQ(Records("org", "unit").size(), 1u);

    // With its departments loaded the unit counts everything below it.
    Stamp("DEPT", "U");
    TreeObj()->GetAllUnit();
    Json b(Texts(TakePanel(), "setAllAccounts").at(0));
    EXPECT_EQ(Json::NumberOf(b.Item(1), "membercount"), 3 + 1 + 2 + 1);
}

TEST_F(OrgTreeTest, OnlineCountUpdatesLeaveOutTheGroupRootAndReachEveryNodeAbove) {
    SeedUnit();
    auto counter = [&](const std::string& id, const std::string& path, int online) {
        CAutoPtr<CUnitAndDepartmentOnlineSize> r = new CUnitAndDepartmentOnlineSize();
        r->id = id;
        r->path = path;
        r->memberCount = 40;
        r->onlineCount = online;
        return r;
    };
    OnlineSizeList both{counter("-1730833917365171641", "0000", 3), counter("D2", "00010002", 50)};
    hook_RunHookMsg("hook_unit_online_size", "", &both);
    Json j(WaitPanel("unitpeoplesize").at(0));
    EXPECT_EQ(j.Text("orgupdated"), "1");
    ASSERT_EQ(j.Count(), 2);  // D2, then its unit
    EXPECT_EQ(Json::Keys(j.Item(0)), (std::vector<std::string>{"path", "type", "count", "onlinesize"}));
    EXPECT_EQ(Json::NumberOf(j.Item(0), "count"), 2);
    EXPECT_EQ(Json::NumberOf(j.Item(0), "onlinesize"), 2);  // the reported 50, capped at its 2 members
    EXPECT_EQ(Json::TextOf(j.Item(1), "path"), "0001");
    EXPECT_EQ(Json::TextOf(j.Item(1), "type"), "Account");
    EXPECT_EQ(Json::NumberOf(j.Item(1), "onlinesize"), 0);

    // A member of an opened department comes online: that department and
    // every node above it count one more, as the member's dot shows.
    Member("m11@example.com", "Mia", "D11");
    store_->RegClickDeptId("D11");
    OnlineSizeList changed;
    ASSERT_TRUE(store_->SetMemberOnlineStatus("m11@example.com", "1", "jypc", changed));
    hook_RunHookMsg("hook_unit_online_size", "", &changed);
    Json up(WaitPanel("unitpeoplesize").at(0));
    ASSERT_EQ(up.Count(), 3);
    const char* paths[] = {"000100010001", "00010001", "0001"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Json::TextOf(up.Item(i), "path"), paths[i]);
        EXPECT_EQ(Json::NumberOf(up.Item(i), "onlinesize"), 1) << paths[i];
    }

    OnlineSizeList rootOnly{counter("-1730833917365171641", "0000", 3)};
    hook_RunHookMsg("hook_unit_online_size", "", &rootOnly);
    Json r(WaitPanel("unitpeoplesize").at(0));
    EXPECT_EQ(r.Count(), 0);
    EXPECT_EQ(r.Text("orgupdated"), "1");

    wirelink_setServerInfo("UPDATE_ORG_TIME", "");
    hook_RunHookMsg("hook_unit_online_size", "", &both);
    EXPECT_TRUE(Texts(TakePanel(), "unitpeoplesize").empty());
}

// ---- small operations ---------------------------------------------------------------------

TEST_F(OrgTreeTest, SmallOperationsAndTheDepartmentGroupMenu) {
    SELF_TOOLKIT::CAutoPtr<CSelfInfo> own = new CSelfInfo();
    own->jid = OwnJid();
    own->memberid = "me";
    own->orgAccountid = "U";
    own->departmentid = "D1";
    own->posttype = "Main";
    ASSERT_EQ(store_->insertMyInfo(own.get()), 0);
    Login();  // the manager reads the own rows

    struct Menu {
        const char* dept;
        const char* version;
        const char* modGroup;
        const char* answer;
    };
    for (const Menu& m : std::vector<Menu>{{"D1", "", "", "true"},
                                           {"D2", "", "", "false"},
                                           {"D2", "3", "", "true"},
                                           {"D2", "abc", "", "true"},
                                           {"D2", "-1", "", "false"},
                                           {"D1", "3", "no", "false"}}) {
        SCOPED_TRACE(std::string(m.dept) + " " + m.version + " " + m.modGroup);
        wirelink_setServerInfo("group_version", m.version);
        wirelink_setServerInfo("mod_group", m.modGroup);
        EXPECT_EQ(Tree({"getshowcreatedeptgroupmenu", m.dept}), m.answer);
    }

    ClearRecords();
    EXPECT_EQ(Tree({"createdeptgroup", "dept@x"}), "0");
    EXPECT_EQ(Tree({"createdeptgroup", "@dept"}), "0");
    EXPECT_TRUE(Records("main").empty());
    EXPECT_EQ(Tree({"createdeptgroup", "D1"}), "0");
    EXPECT_EQ(Tree({"doubleclick", "bob@example.com"}), "0");
    EXPECT_EQ(Tree({"historymsg", "bob@example.com"}), "0");
    EXPECT_EQ(Tree({"refresh_people", "D1"}), "0");
    EXPECT_EQ(Tree({"roster"}), "0");
    EXPECT_EQ(Tree({"nonsense", "x"}), "0");
    std::vector<std::string> seen;
    for (auto& r : Records("")) seen.push_back(r.road + ":" + r.name + ":" + r.text);
    EXPECT_EQ(seen, (std::vector<std::string>{"main:call_main_create_dept_group:D1",
                                              "main:openNewChatWnd:bob@example.com",
                                              "main:openNewChatWndShowMsg:bob@example.com",
                                              "org:people:D1|refresh_people"}));

    // A department id with "@" after its first character: nothing at all.
    TakePanel();
    ClearRecords();
    TreeObj()->GetDeptAndMember("00010001", "D1@x");
    auto calls = TakePanel();
    EXPECT_TRUE(Texts(calls, "setdeptByJson").empty());
    EXPECT_TRUE(Texts(calls, "unitpeoplesize").empty());
    EXPECT_TRUE(Records("").empty());
}

// ---- the panel's end ------------------------------------------------------------------------

// Tree workers stopped inside their request to the main program until the
// gate opens.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int held = 0;
};
Gate g_gate;

void HeldOrgUpdate(std::string kind, std::string a, std::string b) {
    RecordingOrgUpdate(kind, a, b);
    std::unique_lock<std::mutex> g(g_gate.m);
    ++g_gate.held;
    g_gate.cv.notify_all();
    g_gate.cv.wait_for(g, std::chrono::seconds(10), [] { return g_gate.open; });
}

// The panel released at the program's end while tree workers still read:
// the tree lets go of it only once they have ended, and what they post
// after it went is dropped, never sent to a panel that is gone.
TEST_F(OrgTreeTest, ThePanelGoesOnlyOnceTheTreesWorkersHaveEnded) {
    SeedUnit();
    Member("m1@example.com", "Anna", "D1", "2", 1);
    Stamp("USERS", "D1");
    {
        std::lock_guard<std::mutex> g(g_gate.m);
        g_gate.open = false;
        g_gate.held = 0;
    }
    panel_->SetOrgUpdateNewOrgCallbackFunc(&HeldOrgUpdate);
    EXPECT_EQ(Tree({"getdept", "00010001", "D1"}), "");
    EXPECT_EQ(Tree({"getdept", "00010002", "D2"}), "");
    {
        std::unique_lock<std::mutex> g(g_gate.m);
        ASSERT_TRUE(g_gate.cv.wait_for(g, std::chrono::seconds(10), [] { return g_gate.held == 2; }));
    }
    EXPECT_EQ(TreeObj()->RunningWorkers(), 2);

    // The program lets go of the panel (no logout first); the workers go on
    // a little later.
    std::thread opener([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::lock_guard<std::mutex> g(g_gate.m);
        g_gate.open = true;
        g_gate.cv.notify_all();
    });
    panel_ = SELF_TOOLKIT::CAutoPtr<CMainPanelWndDLL>();
    ReleaseWindows();
    EXPECT_EQ(TreeObj()->RunningWorkers(), 0);
    opener.join();
    EXPECT_EQ(Records("org", "people").size(), 2u);
}

// ---- page calls ---------------------------------------------------------------------------

TEST_F(OrgTreeTest, PageCallsWaitForTheFirstReadingOperationAndThePanelRowsReachThePage) {
    // A tree the page has not asked yet, on the same page.
    const std::string accounts = R"({"value":[],"orgupdated":"1","item":"ok","id":"","path":""})";
    const std::string online = R"({"id":"bob@example.com","status":"2","orgupdated":"1","oa":[]})";
    COATreeManage fresh;
    fresh.Register(panel_.get());
    fresh.CallJs(*panel_, "setAllAccounts", accounts);
    fresh.CallJs(*panel_, "online", online);
    fresh.CallJs(*panel_, "relogin", "");
    auto calls = TakePanel();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].function, "online");
    EXPECT_EQ(calls[0].text, online);
    EXPECT_EQ(calls[1].function, "relogin");
    EXPECT_EQ(fresh.GetUnitInfo("U"), "wait");  // no login, but the page has asked
    EXPECT_TRUE(fresh.IsPageReady());
    fresh.CallJs(*panel_, "setAllAccounts", accounts);
    EXPECT_EQ(Texts(TakePanel(), "setAllAccounts"), std::vector<std::string>{accounts});
    // A call the panel's table does not declare is not made.
    fresh.CallJs(*panel_, "setSomethingElse", "{}");
    EXPECT_TRUE(TakePanel().empty());

    // The panel's rows, as the program and the workers post them.
    const std::string sizes = R"({"value":[],"orgupdated":"1"})";
    const std::string first = R"({"value":[],"item":"ok","id":"","path":"0001"})";
    panel_->SetOrgUploadOkFlag("unit_update_ok", "t-unit");
    panel_->SetOrgUploadOkFlag("dept_update_ok", "t-dept");
    panel_->SetOrgUploadOkFlag("peopen_update_ok", "t-people");
    TreeObj()->PostToPanel("online", online);
    panel_->SetOrgUploadOkFlag("refresh_people", "t-refresh_people");
    TreeObj()->PostToPanel("unitpeoplesize", sizes);
    panel_->SetOrgUploadOkFlag("unit_type_update_ok", "ignored");
    TreeObj()->PostToPanel("setOrgChildListByJson", first);
    calls = TakePanel();
    std::vector<std::string> seen;
    for (auto& c : calls) seen.push_back(c.function + "=" + c.text);
    EXPECT_EQ(seen, (std::vector<std::string>{"unit=t-unit", "dept=t-dept", "people=t-people", "online=" + online,
                                              "refresh_people=t-refresh_people", "unitpeoplesize=" + sizes,
                                              "orgtype=", "setOrgChildListByJson=" + first}));
    // The organisation callback's kinds become the same rows.
    panel_->SetOrgUploadOkFlag("dept_update_ok", "d-text");
    panel_->SetOrgUploadOkFlag("other_kind", "x");
    seen.clear();
    for (auto& c : TakePanel()) seen.push_back(c.function + "=" + c.text);
    EXPECT_EQ(seen, std::vector<std::string>{"dept=d-text"});
}

// ---- the dialogs' directory reads ---------------------------------------------------------

TEST_F(OrgTreeTest, DialogReadsWaitThenAnswerNodesBeforeMembers) {
    CAutoPtr<COrgManageGetDB> reader = OrgReader();
    ASSERT_TRUE(reader);
    reader->Logout();
    // Without a store: the three reads with a wait form wait; the others "".
    EXPECT_EQ(reader->OasTypeText(), "");
    EXPECT_EQ(reader->AllAccountText(), "");
    EXPECT_EQ(reader->FirstDeptText("0001"), "wait");
    EXPECT_EQ(reader->DeptText("00010001", "D1"), "wait");
    EXPECT_EQ(reader->UnitText(""), "wait");

    reader->SetCDatabase(store_.get());
    SeedUnit();
    Node("Z", "Account", "0009", "", "4", 0, 0);
    Member("m1@example.com", "Anna", "D1", "2", 1);
    struct Case {
        const char* what;
        std::function<std::string()> read;
        const char* answer;  // exact text, or "" to check the state word below
        const char* item;
    };
    const std::vector<Case> before = {
        {"units never loaded", [&] { return reader->AllAccountText(); }, "", nullptr},
        {"one unit before the units", [&] { return reader->UnitText("U"); }, "wait", nullptr},
        {"departments not arrived", [&] { return reader->FirstDeptText("0009"); }, "wait", nullptr},
        {"people never loaded", [&] { return reader->DeptText("00010001", "D1"); }, "wait", nullptr},
        {"no node at the path", [&] { return reader->FirstDeptText("0777"); }, nullptr, "notfound"},
        {"a unit's departments", [&] { return reader->FirstDeptText("0001"); }, nullptr, "ok"},
    };
    for (const Case& c : before) {
        SCOPED_TRACE(c.what);
        std::string got = c.read();
        if (c.answer) {
            EXPECT_EQ(got, c.answer);
        } else {
            Json j(got);
            EXPECT_EQ(j.Text("item"), c.item);
            EXPECT_EQ(Json::Keys(j.root), (std::vector<std::string>{"value", "orgupdated", "item"}));
        }
    }

    Stamp("ACCOUNT", "account");
    Stamp("USERS", "D1");
    EXPECT_EQ(reader->OasTypeText(), "account");
    Json dept(reader->DeptText("00010001", "D1"));
    ASSERT_EQ(dept.Count(), 2);
    EXPECT_EQ(Json::TextOf(dept.Item(0), "type"), "department");  // nodes first
    EXPECT_EQ(Json::TextOf(dept.Item(1), "type"), "people");
    EXPECT_EQ(Json::Keys(dept.Item(0)), (std::vector<std::string>{"name", "type", "id", "onlinesize",
                                                                  "membercount", "path", "deptid", "sex", "online"}));
    EXPECT_EQ(Json::TextOf(dept.Item(1), "sex"), "2");
    EXPECT_EQ(Json::TextOf(dept.Item(1), "online"), "0");

    // A department adds its own stored count to the counts below it; a unit
    // counts only below its path; nothing is capped.
    Json units(reader->AllAccountText());
    ASSERT_EQ(units.Count(), 3);  // the root, U, Z
    EXPECT_EQ(Json::TextOf(units.Item(0), "type"), "group");
    EXPECT_EQ(Json::NumberOf(units.Item(1), "membercount"), 3 + 1 + 2 + 1);
    Json firsts(reader->FirstDeptText("0001"));
    for (int i = 0; i < firsts.Count(); ++i) {
        if (Json::TextOf(firsts.Item(i), "id") == "D1") {
            EXPECT_EQ(Json::NumberOf(firsts.Item(i), "membercount"), 5 + 1);
        }
    }

    // One unit: the own unit for an empty id, "notfound" for an unknown one.
    SELF_TOOLKIT::CAutoPtr<CSelfInfo> own = new CSelfInfo();
    own->jid = OwnJid();
    own->orgAccountid = "U";
    own->departmentid = "D1";
    own->posttype = "Main";
    ASSERT_EQ(store_->insertMyInfo(own.get()), 0);
    Json mine(reader->UnitText(""));
    ASSERT_EQ(mine.Count(), 1);
    EXPECT_EQ(Json::TextOf(mine.Item(0), "id"), "U");
    Json none(reader->UnitText("nope"));
    EXPECT_EQ(none.Count(), 0);
    EXPECT_EQ(none.Text("item"), "notfound");
    EXPECT_EQ(none.Text("orgupdated"), "1");

    // The page value carries the same text, made by the panel's value maker.
    CefHeadless::ScratchScriptScope scope;
    CefRefPtr<CefV8Value> v = reader->GetDept(nullptr, "00010001", "D1");
    ASSERT_TRUE(v && v->IsString());
    EXPECT_EQ(v->GetStringValue().ToString(), reader->DeptText("00010001", "D1"));
}

}  // namespace
