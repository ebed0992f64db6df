// Strings, script values and the small value records of the facade.
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include "cef_app.h"
#include "cef_internal.h"

// ------------------------------------------------------------ strings
namespace {

// Appends one code point as one or two UTF-16 units. Callers may pass bad values: a surrogate or
// anything past U+10FFFF is stored as U+FFFD, so what this writes is well-formed UTF-16.
void AppendUtf16(std::u16string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c >= 0x10000) {
        // Splits the 20 bits left after the subtraction over two units: U+1F600 becomes 0xF600,
        // whose top ten bits 0x3D give 0xD83D and low ten bits 0x200 give 0xDE00.
        c -= 0x10000;
        out.push_back(char16_t(0xD800 + (c >> 10)));
        out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(char16_t(c));
    }
}

// Next code point of UTF-16 text; a lone surrogate reads as U+FFFD.
char32_t NextCodePoint(const std::u16string& s, size_t& i) {
    // The caller must ensure i < s.size(). The index moves past whatever is consumed here, so a
    // loop over the text always advances.
    char16_t c = s[i++];
    if (c >= 0xD800 && c <= 0xDBFF) {
        // The second unit is taken only if it completes the pair; otherwise it stays unread and
        // the next call decodes it by itself. 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
        // U+1F600.
        if (i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
            char32_t lo = s[i++];
            return 0x10000 + ((char32_t(c) - 0xD800) << 10) + (lo - 0xDC00);
        }
        return 0xFFFD;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return 0xFFFD;
    return c;
}

}  // namespace

// Page calls carry whole JSON texts through these conversions, mostly ASCII:
// the result is sized once and plain characters are copied as they are.
void CefString::FromString(const std::string& in) {
    s_.clear();
    // The byte count is an upper bound for the units: sequences of one to three bytes give one
    // unit, four bytes give two, and a replacement uses up at least one byte.
    s_.reserve(in.size());
    // Read as unsigned, since plain char may be signed and bytes from 0x80 up would then fail the
    // range and mask tests below.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in.data());
    size_t n = in.size(), i = 0;
    while (i < n) {
        unsigned char b = p[i];
        char32_t c;
        size_t len;
        if (b < 0x80) {
            s_.push_back(char16_t(b));
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            // The lead byte gives the sequence length and the top bits of the code point; the loop
            // below shifts in six bits per following byte. E2 82 AC runs 0x2, 0x82, 0x20AC, the
            // euro sign.
            c = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            len = 4;
        } else {
            // Reached by a continuation byte with no lead before it and by 0xF8 to 0xFF, which
            // start no sequence. Each such byte gives its own U+FFFD.
            AppendUtf16(s_, 0xFFFD);
            ++i;
            continue;
        }
        // A lead byte that announces more bytes than remain ends the conversion with a single
        // U+FFFD. The check must come before the loop below, which reads up to p[i + len - 1].
        if (i + len > n) {
            AppendUtf16(s_, 0xFFFD);
            break;
        }
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms are refused like any other malformed sequence.
        static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        // kMin is indexed by sequence length and holds the smallest code point that needs it. C0
        // 80 decodes to 0, below the 0x80 required of two bytes, and is refused.
        if (!ok || c < kMin[len]) {
            AppendUtf16(s_, 0xFFFD);
            // Only the lead byte is skipped, so good text behind it survives: C3 41 gives U+FFFD
            // and then "A".
            ++i;
            continue;
        }
        // Surrogates and values past U+10FFFF get through the length test and are replaced in
        // AppendUtf16. ED A0 80 decodes to 0xD800 and so gives one U+FFFD for all three bytes.
        AppendUtf16(s_, c);
        i += len;
    }
}

void CefString::FromWString(const std::wstring& w) {
    s_.clear();
    s_.reserve(w.size());
    for (wchar_t c : w) AppendUtf16(s_, char32_t(c));
}

// Encodes the stored UTF-16 as UTF-8. The reserve is only a starting size, as one unit can need
// three bytes. A lone surrogate comes out as EF BF BD, the encoding of U+FFFD.
std::string CefString::ToString() const {
    std::string out;
    out.reserve(s_.size());
    size_t i = 0;
    while (i < s_.size()) {
        if (s_[i] < 0x80) {
            out.push_back(char(s_[i++]));
            continue;
        }
        char32_t c = NextCodePoint(s_, i);
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            // U+1F600 is written as F0 9F 98 80: three bits in the lead byte, then six in each of
            // the other three.
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::wstring CefString::ToWString() const {
    std::wstring out;
    out.reserve(s_.size());
    size_t i = 0;
    while (i < s_.size()) out.push_back(wchar_t(NextCodePoint(s_, i)));
    return out;
}

// ------------------------------------------------------------ script values
namespace {

// A value belongs to the script thread that made it, as in a real engine:
// used on any other thread, or (for objects and calls) with no context
// entered, it reports the misuse and answers as an invalid handle would.
class V8ValueImpl : public CefV8Value {
public:
    // Fixed when the value is made, and decides which of the data fields below carries meaning;
    // the getters test it before they read one.
    enum class Type { Undefined, Null, Bool, Int, UInt, Double, String, Object, Function };
    // The constructing thread becomes the owner, and there is no way to hand the value over to
    // another thread later.
    explicit V8ValueImpl(Type t) : type_(t), thread_(std::this_thread::get_id()) {}

    // The one query that does not go through Usable: asking from the wrong thread just answers
    // false and reports nothing.
    bool IsValid() override { return std::this_thread::get_id() == thread_; }
    bool IsUndefined() override { return Usable("IsUndefined") && type_ == Type::Undefined; }
    bool IsNull() override { return Usable("IsNull") && type_ == Type::Null; }
    bool IsBool() override { return Usable("IsBool") && type_ == Type::Bool; }
    bool IsInt() override { return Usable("IsInt") && type_ == Type::Int; }
    bool IsUInt() override {
        // Numeric types overlap: CreateInt(5) answers true to IsInt, IsUInt and IsDouble,
        // CreateInt(-5) not to IsUInt. Code that branches on the type should therefore test the
        // narrowest one first.
        return Usable("IsUInt") && (type_ == Type::UInt || (type_ == Type::Int && int_ >= 0));
    }
    bool IsDouble() override {
        return Usable("IsDouble") && (type_ == Type::Double || type_ == Type::Int || type_ == Type::UInt);
    }
    bool IsString() override { return Usable("IsString") && type_ == Type::String; }
    bool IsObject() override { return Usable("IsObject") && IsObjectType(); }
    bool IsFunction() override { return Usable("IsFunction") && type_ == Type::Function; }
    bool IsSame(CefRefPtr<CefV8Value> that) override { return Usable("IsSame") && that.get() == this; }

    bool GetBoolValue() override { return Usable("GetBoolValue") && type_ == Type::Bool && bool_; }
    int32_t GetIntValue() override {
        if (!Usable("GetIntValue")) return 0;
        switch (type_) {
            case Type::Int: return int_;
            // Values above the int32 range wrap instead of reading as 0: 4294967295 reads as -1.
            case Type::UInt: return int32_t(uint_);
            case Type::Double:
                // Converting a double whose truncated value does not fit is undefined in C++, so
                // those read as 0, as do NaN and infinities. The lower bound is one further out
                // because -2147483648.5 still truncates to -2147483648.
                if (!std::isfinite(double_) || double_ >= 2147483648.0 || double_ <= -2147483649.0) return 0;
                return int32_t(double_);
            default: return 0;
        }
    }
    uint32_t GetUIntValue() override {
        if (!Usable("GetUIntValue")) return 0;
        switch (type_) {
            case Type::Int: return uint32_t(int_);
            case Type::UInt: return uint_;
            case Type::Double:
                // Same guard for the unsigned range: 4294967295.9 truncates to 4294967295 and is
                // let through, while any negative double reads as 0.
                if (!std::isfinite(double_) || double_ < 0 || double_ >= 4294967296.0) return 0;
                return uint32_t(double_);
            default: return 0;
        }
    }
    double GetDoubleValue() override {
        if (!Usable("GetDoubleValue")) return 0;
        switch (type_) {
            case Type::Int: return int_;
            case Type::UInt: return uint_;
            case Type::Double: return double_;
            default: return 0;
        }
    }
    CefString GetStringValue() override {
        // No conversion takes place: the number 5 gives an empty text, not "5".
        return Usable("GetStringValue") && type_ == Type::String ? string_ : CefString();
    }

    bool HasValue(const CefString& key) override {
        // Property access also needs an entered context, hence the second argument. A value that
        // is not an object passes this check but has no properties, since SetValue refuses it, so
        // every key is absent.
        if (!Usable("HasValue", true)) return false;
        std::lock_guard<std::mutex> g(m_);
        return Find(key) != props_.end();
    }
    CefRefPtr<CefV8Value> GetValue(const CefString& key) override {
        if (!Usable("GetValue", true)) return nullptr;
        std::lock_guard<std::mutex> g(m_);
        auto it = Find(key);
        // An absent key gives an empty reference, not an undefined value, so callers must test the
        // result before using it.
        return it == props_.end() ? nullptr : it->second;
    }
    // Stores a reference to the value, replacing the one held under an equal key. Values that are
    // not objects and empty references are refused, and the attribute is ignored, so a property
    // set as read-only can still be overwritten.
    bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, cef_v8_propertyattribute_t) override {
        if (!Usable("SetValue", true) || !IsObjectType() || !value) return false;
        std::lock_guard<std::mutex> g(m_);
        auto it = Find(key);
        // A replaced property keeps its place in the list, so GetKeys lists keys in the order they
        // were first added. Deleting a key and setting it again moves it to the end.
        if (it != props_.end())
            it->second = value;
        else
            props_.emplace_back(key, value);
        return true;
    }
    bool DeleteValue(const CefString& key) override {
        if (!Usable("DeleteValue", true)) return false;
        std::lock_guard<std::mutex> g(m_);
        auto it = Find(key);
        if (it == props_.end()) return false;
        props_.erase(it);
        return true;
    }
    bool GetKeys(std::vector<CefString>& keys) override {
        // Cleared before the checks, so a refused call leaves an empty list and not the caller's
        // old entries.
        keys.clear();
        if (!Usable("GetKeys", true)) return false;
        std::lock_guard<std::mutex> g(m_);
        for (auto& p : props_) keys.push_back(p.first);
        return IsObjectType();
    }

    CefString GetFunctionName() override { return Usable("GetFunctionName") ? name_ : CefString(); }
    CefRefPtr<CefV8Handler> GetFunctionHandler() override {
        return Usable("GetFunctionHandler") ? handler_ : nullptr;
    }
    // Calls the handler on the current thread and waits for it. The lock on the properties is not
    // held meanwhile, so the handler may read or change this function's own properties.
    CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object, const CefV8ValueList& args) override {
        if (!Usable("ExecuteFunction", true)) return nullptr;
        // Cleared before the handler test, so an exception from an earlier call is not mistaken
        // for one from this call.
        exception_.clear();
        if (type_ != Type::Function || !handler_) return nullptr;
        CefRefPtr<CefV8Value> ret;
        CefString exception;
        // A handler that answers false yields undefined; its exception text is looked at only
        // after it answers true.
        if (!handler_->Execute(name_, object, args, ret, exception)) return CreateUndefined();
        // An exception outranks a return value: even if the handler set both, the caller gets an
        // empty reference and finds the text through HasException and GetException.
        if (!exception.empty()) {
            exception_ = exception;
            return nullptr;
        }
        return ret ? ret : CreateUndefined();
    }
    bool HasException() override { return Usable("HasException") && !exception_.empty(); }
    CefString GetException() override { return Usable("GetException") ? exception_ : CefString(); }

    // Public so that the Create functions can fill in the field that fits the type right after
    // construction.
    Type type_;
    bool bool_ = false;
    int32_t int_ = 0;
    uint32_t uint_ = 0;
    double double_ = 0;
    CefString string_;
    CefString name_;
    CefRefPtr<CefV8Handler> handler_;
    // Outcome of the latest ExecuteFunction call that passed the thread and context checks; empty
    // when no exception was recorded.
    CefString exception_;

private:
    bool IsObjectType() const { return type_ == Type::Object || type_ == Type::Function; }
    // Gate for nearly every method: on failure it reports the method name in what and returns
    // false, and the caller then answers false, 0, empty or null. The thread is checked first, so
    // a call on the wrong thread gets that report whatever context is entered there.
    bool Usable(const char* what, bool needsContext = false) const {
        if (std::this_thread::get_id() != thread_) {
            cef_internal::ReportScriptMisuse(what, "a script value used on a thread other than its own");
            return false;
        }
        if (needsContext && !CefV8Context::InContext()) {
            cef_internal::ReportScriptMisuse(what, "a script object used with no context entered");
            return false;
        }
        return true;
    }

    const std::thread::id thread_;
    using Props = std::vector<std::pair<CefString, CefRefPtr<CefV8Value>>>;
    // Linear search in insertion order. Call it with m_ held, and use the iterator before the lock
    // is released or the list changes.
    Props::iterator Find(const CefString& key) {
        for (auto it = props_.begin(); it != props_.end(); ++it)
            if (it->first == key) return it;
        return props_.end();
    }
    // Guards props_ only. It is not recursive, so no method may call another locking method of the
    // same value while holding it.
    std::mutex m_;
    Props props_;

    IMPLEMENT_REFCOUNTING(V8ValueImpl);
};

}  // namespace

namespace {

// Values are made only on a script thread inside an entered context.
V8ValueImpl* NewValue(V8ValueImpl::Type type, const char* what) {
    // Checked before anything is allocated. The Create functions pass the null on as an empty
    // reference, so their callers must be ready for one.
    if (!cef_internal::CanMakeScriptValues()) {
        cef_internal::ReportScriptMisuse(what, "a script value made off a script thread or with no context entered");
        return nullptr;
    }
    return new V8ValueImpl(type);
}

}  // namespace

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() { return NewValue(V8ValueImpl::Type::Undefined, "CreateUndefined"); }
CefRefPtr<CefV8Value> CefV8Value::CreateNull() { return NewValue(V8ValueImpl::Type::Null, "CreateNull"); }
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool v) {
    // The implementation pointer is kept until the field is set, because the CefV8Value interface
    // has no setter for it. The other Create functions with a payload follow the same pattern.
    auto* p = NewValue(V8ValueImpl::Type::Bool, "CreateBool");
    if (p) p->bool_ = v;
    return p;
}
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t v) {
    auto* p = NewValue(V8ValueImpl::Type::Int, "CreateInt");
    if (p) p->int_ = v;
    return p;
}
CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32_t v) {
    auto* p = NewValue(V8ValueImpl::Type::UInt, "CreateUInt");
    if (p) p->uint_ = v;
    return p;
}
CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double v) {
    auto* p = NewValue(V8ValueImpl::Type::Double, "CreateDouble");
    if (p) p->double_ = v;
    return p;
}
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& v) {
    auto* p = NewValue(V8ValueImpl::Type::String, "CreateString");
    if (p) p->string_ = v;
    return p;
}
CefRefPtr<CefV8Value> CefV8Value::CreateObject() { return NewValue(V8ValueImpl::Type::Object, "CreateObject"); }
CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler) {
    auto* p = NewValue(V8ValueImpl::Type::Function, "CreateFunction");
    if (!p) return nullptr;
    p->name_ = name;
    // An empty handler is accepted here: the value still answers true to IsFunction, but
    // ExecuteFunction returns an empty reference for it.
    p->handler_ = handler;
    return p;
}

namespace cef_internal {
// A context's global object comes into being with the context, before it is entered.
CefRefPtr<CefV8Value> NewGlobalObject() { return new V8ValueImpl(V8ValueImpl::Type::Object); }
}  // namespace cef_internal

// ------------------------------------------------------------ small records
namespace {

// The kind of drag is not stored but follows from which fields are filled, so one object can be a
// link, a fragment and a file list at once.
class DragDataImpl : public CefDragData {
public:
    bool IsLink() override { return !link_.empty(); }
    bool IsFragment() override { return !fragment_.empty(); }
    bool IsFile() override { return !files_.empty(); }
    CefString GetLinkURL() override { return link_; }
    CefString GetFragmentText() override { return fragment_; }
    bool GetFileNames(std::vector<CefString>& names) override {
        // Replaces the caller's list even when there are no files; the result tells whether it
        // holds any.
        names = files_;
        return !files_.empty();
    }
    void SetLinkURL(const CefString& url) override { link_ = url; }
    void SetFragmentText(const CefString& text) override { fragment_ = text; }
    // The second argument is dropped; only the path is kept.
    void AddFile(const CefString& path, const CefString&) override { files_.push_back(path); }

private:
    CefString link_, fragment_;
    std::vector<CefString> files_;
    IMPLEMENT_REFCOUNTING(DragDataImpl);
};

// A list of typed slots. Setting a slot replaces both its type and its content, and a getter of
// another type reads false, 0 or an empty text without converting.
class ListValueImpl : public CefListValue {
public:
    struct Item {
        int kind = 0;  // 0 none, 1 bool, 2 int, 3 text
        bool b = false;
        int i = 0;
        CefString s;
    };
    size_t GetSize() override { return items_.size(); }
    bool SetBool(size_t index, bool v) override {
        At(index) = Item{1, v, 0, {}};
        return true;
    }
    bool SetInt(size_t index, int v) override {
        At(index) = Item{2, false, v, {}};
        return true;
    }
    bool SetString(size_t index, const CefString& v) override {
        At(index) = Item{3, false, 0, v};
        return true;
    }
    // Getters test the index themselves instead of using At, so reading past the end does not
    // lengthen the list.
    bool GetBool(size_t index) override { return index < items_.size() && items_[index].kind == 1 && items_[index].b; }
    int GetInt(size_t index) override { return index < items_.size() && items_[index].kind == 2 ? items_[index].i : 0; }
    CefString GetString(size_t index) override {
        return index < items_.size() && items_[index].kind == 3 ? items_[index].s : CefString();
    }

private:
    Item& At(size_t index) {
        // Writing past the end grows the list and leaves the gap as items of kind 0: SetInt(2, 7)
        // on an empty list makes its size 3, with slots 0 and 1 unset. The returned reference
        // holds only until the next growth.
        if (index >= items_.size()) items_.resize(index + 1);
        return items_[index];
    }
    std::vector<Item> items_;
    IMPLEMENT_REFCOUNTING(ListValueImpl);
};

class ProcessMessageImpl : public CefProcessMessage {
public:
    // The argument list is made with the message and shared by every GetArgumentList call, so
    // callers fill in the message by writing to the list they get.
    explicit ProcessMessageImpl(const CefString& name) : name_(name), args_(CefListValue::Create()) {}
    CefString GetName() override { return name_; }
    CefRefPtr<CefListValue> GetArgumentList() override { return args_; }

private:
    CefString name_;
    CefRefPtr<CefListValue> args_;
    IMPLEMENT_REFCOUNTING(ProcessMessageImpl);
};

class CommandLineImpl : public CefCommandLine {
public:
    // Stored with an empty value, so HasSwitch finds it. Appending a name again overwrites its
    // entry, so this also drops a value given earlier.
    void AppendSwitch(const CefString& name) override { switches_[name] = CefString(); }
    void AppendSwitchWithValue(const CefString& name, const CefString& value) override { switches_[name] = value; }
    bool HasSwitch(const CefString& name) override { return switches_.count(name) != 0; }
    CefString GetSwitchValue(const CefString& name) override {
        // Uses find because operator[] would insert the missing name and make HasSwitch true from
        // then on. An absent switch and one without a value both read as empty.
        auto it = switches_.find(name);
        return it == switches_.end() ? CefString() : it->second;
    }

private:
    std::map<CefString, CefString> switches_;
    IMPLEMENT_REFCOUNTING(CommandLineImpl);
};

class CookieManagerImpl : public CefCookieManager {
public:
    void SetSupportedSchemes(const std::vector<CefString>& schemes, CefRefPtr<CefCompletionCallback> cb) override {
        {
            // The lock ends with this block, before the callback runs; a callback that asks for
            // the schemes would otherwise block on the mutex its own thread holds.
            std::lock_guard<std::mutex> g(m_);
            schemes_ = schemes;
        }
        // Runs on the calling thread before SetSupportedSchemes returns, when the new list is
        // already in place.
        if (cb) cb->OnComplete();
    }
    std::vector<CefString> GetSupportedSchemes() override {
        std::lock_guard<std::mutex> g(m_);
        return schemes_;
    }

private:
    std::mutex m_;
    std::vector<CefString> schemes_;
    IMPLEMENT_REFCOUNTING(CookieManagerImpl);
};

}  // namespace

CefRefPtr<CefDragData> CefDragData::Create() { return new DragDataImpl(); }
CefRefPtr<CefListValue> CefListValue::Create() { return new ListValueImpl(); }
CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) { return new ProcessMessageImpl(name); }
CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() { return new CommandLineImpl(); }

CefRefPtr<CefCookieManager> CefCookieManager::GetGlobalManager(CefRefPtr<CefCompletionCallback> callback) {
    // Made once, on first use, and never deleted, so the manager stays valid for code that still
    // runs while static objects are destroyed at exit.
    static CefRefPtr<CefCookieManager>* manager = new CefRefPtr<CefCookieManager>(new CookieManagerImpl());
    // Called on every request, not just the first, and before the caller has received the manager.
    if (callback) callback->OnComplete();
    return *manager;
}
