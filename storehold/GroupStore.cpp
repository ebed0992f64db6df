// Chat groups and their members (OaJyGroupInfo, OaJyGroupMemberInfo), the
// groups' file areas (OaJyGroupFile) and notices (OaJyGroupNoticeInfo).
#include <sqlite3.h>

#include "StoreRows.h"
#include "StoreUtils.h"
#include "TextHelpers.h"

using storerows::AppendRows;
using storerows::FirstNumber;
using storerows::FirstRow;
using storerows::kFarUpperBound;
using storerows::Result;
using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;

namespace {

// Removal marker in incoming lists. Groups and members carry it in use, files in ext1; a record
// marked this way has its stored row deleted instead of written.
const char kNo[] = "no";

// The pattern of a name search: an empty keyword matches only empty names.
std::string NamePattern(const std::string& keyword) {
    return keyword.empty() ? std::string() : MakeLikePattern(keyword);
}

// Earliest (case-sensitive) occurrence of the keyword first; a name in
// which it occurs only in another case counts as -1. Equal positions keep
// the statement's order.
template <class Record>
void SortByMatchPosition(std::list<CAutoPtr<Record>>& list, const std::string& keyword) {
    // For the keyword "an", "angel" gives 0, "land" gives 1 and "Anna" gives -1, so the order
    // becomes Anna, angel, land. An empty keyword is found at 0 in every name and leaves the order
    // alone.
    auto position = [&](const CAutoPtr<Record>& r) -> long {
        if (!r) return -1;
        size_t pos = r->name.find(keyword);
        return pos == std::string::npos ? -1 : static_cast<long>(pos);
    };
    // std::list::sort is stable, which is what keeps the ORDER BY name order among equal
    // positions. It sorts the whole list, including entries the caller put there before the query.
    list.sort([&](const CAutoPtr<Record>& a, const CAutoPtr<Record>& b) {
        return position(a) < position(b);
    });
}

// Every value of the first column that is not NULL; true when one came.
bool AppendTexts(CStoreStmt& stmt, std::list<std::string>& out) {
    bool any = false;
    while (stmt.Step() == SQLITE_ROW) {
        // NULL values are skipped without setting any, so a result made only of NULLs returns
        // false just like no rows at all.
        if (sqlite3_column_type(stmt.Get(), 0) == SQLITE_NULL) continue;
        out.push_back(ColumnText(stmt.Get(), 0));
        any = true;
    }
    return any;
}

std::string FirstNonNullText(CStoreStmt& stmt) {
    // Only NULL is passed over. A row with an empty but non-NULL text ends the search, so an empty
    // result can mean either that or no usable row.
    while (stmt.Step() == SQLITE_ROW)
        if (sqlite3_column_type(stmt.Get(), 0) != SQLITE_NULL) return ColumnText(stmt.Get(), 0);
    return std::string();
}

// Server time "date T clock . fraction" as "date clock".
std::string ShortNoticeTime(std::string time) {
    // The fraction is cut at the first dot, then the first T becomes a space: a time part
    // "T10:20:30.457" ends as " 10:20:30". Text with neither character comes back unchanged, so
    // applying this twice does no harm.
    size_t dot = time.find('.');
    if (dot != std::string::npos) time.erase(dot);
    size_t t = time.find('T');
    if (t != std::string::npos) time.replace(t, 1, " ");
    return time;
}

}  // namespace

// ---- Groups ---------------------------------------------------------------------

int COADatabase::insertGroupInfo(CGroupInfo* g) {
    if (!g) return -1;
    CMyAutoLock lock(&m_lock);
    CStoreStmt ins(this,
                   "INSERT INTO OaJyGroupInfo(groupID, name, type, createTime, creator, photo, "
                   "mood, isPublic, onLineSize, memberSize, use, isJoin, isUpdate, noticeID, "
                   "ext1, ext2, ext3, ext4, ext5) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // The 19 values bind by position and must follow the column list above, which is also the
    // order CGroupInfo::praseSqlite reads. uAttribute has no column and is not bound.
    ins.Text(g->groupID).Text(g->name).Text(g->type).Text(g->createTime).Text(g->creator);
    ins.Text(g->photo).Text(g->mood).Text(g->isPublic).Text(g->onLineSize).Text(g->memberSize);
    ins.Text(g->use).Text(g->isJoin).Text(g->isUpdate).Text(g->noticeID).Text(g->ext1);
    ins.Text(g->ext2).Text(g->ext3).Text(g->ext4).Text(g->ext5);
    if (!ins.Run()) return Result(false);
    // A group's name is its conversation's name.
    StateChanged(StateKind::Conversation, g->groupID);
    return 0;
}

int COADatabase::insertGroupInfoList(GroupInfoList& list) {
    CMyAutoLock lock(&m_lock);
    // The whole list is one unit: the first failing step returns false and ends the loop, and the
    // method then reports failure for all of it. Empty pointers are skipped.
    bool ok = AllOrNothing([&] {
        for (CAutoPtr<CGroupInfo>& g : list) {
            if (!g) continue;
            // The old row goes first in both cases, so a group already stored is replaced rather
            // than duplicated. The new row comes entirely from g, so local values such as ext2,
            // ext3 and isUpdate survive only if the caller has put them into the record.
            bool stored = deleteGroupInfo(g->groupID) == 0;
            if (stored && g->use == kNo) {
                // A removed group also takes along its "ONEGROUP" update time, its
                // recent-conversation entry and its members. The empty jid makes
                // deleteGroupMemberInfo drop all members, not one.
                stored = deleteUpdateTime("ONEGROUP", g->groupID) == 0 &&
                         deleteJyRecentlyMsg(g->groupID) == 0 &&
                         deleteGroupMemberInfo(g->groupID, "", false) == 0;
            } else if (stored) {
                stored = insertGroupInfo(g.get()) == 0;
            }
            if (!stored) return false;
        }
        return true;
    });
    return Result(ok);
}

// Only the group row itself is deleted. Members, the recent entry and the update time stay behind;
// insertGroupInfoList shows the full set of steps for removing a group.
int COADatabase::deleteGroupInfo(std::string groupID) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "DELETE FROM OaJyGroupInfo where groupID= ?");
    return Result(stmt.Text(groupID).Run());
}

int COADatabase::clearGroupInfo() {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "DELETE FROM OaJyGroupInfo");
    return Result(stmt.Run());
}

CAutoPtr<CGroupInfo> COADatabase::selectGroupWithGroupId(std::string groupID) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OaJyGroupInfo where groupID= ? ");
    stmt.Text(groupID);
    return FirstRow<CGroupInfo>(stmt);
}

// The return value follows what AppendRows reports, not just whether the statement was valid;
// compare selectNoUpdateMember, which returns 0 even when nothing matched.
int COADatabase::selectGroupWithGroupType(GroupInfoList& list, std::string type) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OaJyGroupInfo where type= ?  order by name ASC");
    return Result(AppendRows(stmt.Text(type), list));
}

int COADatabase::selectMyGroups(GroupInfoList& list, std::string creator) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OaJyGroupInfo where creator = ?");
    return Result(AppendRows(stmt.Text(creator), list));
}

int COADatabase::selectGroupInfoWithGroupLikeName(GroupInfoList& list, std::string keyword) {
    // An unsuitable keyword is refused before the lock is taken or a statement prepared, and the
    // list stays as it was.
    if (!IsSearchableKeyword(keyword)) return -1;
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this,
                    "SELECT * FROM OaJyGroupInfo where name LIKE ? ESCAPE '*' and type = ?  "
                    "order by name ASC");
    // The escape character named in the SQL is '*', so the pattern has to come from
    // MakeLikePattern, which builds it for that character. Only groups of type "4" are searched.
    stmt.Text(NamePattern(keyword)).Text("4");
    bool any = AppendRows(stmt, list);
    // SQL can order by name but not by where the keyword occurs, so that ranking is done here. The
    // name order survives among equal positions.
    SortByMatchPosition(list, keyword);
    return Result(any);
}

// Together with UpdateGroupPhotoInfo this forms a work list: ext3 '0' selects a group here, and
// the update sets it to '1' so the group no longer turns up.
int COADatabase::selectGroupPhotoNoDownload(GroupInfoList& list) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OaJyGroupInfo where ext3 = '0'");
    return Result(AppendRows(stmt, list));
}

int COADatabase::UpdateGroupPhotoInfo(std::string groupID, std::string url) {
    CMyAutoLock lock(&m_lock);
    // Flag and local location change in one statement, so no row can be marked as local while
    // still holding the old ext2.
    CStoreStmt stmt(this, "UPDATE  OaJyGroupInfo SET ext3 = '1' , ext2 = ? where groupID = ?");
    return Result(stmt.Text(url).Text(groupID).Run());
}

std::string COADatabase::getGroupPhoto(std::string groupID) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT photo FROM OaJyGroupInfo where groupID= ? ");
    stmt.Text(groupID);
    if (stmt.Step() != SQLITE_ROW) return std::string();
    std::string photo = ColumnText(stmt.Get(), 0);
    // Without this check a group that has no photo would get an address ending in "photo=" with no
    // key. A key "k7" gives m_photoUrl followed by "/download/photo=k7".
    if (photo.empty()) return std::string();
    return m_photoUrl + "/download/photo=" + photo;
}

// An empty string means that the group is not stored or has no creator recorded.
std::string COADatabase::GetGroupCreateJid(std::string groupID) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT creator FROM OaJyGroupInfo where groupID= ? ");
    return FirstNonNullText(stmt.Text(groupID));
}

// The value goes into the creator column, the one that selectMyGroups filters on and that
// GetGroupCreateJid and the notice lookup read as a jid.
int COADatabase::updateGroupNick(std::string groupID, std::string value) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "UPDATE  OaJyGroupInfo SET creator = ? where groupID= ? ");
    return Result(stmt.Text(value).Text(groupID).Run());
}

int COADatabase::selectNoUpdateMember(std::list<std::string>& groupIDs) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT groupID FROM OaJyGroupInfo where isJoin = ? and isUpdate = ? ");
    // Failure is told apart from an empty answer here: -1 for a statement that could not be
    // prepared, 0 when no group is waiting for its members.
    if (!stmt.Ok()) return -1;
    stmt.Text("1").Text("0");
    AppendTexts(stmt, groupIDs);
    return 0;
}

// Takes the group out of what selectNoUpdateMember returns, so call it after the members are
// stored; called earlier, a failed member update would not be picked up again.
int COADatabase::setGroupUpdateMemberStatus(std::string groupID) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "UPDATE  OaJyGroupInfo SET isUpdate = ? where groupID = ?");
    return Result(stmt.Text("1").Text(groupID).Run());
}

// ---- Group members -------------------------------------------------------------------

int COADatabase::insertGroupMemberInfo(GroupMemberInfoList& list) {
    CMyAutoLock lock(&m_lock);
    bool ok = AllOrNothing([&] {
        for (CAutoPtr<CGroupMemberInfo>& m : list) {
            if (!m) continue;
            // Deleting first turns the insert into a replace and also handles removals, which stop
            // at the next check. Each record needs a jid: an empty one would make this call delete
            // every member of the group.
            if (deleteGroupMemberInfo(m->groupID, m->jid, false) != 0) return false;
            if (m->use == kNo) continue;
            // id is not in the column list and is not taken from the record. The 11 values below
            // must follow the listed order, which praseSqlite reads from column 1 on.
            CStoreStmt ins(this,
                           "INSERT INTO OaJyGroupMemberInfo(groupID, jid, name, isAdministrator, "
                           "time, status, ext1, ext2, ext3, ext4, ext5) "
                           "VALUES(?,?,?,?,?,?,?,?,?,?,?)");
            ins.Text(m->groupID).Text(m->jid).Text(m->name).Text(m->isAdministrator);
            ins.Text(m->time).Text(m->status).Text(m->ext1).Text(m->ext2).Text(m->ext3);
            ins.Text(m->ext4).Text(m->ext5);
            if (!ins.Run()) return false;
        }
        return true;
    });
    return Result(ok);
}

int COADatabase::deleteGroupMemberInfo(std::string groupID, std::string jid, bool temporaryOnly) {
    CMyAutoLock lock(&m_lock);
    // An empty jid widens the delete to the whole group, and temporaryOnly narrows either form to
    // rows with ext1 '1'. That gives four statements, from one temporary member to all members.
    std::string sql = jid.empty() ? "DELETE FROM OaJyGroupMemberInfo where groupID = ?"
                                  : "DELETE FROM OaJyGroupMemberInfo where groupID = ? and jid = ?";
    if (temporaryOnly) sql += " and ext1 = '1'";
    CStoreStmt stmt(this, sql);
    if (!stmt.Ok()) return -1;
    stmt.Text(groupID);
    // The second placeholder exists only when jid is not empty, so this condition must match the
    // one that chose the SQL text.
    if (!jid.empty()) stmt.Text(jid);
    if (!stmt.Run()) {
        StoreDebugOutput("deleteGroupMemberInfo_error");
        return -1;
    }
    return 0;
}

int COADatabase::clearGroupMemberInfo() {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "DELETE FROM OaJyGroupMemberInfo");
    return Result(stmt.Run());
}

int COADatabase::selectGroupMemberWithGroupId(GroupMemberInfoList& list, std::string groupID,
                                              bool temporary) {
    CMyAutoLock lock(&m_lock);
    // With temporary false there is no filter on ext1, so temporary members are included among the
    // others. Only this form is sorted by name.
    CStoreStmt stmt(
        this, temporary ? "SELECT * FROM OaJyGroupMemberInfo where ext1 = '1' and groupID= ?"
                        : "SELECT * FROM OaJyGroupMemberInfo where groupID= ? order by name ASC");
    return Result(AppendRows(stmt.Text(groupID), list));
}

int COADatabase::selectGroupMemberWithLikeName(GroupMemberInfoList& list, std::string groupID,
                                               std::string keyword) {
    if (!IsSearchableKeyword(keyword)) return -1;
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this,
                    "SELECT * FROM OaJyGroupMemberInfo where name like ? ESCAPE '*' and "
                    "groupID= ?  order by name ASC");
    // Pattern first, then group: the binding order follows the placeholders in the SQL, not the
    // parameter order of the method.
    stmt.Text(NamePattern(keyword)).Text(groupID);
    bool any = AppendRows(stmt, list);
    SortByMatchPosition(list, keyword);
    return Result(any);
}

int COADatabase::selectGroupIdsWithGroupTempMember(std::list<std::string>& groupIDs,
                                                   std::string jid) {
    CMyAutoLock lock(&m_lock);
    // GROUP BY returns each group once even if the jid has several temporary rows in it. When no
    // group is found the result is a failure code, since AppendTexts returns false.
    CStoreStmt stmt(this,
                    "SELECT groupID FROM OaJyGroupMemberInfo where jid= ? AND ext1 = '1' "
                    "GROUP BY groupID");
    return Result(AppendTexts(stmt.Text(jid), groupIDs));
}

bool COADatabase::hasTempGroupMember() {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT count(id) FROM OaJyGroupMemberInfo where ext1 = '1'");
    return FirstNumber(stmt) >= 1;
}

std::string COADatabase::getGroupMemberName(std::string jid) {
    CMyAutoLock lock(&m_lock);
    // The search is not limited to one group and has no ORDER BY, so if a jid has different names
    // in different groups, which one is returned is not fixed.
    CStoreStmt stmt(this, "SELECT name FROM OaJyGroupMemberInfo where jid= ? ");
    return FirstNonNullText(stmt.Text(jid));
}

// ---- Group files -----------------------------------------------------------------------

namespace {

// Shared by insertGroupFile and insertGroupFileWithGMsg. Both bind 14 values in this order, so a
// change to the columns has to be made in both chains.
const char kInsertFile[] =
    "INSERT INTO OaJyGroupFile(groupJid, fromJid, name, fileName, fileSize, fileDate, fileId, "
    "filePath, fileState, ext1, ext2, ext3, ext4, ext5) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

}  // namespace

int COADatabase::insertGroupFile(CGroupFile* f) {
    if (!f) return -1;
    CMyAutoLock lock(&m_lock);
    // This is a plain insert with no look at existing rows; insertGroupFileList does that check
    // before calling it.
    CStoreStmt ins(this, kInsertFile);
    ins.Text(f->groupJid).Text(f->fromJid).Text(f->name).Text(f->fileName).Text(f->fileSize);
    ins.Text(f->fileDate).Text(f->fileId).Text(f->filePath).Text(f->fileState).Text(f->ext1);
    ins.Text(f->ext2).Text(f->ext3).Text(f->ext4).Text(f->ext5);
    return Result(ins.Run());
}

int COADatabase::insertGroupFileWithGMsg(CGroupChatMsg* m) {
    if (!m) return -1;
    CMyAutoLock lock(&m_lock);
    CStoreStmt ins(this, kInsertFile);
    ins.Text(m->groupJid).Text(m->fromJid).Text(m->name).Text(m->msgFileName);
    ins.Text(m->msgFileSize).Text(m->msgFileDate).Text(m->msgFileId).Text(m->msgFilePath);
    // ext1 is set to "yes" to mark a file that came from a chat message, and the message's extend2
    // to extend5 fill ext2 to ext5.
    ins.Text(m->msgFileState).Text("yes").Text(m->extend2).Text(m->extend3).Text(m->extend4);
    ins.Text(m->extend5);
    return Result(ins.Run());
}

int COADatabase::insertGroupFileList(GroupFileList& list) {
    CMyAutoLock lock(&m_lock);
    bool ok = AllOrNothing([&] {
        for (CAutoPtr<CGroupFile>& f : list) {
            if (!f) continue;
            if (f->ext1 == kNo) {
                // Removal matches file id and group together, so a row with the same fileId in
                // another group is left alone.
                if (deleteGroupFile(f->fileId, f->groupJid) != 0) return false;
                continue;
            }
            // A stored file keeps its state, local path and date.
            if (selectGroupFileWithFileId(f->fileId)) continue;
            if (insertGroupFile(f.get()) != 0) return false;
        }
        return true;
    });
    return Result(ok);
}

int COADatabase::deleteGroupFile(std::string fileId, std::string groupJid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "DELETE FROM OaJyGroupFile where groupJid= ? AND fileId=?");
    // groupJid is bound first because the SQL names it first, although the parameters come in the
    // opposite order.
    return Result(stmt.Text(groupJid).Text(fileId).Run());
}

int COADatabase::selectGroupFileWithGroupId(GroupFileList& list, std::string groupJid,
                                            std::string lower, std::string upper,
                                            std::string keyword) {
    // A lower bound needs an upper one, and a keyword a bound.
    if (upper.empty() && (!lower.empty() || !keyword.empty())) return -1;
    if (!IsSearchableKeyword(keyword)) return -1;
    CMyAutoLock lock(&m_lock);
    std::string sql = "SELECT * FROM OaJyGroupFile where groupJid= ?";
    // The conditions are appended in the order upper, lower, keyword, and the binding below
    // repeats the same tests in that order. With all three set there are four placeholders: group,
    // upper, lower, keyword. Changing one sequence without the other would bind values to the
    // wrong condition.
    if (!upper.empty()) sql += " AND fileDate < ?";
    if (!lower.empty()) sql += " AND fileDate > ?";
    if (!keyword.empty()) sql += " AND fileName LIKE ? ESCAPE '*'";
    sql += " ORDER BY fileDate DESC";
    CStoreStmt stmt(this, sql);
    stmt.Text(groupJid);
    // The caller's upper value only switches the condition on.
    if (!upper.empty()) stmt.Text(kFarUpperBound);
    // Only the lower bound is used as given. It is exclusive, so a file whose fileDate equals it
    // is not returned.
    if (!lower.empty()) stmt.Text(lower);
    if (!keyword.empty()) stmt.Text(MakeLikePattern(keyword));
    return Result(AppendRows(stmt, list));
}

CAutoPtr<CGroupFile> COADatabase::selectGroupFileWithFileId(std::string fileId) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OaJyGroupFile where fileId = ?");
    stmt.Text(fileId);
    return FirstRow<CGroupFile>(stmt);
}

int COADatabase::setGroupFileState(std::string fileId, std::string state, std::string path) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this,
                    "UPDATE OaJyGroupFile SET fileState = ?,filePath = ? ,fileDate = ? "
                    "Where fileID = ?");
    // fileDate is overwritten with the current time, so a state change also moves the file within
    // the fileDate order of selectGroupFileWithGroupId. Every row with this fileId is changed,
    // whatever its group.
    stmt.Text(state).Text(path).Text(GetNowTimeString()).Text(fileId);
    return Result(stmt.Run());
}

bool COADatabase::hasGroupFile(std::string fileName, std::string groupJid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this,
                    "SELECT count(id) FROM OaJyGroupFile where groupJid = ? AND fileName = ?");
    // The name is compared for equality, not with LIKE, and only within this group.
    stmt.Text(groupJid).Text(fileName);
    return FirstNumber(stmt) >= 1;
}

// ---- Group notices -----------------------------------------------------------------------

int COADatabase::insertGroupNoticeInfo(CGroupNoticeInfo* n) {
    if (!n) return -1;
    CMyAutoLock lock(&m_lock);
    CStoreStmt ins(this,
                   "INSERT INTO OaJyGroupNoticeInfo(noticeID, groupID, noticeContent, "
                   "noticeTime, ext1, ext2, ext3, ext4, ext5) VALUES(?,?,?,?,?,?,?,?,?)");
    // creatorJid and creatorName are not stored; they are worked out again from the group when the
    // notice is read.
    ins.Text(n->noticeID).Text(n->groupID).Text(n->noticeContent).Text(n->noticeTime);
    ins.Text(n->ext1).Text(n->ext2).Text(n->ext3).Text(n->ext4).Text(n->ext5);
    return Result(ins.Run());
}

int COADatabase::insertGroupNoticesInfo(GroupNoticeInfoList& notices,
                                        GroupNoticeInfoList& changed) {
    CMyAutoLock lock(&m_lock);
    bool ok = AllOrNothing([&] {
        for (CAutoPtr<CGroupNoticeInfo>& n : notices) {
            if (!n) continue;
            // The comparison is with the notice that the group row points to, so the group must be
            // stored before its notices. If the group is missing or points to no stored notice,
            // current is empty and the incoming notice counts as changed.
            CAutoPtr<CGroupNoticeInfo> current = selectGroupNoticeInfoWithGroupId(n->groupID);
            // A new time alone does not make a notice changed.
            if (current && current->noticeID == n->noticeID &&
                current->noticeContent == n->noticeContent)
                continue;
            // The notice is added before it is written, so after a failure changed can hold
            // notices that were not stored. Use it only when the method returns 0.
            changed.push_back(n);
            // By notice id: a stored one gets the new text and time, a new
            // one is added; earlier notices of the group stay.
            CStoreStmt up(this,
                          "INSERT INTO OaJyGroupNoticeInfo(noticeID, groupID, noticeContent, "
                          "noticeTime, ext1, ext2, ext3, ext4, ext5) VALUES(?,?,?,?,?,?,?,?,?) "
                          "ON CONFLICT(noticeID) DO UPDATE SET "
                          "noticeContent = excluded.noticeContent, "
                          "noticeTime = excluded.noticeTime");
            up.Text(n->noticeID).Text(n->groupID).Text(n->noticeContent).Text(n->noticeTime);
            up.Text(n->ext1).Text(n->ext2).Text(n->ext3).Text(n->ext4).Text(n->ext5);
            if (!up.Run()) return false;
        }
        return true;
    });
    return Result(ok);
}

CAutoPtr<CGroupNoticeInfo> COADatabase::selectGroupNoticeInfoWithGroupId(std::string groupID) {
    CMyAutoLock lock(&m_lock);
    // The path runs from the group row to its noticeID and then to the notice, so the result is
    // the group's current notice and not simply its latest one by time.
    CAutoPtr<CGroupInfo> group = selectGroupWithGroupId(groupID);
    if (!group) return CAutoPtr<CGroupNoticeInfo>();
    CAutoPtr<CMemberInfo> creator = selectMemberFistInfoWithJid(group->creator);
    CStoreStmt stmt(this, "SELECT * FROM OaJyGroupNoticeInfo where noticeID= ?");
    stmt.Text(group->noticeID);
    CAutoPtr<CGroupNoticeInfo> notice = FirstRow<CGroupNoticeInfo>(stmt);
    if (!notice) return notice;
    // The shortened time exists only in the returned record; the table keeps the full text, and
    // the other notice queries return it as stored.
    notice->noticeTime = ShortNoticeTime(notice->noticeTime);
    notice->creatorJid = group->creator;
    // A creator without a directory entry leaves creatorName empty, while creatorJid is still set.
    if (creator) notice->creatorName = creator->name;
    return notice;
}

// Returns the row as stored: the time is not shortened and the creator fields stay empty, unlike
// the lookup by group.
CAutoPtr<CGroupNoticeInfo> COADatabase::selectGroupNoticeInfoWithNoticeId(std::string noticeID) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM OaJyGroupNoticeInfo where noticeID= ? ");
    stmt.Text(noticeID);
    return FirstRow<CGroupNoticeInfo>(stmt);
}

int COADatabase::updateGroupNoticeInfoWithGroupId(CGroupNoticeInfo* n) {
    if (!n) return -1;
    CMyAutoLock lock(&m_lock);
    // An UPDATE that matches nothing succeeds in SQLite, so this check is what reports an unknown
    // notice as -1. The row is found by noticeID; the record's groupID plays no part.
    if (!selectGroupNoticeInfoWithNoticeId(n->noticeID)) return -1;
    CStoreStmt stmt(this,
                    "UPDATE  OaJyGroupNoticeInfo SET  noticeContent = ?,noticeTime = ? "
                    "where noticeID = ?");
    stmt.Text(n->noticeContent).Text(n->noticeTime).Text(n->noticeID);
    return Result(stmt.Run());
}

int COADatabase::selectGroupNoticeInfosWithGroupId(GroupNoticeInfoList& list, std::string groupID) {
    CMyAutoLock lock(&m_lock);
    // Earliest notice first. noticeTime is compared as it is stored, so the order is right only
    // while all times share one format.
    CStoreStmt stmt(this, "SELECT * FROM OaJyGroupNoticeInfo where groupID= ? ORDER BY noticeTime");
    return Result(AppendRows(stmt.Text(groupID), list));
}
