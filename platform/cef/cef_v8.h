// Script values, contexts and native function handlers of the facade. Values
// are plain objects; the page engine uses them on its renderer thread.
#pragma once

#include <vector>

#include "cef_base.h"

class CefBrowser;
class CefFrame;
class CefV8Value;
class CefV8Handler;

typedef std::vector<CefRefPtr<CefV8Value>> CefV8ValueList;

enum cef_v8_propertyattribute_t {
    V8_PROPERTY_ATTRIBUTE_NONE = 0,
    V8_PROPERTY_ATTRIBUTE_READONLY = 1 << 0,
    V8_PROPERTY_ATTRIBUTE_DONTENUM = 1 << 1,
    V8_PROPERTY_ATTRIBUTE_DONTDELETE = 1 << 2,
};

// A native function's body: called on the renderer thread when the page calls
// the function. Answer true when the call was handled.
class CefV8Handler : public virtual CefBaseRefCounted {
public:
    virtual bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                         const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                         CefString& exception) = 0;
};

class CefV8Value : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefV8Value> CreateUndefined();
    static CefRefPtr<CefV8Value> CreateNull();
    static CefRefPtr<CefV8Value> CreateBool(bool value);
    static CefRefPtr<CefV8Value> CreateInt(int32_t value);
    static CefRefPtr<CefV8Value> CreateUInt(uint32_t value);
    static CefRefPtr<CefV8Value> CreateDouble(double value);
    static CefRefPtr<CefV8Value> CreateString(const CefString& value);
    static CefRefPtr<CefV8Value> CreateObject();
    static CefRefPtr<CefV8Value> CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler);

    virtual bool IsValid() = 0;
    virtual bool IsUndefined() = 0;
    virtual bool IsNull() = 0;
    virtual bool IsBool() = 0;
    virtual bool IsInt() = 0;
    virtual bool IsUInt() = 0;
    virtual bool IsDouble() = 0;
    virtual bool IsString() = 0;
    virtual bool IsObject() = 0;
    virtual bool IsFunction() = 0;
    virtual bool IsSame(CefRefPtr<CefV8Value> that) = 0;

    // Values of another type read as false, 0 or an empty text; a double
    // reads as an integer truncated toward zero, an integer as a double.
    virtual bool GetBoolValue() = 0;
    virtual int32_t GetIntValue() = 0;
    virtual uint32_t GetUIntValue() = 0;
    virtual double GetDoubleValue() = 0;
    virtual CefString GetStringValue() = 0;

    // Objects (functions are objects too).
    virtual bool HasValue(const CefString& key) = 0;
    virtual CefRefPtr<CefV8Value> GetValue(const CefString& key) = 0;
    virtual bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value,
                          cef_v8_propertyattribute_t attribute) = 0;
    virtual bool DeleteValue(const CefString& key) = 0;
    virtual bool GetKeys(std::vector<CefString>& keys) = 0;

    // Functions.
    virtual CefString GetFunctionName() = 0;
    virtual CefRefPtr<CefV8Handler> GetFunctionHandler() = 0;
    // Runs a native function; an empty reference when it is not one. An
    // exception text set by the handler is kept for GetException.
    virtual CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                                  const CefV8ValueList& arguments) = 0;
    virtual bool HasException() = 0;
    virtual CefString GetException() = 0;
};

// The script context of one loaded frame.
class CefV8Context : public virtual CefBaseRefCounted {
public:
    // The context whose code runs now on the calling thread (empty outside).
    static CefRefPtr<CefV8Context> GetCurrentContext();
    static CefRefPtr<CefV8Context> GetEnteredContext();
    static bool InContext();

    virtual bool IsValid() = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    virtual CefRefPtr<CefFrame> GetFrame() = 0;
    virtual CefRefPtr<CefV8Value> GetGlobal() = 0;
    virtual bool Enter() = 0;
    virtual bool Exit() = 0;
    virtual bool IsSame(CefRefPtr<CefV8Context> that) = 0;
};
