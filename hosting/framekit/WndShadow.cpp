/*
 * Draws a window's soft shadow and keeps it in step with that window. Initialize must succeed
 * first: it binds the system calls and registers the popup's class. Create then makes the popup,
 * records it under the parent's handle and routes the parent's messages through ParentProc, which
 * moves, redraws or hides the shadow. Each redraw runs through Update: region to row spans, spans
 * to pixels, pixels to a bitmap, bitmap to the layered window. The bindings and the table of
 * shadows are shared by the whole process behind one mutex.
 */
#include "WndShadow.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "imaging.h"

namespace {

const wchar_t kShadowClass[] = L"QuorelShadowWnd";

// The window system's answer (a real desktop composes while a compositing
// manager runs; without one a shadow's alpha would show as black).
BOOL DesktopComposes() {
    BOOL on = FALSE;
    return DwmIsCompositionEnabled(&on) == S_OK && on;
}

// Process-wide state, guarded by m. The mutex is not recursive, so Bound, EntryOf and
// CompositionOn, which lock it themselves, must not be called while it is held.
struct Platform {
    std::mutex m;
    bool overridden = false;
    ShadowPlatform chosen{};
    ShadowPlatform bound{};  // what the first CreateShadowWnd bound
    bool classRegistered = false;
    // parent -> its shadow (null once the object is gone) and the procedure
    // the parent had before; an entry leaves with its parent.
    struct Entry {
        CWndShadow* shadow = nullptr;
        WNDPROC original = nullptr;
    };
    std::map<HWND, Entry> shadows;
};

Platform& P() {
    // Never freed, so a shadow destroyed or a message handled during program exit still finds the
    // mutex and the table.
    static Platform* p = new Platform();
    return *p;
}

ShadowPlatform Bound() {
    std::lock_guard<std::mutex> g(P().m);
    return P().bound;
}

// Returns a copy, so the lock is released before any window procedure runs; those can re-enter
// this code. An unknown window gives an empty entry and is not added to the table.
Platform::Entry EntryOf(HWND parent) {
    std::lock_guard<std::mutex> g(P().m);
    auto it = P().shadows.find(parent);
    return it == P().shadows.end() ? Platform::Entry{} : it->second;
}

bool CompositionOn() {
    ShadowPlatform b = Bound();
    return b.isCompositionEnabled && b.isCompositionEnabled();
}

}  // namespace

void SetShadowPlatformForTest(const ShadowPlatform& platform) {
    std::lock_guard<std::mutex> g(P().m);
    P().overridden = true;
    P().chosen = platform;
    // Emptying the binding makes the next Initialize bind again, since it takes a non-null
    // updateLayeredWindow as already done.
    P().bound = ShadowPlatform{};
}

void RestoreShadowPlatform() {
    std::lock_guard<std::mutex> g(P().m);
    P().overridden = false;
    P().bound = ShadowPlatform{};
}

// ------------------------------------------------------------ the picture
std::vector<ShadowSpan> ShadowSpansOfRegion(HRGN region, int width, int height) {
    std::vector<ShadowSpan> spans;
    if (width <= 0 || height <= 0) return spans;
    spans.reserve(size_t(height));
    for (int y = 0; y < height; ++y) {
        if (!region) {
            spans.push_back({0, width});
            continue;
        }
        // Scans inwards from both ends, so gaps inside a row count as shape: with width 10 and
        // columns 2-4 and 7-8 in the region, the span is [2, 9).
        int start = 0;
        while (start < width && !PtInRegion(region, start, y)) ++start;
        if (start == width) {
            spans.push_back({width, 0});
            continue;
        }
        int last = width - 1;
        while (last > start && !PtInRegion(region, last, y)) --last;
        spans.push_back({start, last + 1});
    }
    return spans;
}

// Works in four steps: place the window's spans in the larger picture, shrink them when the blur
// is wider than the reach, stamp a round kernel along the outline, then fill the core and clear
// the hole. For a 100 x 50 rectangle with size 5 and sharpness 7 the picture is 110 x 60; two
// passes shrink columns [5, 105) to [7, 103), and the kernel of radius 7 then reaches exactly
// columns 0 to 109.
std::vector<uint32_t> BuildShadowImage(int W, int H, const std::vector<ShadowSpan>& O, const ShadowParams& p) {
    const int s = p.size, k = p.sharpness, d = p.darkness, ox = p.xOffset, oy = p.yOffset;
    const int SW = W + 2 * s, SH = H + 2 * s;
    if (W <= 0 || H <= 0 || SW <= 0 || SH <= 0 || O.size() < size_t(H)) return {};
    std::vector<uint32_t> img(size_t(SW) * size_t(SH), 0);

    const uint32_t red = GetRValue(p.color), green = GetGValue(p.color), blue = GetBValue(p.color);
    auto pixel = [&](uint32_t a) -> uint32_t {
        // Layered windows take colours already multiplied by alpha: red 200 at alpha 30 is stored
        // as 200 * 30 / 255 = 23.
        return (a << 24) | ((red * a / 255) << 16) | ((green * a / 255) << 8) | (blue * a / 255);
    };
    const uint32_t core = pixel(uint32_t(d));
    const int K = std::max(s, k);
    // Radius of the kernel's solid middle. With size 10 and sharpness 4, K is 10 and C is 6: full
    // darkness below distance 6, fading out to 10.
    const int C = s > k ? s - k : 0;

    // Shadow spans, then eroded by one column and row per pass.
    const int N = std::max(H, SH);
    const ShadowSpan empty{W, 0};
    // One spare empty row at each end lets the erosion read j - 1 and j + 1 without bounds checks.
    // Row y of the window is kept at index max(s, 0) + y + 1, which S turns back into picture
    // rows, also for a negative size.
    std::vector<ShadowSpan> A(size_t(N) + 2, empty);
    for (int y = 0; y < H; ++y) {
        int idx = std::max(s, 0) + y + 1;
        if (idx >= 0 && idx <= N + 1) A[size_t(idx)] = {O[size_t(y)].start + s, O[size_t(y)].end + s};
    }
    for (int pass = 0; pass < k - s; ++pass) {
        std::vector<ShadowSpan> T(size_t(N) + 2, empty);
        for (int j = 1; j <= N; ++j) {
            const ShadowSpan &a = A[size_t(j - 1)], &b = A[size_t(j)], &c = A[size_t(j + 1)];
            T[size_t(j)].start = std::max({a.start, b.start, c.start}) + 1;
            T[size_t(j)].end = std::min({a.end, b.end, c.end}) - 1;
        }
        A.swap(T);
    }
    auto S = [&](int i) -> ShadowSpan {
        int idx = i + std::max(-s, 0) + 1;
        return idx >= 0 && idx <= N + 1 ? A[size_t(idx)] : empty;
    };

    // Kernel of the blurred edge.
    const int KW = 2 * K + 1;
    std::vector<uint32_t> kernel(size_t(KW) * size_t(KW), 0);
    for (int v = -K; v <= K; ++v) {
        for (int u = -K; u <= K; ++u) {
            double r = std::sqrt(double(u * u + v * v));
            uint32_t value = 0;
            if (r < C) {
                value = core;
            } else if (r <= K) {
                // Dividing by k + 1 keeps the outermost ring faintly visible: with darkness 30,
                // sharpness 7 and C 0, alpha is 30 at distance 0, 15 at 4 and 3 at 7.
                double f = (1.0 - (r - C) / double(k + 1)) * d;
                int alpha = std::clamp(int(f), 0, 255);
                value = pixel(uint32_t(alpha));
            }
            kernel[size_t(v + K) * size_t(KW) + size_t(u + K)] = value;
        }
    }
    auto stamp = [&](int cx, int cy) {
        for (int v = -K; v <= K; ++v) {
            int y = cy + v;
            if (y < 0 || y >= SH) continue;
            for (int u = -K; u <= K; ++u) {
                int x = cx + u;
                if (x < 0 || x >= SW) continue;
                uint32_t kv = kernel[size_t(v + K) * size_t(KW) + size_t(u + K)];
                uint32_t& px = img[size_t(y) * size_t(SW) + size_t(x)];
                // Alpha is the top byte and the colour is the same throughout, so the larger value
                // is the more opaque pixel. Overlapping stamps therefore do not add up and never
                // exceed the core.
                if (kv > px) px = kv;
            }
        }
    };
    // Only where a row's span differs from its neighbours'.
    for (int i = K; i <= SH - K - 1; ++i) {
        ShadowSpan cur = S(i);
        if (cur.start >= cur.end) continue;
        ShadowSpan prev = S(i - 1), next = S(i + 1);
        int j = cur.start;
        // Stamps the left edge up to the neighbours' start, so slanted outlines have no gaps: a
        // row starting at 10 between rows starting at 12 stamps 10, 11 and 12. The next loop does
        // the same on the right. Beside an empty row the two loops together cover the whole span,
        // which gives the top and bottom edges.
        int limit = std::min(std::max(prev.start, next.start) + 1, cur.end);
        for (; j < limit; ++j) stamp(j, i);
        for (j = std::max(j, std::min(prev.end, next.end) - 1); j < cur.end; ++j) stamp(j, i);
    }

    // Core and the hole under the window.
    auto fill = [&](int row, int from, int to, uint32_t value) {
        from = std::max(from, 0);
        to = std::min(to, SW);
        for (int x = from; x < to; ++x) img[size_t(row) * size_t(SW) + size_t(x)] = value;
    };
    // The rows must cover both the core and the hole, which lies yOffset rows higher in the
    // picture than the shadow's centre. For height 50, size 5, sharpness 7 and no offset this
    // gives rows 5 to 54, the hole's own.
    const int first = std::min(K, std::max(s - oy, 0));
    const int last = std::max(SH - K, std::min(H + s - oy, H + 2 * s));
    for (int i = first; i < last; ++i) {
        if (i < 0 || i >= SH) continue;
        ShadowSpan cur = S(i);
        int r = i - s + oy;
        if (r < 0 || r >= H) {
            fill(i, cur.start, cur.end, core);
            continue;
        }
        int a = O[size_t(r)].start + s - ox;
        int b = O[size_t(r)].end + s - ox;
        // Core left of the window, transparent under it, core right of it. With size 5, sharpness
        // 7, width 100 and xOffset 4 the hole is [1, 101) and core remains only in columns 101 and
        // 102.
        fill(i, cur.start, std::min(a, cur.end), core);
        fill(i, std::max(a, 0), std::min(b, SW), 0);
        fill(i, std::max(b, cur.start), cur.end, core);
    }
    return img;
}

// ------------------------------------------------------------ the window
CWndShadow::CWndShadow()
    : m_hWnd(nullptr),
      m_OriParentProc(nullptr),
      m_Status(0),
      m_nDarkness(30),
      m_nSharpness(7),
      m_nSize(5),
      m_nxOffset(0),
      m_nyOffset(0),
      m_Color(0) {}

CWndShadow::~CWndShadow() {
    // The parent may outlive this object: its messages then go straight on
    // to the procedure it had before.
    std::lock_guard<std::mutex> g(P().m);
    // The entry itself stays, because ParentProc remains installed and needs its original
    // procedure. Comparing the pointer spares an entry that a later shadow has taken over.
    for (auto& [parent, entry] : P().shadows)
        if (entry.shadow == this) entry.shadow = nullptr;
}

ShadowParams CWndShadow::Params() const {
    ShadowParams p;
    p.darkness = m_nDarkness;
    p.sharpness = m_nSharpness;
    p.size = m_nSize;
    p.xOffset = m_nxOffset;
    p.yOffset = m_nyOffset;
    p.color = m_Color;
    return p;
}

bool CWndShadow::Initialize(HINSTANCE instance) {
    std::lock_guard<std::mutex> g(P().m);
    // The bound call doubles as the done flag. A failed attempt binds nothing, so the next call
    // tries again.
    if (P().bound.updateLayeredWindow) return true;
    ShadowPlatform b = P().overridden ? P().chosen : ShadowPlatform{UpdateLayeredWindow, DesktopComposes};
    if (!b.updateLayeredWindow) return false;  // no layered windows: no shadow is ever made
    P().bound = b;
    if (!P().classRegistered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.style = CS_OWNDC;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
        wc.lpszClassName = kShadowClass;
        RegisterClassExW(&wc);
        P().classRegistered = true;
    }
    return true;
}

void CWndShadow::Create(HINSTANCE instance, HWND parent) {
    {
        std::lock_guard<std::mutex> g(P().m);
        // Sets only this field: the original procedure recorded by an earlier shadow must survive
        // for the subclassed case below.
        P().shadows[parent].shadow = this;
    }
    m_hWnd = CreateWindowExW(WS_EX_LAYERED | WS_EX_TRANSPARENT, kShadowClass, nullptr, WS_POPUPWINDOW,
                             CW_USEDEFAULT, 0, 0, 0, parent, nullptr, instance, nullptr);
    // The status bits must be in place before ShowShadow, which decides from them.
    m_Status = SS_ENABLED;
    if (CompositionOn()) m_Status |= SS_DISABLEDBYAERO;
    ShowShadow(parent);
    m_OriParentProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(parent, GWLP_WNDPROC));
    bool subclassed = m_OriParentProc == &CWndShadow::ParentProc;
    {
        std::lock_guard<std::mutex> g(P().m);
        // A second shadow for the same window takes over the first one's
        // place; chaining to ParentProc itself would never end.
        if (subclassed)
            m_OriParentProc = P().shadows[parent].original;
        else
            P().shadows[parent].original = m_OriParentProc;
    }
    // Installed only after the original procedure is on record, since ParentProc needs it to pass
    // messages on.
    if (!subclassed) SetWindowLongPtrW(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWndShadow::ParentProc));
}

void CWndShadow::ShowShadow(HWND parent) {
    m_Status &= uint8_t(~(SS_VISIABLE | SS_PARENTVISIBLE));
    LONG style = GetWindowLongW(parent, GWL_STYLE);
    // Despite its name, SS_DISABLEDBYAERO means composition is on, and the shadow needs it to
    // show. A normal visible parent ends with status 15, a maximized one with 13 and a hidden
    // shadow.
    if ((m_Status & (SS_ENABLED | SS_DISABLEDBYAERO)) == (SS_ENABLED | SS_DISABLEDBYAERO) && (style & WS_VISIBLE)) {
        m_Status |= SS_PARENTVISIBLE;
        if (!(style & (WS_MAXIMIZE | WS_MINIMIZE))) m_Status |= SS_VISIABLE;
    }
    if (m_Status & SS_VISIABLE) {
        ShowWindow(m_hWnd, SW_SHOWNA);
        Update(parent);
    } else {
        ShowWindow(m_hWnd, SW_HIDE);
    }
}

void CWndShadow::Update(HWND parent) {
    ShadowPlatform b = Bound();
    if (!b.updateLayeredWindow) return;
    RECT rc{};
    GetWindowRect(parent, &rc);
    const int W = rc.right - rc.left, H = rc.bottom - rc.top;
    const int s = m_nSize;
    if (W <= 0 || H <= 0) return;
    // Summed in 64 bits so that a huge window cannot overflow before the size check.
    const int64_t SW64 = int64_t(W) + 2 * s, SH64 = int64_t(H) + 2 * s;
    // No picture larger than a bitmap may hold: a window stretched that far
    // goes without a shadow rather than exhausting memory.
    if (SW64 <= 0 || SH64 <= 0 || !vantro_imaging::SizeAllowed(uint64_t(SW64), uint64_t(SH64))) return;
    const int SW = int(SW64), SH = int(SH64);

    HRGN shape = CreateRectRgn(0, 0, 0, 0);
    // GetWindowRgn copies into an existing region, hence the empty one made first. A window
    // without a region reports RGN_ERROR and is treated as a full rectangle.
    bool hasRegion = shape && GetWindowRgn(parent, shape) != RGN_ERROR;
    std::vector<ShadowSpan> spans = ShadowSpansOfRegion(hasRegion ? shape : nullptr, W, H);
    if (shape) DeleteObject(shape);
    std::vector<uint32_t> image = BuildShadowImage(W, H, spans, Params());
    if (image.empty()) return;

    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = SW;
    bi.bmiHeader.biHeight = SH;  // positive: rows bottom-up
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    bi.bmiHeader.biSizeImage = DWORD(SW) * DWORD(SH) * 4;
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP bitmap = dc ? CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (!bitmap || !bits) {
        if (bitmap) DeleteObject(bitmap);
        if (dc) DeleteDC(dc);
        return;
    }
    uint32_t* out = static_cast<uint32_t*>(bits);
    // The bitmap's first row in memory is its lowest, so the picture is copied upside down: with
    // 60 rows, row 0 goes to row 59.
    for (int i = 0; i < SH; ++i)
        std::memcpy(out + size_t(SH - 1 - i) * size_t(SW), image.data() + size_t(i) * size_t(SW), size_t(SW) * 4);
    HGDIOBJ old = SelectObject(dc, bitmap);

    // Cancels the hole's own position in the picture: with the parent at 200, size 5 and xOffset
    // 3, x is 198, the hole starts at column 2, and it lands on 200 again.
    const int x = rc.left + m_nxOffset - s, y = rc.top + m_nyOffset - s;
    MoveWindow(m_hWnd, x, y, SW, SH, FALSE);
    POINT dst{x, y};
    SIZE size{SW, SH};
    POINT src{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    b.updateLayeredWindow(m_hWnd, nullptr, &dst, &size, dc, &src, 0, &blend, ULW_ALPHA);

    // A bitmap cannot be deleted while selected into a device context, so the old one goes back
    // first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

// Runs for each message of a subclassed parent. Once the shadow object is gone, messages go
// straight to the procedure kept in the entry, or to DefWindowProcW if there is none.
LRESULT CALLBACK CWndShadow::ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Platform::Entry entry = EntryOf(hwnd);
    CWndShadow* shadow = entry.shadow;
    WNDPROC kept = shadow ? shadow->m_OriParentProc : entry.original;
    auto pass = [&] {
        return kept ? CallWindowProcW(kept, hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
    };
    if (msg == WM_NCDESTROY) {
        // Forwarded before locking, as the parent's procedure may delete the shadow here and the
        // destructor takes the same mutex. The entry must go because the system can reuse the
        // handle.
        LRESULT r = pass();
        std::lock_guard<std::mutex> g(P().m);
        P().shadows.erase(hwnd);
        return r;
    }
    if (!shadow) return pass();
    switch (msg) {
        case WM_DESTROY:
            if (IsWindow(shadow->m_hWnd)) DestroyWindow(shadow->m_hWnd);
            break;
        case WM_MOVE:
            // Moving leaves the picture unchanged, so only the popup's position is set.
            if (shadow->m_Status & SS_VISIABLE) {
                RECT rc{};
                GetWindowRect(hwnd, &rc);
                SetWindowPos(shadow->m_hWnd, nullptr, rc.left + shadow->m_nxOffset - shadow->m_nSize,
                             rc.top + shadow->m_nyOffset - shadow->m_nSize, 0, 0,
                             SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
            }
            break;
        case WM_SIZE:
            if (wParam == SIZE_MAXIMIZED || wParam == SIZE_MINIMIZED) {
                ShowWindow(shadow->m_hWnd, SW_HIDE);
                shadow->m_Status &= uint8_t(~SS_VISIABLE);
            } else if (GetWindowLongW(hwnd, GWL_STYLE) & WS_VISIBLE) {
                shadow->m_Status |= SS_VISIABLE | SS_PARENTVISIBLE;
                shadow->Update(hwnd);
                ShowWindow(shadow->m_hWnd, SW_SHOWNA);
            }
            break;
        case WM_PAINT:
            shadow->Update(hwnd);
            break;
        case WM_SHOWWINDOW: {
            // The parent handles the message first; returning r directly keeps it from being
            // forwarded a second time below.
            LRESULT r = pass();
            if (wParam) {
                shadow->m_Status |= SS_VISIABLE | SS_PARENTVISIBLE;
                ShowWindow(shadow->m_hWnd, SW_SHOWNA);
                shadow->Update(hwnd);
            } else {
                shadow->m_Status &= uint8_t(~(SS_VISIABLE | SS_PARENTVISIBLE));
                ShowWindow(shadow->m_hWnd, SW_HIDE);
            }
            return r;
        }
        case WM_EXITSIZEMOVE:
            if (shadow->m_Status & SS_VISIABLE) shadow->Update(hwnd);
            break;
        case WM_DWMCOMPOSITIONCHANGED:
            // The bit is refreshed first because ShowShadow reads it to choose between showing and
            // hiding.
            if (CompositionOn())
                shadow->m_Status |= SS_DISABLEDBYAERO;
            else
                shadow->m_Status &= uint8_t(~SS_DISABLEDBYAERO);
            shadow->ShowShadow(hwnd);
            break;
        default:
            break;
    }
    return pass();
}
