/*
 * Implements the part of the window base that passes text between native code and the page, and
 * answers where the frame stands among other windows. Page calls and script values go through
 * function pointers filled in from outside; the argument and return helpers fall back to direct V8
 * calls when theirs is missing. The stacking queries start from the frame handle, follow GetWindow
 * links and compare screen rectangles, skipping invisible and own windows. Without a frame or its
 * rectangle they report nothing found.
 */
#include "CommonWnd.h"

#include <cstdlib>
#include <cstring>

#include "WndShadow.h"
#include "globalization.h"

namespace {

// A walk along GetWindow links ends on a cycle or an absurd length.
constexpr int kMaxWalk = 100000;

// Strict comparisons: rectangles that merely share an edge do not overlap, so spans 0..100 and
// 100..200 give false.
bool Overlaps(const RECT& a, const RECT& b) {
    return a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
}

}  // namespace

CCommonWnd::CCommonWnd() = default;
CCommonWnd::~CCommonWnd() = default;

LRESULT CCommonWnd::MyWebProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (m_OldBrowserChildProc) return CallWindowProcW(m_OldBrowserChildProc, hwnd, msg, wParam, lParam);
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

int CCommonWnd::MyCallJsProc(const char* function, const char* argument) {
    // A set m_pViewgate2 decides the route alone: if its function is missing, the call is dropped
    // rather than sent through m_pfnCallJs.
    if (m_pViewgate2) {
        if (m_pfnCallV8Js) m_pfnCallV8Js(m_pViewgate2, function, argument, m_strJsEntry.c_str());
    } else if (m_pfnCallJs) {
        m_pfnCallJs(m_pCallJsHost, m_hCallJsWnd, function, argument, m_strJsEntry.c_str());
    }
    return 0;
}

bool CCommonWnd::HasCallHost() const {
    if (m_pViewgate2) return m_pfnCallV8Js != nullptr;
    return m_pCallJsHost && m_pfnCallJs;
}

char* CCommonWnd::GetNewString(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    // The copy must come from malloc because ReleaseCallJsMemory gives it to free; n + 1 takes the
    // terminating NUL along.
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, n + 1);
    return copy;
}

void CCommonWnd::ReleaseCallJsMemory(char* text) { std::free(text); }

void CCommonWnd::ReleaseQueuedCallJsMemory(HWND hwnd) {
    if (!hwnd) return;
    MSG msg;
    // Both filter bounds are the same message, so other messages for the window stay queued.
    while (PeekMessageW(&msg, hwnd, kMsgReleaseJsText, kMsgReleaseJsText, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {  // a pending quit comes whatever the filter
            // PM_REMOVE took the quit off the queue, so it is posted again for the thread's main
            // loop. Staying in this loop would fetch it over and over.
            PostQuitMessage(int(msg.wParam));
            break;
        }
        ReleaseCallJsMemory(reinterpret_cast<char*>(msg.lParam));
    }
}

void CCommonWnd::SetGlobalization(CGlobalization* globalization) { m_pGlobalization.store(globalization); }

const char* CCommonWnd::GetGlobalization() const {
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // stores a new one in between.
    CGlobalization* g = m_pGlobalization.load();
    return g ? g->GetLanguageCode() : nullptr;
}

std::string CCommonWnd::ArgString(CefRefPtr<CefV8Value> value) const {
    if (m_pfnGetJsArgString) return m_pfnGetJsArgString(nullptr, value);
    return value ? value->GetStringValue().ToString() : std::string();
}

int CCommonWnd::ArgNumber(CefRefPtr<CefV8Value> value) const {
    if (m_pfnGetJsArgNumber) return m_pfnGetJsArgNumber(nullptr, value, nullptr);
    return value ? value->GetIntValue() : 0;
}

CefRefPtr<CefV8Value> CCommonWnd::RetString(const char* text) const {
    if (m_pfnGetV8JsRetValueString) return m_pfnGetV8JsRetValueString(text);
    return text ? CefV8Value::CreateString(text) : nullptr;
}

// ------------------------------------------------------------ stacking
bool CCommonWnd::IsOwnWindow(HWND hwnd) const {
    if (!hwnd) return false;
    if (hwnd == m_hWnd || hwnd == m_hBrowserWnd) return true;
    // Our own drop shadow never hides or overlaps us in any useful sense.
    return m_pShadow && hwnd == m_pShadow->m_hWnd;
}

// Returns 1 only when one single window spans the whole frame, equal edges included; two windows
// that cover it jointly do not count. The frame's rectangle stays the measure while the search
// climbs from child to parent.
int CCommonWnd::IsCoveredByOtherWindow() {
    RECT me;
    if (!m_hWnd || !GetWindowRect(m_hWnd, &me)) return 0;
    HWND from = m_hWnd;
    for (int depth = 0; from && depth < kMaxWalk; ++depth) {
        int steps = 0;
        for (HWND h = GetWindow(from, GW_HWNDPREV); h && steps < kMaxWalk; h = GetWindow(h, GW_HWNDPREV), ++steps) {
            if (!IsWindowVisible(h) || IsOwnWindow(h)) continue;
            RECT r;
            if (!GetWindowRect(h, &r)) continue;
            if (r.left <= me.left && r.top <= me.top && r.right >= me.right && r.bottom >= me.bottom) return 1;
        }
        // A child can also be hidden by what lies above its parents.
        if (!(GetWindowLongW(from, GWL_STYLE) & WS_CHILD)) return 0;
        from = GetParent(from);
    }
    return 0;
}

namespace {

struct PrevSearch {
    HWND found = nullptr;
    HWND covering = nullptr;
};

// Goes on to the top instead of stopping at the first hit, so both results name the highest match
// in the stacking order. A covering window must reach strictly beyond inner on all four sides.
PrevSearch WalkAbove(const CCommonWnd& self, HWND start, const RECT& inner) {
    PrevSearch s;
    int steps = 0;
    for (HWND h = GetWindow(start, GW_HWNDPREV); h && steps < kMaxWalk; h = GetWindow(h, GW_HWNDPREV), ++steps) {
        if (!IsWindowVisible(h) || self.IsOwnWindow(h)) continue;
        RECT r;
        if (!GetWindowRect(h, &r)) continue;
        // Touching edges count as overlapping the inner rectangle.
        if (r.left <= inner.right && r.right >= inner.left && r.top <= inner.bottom && r.bottom >= inner.top) {
            s.found = h;
            if (r.left < inner.left && r.top < inner.top && r.right > inner.right && r.bottom > inner.bottom)
                s.covering = h;
        }
    }
    return s;
}

// Ignores slight overlaps at the border: a frame spanning 100..500 is tested as 115..485, so a
// neighbour ending at 114 is not counted, while one ending at 115 is.
RECT Inset(const RECT& r) { return RECT{r.left + 15, r.top + 15, r.right - 15, r.bottom - 15}; }

}  // namespace

// The covering argument is written only when such a window exists, so the caller must initialise
// it.
HWND CCommonWnd::GetPrevWndHWND(HWND& covering) {
    RECT me;
    if (!m_hWnd || !GetWindowRect(m_hWnd, &me)) return nullptr;
    HWND start = m_hWnd;
    HWND progman = nullptr;
    // A hidden frame has no useful place in the order, so the walk starts at the desktop's Progman
    // window, which is also the answer when nothing above it matches.
    if (!IsWindowVisible(m_hWnd)) {
        progman = FindWindowW(L"Progman", L"Program Manager");
        if (progman) start = progman;
    }
    PrevSearch s = WalkAbove(*this, start, Inset(me));
    if (s.covering) covering = s.covering;
    if (!s.found && progman) return progman;
    return s.found;
}

HWND CCommonWnd::GetPrevWndHWND() {
    RECT me;
    if (!m_hWnd || !GetWindowRect(m_hWnd, &me)) return nullptr;
    return WalkAbove(*this, m_hWnd, Inset(me)).found;
}

// Returns the nearest overlapping window below, using the full frame rectangle without the inset.
HWND CCommonWnd::GetBackWndHWND() {
    RECT me;
    if (!m_hWnd || !GetWindowRect(m_hWnd, &me)) return nullptr;
    int steps = 0;
    for (HWND h = GetWindow(m_hWnd, GW_HWNDNEXT); h && steps < kMaxWalk; h = GetWindow(h, GW_HWNDNEXT), ++steps) {
        if (!IsWindowVisible(h) || IsOwnWindow(h)) continue;
        RECT r;
        if (GetWindowRect(h, &r) && Overlaps(r, me)) return h;
    }
    return nullptr;
}

int CCommonWnd::HasWndInMyWindowRect(int direction) {
    RECT me;
    if (!m_hWnd || !GetWindowRect(m_hWnd, &me)) return 0;
    HWND prev = m_hWnd;
    int steps = 0;
    // The direction is a GetWindow command. Comparing with prev ends the walk for commands such as
    // GW_HWNDFIRST, which would keep returning the same window.
    for (HWND h = GetWindow(m_hWnd, UINT(direction)); h && h != prev && steps < kMaxWalk;
         prev = h, h = GetWindow(h, UINT(direction)), ++steps) {
        if (!IsWindowVisible(h) || IsOwnWindow(h)) continue;
        RECT r;
        if (GetWindowRect(h, &r) && Overlaps(r, me)) return 1;
    }
    return 0;
}

// ------------------------------------------------------------ thumbnail name
std::string MakeThumbnailName(const std::string& photoPath) {
    size_t slash = photoPath.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // Searching from the name's start keeps dots in folder names out of it: "/x.y/photo" becomes
    // "/x.y/photo_TN".
    size_t dot = photoPath.find('.', nameStart);
    std::string out = photoPath;
    if (dot == std::string::npos) return out + "_TN";
    return out.insert(dot, "_TN");
}
