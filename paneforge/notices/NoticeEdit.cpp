// The notice window's work off the page thread: the notice document,
// saving and sending, drafts, attachment transfers, opening local files and
// transfer results.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "ConfigFile.h"
#include "Deployment.h"
#include "HtmlCleaner.h"
#include "NoticeWnd.h"
#include "NoticeWndManage.h"
#include "PageJson.h"
#include "SafeFileName.h"
#include "TextHelpers.h"
#include "globalization.h"
#include "UserFolders.h"
#include "WindowHelpers.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

// DoSaveNotice puts this before the notice id to form the transfer key. TransferResult tells the
// body's upload from an attachment's by it.
const char kBodyKeyPrefix[] = "bodyid_";

// A text shorter than the prefix compares as unequal, so no length check is needed; an empty
// prefix matches any text.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Fields are copied one by one, so a field added to NoticeMsg is lost on saving unless it is added
// here too. The lists hold smart pointers, so both notices share the range and file objects;
// FillFromPage puts in new entries instead of changing shared ones.
CAutoPtr<NoticeMsg> CopyNotice(const NoticeMsg& from) {
    CAutoPtr<NoticeMsg> to = new NoticeMsg();
    to->id = from.id;
    to->title = from.title;
    to->body = from.body;
    to->bodysize = from.bodysize;
    to->sendjid = from.sendjid;
    to->sendname = from.sendname;
    to->time = from.time;
    to->use = from.use;
    to->link = from.link;
    to->downstate = from.downstate;
    to->notify = from.notify;
    to->rangelist = from.rangelist;
    to->filelist = from.filelist;
    return to;
}

// The text of a file up to its first NUL byte; "" when it cannot be read.
std::string ReadBodyFile(const std::string& path) {
    if (path.empty()) return std::string();
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    std::string out;
    char block[4095];
    // The last, short block makes read fail although bytes arrived, hence the test of gcount. A
    // file of 5000 bytes comes as 4095 and then 905.
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        out.append(block, static_cast<size_t>(in.gcount()));
        const size_t nul = out.find('\0');
        if (nul != std::string::npos) {
            out.resize(nul);
            break;
        }
    }
    return out;
}

// Writes a new file (never through a link, never over another file).
bool WriteNewFile(const std::string& path, const std::string& data) {
    // An empty path is how FillFromPage passes on that there is no folder; it counts as a failed
    // write.
    if (path.empty()) return false;
    const int fd = CreateFileExclusive(path);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        // The file is left as far as it was written; false tells the caller not to point a notice
        // at it.
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return close(fd) == 0;
}

// Resolves links and dots to the path really meant. It needs an existing file, so an empty result
// also stands for a missing one.
std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    if (path.empty() || !realpath(path.c_str(), buf)) return std::string();
    return buf;
}

bool IsDesktopEntryOrProgram(const std::string& path) {
    struct stat st;
    // Folders usually carry execute bits too, so anything but a regular file is sorted out before
    // the bits are tested. stat follows links, so a link to a program is judged by the program.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if ((st.st_mode & 0111) != 0) return true;
    const std::string suffix = ".desktop";
    return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "a/b/c" -> "a/b"; "/c" -> "/"; "a\b\c" -> "a\b".
std::string ContainingFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash != 0) return path.substr(0, slash);
    if (slash == 0) return "/";
    // Backslashes are looked at only when the path has no forward slash. A bare name has no folder
    // and gives an empty string.
    const size_t back = path.find_last_of('\\');
    return back == std::string::npos ? std::string() : path.substr(0, back);
}

// The array still belongs to root and must not be freed on its own. A failed parse, a missing ITEM
// and an ITEM of another type all give null, which callers treat as an empty list.
cJSON* ItemArray(cJSON* root) {
    cJSON* item = root ? cJSON_GetObjectItem(root, "ITEM") : nullptr;
    return cJSON_IsArray(item) ? item : nullptr;
}

std::string Text(cJSON* object, const char* key) {
    // A missing key and a value that is no string both read as empty text, so a numeric id gives
    // "".
    const char* s = cJSON_GetStringValue(cJSON_GetObjectItem(object, key));
    return s ? s : "";
}

}  // namespace

// Each known request pairs one query with the page function that takes its answer. The id matters
// to getDept and getAllDept alone.
void CNoticeWnd::DoDirectory(const std::string& op, const std::string& id) {
    if (!m_pNoticeManage) return;
    char* json = nullptr;
    const char* function = nullptr;
    if (op == "getAllAccount") json = m_pNoticeManage->GetAllAccount(), function = "getAllAccountResult";
    else if (op == "getDept") json = m_pNoticeManage->GetNextDept(id), function = "getDeptResult";
    else if (op == "getMyUnit") json = m_pNoticeManage->GetMyUnit(), function = "getMyUnitResult";
    else if (op == "getMyDept") json = m_pNoticeManage->GetMyDept(), function = "getMyDeptResult";
    else if (op == "getAllDept") json = m_pNoticeManage->GetUnitNextAllDept(id), function = "getAllDeptResult";
    else if (op == "GetMyMainUnit") json = m_pNoticeManage->GetMyMainUnit(), function = "GetMyMainUnitResult";
    // An unknown request and a query without an answer end here, and the page gets no call.
    if (!json) return;
    PostResult(function, json);
    // The queries return a C string that this method owns and must free once it has been posted.
    free(json);
}

// ---------------------------------------------------------------- documents

std::string CNoticeWnd::NoticeDocument(const std::string& mode) {
    COADatabase* rawDb = m_pNoticeManage ? m_pNoticeManage->GetDb() : nullptr;
    CAutoPtr<COADatabase> db(rawDb);
    // Without a manager the document is still built, with these fallback values.
    const std::string online = m_pManage ? m_pManage->GetOnline() : std::string("3");
    const int fileNumber = m_pNoticeManage ? m_pNoticeManage->GetFileNumber() : 5;
    const std::string acc = m_pNoticeManage ? m_pNoticeManage->GetNoticeAcc() : std::string();

    cJSON* root = cJSON_CreateObject();
    cJSON* items = cJSON_AddArrayToObject(root, "ITEM");
    cJSON* o = cJSON_CreateObject();
    if (mode == "create") {
        CAutoPtr<CSelfInfo> me = db ? db->selectMyMainInfo() : CAutoPtr<CSelfInfo>();
        JsonAddText(o, "id", "");
        JsonAddText(o, "sendname", me ? me->name : "");
        JsonAddText(o, "sendid", me ? me->jid : "");
        for (const char* key : {"title", "body", "bodysize", "time"}) JsonAddText(o, key, "");
        cJSON* rang = cJSON_AddArrayToObject(o, "rang");
        // A new notice starts with one range entry, taken from the user's own record. Without that
        // record the range is empty and so are the sender fields.
        if (me) {
            cJSON* unit = cJSON_CreateObject();
            JsonAddText(unit, "type", "Account");
            JsonAddText(unit, "id", me->orgAccountid);
            JsonAddText(unit, "name", me->orgAccountname);
            cJSON_AddItemToArray(rang, unit);
        }
        cJSON_AddArrayToObject(o, "file");
    } else {
        std::string key;
        CAutoPtr<NoticeMsg> notice;
        {
            // The key is copied under the lock and the database asked after it is released,
            // because Rekey can change m_strKey when a notice is saved.
            std::lock_guard<std::mutex> g(m_lock);
            key = m_strKey;
        }
        if (db) {
            // The flag true selects the drafts, where DoSaveDraft stores. Editing a draft looks
            // nowhere else; the other modes try the notices first and then the drafts.
            if (mode == "editdraft") {
                notice = db->SelectNoticeInfo(key, true);
            } else {
                notice = db->SelectNoticeInfo(key, false);
                if (!notice) notice = db->SelectNoticeInfo(key, true);
            }
        }
        if (!notice) {
            // The entry is not attached to root yet, so both need freeing. The empty result makes
            // DoLoadComplete post nothing.
            cJSON_Delete(o);
            cJSON_Delete(root);
            return std::string();
        }
        // The text comes from the file that link names. The body field is something else:
        // TransferResult puts the server's id of the uploaded text there.
        std::string body = ReadBodyFile(notice->link);
        {
            // The page that shows or edits it holds our entry: another
            // user's HTML, or a sent copy that came back from the server,
            // must not become script there.
            HtmlCleanOptions options;
            // Pictures from the program's data and from the download folder stay visible in the
            // cleaned text.
            options.pictureFolders.push_back(WideToUtf8(GetAppDataRoot()));
            if (m_pManage && !m_pManage->GetPath().empty()) options.pictureFolders.push_back(m_pManage->GetPath());
            body = CleanHtml(body, options);
        }
        JsonAddText(o, "body", body);
        JsonAddText(o, "id", notice->id);
        JsonAddText(o, "sendname", notice->sendname);
        JsonAddText(o, "sendid", notice->sendjid);
        JsonAddText(o, "title", notice->title);
        JsonAddText(o, "bodysize", notice->bodysize);
        JsonAddText(o, "time", notice->time);
        cJSON* rang = cJSON_AddArrayToObject(o, "rang");
        const std::string domain = GetUserDomain();
        for (auto& r : notice->rangelist) {
            if (!r) continue;
            cJSON* e = nullptr;
            if (r->type == "Staff") {
                const std::string jid = r->id.find('@') == std::string::npos ? r->id + "@" + domain : r->id;
                CAutoPtr<CMemberInfo> m = db->selectMemberFistInfoWithJid(jid);
                // Names are looked up afresh, and a recipient the directory no longer knows is
                // left out of the page's list.
                if (!m || m->jid.empty()) continue;
                e = cJSON_CreateObject();
                JsonAddText(e, "type", r->type);
                JsonAddText(e, "id", jid);
                JsonAddText(e, "name", m->name);
                JsonAddText(e, "path", "");
            } else {
                CAutoPtr<CUnitAndDepartment> n = db->selectUnitAndDepartmentInfo(r->id);
                if (!n || n->itemID.empty()) continue;
                e = cJSON_CreateObject();
                JsonAddText(e, "type", r->type);
                JsonAddText(e, "id", r->id);
                JsonAddText(e, "name", n->name);
                JsonAddText(e, "path", n->path);
            }
            JsonAddText(e, "parentpath", r->parentpath);
            cJSON_AddItemToArray(rang, e);
        }
        cJSON* files = cJSON_AddArrayToObject(o, "file");
        for (auto& f : notice->filelist) {
            if (!f) continue;
            const bool present = !f->path.empty() && IsFileExistA(f->path);
            // A file still on disk is recorded first, so that MayOpen agrees when the page asks to
            // open it. For a missing file the page gets an empty path.
            if (present) Record(f->path);
            cJSON* e = cJSON_CreateObject();
            JsonAddText(e, "id", f->id);
            JsonAddText(e, "name", f->name);
            JsonAddText(e, "size", f->size);
            JsonAddText(e, "path", present ? f->path : "");
            cJSON_AddItemToArray(files, e);
        }
        // The notice becomes current once its document is complete. A new notice does not reach
        // this point and leaves m_pNotice as it is.
        std::lock_guard<std::mutex> g(m_lock);
        m_pNotice = notice;
    }
    cJSON_AddNumberToObject(o, "fileNumber", fileNumber);
    JsonAddText(o, "unserOnline", online);
    JsonAddText(o, "noticeAcc", acc);
    // From here root owns the entry, and PrintAndDelete frees both together.
    cJSON_AddItemToArray(items, o);
    // "editdraft" is reported to the page as "edit".
    JsonAddText(root, "STATE", mode == "create" ? "create" : mode == "show" ? "show" : "edit");
    return PrintAndDelete(root);
}

void CNoticeWnd::DoLoadComplete() {
    const std::string mode = GetMode();
    const std::string json = NoticeDocument(mode);
    if (json.empty()) return;
    const char* title = mode == "create" ? "notice_send" : mode == "show" ? "notice_name" : "notice_edit";
    if (m_hWnd) SetWindowTextW(m_hWnd, AnsiToWide(GetPromptText(title)).c_str());
    PostResult("loadCompleteResult", json);
}

// ---------------------------------------------------------------- saving

bool CNoticeWnd::FillFromPage(NoticeMsg& notice, const NoticePageFields& fields, std::string* freshName) {
    notice.title = fields.title;
    notice.bodysize = fields.bodysize;
    // Each save gets a new file name, so an earlier content file is not written over. The name is
    // handed back even when writing fails, because DoSaveDraft builds its link from it.
    const std::string name = MakeUniqueId("");
    *freshName = name;
    const std::string content = GetNoticeDir("content");
    const std::string draft = GetNoticeDir("draft");
    const std::string contentPath = content.empty() ? std::string() : JoinFileName(content, name);
    const bool written = WriteNewFile(contentPath, fields.body);
    // When the write fails, link keeps the value the notice came with, and the method returns
    // false at its end.
    if (written) notice.link = contentPath;
    // The page's draft form goes under the same name into the draft folder. Its outcome does not
    // enter the return value, which speaks for the content file.
    if (!draft.empty()) WriteNewFile(JoinFileName(draft, name), fields.draft);

    COADatabase* rawDb = m_pNoticeManage ? m_pNoticeManage->GetDb() : nullptr;
    CAutoPtr<COADatabase> db(rawDb);
    CAutoPtr<CSelfInfo> me = db ? db->selectMyMainInfo() : CAutoPtr<CSelfInfo>();
    notice.sendjid = me ? me->jid : "";
    notice.sendname = me ? me->name : "";

    // The notice may be a copy of an older one, so the page's list replaces the old entries
    // instead of adding to them. Text that does not parse leaves the list empty.
    notice.rangelist.clear();
    cJSON* range = cJSON_Parse(fields.range.c_str());
    if (cJSON* items = ItemArray(range)) {
        std::set<std::string> seen;
        cJSON* e;
        cJSON_ArrayForEach(e, items) {
            const std::string id = Text(e, "id");
            // Ids 5, 7, 5 give two entries. Entries without an id all read as "", so the first of
            // them is kept.
            if (!seen.insert(id).second) continue;  // a repeated id keeps the first entry
            CAutoPtr<NoticeRange> r = new NoticeRange();
            r->id = id;
            r->type = Text(e, "type");
            r->name = Text(e, "name");
            r->parentpath = Text(e, "parentpath");
            notice.rangelist.push_back(r);
        }
    }
    cJSON_Delete(range);

    notice.filelist.clear();
    cJSON* files = cJSON_Parse(fields.files.c_str());
    if (cJSON* items = ItemArray(files)) {
        cJSON* e;
        cJSON_ArrayForEach(e, items) {
            // A file box without an id is passed over. Any path the page sends is not read, so it
            // cannot set where a file lies.
            if (!cJSON_GetObjectItem(e, "id")) continue;
            CAutoPtr<NoticeFile> f = new NoticeFile();
            f->id = Text(e, "id");
            f->name = Text(e, "name");
            f->size = Text(e, "size");
            notice.filelist.push_back(f);
        }
    }
    cJSON_Delete(files);

    std::string now = GetNowTimeString();
    // "2024-05-01" becomes "2024/05/01".
    for (char& c : now)
        if (c == '-') c = '/';
    notice.time = now;
    return written;
}

// Ties the window to a new notice id, first in the manager and then in m_strKey, which
// NoticeDocument reads. The manager is called before the lock is taken, so its call does not run
// under m_lock.
void CNoticeWnd::Rekey(const std::string& id) {
    if (m_pManage) m_pManage->ResetItemCreateWndFlag(id, this);
    std::lock_guard<std::mutex> g(m_lock);
    m_strKey = id;
}

// Stores the notice locally, then uploads its text. The notice itself is sent by TransferResult
// once the upload has given the text a server id.
void CNoticeWnd::DoSaveNotice(const NoticePageFields& fields) {
    CAutoPtr<NoticeMsg> notice;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The work is done on a copy, and m_pNotice is exchanged when the copy is complete, so
        // other threads do not see a half-filled notice.
        notice = m_pNotice ? CopyNotice(*m_pNotice) : CAutoPtr<NoticeMsg>(new NoticeMsg());
    }
    // Without an id from the server the notice could not be told apart
    // from any other: it gets one of our own, as a draft does.
    if (notice->id.empty()) notice->id = MakeUniqueId("NT_");
    std::string name;
    FillFromPage(*notice, fields, &name);
    notice->use = "0";
    if (m_pNoticeManage) m_pNoticeManage->SaveNotice(*notice);
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_pNotice = notice;
    }
    Rekey(notice->id);

    // The body travels as a file first; the stanza follows its result.
    const std::string content = GetNoticeDir("content");
    CAutoPtr<CTransInfo> trans = new CTransInfo();
    trans->m_strDirection = "UP";
    trans->m_strModule = "mod_notice";
    trans->m_strTransType = "filetrans";
    trans->m_strPeerJid = "bodyid";
    // For the id "NT_5" the key is "bodyid_NT_5".
    trans->m_strWebId = kBodyKeyPrefix + notice->id;
    trans->m_strFileName = name;
    trans->m_strFolder = content;
    trans->m_strFileSize = std::to_string(GetFileSizeKB(Utf8ToWide(content + name)));
    // Registered before the transfer starts, since a result can arrive as soon as it runs.
    if (m_pManage) m_pManage->AddPendingBodyUpload(trans->m_strWebId, CopyNotice(*notice));
    StartTransfer(trans->m_strWebId, trans, false);
}

// Works like DoSaveNotice but uploads nothing: the notice goes to the drafts and the page is told.
void CNoticeWnd::DoSaveDraft(const NoticePageFields& fields) {
    CAutoPtr<NoticeMsg> notice;
    {
        std::lock_guard<std::mutex> g(m_lock);
        notice = m_pNotice ? CopyNotice(*m_pNotice) : CAutoPtr<NoticeMsg>();
    }
    if (!notice) {
        notice = new NoticeMsg();
        notice->id = MakeUniqueId("NT_");
    } else if (notice->id.empty()) {
        notice->id = MakeUniqueId("NT_");
    }
    std::string name;
    FillFromPage(*notice, fields, &name);
    // A draft points at its newest content file even when it could not be written.
    const std::string content = GetNoticeDir("content");
    notice->link = content + name;
    // A draft is marked "2", a notice saved for sending "0".
    notice->use = "2";
    COADatabase* rawDb = m_pNoticeManage ? m_pNoticeManage->GetDb() : nullptr;
    CAutoPtr<COADatabase> db(rawDb);
    if (db) db->UpdateNoticeMsg(*notice, true);
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_pNotice = notice;
    }
    hook_RunHookMsg("notice_msg", "draft", notice.get());
    Rekey(notice->id);
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "ITEM", "saveok");
    PostResult("savenoticeResult", PrintAndDelete(root));
}

// ---------------------------------------------------------------- transfers

void CNoticeWnd::StartTransfer(const std::string& key, CAutoPtr<CTransInfo> trans, bool busyDownload) {
    NoticeMainCallback callback;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Entered before the call, because TransferResult drops reports whose key it does not
        // know. A second transfer with the same key takes the place of the first.
        m_transMap[key] = trans;
        callback = m_callback;
    }
    // Called without the lock, since a report that comes back during the call needs m_lock itself.
    // No callback counts as a failed start.
    const int result = callback ? callback((void*)"download_attachment", trans.get(), 0) : -1;
    // A download that never starts must not block the next one, nor keep
    // the empty name it reserved.
    if (result < 0 && busyDownload) {
        const std::string path = trans->m_strFolder + trans->m_strFileName;
        bool reserved;
        {
            std::lock_guard<std::mutex> g(m_lock);
            // Only a name that DoDownloadFile reserved may be deleted, and erasing the entry makes
            // sure this happens once.
            reserved = m_reserved.erase(path) > 0;
        }
        struct stat st;
        // lstat looks at the entry itself and not through a link. A file that has received content
        // has a size above zero and is kept.
        if (reserved && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
            unlink(path.c_str());
        m_downloadBusy.store(false);
    }
}

void CNoticeWnd::DoDownloadFile(const std::string& id, const std::string& fileName, const std::string& size) {
    const std::string folder = m_pManage ? m_pManage->GetPath() : std::string();
    std::string dir = folder;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    // A folder that exists already is the normal case, so the result is not looked at. If it
    // cannot be made, the creation of the file below fails and is reported there.
    if (!dir.empty()) mkdir(dir.c_str(), 0700);
    // The name comes from another user: a plain, free name of the folder.
    int fd = -1;
    // An empty file is created under the final name to hold it until the transfer writes there.
    // The transfer is given folder and name, so the descriptor is closed at once.
    const std::string name = dir.empty() ? std::string() : CreateUniqueFileIn(dir, fileName, &fd);
    if (fd >= 0) close(fd);
    if (name.empty()) {
        SELF_TRACE(1, "notice window: no file for attachment '%s' in '%s'", fileName.c_str(), dir.c_str());
        // This path ends before StartTransfer, which would otherwise clear the flag, so it is
        // cleared here for the next download.
        m_downloadBusy.store(false);
        Warn("file_down_error");
        return;
    }
    Record(dir + name);
    CAutoPtr<CTransInfo> trans = new CTransInfo();
    trans->m_strDirection = "DOWN";
    trans->m_strTransType = "filetrans";
    trans->m_strModule = "mod_notice";
    trans->m_strWebId = id;
    trans->m_strFileId = id;
    trans->m_strPeerJid = id;
    trans->m_strFileName = name;
    trans->m_strFolder = dir;
    trans->m_strFileSize = size;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Must come before StartTransfer, whose cleanup looks the path up in m_reserved when the
        // start fails.
        m_reserved.insert(dir + name);
    }
    StartTransfer(id, trans, true);
}

void CNoticeWnd::DoSaveAsFile(const std::string& id, const std::string& fileName, const std::string& size) {
    // "report.pdf" gives ".pdf", which is added below when the user types a name without a dot.
    const size_t dot = fileName.find_last_of('.');
    const std::string ext = dot == std::string::npos ? std::string() : fileName.substr(dot);

    // Filled with zeros and one longer than MAX_PATH, so even a proposal cut to MAX_PATH
    // characters stays terminated.
    std::wstring buffer(MAX_PATH + 1, L'\0');
    std::wstring proposal = Utf8ToWide(fileName);
    if (proposal.size() > MAX_PATH) proposal.resize(MAX_PATH);
    std::copy(proposal.begin(), proposal.end(), buffer.begin());
    static const wchar_t kFilter[] = L"All Files\0*.*\0";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFilter = kFilter;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    BOOL chosenOk = FALSE;
    // The dialog belongs to the frame's thread, while this method runs off it. The lambda writes
    // to locals, so the call has to be finished before the method goes on.
    OnFrameThread([&] { chosenOk = GetSaveFileNameW(&ofn); });
    if (!chosenOk) return;
    const std::string chosen = WideToUtf8(std::wstring(buffer.c_str()));
    const size_t slash = chosen.find_last_of("/\\");
    std::string folder = slash == std::string::npos ? std::string() : chosen.substr(0, slash);
    std::string name = slash == std::string::npos ? chosen : chosen.substr(slash + 1);
    if (name.empty()) return;
    // Folder and name are joined by plain appending, so the folder needs its separator:
    // "/home/a/report" becomes "/home/a/" and "report", then "report.pdf".
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += '/';
    if (name.find('.') == std::string::npos) name += ext;
    Record(folder + name);
    CAutoPtr<CTransInfo> trans = new CTransInfo();
    trans->m_strDirection = "DOWN";
    trans->m_strTransType = "filetrans";
    trans->m_strModule = "mod_notice";
    trans->m_strWebId = id;
    trans->m_strFileId = id;
    trans->m_strPeerJid = id;
    trans->m_strFileName = name;
    trans->m_strFolder = folder;
    trans->m_strFileSize = size;
    // The user chose this name and it is not entered in m_reserved, so a failed transfer does not
    // delete the file.
    StartTransfer(id, trans, false);
}

// Lets the user pick a file and starts its upload. "false" means cancelled or refused; "true"
// means the upload was handed over, and its outcome arrives through TransferResult.
std::string CNoticeWnd::OpenFile() {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    CGlobalization* g = GetGlobalizationObj();
    std::wstring filter = g ? g->CNoticeWnd_OpenFile_1() : CLocalization_zh_cn().CNoticeWnd_OpenFile_1();
    // The length is given because the text holds zeros, at which a plain literal would end. The
    // six characters close the label, add the pattern and end the list with a double zero.
    filter += std::wstring(L"\0*.*\0", 6);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    BOOL chosenOk = FALSE;
    OnFrameThread([&] { chosenOk = GetOpenFileNameW(&ofn); });
    if (!chosenOk) return "false";
    const std::wstring chosen(buffer.c_str());
    const size_t slash = chosen.find_last_of(L"/\\");
    const std::wstring wname = slash == std::wstring::npos ? chosen : chosen.substr(slash + 1);
    // The separator stays with the folder here, so folder and name can be joined directly.
    std::string folder = WideToUtf8(slash == std::wstring::npos ? std::wstring() : chosen.substr(0, slash + 1));
    const std::string name = WideToUtf8(wname);
    // The limit counts UTF-16 units, so a character outside the basic plane, such as most emoji,
    // counts twice.
    if (Utf8ToUtf16(name).size() > noticewnd::kMaxAttachmentNameUnits) {
        Warn("FileNameSizeTooLength");
        return "false";
    }
    const int kb = GetFileSizeKB(Utf8ToWide(folder + name));
    if (kb <= 0) {
        Warn("not_up_null_file");
        return "false";
    }
    // A file of exactly the limit still passes.
    if (kb > noticewnd::kMaxAttachmentKB) {
        Warn("file_size_too");
        return "false";
    }
    Record(folder + name);
    CAutoPtr<CTransInfo> trans = new CTransInfo();
    trans->m_strDirection = "UP";
    trans->m_strModule = "mod_notice";
    trans->m_strTransType = "filetrans";
    trans->m_strPeerJid = "11";
    trans->m_strFileName = name;
    trans->m_strFolder = folder;
    trans->m_strFileSize = std::to_string(kb);
    // The file has no server id yet, so the transfer runs under an id made here; the server's own
    // comes with the result.
    trans->m_strWebId = MakeUniqueId("");
    StartTransfer(trans->m_strWebId, trans, false);
    return "true";
}

// ---------------------------------------------------------------- opening

void CNoticeWnd::Record(const std::string& path) {
    // Takes m_lock itself, so it must not be called while the lock is held.
    std::lock_guard<std::mutex> g(m_lock);
    m_openable.insert(path);
}

bool CNoticeWnd::MayOpen(const std::string& path) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        // A recorded path is accepted wherever it lies, for example one chosen in the save dialog,
        // but it must match character for character.
        if (m_openable.count(path)) return true;
    }
    std::string folder = m_pManage ? m_pManage->GetPath() : std::string();
    if (folder.empty()) return false;
    if (folder.back() != '/') folder += '/';
    // The folder ends with a slash here, so "/d/in2/x" does not pass for "/d/in/". The folder
    // itself is refused as well.
    if (!StartsWith(path, folder) || path.size() == folder.size()) return false;
    // Nothing that climbs out of the folder by name...
    const std::string rest = "/" + path.substr(folder.size()) + "/";
    // The slashes put around the rest let one search find ".." at its start, middle and end:
    // "../x" is searched as "/../x/". A name such as "a..b" is not affected.
    if (rest.find("/../") != std::string::npos || rest.find("/./") != std::string::npos) return false;
    // ...or through a link.
    const std::string real = RealPath(path);
    const std::string realFolder = RealPath(folder);
    if (real.empty()) return true;  // missing: reported as missing
    // Both sides are resolved before comparing, so a download folder that is itself reached
    // through a link still matches.
    return !realFolder.empty() && StartsWith(real, realFolder + "/");
}

void CNoticeWnd::DoOpenFile(const std::string& mode, const std::string& path, const std::string& link) {
    if (path.empty()) return;
    // The test is made on the path the page sent, before the containing folder is worked out from
    // it.
    if (!MayOpen(path)) {
        SELF_TRACE(1, "notice window: '%s' is no file of this window or the download folder; not opened",
                   path.c_str());
        return;
    }
    std::string target = mode == "opendir" ? ContainingFolder(path) : path;
    if (!target.empty() && IsFileExistA(target)) {
        // Programs and desktop entries are shown in their folder, never run.
        if (IsDesktopEntryOrProgram(target)) target = ContainingFolder(target);
        HINSTANCE r = ShellExecuteW(m_hWnd, L"open", Utf8ToWide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        // ShellExecute reports an error as a value up to 32 instead of a real handle.
        if (reinterpret_cast<intptr_t>(r) <= 32) Warn("not_find_open_exe");
        return;
    }
    Warn("not_find_file_or_dir");
    // The page gets back the link it sent, so it can reset the entry of the missing file.
    PostResult("JyObject_reSetLinkName", link);
}

// ---------------------------------------------------------------- results

bool CNoticeWnd::OwnsTransfer(const std::string& key, const CTransInfo* trans) {
    // Reports carry a copy of the record (the address negotiation copies
    // it), so a transfer is known by its key and its direction.
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_transMap.find(key);
    // A null record and an empty map entry both mean that the transfer is not ours.
    return trans && it != m_transMap.end() && it->second && it->second->m_strDirection == trans->m_strDirection;
}

// Handles the reports of a running transfer: progress and results go to the page, the finished
// text upload sends the notice, and a failure clears up and warns. A report with an unknown key is
// dropped.
void CNoticeWnd::TransferResult(CAutoPtr<ResultInfo> result) {
    if (!result) return;
    const std::string& key = result->m_strTransKey;
    const std::string& kind = result->m_strResultKind;
    CAutoPtr<CTransInfo> trans;
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_transMap.find(key);
        if (it == m_transMap.end()) return;
        trans = it->second;
    }
    // Takes over the progress value, which is freed with the document. The page gets a number
    // while the transfer runs and the text "100" at its end.
    auto document = [&](cJSON* progress) {
        cJSON* root = cJSON_CreateObject();
        JsonAddText(root, "STATE", result->m_strTransDir);
        cJSON* items = cJSON_AddArrayToObject(root, "ITEM");
        cJSON* o = cJSON_CreateObject();
        JsonAddText(o, "name", trans->m_strFileName);
        JsonAddText(o, "id", result->m_strServerId);
        JsonAddText(o, "size", result->m_strSize);
        cJSON_AddItemToObject(o, "progress", progress);
        JsonAddText(o, "path", result->m_strFilePath);
        cJSON_AddItemToArray(items, o);
        return PrintAndDelete(root);
    };

    // The body travels as a file but is no attachment: its progress is
    // nothing the page shows (a file box that never finishes, a slot taken).
    const bool body = StartsWith(key, kBodyKeyPrefix) && result->m_strTransDir == "UP";
    if (body && kind == "PROGRESS") return;
    // Comes before the general case, so the page is not told of a file and a running download
    // stays marked busy. A failed text upload is not caught here and reaches the warning below.
    if (kind == "RESULT" && body) {
        CAutoPtr<NoticeMsg> notice;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_pNotice) {
                // The server's id of the uploaded text goes into the notice, and a copy is sent
                // after the lock is released, so m_lock is not held during sending.
                m_pNotice->body = result->m_strServerId;
                notice = CopyNotice(*m_pNotice);
            }
        }
        if (notice && m_pNoticeManage) m_pNoticeManage->SendXMLNotice(notice);
        return;
    }
    if (kind == "RESULT") {
        m_downloadBusy.store(false);
        if (result->m_strTransDir == "DOWN") {
            // Has to stand before the lock below: Record locks the same mutex, which cannot be
            // taken twice by one thread.
            Record(result->m_strFilePath);
            COADatabase* rawDb = m_pNoticeManage ? m_pNoticeManage->GetDb() : nullptr;
            CAutoPtr<COADatabase> db(rawDb);
            std::lock_guard<std::mutex> g(m_lock);
            // The file is a finished download now, so a later failure must not treat its name as a
            // mere reservation.
            m_reserved.erase(result->m_strFilePath);
            // The path is saved for a stored notice, not for a draft. The lock is held through the
            // update, since m_pNotice and its file list are in use.
            if (db && m_pNotice && db->SelectNoticeInfo(m_pNotice->id, false)) {
                for (auto& f : m_pNotice->filelist) {
                    if (f && f->id == result->m_strServerId) {
                        f->path = result->m_strFilePath;
                        break;
                    }
                }
                db->UpdateNoticeMsg(*m_pNotice, false);
            }
        }
        PostResult("openfileResult", document(cJSON_CreateString("100")));
    } else if (kind == "PROGRESS") {
        PostResult("openfileResult", document(cJSON_CreateNumber(result->m_nContent)));
    } else if (kind == "FAILED") {
        m_downloadBusy.store(false);
        // Built from the transfer's record in the same way as DoDownloadFile built the reserved
        // path, so that the two match.
        const std::string path = trans->m_strFolder + trans->m_strFileName;
        bool reserved;
        {
            std::lock_guard<std::mutex> g(m_lock);
            reserved = m_reserved.erase(path) > 0;
        }
        // The empty name a download reserved goes with its failure.
        struct stat st;
        // The same conditions as in StartTransfer: one of our reserved names, a regular file, and
        // still empty.
        if (reserved && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
            unlink(path.c_str());
        if (result->m_strMsgType == "filetrans")
            Warn(result->m_strTransDir == "UP" ? "file_up_error" : "file_down_error");
    }
}
