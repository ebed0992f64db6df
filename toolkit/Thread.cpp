#include "SelfToolkit.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace SELF_TOOLKIT {

namespace {

// Asked of the kernel once per thread: every dispatched message and every
// window's thread check asks for it, and a system call costs microseconds
// on some virtual machines. A fork's child is one thread with an id of its
// own, so the forking thread forgets its copy there.
thread_local uint32_t t_threadId = 0;
void ForgetThreadId() { t_threadId = 0; }
[[maybe_unused]] const int g_forgetInChild = pthread_atfork(nullptr, nullptr, ForgetThreadId);

}  // namespace

uint32_t GetCurrentThreadId() {
    if (t_threadId == 0) t_threadId = static_cast<uint32_t>(::syscall(SYS_gettid));
    return t_threadId;
}

namespace {

// Shared by the running thread and the handle: whichever lets go last frees it.
struct ThreadState {
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool finished = false;
    uint32_t tid = 0;
    ThreadProc proc = nullptr;
    void* param = nullptr;
    pthread_t thread{};
    bool joined = false;
};

using ThreadRef = std::shared_ptr<ThreadState>;

// The kernel's id of a thread just created, read without waiting for the
// thread to run (a hand-over that costs two wake-ups, on some virtual
// machines a tenth of a millisecond): the id is set before pthread_create
// returns, and the thread's CPU-time clock carries it in the kernel's
// encoding of per-thread clocks, ~id << 3 | 6. 0 when the clock has another
// form.
uint32_t KernelThreadId(pthread_t thread) {
    clockid_t clock = 0;
    if (pthread_getcpuclockid(thread, &clock) != 0 || (clock & 7) != 6) return 0;
    const long id = ~(static_cast<long>(clock) >> 3);
    return id > 0 && id <= 0x7fffffff ? static_cast<uint32_t>(id) : 0;
}

void* ThreadMain(void* arg) {
    ThreadRef* ref = static_cast<ThreadRef*>(arg);
    ThreadRef state = *ref;
    delete ref;
    {
        std::lock_guard<std::mutex> g(state->mutex);
        state->tid = GetCurrentThreadId();
        state->started = true;
    }
    state->cv.notify_all();
    state->proc(state->param);
    {
        std::lock_guard<std::mutex> g(state->mutex);
        state->finished = true;
    }
    state->cv.notify_all();
    return nullptr;
}

template <class Pred>
bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int32_t ms, Pred pred) {
    if (ms < 0) {
        cv.wait(lock, pred);
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
}

struct EventState {
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;
    bool manual = false;
};

}  // namespace

int CThreadObj::Start(CThreadObj* thread, const ThreadStartOptions* options, ThreadProc proc, void* param) {
    if (!proc) return -1;
    auto state = std::make_shared<ThreadState>();
    state->proc = proc;
    state->param = param;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (options && options->stackSize) pthread_attr_setstacksize(&attr, options->stackSize);
    auto* arg = new ThreadRef(state);
    int rc = pthread_create(&state->thread, &attr, ThreadMain, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete arg;
        if (thread) {
            thread->m_handle = nullptr;
            thread->m_threadId = 0;
        }
        return -1;
    }
    if (!thread) {
        pthread_detach(state->thread);
        return 0;
    }
    thread->m_threadId = KernelThreadId(state->thread);
    if (thread->m_threadId == 0) {
        // Only the thread itself can tell: wait until it runs.
        std::unique_lock<std::mutex> lock(state->mutex);
        state->cv.wait(lock, [&] { return state->started; });
        thread->m_threadId = state->tid;
    }
    thread->m_handle = new ThreadRef(state);
    return 0;
}

int CThreadObj::Join(CThreadObj* thread, int32_t ms) {
    if (!thread || !thread->m_handle) return -1;
    ThreadRef state = *static_cast<ThreadRef*>(thread->m_handle);
    std::unique_lock<std::mutex> lock(state->mutex);
    if (!WaitFor(lock, state->cv, ms, [&] { return state->finished; })) return -1;
    if (!state->joined) {
        state->joined = true;
        lock.unlock();
        pthread_join(state->thread, nullptr);
    }
    return 0;
}

void CThreadObj::Close(CThreadObj* thread) {
    if (!thread || !thread->m_handle) return;
    auto* ref = static_cast<ThreadRef*>(thread->m_handle);
    {
        std::lock_guard<std::mutex> g((*ref)->mutex);
        if (!(*ref)->joined) {
            (*ref)->joined = true;
            pthread_detach((*ref)->thread);
        }
    }
    delete ref;
    thread->m_handle = nullptr;
}

void* CEventObj::Create(CEventObj* event, bool manualReset) {
    if (!event) return nullptr;
    auto* state = new EventState;
    state->manual = manualReset;
    event->m_handle = state;
    return state;
}

int CEventObj::Set(CEventObj* event) {
    if (!event || !event->m_handle) return 0;
    auto* state = static_cast<EventState*>(event->m_handle);
    // Notify under the lock: a woken waiter may close the event at once.
    std::lock_guard<std::mutex> g(state->mutex);
    state->signalled = true;
    if (state->manual) state->cv.notify_all();
    else state->cv.notify_one();
    return 1;
}

int CEventObj::Reset(CEventObj* event) {
    if (!event || !event->m_handle) return 0;
    auto* state = static_cast<EventState*>(event->m_handle);
    std::lock_guard<std::mutex> g(state->mutex);
    state->signalled = false;
    return 1;
}

int CEventObj::Wait(CEventObj* event, int32_t ms) {
    if (!event || !event->m_handle) return -1;
    auto* state = static_cast<EventState*>(event->m_handle);
    std::unique_lock<std::mutex> lock(state->mutex);
    if (!WaitFor(lock, state->cv, ms, [&] { return state->signalled; })) return -1;
    if (!state->manual) state->signalled = false;
    return 0;
}

void CEventObj::Close(CEventObj* event) {
    if (!event || !event->m_handle) return;
    delete static_cast<EventState*>(event->m_handle);
    event->m_handle = nullptr;
}

}  // namespace SELF_TOOLKIT
