// The history window's manager: one hosted page window that shows the
// stored history of conversations, OA messages, notices and mail, with the
// recent conversations on its left side. One object per process, made by
// LoadChatHistoryWndManageObj and held by the main program through a
// counted pointer.
//
// Threads: the window's own messages and work run on its (UI) thread; page
// calls arrive on the renderer thread; slow page work runs on a worker of
// the page-window base, which holds the window; Hook events arrive on
// whichever thread raises them. No manager lock is held across a
// main-callback call or a send to another thread. Before login (no store)
// the operations that read the store answer with the empty value and post
// nothing.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "HistoryNoticeMail.h"
#include "OADatabase.h"
#include "PageWnd.h"
#include "SelfToolkit.h"

class CPicture;

namespace historywnd {
constexpr int kWidth = 986;
constexpr int kHeight = 541;
}  // namespace historywnd

class CChatHistoryWndManage : public CPageWnd {
public:
    CChatHistoryWndManage();
    ~CChatHistoryWndManage() override;

    // The page's operations and the client's calls to it.
    static const CPageOps& PageTable();

    // ---- wiring (main program, UI thread)
    void Init(HINSTANCE instance, HWND mainWnd);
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
    void Maximum();
    void NormalSize();
    bool IsMaximized() const { return m_bMaximized.load(); }
    bool IsFirstShow() const { return m_bFirstShow.load(); }

    // ---- texts pushed to the page
    void CallJsFunction_SetCurrentUser();
    void CallJsFunction_SetRecentlyChatList(const std::string& jid, int n);
    void SelectIgnoreMsg(const std::string& id, const std::string& type);
    // The modal warning box of this window (alert, tip type 2), UTF-8 text.
    void ShowWarn(const std::string& text);

    // ---- counts and pages of conversations (the page's texts; "" before login)
    std::string HistoryCountText(const std::string& jid, const std::string& kind, bool group,
                                 const std::string& lower, const std::string& upper, const std::string& keyword);
    std::string HistoryRecordsText(const std::string& jid, const std::string& lower, const std::string& upper,
                                   int page, const std::string& keyword);
    // Worker thread: posts the page to "JyObject_setHistoryMessage".
    void GetHistoryRecords(const std::string& jid, const std::string& lower, const std::string& upper, int page,
                           const std::string& keyword);
    std::string GroupHistoryRecordsText(const std::string& jid, const std::string& kind, const std::string& lower,
                                        const std::string& upper, int page, const std::string& keyword);

    // ---- OA message history
    std::string OaMsgTypesText();
    std::string OaMessageCountText(const std::string& ignored, const std::string& type, const std::string& lower,
                                   const std::string& upper, const std::string& keyword,
                                   const std::string& selector);
    std::string OaMessageRecordsText(const std::string& ignored, const std::string& type, const std::string& lower,
                                     const std::string& upper, const std::string& keyword,
                                     const std::string& selector, int page);

    // ---- removal (store only; the page's removals go to the main program)
    void DeletePersonalMsg(const std::string& jid);
    void DeleteOnePersonalMsg(const std::string& rowId);
    void DeleteGroupMsg(const std::string& jid);
    void DeleteOneGroupMsg(const std::string& rowId);

    // ---- pictures, voice clips, files, mail
    void ViewImage(const std::string& fileId);
    void NotifyAudioPlayStatus(const char* status);
    std::string PlayingAudio();
    // "openFileOrDis": mode "0" the file, otherwise its folder.
    void OpenFileOrFolder(const std::string& fileId, const std::string& mode);
    // The worker's "openFile": kind "opendir" opens the folder of the path.
    void OpenFile(const std::string& kind, const std::string& path);
    // Opens a path inside the user's folders (warning boxes otherwise);
    // false when it does not exist there.
    bool OpenExeFile(const std::string& path);
    void OpenMailContent(const std::string& mailId, const std::string& accountId, const std::string& senderId);

    void OnHook(const std::string& name, const std::string& text, void* data);

    static std::string ParseDate(const std::string& date, const std::string& now);
    static bool IsSameDay(const std::string& a, const std::string& b);

protected:
    LRESULT OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    // The title strip, short of the buttons at its right; none while maximised.
    bool InDragBand(int x, int y, int width, int height) const override;

private:
    // A page removal, handed to the main program on the window's thread.
    void RemoveMessages(const std::string& name, const PageArgs& a);
    void OpenNewChatWnd(const std::string& jid);
    void PlayAudio(const std::string& clipId);
    void StopAudio();
    std::string LocalText(int which);
    // The centred 986 by 541 placement.
    void Centre();

    std::atomic<bool> m_bFirstShow{true};
    // 1 link error, 2 shut down, 3 online.
    std::atomic<int> m_nLinkState{3};
    std::atomic<HWND> m_hMainWnd{nullptr};
    std::atomic<HINSTANCE> m_hInstance{nullptr};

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

    std::atomic<bool> m_bMaximized{false};
    std::unique_ptr<CHistoryNoticeMail> m_pNoticeMail;

    // Registered at the first login; goes before the fields its handlers use.
    std::atomic<bool> m_bHooksRegistered{false};
    CHookSlots m_hooks;
};

// The one object of the process (set by the factory, cleared by the destructor).
extern std::atomic<CChatHistoryWndManage*> g_pHistoryWndManage;

extern "C" {
__attribute__((visibility("default"))) int LoadChatHistoryWndManageObj(CChatHistoryWndManage** out);
__attribute__((visibility("default"))) int UnLoadChatHistoryWndManageObj();
}
