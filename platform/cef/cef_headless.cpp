// The headless page engine: scripted pages by URL, the record of every
// client-to-page script, and the injection of input from tests.
#include "cef_headless.h"

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

#include "cef_handler_records.h"
#include "cef_internal.h"
#include "win32_model.h"

namespace CefHeadless {
namespace {

// The records are for looking back over a test; a program that runs for
// days must not keep every script it ran. The oldest go past this many
// bytes of text (far more than any test looks back over).
constexpr size_t kRecordBudget = 4u << 20;

// Records of one kind, oldest first, within the budget.
template <typename Record>
struct Kept {
    // Runs in step with sizes: sizes[i] is what items[i] was charged, and bytes is the sum of the
    // charges. Both queues must be pushed and popped together.
    std::deque<Record> items;
    std::deque<size_t> sizes;
    size_t bytes = 0;
    void Add(Record r, size_t size) {
        items.push_back(std::move(r));
        sizes.push_back(size);
        bytes += size;
        // The newest record stays even when it alone is over the budget. With 1 MiB held, adding a
        // 5 MiB script drops the old record and then stops at one item, with bytes at 5 MiB.
        while (bytes > kRecordBudget && items.size() > 1) {
            bytes -= sizes.front();
            items.pop_front();
            sizes.pop_front();
        }
    }
    // Assigning a fresh object resets the byte count along with both queues.
    void Clear() { *this = Kept(); }
};

// Shared by the renderer thread, the UI thread and the test's own thread, so each access to the
// members holds m.
struct Records {
    std::mutex m;
    std::map<std::string, PageFactory> pages;
    Kept<ScriptRecord> scripts;
    Kept<ReceivedCall> received;
    std::vector<DevToolsRecord> devTools;
};

// Made on first use and never deleted, so a thread still running at process exit cannot meet a
// destroyed mutex.
Records& Rec() {
    static Records* r = new Records();
    return *r;
}

// The live pages belong to the engine and are touched on the renderer thread without a lock. What
// other threads also read or write goes through Rec() and its mutex.
class HeadlessEngine : public CefEnginePort {
public:
    void CreateView(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                    CefRefPtr<CefV8Context> context) override {
        std::string url = frame->GetURL().ToString();
        PageFactory factory;
        {
            // The factory is copied under the lock but called after it is released. The mutex is
            // not recursive, so a factory or page that registers a page or records a call would
            // otherwise deadlock.
            std::lock_guard<std::mutex> g(Rec().m);
            auto it = Rec().pages.find(url);
            if (it != Rec().pages.end()) factory = it->second;
        }
        std::unique_ptr<ScriptedPage> page = factory ? factory() : nullptr;
        // An unregistered URL, or a factory that returns null, still gets a plain page, whose
        // OnScript answers dispatcher calls.
        if (!page) page = std::make_unique<ScriptedPage>();
        ScriptedPage* raw = page.get();
        // Stored before OnLoad runs, so a script executed during the load already finds its page.
        // A second view for the same browser and frame destroys the earlier page.
        pages_[Key(browser->GetIdentifier(), frame->GetIdentifier())] = std::move(page);
        PageScope scope(browser, frame, context);
        raw->OnLoad(scope);
    }

    void ExecuteScript(CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context, const CefString& code) override {
        CefRefPtr<CefBrowser> browser = frame->GetBrowser();
        int id = browser ? browser->GetIdentifier() : 0;
        std::string text = code.ToString();
        {
            std::lock_guard<std::mutex> g(Rec().m);
            // Recorded before the page is looked up, so a script sent to a frame without a page
            // still shows in Scripts().
            Rec().scripts.Add({id, frame->GetIdentifier(), text}, sizeof(ScriptRecord) + text.size());
        }
        auto it = pages_.find(Key(id, frame->GetIdentifier()));
        if (it == pages_.end()) return;
        PageScope scope(browser, frame, context);
        it->second->OnScript(scope, text);
    }

    void CloseView(int browserId) override {
        // The key's first half is the browser id, so this drops the pages of the main frame and
        // the subframes alike. Erasing returns the next valid iterator, hence no increment in that
        // branch.
        for (auto it = pages_.begin(); it != pages_.end();) {
            if (it->first.first == browserId)
                it = pages_.erase(it);
            else
                ++it;
        }
    }

    void ShowDevTools(CefRefPtr<CefBrowser> browser, HWND window, const CefPoint& at) override {
        std::lock_guard<std::mutex> g(Rec().m);
        Rec().devTools.push_back({browser->GetIdentifier(), window, at});
    }

private:
    using PageKey = std::pair<int, int64_t>;
    static PageKey Key(int b, int64_t f) { return {b, f}; }
    std::map<PageKey, std::unique_ptr<ScriptedPage>> pages_;  // renderer thread
};

// Reads a JavaScript string literal starting at s[i] (a quote).
bool ReadStringLiteral(const std::string& s, size_t& i, std::string* out) {
    // Steps over the opening quote. On success i stands just past the closing quote; on failure i
    // may have moved, and *out is untouched.
    char quote = s[i++];
    std::u16string v;
    while (i < s.size()) {
        char c = s[i++];
        if (c == quote) {
            *out = CefString(v).ToString();
            return true;
        }
        if (c == '\n' || c == '\r') return false;
        if (c != '\\') {
            // Copy one UTF-8 sequence as it stands.
            size_t start = i - 1, len = 1;
            unsigned char b = static_cast<unsigned char>(c);
            // The lead byte tells the length of the sequence: 0xC3 means two bytes, 0xE2 three,
            // 0xF0 four.
            if (b >= 0xF0) len = 4;
            else if (b >= 0xE0) len = 3;
            else if (b >= 0xC0) len = 2;
            // A sequence cut off by the end of the script fails here instead of being copied in
            // part.
            if (start + len > s.size()) return false;
            v += CefString(s.substr(start, len)).ToString16();
            i = start + len;
            continue;
        }
        if (i >= s.size()) return false;
        char e = s[i++];
        // Reads exactly n hex digits and moves i only if all are valid. For \x41, x goes from 4 to
        // 4 * 16 + 1 = 65, the letter A.
        auto hex = [&](size_t n, uint32_t* value) {
            if (i + n > s.size()) return false;
            uint32_t x = 0;
            for (size_t k = 0; k < n; ++k) {
                char h = s[i + k];
                x <<= 4;
                if (h >= '0' && h <= '9') x |= uint32_t(h - '0');
                else if (h >= 'a' && h <= 'f') x |= uint32_t(h - 'a' + 10);
                else if (h >= 'A' && h <= 'F') x |= uint32_t(h - 'A' + 10);
                else return false;
            }
            i += n;
            *value = x;
            return true;
        };
        uint32_t x = 0;
        switch (e) {
            case 'n': v += u'\n'; break;
            case 'r': v += u'\r'; break;
            case 't': v += u'\t'; break;
            case 'b': v += u'\b'; break;
            case 'f': v += u'\f'; break;
            case 'v': v += u'\v'; break;
            case '0': v += char16_t(0); break;
            case 'x':
                if (!hex(2, &x)) return false;
                v += char16_t(x);
                break;
            case 'u':
                if (!hex(4, &x)) return false;
                v += char16_t(x);
                break;
            case '\n': break;  // line continuation
            // Any other escaped character stands for itself, which covers both quotes and the
            // backslash.
            default: v += char16_t(static_cast<unsigned char>(e)); break;
        }
    }
    return false;
}

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$'; }
bool IsIdentPart(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

}  // namespace

// ------------------------------------------------------------ pages
PageScope::PageScope(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context)
    : browser_(browser), frame_(frame), context_(context) {}

std::string PageScope::Url() const { return frame_ ? frame_->GetURL().ToString() : std::string(); }

namespace {

// The page's own code runs inside its context.
class Entered {
public:
    // in_ is true only if the context exists, is valid and was entered; the destructor exits only
    // then, so enters and exits stay paired. Scopes nest: Call holds one while HasFunction opens
    // another.
    explicit Entered(CefRefPtr<CefV8Context> c) : c_(c), in_(c && c->IsValid() && c->Enter()) {}
    ~Entered() {
        if (in_) c_->Exit();
    }
    explicit operator bool() const { return in_; }

private:
    CefRefPtr<CefV8Context> c_;
    bool in_;
};

}  // namespace

// Counts only functions backed by a native handler; one defined in script has no handler and gives
// false.
bool PageScope::HasFunction(const std::string& name) const {
    Entered in(context_);
    if (!in) return false;
    auto fn = context_->GetGlobal()->GetValue(name);
    return fn && fn->IsFunction() && fn->GetFunctionHandler();
}

// Finds the client's native function without knowing its name: the first global, in GetKeys order,
// that has a handler other than the message router's. Empty if there is none or the context cannot
// be entered.
std::string PageScope::EntryName() const {
    Entered in(context_);
    if (!in) return std::string();
    std::vector<CefString> keys;
    auto global = context_->GetGlobal();
    global->GetKeys(keys);
    for (auto& k : keys) {
        auto fn = global->GetValue(k);
        if (fn && fn->IsFunction() && fn->GetFunctionHandler() && !cef_internal::IsRouterHandler(fn->GetFunctionHandler()))
            return k.ToString();
    }
    return std::string();
}

// True means the function was found and run, not that it succeeded. *result takes whatever
// ExecuteFunction returned, which is null if the function threw, so callers must test it.
bool PageScope::Call(const std::string& name, const CefV8ValueList& args, CefRefPtr<CefV8Value>* result) const {
    Entered in(context_);
    if (!in || !HasFunction(name)) return false;
    auto global = context_->GetGlobal();
    auto fn = global->GetValue(name);
    CefRefPtr<CefV8Value> r = fn->ExecuteFunction(global, args);
    if (result) *result = r;
    return true;
}

// Every argument reaches the client's function as a JavaScript string, numbers included.
bool PageScope::CallEntry(const std::vector<std::string>& args, CefRefPtr<CefV8Value>* result) const {
    Entered in(context_);
    std::string name = EntryName();
    if (!in || name.empty()) return false;
    CefV8ValueList list;
    for (auto& a : args) list.push_back(CefV8Value::CreateString(a));
    return Call(name, list, result);
}

void PageScope::Record(const std::string& function, const std::string& text) const {
    std::lock_guard<std::mutex> g(Rec().m);
    Rec().received.Add({browser_ ? browser_->GetIdentifier() : 0, function, text},
                       sizeof(ReceivedCall) + function.size() + text.size());
}

// Plays the page's side of a dispatcher call. For code cb('save'); it calls the entry function
// with "getRet" and "save", then records "save" with the string that came back. A result that is
// not a string is recorded as empty text; if no entry function can be called, nothing is recorded.
void ScriptedPage::OnScript(PageScope& page, const std::string& code) {
    std::string dispatcher, function;
    if (!ParseDispatcherCall(code, &dispatcher, &function)) return;
    CefRefPtr<CefV8Value> ret;
    if (!page.CallEntry({"getRet", function}, &ret)) return;
    page.Record(function, ret && ret->IsString() ? ret->GetStringValue().ToString() : std::string());
}

// Accepts one call of a plain name with one string literal, and an optional semicolon. go("a");
// gives dispatcher go and function a, while x.go('a') stops at the dot. The outputs are written
// only when the whole text matches.
bool ParseDispatcherCall(const std::string& code, std::string* dispatcher, std::string* function) {
    size_t i = 0, n = code.size();
    auto skip = [&] {
        while (i < n && (code[i] == ' ' || code[i] == '\t' || code[i] == '\n' || code[i] == '\r')) ++i;
    };
    skip();
    if (i >= n || !IsIdentStart(code[i])) return false;
    size_t start = i;
    while (i < n && IsIdentPart(code[i])) ++i;
    std::string name = code.substr(start, i - start);
    skip();
    if (i >= n || code[i] != '(') return false;
    ++i;
    skip();
    if (i >= n || (code[i] != '\'' && code[i] != '"')) return false;
    std::string value;
    if (!ReadStringLiteral(code, i, &value)) return false;
    skip();
    if (i >= n || code[i] != ')') return false;
    ++i;
    skip();
    if (i < n && code[i] == ';') ++i;
    skip();
    // Anything left over refuses the script, so f('a'); g() is not taken for a dispatcher call.
    if (i != n) return false;
    *dispatcher = name;
    *function = value;
    return true;
}

// A later registration for the same URL replaces the earlier one. Views already created keep the
// page they have.
void RegisterPage(const std::string& url, PageFactory factory) {
    // Kept under the form the frame will report.
    std::string key = cef_internal::NormalizeUrl(url).ToString();
    std::lock_guard<std::mutex> g(Rec().m);
    Rec().pages[key] = std::move(factory);
}

// Drops the factories only; pages already loaded live on in the engine until their browser closes.
void ClearPages() {
    std::lock_guard<std::mutex> g(Rec().m);
    Rec().pages.clear();
}

// ------------------------------------------------------------ records
std::vector<ScriptRecord> Scripts(int browserId) {
    std::lock_guard<std::mutex> g(Rec().m);
    // A copy, so the caller can read it while the renderer thread adds more. Scripts dropped to
    // stay within the budget are missing from it.
    std::vector<ScriptRecord> out;
    for (auto& s : Rec().scripts.items)
        if (s.browserId == browserId) out.push_back(s);
    return out;
}

std::vector<ReceivedCall> Received(int browserId) {
    std::lock_guard<std::mutex> g(Rec().m);
    std::vector<ReceivedCall> out;
    for (auto& r : Rec().received.items)
        if (r.browserId == browserId) out.push_back(r);
    return out;
}

// Covers all browsers, in the order the tools were opened.
std::vector<DevToolsRecord> DevToolsOpened() {
    std::lock_guard<std::mutex> g(Rec().m);
    return Rec().devTools;
}

uint64_t ScriptMisuses() { return cef_internal::ScriptMisuses(); }

// The scratch context stays entered for the life of this object, so V8 values can be made outside
// any page.
ScratchScriptScope::ScratchScriptScope() : context_(cef_internal::EnterScratchContext()) {}
ScratchScriptScope::~ScratchScriptScope() { cef_internal::LeaveScratchContext(context_); }

// Also forgets the registered pages, so a test must register its pages again afterwards.
void ResetRecords() {
    cef_internal::ResetScriptMisuses();
    std::lock_guard<std::mutex> g(Rec().m);
    Rec().pages.clear();
    Rec().scripts.Clear();
    Rec().received.Clear();
    Rec().devTools.clear();
}

// ------------------------------------------------------------ synchronisation
bool WaitIdle() {
    // Bounded, because tasks that keep posting further tasks would otherwise hold this loop
    // forever.
    for (int round = 0; round < 1000; ++round) {
        uint64_t before = cef_internal::ExecutedTasks();
        // Shared with the tasks rather than kept on the stack: if the loop below gives up, the
        // marker may still run after this function has returned.
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The marker goes through the renderer and back; what it meets on the
        // way runs first. Its own posts and runs count four.
        bool posted = CefPostTask(TID_RENDERER, CefCreateClosureTask([done] {
                                      CefPostTask(TID_UI, CefCreateClosureTask([done] { *done = true; }));
                                  }));
        if (!posted) return false;
        if (!Win32Model::RunLoopUntil([done] { return done->load(); })) return false;
        // Window messages posted on the way (not tasks) are handled too.
        int dispatched = Win32Model::PumpMessages();
        // Any other task raises the count further and calls for another round. From 100, a quiet
        // round ends at 104; one task already waiting in a queue makes it 105.
        if (dispatched == 0 && cef_internal::ExecutedTasks() == before + 4) return true;
    }
    return false;
}

// ------------------------------------------------------------ input
HWND InputWindow(CefRefPtr<CefBrowser> browser) { return cef_internal::InputWindowOf(browser); }

namespace {

// The window system gives no input to a disabled window, nor to a child of
// a disabled window.
bool TakesInput(CefRefPtr<CefBrowser> browser, const char* what) {
    HWND input = InputWindow(browser);
    if (!input) return false;
    // Each window is tested before its style, so the top-level window counts too, and the walk
    // ends there.
    for (HWND h = input; h; h = GetParent(h)) {
        if (!IsWindowEnabled(h)) {
            std::fprintf(stderr, "[cef] %s refused: the browser's window is disabled\n", what);
            return false;
        }
        if (!(GetWindowLongW(h, GWL_STYLE) & WS_CHILD)) break;  // an owner's state is its own
    }
    return true;
}

}  // namespace

bool InjectKey(CefRefPtr<CefBrowser> browser, int windowsKeyCode, bool down) {
    if (!TakesInput(browser, "InjectKey")) return false;
    HWND input = InputWindow(browser);
    // The last argument is zero, so the message carries no repeat count or scan code.
    return Win32Model::InjectMessage(input, down ? WM_KEYDOWN : WM_KEYUP, WPARAM(windowsKeyCode), 0) != FALSE;
}

namespace {

using CefRecords::DownloadItem;
using CefRecords::MenuModel;
using CefRecords::MenuParams;

// Only notes that the client agreed; nothing is fetched or saved. Download reads the flag as soon
// as the handler returns, so a Continue called later is missed.
class DownloadCallback : public CefBeforeDownloadCallback {
public:
    void Continue(const CefString&, bool) override { continued = true; }
    bool continued = false;
    IMPLEMENT_REFCOUNTING(DownloadCallback);
};

}  // namespace

// Runs the client's menu handlers without drawing a menu and returns the items left after the
// client's edits. A commandId of 0 means the menu is dismissed with nothing chosen. The result is
// also empty when there is no client or the window takes no input.
std::vector<MenuItem> ContextMenu(CefRefPtr<CefBrowser> browser, int x, int y, int typeFlags, int commandId) {
    std::vector<MenuItem> shown;
    auto client = cef_internal::ClientOf(browser);
    if (!client || !TakesInput(browser, "ContextMenu")) return shown;
    auto frame = browser->GetMainFrame();
    CefRefPtr<MenuParams> params = new MenuParams(x, y, typeFlags, frame ? frame->GetURL() : CefString());
    CefRefPtr<MenuModel> model = new MenuModel();
    // Other menu types reach the client with an empty model.
    if (typeFlags & (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME)) {
        model->AddItem(MENU_ID_BACK, "Back");
        model->AddItem(MENU_ID_FORWARD, "Forward");
        model->AddSeparator();
        model->AddItem(MENU_ID_PRINT, "Print...");
        model->AddItem(MENU_ID_VIEW_SOURCE, "View Source");
    }
    auto handler = client->GetContextMenuHandler();
    if (handler) handler->OnBeforeContextMenu(browser, frame, params.get(), model.get());
    // Separators are reported with id 0, not the -1 the model stores.
    for (auto& item : model->items_)
        shown.push_back({item.type == MENUITEMTYPE_SEPARATOR ? 0 : item.id, item.label.ToString()});
    // The command is not looked up in the menu, so an id the client removed is still delivered. It
    // comes before the dismissal.
    if (commandId != 0 && handler) handler->OnContextMenuCommand(browser, frame, params.get(), commandId, 0);
    if (handler) handler->OnContextMenuDismissed(browser, frame);
    return shown;
}

// The client's handler returns true to cancel, so the answer is turned round: true here means the
// drag may go on, as it also does without a handler.
bool DragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> data) {
    if (!TakesInput(browser, "DragEnter")) return false;
    auto client = cef_internal::ClientOf(browser);
    auto handler = client ? client->GetDragHandler() : nullptr;
    bool cancelled = handler && handler->OnDragEnter(browser, data, DRAG_OPERATION_EVERY);
    return !cancelled;
}

// Has no input check, so a download can start while the window is disabled. Without a download
// handler the answer is false.
bool Download(CefRefPtr<CefBrowser> browser, const std::string& url, const std::string& suggestedName) {
    auto client = cef_internal::ClientOf(browser);
    auto handler = client ? client->GetDownloadHandler() : nullptr;
    if (!handler) return false;
    CefRefPtr<DownloadCallback> cb = new DownloadCallback();
    // cb keeps its own reference, so the flag can still be read after the handler has let go of
    // the callback.
    handler->OnBeforeDownload(browser, new DownloadItem(url, suggestedName), suggestedName, cb.get());
    return cb->continued;
}

// Asks the client only; no navigation follows. True means the click was not cancelled.
bool LinkClicked(CefRefPtr<CefBrowser> browser, const std::string& url, bool userGesture) {
    if (!TakesInput(browser, "LinkClicked")) return false;
    auto client = cef_internal::ClientOf(browser);
    auto handler = client ? client->GetRequestHandler() : nullptr;
    bool cancelled = handler && handler->OnBeforeBrowse(browser, browser->GetMainFrame(),
                                                        new CefRecords::Request(CefString(url)), userGesture, false);
    return !cancelled;
}

int64_t CreateSubFrame(CefRefPtr<CefBrowser> browser, const std::string& name, const std::string& url) {
    return cef_internal::AddSubFrame(browser, name, url);
}

// True means the notice was posted, not yet handled; WaitIdle lets it arrive.
bool FocusNode(CefRefPtr<CefBrowser> browser, bool editable) {
    if (!TakesInput(browser, "FocusNode")) return false;
    cef_internal::PostFocusNode(browser, editable);
    return true;
}

}  // namespace CefHeadless

namespace cef_internal {
// Each engine starts with no live pages, but registered factories and records are shared by the
// whole process.
std::shared_ptr<CefEnginePort> NewHeadlessEngine() { return std::make_shared<CefHeadless::HeadlessEngine>(); }
}  // namespace cef_internal
