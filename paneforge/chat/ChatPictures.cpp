// Pictures in a chat: choosing a picture, the preparation every outgoing
// picture goes through, sending it, the image stanza, the store after a
// transfer, sending and fetching again, the viewer and saving a copy.
// Received pictures are named after their file id, never after the name a
// peer offered, so they stay in the picture folder and never replace one
// another.
#include <sys/stat.h>

#include <cctype>

#include <gloox/tag.h>

#include "ChatWndManage.h"
#include "Codecs.h"
#include "ConfigFile.h"
#include "Deployment.h"
#include "MakeThumbnail.h"
#include "PageJson.h"
#include "Picture.h"
#include "SafeFileName.h"
#include "TextHelpers.h"
#include "UserFolders.h"
#include "WarnMessage.h"
#include "Wirelink.h"
#include "globalization.h"

#ifndef OFN_NODEREFERENCELINKS
// With this flag the dialog hands back a shortcut's own path instead of the file it points to, so
// OpenImage can see the .lnk name and refuse it.
#define OFN_NODEREFERENCELINKS 0x00100000
#endif

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;
using namespace chatwnd;

namespace {

// In KB, the unit of the size check in PreparePicture. 15360 / 1024 = 15 is the figure PromptText
// puts into the warning.
constexpr long long kMaxPictureKB = 15360;
// Counted in UTF-16 units of the wide name, not in UTF-8 bytes: 100 Chinese characters still pass,
// though they take 300 bytes.
constexpr size_t kMaxPictureNameChars = 100;
// Long after a picture was sent its page goes by the server's id.
constexpr size_t kMaxSentPictureIds = 256;

// An empty folder stays empty, so that joining it with a name gives a relative name and not a path
// from the root.
std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

// ------------------------------------------------------------ names
std::string FileNameFromId(const std::string& id) {
    // An id of 1 to 128 letters, digits, '_' or '-' is its own file name. Any other, such as
    // "a/b", "x.y" or an empty one, becomes its SHA-1 in hex. The same id gives the same name each
    // time, so a file stored earlier can be found again from the id alone.
    bool plain = !id.empty() && id.size() <= 128;
    for (unsigned char c : id)
        if (!(std::isalnum(c) || c == '_' || c == '-')) plain = false;
    return plain ? id : Sha1Hex(id);
}

// The result includes the dot, or is empty when there is no usable extension; callers append it as
// it is.
std::string SafeExtensionOf(const std::string& name) {
    std::string clean = SanitizeFileName(name);
    size_t dot = clean.rfind('.');
    // Refuses a missing dot, a dot at the very end and more than 16 characters counted with the
    // dot. For "photo.png" the size is 9 and the dot at 5, so 4 characters pass and ".png" is
    // returned.
    if (dot == std::string::npos || dot + 1 >= clean.size() || clean.size() - dot > 16) return std::string();
    for (size_t i = dot + 1; i < clean.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(clean[i]))) return std::string();
    return clean.substr(dot);
}

// The mark goes before the last dot, so the thumbnail keeps the picture's extension: "cat.png"
// gives "cat_1.png", "a.b.png" gives "a.b_1.png" and "cat" gives "cat_1".
std::string ThumbnailNameOf(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return name + "_1";
    return name.substr(0, dot) + "_1" + name.substr(dot);
}

// Both ids are the message's file id, since a received picture has no local id of its own. The
// type is set to "image"; ReDownloadImage overwrites it with the type of the stored row.
CAutoPtr<CTransInfo> CChatWndManage::ReceivedImageRecord(const CChatMsg& m, const std::string& peer) {
    CAutoPtr<CTransInfo> t = new CTransInfo();
    t->m_strDirection = "DOWN";
    t->m_strTransType = "image";
    t->m_strWebId = m.msgFileId;
    t->m_strFileId = m.msgFileId;
    t->m_strFileName = FileNameFromId(m.msgFileId) + SafeExtensionOf(m.msgFileName);
    t->m_strFolder = GetThumbnailPath();
    t->m_strFileSize = m.msgFileSize;
    t->m_strPeerJid = peer;
    t->m_strToName = m.toName;
    t->m_strName = m.name;
    return t;
}

// ------------------------------------------------------------ helpers
void CChatWndManage::Warn(const std::string& text) {
    // The box is shown by the window's own thread, after what was posted
    // before; the work owns its text, so each warning says its own.
    PostToWindow([this, text] { CWarnMessage::CreateWarnMessge(m_hInstance, m_hWnd, text, 1, 2); });
}

// Only the "ImageTooSize" text has its "%d" filled in, with 15; the text of another key comes back
// unchanged.
std::string CChatWndManage::PromptText(const std::string& key) {
    std::string text = GetPromptText(key);
    if (key == "ImageTooSize") ReplaceString(text, "%d", std::to_string(kMaxPictureKB / 1024), true);
    return text;
}

std::string CChatWndManage::OwnName() {
    CMyAutoLock lock(&m_lockDb);
    return m_pSelfInfo ? m_pSelfInfo->name : std::string();
}

std::string CChatWndManage::PasteText() {
    CMyAutoLock lock(&m_lockState);
    return m_strPasteText;
}

size_t CChatWndManage::PicturesToSendCount() {
    CMyAutoLock lock(&m_lockPictures);
    return m_lstPictures.size();
}

// m_lockPicture guards the thumbnail maker and the viewer, while m_lockPictures guards the
// prepared pictures and the map of sent ids. OpenImage reaches this method with m_lockPictures
// held, so code that holds m_lockPicture must not go on to take m_lockPictures, or two threads
// could wait for each other.
CAutoPtr<CMakeThumbnail> CChatWndManage::ThumbnailMaker() {
    // Made on first use; the first one starts the imaging layer.
    CMyAutoLock lock(&m_lockPicture);
    if (!m_pThumbnail) m_pThumbnail = new CMakeThumbnail();
    return m_pThumbnail;
}

bool CChatWndManage::MakeThumbnailFile(const std::string& source, const std::string& target) {
    // The lock taken in ThumbnailMaker is released before the thumbnail is made, so a slow picture
    // does not hold up ViewImage, which needs the same lock.
    return ThumbnailMaker()->MakeThumbnail(Utf8ToWide(source), Utf8ToWide(target), 1);
}

// On return folder and name are either both filled or both empty, so a caller may test either one.
// The id is tried as given first, then as the server id recorded for it.
void CChatWndManage::StoredFilePath(const std::string& fileId, std::string* folder, std::string* name) {
    folder->clear();
    name->clear();
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return;
    auto lookUp = [&](const std::string& id) {
        db->selectMsgFilePath(id, *name, *folder);
        // Half an answer counts as none: both are cleared before the group messages are asked, so
        // a folder from one row is never joined with a name from another.
        if (folder->empty() || name->empty()) {
            folder->clear();
            name->clear();
            db->selectGroupMsgFilePath(id, *name, *folder);
        }
        if (!folder->empty() && !name->empty()) return true;
        folder->clear();
        name->clear();
        return false;
    };
    if (lookUp(fileId)) return;
    const std::string serverId = SentPictureServerId(fileId);
    // The result can be ignored here, because a miss leaves both outputs empty.
    if (!serverId.empty()) lookUp(serverId);
}

std::string CChatWndManage::SentPictureServerId(const std::string& localId) {
    // The page learns a sent picture's server id after the store does: a
    // click in between still names it by its local id.
    CMyAutoLock lock(&m_lockPictures);
    auto it = m_mapSentPictureIds.find(localId);
    return it == m_mapSentPictureIds.end() ? std::string() : it->second;
}

// ------------------------------------------------------------ preparing
bool CChatWndManage::PreparePicture(PictureSource source, const std::string& folder, const std::string& name,
                                    std::string* thumbPath, std::string* id, PrepareFailure* why) {
    // Cleared before the first check, because OpenImage passes both on to the page without looking
    // at the return value; after a failure they must be empty.
    thumbPath->clear();
    id->clear();
    *why = PrepareFailure::None;
    CAutoPtr<CTransInfo> t = new CTransInfo();
    t->m_strDirection = "UP";
    t->m_strTransType = "image";
    t->m_strName = OwnName();
    const std::string full = WithSlash(folder) + name;
    // Only a picture picked in the dialog is measured; pictures from the other sources skip the
    // limit. Exactly 15360 KB still passes.
    if (source == PictureSource::Open && GetFileSizeKB(Utf8ToWide(full)) > kMaxPictureKB) {
        Warn(PromptText("ImageTooSize"));  // the limit in MB put in by hand
        *why = PrepareFailure::TooLarge;
        return false;
    }
    const std::string current = GetCurrentChatJid();
    CAutoPtr<ChatInfo> chat = FindOpenChat(current, false);
    if (!chat) {
        SELF_TRACE(2, "%s", "发送图片时没有找到打开的聊天");
        // A capture finishes wherever the user is; a pick or a paste was
        // made in the chat window, whose user is told.
        if (source != PictureSource::Capture) Warn(PromptText("chat_not_open"));
        *why = PrepareFailure::NoChat;
        return false;
    }
    // This local id is what the page is given and what SendImage later searches for. It also
    // serves as the file id until the transfer yields another.
    t->m_strWebId = NextSerialString();
    {
        CMyAutoLock lock(&m_lockChats);  // a renaming may write it
        t->m_strToName = chat->name;
    }
    // The receiver is fixed now, so a picture prepared in one chat still goes to that chat if the
    // user has switched to another before sending.
    t->m_strPeerJid = current;
    t->m_strFolder = WithSlash(folder);
    t->m_strFileName = name;
    t->m_strFileState = "3";
    const std::string thumb = GetThumbnailPath() + ThumbnailNameOf(name);
    // Made before the record joins the list, so a picture without a thumbnail never gets there and
    // cannot be sent.
    if (!MakeThumbnailFile(full, thumb)) {
        *why = PrepareFailure::NoThumbnail;
        return false;
    }
    // The caller must hold m_lockPictures, as OpenImage does; this method changes the list without
    // taking the lock itself.
    m_lstPictures.push_back(t);
    *thumbPath = thumb;
    *id = t->m_strWebId;
    return true;
}

// ------------------------------------------------------------ choosing a picture
void CChatWndManage::OpenImage() {
    std::wstring buffer(260, L'\0');
    // The filter is a list of label and pattern pairs that must end with two nulls: one is written
    // here, the other is the literal's own terminator.
    static const wchar_t kFilter[] = L"Pic Files\0*.jpg;*.jpeg;*.gif;*.bmp;*.png\0";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFilter = kFilter;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = DWORD(buffer.size());
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NODEREFERENCELINKS;
    // False on a cancel as well as on an error. The page is answered with empty strings, so it
    // learns that no picture came.
    if (!GetOpenFileNameW(&ofn)) {
        CallJsFunction_SetImageResult("", "");
        return;
    }
    // Cuts the text at the first null; copying the whole buffer would leave a string of 260
    // characters with nulls at its end.
    std::wstring path(buffer.c_str());
    size_t slash = path.find_last_of(L"/\\");
    std::wstring wideName = slash == std::wstring::npos ? path : path.substr(slash + 1);
    // The folder keeps its separator: "D:\pics\cat.png" gives "D:\pics\" and "cat.png".
    std::string folder = slash == std::wstring::npos ? std::string() : WideToUtf8(path.substr(0, slash + 1));
    std::string name = WideToUtf8(wideName);
    if (name.find(".lnk") != std::string::npos) {
        Warn(GetPromptText("pic_ext_error"));
        return;
    }
    if (wideName.size() > kMaxPictureNameChars) {
        Warn(GetPromptText("FileNameSizeTooLength"));
        return;
    }
    std::string thumb, id;
    PrepareFailure why = PrepareFailure::None;
    {
        CMyAutoLock lock(&m_lockPictures);
        PreparePicture(PictureSource::Open, folder, name, &thumb, &id, &why);
    }
    // The other failures have already been reported inside PreparePicture, so warning about them
    // here would show two boxes.
    if (why == PrepareFailure::NoThumbnail) Warn(GetPromptText("pic_send_by_file"));
    CallJsFunction_SetImageResult(thumb, id);
}

void CChatWndManage::CallJsFunction_SetImageResult(const std::string& path, const std::string& id) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "path", path);
    JsonAddText(item, "id", id);
    PostToPage("JyDialogObj_sendImgResult", PrintAndDelete(MakeMsgList(item)));
}

// ------------------------------------------------------------ sending
void CChatWndManage::SendImage(const std::string& id) {
    CAutoPtr<CTransInfo> t;
    {
        // Taken out under the lock: a second call finds nothing. The rest
        // runs without it (the main callback is told).
        CMyAutoLock lock(&m_lockPictures);
        for (auto it = m_lstPictures.begin(); it != m_lstPictures.end(); ++it) {
            if ((*it)->m_strWebId != id) continue;
            t = *it;
            m_lstPictures.erase(it);
            break;
        }
    }
    if (!t) return;
    // Stored before the address is asked for: a quick answer must find the
    // message it updates.
    t->m_strFileId = t->m_strWebId;
    SaveUploadMsg(t);
    RequestTransfer(t, "");
}

void CChatWndManage::SendImageMsgToReceive(CAutoPtr<CTransInfo> info) {
    if (!info) return;
    // The name in the record is only the fallback; a name found in the store, of the group or of
    // the member, replaces it.
    std::string toName = info->m_strToName;
    if (CAutoPtr<COADatabase> db = GetDatabase()) {
        if (IsGroupJid(info->m_strPeerJid)) {
            if (CAutoPtr<CGroupInfo> g = db->selectGroupWithGroupId(info->m_strPeerJid)) toName = g->name;
        } else if (CAutoPtr<CMemberInfo> m = db->selectMemberInfoWithJid(info->m_strPeerJid)) {
            toName = m->name;
        }
    }
    const bool pasted = m_bPasteMark.load();
    const std::string pasteText = PasteText();
    auto* tag = new gloox::Tag("message");
    tag->addAttribute("type", "image");
    tag->addAttribute("from", wirelink_getJid());
    tag->addAttribute("to", info->m_strPeerJid);
    tag->addAttribute("id", info->m_strFileId);
    // A tag built with a parent attaches itself to it and is freed with it, so the child pointers
    // need not be kept.
    new gloox::Tag(tag, "name", OwnName());
    new gloox::Tag(tag, "toname", toName);
    auto* image = new gloox::Tag(tag, "image");
    image->setXmlns("image");
    new gloox::Tag(image, "id", info->m_strFileId);
    new gloox::Tag(image, "name", info->m_strFileName);
    new gloox::Tag(image, "size", info->m_strFileSize);
    new gloox::Tag(image, "hash", wirelink_getJid());
    new gloox::Tag(image, "date", GetNowTimeString());
    new gloox::Tag(image, "desc", "you need download this image");
    if (pasted) new gloox::Tag(image, "excelstr", pasteText);
    AddMsgCatchList(info);
    wirelink_sendTag(tag);
}

void CChatWndManage::UpdateImageMsg(const std::string& direction, CAutoPtr<CTransInfo> info) {
    if (!info || (direction != "UP" && direction != "DOWN")) return;
    CAutoPtr<COADatabase> db = GetDatabase();
    const bool up = direction == "UP";
    // SendImage stored an outgoing message under its local id, so its row is still found by that
    // one. A received picture's row already goes by the file id.
    const std::string& oldId = up ? info->m_strWebId : info->m_strFileId;
    if (up && !oldId.empty() && !info->m_strFileId.empty() && oldId != info->m_strFileId) {
        // Known before the store switches, so no lookup by either id misses.
        CMyAutoLock lock(&m_lockPictures);
        // Keeps the map bounded: at 256 entries it is emptied as a whole, and the new pair then
        // goes in first.
        if (m_mapSentPictureIds.size() >= kMaxSentPictureIds) m_mapSentPictureIds.clear();
        m_mapSentPictureIds[oldId] = info->m_strFileId;
    }
    // Starts as a failure, so a missing database is logged just like an update that went wrong.
    int rc = -1;
    if (db) {
        if (IsGroupJid(info->m_strPeerJid))
            rc = db->updateGroupMsgImageState(oldId, info->m_strFileId, info->m_strFileSize, info->m_strFileState,
                                              info->m_strFolder, info->m_strFileName);
        else
            rc = db->updateMsgImageState(oldId, info->m_strFileId, info->m_strFileSize, info->m_strFileState,
                                         info->m_strFolder, info->m_strFileName);
    }
    if (rc != 0) SELF_TRACE(2, "%s", "图片传输后修改消息记录出现异常");
    // Only an upload is reported to the main program, and that happens even when the store update
    // failed. The message carries the new file id in extend2.
    if (!up) return;
    CAutoPtr<CChatMsg> m = new CChatMsg();
    m->fromJid = wirelink_getJid();
    m->name = info->m_strName;
    m->otherJid = info->m_strPeerJid;
    m->toJid = info->m_strPeerJid;
    m->toName = info->m_strToName;
    m->msgType = info->m_strTransType;
    m->dateTime = GetNowTimeString();
    m->extend2 = info->m_strFileId;
    CallMain("chat_send_message", m.get(), 0);
}

// ------------------------------------------------------------ again
void CChatWndManage::ReDownloadImage(const std::string& fileId) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return;
    ChatMsgList rows;
    db->selectNotLoadImageOrFile(rows, "-2", fileId);
    for (auto& m : rows) {
        // The file name is worked out anew from the id, so a repeated download aims at the same
        // file name as the first.
        CAutoPtr<CTransInfo> t = ReceivedImageRecord(*m, m->toJid);
        t->m_strTransType = m->msgType;
        RequestTransfer(t, "");
    }
}

void CChatWndManage::ReUploadImage(const std::string& fileId) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return;
    ChatMsgList rows;
    db->selectNotLoadImageOrFile(rows, "", fileId);
    for (auto& m : rows) {
        CAutoPtr<CTransInfo> t = new CTransInfo();
        t->m_strDirection = "UP";
        t->m_strTransType = m->msgType;
        // Both ids start as the stored one. When the transfer brings a new file id, UpdateImageMsg
        // can still find the row by the web id.
        t->m_strWebId = m->msgFileId;
        t->m_strFileId = m->msgFileId;
        t->m_strFileName = m->msgFileName;
        // Folder and name come from the row unchanged, unlike in ReDownloadImage, because here
        // they say where the existing file lies.
        t->m_strFolder = m->msgFilePath;
        t->m_strFileSize = m->msgFileSize;
        t->m_strPeerJid = m->toJid;
        t->m_strToName = m->toName;
        t->m_strName = m->name;
        RequestTransfer(t, "");
    }
}

// ------------------------------------------------------------ after a download
void CChatWndManage::ThumbnailForDownload(CTransInfo& info, ResultInfo& result) {
    const std::string source = WithSlash(info.m_strFolder) + info.m_strFileName;
    const std::string thumb = WithSlash(info.m_strFolder) + ThumbnailNameOf(info.m_strFileName);
    // If no thumbnail can be made, the picture itself is copied under the thumbnail's name, so
    // that the path handed back does not depend on the imaging layer.
    if (!MakeThumbnailFile(source, thumb)) CopyFileUtf8(source, thumb);
    result.m_strFilePath = thumb;
}

// ------------------------------------------------------------ viewer and saving
void CChatWndManage::ViewImage(const std::string& fileId) {
    std::string folder, name;
    StoredFilePath(fileId, &folder, &name);
    CAutoPtr<CPicture> viewer;
    {
        // The viewer is created once and then reused. The lock covers only that step; the window
        // work below runs on a copy of the pointer without it.
        CMyAutoLock lock(&m_lockPicture);
        if (!m_pPicture) {
            CPicture* one = nullptr;
            LoadPictureObj(&one);
            m_pPicture = one;
        }
        viewer = m_pPicture;
    }
    if (folder.empty() || name.empty()) {
        Warn(GetPromptText("view_pic_error"));
        return;
    }
    // Joined without a separator, so stored folders must end with one; PreparePicture sees to that
    // with WithSlash.
    const std::string path = folder + name;
    // A picture that the viewer already holds is not opened a second time.
    if (!viewer || viewer->GetPicturePath() == path) return;
    CGlobalization* g = GetGlobalizationObj();
    viewer->SetTitle(g ? g->CPicture_CreateWndAndWebView_1() : CLocalization_zh_cn().CPicture_CreateWndAndWebView_1());
    viewer->CreateWndAndWebView(m_hInstance, m_hMainWnd, path);
}

// Prepared pictures are searched first, because they are not in the store until SendImage saves
// them. An id found in neither place gives an empty string.
std::string CChatWndManage::FindImagePath(const std::string& id) {
    std::string folder, name;
    {
        CMyAutoLock lock(&m_lockPictures);
        for (auto& t : m_lstPictures)
            if (t->m_strWebId == id) {
                folder = t->m_strFolder;
                name = t->m_strFileName;
                break;
            }
    }
    if (folder.empty()) StoredFilePath(id, &folder, &name);
    return folder + name;
}

void CChatWndManage::SaveAsImgFile(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string name;
    if (slash != std::string::npos && slash != 0) {
        name = path.substr(slash + 1);
    } else {
        size_t back = path.rfind('\\');
        name = back == std::string::npos ? path : path.substr(back + 1);
    }
    size_t dot = name.find('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    std::wstring buffer(260, L'\0');
    std::wstring offered = Utf8ToWide(name);
    // Cut to at most 259 characters, so the last place in the buffer keeps its null.
    offered.resize(std::min<size_t>(offered.size(), buffer.size() - 1));
    std::copy(offered.begin(), offered.end(), buffer.begin());
    static const wchar_t kFilter[] = L"All Files\0*.*\0";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFilter = kFilter;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = DWORD(buffer.size());
    // OFN_NOCHANGEDIR keeps the dialog from moving the process's current directory, on which
    // relative paths depend.
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetSaveFileNameW(&ofn)) return;
    std::string chosen = WideToUtf8(std::wstring(buffer.c_str()));
    size_t cut = chosen.find_last_of("/\\");
    std::string chosenName = cut == std::string::npos ? chosen : chosen.substr(cut + 1);
    // Only the name is searched for a dot, since a folder may contain one: "D:\my.pics\cat" still
    // becomes "D:\my.pics\cat.png" when a PNG is saved.
    if (chosenName.find('.') == std::string::npos) chosen += extension;
    CopyFileUtf8(path, chosen);
}
