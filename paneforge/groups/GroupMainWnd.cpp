// The main panel's group section: group list and search for the page, the
// entry points of the group dialogs, leaving and dissolving a group.
#include <cjson/cJSON.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "GroupWnds.h"
#include "MainPanelWnd.h"
#include "PageJson.h"
#include "TextHelpers.h"
#include "WarnMessage.h"
#include "Wirelink.h"
#include "globalization.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace groupwnd;

namespace {

// Milliseconds that GetJoinInGroupInfo sleeps. Atomic because a worker thread reads it while
// SetJoinedGroupsWait may be changing it.
std::atomic<int> g_joinedWaitMs{1000};

// The close callback is a plain function without a context argument, so it finds the panel through
// GetGroupMainWnd.
void CreateWndClosed() { GetGroupMainWnd()->MarkCreateFree(); }
// The info and member dialogs need a close callback as well, but the panel keeps no busy flag for
// them.
void OtherWndClosed() {}

// The presence of an organisation update time stands for loaded data: an empty value means the
// dialogs that pick people must not open yet.
bool OrganisationLoaded() { return !wirelink_getServerInfo("UPDATE_ORG_TIME").empty(); }

}  // namespace

// Built on the first call, once even if several threads arrive together. It is never deleted, so
// callbacks and posted work that captured the pointer can still use it late in the process.
CGroupMainWnd* GetGroupMainWnd() {
    static auto* panel = new CGroupMainWnd();  // lives for the process
    return panel;
}

CGroupMainWnd::CGroupMainWnd() = default;

void CGroupMainWnd::SetJoinedGroupsWait(int ms) { g_joinedWaitMs = ms; }

// The locals are declared before the lock guard, so after the swaps the mutex is released first
// and the previous objects are let go afterwards. A destructor that runs then cannot block on
// m_lock.
void CGroupMainWnd::SetManageObj(COrgManageGetDB* reader, CGroupManage* groups) {
    CAutoPtr<COrgManageGetDB> r(reader);
    CAutoPtr<CGroupManage> c(groups);
    std::lock_guard<std::mutex> g(m_lock);
    std::swap(m_reader, r);
    std::swap(m_groups, c);
}

// Returns a holder of its own, not a reference to the member: the caller can work without the lock
// while SetManageObj or ReleaseReferences replaces the object.
CAutoPtr<CGroupManage> CGroupMainWnd::Groups() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_groups;
}

CAutoPtr<COrgManageGetDB> CGroupMainWnd::Reader() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_reader;
}

void CGroupMainWnd::SetGroupId(std::string id) {
    std::lock_guard<std::mutex> g(m_lock);
    m_groupId = std::move(id);
}

std::string CGroupMainWnd::GetGroupId() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_groupId;
}

// The caller names the text by member function pointer, so one place handles the missing language
// object: until one is set, the zh_cn texts are used. The result is returned by value and so
// outlives the local fallback.
std::wstring CGroupMainWnd::Text(std::wstring (CGlobalization::*method)() const) {
    CGlobalization* loc = m_pGlobalization.load();
    CLocalization_zh_cn fallback;
    const CGlobalization& texts = loc ? *loc : static_cast<const CGlobalization&>(fallback);
    return (texts.*method)();
}

// ------------------------------------------------------------ login
void CGroupMainWnd::LoginOK(std::string, HINSTANCE instance, std::string skin, COADatabase* db, HWND frame) {
    {
        // Declared before the guard, so the store of an earlier login, which the swap leaves in
        // keep, is released after the mutex is unlocked.
        CAutoPtr<COADatabase> keep(db);
        std::lock_guard<std::mutex> g(m_lock);
        std::swap(m_db, keep);
        m_skin = skin;
    }
    m_hInstance = instance;
    m_hFrame = frame;
    // exchange returns the old value, so only the first login registers the hooks. A second login
    // would otherwise add them again and each message would be handled twice.
    if (!m_hooksRegistered.exchange(true)) {
        for (const char* name : {"norvik:group:query:info", "norvik:group:destroy", "hook_create_group", "norvik:group:exit"})
            m_hooks.Add<&CGroupMainWnd::HookMsg>(name, this);
    }
    MarkCreateFree();
    CAutoPtr<CGroupManage> groups = Groups();
    CAutoPtr<COrgManageGetDB> reader = Reader();
    if (groups) groups->SetGlobalization(m_pGlobalization.load());

    CAutoPtr<CCreateGroupWnd> create;
    CAutoPtr<CUpdateGroupWnd> info;
    CAutoPtr<CUpdateGroupMemberWnd> member, tempMember;
    {
        // Only the pointers are copied under the lock. The dialog calls below run without it,
        // because m_lock is not recursive and a dialog calling back into Groups() or Reader()
        // would hang.
        std::lock_guard<std::mutex> g(m_lock);
        create = m_create;
        info = m_info;
        member = m_member;
        tempMember = m_tempMember;
    }
    // The first login loads the create dialog and makes its window; later logins find it in
    // m_create and only give it the new store and skin. Init comes before MyCreate in the first
    // case.
    if (!create) {
        CCreateGroupWnd* raw = nullptr;
        LoadCreateGroupWndObj(&raw);
        create = raw;
        if (create) {
            create->Init(frame, db, skin);
            create->MyCreate(instance, &CreateWndClosed);
        }
    } else {
        create->Init(frame, db, skin);
    }
    // Done on each login, for a new and a kept dialog alike, since the reader and group client may
    // have been replaced in between.
    if (create) create->SetManageObj(reader.get(), groups.get());

    // Same split as above: a new info dialog gets its full set-up, a kept one only has its store
    // renewed.
    if (!info) {
        CUpdateGroupWnd* raw = nullptr;
        LoadUpdateGroupWndObj(&raw);
        info = raw;
        if (info) {
            info->SetGroupManageObj(groups.get());
            info->Init(instance, nullptr);
            info->SetDBObj(db, &OtherWndClosed);
            info->SetSkin(skin);
            info->SetGlobalization(m_pGlobalization.load());
        }
    } else {
        info->RenewStore(db);
    }

    // Shared set-up of the two member editors, which differ only in their load function. fresh is
    // noted before loading, because afterwards held is set in both cases and could no longer tell
    // a new window from a kept one.
    auto editor = [&](CAutoPtr<CUpdateGroupMemberWnd>& held, int (*load)(CUpdateGroupMemberWnd**)) {
        bool fresh = !held;
        if (fresh) {
            CUpdateGroupMemberWnd* raw = nullptr;
            load(&raw);
            held = raw;
        }
        if (!held) return;
        held->SetManageObj(reader.get(), groups.get());
        held->Init(db, skin);
        // The window is made once, after the objects and the store are in place; an editor kept
        // from an earlier login already has its window.
        if (fresh) held->MyCreate(&OtherWndClosed);
    };
    editor(member, &LoadUpdateGroupMemberObj);
    editor(tempMember, &LoadUpdateGroupTempMemberObj);

    // The results are published together at the end. If a load function gave nothing, the member
    // stays empty, and the next login tries that dialog again.
    std::lock_guard<std::mutex> g(m_lock);
    m_create = create;
    m_info = info;
    m_member = member;
    m_tempMember = tempMember;
}

// Ends the session but keeps the dialogs: their members stay set, so the next LoginOK reuses the
// windows. The panel's share of the store is given up before the dialogs are told to log out.
void CGroupMainWnd::Logout() {
    CAutoPtr<COADatabase> old;
    CAutoPtr<CCreateGroupWnd> create;
    CAutoPtr<CUpdateGroupWnd> info;
    CAutoPtr<CUpdateGroupMemberWnd> member, tempMember;
    {
        std::lock_guard<std::mutex> g(m_lock);
        std::swap(old, m_db);
        create = m_create;
        info = m_info;
        member = m_member;
        tempMember = m_tempMember;
    }
    // Let go here and not at the end of the scope, so the panel no longer holds the store while
    // the dialogs log out, and outside m_lock.
    old = CAutoPtr<COADatabase>();
    if (create) create->Logout();
    if (member) member->Logout();
    if (tempMember) tempMember->Logout();
    if (info) info->Logout();
}

// Empties the held objects, dialogs included, unlike Logout. The locals stand before the guard, so
// the destructors run after the unlock, in reverse order of declaration: the editors first, the
// store last.
void CGroupMainWnd::ReleaseReferences() {
    CAutoPtr<COADatabase> db;
    CAutoPtr<CGroupManage> groups;
    CAutoPtr<COrgManageGetDB> reader;
    CAutoPtr<CCreateGroupWnd> create;
    CAutoPtr<CUpdateGroupWnd> info;
    CAutoPtr<CUpdateGroupMemberWnd> member, tempMember;
    std::lock_guard<std::mutex> g(m_lock);
    std::swap(db, m_db);
    std::swap(groups, m_groups);
    std::swap(reader, m_reader);
    std::swap(create, m_create);
    std::swap(info, m_info);
    std::swap(member, m_member);
    std::swap(tempMember, m_tempMember);
    m_leftGroups.clear();
}

// ------------------------------------------------------------ hooks
void CGroupMainWnd::HookMsg(const std::string& name, const std::string& text, void* data) {
    if ((name == "norvik:group:destroy" || name == "norvik:group:exit") && text == "error") {
        // Refused: the user is still in the group, its chat opens again.
        const std::string id = data ? static_cast<const char*>(data) : "";
        std::lock_guard<std::mutex> g(m_lock);
        // remove drops every entry with this id, so a group that was asked about twice does not
        // stay marked as left by GroupIsDelete.
        m_leftGroups.remove(id);
        return;
    }
    // For this hook data points to a GroupInfoList. CallJs empties that list, so the sender must
    // not expect its entries afterwards.
    if (name == "norvik:group:query:info") {
        CallJs("JyObject_refreshGroup", static_cast<GroupInfoList*>(data));
    } else if (name == "norvik:group:destroy") {
        // Posted: this thread holds the group client's reply lock.
        std::lock_guard<std::mutex> g(m_lock);
        for (CGroupDialogBase* wnd : std::initializer_list<CGroupDialogBase*>{m_info.get(), m_member.get(),
                                                                               m_tempMember.get()})
            if (wnd) wnd->PostHide();
    } else if (name == "hook_create_group") {
        // Its alert is modal: the work belongs to the UI thread.
        CAutoPtr<CCreateGroupWnd> create;
        {
            std::lock_guard<std::mutex> g(m_lock);
            create = m_create;
        }
        // For this hook data is the jid of the first member, or null; null becomes an empty text.
        const char* jid = static_cast<const char*>(data);
        if (create) create->PostOpenWithMember(jid ? jid : "");
    }
}

// Opens the create dialog with an optional first member. Without organisation data it only shows a
// tip, and that check comes before the busy flag is taken, so a refused attempt does not block the
// next one.
void CGroupMainWnd::OpenCreateGroupWnd(std::string jid) {
    if (!OrganisationLoaded()) {
        CWarnMessage::CreateWarnMessge(m_hInstance, m_hPageWnd,
                                       AnsiToUtf8(WideToUtf8(Text(&CGlobalization::CGroupMainWnd_OpenCreateGroupWnd_1))),
                                       1, 2);
        return;
    }
    // Test and set in one step: of two calls at the same moment one reads false and goes on, the
    // other reads true and returns. A separate read and write could let both through.
    if (m_createBusy.exchange(true)) return;
    CAutoPtr<CCreateGroupWnd> create;
    {
        std::lock_guard<std::mutex> g(m_lock);
        create = m_create;
    }
    if (!create) return;
    // The member is added before the window is opened, so the dialog comes up with it already
    // chosen.
    if (!jid.empty()) create->AddGroupMember(jid, false);
    create->PostOpen();
}

// ------------------------------------------------------------ leave, dissolve
void CGroupMainWnd::AskExitGroup(const std::string& id) {
    int answer = CWarnMessage::CreateWarnMessge(m_hInstance, m_hPageWnd,
                                                AnsiToUtf8(WideToUtf8(Text(&CGlobalization::CGroupMainWnd_ExitGroup_1))),
                                                2, 2);
    // Answer 0 is the only one that goes on; any other leaves the group untouched and sends
    // nothing.
    if (answer != 0) return;
    {
        // Noted before the request leaves, so a quick "error" answer in HookMsg finds the entry it
        // has to remove. The lock is taken only after the modal question, which may stay open for
        // long.
        std::lock_guard<std::mutex> g(m_lock);
        m_leftGroups.push_back(id);
    }
    if (CAutoPtr<CGroupManage> groups = Groups()) groups->SendQuitGroupRequest(NextSerialString(), id);
}

// Same steps as AskExitGroup, but the request is sent from a worker of the panel. The id is
// captured by value, since the caller's string may be gone when the worker runs.
void CGroupMainWnd::AskDeleteGroup(CPageWnd& panel, const std::string& id) {
    int answer = CWarnMessage::CreateWarnMessge(
        m_hInstance, m_hPageWnd, AnsiToUtf8(WideToUtf8(Text(&CGlobalization::CGroupMainWnd_DeleteGroup_1))), 2, 2);
    if (answer != 0) return;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_leftGroups.push_back(id);
    }
    panel.RunOnWorker("deleteGroup", [this, id] {
        if (CAutoPtr<CGroupManage> groups = Groups()) groups->SendDeleteGroupRequest(NextSerialString(), id);
    });
}

// Tells whether the user has confirmed leaving or dissolving this group. An entry lasts until the
// request is refused or the next JyObject_refreshGroup clears them all. The comparison is exact,
// so the id must be written as it was on leaving.
bool CGroupMainWnd::GroupIsDelete(const std::string& groupId) {
    std::lock_guard<std::mutex> g(m_lock);
    for (const std::string& id : m_leftGroups)
        if (id == groupId) return true;
    return false;
}

// ------------------------------------------------------------ page
void CGroupMainWnd::PostToPage(const char* function, const std::string& text) {
    // The panel's page, through its table.
    if (CAutoPtr<CMainPanelWndDLL> panel = GetMainPanelObj()) panel->PostToPage(function, text);
}

// Turns a group list into the page's JSON and empties the list. A null list or function posts
// nothing at all, while an empty list still posts an empty MSG array.
void CGroupMainWnd::CallJs(const char* function, GroupInfoList* list) {
    if (!list || !function) return;
    // A refresh brings the page up to date, so the marks of left groups have done their work.
    // Other page functions leave them alone.
    if (std::string(function) == "JyObject_refreshGroup") {
        std::lock_guard<std::mutex> g(m_lock);
        m_leftGroups.clear();
    }
    cJSON* items = cJSON_CreateArray();
    for (const CAutoPtr<CGroupInfo>& group : *list) {
        if (!group) continue;
        cJSON* o = cJSON_CreateObject();
        JsonAddText(o, "group", group->groupID);
        JsonAddText(o, "groupName", group->name);
        JsonAddText(o, "groupMood", group->mood);
        // Only exactly "no" makes the page delete the entry: use "no" gives "delete", while "yes"
        // or an empty text gives "update".
        JsonAddText(o, "optionType", group->use == "no" ? "delete" : "update");
        JsonAddText(o, "groupphoto", group->ext2);
        // Whose group it is: a group new to the page is offered to its
        // creator for dissolving, as the joined-groups list does.
        JsonAddText(o, "groupNick", group->creator);
        cJSON_AddItemToArray(items, o);
    }
    // The entries are released once their texts are in the JSON; a sender that reuses the list
    // starts from an empty one.
    list->clear();
    cJSON* root = cJSON_CreateObject();
    // root owns the array from here on, so only root is handed to PrintAndDelete and items must
    // not be freed separately.
    cJSON_AddItemToObject(root, "MSG", items);
    PostToPage(function, PrintAndDelete(root));
}

// For a caller that already has the JSON. It must clear the left groups itself, because this way
// does not pass through CallJs.
void CGroupMainWnd::PostRefresh(const std::string& json) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_leftGroups.clear();
    }
    PostToPage("JyObject_refreshGroup", json);
}

// Builds the list of groups in which the user is a full member. It sleeps on the calling thread,
// one second by default, so RequestJoinedGroups runs it on a worker. A missing client or store
// gives fewer checks or an empty list, never a failure.
std::string CGroupMainWnd::GetJoinInGroupInfo() {
    GroupInfoList groups;
    // "false" keeps this a local read; no query goes to the server.
    if (CAutoPtr<CGroupManage> client = Groups()) client->GetAllPrivateGroup("false", groups);
    std::this_thread::sleep_for(std::chrono::milliseconds(g_joinedWaitMs.load()));
    std::list<std::string> temporary;
    CAutoPtr<COADatabase> db;
    {
        std::lock_guard<std::mutex> g(m_lock);
        db = m_db;
    }
    if (db) db->selectGroupIdsWithGroupTempMember(temporary, wirelink_getJid());
    cJSON* items = cJSON_CreateArray();
    for (const CAutoPtr<CGroupInfo>& group : groups) {
        if (!group) continue;
        bool temp = false;
        // With groups A, B and C and temporary ids holding B, temp turns true for B only, and the
        // page gets A and C. Without a store no ids are known and no group is left out.
        for (const std::string& id : temporary) temp = temp || id == group->groupID;
        if (temp) continue;  // only a temporary member there
        cJSON* o = cJSON_CreateObject();
        JsonAddText(o, "groupID", group->groupID);
        JsonAddText(o, "name", group->name);
        JsonAddText(o, "photo", group->ext2);
        JsonAddText(o, "mood", group->mood);
        JsonAddText(o, "groupNick", group->creator);
        cJSON_AddItemToArray(items, o);
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddItemToObject(root, "MSG", items);
    return PrintAndDelete(root);
}

// Searches the store by name and wraps the hits with the keyword, so the page can tell which
// search a result belongs to. With no client or no hit, dataList is an empty array and the page
// still gets its answer.
std::string CGroupMainWnd::GetGroupInfoWithGroupLikeName(const std::string& keyword) {
    GroupInfoList groups;
    if (CAutoPtr<CGroupManage> client = Groups()) client->GetGroupInfoWithGroupLikeName(groups, keyword);
    cJSON* list = cJSON_CreateArray();
    for (const CAutoPtr<CGroupInfo>& group : groups) {
        if (!group) continue;
        cJSON* o = cJSON_CreateObject();
        JsonAddText(o, "id", group->groupID);
        JsonAddText(o, "name", group->name);
        JsonAddText(o, "photo", group->ext2);
        // Group hits have no value for these keys; they are sent as empty text so that they are
        // present in each row.
        for (const char* key : {"accountName", "datetime", "messageLink", "messagetype"}) JsonAddText(o, key, "");
        cJSON_AddItemToArray(list, o);
    }
    cJSON* msg = cJSON_CreateObject();
    JsonAddText(msg, "type", "group");
    JsonAddText(msg, "searchtext", keyword);
    cJSON_AddItemToObject(msg, "dataList", list);
    return PrintAndDelete(MakeMsgObject(msg));
}

// ------------------------------------------------------------ page operations
void CGroupMainWnd::Box(CPageWnd& panel, std::string text, int kind, int tipType) {
    // On the panel's own thread, after the page's call has returned.
    panel.PostToWindow([this, &panel, text = std::move(text), kind, tipType] {
        // Runs later on the panel's thread, so text was moved into the lambda, while panel is held
        // by reference and must still exist then.
        CWarnMessage::CreateWarnMessge(m_hInstance, panel.m_hWnd, AnsiToUtf8(text), kind, tipType);
    });
}

// Common gate of the page operations that open a dialog: false means the tip is already on its way
// and the caller just returns.
bool CGroupMainWnd::OrgOrTip(CPageWnd& panel) {
    if (OrganisationLoaded()) return true;
    Box(panel, WideToUtf8(Text(&CGlobalization::CGroupMainWnd_OpenCreateGroupWnd_1)), 1, 2);
    return false;
}

// Page entry for the create dialog. It hands over the current store, skin and client objects on
// each opening, not just at login, and tells the page to start loading before the window is asked
// to open.
void CGroupMainWnd::ShowCreateGroupWnd(CPageWnd& panel) {
    if (!OrgOrTip(panel)) return;
    CAutoPtr<CCreateGroupWnd> create = Held(&CGroupMainWnd::m_create);
    if (!create) return;
    CAutoPtr<COADatabase> db = Held(&CGroupMainWnd::m_db);
    create->Init(m_hFrame, db.get(), Held(&CGroupMainWnd::m_skin));
    create->SetManageObj(Reader().get(), Groups().get());
    create->PostToPage("JyDialogObj_loadDataStart");
    // Moved and shown by its own thread.
    create->PostOpen();
    m_createBusy = true;
}

// The page's call returns at once; the list follows through JyObject_GetJoinInGroupInfoResult when
// the worker has finished its wait.
void CGroupMainWnd::RequestJoinedGroups(CPageWnd& panel) {
    panel.RunOnWorker("getJoinInGroupInfo",
                      [this] { PostToPage("JyObject_GetJoinInGroupInfoResult", GetJoinInGroupInfo()); });
}

void CGroupMainWnd::ShowGroupMemberWnd(CPageWnd& panel, const std::string& groupId) {
    if (!OrgOrTip(panel)) return;
    if (CAutoPtr<CUpdateGroupMemberWnd> member = Held(&CGroupMainWnd::m_member)) member->PostLoadGroup(groupId);
}

// One info dialog serves all groups. The page is told to reload and the new id is set before the
// window opens, so the dialog has changed over from the previous group by then.
void CGroupMainWnd::ShowGroupInfoWnd(CPageWnd& panel, const std::string& groupId) {
    if (!OrgOrTip(panel)) return;
    if (CAutoPtr<CUpdateGroupWnd> info = Held(&CGroupMainWnd::m_info)) {
        info->PostToPage("JyDialogObj_reload");
        info->SetGroupID(groupId);
        info->PostOpen();
    }
}

void CGroupMainWnd::ExitGroup(CPageWnd& panel, const std::string& groupId) {
    // Its question is modal: asked on the panel's thread.
    panel.PostToWindow([this, groupId] { AskExitGroup(groupId); });
}

// panel is captured by reference because the answer needs it again to start the worker; it must
// outlive the posted question. groupId is copied.
void CGroupMainWnd::DeleteGroup(CPageWnd& panel, const std::string& groupId) {
    panel.PostToWindow([this, &panel, groupId] { AskDeleteGroup(panel, groupId); });
}

// The store search runs on a worker, so a slow one does not hold up the page. The keyword is
// copied into the lambda for that reason.
void CGroupMainWnd::SearchGroups(CPageWnd& panel, const std::string& keyword) {
    panel.RunOnWorker("selectLikeGroup", [this, keyword] {
        PostToPage("JyObject_setSearchResult", GetGroupInfoWithGroupLikeName(keyword));
    });
}

// Only exactly "0" takes the right away. A missing setting, which reads as empty text, or any
// other value gives "true".
std::string CGroupMainWnd::GetGroupPriv() { return wirelink_getServerInfo("group_power") == "0" ? "false" : "true"; }

// The page passes numbers as text. atoi gives 0 for text that is not a number, so "2" becomes 2
// and "abc" becomes 0.
void CGroupMainWnd::ShowDialog(CPageWnd& panel, const std::string& text, const std::string& kind,
                               const std::string& tipType) {
    // The box is work posted to the panel's thread: the page's call never waits.
    Box(panel, text, std::atoi(kind.c_str()), std::atoi(tipType.c_str()));
}
