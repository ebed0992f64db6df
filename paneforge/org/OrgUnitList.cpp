// The unit list of a sync pass, the queue of units still to bring up to
// date, and the refresh of one department's people.
#include <cjson/cJSON.h>
#include <gloox/tag.h>

#include <cstdio>
#include <cstdlib>

#include "OrgManage.h"
#include "Wirelink.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;

namespace orgsync {
// Runs the outer steps of a directory sync. updateOrg asks for the units, handleUnit stores the
// reply page by page, and after the last page UpdateAllStateZeorUnit refills unitQueue from the
// database; its first unit goes to StartUnit, and an empty queue ends the pass. Apart from that
// chain, updatePeople asks for one department and handleStaff replaces its stored members,
// gathering rows in refreshList between pages. Stamps are held back when the writes they stand for
// failed, so that the same data is asked for again.
std::string ChildText(const gloox::Tag* tag, const char* name);
gloox::Tag* MakeOrganization(const char* ns);
}  // namespace orgsync

namespace {

std::string Num(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

// ["a","b"]: a JSON array of the ids, unformatted.
std::string IdListText(const UnitAndDepartmentList& units) {
    cJSON* array = cJSON_CreateArray();
    for (auto& unit : units) cJSON_AddItemToArray(array, cJSON_CreateString(unit->itemID.c_str()));
    char* text = cJSON_PrintUnformatted(array);
    // cJSON returns null when it cannot build the text; the result is then an empty array. The
    // text is a buffer of its own, which cJSON_Delete does not free.
    std::string result = text ? text : "[]";
    cJSON_free(text);
    cJSON_Delete(array);
    return result;
}

}  // namespace

void COrgManage::updateOrg() {
    std::string type = GetServerType();
    std::string stamp = database ? database->selectUpdateTimeWithtptd("ACCOUNT", type) : "";
    {
        CMyAutoLock state(&stateLock);
        allUnitsTime = stamp;
    }
    gloox::Tag* org = orgsync::MakeOrganization("organization:unit:query");
    gloox::Tag* unit = new gloox::Tag(org, "unit");
    new gloox::Tag(unit, "type", "unit");
    new gloox::Tag(unit, "accid");
    new gloox::Tag(unit, "update_time", stamp);
    // handleUnit appends page after page to the queue and folds its write results into unitListOk,
    // so both must start fresh before the request goes out and a reply can arrive.
    unitQueue.clear();
    unitListOk = true;
    if (SendOrgRequest(org) != 0) {
        EndPass("unit list request not sent");
        return;
    }
    lastUnitQueryTick = Tick();
}

// Runs once for each page of the unit list. Rows are stored as they arrive, but the stamps, the
// notice and the choice of the next unit wait for the page whose current equals total.
void COrgManage::handleUnit(const gloox::Tag* units) {
    if (!database) return;
    const std::string total = units->findAttribute("total");
    const std::string current = units->findAttribute("current");
    bool admin = IsAdministrator();
    std::string type = GetServerType();
    gloox::TagList rows = units->findChildren("unit");
    for (const gloox::Tag* tag : rows) {
        CAutoPtr<CUnitAndDepartment> record(new CUnitAndDepartment());
        record->praseXmlTag(*tag);
        unitQueue.push_back(record);
        if (record->ext1 == "no") {
            unitListOk = database->deleteUnitAndDepartment(record->itemID) == 0 && unitListOk;
            continue;
        }
        CAutoPtr<CUnitAndDepartment> stored = database->selectUnitAndDepartmentInfo(record->itemID);
        if (stored) {
            if (admin) continue;
            // The reply row takes over the stored levels, so the update below does not lose them.
            // The members' visibility is worked out again only if the maximum level comes out
            // different.
            record->minLevel = stored->minLevel;
            record->maxLevel = stored->maxLevel;
            std::string s = calcCanSeeMaxLevelInAccount(record.get());
            if (s != stored->maxLevel) {
                record->maxLevel = s;
                calcCanSeeMemberWithAccount(record.get());
            }
        } else {
            if (type == "account" && record->itemID == orgsync::kGroupRootId) continue;
            if (admin) continue;
            record->maxLevel = calcCanSeeMaxLevelInAccount(record.get());
            calcCanSeeMemberWithAccount(record.get());
        }
    }
    if (!unitQueue.empty()) {
        unitListOk = database->updateUnitAndDepartment(unitQueue) == 0 && unitListOk;
        for (auto& unit : unitQueue) CacheClearUnitInfo(unit->itemID);
    }
    if (current != total) return;

    std::string time = orgsync::ChildText(units, "update_time");
    {
        CMyAutoLock state(&stateLock);
        allUnitsTime = time;
    }
    passWritesOk = passWritesOk && unitListOk;
    // updateOrg sends this stamp next time. After a failed write the old one stays, so the next
    // pass asks again from there.
    if (unitListOk) WriteStamp("ACCOUNT", type, time);
    if (!rows.empty()) {
        // Must come before UpdateAllStateZeorUnit, which empties unitQueue: up to here the queue
        // lists the units of the reply, afterwards the units still to update.
        CallOrgUpdateFun("unit_update_ok", IdListText(unitQueue), "", nullptr);
        if (!admin) calcPrivilegeCtrlWithAllAccount();
    }
    UpdateAllStateZeorUnit();
    if (!unitQueue.empty()) {
        CAutoPtr<CUnitAndDepartment> first = unitQueue.front();
        unitQueue.pop_front();
        StartUnit(first);
        return;
    }
    // Nothing to update: the directory is as loaded as it gets. An empty
    // stamp would make a loaded directory look never loaded.
    std::string done = time.empty() ? "ok" : time;
    if (unitListOk) WriteStamp("UPDATE_ORG_TIME", "", done);
    wirelink_setServerInfo("UPDATE_ORG_TIME", done);
    EndPass("no unit to update");
}

// Rebuilds the queue from the database rather than from the last reply, so a unit left over from
// an earlier pass gets its turn too. With no database the queue ends empty.
void COrgManage::UpdateAllStateZeorUnit() {
    CMyAutoLock lock(&callbackLock);
    unitQueue.clear();
    if (!database) return;
    UnitAndDepartmentList pending;
    database->selectUnitForStateIsZero(pending);
    CAutoPtr<CSelfInfo> main;
    {
        CMyAutoLock profile(&profileLock);
        main = selfMain;
    }
    UnitAndDepartmentList root, mainUnit, own, rest;
    for (auto& unit : pending) {
        // A unit given up or done in this pass waits for the next one.
        if (givenUpUnits.count(unit->itemID) || visitedUnits.count(unit->itemID)) continue;
        if (!main) {
            // With no profile the units cannot be ranked; they are queued in reverse, A, B, C
            // becoming C, B, A.
            unitQueue.push_front(unit);
            continue;
        }
        if (unit->itemID == orgsync::kGroupRootId)
            root.push_back(unit);
        else if (unit->itemID == main->orgAccountid)
            mainUnit.push_back(unit);
        else if (IsMySelfSecondUnit(unit->itemID))
            own.push_front(unit);
        else
            rest.push_back(unit);
    }
    if (!main) return;
    // The group root goes first, then the user's main unit, then the units IsMySelfSecondUnit
    // accepts, then the rest. splice moves the nodes and leaves the source lists empty.
    unitQueue.splice(unitQueue.end(), root);
    unitQueue.splice(unitQueue.end(), mainUnit);
    unitQueue.splice(unitQueue.end(), own);
    unitQueue.splice(unitQueue.end(), rest);
}

// The empty update_time belongs with handleStaff, which treats the reply as the department's full
// list and replaces all its stored members. A stored USERS stamp is therefore not sent here.
void COrgManage::updatePeople(std::string departmentId) {
    gloox::Tag* org = orgsync::MakeOrganization("organization:staff:query");
    gloox::Tag* staff = new gloox::Tag(org, "staff");
    new gloox::Tag(staff, "current_department", "self");
    new gloox::Tag(staff, "department_id", departmentId);
    new gloox::Tag(staff, "update_time");
    std::string id;
    CMyAutoLock lock(&callbackLock);
    SendOrgRequestKeyed(org, departmentId, &id);
}

int COrgManage::SendOrgRequestKeyed(gloox::Tag* organization, const std::string& departmentId, std::string* idOut) {
    // The id is known only once sent; the session thread waits for
    // callbackLock, which the caller holds, so the entry is in place in time.
    int rc = SendOrgRequest(organization, "", idOut);
    if (rc == 0) staffQueryMap[*idOut] = departmentId;
    return rc;
}

void COrgManage::handleStaff(const gloox::Tag* organization, std::string packetId) {
    if (!database) return;
    const gloox::Tag* info = organization->findChild("info");
    if (!info) return;
    if (info->findChild("error")) {
        staffQueryMap.erase(packetId);
        refreshList.clear();
        return;
    }
    const gloox::Tag* staff = info->findChild("staff");
    if (!staff) return;
    for (const gloox::Tag* tag : staff->findChildren("jid")) {
        CAutoPtr<CMemberInfo> record(new CMemberInfo());
        record->praseXmlTag(*tag);
        if (record->extend1 == "no") {
            refreshOk = database->deleteMember(record.get()) == 0 && refreshOk;
            continue;
        }
        SetMemberPhoto(record.get(), true);
        if (record->posttype == "Main") {
            CAutoPtr<CMemberInfo> old = database->selectMemberInfoWithJid(record->jid);
            // The stored Main row gives way to the new one. If it was in department A and the new
            // row is in B, A is recounted and announced here, since the end of this method deals
            // with the refreshed department alone.
            if (old && old->posttype == "Main") {
                database->deleteMember(old.get());
                if (old->departmentid != record->departmentid) {
                    CallOrgUpdateFun("peopen_update_ok", old->departmentid, "", nullptr);
                    database->UpdateDeptAndUnitMemberCount(
                        old->departmentid, Num(database->numberOfMemberInDepartment(old->departmentid)), "Department");
                    database->UpdateClickDeptOnlineSize(old->departmentid);
                    OnlineSizeList sizes;
                    if (auto size = database->GetUnitAndDeptCountAndOnlineSizeStatus(old->departmentid))
                        sizes.push_back(size);
                    RaiseOnlineSizes(sizes);
                }
            }
        }
        calcMemberIsSee(record.get());
        refreshList.push_back(record);
    }
    bool hadJid = !staff->findChildren("jid").empty();
    if (staff->findAttribute("total") != staff->findAttribute("current")) return;
    std::string department = orgsync::ChildText(info, "department_id");
    std::string time = orgsync::ChildText(info, "update_time");
    bool ok = refreshOk;
    refreshOk = true;
    // The delete must come before the insert, or it would remove the new rows. With an empty
    // refreshList the department ends up with no members.
    ok = database->deleteMemberWithDID("Department", department) == 0 && ok;
    if (!refreshList.empty()) ok = database->insertMemberInfo(refreshList) == 0 && ok;
    refreshList.clear();
    // The stamp moves when the writes succeeded and either none exists yet or the last page had
    // rows; an empty last page leaves an existing stamp alone.
    if (ok && (database->selectUpdateTimeWithtptd("USERS", department).empty() || hadJid))
        WriteStamp("USERS", department, time);
    CallOrgUpdateFun("refresh_people", department, "", nullptr);
    staffQueryMap.erase(packetId);
    database->UpdateDeptAndUnitMemberCount(department, Num(database->numberOfMemberInDepartment(department)),
                                           "Department");
    database->UpdateClickDeptOnlineSize(department);
}
