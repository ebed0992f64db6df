// The WebKitGTK page engine behind the facade's engine port: one web view
// per browser, made and driven on the UI (GTK) thread, shown in the
// browser's window, all views in one web process. Page calls reach the
// client's bound functions on the renderer thread through our web-process
// extension (web_extension.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cef_engine.h"

namespace CefWebKit {

struct Options {
    // Pages inside this folder get the bound functions; "" is the folder
    // "html" beside the running program.
    std::string htmlFolder;
    // Where our web-process extension lies; "" is "webkit-extensions"
    // beside this library.
    std::string extensionFolder;
    // UI thread: puts the view (a GtkWidget) into the browser's window and
    // takes it out again; a view made when its window is first shown
    // replaces a stand-in widget (detach, then attach). Unset: the GTK
    // window backend does it.
    std::function<void(HWND browserWindow, void* widget)> attach;
    std::function<void(HWND browserWindow)> detach;
};

class Engine : public CefEnginePort {
public:
    // UI thread: the browser's web view (a WebKitWebView), null when none
    // (also while it waits for its window to be shown).
    virtual void* View(int browserId) = 0;
    // UI thread: true once the view's current document has finished loading.
    virtual bool Loaded(int browserId) = 0;
};

// Made on the UI thread; also destroyed there (CefShutdown does).
std::shared_ptr<Engine> NewEngine(Options options = {});

}  // namespace CefWebKit
