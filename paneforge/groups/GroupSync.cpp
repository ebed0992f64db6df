// The group list, member and file answers, the member chain and the
// readers of their elements.
#include <gloox/tag.h>
#include <sys/stat.h>

#include <cctype>

#include "GroupManage.h"
#include "SafeFileName.h"
#include "TextHelpers.h"
#include "UserFolders.h"
#include "Wirelink.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// The sender may carry a resource, while rows and stamps here are keyed by the group's bare
// address.
std::string Bare(const std::string& jid) { return jid.substr(0, jid.find('/')); }
char* CText(const std::string& text) { return const_cast<char*>(text.c_str()); }

// total and current compared as texts; neither present is a last page.
bool IsLastPage(const gloox::Tag* container) {
    // "3" and "3" end the answer, "3" and "2" do not. As texts, "3" and "03" differ, and a page
    // with just one of the two attributes is not the last.
    return container->findAttribute("total") == container->findAttribute("current");
}

// A null tag, a missing child and an empty child all give "", so callers cannot tell them apart.
std::string ChildText(const gloox::Tag* tag, const char* name) {
    const gloox::Tag* child = tag ? tag->findChild(name) : nullptr;
    return child ? child->cdata() : "";
}

}  // namespace

namespace groupsvc {

// The two forms spell the photo attribute differently, "P" in lists and "p" in single answers, and
// only lists carry the notice id and the use mark. The tag must not be null.
CAutoPtr<CGroupInfo> ReadGroupInfo(const gloox::Tag* tag, bool listForm) {
    CAutoPtr<CGroupInfo> group(new CGroupInfo());
    group->groupID = tag->findAttribute("I");
    group->type = tag->findAttribute("T");
    group->name = tag->findAttribute("NA");
    group->createTime = tag->findAttribute("C");
    group->uAttribute = tag->findAttribute("U");
    group->creator = tag->findAttribute("NI");
    group->isPublic = tag->findAttribute("ISPUBLIC");
    group->mood = tag->findAttribute("MOOD");
    group->photo = tag->findAttribute(listForm ? "P" : "p");
    group->memberSize = tag->findAttribute("M");
    group->onLineSize = tag->findAttribute("OM");
    if (listForm) {
        group->noticeID = tag->findAttribute("NOI");
        group->use = tag->findAttribute("USE");
    }
    return group;
}

// The element names only the member, so the caller supplies the group. ext1 is set for TEMP "1"
// and otherwise keeps its default.
CAutoPtr<CGroupMemberInfo> ReadGroupMember(const gloox::Tag* tag, const std::string& groupId) {
    CAutoPtr<CGroupMemberInfo> member(new CGroupMemberInfo());
    member->groupID = groupId;
    member->jid = tag->findAttribute("J");
    member->name = tag->findAttribute("N");
    member->use = tag->findAttribute("USE");
    if (tag->findAttribute("TEMP") == "1") member->ext1 = "1";
    return member;
}

CAutoPtr<CGroupFile> ReadGroupFile(const gloox::Tag* tag, const std::string& groupId) {
    CAutoPtr<CGroupFile> file(new CGroupFile());
    file->groupJid = groupId;
    file->fromJid = tag->findAttribute("J");
    file->name = tag->findAttribute("SN");
    file->fileName = tag->findAttribute("N");
    file->fileSize = tag->findAttribute("FS");
    file->fileId = tag->findAttribute("I");
    file->ext1 = tag->findAttribute("USR");
    file->fileDate = ConvertFileDate(tag->findAttribute("T"));
    // Not sent by the server: each record read from an answer starts with this state.
    file->fileState = "0";
    return file;
}

// The pattern "%4s-%2s-%2sT%2s:%2s:%2s.%s" read with bounds: each part
// skips leading white space and takes at most its width of other
// characters; the literals must follow exactly; the fraction runs to the
// next white space and must not be empty.
std::string ConvertFileDate(const std::string& t) {
    // -1 leaves the fraction without a width limit. Six literals stand between the seven parts,
    // hence the i < 6 test below.
    static const int widths[7] = {4, 2, 2, 2, 2, 2, -1};
    static const char literals[6] = {'-', '-', 'T', ':', ':', '.'};
    std::string parts[7];
    size_t pos = 0;
    // "1234-05-06T07:08:09.5" gives "1234/05/06 07:08:09". The width scan does not stop at a
    // literal: in "1234-5-06T..." the second part takes "5-", the next character is "0" instead of
    // "-", and the current time is returned.
    for (int i = 0; i < 7; ++i) {
        while (pos < t.size() && std::isspace(static_cast<unsigned char>(t[pos]))) ++pos;
        size_t start = pos;
        while (pos < t.size() && !std::isspace(static_cast<unsigned char>(t[pos])) &&
               (widths[i] < 0 || pos - start < static_cast<size_t>(widths[i])))
            ++pos;
        if (pos == start) return GetNowTimeString();
        parts[i] = t.substr(start, pos - start);
        if (i < 6) {
            if (pos >= t.size() || t[pos] != literals[i]) return GetNowTimeString();
            ++pos;
        }
    }
    // The fraction in parts[6] is required but dropped, and no time zone is applied.
    return parts[0] + "/" + parts[1] + "/" + parts[2] + " " + parts[3] + ":" + parts[4] + ":" + parts[5];
}

}  // namespace groupsvc

// Photo fields: only a plain file name in the photo folder counts; a
// missing file waits for the group photo download ("0").
void CGroupManage::SetGroupPhoto(CGroupInfo* group) {
    std::string name = group->photo.empty() ? std::string() : GetAfterAmpersand(group->photo);
    std::string path = name.empty() ? std::string() : JoinFileName(GetPhotoDir(), name);
    // Either the group has no photo or no usable path came of its name. ext3 "1" means there is
    // nothing to download.
    if (path.empty()) {
        group->ext2 = groupsvc::kDefaultPicture;
        group->ext3 = "1";
        return;
    }
    struct stat st;
    // A directory or other special entry of that name does not count as the photo.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        group->ext2 = "file://" + path;
        group->ext3 = "1";
        return;
    }
    // The default picture stands in for now; handleGroupInfo sees the "0" and starts the download.
    group->ext2 = groupsvc::kDefaultPicture;
    group->ext3 = "0";
}

// Asks for the members of the first group still marked as not fetched. Each answer marks its group
// and calls this again, so with A, B and C waiting they are asked for in turn until the list is
// empty.
void CGroupManage::ContinueMemberChain(bool restart) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return;
    std::list<std::string> waiting;
    db->selectNoUpdateMember(waiting);
    if (waiting.empty()) return;
    if (!restart) {
        // One member request at a time: the group asked for already is not
        // asked again until its answer came or a new group list restarts.
        std::lock_guard<std::mutex> g(m_awaitMutex);
        for (auto& entry : m_awaited)
            if (entry.second.ns == groupsvc::kQueryMember) return;
    }
    // The await mutex must be free by now: registering the new request needs it too, and one
    // thread cannot lock a std::mutex twice.
    UpdateGroupMember(waiting.front());
}

// Runs once per page. Each page is stored and shown at once; the stamp, the hook and the member
// chain wait for the last page.
void CGroupManage::handleGroupInfo(const std::string& id, const gloox::Tag* stanza) {
    const gloox::Tag* query = stanza->findChild("query");
    const gloox::Tag* groups = query ? query->findChild("groups") : nullptr;
    if (!groups) return;
    if (const gloox::Tag* version = groups->findChild("version"))
        wirelink_setServerInfo("group_version", version->cdata());
    CAutoPtr<COADatabase> db = GetDatabase();
    // Without a store the page counts as not written, so the stamp stays, but the main program is
    // still told of the groups.
    bool writesOk = db != nullptr;
    GroupInfoList list;
    // What the groups panel is told: the groups kept and, marked "no", the
    // ones removed (dissolved, or left elsewhere), which leave its list.
    GroupInfoList changed;
    GroupNoticeInfoList notices;
    bool nonEmpty = false;
    for (const gloox::Tag* tag : groups->findChildren("group_info")) {
        nonEmpty = true;
        CAutoPtr<CGroupInfo> group = groupsvc::ReadGroupInfo(tag, true);
        group->isJoin = "1";
        group->isUpdate = "0";
        // This is the same record as in list, so the photo fields set below show up here too.
        changed.push_back(group);
        if (group->use == "no") {
            if (db) {
                // The delete stands left of && so that it runs even after an earlier failure; the
                // other way round, one failed group would keep the later ones in the store. The
                // inserts below follow the same order.
                writesOk = db->deleteGroupInfo(group->groupID) == 0 && writesOk;
                db->deleteJyRecentlyMsg(group->groupID);
            }
            m_main.Call("delete_item", group.get(), 1);
            continue;
        }
        SetGroupPhoto(group.get());
        if (group->ext3 == "0") DownloadGroupPhoto(group);
        list.push_back(group);
        if (!group->noticeID.empty()) {
            CAutoPtr<CGroupNoticeInfo> notice(new CGroupNoticeInfo());
            notice->noticeID = group->noticeID;
            notice->groupID = group->groupID;
            notice->noticeContent = tag->findAttribute("NO");
            notice->noticeTime = tag->findAttribute("NOT");
            notices.push_back(notice);
        }
    }
    if (db) {
        if (!list.empty()) writesOk = db->insertGroupInfoList(list) == 0 && writesOk;
        // In this block the name means the notices that insertGroupNoticesInfo reports, and hides
        // the group list that the hook after the last page uses.
        GroupNoticeInfoList changed;
        if (!notices.empty()) writesOk = db->insertGroupNoticesInfo(notices, changed) == 0 && writesOk;
        for (auto& notice : changed)
            if (notice) hook_RunHookMsg("norvik:group:notices:update", "ok", CText(notice->groupID));
    }
    // Kept with the request, because writesOk covers this page only and the last page must know of
    // earlier failures.
    if (!writesOk) MarkWritesFailed(id);
    for (auto& group : list) m_main.Call("update_item", group.get(), 1);
    // Earlier pages leave here with the request still awaited; otherwise AcceptSender would drop
    // the next page.
    if (!IsLastPage(groups)) return;
    // The stamp moves only when every page of the answer was stored.
    if (writesOk && WritesOk(id)) WriteStamp("ALLGROUP", "", ChildText(groups, "update_time"));
    else SELF_TRACE(2, "group: group list not stored whole; its stamp stays");
    // Only after WritesOk was asked, since an id that is no longer awaited counts as fully stored.
    ForgetAwaited(id);
    if (nonEmpty) hook_RunHookMsg(groupsvc::kQueryInfo, "ok", &changed);
    // A new list restarts the chain even if an older member query never got its answer.
    ContinueMemberChain(true);
}

// Unlike groups and files, members are collected over all pages and written in one go at the last,
// so no failure mark is needed between pages.
void CGroupManage::handleGroupMember(const std::string& id, const gloox::Tag* stanza) {
    const std::string groupId = Bare(stanza->findAttribute("from"));
    const gloox::Tag* query = stanza->findChild("query");
    const gloox::Tag* members = query ? query->findChild("groups_members") : nullptr;
    if (!members) return;
    bool nonEmpty = false;
    for (const gloox::Tag* tag : members->findChildren("jid")) {
        nonEmpty = true;
        m_pendingMembers.push_back(groupsvc::ReadGroupMember(tag, groupId));
    }
    if (!IsLastPage(members)) return;
    CAutoPtr<COADatabase> db = GetDatabase();
    bool writesOk = db != nullptr;
    // With nothing collected there is nothing to write, and the answer counts as stored.
    if (db && !m_pendingMembers.empty()) writesOk = db->insertGroupMemberInfo(m_pendingMembers) == 0;
    // Cleared after a failed write too, or these rows would be written again with the next group's
    // answer.
    m_pendingMembers.clear();
    if (writesOk) WriteStamp("ONEGROUP", groupId, ChildText(members, "update_time"));
    else SELF_TRACE(2, "group: members of %s not stored; their stamp stays", groupId.c_str());
    // Marked fetched either way, so the chain cannot ask the same group forever.
    if (db) db->setGroupUpdateMemberStatus(groupId);
    // Must come before ContinueMemberChain(false), which sends nothing while a member query is
    // awaited.
    ForgetAwaited(id);
    if (nonEmpty) hook_RunHookMsg(groupsvc::kQueryMember, "ok", CText(groupId));
    ContinueMemberChain(false);
}

// Files are stored page by page, so a failed page is marked on the request for the last page to
// see.
void CGroupManage::handleGroupFile(const std::string& id, const gloox::Tag* stanza) {
    const std::string groupId = Bare(stanza->findAttribute("from"));
    const gloox::Tag* query = stanza->findChild("query");
    const gloox::Tag* filelist = query ? query->findChild("filelist") : nullptr;
    if (!filelist) return;
    GroupFileList files;
    for (const gloox::Tag* tag : filelist->findChildren("file")) files.push_back(groupsvc::ReadGroupFile(tag, groupId));
    bool writesOk = true;
    if (!files.empty()) {
        CAutoPtr<COADatabase> db = GetDatabase();
        // A missing store is a failure only when there are files to write.
        writesOk = db && db->insertGroupFileList(files) == 0;
    }
    if (!writesOk) MarkWritesFailed(id);
    if (!IsLastPage(filelist)) return;
    if (!files.empty()) {
        // Here update_time is a child of the query, not of the paged element as in the group and
        // member answers.
        if (writesOk && WritesOk(id)) WriteStamp("GROUPFILE", groupId, ChildText(query, "update_time"));
        else SELF_TRACE(2, "group: files of %s not stored whole; their stamp stays", groupId.c_str());
        hook_RunHookMsg(groupsvc::kFile, "ok", CText(groupId));
    }
    ForgetAwaited(id);
    // Gives the member chain a push as well; it sends nothing if a member query is already under
    // way.
    ContinueMemberChain(false);
}
