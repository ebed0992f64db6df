// Between the facade's runtime and the headless engine; not for users.
#pragma once

#include <memory>

#include "cef_app.h"
#include "cef_engine.h"

namespace cef_internal {

std::shared_ptr<CefEnginePort> NewHeadlessEngine();
// The engine CefInitialize uses when none was set: WebKitGTK when the GTK
// window backend is active, else the headless one.
std::shared_ptr<CefEnginePort> NewDefaultEngine();

// The address as a browser reports it (file addresses percent-encoded).
CefString NormalizeUrl(const CefString& url);

// UI thread helpers for the headless engine's input injection.
HWND InputWindowOf(CefRefPtr<CefBrowser> browser);
CefRefPtr<CefClient> ClientOf(CefRefPtr<CefBrowser> browser);
int64_t AddSubFrame(CefRefPtr<CefBrowser> browser, const CefString& name, const CefString& url);
void PostFocusNode(CefRefPtr<CefBrowser> browser, bool editable);
// Tasks posted and started so far on either thread (the idle wait's
// progress measure).
uint64_t ExecutedTasks();

// Script values: made only on a script thread (the renderer, or a test's
// scratch scope) with a context entered there.
bool CanMakeScriptValues();
CefRefPtr<CefV8Value> NewGlobalObject();
// Traces a use of script values that a real engine refuses, and counts it.
void ReportScriptMisuse(const char* what, const char* why);
uint64_t ScriptMisuses();
void ResetScriptMisuses();
// The current thread acts as a script thread inside a context of its own
// (null: leaves it again). The context.
CefRefPtr<CefV8Context> EnterScratchContext();
void LeaveScratchContext(CefRefPtr<CefV8Context> context);
// True for the query functions of the page-query router.
bool IsRouterHandler(CefRefPtr<CefV8Handler> handler);

}  // namespace cef_internal
