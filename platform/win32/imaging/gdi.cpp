// GDI objects in one handle table under one lock.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "gdi_internal.h"
#include "window_pictures.h"
#include "win32_screen.h"
#include "windows_shim.h"

namespace vantro_imaging {

namespace {

// Sorted, disjoint half-open spans [x0, x1) per pixel row.
using Spans = std::vector<std::pair<int, int>>;

struct RegionData {
    std::map<int, Spans> rows;

    void AddRect(int l, int t, int r, int b) {
        if (l >= r || t >= b) return;
        for (int y = t; y < b; ++y) rows[y] = {{l, r}};
    }
    void Normalise() {
        for (auto it = rows.begin(); it != rows.end();) {
            if (it->second.empty()) it = rows.erase(it);
            else ++it;
        }
    }
    bool Empty() const { return rows.empty(); }
    RECT Box() const {
        RECT rc{0, 0, 0, 0};
        if (rows.empty()) return rc;
        rc.top = rows.begin()->first;
        rc.bottom = rows.rbegin()->first + 1;
        rc.left = rows.begin()->second.front().first;
        rc.right = rows.begin()->second.back().second;
        for (const auto& [y, s] : rows) {
            rc.left = std::min<LONG>(rc.left, s.front().first);
            rc.right = std::max<LONG>(rc.right, s.back().second);
        }
        return rc;
    }
    int Kind() const {
        if (rows.empty()) return NULLREGION;
        // Simple when every row holds the same single span and rows are contiguous.
        const Spans& first = rows.begin()->second;
        if (first.size() != 1) return COMPLEXREGION;
        int expect = rows.begin()->first;
        for (const auto& [y, s] : rows) {
            if (y != expect++ || s != first) return COMPLEXREGION;
        }
        return SIMPLEREGION;
    }
    bool Contains(int x, int y) const {
        auto it = rows.find(y);
        if (it == rows.end()) return false;
        for (const auto& s : it->second)
            if (x >= s.first && x < s.second) return true;
        return false;
    }
};

// Boolean combination of two span lists.
Spans CombineSpans(const Spans& a, const Spans& b, int mode) {
    std::vector<int> edges;
    for (const auto& s : a) { edges.push_back(s.first); edges.push_back(s.second); }
    for (const auto& s : b) { edges.push_back(s.first); edges.push_back(s.second); }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    auto inside = [](const Spans& s, int x) {
        for (const auto& p : s)
            if (x >= p.first && x < p.second) return true;
        return false;
    };
    Spans out;
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        int x = edges[i];
        bool ia = inside(a, x), ib = inside(b, x);
        bool keep = mode == RGN_AND ? (ia && ib) : mode == RGN_OR ? (ia || ib) : mode == RGN_XOR ? (ia != ib) : (ia && !ib);
        if (!keep) continue;
        if (!out.empty() && out.back().second == x) out.back().second = edges[i + 1];
        else out.push_back({x, edges[i + 1]});
    }
    return out;
}

enum class Kind { Bitmap, Dc, Region };

struct Object {
    Kind kind;
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
};

struct BitmapObj : Object {
    BitmapObj() : Object(Kind::Bitmap) {}
    uint32_t width = 0;
    uint32_t height = 0;
    bool bottomUp = false;
    bool dibSection = false;
    bool stock = false;
    int selectedIn = 0;
    std::vector<uint32_t> pixels;  // storage order
    internal::Surface View() {
        internal::Surface s;
        s.width = width;
        s.height = height;
        if (pixels.empty()) return s;
        if (bottomUp) {
            s.base = pixels.data() + size_t(height - 1) * width;
            s.stride = -ptrdiff_t(width);
        } else {
            s.base = pixels.data();
            s.stride = ptrdiff_t(width);
        }
        return s;
    }
};

struct DcObj : Object {
    DcObj() : Object(Kind::Dc) {}
    bool display = false;
    bool screen = false;  // GetDC(null): reads the model screen's pixels
    uintptr_t bitmap = 0;  // selected bitmap handle, 0 for the stock one
    int stretchMode = COLORONCOLOR;
};

struct RegionObj : Object {
    RegionObj() : Object(Kind::Region) {}
    RegionData data;
};

struct WindowEntry {
    WindowPictureState state;
    bool hasRegion = false;
    RegionData region;
};

// The window system answers for live windows and their layered style.
struct WindowQueries {
    bool (*isWindow)(HWND) = nullptr;
    bool (*isLayered)(HWND) = nullptr;
};
bool LiveWindow(HWND hwnd) { return ::IsWindow(hwnd) != FALSE; }
bool LayeredWindow(HWND hwnd) { return (::GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) != 0; }

struct Table {
    Table() {
        queries.isWindow = LiveWindow;
        queries.isLayered = LayeredWindow;
    }
    std::mutex mutex;
    std::map<uintptr_t, std::unique_ptr<Object>> objects;
    uintptr_t next = 0x10000;
    uintptr_t stockBitmap = 0;
    std::map<HWND, WindowEntry> windows;
    WindowQueries queries;

    uintptr_t Add(std::unique_ptr<Object> o) {
        uintptr_t h = next;
        next += 4;
        objects.emplace(h, std::move(o));
        return h;
    }
    template <class T>
    T* Get(const void* handle, Kind k) {
        auto it = objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == objects.end() || it->second->kind != k) return nullptr;
        return static_cast<T*>(it->second.get());
    }
    BitmapObj* SelectedBitmap(DcObj* dc) {
        if (!dc || dc->bitmap == 0) return nullptr;
        return Get<BitmapObj>(reinterpret_cast<void*>(dc->bitmap), Kind::Bitmap);
    }
    uintptr_t Stock() {
        if (!stockBitmap) {
            auto b = std::make_unique<BitmapObj>();
            b->width = b->height = 1;
            b->pixels.assign(1, 0);
            b->stock = true;
            stockBitmap = Add(std::move(b));
        }
        return stockBitmap;
    }
    // Window handles are never reused, so what was recorded for a window that
    // is gone can simply be dropped.
    void PruneWindows() {
        if (!queries.isWindow) return;
        for (auto it = windows.begin(); it != windows.end();) {
            if (!queries.isWindow(it->first)) it = windows.erase(it);
            else ++it;
        }
    }
    bool WindowUsable(HWND hwnd) const {
        if (!hwnd) return false;
        if (queries.isWindow && !queries.isWindow(hwnd)) return false;
        return true;
    }
    bool WindowLayered(HWND hwnd) const { return !queries.isLayered || queries.isLayered(hwnd); }
};

Table& T() {
    static Table* t = new Table;  // lives to the end of the process
    return *t;
}

template <class P>
P ToHandle(uintptr_t h) {
    return reinterpret_cast<P>(h);
}

HBITMAP NewBitmap(uint32_t w, uint32_t h, bool bottomUp, bool dib, void** bits) {
    if (!SizeAllowed(w, h)) return nullptr;
    auto b = std::make_unique<BitmapObj>();
    try {
        b->pixels.assign(size_t(w) * h, 0u);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    b->width = w;
    b->height = h;
    b->bottomUp = bottomUp;
    b->dibSection = dib;
    if (bits) *bits = b->pixels.data();
    std::lock_guard<std::mutex> lock(T().mutex);
    return ToHandle<HBITMAP>(T().Add(std::move(b)));
}

// Clip a copy of size (cx, cy) from (sx, sy) in src to (dx, dy) in dst.
bool ClipCopy(const internal::Surface& dst, const internal::Surface& src, int& dx, int& dy, int& sx, int& sy, int& cx,
              int& cy) {
    if (sx < 0) { dx -= sx; cx += sx; sx = 0; }
    if (sy < 0) { dy -= sy; cy += sy; sy = 0; }
    if (dx < 0) { sx -= dx; cx += dx; dx = 0; }
    if (dy < 0) { sy -= dy; cy += dy; dy = 0; }
    cx = std::min<int64_t>({cx, int64_t(src.width) - sx, int64_t(dst.width) - dx});
    cy = std::min<int64_t>({cy, int64_t(src.height) - sy, int64_t(dst.height) - dy});
    return cx > 0 && cy > 0;
}

// Source sample for a stretched blit; nearest pixel.
inline uint32_t StretchSample(const internal::Surface& src, int x1, int y1, int cx1, int cy1, int cx, int cy, int i,
                              int j, bool& inside) {
    int64_t sx = x1 + (int64_t(2 * i + 1) * cx1) / (2 * int64_t(cx));
    int64_t sy = y1 + (int64_t(2 * j + 1) * cy1) / (2 * int64_t(cy));
    if (cx1 < 0) sx -= 1;
    if (cy1 < 0) sy -= 1;
    inside = sx >= 0 && sy >= 0 && sx < int64_t(src.width) && sy < int64_t(src.height);
    return inside ? src.Row(uint32_t(sy))[sx] : 0;
}

uint32_t PremultipliedOver(uint32_t dst, uint32_t src, uint32_t constAlpha) {
    auto scale = [&](uint32_t v) { return (v * constAlpha + 127) / 255; };
    uint32_t sa = scale(src >> 24);
    uint32_t out = 0;
    for (int shift = 0; shift <= 24; shift += 8) {
        uint32_t s = scale((src >> shift) & 0xFF);
        uint32_t d = (dst >> shift) & 0xFF;
        uint32_t v = s + (d * (255 - sa) + 127) / 255;
        out |= std::min<uint32_t>(v, 255) << shift;
    }
    return out;
}

uint32_t ConstantBlend(uint32_t dst, uint32_t src, uint32_t constAlpha) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 24; shift += 8) {
        uint32_t s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
        out |= ((s * constAlpha + d * (255 - constAlpha) + 127) / 255) << shift;
    }
    return out;
}

inline COLORREF ToColorref(uint32_t argb) {
    return COLORREF(((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16));
}

bool IsBitmapHandle(void* h) {
    std::lock_guard<std::mutex> lock(T().mutex);
    BitmapObj* b = T().Get<BitmapObj>(h, Kind::Bitmap);
    return b && !b->stock;
}

// The clipboard let go of a bitmap it owned. One still selected into a
// context stays until that context lets it go and it is deleted.
void ReleaseClipboardBitmap(void* h) {
    std::lock_guard<std::mutex> lock(T().mutex);
    auto it = T().objects.find(reinterpret_cast<uintptr_t>(h));
    if (it == T().objects.end() || it->second->kind != Kind::Bitmap) return;
    auto* b = static_cast<BitmapObj*>(it->second.get());
    if (b->stock || b->selectedIn > 0) return;
    T().objects.erase(it);
}

const bool g_clipboardHooks = (Win32SetClipboardBitmapHooks(IsBitmapHandle, ReleaseClipboardBitmap), true);

}  // namespace

// ------------------------------------------------------------ internals

namespace internal {

bool WithDcSurface(HDC hdc, const std::function<void(Surface&)>& fn) {
    std::lock_guard<std::mutex> lock(T().mutex);
    DcObj* dc = T().Get<DcObj>(hdc, Kind::Dc);
    BitmapObj* b = T().SelectedBitmap(dc);
    if (!b || b->pixels.empty()) return false;
    Surface s = b->View();
    fn(s);
    return true;
}

bool ReadBitmap(HBITMAP bmp, Picture& out) {
    std::lock_guard<std::mutex> lock(T().mutex);
    BitmapObj* b = T().Get<BitmapObj>(bmp, Kind::Bitmap);
    if (!b || b->pixels.empty() || !out.Allocate(b->width, b->height)) return false;
    Surface s = b->View();
    for (uint32_t y = 0; y < s.height; ++y) std::memcpy(&out.At(0, y), s.Row(y), size_t(s.width) * 4);
    return true;
}

HBITMAP CreateBitmapFromPicture(const Picture& pic) {
    if (pic.Empty()) return nullptr;
    void* bits = nullptr;
    HBITMAP h = NewBitmap(pic.width, pic.height, false, false, &bits);
    if (!h) return nullptr;
    // The new handle is not known to anyone else yet.
    std::memcpy(bits, pic.pixels.data(), pic.pixels.size() * 4);
    return h;
}

}  // namespace internal

// ------------------------------------------------------------ window pictures

bool GetWindowPictureState(HWND hwnd, WindowPictureState* out) {
    if (!out) return false;
    std::lock_guard<std::mutex> lock(T().mutex);
    T().PruneWindows();
    auto it = T().windows.find(hwnd);
    if (it == T().windows.end()) return false;
    *out = it->second.state;
    out->hasRegion = it->second.hasRegion;
    out->regionBox = it->second.hasRegion ? it->second.region.Box() : RECT{0, 0, 0, 0};
    return true;
}

}  // namespace vantro_imaging

using namespace vantro_imaging;

// ------------------------------------------------------------ device contexts

extern "C" {

HDC CreateCompatibleDC(HDC hdc) {
    std::lock_guard<std::mutex> lock(T().mutex);
    if (hdc && !T().Get<DcObj>(hdc, Kind::Dc)) return nullptr;
    return ToHandle<HDC>(T().Add(std::make_unique<DcObj>()));
}

HDC CreateDCW(LPCWSTR driver, LPCWSTR, LPCWSTR, const void*) {
    if (!driver || std::wstring(driver) != L"DISPLAY") return nullptr;
    auto dc = std::make_unique<DcObj>();
    dc->display = true;
    std::lock_guard<std::mutex> lock(T().mutex);
    return ToHandle<HDC>(T().Add(std::move(dc)));
}

HDC GetDC(HWND hwnd) {
    if (hwnd) return nullptr;  // window surfaces join with the capture window's code
    auto dc = std::make_unique<DcObj>();
    dc->display = true;
    dc->screen = true;
    std::lock_guard<std::mutex> lock(T().mutex);
    return ToHandle<HDC>(T().Add(std::move(dc)));
}

int ReleaseDC(HWND, HDC hdc) {
    std::lock_guard<std::mutex> lock(T().mutex);
    DcObj* dc = T().Get<DcObj>(hdc, Kind::Dc);
    if (!dc || !dc->screen) return 0;
    T().objects.erase(reinterpret_cast<uintptr_t>(hdc));
    return 1;
}

BOOL DeleteDC(HDC hdc) {
    std::lock_guard<std::mutex> lock(T().mutex);
    DcObj* dc = T().Get<DcObj>(hdc, Kind::Dc);
    if (!dc) return FALSE;
    if (BitmapObj* b = T().SelectedBitmap(dc)) b->selectedIn--;
    T().objects.erase(reinterpret_cast<uintptr_t>(hdc));
    return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
    {
        std::lock_guard<std::mutex> lock(T().mutex);
        if (!T().Get<DcObj>(hdc, Kind::Dc)) return 0;
    }
    switch (index) {
        case HORZRES: return GetSystemMetrics(SM_CXSCREEN);
        case VERTRES: return GetSystemMetrics(SM_CYSCREEN);
        default: return 0;
    }
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
    std::lock_guard<std::mutex> lock(T().mutex);
    DcObj* dc = T().Get<DcObj>(hdc, Kind::Dc);
    if (!dc || dc->display) return nullptr;
    uintptr_t h = reinterpret_cast<uintptr_t>(obj);
    if (h == T().Stock()) {
        BitmapObj* old = T().SelectedBitmap(dc);
        uintptr_t prev = dc->bitmap ? dc->bitmap : T().Stock();
        if (old) old->selectedIn--;
        dc->bitmap = 0;
        return reinterpret_cast<HGDIOBJ>(prev);
    }
    BitmapObj* b = T().Get<BitmapObj>(obj, Kind::Bitmap);
    if (!b) return nullptr;  // regions, pens and the like are not selected here
    // A bitmap can be selected into one context at a time.
    if (b->selectedIn > 0 && dc->bitmap != h) return nullptr;
    BitmapObj* old = T().SelectedBitmap(dc);
    uintptr_t prev = dc->bitmap ? dc->bitmap : T().Stock();
    if (old != b) {
        if (old) old->selectedIn--;
        b->selectedIn++;
    }
    dc->bitmap = h;
    return reinterpret_cast<HGDIOBJ>(prev);
}

DWORD GetObjectType(HGDIOBJ obj) {
    std::lock_guard<std::mutex> lock(T().mutex);
    auto it = T().objects.find(reinterpret_cast<uintptr_t>(obj));
    if (it == T().objects.end()) return 0;
    switch (it->second->kind) {
    case Kind::Bitmap: return OBJ_BITMAP;
    case Kind::Region: return OBJ_REGION;
    case Kind::Dc: return OBJ_MEMDC;
    }
    return 0;
}

BOOL DeleteObject(HGDIOBJ obj) {
    // A bitmap handed to the clipboard is the clipboard's to free.
    if (Win32ClipboardOwns(obj)) return FALSE;
    std::lock_guard<std::mutex> lock(T().mutex);
    uintptr_t h = reinterpret_cast<uintptr_t>(obj);
    auto it = T().objects.find(h);
    if (it == T().objects.end() || it->second->kind == Kind::Dc) return FALSE;
    if (it->second->kind == Kind::Bitmap) {
        auto* b = static_cast<BitmapObj*>(it->second.get());
        if (b->stock) return TRUE;
        if (b->selectedIn > 0) return FALSE;
    }
    T().objects.erase(it);
    return TRUE;
}

int GetObjectW(HGDIOBJ obj, int size, LPVOID out) {
    std::lock_guard<std::mutex> lock(T().mutex);
    BitmapObj* b = T().Get<BitmapObj>(obj, Kind::Bitmap);
    if (!b) return 0;
    if (!out) return int(sizeof(BITMAP));
    if (size < int(sizeof(BITMAP))) return 0;
    BITMAP bm{};
    bm.bmType = 0;
    bm.bmWidth = LONG(b->width);
    bm.bmHeight = LONG(b->height);
    bm.bmWidthBytes = LONG(b->width * 4);
    bm.bmPlanes = 1;
    bm.bmBitsPixel = 32;
    bm.bmBits = b->dibSection ? b->pixels.data() : nullptr;
    std::memcpy(out, &bm, sizeof bm);
    return int(sizeof(BITMAP));
}

int SetStretchBltMode(HDC hdc, int mode) {
    std::lock_guard<std::mutex> lock(T().mutex);
    DcObj* dc = T().Get<DcObj>(hdc, Kind::Dc);
    if (!dc) return 0;
    int old = dc->stretchMode;
    dc->stretchMode = mode;
    return old;
}

// ------------------------------------------------------------ bitmaps

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
    {
        std::lock_guard<std::mutex> lock(T().mutex);
        if (!T().Get<DcObj>(hdc, Kind::Dc)) return nullptr;
    }
    if (cx <= 0 || cy <= 0) return nullptr;
    return NewBitmap(uint32_t(cx), uint32_t(cy), false, false, nullptr);
}

HBITMAP CreateBitmap(int cx, int cy, UINT planes, UINT bitCount, const void* bits) {
    if (cx <= 0 || cy <= 0 || planes != 1 || bitCount != 32) return nullptr;
    void* store = nullptr;
    HBITMAP h = NewBitmap(uint32_t(cx), uint32_t(cy), false, false, &store);
    if (h && bits) std::memcpy(store, bits, size_t(cx) * size_t(cy) * 4);
    return h;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
    if (bits) *bits = nullptr;
    if (!info || usage != DIB_RGB_COLORS || section) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1)
        return nullptr;
    int64_t height = h.biHeight;
    bool bottomUp = height > 0;
    if (height < 0) height = -height;
    return NewBitmap(uint32_t(h.biWidth), uint32_t(height), bottomUp, true, bits);
}

// ------------------------------------------------------------ blits

BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
    if ((rop & ~DWORD(CAPTUREBLT)) != SRCCOPY) return FALSE;
    std::lock_guard<std::mutex> lock(T().mutex);
    if (DcObj* sdc = T().Get<DcObj>(src, Kind::Dc); sdc && sdc->screen) {
        BitmapObj* d = T().SelectedBitmap(T().Get<DcObj>(dst, Kind::Dc));
        if (!d) return FALSE;
        if (cx <= 0 || cy <= 0) return TRUE;
        if (int64_t(cx) * cy > int64_t(kMaxPixels)) return FALSE;
        // The screen as a picture of its own, then an ordinary copy.
        std::vector<uint32_t> screen(size_t(cx) * cy);
        Win32ReadScreenPixels(x1, y1, cx, cy, screen.data());
        internal::Surface ds = d->View();
        for (int j = 0; j < cy; ++j) {
            int ty = y + j;
            if (ty < 0 || uint32_t(ty) >= ds.height) continue;
            for (int i = 0; i < cx; ++i) {
                int tx = x + i;
                if (tx < 0 || uint32_t(tx) >= ds.width) continue;
                ds.Row(uint32_t(ty))[tx] = screen[size_t(j) * cx + i];
            }
        }
        return TRUE;
    }
    BitmapObj* d = T().SelectedBitmap(T().Get<DcObj>(dst, Kind::Dc));
    BitmapObj* s = T().SelectedBitmap(T().Get<DcObj>(src, Kind::Dc));
    if (!d || !s) return FALSE;
    internal::Surface ds = d->View(), ss = s->View();
    if (!ClipCopy(ds, ss, x, y, x1, y1, cx, cy)) return TRUE;
    if (d == s) {
        // Overlapping copy inside one bitmap: go through a copy.
        std::vector<uint32_t> tmp(size_t(cx) * cy);
        for (int j = 0; j < cy; ++j) std::memcpy(&tmp[size_t(j) * cx], ss.Row(uint32_t(y1 + j)) + x1, size_t(cx) * 4);
        for (int j = 0; j < cy; ++j) std::memcpy(ds.Row(uint32_t(y + j)) + x, &tmp[size_t(j) * cx], size_t(cx) * 4);
        return TRUE;
    }
    for (int j = 0; j < cy; ++j) std::memcpy(ds.Row(uint32_t(y + j)) + x, ss.Row(uint32_t(y1 + j)) + x1, size_t(cx) * 4);
    return TRUE;
}

BOOL StretchBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, int cx1, int cy1, DWORD rop) {
    if ((rop & ~DWORD(CAPTUREBLT)) != SRCCOPY) return FALSE;
    if (cx == 0 || cy == 0 || cx1 == 0 || cy1 == 0) return FALSE;
    if (cx < 0) { x += cx; cx = -cx; x1 += cx1; cx1 = -cx1; }
    if (cy < 0) { y += cy; cy = -cy; y1 += cy1; cy1 = -cy1; }
    if (int64_t(cx) * cy > int64_t(kMaxPixels)) return FALSE;
    std::lock_guard<std::mutex> lock(T().mutex);
    BitmapObj* d = T().SelectedBitmap(T().Get<DcObj>(dst, Kind::Dc));
    BitmapObj* s = T().SelectedBitmap(T().Get<DcObj>(src, Kind::Dc));
    if (!d || !s) return FALSE;
    internal::Surface ds = d->View(), ss = s->View();
    std::vector<uint32_t> tmp(size_t(cx) * cy);
    std::vector<char> in(size_t(cx) * cy);
    for (int j = 0; j < cy; ++j)
        for (int i = 0; i < cx; ++i) {
            bool inside = false;
            tmp[size_t(j) * cx + i] = StretchSample(ss, x1, y1, cx1, cy1, cx, cy, i, j, inside);
            in[size_t(j) * cx + i] = inside;
        }
    for (int j = 0; j < cy; ++j) {
        int64_t ty = int64_t(y) + j;
        if (ty < 0 || ty >= int64_t(ds.height)) continue;
        for (int i = 0; i < cx; ++i) {
            int64_t tx = int64_t(x) + i;
            if (tx < 0 || tx >= int64_t(ds.width) || !in[size_t(j) * cx + i]) continue;
            ds.Row(uint32_t(ty))[tx] = tmp[size_t(j) * cx + i];
        }
    }
    return TRUE;
}

BOOL AlphaBlend(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, int cx1, int cy1, BLENDFUNCTION bf) {
    if (bf.BlendOp != AC_SRC_OVER || cx <= 0 || cy <= 0 || cx1 <= 0 || cy1 <= 0) return FALSE;
    if (int64_t(cx) * cy > int64_t(kMaxPixels)) return FALSE;
    std::lock_guard<std::mutex> lock(T().mutex);
    BitmapObj* d = T().SelectedBitmap(T().Get<DcObj>(dst, Kind::Dc));
    BitmapObj* s = T().SelectedBitmap(T().Get<DcObj>(src, Kind::Dc));
    if (!d || !s) return FALSE;
    internal::Surface ds = d->View(), ss = s->View();
    // The source rectangle must lie inside the source bitmap.
    if (x1 < 0 || y1 < 0 || int64_t(x1) + cx1 > int64_t(ss.width) || int64_t(y1) + cy1 > int64_t(ss.height)) return FALSE;
    std::vector<uint32_t> tmp(size_t(cx) * cy);
    for (int j = 0; j < cy; ++j)
        for (int i = 0; i < cx; ++i) {
            bool inside = false;
            tmp[size_t(j) * cx + i] = StretchSample(ss, x1, y1, cx1, cy1, cx, cy, i, j, inside);
        }
    for (int j = 0; j < cy; ++j) {
        int64_t ty = int64_t(y) + j;
        if (ty < 0 || ty >= int64_t(ds.height)) continue;
        uint32_t* row = ds.Row(uint32_t(ty));
        for (int i = 0; i < cx; ++i) {
            int64_t tx = int64_t(x) + i;
            if (tx < 0 || tx >= int64_t(ds.width)) continue;
            uint32_t sv = tmp[size_t(j) * cx + i];
            row[tx] = (bf.AlphaFormat & AC_SRC_ALPHA) ? PremultipliedOver(row[tx], sv, bf.SourceConstantAlpha)
                                                      : ConstantBlend(row[tx], sv, bf.SourceConstantAlpha);
        }
    }
    return TRUE;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    std::lock_guard<std::mutex> lock(T().mutex);
    BitmapObj* b = T().SelectedBitmap(T().Get<DcObj>(hdc, Kind::Dc));
    if (!b || x < 0 || y < 0 || uint32_t(x) >= b->width || uint32_t(y) >= b->height) return CLR_INVALID;
    return ToColorref(b->View().Row(uint32_t(y))[x]);
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    std::lock_guard<std::mutex> lock(T().mutex);
    BitmapObj* b = T().SelectedBitmap(T().Get<DcObj>(hdc, Kind::Dc));
    if (!b || x < 0 || y < 0 || uint32_t(x) >= b->width || uint32_t(y) >= b->height) return CLR_INVALID;
    uint32_t v = (uint32_t(GetRValue(color)) << 16) | (uint32_t(GetGValue(color)) << 8) | GetBValue(color);
    b->View().Row(uint32_t(y))[x] = v;
    return color & 0x00FFFFFF;
}

// ------------------------------------------------------------ regions

static HRGN NewRegion(RegionData data) {
    data.Normalise();
    auto r = std::make_unique<RegionObj>();
    r->data = std::move(data);
    std::lock_guard<std::mutex> lock(T().mutex);
    return ToHandle<HRGN>(T().Add(std::move(r)));
}

// Regions are kept per pixel row; this bounds their height.
static bool RegionSizeAllowed(int l, int t, int r, int b) {
    return int64_t(r) - l <= int64_t(kMaxSide) && int64_t(b) - t <= int64_t(kMaxSide);
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    if (!RegionSizeAllowed(left, top, right, bottom)) return nullptr;
    RegionData d;
    d.AddRect(left, top, right, bottom);
    return NewRegion(std::move(d));
}

HRGN CreateRectRgnIndirect(const RECT* rc) {
    if (!rc) return nullptr;
    return CreateRectRgn(rc->left, rc->top, rc->right, rc->bottom);
}

// Spans of an ellipse inscribed in the box, one per row crossing it.
static void AddEllipseRows(RegionData& d, double l, double t, double r, double b, int rowFrom, int rowTo,
                           bool leftHalf, bool rightHalf, int midL, int midR) {
    const double cx = (l + r) / 2.0, cy = (t + b) / 2.0, a = (r - l) / 2.0, e = (b - t) / 2.0;
    if (a <= 0 || e <= 0) return;
    for (int y = rowFrom; y < rowTo; ++y) {
        double dy = (y + 0.5 - cy) / e;
        if (std::fabs(dy) >= 1.0) continue;
        double dx = a * std::sqrt(1.0 - dy * dy);
        int x0 = int(std::lround(cx - dx)), x1 = int(std::lround(cx + dx));
        if (leftHalf) x1 = midL;
        if (rightHalf) x0 = midR;
        if (x0 >= x1) continue;
        Spans& s = d.rows[y];
        s = CombineSpans(s, Spans{{x0, x1}}, RGN_OR);
    }
}

HRGN CreateEllipticRgn(int left, int top, int right, int bottom) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    if (!RegionSizeAllowed(left, top, right, bottom)) return nullptr;
    RegionData d;
    AddEllipseRows(d, left, top, right, bottom, top, bottom, false, false, 0, 0);
    return NewRegion(std::move(d));
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int w, int h) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    if (!RegionSizeAllowed(left, top, right, bottom)) return nullptr;
    w = std::clamp(std::abs(w), 0, right - left);
    h = std::clamp(std::abs(h), 0, bottom - top);
    RegionData d;
    if (w < 2 || h < 2) {
        d.AddRect(left, top, right, bottom);
        return NewRegion(std::move(d));
    }
    const int rh = h / 2;
    // Middle band, then the rounded top and bottom bands built from the
    // corner ellipses joined by the straight part between them.
    d.AddRect(left, top + rh, right, bottom - rh);
    const int midL = left + w / 2, midR = right - w / 2;
    for (int band = 0; band < 2; ++band) {
        int t0 = band == 0 ? top : bottom - h;
        int rowFrom = band == 0 ? top : bottom - rh;
        int rowTo = band == 0 ? top + rh : bottom;
        AddEllipseRows(d, left, t0, left + w, t0 + h, rowFrom, rowTo, true, false, midL, midR);
        AddEllipseRows(d, right - w, t0, right, t0 + h, rowFrom, rowTo, false, true, midL, midR);
        for (int y = rowFrom; y < rowTo; ++y) {
            if (!d.rows.count(y)) continue;
            Spans& s = d.rows[y];
            if (midL < midR) s = CombineSpans(s, Spans{{midL, midR}}, RGN_OR);
        }
    }
    return NewRegion(std::move(d));
}

int CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode) {
    std::lock_guard<std::mutex> lock(T().mutex);
    RegionObj* d = T().Get<RegionObj>(dst, Kind::Region);
    RegionObj* a = T().Get<RegionObj>(src1, Kind::Region);
    if (!d || !a || mode < RGN_AND || mode > RGN_COPY) return RGN_ERROR;
    if (mode == RGN_COPY) {
        d->data = a->data;
        return d->data.Kind();
    }
    RegionObj* b = T().Get<RegionObj>(src2, Kind::Region);
    if (!b) return RGN_ERROR;
    RegionData out;
    std::vector<int> ys;
    for (const auto& [y, s] : a->data.rows) ys.push_back(y);
    for (const auto& [y, s] : b->data.rows) ys.push_back(y);
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    static const Spans none;
    for (int y : ys) {
        auto ia = a->data.rows.find(y);
        auto ib = b->data.rows.find(y);
        Spans s = CombineSpans(ia == a->data.rows.end() ? none : ia->second, ib == b->data.rows.end() ? none : ib->second,
                               mode);
        if (!s.empty()) out.rows[y] = std::move(s);
    }
    d->data = std::move(out);
    return d->data.Kind();
}

BOOL PtInRegion(HRGN rgn, int x, int y) {
    std::lock_guard<std::mutex> lock(T().mutex);
    RegionObj* r = T().Get<RegionObj>(rgn, Kind::Region);
    return r && r->data.Contains(x, y) ? TRUE : FALSE;
}

int GetRgnBox(HRGN rgn, LPRECT rc) {
    std::lock_guard<std::mutex> lock(T().mutex);
    RegionObj* r = T().Get<RegionObj>(rgn, Kind::Region);
    if (!r || !rc) return RGN_ERROR;
    *rc = r->data.Box();
    return r->data.Kind();
}

int OffsetRgn(HRGN rgn, int x, int y) {
    std::lock_guard<std::mutex> lock(T().mutex);
    RegionObj* r = T().Get<RegionObj>(rgn, Kind::Region);
    if (!r) return RGN_ERROR;
    std::map<int, Spans> moved;
    for (auto& [row, s] : r->data.rows) {
        for (auto& p : s) { p.first += x; p.second += x; }
        moved.emplace(row + y, std::move(s));
    }
    r->data.rows = std::move(moved);
    return r->data.Kind();
}

BOOL EqualRgn(HRGN a, HRGN b) {
    std::lock_guard<std::mutex> lock(T().mutex);
    RegionObj* ra = T().Get<RegionObj>(a, Kind::Region);
    RegionObj* rb = T().Get<RegionObj>(b, Kind::Region);
    if (!ra || !rb) return FALSE;
    return ra->data.rows == rb->data.rows ? TRUE : FALSE;
}

int SetWindowRgn(HWND hwnd, HRGN rgn, BOOL) {
    std::lock_guard<std::mutex> lock(T().mutex);
    T().PruneWindows();
    if (!T().WindowUsable(hwnd)) return 0;
    if (!rgn) {
        auto it = T().windows.find(hwnd);
        if (it != T().windows.end()) {
            it->second.hasRegion = false;
            it->second.region = RegionData();
        }
        return 1;
    }
    RegionObj* r = T().Get<RegionObj>(rgn, Kind::Region);
    if (!r) return 0;
    WindowEntry& w = T().windows[hwnd];
    w.region = std::move(r->data);
    w.hasRegion = true;
    // The window owns the region now; the handle dies with the hand-over.
    T().objects.erase(reinterpret_cast<uintptr_t>(rgn));
    return 1;
}

int GetWindowRgn(HWND hwnd, HRGN dst) {
    std::lock_guard<std::mutex> lock(T().mutex);
    T().PruneWindows();
    RegionObj* d = T().Get<RegionObj>(dst, Kind::Region);
    auto it = T().windows.find(hwnd);
    if (!d || it == T().windows.end() || !it->second.hasRegion) return RGN_ERROR;
    d->data = it->second.region;
    return d->data.Kind();
}

// ------------------------------------------------------------ layered windows

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags) {
    std::lock_guard<std::mutex> lock(T().mutex);
    T().PruneWindows();
    if (!T().WindowUsable(hwnd) || !T().WindowLayered(hwnd)) return FALSE;
    WindowPictureState& s = T().windows[hwnd].state;
    s.hasAttributes = true;
    s.key = key;
    s.alpha = alpha;
    s.attributeFlags = flags;
    return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags) {
    std::lock_guard<std::mutex> lock(T().mutex);
    T().PruneWindows();
    auto it = T().windows.find(hwnd);
    if (it == T().windows.end() || !it->second.state.hasAttributes) return FALSE;
    const WindowPictureState& s = it->second.state;
    if (key) *key = s.key;
    if (alpha) *alpha = s.alpha;
    if (flags) *flags = s.attributeFlags;
    return TRUE;
}

BOOL UpdateLayeredWindow(HWND hwnd, HDC, POINT* pptDst, SIZE* psize, HDC hdcSrc, POINT* pptSrc, COLORREF key,
                         BLENDFUNCTION* blend, DWORD flags) {
    std::lock_guard<std::mutex> lock(T().mutex);
    T().PruneWindows();
    if (!T().WindowUsable(hwnd) || !T().WindowLayered(hwnd)) return FALSE;
    Picture pic;
    if (hdcSrc) {
        if (!psize || psize->cx <= 0 || psize->cy <= 0) return FALSE;
        BitmapObj* b = T().SelectedBitmap(T().Get<DcObj>(hdcSrc, Kind::Dc));
        if (!b) return FALSE;
        const int sx = pptSrc ? pptSrc->x : 0, sy = pptSrc ? pptSrc->y : 0;
        if (sx < 0 || sy < 0 || int64_t(sx) + psize->cx > int64_t(b->width) || int64_t(sy) + psize->cy > int64_t(b->height))
            return FALSE;
        if (!pic.Allocate(uint32_t(psize->cx), uint32_t(psize->cy))) return FALSE;
        internal::Surface s = b->View();
        for (uint32_t y = 0; y < pic.height; ++y)
            std::memcpy(&pic.At(0, y), s.Row(uint32_t(sy) + y) + sx, size_t(pic.width) * 4);
    }
    // Recorded only once the whole call is known to succeed.
    WindowEntry& w = T().windows[hwnd];
    if (pptDst) {
        w.state.hasPosition = true;
        w.state.position = *pptDst;
    }
    if (hdcSrc) {
        w.state.pixels = std::move(pic);
        w.state.hasPixels = true;
        w.state.pixelKey = key;
        w.state.blend = blend ? *blend : BLENDFUNCTION{};
        w.state.updateFlags = flags;
    }
    return TRUE;
}

}  // extern "C"
