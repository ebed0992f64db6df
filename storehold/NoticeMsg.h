// Notices: an audience entry, an attachment and the notice itself. A notice
// is stored as an OA message of type "941745", its audience and attachments
// as JSON texts inside it.
#pragma once

#include <list>
#include <string>

#include "OaMsg.h"
#include "SelfToolkit.h"
#include "StoreRecords.h"

namespace gloox {
class Tag;
}

// One audience entry (unit, department or member).
class NoticeRange : public SELF_TOOLKIT::CBaseRef {
public:
    std::string id;
    std::string type;
    std::string name;
    std::string parentpath;
};

// One attachment; the notice windows fill path and status.
class NoticeFile : public SELF_TOOLKIT::CBaseRef {
public:
    std::string id;
    std::string name;
    std::string path;
    std::string size;
    std::string status;
};

using NoticeRangeList = std::list<SELF_TOOLKIT::CAutoPtr<NoticeRange>>;
using NoticeFileList = std::list<SELF_TOOLKIT::CAutoPtr<NoticeFile>>;

class NoticeMsg : public SELF_TOOLKIT::CBaseRef {
public:
    // Fills the notice from the "notice" child of a received message
    // element. The lists are appended to: use it on a fresh record.
    void praseXmlTag(const gloox::Tag& stanza);
    // Writes the stored form into msg.
    void parseNoticeMsgToOaMsg(COaMsg* msg);
    // Fills the notice from a stored OA record; the lists are replaced by
    // the parsed JSON texts (left alone when a text does not parse).
    void parseOaMsgToNoticeMsg(COaMsg* msg);
    // Fills id, title, link, sendjid, sendname, time, use from columns 0-6
    // and the lists from the JSON texts in columns 7 and 8.
    void praseSqlite(sqlite3_stmt* row);

    static void parseRangeListToJson(NoticeRangeList list, std::string& out);
    // On success clears out and appends one entry per array element.
    static void parseRangeJsonToList(const std::string& json, NoticeRangeList& out);
    static void parseFileListToJson(NoticeFileList list, std::string& out);
    static void parseFileJsonToList(const std::string& json, NoticeFileList& out);

    std::string id;
    std::string title;
    std::string body;
    std::string bodysize;
    std::string sendjid;
    std::string sendname;
    std::string time;  // "YYYY-MM-DD hh:mm:ss" and a line feed
    std::string use;   // stored as the OA status
    std::string link;
    std::string downstate;  // "2": content not downloaded yet
    bool notify = true;
    NoticeRangeList rangelist;
    NoticeFileList filelist;
};
