// The application object, its process handlers and the framework's life:
// initialise, run the message loop, quit, shut down. The browser side and
// the renderer share one process; the renderer runs on its own thread.
#pragma once

#include <vector>

#include "cef_base.h"
#include "cef_browser.h"
#include "cef_v8.h"

struct CefMainArgs {
    HINSTANCE instance = nullptr;
    CefMainArgs() = default;
    explicit CefMainArgs(HINSTANCE i) : instance(i) {}
};

enum cef_log_severity_t {
    LOGSEVERITY_DEFAULT,
    LOGSEVERITY_VERBOSE,
    LOGSEVERITY_INFO,
    LOGSEVERITY_WARNING,
    LOGSEVERITY_ERROR,
    LOGSEVERITY_DISABLE = 99,
};

struct CefSettings {
    bool single_process = false;
    bool no_sandbox = false;
    bool multi_threaded_message_loop = false;
    cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
    CefString locale;
    CefString cache_path;
};

class CefCommandLine : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefCommandLine> CreateCommandLine();
    virtual void AppendSwitch(const CefString& name) = 0;
    virtual void AppendSwitchWithValue(const CefString& name, const CefString& value) = 0;
    virtual bool HasSwitch(const CefString& name) = 0;
    virtual CefString GetSwitchValue(const CefString& name) = 0;
};

class CefSchemeRegistrar {
public:
    virtual ~CefSchemeRegistrar() = default;
    virtual bool AddCustomScheme(const CefString& scheme, bool is_standard, bool is_local,
                                 bool is_display_isolated) = 0;
};

class CefCompletionCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnComplete() = 0;
};

class CefCookieManager : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefCookieManager> GetGlobalManager(CefRefPtr<CefCompletionCallback> callback);
    virtual void SetSupportedSchemes(const std::vector<CefString>& schemes,
                                     CefRefPtr<CefCompletionCallback> callback) = 0;
    virtual std::vector<CefString> GetSupportedSchemes() = 0;
};

class CefDOMNode : public virtual CefBaseRefCounted {
public:
    virtual bool IsEditable() = 0;
    virtual CefString GetName() = 0;
};

class CefV8Exception : public virtual CefBaseRefCounted {
public:
    virtual CefString GetMessage() = 0;
};
class CefV8StackTrace : public virtual CefBaseRefCounted {};

class CefResourceBundleHandler : public virtual CefBaseRefCounted {};
class CefPrintHandler : public virtual CefBaseRefCounted {};

enum cef_navigation_type_t { NAVIGATION_LINK_CLICKED, NAVIGATION_RELOAD, NAVIGATION_OTHER };

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
public:
    // UI thread, once, after CefInitialize.
    virtual void OnContextInitialized() {}
    virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine>) {}
    virtual void OnRenderProcessThreadCreated(CefRefPtr<CefListValue>) {}
    virtual CefRefPtr<CefPrintHandler> GetPrintHandler() { return nullptr; }
};

// Every callback runs on the renderer thread.
class CefRenderProcessHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnRenderThreadCreated(CefRefPtr<CefListValue>) {}
    virtual void OnWebKitInitialized() {}
    virtual void OnBrowserCreated(CefRefPtr<CefBrowser>) {}
    virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser>) {}
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    // True cancels the navigation.
    virtual bool OnBeforeNavigation(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest>,
                                    cef_navigation_type_t, bool /*is_redirect*/) {
        return false;
    }
    virtual void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) {}
    virtual void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) {}
    virtual void OnUncaughtException(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>,
                                     CefRefPtr<CefV8Exception>, CefRefPtr<CefV8StackTrace>) {}
    virtual void OnFocusedNodeChanged(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefDOMNode>) {}
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId, CefRefPtr<CefProcessMessage>) {
        return false;
    }
};

class CefApp : public virtual CefBaseRefCounted {
public:
    virtual void OnBeforeCommandLineProcessing(const CefString& /*process_type*/, CefRefPtr<CefCommandLine>) {}
    virtual void OnRegisterCustomSchemes(CefSchemeRegistrar*) {}
    virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() { return nullptr; }
    virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

// -1: this is the browser process, go on with CefInitialize.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info);
// Makes the calling thread the UI thread and starts the renderer thread.
// False when already initialised.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windows_sandbox_info);
// Runs the UI thread's message loop until CefQuitMessageLoop.
void CefRunMessageLoop();
void CefQuitMessageLoop();
// UI thread. Closes what is still open, stops the renderer thread and lets
// go of the application.
void CefShutdown();
// Tasks waiting for the renderer thread: how far page work is behind.
size_t CefRendererBacklog();
