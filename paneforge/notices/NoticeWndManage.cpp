// Notice windows' owner: body downloads, transfer results, hooks.
#include "NoticeWndManage.h"

#include <sys/stat.h>

#include "SafeFileName.h"
#include "ThreadParam.h"
#include "UserFolders.h"
#include "Viewgate2.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {
// The constructor registers myHook for each of these names, and myHook picks its branch by
// comparing the same text. A name added here without a branch there falls through to its final
// return 0.
const char* const kHooks[] = {"download_body", "notice_msgid", "linkstatus", "notice_send", "file_path_val"};
// StartBodyDownload writes this into m_strName, and FileTransCallbackFunc tests it to send a
// result to BodyResult instead of to the windows. The equal spelling of the hook name plays no
// part in that test.
const char kBodyMarker[] = "download_body";
}  // namespace

// Entry point of the login worker. It owns item and deletes it on both ways out, while the
// reference that LoginOk took on the manager is given back here.
uint32_t NoticeWndManageAsyncCallThread(void* param) {
    auto* item = static_cast<ThreadParam*>(param);
    auto* self = static_cast<CNoticeWndManage*>(item->owner);
    if (!self) {  // a worker without its owner has nothing to do
        delete item;
        return 0;
    }
    // The local reference comes before the decrement. In the other order the count could reach
    // zero and the manager be destroyed before AsyncCallView runs.
    CAutoPtr<CNoticeWndManage> owner(self);
    self->m_ref.Decrement();  // the reference taken for the thread at its start
    self->AsyncCallView(item);
    delete item;
    return 0;
}

CNoticeWndManage::CNoticeWndManage() : m_pNoticeManage(new CNoticeManage()) {
    for (const char* name : kHooks) m_hooks.Add<&CNoticeWndManage::myHook>(name, this);
}

CNoticeWndManage::~CNoticeWndManage() {
    m_hooks.Clear();  // before the windows go
    // Locals go in reverse order, so the guard below unlocks before this map drops its references.
    // Windows destroyed under m_wndLock would deadlock if they reached back into the map, as the
    // mutex is not recursive.
    std::map<std::string, CAutoPtr<CNoticeWnd>> windows;  // released outside the lock
    std::lock_guard<std::mutex> g(m_wndLock);
    windows.swap(m_wndMap);
}

// Stores the login values first, then settles the download folder, and starts the worker last,
// because AsyncCallView reads m_pDb as soon as it runs. m_stateLock is held just for the
// assignments, not across the database and folder calls.
void CNoticeWndManage::LoginOk(HINSTANCE instance, NoticeWndCallback creator, NoticeWndCallback destroyer,
                               NoticeMainCallback callback, const std::string& jid, COADatabase* db) {
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        m_hInstance = instance;
        m_creator = creator;
        m_destroyer = destroyer;
        m_jid = jid;
        m_pDb = db;
    }
    m_main.Set(callback);
    CNoticeWnd::MakeNoticeDir();
    m_pNoticeManage->LoginOk(jid, db);
    std::string folder;
    if (db && db->SelectUserSetValueWithKey("file_path_val", folder) == 0 && !folder.empty()) {
        // For a folder that already exists mkdir fails and leaves it as it is, so the owner-only
        // mode applies just to a folder created here.
        mkdir(folder.c_str(), 0700);
    } else {
        // Without a stored folder the default is used and also written to the settings, where the
        // select above looks at the next login.
        folder = GetFileDir();
        if (db) db->InsertUserSetValue("file_path_val", folder, "file");
    }
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        m_path = folder;
        m_online = "3";
    }
    m_pNoticeManage->SetDownloadFolder(folder);
    {
        std::lock_guard<std::mutex> g(m_pendingLock);
        m_tries.clear();  // every notice gets its tries again at each login
    }
    auto* item = new ThreadParam();
    item->owner = this;
    item->name = "LoginOk";
    // Must come before Start: the thread may run and decrement before Start even returns.
    m_ref.Increment();  // handed to the thread
    SELF_TOOLKIT::CThreadObj thread;
    if (SELF_TOOLKIT::CThreadObj::Start(&thread, nullptr, &NoticeWndManageAsyncCallThread, item) != 0) {
        // The thread function did not run, so neither item nor the extra reference has another
        // owner. Both are undone here.
        delete item;
        m_ref.Decrement();
        return;
    }
    SELF_TOOLKIT::CThreadObj::Close(&thread);
}

// Drops the database, then asks the windows to close. A worker that already copied m_pDb keeps its
// own reference; one that comes later finds null, gets an empty list and starts no download.
void CNoticeWndManage::logout() {
    m_pNoticeManage->Logout();
    {
        CAutoPtr<COADatabase> old;  // released outside the lock
        std::lock_guard<std::mutex> g(m_stateLock);
        old = std::move(m_pDb);
        m_pDb = CAutoPtr<COADatabase>();
    }
    // Each window leaves the map when its close reaches DeleteWnd.
    for (auto& wnd : Windows()) {
        if (wnd->m_pViewgate2) wnd->m_pViewgate2->CloseAllBrowsers();
        // Posting returns without waiting for the window, so a window may still be in the map when
        // logout returns.
        if (wnd->m_hWnd) PostMessageW(wnd->m_hWnd, WM_CLOSE, 0, 0);
    }
}

// Hands out counted copies, so callers can loop and call into windows without m_wndLock. A window
// that DeleteWnd removes meanwhile stays alive until the caller's vector goes.
std::vector<CAutoPtr<CNoticeWnd>> CNoticeWndManage::Windows() {
    std::vector<CAutoPtr<CNoticeWnd>> out;
    std::lock_guard<std::mutex> g(m_wndLock);
    for (auto& [key, wnd] : m_wndMap) out.push_back(wnd);
    return out;
}

CAutoPtr<CNoticeWnd> CNoticeWndManage::FindWnd(const std::string& key) {
    std::lock_guard<std::mutex> g(m_wndLock);
    auto it = m_wndMap.find(key);
    return it == m_wndMap.end() ? CAutoPtr<CNoticeWnd>() : it->second;
}

// All new notices share one key, so a second call brings the unsaved window to the front instead
// of opening another.
void CNoticeWndManage::CreateNoticeWnd() { OpenWnd(noticewnd::kNewKey, "create"); }

void CNoticeWndManage::ShowNoticeWnd(const std::string& id, const std::string& mode) {
    if (id.empty()) return;
    OpenWnd(id, mode);
}

// The look-up and the insertion below lock separately. Two simultaneous calls could both find
// nothing, which the UI thread rule in the header excludes.
void CNoticeWndManage::OpenWnd(const std::string& key, const std::string& mode) {
    if (CAutoPtr<CNoticeWnd> open = FindWnd(key)) {
        // The handle can still be null, since a window enters the map before its frame is created.
        if (open->m_hWnd) SetForegroundWindow(open->m_hWnd);
        return;
    }
    HINSTANCE instance;
    NoticeWndCallback creator;
    std::string jid;
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        instance = m_hInstance;
        creator = m_creator;
        jid = m_jid;
    }
    CAutoPtr<CNoticeWnd> wnd = new CNoticeWnd();
    {
        std::lock_guard<std::mutex> g(m_wndLock);
        // Entered before CreateNoticeWnd so that hooks and callbacks raised during creation
        // already find the window. The lock is released first, because they would take it again.
        m_wndMap[key] = wnd;
    }
    wnd->CreateNoticeWnd(instance, creator, m_main.Get(), jid, this, key, m_pNoticeManage.get(), mode);
}

// A window may close under an outdated key. One opened as kNewKey and since moved to "42" by
// ResetItemCreateWndFlag is not found under kNewKey, or another new window is, so the scan by
// pointer finds it under "42". With a null wnd the key alone decides, and an unknown window is
// ignored.
void CNoticeWndManage::DeleteWnd(const std::string& key, CNoticeWnd* wnd) {
    CAutoPtr<CNoticeWnd> gone;
    {
        std::lock_guard<std::mutex> g(m_wndLock);
        auto it = m_wndMap.find(key);
        if (wnd && (it == m_wndMap.end() || it->second.get() != wnd)) {
            for (it = m_wndMap.begin(); it != m_wndMap.end() && it->second.get() != wnd; ++it) {
            }
        }
        if (it == m_wndMap.end()) return;
        // This reference keeps the window alive past the erase, until the destroyer has returned.
        // The destroyer runs with no lock held and may call back into the manager.
        gone = it->second;
        m_wndMap.erase(it);
    }
    NoticeWndCallback destroyer;
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        destroyer = m_destroyer;
    }
    if (destroyer) destroyer(gone.get());
}

void CNoticeWndManage::ResetItemCreateWndFlag(const std::string& id, CNoticeWnd* wnd) {
    std::lock_guard<std::mutex> g(m_wndLock);
    auto it = m_wndMap.find(noticewnd::kNewKey);
    if (it == m_wndMap.end() || (wnd && it->second.get() != wnd)) return;
    // Copied before the erase, which would otherwise drop the map's reference. Erase and insert
    // share one lock, so no other thread sees the window missing. An entry already under id is
    // replaced.
    CAutoPtr<CNoticeWnd> moved = it->second;
    m_wndMap.erase(it);
    m_wndMap[id] = moved;
}

void CNoticeWndManage::DeleteDraftNotice(const std::string& id) { m_pNoticeManage->DeleteNotice(id, true); }
void CNoticeWndManage::CancelNotice(const std::string& id) { m_pNoticeManage->SendXMLDelete(id); }

// "3" alone counts as online; the "1" and "2" that the linkstatus hook sets both count as offline.
bool CNoticeWndManage::IsOnline() {
    std::lock_guard<std::mutex> g(m_stateLock);
    return m_online == "3";
}
std::string CNoticeWndManage::GetOnline() {
    std::lock_guard<std::mutex> g(m_stateLock);
    return m_online;
}
std::string CNoticeWndManage::GetPath() {
    std::lock_guard<std::mutex> g(m_stateLock);
    return m_path;
}

// The type behind context depends on the hook name: a NoticeMsg for download_body, a C string for
// file_path_val, notice_msgid and notice_send. Raisers must keep to this, as the casts are
// unchecked.
int CNoticeWndManage::myHook(const std::string& name, const std::string& text, void* context) {
    if (name == "download_body") {
        if (context) StartBodyDownload(static_cast<NoticeMsg*>(context));
    } else if (name == "file_path_val") {
        const std::string folder = context ? static_cast<const char*>(context) : "";
        {
            std::lock_guard<std::mutex> g(m_stateLock);
            m_path = folder;
        }
        m_pNoticeManage->SetDownloadFolder(folder);
    } else if (name == "notice_msgid") {
        if (!context) return 0;
        // Reaches the window only while it is still under kNewKey, so the id must arrive before
        // ResetItemCreateWndFlag moves it.
        if (CAutoPtr<CNoticeWnd> wnd = FindWnd(noticewnd::kNewKey)) wnd->SetNoticeId(static_cast<const char*>(context));
    } else if (name == "notice_send") {
        if (!context) return 0;
        const std::string id = static_cast<const char*>(context);
        for (auto& wnd : Windows())
            if (!id.empty() && wnd->GetNoticeId() == id) wnd->SetSendResult(text);
    } else if (name == "linkstatus") {
        std::lock_guard<std::mutex> g(m_stateLock);
        // Any other link text leaves the state unchanged.
        if (text == "system_shutdown") m_online = "2";
        else if (text == "relogin_ok") m_online = "3";
        else if (text == "network_link_error") m_online = "1";
    }
    return 0;
}

// Fills the queue with the notices whose bodies are not yet downloaded, then starts the first. The
// result is 1 whether or not there was work.
int CNoticeWndManage::AsyncCallView(ThreadParam* param) {
    if (!param || param->name != "LoginOk") return 1;
    CAutoPtr<COADatabase> db;
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        db = m_pDb;
    }
    OaMsgList list;
    if (db) db->SelectNoticeUnDownload(list);
    {
        std::lock_guard<std::mutex> g(m_pendingLock);
        for (auto& msg : list) {
            CAutoPtr<NoticeMsg> notice = new NoticeMsg();
            notice->parseOaMsgToNoticeMsg(msg.get());
            // Cuts a path to its last part: "a/b/77" becomes "77". Text without a slash, or with
            // its only slash in front, stays whole for StartBodyDownload to check.
            const size_t slash = notice->body.find_last_of('/');
            if (slash != std::string::npos && slash != 0) notice->body = notice->body.substr(slash + 1);
            m_pending[notice->id] = notice;
        }
    }
    // Called after the lock is released, because NextBodyDownload takes m_pendingLock itself.
    if (!list.empty()) NextBodyDownload();
    return 1;
}

// One link of the download chain: the hook leads to StartBodyDownload, its result to BodyResult,
// and that back here. With both queues empty the chain stops. Ids are compared as text, so "10"
// goes before "9".
void CNoticeWndManage::NextBodyDownload() {
    CAutoPtr<NoticeMsg> next;
    {
        std::lock_guard<std::mutex> g(m_pendingLock);
        if (!m_pending.empty()) {
            next = m_pending.begin()->second;
            m_pending.erase(m_pending.begin());
        } else if (!m_retries.empty()) {
            next = m_retries.front();
            m_retries.pop_front();
        }
    }
    // Raised without the lock, since StartBodyDownload takes m_pendingLock to count the try. The
    // local next keeps the notice alive during the call.
    if (next) hook_RunHookMsg("download_body", "", next.get());
}

void CNoticeWndManage::StartBodyDownload(NoticeMsg* notice) {
    const std::string content = GetNoticeDir("content");
    // The body file id comes from the sender: it becomes a file of the
    // content folder only as one plain name.
    if (content.empty() || JoinFileName(content, notice->body).empty()) {
        SELF_TRACE(1, "notice: body id '%s' of notice '%s' is no usable file name; left undownloaded",
                   notice->body.c_str(), notice->id.c_str());
        // Nothing was started, so no result would come to continue the chain. Moving on here keeps
        // one bad id from stopping the rest, and it uses up no try.
        NextBodyDownload();
        return;
    }
    {
        std::lock_guard<std::mutex> g(m_pendingLock);
        ++m_tries[notice->id];
    }
    CAutoPtr<CTransInfo> trans = new CTransInfo();
    trans->m_strDirection = "DOWN";
    trans->m_strTransType = "filetrans";
    trans->m_strWebId = notice->body;
    trans->m_strFileId = notice->body;
    trans->m_strFileName = notice->body;
    trans->m_strFolder = content;
    trans->m_strFileSize = notice->bodysize;
    // Carries the notice id, not an address. BodyResult reads it back to find the notice's row.
    trans->m_strPeerJid = notice->id;
    trans->m_strName = kBodyMarker;
    trans->m_strModule = "mod_notice";
    {
        std::lock_guard<std::mutex> g(m_transLock);
        // Registered before the call below, because the result may arrive on another thread at
        // once and BodyResult must find the key.
        m_transMap[notice->body] = trans;
    }
    m_main.Call("download_attachment", trans.get(), 0);
}

// The key must be the upload's web id, which FileTransCallbackFunc uses to look up uploads.
void CNoticeWndManage::AddPendingBodyUpload(const std::string& key, CAutoPtr<NoticeMsg> notice) {
    std::lock_guard<std::mutex> g(m_uploadLock);
    m_pendingUploads[key] = notice;
}

int CNoticeWndManage::FileTransCallbackFunc(const std::string& kind, void* transfer, int code) {
    auto* trans = static_cast<CTransInfo*>(transfer);
    if (!trans) return 0;
    CAutoPtr<ResultInfo> result = new ResultInfo();
    result->m_strMsgType = trans->m_strTransType;
    result->m_strTransDir = trans->m_strDirection;
    result->m_strResultKind = kind;
    // An upload keeps its web id as key, because its file id is what becomes the notice's body
    // once the result is in.
    result->m_strTransKey = trans->m_strDirection == "UP" ? trans->m_strWebId : trans->m_strFileId;
    result->m_nContent = code;
    result->m_strSize = trans->m_strFileSize;
    result->m_strServerId = trans->m_strFileId;
    // Plain concatenation: the folder has to bring its own trailing separator.
    result->m_strFilePath = trans->m_strFolder + trans->m_strFileName;
    if (trans->m_strName != kBodyMarker) {
        // Each window takes only the transfers it started itself.
        std::vector<CAutoPtr<CNoticeWnd>> owners;
        for (auto& wnd : Windows())
            if (wnd->OwnsTransfer(result->m_strTransKey, trans)) owners.push_back(wnd);
        if (kind == "RESULT" && trans->m_strDirection == "UP") {
            // A body upload of a send whose window has gone is finished here.
            CAutoPtr<NoticeMsg> notice;
            {
                std::lock_guard<std::mutex> g(m_uploadLock);
                auto it = m_pendingUploads.find(result->m_strTransKey);
                if (it != m_pendingUploads.end()) {
                    // With an owning window the entry is merely removed, and that window goes on
                    // with the send. The erase happens in both cases, so a repeated result cannot
                    // send the notice again from here.
                    if (owners.empty()) notice = it->second;
                    m_pendingUploads.erase(it);
                }
            }
            if (notice) {
                notice->body = trans->m_strFileId;
                m_pNoticeManage->SendXMLNotice(notice);
            }
        } else if (kind == "FAILED" && trans->m_strDirection == "UP") {
            std::lock_guard<std::mutex> g(m_uploadLock);
            m_pendingUploads.erase(result->m_strTransKey);
        }
        for (auto& wnd : owners) wnd->TransferResult(result);
        return 0;
    }
    BodyResult(kind, trans, result->m_strTransKey);
    return 0;
}

void CNoticeWndManage::BodyResult(const std::string& kind, CTransInfo* trans, const std::string& key) {
    // Progress must not reach the end of this method, which would start another download beside
    // the running one.
    if (kind == "PROGRESS") return;
    CAutoPtr<COADatabase> db;
    if (COADatabase* raw = m_pNoticeManage->GetDb()) db = raw;  // a reference for the call
    const std::string id = trans->m_strPeerJid;
    bool ours;
    {
        std::lock_guard<std::mutex> g(m_transLock);
        // A second result for the same key erases nothing, so it neither changes the row nor
        // queues a retry.
        ours = m_transMap.erase(key) > 0;
    }
    if (kind == "RESULT") {
        CAutoPtr<NoticeMsg> notice = ours && db ? db->SelectNoticeInfo(id, false) : CAutoPtr<NoticeMsg>();
        if (notice) {
            notice->link = trans->m_strFolder + trans->m_strFileName;
            notice->downstate = "0";
            if (notice->use == "1") {
                notice->use = "0";
                notice->notify = false;
            }
            // Written before the hook is raised, so a handler that reads the database finds the
            // link.
            db->UpdateNoticeMsg(*notice, false);
            hook_RunHookMsg("notice_msg", "", notice.get());
        }
        {
            std::lock_guard<std::mutex> g(m_pendingLock);
            // The body is here now, so a first try still queued for this id, for example by
            // another login, is dropped.
            m_pending.erase(id);
        }
    } else {
        // A failure goes back into the queue, which goes on with the next.
        CAutoPtr<NoticeMsg> notice = ours && db ? db->SelectNoticeInfo(id, false) : CAutoPtr<NoticeMsg>();
        if (notice) {
            // The fresh row may still hold a path, as AsyncCallView shortens just its own copy.
            // The file id is the plain name already checked.
            notice->body = trans->m_strFileId;
            std::lock_guard<std::mutex> g(m_pendingLock);
            // The count includes the try that just failed. With a limit of 3, failures at 1 and 2
            // are queued again and the one at 3 is logged and dropped.
            if (m_tries[id] < kMaxBodyTries) m_retries.push_back(notice);
            else SELF_TRACE(1, "notice: body of '%s' failed %d times; waits for the next login", id.c_str(), m_tries[id]);
        }
    }
    NextBodyDownload();
}
