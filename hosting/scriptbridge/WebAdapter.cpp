#include "WebAdapter.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

const char kLibraryName[] = "libviewgate2.so";
const char kLoaderName[] = "LoadViewgate2Obj";

std::wstring Wide(const std::string& s) { return CefString(s).ToWString(); }
std::string Narrow(const std::wstring& s) { return CefString(s).ToString(); }

// The program's file name without folder and extension: the error boxes' caption.
std::wstring Caption() {
    char buf[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return std::wstring();
    std::string path(buf, size_t(n));
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return Wide(name);
}

void ErrorBox(const std::wstring& text) { MessageBoxW(nullptr, text.c_str(), Caption().c_str(), MB_ICONERROR); }

bool IsIdentifier(const char* s) {
    if (!s || !*s) return false;
    for (const char* p = s; *p; ++p) {
        char c = *p;
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
        if (!letter && !(p != s && c >= '0' && c <= '9')) return false;
    }
    return true;
}

// Hands the text to the host's window to free. A host without a window
// has nobody to free it: a post to no window would go to this thread's
// queue, where no window procedure sees it.
bool PostRelease(Viewgate2* host, const char* text) {
    HWND window = host ? host->GetParentHwnd() : nullptr;
    return window && PostMessageW(window, kMsgReleaseJsText, 0, reinterpret_cast<LPARAM>(text));
}

}  // namespace

CWebAttr* CWebAdapter::CreateWebBrower2(HINSTANCE instance, const std::wstring& pagePath, HWND parent,
                                        const std::wstring& entryName) {
    CWebAttr* attr = new CWebAttr();
    attr->m_pViewgate2 = CreateViewgate2(instance, pagePath, entryName, parent, nullptr);
    return attr;
}

Viewgate2* CWebAdapter::CreateViewgate2(HINSTANCE instance, const std::wstring& pagePath,
                                        const std::wstring& entryName, HWND parent, HWND ref) {
    std::wstring folder = Viewgate2::GetProgramFolder();
    if (folder.empty()) {
        ErrorBox(L"::PathRemoveFileSpecW failed: " + Wide(std::strerror(ENOENT)));
        return nullptr;
    }
    // Creators pass page paths such as "\html\jy_about.html".
    std::wstring page = pagePath;
    for (auto& c : page)
        if (c == L'\\') c = L'/';
    if (!page.empty() && page[0] != L'/') page.insert(page.begin(), L'/');
    std::wstring url = folder + page;

    std::string library = Narrow(folder) + "/" + kLibraryName;
    if (library.size() >= PATH_MAX) {
        ErrorBox(L"::PathAppendW failed: " + Wide(std::strerror(ENAMETOOLONG)));
        return nullptr;
    }
    // Loaded once; a later load only adds to its count, and it is never freed.
    void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* err = dlerror();
        ErrorBox(L"::LoadLibraryW failed: \npath=" + Wide(library) + L"\n" + Wide(err ? err : ""));
        return nullptr;
    }
    dlerror();
    auto loader = reinterpret_cast<LoadViewgate2ObjFunc>(dlsym(module, kLoaderName));
    if (!loader) {
        const char* err = dlerror();
        ErrorBox(L"Failed to find dllLauncherEntryPoint function: " + Wide(err ? err : ""));
        return nullptr;
    }
    Viewgate2* host = nullptr;
    if (!loader(instance, parent, &host, ref, url, entryName)) return nullptr;
    return host;
}

void CWebAdapter::CallV8Js(Viewgate2* host, const char* function, const char* text, const char* dispatcher) {
    if (!host) return;
    CefRefPtr<CefFrame> frame = host->GetCefFrameObj();
    if (frame) {
        std::string name = function ? function : "";
        std::string arg = text ? text : "";
        if (dispatcher && std::strcmp(dispatcher, "setPersonInfo") == 0) {
            // This page takes no line feeds in its call; the text is queued
            // under the name the page will ask for.
            std::string stripped;
            for (char c : name)
                if (c != '\n') stripped.push_back(c);
            name.swap(stripped);
        }
        if (IsIdentifier(dispatcher)) {
            // A call without a text whose page takes it in the call itself
            // (the person card's) queues nothing: no page asks for it, and
            // every card shown would stay queued for the session.
            const bool inCall = dispatcher && std::strcmp(dispatcher, "setPersonInfo") == 0 && !text;
            if (!inCall) host->SetRetValuesMap(Wide(name), Wide(arg));
            std::string script = std::string(dispatcher) + "('" + JsStringLiteral(name) + "')";
            frame->ExecuteJavaScript(script, std::string(), 0);
        } else {
            SELF_TRACE(1, "CallV8Js: dispatcher name is not a script identifier");
        }
    }
    if (!PostRelease(host, text)) {
        // Nobody else will free it.
        SELF_TRACE(1, "CallV8Js: the page window is gone; its text is freed here");
        std::free(const_cast<char*>(text));
    }
}

void CWebAdapter::CallJs(void* host, void*, const char* function, const char* text, const char* dispatcher) {
    CallV8Js(static_cast<Viewgate2*>(host), function, text, dispatcher);
}

CefRefPtr<CefV8Value> CWebAdapter::GetJsValueString(void* host, SELF_TOOLKIT::CHeapText text) {
    CefRefPtr<CefV8Value> value = GetV8JsRetValueString(text.Get());
    // The window frees what it is handed; anything not handed on goes with
    // the owner at the end of this call.
    if (text && PostRelease(static_cast<Viewgate2*>(host), text.Get())) text.Release();
    return value;
}

CefRefPtr<CefV8Value> CWebAdapter::GetJsValueNumber(void*, int value) { return CefV8Value::CreateDouble(value); }

std::string CWebAdapter::GetJsArgString(void*, CefRefPtr<CefV8Value> value) { return GetV8JsArgString(value); }

int CWebAdapter::GetJsArgNumber(void*, CefRefPtr<CefV8Value> value, void*) { return GetV8JsArgInt(value); }

CefRefPtr<CefV8Value> CWebAdapter::GetV8JsRetValueString(const char* text) {
    if (!text) return nullptr;
    return CefV8Value::CreateString(text);
}

CefRefPtr<CefV8Value> CWebAdapter::GetV8JsRetValueNumber(double value) { return CefV8Value::CreateDouble(value); }

std::string CWebAdapter::GetV8JsArgString(CefRefPtr<CefV8Value> value) {
    return value ? value->GetStringValue().ToString() : std::string();
}

int CWebAdapter::GetV8JsArgInt(CefRefPtr<CefV8Value> value) { return value ? value->GetIntValue() : 0; }

void* CWebAdapter::CreateJsFuncObject(void*, const char*) { return nullptr; }

std::string CWebAdapter::JsStringLiteral(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\\': out += "\\\\"; continue;
            case '\'': out += "\\'"; continue;
            case '"': out += "\\\""; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '<': out += "\\x3C"; continue;  // never closes an enclosing script element
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            continue;
        }
        // U+2028 and U+2029 end a line inside script source.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        out.push_back(char(c));
    }
    return out;
}
