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
HWND BuildGroupFrame(CCommonWnd* mgr, const wchar_t* className, const wchar_t* title, const wchar_t* page,
                     const char* wndName, const std::wstring& frameText, bool viewWhenShown) {
    mgr->SetGlobalization(GetProgramGlobalization());
    PageWndSpec spec;
    spec.className = className;
    spec.title = title;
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
    if (frame) SetWindowTextW(frame, frameText.c_str());
    return frame;
}

std::wstring PendingText(int which) {
    CGlobalization* loc = GetProgramGlobalization();
    CLocalization_zh_cn fallback;
    const CGlobalization& texts = loc ? *loc : static_cast<const CGlobalization&>(fallback);
    switch (which) {
        case 1: return texts.Hubstage_SetPendingLocalizationText_1();
        case 2: return texts.Hubstage_SetPendingLocalizationText_2();
        case 3: return texts.Hubstage_SetPendingLocalizationText_3();
        default: return texts.Hubstage_SetPendingLocalizationText_4();
    }
}

std::mutex g_tempEditorLock;
SELF_TOOLKIT::CAutoPtr<CUpdateGroupMemberWnd> g_tempEditor;  // under g_tempEditorLock

}  // namespace

SELF_TOOLKIT::CAutoPtr<CUpdateGroupMemberWnd> GroupTempMemberEditor() {
    std::lock_guard<std::mutex> g(g_tempEditorLock);
    return g_tempEditor;
}

void CreateGroupCreateWnd(HINSTANCE) {
    CCreateGroupWnd* mgr = nullptr;
    LoadCreateGroupWndObj(&mgr);
    if (!mgr) return;
    HWND frame = BuildGroupFrame(mgr, L"CreateGroupWndDLL", L"创建群组", L"creat_new_group.html",
                                 wndname::kGroupCreate, PendingText(1), true);
    if (frame) ShowWindow(frame, SW_HIDE);
    SetClassIcon(frame);
}

void CreateGroupUpdateWnd(HINSTANCE) {
    CUpdateGroupWnd* mgr = nullptr;
    LoadUpdateGroupWndObj(&mgr);
    if (!mgr) return;
    HWND frame = BuildGroupFrame(mgr, L"UpdateGroupWndDLL", L"维护群基本信息", L"jy_group_set.html",
                                 wndname::kGroupUpdate, PendingText(2), true);
    SetClassIcon(frame);
}

void CreateGroupMemberWnd(HINSTANCE) {
    CUpdateGroupMemberWnd* mgr = nullptr;
    LoadUpdateGroupMemberObj(&mgr);
    if (!mgr) return;
    HWND frame = BuildGroupFrame(mgr, L"UpdateGroupMemberWndDLL", L"维护群成员", L"creat_new_group.html",
                                 wndname::kGroupMember, PendingText(3), false);
    SetClassIcon(frame);
}

void CreateGroupTempMemberWnd(HINSTANCE) {
    CUpdateGroupMemberWnd* mgr = nullptr;
    LoadUpdateGroupTempMemberObj(&mgr);
    if (!mgr) return;
    HWND frame = BuildGroupFrame(mgr, L"UpdateGroupTempMemberWndDLL", L"维护临时群成员", L"creat_new_group.html",
                                 wndname::kGroupTempMember, PendingText(4), false);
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
        std::swap(temp, g_tempEditor);
    }
    GetGroupMainWnd()->ReleaseReferences();
    UnLoadCreateGroupWndObj();
    UnLoadUpdateGroupWndObj();
    UnLoadUpdateGroupMemberWndObj();
    UnLoadUpdateGroupTempMemberWndObj();
}
