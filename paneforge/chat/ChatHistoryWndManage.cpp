// The history manager's object, wiring, login and logout, Hook events, the
// texts it pushes on its own, the frame's own messages, the drag band and
// window placement, the picture viewer and voice-clip notices.
#include "ChatHistoryWndManage.h"

#include <sys/stat.h>

#include <cstdlib>

#include "Deployment.h"
#include "PageJson.h"
#include "Picture.h"
#include "SafeFileName.h"
#include "TextHelpers.h"
#include "UserFolders.h"
#include "WarnMessage.h"
#include "WindowHelpers.h"
#include "Wirelink.h"
#include "gdi.h"
#include "globalization.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;
using namespace historywnd;

// Drives a hosted page that shows stored conversations, from login to logout. Data flows one way:
// rows are read from the store, built into a cJSON tree, printed and handed to a named page
// function through PostToPage. The current user's card needs the store, the login and the loaded
// page, so SetDBObj has to precede whichever of LoginOK and WebLoadComplete comes last. Each store
// operation takes its own counted reference, because Logout can drop the manager's at any moment.
// One lock guards store and login state, another the skin, current clip and picture viewer; flags
// and window handles read across threads are atomic.
std::atomic<CChatHistoryWndManage*> g_pHistoryWndManage{nullptr};

namespace {

// Registered at the first login, in this order; unregistered with the manager.
const char* const kHookNames[] = {
    "hook_system_relogin", "server_oa_msg", "notice_cancel_msg", "notice_msg", "linkstatus", "mod_group_priv",
};

// What the page hears when a clip stops (its end says the same).
const char kStop[] = "stop";

// Recent-list ids that are no conversation of the user's.
const char* const kSkippedItems[] = {
    "00000001", "OaMsg_NorVik_Type_1", "OaMsg_NorVik_Type_2", "OaMsg_NorVik_Type_3", "OaMsg_NorVik_Type_4",
};

// Fixed texts of the current user's card on this page (never the user's data).
const char kPlaceholderTelephone[] = "010-00000000";
const char kPlaceholderMobile[] = "13800000000";
const char kPlaceholderMail[] = "user@example.com";

// A function-local static is built on first use, and that is thread-safe in C++, so the factory
// functions can lock it whatever the order of static initialisation.
SELF_TOOLKIT::CLockObj& FactoryLock() {
    static SELF_TOOLKIT::CLockObj lock;
    return lock;
}

// The device context is created here, so it must also be deleted here. Sizes are in pixels of the
// display.
void DisplaySize(int& width, int& height) {
    HDC dc = CreateDisplayDC();
    width = GetDeviceCaps(dc, HORZRES);
    height = GetDeviceCaps(dc, VERTRES);
    if (dc) DeleteDC(dc);
}

}  // namespace

// ------------------------------------------------------------ factory
int LoadChatHistoryWndManageObj(CChatHistoryWndManage** out) {
    // The lock covers both the test and the creation, so two threads that call at once get the
    // same object. A null out pointer is accepted and still creates the manager.
    CMyAutoLock lock(&FactoryLock());
    CChatHistoryWndManage* mgr = g_pHistoryWndManage.load();
    if (!mgr) {
        mgr = new CChatHistoryWndManage();
        g_pHistoryWndManage = mgr;
    }
    if (out) *out = mgr;
    return 0;
}

int UnLoadChatHistoryWndManageObj() {
    CChatHistoryWndManage* mgr = nullptr;
    {
        CMyAutoLock lock(&FactoryLock());
        // When no manager exists the pointer stays null and the delete does nothing, so a repeated
        // unload is harmless and also returns 0.
        mgr = g_pHistoryWndManage.load();
    }
    delete mgr;  // the destructor clears the global
    return 0;
}

// ------------------------------------------------------------ object
CChatHistoryWndManage::CChatHistoryWndManage() : CPageWnd(PageTable()) {
    // The callbacks capture this, so the pane object must not outlive the manager. They ask for
    // the store and the JID at call time instead of keeping copies, which lets one pane object
    // serve successive logins.
    HistoryNoticeMailLinks links;
    links.store = [this] { return GetDatabase(); };
    links.callPage = [this](const char* function, const std::string& text) { PostToPage(function, text); };
    links.callMain = [this](const char* command, void* data, int n) { return CallMain(command, data, n); };
    links.serverInfo = [](const std::string& key) { return wirelink_getServerInfo(key); };
    links.ownJid = [this] { return OwnJid(); };
    links.showWindow = [this] { ShowHistoryWnd(std::string(), 0); };
    m_pNoticeMail = std::make_unique<CHistoryNoticeMail>(std::move(links));
}

CChatHistoryWndManage::~CChatHistoryWndManage() {
    // From here on neither a worker nor the browser window finds this object,
    // and once the slots are gone no Hook call reaches it.
    CChatHistoryWndManage* self = this;
    // Clears the global only while it still points to this object; a pointer to another manager is
    // left alone.
    g_pHistoryWndManage.compare_exchange_strong(self, nullptr);
    // Hook slots go before the pane object, since a handler running later would work on fields
    // already being torn down.
    m_hooks.Clear();
    m_pNoticeMail.reset();
}

// Both handles are passed on when ViewImage creates the viewer window, and the instance also goes
// to the warning box, so this has to run before either is used.
void CChatHistoryWndManage::Init(HINSTANCE instance, HWND mainWnd) {
    m_hInstance = instance;
    m_hMainWnd = mainWnd;
}

void CChatHistoryWndManage::SetSkin(const std::string& skin) {
    CMyAutoLock lock(&m_lockState);
    m_strSkin = skin;
}

std::string CChatHistoryWndManage::GetSkin() {
    CMyAutoLock lock(&m_lockState);
    return m_strSkin;
}

void CChatHistoryWndManage::SetDBObj(COADatabase* database) {
    CAutoPtr<COADatabase> previous;
    {
        CMyAutoLock lock(&m_lock);
        // The second reference keeps the old store alive while m_pDatabase is overwritten. It is
        // released when the function returns, after the inner scope has freed m_lock, so a store's
        // destruction never runs under that lock.
        previous = m_pDatabase;  // let go outside the lock, never unloaded here
        m_pDatabase = database;
    }
}

// Returns a counted copy. Callers keep it in a local for the whole operation, so a Logout on
// another thread cannot destroy the store under them.
CAutoPtr<COADatabase> CChatHistoryWndManage::GetDatabase() {
    CMyAutoLock lock(&m_lock);
    return m_pDatabase;
}

std::string CChatHistoryWndManage::OwnJid() {
    CMyAutoLock lock(&m_lock);
    return m_strOwnJid;
}

std::string CChatHistoryWndManage::ImgFolder() {
    CMyAutoLock lock(&m_lock);
    return m_strImgFolder;
}

bool CChatHistoryWndManage::IsLoggedIn() {
    CMyAutoLock lock(&m_lock);
    return m_bLoggedIn;
}

std::string CChatHistoryWndManage::LinkState() const { return std::to_string(m_nLinkState.load()); }

std::string CChatHistoryWndManage::PlayingAudio() {
    CMyAutoLock lock(&m_lockState);
    return m_strPlayingAudio;
}

// ------------------------------------------------------------ helpers
std::string CChatHistoryWndManage::LocalText(int which) {
    CGlobalization* g = GetGlobalizationObj();
    CLocalization_zh_cn fallback;
    const CGlobalization& l = g ? *g : static_cast<const CGlobalization&>(fallback);
    switch (which) {
        case 1: return WideToUtf8(l.CChatHistoryWndManage_MyWndProc_1());
        case 2: return WideToUtf8(l.CChatHistoryWndManage_MyWndProc_2());
        case 3: return WideToUtf8(l.CChatHistoryWndManage_MyWndProc_3());
        case 4: return WideToUtf8(l.CChatHistoryWndManage_MyWndProc_4());
        case 6: return WideToUtf8(l.CChatHistoryWndManage_OpenExeFile_2());  // opening: missing
        case 7: return WideToUtf8(l.CChatHistoryWndManage_OpenExeFile_1());  // opening: shell failed
        default: return WideToUtf8(l.CChatHistoryWndManage_ViewImage_1());
    }
}

void CChatHistoryWndManage::ShowWarn(const std::string& text) {
    CWarnMessage::CreateWarnMessge(m_hInstance, m_hWnd, text, 1, 2);
}

// ------------------------------------------------------------ login and logout
void CChatHistoryWndManage::LoginOK(const std::string& ownJid) {
    {
        CMyAutoLock lock(&m_lock);
        m_bLoggedIn = true;
        m_strOwnJid = ownJid;
        // A new session is up, whatever the last one's link came to.
        m_nLinkState = 3;
        // The JID is the server's: it becomes one plain entry of our folder.
        std::string img = GetImgDir();
        // An empty image directory or an empty join result leaves own empty. Then no folder is
        // created and ImgFolder() returns an empty string.
        std::string own = img.empty() ? std::string() : JoinFileName(img, ownJid);
        if (!own.empty()) {
            own += "/";
            mkdir(own.c_str(), 0700);  // an existing folder is fine
        }
        m_strImgFolder = own;
        // Login and page load can finish in either order; the later one pushes the user's card,
        // here or in WebLoadComplete. The call goes through GetDatabase, which takes m_lock again
        // on this thread, so the lock has to be re-entrant.
        if (m_bPageLoaded) CallJsFunction_SetCurrentUser();
    }
    bool registered = false;
    // The exchange succeeds only for the first login. Logout leaves the slots in place, so adding
    // them again at the next login would make every event be handled twice.
    if (m_bHooksRegistered.compare_exchange_strong(registered, true))
        for (const char* name : kHookNames) m_hooks.Add<&CChatHistoryWndManage::OnHook>(name, this);
}

// The own JID, the picture folder and the page-loaded flag are kept. Because the page still counts
// as loaded, the next LoginOK pushes the new user's card itself.
void CChatHistoryWndManage::Logout() {
    CAutoPtr<COADatabase> gone;
    {
        CMyAutoLock lock(&m_lock);
        m_bLoggedIn = false;
        gone = m_pDatabase;
        m_pDatabase = CAutoPtr<COADatabase>();
    }
    // The panes are reset while the local reference still holds the store; only afterwards is that
    // reference given up. An operation still running elsewhere keeps the store alive until it
    // drops its own copy.
    m_pNoticeMail->Reset();
    gone = CAutoPtr<COADatabase>();  // the last reference unloads the store
    if (HWND frame = m_hWnd) ShowWindow(frame, SW_HIDE);
}

void CChatHistoryWndManage::WebLoadComplete() {
    CMyAutoLock lock(&m_lock);
    m_bPageLoaded = true;
    if (m_bLoggedIn) CallJsFunction_SetCurrentUser();
}

void CChatHistoryWndManage::ShowHistoryWnd(const std::string& jid, int n) {
    MoveMyWnd();
    HWND frame = m_hWnd;
    if (!frame) return;
    // An n of -1 shows the window without rebuilding the recent list; any other value rebuilds it.
    // The lambda captures jid by reference, so it must have run before this function returns; a
    // posted version would need copies.
    if (n != -1) SendToWindow([&] { CallJsFunction_SetRecentlyChatList(jid, n); });
    ShowWindow(frame, SW_SHOW);
    ShowWindow(frame, SW_RESTORE);
    SetForegroundWindow(frame);
}

// ------------------------------------------------------------ texts for the page
void CChatHistoryWndManage::CallJsFunction_SetCurrentUser() {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return;
    SelfInfoList rows;
    db->selectMyInfo(rows);
    if (rows.empty()) {
        PostToPage("JyDialogObj_setCurrentUser", PrintAndDelete(MakeMsgList(nullptr)));
        return;
    }
    // The raw pointer is valid only as long as rows holds the entry. Only the id, name and photo
    // are taken from it; the remaining fields are the same for every user.
    CSelfInfo* me = rows.front().get();
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "itemid", me->jid);
    JsonAddText(item, "name", me->name);
    JsonAddText(item, "photo", me->extend2);
    JsonAddText(item, "online", "1");
    JsonAddText(item, "sign", "im a big");
    JsonAddText(item, "job", "rrrrrr");
    JsonAddText(item, "department", "rrrrrrr");
    JsonAddText(item, "position", "rrrrrr");
    JsonAddText(item, "telphone", kPlaceholderTelephone);
    JsonAddText(item, "handphone", kPlaceholderMobile);
    JsonAddText(item, "mail", kPlaceholderMail);
    PostToPage("JyDialogObj_setCurrentUser", PrintAndDelete(MakeMsgList(item)));
}

// Lists the recent conversations first, then the type "4" groups that have messages but were not
// among them. The isShow value tells the page which entry to open: the one matching jid or, with
// an empty jid, the first.
void CChatHistoryWndManage::CallJsFunction_SetRecentlyChatList(const std::string& jid, int) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return;
    RecentlyMsgList recent;
    db->selectJyRecentlyMsg("allanddel", "", recent);
    GroupInfoList groups;
    db->selectGroupWithGroupType(groups, "4");
    auto hasMessages = [&](const std::string& groupId) {
        GroupChatMsgList latest;
        // Both tests are needed: a query that fails counts as a group without messages, and so
        // does one that succeeds with no rows.
        return db->selectGroupMsgWithGroupJid(latest, groupId, "all", "", "", 1, "") == 0 && !latest.empty();
    };
    // Returns a detached item. The caller must add it to the array, which then owns and frees it.
    auto groupItem = [](const CGroupInfo& g, const char* shown) {
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "itemid", g.groupID);
        JsonAddText(item, "name", g.name);
        JsonAddText(item, "photo", g.ext2);
        JsonAddText(item, "isgroup", "1");
        JsonAddText(item, "isShow", shown);
        return item;
    };

    cJSON* array = cJSON_CreateArray();
    if (!recent.empty()) {
        bool marked = false;
        bool first = true;
        for (auto& entry : recent) {
            const bool isFirst = first;
            // Cleared before the skip test, so a skipped entry still uses up the first place. With
            // "00000001", A, B and an empty jid, A therefore gets "no" in the loop and is switched
            // to "yes" by the correction after it.
            first = false;
            const std::string& id = entry->itemid;
            bool skip = id.empty();
            for (const char* s : kSkippedItems) skip = skip || id == s;
            if (skip) continue;
            cJSON* item = cJSON_CreateObject();
            JsonAddText(item, "itemid", id);
            const bool group = IsGroupJid(id);
            JsonAddText(item, "isgroup", group ? "1" : "0");
            if (group) {
                CAutoPtr<CGroupInfo> g = db->selectGroupWithGroupId(id);
                // A group that is missing from the group table still appears, under the name
                // stored with the recent entry and with an empty photo. Members are treated the
                // same way below.
                JsonAddText(item, "name", g ? g->name : entry->name);
                JsonAddText(item, "photo", g ? g->ext2 : std::string());
                for (auto it = groups.begin(); it != groups.end(); ++it)
                    if ((*it)->groupID == id) {
                        // Taking the group out here keeps it from being listed a second time by
                        // the loop that appends the rest. Erasing invalidates the iterator, so the
                        // break must follow at once.
                        groups.erase(it);
                        break;
                    }
            } else {
                CAutoPtr<CMemberInfo> m = db->selectMemberFistInfoWithJid(id);
                JsonAddText(item, "name", m ? m->name : entry->name);
                JsonAddText(item, "photo", m ? GetPhotoPath(m.get(), db.get()) : std::string());
            }
            const bool shown = jid.empty() ? isFirst : id == jid;
            JsonAddText(item, "isShow", shown ? "yes" : "no");
            marked = marked || shown;
            cJSON_AddItemToArray(array, item);
        }
        for (auto& g : groups)
            if (hasMessages(g->groupID)) cJSON_AddItemToArray(array, groupItem(*g, "no"));
        // Covers a jid that is not in the list as well as a skipped first entry: the first item
        // becomes the open one. The size test matters because every entry may have been skipped,
        // leaving no item 0. Replacing frees the old value and hands the new one to the item.
        if (!marked && cJSON_GetArraySize(array) > 0)
            cJSON_ReplaceItemInObjectCaseSensitive(cJSON_GetArrayItem(array, 0), "isShow", cJSON_CreateString("yes"));
    } else {
        for (auto& g : groups)
            if (hasMessages(g->groupID)) cJSON_AddItemToArray(array, groupItem(*g, "yes"));
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddItemToObject(root, "MSG", array);
    PostToPage("JyDialogObj_setRecentlyChatList", PrintAndDelete(root));
}

void CChatHistoryWndManage::SelectIgnoreMsg(const std::string& id, const std::string& type) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "ignroID", id);
    JsonAddText(item, "ignrotype", type);
    // The count is fixed at zero, so the page is told that nothing is left unread for this id.
    JsonAddText(item, "unreadCount", "0");
    PostToPage("JyObject_setIgnoreMessage", PrintAndDelete(MakeMsgObject(item)));
}

// ------------------------------------------------------------ Hook events
void CChatHistoryWndManage::OnHook(const std::string& name, const std::string& text, void* data) {
    if (name == "hook_system_relogin") {
        PostToPage("relogin", std::string());
        if (HWND frame = m_hWnd) ShowWindow(frame, SW_HIDE);
    } else if (name == "server_oa_msg") {
        if (!data) return;
        CAutoPtr<COADatabase> db = GetDatabase();
        if (!db) return;
        const std::string id = static_cast<const char*>(data);
        CAutoPtr<COaMsg> msg = db->GetMsgById(id, false);
        // The page is told only about messages the store knows. The type comes from the stored
        // row, since the event carries just the id.
        if (msg && !msg->messageid.empty()) SelectIgnoreMsg(id, msg->messagetype);
    } else if (name == "notice_cancel_msg") {
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "result", text);
        PostToPage("JyNoticeObj_setCancelNoticeResult", PrintAndDelete(MakeMsgObject(item)));
    } else if (name == "notice_msg") {
        HWND frame = m_hWnd;
        // A notice result is dropped while the window is hidden, unlike the cancel result above,
        // which is posted regardless.
        if (!data || !frame || !IsWindowVisible(frame)) return;
        const NoticeMsg* notice = static_cast<const NoticeMsg*>(data);
        if (notice->use == "0" || notice->use == "2" || text == "draft") {
            cJSON* item = cJSON_CreateObject();
            JsonAddText(item, "result", "0");
            PostToPage("JyNoticeObj_setNoticeSendFinished", PrintAndDelete(MakeMsgObject(item)));
        }
    } else if (name == "linkstatus") {
        // Any other text leaves the state as it was. LinkState() returns this number as text, so
        // after "network_link_error" it reads "1" until "relogin_ok" or a new login sets it back
        // to 3.
        if (text == "system_shutdown") m_nLinkState = 2;
        else if (text == "relogin_ok") m_nLinkState = 3;
        else if (text == "network_link_error") m_nLinkState = 1;
    } else if (name == "mod_group_priv") {
        cJSON* item = cJSON_CreateObject();
        // The value is read from the server info when the event arrives; the event's own text is
        // not used.
        JsonAddText(item, "msgType", wirelink_getServerInfo("mod_group"));
        PostToPage("JyObject_setGroupStatus", PrintAndDelete(MakeMsgObject(item)));
    }
}

// ------------------------------------------------------------ frame and drag band
LRESULT CChatHistoryWndManage::OnWindowMessage(HWND hwnd, UINT msg, WPARAM, LPARAM lParam) {
    switch (msg) {
        case WM_CLOSE:
            ShowWindow(hwnd, SW_HIDE);  // the window stays
            return 0;
        case kMsgAudioStatus:
            // lParam carries a pointer, not a copy, so the sender must keep the text alive until
            // the message has been handled. A null pointer is reported as an empty status.
            NotifyAudioPlayStatus(reinterpret_cast<const char*>(lParam));
            return 0;
        default:
            return 1;
    }
}

bool CChatHistoryWndManage::InDragBand(int x, int y, int width, int) const {
    // With the normal width of 986 the band covers x up to 876 and y up to 33, both inclusive. The
    // 110 pixels left out at the right keep clicks on the buttons from starting a drag.
    return !IsMaximized() && x <= width - 110 && y <= 33;
}

// ------------------------------------------------------------ placement
void CChatHistoryWndManage::MoveMyWnd() {
    bool first = true;
    // Only the first call wins the exchange and centres the window. Later shows leave it where the
    // user has moved it.
    if (m_bFirstShow.compare_exchange_strong(first, false)) Centre();
}

void CChatHistoryWndManage::NormalSize() {
    // Clearing the flag also makes the drag band work again. The position held before maximising
    // is not restored; the window goes back to the centre.
    m_bMaximized = false;
    Centre();
}

void CChatHistoryWndManage::Centre() {
    HWND frame = m_hWnd;
    if (!frame) return;
    int width = 0, height = 0;
    DisplaySize(width, height);
    // On a 1920 by 1080 display the corner lands at (1920 - 986) / 2 = 467 and (1080 - 541) / 2 =
    // 269, rounded down.
    SetWindowPos(frame, nullptr, (width - kWidth) / 2, (height - kHeight) / 2, kWidth, kHeight, SWP_NOZORDER);
    if (m_hBrowserWnd) SetWindowPos(m_hBrowserWnd, nullptr, 0, 0, kWidth, kHeight, SWP_NOZORDER);
}

void CChatHistoryWndManage::Maximum() {
    m_bMaximized = true;
    HWND frame = m_hWnd;
    if (!frame) return;
    int width = 0, height = 0;
    DisplaySize(width, height);
    RECT bar{};
    if (HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr))
        if (GetWindowRect(tray, &bar)) height -= bar.bottom - bar.top;
    // Hidden during the change, so the frame and the browser window are not seen at different
    // sizes.
    ShowWindow(frame, SW_HIDE);
    SetWindowPos(frame, nullptr, 0, 0, width, height, SWP_NOZORDER);
    if (m_hBrowserWnd) SetWindowPos(m_hBrowserWnd, nullptr, 0, 0, width, height, SWP_NOZORDER);
    ShowWindow(frame, SW_SHOW);
}

// ------------------------------------------------------------ dates
bool CChatHistoryWndManage::IsSameDay(const std::string& a, const std::string& b) {
    // Compares the first ten characters, the length of a YYYY-MM-DD date. Shorter strings are
    // compared whole, so two empty ones count as the same day.
    return a.substr(0, 10) == b.substr(0, 10);
}

std::string CChatHistoryWndManage::ParseDate(const std::string& date, const std::string& now) {
    // For a stamp of today this skips the ten date characters and the separator and returns the
    // eight of the time, such as "14:07:09". A string of 11 characters or fewer has no time part
    // and is returned whole.
    if (IsSameDay(date, now) && date.size() > 11) return date.substr(11, 8);
    return date;
}

// ------------------------------------------------------------ pictures and voice clips
void CChatHistoryWndManage::ViewImage(const std::string& fileId) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return;  // no login: nothing to show
    std::string folder, name;
    db->selectMsgFilePath(fileId, name, folder);
    if (folder.empty() || name.empty()) {
        // The personal lookup may have filled just one of the two values. Both are cleared so that
        // a leftover half is never combined with the result of the group lookup.
        folder.clear();
        name.clear();
        db->selectGroupMsgFilePath(fileId, name, folder);
    }
    CAutoPtr<CPicture> viewer;
    {
        CMyAutoLock lock(&m_lockState);
        // The viewer is created at the first request and then reused. Testing and storing under
        // the lock keeps two calls from loading it twice, and the local copy allows it to be used
        // after the lock is released.
        if (!m_pPicture) {
            CPicture* one = nullptr;
            LoadPictureObj(&one);
            m_pPicture = one;
        }
        viewer = m_pPicture;
    }
    if (folder.empty() || name.empty()) {
        // The warning box is modal, so it is opened only after m_lockState has been released.
        ShowWarn(LocalText(5));
        return;
    }
    // No separator is inserted, so the stored folder has to end with one.
    const std::string path = folder + name;
    // A request for the picture the viewer already holds does nothing, so its window is not built
    // again.
    if (!viewer || viewer->GetPicturePath() == path) return;
    CGlobalization* g = GetGlobalizationObj();
    viewer->SetTitle(g ? g->CPicture_CreateWndAndWebView_1() : CLocalization_zh_cn().CPicture_CreateWndAndWebView_1());
    viewer->CreateWndAndWebView(m_hInstance, m_hMainWnd, path);
}

void CChatHistoryWndManage::NotifyAudioPlayStatus(const char* status) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "processType", status ? status : "");
    // The clip id is read when this runs, not when it was queued, so callers must mind when they
    // change it.
    JsonAddText(item, "audioID", PlayingAudio());
    PostToPage("JYAudio_setPlayStatus", PrintAndDelete(MakeMsgList(item)));
}

// The order matters: with A playing and B requested, the page must get "stop" with A's id before
// the id changes to B. A posted notice could run late and name B instead. For the first clip the
// id sent is empty.
void CChatHistoryWndManage::PlayAudio(const std::string& clipId) {
    // The page hears "stop" for the clip it held before this one.
    SendToWindow([this] { NotifyAudioPlayStatus(kStop); });
    {
        CMyAutoLock lock(&m_lockState);
        m_strPlayingAudio = clipId;
    }
    // The lock is already released, as the main program may call back. The const_cast only fits
    // the callback's signature; the buffer belongs to clipId and must be neither changed nor kept.
    CallMain("play_history_audio", const_cast<char*>(clipId.c_str()), 1);
}

void CChatHistoryWndManage::StopAudio() {
    // The page hears that its clip stopped, so it can play it again.
    PlaySoundA(nullptr, nullptr, SND_PURGE);
    // The clip id is not cleared, so the notice still names the stopped clip when it runs later.
    PostToWindow([this] { NotifyAudioPlayStatus(kStop); });
}

// ------------------------------------------------------------ removal (store only)
void CChatHistoryWndManage::DeletePersonalMsg(const std::string& jid) {
    // The reference declared in the condition lives until the delete is done. Without a login it
    // is null and the call does nothing; the three removals below follow the same pattern.
    if (CAutoPtr<COADatabase> db = GetDatabase()) db->deleteChatMsgByOtherJid(jid);
}

void CChatHistoryWndManage::DeleteOnePersonalMsg(const std::string& rowId) {
    if (CAutoPtr<COADatabase> db = GetDatabase()) db->deleteChatMsgByID(rowId);
}

void CChatHistoryWndManage::DeleteGroupMsg(const std::string& jid) {
    if (CAutoPtr<COADatabase> db = GetDatabase()) db->deleteGroupMsgByGroupJid(jid);
}

void CChatHistoryWndManage::DeleteOneGroupMsg(const std::string& rowId) {
    if (CAutoPtr<COADatabase> db = GetDatabase()) db->deleteGroupMsgByMsgId(rowId);
}

void CChatHistoryWndManage::OpenMailContent(const std::string& mailId, const std::string& accountId,
                                            const std::string& senderId) {
    // The pane object exists from the constructor to the destructor, so no null test is needed,
    // even before login.
    m_pNoticeMail->OpenMailContent(mailId, accountId, senderId);
}
