#include "hook.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// What the dispatches and the unregistration of one slot share; guarded by
// the registry's lock.
struct SlotState {
    bool alive = true;  // cleared on unregistration so a dispatch in progress skips it
    int inFlight = 0;   // calls in progress, on any thread
};

struct Entry {
    int slot;
    HookMsgCallFuncType handler;
    void* user;
    std::shared_ptr<SlotState> state;
};

struct Registry {
    std::mutex lock;
    std::condition_variable idle;
    std::map<std::string, std::vector<Entry>> byName;
    int nextSlot = 1;
};

Registry& registry() {
    static Registry* r = new Registry;  // outlives every static destructor that may raise
    return *r;
}

// The calls in progress on this thread, innermost last: an unregistration
// never waits for a call its own thread is running.
thread_local std::vector<const SlotState*> t_calls;

// Ends one call: on return and when the handler throws alike.
class CallScope {
public:
    CallScope(Registry& r, SlotState* state) : m_r(r), m_state(state) { t_calls.push_back(state); }
    ~CallScope() {
        t_calls.pop_back();
        {
            std::lock_guard<std::mutex> g(m_r.lock);
            --m_state->inFlight;
        }
        m_r.idle.notify_all();
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    Registry& m_r;
    SlotState* m_state;
};

}  // namespace

int hook_RegMsgCall(const char* name, HookMsgCallFuncType handler, void* user) {
    if (!name || !handler) return 0;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto& list = r.byName[name];
    for (const Entry& e : list)
        if (e.handler == handler && e.user == user) return e.slot;
    int slot = r.nextSlot++;
    list.push_back(Entry{slot, handler, user, std::make_shared<SlotState>()});
    return slot;
}

int hook_RunHookMsg(const char* name, const std::string& text, void* p) {
    if (!name) return 0;
    Registry& r = registry();
    std::vector<Entry> snapshot;
    {
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.byName.find(name);
        if (it == r.byName.end()) return 0;
        snapshot = it->second;
    }
    std::string eventName(name);
    int called = 0;
    for (const Entry& e : snapshot) {
        {
            std::lock_guard<std::mutex> g(r.lock);
            if (!e.state->alive) continue;
            ++e.state->inFlight;
        }
        CallScope call(r, e.state.get());
        e.handler(e.user, eventName, text, p);
        ++called;
    }
    return called;
}

int hook_UnRegMsg(const char* name, int slot) {
    if (!name) return -1;
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.lock);
    auto it = r.byName.find(name);
    if (it == r.byName.end()) return -1;
    auto& list = it->second;
    for (auto e = list.begin(); e != list.end(); ++e) {
        if (e->slot != slot) continue;
        std::shared_ptr<SlotState> state = e->state;
        state->alive = false;
        list.erase(e);
        if (list.empty()) r.byName.erase(it);
        // Calls of this slot that this thread is itself inside (the handler
        // unregistering itself, or an outer raise) are not waited for.
        const auto own = std::count(t_calls.begin(), t_calls.end(), state.get());
        r.idle.wait(lock, [&] { return state->inFlight <= own; });
        return 0;
    }
    return -1;
}

int hook_CountMsgCall(const char* name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    int count = 0;
    for (const auto& [key, list] : r.byName)
        if (!name || key == name) count += int(list.size());
    return count;
}
