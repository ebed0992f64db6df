// The narrow port between the facade and a page engine. The facade owns
// browsers, frames, script contexts, threads and the handler calls; an engine
// only loads documents, runs scripts and shows developer tools. The headless
// engine (cef_headless.h) is the one in use; a real one can replace it.
#pragma once

#include <memory>

#include "cef_browser.h"
#include "cef_v8.h"

class CefEnginePort {
public:
    virtual ~CefEnginePort() = default;
    // Renderer thread: the frame's document is to be loaded into its new
    // script context (the render-process handler has already seen it).
    virtual void CreateView(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefV8Context> context) = 0;
    // Renderer thread: script from the client for the frame's page.
    virtual void ExecuteScript(CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context,
                               const CefString& code) = 0;
    // Renderer thread: the browser is gone.
    virtual void CloseView(int browserId) = 0;
    // UI thread: developer tools in their window, inspecting the point.
    virtual void ShowDevTools(CefRefPtr<CefBrowser> browser, HWND window, const CefPoint& at) = 0;
};

// Replaces the engine (before CefInitialize). Null restores the headless one.
void CefSetEnginePort(std::shared_ptr<CefEnginePort> port);

// Ours, not the framework's: browsers created inside this window (a frame,
// before its browser is made) get their engine view only when the window is
// first shown; until then the page counts as still loading (the client's
// scripts wait for it). Engines that draw pages heed it; the headless one
// loads at once. Any thread.
void CefSetViewWhenShown(HWND window);
// Engines: whether the browser window or a window around it was so marked.
bool CefViewWhenShown(HWND browserWindow);

// Ours: whether a developer asked for the pages' inspector (the environment
// variable VANTRO_DEVTOOLS is "1"). A user never inspects, reloads or
// navigates the program's pages. Any thread.
bool CefDeveloperTools();
