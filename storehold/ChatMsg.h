// One-to-one and group chat message records and the chat stanza format.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "SelfToolkit.h"
#include "StoreRecords.h"

namespace gloox {
class Tag;
}

// The local time a received message was sent, when the element says it:
// a standard delay stamp (urn:xmpp:delay, or the older jabber:x:delay)
// converted from its zone, else the company's "timestamp" attribute (its
// server's local time, read at fixed places). Empty when it says none.
std::string StanzaSentTime(const gloox::Tag& stanza);

// A one-to-one chat message (table ChatMsgInfo). The readers take the whole
// received message element.
class CChatMsg : public SELF_TOOLKIT::CBaseRef {
public:
    CChatMsg() = default;
    CChatMsg(const CChatMsg&) = default;  // the copy starts with the count 0
    CChatMsg& operator=(const CChatMsg&) = default;
    // Virtual: a group message held through a CChatMsg pointer dies whole.
    virtual ~CChatMsg();

    // Fills the record from a received message element; fields the element
    // does not give keep their values.
    virtual void praseXmlTag(const gloox::Tag& stanza);

    // Fills fields id .. extend5 from the current row of ChatMsgInfo.
    void praseSqlite(sqlite3_stmt* row);

    // The message element to send; the caller owns it.
    static gloox::Tag* chatMake_Chat(SELF_TOOLKIT::CAutoPtr<CChatMsg> msg);

    std::string id;
    std::string otherJid;
    std::string toJid;
    std::string fromJid;
    std::string name;
    std::string toName;
    std::string msgType;
    std::string body;
    int32_t state = 0;
    std::string dateTime;
    std::string msgFileName;
    std::string msgFileSize;
    std::string msgFileDate;
    std::string msgFileId;
    std::string msgFilePath;
    std::string msgFileState;
    int64_t dateTimeNum = 0;
    std::string xmlFull;
    std::string extend1;
    std::string extend2;  // message id
    std::string extend3;  // delivery state of a sent message
    std::string extend4;
    std::string extend5;  // font style
    std::string isautosendmsg;  // memory only
};

// Whether a stored message and a received one of the same sender and
// message id are the same message: the same kind and text and, for a file,
// picture or voice clip, the same file id, name and size as offered; a
// recalled row is the same message as any copy of it. A
// message id alone may come again with another message (a sender's
// numbering started over, a server that hands out file ids again).
bool IsSameMessage(const CChatMsg& stored, const CChatMsg& received);

// A group chat message (table GroupMsgInfo).
class CGroupChatMsg : public CChatMsg {
public:
    CGroupChatMsg() = default;
    CGroupChatMsg(const CGroupChatMsg&) = default;
    CGroupChatMsg& operator=(const CGroupChatMsg&) = default;
    ~CGroupChatMsg() override;

    void praseXmlTag(const gloox::Tag& stanza) override;
    // Fills the record from an element whose attributes describe a change of
    // a group.
    virtual void praseXmlSystemTag(const gloox::Tag& stanza);

    // Fills the record from the current row of GroupMsgInfo.
    void praseSqlite(sqlite3_stmt* row);

    std::string groupJid;
    std::string groupName;
};

using ChatMsgList = std::list<SELF_TOOLKIT::CAutoPtr<CChatMsg>>;
using GroupChatMsgList = std::list<SELF_TOOLKIT::CAutoPtr<CGroupChatMsg>>;
