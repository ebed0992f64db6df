/*
 * Runs the toolkit's shared pointers, locks, threads, events and trace output from several threads
 * at once and checks what the caller can observe. The thread tests hand a job to a thread
 * procedure, which records its results before it signals, so the test may read them after a join
 * or a wait. Objects passed to threads live on the test's own stack, so a test joins or waits
 * before it returns. The trace test changes process-wide settings and resets them at its end.
 */
#include "SelfToolkit.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

using namespace SELF_TOOLKIT;

namespace {

// Atomic because the destructor may run on either of two threads; each round sets it back to zero.
std::atomic<int> g_deaths{0};

struct Record : CBaseRef {
    ~Record() { g_deaths.fetch_add(1); }
};

TEST(ToolkitConcurrency, LastTwoPointersReleasedOnTwoThreadsDestroyOnce) {
    // The two releases overlap only by chance, so one round would prove little.
    for (int round = 0; round < 2000; ++round) {
        g_deaths = 0;
        // Both pointers are on the heap so that a delete on each thread drops one of the two
        // references to the same record.
        auto* a = new CAutoPtr<Record>(new Record);
        auto* b = new CAutoPtr<Record>(*a);
        std::atomic<bool> go{false};
        // Each thread spins until go is set, so thread start-up time does not keep the two deletes
        // apart.
        std::thread t1([&] { while (!go) {} delete a; });
        std::thread t2([&] { while (!go) {} delete b; });
        go = true;
        t1.join();
        t2.join();
        // 0 would mean that the record leaked, 2 that both threads destroyed it.
        ASSERT_EQ(g_deaths.load(), 1) << "round " << round;
    }
}

TEST(ToolkitConcurrency, LockSerialisesWriters) {
    CLockObj lock;
    // Deliberately not atomic: the lock alone must keep all 4 * 10000 increments.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                CMyAutoLock l(&lock);
                // The same thread enters a second time; a lock that is not re-entrant would hang
                // here.
                CMyAutoLock again(&lock);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
}

struct Job {
    CEventObj* event;
    std::atomic<int> ran{0};
    uint32_t tid = 0;
};

uint32_t JobProc(void* p) {
    auto* job = static_cast<Job*>(p);
    job->tid = GetCurrentThreadId();
    job->ran++;
    // Comes after both fields are written, because the waiter may read them as soon as the event
    // is set. The event is null when the test joins instead.
    if (job->event) CEventObj::Set(job->event);
    return 0;
}

TEST(ToolkitConcurrency, ThreadStartJoinAndId) {
    Job job{nullptr};
    CThreadObj t;
    ASSERT_EQ(CThreadObj::Start(&t, nullptr, JobProc, &job), 0);
    EXPECT_NE(t.m_handle, nullptr);
    EXPECT_EQ(CThreadObj::Join(&t, -1), 0);
    EXPECT_EQ(job.ran.load(), 1);
    // tid is a plain field; the join above orders its write before this read.
    EXPECT_EQ(job.tid, t.m_threadId);
    EXPECT_NE(t.m_threadId, GetCurrentThreadId());
    CThreadObj::Close(&t);
    EXPECT_EQ(t.m_handle, nullptr);
}

// The id is kept per thread; a forked child's only thread has its own.
TEST(ToolkitConcurrency, ThreadIdIsTheKernelsAlsoAfterFork) {
    const uint32_t mine = GetCurrentThreadId();
    EXPECT_EQ(mine, static_cast<uint32_t>(::syscall(SYS_gettid)));
    EXPECT_EQ(GetCurrentThreadId(), mine);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // In the child the only thread's id equals the process id, so an id remembered from the parent
    // gives exit code 1. _exit keeps the child from running the parent's exit handlers and the
    // remaining tests.
    if (child == 0) _exit(GetCurrentThreadId() == static_cast<uint32_t>(getpid()) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(GetCurrentThreadId(), mine);
}

TEST(ToolkitConcurrency, ThreadWithoutObjectStillRuns) {
    CEventObj done;
    CEventObj::Create(&done, false);
    Job job{&done};
    // Without a thread object there is nothing to join, so the event is the only sign that the job
    // ran.
    ASSERT_EQ(CThreadObj::Start(nullptr, nullptr, JobProc, &job), 0);
    EXPECT_EQ(CEventObj::Wait(&done, -1), 0);
    EXPECT_EQ(job.ran.load(), 1);
    CEventObj::Close(&done);
}

uint32_t SleepProc(void* p) {
    CEventObj::Wait(static_cast<CEventObj*>(p), -1);
    return 0;
}

TEST(ToolkitConcurrency, JoinTimesOutWhileThreadRuns) {
    CEventObj stop;
    CEventObj::Create(&stop, true);
    CThreadObj t;
    ASSERT_EQ(CThreadObj::Start(&t, nullptr, SleepProc, &stop), 0);
    // A join that times out must leave the thread joinable: the second join, after the event is
    // set, returns 0.
    EXPECT_EQ(CThreadObj::Join(&t, 20), -1);
    CEventObj::Set(&stop);
    EXPECT_EQ(CThreadObj::Join(&t, -1), 0);
    CThreadObj::Close(&t);
    CEventObj::Close(&stop);
}

TEST(ToolkitConcurrency, EventResetModesAndWaits) {
    CEventObj autoEv, manualEv;
    ASSERT_NE(CEventObj::Create(&autoEv, false), nullptr);
    ASSERT_NE(CEventObj::Create(&manualEv, true), nullptr);

    EXPECT_EQ(CEventObj::Wait(&autoEv, 0), -1);  // zero wait returns at once
    // Set reports success with a nonzero value, whereas Wait, Start and Join report it with 0.
    EXPECT_NE(CEventObj::Set(&autoEv), 0);
    EXPECT_EQ(CEventObj::Wait(&autoEv, 0), 0);
    EXPECT_EQ(CEventObj::Wait(&autoEv, 0), -1);  // auto reset consumed it

    CEventObj::Set(&manualEv);
    EXPECT_EQ(CEventObj::Wait(&manualEv, 0), 0);
    EXPECT_EQ(CEventObj::Wait(&manualEv, 0), 0);  // stays signalled
    // Also leaves the event unsignalled for the waiters started further down.
    CEventObj::Reset(&manualEv);
    EXPECT_EQ(CEventObj::Wait(&manualEv, 10), -1);

    // A negative wait waits without limit.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        CEventObj::Set(&autoEv);
    });
    // The event was consumed above, so a negative time taken as zero would return -1 before the
    // setter's 50 ms are over.
    EXPECT_EQ(CEventObj::Wait(&autoEv, -5), 0);
    setter.join();

    // A manual event releases every waiter.
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (CEventObj::Wait(&manualEv, -1) == 0) woke++;
        });
    // Waiters that arrive after this call get through too, since the event stays signalled; no
    // start-up handshake is needed.
    CEventObj::Set(&manualEv);
    for (auto& w : waiters) w.join();
    EXPECT_EQ(woke.load(), 3);

    CEventObj::Close(&autoEv);
    CEventObj::Close(&manualEv);
}

TEST(ToolkitConcurrency, TraceFromManyThreads) {
    // 7 is 1 + 2 + 4, so the level 2 lines below pass the mask.
    TraceSetLevel(7);
    TraceSetOutput(TRACE_DEBUGGER);
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i) SELF_TRACE(2, "line %d", i);
        });
    for (auto& t : threads) t.join();
    std::string out = testing::internal::GetCapturedStderr();
    TraceReset();
    size_t lines = 0;
    for (char c : out) lines += c == '\n';
    // 4 threads times 100 lines, with one newline each.
    EXPECT_EQ(lines, 400u);
}

}  // namespace
