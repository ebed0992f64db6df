#include "TrayWnds.h"

#include <mutex>

#include "MainCallback.h"
#include "PageFrames.h"
#include "PageWindows.h"

namespace {

std::mutex& TrayLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
SELF_TOOLKIT::CAutoPtr<CTrayMessageListWnd>& ListRef() {
    static auto* ref = new SELF_TOOLKIT::CAutoPtr<CTrayMessageListWnd>();
    return *ref;
}

}  // namespace

void CreateTrayMsgListWnd(HINSTANCE) {
    CTrayMessageListWnd* mgr = nullptr;
    LoadTrayMessageListWndManageObj(&mgr);
    if (!mgr) return;
    {
        std::lock_guard<std::mutex> g(TrayLock());
        ListRef() = mgr;
    }
    PageWndSpec spec;
    spec.className = L"TrayMsgListWnd";
    spec.title = L"圆盘消息";
    spec.page = L"msg_list.html";
    spec.entryName = L"JSCallAsFunction";
    spec.wndName = wndname::kTrayMsgList;
    spec.exStyle = 0x88;
    spec.x = 0;
    spec.y = 0;
    spec.width = 1;
    spec.height = 1;
    spec.shadow = true;
    CreatePageWnd(mgr, spec);
    mgr->HideWnd();
    mgr->SetMainCallbackFunc(&MainCallbackFunc);
}

SELF_TOOLKIT::CAutoPtr<CTrayMessageListWnd> TrayMsgListManager() {
    std::lock_guard<std::mutex> g(TrayLock());
    return ListRef();
}

void ReleaseTrayWnds() {
    {
        SELF_TOOLKIT::CAutoPtr<CTrayMessageListWnd> last;
        std::lock_guard<std::mutex> g(TrayLock());
        last = std::move(ListRef());
    }
    UnLoadTrayMessageListWndManageObj();
}
