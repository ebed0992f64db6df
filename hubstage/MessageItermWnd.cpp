/*
 * Builds the new-message popup and holds the counted reference to its manager behind a lock.
 * Creation loads the manager, stores it, makes its page window at the task bar's edge and then
 * sets the main callback. Release empties the reference before the unload call runs.
 */
#include "MessageItermWnd.h"

#include <mutex>

#include "MainCallback.h"
#include "PageFrames.h"
#include "PageWindows.h"

namespace {

std::mutex& ItermLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
SELF_TOOLKIT::CAutoPtr<CMessageIterm>& ItermRef() {
    static auto* ref = new SELF_TOOLKIT::CAutoPtr<CMessageIterm>();
    return *ref;
}

}  // namespace

void CreateMessageItermWnd(HINSTANCE) {
    CMessageIterm* mgr = nullptr;
    LoadMessageItermWndManageObj(&mgr);
    if (!mgr) return;
    {
        std::lock_guard<std::mutex> g(ItermLock());
        ItermRef() = mgr;
    }
    RECT bar{};
    if (HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr)) GetWindowRect(tray, &bar);
    PageWndSpec spec;
    spec.className = L"CMessageIterm";
    const std::wstring title = FrameTitle(wndname::kMessageIterm);
    spec.title = title.c_str();
    spec.page = L"msg_push.html";
    spec.entryName = L"JSCallAsFunction";
    spec.wndName = wndname::kMessageIterm;
    spec.exStyle = 0x88;
    spec.x = GetSystemMetrics(SM_CXSCREEN) - 252;
    // With a 1080-high screen and a 40-high bar, y is 1040; if no task bar is found, bar stays
    // zero and y is 1080.
    spec.y = GetSystemMetrics(SM_CYSCREEN) - (bar.bottom - bar.top);
    spec.width = msgiterm::kWidth;
    spec.height = 1;
    spec.shadow = true;
    CreatePageWnd(mgr, spec);  // stays hidden until the first item
    mgr->SetMainCallbackFunc(&MainCallbackFunc);
}

SELF_TOOLKIT::CAutoPtr<CMessageIterm> MessageItermManager() {
    std::lock_guard<std::mutex> g(ItermLock());
    return ItermRef();
}

void ReleaseMessageIterm() {
    {
        // Declared before the guard, so the reference moved into it is dropped after the unlock.
        SELF_TOOLKIT::CAutoPtr<CMessageIterm> last;
        std::lock_guard<std::mutex> g(ItermLock());
        last = std::move(ItermRef());
    }
    UnLoadMessageItermWndManageObj();
}
