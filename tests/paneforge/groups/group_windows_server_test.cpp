// The group windows against a real group service: the program's creators on
// the headless engine, the group client logged in to prosody with the group
// component, the photo service on the host and Filecourier uploading to the
// HTTP test server. Every answer a dialog shows comes from the server.
#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include "GroupManager.h"
#include "GroupWnd.h"
#include "HttpFixture.h"
#include "OrgPagesEnv.h"
#include "ProsodyFixture.h"
#include "TransferManage.h"
#include "WarnMessage.h"
#include "WirelinkTestSupport.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace orgpages;

namespace {

const char* const kAlice = "alice@localhost";
const char* const kComponent = "group.localhost";

std::string G(const std::string& id) { return id + "@group.localhost"; }

// Guards the four variables below. Page scripts, the client's callback and the nickname hook write
// them while a test body polls them, so take it for a read as well. It is not recursive: don't
// call into the program while holding it.
std::mutex g_lock;
std::string g_boxAnswer = "ok";  // "ok" or "close"
// Counts the scripts that gave a box its text, so a test can tell how many questions the user was
// asked. SetUp puts it back to 0.
int g_boxes = 0;
std::vector<std::pair<std::string, std::string>> g_clientCalls;  // the client's main callback: name, text
// SetUp doesn't clear this list. That does no harm because Barrier uses a new group name each
// time, so an old entry can't match.
std::vector<std::string> g_nickAnswers;                           // groups of "group_update_nick"

// Plays the user in front of a message box: reports the page as loaded, then answers each script
// it receives with g_boxAnswer, so a box never waits for a click.
struct TipPage : CefHeadless::ScriptedPage {
    void OnLoad(CefHeadless::PageScope& page) override { page.CallEntry({"loadComplete"}); }
    void OnScript(CefHeadless::PageScope& page, const std::string& code) override {
        CefHeadless::ScriptedPage::OnScript(page, code);
        std::string answer;
        {
            // The answer is copied inside this block and the lock released before setResult,
            // because the program code run by that call may come back to a function that takes
            // g_lock.
            std::lock_guard<std::mutex> g(g_lock);
            answer = g_boxAnswer;
            if (code.find("JyToTipObj_setNewTip") != std::string::npos) ++g_boxes;
        }
        page.CallEntry({"setResult", answer});
    }
};

struct DialogPage : CefHeadless::ScriptedPage {};

// The main program's side of the group client: "up_group_photo" goes to
// Filecourier, whose reports go back to the client.
CTransferManage* g_transfers = nullptr;
// Borrowed pointers to the fixture's objects. SetUp sets them once the objects are configured, and
// TearDown clears them before the objects go, so the callbacks below must test them for null.
CGroupManage* g_client = nullptr;

// The type behind data depends on the command: a transfer record for "up_group_photo", a group for
// the two item commands, a C string for "self_exit_group". Other commands are recorded with an
// empty text and their data is left alone.
int ClientMainCallback(void* command, void* data, int) {
    std::string name = static_cast<const char*>(command);
    std::string text;
    if (name == "up_group_photo" && data) {
        CAutoPtr<CTransInfo> record(static_cast<CTransInfo*>(data));
        text = record->m_strFileName;
        if (g_transfers) g_transfers->StartUpLoad(record);
    } else if ((name == "update_item" || name == "delete_item") && data) {
        text = static_cast<CGroupInfo*>(data)->groupID;
    } else if (name == "self_exit_group" && data) {
        text = static_cast<const char*>(data);
    }
    // Locked only now, after StartUpLoad has returned. A transfer report raised during that call
    // leads through TransferCallback into the group client, which may call this function again;
    // with the lock already held that would deadlock.
    std::lock_guard<std::mutex> g(g_lock);
    g_clientCalls.emplace_back(name, text);
    return 0;
}

// Closes the upload circle: the client's "up_group_photo" starts a transfer, and the transfer's
// reports return to the client here. Reports that come after TearDown has cleared g_client are
// dropped.
int TransferCallback(const char* kind, void* info, int code) {
    if (g_client) g_client->PhotoTransCallbackFunc(kind, static_cast<CTransInfo*>(info), code);
    return 0;
}

// Records the group named by a nickname answer; Barrier waits for its own group to appear here. A
// null data is kept as an empty string.
int NickHook(void*, std::string, std::string, void* data) {
    std::lock_guard<std::mutex> g(g_lock);
    g_nickAnswers.push_back(data ? static_cast<const char*>(data) : "");
    return 0;
}

// Returns the texts of one command in the order they were recorded, as a copy, so the caller can
// compare them without the lock.
std::vector<std::string> ClientCalls(const std::string& name) {
    std::lock_guard<std::mutex> g(g_lock);
    std::vector<std::string> out;
    for (auto& c : g_clientCalls)
        if (c.first == name) out.push_back(c.second);
    return out;
}

struct TagKeeper : gloox::TagHandler {
    // Holds a clone, since the tag passed to the handler belongs to the parser and would not
    // outlive it.
    std::unique_ptr<gloox::Tag> tag;
    void handleTag(gloox::Tag* t) override { tag.reset(t->clone()); }
};
// Gives the parsed element, or null when the text holds no complete one; callers test for null
// before they look for children.
std::unique_ptr<gloox::Tag> ParseXml(const std::string& xml) {
    TagKeeper keeper;
    gloox::Parser parser(&keeper);
    // feed() takes a non-const reference, so the const argument needs a copy.
    std::string copy = xml;
    parser.feed(copy);
    // The move must be written out: keeper.tag is a member, not a local variable, so the return
    // would otherwise try to copy a unique_ptr.
    return std::move(keeper.tag);
}

// One request the server received: where it went, its namespace and query.
struct Received {
    std::string to, ns;
    std::unique_ptr<gloox::Tag> iq;
    // Null when the request has no query child. The pointer belongs to iq and is valid only as
    // long as this object keeps it.
    const gloox::Tag* Query() const { return iq->findChild("query"); }
    std::vector<std::string> Members() const {
        std::vector<std::string> out;
        const gloox::Tag* q = Query();
        const gloox::Tag* info = q ? q->findChild("group_info") : nullptr;
        const gloox::Tag* list = q ? q->findChild("group_members") : nullptr;
        // The member list may stand directly under the query or inside group_info; the direct one
        // wins. A request with neither, such as a dissolve, gives an empty vector.
        if (!list && info) list = info->findChild("group_members");
        if (list)
            for (const gloox::Tag* m : list->children()) out.push_back(m->cdata());
        return out;
    }
    // "<absent>" keeps a missing element apart from an empty one. The save test relies on it: for
    // a group without a photo it expects group_photo to be sent with empty text, not left out.
    std::string InfoText(const std::string& name) const {
        const gloox::Tag* info = Query() ? Query()->findChild("group_info") : nullptr;
        const gloox::Tag* child = info ? info->findChild(name) : nullptr;
        return child ? child->cdata() : "<absent>";
    }
};

// Servers, the logged-in connection and the second user are shared by the whole suite, as starting
// them is slow work; store contents, client, transfer manager and windows are made anew for each
// test. Server state therefore has to be reset in SetUp. Control requests travel over the second
// user's connection, so they don't mix with the traffic of the client under test.
class GroupWindowsServerTest : public OrgPagesTest {
protected:
    static void SetUpTestSuite() {
        // The own address and the data home are set before anything of the program starts.
        g_ownJid = kAlice;
        UseTemporaryDataHome();
        ProsodyServer::Options o;
        o.components = {{kComponent, {"vantro_chat", "vantro_group"}}};
        o.hostModules = {"vantro_photo"};
        s_server = new ProsodyServer(o);
        for (const char* user : {"alice", "mallory"}) ASSERT_TRUE(s_server->AddUser(user, "secret"));
        ASSERT_TRUE(s_server->Start()) << s_server->error();
        UseTestTiming(nullptr);
        // The session runs to the local server without TLS, which has to be allowed before the
        // connection is started.
        WirelinkTlsSettings tls;
        tls.allowPlainText = true;
        wirelink_setTlsSettings(tls);
        // Installed before wirelink_start, so that the "ok" awaited below can't come before anyone
        // records it.
        LinkRecorder::Get().Install();
        ConfigureSession(s_server->port(), kAlice, "alice", "", "secret", "2");
        ASSERT_EQ(0, wirelink_start());
        ASSERT_TRUE(LinkRecorder::Get().WaitFor("callback", "ok"));
        s_peer = new TestPeer("mallory", "secret", s_server->port());
        ASSERT_TRUE(s_peer->Login());
        s_http = new HttpTestServer();
        ASSERT_TRUE(s_http->Start()) << s_http->error();
        // The slot is kept because the hook can only be taken out again by name and slot.
        s_nickSlot = hook_RegMsgCall("group_update_nick", &NickHook, nullptr);
    }
    static void TearDownTestSuite() {
        // The slot is still -1 when the set-up stopped at an earlier assertion; nothing was
        // registered then.
        if (s_nickSlot >= 0) hook_UnRegMsg("group_update_nick", s_nickSlot);
        // The peer and the client's connection are closed before the servers they talk to are
        // deleted.
        delete s_peer;
        s_peer = nullptr;
        wirelink_stop();
        delete s_http;
        s_http = nullptr;
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override {
        OrgPagesTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so the failure has
        // to be checked here before its members are used.
        if (HasFatalFailure()) return;
        // The pages are registered before the Load... calls below create the windows that open
        // them. The paths contain this test's program directory, hence the registration for each
        // test.
        for (const char* page : {"creat_new_group.html", "jy_group_set.html"})
            CefHeadless::RegisterPage("file://" + programDir_ + "/html/" + page,
                                      [] { return std::make_unique<DialogPage>(); });
        CefHeadless::RegisterPage("file://" + programDir_ + "/html/norvik_tooltip.html",
                                  [] { return std::make_unique<TipPage>(); });
        Win32Model::SetScreenSize(1920, 1080);
        SetCreateWarnMessageCallback(CreateWarnMessageWnd);
        CGroupMainWnd::SetJoinedGroupsWait(0);
        {
            std::lock_guard<std::mutex> g(g_lock);
            g_boxAnswer = "ok";
            g_boxes = 0;
            g_clientCalls.clear();
        }
        // Clears what the previous test left in the group component. The wait for "result" also
        // shows that the component answers before the test begins.
        ASSERT_NE(std::string::npos, Ctl("action='reset'").find("result"));
        ASSERT_TRUE(s_http->Clear());
        PhotoCtl("action='clear'");
        // The photo service builds its upload addresses on this base: for a file id "gphoto1" the
        // upload goes to /up/gphoto1 on the HTTP test server.
        PhotoCtl("action='base' url='" + s_http->Url("/up") + "'");
        std::filesystem::create_directories(tmp_ / "data" / "Vantro" / "photo");

        // The directory: the user's own profile and two colleagues.
        CAutoPtr<CSelfInfo> self = new CSelfInfo();
        self->jid = kAlice;
        self->name = "Alice";
        self->orgAccountid = "U";
        self->departmentid = "D1";
        self->posttype = "Main";
        ASSERT_EQ(store_->insertMyInfo(self.get()), 0);
        Member(kAlice, "Alice", "D1");
        // These directory names matter later: the server hands out bob and carol without a name,
        // and the member editor then shows "Bob" and "Carol" from here.
        Member("bob@localhost", "Bob", "D1");
        Member("carol@localhost", "Carol", "D1");

        groups_ = LoadGroupManage();
        // Callback, store and photo address are given to the client before loginOK, so work it
        // starts at login finds them in place.
        groups_->SetMainCallbackFunc(&ClientMainCallback);
        groups_->SetDBObj(store_.get());
        store_->SetPhotoHttpTopUrl(s_http->Url(""));
        groups_->loginOK(kAlice);
        transfers_ = new CTransferManage();
        transfers_->SetCallBackFun(&TransferCallback);
        transfers_->SetSelfJid(kAlice);
        transfers_->SetTransferWaits(0, 0);
        // Set only now that both objects are configured; until here the two callbacks ignore
        // transfers.
        g_client = groups_.get();
        g_transfers = transfers_.get();

        panel_->SetManageObj(OrgReader().get(), groups_.get());
        Login();
        Settle();
        CCreateGroupWnd* c = nullptr;
        // The Load functions return the window through a raw pointer; the CAutoPtr member then
        // holds a reference for the length of the test.
        LoadCreateGroupWndObj(&c);
        create_ = c;
        CUpdateGroupWnd* i = nullptr;
        LoadUpdateGroupWndObj(&i);
        info_ = i;
        CUpdateGroupMemberWnd* m = nullptr;
        // The ordinary and the temporary-member editor are two windows of one class, so m serves
        // for both calls.
        LoadUpdateGroupMemberObj(&m);
        member_ = m;
        LoadUpdateGroupTempMemberObj(&m);
        temp_ = m;
        ASSERT_TRUE(create_->m_hWnd && info_->m_hWnd && member_->m_hWnd && temp_->m_hWnd);
    }
    void TearDown() override {
        // Answers still on their way arrive before anything goes.
        if (groups_) Barrier();
        // Each global is cleared before its object is released, so a callback that still arrives
        // finds null and not a dead object.
        g_transfers = nullptr;
        transfers_ = nullptr;
        g_client = nullptr;
        if (groups_) groups_->Logout();
        // The fixture's own references go first, so ReleaseGroupWnds can let go of the last ones.
        create_ = nullptr;
        info_ = nullptr;
        member_ = nullptr;
        temp_ = nullptr;
        ReleaseGroupWnds();
        groups_ = nullptr;
        SetCreateWarnMessageCallback(nullptr);
        // The create test ends with group_power at "0". This value lives outside the fixture and
        // would otherwise carry over into the next test.
        wirelink_setServerInfo("group_power", "");
        OrgPagesTest::TearDown();
    }

    // ---- the server
    static std::string Ctl(const std::string& attrs, const std::string& type = "set") {
        // Each request gets its own id ("gctl1", "gctl2", ...), by which Request picks out the
        // matching answer. The attributes go into the XML as they are, so values must not contain
        // quotes or markup. The result is the answer's XML text.
        static int n = 0;
        std::string id = "gctl" + std::to_string(++n);
        return s_peer->Request("<iq type='" + type + "' to='" + kComponent + "' id='" + id +
                                   "'><groupctl xmlns='urn:vantro:test' " + attrs + "/></iq>",
                               id);
    }
    static std::string PhotoCtl(const std::string& attrs, const std::string& type = "set") {
        // A separate prefix keeps these ids apart from those of Ctl, since both use the same
        // connection.
        static int n = 0;
        std::string id = "pctl" + std::to_string(++n);
        return s_peer->Request("<iq type='" + type + "' to='localhost' id='" + id +
                                   "'><photoctl xmlns='urn:vantro:test' " + attrs + "/></iq>",
                               id);
    }
    // Requests the group component received (of one namespace, or all) since
    // the last reset.
    static std::vector<Received> ServerLog(const std::string& ns = "") {
        // The log comes back as one answer with the logged requests as children. If there is no
        // log element the result is empty, so a test should assert a count and not just loop over
        // it.
        std::unique_ptr<gloox::Tag> answer = ParseXml(Ctl("action='log'", "get"));
        std::vector<Received> out;
        const gloox::Tag* log = answer ? answer->findChild("log") : nullptr;
        if (!log) return out;
        for (const gloox::Tag* iq : log->children()) {
            const gloox::Tag* q = iq->findChild("query");
            // The request is cloned because the parsed answer is destroyed on return. A request
            // without a query gets an empty namespace and shows up only in an unfiltered log.
            Received r{iq->findAttribute("to"), q ? q->findAttribute("xmlns") : "", std::unique_ptr<gloox::Tag>(iq->clone())};
            if (ns.empty() || r.ns == ns) out.push_back(std::move(r));
        }
        return out;
    }
    static std::vector<std::unique_ptr<gloox::Tag>> PhotoLog() {
        std::unique_ptr<gloox::Tag> answer = ParseXml(PhotoCtl("action='log'", "get"));
        std::vector<std::unique_ptr<gloox::Tag>> out;
        const gloox::Tag* log = answer ? answer->findChild("log") : nullptr;
        if (log)
            for (const gloox::Tag* iq : log->children()) out.emplace_back(iq->clone());
        return out;
    }
    // A group on the server with the user as a member.
    void ServerGroup(const std::string& id, const std::string& name) {
        // Takes the short id and completes it with G. The assertions leave only this helper when
        // they fail; the test itself goes on.
        ASSERT_NE(std::string::npos, Ctl("action='group' id='" + G(id) + "' name='" + name + "'").find("result"));
        ASSERT_NE(std::string::npos,
                  Ctl("action='member' group='" + G(id) + "' jid='" + kAlice + "' name='Alice'").find("result"));
    }
    // Everything the server sent the user so far has been handled: the
    // nickname answer of a group nobody has comes after it.
    void Barrier() {
        // Static, so the numbers continue across tests: a late answer to "barrier3" can't satisfy
        // the wait for "barrier4".
        static int n = 0;
        std::string group = G("barrier" + std::to_string(++n));
        // Works through the order of the stream: this request follows all that the client has sent
        // before, and its answer follows what the server has sent before. Once the answer is in,
        // something still missing was not sent.
        groups_->SendXmlUpdateNick(group, "x");
        bool seen = RunUntil([&] {
            std::lock_guard<std::mutex> g(g_lock);
            return std::find(g_nickAnswers.begin(), g_nickAnswers.end(), group) != g_nickAnswers.end();
        });
        // Not a fatal check, so that TearDown, which calls this first, still releases everything.
        EXPECT_TRUE(seen) << "no answer from the server";
        Settle();
    }
    // The group list from the server, as the client asks for it at login
    // and later; waits for the page's refresh.
    std::vector<std::string> SyncGroups() {
        // Returns the refresh calls the panel's page received. They tell of the group list only;
        // members can reach the store later, so tests that need them poll the store afterwards.
        groups_->UpdateAllPrivateGroup();
        return WaitPanel("JyObject_refreshGroup");
    }

    // ---- the windows
    void Settle() {
        // A page call can post window messages, and handling those can call a page again. Two
        // rounds of both let such a chain run out; a single one could stop halfway.
        CefHeadless::WaitIdle();
        Win32Model::PumpMessages();
        CefHeadless::WaitIdle();
        Win32Model::PumpMessages();
    }
    std::string Call(CCommonWnd* wnd, const std::vector<std::string>& args) {
        CefHeadless::ScratchScriptScope scope;
        CefV8ValueList values;
        for (const std::string& a : args) values.push_back(CefV8Value::CreateString(a));
        CefRefPtr<CefV8Value> r =
            wnd->MyJSCallAsFunction(nullptr, nullptr, nullptr, unsigned(values.size()), values.data(), nullptr);
        return r ? r->GetStringValue().ToString() : "<none>";
    }
    std::string Group(const std::vector<std::string>& args) {
        // The panel serves several pages' functions, so "group" goes in front: {"exitGroup", id}
        // is passed on as {"group", "exitGroup", id}.
        std::vector<std::string> all{"group"};
        all.insert(all.end(), args.begin(), args.end());
        return CallPanel(all);
    }
    // Page calls of fn on a window not taken yet (calls of other functions
    // are kept for later).
    std::vector<std::string> Pop(CCommonWnd* wnd, const std::string& fn) {
        // Fresh calls are first moved into kept_, then only those of fn are taken out. With A, B,
        // A waiting, asking for A returns both and leaves B for a later Pop. Results are used up,
        // so a second Pop for the same function shows only newer calls.
        auto more = Take(wnd, taken_[wnd]);
        auto& kept = kept_[wnd];
        kept.insert(kept.end(), more.begin(), more.end());
        std::vector<std::string> out;
        for (auto it = kept.begin(); it != kept.end();) {
            if (it->function == fn) {
                out.push_back(it->text);
                // erase returns the next element, so the iterator is advanced by hand only in the
                // other branch.
                it = kept.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }
    // Waits (real time, the server answering) for n calls of fn.
    std::vector<std::string> WaitPop(CCommonWnd* wnd, const std::string& fn, size_t n = 1) {
        // Collected outside the condition, because each Pop removes what it returns. On a time-out
        // the result is shorter than n, and it may also be longer, so callers assert the exact
        // size.
        std::vector<std::string> got;
        RunUntil([&] {
            auto more = Pop(wnd, fn);
            got.insert(got.end(), more.begin(), more.end());
            return got.size() >= n;
        });
        return got;
    }
    // Reads a field from the first entry of a page call's MSG array: from {"MSG":[{"result":"0"}]}
    // the key "result" gives "0".
    static std::string FirstOf(const std::string& json, const char* key) {
        Json j(json);
        return Json::TextOf(cJSON_GetArrayItem(j.Get("MSG"), 0), key);
    }
    bool Visible(CCommonWnd* w) { return IsWindowVisible(w->m_hWnd); }
    // True once all the listed windows are hidden at the same moment, false if the time runs out
    // first.
    bool WaitHidden(std::initializer_list<CCommonWnd*> windows) {
        return RunUntil([&] {
            for (CCommonWnd* w : windows)
                if (Visible(w)) return false;
            return true;
        });
    }
    void SetBoxAnswer(const char* answer) {
        std::lock_guard<std::mutex> g(g_lock);
        g_boxAnswer = answer;
    }

    static ProsodyServer* s_server;
    static TestPeer* s_peer;
    static HttpTestServer* s_http;
    static int s_nickSlot;
    // Per window, how far its calls have been read; a window not seen yet starts at 0. kept_ holds
    // the calls read but not yet asked for.
    std::map<CCommonWnd*, size_t> taken_;
    std::map<CCommonWnd*, std::vector<CefHeadless::ReceivedCall>> kept_;
    CAutoPtr<CGroupManage> groups_;
    CAutoPtr<CTransferManage> transfers_;
    CAutoPtr<CCreateGroupWnd> create_;
    CAutoPtr<CUpdateGroupWnd> info_;
    CAutoPtr<CUpdateGroupMemberWnd> member_;
    CAutoPtr<CUpdateGroupMemberWnd> temp_;
};

ProsodyServer* GroupWindowsServerTest::s_server = nullptr;
TestPeer* GroupWindowsServerTest::s_peer = nullptr;
HttpTestServer* GroupWindowsServerTest::s_http = nullptr;
int GroupWindowsServerTest::s_nickSlot = -1;

TEST_F(GroupWindowsServerTest, CreateSendsTheTrimmedMembersAndShowsEachAnswersCode) {
    Group({"showCeateGroupWnd"});
    Settle();
    ASSERT_TRUE(Visible(create_.get()));
    // Opening the window already sends this message once. It is taken out here so that each case
    // below can demand exactly one.
    Pop(create_.get(), "JyDialogObj_setCreateGroupMessage");  // the opening's

    struct Case {
        const char* fault;    // the server's error code for the request, or ""
        const char* members;  // the page's member text
        std::vector<std::string> sent;
        const char* result;
    };
    // The first text splits at its commas into " bob@localhost ", " ", "carol@localhost" and an
    // empty end; trimming leaves two members and the blanks fall away. An empty text is a group
    // without further members, not an error. The last three rows pair each server code with the
    // result the page must get.
    const std::vector<Case> cases = {
        {"", " bob@localhost , ,carol@localhost,", {"bob@localhost", "carol@localhost"}, "0"},
        {"", "", {}, "0"},
        {"500", "bob@localhost", {"bob@localhost"}, "-1"},
        {"301", "bob@localhost", {"bob@localhost"}, "-2"},
        {"804", "bob@localhost", {"bob@localhost"}, "-3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " '" + c.members + "'");
        // Empties the request log, so the count of one further down belongs to this case alone.
        Ctl("action='clear'");
        if (*c.fault) Ctl("action='error' ns='norvik:group:create' code='" + std::string(c.fault) + "'");
        Call(create_.get(), {"createGroup", "Team", "4", "2", c.members, "1", "our mood", "ph"});
        auto shown = WaitPop(create_.get(), "JyDialogObj_setCreateGroupMessage");
        // Exactly one: a second message for the same request would be as wrong as none.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(FirstOf(shown[0], "result"), c.result);
        auto sent = ServerLog("norvik:group:create");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].Members(), c.sent);
        EXPECT_EQ(sent[0].InfoText("group_name"), "Team");
        // The server adds the resource behind the address, so only the leading part is compared.
        EXPECT_EQ(sent[0].iq->findAttribute("from").substr(0, strlen(kAlice)), kAlice);
    }
    // The created groups are in the store, with the description typed and
    // the public flag; a refused right is remembered.
    CAutoPtr<CGroupInfo> created = store_->selectGroupWithGroupId(G("new1"));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->mood, "our mood");
    EXPECT_EQ(created->isPublic, "1");
    // The component numbered the two accepted creations new1 and new2; the three refused ones left
    // no group to look up.
    EXPECT_TRUE(store_->selectGroupWithGroupId(G("new2")));
    EXPECT_EQ(wirelink_getServerInfo("mod_group"), "no");
    EXPECT_EQ(wirelink_getServerInfo("group_power"), "0");
    // Each of the four windows hears of the lost right, and just once, although three of the five
    // requests were refused.
    for (CCommonWnd* w : std::initializer_list<CCommonWnd*>{create_.get(), info_.get(), member_.get(), temp_.get()}) {
        auto status = Pop(w, "JyObject_setGroupStatus");
        ASSERT_EQ(status.size(), 1u);
        Json j(status[0]);
        EXPECT_EQ(Json::TextOf(j.Get("MSG"), "msgType"), "no");
    }
}

TEST_F(GroupWindowsServerTest, EditorsHideOnEveryAnswerAndTimeOutOnceWhenTheServerIsSilent) {
    ServerGroup("g1", "Team");
    // The temporary-member editor, marked as the chat window marks it.
    temp_->PostLoadGroup(G("g1"), true);
    // PostLoadGroup only posts the group to the window; IsTemp holds once the message has been
    // handled.
    Settle();
    ASSERT_TRUE(temp_->IsTemp());
    // Needed before each request: the answer to the previous one hid both editors, and a hidden
    // window would pass the next check without doing anything.
    auto bothShown = [&] {
        for (auto* w : {member_.get(), temp_.get()}) ShowWindow(w->m_hWnd, SW_SHOW);
        Settle();
    };
    struct Case {
        const char* what;
        CUpdateGroupMemberWnd* wnd;
        std::vector<std::string> call;
        const char* ns;
        std::vector<std::string> members;
        bool temp;
    };
    // The last row sends the dissolve from the temporary-member editor and still expects no
    // group_temp: that mark belongs to adding temporary members, not to the window.
    const std::vector<Case> cases = {
        {"add", member_.get(), {"updateGroupMemberInfo", G("g1"), "bob@localhost, ", ""}, "norvik:group:add",
         {"bob@localhost"}, false},
        {"temporary add", temp_.get(), {"updateTempGroupMemberInfo", G("g1"), ",carol@localhost", ""},
         "norvik:group:add", {"carol@localhost"}, true},
        {"remove", member_.get(), {"updateGroupMemberInfo", G("g1"), "", " bob@localhost"}, "norvik:group:remove",
         {"bob@localhost"}, false},
        {"dissolve", temp_.get(), {"dissolveGroup", G("g1")}, "norvik:group:destroy", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ctl("action='clear'");
        bothShown();
        // Shown in each case, so that its staying open after an add or a remove means something.
        ShowWindow(info_->m_hWnd, SW_SHOW);
        Call(c.wnd, c.call);
        // An answer well before 15 s: both editors hide, no time-out follows.
        // Only a dissolved group hides the information editor as well.
        bool destroy = std::string(c.ns) == "norvik:group:destroy";
        if (destroy)
            EXPECT_TRUE(WaitHidden({member_.get(), temp_.get(), info_.get()}));
        else
            EXPECT_TRUE(WaitHidden({member_.get(), temp_.get()}));
        // Moves the model's clock 5 s past the 15 s limit without real waiting; a timer still
        // running after the answer would fire now.
        Win32Model::AdvanceClock(20000);
        Settle();
        for (auto* w : {member_.get(), temp_.get()}) EXPECT_TRUE(Pop(w, "JyObject_setTimeout").empty());
        auto sent = ServerLog(c.ns);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].to, G("g1"));
        EXPECT_EQ(sent[0].Members(), c.members);
        EXPECT_EQ(sent[0].Query()->hasChild("group_temp"), c.temp);
        EXPECT_EQ(Visible(info_.get()), !destroy);
    }
    // The server kept what the editors sent: carol is a temporary member.
    // Bob comes back without a name, carol was added without one; the
    // editor shows the directory's.
    Ctl("action='group' id='" + G("g1") + "' use='yes'");
    // The remove case took bob out and the dissolve took the group away, so the server gets both
    // back here, bob with an empty name.
    Ctl("action='member' group='" + G("g1") + "' jid='bob@localhost' name='' use='yes'");
    SyncGroups();
    // The members arrive after the group list, hence the polling. The count of 3 is alice, bob and
    // the temporary carol; waiting for bob's empty name as well makes sure that the store holds
    // the server's new data and not an older entry.
    ASSERT_TRUE(RunUntil([&] {
        GroupMemberInfoList members;
        store_->selectGroupMemberWithGroupId(members, G("g1"), false);
        bool bobUnnamed = false;
        for (auto& m : members) bobUnnamed = bobUnnamed || (m->jid == "bob@localhost" && m->name.empty());
        return members.size() == 3 && bobUnnamed;
    }));
    Group({"showUpdateGroupMemberInfoWnd", G("g1")});
    auto lists = WaitPop(member_.get(), "JyDialogObj_setGroupMemberInfo");
    ASSERT_EQ(lists.size(), 1u);
    Json list(lists[0]);
    // Keyed by member address, so the order in which the editor lists them doesn't matter.
    std::map<std::string, std::pair<std::string, std::string>> seen;
    cJSON* m = nullptr;
    cJSON_ArrayForEach(m, cJSON_GetObjectItem(cJSON_GetArrayItem(list.Get("MSG"), 0), "groupMembersInfo"))
        seen[Json::TextOf(m, "memberID")] = {Json::TextOf(m, "memberName"), Json::TextOf(m, "isTemp")};
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(seen, (std::map<std::string, P>{{kAlice, P("Alice", "0")},
                                               {"bob@localhost", P("Bob", "0")},
                                               {"carol@localhost", P("Carol", "1")}}));

    // A silent server: one notice per editor, however long it stays silent.
    Ctl("action='silent' on='1'");
    bothShown();
    Call(member_.get(), {"updateGroupMemberInfo", G("g1"), "bob@localhost", ""});
    Call(temp_.get(), {"updateTempGroupMemberInfo", G("g1"), "carol@localhost", ""});
    Settle();
    // Both requests have to be at the server before the clock moves; the control requests are
    // still answered while the component keeps silent.
    ASSERT_TRUE(RunUntil([&] { return ServerLog("norvik:group:add").size() >= 2; }));
    // 14 s must bring nothing and the next second reaches the 15 s limit. The 30 s after that
    // would let a repeating timer fire again, which the count of exactly one rules out.
    Win32Model::AdvanceClock(14000);
    Settle();
    for (auto* w : {member_.get(), temp_.get()}) EXPECT_TRUE(Pop(w, "JyObject_setTimeout").empty());
    Win32Model::AdvanceClock(1000);
    Settle();
    Win32Model::AdvanceClock(30000);
    Settle();
    for (auto* w : {member_.get(), temp_.get()}) EXPECT_EQ(Pop(w, "JyObject_setTimeout").size(), 1u);
    // Answers have to flow again before TearDown, whose Barrier waits for one.
    Ctl("action='silent' on='0'");
}

// Every request of the member editor ends where the user sees it: a refused
// dissolve at once, a silent server after 15 s; a member who leaves goes
// from the list the editor shows.
TEST_F(GroupWindowsServerTest, MemberEditorEndsEveryRequestAndFollowsAMemberWhoLeaves) {
    ServerGroup("g1", "Team");
    Ctl("action='group' id='" + G("g1") + "' creator='" + kAlice + "'");
    Ctl("action='member' group='" + G("g1") + "' jid='mallory@localhost' name='Mallory'");
    SyncGroups();
    // Waits for alice and mallory to be in the store, since the editor opened next lists the
    // members from there.
    ASSERT_TRUE(RunUntil([&] {
        GroupMemberInfoList members;
        store_->selectGroupMemberWithGroupId(members, G("g1"), false);
        return members.size() == 2;
    }));
    Group({"showUpdateGroupMemberInfoWnd", G("g1")});
    auto lists = WaitPop(member_.get(), "JyDialogObj_setGroupMemberInfo");
    ASSERT_EQ(lists.size(), 1u);
    // Its creator: the page offers dissolving to him alone.
    EXPECT_EQ(FirstOf(lists[0], "creator"), kAlice);
    // Made visible so that the check after the refusal can tell an editor that stayed open from
    // one that was never shown.
    ShowWindow(member_->m_hWnd, SW_SHOW);
    Settle();

    // Refused (anything but 301): said at once; the editor stays open and
    // no time-out follows.
    Ctl("action='error' ns='norvik:group:destroy' code='403' condition='forbidden'");
    Call(member_.get(), {"dissolveGroup", G("g1")});
    auto refused = WaitPop(member_.get(), "JyDialogObj_setRequestResult");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(FirstOf(refused[0], "groupID"), G("g1"));
    EXPECT_EQ(FirstOf(refused[0], "request"), "dissolve");
    EXPECT_EQ(FirstOf(refused[0], "result"), "error");
    // Past the 15 s limit: the refusal must have ended the wait just as a success does.
    Win32Model::AdvanceClock(20000);
    Settle();
    EXPECT_TRUE(Pop(member_.get(), "JyObject_setTimeout").empty());
    EXPECT_TRUE(Visible(member_.get()));
    EXPECT_TRUE(store_->selectGroupWithGroupId(G("g1")));
    // Unanswered: one time-out notice.
    Ctl("action='silent' on='1'");
    Call(member_.get(), {"dissolveGroup", G("g1")});
    // The log was not cleared, so the refused dissolve is its first entry and this one the second.
    ASSERT_TRUE(RunUntil([&] { return ServerLog("norvik:group:destroy").size() >= 2; }));
    Win32Model::AdvanceClock(16000);
    Settle();
    EXPECT_EQ(Pop(member_.get(), "JyObject_setTimeout").size(), 1u);
    Ctl("action='silent' on='0'");

    // Mallory leaves; the server's message about it reaches the group client
    // (as the dispatcher raises it): the editor's list no longer holds him.
    const std::string leave = "leave1";
    // Sent over mallory's own connection, so the server sees the member himself leave. Request
    // returns with the answer, after which the server's list no longer has him.
    s_peer->Request("<iq type='set' to='" + G("g1") + "' id='" + leave + "'><query xmlns='norvik:group:exit'/></iq>",
                    leave);
    // A named, non-const string, because the hook gets a writable pointer that must stay valid
    // during the call.
    std::string group = G("g1");
    hook_RunHookMsg("system_group_msg", "exit_group", group.data());
    std::string renewed;
    ASSERT_TRUE(RunUntil([&] {
        // Lists from before the leave can still turn up. Only one marked RENEWED "1" and without
        // mallory counts; others are taken and passed over.
        for (const std::string& list : Pop(member_.get(), "JyDialogObj_setGroupMemberInfo"))
            if (Json(list).Text("RENEWED") == "1" && list.find("mallory@localhost") == std::string::npos) renewed = list;
        return !renewed.empty();
    })) << "no renewed list without the member who left";
    // Alice is still there: an empty list would also lack mallory.
    EXPECT_NE(renewed.find(kAlice), std::string::npos);
}

TEST_F(GroupWindowsServerTest, JoinedGroupsLeaveOutThoseTheServerMarksTemporary) {
    ServerGroup("g1", "Alpha team");
    ServerGroup("g2", "Beta team");
    // Sets the user's membership of the second group again, now as a temporary one.
    Ctl("action='member' group='" + G("g2") + "' jid='" + kAlice + "' name='Alice' temp='1'");
    SyncGroups();
    // The temporary mark comes with the members, after the refresh. Asking for the joined groups
    // earlier could still count the second group.
    ASSERT_TRUE(RunUntil([&] {
        GroupMemberInfoList temporary;
        store_->selectGroupMemberWithGroupId(temporary, G("g2"), true);
        return temporary.size() == 1;
    }));
    Group({"getJoinInGroupInfo"});
    auto joined = WaitPanel("JyObject_GetJoinInGroupInfoResult");
    ASSERT_EQ(joined.size(), 1u);
    Json j(joined[0]);
    std::vector<std::string> ids;
    cJSON* g = nullptr;
    cJSON_ArrayForEach(g, j.Get("MSG")) ids.push_back(Json::TextOf(g, "groupID"));
    EXPECT_EQ(ids, std::vector<std::string>{G("g1")});

    // The search is wider than the list of joined groups: it finds both teams, the temporary one
    // included.
    Group({"selectLikeGroup", "team"});
    auto found = WaitPanel("JyObject_setSearchResult");
    ASSERT_EQ(found.size(), 1u);
    Json f(found[0]);
    EXPECT_EQ(Json::TextOf(f.Get("MSG"), "searchtext"), "team");
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(f.Get("MSG"), "dataList")), 2);
}

TEST_F(GroupWindowsServerTest, ConfirmedLeaveAndDissolveHideTheGroupsUntilTheServersNextList) {
    ServerGroup("g1", "Leave me");
    ServerGroup("g2", "Dissolve me");
    auto first = SyncGroups();
    ASSERT_FALSE(first.empty());
    CGroupMainWnd* panel = GetGroupMainWnd();

    // Cancelled: nothing goes to the server.
    SetBoxAnswer("close");
    Ctl("action='clear'");
    Group({"exitGroup", G("g1")});
    Settle();
    // With the barrier's answer in, a leave sent by mistake would already be in the server's log,
    // so the empty log is proof and not just a matter of timing.
    Barrier();
    EXPECT_TRUE(ServerLog("norvik:group:exit").empty());
    EXPECT_FALSE(panel->GroupIsDelete(G("g1")));

    // Confirmed: the leave and the dissolve reach the server, which answers.
    SetBoxAnswer("ok");
    Group({"exitGroup", G("g1")});
    Group({"deleteGroup", G("g2")});
    // The dissolve goes from a worker: either may arrive first.
    ASSERT_TRUE(RunUntil(
        [&] { return ServerLog("norvik:group:destroy").size() + ServerLog("norvik:group:exit").size() == 2; }));
    auto exits = ServerLog("norvik:group:exit");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].to, G("g1"));
    EXPECT_EQ(exits[0].Query()->findChild("name")->cdata(), "Alice");
    EXPECT_EQ(ServerLog("norvik:group:destroy")[0].to, G("g2"));
    // The client reports both the leave and the dissolve under this one name, hence two calls.
    ASSERT_TRUE(RunUntil([&] { return ClientCalls("self_exit_group").size() == 2; }));
    EXPECT_TRUE(panel->GroupIsDelete(G("g1")));
    EXPECT_TRUE(panel->GroupIsDelete(G("g2")));
    {
        std::lock_guard<std::mutex> g(g_lock);
        // One box for the cancelled leave, one for the confirmed leave and one for the dissolve.
        EXPECT_EQ(g_boxes, 3);
    }
    // Cleared first, so that an "openNewChatWnd" record could only come from the call that
    // follows.
    ClearRecords();
    panel_->OpenNewChatWnd(G("g1"));
    EXPECT_TRUE(Records("main", "openNewChatWnd").empty());
    // Gone from the store with the answers: the joined groups read from it
    // (as at the next start, before the server's list) no longer hold them,
    // even once the group left is dissolved on the server meanwhile.
    EXPECT_FALSE(store_->selectGroupWithGroupId(G("g1")));
    EXPECT_FALSE(store_->selectGroupWithGroupId(G("g2")));
    Ctl("action='group' id='" + G("g1") + "' use='no'");
    Group({"getJoinInGroupInfo"});
    auto joined = WaitPanel("JyObject_GetJoinInGroupInfoResult");
    ASSERT_EQ(joined.size(), 1u);
    // An answer does come, with an empty list; the page is not left waiting when no group remains.
    EXPECT_EQ(Json(joined[0]).Count("MSG"), 0) << joined[0];

    // The next list removes both, also from the page's list ("delete"),
    // and its refresh ends the marks.
    auto next = SyncGroups();
    ASSERT_EQ(next.size(), 1u);
    Json removed(next[0]);
    // Two removals and nothing else: the user is in no group any more, so the list brings no
    // additions.
    ASSERT_EQ(removed.Count("MSG"), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Json::TextOf(cJSON_GetArrayItem(removed.Get("MSG"), i), "optionType"), "delete");
    EXPECT_EQ(ClientCalls("delete_item"), (std::vector<std::string>{G("g1"), G("g2")}));
    EXPECT_FALSE(panel->GroupIsDelete(G("g1")));
    EXPECT_FALSE(panel->GroupIsDelete(G("g2")));
}

TEST_F(GroupWindowsServerTest, InformationEditorSavesAndUploadsThePhotoThroughTheServices) {
    ServerGroup("g1", "Team");
    SyncGroups();
    // The information editor fills itself from the stored group, so the group has to be there
    // before it opens.
    ASSERT_TRUE(RunUntil([&] { return bool(store_->selectGroupWithGroupId(G("g1"))); }));
    Group({"updateGroupInfo", G("g1")});
    Settle();
    ASSERT_TRUE(Visible(info_.get()));
    Json shown(Call(info_.get(), {"getGroupInfo"}));
    EXPECT_EQ(shown.Text("name"), "Team");
    // The server's group has no photo, and the editor shows the default picture in its place.
    EXPECT_EQ(shown.Text("photo"), "css/images/group_photo.png");

    // Saves: the server's answer or its error reaches the page.
    struct Save {
        const char* fault;
        const char* photo;
        const char* sentPhoto;
        const char* result;
    };
    // From "x=key9" only the part after the equals sign goes to the server. The second row sends
    // an empty photo and meets a server error, which the page gets as "1".
    for (const Save& s : std::vector<Save>{{"", "x=key9", "key9", "0"}, {"500", "", "", "1"}}) {
        SCOPED_TRACE(s.fault);
        Ctl("action='clear'");
        if (*s.fault) Ctl("action='error' ns='norvik:group:updateinfo' code='" + std::string(s.fault) + "'");
        Call(info_.get(), {"saveGroupInfo", "New name", "1", "new mood", s.photo});
        auto saved = WaitPop(info_.get(), "JyDialogObj_setSaveResult");
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(FirstOf(saved[0], "result"), s.result);
        auto sent = ServerLog("norvik:group:updateinfo");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].to, G("g1"));
        EXPECT_EQ(sent[0].InfoText("group_name"), "New name");
        EXPECT_EQ(sent[0].InfoText("group_photo"), s.sentPhoto);
    }

    // The chosen photo: asked of the photo service with its real size,
    // uploaded by Filecourier, the service's file id shown to the page.
    std::string small = tmp_ / "small.png";
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the editor reads it. It holds 2048 bytes.
    std::ofstream(small) << std::string(2 * 1024, 'p');
    Win32Model::ScriptFileDialogAnswer(std::wstring(small.begin(), small.end()));
    Call(info_.get(), {"selectGroupPhoto"});
    Settle();
    ASSERT_EQ(Pop(info_.get(), "JyDialogObj_setGroupPhoto").size(), 1u);
    // A path the user did not choose in the file dialog must be ignored. The counts further down
    // show this: one request to the photo service and one upload, both for the chosen file.
    Call(info_.get(), {"uploadPhoto", "/etc/passwd"});
    Call(info_.get(), {"uploadPhoto", small});
    auto result = WaitPop(info_.get(), "JyDialogObj_setGroupPhotoResult");
    ASSERT_EQ(result.size(), 1u);
    std::string fileId = FirstOf(result[0], "result");
    // rfind with position 0 tests for a prefix: the id must start with "gphoto".
    EXPECT_EQ(fileId.rfind("gphoto", 0), 0u) << fileId;
    auto asked = PhotoLog();
    ASSERT_EQ(asked.size(), 1u);  // the other path asked nothing
    const gloox::Tag* org = asked[0]->findChild("query")->findChild("organization");
    EXPECT_EQ(org->findChild("name")->cdata(), "small.png");
    // The size goes out in units of 1024 bytes, so 2048 bytes are sent as "2".
    EXPECT_EQ(org->findChild("size")->cdata(), "2");
    auto uploads = s_http->Requests();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].target, "/up/" + fileId);
    // Searched for within the body, as the upload may wrap the file's content in other data.
    EXPECT_NE(uploads[0].Body().find(std::string(2 * 1024, 'p')), std::string::npos);
    EXPECT_EQ(ClientCalls("up_group_photo"), (std::vector<std::string>{"small.png"}));
}

}  // namespace
