// The main panel's friends tab: its page operations, the deferred ones on a
// worker each, the JSON it shows and what it posts to the panel's page.
#include <cjson/cJSON.h>
#include <unistd.h>

#include <cstdlib>

#include "FriendsManage.h"
#include "PageJson.h"
#include "TextHelpers.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// Null means PostAllFriends sleeps with usleep between its checks. Atomic because workers read it
// while SetSettleWait may be storing another function.
std::atomic<CMainPanelFriendsWnd::SettleWait> g_settleWait{nullptr};

// The longest settle wait is 119 pauses of 500 ms, 59.5 seconds; after that PostAllFriends goes on
// even if the manager has not settled.
constexpr int kSettlePauses = 119;
constexpr int kSettlePauseMs = 500;
// The wait for the stored list checks for the tab's end this often.
constexpr int kLoadSliceMs = 100;

void AddNumber(cJSON* object, const char* key, int value) {
    cJSON_AddItemToObject(object, key, cJSON_CreateNumber(value));
}

// Ascending by sort. Friends with equal sort values keep the order in which the store returned
// them.
void SortMembers(FriendsMemberList& list) {
    // std::list::sort is stable.
    list.sort([](const CAutoPtr<CFriendsMember>& a, const CAutoPtr<CFriendsMember>& b) { return a->sort < b->sort; });
}

}  // namespace

// Null brings back the plain sleep. The pointer is read anew before each pause, so a change also
// reaches a worker that is already waiting.
void CMainPanelFriendsWnd::SetSettleWait(SettleWait wait) { g_settleWait = wait; }

// Built on the first call and destroyed at process exit, where the destructor waits for the
// workers still running.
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
        // m_closing is set before this wait so that the loops in PostAllFriends stop early. The
        // wait gives up m_workerLock while it sleeps, which lets WorkerDone count down.
        m_workerCv.wait(g, [this] { return m_workers == 0; });
    }
    m_hooks.Clear();
}

// Runs at each login: a later one replaces the JID, the panel post and the callback. The post is
// stored before the hook is registered, so the first removal event already finds it.
void CMainPanelFriendsWnd::LoginOk(std::string ownJid, CAutoPtr<COADatabase> database, PanelPost post,
                                   MainBusFunc callback) {
    m_manage.SetGlobalization(m_globalization.load());
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_ownJid = ownJid;
        m_panelPost = std::move(post);
    }
    m_manage.LoginOk(ownJid, database);
    // exchange returns the former value, so only the first login registers the handler. A second
    // registration would post each removal twice.
    if (!m_hookRegistered.exchange(true)) m_hooks.Add<&CMainPanelFriendsWnd::HandleHook>("delete_friends", this);
    m_main.Set(callback);
}

// ---- page operations ---------------------------------------------------------------

std::string CMainPanelFriendsWnd::AddGroup(const std::string& name) {
    std::string id;
    {
        std::lock_guard<std::mutex> g(m_lock);
        id = m_ownJid;
    }
    // The id is own JID, underscore, unique part. It is made before the worker starts because the
    // page gets it at once, while CreateGroup runs later with the same id.
    id += "_" + MakeUniqueId("");
    StartWorker("addgroup", [this, name, id] { m_manage.CreateGroup(name, id); });
    return id;
}

void CMainPanelFriendsWnd::ModifyGroup(const std::string& groupId, const std::string& name) {
    // "undefined" is the text a missing JavaScript value turns into, so it is refused like an
    // empty id.
    if (groupId.empty() || name.empty() || groupId == "undefined") return;
    // The cached name changes on the caller's thread, before the worker begins, so it does not
    // depend on when the worker runs.
    m_manage.RenameCachedGroup(groupId, name);
    StartWorker("modifygroup", [this, groupId, name] { m_manage.RenameGroup(groupId, name); });
}

void CMainPanelFriendsWnd::DeleteGroup(const std::string& groupId) {
    if (groupId.empty()) return;
    // As in ModifyGroup, the quick step comes first on the caller's thread and RemoveGroup follows
    // on a worker.
    m_manage.EraseGroup(groupId);
    StartWorker("deletegroup", [this, groupId] { m_manage.RemoveGroup(groupId); });
}

void CMainPanelFriendsWnd::AddMember(const std::string& jid, const std::string& groupId) {
    m_manage.AddFriend(jid, groupId);
}

void CMainPanelFriendsWnd::DeleteMember(const std::string& jid) { m_manage.DeleteFriend(jid); }

// Returns at once; the list reaches the page later as "friends_GetAllFriends".
void CMainPanelFriendsWnd::GetAllFriends() {
    StartWorker("getallfriends", [this] { PostAllFriends(); });
}

void CMainPanelFriendsWnd::CloseGroup(const std::string& groupId) {
    StartWorker("closegroup", [this, groupId] { m_manage.SetGroupStatus(groupId, "close"); });
}

void CMainPanelFriendsWnd::OpenGroup(const std::string& groupId) {
    StartWorker("opengroup", [this, groupId] { m_manage.SetGroupStatus(groupId, "open"); });
}

std::string CMainPanelFriendsWnd::IsFriends(const std::string& jid) { return m_manage.IsFriend(jid) ? "true" : "false"; }

void CMainPanelFriendsWnd::ShowMsg(const std::string& text) {
    // The main program copies the text for its tip during the call.
    std::string ansi = Utf8ToAnsi(text);
    m_main.Call("showmsg", ansi.data());
}

// ---- deferred operations -----------------------------------------------------------

void CMainPanelFriendsWnd::StartWorker(const char* what, std::function<void()> work) {
    {
        // Counted before the thread exists. If the thread counted itself, the destructor could see
        // zero and finish while a worker was just starting.
        std::lock_guard<std::mutex> g(m_workerLock);
        ++m_workers;
    }
    try {
        std::thread([this, work = std::move(work)]() mutable {
            // The work is moved to a local and emptied after the run, so everything it captured is
            // destroyed before WorkerDone lets the owner go.
            std::function<void()> run = std::move(work);
            run();
            run = nullptr;
            // The last touch of the owner: its destructor may go on after this.
            WorkerDone();
        }).detach();
    } catch (...) {
        // std::thread throws when no thread can be started. The work is then dropped and the count
        // taken back, or the destructor would wait forever.
        SELF_TRACE(1, "friends: no worker for %s", what);
        WorkerDone();
    }
}

void CMainPanelFriendsWnd::WorkerDone() {
    std::lock_guard<std::mutex> g(m_workerLock);
    --m_workers;
    // Notified with the lock held: the destructor cannot leave its wait before the lock is
    // released, so the condition variable still exists here.
    m_workerCv.notify_all();
}

int CMainPanelFriendsWnd::RunningWorkers() {
    std::lock_guard<std::mutex> g(m_workerLock);
    return m_workers;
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

std::string CMainPanelFriendsWnd::GetMemberJson(const std::string& groupId) {
    FriendsMemberList members;
    // Without a store the list stays empty and the answer is {"ITEM":[]}. Unlike PostAllFriends,
    // this passes online state and type on as stored and keeps the store's order.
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

void CMainPanelFriendsWnd::PostAllFriends() {
    for (int i = 0; i < kSettlePauses && !m_manage.IsSettled() && !m_closing.load(); ++i) {
        SettleWait wait = g_settleWait.load();
        if (wait) wait(kSettlePauseMs);
        else usleep(kSettlePauseMs * 1000);
    }
    // The groups come from the maps: a list posted before the login's load
    // filled them would lack the stored groups, and nothing posts it again.
    while (!m_closing.load() && !m_manage.WaitLoaded(kLoadSliceMs)) {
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
        // Without a store each group is still sent, with an empty contacts array.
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
            // Collected for the status request below. A friend listed under two groups is in it
            // twice.
            if (m->onlineStatus.empty()) unknown.push_back(m->jid);
            JsonAddText(contact, "online", m->onlineStatus.empty() ? "0" : m->onlineStatus);
            // The page gets a yes or no as text: type "in" gives "true", any other type, also an
            // empty one, "false".
            JsonAddText(contact, "forCloud", m->type == "in" ? "true" : "false");
            AddNumber(contact, "sort", m->sort);
            cJSON_AddItemToArray(contacts, contact);
        }
        cJSON_AddItemToObject(item, "contacts", contacts);
        cJSON_AddItemToArray(items, item);
    }
    cJSON_AddItemToObject(root, "ITEM", items);
    std::string json = PrintAndDelete(root);
    // The receiver gets a pointer to a local list, valid only until this function returns. The
    // JSON is already text by now, so these friends still go out with "0".
    if (!unknown.empty()) m_main.Call("update_user_online", &unknown);
    PostToPanel("friends_GetAllFriends", std::move(json));
}

void CMainPanelFriendsWnd::PostToPanel(const char* call, std::string text) {
    PanelPost post;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Copied under the lock and called outside it, so a slow post does not hold up LoginOk or
        // AddGroup. Before the first login the post is empty and the text is dropped.
        post = m_panelPost;
    }
    if (post) post(call, std::move(text));
}

// ---- removed friends -----------------------------------------------------------------

void CMainPanelFriendsWnd::HandleHook(const std::string& name, const std::string& text, void* data) {
    // data is read as a null-terminated JID text and copied into a string for the call. The null
    // check matters because a std::string cannot be built from a null pointer.
    if (name == "delete_friends" && text == "delete_member" && data) PostToPanel("delete_friends_member", static_cast<const char*>(data));
}
