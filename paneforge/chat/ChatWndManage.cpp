// The chat manager's object, wiring, login and logout, Hook events, timers
// and window flashing.
#include "ChatWndManage.h"

#include <sys/stat.h>

#include "Capture.h"
#include "MakeThumbnail.h"
#include "Picture.h"

#include <cstdlib>

#include "ConfigFile.h"
#include "Deployment.h"
#include "GroupManage.h"
#include "PageJson.h"
#include "SafeFileName.h"
#include "TextHelpers.h"
#include "UserFolders.h"
#include "Wirelink.h"
#include "globalization.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;
using namespace chatwnd;

std::atomic<CChatWndManage*> g_pChatWndManage{nullptr};

namespace {

// Registered at the first login, in this order; unregistered with the manager.
const char* const kHookNames[] = {
    "norvik:group:notice",      "norvik:group:query:info", "norvik:group:notices:update",
    "norvik:group:file",        "norvik:group:query:member", "norvik:group:file:delete",
    "file_path_val",            "linkstatus",              "hook_system_relogin",
    "mod_group_priv",           "group_update_nick",       "group_update_info",
    "hook_cancel_file",         "hook_paly_sound",         "jy_set_msgAudioSwitch",
};

SELF_TOOLKIT::CLockObj& FactoryLock() {
    static SELF_TOOLKIT::CLockObj lock;
    return lock;
}

std::string DataText(void* data) { return data ? std::string(static_cast<const char*>(data)) : std::string(); }

void MakeFolder(const std::string& path) {
    if (!path.empty()) mkdir(path.c_str(), 0700);  // an existing folder is fine
}

// The localisation object, or the default language's when none is set.
std::wstring LocalText(CGlobalization* g, std::wstring (CGlobalization::*text)() const) {
    if (g) return (g->*text)();
    CLocalization_zh_cn fallback;
    return (fallback.*text)();
}

}  // namespace

// ------------------------------------------------------------ factory
int LoadChatWndManageObj(CChatWndManage** out) {
    CMyAutoLock lock(&FactoryLock());
    CChatWndManage* mgr = g_pChatWndManage.load();
    if (!mgr) {
        mgr = new CChatWndManage();
        g_pChatWndManage = mgr;
    }
    if (out) *out = mgr;
    return 0;
}

int UnLoadChatWndManageObj() {
    CChatWndManage* mgr = nullptr;
    {
        CMyAutoLock lock(&FactoryLock());
        mgr = g_pChatWndManage.load();
    }
    delete mgr;  // the destructor clears the global
    return 0;
}

// ------------------------------------------------------------ object
CChatWndManage::CChatWndManage()
    : CPageWnd(PageTable()),
      m_follower([this](const CStoreFollower::Changes& c) { FollowStore(c); }) {
    m_pOfferProbe = std::make_unique<COfferProbe>(
        [this](const std::string& fileId, const std::string& peer) { OfferCannotBeReceived(fileId, peer); });
    m_pSelfInfo = new CSelfInfo();
    m_strPhotoDir = GetPhotoDir();
    m_strModuleDir = WideToUtf8(GetModuleDir());
}

CChatWndManage::~CChatWndManage() {
    // Before any member goes: the store's reader reads them.
    m_follower.Follow(nullptr);
    // From here on no static callback finds this object, and once the slots
    // are gone no Hook call can reach it (calls under way are waited for).
    m_pOfferProbe->Stop();
    CChatWndManage* self = this;
    g_pChatWndManage.compare_exchange_strong(self, nullptr);
    m_hooks.Clear();
}

void CChatWndManage::Init(HINSTANCE instance, HWND mainWnd) {
    m_hInstance = instance;
    m_hMainWnd = mainWnd;
}

void CChatWndManage::SetItemInfoManage(CItemInfoWndManage* card) { m_pItemInfoManage = card; }

void CChatWndManage::SetHistoryWndHWnd(HWND history) { m_hHistoryWnd = history; }

void CChatWndManage::SetSkin(const std::string& skin) {
    CMyAutoLock lock(&m_lockState);
    m_strSkin = skin;
}

std::string CChatWndManage::GetSkin() {
    CMyAutoLock lock(&m_lockState);
    return m_strSkin;
}

void CChatWndManage::SetFilePath(const std::string& folder) {
    CMyAutoLock lock(&m_lockPicture);
    m_strFileDir = folder;
}

std::string CChatWndManage::GetThumbnailPath() {
    CMyAutoLock lock(&m_lockPicture);
    return m_strImgDir;
}

void CChatWndManage::SetModuleDir(const std::string& folder) {
    CMyAutoLock lock(&m_lockState);
    m_strModuleDir = folder;
    if (!m_strModuleDir.empty() && m_strModuleDir.back() != '/') m_strModuleDir += '/';
}

CAutoPtr<COADatabase> CChatWndManage::GetDatabase() {
    CMyAutoLock lock(&m_lockDb);
    return m_pDatabase;
}

std::string CChatWndManage::GetAutoReply(const std::string& presence) {
    CMyAutoLock lock(&m_lockLogin);
    auto it = m_mapAutoReply.find(presence);
    return it == m_mapAutoReply.end() ? std::string() : it->second;
}

// ------------------------------------------------------------ login and logout
void CChatWndManage::SetDBObj(const std::string& ownJid, COADatabase* database,
                              TransferCallBackFun transferCallback) {
    m_pfnTransferCallback = transferCallback;
    CAutoPtr<COADatabase> previous;
    {
        CMyAutoLock lock(&m_lockDb);
        previous = m_pDatabase;  // let go outside the lock, never unloaded here
        m_pDatabase = database;
        m_pSelfInfo->jid = ownJid;
    }
    m_follower.Follow(database);
    {
        // The JID is the server's: it becomes one plain entry of our folder.
        std::string img = GetImgDir();
        std::string own = img.empty() ? std::string() : JoinFileName(img, ownJid);
        if (!own.empty()) {
            own += "/";
            MakeFolder(own);
        }
        CMyAutoLock lock(&m_lockPicture);
        m_strImgDir = own;
    }
    bool made = false;
    {
        CMyAutoLock lock(&m_lockTransManage);
        if (!m_pTransManage) {
            m_pTransManage = new CTransManage();
            made = true;
        }
    }
    if (made) {
        CAutoPtr<CTransManage> negotiator = GetTransManage();
        CAutoPtr<CSelfInfo> self;
        {
            CMyAutoLock lock(&m_lockDb);
            self = m_pSelfInfo;
        }
        if (negotiator) negotiator->Init(self.get(), transferCallback, GetThumbnailPath(), database);
    }
    if (!m_bTransTimerStarted.exchange(true)) {
        m_bOnTimeTicking = true;
        SetFrameTimer(kTimerOnTime, 2000);
    }
}

CAutoPtr<CTransManage> CChatWndManage::GetTransManage() {
    CMyAutoLock lock(&m_lockTransManage);
    return m_pTransManage;
}

void CChatWndManage::LoginOK() {
    CMyAutoLock lock(&m_lockLogin);
    m_bLoggedIn = true;
    CGlobalization* g = GetGlobalizationObj();
    // The "ANSI code page" is UTF-8.
    std::string away = WideToUtf8(LocalText(g, &CGlobalization::CChatWndManage_CChatWndManage_1));
    std::string busy = WideToUtf8(LocalText(g, &CGlobalization::CChatWndManage_CChatWndManage_2));
    m_mapAutoReply["2"] = away;
    m_mapAutoReply["3"] = busy;
    m_mapAutoReply["4"] = busy;
    bool registered = false;
    if (m_bHooksRegistered.compare_exchange_strong(registered, true))
        for (const char* name : kHookNames) m_hooks.Add<&CChatWndManage::OnHook>(name, this);
    // A new session is up: no banner of an earlier one stays.
    m_nLinkState = 3;
    if (m_bPageLoaded) {
        CallJsFunction_SetCurrentUser();
        CallJsFunction_UserOutMsg();
    }
    // The give-up walk; its first tick lets it rest when nothing waits.
    m_bGiveUpWalk = true;
    m_bGiveUpTicking = true;
    SetFrameTimer(kTimerRepeatMsg, 1000);
    m_pOfferProbe->Start();
    // A minute in: answers the server kept meanwhile have come by then.
    SetFrameTimer(kTimerOffers, 60000);

    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return;
    std::string folder;
    if (db->SelectUserSetValueWithKey("file_path_val", folder) == -1) {
        folder = GetFileDir();
        db->InsertUserSetValue("file_path_val", folder, "file");
    } else {
        MakeFolder(folder);
    }
    SetFilePath(folder);

    // Pictures left unfinished: fetched or sent again.
    ChatMsgList pending;
    db->selectNotLoadImages(pending);
    for (auto& m : pending) {
        CAutoPtr<CTransInfo> t;
        if (m->msgFileState == "0") {
            t = ReceivedImageRecord(*m, m->toJid);
        } else if (m->msgFileState == "3") {
            t = new CTransInfo();
            t->m_strDirection = "UP";
            t->m_strFileName = m->msgFileName;
            t->m_strFolder = m->msgFilePath;
        } else {
            continue;
        }
        t->m_strTransType = m->msgType;
        t->m_strWebId = m->msgFileId;
        t->m_strFileId = m->msgFileId;
        t->m_strFileSize = m->msgFileSize;
        t->m_strPeerJid = m->toJid;
        t->m_strToName = m->toName;
        t->m_strName = m->name;
        RequestTransfer(t, "");
    }

    // Messages left in the sending state: delivered for servers that do
    // not acknowledge, failed for those that do.
    int funcVersion = std::atoi(wirelink_getServerInfo("func_version").c_str());
    db->setAllMsgIsFalse(funcVersion < 1 ? "1" : "-1");
}

void CChatWndManage::Logout() {
    m_follower.Follow(nullptr);
    CAutoPtr<COADatabase> gone;
    {
        CMyAutoLock lock(&m_lockDb);
        gone = m_pDatabase;
        m_pDatabase = CAutoPtr<COADatabase>();
    }
    // The negotiator goes with no lock of ours held: its transfer library
    // joins threads whose reports may need this object.
    CAutoPtr<CTransManage> negotiator;
    {
        CMyAutoLock lock(&m_lockTransManage);
        negotiator = m_pTransManage;
        m_pTransManage = CAutoPtr<CTransManage>();
    }
    negotiator = CAutoPtr<CTransManage>();
    gone = CAutoPtr<COADatabase>();  // the last reference unloads the store
    m_bOnTimeTicking = false;
    SetFrameTimer(kTimerOnTime, 0);
    m_bGiveUpWalk = false;
    m_bGiveUpTicking = false;
    SetFrameTimer(kTimerRepeatMsg, 0);
    m_bTransTimerStarted = false;
    m_pOfferProbe->Stop();
    SetFrameTimer(kTimerOffers, 0);
    // Nothing of this login waits into the next: no receipt, cancellation
    // or held-back count is looked for there. The files the user withdrew
    // stay withdrawn for the process: an offer's answer heard later still
    // finds it so.
    {
        CMyAutoLock lock(&m_lockCatch);
        m_mapMsgCatch.clear();
    }
    {
        CMyAutoLock lock(&m_lockHeldBack);
        m_mapHeldBackCounts.clear();
    }
    m_bNewMsgWhileHidden = false;
}

void CChatWndManage::Exit() {
    {
        CMyAutoLock lock(&m_lockChats);
        m_lstOpenChats.clear();
        m_strCurrentChatJid.clear();
        m_bNewMsgWhileHidden = false;
    }
    // Window work and the callback after the lock: both may wait for
    // another thread.
    if (HWND frame = m_hWnd) {
        RECT r{};
        if (IsWindowVisible(frame) && !IsIconic(frame) && !m_bMaximized && GetWindowRect(frame, &r) &&
            r.right - r.left > 1 && r.bottom - r.top > 1)
            m_rcClosed = r;
        // Hidden first, then made small: a window manager may drop the
        // resize of a window that leaves the screen meanwhile, and the
        // toolkit, waiting for its answer, would never draw the window again.
        ShowWindow(frame, SW_HIDE);
        SetWindowPos(frame, nullptr, 0, 0, 1, 1, SWP_NOZORDER);
        if (m_hBrowserWnd) SetWindowPos(m_hBrowserWnd, nullptr, 0, 0, 1, 1, SWP_NOZORDER);
    }
    m_bFirstShow = true;
    // The page drops its tabs with the client's list: a chat opened later
    // comes alone.
    CallJsFunction_SetCloseWnd();
    CallMain("remove_all_group_temp_member", nullptr, 0);
}

void CChatWndManage::WndExit() {
    m_bFirstShow = true;
    if (CAutoPtr<CTransManage> negotiator = GetTransManage()) negotiator->ExitTransThread();
}

void CChatWndManage::OnTime() {
    HWND frame = m_hWnd;
    if (!frame) return;
    if (CAutoPtr<CTransManage> negotiator = GetTransManage()) {
        // Every fourth tick: unanswered address requests time out.
        if (m_nTransTick == 3) {
            m_nTransTick = 0;
            negotiator->OnTime();
        } else {
            ++m_nTransTick;
        }
    }
    bool seen = !IsCoveredByOtherWindow() && !IsIconic(frame);
    if (seen || (!HaveUnreadMsgInChatWnd() && !m_bNewMsgWhileHidden)) {
        m_bNewMsgWhileHidden = false;
        m_bFlashArmed = true;
        m_nFlashCount = 0;
    } else if (m_nFlashCount < 2 && m_bFlashArmed) {
        ++m_nFlashCount;
        FlashWindow(frame, TRUE);
    } else {
        m_bFlashArmed = false;
        m_nFlashCount = 0;
    }
    // Nothing unread and no address request waiting: the timer rests until
    // WakeOnTime. Looked at again once stopped, so that a wake meanwhile
    // is not lost.
    const auto idle = [this] {
        CAutoPtr<CTransManage> negotiator = GetTransManage();
        return !HaveUnreadMsgInChatWnd() && !m_bNewMsgWhileHidden && !(negotiator && negotiator->PendingCount() > 0);
    };
    if (!idle()) return;
    m_bOnTimeTicking = false;
    SetFrameTimer(kTimerOnTime, 0);
    if (!idle()) WakeOnTime();
}

void CChatWndManage::WakeOnTime() {
    if (m_bTransTimerStarted && !m_bOnTimeTicking.exchange(true)) SetFrameTimer(kTimerOnTime, 2000);
}

// ------------------------------------------------------------ Hook events
void CChatWndManage::OnHook(const std::string& name, const std::string& text, void* data) {
    if (name == "norvik:group:query:member") {
        if (text == "ok") PostToWindow([this, group = DataText(data)] { CallJsFunction_SetGroupMemberResult(group); });
    } else if (name == "norvik:group:file") {
        if (text == "ok") PostToWindow([this, group = DataText(data)] { CallJsFunction_SetGroupFileResult(group); });
    } else if (name == "norvik:group:notices:update") {
        if (text == "ok") PostToWindow([this, group = DataText(data)] { CallJsFunction_SetGroupNotice(group); });
    } else if (name == "norvik:group:file:delete") {
        if (text == "error") Warn(GetPromptText("file_delete_error"));
    } else if (name == "file_path_val") {
        if (data) SetFilePath(DataText(data));
    } else if (name == "linkstatus") {
        const int state = text == "system_shutdown"      ? 2
                          : text == "relogin_ok"         ? 3
                          : text == "network_link_error" ? 1
                                                         : 0;
        if (state) {
            m_nLinkState = state;
            CallJsFunction_UserOutMsg();
        }
    } else if (name == "hook_system_relogin") {
        ReloginReset();
    } else if (name == "mod_group_priv") {
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "msgType", wirelink_getServerInfo("mod_group"));
        PostToPage("JyObject_setGroupStatus", PrintAndDelete(MakeMsgObject(item)));
    } else if (name == "group_update_nick") {
        if (data && text != "ok") {
            cJSON* item = cJSON_CreateObject();
            JsonAddText(item, "msgType", text);
            JsonAddText(item, "msgId", DataText(data));
            PostToPage("setGroupNickResult", PrintAndDelete(MakeMsgObject(item)));
        }
    } else if (name == "hook_paly_sound") {
        PlayMessageSound(name, text, data);
    } else if (name == "jy_set_msgAudioSwitch") {
        if (data) {
            CMyAutoLock lock(&m_lockState);
            m_strMsgSoundSwitch = DataText(data);
        }
    } else if (name == "group_update_info") {
        ReceiveMsgInfo(static_cast<CChatMsg*>(data));
    } else if (name == "hook_cancel_file") {
        OnCancelHook(text, static_cast<CChatMsg*>(data));
    }
    // The two group information names need nothing.
}

std::string CChatWndManage::DescribeLoginState() {
    std::string out;
    const auto line = [&out](const char* name, const std::string& value) { out += std::string(name) + "=" + value + "\n"; };
    const auto count = [&line](const char* name, SELF_TOOLKIT::CLockObj& lock, const auto& container) {
        CMyAutoLock g(&lock);
        line(name, std::to_string(container.size()));
    };
    {
        CMyAutoLock g(&m_lockChats);
        line("open chats", std::to_string(m_lstOpenChats.size()));
        line("current chat", m_strCurrentChatJid);
    }
    count("waiting for receipts", m_lockCatch, m_mapMsgCatch);
    count("incoming", m_lockIncoming, m_lstIncoming);
    count("cancelled files", m_lockCancelledFiles, m_setCancelledFiles);
    count("files to send", m_lockUpFiles, m_lstUpFiles);
    count("transfers", m_lockTrans, m_mapTrans);
    count("pictures", m_lockPictures, m_lstPictures);
    count("held-back counts", m_lockHeldBack, m_mapHeldBackCounts);
    line("new message while hidden", m_bNewMsgWhileHidden ? "1" : "0");
    line("link state", LinkState());
    return out;
}

void CChatWndManage::CallJsFunction_UserOutMsg() {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "msgType", LinkState());
    PostToPage("JyDialogObj_userOutMsg", PrintAndDelete(MakeMsgList(item)));
}

void CChatWndManage::ReloginReset() {
    m_nLinkState = 3;
    // The window first, without any lock: it may belong to another thread.
    if (HWND frame = m_hWnd) {
        ShowWindow(frame, SW_HIDE);
        PostToWindow([this] { PostToPage("relogin"); });
    }
    {
        CMyAutoLock lock(&m_lockChats);
        m_strCurrentChatJid.clear();
        m_lstOpenChats.clear();
    }
    {
        // 1229s still queued find the queue empty and show nothing.
        CMyAutoLock lock(&m_lockIncoming);
        m_lstIncoming.clear();
    }
    {
        CMyAutoLock lock(&m_lockPictures);
        m_lstPictures.clear();
        m_mapSentPictureIds.clear();
    }
    {
        CMyAutoLock lock(&m_lockUpFiles);
        m_lstUpFiles.clear();
    }
    {
        CMyAutoLock lock(&m_lockTrans);
        m_mapTrans.clear();
    }
    {
        CMyAutoLock lock(&m_lockLogin);
        m_bLoggedIn = false;
    }
    {
        CMyAutoLock lock(&m_lockState);
        m_strCurrentClip.clear();
        m_strSkin = "blue";
        m_dwLastSoundTick = 0;
    }
    m_bFirstShow = true;
    m_rcClosed = RECT{};
    m_nWndLeft = 0;
    m_nWndTop = 0;
    // The viewer's windows belong to the UI thread.
    bool viewer;
    {
        CMyAutoLock lock(&m_lockPicture);
        viewer = bool(m_pPicture);
    }
    if (viewer) {
        if (OnWindowThread())
            CloseViewer();
        else
            PostToWindow([this] { CloseViewer(); });
    }
}

void CChatWndManage::CloseViewer() {
    CAutoPtr<CPicture> viewer;
    {
        CMyAutoLock lock(&m_lockPicture);
        viewer = m_pPicture;
    }
    if (viewer) viewer->MyDestroy();
}

void CChatWndManage::PlayMessageSound(const std::string& name, const std::string& text, void* data) {
    std::string path;
    bool raiseAgain = false;
    {
        CMyAutoLock lock(&m_lockState);
        if (m_strMsgSoundSwitch == "1") {
            uint32_t now = GetTickCount();
            if (now - m_dwLastSoundTick > 1000) {
                m_dwLastSoundTick = now;
                path = m_strModuleDir + "res/msg.wav";
            }
        } else if (m_strMsgSoundSwitch.empty()) {
            raiseAgain = true;
        }
    }
    if (!path.empty()) {
        if (IsFileExistA(path)) PlaySoundA(path.c_str(), nullptr, SND_FILENAME | SND_NOSTOP | SND_ASYNC);
        return;
    }
    if (!raiseAgain) return;
    std::string stored;
    CAutoPtr<COADatabase> db = GetDatabase();
    if (db) db->SelectUserSetValueWithKey("jy_set_msgAudioSwitch", stored);
    if (stored.empty()) {
        stored = "1";
        if (db) db->InsertUserSetValue("jy_set_msgAudioSwitch", stored, "msg");
    }
    {
        CMyAutoLock lock(&m_lockState);
        m_strMsgSoundSwitch = stored;
    }
    // Once the switch is known the event plays as usual.
    hook_RunHookMsg(name.c_str(), text, data);
}

