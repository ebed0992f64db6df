// The group panel of a group chat (members, bulletin, shared files,
// searches, nickname, temporary members) and opening received files or
// choosing files to send. The chat manager reads, formats and forwards; the
// group client and the store do the rest.
#include <cstdlib>
#include <list>

#include "ChatWndManage.h"
#include "ConfigFile.h"
#include "GroupManage.h"
#include "OpenFiles.h"
#include "PageJson.h"
#include "TextHelpers.h"
#include "UserFolders.h"
#include "Wirelink.h"
#include "globalization.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;
using namespace chatwnd;

namespace {

int StartGroupWorker(SELF_TOOLKIT::ThreadProc proc, void* item) {
    SELF_TOOLKIT::CThreadObj thread;
    if (SELF_TOOLKIT::CThreadObj::Start(&thread, nullptr, proc, item) != 0) return -1;
    SELF_TOOLKIT::CThreadObj::Close(&thread);  // nobody joins a loader
    return 0;
}

std::wstring LocalText(CGlobalization* g, std::wstring (CGlobalization::*text)() const) {
    if (g) return (g->*text)();
    CLocalization_zh_cn fallback;
    return (fallback.*text)();
}

std::string OnlineOr(const std::string& status, const char* fallback) { return status.empty() ? fallback : status; }

// The loaders' work item: the manager (one reference held) and the group id.
struct GroupLoad {
    CChatWndManage* owner = nullptr;
    std::string groupId;
};

uint32_t RunGroupLoad(void* param, void (CChatWndManage::*work)(const std::string&)) {
    auto* load = static_cast<GroupLoad*>(param);
    if (!load) return 0;
    CChatWndManage* owner = load->owner;
    if (owner) (owner->*work)(load->groupId);
    delete load;
    if (owner && owner->m_ref.Decrement() == 0) delete owner;
    return 0;
}

}  // namespace

// ------------------------------------------------------------ wiring
void CChatWndManage::SetGroupManageObj(CGroupManage* groups) {
    CAutoPtr<CGroupManage> previous;
    CMyAutoLock lock(&m_lockGroups);
    previous = m_pGroupManage;  // let go after the lock
    m_pGroupManage = groups;
}

CAutoPtr<CGroupManage> CChatWndManage::GetGroupManage() {
    CMyAutoLock lock(&m_lockGroups);
    return m_pGroupManage;
}

// ------------------------------------------------------------ texts for the main program
char* CChatWndManage::CallJsFunction_SelfExitGroup(const std::string& groupId) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "item", groupId);
    JsonAddText(item, "optionType", "exit");
    return GetNewString(PrintAndDelete(MakeMsgList(item)).c_str());
}

char* CChatWndManage::CallJsFunction_SetItemInfoResult(const std::string& kind, void* record) {
    cJSON* item = cJSON_CreateObject();
    if (kind == "group") {
        auto* group = static_cast<CGroupInfo*>(record);
        if (group) {
            // An open chat of a renamed group names its receiver anew.
            if (!group->name.empty()) {
                CMyAutoLock lock(&m_lockChats);
                if (CAutoPtr<ChatInfo> open = FindOpenChat(group->groupID, false)) open->name = group->name;
            }
            JsonAddText(item, "item", group->groupID);
            JsonAddText(item, "itemName", group->name);
            JsonAddText(item, "itemMood", group->mood);
            JsonAddText(item, "itemPhoto", group->ext2);
            JsonAddText(item, "optionType", group->use == "no" ? "delete" : "update");
        }
    } else {
        auto* member = static_cast<CMemberInfo*>(record);
        if (member) {
            CAutoPtr<COADatabase> db = GetDatabase();
            JsonAddText(item, "item", member->jid);
            JsonAddText(item, "itemName", member->name);
            JsonAddText(item, "itemMood", member->mood);
            JsonAddText(item, "itemPhoto", GetPhotoPath(member, db.get()));
            JsonAddText(item, "optionType", member->extend1 == "no" ? "delete" : "update");
        }
    }
    return GetNewString(PrintAndDelete(MakeMsgList(item)).c_str());
}

// ------------------------------------------------------------ reloads (UI thread)
void CChatWndManage::CallJsFunction_SetGroupMemberResult(const std::string& groupId) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "group", groupId);
    PostPageCall("JyDialogObj_reloadGroupMember", PrintAndDelete(MakeMsgObject(item)));
}

void CChatWndManage::CallJsFunction_SetGroupFileResult(const std::string& groupId) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "group", groupId);
    PostPageCall("JyDialogObj_reloadGroupFile", PrintAndDelete(MakeMsgList(item)));
}

void CChatWndManage::CallJsFunction_SetGroupNotice(const std::string& groupId) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "group", groupId);
    PostPageCall("JyDialogObj_reloadGroupBulletion", PrintAndDelete(MakeMsgObject(item)));
}

// ------------------------------------------------------------ loaders
void CChatWndManage::StartGroupLoader(SELF_TOOLKIT::ThreadProc proc, char* groupId) {
    auto* load = new GroupLoad();
    load->owner = this;
    load->groupId = groupId ? groupId : "";
    ReleaseCallJsMemory(groupId);
    // The worker keeps this object alive until it ends.
    m_ref.Increment();
    if (StartGroupWorker(proc, load) == 0) return;
    delete load;
    if (m_ref.Decrement() == 0) delete this;
}

uint32_t CChatWndManage::LoadGroupMembersThread(void* item) {
    return RunGroupLoad(item, &CChatWndManage::GetGroupMembers);
}

uint32_t CChatWndManage::LoadGroupBulletinThread(void* item) {
    return RunGroupLoad(item, &CChatWndManage::GetGroupBulletin);
}

void CChatWndManage::GetGroupMembers(const std::string& groupId) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return;  // before login nothing is posted
    CAutoPtr<CGroupManage> groups = GetGroupManage();
    cJSON* entries = cJSON_CreateArray();
    CAutoPtr<CGroupInfo> group = db->selectGroupWithGroupId(groupId);
    if (group && group->type != "6") {
        GroupMemberInfoList members;
        if (groups)
            groups->GetGroupMemberInfo("true", members, groupId);
        else
            db->selectGroupMemberWithGroupId(members, groupId, false);
        // Temporary members after the others, each part in its order.
        GroupMemberInfoList temporary;
        for (auto it = members.begin(); it != members.end();) {
            if (*it && (*it)->ext1 == "1") {
                auto next = std::next(it);
                temporary.splice(temporary.end(), members, it);
                it = next;
            } else {
                ++it;
            }
        }
        members.splice(members.end(), temporary);
        std::list<std::string> unknown;
        for (const CAutoPtr<CGroupMemberInfo>& m : members) {
            if (!m) continue;
            cJSON* e = cJSON_CreateObject();
            JsonAddText(e, "groupID", m->groupID);
            JsonAddText(e, "memberID", m->jid);
            JsonAddText(e, "manageID", group->creator);
            CAutoPtr<CMemberInfo> row = db->selectMemberInfoWithJid(m->jid);
            JsonAddText(e, "memberName", row ? row->name : m->name);
            JsonAddText(e, "memberPhoto", row ? GetPhotoPath(row.get(), db.get()) : std::string());
            JsonAddText(e, "postName", row ? row->postname : std::string());
            JsonAddText(e, "deptName", row ? row->departmentname : std::string());
            std::string online = db->GetMemberOnlineStatus(m->jid);
            if (online.empty()) unknown.push_back(m->jid);
            JsonAddText(e, "onLine", OnlineOr(online, "0"));
            JsonAddText(e, "isTemp", m->ext1);
            cJSON_AddItemToArray(entries, e);
        }
        // The main program asks for the presence of these (the list lives for the call).
        CallMain("update_user_online", &unknown, 0);
    } else {
        // A department group: the department's directory members.
        const size_t mark = groupId.find("_6");
        if (mark != std::string::npos) {
            MemberInfoList members;
            db->selectMemberInfoWithDID(members, groupId.substr(0, mark));
            for (const CAutoPtr<CMemberInfo>& m : members) {
                if (!m) continue;
                cJSON* e = cJSON_CreateObject();
                JsonAddText(e, "groupID", groupId);
                JsonAddText(e, "memberID", m->jid);
                JsonAddText(e, "memberName", m->name);
                JsonAddText(e, "memberPhoto", GetPhotoPath(m.get(), db.get()));
                JsonAddText(e, "postName", m->postname);
                JsonAddText(e, "deptName", m->departmentname);
                JsonAddText(e, "onLine", OnlineOr(db->GetMemberOnlineStatus(m->jid), "0"));
                cJSON_AddItemToArray(entries, e);
            }
        }
    }
    cJSON* body = cJSON_CreateObject();
    JsonAddText(body, "groupId", groupId);
    cJSON_AddItemToObject(body, "groupmembers", entries);
    PostPageCall("JyDialogObj_setGroupMemberInfo", PrintAndDelete(MakeMsgObject(body)));
}

void CChatWndManage::GetGroupBulletin(const std::string& groupId) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return;  // before login nothing is posted
    CAutoPtr<CGroupManage> groups = GetGroupManage();
    CAutoPtr<CGroupNoticeInfo> notice =
        groups ? groups->GetGroupNoticeInfo(groupId) : db->selectGroupNoticeInfoWithGroupId(groupId);
    CAutoPtr<CGroupInfo> group = groups ? groups->GetGroupInfo(groupId) : db->selectGroupWithGroupId(groupId);
    cJSON* e = cJSON_CreateObject();
    JsonAddText(e, "groupID", groupId);
    JsonAddText(e, "manageID", group ? group->creator : std::string());
    const bool both = notice && group;
    JsonAddText(e, "noticeID", both ? notice->noticeID : std::string());
    JsonAddText(e, "time", both ? notice->noticeTime : std::string());
    JsonAddText(e, "name", both ? notice->creatorName : std::string());
    JsonAddText(e, "content", both ? notice->noticeContent : std::string());
    PostPageCall("JyDialogObj_setGroupBulletin", PrintAndDelete(MakeMsgList(e)));
}

// ------------------------------------------------------------ searches and requests
CefRefPtr<CefV8Value> CChatWndManage::GetMemberInfoWithLike(void* context, const std::string& keyword) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return nullptr;
    MemberInfoList members;
    db->selectMemberInfoWithLike(members, keyword);
    cJSON* list = cJSON_CreateArray();
    for (const CAutoPtr<CMemberInfo>& m : members) {
        if (!m) continue;
        cJSON* e = cJSON_CreateObject();
        JsonAddText(e, "name", m->name);
        JsonAddText(e, "id", m->jid);
        JsonAddText(e, "photo", GetPhotoPath(m.get(), db.get()));
        JsonAddText(e, "accountName", m->postname);
        JsonAddText(e, "online", OnlineOr(db->GetMemberOnlineStatus(m->jid), "0"));
        cJSON_AddItemToArray(list, e);
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddItemToObject(root, "MSG", list);
    return PageValue(context, PrintAndDelete(root));
}

CefRefPtr<CefV8Value> CChatWndManage::GetGroupInfoWithLike(void* context, const std::string& keyword) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return nullptr;
    CAutoPtr<CGroupManage> groups = GetGroupManage();
    GroupInfoList found;
    if (groups)
        groups->GetGroupInfoWithGroupLikeName(found, keyword);
    else
        db->selectGroupInfoWithGroupLikeName(found, keyword);
    cJSON* list = cJSON_CreateArray();
    for (const CAutoPtr<CGroupInfo>& g : found) {
        if (!g) continue;
        cJSON* e = cJSON_CreateObject();
        JsonAddText(e, "id", g->groupID);
        JsonAddText(e, "photo", g->ext2);
        JsonAddText(e, "name", g->name);
        JsonAddText(e, "position", g->mood);
        cJSON_AddItemToArray(list, e);
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddItemToObject(root, "MSG", list);
    return PageValue(context, PrintAndDelete(root));
}

CefRefPtr<CefV8Value> CChatWndManage::GetGroupMemberInfoWithLike(void* context, const std::string& groupId,
                                                                 const std::string& keyword) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return nullptr;
    GroupMemberInfoList members;
    db->selectGroupMemberWithLikeName(members, groupId, keyword);
    CAutoPtr<CGroupInfo> group = db->selectGroupWithGroupId(groupId);
    // A group without a stored record has no manager to name.
    const std::string manager = group ? group->creator : std::string();
    cJSON* list = cJSON_CreateArray();
    for (const CAutoPtr<CGroupMemberInfo>& m : members) {
        if (!m) continue;
        CAutoPtr<CMemberInfo> row = db->selectMemberFistInfoWithJid(m->jid);
        cJSON* e = cJSON_CreateObject();
        JsonAddText(e, "memberID", m->jid);
        JsonAddText(e, "memberName", m->name);
        JsonAddText(e, "memberPhoto", row ? GetPhotoPath(row.get(), db.get()) : std::string());
        JsonAddText(e, "postName", row ? row->postname : std::string());
        JsonAddText(e, "deptName", row ? row->departmentname : std::string());
        JsonAddText(e, "manageID", manager);
        JsonAddText(e, "onLine", db->GetMemberOnlineStatus(m->jid));
        JsonAddText(e, "isTemp", m->ext1.empty() ? std::string("0") : m->ext1);
        cJSON_AddItemToArray(list, e);
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddItemToObject(root, "MSG", list);
    return PageValue(context, PrintAndDelete(root));
}

CefRefPtr<CefV8Value> CChatWndManage::AddOrUpdateGroupBulletin(void* context, const std::string& group,
                                                               const std::string& text,
                                                               const std::string& noticeId) {
    std::string own;
    {
        CMyAutoLock lock(&m_lockDb);
        own = m_pSelfInfo ? m_pSelfInfo->jid : std::string();
    }
    if (CAutoPtr<CGroupManage> groups = GetGroupManage())
        groups->SendReleaseGroupNoticeRequest(NextSerialString(), own, group, text, noticeId);
    return ResultJsonData(context, true);
}

CefRefPtr<CefV8Value> CChatWndManage::GetGroupFiles(void* context, const std::string& groupAddress,
                                                    const std::string& earliest, const std::string& latest,
                                                    const std::string& keyword) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return nullptr;
    CAutoPtr<CGroupManage> groups = GetGroupManage();
    GroupFileList files;
    CAutoPtr<CGroupInfo> group;
    if (groups) {
        groups->GetGroupFileInfo("true", files, group, groupAddress, earliest, latest, keyword);
    } else {
        group = db->selectGroupWithGroupId(groupAddress);
        db->selectGroupFileWithGroupId(files, groupAddress, earliest, latest, keyword);
    }
    cJSON* e = cJSON_CreateObject();
    JsonAddText(e, "groupID", group ? group->groupID : groupAddress);
    JsonAddText(e, "groupName", group ? group->name : std::string());
    JsonAddText(e, "groupNick", group ? group->creator : std::string());
    cJSON* list = cJSON_CreateArray();
    for (const CAutoPtr<CGroupFile>& f : files) {
        if (!f) continue;
        cJSON* o = cJSON_CreateObject();
        JsonAddText(o, "fromJid", f->fromJid);
        JsonAddText(o, "name", f->name);
        JsonAddText(o, "fileName", f->fileName);
        JsonAddText(o, "fileSize", f->fileSize);
        JsonAddText(o, "fileDate", f->fileDate);
        JsonAddText(o, "fileId", f->fileId);
        JsonAddText(o, "filePath", f->filePath + f->fileName);
        JsonAddText(o, "fileState", f->fileState);
        cJSON_AddItemToArray(list, o);
    }
    cJSON_AddItemToObject(e, "groupFiles", list);
    return PageValue(context, PrintAndDelete(MakeMsgList(e)));
}

void CChatWndManage::RemoveGroupTempMember(const std::string& groupId, const std::string& mode,
                                           const std::string& text3, std::string text4) {
    if (mode == "1") return;
    int flag = 0;
    if (mode == "2") {
        text4 = text3;
        flag = 2;
    }
    if (text4.empty()) return;
    ThreadParam item;
    item.owner = this;
    item.name = "removeGroupTempMember";
    item.arg1 = groupId;
    item.arg2 = text4;
    // The item lives for the call.
    CallMain("remove_group_temp_member", &item, flag);
}

void CChatWndManage::DeleteGroupFile(const std::string& groupJid, const std::string& fileId) {
    if (CAutoPtr<CGroupManage> groups = GetGroupManage()) groups->SendDeleteGroupFileRequest(groupJid, fileId);
}

// ------------------------------------------------------------ the page's branches
CefRefPtr<CefV8Value> CChatWndManage::GroupPanelCall(void* context, const std::string& name, unsigned argc,
                                                 const CefRefPtr<CefV8Value>* args, bool* handled) {
    *handled = true;
    HWND frame = m_hWnd;
    // Compared whatever the count.
    if (name == "getUpdateGroupNick")
        return PageValue(context, std::atoi(wirelink_getServerInfo("group_version").c_str()) >= 1 ? "true" : "false");
    if (name == "setGroupNick") {
        if (CAutoPtr<CGroupManage> groups = GetGroupManage())
            groups->SendXmlUpdateNick(ArgText(argc, args, 1), ArgText(argc, args, 2));
        return nullptr;
    }
    if (name == "GetIsShowGroupTemp") return PageValue(context, HasSpecificFunction() ? "true" : "false");
    if (argc == 2) {
        if (name == "getMemberInfoWithLike") return GetMemberInfoWithLike(context, ArgTextOrNumber(argc, args, 1));
        if (name == "getGroupInfoWithLike") return GetGroupInfoWithLike(context, ArgTextOrNumber(argc, args, 1));
        if (name == "getGroupMembers" || name == "getGroupButtetion") {
            // The group id travels with its own request.
            char* copy = GetNewString(ArgTextOrNumber(argc, args, 1).c_str());
            UINT msg = name == "getGroupMembers" ? kMsgLoadGroupMembers : kMsgLoadGroupBulletin;
            if (!frame || !PostMessageW(frame, msg, 0, LPARAM(copy))) ReleaseCallJsMemory(copy);
            return nullptr;
        }
        if (name == "showUpdateGroupTempMemberInfoWnd") {
            std::string group = ArgText(argc, args, 1);
            CallMain("show_group_member_wnd", const_cast<char*>(group.c_str()), 1);
            return nullptr;
        }
    } else if (argc == 3) {
        if (name == "openFileOrDis" || name == "shotOffGroupMember") {
            char* fileId = GetNewString(ArgTextOrNumber(argc, args, 1).c_str());
            char* mode = GetNewString(ArgTextOrNumber(argc, args, 2).c_str());
            if (!frame || !PostMessageW(frame, kMsgOpenFileOrDis, WPARAM(fileId), LPARAM(mode))) {
                ReleaseCallJsMemory(fileId);
                ReleaseCallJsMemory(mode);
            }
            return nullptr;
        }
        if (name == "getGroupMemberInfoWithLike")
            return GetGroupMemberInfoWithLike(context, ArgText(argc, args, 1), ArgText(argc, args, 2));
        if (name == "deleteGroupFile") {
            DeleteGroupFile(ArgText(argc, args, 2), ArgTextOrNumber(argc, args, 1));
            return nullptr;
        }
    } else if (argc == 4) {
        if (name == "openFile") {
            if (frame) PostMessageW(frame, kMsgChooseFiles, 0, 0);
            return ResultJsonData(context, true);
        }
        if (name == "addOrUpdateGroupBulletin")
            return AddOrUpdateGroupBulletin(context, ArgText(argc, args, 1), ArgText(argc, args, 2),
                                            ArgText(argc, args, 3));
    } else if (argc == 5) {
        if (name == "getGroupFiles")
            return GetGroupFiles(context, ArgText(argc, args, 1), ArgText(argc, args, 2), ArgText(argc, args, 3),
                                 ArgText(argc, args, 4));
        if (name == "removeGroupTempMember") {
            RemoveGroupTempMember(ArgText(argc, args, 1), ArgText(argc, args, 2), ArgText(argc, args, 3),
                                  ArgText(argc, args, 4));
            return nullptr;
        }
    }
    *handled = false;
    return nullptr;
}

// ------------------------------------------------------------ opening files (UI thread)
bool CChatWndManage::OpenExeFile(const std::string& path) {
    CAutoPtr<COADatabase> db = GetDatabase();
    switch (openfiles::OpenUserPath(nullptr, path, openfiles::UserFolders(db.get()))) {
        case openfiles::OpenResult::Missing: {
            // Missing, or no file of the user's folders.
            CGlobalization* g = GetGlobalizationObj();
            const std::wstring text = LocalText(g, &CGlobalization::CChatWndManage_OpenExeFile_2);
            const std::wstring caption = LocalText(g, &CGlobalization::CChatWndManage_OpenExeFile_1);
            MessageBoxW(m_hWnd, text.c_str(), caption.c_str(), MB_OK);
            return false;
        }
        case openfiles::OpenResult::ShellFailed:
            Warn(PromptText("not_find_open_exe"));
            return true;
        case openfiles::OpenResult::Opened:
            break;
    }
    return true;
}

void CChatWndManage::OpenFileOrFolder(const std::string& fileId, const std::string& mode) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db || fileId.empty()) return;
    std::string name, folder;
    if (db->selectMsgFilePath(fileId, name, folder) == 0) OpenExeFile(mode == "0" ? folder + name : folder);
    CAutoPtr<CGroupFile> file = db->selectGroupFileWithFileId(fileId);
    if (!file) return;
    if (mode != "0") {
        OpenExeFile(file->filePath);
        return;
    }
    const std::string disk = file->ext4.empty() ? file->fileName : file->ext4;
    if (OpenExeFile(file->filePath + disk)) return;
    // Gone from disk: offered for download again.
    cJSON* e = cJSON_CreateObject();
    JsonAddText(e, "userID", file->groupJid);
    JsonAddText(e, "fileID", fileId);
    JsonAddText(e, "fileName", file->fileName);
    JsonAddText(e, "fileSize", file->fileSize);
    JsonAddText(e, "fileState", "0");
    PostPageCall("JyDialogObj_resetFileState", PrintAndDelete(MakeMsgList(e)));
    db->setGroupFileState(fileId, "0", std::string());
}

void CChatWndManage::OpenFile() {
    // The chat on show when the chooser opened is the one the files go to.
    const std::string current = GetCurrentChatJid();
    openfiles::ChosenFiles chosen;
    if (openfiles::ChooseFiles(m_hWnd, &chosen)) {
        if (openfiles::Utf16Length(chosen.wideNames.front()) > 100) {
            Warn(PromptText("FileNameSizeTooLength"));
            return;
        }
        std::list<CAutoPtr<CTransInfo>> files;
        for (size_t i = 0; i < chosen.names.size(); ++i) {
            CAutoPtr<CTransInfo> t = new CTransInfo();
            t->m_strDirection = "UP";
            t->m_strTransType = "filetrans";
            t->m_strPeerJid = current;
            t->m_strFileName = chosen.names[i];
            t->m_strFolder = chosen.folder;
            t->m_strFileSize = std::to_string(GetFileSizeKB(Utf8ToWide(chosen.folder + chosen.names[i])));
            files.push_back(t);
        }
        OfferFiles(std::move(files), current);
    }
}
