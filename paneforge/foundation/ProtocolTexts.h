// The protocol vocabulary of the client's own services: namespace texts of
// the query element (and of the organization element inside it).
//
// Inline constants: one definition for the whole library, and initialised
// before any global defined later in a source that includes this header
// (the friends manager registers under NS_IQ_FRIENDS while the library loads).
#pragma once

#include <string>

// Group client: the namespace of the query element names the operation; replies, pushes and Hook events carry the same text.
inline const std::string NS_GROUP_CREATE = "norvik:group:create";
inline const std::string NS_GROUP_UPDATEINFO = "norvik:group:updateinfo";
inline const std::string NS_GROUP_NOTICE = "norvik:group:notice";
inline const std::string NS_GROUP_FILE_DELETE = "norvik:group:file:delete";
inline const std::string NS_GROUP_ALLPUBLICGROUP = "norvik:group:allpublicgroup";
inline const std::string NS_GROUP_QUERY_INFO = "norvik:group:query:info";
inline const std::string NS_GROUP_ADDPUBLICGROUP = "norvik:group:addpublicgroup";
inline const std::string NS_GROUP_ADD = "norvik:group:add";
inline const std::string NS_GROUP_REMOVE = "norvik:group:remove";
inline const std::string NS_GROUP_DESTROY = "norvik:group:destroy";
inline const std::string NS_GROUP_QUERY_MEMBER = "norvik:group:query:member";
inline const std::string NS_GROUP_EXIT = "norvik:group:exit";
inline const std::string NS_GROUP_FILE = "norvik:group:file";
inline const std::string NS_GROUP_ADDGROUP_ISOK = "norvik:group:addgroup:isok";
inline const std::string NS_DEPARTMENT_GROUP_CREATE = "norvik:department:group:create";
inline const std::string NS_OTHER_DEPARTMENT_GROUP_CREATE = "norvik:other:department:group:create";
inline const std::string NS_GROUP_UPDATE_NICK = "norvik:group:update:nick";

// Settings roaming: query namespace, then the organization element's operations.
inline const std::string NS_IQ_SETTING = "jabber:iq:setting";
inline const std::string NS_SETTING_GETALL = "organization:setting:getall";
inline const std::string NS_SETTING_GETVALUE = "organization:setting:getvalue";
inline const std::string NS_SETTING_ADD = "organization:setting:add";
inline const std::string NS_SETTING_DELETE = "organization:setting:delete";
inline const std::string NS_SETTING_OA_MSG_NOT_RECV_SET = "organization:setting:oa_msg_not_recv:set";

// Friends.
inline const std::string NS_IQ_FRIENDS = "jabber:iq:friends";
inline const std::string NS_FRIENDS_ADD_GROUP = "organization:friends:add:group";
inline const std::string NS_FRIENDS_MODIFY_GROUP = "organization:friends:modify:group";
inline const std::string NS_FRIENDS_DELETE_GROUP = "organization:friends:delete:group";
inline const std::string NS_FRIENDS_SELECT_GROUP = "organization:friends:select:group";
inline const std::string NS_FRIENDS_SELECT_MEMBER = "organization:friends:select:member";
inline const std::string NS_FRIENDS_ADD_MEMBER = "organization:friends:add:member";
inline const std::string NS_FRIENDS_DELETE_MEMBER = "organization:friends:delete:member";

// Notices.
inline const std::string NS_IQ_NOTICE = "jabber:iq:notice";
inline const std::string NS_NOTICE_SEND = "organization:notice:send";
inline const std::string NS_NOTICE_DELETE = "organization:notice:delete";
inline const std::string NS_NOTICE_ACCESS = "organization:notice:access";
inline const std::string NS_NOTICE_GETID = "organization:notice:getid";

// Administration.
inline const std::string NS_IQ_ACCESS = "jabber:iq:access";
inline const std::string NS_ACCESS_ADDNOTICE = "organization:access:addnotice";
inline const std::string NS_ACCESS_DELNOTICE = "organization:access:delnotice";
inline const std::string NS_ACCESS_NOTICE = "organization:access:notice";
inline const std::string NS_ACCESS_GET_OA_AUTH = "organization:access:get_oa_auth";
inline const std::string NS_ACCESS_SET_OA_AUTH = "organization:access:set_oa_auth";
inline const std::string NS_CHANGEPWD = "organization:changepwd";
inline const std::string NS_UNLOCK_USER = "organization:unlock:user";
inline const std::string NS_LOCK_USERLIST = "organization:lock:userlist";
inline const std::string NS_ADMIN_ADD = "organization:admin:add";
inline const std::string NS_ADMIN_DEL = "organization:admin:del";
inline const std::string NS_ADMIN_INFO = "organization:admin:info";
inline const std::string NS_GROUP_STATUS = "organization:group:status";
inline const std::string NS_GROUP_SET = "organization:group:set";

// The two groups of user settings (a mail setting belongs to "Email").
inline const std::string SETTING_GROUP_SETTING = "Setting";
inline const std::string SETTING_GROUP_EMAIL = "Email";

// OA message types of the main panel's fourth category, ready for an SQL IN (...) list.
inline const std::string OA_MSG_TYPES_CATEGORY4 = "'u8','nc',12,13,15,17,27,35,36,41,42,18,25,28,33,101,941745,745819,941746";

// Namespaces the other clients use directly.
inline const std::string NS_OFFICE_AUTO = "jabber:iq:norvik:office-auto";
inline const std::string NS_ORG_SERVER_TYPE = "organization:server:type";
inline const std::string NS_ORG_ALLADDRPRIVILEGE_QUERY = "organization:alladdrprivilege:query";
inline const std::string NS_ORG_UNIT_AND_ROLE_PRIVILEGE = "organization:unit:and:role:privilege";
inline const std::string NS_ORG_HTTP_URL = "organization:http:url";
inline const std::string NS_ORG_SELF_INFO_QUERY = "organization:self:info:query";
inline const std::string NS_ORG_UNIT_QUERY = "organization:unit:query";
inline const std::string NS_ORG_STAFF_QUERY = "organization:staff:query";
inline const std::string NS_ORG_STAFF_NUM_QUERY = "organization:staff:num:query";
inline const std::string NS_ORG_STAFF_REGISONLINE_QUERY = "organization:staff:regisonline:query";
inline const std::string NS_ORG_LEVEL_QUERY = "organization:level:query";
inline const std::string NS_GETOATOKEN = "jabber:iq:getoatoken";
inline const std::string NS_OAMSG = "jabber:iq:norvik:oamsg";
inline const std::string NS_OAMSG_READMSG = "jabber:iq:norvik:oamsg:readmsg";
inline const std::string NS_ACCESS_GROUP_POWER = "organization:access:group_power";
inline const std::string NS_GROUP_NOTICES_UPDATE = "norvik:group:notices:update";
inline const std::string NS_JABBER_CLIENT = "jabber:client";
