/*
 * Connects a window's web page with native code. A script call enters MyJSCallAsFunction, which
 * finds the operation's row by name and argument count, reads the values into PageArgs, and runs
 * the operation at once or on a worker thread. Calls to the page go the other way: PostToPage
 * queues them, and the frame's thread makes them through CallPage. The queue is shared between
 * threads under m_workLock and emptied on kMsgWindowTask. A reference count keeps the window while
 * workers run, and the last holder ends it through OnLastRelease.
 */
#include "PageWnd.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "HeapText.h"
#include "cef.h"

namespace {

// Gives 0 when the thread started and -1 when not; RunOnWorker takes any result but 0 as a failure
// and then frees the item itself.
int StartDetached(SELF_TOOLKIT::ThreadProc proc, void* item) {
    SELF_TOOLKIT::CThreadObj thread;
    if (SELF_TOOLKIT::CThreadObj::Start(&thread, nullptr, proc, item) != 0) return -1;
    SELF_TOOLKIT::CThreadObj::Close(&thread);  // nobody joins a worker
    return 0;
}
std::atomic<CPageWnd::WorkerStarter> g_workerStarter{&StartDetached};

// Made by RunOnWorker and freed by WorkerMain, or by RunOnWorker again when no thread could be
// started.
struct WorkerItem {
    CPageWnd* owner;  // holds one reference
    std::function<void()> work;
    std::string what;
};

// The order at the end matters: the work and its captures are destroyed while the reference still
// holds the window, because releasing it may delete the window those captures point to. The owner
// is copied out first, since the item is gone by then.
uint32_t WorkerMain(void* param) {
    std::unique_ptr<WorkerItem> item(static_cast<WorkerItem*>(param));
    if (item->work) item->work();
    CPageWnd* owner = item->owner;
    item.reset();  // what the work captured goes first
    // The last holder hands the window's end to its own thread.
    if (owner && owner->m_ref.Decrement() == 0) owner->OnLastRelease();
    return 0;
}

std::atomic<uint64_t> g_endedOffOwnThread{0};

// Ends a window when destroyed: the task that carries it to the window's
// own thread holds one, run or dropped unrun.
struct WindowEnd {
    // Null once OnLastRelease has taken the window back; deleting null does nothing.
    CPageWnd* wnd;
    explicit WindowEnd(CPageWnd* w) : wnd(w) {}
    WindowEnd(const WindowEnd&) = delete;
    WindowEnd& operator=(const WindowEnd&) = delete;
    ~WindowEnd() { delete wnd; }
};

// What posted work is for, as a warning names it: the page call, or the
// function that posted it (its name as the compiler gives it at the call:
// std::source_location is beyond the fuzz build's clang).
std::string WorkName(const char* from, const std::string& call) {
    if (!call.empty()) return "the page call \"" + call + "\"";
    return std::string("work posted by ") + (from && *from ? from : "an unnamed function");
}

const char* KindName(PageArgKind kind) {
    switch (kind) {
        case PageArgKind::Text: return "a text";
        case PageArgKind::Int: return "an integer";
        case PageArgKind::Json: return "a JSON text";
        case PageArgKind::TextOrNumber: return "a text or a whole number";
    }
    return "?";
}

// A script number that is a whole 32-bit integer.
bool ReadInteger(const CefRefPtr<CefV8Value>& v, int& out) {
    if (v->IsInt()) {
        out = v->GetIntValue();
        return true;
    }
    double d = 0;
    if (v->IsUInt())
        d = double(v->GetUIntValue());
    else if (v->IsDouble())
        d = v->GetDoubleValue();
    else
        return false;
    // The range is checked before the cast, because converting a double that does not fit an int
    // is undefined. So 3.0 gives 3, while 2.5, 4294967295 and NaN are refused.
    if (!std::isfinite(d) || d != std::floor(d) || d < -2147483648.0 || d > 2147483647.0) return false;
    out = int(d);
    return true;
}

// The objects of a payload that hold the call's keys (the items under
// "MSG", the object itself, or the items under "ITEM"), or false when the
// payload is not of that shape.
bool PayloadItems(PagePayload payload, const cJSON* root, std::vector<const cJSON*>& items) {
    // Text that cJSON could not parse arrives here as a null root.
    if (!root) return false;
    auto add = [&](const cJSON* object) {
        if (!cJSON_IsObject(object)) return false;
        items.push_back(object);
        return true;
    };
    bool ok = true;
    if (payload == PagePayload::Json) {
        ok = add(root);
    } else if (payload == PagePayload::Item) {
        const cJSON* list = cJSON_GetObjectItemCaseSensitive(root, "ITEM");
        // Beside "ITEM" the root may hold "STATE" and no other key. A root that is an array fails
        // here too, as its elements have no key, and an empty root fails at the list check below.
        for (const cJSON* m = root->child; m && ok; m = m->next)
            ok = m->string && (std::strcmp(m->string, "ITEM") == 0 || std::strcmp(m->string, "STATE") == 0);
        ok = ok && cJSON_IsArray(list);
        // An empty list is accepted and leaves items empty, so no keys are checked for it.
        for (const cJSON* item = ok ? list->child : nullptr; item && ok; item = item->next) ok = add(item);
    } else {
        // "MSG" may be a list of objects or a single one. When it is missing, msg is null, which
        // add refuses as no object.
        const cJSON* msg = cJSON_GetObjectItemCaseSensitive(root, "MSG");
        if (cJSON_IsArray(msg)) {
            for (const cJSON* item = msg->child; item && ok; item = item->next) ok = add(item);
        } else {
            ok = add(msg);
        }
    }
    return ok;
}

}  // namespace

// ------------------------------------------------------------ arguments
PageArgs::PageArgs(std::string name) : m_name(std::move(name)) {}

PageArgs::~PageArgs() { Clear(); }

// The values hold raw cJSON pointers that Clear deletes, so the source must end up without values,
// or both objects would delete the same trees.
PageArgs::PageArgs(PageArgs&& o) noexcept : m_name(std::move(o.m_name)), m_values(std::move(o.m_values)) {
    o.m_values.clear();
}

PageArgs& PageArgs::operator=(PageArgs&& o) noexcept {
    // Without this test, assigning an object to itself would delete its own trees before moving
    // them.
    if (this != &o) {
        Clear();
        m_name = std::move(o.m_name);
        m_values = std::move(o.m_values);
        o.m_values.clear();
    }
    return *this;
}

void PageArgs::Clear() {
    for (Value& v : m_values) cJSON_Delete(v.json);
    m_values.clear();
}

// An index past the last argument gives an empty text; it is static so that the returned reference
// stays valid after the call.
const std::string& PageArgs::Text(size_t i) const {
    static const std::string empty;
    return i < m_values.size() ? m_values[i].text : empty;
}

// A missing argument reads as 0, which this method cannot tell from a 0 the page sent.
int PageArgs::Int(size_t i) const { return i < m_values.size() ? m_values[i].number : 0; }

const cJSON* PageArgs::Json(size_t i) const { return i < m_values.size() ? m_values[i].json : nullptr; }

// All or nothing: either every value is read and converted, or fault says why and the object is
// left with no values. The caller must already have matched count against the row, as the count is
// not checked here.
bool PageArgs::Read(const PageArgSpec& spec, unsigned count, const CefRefPtr<CefV8Value>* values,
                    std::string& fault) {
    Clear();
    for (unsigned i = 0; i < count; ++i) {
        const CefRefPtr<CefV8Value>& v = values[i];
        const PageArgKind kind = spec.Kind(i);
        Value out;
        bool ok = false;
        if (v) {
            switch (kind) {
                case PageArgKind::Text:
                    ok = v->IsString();
                    if (ok) out.text = v->GetStringValue().ToString();
                    break;
                case PageArgKind::Int: ok = ReadInteger(v, out.number); break;
                // A number is kept in both forms, so 12 gives the text "12" and the number 12. A
                // string is stored as it is: "12" is not converted to a number.
                case PageArgKind::TextOrNumber:
                    if (v->IsString()) {
                        out.text = v->GetStringValue().ToString();
                        ok = true;
                    } else if (ReadInteger(v, out.number)) {
                        out.text = std::to_string(out.number);
                        ok = true;
                    }
                    break;
                case PageArgKind::Json:
                    if (v->IsString()) {
                        out.text = v->GetStringValue().ToString();
                        // The text is kept beside the tree. The tree belongs to this object once
                        // the value is pushed; a failed parse gives null, so there is nothing to
                        // free on that path.
                        out.json = cJSON_Parse(out.text.c_str());
                        ok = out.json != nullptr;
                    }
                    break;
            }
        }
        if (!ok) {
            fault = "argument " + std::to_string(i + 1) + " of \"" + m_name + "\" is not " + KindName(kind);
            // Deletes the trees of the arguments read before the bad one.
            Clear();
            return false;
        }
        m_values.push_back(std::move(out));
    }
    return true;
}

// ------------------------------------------------------------ answers
PageAnswer PageAnswer::Text(std::string text) {
    PageAnswer a;
    a.m_kind = Kind::Text;
    a.m_text = std::move(text);
    return a;
}

PageAnswer PageAnswer::Number(int number) {
    PageAnswer a;
    a.m_kind = Kind::Number;
    a.m_number = number;
    return a;
}

// An answer of kind None gives a null handle, so callers put the table's own "nothing" answer in
// its place first.
CefRefPtr<CefV8Value> PageAnswer::ToValue() const {
    switch (m_kind) {
        case Kind::Text: return CefV8Value::CreateString(m_text);
        case Kind::Number: return CefV8Value::CreateDouble(m_number);
        case Kind::None: break;
    }
    return nullptr;
}

std::string PageAnswer::Describe() const {
    switch (m_kind) {
        case Kind::Text: return "text:" + m_text;
        case Kind::Number: return "number:" + std::to_string(m_number);
        case Kind::None: break;
    }
    return "undefined";
}

// ------------------------------------------------------------ tables
CPageOps::CPageOps(PageTableInfo info, std::vector<PageCallInfo> calls)
    : m_info(std::move(info)), m_calls(std::move(calls)) {}

// A name may have several rows that differ in how many arguments they accept; the first that
// accepts count wins. With -1, named tells a known name called with a wrong count (true) from an
// unknown name (false).
int CPageOps::Find(const std::string& name, size_t count, bool* named) const {
    bool any = false;
    for (size_t i = 0; i < m_ops.size(); ++i) {
        if (name != m_ops[i].name) continue;
        any = true;
        if (m_ops[i].args.Accepts(count)) {
            if (named) *named = true;
            return int(i);
        }
    }
    if (named) *named = any;
    return -1;
}

namespace {

// A key list's keys as sets.
struct KeyList {
    std::set<std::string> declared, required;
    std::map<std::string, std::string> nested;  // key: its objects' key list
};

// For "ID,NAME?,LIST[A,B]" all three names are declared, "ID" and "LIST" are required, and nested
// maps "LIST" to the text "A,B", which ObjectMatches reads in turn when it meets that key.
KeyList ReadKeyList(const char* text) {
    KeyList out;
    for (const PageKeyList::Key& k : PageKeyList::Read(text).keys) {
        out.declared.insert(k.name);
        if (!k.optional) out.required.insert(k.name);
        if (k.holds) out.nested[k.name] = k.inner;
    }
    return out;
}

// Whether an object holds the list's keys (and its nested objects theirs),
// leaving out `skip`; why not in `fault`.
bool ObjectMatches(const cJSON* object, const KeyList& list, const std::string& where, std::string& fault,
                   const char* skip = nullptr) {
    std::set<std::string> keys;
    for (const cJSON* m = object->child; m; m = m->next) {
        const std::string k = m->string ? m->string : "";
        // The skipped key is neither checked nor recorded; PayloadMatches uses this for "MSG",
        // whose content it has checked separately.
        if (skip && k == skip) continue;
        keys.insert(k);
        if (!list.declared.count(k)) {
            fault = "sends the key \"" + k + "\"" + where + ", which its table does not declare";
            return false;
        }
        auto nested = list.nested.find(k);
        if (nested == list.nested.end()) continue;
        const KeyList inner = ReadKeyList(nested->second.c_str());
        const std::string in = " in \"" + k + "\"";
        // A nested key may hold one object or a list of them. Both go through this function again
        // with the inner list, and an empty list passes.
        if (cJSON_IsObject(m)) {
            if (!ObjectMatches(m, inner, in, fault)) return false;
            continue;
        }
        if (!cJSON_IsArray(m)) {
            fault = "sends \"" + k + "\"" + where + " as neither objects nor a list of them";
            return false;
        }
        for (const cJSON* e = m->child; e; e = e->next) {
            if (!cJSON_IsObject(e)) {
                fault = "sends an entry of \"" + k + "\"" + where + " that is not an object";
                return false;
            }
            if (!ObjectMatches(e, inner, in, fault)) return false;
        }
    }
    // Keys still missing can be told only after the whole object has been walked, so this check
    // comes last.
    for (const std::string& k : list.required)
        if (!keys.count(k)) {
            fault = "leaves out the key \"" + k + "\"" + where + ", which its table declares";
            return false;
        }
    return true;
}

}  // namespace

PageKeyList PageKeyList::Read(const char* text) {
    PageKeyList out;
    const std::string list = text ? text : "";
    size_t start = 0;
    int depth = 0;
    // Runs one step past the end and treats that step as a comma, so the last key is closed by the
    // same code as the others.
    for (size_t i = 0; i <= list.size(); ++i) {
        const char c = i < list.size() ? list[i] : ',';
        if (c == '[') ++depth;
        if (c == ']') --depth;
        // Commas inside brackets belong to a nested list and do not end the key: "LIST[A,B]" stays
        // in one piece.
        if (c != ',' || depth > 0) continue;
        Key key;
        key.name = list.substr(start, i - start);
        start = i + 1;
        if (key.name.empty()) continue;
        // The mark is taken off before the brackets are looked for, so "LIST[A]?" is read as an
        // optional key with a nested list.
        key.optional = key.name.back() == '?';
        if (key.optional) key.name.pop_back();
        const size_t open = key.name.find('[');
        if (open != std::string::npos && key.name.back() == ']') {
            key.holds = true;
            // In "LIST[A,B]" the size is 9 and open is 4, so this takes 3 characters from position
            // 5: "A,B".
            key.inner = key.name.substr(open + 1, key.name.size() - open - 2);
            key.name.erase(open);
        }
        out.keys.push_back(std::move(key));
    }
    return out;
}

bool CPageOps::PayloadMatches(const PageCallInfo& call, const std::string& text, std::string& fault) {
    if (call.payload == PagePayload::None) {
        if (text.empty()) return true;
        fault = "carries a text where the table declares none";
        return false;
    }
    if (call.payload == PagePayload::Text) return true;
    // The items collected below point into this tree, so it must live until the last check is
    // done.
    std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_Parse(text.c_str()), cJSON_Delete);
    std::vector<const cJSON*> items;
    if (!PayloadItems(call.payload, root.get(), items)) {
        fault = "is not the JSON its table declares";
        return false;
    }
    const KeyList keys = ReadKeyList(call.keys);
    for (const cJSON* item : items)
        if (!ObjectMatches(item, keys, "", fault)) return false;
    // Here the root's other members are held against a key list of their own; the items under
    // "MSG" have passed already.
    if (call.payload == PagePayload::MsgBeside &&
        !ObjectMatches(root.get(), ReadKeyList(call.beside), " beside MSG", fault, "MSG"))
        return false;
    return true;
}

// A row named "menu open" makes "menu" a prefix, but not "men", since a space must follow the
// matched part.
bool CPageOps::IsPrefix(const std::string& name) const {
    if (name.empty()) return false;
    for (const PageOpInfo& op : m_ops)
        if (std::strncmp(op.name, name.c_str(), name.size()) == 0 && op.name[name.size()] == ' ') return true;
    return false;
}

const PageCallInfo* CPageOps::FindCall(const std::string& name) const {
    for (const PageCallInfo& c : m_calls)
        if (name == c.name) return &c;
    return nullptr;
}

// ------------------------------------------------------------ helpers
bool CWindowDrag::OnInput(HWND input, UINT msg, HWND frame, HWND browser, const Band& band) {
    // True means the drag has used the message up, and MyWebProc then does not pass it on.
    switch (msg) {
        case WM_LBUTTONDOWN: {
            // A press that arrives during a drag is counted, and the release that goes with it is
            // swallowed below. For press, press, release, release the count goes 0, 1, 0, and the
            // second release ends the drag.
            if (m_dragging) {
                ++m_postedPresses;
                return true;
            }
            if (!frame || !band) return false;
            POINT cursor{0, 0};
            RECT rect{0, 0, 0, 0};
            GetCursorPos(&cursor);
            GetWindowRect(input, &rect);
            // The band test gets the cursor relative to the input window's top left corner,
            // followed by that window's width and height.
            if (!band(cursor.x - rect.left, cursor.y - rect.top, rect.right - rect.left, rect.bottom - rect.top))
                return false;
            m_dragging = true;
            m_postedPresses = 0;
            // The cursor and the frame's place at the press are the base for all later moves. With
            // the frame's left at 100 and a press at x 150, a cursor at 170 puts the left at 120.
            m_cursor = cursor;
            GetWindowRect(frame, &m_rect);
            SetForegroundWindow(frame);
            // With the mouse captured, moves and the release still arrive here when the cursor
            // leaves the window.
            SetCapture(input);
            return true;
        }
        case WM_MOUSEMOVE: {
            if (!m_dragging || !frame) return false;
            POINT now{0, 0};
            GetCursorPos(&now);
            const int width = m_rect.right - m_rect.left;
            const int height = m_rect.bottom - m_rect.top;
            MoveWindow(frame, m_rect.left + now.x - m_cursor.x, m_rect.top + now.y - m_cursor.y, width, height, TRUE);
            if (browser) MoveWindow(browser, 0, 0, width, height, TRUE);
            return true;
        }
        case WM_LBUTTONUP:
            if (!m_dragging) return false;
            if (m_postedPresses > 0) {
                --m_postedPresses;
                return true;
            }
            m_dragging = false;
            ReleaseCapture();
            return true;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
            // Right clicks are kept from the page while a drag runs, and pass through otherwise.
            return m_dragging;
        default:
            return false;
    }
}

// ------------------------------------------------------------ the base
CPageWnd::CPageWnd(const CPageOps& ops) : m_ops(ops), m_name(ops.Info().window) {
    m_strJsEntry = ops.Info().dispatcher;
}

CPageWnd::~CPageWnd() {
    DropQueuedWork();  // work a frame that went unseen left behind
}

void CPageWnd::OnLastRelease() {
    // The exchange lets one caller through even when two threads get here together, so the window
    // is deleted once.
    if (m_ending.exchange(true)) return;  // its end is under way
    // 0 means the frame has had no message yet, so there is no thread to return to and the window
    // is deleted on the current one.
    const DWORD own = m_ownThread.load();
    if (own != 0 && own != ::GetCurrentThreadId()) {
        if (m_ownThreadTakesTasks.load()) {
            // The posted closure does nothing itself; it is there to hold the WindowEnd, whose
            // destructor deletes the window when its last holder goes.
            auto end = std::make_shared<WindowEnd>(this);
            if (CefPostTask(TID_UI, CefCreateClosureTask([end] {}))) return;
            // Otherwise this WindowEnd would delete the window as well as the delete at the end of
            // the function.
            end->wnd = nullptr;  // no task to carry it: it ends here
        }
        // Its own thread takes no work (at the program's end the UI thread
        // has stopped): harmless once its frame's browser host and shadow
        // have gone with the frame, a fault while it still has them.
        if (m_pViewgate2 || m_pShadow) {
            g_endedOffOwnThread.fetch_add(1);
            SELF_TRACE(SELF_TOOLKIT::TRACE_WARNING, "%s: the window ends off its own thread with its browser host",
                       m_name);
        }
    }
    // Callers must not touch the window after this function returns.
    delete this;
}

uint64_t CPageWnd::EndedOffOwnThread() { return g_endedOffOwnThread.load(); }

std::string CPageWnd::LastRefusal() const {
    std::lock_guard<std::mutex> g(m_refusalLock);
    return m_lastRefusal;
}

// Logs the reason, keeps it for LastRefusal and counts it. The script sees no error: it gets the
// given answer or, when that is None, the table's "nothing".
CefRefPtr<CefV8Value> CPageWnd::Refuse(const std::string& why, const PageAnswer& answer) {
    SELF_TRACE(SELF_TOOLKIT::TRACE_WARNING, "%s: page call refused: %s", m_name, why.c_str());
    {
        std::lock_guard<std::mutex> g(m_refusalLock);
        m_lastRefusal = why;
    }
    m_refused.fetch_add(1);
    return (answer.IsNone() ? m_ops.Info().nothing : answer).ToValue();
}

// Called with ("menu", "open", "x") where "menu" is a prefix, this looks up "menu open" with 1
// argument, as skip is then 2. Each way a call can fail to match ends in Refuse.
CefRefPtr<CefV8Value> CPageWnd::MyJSCallAsFunction(void*, void*, void*, unsigned argc,
                                                   const CefRefPtr<CefV8Value>* args, CefRefPtr<CefV8Value>*) {
    if (argc == 0 || !args) return Refuse("no operation named");
    if (!args[0] || !args[0]->IsString()) return Refuse("the operation's name is not a text");
    std::string name = args[0]->GetStringValue().ToString();
    // A prefix: its first argument names the row "<prefix> <op>", which
    // takes the arguments after it.
    unsigned skip = 1;
    // Row names of the form "prefix op" contain a space, so this keeps a script from naming such a
    // row in one text; it has to pass the two parts separately.
    if (name.find(' ') != std::string::npos) return Refuse("unknown operation \"" + name + "\"");
    if (m_ops.IsPrefix(name)) {
        if (argc < 2) return Refuse("\"" + name + "\" with no operation");
        if (!args[1] || !args[1]->IsString()) return Refuse("the operation of \"" + name + "\" is not a text");
        const std::string prefix = name;
        name += " " + args[1]->GetStringValue().ToString();
        skip = 2;
        bool named = false;
        // The "*" row is a fallback and cannot be called by name. An operation that exists but got
        // a wrong number of arguments leaves named true and goes on to the lookup below, which
        // reports the count.
        if (name == prefix + " *" || (m_ops.Find(name, argc - skip, &named) < 0 && !named)) {
            // The prefix's own answer to an operation it has no row for, if its table gives one.
            const int other = m_ops.Find(prefix + " *", 0, nullptr);
            // The fallback runs at once and without arguments, whatever its row says, and the call
            // still counts as refused.
            PageAnswer answer = other < 0 ? PageAnswer() : m_ops.Invoke(size_t(other), *this, PageArgs(prefix + " *"));
            return Refuse("unknown operation \"" + name + "\"", answer);
        }
    }
    bool named = false;
    const int row = m_ops.Find(name, argc - skip, &named);
    if (row < 0) {
        if (!named) return Refuse("unknown operation \"" + name + "\"");
        return Refuse("\"" + name + "\" with " + std::to_string(argc - skip) + " arguments");
    }
    const PageOpInfo& op = m_ops.Ops()[size_t(row)];
    PageArgs parsed(std::move(name));
    std::string fault;
    if (!parsed.Read(op.args, argc - skip, args + skip, fault)) return Refuse(fault);
    if (op.run == PageRun::Now) {
        PageAnswer answer = m_ops.Invoke(size_t(row), *this, parsed);
        return (answer.IsNone() ? m_ops.Info().nothing : answer).ToValue();
    }
    // PageArgs can be moved but not copied, while std::function needs a copyable closure, so the
    // arguments are held through a shared pointer.
    auto shared = std::make_shared<PageArgs>(std::move(parsed));
    const CPageOps* ops = &m_ops;
    // The plain "this" stays valid because RunOnWorker holds a reference to the window until the
    // work has ended.
    RunOnWorker(op.name, [this, ops, row, shared] { ops->Invoke(size_t(row), *this, *shared); });
    // The script gets this without waiting for the worker. What the operation returns there is
    // discarded, and a worker that could not be started shows in the log alone.
    return m_ops.Info().nothing.ToValue();
}

// ---- the page
bool CPageWnd::PostToPage(const std::string& function, std::string text) {
    // Checked before queueing so that the caller learns of an undeclared name. True means the call
    // was queued, not that the page has received it.
    const PageCallInfo* call = m_ops.FindCall(function);
    if (!call) {
        SELF_TRACE(SELF_TOOLKIT::TRACE_WARNING, "%s: the page call \"%s\" is not in its table; not sent",
                   m_name, function.c_str());
        return false;
    }
    return QueueWork([this, function, text = std::move(text)] { CallPage(function, text); },
                     __builtin_FUNCTION(), function);
}

void CPageWnd::CallPage(const std::string& function, const std::string& text) {
    const PageCallInfo* call = m_ops.FindCall(function);
    if (!call) {
        SELF_TRACE(SELF_TOOLKIT::TRACE_WARNING, "%s: the page call \"%s\" is not in its table; not made",
                   m_name, function.c_str());
        return;
    }
#ifndef NDEBUG
    // The tables are the page check's truth: what is sent must be what they say.
    std::string fault;
    // In debug builds a payload that departs from its table stops the program; release builds send
    // it unchecked.
    if (!CPageOps::PayloadMatches(*call, text, fault)) {
        std::fprintf(stderr, "%s: the page call \"%s\" %s\n", m_name, function.c_str(), fault.c_str());
        std::abort();
    }
#endif
    // For this kind the text itself is the call, so the function's name serves for the table
    // lookup and messages and is not sent.
    if (call->payload == PagePayload::MsgInCall) {
        MyCallJsProc(text.c_str(), nullptr);
        return;
    }
    // The bridge takes a heap copy over (and frees it once the page has it).
    char* copy = SELF_TOOLKIT::CHeapText::Copy(text.c_str()).Release();
    MyCallJsProc(function.c_str(), copy);
    // Without a call host nobody takes the copy over, so it is freed here.
    if (!HasCallHost()) std::free(copy);
}

// ---- the window's own thread
bool CPageWnd::OnWindowThread() const {
    // Read once into a local, so the handle tested is the handle used. Without a frame the answer
    // is false on every thread.
    HWND frame = m_hWnd;
    return frame && GetWindowThreadProcessId(frame, nullptr) == ::GetCurrentThreadId();
}

bool CPageWnd::PostToWindow(std::function<void()> work, const char* from) {
    return QueueWork(std::move(work), from, std::string());
}

// The message carries no work, it just wakes the frame's thread: one message may run several
// queued items, and later ones then find the queue empty. True means queued; the item can still be
// dropped if the frame goes first.
bool CPageWnd::QueueWork(std::function<void()> work, const char* from, const std::string& call) {
    if (!work) return false;
    HWND frame = m_hWnd;
    if (!frame) {
        SELF_TRACE(SELF_TOOLKIT::TRACE_WARNING, "%s: %s dropped: the window has no frame", m_name,
                   WorkName(from, call).c_str());
        return false;
    }
    uint64_t id;
    {
        std::lock_guard<std::mutex> g(m_workLock);
        // Other threads may add or take items before a failed post is noticed, so the item is
        // found again by its number and not by its position.
        id = ++m_nextWork;
        m_work.push_back(QueuedWork{id, std::move(work), from, call});
    }
    if (PostMessageW(frame, kMsgWindowTask, 0, 0)) return true;
    std::function<void()> dropped;  // destroyed outside the lock
    {
        std::lock_guard<std::mutex> g(m_workLock);
        for (auto it = m_work.begin(); it != m_work.end(); ++it)
            if (it->id == id) {
                dropped = std::move(it->work);
                m_work.erase(it);
                break;
            }
    }
    SELF_TRACE(SELF_TOOLKIT::TRACE_WARNING, "%s: %s dropped: its frame is gone", m_name,
               WorkName(from, call).c_str());
    return false;
}

// Waits until the work has run, unlike PostToWindow. On the window's own thread it is called
// directly.
bool CPageWnd::SendToWindow(const std::function<void()>& work, const char* from) {
    if (!work) return false;
    if (OnWindowThread()) {
        work();
        return true;
    }
    HWND frame = m_hWnd;
    bool ran = false;
    const std::function<void()> once = [&] {
        ran = true;
        work();
    };
    // Passing the address of a local is possible because SendMessageW returns after the message
    // has been handled. The 1 tells MyWndProc to run this function instead of the queue.
    if (frame) SendMessageW(frame, kMsgWindowTask, 1, reinterpret_cast<LPARAM>(&once));
    // The result of SendMessageW is 0 both when MyWndProc ran the work and when the frame was
    // gone, so the flag decides.
    if (!ran)
        SELF_TRACE(SELF_TOOLKIT::TRACE_WARNING, "%s: %s not run on its own thread: %s", m_name,
                   WorkName(from, std::string()).c_str(), frame ? "its frame is gone" : "the window has no frame");
    return ran;
}

// A period of 0 stops the timer. Windows wants timers set and stopped by the thread that owns the
// window, so other threads post the change; the frame is read when it runs, not when it is posted.
void CPageWnd::SetFrameTimer(UINT_PTR id, UINT periodMs) {
    auto apply = [this, id, periodMs] {
        HWND frame = m_hWnd;
        if (!frame) return;
        if (periodMs == 0)
            KillTimer(frame, id);
        else
            SetTimer(frame, id, periodMs, nullptr);
    };
    if (OnWindowThread())
        apply();
    else
        PostToWindow(apply);
}

// Runs items in the order they were queued. The lock is released before each one, so work may
// itself queue more, and the loop picks that up before it returns.
void CPageWnd::RunQueuedWork() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> g(m_workLock);
            if (m_work.empty()) return;
            work = std::move(m_work.front().work);
            m_work.pop_front();
        }
        work();
    }
}

// The items leave under the lock but are logged and destroyed after it, so destructors of captured
// objects may use the queue again.
void CPageWnd::DropQueuedWork() {
    std::deque<QueuedWork> dropped;
    {
        std::lock_guard<std::mutex> g(m_workLock);
        dropped.swap(m_work);
    }
    for (const QueuedWork& w : dropped)
        SELF_TRACE(SELF_TOOLKIT::TRACE_WARNING, "%s: %s dropped: the frame went before it ran", m_name,
                   WorkName(w.from, w.call).c_str());
}

// ---- workers
void CPageWnd::SetWorkerStarter(WorkerStarter starter) { g_workerStarter = starter ? starter : &StartDetached; }

// Lets a replacement starter, which receives the item as an untyped pointer, tell what the work is
// for.
std::string CPageWnd::WorkerWhat(const void* item) {
    return item ? static_cast<const WorkerItem*>(item)->what : std::string();
}

bool CPageWnd::RunOnWorker(const char* what, std::function<void()> work) {
    // Taken before the thread starts, because the worker may finish and release its reference
    // before the starter returns.
    m_ref.Increment();  // the worker keeps the window until it ends
    auto* item = new WorkerItem{this, std::move(work), what ? what : ""};
    if (g_workerStarter.load()(&WorkerMain, item) == 0) return true;
    SELF_TRACE(SELF_TOOLKIT::TRACE_WARNING, "%s: \"%s\" dropped: no worker thread could be started",
               m_name, what ? what : "");
    // As in WorkerMain, the captures go before the reference that keeps the window. Nothing of the
    // window is used after the release, as it may be deleted there.
    delete item;
    if (m_ref.Decrement() == 0) OnLastRelease();
    return false;
}

// ---- frame and input
LRESULT CPageWnd::MyWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (m_ownThread.load(std::memory_order_relaxed) == 0) {
        // The frame's first message: its thread is the window's own.
        m_ownThreadTakesTasks = CefCurrentlyOn(TID_UI);
        // Stored after the flag above, so that OnLastRelease, which reads the thread first, finds
        // the flag set when it sees a thread.
        m_ownThread = ::GetCurrentThreadId();
    }
    if (msg == kMsgWindowTask) {
        // 1 comes from SendToWindow with the function's address in lParam; 0 comes from QueueWork
        // and means the queue.
        if (wParam == 1) {
            if (auto* work = reinterpret_cast<const std::function<void()>*>(lParam)) (*work)();
        } else {
            RunQueuedWork();
        }
        return 0;
    }
    // The bridge hands a page call's text back to be freed here (a frame
    // of the program's routing has it freed before).
    if (msg == kMsgReleaseJsText) {
        ReleaseCallJsMemory(reinterpret_cast<char*>(lParam));
        return 0;
    }
    // Work that was for this frame goes with it.
    if (msg == WM_NCDESTROY) DropQueuedWork();
    return OnWindowMessage(hwnd, msg, wParam, lParam);
}

LRESULT CPageWnd::OnWindowMessage(HWND, UINT, WPARAM, LPARAM) { return 1; }

// No place starts a drag unless a derived window says so.
bool CPageWnd::InDragBand(int, int, int, int) const { return false; }

LRESULT CPageWnd::MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const CWindowDrag::Band band = [this](int x, int y, int w, int h) { return InDragBand(x, y, w, h); };
    // Input used by a drag ends here with 0 and does not reach the base class.
    if (m_drag.OnInput(hwnd, msg, m_hWnd, m_hBrowserWnd, band)) return 0;
    return CCommonWnd::MyWebProc(hwnd, msg, wParam, lParam);
}
