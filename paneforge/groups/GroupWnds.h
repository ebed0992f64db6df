// The group windows: the main panel's group section (CGroupMainWnd), the
// create-group dialog, the two member editors and the group information
// editor. The dialogs are hidden, never destroyed, while the process runs.
//
// The dialogs are page windows (PageWnd.h): each has one table of its
// page's operations and of its calls to the page (PageTable(), in the
// window's own file).
// Threads: page calls arrive on the renderer thread, hooks on whatever
// thread raises them (the group client's replies hold its reply lock while
// the UI thread may wait for that thread). So neither ever sends to a
// window or touches one directly: they post work to the window's own
// thread (PostToWindow, PostToPage, SetFrameTimer).
#pragma once

#include <atomic>
#include <initializer_list>
#include <list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CommonWnd.h"
#include "GroupManage.h"
#include "OADatabase.h"
#include "OrgManageGetDB.h"
#include "PageWnd.h"
#include "SelfToolkit.h"

class CGlobalization;

namespace groupwnd {
constexpr UINT_PTR kTimerUpdate = 2002;
constexpr UINT kUpdateTimeoutMs = 15000;

// Panel messages (to the main panel's frame).

constexpr int kBandHeight = 40;
constexpr int kBandRightMargin = 35;
constexpr int kCreateWidth = 589;
constexpr int kCreateHeight = 562;
constexpr int kInfoWidth = 555;
constexpr int kInfoHeight = 360;
constexpr int kMaxPhotoKB = 3072;
constexpr const char* kDefaultGroupPhoto = "css/images/group_photo.png";

// Member JIDs of a comma-separated text: pieces trimmed, empty ones dropped.
std::vector<std::string> SplitMemberText(const std::string& text);
// (screen width / 2 - 325, screen height / 2 - 250).
POINT OpeningPosition();
}  // namespace groupwnd

// {"MSG":[member, ...]} of a name search in the store (none without one).
std::string GroupMemberSearchJson(COADatabase* db, const std::string& keyword);

typedef void (*GroupWndCreator)(HINSTANCE instance);
typedef void (*GroupWndCloseNotify)();

// What the three dialogs share: the window creator, the drag band, hiding
// to 1 x 1, opening, showing and minimising on the window's own thread, the
// store, the skin and the hook slots.
class CGroupDialogBase : public CPageWnd {
public:
    explicit CGroupDialogBase(const CPageOps& ops);
    ~CGroupDialogBase() override;

    // The main program stores its creator; MyCreate-style calls run it.
    void SetWndCreator(GroupWndCreator creator) { m_pfnCreator = creator; }
    void SetModuleInstance(HINSTANCE instance) { m_hModule = instance; }
    HINSTANCE ModuleInstance() const { return m_hModule; }
    void SetSkin(std::string skin);
    std::string GetSkin();
    // Drops the store (the last reference unloads it).
    void Logout();
    SELF_TOOLKIT::CAutoPtr<COADatabase> Store();

    // UI thread: moved to (1, 1) at 1 x 1, browser 1 x 1, hidden; then the
    // close notification.
    void CloseWnd();
    // UI thread: the opening position at this size, browser at (0, 0).
    void PlaceAtOpening(int width, int height);
    // Any thread: on the window's own thread, placed at its opening size
    // and shown in front / shown in front where it is / minimised / hidden.
    void PostOpen();
    void PostShow();
    void PostMinimise();
    void PostHide();
    // Unregisters every hook this object registered (the unload does it
    // before the object goes).
    void UnregisterHooks() { m_hooks.Clear(); }
    // "JyObject_setGroupStatus" with the server's "mod_group".
    void PostGroupStatus();

protected:
    template <class W>
    using Rows = std::vector<typename TPageOps<W>::Row>;
    // The rows every dialog's table holds alike: the frame calls its page
    // makes (moving is the drag band's, so they do nothing), closing,
    // minimising and the skin.
    template <class W>
    static Rows<W> WindowRows();
    // The directory reads of the pages that pick members (the create
    // window and the member editors); W has Reader() and GetUnitId().
    template <class W>
    static Rows<W> DirectoryRows();
    // One table's rows from its parts, in order.
    template <class W>
    static Rows<W> JoinRows(std::initializer_list<Rows<W>> parts);

    // The top 40 px, short of the 35 px at the right that hold the buttons.
    bool InDragBand(int x, int y, int width, int height) const override;
    // WM_CLOSE hides; other messages go to the default procedure.
    LRESULT OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    virtual void OpenFrame() {}
    void CreateNativeWnd();
    void SetCloseNotify(GroupWndCloseNotify notify) { m_pfnClose = notify; }
    void SetStoreRef(COADatabase* db);

    std::mutex m_lock;  // the fields below
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_db;
    std::string m_skin;
    CHookSlots m_hooks;  // after what its handlers use

private:
    GroupWndCreator m_pfnCreator = nullptr;
    std::atomic<GroupWndCloseNotify> m_pfnClose{nullptr};
    HINSTANCE m_hModule = nullptr;
};

template <class W>
CGroupDialogBase::Rows<W> CGroupDialogBase::WindowRows() {
    static const char kSpelling[] = "page contract spelling";
    auto none = [](W&, const PageArgs&) { return PageAnswer(); };
    return {
        {"wndMoveBegin", "", PageRun::Now, none},
        {"wndMove", "", PageRun::Now, none},
        {"wndMoveEnd", "", PageRun::Now, none},
        {"wndMax", "", PageRun::Now, none},
        {"exit", "", PageRun::Now, [](W& w, const PageArgs&) { w.Exit(); return PageAnswer(); }},
        {"cancleGroupInfo", "", PageRun::Now, [](W& w, const PageArgs&) { w.PostHide(); return PageAnswer(); },
         kSpelling},
        {"wndMin", "", PageRun::Now, [](W& w, const PageArgs&) { w.PostMinimise(); return PageAnswer(); }},
        {"getskin", "", PageRun::Now, [](W& w, const PageArgs&) { return PageAnswer::Text(w.GetSkin()); }},
    };
}

template <class W>
CGroupDialogBase::Rows<W> CGroupDialogBase::DirectoryRows() {
    return {
        {"getOasType", "", PageRun::Now,
         [](W& w, const PageArgs&) {
             auto r = w.Reader();
             return r ? PageAnswer::Text(r->OasTypeText()) : PageAnswer();
         }},
        {"getAllAccount", "", PageRun::Now,
         [](W& w, const PageArgs&) {
             auto r = w.Reader();
             return r ? PageAnswer::Text(r->AllAccountText()) : PageAnswer();
         }},
        {"getFirstDept", "t", PageRun::Now,
         [](W& w, const PageArgs& a) {
             auto r = w.Reader();
             return r ? PageAnswer::Text(r->FirstDeptText(a.Text(0))) : PageAnswer();
         }},
        {"getDept", "tt", PageRun::Now,
         [](W& w, const PageArgs& a) {
             auto r = w.Reader();
             return r ? PageAnswer::Text(r->DeptText(a.Text(0), a.Text(1))) : PageAnswer();
         }},
        {"unitInfo", "t", PageRun::Now,
         [](W& w, const PageArgs& a) {
             auto r = w.Reader();
             return r ? PageAnswer::Text(r->UnitText(a.Text(0))) : PageAnswer();
         }},
        {"getUnitId", "", PageRun::Now, [](W& w, const PageArgs&) { return PageAnswer::Text(w.GetUnitId()); }},
        {"getMemberInfoWithLike", "t", PageRun::Now,
         [](W& w, const PageArgs& a) {
             return PageAnswer::Text(GroupMemberSearchJson(w.Store().get(), a.Text(0)));
         }},
    };
}

template <class W>
CGroupDialogBase::Rows<W> CGroupDialogBase::JoinRows(std::initializer_list<Rows<W>> parts) {
    Rows<W> all;
    for (const Rows<W>& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class CCreateGroupWnd : public CGroupDialogBase {
public:
    CCreateGroupWnd();
    ~CCreateGroupWnd() override;

    // The page's operations and the calls this window makes to it.
    static const CPageOps& PageTable();

    void Init(HWND owner, COADatabase* db, std::string skin);
    void SetManageObj(COrgManageGetDB* reader, CGroupManage* groups);
    SELF_TOOLKIT::CAutoPtr<COrgManageGetDB> Reader();
    void MyCreate(HINSTANCE instance, GroupWndCloseNotify notify);
    // Worker: the create request from the page's texts.
    void CreateGroup(std::string name, std::string type, std::string memberCount, std::string members,
                     std::string isPublic, std::string mood, std::string photo);
    // Posts the member to the page when the store knows the JID.
    void AddGroupMember(std::string jid, bool flag);
    std::string GetUnitId();
    void CallJsAsCreateGroupResultFunction(const std::string& code);
    void Exit();
    // Any thread: the groups panel opens this window with one member on the
    // window's own thread (its alert is modal).
    void PostOpenWithMember(std::string jid);
    // The own profile's JID, as copied by Init.
    std::string OwnJid();

    // A hook's decision on a create answer.
    static int CreateResultCode(const std::string& text, void* data);

private:
    void OpenFrame() override;
    void OnHook(const std::string& name, const std::string& text, void* data);

    HWND m_hOwner = nullptr;
    SELF_TOOLKIT::CAutoPtr<CSelfInfo> m_self;           // under m_lock
    SELF_TOOLKIT::CAutoPtr<COrgManageGetDB> m_reader;   // under m_lock
    SELF_TOOLKIT::CAutoPtr<CGroupManage> m_groups;      // under m_lock
};

class CUpdateGroupMemberWnd : public CGroupDialogBase {
public:
    CUpdateGroupMemberWnd();
    ~CUpdateGroupMemberWnd() override;

    // The page's operations and the calls this window makes to it.
    static const CPageOps& PageTable();

    void Init(COADatabase* db, std::string skin);
    void SetManageObj(COrgManageGetDB* reader, CGroupManage* groups);
    SELF_TOOLKIT::CAutoPtr<COrgManageGetDB> Reader();
    void MyCreate(GroupWndCloseNotify notify);
    void SetIsTemp() { m_temp = true; }
    bool IsTemp() const { return m_temp; }
    void SetGroupID(std::string groupId);
    std::string GetGroupID();
    // Window's own thread: the group loaded and the editor placed (shown
    // when its page asks). PostLoadGroup: the same from any thread, a
    // temporary load marking the editor temporary for good first.
    void LoadGroup(const std::string& groupId);
    void PostLoadGroup(std::string groupId, bool temporary = false);
    void CallJsFunction_loadDataStart();
    void WebLoadComplete() { CallJsFunction_loadDataStart(); }
    void CallJsAsSetGroupMemberInfoFunction(const std::string& groupId);
    std::string GetUnitId();
    void UpdateGroupMemberInfo(void* unused, std::string groupId, std::string added, std::string removed);
    void DissolveGroup(std::string groupId);
    void Exit();
    // The group JSON of the member list (what CallJsAsSetGroupMemberInfoFunction posts).
    // refresh: asks the server for changes too; renewed: marks a list sent
    // again while the editor shows it (the page keeps the user's edits).
    std::string MemberListJson(const std::string& groupId, bool refresh = true, bool renewed = false);
    // Hook events of the group client (any thread): answers hide the
    // editor, a refused request tells its page, new members of the group
    // shown renew its list.
    void HookMsg(const std::string& name, const std::string& text, const char* data);
    // A close of the page's input window hides the editor.
    LRESULT MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

protected:
    LRESULT OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    std::string OwnJid();

    SELF_TOOLKIT::CAutoPtr<CSelfInfo> m_self;           // under m_lock
    SELF_TOOLKIT::CAutoPtr<COrgManageGetDB> m_reader;   // under m_lock
    SELF_TOOLKIT::CAutoPtr<CGroupManage> m_groups;      // under m_lock
    std::string m_groupId;                               // under m_lock
    std::atomic<bool> m_temp{false};
};

class CUpdateGroupWnd : public CGroupDialogBase {
public:
    CUpdateGroupWnd();
    ~CUpdateGroupWnd() override;

    // The page's operations and the calls this window makes to it.
    static const CPageOps& PageTable();

    void SetGroupManageObj(CGroupManage* groups);
    // Keeps the store and the close notification; registers the hooks once.
    void SetDBObj(COADatabase* db, GroupWndCloseNotify notify);
    // The store only (a later login).
    void RenewStore(COADatabase* db) { SetStoreRef(db); }
    void SetGroupID(std::string groupId);
    std::string GetGroupID();
    int Init(HINSTANCE instance, HWND unused);
    void CallJsFunction_loadDataStart();
    void CallJsFunction_SetUploadGroupPhoto(const std::string& path);
    void CallJsFunction_SetUploadGroupPhotoResult(const std::string& result);
    // UI thread: the open-file dialog.
    void SelectGroupPhoto();
    void Exit();
    std::string GetGroupInfo();
    void UploadPhoto(const std::string& path);
    void SaveGroupInfo(std::string name, std::string isPublic, std::string mood, std::string photo);
    // The photo SelectGroupPhoto chose last (UTF-8), or "".
    std::string ChosenPhoto();
    // The last upload handed to the group client, as "direction|kind|folder|
    // file|size|group", or "".
    std::string LastUpload();

private:
    void OpenFrame() override;
    void OnHook(const std::string& name, const std::string& text, void* data);
    // The group client's photo upload results go on to the page.
    void HearPhotoUploads(CGroupManage* groups);

    SELF_TOOLKIT::CAutoPtr<CGroupManage> m_groups;  // under m_lock
    std::string m_groupId;                           // under m_lock
    std::string m_keptPhoto;                         // under m_lock
    std::string m_chosenPhoto;                       // under m_lock
    std::string m_lastUpload;                        // under m_lock
    std::atomic<bool> m_hooksRegistered{false};
};

// The main panel's group section: one object for the process.
class CGroupMainWnd {
public:
    CGroupMainWnd();
    CGroupMainWnd(const CGroupMainWnd&) = delete;
    CGroupMainWnd& operator=(const CGroupMainWnd&) = delete;

    void SetManageObj(COrgManageGetDB* reader, CGroupManage* groups);
    void SetMainPanelHandle(HWND page) { m_hPageWnd = page; }
    void SetMainCallbackFunc(MainBusFunc fn) { m_main.Set(fn); }
    void SetGlobalization(CGlobalization* globalization) { m_pGlobalization = globalization; }
    void LoginOK(std::string ownJid, HINSTANCE instance, std::string skin, COADatabase* db, HWND frame);
    void Logout();
    // ---- the panel's "group ..." operations (renderer thread), answering
    // nothing unless they return a text. Boxes and questions go to the
    // panel's own thread as work, reads to a worker of the panel's; without
    // the organisation the windows tell so in a box and stay shut.
    void ShowCreateGroupWnd(CPageWnd& panel);
    // The joined groups, to the page on a worker.
    void RequestJoinedGroups(CPageWnd& panel);
    void ShowGroupMemberWnd(CPageWnd& panel, const std::string& groupId);
    void ShowGroupInfoWnd(CPageWnd& panel, const std::string& groupId);
    // Asks, then leaves or dissolves the group.
    void ExitGroup(CPageWnd& panel, const std::string& groupId);
    void DeleteGroup(CPageWnd& panel, const std::string& groupId);
    // The groups whose name holds the keyword, to the page on a worker.
    void SearchGroups(CPageWnd& panel, const std::string& keyword);
    // "false" when the server denies making groups, else "true".
    std::string GetGroupPriv();
    // A box with the page's text, kind and tip type (numbers as text).
    void ShowDialog(CPageWnd& panel, const std::string& text, const std::string& kind, const std::string& tipType);

    // UI thread (posted by the hook): opens the create window with one member.
    void OpenCreateGroupWnd(std::string jid);
    bool GroupIsDelete(const std::string& groupId);
    // Builds the refresh JSON from the list, empties it, posts it to the page.
    void CallJs(const char* function, GroupInfoList* list);
    // Any thread: a ready refresh text to the page; the groups left are
    // forgotten.
    void PostRefresh(const std::string& json);
    std::string GetJoinInGroupInfo();
    std::string GetGroupInfoWithGroupLikeName(const std::string& keyword);
    void SetGroupId(std::string id);
    std::string GetGroupId();
    void SetIsFirstUptOrg(bool flag) { m_firstUptOrg = flag; }
    bool GetIsFirstUptOrg() const { return m_firstUptOrg; }
    // The worker's wait before the joined-groups read (1000 ms).
    static void SetJoinedGroupsWait(int ms);

    // The create-group window's busy mark.
    void MarkCreateFree() { m_createBusy = false; }
    bool CreateBusy() const { return m_createBusy; }

    void HookMsg(const std::string& name, const std::string& text, void* data);
    // Teardown: lets go of the windows, the store, the reader and the client.
    void ReleaseReferences();

private:
    // A box on the panel's own thread, after the page's call has returned.
    void Box(CPageWnd& panel, std::string text, int kind, int tipType);
    // Whether the organisation is loaded; a box tells the user when not.
    bool OrgOrTip(CPageWnd& panel);
    template <class T>
    T Held(T CGroupMainWnd::*member) {
        std::lock_guard<std::mutex> g(m_lock);
        return this->*member;
    }
    // The panel's thread: the question, then the request.
    void AskExitGroup(const std::string& groupId);
    void AskDeleteGroup(CPageWnd& panel, const std::string& groupId);
    void PostToPage(const char* function, const std::string& text);
    std::wstring Text(std::wstring (CGlobalization::*method)() const);
    SELF_TOOLKIT::CAutoPtr<CGroupManage> Groups();
    SELF_TOOLKIT::CAutoPtr<COrgManageGetDB> Reader();

    std::mutex m_lock;  // references, texts and the left groups
    SELF_TOOLKIT::CAutoPtr<CGroupManage> m_groups;
    SELF_TOOLKIT::CAutoPtr<COrgManageGetDB> m_reader;
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_db;
    std::string m_skin;
    std::string m_groupId;
    std::list<std::string> m_leftGroups;
    std::atomic<HWND> m_hFrame{nullptr};
    std::atomic<HWND> m_hPageWnd{nullptr};
    std::atomic<HINSTANCE> m_hInstance{nullptr};
    std::atomic<bool> m_hooksRegistered{false};
    std::atomic<bool> m_firstUptOrg{false};
    std::atomic<bool> m_createBusy{false};
    CMainBus m_main;
    std::atomic<CGlobalization*> m_pGlobalization{nullptr};
    // Window objects the panel holds (after the first login).
    SELF_TOOLKIT::CAutoPtr<CCreateGroupWnd> m_create;          // under m_lock
    SELF_TOOLKIT::CAutoPtr<CUpdateGroupWnd> m_info;            // under m_lock
    SELF_TOOLKIT::CAutoPtr<CUpdateGroupMemberWnd> m_member;    // under m_lock
    SELF_TOOLKIT::CAutoPtr<CUpdateGroupMemberWnd> m_tempMember;  // under m_lock
    CHookSlots m_hooks;  // after what its handlers use
};

// The one groups panel of the process.
CGroupMainWnd* GetGroupMainWnd();

// Factories: the first load makes the object, every load hands it out; the
// unload unregisters its hooks and lets go of it. All return 0.
extern "C" int LoadCreateGroupWndObj(CCreateGroupWnd** out);
extern "C" int UnLoadCreateGroupWndObj();
extern "C" int LoadUpdateGroupMemberObj(CUpdateGroupMemberWnd** out);
extern "C" int UnLoadUpdateGroupMemberWndObj();
extern "C" int LoadUpdateGroupTempMemberObj(CUpdateGroupMemberWnd** out);
extern "C" int UnLoadUpdateGroupTempMemberWndObj();
extern "C" int LoadUpdateGroupWndObj(CUpdateGroupWnd** out);
extern "C" int UnLoadUpdateGroupWndObj();
