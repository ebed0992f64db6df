/*
 * Connects CEF's callbacks to the client's native windows. Browser and render callbacks are passed
 * to the delegates, and a new script context of a program page also gets one native function that
 * remembers its parent window. When script calls it, CCefV8Handler hands frame, name and arguments
 * to a dispatcher, which finds the window manager or warning box under the routing lock, answers
 * result fetches itself and passes other calls on. The render delegate is added in
 * OnRenderThreadCreated, so a render callback before that would reach no delegate.
 */
#include "ClientApp.h"

#include <algorithm>

#include "PageWindows.h"
#include "Viewgate2.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CMyAutoLock;

namespace {

// Compared with the name the function was bound under, so the warning box's page must be bound
// with exactly this spelling to reach the box dispatcher.
const char kWarnEntryName[] = "JSCallAsCreateWarnFunction";

// An empty handle gives empty text, so a trace can print whatever the page passed.
std::string ArgText(const CefRefPtr<CefV8Value>& v) { return v ? v->GetStringValue().ToString() : std::string(); }

}  // namespace

// ------------------------------------------------------------ ClientApp
ClientApp::ClientApp() = default;

// Registers no scheme with CEF: it only fills the list that OnContextInitialized hands to the
// cookie manager, so it has to run before that.
void ClientApp::OnRegisterCustomSchemes(CefSchemeRegistrar*) {
    m_cookieableSchemes.push_back("http");
    m_cookieableSchemes.push_back("https");
}

void ClientApp::OnContextInitialized() {
    CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager(nullptr);
    if (manager) manager->SetSupportedSchemes(m_cookieableSchemes, nullptr);
    for (auto& d : m_browserDelegates) d->OnContextInitialized(this);
}

void ClientApp::OnRenderThreadCreated(CefRefPtr<CefListValue> extra) {
    m_renderDelegates.push_back(new ClientRenderDelegate());
    for (auto& d : m_renderDelegates) d->OnRenderThreadCreated(this, extra);
}

void ClientApp::OnWebKitInitialized() {
    for (auto& d : m_renderDelegates) d->OnWebKitInitialized(this);
}

void ClientApp::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
    for (auto& d : m_renderDelegates) d->OnBrowserCreated(this, browser);
    if (!browser) return;
    // A browser with no known parent window is left alone; only a hosted one gets its window
    // subclassed.
    HWND parent = Viewgate2::GetParentHwndByBrowserId(browser->GetIdentifier());
    if (!parent) return;
    HWND browserWnd = Viewgate2::GetBrowserHwndByBrowserId(parent);
    if (browserWnd) SubclassBrowserWnd(parent, browserWnd);
}

void ClientApp::OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) {
    for (auto& d : m_renderDelegates) d->OnBrowserDestroyed(this, browser);
}

// The first delegate with a handler wins. ClientRenderDelegate keeps the base method, so the
// answer is null at present.
CefRefPtr<CefLoadHandler> ClientApp::GetLoadHandler() {
    for (auto& d : m_renderDelegates)
        if (CefRefPtr<CefLoadHandler> h = d->GetLoadHandler(this)) return h;
    return nullptr;
}

// True cancels the navigation in CEF, and the first delegate to return it ends the loop.
// ClientRenderDelegate does not override the method, so navigations go on.
bool ClientApp::OnBeforeNavigation(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefRequest> request, cef_navigation_type_t type, bool isRedirect) {
    for (auto& d : m_renderDelegates)
        if (d->OnBeforeNavigation(this, browser, frame, request, type, isRedirect)) return true;
    return false;
}

// Runs for each frame's context, so the URL tested below is the frame's own and not the main
// page's. The delegates come first: the query router is set up even where the early returns leave
// out the entry function.
void ClientApp::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 CefRefPtr<CefV8Context> context) {
    for (auto& d : m_renderDelegates) d->OnContextCreated(this, browser, frame, context);
    if (!browser || !frame || !context) return;
    HWND parent = Viewgate2::GetParentHwndByBrowserId(browser->GetIdentifier());
    if (!parent) return;
    // Only the program's own pages may call into the client.
    if (!Viewgate2::IsProgramPageUrl(frame->GetURL().ToWString())) return;
    std::wstring name = Viewgate2::GetJsCallCppFuncNameByHwnd(parent);
    if (name.empty()) return;
    // The function stores the window handle, not a manager pointer, so each call looks its target
    // up afresh.
    CefRefPtr<CefV8Handler> handler = new CCefV8Handler(parent, &JsCallAsFunctionCallback);
    context->GetGlobal()->SetValue(name, CefV8Value::CreateFunction(name, handler), V8_PROPERTY_ATTRIBUTE_NONE);
}

void ClientApp::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefV8Context> context) {
    for (auto& d : m_renderDelegates) d->OnContextReleased(this, browser, frame, context);
}

void ClientApp::OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception,
                                    CefRefPtr<CefV8StackTrace> stackTrace) {
    for (auto& d : m_renderDelegates) d->OnUncaughtException(this, browser, frame, context, exception, stackTrace);
}

void ClientApp::OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefDOMNode> node) {
    for (auto& d : m_renderDelegates) d->OnFocusedNodeChanged(this, browser, frame, node);
}

bool ClientApp::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                         CefRefPtr<CefProcessMessage> message) {
    for (auto& d : m_renderDelegates)
        if (d->OnProcessMessageReceived(this, browser, source, message)) return true;
    return false;
}

// ------------------------------------------------------------ render delegate
void ClientRenderDelegate::OnWebKitInitialized(CefRefPtr<ClientApp>) {
    m_router = CefMessageRouterRendererSide::Create(CefMessageRouterConfig());
}

void ClientRenderDelegate::OnContextCreated(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser> browser,
                                            CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) {
    if (m_router) m_router->OnContextCreated(browser, frame, context);
}

void ClientRenderDelegate::OnContextReleased(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser> browser,
                                             CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) {
    if (m_router) m_router->OnContextReleased(browser, frame, context);
}

void ClientRenderDelegate::OnFocusedNodeChanged(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser> browser,
                                                CefRefPtr<CefFrame>, CefRefPtr<CefDOMNode> node) {
    // CEF passes an empty node when nothing has the focus; that counts as not editable.
    bool editable = node && node->IsEditable();
    // Only a change is sent. Moving from one text field to another sends nothing, moving on to a
    // button sends false once, and because the flag starts as false a first focus on a link is
    // silent too.
    if (editable == m_lastNodeIsEditable) return;
    m_lastNodeIsEditable = editable;
    if (!browser) return;
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("ClientRenderer.FocusedNodeChanged");
    message->GetArgumentList()->SetBool(0, editable);
    browser->SendProcessMessage(PID_BROWSER, message);
}

bool ClientRenderDelegate::OnProcessMessageReceived(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser> browser,
                                                    CefProcessId source, CefRefPtr<CefProcessMessage> message) {
    return m_router && m_router->OnProcessMessageReceived(browser, source, message);
}

// ------------------------------------------------------------ page calls
bool CCefV8Handler::Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
                            CefRefPtr<CefV8Value>& retval, CefString&) {
    // The callback's result is dropped and the call is reported as handled; a retval left empty
    // reaches the script as undefined.
    if (m_callback) m_callback(m_hFrameWnd, name, arguments, retval);
    return true;
}

// Both dispatchers return 0 on every path, so this yields false even for an answered call. The
// answer travels in retval alone.
bool JsCallAsFunctionCallback(HWND frame, const CefString& name, const CefV8ValueList& args,
                              CefRefPtr<CefV8Value>& retval) {
    if (name == CefString(kWarnEntryName)) return DispatchJsCallToWarnWnd(frame, args, retval) != 0;
    return DispatchJsCallToWnd(frame, args, retval) != 0;
}

// Takes only the exact form ("getRet", key). A third argument or a first one that is not a string
// makes it an ordinary call for the manager, and an empty handle as the second fetches with an
// empty key.
bool GetJsCallRetValue(const CefV8ValueList& args, CefRefPtr<CefV8Value>& retval, Viewgate2* host) {
    if (args.size() != 2 || !host || !args[0] || !args[0]->IsString()) return false;
    if (args[0]->GetStringValue() != CefString("getRet")) return false;
    std::wstring key = args[1] ? args[1]->GetStringValue().ToWString() : std::wstring();
    retval = CefV8Value::CreateString(host->GetRetValue(key));
    return true;
}

int DispatchJsCallToWnd(HWND frame, const CefV8ValueList& args, CefRefPtr<CefV8Value>& retval) {
    // Held for the whole call: the manager cannot go away under it.
    CAutoPtr<CCommonWnd> wnd;
    Viewgate2* host = nullptr;
    void* context = nullptr;
    {
        // The lock covers just the lookup and the two copied pointers. It is released before the
        // manager runs, so a long page call does not hold up routing for other windows.
        CMyAutoLock lock(&RoutingLock());
        wnd = HostedWndList.FindByFrame(frame);
        if (wnd) {
            host = wnd->m_pViewgate2;
            context = wnd->m_pCallJsHost;
        }
    }
    if (!wnd) {
        SELF_TRACE(SELF_TOOLKIT::TRACE_WARNING, "page call \"%s\" dropped: its window is gone",
                   args.empty() ? "" : ArgText(args[0]).c_str());
        return 0;
    }
    if (GetJsCallRetValue(args, retval, host)) return 0;
    if (args.empty()) return 0;  // nothing to name an operation: undefined

    // Answered here, so the manager does not see this operation. A window without a code of its
    // own reports the program's code and is given the program's globalization object, if there is
    // one.
    if (ArgText(args[0]) == "getLanguageType") {
        if (const char* code = wnd->GetGlobalization()) {
            retval = CefV8Value::CreateString(code);
            return 0;
        }
        retval = CefV8Value::CreateString(GetProgramLanguageCode());
        if (CGlobalization* g = GetProgramGlobalization()) wnd->SetGlobalization(g);
        return 0;
    }

    CefRefPtr<CefV8Value> argv[kHostedCallArgs];
    // With 12 arguments n is 10 and the last two are dropped with a trace. With 3, argv[3] to
    // argv[9] stay empty handles and the manager is told the count is 3.
    size_t n = std::min(args.size(), kHostedCallArgs);
    if (args.size() > kHostedCallArgs)
        SELF_TRACE(SELF_TOOLKIT::TRACE_WARNING, "%s: page call \"%s\" cut to %zu arguments", wnd->m_strWndName.c_str(),
                   ArgText(args[0]).c_str(), kHostedCallArgs);
    for (size_t i = 0; i < n; ++i) argv[i] = args[i];
    retval = wnd->MyJSCallAsFunction(context, nullptr, nullptr, unsigned(n), argv, nullptr);
    return 0;
}

int DispatchJsCallToWarnWnd(HWND frame, const CefV8ValueList& args, CefRefPtr<CefV8Value>& retval) {
    CAutoPtr<CWarnMessage> box;
    Viewgate2* host = nullptr;
    {
        CMyAutoLock lock(&RoutingLock());
        box = CurrentWarnMessage.FindByFrame(frame);
        if (box) host = box->m_pViewgate2;
    }
    // A late call from a page whose box has closed is dropped.
    if (!box || box->IsClosed()) {
        SELF_TRACE(SELF_TOOLKIT::TRACE_WARNING, "CWarnMessage: page call \"%s\" dropped: its box is %s",
                   args.empty() ? "" : ArgText(args[0]).c_str(), box ? "closed" : "gone");
        return 0;
    }
    // Comes after the closed test, so a closed box does not answer even a "getRet" fetch.
    if (GetJsCallRetValue(args, retval, host)) return 0;
    if (args.empty()) return 0;
    CefRefPtr<CefV8Value> argv[kWarnCallArgs];
    // Six arguments become four here, without the trace that the hosted-window path writes.
    size_t n = std::min(args.size(), kWarnCallArgs);
    for (size_t i = 0; i < n; ++i) argv[i] = args[i];
    retval = box->MyJSCallAsFunction(nullptr, nullptr, nullptr, unsigned(n), argv, nullptr);
    return 0;
}
