/*
 * Finds hosted page windows by name and shows, hides, raises or marks their frames. A lookup walks
 * a snapshot of the hosted list and returns the first match in list order.
 */
#include "PageFrames.h"

#include "PageWindows.h"
#include "ProgramState.h"

SELF_TOOLKIT::CAutoPtr<CCommonWnd> FindPageWnd(const char* wndName) {
    if (!wndName) return {};
    // Snapshot takes this lock again, so it must be re-entrant. CreatePageWnd writes the names
    // under it.
    SELF_TOOLKIT::CMyAutoLock lock(&RoutingLock());
    for (auto& wnd : HostedWndList.Snapshot())
        if (wnd && wnd->m_strWndName == wndName) return wnd;
    return {};
}

HWND FindPageFrame(const char* wndName) {
    SELF_TOOLKIT::CAutoPtr<CCommonWnd> wnd = FindPageWnd(wndName);
    if (!wnd) return nullptr;
    SELF_TOOLKIT::CMyAutoLock lock(&RoutingLock());
    return wnd->m_hWnd;
}

void ShowFrameInFront(HWND frame, int cmd) {
    if (!frame) return;
    ShowWindow(frame, cmd);
    SetForegroundWindow(frame);
    BringWindowToTop(frame);
}

void SetClassIcon(HWND frame) {
    // The icon belongs to the window class, so other windows of that class get it too.
    if (frame) SetClassLongPtrW(frame, GCLP_HICON, LONG_PTR(ProgramState().programIcon.load()));
}

void HideAllWindows() {
    using namespace wndname;
    for (const char* name : {kChat, kMainPanel, kChatHistory, kTrayPanel, kTrayMsgList, kSetting, kAbout,
                             kGroupCreate, kGroupUpdate, kGroupMember, kGroupTempMember})
        if (HWND frame = FindPageFrame(name)) ShowWindow(frame, SW_HIDE);
}
