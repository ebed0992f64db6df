/*
 * Builds the hidden page windows of the tray message list and the tray panel, and keeps one
 * counted reference to each manager behind a shared mutex. Each creator loads its manager, stores
 * the reference, makes the window, then connects the callbacks. Other code gets its own counted
 * copy from the two accessors, so a manager in use is still held while ReleaseTrayWnds drops the
 * program's references. The panel also publishes its show, hide and refresh entries in the program
 * state.
 */
#include "TrayWnds.h"

#include <mutex>

#include "MainCallback.h"
#include "PageFrames.h"
#include "PageWindows.h"
#include "ProgramState.h"

namespace {

// Allocated and never deleted, like the two references below, so a late call during process exit
// still finds a live mutex.
std::mutex& TrayLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
SELF_TOOLKIT::CAutoPtr<CTrayMessageListWnd>& ListRef() {
    static auto* ref = new SELF_TOOLKIT::CAutoPtr<CTrayMessageListWnd>();
    return *ref;
}

SELF_TOOLKIT::CAutoPtr<CTrayPanelWnd>& PanelRef() {
    static auto* ref = new SELF_TOOLKIT::CAutoPtr<CTrayPanelWnd>();
    return *ref;
}

}  // namespace

void CreateTrayMsgListWnd(HINSTANCE) {
    CTrayMessageListWnd* mgr = nullptr;
    LoadTrayMessageListWndManageObj(&mgr);
    if (!mgr) return;
    {
        // The lock covers only the assignment. The mutex is not recursive, so anything the window
        // creation below calls must be able to use the accessors without blocking on it.
        std::lock_guard<std::mutex> g(TrayLock());
        ListRef() = mgr;
    }
    PageWndSpec spec;
    spec.className = L"TrayMsgListWnd";
    const std::wstring title = FrameTitle(wndname::kTrayMsgList);
    spec.title = title.c_str();
    spec.page = L"msg_list.html";
    spec.entryName = L"JSCallAsFunction";
    spec.wndName = wndname::kTrayMsgList;
    spec.exStyle = 0x88;
    spec.x = 0;
    spec.y = 0;
    spec.width = 1;
    spec.height = 1;
    spec.shadow = true;
    // Loaded at start: the list shows itself only when its page asks
    // ("showMsgListWnd" after the round panel named a category).
    CreatePageWnd(mgr, spec);
    mgr->HideWnd();
    mgr->SetMainCallbackFunc(&MainCallbackFunc);
}

void CreateTrayPanelWnd(HINSTANCE) {
    CTrayPanelWnd* mgr = nullptr;
    LoadTrayPanelWndManageObj(&mgr);
    if (!mgr) return;
    {
        std::lock_guard<std::mutex> g(TrayLock());
        PanelRef() = mgr;
    }
    PageWndSpec spec;
    spec.className = L"TrayPanelWnd";
    const std::wstring title = FrameTitle(wndname::kTrayPanel);
    spec.title = title.c_str();
    spec.page = L"tray.html";
    spec.entryName = L"JSCallAsFunction";
    spec.wndName = wndname::kTrayPanel;
    spec.exStyle = 0x80;
    spec.x = 0;
    spec.y = 0;
    spec.width = 1;
    spec.height = 1;
    spec.shadow = false;
    CreatePageWnd(mgr, spec);
    mgr->SetMainCallbackFunc(&MainCallbackFunc);
    CTrayMessageListWnd* list = nullptr;
    LoadTrayMessageListWndManageObj(&list);
    mgr->SetMsgListManage(list);

    // Works on a copy and writes it back, so that panel-call entries already set are carried over.
    PanelCalls calls = ProgramState().Calls();
    // These entries look the manager up on each call instead of capturing mgr: after
    // ReleaseTrayWnds they find nothing and do nothing, and during a call the local reference
    // holds the manager.
    calls.trayPanelShow = [](bool force) {
        if (SELF_TOOLKIT::CAutoPtr<CTrayPanelWnd> panel = TrayPanelManager()) panel->ShowWnd(force);
    };
    calls.trayPanelHide = [] {
        if (SELF_TOOLKIT::CAutoPtr<CTrayPanelWnd> panel = TrayPanelManager()) panel->HideWnd();
    };
    calls.trayPanelRefreshBackground = [] {
        if (SELF_TOOLKIT::CAutoPtr<CTrayPanelWnd> panel = TrayPanelManager()) panel->RefreshBackGround();
    };
    ProgramState().SetCalls(calls);
}

SELF_TOOLKIT::CAutoPtr<CTrayPanelWnd> TrayPanelManager() {
    std::lock_guard<std::mutex> g(TrayLock());
    return PanelRef();
}

SELF_TOOLKIT::CAutoPtr<CTrayMessageListWnd> TrayMsgListManager() {
    std::lock_guard<std::mutex> g(TrayLock());
    return ListRef();
}

void ReleaseTrayWnds() {
    {
        // Declared before the guard, so they are destroyed after it: the last references go with
        // the mutex already unlocked, and a manager's teardown may call the accessors.
        SELF_TOOLKIT::CAutoPtr<CTrayMessageListWnd> lastList;
        SELF_TOOLKIT::CAutoPtr<CTrayPanelWnd> lastPanel;
        std::lock_guard<std::mutex> g(TrayLock());
        lastList = std::move(ListRef());
        lastPanel = std::move(PanelRef());
    }
    UnLoadTrayPanelWndManageObj();
    UnLoadTrayMessageListWndManageObj();
}
