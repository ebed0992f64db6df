// Base of the browser facade: counted references as the browser framework
// does them, its string type, points and rectangles, threads and tasks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "windows_shim.h"

// ------------------------------------------------------------ counting
// Every interface derives virtually from this, so an object that implements
// several interfaces has one count.
class CefBaseRefCounted {
public:
    virtual void AddRef() const = 0;
    virtual bool Release() const = 0;  // true when this call deleted the object
    virtual bool HasOneRef() const = 0;
    virtual bool HasAtLeastOneRef() const = 0;

protected:
    virtual ~CefBaseRefCounted() = default;
};

class CefRefCount {
public:
    void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
    bool Release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
    bool HasAtLeastOneRef() const { return count_.load(std::memory_order_acquire) >= 1; }

private:
    mutable std::atomic<int> count_{0};
};

#define IMPLEMENT_REFCOUNTING(ClassName)                                    \
public:                                                                     \
    void AddRef() const override { ref_count_.AddRef(); }                   \
    bool Release() const override {                                         \
        if (ref_count_.Release()) {                                         \
            delete static_cast<const ClassName*>(this);                     \
            return true;                                                    \
        }                                                                   \
        return false;                                                       \
    }                                                                       \
    bool HasOneRef() const override { return ref_count_.HasOneRef(); }      \
    bool HasAtLeastOneRef() const override { return ref_count_.HasAtLeastOneRef(); } \
                                                                            \
private:                                                                    \
    CefRefCount ref_count_

template <class T>
class CefRefPtr {
public:
    CefRefPtr() = default;
    CefRefPtr(std::nullptr_t) {}
    CefRefPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    CefRefPtr(const CefRefPtr& o) : CefRefPtr(o.p_) {}
    template <class U>
    CefRefPtr(const CefRefPtr<U>& o) : CefRefPtr(o.get()) {}
    CefRefPtr(CefRefPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~CefRefPtr() {
        if (p_) p_->Release();
    }
    CefRefPtr& operator=(T* p) {
        if (p) p->AddRef();
        T* old = p_;
        p_ = p;
        if (old) old->Release();
        return *this;
    }
    CefRefPtr& operator=(const CefRefPtr& o) { return *this = o.p_; }
    CefRefPtr& operator=(CefRefPtr&& o) noexcept {
        if (this != &o) {
            T* old = p_;
            p_ = o.p_;
            o.p_ = nullptr;
            if (old) old->Release();
        }
        return *this;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    operator T*() const { return p_; }

private:
    T* p_ = nullptr;
};

// ------------------------------------------------------------ strings
// UTF-16 text, convertible from and to UTF-8 (narrow) and wide texts.
class CefString {
public:
    CefString() = default;
    CefString(const std::u16string& s) : s_(s) {}
    CefString(const char16_t* s) : s_(s ? s : u"") {}
    CefString(const std::string& utf8) { FromString(utf8); }
    CefString(const char* utf8) { FromString(utf8 ? std::string(utf8) : std::string()); }
    CefString(const std::wstring& w) { FromWString(w); }
    CefString(const wchar_t* w) { FromWString(w ? std::wstring(w) : std::wstring()); }

    void FromString(const std::string& utf8);
    void FromWString(const std::wstring& w);
    std::string ToString() const;
    std::wstring ToWString() const;
    const std::u16string& ToString16() const { return s_; }
    const char16_t* c_str() const { return s_.c_str(); }
    size_t length() const { return s_.size(); }
    bool empty() const { return s_.empty(); }
    void clear() { s_.clear(); }

    operator std::string() const { return ToString(); }
    operator std::wstring() const { return ToWString(); }

    friend bool operator==(const CefString& a, const CefString& b) { return a.s_ == b.s_; }
    friend bool operator!=(const CefString& a, const CefString& b) { return a.s_ != b.s_; }
    friend bool operator<(const CefString& a, const CefString& b) { return a.s_ < b.s_; }

private:
    std::u16string s_;
};

// ------------------------------------------------------------ geometry
struct CefPoint {
    int x = 0;
    int y = 0;
    CefPoint() = default;
    CefPoint(int x_, int y_) : x(x_), y(y_) {}
};

struct CefRect {
    int x = 0, y = 0, width = 0, height = 0;
    CefRect() = default;
    CefRect(int x_, int y_, int w_, int h_) : x(x_), y(y_), width(w_), height(h_) {}
};

// ------------------------------------------------------------ threads
enum CefThreadId {
    TID_UI,        // the thread that called CefInitialize
    TID_RENDERER,  // the page engine's thread
};

class CefTask : public virtual CefBaseRefCounted {
public:
    virtual void Execute() = 0;
};

// A task that runs a function object.
CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> fn);

// Queues the task on the thread; false when that thread does not run (before
// CefInitialize or after CefShutdown). UI tasks travel through the UI
// thread's window-system queue, so nested message loops run them too.
bool CefPostTask(CefThreadId thread, CefRefPtr<CefTask> task);
bool CefCurrentlyOn(CefThreadId thread);
