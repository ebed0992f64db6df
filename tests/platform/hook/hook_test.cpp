/*
 * Drives a process-wide message hook registry through three calls: registering a callback with a
 * user pointer under a message name yields a slot, raising the name runs its callbacks and returns
 * how many ran, and unregistering takes the name and the slot. Handlers report back through their
 * user pointer or through globals, and the tests compare what was recorded. Every test registers
 * under message names of its own, so leftovers of one cannot answer another. The later tests
 * change the registry from inside a handler or from other threads, where a gate of flags under one
 * mutex fixes the interleaving.
 */
#include "hook.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Log {
    std::vector<std::string> calls;
};

int Record(void* user, std::string name, std::string data, void*) {
    static_cast<Log*>(user)->calls.push_back(name + ":" + data);
    return 0;
}

int RecordB(void* user, std::string name, std::string data, void*) {
    static_cast<Log*>(user)->calls.push_back("B " + name + ":" + data);
    return 0;
}

TEST(HookTest, OrderPayloadAndDuplicates) {
    Log log;
    int a = hook_RegMsgCall("t.order", Record, &log);
    int b = hook_RegMsgCall("t.order", RecordB, &log);
    EXPECT_GT(a, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(hook_RegMsgCall("t.order", Record, &log), a);  // same triple: same slot
    // Zero is the refusal value, which is why a real slot has to be greater than 0.
    EXPECT_EQ(hook_RegMsgCall(nullptr, Record, &log), 0);

    int seen = 0;
    auto withPointer = [](void* user, std::string, std::string, void* p) {
        *static_cast<int*>(user) = *static_cast<int*>(p);
        return 0;
    };
    int c = hook_RegMsgCall("t.order", withPointer, &seen);
    int payload = 42;
    // Three calls, not four: the repeated registration of Record added nothing. The log then shows
    // that handlers run in the order they were registered.
    EXPECT_EQ(hook_RunHookMsg("t.order", "link_ok", &payload), 3);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"t.order:link_ok", "B t.order:link_ok"}));
    EXPECT_EQ(seen, 42);
    EXPECT_EQ(hook_RunHookMsg("t.nobody", "x", nullptr), 0);

    EXPECT_EQ(hook_UnRegMsg("t.order", a), 0);
    EXPECT_EQ(hook_UnRegMsg("t.order", a), -1);
    hook_UnRegMsg("t.order", b);
    hook_UnRegMsg("t.order", c);
    EXPECT_EQ(hook_RunHookMsg("t.order", "x", nullptr), 0);
}

struct Nested {
    Log log;
    int depth = 0;
};

int RaiseAgain(void* user, std::string name, std::string data, void*) {
    auto* n = static_cast<Nested*>(user);
    n->log.calls.push_back(data);
    // The post-increment ends the recursion: the outer call sees depth 0 and raises, the inner one
    // sees 1 and returns.
    if (n->depth++ == 0) hook_RunHookMsg(name.c_str(), "inner", nullptr);
    return 0;
}

TEST(HookTest, RaiseFromInsideAHandler) {
    Nested n;
    int slot = hook_RegMsgCall("t.nested", RaiseAgain, &n);
    hook_RunHookMsg("t.nested", "outer", nullptr);
    EXPECT_EQ(n.log.calls, (std::vector<std::string>{"outer", "inner"}));
    hook_UnRegMsg("t.nested", slot);
}

struct Unregisterer {
    int otherSlot = 0;
    int selfSlot = 0;
    int calls = 0;
};
Log g_victim;

int UnregisterOther(void* user, std::string name, std::string, void*) {
    auto* u = static_cast<Unregisterer*>(user);
    u->calls++;
    hook_UnRegMsg(name.c_str(), u->otherSlot);
    hook_UnRegMsg(name.c_str(), u->selfSlot);
    // RecordB shares the victim's log; its "B " prefix tells the newcomer's entries from those of
    // the removed Record.
    hook_RegMsgCall(name.c_str(), RecordB, &g_victim);  // registration during dispatch
    return 0;
}

TEST(HookTest, UnregisterDuringDispatch) {
    Unregisterer u;
    u.selfSlot = hook_RegMsgCall("t.unreg", UnregisterOther, &u);
    u.otherSlot = hook_RegMsgCall("t.unreg", Record, &g_victim);
    hook_RunHookMsg("t.unreg", "first", nullptr);
    EXPECT_EQ(u.calls, 1);
    // An empty log proves two things: the removed Record was skipped, and RecordB, added
    // meanwhile, had to wait for the next raise.
    EXPECT_TRUE(g_victim.calls.empty()) << "a handler removed during the dispatch is not called";
    hook_RunHookMsg("t.unreg", "second", nullptr);
    EXPECT_EQ(u.calls, 1);
    EXPECT_EQ(g_victim.calls, (std::vector<std::string>{"B t.unreg:second"}));
}

std::atomic<int> g_count{0};
int Count(void*, std::string, std::string, void*) {
    g_count++;
    return 0;
}

TEST(HookTest, ConcurrentRaiseAndRegistration) {
    std::vector<std::thread> threads;
    int slot = hook_RegMsgCall("t.conc", Count, nullptr);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                hook_RunHookMsg("t.conc", "x", nullptr);
                // The user pointer t + 1 makes the triple unique to the thread. With a shared
                // pointer the threads would get the same slot and remove each other's
                // registration.
                int s = hook_RegMsgCall("t.conc.other", Count, reinterpret_cast<void*>(static_cast<intptr_t>(t + 1)));
                hook_UnRegMsg("t.conc.other", s);
            }
        });
    for (auto& t : threads) t.join();
    // 4 threads x 500 raises; "t.conc.other" is never raised and adds nothing.
    EXPECT_EQ(g_count.load(), 2000);
    hook_UnRegMsg("t.conc", slot);
}

// An owner that unregisters and then dies is never called after its death:
// unregistration waits for the call running on another thread.
struct Owner {
    int calls = 0;
};
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
    bool unregistered = false;
};
Gate g_gate;

int SlowHandler(void* user, std::string, std::string, void*) {
    std::unique_lock<std::mutex> lock(g_gate.m);
    g_gate.entered = true;
    g_gate.cv.notify_all();
    // Waiting gives up the mutex, so the test and the remover can use the gate while this call is
    // still running.
    g_gate.cv.wait(lock, [] { return g_gate.release; });
    static_cast<Owner*>(user)->calls++;  // the owner must still be alive
    return 0;
}

TEST(HookTest, UnregisterWaitsForACallOnAnotherThread) {
    auto* owner = new Owner;
    const int slot = hook_RegMsgCall("t.wait", SlowHandler, owner);
    std::thread raiser([] { hook_RunHookMsg("t.wait", "x", nullptr); });
    {
        // The remover may start only once the handler is known to be running; otherwise it could
        // unregister before the call began.
        std::unique_lock<std::mutex> lock(g_gate.m);
        g_gate.cv.wait(lock, [] { return g_gate.entered; });
    }
    std::thread remover([owner, slot] {
        EXPECT_EQ(0, hook_UnRegMsg("t.wait", slot));
        delete owner;  // what an owner does once unregistered
        // Taken only after unregistering: holding the gate during that wait would keep the handler
        // from waking, and neither thread would finish.
        std::lock_guard<std::mutex> g(g_gate.m);
        g_gate.unregistered = true;
        g_gate.cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(g_gate.m);
        // Fails at once when the unregistration does not wait; else the
        // handler is released after a short while.
        EXPECT_FALSE(g_gate.cv.wait_for(lock, std::chrono::milliseconds(200), [] { return g_gate.unregistered; }));
        g_gate.release = true;
        g_gate.cv.notify_all();
    }
    raiser.join();
    remover.join();
    EXPECT_TRUE(g_gate.unregistered);
    EXPECT_EQ(0, hook_RunHookMsg("t.wait", "x", nullptr));
}

// A handler removing itself, directly or from a raise nested in its own
// call, does not wait for itself.
struct SelfRemover {
    int slot = 0;
    int calls = 0;
};
// Raising "outer" makes calls 1 and raises "inner"; that call makes it 2 and unregisters while
// both frames are still on this thread's stack. Waiting for them to end would hang.
int RemoveSelfNested(void* user, std::string name, std::string data, void*) {
    auto* s = static_cast<SelfRemover*>(user);
    s->calls++;
    if (data == "outer")
        hook_RunHookMsg(name.c_str(), "inner", nullptr);
    else
        EXPECT_EQ(0, hook_UnRegMsg(name.c_str(), s->slot));
    return 0;
}

TEST(HookTest, AHandlerRemovingItselfInsideANestedRaiseDoesNotWait) {
    SelfRemover s;
    s.slot = hook_RegMsgCall("t.self", RemoveSelfNested, &s);
    hook_RunHookMsg("t.self", "outer", nullptr);
    EXPECT_EQ(2, s.calls);
    EXPECT_EQ(0, hook_RunHookMsg("t.self", "outer", nullptr));
}

}  // namespace
