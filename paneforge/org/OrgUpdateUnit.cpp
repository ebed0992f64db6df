// The updater of one unit: its levels, its departments, then the people of
// those departments (one department a request, or batches), then back to
// the manager for the next unit.
#include <gloox/tag.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "OrgManage.h"
#include "Wirelink.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;

namespace orgsync {
std::string ChildText(const gloox::Tag* tag, const char* name);
gloox::Tag* MakeOrganization(const char* ns);
}  // namespace orgsync

namespace {

std::string Num(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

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
    memberList.clear();
}

void CUpdateUnit::handleXML(std::string ns, const gloox::Tag* element) {
    if (!m_database) return;
    if (ns == "organization:unit:query")
        handleDept(element);
    else if (ns == "organization:staff:query")
        handleStaff(element);
    else if (ns == "organization:level:query")
        handleLevel(element);
}

// ---- requests ------------------------------------------------------------------------

void CUpdateUnit::updateLevel() {
    if (!m_database) return;
    memberList.clear();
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
    new gloox::Tag(unit, "update_time", m_database->selectUpdateTimeWithtptd("DEPT", m_unitId));
    if (m_manager->SendOrgRequest(org, m_unitId) != 0) m_manager->GiveUpUnit(m_unitId);
}

void CUpdateUnit::updatePeople() {
    if (std::atoi(wirelink_getServerInfo("oa_norvik").c_str()) > 0) {
        updatePeopleList();
        return;
    }
    CAutoPtr<CUnitAndDepartment> dept;
    {
        CMyAutoLock lock(&m_lock);
        if (deptQueue.empty()) return;
        dept = deptQueue.front();
        deptQueue.pop_front();
    }
    updatePeople(dept->itemID);
}

void CUpdateUnit::updatePeople(std::string departmentId) {
    membersWriteOk = true;
    gloox::Tag* org = orgsync::MakeOrganization("organization:staff:query");
    gloox::Tag* staff = new gloox::Tag(org, "staff");
    new gloox::Tag(staff, "current_department", "self");
    new gloox::Tag(staff, "department_id", departmentId);
    new gloox::Tag(staff, "update_time", m_database->selectUpdateTimeWithtptd("USERS", departmentId));
    if (m_manager->SendOrgRequest(org, m_unitId) != 0) m_manager->GiveUpUnit(m_unitId);
}

void CUpdateUnit::updatePeopleList() {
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
            if (sum >= 100 || count >= 50 || deptQueue.empty()) break;
            text += ";";
        }
    }
    if (text.empty()) {
        SELF_TRACE(2, "org: empty people batch");
        return;
    }
    membersWriteOk = true;
    gloox::Tag* org = orgsync::MakeOrganization("organization:staff:query");
    gloox::Tag* staff = new gloox::Tag(org, "staff", text);
    staff->addAttribute("dataType", "list");
    staff->addAttribute("unitId", m_unitId);
    if (m_manager->SendOrgRequest(org, m_unitId) != 0) m_manager->GiveUpUnit(m_unitId);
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
        if (stored) node->ext2 = stored->ext2;
        bool queued = false;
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
    bool empty;
    {
        CMyAutoLock lock(&m_lock);
        empty = deptQueue.empty();
    }
    if (empty)
        FinishUnit();
    else
        updatePeople();
}

void CUpdateUnit::handleStaff(const gloox::Tag* organization) {
    const gloox::Tag* info = organization->findChild("info");
    if (!info) return;
    if (info->findChild("error")) {
        if (m_manager->CountUnitRestart(m_unitId))
            updateLevel();
        else
            m_manager->GiveUpUnit(m_unitId);
        return;
    }
    const gloox::Tag* staff = info->findChild("staff");
    if (!staff) return;
    gloox::TagList rows = staff->findChildren("jid");
    for (const gloox::Tag* tag : rows) {
        CAutoPtr<CMemberInfo> member(new CMemberInfo());
        member->praseXmlTag(*tag);
        if (member->extend1 == "no") {
            membersWriteOk = m_database->deleteMember(member.get()) == 0 && membersWriteOk;
            continue;
        }
        m_manager->SetMemberPhoto(member.get(), true);
        m_manager->calcMemberIsSee(member.get());
        memberList.push_back(member);
    }
    if (staff->findAttribute("total") != staff->findAttribute("current")) return;
    if (!memberList.empty()) {
        membersWriteOk = m_database->insertMemberInfo(memberList) == 0 && membersWriteOk;
        memberList.clear();
    }
    if (!membersWriteOk) m_manager->passWritesOk = false;
    std::vector<std::pair<std::string, std::string>> departments;
    if (const gloox::Tag* list = info->findChild("deptidlist")) {
        // Entries "id,time" joined by ";", with or without a final ";".
        std::string text = list->cdata();
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find(';', start);
            if (end == std::string::npos) end = text.size();
            std::string entry = text.substr(start, end - start);
            size_t comma = entry.find(',');
            std::string id = entry.substr(0, comma);
            if (!id.empty()) departments.emplace_back(id, comma == std::string::npos ? "" : entry.substr(comma + 1));
            start = end + 1;
        }
    } else {
        departments.emplace_back(orgsync::ChildText(info, "department_id"), orgsync::ChildText(info, "update_time"));
    }
    for (auto& dept : departments) {
        m_database->UpdateDeptAndUnitMemberCount(dept.first, Num(m_database->numberOfMemberInDepartment(dept.first)),
                                                 "Department");
        m_database->UpdateClickDeptOnlineSize(dept.first);
        if (membersWriteOk && (m_database->selectUpdateTimeWithtptd("USERS", dept.first).empty() || !rows.empty()))
            WriteStampTo(m_database.get(), "USERS", dept.first, dept.second);
        m_manager->CallOrgUpdateFun("peopen_update_ok", dept.first, "", nullptr);
    }
    bool empty;
    {
        CMyAutoLock lock(&m_lock);
        empty = deptQueue.empty();
    }
    if (empty)
        FinishUnit();
    else
        updatePeople();
}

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
    for (size_t i = 4; i < path.size(); i += 4) paths.push_back(path.substr(0, i));
    UnitAndDepartmentList below;
    m_database->selectChildDepartmentWherePath(below, path);
    for (auto& dept : below) paths.push_back(dept->path);
    paths.push_back(path);
}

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
