// The notice window: creation, closing, window procedures and the page
// entry. The work done off the page thread is in NoticeEdit.cpp.
#include "NoticeWnd.h"

#include <stdlib.h>

#include <atomic>

#include "ConfigFile.h"
#include "NoticeWndManage.h"
#include "PageJson.h"
#include "TextHelpers.h"
#include "ThreadParam.h"
#include "Viewgate2.h"
#include "WarnMessage.h"
#include "WndShadow.h"
#include "WindowHelpers.h"
#include "Wirelink.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

int StartThread(SELF_TOOLKIT::ThreadProc proc, void* param) {
    SELF_TOOLKIT::CThreadObj thread;
    if (SELF_TOOLKIT::CThreadObj::Start(&thread, nullptr, proc, param) != 0) return -1;
    SELF_TOOLKIT::CThreadObj::Close(&thread);
    return 0;
}
std::atomic<CNoticeWnd::WorkerStarter> g_starter{&StartThread};

// The frame's drag state, one for every notice window (UI thread only).
struct DragState {
    bool dragging = false;
    POINT press{0, 0};
    RECT rect{0, 0, 0, 0};
};
DragState g_drag;

constexpr int kDragStripHeight = 32;
constexpr int kDragStripWidth = 750;
constexpr int kWidth = 780;
constexpr int kHeight = 500;

}  // namespace

const char* noticewnd::PageFunctionOf(WPARAM index) {
    switch (index) {
        case 0: return "loadCompleteResult";
        case 1: return "savenoticeResult";
        case 2: return "openfileResult";
        case 7: return "getAllAccountResult";
        case 8: return "getDeptResult";
        case 9: return "getMyUnitResult";
        case 10: return "getMyDeptResult";
        case 11: return "getAllDeptResult";
        case 15: return "GetMyMainUnitResult";
        default: return nullptr;
    }
}

namespace {
// A worker holds both notice managers for its whole run, as it holds its
// window: the program may let go of them while a worker is still at work.
struct NoticeWorkerParam : ThreadParam {
    CAutoPtr<CNoticeWndManage> manage;
    CAutoPtr<CNoticeManage> notices;
};
}  // namespace

uint32_t NoticeWndAsyncCallThread(void* param) {
    auto* item = static_cast<NoticeWorkerParam*>(param);
    auto* self = static_cast<CNoticeWnd*>(item->owner);
    if (!self) {  // a worker without its owner has nothing to do
        delete item;
        return 0;
    }
    CAutoPtr<CNoticeWnd> owner(self);
    self->m_ref.Decrement();  // the reference taken for the worker at its start
    self->AsyncCallView(item);
    delete item;
    return 0;
}

void CNoticeWnd::SetWorkerStarter(WorkerStarter starter) { g_starter.store(starter ? starter : &StartThread); }

CNoticeWnd::CNoticeWnd() { m_strJsEntry = "JYCCALL"; }

CNoticeWnd::~CNoticeWnd() {
    // A closed window has left the program's list, which frees the hosts of
    // the windows still in it; its own browser host and shadow are freed
    // here, once nothing can use them any more.
    delete m_pViewgate2;
    m_pViewgate2 = nullptr;
    m_pCallJsHost = nullptr;
    delete m_pShadow;
    m_pShadow = nullptr;
}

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
    if (creator) creator(this);
}

void CNoticeWnd::MakeNoticeDir() {
    for (const char* which : {"content", "draft", "attachment"}) GetNoticeDir(which);
}

void CNoticeWnd::SetNoticeId(const std::string& id) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_pNotice) m_pNotice = new NoticeMsg();
    m_pNotice->id = id;
}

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

void CNoticeWnd::SetResault(const std::string& text) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "ITEM", text == "send_ok" ? "sendok" : "senderror");
    PostResult(1, PrintAndDelete(root));
}

void CNoticeWnd::PostResult(int index, const std::string& json) {
    char* text = GetNewString(json.c_str());
    // Checked and posted as one step: once the window closes, nothing new
    // is queued that its close could no longer free.
    std::lock_guard<std::mutex> g(m_postLock);
    if (!m_postable || !m_hWnd ||
        !PostMessageW(m_hWnd, noticewnd::kMsgPageResult, WPARAM(index), reinterpret_cast<LPARAM>(text)))
        ReleaseCallJsMemory(text);
}

void CNoticeWnd::Warn(const std::string& promptKey) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_warning = GetPromptText(promptKey);
    }
    if (m_hWnd) PostWndMessage(m_hWnd, noticewnd::kMsgWarning, 0, 0);
}

std::string CNoticeWnd::Warning() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_warning;
}

void CNoticeWnd::ClearWarning() {
    std::lock_guard<std::mutex> g(m_lock);
    m_warning.clear();
}

void CNoticeWnd::Show() {
    HWND frame = m_hWnd;
    if (!frame) return;
    const int left = GetSystemMetrics(SM_CXSCREEN) / 2 - kWidth / 2;
    const int top = GetSystemMetrics(SM_CYSCREEN) / 2 - kHeight / 2;
    MoveWindow(frame, left, top, kWidth, kHeight, TRUE);
    if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, kWidth, kHeight, TRUE);
    ShowWindow(frame, SW_SHOW);
    SetForegroundWindow(frame);
}

void CNoticeWnd::OnFrameThread(const std::function<void()>& f) {
    bool ran = false;
    const std::function<void()> once = [&] {
        ran = true;
        f();
    };
    // The host's procedure does not hand our answer back: whether it ran tells.
    if (HWND frame = m_hWnd) SendMessageW(frame, noticewnd::kMsgOnFrame, 0, reinterpret_cast<LPARAM>(&once));
    if (!ran) f();
}

void CNoticeWnd::StopPosting(HWND hwnd) {
    {
        std::lock_guard<std::mutex> g(m_postLock);
        m_postable = false;
    }
    // Results still queued for the page go with the window.
    MSG queued;
    while (PeekMessageW(&queued, hwnd, noticewnd::kMsgPageResult, noticewnd::kMsgPageResult, PM_REMOVE)) {
        if (queued.message == WM_QUIT) {
            PostQuitMessage(int(queued.wParam));
            break;
        }
        ReleaseCallJsMemory(reinterpret_cast<char*>(queued.lParam));
    }
}

LRESULT CNoticeWnd::MyWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_DESTROY:
            StopPosting(hwnd);
            return 1;
        case WM_CLOSE: {
            StopPosting(hwnd);
            CNoticeWndManage* manage;
            {
                std::lock_guard<std::mutex> g(m_lock);
                manage = m_pManage;
            }
            if (m_pViewgate2) m_pViewgate2->CloseAllBrowsers();
            if (manage) manage->DeleteWnd(GetKey(), this);
            return 1;
        }
        case noticewnd::kMsgPageResult: {
            char* text = reinterpret_cast<char*>(lParam);
            const char* function = noticewnd::PageFunctionOf(wParam);
            if (!function || !PostMessageW(hwnd, kMsgCallJs, reinterpret_cast<WPARAM>(function), lParam))
                ReleaseCallJsMemory(text);
            return 1;
        }
        case noticewnd::kMsgWarning: {
            std::string text;
            HINSTANCE instance;
            {
                std::lock_guard<std::mutex> g(m_lock);
                text = m_warning;
                instance = m_hInstance;
            }
            CWarnMessage::CreateWarnMessge(instance, hwnd, AnsiToUtf8(text), 1, 2);
            return 1;
        }
        case noticewnd::kMsgShow:
            Show();
            return 1;
        case noticewnd::kMsgOnFrame:
            if (lParam) (*reinterpret_cast<const std::function<void()>*>(lParam))();
            return 1;
        default:
            return 1;
    }
}

LRESULT CNoticeWnd::MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND browser = m_hBrowserWnd ? m_hBrowserWnd : hwnd;
    if (msg == WM_LBUTTONDOWN && !g_drag.dragging) {
        POINT cursor;
        RECT rect;
        GetCursorPos(&cursor);
        GetWindowRect(browser, &rect);
        if (cursor.y - rect.top < kDragStripHeight && cursor.x - rect.left <= kDragStripWidth) {
            g_drag.dragging = true;
            g_drag.press = cursor;
            g_drag.rect = rect;
            SetForegroundWindow(m_hWnd);
            SetCapture(hwnd);
            return 0;
        }
    } else if (msg == WM_MOUSEMOVE && g_drag.dragging) {
        POINT cursor;
        GetCursorPos(&cursor);
        const int width = g_drag.rect.right - g_drag.rect.left;
        const int height = g_drag.rect.bottom - g_drag.rect.top;
        MoveWindow(m_hWnd, g_drag.rect.left + cursor.x - g_drag.press.x, g_drag.rect.top + cursor.y - g_drag.press.y,
                   width, height, TRUE);
        MoveWindow(browser, 0, 0, width, height, TRUE);
        return 0;
    } else if (msg == WM_LBUTTONUP && g_drag.dragging) {
        g_drag.dragging = false;
        ReleaseCapture();
    }
    return CCommonWnd::MyWebProc(hwnd, msg, wParam, lParam);
}

CefRefPtr<CefV8Value> CNoticeWnd::MyJSCallAsFunction(void* context, void*, void*, unsigned argc,
                                                     const CefRefPtr<CefV8Value>* args, CefRefPtr<CefV8Value>*) {
    auto text = [&](unsigned i) { return args && i < argc ? ArgString(args[i]) : std::string(); };
    auto answer = [&](const std::string& value) -> CefRefPtr<CefV8Value> {
        if (m_pfnGetJsValueString)
            return m_pfnGetJsValueString(context, SELF_TOOLKIT::CHeapText::Adopt(GetNewString(value.c_str())));
        return RetString(value.c_str());
    };
    if (argc == 0 || !args) return answer("0");
    const std::string op = text(0);
    std::vector<std::string> rest;
    for (unsigned i = 1; i < argc && i <= 10; ++i) rest.push_back(text(i));

    if (op == "exit") {
        if (m_hWnd) PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
    } else if (op == "loadComplete") {
        LoadComplete();
    } else if (op == "getLanguageType") {
        const char* code = GetGlobalization();
        return answer(code ? code : "");
    } else if (op == "show") {
        // Placed by the frame's own thread.
        if (m_hWnd) PostMessageW(m_hWnd, noticewnd::kMsgShow, 0, 0);
    } else if (op == "openfile") {
        if (argc == 1) return answer(OpenFile());
    } else if (op == "getIsOnline") {
        return answer(m_pManage && m_pManage->IsOnline() ? "true" : "false");
    } else if (op == "savenotice" || op == "saveDraft" || op == "saveAsFile" || op == "openFile") {
        StartWorker(op, rest);
    } else if (op == "downloadFile") {
        // One attachment download at a time per window.
        bool expected = false;
        if (m_downloadBusy.compare_exchange_strong(expected, true)) StartWorker(op, rest);
    } else if (op == "getNoticePriv") {
        return answer(m_pNoticeManage ? m_pNoticeManage->GetNoticeAcc() : std::string());
    } else if (op == "getOaType") {
        COADatabase* db = m_pNoticeManage ? m_pNoticeManage->GetDb() : nullptr;
        CAutoPtr<COADatabase> hold(db);
        return answer(db ? db->selectAccountType() : std::string());
    } else if (op == "getAllAccount" || op == "getDept" || op == "getMyUnit" || op == "getMyDept" ||
               op == "getAllDept" || op == "GetMyMainUnit") {
        StartWorker(op, rest);
    } else if (op == "getUnitInfo") {
        char* json = m_pNoticeManage ? m_pNoticeManage->GetDeptOrUnitInfo(text(1)) : nullptr;
        std::string value = json ? json : "";
        free(json);
        return answer(value);
    } else if (op == "GetIsSelectMember") {
        const std::string version = wirelink_getServerInfo("func_version");
        char* end = nullptr;
        const long number = strtol(version.c_str(), &end, 10);
        const bool numeric = !version.empty() && end && *end == '\0';
        return answer(numeric && number >= 4 ? "true" : "false");
    }
    return answer("0");
}

void CNoticeWnd::LoadComplete() {
    if (GetKey() == noticewnd::kNewKey && m_pNoticeManage) m_pNoticeManage->SendXMLGetNoticeId();
    StartWorker("LoadComplete", {});
}

void CNoticeWnd::StartWorker(const std::string& name, const std::vector<std::string>& args) {
    auto* item = new NoticeWorkerParam();
    item->owner = this;
    item->name = name;
    {
        std::lock_guard<std::mutex> g(m_lock);
        item->manage = m_pManage;
        item->notices = m_pNoticeManage;
    }
    std::string* slots[] = {&item->arg1, &item->arg2, &item->arg3, &item->arg4, &item->arg5,
                            &item->arg6, &item->arg7, &item->arg8, &item->arg9, &item->arg10};
    for (size_t i = 0; i < args.size() && i < 10; ++i) *slots[i] = args[i];
    m_ref.Increment();  // the worker keeps the window alive until it ends
    if (g_starter.load()(&NoticeWndAsyncCallThread, item) == 0) return;
    SELF_TRACE(1, "notice window: no worker for '%s'; the request is dropped", name.c_str());
    if (name == "downloadFile") m_downloadBusy.store(false);
    delete item;
    if (m_ref.Decrement() == 0) delete this;
}
