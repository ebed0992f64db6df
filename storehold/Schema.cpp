// Database schema: tables, their indexes, the generation check and the
// migration steps of older files.
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

#include "OADatabase.h"
#include "StoreRows.h"
#include "StoreStatement.h"

using SELF_TOOLKIT::CMyAutoLock;

// Returns 0 when the whole schema stands and 1 otherwise. The creators' own return values are not
// looked at; the verdict comes from m_failedSteps, so a new step has to count its failure there to
// be noticed.
int COADatabase::CreateTable() {
    CMyAutoLock lock(&m_lock);
    if (!m_db) return 1;
    // The counter may already hold failures from before this call, so only its growth counts: 2
    // before and 2 after is a success, 2 before and 3 after is a failure.
    const int failedBefore = m_failedSteps;
    // One transaction with the write lock held from the start: a second
    // connection creating the same file waits, and then finds every table.
    bool ok = AllOrNothing([&] {
        // Files written before the Version table existed get the OA and
        // recent tables afresh in the current layout.
        bool readable = false;
        // Runs before CreateVersionTable, since the missing Version table is the very mark of an
        // old file. Once that table exists the check answers false and the two tables are not
        // dropped again.
        if (IsOldLayout(&readable)) {
            DropTableScript("OaMsg");
            DropTableScript("JyRecentlyMsg");
        }
        // If sqlite_master could not be read, nothing is known about the file, so no table is
        // created in it.
        if (!readable) return false;
        CreateVersionTable();
        CreateMailSetTable();
        CreateMailContactTable();
        CreateMailAttachmentTable();
        CreateRecentlyMsgTable();
        CreateSelfInfoTable();
        CreateUpdateTimeTable();
        CreateUnitDepartmentTable();
        CreateMemberInfoTable();
        CreateGroupNoticeInfoTable();
        CreateGroupFileTable();
        // Has to come before CrateOaMsgTable, which reads and writes the keep time setting in
        // JyUserSet.
        CreateUserSetTable();
        CreateSystemMsgTable();
        CreatePostTable();
        CreateLevelTable();
        CreateSChatMsgTable();
        CreateGChatMsg();
        CreateJYUnitPriTable();
        CreateGroupInfoTable();
        CreateGroupMemberInfoTable();
        // CreateGroupMemberInfoTable does not call its own migration step, so it is called here,
        // once the table exists.
        UpgradeDbScript("OaJyGroupMemberInfo");
        CrateOaMsgTable();
        CreateAddrPrivTable();
        CreateFriendsTable();
        // Returning false makes AllOrNothing fail, so one failed index or column is enough to
        // reject the whole schema.
        return m_failedSteps == failedBefore;
    });
    if (ok) return 0;
    // A store with part of its schema would lose writes later: it stays
    // unopened.
    StoreDebugOutput("the database schema could not be created");
    // A read-only file still shows its history; nothing is written anyway.
    if (m_db && sqlite3_db_readonly(m_db, "main") == 1) return 1;
    // sqlite3_db_readonly returns 1 only for a read-only file, so a writable file with an
    // incomplete schema is closed here.
    CloseDb();
    // A damaged file is replaced for the same login (OADatabaseHealth.cpp).
    if (GetHealth().fault != Fault::Damaged) m_userJid.clear();
    return 1;
}

// True only for a file that has tables but no Version table. A new file with 0 tables is not old,
// and neither is one with 25 tables that include Version. The result means something only if
// *readable is true.
bool COADatabase::IsOldLayout(bool* readable) {
    CMyAutoLock lock(&m_lock);
    *readable = false;
    CStoreStmt stmt(this,
                    "select count(*), count(case when name = 'Version' then 1 end) "
                    "from sqlite_master where type = 'table'");
    // *readable stays false on this path, which lets the caller tell a failed query from a file
    // that is not old.
    if (stmt.Step() != SQLITE_ROW) return false;
    *readable = true;
    // The second count takes only rows where the case gives a value; for other names it gives
    // NULL, which count skips.
    return sqlite3_column_int(stmt.Get(), 0) > 0 && sqlite3_column_int(stmt.Get(), 1) == 0;
}

// ---- Table creators ------------------------------------------------------------

int COADatabase::CreateVersionTable() {
    CMyAutoLock lock(&m_lock);
    // IF NOT EXISTS makes each creator repeatable on every open, but it also leaves an existing
    // table as it is. A column added to a script reaches older files only through AddColumnScript.
    ExecFixed("CREATE TABLE IF NOT EXISTS Version(number text);");
    return 0;
}

int COADatabase::CreateMailSetTable() {
    CMyAutoLock lock(&m_lock);
    // The column name stmp_port is part of the stored layout; respelling it here would split new
    // files from existing ones.
    ExecFixed(
        "CREATE TABLE IF NOT EXISTS MailSet(id integer PRIMARY KEY AUTOINCREMENT, user_name text, "
        "password text, pop3_addr text, pop3_port text, smtp_addr text, stmp_port text, "
        "alias text, use_ssl text, in_use text, sync_server text, use_imap text, recv_days text, "
        "use_encrypt text);");
    // Must follow the creation, because AddColumnScript compares against the script SQLite stored
    // for this table.
    UpgradeDbScript("MailSet");
    return 0;
}

int COADatabase::CreateMailContactTable() {
    CMyAutoLock lock(&m_lock);
    // The table stands first in the text, since the index statements behind it need it.
    ExecFixed(
        "CREATE TABLE IF NOT EXISTS MailContact(id integer PRIMARY KEY AUTOINCREMENT, "
        "email_set_id integer, email text, name text, photo text, memo text);"
        "CREATE INDEX IF NOT EXISTS MailContact_id1 ON MailContact(email_set_id);"
        "CREATE INDEX IF NOT EXISTS MailContact_id2 ON MailContact(email);");
    return 0;
}

int COADatabase::CreateMailAttachmentTable() {
    CMyAutoLock lock(&m_lock);
    // The index serves finding the attachments of one mail by email_id.
    ExecFixed(
        "CREATE TABLE IF NOT EXISTS MailAttachment(id integer PRIMARY KEY AUTOINCREMENT, "
        "email_id text, name text, path text, size text, status text, ext1 text, ext2 text, "
        "ext3 text);"
        "CREATE INDEX IF NOT EXISTS MailAttachment_id1 ON MailAttachment(email_id);");
    return 0;
}

int COADatabase::CreateRecentlyMsgTable() {
    CMyAutoLock lock(&m_lock);
    // The column order is a contract with CRecentlyMsg::praseSqlite, which reads by position, and
    // with selectJyRecentlyMsgByStatus, which expects its computed value right behind ext10.
    ExecFixed(
        "CREATE TABLE IF NOT EXISTS JyRecentlyMsg(id integer PRIMARY KEY AUTOINCREMENT, "
        "itemid text, name text, online text, toptime text, msgtype text, fromjid text, "
        "fromname text, unreadmsg integer, body text, datatime text, ext1 text, ext2 text, "
        "ext3 text, ext4 text, ext5 text, ext6 text, ext7 text, ext8 text, ext9 text, "
        "ext10 text);");
    UpgradeDbScript("JyRecentlyMsg");
    return 0;
}

int COADatabase::CreateSelfInfoTable() {
    CMyAutoLock lock(&m_lock);
    // No migration step follows, so a column added to this script would be missing from files that
    // already have the table.
    ExecFixed(
        "CREATE TABLE IF NOT EXISTS OrgMyInfo(id integer PRIMARY KEY AUTOINCREMENT, jid text, "
        "member text, name text, orgaccountid text, departmentid text, levelid text, postid text, "
        "orgaccountname text, departmentname text, levelname text, postname text, posttype text, "
        "photo text, mood text, gender text, mobile text, telephone text, email text, "
        "isinternal text, sortid integer, updateTime text, acc text, spellingname text, "
        "abbreviationname text, visible text, grouplevelid text, mostgrouplevelid text, "
        "ext1 text, ext2 text, ext3 text, ext4 text);");
    return 0;
}

int COADatabase::CreateUpdateTimeTable() {
    CMyAutoLock lock(&m_lock);
    // The second index finds one (type, typeid) pair directly; the first covers lookups by type
    // alone.
    ExecFixed(
        "CREATE TABLE IF NOT EXISTS LocalUpdateTime(id integer PRIMARY KEY AUTOINCREMENT, "
        "type text, typeid text, updateTime text, ext1 text, ext2 text, ext3 text, ext4 text, "
        "ext5 text, ext6 text, ext7 text, ext8 text, ext9 text, ext10 text);"
        "CREATE INDEX IF NOT EXISTS LocalUpdateTime_id1 ON LocalUpdateTime(type);"
        "CREATE INDEX IF NOT EXISTS LocalUpdateTime_id2 ON LocalUpdateTime(type, typeid);");
    return 0;
}

int COADatabase::CreateUnitDepartmentTable() {
    CMyAutoLock lock(&m_lock);
    // The text primary key brings its own unique index, so itemID needs none of the four below.
    // They cover the path, the parent path and the two flags see and state.
    ExecFixed(
        "CREATE TABLE IF NOT EXISTS OrgUnit(itemID text PRIMARY KEY, name text, type text, "
        "path text, isInternal integer, sortID integer, levelSpcope integer, memberCount integer, "
        "parentPath text, see integer, state integer, minLevel text, maxLevel text, ext1 text, "
        "ext2 text, ext3 text, ext4 text, ext5 text, ext6 text, ext7 text, ext8 text);"
        "CREATE INDEX IF NOT EXISTS OrgUnit_id1 ON OrgUnit(path);"
        "CREATE INDEX IF NOT EXISTS OrgUnit_id2 ON OrgUnit(parentPath);"
        "CREATE INDEX IF NOT EXISTS OrgUnit_id3 ON OrgUnit(see);"
        "CREATE INDEX IF NOT EXISTS OrgUnit_id4 ON OrgUnit(state);");
    return 0;
}

int COADatabase::CreateMemberInfoTable() {
    CMyAutoLock lock(&m_lock);
    // Neither index is unique and jid is not the key, so the same jid may have several rows, for
    // example one for each department.
    ExecFixed(
        "CREATE TABLE IF NOT EXISTS OrgMemberInfo(id integer PRIMARY KEY AUTOINCREMENT, jid text, "
        "memberid text, name text, orgaccountid text, departmentid text, levelid text, "
        "postid text, orgaccountname text, departmentname text, levelname text, postname text, "
        "posttype text, photo text, mood text, gender text, mobile text, telephone text, "
        "email text, isinternal text, sortid integer, updatetime text, acc text, "
        "spellingname text, abbreviationname text, visible text, grouplevelid text, "
        "mostgrouplevelid text, extend1 text, extend2 text, extend3 text, extend4 text, "
        "extend5 text);"
        "CREATE INDEX IF NOT EXISTS OrgMemberInfo_id1 ON OrgMemberInfo(jid, departmentid);"
        "CREATE INDEX IF NOT EXISTS OrgMemberInfo_id2 ON OrgMemberInfo(jid);");
    // extend6 is not in the script above, so this step adds it in new files as well, where it
    // becomes the last column.
    UpgradeDbScript("OrgMemberInfo");
    return 0;
}

int COADatabase::CreateGroupNoticeInfoTable() {
    CMyAutoLock lock(&m_lock);
    // The notice id is the key, so a plain second insert of the same notice fails instead of
    // making a duplicate.
    ExecFixed(
        "CREATE TABLE IF NOT EXISTS OaJyGroupNoticeInfo(noticeID text PRIMARY KEY, groupID text, "
        "noticeContent text, noticeTime text, ext1 text, ext2 text, ext3 text, ext4 text, "
        "ext5 text);");
    UpgradeDbScript("OaJyGroupNoticeInfo");
    return 0;
}

int COADatabase::CreateGroupFileTable() {
    CMyAutoLock lock(&m_lock);
    // fileDate is text, so ordering by it is ordering by characters; the dates sort by time only
    // if all have the same year-first form.
    ExecFixed(
        "CREATE TABLE IF NOT EXISTS OaJyGroupFile(id integer PRIMARY KEY AUTOINCREMENT, "
        "groupJid text, fromJid text, name text, fileName text, fileSize text, fileDate text, "
        "fileId text, filePath text, fileState text, ext1 text, ext2 text, ext3 text, ext4 text, "
        "ext5 text);");
    UpgradeDbScript("OaJyGroupFile");
    return 0;
}

int COADatabase::CreateUserSetTable() {
    CMyAutoLock lock(&m_lock);
    ExecFixed(
        "CREATE TABLE IF NOT EXISTS JyUserSet(id integer PRIMARY KEY AUTOINCREMENT, "
        "styleKey text, value text, setGroup text);");
    // Adds sync_server, which the script above lacks, in new files too.
    UpgradeDbScript("JyUserSet");
    return 0;
}

void COADatabase::CreateSystemMsgTable() {
    CMyAutoLock lock(&m_lock);
    // ext7 and ext15 differ from the other ext columns: both types contain "int", which gives them
    // integer affinity in SQLite, so they compare as numbers while the rest compare as text.
    ExecFixed(
        "CREATE TABLE IF NOT EXISTS SystemMsg(id integer PRIMARY KEY AUTOINCREMENT, type text, "
        "datatime text, isread text, ext1 text, ext2 text, ext3 text, ext4 text, ext5 text, "
        "ext6 text, ext7 integer, ext8 text, ext9 text, ext10 text, ext11 text, ext12 text, "
        "ext13 text, ext14 text, ext15 int64, ext16 text, ext17 text, ext18 text, ext19 text, "
        "ext20 text);");
}

int COADatabase::CreatePostTable() {
    CMyAutoLock lock(&m_lock);
    // One row for each postID; a plain insert of a known id fails.
    ExecFixed(
        "CREATE TABLE IF NOT EXISTS OrgPost(postID text PRIMARY KEY, name text, "
        "orgAccountID text, sortID integer, extend1 text, extend2 text, extend3 text, "
        "extend4 text, extend5 text);");
    return 0;
}

int COADatabase::CreateLevelTable() {
    CMyAutoLock lock(&m_lock);
    // level is text while sortID is an integer, so ordering by level puts "10" before "9" and
    // ordering by sortID does not.
    ExecFixed(
        "CREATE TABLE IF NOT EXISTS OrgLevel(levelId text PRIMARY KEY, name text, "
        "orgAccountID text, level text, sortID integer, groupLevelID text, extend1 text, "
        "extend2 text, extend3 text, extend4 text, extend5 text);");
    return 0;
}

int COADatabase::CreateSChatMsgTable() {
    CMyAutoLock lock(&m_lock);
    // The time is held twice, as text in dateTime and as a number in dateTimeNum. The history
    // index of the migration step uses the text form.
    ExecFixed(
        "CREATE TABLE IF NOT EXISTS ChatMsgInfo(id integer PRIMARY KEY AUTOINCREMENT, "
        "otherJid text, toJid text, fromJid text, name text, toName text, msgType text, "
        "body text, state integer, dateTime text, msgFileName text, msgFileSize text, "
        "msgFileDate text, msgFileId text, msgFilePath text, msgFileState text, "
        "dateTimeNum int64, xmlFull text, extend1 text, extend2 text, extend3 text, "
        "extend4 text, extend5 text);");
    UpgradeDbScript("ChatMsgInfo");
    return 0;
}

int COADatabase::CreateGChatMsg() {
    CMyAutoLock lock(&m_lock);
    // Close to ChatMsgInfo but not the same: groupJid and groupName come first, and the message
    // XML is msgXml here and xmlFull there. Code that reads by position cannot be shared between
    // the two.
    ExecFixed(
        "CREATE TABLE IF NOT EXISTS GroupMsgInfo(id integer PRIMARY KEY AUTOINCREMENT, "
        "groupJid text, groupName text, otherJid text, toJid text, fromJid text, name text, "
        "toName text, msgType text, body text, msgXml text, state integer, dateTime text, "
        "msgFileName text, msgFileSize text, msgFileDate text, msgFileId text, "
        "msgFilePath text, msgFileState text, dateTimeNum int64, extend1 text, extend2 text, "
        "extend3 text, extend4 text, extend5 text);");
    UpgradeDbScript("GroupMsgInfo");
    return 0;
}

int COADatabase::CreateJYUnitPriTable() {
    CMyAutoLock lock(&m_lock);
    // Holds one row for each unitID and has no further index, so a search by orgAccountID scans
    // the table.
    ExecFixed(
        "CREATE TABLE IF NOT EXISTS UnitPri(unitID text PRIMARY KEY, orgAccountID text, "
        "privLevel text, fType integer, sType integer, tType text, groupLevelID text, "
        "extend1 text, extend2 text, extend3 text, extend4 text, extend5 text);");
    return 0;
}

int COADatabase::CreateGroupInfoTable() {
    CMyAutoLock lock(&m_lock);
    // isPublic, onLineSize and memberSize are text, so their values have to be converted before
    // they are compared as numbers.
    ExecFixed(
        "CREATE TABLE IF NOT EXISTS OaJyGroupInfo(groupID text PRIMARY KEY, name text, type text, "
        "createTime text, creator text, photo text, mood text, isPublic text, onLineSize text, "
        "memberSize text, use text, isJoin text, isUpdate text, noticeID text, ext1 text, "
        "ext2 text, ext3 text, ext4 text, ext5 text);"
        "CREATE INDEX IF NOT EXISTS OaJyGroupInfo_id1 ON OaJyGroupInfo(type);");
    return 0;
}

int COADatabase::CreateGroupMemberInfoTable() {
    CMyAutoLock lock(&m_lock);
    // Only the two single-column indexes are made here; those on ext1 and on the (groupID, jid)
    // pair come from UpgradeDbScript.
    ExecFixed(
        "CREATE TABLE IF NOT EXISTS OaJyGroupMemberInfo(id integer PRIMARY KEY AUTOINCREMENT, "
        "groupID text, jid text, name text, isAdministrator text, time text, status text, "
        "ext1 text, ext2 text, ext3 text, ext4 text, ext5 text);"
        "CREATE INDEX IF NOT EXISTS OaJyGroupMemberInfo_id1 ON OaJyGroupMemberInfo(groupID);"
        "CREATE INDEX IF NOT EXISTS OaJyGroupMemberInfo_id2 ON OaJyGroupMemberInfo(jid);");
    return 0;
}

int COADatabase::CrateOaMsgTable() {
    CMyAutoLock lock(&m_lock);
    // The type int64 gives integer affinity, but only the exact type INTEGER makes a primary key
    // the rowid. SQLite therefore keeps a separate unique index for messageid.
    std::string sql =
        "CREATE TABLE IF NOT EXISTS OaMsg(messageid int64 PRIMARY KEY, messagetype text, "
        "messagelink text, content text, createtime text, sendmemberid text, sendname text, "
        "status integer, toptime text, readtime integer DEFAULT(0), ext1 text, ext2 text, "
        "ext3 text, ext4 text, ext5 text, ext6 text, ext7 text, ext8 text, ext9 text, "
        "ext10 text);";
    ExecFixed(sql.c_str());
    UpgradeDbScript("OaMsg");
    // Builds the sent-message table from the same text, so both tables keep the same columns. The
    // name is found at position 27 and replaced, and the search goes on at 36, behind the 9
    // letters of the new name.
    size_t pos = 0;
    while ((pos = sql.find("OaMsg", pos)) != std::string::npos) {
        sql.replace(pos, 5, "OaSendMsg");
        pos += 9;
    }
    ExecFixed(sql.c_str());
    UpgradeDbScript("OaSendMsg");
    // Runs on every schema check, so the keep time is loaded each time the tables are created or
    // verified.
    SetOaTimesFromSettings();
    return 0;
}

// The keep time comes from the setting "saveMessageTime": a number of days
// followed by "d". A setting without "d" is replaced by the default "7d".
void COADatabase::SetOaTimesFromSettings() {
    CMyAutoLock lock(&m_lock);
    std::string value;
    long long days = 7;
    // Both conditions are needed: a setting that could not be read goes to the else branch just
    // like one without "d", and days keeps its starting value of 7.
    if (SelectUserSetValueWithKey("saveMessageTime", value) == 0 &&
        value.find('d') != std::string::npos) {
        // The leading number before the first "d" ("d" alone reads as 0).
        std::string number = value.substr(0, value.find('d'));
        // "30d" gives 30. Text that does not begin with a number gives 0, as strtoll then finds no
        // digits.
        days = std::strtoll(number.c_str(), nullptr, 10);
    } else {
        InsertUserSetValue("saveMessageTime", "7d", "msg");
    }
    // 7 days become 604800 seconds. The product is kept in 64 bits because the limits of the
    // 32-bit m_oaKeepTime are applied only afterwards.
    long long seconds = days * 86400;
    // The limit is 24855 whole days: 24855 gives 2147472000, which still fits, while 24856 is set
    // to INT32_MAX.
    if (days > INT32_MAX / 86400) seconds = INT32_MAX;
    if (days < INT32_MIN / 86400) seconds = INT32_MIN;
    m_oaKeepTime = static_cast<int32_t>(seconds);
    // The page size is fixed and does not come from a setting.
    m_historyPageSize = 14;
}

int COADatabase::CreateAddrPrivTable() {
    CMyAutoLock lock(&m_lock);
    int rc = ExecFixed(
        "CREATE TABLE IF NOT EXISTS OrgAddrPriv(unitid text PRIMARY KEY, purview text, "
        "purviewvalue text, secretinfo text, secretselect text, secretvalue text, "
        "ischange integer, myisseemobile integer, myisseelevel integer, ext1 text, ext2 text, "
        "ext3 text, ext4 text, ext5 text, ext6 text, ext7 text, ext8 text, ext9 text, "
        "ext10 text);");
    // Passes a failure of the statement on as 1, where the other creators with a result return 0
    // regardless.
    return rc == 0 ? 0 : 1;
}

void COADatabase::CreateFriendsTable() {
    CMyAutoLock lock(&m_lock);
    // Group and member tables are made by separate calls; groupid links them without a foreign
    // key, so SQLite itself does not remove the members of a deleted group.
    ExecFixed(
        "CREATE TABLE IF NOT EXISTS JyFriendsGroup(groupid text PRIMARY KEY, groupname text, "
        "createtime text, count integer, online integer, mart text, status text, sort integer, "
        "use text, ext1 text, ext2 text, ext3 text, ext4 text, ext5 text, ext6 text, ext7 text, "
        "ext8 text, ext9 text, ext10 text);");
    // jid alone is the key, so a friend can be in one group at a time, and moving one means
    // changing groupid in the existing row.
    ExecFixed(
        "CREATE TABLE IF NOT EXISTS JyFriendsMember(jid text PRIMARY KEY, groupid text, "
        "secondname text, photo text, type text, createtime text, mart text, sort integer, "
        "use text, ext1 text, ext2 text, ext3 text, ext4 text, ext5 text, ext6 text, ext7 text, "
        "ext8 text, ext9 text, ext10 text);"
        "CREATE INDEX IF NOT EXISTS JyFriendsMember_id1 ON JyFriendsMember(groupid);");
}

// ---- Migration ---------------------------------------------------------------

std::string COADatabase::ReadTableScript(const char* table, bool* prepared) {
    // Returns the CREATE TABLE text that SQLite keeps for the table. An empty result has two
    // meanings, told apart by *prepared: false for a query that could not be prepared, true for a
    // table that was not found.
    CMyAutoLock lock(&m_lock);
    CStoreStmt stmt(this, "select sql from sqlite_master where type = 'table' and tbl_name = ?");
    *prepared = stmt.Ok();
    if (!stmt.Ok()) return std::string();
    stmt.Text(table);
    if (stmt.Step() == SQLITE_ROW) return ColumnText(stmt.Get(), 0);
    return std::string();
}

// Dropping a table also drops its indexes, which is why the creators run their index steps again
// afterwards. The returned -1 says nothing about the outcome.
int COADatabase::DropTableScript(const char* table) {
    CMyAutoLock lock(&m_lock);
    // A table name cannot be bound as a parameter, so it is joined into the text and has to be a
    // fixed name from the code.
    std::string sql = std::string("DROP TABLE IF EXISTS ") + table;
    ExecFixed(sql.c_str());
    return -1;
}

// Brings one table up to the current layout. Each step first checks whether its column or index is
// there, so repeated calls change nothing. The name must match a branch exactly; for any other
// name the call does nothing.
void COADatabase::UpgradeDbScript(const char* table) {
    CMyAutoLock lock(&m_lock);
    std::string name = table;
    if (name == "OaMsg") {
        AddIndexScript("OaMsg", "OaMsg_idx_msgtype", "messagetype");
        AddIndexScript("OaMsg", "OaMsg_idx_toptime", "toptime");
        // Unread counts by status and type, read from the index alone; the
        // lists of a type in their own order, removed rows skipped in the
        // index; the lists and expiry by status.
        AddIndexScript("OaMsg", "OaMsg_idx_status_type", "status, messagetype, ext1");
        // The order of the columns matters: messagetype is matched first, then rows come sorted by
        // toptime and createtime. A query that does not fix messagetype cannot use that order.
        AddIndexScript("OaMsg", "OaMsg_idx_type_order", "messagetype, toptime, createtime, ext1");
        AddIndexScript("OaMsg", "OaMsg_idx_status_time", "status, createtime");
        // A mail account's list in its order, its ids, neighbours and counts
        // read from the index alone (deleted mails and the sender filter
        // too); only mails are in it, so OA messages pay nothing for it.
        const std::string mails = std::string("messagetype = '") + storerows::kMailType + "'";
        // SQLite uses this partial index only when the WHERE clause of a query implies the same
        // messagetype condition, so mail queries have to state it.
        AddIndexScript("OaMsg", "OaMsg_idx_mail_list", "ext2, createtime, messageid, ext5, sendmemberid",
                       mails.c_str());
    } else if (name == "OaSendMsg") {
        AddIndexScript("OaSendMsg", "OaSendMsg_idx_msgtype", "messagetype");
        AddIndexScript("OaSendMsg", "OaSendMsg_idx_toptime", "toptime");
    } else if (name == "JyRecentlyMsg") {
        // Each write looks its row up by itemid, so without this index every incoming message
        // would scan the table.
        AddIndexScript("JyRecentlyMsg", "JyRecentlyMsg_idx_itemid", "itemid");
        AddIndexScript("JyRecentlyMsg", "JyRecentlyMsg_idx_unreadmsg", "unreadmsg");
    } else if (name == "MailSet") {
        // The defaults fill the rows that exist when a column is added: an older account gets
        // in_use "1" and recv_days "7". New files have these columns from the CREATE script,
        // without defaults, so an insert there has to give the values itself.
        AddColumnScript("MailSet", "use_ssl", "text", "");
        AddColumnScript("MailSet", "in_use", "text", "1");
        AddColumnScript("MailSet", "sync_server", "text", "");
        AddColumnScript("MailSet", "use_imap", "text", "1");
        AddColumnScript("MailSet", "recv_days", "text", "7");
        AddColumnScript("MailSet", "use_encrypt", "text", "0");
    } else if (name == "JyUserSet") {
        AddColumnScript("JyUserSet", "sync_server", "text", "");
    } else if (name == "OaJyGroupMemberInfo") {
        AddIndexScript("OaJyGroupMemberInfo", "OaJyGroupMemberInfo_idx_ext1", "ext1");
        // A member is replaced by its (group, jid) pair.
        AddIndexScript("OaJyGroupMemberInfo", "OaJyGroupMemberInfo_idx_groupjid", "groupID, jid");
    } else if (name == "OaJyGroupFile") {
        // File lists by file id, a group's file page in date order.
        AddIndexScript("OaJyGroupFile", "OaJyGroupFile_idx_fileid", "fileId");
        // groupJid stands first because it is matched exactly; the rows of one group then lie in
        // fileDate order and need no sort.
        AddIndexScript("OaJyGroupFile", "OaJyGroupFile_idx_groupdate", "groupJid, fileDate");
    } else if (name == "OaJyGroupNoticeInfo") {
        // The primary key covers only noticeID, so the notices of a group need an index of their
        // own.
        AddIndexScript("OaJyGroupNoticeInfo", "OaJyGroupNoticeInfo_idx_group", "groupID");
    } else if (name == "OrgMemberInfo") {
        AddColumnScript("OrgMemberInfo", "extend6", "text", "");
        // Department lists and counts, unit counts and lookups by member id.
        AddIndexScript("OrgMemberInfo", "OrgMemberInfo_idx_deptvisible", "departmentid, visible");
        AddIndexScript("OrgMemberInfo", "OrgMemberInfo_idx_unit", "orgaccountid");
        // memberid is separate from jid, so the two jid indexes made with the table do not help
        // here.
        AddIndexScript("OrgMemberInfo", "OrgMemberInfo_idx_memberid", "memberid");
    } else if (name == "ChatMsgInfo") {
        // History pages walk a conversation in time order; acknowledgements
        // find a message by its id, transfers by their file id.
        AddIndexScript("ChatMsgInfo", "ChatMsgInfo_idx_jidtime", "otherJid, dateTime");
        // extend2 holds the message id that insertJyRecentlyMsg copies into ext2 of the
        // conversation entry.
        AddIndexScript("ChatMsgInfo", "ChatMsgInfo_idx_msgid", "extend2");
        AddIndexScript("ChatMsgInfo", "ChatMsgInfo_idx_fileid", "msgFileId");
    } else if (name == "GroupMsgInfo") {
        // The conversation is keyed by groupJid here, not by otherJid as in ChatMsgInfo.
        AddIndexScript("GroupMsgInfo", "GroupMsgInfo_idx_jidtime", "groupJid, dateTime");
        AddIndexScript("GroupMsgInfo", "GroupMsgInfo_idx_msgid", "extend2");
        AddIndexScript("GroupMsgInfo", "GroupMsgInfo_idx_fileid", "msgFileId");
    }
}

// Returns 0 if the column is there already or has been added, otherwise -1 with m_failedSteps
// raised, which makes CreateTable fail.
int COADatabase::AddColumnScript(const char* table, const char* column, const char* type,
                                 const char* defaultValue) {
    CMyAutoLock lock(&m_lock);
    bool prepared = false;
    std::string script = ReadTableScript(table, &prepared);
    // Without the script it is unknown whether the column exists, so this counts as a failure
    // instead of trying the ALTER blindly.
    if (!prepared) {
        ++m_failedSteps;
        return -1;
    }
    // A plain text search over the whole script, not a comparison of column names. A new column's
    // name must therefore not be part of another name there: "ext1" would be found inside "ext10"
    // and never added.
    if (script.find(column) != std::string::npos) return 0;
    // Names and values come from the fixed migration list above.
    std::string sql = std::string("ALTER TABLE ") + table + " ADD '" + column + "' " + type +
                      " DEFAULT '" + defaultValue + "';";
    CStoreStmt stmt(this, sql, false);
    // ALTER TABLE returns no rows, so SQLITE_DONE is its success. SQLite adds the column to the
    // stored script, and the next run finds it there. A table that does not exist ends up below as
    // a failure.
    if (stmt.Step() == SQLITE_DONE) return 0;
    ++m_failedSteps;
    return -1;
}

// Column may be a list such as "groupJid, fileDate". A null where gives an index over all rows,
// any other text a partial one.
int COADatabase::AddIndexScript(const char* table, const char* index, const char* column, const char* where) {
    CMyAutoLock lock(&m_lock);
    // Three states: -1 means the lookup failed, 0 that the index is missing, above 0 that it
    // exists. Only 0 leads to a CREATE INDEX; -1 falls through to the failure count.
    int count = -1;
    {
        CStoreStmt look(this,
                        "select count(name) from sqlite_master where type = 'index' and "
                        "tbl_name = ? and name = ?");
        look.Text(table).Text(index);
        if (look.Step() == SQLITE_ROW) count = sqlite3_column_int(look.Get(), 0);
    }
    // Only the name is compared, so an index whose columns were changed under the same name stays
    // as it was in existing files. A changed index needs a new name.
    if (count > 0) return 0;
    if (count == 0) {
        // For the file id of group files this builds: CREATE INDEX OaJyGroupFile_idx_fileid ON
        // OaJyGroupFile(fileId);
        std::string sql = std::string("CREATE INDEX ") + index + " ON " + table + "(" + column + ")";
        if (where) sql += std::string(" WHERE ") + where;
        sql += ";";
        CStoreStmt make(this, sql, false);
        if (make.Step() == SQLITE_DONE) return 0;
    }
    // Reached after a failed lookup as well as a failed creation. Raising the counter is what
    // CreateTable notices, as UpgradeDbScript drops the -1.
    ++m_failedSteps;
    return -1;
}
