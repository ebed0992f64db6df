// The group windows from the program's creators on the headless engine: the
// panel's group section, the create-group dialog, the member editors and the
// information editor, with a real store, the virtual clock, scripted pages,
// message boxes and open-file dialogs. The group client's answers arrive as
// the hooks it raises.
#include <fstream>

#include "GroupManager.h"
#include "GroupWnd.h"
#include "OrgPagesEnv.h"
#include "WarnMessage.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace orgpages;

namespace {

// Guards g_boxAnswer and g_boxes, which the scripted tip page uses in its callbacks while the test
// bodies set and read them. Any new access in a test has to take it too.
std::mutex g_boxLock;
std::string g_boxAnswer = "ok";  // "ok" or "close"
// Counts the scripts that set a new tip, so it equals the number of message boxes raised since
// SetUp last zeroed it. Tests compare it with a total for the whole test body.
int g_boxes = 0;

// Plays the message box without a user. It reports itself loaded at once and replies to every
// script it is given with the current g_boxAnswer, so a test picks the button beforehand by
// setting that variable.
struct TipPage : CefHeadless::ScriptedPage {
    void OnLoad(CefHeadless::PageScope& page) override { page.CallEntry({"loadComplete"}); }
    void OnScript(CefHeadless::PageScope& page, const std::string& code) override {
        CefHeadless::ScriptedPage::OnScript(page, code);
        std::string answer;
        {
            std::lock_guard<std::mutex> g(g_boxLock);
            answer = g_boxAnswer;
            if (code.find("JyToTipObj_setNewTip") != std::string::npos) ++g_boxes;
        }
        // Runs after the lock's block has closed, so whatever the entry sets off may take
        // g_boxLock itself without a deadlock.
        page.CallEntry({"setResult", answer});
    }
};

// Adds no replies of its own. For the group dialogs the tests play the page's part themselves,
// sending its calls through Call and reading the scripts sent to it through TakeTexts.
struct DialogPage : CefHeadless::ScriptedPage {};

// Builds the whole group side on top of the organisation fixture: scripted pages, group manager,
// panel and four dialog windows. member_ and temp_ are two instances of one class, which lets
// tests check that both react to an answer and that a temporary mark stays with its own instance.
class GroupWindowsTest : public OrgPagesTest {
protected:
    void SetUp() override {
        OrgPagesTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked here. Otherwise the lines below would go on with a fixture that is only half
        // built.
        if (HasFatalFailure()) return;
        // Pages are registered before the Load calls below create the windows that show them.
        // VANTRO_PROGRAM_DIR must be set by this point, because a std::string cannot be built from
        // a null pointer.
        CefHeadless::RegisterPage("file://" + std::string(std::getenv("VANTRO_PROGRAM_DIR")) +
                                      "/html/creat_new_group.html",
                                  [] { return std::make_unique<DialogPage>(); });
        CefHeadless::RegisterPage("file://" + std::string(std::getenv("VANTRO_PROGRAM_DIR")) + "/html/jy_group_set.html",
                                  [] { return std::make_unique<DialogPage>(); });
        CefHeadless::RegisterPage("file://" + std::string(std::getenv("VANTRO_PROGRAM_DIR")) +
                                      "/html/norvik_tooltip.html",
                                  [] { return std::make_unique<TipPage>(); });
        // The position checks depend on this size: half of it less 325 and 250 puts a dialog's
        // corner at 635, 290.
        Win32Model::SetScreenSize(1920, 1080);
        SetCreateWarnMessageCallback(CreateWarnMessageWnd);
        CGroupMainWnd::SetJoinedGroupsWait(0);
        {
            std::lock_guard<std::mutex> g(g_boxLock);
            // These globals outlive a single test, and one test leaves the answer changed while it
            // runs, so both are put back before each test.
            g_boxAnswer = "ok";
            g_boxes = 0;
        }
        groups_ = LoadGroupManage();
        groups_->SetDBObj(store_.get());
        panel_->SetManageObj(OrgReader().get(), groups_.get());
        Login();
        Settle();
        // The loaders hand back a plain pointer through their argument. Each result goes into its
        // CAutoPtr member straight away, which matters for m below, since the second load
        // overwrites it.
        CCreateGroupWnd* c = nullptr;
        LoadCreateGroupWndObj(&c);
        create_ = c;
        CUpdateGroupWnd* i = nullptr;
        LoadUpdateGroupWndObj(&i);
        info_ = i;
        CUpdateGroupMemberWnd* m = nullptr;
        LoadUpdateGroupMemberObj(&m);
        member_ = m;
        LoadUpdateGroupTempMemberObj(&m);
        temp_ = m;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // four windows without checking them again. TearDown still runs.
        ASSERT_TRUE(create_->m_hWnd && info_->m_hWnd && member_->m_hWnd && temp_->m_hWnd);
    }
    // Undoes SetUp in order: the fixture's own window references go first, then the windows, then
    // the manager, and the base fixture with the store last, because the manager was given a
    // pointer to that store.
    void TearDown() override {
        create_ = nullptr;
        info_ = nullptr;
        member_ = nullptr;
        temp_ = nullptr;
        ReleaseGroupWnds();
        // The check is needed because TearDown also runs when SetUp returned early, before the
        // manager was loaded.
        if (groups_) groups_->Logout();
        groups_ = nullptr;
        SetCreateWarnMessageCallback(nullptr);
        // The server settings are not part of the fixture object, and the rights test leaves "00"
        // here, so the value is cleared for the next test.
        wirelink_setServerInfo("group_power", "");
        OrgPagesTest::TearDown();
    }
    // Lets the browser side and the window messages catch up with each other. Pumped messages can
    // start new page work, and that work can post messages again, so one round would miss such a
    // reply; the second round picks it up.
    void Settle() {
        CefHeadless::WaitIdle();
        Win32Model::PumpMessages();
        CefHeadless::WaitIdle();
        Win32Model::PumpMessages();
    }
    // A page call on a window; the text answered or "<none>".
    std::string Call(CCommonWnd* wnd, const std::vector<std::string>& args) {
        // Declared first so that it is destroyed last: the script values are created, passed and
        // read while the scope is still open.
        CefHeadless::ScratchScriptScope scope;
        CefV8ValueList values;
        for (const std::string& a : args) values.push_back(CefV8Value::CreateString(a));
        CefRefPtr<CefV8Value> r =
            wnd->MyJSCallAsFunction(nullptr, nullptr, nullptr, unsigned(values.size()), values.data(), nullptr);
        return r ? r->GetStringValue().ToString() : "<none>";
    }
    // Puts "group" in front, so Group({"exitGroup", id}) reaches the panel as group, exitGroup,
    // id.
    std::string Group(const std::vector<std::string>& args) {
        std::vector<std::string> all{"group"};
        all.insert(all.end(), args.begin(), args.end());
        return CallPanel(all);
    }
    // Holds how far each window's scripts have been read. A window not seen before starts at 0,
    // because operator[] creates a zero entry.
    std::map<CCommonWnd*, size_t> taken_;
    // Returns the texts sent to fn since the last take on this window. The filter comes after the
    // take, so texts for other functions in the same stretch are dropped; check them first if a
    // test needs both.
    std::vector<std::string> TakeTexts(CCommonWnd* wnd, const std::string& fn) {
        return Texts(Take(wnd, taken_[wnd]), fn);
    }
    // Writes one group straight to the store, as if it had been synchronised earlier. The ASSERT
    // ends only this helper, so a failed insert is reported but the calling test carries on.
    void StoreGroup(const std::string& id, const std::string& name, const std::string& use = "",
                    const std::string& photo = "", const std::string& ext2 = "", const std::string& ext5 = "") {
        CAutoPtr<CGroupInfo> g = new CGroupInfo();
        g->groupID = id;
        g->name = name;
        g->type = "4";
        g->use = use;
        g->photo = photo;
        g->ext2 = ext2;
        g->ext5 = ext5;
        g->mood = "mood " + name;
        g->isPublic = "1";
        g->creator = "carol";
        GroupInfoList list{g};
        ASSERT_EQ(store_->insertGroupInfoList(list), 0);
    }
    RECT Rect(HWND w) {
        // Zeroed first, so a failed GetWindowRect gives an empty rectangle instead of random
        // numbers.
        RECT r{};
        GetWindowRect(w, &r);
        return r;
    }

    CAutoPtr<CGroupManage> groups_;
    CAutoPtr<CCreateGroupWnd> create_;
    CAutoPtr<CUpdateGroupWnd> info_;
    CAutoPtr<CUpdateGroupMemberWnd> member_;
    CAutoPtr<CUpdateGroupMemberWnd> temp_;
};

TEST(GroupMemberText, PiecesAreTrimmedAndEmptyOnesDropped) {
    struct Case {
        const char* text;
        std::vector<std::string> jids;
    };
    // In " a , ,b" the pieces are " a ", " " and "b". Trimming leaves "a", an empty piece and "b",
    // and the empty one is dropped. A lone comma gives two empty pieces and therefore no members.
    const std::vector<Case> cases = {
        {"a,b", {"a", "b"}},
        {"a,b,", {"a", "b"}},
        {"", {}},
        {" a , ,b", {"a", "b"}},
        {",", {}},
        {"solo", {"solo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(groupwnd::SplitMemberText(c.text), c.jids);
    }
}

// The data pointer decides only when the text is empty: non-null gives 0, null gives -1. With
// "no_priv" or "no_create" the pointer is set here and the error code still wins.
TEST(GroupCreateResult, TheTextIsTestedBeforeTheData) {
    int data = 1;
    EXPECT_EQ(CCreateGroupWnd::CreateResultCode("", &data), 0);
    EXPECT_EQ(CCreateGroupWnd::CreateResultCode("", nullptr), -1);
    EXPECT_EQ(CCreateGroupWnd::CreateResultCode("no_priv", &data), -2);
    EXPECT_EQ(CCreateGroupWnd::CreateResultCode("no_create", &data), -3);
}

TEST_F(GroupWindowsTest, DispatchGoesByArgumentCountThenName) {
    // Gives "getskin" a known answer, so the check after the table can compare the value and not
    // just that one came back.
    create_->SetSkin("blue");
    // {window, args, answered}
    struct Case {
        CCommonWnd* wnd;
        std::vector<std::string> args;
        // False means only that no value came back. It does not tell an unknown name or a wrong
        // argument count from a command that was carried out silently.
        bool answers;
    };
    const std::vector<Case> cases = {
        {create_.get(), {"getskin"}, true},
        {create_.get(), {"getskin", "x"}, false},
        {create_.get(), {"getUnitId"}, true},
        {create_.get(), {"getMemberInfoWithLike", "b"}, true},
        {create_.get(), {"getMemberInfoWithLike"}, false},
        {create_.get(), {"createGroup", "n", "t", "2", "a,b", "1", "m"}, false},
        {member_.get(), {"getUnitId"}, true},
        {member_.get(), {"getskin"}, true},
        {info_.get(), {"getskin"}, true},
        {info_.get(), {"getGroupInfo", "x"}, false},
        {info_.get(), {"nothing"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " with " + std::to_string(c.args.size()));
        EXPECT_EQ(Call(c.wnd, c.args) != "<none>", c.answers);
    }
    EXPECT_EQ(Call(create_.get(), {"getskin"}), "blue");

    // "exit" and "cancleGroupInfo" hide every dialog; "wndShow" shows only
    // the member editors.
    for (CGroupDialogBase* w : std::vector<CGroupDialogBase*>{create_.get(), member_.get(), info_.get()}) {
        // Shown first so that "exit" has something to hide; a dialog that was hidden from the
        // start would pass the check without the command doing anything.
        ShowWindow(w->m_hWnd, SW_SHOW);
        Call(w, {"exit"});
        Settle();
        EXPECT_FALSE(IsWindowVisible(w->m_hWnd));
        Call(w, {"wndShow"});
        Settle();
        EXPECT_EQ(bool(IsWindowVisible(w->m_hWnd)), w == member_.get());
        Call(w, {"cancleGroupInfo"});
        Settle();
        EXPECT_FALSE(IsWindowVisible(w->m_hWnd));
        // A hidden dialog is also expected to be shrunk to one pixel at 1, 1, so code that reads
        // its rectangle while it is hidden does not get the size it had when open.
        RECT r = Rect(w->m_hWnd);
        EXPECT_EQ(r.left, 1);
        EXPECT_EQ(r.top, 1);
        EXPECT_EQ(r.right - r.left, 1);
        EXPECT_EQ(r.bottom - r.top, 1);
    }
}

TEST_F(GroupWindowsTest, CreateWindowOpensCentredReportsResultsAndIsFreeAgainWhenHidden) {
    Member("bob@example.com", "Bob", "D1");
    Group({"showCeateGroupWnd"});
    Settle();
    ASSERT_TRUE(IsWindowVisible(create_->m_hWnd));
    RECT r = Rect(create_->m_hWnd);
    // The corner is 960 - 325 = 635 and 540 - 250 = 290. These offsets are not half of the 589 by
    // 562 size checked below, so a change of size does not by itself change the expected corner.
    EXPECT_EQ(r.left, 1920 / 2 - 325);
    EXPECT_EQ(r.top, 1080 / 2 - 250);
    EXPECT_EQ(r.right - r.left, 589);
    EXPECT_EQ(r.bottom - r.top, 562);
    EXPECT_EQ(TakeTexts(create_.get(), "JyDialogObj_loadDataStart").size(), 1u);

    // The group client's answers, as its hook carries them.
    int created = 1;
    // Each entry pairs the hook's text and data with the result the page should get. "no_create"
    // comes with null data and still gives -3, so the text is tested first on this path too.
    const std::vector<std::pair<std::pair<const char*, void*>, const char*>> answers = {
        {{"", &created}, "0"}, {{"", nullptr}, "-1"}, {{"no_priv", &created}, "-2"}, {{"no_create", nullptr}, "-3"}};
    for (auto& a : answers) {
        hook_RunHookMsg("norvik:group:create", a.first.first, a.first.second);
        Settle();
        auto got = TakeTexts(create_.get(), "JyDialogObj_setCreateGroupMessage");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(Json::TextOf(cJSON_GetArrayItem(Json(got[0]).Get("MSG"), 0), "result"), a.second);
    }

    // Opened by the page, "hook_create_group" waits for it to hide; then it
    // opens again, with the member chosen.
    std::string bob = "bob@example.com";
    // The hook's data is the JID's own characters, not a copy made here. bob lives until the end
    // of the test, so the pointer stays valid through every Settle that follows.
    hook_RunHookMsg("hook_create_group", "", const_cast<char*>(bob.c_str()));
    Settle();
    EXPECT_TRUE(TakeTexts(create_.get(), "JyDialogObj_setNewGroupMember").empty());
    Call(create_.get(), {"exit"});
    Settle();
    // The first round follows "exit" and the second follows the "cancleGroupInfo" that ended the
    // first, so both ways of hiding must free the window for the next hook.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        hook_RunHookMsg("hook_create_group", "", const_cast<char*>(bob.c_str()));
        Settle();
        EXPECT_TRUE(IsWindowVisible(create_->m_hWnd));
        auto added = TakeTexts(create_.get(), "JyDialogObj_setNewGroupMember");
        ASSERT_EQ(added.size(), 1u);
        // m points into the parsed tree, so the Json needs a name here to outlive it. The one-line
        // checks elsewhere can use a temporary because they finish reading within the same
        // expression.
        Json aj(added[0]);
        cJSON* m = cJSON_GetArrayItem(aj.Get("MSG"), 0);
        EXPECT_EQ(Json::TextOf(m, "memberName"), "Bob");
        Call(create_.get(), {"cancleGroupInfo"});
        Settle();
        EXPECT_FALSE(IsWindowVisible(create_->m_hWnd));
    }

    // No organisation yet: nothing opens, the panel shows the tip.
    wirelink_setServerInfo("UPDATE_ORG_TIME", "");
    Group({"showCeateGroupWnd"});
    Settle();
    EXPECT_FALSE(IsWindowVisible(create_->m_hWnd));
    {
        std::lock_guard<std::mutex> g(g_boxLock);
        EXPECT_EQ(g_boxes, 1);
    }
}

TEST_F(GroupWindowsTest, BandDragMovesTheFrameOnlyFromTheBand) {
    Group({"showCeateGroupWnd"});
    Settle();
    HWND child = create_->m_hBrowserChildWnd;
    ASSERT_TRUE(child);
    RECT r = Rect(child);
    struct Case {
        int dx, dy;
        bool drags;
    };
    // The cases sit on both sides of each edge. Rows up to 39 drag and row 40 does not; going
    // right, the column 36 before the right edge still drags and the one 35 before it does not.
    const std::vector<Case> cases = {{10, 10, true}, {10, 39, true}, {10, 40, false}, {(r.right - r.left) - 36, 5, true},
                                     {(r.right - r.left) - 35, 5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
        // Both rectangles are read again for each case, because a drag that worked has moved the
        // frame and its browser child along with it.
        RECT before = Rect(create_->m_hWnd);
        RECT browser = Rect(child);
        // The messages below carry 0 for their coordinates, so the drag has to take its position
        // from the cursor. That is why the cursor is set before the press and again before the
        // move.
        Win32Model::SetCursorPosition({browser.left + c.dx, browser.top + c.dy});
        create_->MyWebProc(child, WM_LBUTTONDOWN, 0, 0);
        Win32Model::SetCursorPosition({browser.left + c.dx + 30, browser.top + c.dy + 20});
        create_->MyWebProc(child, WM_MOUSEMOVE, 0, 0);
        // Ends the drag inside the same case, so a pressed state cannot carry over into one that
        // expects no movement.
        create_->MyWebProc(child, WM_LBUTTONUP, 0, 0);
        RECT after = Rect(create_->m_hWnd);
        EXPECT_EQ(after.left - before.left, c.drags ? 30 : 0);
        EXPECT_EQ(after.top - before.top, c.drags ? 20 : 0);
        EXPECT_EQ(after.right - after.left, before.right - before.left);
    }
}

TEST_F(GroupWindowsTest, EditorsHideOnAnswersAndTimeOutOncePerUpdate) {
    StoreGroup("g1@group.localhost", "Team");
    // An answer before 15 s hides both editors; no time-out follows.
    for (auto* w : {member_.get(), temp_.get()}) {
        ShowWindow(w->m_hWnd, SW_SHOW);
        Call(w, {"updateGroupMemberInfo", "g1@group.localhost", "x@example.com", ""});
    }
    Settle();
    // The answer arrives at 5 s. The later 20 s bring the clock to 25 s, past the 15 s limit, so a
    // timer that was still running would show up as a time-out text.
    Win32Model::AdvanceClock(5000);
    hook_RunHookMsg("norvik:group:add", "", nullptr);
    Settle();
    Win32Model::AdvanceClock(20000);
    Settle();
    for (auto* w : {member_.get(), temp_.get()}) {
        EXPECT_FALSE(IsWindowVisible(w->m_hWnd));
        EXPECT_TRUE(TakeTexts(w, "JyObject_setTimeout").empty());
    }
    // No answer: exactly one notice per editor still open, even for an
    // update that sent nothing.
    for (auto* w : {member_.get(), temp_.get()}) ShowWindow(w->m_hWnd, SW_SHOW);
    Call(member_.get(), {"updateGroupMemberInfo", "g1@group.localhost", "", ""});
    // " , " holds only blank pieces, which the member splitting drops, so this update names
    // nobody. It must still start the 15 s wait.
    Call(temp_.get(), {"updateTempGroupMemberInfo", "g1@group.localhost", "", " , "});
    Settle();
    Win32Model::AdvanceClock(15000);
    Settle();
    // Another two time-out periods, to show that the notice is not repeated: the count below must
    // stay at one.
    Win32Model::AdvanceClock(30000);
    Settle();
    for (auto* w : {member_.get(), temp_.get()}) EXPECT_EQ(TakeTexts(w, "JyObject_setTimeout").size(), 1u);
    // Remove and destroy hide both as well.
    for (const char* name : {"norvik:group:remove", "norvik:group:destroy"}) {
        SCOPED_TRACE(name);
        for (auto* w : {member_.get(), temp_.get()}) ShowWindow(w->m_hWnd, SW_SHOW);
        // The group named here is not the one the editors worked on; they are expected to hide
        // whichever group the answer is about.
        hook_RunHookMsg(name, "", const_cast<char*>("g9@group.localhost"));
        Settle();
        for (auto* w : {member_.get(), temp_.get()}) EXPECT_FALSE(IsWindowVisible(w->m_hWnd));
    }
}

TEST_F(GroupWindowsTest, MemberEditorLoadsTheGroupAndKeepsTheTemporaryMark) {
    StoreGroup("g1@group.localhost", "Team");
    Member("bob@example.com", "Bob", "D1");
    CAutoPtr<CGroupMemberInfo> bob = new CGroupMemberInfo();
    bob->groupID = "g1@group.localhost";
    bob->jid = "bob@example.com";
    bob->name = "";  // shown with the directory's name
    CAutoPtr<CGroupMemberInfo> zed = new CGroupMemberInfo();
    zed->groupID = "g1@group.localhost";
    zed->jid = "zed@example.com";
    zed->name = "";
    // A member's temporary mark. It comes out as isTemp "1" for zed, while bob, without it, gets
    // "0". zed also has no directory entry, so the JID has to serve as the name.
    zed->ext1 = "1";
    GroupMemberInfoList members{bob, zed};
    ASSERT_EQ(store_->insertGroupMemberInfo(members), 0);

    EXPECT_EQ(Json::TextOf(cJSON_GetArrayItem(Json(Call(member_.get(), {"getUnitId"})).Get("MSG"), 0), "groupNum"),
              "200");
    Group({"showUpdateGroupMemberInfoWnd", "g1@group.localhost"});
    Settle();
    EXPECT_FALSE(member_->IsTemp());
    RECT r = Rect(member_->m_hWnd);
    EXPECT_EQ(r.left, 1920 / 2 - 325);
    EXPECT_EQ(r.right - r.left, 589);
    EXPECT_FALSE(IsWindowVisible(member_->m_hWnd));  // until the page asks
    auto lists = TakeTexts(member_.get(), "JyDialogObj_setGroupMemberInfo");
    ASSERT_EQ(lists.size(), 1u);
    Json j(lists[0]);
    EXPECT_EQ(j.Text("TEMP"), "0");
    cJSON* item = cJSON_GetArrayItem(j.Get("MSG"), 0);
    EXPECT_EQ(Json::TextOf(item, "groupName"), "Team");
    // Keyed by member, so the order of the list does not matter. A missing member reads as a pair
    // of empty texts and fails the comparison cleanly.
    std::map<std::string, std::pair<std::string, std::string>> seen;
    cJSON* m = nullptr;
    cJSON_ArrayForEach(m, cJSON_GetObjectItem(item, "groupMembersInfo"))
        seen[Json::TextOf(m, "memberID")] = {Json::TextOf(m, "memberName"), Json::TextOf(m, "isTemp")};
    EXPECT_EQ(seen["bob@example.com"], std::make_pair(std::string("Bob"), std::string("0")));
    EXPECT_EQ(seen["zed@example.com"], std::make_pair(std::string("zed@example.com"), std::string("1")));

    // A load marked temporary marks the editor for good; an unmarked one leaves it.
    temp_->PostLoadGroup("g1@group.localhost", true);
    Settle();
    temp_->PostLoadGroup("g1@group.localhost", false);
    Settle();
    EXPECT_TRUE(temp_->IsTemp());
    EXPECT_EQ(Json::TextOf(cJSON_GetArrayItem(Json(Call(temp_.get(), {"getUnitId"})).Get("MSG"), 0), "groupNum"),
              "300");
    auto tempLists = TakeTexts(temp_.get(), "JyDialogObj_setGroupMemberInfo");
    // One text for each of the two loads. The second came from the unmarked load and still has to
    // carry TEMP "1", which shows that the mark stayed.
    ASSERT_EQ(tempLists.size(), 2u);
    EXPECT_EQ(Json(tempLists[1]).Text("TEMP"), "1");
}

TEST_F(GroupWindowsTest, PanelListsSearchesAndAnswersRights) {
    struct Priv {
        const char* power;
        const char* answer;
    };
    // Only the exact text "0" refuses. An empty setting allows, and so does "00", so the value is
    // compared as text and not as a number.
    for (const Priv& p : std::vector<Priv>{{"", "true"}, {"0", "false"}, {"1", "true"}, {"00", "true"}}) {
        wirelink_setServerInfo("group_power", p.power);
        EXPECT_EQ(Group({"getGroupPriv"}), p.answer) << p.power;
    }

    StoreGroup("g1@group.localhost", "Alpha team", "", "", "/p/a.png");
    StoreGroup("g2@group.localhost", "Beta team");
    StoreGroup("g3@group.localhost", "Gamma");
    CAutoPtr<CGroupMemberInfo> self = new CGroupMemberInfo();
    self->groupID = "g2@group.localhost";
    self->jid = wirelink_getJid();
    self->ext1 = "1";
    GroupMemberInfoList members{self};
    ASSERT_EQ(store_->insertGroupMemberInfo(members), 0);

    Group({"getJoinInGroupInfo"});
    auto joined = WaitPanel("JyObject_GetJoinInGroupInfoResult");
    ASSERT_EQ(joined.size(), 1u);
    std::vector<std::string> ids;
    cJSON* g = nullptr;
    Json jj(joined[0]);
    cJSON_ArrayForEach(g, jj.Get("MSG")) ids.push_back(Json::TextOf(g, "groupID"));
    // The session's JID is temporary in g2 only.
    EXPECT_EQ(ids, (std::vector<std::string>{"g1@group.localhost", "g3@group.localhost"}));

    Group({"selectLikeGroup", "team"});
    auto found = WaitPanel("JyObject_setSearchResult");
    ASSERT_EQ(found.size(), 1u);
    Json fj(found[0]);
    cJSON* msg = fj.Get("MSG");
    EXPECT_EQ(Json::TextOf(msg, "searchtext"), "team");
    // "Alpha team" and "Beta team" match, "Gamma" does not. g2 counts here although the joined
    // list above left it out, so the search does not filter by temporary membership.
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(msg, "dataList")), 2);

    // The refresh: "delete" only for a removed group.
    CAutoPtr<CGroupInfo> gone = new CGroupInfo();
    gone->groupID = "g4";
    // This value marks the group as removed and turns its entry into "delete". The other group
    // leaves use empty and becomes an "update".
    gone->use = "no";
    CAutoPtr<CGroupInfo> kept = new CGroupInfo();
    kept->groupID = "g5";
    kept->creator = "carol@localhost";
    GroupInfoList changed{gone, kept};
    hook_RunHookMsg("norvik:group:query:info", "", &changed);
    // Checked before anything is pumped: the hook must empty the caller's list during the call
    // itself, since the list is a local variable here.
    EXPECT_TRUE(changed.empty());
    auto refresh = WaitPanel("JyObject_refreshGroup");
    ASSERT_EQ(refresh.size(), 1u);
    Json rj(refresh[0]);
    EXPECT_EQ(Json::TextOf(cJSON_GetArrayItem(rj.Get("MSG"), 0), "optionType"), "delete");
    EXPECT_EQ(Json::TextOf(cJSON_GetArrayItem(rj.Get("MSG"), 1), "optionType"), "update");
    // Its creator: a group new to the page has an owner there too.
    EXPECT_EQ(Json::TextOf(cJSON_GetArrayItem(rj.Get("MSG"), 1), "groupNick"), "carol@localhost");
}

TEST_F(GroupWindowsTest, ConfirmedLeaveHidesTheGroupUntilTheNextRefresh) {
    CGroupMainWnd* panel = GetGroupMainWnd();
    {
        std::lock_guard<std::mutex> g(g_boxLock);
        g_boxAnswer = "close";
    }
    Group({"exitGroup", "g1@group.localhost"});
    Settle();
    // Closing the box counts as a refusal, so the group must not be marked as left.
    EXPECT_FALSE(panel->GroupIsDelete("g1@group.localhost"));
    {
        std::lock_guard<std::mutex> g(g_boxLock);
        g_boxAnswer = "ok";
    }
    Group({"exitGroup", "g1@group.localhost"});
    Group({"deleteGroup", "g2@group.localhost"});
    Settle();
    EXPECT_TRUE(panel->GroupIsDelete("g1@group.localhost"));
    EXPECT_TRUE(panel->GroupIsDelete("g2@group.localhost"));
    // The mark is held under the full group id; the part before the "@" alone does not match.
    EXPECT_FALSE(panel->GroupIsDelete("g1"));
    {
        std::lock_guard<std::mutex> g(g_boxLock);
        // One box that was closed and two that were confirmed.
        EXPECT_EQ(g_boxes, 3);
    }
    // A chat with a group just left is not opened.
    ClearRecords();
    panel_->OpenNewChatWnd("g1@group.localhost");
    EXPECT_TRUE(Records("main", "openNewChatWnd").empty());
    // A refresh of the group list reaches the page and forgets them.
    panel->PostRefresh("{\"MSG\":[]}");
    auto refresh = WaitPanel("JyObject_refreshGroup");
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_EQ(refresh[0], "{\"MSG\":[]}");
    EXPECT_FALSE(panel->GroupIsDelete("g1@group.localhost"));
}

TEST_F(GroupWindowsTest, InformationEditorReadsSavesAndUploadsOnlyTheChosenPhoto) {
    // The two groups differ in where a picture could come from. g2 has a local path in ext2, and
    // that path is shown; g1 has only a key in ext5, so the page gets the default picture.
    StoreGroup("g1@group.localhost", "Team", "", "", "", "x=photo-key");
    StoreGroup("g2@group.localhost", "Other", "", "key2", "/local/p2.png", "");
    Group({"updateGroupInfo", "g2@group.localhost"});
    Settle();
    ASSERT_TRUE(IsWindowVisible(info_->m_hWnd));
    RECT r = Rect(info_->m_hWnd);
    EXPECT_EQ(r.right - r.left, 555);
    EXPECT_EQ(r.bottom - r.top, 360);
    Json other(Call(info_.get(), {"getGroupInfo"}));
    EXPECT_EQ(other.Text("photo"), "/local/p2.png");
    EXPECT_EQ(Json::Keys(other.root),
              (std::vector<std::string>{"groupID", "name", "groupType", "description", "photo"}));
    // g1 is opened last, and this sets the group for the rest of the test: the upload checked
    // further down must carry g1's id.
    Group({"updateGroupInfo", "g1@group.localhost"});
    Settle();
    EXPECT_EQ(Json(Call(info_.get(), {"getGroupInfo"})).Text("photo"), "css/images/group_photo.png");
    EXPECT_EQ(Call(info_.get(), {"getGroupInfo"}) != "", true);

    // A photo over 3072 KB: the box, nothing posted; a small one is posted.
    std::string big = tmp_ / "big.png";
    std::string small = tmp_ / "small.png";
    {
        // 3073 KB is just 1 KB over the limit. Both streams are temporaries, closed at the end of
        // their statements, so the files have their full size before the editor looks at them.
        std::ofstream(big) << std::string(3073 * 1024, 'x');
        std::ofstream(small) << std::string(2 * 1024, 'x');
    }
    // The answers for the file dialog and the message box are queued before the call that opens
    // them. The character-by-character widening of the path holds only while the path is plain
    // ASCII.
    Win32Model::ScriptFileDialogAnswer(std::wstring(big.begin(), big.end()));
    Win32Model::ScriptMessageBoxAnswer(IDOK);
    Call(info_.get(), {"selectGroupPhoto"});
    Settle();
    EXPECT_TRUE(TakeTexts(info_.get(), "JyDialogObj_setGroupPhoto").empty());
    EXPECT_EQ(info_->ChosenPhoto(), "");
    Win32Model::ScriptFileDialogAnswer(std::wstring(small.begin(), small.end()));
    Call(info_.get(), {"selectGroupPhoto"});
    Settle();
    auto chosen = TakeTexts(info_.get(), "JyDialogObj_setGroupPhoto");
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(Json::TextOf(cJSON_GetArrayItem(Json(chosen[0]).Get("MSG"), 0), "photo"), small);
    EXPECT_EQ(info_->ChosenPhoto(), small);

    // Any other path uploads nothing; the chosen one waits for its address.
    Call(info_.get(), {"uploadPhoto", big});
    Call(info_.get(), {"uploadPhoto", "/etc/passwd"});
    EXPECT_EQ(info_->LastUpload(), "");
    Call(info_.get(), {"uploadPhoto", small});
    // Split at the last "/", with the file's real size in KB.
    EXPECT_EQ(info_->LastUpload(), "UP|group_photo|" + (tmp_ / "").string() + "|small.png|2|g1@group.localhost");

    // The group client's upload result reaches the page.
    groups_->TellPhotoUploaded("file-7");
    Settle();
    auto result = TakeTexts(info_.get(), "JyDialogObj_setGroupPhotoResult");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(Json::TextOf(cJSON_GetArrayItem(Json(result[0]).Get("MSG"), 0), "result"), "file-7");

    // Save answers reach the page; a relogin tells the page before hiding.
    hook_RunHookMsg("norvik:group:updateinfo", "error", nullptr);
    Settle();
    auto saved = TakeTexts(info_.get(), "JyDialogObj_setSaveResult");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(Json::TextOf(cJSON_GetArrayItem(Json(saved[0]).Get("MSG"), 0), "result"), "1");
    hook_RunHookMsg("hook_system_relogin", "", nullptr);
    Settle();
    EXPECT_EQ(TakeTexts(info_.get(), "relogin").size(), 1u);
    EXPECT_FALSE(IsWindowVisible(info_->m_hWnd));
}

}  // namespace
