/*
 * Keeps the notice manager as a counted reference under a lock, and makes and drops the hosted
 * window behind each notice. The creator builds the page window, gives it its texts and icon and
 * only then shows it; the destroyer takes it off the hosted list, which drops the list's count.
 */
#include "NoticeWnds.h"

#include <mutex>

#include "PageFrames.h"
#include "PageWindows.h"
#include "ProgramFiles.h"
#include "TextHelpers.h"

namespace {
std::mutex g_noticeLock;
SELF_TOOLKIT::CAutoPtr<CNoticeWndManage> g_notice;
}  // namespace

void CreateNoticeWndManager() {
    SELF_TOOLKIT::CAutoPtr<CNoticeWndManage> mgr = new CNoticeWndManage();
    std::lock_guard<std::mutex> g(g_noticeLock);
    g_notice = mgr;
}

SELF_TOOLKIT::CAutoPtr<CNoticeWndManage> NoticeWndManager() {
    std::lock_guard<std::mutex> g(g_noticeLock);
    return g_notice;
}

void ReleaseNoticeWndManager() {
    SELF_TOOLKIT::CAutoPtr<CNoticeWndManage> last;  // destroyed outside the lock
    std::lock_guard<std::mutex> g(g_noticeLock);
    last = g_notice;
    g_notice = SELF_TOOLKIT::CAutoPtr<CNoticeWndManage>();
}

void CreateNoticeWndCallback(void* window) {
    auto* wnd = static_cast<CNoticeWnd*>(window);
    if (!wnd) return;
    // spec keeps only a pointer to this text, so the string has to live until CreatePageWnd
    // returns.
    const std::wstring title = AnsiToWide(hubstage::GetPromptText("notice_name"));
    PageWndSpec spec;
    spec.className = L"notice";
    spec.title = title.c_str();
    spec.page = L"jy_notice.html";
    spec.entryName = L"JSCallAsFunction";
    spec.wndName = "NoticeWnd";
    spec.exStyle = 0x10;
    spec.x = 0;
    spec.y = 0;
    spec.width = 1;
    spec.height = 1;
    spec.shadow = true;
    HWND frame = CreatePageWnd(wnd, spec);
    if (!frame) return;
    SetWindowTextW(frame, title.c_str());
    wnd->SetGlobalization(GetProgramGlobalization());
    SetClassIcon(frame);
    ShowWindow(frame, SW_SHOW);
}

void DestroyNoticeWndCallback(void* window) {
    auto* wnd = static_cast<CNoticeWnd*>(window);
    // The list is searched by frame, so a window without one is passed over.
    if (wnd && wnd->m_hWnd) HostedWndList.RemoveByFrame(wnd->m_hWnd);
}
