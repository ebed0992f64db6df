// Local group reads and the group system messages.
#include "GroupManage.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {
// Only exactly "true" asks the server first.
bool Refresh(const std::string& flag) { return flag == "true"; }
}  // namespace

// With refresh "true" the query to the server goes out first, but the read below does not wait for
// its answer: the list shows what the store holds now. Without a store the list stays as the
// caller passed it.
void CGroupManage::GetAllPrivateGroup(std::string refresh, GroupInfoList& list) {
    if (Refresh(refresh)) UpdateAllPrivateGroup();
    if (CAutoPtr<COADatabase> db = GetDatabase()) db->selectGroupWithGroupType(list, "4");
}

// An empty pointer comes back when no store is set, so callers test the result before using it.
CAutoPtr<CGroupInfo> CGroupManage::GetGroupWithGroupID(std::string refresh, std::string groupId) {
    if (Refresh(refresh)) UpdateAllPrivateGroup();
    CAutoPtr<COADatabase> db = GetDatabase();
    return db ? db->selectGroupWithGroupId(groupId) : CAutoPtr<CGroupInfo>();
}

void CGroupManage::GetGroupMemberInfo(std::string refresh, GroupMemberInfoList& list, std::string groupId) {
    if (Refresh(refresh)) UpdateGroupMember(groupId);
    if (CAutoPtr<COADatabase> db = GetDatabase()) db->selectGroupMemberWithGroupId(list, groupId, false);
}

CAutoPtr<CGroupInfo> CGroupManage::GetGroupInfo(std::string groupId) {
    CAutoPtr<COADatabase> db = GetDatabase();
    return db ? db->selectGroupWithGroupId(groupId) : CAutoPtr<CGroupInfo>();
}

void CGroupManage::GetGroupInfoWithGroupLikeName(GroupInfoList& list, std::string keyword) {
    if (CAutoPtr<COADatabase> db = GetDatabase()) db->selectGroupInfoWithGroupLikeName(list, keyword);
}

CAutoPtr<CGroupNoticeInfo> CGroupManage::GetGroupNoticeInfo(std::string groupId) {
    CAutoPtr<COADatabase> db = GetDatabase();
    return db ? db->selectGroupNoticeInfoWithGroupId(groupId) : CAutoPtr<CGroupNoticeInfo>();
}

// The list is filled with the files the store selects, and group is set on each call, to empty
// when no store is open, so an earlier value never survives. The bounds and the keyword go to the
// store unchanged, as text.
void CGroupManage::GetGroupFileInfo(std::string refresh, GroupFileList& list, CAutoPtr<CGroupInfo>& group,
                                    std::string groupId, std::string lower, std::string upper,
                                    std::string keyword) {
    if (Refresh(refresh)) UpdateGroupFile(groupId);
    CAutoPtr<COADatabase> db = GetDatabase();
    group = db ? db->selectGroupWithGroupId(groupId) : CAutoPtr<CGroupInfo>();
    if (db) db->selectGroupFileWithGroupId(list, groupId, lower, upper, keyword);
}

void CGroupManage::OnSystemGroupMsg(const std::string& /*name*/, const std::string& text, void* data) {
    // The text must equal one of these words exactly. Whichever it is, the whole group list is
    // asked for again, not just the group concerned.
    static const char* const kGroupsChanged[] = {
        "add_group",        "kitout_group",       "no_tip_add_group",         "no_tip_kitout_group",
        "no_tip_destroy_group", "destroy_group",  "group_info_update",        "group_info_notice_update",
        "exit_group",       "create_group",       "my_destroy_group",         "update_oa_group"};
    for (const char* kind : kGroupsChanged)
        if (text == kind) {
            UpdateAllPrivateGroup();
            return;
        }
    // Here data is read as a C string with the group id; a null pointer means there is no group to
    // ask about, so nothing is sent.
    if ((text == "group_delete_file" || text == "filetrans") && data) UpdateGroupFile(static_cast<const char*>(data));
}
