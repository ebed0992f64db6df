// The organisation tree page: operations, workers, answers and counts.
#include "OATreeManage.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include "OrgNumbers.h"
#include "PageJson.h"
#include "PageWnd.h"
#include "Wirelink.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// Serves the organisation page from the user's store: lists of units, departments and members, and
// their counts. A list read runs on a counted worker, which reads the store, prints JSON and gives
// it to PostToPanel; that queues CallJs on the panel's own thread. GetUnitInfo takes no worker and
// returns its JSON to the caller. Fresh online counts come in through the hook and leave as
// "unitpeoplesize". Reads start only once both SetDBObj and LoginOk have run. PanelGone, Logout
// and the destructor block until no worker and no post is under way, so neither can outlive what
// it uses.
constexpr const char* kOnlineSizeHook = "hook_unit_online_size";

void AddNumber(cJSON* object, const char* key, double value) {
    cJSON_AddItemToObject(object, key, cJSON_CreateNumber(value));
}

// Decides whether counts are shown: while this is false GetJson prints every membercount as 0 and
// SetPeopenUpdate sends nothing.
bool OrgUpdated() { return !wirelink_getServerInfo("UPDATE_ORG_TIME").empty(); }

// The online count the server reported for the node itself; none reported
// (-1) or no record counts 0.
int ReportedOnline(const CAutoPtr<CUnitAndDepartmentOnlineSize>& record) {
    return record && record->onlineCount > 0 ? record->onlineCount : 0;
}

// The type word of a node entry; null leaves the key out.
const char* NodeTypeWord(const CUnitAndDepartment& node) {
    // The path is tested before the type, so the root is "group" whatever type its row carries.
    if (node.path == orgsync::kGroupRootPath) return "group";
    if (node.type == "Account") return "account";
    if (node.type == "Department") return "department";
    return nullptr;
}

}  // namespace

COATreeManage* GetOATreeManage() {
    // Held through a pointer and never deleted, so the object stays valid for threads and hooks
    // until the process ends.
    static COATreeManage* tree = new COATreeManage();
    return tree;
}

COATreeManage::COATreeManage() = default;

COATreeManage::~COATreeManage() {
    // The slots are cleared while the lock is free, because the hook's handler takes the same lock
    // in Store and PostToPanel.
    m_hooks.Clear();
    std::unique_lock<std::mutex> g(m_lock);
    WaitForWorkers(g);
}

// ------------------------------------------------------------ wiring
void COATreeManage::Register(CPageWnd* panel) {
    // Decided under the lock and acted on after it, so two calls at once cannot both add the hook
    // and Add runs unlocked. A later call only replaces the panel.
    bool registerHook = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_panel = panel;
        registerHook = !m_hooked;
        m_hooked = true;  // claimed; given back when refused
    }
    // Returns when the hook was claimed before or has just been added. Only a refused Add falls
    // through, and giving the claim back lets the next Register try again.
    if (!registerHook || m_hooks.Add<&COATreeManage::MyHookFun>(kOnlineSizeHook, this)) return;
    std::lock_guard<std::mutex> g(m_lock);
    m_hooked = false;
}

void COATreeManage::PanelGone(CPageWnd* panel) {
    std::unique_lock<std::mutex> g(m_lock);
    // A panel registered since then is left in place. The pointer is cleared before the wait, so a
    // worker that finishes during it finds no panel and drops its result, while a post already
    // counted keeps this panel from going.
    if (m_panel == panel) m_panel = nullptr;
    WaitForWorkers(g);
}

void COATreeManage::WaitForWorkers(std::unique_lock<std::mutex>& lock) {
    // The wait gives the lock up while it sleeps, which lets workers and posts take it to lower
    // their counts. It must not be called from a worker: that worker's own count would never reach
    // zero.
    m_idle.wait(lock, [this] { return m_workers == 0 && m_posting == 0; });
}

int COATreeManage::RunningWorkers() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_workers;
}

void COATreeManage::SetMainCallbackFunc(MainBusFunc callback) { m_main.Set(callback); }

void COATreeManage::SetOrgNewUpdateCallbackFunc(OrgNewUpdateCallback callback) { m_orgUpdate = callback; }

void COATreeManage::SetDBObj(COADatabase* database) {
    CAutoPtr<COADatabase> keep(database);
    {
        std::lock_guard<std::mutex> g(m_lock);
        std::swap(m_database, keep);
    }
    // An earlier store is let go outside the lock.
}

void COATreeManage::LoginOk(CAutoPtr<COrgManage> org, std::string ownJid) {
    std::lock_guard<std::mutex> g(m_lock);
    // The earlier manager ends up in the parameter, which is destroyed after the guard, so it too
    // is let go outside the lock.
    std::swap(m_org, org);
    m_ownJid = std::move(ownJid);
}

void COATreeManage::Logout() {
    // Declared before the lock and therefore destroyed after it.
    CAutoPtr<COADatabase> gone;  // let go outside the lock
    std::unique_lock<std::mutex> g(m_lock);
    // The store is taken out before the wait: from here Store() is empty, StartRead starts nothing
    // new and GetOasType answers "wait" again. Workers that already hold the store finish with it.
    std::swap(gone, m_database);
    // The workers still reading the store end before the logout does.
    WaitForWorkers(g);
}

CAutoPtr<COADatabase> COATreeManage::Store() {
    std::lock_guard<std::mutex> g(m_lock);
    // The caller gets a holder of its own, so it can use the store after the lock is released and
    // even while a logout swaps the member out.
    return m_database;
}

CAutoPtr<COrgManage> COATreeManage::Org() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_org;
}

std::string COATreeManage::OwnJid() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_ownJid;
}

std::string COATreeManage::LastUnitId() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lastUnitId;
}

void COATreeManage::CallOrgUpdate(const std::string& kind, const std::string& a, const std::string& b) {
    // Loaded once, so the null test and the call see the same function even if the setter runs in
    // between.
    if (OrgNewUpdateCallback fn = m_orgUpdate.load()) fn(kind, a, b);
}

void COATreeManage::PostToPanel(const char* name, std::string json) {
    if (!name) return;
    CPageWnd* panel;
    {
        // Counted while it posts: the panel cannot go before the post is in
        // its queue, which goes with it.
        std::lock_guard<std::mutex> g(m_lock);
        panel = m_panel;
        if (panel) ++m_posting;
    }
    if (!panel) {
        SELF_TRACE(SELF_TOOLKIT::TRACE_WARNING, "COATreeManage: the page call \"%s\" dropped: the panel is gone", name);
        return;
    }
    // The name is captured as a bare pointer and read later on the panel's thread, so it must
    // outlive this call; the callers here pass string literals. Whether the page is ready is
    // judged only when the work runs.
    panel->PostToWindow([this, panel, name, json = std::move(json)] { CallJs(*panel, name, json); });
    std::lock_guard<std::mutex> g(m_lock);
    // Notified with the lock still held: a waiter cannot return, and let the tree be destroyed,
    // before notify_all is done.
    if (--m_posting == 0) m_idle.notify_all();
}

// ------------------------------------------------------------ page
std::string COATreeManage::GetOasType() {
    // Set even before a login; from now on CallJs lets calls other than "online" and "relogin"
    // through.
    m_pageReady = true;
    CAutoPtr<COrgManage> org = Org();
    // "wait" stands for three cases: no manager, no store, or a server type that is still empty.
    std::string type = org && Store() ? org->GetServerType() : std::string();
    return type.empty() ? "wait" : type;
}

std::string COATreeManage::StartRead(const char* what, std::function<void()> work) {
    m_pageReady = true;
    // This only tests that both exist. The worker fetches the store again and ends quietly if a
    // logout came in between; the page gets "" either way.
    if (Org() && Store()) StartWorker(what, std::move(work));  // reading needs a login
    return "";
}

std::string COATreeManage::GetAllAccount() {
    return StartRead("getallaccount", [this] { GetAllUnit(); });
}

std::string COATreeManage::GetFirstDept(const std::string& path) {
    // The path is captured by value, since the worker may run after the caller's string is gone.
    return StartRead("getfirstdept", [this, path] { GetUnitFirstDept(path); });
}

std::string COATreeManage::GetDept(const std::string& path, const std::string& departmentId) {
    return StartRead("getdept", [this, path, departmentId] { GetDeptAndMember(path, departmentId); });
}

std::string COATreeManage::OpenChat(std::string jid) {
    // The bus wants a pointer it could write through. The JID is this method's own copy, so the
    // cast never touches the caller's string, and the buffer lives until Call returns.
    m_main.Call("openNewChatWnd", const_cast<char*>(jid.c_str()), 0);
    return "0";
}

std::string COATreeManage::OpenChatHistory(std::string jid) {
    m_main.Call("openNewChatWndShowMsg", const_cast<char*>(jid.c_str()), 0);
    return "0";
}

std::string COATreeManage::RefreshPeople(const std::string& departmentId) {
    CallOrgUpdate("people", departmentId, "refresh_people");
    return "0";
}

std::string COATreeManage::CreateDeptGroup(std::string departmentId) {
    // An "@" anywhere blocks the call, while GetDeptAndMember lets one through in first place. The
    // page is answered "0" in both cases.
    if (departmentId.find('@') == std::string::npos)
        m_main.Call("call_main_create_dept_group", const_cast<char*>(departmentId.c_str()), 0);
    return "0";
}

std::string COATreeManage::GetShowCreateDeptGroupMenu(const std::string& departmentId) {
    // Two things can show the menu: the department is among the user's own entries, or the
    // server's group_version reads as zero or more, which shows it for every department.
    bool show = false;
    if (CAutoPtr<COrgManage> org = Org()) {
        for (const CAutoPtr<CSelfInfo>& own : org->GetSelfList())
            if (own && own->departmentid == departmentId) show = true;
    }
    if (!show) {
        std::string version = wirelink_getServerInfo("group_version");
        if (!version.empty() && orgsync::CheckedInt(version) >= 0) show = true;
    }
    // Tested last so that "no" overrides both reasons above.
    if (wirelink_getServerInfo("mod_group") == "no") show = false;
    return show ? "true" : "false";
}

void COATreeManage::CallJs(CPageWnd& panel, const char* name, const std::string& json) {
    // A std::string must not be built from a null pointer, so a null name becomes an empty one.
    const std::string call = name ? name : "";
    // A call that comes too early is dropped, not kept for later; the page has to ask with one of
    // its reads.
    if (m_pageReady || call == "online" || call == "relogin") panel.CallPage(call, json);
}

void COATreeManage::MyHookFun(const std::string& name, const std::string&, void* data) {
    // The name test is what justifies the cast: whoever raises this hook must pass an
    // OnlineSizeList, and it is only read during the call.
    if (name == kOnlineSizeHook && data) SetPeopenUpdate(*static_cast<OnlineSizeList*>(data));
}

// ------------------------------------------------------------ workers
namespace {

struct TreeWorker {
    // A plain pointer is enough, because the tree's destructor waits for the worker count to reach
    // zero.
    COATreeManage* tree;
    std::function<void()> work;
};

}  // namespace

void COATreeManage::StartWorker(const char* what, std::function<void()> work) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Counted before the thread starts; if the thread counted itself, a wait beginning in
        // between would see zero and return too early.
        ++m_workers;
    }
    auto* item = new TreeWorker{this, std::move(work)};
    // Captures nothing, so that it converts to the plain function pointer Start takes; all it
    // needs comes through param. Being written inside a member, it may still reach the private
    // lock and count.
    auto run = [](void* param) -> uint32_t {
        auto* w = static_cast<TreeWorker*>(param);
        // Copied out because w is deleted before the count is lowered.
        COATreeManage* tree = w->tree;
        w->work();
        delete w;  // what the work holds goes before the count
        std::lock_guard<std::mutex> g(tree->m_lock);
        if (--tree->m_workers == 0) tree->m_idle.notify_all();
        return 0;
    };
    SELF_TOOLKIT::CThreadObj thread;
    // Start returns 0 on success, and from then on the thread owns item and may already have
    // deleted it.
    if (SELF_TOOLKIT::CThreadObj::Start(&thread, nullptr, run, item) == 0) {
        SELF_TOOLKIT::CThreadObj::Close(&thread);  // counted, not joined
        return;
    }
    SELF_TRACE(SELF_TOOLKIT::TRACE_WARNING, "COATreeManage: \"%s\" dropped: no worker thread could be started", what);
    // The thread never ran, so item still belongs here and the count taken above has to be given
    // back, or WaitForWorkers would block for good.
    delete item;
    std::lock_guard<std::mutex> g(m_lock);
    if (--m_workers == 0) m_idle.notify_all();
}

void COATreeManage::GetAllUnit() {
    // Held for the whole run, so a logout meanwhile waits for this worker instead of pulling the
    // store away. The same goes for the other two reads.
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    // Never loaded: the page hears of the units through the "unit" notice.
    if (db->selectUpdateTimeWithtp("ACCOUNT").empty()) return;
    UnitAndDepartmentList units;
    db->selectChildUnitWhereId(units, "Account");
    std::string json = GetJson(units, MemberInfoList(), "ok", "", "");
    CallOrgUpdate("unit", "", "");
    PostToPanel("setAllAccounts", json);
}

void COATreeManage::GetUnitFirstDept(std::string path) {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    CAutoPtr<CUnitAndDepartment> node = db->selectUnitAndDepartmentInfoWherePath(path);
    UnitAndDepartmentList departments;
    db->selectChileUnitWherePath(departments, "Department", path);
    std::string json;
    // Three outcomes. Without a row the page gets "notfound" and the units are asked for again.
    // With a row at state 0 and no departments nothing is posted. Otherwise it is "ok": state 1
    // with no departments posts an empty list, and state 0 with two departments posts both.
    if (!node) {
        json = GetJson(departments, MemberInfoList(), "notfound", "", path);
        CallOrgUpdate("unit", "", "");
    } else if (departments.empty() && node->state < 1) {
        return;  // the unit's departments have not come; the "dept" notice tells the page
    } else {
        json = GetJson(departments, MemberInfoList(), "ok", "", path);
        CallOrgUpdate("dept", node->itemID, "");
        // The guard ends with this branch, before PostToPanel takes the same lock, which is not
        // recursive. GetDeptAndMember later sends the id kept here along with its request.
        std::lock_guard<std::mutex> g(m_lock);
        m_lastUnitId = node->itemID;
    }
    PostToPanel("setOrgChildListByJson", json);
}

void COATreeManage::GetDeptAndMember(std::string path, std::string departmentId) {
    // An id with "@" after its first character is not a department's.
    size_t at = departmentId.find('@');
    if (at != std::string::npos && at != 0) return;
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    db->RegClickDeptId(departmentId);
    CAutoPtr<CUnitAndDepartment> node = db->selectUnitAndDepartmentInfoWherePath(path);
    std::string json;
    std::list<std::string> unknown;
    // No update time means the members were never loaded, so the page is told to wait rather than
    // shown an empty department. The request for fresh people below goes out in both cases.
    if (db->selectUpdateTimeWithtptd("USERS", departmentId).empty()) {
        json = GetWaitStr(departmentId, path);
    } else {
        UnitAndDepartmentList departments;
        db->selectChileUnitWherePath(departments, "Department", path);
        MemberInfoList members;
        db->selectMemberInfoWithDID(members, departmentId);
        // Only this branch can fill unknown; after a wait answer no presence is asked for.
        json = GetJson(departments, members, node ? "ok" : "notfound", departmentId, path, &unknown);
    }
    CallOrgUpdate("people", departmentId, LastUnitId());
    PostToPanel("setdeptByJson", json);
    // The main program has the organisation manager ask for their presence
    // (the list lives for the call). Only now: a quick reply posts its
    // "online" to the same frame, and so reaches the page after the entries
    // it updates, not before them.
    if (!unknown.empty()) m_main.Call("update_user_online", &unknown, 0);

    // Holds one record or none. SetPeopenUpdate also tells the departments above, and as it posts
    // from this same thread its counts are queued behind the entries.
    OnlineSizeList records;
    if (CAutoPtr<CUnitAndDepartmentOnlineSize> record = db->GetUnitAndDeptCountAndOnlineSizeStatus(departmentId))
        records.push_back(record);
    SetPeopenUpdate(records);
}

// ------------------------------------------------------------ answers
std::string COATreeManage::GetWaitStr(const std::string& id, const std::string& path) {
    cJSON* root = cJSON_CreateObject();
    // Adding hands the array over to root, so only root is left to print and delete.
    cJSON_AddItemToObject(root, "value", cJSON_CreateArray());
    JsonAddText(root, "item", "wait");
    JsonAddText(root, "id", id);
    JsonAddText(root, "path", path);
    return PrintAndDelete(root);
}

namespace {

// Carries the same keys as NodeEntry, so people and nodes can share one list; what has no meaning
// for a person is zero or blank. Note that onlinesize is text here and a number there.
cJSON* MemberEntry(const CMemberInfo& m, const std::string& online) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "name", m.name);
    JsonAddText(item, "type", "people");
    JsonAddText(item, "id", m.jid);
    JsonAddText(item, "onlinesize", "0");
    AddNumber(item, "membercount", 0);
    JsonAddText(item, "path", "");
    AddNumber(item, "shortid", m.sortid);
    JsonAddText(item, "deptid", m.departmentid);
    // Any gender other than "2", an empty one included, is sent as "1".
    JsonAddText(item, "sex", m.gender == "2" ? "2" : "1");
    JsonAddText(item, "online", online.empty() ? "0" : online);
    return item;
}

// The counts are printed as given; limiting online to members is up to the caller.
cJSON* NodeEntry(const CUnitAndDepartment& n, int onlineSize, int memberCount) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "name", n.name);
    if (const char* type = NodeTypeWord(n)) JsonAddText(item, "type", type);
    JsonAddText(item, "id", n.itemID);
    AddNumber(item, "onlinesize", onlineSize);
    AddNumber(item, "membercount", memberCount);
    JsonAddText(item, "path", n.path);
    AddNumber(item, "shortid", n.sortID);
    JsonAddText(item, "deptid", "");
    JsonAddText(item, "sex", "");
    JsonAddText(item, "online", "");
    return item;
}

}  // namespace

std::string COATreeManage::GetJson(const UnitAndDepartmentList& nodes, const MemberInfoList& members,
                                   const std::string& state, const std::string& id, const std::string& path,
                                   std::list<std::string>* unknown) {
    CAutoPtr<COADatabase> db = Store();
    const bool updated = OrgUpdated();
    cJSON* values = cJSON_CreateArray();
    // Members are added before nodes, and this is the order in which the page receives them.
    for (const CAutoPtr<CMemberInfo>& m : members) {
        if (!m) continue;
        std::string online = db ? db->GetMemberOnlineStatus(m->jid) : std::string();
        // The entry still goes out, as "0"; the JID is noted so that GetDeptAndMember can ask for
        // the presence afterwards.
        if (online.empty() && unknown) unknown->push_back(m->jid);
        cJSON_AddItemToArray(values, MemberEntry(*m, online));
    }
    for (const CAutoPtr<CUnitAndDepartment>& n : nodes) {
        if (!n) continue;
        COADatabase::CMemberSizeInteger sizes;
        CAutoPtr<CUnitAndDepartmentOnlineSize> record;
        // The root and nodes of other types skip the look-ups and keep the default sizes.
        if (db && n->path != orgsync::kGroupRootPath && (n->type == "Account" || n->type == "Department")) {
            // A department is always counted from the store. A unit is counted that way only once
            // its departments have been loaded, since before that the store has too little to
            // count.
            if (n->type == "Department" || !db->selectUpdateTimeWithtptd("DEPT", n->itemID).empty())
                db->GetChildDeptPathAndMyMemberCount(n->path, &sizes);
            else
                sizes.memberCount = orgsync::CheckedInt(n->ext2);  // the count that came with the unit
            record = db->GetUnitAndDeptCountAndOnlineSizeStatus(n->itemID);
        }
        // The store's own online count wins when it is above zero; the server's report fills in
        // otherwise. With 40 members, 0 online in the store and 55 reported, the next line brings
        // the 55 down to 40.
        int online = sizes.onlineCount > 0 ? sizes.onlineCount : ReportedOnline(record);
        if (online > sizes.memberCount) online = sizes.memberCount;
        cJSON_AddItemToArray(values, NodeEntry(*n, online, updated ? sizes.memberCount : 0));
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddItemToObject(root, "value", values);
    JsonAddText(root, "orgupdated", updated ? "1" : "0");
    JsonAddText(root, "item", state);
    JsonAddText(root, "id", id);
    JsonAddText(root, "path", path);
    return PrintAndDelete(root);
}

std::string COATreeManage::GetUnitJson(const CAutoPtr<CUnitAndDepartment>& unit, const std::string& state) {
    cJSON* root = cJSON_CreateObject();
    // This short form has no "value" and no "orgupdated" key, so a reader has to look at "item"
    // first.
    if (!unit) {
        JsonAddText(root, "item", state);
        JsonAddText(root, "id", "");
        JsonAddText(root, "path", "");
        return PrintAndDelete(root);
    }
    cJSON* values = cJSON_CreateArray();
    cJSON_AddItemToArray(values, NodeEntry(*unit, 0, unit->memberCount));
    cJSON_AddItemToObject(root, "value", values);
    JsonAddText(root, "orgupdated", OrgUpdated() ? "1" : "0");
    JsonAddText(root, "item", state);
    JsonAddText(root, "id", unit->itemID);
    // The id fills the path as well, matching GetUnitInfo, which passes unitId for both to
    // GetJson.
    JsonAddText(root, "path", unit->itemID);
    return PrintAndDelete(root);
}

std::string COATreeManage::GetUnitInfo(std::string unitId) {
    m_pageReady = true;
    CAutoPtr<COrgManage> org = Org();
    CAutoPtr<COADatabase> db = Store();
    // Leaves before the request at the end, unlike the "wait" below, which does ask for the units.
    if (!org || !db) return "wait";
    std::string answer;
    if (org->GetUpdateTimeAllUnit().empty()) {
        SELF_TRACE(2, "time = %u;GetUnitInfo_wait_%s", unsigned(GetTickCount()), unitId.c_str());
        answer = "wait";
    } else {
        // The self record is preferred, then the member row of the own JID. With neither the
        // answer is "", not "notfound".
        if (unitId.empty()) {
            // The user's own unit.
            if (CAutoPtr<CSelfInfo> own = org->GetSelfInfo())
                unitId = own->orgAccountid;
            else if (CAutoPtr<CMemberInfo> row = db->selectMemberInfoWithJid(OwnJid()))
                unitId = row->orgAccountid;
            else
                return "";
        }
        CAutoPtr<CUnitAndDepartment> unit = org->CacheGetUnitInfo(unitId);
        std::string state = unit ? "ok" : "notfound";
        if (!unit) SELF_TRACE(2, "time = %u;GetUnitInfo_notfound", unsigned(GetTickCount()));
        // Until the update time is known the count stored with the unit is used; afterwards
        // GetJson counts from the store. There an unknown unit yields an empty list marked
        // "notfound".
        if (!OrgUpdated()) {
            answer = GetUnitJson(unit, state);
        } else {
            UnitAndDepartmentList nodes;
            if (unit) nodes.push_back(unit);
            answer = GetJson(nodes, MemberInfoList(), state, unitId, unitId);
        }
    }
    CallOrgUpdate("unit", "", "");
    return answer;
}

void COATreeManage::SetPeopenUpdate(const OnlineSizeList& records) {
    if (!OrgUpdated()) return;
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    cJSON* values = cJSON_CreateArray();
    // Paths already told, shared by both passes below, so a node appears at most once in the
    // message.
    std::set<std::string> done;
    auto add = [&](const std::string& path, const CAutoPtr<CUnitAndDepartmentOnlineSize>& record) {
        // The insert comes last, so empty paths and the root never enter the set; its second is
        // false for a repeated path.
        if (path.empty() || path == orgsync::kGroupRootPath || !done.insert(path).second) return;
        COADatabase::CMemberSizeInteger sizes;
        db->GetChildDeptPathAndMyMemberCount(path, &sizes);
        // The same rule as in GetJson, so a count sent here agrees with the one in the list.
        int online = sizes.onlineCount > 0 ? sizes.onlineCount : ReportedOnline(record);
        online = std::min(online, sizes.memberCount);
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "path", path);
        JsonAddText(item, "type", db->GetUnidAndDeptType("path", path));
        AddNumber(item, "count", sizes.memberCount);
        AddNumber(item, "onlinesize", online);
        cJSON_AddItemToArray(values, item);
    };
    for (const CAutoPtr<CUnitAndDepartmentOnlineSize>& r : records)
        if (r) add(r->path, r);
    // Every node above counts the same people: its line changes too. A walk
    // stops at a node already told (the records' own first, so the whole
    // tree after a sync costs one look-up per record).
    for (const CAutoPtr<CUnitAndDepartmentOnlineSize>& r : records) {
        if (!r || r->path == orgsync::kGroupRootPath) continue;
        CAutoPtr<CUnitAndDepartment> node = db->selectUnitAndDepartmentInfoWherePath(r->path);
        // The parent's path must be shorter, so a row naming itself or a longer path as its parent
        // ends the walk. With records for /1/2/3 and /1/2/4, the first walk adds /1/2 and then the
        // unit /1; the second stops at once, as /1/2 is told.
        while (node && node->type != "Account" && !node->parentPath.empty() &&
               node->parentPath.size() < node->path.size() && !done.count(node->parentPath)) {
            CAutoPtr<CUnitAndDepartment> parent = db->selectUnitAndDepartmentInfoWherePath(node->parentPath);
            if (!parent) break;
            add(parent->path, db->GetUnitAndDeptCountAndOnlineSizeStatus(parent->itemID));
            node = parent;
        }
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddItemToObject(root, "value", values);
    JsonAddText(root, "orgupdated", "1");
    // Sent even when the list came out empty.
    PostToPanel("unitpeoplesize", PrintAndDelete(root));
}
