// The updater of one unit: its levels, its departments, then the people of
// those departments (one department a request, or batches; several requests
// outstanding, the answers stored together), then back to the manager for
// the next unit.
#include <gloox/tag.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "OrgManage.h"
#include "UserFolders.h"
#include "Wirelink.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;

namespace orgsync {
// Brings one unit up to date in a chain begun by StartUpdate: levels, then departments, then the
// people of those departments. Replies enter through handleXML, and the last page of one step
// sends the request of the next. For people, deptQueue holds what is still to ask, m_peopleAwaited
// what has been asked and m_peopleAnswered what waits to be stored. Once all three are drained,
// FinishUnit closes the unit and reports to the manager. An error reply to a people request starts
// the chain over or gives the unit up.
std::string ChildText(const gloox::Tag* tag, const char* name);
gloox::Tag* MakeOrganization(const char* ns);
}  // namespace orgsync

namespace {

std::string Num(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

// The type and typeId pair is what selectUpdateTimeWithtptd looks up later, so a stamp stored as
// DEPT with a unit id becomes the update_time of that unit's next department request.
bool WriteStampTo(COADatabase* db, const std::string& type, const std::string& typeId, const std::string& value) {
    CUpdateTime stamp;
    stamp.type = type;
    stamp.typeid_ = typeId;
    stamp.updateTime = value;
    return db->insertUpdateTime(&stamp) == 0;
}

}  // namespace

CUpdateUnit::CUpdateUnit(CAutoPtr<COrgManage> manager) : m_manager(manager.get()) {}

CUpdateUnit::~CUpdateUnit() = default;

void CUpdateUnit::SetUnitInfo(std::string unitId, std::string unitPath) {
    m_unitId = unitId;
    m_unitPath = unitPath;
}

void CUpdateUnit::SetDBObj(COADatabase* database) { m_database = database; }

void CUpdateUnit::StartUpdate() {
    m_priv = m_manager->CacheGetAddrPriv(m_unitId);
    updateLevel();
}

// With the database cleared, handleXML drops later replies and updateLevel returns at once;
// emptying the queue leaves updatePeople nothing more to ask.
void CUpdateUnit::StopUpdate() {
    m_database = nullptr;
    CMyAutoLock lock(&m_lock);
    deptQueue.clear();
}

void CUpdateUnit::Reset() {
    StopQueue();
    m_database = nullptr;
    m_priv = nullptr;
}

void CUpdateUnit::StopQueue() {
    CMyAutoLock lock(&m_lock);
    deptQueue.clear();
    m_peopleAwaited.clear();
    m_peopleAnswered.clear();
    m_peopleAnsweredRows = 0;
}

void CUpdateUnit::handleXML(std::string ns, const gloox::Tag* element, const std::string& packetId) {
    if (!m_database) return;
    if (ns == "organization:unit:query")
        handleDept(element);
    else if (ns == "organization:staff:query")
        handleStaff(element, packetId);
    else if (ns == "organization:level:query")
        handleLevel(element);
}

// ---- requests ------------------------------------------------------------------------

void CUpdateUnit::updateLevel() {
    if (!m_database) return;
    {
        // Answers still to come for the earlier requests are stale now.
        CMyAutoLock lock(&m_lock);
        m_peopleAwaited.clear();
    }
    levelWritesOk = true;
    gloox::Tag* org = orgsync::MakeOrganization("organization:level:query");
    gloox::Tag* level = new gloox::Tag(org, "level");
    new gloox::Tag(level, "account_id", m_unitId);
    new gloox::Tag(level, "update_time", m_database->selectUpdateTimeWithtptd("LEVEL", m_unitId));
    if (m_manager->SendOrgRequest(org, m_unitId) != 0) m_manager->GiveUpUnit(m_unitId);
}

void CUpdateUnit::updateDept() {
    deptWritesOk = true;
    gloox::Tag* org = orgsync::MakeOrganization("organization:unit:query");
    gloox::Tag* unit = new gloox::Tag(org, "unit");
    new gloox::Tag(unit, "type", "dept");
    new gloox::Tag(unit, "accid", m_unitId);
    // FinishUnit writes this stamp at the very end, so a unit interrupted or restarted before that
    // asks for its departments from the old stamp again.
    new gloox::Tag(unit, "update_time", m_database->selectUpdateTimeWithtptd("DEPT", m_unitId));
    if (m_manager->SendOrgRequest(org, m_unitId) != 0) m_manager->GiveUpUnit(m_unitId);
}

// Sends people requests until the window is full or no department is queued. True means there is
// nothing more to send for now; false means a request failed and the unit has been given up, so
// callers must not go on to finish it.
bool CUpdateUnit::updatePeople() {
    // atoi gives 0 for an empty or non-numeric setting, which selects one department a request; a
    // value such as 1 selects batches.
    const bool lists = std::atoi(wirelink_getServerInfo("oa_norvik").c_str()) > 0;
    // The awaited entry is in place before its answer can be handled: that
    // waits for callbackLock.
    CMyAutoLock callbacks(&m_manager->callbackLock);
    for (;;) {
        {
            // m_lock covers the queue and the map but is released before a request is sent.
            // callbackLock is the outer of the two, and code that needs both must keep that order.
            CMyAutoLock lock(&m_lock);
            if (m_peopleAwaited.size() >= orgsync::kPeopleWindow || deptQueue.empty()) return true;
        }
        std::string id;
        int rc;
        if (lists) {
            rc = updatePeopleList(&id);
        } else {
            CAutoPtr<CUnitAndDepartment> dept;
            {
                CMyAutoLock lock(&m_lock);
                dept = deptQueue.front();
                deptQueue.pop_front();
            }
            rc = updatePeople(dept->itemID, &id);
        }
        if (rc == 1) return true;
        if (rc != 0) {
            m_manager->GiveUpUnit(m_unitId);
            return false;
        }
        CMyAutoLock lock(&m_lock);
        // Creates an empty answer under the packet id; handleStaff ignores replies whose id is not
        // found here.
        m_peopleAwaited[id];
    }
}

int CUpdateUnit::updatePeople(std::string departmentId, std::string* idOut) {
    gloox::Tag* org = orgsync::MakeOrganization("organization:staff:query");
    gloox::Tag* staff = new gloox::Tag(org, "staff");
    new gloox::Tag(staff, "current_department", "self");
    new gloox::Tag(staff, "department_id", departmentId);
    new gloox::Tag(staff, "update_time", m_database->selectUpdateTimeWithtptd("USERS", departmentId));
    return m_manager->SendOrgRequest(org, m_unitId, idOut);
}

// Takes departments off the queue until the batch reaches 100 members or 50 departments. With 60,
// 30 and 20 members the sums are 60, 90 and 110, so the batch ends after the third; a department
// of 500 at the front goes alone.
int CUpdateUnit::updatePeopleList(std::string* idOut) {
    std::string text;
    {
        CMyAutoLock lock(&m_lock);
        int sum = 0, count = 0;
        while (!deptQueue.empty()) {
            CAutoPtr<CUnitAndDepartment> dept = deptQueue.front();
            deptQueue.pop_front();
            sum += dept->memberCount;
            ++count;
            text += dept->itemID + "," + m_database->selectUpdateTimeWithtptd("USERS", dept->itemID);
            // Leaves before the separator is added, so the text has no final semicolon: two
            // departments give id,time;id,time. One without a stamp keeps its comma with nothing
            // after it.
            if (sum >= 100 || count >= 50 || deptQueue.empty()) break;
            text += ";";
        }
    }
    if (text.empty()) {
        SELF_TRACE(2, "org: empty people batch");
        return 1;
    }
    gloox::Tag* org = orgsync::MakeOrganization("organization:staff:query");
    gloox::Tag* staff = new gloox::Tag(org, "staff", text);
    staff->addAttribute("dataType", "list");
    staff->addAttribute("unitId", m_unitId);
    return m_manager->SendOrgRequest(org, m_unitId, idOut);
}

// ---- replies -------------------------------------------------------------------------

void CUpdateUnit::handleLevel(const gloox::Tag* organization) {
    const gloox::Tag* levels = organization->findChild("levels");
    if (!levels) return;
    gloox::TagList rows = levels->findChildren("level");
    LevelList kept;
    for (const gloox::Tag* tag : rows) {
        CAutoPtr<CLevel> level(new CLevel());
        level->praseXmlTag(*tag);
        if (level->extend1 == "no")
            levelWritesOk = m_database->deleteLevelWithAandLID(level->orgAccountID, level->levelId) == 0 && levelWritesOk;
        else
            kept.push_back(level);
    }
    if (!kept.empty()) {
        levelWritesOk = m_database->insertLevel(kept) == 0 && levelWritesOk;
        for (auto& level : kept) m_manager->CacheClearLevelInfo(level->levelId);
    }
    if (levels->findAttribute("total") != levels->findAttribute("current")) return;
    std::string account = orgsync::ChildText(levels, "account_id");
    if (!rows.empty()) {
        // The stamp is held back after a failed write, so the next level request sends the old one
        // again.
        if (levelWritesOk) WriteStampTo(m_database.get(), "LEVEL", account, orgsync::ChildText(levels, "update_time"));
        else m_manager->passWritesOk = false;
        if (account != orgsync::kGroupRootId) {
            // A level reply for a unit not stored leaves the unit step out.
            CAutoPtr<CUnitAndDepartment> unit = m_database->selectUnitAndDepartmentInfo(account);
            if (unit) {
                if (m_manager->IsMySelfSecondUnit(account)) {
                    if (m_manager->calcSelfGroupLevelIDInAccount(account)) m_manager->calcSelfMaxGroupLevelID();
                    unit->maxLevel = m_manager->calcCanSeeMaxLevelInAccount(unit.get());
                } else {
                    unit->minLevel = m_manager->calcMinLevelInAccountID(account);
                    std::string s = m_manager->calcCanSeeMaxLevelInAccount(unit.get());
                    // The members are gone through when the maximum level changed, or when the
                    // unit's privilege record has ischange equal to 0; otherwise the unit row
                    // alone is written.
                    if (s != unit->maxLevel) {
                        unit->maxLevel = s;
                        m_manager->calcCanSeeMemberWithAccount(unit.get());
                    } else if (m_priv && m_priv->ischange == 0) {
                        m_manager->calcCanSeeMemberWithAccount(unit.get());
                    }
                }
                m_database->insertUnitAndDepartment(unit.get());
                m_manager->CacheClearUnitInfo(account);
            }
        } else if (m_manager->calcSelfMaxGroupLevelID()) {
            m_manager->calcCanSeeMaxLevelInAllAccount();
        }
    }
    // Reached on the last page whether or not it had level rows or they could be stored: a level
    // failure holds back the stamp, not the departments.
    updateDept();
}

void CUpdateUnit::handleDept(const gloox::Tag* units) {
    for (const gloox::Tag* tag : units->findChildren("unit")) {
        CAutoPtr<CUnitAndDepartment> node(new CUnitAndDepartment());
        node->praseXmlTag(*tag);
        if (node->ext1 == "no") {
            deptWritesOk = m_database->deleteUnitAndDepartment(node->itemID) == 0 && deptWritesOk;
            deptWritesOk = m_database->deleteMemberWithDID("Department", node->itemID) == 0 && deptWritesOk;
            continue;
        }
        CAutoPtr<CUnitAndDepartment> stored = m_database->selectUnitAndDepartmentInfo(node->itemID);
        // The node is about to be written in place of the stored row, so the stored ext2 is
        // carried across first.
        if (stored) node->ext2 = stored->ext2;
        bool queued = false;
        // The queue can still hold departments from an earlier page or from before a restart; a
        // second entry would ask for the same people twice.
        for (auto& each : deptQueue)
            if (each->itemID == node->itemID) {
                queued = true;
                break;
            }
        if (!queued) deptQueue.push_back(node);
    }
    if (units->findAttribute("total") != units->findAttribute("current")) return;
    if (!deptQueue.empty()) {
        deptWritesOk = m_database->updateUnitAndDepartment(deptQueue) == 0 && deptWritesOk;
        std::vector<CAutoPtr<CUnitAndDepartment>> sorted(deptQueue.begin(), deptQueue.end());
        // Paths grow by four characters a level, so a shorter path is nearer the top: length 8
        // goes before length 12. The stable sort keeps the existing order among equal lengths.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const CAutoPtr<CUnitAndDepartment>& a, const CAutoPtr<CUnitAndDepartment>& b) {
                             return a->path.size() < b->path.size();
                         });
        CMyAutoLock lock(&m_lock);
        deptQueue.assign(sorted.begin(), sorted.end());
    }
    m_database->UpdateUnitandDepartmentTableStateWithUnitID(m_unitId, 1);
    deptUpdateTime = orgsync::ChildText(units, "update_time");
    // Counts, the department rule and the first-load notice come before the
    // next unit starts, so that the end of the sync sees them.
    if (std::atoi(m_database->GetCurVersion().c_str()) < 2) {
        UnitAndDepartmentList below;
        m_database->selectChildDepartmentWherePath(below, m_unitPath);
        for (auto& dept : below)
            m_database->UpdateDeptAndUnitMemberCount(dept->itemID,
                                                     Num(m_database->numberOfMemberInDepartment(dept->itemID)),
                                                     "Department");
    }
    if (m_unitId != orgsync::kGroupRootId) wcalcDeptIsSee();
    if (wirelink_getServerInfo("UPDATE_ORG_TIME").empty())
        m_manager->CallOrgUpdateFun("dept_update_ok", m_unitPath, "", nullptr);
    // With no departments queued, updatePeople returns true at once and the unit can finish here.
    if (updatePeople()) FinishUnitWhenDone();
}

void CUpdateUnit::handleStaff(const gloox::Tag* organization, const std::string& packetId) {
    // Points at the entry inside m_peopleAwaited and is used after m_lock is released, so it is
    // valid only until that entry is erased or updateLevel or StopQueue clears the map.
    PeopleAnswer* answer;
    {
        CMyAutoLock lock(&m_lock);
        auto it = m_peopleAwaited.find(packetId);
        // Asked before a restart or for a pass given up.
        if (it == m_peopleAwaited.end()) return;
        answer = &it->second;
    }
    const gloox::Tag* info = organization->findChild("info");
    if (!info) return;
    if (info->findChild("error")) {
        // What was answered in full keeps; the rest is asked again.
        StorePeople();
        if (m_manager->CountUnitRestart(m_unitId))
            updateLevel();
        else
            m_manager->GiveUpUnit(m_unitId);
        return;
    }
    const gloox::Tag* staff = info->findChild("staff");
    if (!staff) return;
    gloox::TagList rows = staff->findChildren("jid");
    const std::string photoDir = rows.empty() ? std::string() : GetPhotoDir();
    for (const gloox::Tag* tag : rows) {
        CAutoPtr<CMemberInfo> member(new CMemberInfo());
        member->praseXmlTag(*tag);
        if (member->extend1 == "no") {
            answer->gone.push_back(member);
            continue;
        }
        m_manager->SetMemberPhoto(member.get(), true, &photoDir);
        m_manager->calcMemberIsSee(member.get());
        answer->members.push_back(member);
    }
    // Overwritten by every page, so at the end it tells whether the last page had rows, which
    // StorePeople needs to decide on the stamp.
    answer->lastPageRows = !rows.empty();
    if (staff->findAttribute("total") != staff->findAttribute("current")) return;
    if (const gloox::Tag* list = info->findChild("deptidlist")) {
        // Entries "id,time" joined by ";", with or without a final ";".
        std::string text = list->cdata();
        // Traced with the 11 characters d1,100;d2,; the first entry is d1 with time 100 and start
        // moves to 7, the second is d2 with an empty time and start moves to 11, which ends the
        // loop. An entry with no comma is taken whole as the id.
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find(';', start);
            if (end == std::string::npos) end = text.size();
            std::string entry = text.substr(start, end - start);
            size_t comma = entry.find(',');
            std::string id = entry.substr(0, comma);
            if (!id.empty())
                answer->departments.emplace_back(id, comma == std::string::npos ? "" : entry.substr(comma + 1));
            start = end + 1;
        }
    } else {
        answer->departments.emplace_back(orgsync::ChildText(info, "department_id"),
                                         orgsync::ChildText(info, "update_time"));
    }
    bool storeNow;
    {
        CMyAutoLock lock(&m_lock);
        // Counted before the move empties the lists; the erase comes after it, since answer points
        // into the map.
        m_peopleAnsweredRows += answer->members.size() + answer->gone.size();
        m_peopleAnswered.push_back(std::move(*answer));
        m_peopleAwaited.erase(packetId);
        storeNow = m_peopleAnswered.size() >= orgsync::kPeopleStoreDepartments ||
                   m_peopleAnsweredRows >= orgsync::kPeopleStoreRows;
    }
    if (storeNow) StorePeople();
    if (!updatePeople()) return;
    {
        // Nothing left to ask: what came is stored once it is as much as
        // what is still awaited, so no more than half waits for the slowest
        // answer and the tail of a wide window takes a few commits, not one
        // an answer.
        CMyAutoLock lock(&m_lock);
        // With 8 requests outstanding and neither store limit reached, a store follows the 4th,
        // 6th, 7th and 8th answer: 4 against 4, 2 against 2, 1 against 1, then 1 against 0.
        storeNow = deptQueue.empty() && m_peopleAnswered.size() >= m_peopleAwaited.size();
    }
    if (storeNow) StorePeople();
    FinishUnitWhenDone();
}

void CUpdateUnit::StorePeople() {
    std::vector<PeopleAnswer> answers;
    {
        CMyAutoLock lock(&m_lock);
        // The swap takes the whole batch out under the lock, so answers added during the writes
        // start a new one.
        answers.swap(m_peopleAnswered);
        m_peopleAnsweredRows = 0;
    }
    CAutoPtr<COADatabase> db = m_database;
    if (answers.empty() || !db) return;
    // The same writes, in the same order, as one answer at a time, in one
    // transaction: a department's stamp goes in with its rows, so an
    // interrupted sync asks again for whatever is not stored.
    int rc = db->WriteInOneTransaction([&] {
        bool allOk = true;
        for (PeopleAnswer& answer : answers) {
            // ok belongs to one answer and withholds the stamps of its own departments; allOk
            // carries the failure to the result of the transaction.
            bool ok = true;
            for (auto& gone : answer.gone) ok = db->deleteMember(gone.get()) == 0 && ok;
            if (!answer.members.empty()) ok = db->insertMemberInfo(answer.members) == 0 && ok;
            allOk = allOk && ok;
            for (auto& dept : answer.departments) {
                db->UpdateDeptAndUnitMemberCount(dept.first, Num(db->numberOfMemberInDepartment(dept.first)),
                                                 "Department");
                // An existing stamp is left as it is when the last page brought no rows. A
                // department without one gets it even then, so an empty department also ends up
                // stamped.
                if (ok && (db->selectUpdateTimeWithtptd("USERS", dept.first).empty() || answer.lastPageRows))
                    WriteStampTo(db.get(), "USERS", dept.first, dept.second);
            }
        }
        return allOk;
    });
    if (rc != 0) m_manager->passWritesOk = false;
    for (PeopleAnswer& answer : answers)
        for (auto& dept : answer.departments) {
            // The notices go out after the transaction has returned, not from inside it, so that a
            // listener does not read a half-written batch.
            db->UpdateClickDeptOnlineSize(dept.first);
            m_manager->CallOrgUpdateFun("peopen_update_ok", dept.first, "", nullptr);
        }
}

// True from the moment updatePeople adds the id until the last page of its answer is handled or
// the map is cleared.
bool CUpdateUnit::AwaitsPeople(const std::string& packetId) {
    CMyAutoLock lock(&m_lock);
    return m_peopleAwaited.count(packetId) != 0;
}

void CUpdateUnit::FinishUnitWhenDone() {
    {
        CMyAutoLock lock(&m_lock);
        if (!deptQueue.empty() || !m_peopleAwaited.empty()) return;
    }
    // The last answers may still lie below the store limits; they have to be written before the
    // unit is marked done.
    StorePeople();
    FinishUnit();
}

// State 2 follows the 1 set by handleDept. A failed department write keeps the old DEPT stamp and
// marks the whole pass. The call to the manager comes last, as it passes control on from this
// unit.
void CUpdateUnit::FinishUnit() {
    m_database->UpdateUnitandDepartmentTableStateWithUnitID(m_unitId, 2);
    if (deptWritesOk)
        WriteStampTo(m_database.get(), "DEPT", m_unitId, deptUpdateTime);
    else
        m_manager->passWritesOk = false;
    m_manager->UnitUpdateEnd(m_unitId, m_unitPath);
}

// ---- external users' departments ----------------------------------------------------

void CUpdateUnit::wcalcFullPathList(std::list<std::string>& paths, std::string id) {
    std::string path = m_database->GetUnidAndDeptPath(id);
    if (path.empty()) return;
    // Adds the ancestors: a path of 12 characters gives its first 4 and its first 8, one of 4
    // gives none. The departments below and the path itself follow.
    for (size_t i = 4; i < path.size(); i += 4) paths.push_back(path.substr(0, i));
    UnitAndDepartmentList below;
    m_database->selectChildDepartmentWherePath(below, path);
    for (auto& dept : below) paths.push_back(dept->path);
    paths.push_back(path);
}

// For a user whose isInternal is "0", marks each department below the unit with see 0 if its path
// is among the collected ones and 1 if not. Collected are the user's own department and the
// Department and Account entries of acc, with everything above and below them. For other users the
// flags stay untouched.
void CUpdateUnit::wcalcDeptIsSee() {
    CAutoPtr<CSelfInfo> main = m_manager->GetSelfInfo();
    if (!main || main->isInternal != "0") return;
    std::list<std::string> paths;
    wcalcFullPathList(paths, main->departmentid);
    for (auto& entry : m_manager->ParseAcc(main->acc))
        if (entry.first == "Department" || entry.first == "Account") wcalcFullPathList(paths, entry.second);
    std::set<std::string> visible(paths.begin(), paths.end());
    UnitAndDepartmentList below;
    m_database->selectChildDepartmentWherePath(below, m_unitPath);
    for (auto& dept : below) {
        int see = visible.count(dept->path) ? 0 : 1;
        if (see != dept->see) m_database->UpdateUnitSeeWithUnitId(dept->itemID, see);
    }
}
