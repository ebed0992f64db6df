#include "hook.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct Entry {
    int slot;
    HookMsgCallFuncType handler;
    void* user;
    // Cleared on unregistration so a dispatch in progress skips it.
    std::shared_ptr<bool> alive;
};

struct Registry {
    std::mutex lock;
    std::map<std::string, std::vector<Entry>> byName;
    int nextSlot = 1;
};

Registry& registry() {
    static Registry* r = new Registry;  // outlives every static destructor that may raise
    return *r;
}

}  // namespace

int hook_RegMsgCall(const char* name, HookMsgCallFuncType handler, void* user) {
    if (!name || !handler) return 0;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto& list = r.byName[name];
    for (const Entry& e : list)
        if (e.handler == handler && e.user == user) return e.slot;
    int slot = r.nextSlot++;
    list.push_back(Entry{slot, handler, user, std::make_shared<bool>(true)});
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
            if (!*e.alive) continue;
        }
        e.handler(e.user, eventName, text, p);
        ++called;
    }
    return called;
}

int hook_UnRegMsg(const char* name, int slot) {
    if (!name) return -1;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.byName.find(name);
    if (it == r.byName.end()) return -1;
    auto& list = it->second;
    for (auto e = list.begin(); e != list.end(); ++e) {
        if (e->slot == slot) {
            *e->alive = false;
            list.erase(e);
            if (list.empty()) r.byName.erase(it);
            return 0;
        }
    }
    return -1;
}
