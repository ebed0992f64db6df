// The in-house toolkit compiled into every deliverable: counted objects,
// the smart pointer, locks, threads, events and the trace writer.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// Per-deliverable state (the trace configuration) must not be merged across
// shared libraries by the dynamic linker, so these functions stay local to
// the module they are compiled into.
#define SELF_TOOLKIT_LOCAL __attribute__((visibility("hidden")))

namespace SELF_TOOLKIT {

// Atomic counter; Increment/Decrement return the value after the change.
class CAtomObj {
public:
    CAtomObj() = default;
    CAtomObj(const CAtomObj& o) : m_count(o.m_count.load()) {}
    CAtomObj& operator=(const CAtomObj& o) {
        m_count.store(o.m_count.load());
        return *this;
    }
    virtual ~CAtomObj() = default;

    int32_t Increment() { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
    int32_t Decrement() { return m_count.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    int32_t Value() const { return m_count.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> m_count{0};
};

// Intrusive reference count of every shared record, manager and window.
// A copy of a record is a new object: it starts with the count 0.
class CBaseRef {
public:
    CBaseRef() = default;
    CBaseRef(const CBaseRef&) {}
    CBaseRef& operator=(const CBaseRef&) { return *this; }
    ~CBaseRef() = default;

    CAtomObj m_ref;
};

// Smart pointer to a CBaseRef object. The destructor that runs is T's own,
// so a pointer is declared with the object's most derived class. An object
// with an OnLastRelease() member is handed its end instead of being deleted
// (a window ends on its own thread).
template <class T>
class CAutoPtr {
public:
    CAutoPtr() = default;
    CAutoPtr(T* p) : m_p(p) {  // NOLINT: implicit by design, records are wrapped at once
        if (m_p) m_p->m_ref.Increment();
    }
    CAutoPtr(const CAutoPtr& o) : m_p(o.m_p) {
        if (m_p) m_p->m_ref.Increment();
    }
    CAutoPtr(CAutoPtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    ~CAutoPtr() { Release(); }

    CAutoPtr& operator=(const CAutoPtr& o) {
        if (this == &o) return *this;
        T* p = o.m_p;
        if (p) p->m_ref.Increment();  // before the release: o may hold the last other reference
        Release();
        m_p = p;
        return *this;
    }
    CAutoPtr& operator=(CAutoPtr&& o) noexcept {
        if (this == &o) return *this;
        Release();
        m_p = o.m_p;
        o.m_p = nullptr;
        return *this;
    }
    CAutoPtr& operator=(T* p) { return *this = CAutoPtr(p); }

    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    T* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    bool IsNull() const { return m_p == nullptr; }
    bool operator==(const CAutoPtr& o) const { return m_p == o.m_p; }

private:
    void Release() {
        if (!m_p) return;
        T* p = m_p;
        m_p = nullptr;
        // Whether to destroy is decided by this decrement's own result.
        if (p->m_ref.Decrement() != 0) return;
        if constexpr (requires { p->OnLastRelease(); })
            p->OnLastRelease();
        else
            delete p;
    }

    T* m_p = nullptr;
};

// Re-entrant lock over a shared section; copies share the section, which
// dies with its last holder. The system uses lock objects in place.
class CLockObj {
public:
    CLockObj() : m_section(new Section) { m_section->owners.Increment(); }
    CLockObj(const CLockObj& o) : m_section(o.m_section) { m_section->owners.Increment(); }
    CLockObj& operator=(const CLockObj&) = delete;
    virtual ~CLockObj() {
        if (m_section->owners.Decrement() == 0) delete m_section;
    }

    void Enter() { m_section->mutex.lock(); }
    void Leave() { m_section->mutex.unlock(); }
    bool TryEnter() { return m_section->mutex.try_lock(); }

private:
    struct Section {
        CAtomObj owners;
        std::recursive_mutex mutex;
    };
    Section* m_section;
};

// Scoped lock: enters on construction, leaves on destruction.
class CMyAutoLock {
public:
    explicit CMyAutoLock(CLockObj* lock) : m_lock(lock) { m_lock->Enter(); }
    CMyAutoLock(const CMyAutoLock&) = delete;
    CMyAutoLock& operator=(const CMyAutoLock&) = delete;
    virtual ~CMyAutoLock() { m_lock->Leave(); }

private:
    CLockObj* m_lock;
};

// Thread procedure of the Windows form: one untyped argument, 32-bit result.
using ThreadProc = uint32_t (*)(void*);

struct ThreadStartOptions {
    void* security = nullptr;
    uint32_t stackSize = 0;
    uint32_t flags = 0;
};

// Thread wrapper. The handle is opaque; the owner closes it with Close
// (after Join, or at once for a thread started for one job).
class CThreadObj {
public:
    void* m_handle = nullptr;
    uint32_t m_threadId = 0;

    // 0 when the thread was created, -1 otherwise.
    SELF_TOOLKIT_LOCAL static int Start(CThreadObj* thread, const ThreadStartOptions* options,
                                        ThreadProc proc, void* param);
    // Waits at most ms (negative: no limit); 0 when the thread ended, -1 on time-out.
    SELF_TOOLKIT_LOCAL static int Join(CThreadObj* thread, int32_t ms);
    // Lets go of the handle; a thread still running goes on by itself.
    SELF_TOOLKIT_LOCAL static void Close(CThreadObj* thread);
};

// Event wrapper (auto or manual reset); the owner closes the handle.
class CEventObj {
public:
    void* m_handle = nullptr;

    SELF_TOOLKIT_LOCAL static void* Create(CEventObj* event, bool manualReset);
    // Non-zero on success.
    SELF_TOOLKIT_LOCAL static int Set(CEventObj* event);
    SELF_TOOLKIT_LOCAL static int Reset(CEventObj* event);
    // Negative ms waits without limit; 0 when signalled in time, -1 otherwise.
    SELF_TOOLKIT_LOCAL static int Wait(CEventObj* event, int32_t ms);
    SELF_TOOLKIT_LOCAL static void Close(CEventObj* event);
};

// Kernel thread id of the caller.
SELF_TOOLKIT_LOCAL uint32_t GetCurrentThreadId();

// Trace writer. Output flags: 1 console (stdout), 2 debugger output
// (stderr), 8 log file (UTF-8).
enum : uint32_t { TRACE_CONSOLE = 1, TRACE_DEBUGGER = 2, TRACE_FILE = 8 };
// Level bits: 1 warnings and errors (something refused, dropped or failed),
// 2 what the program does, 4 the transfer library's details.
enum : uint32_t { TRACE_WARNING = 1, TRACE_INFO = 2, TRACE_DETAIL = 4 };

// One line "[module]:[tid] --- message\n". The format is checked at compile
// time; the finished line is written as text, never used as a format.
SELF_TOOLKIT_LOCAL void DebugTrace(uint32_t threadId, const char* module, uint32_t level,
                                   const char* format, ...) __attribute__((format(printf, 4, 5)));
// The program's one trace configuration, read once, by the first trace or
// setter of this deliverable (calling it reads it then): the environment's
// VANTRO_TRACE_LEVEL, VANTRO_TRACE_OUTPUT, VANTRO_TRACE_FILTER and
// VANTRO_TRACE_MAX_KB, else jy.cfg's "SYS" keys "trace_level",
// "trace_output", "trace_filter" and "trace_max_kb" (docs/settings.md),
// else level 1 to the log file and the debugger output. The log file is the
// data root's "log/vantro.log", shared by every deliverable and process of
// the user: appended to, and past its size cap moved to "vantro.log.1".
SELF_TOOLKIT_LOCAL void TraceReadConfiguration();
// Level mask 7, output flags 10, filters cleared.
SELF_TOOLKIT_LOCAL void TraceSetDefaults();
// 1 when the file was opened (emptied) or the file bit is clear; 0 otherwise.
SELF_TOOLKIT_LOCAL int TraceSetFile(const char* path);
SELF_TOOLKIT_LOCAL void TraceSetLevel(uint32_t mask);
SELF_TOOLKIT_LOCAL void TraceSetOutput(uint32_t flags);
// The log file's size cap in bytes (0: none).
SELF_TOOLKIT_LOCAL void TraceSetFileLimit(uint64_t bytes);
// "+word -word word" filters; null or empty clears one.
SELF_TOOLKIT_LOCAL void TraceSetFilters(const char* moduleFilter, const char* keywordFilter);
// Closes the log file and empties the configuration (mask 0).
SELF_TOOLKIT_LOCAL void TraceReset();
// The filter rule, exposed for the tests.
SELF_TOOLKIT_LOCAL bool TraceFilterPasses(const char* filter, const char* text);

}  // namespace SELF_TOOLKIT

// Trace from the calling thread with an empty module name.
#define SELF_TRACE(level, ...) \
    ::SELF_TOOLKIT::DebugTrace(::SELF_TOOLKIT::GetCurrentThreadId(), "", (level), __VA_ARGS__)
