// The group information editor: the stored group to the page, the photo
// chosen here and uploaded, the new information sent, answers back.
#include <cjson/cJSON.h>

#include <functional>
#include <map>

#include "GroupWnds.h"
#include "PageJson.h"
#include "TextHelpers.h"
#include "TransInfo.h"
#include "UserFolders.h"
#include "Wirelink.h"
#include "globalization.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace groupwnd;

namespace {

int UpdateGroupWndHookCallback(void* user, std::string name, std::string text, void*) {
    auto* wnd = static_cast<CUpdateGroupWnd*>(user);
    HWND frame = wnd ? wnd->m_hWnd : nullptr;
    if (!frame) return 0;
    if (name == "norvik:group:updateinfo")
        PostMessageW(frame, kMsgSaveResult, text == "error" ? 1 : 0, 0);
    else if (name == "hook_system_relogin")
        PostMessageW(frame, kMsgRelogin, 0, 0);
    else if (name == "mod_group_priv")
        wnd->PostGroupStatus();
    return 0;
}

// The size of the file in KB, or -1 when it cannot be read.
int PhotoSizeKB(const std::string& path) { return GetFileSizeKB(Utf8ToWide(path)); }

}  // namespace

CUpdateGroupWnd::CUpdateGroupWnd() = default;

CUpdateGroupWnd::~CUpdateGroupWnd() = default;

void CUpdateGroupWnd::SetGroupManageObj(CGroupManage* groups) {
    CAutoPtr<CGroupManage> keep(groups);
    std::lock_guard<std::mutex> g(m_lock);
    std::swap(m_groups, keep);
}

void CUpdateGroupWnd::SetDBObj(COADatabase* db, GroupWndCloseNotify notify) {
    SetStoreRef(db);
    SetCloseNotify(notify);
    if (m_hooksRegistered.exchange(true)) return;
    RegisterHook("norvik:group:updateinfo", &UpdateGroupWndHookCallback);
    RegisterHook("hook_system_relogin", &UpdateGroupWndHookCallback);
    RegisterHook("mod_group_priv", &UpdateGroupWndHookCallback);
}

std::string CUpdateGroupWnd::GetGroupID() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_groupId;
}

void CUpdateGroupWnd::SetGroupID(std::string groupId) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_groupId = std::move(groupId);
    }
    CallJsFunction_loadDataStart();
}

int CUpdateGroupWnd::Init(HINSTANCE instance, HWND) {
    if (instance) SetModuleInstance(instance);
    CreateNativeWnd();
    CAutoPtr<CGroupManage> groups;
    {
        std::lock_guard<std::mutex> g(m_lock);
        groups = m_groups;
    }
    if (groups && m_hWnd) groups->SetUpdateGroupHWnd(m_hWnd);
    return 0;
}

void CUpdateGroupWnd::CallJsFunction_loadDataStart() {
    cJSON* o = cJSON_CreateObject();
    JsonAddText(o, "groupid", GetGroupID());
    PostCall("JyDialogObj_loadDataStart", PrintAndDelete(MakeMsgList(o)));
}

void CUpdateGroupWnd::CallJsFunction_SetUploadGroupPhoto(const std::string& path) {
    cJSON* o = cJSON_CreateObject();
    JsonAddText(o, "photo", path);
    PostCall("JyDialogObj_setGroupPhoto", PrintAndDelete(MakeMsgList(o)));
}

void CUpdateGroupWnd::CallJsFunction_SetUploadGroupPhotoResult(const std::string& result) {
    cJSON* o = cJSON_CreateObject();
    JsonAddText(o, "result", result);
    PostCall("JyDialogObj_setGroupPhotoResult", PrintAndDelete(MakeMsgList(o)));
}

std::string CUpdateGroupWnd::LastUpload() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lastUpload;
}

std::string CUpdateGroupWnd::ChosenPhoto() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_chosenPhoto;
}

void CUpdateGroupWnd::SelectGroupPhoto() {
    HWND frame = m_hWnd;
    wchar_t buffer[520] = {0};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = frame;
    static const wchar_t kFilter[] = L"Pic Files\0*.jpg;*.jpeg;*.gif;*.bmp;*.png\0\0";
    ofn.lpstrFilter = kFilter;
    ofn.lpstrFile = buffer;
    ofn.nMaxFile = 520;
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    if (!GetOpenFileNameW(&ofn)) return;
    std::wstring full = buffer;
    if (ofn.nFileOffset > 0 && ofn.nFileOffset < full.size()) {
        std::wstring folder = full.substr(0, ofn.nFileOffset);
        if (folder.back() != L'/') folder += L'/';
        full = folder + full.substr(ofn.nFileOffset);
    }
    int size = GetFileSizeKB(full);
    if (size > kMaxPhotoKB) {
        CGlobalization* loc = GetGlobalizationObj();
        CLocalization_zh_cn fallback;
        const CGlobalization& texts = loc ? *loc : static_cast<const CGlobalization&>(fallback);
        MessageBoxW(frame, texts.CUpdateGroupWnd_SelectGroupPhoto_1().c_str(),
                    texts.CUpdateGroupWnd_SelectGroupPhoto_2().c_str(), MB_OK);
        return;
    }
    std::string path = WideToUtf8(full);
    {
        // Only this choice may be uploaded.
        std::lock_guard<std::mutex> g(m_lock);
        m_chosenPhoto = path;
    }
    CallJsFunction_SetUploadGroupPhoto(path);
}

void CUpdateGroupWnd::UploadPhoto(const std::string& path) {
    std::string chosen = ChosenPhoto();
    // A page may name any file: only the one chosen here goes, and only
    // while it is readable and small enough.
    if (path.empty() || path != chosen) {
        SELF_TRACE(1, "group photo: upload of a file not chosen here refused");
        return;
    }
    int size = PhotoSizeKB(path);
    if (size < 0 || size > kMaxPhotoKB) {
        SELF_TRACE(1, "group photo: chosen file unreadable or too large");
        return;
    }
    CAutoPtr<CGroupManage> groups;
    std::string groupId;
    {
        std::lock_guard<std::mutex> g(m_lock);
        groups = m_groups;
        groupId = m_groupId;
    }
    if (!groups) return;
    size_t slash = path.rfind('/');
    CAutoPtr<CTransInfo> info = new CTransInfo();
    info->m_strDirection = "UP";
    info->m_strTransType = "group_photo";
    CAutoPtr<COADatabase> db = Store();
    info->m_strUrl = db ? db->GetHttpPhotUrl() : std::string();
    info->m_strPeerJid = groupId;
    info->m_strWebId = NextSerialString();
    if (slash != std::string::npos) {
        info->m_strFolder = path.substr(0, slash + 1);
        info->m_strFileName = path.substr(slash + 1);
    }
    info->m_strFileSize = std::to_string(size);
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_lastUpload = info->m_strDirection + "|" + info->m_strTransType + "|" + info->m_strFolder + "|" +
                       info->m_strFileName + "|" + info->m_strFileSize + "|" + info->m_strPeerJid;
    }
    groups->SendLoadGroupPhotoRequest(info);
}

std::string CUpdateGroupWnd::GetGroupInfo() {
    CAutoPtr<CGroupManage> groups;
    std::string groupId;
    {
        std::lock_guard<std::mutex> g(m_lock);
        groups = m_groups;
        groupId = m_groupId;
    }
    CAutoPtr<CGroupInfo> group = groups ? groups->GetGroupInfo(groupId) : CAutoPtr<CGroupInfo>();
    if (!group) return std::string();
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_keptPhoto = group->ext5;
    }
    cJSON* o = cJSON_CreateObject();
    JsonAddText(o, "groupID", group->groupID);
    JsonAddText(o, "name", group->name);
    JsonAddText(o, "groupType", group->isPublic);
    JsonAddText(o, "description", group->mood);
    JsonAddText(o, "photo", group->photo.empty() ? std::string(kDefaultGroupPhoto) : group->ext2);
    return PrintAndDelete(o);
}

void CUpdateGroupWnd::SaveGroupInfo(std::string name, std::string isPublic, std::string mood, std::string photo) {
    CAutoPtr<CGroupManage> groups;
    std::string groupId;
    {
        std::lock_guard<std::mutex> g(m_lock);
        groups = m_groups;
        groupId = m_groupId;
        if (photo.empty()) photo = m_keptPhoto;
    }
    size_t eq = photo.find('=');
    std::string value = eq == std::string::npos ? photo : photo.substr(eq + 1);
    if (groups) groups->SendUpdateGroupInfoRequest(groupId, name, isPublic, mood, value);
}

void CUpdateGroupWnd::OpenFrame() {
    HWND frame = m_hWnd;
    if (!frame) return;
    PlaceAtOpening(kInfoWidth, kInfoHeight);
    ShowWindow(frame, SW_SHOW);
    SetForegroundWindow(frame);
}

void CUpdateGroupWnd::Exit() {
    if (HWND frame = m_hWnd) PostMessageW(frame, kMsgHide, 1, 0);
}

LRESULT CUpdateGroupWnd::MyWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (HandleCommonFrameMessage(hwnd, msg, wParam, lParam)) return 1;
    switch (msg) {
        case WM_CLOSE:
            CloseWnd();
            return 0;
        case 1231: {
            // The group client's heap text: ours to free.
            char* text = reinterpret_cast<char*>(wParam);
            std::string result = text ? text : "";
            ReleaseCallJsMemory(text);
            CallJsFunction_SetUploadGroupPhotoResult(result);
            return 1;
        }
        case kMsgHide:
            CloseWnd();
            return 1;
        case kMsgSaveResult: {
            cJSON* o = cJSON_CreateObject();
            JsonAddText(o, "result", wParam ? "1" : "0");
            PostCall("JyDialogObj_setSaveResult", PrintAndDelete(MakeMsgList(o)));
            return 1;
        }
        case kMsgSelectPhoto:
            SelectGroupPhoto();
            return 1;
        case kMsgRelogin:
            // The page hears of it before the window goes.
            if (char* copy = GetNewString("")) {
                MyCallJsProc("relogin", copy);
                if (!HasCallHost()) ReleaseCallJsMemory(copy);
            }
            CloseWnd();
            return 1;
        default:
            return 1;
    }
}

CefRefPtr<CefV8Value> CUpdateGroupWnd::MyJSCallAsFunction(void* context, void*, void*, unsigned argc,
                                                          const CefRefPtr<CefV8Value>* args, CefRefPtr<CefV8Value>*) {
    if (argc < 1 || !args) return nullptr;
    using W = CUpdateGroupWnd;
    using V = CefRefPtr<CefV8Value>;
    using A = const CefRefPtr<CefV8Value>*;
    using Handler = std::function<V(W*, void*, A)>;
    static const std::map<std::pair<unsigned, std::string>, Handler> table = {
        {{1, "loadComplete"},
         [](W* w, void*, A) {
             w->CallJsFunction_loadDataStart();
             return V();
         }},
        {{1, "wndMoveBegin"}, [](W*, void*, A) { return V(); }},
        {{1, "wndMove"}, [](W*, void*, A) { return V(); }},
        {{1, "wndMoveEnd"}, [](W*, void*, A) { return V(); }},
        {{1, "wndMax"}, [](W*, void*, A) { return V(); }},
        {{1, "wndShow"}, [](W*, void*, A) { return V(); }},
        {{1, "exit"},
         [](W* w, void*, A) {
             w->Exit();
             return V();
         }},
        {{1, "cancleGroupInfo"},
         [](W* w, void*, A) {
             w->Exit();
             return V();
         }},
        {{1, "wndMin"},
         [](W* w, void*, A) {
             w->PostAction(kActionMinimise);
             return V();
         }},
        {{1, "getskin"}, [](W* w, void* c, A) { return w->Answer(c, w->GetSkin()); }},
        {{1, "getGroupInfo"}, [](W* w, void* c, A) { return w->Answer(c, w->GetGroupInfo()); }},
        {{1, "selectGroupPhoto"},
         [](W* w, void*, A) {
             if (HWND f = w->m_hWnd) PostMessageW(f, kMsgSelectPhoto, 1, 0);
             return V();
         }},
        {{2, "uploadPhoto"},
         [](W* w, void*, A a) {
             w->UploadPhoto(w->ArgString(a[1]));
             return V();
         }},
        {{5, "saveGroupInfo"},
         [](W* w, void*, A a) {
             w->SaveGroupInfo(w->ArgString(a[1]), w->ArgString(a[2]), w->ArgString(a[3]), w->ArgString(a[4]));
             return V();
         }},
    };
    auto it = table.find({argc, ArgString(args[0])});
    if (it == table.end()) return nullptr;
    return it->second(this, context, args);
}
