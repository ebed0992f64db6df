// The small list of recent conversations beside the tray panel. One object
// per process, made by its factory exports; its window by the program's
// creator.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "CommonWnd.h"
#include "OADatabase.h"
#include "SelfToolkit.h"

typedef int (*TrayListMainCallbackType)(void* cmd, void* data, int n);

namespace traylist {
constexpr UINT kMsgShowType = 1225;  // lParam: heap copy of a message type, or null
constexpr UINT kMsgHideLater = 1226;
constexpr UINT kMsgOwnTimer = 1290;  // wParam id, lParam period in ms (0 kills)
constexpr UINT_PTR kTimerShowHide = 2000;
constexpr UINT kShowHideDelayMs = 200;
constexpr int kWidth = 246;
constexpr int kHeight = 330;
}  // namespace traylist

class CTrayMessageListWnd : public CCommonWnd {
public:
    CTrayMessageListWnd();
    ~CTrayMessageListWnd() override;

    LRESULT MyWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    CefRefPtr<CefV8Value> MyJSCallAsFunction(void* context, void* reserved1, void* reserved2, unsigned argc,
                                             const CefRefPtr<CefV8Value>* args,
                                             CefRefPtr<CefV8Value>* exception) override;

    void LoginOk(std::string ownJid);
    // Keeps a counted reference (null lets go).
    void SetDbObj(COADatabase* db);
    void SetMainCallbackFunc(TrayListMainCallbackType fn) { m_pfnMainCallback = fn; }
    void SetShowState(bool show) { m_bShowPending = show; }
    bool GetShowState() const { return m_bShowPending; }
    // UI thread.
    void ShowWnd();
    void HideWnd();
    // Any thread: the recent list goes to the page by 1524.
    void SelectImMsgList();

private:
    SELF_TOOLKIT::CAutoPtr<COADatabase> Store();
    std::string OwnJid();
    void CallMain(const char* command, void* data, int n);
    void PostPage(const char* function, const std::string& text);
    void FrameTimer(UINT_PTR id, UINT period);

    std::mutex m_lock;  // guards the two below
    std::string m_strOwnJid;
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_pDb;
    std::atomic<bool> m_bShowPending{false};
    std::atomic<TrayListMainCallbackType> m_pfnMainCallback{nullptr};
};

SELF_TOOLKIT::CAutoPtr<CTrayMessageListWnd> GetTrayMessageListObj();
extern "C" int LoadTrayMessageListWndManageObj(CTrayMessageListWnd** out);
extern "C" int UnLoadTrayMessageListWndManageObj();
