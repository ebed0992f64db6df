// The store's state listeners: the views that follow the conversations'
// unread counts, previews and names and the OA messages' read state.
#include "StoreState.h"

#include <sqlite3.h>

#include <utility>
#include <vector>

// Tokens count up from 1, so the 0 returned for an empty listener never stands for a registered
// one.
uint64_t COADatabase::AddStateListener(StateListener listener) {
    if (!listener) return 0;
    StateListeners& s = *m_stateListeners;
    std::lock_guard<std::mutex> g(s.lock);
    const uint64_t token = s.next++;
    s.listeners[token].call = std::make_shared<const StateListener>(std::move(listener));
    return token;
}

void COADatabase::RemoveStateListener(uint64_t token) {
    StateListeners& s = *m_stateListeners;
    std::unique_lock<std::mutex> g(s.lock);
    auto it = s.listeners.find(token);
    if (it == s.listeners.end()) return;
    // Set before the wait: StateChanged skips a removed entry, so running can only fall from here
    // on.
    it->second.removed = true;
    s.idle.wait(g, [&] { return it->second.running == 0; });
    s.listeners.erase(it);
}

void COADatabase::StateChanged(StateKind kind, const std::string& id) {
    StateListeners& s = *m_stateListeners;
    // Listeners are counted as running under the lock but called without it, so one may add
    // another listener meanwhile; RemoveStateListener waits on that count.
    std::vector<std::pair<uint64_t, std::shared_ptr<const StateListener>>> calls;
    {
        std::lock_guard<std::mutex> g(s.lock);
        for (auto& [token, l] : s.listeners) {
            if (l.removed) continue;
            ++l.running;
            calls.emplace_back(token, l.call);
        }
    }
    for (auto& [token, call] : calls) {
        (*call)(kind, id);
        std::lock_guard<std::mutex> g(s.lock);
        if (auto it = s.listeners.find(token); it != s.listeners.end() && --it->second.running == 0)
            s.idle.notify_all();
    }
}

// SQLite keeps this count for the latest completed INSERT, UPDATE or DELETE, so read it before the
// next write.
int COADatabase::ChangedRows() const { return m_db ? sqlite3_changes(m_db) : 0; }
