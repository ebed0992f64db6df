// The floating round panel on the desktop: the unread counts in one of the
// panel display modes. The page draws a circle on a square window, so the
// screen behind the square goes to the page as a picture that a watcher
// keeps current. One object per process, made by its factory exports; its
// window by the program's creator.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "OADatabase.h"
#include "PageWnd.h"
#include "SelfToolkit.h"

class CTrayMessageListWnd;

namespace traypanel {
constexpr UINT_PTR kTimerWatch = 2011;
constexpr UINT_PTR kTimerGrowStart = 2022;
constexpr UINT_PTR kTimerRefresh = 2023;
constexpr UINT_PTR kTimerStep = 2024;  // show, desktop show or growth
constexpr int kSize = 330;
constexpr int kRadius = 155;
}  // namespace traypanel

class CTrayPanelWnd : public CPageWnd {
public:
    CTrayPanelWnd();
    ~CTrayPanelWnd() override;

    // "tray.html": its operations, and the calls the panel and the main
    // panel make to it.
    static const CPageOps& PageTable();

    // The pointer on the page: inside the circle or not.
    LRESULT MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

    void SetDBObj(COADatabase* db);
    void SetMsgListManage(CTrayMessageListWnd* list) { m_pList = list; }
    // At login: the capture folder (emptied); nothing while other users of
    // this computer are logged in.
    void SetTmpDir(bool severalUsers);
    void ShowWnd(bool force);
    void HideWnd();
    // Stops every timer and deletes the pictures made.
    void Logout();
    void LoadComplete();
    void RefreshBackGround();
    // UI thread.
    void CaptureBackGround(const std::string& name);
    void ShowMsgListWnd(const std::string& type);
    void HideMsgListWnd();
    void RemoveMsg(const std::string& type, const std::string& itemid);
    void SetMsgTypeLocation(const std::string& text);
    std::string GetMsgTypeLocation();

    POINT Origin() const { return m_origin; }
    std::string CaptureFolder();

protected:
    LRESULT OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    enum class Step { None, Show, DesktopShow, Grow };
    SELF_TOOLKIT::CAutoPtr<COADatabase> Store();
    void ArmStep(Step step, UINT period);
    void ShowProc();
    void DesktopShowProc();
    void GrowProc();
    void Watch();
    void PopUp();
    void ParkSmall();
    HWND DesktopView();
    // A new picture under a time-stamp name; the previous one goes.
    void CaptureNew();
    void Capture(const std::string& path);
    void SendBackground(const std::string& path);

    std::mutex m_lock;  // guards the folder, the store and the files made
    std::string m_strFolder;
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_pDb;
    std::set<std::string> m_made;
    std::atomic<CTrayMessageListWnd*> m_pList{nullptr};
    std::atomic<bool> m_bShowForced{false};
    std::atomic<bool> m_bRefreshForced{false};

    // UI thread only.
    POINT m_origin{};
    HWND m_hDesktopOwner = nullptr;
    HWND m_hBelow = nullptr;
    HWND m_hAbove = nullptr;
    RECT m_rcAbove{};
    std::string m_strLastPicture;
    std::string m_strPrevCapture;
    std::string m_strDesktopName = "window.png";
    std::wstring m_strWallpaper;
    int m_nWallpaperKB = 0;
    bool m_bWallpaperKept = false;
    bool m_bInside = false;
    int m_nGrowSize = 30;
    std::atomic<Step> m_step{Step::None};
};

SELF_TOOLKIT::CAutoPtr<CTrayPanelWnd> GetTrayPanelObj();
extern "C" int LoadTrayPanelWndManageObj(CTrayPanelWnd** out);
extern "C" int UnLoadTrayPanelWndManageObj();
