#include "SlideInWnds.h"

#include <cjson/cJSON.h>
#include <unistd.h>

#include "TextHelpers.h"
#include "UserSet.h"
#include "hook.h"

namespace {

const char* const kPushHook = "KV_PUSH_MSG";
constexpr UINT kUpdateTimer = 2003;
constexpr UINT kPushTimer = 111;

}  // namespace

CSlideInWnd::CSlideInWnd(UINT timerId) : m_timerId(timerId) { m_strJsEntry = "JYCCALL"; }

void CSlideInWnd::SetHtmlPath(const wchar_t* path) { m_htmlPath = path ? path : L""; }

void CSlideInWnd::ShowWnd() {
    if (!m_hWnd) return;
    int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    int taskbarHeight = 0;
    RECT rc{};
    HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
    if (taskbar && GetWindowRect(taskbar, &rc)) taskbarHeight = rc.bottom - rc.top;
    MoveWindow(m_hWnd, screenWidth - 291, screenHeight - taskbarHeight + 1, kWidth, 1, TRUE);
    if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, kWidth, 1, TRUE);
    ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
    m_height = 0;
    m_step = 8;
    SetTimer(m_hWnd, m_timerId, kTickMs, nullptr);
}

void CSlideInWnd::Tick() {
    if (m_height >= kFullHeight) {
        KillTimer(m_hWnd, m_timerId);
        OnSlideEnd();
        return;
    }
    RECT rc{};
    GetWindowRect(m_hWnd, &rc);
    int width = rc.right - rc.left;
    MoveWindow(m_hWnd, rc.left, rc.top - m_step, width, m_height, FALSE);
    if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, width, m_height, TRUE);
    m_height += m_step;
    if (m_height == 136) m_step = 4;
    else if (m_height == 152) m_step = 2;
    else if (m_height == 160) m_step = 1;
}

void CSlideInWnd::CloseWnd() {
    if (!m_hWnd) return;
    MoveWindow(m_hWnd, 0, 0, 1, 1, TRUE);
    if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, 1, 1, TRUE);
    ShowWindow(m_hWnd, SW_HIDE);
}

LRESULT CSlideInWnd::MyWndProc(HWND, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_CLOSE:
            CloseWnd();
            return 0;
        case kMsgSlideInShow:
            ShowWnd();
            return 0;
        case WM_TIMER:
            if (wParam != m_timerId) return 1;
            Tick();
            return 0;
        default:
            return 1;
    }
}

LRESULT CSlideInWnd::MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return CCommonWnd::MyWebProc(hwnd, msg, wParam, lParam);
}

CefRefPtr<CefV8Value> CSlideInWnd::MyJSCallAsFunction(void* context, void*, void*, unsigned argc,
                                                      const CefRefPtr<CefV8Value>* args, CefRefPtr<CefV8Value>*) {
    std::string op = argc > 0 && args ? ArgString(args[0]) : std::string();
    if (op == "loadComplete") {
        OnLoadComplete();
    } else if (op == "exit") {
        if (m_hWnd) PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
    } else if (op == "openUrl") {
        // The program's opener takes http and https links only.
        std::string url = argc > 1 ? ArgString(args[1]) : std::string();
        hook_RunHookMsg("hook_open_url_link", "", const_cast<char*>(url.c_str()));
    }
    if (m_pfnGetJsValueString) return m_pfnGetJsValueString(context, SELF_TOOLKIT::CHeapText());
    return nullptr;
}

// ---------------------------------------------------------------- update
CUpdateInfoWnd::CUpdateInfoWnd() : CSlideInWnd(kUpdateTimer) {}

void CUpdateInfoWnd::DeleteHtml() {
    std::wstring path = GetHtmlPath();
    if (path.empty()) return;
    if (unlink(WideToUtf8(path).c_str()) != 0) SELF_TRACE(2, "CUpdateInfoWnd: the update page was not deleted");
}

void CUpdateInfoWnd::OnLoadComplete() {
    if (m_hWnd) PostMessageW(m_hWnd, kMsgSlideInShow, 0, 0);
}

// Shown once: the page is not needed again.
void CUpdateInfoWnd::OnSlideEnd() { DeleteHtml(); }

// ---------------------------------------------------------------- push
CKvPushMsgWnd::CKvPushMsgWnd() : CSlideInWnd(kPushTimer) {
    m_hookSlot = hook_RegMsgCall(kPushHook, &KvPushMsgWndHookCallback, this);
}

CKvPushMsgWnd::~CKvPushMsgWnd() {
    if (m_hookSlot) hook_UnRegMsg(kPushHook, m_hookSlot);
}

void CKvPushMsgWnd::myHook(std::string name, std::string text, void* data) {
    if (name != kPushHook || text != "Add" || !data) return;
    const CKvPushMsg* push = static_cast<const CKvPushMsg*>(data);
    cJSON* root = cJSON_CreateObject();
    cJSON* msg = cJSON_AddObjectToObject(root, "MSG");
    cJSON_AddStringToObject(msg, "title", push->title.c_str());
    cJSON_AddStringToObject(msg, "body", push->body.c_str());
    cJSON_AddStringToObject(msg, "subscript", push->time.c_str());
    char* printed = cJSON_Print(root);
    cJSON_Delete(root);
    char* copy = GetNewString(printed ? printed : "");
    cJSON_free(printed);
    HWND frame = m_hWnd;
    if (!frame || !PostMessageW(frame, kMsgCallJs, WPARAM("Set_Push_Msg"), LPARAM(copy))) {
        ReleaseCallJsMemory(copy);
        return;
    }
    PostMessageW(frame, kMsgSlideInShow, 0, 0);
}

int KvPushMsgWndHookCallback(void* context, std::string name, std::string text, void* data) {
    if (context) static_cast<CKvPushMsgWnd*>(context)->myHook(std::move(name), std::move(text), data);
    return 0;
}
