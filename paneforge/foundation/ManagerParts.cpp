/*
 * Calls the main program through one replaceable callback, and keeps the slots of registered hook
 * handlers so that Clear can unregister them.
 */
#include "ManagerParts.h"

int CMainBus::Call(const char* command, void* data, int n) const {
    // Loaded once, so the pointer tested is the pointer called even if Set runs meanwhile.
    MainBusFunc fn = m_fn.load();
    return fn ? fn(const_cast<char*>(command), data, n) : 0;
}

bool CHookSlots::Add(const char* name, HookMsgCallFuncType handler, void* user) {
    const int slot = hook_RegMsgCall(name, handler, user);
    if (slot <= 0) return false;
    std::lock_guard<std::mutex> g(m_lock);
    m_slots.emplace_back(name, slot);
    return true;
}

void CHookSlots::Clear() {
    std::vector<std::pair<std::string, int>> slots;
    {
        std::lock_guard<std::mutex> g(m_lock);
        slots.swap(m_slots);
    }
    // Outside the lock: unregistering waits for handlers still running.
    for (const auto& [name, slot] : slots) hook_UnRegMsg(name.c_str(), slot);
}
