// The history window's manager: one hosted page window that shows the
// stored history of conversations, OA messages, notices and mail, with the
// recent conversations on its left side. One object per process, made by
// LoadChatHistoryWndManageObj and held by the main program through a
// counted pointer.
//
// Threads: the window procedure runs on the window's (UI) thread; page calls
// arrive on the renderer thread; slow page work runs on a detached worker
// per work item, which holds a counted reference to the manager; Hook events
// arrive on whichever thread raises them. No manager lock is held across a
// main-callback call or a send to another thread. Before login (no store)
// the operations that read the store answer with the empty value and post
// nothing.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CommonWnd.h"
#include "HistoryNoticeMail.h"
#include "OADatabase.h"
#include "SelfToolkit.h"
#include "ThreadParam.h"

class CPicture;
class CChatHistoryWndManage;

// The main program's callback: (command text, data, integer) -> 0.
typedef int (*HistoryMainCallback)(void* command, void* data, int n);
// Starts a detached worker for one work item; 0 when it runs.
typedef int (*HistoryWorkerStarter)(SELF_TOOLKIT::ThreadProc proc, void* item);

// Window messages of the history window.
namespace historywnd {
constexpr UINT kMsgShowFor = 1234;       // sent; wParam JID text, lParam n
constexpr UINT kMsgItemChanged = 1238;   // lParam heap text for the page
constexpr UINT kMsgOpenFile = 1245;      // wParam file id copy, lParam mode copy
constexpr UINT kMsgViewImage = 1247;     // wParam file id copy
constexpr UINT kMsgAudioStatus = 1256;   // lParam a constant status word
constexpr UINT kMsgIgnoreMsg = 1264;     // lParam heap text for the page
constexpr UINT kMsgDeleteMail = 1279;    // wParam work item of a mail deletion
constexpr UINT kMsgWorkItem = 1280;      // wParam work item
constexpr UINT kMsgNoRecord = 1281;      // wParam 0 no such member, 1 no such group
constexpr UINT kMsgFileWarn = 1534;      // wParam 1 file missing, 2 opening failed
constexpr int kWidth = 986;
constexpr int kHeight = 541;
}  // namespace historywnd

class CChatHistoryWndManage : public CCommonWnd {
public:
    CChatHistoryWndManage();
    ~CChatHistoryWndManage() override;

    // ---- wiring (main program, UI thread)
    void Init(HINSTANCE instance, HWND mainWnd);
    void SetMainCallbackFunc(HistoryMainCallback callback);
    void SetSkin(const std::string& skin);
    std::string GetSkin();
    // Takes a reference to the store; the earlier one is dropped (not unloaded).
    void SetDBObj(COADatabase* database);
    // The store of the login, or null before login and after logout.
    SELF_TOOLKIT::CAutoPtr<COADatabase> GetDatabase();
    // The notice and mail panes (one object for the manager's life).
    CHistoryNoticeMail& NoticeMail() { return *m_pNoticeMail; }

    // ---- lifecycle
    void LoginOK(const std::string& ownJid);
    void Logout();
    void WebLoadComplete();
    void ShowHistoryWnd(const std::string& jid, int n);
    HWND MyWnd() const { return m_hWnd; }
    HWND MyProcessWnd() const { return m_hMainWnd.load(); }
    HINSTANCE MyInstance() const { return m_hInstance.load(); }
    std::string OwnJid();
    // The user's picture folder ("img/" + own JID + "/"), empty before login.
    std::string ImgFolder();
    bool IsLoggedIn();
    std::string LinkState() const;

    // ---- window placement
    void MoveMyWnd();
    void WndMove(const std::string& step);
    void Maximum();
    void NormalSize();
    bool IsMaximized() const { return m_bMaximized.load(); }
    bool IsFirstShow() const { return m_bFirstShow.load(); }

    // ---- texts pushed to the page
    void CallJsFunction_SetCurrentUser();
    void CallJsFunction_SetRecentlyChatList(const std::string& jid, int n);
    void SelectIgnoreMsg(const std::string& id, const std::string& type);
    // Any thread: the page function runs with a copy of the text on the UI
    // thread (message 1524); nothing is posted without a frame window.
    void PostPageCall(const char* function, const std::string& text);
    // A page value from a heap copy of the text (the host frees it).
    CefRefPtr<CefV8Value> PageValue(void* context, const std::string& text);
    CefRefPtr<CefV8Value> ResultJasonData(void* context, bool ok);
    // Calls the main callback when one is set; no lock is held.
    void CallMain(const char* command, void* data, int n);
    // The modal warning box of this window (alert, tip type 2), UTF-8 text.
    void ShowWarn(const std::string& text);

    // ---- page-argument readers
    std::string GetJsArgString(void* context, CefRefPtr<CefV8Value> value);
    int GetJsArgInt(void* context, CefRefPtr<CefV8Value> value);
    // The text, or the decimal text of a number when the text is empty.
    std::string GetArgString(void* context, CefRefPtr<CefV8Value> value);

    // ---- counts and pages of conversations
    CefRefPtr<CefV8Value> GetHistoryCount(void* context, const std::string& jid, const std::string& lower,
                                          const std::string& upper, const std::string& keyword);
    CefRefPtr<CefV8Value> GetGroupHistoryCount(void* context, const std::string& jid, const std::string& kind,
                                               const std::string& lower, const std::string& upper,
                                               const std::string& keyword);
    // Worker thread: posts the page to "JyObject_setHistoryMessage".
    void GetHistoryRecords(const std::string& jid, const std::string& lower, const std::string& upper, int page,
                           const std::string& keyword);
    CefRefPtr<CefV8Value> GetGroupHistoryRecords(void* context, const std::string& jid, const std::string& kind,
                                                 const std::string& lower, const std::string& upper, int page,
                                                 const std::string& keyword);
    // The texts behind the page values (also what the tests compare).
    std::string HistoryCountText(const std::string& jid, const std::string& kind, bool group,
                                 const std::string& lower, const std::string& upper, const std::string& keyword);
    std::string HistoryRecordsText(const std::string& jid, const std::string& lower, const std::string& upper,
                                   int page, const std::string& keyword);
    std::string GroupHistoryRecordsText(const std::string& jid, const std::string& kind, const std::string& lower,
                                        const std::string& upper, int page, const std::string& keyword);

    // ---- OA message history
    CefRefPtr<CefV8Value> GetOAMsgTypes(void* context);
    CefRefPtr<CefV8Value> GetOaMessageCount(void* context, const std::string& ignored, const std::string& type,
                                            const std::string& lower, const std::string& upper,
                                            const std::string& keyword, const std::string& selector);
    CefRefPtr<CefV8Value> GetOaMessageRecords(void* context, const std::string& ignored, const std::string& type,
                                              const std::string& lower, const std::string& upper,
                                              const std::string& keyword, const std::string& selector, int page);

    // ---- removal (store only; the page's removals go to the main program)
    void DeletePersonalMsg(const std::string& jid);
    void DeleteOnePersonalMsg(const std::string& rowId);
    void DeleteGroupMsg(const std::string& jid);
    void DeleteOneGroupMsg(const std::string& rowId);

    // ---- pictures, voice clips, files, mail
    void ViewImage(const std::string& fileId);
    void NotifyAudioPlayStatus(const char* status);
    std::string PlayingAudio();
    // Message 1245 and the worker's "openFile".
    void OpenFileOrFolder(const std::string& fileId, const std::string& mode);
    // The worker's "openFile": kind "opendir" opens the folder of the path.
    void OpenFile(const std::string& kind, const std::string& path);
    // Opens a path inside the user's folders (warning boxes otherwise);
    // false when it does not exist there.
    bool OpenExeFile(const std::string& path);
    void OpenMailContent(const std::string& mailId, const std::string& accountId, const std::string& senderId);

    // ---- entry points
    LRESULT MyWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    LRESULT MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    CefRefPtr<CefV8Value> MyJSCallAsFunction(void* context, void* reserved1, void* reserved2, unsigned argc,
                                             const CefRefPtr<CefV8Value>* args,
                                             CefRefPtr<CefV8Value>* exception) override;
    // The worker's part of a work item.
    void AsyncCall(ThreadParam* item);
    static uint32_t HistoryAsyncCallThread(void* item);
    // How work-item workers are started (default: a detached thread).
    static void SetWorkerStarter(HistoryWorkerStarter starter);

    int MyHook(const std::string& name, const std::string& text, void* data);
    static int HistoryHookCallback(void* context, std::string name, std::string text, void* data);

    static std::string ParseDate(const std::string& date, const std::string& now);
    static bool IsSameDay(const std::string& a, const std::string& b);

private:
    void RegisterHooks();
    void UnregisterHooks();
    // Starts a worker for the item (which it then owns); false when none started.
    bool StartWorker(ThreadParam* item);
    void OnWorkItem(ThreadParam* item);
    void OpenNewChatWnd(const std::string& jid);
    void PlayAudio(const std::string& clipId);
    std::string LocalText(int which);
    // The centred 986 by 541 placement.
    void Centre();

    std::atomic<bool> m_bFirstShow{true};
    // 1 link error, 2 shut down, 3 online.
    std::atomic<int> m_nLinkState{3};
    std::atomic<HWND> m_hMainWnd{nullptr};
    std::atomic<HINSTANCE> m_hInstance{nullptr};
    std::atomic<HistoryMainCallback> m_pfnMainCallback{nullptr};

    // The store, the login flags and the current-user call.
    SELF_TOOLKIT::CLockObj m_lock;
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_pDatabase;
    bool m_bLoggedIn = false;
    bool m_bPageLoaded = false;
    std::string m_strOwnJid;
    std::string m_strImgFolder;

    SELF_TOOLKIT::CLockObj m_lockState;  // skin, current clip, viewer
    std::string m_strSkin = "blue";
    std::string m_strPlayingAudio;
    SELF_TOOLKIT::CAutoPtr<CPicture> m_pPicture;

    SELF_TOOLKIT::CLockObj m_lockHooks;
    bool m_bHooksRegistered = false;
    std::vector<std::pair<std::string, int>> m_hookSlots;

    std::atomic<bool> m_bMaximized{false};
    std::unique_ptr<CHistoryNoticeMail> m_pNoticeMail;

    // Page-driven moves and the native drag (UI thread, or the worker for
    // the size operations).
    std::atomic<int> m_bMoving{0};
    RECT m_rcMoveStart{0, 0, 0, 0};
    POINT m_ptMoveStart{0, 0};
};

// The one object of the process (set by the factory, cleared by the destructor).
extern std::atomic<CChatHistoryWndManage*> g_pHistoryWndManage;

extern "C" {
__attribute__((visibility("default"))) int LoadChatHistoryWndManageObj(CChatHistoryWndManage** out);
__attribute__((visibility("default"))) int UnLoadChatHistoryWndManageObj();
}
