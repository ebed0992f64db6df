// Group system messages (table SystemMsg): a write-only log of group changes.
#pragma once

#include <list>
#include <string>

#include "SelfToolkit.h"
#include "StoreRecords.h"

namespace gloox {
class Tag;
}

class CSystemMsg : public SELF_TOOLKIT::CBaseRef {
public:
    CSystemMsg() = default;
    CSystemMsg(const CSystemMsg&) = default;
    CSystemMsg& operator=(const CSystemMsg&) = default;
    virtual ~CSystemMsg();

    // Fills the record from a message of the group service when kind is
    // "system_group"; any other kind changes nothing.
    virtual void praseXmlTag(const std::string& kind, const gloox::Tag& stanza);

    std::string type;
    std::string datatime;
    std::string isread;
    std::string ext1;  // kind of change
    std::string ext2;  // the group
    std::string ext3;  // group name
    std::string ext4;  // members concerned
    std::string ext5;  // their names
    std::string ext6;
    std::string ext7;  // the recipient
    std::string ext8;
    std::string ext9;
    std::string ext10;
    std::string ext11;
    std::string ext12;
    std::string ext13;
    std::string ext14;
    std::string ext15;
    std::string ext16;
    std::string ext17;
    std::string ext18;
    std::string ext19;
    std::string ext20;
};

using SystemMsgList = std::list<SELF_TOOLKIT::CAutoPtr<CSystemMsg>>;
