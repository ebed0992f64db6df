#include "Viewgate2.h"

#include <unistd.h>

#include <climits>
#include <mutex>

std::map<int, HWND> Viewgate2::mapParents;
std::map<HWND, HWND> Viewgate2::mapBrowsers;
std::map<HWND, std::wstring> Viewgate2::mapJsCallCppFuncNames;

namespace {

SELF_TOOLKIT::CLockObj& RegistryLock() {
    static SELF_TOOLKIT::CLockObj lock;
    return lock;
}

std::mutex& FolderLock() {
    static std::mutex m;
    return m;
}
std::wstring& FolderOverride() {
    static std::wstring folder;
    return folder;
}

std::wstring ExecutableFolder() {
    char buf[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return std::wstring();
    std::string path(buf, size_t(n));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::wstring();
    return CefString(path.substr(0, slash == 0 ? 1 : slash)).ToWString();
}

// Runs fn on the UI thread: at once when already there or when the browser
// framework is not running (then no key events can race with it).
void OnUiThread(std::function<void()> fn) {
    if (CefCurrentlyOn(TID_UI)) {
        fn();
        return;
    }
    auto task = CefCreateClosureTask(fn);
    if (!CefPostTask(TID_UI, task)) fn();
}

}  // namespace

Viewgate2::Viewgate2(HINSTANCE instance, const std::wstring& url)
    : m_handler(new CCefHandler(url)), m_instance(instance) {}

Viewgate2::~Viewgate2() = default;

long Viewgate2::CreateBrowser(HWND parent, RECT& rect, const std::wstring& entryName, HWND&) {
    m_parent = parent;
    m_handler->SetJsCallCppFuncName(entryName);
    m_handler->CreateChildBrowser(parent, rect);
    return 0;
}

void Viewgate2::CloseAllBrowsers() { m_handler->CloseAllBrowsers(true); }

CefRefPtr<CefFrame> Viewgate2::GetCefFrameObj() { return m_handler->GetMainFrame(); }

HWND Viewgate2::GetBrowserHwnd() {
    CefRefPtr<CefBrowser> b = m_handler->GetMainBrowser();
    if (!b || !b->GetHost()) return nullptr;
    return b->GetHost()->GetWindowHandle();
}

HWND Viewgate2::GetParentHwnd() { return m_parent; }

CCefHandler* Viewgate2::GetCefHandle() { return m_handler.get(); }

void Viewgate2::SetRetValuesMap(const std::wstring& key, const std::wstring& value) {
    SELF_TOOLKIT::CMyAutoLock lock(&m_lock);
    if (key.empty()) return;
    m_retValues[key].push_back(value);
}

std::wstring Viewgate2::GetRetValue(const std::wstring& key) {
    SELF_TOOLKIT::CMyAutoLock lock(&m_lock);
    std::wstring result;
    if (key.empty()) return result;
    auto it = m_retValues.find(key);
    if (it == m_retValues.end()) return result;
    if (!it->second.empty()) {
        result = it->second.front();
        it->second.pop_front();
    }
    if (it->second.empty()) m_retValues.erase(it);
    return result;
}

void Viewgate2::SetHotKeys() {
    CefRefPtr<CCefHandler> h = m_handler;
    OnUiThread([h] { h->StartHotKeyReporting(); });
}

void Viewgate2::UnSetHotKeys() {
    CefRefPtr<CCefHandler> h = m_handler;
    OnUiThread([h] { h->StopHotKeyReporting(); });
}

// ------------------------------------------------------------ registries
void Viewgate2::SetParentHwndMap(int browserId, HWND parent) {
    SELF_TOOLKIT::CMyAutoLock lock(&RegistryLock());
    mapParents[browserId] = parent;
}

HWND Viewgate2::GetParentHwndByBrowserId(int browserId) {
    SELF_TOOLKIT::CMyAutoLock lock(&RegistryLock());
    auto it = mapParents.find(browserId);
    return it == mapParents.end() ? nullptr : it->second;
}

void Viewgate2::SetBrowserHwndMap(HWND parent, HWND browserWnd) {
    SELF_TOOLKIT::CMyAutoLock lock(&RegistryLock());
    mapBrowsers[parent] = browserWnd;
}

HWND Viewgate2::GetBrowserHwndByBrowserId(HWND parent) {
    SELF_TOOLKIT::CMyAutoLock lock(&RegistryLock());
    auto it = mapBrowsers.find(parent);
    return it == mapBrowsers.end() ? nullptr : it->second;
}

void Viewgate2::SetJsCallCppFuncNameMap(HWND parent, const std::wstring& name) {
    SELF_TOOLKIT::CMyAutoLock lock(&RegistryLock());
    mapJsCallCppFuncNames[parent] = name;
}

std::wstring Viewgate2::GetJsCallCppFuncNameByHwnd(HWND parent) {
    SELF_TOOLKIT::CMyAutoLock lock(&RegistryLock());
    auto it = mapJsCallCppFuncNames.find(parent);
    return it == mapJsCallCppFuncNames.end() ? std::wstring() : it->second;
}

// ------------------------------------------------------------ program folder
std::wstring Viewgate2::GetProgramFolder() {
    {
        std::lock_guard<std::mutex> g(FolderLock());
        if (!FolderOverride().empty()) return FolderOverride();
    }
    return ExecutableFolder();
}

void Viewgate2::SetProgramFolder(const std::wstring& folder) {
    std::wstring f = folder;
    while (f.size() > 1 && f.back() == L'/') f.pop_back();
    std::lock_guard<std::mutex> g(FolderLock());
    FolderOverride() = f;
}

bool Viewgate2::IsProgramPageUrl(const std::wstring& url) {
    std::wstring folder = GetProgramFolder();
    if (folder.empty() || folder[0] != L'/') return false;
    std::wstring prefix = L"file://" + (folder == L"/" ? std::wstring() : folder) + L"/html/";
    if (url.compare(0, prefix.size(), prefix) != 0) return false;
    std::wstring rest = url.substr(prefix.size());
    size_t end = rest.find_first_of(L"?#");
    if (end != std::wstring::npos) rest.resize(end);
    if (rest.empty()) return false;
    // No way out of the folder: no escapes, back slashes or dot segments.
    if (rest.find_first_of(L"%\\") != std::wstring::npos) return false;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t slash = rest.find(L'/', start);
        std::wstring seg = rest.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start);
        if (seg.empty() || seg == L"." || seg == L"..") return false;
        if (slash == std::wstring::npos) break;
        start = slash + 1;
    }
    return true;
}

// ------------------------------------------------------------ loader
extern "C" int LoadViewgate2Obj(HINSTANCE instance, HWND parent, Viewgate2** out, HWND ref,
                                const std::wstring& url, const std::wstring& entryName) {
    if (!out) return 0;
    Viewgate2* host = new (std::nothrow) Viewgate2(instance, url);
    if (!host) return 0;
    RECT rc{};
    GetClientRect(parent, &rc);
    host->CreateBrowser(parent, rc, entryName, ref);
    *out = host;
    return 1;
}
