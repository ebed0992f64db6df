// One notice window: a frameless frame hosting "jy_notice.html" in mode
// "create" (a new notice), "show" (a received or sent one) or "editdraft".
// Page calls arrive on the renderer thread; the long operations run on a
// worker thread each; transfer results arrive on Filecourier's threads.
// Everything reaches the page through posted messages (1534, 1535, 1524).
//
// Locks: one lock guards the window's notice, key, transfer map, recorded
// paths and warning text; it is never held while posting, calling the main
// callback or the manager, or raising a hook. The busy flag is an atomic.
// A second lock only pairs "still open?" with the post of a result.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ChatWndManage.h"
#include "CommonWnd.h"
#include "NoticeManage.h"
#include "TransInfo.h"

class CNoticeWndManage;
struct ThreadParam;

typedef int (*NoticeMainCallback)(void* command, void* data, int n);
typedef void (*NoticeWndCallback)(void* window);

namespace noticewnd {
constexpr UINT kMsgPageResult = 1534;  // wParam result index, lParam JSON text (malloc)
constexpr UINT kMsgWarning = 1535;     // show the warning text in an alert box
constexpr UINT kMsgShow = 1297;        // place and show the frame on its own thread
constexpr UINT kMsgOnFrame = 1304;     // sent: lParam a std::function<void()> run on the frame's thread
constexpr const char kNewKey[] = "newCreateNotice";
constexpr int kMaxAttachmentKB = 51200;
constexpr size_t kMaxAttachmentNameUnits = 100;
// The page function of a 1534 result index; null for other indexes.
const char* PageFunctionOf(WPARAM index);
}  // namespace noticewnd

class CNoticeWnd : public CCommonWnd {
public:
    CNoticeWnd();
    ~CNoticeWnd() override;

    void CreateNoticeWnd(HINSTANCE instance, NoticeWndCallback creator, NoticeMainCallback callback,
                         const std::string& jid, CNoticeWndManage* manage, const std::string& key,
                         CNoticeManage* noticeManage, const std::string& mode);
    // The notice folders under the data root; each path ends with "/".
    static void MakeNoticeDir();

    void SetNoticeId(const std::string& id);
    std::string GetNoticeId();
    std::string GetKey();
    std::string GetMode();
    void SetResault(const std::string& text);
    void CallJs(const char*, const char*) {}
    HWND myWnd() const { return m_hWnd; }

    LRESULT MyWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    LRESULT MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    CefRefPtr<CefV8Value> MyJSCallAsFunction(void* context, void* reserved1, void* reserved2, unsigned argc,
                                             const CefRefPtr<CefV8Value>* args,
                                             CefRefPtr<CefV8Value>* exception) override;

    int AsyncCallView(ThreadParam* param);
    void DownoadAndFile(SELF_TOOLKIT::CAutoPtr<ResultInfo> result);
    // True when this window started that very transfer under that key.
    bool OwnsTransfer(const std::string& key, const CTransInfo* trans);
    bool DownloadBusy() const { return m_downloadBusy.load(); }
    // The text the next warning box shows.
    std::string Warning();
    void ClearWarning();

    // How workers are started (tests may run them inline or refuse them).
    typedef int (*WorkerStarter)(SELF_TOOLKIT::ThreadProc proc, void* param);
    static void SetWorkerStarter(WorkerStarter starter);

private:
    typedef void (CNoticeWnd::*Worker)(ThreadParam* param);

    void LoadComplete();
    std::string OpenFile();
    void StartWorker(const std::string& name, const std::vector<std::string>& args);
    void PostResult(int index, const std::string& json);
    // The window is closing: no result is posted any more, queued ones are freed.
    void StopPosting(HWND hwnd);
    void Warn(const std::string& promptKey);
    void Show();
    // Runs f on the frame's thread (file dialogs open only there on a
    // desktop) and waits for it; inline when there is no frame.
    void OnFrameThread(const std::function<void()>& f);

    // Workers.
    void DoLoadComplete(ThreadParam* param);
    void DoSaveNotice(ThreadParam* param);
    void DoSaveDraft(ThreadParam* param);
    void DoDownloadFile(ThreadParam* param);
    void DoSaveAsFile(ThreadParam* param);
    void DoOpenFile(ThreadParam* param);
    void DoDirectory(ThreadParam* param);

    // Fills the notice from the page's texts and writes its body and draft
    // files under a fresh name; false when the content file could not be
    // written (its path is then left as it was).
    bool FillFromPage(NoticeMsg& notice, ThreadParam* param, std::string* freshName);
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
    std::string m_warning;

    std::atomic<bool> m_downloadBusy{false};
    // Only for posting results: false once the window closes.
    std::mutex m_postLock;
    bool m_postable = true;
};

uint32_t NoticeWndAsyncCallThread(void* param);
