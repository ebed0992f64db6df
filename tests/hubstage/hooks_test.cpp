// The main program's hook handlers and the callbacks it hands to managers,
// with the program made as InitInstance makes it (no browser), prosody for
// the session, two HTTP test servers for the OA address test, a real store
// and jy.cfg in a temporary data root, and a recording main callback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "ConfigFile.h"
#include "GroupManager.h"
#include "HttpFixture.h"
#include "MainHooks.h"
#include "MainWndTestEnv.h"
#include "OrgManager.h"
#include "ProsodyFixture.h"
#include "TransInfo.h"
#include "UserFolders.h"
#include "Wirelink.h"
#include "WirelinkTestSupport.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// The OA check's path (the query is not part of a route).
constexpr const char* kCheckPath = "/norvik/jy/s2s.do";
const std::string kOwn = "gina@localhost";

ProsodyServer* g_server = nullptr;
HttpTestServer* g_inner = nullptr;
HttpTestServer* g_outer = nullptr;

// Runs once around the whole set of tests: the handlers, the recorder and the three servers are
// shared. A test that changes a server must leave it usable, or rely on HooksTest::SetUp to start
// it again.
class ServersEnv : public ::testing::Environment {
public:
    void SetUp() override {
        // The program's handlers first: a recorder registered after them
        // sees a word only once they have run.
        RegisterMainHooks();
        LinkRecorder::Get().Install();
        g_server = new ProsodyServer();
        ASSERT_TRUE(g_server->AddUser("gina", "secret"));
        ASSERT_TRUE(g_server->AddUser("watch", "secret"));
        ASSERT_TRUE(g_server->Start()) << g_server->error();
        g_inner = new HttpTestServer();
        g_outer = new HttpTestServer();
        ASSERT_TRUE(g_inner->Start()) << g_inner->error();
        ASSERT_TRUE(g_outer->Start()) << g_outer->error();
        UseTestTiming(nullptr, {20});
        WirelinkTlsSettings tls;
        tls.allowPlainText = true;  // loopback server without certificate
        wirelink_setTlsSettings(tls);
        COrgManage::SetLinkTestBounds(3000, 10, 100);
    }
    void TearDown() override {
        // The session ends before its server is deleted, so its thread does not see the connection
        // drop as a lost link during the clean-up.
        wirelink_stop();
        delete g_inner;
        delete g_outer;
        delete g_server;
    }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ServersEnv);

// Main-callback commands the handlers and managers raise (any thread).
std::mutex g_mainLock;
std::vector<std::string> g_main;  // "command=text"
// The type behind data depends on the command. For "update_item" it is a record, not text, so a
// fixed mark stands in for it; otherwise it is read as a C string. Null data gives an empty text,
// so a bare command is stored as "command=".
int RecordMain(void* cmd, void* data, int) {
    const std::string command = static_cast<const char*>(cmd);
    std::string text;
    if (command == "update_item" && data) text = "<record>";
    else if (data) text = static_cast<const char*>(data);
    std::lock_guard<std::mutex> g(g_mainLock);
    g_main.push_back(command + "=" + text);
    return 0;
}
// Returns the texts raised for one command, in order, and empties the whole list, so entries of
// other commands are dropped too. A test that needs two commands from the same step cannot get
// them with two calls. The prefix includes the "=", so a longer command with the same start does
// not match, and the cut is at the first "=", so an address with "?id=1" stays whole.
std::vector<std::string> TakeMain(const std::string& command) {
    std::lock_guard<std::mutex> g(g_mainLock);
    std::vector<std::string> out, rest;
    for (auto& entry : g_main)
        (entry.rfind(command + "=", 0) == 0 ? out : rest).push_back(entry.substr(entry.find('=') + 1));
    g_main.clear();
    return out;
}

// Puts the link-status callback into the same recorder as the hook words, under the road
// "callback". A test can then wait for the session's own "ok" apart from the words sent through
// the hook.
int RecordLinkCallback(void*, std::string word, void*) {
    LinkEvent e;
    e.road = "callback";
    e.word = word;
    LinkRecorder::Get().Add(e);
    return 0;
}

class HooksTest : public MainWndEnv {
protected:
    // The base comes first because it makes the temporary home that the configuration file is
    // written to. The recorders are emptied last, so what set-up itself raised does not count in
    // the test.
    void SetUp() override {
        MainWndEnv::SetUp();
        ASSERT_GE(EnsureConfigFile(), 0);
        // The login window's manager took the link-status callback.
        wirelink_registLinkStatus(10, "linkstatus", &RecordLinkCallback, nullptr);
        {
            std::lock_guard<std::mutex> g(g_mainLock);
            g_main.clear();
        }
        SetHookMainCallback(&RecordMain);
        LinkRecorder::Get().Clear();
        // The reconnection test kills the server. Should it stop halfway, the server is started
        // again here and the next test is not affected.
        ASSERT_TRUE(g_server->Running() || g_server->Start()) << g_server->error();
    }
    // Goes from the users of the store to the store itself. The session stops first, then the
    // managers and the program state let go of the database, and only then is the last reference
    // held here dropped. The base removes the folder with the database file after that.
    void TearDown() override {
        wirelink_stop();
        if (auto org = OrgManager()) org->logout();
        if (auto groups = GroupManager()) groups->SetDBObj(nullptr);
        ResetMainHooks();
        ProgramState().SetStore(nullptr);
        store_ = CAutoPtr<COADatabase>();
        MainWndEnv::TearDown();
    }

    // Opens the database of the signed-in user and makes it the program's store. store_ keeps the
    // reference for the test, while the program state is given the plain pointer, which is why
    // TearDown clears that pointer before it releases store_.
    void OpenStore() {
        COADatabase* raw = nullptr;
        ASSERT_EQ(LoadOADatabase(kOwn, &raw), 0);
        store_ = raw;
        ProgramState().SetStore(raw);
        ProgramState().SetOwnJid(kOwn);
    }
    // The link-state codes posted to the hidden main window, taken off its queue.
    std::vector<int> TakeLinkCodes() {
        // The filter covers a single message number, so other messages stay in the queue. Taking
        // the codes off also gives the next case an empty start. Nothing here dispatches them, so
        // the hidden window does not act on the prompt.
        std::vector<int> codes;
        MSG msg;
        while (PeekMessageW(&msg, hidden_, kMsgLinkState, kMsgLinkState, PM_REMOVE)) codes.push_back(int(msg.wParam));
        return codes;
    }

    CAutoPtr<COADatabase> store_;
};

TEST_F(HooksTest, LinkWordsPostTheirPromptCodes) {
    // An empty codes list means that no prompt may be posted, and loggedOut says whether the word
    // must clear the logged-in flag. The two are separate: "system_shutdown" posts 6 and logs out
    // in normal running, but while exiting it logs out and posts nothing.
    struct Case {
        const char* word;
        bool exiting;
        std::vector<int> codes;
        bool loggedOut;
    };
    const Case cases[] = {
        {"Replaced by new connection", false, {0}, true},
        {"login_conflict", false, {0}, true},
        {"delete", false, {1}, true},
        {"disable", false, {2}, true},
        {"resignation", false, {2}, true},
        {"server_update", false, {3}, true},
        {"system_updatedate", false, {4}, true},
        {"network_link_error", false, {5}, true},
        {"system_shutdown", false, {6}, true},
        {"kicked by server", false, {7}, true},
        // While the program quits the two retried words only log out.
        {"network_link_error", true, {}, true},
        {"system_shutdown", true, {}, true},
        {"delete", true, {1}, true},
        // Words of other handlers.
        {"password_error", false, {}, false},
        {"link_q7error", false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + (c.exiting ? " (exiting)" : ""));
        // Set again for each word, because the word before may have cleared it and a missing
        // log-out would then go unseen.
        ProgramState().loggedIn = true;
        ProgramState().exiting = c.exiting;
        // The handler runs inside this call, so the posted codes and the flag can be read straight
        // after it.
        hook_RunHookMsg("linkstatus", c.word, nullptr);
        EXPECT_EQ(TakeLinkCodes(), c.codes);
        EXPECT_EQ(ProgramState().loggedIn.load(), !c.loggedOut);
    }
    ProgramState().exiting = false;
}

TEST_F(HooksTest, NamedEventsAndSettingCopies) {
    OpenStore();
    // The store gets "2" while the hook below carries "1". Reading "2" back proves that the
    // handler takes the event as a signal to read the store again.
    ASSERT_EQ(store_->InsertUserSetValue("choose_browser", "2", "browser"), 0);
    ASSERT_EQ(store_->InsertUserSetValue("norvik_file_path_val", "/opt/browser", "browser"), 0);
    // The hook's own text is not what counts: the store is.
    hook_RunHookMsg("choose_browser", "choose_browser", const_cast<char*>("1"));
    EXPECT_EQ(ChooseBrowserSetting(), "2");
    EXPECT_EQ(BrowserPathSetting(), "/opt/browser");
    // With the row gone the setting must turn empty. A handler that kept its old copy would still
    // answer "/opt/browser".
    ASSERT_EQ(store_->DeleteUserSet("norvik_file_path_val"), 0);
    hook_RunHookMsg("norvik_file_path_val", "norvik_file_path_val", nullptr);
    EXPECT_EQ(BrowserPathSetting(), "");

    struct Flash {
        const char* value;
        bool enabled;
    };
    // "01" switches flashing on and "2" does not, so the text is judged as a number equal to 1:
    // neither a plain string compare with "1" nor a test for nonzero would pass all four values.
    for (const Flash& f : {Flash{"1", true}, Flash{"0", false}, Flash{"01", true}, Flash{"2", false}}) {
        hook_RunHookMsg("jy_set_autoFlashing", "jy_set_autoFlashing", const_cast<char*>(f.value));
        EXPECT_EQ(ProgramState().trayFlashingEnabled.load(), f.enabled) << f.value;
    }
    // Events without their pointer change nothing.
    hook_RunHookMsg("jy_set_autoFlashing", "jy_set_autoFlashing", nullptr);
    // The loop ended on "2", which left flashing off, so a null value taken for "on" would show
    // here.
    EXPECT_FALSE(ProgramState().trayFlashingEnabled.load());
    // These two have no result to compare: they pass when the handlers return without touching the
    // null pointer.
    hook_RunHookMsg("open_msg_chat", "open_group", nullptr);
    hook_RunHookMsg("hook_open_url_link", "", nullptr);
}

// The first connection: the OA address chosen or tested (the last answer
// wins), the captcha mark written, the session started.
TEST_F(HooksTest, LinkOkChoosesTheOaAddressWritesTheCaptchaMarkAndStartsTheSession) {
    // An empty path gives the server's base address, the form in which the session reports its
    // inner and outer address.
    const std::string inner = g_inner->Url("");
    const std::string outer = g_outer->Url("");
    auto answer = [](const char* body) {
        HttpTestServer::Answer a;
        a.body = body;
        return a;
    };
    // raised lists the addresses handed to the main callback in order, and the last one is the one
    // in use. With two different addresses the inner one is raised first and the outer one follows
    // only if it alone answers "OK". With equal addresses, or one missing, there is nothing to
    // choose, so both test counts are 0.
    struct Case {
        const char* name;
        std::string in, out;
        const char* innerBody;  // the check's answer ("OK": reachable)
        const char* outerBody;
        const char* verify;
        bool withRecord;        // false: the copy kept from the last one
        std::vector<std::string> raised;
        int innerTests, outerTests;
        const char* captcha;
    };
    // The order of the rows counts. The last row passes no record, so its own addresses and mark
    // are not used: the handler falls back on the record of the row before, with both addresses
    // and "true". That is why it expects {inner, outer} and the captcha mark "1".
    const Case cases[] = {
        {"equal", inner, inner, "OK", "OK", "true", true, {inner}, 0, 0, "1"},
        {"no inner", "", outer, "OK", "OK", "false", true, {outer}, 0, 0, "0"},
        {"no outer", inner, "", "OK", "OK", "", true, {inner}, 0, 0, "0"},
        {"only the outer answers", inner, outer, "no", "OK", "false", true, {inner, outer}, 1, 1, "0"},
        {"neither answers", inner, outer, "no", "no", "true", true, {inner}, 1, 1, "1"},
        {"kept copy", "", "", "no", "OK", "", false, {inner, outer}, 1, 1, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The requests are counted per case, so both servers are cleared and get their answer for
        // the check path anew.
        ASSERT_TRUE(g_inner->Clear() && g_outer->Clear());
        ASSERT_TRUE(g_inner->Route(kCheckPath, {answer(c.innerBody)}));
        ASSERT_TRUE(g_outer->Route(kCheckPath, {answer(c.outerBody)}));
        // A value the handler does not write. If the mark were left alone, "x" would remain and
        // the comparison below would fail.
        ASSERT_EQ(SetSysConfig("has_captcha", "x"), 0);
        LinkRecorder::Get().Clear();
        // The handler starts the session itself, so the account and port must be in place before
        // the word is raised.
        ConfigureSession(g_server->port(), kOwn, "gina", "", "secret", "2");

        ServerInfoRecord record;
        record.q7inip = c.in;
        record.q7outip = c.out;
        record.verify_code = c.verify;
        hook_RunHookMsg("linkstatus", "link_ok", c.withRecord ? &record : nullptr);
        // The address tests run on threads of their own. Without the join the raised addresses and
        // the request counts could be read too early.
        JoinOaTestThreads();

        EXPECT_EQ(TakeMain("sethttpq7url"), c.raised);
        EXPECT_EQ(int(g_inner->Requests().size()), c.innerTests);
        EXPECT_EQ(int(g_outer->Requests().size()), c.outerTests);
        EXPECT_EQ(GetSysConfig("has_captcha"), c.captcha);
        // The callback's "ok" shows that the handler really started a session that logged in. It
        // is stopped again so that the next case can start its own.
        EXPECT_TRUE(LinkRecorder::Get().WaitFor("callback", "ok")) << LinkRecorder::Get().Describe();
        ASSERT_EQ(wirelink_stop(), 0);
    }
}

// Transfer reports go by the record's kind first, then its owner tag.
TEST_F(HooksTest, TransferReportsGoByKindThenModule) {
    OpenStore();
    const std::string photos = GetPhotoDir();
    ASSERT_FALSE(photos.empty());
    // The group must be in the store beforehand, since a finished group photo is noted in its row
    // and the test reads that row back.
    CAutoPtr<CGroupInfo> group(new CGroupInfo());
    group->groupID = "team@group.localhost";
    group->name = "Team";
    group->type = "4";
    ASSERT_EQ(store_->insertGroupInfo(group.get()), 0);
    CAutoPtr<CGroupManage> groups = GroupManager();
    ASSERT_TRUE(groups);
    // The group manager stores through the same database the test reads, and both managers report
    // to the recorder, so an "update_item" from either would be counted.
    groups->SetDBObj(store_.get());
    groups->SetMainCallbackFunc(&RecordMain);
    CAutoPtr<COrgManage> org = OrgManager();
    ASSERT_TRUE(org);
    org->SetMainCallbackFunc(&RecordMain);

    // renamedTo is null when the file must stay under its first name. The second and third rows
    // carry "mod_notice" and still go to the organisation and group side, which shows that the
    // kind is looked at before the tag. The "filetrans" rows must touch neither the file nor the
    // group.
    struct Case {
        const char* type;
        const char* module;
        const char* file;         // downloaded into the photo folder
        const char* renamedTo;    // the organisation manager moved it into place
        bool groupPhotoStored;    // the group client stored it
    };
    const Case cases[] = {
        {"person_photo", "", "p1.jpg.tmp", "p1.jpg", false},
        {"person_photo", "mod_notice", "p2.jpg.tmp", "p2.jpg", false},
        {"group_photo", "mod_notice", "g1.jpg", nullptr, true},
        {"filetrans", "mod_notice", "n1.jpg.tmp", nullptr, false},
        {"filetrans", "", "c1.jpg.tmp", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + "/" + c.module);
        // The photo note is emptied for each case, so a name found afterwards can only come from
        // the report of this case.
        ASSERT_EQ(store_->UpdateGroupPhotoInfo(group->groupID, ""), 0);
        WriteFile(std::filesystem::path(photos) / c.file, "photo");
        CAutoPtr<CTransInfo> info(new CTransInfo());
        info->m_strDirection = "DOWN";
        info->m_strTransType = c.type;
        info->m_strModule = c.module;
        info->m_strFolder = photos;
        info->m_strFileName = c.file;
        info->m_strFileId = c.file;
        // For a group photo the peer is the group itself, by which its row is found. The other
        // kinds name a person.
        info->m_strPeerJid = c.groupPhotoStored ? group->groupID : "bob@localhost";
        EXPECT_EQ(MainFileTransCallbackFunc("RESULT", info.get(), 100), 0);
        // A null renamedTo makes the right side true: the file must still be there. For
        // "p1.jpg.tmp" it is false, and the next check looks for "p1.jpg" in its place.
        EXPECT_EQ(std::filesystem::exists(std::filesystem::path(photos) / c.file), !c.renamedTo);
        if (c.renamedTo) {
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(photos) / c.renamedTo));
        }
        CAutoPtr<CGroupInfo> stored = store_->selectGroupWithGroupId(group->groupID);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->ext2.find(c.file) != std::string::npos, c.groupPhotoStored) << stored->ext2;
        // Only the stored group photo raises an update. Taking the list also empties it for the
        // next case.
        EXPECT_EQ(TakeMain("update_item").size(), c.groupPhotoStored ? 1u : 0u);
    }

    // Before login there is no organisation manager: a person photo is dropped.
    org = CAutoPtr<COrgManage>();
    // The test's own reference was dropped just before, so it does not keep the manager alive past
    // this release.
    ReleaseOrgManager();
    WriteFile(std::filesystem::path(photos) / "late.jpg.tmp", "photo");
    CAutoPtr<CTransInfo> late(new CTransInfo());
    late->m_strDirection = "DOWN";
    late->m_strTransType = "person_photo";
    late->m_strFolder = photos;
    late->m_strFileName = "late.jpg.tmp";
    // The answer is still 0 although nobody takes the photo. The two file checks show that it was
    // neither renamed nor lost, and the last call shows that a null record is answered in the same
    // way.
    EXPECT_EQ(MainFileTransCallbackFunc("RESULT", late.get(), 100), 0);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(photos) / "late.jpg.tmp"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(photos) / "late.jpg"));
    EXPECT_EQ(MainFileTransCallbackFunc("RESULT", nullptr, 0), 0);
}

// The server goes away and comes back: the session's "relogin_ok" brings
// the program back online.
TEST_F(HooksTest, ReconnectionSendsPresenceStoresTheOwnStatusAndTellsThePanel) {
    OpenStore();
    // The session is started directly here and not through "link_ok", so no address test runs and
    // the test sets the logged-in state and the tray icon itself.
    ConfigureSession(g_server->port(), kOwn, "gina", "", "secret", "2");
    ASSERT_EQ(wirelink_start(), 0);
    ASSERT_TRUE(LinkRecorder::Get().WaitFor("callback", "ok")) << LinkRecorder::Get().Describe();
    // The code chosen here must survive the lost connection: everything checked after the
    // reconnection comes back to this "3".
    ASSERT_EQ(wirelink_sendPresence("3"), "3");  // busy
    ProgramState().loggedIn = true;
    // Starts from the online icon, so that the change to the offline one and back can both be
    // seen.
    ProgramState().Tray()->SetIcon(ProgramState().logoIcon.load());

    g_server->Kill();
    // The recorder was registered after the program's handlers, so once it has the word the
    // handlers have run and the flag can be checked without another wait.
    ASSERT_TRUE(LinkRecorder::Get().WaitFor("hook", "network_link_error")) << LinkRecorder::Get().Describe();
    EXPECT_FALSE(ProgramState().loggedIn.load());
    // The hidden window shows the link lost.
    Win32Model::PumpMessages();
    EXPECT_EQ(Win32Model::TrayIcons().at(0).icon, ProgramState().offlineIcon.load());
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"main.link(0)"});
    // Throws away the updates raised by the loss, so that the list taken later holds only those of
    // the reconnection.
    TakeMain("user_online_update");

    ASSERT_TRUE(g_server->Start()) << g_server->error();
    ASSERT_TRUE(LinkRecorder::Get().WaitFor("hook", "relogin_ok")) << LinkRecorder::Get().Describe();
    EXPECT_TRUE(ProgramState().loggedIn.load());
    EXPECT_EQ(store_->GetMemberOnlineStatus(kOwn), "3");
    // The panel gets the user's own status code, 3, and not a plain "connected" value. Before, the
    // lost link was told as 0.
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"main.link(3)"});
    std::vector<std::string> online = TakeMain("user_online_update");
    EXPECT_NE(std::find(online.begin(), online.end(), kOwn), online.end());
    // Raised on the session thread: the icon changes on the UI thread.
    EXPECT_EQ(Win32Model::TrayIcons().at(0).icon, ProgramState().offlineIcon.load());
    Win32Model::PumpMessages();
    EXPECT_EQ(Win32Model::TrayIcons().at(0).icon, ProgramState().logoIcon.load());

    // The presence went out again, with the code chosen before.
    TestPeer watch("watch", "secret", g_server->port());
    // A second account asks the server what it received, so the check rests on what went over the
    // wire and not on the client's own state.
    ASSERT_TRUE(watch.Login());
    std::string recorded;
    // The presence may reach the server a little after "relogin_ok", so the question is repeated
    // up to 100 times with a 50 ms pump between, about five seconds in all. Each try has its own
    // id ("r0", "r1" and so on), so a late reply is not taken for the current one.
    for (int i = 0; i < 100; ++i) {
        const std::string id = "r" + std::to_string(i);
        recorded = watch.Request("<iq type='get' id='" + id +
                                     "' to='localhost'><recorded xmlns='urn:vantro:test' user='gina'/></iq>",
                                 id);
        if (recorded.find("busy") != std::string::npos) break;
        watch.Pump(50);
    }
    // If no try saw the status, the last reply is printed with the failure. The code "3" travels
    // as the word "busy".
    EXPECT_NE(recorded.find("<status>busy</status>"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("id='clent_per'"), std::string::npos) << recorded;
}

}  // namespace
