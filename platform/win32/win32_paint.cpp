// Invalidation and WM_PAINT, the windows the model screen shows, cursors
// loaded from files, and the child "button" control.
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "win32_internal.h"
#include "win32_screen.h"

using namespace vw32;

namespace {

// Keeps one update rectangle per window in the shared State and lists the windows that have one in
// s.updating. Invalidation grows the rectangle and wakes the owning thread, PaintPendingLocked
// finds the next window due for WM_PAINT, and validating or taking the rectangle ends the cycle.
// hasUpdate and the entry in s.updating change together, under the state lock. The same State
// gives the bottom-to-top window list for the screen. The button class keeps its pressed state in
// a window property, and cursor handles have a lock of their own.
bool EmptyRect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT Intersect(const RECT& a, const RECT& b) {
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

// The bounding box, so the gap between the two is covered as well. Both must be non-empty, since
// an empty one would still stretch the result.
RECT Union(const RECT& a, const RECT& b) {
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

// Walks up the parents until the lookup finds none; one hidden ancestor hides the window.
bool VisibleLocked(State& s, Window* w) {
    for (; w; w = FindLocked(s, w->parent))
        if (!(w->style & WS_VISIBLE)) return false;
    return true;
}

// The caller holds the state lock. A window whose thread has no queue wakes nobody.
void WakeOwnerLocked(State& s, const Window& w) {
    auto it = s.queues.find(w.threadId);
    if (it != s.queues.end()) Wake(*it->second);
}

struct CursorFiles {
    std::mutex mu;
    std::vector<std::wstring> loaded;
    uintptr_t next = 0x28000;
};
CursorFiles& C() {
    // Allocated once and not freed, so it stays usable while other statics are destroyed at exit.
    static CursorFiles* c = new CursorFiles();
    return *c;
}

// The child push button: a press and a release inside it send WM_COMMAND
// (id, BN_CLICKED) to the parent, as does BM_CLICK.
constexpr wchar_t kPressedProp[] = L"vantro.button.pressed";

void Clicked(HWND hwnd) {
    HWND parent = GetParent(hwnd);
    if (!parent) return;
    auto id = LONG_PTR(GetWindowLongPtrW(hwnd, GWLP_ID));
    // WORD keeps the low 16 bits of the id, as the high half of wParam carries the notification
    // code: id 0x10005 arrives as 5.
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(WORD(id), BN_CLICKED), LPARAM(hwnd));
}

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_LBUTTONDOWN:
            // The value is just a non-null mark; the release tests for it.
            SetPropW(hwnd, kPressedProp, HANDLE(1));
            // With the capture held, a release outside the button still arrives here and clears
            // the mark.
            SetCapture(hwnd);
            return 0;
        case WM_LBUTTONUP: {
            // Reads and clears the mark in one step, so a release without a press before it does
            // not click.
            bool pressed = RemovePropW(hwnd, kPressedProp) != nullptr;
            if (GetCapture() == hwnd) ReleaseCapture();
            RECT rc;
            GetClientRect(hwnd, &rc);
            int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
            // Right and bottom edges are outside: in a button 80 wide, x = 79 clicks and x = 80
            // does not. The coordinates are signed, so a captured release left of or above the
            // button fails too.
            if (pressed && x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom) Clicked(hwnd);
            return 0;
        }
        case BM_CLICK:
            Clicked(hwnd);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

namespace vw32 {

void EnsureSystemClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ButtonProc;
        wc.lpszClassName = L"Button";
        RegisterClassExW(&wc);
    });
}

// The caller holds the lock. The update stays in place, so the same window is reported again until
// something validates it.
bool PaintPendingLocked(State& s, DWORD tid, HWND filter, UINT mn, UINT mx, HWND* out) {
    // Two zeros mean no message filter; otherwise WM_PAINT must lie within mn..mx.
    if ((mn || mx) && (WM_PAINT < mn || WM_PAINT > mx)) return false;
    for (HWND h : s.updating) {
        Window* w = FindLocked(s, h);
        if (!w || w->threadId != tid || !w->hasUpdate || w->foreign || w->destroying) continue;
        if (filter && filter != h && !IsChildLocked(s, filter, h)) continue;
        // A hidden window keeps its update and becomes due once it is shown.
        if (!VisibleLocked(s, w)) continue;
        *out = h;
        return true;
    }
    return false;
}

}  // namespace vw32

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    (void)erase;  // backgrounds are the window's own to paint
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Client coordinates start at (0, 0) and span the full window size, so there is no separate
    // frame area.
    RECT client{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    RECT r = rect ? Intersect(*rect, client) : client;
    // Nothing inside the client area changed: success, without waking the owner.
    if (EmptyRect(r)) return TRUE;
    // Two small areas merge into one: 0..10 and 40..50 become 0..50.
    w->update = w->hasUpdate ? Union(w->update, r) : r;
    w->hasUpdate = true;
    s.updating.insert(hwnd);
    WakeOwnerLocked(s, *w);
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    if (!w) return FALSE;
    // One rectangle per window: validating part of it keeps all of it.
    if (!rect || (rect->left <= w->update.left && rect->top <= w->update.top && rect->right >= w->update.right &&
                  rect->bottom >= w->update.bottom)) {
        w->hasUpdate = false;
        s.updating.erase(hwnd);
    }
    return TRUE;
}

// Reads the rectangle without validating; Win32TakeUpdateRect is the call that also clears it.
BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase) {
    (void)erase;
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    if (!w || !w->hasUpdate) {
        if (rect) *rect = RECT{0, 0, 0, 0};
        return FALSE;
    }
    if (rect) *rect = w->update;
    return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
    bool paint;
    {
        State& s = S();
        Lock lk(s.mu);
        Window* w = FindLocked(s, hwnd);
        if (!w) return FALSE;
        paint = w->hasUpdate && VisibleLocked(s, w);
    }
    // Sent after the lock is released, straight to the window procedure instead of waiting for the
    // message loop.
    if (paint) SendMessageW(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

HCURSOR LoadCursorFromFileW(LPCWSTR path) {
    if (!path || !*path) return nullptr;
    struct stat st {};
    std::wstring w(path);
    std::string narrow;
    for (wchar_t c : w) {
        // Paths are UTF-8 on disk.
        uint32_t v = uint32_t(c);
        if (v < 0x80) {
            narrow.push_back(char(v));
        } else if (v < 0x800) {
            // Two-byte form: 0xE9 becomes C3 A9.
            narrow.push_back(char(0xC0 | (v >> 6)));
            narrow.push_back(char(0x80 | (v & 0x3F)));
        } else if (v < 0x10000) {
            // Three-byte form: 0x20AC becomes E2 82 AC.
            narrow.push_back(char(0xE0 | (v >> 12)));
            narrow.push_back(char(0x80 | ((v >> 6) & 0x3F)));
            narrow.push_back(char(0x80 | (v & 0x3F)));
        } else {
            narrow.push_back(char(0xF0 | (v >> 18)));
            narrow.push_back(char(0x80 | ((v >> 12) & 0x3F)));
            narrow.push_back(char(0x80 | ((v >> 6) & 0x3F)));
            narrow.push_back(char(0x80 | (v & 0x3F)));
        }
    }
    CursorFiles& c = C();
    std::lock_guard<std::mutex> g(c.mu);
    // Noted before the file is checked, so failed loads show up in TakeCursorFiles too.
    c.loaded.push_back(w);
    if (::stat(narrow.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // A new handle per successful call, even for the same path; the contents are not read.
    c.next += 4;
    return reinterpret_cast<HCURSOR>(c.next);
}

extern "C" int Win32TakeUpdateRect(HWND hwnd, RECT* rc) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    if (!w) return 0;
    bool had = w->hasUpdate;
    if (rc) *rc = had ? w->update : RECT{0, 0, 0, 0};
    w->hasUpdate = false;
    s.updating.erase(hwnd);
    return had ? 1 : 0;
}

std::vector<Win32ScreenWindow> Win32VisibleWindows() {
    State& s = S();
    Lock lk(s.mu);
    std::vector<Win32ScreenWindow> out;
    RECT screen{0, 0, s.screenWidth, s.screenHeight};
    std::function<void(HWND, const RECT&)> add = [&](HWND h, const RECT& clip) {
        Window* w = FindLocked(s, h);
        // Returning here also leaves out the children of a hidden or message-only window.
        if (!w || !(w->style & WS_VISIBLE) || w->messageOnly) return;
        Win32ScreenWindow e;
        e.hwnd = h;
        e.rect = ScreenRectLocked(s, *w);
        e.clip = Intersect(e.rect, clip);
        e.exStyle = w->exStyle;
        e.background = w->cls ? w->cls->background : nullptr;
        out.push_back(e);
        // The window itself is already listed with its empty clip; its children could show
        // nothing, so they are skipped.
        if (EmptyRect(e.clip)) return;
        // Children are kept top first; paint from the bottom up.
        std::vector<HWND> kids = w->children;
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) add(*it, e.clip);
    };
    // The stack is kept top first, so walking it backwards lists the bottom window first.
    std::vector<HWND> order = s.zorder;
    for (auto it = order.rbegin(); it != order.rend(); ++it) add(*it, screen);
    return out;
}

namespace Win32Model {

std::vector<std::wstring> TakeCursorFiles() {
    CursorFiles& c = C();
    std::lock_guard<std::mutex> g(c.mu);
    std::vector<std::wstring> out;
    out.swap(c.loaded);
    return out;
}

}  // namespace Win32Model
