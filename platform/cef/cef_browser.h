// Browsers, frames and the client with its handler interfaces. A browser is
// a child window of the window system; its innermost input child receives
// the keys (its window procedure may be replaced).
#pragma once

#include <vector>

#include "cef_base.h"
#include "cef_v8.h"

class CefBrowser;
class CefBrowserHost;
class CefClient;
class CefFrame;
class CefProcessMessage;

enum CefProcessId { PID_BROWSER, PID_RENDERER };

// ------------------------------------------------------------ records
enum cef_state_t { STATE_DEFAULT = 0, STATE_ENABLED, STATE_DISABLED };

typedef HWND CefWindowHandle;

struct CefWindowInfo {
    DWORD ex_style = 0;
    CefString window_name;
    DWORD style = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    CefWindowHandle parent_window = nullptr;
    HMENU menu = nullptr;
    bool windowless_rendering_enabled = false;
    CefWindowHandle window = nullptr;  // filled with the created window

    void SetAsChild(CefWindowHandle parent, RECT rc) {
        style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP | WS_VISIBLE;
        parent_window = parent;
        x = rc.left;
        y = rc.top;
        width = rc.right - rc.left;
        height = rc.bottom - rc.top;
    }
    void SetAsPopup(CefWindowHandle parent, const CefString& name) {
        style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE;
        parent_window = parent;
        x = y = width = height = CW_USEDEFAULT;
        window_name = name;
    }
};

struct CefBrowserSettings {
    CefString default_encoding;
    cef_state_t web_security = STATE_DEFAULT;
    cef_state_t javascript = STATE_DEFAULT;
    cef_state_t plugins = STATE_DEFAULT;
    cef_state_t file_access_from_file_urls = STATE_DEFAULT;
    cef_state_t universal_access_from_file_urls = STATE_DEFAULT;
};

class CefRequestContext : public virtual CefBaseRefCounted {};

// ------------------------------------------------------------ frames, browsers
class CefFrame : public virtual CefBaseRefCounted {
public:
    virtual bool IsValid() = 0;
    virtual bool IsMain() = 0;
    virtual int64_t GetIdentifier() = 0;
    virtual CefString GetName() = 0;
    virtual CefString GetURL() = 0;
    virtual CefRefPtr<CefFrame> GetParent() = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    // Runs the code in the frame's page, later, on the renderer thread.
    virtual void ExecuteJavaScript(const CefString& code, const CefString& script_url,
                                   int start_line) = 0;
    // The frame's script context; renderer thread only.
    virtual CefRefPtr<CefV8Context> GetV8Context() = 0;
};

class CefBrowser : public virtual CefBaseRefCounted {
public:
    virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
    virtual int GetIdentifier() = 0;
    virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
    virtual bool IsPopup() = 0;
    virtual bool HasDocument() = 0;
    virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
    virtual CefRefPtr<CefFrame> GetFrame(int64_t identifier) = 0;
    virtual size_t GetFrameCount() = 0;
    virtual void Reload() = 0;
    // To the browser side (the client's OnProcessMessageReceived, UI thread)
    // or to the renderer side (the render-process handler, renderer thread).
    virtual bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) = 0;
};

class CefBrowserHost : public virtual CefBaseRefCounted {
public:
    // Returns at once; the browser exists when the life-span handler's
    // OnAfterCreated runs on the UI thread.
    static bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                              const CefString& url, const CefBrowserSettings& settings,
                              CefRefPtr<CefRequestContext> request_context);

    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    virtual CefRefPtr<CefClient> GetClient() = 0;
    virtual CefWindowHandle GetWindowHandle() = 0;
    // UI thread (other threads are moved there).
    virtual void CloseBrowser(bool force_close) = 0;
    virtual void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                              const CefBrowserSettings& settings, const CefPoint& inspect_element_at) = 0;
    virtual void CloseDevTools() = 0;
    // Page zoom: 0 is the normal size, each step up or down scales by 20%.
    virtual void SetZoomLevel(double zoomLevel) = 0;
    virtual double GetZoomLevel() = 0;
};

// ------------------------------------------------------------ handler records
enum cef_context_menu_type_flags_t {
    CM_TYPEFLAG_NONE = 0,
    CM_TYPEFLAG_PAGE = 1 << 0,
    CM_TYPEFLAG_FRAME = 1 << 1,
    CM_TYPEFLAG_LINK = 1 << 2,
    CM_TYPEFLAG_MEDIA = 1 << 3,
    CM_TYPEFLAG_SELECTION = 1 << 4,
    CM_TYPEFLAG_EDITABLE = 1 << 5,
};

enum cef_menu_id_t {
    MENU_ID_BACK = 100,
    MENU_ID_FORWARD = 101,
    MENU_ID_RELOAD = 102,
    MENU_ID_PRINT = 131,
    MENU_ID_VIEW_SOURCE = 132,
    MENU_ID_USER_FIRST = 26500,
    MENU_ID_USER_LAST = 28500,
};

enum cef_menu_item_type_t { MENUITEMTYPE_NONE, MENUITEMTYPE_COMMAND, MENUITEMTYPE_SEPARATOR };

class CefContextMenuParams : public virtual CefBaseRefCounted {
public:
    virtual int GetXCoord() = 0;
    virtual int GetYCoord() = 0;
    virtual int GetTypeFlags() = 0;
    virtual CefString GetPageUrl() = 0;
};

class CefMenuModel : public virtual CefBaseRefCounted {
public:
    virtual int GetCount() = 0;
    virtual bool Clear() = 0;
    virtual bool AddSeparator() = 0;
    virtual bool AddItem(int command_id, const CefString& label) = 0;
    virtual int GetCommandIdAt(int index) = 0;
    virtual CefString GetLabelAt(int index) = 0;
    virtual cef_menu_item_type_t GetTypeAt(int index) = 0;
    virtual bool RemoveAt(int index) = 0;
};

enum cef_key_event_type_t { KEYEVENT_RAWKEYDOWN = 0, KEYEVENT_KEYDOWN, KEYEVENT_KEYUP, KEYEVENT_CHAR };

enum cef_event_flags_t {
    EVENTFLAG_NONE = 0,
    EVENTFLAG_SHIFT_DOWN = 1 << 1,
    EVENTFLAG_CONTROL_DOWN = 1 << 2,
    EVENTFLAG_ALT_DOWN = 1 << 3,
};

struct CefKeyEvent {
    cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
    uint32_t modifiers = 0;
    int windows_key_code = 0;
    int native_key_code = 0;
    bool is_system_key = false;
    char16_t character = 0;
    char16_t unmodified_character = 0;
    bool focus_on_editable_field = false;
};
typedef const MSG* CefEventHandle;

enum cef_drag_operations_mask_t {
    DRAG_OPERATION_NONE = 0,
    DRAG_OPERATION_COPY = 1,
    DRAG_OPERATION_LINK = 2,
    DRAG_OPERATION_MOVE = 16,
    DRAG_OPERATION_EVERY = 0x7fffffff,
};

class CefDragData : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefDragData> Create();
    virtual bool IsLink() = 0;
    virtual bool IsFragment() = 0;
    virtual bool IsFile() = 0;
    virtual CefString GetLinkURL() = 0;
    virtual CefString GetFragmentText() = 0;
    virtual bool GetFileNames(std::vector<CefString>& names) = 0;
    virtual void SetLinkURL(const CefString& url) = 0;
    virtual void SetFragmentText(const CefString& text) = 0;
    virtual void AddFile(const CefString& path, const CefString& display_name) = 0;
};

class CefDownloadItem : public virtual CefBaseRefCounted {
public:
    virtual CefString GetURL() = 0;
    virtual CefString GetSuggestedFileName() = 0;
};

class CefBeforeDownloadCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue(const CefString& download_path, bool show_dialog) = 0;
};

class CefDownloadItemCallback : public virtual CefBaseRefCounted {
public:
    virtual void Cancel() = 0;
};

class CefRequest : public virtual CefBaseRefCounted {
public:
    virtual CefString GetURL() = 0;
};

// ------------------------------------------------------------ handlers
// Every operation has the framework's default behaviour unless overridden.
class CefContextMenuHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                     CefRefPtr<CefContextMenuParams>, CefRefPtr<CefMenuModel>) {}
    virtual bool OnContextMenuCommand(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                      CefRefPtr<CefContextMenuParams>, int /*command_id*/,
                                      int /*event_flags*/) {
        return false;
    }
    virtual void OnContextMenuDismissed(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>) {}
};

class CefDisplayHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&) {}
    virtual void OnTitleChange(CefRefPtr<CefBrowser>, const CefString&) {}
    virtual bool OnTooltip(CefRefPtr<CefBrowser>, CefString&) { return false; }
    virtual void OnStatusMessage(CefRefPtr<CefBrowser>, const CefString&) {}
    virtual bool OnConsoleMessage(CefRefPtr<CefBrowser>, const CefString&, const CefString&, int) {
        return false;
    }
};

class CefDownloadHandler : public virtual CefBaseRefCounted {
public:
    // The download goes on only when the callback's Continue is called.
    virtual void OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>,
                                  const CefString& suggested_name,
                                  CefRefPtr<CefBeforeDownloadCallback>) = 0;
    virtual void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>,
                                   CefRefPtr<CefDownloadItemCallback>) {}
};

class CefDragHandler : public virtual CefBaseRefCounted {
public:
    // True cancels the drag.
    virtual bool OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData>, cef_drag_operations_mask_t) {
        return false;
    }
};

class CefFocusHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnTakeFocus(CefRefPtr<CefBrowser>, bool /*next*/) {}
    virtual bool OnSetFocus(CefRefPtr<CefBrowser>, int /*source*/) { return false; }
    virtual void OnGotFocus(CefRefPtr<CefBrowser>) {}
};

class CefKeyboardHandler : public virtual CefBaseRefCounted {
public:
    // True consumes the event.
    virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle,
                               bool* /*is_keyboard_shortcut*/) {
        return false;
    }
    virtual bool OnKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle) { return false; }
};

class CefLifeSpanHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnAfterCreated(CefRefPtr<CefBrowser>) {}
    // False lets the standard closing of the browser window go on.
    virtual bool DoClose(CefRefPtr<CefBrowser>) { return false; }
    virtual void OnBeforeClose(CefRefPtr<CefBrowser>) {}
};

class CefLoadHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnLoadingStateChange(CefRefPtr<CefBrowser>, bool, bool, bool) {}
    virtual void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>) {}
    virtual void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int /*httpStatusCode*/) {}
};

class CefRenderHandler : public virtual CefBaseRefCounted {
public:
    // Windowed browsers never consult this handler.
    virtual bool GetViewRect(CefRefPtr<CefBrowser>, CefRect&) { return false; }
};

class CefRequestHandler : public virtual CefBaseRefCounted {
public:
    // True cancels the navigation.
    virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest>,
                                bool /*user_gesture*/, bool /*is_redirect*/) {
        return false;
    }
};

class CefDialogHandler : public virtual CefBaseRefCounted {};
class CefFindHandler : public virtual CefBaseRefCounted {};
class CefGeolocationHandler : public virtual CefBaseRefCounted {};
class CefJSDialogHandler : public virtual CefBaseRefCounted {};

// A named message with a list of boolean, integer and text arguments.
class CefListValue : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefListValue> Create();
    virtual size_t GetSize() = 0;
    virtual bool SetBool(size_t index, bool value) = 0;
    virtual bool SetInt(size_t index, int value) = 0;
    virtual bool SetString(size_t index, const CefString& value) = 0;
    virtual bool GetBool(size_t index) = 0;
    virtual int GetInt(size_t index) = 0;
    virtual CefString GetString(size_t index) = 0;
};

class CefProcessMessage : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefProcessMessage> Create(const CefString& name);
    virtual CefString GetName() = 0;
    virtual CefRefPtr<CefListValue> GetArgumentList() = 0;
};

class CefClient : public virtual CefBaseRefCounted {
public:
    virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() { return nullptr; }
    virtual CefRefPtr<CefDialogHandler> GetDialogHandler() { return nullptr; }
    virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
    virtual CefRefPtr<CefDownloadHandler> GetDownloadHandler() { return nullptr; }
    virtual CefRefPtr<CefDragHandler> GetDragHandler() { return nullptr; }
    virtual CefRefPtr<CefFindHandler> GetFindHandler() { return nullptr; }
    virtual CefRefPtr<CefFocusHandler> GetFocusHandler() { return nullptr; }
    virtual CefRefPtr<CefGeolocationHandler> GetGeolocationHandler() { return nullptr; }
    virtual CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() { return nullptr; }
    virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() { return nullptr; }
    virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
    virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId, CefRefPtr<CefProcessMessage>) {
        return false;
    }
};
