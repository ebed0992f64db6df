/*
 * Turns browser callbacks into the behaviour of one page window. CreateChildBrowser stores the
 * parent and asks for a browser; OnAfterCreated finishes the job later, keeping the main browser
 * and frame and filling Viewgate2's registries. The browser list and hot-key record belong to the
 * UI thread and go unlocked, while m_lock covers the fields other threads read. Keys, menus, drags
 * and navigation are then filtered by the callbacks' return values.
 */
#include "CefHandler.h"

#include <strings.h>

#include "Viewgate2.h"
#include "cef_engine.h"
#include "hook.h"

// The blank is only a starting value: OnPreKeyEvent sets key for letters, digits and punctuation,
// so after F1 alone only vk tells what was pressed.
HotKeys::HotKeys() : key(' '), ctrl(false), shift(false), alt(false), vk(0) {}

CCefHandler::CCefHandler(const std::wstring& url) : m_url(url) {}

CCefHandler::~CCefHandler() { delete m_pHotKeys; }

// Call before CreateChildBrowser: OnAfterCreated copies the name into the registry once, and a
// later change here does not reach it.
void CCefHandler::SetJsCallCppFuncName(const std::wstring& name) {
    std::lock_guard<std::mutex> g(m_lock);
    m_jsCallCppFuncName = name;
}

// Null until OnAfterCreated has run. The reference is copied under the lock, so the caller's copy
// keeps the object alive.
CefRefPtr<CefBrowser> CCefHandler::GetMainBrowser() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_mainBrowser;
}

CefRefPtr<CefFrame> CCefHandler::GetMainFrame() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_mainFrame;
}

HWND CCefHandler::GetParentHwnd() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_parent;
}

void CCefHandler::CreateChildBrowser(HWND parent, RECT& rect) {
    {
        // Stored before the browser is requested, because OnAfterCreated reads it. The block frees
        // the lock before CreateBrowser, since OnAfterCreated takes the same non-recursive mutex.
        std::lock_guard<std::mutex> g(m_lock);
        m_parent = parent;
    }
    CefWindowInfo info;
    info.SetAsChild(parent, rect);  // WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP | WS_VISIBLE
    CefBrowserSettings settings;
    // Counts only for content that declares no character set itself.
    settings.default_encoding = "GB2312";
    settings.web_security = STATE_DISABLED;
    // Returns before the browser exists; passing this gives the browser its own reference to the
    // handler.
    CefBrowserHost::CreateBrowser(info, this, m_url, settings, nullptr);
}

void CCefHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
    // A popup that uses this handler must not enter the list or overwrite the window's registry
    // entries.
    if (browser->IsPopup()) return;
    m_browserList.push_back(browser);
    ++m_browserCount;
    HWND parent;
    std::wstring name;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_mainBrowser) m_mainBrowser = browser;
        m_mainFrame = browser->GetMainFrame();
        // Parent and name are copied out so the registry lock is never taken while m_lock is held.
        parent = m_parent;
        name = m_jsCallCppFuncName;
    }
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    if (host) Viewgate2::SetBrowserHwndMap(parent, host->GetWindowHandle());
    // Lookups go in two steps: browser identifier to parent window here, then parent window to
    // entry name below.
    Viewgate2::SetParentHwndMap(browser->GetIdentifier(), parent);
    Viewgate2::SetJsCallCppFuncNameMap(parent, name);
}

// False leaves the close to the framework; true would mean the program completes it itself.
bool CCefHandler::DoClose(CefRefPtr<CefBrowser>) { return false; }

void CCefHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
    if (browser->IsPopup()) return;
    for (auto it = m_browserList.begin(); it != m_browserList.end(); ++it) {
        // IsSame compares the browsers behind the references, not the pointers. The erase
        // invalidates the iterator, hence the break.
        if ((*it)->IsSame(browser)) {
            m_browserList.erase(it);
            --m_browserCount;
            break;
        }
    }
}

void CCefHandler::CloseAllBrowsers(bool force) {
    if (!CefCurrentlyOn(TID_UI)) {
        // The extra reference keeps the handler alive until the task runs. The caller gets control
        // back before anything has closed.
        CefRefPtr<CCefHandler> self(this);
        CefPostTask(TID_UI, CefCreateClosureTask([self, force] { self->CloseAllBrowsers(force); }));
        return;
    }
    // Closing may call back into OnBeforeClose; work on a copy.
    std::list<CefRefPtr<CefBrowser>> browsers = m_browserList;
    for (auto& b : browsers) b->GetHost()->CloseBrowser(force);
}

void CCefHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                      CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) {
    // The inspector is a developer's tool: a user's menu never offers it.
    if (!CefDeveloperTools()) return;
    if ((params->GetTypeFlags() & (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME)) == 0) return;
    if (model->GetCount() > 0) model->AddSeparator();
    model->AddItem(kInspectElementCommand, "Inspect Element");
}

bool CCefHandler::OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                                       CefRefPtr<CefContextMenuParams> params, int command_id, int) {
    // False hands other commands back to the framework.
    if (command_id != kInspectElementCommand) return false;
    CefPoint point(params->GetXCoord(), params->GetYCoord());
    OpenDevTools(browser, point);
    return true;
}

void CCefHandler::OpenDevTools(CefRefPtr<CefBrowser> browser, CefPoint& point) {
    CefWindowInfo info;
    // The inspector window also gets this handler as its client, so its callbacks arrive here too.
    info.SetAsPopup(browser->GetHost()->GetWindowHandle(), "DevTools");
    info.style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE;
    CefBrowserSettings settings;
    browser->GetHost()->ShowDevTools(info, this, settings, point);
}

void CCefHandler::StartHotKeyReporting() {
    m_bHotKeys = true;
    // A repeated start keeps the existing record and its address.
    if (!m_pHotKeys) m_pHotKeys = new HotKeys();
}

// Frees the record whose address was sent with kMsgHotKeyRecorded, so a receiver must not keep
// that pointer. It can run inside that very message.
void CCefHandler::StopHotKeyReporting() {
    m_bHotKeys = false;
    delete m_pHotKeys;
    m_pHotKeys = nullptr;
}

namespace {

// Characters of the punctuation keys, codes 186 to 222; 0 keeps the last one.
char PunctuationKey(int code) {
    switch (code) {
        case 186: return ';';
        case 187: return '=';
        case 188: return ',';
        case 189: return '-';
        case 190: return '.';
        case 191: return '/';
        case 192: return '`';
        case 219: return '[';
        case 220: return '\\';
        case 221: return ']';
        case 222: return '\'';
        default: return 0;
    }
}

}  // namespace

bool CCefHandler::OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent& event, CefEventHandle, bool*) {
    // The result is false on each path, so the page still receives its keys while recording.
    if (!m_bHotKeys || !m_pHotKeys) return false;
    int code = event.windows_key_code;
    if (event.type == KEYEVENT_RAWKEYDOWN) {
        // Modifiers only set flags and report nothing. For Ctrl+Shift+K, codes 17 and 16 set ctrl
        // and shift, then 75 sends one message with both flags, key 'K' and vk 75.
        switch (code) {
            case 16: m_pHotKeys->shift = true; return false;
            case 17: m_pHotKeys->ctrl = true; return false;
            case 18: m_pHotKeys->alt = true; return false;
            default: break;
        }
        m_pHotKeys->vk = code;
        unsigned char low = static_cast<unsigned char>(code & 0xFF);
        if ((low >= 'A' && low <= 'Z') || (low >= '0' && low <= '9')) {
            m_pHotKeys->key = static_cast<char>(low);
        } else if (code >= 186 && code <= 222) {
            char c = PunctuationKey(code);
            if (c) m_pHotKeys->key = c;
        }
        // Must be sent, not posted: the receiver reads the live record during the call, and the
        // modifiers are cleared right after it.
        SendMessageW(GetParentHwnd(), kMsgHotKeyRecorded, 0, reinterpret_cast<LPARAM>(m_pHotKeys));
        // The receiver may have ended the recording during the call.
        if (m_pHotKeys) m_pHotKeys->ctrl = m_pHotKeys->shift = m_pHotKeys->alt = false;
    } else if (event.type == KEYEVENT_KEYUP) {
        switch (code) {
            case 16: m_pHotKeys->shift = false; break;
            case 17: m_pHotKeys->ctrl = false; break;
            case 18: m_pHotKeys->alt = false; break;
            default: break;
        }
    }
    return false;
}

void CCefHandler::OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>, const CefString&,
                                   CefRefPtr<CefBeforeDownloadCallback>) {
    // Never continued: no file is saved.
}

bool CCefHandler::OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request,
                                  bool user_gesture, bool) {
    // What the program loads, and its own pages, go on.
    if (!request || !user_gesture || Viewgate2::IsProgramPageUrl(request->GetURL().ToWString())) return false;
    const std::string url = request->GetURL().ToString();
    // The user followed a link out of the page: a web address opens in the
    // user's browser through the program's link opener, as a page's
    // "openLink" does; the page stays where it is.
    if (strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0)
        hook_RunHookMsg("hook_open_url_link", std::string(), const_cast<char*>(url.c_str()));
    // True cancels the navigation for whatever gets this far, so a mailto: link is dropped without
    // being opened.
    return true;
}

bool CCefHandler::OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData> dragData, cef_drag_operations_mask_t) {
    // True cancels the drag; dragged text or a missing data object gives false and goes on.
    return dragData && dragData->IsFile();
}
