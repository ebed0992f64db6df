// Row readers of the group and friends records.
#include "GroupRecords.h"

#include <sqlite3.h>

#include "StoreRows.h"

using storerows::ReadTexts;

void CGroupInfo::praseSqlite(sqlite3_stmt* row) {
    // The array order is the column order of the table, 19 fields for columns 0 to 18. uAttribute
    // is absent because it is not stored; listing it would shift every later field by one.
    std::string* const fields[] = {&groupID, &name,   &type,     &createTime, &creator,
                                   &photo,   &mood,   &isPublic, &onLineSize, &memberSize,
                                   &use,     &isJoin, &isUpdate, &noticeID,   &ext1,
                                   &ext2,    &ext3,   &ext4,     &ext5};
    ReadTexts(row, 0, fields);
}

void CGroupMemberInfo::praseSqlite(sqlite3_stmt* row) {
    // Reading starts at column 1 because column 0 holds the row id, so the 11 fields take columns
    // 1 to 11. use is not stored and stays out.
    std::string* const fields[] = {
        &groupID, &jid, &name, &isAdministrator, &time, &status, &ext1, &ext2, &ext3, &ext4, &ext5};
    ReadTexts(row, 1, fields);
}

void CGroupFile::praseSqlite(sqlite3_stmt* row) {
    // Column 0 is the row id here too; the 14 fields take columns 1 to 14.
    std::string* const fields[] = {&groupJid, &fromJid, &name,     &fileName,  &fileSize,
                                   &fileDate, &fileId,  &filePath, &fileState, &ext1,
                                   &ext2,     &ext3,    &ext4,     &ext5};
    ReadTexts(row, 1, fields);
}

void CGroupNoticeInfo::praseSqlite(sqlite3_stmt* row) {
    // This table starts with noticeID, so reading begins at 0. creatorJid and creatorName stay
    // empty until selectGroupNoticeInfoWithGroupId sets them.
    std::string* const fields[] = {&noticeID, &groupID, &noticeContent, &noticeTime, &ext1,
                                   &ext2,     &ext3,    &ext4,          &ext5};
    ReadTexts(row, 0, fields);
}

void CFriendsGroup::praseSqlite(sqlite3_stmt* row) {
    // Text runs are split around the integer columns: 0 to 2 text, 3 and 4 integers, 5 and 6 text,
    // 7 integer, 8 to 18 text. Adding a column means moving the start numbers after it.
    std::string* const head[] = {&groupid, &groupname, &createtime};
    ReadTexts(row, 0, head);
    count = sqlite3_column_int(row, 3);
    online = sqlite3_column_int(row, 4);
    std::string* const middle[] = {&mart, &status};
    ReadTexts(row, 5, middle);
    sort = sqlite3_column_int(row, 7);
    std::string* const tail[] = {&use,  &ext1, &ext2, &ext3, &ext4, &ext5,
                                 &ext6, &ext7, &ext8, &ext9, &ext10};
    ReadTexts(row, 8, tail);
}

void CFriendsMember::praseSqlite(sqlite3_stmt* row) {
    // Seven texts fill columns 0 to 6, sort is column 7, and the remaining eleven texts take
    // columns 8 to 18.
    std::string* const head[] = {&jid, &groupid, &secondname, &photo, &type, &createtime, &mart};
    ReadTexts(row, 0, head);
    sort = sqlite3_column_int(row, 7);
    std::string* const tail[] = {&use,  &ext1, &ext2, &ext3, &ext4, &ext5,
                                 &ext6, &ext7, &ext8, &ext9, &ext10};
    ReadTexts(row, 8, tail);
}
