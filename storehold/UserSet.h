// User settings, the organisation data version and the push record.
#pragma once

#include <list>
#include <string>

#include "SelfToolkit.h"
#include "StoreRecords.h"

// One setting (table JyUserSet).
class CUserSet : public SELF_TOOLKIT::CBaseRef {
public:
    void praseSqlite(sqlite3_stmt* row);

    std::string styleKey;
    std::string value;
    std::string setGroup;
};

using UserSetList = std::list<SELF_TOOLKIT::CAutoPtr<CUserSet>>;

// The organisation data version (table Version).
class CVersion : public SELF_TOOLKIT::CBaseRef {
public:
    explicit CVersion(std::string number = std::string());
    std::string GetTable() const;
    std::string GetNumber() const;

    std::string table;
    std::string number;
};

// A message of the push service, memory only.
class CKvPushMsg : public SELF_TOOLKIT::CBaseRef {
public:
    std::string body;
    std::string id;
    std::string index;
    std::string time;
    std::string title;
    std::string url;
};
