// The headless page engine and its test interface. A page is a scripted C++
// object registered by URL; it runs on the renderer thread, can call the
// functions the client bound on its window object, and records every script
// the client runs in it. Input (keys, context menu, drags, downloads) and
// frame changes are injected from the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cef_app.h"

namespace CefHeadless {

// What a page sees while it runs (renderer thread, inside its context).
class PageScope {
public:
    PageScope(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context);
    CefRefPtr<CefBrowser> Browser() const { return browser_; }
    CefRefPtr<CefFrame> Frame() const { return frame_; }
    CefRefPtr<CefV8Context> Context() const { return context_; }
    std::string Url() const;

    // True when the window object holds a native function of that name.
    bool HasFunction(const std::string& name) const;
    // Name of the entry function: the first native function on the window
    // object other than the query router's; "" without one.
    std::string EntryName() const;
    // Calls a function of the window object; false when there is none.
    bool Call(const std::string& name, const CefV8ValueList& args, CefRefPtr<CefV8Value>* result = nullptr) const;
    // Calls the entry function with texts.
    bool CallEntry(const std::vector<std::string>& args, CefRefPtr<CefV8Value>* result = nullptr) const;
    // Notes that the page function `function` received `text`.
    void Record(const std::string& function, const std::string& text) const;

private:
    CefRefPtr<CefBrowser> browser_;
    CefRefPtr<CefFrame> frame_;
    CefRefPtr<CefV8Context> context_;
};

class ScriptedPage {
public:
    virtual ~ScriptedPage() = default;
    // The document has loaded.
    virtual void OnLoad(PageScope&) {}
    // A script from the client. The default does what the real pages do
    // with a dispatcher call D('F'): fetch the text with the entry
    // function ("getRet", "F") and record (F, text).
    virtual void OnScript(PageScope& page, const std::string& code);
};

using PageFactory = std::function<std::unique_ptr<ScriptedPage>()>;
// Pages by exact URL as the frame reports it: a plain path or a file
// address is first put in its percent-encoded form. A URL without a
// registered page gets a default page.
void RegisterPage(const std::string& url, PageFactory factory);
void ClearPages();

// Splits a dispatcher call D('F') (either quote, JavaScript escapes). False
// for anything else.
bool ParseDispatcherCall(const std::string& code, std::string* dispatcher, std::string* function);

// ---- records (any thread)
struct ScriptRecord {
    int browserId = 0;
    int64_t frameId = 0;
    std::string code;
};
struct ReceivedCall {
    int browserId = 0;
    std::string function;
    std::string text;
};
struct DevToolsRecord {
    int browserId = 0;
    HWND window = nullptr;
    CefPoint at;
};
std::vector<ScriptRecord> Scripts(int browserId);
std::vector<ReceivedCall> Received(int browserId);
std::vector<DevToolsRecord> DevToolsOpened();
// Every record, the pages and the counters back to empty.
void ResetRecords();

// ---- script values
// As in a real engine, a script value is made only on a script thread with
// a context entered, and used only on the thread that made it (objects and
// calls also need an entered context); a context is entered only on its
// own thread. Anything else is traced, counted here and answered as a dead
// handle would (null, false, 0, empty).
uint64_t ScriptMisuses();
// For tests of value handling without a page: the current thread acts as
// a script thread with a context of its own entered, for the scope's life.
class ScratchScriptScope {
public:
    ScratchScriptScope();
    ~ScratchScriptScope();
    ScratchScriptScope(const ScratchScriptScope&) = delete;
    ScratchScriptScope& operator=(const ScratchScriptScope&) = delete;

private:
    CefRefPtr<CefV8Context> context_;
};

// ---- synchronisation (UI thread)
// Runs the UI message loop until the renderer has run every task posted so
// far and the UI thread has run the tasks those posted back. False when the
// wait hit its safety limit.
bool WaitIdle();

// ---- input and changes (UI thread)
// Input to a browser whose window, or a window it lies in, is disabled is
// refused (traced, false or empty), as the window system would never
// deliver it.
// The browser's innermost input child (keys are posted to it as window
// messages by InjectKey, so a replaced window procedure sees them).
HWND InputWindow(CefRefPtr<CefBrowser> browser);
// Posts WM_KEYDOWN (down) or WM_KEYUP to the input window.
bool InjectKey(CefRefPtr<CefBrowser> browser, int windowsKeyCode, bool down);
struct MenuItem {
    int commandId = 0;  // 0 for a separator
    std::string label;
};
// Opens the context menu at (x, y) with the type flags, lets the client
// change it, then chooses commandId (0: none). Returns the menu shown.
std::vector<MenuItem> ContextMenu(CefRefPtr<CefBrowser> browser, int x, int y, int typeFlags, int commandId);
// True when the drag goes on (the client did not cancel it).
bool DragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> data);
// The user clicks a link (userGesture) or a page's script follows one, to
// url: the client's request handler decides; true when it goes on.
bool LinkClicked(CefRefPtr<CefBrowser> browser, const std::string& url, bool userGesture);
// True when the client let the download continue.
bool Download(CefRefPtr<CefBrowser> browser, const std::string& url, const std::string& suggestedName);
// Adds a sub-frame to the main frame (loaded on the renderer thread); its id.
int64_t CreateSubFrame(CefRefPtr<CefBrowser> browser, const std::string& name, const std::string& url);
// Focus moves to a node (renderer thread, OnFocusedNodeChanged). False
// when refused.
bool FocusNode(CefRefPtr<CefBrowser> browser, bool editable);

}  // namespace CefHeadless
