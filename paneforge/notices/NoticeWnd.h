// One notice window: a frameless frame hosting "jy_notice.html" in mode
// "create" (a new notice), "show" (a received or sent one) or "editdraft".
// Page calls arrive on the renderer thread; the long operations run on a
// worker thread each; transfer results arrive on Filecourier's threads.
// Everything reaches the page as calls posted to the window's own thread.
//
// Locks: one lock guards the window's notice, key, transfer map, recorded
// paths and warning text; it is never held while posting, calling the main
// callback or the manager, or raising a hook. The busy flag is an atomic.
// Once the window closes no result reaches its page any more.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ChatWndManage.h"
#include "NoticeManage.h"
#include "PageWnd.h"
#include "TransInfo.h"

class CNoticeWndManage;
typedef int (*NoticeMainCallback)(void* command, void* data, int n);
typedef void (*NoticeWndCallback)(void* window);

namespace noticewnd {
constexpr const char kNewKey[] = "newCreateNotice";
constexpr int kMaxAttachmentKB = 51200;
constexpr size_t kMaxAttachmentNameUnits = 100;
}  // namespace noticewnd

// What the page hands to saving and sending: the title, the body, its
// size, the audience ({"ITEM":[...]}), the attachments ({"ITEM":[...]}) and
// the draft text.
struct NoticePageFields {
    std::string title, body, bodysize, range, files, draft;
};

class CNoticeWnd : public CPageWnd {
public:
    CNoticeWnd();
    ~CNoticeWnd() override;

    // The page's operations and the results the window calls it with.
    static const CPageOps& PageTable();

    void CreateNoticeWnd(HINSTANCE instance, NoticeWndCallback creator, NoticeMainCallback callback,
                         const std::string& jid, CNoticeWndManage* manage, const std::string& key,
                         CNoticeManage* noticeManage, const std::string& mode);
    // The notice folders under the data root; each path ends with "/".
    static void MakeNoticeDir();

    void SetNoticeId(const std::string& id);
    std::string GetNoticeId();
    std::string GetKey();
    std::string GetMode();
    // The server's word on a sent notice ("send_ok" or another).
    void SetSendResult(const std::string& text);
    HWND myWnd() const { return m_hWnd; }

    // A transfer's report (Filecourier's threads).
    void TransferResult(SELF_TOOLKIT::CAutoPtr<ResultInfo> result);
    // True when this window started that very transfer under that key.
    bool OwnsTransfer(const std::string& key, const CTransInfo* trans);
    bool DownloadBusy() const { return m_downloadBusy.load(); }

protected:
    LRESULT OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    // The top 32 px, up to 750 px across.
    bool InDragBand(int x, int y, int width, int height) const override;

private:
    void LoadComplete();
    std::string OpenFile();
    // Runs the work on a worker that holds the window and both notice
    // managers until it ends.
    void StartWorker(const char* what, std::function<void()> work);
    // A result for the page, unless the window has closed.
    void PostResult(const char* function, std::string json);
    // The window is closing: no result reaches the page any more.
    void StopPosting();
    // A warning box, shown by the window's own thread as work that owns its
    // text (never waited for by the caller).
    void Warn(const std::string& promptKey);
    void Show();
    // Runs f on the frame's thread (file dialogs open only there on a
    // desktop) and waits for it; inline when there is no frame.
    void OnFrameThread(const std::function<void()>& f);

    // Workers.
    void DoLoadComplete();
    void DoSaveNotice(const NoticePageFields& fields);
    void DoSaveDraft(const NoticePageFields& fields);
    void DoDownloadFile(const std::string& id, const std::string& fileName, const std::string& size);
    void DoSaveAsFile(const std::string& id, const std::string& fileName, const std::string& size);
    void DoOpenFile(const std::string& mode, const std::string& path, const std::string& link);
    // A directory read ("getAllAccount", ...) answered by its result call.
    void DoDirectory(const std::string& op, const std::string& id);

    // Fills the notice from the page's texts and writes its body and draft
    // files under a fresh name; false when the content file could not be
    // written (its path is then left as it was).
    bool FillFromPage(NoticeMsg& notice, const NoticePageFields& fields, std::string* freshName);
    void Rekey(const std::string& id);
    std::string NoticeDocument(const std::string& mode);
    // Files the transfer and hands it to the main program; a refused
    // download of "downloadFile" clears the busy flag.
    void StartTransfer(const std::string& key, SELF_TOOLKIT::CAutoPtr<CTransInfo> trans, bool busyDownload);
    bool MayOpen(const std::string& path);
    void Record(const std::string& path);

    NoticeMainCallback m_callback = nullptr;
    std::string m_jid;
    HINSTANCE m_hInstance = nullptr;
    CNoticeWndManage* m_pManage = nullptr;
    CNoticeManage* m_pNoticeManage = nullptr;

    std::mutex m_lock;
    std::string m_strKey;
    std::string m_strMode;
    SELF_TOOLKIT::CAutoPtr<NoticeMsg> m_pNotice;
    std::map<std::string, SELF_TOOLKIT::CAutoPtr<CTransInfo>> m_transMap;
    std::set<std::string> m_openable;  // files this window may open
    std::set<std::string> m_reserved;  // empty files made for downloads under way

    std::atomic<bool> m_downloadBusy{false};
    // False once the window closes: no result reaches the page any more.
    std::atomic<bool> m_postable{true};
};
