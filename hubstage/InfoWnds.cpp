/*
 * Builds the about, pushed-message and update-information windows and keeps the program's
 * references to them and to the cloud link. Each creator fills a PageWndSpec and hands it with its
 * manager to CreatePageWnd. The references sit in one state object behind one mutex, which is held
 * only to read or replace them, not while a window is made. The getters hand out their own
 * reference, empty until the creator has run and again after ReleaseInfoWnds.
 */
#include "InfoWnds.h"

#include <sys/stat.h>

#include <mutex>

#include "PageFrames.h"
#include "PageWindows.h"
#include "ProgramFiles.h"
#include "ProgramState.h"
#include "TextHelpers.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

struct InfoWndState {
    std::mutex lock;
    CAutoPtr<CAboutWndManage> about;
    CAutoPtr<CKvPushMsgWnd> push;
    CAutoPtr<CUpdateInfoWnd> update;
    CAutoPtr<CLinkKvNorvik> link;
};
// Never destroyed at exit: the teardown lets go of the objects while the
// registries they leave still exist.
InfoWndState& State() {
    static InfoWndState* state = new InfoWndState();
    return *state;
}

// A stored handle is not enough, since its window may have been destroyed: the window system is
// asked as well.
bool HasLiveFrame(CCommonWnd* wnd) { return wnd && wnd->m_hWnd && IsWindow(wnd->m_hWnd); }

}  // namespace

// The manager is loaded once, by whichever call comes first; a later call finds it through
// ProgramAboutWnd and goes on to the frame.
void CreateAboutWnd(HINSTANCE, bool loadOnly) {
    CAutoPtr<CAboutWndManage> about = ProgramAboutWnd();
    if (!about) {
        CAboutWndManage* loaded = nullptr;
        LoadAboutWndManageObj(&loaded);
        if (!loaded) return;
        about = loaded;
        HostedWndList.Append(loaded);
        std::lock_guard<std::mutex> g(State().lock);
        State().about = about;
    }
    about->SetVersion(ProgramState().ClientVersion());
    if (loadOnly || HasLiveFrame(about.get())) return;
    PageWndSpec spec;
    spec.className = L"AboutWnd";
    // Kept in a local because spec.title only points at its characters, which must last until
    // CreatePageWnd returns.
    const std::wstring title = FrameTitle(wndname::kAbout);
    spec.title = title.c_str();
    spec.page = L"jy_about.html";
    spec.wndName = wndname::kAbout;
    spec.exStyle = 0x80;
    spec.shadow = true;
    spec.viewWhenShown = true;
    // The manager was put in HostedWndList when it was loaded.
    spec.appendToList = false;
    CreatePageWnd(about.get(), spec);
}

void CreateKvPushMsgWnd(HINSTANCE) {
    CAutoPtr<CKvPushMsgWnd> push(new CKvPushMsgWnd());
    PageWndSpec spec;
    spec.className = L"KvPushMsgWndDLL";
    const std::wstring title = FrameTitle(wndname::kPushMsg);
    spec.title = title.c_str();
    spec.page = L"jy_public_net_push.html";
    spec.wndName = wndname::kPushMsg;
    spec.exStyle = 0x88;
    spec.shadow = true;
    spec.viewWhenShown = true;
    HWND frame = CreatePageWnd(push.get(), spec);
    {
        std::lock_guard<std::mutex> g(State().lock);
        State().push = push;
    }
    // The manager is stored even without a frame, so a reference from ProgramPushMsgWnd does not
    // prove that there is a window.
    if (!frame) return;
    ShowWindow(frame, SW_HIDE);
    SetWindowTextW(frame, L"");
    SetClassIcon(frame);
}

void CreateUpdateInfoWnd(HINSTANCE) {
    const std::string path = hubstage::GetProgramFolder() + "html/jy_version.html";
    struct stat st {};
    // A folder or other special file of that name does not count.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // Only a live frame stops the creation: once it is destroyed, the next login makes a new
    // manager, which replaces the stored one.
    if (HasLiveFrame(ProgramUpdateInfoWnd().get())) return;
    CAutoPtr<CUpdateInfoWnd> update(new CUpdateInfoWnd());
    update->SetHtmlPath(Utf8ToWide(path).c_str());
    PageWndSpec spec;
    spec.className = L"CUpdateInfoWnd";
    const std::wstring title = FrameTitle(wndname::kUpdateInfo);
    spec.title = title.c_str();
    spec.page = L"jy_version.html";
    spec.wndName = wndname::kUpdateInfo;
    spec.exStyle = 0x88;
    spec.shadow = true;
    CreatePageWnd(update.get(), spec);
    std::lock_guard<std::mutex> g(State().lock);
    State().update = update;
}

CAutoPtr<CAboutWndManage> ProgramAboutWnd() {
    std::lock_guard<std::mutex> g(State().lock);
    return State().about;
}

CAutoPtr<CKvPushMsgWnd> ProgramPushMsgWnd() {
    std::lock_guard<std::mutex> g(State().lock);
    return State().push;
}

CAutoPtr<CUpdateInfoWnd> ProgramUpdateInfoWnd() {
    std::lock_guard<std::mutex> g(State().lock);
    return State().update;
}

void CreateProgramLinkKv() {
    CAutoPtr<CLinkKvNorvik> link(new CLinkKvNorvik());
    std::lock_guard<std::mutex> g(State().lock);
    State().link = link;
}

CAutoPtr<CLinkKvNorvik> ProgramLinkKv() {
    std::lock_guard<std::mutex> g(State().lock);
    return State().link;
}

void ReleaseInfoWnds() {
    // The mutex is not recursive, so a destructor run under it could not call the getters. As a
    // local of the whole function, old also keeps its references until the about manager has been
    // unloaded.
    InfoWndState old;  // let go of after the lock is left
    {
        std::lock_guard<std::mutex> g(State().lock);
        std::swap(old.about, State().about);
        std::swap(old.push, State().push);
        std::swap(old.update, State().update);
        std::swap(old.link, State().link);
    }
    UnLoadAboutWndManageObj();
}
