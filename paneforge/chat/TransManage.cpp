/*
 * Obtains the HTTP address for a transfer by an IQ exchange and then starts the transfer in the
 * library. SendRequest lists the record in m_lstPending and sends the question; RecvRespond takes
 * the matching entry out, completes it and starts the upload or download, or reports a code to the
 * callback. OnTime removes entries that waited too long. Because an entry is removed under
 * m_lockRequest, either the answer or the time-out ends a request, not both. Methods copy the
 * shared pointers under that lock and use them after releasing it. Init must come first, since it
 * makes the library.
 */
#include "TransManage.h"

#include <curl/curl.h>
#include <gloox/tag.h>

#include <vector>

#include "Deployment.h"
#include "TextHelpers.h"
#include "Wirelink.h"
#include "windows_shim.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;

namespace {

constexpr uint32_t kRequestTimeoutMs = 100000;

// Bridges the plain function pointer that wirelink_registIQ takes to the object, which RegistIQ
// passes as the user value.
int TransIqCallback(void* user, const gloox::Tag* stanza) {
    if (user) static_cast<CTransManage*>(user)->RecvRespond(nullptr, stanza);
    return 0;
}

std::string ChildText(const gloox::Tag* tag, const char* name) {
    const gloox::Tag* child = tag ? tag->findChild(name) : nullptr;
    return child ? child->cdata() : std::string();
}

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool IsPhoto(const std::string& kind) { return kind == "group_photo" || kind == "person_photo"; }

}  // namespace

CTransManage::CTransManage() { RegistIQ(); }

CTransManage::~CTransManage() {
    // Answers first: once the slots are gone no handler runs (one under way
    // is waited for), so nothing queues into a library that is going.
    if (m_nFiletransSlot >= 0) wirelink_unregistIQ(m_nFiletransSlot);
    if (m_nMicrotalkSlot >= 0) wirelink_unregistIQ(m_nMicrotalkSlot);
    CAutoPtr<CTransferManage> library;
    std::list<Pending> pending;
    {
        CMyAutoLock lock(&m_lockRequest);
        library = m_pTransferManage;
        m_pTransferManage = CAutoPtr<CTransferManage>();
        // Swapped into a local so that the records are released after the lock is given up.
        pending.swap(m_lstPending);
        m_pDatabase = CAutoPtr<COADatabase>();
        m_pSelfInfo = CAutoPtr<CSelfInfo>();
    }
    // The library's destructor stops and joins its threads, outside our lock.
    library = CAutoPtr<CTransferManage>();
}

// Tries slot numbers upwards until one is accepted, and goes on from that number for the second
// namespace. If the first search uses up all 1000, the second is not tried and both slots stay -1,
// which the destructor skips.
void CTransManage::RegistIQ() {
    int id = 0;
    while (id < 1000 && wirelink_registIQ(id, "filetrans", &TransIqCallback, this) != 0) ++id;
    m_nFiletransSlot = id < 1000 ? id : -1;
    while (id < 1000 && wirelink_registIQ(id, "microtalk", &TransIqCallback, this) != 0) ++id;
    m_nMicrotalkSlot = id < 1000 ? id : -1;
}

// May be called again: the self info, callback, image folder and database are replaced, while a
// library that already exists is kept with the jid and callback it was made with. The new library
// is configured before it is stored in the member, so other threads cannot pick up a half-prepared
// one.
bool CTransManage::Init(CSelfInfo* self, TransferCallBackFun callback, const std::string& imgDir,
                        COADatabase* database) {
    CAutoPtr<CTransferManage> made;
    {
        CMyAutoLock lock(&m_lockRequest);
        m_pSelfInfo = self;
        m_callback = callback;
        m_strImgDir = imgDir;
        m_pDatabase = database;
        if (!m_pTransferManage) {
            made = new CTransferManage();
            made->SetSelfJid(self ? self->jid : std::string());
            made->SetCallBackFun(callback);
            m_pTransferManage = made;
        }
    }
    return true;
}

// Gives the transfer a record of its own, so that filling in the address does not write to the one
// the caller passed to SendRequest. A field added to CTransInfo must be added here too, or it is
// lost on the way.
CAutoPtr<CTransInfo> CTransManage::CopyOf(const CTransInfo& from) {
    CAutoPtr<CTransInfo> copy = new CTransInfo();
    copy->m_strDirection = from.m_strDirection;
    copy->m_strTransType = from.m_strTransType;
    copy->m_strWebId = from.m_strWebId;
    copy->m_strFileId = from.m_strFileId;
    copy->m_strUrl = from.m_strUrl;
    copy->m_strPeerJid = from.m_strPeerJid;
    copy->m_strFolder = from.m_strFolder;
    copy->m_strFileName = from.m_strFileName;
    copy->m_strFileSize = from.m_strFileSize;
    copy->m_strFileState = from.m_strFileState;
    copy->m_strName = from.m_strName;
    copy->m_strToName = from.m_strToName;
    copy->m_strLocalFileName = from.m_strLocalFileName;
    copy->m_strModule = from.m_strModule;
    copy->m_nPlayMode = from.m_nPlayMode;
    copy->m_strConnectAddress = from.m_strConnectAddress;
    copy->m_dwRequestTick = 0;
    return copy;
}

// Only the last dot counts: "a.tar.gz" with 1 becomes "a.tar(1).gz", and "notes" becomes
// "notes(1)".
std::string CTransManage::NumberedName(const std::string& name, int n) {
    std::string mark = "(" + std::to_string(n) + ")";
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return name + mark;
    return name.substr(0, dot) + mark + name.substr(dot);
}

bool CTransManage::RewriteAddress(const std::string& address, std::string* out) {
    CURLU* url = curl_url();
    if (!url) return false;
    bool ok = false;
    char *scheme = nullptr, *host = nullptr, *port = nullptr, *path = nullptr, *query = nullptr;
    if (curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_PATH, &path, 0) == CURLUE_OK) {
        std::string s = Lower(scheme);
        if ((s == "http" || s == "https") && host && *host) {
            std::string result = s + "://" + host + ":" + port + (path ? path : "/");
            // A missing query makes this call fail, which is no error for the address as a whole.
            if (curl_url_get(url, CURLUPART_QUERY, &query, 0) == CURLUE_OK && query) result += std::string("?") + query;
            if (out) *out = result;
            ok = true;
        }
    }
    // The pointers start as null and curl_free accepts null, so this clean-up fits whichever step
    // above failed.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_free(path);
    curl_free(query);
    curl_url_cleanup(url);
    return ok;
}

// Photos go straight to the library. For the rest the record is listed as pending and an "iq" is
// sent, whose answer arrives later in RecvRespond. For a group upload the caller's record itself
// is changed, as it may get a new file name.
void CTransManage::SendRequest(CAutoPtr<CTransInfo> info, const std::string& group) {
    if (!info) return;
    const bool up = info->m_strDirection == "UP";
    if (!up && info->m_strDirection != "DOWN") return;  // a caller error: nothing to ask for
    const std::string kind = info->m_strTransType;

    CAutoPtr<CTransferManage> library;
    CAutoPtr<COADatabase> db;
    std::string ownJid;
    {
        CMyAutoLock lock(&m_lockRequest);
        library = m_pTransferManage;
        db = m_pDatabase;
        ownJid = m_pSelfInfo ? m_pSelfInfo->jid : std::string();
    }
    if (IsPhoto(kind)) {
        // Photo addresses are known already; nothing to ask.
        if (library) {
            if (up)
                library->StartUpLoad(info);
            else
                library->StartDownLoad(info);
        }
        return;
    }

    const uint32_t now = GetTickCount();
    info->m_dwRequestTick = now;
    if (up && !group.empty()) {
        info->m_strLocalFileName = info->m_strFileName;
        std::string candidate = info->m_strFileName;
        // Takes the first name the group does not have yet. With "a.txt" and "a(1).txt" known, the
        // loop ends at "a(2).txt". Each candidate is built from the original name, so the marks do
        // not pile up. Without a database the name stays as it is.
        for (int n = 1; db && db->hasGroupFile(candidate, info->m_strPeerJid) && n < 10000; ++n)
            candidate = NumberedName(info->m_strFileName, n);
        info->m_strFileName = candidate;
    }

    // The answer is matched by this id, so an upload is known by its web id and a download by its
    // file id.
    const std::string id = up ? info->m_strWebId : info->m_strFileId;
    const bool voice = !up && kind == "microtalk";
    const std::string to = voice ? GetUserDomain() : GetTransferDomain();

    auto* iq = new gloox::Tag("iq");
    iq->addAttribute("type", "get");
    iq->addAttribute("id", id);
    iq->addAttribute("from", ownJid);
    iq->addAttribute("to", to);
    // A gloox Tag made with a parent belongs to that parent, so the children need no delete of
    // their own and go with iq.
    auto* query = new gloox::Tag(iq, "query");
    query->setXmlns(voice ? "microtalk" : "filetrans");
    if (up) {
        if (kind == "filetrans") {
            query->addAttribute("type", "get_upload_url");
            query->addAttribute("to", info->m_strPeerJid);
        } else if (kind == "image") {
            query->addAttribute("type", "get_picture_upload_url");
            query->addAttribute("to", GetPictureUploadJid());
        }
        new gloox::Tag(query, "name", info->m_strFileName);
        new gloox::Tag(query, "size", info->m_strFileSize);
        // This "hash" carries the login's own jid, not a digest of the content.
        new gloox::Tag(query, "hash", ownJid);
        new gloox::Tag(query, "date", GetNowTimeString());
    } else {
        if (kind == "filetrans" || kind == "microtalk")
            query->addAttribute("type", "get_download_url");
        else if (kind == "image")
            query->addAttribute("type", "get_picture_download_url");
        new gloox::Tag(query, "id", info->m_strFileId);
    }
    // A child element named "type", separate from the attribute "type" that names the kind of
    // request.
    if (!group.empty()) new gloox::Tag(query, "type", group);

    {
        // The search for a duplicate and the insertion share one lock, so two threads cannot both
        // list the same file id. The entry is listed before the tag is sent, because the answer
        // may arrive on another thread at once.
        CMyAutoLock lock(&m_lockRequest);
        if (!up) {
            // One download per file id: a second request would time out
            // after the first one's transfer succeeded.
            for (const Pending& p : m_lstPending) {
                if (p.id == id && p.info->m_strDirection == "DOWN") {
                    delete iq;
                    return;
                }
            }
        }
        Pending p;
        p.info = info;
        p.id = id;
        // RecvRespond lowers the sender's address as well, so the two compare equal whatever the
        // case.
        p.to = Lower(to);
        p.tick = now;
        m_lstPending.push_back(p);
    }
    wirelink_sendTag(iq);  // unsent (no session): the time-out ends it
}

// Both id and sender must match, and from must already be in lower case. The entry is erased in
// the same step, so a repeated answer finds nothing.
CAutoPtr<CTransInfo> CTransManage::Take(const std::string& id, const std::string& from) {
    CMyAutoLock lock(&m_lockRequest);
    for (auto it = m_lstPending.begin(); it != m_lstPending.end(); ++it) {
        if (it->id != id || it->to != from) continue;
        CAutoPtr<CTransInfo> copy = CopyOf(*it->info);
        m_lstPending.erase(it);
        return copy;
    }
    return CAutoPtr<CTransInfo>();
}

// The callback runs without the lock, so it may call back into this object.
void CTransManage::Report(const char* kind, CTransInfo* info, int code) {
    TransferCallBackFun callback;
    {
        CMyAutoLock lock(&m_lockRequest);
        callback = m_callback;
    }
    if (callback && info) callback(kind, info, code);
}

// Sorts an answer into failure, upload or download. The direction comes from the "type" on the
// answer's own query, not from the stored record, so an answer without a known type is reported as
// -1.
void CTransManage::RecvRespond(void*, const gloox::Tag* answer) {
    if (!answer || answer->name() != "iq") return;
    const std::string type = answer->findAttribute("type");
    if (type != "result" && type != "error") return;
    // From here the request is off the pending list and OnTime can no longer end it, so a failing
    // branch has to report by itself.
    CAutoPtr<CTransInfo> info = Take(answer->findAttribute("id"), Lower(wirelink_getBareFrom(answer)));
    if (!info) return;  // not ours, not from where it went, or timed out

    const gloox::Tag* query = answer->findChild("query");
    const std::string queryType = query ? query->findAttribute("type") : std::string();
    const bool upType = queryType == "get_upload_url" || queryType == "get_picture_upload_url";
    const bool downType = queryType == "get_download_url" || queryType == "get_picture_download_url";
    if (type == "error") {
        const gloox::Tag* error = answer->findChild("error");
        const std::string code = error ? error->findAttribute("code") : std::string();
        // The special codes need the matching direction as well: "803" gives -7 for an upload but
        // stays -1 for a download.
        int result = -1;
        if (upType && code == "803") result = -7;
        if (downType && code == "404") result = -8;
        Report("RESULT", info.get(), result);
        return;
    }
    if (!query) {
        Report("RESULT", info.get(), -1);
        return;
    }
    if (ChildText(query, "status") == "1") {
        Report("FAILED", info.get(), -9);
        return;
    }
    const std::string connect = wirelink_getServerIp();
    CAutoPtr<CTransferManage> library;
    std::string imgDir;
    {
        CMyAutoLock lock(&m_lockRequest);
        library = m_pTransferManage;
        imgDir = m_strImgDir;
    }
    if (upType) {
        const std::string fileId = ChildText(query, "id");
        std::string url;
        if (!RewriteAddress(ChildText(query, "uploadurl") + fileId, &url)) {
            Report("RESULT", info.get(), -1);
            return;
        }
        info->m_strFileId = fileId;
        info->m_strUrl = url;
        info->m_strConnectAddress = connect;
        // A picture upload gets two addresses, so a second record is made for the companion file
        // in the image folder. "_1" marks both its web id and its name: "p.png" becomes "p_1.png".
        CAutoPtr<CTransInfo> small;
        if (queryType == "get_picture_upload_url") {
            std::string second = ChildText(query, "uploadurl_1") + ChildText(query, "id_1");
            std::string rewritten;
            small = new CTransInfo();
            small->m_strDirection = info->m_strDirection;
            small->m_strTransType = info->m_strTransType;
            small->m_strWebId = info->m_strWebId + "_1";
            small->m_strFileId = ChildText(query, "id_1");
            // Only the main address can fail the request; this one is used as received when it
            // cannot be rewritten.
            small->m_strUrl = RewriteAddress(second, &rewritten) ? rewritten : second;
            small->m_strConnectAddress = connect;
            small->m_strPeerJid = info->m_strPeerJid;
            small->m_strFolder = imgDir;
            const std::string& name = info->m_strFileName;
            size_t dot = name.rfind('.');
            small->m_strFileName = dot == std::string::npos ? name + "_1" : name.substr(0, dot) + "_1" + name.substr(dot);
            small->m_strFileSize = info->m_strFileSize;
            small->m_strFileState = info->m_strFileState;
            small->m_strName = info->m_strName;
            small->m_strToName = info->m_strToName;
        }
        if (library) {
            library->StartUpLoad(info);
            if (small) library->StartUpLoad(small);
        }
        return;
    }
    if (downType) {
        std::string url;
        if (!RewriteAddress(ChildText(query, "downloadurl"), &url)) {
            Report("RESULT", info.get(), -1);
            return;
        }
        info->m_strUrl = url;
        info->m_strConnectAddress = connect;
        if (library) library->StartDownLoad(info);
        return;
    }
    // An answer of a form we never asked for: the owner must not wait.
    Report("RESULT", info.get(), -1);
}

void CTransManage::OnTime() {
    const uint32_t now = GetTickCount();
    std::vector<CAutoPtr<CTransInfo>> expired;
    {
        CMyAutoLock lock(&m_lockRequest);
        for (auto it = m_lstPending.begin(); it != m_lstPending.end();) {
            // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x100
            // gives 512 ms.
            if (uint32_t(now - it->tick) > kRequestTimeoutMs) {
                expired.push_back(CopyOf(*it->info));
                it = m_lstPending.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Reported from copies after the lock is released, since the callback may send new requests.
    for (auto& info : expired) Report("FAILED", info.get(), -5);
}

// Reaches only what the library already has; a request still waiting for its address stays on the
// pending list. The same holds for both forms of StopDownLoad.
void CTransManage::StopUpLoad(const std::string& webId) {
    CAutoPtr<CTransferManage> library;
    {
        CMyAutoLock lock(&m_lockRequest);
        library = m_pTransferManage;
    }
    if (library) library->StopUpLoad(webId);
}

void CTransManage::StopDownLoad(const std::string& fileId) {
    CAutoPtr<CTransferManage> library;
    {
        CMyAutoLock lock(&m_lockRequest);
        library = m_pTransferManage;
    }
    if (library) library->StopDownLoad(fileId);
}

int CTransManage::StopDownLoad(const std::string& fileId, int code) {
    CAutoPtr<CTransferManage> library;
    {
        CMyAutoLock lock(&m_lockRequest);
        library = m_pTransferManage;
    }
    return library ? library->StopDownLoad(fileId, code) : 0;
}

// Only signals the library; the pointer is kept until the destructor lets it go.
void CTransManage::ExitTransThread() {
    CAutoPtr<CTransferManage> library;
    {
        CMyAutoLock lock(&m_lockRequest);
        library = m_pTransferManage;
    }
    if (library) library->SetExitEvent();
}

CAutoPtr<CTransferManage> CTransManage::Transfers() {
    CMyAutoLock lock(&m_lockRequest);
    return m_pTransferManage;
}

size_t CTransManage::PendingCount() {
    CMyAutoLock lock(&m_lockRequest);
    return m_lstPending.size();
}

bool CTransManage::HasTransferLibrary() {
    CMyAutoLock lock(&m_lockRequest);
    return bool(m_pTransferManage);
}
