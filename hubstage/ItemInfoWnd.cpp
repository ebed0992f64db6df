/*
 * Loads the person card's manager, publishes it behind a mutex and builds its frame; the release
 * takes the reference back before unloading it.
 */
#include "ItemInfoWnd.h"

#include <mutex>

#include "PageFrames.h"
#include "PageWindows.h"

namespace {

// Lock and reference live on the heap and are not destroyed at exit, so a late ItemInfoManager
// call still finds them.
std::mutex& CardLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
SELF_TOOLKIT::CAutoPtr<CItemInfoWndManage>& CardRef() {
    static auto* ref = new SELF_TOOLKIT::CAutoPtr<CItemInfoWndManage>();
    return *ref;
}

}  // namespace

void CreateItemInfoWnd(HINSTANCE) {
    CItemInfoWndManage* mgr = nullptr;
    LoadItemInfoWndManageObj(&mgr);
    if (!mgr) return;
    {
        // Published before the frame is made, so ItemInfoManager already answers while the page is
        // being created.
        std::lock_guard<std::mutex> g(CardLock());
        CardRef() = mgr;
    }
    mgr->SetGlobalization(GetProgramGlobalization());
    PageWndSpec spec;
    spec.className = L"ItemInfoDLL";
    const std::wstring title = FrameTitle(wndname::kItemInfo);
    spec.title = title.c_str();
    spec.page = L"info.html";
    spec.entryName = L"JSCallAsFunction";
    spec.wndName = wndname::kItemInfo;
    spec.exStyle = 0x88;
    spec.x = 0;
    spec.y = 0;
    spec.width = 1;
    spec.height = 1;
    spec.shadow = true;
    spec.viewWhenShown = true;
    CreatePageWnd(mgr, spec);  // hidden until a card is shown
}

SELF_TOOLKIT::CAutoPtr<CItemInfoWndManage> ItemInfoManager() {
    std::lock_guard<std::mutex> g(CardLock());
    return CardRef();
}

void ReleaseItemInfoWnd() {
    {
        // Declared before the guard and so destroyed after it: the reference is dropped with the
        // mutex free.
        SELF_TOOLKIT::CAutoPtr<CItemInfoWndManage> last;
        std::lock_guard<std::mutex> g(CardLock());
        last = std::move(CardRef());
    }
    UnLoadItemInfoWndManageObj();
}
