/*
 * Slides two page windows up from the bottom right corner of the screen. ShowWnd places the window
 * one pixel high and sets the frame timer; OnWindowMessage hands that timer's messages to Tick,
 * which raises and grows the window until OnSlideEnd. The update window slides once its page
 * reports loadComplete and then deletes the page file, while the push window slides when its hook
 * delivers a message. Both start the slide through PostToWindow, which keeps the slide state on
 * the UI thread.
 */
#include "SlideInWnds.h"

#include <cjson/cJSON.h>
#include <unistd.h>

#include "LinkKvNorvik.h"
#include "MainProgram.h"
#include "PageJson.h"
#include "TextHelpers.h"
#include "UserSet.h"
#include "hook.h"

namespace {

constexpr UINT kUpdateTimer = 2003;
constexpr UINT kPushTimer = 111;

}  // namespace

// The rows capture nothing and get their window as an argument, so one static table can serve its
// windows. "exit" posts WM_CLOSE, which leaves the hiding to the message loop.
std::vector<TPageOps<CSlideInWnd>::Row> CSlideInWnd::PageRows() {
    using W = CSlideInWnd;
    return {
        {"loadComplete", "", PageRun::Now,
         [](W& w, const PageArgs&) {
             w.OnLoadComplete();
             return PageAnswer();
         }},
        {"exit", "", PageRun::Now,
         [](W& w, const PageArgs&) {
             if (w.m_hWnd) PostMessageW(w.m_hWnd, WM_CLOSE, 0, 0);
             return PageAnswer();
         }},
        // The program's opener takes http and https links only.
        {"openUrl", "|t", PageRun::Now,
         [](W&, const PageArgs& a) {
             std::string url = a.Text(0);
             hook_RunHookMsg(kHookOpenUrlLink, "", const_cast<char*>(url.c_str()));
             return PageAnswer();
         }},
    };
}

CSlideInWnd::CSlideInWnd(const CPageOps& ops, UINT timerId) : CPageWnd(ops), m_timerId(timerId) {}

void CSlideInWnd::SetHtmlPath(const wchar_t* path) { m_htmlPath = path ? path : L""; }

void CSlideInWnd::ShowWnd() {
    if (!m_hWnd) return;
    int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    int taskbarHeight = 0;
    RECT rc{};
    HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
    if (taskbar && GetWindowRect(taskbar, &rc)) taskbarHeight = rc.bottom - rc.top;
    // With a 1920 x 1080 screen and a 40 pixel task bar this gives left 1629 and top 1041, one
    // pixel below the bar's upper edge.
    MoveWindow(m_hWnd, screenWidth - 291, screenHeight - taskbarHeight + 1, kWidth, 1, TRUE);
    if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, kWidth, 1, TRUE);
    ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
    // Starting over from 0 also restarts a slide still under way, as when a second push arrives.
    m_height = 0;
    m_step = 8;
    SetFrameTimer(m_timerId, kTickMs);
}

void CSlideInWnd::Tick() {
    if (m_height >= kFullHeight) {
        SetFrameTimer(m_timerId, 0);
        OnSlideEnd();
        return;
    }
    RECT rc{};
    GetWindowRect(m_hWnd, &rc);
    int width = rc.right - rc.left;
    // The height is the one before this tick's step, so the last move sets 167 with the top raised
    // by 168 in all: from 1041 to 873, and 873 + 167 = 1040 meets the bar's edge.
    MoveWindow(m_hWnd, rc.left, rc.top - m_step, width, m_height, FALSE);
    if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, width, m_height, TRUE);
    m_height += m_step;
    // The slide slows down: 17 ticks of 8 reach 136, 4 of 4 reach 152, 4 of 2 reach 160, 8 of 1
    // reach 168. The tests are for equality, so a changed step must still land on these values.
    if (m_height == 136) m_step = 4;
    else if (m_height == 152) m_step = 2;
    else if (m_height == 160) m_step = 1;
}

// The window is hidden, not destroyed, and the timer is left alone, so Tick still gets to
// OnSlideEnd.
void CSlideInWnd::CloseWnd() {
    if (!m_hWnd) return;
    MoveWindow(m_hWnd, 0, 0, 1, 1, TRUE);
    if (m_hBrowserWnd) MoveWindow(m_hBrowserWnd, 0, 0, 1, 1, TRUE);
    ShowWindow(m_hWnd, SW_HIDE);
}

LRESULT CSlideInWnd::OnWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_CLOSE:
            CloseWnd();
            return 0;
        case WM_TIMER:
            if (wParam != m_timerId) return 1;
            Tick();
            return 0;
        default:
            return 1;
    }
}

// ---------------------------------------------------------------- update
const CPageOps& CUpdateInfoWnd::PageTable() {
    // Loads the page the updater writes from "jy_version_template.html".
    static const TPageOps<CSlideInWnd> ops({"CUpdateInfoWnd", "jy_version.html", "JYCCALL", PageAnswer()}, PageRows(),
                                           {});
    return ops;
}

CUpdateInfoWnd::CUpdateInfoWnd() : CSlideInWnd(PageTable(), kUpdateTimer) {}

void CUpdateInfoWnd::DeleteHtml() {
    std::wstring path = GetHtmlPath();
    if (path.empty()) return;
    if (unlink(WideToUtf8(path).c_str()) != 0) SELF_TRACE(2, "CUpdateInfoWnd: the update page was not deleted");
}

void CUpdateInfoWnd::OnLoadComplete() {
    PostToWindow([this] { ShowWnd(); });
}

// Shown once: the page is not needed again.
void CUpdateInfoWnd::OnSlideEnd() { DeleteHtml(); }

// ---------------------------------------------------------------- push
const CPageOps& CKvPushMsgWnd::PageTable() {
    static const TPageOps<CSlideInWnd> ops({"CKvPushMsgWnd", "jy_public_net_push.html", "JYCCALL", PageAnswer()},
                                           PageRows(), {{"Set_Push_Msg", PagePayload::Msg, "title,body,subscript"}});
    return ops;
}

CKvPushMsgWnd::CKvPushMsgWnd() : CSlideInWnd(PageTable(), kPushTimer) {
    m_hooks.Add<&CKvPushMsgWnd::myHook>(kHookKvPushMsg, this);
}

void CKvPushMsgWnd::myHook(const std::string& name, const std::string& text, void* data) {
    if (name != kHookKvPushMsg || text != "Add" || !data) return;
    const CKvPushMsg* push = static_cast<const CKvPushMsg*>(data);
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "title", push->title);
    JsonAddText(item, "body", push->body);
    JsonAddText(item, "subscript", push->time);
    // The text goes ahead of the slide; if it cannot be posted, nothing slides up.
    if (!PostToPage("Set_Push_Msg", PrintAndDelete(MakeMsgObject(item)))) return;
    PostToWindow([this] { ShowWnd(); });
}
