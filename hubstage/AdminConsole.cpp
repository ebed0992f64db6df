/*
 * Keeps the administrator console's two shared objects and opens its window on demand.
 * CreateKvAdmin fills the state, the getters hand out copies under the lock, and ReleaseKvAdmin
 * empties it; CreateKvAdminWnd does nothing outside that span.
 */
#include "AdminConsole.h"

#include <mutex>

#include "PageFrames.h"
#include "PageWindows.h"
#include "WindowHelpers.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

struct AdminState {
    std::mutex lock;
    CAutoPtr<CKvAdminManage> manage;
    CAutoPtr<CKvAdminWnd> console;
};
// Never destroyed at exit: the teardown lets go of the objects while the
// registries they leave still exist.
AdminState& State() {
    static AdminState* state = new AdminState();
    return *state;
}

}  // namespace

void CreateKvAdmin() {
    // Both are constructed before the lock is taken, so their constructors do not run under it.
    CAutoPtr<CKvAdminManage> manage(new CKvAdminManage());
    CAutoPtr<CKvAdminWnd> console(new CKvAdminWnd());
    std::lock_guard<std::mutex> g(State().lock);
    State().manage = manage;
    State().console = console;
}

CAutoPtr<CKvAdminManage> KvAdminManager() {
    std::lock_guard<std::mutex> g(State().lock);
    return State().manage;
}

CAutoPtr<CKvAdminWnd> KvAdminConsole() {
    std::lock_guard<std::mutex> g(State().lock);
    return State().console;
}

void ReleaseKvAdmin() {
    // Declared before the guard and so destroyed after it: the references swapped out are dropped
    // once the lock is free.
    CAutoPtr<CKvAdminManage> manage;
    CAutoPtr<CKvAdminWnd> console;
    std::lock_guard<std::mutex> g(State().lock);
    std::swap(manage, State().manage);
    std::swap(console, State().console);
}

void CreateKvAdminWnd(HINSTANCE) {
    CAutoPtr<CKvAdminWnd> console = KvAdminConsole();
    if (!console) return;
    // A handle may outlive its window, so IsWindow decides between showing and creating.
    if (console->m_hWnd && IsWindow(console->m_hWnd)) {
        ShowWindow(console->m_hWnd, SW_SHOW);
        return;
    }
    HDC dc = CreateDisplayDC();
    const int screenWidth = GetDeviceCaps(dc, HORZRES);
    const int screenHeight = GetDeviceCaps(dc, VERTRES);
    if (dc) DeleteDC(dc);
    PageWndSpec spec;
    spec.className = L"kvadmin";
    // Named so that the pointer from c_str stays valid through CreatePageWnd.
    const std::wstring title = FrameTitle(wndname::kKvAdmin);
    spec.title = title.c_str();
    spec.page = L"kvadmin.html";
    spec.entryName = L"JSCallAsFunction";
    spec.wndName = wndname::kKvAdmin;
    spec.exStyle = 0x10;
    spec.width = console->GetWidth();
    spec.height = console->GetHeight();
    // On a 1920 x 1080 screen, 740 x 541 lands at 590, 269.
    spec.x = (screenWidth - spec.width) / 2;
    spec.y = (screenHeight - spec.height) / 2;
    spec.shadow = true;
    spec.showBeforeBrowser = true;
    CreatePageWnd(console.get(), spec);
}
