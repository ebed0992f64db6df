// The administration protocol. Replies are taken only as results or errors
// of a request of ours still outstanding, from the server or the own
// account: the group client shares the namespace, and anyone may send an IQ.
#include "KvAdminManage.h"

#include <gloox/tag.h>

#include <algorithm>
#include <cctype>
#include <cjson/cJSON.h>
#include <cstdlib>
#include <optional>

#include "Deployment.h"
#include "PageJson.h"
#include "StanzaBuilders.h"
#include "TextHelpers.h"
#include "Wirelink.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// Sends administration requests as IQ stanzas and turns their replies into words of the hook
// kHook. Send builds a stanza and notes it in m_outstanding; the reply enters through
// KvAdminIqCallback, and handleXml checks its type, sender and noted request before passing it to
// the handler for its namespace. Handlers that keep data do so under m_lock, which is released
// before a hook word is raised. A login starts a chain: the notice accounts are requested, and
// their reply requests the group settings. A save of notice accounts is a chain too, in which the
// reply to one request sends the next.
constexpr const char* kNsAccess = "jabber:iq:access";
constexpr const char* kHook = "hook_kvadmin";
constexpr const char* kNsAddNotice = "organization:access:addnotice";
constexpr const char* kNsDelNotice = "organization:access:delnotice";
constexpr const char* kNsNotice = "organization:access:notice";
constexpr const char* kNsChangePwd = "organization:changepwd";
constexpr const char* kNsUnlock = "organization:unlock:user";
constexpr const char* kNsLockList = "organization:lock:userlist";
constexpr const char* kNsGroupStatus = "organization:group:status";
constexpr const char* kNsGroupSet = "organization:group:set";
constexpr const char* kNsGetOaAuth = "organization:access:get_oa_auth";
constexpr const char* kNsSetOaAuth = "organization:access:set_oa_auth";
// Requests whose answer never came are forgotten beyond this many.
constexpr size_t kMaxOutstanding = 256;

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// non-ASCII bytes have where char is signed.
std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
// Without a slash find gives npos, and substr then returns the whole text. "a@b/pc" becomes "a@b".
std::string BareOf(const std::string& jid) { return jid.substr(0, jid.find('/')); }

// A stanza without a "from" passes. Otherwise the resource and letter case are ignored when
// comparing with the own account, so "A@B/pc" matches an own JID of "a@b/home"; what does not
// match must be an address of the server itself.
bool AcceptedSender(const gloox::Tag* stanza) {
    const std::string from = stanza->findAttribute("from");
    if (from.empty()) return true;
    const std::string own = Lower(BareOf(wirelink_getJid()));
    // The own JID may be empty. Without the first test, a sender such as "/x", whose bare part is
    // empty too, would then count as the own account.
    if (!own.empty() && Lower(BareOf(from)) == own) return true;
    return IsServerOwnAddress(from);
}

// The leading decimal number of a text ("12x" -> 12), 0 without one.
int32_t Decimal(const std::string& text) { return int32_t(std::strtol(text.c_str(), nullptr, 10)); }

// A missing child and an empty one both give an empty text; a caller that must tell them apart
// passes present. A null parent counts as a missing child.
std::string ChildText(const gloox::Tag* parent, const char* name, bool* present = nullptr) {
    const gloox::Tag* child = parent ? parent->findChild(name) : nullptr;
    if (present) *present = child != nullptr;
    return child ? child->cdata() : std::string();
}

void Raise(const char* text, void* data = nullptr) { hook_RunHookMsg(kHook, text, data); }

// A JSON text for the receivers of the hook, which copy what they keep
// (the hook runs them before it returns).
void RaiseJson(const char* text, const std::string& json) {
    // The cast is there because the hook takes a void pointer. Receivers must treat the text as
    // read-only and must not keep the pointer, since the string belongs to the caller.
    hook_RunHookMsg(kHook, text, const_cast<char*>(json.c_str()));
}

// When reached through handleXml the type is either "result" or "error", so the second branch
// means a result.
const char* Word(const std::string& type, const char* error, const char* ok) { return type == "error" ? error : ok; }

std::optional<int64_t> LockSeconds(const std::string& lockTime) {
    // The server's lock time has no seconds, so "Y-M-D h:m" is completed to "Y-M-D h:m:00" for the
    // parser. Its -1 for an unreadable time becomes an empty optional, so that it cannot be
    // mistaken for a number to sort by.
    const int64_t seconds = ParseDashTime(lockTime + ":00");
    if (seconds == -1) return std::nullopt;
    return seconds;
}

}  // namespace

// ---------------------------------------------------------------- life cycle
CKvAdminManage::CKvAdminManage() {
    // Takes the first handler id from 0 to 999 that registers with a return of 0. If none does,
    // m_iqId stays -1 and the destructor has nothing to unregister.
    for (int id = 0; id < 1000; ++id) {
        if (wirelink_registIQ(id, kNsAccess, &CKvAdminManage::KvAdminIqCallback, this) == 0) {
            m_iqId = id;
            break;
        }
    }
}

CKvAdminManage::~CKvAdminManage() {
    // First, so that no reply reaches a manager being destroyed.
    if (m_iqId >= 0) wirelink_unregistIQ(m_iqId);
}

void CKvAdminManage::loginOk(COADatabase* database) {
    {
        // The guard has its own block because the request below takes m_lock again in Send, and a
        // std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> g(m_lock);
        m_database = CAutoPtr<COADatabase>(database);
    }
    SendXMLAccNotice();
}

void CKvAdminManage::logOut() {
    // Declared before the guard, so it is destroyed after it: the reference to the database is
    // dropped once m_lock is free, and whatever its release sets off does not run under the lock.
    CAutoPtr<COADatabase> last;
    std::lock_guard<std::mutex> g(m_lock);
    std::swap(last, m_database);
    m_outstanding.clear();  // an answer after the logout belongs to nobody
}

// Hands out a counted reference taken under the lock, so the database stays alive for the caller
// even if logOut swaps it out meanwhile. It is null outside a login.
CAutoPtr<COADatabase> CKvAdminManage::Store() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_database;
}

// ---------------------------------------------------------------- sending
bool CKvAdminManage::Send(const char* type, const std::string& id, const char* ns,
                          const std::vector<std::pair<std::string, std::string>>& children, Request request) {
    // A gloox tag created with a parent belongs to that parent, so only the outer iq is handled
    // from here on. The shape is iq, query, organization, and then one element per pair in
    // children.
    gloox::Tag* iq = MakeIqTag(type, id, "", "");
    gloox::Tag* query = new gloox::Tag(iq, "query");
    query->setXmlns(kNsAccess);
    gloox::Tag* org = new gloox::Tag(query, "organization");
    org->setXmlns(ns);
    for (const auto& [name, value] : children) new gloox::Tag(org, name, value);
    request.ns = ns;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Noted before the stanza goes out, because the reply can arrive on the session thread
        // before wirelink_sendTag returns, and handleXml drops a reply it finds no request for.
        // The multimap keeps several requests under one id, which the fixed ids of the group
        // settings need.
        m_outstanding.emplace(id, std::move(request));
        while (m_outstanding.size() > kMaxOutstanding) m_outstanding.erase(m_outstanding.begin());
    }
    // Zero means the session took the stanza. Otherwise the note is withdrawn, and the caller
    // learns from false that it has to undo its own changes.
    if (wirelink_sendTag(iq) == 0) return true;
    ForgetRequest(id, ns);
    SELF_TRACE(1, "kvadmin: no session; the '%s' request is lost", ns);
    return false;
}

// Removes one request that matches both id and namespace; others under the same id stay
// outstanding.
void CKvAdminManage::ForgetRequest(const std::string& id, const std::string& ns) {
    std::lock_guard<std::mutex> g(m_lock);
    auto range = m_outstanding.equal_range(id);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.ns == ns) {
            // The loop must end here, since erasing invalidates the iterator it would advance.
            m_outstanding.erase(it);
            return;
        }
}

// Moves the matching request out, so that one request accepts one reply: a repeated reply finds
// nothing and is dropped. With two "SetGroupStatus" requests outstanding, two replies take one
// entry apiece. The namespace must match as well as the id, and an empty id matches nothing.
bool CKvAdminManage::TakeRequest(const std::string& id, const std::string& ns, Request* out) {
    if (id.empty()) return false;
    std::lock_guard<std::mutex> g(m_lock);
    auto range = m_outstanding.equal_range(id);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.ns == ns) {
            *out = std::move(it->second);
            m_outstanding.erase(it);
            return true;
        }
    return false;
}

size_t CKvAdminManage::OutstandingRequests() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_outstanding.size();
}

void CKvAdminManage::SendXMLAccAddNotice(CAutoPtr<CAccNotice> account) {
    if (!account) return;
    const std::string memberId = account->memberId;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_notices.count(memberId)) return;
        // Entered before the request is sent, so that a quick refusal finds the entry it has to
        // remove in handleXml. The lock is released first because Send takes it too.
        m_notices[memberId] = account;
    }
    Request request;
    request.memberId = memberId;
    request.account = account;
    if (Send("get", wirelink_getPackId(), kNsAddNotice,
             {{"memberid", memberId},
              {"range", account->range},
              {"file_num", std::to_string(account->fileNum)},
              {"file_size", std::to_string(account->fileSize)}},
             request))
        return;
    // Not sent: the map keeps what the server holds, so a later save repeats it.
    std::lock_guard<std::mutex> g(m_lock);
    // The entry is removed if it still holds this very object. A different account stored under
    // the same member id in the meantime is left alone, which is why the pointers are compared and
    // not just the key.
    auto it = m_notices.find(memberId);
    if (it != m_notices.end() && it->second.get() == account.get()) m_notices.erase(it);
}

// The reverse of an addition: the account leaves the map first and travels in the request, so that
// a refusal or a failed send can put the same object back. A member id that is not in the map
// sends nothing.
void CKvAdminManage::SendXMLAccDelNotice(std::string memberId) {
    CAutoPtr<CAccNotice> removed;
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_notices.find(memberId);
        if (it == m_notices.end()) return;
        removed = it->second;
        m_notices.erase(it);
    }
    Request request;
    request.memberId = memberId;
    request.account = removed;
    if (Send("get", wirelink_getPackId(), kNsDelNotice, {{"memberid", memberId}}, request)) return;
    std::lock_guard<std::mutex> g(m_lock);
    // emplace does not overwrite, so an account added under the same id since the lock was
    // released keeps its place.
    m_notices.emplace(memberId, removed);
}

void CKvAdminManage::SendXMLAccNotice() { Send("get", wirelink_getPackId(), kNsNotice, {}, {}); }

void CKvAdminManage::SendXMLAccGetOaAuth() { Send("get", wirelink_getPackId(), kNsGetOaAuth, {}, {}); }

void CKvAdminManage::SendXMLAccSetOaAuth(std::string enabled, std::string address) {
    // The wire value runs opposite to what one might expect: "yes" is sent as "0" and any other
    // text as "1". The two OaAuth reply handlers translate it back the same way, so the three
    // places must change together.
    Send("set", wirelink_getPackId(), kNsSetOaAuth, {{"type", enabled == "yes" ? "0" : "1"}, {"address", address}},
         {});
}

void CKvAdminManage::SendXMLAccChangPwd(std::string oldPassword, std::string newPassword) {
    // The arguments come old first, while the elements go out new first. Take care not to swap the
    // pairs when editing.
    Send("get", wirelink_getPackId(), kNsChangePwd, {{"new_pass", newPassword}, {"old_pass", oldPassword}}, {});
}

void CKvAdminManage::SendXMLAccUnLockUser(std::string user) {
    // The console also passes the text "all" here in place of a member id.
    Send("get", wirelink_getPackId(), kNsUnlock, {{"memberid", user}}, {});
}

void CKvAdminManage::SendXMLAccLockUserList() { Send("get", wirelink_getPackId(), kNsLockList, {}, {}); }

void CKvAdminManage::SendXMLAccGroupStatus() { Send("get", wirelink_getPackId(), kNsGroupStatus, {}, {}); }

void CKvAdminManage::SendXMLAccSetGroupStatusXML(const std::string& id, const std::string& status,
                                                 const std::string& range, const std::string& members,
                                                 const std::string& supMembers) {
    // The id does double duty: handleXMLAccGroupStatusSet reads it back from the reply to choose
    // the hook word. The three setters below pass fixed ids for this reason; a reply under another
    // id raises nothing.
    Send("get", id, kNsGroupSet,
         {{"status", status}, {"range", range}, {"members", members}, {"sup_member", supMembers}}, {});
}

void CKvAdminManage::SetGroupStatus(const std::string& status) {
    std::string s, r, m, sup;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_groupStatus = status;
        // All four settings are copied under one lock, so the request carries a consistent set.
        // The status is new and the other three go out as last known: with members "12,34" held, a
        // new status is sent together with "12,34".
        s = m_groupStatus, r = m_groupRange, m = m_groupMembersText, sup = m_supMembersText;
    }
    SendXMLAccSetGroupStatusXML("SetGroupStatus", s, r, m, sup);
}

void CKvAdminManage::setGroupPermission(const std::string& range, const std::string& members) {
    std::string s, r, m, sup;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Range and members are replaced in one locked step, so that another setter running at the
        // same time cannot send the new range with the old members.
        m_groupRange = range;
        m_groupMembersText = members;
        s = m_groupStatus, r = m_groupRange, m = m_groupMembersText, sup = m_supMembersText;
    }
    SendXMLAccSetGroupStatusXML("setGroupPermission", s, r, m, sup);
}

void CKvAdminManage::setSupGroupPermission(const std::string& supMembers) {
    std::string s, r, m, sup;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_supMembersText = supMembers;
        s = m_groupStatus, r = m_groupRange, m = m_groupMembersText, sup = m_supMembersText;
    }
    SendXMLAccSetGroupStatusXML("setSupGroupPermission", s, r, m, sup);
}

// ---------------------------------------------------------------- replies
int CKvAdminManage::KvAdminIqCallback(void* user, const gloox::Tag* stanza) {
    // The user pointer is the manager given to wirelink_registIQ in the constructor.
    if (user) static_cast<CKvAdminManage*>(user)->handleXml(user, stanza);
    return 0;
}

int CKvAdminManage::handleXml(void*, const gloox::Tag* stanza) {
    if (!stanza) return 0;
    const std::string type = stanza->findAttribute("type");
    if (type != "result" && type != "error") return 0;  // the group client's, or nobody's
    const gloox::Tag* query = stanza->findChild("query");
    const gloox::Tag* org = query ? query->findChild("organization") : nullptr;
    if (!org) return 0;
    const std::string ns = org->xmlns();
    // This check comes before TakeRequest on purpose: a stanza from a foreign address must not use
    // up the outstanding request, or the genuine reply would be dropped afterwards.
    if (!AcceptedSender(stanza)) {
        SELF_TRACE(1, "kvadmin: a reply from another address; dropped");
        return 0;
    }
    Request request;
    if (!TakeRequest(stanza->findAttribute("id"), ns, &request)) return 0;  // not ours (or the group client's)
    if (ns == kNsAddNotice) {
        if (type == "error") {
            // Refused: the server does not hold it.
            std::lock_guard<std::mutex> g(m_lock);
            auto it = m_notices.find(request.memberId);
            if (it != m_notices.end() && it->second.get() == request.account.get()) m_notices.erase(it);
        }
        // Runs after the map has been corrected, because the handler raises a hook word and may
        // send the next request of a save; both should see the accounts without the refused one.
        handleXMLAccAddNotice(type, org);
    } else if (ns == kNsDelNotice) {
        if (type == "error" && request.account) {
            std::lock_guard<std::mutex> g(m_lock);
            // The deletion was refused, so the account kept in the request goes back, unless
            // another one has taken its member id since.
            m_notices.emplace(request.memberId, request.account);
        }
        handleXMLAccDelNotice(type, org);
    } else if (ns == kNsNotice) {
        handleXMLAccNotice(type, org);
        // Sent after a result and after an error alike, so a refused account list does not keep
        // the group settings from being loaded.
        SendXMLAccGroupStatus();
    } else if (ns == kNsChangePwd) {
        handleXMLAccChangPwd(type, org);
    } else if (ns == kNsUnlock) {
        handleXMLAccUnLockUser(type, org);
    } else if (ns == kNsLockList) {
        handleXMLAccLockUserList(type, org);
    } else if (ns == kNsGroupStatus) {
        handleXMLAccGroupStatus(type, org);
    } else if (ns == kNsGroupSet) {
        // Gets the whole stanza instead of the organization element, because the id that tells the
        // setters apart is an attribute of the iq.
        handleXMLAccGroupStatusSet(type, stanza);
    } else if (ns == kNsGetOaAuth) {
        handleXMLAccGetOaAuth(type, org);
    } else if (ns == kNsSetOaAuth) {
        handleXMLAccSetOaAuth(type, org);
    }
    return 0;
}

void CKvAdminManage::handleXMLAccAddNotice(const std::string& type, const gloox::Tag*) {
    Raise(Word(type, "AddNotice_error", "AddNotice_ok"));
    // Called after an error too, so one refused account does not stop the rest of a save.
    ContinueSave();
}

void CKvAdminManage::handleXMLAccDelNotice(const std::string& type, const gloox::Tag*) {
    Raise(Word(type, "DelNotice_error", "DelNotice_ok"));
    ContinueSave();
}

void CKvAdminManage::handleXMLAccNotice(const std::string&, const gloox::Tag* organization) {
    if (!organization) return;
    std::lock_guard<std::mutex> g(m_lock);
    for (const gloox::Tag* member : organization->findChildren("member")) {
        CAutoPtr<CAccNotice> account(new CAccNotice());
        account->memberId = member->findAttribute("id");
        account->range = member->findAttribute("range");
        // A missing attribute reads as an empty text, which Decimal turns into 0.
        account->fileNum = Decimal(member->findAttribute("file_num"));
        account->fileSize = Decimal(member->findAttribute("file_size"));
        // A fresh object replaces the one held under this id. Its name and JID are still empty;
        // MakeJson fills them from the store when they are first needed.
        m_notices[account->memberId] = account;
    }
}

void CKvAdminManage::handleXMLAccChangPwd(const std::string& type, const gloox::Tag*) {
    Raise(Word(type, "ChangPwd_error", "ChangPwd_ok"));
}

void CKvAdminManage::handleXMLAccUnLockUser(const std::string& type, const gloox::Tag*) {
    Raise(Word(type, "unlock_error", "unlock_ok"));
}

void CKvAdminManage::handleXMLAccLockUserList(const std::string&, const gloox::Tag* organization) {
    LockUserMap copy;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The list is replaced as a whole. A reply without members leaves it empty, and the hook
        // word is raised regardless, so the page still gets an answer.
        m_lockUsers.clear();
        if (organization) {
            for (const gloox::Tag* member : organization->findChildren("member")) {
                CAutoPtr<CLockUser> user(new CLockUser());
                user->jid = member->findAttribute("jid");
                // Searching from position 1 demands at least one character before the "@"; an
                // empty JID fails the test as well.
                if (user->jid.find('@', 1) == std::string::npos) break;  // the rest of the reply is not read
                user->name = member->findAttribute("name");
                user->department = member->findAttribute("dep");
                user->lockTime = member->findAttribute("locktime");
                m_lockUsers[user->jid] = user;
            }
        }
        // The JSON is made and raised from this copy after the lock is released, because a
        // receiver of the hook may call back into the manager.
        copy = m_lockUsers;
    }
    RaiseJson("lockUserList", MakeJson(copy));
}

void CKvAdminManage::SplitMembers(const std::string& text, UserInfoMap& into) {
    if (text.empty()) return;
    std::string rest = text;
    auto add = [&into](const std::string& id) {
        CAutoPtr<CUserInfo> user(new CUserInfo());
        user->memberId = id;
        into[id] = user;
    };
    // Cuts off one id per round and leaves the last for the add after the loop. "12,34,56" adds
    // 12, then 34, and then 56, which has no comma behind it. A text without a comma is added
    // whole, and a repeated id ends up as one entry.
    for (size_t comma = rest.find(',', 1); comma != std::string::npos; comma = rest.find(',', 1)) {
        add(rest.substr(0, comma));
        rest = rest.substr(comma + 1);
    }
    add(rest);
}

void CKvAdminManage::handleXMLAccGroupStatus(const std::string&, const gloox::Tag* organization) {
    if (!organization) return;
    std::lock_guard<std::mutex> g(m_lock);
    bool present = false;
    const std::string status = ChildText(organization, "status", &present);
    // An element missing from the reply leaves its setting as it was, while one that is present
    // but empty clears the text. The same rule holds for the three settings below.
    if (present) m_groupStatus = status;
    const std::string range = ChildText(organization, "range", &present);
    if (present) m_groupRange = range;
    const std::string members = ChildText(organization, "members", &present);
    if (present) {
        m_groupMembersText = members;
        SplitMembers(members, m_groupMembers);
    }
    const std::string sup = ChildText(organization, "sup_member", &present);
    if (present) {
        m_supMembersText = sup;
        SplitMembers(sup, m_supMembers);
    }
}

void CKvAdminManage::handleXMLAccGroupStatusSet(const std::string& type, const gloox::Tag* iq) {
    const std::string id = iq ? iq->findAttribute("id") : std::string();
    if (id == "SetGroupStatus") {
        if (type == "error") {
            Raise("GroupStatusSet_error");
        } else {
            // The local string keeps the bytes alive while the hook runs. GetGroupStatus has
            // released m_lock by then, so a receiver may read from the manager.
            std::string status = GetGroupStatus();
            Raise("GroupStatusSet_ok", const_cast<char*>(status.c_str()));
        }
    } else if (id == "setGroupPermission") {
        Raise(Word(type, "setGroupPermissionResult_error", "setGroupPermissionResult_ok"));
    } else if (id == "setSupGroupPermission") {
        Raise(Word(type, "setSupGroupPermissionResult_error", "setSupGroupPermissionResult_ok"));
    }
}

void CKvAdminManage::handleXMLAccGetOaAuth(const std::string& type, const gloox::Tag* organization) {
    if (type == "error") {
        Raise("OaAuthGet_error");
        return;
    }
    bool present = false;
    // A reply without a type element counts as "0", which the page sees as "yes".
    std::string authType = "0";
    const std::string t = ChildText(organization, "type", &present);
    if (present) authType = t;
    const std::string address = ChildText(organization, "address");
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "type", authType == "0" ? "yes" : "no");
    JsonAddText(item, "address", address);
    cJSON* list = cJSON_CreateArray();
    cJSON_AddItemToArray(list, item);
    cJSON* root = cJSON_CreateObject();
    // Adding an item hands it over to its parent, so the root now owns the whole tree. The result
    // has the form {"ITEM":[{"type":"yes","address":"..."}]}.
    cJSON_AddItemToObject(root, "ITEM", list);
    RaiseJson("OaAuthGet_ok", PrintAndDelete(root));
}

void CKvAdminManage::handleXMLAccSetOaAuth(const std::string& type, const gloox::Tag* organization) {
    std::string result;
    bool present = false;
    const std::string t = ChildText(organization, "type", &present);
    // Without a type element the text stays empty. It accompanies the error word as well as the ok
    // word.
    if (present) result = t == "0" ? "yes" : "no";
    Raise(Word(type, "OaAuthSet_error", "OaAuthSet_ok"), const_cast<char*>(result.c_str()));
}

// ---------------------------------------------------------------- saving
void CKvAdminManage::AddNoticeAccList(const AccNoticeMap& wanted) {
    {
        // Compares by member id alone. With 1 and 2 held and 2 and 3 wanted, 3 is queued for
        // addition and 1 for removal, while 2 is left as it is.
        std::lock_guard<std::mutex> g(m_lock);
        for (const auto& [id, account] : wanted)
            if (!m_notices.count(id)) m_pendingAdd[id] = account;
        for (const auto& [id, account] : m_notices)
            if (!wanted.count(id)) m_pendingDel[id] = account;
    }
    ContinueSave();
}

// Takes one step of a save: an addition while one is queued, then a removal, and with both queues
// empty the word "SaveNotice_ok". The replies to additions and removals call it again. An entry
// leaves its queue under the lock before it is sent, so that a quick reply on the session thread
// cannot pick the same one twice.
void CKvAdminManage::ContinueSave() {
    CAutoPtr<CAccNotice> add;
    std::string del;
    bool removing = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_pendingAdd.empty()) {
            add = m_pendingAdd.begin()->second;
            m_pendingAdd.erase(m_pendingAdd.begin());
        } else if (!m_pendingDel.empty()) {
            del = m_pendingDel.begin()->first;
            m_pendingDel.erase(m_pendingDel.begin());
            // The flag marks a removal, as the text alone could not tell an empty member id from
            // having nothing to do.
            removing = true;
        }
    }
    if (add)
        SendXMLAccAddNotice(add);
    else if (removing)
        SendXMLAccDelNotice(del);
    else
        Raise("SaveNotice_ok");
}

// ---------------------------------------------------------------- reads
AccNoticeMap CKvAdminManage::NoticeAccounts() {
    // Copying the map copies the pointers, not the accounts. The objects are shared with the
    // manager, so their name and JID must still be read and written under m_lock.
    std::lock_guard<std::mutex> g(m_lock);
    return m_notices;
}
LockUserMap CKvAdminManage::LockedUsers() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lockUsers;
}
UserInfoMap CKvAdminManage::GroupMembers() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_groupMembers;
}
UserInfoMap CKvAdminManage::SupMembers() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_supMembers;
}
std::string CKvAdminManage::GroupMembersText() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_groupMembersText;
}
std::string CKvAdminManage::SupMembersText() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_supMembersText;
}
std::string CKvAdminManage::GroupRange() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_groupRange;
}
std::string CKvAdminManage::GetGroupStatus() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_groupStatus;
}

std::string CKvAdminManage::GetAllNoticeAcc() { return MakeJson(NoticeAccounts()); }

std::string CKvAdminManage::MakeJson(AccNoticeMap accounts) {
    CAutoPtr<COADatabase> db = Store();
    cJSON* items = cJSON_CreateArray();
    for (const auto& [id, account] : accounts) {
        std::string jid, name;
        {
            std::lock_guard<std::mutex> g(m_lock);
            jid = account->jid;
            name = account->name;
        }
        if (jid.empty()) {
            // The store is queried without m_lock, so a slow read does not hold up the session
            // thread. Without a database, accounts whose JID is not yet filled in are left out.
            CAutoPtr<CMemberInfo> member = db ? db->selectMemberFistInfoWithMemberid(id) : CAutoPtr<CMemberInfo>();
            if (!member) continue;  // left out until its member is known
            jid = member->jid;
            name = member->name;
            std::lock_guard<std::mutex> g(m_lock);
            // Kept in the shared object, so the next JSON of this account needs no store query.
            account->jid = jid;
            account->name = name;
        }
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "memberid", account->memberId);
        JsonAddText(item, "jid", jid);
        JsonAddText(item, "name", name);
        JsonAddText(item, "range", account->range);
        cJSON_AddNumberToObject(item, "filenum", account->fileNum);
        cJSON_AddNumberToObject(item, "filesize", account->fileSize);
        cJSON_AddItemToArray(items, item);
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddItemToObject(root, "ITEM", items);
    cJSON_AddStringToObject(root, "STATE", "ok");
    return PrintAndDelete(root);
}

void CKvAdminManage::SortLockUsers(std::vector<CAutoPtr<CLockUser>>& users) {
    // Whole seconds on 64 bits; unreadable times last.
    std::stable_sort(users.begin(), users.end(), [](const CAutoPtr<CLockUser>& a, const CAutoPtr<CLockUser>& b) {
        const std::optional<int64_t> x = LockSeconds(a->lockTime), y = LockSeconds(b->lockTime);
        // A readable time sorts before an unreadable one, and two unreadable ones count as equal.
        // stable_sort needs this consistent order. With seconds 10, unreadable and 20, the result
        // is 20, 10, unreadable.
        if (!x || !y) return x.has_value() && !y.has_value();
        return *x > *y;
    });
}

std::string CKvAdminManage::MakeJson(LockUserMap users) {
    std::vector<CAutoPtr<CLockUser>> list;
    // The map yields the users in JID order, and the stable sort keeps that order among equal lock
    // times.
    for (const auto& [jid, user] : users) list.push_back(user);
    SortLockUsers(list);
    cJSON* items = cJSON_CreateArray();
    for (const CAutoPtr<CLockUser>& user : list) {
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "jid", user->jid);
        JsonAddText(item, "name", user->name);
        JsonAddText(item, "dept", user->department);
        JsonAddText(item, "time", user->lockTime);
        cJSON_AddItemToArray(items, item);
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddItemToObject(root, "ITEM", items);
    cJSON_AddStringToObject(root, "STATE", "ok");
    return PrintAndDelete(root);
}

void CKvAdminManage::FillFromStore(CUserInfo* user, COADatabase* db) {
    std::string id;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // A filled JID marks the user as looked up already. The lock is dropped for the store
        // query and taken again to write; an unknown member or a null database leaves the user
        // unchanged, so a later call tries again.
        if (!user->jid.empty()) return;
        id = user->memberId;
    }
    CAutoPtr<CMemberInfo> member = db ? db->selectMemberFistInfoWithMemberid(id) : CAutoPtr<CMemberInfo>();
    if (!member) return;
    std::lock_guard<std::mutex> g(m_lock);
    user->jid = member->jid;
    user->name = member->name;
}

std::string CKvAdminManage::GetGroupPriv() {
    cJSON* root = cJSON_CreateObject();
    // With this server setting at "0" the answer is {"range":""}, without the two lists, so the
    // page must not count on them.
    if (wirelink_getServerInfo("group_power_tag") == "0") {
        JsonAddText(root, "range", "");
        return PrintAndDelete(root);
    }
    CAutoPtr<COADatabase> db = Store();
    std::string range;
    UserInfoMap sup, members;
    {
        std::lock_guard<std::mutex> g(m_lock);
        range = m_groupRange;
        sup = m_supMembers;
        members = m_groupMembers;
    }
    auto item = [&](const CAutoPtr<CUserInfo>& user) {
        // Must come before the guard below, because FillFromStore locks m_lock itself.
        FillFromStore(user.get(), db.get());
        cJSON* o = cJSON_CreateObject();
        std::lock_guard<std::mutex> g(m_lock);
        JsonAddText(o, "memberid", user->memberId);
        JsonAddText(o, "jid", user->jid);
        JsonAddText(o, "name", user->name);
        return o;
    };
    JsonAddText(root, "range", range);
    cJSON* supList = cJSON_CreateArray();
    // At most one entry is given, the first in key order: with 34 and 12 held it is 12.
    if (!sup.empty()) cJSON_AddItemToArray(supList, item(sup.begin()->second));
    cJSON_AddItemToObject(root, "supgroup", supList);
    cJSON* part = cJSON_CreateArray();
    for (const auto& [id, user] : members) cJSON_AddItemToArray(part, item(user));
    cJSON_AddItemToObject(root, "partuser", part);
    return PrintAndDelete(root);
}
