// The user's own friends list: friend groups (JyFriendsGroup) and friends
// (JyFriendsMember), read back with presence and directory data.
#include <sqlite3.h>

#include "StoreRows.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;
using storerows::AppendRows;
using storerows::FirstRow;
using storerows::Result;

// ---- Friend groups -----------------------------------------------------------------

int COADatabase::InsertFriendsGroup(CAutoPtr<CFriendsGroup> g) {
    if (!g) return -1;
    // Methods here call each other with the lock already held, as ReplaceFriendsGroup calls this
    // one, so m_lock has to allow the same thread to take it again.
    CMyAutoLock lock(&m_lock);
    CStoreStmt ins(this,
                   "INSERT INTO JyFriendsGroup(groupid, groupname, createtime, count, online, "
                   "mart, status, sort, use, ext1, ext2, ext3, ext4, ext5, ext6, ext7, ext8, "
                   "ext9, ext10) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // Values bind by position, so this chain must keep the order of the column list above: 19
    // columns, 19 placeholders, 19 values. CFriendsGroup::praseSqlite expects the same order when
    // it reads a row back.
    ins.Text(g->groupid).Text(g->groupname).Text(g->createtime).Int(g->count).Int(g->online);
    ins.Text(g->mart).Text(g->status).Int(g->sort).Text(g->use).Text(g->ext1).Text(g->ext2);
    ins.Text(g->ext3).Text(g->ext4).Text(g->ext5).Text(g->ext6).Text(g->ext7).Text(g->ext8);
    ins.Text(g->ext9).Text(g->ext10);
    return Result(ins.Run());
}

// The result can be an empty pointer when no group has this id, so test it before use.
CAutoPtr<CFriendsGroup> COADatabase::SelectFriendsGroup(const std::string& groupid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM JyFriendsGroup where groupid = ? ORDER BY sort");
    stmt.Text(groupid);
    return FirstRow<CFriendsGroup>(stmt);
}

// Rows are appended, so entries already in the list stay. An empty table still returns 0; -1 is
// kept for a statement that could not be prepared.
int COADatabase::SelectFriendsGroupList(FriendsGroupList& list) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT * FROM JyFriendsGroup ORDER BY sort");
    if (!stmt.Ok()) return -1;
    AppendRows(stmt, list);
    return 0;
}

int COADatabase::GetMaxSortGroup() {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "SELECT MAX(sort) FROM JyFriendsGroup");
    // MAX without GROUP BY yields one row even for an empty table, so this branch means the query
    // failed. The caller gets 0 in both cases and cannot tell them apart.
    if (stmt.Step() != SQLITE_ROW) return 0;
    return sqlite3_column_int(stmt.Get(), 0);  // NULL (no group) reads as 0
}

// In SQLite an UPDATE that matches no row is not an error, so an unknown groupid is not reported
// as a failure. The same holds for the status and mart updates below.
int COADatabase::UpdateFriendsGroupName(const std::string& groupid, std::string name) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "UPDATE JyFriendsGroup SET groupname= ? where groupid= ? ");
    return Result(stmt.Text(name).Text(groupid).Run());
}

int COADatabase::UpdateFriendsGroupStatus(const std::string& groupid, std::string status) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "UPDATE JyFriendsGroup SET status= ? where groupid= ?");
    return Result(stmt.Text(status).Text(groupid).Run());
}

int COADatabase::UpdateFriendsGroupMart(const std::string& groupid, std::string mart) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "UPDATE JyFriendsGroup SET mart= ? where groupid= ?");
    return Result(stmt.Text(mart).Text(groupid).Run());
}

int COADatabase::DeleteFriendsGroup(const std::string& groupid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "DELETE FROM JyFriendsGroup where groupid= ? ");
    return Result(stmt.Text(groupid).Run());
}

int COADatabase::ReplaceFriendsGroup(CAutoPtr<CFriendsGroup> g) {
    if (!g) return -1;
    CMyAutoLock lock(&m_lock);
    // Deleting a groupid that is not stored counts as success, so this also adds new groups. Both
    // steps share one AllOrNothing because a delete followed by a failed insert would otherwise
    // lose the group.
    bool ok = AllOrNothing([&] { return DeleteFriendsGroup(g->groupid) == 0 && InsertFriendsGroup(g) == 0; });
    return Result(ok);
}

int COADatabase::ClearFriendsGroup(bool keepLocal) {
    CMyAutoLock lock(&m_lock);
    // IS NOT treats NULL as different from 'local', so rows without a mart are removed too; with
    // <> the comparison would give NULL and those rows would stay.
    CStoreStmt stmt(this, keepLocal ? "DELETE FROM JyFriendsGroup WHERE mart IS NOT 'local'"
                                    : "DELETE FROM JyFriendsGroup");
    return Result(stmt.Run());
}

// ---- Friends ---------------------------------------------------------------------------

int COADatabase::InsertFriendsMember(CAutoPtr<CFriendsMember> m) {
    if (!m) return -1;
    CMyAutoLock lock(&m_lock);
    CStoreStmt ins(this,
                   "INSERT INTO JyFriendsMember(jid, groupid, secondname, photo, type, "
                   "createtime, mart, sort, use, ext1, ext2, ext3, ext4, ext5, ext6, ext7, ext8, "
                   "ext9, ext10) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // onlineStatus is not bound because it has no column; the select methods fill it again on each
    // read.
    ins.Text(m->jid).Text(m->groupid).Text(m->secondname).Text(m->photo).Text(m->type);
    ins.Text(m->createtime).Text(m->mart).Int(m->sort).Text(m->use).Text(m->ext1);
    ins.Text(m->ext2).Text(m->ext3).Text(m->ext4).Text(m->ext5).Text(m->ext6).Text(m->ext7);
    ins.Text(m->ext8).Text(m->ext9).Text(m->ext10);
    return Result(ins.Run());
}

CAutoPtr<CFriendsMember> COADatabase::SelectFriendsMember(const std::string& jid) {
    CMyAutoLock lock(&m_lock);
    CAutoPtr<CFriendsMember> friendRow;
    {
        // The inner block ends the statement before the presence and directory lookups below run
        // queries of their own.
        CStoreStmt stmt(this, "SELECT * FROM JyFriendsMember where jid = ?");
        stmt.Text(jid);
        friendRow = FirstRow<CFriendsMember>(stmt);
    }
    if (!friendRow) return friendRow;
    friendRow->onlineStatus = GetMemberOnlineStatus(friendRow->jid);
    // An empty answer is turned into "0", the same value a new CFriendsMember starts with.
    if (friendRow->onlineStatus.empty()) friendRow->onlineStatus = "0";
    if (CAutoPtr<CMemberInfo> member = selectMemberFistInfoWithJid(friendRow->jid)) {
        // The directory's sortid replaces the stored sort in the returned record only; nothing is
        // written back to JyFriendsMember.
        friendRow->sort = member->sortid;
        // A stored secondname wins, and the directory name fills in only when it is empty.
        // GetNameFromFriends relies on this fallback.
        if (friendRow->secondname.empty()) friendRow->secondname = member->name;
    }
    return friendRow;
}

int COADatabase::SelectFriendsMemberList(const std::string& groupid, FriendsMemberList& list) {
    CMyAutoLock lock(&m_lock);
    FriendsMemberList rows;
    {
        // The groupid "all" is reserved: it selects the friends of every group, so a group stored
        // under that id could not be listed on its own.
        bool all = groupid == "all";
        CStoreStmt stmt(this, all ? "SELECT * FROM JyFriendsMember"
                                  : "SELECT * FROM JyFriendsMember where groupid = ?");
        // Rows are collected in a local list first, so a failed prepare leaves the caller's list
        // untouched.
        if (!stmt.Ok()) return -1;
        if (!all) stmt.Text(groupid);
        AppendRows(stmt, rows);
    }
    // The lookups run after the statement is done with.
    for (CAutoPtr<CFriendsMember>& f : rows) {
        f->onlineStatus = GetMemberOnlineStatus(f->jid);
        if (CAutoPtr<CMemberInfo> member = selectMemberFistInfoWithJid(f->jid)) {
            // sort and photo are overwritten whenever a directory entry exists, even if its
            // extend2 is empty, while secondname keeps a stored value. The query has no ORDER BY
            // and the list is not sorted by the new sort value, so ordering is left to the caller.
            f->sort = member->sortid;
            f->photo = member->extend2;
            if (f->secondname.empty()) f->secondname = member->name;
        }
        list.push_back(f);
    }
    return 0;
}

std::string COADatabase::GetNameFromFriends(std::string jid) {
    CMyAutoLock lock(&m_lock);
    // Going through SelectFriendsMember brings its name fallback: first secondname, then the
    // directory name, and an empty string when the jid is not a stored friend. It also costs a
    // presence lookup each time.
    CAutoPtr<CFriendsMember> f = SelectFriendsMember(jid);
    return f ? f->secondname : std::string();
}

int COADatabase::UpdateFriendsMemberMart(const std::string& jid, std::string mart) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "UPDATE JyFriendsMember SET mart= ? where jid= ?");
    return Result(stmt.Text(mart).Text(jid).Run());
}

int COADatabase::DeleteFriendsMember(std::string jid) {
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "DELETE FROM JyFriendsMember where jid= ? ");
    return Result(stmt.Text(jid).Run());
}

int COADatabase::ReplaceFriendsMember(CAutoPtr<CFriendsMember> m) {
    if (!m) return -1;
    CMyAutoLock lock(&m_lock);
    // Delete and insert form one unit, as in ReplaceFriendsGroup. The whole row is rewritten from
    // m, so fields the caller left unset replace the stored ones with their defaults.
    bool ok = AllOrNothing([&] { return DeleteFriendsMember(m->jid) == 0 && InsertFriendsMember(m) == 0; });
    return Result(ok);
}

int COADatabase::ClearFriendsMember(bool keepLocal) {
    CMyAutoLock lock(&m_lock);
    // As in ClearFriendsGroup, keepLocal spares only rows whose mart is exactly 'local'; a NULL
    // mart does not protect a friend.
    CStoreStmt stmt(this, keepLocal ? "DELETE FROM JyFriendsMember WHERE mart IS NOT 'local'"
                                    : "DELETE FROM JyFriendsMember");
    return Result(stmt.Run());
}
