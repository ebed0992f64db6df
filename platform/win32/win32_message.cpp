// Queues, posted and sent messages, message loops, timers and the clock.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "SelfToolkit.h"
#include "win32_internal.h"

namespace vw32 {

namespace {

// NowMs reads this pair without the lock. UseVirtualClock stores the time first and the flag
// second, so a reader that sees the flag set also finds a valid time.
std::atomic<bool> g_virtualClock{false};
std::atomic<uint64_t> g_virtualNow{0};
// Each thread has its own value. The calls below write it on some failures and do not clear it on
// success, so it means something only right after a call that failed.
thread_local DWORD t_lastError = 0;

// The monotonic clock does not jump when the wall time is set. Whole milliseconds, rounded down:
// 12 s and 345678901 ns give 12345.
uint64_t RealNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// Ends the thread's queue when the thread ends: pending senders are released
// with 0 and the thread's windows and timers go away without messages, as a
// window cannot outlive its thread.
struct ThreadHolder {
    // Null until MyQueue first runs on the thread; the destructor then has nothing to end.
    std::shared_ptr<ThreadQueue> q;
    ~ThreadHolder() {
        if (!q) return;
        State& s = S();
        Lock lk(s.mu);
        q->alive = false;
        // A sender in SendAndWaitLocked loops until done is set, so an item dropped without this
        // would leave it waiting for good.
        for (auto& item : q->sent) {
            item->result = 0;
            item->done = true;
            if (item->sender) Wake(*item->sender);
        }
        q->sent.clear();
        q->posted.clear();
        auto it = s.queues.find(q->threadId);
        // The entry goes only if it is still this very queue, so that a queue registered under the
        // same thread id by another holder survives.
        if (it != s.queues.end() && it->second == q) s.queues.erase(it);
        // The handles are collected first so that no window is removed while the loop walks the
        // map.
        std::vector<HWND> mine;
        for (auto& [h, w] : s.windows)
            if (!w->foreign && w->threadId == q->threadId) mine.push_back(h);
        for (HWND h : mine) RemoveWindowLocked(s, h);
        s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(),
                                      [&](const Timer& t) { return t.threadId == q->threadId; }),
                       s.timers.end());
    }
};

// Two zeros mean no message range. The filter (HWND)-1 takes only messages without a window, any
// other filter takes that window and its children, and null takes everything in the range.
bool MatchesLocked(State& s, const MSG& m, HWND filter, UINT mn, UINT mx) {
    if ((mn || mx) && (m.message < mn || m.message > mx)) return false;
    if (filter == (HWND)-1) return m.hwnd == nullptr;
    if (filter) return m.hwnd == filter || IsChildLocked(s, filter, m.hwnd);
    return true;
}

// Entered and left with the lock held, but the lock is released around the call, because the
// procedure or task may send, post or set timers, which take it again. Whatever the caller read
// from the shared state before must be looked up anew afterwards.
void ProcessSentLocked(Lock& lk, const std::shared_ptr<ThreadQueue>& me,
                       const std::shared_ptr<SentItem>& item) {
    me->inSend++;
    lk.unlock();
    LRESULT r = item->task ? item->task() : CallProc(item->hwnd, item->msg, item->wParam, item->lParam);
    lk.lock();
    me->inSend--;
    // Result and done change under the lock before the wake-up, so a sender that sees done also
    // sees the result.
    item->result = r;
    item->done = true;
    if (item->sender) Wake(*item->sender);
}

void ProcessAllSentLocked(Lock& lk, const std::shared_ptr<ThreadQueue>& me) {
    while (!me->sent.empty()) {
        auto item = me->sent.front();
        // The item leaves the queue before it runs: its handler may enter a message loop of its
        // own, which would otherwise run the same item again. The outer loop keeps no iterator,
        // since the queue can change during the call.
        me->sent.pop_front();
        ProcessSentLocked(lk, me, item);
    }
}

// Picks the timer with the earliest deadline; equal deadlines go to the one set first. At now =
// 100, timers (due 100, seq 4), (due 100, seq 7) and (due 90, seq 9) come out as seq 9, 4, 7. The
// pointer leads into s.timers, so it holds only while the lock is kept and the vector is
// unchanged.
Timer* DueTimerLocked(State& s, DWORD tid, HWND filter, UINT mn, UINT mx, uint64_t now) {
    if ((mn || mx) && (WM_TIMER < mn || WM_TIMER > mx)) return nullptr;
    Timer* best = nullptr;
    for (auto& t : s.timers) {
        if (t.threadId != tid || t.due > now) continue;
        MSG m{};
        m.hwnd = t.hwnd;
        m.message = WM_TIMER;
        // The message range was already tested against WM_TIMER above, so only the window filter
        // is left to check.
        if (!MatchesLocked(s, m, filter, 0, 0)) continue;
        if (!best || t.due < best->due || (t.due == best->due && t.seq < best->seq)) best = &t;
    }
    return best;
}

// Order of retrieval: sent messages are handled first, then posted
// messages, then a pending quit, then WM_PAINT, then due timers.
bool FetchLocked(Lock& lk, const std::shared_ptr<ThreadQueue>& me, MSG* out, HWND filter, UINT mn,
                 UINT mx, bool remove) {
    State& s = S();
    // Sent items run whatever the filter says. This releases the lock, so it comes before anything
    // else in the queue is examined.
    ProcessAllSentLocked(lk, me);
    for (auto it = me->posted.begin(); it != me->posted.end(); ++it) {
        if (!MatchesLocked(s, *it, filter, mn, mx)) continue;
        *out = *it;
        if (remove) me->posted.erase(it);
        return true;
    }
    // The quit ignores both filters, but it waits until no posted message matches them. Posted
    // messages that do not match stay in the queue.
    if (me->quit) {
        *out = MSG{};
        out->message = WM_QUIT;
        out->wParam = WPARAM(me->quitCode);
        out->time = DWORD(NowMs());
        out->pt = s.cursor;
        if (remove) me->quit = false;
        return true;
    }
    // WM_PAINT stays while the window has an update rectangle.
    if (HWND paint = nullptr; PaintPendingLocked(s, me->threadId, filter, mn, mx, &paint)) {
        *out = MSG{};
        out->hwnd = paint;
        out->message = WM_PAINT;
        out->time = DWORD(NowMs());
        out->pt = s.cursor;
        return true;
    }
    uint64_t now = NowMs();
    if (Timer* t = DueTimerLocked(s, me->threadId, filter, mn, mx, now)) {
        *out = MSG{};
        out->hwnd = t->hwnd;
        out->message = WM_TIMER;
        out->wParam = t->id;
        // The procedure travels in lParam, where DispatchMessageW looks for it; 0 sends the
        // message to the window instead.
        out->lParam = LPARAM(reinterpret_cast<uintptr_t>(t->proc));
        out->time = DWORD(now);
        out->pt = s.cursor;
        // The next period counts from the retrieval, not from the old deadline, so missed periods
        // collapse into one message: due 100, elapse 50, fetched at 270 gives 320. A peek without
        // removal leaves the timer due.
        if (remove) t->due = now + t->elapse;
        return true;
    }
    return false;
}

// Earliest deadline of the thread's timers on the real clock, if any.
std::optional<uint64_t> NextRealDueLocked(State& s, DWORD tid) {
    // Virtual deadlines say nothing about real time, so there is nothing to wait for; changing or
    // advancing the clock wakes all queues instead.
    if (g_virtualClock.load()) return std::nullopt;
    std::optional<uint64_t> next;
    for (auto& t : s.timers)
        if (t.threadId == tid && (!next || t.due < *next)) next = t.due;
    return next;
}

// Waits once, until a wake-up, the limit or the thread's next timer, whichever is first. It may
// return with nothing to do, so callers check the queue again in a loop. The lock is held on entry
// and exit but released while waiting.
void WaitLocked(Lock& lk, const std::shared_ptr<ThreadQueue>& me,
                std::optional<std::chrono::steady_clock::time_point> limit) {
    State& s = S();
    auto until = limit;
    if (auto due = NextRealDueLocked(s, me->threadId)) {
        uint64_t now = RealNow();
        // The deadline is carried over to steady_clock as a remaining span: due 5030 at 5000
        // becomes 30 ms from now, and a deadline already past becomes no wait at all.
        auto at = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(*due > now ? *due - now : 0);
        if (!until || at < *until) until = at;
    }
    if (me->wakeFd >= 0 && GtkOwnsLoop()) {
        // The UI thread of the GTK backend: GLib's sources and our queue in
        // one wait; a post or send writes the queue's eventfd.
        int timeoutMs = -1;
        if (until) {
            // Rounded up, because 0.4 ms cut to 0 would make the loop spin until the deadline. A
            // limit already past is clamped to 0, since -1 would mean waiting without a timeout.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
            timeoutMs = int(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
        }
        // A post that arrives between the unlock and the wait is not lost: its write stays in the
        // eventfd until it is read.
        lk.unlock();
        GtkWaitOnce(timeoutMs);
        lk.lock();
        return;
    }
    if (until)
        me->cv.wait_until(lk, *until);
    else
        me->cv.wait(lk);
}

bool AnythingLocked(State& s, const std::shared_ptr<ThreadQueue>& me) {
    HWND paint = nullptr;
    return !me->sent.empty() || !me->posted.empty() || me->quit ||
           PaintPendingLocked(s, me->threadId, nullptr, 0, 0, &paint) ||
           DueTimerLocked(s, me->threadId, nullptr, 0, 0, NowMs()) != nullptr;
}

// Time and cursor are those of the moment of posting, not of retrieval. The time keeps only the
// low 32 bits.
MSG MakeMsg(State& s, HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    MSG m{};
    m.hwnd = h;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = DWORD(NowMs());
    m.pt = s.cursor;
    return m;
}

// Keeps remaining times and the idle span when the clock is switched. From 10000 to 500, a timer
// due at 10200 moves to 700 and a last input at 9900 moves to 400. Overdue timers become due at
// once, and an idle span longer than the new time is cut to start at 0.
void RebaseClockLocked(State& s, uint64_t oldNow, uint64_t newNow) {
    for (auto& t : s.timers) t.due = newNow + (t.due > oldNow ? t.due - oldNow : 0);
    uint64_t idle = oldNow > s.lastInput ? oldNow - s.lastInput : 0;
    s.lastInput = newNow > idle ? newNow - idle : 0;
}

}  // namespace

// The state is never deleted, because ThreadHolder destructors still use it when threads end late.
// The initialiser works on p and must not call S(), which would re-enter the static's own
// initialisation.
State& S() {
    static State* state = [] {
        auto* p = new State;
        Lock lk(p->mu);
        p->lastInput = NowMs();
        InitModelScreenLocked(*p);
        return p;
    }();
    return *state;
}

// Signals both places, since the owner may wait on cv or in GLib's loop and the caller need not
// know which.
void Wake(ThreadQueue& q) {
    q.cv.notify_all();
    if (q.wakeFd >= 0) {
        uint64_t one = 1;
        // A full counter already means "wake up".
        [[maybe_unused]] ssize_t n = write(q.wakeFd, &one, sizeof one);
    }
}

uint64_t NowMs() { return g_virtualClock.load() ? g_virtualNow.load() : RealNow(); }

void WakeUnlocking(Lock& lk, std::shared_ptr<ThreadQueue> q) {
    // Read while the lock is still held. The queue is passed by value so that it outlives the
    // unlock even if its thread ends and its map entry goes.
    const int fd = q->wakeFd;
    lk.unlock();
    q->cv.notify_all();
    if (fd >= 0) {
        uint64_t one = 1;
        // A full counter already means "wake up".
        [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
    }
}

void WakeAllLocked(State& s) {
    for (auto& [tid, q] : s.queues) Wake(*q);
}

DWORD Tid() { return DWORD(SELF_TOOLKIT::GetCurrentThreadId()); }

// Creates and registers the calling thread's queue on first use, so S().mu must be held. Until
// then other threads cannot post to this one: PostThreadMessageW finds no queue and fails.
std::shared_ptr<ThreadQueue> MyQueue(Lock& lk) {
    (void)lk;
    thread_local ThreadHolder holder;
    if (!holder.q) {
        holder.q = std::make_shared<ThreadQueue>();
        holder.q->threadId = Tid();
        S().queues[holder.q->threadId] = holder.q;
    }
    return holder.q;
}

void TraceLocked(State& s, const std::string& line) {
    s.traces.push_back(line);
    // The line goes in as an argument, so percent signs in it are not taken as format codes.
    SELF_TOOLKIT::DebugTrace(Tid(), "win32", 1, "%s", line.c_str());
}

LRESULT CallProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, bool recordForeign) {
    State& s = S();
    WNDPROC proc = nullptr;
    {
        Lock lk(s.mu);
        Window* w = FindLocked(s, h);
        if (!w) return 0;
        if (w->foreign) {
            if (recordForeign) w->inbox.push_back(MakeMsg(s, h, msg, wParam, lParam));
            return 0;
        }
        // Copied under the lock and called without it: the mutex is not recursive, and procedures
        // call back into the window system.
        proc = w->proc;
    }
    if (!proc) return DefWindowProcW(h, msg, wParam, lParam);
    return proc(h, msg, wParam, lParam);
}

// The waiting thread keeps running what is sent to it, so two threads that send to each other both
// get their answers instead of blocking. If the receiver ends first, ThreadHolder releases the
// wait with result 0.
LRESULT SendAndWaitLocked(Lock& lk, const std::shared_ptr<ThreadQueue>& q,
                          const std::shared_ptr<SentItem>& item) {
    CheckMayWaitForWindowThread(item->hwnd, item->msg, q->threadId);
    auto me = MyQueue(lk);
    // Set before the item is queued, so that the receiver knows whom to wake when it has finished.
    item->sender = me;
    q->sent.push_back(item);
    Wake(*q);
    while (!item->done) {
        if (!me->sent.empty()) {
            auto in = me->sent.front();
            me->sent.pop_front();
            ProcessSentLocked(lk, me, in);
            continue;
        }
        if (me->wakeFd >= 0 && GtkOwnsLoop()) {
            // GTK's UI thread keeps GLib running while it waits: work other
            // threads handed to it may be what the receiver waits for.
            lk.unlock();
            GtkWaitOnce(-1);
            lk.lock();
            continue;
        }
        me->cv.wait(lk);
    }
    return item->result;
}

// The result is written only when the task has run. The task is copied into the item, and the
// caller stays blocked until it is done, so it may refer to the caller's locals.
bool RunOnOwner(HWND h, const std::function<LRESULT()>& task, LRESULT* result) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, h);
    if (!w) {
        t_lastError = ERROR_INVALID_WINDOW_HANDLE;
        return false;
    }
    if (w->foreign || w->threadId == Tid()) {
        lk.unlock();
        LRESULT r = task();
        if (result) *result = r;
        return true;
    }
    auto it = s.queues.find(w->threadId);
    if (it == s.queues.end() || !it->second->alive) return false;
    auto item = std::make_shared<SentItem>();
    item->hwnd = h;
    item->task = task;
    LRESULT r = SendAndWaitLocked(lk, it->second, item);
    if (result) *result = r;
    return true;
}

}  // namespace vw32

using namespace vw32;

// ------------------------------------------------------------------ errors

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }
DWORD GetCurrentThreadId() { return Tid(); }
DWORD GetCurrentProcessId() { return DWORD(getpid()); }

// ------------------------------------------------------------------ posting

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    State& s = S();
    Lock lk(s.mu);
    if (!hwnd) {
        auto me = MyQueue(lk);
        // No wake-up is needed: the queue belongs to the calling thread, which is running.
        me->posted.push_back(MakeMsg(s, nullptr, msg, wParam, lParam));
        return TRUE;
    }
    Window* w = FindLocked(s, hwnd);
    if (!w) {
        t_lastError = ERROR_INVALID_WINDOW_HANDLE;
        return FALSE;
    }
    if (w->foreign) {
        w->inbox.push_back(MakeMsg(s, hwnd, msg, wParam, lParam));
        return TRUE;
    }
    auto it = s.queues.find(w->threadId);
    if (it == s.queues.end() || !it->second->alive) {
        t_lastError = ERROR_INVALID_THREAD_ID;
        return FALSE;
    }
    it->second->posted.push_back(MakeMsg(s, hwnd, msg, wParam, lParam));
    WakeUnlocking(lk, it->second);
    return TRUE;
}

// These messages carry no window, so DispatchMessageW ignores them and the receiving loop has to
// handle them itself.
BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    State& s = S();
    Lock lk(s.mu);
    auto it = s.queues.find(threadId);
    if (it == s.queues.end() || !it->second->alive) {
        t_lastError = ERROR_INVALID_THREAD_ID;
        return FALSE;
    }
    it->second->posted.push_back(MakeMsg(s, nullptr, msg, wParam, lParam));
    WakeUnlocking(lk, it->second);
    return TRUE;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    if (!w) {
        t_lastError = ERROR_INVALID_WINDOW_HANDLE;
        return 0;
    }
    // On the owner's own thread the procedure is called directly, ahead of everything queued, and
    // InSendMessage does not count it.
    if (w->foreign || w->threadId == Tid()) {
        lk.unlock();
        return CallProc(hwnd, msg, wParam, lParam, true);
    }
    auto it = s.queues.find(w->threadId);
    if (it == s.queues.end() || !it->second->alive) return 0;
    auto item = std::make_shared<SentItem>();
    item->hwnd = hwnd;
    item->msg = msg;
    item->wParam = wParam;
    item->lParam = lParam;
    return SendAndWaitLocked(lk, it->second, item);
}

BOOL InSendMessage() {
    Lock lk(S().mu);
    return MyQueue(lk)->inSend > 0;
}

void PostQuitMessage(int exitCode) {
    Lock lk(S().mu);
    auto me = MyQueue(lk);
    // A flag rather than a queued message, so messages already posted come out first. A second
    // call before the quit is fetched replaces the exit code.
    me->quit = true;
    me->quitCode = exitCode;
}

// ------------------------------------------------------------------ loops

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!msg) {
        t_lastError = ERROR_INVALID_PARAMETER;
        // The error answer is -1, which counts as true, so a loop has to test for a result above
        // 0.
        return -1;
    }
    State& s = S();
    Lock lk(s.mu);
    if (hwnd && hwnd != (HWND)-1 && !FindLocked(s, hwnd)) {
        t_lastError = ERROR_INVALID_WINDOW_HANDLE;
        return -1;
    }
    auto me = MyQueue(lk);
    // GLib carries the X server's input (keys, clicks, hot keys) and the
    // page engine's own work. It waits in GLib only when the queue is
    // empty, and on a loaded machine the queue may never empty (timers
    // falling due again before the loop comes round): GLib then gets a
    // turn of its own at least every kGlibTurnMs.
    constexpr uint64_t kGlibTurnMs = 20;
    thread_local uint64_t lastGlibTurn = 0;
    // Fixed for the whole call: the flag holds only on the thread that waits in GLib's loop.
    const bool gtk = me->wakeFd >= 0 && g_gtkActive.load(std::memory_order_relaxed) && GtkOwnsLoop();
    for (;;) {
        // Measured on the real clock, because a virtual one may stand still. The lock is released
        // for the turn, since GLib's handlers can call back into the window system.
        if (gtk && RealNow() - lastGlibTurn >= kGlibTurnMs) {
            lk.unlock();
            GtkDispatchPending();
            lk.lock();
            lastGlibTurn = RealNow();
        }
        if (FetchLocked(lk, me, msg, hwnd, filterMin, filterMax, true))
            return msg->message == WM_QUIT ? FALSE : TRUE;
        WaitLocked(lk, me, std::nullopt);
        // The wait has just run GLib, so it counts as a turn.
        if (gtk) lastGlibTurn = RealNow();
    }
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
    if (!msg) return FALSE;
    State& s = S();
    if ((removeMsg & 0xFFFF0000u) == PM_QS_SENDMESSAGE) {
        // Only what other threads sent runs; nothing posted is taken, and
        // GTK's events wait.
        Lock lk(s.mu);
        ProcessAllSentLocked(lk, MyQueue(lk));
        return FALSE;
    }
    // GTK's events become our messages only when GLib runs.
    if (g_gtkActive.load(std::memory_order_relaxed) && GtkOwnsLoop()) GtkDispatchPending();
    Lock lk(s.mu);
    auto me = MyQueue(lk);
    // Without PM_REMOVE a posted message, a quit or a due timer stays and is found again by the
    // next call.
    return FetchLocked(lk, me, msg, hwnd, filterMin, filterMax, (removeMsg & PM_REMOVE) != 0) ? TRUE
                                                                                              : FALSE;
}

BOOL WaitMessage() {
    State& s = S();
    Lock lk(s.mu);
    auto me = MyQueue(lk);
    for (;;) {
        // Sent messages are handled here but do not end the wait. Running them releases the lock,
        // so the queue is examined only afterwards.
        ProcessAllSentLocked(lk, me);
        if (AnythingLocked(s, me)) return TRUE;
        WaitLocked(lk, me, std::nullopt);
    }
}

// Key messages would become characters here; no code of ours reads WM_CHAR,
// so nothing is generated.
BOOL TranslateMessage(const MSG* msg) {
    return msg && msg->message >= WM_KEYDOWN && msg->message <= WM_SYSKEYUP ? TRUE : FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg) return 0;
    State& s = S();
    if (msg->message == WM_TIMER && msg->lParam) {
        auto proc = reinterpret_cast<TIMERPROC>(static_cast<uintptr_t>(msg->lParam));
        {
            Lock lk(s.mu);
            DWORD tid = Tid();
            // lParam is a bare address, and a posted WM_TIMER could carry one too. The match also
            // drops a message whose timer was killed, or given another procedure, after it was
            // fetched.
            bool known = std::any_of(s.timers.begin(), s.timers.end(), [&](const Timer& t) {
                return t.hwnd == msg->hwnd && t.id == msg->wParam && t.threadId == tid && t.proc == proc;
            });
            if (!known) return 0;  // only a live timer's own procedure is called
        }
        proc(msg->hwnd, WM_TIMER, msg->wParam, DWORD(NowMs()));
        return 0;
    }
    if (!msg->hwnd) return 0;
    {
        Lock lk(s.mu);
        Window* w = FindLocked(s, msg->hwnd);
        if (!w) {
            t_lastError = ERROR_INVALID_WINDOW_HANDLE;
            return 0;
        }
        // A procedure runs only on its window's own thread. Foreign windows pass, because CallProc
        // merely records the message for them.
        if (!w->foreign && w->threadId != Tid()) {
            t_lastError = ERROR_WINDOW_OF_OTHER_THREAD;
            return 0;
        }
    }
    return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam, true);
}

// ------------------------------------------------------------------ timers

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    State& s = S();
    Lock lk(s.mu);
    auto me = MyQueue(lk);
    // The period is brought into range rather than refused, so an elapse of 0 becomes the minimum.
    if (elapse < USER_TIMER_MINIMUM) elapse = USER_TIMER_MINIMUM;
    if (elapse > USER_TIMER_MAXIMUM) elapse = USER_TIMER_MAXIMUM;
    uint64_t due = NowMs() + elapse;
    if (hwnd) {
        Window* w = FindLocked(s, hwnd);
        if (!w) {
            t_lastError = ERROR_INVALID_WINDOW_HANDLE;
            return 0;
        }
        if (w->foreign || w->threadId != me->threadId) {
            TraceLocked(s, "SetTimer: window of another thread refused (timer " + std::to_string(id) +
                               ")");
            t_lastError = ERROR_ACCESS_DENIED;
            return 0;
        }
    }
    // Setting an existing timer again restarts it with the new period and procedure. The new seq
    // places it behind others due at the same moment.
    for (auto& t : s.timers) {
        if (t.hwnd == hwnd && t.id == id && t.threadId == me->threadId) {
            t.elapse = elapse;
            t.proc = proc;
            t.due = due;
            t.seq = ++s.timerSeq;
            // 0 means failure, so a window timer with id 0 answers 1. It is still stored as 0, and
            // its WM_TIMER and KillTimer use 0.
            return hwnd ? (id ? id : 1) : id;
        }
    }
    Timer t;
    t.hwnd = hwnd;
    t.id = id;
    if (!hwnd) {
        // A thread timer gets an id of its own, unused by the thread's timers.
        auto used = [&](UINT_PTR v) {
            return std::any_of(s.timers.begin(), s.timers.end(),
                               [&](const Timer& x) { return !x.hwnd && x.id == v; });
        };
        do {
            // The id passed in is not used for a new thread timer. Counting starts from 0x7FF0, so
            // the first gets 0x7FF1; 0 is skipped, as it would read as failure.
            t.id = ++s.nextThreadTimerId;
        } while (t.id == 0 || used(t.id));
    }
    t.elapse = elapse;
    t.proc = proc;
    t.due = due;
    t.seq = ++s.timerSeq;
    t.threadId = me->threadId;
    // Nobody is woken: a timer belongs to the calling thread, whose next wait works out the
    // deadline afresh.
    s.timers.push_back(t);
    return hwnd ? (id ? id : 1) : t.id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    State& s = S();
    Lock lk(s.mu);
    DWORD tid = Tid();
    if (hwnd) {
        Window* w = FindLocked(s, hwnd);
        if (!w) {
            t_lastError = ERROR_INVALID_WINDOW_HANDLE;
            return FALSE;
        }
        if (w->foreign || w->threadId != tid) {
            TraceLocked(s, "KillTimer: window of another thread refused (timer " + std::to_string(id) +
                               ")");
            t_lastError = ERROR_ACCESS_DENIED;
            return FALSE;
        }
    }
    // For thread timers hwnd is null, so the thread id keeps one thread from killing another's. No
    // queue needs clearing, since WM_TIMER is made only at retrieval.
    auto it = std::find_if(s.timers.begin(), s.timers.end(), [&](const Timer& t) {
        return t.hwnd == hwnd && t.id == id && t.threadId == tid;
    });
    if (it == s.timers.end()) return FALSE;
    s.timers.erase(it);
    return TRUE;
}

// The low 32 bits wrap after about 49.7 days; an unsigned difference of two readings stays right
// across one wrap.
DWORD GetTickCount() { return DWORD(NowMs()); }
ULONGLONG GetTickCount64() { return NowMs(); }

// ------------------------------------------------------------------ model: clock and loop

namespace Win32Model {

void UseVirtualClock(uint64_t startMs) {
    State& s = S();
    Lock lk(s.mu);
    // Read before the switch, since RebaseClockLocked needs the time on the clock being left.
    uint64_t old = NowMs();
    g_virtualNow.store(startMs);
    g_virtualClock.store(true);
    RebaseClockLocked(s, old, startMs);
    // Threads already waiting reckoned their deadlines on the old clock and must do so again.
    WakeAllLocked(s);
}

void UseRealClock() {
    State& s = S();
    Lock lk(s.mu);
    if (!g_virtualClock.load()) return;
    uint64_t old = NowMs();
    g_virtualClock.store(false);
    RebaseClockLocked(s, old, RealNow());
    WakeAllLocked(s);
}

bool IsVirtualClock() { return g_virtualClock.load(); }

// Moves in steps that stop at each timer deadline, so repeating timers fire as often as they would
// in real time. With a 50 ms timer set at 0, advancing by 120 stops at 50, 100 and 120, and the
// timer fires twice. Messages are pumped on the calling thread; other threads are only woken. Does
// nothing on the real clock.
void AdvanceClock(uint32_t ms) {
    if (!g_virtualClock.load()) return;
    State& s = S();
    uint64_t target = g_virtualNow.load() + ms;
    for (;;) {
        uint64_t next = target;
        {
            Lock lk(s.mu);
            uint64_t now = g_virtualNow.load();
            for (auto& t : s.timers)
                if (t.due > now && t.due < next) next = t.due;
            // The clock only moves forward here, even if a handler run by the previous pump has
            // advanced it further.
            if (next > now) g_virtualNow.store(next);
            WakeAllLocked(s);
        }
        PumpMessages();
        if (next >= target) break;
    }
}

size_t QueuedMessages(DWORD threadId) {
    State& s = S();
    Lock lk(s.mu);
    auto it = s.queues.find(threadId);
    // Counts posted and sent items only; a pending quit, paint or due timer is not included.
    return it == s.queues.end() ? 0 : it->second->posted.size() + it->second->sent.size();
}

std::vector<TimerState> Timers() {
    State& s = S();
    Lock lk(s.mu);
    std::vector<TimerState> out;
    for (const Timer& t : s.timers) out.push_back(TimerState{t.hwnd, t.id, t.elapse});
    return out;
}

// Returns how many messages were dispatched, without the quit.
int PumpMessages() {
    int n = 0;
    MSG m;
    // The cap ends the loop when handlers keep producing messages, for instance a WM_PAINT whose
    // update rectangle is never cleared.
    while (n < 1000000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            // The peek took the quit out, so it is put back for the outer loop to see.
            PostQuitMessage(int(m.wParam));
            break;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
        ++n;
    }
    return n;
}

// maxMessages bounds a queue that never empties, because the time limit is looked at only when no
// message is ready. At that limit or on a quit, done() is asked once more; running out of messages
// answers false.
bool RunLoopUntil(const std::function<bool()>& done, int maxMessages, int waitLimitMs) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitLimitMs);
    int n = 0;
    while (!done()) {
        if (n >= maxMessages) return false;
        MSG m;
        if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                PostQuitMessage(int(m.wParam));
                return done();
            }
            TranslateMessage(&m);
            DispatchMessageW(&m);
            ++n;
            continue;
        }
        if (std::chrono::steady_clock::now() >= limit) return done();
        State& s = S();
        Lock lk(s.mu);
        auto me = MyQueue(lk);
        // Short slices: done() may also turn true through another thread's work.
        auto slice = std::min(limit, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
        // Checked under the same lock as the wait, so a message posted since the peek is noticed
        // instead of being slept through.
        if (!AnythingLocked(s, me)) WaitLocked(lk, me, slice);
    }
    return true;
}

}  // namespace Win32Model
