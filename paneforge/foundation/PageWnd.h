// The page-window base: one way for a window to speak with its page.
//
// A window declares one table of its page's operations (name, arguments
// with their kinds, handler, answered at once or on a worker) and of the
// calls it makes to the page (function name, payload and its keys). The base
// checks every page call against the table, refuses an unknown or malformed
// one with a trace and the window's answer for nothing, and runs the
// handler. It also carries what every window needs around its page: calls
// to the page from any thread, work posted to the window's own thread with
// data the work owns, frame timers, workers, the drag band, hook handlers
// that unregister themselves and the main program's callback.
//
// A table (see paneforge/login/README.md for adding an operation):
//
//   const CPageOps& CAboutWndManage::PageTable() {
//       using W = CAboutWndManage;
//       static const TPageOps<W> ops({"CAboutWndManage", "jy_about.html", "setPersonInfo", PageAnswer::Text("0")},
//           {{"exit", "", PageRun::Now, [](W& w, const PageArgs&) { w.Close(); return PageAnswer(); }},
//            {"loadComplete", "", PageRun::Now, [](W& w, const PageArgs&) { return PageAnswer::Text(w.GetShowValue()); }}},
//           {});
//       return ops;
//   }
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CommonWnd.h"
#include "ManagerParts.h"
#include "hook.h"

struct cJSON;

// ------------------------------------------------------------ arguments
enum class PageArgKind : uint8_t { Text, Int, Json, TextOrNumber };

// The arguments of an operation after its name, one letter each: t a text,
// i an integer, j a text holding JSON, a a text or a whole number (read as
// its decimal text, for pages that pass either); those after "|" may be left out
// ("t|tt": one text, up to two more). Checked when the program is compiled.
class PageArgSpec {
public:
    static constexpr size_t kMax = 12;

    consteval PageArgSpec(const char* letters) {  // NOLINT: written as a literal in every table row
        bool optional = false;
        for (const char* p = letters; *p; ++p) {
            if (*p == '|') {
                if (optional) throw "a second '|' in an argument list";
                optional = true;
                continue;
            }
            if (m_count == kMax) throw "too many arguments";
            if (*p == 't')
                m_kinds[m_count] = PageArgKind::Text;
            else if (*p == 'i')
                m_kinds[m_count] = PageArgKind::Int;
            else if (*p == 'j')
                m_kinds[m_count] = PageArgKind::Json;
            else if (*p == 'a')
                m_kinds[m_count] = PageArgKind::TextOrNumber;
            else
                throw "an argument kind is t, i, j or a";
            ++m_count;
            if (!optional) m_required = m_count;
        }
    }
    size_t Count() const { return m_count; }
    size_t Required() const { return m_required; }
    PageArgKind Kind(size_t i) const { return m_kinds[i]; }
    bool Accepts(size_t count) const { return count >= m_required && count <= m_count; }

private:
    PageArgKind m_kinds[kMax] = {};
    size_t m_count = 0;
    size_t m_required = 0;
};

// The checked arguments of one call, copied out of the page's values (a
// worker may read them on its own thread).
class PageArgs {
public:
    PageArgs() = default;
    explicit PageArgs(std::string name);
    ~PageArgs();
    PageArgs(PageArgs&&) noexcept;
    PageArgs& operator=(PageArgs&&) noexcept;
    PageArgs(const PageArgs&) = delete;
    PageArgs& operator=(const PageArgs&) = delete;

    const std::string& Name() const { return m_name; }
    // Arguments given after the name.
    size_t Count() const { return m_values.size(); }
    bool Has(size_t i) const { return i < m_values.size(); }
    // A text, JSON or text-or-number argument; "" when left out.
    const std::string& Text(size_t i) const;
    // An integer argument; 0 when left out.
    int Int(size_t i) const;
    // A JSON argument, parsed; null when left out. Lives as long as the arguments.
    const cJSON* Json(size_t i) const;

    // Reads and checks the page's values against their kinds; false (and why
    // in `fault`) when one is not of its kind.
    bool Read(const PageArgSpec& spec, unsigned count, const CefRefPtr<CefV8Value>* values, std::string& fault);

private:
    struct Value {
        std::string text;
        int number = 0;
        cJSON* json = nullptr;
    };
    void Clear();

    std::string m_name;
    std::vector<Value> m_values;
};

// ------------------------------------------------------------ answers
// What an operation answers the page: nothing (undefined), a text or a number.
class PageAnswer {
public:
    PageAnswer() = default;
    static PageAnswer Text(std::string text);
    static PageAnswer Number(int number);
    bool IsNone() const { return m_kind == Kind::None; }
    // The script value (renderer thread); null for nothing.
    CefRefPtr<CefV8Value> ToValue() const;
    // "undefined", "text:…" or "number:…" (the exported tables).
    std::string Describe() const;

private:
    enum class Kind : uint8_t { None, Text, Number };
    Kind m_kind = Kind::None;
    std::string m_text;
    int m_number = 0;
};

// ------------------------------------------------------------ tables
// Where an operation runs. Now: on the renderer thread inside the page's
// call, its answer returned. Worker: on a worker thread of its own holding
// the window; the page gets the window's answer for nothing at once.
enum class PageRun : uint8_t { Now, Worker };

struct PageOpInfo {
    const char* name;
    PageArgSpec args;
    PageRun run;
    // Why the name is spelt as it is (a misspelt name the page or the wire
    // relies on), or null.
    const char* note;
};

// What a client-to-page call carries: nothing (""), a plain text, a JSON
// text {"MSG":item} or {"MSG":[items]} whose items hold the keys, or a JSON
// object holding the keys itself. MsgInCall is a Msg text handed in the
// call's own place: the dispatcher gets the text where it gets a function's
// name otherwise, and nothing is queued for the page to ask for (the row's
// name only names the call in the table). Item is a JSON object
// {"STATE":text,"ITEM":[items]} (STATE may be left out) whose items hold
// the keys. MsgBeside is a Msg text whose top object holds keys of its own
// beside "MSG" (the call's `beside`).
enum class PagePayload : uint8_t { None, Text, Msg, Json, MsgInCall, Item, MsgBeside };

struct PageCallInfo {
    const char* name;
    PagePayload payload = PagePayload::None;
    // Msg and Json: the keys sent, comma-separated; a key ending in "?" may
    // be left out; a key holding objects (a list of them, or one) lists
    // their keys in brackets: "id,members[jid,name?]".
    const char* keys = "";
    const char* note = nullptr;
    // MsgBeside: the keys beside "MSG", written as `keys` is.
    const char* beside = "";
};

// A call's key list as its table writes it, split in the order written.
struct PageKeyList {
    struct Key {
        std::string name;
        bool optional = false;  // written with "?"
        bool holds = false;     // holds objects, whose keys are `inner`
        std::string inner;
    };
    std::vector<Key> keys;
    static PageKeyList Read(const char* text);
};

struct PageTableInfo {
    const char* window;      // the window's class, for traces and the exported tables
    const char* page;        // the page file in "html"
    const char* dispatcher;  // the page function the client calls through
    PageAnswer nothing;      // the answer to a call with nothing to answer, refused ones included
};

class CPageWnd;

// A window's table as the base reads it; TPageOps<W> makes one.
class CPageOps {
public:
    virtual ~CPageOps() = default;
    const PageTableInfo& Info() const { return m_info; }
    const std::vector<PageOpInfo>& Ops() const { return m_ops; }
    const std::vector<PageCallInfo>& Calls() const { return m_calls; }
    // The row of that name whose argument list takes count arguments; -1
    // when none. `named` tells whether the name is there at all.
    int Find(const std::string& name, size_t count, bool* named) const;
    // Whether rows are named "<name> <op>": a call named so gives the
    // operation as its first argument, the row's arguments after it. A row
    // "<name> *" (no arguments, no effect) answers an operation the prefix
    // has no row for; the call is refused all the same.
    bool IsPrefix(const std::string& name) const;
    const PageCallInfo* FindCall(const std::string& name) const;
    // Whether a payload carries exactly the keys the call declares (those
    // marked "?" may be missing); why not in `fault`.
    static bool PayloadMatches(const PageCallInfo& call, const std::string& text, std::string& fault);
    virtual PageAnswer Invoke(size_t row, CPageWnd& wnd, const PageArgs& args) const = 0;

protected:
    CPageOps(PageTableInfo info, std::vector<PageCallInfo> calls);
    PageTableInfo m_info;
    std::vector<PageOpInfo> m_ops;
    std::vector<PageCallInfo> m_calls;
};

template <class W>
class TPageOps final : public CPageOps {
public:
    using Handler = PageAnswer (*)(W&, const PageArgs&);
    struct Row {
        const char* name;
        PageArgSpec args;
        PageRun run;
        Handler handler;
        const char* note = nullptr;
    };
    TPageOps(PageTableInfo info, std::vector<Row> rows, std::vector<PageCallInfo> calls)
        : CPageOps(std::move(info), std::move(calls)) {
        for (const Row& r : rows) {
            m_ops.push_back(PageOpInfo{r.name, r.args, r.run, r.note});
            m_handlers.push_back(r.handler);
        }
    }
    PageAnswer Invoke(size_t row, CPageWnd& wnd, const PageArgs& args) const override {
        return m_handlers[row](static_cast<W&>(wnd), args);
    }

private:
    std::vector<Handler> m_handlers;
};

// ------------------------------------------------------------ helpers
// Moves a frame by a band of its page: a press in the band takes the mouse
// on the page's input window, moves move the frame with it and the release
// ends it. A press while the button is held is no hand's but a click the
// program posted (the chat's focus click): it and its release are passed
// over. UI thread only.
class CWindowDrag {
public:
    // The band: the press at (x, y) relative to the input window of
    // width x height.
    using Band = std::function<bool(int x, int y, int width, int height)>;
    // True when the message was taken (the input window's procedure then
    // answers 0 without passing it on).
    bool OnInput(HWND input, UINT msg, HWND frame, HWND browser, const Band& band);
    bool Dragging() const { return m_dragging; }

private:
    bool m_dragging = false;
    int m_postedPresses = 0;  // posted presses during the drag whose release is still to come
    POINT m_cursor{0, 0};
    RECT m_rect{0, 0, 0, 0};
};

// ------------------------------------------------------------ the base
class CPageWnd : public CCommonWnd {
public:
    explicit CPageWnd(const CPageOps& ops);
    ~CPageWnd() override;

    const CPageOps& Ops() const { return m_ops; }

    // One page call (renderer thread; args[0] names the operation): checked
    // against the table and run, or refused with a trace. The answer.
    CefRefPtr<CefV8Value> MyJSCallAsFunction(void* context, void* reserved1, void* reserved2, unsigned argc,
                                             const CefRefPtr<CefV8Value>* args,
                                             CefRefPtr<CefV8Value>* exception) final;
    // Frame messages: the window's own work, then OnWindowMessage. Non-zero
    // asks for the default procedure.
    LRESULT MyWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) final;
    // The input window's messages: the drag band, then the procedure it had.
    LRESULT MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

    // ---- the page
    // Any thread: calls the page function with the text on the window's own
    // thread, after the work posted before. False (nothing sent) without a
    // frame, or for a call the table does not declare.
    bool PostToPage(const std::string& function, std::string text = std::string());
    // The window's own thread: the call now.
    void CallPage(const std::string& function, const std::string& text = std::string());

    // ---- the window's own thread
    bool OnWindowThread() const;
    // Any thread: the work runs on the window's own thread, in the order
    // posted. It owns what it captured; work still queued when the frame
    // goes is dropped unrun. False (and dropped) without a frame. A drop is
    // a warning naming the window and the function that posted.
    bool PostToWindow(std::function<void()> work, const char* from = __builtin_FUNCTION());
    // Runs the work on the window's own thread now: there, or sent from
    // another thread (which waits). False (with a warning) when it could not run.
    bool SendToWindow(const std::function<void()>& work, const char* from = __builtin_FUNCTION());
    // A frame timer set (period > 0) or killed (0) on the window's own thread.
    void SetFrameTimer(UINT_PTR id, UINT periodMs);

    // ---- workers
    // Runs the work on a thread of its own that holds the window until it
    // ends. False (the work dropped with a trace) when no thread starts.
    bool RunOnWorker(const char* what, std::function<void()> work);
    typedef int (*WorkerStarter)(SELF_TOOLKIT::ThreadProc proc, void* item);
    // How workers start (tests make it fail); null puts the default back.
    static void SetWorkerStarter(WorkerStarter starter);
    // What a worker's item handed to a starter is for (its operation's name).
    static std::string WorkerWhat(const void* item);

    // ---- the main program
    void SetMainCallbackFunc(MainBusFunc fn) { m_mainBus.Set(fn); }
    bool MainCallbackSet() const { return m_mainBus.IsSet(); }
    int CallMain(const char* command, void* data = nullptr, int n = 0) const {
        return m_mainBus.Call(command, data, n);
    }

    // Page calls refused so far, and why the last one was (tests).
    uint64_t RefusedCalls() const { return m_refused.load(); }
    std::string LastRefusal() const;

    // ---- the window's end
    // The last reference went: the window ends on its own thread (the
    // thread of its frame), whoever let go last, a worker included. Off
    // that thread the end is handed to it as a task of the UI thread (which
    // ends the window even when it drops the task unrun); when that thread
    // takes no more tasks (the program's end) the window ends here, with a
    // warning if it still has its browser host or shadow.
    void OnLastRelease() override;
    // Windows that ended off their own thread with their browser host or
    // shadow so far (each with a warning).
    static uint64_t EndedOffOwnThread();

protected:
    // The window's own frame messages (its thread). Non-zero asks for the
    // default procedure.
    virtual LRESULT OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    // The band of the page that drags the frame; none by default.
    virtual bool InDragBand(int x, int y, int width, int height) const;
    bool Dragging() const { return m_drag.Dragging(); }

private:
    CefRefPtr<CefV8Value> Refuse(const std::string& why, const PageAnswer& answer = PageAnswer());
    bool QueueWork(std::function<void()> work, const char* from, const std::string& call);
    void RunQueuedWork();
    void DropQueuedWork();

    const CPageOps& m_ops;
    // The window's class as traces name it: a text of the program's own,
    // readable while the tables go at exit.
    const char* const m_name;
    CMainBus m_mainBus;
    // The frame's thread, known from its first message, and whether it is
    // the UI thread that takes tasks.
    std::atomic<DWORD> m_ownThread{0};
    std::atomic<bool> m_ownThreadTakesTasks{false};
    std::atomic<bool> m_ending{false};
    std::atomic<uint64_t> m_refused{0};
    mutable std::mutex m_refusalLock;
    std::string m_lastRefusal;

    struct QueuedWork {
        uint64_t id;
        std::function<void()> work;
        // What it is for, which a drop's warning names: the page call, or
        // the function that posted it.
        const char* from;
        std::string call;
    };
    std::mutex m_workLock;  // guards the queue and the sequence
    std::deque<QueuedWork> m_work;
    uint64_t m_nextWork = 0;

    CWindowDrag m_drag;  // UI thread
};
