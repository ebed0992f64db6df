// The notice protocol client ("jabber:iq:notice").
#include "NoticeManage.h"

#include <cjson/cJSON.h>
#include <gloox/tag.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "Deployment.h"
#include "StanzaBuilders.h"
#include "TextHelpers.h"
#include "ThreadParam.h"
#include "UserFolders.h"
#include "Wirelink.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

const char kNsNotice[] = "jabber:iq:notice";
// The namespace on the organization element names the operation. Await stores it with the request,
// and TakeAwaited compares it with the namespace of the reply, so a reply to one operation cannot
// complete another.
const char kNsSend[] = "organization:notice:send";
const char kNsDelete[] = "organization:notice:delete";
const char kNsAccess[] = "organization:notice:access";
const char kNsGetId[] = "organization:notice:getid";
const char kNoticeType[] = "941745";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}
// Cuts the resource off an address: "a@b/c" gives "a@b". Without a slash, find returns npos and
// substr keeps the whole text.
std::string BareOf(const std::string& jid) { return jid.substr(0, jid.find('/')); }

std::string NoticeComponent() { return GetComponentDomain("notice"); }

// <iq><query xmlns=jabber:iq:notice><organization xmlns=ns/></query></iq>;
// the organisation element through *org.
gloox::Tag* NoticeIq(const std::string& type, const std::string& id, const std::string& to, const char* ns,
                     gloox::Tag** org) {
    // When no iq can be made, *org is left untouched, so callers test the returned tag before they
    // use org.
    gloox::Tag* iq = MakeIqTag(type, id, "", to);
    if (!iq) return nullptr;
    // A gloox Tag built with a parent is attached to it and freed with it, so the iq is the one
    // tag here that needs an owner.
    gloox::Tag* query = new gloox::Tag(iq, "query");
    query->setXmlns(kNsNotice);
    *org = new gloox::Tag(query, "organization");
    (*org)->setXmlns(ns);
    return iq;
}

// Returns null when either level is absent. The namespace is not checked here; handleXml reads it
// from the returned element.
const gloox::Tag* Organization(const gloox::Tag* stanza) {
    const gloox::Tag* query = stanza->findChild("query");
    return query ? query->findChild("organization") : nullptr;
}

// Resolves links and ".." to an absolute path, so that two spellings of one folder compare equal.
// An empty result stands for an empty path or one that cannot be resolved, such as a folder that
// does not exist.
std::string RealFolder(const std::string& path) {
    char buf[PATH_MAX];
    if (path.empty() || !realpath(path.c_str(), buf)) return std::string();
    return buf;
}

}  // namespace

// "content" asks for the tree "notice/content" below the application data root. Without a root the
// result is empty, which Removable skips as a folder that cannot match.
std::string GetNoticeDir(const std::string& which) {
    const std::string root = WideToUtf8(GetAppDataRoot());
    if (root.empty()) return std::string();
    return MakeFolderTree(root, "notice/" + which);
}

// The user pointer is the manager that the constructor registered. The result of handleXml is
// dropped, so the caller gets 0 for an error reply too.
int NoticeIqCallback(void* user, const gloox::Tag* stanza) {
    if (user && stanza) static_cast<CNoticeManage*>(user)->handleXml(user, stanza);
    return 0;
}

uint32_t NoticeAsyncCallThread(void* param) {
    auto* item = static_cast<ThreadParam*>(param);
    // The thread keeps the manager alive until its request is out.
    auto* self = static_cast<CNoticeManage*>(item->owner);
    if (!self) {  // a worker without its owner has nothing to do
        delete item;
        return 0;
    }
    // The smart pointer is made before the thread's own reference is dropped. In the other order
    // the count could reach zero while self is still in use.
    CAutoPtr<CNoticeManage> owner(self);
    self->m_ref.Decrement();  // the reference taken for the thread at its start
    self->AsyncCallView(item);
    delete item;
    return 0;
}

// Tries slots from 0 upwards until wirelink_registIQ accepts one by returning 0: with 0 and 1
// refused, slot 2 is used. If all 1000 are refused, m_slot becomes -1 and there is nothing to
// unregister later.
CNoticeManage::CNoticeManage() {
    int id = 0;
    while (id < 1000 && wirelink_registIQ(id, kNsNotice, &NoticeIqCallback, this) != 0) ++id;
    m_slot = id < 1000 ? id : -1;
    m_ownsSlot = m_slot >= 0;
}

// Copies carry the slot number with m_ownsSlot false. Without that test, destroying a copy would
// end the registration of the object it was copied from.
CNoticeManage::~CNoticeManage() {
    if (m_ownsSlot && m_slot >= 0) wirelink_unregistIQ(m_slot);
}

CNoticeManage::CNoticeManage(const CNoticeManage& other) : CBaseRef(other) { CopyFrom(other); }

CNoticeManage& CNoticeManage::operator=(const CNoticeManage& other) {
    // Self-assignment must stop here: going on would unregister the object's own slot, and
    // CopyFrom would then lock the same mutex twice.
    if (this == &other) return *this;
    // Our own registration would otherwise be left pointing at an object
    // that no longer owns it.
    if (m_ownsSlot && m_slot >= 0) wirelink_unregistIQ(m_slot);
    CopyFrom(other);
    return *this;
}

// Copies the state but not the registration, so replies go on reaching the source object and not
// the copy. The const is cast away because locking the source's mutexes changes them.
void CNoticeManage::CopyFrom(const CNoticeManage& o) {
    auto& other = const_cast<CNoticeManage&>(o);  // its locks only
    m_jid = other.m_jid;
    {
        std::lock_guard<std::mutex> g(other.m_dbLock);
        CAutoPtr<COADatabase> db = other.m_pDb;
        std::lock_guard<std::mutex> g2(m_dbLock);
        m_pDb = db;
    }
    m_slot = other.m_slot;
    // The slot number is copied for information; ownership stays with the source, whose destructor
    // unregisters it.
    m_ownsSlot = false;
    {
        std::string acc = other.GetNoticeAcc();
        std::lock_guard<std::mutex> g(m_accLock);
        m_noticeAcc = acc;
    }
    m_fileNum = other.m_fileNum.load();
    m_fileSize = other.m_fileSize.load();
    {
        // The map goes through a local copy: it is read under the source's lock and stored under
        // this object's, so these two locks are not held together. The download folder below is
        // handled the same way.
        std::map<std::string, Awaited> awaited;
        {
            std::lock_guard<std::mutex> g(other.m_awaitLock);
            awaited = other.m_awaited;
        }
        std::lock_guard<std::mutex> g(m_awaitLock);
        m_awaited = awaited;
    }
    {
        std::string folder;
        {
            std::lock_guard<std::mutex> g(other.m_folderLock);
            folder = other.m_downloadFolder;
        }
        std::lock_guard<std::mutex> g(m_folderLock);
        m_downloadFolder = folder;
    }
}

// Returns an owning pointer copied under the lock. Methods take it once and work on that copy, so
// a Logout on another thread does not pull the database away in the middle of their work.
CAutoPtr<COADatabase> CNoticeManage::Db() {
    std::lock_guard<std::mutex> g(m_dbLock);
    return m_pDb;
}

COADatabase* CNoticeManage::GetDb() {
    std::lock_guard<std::mutex> g(m_dbLock);
    return m_pDb.get();
}

// Stores the session's database first, then fills an empty sent-notice table from the older
// messages, and last starts a thread that asks the component for this user's access rights.
void CNoticeManage::LoginOk(const std::string& jid, COADatabase* db) {
    {
        std::lock_guard<std::mutex> g(m_dbLock);
        m_jid = jid;
        m_pDb = db;
    }
    if (db && db->GetOaSendMsgCount() == 0) db->ImportSendDataFromOaMsg(kNoticeType, wirelink_getJid());
    auto* item = new ThreadParam();
    item->owner = this;
    // The reference is taken before the thread starts, because the new thread may run and drop it
    // before Start even returns.
    m_ref.Increment();  // handed to the thread
    SELF_TOOLKIT::CThreadObj thread;
    if (SELF_TOOLKIT::CThreadObj::Start(&thread, nullptr, &NoticeAsyncCallThread, item) != 0) {
        // No thread took over the item or the reference, so both are given back here; after a
        // successful start NoticeAsyncCallThread does this. If that was the last reference the
        // object deletes itself, and no member may be touched afterwards.
        delete item;
        if (m_ref.Decrement() == 0) delete this;
        return;
    }
    SELF_TOOLKIT::CThreadObj::Close(&thread);
}

void CNoticeManage::Logout() {
    // Declared before the guard, so it is destroyed after it. Releasing the database may run its
    // destructor, which then does not happen under m_dbLock.
    CAutoPtr<COADatabase> old;
    std::lock_guard<std::mutex> g(m_dbLock);
    old = std::move(m_pDb);  // released outside the lock
    m_pDb = CAutoPtr<COADatabase>();
}

int CNoticeManage::AsyncCallView(ThreadParam*) {
    SendXMLAccess();
    return 0;
}

// Records a request under its packet id. A second request with the same id replaces the first
// entry. For a withdrawal noticeId names the notice; the access and id requests pass an empty one.
void CNoticeManage::Await(const std::string& id, const std::string& ns, const std::string& noticeId) {
    std::lock_guard<std::mutex> g(m_awaitLock);
    m_awaited[id] = Awaited{ns, noticeId};
}

// Matches a reply to its request by packet id and namespace, and removes the entry on a match, so
// a repeated reply finds nothing and returns false. A wrong namespace leaves the entry in place
// for the real reply. noticeId may be null when the caller does not need it.
bool CNoticeManage::TakeAwaited(const std::string& id, const std::string& ns, std::string* noticeId) {
    std::lock_guard<std::mutex> g(m_awaitLock);
    auto it = m_awaited.find(id);
    if (id.empty() || it == m_awaited.end() || it->second.ns != ns) return false;
    if (noticeId) *noticeId = it->second.noticeId;
    m_awaited.erase(it);
    return true;
}

void CNoticeManage::SendXMLNotice(CAutoPtr<NoticeMsg> notice) {
    if (!notice) return;
    const std::string to = NoticeComponent();
    gloox::Tag* org = nullptr;
    // The notice's own id serves as the packet id, which lets handleNoticeSend report the notice
    // by reading the id of the reply.
    gloox::Tag* iq = NoticeIq("set", notice->id, to, kNsSend, &org);
    if (!iq) return;
    gloox::Tag* n = new gloox::Tag(org, "notice");
    n->addAttribute("type", "send");
    new gloox::Tag(n, "id", notice->id);
    new gloox::Tag(n, "title", notice->title);
    new gloox::Tag(n, "body", notice->body);
    new gloox::Tag(n, "bodysize", notice->bodysize);
    gloox::Tag* range = new gloox::Tag(n, "range");
    for (auto& r : notice->rangelist) {
        gloox::Tag* t = new gloox::Tag(range, "r");
        t->addAttribute("type", r->type);
        const size_t at = r->id.find('@');
        // Sends the part before the '@': "u1@host" becomes "u1". An id without '@', or one that
        // starts with it, such as "@host", is sent whole.
        t->addAttribute("id", at != std::string::npos && at > 0 ? r->id.substr(0, at) : r->id);
    }
    gloox::Tag* file = new gloox::Tag(n, "file");
    for (auto& f : notice->filelist) {
        gloox::Tag* t = new gloox::Tag(file, "f");
        t->addAttribute("id", f->id);
        t->addAttribute("name", f->name);
        t->addAttribute("size", f->size);
    }
    // Registered before sending, since the reply may be handled on another thread before
    // wirelink_sendTag returns and would be dropped as unrequested. If sending fails, the entry is
    // taken back so that it does not stay in the map.
    Await(notice->id, kNsSend, notice->id);
    if (wirelink_sendTag(iq) != 0) {
        TakeAwaited(notice->id, kNsSend, nullptr);
        return;
    }
    hook_RunHookMsg("hook_Operation_statistics", "SendNoticeSize", nullptr);
}

void CNoticeManage::SendXMLDelete(const std::string& id) {
    const std::string component = NoticeComponent();
    const std::string packet = wirelink_getPackId();
    gloox::Tag* org = nullptr;
    // A withdrawal is addressed to the notice itself: id "n7" goes to "n7@" plus the component's
    // domain. handleXml therefore accepts a reply from that address as well as from the bare
    // component.
    gloox::Tag* iq = NoticeIq("set", packet, id + "@" + component, kNsDelete, &org);
    if (!iq) return;
    gloox::Tag* n = new gloox::Tag(org, "notice");
    new gloox::Tag(n, "id", id);
    // The packet id is a fresh one here, so the notice id is stored beside it; handleXml needs it
    // to check the sender and to know what to delete.
    Await(packet, kNsDelete, id);
    if (wirelink_sendTag(iq) != 0) TakeAwaited(packet, kNsDelete, nullptr);
}

void CNoticeManage::SendXMLAccess() {
    const std::string packet = wirelink_getPackId();
    gloox::Tag* org = nullptr;
    gloox::Tag* iq = NoticeIq("set", packet, NoticeComponent(), kNsAccess, &org);
    if (!iq) return;
    // There is no notice to remember, so the stored id is empty. The reply is matched by packet id
    // and namespace alone.
    Await(packet, kNsAccess, "");
    if (wirelink_sendTag(iq) != 0) TakeAwaited(packet, kNsAccess, nullptr);
}

void CNoticeManage::SendXMLGetNoticeId() {
    const std::string packet = wirelink_getPackId();
    gloox::Tag* org = nullptr;
    gloox::Tag* iq = NoticeIq("get", packet, NoticeComponent(), kNsGetId, &org);
    if (!iq) return;
    Await(packet, kNsGetId, "");
    if (wirelink_sendTag(iq) != 0) TakeAwaited(packet, kNsGetId, nullptr);
}

// Filters a stanza step by step before acting on it: it must hold an organization element, be a
// result or error, come from the component's domain, carry a known namespace and match a waiting
// request. Then it goes to the handler for its namespace. Returns -1 for an error reply that
// passes, or for one in an unknown namespace, and 0 otherwise.
int CNoticeManage::handleXml(void*, const gloox::Tag* stanza) {
    if (!stanza) return 0;
    const std::string type = stanza->findAttribute("type");
    const gloox::Tag* org = Organization(stanza);
    if (!org) {
        SELF_TRACE(1, "notice: an iq without query/organization: %s", stanza->xml().c_str());
        return 0;
    }
    if (type != "result" && type != "error") {
        SELF_TRACE(1, "notice: an iq of type '%s' is not a reply; dropped", type.c_str());
        return 0;
    }
    // Replies come from the component itself, or from a notice's own
    // address on it (a withdrawal).
    const std::string component = Lower(NoticeComponent());
    const std::string from = Lower(BareOf(stanza->findAttribute("from")));
    const size_t at = from.find('@');
    const std::string fromDomain = at == std::string::npos ? from : from.substr(at + 1);
    // An empty component domain has to be refused separately, or a stanza without a from attribute
    // would compare equal to it.
    if (component.empty() || fromDomain != component) {
        SELF_TRACE(1, "notice: a reply from '%s' is not the notice component's; dropped", from.c_str());
        return 0;
    }
    const std::string ns = org->xmlns();
    const std::string id = stanza->findAttribute("id");
    const bool error = type == "error";
    std::string noticeId;
    // Tested before TakeAwaited, so a reply in a foreign namespace is just logged and no waiting
    // request is touched.
    if (ns != kNsSend && ns != kNsDelete && ns != kNsAccess && ns != kNsGetId) {
        SELF_TRACE(1, "notice: a reply of '%s': %s", ns.c_str(), stanza->xml().c_str());
        return error ? -1 : 0;
    }
    if (!TakeAwaited(id, ns, &noticeId)) {
        SELF_TRACE(1, "notice: a reply '%s' to no request of ours (%s); dropped", id.c_str(), ns.c_str());
        return 0;
    }
    // A withdrawal is answered by the component or by the withdrawn notice.
    if (at != std::string::npos && (ns != kNsDelete || from.substr(0, at) != Lower(noticeId))) {
        SELF_TRACE(1, "notice: a reply from '%s' for another notice; dropped", from.c_str());
        return 0;
    }
    // Send errors go to the handler too, as it reports both outcomes through one hook.
    if (ns == kNsSend) {
        handleNoticeSend(type, stanza);
    } else if (ns == kNsDelete) {
        if (error) {
            hook_RunHookMsg("notice_cancel_msg", "fail", nullptr);
        } else {
            const gloox::Tag* notice = org->findChild("notice");
            const gloox::Tag* idTag = notice ? notice->findChild("id") : nullptr;
            // Only the notice this client asked to withdraw.
            if (idTag && idTag->cdata() == noticeId)
                handleNoticeDele(noticeId);
            else if (idTag)
                SELF_TRACE(1, "notice: a withdrawal reply names another notice; nothing deleted");
            hook_RunHookMsg("notice_cancel_msg", "success", nullptr);
        }
    } else if (!error && ns == kNsAccess) {
        handleNoticeAccess(stanza);
    } else if (!error && ns == kNsGetId) {
        handleNoticeGetNoticeId(stanza);
    }
    // A failed access or id request gets here without a handler or hook having run; the -1 is its
    // one trace.
    return error ? -1 : 0;
}

int CNoticeManage::handleNoticeSend(const std::string& type, const gloox::Tag* stanza) {
    std::string id = stanza->findAttribute("id");
    hook_RunHookMsg("notice_send", type == "error" ? "send_error" : "send_ok", id.data());
    return 0;
}

// Looks for the received copy first, then the sent one. A received copy is deleted along with its
// files. A sent copy stays in the database and is marked with use "2", provided this user is the
// sender. A user who sent the notice to himself has both, so both steps run. Returns -1 when
// neither copy exists.
int CNoticeManage::handleNoticeDele(const std::string& id) {
    CAutoPtr<COADatabase> db = Db();
    if (!db) return 0;
    const std::string self = wirelink_getJid();
    CAutoPtr<NoticeMsg> received = db->SelectNoticeInfo(id, false);
    if (received) {
        DeleteNotice(id, false);
        if (received->sendjid == self) {
            CAutoPtr<NoticeMsg> sent = db->SelectNoticeInfo(id, true);
            if (sent) {
                sent->use = "2";
                db->UpdateNoticeMsg(*sent, true);
            }
        }
        return 0;
    }
    CAutoPtr<NoticeMsg> sent = db->SelectNoticeInfo(id, true);
    if (!sent) return -1;
    if (sent->sendjid == self) {
        sent->use = "2";
        db->UpdateNoticeMsg(*sent, true);
    }
    return 0;
}

// Keeps the access type and the attachment limits from the reply. Without a noticeid element the
// earlier values stay as they are.
int CNoticeManage::handleNoticeAccess(const gloox::Tag* stanza) {
    const gloox::Tag* org = Organization(stanza);
    const gloox::Tag* noticeid = org ? org->findChild("noticeid") : nullptr;
    if (!noticeid) return 0;
    const std::string acc = noticeid->findAttribute("type");
    {
        std::lock_guard<std::mutex> g(m_accLock);
        m_noticeAcc = acc;
    }
    wirelink_setServerInfo("notice_privilige_key", acc);
    int num = atoi(noticeid->findAttribute("fileNum").c_str());
    int size = atoi(noticeid->findAttribute("fileSize").c_str());
    // atoi gives 0 for a missing or non-numeric attribute, and 0 is replaced by a default: no
    // fileNum means 5, fileSize "0" means 50, while "20" stays 20.
    m_fileNum = num == 0 ? 5 : num;
    m_fileSize = size == 0 ? 50 : size;
    return 0;
}

int CNoticeManage::handleNoticeGetNoticeId(const gloox::Tag* stanza) {
    const gloox::Tag* org = Organization(stanza);
    const gloox::Tag* noticeid = org ? org->findChild("noticeid") : nullptr;
    // A reply without a noticeid element still yields an id, made locally with the "NT_" prefix.
    // An element that is present but empty is passed on as an empty id.
    std::string id = noticeid ? noticeid->cdata() : MakeUniqueId("NT_");
    hook_RunHookMsg("notice_msgid", "", id.data());
    return 0;
}

std::string CNoticeManage::GetNoticeAcc() {
    std::lock_guard<std::mutex> g(m_accLock);
    return m_noticeAcc;
}

// Writes with the flag true, which selects the sent copy as in handleNoticeDele. Without a
// database, before login or after logout, nothing is saved.
void CNoticeManage::SaveNotice(NoticeMsg& notice) {
    CAutoPtr<COADatabase> db = Db();
    if (db) db->UpdateNoticeMsg(notice, true);
}

void CNoticeManage::SetDownloadFolder(const std::string& folder) {
    std::lock_guard<std::mutex> g(m_folderLock);
    m_downloadFolder = folder;
}

// The folder that was set wins; an empty setting falls back to GetFileDir, which is called after
// the lock has been released.
std::string CNoticeManage::DownloadFolder() {
    {
        std::lock_guard<std::mutex> g(m_folderLock);
        if (!m_downloadFolder.empty()) return m_downloadFolder;
    }
    return GetFileDir();
}

// Decides whether a path taken from the database may be deleted. It must be an existing regular
// file lying directly in one of the notice folders or the download folder; a file in a subfolder
// of these is refused.
bool CNoticeManage::Removable(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;  // links are not followed
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return false;
    const std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return false;
    // The slash is kept in the parent, so a file directly below the root gives "/" and not an
    // empty path, which RealFolder would reject.
    const std::string parent = RealFolder(path.substr(0, slash + 1));
    if (parent.empty()) return false;
    for (const std::string& folder :
         {GetNoticeDir("content"), GetNoticeDir("draft"), GetNoticeDir("attachment"), DownloadFolder()}) {
        // Both sides are resolved, so a folder reached through a link still matches, and a path
        // that uses ".." to leave a notice folder is judged by where it really leads.
        const std::string real = RealFolder(folder);
        if (!real.empty() && real == parent) return true;
    }
    return false;
}

void CNoticeManage::RemoveRecordedFile(const std::string& path) {
    if (path.empty()) return;
    struct stat st {};
    // Checked ahead of Removable so that a file already gone passes silently; otherwise it would
    // be logged as lying outside the folders.
    if (lstat(path.c_str(), &st) != 0) return;  // nothing there
    if (!Removable(path)) {
        SELF_TRACE(1, "notice: a stored path outside the notice folders is kept: %s", path.c_str());
        return;
    }
    unlink(path.c_str());
}

// Removes the attachments and the body file, then the database row. The files go first because
// their paths are known from that row. Each path passes through RemoveRecordedFile, so a file
// outside the allowed folders survives while the row is still deleted.
void CNoticeManage::DeleteNotice(const std::string& id, bool sent) {
    CAutoPtr<COADatabase> db = Db();
    if (!db) return;
    CAutoPtr<COaMsg> msg = db->GetMsgById(id, sent);
    if (!msg) return;
    NoticeMsg notice;
    notice.parseOaMsgToNoticeMsg(msg.get());
    for (auto& f : notice.filelist) RemoveRecordedFile(f->path);
    const std::string body = msg->messagelink;
    RemoveRecordedFile(body);
    if (sent) {
        std::string draft = body;
        // Derives the draft's path from the body's: "/a/content/n1.html" becomes
        // "/a/draft/n1.html". The step of 7 is the length of "/draft/", so the search resumes
        // right after the text just inserted.
        for (size_t pos = 0; (pos = draft.find("/content/", pos)) != std::string::npos; pos += 7)
            draft.replace(pos, 9, "/draft/");
        // If no "/content/" was found, the path is unchanged and has already been handled above as
        // the body.
        if (draft != body) RemoveRecordedFile(draft);
    }
    db->DeleteNoticeMsgPermanently(id, sent);
}

// ---------------------------------------------------------------- directory JSON
char* CNoticeManage::MakeOrgJson(UnitAndDepartmentList& nodes, MemberInfoList& members, const std::string& item,
                                 const std::string& parent) {
    // Builds an object with a "value" array, units and departments first and then members,
    // followed by item, parent and parentpath. The text from cJSON_Print is allocated separately,
    // so it outlives the tree deleted at the end and the caller has to free it.
    cJSON* root = cJSON_CreateObject();
    cJSON* value = cJSON_AddArrayToObject(root, "value");
    for (auto& n : nodes) {
        cJSON* o = cJSON_CreateObject();
        cJSON_AddStringToObject(o, "name", n->name.c_str());
        // A node whose path is "0000" is reported as "Group" whatever type is stored for it.
        cJSON_AddStringToObject(o, "type", n->path == "0000" ? "Group" : n->type.c_str());
        cJSON_AddStringToObject(o, "id", n->itemID.c_str());
        cJSON_AddStringToObject(o, "path", n->path.c_str());
        cJSON_AddNumberToObject(o, "sort", n->sortID);
        cJSON_AddItemToArray(value, o);
    }
    for (auto& m : members) {
        cJSON* o = cJSON_CreateObject();
        cJSON_AddStringToObject(o, "name", m->name.c_str());
        cJSON_AddStringToObject(o, "type", "Member");
        cJSON_AddStringToObject(o, "id", m->jid.c_str());
        cJSON_AddStringToObject(o, "path", "");
        cJSON_AddNumberToObject(o, "sort", m->sortid);
        cJSON_AddItemToArray(value, o);
    }
    cJSON_AddStringToObject(root, "item", item.c_str());
    cJSON_AddStringToObject(root, "parent", parent.c_str());
    // Stays empty when there is no database or the parent is not a known node id.
    std::string parentPath;
    CAutoPtr<COADatabase> db = Db();
    if (db) {
        CAutoPtr<CUnitAndDepartment> p = db->selectUnitAndDepartmentInfo(parent);
        if (p) parentPath = p->path;
    }
    cJSON_AddStringToObject(root, "parentpath", parentPath.c_str());
    char* out = cJSON_Print(root);
    cJSON_Delete(root);
    return out;
}

// Like the other directory getters below, it returns valid JSON with an empty "value" array when
// no database is open.
char* CNoticeManage::GetAllAccount() {
    UnitAndDepartmentList nodes;
    MemberInfoList members;
    if (CAutoPtr<COADatabase> db = Db()) db->selectAllUnit(nodes, "Account");
    return MakeOrgJson(nodes, members, "ok", "allunit");
}

char* CNoticeManage::GetNextDept(const std::string& id) {
    UnitAndDepartmentList nodes;
    MemberInfoList members;
    if (CAutoPtr<COADatabase> db = Db()) {
        // The node is looked up first because child departments are found by its path, while
        // members are found by its id. An unknown id gives an empty list, still with item "ok".
        CAutoPtr<CUnitAndDepartment> node = db->selectUnitAndDepartmentInfo(id);
        if (node) {
            db->selectChileUnitWherePath(nodes, "Department", node->path);
            db->selectMemberInfoWithDID(members, id);
        }
    }
    return MakeOrgJson(nodes, members, "ok", id);
}

namespace {
// One node per distinct id, in ascending text order; unknown ids give none.
void NodesOf(COADatabase* db, const std::set<std::string>& ids, UnitAndDepartmentList& nodes) {
    for (const std::string& id : ids) {
        CAutoPtr<CUnitAndDepartment> node = db->selectUnitAndDepartmentInfo(id);
        if (node) nodes.push_back(node);
    }
}
}  // namespace

char* CNoticeManage::GetMyUnit() {
    UnitAndDepartmentList nodes;
    MemberInfoList members;
    if (CAutoPtr<COADatabase> db = Db()) {
        SelfInfoList mine;
        db->selectMyInfo(mine);
        // The set merges repeated units: own records in units "b", "a" and "b" give two nodes, "a"
        // and then "b".
        std::set<std::string> ids;
        for (auto& m : mine) ids.insert(m->orgAccountid);
        NodesOf(db.get(), ids, nodes);
    }
    return MakeOrgJson(nodes, members, "ok", "mydept");
}

char* CNoticeManage::GetMyDept() {
    UnitAndDepartmentList nodes;
    MemberInfoList members;
    if (CAutoPtr<COADatabase> db = Db()) {
        SelfInfoList mine;
        db->selectMyInfo(mine);
        std::set<std::string> ids;
        for (auto& m : mine) ids.insert(m->departmentid);
        NodesOf(db.get(), ids, nodes);
    }
    return MakeOrgJson(nodes, members, "ok", "mydept");
}

char* CNoticeManage::GetDeptOrUnitInfo(const std::string& id) {
    UnitAndDepartmentList nodes;
    MemberInfoList members;
    // Starts as "error" and turns to "ok" once the node is found, so here the caller can tell an
    // unknown id, or a closed database, from a hit.
    std::string item = "error";
    if (CAutoPtr<COADatabase> db = Db()) {
        CAutoPtr<CUnitAndDepartment> node = db->selectUnitAndDepartmentInfo(id);
        if (node) {
            nodes.push_back(node);
            item = "ok";
        }
    }
    return MakeOrgJson(nodes, members, item, id);
}

char* CNoticeManage::GetUnitNextAllDept(const std::string& id) {
    UnitAndDepartmentList nodes;
    MemberInfoList members;
    if (CAutoPtr<COADatabase> db = Db()) {
        CAutoPtr<CUnitAndDepartment> node = db->selectUnitAndDepartmentInfo(id);
        // Fills in departments and no members, in contrast to GetNextDept.
        if (node) db->selectChildDepartmentWherePath(nodes, node->path);
    }
    return MakeOrgJson(nodes, members, "ok", id);
}

char* CNoticeManage::GetMyMainUnit() {
    UnitAndDepartmentList nodes;
    MemberInfoList members;
    if (CAutoPtr<COADatabase> db = Db()) {
        CAutoPtr<CSelfInfo> main = db->selectMyMainInfo();
        // The single id goes through NodesOf as a set of one, so a unit missing from the directory
        // leaves the list empty instead of adding a null node.
        if (main) NodesOf(db.get(), {main->orgAccountid}, nodes);
    }
    return MakeOrgJson(nodes, members, "ok", "myMainUnit");
}
