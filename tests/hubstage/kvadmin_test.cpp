// The administrator console and its protocol client against prosody with
// our access module: the session logged in as "opsroot", "bob" as a normal
// account, an observer that seeds and reads the server and plays the forger.
// The console is made by its creator on the headless engine with a scripted
// "kvadmin.html" and a real store.
#include <gtest/gtest.h>

#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>

#include <chrono>
#include <cjson/cJSON.h>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "AdminConsole.h"
#include "ClientApp.h"
#include "HubstageTestEnv.h"
#include "PageFrames.h"
#include "ProsodyFixture.h"
#include "Viewgate2.h"
#include "Wirelink.h"
#include "WirelinkInternal.h"
#include "WirelinkTestSupport.h"
#include "cef_headless.h"
#include "globalization.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// The password opsroot starts with. The server lives for the whole program, so the test that
// changes this password has to change it back; any later StartSession for opsroot logs in with
// this constant.
const char* const kAdminPassword = "Adm1n-Start";

// ---- the server and the administrator's session, once for the program
ProsodyServer* g_server = nullptr;
// Created in SessionEnv::SetUp after the server runs and deleted before it. Control, Server and
// Settle all go through this peer, so none of them can be used before that.
TestPeer* g_observer = nullptr;
std::string g_dataHome;

// Logs the process-wide link in and waits until it has reported "ok". There is one link, so a
// running session must be stopped with wirelink_stop before another account is started here.
bool StartSession(const std::string& user, const std::string& password) {
    // Without this, the "ok" of an earlier session would still be recorded and satisfy the wait
    // below before the new login has finished.
    LinkRecorder::Get().Clear();
    ConfigureSession(g_server->port(), user + "@localhost", user == "opsroot" ? "opsroot" : user, password, password,
                     "2");
    if (wirelink_start() != 0) return false;
    return LinkRecorder::Get().WaitFor("callback", "ok");
}

// Runs once around all tests of the program: accounts, server, opsroot's session, then the
// observer. Tests share these and must leave the session logged in as opsroot with its starting
// password; the rest is reset by Control("clear='1'") in the fixtures.
class SessionEnv : public ::testing::Environment {
public:
    void SetUp() override {
        // Comes first because the log is written below this folder; the password test later builds
        // the log's path from g_dataHome.
        g_dataHome = UseTemporaryDataHome();
        // Every line of every library to the program's log, which must hold
        // no password.
        setenv("VANTRO_TRACE_OUTPUT", "file", 1);
        setenv("VANTRO_TRACE_LEVEL", "7", 1);
        g_server = new ProsodyServer();
        ASSERT_TRUE(g_server->AddUser("opsroot", kAdminPassword));
        ASSERT_TRUE(g_server->AddUser("bob", "bob-secret"));
        ASSERT_TRUE(g_server->AddUser("observer", "secret"));
        ASSERT_TRUE(g_server->Start()) << g_server->error();
        LinkRecorder::Get().Install();
        UseTestTiming(nullptr);
        WirelinkTlsSettings tls;
        tls.allowPlainText = true;  // loopback server without certificate
        wirelink_setTlsSettings(tls);
        ASSERT_TRUE(StartSession("opsroot", kAdminPassword)) << LinkRecorder::Get().Describe();
        g_observer = new TestPeer("observer", "secret", g_server->port());
        ASSERT_TRUE(g_observer->Login());
    }
    void TearDown() override {
        // The session and the observer are clients of the server, so both go before the server is
        // deleted.
        wirelink_stop();
        delete g_observer;
        delete g_server;
    }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new SessionEnv);

// Keeps the element a gloox parser hands over. The parser deletes its own tag once the handler
// returns, hence the clone. A second element would replace the first, and root stays null if no
// complete element was fed.
class Collect : public gloox::TagHandler {
public:
    void handleTag(gloox::Tag* tag) override { root.reset(tag->clone()); }
    std::unique_ptr<gloox::Tag> root;
};

// Seeds the access module (children of its control element).
void Control(const std::string& attributes, const std::string& children = "") {
    // A fresh id for each request lets the observer match the reply to it. Both arguments are
    // pasted into the XML as they are, so attribute values need their own quotes and escaping. The
    // call returns after the reply, so the seed is in force for whatever is sent next. The
    // assertion inside leaves this helper alone, not the calling test.
    static int n = 0;
    const std::string id = "ctl" + std::to_string(++n);
    ASSERT_FALSE(g_observer
                     ->Request("<iq type='set' id='" + id + "' to='localhost'><access xmlns='urn:vantro:test' " +
                                   attributes + ">" + children + "</access></iq>",
                               id)
                     .empty());
}

// What the access module reports about itself: the operations it received, in the order of its
// reply, and the notice accounts it now holds.
struct ServerState {
    std::vector<std::string> ops;                 // "ns|child=text|..."
    std::map<std::string, std::string> notices;   // id -> range
};
// Reads the server through the observer, not through the session under test, so the check does not
// depend on the code being tested. The operations run from the last clear='1', so tests either
// clear first or remember the count before they act.
ServerState Server() {
    static int n = 0;
    const std::string id = "read" + std::to_string(++n);
    std::string xml =
        g_observer->Request("<iq type='get' id='" + id + "' to='localhost'><access xmlns='urn:vantro:test'/></iq>", id);
    Collect collect;
    gloox::Parser parser(&collect);
    parser.feed(xml);
    ServerState state;
    const gloox::Tag* access = collect.root ? collect.root->findChild("access") : nullptr;
    // A reply that does not parse or has no access element yields an empty state.
    if (!access) return state;
    for (const gloox::Tag* t : access->findChildren("op")) state.ops.push_back(t->findAttribute("text"));
    for (const gloox::Tag* t : access->findChildren("notice")) state.notices[t->findAttribute("id")] = t->findAttribute("range");
    return state;
}

// The session's requests the server has answered are all in: a round trip
// through the same server after the session's own.
void Settle() { ASSERT_TRUE(g_observer->Settle(wirelink_getJid() + "/jypc")); }

// Polls a condition while pumping window messages, so work posted to this thread can run during
// the wait. The limit counts the sleeps, not the clock: the default 10000 means 1000 rounds of 10
// ms plus the time the condition itself takes. With ms = 0 the condition is still tried once, by
// the last line, but without pumping.
bool Eventually(const std::function<bool()>& pred, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 10) {
        Win32Model::PumpMessages();
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// Prints JSON without white space so that comparisons depend on content and member order, not on
// layout. The printed text and the tree are separate allocations and are freed separately. Text
// that does not parse becomes a marker that matches no expected JSON.
std::string Compact(const std::string& json) {
    cJSON* root = cJSON_Parse(json.c_str());
    if (!root) return "<not json>";
    char* text = cJSON_PrintUnformatted(root);
    std::string out = text;
    cJSON_free(text);
    cJSON_Delete(root);
    return out;
}

// ---- words of "hook_kvadmin" (any thread); their texts are the sender's
struct Words {
    // Guards seen: RecordWord may append from a link thread while the test thread counts or takes
    // the words.
    std::mutex m;
    std::vector<std::string> seen;  // "word" or "word=data"
};
Words g_words;

// Turns one hook call into a text the tests can compare. The data belongs to the sender, so it is
// copied here, before the call returns. "GroupStatusSet_ok" with "busy" becomes
// "GroupStatusSet_ok=busy"; a word without data stays as it is.
int RecordWord(void*, std::string, std::string text, void* data) {
    std::string entry = text;
    // These two words carry a JSON text, compacted here so its layout does not matter. They must
    // come with data, as the pointer is read without a null check.
    if (text == "lockUserList" || text == "OaAuthGet_ok") {
        entry += "=" + Compact(static_cast<char*>(data));
    } else if (data) {
        entry += "=" + std::string(static_cast<const char*>(data));
    }
    std::lock_guard<std::mutex> g(g_words.m);
    g_words.seen.push_back(entry);
    return 0;
}

// Hands over the recorded words and leaves the list empty, so WaitWords counts from the last take.
// Tests wait for a number of words and then compare the whole batch, which also shows a surplus
// word that has already come in.
std::vector<std::string> TakeWords() {
    std::lock_guard<std::mutex> g(g_words.m);
    return std::move(g_words.seen);
}

// An element as the session would hand it over.
std::unique_ptr<gloox::Tag> Parse(std::string xml) {
    // Lets tests call the manager's handlers directly, without a server. The result is null if the
    // text is not one complete element.
    Collect collect;
    gloox::Parser parser(&collect);
    parser.feed(xml);
    return std::move(collect.root);
}

// =================================================================== protocol
class KvAdminProtocolTest : public ::testing::Test {
protected:
    // The server state outlives a test, so it is cleared here, and words left over from an earlier
    // test are dropped before the recorder is attached. The manager is new for each test and so
    // begins with empty maps.
    void SetUp() override {
        Control("clear='1'");
        TakeWords();
        slot_ = hook_RegMsgCall("hook_kvadmin", &RecordWord, nullptr);
        mgr_ = new CKvAdminManage();
    }
    // The recorder is detached first, so releasing the manager can add no words. The server info
    // is shared by the whole process; one test sets group_power_tag to "0", which would hide the
    // group lists from the tests after it.
    void TearDown() override {
        hook_UnRegMsg("hook_kvadmin", slot_);
        mgr_ = CAutoPtr<CKvAdminManage>();
        wirelink_setServerInfo("group_power_tag", "");
    }
    // The list from the server, then the group status it asks for.
    void LoadList() {
        // Waiting for no outstanding request is not enough: that is also true between the list's
        // reply and the group status request that follows it. The second condition asks for both
        // operations at the server. Since operations add up until a clear, a second LoadList in
        // one test needs a clear='1' before it, as otherwise the old operations would satisfy it.
        mgr_->SendXMLAccNotice();
        ASSERT_TRUE(Eventually([&] {
            return mgr_->OutstandingRequests() == 0 && Server().ops.size() >= 2;
        }));
    }
    // Waits for at least n words since the last TakeWords. The lock is held just for the count,
    // not while sleeping, so RecordWord can get in between.
    bool WaitWords(size_t n) {
        return Eventually([&] {
            std::lock_guard<std::mutex> g(g_words.m);
            return g_words.seen.size() >= n;
        });
    }
    // The fixed 3 and 1024 reappear as file_num=3 and file_size=1024 in the operations the tests
    // expect.
    static CAutoPtr<CAccNotice> Account(const std::string& id, const std::string& range = "r") {
        CAutoPtr<CAccNotice> a(new CAccNotice());
        a->memberId = id;
        a->range = range;
        a->fileNum = 3;
        a->fileSize = 1024;
        return a;
    }
    // Builds the list a save is given: the complete set of accounts that should remain, keyed by
    // member id. What is missing from it gets deleted.
    static AccNoticeMap Wanted(std::initializer_list<const char*> ids) {
        AccNoticeMap map;
        for (const char* id : ids) map[id] = Account(id);
        return map;
    }
    // Lists the ids in the map's own order, so expected lists are written sorted.
    static std::vector<std::string> Keys(const AccNoticeMap& map) {
        std::vector<std::string> keys;
        for (const auto& [k, v] : map) keys.push_back(k);
        return keys;
    }

    // The registration number from hook_RegMsgCall, needed to remove exactly this recorder again.
    int slot_ = 0;
    CAutoPtr<CKvAdminManage> mgr_;
};

TEST_F(KvAdminProtocolTest, ASaveSendsAddsInByteOrderThenTheDeleteEachAfterThePreviousReply) {
    // With "keep" and "gone" on the server and "keep", "b2" and "a1" wanted, the save adds a1,
    // then b2, then deletes gone. Nothing is sent for "keep", although its range is "all" here and
    // "r" in the wanted list: an account already known by its id is not sent again.
    Control("", "<notice id='keep' range='all' file_num='1' file_size='2'/><notice id='gone' range='x'/>");
    LoadList();
    EXPECT_EQ(Keys(mgr_->NoticeAccounts()), (std::vector<std::string>{"gone", "keep"}));
    // LoadList has already caused operations of its own; the comparison starts after them.
    const size_t before = Server().ops.size();

    mgr_->AddNoticeAccList(Wanted({"keep", "b2", "a1"}));
    // Three replies give one word each, and SaveNotice_ok follows once nothing is left to send.
    ASSERT_TRUE(WaitWords(4));
    EXPECT_EQ(TakeWords(), (std::vector<std::string>{"AddNotice_ok", "AddNotice_ok", "DelNotice_ok", "SaveNotice_ok"}));
    const ServerState server = Server();
    const std::vector<std::string> sent(server.ops.begin() + before, server.ops.end());
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "organization:access:addnotice|memberid=a1|range=r|file_num=3|file_size=1024",
                        "organization:access:addnotice|memberid=b2|range=r|file_num=3|file_size=1024",
                        "organization:access:delnotice|memberid=gone",
                    }));
    EXPECT_EQ(Keys(mgr_->NoticeAccounts()), (std::vector<std::string>{"a1", "b2", "keep"}));

    // The same list again: nothing to send, the answer at once.
    mgr_->AddNoticeAccList(Wanted({"a1", "b2", "keep"}));
    // Taken without waiting, because a save with nothing to send reports from inside the call.
    EXPECT_EQ(TakeWords(), (std::vector<std::string>{"SaveNotice_ok"}));
    // A request sent by mistake might still be on its way; after this round trip it would be in
    // the count below.
    Settle();
    EXPECT_EQ(Server().ops.size(), server.ops.size());
}

TEST_F(KvAdminProtocolTest, ARefusedAddGoesOnWithTheSaveAndLeavesTheAccountOutUntilTheNextSave) {
    // Makes the server refuse the next add, once. a1 goes first and is refused, b2 is still sent,
    // and the save ends with SaveNotice_ok all the same: that word says the save is through, not
    // that each account was accepted.
    Control("", "<fail ns='organization:access:addnotice' n='1'/>");
    mgr_->AddNoticeAccList(Wanted({"a1", "b2"}));
    ASSERT_TRUE(WaitWords(3));
    EXPECT_EQ(TakeWords(), (std::vector<std::string>{"AddNotice_error", "AddNotice_ok", "SaveNotice_ok"}));
    EXPECT_EQ(Keys(mgr_->NoticeAccounts()), (std::vector<std::string>{"b2"}));
    EXPECT_EQ(Server().notices.count("a1"), 0u);

    // A refused delete puts the account back; the next save repeats both.
    Control("", "<fail ns='organization:access:delnotice' n='1'/>");
    // The map holds b2 at this point, so this save adds a1 and deletes b2. The delete is refused,
    // which is why both are in the map afterwards.
    mgr_->AddNoticeAccList(Wanted({"a1"}));
    ASSERT_TRUE(WaitWords(3));
    EXPECT_EQ(TakeWords(), (std::vector<std::string>{"AddNotice_ok", "DelNotice_error", "SaveNotice_ok"}));
    EXPECT_EQ(Keys(mgr_->NoticeAccounts()), (std::vector<std::string>{"a1", "b2"}));
    // a1 was accepted in the save before, so just the delete of b2 goes out and two words come
    // back.
    mgr_->AddNoticeAccList(Wanted({"a1"}));
    ASSERT_TRUE(WaitWords(2));
    EXPECT_EQ(TakeWords(), (std::vector<std::string>{"DelNotice_ok", "SaveNotice_ok"}));
    EXPECT_EQ(Keys(mgr_->NoticeAccounts()), (std::vector<std::string>{"a1"}));
}

TEST_F(KvAdminProtocolTest, AListReplyKeepsAccountsItDoesNotName) {
    Control("", "<notice id='m1'/><notice id='m2'/><notice id='m3'/>");
    LoadList();
    // Clears the server and seeds it anew, now without m2. The manager keeps its map, so the
    // second list updates m1 and leaves m2 in place. Numbers are read up to the first character
    // that is no digit: "7x" gives 7 and "z" gives 0.
    Control("clear='1'", "<notice id='m1' range='new' file_num='7x' file_size='z'/><notice id='m3'/>");
    LoadList();
    const AccNoticeMap map = mgr_->NoticeAccounts();
    EXPECT_EQ(Keys(map), (std::vector<std::string>{"m1", "m2", "m3"}));
    EXPECT_EQ(map.at("m1")->range, "new");
    EXPECT_EQ(map.at("m1")->fileNum, 7);
    EXPECT_EQ(map.at("m1")->fileSize, 0);
}

// Reads the log so that a plain search finds ASCII text in it, whichever of the two encodings a
// line has. This works for ASCII secrets; other UTF-16 characters would come out garbled. A file
// that cannot be opened gives an empty string.
std::string ReadLogAsUtf8(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream raw;
    raw << in.rdbuf();
    std::string out;
    for (char c : raw.str())
        if (c != '\0') out += c;  // the UTF-16LE file's ASCII, and any UTF-8 line as it is
    return out;
}

TEST_F(KvAdminProtocolTest, ThePasswordChangeWorksEndToEndAndReachesNoLog) {
    const std::string next = "N3xt-Pass!";
    mgr_->SendXMLAccChangPwd(kAdminPassword, next);
    ASSERT_TRUE(WaitWords(1));
    EXPECT_EQ(TakeWords(), (std::vector<std::string>{"ChangPwd_ok"}));
    {
        // Fresh logins ask the server itself: the new password must work and the old one must not,
        // whatever the reply to the session said.
        TestPeer withNew("opsroot", next, g_server->port(), "check1");
        EXPECT_TRUE(withNew.Login());
        TestPeer withOld("opsroot", kAdminPassword, g_server->port(), "check2");
        EXPECT_FALSE(withOld.Login(5000));
    }
    // A wrong old password is refused; then back to the start.
    mgr_->SendXMLAccChangPwd("not-it", "whatever-1");
    // Sent right behind the refused change without waiting, so the two words must come in the
    // order of the requests. This change also restores the password the following tests log in
    // with.
    mgr_->SendXMLAccChangPwd(next, kAdminPassword);
    ASSERT_TRUE(WaitWords(2));
    EXPECT_EQ(TakeWords(), (std::vector<std::string>{"ChangPwd_error", "ChangPwd_ok"}));

    const std::string log = ReadLogAsUtf8(g_dataHome + "/Vantro/log/vantro.log");
    // An empty or unreadable log would hold no password either, and the search below would pass
    // without having checked anything.
    EXPECT_FALSE(log.empty());
    for (const std::string& secret : {next, std::string(kAdminPassword), std::string("whatever-1")})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(KvAdminProtocolTest, ANormalAccountIsRefusedAndAForgedResultChangesNothing) {
    // The forger answers requests the server never does.
    const std::string forged =
        "<query xmlns='jabber:iq:access'><organization xmlns='organization:access:notice'>"
        "<member id='forged' range='all' file_num='1' file_size='1'/></organization></query>";
    // The real request is under way while the forged replies arrive, so they meet a manager that
    // is waiting for an answer. They come from the observer's address and carry guessed ids.
    mgr_->SendXMLAccNotice();
    const std::string full = wirelink_getJid() + "/jypc";
    for (const char* id : {"SetGroupStatus", "1_1", "x"})
        g_observer->SendXml(std::string("<iq type='result' id='") + id + "' to='" + full + "'>" + forged + "</iq>");
    // A forged success for a group change that was not requested yet. If it were accepted, a
    // second GroupStatusSet_ok would turn up in the words compared below.
    g_observer->SendXml("<iq type='result' id='SetGroupStatus' to='" + full +
                        "'><query xmlns='jabber:iq:access'><organization xmlns='organization:group:set'/></query></iq>");
    Settle();
    // The list's reply asks for the group status; both are in before the set.
    ASSERT_TRUE(Eventually([&] { return mgr_->OutstandingRequests() == 0 && Server().ops.size() >= 2; }));
    // The one real change: its reply must give exactly one word, carrying the status that was
    // asked for.
    mgr_->SetGroupStatus("busy");
    ASSERT_TRUE(WaitWords(1));
    Settle();
    EXPECT_EQ(TakeWords(), (std::vector<std::string>{"GroupStatusSet_ok=busy"}));
    EXPECT_EQ(mgr_->NoticeAccounts().count("forged"), 0u);

    // From here the manager is used with the link down, to show that its calls then neither send
    // nor leave a request waiting.
    ASSERT_EQ(wirelink_stop(), 0);
    // Without a session nothing is sent and the account map stays as it was.
    auto list = Parse("<organization xmlns='organization:access:notice'><member id='m1'/></organization>");
    // The handler is called directly, so it works without a link and puts m1 into the map. The add
    // of x1 and the delete of m1 need the link; neither may touch the map, so m1 alone remains.
    mgr_->handleXMLAccNotice("result", list.get());
    mgr_->SendXMLAccAddNotice(Account("x1"));
    mgr_->SendXMLAccDelNotice("m1");
    EXPECT_EQ(Keys(mgr_->NoticeAccounts()), (std::vector<std::string>{"m1"}));
    EXPECT_EQ(mgr_->OutstandingRequests(), 0u);

    ASSERT_TRUE(StartSession("bob", "bob-secret")) << LinkRecorder::Get().Describe();
    mgr_->SendXMLAccChangPwd("bob-secret", "bob-new-1");
    // Kept in a variable and asserted only after opsroot is logged in again. An assertion here
    // would end the test with bob's session still running, and the tests after it need the
    // administrator's.
    const bool answered = WaitWords(1);
    ASSERT_EQ(wirelink_stop(), 0);
    ASSERT_TRUE(StartSession("opsroot", kAdminPassword)) << LinkRecorder::Get().Describe();
    ASSERT_TRUE(answered);
    EXPECT_EQ(TakeWords(), (std::vector<std::string>{"ChangPwd_error"}));
    // The refusal is checked at the server too: bob's old password still logs in.
    TestPeer bob("bob", "bob-secret", g_server->port(), "check");
    EXPECT_TRUE(bob.Login());
}

TEST_F(KvAdminProtocolTest, LockedUsersStopAtAJidWithoutAtAndListTheLaterLockFirst) {
    // Each case goes straight to the handler as the reply's element, without the server: members
    // is its content, json the text that must come with the word lockUserList.
    struct Case {
        const char* name;
        const char* members;
        const char* json;
    };
    // In the first case "@b" has its @ as the first character, which does not count, so reading
    // stops there and the valid c@x behind it is lost as well. In the third, 2038-02-01 lies
    // beyond what a signed 32-bit time can hold and must still sort first, while "soon" is no time
    // and goes last. The time texts themselves are passed on unchanged.
    const Case cases[] = {
        {"stop at a jid without @ after its first character",
         "<member jid='a@x' name='A' dep='D' locktime='2024-05-01 10:00'/><member jid='@b' locktime='2024-05-02 10:00'/>"
         "<member jid='c@x' locktime='2024-05-03 10:00'/>",
         R"({"ITEM":[{"jid":"a@x","name":"A","dept":"D","time":"2024-05-01 10:00"}],"STATE":"ok"})"},
        {"the later lock first, whatever the jids",
         "<member jid='a@x' locktime='2024-05-01 10:00'/><member jid='z@x' locktime='2024-05-02 10:00'/>",
         R"({"ITEM":[{"jid":"z@x","name":"","dept":"","time":"2024-05-02 10:00"},)"
         R"({"jid":"a@x","name":"","dept":"","time":"2024-05-01 10:00"}],"STATE":"ok"})"},
        {"an unreadable time last, equal times in key order",
         "<member jid='a@x' locktime='soon'/><member jid='b@x' locktime='2024-05-01 09:00'/>"
         "<member jid='c@x' locktime='2024-05-01 09:00'/><member jid='d@x' locktime='2038-02-01 00:00'/>",
         R"({"ITEM":[{"jid":"d@x","name":"","dept":"","time":"2038-02-01 00:00"},)"
         R"({"jid":"b@x","name":"","dept":"","time":"2024-05-01 09:00"},)"
         R"({"jid":"c@x","name":"","dept":"","time":"2024-05-01 09:00"},)"
         R"({"jid":"a@x","name":"","dept":"","time":"soon"}],"STATE":"ok"})"},
        {"no member at all", "", R"({"ITEM":[],"STATE":"ok"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto org = Parse(std::string("<organization xmlns='organization:lock:userlist'>") + c.members +
                         "</organization>");
        mgr_->handleXMLAccLockUserList("result", org.get());
        // The word is sent from inside the handler, so no wait is needed.
        EXPECT_EQ(TakeWords(), (std::vector<std::string>{std::string("lockUserList=") + c.json}));
    }
}

TEST_F(KvAdminProtocolTest, GroupStatusSplitsMembersAndNeverEmptiesItsMaps) {
    // The expected values are the state after the case, not what the case alone contributes.
    struct Case {
        const char* children;
        const char* members;   // keys of the member map afterwards
        const char* sup;       // keys of the sup map afterwards
        const char* status;
    };
    // The cases build on each other in one manager, so their order matters. "m1,m2,m3" is split
    // into three keys, while ",s1" stays a single key with its comma. The second case names
    // neither status nor sup members and leaves both alone; the third has an empty members
    // element, which removes nobody, and adds s2.
    const Case cases[] = {
        {"<status>open</status><range>r1</range><members>m1,m2,m3</members><sup_member>,s1</sup_member>", "m1,m2,m3",
         ",s1", "open"},
        {"<members>m1</members>", "m1,m2,m3", ",s1", "open"},  // the others stay
        {"<members></members><sup_member>s2</sup_member>", "m1,m2,m3", ",s1,s2", "open"},
    };
    // Joins the keys with commas. The third case's ",s1,s2" is thus the key ",s1" followed by
    // "s2"; an empty key at the front would leave no trace, and the text would read "s1,s2".
    auto keys = [](const UserInfoMap& map) {
        std::string out;
        for (const auto& [k, v] : map) out += (out.empty() ? "" : ",") + k;
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.children);
        auto org = Parse(std::string("<organization xmlns='organization:group:status'>") + c.children +
                         "</organization>");
        // The type passed is "error", and the fields are taken over nevertheless.
        mgr_->handleXMLAccGroupStatus("error", org.get());
        EXPECT_EQ(keys(mgr_->GroupMembers()), c.members);
        EXPECT_EQ(keys(mgr_->SupMembers()), c.sup);
        EXPECT_EQ(mgr_->GetGroupStatus(), c.status);
    }
    // The text is empty after the third case's empty members element, although the map still has
    // its three members. The range comes from the first case, as the later ones do not name one.
    EXPECT_EQ(mgr_->GroupMembersText(), "");
    EXPECT_EQ(mgr_->GroupRange(), "r1");
    EXPECT_TRUE(TakeWords().empty());

    // Without a store, members are listed with empty names; "0" hides all.
    EXPECT_EQ(Compact(mgr_->GetGroupPriv()),
              R"({"range":"r1","supgroup":[{"memberid":",s1","jid":"","name":""}],"partuser":[)"
              R"({"memberid":"m1","jid":"","name":""},{"memberid":"m2","jid":"","name":""},)"
              R"({"memberid":"m3","jid":"","name":""}]})");
    // With the tag at "0" the same manager returns just an empty range, although its maps are
    // still filled. TearDown resets the tag.
    wirelink_setServerInfo("group_power_tag", "0");
    EXPECT_EQ(Compact(mgr_->GetGroupPriv()), R"({"range":""})");
}

TEST_F(KvAdminProtocolTest, OaAuthenticationReadsWithAndWithoutType) {
    struct Case {
        const char* seed;
        const char* set;   // SetOaAuth's first argument
        const char* sent;  // the type the server got
        const char* setWord;
        const char* getWord;
    };
    // The wire type runs against the words: "yes" is sent as 0, "no" as 1, and an empty argument
    // counts as "no". In the last case the server leaves the type out of its replies: the set word
    // then ends in an empty value, and the get reads as "yes" although "no" was sent.
    const Case cases[] = {
        {"", "yes", "0", "OaAuthSet_ok=yes", R"(OaAuthGet_ok={"ITEM":[{"type":"yes","address":"http://oa"}]})"},
        {"", "", "1", "OaAuthSet_ok=no", R"(OaAuthGet_ok={"ITEM":[{"type":"no","address":"http://oa"}]})"},
        {"<oa omit_type='1'/>", "no", "1", "OaAuthSet_ok=", R"(OaAuthGet_ok={"ITEM":[{"type":"yes","address":"http://oa"}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        // Cleared for each case, so the set request is the first operation in the list and front()
        // below finds it; the get comes after it.
        Control("clear='1'", c.seed);
        mgr_->SendXMLAccSetOaAuth(c.set, "http://oa");
        ASSERT_TRUE(WaitWords(1));
        mgr_->SendXMLAccGetOaAuth();
        ASSERT_TRUE(WaitWords(2));
        EXPECT_EQ(TakeWords(), (std::vector<std::string>{c.setWord, c.getWord}));
        EXPECT_EQ(Server().ops.front(), std::string("organization:access:set_oa_auth|type=") + c.sent +
                                            "|address=http://oa");
    }
}

// =================================================================== console
void SetFunctionVersion(const std::string& version) {
    // The server info is shared with the link's own threads, so it is written under the link's
    // state lock. It also outlives the test, which is why the console fixture sets it back to
    // empty.
    std::lock_guard<std::mutex> g(wl::StateMutex());
    wl::ServerInfo()->func_version = version;
}

// Carries page calls between the test and the scripted page. Call appends the arguments to pending
// and passes their index to the page in the script text; the page stores its answer in results
// under the same index. An index without a result means the script did not run.
struct PageState {
    std::mutex m;
    std::vector<std::vector<std::string>> pending;
    std::map<size_t, std::string> results;
};
PageState g_page;

// Stands in for the page's own script. A script "call:12" calls the page's entry function with the
// twelfth-index arguments; all other scripts, such as the result functions, go to the base class,
// which records them. Passing an index keeps JSON and quotes out of the script text.
struct AdminPage : CefHeadless::ScriptedPage {
    void OnScript(CefHeadless::PageScope& page, const std::string& code) override {
        if (code.rfind("call:", 0) != 0) {
            CefHeadless::ScriptedPage::OnScript(page, code);
            return;
        }
        const size_t index = std::stoul(code.substr(5));
        std::vector<std::string> args;
        {
            std::lock_guard<std::mutex> g(g_page.m);
            // Copied so that the lock is free during CallEntry, which runs program code.
            args = g_page.pending.at(index);
        }
        CefRefPtr<CefV8Value> r;
        page.CallEntry(args, &r);
        std::lock_guard<std::mutex> g(g_page.m);
        g_page.results[index] = !r || r->IsUndefined() || r->IsNull() ? "<none>"
                                : r->IsString()                       ? r->GetStringValue().ToString()
                                                                      : "<other>";
    }
};

class KvAdminConsoleTest : public HubstageEnv {
protected:
    // Builds the console in the program's order: browser engine, store, manager and console,
    // login, window. The page has to be registered before the window is created, because creating
    // the window loads it.
    void SetUp() override {
        HubstageEnv::SetUp();
        Control("clear='1'");
        {
            std::lock_guard<std::mutex> g(g_page.m);
            // Indices begin at 0 again in each test; results left from an earlier one would
            // otherwise be taken for answers to new calls.
            g_page.pending.clear();
            g_page.results.clear();
        }
        Viewgate2::SetProgramFolder(CefString(built_.string()).ToWString());
        CefHeadless::ResetRecords();
        CefHeadless::RegisterPage("file://" + built_.string() + "/html/kvadmin.html",
                                  [] { return std::make_unique<AdminPage>(); });
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), new ClientApp(), nullptr));
        COADatabase* raw = nullptr;
        ASSERT_EQ(LoadOADatabase("opsroot@localhost", &raw), 0);
        db_ = raw;
        org_ = new COrgManage();
        org_->AttachStore("opsroot@localhost", db_);
        reader_ = new COrgManageGetDB();
        reader_->SetCDatabase(db_.get());
        CreateKvAdmin();
        console_ = KvAdminConsole();
        ASSERT_TRUE(console_);
        // Fixes the console's texts to English whatever the user's language, so that
        // "Organisation" can be expected. The window title comes from ProgramTexts instead.
        console_->SetGlobalization(&english_);
        console_->init(GetHiddenMainWnd(), KvAdminManager().get(), org_.get(), reader_.get());
        // The administrator's login: the list and the group status are asked for.
        KvAdminManager()->loginOk(db_.get());
        ASSERT_TRUE(Eventually([] { return KvAdminManager()->OutstandingRequests() == 0; }));
        // Drops the login's own requests from the server's list, so Sent shows what the test
        // caused.
        Control("clear='1'");
        // The window is centred when it is created, so the screen size has to be set before that.
        Win32Model::SetScreenSize(1600, 900);
        CreateKvAdminWnd(GetProgramInstance());
        ASSERT_TRUE(CefHeadless::WaitIdle());
        frame_ = console_->m_hWnd;
        ASSERT_TRUE(frame_);
    }
    // Takes everything down in dependency order. CEF demands that all browsers are closed before
    // CefShutdown, and the console must be gone before the manager and the store it works on.
    void TearDown() override {
        CKvAdminWnd::SetWorkerStarter(nullptr);
        console_->logOut();
        for (auto& w : HostedWndList.Snapshot())
            if (w->m_pViewgate2) w->m_pViewgate2->CloseAllBrowsers();
        CefHeadless::WaitIdle();
        CefShutdown();
        // Checked after the shutdown, when no script can run any more and the count is final.
        EXPECT_EQ(CefHeadless::ScriptMisuses(), 0u);
        // The fixture's own reference goes first, so that it does not keep the console alive past
        // the releases that follow.
        console_ = CAutoPtr<CKvAdminWnd>();
        ReleasePageWindows();
        ReleaseKvAdmin();
        Win32Model::PumpMessages();
        // The reader and the organisation data were given the store, so they are let go before it.
        reader_ = CAutoPtr<COrgManageGetDB>();
        org_ = CAutoPtr<COrgManage>();
        db_ = CAutoPtr<COADatabase>();
        SetFunctionVersion("");
        Viewgate2::SetProgramFolder(L"");
        CefHeadless::ResetRecords();
        HubstageEnv::TearDown();
    }

    CefRefPtr<CefBrowser> Browser() { return console_->m_pViewgate2->GetCefHandle()->GetMainBrowser(); }
    // Calls a page operation as the page's script would and returns its direct result. Answers
    // that come from the server later appear in PageCalls instead. The lock is taken twice, for a
    // short time each, because the page needs it too: holding it across WaitIdle would block both
    // sides.
    std::string Call(const std::vector<std::string>& args) {
        size_t index;
        {
            std::lock_guard<std::mutex> g(g_page.m);
            index = g_page.pending.size();
            g_page.pending.push_back(args);
        }
        Browser()->GetMainFrame()->ExecuteJavaScript("call:" + std::to_string(index), "", 0);
        EXPECT_TRUE(CefHeadless::WaitIdle());
        std::lock_guard<std::mutex> g(g_page.m);
        auto it = g_page.results.find(index);
        return it == g_page.results.end() ? "<not run>" : it->second;
    }
    // Page functions called so far, as "function=compact JSON".
    std::vector<std::string> PageCalls() {
        // Results may still be queued for this thread or for the page; both queues are emptied
        // before the list is read.
        Win32Model::PumpMessages();
        CefHeadless::WaitIdle();
        std::vector<std::string> out;
        // Keeps the result functions and leaves out other scripts. "plainword" is let through so
        // that a word that should not reach the page would be seen if it did. The list is not
        // emptied by reading, so the numbers given to WaitCalls count from the start of the test.
        for (auto& r : CefHeadless::Received(Browser()->GetIdentifier()))
            if (r.function.find("Result") != std::string::npos || r.function == "plainword")
                out.push_back(r.function + "=" + Compact(r.text));
        return out;
    }
    bool WaitCalls(size_t n) {
        return Eventually([&] { return PageCalls().size() >= n; });
    }
    std::vector<std::string> Sent() {
        // The page's calls return before the server has handled their requests; the round trip
        // makes sure they are in the list.
        Settle();
        return Server().ops;
    }
    // Writes a member straight into the store. The fixed unit u1, department d1 and post "clerk"
    // show up again in the expected search result.
    void AddMember(const std::string& jid, const std::string& name, const std::string& id) {
        CAutoPtr<CMemberInfo> m = new CMemberInfo();
        m->jid = jid;
        m->name = name;
        m->posttype = "Main";
        m->orgAccountid = "u1";
        m->departmentid = "d1";
        m->postname = "clerk";
        m->memberid = id;
        m->visible = "0";
        ASSERT_EQ(db_->insertMemberInfo(m.get()), 0);
    }
    // The name equals the id. The sort number is separate from the path so that a test can set one
    // against the other.
    void AddUnit(const std::string& id, const std::string& path, int sort) {
        CAutoPtr<CUnitAndDepartment> n = new CUnitAndDepartment();
        n->itemID = id;
        n->name = id;
        n->type = "Account";
        n->path = path;
        n->sortID = sort;
        ASSERT_EQ(db_->insertUnitAndDepartment(n.get()), 0);
    }

    // Declared before console_, which is given its address: members are destroyed in reverse
    // order, so these texts outlive the console's reference even without TearDown.
    CLocalization_en_us english_;
    CAutoPtr<COADatabase> db_;
    CAutoPtr<COrgManage> org_;
    CAutoPtr<COrgManageGetDB> reader_;
    CAutoPtr<CKvAdminWnd> console_;
    HWND frame_ = nullptr;
};

TEST_F(KvAdminConsoleTest, TheCreatorCentresTheTitledFrameAndLaterOnlyShowsIt) {
    RECT r{};
    GetWindowRect(frame_, &r);
    // On a 1600 by 900 screen this is 430 from the left and, as whole-number division drops the
    // half, 179 from the top.
    EXPECT_EQ(r.left, (1600 - 740) / 2);
    EXPECT_EQ(r.top, (900 - 541) / 2);
    EXPECT_EQ(r.right - r.left, 740);
    EXPECT_EQ(r.bottom - r.top, 541);
    EXPECT_TRUE(IsWindowVisible(frame_));
    EXPECT_EQ(FindPageFrame(wndname::kKvAdmin), frame_);
    wchar_t title[32] = {};
    GetWindowTextW(frame_, title, 32);
    EXPECT_EQ(std::wstring(title), ProgramTexts().Hubstage_OpenMain_1());  // in the user's language
    // Logging out hides the frame without destroying it, so the second CreateKvAdminWnd must find
    // the same handle and show it again.
    console_->logOut();
    EXPECT_FALSE(IsWindowVisible(frame_));
    CreateKvAdminWnd(GetProgramInstance());
    EXPECT_EQ(console_->m_hWnd, frame_);
    EXPECT_TRUE(IsWindowVisible(frame_));
}

TEST_F(KvAdminConsoleTest, HookWordsBecomePageResults) {
    struct Case {
        const char* word;
        const char* data;  // null: none; "json:" prefix: a malloc'ed JSON text
        const char* call;  // null: none
    };
    // The part of the word after the underscore becomes ITEM, and the function's name comes from
    // the part before it. A plain text travels along as STATE or type, while the two JSON words
    // pass their text through unchanged.
    const Case cases[] = {
        {"AddNotice_ok", nullptr, R"(addNoticeAccResult={"ITEM":"ok"})"},
        {"DelNotice_error", nullptr, R"(delNoticeAccResult={"ITEM":"error"})"},
        {"ChangPwd_error", nullptr, R"(changePWDResult={"ITEM":"error"})"},
        {"SaveNotice_ok", nullptr, R"(saveAllNoticeAccResult={"ITEM":"ok"})"},
        {"GroupStatusSet_ok", "busy", R"(GroupStatusSetResult={"ITEM":"ok","STATE":"busy"})"},
        {"unlock_ok", nullptr, R"(UnLockUserResult={"ITEM":"ok"})"},
        {"OaAuthSet_error", "no", R"(setOaAuthResult={"ITEM":"error","type":"no"})"},
        {"lockUserList", R"(json:{"ITEM":[],"STATE":"ok"})", R"(getAllLockUserResult={"ITEM":[],"STATE":"ok"})"},
        {"OaAuthGet_ok", R"(json:{"ITEM":[]})", R"(getOaAuthResult={"ITEM":[]})"},
        {"setSupGroupPermissionResult_error", nullptr, R"(setSupGroupPermissionResult={"ITEM":"error"})"},
        {"setGroupPermissionResult_ok", nullptr, R"(setGroupPermissionResult={"ITEM":"ok"})"},
        // A word of no page call: nothing reaches the page.
        {"plainword", nullptr, nullptr},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        // The pointer leads into the local string text, past the prefix if there is one. That
        // string is gone after this round, yet the page's calls are read after the loop, so the
        // receiver has to copy the text during the call and must not free it.
        void* data = nullptr;
        std::string text = c.data ? c.data : "";
        if (text.rfind("json:", 0) == 0)
            data = text.data() + 5;
        else if (c.data)
            data = text.data();
        hook_RunHookMsg("hook_kvadmin", c.word, data);
        if (c.call) expected.push_back(c.call);
    }
    EXPECT_EQ(PageCalls(), expected);
}

TEST_F(KvAdminConsoleTest, PageOperationsSendWhatTheServerNeeds) {
    // With ann in the store, her JID is replaced by id-ann in notice requests; zed is unknown
    // there and goes out under the JID. Unlocking instead cuts the name at the @, so
    // "ann@localhost" becomes "ann", while "bob" and "@odd", whose @ comes first, stay whole. The
    // page gives the size before the number: "2048", "5" arrives as file_num=5 and file_size=2048.
    AddMember("ann@localhost", "Ann", "id-ann");
    Call({"UnLockUser", "ann@localhost"});
    Call({"UnLockUser", "bob"});
    Call({"UnLockUser", "@odd"});
    Call({"addNoticeAcc", "ann@localhost", "all", "2048", "5"});
    Call({"addNoticeAcc", "zed@localhost", "dept", "1", "2"});
    Call({"setGroupStatus", ""});  // nothing, and no result
    Call({"delNoticeAcc", "ann@localhost"});
    // Three unlocks give one call each; two adds and one delete give two each, the result and the
    // end of the save: 3 + 6 = 9. The empty group status adds none.
    ASSERT_TRUE(WaitCalls(9));
    EXPECT_EQ(Sent(), (std::vector<std::string>{
                          "organization:unlock:user|memberid=ann",
                          "organization:unlock:user|memberid=bob",
                          "organization:unlock:user|memberid=@odd",
                          "organization:access:addnotice|memberid=id-ann|range=all|file_num=5|file_size=2048",
                          "organization:access:addnotice|memberid=zed@localhost|range=dept|file_num=2|file_size=1",
                          "organization:access:delnotice|memberid=id-ann",
                      }));
    // Each add or delete reply also ends a save that has nothing left.
    const std::string saved = R"(saveAllNoticeAccResult={"ITEM":"ok"})";
    EXPECT_EQ(PageCalls(), (std::vector<std::string>{
                               R"(UnLockUserResult={"ITEM":"ok"})", R"(UnLockUserResult={"ITEM":"ok"})",
                               R"(UnLockUserResult={"ITEM":"ok"})", R"(addNoticeAccResult={"ITEM":"ok"})", saved,
                               R"(addNoticeAccResult={"ITEM":"ok"})", saved, R"(delNoticeAccResult={"ITEM":"ok"})",
                               saved,
                           }));

    // An account whose member the store does not know is left out of the list.
    Call({"getAllNoticeAcc"});
    // Ann's account was deleted above, so zed's is the one left, and the store has no member for
    // it. Hence the empty ITEM with STATE still "ok".
    ASSERT_TRUE(WaitCalls(10));
    EXPECT_EQ(PageCalls().back(), R"(getAllNoticeAccResult={"ITEM":[],"STATE":"ok"})");
}

// A login need not be its member id: who may create groups, and who
// manages them, are named by JID and looked up as notice senders are.
TEST_F(KvAdminConsoleTest, GroupPermissionsNameMembersByTheirMemberIds) {
    // Only ann can be looked up. "id-bob" and "zed@localhost" match no JID in the store and are
    // sent as they were given.
    AddMember("ann@localhost", "Ann", "id-ann");
    Call({"setGroupPermission", "part", "ann@localhost,id-bob,zed@localhost"});
    // Names the managers alone, yet the request repeats the range and members of the call before:
    // the server is sent the whole setting each time, taken from what the manager remembers.
    Call({"setSupGroupPermission", "ann@localhost"});
    ASSERT_TRUE(WaitCalls(2));
    EXPECT_EQ(Sent(), (std::vector<std::string>{
                          "organization:group:set|status=|range=part|members=id-ann,id-bob,zed@localhost|sup_member=",
                          "organization:group:set|status=|range=part|members=id-ann,id-bob,zed@localhost|"
                          "sup_member=id-ann",
                      }));
}

TEST_F(KvAdminConsoleTest, SaveTextsThatAreNotCompleteSendNothing) {
    // In turn: no JSON at all, no VALUE list, an entry without filesize, and an entry whose
    // filenum is a number where a string is required.
    const char* const bad[] = {
        "not json",
        R"({"LIST":[]})",
        R"({"VALUE":[{"memberid":"a","range":"r","filenum":"1"}]})",
        R"({"VALUE":[{"memberid":"a","range":"r","filenum":1,"filesize":"2"}]})",
    };
    for (const char* text : bad) Call({"saveAllNoticeAcc", text});
    ASSERT_TRUE(WaitCalls(4));
    // One error per attempt, given without asking the server, as the empty operation list
    // confirms.
    EXPECT_EQ(PageCalls(), std::vector<std::string>(4, R"(saveAllNoticeAccResult={"ITEM":"error"})"));
    EXPECT_TRUE(Sent().empty());

    // A complete one (member names in any case, a JID of the store) saves.
    AddMember("ann@localhost", "Ann", "id-ann");
    Call({"saveAllNoticeAcc", R"({"value":[{"MemberId":"ann@localhost","range":"r","filenum":"3","filesize":"4"}]})"});
    // The four errors above still count, so the add's result is call five, at index 4, and the
    // save's is call six.
    ASSERT_TRUE(WaitCalls(6));
    EXPECT_EQ(PageCalls()[4], R"(addNoticeAccResult={"ITEM":"ok"})");
    EXPECT_EQ(PageCalls().back(), R"(saveAllNoticeAccResult={"ITEM":"ok"})");
    EXPECT_EQ(Sent(), (std::vector<std::string>{
                          "organization:access:addnotice|memberid=id-ann|range=r|file_num=3|file_size=4"}));
    Call({"getAllNoticeAcc"});
    ASSERT_TRUE(WaitCalls(7));
    // The sizes were passed in as strings and come back as numbers. JID and name are filled in
    // from the store by member id.
    EXPECT_EQ(PageCalls().back(),
              R"(getAllNoticeAccResult={"ITEM":[{"memberid":"id-ann","jid":"ann@localhost","name":"Ann",)"
              R"("range":"r","filenum":3,"filesize":4}],"STATE":"ok"})");
}

TEST_F(KvAdminConsoleTest, UnitIdTakesTheSmallestPathButNeverTheRoot) {
    // A root alone gives an empty unit id, not the root's.
    AddUnit("root", "0000", 1);
    EXPECT_EQ(Compact(Call({"getUnitId"})),
              R"({"MSG":[{"unitid":"","itemid":"opsroot@localhost","name":"Organisation","groupNum":"0"}]})");
    // u2 is inserted first and has the lower sort number, so choosing u1 shows that the path
    // decides: "000001" comes before "000002".
    AddUnit("u2", "000002", 2);
    AddUnit("u1", "000001", 3);
    EXPECT_EQ(Compact(Call({"getUnitId"})),
              R"({"MSG":[{"unitid":"u1","itemid":"opsroot@localhost","name":"Organisation","groupNum":"0"}]})");

    AddMember("ann@localhost", "Ann", "id-ann");
    EXPECT_EQ(Compact(Call({"getMemberInfoWithLike", "An"})),
              R"({"MSG":[{"name":"Ann","id":"ann@localhost","photo":"","unit":"u1","departmentid":"d1",)"
              R"("postname":"clerk"}]})");
}

TEST_F(KvAdminConsoleTest, FunctionVersionDecidesTheLockAndLoginChecks) {
    struct Case {
        const char* version;
        const char* lock;
        const char* login;
    };
    // The version is changed while the page is open, so each query must read the current value. 4
    // switches on neither check, 5 the lock check, 7 both.
    for (const Case& c : {Case{"5", "true", "false"}, Case{"7", "true", "true"}, Case{"4", "false", "false"}}) {
        SCOPED_TRACE(c.version);
        SetFunctionVersion(c.version);
        EXPECT_EQ(Call({"getIsLockUser"}), c.lock);
        EXPECT_EQ(Call({"getLoginCheck"}), c.login);
    }
}

TEST_F(KvAdminConsoleTest, OnlyTheTopStripShortOfTheCornerStartsADrag) {
    // The browser's child window covers the frame and receives the mouse messages, so the drag has
    // to be started from it. The tests send no coordinates with the messages; the position is
    // taken from the cursor, which is why it is set before each one.
    HWND child = console_->m_hBrowserChildWnd;
    ASSERT_TRUE(child);
    RECT r{};
    GetWindowRect(child, &r);
    // 20 px below the top, 10 px from the right edge: the buttons.
    Win32Model::SetCursorPosition(POINT{r.left + 740 - 10, r.top + 20});
    SendMessageW(child, WM_LBUTTONDOWN, 0, 0);
    // Mouse capture is the sign of a drag: the child takes it when one starts and releases it on
    // button up.
    EXPECT_NE(GetCapture(), child);
    // Below the strip: no drag either.
    Win32Model::SetCursorPosition(POINT{r.left + 50, r.top + 40});
    SendMessageW(child, WM_LBUTTONDOWN, 0, 0);
    EXPECT_NE(GetCapture(), child);
    // In the strip: the frame follows the mouse.
    Win32Model::SetCursorPosition(POINT{r.left + 50, r.top + 10});
    SendMessageW(child, WM_LBUTTONDOWN, 0, 0);
    EXPECT_EQ(GetCapture(), child);
    RECT before{};
    GetWindowRect(frame_, &before);
    Win32Model::SetCursorPosition(POINT{r.left + 80, r.top + 15});
    SendMessageW(child, WM_MOUSEMOVE, 0, 0);
    SendMessageW(child, WM_LBUTTONUP, 0, 0);
    EXPECT_NE(GetCapture(), child);
    RECT after{};
    GetWindowRect(frame_, &after);
    // The cursor went from (50, 10) to (80, 15) relative to the window, and the frame must move by
    // the same 30 and 5 pixels.
    EXPECT_EQ(after.left - before.left, 30);
    EXPECT_EQ(after.top - before.top, 5);
}

}  // namespace
