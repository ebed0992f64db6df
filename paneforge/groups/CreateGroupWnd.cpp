// The create-group dialog: directory reads for its page, the create request
// on a worker, and the server's answer back to the page.
#include <cjson/cJSON.h>

#include <functional>
#include <map>
#include <memory>

#include "GroupWnds.h"
#include "PageJson.h"
#include "TextHelpers.h"
#include "ThreadParam.h"
#include "Wirelink.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace groupwnd;

std::string GroupMemberSearchJson(COADatabase* db, const std::string& keyword);
CAutoPtr<CSelfInfo> GroupOwnProfile(COADatabase* db, bool mainOnly);

namespace {

int CreateGroupWndHookCallback(void* user, std::string name, std::string text, void* data) {
    auto* wnd = static_cast<CCreateGroupWnd*>(user);
    if (!wnd) return 0;
    HWND frame = wnd->m_hWnd;
    // Raised inside the group client's reply lock: post, never send.
    if (name == "norvik:group:create") {
        if (frame) PostMessageW(frame, kMsgCreateResult, WPARAM(CCreateGroupWnd::CreateResultCode(text, data)), 0);
    } else if (name == "hook_system_relogin") {
        if (frame) PostMessageW(frame, kMsgRelogin, 0, 0);
    } else if (name == "mod_group_priv") {
        wnd->PostGroupStatus();
    }
    return 0;
}

uint32_t CreateGroupAsyncCallThread(void* param) {
    std::unique_ptr<ThreadParam> item(static_cast<ThreadParam*>(param));
    if (!item) return 0;
    CCreateGroupWnd* raw = nullptr;
    // The window that exists now (the item only names its maker).
    LoadCreateGroupWndObj(&raw);
    CAutoPtr<CCreateGroupWnd> wnd(raw);
    if (!wnd || item->owner != raw) return 0;
    if (item->name == "createGroup")
        wnd->CreateGroup(nullptr, item->arg1, item->arg2, item->arg3, item->arg4, item->arg5, item->arg6, item->arg7);
    return 0;
}

}  // namespace

// Shared with the member editors: {"MSG":[member, ...]} of a name search.
std::string GroupMemberSearchJson(COADatabase* db, const std::string& keyword) {
    cJSON* list = cJSON_CreateArray();
    if (db) {
        MemberInfoList members;
        db->selectMemberInfoWithLike(members, keyword);
        for (const CAutoPtr<CMemberInfo>& m : members) {
            if (!m) continue;
            cJSON* o = cJSON_CreateObject();
            JsonAddText(o, "name", m->name);
            JsonAddText(o, "id", m->jid);
            JsonAddText(o, "photo", CCommonWnd::GetPhotoPath(m.get(), db));
            JsonAddText(o, "unit", m->orgAccountid);
            JsonAddText(o, "departmentid", m->departmentid);
            JsonAddText(o, "postname", m->postname);
            cJSON_AddItemToArray(list, o);
        }
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddItemToObject(root, "MSG", list);
    return PrintAndDelete(root);
}

// The own profile: the "Main" row, else (unless mainOnly) the first row.
CAutoPtr<CSelfInfo> GroupOwnProfile(COADatabase* db, bool mainOnly) {
    if (!db) return CAutoPtr<CSelfInfo>();
    if (CAutoPtr<CSelfInfo> main = db->selectMyMainInfo()) return main;
    if (mainOnly) return CAutoPtr<CSelfInfo>();
    SelfInfoList rows;
    db->selectMyInfo(rows);
    return rows.empty() ? CAutoPtr<CSelfInfo>() : rows.front();
}

CCreateGroupWnd::CCreateGroupWnd() : m_self(new CSelfInfo()) {
    RegisterHook("norvik:group:create", &CreateGroupWndHookCallback);
    RegisterHook("hook_system_relogin", &CreateGroupWndHookCallback);
    RegisterHook("mod_group_priv", &CreateGroupWndHookCallback);
}

CCreateGroupWnd::~CCreateGroupWnd() = default;

int CCreateGroupWnd::CreateResultCode(const std::string& text, void* data) {
    // The text is tested before the data.
    if (text == "no_priv") return -2;
    if (text == "no_create") return -3;
    return data ? 0 : -1;
}

void CCreateGroupWnd::Init(HWND owner, COADatabase* db, std::string skin) {
    CAutoPtr<CSelfInfo> row = GroupOwnProfile(db, false);
    CAutoPtr<CSelfInfo> self = new CSelfInfo();
    if (row) {
        self->jid = row->jid;
        self->name = row->name;
        self->orgAccountid = row->orgAccountid;
        self->photo = row->photo;
        self->mood = row->mood;
        self->extend2 = row->extend2;
    }
    CAutoPtr<COADatabase> keep(db);
    std::lock_guard<std::mutex> g(m_lock);
    m_hOwner = owner;
    std::swap(m_db, keep);
    m_skin = std::move(skin);
    m_self = self;
}

void CCreateGroupWnd::SetManageObj(COrgManageGetDB* reader, CGroupManage* groups) {
    CAutoPtr<COrgManageGetDB> r(reader);
    CAutoPtr<CGroupManage> c(groups);
    std::lock_guard<std::mutex> g(m_lock);
    std::swap(m_reader, r);
    std::swap(m_groups, c);
}

void CCreateGroupWnd::MyCreate(HINSTANCE instance, GroupWndCloseNotify notify) {
    SetModuleInstance(instance);
    SetCloseNotify(notify);
    CreateNativeWnd();
}

std::string CCreateGroupWnd::OwnJid() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_self ? m_self->jid : std::string();
}

void CCreateGroupWnd::CreateGroup(void*, std::string name, std::string type, std::string memberCount,
                                  std::string members, std::string isPublic, std::string mood, std::string photo) {
    CAutoPtr<CGroupManage> groups;
    {
        std::lock_guard<std::mutex> g(m_lock);
        groups = m_groups;
    }
    if (!groups) return;
    GroupMemberInfoList list;
    for (const std::string& jid : SplitMemberText(members)) {
        CAutoPtr<CGroupMemberInfo> m = new CGroupMemberInfo();
        m->jid = jid;
        list.push_back(m);
    }
    std::string own = OwnJid();
    groups->SendGroupCreateRequest(NextSerialString(), own, name, type, memberCount, list, own, isPublic, mood, photo);
}

void CCreateGroupWnd::AddGroupMember(std::string jid, bool) {
    if (jid.empty()) return;
    CAutoPtr<COADatabase> db = Store();
    CAutoPtr<CMemberInfo> m = db ? db->selectMemberFistInfoWithJid(jid) : CAutoPtr<CMemberInfo>();
    if (!m) return;  // a JID the directory lacks is not offered
    cJSON* o = cJSON_CreateObject();
    JsonAddText(o, "memberID", jid);
    JsonAddText(o, "memberName", m->name);
    PostCall("JyDialogObj_setNewGroupMember", PrintAndDelete(MakeMsgList(o)));
}

std::string CCreateGroupWnd::GetUnitId() {
    cJSON* o = cJSON_CreateObject();
    {
        std::lock_guard<std::mutex> g(m_lock);
        JsonAddText(o, "unitid", m_self ? m_self->orgAccountid : "");
        JsonAddText(o, "itemid", m_self ? m_self->jid : "");
        JsonAddText(o, "name", m_self ? m_self->name : "");
    }
    JsonAddText(o, "groupNum", "200");
    return PrintAndDelete(MakeMsgList(o));
}

std::string CCreateGroupWnd::GetMemberInfoWithLike(const std::string& keyword) {
    return GroupMemberSearchJson(Store().get(), keyword);
}

void CCreateGroupWnd::CallJsAsCreateGroupResultFunction(const std::string& code) {
    cJSON* o = cJSON_CreateObject();
    JsonAddText(o, "result", code);
    PostCall("JyDialogObj_setCreateGroupMessage", PrintAndDelete(MakeMsgList(o)));
}

void CCreateGroupWnd::CallJsFunction_loadDataStart() {
    cJSON* o = cJSON_CreateObject();
    JsonAddText(o, "groupid", "");
    PostCall("JyDialogObj_setCreateGroupMessage", PrintAndDelete(MakeMsgList(o)));
}

void CCreateGroupWnd::Exit() {
    if (HWND frame = m_hWnd) PostMessageW(frame, WM_CLOSE, 0, 0);
}

void CCreateGroupWnd::OpenFrame() {
    HWND frame = m_hWnd;
    if (!frame) return;
    PlaceAtOpening(kCreateWidth, kCreateHeight);
    ShowWindow(frame, SW_SHOW);
    SetForegroundWindow(frame);
}

void CCreateGroupWnd::OnFrameAction(FrameAction action, char* heapText) {
    std::string jid = heapText ? heapText : "";
    ReleaseCallJsMemory(heapText);
    if (action == kActionOpenWithMember) GetGroupMainWnd()->OpenCreateGroupWnd(jid);
}

LRESULT CCreateGroupWnd::MyWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (HandleCommonFrameMessage(hwnd, msg, wParam, lParam)) return 1;
    switch (msg) {
        case WM_CLOSE:
            CloseWnd();
            return 0;
        case kMsgCreateResult: {
            int code = int(intptr_t(wParam));
            if (code != -1 && code != -2 && code != -3) code = 0;
            CallJsAsCreateGroupResultFunction(std::to_string(code));
            return 1;
        }
        case kMsgRelogin:
            CloseWnd();
            return 1;
        case kMsgCreateItem: {
            auto* item = reinterpret_cast<ThreadParam*>(wParam);
            if (!item) return 1;
            SELF_TOOLKIT::CThreadObj thread;
            if (SELF_TOOLKIT::CThreadObj::Start(&thread, nullptr, &CreateGroupAsyncCallThread, item) != 0) {
                SELF_TRACE(1, "create group: no worker; the request is dropped");
                delete item;
                return 1;
            }
            SELF_TOOLKIT::CThreadObj::Close(&thread);
            return 1;
        }
        default:
            return 1;
    }
}

CefRefPtr<CefV8Value> CCreateGroupWnd::MyJSCallAsFunction(void* context, void*, void*, unsigned argc,
                                                          const CefRefPtr<CefV8Value>* args, CefRefPtr<CefV8Value>*) {
    if (argc < 1 || !args) return nullptr;
    using Handler = std::function<CefRefPtr<CefV8Value>(CCreateGroupWnd*, void*, const CefRefPtr<CefV8Value>*)>;
    static const std::map<std::pair<unsigned, std::string>, Handler> table = {
        {{1, "loadComplete"}, [](auto*, void*, auto*) { return CefRefPtr<CefV8Value>(); }},
        {{1, "wndMoveBegin"}, [](auto*, void*, auto*) { return CefRefPtr<CefV8Value>(); }},
        {{1, "wndMove"}, [](auto*, void*, auto*) { return CefRefPtr<CefV8Value>(); }},
        {{1, "wndMoveEnd"}, [](auto*, void*, auto*) { return CefRefPtr<CefV8Value>(); }},
        {{1, "wndMax"}, [](auto*, void*, auto*) { return CefRefPtr<CefV8Value>(); }},
        {{1, "wndShow"}, [](auto*, void*, auto*) { return CefRefPtr<CefV8Value>(); }},
        {{1, "exit"},
         [](CCreateGroupWnd* w, void*, auto*) {
             if (HWND f = w->m_hWnd) PostMessageW(f, WM_CLOSE, 0, 0);
             return CefRefPtr<CefV8Value>();
         }},
        {{1, "cancleGroupInfo"},
         [](CCreateGroupWnd* w, void*, auto*) {
             if (HWND f = w->m_hWnd) PostMessageW(f, WM_CLOSE, 1, 0);
             return CefRefPtr<CefV8Value>();
         }},
        {{1, "wndMin"},
         [](CCreateGroupWnd* w, void*, auto*) {
             w->PostAction(kActionMinimise);
             return CefRefPtr<CefV8Value>();
         }},
        {{1, "getskin"}, [](CCreateGroupWnd* w, void* c, auto*) { return w->Answer(c, w->GetSkin()); }},
        {{1, "getOasType"},
         [](CCreateGroupWnd* w, void* c, auto*) {
             CAutoPtr<COrgManageGetDB> r;
             {
                 std::lock_guard<std::mutex> g(w->m_lock);
                 r = w->m_reader;
             }
             return r ? r->GetOasType(c) : CefRefPtr<CefV8Value>();
         }},
        {{1, "getAllAccount"},
         [](CCreateGroupWnd* w, void* c, auto*) {
             CAutoPtr<COrgManageGetDB> r;
             {
                 std::lock_guard<std::mutex> g(w->m_lock);
                 r = w->m_reader;
             }
             return r ? r->GetAllAccount(c) : CefRefPtr<CefV8Value>();
         }},
        {{1, "getUnitId"}, [](CCreateGroupWnd* w, void* c, auto*) { return w->Answer(c, w->GetUnitId()); }},
        {{2, "getFirstDept"},
         [](CCreateGroupWnd* w, void* c, const CefRefPtr<CefV8Value>* a) {
             CAutoPtr<COrgManageGetDB> r;
             {
                 std::lock_guard<std::mutex> g(w->m_lock);
                 r = w->m_reader;
             }
             return r ? r->GetFirstDept(c, w->ArgString(a[1])) : CefRefPtr<CefV8Value>();
         }},
        {{2, "unitInfo"},
         [](CCreateGroupWnd* w, void* c, const CefRefPtr<CefV8Value>* a) {
             CAutoPtr<COrgManageGetDB> r;
             {
                 std::lock_guard<std::mutex> g(w->m_lock);
                 r = w->m_reader;
             }
             return r ? r->GetUint(c, w->ArgString(a[1])) : CefRefPtr<CefV8Value>();
         }},
        {{2, "getMemberInfoWithLike"},
         [](CCreateGroupWnd* w, void* c, const CefRefPtr<CefV8Value>* a) {
             return w->Answer(c, w->GetMemberInfoWithLike(w->ArgString(a[1])));
         }},
        {{3, "getDept"},
         [](CCreateGroupWnd* w, void* c, const CefRefPtr<CefV8Value>* a) {
             CAutoPtr<COrgManageGetDB> r;
             {
                 std::lock_guard<std::mutex> g(w->m_lock);
                 r = w->m_reader;
             }
             return r ? r->GetDept(c, w->ArgString(a[1]), w->ArgString(a[2])) : CefRefPtr<CefV8Value>();
         }},
        {{8, "createGroup"},
         [](CCreateGroupWnd* w, void*, const CefRefPtr<CefV8Value>* a) {
             auto* item = new ThreadParam();
             item->owner = w;
             item->name = "createGroup";
             item->arg1 = w->ArgString(a[1]);
             item->arg2 = w->ArgString(a[2]);
             item->arg3 = std::to_string(w->ArgNumber(a[3]));
             item->arg4 = w->ArgString(a[4]);
             item->arg5 = w->ArgString(a[5]);
             item->arg6 = w->ArgString(a[6]);
             item->arg7 = w->ArgString(a[7]);
             HWND f = w->m_hWnd;
             if (!f || !PostMessageW(f, kMsgCreateItem, WPARAM(item), 0)) delete item;
             return CefRefPtr<CefV8Value>();
         }},
    };
    auto it = table.find({argc, ArgString(args[0])});
    if (it == table.end()) return nullptr;
    return it->second(this, context, args);
}
