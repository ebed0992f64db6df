// The OA message record (tables OaMsg and OaSendMsg) and its XML.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "SelfToolkit.h"
#include "StoreRecords.h"

namespace gloox {
class Tag;
}

class COaMsg : public SELF_TOOLKIT::CBaseRef {
public:
    COaMsg() = default;
    COaMsg(const COaMsg&) = default;  // the copy starts with the count 0
    COaMsg& operator=(const COaMsg&) = default;
    virtual ~COaMsg();

    // Fills the record from the children of a received OA message element;
    // fields whose child is absent keep their values.
    virtual void praseXmlTag(const gloox::Tag& stanza);

    // Fills fields messageid .. ext10 and readtime from the current row.
    void praseSqlite(sqlite3_stmt* row);

    // timestamp from createtime ("Y-M-D h:m:s", local time); empty when
    // createtime does not read as such a time.
    void ComputeTimestamp();

    std::string messageid;
    std::string messagetype;
    std::string messagelink;
    std::string content;
    std::string createtime;
    std::string sendmemberid;
    std::string sendname;
    std::string status = "0";  // "0" unread, "1" read, "2" own sent copy
    std::string toptime;
    std::string ext1;  // "1": removed from the lists
    std::string ext2;
    std::string ext3;
    std::string ext4;
    std::string ext5;
    std::string ext6;
    std::string ext7;
    std::string ext8;
    std::string ext9;
    std::string ext10;
    std::string timestamp;  // memory only
    int32_t readtime = 0;
    bool notify = true;  // memory only
};

using OaMsgList = std::list<SELF_TOOLKIT::CAutoPtr<COaMsg>>;
