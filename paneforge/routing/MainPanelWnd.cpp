/*
 * Drives the main panel of a chat and OA client: one process-wide window object that stands
 * between the program, the message store, the tray windows and a web page. The setters hand over
 * its collaborators, LoginOk starts a session, and LoadComplete gives a late page the same data.
 * After that, hooks, timers and offline batches change flags or the store, and the result goes out
 * as JSON through PostToPage or as a request through CallMain. Two plain mutexes guard the shared
 * state: OaTypeLock covers the store pointer, its health token and the type map, while m_lock
 * covers the own jid, skin, settings and store word. The callback, window handle and store must be
 * set before LoginOk, which passes them on.
 */
#include "MainPanelWnd.h"

#include <cstdlib>
#include <memory>
#include <set>

#include "Deployment.h"
#include "EmailInfo.h"
#include "FriendsManage.h"
#include "GroupWnds.h"
#include "ItemInfoWndManage.h"
#include "OaMsgManage.h"
#include "OaTypeGroups.h"
#include "OrgManage.h"
#include "OrgManageGetDB.h"
#include "PageJson.h"
#include "TrayMessageListWnd.h"
#include "TrayPanelWnd.h"
#include "TextHelpers.h"
#include "ThreadParam.h"
#include "Viewgate2.h"
#include "WarnMessage.h"
#include "Wirelink.h"
#include "globalization.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace mainpanel;

namespace {

// Created with new and not deleted, so the mutex can still be locked by code that runs while the
// process's static objects are being destroyed.
std::mutex& PanelPointerLock() {
    static std::mutex* lock = new std::mutex();
    return *lock;
}

CAutoPtr<CMainPanelWndDLL>& PanelPointer() {
    static auto* panel = new CAutoPtr<CMainPanelWndDLL>();  // lives for the process
    return *panel;
}

// The hook names the panel reacts to, registered once per process.
const char* const kHookNames[] = {"hook_email_msg",          "hook_oa_msg",
                                  "hook_system_relogin",     "keepMainWndTop",
                                  "saveMessageTime",         "jy_set_loginOutOpenWin",
                                  "jy_set_closeType",        "jy_set_autoChatFlashing",
                                  "jy_set_autoCollFlashing", "server_oa_msg",
                                  "mod_group_priv",          "hook_cancel_file",
                                  "norvik:group:create",     "mod_group_power"};

// Gives the hook's data as a C string. Callers must rule out null first, since building a
// std::string from a null pointer is undefined.
const char* TextOf(const void* data) { return static_cast<const char*>(data); }

// The friends tab's texts: calls of the panel's page through its table, on
// its own thread, whether or not the tree's page is ready.
void PostFriendsToPage(const char* call, std::string text) {
    // The panel is fetched for each text instead of being remembered, so a text that comes after
    // the unload is dropped, and the local pointer holds the panel until the post is made.
    if (CAutoPtr<CMainPanelWndDLL> panel = GetMainPanelObj()) panel->PostToPage(call, std::move(text));
}

}  // namespace

// Turns a keep time such as "30d" into seconds: the digits before the 'd' give 30, and 30 * 86400
// = 2592000. A value without a 'd' counts as 7 days, 604800 seconds, even if it holds a number.
// Text before the 'd' that is empty or not a number gives 0.
int64_t mainpanel::KeepSecondsOf(const std::string& value) {
    size_t d = value.find('d');
    int64_t days = d == std::string::npos ? 7 : std::atoll(value.substr(0, d).c_str());
    return days * int64_t(86400);
}

// ------------------------------------------------------------ factory
CAutoPtr<CMainPanelWndDLL> GetMainPanelObj() {
    // The copy is taken under the lock, so the caller's pointer keeps the panel alive even if an
    // unload empties the shared one right afterwards.
    std::lock_guard<std::mutex> g(PanelPointerLock());
    return PanelPointer();
}

// Creates the panel on the first call and hands out the same one until it is unloaded. The pointer
// in out is a plain one and holds nothing by itself; out may be null when only the creation
// matters.
extern "C" int LoadMainPanelWndManageObj(CMainPanelWndDLL** out) {
    std::lock_guard<std::mutex> g(PanelPointerLock());
    if (!PanelPointer()) PanelPointer() = new CMainPanelWndDLL();
    if (out) *out = PanelPointer().get();
    return 0;
}

// Takes the panel out of the shared pointer under the lock but lets go of it outside. The
// destructor runs code of other parts, and any of it that called GetMainPanelObj on this thread
// would block on the same mutex.
extern "C" int UnLoadMainPanelWndManageObj() {
    CAutoPtr<CMainPanelWndDLL> old;
    {
        std::lock_guard<std::mutex> g(PanelPointerLock());
        std::swap(old, PanelPointer());
    }
    // A read of the store under way ends first: a holder (the reader's own
    // worker among them) may keep the panel past this, and the program's
    // end past that.
    if (old) old->StopFollowingStore();
    return 0;  // destroyed here unless a caller still holds it
}

// The follower's callback holds a bare this, as does the health listener added in SetDBObj.
// Neither keeps the panel alive, so the destructor has to end both.
CMainPanelWndDLL::CMainPanelWndDLL()
    : CPageWnd(PageTable()),
      m_follower([this](const CStoreFollower::Changes& c) { FollowStore(c); }) {}

CMainPanelWndDLL::~CMainPanelWndDLL() {
    // Before any member goes: the reader reads them.
    m_follower.Follow(nullptr);
    // Done while m_pDb is still a live member, because UnfollowHealth needs the store to take the
    // listener back out.
    UnfollowHealth();
    // The tree lets go of the panel once its workers have ended.
    GetOATreeManage()->PanelGone(this);
}

// ------------------------------------------------------------ helpers
CAutoPtr<COADatabase> CMainPanelWndDLL::Store() const {
    // Returns a counted copy, so the store stays alive for the caller while Logout or SetDBObj
    // swaps the member. Must not be called with OaTypeLock held: the mutex is not recursive and
    // the thread would wait for itself.
    std::lock_guard<std::mutex> g(OaTypeLock());
    return m_pDb;
}

// A null window is skipped, which lets callers pass the tray pointers before SetTrayPanelManage
// has filled them.
void CMainPanelWndDLL::PostToWnd(CPageWnd* wnd, const char* function, const std::string& text) {
    if (wnd) wnd->PostToPage(function, text);
}

void CMainPanelWndDLL::PostAllThree(const char* function, const std::string& text) {
    PostToWnd(m_pTrayPanel.load(), function, text);
    PostToWnd(m_pTrayList.load(), function, text);
    PostToPage(function, text);
}

// The icon flashes when a kind of message is both waiting and allowed to flash. With only chat
// messages waiting, chat flashing off and OA flashing on, both pairs are false and 0 is sent. The
// 0 is sent as well as the 1, so callers can change a flag and call this without knowing the
// earlier state.
void CMainPanelWndDLL::ReportFlash() {
    bool flash = (m_bOaFlash && m_bHasOaMsg) || (m_bChatFlash && m_bHasImMsg);
    CallMain("iconflash", nullptr, flash ? 1 : 0);
}

std::string CMainPanelWndDLL::OwnJid() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_strOwnJid;
}

// ------------------------------------------------------------ set-up
void CMainPanelWndDLL::Init(HINSTANCE instance, HWND mainWindow) {
    m_hInstance = instance;
    m_hMainWnd = mainWindow;
    GetOATreeManage()->Register(this);
}

// The callback is kept here, in the base window and in the tree, so it has to be changed through
// this method for the three to agree.
void CMainPanelWndDLL::SetMainCallbackFunc(PanelMainCallbackType fn) {
    m_pfnMainCallback = fn;
    CPageWnd::SetMainCallbackFunc(fn);
    GetOATreeManage()->SetMainCallbackFunc(fn);
}

void CMainPanelWndDLL::SetOrgUpdateNewOrgCallbackFunc(COATreeManage::OrgNewUpdateCallback fn) {
    GetOATreeManage()->SetOrgNewUpdateCallbackFunc(fn);
}

// Passes the reader and groups on to the group window, along with the window handle and main
// callback as they are at this moment. Both should therefore be set before this call; a later
// change is not passed on from here.
void CMainPanelWndDLL::SetManageObj(COrgManageGetDB* reader, CGroupManage* groups) {
    CAutoPtr<COrgManageGetDB> keep(reader);
    if (reader) reader->InitCallJsObj(m_pfnGetJsValueString);
    CGroupMainWnd* panel = GetGroupMainWnd();
    panel->SetManageObj(reader, groups);
    panel->SetMainPanelHandle(m_hWnd);
    panel->SetMainCallbackFunc(m_pfnMainCallback.load());
    std::lock_guard<std::mutex> g(m_lock);
    // After the swap keep holds the earlier reader. It was declared before the lock guard, so it
    // is released after the mutex is.
    std::swap(m_pOrgReader, keep);
}

CAutoPtr<COrgManageGetDB> CMainPanelWndDLL::GetOrgReader() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_pOrgReader;
}

// A card may arrive before or after the skin is known. SetSkin passes a new skin to a card already
// here, and this method gives the remembered one to a card that comes later.
void CMainPanelWndDLL::SetItemInfoManage(CItemInfoWndManage* card) {
    m_pItemInfo = card;
    std::string skin;
    {
        std::lock_guard<std::mutex> g(m_lock);
        skin = m_strSkin;
    }
    if (card) card->SetSkin(skin);
}

// Translates an update notice into the tree's own call name: "dept_update_ok" with its data
// becomes a post of "dept" with the same data. An unknown kind posts nothing. Moving data inside
// the loop is fine because the method returns after the first match.
void CMainPanelWndDLL::SetOrgUploadOkFlag(std::string kind, std::string data) {
    static const std::pair<const char*, const char*> kCalls[] = {{"unit_type_update_ok", "orgtype"},
                                                                 {"unit_update_ok", "unit"},
                                                                 {"dept_update_ok", "dept"},
                                                                 {"peopen_update_ok", "people"},
                                                                 {"refresh_people", "refresh_people"}};
    for (const auto& c : kCalls) {
        if (kind != c.first) continue;
        // The organisation types' notice carries no text.
        GetOATreeManage()->PostToPanel(c.second, kind == "unit_type_update_ok" ? std::string() : std::move(data));
        return;
    }
}

void CMainPanelWndDLL::SetTrayPanelManage(CTrayPanelWnd* panel, CTrayMessageListWnd* list) {
    // Unset, the panel loads the two process-wide windows itself.
    if (!panel) LoadTrayPanelWndManageObj(&panel);
    if (!list) LoadTrayMessageListWndManageObj(&list);
    m_pTrayPanel = panel;
    m_pTrayList = list;
}

// Replaces the store, and null means none. The old health listener goes first, since
// UnfollowHealth finds the store to remove it from in m_pDb. The new pointer is in place before
// the follower, tree and card hear of it and before InitNorVikTypeMaps, which reads its setting
// through Store().
void CMainPanelWndDLL::SetDBObj(COADatabase* db) {
    UnfollowHealth();
    CAutoPtr<COADatabase> keep(db);
    {
        std::lock_guard<std::mutex> g(OaTypeLock());
        std::swap(m_pDb, keep);
    }
    keep = CAutoPtr<COADatabase>();  // an earlier store goes outside the lock
    if (db) {
        // Heard at once: a store set aside or unwritable at login is said then.
        const uint64_t token = db->AddHealthListener([this](const COADatabase::Health& h) { ShowStoreHealth(h); });
        std::lock_guard<std::mutex> g(OaTypeLock());
        m_healthToken = token;
    } else {
        // With no store there is nobody to report its health, so a default Health replaces the
        // word shown for the previous one.
        ShowStoreHealth(COADatabase::Health());
    }
    m_follower.Follow(db);
    GetOATreeManage()->SetDBObj(db);
    if (CItemInfoWndManage* card = m_pItemInfo.load()) card->SetDBObj(db);
    InitNorVikTypeMaps();
}

void CMainPanelWndDLL::SetSkin(std::string skin) {
    if (CItemInfoWndManage* card = m_pItemInfo.load()) card->SetSkin(skin);
    std::lock_guard<std::mutex> g(m_lock);
    m_strSkin = std::move(skin);
}

void CMainPanelWndDLL::SetTrayExchangeIcon(bool severalUsers) { m_bNeedTray = !severalUsers; }

// Updates the value in memory, then writes it to the store if there is one. The lock is released
// before the write because the store may report a fault from inside it, and ShowStoreHealth takes
// m_lock on that same thread.
void CMainPanelWndDLL::SetPrompt(std::string value) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_strPrompt = value;
    }
    if (CAutoPtr<COADatabase> db = Store()) db->InsertUserSetValue("jy_set_loginOutOpenWin", value, "com");
}

std::string CMainPanelWndDLL::GetPrompt() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_strPrompt;
}

// Follows the same order as SetPrompt: memory under the lock, then the store without it.
void CMainPanelWndDLL::SetCloseType(std::string value) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_strCloseType = value;
    }
    if (CAutoPtr<COADatabase> db = Store()) db->InsertUserSetValue("jy_set_closeType", value, "com");
}

std::string CMainPanelWndDLL::GetCloseType() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_strCloseType;
}

// ------------------------------------------------------------ the store's word
void CMainPanelWndDLL::UnfollowHealth() {
    // Takes the token and sets it to 0 in one step under the lock, so a second call, such as the
    // destructor's after a Logout, finds 0 and does nothing. The removal itself runs outside the
    // lock. Call this before m_pDb is swapped, because the token belongs to that store.
    CAutoPtr<COADatabase> db;
    uint64_t token = 0;
    {
        std::lock_guard<std::mutex> g(OaTypeLock());
        db = m_pDb;
        token = std::exchange(m_healthToken, 0);
    }
    if (db && token) db->RemoveHealthListener(token);
}

std::string CMainPanelWndDLL::StoreWord() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_storeWord;
}

// Chooses one text for the store's state and posts it when it differs from the last. Must not take
// OaTypeLock, so no Store() here: GetNorVikType calls the store while holding that lock, and
// taking the two in the opposite order could deadlock.
void CMainPanelWndDLL::ShowStoreHealth(const COADatabase::Health& health) {
    // Runs where the store saw the change, maybe under its lock: the text
    // is made and posted, nothing read from the store.
    std::string word;
    CGlobalization* texts = GetGlobalizationObj();
    const std::wstring folder = Utf8ToWide(health.folder);
    if (texts) {
        switch (health.fault) {
            case COADatabase::Fault::Full: word = WideToUtf8(texts->CMainPanelWndDLL_StoreWord_1(folder)); break;
            case COADatabase::Fault::ReadOnly: word = WideToUtf8(texts->CMainPanelWndDLL_StoreWord_2(folder)); break;
            case COADatabase::Fault::IoError: word = WideToUtf8(texts->CMainPanelWndDLL_StoreWord_5(folder)); break;
            case COADatabase::Fault::Damaged:
                // A damaged file that could not be moved aside gets its own text. With a setAside
                // path the case falls through and gets the text that names both the folder and
                // that path.
                if (health.setAside.empty()) {
                    word = WideToUtf8(texts->CMainPanelWndDLL_StoreWord_4(folder));
                    break;
                }
                [[fallthrough]];
            case COADatabase::Fault::None:
                // Said for the session once a damaged file was set aside.
                if (!health.setAside.empty())
                    word = WideToUtf8(texts->CMainPanelWndDLL_StoreWord_3(folder, Utf8ToWide(health.setAside)));
                break;
        }
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Comparing and storing under one lock means a repeated report of the same state posts
        // nothing. An empty word that replaces a text is still posted, so that the page can take
        // the notice down.
        if (word == m_storeWord) return;
        m_storeWord = word;
    }
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "word", word);
    PostToPage("JyObject_setStoreWord", PrintAndDelete(MakeMsgObject(item)));
}

// ------------------------------------------------------------ login and page life
void CMainPanelWndDLL::RegisterHooks() {
    // The exchange tests and sets the flag in one step, so a second login adds no second set of
    // hooks, which would run MyHookMsg twice for each message.
    if (m_bHooksRegistered.exchange(true)) return;
    for (const char* name : kHookNames) m_hooks.Add<&CMainPanelWndDLL::MyHookMsg>(name, this);
}

// Starts a session: the jid and organisation are stored first, then the card, friends, groups and
// tree are told in turn. The login window is not closed here; ShowWnd does that when it finds
// m_bHideLoginPending set.
void CMainPanelWndDLL::LoginOk(CAutoPtr<COrgManage> org, std::string ownJid) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_strOwnJid = ownJid;
        m_pOrg = org;
    }
    if (CItemInfoWndManage* card = m_pItemInfo.load()) card->SetMyJid(ownJid);
    // The next expiry of timer 2006 hands the rest of the login on.
    m_bHideLoginPending = true;
    RegisterHooks();
    SetFrameTimer(kTimerPresence, 6000);
    // The jid was stored under m_lock before this test, and LoadComplete checks the jid and sets
    // the page flag under that lock. Whichever of login and page load comes second therefore sends
    // the data.
    if (m_bPageLoaded) PageLoginData();
    CMainPanelFriendsWnd& friends = GetMainPanelFriendsWnd();
    friends.SetGlobalization(GetGlobalizationObj());
    friends.LoginOk(ownJid, Store(), &PostFriendsToPage, m_pfnMainCallback.load());
    CGroupMainWnd* groups = GetGroupMainWnd();
    groups->SetGlobalization(GetGlobalizationObj());
    std::string skin;
    {
        std::lock_guard<std::mutex> g(m_lock);
        skin = m_strSkin;
    }
    groups->LoginOK(ownJid, m_hInstance, skin, Store().get(), m_hWnd);
    GetOATreeManage()->LoginOk(org, ownJid);
}

// Ends the session in an order that matters: the follower and health listener stop while m_pDb
// still points to their store, and only then is the pointer taken away. The old store and
// organisation sit in outer locals, so they are released at the end of the method with no lock
// held.
void CMainPanelWndDLL::Logout() {
    m_follower.Follow(nullptr);
    UnfollowHealth();
    ShowStoreHealth(COADatabase::Health());
    CAutoPtr<COADatabase> oldDb;
    CAutoPtr<COrgManage> oldOrg;
    {
        std::lock_guard<std::mutex> g(OaTypeLock());
        std::swap(oldDb, m_pDb);
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_strOwnJid.clear();
        std::swap(oldOrg, m_pOrg);
    }
    m_bAutoPresence = false;
    m_bHideLoginPending = false;
    // The login's timers end with it.
    for (UINT_PTR timer : {kTimerShow, kTimerExpired, kTimerPresence}) SetFrameTimer(timer, 0);
    if (CItemInfoWndManage* card = m_pItemInfo.load()) card->Logout();
    GetOATreeManage()->Logout();
    GetMainPanelFriendsWnd().Manage().Logout();
    GetGroupMainWnd()->Logout();
}

// Sends a page what it needs once a user is known. It is called from LoginOk or LoadComplete,
// whichever finds both the login and the page in place.
void CMainPanelWndDLL::PageLoginData() {
    // A page loaded again shows the store's word again.
    if (std::string word = StoreWord(); !word.empty()) {
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "word", word);
        PostToPage("JyObject_setStoreWord", PrintAndDelete(MakeMsgObject(item)));
    }
    GetUserInfo(1259);
    SelectExpiredOaMsgList();
    CAutoPtr<COADatabase> db = Store();
    // The periodic sweep is started only for a save time of at least 1, so a time of 0 sets no
    // timer here.
    if (db && db->GetOaMsgSaveTime() >= 1) SetFrameTimer(kTimerExpired, kExpiredPeriodMs);
}

void CMainPanelWndDLL::LoadComplete() {
    bool loggedInFirst = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_bTreeFunctionsGiven) {
            // The tree calls this panel's page.
            m_bTreeFunctionsGiven = true;
            GetOATreeManage()->Register(this);
        }
        loggedInFirst = !m_bPageLoaded && !m_strOwnJid.empty();
        m_bPageLoaded = true;
    }
    // A page that loads after the login (a slow engine start) still gets the
    // login's data: it asks for its lists only once it has the own card.
    if (loggedInFirst) PageLoginData();
    // The page at its own size, whatever zoom the engine kept.
    PostToWindow([this] {
        if (m_pViewgate2)
            if (CCefHandler* handler = m_pViewgate2->GetCefHandle())
                if (CefRefPtr<CefBrowser> browser = handler->GetMainBrowser()) browser->GetHost()->SetZoomLevel(0.0);
    });
}

// Reads a setting and, when the store answers -1, writes the fallback back so that later reads
// find it. A missing "keepMainWndTop" thus returns "0" and is stored as "0" in group "com". Any
// other answer leaves the value as the store gave it. db must not be null.
std::string CMainPanelWndDLL::ReadSetting(COADatabase* db, const char* key, const char* group,
                                          const char* fallback) {
    std::string value;
    if (db->SelectUserSetValueWithKey(key, value) == -1) {
        value = fallback;
        db->InsertUserSetValue(key, value, group);
    }
    return value;
}

void CMainPanelWndDLL::ShowWnd() {
    if (CAutoPtr<COADatabase> db = Store()) {
        // The settings are collected in locals without m_lock, because a store call may end in
        // ShowStoreHealth, which takes it. Only the finished values are copied into the members.
        std::string prompt = ReadSetting(db.get(), "jy_set_loginOutOpenWin", "com", "1");
        std::string closeType = ReadSetting(db.get(), "jy_set_closeType", "com", "0");
        std::string top = ReadSetting(db.get(), "keepMainWndTop", "com", "0");
        std::string chat = ReadSetting(db.get(), "jy_set_autoChatFlashing", "msg", "1");
        std::string oa = ReadSetting(db.get(), "jy_set_autoCollFlashing", "msg", "1");
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_strPrompt = prompt;
            m_strCloseType = closeType;
        }
        SetWndTopMost(top);
        if (chat == "1") m_bChatFlash = true;
        if (oa == "1") m_bOaFlash = true;
    }
    ReportFlash();
    // Once per login: each raise starts the program's whole after-login work.
    if (m_bHideLoginPending.exchange(false)) CallMain("hide_login_wnd", nullptr, 0);
}

// ------------------------------------------------------------ operations for other parts
void CMainPanelWndDLL::HandleMsgEvent(std::string event) {
    // The page's word sets its flag; the store's next count sets both again
    // (the later word wins).
    if (event == "hasOaMessage")
        m_bHasOaMsg = true;
    else if (event == "noOaMessage")
        m_bHasOaMsg = false;
    else if (event == "hasImMessage")
        m_bHasImMsg = true;
    else if (event == "noImMessage")
        m_bHasImMsg = false;
    ReportFlash();
}

// Any value except "0" puts the window on top, an empty one included. The wish is recorded even
// without a window, in which case 0 is returned. From another thread the call repeats itself on
// the window's thread, and 1 then means only that it was posted.
int CMainPanelWndDLL::SetWndTopMost(std::string value) {
    bool top = value != "0";
    m_bTopMost = top;
    HWND frame = m_hWnd;
    if (!frame) return 0;
    // The setting's hook may come on the session thread, which must not wait
    // for the window's: posted there.
    if (!OnWindowThread()) return PostToWindow([this, value] { SetWndTopMost(value); }) ? 1 : 0;
    // The four zeros are ignored because of SWP_NOMOVE and SWP_NOSIZE; only the stacking order
    // changes.
    return SetWindowPos(frame, top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void CMainPanelWndDLL::SelfPhotoChange(std::string photo) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "photo", photo);
    std::string text = PrintAndDelete(MakeMsgObject(item));
    PostToWnd(m_pTrayPanel.load(), "JyObject_setSelfPhoto", text);
    PostToPage("JyObject_setSelfPhoto", text);
}

std::string CMainPanelWndDLL::GetJidFromMemberId(std::string memberId) {
    CAutoPtr<COADatabase> db = Store();
    return db ? db->GetMemberJid(memberId) : std::string();
}

void CMainPanelWndDLL::ShowHistoryWnd(std::string jid, int n) {
    // The callback gets a pointer into this method's own copy of jid, which ends when the method
    // returns.
    CallMain("showChatHistoryWnd", const_cast<char*>(jid.c_str()), n);
}

int CMainPanelWndDLL::ShowWarnMessage(std::string text, int kind, int tipType) {
    return CWarnMessage::CreateWarnMessge(m_hInstance, m_hWnd, std::move(text), kind, tipType);
}

// ------------------------------------------------------------ window procedures
LRESULT CMainPanelWndDLL::OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_CLOSE:
            return 0;  // the frame is never closed this way
        case WM_TIMER:
            if (wParam == kTimerPresence) {
                CheckIdleAndFullScreen();
                break;
            }
            if (wParam == kTimerExpired) {
                SelectExpiredOaMsgList();
                break;
            }
            // Every timer other than the two above lands here. Windows timers repeat until they
            // are killed, so the show timer is stopped first and works as a single delay.
            KillTimer(hwnd, kTimerShow);
            if (!m_bAutoPresence) ShowWnd();
            break;
        default:
            break;
    }
    return 1;
}

// The page's title bar: 32 px high, its three buttons (26 px each) at the
// right end.
bool CMainPanelWndDLL::InTitleBand(int x, int y, int width) { return y < 32 && x >= 0 && x < width - 3 * 26; }

// The title band moves the frameless panel (not while it is docked).
bool CMainPanelWndDLL::InDragBand(int x, int y, int width, int) const { return m_bMovable && InTitleBand(x, y, width); }

// ------------------------------------------------------------ hooks
void CMainPanelWndDLL::MyHookMsg(std::string name, std::string text, void* data) {
    // What data points to depends on the name: a CEmailInfo, a COaMsg, a CChatMsg or plain text.
    // The null test further down names the hooks whose branches read data unchecked, so a new hook
    // of that sort must be added to it and have its branch placed after it.
    if (name == "hook_email_msg") {
        if (data) SelectNewEmailMsg(static_cast<CEmailInfo*>(data));
    } else if (name == "hook_oa_msg") {
        if (data && text == "NoticeCancel") RemoveMsgForMain(static_cast<COaMsg*>(data));
    } else if (name == "hook_system_relogin") {
        // The tray windows forget the user too (the call carries no text).
        CPageWnd* trays[] = {m_pTrayPanel.load(), m_pTrayList.load()};
        for (CPageWnd* tray : trays)
            if (tray) tray->PostToPage("relogin");
        PostToPage("relogin");
        if (HWND frame = m_hWnd) ShowWindow(frame, SW_HIDE);
    } else if (!data && (name == "keepMainWndTop" || name == "saveMessageTime" ||
                         name == "jy_set_loginOutOpenWin" || name == "jy_set_closeType" ||
                         name == "jy_set_autoChatFlashing" || name == "jy_set_autoCollFlashing" ||
                         name == "server_oa_msg" || name == "hook_cancel_file")) {
        return;  // a value hook without its value does nothing
    } else if (name == "keepMainWndTop") {
        SetWndTopMost(TextOf(data));
    } else if (name == "saveMessageTime") {
        // The new time goes into the store first, because DetectExpiredOaMsg reads it back from
        // there to decide about the timer. A text of "7d" is stored as 604800.
        if (CAutoPtr<COADatabase> db = Store()) db->SetOaMsgSaveTime(long(KeepSecondsOf(TextOf(data))));
        GetUserInfo(1276);
        DetectExpiredOaMsg();
    } else if (name == "jy_set_loginOutOpenWin") {
        SetPrompt(TextOf(data));
    } else if (name == "jy_set_closeType") {
        SetCloseType(TextOf(data));
    } else if (name == "jy_set_autoChatFlashing") {
        m_bChatFlash = std::string(TextOf(data)) != "0";
        ReportFlash();
    } else if (name == "jy_set_autoCollFlashing") {
        m_bOaFlash = std::string(TextOf(data)) != "0";
        ReportFlash();
    } else if (name == "server_oa_msg") {
        std::string id = TextOf(data);
        CAutoPtr<COADatabase> db = Store();
        CAutoPtr<COaMsg> m = db ? db->GetMsgById(id, false) : CAutoPtr<COaMsg>();
        // Handles a message that has been read, including the notices PostOfflineMsgs raises. An
        // id the store does not know is ignored. GetNorVikType always gives a label, so
        // SelectIgnoreMsg is not called with an empty one here.
        if (m && !m->messageid.empty()) SelectIgnoreMsg(id, GetNorVikType(m->messagetype), 0);
    } else if (name == "mod_group_priv") {
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "msgType", wirelink_getServerInfo("mod_group"));
        std::string json = PrintAndDelete(MakeMsgObject(item));
        PostToWnd(m_pTrayList.load(), "JyObject_setGroupStatus", json);
        PostToPage("JyObject_setGroupStatus", json);
    } else if (name == "hook_cancel_file") {
        if (text == "cancel_chat_re" || text == "cancel_chat") RecallIntoRecent(text, *static_cast<const CChatMsg*>(data));
    } else if (name == "norvik:group:create" || name == "mod_group_power") {
        cJSON* root = cJSON_CreateObject();
        // The hook's own name is the message, so the page can tell the two hooks apart.
        cJSON_AddStringToObject(root, "MSG", name.c_str());
        std::string json = PrintAndDelete(root);
        PostToPage("JyObject_checkHasCreatGroup", json);
    }
}

// ------------------------------------------------------------ offline hand-over
void CMainPanelWndDLL::SetOfflineOaMsgList(std::list<CAutoPtr<COaMsg>>& list) {
    // Appends to what is already waiting, so several batches can arrive before PostOfflineMsgs
    // takes them. Null entries are dropped here, which lets that method use each pointer
    // unchecked.
    std::lock_guard<std::mutex> g(m_offlineLock);
    for (auto& m : list)
        if (m) m_offlineOa.push_back(m);
}

void CMainPanelWndDLL::SetOfflineImMsgList(std::list<CAutoPtr<CChatMsg>>& list) {
    std::lock_guard<std::mutex> g(m_offlineLock);
    for (auto& m : list)
        if (m) m_offlineIm.push_back(m);
}

// Queues group messages except "update_nick" ones. A message for a group missing from the store
// also raises an update request, once per such message. The lock is taken only around the push, so
// the store call and the hook's handlers run without it.
void CMainPanelWndDLL::SetOfflineGroupMsgList(std::list<CAutoPtr<CGroupChatMsg>>& list) {
    CAutoPtr<COADatabase> db = Store();
    for (auto& m : list) {
        if (!m || m->msgType == "update_nick") continue;
        if (db && !db->selectGroupWithGroupId(m->groupJid)) hook_RunHookMsg("system_group_msg", "update_oa_group", nullptr);
        std::lock_guard<std::mutex> g(m_offlineLock);
        m_offlineGroup.push_back(m);
    }
}

// Empties the three waiting lists by swapping them under the lock and does the slow work
// afterwards. Messages handed over meanwhile wait for the next call.
void CMainPanelWndDLL::PostOfflineMsgs() {
    std::list<CAutoPtr<COaMsg>> oa;
    std::list<CAutoPtr<CChatMsg>> im;
    std::list<CAutoPtr<CGroupChatMsg>> group;
    {
        std::lock_guard<std::mutex> g(m_offlineLock);
        oa.swap(m_offlineOa);
        im.swap(m_offlineIm);
        group.swap(m_offlineGroup);
    }
    CAutoPtr<COADatabase> db = Store();
    if (!oa.empty() && db) {
        // Messages already stored are not shown again; one that comes back
        // read is marked read as a live delivery would be.
        std::list<CAutoPtr<COaMsg>> fresh, again;
        std::set<std::string> seen;
        for (auto& m : oa) {
            // Sorts each id once. For ids a, a, b with b already stored, the first a is fresh, the
            // second is skipped and b goes to again. All of this must happen before the insert
            // below, after which the fresh ones would look stored too.
            if (m->messageid.empty() || !seen.insert(m->messageid).second) continue;
            (db->HasReceivedOaMsg(m->messageid) ? again : fresh).push_back(m);
        }
        OaMsgList toStore(fresh.begin(), fresh.end());
        if (!toStore.empty()) db->insertOaListMsg(toStore);
        for (auto& m : again) {
            if (m->status != "1") continue;
            // Marked read in the store before the hook is raised, so handlers that look the
            // message up find the new state.
            db->SetOaMsgMyRead(m->messageid);
            std::string id = m->messageid;
            hook_RunHookMsg("server_oa_msg", "server_read", const_cast<char*>(id.c_str()));
        }
        for (auto& m : fresh) {
            // A type without a label is shown under group 4. MapLabelOf does not add it to the
            // stored list of other types; that is left to GetNorVikType.
            std::string label = MapLabelOf(m->messagetype);
            SelectNewOaMsg(m.get(), label.empty() ? "norviktype4" : label, 0);
        }
    }
    std::list<CAutoPtr<CChatMsg>> chats(im.begin(), im.end());
    // Group messages go behind the single chats in one list, so the receiver gets the whole batch
    // in a single call.
    for (auto& m : group) chats.push_back(CAutoPtr<CChatMsg>(m.get()));
    ReceiveOfflineChatMsgs(chats);
}

// ------------------------------------------------------------ OA type map
std::string CMainPanelWndDLL::ReadOtherTypes(COADatabase* db) {
    // Takes the store as a parameter instead of calling Store(), so that GetNorVikType can use it
    // while holding OaTypeLock. Returns an empty text without a store.
    std::string value;
    if (db) db->SelectUserSetValueWithKey(kOther3rdPartyMsgTypesKey, value);
    return value;
}

void CMainPanelWndDLL::WriteOtherTypes(COADatabase* db, const std::string& value) {
    if (db) db->InsertUserSetValue(kOther3rdPartyMsgTypesKey, value, kOther3rdPartyMsgTypesGroup);
}

std::string CMainPanelWndDLL::GetOther3rdPartyMsgTypes() { return ReadOtherTypes(Store().get()); }

void CMainPanelWndDLL::SetOther3rdPartyMsgTypes(std::string value) { WriteOtherTypes(Store().get(), value); }

// Fills the type map from the built-in groups and then from the stored list. That list is read
// before the lock is taken, because reading it goes through Store(), which needs the same mutex.
// emplace leaves existing entries alone, so running this again for another store only adds codes.
void CMainPanelWndDLL::InitNorVikTypeMaps() {
    std::vector<std::string> others = SplitOtherOaTypes(GetOther3rdPartyMsgTypes());
    std::lock_guard<std::mutex> g(OaTypeLock());
    for (const NorVikTypeGroup& group : NorVikTypeGroups())
        for (const char* code : group.codes) m_mapNorVikType.emplace(code, group.label);
    // The built-in groups are already in, so a code that appears in both keeps its built-in label.
    // Only a code that was really inserted is appended to the list, which keeps repeats out of it.
    for (const std::string& code : others)
        if (m_mapNorVikType.emplace(code, "norviktype4").second) oatypes::AppendOtherOaTypeLocked(code);
    oatypes::RebuildHistoryLocked(m_mapNorVikType);
}

// Looks up a label without assigning one. An unknown code that passes IsSafeOaTypeCode is entered
// with an empty label and gives an empty result. If GetNorVikType is asked for it later, it
// becomes "norviktype4", and this method returns that from then on.
std::string CMainPanelWndDLL::MapLabelOf(const std::string& code) {
    std::lock_guard<std::mutex> g(OaTypeLock());
    auto it = m_mapNorVikType.find(code);
    if (it != m_mapNorVikType.end()) return it->second;
    if (IsSafeOaTypeCode(code)) m_mapNorVikType.emplace(code, std::string());
    return std::string();
}

// Like MapLabelOf, but never returns an empty label: an unknown code is learned as group 4 and
// remembered in the store. A code that fails IsSafeOaTypeCode gets the same answer without being
// kept, so it reaches neither the map nor the comma-separated setting.
std::string CMainPanelWndDLL::GetNorVikType(std::string code) {
    static const std::string kGroup4 = "norviktype4";
    std::lock_guard<std::mutex> g(OaTypeLock());
    auto it = m_mapNorVikType.find(code);
    if (it != m_mapNorVikType.end() && !it->second.empty()) return it->second;
    if (!IsSafeOaTypeCode(code)) {
        SELF_TRACE(1, "OA type code of %zu bytes not learned", code.size());
        return kGroup4;
    }
    // New, or entered earlier without a label: group 4 for good. The map,
    // the list and the setting change together, under the lock.
    m_mapNorVikType[code] = kGroup4;
    oatypes::AppendOtherOaTypeLocked(code);
    // Extends the stored text, so "a,b" and a new c give "a,b,c". Reading and writing under the
    // lock stops two threads that learn codes at once from losing one of them. It uses m_pDb
    // directly because Store() would lock again.
    if (m_pDb) WriteOtherTypes(m_pDb.get(), ReadOtherTypes(m_pDb.get()) + "," + code);
    return kGroup4;
}

// ------------------------------------------------------------ single OA messages
void CMainPanelWndDLL::OpenOAMsgLink(std::string messageId, std::string link) {
    // Opens a message's link and, unless it is already read, marks it read and updates the page's
    // lists. An empty link opens nothing but still does the marking, which is how the mail reader
    // reports back.
    CAutoPtr<COADatabase> db = Store();
    CAutoPtr<COaMsg> m = db ? db->GetMsgById(messageId, false) : CAutoPtr<COaMsg>();
    // A mail's link is the path of its stored content on this computer: it
    // opens in the mail reader (which comes back here without a link to mark
    // it read), never appended to the OA address.
    if (m && m->messagetype == "745819" && !link.empty()) {
        OpenMailContent(messageId);
        return;
    }
    if (!link.empty()) CallMain("opend_q7_msg", const_cast<char*>(link.c_str()), 0);
    if (!db) return;
    // An unknown id gets an empty message, so the type and status tests below need no null checks.
    if (!m) m = new COaMsg();
    const bool pushed = m->messagetype == "941746";
    if (pushed && !m->messagelink.empty()) {
        std::string pushedLink = m->messagelink;
        hook_RunHookMsg("hook_open_url_link", "", const_cast<char*>(pushedLink.c_str()));
    }
    // Status "1" means already read. The links above are opened again in that case, but no second
    // receipt is sent and the store is not touched.
    if (m->status == "1") return;
    if (pushed) {
        SendOaMsgReadReceipt(messageId);
    }
    db->SetOaMsgMyRead(messageId);
    std::string type = db->SelectOaMsgTypeById(messageId);
    std::string label;
    {
        std::lock_guard<std::mutex> g(OaTypeLock());
        auto it = m_mapNorVikType.find(type);
        // A code missing from the map ends here. One that MapLabelOf entered without a label goes
        // on with an empty label, so the two cases differ.
        if (it == m_mapNorVikType.end()) return;
        label = it->second;
    }
    SelectIgnoreMsg(messageId, label, 0);
}

// Deletes expired messages from the store and tells the page in one call. Each id and label is
// copied into the JSON before its message is deleted. When nothing has expired, the page is not
// called.
void CMainPanelWndDLL::SelectExpiredOaMsgList() {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    OaMsgList list;
    db->SelectExpiredOaMsg(list);
    if (list.empty()) return;
    cJSON* items = cJSON_CreateArray();
    for (auto& m : list) {
        if (!m) continue;
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "itemid", m->messageid);
        JsonAddText(item, "type", MapLabelOf(m->messagetype));
        cJSON_AddItemToArray(items, item);
        db->deleteOaMsg(m->messageid, false, false);
    }
    cJSON* msg = cJSON_CreateObject();
    cJSON_AddItemToObject(msg, "dataList", items);
    std::string json = PrintAndDelete(MakeMsgObject(msg));
    PostToPage("JyObject_setExpiredOaMessage", json);
}

// Runs a sweep at once after the save time changed, without waiting for the timer.
void CMainPanelWndDLL::DetectExpiredOaMsg() {
    SelectExpiredOaMsgList();
    CAutoPtr<COADatabase> db = Store();
    if (!db || db->GetOaMsgSaveTime() <= 0) return;
    // Ending the timer and setting it again makes the next sweep come a full period from now.
    SetFrameTimer(kTimerExpired, 0);
    SetFrameTimer(kTimerExpired, kExpiredPeriodMs);
}
