// The renderer side of the page-query router: binds the query and cancel
// functions in every page context. This program registers no browser-side
// query handlers, so a query is accepted and never answered.
#pragma once

#include "cef_app.h"

struct CefMessageRouterConfig {
    CefString js_query_function = "cefQuery";
    CefString js_cancel_function = "cefQueryCancel";
};

class CefMessageRouterRendererSide : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefMessageRouterRendererSide> Create(const CefMessageRouterConfig& config);
    virtual int GetPendingCount(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context) = 0;
    virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefV8Context> context) = 0;
    virtual void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context) = 0;
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                          CefRefPtr<CefProcessMessage> message) = 0;
};
