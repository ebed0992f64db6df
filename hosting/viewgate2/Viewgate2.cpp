/*
 * Holds the host side of a page window and the process-wide tables that other threads consult
 * about it. A host passes browser work to its handler and queues texts per key under its own lock;
 * the static registries share a separate lock and are filled by the handler once a browser exists.
 * The last part decides from an address whether a page is the program's own, by decoding it,
 * resolving it and comparing it with the program folder. LoadViewgate2Obj ties host and browser
 * creation together.
 */
#include "Viewgate2.h"

#include <unistd.h>

#include <climits>
#include <mutex>
#include <utility>
#include <vector>

std::map<int, HWND> Viewgate2::mapParents;
std::map<HWND, HWND> Viewgate2::mapBrowsers;
std::map<HWND, std::wstring> Viewgate2::mapJsCallCppFuncNames;

namespace {

// Built on first use, so it is ready even for calls made during static initialisation. One lock
// serves all three maps.
SELF_TOOLKIT::CLockObj& RegistryLock() {
    static SELF_TOOLKIT::CLockObj lock;
    return lock;
}

std::mutex& FolderLock() {
    static std::mutex m;
    return m;
}
// Hands out a reference, so hold FolderLock for as long as it is used.
std::wstring& FolderOverride() {
    static std::wstring folder;
    return folder;
}

std::wstring ExecutableFolder() {
    char buf[PATH_MAX + 1];
    // readlink adds no terminating NUL; only the returned length marks the end.
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return std::wstring();
    std::string path(buf, size_t(n));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::wstring();
    // "/opt/app/hub" gives "/opt/app", while "/hub" gives "/" instead of an empty text.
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
    // The task was made from a copy, so fn is still usable here when the post is refused.
    if (!CefPostTask(TID_UI, task)) fn();
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character IsHex accepts. The 0x20 bit folds case: 'F' becomes 'f', giving 5 + 10 = 15.
int HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(const std::string& s) {
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        size_t len;
        char32_t c;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            c = b & 0x07;
        } else {
            // A continuation byte with no lead byte, or a byte of 0xF8 and above.
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            // Each following byte adds six bits: C3 A9 gives 3 * 64 + 0x29 = 0xE9.
            c = (c << 6) | (t & 0x3F);
        }
        // Smallest value allowed for each length. C0 AF decodes to 0x2F, below 0x80, so this
        // second spelling of "/" is refused.
        static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// The path of a file address with its escapes decoded. An escaped "/"
// would join or split names behind the check's back, a NUL ends a path
// early: both are refused, as are broken escapes and text that is not
// UTF-8.
bool DecodeFilePath(const std::string& raw, std::string* out) {
    // Built aside so that *out stays untouched on failure.
    std::string path;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            path += raw[i];
            continue;
        }
        if (i + 2 >= raw.size() || !IsHex(raw[i + 1]) || !IsHex(raw[i + 2])) return false;
        // Decoding happens once: "%252e" becomes "%2e" and stays that way, because the scan moves
        // on past the decoded character.
        char c = char(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
        if (c == '/' || c == '\0') return false;
        path += c;
        i += 2;
    }
    // Checked after decoding, since several escapes may together form one character.
    if (!IsUtf8(path)) return false;
    *out = std::move(path);
    return true;
}

// "." and empty names go, ".." takes the name before it back (never above
// the root), as a browser resolves an address.
std::string NormalisePath(const std::string& path) {
    std::vector<std::string> names;
    size_t start = 0;
    // With <=, a path ending in "/" still gets a last, empty name. For example "/a/./b/../c"
    // collects a, b, drops b, adds c and returns "/a/c".
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (name == "..") {
            if (!names.empty()) names.pop_back();
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string out;
    for (auto& n : names) out += "/" + n;
    return out.empty() ? "/" : out;
}

}  // namespace

Viewgate2::Viewgate2(HINSTANCE instance, const std::wstring& url)
    : m_handler(new CCefHandler(url)), m_instance(instance) {}

// Drops this host's reference to the handler but closes no browser; that takes CloseAllBrowsers.
Viewgate2::~Viewgate2() = default;

long Viewgate2::CreateBrowser(HWND parent, RECT& rect, const std::wstring& entryName, HWND&) {
    m_parent = parent;
    m_handler->SetJsCallCppFuncName(entryName);
    m_handler->CreateChildBrowser(parent, rect);
    // Says nothing about success, as the browser is made later.
    return 0;
}

void Viewgate2::CloseAllBrowsers() { m_handler->CloseAllBrowsers(true); }

CefRefPtr<CefFrame> Viewgate2::GetCefFrameObj() { return m_handler->GetMainFrame(); }

// Null until the handler has its main browser, so callers must expect that just after creation.
HWND Viewgate2::GetBrowserHwnd() {
    CefRefPtr<CefBrowser> b = m_handler->GetMainBrowser();
    if (!b || !b->GetHost()) return nullptr;
    return b->GetHost()->GetWindowHandle();
}

HWND Viewgate2::GetParentHwnd() { return m_parent; }

// Borrowed pointer: the host keeps its reference, and the caller must not delete it.
CCefHandler* Viewgate2::GetCefHandle() { return m_handler.get(); }

void Viewgate2::SetRetValuesMap(const std::wstring& key, const std::wstring& value) {
    SELF_TOOLKIT::CMyAutoLock lock(&m_lock);
    if (key.empty()) return;
    m_retValues[key].push_back(value);
}

// An empty result means no key, nothing queued, or a queued empty text; the caller cannot tell
// them apart.
std::wstring Viewgate2::GetRetValue(const std::wstring& key) {
    SELF_TOOLKIT::CMyAutoLock lock(&m_lock);
    std::wstring result;
    if (key.empty()) return result;
    auto it = m_retValues.find(key);
    if (it == m_retValues.end()) return result;
    if (!it->second.empty()) {
        result = std::move(it->second.front());  // no copy of a long text
        it->second.pop_front();
    }
    // Used-up keys are removed so the map does not grow. After "a" and "b" are queued, the second
    // call returns "b" and erases the key.
    if (it->second.empty()) m_retValues.erase(it);
    return result;
}

size_t Viewgate2::GetRetValuesCount() {
    SELF_TOOLKIT::CMyAutoLock lock(&m_lock);
    size_t n = 0;
    for (const auto& entry : m_retValues) n += entry.second.size();
    return n;
}

void Viewgate2::SetHotKeys() {
    // The task holds the handler, not this host, which may be gone by the time it runs.
    CefRefPtr<CCefHandler> h = m_handler;
    OnUiThread([h] { h->StartHotKeyReporting(); });
}

void Viewgate2::UnSetHotKeys() {
    CefRefPtr<CCefHandler> h = m_handler;
    OnUiThread([h] { h->StopHotKeyReporting(); });
}

// ------------------------------------------------------------ registries
void Viewgate2::SetParentHwndMap(int browserId, HWND parent) {
    // Each registry call locks on its own, so between two of the handler's calls a reader may find
    // the parent but still get an empty entry name.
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
        // The copy for the caller is made before the lock is released.
        if (!FolderOverride().empty()) return FolderOverride();
    }
    return ExecutableFolder();
}

void Viewgate2::SetProgramFolder(const std::wstring& folder) {
    // Trailing slashes go, but a lone "/" stays: "/opt/app//" becomes "/opt/app".
    std::wstring f = folder;
    while (f.size() > 1 && f.back() == L'/') f.pop_back();
    std::lock_guard<std::mutex> g(FolderLock());
    FolderOverride() = f;
}

bool Viewgate2::IsProgramPageUrl(const std::wstring& url) {
    std::string folder = CefString(GetProgramFolder()).ToString();
    // With no known absolute folder, no address counts as a program page.
    if (folder.empty() || folder[0] != '/') return false;
    std::string u = CefString(url).ToString();
    // Only local files: "file://" with an empty host.
    static const char kScheme[] = "file://";
    if (u.compare(0, sizeof(kScheme) - 1, kScheme) != 0) return false;
    std::string raw = u.substr(sizeof(kScheme) - 1);
    // Cut before decoding, so an escaped "?" or "#" stays part of the file name.
    size_t end = raw.find_first_of("?#");
    if (end != std::string::npos) raw.resize(end);
    if (raw.empty() || raw[0] != '/' || raw.back() == '/') return false;
    if (raw.find('\\') != std::string::npos) return false;
    std::string path;
    if (!DecodeFilePath(raw, &path)) return false;
    std::string own = NormalisePath(folder);
    std::string page = NormalisePath(path);
    // The closing slash keeps "/opt/app/html2/x" out. Resolving first makes
    // "/opt/app/html/../x.html" into "/opt/app/x.html", which fails too.
    std::string html = (own == "/" ? std::string() : own) + "/html/";
    return page.size() > html.size() && page.compare(0, html.size(), html) == 0;
}

// ------------------------------------------------------------ loader
extern "C" int LoadViewgate2Obj(HINSTANCE instance, HWND parent, Viewgate2** out, HWND ref,
                                const std::wstring& url, const std::wstring& entryName) {
    if (!out) return 0;
    Viewgate2* host = new (std::nothrow) Viewgate2(instance, url);
    if (!host) return 0;
    // Zeroed, so the browser starts with an empty area if the client size cannot be read.
    RECT rc{};
    GetClientRect(parent, &rc);
    host->CreateBrowser(parent, rc, entryName, ref);
    *out = host;
    // Reports the host only: GetBrowserHwnd may still give null at this point.
    return 1;
}
