// Settings roaming against prosody with our settings module: a real store
// in a temporary data root, the real hook registry, a recording main
// callback, the session logged in as alice and an observer that seeds and
// reads the server's rows (and plays the foreign sender).
#include <gtest/gtest.h>

#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cjson/cJSON.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConfigFile.h"
#include "ProsodyFixture.h"
#include "SettingManage.h"
#include "Wirelink.h"
#include "WirelinkTestSupport.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// Set during static initialisation, so the temporary data home exists before gtest runs a test.
// SetUp() puts a directory named after the running test beneath it.
const std::string kDataHome = UseTemporaryDataHome();

// ---- hooks and main-callback commands seen (any thread)
struct Seen {
    std::mutex m;
    std::vector<std::string> events;  // "hook:name=value", "main:cmd=text"
};
Seen g_seen;

// Registered for each hook name in SetUpTestSuite(). The payload is read as a C string, and a null
// payload is recorded as empty text, giving "hook:name=".
int RecordHook(void*, std::string name, std::string, void* data) {
    std::lock_guard<std::mutex> g(g_seen.m);
    g_seen.events.push_back("hook:" + name + "=" + (data ? static_cast<const char*>(data) : ""));
    return 0;
}

// The type behind data depends on the command: for "hotkeys_affect" it is a CUserSet, of which
// just the key is kept, otherwise a C string. A command with another payload type needs its own
// branch before the last cast.
int RecordMain(void* cmd, void* data, int) {
    std::string command = static_cast<const char*>(cmd);
    std::string text;
    if (command == "hotkeys_affect" && data) text = static_cast<CUserSet*>(data)->styleKey;
    else if (data) text = static_cast<const char*>(data);
    std::lock_guard<std::mutex> g(g_seen.m);
    g_seen.events.push_back("main:" + command + "=" + text);
    return 0;
}

// Moving the vector out leaves g_seen empty, so a call both reads and resets the record. The
// return value is built while the lock is still held, so a callback on another thread cannot
// append halfway through.
std::vector<std::string> TakeSeen() {
    std::lock_guard<std::mutex> g(g_seen.m);
    return std::move(g_seen.events);
}

class Collect : public gloox::TagHandler {
public:
    // Keeps a deep copy owned by root, so the tag can still be read once the parser has finished
    // with its own.
    void handleTag(gloox::Tag* tag) override { root.reset(tag->clone()); }
    std::unique_ptr<gloox::Tag> root;
};

// What the server holds for alice.
struct ServerState {
    std::string version;
    std::map<std::string, std::pair<std::string, std::string>> rows;  // K -> (V, USE)
    std::vector<std::string> oaTypes;
    std::vector<std::string> log;  // "namespace:K1,K2"
};

// A mail row's value; the password in Base64 ("use_encrypt" "1").
std::string MailJson(const std::string& user, const std::string& password, bool withUser = true) {
    // The password goes in as given, so callers pass text that is already Base64. With withUser
    // false the "user_name" field is left out altogether rather than sent empty.
    cJSON* msg = cJSON_CreateObject();
    if (withUser) cJSON_AddStringToObject(msg, "user_name", user.c_str());
    cJSON_AddStringToObject(msg, "password", password.c_str());
    // Each of these fields gets its own name plus "-v" as its value. BigAlias() relies on this
    // when it searches for "alias-v".
    for (const char* k : {"pop3_addr", "pop3_port", "smtp_addr", "stmp_port", "alias", "use_ssl"})
        cJSON_AddStringToObject(msg, k, (std::string(k) + "-v").c_str());
    cJSON_AddStringToObject(msg, "in_use", "1");
    cJSON_AddStringToObject(msg, "use_encrypt", "1");
    cJSON* root = cJSON_CreateObject();
    // Hands msg over to root, so the one cJSON_Delete(root) below frees both; msg must not be
    // deleted separately.
    cJSON_AddItemToObject(root, "MSG", msg);
    // cJSON_Print allocates the text, hence the copy into out before it is freed. It also formats
    // with line breaks and tabs, which Xml() has to carry through an attribute.
    char* text = cJSON_Print(root);
    std::string out = text;
    cJSON_free(text);
    cJSON_Delete(root);
    return out;
}

// The same row with a display name of 100,000 bytes.
std::string BigAlias(std::string json) {
    const std::string alias = "alias-v";
    // The match is the value, not the key, because the key is followed by a quote instead of "-v".
    // The text must be present: replace() throws std::out_of_range when find() returns npos.
    return json.replace(json.find(alias), alias.size(), std::string(100000, 'n'));
}

// Escapes text for a quoted attribute value. Line breaks and tabs become character references
// because an XML parser turns raw ones in an attribute into spaces, which would change the value
// compared later.
std::string Xml(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '\'') out += "&apos;";
        else if (c == '"') out += "&quot;";
        else if (c == '\n') out += "&#10;";
        else if (c == '\t') out += "&#9;";
        else out += c;
    }
    return out;
}

// One server, one logged-in session and one observer serve the whole suite, while each test gets
// its own data root, store and manager object. Server rows are shared, so SetUp() clears them.
class SettingRoamingTest : public ::testing::Test {
protected:
    // The order matters: the accounts are added before the server starts, and the recorder, plain
    // text permission and session settings are in place before wirelink_start(). The wait for "ok"
    // means that tests begin with alice online.
    static void SetUpTestSuite() {
        s_server = new ProsodyServer();
        ASSERT_TRUE(s_server->AddUser("alice", "secret"));
        ASSERT_TRUE(s_server->AddUser("observer", "secret"));
        ASSERT_TRUE(s_server->Start()) << s_server->error();
        LinkRecorder::Get().Install();
        UseTestTiming(nullptr);
        WirelinkTlsSettings tls;
        tls.allowPlainText = true;  // loopback server without certificate
        wirelink_setTlsSettings(tls);
        ConfigureSession(s_server->port(), "alice@localhost", "alice", "", "secret", "2");
        ASSERT_EQ(wirelink_start(), 0);
        ASSERT_TRUE(LinkRecorder::Get().WaitFor("callback", "ok")) << LinkRecorder::Get().Describe();
        s_observer = new TestPeer("observer", "secret", s_server->port());
        ASSERT_TRUE(s_observer->Login());
        // Registered once for the suite. "hook_email_msg" and "select_windows_run" are included so
        // that a test can show that received rows do not fire them.
        for (const char* name : {"jy_set_autoDispalyTime", "saveMessageTime", "keepMainWndTop", "hook_email_msg",
                                 "select_windows_run"})
            hook_RegMsgCall(name, &RecordHook, nullptr);
    }
    static void TearDownTestSuite() {
        // The session and the observer are clients of the server, so both go before it is deleted.
        wirelink_stop();
        delete s_observer;
        s_observer = nullptr;
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override {
        root_ = kDataHome + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        UseRoot("a");
        // Tests compare the server's whole request log and expect version 1, so what an earlier
        // test left behind has to go first.
        Control("clear='1'", "");
        ASSERT_EQ(LoadSettingManageWndObj(&mgr_), 0);
        mgr_->SetMainCallbackFunc(&RecordMain);
        db_ = NewStore();
        // The store's own default keep time is in sync from the start here.
        db_->UpdateUserSetState("saveMessageTime");
        mgr_->SetDBObj(db_.get(), "alice", "");
        // Drops events caused by the setup itself, so a test sees just its own.
        TakeSeen();
    }
    // The manager logs out and is unloaded before the store is released, because it was given the
    // store's raw pointer through SetDBObj().
    void TearDown() override {
        mgr_->Logout();
        mgr_ = nullptr;
        UnLoadSettingManageWndObj();  // a new object (version 0) for the next test
        db_ = CAutoPtr<COADatabase>();
    }

    // A data root of its own (the store and jy.cfg live there).
    void UseRoot(const std::string& name) {
        const std::string path = root_ + "/" + name;
        std::filesystem::create_directories(path + "/Vantro");
        setenv("XDG_DATA_HOME", path.c_str(), 1);
    }
    // The account name is fixed, so two stores differ only in the data root that was current when
    // they were created.
    static CAutoPtr<COADatabase> NewStore() {
        COADatabase* raw = nullptr;
        LoadOADatabase("alice@localhost", &raw);
        return CAutoPtr<COADatabase>(raw);
    }

    // The control IQ of the settings module for alice.
    static void Control(const std::string& attributes, const std::string& children) {
        static int n = 0;
        const std::string id = "ctl" + std::to_string(++n);
        ASSERT_FALSE(s_observer
                         ->Request("<iq type='set' id='" + id +
                                       "' to='localhost'><setting xmlns='urn:vantro:test' user='alice' " +
                                       attributes + ">" + children + "</setting></iq>",
                                   id)
                         .empty());
    }
    static std::string Row(const std::string& k, const std::string& v, const std::string& use = "yes") {
        return "<s K='" + Xml(k) + "' V='" + Xml(v) + "' USE='" + Xml(use) + "'/>";
    }
    // Reads the server's state through the observer, so alice's session sends nothing and the
    // request log under test stays unchanged.
    static ServerState Server() {
        static int n = 0;
        const std::string id = "read" + std::to_string(++n);
        // Not const, because gloox's Parser::feed() takes its input by non-const reference.
        std::string xml = s_observer->Request(
            "<iq type='get' id='" + id + "' to='localhost'><setting xmlns='urn:vantro:test' user='alice'/></iq>", id);
        Collect collect;
        gloox::Parser parser(&collect);
        parser.feed(xml);
        ServerState state;
        const gloox::Tag* setting = collect.root ? collect.root->findChild("setting") : nullptr;
        // Without a readable reply the result is an empty state: no version, rows, types or log
        // entries.
        if (!setting) return state;
        state.version = setting->findAttribute("version");
        for (const gloox::Tag* s : setting->findChildren("s"))
            state.rows[s->findAttribute("K")] = {s->findAttribute("V"), s->findAttribute("USE")};
        for (const gloox::Tag* t : setting->findChildren("oa")) state.oaTypes.push_back(t->findAttribute("type"));
        for (const gloox::Tag* t : setting->findChildren("op")) state.log.push_back(t->findAttribute("text"));
        return state;
    }

    // Waits until the manager has handled count replies in all.
    bool WaitHandled(uint64_t count, int ms = 15000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (mgr_->HandledReplies() < count) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Everything alice's session had to handle before now is handled.
    static void Settle() { ASSERT_TRUE(s_observer->Settle("alice@localhost/jypc")); }

    // The marker stays in v when the store has no such key, which tells a missing row from one
    // with an empty value.
    std::string Value(const std::string& key) {
        std::string v = "(absent)";
        db_->SelectUserSetValueWithKey(key, v);
        return v;
    }
    // Mail accounts come first, prefixed "mail:", then settings. Comparisons with a list depend on
    // this order.
    std::vector<std::string> PendingKeys() {
        std::vector<std::string> keys;
        MailSetList mails;
        db_->SelectPendSyncMailSet(mails);
        for (const MailSet& m : mails) keys.push_back("mail:" + m.user_name);
        UserSetList sets;
        db_->SelectPendSyncUserSet(sets);
        for (const auto& s : sets) keys.push_back(s->styleKey);
        return keys;
    }
    // The password is the plain one, as the store keeps it; Base64 appears only in the form sent
    // to the server.
    static MailSet Account(const std::string& address, const std::string& password) {
        MailSet m;
        m.user_name = address;
        m.password = password;
        m.pop3_addr = "pop.example.com";
        m.pop3_port = "995";
        m.smtp_addr = "smtp.example.com";
        m.stmp_port = "465";
        m.alias = "Work";
        m.use_ssl = "1";
        m.in_use = "1";
        m.sync_server = "0";
        return m;
    }

    static ProsodyServer* s_server;
    static TestPeer* s_observer;
    std::string root_;
    CSettingManage* mgr_ = nullptr;
    CAutoPtr<COADatabase> db_;
};

ProsodyServer* SettingRoamingTest::s_server = nullptr;
TestPeer* SettingRoamingTest::s_observer = nullptr;

TEST_F(SettingRoamingTest, FirstLoginPushesPendingRowsInOneAddMailFirstAndTheEchoMarksThemSynced) {
    db_->InsertUserSetValue("jy_set_autoDispalyTime", "10", "msg");
    db_->InsertUserSetValue("choose_browser", "1", "norvik");  // never roams
    MailSet account = Account("ann@example.com", "p@ss word");
    ASSERT_EQ(db_->InsertMailSet(account), 0);
    // The setting, the browser choice and the mail account. The browser choice counts as pending
    // in the store although it is held back when rows are sent, so it is still there after the
    // sync below.
    ASSERT_EQ(PendingKeys().size(), 3u) << ::testing::PrintToString(PendingKeys());

    mgr_->LoginOK();
    ASSERT_TRUE(WaitHandled(2));  // getall, then the add
    ServerState server = Server();
    EXPECT_EQ(server.log, (std::vector<std::string>{
                              "organization:setting:getall:",
                              "organization:setting:add:Email&ann@example.com,Setting&jy_set_autoDispalyTime"}));
    EXPECT_EQ(server.rows["Setting&jy_set_autoDispalyTime"].first, "msg/jy_set_autoDispalyTime/10");
    EXPECT_EQ(PendingKeys(), std::vector<std::string>{"choose_browser"});
    // The version was 0 for the new manager object and comes from the getall reply.
    EXPECT_EQ(mgr_->GetServerVersion(), 1);
    EXPECT_EQ(mgr_->OutstandingRequests(), 0u);

    // The account goes in the form other clients read: Base64 of the plain
    // password and "use_encrypt" "1".
    MailSet sent;
    ASSERT_TRUE(CSettingManage::ParseMailSetFromJson(sent, server.rows["Email&ann@example.com"].first));
    // Base64 of "p@ss word": "p@s" gives "cEBz", "s w" gives "cyB3" and "ord" gives "b3Jk".
    EXPECT_EQ(sent.password, "cEBzcyB3b3Jk");
    EXPECT_EQ(sent.use_encrypt, "1");
    EXPECT_EQ(sent.alias, "Work");
}

TEST_F(SettingRoamingTest, ARowTheServerDoesNotEchoStaysPendingUntilTheNextGetall) {
    // Makes the server leave row a out of both its rows and its echo, while still answering the
    // add.
    Control("", "<skip K='Setting&amp;a'/>");
    mgr_->LoginOK();
    ASSERT_TRUE(WaitHandled(1));
    mgr_->SaveSettingParam("msg/a/1", true);
    mgr_->SaveSettingParam("msg/b/2", true);
    // One getall and two adds, as each change after the getall reply is sent in its own request.
    // Row b is echoed and becomes synced; the reply for a arrives without the row, so a stays
    // pending.
    ASSERT_TRUE(WaitHandled(3));
    EXPECT_EQ(PendingKeys(), std::vector<std::string>{"a"});
    EXPECT_EQ(Server().rows.count("Setting&a"), 0u);

    mgr_->LoginOK();  // the next login: the pending row goes out again
    // The second login adds a getall and one add to the three replies before. The skip still
    // applies, so a is pending at the end as well.
    ASSERT_TRUE(WaitHandled(5));
    ServerState server = Server();
    ASSERT_EQ(server.log.size(), 5u);
    EXPECT_EQ(server.log[3], "organization:setting:getall:");
    EXPECT_EQ(server.log[4], "organization:setting:add:Setting&a");
    EXPECT_EQ(PendingKeys(), std::vector<std::string>{"a"});
}

TEST_F(SettingRoamingTest, AChangeBeforeTheFirstGetallReplySendsNothingAndGoesOutAfterIt) {
    // No LoginOK() yet, so the server version is 0: the changes are stored as pending and no
    // request leaves.
    mgr_->SaveSettingParam("msg/jy_set_autoDispalyTime/7", true);
    mgr_->SaveSettingParam("msg/jy_set_oaMsgNotRecv/1,2", true);
    Settle();
    EXPECT_TRUE(Server().log.empty());
    EXPECT_EQ(mgr_->OutstandingRequests(), 0u);

    mgr_->LoginOK();
    ASSERT_TRUE(WaitHandled(2));
    ServerState server = Server();
    EXPECT_EQ(server.log, (std::vector<std::string>{
                              "organization:setting:getall:",
                              "organization:setting:add:Setting&jy_set_autoDispalyTime,Setting&jy_set_oaMsgNotRecv"}));
    EXPECT_TRUE(server.oaTypes.empty());  // the OA types request is not repeated
    EXPECT_TRUE(PendingKeys().empty());

    mgr_->SaveSettingParam("msg/jy_set_oaMsgNotRecv/3", true);  // now it goes out
    // Two more replies for one change, since this key causes an OA types request besides the
    // ordinary add. The server lists "3" alone, so the earlier "1,2" was never sent as types.
    ASSERT_TRUE(WaitHandled(4));
    EXPECT_EQ(Server().oaTypes, std::vector<std::string>{"3"});
}

TEST_F(SettingRoamingTest, VersionZeroLetsOnlyGetallOut) {
    // The getall reply itself then reports version 0, so the gate stays closed even though a reply
    // has arrived.
    Control("version='0'", "");
    db_->InsertUserSetValue("jy_set_autoDispalyTime", "10", "msg");
    mgr_->LoginOK();
    ASSERT_TRUE(WaitHandled(1));
    mgr_->SaveSettingParam("msg/keepMainWndTop/1", true);
    mgr_->SaveSettingParam("msg/jy_set_oaMsgNotRecv/4", true);
    Settle();
    EXPECT_EQ(mgr_->GetServerVersion(), 0);
    ServerState server = Server();
    EXPECT_EQ(server.log, std::vector<std::string>{"organization:setting:getall:"});
    EXPECT_TRUE(server.oaTypes.empty());
    // The row inserted before login and the two later changes all remain stored for a later sync.
    EXPECT_EQ(PendingKeys().size(), 3u);
}

// The server's settings version outlives a logout: a change made before
// the next login's getall reply goes out at once.
TEST_F(SettingRoamingTest, ALogoutKeepsTheServersVersion) {
    mgr_->LoginOK();
    ASSERT_TRUE(WaitHandled(1));
    ASSERT_EQ(mgr_->GetServerVersion(), 1);
    mgr_->Logout();
    EXPECT_EQ(mgr_->GetServerVersion(), 1);
    // The store is handed over again after the logout, but LoginOK() is not called. The second
    // reply can therefore only belong to the add, and the log shows a single getall.
    mgr_->SetDBObj(db_.get(), "alice", "");
    mgr_->SaveSettingParam("msg/jy_set_autoDispalyTime/9", true);
    ASSERT_TRUE(WaitHandled(2));
    EXPECT_EQ(Server().log, (std::vector<std::string>{"organization:setting:getall:",
                                                      "organization:setting:add:Setting&jy_set_autoDispalyTime"}));
    EXPECT_EQ(mgr_->GetServerVersion(), 1);
}

TEST_F(SettingRoamingTest, TwoDataRootsLoggingInAsOneUserFindTheRoamedSettingAndMailAccount) {
    mgr_->LoginOK();
    ASSERT_TRUE(WaitHandled(1));
    mgr_->SaveSettingParam("msg/jy_set_autoDispalyTime/12", true);
    ASSERT_TRUE(WaitHandled(2));
    MailSet account = Account("ann@example.com", "s3cret");
    mgr_->ProcessMailSetSaving(account);
    ASSERT_TRUE(WaitHandled(3));

    // Another PC: a data root of its own, the same user.
    mgr_->Logout();
    // The root must change before NewStore(), or the new store would open on the first PC's data.
    UseRoot("b");
    db_ = NewStore();
    db_->UpdateUserSetState("saveMessageTime");
    // Shows that the second store starts without the setting, so the 12 found later must have come
    // from the server.
    ASSERT_EQ(Value("jy_set_autoDispalyTime"), "(absent)");
    mgr_->SetDBObj(db_.get(), "alice", "");
    mgr_->LoginOK();
    // Replies so far: getall, add of the setting, add of the account, and the second login's
    // getall.
    ASSERT_TRUE(WaitHandled(4));
    EXPECT_EQ(Value("jy_set_autoDispalyTime"), "12");
    MailSet found = db_->SelectMailSetByMail("ann@example.com");
    EXPECT_FALSE(found.id.empty());
    // The account travelled with a Base64 password and is stored as plain text again on arrival.
    EXPECT_EQ(found.password, "s3cret");
    EXPECT_EQ(found.alias, "Work");
    EXPECT_EQ(found.in_use, "1");
    EXPECT_TRUE(PendingKeys().empty());  // received rows are in sync
    EXPECT_EQ(Server().log.size(), 4u);  // nothing was sent back
}

TEST_F(SettingRoamingTest, ReceivedRowsAreAppliedOnlyWhenTheyAreWhatTheyClaim) {
    const std::string before = GetSysConfig("select_windows_run");
    // Present beforehand so that the deleting row has something to remove. Its USE is "yes " with
    // a trailing space, which does not count as "yes".
    db_->InsertUserSetValue("norvik_set_autoPopWindow", "1", "msg");
    struct Case {
        std::string k, v, use;
    };
    // The kind and name in K are divided at the first "&": "Email&a&b" is the mail account "a&b",
    // while "Email" without one is an ordinary setting of that name. A refused row must not stop
    // the rows after it, so good ones stand at the end.
    const Case cases[] = {
        {"Setting&choose_browser", "norvik/choose_browser/2", "yes"},            // never roams
        {"Setting&jy_set_autoCollFlashing", "msg/keepMainWndTop/1", "yes"},      // V names another key
        {"Setting&select_windows_run", "com/select_windows_run/1", "yes"},       // jy.cfg
        {"Setting&hk", "hotKey/hk/1-0-1-88-X", "yes"},                           // a hot key
        {"Setting&hook_email_msg", "msg/hook_email_msg/x", "yes"},               // stored, no hook
        {"Setting&noslash", "plain", "yes"},                                     // no "/"
        {"Email&bad@example.com", "not json", "yes"},                            // not JSON
        {"Email&nouser@example.com", MailJson("", "cGFzcw==", false), "yes"},    // no user_name
        {"Email&other@example.com", MailJson("someone@example.com", "x"), "yes"},  // user_name differs
        {"Email&big@example.com", BigAlias(MailJson("big@example.com", "cGFzcw==")), "yes"},  // a field past its size
        {"Setting&norvik_set_autoPopWindow", "msg/norvik_set_autoPopWindow/0", "yes "},  // deletes
        {"Email&a&b", MailJson("a&b", "cGFzcw=="), "yes"},                       // the account a&b
        {"Email", "msg/Email/5", "yes"},                                         // a setting
        {"Setting&jy_set_autoDispalyTime", "msg/jy_set_autoDispalyTime/9", "yes"},
        {"Setting&keepMainWndTop", "com/keepMainWndTop/1", "yes"},
        {"Setting&saveMessageTime", "msg/saveMessageTime/30", "yes"},
    };
    std::string rows;
    for (const Case& c : cases) rows += Row(c.k, c.v, c.use);
    Control("", rows);

    mgr_->LoginOK();
    // The keep time arrives as "30" and is stored as "30d". That correction goes back to the
    // server as an add, hence the second reply.
    ASSERT_TRUE(WaitHandled(2));  // getall, and the add of the corrected keep time

    EXPECT_EQ(Value("choose_browser"), "(absent)");
    EXPECT_EQ(Value("jy_set_autoCollFlashing"), "(absent)");
    EXPECT_EQ(Value("keepMainWndTop"), "1");  // from its own row only
    EXPECT_EQ(Value("select_windows_run"), "(absent)");
    // Compared with the value read at the start, since jy.cfg may already hold one.
    EXPECT_EQ(GetSysConfig("select_windows_run"), before);
    EXPECT_EQ(Value("hk"), "(absent)");
    EXPECT_EQ(Value("hook_email_msg"), "x");
    EXPECT_EQ(Value("noslash"), "(absent)");
    EXPECT_TRUE(db_->SelectMailSetByMail("bad@example.com").id.empty());
    EXPECT_TRUE(db_->SelectMailSetByMail("nouser@example.com").id.empty());
    EXPECT_TRUE(db_->SelectMailSetByMail("other@example.com").id.empty());
    EXPECT_TRUE(db_->SelectMailSetByMail("someone@example.com").id.empty());
    EXPECT_TRUE(db_->SelectMailSetByMail("big@example.com").id.empty());
    EXPECT_EQ(Value("norvik_set_autoPopWindow"), "(absent)");
    MailSet ab = db_->SelectMailSetByMail("a&b");
    EXPECT_FALSE(ab.id.empty());
    EXPECT_EQ(ab.password, "pass");  // received as Base64, kept as the plain password
    EXPECT_EQ(Value("Email"), "5");
    EXPECT_EQ(Value("jy_set_autoDispalyTime"), "9");
    EXPECT_EQ(Value("saveMessageTime"), "30d");
    EXPECT_EQ(Server().rows["Setting&saveMessageTime"].first, "msg/saveMessageTime/30d");
    EXPECT_TRUE(PendingKeys().empty());

    // Taken after the second reply, when the rows have been applied and their hooks have run. The
    // keep time hook must carry the corrected "30d".
    std::vector<std::string> seen = TakeSeen();
    auto has = [&](const std::string& e) { return std::find(seen.begin(), seen.end(), e) != seen.end(); };
    EXPECT_TRUE(has("hook:jy_set_autoDispalyTime=9"));
    EXPECT_TRUE(has("hook:saveMessageTime=30d"));
    EXPECT_TRUE(has("hook:keepMainWndTop=1"));
    EXPECT_FALSE(has("hook:hook_email_msg=x"));
    EXPECT_FALSE(has("hook:select_windows_run=1"));
    EXPECT_FALSE(has("main:hotkeys_affect=hk"));
}

TEST_F(SettingRoamingTest, RepliesFromAnotherUserOrToNoRequestChangeNothing) {
    mgr_->LoginOK();
    ASSERT_TRUE(WaitHandled(1));
    const uint64_t handled = mgr_->HandledReplies();
    // A well-formed getall answer with a higher version and a setting that would normally be
    // applied, so its sender and id are the grounds left for ignoring it.
    const std::string body =
        "<query xmlns='jabber:iq:setting'><organization xmlns='organization:setting:getall'>"
        "<settings version='5' update_time='x'>" +
        Row("Setting&jy_set_autoDispalyTime", "msg/jy_set_autoDispalyTime/99") + "</settings></organization></query>";
    for (const char* type : {"set", "result", "get"})
        s_observer->SendXml(std::string("<iq type='") + type + "' id='spoof-" + type +
                            "' to='alice@localhost/jypc'>" + body + "</iq>");
    // The forged stanzas must have been dealt with before the checks, or unchanged values would
    // prove nothing.
    Settle();
    // The server itself, with an id no request had.
    Control("stray='1' version='7'", Row("Setting&jy_set_autoDispalyTime", "msg/jy_set_autoDispalyTime/98"));
    Settle();
    EXPECT_EQ(Value("jy_set_autoDispalyTime"), "(absent)");
    EXPECT_EQ(mgr_->GetServerVersion(), 1);
    // Ignored stanzas do not count as handled replies either; counting them would upset the totals
    // that WaitHandled() waits for.
    EXPECT_EQ(mgr_->HandledReplies(), handled);
}

}  // namespace
