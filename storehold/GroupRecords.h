// Records of chat groups, their members, files and notices, and of the
// personal friends lists (tables OaJyGroupInfo, OaJyGroupMemberInfo,
// OaJyGroupFile, OaJyGroupNoticeInfo, JyFriendsGroup, JyFriendsMember).
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "SelfToolkit.h"
#include "StoreRecords.h"

// One chat group (table OaJyGroupInfo).
class CGroupInfo : public SELF_TOOLKIT::CBaseRef {
public:
    // Fills every stored field from a "SELECT *" row.
    void praseSqlite(sqlite3_stmt* row);

    std::string groupID;
    std::string name;
    std::string type;  // "4": the groups the panel, recent list and search use
    std::string createTime;
    std::string uAttribute;  // memory only
    std::string creator;
    std::string photo;  // download key; empty: no photo
    std::string mood;
    std::string isPublic;
    std::string onLineSize;
    std::string memberSize;
    std::string use;  // "no" in a stored list: the group was removed
    std::string isJoin;
    std::string isUpdate;  // "0" until the member list is stored
    std::string noticeID;
    std::string ext1;
    std::string ext2;  // local photo location
    std::string ext3;  // "1" photo local (or none), "0" still to download
    std::string ext4;
    std::string ext5;
};

// One member of one group (table OaJyGroupMemberInfo).
class CGroupMemberInfo : public SELF_TOOLKIT::CBaseRef {
public:
    // Fills groupID .. ext5 (not id) from a "SELECT *" row.
    void praseSqlite(sqlite3_stmt* row);

    std::string id;
    std::string groupID;
    std::string jid;
    std::string name;
    std::string use;  // memory only: "no" in a stored list removes the member
    std::string isAdministrator;
    std::string time;
    std::string status;
    std::string ext1;  // "1": temporary member
    std::string ext2;
    std::string ext3;
    std::string ext4;
    std::string ext5;
};

// One file of a group's file area (table OaJyGroupFile).
class CGroupFile : public SELF_TOOLKIT::CBaseRef {
public:
    // Fills groupJid .. ext5 (not id) from a "SELECT *" row.
    void praseSqlite(sqlite3_stmt* row);

    std::string id;
    std::string groupJid;
    std::string fromJid;
    std::string name;
    std::string fileName;
    std::string fileSize;
    std::string fileDate;
    std::string fileId;
    std::string filePath;
    std::string fileState;  // "0" not here, "1" downloaded to filePath
    std::string ext1;       // "no" in a stored list: removed; "yes": from a chat message
    std::string ext2;
    std::string ext3;
    std::string ext4;
    std::string ext5;
};

// One notice of a group (table OaJyGroupNoticeInfo).
class CGroupNoticeInfo : public SELF_TOOLKIT::CBaseRef {
public:
    // Fills the stored fields from a "SELECT *" row.
    void praseSqlite(sqlite3_stmt* row);

    std::string noticeID;
    std::string groupID;
    std::string creatorJid;   // memory only
    std::string creatorName;  // memory only
    std::string noticeContent;
    std::string noticeTime;
    std::string ext1;
    std::string ext2;
    std::string ext3;
    std::string ext4;
    std::string ext5;
};

// One friend group of the user's own friends list (table JyFriendsGroup).
class CFriendsGroup : public SELF_TOOLKIT::CBaseRef {
public:
    void praseSqlite(sqlite3_stmt* row);

    std::string groupid;
    std::string groupname;
    std::string createtime;
    int32_t count = 0;
    int32_t online = 0;
    std::string mart = "local";  // "server" once the server confirmed it
    std::string status = "close";
    int32_t sort = 0;
    std::string use = "yes";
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

// One friend (table JyFriendsMember).
class CFriendsMember : public SELF_TOOLKIT::CBaseRef {
public:
    // Fills jid .. ext10; onlineStatus is left alone.
    void praseSqlite(sqlite3_stmt* row);

    std::string jid;
    std::string groupid;
    std::string secondname;
    std::string photo;
    std::string type = "in";
    std::string createtime;
    std::string mart = "local";
    int32_t sort = 0;
    std::string use = "no";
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
    std::string onlineStatus = "0";  // memory only
};

using GroupInfoList = std::list<SELF_TOOLKIT::CAutoPtr<CGroupInfo>>;
using GroupMemberInfoList = std::list<SELF_TOOLKIT::CAutoPtr<CGroupMemberInfo>>;
using GroupFileList = std::list<SELF_TOOLKIT::CAutoPtr<CGroupFile>>;
using GroupNoticeInfoList = std::list<SELF_TOOLKIT::CAutoPtr<CGroupNoticeInfo>>;
using FriendsGroupList = std::list<SELF_TOOLKIT::CAutoPtr<CFriendsGroup>>;
using FriendsMemberList = std::list<SELF_TOOLKIT::CAutoPtr<CFriendsMember>>;
