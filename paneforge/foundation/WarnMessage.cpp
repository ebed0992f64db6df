#include "WarnMessage.h"

#include <cjson/cJSON.h>

#include <memory>
#include <mutex>

#include "Viewgate2.h"
#include "WndShadow.h"
#include "hook.h"
#include "win32_linux.h"

namespace {

std::atomic<CreateWarnMessageCallbackFunc> g_creator{nullptr};

// kMsgBoxAnswered (WindowMessages.h): posted to a thread waiting for a box
// shown by the UI thread, the answer is in.

// Signals the waiter when the task that carries it is gone, whether it ran
// or was dropped at shutdown.
struct UiWait {
    std::mutex m;
    bool done = false;
    bool waiting = false;  // the waiter is in (or about to enter) its queue
    int result = 1;
    DWORD waiter = 0;
    bool Done() {
        std::lock_guard<std::mutex> g(m);
        return done;
    }
};
struct UiWaitToken {
    explicit UiWaitToken(std::shared_ptr<UiWait> w) : wait(std::move(w)) {}
    ~UiWaitToken() {
        bool wake;
        {
            std::lock_guard<std::mutex> g(wait->m);
            wait->done = true;
            wake = wait->waiting;
        }
        // A waiter not yet waiting sees the flag; no stray message is left.
        if (wake) PostThreadMessageW(wait->waiter, kMsgBoxAnswered, 0, 0);
    }
    std::shared_ptr<UiWait> wait;
};

// Waits in the thread's message queue, so that messages other threads send
// to this thread's windows meanwhile are handled (the UI thread disables the
// box's parent, which may be ours). A quit met on the way is passed on.
int WaitForUi(const std::shared_ptr<UiWait>& wait) {
    {
        std::lock_guard<std::mutex> g(wait->m);
        wait->waiting = true;
    }
    bool quit = false;
    int quitCode = 0;
    MSG msg;
    while (!wait->Done()) {
        BOOL got = GetMessageW(&msg, reinterpret_cast<HWND>(-1), kMsgBoxAnswered, kMsgBoxAnswered);
        if (got == 0) {
            quit = true;
            quitCode = int(msg.wParam);
        }
    }
    if (quit) PostQuitMessage(quitCode);
    std::lock_guard<std::mutex> g(wait->m);
    return wait->result;
}

}  // namespace

void SetCreateWarnMessageCallback(CreateWarnMessageCallbackFunc creator) { g_creator.store(creator); }

const CPageOps& CWarnMessage::PageTable() {
    using W = CWarnMessage;
    static const TPageOps<W> ops(
        {"CWarnMessage", "norvik_tooltip.html", "JYCALL", PageAnswer::Text("")},
        {
            // The box answers it itself: its calls do not pass the program's routing.
            {"getLanguageType", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 const char* code = w.GetGlobalization();
                 return PageAnswer::Text(code ? code : "");
             }},
            {"loadComplete", "", PageRun::Now,
             [](W& w, const PageArgs&) {
                 if (w.m_closed) return PageAnswer();
                 w.CallJs();
                 w.PostToWindow([&w] {
                     if (!w.m_closed) w.ShowWnd();
                 });
                 return PageAnswer();
             }},
            // "ok" (tip types 5 and 6 also "exit" or "min", then "1" to ask
            // no more), "close" or "cancle" (spelt so by the page).
            {"setResult", "t|tt", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 if (!w.m_closed) w.SetResult(a.Text(0), a.Text(1), a.Text(2));
                 return PageAnswer();
             }},
            {"toolTipHeight", "i", PageRun::Now,
             [](W& w, const PageArgs& a) {
                 if (!w.m_closed) w.TakeHeight(a.Int(0));
                 return PageAnswer();
             }},
        },
        {{"JyToTipObj_setNewTip", PagePayload::Msg, "showTitle,showModlue,tipType,noTray?",
          "\"showModlue\" is spelt so by the page; \"noTray\": the close choice minimises, no tray takes the program"}});
    return ops;
}

CWarnMessage::CWarnMessage() : CPageWnd(PageTable()) {
    m_hooks.Add<&CWarnMessage::MyHookMsg>(kHookWarnMessageOut, this);
}

CWarnMessage::~CWarnMessage() {
    // Each box gets a browser host of its own; a page call in flight holds
    // the box, so the host outlives every use of it.
    delete m_pViewgate2;
    m_pViewgate2 = nullptr;
    m_pCallJsHost = nullptr;
}

int CWarnMessage::CreateWarnMessge(HINSTANCE instance, HWND parent, std::string text, int kind, int tipType) {
    if (CefCurrentlyOn(TID_RENDERER)) {
        // The box's own page runs on this thread: waiting here would never end.
        SELF_TRACE(1, "CWarnMessage: refused a box asked for on the renderer thread");
        return kRefusedOnRenderer;
    }
    if (!CefCurrentlyOn(TID_UI)) {
        auto wait = std::make_shared<UiWait>();
        wait->waiter = ::GetCurrentThreadId();
        MSG peek;
        PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE);  // the queue the answer is posted to
        auto token = std::make_shared<UiWaitToken>(wait);
        bool posted = CefPostTask(TID_UI, CefCreateClosureTask([token, instance, parent, text, kind, tipType] {
                                      int r = ShowOnThisThread(instance, parent, text, kind, tipType);
                                      std::lock_guard<std::mutex> g(token->wait->m);
                                      token->wait->result = r;
                                  }));
        token.reset();
        if (posted) return WaitForUi(wait);
        // No UI thread runs the browser framework: the box lives here.
    }
    return ShowOnThisThread(instance, parent, text, kind, tipType);
}

int CWarnMessage::ShowOnThisThread(HINSTANCE instance, HWND parent, const std::string& text, int kind,
                                   int tipType) {
    SELF_TOOLKIT::CAutoPtr<CWarnMessage> box(new CWarnMessage());
    box->SetType(text, kind, tipType);
    bool shortLayout = text.size() < size_t(kShortTextLimit);
    return box->CreateWnd(instance, shortLayout, parent);
}

void CWarnMessage::SetType(const std::string& text, int kind, int tipType) {
    m_text = text;
    m_kind = kind;
    m_tipType = tipType;
}

RECT CWarnMessage::AreaOf(HWND parent) {
    // Over the window it belongs to while that one is on the screen; a
    // hidden or minimised one stands nowhere: over the screen then.
    RECT r{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (parent && IsWindowVisible(parent) && !IsIconic(parent)) GetWindowRect(parent, &r);
    return r;
}

int CWarnMessage::TopIn(const RECT& area, int height) {
    const int screenH = GetSystemMetrics(SM_CYSCREEN);
    int top = area.top + ((area.bottom - area.top) - height) / 2;
    if (top < 0) top = 10;
    if (top + height > screenH) top = screenH - height - 10;
    return top;
}

void CWarnMessage::CalcRect(HWND parent, bool shortLayout, int& left, int& top, int& width, int& height) {
    height = shortLayout ? kShortHeight : kLongHeight;
    width = kWidth;
    const RECT area = AreaOf(parent);
    const int screenW = GetSystemMetrics(SM_CXSCREEN);
    top = TopIn(area, height);
    left = area.left + ((area.right - area.left) - width) / 2;
    if (left < 0) left = 10;
    if (left + width > screenW) left = screenW - width - 10;
}

int CWarnMessage::CreateWnd(HINSTANCE instance, bool shortLayout, HWND parent) {
    (void)instance;
    int left, top, width, height;
    CalcRect(parent, shortLayout, left, top, width, height);
    const RECT area = AreaOf(parent);
    m_areaTop = area.top;
    m_areaBottom = area.bottom;
    m_left = left;
    m_top = top;
    m_width = width;
    m_height = height;
    m_threadId = ::GetCurrentThreadId();

    CreateWarnMessageCallbackFunc creator = g_creator.load();
    if (!creator) {
        SELF_TRACE(1, "CWarnMessage: no window creator was set");
        return 1;
    }
    creator(this, parent, 0, 0, 1, 1);
    if (!m_hWnd) {
        SELF_TRACE(1, "CWarnMessage: the creator made no window");
        return 1;
    }
    if (!m_pViewgate2) {
        // No page will ever answer: waiting would never end.
        SELF_TRACE(1, "CWarnMessage: the box has no browser");
        m_closed = true;
        DestroyBox();
        return 1;
    }
    // The frame (made 1 x 1) takes the box's size before the page comes, so
    // the page measures its text at the box's width.
    PostToWindow([this] {
        if (!m_closed) Resize();
    });

    BOOL wasDisabled = parent ? EnableWindow(parent, FALSE) : FALSE;
    MSG msg;
    bool quit = false;
    int quitCode = 0;
    while (!m_closed) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            quit = true;
            quitCode = int(msg.wParam);
            break;
        }
        if (got < 0) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    m_closed = true;
    DestroyBox();
    // Not ours: the loop outside must see it too.
    if (quit) PostQuitMessage(quitCode);
    // A box nested over the same parent leaves it disabled for the outer one.
    if (parent && !wasDisabled) EnableWindow(parent, TRUE);
    return m_result;
}

void CWarnMessage::ShowWnd() {
    if (m_hWnd) ShowWindow(m_hWnd, SW_SHOW);
}

void CWarnMessage::CloseWnd() {
    bool wasClosed = m_closed.exchange(true);
    if (wasClosed) return;
    // Wake the box's loop; the window itself goes on the box's thread.
    DWORD thread = m_threadId;
    if (thread) PostThreadMessageW(thread, WM_NULL, 0, 0);
}

void CWarnMessage::DestroyBox() {
    if (m_destroyed) return;
    m_destroyed = true;
    HWND frame = m_hWnd;
    // Texts the bridge handed back for freeing would go with the frame.
    ReleaseQueuedCallJsMemory(frame);
    if (frame && IsWindow(frame)) {
        ShowWindow(frame, SW_HIDE);
        if (m_pViewgate2) m_pViewgate2->CloseAllBrowsers();
        SendMessageW(frame, WM_CLOSE, 0, 0);
    }
    // The shadow window went with its owner; its object is ours to free.
    if (m_pShadow && !(frame && IsWindow(frame))) {
        delete m_pShadow;
        m_pShadow = nullptr;
    }
}

void CWarnMessage::MyHookMsg(const std::string& name, const std::string&, void*) {
    if (name == kHookWarnMessageOut) CloseWnd();
}

std::string CWarnMessage::BuildTipJson() const {
    cJSON* root = cJSON_CreateObject();
    cJSON* list = cJSON_AddArrayToObject(root, "MSG");
    cJSON* item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "showTitle", m_text.c_str());
    cJSON_AddStringToObject(item, "showModlue", m_kind == 1 ? "alert" : "confirm");
    cJSON_AddNumberToObject(item, "tipType", m_tipType);
    // The close choice's "minimise" goes to a tray only where one shows.
    if ((m_tipType == 5 || m_tipType == 6) && !IsTrayHostPresent()) cJSON_AddNumberToObject(item, "noTray", 1);
    cJSON_AddItemToArray(list, item);
    char* printed = cJSON_Print(root);
    std::string out = printed ? printed : "";
    cJSON_free(printed);
    cJSON_Delete(root);
    return out;
}

void CWarnMessage::CallJs() {
    // The page is called on the box's thread.
    PostToPage("JyToTipObj_setNewTip", BuildTipJson());
}

void CWarnMessage::Resize() {
    if (!m_hWnd) return;
    int w = m_width, h = m_height;
    SetWindowPos(m_hWnd, nullptr, m_left, m_top, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    HWND browser = m_hBrowserWnd;
    if (!browser && m_pViewgate2) browser = m_pViewgate2->GetBrowserHwnd();
    if (browser) SetWindowPos(browser, nullptr, 0, 0, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CWarnMessage::OnWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_SYSCOMMAND:
            // No closing from the system menu or with Alt+F4.
            if ((wParam & 0xFFF0) == SC_CLOSE) return 0;
            return 1;
        case WM_CLOSE:
            // The box's own closing goes on to the default (destroy). A close
            // from outside is the user's cancel: the loop ends and takes the
            // window down itself, re-enabling the parent.
            if (m_closed) return 1;
            m_result = 1;
            CloseWnd();
            return 0;
        case WM_DESTROY:
            // Destroyed from outside: no page can answer any more.
            if (!m_closed) {
                m_result = 1;
                CloseWnd();
            }
            return 1;
        default:
            return 1;
    }
}

LRESULT CWarnMessage::MyWebProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

void CWarnMessage::SetResult(const std::string& value, const std::string& choice, const std::string& again) {
    if (value == "ok") {
        if (m_tipType == 5 || m_tipType == 6) {
            bool exitChoice = choice == "exit";
            bool one = again == "1";
            m_result = exitChoice ? (one ? 2 : 3) : (one ? 4 : 5);
        } else {
            m_result = 0;
        }
        CloseWnd();
    } else if (value == "close" || value == "cancle") {
        m_result = 1;
        CloseWnd();
    }
}

void CWarnMessage::TakeHeight(int height) {
    // The page measures its text; a box taller than the screen (or of no
    // height) is no answer to use.
    if (height <= 0 || height > GetSystemMetrics(SM_CYSCREEN)) {
        SELF_TRACE(1, "CWarnMessage: page asked for a box %d high, ignored", height);
        return;
    }
    m_height = height;
    // Still centred where it was, at its new height.
    m_top = TopIn(RECT{0, m_areaTop, 0, m_areaBottom}, height);
    PostToWindow([this] {
        if (!m_closed) Resize();
    });
}
