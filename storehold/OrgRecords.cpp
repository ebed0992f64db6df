// Organisation directory records: readers of directory elements and rows.
#include "OrgRecords.h"

#include <gloox/tag.h>
#include <sqlite3.h>

#include <climits>
#include <ctime>

#include "StoreStatement.h"
#include "StoreUtils.h"

namespace {

// An optional sign and the leading digits; 0 without digits. Values beyond
// 32 bits are clamped rather than wrapped.
int32_t LeadingInt(const std::string& text) {
    // Examples: "12px" gives 12, "+5" gives 5, and "-" or "abc" gives 0. Leading blanks are not
    // skipped, so " 7" gives 0 as well.
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Held at 2147483648, one above INT32_MAX, so that the lowest negative value can still be
        // reached. Clamping at each digit also keeps the next multiplication by ten far inside 64
        // bits, however long the text is.
        if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    // The sign is known by now: "99999999999" ends as 2147483647 and "-99999999999" as
    // -2147483648.
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    return static_cast<int32_t>(value);
}

// An absent attribute comes back as an empty text, so assigning the result clears the field. That
// differs from the OA message reader, where an absent child leaves the field alone. The reference
// is into gloox's data, so copy it before the tag goes.
const std::string& Attr(const gloox::Tag& tag, const char* name) {
    return tag.findAttribute(name);
}

// Returns a copy, and an empty text for an absent child, so the caller's field is cleared just as
// with Attr.
std::string ChildText(const gloox::Tag& tag, const char* name) {
    const gloox::Tag* child = tag.findChild(name);
    return child ? child->cdata() : std::string();
}

}  // namespace

// ---- CMemberInfo ----------------------------------------------------------------

CMemberInfo::CMemberInfo(sqlite3_stmt* row) { praseSqlite(row); }
CMemberInfo::~CMemberInfo() = default;

// visible, grouplevelid, mostgrouplevelid and extend2 onwards are not set here; a record that is
// read again keeps what it had in them.
void CMemberInfo::praseXmlTag(const gloox::Tag& tag) {
    jid = Attr(tag, "J");
    memberid = Attr(tag, "I");
    name = Attr(tag, "N");
    orgAccountid = Attr(tag, "A");
    departmentid = Attr(tag, "D");
    levelid = Attr(tag, "L");
    postid = Attr(tag, "P");
    orgAccountname = Attr(tag, "AM");
    departmentname = Attr(tag, "DM");
    levelname = Attr(tag, "LM");
    postname = Attr(tag, "PM");
    posttype = Attr(tag, "PT");
    photo = Attr(tag, "H");
    mood = Attr(tag, "M");
    gender = Attr(tag, "G");
    mobile = Attr(tag, "Y");
    telephone = Attr(tag, "T");
    email = Attr(tag, "E");
    isInternal = Attr(tag, "W");
    sortid = LeadingInt(Attr(tag, "S"));
    updateTime = Attr(tag, "UT");
    // Without a UT attribute the record counts as updated now. The text made here ends in a
    // newline, which code that compares or parses updateTime has to expect.
    if (updateTime.empty()) updateTime = TimeToDateTimeString(std::time(nullptr)) + "\n";
    acc = Attr(tag, "ACC");
    spellingname = Attr(tag, "PYQ");
    abbreviationname = Attr(tag, "PYJ");
    extend1 = Attr(tag, "USE");
}

void CMemberInfo::praseSqlite(sqlite3_stmt* row) {
    // The order of this array is the column order of the row; moving an entry shifts every field
    // after it.
    std::string* texts[] = {&jid,          &memberid,       &name,          &orgAccountid,
                            &departmentid, &levelid,        &postid,        &orgAccountname,
                            &departmentname, &levelname,    &postname,      &posttype,
                            &photo,        &mood,           &gender,        &mobile,
                            &telephone,    &email,          &isInternal};
    // Column 0 is not read into the record. The 19 texts take columns 1 to 19, sortid takes 20,
    // and the rest begins at 21.
    int column = 1;
    for (std::string* field : texts) *field = ColumnText(row, column++);
    sortid = sqlite3_column_int(row, column++);
    std::string* rest[] = {&updateTime, &acc,     &spellingname, &abbreviationname,
                           &visible,    &grouplevelid, &mostgrouplevelid, &extend1,
                           &extend2,    &extend3, &extend4,      &extend5,
                           &extend6};
    for (std::string* field : rest) {
        // Accepts rows with fewer trailing columns: a row of 33 columns, numbered 0 to 32, stops
        // before extend6, which then keeps its value.
        if (column >= sqlite3_column_count(row)) break;
        *field = ColumnText(row, column++);
    }
}

// ---- CSelfInfo --------------------------------------------------------------------

CSelfInfo::~CSelfInfo() = default;

// Same layout as CMemberInfo up to extend4, but the number of columns is not checked: the row must
// have at least 32, as extend4 is read from column 31. A column added to one reader does not reach
// the other, since each has its own arrays.
void CSelfInfo::praseSqlite(sqlite3_stmt* row) {
    std::string* texts[] = {&jid,          &memberid,       &name,          &orgAccountid,
                            &departmentid, &levelid,        &postid,        &orgAccountname,
                            &departmentname, &levelname,    &postname,      &posttype,
                            &photo,        &mood,           &gender,        &mobile,
                            &telephone,    &email,          &isInternal};
    int column = 1;
    for (std::string* field : texts) *field = ColumnText(row, column++);
    // Stands between the two text groups because it is a number in the middle of the row; column++
    // here keeps the second group starting at 21.
    sortid = sqlite3_column_int(row, column++);
    std::string* rest[] = {&updateTime, &acc,     &spellingname, &abbreviationname,
                           &visible,    &grouplevelid, &mostgrouplevelid, &extend1,
                           &extend2,    &extend3, &extend4};
    for (std::string* field : rest) *field = ColumnText(row, column++);
}

// ---- CUnitAndDepartment -----------------------------------------------------------

CUnitAndDepartment::~CUnitAndDepartment() = default;

void CUnitAndDepartment::praseXmlTag(const gloox::Tag& tag) {
    itemID = Attr(tag, "I");
    name = Attr(tag, "N");
    type = Attr(tag, "T");
    path = Attr(tag, "P");
    isInternal = LeadingInt(Attr(tag, "W"));
    sortID = LeadingInt(Attr(tag, "S"));
    levelSpcope = LeadingInt(Attr(tag, "L"));
    // The member count is kept twice, as the text that was sent in ext2 and as a number in
    // memberCount; an unreadable text gives the number 0.
    ext2 = Attr(tag, "C");
    memberCount = LeadingInt(ext2);
    // The last four characters are taken as the unit's own step in the path: "00010002" has the
    // parent "0001", and "0001" has an empty one. A path shorter than four is used unchanged,
    // which also keeps the subtraction from going below zero.
    parentPath = path.size() < 4 ? path : path.substr(0, path.size() - 4);
    // What the element does not carry starts afresh, so a record read twice
    // keeps nothing of its earlier reading.
    see = 0;
    state = 0;
    minLevel = "1";
    maxLevel = "1";
    ext1 = Attr(tag, "USE");
    for (std::string* field : {&ext3, &ext4, &ext5, &ext6, &ext7, &ext8}) field->clear();
}

// Columns 0 to 12 are read one by one because texts and numbers alternate; ext1 to ext8 follow in
// 13 to 20. The query has to deliver them in this order.
void CUnitAndDepartment::praseSqlite(sqlite3_stmt* row) {
    itemID = ColumnText(row, 0);
    name = ColumnText(row, 1);
    type = ColumnText(row, 2);
    path = ColumnText(row, 3);
    isInternal = sqlite3_column_int(row, 4);
    sortID = sqlite3_column_int(row, 5);
    levelSpcope = sqlite3_column_int(row, 6);
    // Taken from its own column, not worked out again from ext2 as praseXmlTag does.
    memberCount = sqlite3_column_int(row, 7);
    parentPath = ColumnText(row, 8);
    see = sqlite3_column_int(row, 9);
    state = sqlite3_column_int(row, 10);
    minLevel = ColumnText(row, 11);
    maxLevel = ColumnText(row, 12);
    std::string* exts[] = {&ext1, &ext2, &ext3, &ext4, &ext5, &ext6, &ext7, &ext8};
    int column = 13;
    for (std::string* field : exts) *field = ColumnText(row, column++);
}

// ---- CLevel and CPost ---------------------------------------------------------------

CLevel::~CLevel() = default;

void CLevel::praseXmlTag(const gloox::Tag& tag) {
    levelId = Attr(tag, "ID");
    name = Attr(tag, "NAME");
    orgAccountID = Attr(tag, "ACCOUNTID");
    level = Attr(tag, "LEVEL");
    sortID = LeadingInt(Attr(tag, "SORTID"));
    groupLevelID = Attr(tag, "IDENTITYTAG");
    // The element may carry the word "null" in place of a value; it is stored as empty so that it
    // does not pass for a real id.
    if (groupLevelID == "null") groupLevelID.clear();
    extend1 = Attr(tag, "USE");
}

// sortID is the one number, in column 4; the extend fields fill columns 6 to 10. extend2 to
// extend5 are filled only here, as praseXmlTag sets extend1 alone.
void CLevel::praseSqlite(sqlite3_stmt* row) {
    levelId = ColumnText(row, 0);
    name = ColumnText(row, 1);
    orgAccountID = ColumnText(row, 2);
    level = ColumnText(row, 3);
    sortID = sqlite3_column_int(row, 4);
    groupLevelID = ColumnText(row, 5);
    std::string* exts[] = {&extend1, &extend2, &extend3, &extend4, &extend5};
    int column = 6;
    for (std::string* field : exts) *field = ColumnText(row, column++);
}

CPost::~CPost() = default;

// Much like CLevel but without the level columns, so sortID is column 3 and the extend fields take
// 4 to 8.
void CPost::praseSqlite(sqlite3_stmt* row) {
    postID = ColumnText(row, 0);
    name = ColumnText(row, 1);
    orgAccountID = ColumnText(row, 2);
    sortID = sqlite3_column_int(row, 3);
    std::string* exts[] = {&extend1, &extend2, &extend3, &extend4, &extend5};
    int column = 4;
    for (std::string* field : exts) *field = ColumnText(row, column++);
}

CUpdateTime::~CUpdateTime() = default;

// ---- Privileges -----------------------------------------------------------------------

COrgAddrPriv::COrgAddrPriv(sqlite3_stmt* row) { praseSqlite(row); }
COrgAddrPriv::~COrgAddrPriv() = default;

// The values are the text of child elements here, not attributes as in the other directory
// records, hence ChildText.
void COrgAddrPriv::praseXmlTag(const gloox::Tag& tag) {
    unitid = ChildText(tag, "unitid");
    purview = ChildText(tag, "purview");
    purviewvalue = ChildText(tag, "purviewvalue");
    secretinfo = ChildText(tag, "secretinfo");
    secretselect = ChildText(tag, "secretselect");
    secretvalue = ChildText(tag, "secretvalue");
    // The element does not carry these three flags or the ext fields. They are reset so that a
    // reused record does not mix old values with a new privilege.
    ischange = 0;
    myisseemobile = 0;
    myisseelevel = 0;
    for (std::string* field : {&ext1, &ext2, &ext3, &ext4, &ext5, &ext6, &ext7, &ext8, &ext9,
                               &ext10})
        field->clear();
}

// Six texts, then the three flags in columns 6 to 8, then ext1 to ext10 in 9 to 18. Unlike
// praseXmlTag, this restores the flags as they were stored.
void COrgAddrPriv::praseSqlite(sqlite3_stmt* row) {
    unitid = ColumnText(row, 0);
    purview = ColumnText(row, 1);
    purviewvalue = ColumnText(row, 2);
    secretinfo = ColumnText(row, 3);
    secretselect = ColumnText(row, 4);
    secretvalue = ColumnText(row, 5);
    ischange = sqlite3_column_int(row, 6);
    myisseemobile = sqlite3_column_int(row, 7);
    myisseelevel = sqlite3_column_int(row, 8);
    std::string* exts[] = {&ext1, &ext2, &ext3, &ext4, &ext5, &ext6, &ext7, &ext8, &ext9, &ext10};
    int column = 9;
    for (std::string* field : exts) *field = ColumnText(row, column++);
}

CJYUnitPri::~CJYUnitPri() = default;

void CJYUnitPri::praseXmlTag(const gloox::Tag& tag) {
    unitID = Attr(tag, "unit_id");
    // The element names only one id, so it fills both fields; a stored row has a column for each,
    // and praseSqlite reads them separately.
    orgAccountID = unitID;
    // The first two types are numbers, with 0 for a missing attribute, while tType stays text.
    // privLevel, groupLevelID and the extend fields are left as they were.
    fType = LeadingInt(Attr(tag, "f_type"));
    sType = LeadingInt(Attr(tag, "s_type"));
    tType = Attr(tag, "t_type");
}

// The numbers sit in columns 3 and 4, between texts, and the extend fields take 7 to 11.
void CJYUnitPri::praseSqlite(sqlite3_stmt* row) {
    unitID = ColumnText(row, 0);
    orgAccountID = ColumnText(row, 1);
    privLevel = ColumnText(row, 2);
    fType = sqlite3_column_int(row, 3);
    sType = sqlite3_column_int(row, 4);
    tType = ColumnText(row, 5);
    groupLevelID = ColumnText(row, 6);
    std::string* exts[] = {&extend1, &extend2, &extend3, &extend4, &extend5};
    int column = 7;
    for (std::string* field : exts) *field = ColumnText(row, column++);
}
