// The notice window: creation, closing, window procedures and the page
// entry. The work done off the page thread is in NoticeEdit.cpp.
#include "NoticeWnd.h"

#include <stdlib.h>


#include "ConfigFile.h"
#include "NoticeWndManage.h"
#include "PageJson.h"
#include "TextHelpers.h"
#include "Viewgate2.h"
#include "WarnMessage.h"
#include "WndShadow.h"
#include "WindowHelpers.h"
#include "Wirelink.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

constexpr int kDragStripHeight = 32;
constexpr int kDragStripWidth = 750;
constexpr int kWidth = 780;
constexpr int kHeight = 500;

// The braces fill the struct by position, so the page's argument order must match the member order
// in NoticePageFields: title, body, bodysize, range, files, draft. Swapping either side would put
// texts in the wrong fields without a compile error, since all six are strings.
NoticePageFields FieldsOf(const PageArgs& a) {
    return NoticePageFields{a.Text(0), a.Text(1), a.Text(2), a.Text(3), a.Text(4), a.Text(5)};
}

}  // namespace

// The table is a function-local static, built on the first call and shared by every window. That
// is why the lambdas capture no window and get theirs as w. An operation either answers at once or
// hands its work to StartWorker and returns an empty answer.
const CPageOps& CNoticeWnd::PageTable() {
    using W = CNoticeWnd;
    // A directory read answered by its result call, on a worker.
    static const TPageOps<W> ops(
        {"CNoticeWnd", "jy_notice.html", "JYCCALL", PageAnswer::Text("0")},
        {
            {"exit", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 // Posted, not sent, so this page call returns before the window's own thread
                 // starts closing in OnWindowMessage.
                 if (w.m_hWnd) PostMessageW(w.m_hWnd, WM_CLOSE, 0, 0);
                 return PageAnswer();
             }},
            {"loadComplete", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 w.LoadComplete();
                 return PageAnswer();
             }},
            {"getLanguageType", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 const char* code = w.GetGlobalization();
                 return PageAnswer::Text(code ? code : "");
             }},
            // Placed by the frame's own thread.
            {"show", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 w.PostToWindow([&w] { w.Show(); });
                 return PageAnswer();
             }},
            {"openfile", "", PageRun::Now, [](W& w, const PageArgs&) { return PageAnswer::Text(w.OpenFile()); }},
            {"getIsOnline", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 return PageAnswer::Text(w.m_pManage && w.m_pManage->IsOnline() ? "true" : "false");
             }},
            {"getNoticePriv", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 return PageAnswer::Text(w.m_pNoticeManage ? w.m_pNoticeManage->GetNoticeAcc() : std::string());
             }},
            {"getOaType", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 COADatabase* db = w.m_pNoticeManage ? w.m_pNoticeManage->GetDb() : nullptr;
                 // The smart pointer lives to the end of the lambda and so spans the
                 // selectAccountType call below.
                 CAutoPtr<COADatabase> hold(db);
                 return PageAnswer::Text(db ? db->selectAccountType() : std::string());
             }},
            {"getUnitInfo", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 char* json = w.m_pNoticeManage ? w.m_pNoticeManage->GetDeptOrUnitInfo(a.Text(0)) : nullptr;
                 // The text is copied before the C buffer is released with free. A null result
                 // gives an empty answer, and free accepts null.
                 std::string value = json ? json : "";
                 free(json);
                 return PageAnswer::Text(value);
             }},
            {"GetIsSelectMember", "", PageRun::Now,
             [](W&, const PageArgs&) {
                 const std::string version = wirelink_getServerInfo("func_version");
                 char* end = nullptr;
                 const long number = strtol(version.c_str(), &end, 10);
                 // The whole string has to be a number: "4" and "10" give true, while "3", an
                 // empty string and "4.1" give false, the last because parsing stops at the dot.
                 // Comparing as numbers keeps "10" above "4", which a text comparison would not.
                 const bool numeric = !version.empty() && end && *end == '\0';
                 return PageAnswer::Text(numeric && number >= 4 ? "true" : "false");
             }},
            // Title, body, body size, audience, attachments, draft text.
            {"savenotice", "tttttt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The fields are copied into the task because the worker may run after this call
                 // has returned and its PageArgs are gone. The reference to w relies on the worker
                 // holding the window.
                 w.StartWorker("savenotice", [&w, f = FieldsOf(a)] { w.DoSaveNotice(f); });
                 return PageAnswer();
             }},
            {"saveDraft", "tttttt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 w.StartWorker("saveDraft", [&w, f = FieldsOf(a)] { w.DoSaveDraft(f); });
                 return PageAnswer();
             }},
            // One attachment download at a time per window.
            {"downloadFile", "ttt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 bool expected = false;
                 // Checks and sets the flag in one atomic step, so of two quick clicks one starts
                 // a worker and the other is dropped with an empty answer. StartWorker clears the
                 // flag again if no worker could be started.
                 if (w.m_downloadBusy.compare_exchange_strong(expected, true))
                     w.StartWorker("downloadFile", [&w, id = a.Text(0), name = a.Text(1), size = a.Text(2)] {
                         w.DoDownloadFile(id, name, size);
                     });
                 return PageAnswer();
             }},
            {"saveAsFile", "ttt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // Does not touch the busy flag, so a save-as can start while a downloadFile is
                 // under way.
                 w.StartWorker("saveAsFile", [&w, id = a.Text(0), name = a.Text(1), size = a.Text(2)] {
                     w.DoSaveAsFile(id, name, size);
                 });
                 return PageAnswer();
             }},
            // "open" or "opendir", the path, the link to mark when it is gone.
            {"openFile", "ttt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 w.StartWorker("openFile", [&w, mode = a.Text(0), path = a.Text(1), link = a.Text(2)] {
                     w.DoOpenFile(mode, path, link);
                 });
                 return PageAnswer();
             }},
            {"getAllAccount", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 w.StartWorker("getAllAccount", [&w] { w.DoDirectory("getAllAccount", ""); });
                 return PageAnswer();
             }},
            {"getDept", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 // The operation name is passed twice: as the worker's label and as the selector
                 // that tells DoDirectory which read to make. The node id is copied into the task.
                 w.StartWorker("getDept", [&w, id = a.Text(0)] { w.DoDirectory("getDept", id); });
                 return PageAnswer();
             }},
            {"getMyUnit", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 w.StartWorker("getMyUnit", [&w] { w.DoDirectory("getMyUnit", ""); });
                 return PageAnswer();
             }},
            {"getMyDept", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 w.StartWorker("getMyDept", [&w] { w.DoDirectory("getMyDept", ""); });
                 return PageAnswer();
             }},
            {"getAllDept", "t", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 w.StartWorker("getAllDept", [&w, id = a.Text(0)] { w.DoDirectory("getAllDept", id); });
                 return PageAnswer();
             }},
            {"GetMyMainUnit", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 w.StartWorker("GetMyMainUnit", [&w] { w.DoDirectory("GetMyMainUnit", ""); });
                 return PageAnswer();
             }},
        },
        {
            // STATE "create", "show" or "edit"; one notice under ITEM.
            {"loadCompleteResult", PagePayload::Item,
             "id,sendname,sendid,title,body,bodysize,time,rang,file,fileNumber,unserOnline,noticeAcc"},
            // ITEM "sendok", "senderror" or "saveok".
            {"savenoticeResult", PagePayload::Json, "ITEM"},
            // STATE the direction ("UP" or "DOWN"); one file under ITEM.
            {"openfileResult", PagePayload::Item, "name,id,size,progress,path"},
            {"getAllAccountResult", PagePayload::Json, "value,item,parent,parentpath"},
            {"getDeptResult", PagePayload::Json, "value,item,parent,parentpath"},
            {"getMyUnitResult", PagePayload::Json, "value,item,parent,parentpath"},
            {"getMyDeptResult", PagePayload::Json, "value,item,parent,parentpath"},
            {"getAllDeptResult", PagePayload::Json, "value,item,parent,parentpath"},
            {"GetMyMainUnitResult", PagePayload::Json, "value,item,parent,parentpath"},
            // The attachment's link, which the page marks as gone.
            {"JyObject_reSetLinkName", PagePayload::Text},
        });
    return ops;
}

// The table is static, so the reference given to the base class outlives every window.
CNoticeWnd::CNoticeWnd() : CPageWnd(PageTable()) {}

CNoticeWnd::~CNoticeWnd() {
    // A closed window has left the program's list, which frees the hosts of
    // the windows still in it; its own browser host and shadow are freed
    // here, once nothing can use them any more.
    delete m_pViewgate2;
    m_pViewgate2 = nullptr;
    // Cleared without a delete, unlike the two objects around it.
    m_pCallJsHost = nullptr;
    delete m_pShadow;
    m_pShadow = nullptr;
}

// Stores everything the window needs under one lock, so that a reader on another thread sees the
// key, mode and managers set together.
void CNoticeWnd::CreateNoticeWnd(HINSTANCE instance, NoticeWndCallback creator, NoticeMainCallback callback,
                                 const std::string& jid, CNoticeWndManage* manage, const std::string& key,
                                 CNoticeManage* noticeManage, const std::string& mode) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_hInstance = instance;
        m_callback = callback;
        m_jid = jid;
        m_pManage = manage;
        m_pNoticeManage = noticeManage;
        m_strKey = key;
        m_strMode = mode;
    }
    // Called after the lock is released: the creator receives this window and may call GetKey or
    // GetMode, which take the same non-recursive mutex. It comes last so that it finds the fields
    // filled in.
    if (creator) creator(this);
}

void CNoticeWnd::MakeNoticeDir() {
    // Called for its side effect of creating the folders. The returned paths are ignored, so a
    // folder that cannot be made is not reported here.
    for (const char* which : {"content", "draft", "attachment"}) GetNoticeDir(which);
}

// Creates the notice on first use. Later calls replace the id and leave its other fields as they
// were.
void CNoticeWnd::SetNoticeId(const std::string& id) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_pNotice) m_pNotice = new NoticeMsg();
    m_pNotice->id = id;
}

// Returns a copy made under the lock, so the caller keeps no reference into guarded data. Empty
// while the window has no notice.
std::string CNoticeWnd::GetNoticeId() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_pNotice ? m_pNotice->id : std::string();
}

std::string CNoticeWnd::GetKey() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_strKey;
}

std::string CNoticeWnd::GetMode() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_strMode;
}

// Only the exact text "send_ok" counts as success and gives {"ITEM":"sendok"}; anything else, an
// empty text included, gives "senderror".
void CNoticeWnd::SetSendResult(const std::string& text) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "ITEM", text == "send_ok" ? "sendok" : "senderror");
    PostResult("savenoticeResult", PrintAndDelete(root));
}

// The function name is captured as a bare pointer and read later on the window's thread, so
// callers must pass a string literal or other storage that outlives the call. The JSON is moved
// into the task.
void CNoticeWnd::PostResult(const char* function, std::string json) {
    if (!m_postable.load()) return;
    // Checked again on the window's thread: a result queued before the
    // close does not reach the page after it.
    PostToWindow([this, function, json = std::move(json)] {
        if (m_postable.load()) CallPage(function, json);
    });
}

// The prompt is looked up and converted on the calling thread; the window's thread only shows the
// finished text.
void CNoticeWnd::Warn(const std::string& promptKey) {
    PostToWindow([this, text = AnsiToUtf8(GetPromptText(promptKey))] {
        HINSTANCE instance;
        {
            std::lock_guard<std::mutex> g(m_lock);
            instance = m_hInstance;
        }
        // The instance was copied in its own scope so the lock is free here: window code that runs
        // while the box is being made can then take it.
        CWarnMessage::CreateWarnMessge(instance, m_hWnd, text, 1, 2);
    });
}

void CNoticeWnd::Show() {
    HWND frame = m_hWnd;
    if (!frame) return;
    // Centres the window on the primary screen: at 1920 by 1080, left is 960 - 390 = 570 and top
    // is 540 - 250 = 290. The frame is placed before it is shown, so it does not appear elsewhere
    // first.
    const int left = GetSystemMetrics(SM_CXSCREEN) / 2 - kWidth / 2;
    const int top = GetSystemMetrics(SM_CYSCREEN) / 2 - kHeight / 2;
    MoveWindow(frame, left, top, kWidth, kHeight, TRUE);
    if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, kWidth, kHeight, TRUE);
    ShowWindow(frame, SW_SHOW);
    SetForegroundWindow(frame);
}

void CNoticeWnd::OnFrameThread(const std::function<void()>& f) {
    // A false return is taken to mean that f has not run, so it runs here instead. As the caller
    // waits for the window's thread, it must not hold m_lock if f needs it.
    if (!SendToWindow(f)) f();
}

// Setting the flag twice is harmless, so both WM_CLOSE and WM_DESTROY may call this, in either
// order.
void CNoticeWnd::StopPosting() { m_postable.store(false); }

LRESULT CNoticeWnd::OnWindowMessage(HWND, UINT msg, WPARAM, LPARAM) {
    switch (msg) {
        case WM_DESTROY:
            StopPosting();
            return 1;
        case WM_CLOSE: {
            // Results are turned away before anything is torn down, so queued ones are dropped by
            // the second check in PostResult.
            StopPosting();
            CNoticeWndManage* manage;
            {
                std::lock_guard<std::mutex> g(m_lock);
                manage = m_pManage;
            }
            if (m_pViewgate2) m_pViewgate2->CloseAllBrowsers();
            // GetKey takes m_lock itself, so the scope above must have ended or this thread would
            // block on its own mutex. Removal from the manager comes last, and no member is
            // touched after it.
            if (manage) manage->DeleteWnd(GetKey(), this);
            return 1;
        }
        default:
            return 1;
    }
}

bool CNoticeWnd::InDragBand(int x, int y, int, int) const {
    // With the fixed frame size the passed width and height are not needed. The point (750, 31) is
    // inside the band; (751, 31) and (750, 32) are outside.
    return y < kDragStripHeight && x <= kDragStripWidth;
}

void CNoticeWnd::LoadComplete() {
    // A window still under the new-notice key asks the server for an id before its page is filled.
    // Without a notice manager the request is skipped, but the worker below still starts.
    if (GetKey() == noticewnd::kNewKey && m_pNoticeManage) m_pNoticeManage->SendXMLGetNoticeId();
    StartWorker("loadComplete", [this] { DoLoadComplete(); });
}

void CNoticeWnd::StartWorker(const char* what, std::function<void()> work) {
    // A worker holds both notice managers for its whole run, as it holds
    // its window: the program may let go of them while it is still at work.
    CAutoPtr<CNoticeWndManage> manage;
    CAutoPtr<CNoticeManage> notices;
    {
        std::lock_guard<std::mutex> g(m_lock);
        manage = m_pManage;
        notices = m_pNoticeManage;
    }
    // Wrapped in a string because comparing two char pointers would compare addresses, not text.
    const bool download = std::string(what) == "downloadFile";
    // The two managers are captured just to keep them held while the task exists; work does not
    // receive them. When no worker starts, DoDownloadFile never runs, so the flag taken by the
    // page call is given back here, or later downloads would be refused. Other operations leave it
    // alone, since it may belong to a running download.
    if (!RunOnWorker(what, [manage, notices, work = std::move(work)] { work(); }) && download)
        m_downloadBusy.store(false);
}
