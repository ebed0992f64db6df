// The person card from its creator on the headless engine: the telephone
// masking against a real store, the own card, texts reaching the page
// exactly, stale and outside requests, and the show and hide timer.
#include "ItemInfoWndManage.h"
#include "MainCallback.h"
#include "OrgPagesEnv.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace orgpages;

namespace {

class PersonCardTest : public OrgPagesTest {
protected:
    void SetUp() override {
        OrgPagesTest::SetUp();
        if (HasFatalFailure()) return;
        Login();
    }
    void Priv(const std::string& select, const std::string& info, const std::string& value, int storedHide) {
        store_->DeleteAddrPriv("U");
        CAutoPtr<COrgAddrPriv> p = new COrgAddrPriv();
        p->unitid = "U";
        p->secretselect = select;
        p->secretinfo = info;
        p->secretvalue = value;
        p->myisseemobile = storedHide;
        ASSERT_EQ(store_->InsertAddrPriv(p), 0);
    }
    void OwnRow(bool present) {
        store_->clearMyInfoTable();
        if (!present) return;
        CAutoPtr<CSelfInfo> own = new CSelfInfo();
        own->jid = OwnJid();
        own->name = "Alice";
        own->memberid = "900";
        own->orgAccountid = "U2";
        own->departmentid = "D9";
        own->levelid = "L9";
        own->postid = "P9";
        own->posttype = "Main";
        own->telephone = "555-own";
        own->mobile = "139-own";
        own->mood = "happy";
        ASSERT_EQ(store_->insertMyInfo(own.get()), 0);
    }
    static Json Card(const std::string& text) { return Json(text); }
    static std::string Field(const std::string& cardText, const char* key) {
        Json j(cardText);
        return Json::TextOf(cJSON_GetArrayItem(j.Get("MSG"), 0), key);
    }
    // Asks for a card as the panel does and waits for the page to get it.
    std::string ShowThroughPanel(const std::string& jid) {
        panel_->ShowItemInfo(jid, 0);
        auto got = WaitCard();
        return got.empty() ? std::string() : got.back();
    }
};

TEST_F(PersonCardTest, TelephoneMaskingFollowsTheUnitsPrivilege) {
    CAutoPtr<CMemberInfo> bob = Member("bob@example.com", "Bob", "D1");
    // bob: member id "id-bob", unit U, level L1, post P1, department D1.
    struct Case {
        const char* what;
        const char* select;  // nullptr: no privilege record
        const char* info;
        const char* value;
        int storedHide;
        bool viewerRow;
        bool masked;
    };
    const std::vector<Case> cases = {
        {"no privilege", nullptr, "", "", 0, true, false},
        {"2/1 member listed", "2", "1", "id-bob", 0, true, true},
        {"2/2 member listed by department", "2", "2", "x,D1", 0, true, true},
        {"2/3 member listed (level only)", "2", "3", "id-bob", 0, true, false},
        {"2/other member listed", "2", "7", "id-bob", 1, true, false},
        {"2/1 member not listed", "2", "1", "L7,P7", 0, true, false},
        {"2/1 a longer id holding the member's", "2", "1", "id-bobby,xD1", 0, true, false},
        {"3/1 viewer not listed", "3", "1", "id-bob", 0, true, true},
        {"3/2 viewer listed", "3", "2", "900", 0, true, false},
        {"3/1 viewer listed by department", "3", "1", "D9", 0, true, false},
        {"3/3 viewer not listed", "3", "3", "", 0, true, false},
        {"3/3 viewer listed", "3", "3", "900", 1, true, false},
        {"3/other keeps the stored flag (hide)", "3", "", "900", 1, true, true},
        {"3/other keeps the stored flag (show)", "3", "", "", 0, true, false},
        {"3/1 viewer without a main row", "3", "1", "900", 0, false, true},
        {"other selection", "4", "1", "id-bob", 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store_->DeleteAddrPriv("U");
        if (c.select) Priv(c.select, c.info, c.value, c.storedHide);
        OwnRow(c.viewerRow);
        std::string text = card_->GetOtherJson("bob@example.com");
        EXPECT_EQ(Field(text, "telphone"), c.masked ? "******" : "555-Bob");
        EXPECT_EQ(Field(text, "handphone"), "139-Bob");  // never masked
        EXPECT_EQ(Field(text, "ismy"), "false");
    }

    // An id left empty on the member row is in no list.
    CAutoPtr<CMemberInfo> eve = new CMemberInfo(*bob);
    eve->jid = "eve@example.com";
    eve->memberid = "id-eve";
    eve->levelid = "";
    eve->postid = "";
    eve->telephone = "555-Eve";
    ASSERT_EQ(store_->insertMemberInfo(eve.get()), 0);
    Priv("2", "1", "777,888", 0);
    EXPECT_EQ(Field(card_->GetOtherJson("eve@example.com"), "telphone"), "555-Eve");
}

TEST_F(PersonCardTest, CardFieldsOwnCardAndUnknownMember) {
    Member("bob@example.com", "Bob", "D1");
    OwnRow(true);
    Priv("3", "1", "", 0);  // would hide every number from a viewer

    Json other(card_->GetOtherJson("bob@example.com"));
    cJSON* o = cJSON_GetArrayItem(other.Get("MSG"), 0);
    EXPECT_EQ(Json::Keys(o), (std::vector<std::string>{"itemid", "name", "photo", "online", "department", "sign",
                                                       "position", "handphone", "telphone", "mail", "unitname",
                                                       "ismy"}));
    EXPECT_EQ(Json::TextOf(o, "department"), "dept D1");
    EXPECT_EQ(Json::TextOf(o, "position"), "Engineer");
    EXPECT_EQ(Json::TextOf(o, "sign"), "busy");
    EXPECT_EQ(Json::TextOf(o, "online"), "0");  // never heard of
    EXPECT_EQ(Json::TextOf(o, "unitname"), "");  // not a group organisation
    // The presence every other view shows.
    Online("bob@example.com", "3");
    EXPECT_EQ(Field(card_->GetOtherJson("bob@example.com"), "online"), "3");
    EXPECT_TRUE(card_->GetShowState() == false);  // nothing requested

    Stamp("ACCOUNT", "group");
    EXPECT_EQ(Field(card_->GetOtherJson("bob@example.com"), "unitname"), "The Unit");

    Online(OwnJid(), "2");
    Json mine(card_->GetMyJson());
    cJSON* m = cJSON_GetArrayItem(mine.Get("MSG"), 0);
    EXPECT_EQ(Json::Keys(m), (std::vector<std::string>{"itemid", "name", "photo", "online", "department", "sign",
                                                       "position", "telphone", "handphone", "mail", "unitname",
                                                       "mood", "ismy"}));
    EXPECT_EQ(Json::TextOf(m, "ismy"), "true");
    EXPECT_EQ(Json::TextOf(m, "online"), "2");
    EXPECT_EQ(Json::TextOf(m, "telphone"), "555-own");  // the own card masks nothing
    EXPECT_EQ(Json::TextOf(m, "mood"), "happy");

    Json nobody(card_->GetOtherJson("nobody@example.com"));
    ASSERT_TRUE(cJSON_IsArray(nobody.Get("MSG")));
    EXPECT_EQ(nobody.Count("MSG"), 0);
}

TEST_F(PersonCardTest, TextsReachThePageExactlyAndTheTimerShowsThenHides) {
    const std::string name = "O'Brien \\ \"q\" </script> \xE2\x80\xA8 end";
    CAutoPtr<CMemberInfo> bob = Member("bob@example.com", name, "D1");
    Win32Model::SetCursorPosition({100, 100});  // on the panel
    std::string text = ShowThroughPanel("bob@example.com");
    ASSERT_FALSE(text.empty());
    Json j(text);
    ASSERT_TRUE(j.root) << text;
    cJSON* card = cJSON_GetArrayItem(j.Get("MSG"), 0);
    EXPECT_EQ(Json::TextOf(card, "name"), name);
    EXPECT_EQ(Json::TextOf(card, "itemid"), "bob@example.com");
    EXPECT_EQ(card_->ShownJid(), "bob@example.com");

    // Placed beside the cursor, shown on the timer only.
    RECT r{};
    GetWindowRect(card_->m_hWnd, &r);
    EXPECT_EQ(r.left, 105);
    EXPECT_EQ(r.top, 105);
    EXPECT_EQ(r.right - r.left, itemcard::kWidth);
    EXPECT_EQ(r.bottom - r.top, itemcard::kHeight);
    EXPECT_FALSE(IsWindowVisible(card_->m_hWnd));
    Win32Model::AdvanceClock(499);
    EXPECT_FALSE(IsWindowVisible(card_->m_hWnd));
    Win32Model::AdvanceClock(1);
    EXPECT_TRUE(IsWindowVisible(card_->m_hWnd));

    // Dismissed while the cursor rests on the card: it stays.
    Win32Model::SetCursorPosition({200, 200});
    panel_->HideItemInfo();
    Win32Model::PumpMessages();
    Win32Model::AdvanceClock(500);
    EXPECT_TRUE(IsWindowVisible(card_->m_hWnd));
    // Once the cursor has left: hidden and shrunk to 1 x 1 at the origin.
    Win32Model::SetCursorPosition({700, 700});
    panel_->HideItemInfo();
    Win32Model::PumpMessages();
    Win32Model::AdvanceClock(500);
    EXPECT_FALSE(IsWindowVisible(card_->m_hWnd));
    GetWindowRect(card_->m_hWnd, &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right - r.left, 1);
    EXPECT_EQ(r.bottom - r.top, 1);

    // A member without a row: the page gets an empty card, nothing shows.
    Win32Model::SetCursorPosition({100, 100});
    std::string empty = ShowThroughPanel("nobody@example.com");
    EXPECT_EQ(Json(empty).Count("MSG"), 0);
    Win32Model::AdvanceClock(500);
    EXPECT_FALSE(IsWindowVisible(card_->m_hWnd));
}

TEST_F(PersonCardTest, OnlyTheLatestRequestIsShownAndOutsideRequestsStartNothing) {
    Member("bob@example.com", "Bob", "D1");
    Member("carol@example.com", "Carol", "D1");

    // The cursor already left the panel: the request is dropped.
    Win32Model::SetCursorPosition({700, 700});
    panel_->ShowItemInfo("bob@example.com", 0);
    Win32Model::PumpMessages();
    EXPECT_EQ(card_->RequestedJid(), "");
    EXPECT_FALSE(card_->GetShowState());

    // Carol is asked for; a build of Bob's card that finishes late is dropped.
    Win32Model::SetCursorPosition({100, 100});
    panel_->ShowItemInfo("carol@example.com", 0);
    Win32Model::PumpMessages();
    EXPECT_EQ(card_->RequestedJid(), "carol@example.com");
    card_->BuildAndPost("bob@example.com");
    std::vector<std::string> names;
    RunUntil([&] {
        for (auto& t : Texts(TakeCard(), "setPersonInfo")) names.push_back(Field(t, "name"));
        return !names.empty();
    });
    for (auto& t : Texts(TakeCard(), "setPersonInfo")) names.push_back(Field(t, "name"));
    EXPECT_EQ(names, std::vector<std::string>{"Carol"});
    EXPECT_EQ(card_->ShownJid(), "carol@example.com");
    EXPECT_TRUE(card_->GetShowState());

    // A requester that only makes itself the card's owner (the chat window):
    // the owner's rectangle decides.
    HWND other = CreateWindowExW(0, L"OrgPagesHidden", L"", WS_POPUP, 600, 600, 100, 100, nullptr, nullptr, nullptr,
                                 nullptr);
    SetWindowLongPtrW(card_->m_hWnd, GWLP_HWNDPARENT, LONG_PTR(other));
    card_->RequestCard("bob@example.com");
    Win32Model::PumpMessages();
    EXPECT_EQ(card_->RequestedJid(), "carol@example.com");  // the cursor is not on it
    Win32Model::SetCursorPosition({650, 650});
    card_->RequestCard("bob@example.com");
    Win32Model::PumpMessages();
    EXPECT_EQ(card_->RequestedJid(), "bob@example.com");
    WaitCard();
    SetWindowLongPtrW(card_->m_hWnd, GWLP_HWNDPARENT, LONG_PTR(hidden_));
    DestroyWindow(other);
}

// The main program's "user_online_update" (a push of the organisation
// service) builds the card shown for that member again with the new
// presence; another member's change leaves it.
TEST_F(PersonCardTest, APresenceChangeOfTheShownMemberReachesTheCard) {
    Member("bob@example.com", "Bob", "D1");
    Member("carol@example.com", "Carol", "D1");
    std::string text = ShowThroughPanel("bob@example.com");
    EXPECT_EQ(Field(text, "online"), "0");
    OnlineSizeList changed;
    store_->SetMemberOnlineStatus("bob@example.com", "2", "jypc", changed);
    store_->SetMemberOnlineStatus("carol@example.com", "1", "jypc", changed);
    MainCallbackFunc(const_cast<char*>("user_online_update"), const_cast<char*>("carol@example.com"), 0);
    MainCallbackFunc(const_cast<char*>("user_online_update"), const_cast<char*>("bob@example.com"), 0);
    std::vector<std::string> cards = WaitCard();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(Field(cards[0], "itemid"), "bob@example.com");
    EXPECT_EQ(Field(cards[0], "online"), "2");
    EXPECT_EQ(card_->ShownJid(), "bob@example.com");
}

TEST_F(PersonCardTest, PageOperations) {
    panel_->SetSkin("blue");
    CefHeadless::ScratchScriptScope scope;
    auto call = [&](std::vector<std::string> args) {
        CefV8ValueList values;
        for (auto& a : args) values.push_back(CefV8Value::CreateString(a));
        CefRefPtr<CefV8Value> r =
            card_->MyJSCallAsFunction(nullptr, nullptr, nullptr, unsigned(values.size()), values.data(), nullptr);
        return r && r->IsString() ? r->GetStringValue().ToString() : std::string("<none>");
    };
    EXPECT_EQ(call({"getskin"}), "blue");
    EXPECT_EQ(call({"whatever"}), "<none>");
    // A close request is answered 0: the card stays for the next time.
    EXPECT_EQ(SendMessageW(card_->m_hWnd, WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(IsWindow(card_->m_hWnd));
    // The factory hands out the one card until it is unloaded.
    CItemInfoWndManage* again = nullptr;
    LoadItemInfoWndManageObj(&again);
    EXPECT_EQ(again, card_.get());
}

}  // namespace
