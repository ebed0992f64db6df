// The OA type groups, the OA message manager and its read receipts: a real
// store in a temporary data root, hooks recorded through real registrations,
// a recording main callback, and prosody on loopback for the receipts.
#include <gtest/gtest.h>

#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MainPanelWnd.h"
#include "NoticeMsg.h"
#include "OaMsgManage.h"
#include "OaTypeGroups.h"
#include "ProsodyFixture.h"
#include "Wirelink.h"
#include "WirelinkTestSupport.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

const std::string kDataHome = UseTemporaryDataHome();

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// ---- What the hooks and the main callback saw -------------------------------------

struct Seen {
    std::string name;
    std::string text;
    std::string id;      // server_oa_msg: the data text; hook_oa_msg: the record's id
    std::string status;  // hook_oa_msg: the record's status
    std::string ext1;
};

class Recorder {
public:
    static Recorder& Get() {
        static Recorder* r = new Recorder();
        return *r;
    }
    void Install() {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_installed) return;
        m_installed = true;
        for (const char* name : {"hook_paly_sound", "server_oa_msg", "hook_oa_msg", "hook_open_url_link"})
            hook_RegMsgCall(name, &Recorder::Hook, this);
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m_lock);
        m_seen.clear();
    }
    std::vector<Seen> Take() {
        std::lock_guard<std::mutex> g(m_lock);
        return std::move(m_seen);
    }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const Seen& s : Take()) names.push_back(s.name + ":" + s.text);
        return names;
    }
    void Add(Seen s) {
        std::lock_guard<std::mutex> g(m_lock);
        m_seen.push_back(std::move(s));
    }

private:
    static int Hook(void* user, std::string name, std::string text, void* data) {
        Seen s{name, text, "", "", ""};
        if ((name == "server_oa_msg" || name == "hook_open_url_link") && data) s.id = static_cast<const char*>(data);
        if (name == "hook_oa_msg" && data) {
            const COaMsg* m = static_cast<const COaMsg*>(data);
            s.id = m->messageid;
            s.status = m->status;
            s.ext1 = m->ext1;
        }
        static_cast<Recorder*>(user)->Add(std::move(s));
        return 0;
    }

    std::mutex m_lock;
    bool m_installed = false;
    std::vector<Seen> m_seen;
};

int RecordingMainCallback(void* cmd, void* data, int n) {
    Recorder::Get().Add({"main", static_cast<const char*>(cmd),
                         data ? static_cast<const char*>(data) : "(null)", std::to_string(n), ""});
    return 0;
}

CAutoPtr<COaMsg> Oa(const std::string& id, const std::string& type, const std::string& status = "0") {
    CAutoPtr<COaMsg> m(new COaMsg());
    m->messageid = id;
    m->messagetype = type;
    m->status = status;
    m->content = "content " + id;
    m->createtime = "2024-01-02 03:04:05";
    return m;
}

// ---- One store, one main panel and one manager per test ----------------------------

class RoutingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A named zone, read once: without one glibc re-reads it at every
        // conversion under a lock the thread checker cannot see.
        if (!getenv("TZ")) setenv("TZ", "UTC", 1);
        tzset();
        mkdir((kDataHome + "/Vantro").c_str(), 0700);
        Recorder::Get().Install();
        db = NewStore();
        ASSERT_TRUE(db);
        UnLoadMainPanelWndManageObj();
        ASSERT_EQ(LoadMainPanelWndManageObj(&panel), 0);
        panel->SetDBObj(db.get());
        manager = new COaMsgManage();
        manager->SetDbInfo(db.get());
        Recorder::Get().Clear();
    }
    void TearDown() override {
        manager = CAutoPtr<COaMsgManage>();
        UnLoadMainPanelWndManageObj();
        db = CAutoPtr<COADatabase>();
    }

    // A store of a login of its own, held by count.
    static CAutoPtr<COADatabase> NewStore() {
        static std::atomic<int> n{0};
        COADatabase* raw = nullptr;
        LoadOADatabase("user" + std::to_string(++n) + "@localhost", &raw);
        return CAutoPtr<COADatabase>(raw);
    }

    std::string Setting() {
        std::string value = "(absent)";
        db->SelectUserSetValueWithKey(kOther3rdPartyMsgTypesKey, value);
        return value;
    }
    // A fresh main panel (an empty map) on the store, as at a login.
    void ReloadPanel() {
        UnLoadMainPanelWndManageObj();
        ASSERT_EQ(LoadMainPanelWndManageObj(&panel), 0);
        panel->SetDBObj(db.get());
    }

    CAutoPtr<COADatabase> db;
    CMainPanelWndDLL* panel = nullptr;
    CAutoPtr<COaMsgManage> manager;
};

TEST_F(RoutingTest, FactoryHandsOutOneObjectUntilItIsUnloaded) {
    CMainPanelWndDLL* again = nullptr;
    EXPECT_EQ(LoadMainPanelWndManageObj(&again), 0);
    EXPECT_EQ(again, panel);
    EXPECT_EQ(GetMainPanelObj().get(), panel);
    CAutoPtr<CMainPanelWndDLL> held = GetMainPanelObj();
    EXPECT_EQ(UnLoadMainPanelWndManageObj(), 0);
    EXPECT_FALSE(GetMainPanelObj());
    EXPECT_EQ(held->GetNorVikType("5"), "norviktype2");  // a holder keeps it alive
}

TEST_F(RoutingTest, LabelsAndLearnedCodes) {
    struct Case {
        std::string code;
        std::string label;
        std::string settingTail;  // "" = the setting stays as it was
        std::string listTail;     // "" = the list stays as it was
    };
    const Case cases[] = {
        {"5", "norviktype2", "", ""},
        {"1", "norviktype1", "", ""},
        {"40", "norviktype3", "", ""},
        {"17", "norviktype4", "", ""},
        {"u8", "norviktype4", "", ""},
        {"99999", "norviktype4", ",99999", ",99999"},
        {"abc", "norviktype4", ",abc", ",'abc'"},
        {"99999", "norviktype4", "", ""},  // learned once only
        {"-7", "norviktype4", ",-7", ",'-7'"},  // quoted: the store takes no sign bare
        {"a'b", "norviktype4", "", ""},
        {"1) OR (1", "norviktype4", "", ""},
        {std::string(40, 'x'), "norviktype4", "", ""},
        {"", "norviktype4", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + c.code);
        std::string settingBefore = Setting();
        std::string listBefore = GetOtherOaTypeList();
        EXPECT_EQ(panel->GetNorVikType(c.code), c.label);
        if (c.settingTail.empty()) {
            EXPECT_EQ(Setting(), settingBefore);
        } else {
            EXPECT_EQ(Setting(), (settingBefore == "(absent)" ? "" : settingBefore) + c.settingTail);
        }
        if (c.listTail.empty()) {
            EXPECT_EQ(GetOtherOaTypeList(), listBefore);
        } else {
            EXPECT_EQ(GetOtherOaTypeList(), listBefore + c.listTail);
        }
    }
    EXPECT_EQ(panel->GetOther3rdPartyMsgTypes(), ",99999,abc,-7");
    // The group-4 list still reads in the store, with every learned code.
    for (auto m : {Oa("h1", "99999"), Oa("h2", "abc"), Oa("h3", "-7"), Oa("h4", "a'b")})
        ASSERT_EQ(db->insertOaMsg(m, false), 0);
    EXPECT_EQ(db->GetOaMsgNoReadSizeByType(GetOtherOaTypeList()), 3);

    // The manager's groups: its own map, hostile codes never entered.
    EXPECT_EQ(manager->GroupLabelOf("5"), "norviktype2");
    EXPECT_EQ(manager->GroupLabelOf("34"), "norviktype1");
    EXPECT_EQ(manager->GroupLabelOf("3"), "norviktype3");
    EXPECT_EQ(manager->GroupLabelOf("941746"), "norviktype4");
    EXPECT_EQ(manager->GroupLabelOf("never-seen"), "norviktype4");
    EXPECT_EQ(manager->GroupLabelOf("a'b"), "norviktype4");
}

// The manager's type map keeps its contents across a logout, and a code
// looked up while no login filled it takes its group at the next login.
TEST_F(RoutingTest, TheTypeMapOutlivesALogout) {
    struct Case {
        const char* when;
        const char* code;
        const char* label;
    };
    CAutoPtr<COaMsgManage> fresh(new COaMsgManage());
    // Before any login: nothing is filled yet.
    EXPECT_EQ(fresh->GroupLabelOf("5"), "norviktype4");
    fresh->SetDbInfo(db.get());
    const Case cases[] = {
        {"first login", "5", "norviktype2"},     {"first login", "34", "norviktype1"},
        {"first login", "3", "norviktype3"},     {"first login", "learned-1", "norviktype4"},
        {"after logout", "5", "norviktype2"},    {"after logout", "34", "norviktype1"},
        {"after logout", "40", "norviktype3"},   {"after logout", "learned-2", "norviktype4"},
        {"next login", "5", "norviktype2"},      {"next login", "40", "norviktype3"},
        {"next login", "learned-1", "norviktype4"},
    };
    std::string phase = "first login";
    for (const Case& c : cases) {
        if (phase != c.when) {
            phase = c.when;
            if (phase == "after logout") fresh->logOut();
            if (phase == "next login") fresh->SetDbInfo(db.get());
        }
        EXPECT_EQ(fresh->GroupLabelOf(c.code), c.label) << c.when << ": " << c.code;
    }
    fresh->logOut();
}

TEST_F(RoutingTest, SettingIsSplitAtCommasAndUnsafePiecesAreSkipped) {
    const std::vector<std::string> fixed = {"1",  "10", "101", "11", "12", "13", "14", "15", "16",
                                            "17", "18", "19",  "2",  "20", "21", "22", "23", "24",
                                            "25", "26", "27",  "28", "29", "3",  "30", "31", "32",
                                            "33", "34", "35",  "36", "4",  "40", "41", "42", "5",
                                            "6",  "7",  "8",   "9",  "941746", "nc", "u8"};
    // Text before the first comma is not a code.
    panel->SetOther3rdPartyMsgTypes("9001");
    ReloadPanel();
    EXPECT_EQ(GetHistoryOaTypeCodes(), fixed);
    EXPECT_EQ(GetOtherOaTypeList().find("9001"), std::string::npos);

    panel->SetOther3rdPartyMsgTypes(",9001,9002,,a'b,x y,9003");
    ReloadPanel();
    std::vector<std::string> expected = fixed;
    for (const char* code : {"9001", "9002", "9003"}) expected.push_back(code);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(GetHistoryOaTypeCodes(), expected);
    EXPECT_NE(GetOtherOaTypeList().find(",9001,9002,9003"), std::string::npos);
    EXPECT_EQ(GetOtherOaTypeList().find("a'b"), std::string::npos);

    // Known from the setting: nothing more is learned or written.
    EXPECT_EQ(panel->GetNorVikType("9002"), "norviktype4");
    EXPECT_EQ(Setting(), ",9001,9002,,a'b,x y,9003");
    // A relogin on the same panel appends nothing twice.
    std::string list = GetOtherOaTypeList();
    panel->SetDBObj(db.get());
    EXPECT_EQ(GetOtherOaTypeList(), list);

    // The manager reads the same setting through the panel.
    CAutoPtr<COaMsgManage> fresh(new COaMsgManage());
    fresh->SetDbInfo(db.get());
    EXPECT_EQ(fresh->GroupLabelOf("9003"), "norviktype4");
    EXPECT_EQ(fresh->GroupLabelOf("7"), "norviktype3");
}

TEST_F(RoutingTest, GroupFourCountsAndListsThroughTheStore) {
    for (auto m : {Oa("g1", "u8"), Oa("g2", "17"), Oa("g3", "erp"), Oa("g4", "5"), Oa("g5", "nc", "1")})
        ASSERT_EQ(db->insertOaMsg(m, false), 0);
    EXPECT_EQ(db->GetOaMsgNoReadSizeByType(GetOtherOaTypeList()), 2);

    EXPECT_EQ(panel->GetNorVikType("erp"), "norviktype4");
    const std::string group4 = GetOtherOaTypeList();
    EXPECT_TRUE(EndsWith(group4, ",'erp'")) << group4;
    EXPECT_EQ(db->GetOaMsgNoReadSizeByType(group4), 3);
    OaMsgList list;
    EXPECT_EQ(db->SelectOaMsgByType(list, group4, ""), 0);
    std::set<std::string> ids;
    for (const auto& m : list) ids.insert(m->messageid);
    EXPECT_EQ(ids, (std::set<std::string>{"g1", "g2", "g3", "g5"}));
    OaMsgList unread;
    EXPECT_EQ(db->GetUnReadOaMsgWhereMsgType(unread, group4), 0);
    EXPECT_EQ(unread.size(), 3u);
}

TEST_F(RoutingTest, SaveOaMessageStoresOnceAndAnnounces) {
    Recorder& rec = Recorder::Get();
    manager->SaveOaMessage(Oa("s1", "5"), true);
    std::vector<Seen> seen = rec.Take();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name + ":" + seen[0].text, "hook_paly_sound:oamsg");
    EXPECT_EQ(seen[1].name + ":" + seen[1].text, "hook_oa_msg:Add");
    EXPECT_EQ(seen[1].id, "s1");
    EXPECT_EQ(db->GetMsgById("s1", false)->status, "0");

    // Again, unread: the first sound only.
    manager->SaveOaMessage(Oa("s1", "5", "0"), true);
    EXPECT_EQ(rec.Names(), std::vector<std::string>{"hook_paly_sound:oamsg"});
    EXPECT_EQ(db->GetMsgById("s1", false)->status, "0");

    // Again, read on the server: marked read, announced, a second sound.
    manager->SaveOaMessage(Oa("s1", "5", "1"), true);
    seen = rec.Take();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "hook_paly_sound");
    EXPECT_EQ(seen[1].name + ":" + seen[1].text + ":" + seen[1].id, "server_oa_msg:server_read:s1");
    EXPECT_EQ(seen[2].name + ":" + seen[2].text, "hook_paly_sound:oamsg");
    EXPECT_EQ(db->GetMsgById("s1", false)->status, "1");

    // ext1 "1": stored with an empty ext1, no "Add".
    CAutoPtr<COaMsg> quiet = Oa("s2", "17");
    quiet->ext1 = "1";
    manager->SaveOaMessage(quiet, true);
    EXPECT_EQ(rec.Names(), std::vector<std::string>{"hook_paly_sound:oamsg"});
    EXPECT_EQ(db->GetMsgById("s2", false)->messageid, "s2");
    EXPECT_EQ(db->GetMsgById("s2", false)->ext1, "");

    // A notice raises "Add" exactly when its flag is set, ext1 or not.
    for (bool flag : {false, true}) {
        SCOPED_TRACE(flag);
        CAutoPtr<COaMsg> notice = Oa(flag ? "n1" : "n0", "941745");
        notice->notify = flag;
        notice->ext1 = flag ? "1" : "";
        manager->SaveOaMessage(notice, true);
        std::vector<std::string> expected = {"hook_paly_sound:oamsg"};
        if (flag) expected.push_back("hook_oa_msg:Add");
        EXPECT_EQ(rec.Names(), expected);
    }

    // Without a store (after logout) nothing is stored or announced.
    manager->logOut();
    manager->SaveOaMessage(Oa("s3", "5"), true);
    EXPECT_EQ(rec.Names(), std::vector<std::string>{"hook_paly_sound:oamsg"});
    EXPECT_EQ(db->GetMsgById("s3", false)->messageid, "");
}

TEST_F(RoutingTest, HooksActOnceRegisteredAndOpenLinkReachesTheMainCallback) {
    Recorder& rec = Recorder::Get();
    manager->LoginOK();
    manager->LoginOK();  // once only
    manager->SetMainCallbackFunc(RecordingMainCallback);

    // A withdrawn notice: "NoticeCancel" with status "2", nothing stored.
    NoticeMsg notice;
    notice.id = "notice-1";
    notice.title = "Canteen closed";
    notice.use = "2";
    notice.notify = true;
    EXPECT_EQ(hook_RunHookMsg("notice_msg", "", &notice), 1);  // registered once
    std::vector<Seen> seen = rec.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name + ":" + seen[0].text, "hook_oa_msg:NoticeCancel");
    EXPECT_EQ(seen[0].id, "notice-1");
    EXPECT_EQ(seen[0].status, "2");

    // In use: not stored again; "Add" by the notice's flag.
    notice.use = "0";
    for (bool flag : {true, false}) {
        notice.notify = flag;
        hook_RunHookMsg("notice_msg", "", &notice);
        std::vector<std::string> expected = {"hook_paly_sound:oamsg"};
        if (flag) expected.push_back("hook_oa_msg:Add");
        EXPECT_EQ(rec.Names(), expected);
    }
    EXPECT_EQ(db->GetMsgById("notice-1", false)->messageid, "");

    // With a text or without data: nothing.
    hook_RunHookMsg("notice_msg", "text", &notice);
    hook_RunHookMsg("notice_msg", "", nullptr);
    hook_RunHookMsg("hook_open_oa_msg", "m", nullptr);
    EXPECT_TRUE(rec.Take().empty());

    char link[] = "https://oa.example.com/flow?id=7";
    hook_RunHookMsg("hook_open_oa_msg", "m", link);
    manager->OpenLink("unused", "https://oa.example.com/direct");
    seen = rec.Take();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text + " " + seen[0].id + " " + seen[0].status,
              "opend_q7_msg https://oa.example.com/flow?id=7 0");
    EXPECT_EQ(seen[1].id, "https://oa.example.com/direct");

    // Gone with the manager.
    manager = CAutoPtr<COaMsgManage>();
    EXPECT_EQ(hook_RunHookMsg("hook_open_oa_msg", "m", link), 0);
}

TEST_F(RoutingTest, AnUnknownCodeIsLearnedOnceUnderManyThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (ready < 6) std::this_thread::yield();
            if (i % 2)
                EXPECT_EQ(panel->GetNorVikType("777001"), "norviktype4");
            else
                EXPECT_EQ(manager->GroupLabelOf("777001"), "norviktype4");
            manager->SaveOaMessage(Oa("t" + std::to_string(i), "777002"), true);
            EXPECT_EQ(panel->GetNorVikType("777002"), "norviktype4");
        });
    }
    for (auto& t : threads) t.join();
    // Each code learned once; which thread learned first decides the order.
    const std::string learned = Setting();
    EXPECT_TRUE(learned == ",777001,777002" || learned == ",777002,777001") << learned;
    const std::string list = GetOtherOaTypeList();
    EXPECT_TRUE(EndsWith(list, learned)) << list;
    EXPECT_EQ(db->GetOaMsgNoReadSizeByType(list), 6);
}

// ---- Read receipts against prosody -------------------------------------------------

class Collect : public gloox::TagHandler {
public:
    void handleTag(gloox::Tag* tag) override { root.reset(tag->clone()); }
    std::unique_ptr<gloox::Tag> root;
};

class ReceiptTest : public RoutingTest {
protected:
    static void SetUpTestSuite() {
        s_server = new ProsodyServer();
        ASSERT_TRUE(s_server->AddUser("alice", "secret"));
        ASSERT_TRUE(s_server->AddUser("observer", "secret"));
        ASSERT_TRUE(s_server->Start()) << s_server->error();
        LinkRecorder::Get().Install();
        LinkRecorder::Get().Clear();
        UseTestTiming(nullptr);
        WirelinkTlsSettings tls;
        tls.allowPlainText = true;  // loopback server without certificate
        wirelink_setTlsSettings(tls);
        ConfigureSession(s_server->port(), "alice@localhost", "alice", "", "secret", "2");
        ASSERT_EQ(wirelink_start(), 0);
        ASSERT_TRUE(LinkRecorder::Get().WaitFor("callback", "ok")) << LinkRecorder::Get().Describe();
        s_observer = new TestPeer("observer", "secret", s_server->port());
        ASSERT_TRUE(s_observer->Login());
    }
    static void TearDownTestSuite() {
        wirelink_stop();
        delete s_observer;
        s_observer = nullptr;
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        RoutingTest::SetUp();
        ASSERT_NE(s_observer, nullptr);
        Recorded(true);
    }

    // The receipts alice sent, as recorded by the server.
    static std::vector<std::unique_ptr<gloox::Tag>> Recorded(bool clear) {
        static int n = 0;
        const std::string id = "rec" + std::to_string(++n);
        std::string xml = s_observer->Request("<iq type='get' id='" + id +
                                                  "' to='localhost'><oamsg xmlns='urn:vantro:test' user='alice'" +
                                                  (clear ? " clear='1'" : "") + "/></iq>",
                                              id);
        Collect collect;
        gloox::Parser parser(&collect);
        parser.feed(xml);
        std::vector<std::unique_ptr<gloox::Tag>> out;
        if (!collect.root || !collect.root->findChild("oamsg")) return out;
        for (const gloox::Tag* iq : collect.root->findChild("oamsg")->children())
            out.emplace_back(iq->clone());
        return out;
    }
    // Waits for count receipts, takes them and checks the form of each; their
    // id texts.
    static std::vector<std::string> TakeReceipts(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (Recorded(false).size() < count && std::chrono::steady_clock::now() < deadline)
            s_observer->Pump(20);
        std::vector<std::string> texts;
        for (const auto& iq : Recorded(true)) {
            EXPECT_EQ(iq->findAttribute("type"), "set");
            EXPECT_FALSE(iq->findAttribute("id").empty());
            EXPECT_FALSE(iq->hasAttribute("to"));
            const gloox::Tag* query = iq->findChild("query");
            const gloox::Tag* org = query ? query->findChild("organization") : nullptr;
            const gloox::Tag* msgid = org ? org->findChild("msgid") : nullptr;
            EXPECT_TRUE(msgid) << iq->xml();
            if (!msgid) continue;
            EXPECT_EQ(query->xmlns(), "jabber:iq:norvik:oamsg");
            EXPECT_EQ(org->xmlns(), "jabber:iq:norvik:oamsg:readmsg");
            texts.push_back(msgid->cdata());
        }
        return texts;
    }
    // Proves that nothing went before: a marker is the only receipt.
    void ExpectNothingSent() {
        static int n = 0;
        std::string marker = "marker" + std::to_string(++n);
        manager->SetOaMsgIdIsReadSendServer(marker);
        EXPECT_EQ(TakeReceipts(1), std::vector<std::string>{marker});
    }

    static ProsodyServer* s_server;
    static TestPeer* s_observer;
};

ProsodyServer* ReceiptTest::s_server = nullptr;
TestPeer* ReceiptTest::s_observer = nullptr;

TEST_F(ReceiptTest, IdsGoInOneReceipt) {
    manager->SetOaMsgIdIsReadSendServer(std::list<std::string>{"a1", "a2", "a3"});
    EXPECT_EQ(TakeReceipts(1), std::vector<std::string>{"a1,a2,a3"});

    manager->SetOaMsgIdIsReadSendServer(std::list<std::string>{});
    manager->SetOaMsgIdIsReadSendServer(std::string());
    ExpectNothingSent();

    // Read elsewhere: marked read in the store and reported.
    ASSERT_EQ(db->insertOaMsg(Oa("r1", "5"), false), 0);
    manager->LoginOK();
    hook_RunHookMsg("hook_read_oa_msg", "r1", nullptr);
    EXPECT_EQ(db->GetMsgById("r1", false)->status, "1");
    EXPECT_EQ(TakeReceipts(1), std::vector<std::string>{"r1"});
}

TEST_F(ReceiptTest, TypeReceiptNamesTheUnreadMessagesOfThoseTypesOnly) {
    for (auto m : {Oa("b1", "u8"), Oa("b2", "17"), Oa("b3", "5"), Oa("b4", "17", "1"), Oa("b5", "941746")})
        ASSERT_EQ(db->insertOaMsg(m, false), 0);
    manager->SetOaMsgTypeIsReadSendServer(GetOtherOaTypeList());
    std::vector<std::string> texts = TakeReceipts(1);
    ASSERT_EQ(texts.size(), 1u);
    std::vector<std::string> ids;
    size_t start = 0;
    for (size_t comma; (comma = texts[0].find(',', start)) != std::string::npos; start = comma + 1)
        ids.push_back(texts[0].substr(start, comma - start));
    ids.push_back(texts[0].substr(start));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"b1", "b2", "b5"}));

    // None unread of these types: nothing goes.
    manager->SetOaMsgTypeIsReadSendServer("6,29,11,30,14");
    ExpectNothingSent();
}

// Opening from the main panel: the link always goes to the main program; a
// pushed message's own link to the hook; only an unread pushed message
// sends a receipt; any unread one is marked read and its entry cleared.
TEST_F(ReceiptTest, OpeningFromThePanelSendsTheReceiptOfAnUnreadPushedMessageOnly) {
    CAutoPtr<COaMsg> pushed = Oa("k1", "941746");
    pushed->messagelink = "https://cloud.example.com/push/1";
    CAutoPtr<COaMsg> pushedRead = Oa("k2", "941746", "1");
    pushedRead->messagelink = "https://cloud.example.com/push/2";
    for (auto m : {pushed, pushedRead, Oa("k3", "5"), Oa("k4", "5", "1")}) ASSERT_EQ(db->insertOaMsg(m, false), 0);
    panel->SetMainCallbackFunc(&RecordingMainCallback);
    Recorder& rec = Recorder::Get();
    rec.Clear();

    struct Case {
        const char* id;
        const char* link;
        std::vector<std::string> seen;  // hooks and commands, in order
        bool receipt;
        const char* statusAfter;
    } cases[] = {
        {"k4", "http://oa/4", {"main:opend_q7_msg=http://oa/4"}, false, "1"},
        {"k2", "", {"hook_open_url_link:=https://cloud.example.com/push/2"}, false, "1"},
        {"k3", "http://oa/3", {"main:opend_q7_msg=http://oa/3"}, false, "1"},
        {"k1",
         "http://oa/1",
         {"main:opend_q7_msg=http://oa/1", "hook_open_url_link:=https://cloud.example.com/push/1"},
         true,
         "1"},
        {"missing", "", {}, false, nullptr},
    };
    for (const Case& c : cases) {
        panel->OpenOAMsgLink(c.id, c.link);
        std::vector<std::string> seen;
        // The counts the store's changes bring the tray (blink and tip)
        // come when the panel's worker reads them: not looked at here.
        for (const Seen& s : rec.Take())
            if (s.text != "iconflash" && s.text != "msg_num_change") seen.push_back(s.name + ":" + s.text + "=" + s.id);
        EXPECT_EQ(seen, c.seen) << c.id;
        if (c.statusAfter) {
            EXPECT_EQ(db->GetMsgById(c.id, false)->status, c.statusAfter) << c.id;
        }
        if (c.receipt)
            EXPECT_EQ(TakeReceipts(1), std::vector<std::string>{c.id});
        else
            ExpectNothingSent();
    }
}

// A mail's link is the local path of its content: opened from the panel
// (a mail found by search) it goes to the mail reader, never to the OA
// address; the reader's way back without a link marks it read.
int MailOpenCallback(void* cmd, void* data, int n) {
    const std::string name = static_cast<const char*>(cmd);
    std::string text = "(null)";
    if (name == "open_mail_content" && data) text = static_cast<ThreadParam*>(data)->arg1;
    else if (data) text = static_cast<const char*>(data);
    Recorder::Get().Add({"main", name, text, std::to_string(n), ""});
    return 0;
}

TEST_F(ReceiptTest, AMailOpenedWithItsLinkGoesToTheMailReaderNotTheOaAddress) {
    CAutoPtr<COaMsg> mail = Oa("EM_7", "745819");
    mail->messagelink = "/home/alice/.local/share/Vantro/alice/mail/7.eml";
    ASSERT_EQ(db->insertOaMsg(mail, false), 0);
    panel->SetMainCallbackFunc(&MailOpenCallback);
    Recorder& rec = Recorder::Get();
    rec.Clear();

    panel->OpenOAMsgLink("EM_7", mail->messagelink);
    std::vector<std::string> seen;
    // The counts and the flash follow the store when the panel's worker
    // reads it, which may fall in here: not looked at.
    for (const Seen& s : rec.Take())
        if (s.text != "iconflash" && s.text != "msg_num_change") seen.push_back(s.name + ":" + s.text + "=" + s.id);
    EXPECT_EQ(seen, std::vector<std::string>{"main:open_mail_content=EM_7"});
    EXPECT_EQ(db->GetMsgById("EM_7", false)->status, "0");

    panel->OpenOAMsgLink("EM_7", "");
    rec.Take();
    EXPECT_EQ(db->GetMsgById("EM_7", false)->status, "1");
    ExpectNothingSent();
}

}  // namespace
