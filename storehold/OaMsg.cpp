// The OA message record: reading a received OA message and a stored row.
#include "OaMsg.h"

#include <gloox/tag.h>
#include <sqlite3.h>

#include "StoreStatement.h"
#include "TextHelpers.h"

namespace {

// A child that is present but empty still overwrites the field, with an empty text.
void ReadChild(const gloox::Tag& parent, const char* name, std::string& field) {
    if (const gloox::Tag* child = parent.findChild(name)) field = child->cdata();
}

}  // namespace

COaMsg::~COaMsg() = default;

void COaMsg::ComputeTimestamp() {
    // ParseDashTime gives -1 for text it cannot read; the old timestamp is then cleared, so a
    // record filled twice does not keep a stale one.
    int64_t seconds = ParseDashTime(createtime);
    if (seconds == -1) {
        timestamp.clear();
        return;
    }
    // Narrowed to 32 bits so the text fits an int, which std::stoi in praseXmlTag relies on; a
    // larger number would make it throw.
    timestamp = std::to_string(static_cast<int32_t>(static_cast<uint32_t>(seconds)));
}

void COaMsg::praseXmlTag(const gloox::Tag& stanza) {
    ReadChild(stanza, "SI", sendmemberid);
    ReadChild(stanza, "SN", sendname);
    ReadChild(stanza, "C", content);
    ReadChild(stanza, "ML", messagelink);
    ReadChild(stanza, "MT", messagetype);
    ReadChild(stanza, "MI", messageid);
    ReadChild(stanza, "T", createtime);
    ReadChild(stanza, "UT", ext1);
    ReadChild(stanza, "IR", status);
    // Has to follow the reading of createtime and come before the readtime step, which uses its
    // result.
    ComputeTimestamp();
    // Read elsewhere: counts as read since it was made. A time that does not
    // read leaves readtime alone.
    if (status == "1" && !timestamp.empty()) readtime = std::stoi(timestamp);
}

// Reads by position from SELECT * rows, so the table's column order must match: readtime is column
// 9, ahead of ext1. timestamp is not set here.
void COaMsg::praseSqlite(sqlite3_stmt* row) {
    messageid = ColumnText(row, 0);
    messagetype = ColumnText(row, 1);
    messagelink = ColumnText(row, 2);
    content = ColumnText(row, 3);
    createtime = ColumnText(row, 4);
    sendmemberid = ColumnText(row, 5);
    sendname = ColumnText(row, 6);
    status = ColumnText(row, 7);
    toptime = ColumnText(row, 8);
    readtime = sqlite3_column_int(row, 9);
    ext1 = ColumnText(row, 10);
    ext2 = ColumnText(row, 11);
    ext3 = ColumnText(row, 12);
    ext4 = ColumnText(row, 13);
    ext5 = ColumnText(row, 14);
    ext6 = ColumnText(row, 15);
    ext7 = ColumnText(row, 16);
    ext8 = ColumnText(row, 17);
    ext9 = ColumnText(row, 18);
    ext10 = ColumnText(row, 19);
}
