// The person card: requests, the card build with its telephone masking, the
// show and hide timer, and the card page's operations.
#include "ItemInfoWndManage.h"

#include <cjson/cJSON.h>

#include <memory>

#include "HeapText.h"
#include "PageJson.h"
#include "Wirelink.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace itemcard;

namespace {

// Allocated and not freed, so the mutex stays usable by code that runs during the process's static
// destruction.
std::mutex& CardPointerLock() {
    static std::mutex* lock = new std::mutex();
    return *lock;
}

// Returns a reference to the shared pointer itself, so callers hold CardPointerLock for as long as
// they use it.
CAutoPtr<CItemInfoWndManage>& CardPointer() {
    static auto* card = new CAutoPtr<CItemInfoWndManage>();  // lives for the process
    return *card;
}

bool HidesByInfo(const std::string& info) { return info == "1" || info == "2"; }

}  // namespace

// ------------------------------------------------------------ factory
CAutoPtr<CItemInfoWndManage> GetItemInfoWndManageObj() {
    // Returns a counted copy, which outlives a later unload. It is null before the first load and
    // after an unload.
    std::lock_guard<std::mutex> g(CardPointerLock());
    return CardPointer();
}

// Repeated loads give the same object. The pointer put into out is borrowed: a caller that keeps
// it past an unload needs a reference of its own. A null out just loads.
extern "C" int LoadItemInfoWndManageObj(CItemInfoWndManage** out) {
    std::lock_guard<std::mutex> g(CardPointerLock());
    if (!CardPointer()) CardPointer() = new CItemInfoWndManage();
    if (out) *out = CardPointer().get();
    return 0;
}

extern "C" int UnLoadItemInfoWndManageObj() {
    CAutoPtr<CItemInfoWndManage> old;
    {
        std::lock_guard<std::mutex> g(CardPointerLock());
        // Swapped out under the lock but released after it, so a destructor that asks for the card
        // object does not deadlock.
        std::swap(old, CardPointer());
    }
    return 0;  // destroyed here unless a holder still has it
}

// The page's side of the card: which operations the page may call, with their argument patterns,
// and which call goes to the page, with its field names. The fields written by BuildOtherCard and
// BuildMyCard have to match that list. The table is built at the first call and shared by later
// instances.
const CPageOps& CItemInfoWndManage::PageTable() {
    using W = CItemInfoWndManage;
    static const TPageOps<W> ops(
        {"CItemInfoWndManage", "info.html", "setPersonInfo", PageAnswer()},
        {
            // Names no member: cards are asked for by the panel and the chat window.
            {"showItemInfo", "", PageRun::Now, [](W&, const PageArgs&) { return PageAnswer(); }},
            {"hideItemInfo", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 // Only queues the dismissal. The answer goes back to the page before OnTimer has
                 // decided whether the card really disappears.
                 w.DismissCard();
                 return PageAnswer();
             }},
            {"getskin", "", PageRun::Now, [](W& w, const PageArgs&) { return PageAnswer::Text(w.GetSkin()); }},
            {"setmood", "t", PageRun::Now,
             [](W&, const PageArgs& a) {
                 wirelink_setMood(a.Text(0));
                 return PageAnswer();
             }},
        },
        {
            // The card text goes where a function's name goes; "mood" is on the own card only.
            {kCardCall, PagePayload::MsgInCall,
             "itemid,name,photo,online,department,sign,position,handphone,telphone,mail,unitname,ismy,mood?"},
        });
    return ops;
}

CItemInfoWndManage::CItemInfoWndManage() : CPageWnd(PageTable()) {}

CItemInfoWndManage::~CItemInfoWndManage() = default;

// ------------------------------------------------------------ state
void CItemInfoWndManage::SetDBObj(COADatabase* database) {
    // Takes the new reference before the lock. After the swap it holds the previous database,
    // which is released once the guard, declared later, has unlocked.
    CAutoPtr<COADatabase> keep(database);
    std::lock_guard<std::mutex> g(m_lock);
    std::swap(m_database, keep);
}

// A build that already called Store finishes on its own reference. One that starts later finds no
// database and produces the empty card list.
void CItemInfoWndManage::Logout() {
    CAutoPtr<COADatabase> gone;
    std::lock_guard<std::mutex> g(m_lock);
    std::swap(gone, m_database);
    m_ownJid.clear();
}

void CItemInfoWndManage::SetMyJid(std::string jid) {
    std::lock_guard<std::mutex> g(m_lock);
    m_ownJid = std::move(jid);
}

void CItemInfoWndManage::SetSkin(std::string skin) {
    std::lock_guard<std::mutex> g(m_lock);
    m_skin = std::move(skin);
}

std::string CItemInfoWndManage::GetSkin() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_skin;
}

// Set without m_lock, because TakeHoverWindow takes the value with a single atomic exchange.
void CItemInfoWndManage::SetMouseHoverHwnd(HWND hwnd) { m_hoverWnd = hwnd; }

void CItemInfoWndManage::SetShowState(bool show) {
    std::lock_guard<std::mutex> g(m_lock);
    m_showRequested = show;
}

// Two independent conditions: someone wants the card, and its data was found. A request sets the
// first and clears the second until its build is done.
bool CItemInfoWndManage::GetShowState() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_cardReady && m_showRequested;
}

std::string CItemInfoWndManage::RequestedJid() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_requestedJid;
}

std::string CItemInfoWndManage::ShownJid() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_shownJid;
}

void CItemInfoWndManage::SetCardReady(bool ready) {
    std::lock_guard<std::mutex> g(m_lock);
    m_cardReady = ready;
}

// Gives out a counted copy, so a worker can query without m_lock and without the database going
// away at Logout.
CAutoPtr<COADatabase> CItemInfoWndManage::Store() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_database;
}

std::string CItemInfoWndManage::MyJid() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_ownJid;
}

HWND CItemInfoWndManage::TakeHoverWindow() {
    // A requester's hover window counts for its own request only; one that
    // sets none (the chat window) places the card with itself as owner.
    if (HWND hover = m_hoverWnd.exchange(nullptr)) return hover;
    HWND frame = m_hWnd;
    return frame ? GetWindow(frame, GW_OWNER) : nullptr;
}

// Right and bottom edges are outside, as in any Win32 rectangle: with left 100 and right 200, x =
// 199 is in and x = 200 is not. A null or vanished window counts as not containing the cursor.
bool CItemInfoWndManage::CursorIn(HWND hwnd) {
    RECT r{};
    POINT p{};
    if (!hwnd || !GetWindowRect(hwnd, &r) || !GetCursorPos(&p)) return false;
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// ------------------------------------------------------------ window
LRESULT CItemInfoWndManage::OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_CLOSE:
            return 0;  // the card is hidden, never closed
        case WM_TIMER:
            if (UINT_PTR(wParam) == kTimerShowHide) OnTimer(hwnd);
            break;
        default:
            break;
    }
    return 1;
}

// Moves the request to the window's thread. The returned value says nothing about the card being
// shown, since OnRequest may still drop the request or the build may find nobody.
bool CItemInfoWndManage::RequestCard(std::string jid) {
    return PostToWindow([this, jid = std::move(jid)] { OnRequest(jid); });
}

bool CItemInfoWndManage::DismissCard() {
    return PostToWindow([this] { OnDismiss(); });
}

// Does not hide at once. The delay gives the cursor time to move from the item onto the card, and
// OnTimer then looks at where it is.
void CItemInfoWndManage::OnDismiss() {
    SetShowState(false);
    SetFrameTimer(kTimerShowHide, kTimerPeriodMs);
}

// Taking the hover window consumes it even if the request is then dropped, so a late request
// leaves nothing behind for the next one.
void CItemInfoWndManage::OnRequest(const std::string& jid) {
    // A request made while the cursor already left the item is dropped.
    if (!CursorIn(TakeHoverWindow())) return;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_requestedJid = jid;
        m_showRequested = true;
        // Keeps a timer still running from an earlier card from showing old content under the new
        // request.
        m_cardReady = false;
    }
    StartBuild(jid);
}

bool CItemInfoWndManage::StartBuild(const std::string& jid) {
    // The lambda holds its own copy of jid, because the caller's string may be gone before the
    // worker runs.
    return RunOnWorker("card", [this, jid] { BuildAndPost(jid); });
}

// Rebuilds just the card that is both requested and built. If the two ids differ, another person's
// build is under way and will read the presence itself. The empty test keeps a blank id from
// matching before any request was made.
void CItemInfoWndManage::PresenceChanged(const std::string& jid) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (jid.empty() || m_requestedJid != jid || m_shownJid != jid) return;
    }
    StartBuild(jid);
}

void CItemInfoWndManage::OnTimer(HWND hwnd) {
    bool show, current;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Both values are read under one lock, so they describe the same moment even while a
        // worker finishes a build.
        show = m_cardReady && m_showRequested;
        current = m_requestedJid == m_shownJid;
    }
    SetFrameTimer(kTimerShowHide, 0);
    if (show) {
        // The ready flag is not enough by itself: GetMyJson and GetOtherJson set it without
        // touching m_shownJid. Showing without activation leaves the keyboard focus where the user
        // is typing.
        if (current) ShowWindow(hwnd, SW_SHOWNOACTIVATE);
        return;
    }
    // A cursor on the card keeps it up until the next dismissal.
    if (CursorIn(hwnd)) return;
    // Hiding a window keeps its size, so frame and browser are both shrunk first, and the next
    // show starts from 1 by 1 until something resizes them.
    MoveWindow(hwnd, 0, 0, 1, 1, TRUE);
    if (HWND browser = m_hBrowserWnd) MoveWindow(browser, 0, 0, 1, 1, TRUE);
    ShowWindow(hwnd, SW_HIDE);
}

// ------------------------------------------------------------ building
void CItemInfoWndManage::BuildAndPost(const std::string& jid) {
    bool found = false;
    std::string text = jid == MyJid() ? BuildMyCard(&found) : BuildOtherCard(jid, &found);
    {
        std::lock_guard<std::mutex> g(m_lock);
        // A newer request came in meanwhile: this card is not shown.
        if (m_requestedJid != jid) return;
        // Set under the same lock as the check above, so no newer request can slip in between and
        // be marked ready with this person's data.
        m_shownJid = jid;
        m_cardReady = found;
    }
    PostToWindow([this, text = std::move(text)] {
        // The page gets its text before the timer is armed, so OnTimer does not show the card
        // ahead of its content. An empty result is posted too: with m_cardReady false the timer
        // then leads to hiding.
        CallPage(kCardCall, text);
        SetFrameTimer(kTimerShowHide, kTimerPeriodMs);
    });
}

// Builds on the caller's thread and returns the text instead of posting it. The flag is cleared
// first so that the card does not count as ready during the build.
std::string CItemInfoWndManage::GetMyJson() {
    SetCardReady(false);
    bool found = false;
    std::string text = BuildMyCard(&found);
    SetCardReady(found);
    return text;
}

std::string CItemInfoWndManage::GetOtherJson(const std::string& jid) {
    SetCardReady(false);
    bool found = false;
    std::string text = BuildOtherCard(jid, &found);
    SetCardReady(found);
    return text;
}

// The list in secretvalue changes its meaning with secretselect. Under "2" it names members whose
// number is hidden: with info "1" a listed member is masked and an unlisted one is not. Under "3"
// it names viewers: with info "2" the number is hidden, except from a listed viewer. Without a
// rule, or with any other selection, nothing is masked.
bool CItemInfoWndManage::HidesTelephone(const COrgAddrPriv* priv, const CMemberInfo& member,
                                        const CMemberInfo* viewer) {
    if (!priv) return false;
    const std::string& info = priv->secretinfo;
    if (priv->secretselect == "2") return HidesByInfo(info) && COADatabase::IsMemberInSecretValue(priv->secretvalue, member);
    if (priv->secretselect == "3") {
        // Here "1" and "2" hide, "3" shows, and any other info leaves the decision to
        // myisseemobile. A null viewer cannot be on the list, so the first result stands.
        bool hidden;
        if (HidesByInfo(info))
            hidden = true;
        else if (info == "3")
            hidden = false;
        else
            hidden = priv->myisseemobile != 0;
        // Listed viewers see the number.
        if (viewer && HidesByInfo(info) && COADatabase::IsMemberInSecretValue(priv->secretvalue, *viewer))
            hidden = false;
        return hidden;
    }
    return false;
}

// Gives a name for "group" accounts only, and an empty text for others. The name on the member's
// row saves the query; the unit table is asked when it is blank. db must not be null.
std::string CItemInfoWndManage::UnitNameOf(COADatabase* db, const CMemberInfo& member) {
    if (db->selectAccountType() != "group") return std::string();
    if (!member.orgAccountname.empty()) return member.orgAccountname;
    CAutoPtr<CUnitAndDepartment> unit = db->selectUnitAndDepartmentInfo(member.orgAccountid);
    return unit ? unit->name : std::string();
}

std::string CItemInfoWndManage::BuildOtherCard(const std::string& jid, bool* found) {
    CAutoPtr<COADatabase> db = Store();
    CAutoPtr<CMemberInfo> row;
    if (db) {
        MemberInfoList rows;
        db->selectMemberInfo(rows, jid);
        // A person with several posts has several rows, and the one marked "Main" wins wherever it
        // stands. If none is marked, the first row is used.
        for (const CAutoPtr<CMemberInfo>& r : rows)
            if (r && r->posttype == "Main") {
                row = r;
                break;
            }
        if (!row && !rows.empty()) row = rows.front();
    }
    // Covers a missing database as well as an unknown id. found keeps the caller's false, so the
    // card does not become ready.
    if (!row) return PrintAndDelete(MakeMsgList(nullptr));

    // The rule comes from the account of the person on the card, while the viewer checked against
    // it is the logged-in user.
    CAutoPtr<COrgAddrPriv> priv = db->SelectAddrPriv(row->orgAccountid);
    CAutoPtr<CSelfInfo> viewer = db->selectMyMainInfo();
    bool masked = HidesTelephone(priv.get(), *row, viewer.get());

    cJSON* card = cJSON_CreateObject();
    JsonAddText(card, "itemid", row->jid);
    JsonAddText(card, "name", row->name);
    JsonAddText(card, "photo", GetPhotoPath(row.get(), db.get()));
    // The person's presence as every other view shows it.
    std::string online = db->GetMemberOnlineStatus(row->jid);
    // An empty status is sent as "0", so the page always gets a value.
    JsonAddText(card, "online", online.empty() ? "0" : online);
    JsonAddText(card, "department", row->departmentname);
    JsonAddText(card, "sign", row->mood);
    JsonAddText(card, "position", row->postname);
    JsonAddText(card, "handphone", row->mobile);
    // Masked before the text is built, so the page receives the placeholder and not the telephone
    // number behind it.
    JsonAddText(card, "telphone", masked ? kMaskedPhone : row->telephone);
    JsonAddText(card, "mail", row->email);
    JsonAddText(card, "unitname", UnitNameOf(db.get(), *row));
    JsonAddText(card, "ismy", "false");
    *found = true;
    return PrintAndDelete(MakeMsgList(card));
}

// The user's own card comes from the self record and skips HidesTelephone, since nobody's number
// is hidden from themselves. A missing database or record gives the empty list and leaves found
// alone.
std::string CItemInfoWndManage::BuildMyCard(bool* found) {
    CAutoPtr<COADatabase> db = Store();
    CAutoPtr<CSelfInfo> own = db ? db->selectMyMainInfo() : CAutoPtr<CSelfInfo>();
    if (!own) return PrintAndDelete(MakeMsgList(nullptr));
    std::string online = db->GetMemberOnlineStatus(MyJid());

    cJSON* card = cJSON_CreateObject();
    JsonAddText(card, "itemid", own->jid);
    JsonAddText(card, "name", own->name);
    JsonAddText(card, "photo", GetPhotoPath(own.get(), db.get()));
    JsonAddText(card, "online", online.empty() ? "0" : online);
    JsonAddText(card, "department", own->departmentname);
    JsonAddText(card, "sign", own->mood);
    JsonAddText(card, "position", own->postname);
    JsonAddText(card, "telphone", own->telephone);
    JsonAddText(card, "handphone", own->mobile);
    JsonAddText(card, "mail", own->email);
    JsonAddText(card, "unitname", UnitNameOf(db.get(), *own));
    // The same text as "sign", sent again under the optional field that PageTable allows for the
    // own card.
    JsonAddText(card, "mood", own->mood);
    JsonAddText(card, "ismy", "true");
    *found = true;
    return PrintAndDelete(MakeMsgList(card));
}
