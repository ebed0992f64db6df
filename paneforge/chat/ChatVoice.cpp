// Voice clips: a clip is fetched the first time it is played, decoded to a
// WAV file once and played by the sound backend. Clip files are named
// after the clip id by FileNameFromId, so a page's id never becomes a path.
#include <algorithm>
#include <cstring>
#include <fstream>

#include "ChatHistoryWndManage.h"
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

uint32_t Le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// How long a WAVE file plays, in ms (0 when its header says nothing usable):
// the data chunk's size over the format's bytes per second.
uint32_t WaveMs(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[12];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return 0;
    uint32_t bytesPerSecond = 0;
    for (int chunks = 0; chunks < 64; ++chunks) {
        unsigned char chunk[8];
        if (!in.read(reinterpret_cast<char*>(chunk), sizeof chunk)) return 0;
        const uint32_t size = Le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            unsigned char fmt[16];
            if (!in.read(reinterpret_cast<char*>(fmt), sizeof fmt)) return 0;
            bytesPerSecond = Le32(fmt + 8);
            in.seekg(std::streamoff(size - 16 + (size & 1)), std::ios::cur);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (bytesPerSecond == 0) return 0;
            return uint32_t(std::min<uint64_t>(uint64_t(size) * 1000 / bytesPerSecond, 3600000));
        } else {
            in.seekg(std::streamoff(size) + (size & 1), std::ios::cur);
        }
    }
    return 0;
}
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
    if (!previous.empty() && chat) PostToWindow([this, previous] { NotifyAudioPlayStatus(kStop, previous); });
    ForgetPlayingClip();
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
        if (notices == chat && chat)
            PostToWindow([this, clipId] { NotifyAudioPlayStatus(kPlaying, clipId); });
        else if (notices)
            PostMessageW(notices, kMsgAudioStatus, 0, LPARAM(kPlaying));
        PlaySoundA(wave.c_str(), nullptr, SND_FILENAME | SND_ASYNC);
        // The page hears "stop" when the clip has played to its end.
        const uint32_t length = WaveMs(wave);
        if (notices && length > 0) {
            {
                CMyAutoLock lock(&m_lockState);
                m_hClipNotices = notices;
                m_strClipPlaying = clipId;
                m_dwClipEnd = GetTickCount() + length;
            }
            SetFrameTimer(kTimerClipEnd, length);
        }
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

void CChatWndManage::StopAudio(const std::string&) {
    PlaySoundA(nullptr, nullptr, SND_PURGE);
    // The chat page hears that its clip stopped.
    auto [notices, clip] = ForgetPlayingClip();
    if (notices && notices == m_hWnd) NotifyAudioPlayStatus(kStop, clip);
}

std::pair<HWND, std::string> CChatWndManage::ForgetPlayingClip() {
    std::pair<HWND, std::string> was;
    {
        CMyAutoLock lock(&m_lockState);
        was = {m_hClipNotices, m_strClipPlaying};
        m_hClipNotices = nullptr;
        m_strClipPlaying.clear();
    }
    if (was.first) SetFrameTimer(kTimerClipEnd, 0);
    return was;
}

void CChatWndManage::ClipEnded() {
    HWND notices = nullptr;
    std::string clip;
    {
        CMyAutoLock lock(&m_lockState);
        // A timer of a clip stopped meanwhile may still fire once: only the
        // end of the clip that plays counts.
        if (m_hClipNotices && int32_t(GetTickCount() + 50 - m_dwClipEnd) < 0) return;
        notices = m_hClipNotices;
        clip = m_strClipPlaying;
        m_hClipNotices = nullptr;
        m_strClipPlaying.clear();
    }
    if (HWND frame = m_hWnd) KillTimer(frame, kTimerClipEnd);
    if (!notices) return;
    if (notices == m_hWnd) {
        NotifyAudioPlayStatus(kStop, clip);
    } else {
        PostMessageW(notices, kMsgAudioStatus, 0, LPARAM(kStop));
    }
}

void CChatWndManage::NotifyAudioPlayStatus(const char* status) { NotifyAudioPlayStatus(status, CurrentClip()); }

void CChatWndManage::NotifyAudioPlayStatus(const char* status, const std::string& clipId) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "processType", status ? status : "");
    JsonAddText(item, "audioID", clipId);
    PostToPage("JYAudio_setPlayStatus", PrintAndDelete(MakeMsgList(item)));
}
