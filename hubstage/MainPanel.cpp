/*
 * Creates the main panel's manager with its page window and keeps the program's reference to it.
 * The reference is stored before the wiring begins, so another thread can already get a manager
 * from MainPanelManager that is not fully wired. The calls put into the panel-call table look the
 * manager up each time, so after the release they do nothing. ReleaseMainPanel withdraws the
 * pointer from the message manager, drops the reference and only then unloads.
 */
#include "MainPanel.h"

#include <mutex>

#include "GroupManager.h"
#include "GroupWnd.h"
#include "ItemInfoWnd.h"
#include "MainCallback.h"
#include "MainHooks.h"
#include "OrgManager.h"
#include "PageFrames.h"
#include "PageWindows.h"
#include "ProgramManagers.h"
#include "ProgramState.h"

namespace {

std::mutex& PanelLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
SELF_TOOLKIT::CAutoPtr<CMainPanelWndDLL>& PanelRef() {
    static auto* ref = new SELF_TOOLKIT::CAutoPtr<CMainPanelWndDLL>();
    return *ref;
}

}  // namespace

void CreateMainPanelWnd(HINSTANCE instance) {
    CMainPanelWndDLL* mgr = nullptr;
    LoadMainPanelWndManageObj(&mgr);
    if (!mgr) return;
    {
        std::lock_guard<std::mutex> g(PanelLock());
        PanelRef() = mgr;
    }
    mgr->SetGlobalization(GetProgramGlobalization());
    PageWndSpec spec;
    spec.className = L"MainPanelWnd";
    const std::wstring title = FrameTitle(wndname::kMainPanel);
    // Points into the local string above, which must live until CreatePageWnd returns.
    spec.title = title.c_str();
    spec.page = L"jy_index.html";
    spec.entryName = L"JSCallAsFunction";
    spec.wndName = wndname::kMainPanel;
    spec.exStyle = 0x88;
    spec.x = 1;
    spec.y = 1;
    spec.width = 1;
    spec.height = 1;
    spec.shadow = true;
    HWND frame = CreatePageWnd(mgr, spec);
    // Without a frame nothing is shown, but the manager is still wired below.
    if (frame) ShowWindow(frame, SW_SHOW);
    // The tray windows are not made yet; the panel reaches them once they are.
    mgr->SetTrayPanelManage(nullptr, nullptr);
    mgr->SetItemInfoManage(ItemInfoManager().get());
    mgr->SetMainCallbackFunc(&MainCallbackFunc);
    mgr->Init(instance, GetHiddenMainWnd());
    mgr->SetManageObj(OrgReader().get(), GroupManager().get());
    mgr->SetOrgUpdateNewOrgCallbackFunc(&OrgUpdateNewOrgCallbackFunc);
    if (auto msg = ProgramMsgManage()) msg->regMainPanelWndManage(mgr);
    LoadGroupWndObjs();

    // Showing in place or sliding decides whether the panel may be dragged.
    PanelCalls calls = ProgramState().Calls();
    calls.mainPanelSetMovable = [](bool movable) {
        if (SELF_TOOLKIT::CAutoPtr<CMainPanelWndDLL> panel = MainPanelManager()) panel->SetMovable(movable);
    };
    // Link codes 5 and 6 of the hidden window: the pages show the link lost.
    calls.mainPanelSetLinkStatus = [](int state) {
        if (SELF_TOOLKIT::CAutoPtr<CMainPanelWndDLL> panel = MainPanelManager()) panel->SetLinkStatus(state);
    };
    // The table is copied, changed and written back whole, which keeps the entries filled by
    // others.
    ProgramState().SetCalls(calls);
}

SELF_TOOLKIT::CAutoPtr<CMainPanelWndDLL> MainPanelManager() {
    std::lock_guard<std::mutex> g(PanelLock());
    return PanelRef();
}

void ReleaseMainPanel() {
    if (auto msg = ProgramMsgManage()) msg->regMainPanelWndManage(nullptr);
    {
        // Declared before the guard and so destroyed after it: if this was the last reference, the
        // manager's teardown runs with the lock already free.
        SELF_TOOLKIT::CAutoPtr<CMainPanelWndDLL> last;
        std::lock_guard<std::mutex> g(PanelLock());
        last = std::move(PanelRef());
    }
    UnLoadMainPanelWndManageObj();
}
