// The group information editor: the stored group to the page, the photo
// chosen here and uploaded, the new information sent, answers back.
#include <cjson/cJSON.h>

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

// The size of the file in KB, or -1 when it cannot be read.
int PhotoSizeKB(const std::string& path) { return GetFileSizeKB(Utf8ToWide(path)); }

}  // namespace

// Most operations answer the page with an empty PageAnswer, and their results follow later through
// the page calls in the second list; getGroupInfo is the one that returns its text directly.
// wndShow does nothing, since OpenFrame shows this window.
const CPageOps& CUpdateGroupWnd::PageTable() {
    using W = CUpdateGroupWnd;
    static const TPageOps<W> ops(
        {"CUpdateGroupWnd", "jy_group_set.html", "JYCCALL", PageAnswer()},
        JoinRows<W>({
            WindowRows<W>(),
            {
                {"loadComplete", "", PageRun::Now,
                 [](W& w, const PageArgs&) { w.CallJsFunction_loadDataStart(); return PageAnswer(); }},
                {"wndShow", "", PageRun::Now, [](W&, const PageArgs&) { return PageAnswer(); }},

                // ---- the group
                {"getGroupInfo", "", PageRun::Now,
                 [](W& w, const PageArgs&) { return PageAnswer::Text(w.GetGroupInfo()); }},
                // The open-file dialog is the window's own.
                {"selectGroupPhoto", "", PageRun::Now,
                 [](W& w, const PageArgs&) {
                     // Posted so that the page's call returns before the modal dialog opens.
                     w.PostToWindow([&w] { w.SelectGroupPhoto(); });
                     return PageAnswer();
                 }},
                {"uploadPhoto", "t", PageRun::Now,
                 [](W& w, const PageArgs& a) { w.UploadPhoto(a.Text(0)); return PageAnswer(); }},
                // Name, public, mood, photo.
                {"saveGroupInfo", "tttt", PageRun::Now,
                 [](W& w, const PageArgs& a) {
                     w.SaveGroupInfo(a.Text(0), a.Text(1), a.Text(2), a.Text(3));
                     return PageAnswer();
                 }},
            },
        }),
        {
            // Before a group is loaded (the groups panel's call).
            {"JyDialogObj_reload", PagePayload::None},
            {"JyDialogObj_loadDataStart", PagePayload::Msg, "groupid"},
            {"JyDialogObj_setGroupPhoto", PagePayload::Msg, "photo"},
            {"JyDialogObj_setGroupPhotoResult", PagePayload::Msg, "result"},
            {"JyDialogObj_setSaveResult", PagePayload::Msg, "result"},
            {"JyObject_setGroupStatus", PagePayload::Msg, "msgType"},
            {"relogin", PagePayload::None},
        });
    return ops;
}

// No hooks are added yet: SetDBObj does that.
CUpdateGroupWnd::CUpdateGroupWnd() : CGroupDialogBase(PageTable()) {}

// Neither a hook nor an upload result may reach the fields that go first.
CUpdateGroupWnd::~CUpdateGroupWnd() {
    // The local copy holds the group client while the sink is removed. The sink and the hooks both
    // carry this object's address, so both must be gone before the fields are destroyed.
    if (CAutoPtr<CGroupManage> groups = m_groups) groups->DropPhotoUploadedSink(this);
    UnregisterHooks();
}

// After the swap `old` holds the former client, which is let go of at the end, outside the lock.
void CUpdateGroupWnd::SetGroupManageObj(CGroupManage* groups) {
    CAutoPtr<CGroupManage> old(groups);
    {
        std::lock_guard<std::mutex> g(m_lock);
        std::swap(m_groups, old);
    }
    // The former client must forget this window, or it would still report uploads to it. When the
    // same client is set again, its sink stays.
    if (old && old.get() != groups) old->DropPhotoUploadedSink(this);
    // Without a window there is no page to tell; Init then sets the sink once the window is made.
    // The two methods can so be called in either order.
    if (m_hWnd) HearPhotoUploads(groups);
}

// The sink is filed under `this`, the same key that DropPhotoUploadedSink is given.
void CUpdateGroupWnd::HearPhotoUploads(CGroupManage* groups) {
    // Posted on to the page: the transfer thread never waits for ours.
    if (groups)
        groups->SetPhotoUploadedSink(this, [this](const std::string& result) {
            CallJsFunction_SetUploadGroupPhotoResult(result);
        });
}

void CUpdateGroupWnd::SetDBObj(COADatabase* db, GroupWndCloseNotify notify) {
    SetStoreRef(db);
    SetCloseNotify(notify);
    // exchange returns the former value: false on the first call, which goes on to add the hooks,
    // and true on later ones, which stop here. Adding them twice would bring each answer to the
    // page twice. The store and the close notice above are renewed on every call.
    if (m_hooksRegistered.exchange(true)) return;
    for (const char* name : {"norvik:group:updateinfo", "hook_system_relogin", "mod_group_priv"})
        m_hooks.Add<&CUpdateGroupWnd::OnHook>(name, this);
}

// Raised inside the group client's reply lock: post, never send.
void CUpdateGroupWnd::OnHook(const std::string& name, const std::string& text, void*) {
    if (!m_hWnd) return;
    if (name == "norvik:group:updateinfo") {
        cJSON* o = cJSON_CreateObject();
        // The page gets a code: "1" for the text "error", "0" for anything else.
        JsonAddText(o, "result", text == "error" ? "1" : "0");
        PostToPage("JyDialogObj_setSaveResult", PrintAndDelete(MakeMsgList(o)));
    } else if (name == "hook_system_relogin") {
        // The page hears of it before the window goes.
        PostToWindow([this] {
            CallPage("relogin");
            CloseWnd();
        });
    } else if (name == "mod_group_priv") {
        PostGroupStatus();
    }
}

std::string CUpdateGroupWnd::GetGroupID() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_groupId;
}

// The locked block ends before the page is told, because loadDataStart reads the id back through
// GetGroupID, which takes the same lock.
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
    // Takes up the sink that SetGroupManageObj had to leave out if it was called before there was
    // a window.
    if (m_hWnd) HearPhotoUploads(groups.get());
    return 0;
}

void CUpdateGroupWnd::CallJsFunction_loadDataStart() {
    cJSON* o = cJSON_CreateObject();
    JsonAddText(o, "groupid", GetGroupID());
    PostToPage("JyDialogObj_loadDataStart", PrintAndDelete(MakeMsgList(o)));
}

// Tells the page the path as it was stored. The page has to hand it back unchanged, as UploadPhoto
// compares the two texts exactly.
void CUpdateGroupWnd::CallJsFunction_SetUploadGroupPhoto(const std::string& path) {
    cJSON* o = cJSON_CreateObject();
    JsonAddText(o, "photo", path);
    PostToPage("JyDialogObj_setGroupPhoto", PrintAndDelete(MakeMsgList(o)));
}

void CUpdateGroupWnd::CallJsFunction_SetUploadGroupPhotoResult(const std::string& result) {
    cJSON* o = cJSON_CreateObject();
    JsonAddText(o, "result", result);
    PostToPage("JyDialogObj_setGroupPhotoResult", PrintAndDelete(MakeMsgList(o)));
}

// Returns the record that UploadPhoto wrote for its last request: direction, type, folder, file
// name, size in KB and group id, joined by "|". It is empty before the first upload.
std::string CUpdateGroupWnd::LastUpload() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lastUpload;
}

std::string CUpdateGroupWnd::ChosenPhoto() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_chosenPhoto;
}

// Runs the dialog, checks the size, keeps the path and shows it to the page. Cancelling or
// choosing too large a file returns early and leaves the earlier choice in force.
void CUpdateGroupWnd::SelectGroupPhoto() {
    HWND frame = m_hWnd;
    // Zeroed because the dialog reads the buffer as the file name to start with. Its length must
    // agree with nMaxFile below.
    wchar_t buffer[520] = {0};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = frame;
    // Pairs of label and pattern, each ended by a null, with one more null to end the list.
    static const wchar_t kFilter[] = L"Pic Files\0*.jpg;*.jpeg;*.gif;*.bmp;*.png\0\0";
    ofn.lpstrFilter = kFilter;
    ofn.lpstrFile = buffer;
    ofn.nMaxFile = 520;
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    if (!GetOpenFileNameW(&ofn)) return;
    std::wstring full = buffer;
    // nFileOffset is where the file name starts in the buffer. The name is put behind a forward
    // slash, because UploadPhoto splits the path at the last '/'. For "C:\pics\a.png" the offset
    // is 8, the folder "C:\pics\" gets a '/', and the result is "C:\pics\/a.png".
    if (ofn.nFileOffset > 0 && ofn.nFileOffset < full.size()) {
        std::wstring folder = full.substr(0, ofn.nFileOffset);
        if (folder.back() != L'/') folder += L'/';
        full = folder + full.substr(ofn.nFileOffset);
    }
    int size = GetFileSizeKB(full);
    // An unreadable file has the size -1 and passes this test; UploadPhoto turns it away.
    if (size > kMaxPhotoKB) {
        CGlobalization* loc = GetGlobalizationObj();
        CLocalization_zh_cn fallback;
        // The Chinese texts stand in when no global text object has been set up.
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
    // Measured again, since the file may have changed or gone after it was chosen.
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
    // Without a group client nothing is sent, and the record of the last upload stays as it was.
    if (!groups) return;
    size_t slash = path.rfind('/');
    CAutoPtr<CTransInfo> info = new CTransInfo();
    info->m_strDirection = "UP";
    info->m_strTransType = "group_photo";
    CAutoPtr<COADatabase> db = Store();
    info->m_strUrl = db ? db->GetHttpPhotUrl() : std::string();
    info->m_strPeerJid = groupId;
    info->m_strWebId = NextSerialString();
    // The folder keeps its slash: "D:/p/a.png" gives "D:/p/" and "a.png". A path without a slash
    // leaves both fields unset.
    if (slash != std::string::npos) {
        info->m_strFolder = path.substr(0, slash + 1);
        info->m_strFileName = path.substr(slash + 1);
    }
    // This is the size in KB, as measured above, not in bytes.
    info->m_strFileSize = std::to_string(size);
    {
        // Written before the request goes out. The upload's result comes later through the sink
        // set in HearPhotoUploads.
        std::lock_guard<std::mutex> g(m_lock);
        m_lastUpload = info->m_strDirection + "|" + info->m_strTransType + "|" + info->m_strFolder + "|" +
                       info->m_strFileName + "|" + info->m_strFileSize + "|" + info->m_strPeerJid;
    }
    groups->SendLoadGroupPhotoRequest(info);
}

// Returns the stored group as JSON, or an empty text when there is no group client or no such
// group.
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
        // Kept for SaveGroupInfo, which uses it when the page sends no photo. It is therefore as
        // fresh as the last getGroupInfo call.
        m_keptPhoto = group->ext5;
    }
    cJSON* o = cJSON_CreateObject();
    JsonAddText(o, "groupID", group->groupID);
    JsonAddText(o, "name", group->name);
    JsonAddText(o, "groupType", group->isPublic);
    JsonAddText(o, "description", group->mood);
    // `photo` is only tested here: if it is empty the page gets the default picture, otherwise it
    // gets ext2.
    JsonAddText(o, "photo", group->photo.empty() ? std::string(kDefaultGroupPhoto) : group->ext2);
    return PrintAndDelete(o);
}

// Sends the edited data; the answer reaches the page through OnHook as setSaveResult. An empty
// photo means unchanged, so the kept one is sent again.
void CUpdateGroupWnd::SaveGroupInfo(std::string name, std::string isPublic, std::string mood, std::string photo) {
    CAutoPtr<CGroupManage> groups;
    std::string groupId;
    {
        std::lock_guard<std::mutex> g(m_lock);
        groups = m_groups;
        groupId = m_groupId;
        if (photo.empty()) photo = m_keptPhoto;
    }
    // Only the part after the first '=' is sent: "file?id=42" gives "42", "a=b=c" gives "b=c", and
    // a text without '=' goes whole.
    size_t eq = photo.find('=');
    std::string value = eq == std::string::npos ? photo : photo.substr(eq + 1);
    if (groups) groups->SendUpdateGroupInfoRequest(groupId, name, isPublic, mood, value);
}

// Placed before it is shown, so the window does not appear somewhere else first.
void CUpdateGroupWnd::OpenFrame() {
    HWND frame = m_hWnd;
    if (!frame) return;
    PlaceAtOpening(kInfoWidth, kInfoHeight);
    ShowWindow(frame, SW_SHOW);
    SetForegroundWindow(frame);
}

void CUpdateGroupWnd::Exit() { PostHide(); }
