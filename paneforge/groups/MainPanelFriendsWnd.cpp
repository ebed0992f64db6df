// The main panel's friends tab: its page operations, the deferred ones on a
// worker each, the JSON it shows and what it pushes to the panel (1533).
#include <cjson/cJSON.h>
#include <unistd.h>

#include <cstdlib>

#include "FriendsManage.h"
#include "PageJson.h"
#include "TextHelpers.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

std::atomic<CMainPanelFriendsWnd::SettleWait> g_settleWait{nullptr};

constexpr int kSettlePauses = 119;
constexpr int kSettlePauseMs = 500;

void AddNumber(cJSON* object, const char* key, int value) {
    cJSON_AddItemToObject(object, key, cJSON_CreateNumber(value));
}

void SortMembers(FriendsMemberList& list) {
    // std::list::sort is stable.
    list.sort([](const CAutoPtr<CFriendsMember>& a, const CAutoPtr<CFriendsMember>& b) { return a->sort < b->sort; });
}

}  // namespace

void CMainPanelFriendsWnd::SetSettleWait(SettleWait wait) { g_settleWait = wait; }

CMainPanelFriendsWnd& GetMainPanelFriendsWnd() {
    static CMainPanelFriendsWnd tab;
    return tab;
}

CMainPanelFriendsWnd::CMainPanelFriendsWnd() = default;

CMainPanelFriendsWnd::~CMainPanelFriendsWnd() {
    // Workers hold a plain pointer to this object: they end first.
    m_closing = true;
    {
        std::unique_lock<std::mutex> g(m_workerLock);
        m_workerCv.wait(g, [this] { return m_workers == 0; });
    }
    if (m_hookRegistered.load()) hook_UnRegMsg("delete_friends", m_hookSlot);
}

void CMainPanelFriendsWnd::LoginOk(std::string ownJid, CAutoPtr<COADatabase> database, HWND panel,
                                   MainCallback callback) {
    m_manage.SetGlobalization(m_globalization.load());
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_ownJid = ownJid;
    }
    m_manage.LoginOk(ownJid, database);
    if (!m_hookRegistered.exchange(true)) m_hookSlot = hook_RegMsgCall("delete_friends", FriendsHookCallback, this);
    m_panelWnd = panel;
    m_mainCallback = callback;
}

void CMainPanelFriendsWnd::SetPageFunctions(PFN_GetJsArgString argString, PFN_GetJsValueString valueString,
                                            PFN_CallJs callJs, void* browser) {
    std::lock_guard<std::mutex> g(m_lock);
    m_pfnGetJsArgString = argString;
    m_pfnGetJsValueString = valueString;
    m_pfnCallJs = callJs;
    m_browser = browser;
}

std::string CMainPanelFriendsWnd::ReadArg(void* /*context*/, CefRefPtr<CefV8Value> value) {
    PFN_GetJsArgString read;
    {
        std::lock_guard<std::mutex> g(m_lock);
        read = m_pfnGetJsArgString;
    }
    if (read) return read(nullptr, value);
    return value ? value->GetStringValue().ToString() : std::string();
}

CefRefPtr<CefV8Value> CMainPanelFriendsWnd::Answer(void* context, const std::string& text) {
    PFN_GetJsValueString make;
    {
        std::lock_guard<std::mutex> g(m_lock);
        make = m_pfnGetJsValueString;
    }
    if (make) return make(context, SELF_TOOLKIT::CHeapText::Adopt(CCommonWnd::GetNewString(text.c_str())));
    return CefV8Value::CreateString(text);
}

CefRefPtr<CefV8Value> CMainPanelFriendsWnd::MyJSCallAsFunction(void* context, void* /*browser*/, unsigned argc,
                                                               const CefRefPtr<CefV8Value>* args) {
    if (argc < 2 || !args) return nullptr;
    const std::string op = ReadArg(context, args[1]);
    const std::string a = argc > 2 ? ReadArg(context, args[2]) : std::string();
    const std::string b = argc > 3 ? ReadArg(context, args[3]) : std::string();
    const PageAnswer answer = PageOperation(op, a, b);
    if (answer.IsNone()) return nullptr;
    return answer.ToValue();
}

PageAnswer CMainPanelFriendsWnd::PageOperation(const std::string& op, const std::string& a, const std::string& b) {
    if (op == "addgroup") {
        std::string id;
        {
            std::lock_guard<std::mutex> g(m_lock);
            id = m_ownJid;
        }
        id += "_" + MakeUniqueId("");
        StartWorker("addgroup", a, id);
        return PageAnswer::Text(id);
    }
    if (op == "modifygroup") {
        if (a.empty() || b.empty() || a == "undefined") return PageAnswer();
        m_manage.RenameCachedGroup(a, b);
        StartWorker("modifygroup", a, b);
    } else if (op == "deletegroup") {
        if (a.empty()) return PageAnswer();
        m_manage.EraseGroup(a);
        StartWorker("deletegroup", a, "");
    } else if (op == "getgroup") {
        return PageAnswer::Text(GetGroupJson());
    } else if (op == "getmember") {
        return PageAnswer::Text(GetMemberJson(a));
    } else if (op == "addmember") {
        m_manage.AddFriend(a, b);
    } else if (op == "deletemember") {
        m_manage.DeleteFriend(a);
    } else if (op == "getallfriends" || op == "closegroup" || op == "opengroup") {
        StartWorker(op, a, "");
    } else if (op == "isfriends") {
        return PageAnswer::Text(m_manage.IsFriend(a) ? "true" : "false");
    } else if (op == "showmsg") {
        // The main program copies the text for its tip during the call.
        std::string text = Utf8ToAnsi(a);
        CallMainBack("showmsg", const_cast<char*>(text.c_str()), 0);
    }
    return PageAnswer();
}

// ---- deferred operations -----------------------------------------------------------

void CMainPanelFriendsWnd::StartWorker(const std::string& name, const std::string& a, const std::string& b) {
    ThreadParam* item = new ThreadParam();
    item->owner = this;
    item->name = name;
    item->arg1 = a;
    item->arg2 = b;
    {
        std::lock_guard<std::mutex> g(m_workerLock);
        ++m_workers;
    }
    try {
        std::thread(&CMainPanelFriendsWnd::FriendsAsyncCallThread, item).detach();
    } catch (...) {
        SELF_TRACE(1, "friends: no worker for %s", name.c_str());
        delete item;
        WorkerDone();
    }
}

void CMainPanelFriendsWnd::WorkerDone() {
    std::lock_guard<std::mutex> g(m_workerLock);
    --m_workers;
    m_workerCv.notify_all();
}

int CMainPanelFriendsWnd::RunningWorkers() {
    std::lock_guard<std::mutex> g(m_workerLock);
    return m_workers;
}

uint32_t CMainPanelFriendsWnd::FriendsAsyncCallThread(void* param) {
    ThreadParam* item = static_cast<ThreadParam*>(param);
    if (!item) return 0;
    CMainPanelFriendsWnd* owner = static_cast<CMainPanelFriendsWnd*>(item->owner);
    if (owner) owner->AsyncCallView(*item);
    delete item;
    // The last touch of the owner: its destructor may go on after this.
    if (owner) owner->WorkerDone();
    return 0;
}

int CMainPanelFriendsWnd::AsyncCallView(const ThreadParam& item) {
    if (item.name == "getallfriends") GetAllFriends();
    else if (item.name == "closegroup") m_manage.SetGroupStatus(item.arg1, "close");
    else if (item.name == "opengroup") m_manage.SetGroupStatus(item.arg1, "open");
    else if (item.name == "addgroup") m_manage.CreateGroup(item.arg1, item.arg2);
    else if (item.name == "modifygroup") m_manage.RenameGroup(item.arg1, item.arg2);
    else if (item.name == "deletegroup") m_manage.RemoveGroup(item.arg1);
    return 0;
}

int CMainPanelFriendsWnd::CallMainBack(const char* command, void* data, int /*unused*/) {
    MainCallback callback = m_mainCallback.load();
    if (!callback) {
        SELF_TRACE(1, "error_CMainPanelFriendsWnd::CallMainBack");
        return -1;
    }
    callback(const_cast<char*>(command), data, 0);
    return 0;
}

// ---- JSON --------------------------------------------------------------------------

std::string CMainPanelFriendsWnd::GetGroupJson() {
    FriendsGroupList groups;
    m_manage.GetGroupList(groups);
    cJSON* root = cJSON_CreateObject();
    cJSON* items = cJSON_CreateArray();
    for (auto& g : groups) {
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "groupID", g->groupid);
        JsonAddText(item, "groupName", g->groupname);
        JsonAddText(item, "isSpread", g->status);
        cJSON_AddItemToArray(items, item);
    }
    cJSON_AddItemToObject(root, "ITEM", items);
    return PrintAndDelete(root);
}

std::string CMainPanelFriendsWnd::GetMemberJson(std::string groupId) {
    FriendsMemberList members;
    if (CAutoPtr<COADatabase> db = m_manage.Database())
        db->SelectFriendsMemberList(groupId.empty() ? "all" : groupId, members);
    cJSON* root = cJSON_CreateObject();
    cJSON* items = cJSON_CreateArray();
    for (auto& m : members) {
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "itemid", m->jid);
        JsonAddText(item, "name", m->secondname);
        JsonAddText(item, "online", m->onlineStatus);
        JsonAddText(item, "photo", m->photo);
        JsonAddText(item, "forCloud", m->type);
        AddNumber(item, "sort", m->sort);
        cJSON_AddItemToArray(items, item);
    }
    cJSON_AddItemToObject(root, "ITEM", items);
    return PrintAndDelete(root);
}

int CMainPanelFriendsWnd::GetAllFriends() {
    for (int i = 0; i < kSettlePauses && !m_manage.IsSettled() && !m_closing.load(); ++i) {
        SettleWait wait = g_settleWait.load();
        if (wait) wait(kSettlePauseMs);
        else usleep(kSettlePauseMs * 1000);
    }
    FriendsGroupList groups;
    m_manage.GetGroupList(groups);
    CAutoPtr<COADatabase> db = m_manage.Database();
    std::list<std::string> unknown;
    cJSON* root = cJSON_CreateObject();
    cJSON* items = cJSON_CreateArray();
    for (auto& g : groups) {
        // A group without an id lists every friend; the cached record is
        // shared, so the id is only changed here.
        const std::string id = g->groupid.empty() ? std::string("all") : g->groupid;
        FriendsMemberList members;
        if (db) db->SelectFriendsMemberList(id, members);
        SortMembers(members);
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "groupID", id);
        JsonAddText(item, "groupName", g->groupname);
        JsonAddText(item, "isSpread", g->status);
        cJSON* contacts = cJSON_CreateArray();
        for (auto& m : members) {
            cJSON* contact = cJSON_CreateObject();
            JsonAddText(contact, "itemid", m->jid);
            JsonAddText(contact, "name", m->secondname);
            JsonAddText(contact, "photo", m->photo);
            if (m->onlineStatus.empty()) unknown.push_back(m->jid);
            JsonAddText(contact, "online", m->onlineStatus.empty() ? "0" : m->onlineStatus);
            JsonAddText(contact, "forCloud", m->type == "in" ? "true" : "false");
            AddNumber(contact, "sort", m->sort);
            cJSON_AddItemToArray(contacts, contact);
        }
        cJSON_AddItemToObject(item, "contacts", contacts);
        cJSON_AddItemToArray(items, item);
    }
    cJSON_AddItemToObject(root, "ITEM", items);
    std::string json = PrintAndDelete(root);
    if (!unknown.empty()) CallMainBack("update_user_online", &unknown, 0);
    PostToPanel(1, json);
    return 0;
}

void CMainPanelFriendsWnd::PostToPanel(WPARAM which, const std::string& text) {
    HWND panel = m_panelWnd.load();
    if (!panel) return;
    char* copy = CCommonWnd::GetNewString(text.c_str());
    // The panel frees the text; a post that fails leaves it with us.
    if (!PostMessageW(panel, friendsvc::kMsgFriendsToPanel, which, reinterpret_cast<LPARAM>(copy)))
        CCommonWnd::ReleaseCallJsMemory(copy);
}

// ---- removed friends -----------------------------------------------------------------

int CMainPanelFriendsWnd::HandleHook(const std::string& name, const std::string& text, void* data) {
    if (name == "delete_friends" && text == "delete_member" && data) PostToPanel(0, static_cast<const char*>(data));
    return 0;
}

int CMainPanelFriendsWnd::FriendsHookCallback(void* context, std::string name, std::string text, void* data) {
    if (context) static_cast<CMainPanelFriendsWnd*>(context)->HandleHook(name, text, data);
    return 0;
}
