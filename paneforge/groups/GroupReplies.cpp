// Answers on the group namespaces: sender and request checks, the dispatch,
// the error paths, the access rights and the nickname answer.
#include <gloox/tag.h>

#include "Deployment.h"
#include "GroupManage.h"
#include "TextHelpers.h"
#include "Wirelink.h"
#include "hook.h"
#include "globalization.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;

namespace {

// One lock for every group answer in the process.
SELF_TOOLKIT::CLockObj& ReplyLock() {
    // Built on first use, which C++ makes thread-safe, and shared by all CGroupManage objects.
    // m_pendingMembers has no mutex of its own and relies on this lock.
    static SELF_TOOLKIT::CLockObj lock;
    return lock;
}

// xmlns() comes first; when it is empty, the plain xmlns attribute is read. A null tag gives "",
// which matches no branch of the dispatch.
std::string NsOf(const gloox::Tag* tag) {
    if (!tag) return "";
    std::string ns = tag->xmlns();
    return ns.empty() ? tag->findAttribute("xmlns") : ns;
}

// Without a slash, find gives npos and the whole text is kept: "room/anna" becomes "room", "room"
// stays as it is.
std::string Bare(const std::string& jid) { return jid.substr(0, jid.find('/')); }

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// stay intact.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Hooks and main-callback commands take a char*. The pointer is good only while the string lives,
// so a temporary lasts just for the call it is passed to; a receiver must neither write through it
// nor keep it.
char* CText(const std::string& text) { return const_cast<char*>(text.c_str()); }

// Answers in these namespaces may come in several stanzas with one id, so their handlers, not
// RecvRespond, forget the request.
bool IsPaged(const std::string& ns) {
    return ns == groupsvc::kQueryInfo || ns == groupsvc::kQueryMember || ns == groupsvc::kFile;
}

// Errors that say the group is gone or the user is no member of it.
bool SaysGroupGone(const gloox::Tag* stanza) {
    const gloox::Tag* error = stanza->findChild("error");
    // Without an error element nothing proves the group gone, and the caller must not delete it.
    // Either a numeric code or a named condition is enough below.
    if (!error) return false;
    const std::string& code = error->findAttribute("code");
    if (code == "404" || code == "403" || code == "401" || code == "407") return true;
    for (const char* condition : {"item-not-found", "forbidden", "not-authorized", "registration-required"})
        if (error->findChild(condition)) return true;
    return false;
}

}  // namespace

// Decides whether a stanza may be handled at all. *isAnswer becomes true only when it matches
// something this client asked for, and *request is filled only on the last path, from m_awaited.
bool CGroupManage::AcceptSender(const gloox::Tag* stanza, const std::string& type, const std::string& ns,
                                Awaited* request, bool* isAnswer) {
    const std::string& from = stanza->findAttribute("from");
    *isAnswer = false;
    if (ns == groupsvc::kPhoto) {
        // Only the answer to an upload request of ours, from the server.
        *isAnswer = AcceptPhotoSender(stanza, type);
        return *isAnswer;
    }
    if (ns == groupsvc::kAccess) {
        // The console's requests and the service's answers: no id to match,
        // but only from the server itself, the group service or the own
        // account.
        if (from.empty()) return true;
        std::string own = GetOwnJid();
        // Falls back to the session's JID while none is stored. If both are empty the comparison
        // is skipped, so an empty own address matches nobody.
        if (own.empty()) own = wirelink_getJid();
        if (!own.empty() && Lower(Bare(from)) == Lower(Bare(own))) return true;
        return IsServerOwnAddress(from) || IsComponentAddress(from, "group");
    }
    std::string bare = Lower(Bare(from));
    std::string domain = Lower(GetGroupDomain());
    // While the group domain is unknown, no sender can be checked and everything that reaches this
    // point is refused.
    if (bare.empty() || domain.empty()) return false;
    if (bare != domain && !IsGroupJid(bare)) return false;
    // The server's own pushes have no request to match. They pass with *isAnswer false, so their
    // handlers get an empty id.
    if (type == "get" || type == "set") return true;
    if (type != "result" && type != "error") return false;
    std::lock_guard<std::mutex> g(m_awaitMutex);
    auto it = m_awaited.find(stanza->findAttribute("id"));
    // Id, namespace and address must all agree: a member query sent to one group is not answered
    // by another group that returns the same id. A mismatch leaves the entry in place, so the real
    // answer can still arrive.
    if (it == m_awaited.end() || it->second.ns != ns || it->second.to != bare) return false;
    *request = it->second;
    *isAnswer = true;
    return true;
}

// Erasing an unknown id does nothing, so the page handlers may also call this for pushes, whose id
// is empty.
void CGroupManage::ForgetAwaited(const std::string& id) {
    std::lock_guard<std::mutex> g(m_awaitMutex);
    m_awaited.erase(id);
}

// The mark sticks for the rest of the answer: if page 2 of 3 fails and page 3 is stored, the last
// page still finds writesOk false.
void CGroupManage::MarkWritesFailed(const std::string& id) {
    std::lock_guard<std::mutex> g(m_awaitMutex);
    auto it = m_awaited.find(id);
    if (it != m_awaited.end()) it->second.writesOk = false;
}

// An id that is not awaited, such as the empty one of a push, has no failure on record and counts
// as good; the caller's own page flag then decides alone.
bool CGroupManage::WritesOk(const std::string& id) {
    std::lock_guard<std::mutex> g(m_awaitMutex);
    auto it = m_awaited.find(id);
    return it == m_awaited.end() || it->second.writesOk;
}

// Returns 0 whether the stanza was handled or dropped. The reply lock is held to the end, so the
// handlers and their hooks run one stanza at a time.
int CGroupManage::RecvRespond(void* /*context*/, const gloox::Tag* stanza) {
    if (!stanza) return 0;
    CMyAutoLock lock(&ReplyLock());
    const gloox::Tag* query = stanza->findChild("query");
    if (!query) return 0;
    const std::string type = stanza->findAttribute("type");
    const std::string id = stanza->findAttribute("id");
    const std::string ns = NsOf(query);
    Awaited request;
    bool isAnswer = false;
    if (!AcceptSender(stanza, type, ns, &request, &isAnswer)) {
        SELF_TRACE(2, "group: %s %s from %s (id %s) dropped: not a sender or request of ours", type.c_str(),
                   ns.c_str(), stanza->findAttribute("from").c_str(), id.c_str());
        return 0;
    }
    if (type == "error") {
        // An error ends even a paged request. This must come before HandleError:
        // ContinueMemberChain(false) sends nothing while a member query is still awaited, so a
        // failed one left in the map would stop the chain.
        if (isAnswer) ForgetAwaited(id);
        HandleError(ns, stanza);
    } else {
        // Pages of one answer share its id: those are forgotten at the last.
        if (isAnswer && !IsPaged(ns)) ForgetAwaited(id);
        HandleAnswer(ns, isAnswer ? id : std::string(), stanza);
    }
    return 0;
}

// Picks the reaction by namespace. Errors in a namespace without a branch, such as kNotice, end
// here silently.
void CGroupManage::HandleError(const std::string& ns, const gloox::Tag* stanza) {
    const std::string from = Bare(stanza->findAttribute("from"));
    if (ns == groupsvc::kCreate) {
        const gloox::Tag* error = stanza->findChild("error");
        std::string code = error ? error->findAttribute("code") : "";
        if (code == "301") {
            // Creation does not go through handleGroupInfoError, so it switches groups off itself:
            // first the stored setting, then the hook for the whole module, then the one for the
            // creating window.
            wirelink_setServerInfo("mod_group", "no");
            hook_RunHookMsg("mod_group_priv", "update", CText("no"));
            hook_RunHookMsg(groupsvc::kCreate, "no_priv", nullptr);
        } else if (code == "804") {
            // Only the right to create groups is lost here; "mod_group" is left alone.
            wirelink_setServerInfo("group_power", "0");
            hook_RunHookMsg(groupsvc::kCreate, "no_create", nullptr);
        } else {
            // Success raises the same hook name and text, but with the new group as data. The null
            // pointer is what tells a failure apart.
            hook_RunHookMsg(groupsvc::kCreate, groupsvc::kCreate, nullptr);
        }
    } else if (ns == groupsvc::kUpdateInfo) {
        hook_RunHookMsg(groupsvc::kUpdateInfo, "error", nullptr);
    } else if (ns == groupsvc::kDestroy || ns == groupsvc::kExit || ns == groupsvc::kAdd || ns == groupsvc::kRemove) {
        handleGroupInfoError(stanza);
        // The window that asked ends its wait: "error" with the group's
        // address (an answer raises the same name with its own text). 301
        // says groups are off, which "mod_group_priv" tells.
        const gloox::Tag* error = stanza->findChild("error");
        if (!error || error->findAttribute("code") != "301") hook_RunHookMsg(ns.c_str(), "error", CText(from));
    } else if (ns == groupsvc::kDeptCreate || ns == groupsvc::kQueryInfo) {
        handleGroupInfoError(stanza);
    } else if (ns == groupsvc::kFileDelete) {
        handleGroupInfoError(stanza);
        hook_RunHookMsg(groupsvc::kFileDelete, "error", nullptr);
        // handleGroupFile raises this same signal after storing files, so listeners to the file
        // list are told although nothing was written.
        hook_RunHookMsg(groupsvc::kFile, "ok", CText(from));
    } else if (ns == groupsvc::kOtherDeptCreate) {
        // The main program copies the text for its box during the call.
        CGlobalization* g = m_globalization.load();
        // Until SetGlobalization has supplied a text source, the built-in zh_cn text is used. The
        // named string keeps the buffer alive during the call.
        std::string text =
            WideToUtf8(g ? g->CGroupManage_HandleError_1() : CLocalization_zh_cn().CGroupManage_HandleError_1());
        m_main.Call("showmsg", const_cast<char*>(text.c_str()), 0);
    } else if (ns == groupsvc::kQueryMember) {
        handleGroupInfoError(stanza);
        CAutoPtr<COADatabase> db = GetDatabase();
        if (!db) return;
        if (SaysGroupGone(stanza)) {
            // Read before the delete, because "delete_item" hands over the record itself, which
            // can't be fetched from the store afterwards.
            CAutoPtr<CGroupInfo> group = db->selectGroupWithGroupId(from);
            if (!group) return;
            db->deleteGroupInfo(from);
            db->deleteJyRecentlyMsg(from);
            m_main.Call("delete_item", group.get(), 1);
        } else {
            // A passing fault: the group stays, the chain moves on and the
            // next group list asks again.
            db->setGroupUpdateMemberStatus(from);
        }
        ContinueMemberChain(false);
    } else if (ns == groupsvc::kUpdateNick) {
        handleGroupInfoError(stanza);
        handleGroupUpdateNick("error", stanza);
    } else if (ns == groupsvc::kPhoto) {
        // Not reported: the upload is forgotten.
        std::lock_guard<std::mutex> g(m_photoMutex);
        m_photoUploads.erase(stanza->findAttribute("id"));
    }
}

// Handles results as well as the server's get and set pushes. The query child is used unchecked
// because RecvRespond has already turned away stanzas without one.
void CGroupManage::HandleAnswer(const std::string& ns, const std::string& id, const gloox::Tag* stanza) {
    const std::string from = Bare(stanza->findAttribute("from"));
    const gloox::Tag* query = stanza->findChild("query");
    if (ns == groupsvc::kCreate) {
        const gloox::Tag* info = query->findChild("group_info");
        if (!info) return;
        CAutoPtr<CGroupInfo> group = groupsvc::ReadGroupInfo(info, false);
        // The short form read above does not fill this field, while in group lists "no" marks a
        // removed group.
        group->use = "yes";
        if (CAutoPtr<COADatabase> db = GetDatabase()) {
            GroupInfoList list{group};
            // Stored before the hook runs, so a listener that reads the store finds the new group.
            db->insertGroupInfoList(list);
        }
        hook_RunHookMsg(groupsvc::kCreate, groupsvc::kCreate, group.get());
    } else if (ns == groupsvc::kQueryInfo) {
        handleGroupInfo(id, stanza);
    } else if (ns == groupsvc::kQueryMember) {
        handleGroupMember(id, stanza);
    } else if (ns == groupsvc::kUpdateInfo) {
        const gloox::Tag* info = query->findChild("group_info");
        if (!info) return;
        CAutoPtr<CGroupInfo> group(new CGroupInfo());
        // The id comes from the sender's address. The record holds just these fields and is passed
        // to listeners; this branch writes nothing to the store.
        group->groupID = from;
        group->name = info->findAttribute("NA");
        group->isPublic = info->findAttribute("ISPUBLIC");
        group->mood = info->findAttribute("MOOD");
        group->photo = info->findAttribute("p");
        hook_RunHookMsg(groupsvc::kUpdateInfo, groupsvc::kUpdateInfo, group.get());
    } else if (ns == groupsvc::kAdd || ns == groupsvc::kRemove) {
        // "0" tells success; HandleError raises the same hook name with the text "error" and the
        // group's address instead.
        hook_RunHookMsg(ns.c_str(), ns, CText("0"));
        // No member rows are edited here. The list is asked for again, and handleGroupMember
        // stores what comes back.
        UpdateGroupMember(from);
    } else if (ns == groupsvc::kDestroy) {
        // The store goes first, so whatever the main program or a listener reads back no longer
        // includes the group.
        ForgetGroup(from);
        m_main.Call("self_exit_group", CText(from), 0);
        hook_RunHookMsg(groupsvc::kDestroy, groupsvc::kDestroy, CText(from));
    } else if (ns == groupsvc::kExit) {
        ForgetGroup(from);
        // Unlike a dissolved group, a successful exit raises no hook; the main program alone is
        // told.
        m_main.Call("self_exit_group", CText(from), 0);
    } else if (ns == groupsvc::kFile) {
        handleGroupFile(id, stanza);
    } else if (ns == groupsvc::kFileDelete) {
        // Asks for the file list again; the kFile hook follows when that answer has been handled.
        UpdateGroupFile(from);
    } else if (ns == groupsvc::kAccess) {
        handleAccGroup(stanza);
    } else if (ns == groupsvc::kUpdateNick) {
        handleGroupUpdateNick("ok", stanza);
    } else if (ns == groupsvc::kDeptCreate || ns == groupsvc::kOtherDeptCreate) {
        handleDeptGroupInfo(stanza);
    } else if (ns == groupsvc::kPhoto) {
        handlePhotoAnswer(stanza->findAttribute("id"), stanza);
    }
    // The notice and public-group answers need nothing.
}

void CGroupManage::ForgetGroup(const std::string& groupId) {
    // The user left or dissolved it: no longer one of his groups, so a
    // restart must not list it from the store before the server's next list.
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db || groupId.empty()) return;
    db->deleteGroupInfo(groupId);
    db->deleteJyRecentlyMsg(groupId);
}

void CGroupManage::handleGroupInfoError(const gloox::Tag* stanza) {
    const gloox::Tag* error = stanza->findChild("error");
    if (!error) return;
    // Acts only on the change to "no": ten requests refused in a row with 301 raise one update,
    // not ten.
    if (error->findAttribute("code") == "301" && wirelink_getServerInfo("mod_group") != "no") {
        wirelink_setServerInfo("mod_group", "no");
        hook_RunHookMsg("mod_group_priv", "update", CText("no"));
    }
}

void CGroupManage::handleAccGroup(const gloox::Tag* stanza) {
    const gloox::Tag* query = stanza->findChild("query");
    const gloox::Tag* organization = query ? query->findChild("organization") : nullptr;
    if (!organization) return;
    if (NsOf(organization) == "organization:access:group_power") {
        if (const gloox::Tag* type = organization->findChild("type")) {
            std::string power = type->cdata();
            // Stored and announced on every such answer, even when the value is the same; the
            // status below is announced only when it differs.
            wirelink_setServerInfo("group_power", power);
            hook_RunHookMsg("mod_group_power", "update", CText(power));
        }
    }
    // Read whatever the namespace of the organization element, so one answer can carry both the
    // power and the status.
    if (const gloox::Tag* status = organization->findChild("status")) {
        std::string value = status->cdata();
        if (value != wirelink_getServerInfo("mod_group")) {
            wirelink_setServerInfo("mod_group", value);
            hook_RunHookMsg("mod_group_priv", "update", CText(value));
        }
    }
}

void CGroupManage::handleGroupUpdateNick(const std::string& result, const gloox::Tag* stanza) {
    const std::string from = stanza->findAttribute("from");
    const gloox::Tag* query = stanza->findChild("query");
    const gloox::Tag* nick = query ? query->findChild("nick") : nullptr;
    if (result == "ok" && nick) {
        // The row is keyed by the group's bare address.
        if (CAutoPtr<COADatabase> db = GetDatabase()) db->updateGroupNick(Bare(from), nick->cdata());
    }
    // Runs for errors and for answers without a nick too, so a waiting window hears the end either
    // way. It gets the sender's address as received, resource included, while the store row used
    // the bare one.
    hook_RunHookMsg("group_update_nick", result, CText(from));
}
