// Voice clips: a clip is fetched the first time it is played, decoded to a
// WAV file once and played by the sound backend. Clip files are named
// after the clip id by FileNameFromId, so a page's id never becomes a path.
#include "ChatWndManage.h"
#include "PageJson.h"
#include "SafeFileName.h"
#include "TextHelpers.h"
#include "UserFolders.h"
#include "voxmill.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;
using namespace chatwnd;

namespace {
const char kStop[] = "stop";
const char kPlaying[] = "playing";
}  // namespace

std::string CChatWndManage::CurrentClip() {
    CMyAutoLock lock(&m_lockState);
    return m_strCurrentClip;
}

void CChatWndManage::PlayAudio(std::string clipId, int playMode) {
    HWND chat = m_hWnd;
    // The chat page hears "stop" for the clip it held. The notice carries
    // that id: the current clip changes before the window reads it.
    std::string previous = CurrentClip();
    if (!previous.empty() && chat) {
        char* copy = GetNewString(previous.c_str());
        if (!PostMessageW(chat, kMsgAudioStatus, WPARAM(copy), LPARAM(kStop))) ReleaseCallJsMemory(copy);
    }
    PlaySoundA(nullptr, nullptr, SND_PURGE);
    HWND notices = chat;
    if (playMode == 0) {
        CMyAutoLock lock(&m_lockState);
        m_strCurrentClip = clipId;
    } else {
        notices = m_hHistoryWnd.load();
    }
    const std::string folder = GetThumbnailPath();
    if (folder.empty()) return;
    const std::string base = FileNameFromId(clipId);
    const std::string clip = folder + base + ".amr";
    const std::string wave = folder + base + ".wav";
    if (IsFileExistA(clip)) {
        {
            CMyAutoLock lock(&m_lockState);
            m_strCurrentClipWav = wave;
        }
        if (!IsFileExistA(wave)) DecodeAMRFileToWAVEFile(clip.c_str(), wave.c_str());
        if (!IsFileExistA(wave)) DecodeMP3ToWAV(clip.c_str(), wave.c_str());
        if (notices) {
            char* copy = notices == chat ? GetNewString(clipId.c_str()) : nullptr;
            if (!PostMessageW(notices, kMsgAudioStatus, WPARAM(copy), LPARAM(kPlaying))) ReleaseCallJsMemory(copy);
        }
        PlaySoundA(wave.c_str(), nullptr, SND_FILENAME | SND_ASYNC);
        return;
    }
    CAutoPtr<CTransInfo> waiting;
    {
        CMyAutoLock lock(&m_lockTrans);
        auto it = m_mapTrans.find(clipId);
        if (it != m_mapTrans.end()) {
            waiting = it->second;
            m_mapTrans.erase(it);
        }
    }
    if (waiting) {
        std::string where = waiting->m_strFolder;
        if (!where.empty() && where.back() != '/') where += '/';
        waiting->m_strFileName = MakeUniqueFileName(where, waiting->m_strFileName);
        waiting->m_nPlayMode = playMode;
        RequestTransfer(waiting, "");
        return;
    }
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return;
    ChatMsgList rows;
    db->selectAudioMsg(rows, clipId);
    for (auto& m : rows) {
        CAutoPtr<CTransInfo> t = new CTransInfo();
        t->m_strDirection = "DOWN";
        t->m_strTransType = m->msgType;
        t->m_strWebId = m->msgFileId;
        t->m_strFileId = m->msgFileId;
        t->m_strFileName = FileNameFromId(m->msgFileId) + ".amr";
        t->m_strFolder = folder;
        t->m_strFileSize = m->msgFileSize;
        t->m_strPeerJid = m->toJid;
        t->m_strToName = m->toName;
        t->m_strName = m->name;
        t->m_nPlayMode = playMode;
        RequestTransfer(t, "");
    }
}

void CChatWndManage::StopAudio(const std::string&) { PlaySoundA(nullptr, nullptr, SND_PURGE); }

void CChatWndManage::NotifyAudioPlayStatus(const char* status) { NotifyAudioPlayStatus(status, CurrentClip()); }

void CChatWndManage::NotifyAudioPlayStatus(const char* status, const std::string& clipId) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "processType", status ? status : "");
    JsonAddText(item, "audioID", clipId);
    PostPageCall("JYAudio_setPlayStatus", PrintAndDelete(MakeMsgList(item)));
}
