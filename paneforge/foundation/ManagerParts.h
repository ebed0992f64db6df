// What every manager shares, with a window or without one: the main
// program's callback bus and hook handlers that unregister themselves.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hook.h"

// The main program's callback bus: (command text, data, number).
typedef int (*MainBusFunc)(void* cmd, void* data, int n);

class CMainBus {
public:
    void Set(MainBusFunc fn) { m_fn = fn; }
    bool IsSet() const { return m_fn.load() != nullptr; }
    // For handing the same callback on (a copy, a window it makes).
    MainBusFunc Get() const { return m_fn.load(); }
    // 0 without a callback.
    int Call(const char* command, void* data = nullptr, int n = 0) const;

private:
    std::atomic<MainBusFunc> m_fn{nullptr};
};

// Hook handlers of one object, unregistered by Clear or when it goes; once
// that returns no handler of it runs any more. Declare it after the fields
// its handlers use, so that it goes before them.
class CHookSlots {
public:
    CHookSlots() = default;
    ~CHookSlots() { Clear(); }
    CHookSlots(const CHookSlots&) = delete;
    CHookSlots& operator=(const CHookSlots&) = delete;

    // Registers handler(user, name, text, data) for the event; false when
    // the registry refused it.
    bool Add(const char* name, HookMsgCallFuncType handler, void* user);
    // owner->*Method(name, text, data) for the event.
    template <auto Method, class T>
    bool Add(const char* name, T* owner) {
        return Add(name, &Forward<Method, T>, owner);
    }
    void Clear();

private:
    template <auto Method, class T>
    static int Forward(void* user, std::string name, std::string text, void* data) {
        (static_cast<T*>(user)->*Method)(name, text, data);
        return 0;
    }
    std::mutex m_lock;
    std::vector<std::pair<std::string, int>> m_slots;
};
