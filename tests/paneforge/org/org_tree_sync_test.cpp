// End to end: the organisation manager syncs a small generated organisation
// from prosody with the organisation service module into the user's store,
// and the main panel's page, on the headless engine, walks the tree: the
// units, a unit's departments and a department's members.
#include <algorithm>
#include <set>

#include "OrgGenerator.h"
#include "OrgPagesEnv.h"
#include "ProsodyFixture.h"
#include "WirelinkTestSupport.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace orgpages;

namespace {

// Runs one real sync against a local prosody and checks each page answer against the generated
// data. The suite shares one server and one admin peer, whose control requests load the
// organisation before the session starts. The manager reports progress as command names, which
// SyncMainCallback appends to g_syncCommands; the lock lets the test poll that list while a report
// comes in from another thread. The walk then feeds each answer into the next request: a unit's
// path opens its departments, and a department's path and id open its members.
std::mutex g_syncLock;
std::vector<std::string> g_syncCommands;
int SyncMainCallback(void* command, void*, int) {
    std::lock_guard<std::mutex> g(g_syncLock);
    g_syncCommands.push_back(static_cast<const char*>(command));
    return 0;
}
// The list is never cleared, so a count covers the whole run and the waits ask for at least one.
size_t SyncCount(const std::string& name) {
    std::lock_guard<std::mutex> g(g_syncLock);
    return size_t(std::count(g_syncCommands.begin(), g_syncCommands.end(), name));
}

class OrgTreeSyncTest : public OrgPagesTest {
protected:
    static void SetUpTestSuite() {
        g_ownJid = "alice@localhost";
        UseTemporaryDataHome();
        s_server = new ProsodyServer(ProsodyServer::Options());
        for (const char* user : {"alice", "admin"}) ASSERT_TRUE(s_server->AddUser(user, "secret"));
        ASSERT_TRUE(s_server->Start()) << s_server->error();
        LinkRecorder::Get().Install();
        s_peer = new TestPeer("admin", "secret", s_server->port());
        ASSERT_TRUE(s_peer->Login());
    }
    static void TearDownTestSuite() {
        // Set-up in reverse: the peer and the session end while the server still runs. Deleting a
        // null pointer is harmless if set-up stopped early.
        delete s_peer;
        s_peer = nullptr;
        wirelink_stop();
        delete s_server;
        s_server = nullptr;
    }
    void TearDown() override {
        // org_ is unset when an assertion ended the test before the manager was made.
        if (org_) org_->logout();
        OrgPagesTest::TearDown();
    }
    static std::string Control(const std::string& name, const std::string& attrs) {
        // The counter gives each request its own id (c1, c2), which is also passed to Request. The
        // attributes go into the XML as they are, so callers quote the values themselves.
        static int n = 0;
        std::string id = "c" + std::to_string(++n);
        return s_peer->Request("<iq type='set' to='localhost' id='" + id + "'><" + name +
                                   " xmlns='urn:vantro:test' " + attrs + "/></iq>",
                               id);
    }
    static bool WaitUntil(const std::function<bool()>& pred, int ms = 60000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A last look after the deadline catches a condition that came true during the final
        // sleep.
        return pred();
    }

    static ProsodyServer* s_server;
    static TestPeer* s_peer;
};

ProsodyServer* OrgTreeSyncTest::s_server = nullptr;
TestPeer* OrgTreeSyncTest::s_peer = nullptr;

TEST_F(OrgTreeSyncTest, ThePanelPageWalksTheSyncedOrganisation) {
    orgtest::Spec spec;
    spec.units = 2;
    spec.departments = 8;
    spec.people = 40;
    orgtest::Org org = orgtest::Org::Generate(spec);
    std::string file = s_server->folder() + "/org.txt";
    ASSERT_TRUE(org.Write(file));
    // A successful iq reply has the type "result", a failed one "error", so finding the word means
    // the command was accepted.
    ASSERT_NE(std::string::npos, Control("orgset", "pagesize='50' delay='0' omit=''").find("result"));
    ASSERT_NE(std::string::npos, Control("orgload", "file='" + file + "'").find("result"));

    // The session and the sync, as the main program drives them.
    WirelinkTlsSettings tls;
    tls.allowPlainText = true;
    wirelink_setTlsSettings(tls);
    UseTestTiming(nullptr);
    ConfigureSession(s_server->port(), OwnJid(), "alice", "", "secret", "2");
    ASSERT_EQ(0, wirelink_start());
    ASSERT_TRUE(LinkRecorder::Get().WaitFor("callback", "ok"));
    wirelink_setServerInfo("oa_norvik", "1");
    // Emptied first, so that the non-empty check after the sync shows this run wrote the stamp.
    wirelink_setServerInfo("UPDATE_ORG_TIME", "");
    org_ = new COrgManage();
    // Set before loginOK, so that "openMainWnd" cannot be missed.
    org_->SetMainCallbackFunc(&SyncMainCallback);
    org_->regXm();
    org_->loginOK(OwnJid(), "1.0");
    ASSERT_TRUE(WaitUntil([] { return SyncCount("openMainWnd") >= 1; }));
    org_->StartUpdateOrg();
    ASSERT_TRUE(WaitUntil([] { return SyncCount("update_org_ok") >= 1; }));
    // The success command alone does not show that the pass has ended, so the store is read only
    // once this flag drops too.
    ASSERT_TRUE(WaitUntil([&] { return !org_->IsPassRunning(); }));
    CAutoPtr<COADatabase> db = org_->GetDatabase();
    ASSERT_TRUE(db);
    EXPECT_FALSE(wirelink_getServerInfo("UPDATE_ORG_TIME").empty());

    panel_->SetDBObj(db.get());
    panel_->LoginOk(org_, OwnJid());
    EXPECT_EQ(Tree({"getoastype"}), org.servertype);

    // The units.
    EXPECT_EQ(Tree({"getallaccount"}), "");
    Json units(WaitPanel("setAllAccounts").at(0));
    EXPECT_EQ(units.Text("item"), "ok");
    std::set<std::string> generatedUnits;
    for (const orgtest::Node* u : org.Units()) generatedUnits.insert(u->id);
    std::string unitPath, unitId;
    for (int i = 0; i < units.Count(); ++i) {
        cJSON* u = units.Item(i);
        // The list can also hold the group root, whose type is "group".
        if (Json::TextOf(u, "type") != "account") continue;
        EXPECT_TRUE(generatedUnits.count(Json::TextOf(u, "id"))) << Json::TextOf(u, "id");
        EXPECT_GT(Json::NumberOf(u, "membercount"), 0);
        if (unitPath.empty()) {
            unitPath = Json::TextOf(u, "path");
            unitId = Json::TextOf(u, "id");
        }
    }
    ASSERT_FALSE(unitPath.empty());

    // A unit's first departments.
    EXPECT_EQ(Tree({"getfirstdept", unitPath}), "");
    Json depts(WaitPanel("setOrgChildListByJson").at(0));
    EXPECT_EQ(depts.Text("item"), "ok");
    EXPECT_EQ(depts.Text("path"), unitPath);
    ASSERT_GT(depts.Count(), 0);
    std::string deptPath, deptId;
    for (int i = 0; i < depts.Count(); ++i) {
        cJSON* d = depts.Item(i);
        const orgtest::Node* node = org.FindNode(Json::TextOf(d, "id"));
        ASSERT_TRUE(node) << Json::TextOf(d, "id");
        EXPECT_EQ(node->type, "Department");
        EXPECT_EQ(node->unit, unitId);
        // A path extends its parent's: 00010001 lies below 0001.
        EXPECT_EQ(Json::TextOf(d, "path").substr(0, unitPath.size()), unitPath);
        if (deptId.empty() && Json::NumberOf(d, "membercount") > 0) {
            deptPath = Json::TextOf(d, "path");
            deptId = Json::TextOf(d, "id");
        }
    }
    ASSERT_FALSE(deptId.empty());

    // A department's members: each is one of the generated people there.
    EXPECT_EQ(Tree({"getdept", deptPath, deptId}), "");
    Json people(WaitPanel("setdeptByJson").at(0));
    EXPECT_EQ(people.Text("item"), "ok");
    EXPECT_EQ(people.Text("id"), deptId);
    int members = 0;
    for (int i = 0; i < people.Count(); ++i) {
        cJSON* p = people.Item(i);
        // Sub-departments come in the same list.
        if (Json::TextOf(p, "type") != "people") continue;
        ++members;
        std::string jid = Json::TextOf(p, "id");
        bool generated = false;
        // Both must match in one row, so a generated person listed under the wrong department
        // fails.
        for (const orgtest::Member& m : org.members) generated |= m.jid == jid && m.dept == deptId;
        EXPECT_TRUE(generated) << jid;
        EXPECT_EQ(Json::TextOf(p, "deptid"), deptId);
    }
    // Without this, an empty list would pass the loop unchecked.
    EXPECT_GT(members, 0);

    // The own unit by its empty id.
    Json own(Tree({"unitinfo", ""}));
    EXPECT_EQ(own.Text("item"), "ok");
    ASSERT_EQ(own.Count(), 1);
    // This relies on the generator placing alice in the same unit as its first member.
    EXPECT_EQ(Json::TextOf(own.Item(0), "id"), org.members.front().unit);
}

}  // namespace
