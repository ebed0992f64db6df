// The group client: life cycle, registration and every request.
#include "GroupManage.h"

#include <gloox/tag.h>
#include <unistd.h>

#include <atomic>

#include "Deployment.h"
#include "StanzaBuilders.h"
#include "TextHelpers.h"
#include "Wirelink.h"

using SELF_TOOLKIT::CAutoPtr;

namespace groupsvc {
// The constructor registers a callback for each entry. The size is written out: a shorter list
// would still compile, leaving null pointers at the end for RegistIQCallBack, so list and number
// change together.
const char* const kRegistered[18] = {kCreate,    kDeptCreate,  kUpdateInfo, kNotice,       kFileDelete, kAllPublic,
                                     kQueryInfo, kAddPublic,   kAdd,        kRemove,       kDestroy,    kQueryMember,
                                     kExit,      kFile,        kOtherDeptCreate, kPhoto,   kAccess,     kUpdateNick};
}  // namespace groupsvc

namespace {
// Replaces the sleep at the end of ExitAppRemoveGroupTempMember; while it is null, usleep is used.
std::atomic<CGroupManage::ExitWait> g_exitWait{nullptr};

std::string LowerBare(const std::string& jid) {
    std::string bare = jid.substr(0, jid.find('/'));
    for (char& c : bare)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return bare;
}
}  // namespace

void CGroupManage::SetExitWait(ExitWait wait) { g_exitWait = wait; }

CAutoPtr<CGroupManage> LoadGroupManage() { return CAutoPtr<CGroupManage>(new CGroupManage()); }

// A plain function as the connection layer wants it; context is the object passed by
// RegistIQCallBack. That pointer holds no reference, which is why the destructor must unregister.
int GroupIqCallback(void* context, const gloox::Tag* stanza) {
    if (context) static_cast<CGroupManage*>(context)->RecvRespond(context, stanza);
    return 0;
}

// Registers for answers and for the system messages straight away, before a store or an own jid is
// set. Code reached from these callbacks therefore has to cope with GetDatabase returning empty.
CGroupManage::CGroupManage() {
    for (const char* ns : groupsvc::kRegistered) RegistIQCallBack(ns);
    m_hooks.Add<&CGroupManage::OnSystemGroupMsg>("system_group_msg", this);
}

// The ways in are closed first: the registrations, then the hook. Only then is the state cleared,
// so that no new answer or message is led to an object whose members are going away.
CGroupManage::~CGroupManage() {
    for (auto& entry : m_registrations) wirelink_unregistIQ(entry.first);
    m_registrations.clear();
    // The hook holds a plain pointer to this object: it goes with it.
    m_hooks.Clear();
    Logout();
    m_pendingMembers.clear();
    std::lock_guard<std::mutex> g(m_photoMutex);
    m_photoUploads.clear();
}

// Tries slot numbers upwards from 0 until one is accepted: if 0 and 1 are refused and 2 returns 0,
// slot 2 is kept. The number is remembered because the destructor unregisters by it.
void CGroupManage::RegistIQCallBack(const char* ns) {
    int slot = 0;
    while (wirelink_registIQ(slot, ns, GroupIqCallback, this) != 0) ++slot;
    m_registrations.emplace_back(slot, ns);
}

void CGroupManage::SetMainCallbackFunc(MainBusFunc callback) { m_main.Set(callback); }

// The store is shared with other holders. Readers get their own holder through GetDatabase, so a
// change here does not pull it away from a call in progress.
void CGroupManage::SetDBObj(COADatabase* database) {
    std::lock_guard<std::mutex> g(m_stateMutex);
    m_database = database;
}

// Only notes the own address; nothing is sent. The update requests use it as their sender, so it
// has to be set before StartUpdateGroup.
void CGroupManage::loginOK(std::string jid) {
    std::lock_guard<std::mutex> g(m_stateMutex);
    m_ownJid = jid;
}

// First load after a login. It expects SetDBObj and loginOK to have been called, since the query
// takes its time stamp from the store and its sender from the own jid.
void CGroupManage::StartUpdateGroup() {
    UpdateAllPrivateGroup();
    DownloadGroupPhoto(nullptr);
}

// Drops what belongs to the session: store, own jid, awaited requests and photo uploads. The
// registrations stay, so the object can serve the next login. Each lock is taken and released on
// its own, never two at once, so no lock order arises here. Calling it twice does no harm; the
// destructor calls it too.
void CGroupManage::Logout() {
    CAutoPtr<COADatabase> last;
    {
        std::lock_guard<std::mutex> g(m_stateMutex);
        // Keeps the store alive past the locked block, so that clearing m_database cannot run its
        // destructor under m_stateMutex.
        last = m_database;
        m_database = nullptr;
        m_ownJid.clear();
    }
    {
        std::lock_guard<std::mutex> g(m_awaitMutex);
        m_awaited.clear();
    }
    {
        // An upload's answer after the logout belongs to nobody.
        std::lock_guard<std::mutex> g(m_photoMutex);
        m_photoUploads.clear();
    }
    // The store closes when this was its last holder (outside our locks).
    last = nullptr;
}

void CGroupManage::SetGlobalization(CGlobalization* globalization) { m_globalization = globalization; }
// One sink at a time: a later call replaces both the sink and its owner. The owner is used only as
// an identity for DropPhotoUploadedSink and is never followed.
void CGroupManage::SetPhotoUploadedSink(const void* owner, PhotoUploadedSink sink) {
    std::lock_guard<std::mutex> g(m_sinkMutex);
    m_photoSinkOwner = owner;
    m_photoSink = std::move(sink);
}

void CGroupManage::DropPhotoUploadedSink(const void* owner) {
    PhotoUploadedSink gone;  // destroyed outside the lock
    std::lock_guard<std::mutex> g(m_sinkMutex);
    // A sink is dropped only by the owner that set it. If A sets one, B replaces it and A then
    // drops, B's sink stays.
    if (m_photoSinkOwner != owner) return;
    m_photoSinkOwner = nullptr;
    std::swap(gone, m_photoSink);
}

bool CGroupManage::HasPhotoUploadedSink() {
    std::lock_guard<std::mutex> g(m_sinkMutex);
    return bool(m_photoSink);
}

// The sink runs under m_sinkMutex, so DropPhotoUploadedSink from another thread waits until a
// running call has ended, and the owner can be destroyed after it. In return the sink must not
// set, drop or query the sink itself: the mutex is not recursive.
void CGroupManage::TellPhotoUploaded(const std::string& result) {
    std::lock_guard<std::mutex> g(m_sinkMutex);
    if (m_photoSink) m_photoSink(result);
}

// The returned holder keeps the store open for the length of the caller's work, even if Logout
// comes in between. Callers take it once and test it, since two calls may give different answers.
CAutoPtr<COADatabase> CGroupManage::GetDatabase() {
    std::lock_guard<std::mutex> g(m_stateMutex);
    return m_database;
}

std::string CGroupManage::GetOwnJid() {
    std::lock_guard<std::mutex> g(m_stateMutex);
    return m_ownJid;
}

std::string CGroupManage::GetPackId() { return wirelink_getPackId(); }

// Reads the time of the last update. An empty typeId looks up by type alone, as for "ALLGROUP";
// otherwise the stamp belongs to one group, as for "ONEGROUP" with its id. Without a store the
// result is empty.
std::string CGroupManage::Stamp(const std::string& type, const std::string& typeId) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return "";
    return typeId.empty() ? db->selectUpdateTimeWithtp(type) : db->selectUpdateTimeWithtptd(type, typeId);
}

// Counterpart of Stamp, with the same type and typeId. True only if the store reports 0; with no
// store open nothing is kept and the result is false.
bool CGroupManage::WriteStamp(const std::string& type, const std::string& typeId, const std::string& value) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return false;
    CUpdateTime stamp;
    stamp.type = type;
    stamp.typeid_ = typeId;
    stamp.updateTime = value;
    return db->insertUpdateTime(&stamp) == 0;
}

// The caller owns the tag until it is added to a stanza. SendQuery does that for the requests
// here.
gloox::Tag* CGroupManage::NewQuery(const char* ns) {
    gloox::Tag* query = new gloox::Tag("query");
    query->setXmlns(ns);
    return query;
}

// Common way out for the requests. A null query stands for one without content and is made here.
// query becomes a child of iq, so the caller must not use or delete it afterwards.
void CGroupManage::SendQuery(const char* type, const std::string& id, const std::string& from,
                             const std::string& to, const char* ns, gloox::Tag* query, bool await) {
    gloox::Tag* iq = MakeIqTag(type, id, from, to);
    if (!query) query = NewQuery(ns);
    iq->addChild(query);
    // Noted before sending, because the answer may arrive on another thread before
    // wirelink_sendTag has returned. An id used again overwrites its earlier entry.
    if (await && !id.empty()) {
        std::lock_guard<std::mutex> g(m_awaitMutex);
        Awaited entry;
        entry.ns = ns;
        entry.to = LowerBare(to);
        entry.serial = ++m_awaitSerial;
        m_awaited[id] = entry;
        // Bounds the map when answers never come. It is keyed by id, so its order says nothing
        // about age; the smallest serial marks the oldest request. With serials 7, 3 and 9, the
        // entry with 3 goes.
        while (m_awaited.size() > groupsvc::kMaxAwaited) {
            auto oldest = m_awaited.begin();
            for (auto it = m_awaited.begin(); it != m_awaited.end(); ++it)
                if (it->second.serial < oldest->second.serial) oldest = it;
            m_awaited.erase(oldest);
        }
    }
    // Anything but 0 means the stanza did not go out, so no answer will come and the entry is
    // taken back. Erasing an id that was not noted has no effect.
    if (wirelink_sendTag(iq) != 0) {
        SELF_TRACE(2, "group: no session, %s not sent", ns);
        std::lock_guard<std::mutex> g(m_awaitMutex);
        m_awaited.erase(id);
    }
}

namespace {
// group_members with one group_member per member, then group_temp when a
// listed member is temporary (ext1 exactly "1").
void AddMembers(gloox::Tag* query, const GroupMemberInfoList& members) {
    // A gloox tag made with a parent attaches itself to it and is deleted with it, so the results
    // of new need not be kept.
    gloox::Tag* list = new gloox::Tag(query, "group_members");
    bool temporary = false;
    for (auto& member : members) {
        if (!member) continue;
        new gloox::Tag(list, "group_member", member->jid);
        // One temporary member is enough to mark the whole request. Members with ext1 "1", "0" and
        // "1" give three group_member tags and a single group_temp.
        temporary = temporary || member->ext1 == "1";
    }
    if (temporary) new gloox::Tag(query, "group_temp");
}
}  // namespace

// Addressed to the group domain, as the new group has no address of its own yet. The member count
// is sent as the caller gives it and not taken from the list, where null entries are skipped. The
// creator argument is not sent.
void CGroupManage::SendGroupCreateRequest(std::string id, std::string from, std::string name, std::string type,
                                          std::string memberCount, GroupMemberInfoList& members,
                                          std::string /*creator*/, std::string isPublic, std::string mood,
                                          std::string photo) {
    gloox::Tag* query = NewQuery(groupsvc::kCreate);
    gloox::Tag* info = new gloox::Tag(query, "group_info");
    new gloox::Tag(info, "group_name", name);
    new gloox::Tag(info, "group_type", type);
    new gloox::Tag(info, "group_ispublic", isPublic);
    new gloox::Tag(info, "group_mood", mood);
    new gloox::Tag(info, "group_photo", photo);
    new gloox::Tag(info, "group_member_num", memberCount);
    gloox::Tag* list = new gloox::Tag(info, "group_members");
    for (auto& member : members)
        if (member) new gloox::Tag(list, "group_member", member->jid);
    SendQuery("get", id, from, GetGroupDomain(), groupsvc::kCreate, query);
}

void CGroupManage::SendGetPublicGroupInfoRequest(std::string id, std::string from) {
    SendQuery("get", id, from, GetGroupDomain(), groupsvc::kAllPublic, nullptr);
}

// Asks for the group list and sends along the stamp of the last update. It returns after sending;
// the answer comes in through GroupIqCallback. With no store the stamp is empty and the query
// still goes out.
void CGroupManage::UpdateAllPrivateGroup() {
    gloox::Tag* query = NewQuery(groupsvc::kQueryInfo);
    new gloox::Tag(query, "update_time", Stamp("ALLGROUP", ""));
    SendQuery("get", GetPackId(), GetOwnJid(), GetGroupDomain(), groupsvc::kQueryInfo, query);
}

// Addressed to the group itself, not to the domain, and the stamp is kept per group, so the state
// of one group's member list does not affect another's.
void CGroupManage::UpdateGroupMember(std::string groupId) {
    gloox::Tag* query = NewQuery(groupsvc::kQueryMember);
    new gloox::Tag(query, "update_time", Stamp("ONEGROUP", groupId));
    SendQuery("get", GetPackId(), GetOwnJid(), groupId, groupsvc::kQueryMember, query);
}

void CGroupManage::UpdateGroupFile(std::string groupId) {
    gloox::Tag* query = NewQuery(groupsvc::kFile);
    new gloox::Tag(query, "update_time", Stamp("GROUPFILE", groupId));
    SendQuery("get", GetPackId(), GetOwnJid(), groupId, groupsvc::kFile, query);
}

void CGroupManage::SendDragInGroupRequest(std::string id, std::string from, std::string groupId,
                                          GroupMemberInfoList members) {
    gloox::Tag* query = NewQuery(groupsvc::kAdd);
    AddMembers(query, members);
    SendQuery("set", id, from, groupId, groupsvc::kAdd, query);
}

void CGroupManage::SendJoinInGroupRequest(std::string id, std::string from, std::string groupId) {
    SendQuery("set", id, from, groupId, groupsvc::kAddPublic, nullptr);
}

// The group travels as an attribute because this request goes to the domain, while the other
// requests about one group are addressed to it.
void CGroupManage::SendAllowJoinInGroupRequest(std::string id, std::string from, std::string groupId,
                                               std::string answer) {
    gloox::Tag* query = NewQuery(groupsvc::kAllowJoin);
    query->addAttribute("groupid", groupId);
    query->addAttribute("isok", answer);
    // Not registered: no answer to it reaches this object.
    SendQuery("set", id, from, GetGroupDomain(), groupsvc::kAllowJoin, query, false);
}

// The request carries the user's own name, read from the store; without a store or an own record
// the name is empty and the request still goes out. The id argument is ignored in favour of a new
// packet id.
void CGroupManage::SendQuitGroupRequest(std::string /*id*/, std::string groupId) {
    std::string name;
    if (CAutoPtr<COADatabase> db = GetDatabase())
        if (CAutoPtr<CSelfInfo> self = db->selectMyMainInfo()) name = self->name;
    gloox::Tag* query = NewQuery(groupsvc::kExit);
    new gloox::Tag(query, "name", name);
    SendQuery("set", GetPackId(), GetOwnJid(), groupId, groupsvc::kExit, query);
}

// Same request as SendDissolveGroupRequest, but packet id and sender are filled in here; the
// caller's id is ignored.
void CGroupManage::SendDeleteGroupRequest(std::string /*id*/, std::string groupId) {
    SendQuery("set", GetPackId(), GetOwnJid(), groupId, groupsvc::kDestroy, nullptr);
}

void CGroupManage::SendShotOffGroupRequest(std::string id, std::string from, std::string groupId,
                                           GroupMemberInfoList& members) {
    gloox::Tag* query = NewQuery(groupsvc::kRemove);
    AddMembers(query, members);
    SendQuery("set", id, from, groupId, groupsvc::kRemove, query);
}

void CGroupManage::SendDissolveGroupRequest(std::string id, std::string from, std::string groupId) {
    SendQuery("set", id, from, groupId, groupsvc::kDestroy, nullptr);
}

// Sends all four values each time, so a caller changing only one must pass the present values of
// the others. Type and members are not part of this request.
void CGroupManage::SendUpdateGroupInfoRequest(std::string groupId, std::string name, std::string isPublic,
                                              std::string mood, std::string photo) {
    gloox::Tag* query = NewQuery(groupsvc::kUpdateInfo);
    gloox::Tag* info = new gloox::Tag(query, "group_info");
    new gloox::Tag(info, "group_name", name);
    new gloox::Tag(info, "group_ispublic", isPublic);
    new gloox::Tag(info, "group_mood", mood);
    new gloox::Tag(info, "group_photo", photo);
    SendQuery("set", GetPackId(), GetOwnJid(), groupId, groupsvc::kUpdateInfo, query);
}

void CGroupManage::SendReleaseGroupNoticeRequest(std::string id, std::string from, std::string groupId,
                                                 std::string notice, std::string noticeId) {
    gloox::Tag* query = NewQuery(groupsvc::kNotice);
    gloox::Tag* element = new gloox::Tag(query, "notice");
    element->addAttribute("I", noticeId);
    element->addAttribute("V", notice);
    SendQuery("set", id, from, groupId, groupsvc::kNotice, query);
}

// Shares its namespace with SendReleaseGroupNoticeRequest: "get" without content reads the notice,
// "set" with a notice element writes it.
void CGroupManage::SendGetNoticeInfoRequest(std::string id, std::string from, std::string groupId) {
    SendQuery("get", id, from, groupId, groupsvc::kNotice, nullptr);
}

// The group's file stamp goes along, the same one UpdateGroupFile sends.
void CGroupManage::SendDeleteGroupFileRequest(std::string groupId, std::string fileId) {
    gloox::Tag* query = NewQuery(groupsvc::kFileDelete);
    new gloox::Tag(query, "update_time", Stamp("GROUPFILE", groupId));
    new gloox::Tag(query, "id", fileId);
    SendQuery("set", GetPackId(), GetOwnJid(), groupId, groupsvc::kFileDelete, query);
}

void CGroupManage::SendXmlUpdateNick(std::string groupId, std::string nick) {
    gloox::Tag* query = NewQuery(groupsvc::kUpdateNick);
    new gloox::Tag(query, "nick", nick);
    SendQuery("set", GetPackId(), GetOwnJid(), groupId, groupsvc::kUpdateNick, query);
}

// ---- exit clean-up -------------------------------------------------------------

int CGroupManage::ExitAppRemoveGroupTempMember() {
    // Becomes 1 as soon as one request was made. It decides on the wait at the end and is the
    // result: 1 for something sent, 0 for nothing to do.
    int sent = 0;
    std::string own = wirelink_getJid();
    CAutoPtr<COADatabase> db = GetDatabase();
    // Needs the store and the address, so it must run before Logout, which drops the store;
    // afterwards it returns 0 and cleans up nothing.
    if (!db || own.empty()) return 0;
    GroupInfoList mine;
    db->selectMyGroups(mine, own);
    for (auto& group : mine) {
        if (!group) continue;
        GroupMemberInfoList temporary;
        db->selectGroupMemberWithGroupId(temporary, group->groupID, true);
        // Groups without temporary members are passed over: an empty removal would be pointless
        // and would cause the wait below.
        if (temporary.empty()) continue;
        sent = 1;
        SendShotOffGroupRequest(NextSerialString(), own, group->groupID, temporary);
        // The local rows go at once, without waiting for the server's answer, since the
        // application is about to end.
        db->deleteGroupMemberInfo(group->groupID, "", true);
    }
    std::list<std::string> joined;
    // Second half: the groups in which the user is the temporary member. Here the user leaves, and
    // only the user's own row is deleted.
    db->selectGroupIdsWithGroupTempMember(joined, own);
    for (auto& groupId : joined) {
        sent = 1;
        SendQuitGroupRequest("", groupId);
        db->deleteGroupMemberInfo(groupId, own, true);
    }
    if (sent) {
        // One wait for all requests together, not one for each: two removals and three exits still
        // take 2 seconds. Both branches mean the same time, 2000 milliseconds for the hook and
        // 2000 * 1000 microseconds for usleep.
        ExitWait wait = g_exitWait.load();
        if (wait)
            wait(2000);
        else
            usleep(2000 * 1000);
    }
    return sent;
}
