// Between the facade's runtime and the headless engine; not for users.
#pragma once

#include <memory>

#include "cef_app.h"
#include "cef_engine.h"

namespace cef_internal {

std::shared_ptr<CefEnginePort> NewHeadlessEngine();

// UI thread helpers for the headless engine's input injection.
HWND InputWindowOf(CefRefPtr<CefBrowser> browser);
CefRefPtr<CefClient> ClientOf(CefRefPtr<CefBrowser> browser);
int64_t AddSubFrame(CefRefPtr<CefBrowser> browser, const CefString& name, const CefString& url);
void PostFocusNode(CefRefPtr<CefBrowser> browser, bool editable);
// Tasks posted and started so far on either thread (the idle wait's
// progress measure).
uint64_t ExecutedTasks();
// True for the query functions of the page-query router.
bool IsRouterHandler(CefRefPtr<CefV8Handler> handler);

}  // namespace cef_internal
