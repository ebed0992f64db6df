// The friends manager: login and load, the user's changes, the requests to
// the friends service and its answers.
#include "FriendsManage.h"

#include <gloox/tag.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "Deployment.h"
#include "StanzaBuilders.h"
#include "TextHelpers.h"
#include "Wirelink.h"
#include "globalization.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// Cuts the resource and lowers ASCII letters for comparison: "Ann@Host/PC" becomes "ann@host".
// Without a slash find returns npos and substr keeps the whole text.
std::string LowerBare(const std::string& jid) {
    std::string bare = jid.substr(0, jid.find('/'));
    for (char& c : bare)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return bare;
}

// Asks gloox's own namespace first and falls back to a plain xmlns attribute, so a tag carrying it
// either way is recognised. A null tag gives an empty text, which matches no handler.
std::string NsOf(const gloox::Tag* tag) {
    if (!tag) return "";
    std::string ns = tag->xmlns();
    return ns.empty() ? tag->findAttribute("xmlns") : ns;
}

// Constructing the tag with a parent attaches it there, so the parent owns it and the returned
// pointer must not be deleted. This holds for MemberElement too.
gloox::Tag* GroupElement(gloox::Tag* parent, const CFriendsGroup& g) {
    gloox::Tag* group = new gloox::Tag(parent, "group");
    group->addAttribute("ID", g.groupid);
    group->addAttribute("N", g.groupname);
    group->addAttribute("ST", g.status);
    group->addAttribute("SO", std::to_string(g.sort));
    return group;
}

gloox::Tag* MemberElement(gloox::Tag* parent, const CFriendsMember& m) {
    gloox::Tag* jid = new gloox::Tag(parent, "jid");
    jid->addAttribute("J", m.jid);
    jid->addAttribute("GID", m.groupid);
    jid->addAttribute("N", m.secondname);
    jid->addAttribute("T", m.type);
    // The service takes the order from the directory: always "0".
    jid->addAttribute("S", "0");
    return jid;
}

// Atomic because SetLoadHold may store it while a load thread reads it.
std::atomic<CFriendsManage::LoadHold> g_loadHold{nullptr};

// Both entries are dereferenced, so the list must hold no null. list::sort is stable: groups with
// equal sort values keep their former order.
void SortBySort(FriendsGroupList& list) {
    list.sort([](const CAutoPtr<CFriendsGroup>& a, const CAutoPtr<CFriendsGroup>& b) { return a->sort < b->sort; });
}

}  // namespace

// The context is the manager the constructor registered. The 0 is returned whatever handleXml
// answered, so its -1 for an error stanza ends here.
int FriendsIqCallback(void* context, const gloox::Tag* stanza) {
    if (context) static_cast<CFriendsManage*>(context)->handleXml(stanza);
    return 0;
}

CFriendsManage::CFriendsManage() {
    // Tries slots 0, 1, 2 and so on until one accepts the registration. The slot found is kept
    // because the destructor needs it to unregister.
    int slot = 0;
    while (wirelink_registIQ(slot, friendsvc::kXmlns, FriendsIqCallback, this) != 0) ++slot;
    m_iqSlot = slot;
}

CFriendsManage::~CFriendsManage() {
    // Once this returns no answer reaches the object any more.
    wirelink_unregistIQ(m_iqSlot);
    // Also joins the load thread; destroying a std::thread that is still joinable would terminate
    // the process.
    Logout();
}

// ---- life cycle ------------------------------------------------------------------

void CFriendsManage::JoinLoadThread() {
    // The handle is taken out under the lock and joined without it. Two callers can therefore not
    // join the same thread, and nobody waits on m_loadLock for the length of a load.
    std::thread previous;
    {
        std::lock_guard<std::mutex> g(m_loadLock);
        previous.swap(m_loadThread);
    }
    if (previous.joinable()) previous.join();
}

void CFriendsManage::LoginOk(std::string ownJid, CAutoPtr<COADatabase> database) {
    // The previous load must end before the store changes, since it reads m_database and fills the
    // maps.
    JoinLoadThread();
    // From here WaitLoaded blocks again until the new load reports.
    SetLoaded(false);
    CAutoPtr<COADatabase> old;
    {
        std::lock_guard<std::mutex> g(m_idLock);
        m_ownJid = ownJid;
        old = m_database;
        m_database = database;
    }
    // Drops the previous store here, outside m_idLock, because this may be its last holder and
    // closing it can take time.
    old = nullptr;
    {
        std::lock_guard<std::mutex> g(m_loadLock);
        // Joined by the next login, the logout or the destructor, so no
        // load outlives the store it was started for.
        try {
            // loadDb fetches the store and the own JID through the members, so both had to be set
            // before this thread starts.
            m_loadThread = std::thread([this] { loadDb(); });
        } catch (...) {
            // No load will run, so the flag is raised here; otherwise callers of WaitLoaded would
            // sit out their whole timeout.
            SetLoaded(true);
            throw;
        }
    }
    // The first request of a session. Its answer brings the service version that the other
    // requests wait for, and it leads on to SelectMember.
    SelectGroup();
}

void CFriendsManage::Logout() {
    // Joined before the maps are cleared, or a load still running could fill them again
    // afterwards.
    JoinLoadThread();
    CAutoPtr<COADatabase> last;
    {
        std::lock_guard<std::mutex> g(m_idLock);
        last = m_database;
        m_database = nullptr;
        // Forgetting the ids makes Accept drop answers to requests of the ended session.
        m_awaited.clear();
    }
    {
        std::lock_guard<std::mutex> g(m_groupLock);
        m_groups.clear();
    }
    {
        std::lock_guard<std::mutex> g(m_memberLock);
        m_members.clear();
    }
    // The store closes when this was its last holder (outside our locks).
    last = nullptr;
}

std::string CFriendsManage::OwnJid() {
    std::lock_guard<std::mutex> g(m_idLock);
    return m_ownJid;
}

CAutoPtr<COADatabase> CFriendsManage::Database() {
    std::lock_guard<std::mutex> g(m_idLock);
    // The returned reference keeps the store alive for the caller even if Logout drops the member
    // meanwhile. Callers hold it in a local and test it for null.
    return m_database;
}

void CFriendsManage::SetLoaded(bool loaded) {
    std::lock_guard<std::mutex> g(m_loadedLock);
    m_loaded = loaded;
    // The flag changes under the same mutex the waiter checks it with, so a wake-up cannot fall
    // between its check and its wait.
    if (loaded) m_loadedCv.notify_all();
}

bool CFriendsManage::WaitLoaded(int ms) {
    std::unique_lock<std::mutex> g(m_loadedLock);
    // Returns true at once when the load has already finished, and false when the time runs out
    // first. The predicate also absorbs spurious wake-ups.
    return m_loadedCv.wait_for(g, std::chrono::milliseconds(ms), [this] { return m_loaded; });
}

void CFriendsManage::SetLoadHold(LoadHold hold) { g_loadHold = hold; }

void CFriendsManage::loadDb() {
    // Runs on the load thread before the store is touched, so a hold that blocks delays the whole
    // load.
    if (LoadHold hold = g_loadHold.load()) hold();
    CAutoPtr<COADatabase> db = Database();
    if (!db) {
        // Having nothing to load counts as loaded, so waiters are let go.
        SetLoaded(true);
        return;
    }
    const std::string own = OwnJid();
    CAutoPtr<CFriendsGroup> made;
    {
        // Shared with ApplyGroupList and ApplyMemberList. Without it, rows read here could be put
        // into the maps after a newer server list and hide it.
        std::lock_guard<std::mutex> sync(m_syncLock);
        made = LoadStored(db.get(), own);
    }
    // The maps now hold the stored list and the default group.
    SetLoaded(true);
    // Sent outside the lock: the session thread may be waiting for it.
    if (made) AddGroup(made);
}

// Copies the stored rows into the maps and makes sure the default group exists, which is the group
// whose id is the own JID. Returns that group only when it was made here, so that loadDb announces
// it to the service once.
CAutoPtr<CFriendsGroup> CFriendsManage::LoadStored(COADatabase* db, const std::string& own) {
    CAutoPtr<CFriendsGroup> made;
    FriendsMemberList members;
    FriendsGroupList groups;
    db->SelectFriendsMemberList("all", members);
    db->SelectFriendsGroupList(groups);
    bool hasDefault = false;
    for (auto& g : groups)
        if (g && g->groupid == own) hasDefault = true;
    if (!hasDefault && !own.empty()) {
        CAutoPtr<CFriendsGroup> group(new CFriendsGroup());
        // Read once into a local, so the test and the call use the same object. With no language
        // set the Chinese text serves as the name.
        CGlobalization* loc = m_globalization.load();
        group->groupname = loc ? WideToUtf8(loc->CFriendsManage_loadDb_1())
                               : WideToUtf8(CLocalization_zh_cn().CFriendsManage_loadDb_1());
        group->groupid = own;
        group->createtime = GetNowTimeString();
        db->InsertFriendsGroup(group);
        made = group;
        // Added to the rows already read, so the loop below puts it into the map without a second
        // query.
        groups.push_back(group);
    }
    {
        std::lock_guard<std::mutex> g(m_memberLock);
        // Rows are merged into the map by JID; if two share one, the later row wins.
        for (auto& m : members)
            if (m) m_members[m->jid] = m;
    }
    {
        std::lock_guard<std::mutex> g(m_groupLock);
        for (auto& group : groups)
            if (group) m_groups[group->groupid] = group;
    }
    return made;
}

std::string CFriendsManage::GetPackId() {
    std::lock_guard<std::mutex> g(m_idLock);
    char id[48];
    // An id such as "7_123456": the counter keeps ids apart within one tick, the tick keeps them
    // apart between runs. Two 32-bit numbers take at most 11 characters each, so with the
    // underscore and the terminator 24 of the 48 bytes suffice.
    snprintf(id, sizeof id, "%d_%d", m_idCounter, static_cast<int>(FoundationTickCount()));
    ++m_idCounter;
    return id;
}

// ---- the user's changes ------------------------------------------------------------

int CFriendsManage::AddFriend(std::string jid, std::string groupId) {
    // An empty group means the default one, whose id is the own JID.
    if (groupId.empty()) groupId = OwnJid();
    CAutoPtr<COADatabase> db = Database();
    CAutoPtr<CFriendsMember> member(new CFriendsMember());
    member->jid = jid;
    member->groupid = groupId;
    member->createtime = GetNowTimeString();
    if (db) {
        // The old row goes first, so adding an existing friend again, perhaps to another group,
        // replaces the row instead of doubling it.
        db->DeleteFriendsMember(jid);
        if (CAutoPtr<CMemberInfo> entry = db->selectMemberFistInfoWithJid(jid)) member->secondname = entry->name;
    }
    {
        std::lock_guard<std::mutex> g(m_memberLock);
        m_members[jid] = member;
    }
    if (db) db->InsertFriendsMember(member);
    // Comes last, so the map and the store hold the friend before the service answers. The 0
    // returned below does not say that the request was sent.
    AddMember(member);
    return 0;
}

int CFriendsManage::DeleteFriend(std::string jid) {
    {
        std::lock_guard<std::mutex> g(m_memberLock);
        // The cache goes first, so IsFriend already answers false while the store and the service
        // are being updated.
        m_members.erase(jid);
    }
    if (CAutoPtr<COADatabase> db = Database()) db->DeleteFriendsMember(jid);
    DeleteMember(jid);
    return 0;
}

bool CFriendsManage::IsFriend(std::string jid) {
    std::lock_guard<std::mutex> g(m_memberLock);
    return m_members.count(jid) != 0;
}

int CFriendsManage::GetGroupList(FriendsGroupList& list) {
    FriendsGroupList mine;
    {
        std::lock_guard<std::mutex> g(m_groupLock);
        for (auto& entry : m_groups) mine.push_back(entry.second);
    }
    // Sorting works on a local copy, so m_groupLock is held only while the pointers are collected.
    // The splice then appends; entries the caller's list already had stay in front, unsorted.
    SortBySort(mine);
    list.splice(list.end(), mine);
    return 0;
}

std::string CFriendsManage::CreateGroup(std::string name, std::string groupId) {
    CAutoPtr<COADatabase> db = Database();
    CAutoPtr<CFriendsGroup> group(new CFriendsGroup());
    group->groupname = name;
    group->groupid = groupId;
    group->createtime = GetNowTimeString();
    // The new group goes to the end: a highest stored sort of 4 gives 5, and without a store the
    // result is 1.
    group->sort = (db ? db->GetMaxSortGroup() : 0) + 1;
    if (db) db->InsertFriendsGroup(group);
    AddGroup(group);
    {
        std::lock_guard<std::mutex> g(m_groupLock);
        m_groups[groupId] = group;
    }
    return groupId;
}

// Works on the service and the store only. The cached entry stays until EraseGroup removes it.
void CFriendsManage::RemoveGroup(std::string groupId) {
    DeleteGroup(groupId);
    if (CAutoPtr<COADatabase> db = Database()) db->DeleteFriendsGroup(groupId);
}

int CFriendsManage::EraseGroup(std::string groupId) {
    std::lock_guard<std::mutex> g(m_groupLock);
    m_groups.erase(groupId);
    return 0;
}

int CFriendsManage::RenameGroup(std::string groupId, std::string name) {
    CAutoPtr<COADatabase> db = Database();
    if (!db) return 0;
    db->UpdateFriendsGroupName(groupId, name);
    // The row is read back because the request carries the whole group, with status and sort as
    // well as the new name. The cache is left to RenameCachedGroup.
    if (CAutoPtr<CFriendsGroup> group = db->SelectFriendsGroup(groupId)) ModifyGroup(group);
    return 0;
}

int CFriendsManage::RenameCachedGroup(std::string groupId, std::string name) {
    CAutoPtr<COADatabase> db = Database();
    // The record comes from the store, not from m_groups, so changing its name below does not
    // touch an object somebody else is reading.
    CAutoPtr<CFriendsGroup> group = db ? db->SelectFriendsGroup(groupId) : CAutoPtr<CFriendsGroup>();
    if (!group) return 0;
    group->groupname = name;
    // A fresh record: whoever holds the old one keeps it unchanged.
    std::lock_guard<std::mutex> g(m_groupLock);
    m_groups[group->groupid] = group;
    return 0;
}

int CFriendsManage::SetGroupStatus(std::string groupId, std::string status) {
    CAutoPtr<COADatabase> db = Database();
    if (!db) return 0;
    db->UpdateFriendsGroupStatus(groupId, status);
    // Unlike RenameGroup this also replaces the cached entry. The row is read back so that the
    // cache and the request show what the store now holds.
    CAutoPtr<CFriendsGroup> group = db->SelectFriendsGroup(groupId);
    if (!group) return 0;
    {
        std::lock_guard<std::mutex> g(m_groupLock);
        m_groups[group->groupid] = group;
    }
    ModifyGroup(group);
    return 0;
}

// ---- requests ----------------------------------------------------------------------

gloox::Tag* CFriendsManage::NewOrganization(const char* ns) {
    gloox::Tag* organization = new gloox::Tag("organization");
    organization->setXmlns(ns);
    return organization;
}

// Takes ownership of the organization by hanging it under the query. The id is noted as awaited
// because Accept lets a result or an error through only when it finds its id there.
void CFriendsManage::Send(const char* type, const char* ns, gloox::Tag* organization) {
    // GetPackId locks m_idLock, so it has to run before the block below takes the same
    // non-recursive mutex.
    const std::string id = GetPackId();
    gloox::Tag* iq = MakeIqTag(type, id, "", "");
    gloox::Tag* query = new gloox::Tag(iq, "query");
    query->setXmlns(friendsvc::kXmlns);
    query->addChild(organization);
    {
        std::lock_guard<std::mutex> g(m_idLock);
        // Noted before sending, since the answer may arrive on the session thread before
        // wirelink_sendTag returns.
        m_awaited[id] = ++m_awaitSerial;
        while (m_awaited.size() > friendsvc::kMaxAwaited) {
            // Looks for the smallest serial because the map is ordered by id text, not by age:
            // "10_5" sorts before "9_5" although it was made later. A late answer to a dropped id
            // is refused by Accept.
            auto oldest = m_awaited.begin();
            for (auto it = m_awaited.begin(); it != m_awaited.end(); ++it)
                if (it->second < oldest->second) oldest = it;
            m_awaited.erase(oldest);
        }
    }
    if (wirelink_sendTag(iq) != 0) {
        SELF_TRACE(2, "friends: no session, %s not sent", ns);
        std::lock_guard<std::mutex> g(m_idLock);
        // No answer can come for a request that was not sent, so its id must not use up room among
        // the awaited ones.
        m_awaited.erase(id);
    }
}

void CFriendsManage::AddGroup(CAutoPtr<CFriendsGroup> group) {
    // Until the service has stated a version of at least 1 nothing is sent. The other change
    // requests and SelectMember have the same gate; SelectGroup has none, because its answer
    // brings the version.
    if (!group || m_version.load() < 1) return;
    gloox::Tag* organization = NewOrganization(friendsvc::kAddGroup);
    GroupElement(organization, *group);
    Send("set", friendsvc::kAddGroup, organization);
}

void CFriendsManage::ModifyGroup(CAutoPtr<CFriendsGroup> group) {
    if (!group || m_version.load() < 1) return;
    gloox::Tag* organization = NewOrganization(friendsvc::kModifyGroup);
    GroupElement(organization, *group);
    Send("set", friendsvc::kModifyGroup, organization);
}

void CFriendsManage::DeleteGroup(std::string groupId) {
    if (m_version.load() < 1) return;
    gloox::Tag* organization = NewOrganization(friendsvc::kDeleteGroup);
    gloox::Tag* group = new gloox::Tag(organization, "group");
    // The id alone names the group to delete, so no full GroupElement is built.
    group->addAttribute("ID", groupId);
    Send("set", friendsvc::kDeleteGroup, organization);
}

void CFriendsManage::AddMember(CAutoPtr<CFriendsMember> member) {
    if (!member || m_version.load() < 1) return;
    gloox::Tag* organization = NewOrganization(friendsvc::kAddMember);
    MemberElement(organization, *member);
    Send("set", friendsvc::kAddMember, organization);
}

void CFriendsManage::DeleteMember(std::string jid) {
    if (m_version.load() < 1) return;
    gloox::Tag* organization = NewOrganization(friendsvc::kDeleteMember);
    gloox::Tag* element = new gloox::Tag(organization, "jid");
    element->addAttribute("J", jid);
    Send("set", friendsvc::kDeleteMember, organization);
}

void CFriendsManage::SelectGroup() {
    CAutoPtr<COADatabase> db = Database();
    gloox::Tag* organization = NewOrganization(friendsvc::kSelectGroup);
    // Sends back the stamp stored with the last list that was written whole, or an empty one
    // without a store. The new tag belongs to its parent, so the unused result leaks nothing.
    new gloox::Tag(organization, "update_time", db ? db->selectUpdateTimeWithtptd("FRIENDS", "F_GROUP") : "");
    Send("get", friendsvc::kSelectGroup, organization);
}

void CFriendsManage::SelectMember() {
    // Called from HandleGroupList once the version is known. A service that states none is not
    // asked for friends.
    if (m_version.load() < 1) return;
    CAutoPtr<COADatabase> db = Database();
    gloox::Tag* organization = NewOrganization(friendsvc::kSelectMember);
    new gloox::Tag(organization, "update_time", db ? db->selectUpdateTimeWithtptd("FRIENDS", "F_MEMBER") : "");
    Send("get", friendsvc::kSelectMember, organization);
}

// Offers the service the rows still marked "local", with one request for all groups and one for
// all friends. The answers turn the mark to "server", so confirmed rows are not sent again.
void CFriendsManage::PushLocalChanges() {
    CAutoPtr<COADatabase> db = Database();
    if (!db || m_version.load() < 1) return;
    FriendsGroupList groups;
    db->SelectFriendsGroupList(groups);
    gloox::Tag* organization = NewOrganization(friendsvc::kAddGroup);
    bool any = false;
    for (auto& g : groups)
        if (g && g->mart == "local") {
            GroupElement(organization, *g);
            any = true;
        }
    // Send takes the tree over. When no row matched it was never handed on, so it is deleted here
    // instead of going out as an empty request.
    if (any) Send("set", friendsvc::kAddGroup, organization);
    else delete organization;

    FriendsMemberList members;
    db->SelectFriendsMemberList("all", members);
    // The former tree has been handed over or deleted by now, so the pointer must get a new one
    // before use.
    organization = NewOrganization(friendsvc::kAddMember);
    any = false;
    for (auto& m : members)
        if (m && m->mart == "local") {
            MemberElement(organization, *m);
            any = true;
        }
    if (any) Send("set", friendsvc::kAddMember, organization);
    else delete organization;
}

// ---- answers -----------------------------------------------------------------------

bool CFriendsManage::Accept(const gloox::Tag* stanza, const std::string& type) {
    // A stanza without a sender passes this check. One with a sender must come from the own
    // account or the server: with the own JID "ann@host", "Ann@Host/PC" matches after LowerBare.
    const std::string from = stanza->findAttribute("from");
    if (!from.empty()) {
        std::string own = OwnJid();
        // Before the first LoginOk the member is empty, so the JID of the connection stands in.
        if (own.empty()) own = wirelink_getJid();
        bool ownAccount = !own.empty() && LowerBare(from) == LowerBare(own);
        if (!ownAccount && !IsServerOwnAddress(from)) return false;
    }
    // Requests pushed by the server carry ids of their own, so they are not looked up among the
    // awaited ones.
    if (type == "get" || type == "set") return true;
    if (type != "result" && type != "error") return false;
    std::lock_guard<std::mutex> g(m_idLock);
    // Erasing tests and uses up the id in one step under the lock, so a second answer with the
    // same id is dropped.
    return m_awaited.erase(stanza->findAttribute("id")) == 1;
}

int CFriendsManage::handleXml(const gloox::Tag* stanza) {
    if (!stanza) return 0;
    const std::string type = stanza->findAttribute("type");
    if (!Accept(stanza, type)) {
        SELF_TRACE(2, "friends: %s from %s (id %s) dropped: not the server or not a request of ours",
                   type.c_str(), stanza->findAttribute("from").c_str(), stanza->findAttribute("id").c_str());
        return 0;
    }
    if (type == "error") {
        // An error also ends the exchange, so the manager counts as settled although no list
        // arrived.
        m_settled = true;
        return -1;
    }
    const gloox::Tag* query = stanza->findChild("query");
    const gloox::Tag* organization = query ? query->findChild("organization") : nullptr;
    if (!organization) {
        SELF_TRACE(2, "friends: answer without organization: %s", stanza->xml().c_str());
        return 0;
    }
    // Logout may have dropped the store while an answer was under way. The handlers fetch and test
    // it again, because it can also go between this check and theirs.
    if (!Database()) {
        SELF_TRACE(2, "friends: answer while no store is held, dropped: %s", stanza->xml().c_str());
        return 0;
    }
    // The namespace of the organization element tells which request is answered. Adding and
    // changing groups share a handler, since both answers just confirm ids.
    const std::string ns = NsOf(organization);
    if (ns == friendsvc::kAddGroup || ns == friendsvc::kModifyGroup) HandleGroupsSaved(organization);
    else if (ns == friendsvc::kDeleteGroup) HandleGroupsDeleted(organization);
    else if (ns == friendsvc::kSelectGroup) HandleGroupList(query, organization);
    else if (ns == friendsvc::kSelectMember) HandleMemberList(organization);
    else if (ns == friendsvc::kAddMember) HandleMembersAdded(organization);
    else if (ns == friendsvc::kDeleteMember) HandleMembersDeleted(organization);
    else SELF_TRACE(2, "friends: unknown answer: %s", stanza->xml().c_str());
    return 0;
}

void CFriendsManage::HandleGroupsSaved(const gloox::Tag* organization) {
    CAutoPtr<COADatabase> db = Database();
    if (!db) return;
    // The element's text is the group id. Marking the row "server" keeps PushLocalChanges from
    // sending it again.
    for (const gloox::Tag* group : organization->findChildren("group")) db->UpdateFriendsGroupMart(group->cdata(), "server");
}

void CFriendsManage::HandleGroupsDeleted(const gloox::Tag* organization) {
    CAutoPtr<COADatabase> db = Database();
    if (!db) return;
    for (const gloox::Tag* group : organization->findChildren("group")) db->DeleteFriendsGroup(group->cdata());
}

void CFriendsManage::HandleMembersAdded(const gloox::Tag* organization) {
    CAutoPtr<COADatabase> db = Database();
    if (!db) return;
    for (const gloox::Tag* j : organization->findChildren("J")) db->UpdateFriendsMemberMart(j->cdata(), "server");
}

void CFriendsManage::HandleMembersDeleted(const gloox::Tag* organization) {
    CAutoPtr<COADatabase> db = Database();
    if (!db) return;
    for (const gloox::Tag* j : organization->findChildren("J")) {
        std::string jid = j->cdata();
        db->DeleteFriendsMember(jid);
        // The listener receives a pointer into this local string, valid only during the call, so
        // it must copy the JID if it wants to keep it. The row is already gone from the store by
        // then.
        hook_RunHookMsg("delete_friends", "delete_member", const_cast<char*>(jid.c_str()));
    }
}

void CFriendsManage::RebuildGroupMap(COADatabase* db) {
    FriendsGroupList groups;
    // If the query fails the present map stays, rather than being replaced by an empty one.
    if (db->SelectFriendsGroupList(groups) != 0) return;
    std::map<std::string, CAutoPtr<CFriendsGroup>> fresh;
    for (auto& g : groups)
        if (g) fresh[g->groupid] = g;
    std::lock_guard<std::mutex> g(m_groupLock);
    // The map is built without the lock and only swapped under it. The old entries then sit in
    // fresh, which is destroyed after the guard has unlocked.
    m_groups.swap(fresh);
}

void CFriendsManage::RebuildMemberMap(COADatabase* db) {
    FriendsMemberList members;
    // The same rules as in RebuildGroupMap: a failed read changes nothing, and the old map is
    // released outside the lock.
    if (db->SelectFriendsMemberList("all", members) != 0) return;
    std::map<std::string, CAutoPtr<CFriendsMember>> fresh;
    for (auto& m : members)
        if (m) fresh[m->jid] = m;
    std::lock_guard<std::mutex> g(m_memberLock);
    m_members.swap(fresh);
}

void CFriendsManage::HandleGroupList(const gloox::Tag* query, const gloox::Tag* organization) {
    CAutoPtr<COADatabase> db = Database();
    if (!db) return;
    // The version sits beside the organization, under the query. When it is missing the last known
    // value stays.
    if (const gloox::Tag* version = query->findChild("version")) {
        const std::string text = version->cdata();
        // Must be set before SelectMember below, which tests it. A text that is no number gives 0
        // and so holds the gated requests back.
        m_version = std::atoi(text.c_str());
        wirelink_setServerInfo("mod_friends_version", text);
    }
    const gloox::Tag* groups = organization->findChild("groups");
    if (!groups) {
        SELF_TRACE(2, "friends: group list without groups; nothing changes");
        SelectMember();
        return;
    }
    ApplyGroupList(db.get(), groups);
    SelectMember();
}

// Writes the service's groups to the store and the map. With type "all" the list replaces the
// confirmed rows, otherwise it holds changes to them. An empty list changes nothing, not even the
// stamp.
void CFriendsManage::ApplyGroupList(COADatabase* db, const gloox::Tag* groups) {
    std::lock_guard<std::mutex> sync(m_syncLock);
    const bool all = groups->findAttribute("type") == "all";
    const auto list = groups->findChildren("group");
    bool writesOk = true;
    // Rows made here and not yet confirmed stay: they are pushed after the
    // friend list.
    if (!list.empty() && all) writesOk = db->ClearFriendsGroup(true) == 0;
    for (const gloox::Tag* tag : list) {
        CAutoPtr<CFriendsGroup> group(new CFriendsGroup());
        group->groupid = tag->findAttribute("ID");
        group->groupname = tag->findAttribute("N");
        group->sort = std::atoi(tag->findAttribute("SO").c_str());
        group->status = tag->findAttribute("ST");
        group->createtime = tag->findAttribute("T");
        group->use = tag->findAttribute("USE");
        group->mart = "server";
        // "no" marks a group the service has removed; any other value, also a missing one, stores
        // it.
        if (group->use == "no") {
            {
                std::lock_guard<std::mutex> g(m_groupLock);
                m_groups.erase(group->groupid);
            }
            // The store call stands before writesOk on purpose: the other way round, one failure
            // would short-circuit the later writes. The same order is kept in the branch below and
            // for the friends.
            writesOk = db->DeleteFriendsGroup(group->groupid) == 0 && writesOk;
        } else {
            writesOk = db->ReplaceFriendsGroup(group) == 0 && writesOk;
            std::lock_guard<std::mutex> g(m_groupLock);
            m_groups[group->groupid] = group;
        }
    }
    if (!list.empty()) {
        // The stamp moves only when every write succeeded. After a failure the next SelectGroup
        // sends the old stamp again, so the missed rows can still be delivered.
        if (writesOk) {
            CUpdateTime stamp;
            stamp.type = "FRIENDS";
            stamp.typeid_ = "F_GROUP";
            stamp.updateTime = groups->findAttribute("update_time");
            db->insertUpdateTime(&stamp);
        } else {
            SELF_TRACE(2, "friends: group list not stored whole; its stamp stays");
        }
        // The loop touches only groups named in the list. After a full list the map may still hold
        // others that the store has cleared, so it is rebuilt from the store.
        if (all) RebuildGroupMap(db);
    }
}

void CFriendsManage::HandleMemberList(const gloox::Tag* organization) {
    CAutoPtr<COADatabase> db = Database();
    if (!db) return;
    const gloox::Tag* members = organization->findChild("members");
    if (!members) {
        SELF_TRACE(2, "friends: friend list without members; nothing changes");
        return;
    }
    ApplyMemberList(db.get(), members);
    // ApplyMemberList has released m_syncLock by now, so the sending does not hold up a load
    // waiting for it.
    PushLocalChanges();
    m_settled = true;
}

// Follows the rules of ApplyGroupList for full and partial lists, failed writes and the stamp,
// here for the friends.
void CFriendsManage::ApplyMemberList(COADatabase* db, const gloox::Tag* members) {
    std::lock_guard<std::mutex> sync(m_syncLock);
    const bool all = members->findAttribute("type") == "all";
    const auto list = members->findChildren("member");
    bool writesOk = true;
    if (!list.empty() && all) writesOk = db->ClearFriendsMember(true) == 0;
    for (const gloox::Tag* tag : list) {
        CAutoPtr<CFriendsMember> member(new CFriendsMember());
        member->jid = tag->findAttribute("J");
        member->secondname = tag->findAttribute("N");
        // Names differ from what MemberElement sends: the group arrives as "GI" but goes out as
        // "GID", and the type as "TY" but goes out as "T". In this answer "T" is the creation
        // time.
        member->groupid = tag->findAttribute("GI");
        member->photo = tag->findAttribute("P");
        member->type = tag->findAttribute("TY");
        member->sort = std::atoi(tag->findAttribute("S").c_str());
        member->createtime = tag->findAttribute("T");
        member->mart = "server";
        member->use = tag->findAttribute("USE");
        if (member->use == "no") {
            {
                // The inner block frees m_memberLock before the store is written, so IsFriend does
                // not wait for the database.
                std::lock_guard<std::mutex> g(m_memberLock);
                m_members.erase(member->jid);
            }
            writesOk = db->DeleteFriendsMember(member->jid) == 0 && writesOk;
        } else {
            {
                std::lock_guard<std::mutex> g(m_memberLock);
                m_members[member->jid] = member;
            }
            writesOk = db->ReplaceFriendsMember(member) == 0 && writesOk;
        }
    }
    if (!list.empty()) {
        // As with the groups, a failed write keeps the old stamp, so SelectMember asks from the
        // same point next time.
        if (writesOk) {
            CUpdateTime stamp;
            stamp.type = "FRIENDS";
            stamp.typeid_ = "F_MEMBER";
            stamp.updateTime = members->findAttribute("update_time");
            db->insertUpdateTime(&stamp);
        } else {
            SELF_TRACE(2, "friends: friend list not stored whole; its stamp stays");
        }
        // Removes cached friends that a full list no longer names, while rows still marked "local"
        // come back from the store.
        if (all) RebuildMemberMap(db);
    }
}
