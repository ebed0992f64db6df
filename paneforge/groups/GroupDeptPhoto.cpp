// Department groups (a chat group of one department, asked of the group
// component) and group photos (upload address from the photo service,
// downloads from the photo address, the transfer outcome).
#include <gloox/tag.h>

#include <cstdlib>

#include "Deployment.h"
#include "GroupManage.h"
#include "SafeFileName.h"
#include "ShellHelpers.h"
#include "StanzaBuilders.h"
#include "TextHelpers.h"
#include "UserFolders.h"
#include "Wirelink.h"
#include "globalization.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// The photo service wants a hash of the file but never checks it: every
// request carries this one fixed value of 20 hexadecimal digits.
const char kPhotoHash[] = "0123456789abcdef0123";

// Brings a JID to the form used for comparing: the part before the first slash, with ASCII
// capitals lowered, so "Ann@Host/PC" becomes "ann@host". Without a slash find gives npos and the
// whole text is kept; bytes outside A to Z stay as they are.
std::string LowerBare(const std::string& jid) {
    std::string bare = jid.substr(0, jid.find('/'));
    for (char& c : bare)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return bare;
}

// A null tag, an absent child and a child without text all give the empty string, so callers
// cannot tell these cases apart.
std::string ChildText(const gloox::Tag* tag, const char* name) {
    const gloox::Tag* child = tag ? tag->findChild(name) : nullptr;
    return child ? child->cdata() : "";
}

}  // namespace

// Until a globalization object is set, the texts come from the local zh_cn object, which has to
// live until the return because texts only refers to it. 1 is the text for an empty department, 2
// for an own department over the limit, and other values give the one for a foreign department
// over the limit.
std::string CGroupManage::LocalText(int which) {
    CGlobalization* loc = m_globalization.load();
    CLocalization_zh_cn fallback;
    const CGlobalization& texts = loc ? *loc : static_cast<const CGlobalization&>(fallback);
    switch (which) {
        case 1: return WideToUtf8(texts.CGroupManage_CreateDeptGroup_1());
        case 2: return WideToUtf8(texts.CGroupManage_CreateDeptGroup_2());
        default: return WideToUtf8(texts.CGroupManage_CreateDeptGroup_3());
    }
}

// ---- department groups -------------------------------------------------------------

void CGroupManage::CreateDeptGroup(std::string departmentId) {
    CAutoPtr<COADatabase> db = GetDatabase();
    // A missing store leaves dept null and count at 0, so the return below also keeps selectMyInfo
    // from being called through a null db.
    CAutoPtr<CUnitAndDepartment> dept = db ? db->selectUnitAndDepartmentInfo(departmentId) : CAutoPtr<CUnitAndDepartment>();
    // A department the store lacks counts as empty.
    const int count = dept ? std::atoi(dept->ext2.c_str()) : 0;
    // atoi gives 0 for text that does not start with a number, so an unreadable ext2 is handled
    // like an empty department.
    if (count <= 0) {
        std::string text = LocalText(1);
        m_main.Call("showmsg", const_cast<char*>(text.c_str()), 0);
        return;
    }
    SelfInfoList own;
    db->selectMyInfo(own);
    // The name comes from the first row only, while the loop below looks at every row: a user
    // listed in several departments owns each of them here.
    std::string ownName = own.empty() || !own.front() ? std::string() : own.front()->name;
    bool mine = false;
    for (auto& row : own)
        if (row && row->departmentid == departmentId) mine = true;
    if (mine) {
        // The limit itself is still allowed: a count equal to kMaxOwnDeptMembers goes on to the
        // request, one more gives the message.
        if (count > groupsvc::kMaxOwnDeptMembers) {
            std::string text = LocalText(2);
            m_main.Call("showmsg", const_cast<char*>(text.c_str()), 0);
            return;
        }
        CreateMyDeptGroup(departmentId);
        return;
    }
    if (count > groupsvc::kMaxOtherDeptMembers) {
        std::string text = LocalText(3);
        m_main.Call("showmsg", const_cast<char*>(text.c_str()), 0);
        return;
    }
    CreateOtherDeptGroup(departmentId, ownName);
}

// Sends only the department id, with no name and no member list, unlike CreateOtherDeptGroup. Tags
// built with a parent belong to that parent, so info and its children need no delete of their own.
void CGroupManage::CreateMyDeptGroup(std::string departmentId) {
    gloox::Tag* query = NewQuery(groupsvc::kDeptCreate);
    gloox::Tag* info = new gloox::Tag(query, "group_info");
    new gloox::Tag(info, "group_type", "6");
    new gloox::Tag(info, "department_id", departmentId);
    SendQuery("get", GetPackId(), GetOwnJid(), GetGroupDomain(), groupsvc::kDeptCreate, query);
}

// Name and members are looked up here because this request has to carry them. Without a store it
// still goes out, with an empty department name and the user as the single member.
void CGroupManage::CreateOtherDeptGroup(std::string departmentId, std::string ownName) {
    CAutoPtr<COADatabase> db = GetDatabase();
    std::string deptName;
    MemberInfoList members;
    if (db) {
        if (CAutoPtr<CUnitAndDepartment> dept = db->selectUnitAndDepartmentInfo(departmentId)) deptName = dept->name;
        db->selectMemberInfoWithDID(members, departmentId);
    }
    const std::string own = GetOwnJid();
    gloox::Tag* query = NewQuery(groupsvc::kOtherDeptCreate);
    gloox::Tag* info = new gloox::Tag(query, "group_info");
    new gloox::Tag(info, "group_type", "7");
    new gloox::Tag(info, "department_id", departmentId);
    // The user's name comes first, then the department's: "Li" and "Sales" give "Li、Sales".
    new gloox::Tag(info, "group_name", ownName + "\u3001" + deptName);
    gloox::Tag* list = new gloox::Tag(info, "group_members");
    // CreateDeptGroup comes here only when none of the user's own rows names this department, so
    // the user is added apart from the department's members.
    new gloox::Tag(list, "group_member", own);
    for (auto& m : members)
        if (m) new gloox::Tag(list, "group_member", m->jid);
    SendQuery("get", GetPackId(), own, GetGroupDomain(), groupsvc::kOtherDeptCreate, query);
}

// Takes the group from the answer, stores it as joined and opens its chat window. The stanza must
// not be null; an answer without group_info changes nothing.
void CGroupManage::handleDeptGroupInfo(const gloox::Tag* stanza) {
    const gloox::Tag* query = stanza->findChild("query");
    const gloox::Tag* tag = query ? query->findChild("group_info") : nullptr;
    if (!tag) return;
    CAutoPtr<CGroupInfo> group = groupsvc::ReadGroupInfo(tag, true);
    group->isJoin = "1";
    group->isUpdate = "0";
    group->ext2 = groupsvc::kDefaultPicture;
    group->ext3 = "1";
    // The row is written before the window is asked for, so the group is already in the store when
    // the window opens. Without a store the window is still requested.
    if (CAutoPtr<COADatabase> db = GetDatabase()) db->insertGroupInfo(group.get());
    std::string id = group->groupID;
    m_main.Call("openNewChatWnd", const_cast<char*>(id.c_str()), 0);
}

// ---- group photos --------------------------------------------------------------------

size_t CGroupManage::PendingPhotoUploads() {
    std::lock_guard<std::mutex> g(m_photoMutex);
    return m_photoUploads.size();
}

// The transfer's web id serves both as the stanza id and as the key in m_photoUploads, which is
// how handlePhotoAnswer finds the transfer again. It must differ between pending uploads, since a
// second one with the same id replaces the first.
void CGroupManage::SendLoadGroupPhotoRequest(CAutoPtr<CTransInfo> info) {
    if (!info) return;
    const std::string own = GetOwnJid();
    const std::string key = info->m_strWebId;
    gloox::Tag* iq = MakeIqTag("get", key, own, own);
    gloox::Tag* query = new gloox::Tag(iq, "query");
    query->setXmlns(groupsvc::kPhoto);
    gloox::Tag* organization = new gloox::Tag(query, "organization");
    organization->setXmlns("organizaion:photo:upload");  // the service's own spelling
    new gloox::Tag(organization, "name", info->m_strFileName);
    new gloox::Tag(organization, "size", info->m_strFileSize);
    new gloox::Tag(organization, "hash", kPhotoHash);
    new gloox::Tag(organization, "date", GetNowTimeString());
    new gloox::Tag(organization, "type", "group");
    {
        // Entered before sending, because the answer may be handled before wirelink_sendTag
        // returns and would be dropped if its id were not yet known.
        std::lock_guard<std::mutex> g(m_photoMutex);
        m_photoUploads[key] = info;
    }
    if (wirelink_sendTag(iq) != 0) {
        SELF_TRACE(2, "group: no session, photo upload %s not asked", key.c_str());
        // No answer will come for a request that was not sent, so its entry is taken out again
        // instead of staying in the map.
        std::lock_guard<std::mutex> g(m_photoMutex);
        m_photoUploads.erase(key);
    }
}

// Lets an answer through when its sender is absent, the server itself or the user's own account,
// and its id is still awaited. Only bare JIDs are compared, so the resource does not matter.
bool CGroupManage::AcceptPhotoSender(const gloox::Tag* stanza, const std::string& type) {
    if (type != "result" && type != "error") return false;
    const std::string from = stanza->findAttribute("from");
    if (!from.empty() && !IsServerOwnAddress(from)) {
        std::string own = GetOwnJid();
        // The session's JID stands in while no own JID is set; if that is empty too, an answer
        // naming another sender is refused.
        if (own.empty()) own = wirelink_getJid();
        if (own.empty() || LowerBare(from) != LowerBare(own)) return false;
    }
    std::lock_guard<std::mutex> g(m_photoMutex);
    // This only looks the id up. The entry is removed by handlePhotoAnswer, which therefore checks
    // for it again.
    return m_photoUploads.count(stanza->findAttribute("id")) != 0;
}

void CGroupManage::handlePhotoAnswer(const std::string& id, const gloox::Tag* stanza) {
    CAutoPtr<CTransInfo> info;
    {
        std::lock_guard<std::mutex> g(m_photoMutex);
        auto it = m_photoUploads.find(id);
        if (it == m_photoUploads.end()) return;
        // The copy keeps the transfer alive past the erase. Removing it under the lock means a
        // repeated answer finds nothing, and the lock is free again before m_main is called.
        info = it->second;
        m_photoUploads.erase(it);
    }
    const gloox::Tag* query = stanza->findChild("query");
    const gloox::Tag* organization = query ? query->findChild("organization") : nullptr;
    if (!organization) return;
    // This id comes back in PhotoTransCallbackFunc, where it becomes the file name of the local
    // copy and the answer to the sink.
    info->m_strFileId = ChildText(organization, "id");
    info->m_strUrl = ChildText(organization, "uploadurl");
    m_main.Call("up_group_photo", info.get(), 0);
}

// A null group means every group whose photo the store lists as not downloaded. The recursion goes
// one level deep, since null rows are skipped.
void CGroupManage::DownloadGroupPhoto(CAutoPtr<CGroupInfo> group) {
    if (!group) {
        CAutoPtr<COADatabase> db = GetDatabase();
        if (!db) return;
        GroupInfoList waiting;
        db->selectGroupPhotoNoDownload(waiting);
        for (auto& g : waiting)
            if (g) DownloadGroupPhoto(g);
        return;
    }
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db || group->photo.empty()) return;
    const std::string folder = GetPhotoDir();
    const std::string name = GetAfterAmpersand(group->photo);
    // The name comes from the server: only a plain entry of the photo folder.
    if (JoinFileName(folder, name).empty()) {
        SELF_TRACE(1, "group: photo name of %s refused", group->groupID.c_str());
        return;
    }
    CAutoPtr<CTransInfo> info(new CTransInfo());
    info->m_strDirection = "DOWN";
    info->m_strTransType = "group_photo";
    info->m_strUrl = db->GetHttpPhotUrl() + "/download/photo=" + UrlEncode(group->photo);
    info->m_strFileName = name;
    info->m_strFolder = folder;
    // The group id travels in the peer field; PhotoTransCallbackFunc uses it to find the row to
    // update.
    info->m_strPeerJid = group->groupID;
    m_main.Call("up_group_photo", info.get(), 0);
}

// Handles the outcome of both directions, told apart by "DOWN". A finished download updates the
// store and the list item; an upload is reported to the sink as a file id or "error".
void CGroupManage::PhotoTransCallbackFunc(const char* kind, CTransInfo* info, int /*code*/) {
    if (!kind || !info) return;
    const std::string what = kind;
    const bool down = info->m_strDirection == "DOWN";
    if (what == "RESULT" && down) {
        CAutoPtr<COADatabase> db = GetDatabase();
        const std::string path = JoinFileName(info->m_strFolder, info->m_strFileName);
        if (!db || path.empty()) return;
        db->UpdateGroupPhotoInfo(info->m_strPeerJid, "file://" + path);
        // Read again after the update, so the list item is handed the row with the new path.
        if (CAutoPtr<CGroupInfo> group = db->selectGroupWithGroupId(info->m_strPeerJid))
            m_main.Call("update_item", group.get(), 1);
        return;
    }
    // A download that did not succeed ends here with its row unchanged, and an upload is not
    // followed up when nobody waits for its outcome.
    if (down || !HasPhotoUploadedSink()) return;
    std::string answer;
    if (what == "RESULT") {
        // The server names the copy: only as a plain name in the photo folder.
        const std::string target = JoinFileName(GetPhotoDir(), info->m_strFileId);
        const std::string source = JoinFileName(info->m_strFolder, info->m_strFileName);
        if (target.empty()) {
            SELF_TRACE(1, "group: uploaded photo's file id refused");
            answer = "error";
        } else {
            if (!source.empty()) CopyFileUtf8(source, target);
            answer = info->m_strFileId;
        }
    } else if (what == "FAILED") {
        answer = "error";
    } else {
        // Kinds other than RESULT and FAILED do not end the transfer, so the sink is told nothing
        // yet.
        return;
    }
    TellPhotoUploaded(answer);
}
