// The browser client of one page window: creates its browser as a child of
// the window, records it in the host registries, adds the developer-tools
// menu item, reports keys while a hot key is being recorded, refuses file
// drags and downloads, and opens the web links the user clicks in content
// that is not the program's (a mail's body) in the user's browser.
#pragma once

#include <list>
#include <mutex>
#include <string>

#include "WindowMessages.h"
#include "cef.h"

// What kMsgHotKeyRecorded (1534) carries while the settings window records a hot key.
struct HotKeys {
    HotKeys();
    char key;
    bool ctrl;
    bool shift;
    bool alt;
    int vk;
};

constexpr int kInspectElementCommand = 26502;

class CCefHandler : public CefClient,
                    public CefContextMenuHandler,
                    public CefDisplayHandler,
                    public CefDownloadHandler,
                    public CefLifeSpanHandler,
                    public CefRequestHandler,
                    public CefLoadHandler,
                    public CefDragHandler,
                    public CefKeyboardHandler,
                    public CefFocusHandler,
                    public CefRenderHandler {
public:
    explicit CCefHandler(const std::wstring& url);
    ~CCefHandler() override;

    // CefClient
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
    CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
    CefRefPtr<CefFocusHandler> GetFocusHandler() override { return this; }
    CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

    // Life span
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    bool DoClose(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

    // Context menu
    void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) override;
    bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefContextMenuParams> params, int command_id, int event_flags) override;

    // Keyboard
    bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event,
                       bool* is_keyboard_shortcut) override;

    // Navigation
    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                        bool user_gesture, bool is_redirect) override;

    // Download and drag
    void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                          const CefString& suggested_name, CefRefPtr<CefBeforeDownloadCallback> callback) override;
    bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                     cef_drag_operations_mask_t mask) override;

    // Own operations
    void CreateChildBrowser(HWND parent, RECT& rect);
    void CloseAllBrowsers(bool force);
    virtual void OpenDevTools(CefRefPtr<CefBrowser> browser, CefPoint& point);

    void SetJsCallCppFuncName(const std::wstring& name);
    CefRefPtr<CefBrowser> GetMainBrowser();
    CefRefPtr<CefFrame> GetMainFrame();
    HWND GetParentHwnd();

    // Hot-key recording; UI thread only (Viewgate2 moves the calls there).
    void StartHotKeyReporting();
    void StopHotKeyReporting();
    bool IsHotKeyReporting() const { return m_bHotKeys; }
    const HotKeys* GetHotKeys() const { return m_pHotKeys; }

private:
    std::mutex m_lock;  // the fields read from other threads: main browser, frame, parent, name
    std::list<CefRefPtr<CefBrowser>> m_browserList;  // UI thread
    int m_browserCount = 0;
    CefRefPtr<CefBrowser> m_mainBrowser;
    CefRefPtr<CefFrame> m_mainFrame;
    std::wstring m_jsCallCppFuncName;
    bool m_bHotKeys = false;
    std::wstring m_url;
    HWND m_parent = nullptr;
    HotKeys* m_pHotKeys = nullptr;

    IMPLEMENT_REFCOUNTING(CCefHandler);
};
