// The recent-conversation list entry (table JyRecentlyMsg).
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "SelfToolkit.h"
#include "StoreRecords.h"

class CRecentlyMsg : public SELF_TOOLKIT::CBaseRef {
public:
    // Fills every field but online (the queries take it from the presence
    // cache) and timestamp (memory only).
    void praseSqlite(sqlite3_stmt* row);

    std::string id;
    std::string itemid;
    std::string name;
    std::string online;
    std::string toptime;
    std::string msgtype;
    std::string fromjid;
    std::string fromname;
    int32_t unreadmsg = 0;
    std::string body;
    std::string datatime;
    std::string ext1;  // "1": hidden from the list
    std::string ext2;  // message id of the last message
    std::string ext3;
    std::string ext4;
    std::string ext5;
    std::string ext6;
    std::string ext7;
    std::string ext8;
    std::string ext9;
    std::string ext10;
    // Memory only: datatime in seconds since 1970.
    std::string timestamp;
};

using RecentlyMsgList = std::list<SELF_TOOLKIT::CAutoPtr<CRecentlyMsg>>;
