// Files in chat: the relay of transfer reports, file offers and answers,
// dropped files, downloads, saving under another name, and the transfers
// other managers ask for. Names from peers and servers never become paths:
// each download target is a sanitised name still free in its folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include <gloox/tag.h>

#include "ChatWndManage.h"
#include "ConfigFile.h"
#include "Deployment.h"
#include "JidParts.h"
#include "PageJson.h"
#include "SafeFileName.h"
#include "ShellHelpers.h"
#include "TextHelpers.h"
#include "UserFolders.h"
#include "WarnMessage.h"
#include "Wirelink.h"
#include "globalization.h"
#include "hook.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;
using namespace chatwnd;

namespace {

std::string OwnJid() { return wirelink_getJid(); }

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat does not follow a link, so a link whose target is gone still counts as an existing name.
bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// An empty folder stays empty: with a slash added, an unset folder would turn into the root of the
// file system.
std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// The closing slash makes "/a/b" and "/a/b/" compare equal, and resolving links and dots makes two
// spellings of one folder the same text. An error gives an empty string.
std::string CanonicalFolder(const std::string& folder) {
    std::error_code ec;
    auto p = std::filesystem::weakly_canonical(folder, ec);
    return ec ? std::string() : WithSlash(p.string());
}

}  // namespace

// ------------------------------------------------------------ the relay
int CChatWndManage::FileTransCallbackFunc(const char* kind, void* info, int code) {
    // The global pointer is loaded once, so the test and the call below use the same value. A
    // report that comes while no manager is set is dropped, and one without a record has nothing
    // to relay.
    CChatWndManage* mgr = g_pChatWndManage.load();
    if (!mgr || !info) return 0;
    mgr->RelayReport(kind ? kind : "", static_cast<CTransInfo*>(info), code);
    return 0;
}

// Works in two steps: the outcome is first written to the store on the reporting thread, then a
// copy of the transfer's fields is posted for the page. The copy is filled before the branches
// run, since they go on to change the record. The early returns for a companion picture skip the
// page as well as the store.
void CChatWndManage::RelayReport(const char* kindText, CTransInfo* raw, int code) {
    CAutoPtr<CTransInfo> info(raw);
    std::string kind = kindText;
    CAutoPtr<ResultInfo> result = new ResultInfo();
    result->m_strMsgType = info->m_strTransType;
    result->m_strTransDir = info->m_strDirection;
    result->m_strResultKind = kind;
    // The page knows an upload by the serial number CallJsFunction_DragFileEnd gave it, and a
    // download by its file id. The file id goes along as the server id in both cases.
    result->m_strTransKey = info->m_strDirection == "UP" ? info->m_strWebId : info->m_strFileId;
    result->m_nContent = code;
    result->m_strSize = info->m_strFileSize;
    result->m_strServerId = info->m_strFileId;
    // Plain joining, so the folder has to end in a slash already; TargetFreeName and OnDropFiles
    // see to that for their records.
    result->m_strFilePath = info->m_strFolder + info->m_strFileName;

    // An error answer to an address request ends the transfer as a failure.
    if (kind == "RESULT" && code < 0) {
        // The local kind is changed too, because it picks the branch below. A file upload reported
        // as "RESULT" with code -5 thus takes the failure branch: it is stored with state "-2" and
        // the page gets "FAILED" with content -2.
        kind = "FAILED";
        result->m_strResultKind = kind;
    }
    // These two are not opposites: the result branch treats whatever is not "UP" as a download,
    // while the failure branch insists on "DOWN".
    const bool up = info->m_strDirection == "UP";
    const bool down = info->m_strDirection == "DOWN";
    const bool file = info->m_strTransType == "filetrans";
    const bool image = info->m_strTransType == "image";
    // The small copy that goes with a picture is never shown.
    const bool companion = info->m_strFileId.find("_1") != std::string::npos;
    if (kind == "PROGRESS") {
        if (up && image && companion) return;
    } else if (kind == "RESULT") {
        if (up && file) {
            // The state is set before saving because SaveUploadMsg copies it into the stored
            // message. "2" marks a finished upload, and OfferNotSent looks for exactly that value.
            info->m_strFileState = "2";
            SaveUploadMsg(info);
        } else if (up && image) {
            if (companion) return;
            info->m_strFileState = "2";
            UpdateImageMsg("UP", info);
            SendImageMsgToReceive(info);
        } else if (!up && image) {
            info->m_strFileState = "1";
            UpdateImageMsg("DOWN", info);
            // Runs before the result is posted and is handed the result itself, so a change it
            // makes there still reaches the page.
            ThumbnailForDownload(*info, *result);
        } else if (!up && file) {
            SetLoadFileState(info, "1");
        } else if (!up && info->m_strTransType == "microtalk") {
            PlayAudio(info->m_strFileId, info->m_nPlayMode);
        }
    } else if (kind == "FAILED") {
        // The page gets one failure value, -2, whatever the code was; a download that ends with -9
        // is the exception and gets its own value below.
        result->m_nContent = -2;
        if (up && file) {
            info->m_strFileState = "-2";
            SaveUploadMsg(info);
        } else if (up && image) {
            if (companion) return;
            info->m_strFileState = "-1";
            UpdateImageMsg("UP", info);
        } else if (down && image && code < 0) {
            // A failed picture download is stored as "-2" and a failed file download as "-1".
            // ReDownloadFile looks for "-1". A failure reported with a code of 0 or more leaves
            // the stored state of a download alone.
            SetLoadFileState(info, "-2");
        } else if (down && file && code == -9) {
            // -9 is the code OtherCancelFile stops a download with. Once the state is "-9",
            // StoredOfferRecord no longer finds the offer, as it accepts "0" and "-1" alone, so
            // the file cannot be asked for again from the store.
            SetLoadFileState(info, "-9");
            RemovePartialDownload(*info);
            result->m_nContent = -9;
        } else if (down && file && code < 0) {
            SetLoadFileState(info, "-1");
        }
    }
    // Posted, never sent: the reporting thread may be one that a logout on
    // the UI thread is joining. Posting keeps the reports in order.
    PostToWindow([this, result] { CallJsFunction_SetTransProcess(result.get()); });
}

void CChatWndManage::RemovePartialDownload(const CTransInfo& info) {
    // Filecourier removes its own temporary file; what may remain is a
    // file under the name this transfer was given, and only inside the
    // download folder. A group file may have replaced one the user agreed
    // to give up: that one stays.
    if (IsGroupJid(info.m_strPeerJid)) return;
    std::string downloads;
    {
        // The folder is copied under the lock, so that the path lookups and the unlink below run
        // without holding it.
        CMyAutoLock lock(&m_lockPicture);
        downloads = m_strFileDir;
    }
    // The folders are compared in resolved form, so a link or a missing slash does not make the
    // download folder look like a different one. A file saved into another folder through the save
    // dialog is left where it is.
    if (downloads.empty() || CanonicalFolder(info.m_strFolder) != CanonicalFolder(downloads)) return;
    // JoinFileName gives an empty path for a name it does not accept, and then nothing is removed.
    std::string path = JoinFileName(WithSlash(info.m_strFolder), info.m_strFileName);
    if (!path.empty()) unlink(path.c_str());
}

// Two keys are easily mixed up: "transtype" carries the direction, "UP" or "DOWN", while
// "messageType" carries the kind of transfer, such as "filetrans" or "image". The code travels as
// text, not as a number.
void CChatWndManage::CallJsFunction_SetTransProcess(ResultInfo* r) {
    if (!r) return;
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "type", r->m_strResultKind);
    JsonAddText(item, "transtype", r->m_strTransDir);
    JsonAddText(item, "id", r->m_strTransKey);
    JsonAddText(item, "content", std::to_string(r->m_nContent));
    JsonAddText(item, "size", r->m_strSize);
    JsonAddText(item, "serverid", r->m_strServerId);
    JsonAddText(item, "messageType", r->m_strMsgType);
    JsonAddText(item, "filepath", r->m_strFilePath);
    PostToPage("JyDialogObj_setTransProcess", PrintAndDelete(MakeMsgList(item)));
}

// Returns 1 when the call was handed to the page and 0 when it was not.
int CChatWndManage::CallJsFunction_SetFileResultMessage(const std::string& itemId, const std::string& fileId,
                                                        const std::string& fileName, const std::string& fileSize,
                                                        const std::string& fileState) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "itemid", itemId);
    JsonAddText(item, "fileid", fileId);
    JsonAddText(item, "filename", fileName);
    JsonAddText(item, "filesize", fileSize);
    JsonAddText(item, "filestate", fileState);
    return PostToPage("JyDialogObj_setFileResultMessage", PrintAndDelete(MakeMsgList(item))) ? 1 : 0;
}

// The peer address and the transfer type pick the table. A person's file or picture goes to the
// message row, a finished group file to the group's file list, and what is left for a group to the
// group message row. The row is found by the record's file id, so that id must still be the plain
// one when this runs.
void CChatWndManage::SetLoadFileState(CAutoPtr<CTransInfo> info, const std::string& state) {
    if (!info) return;
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return;
    // A finished download's state and path go in one commit: the scheduler
    // thread reports here before it starts the next queued transfer.
    auto both = [&](const std::function<void()>& writes) {
        db->WriteInOneTransaction([&] {
            writes();
            return true;  // a failed write is traced; the other one stays
        });
    };
    if (!IsGroupJid(info->m_strPeerJid)) {
        auto writes = [&] {
            if (db->setMsgFileState(info->m_strFileId, state) != 0)
                SELF_TRACE(2, "%s", "setMsgFileState数据库修改文件是否已下载状态出现异常");
            // The name actually written: later openings use it.
            if (state == "1" && db->setMsgFilePath(info->m_strFileId, info->m_strFolder, info->m_strFileName) != 0)
                SELF_TRACE(2, "%s", "setMsgFilePath数据库修改文件已下载状态出现异常");
        };
        state == "1" ? both(writes) : writes();
    } else if (info->m_strTransType == "filetrans" && state == "1") {
        // The group's file list takes the state and the folder in a single call, so this branch
        // needs no transaction.
        if (db->setGroupFileState(info->m_strFileId, "1", info->m_strFolder) != 0)
            SELF_TRACE(2, "%s", "SetLoadedFileState数据库修改群文件已下载状态出现异常");
    } else {
        // Pictures of a group come here, and so do group files with a state other than "1", for
        // example "-1" after a failure or "3" after a refusal.
        auto writes = [&] {
            if (db->setGroupMsgFileState(info->m_strFileId, state) != 0)
                SELF_TRACE(2, "%s", "setGroupMsgFileState数据库修改文件是否已下载状态出现异常");
            // For a group picture the stored path is the thumbnail folder, not the folder the
            // transfer wrote to.
            if (state == "1" && db->setGroupMsgFilePath(info->m_strFileId, GetThumbnailPath()) != 0)
                SELF_TRACE(2, "%s", "setGroupMsgFilePath数据库修改文件已下载状态出现异常");
        };
        state == "1" ? both(writes) : writes();
    }
}

// ------------------------------------------------------------ offers and answers
CAutoPtr<CChatMsg> CChatWndManage::FileMessageOf(const CTransInfo& t, bool group) {
    CAutoPtr<CChatMsg> m;
    if (group) {
        // The object is a real CGroupChatMsg behind the base pointer. SaveUploadMsg casts it back,
        // which holds only because it passes true for group.
        CAutoPtr<CGroupChatMsg> g = new CGroupChatMsg();
        g->groupJid = t.m_strPeerJid;
        g->groupName = t.m_strToName;
        m = g.get();
    } else {
        m = new CChatMsg();
    }
    m->otherJid = t.m_strPeerJid;
    m->toJid = t.m_strPeerJid;
    // The sender is the user whatever the direction of the transfer, so this suits offers and
    // answers the user sends, not messages that came in.
    m->fromJid = OwnJid();
    m->name = t.m_strName;
    m->toName = t.m_strToName;
    m->msgType = t.m_strTransType;
    m->dateTime = GetNowTimeString();
    m->msgFileDate = m->dateTime;
    m->msgFileName = t.m_strFileName;
    m->msgFileSize = t.m_strFileSize;
    m->msgFileId = t.m_strFileId;
    m->msgFilePath = t.m_strFolder;
    m->msgFileState = t.m_strFileState;
    m->extend2 = t.m_strFileId;
    return m;
}

// The message is kept under the record's file id as it is at this moment. For an answer that is
// the id with "result" added, the same id the sent tag carries.
void CChatWndManage::AddMsgCatchList(CAutoPtr<CTransInfo> info) {
    if (!info) return;
    CAutoPtr<MsgCatchItem> item = new MsgCatchItem();
    item->message = FileMessageOf(*info, IsGroupJid(info->m_strPeerJid));
    CatchItem(info->m_strFileId, item);
}

// Direction "UP" sends an offer for a file already uploaded; any other direction sends the user's
// answer to an offer, accepted when the state is "OK" and refused otherwise. Both are kept in the
// catch list under the id of the tag before they are sent.
void CChatWndManage::SendReceivedFileResultMsg(CAutoPtr<CTransInfo> info) {
    if (!info) return;
    const std::string own = OwnJid();
    std::string ownName;
    {
        // The user's own record is guarded by this lock, so the name is copied out and the lock is
        // released before the tag is built and sent.
        CMyAutoLock lock(&m_lockDb);
        ownName = m_pSelfInfo ? m_pSelfInfo->name : std::string();
    }
    if (info->m_strDirection == "UP") {
        auto* tag = new gloox::Tag("message");
        tag->addAttribute("type", "filetrans");
        tag->addAttribute("from", own);
        tag->addAttribute("to", info->m_strPeerJid);
        tag->addAttribute("id", info->m_strFileId);
        // A gloox tag made with a parent is attached to it and deleted with it, so the pointers of
        // these children need not be kept.
        new gloox::Tag(tag, "name", ownName);
        new gloox::Tag(tag, "toname", info->m_strToName);
        auto* f = new gloox::Tag(tag, "filetrans");
        new gloox::Tag(f, "id", info->m_strFileId);
        new gloox::Tag(f, "name", info->m_strFileName);
        new gloox::Tag(f, "size", info->m_strFileSize);
        new gloox::Tag(f, "hash", kOfferHash);
        new gloox::Tag(f, "date", GetNowTimeString());
        new gloox::Tag(f, "desc", "some doc is need download");
        // The item is put in the catch list before the tag goes out; the other way round, a reply
        // could arrive before there is an entry for it.
        CAutoPtr<MsgCatchItem> item = new MsgCatchItem();
        item->message = FileMessageOf(*info, IsGroupJid(info->m_strPeerJid));
        CatchItem(info->m_strFileId, item);
        if (wirelink_sendTag(tag) != 0) {
            // No session: the offer is a failed upload at once, in the store
            // as on the page, and "reUploadFile" offers it again later.
            {
                CMyAutoLock lock(&m_lockCatch);
                auto it = m_mapMsgCatch.find(info->m_strFileId);
                // The entry goes only if it is still this very item, since another thread may have
                // put a newer one under the same id. The local pointer keeps the message alive for
                // OfferNotSent below.
                if (it != m_mapMsgCatch.end() && it->second.get() == item.get()) m_mapMsgCatch.erase(it);
            }
            OfferNotSent(*item->message);
            // Built by hand in the shape RelayReport gives a failed upload, -2 included, so the
            // page handles both alike. It is posted for the same reason as there.
            CAutoPtr<ResultInfo> failed = new ResultInfo();
            failed->m_strResultKind = "FAILED";
            failed->m_strTransDir = "UP";
            failed->m_strMsgType = info->m_strTransType;
            failed->m_strTransKey = info->m_strFileId;
            failed->m_strServerId = info->m_strFileId;
            failed->m_strSize = info->m_strFileSize;
            failed->m_nContent = -2;
            failed->m_strFilePath = info->m_strFolder + info->m_strFileName;
            PostToWindow([this, failed] { CallJsFunction_SetTransProcess(failed.get()); });
            return;
        }
        // A person is asked only after the offer has gone out; the failed path above has returned
        // by then, and groups are left out.
        if (!IsGroupJid(info->m_strPeerJid)) AskWhetherPeerTakesFiles(info->m_strFileId, info->m_strPeerJid);
        return;
    }
    // Anything but "OK" counts as a refusal, an empty state too.
    const std::string result = info->m_strFileState == "OK" ? "4" : "5";
    auto* tag = new gloox::Tag("message");
    tag->addAttribute("type", "filetrans_result");
    tag->addAttribute("from", own);
    tag->addAttribute("to", info->m_strPeerJid);
    // The answer needs an id of its own beside the offer's: file id "abc" gives "abcresult". The
    // plain file id still goes along inside the inner tag.
    tag->addAttribute("id", info->m_strFileId + "result");
    new gloox::Tag(tag, "name", ownName);
    new gloox::Tag(tag, "toname", info->m_strToName);
    auto* f = new gloox::Tag(tag, "filetrans_result");
    new gloox::Tag(f, "id", info->m_strFileId);
    new gloox::Tag(f, "name", info->m_strFileName);
    new gloox::Tag(f, "size", info->m_strFileSize);
    new gloox::Tag(f, "date", GetNowTimeString());
    new gloox::Tag(f, "result", result);
    SELF_TRACE(2, "%s", result == "4" ? "接收文件消息已经发出去了" : "拒绝接收文件消息已经发出去了");
    if (result == "5") {
        {
            CMyAutoLock lock(&m_lockPicture);
            info->m_strFolder = m_strFileDir;
        }
        // This has to come before "result" is added to the file id below, or the row would not be
        // found. State "3" also takes the offer out of what StoredOfferRecord returns, so a
        // refused file is not offered for download again. A refused group file gets its state here
        // as well, although no answer is sent for it.
        SetLoadFileState(info, "3");
    }
    if (info->m_strTransType == "filetrans" && IsGroupJid(info->m_strPeerJid)) {
        // This is the one path that does not pass the tag to wirelink_sendTag, so it is deleted
        // here, children included.
        delete tag;  // a group file is not answered
        return;
    }
    // The record is shared, not a copy, so the caller's file id changes as well and no longer
    // names the file after this call.
    info->m_strFileId += "result";
    AddMsgCatchList(info);
    wirelink_sendTag(tag);
}

// For a person the outcome becomes a message row, whether the upload worked or failed, so that a
// failed one can be offered again. For a group a finished file goes into two tables, the messages
// and the group's file list, while a failed one is not stored. The main window is told even when
// the write failed.
void CChatWndManage::SaveUploadMsg(CAutoPtr<CTransInfo> info) {
    if (!info) return;
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!IsGroupJid(info->m_strPeerJid)) {
        CAutoPtr<CChatMsg> m = FileMessageOf(*info, false);
        m->extend3 = "0";
        if (info->m_strTransType == "image" && m_bPasteMark.load()) m->extend4 = PasteText();
        // A retried upload ("reUploadFile") runs under the file id of the
        // failed message it retries: that message takes the new outcome,
        // or the failed one would stay beside it and be offered again.
        const bool retried = db && info->m_strTransType == "filetrans" && IsRetriedUpload(*db, *info);
        // The update finds the failed row by the web id, which a retry sets to the old file id,
        // and gives it the new file id, size, state, folder and name. Without a database the
        // result is -1, which is traced like a failed write.
        const int rc = !db        ? -1
                       : retried ? db->updateMsgImageState(info->m_strWebId, info->m_strFileId, info->m_strFileSize,
                                                           info->m_strFileState, info->m_strFolder,
                                                           info->m_strFileName)
                                 : db->insertChatMsg(m.get());
        if (rc != 0) SELF_TRACE(2, "%s", "个人文件存消息记录表里出现异常");
        CallMain("chat_send_message", m.get(), 0);
        return;
    }
    CAutoPtr<CChatMsg> m = FileMessageOf(*info, true);
    // The cast holds because FileMessageOf was asked for a group message just above.
    auto* g = static_cast<CGroupChatMsg*>(m.get());
    // The group's stored name replaces the one from the transfer; without a database or a group
    // row the transfer's name stays.
    if (db)
        if (CAutoPtr<CGroupInfo> group = db->selectGroupWithGroupId(info->m_strPeerJid)) g->toName = group->name;
    g->extend3 = "0";
    g->extend4 = info->m_strLocalFileName;
    // A failed group file has state "-2" and matches neither branch, so no row is written and the
    // main window hears nothing of it.
    if (info->m_strTransType == "filetrans" && g->msgFileState == "2") {
        if (!db || db->insertGChatMsg(g) != 0) SELF_TRACE(2, "%s", "群文件存消息记录表里出现异常");
        if (db && db->insertGroupFileWithGMsg(g) != 0) SELF_TRACE(2, "%s", "群文件存群文件表里出现异常");
        CallMain("chat_send_message", g, 0);
    } else if (info->m_strTransType == "image") {
        if (!db || db->insertGChatMsg(g) != 0) SELF_TRACE(2, "%s", "群图片消息存群消息记录表里出现异常");
        CallMain("chat_send_message", g, 0);
    }
}

void CChatWndManage::OfferNotSent(const CChatMsg& offer) {
    // A picture keeps its own states; a group's file is retried from the
    // group's list.
    if (offer.msgType != "filetrans" || offer.msgFileId.empty() || IsGroupJid(offer.otherJid)) return;
    // Without a database, or without a stored row for the file, there is nothing to turn into a
    // failure and the method ends at the check below.
    CAutoPtr<COADatabase> db = GetDatabase();
    CAutoPtr<CChatMsg> stored = db ? db->selectFileMsgInfo(offer.msgFileId) : CAutoPtr<CChatMsg>();
    // Only the user's own offer to that person that counts as sent (a
    // received one is from its peer).
    if (!stored || stored->otherJid != offer.otherJid || stored->fromJid == stored->otherJid ||
        stored->msgFileState != "2")
        return;
    // Changing "2" to "-2" is what lets ReUploadFile find the row, since it selects by that state.
    // A row in another state was turned away above and keeps its outcome.
    if (db->setMsgFileState(offer.msgFileId, "-2") != 0)
        SELF_TRACE(2, "%s", "setMsgFileState数据库修改文件是否已下载状态出现异常");
}

// A person's address needs both a local part and a domain: "user@host" passes, while a bare
// "host", which is a server, does not. A group address passes without being parsed.
bool CChatWndManage::CanBeConversation(const std::string& jid) {
    if (IsGroupJid(jid)) return true;
    JidParts parts;
    return ParseJid(jid, &parts) && !parts.local.empty() && !parts.domain.empty();
}

// The return value tells whether the message was dealt with, not whether it was accepted: a
// withdrawal answer that is dropped gives true as well, so the caller does not go on to show it.
// False means it is some other message, or one from a group, and is still to be handled.
bool CChatWndManage::TakeWithdrawalAnswer(CChatMsg* answer) {
    if (!answer || answer->msgType != "cancel_file_re" || IsGroupJid(answer->otherJid)) return false;
    // Only the server answers for a withdrawal (it went to the user's own
    // address), and only about an offer the user made to a person.
    if (!IsServerOwnAddress(answer->otherJid)) {
        SELF_TRACE(2, "withdrawal answer from %s, not the server: dropped", answer->otherJid.c_str());
        return true;
    }
    CAutoPtr<COADatabase> db = GetDatabase();
    const std::string own = OwnJid();
    // An empty file id is not looked up; it leaves the offer null, and the answer is dropped by
    // the next check.
    CAutoPtr<CChatMsg> offer =
        db && !answer->msgFileId.empty() ? db->selectFileMsgInfo(answer->msgFileId) : CAutoPtr<CChatMsg>();
    // The addresses are compared without their resource, so an offer made from "user@host/a" is
    // still the user's own when the session is now "user@host/b".
    if (!offer || offer->msgType != "filetrans" || JidBare(offer->fromJid) != JidBare(own) ||
        !CanBeConversation(offer->otherJid) || IsGroupJid(offer->otherJid)) {
        SELF_TRACE(2, "withdrawal answer for a file not offered by the user: %s", answer->msgFileId.c_str());
        return true;
    }
    // The answer arrived under the server's address. Taking the addresses from the stored offer
    // moves it into the chat with the person the file was offered to, so this must precede
    // ReceiveMsgInfo. The names fill gaps only, whereas file name and size are always the stored
    // ones.
    answer->otherJid = offer->otherJid;
    answer->toJid = offer->otherJid;
    answer->fromJid = offer->fromJid;
    if (answer->toName.empty()) answer->toName = offer->toName;
    if (answer->name.empty()) answer->name = offer->name;
    answer->msgFileName = offer->msgFileName;
    answer->msgFileSize = offer->msgFileSize;
    ReceiveMsgInfo(answer);
    // The user's own act: the chat's preview, never an unread count.
    CallMain("chat_send_message", answer, 0);
    return true;
}

// A retry is recognised by its web id: ReUploadFile sets it to the old file id, while a new upload
// gets a serial number from CallJsFunction_DragFileEnd. There must also be a failed row, state
// "-2", that the user sent to this same peer, so a matching id alone does not overwrite a message.
bool CChatWndManage::IsRetriedUpload(COADatabase& db, const CTransInfo& info) {
    // A retry whose address request failed still goes by the old id (no
    // new one was handed out): its failed message takes the outcome too,
    // rather than a second one beside it.
    if (info.m_strWebId.empty()) return false;
    ChatMsgList failed;
    db.selectNotLoadImageOrFile(failed, "-2", info.m_strWebId);
    const std::string own = OwnJid();
    for (auto& m : failed)
        if (m->msgType == "filetrans" && m->fromJid == own && m->otherJid == info.m_strPeerJid) return true;
    return false;
}

bool CChatWndManage::IsCancelledFileMessage(CAutoPtr<CChatMsg> message) {
    if (!message) return false;
    // The cancellations known to the manager are asked first, which spares the database query when
    // the file is already among them.
    if (IsFileCancelled(message->msgFileId)) return true;
    CAutoPtr<COADatabase> db = GetDatabase();
    return db && db->selectWhereCharCancelFileId(message->msgFileId);
}

int CChatWndManage::CancelFile(const std::string& direction, const std::string& key) {
    CAutoPtr<CTransManage> negotiator = GetTransManage();
    if (!negotiator) return 0;
    // Any direction other than "Receive" is taken as an upload. The result is 0 whether or not a
    // transfer was stopped.
    if (direction == "Receive")
        negotiator->StopDownLoad(key);
    else
        negotiator->StopUpLoad(key);
    return 0;
}

// The peer withdrew the file. The code -9 sets this apart from other failures: RelayReport stores
// "-9" for it, removes what is left of the file and passes the same value to the page.
int CChatWndManage::OtherCancelFile(const std::string& fileId) {
    CAutoPtr<CTransManage> negotiator = GetTransManage();
    return negotiator ? negotiator->StopDownLoad(fileId, -9) : 0;
}

// The download record of a file a peer offered the user.
CAutoPtr<CTransInfo> CChatWndManage::OfferRecord(const CChatMsg& m) {
    CAutoPtr<CTransInfo> t = new CTransInfo();
    t->m_strDirection = "DOWN";
    t->m_strTransType = "filetrans";
    // Both ids are the file id, as there is no page serial for a received file.
    t->m_strWebId = m.msgFileId;
    t->m_strFileId = m.msgFileId;
    t->m_strFileName = m.msgFileName;  // made safe when it is requested
    {
        CMyAutoLock lock(&m_lockPicture);
        t->m_strFolder = m_strFileDir;
    }
    t->m_strFileSize = m.msgFileSize;
    // The peer of a download is the one who sent the offer. The report paths test this address to
    // choose between person and group tables.
    t->m_strPeerJid = m.fromJid;
    t->m_strToName = m.toName;
    t->m_strName = m.name;
    return t;
}

// The stored offer of that file id, when a peer made it to the user and it
// is not downloaded yet ("0", or "-1" after a failure).
CAutoPtr<CTransInfo> CChatWndManage::StoredOfferRecord(const std::string& fileId) {
    CAutoPtr<COADatabase> db = GetDatabase();
    CAutoPtr<CChatMsg> m = db && !fileId.empty() ? db->selectFileMsgInfo(fileId) : CAutoPtr<CChatMsg>();
    // The user's own offers are left out by the sender check; they lie in the same table and would
    // otherwise be downloaded back. Refused, cancelled and finished offers fall out by their
    // state.
    if (!m || m->msgType != "filetrans" || IsGroupJid(m->otherJid) || m->fromJid == OwnJid() ||
        (m->msgFileState != "0" && m->msgFileState != "-1"))
        return CAutoPtr<CTransInfo>();
    return OfferRecord(*m);
}

// A received offer waits for the user's answer under its file id.
void CChatWndManage::ShowOfferedFile(CChatMsg* m) {
    if (!m || m->msgType != "filetrans" || IsGroupJid(m->otherJid)) return;
    // With no open chat nothing is kept here; DownLoadFile then finds the offer through
    // StoredOfferRecord.
    if (!FindOpenChat(m->fromJid, false)) return;
    // The record is made before the lock is taken, because OfferRecord takes m_lockPicture and the
    // two locks are not to be held together. A repeated offer replaces the record waiting under
    // the same id.
    CAutoPtr<CTransInfo> t = OfferRecord(*m);
    CMyAutoLock lock(&m_lockTrans);
    m_mapTrans[m->msgFileId] = t;
}

// ------------------------------------------------------------ sending
void CChatWndManage::OnDropFiles(HWND, HDROP drop) {
    if (!drop) return;
    // The chat is read once, so the whole drop goes to the chat that was current at its start,
    // even if the user switches while the files are checked.
    std::string current = GetCurrentChatJid();
    // The index 0xFFFFFFFF asks for the number of dropped files instead of a name.
    UINT count = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
    bool unreadable = false;
    std::list<CAutoPtr<CTransInfo>> dropped;
    for (UINT i = 0; i < count; ++i) {
        // The length comes without the closing null, so the buffer is one character longer and is
        // cut back after the call.
        UINT length = DragQueryFileW(drop, i, nullptr, 0);
        std::wstring wide(length + 1, L'\0');
        DragQueryFileW(drop, i, wide.data(), length + 1);
        wide.resize(length);
        const std::string path = WideToUtf8(wide);
        // Folders are passed over without a warning, unlike files that cannot be read.
        if (IsDirectory(path)) continue;
        int sizeKB = GetFileSizeKB(wide);
        size_t slash = path.rfind('/');
        if (sizeKB < 0 || access(path.c_str(), R_OK) != 0 || slash == std::string::npos) {
            unreadable = true;
            continue;
        }
        CAutoPtr<CTransInfo> t = new CTransInfo();
        t->m_strDirection = "UP";
        t->m_strTransType = "filetrans";
        // The slash stays with the folder: "/home/u/a.txt" becomes "/home/u/" and "a.txt", so the
        // two can simply be joined again.
        t->m_strFolder = path.substr(0, slash + 1);
        t->m_strFileName = path.substr(slash + 1);
        t->m_strPeerJid = current;
        t->m_strFileSize = std::to_string(sizeKB);
        dropped.push_back(t);
    }
    // This frees the drop handle, so it must follow the last query. The records hold copies of the
    // paths, and the warning below comes once however many files were unreadable.
    DragFinish(drop);
    if (unreadable) Warn(GetPromptText("file_up_error"));
    OfferFiles(std::move(dropped), current);
}

// Takes the list over and starts the uploads only if the chat is open; otherwise the files are let
// go with a warning. The records pass through m_lstUpFiles, which CallJsFunction_DragFileEnd
// empties in the same call.
void CChatWndManage::OfferFiles(std::list<CAutoPtr<CTransInfo>> files, const std::string& jid) {
    if (files.empty()) return;
    CAutoPtr<ChatInfo> chat = jid.empty() ? CAutoPtr<ChatInfo>() : FindOpenChat(jid, false);
    if (!chat) {
        // Nothing waits for a later pick in another chat.
        Warn(PromptText("chat_not_open"));
        return;
    }
    {
        CMyAutoLock lock(&m_lockUpFiles);
        m_lstUpFiles.splice(m_lstUpFiles.end(), files);
    }
    std::string name;
    {
        CMyAutoLock lock(&m_lockChats);  // a renaming may write it
        name = chat->name;
    }
    CallJsFunction_DragFileEnd(OwnName(), name);
}

// Starts the waiting uploads and tells the page about them in one list. A file over the limit is
// listed too, with status "-1", but not requested.
void CChatWndManage::CallJsFunction_DragFileEnd(const std::string& ownName, const std::string& chatName) {
    std::list<CAutoPtr<CTransInfo>> files;
    {
        CMyAutoLock lock(&m_lockUpFiles);
        // Swapping empties the shared list in one step, so a file is taken by one caller alone and
        // the requests below run without the lock.
        files.swap(m_lstUpFiles);
    }
    CAutoPtr<COADatabase> db = GetDatabase();
    const int limitMB = db ? db->GetSendFileSize() : 0;
    cJSON* list = cJSON_CreateArray();
    for (auto& t : files) {
        const std::string group = IsGroupJid(t->m_strPeerJid) ? "group" : "";
        long long sizeKB = std::atoll(t->m_strFileSize.c_str());
        // Sizes are in KB. A picture may have up to 15360 KB, which is 15 MB, whatever the
        // configured limit. For other files a limit of 20 MB allows 20480 KB, and a limit of 0 or
        // less means there is none.
        bool allowed = t->m_strTransType == "image" ? sizeKB <= 15360
                                                     : (limitMB <= 0 || sizeKB <= (long long)limitMB * 1024);
        t->m_strName = ownName;
        t->m_strToName = chatName;
        // The serial number must be set before the request, because reports about this upload
        // reach the page under it.
        t->m_strWebId = NextSerialString();
        if (allowed) RequestTransfer(t, group);
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "name", t->m_strFileName);
        JsonAddText(item, "id", t->m_strWebId);
        JsonAddText(item, "size", t->m_strFileSize);
        cJSON_AddNumberToObject(item, "maxsize", limitMB);
        JsonAddText(item, "status", !allowed ? "-1" : t->m_strFileSize == "0" ? "-2" : "1");
        JsonAddText(item, "itemid", t->m_strPeerJid);  // the chat it goes to
        cJSON_AddItemToArray(list, item);
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddItemToObject(root, "MSG", list);
    PostToPage("JyDialogObj_draFileEnd", PrintAndDelete(root));
}

// The common way out for the transfers started in these methods. Without a negotiator the request
// is dropped silently, so a true or 0 from a caller means handed on, not started.
void CChatWndManage::RequestTransfer(CAutoPtr<CTransInfo> info, const std::string& group) {
    if (CAutoPtr<CTransManage> negotiator = GetTransManage()) {
        negotiator->SendRequest(info, group);
        WakeOnTime();  // its answer's time-out is watched
    }
}

// ------------------------------------------------------------ downloading
void CChatWndManage::TargetFreeName(CTransInfo& t) {
    // If nothing usable is left of the offered name, the file id stands in: id "123" gives
    // "file_123". The folder gets its slash before the search for a free name, and the record
    // itself is changed, so later reports and the store carry the name really used.
    std::string name = SanitizeFileName(t.m_strFileName);
    if (name.empty()) name = "file_" + SanitizeFileName(t.m_strFileId);
    t.m_strFolder = WithSlash(t.m_strFolder);
    t.m_strFileName = MakeUniqueFileName(t.m_strFolder, name);
}

// Returns true once the request is handed on, and false when there is no offer to download under
// that id.
bool CChatWndManage::DownLoadFile(const std::string& fileId) {
    CAutoPtr<CTransInfo> t;
    {
        CMyAutoLock lock(&m_lockTrans);
        auto it = m_mapTrans.find(fileId);
        if (it != m_mapTrans.end()) {
            t = it->second;
            // The record leaves the map as the download takes it, so a new offer with the same id
            // cannot be mixed up with it.
            m_mapTrans.erase(it);
        }
    }
    // An offer that came while its chat was closed, or before a restart,
    // waits in the store only.
    if (!t) t = StoredOfferRecord(fileId);
    if (!t) return false;
    TargetFreeName(*t);
    RequestTransfer(t, "");
    return true;
}

// Besides answering the page, this puts a waiting record for the listed files into the map, so
// that a following DownLoadFile finds them there.
PageAnswer CChatWndManage::GetAllNotDownFilesInfo(const std::string& peerJid) {
    CAutoPtr<COADatabase> db = GetDatabase();
    ChatMsgList rows;
    if (db) db->selecctAllMsgNotDownFiles(rows, peerJid);
    const std::string now = GetNowTimeString();
    cJSON* list = cJSON_CreateArray();
    for (auto& m : rows) {
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "id", m->msgFileId);
        JsonAddText(item, "name", m->msgFileName);
        JsonAddText(item, "size", m->msgFileSize);
        JsonAddText(item, "datetime", m->msgFileDate);
        // Where it stands among the chat's messages (the store's order) and
        // its time as theirs is shown.
        JsonAddText(item, "rowid", m->id);
        JsonAddText(item, "time", ParseDate(m->dateTime, now));
        cJSON_AddItemToArray(list, item);
        CAutoPtr<CTransInfo> t = OfferRecord(*m);
        CMyAutoLock lock(&m_lockTrans);
        // A record already waiting is kept, unlike in ShowOfferedFile, where the newer offer wins.
        if (!m_mapTrans.count(m->msgFileId)) m_mapTrans[m->msgFileId] = t;
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddItemToObject(root, "MSG", list);
    return PageAnswer::Text(PrintAndDelete(root));
}

// Selects the messages whose upload failed, state "-2", and requests them again from the folder
// and name stored with them. The answer is "0" whether or not a row was found; the outcome follows
// as reports.
PageAnswer CChatWndManage::ReUploadFile(const std::string& fileId) {
    CAutoPtr<COADatabase> db = GetDatabase();
    ChatMsgList rows;
    if (db) db->selectNotLoadImageOrFile(rows, "-2", fileId);
    for (auto& m : rows) {
        CAutoPtr<CTransInfo> t = new CTransInfo();
        t->m_strDirection = "UP";
        t->m_strTransType = m->msgType;
        // The old file id as web id ties the retry to its failed message: IsRetriedUpload searches
        // by it, and the page sees the reports under the id it already shows.
        t->m_strWebId = m->msgFileId;
        t->m_strFileId = m->msgFileId;
        t->m_strFolder = m->msgFilePath;
        t->m_strFileName = m->msgFileName;
        t->m_strFileSize = m->msgFileSize;
        t->m_strPeerJid = m->toJid;
        t->m_strToName = m->toName;
        t->m_strName = m->name;
        RequestTransfer(t, "");
    }
    return PageAnswer::Text("0");
}

CAutoPtr<CTransInfo> CChatWndManage::GroupFileRecord(CGroupFile& row) {
    CAutoPtr<CTransInfo> t = new CTransInfo();
    t->m_strDirection = "DOWN";
    t->m_strTransType = "filetrans";
    t->m_strWebId = row.fileId;
    t->m_strFileId = row.fileId;
    {
        CMyAutoLock lock(&m_lockPicture);
        t->m_strFolder = m_strFileDir;
    }
    t->m_strFileName = row.fileName;
    t->m_strFileSize = row.fileSize;
    // The group is the peer, not the member who shared the file, so the reports of this download
    // take the group branches.
    t->m_strPeerJid = row.groupJid;
    t->m_strName = row.name;
    t->m_strToName = row.name;
    return t;
}

// Tries three sources in turn: messages whose download failed, then an offer from a peer that is
// still open, then the group's file list. A later source is asked only when the failed messages
// gave no row. The answer is "0" in each case.
PageAnswer CChatWndManage::ReDownloadFile(const std::string& fileId) {
    CAutoPtr<COADatabase> db = GetDatabase();
    ChatMsgList rows;
    if (db) db->selectNotLoadImageOrFile(rows, "-1", fileId);
    std::string folder;
    {
        CMyAutoLock lock(&m_lockPicture);
        folder = m_strFileDir;
    }
    for (auto& m : rows) {
        CAutoPtr<CTransInfo> t = new CTransInfo();
        t->m_strDirection = "DOWN";
        t->m_strTransType = m->msgType;
        t->m_strWebId = m->msgFileId;
        t->m_strFileId = m->msgFileId;
        t->m_strFolder = folder;
        t->m_strFileName = m->msgFileName;
        t->m_strFileSize = m->msgFileSize;
        t->m_strPeerJid = m->toJid;
        t->m_strToName = m->toName;
        t->m_strName = m->name;
        // The free name is looked for again, as the download folder or the files in it may have
        // changed since the first attempt.
        TargetFreeName(*t);
        RequestTransfer(t, "");
    }
    // An offer whose download was cut off (the client ended) is still "0".
    CAutoPtr<CTransInfo> offer = rows.empty() ? StoredOfferRecord(fileId) : CAutoPtr<CTransInfo>();
    if (offer) {
        TargetFreeName(*offer);
        RequestTransfer(offer, "");
    } else if (rows.empty() && db) {
        if (CAutoPtr<CGroupFile> row = db->selectGroupFileWithFileId(fileId)) {
            CAutoPtr<CTransInfo> t = GroupFileRecord(*row);
            TargetFreeName(*t);
            RequestTransfer(t, "group");
        }
    }
    return PageAnswer::Text("0");
}

// ------------------------------------------------------------ saving under another name
bool CChatWndManage::AskSaveAs(const std::string& offeredName, std::string* folder, std::string* name) {
    // Returns false when the user cancels or the path has no usable name, and then leaves both
    // output strings untouched. On success the folder ends in a slash, ready to be joined with the
    // name.
    std::wstring buffer(1024, L'\0');
    std::wstring offered = Utf8ToWide(SanitizeFileName(offeredName));
    // At most 1023 characters are kept, so the buffer of 1024 still ends in a null.
    offered.resize(std::min<size_t>(offered.size(), buffer.size() - 1));
    std::copy(offered.begin(), offered.end(), buffer.begin());
    // The filter is a row of null-ended strings closed by an empty one; the literal's own null
    // after the written one provides that end.
    static const wchar_t kFilter[] = L"All Files\0*.*\0";
    // Where received files go, until the user chose a folder in a dialog.
    std::wstring received;
    {
        CMyAutoLock lock(&m_lockPicture);
        // This string has to live until the dialog returns, because the dialog structure holds a
        // pointer into it.
        received = Utf8ToWide(m_strFileDir);
    }
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFilter = kFilter;
    ofn.lpstrInitialDir = received.empty() ? nullptr : received.c_str();
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = DWORD(buffer.size());
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;  // the dialog asks before replacing
    if (!GetSaveFileNameW(&ofn)) return false;
    // Going through c_str cuts the text at its first null; converting the whole buffer would carry
    // the unused rest into the path.
    std::string path = WideToUtf8(std::wstring(buffer.c_str()));
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return false;
    std::string chosen = path.substr(slash + 1);
    if (chosen.empty()) return false;
    if (chosen.find('.') == std::string::npos) {
        size_t dot = offeredName.find('.');
        // A name typed without a dot gets the offered ending, from the first dot on: "report" for
        // an offered "plan.tar.gz" becomes "report.tar.gz". The "x" stands in front while
        // sanitising, so the ending is not treated as a name that begins with a dot, and is then
        // cut off.
        if (dot != std::string::npos) chosen += SanitizeFileName("x" + offeredName.substr(dot)).substr(1);
    }
    *folder = path.substr(0, slash) + "/";
    *name = chosen;
    return true;
}

// Looks for the offer in the waiting map first and in the store second, asks for a target and
// starts the download at once. The page gets an answer on each path; an empty file name in it
// means that nothing is being saved.
bool CChatWndManage::SaveAsPersonFile(const std::string& fileId) {
    CAutoPtr<CTransInfo> waiting = WaitingTransfer(fileId);
    if (!waiting) waiting = StoredOfferRecord(fileId);
    if (!waiting) {
        CallJsFunction_SetSaveAsResult("", "", fileId, "");
        return false;
    }
    std::string folder, name;
    if (!AskSaveAs(waiting->m_strFileName, &folder, &name)) {
        // Cancelled: the offer stays as it was, and the page is told so.
        CallJsFunction_SetSaveAsResult("", waiting->m_strFileSize, fileId, "");
        return false;
    }
    // The waiting record is the offer's until a download takes it.
    {
        CMyAutoLock lock(&m_lockTrans);
        // The map is looked at again, since the offer may have been replaced or taken while the
        // dialog was open. Only the very record the user was asked about is removed.
        auto it = m_mapTrans.find(fileId);
        if (it != m_mapTrans.end() && it->second.get() == waiting.get()) m_mapTrans.erase(it);
    }
    // A copy takes the chosen folder and name, because others may still hold the waiting record.
    CAutoPtr<CTransInfo> t = new CTransInfo(*waiting);
    {
        CMyAutoLock lock(&m_lockPictures);
        t->m_strFolder = folder;
        t->m_strFileName = name;
    }
    RequestTransfer(t, "");
    CallJsFunction_SetSaveAsResult(name, t->m_strFileSize, fileId, folder);
    return true;
}

// Unlike SaveAsPersonFile this does not start the download. It leaves a record with the chosen
// target in the waiting map, and DownLoadGroupFile takes it from there when called with a
// non-empty mode.
void CChatWndManage::SaveAsGroupFile(const std::string& fileId) {
    CAutoPtr<COADatabase> db = GetDatabase();
    CAutoPtr<CGroupFile> row = db ? db->selectGroupFileWithFileId(fileId) : CAutoPtr<CGroupFile>();
    if (!row) return;
    std::string folder, name;
    if (!AskSaveAs(row->fileName, &folder, &name)) {
        CallJsFunction_SetSaveAsResult("", row->fileSize, fileId, "");  // cancelled
        return;
    }
    CAutoPtr<CTransInfo> t;
    {
        CMyAutoLock lock(&m_lockPictures);
        t = GroupFileRecord(*row);
        t->m_strFolder = folder;
        t->m_strFileName = name;
    }
    if (Exists(folder + name)) {
        std::string text = WideToUtf8(GetGlobalizationObj() ? GetGlobalizationObj()->CChatWndManage_SaveAsGroupFile_1()
                                                            : CLocalization_zh_cn().CChatWndManage_SaveAsGroupFile_1());
        if (CWarnMessage::CreateWarnMessge(m_hInstance, m_hWnd, text, 2, 2) != 0) {
            CallJsFunction_SetSaveAsResult("", row->fileSize, fileId, "");  // not replaced
            return;
        }
    }
    {
        CMyAutoLock lock(&m_lockTrans);
        if (m_mapTrans.count(t->m_strFileId)) return;
        // Stored before the page is told below, so that the download the page asks for next finds
        // its record.
        m_mapTrans[t->m_strFileId] = t;
    }
    CallJsFunction_SetSaveAsResult(name, t->m_strFileSize, t->m_strFileId, folder);
}

// Callers pass an empty file name when the save was cancelled or there was nothing to save; the
// file id tells the page which entry is meant.
void CChatWndManage::CallJsFunction_SetSaveAsResult(const std::string& fileName, const std::string& fileSize,
                                                    const std::string& fileId, const std::string& folder) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "fileName", fileName);
    JsonAddText(item, "fileSize", fileSize);
    JsonAddText(item, "fileId", fileId);
    JsonAddText(item, "filePath", folder);
    PostToPage("JyDialogObj_setSaveAsResult", PrintAndDelete(MakeMsgList(item)));
}

void CChatWndManage::DownLoadGroupFile(const std::string& groupJid, const std::string& fileId, const std::string& mode) {
    // A non-empty mode means the target was already chosen in SaveAsGroupFile, so the waiting
    // record is used as it stands, without another question. If no record waits, nothing happens.
    if (!mode.empty()) {
        CAutoPtr<CTransInfo> t;
        {
            CMyAutoLock lock(&m_lockTrans);
            auto it = m_mapTrans.find(fileId);
            if (it == m_mapTrans.end()) return;
            t = it->second;
            m_mapTrans.erase(it);
        }
        RequestTransfer(t, "group");
        return;
    }
    CAutoPtr<COADatabase> db = GetDatabase();
    CAutoPtr<CGroupFile> row = db ? db->selectGroupFileWithFileId(fileId) : CAutoPtr<CGroupFile>();
    if (!row) return;
    CAutoPtr<CTransInfo> t = GroupFileRecord(*row);
    // The sanitising of TargetFreeName is repeated without its search for a free name: a group
    // file keeps its name, and the user is asked whether to replace a file that has it.
    std::string name = SanitizeFileName(t->m_strFileName);
    if (name.empty()) name = "file_" + SanitizeFileName(fileId);
    t->m_strFolder = WithSlash(t->m_strFolder);
    t->m_strFileName = name;
    if (Exists(t->m_strFolder + name)) {
        CGlobalization* g = GetGlobalizationObj();
        std::wstring text = g ? g->CChatWndManage_DownLoadGroupFile_1()
                              : CLocalization_zh_cn().CChatWndManage_DownLoadGroupFile_1();
        // Any answer but 0 is a no. The page is told, so that it can take back the download it
        // shows, and nothing is requested.
        if (CWarnMessage::CreateWarnMessge(m_hInstance, m_hWnd, WideToUtf8(text) + name, 2, 3) != 0) {
            cJSON* item = cJSON_CreateObject();
            JsonAddText(item, "groupID", groupJid);
            JsonAddText(item, "fileID", fileId);
            PostToPage("JyDialogObj_CancelGroupFileDownload", PrintAndDelete(MakeMsgList(item)));
            return;
        }
    }
    RequestTransfer(t, "group");
}

// ------------------------------------------------------------ other managers' transfers
int CChatWndManage::DownloadFile(CAutoPtr<CTransInfo> info) {
    // Returns -1 for a missing record or an unusable photo name and 0 once the request is handed
    // on. Uploads pass through with their names unchanged, since those name files that already
    // exist here.
    if (!info) return -1;
    const bool photo = info->m_strTransType == "group_photo" || info->m_strTransType == "person_photo";
    if (info->m_strDirection == "DOWN") {
        if (photo) {
            // A photo is looked up by its name in the photo folder: an
            // unusable name downloads nothing.
            if (JoinFileName(WithSlash(info->m_strFolder), info->m_strFileName).empty()) return -1;
        } else if (info->m_strModule != "mod_notice") {
            // A notice window made its name plain and free itself (an empty
            // file it holds): another name would leave that one behind.
            TargetFreeName(*info);
        }
    }
    RequestTransfer(info, "");
    return 0;
}

int CChatWndManage::TransGroupPhoto(CAutoPtr<CTransInfo> info) { return DownloadFile(info); }

void CChatWndManage::DownloadPersonPhoto(CAutoPtr<CMemberInfo> member) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return;
    // A null member means the whole list of members whose photo is still to be fetched; the method
    // then calls itself once for each.
    if (!member) {
        MemberInfoList list;
        db->selectMemberInfoPhotoNoDownload(list);
        for (auto& m : list) DownloadPersonPhoto(m);
        return;
    }
    const std::string photoDir = WithSlash(GetPhotoDir());
    const std::string name = GetAfterAmpersand(member->photo);
    struct stat seen;
    const std::string path = JoinFileName(photoDir, name, &seen);
    if (path.empty()) return;
    if (seen.st_mode != 0) {
        db->UpdatePhotoInfo(member->jid, "file://" + path);  // path is absolute
        return;
    }
    CAutoPtr<CTransInfo> t = new CTransInfo();
    t->m_strDirection = "DOWN";
    t->m_strTransType = "person_photo";
    t->m_strFolder = photoDir;
    // The photo is fetched under a name ending in ".tmp", so a half-written one is not taken for a
    // finished photo by the check above.
    t->m_strFileName = name + ".tmp";
    t->m_strUrl = db->GetHttpPhotUrl() + UrlEncode(member->photo);
    t->m_strPeerJid = member->jid;
    RequestTransfer(t, "");
}

// Fetches a photo again. A group's goes through DownloadFile, which checks the name; a member's
// goes through DownloadPersonPhoto, which first looks for the file on disk.
void CChatWndManage::LoadPhotoError(const std::string& jid) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return;
    if (IsGroupJid(jid)) {
        CAutoPtr<CGroupInfo> group = db->selectGroupWithGroupId(jid);
        if (!group) return;
        CAutoPtr<CTransInfo> t = new CTransInfo();
        t->m_strDirection = "DOWN";
        t->m_strTransType = "group_photo";
        t->m_strUrl = db->GetHttpPhotUrl() + "/download/photo=" + UrlEncode(group->photo);
        t->m_strFileName = GetAfterAmpersand(group->photo);
        t->m_strFolder = WithSlash(GetPhotoDir());
        t->m_strPeerJid = jid;
        DownloadFile(t);
        return;
    }
    if (CAutoPtr<CMemberInfo> member = db->selectMemberInfoWithJid(jid)) DownloadPersonPhoto(member);
}

// ------------------------------------------------------------ read by tests
size_t CChatWndManage::UpFileCount() {
    CMyAutoLock lock(&m_lockUpFiles);
    return m_lstUpFiles.size();
}

// Returns the waiting record itself, not a copy, and leaves it in the map; SaveAsPersonFile
// therefore copies it before setting another target.
CAutoPtr<CTransInfo> CChatWndManage::WaitingTransfer(const std::string& fileId) {
    CMyAutoLock lock(&m_lockTrans);
    auto it = m_mapTrans.find(fileId);
    return it == m_mapTrans.end() ? CAutoPtr<CTransInfo>() : it->second;
}
