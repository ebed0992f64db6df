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

// The spans of one region, keyed by row. A stored row must hold at least one span, since Box reads
// front() and back() of each row without looking and Empty only checks whether there are rows.
// Within a row the spans are sorted and do not touch, which lets Kind and EqualRgn compare rows by
// plain equality.
struct RegionData {
    std::map<int, Spans> rows;

    // Replaces whatever a row held instead of joining it, so this fits only rows that have not
    // been filled yet. AddRect(2, 5, 8, 7) gives rows 5 and 6 the span [2, 8). A rectangle without
    // area adds no rows.
    void AddRect(int l, int t, int r, int b) {
        if (l >= r || t >= b) return;
        for (int y = t; y < b; ++y) rows[y] = {{l, r}};
    }
    // Drops rows whose span list is empty, restoring the rule that a stored row has a span. erase
    // returns the next iterator, so the loop advances itself only when it keeps a row.
    void Normalise() {
        for (auto it = rows.begin(); it != rows.end();) {
            if (it->second.empty()) it = rows.erase(it);
            else ++it;
        }
    }
    bool Empty() const { return rows.empty(); }
    // The smallest half-open rectangle around all rows, so bottom is one past the last row.
    // Because the spans are sorted, a row's extent is the start of its first span and the end of
    // its last. An empty region gives all zeros.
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
    // Gives the GDI complexity code that the region calls return. Rows 5 and 6 both holding [2, 8)
    // are simple; rows 5 and 7 are complex, because row 6 was expected after 5.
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
    // Both directions are half-open, as with RECT: a point on the right or bottom edge is outside.
    // With the span [2, 8), x = 2 is in and x = 8 is not.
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
    // Membership in a or b can change only at an edge of one of them, so between two neighbouring
    // edges the answer is constant and testing the left end is enough. For a = [0, 10), b = [4, 6)
    // and RGN_DIFF the edges 0, 4, 6, 10 give [0, 4) and [6, 10).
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
    // Written as i + 1 < size so that two empty inputs, with no edges at all, do not wrap the
    // unsigned subtraction.
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        int x = edges[i];
        bool ia = inside(a, x), ib = inside(b, x);
        // The last branch, in a but not in b, is RGN_DIFF. It would also take any unknown mode, so
        // callers check the mode first, as CombineRgn does.
        bool keep = mode == RGN_AND ? (ia && ib) : mode == RGN_OR ? (ia || ib) : mode == RGN_XOR ? (ia != ib) : (ia && !ib);
        if (!keep) continue;
        // Pieces that touch are merged, so equal sets get equal span lists. RGN_XOR of [0, 4) and
        // [4, 8) yields the single span [0, 8), not two; Kind would otherwise call such a row
        // complex.
        if (!out.empty() && out.back().second == x) out.back().second = edges[i + 1];
        else out.push_back({x, edges[i + 1]});
    }
    return out;
}

// The tag that Table::Get checks before it casts. A new kind also needs a case in GetObjectType,
// and in SelectObject if it can be selected.
enum class Kind { Bitmap, Dc, Region, Pen, Brush, Font };

// Base of everything the table owns. The table destroys objects through this type, which is why
// the destructor is virtual.
struct Object {
    // Must name the real derived type, since Get does a static_cast on the strength of it. Each
    // derived constructor passes its own tag.
    Kind kind;
    bool stockObject = false;  // pens, brushes and fonts of GetStockObject
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
};

struct PenObj : Object {
    PenObj() : Object(Kind::Pen) {}
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
};

// A hollow brush makes BrushColourLocked return false, and the drawing calls then leave out the
// fill; its color is not used.
struct BrushObj : Object {
    BrushObj() : Object(Kind::Brush) {}
    bool hollow = false;
    COLORREF color = 0;
};

struct FontObj : Object {
    FontObj() : Object(Kind::Font) {}
    int height = 12;
};

// A 32-bit picture of width * height pixels without padding between rows. Code that draws or
// copies goes through View, so that only View has to know how the rows are stored.
struct BitmapObj : Object {
    BitmapObj() : Object(Kind::Bitmap) {}
    uint32_t width = 0;
    uint32_t height = 0;
    bool bottomUp = false;
    bool dibSection = false;
    bool stock = false;
    bool surface = false;  // a window's surface: the window's, never deleted by callers
    // How many memory contexts hold this bitmap through SelectObject. SelectObject keeps it at 0
    // or 1, and DeleteObject refuses while it is above 0. Contexts from GetDC(window) refer to a
    // surface without counting here.
    int selectedIn = 0;
    // NewBitmap hands out a pointer into this buffer, so it must not be resized or reassigned
    // while the object lives. A surface that changes size gets a new object for that reason.
    std::vector<uint32_t> pixels;  // storage order
    // Presents the pixels top-down whatever the storage order. For a bottom-up bitmap of 4 x 3,
    // base is pixel 8 and the stride is -4, so row 0 starts at 8 and row 2 at 0. The view points
    // into this object, so it is valid only as long as the object lives, which in practice means
    // while the table lock is held.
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

// The state of one device context. Selected objects are kept as handles rather than pointers and
// looked up at each use, so an object that has been deleted meanwhile is found missing instead of
// being reached through a stale pointer.
struct DcObj : Object {
    DcObj() : Object(Kind::Dc) {}
    // Set for contexts on the display itself; SelectObject refuses to put a bitmap into them.
    bool display = false;
    bool screen = false;  // GetDC(null): reads the model screen's pixels
    uintptr_t bitmap = 0;  // selected bitmap handle, 0 for the stock one
    int stretchMode = COLORONCOLOR;
    HWND window = nullptr;  // GetDC(window): bitmap is the window's surface
    uintptr_t pen = 0, brush = 0, font = 0;  // 0: the stock defaults
    COLORREF textColor = 0;
    COLORREF bkColor = 0xFFFFFF;
    int bkMode = OPAQUE;
    // The current point: MoveToEx sets it, LineTo starts from it and leaves it at the line's end.
    POINT pos{0, 0};
};

struct RegionObj : Object {
    RegionObj() : Object(Kind::Region) {}
    RegionData data;
};

// What is recorded for one window: its layered look and its region. An entry appears the first
// time one of these is set, so having no entry means neither was. The region is in coordinates
// relative to the window's top-left corner.
struct WindowEntry {
    WindowPictureState state;
    bool hasRegion = false;
    RegionData region;
};

// The window system answers for live windows and their layered style.
struct WindowQueries {
    // A null pointer switches the question off: every non-null window then counts as live, or as
    // layered, and PruneWindows drops nothing.
    bool (*isWindow)(HWND) = nullptr;
    bool (*isLayered)(HWND) = nullptr;
};
bool LiveWindow(HWND hwnd) { return ::IsWindow(hwnd) != FALSE; }
bool LayeredWindow(HWND hwnd) { return (::GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) != 0; }

// Owns the objects and the records of windows. Its methods do not lock; the caller must hold
// mutex. std::mutex is not recursive, so code that holds it, including the functions ending in
// Locked, must not call a public GDI function that locks again.
struct Table {
    Table() {
        queries.isWindow = LiveWindow;
        queries.isLayered = LayeredWindow;
    }
    std::mutex mutex;
    std::map<uintptr_t, std::unique_ptr<Object>> objects;
    // Handles only count up and are not given out twice, so an old handle finds nothing rather
    // than someone else's object. They start far above 31, the top of the range that
    // BrushColourLocked reads as system colours.
    uintptr_t next = 0x10000;
    // Made by Stock on first use; 0 until then.
    uintptr_t stockBitmap = 0;
    std::map<HWND, WindowEntry> windows;
    WindowQueries queries;
    std::map<int, uintptr_t> stockObjects;
    // Maps a window to the handle of its surface. The bitmap itself is owned by objects, so the
    // two entries have to be removed together, as PruneWindows does.
    std::map<HWND, uintptr_t> surfaces;

    uintptr_t Add(std::unique_ptr<Object> o) {
        uintptr_t h = next;
        next += 4;
        objects.emplace(h, std::move(o));
        return h;
    }
    // Returns null for an unknown handle, a null one or one of another kind, so callers need a
    // single check. The pointer belongs to the table and may be used only until the lock is
    // released or the object is erased.
    template <class T>
    T* Get(const void* handle, Kind k) {
        auto it = objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == objects.end() || it->second->kind != k) return nullptr;
        return static_cast<T*>(it->second.get());
    }
    // Accepts a null context, so a failed Get can be passed straight in. A context that still has
    // the stock bitmap also gives null, which is why drawing on a fresh memory context fails until
    // a bitmap is selected.
    BitmapObj* SelectedBitmap(DcObj* dc) {
        if (!dc || dc->bitmap == 0) return nullptr;
        return Get<BitmapObj>(reinterpret_cast<void*>(dc->bitmap), Kind::Bitmap);
    }
    // The 1 x 1 bitmap a memory context starts with. SelectObject returns this handle as the
    // previous object when nothing was selected, and selecting it again is how a caller takes its
    // own bitmap out.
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
        for (auto it = surfaces.begin(); it != surfaces.end();) {
            if (!queries.isWindow(it->first)) {
                // The surface goes with its window. A context that still names this handle finds
                // no bitmap from now on, and its drawing calls fail instead of touching freed
                // pixels.
                objects.erase(it->second);
                it = surfaces.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Makes each stock object once and then returns the same handle for that index. An index not
    // listed gives 0. The stockObject flag set below makes DeleteObject report success and leave
    // the object alone.
    uintptr_t StockObject(int index) {
        auto it = stockObjects.find(index);
        if (it != stockObjects.end()) return it->second;
        std::unique_ptr<Object> o;
        auto brush = [](COLORREF c, bool hollow) {
            auto b = std::make_unique<BrushObj>();
            b->color = c;
            b->hollow = hollow;
            return b;
        };
        auto pen = [](COLORREF c, int style) {
            auto p = std::make_unique<PenObj>();
            p->color = c;
            p->style = style;
            return p;
        };
        switch (index) {
            case WHITE_BRUSH: o = brush(0xFFFFFF, false); break;
            case LTGRAY_BRUSH: o = brush(0xC0C0C0, false); break;
            case GRAY_BRUSH: o = brush(0x808080, false); break;
            case DKGRAY_BRUSH: o = brush(0x404040, false); break;
            case BLACK_BRUSH: o = brush(0x000000, false); break;
            case NULL_BRUSH: o = brush(0, true); break;
            case WHITE_PEN: o = pen(0xFFFFFF, PS_SOLID); break;
            case BLACK_PEN: o = pen(0x000000, PS_SOLID); break;
            case NULL_PEN: o = pen(0, PS_NULL); break;
            case SYSTEM_FONT:
            case DEFAULT_GUI_FONT: o = std::make_unique<FontObj>(); break;
            default: return 0;
        }
        o->stockObject = true;
        uintptr_t h = Add(std::move(o));
        stockObjects[index] = h;
        return h;
    }
    // Null is never usable, even when no isWindow query is set.
    bool WindowUsable(HWND hwnd) const {
        if (!hwnd) return false;
        if (queries.isWindow && !queries.isWindow(hwnd)) return false;
        return true;
    }
    bool WindowLayered(HWND hwnd) const { return !queries.isLayered || queries.isLayered(hwnd); }
};

// Built on the first call, so code that runs during static initialisation, in whatever order,
// finds it ready. The language makes that first construction happen once even when threads race
// for it.
Table& T() {
    static Table* t = new Table;  // lives to the end of the process
    return *t;
}

template <class P>
P ToHandle(uintptr_t h) {
    return reinterpret_cast<P>(h);
}

// The pixels are allocated and zeroed before the lock is taken, so a large bitmap does not hold up
// other threads. Returns null when the size is refused or memory runs out. The function locks for
// itself, so callers must not hold the mutex.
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
    // Moving the unique_ptr into the table moves neither the object nor its buffer, so this
    // pointer stays good until the bitmap is deleted.
    if (bits) *bits = b->pixels.data();
    std::lock_guard<std::mutex> lock(T().mutex);
    return ToHandle<HBITMAP>(T().Add(std::move(b)));
}

// Clip a copy of size (cx, cy) from (sx, sy) in src to (dx, dy) in dst.
bool ClipCopy(const internal::Surface& dst, const internal::Surface& src, int& dx, int& dy, int& sx, int& sy, int& cx,
              int& cy) {
    // Cutting a negative start shifts the other side by the same amount. With sx = -3, dx = 0 and
    // cx = 10 this leaves dx = 3, sx = 0 and cx = 7. The later steps for dx and dy only raise sx
    // and sy, so the source start cannot become negative again.
    if (sx < 0) { dx -= sx; cx += sx; sx = 0; }
    if (sy < 0) { dy -= sy; cy += sy; sy = 0; }
    if (dx < 0) { sx -= dx; cx += dx; dx = 0; }
    if (dy < 0) { sy -= dy; cy += dy; dy = 0; }
    // Calculated in 64 bits because the surface sizes are unsigned: a start beyond the right edge
    // must give a negative width, not a huge one. The return value then reports that nothing is
    // left to copy.
    cx = std::min<int64_t>({cx, int64_t(src.width) - sx, int64_t(dst.width) - dx});
    cy = std::min<int64_t>({cy, int64_t(src.height) - sy, int64_t(dst.height) - dy});
    return cx > 0 && cy > 0;
}

// Source sample for a stretched blit; nearest pixel.
inline uint32_t StretchSample(const internal::Surface& src, int x1, int y1, int cx1, int cy1, int cx, int cy, int i,
                              int j, bool& inside) {
    // Maps the centre of a destination pixel into the source, hence the 2 * i + 1 over 2 * cx.
    // Stretching 2 pixels to 4 gives the source columns 0, 0, 1, 1.
    int64_t sx = x1 + (int64_t(2 * i + 1) * cx1) / (2 * int64_t(cx));
    int64_t sy = y1 + (int64_t(2 * j + 1) * cy1) / (2 * int64_t(cy));
    // A negative extent reads backwards from x1, which is then the edge just past the first pixel.
    // The division rounds towards zero, so one is taken off: x1 = 4, cx1 = -4, cx = 4 reads the
    // columns 3, 2, 1, 0.
    if (cx1 < 0) sx -= 1;
    if (cy1 < 0) sy -= 1;
    inside = sx >= 0 && sy >= 0 && sx < int64_t(src.width) && sy < int64_t(src.height);
    return inside ? src.Row(uint32_t(sy))[sx] : 0;
}

// Source over destination for a source whose colours are already multiplied by its alpha;
// constAlpha scales all four source bytes first. Source 0x80800000 at 255 over 0xFFFFFFFF gives
// 0xFFFF7F7F: red is 128 + 127, green and blue are 0 + 127. Adding 127 before dividing by 255
// rounds to nearest.
uint32_t PremultipliedOver(uint32_t dst, uint32_t src, uint32_t constAlpha) {
    auto scale = [&](uint32_t v) { return (v * constAlpha + 127) / 255; };
    uint32_t sa = scale(src >> 24);
    uint32_t out = 0;
    for (int shift = 0; shift <= 24; shift += 8) {
        uint32_t s = scale((src >> shift) & 0xFF);
        uint32_t d = (dst >> shift) & 0xFF;
        uint32_t v = s + (d * (255 - sa) + 127) / 255;
        // A source with a colour byte larger than its alpha can sum to more than 255; without the
        // cap it would carry into the next channel.
        out |= std::min<uint32_t>(v, 255) << shift;
    }
    return out;
}

// Mixes by the constant alone and takes no notice of the source's alpha as a weight; the alpha
// byte is mixed like any colour. Source 200 over 100 at 128 gives (25600 + 12700 + 127) / 255 =
// 150. At 255 the result is exactly the source.
uint32_t ConstantBlend(uint32_t dst, uint32_t src, uint32_t constAlpha) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 24; shift += 8) {
        uint32_t s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
        out |= ((s * constAlpha + d * (255 - constAlpha) + 127) / 255) << shift;
    }
    return out;
}

// Swaps red and blue and drops alpha, since COLORREF keeps red in the lowest byte: 0x00112233
// becomes 0x00332211. PixelOf goes the other way.
inline COLORREF ToColorref(uint32_t argb) {
    return COLORREF(((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16));
}

// Called through the clipboard hooks. The stock bitmap does not count, since no caller owns it. It
// takes the table lock, so the clipboard must not be asked about a bitmap while that lock is held.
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
    // Erasing a selected bitmap here would leave its context without a bitmap in the middle of
    // drawing.
    if (b->stock || b->selectedIn > 0) return;
    T().objects.erase(it);
}

// A bitmap's pixels for the desktop's clipboard, top-down and opaque (GDI
// leaves the alpha byte zero).
int ReadClipboardBitmap(void* h, int* width, int* height, uint32_t* out, size_t room) {
    std::lock_guard<std::mutex> lock(T().mutex);
    BitmapObj* b = T().Get<BitmapObj>(h, Kind::Bitmap);
    if (!b) return 0;
    *width = int(b->width);
    *height = int(b->height);
    // A call without a buffer asks only for the size, so a reader can call once to allocate and
    // again for the pixels. The bitmap may change between the two calls, which is why room,
    // counted in pixels, is checked against the size found now.
    if (!out) return 1;
    const size_t count = size_t(b->width) * b->height;
    if (room < count || b->pixels.size() < count) return 0;
    for (uint32_t y = 0; y < b->height; ++y) {
        // Output row 0 must be the top row, which a bottom-up bitmap stores last.
        const uint32_t* row = b->pixels.data() + size_t(b->bottomUp ? b->height - 1 - y : y) * b->width;
        for (uint32_t x = 0; x < b->width; ++x) out[size_t(y) * b->width + x] = 0xFF000000u | row[x];
    }
    return 1;
}

// The variable exists for its initialiser: the comma expression registers the hooks while this
// translation unit is being initialised, before any GDI call is needed.
const bool g_clipboardHooks = (Win32SetClipboardBitmapHooks(IsBitmapHandle, ReleaseClipboardBitmap),
                               Win32SetClipboardBitmapReader(ReadClipboardBitmap), true);

// A COLORREF as a pixel of our bitmaps, with the zero alpha byte GDI writes.
inline uint32_t PixelOf(COLORREF c) {
    // COLORREF has red lowest, pixels have it in bits 16 to 23, so 0x00332211 becomes 0x00112233.
    return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

// The colour a brush fills with; false for a hollow brush. System colour
// brushes ((HBRUSH)(COLOR_x + 1)) are the light theme's colours.
bool BrushColourLocked(HBRUSH brush, uint32_t* out) {
    // Small values are colour numbers rather than handles and must be caught before the table
    // lookup. Table handles start at 0x10000, so the two ranges cannot meet.
    uintptr_t h = reinterpret_cast<uintptr_t>(brush);
    if (h > 0 && h <= 31) {
        // 16: COLOR_BTNFACE + 1, 9: COLOR_WINDOWTEXT + 1.
        *out = h == 16 ? 0xF0F0F0 : h == 9 ? 0x000000 : 0xFFFFFF;
        return true;
    }
    // A null, unknown or hollow brush returns false and leaves out as it was. GetDC relies on that
    // to keep its white default.
    BrushObj* b = T().Get<BrushObj>(brush, Kind::Brush);
    if (!b || b->hollow) return false;
    *out = PixelOf(b->color);
    return true;
}

// The window's surface, made or resized to w x h; new pixels get fill.
BitmapObj* EnsureSurfaceLocked(HWND hwnd, uint32_t w, uint32_t h, uint32_t fill, uintptr_t* handle) {
    // Returns the present surface if the size already fits, and fill is then ignored. If the new
    // size is refused or memory runs out the result is null and an older surface stays in place
    // unchanged. The caller must hold the lock, and handle is set only on success.
    auto it = T().surfaces.find(hwnd);
    BitmapObj* b = it == T().surfaces.end() ? nullptr : T().Get<BitmapObj>(reinterpret_cast<void*>(it->second), Kind::Bitmap);
    if (b && b->width == w && b->height == h) {
        *handle = it->second;
        return b;
    }
    if (!SizeAllowed(w, h)) return nullptr;
    auto nb = std::make_unique<BitmapObj>();
    try {
        nb->pixels.assign(size_t(w) * h, fill);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    nb->width = w;
    nb->height = h;
    nb->surface = true;
    // The plain pointer is taken now because nb is empty once it has been moved into the table.
    BitmapObj* raw = nb.get();
    if (b) {
        // A resized window keeps what it showed at its top-left, under the
        // same handle, so contexts already given out draw on the new size.
        uint32_t cw = std::min(w, b->width), ch = std::min(h, b->height);
        // The new surface is top-down, so its rows can be indexed directly, while the old one is
        // read through its view. Going from 100 x 50 to 80 x 60 copies 50 rows of 80 pixels; the
        // ten new rows keep fill.
        for (uint32_t y = 0; y < ch; ++y) std::memcpy(&nb->pixels[size_t(y) * w], b->View().Row(y), size_t(cw) * 4);
        *handle = it->second;
        T().objects[*handle] = std::move(nb);
        return raw;
    }
    *handle = T().Add(std::move(nb));
    T().surfaces[hwnd] = *handle;
    return raw;
}

inline uint32_t Opaque(uint32_t v) { return v | 0xFF000000u; }

// The model screen's pixels of (x, y, cx, cy): the desktop picture, then each
// window with a surface or layered pixels, bottom to top.
// With keepAlpha the picture starts transparent and keeps what shows
// through as premultiplied alpha (a window of the GTK backend), instead of
// ending opaque on the desktop.
void ComposeScreenLocked(int x, int y, int cx, int cy, uint32_t* out, bool withLayered,
                         const std::vector<Win32ScreenWindow>& wins, bool keepAlpha = false) {
    // Over a transparent picture a constant blend is the source scaled.
    auto blend = [keepAlpha](uint32_t dst, uint32_t src, uint32_t a) {
        // Over a transparent picture the source is made opaque and then scaled, which gives
        // premultiplied pixels: white at 128 over 0 becomes 0x80808080. Without keepAlpha the
        // result is forced opaque, because GDI drawing leaves the alpha byte zero.
        return keepAlpha ? PremultipliedOver(dst, Opaque(src), a) : Opaque(ConstantBlend(dst, src, a));
    };
    for (const auto& e : wins) {
        RECT clip = e.clip;
        // The clip rectangle is cut to the requested area in screen coordinates. This is what
        // keeps the writes below inside out, which holds exactly cx * cy pixels.
        clip.left = std::max<LONG>(clip.left, x);
        clip.top = std::max<LONG>(clip.top, y);
        clip.right = std::min<LONG>(clip.right, x + cx);
        clip.bottom = std::min<LONG>(clip.bottom, y + cy);
        if (clip.right <= clip.left || clip.bottom <= clip.top) continue;
        bool layered = (e.exStyle & WS_EX_LAYERED) != 0;
        // BitBlt passes withLayered only for CAPTUREBLT, so a plain screen copy leaves layered
        // windows out.
        if (layered && !withLayered) continue;
        auto we = T().windows.find(e.hwnd);
        const WindowEntry* entry = we == T().windows.end() ? nullptr : &we->second;
        // Takes window coordinates. A window with no entry, or with no region set, shows in full.
        auto inRegion = [&](int wx, int wy) { return !entry || !entry->hasRegion || entry->region.Contains(wx, wy); };

        if (layered && entry && entry->state.hasPixels) {
            const WindowPictureState& st = entry->state;
            // A position given to UpdateLayeredWindow takes precedence over the window rectangle.
            POINT at = st.hasPosition ? st.position : POINT{e.rect.left, e.rect.top};
            uint32_t constAlpha = st.blend.SourceConstantAlpha;
            bool premultiplied = (st.blend.AlphaFormat & AC_SRC_ALPHA) != 0;
            for (int sy = clip.top; sy < clip.bottom; ++sy) {
                int py = sy - at.y;
                if (py < 0 || uint32_t(py) >= st.pixels.height) continue;
                for (int sx = clip.left; sx < clip.right; ++sx) {
                    int px = sx - at.x;
                    if (px < 0 || uint32_t(px) >= st.pixels.width || !inRegion(sx - e.rect.left, sy - e.rect.top)) continue;
                    uint32_t src = st.pixels.At(uint32_t(px), uint32_t(py));
                    // out is packed with cx pixels to a row and starts at (x, y), so both offsets
                    // are taken relative to that corner.
                    uint32_t& dst = out[size_t(sy - y) * cx + (sx - x)];
                    // The key is compared without the alpha byte, which PixelOf leaves zero.
                    // ULW_COLORKEY can be combined with the modes below, so it is tested first and
                    // a matching pixel leaves what lies underneath.
                    if ((st.updateFlags & ULW_COLORKEY) && (src & 0xFFFFFF) == PixelOf(st.pixelKey)) continue;
                    if (st.updateFlags & ULW_OPAQUE)
                        dst = Opaque(src);
                    else if (premultiplied)
                        dst = keepAlpha ? PremultipliedOver(dst, src, constAlpha)
                                        : Opaque(PremultipliedOver(dst, src, constAlpha));
                    else
                        dst = blend(dst, src, constAlpha);
                }
            }
            // Pixels from UpdateLayeredWindow stand for the whole window, so its drawing surface
            // is not composed as well.
            continue;
        }
        if (layered && (!entry || !entry->state.hasAttributes)) continue;  // never given its look: not shown

        auto sit = T().surfaces.find(e.hwnd);
        BitmapObj* surf = sit == T().surfaces.end() ? nullptr
                                                    : T().Get<BitmapObj>(reinterpret_cast<void*>(sit->second), Kind::Bitmap);
        // A window nobody has drawn on yet shows its class brush. Only brushes in the table count
        // here: a null brush, a system colour number or a hollow brush leaves the window out of
        // the picture. The surface made here is kept, so the next composition finds it.
        if (!surf) {
            uint32_t fill = 0;
            uintptr_t handle = 0;
            if (!T().Get<BrushObj>(e.background, Kind::Brush) || !BrushColourLocked(e.background, &fill)) continue;
            surf = EnsureSurfaceLocked(e.hwnd, uint32_t(e.rect.right - e.rect.left), uint32_t(e.rect.bottom - e.rect.top),
                                       fill, &handle);
            if (!surf) continue;
        }
        internal::Surface view = surf->View();
        // From here on a layered window is known to have an entry with attributes, which is why
        // entry is used without a null check; the layered test in front protects ordinary windows,
        // whose entry may be null.
        bool keyed = layered && (entry->state.attributeFlags & LWA_COLORKEY);
        bool alpha = layered && (entry->state.attributeFlags & LWA_ALPHA);
        uint32_t key = keyed ? PixelOf(entry->state.key) : 0;
        uint32_t constAlpha = alpha ? entry->state.alpha : 255;
        for (int sy = clip.top; sy < clip.bottom; ++sy) {
            int py = sy - e.rect.top;
            if (py < 0 || uint32_t(py) >= view.height) continue;
            const uint32_t* row = view.Row(uint32_t(py));
            uint32_t* dstRow = out + size_t(sy - y) * cx - x;
            for (int sx = clip.left; sx < clip.right; ++sx) {
                int px = sx - e.rect.left;
                // A negative px turns into a very large unsigned number, so the one comparison
                // covers both sides of the view.
                if (uint32_t(px) >= view.width || !inRegion(px, py)) continue;
                // Whatever the surface holds in its alpha byte is ignored; a window's own drawing
                // counts as opaque and is made so when written.
                uint32_t src = row[px] & 0xFFFFFF;
                if (keyed && src == key) continue;
                dstRow[sx] = alpha ? blend(dstRow[sx], src, constAlpha) : Opaque(src);
            }
        }
    }
}

// ---- the rasteriser: exact pixels on a bitmap's surface.

struct Raster {
    // Writes solid pixels into a surface and clips to its edges, so the shapes above it can pass
    // any coordinates. It holds a view into a bitmap and must therefore not outlive the lock under
    // which it was made.
    internal::Surface s;
    void Plot(int x, int y, uint32_t c) const {
        if (x < 0 || y < 0 || uint32_t(x) >= s.width || uint32_t(y) >= s.height) return;
        s.Row(uint32_t(y))[x] = c;
    }
    // Half-open like RECT. After clipping, r may be smaller than l; the max(l, r) then makes the
    // range empty, since std::fill must not be given an end before its start.
    void Fill(int l, int t, int r, int b, uint32_t c) const {
        l = std::max(l, 0);
        t = std::max(t, 0);
        r = std::min<int64_t>(r, s.width);
        b = std::min<int64_t>(b, s.height);
        for (int y = t; y < b; ++y) std::fill(s.Row(uint32_t(y)) + l, s.Row(uint32_t(y)) + std::max(l, r), c);
    }
};

// A working copy of a pen for one drawing call. It is passed by reference while stroking because
// step has to carry on from one segment to the next; otherwise the dots would start afresh at each
// corner.
struct PenSpec {
    bool none = false;
    bool dotted = false;
    int width = 1;
    uint32_t colour = 0;
    int step = 0;  // position in the dot pattern along the path
    // A square of the pen's width centred on (x, y).
    void Dab(const Raster& r, int x, int y) {
        if (none) return;
        if (dotted) {
            // Three positions on, then three off. Positions in a gap still advance step but leave
            // the pixel as it is, without painting a background colour.
            bool on = step % 6 < 3;
            ++step;
            if (!on) return;
        }
        if (width <= 1) {
            r.Plot(x, y, colour);
            return;
        }
        // A width of 3 at x = 10 covers 9 to 11. An even width leans to the left and top: 2 covers
        // 9 and 10.
        int x0 = x - width / 2, y0 = y - width / 2;
        r.Fill(x0, y0, x0 + width, y0 + width, colour);
    }
};

// Bresenham from (x0, y0) towards (x1, y1); the end point is left out.
void StrokeLine(const Raster& r, PenSpec& pen, int x0, int y0, int x1, int y1) {
    // dy is kept negative so that one error value serves both axes. From (0, 0) to (3, 1) it plots
    // (0, 0), (1, 0) and (2, 1) and stops at (3, 1). Leaving the end out lets joined segments plot
    // a shared corner once; it also means a line of no length plots nothing.
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    while (x0 != x1 || y0 != y1) {
        pen.Dab(r, x0, y0);
        // Both tests must use the error from before this step, so it is saved before either branch
        // changes it. When both apply the step is diagonal.
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

PenSpec PenOfLocked(DcObj* dc) {
    PenObj* p = T().Get<PenObj>(reinterpret_cast<void*>(dc->pen ? dc->pen : T().StockObject(BLACK_PEN)), Kind::Pen);
    // DeleteObject does not check whether a pen is selected, so the handle in the context may be
    // gone. The stock black pen then stands in, and p is not null below.
    if (!p) p = T().Get<PenObj>(reinterpret_cast<void*>(T().StockObject(BLACK_PEN)), Kind::Pen);
    PenSpec spec;
    spec.none = p->style == PS_NULL;
    spec.width = std::max(1, p->width);
    // GDI draws a dotted pen wider than one pixel solid.
    spec.dotted = p->style == PS_DOT && spec.width <= 1;
    spec.colour = PixelOf(p->color);
    return spec;
}

bool BrushOfLocked(DcObj* dc, uint32_t* colour) {
    // Only a context that never had a brush selected falls back to white. If the selected brush
    // has been deleted the lookup returns false, and the shape is drawn without a fill.
    uintptr_t h = dc->brush ? dc->brush : T().StockObject(WHITE_BRUSH);
    return BrushColourLocked(reinterpret_cast<HBRUSH>(h), colour);
}

// Inside test of an ellipse filling the box (l, t, r, b), by pixel centres.
struct EllipseShape {
    // shrink takes the same amount off both radii, which Ellipse uses to get the inner edge of its
    // outline. Testing centres, the box (0, 0, 4, 4) leaves out pixel (0, 0), with 0.5625 + 0.5625
    // > 1, and takes in (1, 0), with 0.0625 + 0.5625.
    double cx, cy, a, b;
    EllipseShape(int l, int t, int r, int bt, double shrink = 0)
        : cx((l + r) / 2.0), cy((t + bt) / 2.0), a((r - l) / 2.0 - shrink), b((bt - t) / 2.0 - shrink) {}
    bool Inside(int x, int y) const {
        // Avoids dividing by zero. A pen as wide as the radius leaves an inner ellipse that
        // contains nothing, so the whole shape becomes outline.
        if (a <= 0 || b <= 0) return false;
        double u = (x + 0.5 - cx) / a, v = (y + 0.5 - cy) / b;
        return u * u + v * v <= 1.0;
    }
};

// The built-in font: 5 x 7 glyphs in a 6-pixel cell.
constexpr int kGlyphW = 5, kGlyphH = 7, kCellW = 6;

// Returns seven bytes, one per row from the top, whose lowest five bits are the columns with the
// leftmost in the highest bit; DrawTextW reads them that way. The result is never null, as any
// character without a glyph gets the box. The arrays are static and must not be freed.
const uint8_t* Glyph(wchar_t c) {
    static const uint8_t digits[10][7] = {
        {14, 17, 19, 21, 25, 17, 14}, {4, 12, 4, 4, 4, 4, 14},   {14, 17, 1, 2, 4, 8, 31},
        {30, 1, 1, 14, 1, 1, 30},     {2, 6, 10, 18, 31, 2, 2},  {31, 16, 30, 1, 1, 17, 14},
        {6, 8, 16, 30, 17, 17, 14},   {31, 1, 2, 4, 8, 8, 8},    {14, 17, 17, 14, 17, 17, 14},
        {14, 17, 17, 15, 1, 2, 12}};
    static const uint8_t star[7] = {0, 4, 21, 14, 21, 4, 0};
    static const uint8_t dot[7] = {0, 0, 0, 0, 0, 12, 12};
    static const uint8_t dash[7] = {0, 0, 0, 31, 0, 0, 0};
    static const uint8_t cross[7] = {17, 17, 10, 4, 10, 17, 17};
    static const uint8_t colon[7] = {0, 12, 12, 0, 12, 12, 0};
    static const uint8_t blank[7] = {0, 0, 0, 0, 0, 0, 0};
    static const uint8_t box[7] = {31, 17, 17, 17, 17, 17, 31};
    if (c >= L'0' && c <= L'9') return digits[c - L'0'];
    switch (c) {
        case L'*': return star;
        case L'.': return dot;
        case L'-': return dash;
        case L'X': case L'x': return cross;
        case L':': return colon;
        case L' ': return blank;
        default: return box;
    }
}

}  // namespace

// ------------------------------------------------------------ internals

namespace internal {

// fn runs with the table lock held, which keeps the bitmap from being deleted under it. It must
// not call GDI functions, as they would wait for the same lock for ever, and it must not keep the
// surface after returning. Returns false without calling fn if the context has no bitmap of its
// own.
bool WithDcSurface(HDC hdc, const std::function<void(Surface&)>& fn) {
    std::lock_guard<std::mutex> lock(T().mutex);
    DcObj* dc = T().Get<DcObj>(hdc, Kind::Dc);
    BitmapObj* b = T().SelectedBitmap(dc);
    if (!b || b->pixels.empty()) return false;
    Surface s = b->View();
    fn(s);
    return true;
}

// Copies row by row through the view, so the picture comes out top-down even for a bottom-up
// bitmap.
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
    // Asks for top-down storage so that the rows are in the picture's order and a single copy is
    // enough.
    HBITMAP h = NewBitmap(pic.width, pic.height, false, false, &bits);
    if (!h) return nullptr;
    // The new handle is not known to anyone else yet.
    std::memcpy(bits, pic.pixels.data(), pic.pixels.size() * 4);
    return h;
}

}  // namespace internal

// ------------------------------------------------------------ window pictures

bool GetWindowPictureState(HWND hwnd, WindowPictureState* out) {
    // Hands out a copy, so the caller can read it without the lock. False means that nothing has
    // been recorded for the window, or that it no longer exists.
    if (!out) return false;
    std::lock_guard<std::mutex> lock(T().mutex);
    T().PruneWindows();
    auto it = T().windows.find(hwnd);
    if (it == T().windows.end()) return false;
    *out = it->second.state;
    // The region is kept beside the state in the entry, not in it, so these two fields have to be
    // filled in here.
    out->hasRegion = it->second.hasRegion;
    out->regionBox = it->second.hasRegion ? it->second.region.Box() : RECT{0, 0, 0, 0};
    return true;
}

namespace {

// A top-level window and its children as the GTK backend shows them:
// premultiplied pixels, transparent where nothing of the window shows.
bool RenderTopLevel(HWND top, int w, int h, uint32_t* out) {
    if (!out || w <= 0 || h <= 0) return false;
    std::vector<Win32ScreenWindow> mine;
    RECT at{};
    bool found = false;
    // The window list and the ancestors are asked for before the table lock is taken. The list's
    // order, bottom to top, is preserved, as composing depends on it.
    for (const auto& e : Win32VisibleWindows()) {
        if (e.hwnd != top && ::GetAncestor(e.hwnd, GA_ROOT) != top) continue;
        if (e.hwnd == top) {
            at = e.rect;
            found = true;
        }
        mine.push_back(e);
    }
    // Without the top-level window in the visible list there is no origin to draw from, even if
    // some of its children were found.
    if (!found) return false;
    std::lock_guard<std::mutex> lock(T().mutex);
    // Nothing here clears out, so the caller must pass it already transparent, with room for w * h
    // pixels.
    ComposeScreenLocked(at.left, at.top, w, h, out, true, mine, true);
    return true;
}

// Asked for every top-level window at every sync of the GTK windows: only
// the box is read. A copy of the whole state copied each window's layered
// pixels (megabytes for a shadow) each time, seconds of the UI thread after
// a change that touched many windows.
bool RegionBoxOf(HWND hwnd, RECT* box) {
    if (!box) return false;
    std::lock_guard<std::mutex> lock(T().mutex);
    T().PruneWindows();
    auto it = T().windows.find(hwnd);
    if (it == T().windows.end() || !it->second.hasRegion) return false;
    *box = it->second.region.Box();
    return true;
}

const bool g_renderHooks = (Win32SetWindowRenderHooks(RenderTopLevel, RegionBoxOf), true);

}  // namespace

}  // namespace vantro_imaging

using namespace vantro_imaging;

// ------------------------------------------------------------ device contexts

extern "C" {

// A null context is allowed and means the screen; any other value must be a live context. The new
// one has no bitmap selected, so drawing on it fails until SelectObject gives it one.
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

// Each call makes a new context that the caller must give back with ReleaseDC. For a window, all
// its contexts share the one surface, so drawing through one is seen by the others and remains
// after release.
HDC GetDC(HWND hwnd) {
    if (!hwnd) {
        auto dc = std::make_unique<DcObj>();
        dc->display = true;
        dc->screen = true;
        std::lock_guard<std::mutex> lock(T().mutex);
        return ToHandle<HDC>(T().Add(std::move(dc)));
    }
    // Asked before our lock is taken: the window system has a lock of its own.
    RECT rc{};
    if (!IsWindow(hwnd) || !GetClientRect(hwnd, &rc)) return nullptr;
    auto background = reinterpret_cast<HBRUSH>(GetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND));
    std::lock_guard<std::mutex> lock(T().mutex);
    T().PruneWindows();
    auto dc = std::make_unique<DcObj>();
    dc->window = hwnd;
    uint32_t fill = 0xFFFFFF;
    // The result can be ignored: when the brush has no colour to give, fill keeps its white.
    BrushColourLocked(background, &fill);
    uintptr_t surface = 0;
    // A window with an empty client area, or one whose surface could not be made, still gets a
    // valid context; it has no bitmap, so drawing on it fails quietly.
    if (rc.right > 0 && rc.bottom > 0 && EnsureSurfaceLocked(hwnd, uint32_t(rc.right), uint32_t(rc.bottom), fill, &surface))
        dc->bitmap = surface;
    return ToHandle<HDC>(T().Add(std::move(dc)));
}

// The window is taken from the context, not from the first argument. Memory contexts are refused
// with 0, because DeleteDC is the call that frees them.
int ReleaseDC(HWND, HDC hdc) {
    HWND window = nullptr;
    {
        // The inner block ends the lock before the window system is told. RenderTopLevel and
        // RegionBoxOf take the same mutex, so a callback made while it was held would deadlock.
        std::lock_guard<std::mutex> lock(T().mutex);
        DcObj* dc = T().Get<DcObj>(hdc, Kind::Dc);
        if (!dc || (!dc->screen && !dc->window)) return 0;
        window = dc->window;
        T().objects.erase(reinterpret_cast<uintptr_t>(hdc));
    }
    // What was drawn on the window shows now.
    if (window) Win32WindowPixelsChanged(window);
    return 1;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    if (!ps) return nullptr;
    *ps = PAINTSTRUCT{};
    RECT update{};
    // The update rectangle is taken before the context is made, and becomes both rcPaint and the
    // limit of the erase below.
    Win32TakeUpdateRect(hwnd, &update);
    HDC hdc = GetDC(hwnd);
    if (!hdc) return nullptr;
    ps->hdc = hdc;
    ps->rcPaint = update;
    // The erase DefWindowProc would do: the class brush, when it is one of ours.
    auto background = reinterpret_cast<HBRUSH>(GetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND));
    // Taken only now, since GetDC above locks for itself. The context and its bitmap are looked up
    // again under this lock, because nothing held them in between.
    std::lock_guard<std::mutex> lock(T().mutex);
    uint32_t fill = 0;
    DcObj* dc = T().Get<DcObj>(hdc, Kind::Dc);
    BitmapObj* b = T().SelectedBitmap(dc);
    if (b && T().Get<BrushObj>(background, Kind::Brush) && BrushColourLocked(background, &fill))
        Raster{b->View()}.Fill(update.left, update.top, update.right, update.bottom, fill);
    return hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (!ps) return FALSE;
    // Releasing the context is also what tells the window system that the pixels have changed, so
    // painting shows at EndPaint.
    ReleaseDC(hwnd, ps->hdc);
    return TRUE;
}

BOOL DeleteDC(HDC hdc) {
    std::lock_guard<std::mutex> lock(T().mutex);
    DcObj* dc = T().Get<DcObj>(hdc, Kind::Dc);
    if (!dc || dc->window || dc->screen) return FALSE;  // ReleaseDC frees those
    // Gives the bitmap back. Without this its count would stay at 1, and it could be neither
    // deleted nor selected elsewhere.
    if (BitmapObj* b = T().SelectedBitmap(dc)) b->selectedIn--;
    T().objects.erase(reinterpret_cast<uintptr_t>(hdc));
    return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
    {
        // Held just long enough to check the handle; the metrics come from the window system and
        // are asked for without our lock.
        std::lock_guard<std::mutex> lock(T().mutex);
        if (!T().Get<DcObj>(hdc, Kind::Dc)) return 0;
    }
    switch (index) {
        case HORZRES: return GetSystemMetrics(SM_CXSCREEN);
        case VERTRES: return GetSystemMetrics(SM_CYSCREEN);
        default: return 0;
    }
}

// Pens, brushes and fonts go into any kind of context and are simply stored. Bitmaps are counted
// and only go into memory contexts. In both cases the previous handle is returned so that the
// caller can put it back; null means nothing was changed.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
    std::lock_guard<std::mutex> lock(T().mutex);
    DcObj* dc = T().Get<DcObj>(hdc, Kind::Dc);
    if (!dc) return nullptr;
    uintptr_t h = reinterpret_cast<uintptr_t>(obj);
    auto found = T().objects.find(h);
    if (found != T().objects.end()) {
        uintptr_t* slot = nullptr;
        int stock = 0;
        switch (found->second->kind) {
            case Kind::Pen: slot = &dc->pen; stock = BLACK_PEN; break;
            case Kind::Brush: slot = &dc->brush; stock = WHITE_BRUSH; break;
            case Kind::Font: slot = &dc->font; stock = SYSTEM_FONT; break;
            default: break;
        }
        if (slot) {
            // The caller gets a real stock handle rather than the internal 0, so selecting the
            // returned value later restores the default.
            uintptr_t prev = *slot ? *slot : T().StockObject(stock);
            *slot = h;
            return reinterpret_cast<HGDIOBJ>(prev);
        }
    }
    // Bitmaps go into memory contexts only.
    if (dc->display || dc->window) return nullptr;
    // Selecting the stock bitmap is how a bitmap is taken out again. It is stored as 0 and not
    // counted, so any number of contexts can have it at once.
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
    // Selecting the same bitmap again must leave its count at 1; counting it twice would keep it
    // from ever being deleted.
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
    case Kind::Dc: {
        auto* dc = static_cast<DcObj*>(it->second.get());
        return dc->window || dc->screen ? OBJ_DC : OBJ_MEMDC;
    }
    case Kind::Pen: return OBJ_PEN;
    case Kind::Brush: return OBJ_BRUSH;
    case Kind::Font: return OBJ_FONT;
    }
    return 0;
}

BOOL DeleteObject(HGDIOBJ obj) {
    // A bitmap handed to the clipboard is the clipboard's to free.
    if (Win32ClipboardOwns(obj)) return FALSE;
    // Taken after the clipboard has been asked, since the clipboard's bitmap hooks take this same
    // lock.
    std::lock_guard<std::mutex> lock(T().mutex);
    uintptr_t h = reinterpret_cast<uintptr_t>(obj);
    auto it = T().objects.find(h);
    if (it == T().objects.end() || it->second->kind == Kind::Dc) return FALSE;
    // Stock objects report success but stay, so code that deletes whatever SelectObject returned
    // keeps working.
    if (it->second->stockObject) return TRUE;
    if (it->second->kind == Kind::Bitmap) {
        auto* b = static_cast<BitmapObj*>(it->second.get());
        if (b->stock) return TRUE;
        // A selected bitmap must be taken out of its context first, and a window's surface goes
        // only with its window. Pens, brushes and fonts are not checked for being selected.
        if (b->selectedIn > 0 || b->surface) return FALSE;
    }
    T().objects.erase(it);
    return TRUE;
}

int GetObjectW(HGDIOBJ obj, int size, LPVOID out) {
    std::lock_guard<std::mutex> lock(T().mutex);
    BitmapObj* b = T().Get<BitmapObj>(obj, Kind::Bitmap);
    if (!b) return 0;
    // Without a buffer the call returns the size needed. Only bitmaps are answered; any other kind
    // of object gives 0.
    if (!out) return int(sizeof(BITMAP));
    if (size < int(sizeof(BITMAP))) return 0;
    BITMAP bm{};
    bm.bmType = 0;
    bm.bmWidth = LONG(b->width);
    bm.bmHeight = LONG(b->height);
    // Rows of 32-bit pixels need no padding, so a width of 10 is 40 bytes.
    bm.bmWidthBytes = LONG(b->width * 4);
    bm.bmPlanes = 1;
    bm.bmBitsPixel = 32;
    // Only a DIB section shows its memory. The pointer is to the start of storage, which for a
    // bottom-up bitmap is the bottom row, and it is good until the bitmap is deleted.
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
        // The block releases the lock before NewBitmap, which takes it again.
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
    // bits must hold cx * cy pixels, top row first. Without it the bitmap stays all zero. The copy
    // needs no lock, because the handle has not been returned to anyone yet.
    if (h && bits) std::memcpy(store, bits, size_t(cx) * size_t(cy) * 4);
    return h;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
    // Cleared first so that every failure below leaves the caller with a null pointer rather than
    // an old one.
    if (bits) *bits = nullptr;
    if (!info || usage != DIB_RGB_COLORS || section) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1)
        return nullptr;
    // Widened to 64 bits before the sign is changed, as the most negative 32-bit height has no
    // positive counterpart. A positive height means that the bottom row is stored first, a
    // negative one the top row.
    int64_t height = h.biHeight;
    bool bottomUp = height > 0;
    if (height < 0) height = -height;
    return NewBitmap(uint32_t(h.biWidth), uint32_t(height), bottomUp, true, bits);
}

// ------------------------------------------------------------ blits

BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
    // Only a plain copy is supported; CAPTUREBLT may be added and matters just for a copy from the
    // screen.
    if ((rop & ~DWORD(CAPTUREBLT)) != SRCCOPY) return FALSE;
    bool fromScreen = false;
    {
        // A first short lock only finds out whether the source is the screen. The lock is dropped
        // while the window system is asked, so the handles are looked up afresh under the second
        // lock.
        std::lock_guard<std::mutex> lock(T().mutex);
        DcObj* sdc = T().Get<DcObj>(src, Kind::Dc);
        fromScreen = sdc && sdc->screen;
    }
    // The window system is asked before our lock is taken.
    std::vector<uint32_t> screen;
    std::vector<Win32ScreenWindow> wins;
    if (fromScreen && cx > 0 && cy > 0) {
        // Multiplied in 64 bits and checked before the buffer is allocated, so a huge request
        // fails here instead of exhausting memory.
        if (int64_t(cx) * cy > int64_t(kMaxPixels)) return FALSE;
        screen.resize(size_t(cx) * cy);
        Win32ReadScreenPixels(x1, y1, cx, cy, screen.data());
        wins = Win32VisibleWindows();
    }
    std::lock_guard<std::mutex> lock(T().mutex);
    if (fromScreen) {
        BitmapObj* d = T().SelectedBitmap(T().Get<DcObj>(dst, Kind::Dc));
        if (!d) return FALSE;
        if (cx <= 0 || cy <= 0) return TRUE;
        // The screen as a picture of its own, then an ordinary copy. A real
        // screen (the GTK backend) already shows every window.
        if (!Win32ScreenIsReal()) ComposeScreenLocked(x1, y1, cx, cy, screen.data(), (rop & CAPTUREBLT) != 0, wins);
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
    // An area that is clipped away entirely is a success with nothing to do.
    if (!ClipCopy(ds, ss, x, y, x1, y1, cx, cy)) return TRUE;
    if (d == s) {
        // Overlapping copy inside one bitmap: go through a copy.
        std::vector<uint32_t> tmp(size_t(cx) * cy);
        for (int j = 0; j < cy; ++j) std::memcpy(&tmp[size_t(j) * cx], ss.Row(uint32_t(y1 + j)) + x1, size_t(cx) * 4);
        for (int j = 0; j < cy; ++j) std::memcpy(ds.Row(uint32_t(y + j)) + x, &tmp[size_t(j) * cx], size_t(cx) * 4);
        return TRUE;
    }
    // Row hides how each bitmap is stored, so copying between a bottom-up and a top-down bitmap
    // does not turn the picture over.
    for (int j = 0; j < cy; ++j) std::memcpy(ds.Row(uint32_t(y + j)) + x, ss.Row(uint32_t(y1 + j)) + x1, size_t(cx) * 4);
    return TRUE;
}

BOOL StretchBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, int cx1, int cy1, DWORD rop) {
    if ((rop & ~DWORD(CAPTUREBLT)) != SRCCOPY) return FALSE;
    if (cx == 0 || cy == 0 || cx1 == 0 || cy1 == 0) return FALSE;
    // Makes the destination width positive and moves the mirroring to the source. x = 10, cx = -4,
    // x1 = 0, cx1 = 4 becomes x = 6, cx = 4, x1 = 4, cx1 = -4, and StretchSample then reads the
    // columns 3, 2, 1, 0. If both were negative the two mirrorings cancel out.
    if (cx < 0) { x += cx; cx = -cx; x1 += cx1; cx1 = -cx1; }
    if (cy < 0) { y += cy; cy = -cy; y1 += cy1; cy1 = -cy1; }
    if (int64_t(cx) * cy > int64_t(kMaxPixels)) return FALSE;
    std::lock_guard<std::mutex> lock(T().mutex);
    BitmapObj* d = T().SelectedBitmap(T().Get<DcObj>(dst, Kind::Dc));
    BitmapObj* s = T().SelectedBitmap(T().Get<DcObj>(src, Kind::Dc));
    if (!d || !s) return FALSE;
    internal::Surface ds = d->View(), ss = s->View();
    // All samples are taken before the first pixel is written, because source and destination may
    // be the same bitmap.
    std::vector<uint32_t> tmp(size_t(cx) * cy);
    // Remembers which samples fell inside the source. The others leave the destination as it was
    // instead of painting it black.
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
    // Unlike StretchBlt this refuses negative sizes, so there is no mirroring to deal with.
    if (bf.BlendOp != AC_SRC_OVER || cx <= 0 || cy <= 0 || cx1 <= 0 || cy1 <= 0) return FALSE;
    if (int64_t(cx) * cy > int64_t(kMaxPixels)) return FALSE;
    std::lock_guard<std::mutex> lock(T().mutex);
    BitmapObj* d = T().SelectedBitmap(T().Get<DcObj>(dst, Kind::Dc));
    BitmapObj* s = T().SelectedBitmap(T().Get<DcObj>(src, Kind::Dc));
    if (!d || !s) return FALSE;
    internal::Surface ds = d->View(), ss = s->View();
    // The source rectangle must lie inside the source bitmap.
    if (x1 < 0 || y1 < 0 || int64_t(x1) + cx1 > int64_t(ss.width) || int64_t(y1) + cy1 > int64_t(ss.height)) return FALSE;
    // Sampled in full first, as in StretchBlt, so that blending a bitmap onto itself does not read
    // pixels already blended.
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
            // With AC_SRC_ALPHA the source must be premultiplied, and its own alpha and the
            // constant both count. Without it only the constant does.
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
    // CLR_INVALID also comes back for a context that has no bitmap of its own selected.
    if (!b || x < 0 || y < 0 || uint32_t(x) >= b->width || uint32_t(y) >= b->height) return CLR_INVALID;
    return ToColorref(b->View().Row(uint32_t(y))[x]);
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    std::lock_guard<std::mutex> lock(T().mutex);
    BitmapObj* b = T().SelectedBitmap(T().Get<DcObj>(hdc, Kind::Dc));
    if (!b || x < 0 || y < 0 || uint32_t(x) >= b->width || uint32_t(y) >= b->height) return CLR_INVALID;
    uint32_t v = (uint32_t(GetRValue(color)) << 16) | (uint32_t(GetGValue(color)) << 8) | GetBValue(color);
    b->View().Row(uint32_t(y))[x] = v;
    // With the top byte cut off the result can never equal CLR_INVALID, so a caller can tell
    // success from failure.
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
    // Subtracted in 64 bits, since coordinates near both ends of the int range would overflow.
    return int64_t(r) - l <= int64_t(kMaxSide) && int64_t(b) - t <= int64_t(kMaxSide);
}

// Corners may come in either order. Equal edges are not an error: they give a valid handle to an
// empty region, which is handy as a target for CombineRgn.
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
    // Works on pixel centres. For the box (0, 0, 4, 4), row 0 has dy = -0.75 and dx about 1.32, so
    // the span runs from 0.68 to 3.32 and rounds to [1, 3).
    const double cx = (l + r) / 2.0, cy = (t + b) / 2.0, a = (r - l) / 2.0, e = (b - t) / 2.0;
    if (a <= 0 || e <= 0) return;
    for (int y = rowFrom; y < rowTo; ++y) {
        double dy = (y + 0.5 - cy) / e;
        // A row whose centre misses the ellipse is left out; this also keeps the square root below
        // from getting a negative number.
        if (std::fabs(dy) >= 1.0) continue;
        double dx = a * std::sqrt(1.0 - dy * dy);
        int x0 = int(std::lround(cx - dx)), x1 = int(std::lround(cx + dx));
        // For a rounded corner only the outer arc is wanted: the left corner's span runs on to
        // midL and the right corner's starts at midR.
        if (leftHalf) x1 = midL;
        if (rightHalf) x0 = midR;
        if (x0 >= x1) continue;
        Spans& s = d.rows[y];
        // Joined with what the row already has, because the left and right corners of a rounded
        // rectangle write to the same rows.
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
    // A corner less than two pixels across has no half to round off, so the region is a plain
    // rectangle.
    if (w < 2 || h < 2) {
        d.AddRect(left, top, right, bottom);
        return NewRegion(std::move(d));
    }
    const int rh = h / 2;
    // Middle band, then the rounded top and bottom bands built from the
    // corner ellipses joined by the straight part between them.
    d.AddRect(left, top + rh, right, bottom - rh);
    // The straight part lies between the centres of the corners. For left = 0, right = 20 and w =
    // 6 it is [3, 17).
    const int midL = left + w / 2, midR = right - w / 2;
    for (int band = 0; band < 2; ++band) {
        // t0 is the top of the full corner ellipse, of which each band uses one half: the top band
        // its upper rows, the bottom band its lower ones.
        int t0 = band == 0 ? top : bottom - h;
        int rowFrom = band == 0 ? top : bottom - rh;
        int rowTo = band == 0 ? top + rh : bottom;
        AddEllipseRows(d, left, t0, left + w, t0 + h, rowFrom, rowTo, true, false, midL, midR);
        AddEllipseRows(d, right - w, t0, right, t0 + h, rowFrom, rowTo, false, true, midL, midR);
        for (int y = rowFrom; y < rowTo; ++y) {
            // Checked with count, since operator[] would create the row; a row that the arcs do
            // not reach stays out of the region.
            if (!d.rows.count(y)) continue;
            Spans& s = d.rows[y];
            // When the corners take up the whole width, midL is not less than midR and there is no
            // straight part to add.
            if (midL < midR) s = CombineSpans(s, Spans{{midL, midR}}, RGN_OR);
        }
    }
    return NewRegion(std::move(d));
}

int CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode) {
    std::lock_guard<std::mutex> lock(T().mutex);
    RegionObj* d = T().Get<RegionObj>(dst, Kind::Region);
    RegionObj* a = T().Get<RegionObj>(src1, Kind::Region);
    // The mode codes run from RGN_AND to RGN_COPY without a gap, so a range check is enough. src2
    // is not looked at for RGN_COPY and may be null there.
    if (!d || !a || mode < RGN_AND || mode > RGN_COPY) return RGN_ERROR;
    if (mode == RGN_COPY) {
        d->data = a->data;
        return d->data.Kind();
    }
    RegionObj* b = T().Get<RegionObj>(src2, Kind::Region);
    if (!b) return RGN_ERROR;
    // Built apart from the operands, because dst may be the same region as src1 or src2 and must
    // not change while they are read.
    RegionData out;
    std::vector<int> ys;
    for (const auto& [y, s] : a->data.rows) ys.push_back(y);
    for (const auto& [y, s] : b->data.rows) ys.push_back(y);
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    static const Spans none;
    // Visits each row that occurs in either operand once. A row missing on one side counts as
    // empty, and a row that comes out empty is not stored, which keeps the rule that stored rows
    // have spans.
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
    // Keys of a map cannot be changed in place, so the rows move to a new one. Shifting them all
    // by the same amount keeps them distinct and in order.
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
    // Comparing the maps is enough because a set of pixels has one form only: spans sorted and
    // merged, no empty rows.
    return ra->data.rows == rb->data.rows ? TRUE : FALSE;
}

namespace {
// Does the work under the lock; SetWindowRgn tells the window system after the lock is gone. The
// two layered window calls below are split in the same way.
int SetWindowRgnImpl(HWND hwnd, HRGN rgn) {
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
    // Returns before anything has changed, so the window keeps its former region and the caller
    // still owns the handle.
    if (!r) return 0;
    WindowEntry& w = T().windows[hwnd];
    w.region = std::move(r->data);
    w.hasRegion = true;
    // The window owns the region now; the handle dies with the hand-over.
    T().objects.erase(reinterpret_cast<uintptr_t>(rgn));
    return 1;
}

}  // namespace

int SetWindowRgn(HWND hwnd, HRGN rgn, BOOL redraw) {
    (void)redraw;
    int r = SetWindowRgnImpl(hwnd, rgn);
    if (r) Win32WindowPixelsChanged(hwnd);
    return r;
}

int GetWindowRgn(HWND hwnd, HRGN dst) {
    std::lock_guard<std::mutex> lock(T().mutex);
    T().PruneWindows();
    RegionObj* d = T().Get<RegionObj>(dst, Kind::Region);
    auto it = T().windows.find(hwnd);
    if (!d || it == T().windows.end() || !it->second.hasRegion) return RGN_ERROR;
    // A copy, so the caller may change dst without affecting the window.
    d->data = it->second.region;
    return d->data.Kind();
}

// ------------------------------------------------------------ layered windows

namespace {
BOOL SetLayeredWindowAttributesImpl(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags) {
    std::lock_guard<std::mutex> lock(T().mutex);
    T().PruneWindows();
    if (!T().WindowUsable(hwnd) || !T().WindowLayered(hwnd)) return FALSE;
    // Creates the entry if this is the window's first. hasAttributes is what lets
    // ComposeScreenLocked show a layered window's drawing surface at all.
    WindowPictureState& s = T().windows[hwnd].state;
    s.hasAttributes = true;
    s.key = key;
    s.alpha = alpha;
    s.attributeFlags = flags;
    return TRUE;
}

}  // namespace

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags) {
    BOOL r = SetLayeredWindowAttributesImpl(hwnd, key, alpha, flags);
    if (r) Win32WindowPixelsChanged(hwnd);
    return r;
}

BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags) {
    std::lock_guard<std::mutex> lock(T().mutex);
    T().PruneWindows();
    auto it = T().windows.find(hwnd);
    if (it == T().windows.end() || !it->second.state.hasAttributes) return FALSE;
    const WindowPictureState& s = it->second.state;
    // Each output is optional; a null pointer just skips that value.
    if (key) *key = s.key;
    if (alpha) *alpha = s.alpha;
    if (flags) *flags = s.attributeFlags;
    return TRUE;
}

namespace {
BOOL UpdateLayeredWindowImpl(HWND hwnd, POINT* pptDst, SIZE* psize, HDC hdcSrc, POINT* pptSrc, COLORREF key,
                             BLENDFUNCTION* blend, DWORD flags) {
    std::lock_guard<std::mutex> lock(T().mutex);
    T().PruneWindows();
    if (!T().WindowUsable(hwnd) || !T().WindowLayered(hwnd)) return FALSE;
    Picture pic;
    // Without a source context the picture stays as it is and the call can only move the window.
    // With one, a size is required and the source rectangle must lie wholly inside the bitmap;
    // nothing is clipped.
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

}  // namespace

BOOL UpdateLayeredWindow(HWND hwnd, HDC, POINT* pptDst, SIZE* psize, HDC hdcSrc, POINT* pptSrc, COLORREF key,
                         BLENDFUNCTION* blend, DWORD flags) {
    BOOL r = UpdateLayeredWindowImpl(hwnd, pptDst, psize, hdcSrc, pptSrc, key, blend, flags);
    if (r) Win32WindowPixelsChanged(hwnd);
    return r;
}

// ------------------------------------------------------------ pens, brushes, fonts

HGDIOBJ GetStockObject(int index) {
    std::lock_guard<std::mutex> lock(T().mutex);
    return reinterpret_cast<HGDIOBJ>(T().StockObject(index));
}

HPEN CreatePen(int style, int width, COLORREF color) {
    if (style != PS_SOLID && style != PS_DOT && style != PS_NULL) return nullptr;
    auto p = std::make_unique<PenObj>();
    p->style = style;
    // A width of 0 or less becomes one pixel.
    p->width = std::max(1, width);
    p->color = color & 0xFFFFFF;
    std::lock_guard<std::mutex> lock(T().mutex);
    return ToHandle<HPEN>(T().Add(std::move(p)));
}

HBRUSH CreateSolidBrush(COLORREF color) {
    auto b = std::make_unique<BrushObj>();
    b->color = color & 0xFFFFFF;
    std::lock_guard<std::mutex> lock(T().mutex);
    return ToHandle<HBRUSH>(T().Add(std::move(b)));
}

HFONT CreateFontW(int height, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, LPCWSTR) {
    auto f = std::make_unique<FontObj>();
    f->height = height;
    std::lock_guard<std::mutex> lock(T().mutex);
    return ToHandle<HFONT>(T().Add(std::move(f)));
}

HFONT CreateFontIndirectW(const LOGFONTW* font) {
    if (!font) return nullptr;
    return CreateFontW(font->lfHeight, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, font->lfFaceName);
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    std::lock_guard<std::mutex> lock(T().mutex);
    DcObj* dc = T().Get<DcObj>(hdc, Kind::Dc);
    if (!dc) return CLR_INVALID;
    COLORREF old = dc->textColor;
    // The top byte is cut off, so the old colour returned by a later call cannot be mistaken for
    // CLR_INVALID.
    dc->textColor = color & 0xFFFFFF;
    return old;
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
    std::lock_guard<std::mutex> lock(T().mutex);
    DcObj* dc = T().Get<DcObj>(hdc, Kind::Dc);
    if (!dc) return CLR_INVALID;
    COLORREF old = dc->bkColor;
    dc->bkColor = color & 0xFFFFFF;
    return old;
}

int SetBkMode(HDC hdc, int mode) {
    std::lock_guard<std::mutex> lock(T().mutex);
    DcObj* dc = T().Get<DcObj>(hdc, Kind::Dc);
    // An unknown mode changes nothing and returns 0, which is neither of the two valid modes.
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    int old = dc->bkMode;
    dc->bkMode = mode;
    return old;
}

// ------------------------------------------------------------ drawing

int FillRect(HDC hdc, const RECT* rc, HBRUSH brush) {
    if (!rc) return 0;
    std::lock_guard<std::mutex> lock(T().mutex);
    DcObj* dc = T().Get<DcObj>(hdc, Kind::Dc);
    BitmapObj* b = T().SelectedBitmap(dc);
    uint32_t colour = 0;
    // The brush argument decides the colour; the one selected into the context plays no part. A
    // hollow or unknown brush gives 0.
    if (!b || !BrushColourLocked(brush, &colour)) return 0;
    Raster{b->View()}.Fill(rc->left, rc->top, rc->right, rc->bottom, colour);
    return 1;
}

int FrameRect(HDC hdc, const RECT* rc, HBRUSH brush) {
    if (!rc) return 0;
    std::lock_guard<std::mutex> lock(T().mutex);
    DcObj* dc = T().Get<DcObj>(hdc, Kind::Dc);
    BitmapObj* b = T().SelectedBitmap(dc);
    uint32_t colour = 0;
    if (!b || !BrushColourLocked(brush, &colour)) return 0;
    // Without this the strips below would be drawn outside an empty rectangle, for example on the
    // row above its top.
    if (rc->right <= rc->left || rc->bottom <= rc->top) return 1;
    Raster r{b->View()};
    // Four strips one pixel wide, all inside the rectangle. They overlap at the corners, which
    // does no harm since Fill only overwrites.
    r.Fill(rc->left, rc->top, rc->right, rc->top + 1, colour);
    r.Fill(rc->left, rc->bottom - 1, rc->right, rc->bottom, colour);
    r.Fill(rc->left, rc->top, rc->left + 1, rc->bottom, colour);
    r.Fill(rc->right - 1, rc->top, rc->right, rc->bottom, colour);
    return 1;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    std::lock_guard<std::mutex> lock(T().mutex);
    DcObj* dc = T().Get<DcObj>(hdc, Kind::Dc);
    BitmapObj* b = T().SelectedBitmap(dc);
    if (!b) return FALSE;
    Raster r{b->View()};
    uint32_t fill = 0;
    // The fill comes before the outline, so the pen ends up on top where the two meet.
    if (BrushOfLocked(dc, &fill)) r.Fill(left, top, right, bottom, fill);
    if (right - left < 1 || bottom - top < 1) return TRUE;
    PenSpec pen = PenOfLocked(dc);
    // The outline runs on the box's last pixels: right and bottom are outside.
    int r1 = right - 1, b1 = bottom - 1;
    // Each stroke leaves its end to the next, so every corner is plotted once and a dot pattern
    // runs on around the box. For the box (0, 0, 3, 3) that is four strokes of two pixels, the
    // eight pixels of the rim.
    StrokeLine(r, pen, left, top, r1, top);
    StrokeLine(r, pen, r1, top, r1, b1);
    StrokeLine(r, pen, r1, b1, left, b1);
    StrokeLine(r, pen, left, b1, left, top);
    // In a box of a single pixel all four strokes have no length and would plot nothing.
    if (r1 == left && b1 == top) pen.Dab(r, left, top);
    return TRUE;
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    std::lock_guard<std::mutex> lock(T().mutex);
    DcObj* dc = T().Get<DcObj>(hdc, Kind::Dc);
    BitmapObj* b = T().SelectedBitmap(dc);
    if (!b) return FALSE;
    Raster r{b->View()};
    PenSpec pen = PenOfLocked(dc);
    // With a null pen nothing is taken off for the outline, and the fill reaches the outer edge.
    int w = pen.none ? 0 : pen.width;
    EllipseShape outer(left, top, right, bottom), inner(left, top, right, bottom, w);
    uint32_t fill = 0;
    if (BrushOfLocked(dc, &fill))
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                if (inner.Inside(x, y)) r.Plot(x, y, fill);
    if (pen.none) return TRUE;
    // The ring between the outer and inner ellipse, walked by angle so that
    // a dotted pen's pattern runs along it.
    std::vector<std::pair<double, std::pair<int, int>>> ring;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            if (outer.Inside(x, y) && !inner.Inside(x, y))
                ring.push_back({std::atan2((y + 0.5 - outer.cy) / std::max(outer.b, 0.5),
                                           (x + 0.5 - outer.cx) / std::max(outer.a, 0.5)),
                                {x, y}});
    // Orders the pixels by angle, starting at the left and going over the top, as y grows
    // downwards. Pixels with the same angle are ordered by position, so the result is the same
    // each time.
    std::sort(ring.begin(), ring.end());
    PenSpec dot = pen;
    dot.width = 1;  // the ring already has the pen's width
    for (auto& [angle, p] : ring) dot.Dab(r, p.first, p.second);
    return TRUE;
}

BOOL MoveToEx(HDC hdc, int x, int y, POINT* old) {
    std::lock_guard<std::mutex> lock(T().mutex);
    DcObj* dc = T().Get<DcObj>(hdc, Kind::Dc);
    if (!dc) return FALSE;
    if (old) *old = dc->pos;
    dc->pos = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
    std::lock_guard<std::mutex> lock(T().mutex);
    DcObj* dc = T().Get<DcObj>(hdc, Kind::Dc);
    BitmapObj* b = T().SelectedBitmap(dc);
    if (!b) return FALSE;
    // A fresh copy of the pen for each call, so a dotted pattern starts again with every LineTo.
    PenSpec pen = PenOfLocked(dc);
    StrokeLine(Raster{b->View()}, pen, dc->pos.x, dc->pos.y, x, y);
    // The end point has not been drawn, but it is where the next line begins, and that line will
    // draw it.
    dc->pos = POINT{x, y};
    return TRUE;
}

int DrawTextW(HDC hdc, LPCWSTR text, int count, RECT* rc, UINT format) {
    if (!text || !rc) return 0;
    // A negative count means the text ends at its null character; otherwise exactly count
    // characters are taken.
    std::wstring s = count < 0 ? std::wstring(text) : std::wstring(text, size_t(count));
    // Cells are 6 pixels wide, but the gap after the last glyph is not counted: three characters
    // take 17 pixels, and none take 0.
    auto widthOf = [](size_t n) { return n == 0 ? 0 : int(n) * kCellW - 1; };
    int boxW = rc->right - rc->left, boxH = rc->bottom - rc->top;
    if ((format & DT_END_ELLIPSIS) && widthOf(s.size()) > boxW) {
        while (!s.empty() && widthOf(s.size() + 3) > boxW) s.pop_back();
        // Characters are dropped until the rest fits together with the dots. Six characters in a
        // box of 30 pixels need 35; two characters and three dots need 29, so two remain. In a
        // very narrow box the dots alone are kept, even if they do not fit.
        s += L"...";
    }
    int tw = widthOf(s.size()), th = kGlyphH;
    // Measuring ends here, before the context is looked up, so it draws nothing and does not need
    // a valid one. The ellipsis has already been applied to the width.
    if (format & DT_CALCRECT) {
        rc->right = rc->left + tw;
        rc->bottom = rc->top + th;
        return th;
    }
    int x = rc->left, y = rc->top;
    if (format & DT_CENTER) x = rc->left + (boxW - tw) / 2;
    else if (format & DT_RIGHT) x = rc->right - tw;
    // Vertical placement counts only together with DT_SINGLELINE; otherwise the text starts at the
    // top.
    if ((format & DT_SINGLELINE) && (format & DT_VCENTER)) y = rc->top + (boxH - th) / 2;
    else if ((format & DT_SINGLELINE) && (format & DT_BOTTOM)) y = rc->bottom - th;
    std::lock_guard<std::mutex> lock(T().mutex);
    DcObj* dc = T().Get<DcObj>(hdc, Kind::Dc);
    BitmapObj* b = T().SelectedBitmap(dc);
    if (!b) return 0;
    internal::Surface view = b->View();
    bool clip = !(format & DT_NOCLIP);
    auto put = [&](int px, int py, uint32_t c) {
        // Clips to the caller's rectangle unless DT_NOCLIP is given. Plot clips to the bitmap in
        // either case, so text hanging over the edge writes nothing outside it.
        if (clip && (px < rc->left || px >= rc->right || py < rc->top || py >= rc->bottom)) return;
        Raster{view}.Plot(px, py, c);
    };
    uint32_t ink = PixelOf(dc->textColor), back = PixelOf(dc->bkColor);
    for (size_t i = 0; i < s.size(); ++i) {
        const uint8_t* g = Glyph(s[i]);
        int gx = x + int(i) * kCellW;
        for (int row = 0; row < kGlyphH; ++row)
            for (int col = 0; col < kCellW; ++col) {
                // Column 0 is bit 4 of the row's byte and column 4 is bit 0. The sixth column is
                // the gap and is never ink.
                bool on = col < kGlyphW && (g[row] >> (kGlyphW - 1 - col)) & 1;
                // In OPAQUE mode the rest of the cell gets the background colour. The gap is
                // painted between glyphs but not after the last one, so the painted width equals
                // what widthOf measured.
                if (on) put(gx + col, y + row, ink);
                else if (dc->bkMode == OPAQUE && (col < kGlyphW || i + 1 < s.size())) put(gx + col, y + row, back);
            }
    }
    return th;
}

}  // extern "C"
