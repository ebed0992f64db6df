/*
 * Builds the frames of the four group windows and connects their managers. LoadGroupWndObjs loads
 * the managers and gives each a creator function; a creator, when called, fetches its manager
 * again and makes the frame through BuildGroupFrame. The temporary-member editor is also held here
 * by a counted reference under a mutex, which ReleaseGroupWnds empties before the managers are
 * unloaded.
 */
#include "GroupWnd.h"

#include <mutex>

#include "MainCallback.h"
#include "PageFrames.h"
#include "PageWindows.h"
#include "globalization.h"

namespace {

// The common part of the four creators: a hidden 1 x 1 frame with a shadow.
// A window its manager shows itself gets its view when first shown; the
// member editors show themselves only when their page asks, so theirs is
// made at once.
HWND BuildGroupFrame(CCommonWnd* mgr, const wchar_t* className, const wchar_t* page, const char* wndName,
                     bool viewWhenShown) {
    mgr->SetGlobalization(GetProgramGlobalization());
    // Must stay alive through CreatePageWnd, since spec.title only points into it.
    const std::wstring title = FrameTitle(wndName);
    PageWndSpec spec;
    spec.className = className;
    spec.title = title.c_str();
    spec.page = page;
    spec.entryName = L"JSCallAsFunction";
    spec.wndName = wndName;
    spec.exStyle = 0x10;
    spec.x = 0;
    spec.y = 0;
    spec.width = 1;
    spec.height = 1;
    spec.shadow = true;
    spec.viewWhenShown = viewWhenShown;
    HWND frame = CreatePageWnd(mgr, spec);
    if (frame) SetWindowTextW(frame, title.c_str());
    return frame;
}

std::mutex g_tempEditorLock;
SELF_TOOLKIT::CAutoPtr<CUpdateGroupMemberWnd> g_tempEditor;  // under g_tempEditorLock

}  // namespace

// Gives a counted copy, so the caller's editor stays alive after ReleaseGroupWnds; empty before
// LoadGroupWndObjs has run.
SELF_TOOLKIT::CAutoPtr<CUpdateGroupMemberWnd> GroupTempMemberEditor() {
    std::lock_guard<std::mutex> g(g_tempEditorLock);
    return g_tempEditor;
}

// The unused instance argument is there to match the function type SetWndCreator takes.
void CreateGroupCreateWnd(HINSTANCE) {
    CCreateGroupWnd* mgr = nullptr;
    LoadCreateGroupWndObj(&mgr);
    if (!mgr) return;
    HWND frame = BuildGroupFrame(mgr, L"CreateGroupWndDLL", L"creat_new_group.html", wndname::kGroupCreate, true);
    if (frame) ShowWindow(frame, SW_HIDE);
    SetClassIcon(frame);
}

void CreateGroupUpdateWnd(HINSTANCE) {
    CUpdateGroupWnd* mgr = nullptr;
    LoadUpdateGroupWndObj(&mgr);
    if (!mgr) return;
    HWND frame = BuildGroupFrame(mgr, L"UpdateGroupWndDLL", L"jy_group_set.html", wndname::kGroupUpdate, true);
    SetClassIcon(frame);
}

void CreateGroupMemberWnd(HINSTANCE) {
    CUpdateGroupMemberWnd* mgr = nullptr;
    LoadUpdateGroupMemberObj(&mgr);
    if (!mgr) return;
    // Loads the same page as the group creation window; the class and window name tell the two
    // apart.
    HWND frame = BuildGroupFrame(mgr, L"UpdateGroupMemberWndDLL", L"creat_new_group.html", wndname::kGroupMember,
                                 false);
    SetClassIcon(frame);
}

void CreateGroupTempMemberWnd(HINSTANCE) {
    CUpdateGroupMemberWnd* mgr = nullptr;
    LoadUpdateGroupTempMemberObj(&mgr);
    if (!mgr) return;
    HWND frame = BuildGroupFrame(mgr, L"UpdateGroupTempMemberWndDLL", L"creat_new_group.html",
                                 wndname::kGroupTempMember, false);
    SetClassIcon(frame);
}

void LoadGroupWndObjs() {
    CCreateGroupWnd* create = nullptr;
    LoadCreateGroupWndObj(&create);
    if (create) create->SetWndCreator(&CreateGroupCreateWnd);
    CUpdateGroupWnd* info = nullptr;
    LoadUpdateGroupWndObj(&info);
    if (info) info->SetWndCreator(&CreateGroupUpdateWnd);
    CUpdateGroupMemberWnd* member = nullptr;
    LoadUpdateGroupMemberObj(&member);
    if (member) {
        // Only the two member editors are given the callback here; the create and update managers
        // get just their creator.
        member->SetMainCallbackFunc(&MainCallbackFunc);
        member->SetWndCreator(&CreateGroupMemberWnd);
    }
    CUpdateGroupMemberWnd* temp = nullptr;
    LoadUpdateGroupTempMemberObj(&temp);
    if (temp) {
        temp->SetMainCallbackFunc(&MainCallbackFunc);
        temp->SetWndCreator(&CreateGroupTempMemberWnd);
    }
    std::lock_guard<std::mutex> g(g_tempEditorLock);
    g_tempEditor = temp;
}

void ReleaseGroupWnds() {
    SELF_TOOLKIT::CAutoPtr<CUpdateGroupMemberWnd> temp;
    {
        std::lock_guard<std::mutex> g(g_tempEditorLock);
        // The swap only empties the shared slot under the lock. The local keeps its reference
        // until the function ends, after the unload calls below, and drops it with the mutex free.
        std::swap(temp, g_tempEditor);
    }
    GetGroupMainWnd()->ReleaseReferences();
    UnLoadCreateGroupWndObj();
    UnLoadUpdateGroupWndObj();
    UnLoadUpdateGroupMemberWndObj();
    UnLoadUpdateGroupTempMemberWndObj();
}
