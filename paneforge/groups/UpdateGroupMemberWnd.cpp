// The member editors: the group's members to the page, additions and
// removals (and dissolving) through the group client, the 15 s answer timer.
#include <cjson/cJSON.h>

#include <functional>
#include <map>

#include "GroupWnds.h"
#include "PageJson.h"
#include "TextHelpers.h"
#include "Wirelink.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace groupwnd;

std::string GroupMemberSearchJson(COADatabase* db, const std::string& keyword);
CAutoPtr<CSelfInfo> GroupOwnProfile(COADatabase* db, bool mainOnly);

namespace {

int UpdateGroupMemberWndHookCallback(void* user, std::string name, std::string text, void* data) {
    if (auto* wnd = static_cast<CUpdateGroupMemberWnd*>(user))
        wnd->HookMsg(name, text, name == "hook_system_relogin" || name == "mod_group_priv" ? nullptr
                                                                                            : static_cast<const char*>(data));
    return 0;
}

const char* RequestWord(const std::string& ns) {
    if (ns == "norvik:group:add") return "add";
    if (ns == "norvik:group:remove") return "remove";
    return "dissolve";
}

}  // namespace

CUpdateGroupMemberWnd::CUpdateGroupMemberWnd() : m_self(new CSelfInfo()) {
    for (const char* name : {"norvik:group:remove", "norvik:group:add", "norvik:group:destroy", "hook_system_relogin",
                             "mod_group_priv", "norvik:group:query:member"})
        RegisterHook(name, &UpdateGroupMemberWndHookCallback);
}

void CUpdateGroupMemberWnd::HookMsg(const std::string& name, const std::string& text, const char* data) {
    HWND frame = m_hWnd;
    if (!frame) return;
    if (name == "norvik:group:query:member") {
        // The members of the group shown changed (someone left, or the
        // answer to the editor's own refresh): its list again, as stored.
        const std::string groupId = data ? data : "";
        if (groupId.empty() || groupId != GetGroupID() || !IsWindowVisible(frame)) return;
        PostCall("JyDialogObj_setGroupMemberInfo", MemberListJson(groupId, false, true));
        return;
    }
    if (text == "error" && name != "mod_group_priv" && name != "hook_system_relogin") {
        // A request of this client was refused: the editor that asked for
        // this group says so at once instead of waiting for its time-out.
        const std::string groupId = data ? data : "";
        if (groupId.empty() || groupId != GetGroupID()) return;
        PostMessageW(frame, kMsgOwnTimer, kTimerUpdate, 0);
        cJSON* o = cJSON_CreateObject();
        JsonAddText(o, "groupID", groupId);
        JsonAddText(o, "request", RequestWord(name));
        JsonAddText(o, "result", "error");
        PostCall("JyDialogObj_setRequestResult", PrintAndDelete(MakeMsgList(o)));
        return;
    }
    // The timer belongs to the frame's thread: ask it to kill it.
    PostMessageW(frame, kMsgOwnTimer, kTimerUpdate, 0);
    if (name == "mod_group_priv")
        PostGroupStatus();
    else
        PostMessageW(frame, kMsgHide, 0, 0);
}

CUpdateGroupMemberWnd::~CUpdateGroupMemberWnd() = default;

void CUpdateGroupMemberWnd::Init(COADatabase* db, std::string skin) {
    SetStoreRef(db);
    SetSkin(std::move(skin));
}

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

std::string CUpdateGroupMemberWnd::OwnJid() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_self ? m_self->jid : std::string();
}

std::string CUpdateGroupMemberWnd::GetGroupID() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_groupId;
}

void CUpdateGroupMemberWnd::SetGroupID(std::string groupId) {
    CAutoPtr<CSelfInfo> main = GroupOwnProfile(Store().get(), true);
    if (!main) main = new CSelfInfo();  // no "Main" row: empty ids
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_groupId = groupId;
        m_self = main;
    }
    if (m_hWnd) CallJsFunction_loadDataStart();
    if (!groupId.empty()) CallJsAsSetGroupMemberInfoFunction(groupId);
}

void CUpdateGroupMemberWnd::CallJsFunction_loadDataStart() {
    cJSON* o = cJSON_CreateObject();
    JsonAddText(o, "groupid", GetGroupID());
    PostCall("JyDialogObj_loadDataStart", PrintAndDelete(MakeMsgList(o)));
}

std::string CUpdateGroupMemberWnd::MemberListJson(const std::string& groupId, bool refresh, bool renewed) {
    CAutoPtr<CGroupManage> groups;
    {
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
        std::string name = m->name;
        if (name.empty() && db)
            if (CAutoPtr<CMemberInfo> row = db->selectMemberFistInfoWithJid(m->jid)) name = row->name;
        if (name.empty()) name = m->jid;  // nobody knows a name: the JID
        cJSON* o = cJSON_CreateObject();
        JsonAddText(o, "groupID", m->groupID);
        JsonAddText(o, "memberID", m->jid);
        JsonAddText(o, "memberName", name);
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
    JsonAddText(root, "TEMP", IsTemp() ? "1" : "0");
    if (renewed) JsonAddText(root, "RENEWED", "1");
    return PrintAndDelete(root);
}

void CUpdateGroupMemberWnd::CallJsAsSetGroupMemberInfoFunction(const std::string& groupId) {
    PostCall("JyDialogObj_setGroupMemberInfo", MemberListJson(groupId));
}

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

void CUpdateGroupMemberWnd::UpdateGroupMemberInfo(void*, std::string groupId, std::string added,
                                                  std::string removed) {
    CAutoPtr<CGroupManage> groups;
    {
        std::lock_guard<std::mutex> g(m_lock);
        groups = m_groups;
    }
    if (!groups) return;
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
    if (!add.empty()) groups->SendDragInGroupRequest(NextSerialString(), own, groupId, add);
    GroupMemberInfoList remove = records(removed);
    if (!remove.empty()) groups->SendShotOffGroupRequest(NextSerialString(), own, groupId, remove);
}

void CUpdateGroupMemberWnd::DissolveGroup(void*, std::string groupId) {
    CAutoPtr<CGroupManage> groups;
    {
        std::lock_guard<std::mutex> g(m_lock);
        groups = m_groups;
    }
    if (groups) groups->SendDissolveGroupRequest(NextSerialString(), OwnJid(), groupId);
}

void CUpdateGroupMemberWnd::Exit() {
    if (HWND frame = m_hWnd) PostMessageW(frame, kMsgHide, 1, 0);
}

void CUpdateGroupMemberWnd::OnFrameAction(FrameAction, char* heapText) { ReleaseCallJsMemory(heapText); }

LRESULT CUpdateGroupMemberWnd::MyWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (HandleCommonFrameMessage(hwnd, msg, wParam, lParam)) return 1;
    switch (msg) {
        case WM_CLOSE:
            CloseWnd();
            return 0;
        case kMsgHide:
            CloseWnd();
            return 1;
        case kMsgLoadGroup: {
            if (wParam == 1) SetIsTemp();
            char* id = reinterpret_cast<char*>(lParam);
            if (id) {
                SetGroupID(id);
                PlaceAtOpening(kCreateWidth, kCreateHeight);  // shown when the page asks
                ReleaseCallJsMemory(id);
            }
            return 1;
        }
        case WM_TIMER:
            if (UINT_PTR(wParam) == kTimerUpdate) {
                // One notice per update.
                KillTimer(hwnd, kTimerUpdate);
                PostCall("JyObject_setTimeout", nullptr);
            }
            return 1;
        default:
            return 1;
    }
}

LRESULT CUpdateGroupMemberWnd::MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CLOSE) {
        CloseWnd();
        return 0;
    }
    return CGroupDialogBase::MyWebProc(hwnd, msg, wParam, lParam);
}

CefRefPtr<CefV8Value> CUpdateGroupMemberWnd::MyJSCallAsFunction(void* context, void*, void*, unsigned argc,
                                                                const CefRefPtr<CefV8Value>* args,
                                                                CefRefPtr<CefV8Value>*) {
    if (argc < 1 || !args) return nullptr;
    using W = CUpdateGroupMemberWnd;
    using V = CefRefPtr<CefV8Value>;
    using A = const CefRefPtr<CefV8Value>*;
    using Handler = std::function<V(W*, void*, A)>;
    auto reader = [](W* w) {
        std::lock_guard<std::mutex> g(w->m_lock);
        return w->m_reader;
    };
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
        {{1, "exit"},
         [](W* w, void*, A) {
             w->Exit();
             return V();
         }},
        {{1, "wndMin"},
         [](W* w, void*, A) {
             w->PostAction(kActionMinimise);
             return V();
         }},
        {{1, "wndShow"},
         [](W* w, void*, A) {
             w->PostAction(kActionShow);
             return V();
         }},
        {{1, "getskin"}, [](W* w, void* c, A) { return w->Answer(c, w->GetSkin()); }},
        {{1, "cancleGroupInfo"},
         [](W* w, void*, A) {
             if (HWND f = w->m_hWnd) PostMessageW(f, WM_CLOSE, 1, 0);
             return V();
         }},
        {{1, "getOasType"},
         [reader](W* w, void* c, A) {
             auto r = reader(w);
             return r ? r->GetOasType(c) : V();
         }},
        {{1, "getAllAccount"},
         [reader](W* w, void* c, A) {
             auto r = reader(w);
             return r ? r->GetAllAccount(c) : V();
         }},
        {{1, "getUnitId"}, [](W* w, void* c, A) { return w->Answer(c, w->GetUnitId()); }},
        {{2, "getFirstDept"},
         [reader](W* w, void* c, A a) {
             auto r = reader(w);
             return r ? r->GetFirstDept(c, w->ArgString(a[1])) : V();
         }},
        {{2, "unitInfo"},
         [reader](W* w, void* c, A a) {
             auto r = reader(w);
             return r ? r->GetUint(c, w->ArgString(a[1])) : V();
         }},
        {{2, "getMemberInfoWithLike"},
         [](W* w, void* c, A a) { return w->Answer(c, GroupMemberSearchJson(w->Store().get(), w->ArgString(a[1]))); }},
        {{2, "dissolveGroup"},
         [](W* w, void* c, A a) {
             // Ended by the answer, a refusal or this time-out, as an update is.
             if (HWND f = w->m_hWnd) PostMessageW(f, kMsgOwnTimer, kTimerUpdate, kUpdateTimeoutMs);
             w->DissolveGroup(c, w->ArgString(a[1]));
             return V();
         }},
        {{2, "hasTempGroupMember"},
         [](W* w, void*, A a) {
             // The bus copies what it keeps: the text lives for the call.
             std::string id = w->ArgString(a[1]);
             if (GroupMainCallback fn = w->m_pfnMainCallback.load())
                 fn(const_cast<char*>("group_has_temp_member"), const_cast<char*>(id.c_str()), 0);
             return V();
         }},
        {{3, "getDept"},
         [reader](W* w, void* c, A a) {
             auto r = reader(w);
             return r ? r->GetDept(c, w->ArgString(a[1]), w->ArgString(a[2])) : V();
         }},
        {{4, "updateGroupMemberInfo"},
         [](W* w, void* c, A a) {
             // The timer first: an answer's kill then always comes after it.
             if (HWND f = w->m_hWnd) PostMessageW(f, kMsgOwnTimer, kTimerUpdate, kUpdateTimeoutMs);
             w->UpdateGroupMemberInfo(c, w->ArgString(a[1]), w->ArgString(a[2]), w->ArgString(a[3]));
             return V();
         }},
        {{4, "updateTempGroupMemberInfo"},
         [](W* w, void* c, A a) {
             // The timer first: an answer's kill then always comes after it.
             if (HWND f = w->m_hWnd) PostMessageW(f, kMsgOwnTimer, kTimerUpdate, kUpdateTimeoutMs);
             w->UpdateGroupMemberInfo(c, w->ArgString(a[1]), w->ArgString(a[2]), w->ArgString(a[3]));
             return V();
         }},
    };
    auto it = table.find({argc, ArgString(args[0])});
    if (it == table.end()) return nullptr;
    return it->second(this, context, args);
}
