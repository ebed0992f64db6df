// The one object of a manager class per process, behind its factory exports:
// Load makes it once, Get hands out a counted reference, Unload lets the
// process's reference go (outside the lock, so its destructor may take locks).
#pragma once

#include <mutex>
#include <utility>

#include "SelfToolkit.h"

template <class T>
class CProcessObject {
public:
    // Lives for the process: factory calls may come during static teardown.
    static CProcessObject& Instance() {
        static auto* one = new CProcessObject();
        return *one;
    }
    SELF_TOOLKIT::CAutoPtr<T> Get() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_obj;
    }
    T* Load() {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_obj) m_obj = new T();
        return m_obj.get();
    }
    void Unload() {
        SELF_TOOLKIT::CAutoPtr<T> old;
        {
            std::lock_guard<std::mutex> g(m_lock);
            std::swap(old, m_obj);
        }
    }

private:
    std::mutex m_lock;
    SELF_TOOLKIT::CAutoPtr<T> m_obj;
};
