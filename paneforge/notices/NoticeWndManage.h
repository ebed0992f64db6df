// The owner of everything notice-related that has a file or a window: the
// notice protocol client, the body downloads of received notices (one
// after another), the routing of notice transfer results, the download
// folder and the link state shown by the pages.
//
// Threads: hooks arrive on the raiser's thread, transfer results on
// Filecourier's threads, the login worker on its own thread. Each map has
// its own lock, never held while raising a hook or calling the main
// callback.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include <vector>

#include "ChatWndManage.h"
#include "ManagerParts.h"
#include "NoticeManage.h"
#include "NoticeWnd.h"
#include "TransInfo.h"
#include "windows_shim.h"

struct ThreadParam;

class CNoticeWndManage : public SELF_TOOLKIT::CBaseRef {
public:
    // A body download is tried at most this often per login.
    static constexpr int kMaxBodyTries = 3;

    CNoticeWndManage();
    ~CNoticeWndManage();
    CNoticeWndManage(const CNoticeWndManage&) = delete;
    CNoticeWndManage& operator=(const CNoticeWndManage&) = delete;

    void LoginOk(HINSTANCE instance, NoticeWndCallback creator, NoticeWndCallback destroyer,
                 NoticeMainCallback callback, const std::string& jid, COADatabase* db);
    void logout();

    // Windows (UI thread), except ResetItemCreateWndFlag (a window's worker).
    void CreateNoticeWnd();
    void ShowNoticeWnd(const std::string& id, const std::string& mode);
    // Removes the window under key; with wnd, only when that window is the
    // one under key (else the entry of wnd wherever it is).
    void DeleteWnd(const std::string& key, CNoticeWnd* wnd = nullptr);
    // The new-notice window (wnd, or whichever one) is found under id from now on.
    void ResetItemCreateWndFlag(const std::string& id, CNoticeWnd* wnd = nullptr);
    // The open windows, in key order.
    std::vector<SELF_TOOLKIT::CAutoPtr<CNoticeWnd>> Windows();
    SELF_TOOLKIT::CAutoPtr<CNoticeWnd> FindWnd(const std::string& key);

    void DeleteDraftNotice(const std::string& id);
    void CancelNotice(const std::string& id);

    bool IsOnline();
    std::string GetOnline();
    std::string GetPath();

    int myHook(const std::string& name, const std::string& text, void* context);
    int AsyncCallView(ThreadParam* param);
    int FileTransCallbackFunc(const std::string& kind, void* transfer, int code);

    // A body upload of a send: when its result finds no window that owns
    // the key, the manager sends the notice itself.
    void AddPendingBodyUpload(const std::string& key, SELF_TOOLKIT::CAutoPtr<NoticeMsg> notice);

    CNoticeManage* GetNoticeManage() { return m_pNoticeManage.get(); }

private:
    void StartBodyDownload(NoticeMsg* notice);
    // Starts the next queued body download, if any (first tries in id
    // order, then the retries).
    void NextBodyDownload();
    void BodyResult(const std::string& kind, CTransInfo* trans, const std::string& key);

    HINSTANCE m_hInstance = nullptr;
    CMainBus m_main;
    std::string m_jid;
    NoticeWndCallback m_creator = nullptr;
    NoticeWndCallback m_destroyer = nullptr;
    SELF_TOOLKIT::CAutoPtr<CNoticeManage> m_pNoticeManage;
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_pDb;  // counted: the login worker may outlive a logout

    std::mutex m_stateLock;  // link state, download folder, login values
    std::string m_path;
    std::string m_online = "3";

    std::mutex m_transLock;
    std::map<std::string, SELF_TOOLKIT::CAutoPtr<CTransInfo>> m_transMap;  // body file id -> download

    std::mutex m_pendingLock;
    std::map<std::string, SELF_TOOLKIT::CAutoPtr<NoticeMsg>> m_pending;  // first tries, by id
    std::deque<SELF_TOOLKIT::CAutoPtr<NoticeMsg>> m_retries;
    std::map<std::string, int> m_tries;  // notice id -> downloads started this login

    void OpenWnd(const std::string& key, const std::string& mode);

    std::mutex m_wndLock;
    std::map<std::string, SELF_TOOLKIT::CAutoPtr<CNoticeWnd>> m_wndMap;  // key -> window

    std::mutex m_uploadLock;
    std::map<std::string, SELF_TOOLKIT::CAutoPtr<NoticeMsg>> m_pendingUploads;  // upload key -> notice

    CHookSlots m_hooks;
};

uint32_t NoticeWndManageAsyncCallThread(void* param);
