// The small list of recent conversations beside the tray panel. One object
// per process, made by its factory exports; its window by the program's
// creator.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "OADatabase.h"
#include "PageWnd.h"
#include "SelfToolkit.h"

namespace traylist {
constexpr UINT_PTR kTimerShowHide = 2000;
constexpr UINT kShowHideDelayMs = 200;
constexpr int kWidth = 246;
constexpr int kHeight = 330;

// Keys of the payloads the main panel sends the tray windows and its own
// page alike.
inline constexpr const char* kListKeys = "type,unreadCount,dataList";
inline constexpr const char* kIgnoreKeys = "ignroID,ignrotype,unreadCount";
inline constexpr const char* kOwnCardKeys =
    "itemid,photo,online,name,sign,department,position,telphone,handphone,mail,unitid,unitname,needtray,msgsavetime";
// The calls both tray windows answer (the lists, counts going to zero, the
// user's own card and presence, "relogin"), then a window's own.
std::vector<PageCallInfo> CallsWith(std::vector<PageCallInfo> own);
}  // namespace traylist

class CTrayMessageListWnd : public CPageWnd {
public:
    CTrayMessageListWnd();
    ~CTrayMessageListWnd() override;

    // "msg_list.html": its operations, and the calls the list, the tray
    // panel and the main panel make to it.
    static const CPageOps& PageTable();

    void LoginOk(std::string ownJid);
    // Keeps a counted reference (null lets go).
    void SetDbObj(COADatabase* db);
    void SetShowState(bool show) { m_bShowPending = show; }
    bool GetShowState() const { return m_bShowPending; }
    // UI thread.
    void ShowWnd();
    void HideWnd();
    // Any thread: the list is wanted shown; a type (not empty) goes to the
    // page first ("JyObject_setShowMsgType").
    void WantShown(const std::string& type);
    // Any thread: hidden after the delay unless the cursor is on it by then.
    void HideLater();
    // Any thread: the recent list goes to the page.
    void SelectImMsgList();

protected:
    LRESULT OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    SELF_TOOLKIT::CAutoPtr<COADatabase> Store();
    std::string OwnJid();
    // The main program's command with one request of the page (valid for
    // the call only).
    void Request(const char* command, const PageArgs& a, int n, const std::string& extra = std::string(),
                 const std::string& more = std::string());

    std::mutex m_lock;  // guards the two below
    std::string m_strOwnJid;
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_pDb;
    std::atomic<bool> m_bShowPending{false};
};

SELF_TOOLKIT::CAutoPtr<CTrayMessageListWnd> GetTrayMessageListObj();
extern "C" int LoadTrayMessageListWndManageObj(CTrayMessageListWnd** out);
extern "C" int UnLoadTrayMessageListWndManageObj();
