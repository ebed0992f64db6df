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

// Calls the given text getter on the loaded language object. With g null, a zh_cn table built on
// the spot answers instead, so a box still has its words. The getter is a pointer to a
// CGlobalization member, so a replacement for the fallback must derive from that class too. The
// text comes back by value and outlives the local table.
std::wstring LocalText(CGlobalization* g, std::wstring (CGlobalization::*text)() const) {
    if (g) return (g->*text)();
    CLocalization_zh_cn fallback;
    return (fallback.*text)();
}

// An empty status means the store has none for this member; the callers here pass "0" as the
// fallback, so the page gets a definite value.
std::string OnlineOr(const std::string& status, const char* fallback) { return status.empty() ? fallback : status; }

}  // namespace

// ------------------------------------------------------------ wiring
void CChatWndManage::SetGroupManageObj(CGroupManage* groups) {
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the lock is
    // released first and the old client's reference is dropped after it. Swapping the two lines
    // could run the old client's destructor with m_lockGroups held.
    CAutoPtr<CGroupManage> previous;
    CMyAutoLock lock(&m_lockGroups);
    previous = m_pGroupManage;  // let go after the lock
    m_pGroupManage = groups;
}

// Copies the pointer under the lock, so a caller works on its own reference even if
// SetGroupManageObj swaps the client meanwhile. The result may be null: readers then turn to the
// store, and senders of requests do nothing.
CAutoPtr<CGroupManage> CChatWndManage::GetGroupManage() {
    CMyAutoLock lock(&m_lockGroups);
    return m_pGroupManage;
}

// ------------------------------------------------------------ texts for the main program
std::string CChatWndManage::CallJsFunction_SelfExitGroup(const std::string& groupId) {
    // The text is returned to the caller and not posted to the page, unlike the reload calls
    // further down.
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "item", groupId);
    JsonAddText(item, "optionType", "exit");
    return PrintAndDelete(MakeMsgList(item));
}

// The kind decides how the untyped record is cast: "group" needs a CGroupInfo, and every other
// kind is taken as a CMemberInfo. A caller that pairs them wrongly gets undefined behaviour, since
// nothing here can check the type. A null record still yields a message, with no fields in its
// item.
std::string CChatWndManage::CallJsFunction_SetItemInfoResult(const std::string& kind, void* record) {
    cJSON* item = cJSON_CreateObject();
    if (kind == "group") {
        auto* group = static_cast<CGroupInfo*>(record);
        if (group) {
            // An open chat of a renamed group names its receiver anew.
            if (!group->name.empty()) {
                // Finding the open chat and changing its name happen under one hold of the lock,
                // which ends before the message is built. A record without a name skips this, so
                // the chat keeps the name it has.
                CMyAutoLock lock(&m_lockChats);
                if (CAutoPtr<ChatInfo> open = FindOpenChat(group->groupID, false)) open->name = group->name;
            }
            JsonAddText(item, "item", group->groupID);
            JsonAddText(item, "itemName", group->name);
            JsonAddText(item, "itemMood", group->mood);
            JsonAddText(item, "itemPhoto", group->ext2);
            // Only the exact text "no" means the group is gone; an empty or other value counts as
            // an update.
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
            // Members carry the same mark in extend1: "no" gives "delete", anything else "update".
            JsonAddText(item, "optionType", member->extend1 == "no" ? "delete" : "update");
        }
    }
    return PrintAndDelete(MakeMsgList(item));
}

// ------------------------------------------------------------ reloads (UI thread)
void CChatWndManage::CallJsFunction_SetGroupMemberResult(const std::string& groupId) {
    // Only the group id travels with a reload call, no members.
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "group", groupId);
    PostToPage("JyDialogObj_reloadGroupMember", PrintAndDelete(MakeMsgObject(item)));
}

void CChatWndManage::CallJsFunction_SetGroupFileResult(const std::string& groupId) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "group", groupId);
    // The file reload wraps its item with MakeMsgList, while the member and bulletin reloads use
    // MakeMsgObject. The wrapper sets the shape the page function receives, so the three are not
    // interchangeable.
    PostToPage("JyDialogObj_reloadGroupFile", PrintAndDelete(MakeMsgList(item)));
}

void CChatWndManage::CallJsFunction_SetGroupNotice(const std::string& groupId) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "group", groupId);
    PostToPage("JyDialogObj_reloadGroupBulletion", PrintAndDelete(MakeMsgObject(item)));
}

// ------------------------------------------------------------ loaders
void CChatWndManage::LoadGroupPanel(const char* what, const std::string& groupId) {
    // The group id travels with its own request, through the window's thread.
    PostToWindow([this, what, groupId] {
        // The lambdas copy the pointer in what, not its characters, so callers must pass a string
        // literal or other text that lasts until the worker has run. groupId is copied as a
        // string. Any name other than "getGroupMembers" loads the bulletin.
        RunOnWorker(what, [this, what, groupId] {
            if (std::string(what) == "getGroupMembers")
                GetGroupMembers(groupId);
            else
                GetGroupBulletin(groupId);
        });
    });
}

// Collects the members of one group and posts them in a single page call. A stored group whose
// type is not "6" is read from its membership, through the group client if there is one and
// otherwise from the store. Everything else is tried as a department group, whose id holds the
// department id in front of "_6".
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
        // Moves the members marked "1" into a second list and leaves the rest in place. With A,
        // t1, B, t2 and the t entries marked, members ends as A, B and temporary as t1, t2;
        // appending gives A, B, t1, t2. Null entries stay where they are and are skipped when the
        // entries are built.
        for (auto it = members.begin(); it != members.end();) {
            if (*it && (*it)->ext1 == "1") {
                // The successor is taken before the splice, because afterwards the iterator
                // belongs to the temporary list and stepping it would leave members.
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
            // The directory row wins over the name kept in the membership. Someone without a row
            // still gets an entry, with the membership's name and empty photo, post and
            // department.
            CAutoPtr<CMemberInfo> row = db->selectMemberInfoWithJid(m->jid);
            JsonAddText(e, "memberName", row ? row->name : m->name);
            JsonAddText(e, "memberPhoto", row ? GetPhotoPath(row.get(), db.get()) : std::string());
            JsonAddText(e, "postName", row ? row->postname : std::string());
            JsonAddText(e, "deptName", row ? row->departmentname : std::string());
            std::string online = db->GetMemberOnlineStatus(m->jid);
            // The page is told "0" for these at once, and their ids are gathered so that their
            // presence can be asked for after the loop.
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
        // The part in front of the first "_6" is the department id: "120_6" looks up department
        // "120". An id without that mark leaves the list empty.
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
    // Posted for an empty list as well, so the page hears back for the group it asked about. The
    // entries array becomes part of body here and must not be freed on its own.
    cJSON* body = cJSON_CreateObject();
    JsonAddText(body, "groupId", groupId);
    cJSON_AddItemToObject(body, "groupmembers", entries);
    PostToPage("JyDialogObj_setGroupMemberInfo", PrintAndDelete(MakeMsgObject(body)));
}

// Sends the group's notice together with its creator, who goes out as manageID. Notice and group
// both come from the group client when one is set, otherwise both from the store.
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
    // The notice fields are filled only when both records exist. If either is missing they go out
    // as empty texts, so the page still gets every field; manageID depends on the group alone.
    const bool both = notice && group;
    JsonAddText(e, "noticeID", both ? notice->noticeID : std::string());
    JsonAddText(e, "time", both ? notice->noticeTime : std::string());
    JsonAddText(e, "name", both ? notice->creatorName : std::string());
    JsonAddText(e, "content", both ? notice->noticeContent : std::string());
    PostToPage("JyDialogObj_setGroupBulletin", PrintAndDelete(MakeMsgList(e)));
}

// ------------------------------------------------------------ searches and requests
PageAnswer CChatWndManage::GetMemberInfoWithLike(const std::string& keyword) {
    CAutoPtr<COADatabase> db = GetDatabase();
    // Without a database the page gets the empty PageAnswer, which differs from a search that
    // finds nobody: that one returns a MSG with an empty array.
    if (!db) return PageAnswer();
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
    // The root takes over the list, so PrintAndDelete on the root frees the entries too.
    cJSON_AddItemToObject(root, "MSG", list);
    return PageAnswer::Text(PrintAndDelete(root));
}

PageAnswer CChatWndManage::GetGroupInfoWithLike(const std::string& keyword) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return PageAnswer();
    CAutoPtr<CGroupManage> groups = GetGroupManage();
    GroupInfoList found;
    // The client's search is preferred and the store's used without one; both fill the same list,
    // so the code below need not know the source.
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
    return PageAnswer::Text(PrintAndDelete(root));
}

// Searches inside one group. The store matches the keyword against the membership, and each hit is
// completed from the directory. Names stay those of the membership, unlike in GetGroupMembers,
// where the directory's name comes first.
PageAnswer CChatWndManage::GetGroupMemberInfoWithLike(const std::string& groupId,
                                                                 const std::string& keyword) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return PageAnswer();
    GroupMemberInfoList members;
    db->selectGroupMemberWithLikeName(members, groupId, keyword);
    CAutoPtr<CGroupInfo> group = db->selectGroupWithGroupId(groupId);
    // A group without a stored record has no manager to name.
    const std::string manager = group ? group->creator : std::string();
    cJSON* list = cJSON_CreateArray();
    for (const CAutoPtr<CGroupMemberInfo>& m : members) {
        if (!m) continue;
        // May be null for a member the directory does not hold; photo, post and department then
        // stay empty.
        CAutoPtr<CMemberInfo> row = db->selectMemberFistInfoWithJid(m->jid);
        cJSON* e = cJSON_CreateObject();
        JsonAddText(e, "memberID", m->jid);
        JsonAddText(e, "memberName", m->name);
        JsonAddText(e, "memberPhoto", row ? GetPhotoPath(row.get(), db.get()) : std::string());
        JsonAddText(e, "postName", row ? row->postname : std::string());
        JsonAddText(e, "deptName", row ? row->departmentname : std::string());
        JsonAddText(e, "manageID", manager);
        JsonAddText(e, "onLine", db->GetMemberOnlineStatus(m->jid));
        // A membership without a mark is reported as "0", not temporary.
        JsonAddText(e, "isTemp", m->ext1.empty() ? std::string("0") : m->ext1);
        cJSON_AddItemToArray(list, e);
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddItemToObject(root, "MSG", list);
    return PageAnswer::Text(PrintAndDelete(root));
}

PageAnswer CChatWndManage::AddOrUpdateGroupBulletin(const std::string& group,
                                                               const std::string& text,
                                                               const std::string& noticeId) {
    std::string own;
    {
        // m_pSelfInfo is read under the database lock and only the id is copied out. The block
        // ends before GetGroupManage takes its own lock, so the two are not held together.
        CMyAutoLock lock(&m_lockDb);
        own = m_pSelfInfo ? m_pSelfInfo->jid : std::string();
    }
    if (CAutoPtr<CGroupManage> groups = GetGroupManage())
        groups->SendReleaseGroupNoticeRequest(NextSerialString(), own, group, text, noticeId);
    // The answer is "0" whether or not a client was there to send the request, so it does not
    // report that the notice was published.
    return PageAnswer::Text("0");
}

PageAnswer CChatWndManage::GetGroupFiles(const std::string& groupAddress,
                                                    const std::string& earliest, const std::string& latest,
                                                    const std::string& keyword) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return PageAnswer();
    CAutoPtr<CGroupManage> groups = GetGroupManage();
    GroupFileList files;
    CAutoPtr<CGroupInfo> group;
    if (groups) {
        // The client is handed group as well as files, and group is null before the call. Where it
        // stays null, the address asked for serves as groupID below and the name and creator are
        // empty.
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
        // Plain joining, so the stored filePath has to end with its separator: "C:/in/" and
        // "a.txt" give "C:/in/a.txt".
        JsonAddText(o, "filePath", f->filePath + f->fileName);
        JsonAddText(o, "fileState", f->fileState);
        cJSON_AddItemToArray(list, o);
    }
    cJSON_AddItemToObject(e, "groupFiles", list);
    return PageAnswer::Text(PrintAndDelete(MakeMsgList(e)));
}

void CChatWndManage::RemoveGroupTempMember(const std::string& groupId, const std::string& mode,
                                           const std::string& text3, std::string text4) {
    // Mode "1" does nothing. Mode "2" takes the member from text3 and passes flag 2; any other
    // mode takes text4 with flag 0. An empty member ends the call, so the main program is not
    // asked to remove nobody.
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
    // Without a group client the request is dropped silently.
    if (CAutoPtr<CGroupManage> groups = GetGroupManage()) groups->SendDeleteGroupFileRequest(groupJid, fileId);
}

// ------------------------------------------------------------ opening files (UI thread)
bool CChatWndManage::OpenExeFile(const std::string& path) {
    // The result tells whether the path was there, not whether it opened. Missing gives false; a
    // file the shell could not open gives a warning and true. OpenFileOrFolder relies on this,
    // since a false for a group file makes it offer the download again, which would be wrong for a
    // file that is merely without a program.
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
    // A result of 0 means the id belongs to a chat message's file. Mode "0" opens the file itself,
    // any other mode its folder.
    if (db->selectMsgFilePath(fileId, name, folder) == 0) OpenExeFile(mode == "0" ? folder + name : folder);
    CAutoPtr<CGroupFile> file = db->selectGroupFileWithFileId(fileId);
    if (!file) return;
    if (mode != "0") {
        OpenExeFile(file->filePath);
        return;
    }
    // ext4, when filled, is the name the file has on disk, which can differ from the name shown:
    // with fileName "a.txt" and ext4 "a(1).txt" the second is opened. The page is still given
    // fileName.
    const std::string disk = file->ext4.empty() ? file->fileName : file->ext4;
    if (OpenExeFile(file->filePath + disk)) return;
    // Gone from disk: offered for download again.
    cJSON* e = cJSON_CreateObject();
    JsonAddText(e, "userID", file->groupJid);
    JsonAddText(e, "fileID", fileId);
    JsonAddText(e, "fileName", file->fileName);
    JsonAddText(e, "fileSize", file->fileSize);
    JsonAddText(e, "fileState", "0");
    PostToPage("JyDialogObj_resetFileState", PrintAndDelete(MakeMsgList(e)));
    // The store gets the same "0" as the page, so a later listing by GetGroupFiles agrees with
    // what the page shows now.
    db->setGroupFileState(fileId, "0", std::string());
}

void CChatWndManage::OpenFile() {
    // The chat on show when the chooser opened is the one the files go to.
    const std::string current = GetCurrentChatJid();
    openfiles::ChosenFiles chosen;
    // False, as when the user cancels, leaves everything untouched. True must come with at least
    // one name, because the next line reads the first one without a check.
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
            // The names are UTF-8, so the path is widened before the size is asked. The folder is
            // joined directly and must end with its separator. The size travels as decimal text in
            // KB: 12 becomes "12".
            t->m_strFileSize = std::to_string(GetFileSizeKB(Utf8ToWide(chosen.folder + chosen.names[i])));
            files.push_back(t);
        }
        OfferFiles(std::move(files), current);
    }
}
