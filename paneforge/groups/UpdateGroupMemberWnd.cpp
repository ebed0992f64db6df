// The member editors: the group's members to the page, additions and
// removals (and dissolving) through the group client, the 15 s answer timer.
#include <cjson/cJSON.h>

#include "GroupWnds.h"
#include "PageJson.h"
#include "TextHelpers.h"
#include "Wirelink.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace groupwnd;

CAutoPtr<CSelfInfo> GroupOwnProfile(COADatabase* db, bool mainOnly);

namespace {

// The `user` pointer is the `this` that the constructor gives to m_hooks.Add, so the hooks must be
// unregistered before the window's fields go. For hook_system_relogin and mod_group_priv the data
// is replaced by null and not read as text; HookMsg reads it for the other hooks as a group id.
int UpdateGroupMemberWndHookCallback(void* user, std::string name, std::string text, void* data) {
    if (auto* wnd = static_cast<CUpdateGroupMemberWnd*>(user))
        wnd->HookMsg(name, text, name == "hook_system_relogin" || name == "mod_group_priv" ? nullptr
                                                                                            : static_cast<const char*>(data));
    return 0;
}

// Turns the name of a refused request into the word the page expects. Everything except add and
// remove becomes "dissolve", which holds because HookMsg has already sorted out the other hooks,
// so that norvik:group:destroy is the one name left. A new request hook needs its own line here.
const char* RequestWord(const std::string& ns) {
    if (ns == "norvik:group:add") return "add";
    if (ns == "norvik:group:remove") return "remove";
    return "dissolve";
}

}  // namespace

// One table is built on the first call and shared by all editors, so the handlers take the window
// as an argument instead of capturing one. The first list holds what the page may call, the second
// what the window calls in the page; a payload's keys there must match the JSON built further
// down.
const CPageOps& CUpdateGroupMemberWnd::PageTable() {
    using W = CUpdateGroupMemberWnd;
    static const TPageOps<W> ops(
        {"CUpdateGroupMemberWnd", "creat_new_group.html", "JYCCALL", PageAnswer()},
        JoinRows<W>({
            WindowRows<W>(),
            DirectoryRows<W>(),
            {
                {"loadComplete", "", PageRun::Now,
                 [](W& w, const PageArgs&) { w.CallJsFunction_loadDataStart(); return PageAnswer(); }},
                // The editor shows once its page has the members.
                {"wndShow", "", PageRun::Now, [](W& w, const PageArgs&) { w.PostShow(); return PageAnswer(); }},

                // ---- the group: its id, then the added and the removed JIDs
                // Each request is ended by its answer, a refusal or the 15 s
                // time-out, whose timer starts first (an answer's kill then
                // always comes after it).
                {"updateGroupMemberInfo", "ttt", PageRun::Now,
                 [](W& w, const PageArgs& a) {
                     w.SetFrameTimer(kTimerUpdate, kUpdateTimeoutMs);
                     w.UpdateGroupMemberInfo(nullptr, a.Text(0), a.Text(1), a.Text(2));
                     return PageAnswer();
                 }},
                {"updateTempGroupMemberInfo", "ttt", PageRun::Now,
                 [](W& w, const PageArgs& a) {
                     // Same work as updateGroupMemberInfo: whether the records are marked as
                     // temporary depends on IsTemp() of the window, not on which of the two names
                     // the page calls.
                     w.SetFrameTimer(kTimerUpdate, kUpdateTimeoutMs);
                     w.UpdateGroupMemberInfo(nullptr, a.Text(0), a.Text(1), a.Text(2));
                     return PageAnswer();
                 }},
                {"dissolveGroup", "t", PageRun::Now,
                 [](W& w, const PageArgs& a) {
                     w.SetFrameTimer(kTimerUpdate, kUpdateTimeoutMs);
                     w.DissolveGroup(a.Text(0));
                     return PageAnswer();
                 }},
                // The bus copies what it keeps: the text lives for the call.
                {"hasTempGroupMember", "t", PageRun::Now,
                 [](W& w, const PageArgs& a) {
                     w.CallMain("group_has_temp_member", const_cast<char*>(a.Text(0).c_str()));
                     return PageAnswer();
                 }},
            },
        }),
        {
            {"JyDialogObj_loadDataStart", PagePayload::Msg, "groupid"},
            // Beside MSG: TEMP ("1" for the temporary editor) and RENEWED ("1"
            // for a list sent again while the editor shows it).
            {"JyDialogObj_setGroupMemberInfo", PagePayload::MsgBeside,
             "groupID,groupName,itemID,groupMembersInfo[groupID,memberID,memberName,isTemp],creator", nullptr,
             "TEMP,RENEWED?"},
            {"JyDialogObj_setRequestResult", PagePayload::Msg, "groupID,request,result"},
            {"JyObject_setTimeout", PagePayload::None},
            {"JyObject_setGroupStatus", PagePayload::Msg, "msgType"},
        });
    return ops;
}

// m_self starts as an empty profile, so OwnJid and GetUnitId give empty texts until SetGroupID has
// read the real one.
CUpdateGroupMemberWnd::CUpdateGroupMemberWnd() : CGroupDialogBase(PageTable()), m_self(new CSelfInfo()) {
    for (const char* name : {"norvik:group:remove", "norvik:group:add", "norvik:group:destroy", "hook_system_relogin",
                             "mod_group_priv", "norvik:group:query:member"})
        m_hooks.Add(name, &UpdateGroupMemberWndHookCallback, this);
}

// Sorts a hook into three cases, and the order counts. A member list change comes first, because
// it must neither stop the timer nor hide the editor. Then come refusals, and what is left ends
// the update. For example, "norvik:group:add" with text "error" and data "g7", while g7 is the
// group here, posts request "add" with result "error" and leaves the editor open; with another
// text it stops the timer and hides the editor.
void CUpdateGroupMemberWnd::HookMsg(const std::string& name, const std::string& text, const char* data) {
    HWND frame = m_hWnd;
    if (!frame) return;
    // The timer belongs to the frame's thread: SetFrameTimer posts its kill.
    if (name == "norvik:group:query:member") {
        // The members of the group shown changed (someone left, or the
        // answer to the editor's own refresh): its list again, as stored.
        const std::string groupId = data ? data : "";
        // The test for an empty id is needed because an editor without a group has an empty id too
        // and the two would match. A hidden editor can skip the news, since LoadGroup sends the
        // whole list again.
        if (groupId.empty() || groupId != GetGroupID() || !IsWindowVisible(frame)) return;
        // Asked without refresh: the answer to a refresh raises this same hook, so asking for
        // another one here would go round in a loop.
        PostToPage("JyDialogObj_setGroupMemberInfo", MemberListJson(groupId, false, true));
        return;
    }
    // These two hooks are not answers to a request, so the text "error" has no meaning for them
    // and they go on to the common end below.
    if (text == "error" && name != "mod_group_priv" && name != "hook_system_relogin") {
        // A request of this client was refused: the editor that asked for
        // this group says so at once instead of waiting for its time-out.
        const std::string groupId = data ? data : "";
        if (groupId.empty() || groupId != GetGroupID()) return;
        // An interval of 0 stops the timer; otherwise the page would hear of a time-out after it
        // has already been told of the refusal.
        SetFrameTimer(kTimerUpdate, 0);
        cJSON* o = cJSON_CreateObject();
        JsonAddText(o, "groupID", groupId);
        JsonAddText(o, "request", RequestWord(name));
        JsonAddText(o, "result", "error");
        PostToPage("JyDialogObj_setRequestResult", PrintAndDelete(MakeMsgList(o)));
        return;
    }
    SetFrameTimer(kTimerUpdate, 0);
    // A change of rights is passed to the page and the editor stays open; the other hooks that get
    // here hide it.
    if (name == "mod_group_priv")
        PostGroupStatus();
    else
        PostHide();
}

// No hook may reach the fields that go first.
CUpdateGroupMemberWnd::~CUpdateGroupMemberWnd() { UnregisterHooks(); }

void CUpdateGroupMemberWnd::Init(COADatabase* db, std::string skin) {
    SetStoreRef(db);
    SetSkin(std::move(skin));
}

// The swaps leave the former objects in the two locals. The guard is declared last and so goes
// first, which means the former objects are let go of after the lock is open. Keep this order of
// declarations, or their destructors could run inside the lock.
void CUpdateGroupMemberWnd::SetManageObj(COrgManageGetDB* reader, CGroupManage* groups) {
    CAutoPtr<COrgManageGetDB> r(reader);
    CAutoPtr<CGroupManage> c(groups);
    std::lock_guard<std::mutex> g(m_lock);
    std::swap(m_reader, r);
    std::swap(m_groups, c);
}

void CUpdateGroupMemberWnd::MyCreate(GroupWndCloseNotify notify) {
    SetCloseNotify(notify);
    CreateNativeWnd();
}

// Takes m_lock, which is not recursive, so it must not be called with the lock held. This is why
// the methods below close their locked block before they ask for the own JID.
std::string CUpdateGroupMemberWnd::OwnJid() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_self ? m_self->jid : std::string();
}

std::string CUpdateGroupMemberWnd::GetGroupID() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_groupId;
}

// The profile is read from the store before the lock is taken, so readers of the id do not wait
// for the database. Id and profile are then changed together.
void CUpdateGroupMemberWnd::SetGroupID(std::string groupId) {
    CAutoPtr<CSelfInfo> main = GroupOwnProfile(Store().get(), true);
    if (!main) main = new CSelfInfo();  // no "Main" row: empty ids
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_groupId = groupId;
        m_self = main;
    }
    // The lock has to be open again here, as both calls take it. The page is told the group id
    // first and gets the members after it; an empty id sends no list.
    if (m_hWnd) CallJsFunction_loadDataStart();
    if (!groupId.empty()) CallJsAsSetGroupMemberInfoFunction(groupId);
}

// Also run by the page's loadComplete, so a page that finishes loading after SetGroupID still
// learns which group it is for.
void CUpdateGroupMemberWnd::CallJsFunction_loadDataStart() {
    cJSON* o = cJSON_CreateObject();
    JsonAddText(o, "groupid", GetGroupID());
    PostToPage("JyDialogObj_loadDataStart", PrintAndDelete(MakeMsgList(o)));
}

// Builds the whole editor message: one item with the group's data and its members, and the flags
// beside it. `refresh` goes to the group client as the text "true" or "false"; `renewed` just adds
// a flag for the page. Without a group client or a stored group the message is still complete,
// with an empty member list or empty group name and creator.
std::string CUpdateGroupMemberWnd::MemberListJson(const std::string& groupId, bool refresh, bool renewed) {
    CAutoPtr<CGroupManage> groups;
    {
        // The counted copy keeps the group client alive after the lock is left, even if
        // SetManageObj replaces it meanwhile. The request methods below do the same.
        std::lock_guard<std::mutex> g(m_lock);
        groups = m_groups;
    }
    CAutoPtr<COADatabase> db = Store();
    const char* ask = refresh ? "true" : "false";
    CAutoPtr<CGroupInfo> group = groups ? groups->GetGroupWithGroupID(ask, groupId) : CAutoPtr<CGroupInfo>();
    GroupMemberInfoList members;
    if (groups) groups->GetGroupMemberInfo(ask, members, groupId);

    cJSON* list = cJSON_CreateArray();
    for (const CAutoPtr<CGroupMemberInfo>& m : members) {
        if (!m) continue;
        // The name is looked for in three places: the group's own record, the stored member row
        // with the same JID, and last the JID. A member "u5" with no name in either record is
        // therefore listed as "u5", and the page gets no blank entry unless the JID is empty as
        // well.
        std::string name = m->name;
        if (name.empty() && db)
            if (CAutoPtr<CMemberInfo> row = db->selectMemberFistInfoWithJid(m->jid)) name = row->name;
        if (name.empty()) name = m->jid;  // nobody knows a name: the JID
        cJSON* o = cJSON_CreateObject();
        JsonAddText(o, "groupID", m->groupID);
        JsonAddText(o, "memberID", m->jid);
        JsonAddText(o, "memberName", name);
        // ext1 carries the temporary mark, the same "1" that UpdateGroupMemberInfo writes. An
        // empty mark is sent as "0", so the page has a value to test.
        JsonAddText(o, "isTemp", m->ext1.empty() ? "0" : m->ext1);
        cJSON_AddItemToArray(list, o);
    }
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "groupID", groupId);
    JsonAddText(item, "groupName", group ? group->name : "");
    JsonAddText(item, "itemID", OwnJid());
    cJSON_AddItemToObject(item, "groupMembersInfo", list);
    // Only the creator may dissolve a group: the page offers it to him alone.
    JsonAddText(item, "creator", group ? group->creator : "");
    cJSON* root = MakeMsgList(item);
    // Added to the root and not to the item, because the page's table declares TEMP and RENEWED as
    // keys beside MSG.
    JsonAddText(root, "TEMP", IsTemp() ? "1" : "0");
    if (renewed) JsonAddText(root, "RENEWED", "1");
    return PrintAndDelete(root);
}

void CUpdateGroupMemberWnd::CallJsAsSetGroupMemberInfoFunction(const std::string& groupId) {
    PostToPage("JyDialogObj_setGroupMemberInfo", MemberListJson(groupId));
}

// Gives the page the user's own ids and name together with groupNum, "300" for a temporary group
// and "200" otherwise. All keys are present even without a profile.
std::string CUpdateGroupMemberWnd::GetUnitId() {
    cJSON* o = cJSON_CreateObject();
    {
        std::lock_guard<std::mutex> g(m_lock);
        JsonAddText(o, "unitid", m_self ? m_self->orgAccountid : "");
        JsonAddText(o, "itemid", m_self ? m_self->jid : "");
        JsonAddText(o, "name", m_self ? m_self->name : "");
    }
    JsonAddText(o, "groupNum", IsTemp() ? "300" : "200");
    return PrintAndDelete(MakeMsgList(o));
}

// The caller gets a counted copy and can go on using it after SetManageObj has put another reader
// in place.
CAutoPtr<COrgManageGetDB> CUpdateGroupMemberWnd::Reader() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_reader;
}

// The first parameter is not used. Additions and removals go out as two separate requests, each
// with its own serial and answered through its own hook.
void CUpdateGroupMemberWnd::UpdateGroupMemberInfo(void*, std::string groupId, std::string added,
                                                  std::string removed) {
    CAutoPtr<CGroupManage> groups;
    {
        std::lock_guard<std::mutex> g(m_lock);
        groups = m_groups;
    }
    // Nothing is sent without a group client. The timer was started before this call, so a visible
    // editor still gets its notice when the time is up.
    if (!groups) return;
    // Makes one record for each JID in the page's text. Just the JID is filled in, plus ext1 "1"
    // in a temporary editor; the group is named in the request and not in the records.
    auto records = [&](const std::string& text) {
        GroupMemberInfoList list;
        for (const std::string& jid : SplitMemberText(text)) {
            CAutoPtr<CGroupMemberInfo> m = new CGroupMemberInfo();
            m->jid = jid;
            if (IsTemp()) m->ext1 = "1";
            list.push_back(m);
        }
        return list;
    };
    std::string own = OwnJid();
    GroupMemberInfoList add = records(added);
    // An empty list sends no request, so an edit that only removes members does not raise an empty
    // addition.
    if (!add.empty()) groups->SendDragInGroupRequest(NextSerialString(), own, groupId, add);
    GroupMemberInfoList remove = records(removed);
    if (!remove.empty()) groups->SendShotOffGroupRequest(NextSerialString(), own, groupId, remove);
}

// The answer comes back as norvik:group:destroy: HookMsg hides the editor, or reports "dissolve"
// as refused. Without a group client the timer is what ends the request.
void CUpdateGroupMemberWnd::DissolveGroup(std::string groupId) {
    CAutoPtr<CGroupManage> groups;
    {
        std::lock_guard<std::mutex> g(m_lock);
        groups = m_groups;
    }
    if (groups) groups->SendDissolveGroupRequest(NextSerialString(), OwnJid(), groupId);
}

void CUpdateGroupMemberWnd::Exit() { PostHide(); }

void CUpdateGroupMemberWnd::LoadGroup(const std::string& groupId) {
    SetGroupID(groupId);
    PlaceAtOpening(kCreateWidth, kCreateHeight);  // shown when the page asks
}

// The work is posted to the window, so the id moves into the closure and does not depend on the
// caller's string. The temporary mark has to be set before LoadGroup, because the member list
// built there already carries TEMP.
void CUpdateGroupMemberWnd::PostLoadGroup(std::string groupId, bool temporary) {
    PostToWindow([this, id = std::move(groupId), temporary] {
        if (temporary) SetIsTemp();
        LoadGroup(id);
    });
}

// WM_TIMER comes again at every interval until the timer is killed, hence the kill before the
// notice. Timer messages end here whatever their id, so a timer added to the base class would not
// be heard in this window.
LRESULT CUpdateGroupMemberWnd::OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_TIMER:
            if (UINT_PTR(wParam) == kTimerUpdate) {
                // One notice per update; an editor already closed (its
                // group dissolved, the answer on its way) has none to give.
                KillTimer(hwnd, kTimerUpdate);
                if (IsWindowVisible(hwnd)) PostToPage("JyObject_setTimeout");
            }
            return 1;
        default:
            return CGroupDialogBase::OnWindowMessage(hwnd, msg, wParam, lParam);
    }
}

// WM_CLOSE ends here with CloseWnd and is not passed on to the base class.
LRESULT CUpdateGroupMemberWnd::MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CLOSE) {
        CloseWnd();
        return 0;
    }
    return CGroupDialogBase::MyWebProc(hwnd, msg, wParam, lParam);
}
