// The history window's notice and mail panes.
#include "HistoryNoticeMail.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "EMailManage.h"
#include "OADatabase.h"
#include "PageJson.h"
#include "TextHelpers.h"
#include "UserFolders.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;

namespace {

const char kNoticeRightKey[] = "notice_privilige_key";
// SelectMailContent refuses a stored message whose messagetype differs from this.
const char kMailType[] = "745819";
// With this open type SelectMailContent skips the remembered list, so the mail opens even if no
// list was loaded, and without neighbours.
const char kOpenFromMain[] = "OpenFromMain";
const char kWebMailPrefix[] = "https://mail.";

std::string EmptyList() { return PrintAndDelete(MakeMsgList(nullptr)); }

// Pages for a count: the division rounded up (0 for nothing).
int64_t PagesFor(int64_t count, int pageSize) {
    // A page size of 0 or less must stop here, before the division. For example, 28 entries at 14
    // a page make 2 pages, and 29 make 3.
    if (count <= 0 || pageSize <= 0) return 0;
    return count / pageSize + (count % pageSize ? 1 : 0);
}

// Both numbers go out as JSON text, not as JSON numbers.
std::string CountText(int64_t count, int64_t pages) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "count", std::to_string(count));
    JsonAddText(item, "pages", std::to_string(pages));
    return PrintAndDelete(MakeMsgList(item));
}

// A plain host name: letters, digits, "-" and ".", nothing else.
bool IsPlainHostName(const std::string& host) {
    // An empty host is refused too, so a mail id with nothing after its "@" yields no web address.
    if (host.empty()) return false;
    for (unsigned char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Resolves links and ".." parts to one absolute path, so that two folders can be compared as text.
// Gives an empty string when the path does not exist or is not a folder.
std::string RealFolder(const std::string& path) {
    if (path.empty()) return std::string();
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return std::string();
    std::string out = resolved;
    // realpath allocated this buffer with malloc, so it must go back through free.
    free(resolved);
    struct stat st;
    if (stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
    return out;
}

// Deletes the file at path when it lies inside one of roots; a missing or
// refused file is left as it is.
void DeleteConfinedFile(const std::string& path, const std::vector<std::string>& roots) {
    // unlink removes a symbolic link itself and not its target, which fits the check: that one
    // also judges a link by where it lies.
    if (!IsPathInsideFolders(path, roots)) return;
    if (unlink(path.c_str()) != 0)
        SELF_TRACE(1, "history mail: a file of a deleted mail could not be removed");
}

}  // namespace

// Resolves the parent folder but not the last name, then looks for that folder at or below one of
// the roots. With root /data/mail, the path /data/mail/../x.txt resolves to folder /data and is
// refused.
bool IsPathInsideFolders(const std::string& path, const std::vector<std::string>& roots) {
    // Only absolute paths are taken. A zero byte inside the string would make the C calls see a
    // shorter path than the one compared here.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
    const size_t slash = path.find_last_of('/');
    const std::string name = path.substr(slash + 1);
    // A path ending in "/" has an empty last name and names a folder, so it is refused like "."
    // and "..".
    if (name.empty() || name == "." || name == "..") return false;
    // For a file directly under "/" the text before the slash is empty, which RealFolder would
    // refuse, so the root is passed by name.
    const std::string folder = RealFolder(slash == 0 ? std::string("/") : path.substr(0, slash));
    if (folder.empty()) return false;
    struct stat st;
    // lstat looks at the entry itself without following a link. The entry must exist and must not
    // be a folder.
    if (lstat((folder + "/" + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    for (const std::string& root : roots) {
        std::string real = RealFolder(root);
        // A root that is missing or cannot be resolved matches nothing.
        if (real.empty()) continue;
        // Needs its own case, because adding "/" to this root below would give "//", which no
        // resolved folder starts with.
        if (real == "/") return true;
        // The added "/" keeps the match on whole folder names: root /data/mail accepts
        // /data/mail/2 but not /data/mailbox.
        if (folder == real || folder.compare(0, real.size() + 1, real + "/") == 0) return true;
    }
    return false;
}

CHistoryNoticeMail::CHistoryNoticeMail(HistoryNoticeMailLinks links) : m_links(std::move(links)) {}

// Each link may be unset. Without a store this gives an empty pointer, which the callers test
// before they do anything else.
CAutoPtr<COADatabase> CHistoryNoticeMail::Store() const {
    return m_links.store ? m_links.store() : CAutoPtr<COADatabase>();
}

void CHistoryNoticeMail::CallPage(const char* function, const std::string& text) const {
    if (m_links.callPage) m_links.callPage(function, text);
}

// Gives -1 when no main link is set.
int CHistoryNoticeMail::CallMain(const char* command, void* data, int n) const {
    return m_links.callMain ? m_links.callMain(command, data, n) : -1;
}

std::string CHistoryNoticeMail::ServerInfo(const std::string& key) const {
    return m_links.serverInfo ? m_links.serverInfo(key) : std::string();
}

// Puts the remembered list back to its default state. The lock is needed because SelectMailList
// and SelectMailContent work on the same list.
void CHistoryNoticeMail::Reset() {
    CMyAutoLock lock(&m_mailLock);
    m_mailList = MailList();
}

// ---- Notices -----------------------------------------------------------------------

std::string CHistoryNoticeMail::GetNoticeMessageTypes() {
    // The kinds list takes "no" for no right; "getNoticePriv" does not.
    const std::string right = ServerInfo(kNoticeRightKey);
    const bool mayAll = !right.empty() && right != "no";
    cJSON* root = cJSON_CreateObject();
    cJSON* list = cJSON_AddArrayToObject(root, "MSG");
    for (const char* kind : {"2", "0", "1"}) {
        // Without the right only kind "0" is offered: a right of "no" gives a list with the single
        // entry "0", a right of "1" gives "2", "0" and "1" in that order.
        if (!mayAll && std::string(kind) != "0") continue;
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "typeid", kind);
        cJSON_AddItemToArray(list, item);
    }
    return PrintAndDelete(root);
}

// Tests only whether a value is present, so even "no" or "0" gives "true".
std::string CHistoryNoticeMail::GetNoticeMod() {
    return ServerInfo("oa_norvik_broadcast").empty() ? "false" : "true";
}

std::string CHistoryNoticeMail::GetNoticePriv() {
    return ServerInfo(kNoticeRightKey).empty() ? "false" : "true";
}

std::string CHistoryNoticeMail::GetNoticeMessageCount(const std::string& start,
                                                      const std::string& end,
                                                      const std::string& kind,
                                                      const std::string& keyword) {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return std::string();
    const int pageSize = db->GetCountPerPageInHistory();
    const std::string own = m_links.ownJid ? m_links.ownJid() : std::string();
    const int count = db->SelectNoticeMsgCountWithStatus(start, end, kind, keyword, own);
    // Count and page number must come from the same filters as GetNoticeMessageRecords uses, or
    // the page would offer pages with no entries. With 45 notices at 20 a page the reply says 3
    // pages.
    return CountText(count, PagesFor(count, pageSize));
}

std::string CHistoryNoticeMail::GetNoticeMessageRecords(const std::string& start,
                                                        const std::string& end,
                                                        const std::string& kind,
                                                        const std::string& keyword, int page) {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return std::string();
    const std::string own = m_links.ownJid ? m_links.ownJid() : std::string();
    OaMsgList list;
    // A failed query and an empty result both answer with an empty list, while a missing store
    // answers with an empty string.
    if (db->SelectNoticeMsgWithStatus(list, start, end, kind, keyword, page, own) != 0 ||
        list.empty())
        return EmptyList();
    // Read once before the loop, so that all rows are shortened against the same moment even if
    // midnight passes meanwhile.
    const std::string now = GetNowTimeString();
    cJSON* body = cJSON_CreateArray();
    for (const CAutoPtr<COaMsg>& m : list) {
        cJSON* o = cJSON_CreateObject();
        JsonAddText(o, "itemid", m->messageid);
        JsonAddText(o, "content", m->content);
        JsonAddText(o, "datetime", ShortenSameDayTime(m->createtime, now));
        JsonAddText(o, "messagetype", m->messagetype);
        JsonAddText(o, "timestamp", m->timestamp);
        JsonAddText(o, "fromname", m->sendname);
        JsonAddText(o, "unreadmsg", m->status);
        JsonAddText(o, "fromjid", m->sendmemberid);
        JsonAddText(o, "messagelink", m->messagelink);
        JsonAddText(o, "ranges", m->ext2);
        cJSON_AddItemToArray(body, o);
    }
    cJSON* item = cJSON_CreateObject();
    cJSON_AddItemToObject(item, "body", body);
    return PrintAndDelete(MakeMsgList(item));
}

void CHistoryNoticeMail::ShowNoticeInfo(const std::string& noticeId) {
    // CallMain takes a writable pointer, so the id is copied into a local string. The pointer is
    // valid only during the call, and the length is not passed: the receiver has to rely on the
    // closing zero. The three methods below work the same way.
    std::string id = noticeId;
    CallMain("show_notice_wnd", id.data(), 0);
}

void CHistoryNoticeMail::CancelNotice(const std::string& noticeId) {
    std::string id = noticeId;
    CallMain("cancel_notice", id.data(), 0);
}

void CHistoryNoticeMail::DeleteDraftNotice(const std::string& noticeId) {
    std::string id = noticeId;
    CallMain("delete_draft_notice", id.data(), 0);
}

void CHistoryNoticeMail::EditDraftNotice(const std::string& noticeId) {
    std::string id = noticeId;
    CallMain("edit_draft_notice_wnd", id.data(), 0);
}

// ---- Mail --------------------------------------------------------------------------

std::string CHistoryNoticeMail::SelectMailAccount() {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return std::string();
    MailSetList accounts;
    // With no accounts the page still gets an object whose "MSG" is an empty array.
    db->SelectMailSet(accounts, true);
    cJSON* root = cJSON_CreateObject();
    cJSON* list = cJSON_AddArrayToObject(root, "MSG");
    for (const MailSet& a : accounts) {
        cJSON* o = cJSON_CreateObject();
        JsonAddText(o, "mailAccountID", a.id);
        JsonAddText(o, "email", a.user_name);
        JsonAddText(o, "alias", a.alias);
        cJSON_AddItemToArray(list, o);
    }
    return PrintAndDelete(root);
}

// Sends one page of mails to the page and then remembers which mail stands at which position under
// these filters. SelectMailContent later finds the previous and next mail from that memory, so it
// can only open a mail from the last list loaded here, unless it is opened from the main window.
void CHistoryNoticeMail::SelectMailList(const std::string& account, const std::string& sender,
                                        const std::string& after, const std::string& before,
                                        const std::string& keyword, int page) {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    // Taken before the query, so tickets follow the order in which lists were asked for and not
    // the order in which they finish.
    const uint64_t ticket = ++m_nextTicket;
    if (page < 1) page = 1;  // the store shows the first page then
    std::vector<CAutoPtr<COaMsg>> mails;
    db->SelectMailList(mails, account, sender, after, before, keyword, page);

    PageJsonWriter out(512 + mails.size() * 400);
    out.BeginObject();
    out.Key("MSG");
    out.BeginArray();
    std::vector<std::string> ids;
    ids.reserve(mails.size());
    // The ids are gathered first so that one query can tell which mails have attachments, instead
    // of one query for each mail. The same ids are remembered at the end.
    for (const CAutoPtr<COaMsg>& m : mails) ids.push_back(m->messageid);
    std::set<std::string> withAttachments;
    db->SelectMailsWithAttachments(ids, withAttachments);
    for (const CAutoPtr<COaMsg>& m : mails) {
        out.BeginObject();
        out.Text("mailId", m->messageid);
        out.Text("mailAccountID", m->ext2);
        out.Text("senderID", m->sendmemberid);
        out.Text("name", m->sendname);
        out.Text("mailTitle", m->content);
        out.Text("mailSummary", "");
        out.Text("mailDate", m->createtime);
        out.Text("readed", m->status);
        out.Text("hasAttachment", withAttachments.count(m->messageid) ? "1" : "0");
        out.EndObject();
    }
    out.EndArray();
    out.EndObject();
    CallPage("JyMailObj_setMailListInfo", out.Result());

    // A list that found nothing leaves previous and next as they were.
    if (ids.empty()) return;
    CMyAutoLock lock(&m_mailLock);
    // If list 5 finishes after list 6, its positions are dropped here, because they belong to
    // filters no longer asked for last. Its mails were already sent to the page above.
    if (m_mailList.valid && m_mailList.ticket > ticket) return;  // a newer list came first
    // Starts afresh even when the filters are unchanged: after page 1 and then page 2, only the
    // positions of page 2 are known. NeighbourOf and MailPosition fill the gaps from the store.
    m_mailList = MailList();
    m_mailList.valid = true;
    m_mailList.ticket = ticket;
    m_mailList.pageSize = db->GetCountPerPageInHistory();
    // A page size of 0 would make every page start at position 0. SelectMailListCount falls back
    // to the same 14, and the two must agree.
    if (m_mailList.pageSize < 1) m_mailList.pageSize = 14;
    m_mailList.account = account;
    m_mailList.sender = sender;
    m_mailList.after = after;
    m_mailList.before = before;
    m_mailList.keyword = keyword;
    // Positions count from 0 over the whole list: page 3 at 14 a page starts at 28. The cast comes
    // before the multiplication so that a large page number does not overflow an int.
    Remember(static_cast<int64_t>(page - 1) * m_mailList.pageSize, ids);
}

// Call with m_mailLock held. Fills two maps, position to id and id to position. The ids a, b, a
// from position 28 give entries for 28, 29 and 30, while a is looked up at 28.
void CHistoryNoticeMail::Remember(int64_t first, const std::vector<std::string>& ids) {
    MailList& l = m_mailList;
    for (size_t i = 0; i < ids.size(); ++i) {
        const int64_t position = first + static_cast<int64_t>(i);
        l.ids[position] = ids[i];
        auto found = l.positions.find(ids[i]);
        // A repeated id keeps its first position.
        if (found == l.positions.end()) l.positions.emplace(ids[i], position);
        else if (position < found->second) found->second = position;
    }
}

// Call with m_mailLock held. Higher positions are older mails, so older means one step up and
// position 0 has no newer neighbour. An empty string means there is none.
std::string CHistoryNoticeMail::NeighbourOf(COADatabase* db, const std::string& mailId, int64_t position,
                                            bool older) {
    MailList& l = m_mailList;
    if (!l.valid || (!older && position <= 0)) return std::string();
    const int64_t wanted = older ? position + 1 : position - 1;
    auto found = l.ids.find(wanted);
    if (found != l.ids.end()) return found->second;
    // Once the whole list has been read, a position missing from the map lies past its end, so the
    // store need not be asked.
    if (l.complete) return std::string();
    std::string id = db->SelectMailListNeighbour(mailId, older, l.account, l.sender, l.after, l.before, l.keyword);
    // Kept so that when the user steps on to this mail, MailPosition finds it at once and does not
    // have to read the whole list.
    if (!id.empty()) Remember(wanted, {id});
    return id;
}

// Call with m_mailLock held. Gives -1 when no list is remembered or the mail is not in it.
int64_t CHistoryNoticeMail::MailPosition(COADatabase* db, const std::string& mailId) {
    MailList& l = m_mailList;
    if (!l.valid) return -1;
    auto found = l.positions.find(mailId);
    if (found != l.positions.end()) return found->second;
    if (l.complete) return -1;
    // Not on a page read so far: read the whole list's ids once.
    std::vector<std::string> all;
    db->SelectMailListIds(all, l.account, l.sender, l.after, l.before, l.keyword, 0);
    // Both maps are emptied first, since mail may have arrived or gone since the pages were read.
    // Old positions mixed with the new ones would point at the wrong neighbours.
    l.ids.clear();
    l.positions.clear();
    Remember(0, all);
    // Set even when the mail turns out not to be in the list, so a further unknown id gets -1
    // without another full read.
    l.complete = true;
    found = l.positions.find(mailId);
    return found == l.positions.end() ? -1 : found->second;
}

void CHistoryNoticeMail::SelectMailListCount(const std::string& account, const std::string& sender,
                                             const std::string& after, const std::string& before,
                                             const std::string& keyword) {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    const int count = db->SelectMailListCount(account, sender, after, before, keyword);
    int pageSize = db->GetCountPerPageInHistory();
    if (pageSize < 1) pageSize = 14;
    // An empty list still has its one (empty) page.
    const int64_t pages = count <= 0 ? 1 : PagesFor(count, pageSize);
    CallPage("JyMailObj_setMailListCount", CountText(count < 0 ? 0 : count, pages));
}

void CHistoryNoticeMail::SelectMailContacts(const std::string& account) {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    OaMsgList contacts;
    db->SelectContactByMailSet(contacts, account);
    cJSON* root = cJSON_CreateObject();
    cJSON* list = cJSON_AddArrayToObject(root, "MSG");
    for (const CAutoPtr<COaMsg>& c : contacts) {
        std::string name = c->sendname;
        // Where the stored name is just the address again, a name is asked for from the address
        // instead.
        if (name == c->sendmemberid) name = CEMailInfoManage::GetMailName(c->sendmemberid);
        cJSON* o = cJSON_CreateObject();
        JsonAddText(o, "mailAccountID", account);
        JsonAddText(o, "name", name);
        JsonAddText(o, "email", c->sendmemberid);
        JsonAddText(o, "photo", "");
        cJSON_AddItemToArray(list, o);
    }
    CallPage("JyMailObj_setAllMailContacts", PrintAndDelete(root));
}

// Looks up the neighbours, reads the mail, sends it to the page and marks it as read, in that
// order. When the mail is not in the remembered list, is missing or is of another type, it returns
// without calling the page and the mail keeps its status.
void CHistoryNoticeMail::SelectMailContent(const std::string& mailId, const std::string& openType) {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    // The page gets "0" where there is no neighbour, and also for both when the mail is opened
    // from the main window.
    std::string previous = "0", next = "0";
    if (openType != kOpenFromMain) {
        // Held across all three calls, because they read and extend the same list and a new list
        // in between would make the position wrong. It is released before the mail itself is read.
        CMyAutoLock lock(&m_mailLock);
        const int64_t position = MailPosition(db.get(), mailId);
        if (position < 0) return;  // not in the last list
        previous = NeighbourOf(db.get(), mailId, position, false);
        next = NeighbourOf(db.get(), mailId, position, true);
        if (previous.empty()) previous = "0";
        if (next.empty()) next = "0";
    }
    CAutoPtr<COaMsg> mail = db->GetMsgById(mailId, false);
    if (!mail || mail->messageid.empty() || mail->messagetype != kMailType) return;

    // ext2 holds the id of the account the mail belongs to; SelectMailList sends the same field as
    // "mailAccountID".
    const MailSet account = db->SelectMailSetById(mail->ext2);
    EmailAttachmentList attachments;
    db->SelectMailAttachmentByMailId(attachments, mail->messageid);
    cJSON* o = cJSON_CreateObject();
    JsonAddText(o, "mailOpenType", openType);
    JsonAddText(o, "mailID", mailId);
    JsonAddText(o, "senderName", mail->sendname);
    JsonAddText(o, "senderEmail", mail->sendmemberid);
    JsonAddText(o, "receiverName", account.alias.empty() ? account.user_name : account.alias);
    JsonAddText(o, "receiverEmail", mail->ext3);
    JsonAddText(o, "mailDate", mail->createtime);
    JsonAddText(o, "mailLink", "");
    JsonAddText(o, "prevMailid", previous);
    JsonAddText(o, "nextMailid", next);
    JsonAddText(o, "hasAttachment", attachments.empty() ? "0" : "1");
    JsonAddText(o, "mailTitle", mail->content);
    // messagelink goes out as the content, and DeleteMail treats the same field as the path of a
    // file to remove.
    JsonAddText(o, "mailContent", mail->messagelink);
    cJSON* list = cJSON_AddArrayToObject(o, "MailAttachmentList");
    for (const CEmailAttachment& a : attachments) {
        cJSON* att = cJSON_CreateObject();
        JsonAddText(att, "attName", a.name);
        JsonAddText(att, "attSize", a.size);
        JsonAddText(att, "attLink", a.path);
        cJSON_AddItemToArray(list, att);
    }
    CallPage("JyMailObj_setMailContent", PrintAndDelete(MakeMsgObject(o)));
    SetMailAsRead(mailId);
}

void CHistoryNoticeMail::SetMailAsRead(const std::string& mailId) {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    db->SetOaMsgMyRead(mailId);
}

// Collects the folders DeleteMail may remove files from: the mail folder and, when the user has
// set one, the attachment folder. With neither, no file is deleted.
std::vector<std::string> CHistoryNoticeMail::MailFileRoots(COADatabase* db) const {
    std::vector<std::string> roots;
    const std::string mailDir = GetMailDir();
    if (!mailDir.empty()) roots.push_back(mailDir);
    std::string attachments;
    if (db && db->SelectUserSetValueWithKey("attachment_path_val", attachments) == 0 &&
        !attachments.empty()) {
        // The setting may hold backslashes, which realpath would take as part of a name and not as
        // separators.
        ReplaceString(attachments, "\\", "/", false);
        roots.push_back(attachments);
    }
    return roots;
}

// The reply to the page is "-1" only when deleting the mail's row fails. A mail that does not
// exist is reported as "0", and so is one whose files could not be removed.
void CHistoryNoticeMail::DeleteMail(const std::string& mailId, bool deleteFiles) {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return;
    std::string result = "0";
    CAutoPtr<COaMsg> mail = db->GetMsgById(mailId, false);
    if (mail && !mail->messageid.empty()) {
        // Files go only from the user's mail folders; rows go in every case.
        const std::vector<std::string> roots = MailFileRoots(db.get());
        if (deleteFiles) {
            // The paths must be read before the attachment rows are deleted below, since they are
            // kept only in those rows as far as this method can reach them.
            EmailAttachmentList attachments;
            db->SelectMailAttachmentByMailId(attachments, mail->messageid);
            for (const CEmailAttachment& a : attachments) DeleteConfinedFile(a.path, roots);
            db->DeleteMailAttachmentByMailId(mailId, EmailAttachmentAll);
        } else {
            // The attachment files stay on disk here; only their rows are changed.
            db->DeleteMailAttachmentByMailId(mailId, EmailAttachmentHidden);
        }
        // Goes in both cases, whatever deleteFiles says, but under the same folder check as the
        // attachments.
        DeleteConfinedFile(mail->messagelink, roots);
        // The real delete, not the soft one.
        if (db->deleteMailMsg(mailId, true) != 0) result = "-1";
    }
    cJSON* o = cJSON_CreateObject();
    JsonAddText(o, "result", result);
    CallPage("JyMailObj_setDeleteMailResult", PrintAndDelete(MakeMsgObject(o)));
}

void CHistoryNoticeMail::OpenMailContent(const std::string& mailId, const std::string& account,
                                         const std::string& sender) {
    cJSON* o = cJSON_CreateObject();
    JsonAddText(o, "mailAccountID", account);
    JsonAddText(o, "senderID", sender);
    JsonAddText(o, "mailID", mailId);
    // The page is told which mail to open before the window is shown.
    CallPage("JyMailObj_openMailForMain", PrintAndDelete(MakeMsgObject(o)));
    if (m_links.showWindow) m_links.showWindow();
}

std::string CHistoryNoticeMail::WebMailAddress(const std::string& mailId) {
    const size_t first = mailId.find('_');
    const size_t last = mailId.rfind('_');
    if (first == std::string::npos) return std::string();
    // At most "last" characters after the first "_" (the count is the
    // position of the last "_"), then cut before that part's own last "_".
    std::string part = mailId.substr(first + 1, last);
    const size_t cut = part.rfind('_');
    if (cut != std::string::npos) part.resize(cut);
    // The last "@" counts, and a part without one is taken as the domain as a whole.
    const size_t at = part.rfind('@');
    const std::string domain = at == std::string::npos ? part : part.substr(at + 1);
    // A slash, colon or space in the domain gives an empty result, so an id can add only a host
    // name to the prefix and no port or path.
    if (!IsPlainHostName(domain)) return std::string();
    return kWebMailPrefix + domain;
}

void CHistoryNoticeMail::OpenMailFirstPage(const std::string& mailId) {
    const std::string address = WebMailAddress(mailId);
    if (address.empty()) return;
    // This command gets wide characters, unlike the notice commands above, which get bytes. The
    // pointer is again valid only during the call.
    std::wstring wide = Utf8ToWide(address);
    CallMain("openMailFirstPage", wide.data(), 0);
}
