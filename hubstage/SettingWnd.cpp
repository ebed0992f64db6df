/*
 * Creates the settings manager with its hidden page window and keeps the program's counted
 * reference to it. The creator stores the reference first, then builds the window and connects the
 * manager to the main window and callback. SettingManager hands out further references under the
 * same lock until the release.
 */
#include "SettingWnd.h"

#include <mutex>

#include "MainCallback.h"
#include "PageFrames.h"
#include "PageWindows.h"

namespace {

std::mutex& SettingLock() {
    // Never deleted, so the lock and the reference below stay usable while static objects are
    // destroyed at exit.
    static std::mutex* m = new std::mutex;
    return *m;
}
SELF_TOOLKIT::CAutoPtr<CSettingManage>& SettingRef() {
    static auto* ref = new SELF_TOOLKIT::CAutoPtr<CSettingManage>();
    return *ref;
}

}  // namespace

void CreateSettingWnd(HINSTANCE) {
    CSettingManage* mgr = nullptr;
    LoadSettingManageWndObj(&mgr);
    if (!mgr) return;
    {
        std::lock_guard<std::mutex> g(SettingLock());
        // The lock covers just this assignment, so code run by the set-up below can call
        // SettingManager without a deadlock.
        SettingRef() = mgr;
    }
    mgr->SetGlobalization(GetProgramGlobalization());
    PageWndSpec spec;
    spec.className = L"Setting";
    const std::wstring title = FrameTitle(wndname::kSetting);
    // spec keeps only a pointer, so title must outlive the CreatePageWnd call.
    spec.title = title.c_str();
    spec.page = L"jy_set.html";
    spec.entryName = L"JSCallAsFunction";
    spec.wndName = wndname::kSetting;
    spec.exStyle = 0x10;
    spec.shadow = true;
    spec.viewWhenShown = true;
    HWND frame = CreatePageWnd(mgr, spec);
    if (frame) {
        ShowWindow(frame, SW_HIDE);
        SetWindowTextW(frame, title.c_str());
    }
    mgr->Init(GetHiddenMainWnd());
    mgr->SetMainCallbackFunc(&MainCallbackFunc);
    SetClassIcon(frame);
}

SELF_TOOLKIT::CAutoPtr<CSettingManage> SettingManager() {
    std::lock_guard<std::mutex> g(SettingLock());
    return SettingRef();
}

void ReleaseSettingManager() {
    {
        // Declared before the guard, so the reference goes after the lock is left, yet before the
        // unload below.
        SELF_TOOLKIT::CAutoPtr<CSettingManage> last;
        std::lock_guard<std::mutex> g(SettingLock());
        last = std::move(SettingRef());
    }
    UnLoadSettingManageWndObj();
}
