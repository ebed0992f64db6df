/*
 * Builds the login window with its page and holds the program's shared reference to the window's
 * manager behind a lock. CreateLoginWnd has to run before LoginWndManager can return anything, and
 * ReleaseLoginWnd empties the reference again at the end.
 */
#include "LoginWnd.h"

#include <mutex>

#include "MainCallback.h"
#include "PageFrames.h"
#include "PageWindows.h"
#include "ProgramState.h"

namespace {

// Allocated once and never destroyed, so lock and reference stay usable while other static objects
// are torn down at exit.
std::mutex& LoginLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
SELF_TOOLKIT::CAutoPtr<CLoginWndManage>& LoginRef() {
    static auto* ref = new SELF_TOOLKIT::CAutoPtr<CLoginWndManage>();
    return *ref;
}

}  // namespace

void CreateLoginWnd(HINSTANCE instance) {
    CLoginWndManage* login = nullptr;
    LoadLoginWndManageObj(&login);
    if (!login) return;
    {
        std::lock_guard<std::mutex> g(LoginLock());
        LoginRef() = login;
    }
    PageWndSpec spec;
    spec.className = L"LoginWndDLL";
    const std::wstring title = FrameTitle(wndname::kLogin);
    spec.title = title.c_str();
    spec.page = L"login.html";
    spec.entryName = L"JSCallAsFunction";
    spec.wndName = wndname::kLogin;
    spec.exStyle = 0;  // the program's window while logged out: in the task bar, reached by Alt+Tab
    spec.x = 0;
    spec.y = 0;
    spec.width = 1;
    spec.height = 1;
    spec.shadow = true;
    if (!CreatePageWnd(login, spec)) return;
    login->SetMainCallbackFunc(MainCallbackFunc);
    login->Init(GetHiddenMainWnd(), ProgramState().DisplayName(), instance);
}

SELF_TOOLKIT::CAutoPtr<CLoginWndManage> LoginWndManager() {
    std::lock_guard<std::mutex> g(LoginLock());
    return LoginRef();
}

void ReleaseLoginWnd() {
    {
        // Declared before the guard, so it is destroyed after it: the reference is let go with the
        // lock already open.
        SELF_TOOLKIT::CAutoPtr<CLoginWndManage> last;
        std::lock_guard<std::mutex> g(LoginLock());
        last = std::move(LoginRef());
    }
    UnLoadLoginWndManageObj();
}
