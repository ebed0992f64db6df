// Records of the organisation directory: members and the own profile, units
// and departments, levels, posts, privileges and update stamps.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "SelfToolkit.h"
#include "StoreRecords.h"

namespace gloox {
class Tag;
}

// One member in one department (table OrgMemberInfo).
class CMemberInfo : public SELF_TOOLKIT::CBaseRef {
public:
    CMemberInfo() = default;
    explicit CMemberInfo(sqlite3_stmt* row);
    CMemberInfo(const CMemberInfo&) = default;
    CMemberInfo& operator=(const CMemberInfo&) = default;
    ~CMemberInfo();

    // Fills the record from a directory "jid" element.
    void praseXmlTag(const gloox::Tag& tag);
    // Fills fields jid .. extend6 from columns 1 .. 33 of a "SELECT *" row.
    void praseSqlite(sqlite3_stmt* row);

    std::string jid;
    std::string memberid;
    std::string name;
    std::string orgAccountid;
    std::string departmentid;
    std::string levelid;
    std::string postid;    // stored rows: every post id of the department, "\"-joined
    std::string orgAccountname;
    std::string departmentname;
    std::string levelname;
    std::string postname;  // in the order of postid
    std::string posttype;  // "Main" or "Second"
    std::string photo;
    std::string mood;
    std::string gender;
    std::string mobile;
    std::string telephone;
    std::string email;
    std::string isInternal;
    int32_t sortid = 0;
    std::string updateTime;
    std::string acc;
    std::string spellingname;
    std::string abbreviationname;
    std::string visible;  // "0" shown, "1" hidden
    std::string grouplevelid;
    std::string mostgrouplevelid;
    std::string extend1;  // "no": this post was removed
    std::string extend2;  // local photo location
    std::string extend3;  // "1" photo downloaded
    std::string extend4;
    std::string extend5;
    std::string extend6;  // "1" thumbnail made
};

// One entry of the user's own profile (table OrgMyInfo).
class CSelfInfo : public CMemberInfo {
public:
    CSelfInfo() = default;
    CSelfInfo(const CSelfInfo&) = default;
    CSelfInfo& operator=(const CSelfInfo&) = default;
    ~CSelfInfo();

    // Fills the record from a row of OrgMyInfo.
    void praseSqlite(sqlite3_stmt* row);

    // Own departments and those below them; memory only.
    std::list<std::string> departments;
};

// A unit ("Account") or department ("Department") of the tree (table OrgUnit).
class CUnitAndDepartment : public SELF_TOOLKIT::CBaseRef {
public:
    CUnitAndDepartment() = default;
    CUnitAndDepartment(const CUnitAndDepartment&) = default;
    CUnitAndDepartment& operator=(const CUnitAndDepartment&) = default;
    ~CUnitAndDepartment();

    // Fills the record from a directory "unit" element.
    void praseXmlTag(const gloox::Tag& tag);
    void praseSqlite(sqlite3_stmt* row);

    std::string itemID;
    std::string name;
    std::string type;
    std::string path;
    std::string parentPath;
    int32_t isInternal = 0;
    int32_t sortID = 0;
    int32_t see = 0;
    int32_t levelSpcope = 0;
    int32_t memberCount = 0;
    int32_t state = 0;
    std::string minLevel = "1";
    std::string maxLevel = "1";
    std::string ext1;  // "no": the node was removed
    std::string ext2;  // member count as text
    std::string ext3;
    std::string ext4;
    std::string ext5;
    std::string ext6;
    std::string ext7;
    std::string ext8;
};

// A job level of a unit (table OrgLevel).
class CLevel : public SELF_TOOLKIT::CBaseRef {
public:
    CLevel() = default;
    CLevel(const CLevel&) = default;
    CLevel& operator=(const CLevel&) = default;
    ~CLevel();

    void praseXmlTag(const gloox::Tag& tag);
    void praseSqlite(sqlite3_stmt* row);

    std::string levelId;
    std::string name;
    std::string orgAccountID;
    std::string level;
    int32_t sortID = 0;
    std::string groupLevelID;
    std::string extend1;  // "no": the level was removed
    std::string extend2;
    std::string extend3;
    std::string extend4;
    std::string extend5;
};

// A post of a unit (table OrgPost).
class CPost : public SELF_TOOLKIT::CBaseRef {
public:
    CPost() = default;
    CPost(const CPost&) = default;
    CPost& operator=(const CPost&) = default;
    ~CPost();

    void praseSqlite(sqlite3_stmt* row);

    std::string postID;
    std::string name;
    std::string orgAccountID;
    int32_t sortID = 0;
    std::string extend1;
    std::string extend2;
    std::string extend3;
    std::string extend4;
    std::string extend5;
};

// The last update time of one kind of data and key (table LocalUpdateTime).
class CUpdateTime : public SELF_TOOLKIT::CBaseRef {
public:
    CUpdateTime() = default;
    CUpdateTime(const CUpdateTime&) = default;
    CUpdateTime& operator=(const CUpdateTime&) = default;
    ~CUpdateTime();

    std::string type;
    std::string typeid_;  // "typeid" is a C++ keyword
    std::string updateTime;
    std::string ext1;
    std::string ext2;
    std::string ext3;
    std::string ext4;
    std::string ext5;
    std::string ext6;
    std::string ext7;
    std::string ext8;
    std::string ext9;
    std::string ext10;
};

// The address-book privilege of a unit (table OrgAddrPriv).
class COrgAddrPriv : public SELF_TOOLKIT::CBaseRef {
public:
    COrgAddrPriv() = default;
    explicit COrgAddrPriv(sqlite3_stmt* row);
    COrgAddrPriv(const COrgAddrPriv&) = default;
    COrgAddrPriv& operator=(const COrgAddrPriv&) = default;
    ~COrgAddrPriv();

    // Fills the record from a "privilege" element's children.
    void praseXmlTag(const gloox::Tag& tag);
    void praseSqlite(sqlite3_stmt* row);

    std::string unitid;
    std::string purview;
    std::string purviewvalue;
    std::string secretinfo;    // "1" number and level, "2" number, "3" level
    std::string secretselect;  // "2" listed members, "3" all but towards listed viewers
    std::string secretvalue;   // ids
    int32_t ischange = 0;
    int32_t myisseemobile = 0;  // 1: number hidden from the viewer
    int32_t myisseelevel = 0;   // 1: level hidden from the viewer
    std::string ext1;
    std::string ext2;
    std::string ext3;
    std::string ext4;
    std::string ext5;
    std::string ext6;
    std::string ext7;
    std::string ext8;
    std::string ext9;
    std::string ext10;
};

// The unit privilege type codes (table UnitPri).
class CJYUnitPri : public SELF_TOOLKIT::CBaseRef {
public:
    CJYUnitPri() = default;
    CJYUnitPri(const CJYUnitPri&) = default;
    CJYUnitPri& operator=(const CJYUnitPri&) = default;
    ~CJYUnitPri();

    // Fills the record from a "privilege" element's attributes.
    void praseXmlTag(const gloox::Tag& tag);
    void praseSqlite(sqlite3_stmt* row);

    std::string unitID;
    std::string orgAccountID;
    std::string privLevel;
    int32_t fType = 0;
    int32_t sType = 0;
    std::string tType;
    std::string groupLevelID;
    std::string extend1;
    std::string extend2;
    std::string extend3;
    std::string extend4;
    std::string extend5;
};

using MemberInfoList = std::list<SELF_TOOLKIT::CAutoPtr<CMemberInfo>>;

// A member found by the main panel's people search: only what its result
// shows and what orders it, filled from the same rows as CMemberInfo.
struct CMemberSearchRow {
    std::string jid;
    std::string memberid;
    std::string name;
    std::string postname;
    std::string posttype;
    std::string spellingname;
    std::string telephone;
    std::string mobile;
    std::string extend2;  // photo address
    std::string extend6;  // "1" thumbnail made
    std::string online;   // as GetMemberOnlineStatus answers it
};
using MemberSearchRows = std::vector<CMemberSearchRow>;
using SelfInfoList = std::list<SELF_TOOLKIT::CAutoPtr<CSelfInfo>>;
using UnitAndDepartmentList = std::list<SELF_TOOLKIT::CAutoPtr<CUnitAndDepartment>>;
using LevelList = std::list<SELF_TOOLKIT::CAutoPtr<CLevel>>;
using PostList = std::list<SELF_TOOLKIT::CAutoPtr<CPost>>;
using OrgAddrPrivList = std::list<SELF_TOOLKIT::CAutoPtr<COrgAddrPriv>>;
using OnlineSizeList = std::list<SELF_TOOLKIT::CAutoPtr<CUnitAndDepartmentOnlineSize>>;
