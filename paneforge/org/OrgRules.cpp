// What this user may see: level limits, unit privileges, address-book
// privileges and member visibility, written into the store's rows; and the
// own profile rows these rules start from.
#include <gloox/tag.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "Deployment.h"
#include "OrgManage.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;

namespace orgsync {
std::string NsOf(const gloox::Tag* tag);
std::string ChildText(const gloox::Tag* tag, const char* name);
}  // namespace orgsync

namespace {

// Sixteen characters hold the longest 32-bit value, "-2147483648", with its end mark.
std::string Num(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

// An empty id matches nothing, so a row with a blank field never counts as listed.
bool HasId(const std::vector<std::string>& ids, const std::string& id) {
    if (id.empty()) return false;
    for (const std::string& each : ids)
        if (each == id) return true;
    return false;
}

}  // namespace

bool COrgManage::IdListContains(const std::string& list, const std::string& id) {
    if (id.empty() || list.empty()) return false;
    return HasId(COADatabase::SplitIdList(list), id);
}

// Splits a text such as "Member|12,Other|3,Department|,Account|7" into its pairs, here (Member,
// 12) and (Account, 7). An entry without a bar, with an empty id or with a type outside the three
// is dropped silently.
std::vector<std::pair<std::string, std::string>> COrgManage::ParseAcc(const std::string& acc) {
    std::vector<std::pair<std::string, std::string>> entries;
    size_t start = 0;
    // The test allows start to equal the size, so an empty text or a trailing comma gives one last
    // empty entry. That entry has no bar and is dropped, and start then passes the size and ends
    // the loop.
    while (start <= acc.size()) {
        size_t end = acc.find(',', start);
        if (end == std::string::npos) end = acc.size();
        std::string entry = acc.substr(start, end - start);
        size_t bar = entry.find('|');
        if (bar != std::string::npos) {
            std::string type = entry.substr(0, bar);
            // Only the first bar separates type and id; a later bar stays part of the id.
            std::string id = entry.substr(bar + 1);
            if (!id.empty() && (type == "Member" || type == "Department" || type == "Account"))
                entries.emplace_back(type, id);
        }
        start = end + 1;
    }
    return entries;
}

namespace {

bool AccHasId(const std::vector<std::pair<std::string, std::string>>& acc, const std::string& id) {
    if (id.empty()) return false;
    for (auto& entry : acc)
        if (entry.second == id) return true;
    return false;
}

}  // namespace

// ---- level translations -----------------------------------------------------------

std::string COrgManage::translateAccountLevelIDToGroupLevelID(std::string account, std::string levelId) {
    // The empty string stands both for "no store" and for "no such level", and callers take it as
    // a level that has no group mapping yet.
    if (!database) return "";
    LevelList rows;
    database->selectAccountLevelWithAandLID(rows, account, levelId);
    return rows.empty() ? "" : rows.front()->groupLevelID;
}

std::string COrgManage::translateGroupLevelIDToAccountLevel(std::string groupLevelId, std::string account) {
    // 100000 is the answer for "nothing found". calcCanSeeMaxLevelInAccount compares with the text
    // "100000", so both places must change together. Of several matching rows the smallest level
    // number wins.
    int best = 100000;
    if (database && !groupLevelId.empty()) {
        LevelList rows;
        // For the group root the id is looked up as a level id of the root itself; for another
        // unit it is looked up as the group level its rows are mapped to.
        if (account == orgsync::kGroupRootId)
            database->selectAccountLevelWithAandLID(rows, account, groupLevelId);
        else
            database->selectAccountLevelWithAandGID(rows, account, groupLevelId);
        for (auto& row : rows) best = std::min(best, std::atoi(row->level.c_str()));
    }
    return Num(best);
}

// Returns the largest level number among the unit's rows, as the stored text: levels 1, 3 and 5
// give "5". A unit without levels gives "".
std::string COrgManage::calcMinLevelInAccountID(std::string account) {
    if (!database) return "";
    LevelList rows;
    database->selectAccountLevelWithAID(rows, account);
    std::string result;
    bool first = true;
    for (auto& row : rows) {
        // The first row is taken whatever its number, so a unit whose levels are all 0 or below
        // still gets a result.
        if (first || std::atoi(row->level.c_str()) > std::atoi(result.c_str())) result = row->level;
        first = false;
    }
    return result;
}

// ---- own rows ---------------------------------------------------------------------

bool COrgManage::calcisSelfInTheAccount(std::string account) {
    // Works on selfList as it stands and takes no lock; IsMySelfSecondUnit is the same test under
    // profileLock.
    for (auto& row : selfList)
        if (row->orgAccountid == account) return true;
    return false;
}

bool COrgManage::IsMySelfSecondUnit(std::string unitId) {
    CMyAutoLock lock(&profileLock);
    return calcisSelfInTheAccount(unitId);
}

bool COrgManage::calcIsSelfInTheDept(std::string departmentId) {
    for (auto& row : selfList)
        if (row->departmentid == departmentId) return true;
    return false;
}

// Maps the user's level in this unit to its group level again and stops at the first row where
// that differs. The new value is kept in memory only; the store isn't written here.
bool COrgManage::calcSelfGroupLevelIDInAccount(std::string account) {
    for (auto& row : selfList) {
        if (row->orgAccountid != account) continue;
        std::string group = translateAccountLevelIDToGroupLevelID(account, row->levelid);
        if (group != row->grouplevelid) {
            row->grouplevelid = group;
            return true;
        }
    }
    return false;
}

// Keeps in each own row the best group level reached so far. Levels are compared by their number
// at the group root, where smaller is higher: a current level of 3 replaces a best of 5. A blank
// best translates to 100000, so a mapped level below that replaces it.
bool COrgManage::calcSelfMaxGroupLevelID() {
    bool changed = false;
    for (auto& row : selfList) {
        if (row->grouplevelid.empty())
            row->grouplevelid = translateAccountLevelIDToGroupLevelID(row->orgAccountid, row->levelid);
        // A row that still has no group level is skipped for the comparison but counts as a
        // change, so the rows are written and the caller recalculates.
        if (row->grouplevelid.empty()) {
            changed = true;
            continue;
        }
        int a = std::atoi(translateGroupLevelIDToAccountLevel(row->grouplevelid, orgsync::kGroupRootId).c_str());
        int b = std::atoi(translateGroupLevelIDToAccountLevel(row->mostgrouplevelid, orgsync::kGroupRootId).c_str());
        if (a < b) {
            row->mostgrouplevelid = row->grouplevelid;
            changed = true;
        }
    }
    if (changed && database)
        for (auto& row : selfList) database->insertMyInfo(row.get());
    return changed;
}

// Appends to the main row's department list the department of every given row and the departments
// below it. calcMemberIsSee uses the list for membership tests only, so an id that appears twice,
// as with nested departments, changes nothing.
void COrgManage::calcGetMyChildDeptid(SelfInfoList& rows) {
    if (!database || !selfMain) return;
    for (auto& row : rows) {
        std::string path = database->GetUnidAndDeptPath(row->departmentid);
        // An unknown department has no path, and "" would name every node.
        if (!path.empty()) {
            UnitAndDepartmentList children;
            database->selectChildDepartmentWherePath(children, path);
            for (auto& child : children) selfMain->departments.push_back(child->itemID);
        }
        selfMain->departments.push_back(row->departmentid);
    }
}

// ---- level limit of a unit -----------------------------------------------------------

std::string COrgManage::calcCanSeeMaxLevelInAccount(CUnitAndDepartment* unit) {
    // "1" is the lowest limit this method gives for a scope of 0 or more. Administrators and units
    // with scope -1 get it without looking at the user's own level.
    if (IsAdministrator()) return "1";
    if (unit->levelSpcope == -1) return "1";
    int own = -1;
    bool found = false;
    for (auto& row : selfList) {
        if (row->orgAccountid != unit->itemID) continue;
        found = true;
        std::string levelId = row->levelid;
        CAutoPtr<CLevel> level = CacheGetLevelInfo(levelId);
        // An own level that isn't known counts as -1, which is not above a scope of 0 or more and
        // therefore ends as limit 1.
        own = level ? std::atoi(level->level.c_str()) : -1;
        break;
    }
    if (!found) {
        // Without a main profile row nothing maps: the unit's lowest level.
        std::string s = selfMain ? translateGroupLevelIDToAccountLevel(selfMain->mostgrouplevelid, unit->itemID)
                                 : std::string("100000");
        // When the user's best group level has no counterpart in this unit, the user is treated as
        // standing at the unit's minLevel.
        if (s == "100000") s = unit->minLevel;
        own = std::atoi(s.c_str());
    }
    // The user sees as many levels upward as the scope allows: own level 5 with scope 2 gives
    // limit 3, while own level 2 with scope 2 stops at 1.
    int result = own > unit->levelSpcope ? own - unit->levelSpcope : 1;
    return Num(result);
}

// Renews the limit of the units in which the user has no profile row. Members are recalculated
// only where the limit really moved, because that reads every member of the unit.
void COrgManage::calcCanSeeMaxLevelInAllAccount() {
    if (!database) return;
    UnitAndDepartmentList units;
    database->selectAllUnit(units, "Account");
    for (auto& unit : units) {
        if (calcisSelfInTheAccount(unit->itemID)) continue;
        std::string s = calcCanSeeMaxLevelInAccount(unit.get());
        if (s == unit->maxLevel) continue;
        unit->maxLevel = s;
        database->insertUnitAndDepartment(unit.get());
        // The cached unit must go before the members are recalculated, since calcCanSeeWithLevelID
        // reads maxLevel through the cache and would otherwise apply the old limit.
        CacheClearUnitInfo(unit->itemID);
        calcCanSeeMemberWithAccount(unit.get());
    }
}

// A smaller number is a higher level, and those above the limit are hidden: with maxLevel 3, level
// 2 is hidden while 3 and 5 are shown. An unknown unit hides the member, an unknown level doesn't.
bool COrgManage::calcCanSeeWithLevelID(std::string levelId, std::string account) {
    CAutoPtr<CUnitAndDepartment> unit = CacheGetUnitInfo(account);
    if (!unit) return false;
    CAutoPtr<CLevel> level = CacheGetLevelInfo(levelId);
    if (!level) return true;
    return !(std::atoi(level->level.c_str()) < std::atoi(unit->maxLevel.c_str()));
}

// ---- unit privilege -------------------------------------------------------------------

bool COrgManage::calcPrivilegeCtrlWithAccountID(std::string account) {
    // The user's own units are shown before any rule is read, and a missing main row, store or
    // rule also leaves the unit shown.
    if (calcisSelfInTheAccount(account)) return true;
    if (!selfMain || !database) return true;
    CAutoPtr<CJYUnitPri> p = database->selectUnitPri(selfMain->orgAccountid);
    if (!p) return true;
    if (p->fType == 0) return p->sType == 0;
    if (p->fType == 1) {
        CAutoPtr<CUnitAndDepartment> mine = database->selectUnitAndDepartmentInfo(selfMain->orgAccountid);
        CAutoPtr<CUnitAndDepartment> other = database->selectUnitAndDepartmentInfo(account);
        if (!mine || !other) return false;  // no relation known: hidden
        const std::string& m = mine->path;
        const std::string& o = other->path;
        // The rule must be exactly one character. Without the size test an empty text would be
        // found in every set, and "34" would match inside "0346".
        auto allowed = [&](const char* set) { return p->tType.size() == 1 && std::string(set).find(p->tType) != std::string::npos; };
        // Paths grow downward, so a path that begins with another lies below it. With mine
        // "00010002" and the other "0001", the other unit is above and needs one of 0, 3, 4 or 6.
        // The next two tests cover units below mine and units under the same parent.
        if (m.size() > o.size() && m.compare(0, o.size(), o) == 0) return allowed("0346");
        if (m.size() < o.size() && o.compare(0, m.size(), m) == 0) return allowed("2456");
        if (m.size() == o.size() && mine->parentPath == other->parentPath) return allowed("1356");
        return false;
    }
    if (p->fType == 2) {
        // The same id list works both ways: sType 0 shows only the listed units, sType 1 shows all
        // but the listed ones.
        bool listed = IdListContains(p->tType, account);
        if (p->sType == 0) return listed;
        if (p->sType == 1) return !listed;
        return false;
    }
    return false;
}

// Writes see as 0 for shown and 1 for hidden. The group root is always shown; a user whose
// isInternal is "0" sees just the units of the own profile rows, and the unit rules apply to
// everyone else.
void COrgManage::calcPrivilegeCtrlWithAllAccount() {
    if (!database) return;
    UnitAndDepartmentList units;
    database->selectAllUnit(units, "Account");
    bool external = selfMain && selfMain->isInternal == "0";
    for (auto& unit : units) {
        int see;
        if (unit->itemID == orgsync::kGroupRootId)
            see = 0;
        else if (external)
            see = IsMySelfSecondUnit(unit->itemID) ? 0 : 1;
        else
            see = calcPrivilegeCtrlWithAccountID(unit->itemID) ? 0 : 1;
        if (see != unit->see) {
            unit->see = see;
            database->UpdateUnitSeeWithUnitId(unit->itemID, see);
        }
        // The row goes into the cache even when see is unchanged, so cached units match what was
        // just read. The lock is taken anew for each unit and not held while the rules read the
        // store.
        CMyAutoLock lock(&stateLock);
        unitCache[unit->itemID] = unit;
    }
}

// ---- address-book privilege ------------------------------------------------------------

bool COrgManage::calcAddrPrivNextPeopleIsMy(std::string& list, CMemberInfo* person, int kind) {
    if (list.empty() || !person) return false;
    std::vector<std::string> ids = COADatabase::SplitIdList(list);
    if (ids.empty()) return false;
    // Each of these fields may itself hold several ids, so it is split too, and one common id is
    // enough.
    for (const std::string* field :
         {&person->memberid, &person->orgAccountid, &person->levelid, &person->postid, &person->departmentid})
        for (const std::string& id : COADatabase::SplitIdList(*field))
            if (HasId(ids, id)) return true;
    // Only kind 2 also accepts the departments above the person's own, so a list naming a parent
    // department covers the people further down. The other kinds stop at the person's own fields.
    if (kind == 2 && database && !person->departmentid.empty()) {
        std::list<std::string> above;
        database->GetParentInfo("itemID", person->departmentid, &above, "itemID");
        for (const std::string& id : above)
            if (HasId(ids, id)) return true;
    }
    return false;
}

void COrgManage::calcAddrPrivMySeeMoubleAndLevel(COrgAddrPriv* priv) {
    // Both flags start at 0 and stay so for administrators and for a secretselect other than "2"
    // or "3".
    priv->myisseemobile = 0;
    priv->myisseelevel = 0;
    if (IsAdministrator()) return;
    const std::string& select = priv->secretselect;
    if (select != "2" && select != "3") return;
    std::string list = priv->secretvalue;
    bool listed = calcAddrPrivNextPeopleIsMy(list, selfMain.get(), select == "2" ? 3 : 4);
    const std::string& info = priv->secretinfo;
    // Under "2" only listed users get flags set: info "1" sets both, "2" the mobile flag and "3"
    // the level flag.
    if (select == "2") {
        if (!listed) return;
        priv->myisseemobile = (info == "1" || info == "2") ? 1 : 0;
        priv->myisseelevel = (info == "1" || info == "3") ? 1 : 0;
    } else {
        // Under "3" the list names the exceptions. An unlisted user gets both flags, and for a
        // listed one info tells which flags stay 0: both for "1", mobile for "2", level for "3",
        // none for another value.
        if (!listed) {
            priv->myisseemobile = 1;
            priv->myisseelevel = 1;
            return;
        }
        if (info == "1") return;
        if (info == "2") {
            priv->myisseelevel = 1;
        } else if (info == "3") {
            priv->myisseemobile = 1;
        } else {
            priv->myisseemobile = 1;
            priv->myisseelevel = 1;
        }
    }
}

// ---- member visibility ------------------------------------------------------------------

bool COrgManage::calcMemberIsSee(CMemberInfo* member) {
    if (IsAdministrator()) {
        member->visible = "0";
        return false;
    }
    std::string old = member->visible;
    if (selfMain && selfMain->isInternal == "0") {
        auto acc = ParseAcc(selfMain->acc);
        if (AccHasId(acc, member->departmentid) || AccHasId(acc, member->memberid)) {
            member->visible = "0";
        } else {
            member->visible = "1";
            std::string path = database ? database->GetUnidAndDeptPath(member->departmentid) : "";
            // Each path step is four characters, so "000100020003" is tested as "0001", "00010002"
            // and the whole path. One permitted node on the way down is enough to show the member.
            // Without a store the path is empty and the loop, which uses the store, never runs.
            for (size_t i = 4; i <= path.size(); i += 4) {
                std::string id = database->GetUnidAndDeptId(path.substr(0, i));
                if (id.empty()) continue;
                if (id == selfMain->departmentid || AccHasId(acc, id)) {
                    member->visible = "0";
                    break;
                }
            }
        }
        return member->visible != old;
    }
    std::string account = member->orgAccountid;
    CAutoPtr<COrgAddrPriv> priv = CacheGetAddrPriv(account);
    // Members of the user's own departments pass the level limit whatever their level.
    if (calcIsSelfInTheDept(member->departmentid))
        member->visible = "0";
    else
        member->visible = calcCanSeeWithLevelID(member->levelid, member->orgAccountid) ? "0" : "1";
    // The address-book rule can only take away: a member already hidden by level stays hidden.
    if (priv && member->visible == "0") {
        if (priv->purview == "1") {
            // With purview "1" the list names the people to hide, and the user's own entry is
            // exempt.
            if (member->jid != ownJid && calcAddrPrivNextPeopleIsMy(priv->purviewvalue, member, 1)) member->visible = "1";
        } else if (!calcAddrPrivNextPeopleIsMy(priv->purviewvalue, selfMain.get(), 2)) {
            bool own = false;
            if (selfMain)
                for (const std::string& id : selfMain->departments)
                    if (id == member->departmentid) {
                        own = true;
                        break;
                    }
            member->visible = own ? "0" : "1";
        }
    }
    return member->visible != old;
}

void COrgManage::calcCanSeeMemberWithAccount(CUnitAndDepartment* unit) {
    if (!database) return;
    std::string unitId = unit->itemID;
    CAutoPtr<COrgAddrPriv> priv = CacheGetAddrPriv(unitId);
    MemberInfoList members;
    database->selectUnitMember(members, unitId);
    // Worked out first (the rules read the store and the caches), then
    // written in one transaction: a unit of a first sync changes thousands.
    std::vector<CMemberInfo*> changed;
    // The collected pointers are plain ones; members keeps the rows alive until the write is done.
    for (auto& member : members)
        if (calcMemberIsSee(member.get())) changed.push_back(member.get());
    if (!changed.empty())
        database->WriteInOneTransaction([&] {
            bool ok = true;
            // A failed row doesn't stop the loop: the remaining rows are still tried, and the
            // block then answers false.
            for (CMemberInfo* member : changed)
                if (database->UpdateMemberVisible(member->jid, member->visible) != 0) ok = false;
            return ok;
        });
    if (priv) priv->ischange = 1;
    // The counts of the unit and its departments are renewed on every call, even when no member
    // changed, and after the visibility has been written.
    database->UpdateDeptAndUnitMemberCount(unitId, Num(database->numberOfMemberInUnit(unitId)), "Account");
    UnitAndDepartmentList departments;
    database->selectChildDepartmentWhereId(departments, unitId);
    OnlineSizeList sizes;
    if (auto size = database->GetUnitAndDeptCountAndOnlineSizeStatus(unitId)) sizes.push_back(size);
    for (auto& dept : departments) {
        database->UpdateDeptAndUnitMemberCount(dept->itemID, Num(database->numberOfMemberInDepartment(dept->itemID)),
                                               "Department");
        // The group root and nodes without an id get their member count but are left out of the
        // announced sizes.
        if (dept->path == orgsync::kGroupRootPath || dept->itemID.empty()) continue;
        if (auto size = database->GetUnitAndDeptCountAndOnlineSizeStatus(dept->itemID)) sizes.push_back(size);
    }
    // The list lives in this call, so the pointer given to the hook is valid only until the method
    // returns.
    hook_RunHookMsg("hook_unit_online_size", "", &sizes);
}

// For a user whose isInternal is "0", shows the members named in the own acc text and opens every
// node on the way to them, so that the tree can lead there.
void COrgManage::wcalcMemberSee() {
    if (!database || !selfMain || selfMain->isInternal != "0") return;
    auto acc = ParseAcc(selfMain->acc);
    std::string domain = JidDomain(ownJid);
    // In path order a parent comes before its children, and a node shared by several members is
    // handled once.
    std::map<std::string, std::string> paths;  // path -> id, in path order
    for (auto& entry : acc) {
        if (entry.first != "Member") continue;
        std::string jid = entry.second + "@" + domain;
        database->UpdateMemberVisible(jid, "0");
        MemberInfoList rows;
        database->selectMemberInfo(rows, jid);
        for (auto& row : rows) {
            std::string path = database->GetUnidAndDeptPath(row->departmentid);
            if (path.empty()) continue;
            paths[path] = row->departmentid;
            // Adds the nodes above: "000100020003" gives "0001" and "00010002". The full path was
            // entered just before, so the loop stops short of it.
            for (size_t i = 4; i < path.size(); i += 4) paths[path.substr(0, i)] = database->GetUnidAndDeptId(path.substr(0, i));
        }
    }
    for (auto& entry : paths) {
        database->UpdateUnitSeeWithUnitPath(entry.first, 0);
        // A path whose id isn't known is still opened, but nothing can be counted for it.
        if (entry.second.empty()) continue;
        database->UpdateDeptAndUnitMemberCount(entry.second, Num(database->numberOfMemberInDepartment(entry.second)),
                                               "Department");
        database->UpdateClickDeptOnlineSize(entry.second);
    }
}

// ---- own profile rows in memory --------------------------------------------------------

void COrgManage::saveAllSelfInfoToMemory() {
    CMyAutoLock lock(&profileLock);
    selfList.clear();
    selfMain = nullptr;
    if (!database) return;
    SelfInfoList rows;
    database->selectMyInfo(rows);
    for (auto& row : rows) {
        if (row->posttype == "Main") {
            selfMain = row;
            selfList.push_back(row);
            continue;
        }
        // A concurrent post is dropped when a row read before it already stands for the same unit;
        // rows of other types are kept even then.
        if (row->posttype == "Concurrent") {
            bool same = false;
            for (auto& kept : selfList)
                if (kept->orgAccountid == row->orgAccountid) same = true;
            if (same) continue;
        }
        selfList.push_back(row);
    }
    // Runs after the loop because it fills the department list of the main row, which may be read
    // last.
    calcGetMyChildDeptid(selfList);
}

// Hands out the row held in selfList, not a copy, so a mark set here is seen by everyone using
// that row. An empty pointer means the user has no row in the unit.
CAutoPtr<CSelfInfo> COrgManage::IsExistAccount(std::string accountId, bool mark) {
    CMyAutoLock lock(&profileLock);
    for (auto& row : selfList)
        if (row->orgAccountid == accountId) {
            if (mark) row->extend1 = "1";
            return row;
        }
    return CAutoPtr<CSelfInfo>();
}

// ---- own profile and unit privileges ----------------------------------------------------

void COrgManage::handleSelfInfo(const gloox::Tag* organization) {
    // The stored rows must be in memory first, since handleselfInfoChange compares the server's
    // answer with them.
    saveAllSelfInfoToMemory();
    handleselfInfoChange(organization);
    OpenMainWndOnce();
    updatePrivilage(database ? database->selectUpdateTimeWithtptd("PRIVILEGE", "PRIVILEGE") : "");
}

void COrgManage::handleselfInfoChange(const gloox::Tag* organization) {
    if (!database || !organization) return;
    // An older store loses its levels and unit rules, and their stamps are blanked with them so
    // that no stamp claims data that is gone. A blank version reads as 0 and takes this way too.
    if (std::atoi(database->GetCurVersion().c_str()) < 2) {
        database->clearLevelTable();
        database->clearUnitPriTable();
        WriteStamp("ACCOUNT", GetServerType(), "");
        WriteStamp("PRIVILEGE", "PRIVILEGE", "");
        UnitAndDepartmentList units;
        database->selectAllUnit(units, "Account");
        for (auto& unit : units) WriteStamp("LEVEL", unit->itemID, "");
    }
    const gloox::Tag* staff = organization->findChild("staff");
    if (!staff) return;
    gloox::TagList rows = staff->findChildren("jid");
    // An answer without rows ends here, before the table is cleared, and the stored profile stays.
    if (rows.empty()) return;
    bool ok = database->clearMyInfoTable() == 0;
    SelfInfoList before;
    {
        CMyAutoLock lock(&profileLock);
        // The earlier rows stay available here while the table is refilled; selfList itself is
        // replaced only by the reload further down.
        before = selfList;
    }
    // The profile counts as changed when the number of rows differs or a department is new: A and
    // B becoming A and C is a change, the same departments in another order are not.
    bool changed = rows.size() != before.size();
    bool newAccount = false, levelChanged = false, deleted = false;
    for (const gloox::Tag* tag : rows) {
        CAutoPtr<CSelfInfo> row(new CSelfInfo());
        row->praseXmlTag(*tag);
        if (!changed) {
            bool known = false;
            for (auto& old : before)
                if (old->departmentid == row->departmentid) known = true;
            if (!known) changed = true;
        }
        // These rows are stored as they come and take no part in the level, photo and new-unit
        // steps.
        if (row->posttype == "Second") {
            ok = database->insertMyInfo(row.get()) == 0 && ok;
            continue;
        }
        CAutoPtr<CSelfInfo> old = IsExistAccount(row->orgAccountid, false);
        if (!old) {
            newAccount = true;
            levelChanged = true;
            row->grouplevelid = translateAccountLevelIDToGroupLevelID(row->orgAccountid, row->levelid);
        } else if (old->levelid != row->levelid) {
            row->grouplevelid = translateAccountLevelIDToGroupLevelID(row->orgAccountid, row->levelid);
            // A new level that maps to the same group level doesn't start the recalculation across
            // units.
            if (row->grouplevelid != old->grouplevelid) levelChanged = true;
        }
        CAutoPtr<CSelfInfo> main;
        {
            CMyAutoLock lock(&profileLock);
            main = selfMain;
        }
        if (row->posttype == "Main" && main) {
            if (row->grouplevelid.empty()) row->grouplevelid = main->grouplevelid;
            // The best level so far is carried over, because the server's row replaces the stored
            // one; calcSelfMaxGroupLevelID raises it later if needed.
            row->mostgrouplevelid = main->mostgrouplevelid;
        }
        int photo = SetMemberPhoto(row.get(), false);
        if (photo == kPhotoPresent) {
            if (row->posttype == "Main") mainBus.Call("self_photo_change", const_cast<char*>(row->extend2.c_str()), 0);
        } else if (photo == kPhotoMissing) {
            // Until the download is finished the row keeps the main row's earlier photo address.
            if (main) row->extend2 = main->extend2;
            if (row->posttype == "Main")
                mainBus.Call("download_person_photo", static_cast<CMemberInfo*>(row.get()), 0);
        }
        // The insert stands before "&& ok" so that it still runs after an earlier row has failed.
        ok = database->insertMyInfo(row.get()) == 0 && ok;
    }
    {
        CMyAutoLock lock(&profileLock);
        for (auto& old : before) {
            if (old->posttype != "Second" && old->extend1 == "1") {
                database->deleteMyInfoWithDeptID(old->departmentid);
                deleted = true;
                break;
            }
        }
    }
    // The rules below read selfList and selfMain, so the new rows must be loaded before any of
    // them runs.
    saveAllSelfInfoToMemory();
    if (newAccount)
        updatePrivilage("");
    else if (deleted)
        calcPrivilegeCtrlWithAllAccount();
    if (levelChanged && calcSelfMaxGroupLevelID()) calcCanSeeMaxLevelInAllAccount();
    // One failed write leaves the old stamp in place, so incomplete rows are not recorded as up to
    // date.
    if (ok) WriteStamp("SELFINFO", "SELFINFO", orgsync::ChildText(staff, "update_time"));
    if (changed) {
        // This call passes over the units the user belongs to; the loop below recalculates the
        // members of those.
        calcCanSeeMaxLevelInAllAccount();
        SelfInfoList own;
        {
            CMyAutoLock lock(&profileLock);
            // The list is copied so that profileLock isn't held during the long member
            // recalculation.
            own = selfList;
        }
        for (auto& row : own) {
            CAutoPtr<CUnitAndDepartment> unit = database->selectUnitAndDepartmentInfo(row->orgAccountid);
            if (unit) calcCanSeeMemberWithAccount(unit.get());
        }
        updateOrgAddrPriv(true);
    }
}

void COrgManage::handlePrivilege(const gloox::Tag* organization) { handlePrivilegeChange("result", organization); }

// Stores one page of unit rules and returns true only for the last page. With a total of 3, pages
// 1 and 2 return false and page 3 goes on to the stamp and the recalculation.
bool COrgManage::handlePrivilegeChange(std::string type, const gloox::Tag* organization) {
    if (!database || !organization) return false;
    const gloox::Tag* privileges = organization->findChild("privileges");
    if (!privileges) return false;
    gloox::TagList rows = privileges->findChildren("privilege");
    bool ok = true;
    for (const gloox::Tag* tag : rows) {
        CJYUnitPri pri;
        pri.praseXmlTag(*tag);
        ok = database->insertUnitPri(&pri) == 0 && ok;
    }
    // The outcome is carried across pages: a failed write on page 1 still keeps page 3 from
    // writing the stamp.
    privilegePagesOk = privilegePagesOk && ok;
    // The two are compared as text, so an answer carrying neither attribute counts as a single,
    // complete page.
    if (privileges->findAttribute("total") != privileges->findAttribute("current")) return false;
    bool pagesOk = privilegePagesOk;
    // Reset here so that a failure in this round doesn't spoil the next one.
    privilegePagesOk = true;
    if (!rows.empty()) {
        if (pagesOk) WriteStamp("PRIVILEGE", "PRIVILEGE", orgsync::ChildText(privileges, "update_time"));
        calcPrivilegeCtrlWithAllAccount();
        // Only a pushed change asks for the address-book rules again; the reply to an own request,
        // which comes in as "result", does not.
        if (type == "set") updateOrgAddrPriv(true);
    }
    return true;
}
