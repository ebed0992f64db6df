// The main program's browser application and the single door through which
// page script reaches the client: one entry function bound in each page
// context of the program's own pages, routed to the window manager of the
// native window that hosts the browser.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "cef.h"
#include "windows_shim.h"

// Only pointers to it appear in this header, so the declaration is enough.
class Viewgate2;

// Argument arrays: hosted windows take ten, the warning box four; more are cut.
constexpr size_t kHostedCallArgs = 10;
// Also the size of the array DispatchJsCallToWarnWnd fills, and so the highest count the box's
// MyJSCallAsFunction is given.
constexpr size_t kWarnCallArgs = 4;

// One object is CEF's application and both of its process handlers. Early callbacks fill the state
// that later ones use: OnRegisterCustomSchemes the cookie schemes, OnRenderThreadCreated the
// render delegate. Delegates are called in list order.
class ClientApp : public CefApp, public CefBrowserProcessHandler, public CefRenderProcessHandler {
public:
    // The methods have do-nothing defaults, so a delegate overrides just what it needs. The
    // virtual base keeps one shared reference-count interface if a delegate also derives virtually
    // from another CEF class.
    class RenderDelegate : public virtual CefBaseRefCounted {
    public:
        virtual void OnRenderThreadCreated(CefRefPtr<ClientApp>, CefRefPtr<CefListValue>) {}
        virtual void OnWebKitInitialized(CefRefPtr<ClientApp>) {}
        virtual void OnBrowserCreated(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser>) {}
        virtual void OnBrowserDestroyed(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser>) {}
        // Null means "not mine": ClientApp then asks the next delegate.
        virtual CefRefPtr<CefLoadHandler> GetLoadHandler(CefRefPtr<ClientApp>) { return nullptr; }
        // True stops the navigation and keeps later delegates from being asked.
        virtual bool OnBeforeNavigation(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                        CefRefPtr<CefRequest>, cef_navigation_type_t, bool) {
            return false;
        }
        virtual void OnContextCreated(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                      CefRefPtr<CefV8Context>) {}
        virtual void OnContextReleased(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                       CefRefPtr<CefV8Context>) {}
        virtual void OnUncaughtException(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                         CefRefPtr<CefV8Context>, CefRefPtr<CefV8Exception>,
                                         CefRefPtr<CefV8StackTrace>) {}
        virtual void OnFocusedNodeChanged(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                          CefRefPtr<CefDOMNode>) {}
        // True means the message is consumed; later delegates do not see it.
        virtual bool OnProcessMessageReceived(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser>, CefProcessId,
                                              CefRefPtr<CefProcessMessage>) {
            return false;
        }
    };

    // Browser-process delegates; this program has none.
    class BrowserDelegate : public virtual CefBaseRefCounted {
    public:
        virtual void OnContextInitialized(CefRefPtr<ClientApp>) {}
        virtual void OnBeforeChildProcessLaunch(CefRefPtr<ClientApp>, CefRefPtr<CefCommandLine>) {}
        virtual void OnRenderProcessThreadCreated(CefRefPtr<ClientApp>, CefRefPtr<CefListValue>) {}
    };

    ClientApp();

    // CefApp
    void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) override;
    // Returning this makes a counted reference, so the object must be created with new and held by
    // CefRefPtr; on the stack, the last release would delete it wrongly.
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

    // CefBrowserProcessHandler
    void OnContextInitialized() override;
    // This and the next callback only loop over the browser delegates, so with that list empty
    // they have no effect.
    void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> commandLine) override;
    void OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extra) override;
    // Hands CEF a null handler, as nothing sets the member.
    CefRefPtr<CefPrintHandler> GetPrintHandler() override { return m_printHandler; }

    // CefRenderProcessHandler (renderer thread)
    void OnRenderThreadCreated(CefRefPtr<CefListValue> extra) override;
    void OnWebKitInitialized() override;
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
    void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override;
    CefRefPtr<CefLoadHandler> GetLoadHandler() override;
    bool OnBeforeNavigation(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                            cef_navigation_type_t type, bool isRedirect) override;
    // Besides telling the delegates, binds the entry function through which the page calls the
    // client.
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override;
    // Only the delegates are told; the bound entry function needs no removal, because it goes with
    // its context.
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override;
    void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception,
                             CefRefPtr<CefV8StackTrace> stackTrace) override;
    void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefDOMNode> node) override;
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override;

    // Refers to the live member: empty before OnRegisterCustomSchemes, then "http" and "https".
    const std::vector<CefString>& CookieableSchemes() const { return m_cookieableSchemes; }

private:
    // Order matters for the callbacks that stop at the first delegate to answer. Each
    // OnRenderThreadCreated call appends one more.
    std::vector<CefRefPtr<RenderDelegate>> m_renderDelegates;  // renderer thread
    std::vector<CefString> m_cookieableSchemes;
    std::vector<CefRefPtr<BrowserDelegate>> m_browserDelegates;  // stays empty
    CefRefPtr<CefPrintHandler> m_printHandler;                   // stays empty

    IMPLEMENT_REFCOUNTING(ClientApp);
};

// The only render delegate: the query router's renderer side and the
// editable-focus report.
class ClientRenderDelegate : public ClientApp::RenderDelegate {
public:
    // Makes the router, so it must run before the context and message callbacks, which skip their
    // work without one.
    void OnWebKitInitialized(CefRefPtr<ClientApp>) override;
    // The router adds its query functions to the context here and cleans up for it in
    // OnContextReleased, so both calls must be passed on as a pair.
    void OnContextCreated(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                          CefRefPtr<CefV8Context>) override;
    void OnContextReleased(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                           CefRefPtr<CefV8Context>) override;
    void OnFocusedNodeChanged(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                              CefRefPtr<CefDOMNode>) override;
    bool OnProcessMessageReceived(CefRefPtr<ClientApp>, CefRefPtr<CefBrowser>, CefProcessId,
                                  CefRefPtr<CefProcessMessage>) override;

private:
    // Last state seen, used to suppress repeated reports; it is updated even when there is no
    // browser to send to.
    bool m_lastNodeIsEditable = false;
    CefRefPtr<CefMessageRouterRendererSide> m_router;
    IMPLEMENT_REFCOUNTING(ClientRenderDelegate);
};

// The page's answer goes into retval; CCefV8Handler does not look at the returned bool.
typedef bool (*JsCallAsFunctionCallbackFunc)(HWND frame, const CefString& name, const CefV8ValueList& args,
                                             CefRefPtr<CefV8Value>& retval);

// The body of every bound entry function.
class CCefV8Handler : public CefV8Handler {
public:
    // A null callback is allowed: Execute then does nothing and still reports the call as handled.
    CCefV8Handler(HWND frame, JsCallAsFunctionCallbackFunc callback) : m_hFrameWnd(frame), m_callback(callback) {}
    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override;

private:
    // Resolved again on each call, so a page that outlives its window gets undefined and a trace
    // instead of reaching a stale manager.
    HWND m_hFrameWnd;
    JsCallAsFunctionCallbackFunc m_callback;
    IMPLEMENT_REFCOUNTING(CCefV8Handler);
};

// Picks the dispatcher by the bound function's name: the warning box's name goes to the box, any
// other to a hosted window.
bool JsCallAsFunctionCallback(HWND frame, const CefString& name, const CefV8ValueList& args,
                              CefRefPtr<CefV8Value>& retval);
// Returns 0 whether the call was answered or dropped. When the window is gone, retval is left as
// it came.
int DispatchJsCallToWnd(HWND frame, const CefV8ValueList& args, CefRefPtr<CefV8Value>& retval);
// Routed to the open box whose frame hosts the calling page.
int DispatchJsCallToWarnWnd(HWND frame, const CefV8ValueList& args, CefRefPtr<CefV8Value>& retval);
// The two-argument "getRet" fetch from the host's queue; true when answered.
bool GetJsCallRetValue(const CefV8ValueList& args, CefRefPtr<CefV8Value>& retval, Viewgate2* host);
