// The dialogs' directory reads.
#include "OrgManageGetDB.h"

#include <cjson/cJSON.h>

#include "OrgManage.h"
#include "PageJson.h"
#include "Wirelink.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

void AddNumber(cJSON* object, const char* key, double value) {
    cJSON_AddItemToObject(object, key, cJSON_CreateNumber(value));
}

}  // namespace

COrgManageGetDB::COrgManageGetDB() = default;

COrgManageGetDB::~COrgManageGetDB() { Logout(); }

// Swaps the whole reference in one exchange, so a query on another thread gets either the earlier
// store or the new one. A null database leaves no store, just as Logout does.
void COrgManageGetDB::SetCDatabase(COADatabase* database) {
    StoreRef next = database ? std::make_shared<const CAutoPtr<COADatabase>>(database) : nullptr;
    // The earlier store's reference goes with the returned pointer.
    m_database.exchange(std::move(next));
}

// Drops this object's reference only. A query that already took its own from Store() finishes on
// that store.
void COrgManageGetDB::Logout() { m_database.exchange(nullptr); }

void COrgManageGetDB::InitCallJsObj(PFN_GetJsValueString valueMaker) { m_valueMaker = valueMaker; }

// Hands out a separate reference, empty when no store is set. Each text method takes it once and
// uses it to the end, so one answer never mixes two stores; test it before use.
CAutoPtr<COADatabase> COrgManageGetDB::Store() const {
    StoreRef ref = m_database.load();
    return ref ? *ref : CAutoPtr<COADatabase>();
}

// The maker is loaded once, so the pointer tested is the one called even if InitCallJsObj changes
// it meanwhile. Without a maker the text becomes a plain V8 string.
CefRefPtr<CefV8Value> COrgManageGetDB::Value(void* context, const std::string& text) const {
    if (PFN_GetJsValueString make = m_valueMaker.load())
        return make(context, SELF_TOOLKIT::CHeapText::Adopt(CCommonWnd::GetNewString(text.c_str())));
    return CefV8Value::CreateString(text);
}

CefRefPtr<CefV8Value> COrgManageGetDB::GetOasType(void* context) { return Value(context, OasTypeText()); }
CefRefPtr<CefV8Value> COrgManageGetDB::GetAllAccount(void* context) { return Value(context, AllAccountText()); }
CefRefPtr<CefV8Value> COrgManageGetDB::GetFirstDept(void* context, std::string path) {
    return Value(context, FirstDeptText(path));
}
CefRefPtr<CefV8Value> COrgManageGetDB::GetDept(void* context, std::string path, std::string departmentId) {
    return Value(context, DeptText(path, departmentId));
}
CefRefPtr<CefV8Value> COrgManageGetDB::GetUint(void* context, std::string unitId) {
    return Value(context, UnitText(std::move(unitId)));
}

// ------------------------------------------------------------ answers
std::string COrgManageGetDB::Envelope(COADatabase* db, const UnitAndDepartmentList& nodes,
                                      const MemberInfoList& members, const std::string& state) const {
    // Nodes come first, then members, all in one array. Both kinds carry the same keys, with those
    // that don't apply left empty or zero.
    cJSON* values = cJSON_CreateArray();
    for (const CAutoPtr<CUnitAndDepartment>& n : nodes) {
        if (!n) continue;
        COADatabase::CMemberSizeInteger sizes;
        // The group root skips the count queries and reports the sizes as constructed.
        if (n->path != orgsync::kGroupRootPath) {
            if (n->type == "Account") {
                db->GetChildDeptPathMemberCount(n->path, &sizes);
            } else if (n->type == "Department") {
                // The path query fills the sizes before the additions below: with 12 members from
                // the query and 5 in the row itself, the department shows 17.
                db->GetChildDeptPathMemberCount(n->path, &sizes);
                // The department's own stored count and online count on top.
                sizes.memberCount += n->memberCount;
                sizes.onlineCount += db->GetDeptUnitOnlineSize(n->itemID);
            }
        }
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "name", n->name);
        // The path is tested before the type, so the root is a "group" whatever type its row has.
        // A node of some other type gets no "type" key.
        if (n->path == orgsync::kGroupRootPath)
            JsonAddText(item, "type", "group");
        else if (n->type == "Account")
            JsonAddText(item, "type", "account");
        else if (n->type == "Department")
            JsonAddText(item, "type", "department");
        JsonAddText(item, "id", n->itemID);
        AddNumber(item, "onlinesize", sizes.onlineCount);
        AddNumber(item, "membercount", sizes.memberCount);
        JsonAddText(item, "path", n->path);
        JsonAddText(item, "deptid", "");
        JsonAddText(item, "sex", "");
        JsonAddText(item, "online", "");
        cJSON_AddItemToArray(values, item);
    }
    for (const CAutoPtr<CMemberInfo>& m : members) {
        if (!m) continue;
        std::string online = db->GetMemberOnlineStatus(m->jid);
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "name", m->name);
        JsonAddText(item, "type", "people");
        JsonAddText(item, "id", m->jid);
        JsonAddText(item, "onlinesize", "0");
        AddNumber(item, "membercount", 0);
        JsonAddText(item, "path", "");
        JsonAddText(item, "deptid", m->departmentid);
        // Any gender but "2", an empty one included, is reported as "1".
        JsonAddText(item, "sex", m->gender == "2" ? "2" : "1");
        // A person without a stored status counts as "0".
        JsonAddText(item, "online", online.empty() ? "0" : online);
        cJSON_AddItemToArray(values, item);
    }
    cJSON* root = cJSON_CreateObject();
    // The root owns the array from here on, so releasing the root releases every entry.
    cJSON_AddItemToObject(root, "value", values);
    JsonAddText(root, "orgupdated", wirelink_getServerInfo("UPDATE_ORG_TIME").empty() ? "0" : "1");
    JsonAddText(root, "item", state);
    return PrintAndDelete(root);
}

std::string COrgManageGetDB::OasTypeText() {
    CAutoPtr<COADatabase> db = Store();
    return db ? db->selectAccountType() : std::string();
}

std::string COrgManageGetDB::AllAccountText() {
    CAutoPtr<COADatabase> db = Store();
    // Without a store or a stored "ACCOUNT" time the answer is empty text, not "wait" as in
    // UnitText. With the time stored, an empty unit list still gives an envelope with "ok".
    if (!db || db->selectUpdateTimeWithtp("ACCOUNT").empty()) return std::string();
    UnitAndDepartmentList units;
    db->selectChildUnitWhereId(units, "Account");
    return Envelope(db.get(), units, MemberInfoList(), "ok");
}

std::string COrgManageGetDB::FirstDeptText(const std::string& path) {
    CAutoPtr<COADatabase> db = Store();
    // "wait" is sent as bare text, not as an envelope, so the receiver must check for it before
    // parsing JSON.
    if (!db) return "wait";
    UnitAndDepartmentList at;
    db->selectUnitInfoWithPath(at, path);
    // Only the first row at the path decides: state 0 answers "wait", state 1 goes on to the
    // departments. A path without a row passes this test and ends as "notfound".
    if (!at.empty() && at.front() && at.front()->state < 1) {
        SELF_TRACE(2, "time = %u;GetUnitFist_wait_%s", unsigned(GetTickCount()), path.c_str());
        return "wait";
    }
    UnitAndDepartmentList departments;
    db->selectChileUnitWherePath(departments, "Department", path);
    return Envelope(db.get(), departments, MemberInfoList(), at.empty() ? "notfound" : "ok");
}

std::string COrgManageGetDB::DeptText(const std::string& path, const std::string& departmentId) {
    CAutoPtr<COADatabase> db = Store();
    // The "USERS" time is kept per department, so one department can be answered while another
    // still waits.
    if (!db || db->selectUpdateTimeWithtptd("USERS", departmentId).empty()) return "wait";
    // The node only decides between "ok" and "notfound". Child departments come from the path and
    // members from departmentId, so the caller must pass a pair that belongs together.
    CAutoPtr<CUnitAndDepartment> node = db->selectUnitAndDepartmentInfoWherePath(path);
    UnitAndDepartmentList departments;
    db->selectChileUnitWherePath(departments, "Department", path);
    MemberInfoList members;
    db->selectMemberInfoWithDID(members, departmentId);
    return Envelope(db.get(), departments, members, node ? "ok" : "notfound");
}

std::string COrgManageGetDB::UnitText(std::string unitId) {
    CAutoPtr<COADatabase> db = Store();
    if (!db || db->selectUpdateTimeWithtp("ACCOUNT").empty()) return "wait";
    // An empty id means the user's own main unit. If there is no own row, the id stays empty for
    // the lookup below.
    if (unitId.empty())
        if (CAutoPtr<CSelfInfo> own = db->selectMyMainInfo()) unitId = own->orgAccountid;
    UnitAndDepartmentList nodes;
    // Only a row that was found is queued, so an empty list is what marks "notfound".
    if (CAutoPtr<CUnitAndDepartment> unit = db->selectUnitAndDepartmentInfo(unitId)) nodes.push_back(unit);
    const std::string state = nodes.empty() ? "notfound" : "ok";
    return Envelope(db.get(), nodes, MemberInfoList(), state);
}
