// The capture window: a topmost full-screen window over the frozen screen.
// Every redraw starts from the base bitmap in a memory copy and goes to the
// window in one piece; marks are drawn on the window and taken into the base
// by copying the screen again.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "Capture.h"
#include "PngImage2.h"
#include "SnapUtil.h"
#include "win32_linux.h"

namespace {

constexpr const wchar_t* kClassName = L"Capture";
constexpr COLORREF kBorderColour = RGB(0, 255, 255);
constexpr COLORREF kFrameColour = RGB(66, 92, 238);
constexpr COLORREF kMarkColour = RGB(0, 69, 255);
constexpr COLORREF kPosBorderColour = RGB(26, 26, 10);
constexpr WPARAM kVkReturn = 0x0D;

// Built on first use, so it exists whenever a caller asks for it. It guards the pointer g_capture,
// not the work done on the object behind it.
std::mutex& FactoryLock() {
    static std::mutex m;
    return m;
}
CCapture* g_capture = nullptr;

// Holds the lock just long enough to read the pointer. Window calls made while a message is
// handled can send further messages, and those must be able to take this non-recursive lock again.
CCapture* Current() {
    std::lock_guard<std::mutex> lock(FactoryLock());
    return g_capture;
}

// Left and top count as inside, right and bottom do not. Neighbouring toolbar buttons share an
// edge, and this way a point on it belongs to one button.
bool Inside(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Serves both the full-screen window and the small position box, as they share one window class.
// What WndProc answers is dropped; the default handling supplies the result. Handling a message
// can destroy the window (Escape does), hence the IsWindow test before going on.
LRESULT CALLBACK CaptureWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (CCapture* capture = Current()) capture->WndProc(hwnd, msg, wParam, lParam);
    if (!IsWindow(hwnd)) return 0;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A device context of the window for one piece of drawing.
struct WindowDC {
    explicit WindowDC(HWND h) : hwnd(h), dc(h ? GetDC(h) : nullptr) {}
    ~WindowDC() {
        if (dc) ReleaseDC(hwnd, dc);
    }
    HWND hwnd;
    HDC dc;
};

// Selects a pen and the hollow brush for outlines; restores on leaving.
struct OutlinePen {
    OutlinePen(HDC d, int style, int width, COLORREF colour) : dc(d) {
        pen = CreatePen(style, width, colour);
        oldPen = SelectObject(dc, pen);
        oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    }
    ~OutlinePen() {
        // The pen has to leave the device context before DeleteObject, since GDI does not free a
        // pen that is still selected.
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
        DeleteObject(pen);
    }
    HDC dc;
    HPEN pen;
    HGDIOBJ oldPen, oldBrush;
};

}  // namespace

// Makes the object on the first call and hands out the same one afterwards. A caller gets the
// plain pointer without a reference counted for it; out may be null when just the creation is
// wanted.
int LoadCaptureWndObj(CCapture** out) {
    std::lock_guard<std::mutex> lock(FactoryLock());
    if (!g_capture) {
        g_capture = new CCapture();
        g_capture->m_ref.Increment();  // the library's own reference
    }
    if (out) *out = g_capture;
    return 0;
}

int UnLoadCaptureWndObj() {
    CCapture* gone = nullptr;
    {
        std::lock_guard<std::mutex> lock(FactoryLock());
        // The pointer is taken out under the lock, but the object is deleted after the lock is
        // released. Deleting an open capture destroys its windows, which sends messages to
        // CaptureWndProc, and that takes the same lock through Current. With the pointer already
        // null those messages get the default handling alone.
        gone = g_capture;
        g_capture = nullptr;
    }
    if (gone && gone->m_ref.Decrement() == 0) delete gone;
    return 0;
}

ATOM CCapture::MyRegisterClass(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // CS_DBLCLKS is what makes WM_LBUTTONDBLCLK arrive; without it a double click is just two
    // ordinary presses and OnLButtonDBClk is not reached.
    wc.style = CS_DBLCLKS | CS_OWNDC;
    wc.lpfnWndProc = &CaptureWndProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc);  // an existing class is fine
}

// Existing picture objects are reused. The flag is cleared whatever the loads gave, so later
// captures do not read the files again.
void CCapture::LoadImages() {
    const std::string folder = snapshotter::GetProgramFolder();
    auto load = [&](CPngImage2*& image, const char* name) {
        if (!image) image = new CPngImage2();
        image->LoadImageW(m_hInstance, snapshotter::Utf8ToWide(folder + "res/" + name).c_str());
    };
    load(m_pMask, "SC_MASK.png");
    load(m_pDot, "SC_DOT.png");
    load(m_pAction, "SC_ACTION.png");
    m_bImagesNotLoaded = false;
}

int CCapture::CreateWndAndWebView(HINSTANCE instance, HWND) {
    if (m_bOpen) return 0;
    // Set before any window exists, so that a second call returns at once. The failure path below
    // goes through Exit, which clears it again and frees the base.
    m_bOpen = true;
    m_hInstance = instance;
    MyRegisterClass(instance);
    OleInitialize(nullptr);
    if (m_bImagesNotLoaded) LoadImages();
    m_nScreenWidth = GetSystemMetrics(SM_CXSCREEN);
    m_nScreenHeight = GetSystemMetrics(SM_CYSCREEN);

    RECT all{0, 0, m_nScreenWidth, m_nScreenHeight};
    if (m_hBase) DeleteObject(m_hBase);
    ReleaseBuffers();
    // The screen is copied before either window is created; otherwise the capture window would be
    // part of the frozen picture. The old back buffer goes too, because the screen may have
    // another size this time.
    m_hBase = CopyScreenToBitmap(&all);
    m_rcSelect = RECT{0, 0, 0, 0};
    std::memset(m_rcHandles, 0, sizeof m_rcHandles);
    std::memset(m_rcTool, 0, sizeof m_rcTool);

    m_hWnd = CreateWindowExW(0, kClassName, L"  ", WS_POPUP, 0, 0, m_nScreenWidth, m_nScreenHeight, nullptr,
                             nullptr, instance, nullptr);
    if (!m_hWnd) {
        Exit();
        return 0;
    }
    SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ShowWindow(m_hWnd, SW_SHOW);
    if (!m_bCompatibleMode) {
        // The box showing the pointer's position is a window of the same class. In compatible mode
        // it is left out, and code using m_hPosWnd has to accept null.
        m_hPosWnd = CreateWindowExW(0, kClassName, L"  ", WS_POPUP, 0, 0, 80, 25, nullptr, nullptr, instance,
                                    nullptr);
        if (m_hPosWnd) {
            SetWindowPos(m_hPosWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
            ShowWindow(m_hPosWnd, SW_SHOW);
        }
    }
    MoveMouse();
    PaintBase();
    {
        WindowDC w(m_hWnd);
        if (w.dc) {
            // The pen is centred on the screen's edge, so about half of its 10 pixels show. This
            // border is on the window and not in the base: the first DrawFrame wipes it.
            OutlinePen pen(w.dc, PS_SOLID, 10, kBorderColour);
            Rectangle(w.dc, 0, 0, m_nScreenWidth, m_nScreenHeight);
        }
    }
    const std::string cursor = snapshotter::GetProgramFolder() + "res/capture.ani";
    // Changes the cursor of the window class, so it also holds for the position box. If the file
    // gives no cursor, the class keeps the one it has.
    if (HCURSOR c = LoadCursorFromFileW(snapshotter::Utf8ToWide(cursor).c_str()))
        SetClassLongPtrW(m_hWnd, GCLP_HCURSOR, LONG_PTR(c));
    return 0;
}

void CCapture::PaintBase() {
    WindowDC w(m_hWnd);
    if (!w.dc || !m_hBase) return;
    HDC memory = CreateCompatibleDC(w.dc);
    HGDIOBJ old = SelectObject(memory, m_hBase);
    BitBlt(w.dc, 0, 0, m_nScreenWidth, m_nScreenHeight, memory, 0, 0, SRCCOPY);
    // A bitmap can be selected into one device context at a time. Leaving m_hBase selected here
    // would make the next SelectObject of it in DrawFrame fail.
    SelectObject(memory, old);
    DeleteDC(memory);
}

void CCapture::MoveMouse() {
    if (m_bCompatibleMode || !m_hPosWnd) return;
    POINT p{};
    GetCursorPos(&p);
    // The offset keeps the box clear of the pointer, so the mouse messages go to the capture
    // window. With the pointer at (100, 200) the box stands at (117, 217) and reads "100*200".
    SetWindowPos(m_hPosWnd, HWND_TOPMOST, p.x + 17, p.y + 17, 80, 25, SWP_SHOWWINDOW);
    WindowDC w(m_hPosWnd);
    if (!w.dc) return;
    RECT box{0, 0, 80, 25};
    FillRect(w.dc, &box, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    {
        OutlinePen pen(w.dc, PS_SOLID, 1, kPosBorderColour);
        Rectangle(w.dc, 0, 0, 80, 25);
    }
    wchar_t text[32];
    std::swprintf(text, 32, L"%d*%d", int(p.x), int(p.y));
    DrawTextW(w.dc, text, -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

HBITMAP CCapture::CopyScreenToBitmap(LPRECT rect) {
    // What is copied is the live screen, so the position box must be gone first or it would be in
    // the picture.
    if (m_hPosWnd) ShowWindow(m_hPosWnd, SW_HIDE);
    HBITMAP bitmap = nullptr;
    if (rect && rect->right > rect->left && rect->bottom > rect->top) {
        int left = std::max(0, int(rect->left));
        int top = std::max(0, int(rect->top));
        // The size is taken after left and top were raised to 0: {-10, -10, 50, 40} gives 50 x 40
        // pixels from the corner. A rectangle wholly left of the screen, such as {-30, 0, -10,
        // 20}, passes the test above but comes out with width -10, hence the second test.
        int width = rect->right - left;
        int height = rect->bottom - top;
        HDC screen = width > 0 && height > 0 ? GetDC(nullptr) : nullptr;
        if (screen) {
            HDC memory = CreateCompatibleDC(screen);
            bitmap = memory ? CreateCompatibleBitmap(screen, width, height) : nullptr;
            if (bitmap) {
                HGDIOBJ old = SelectObject(memory, bitmap);
                BOOL ok = BitBlt(memory, 0, 0, width, height, screen, left, top, SRCCOPY | CAPTUREBLT);
                SelectObject(memory, old);
                if (!ok) {
                    DeleteObject(bitmap);
                    bitmap = nullptr;
                }
            }
            if (memory) DeleteDC(memory);
            ReleaseDC(nullptr, screen);
        }
    }
    // The box comes back once there is a selection or a mark under way, and without being
    // activated, so the keyboard focus stays where it was.
    if (m_hPosWnd && (m_bHasSelection || m_bMarkStarted)) ShowWindow(m_hPosWnd, SW_SHOWNOACTIVATE);
    return bitmap;
}

// Makes what the screen shows now the new base, including marks drawn straight on the window and
// any dimming on it. If the copy fails, the old base stays in use.
void CCapture::RetakeBase() {
    RECT all{0, 0, m_nScreenWidth, m_nScreenHeight};
    HBITMAP fresh = CopyScreenToBitmap(&all);
    if (!fresh) return;
    if (m_hBase) DeleteObject(m_hBase);
    m_hBase = fresh;
    // The dimmed copy was made from the old base. Dimmed builds a new one when it is next asked
    // for.
    if (m_hDimmed) {
        DeleteObject(m_hDimmed);
        m_hDimmed = nullptr;
    }
}

// ------------------------------------------------------------ geometry
void CCapture::CalRect(RECT* r) {
    if (!r) return;
    if (r->left > r->right) std::swap(r->left, r->right);
    if (r->top > r->bottom) std::swap(r->top, r->bottom);
}

// The rectangle of the current mark, put in order whichever way it was dragged. First point (300,
// 200) and current point (120, 260) give {120, 200, 300, 260}. The result is both stored in out
// and returned.
RECT CCapture::CalRect(RECT& out) {
    out = RECT{m_ptMarkFirst.x, m_ptMarkFirst.y, m_ptMarkCurrent.x, m_ptMarkCurrent.y};
    CalRect(&out);
    return out;
}

// The copy includes the terminating zero and belongs to the caller, who frees it with delete[].
// Null text gives an empty string, not null.
char* CCapture::WcharToChar(const wchar_t* text) {
    std::string narrow = snapshotter::WideToAnsi(text ? text : L"");
    char* copy = new char[narrow.size() + 1];
    std::memcpy(copy, narrow.c_str(), narrow.size() + 1);
    return copy;
}

void CCapture::Layout(int x, int y, int w, int h) {
    // Size text above the selection, else under it, kept on the screen.
    m_rcSizeText = RECT{x + 2, y - 38, x + 168, y - 2};
    if (y - 38 < 0) m_rcSizeText = RECT{x + 2, y + h + 2, x + 168, y + h + 24};
    if (m_rcSizeText.right > m_nScreenWidth) {
        int shift = m_rcSizeText.right - m_nScreenWidth;
        m_rcSizeText.left -= shift;
        m_rcSizeText.right -= shift;
    }
    // Toolbar under the selection, else above it, else inside at its top.
    int right = x + w;
    int top = y + h + 2;
    m_bToolInside = false;
    // On a screen 1080 high, a selection with y 500 and h 560 reaches 1098 with the toolbar, so
    // the toolbar goes above it at 462. A full-screen selection has no room there either (-38), so
    // the toolbar goes inside at 2.
    if (y + h + 38 >= m_nScreenHeight) {
        top = y - 38;
        if (top <= 0) {
            top = y + 2;
            m_bToolInside = true;
        }
    }
    if (w < 360) {
        // The toolbar reaches 202 pixels left of this edge. Holding the edge at 232 or more keeps
        // its first button at 30 or further right, on the screen even for a small selection at the
        // left.
        if (right <= 232) right = 232;
        // With equal tops the size text and the toolbar share a row, and in a narrow selection
        // they would overlap, so the text gives way. DrawFrame sets the flag before calling here,
        // so it is decided anew on each layout.
        if (m_rcSizeText.top == top) m_bSizeText = false;
    }
    m_nToolRight = right;
    m_nToolTop = top;
    // Distances of the button edges from the toolbar's right end. The first button is 42 wide (202
    // - 160), the other five 30. With right at 500 the finish button spans 460 to 490.
    static const int kEdges[7] = {202, 160, 130, 100, 70, 40, 10};
    for (int i = 0; i < 6; ++i) m_rcTool[i] = RECT{right - kEdges[i], top, right - kEdges[i + 1], top + kToolHeight};
    // Handles: 5 x 5 from each dot's top-left corner.
    const POINT dots[8] = {{x - 3, y - 2},         {x + w / 2 - 3, y - 2},         {x + w - 3, y - 2},
                           {x - 3, y - 2 + h / 2}, {x + w - 3, y - 2 + h / 2},     {x - 3, y + h - 2},
                           {x + w / 2 - 3, y + h - 2}, {x + w - 3, y + h - 2}};
    // The order matters: top left, top middle, top right, left, right, bottom left, bottom middle,
    // bottom right. OnLButtonDown turns the index plus one into the drag mode that OnMouseMove
    // switches on.
    for (int i = 0; i < 8; ++i) m_rcHandles[i] = RECT{dots[i].x, dots[i].y, dots[i].x + 5, dots[i].y + 5};
}

// One long side is enough: 200 x 3 counts as a selection, 9 x 9 as a mere click. Works on a copy,
// as the stored edges may still be reversed during a drag.
bool CCapture::HasSelectionArea() const {
    RECT r = m_rcSelect;
    CalRect(&r);
    return r.right - r.left >= 10 || r.bottom - r.top >= 10;
}

// ------------------------------------------------------------ drawing
void CCapture::DrawFrame() {
    // The places of the toolbar, size text and handles come first: the
    // buttons answer clicks whatever was drawn.
    m_bSizeText = true;
    RECT r = m_rcSelect;
    CalRect(&r);
    const int x = r.left, y = r.top, cw = r.right - r.left, ch = r.bottom - r.top;
    if (m_bHasSelection) Layout(x, y, cw, ch);
    WindowDC w(m_hWnd);
    if (!w.dc) return;
    const int sw = m_nScreenWidth, sh = m_nScreenHeight;
    // The back buffer is made once and reused by later redraws until ReleaseBuffers drops it. Its
    // size is the screen's, so it must not outlive a change of screen size.
    if (!m_hBufferDC) {
        m_hBufferDC = CreateCompatibleDC(w.dc);
        m_hBuffer = CreateCompatibleBitmap(w.dc, sw, sh);
        m_hBufferOld = SelectObject(m_hBufferDC, m_hBuffer);
    }
    HDC memory = m_hBufferDC;
    HDC source = CreateCompatibleDC(w.dc);
    auto copy = [&](HBITMAP from, int cx0, int cy0, int cx, int cy) {
        // Bands are empty when the selection touches an edge of the screen, and are skipped.
        // Source and target positions are the same because base, dimmed copy and buffer all have
        // the screen's size.
        if (!from || cx <= 0 || cy <= 0) return;
        HGDIOBJ old = SelectObject(source, from);
        BitBlt(memory, cx0, cy0, cx, cy, source, cx0, cy0, SRCCOPY);
        SelectObject(source, old);
    };
    // The mask tile stretched over the bands is cut from one whole-screen
    // stretch (the same pixels for the plain tile we ship).
    HBITMAP dimmed = m_bDrawMask ? Dimmed(w.dc) : nullptr;
    if (!m_bHasSelection) {
        copy(dimmed ? dimmed : m_hBase, 0, 0, sw, sh);
    } else {
        if (dimmed) {
            // Four dimmed bands surround the clear selection. On a 1920 x 1080 screen with x 100,
            // y 200, 400 x 300, they are the top 200 rows, the 580 rows from 500 down, 100 columns
            // on the left and 1420 columns from 500 on the right.
            copy(dimmed, 0, 0, sw, y);
            copy(dimmed, 0, y + ch, sw, sh - (y + ch));
            copy(dimmed, 0, y, x, ch);
            copy(dimmed, x + cw, y, sw - (x + cw), ch);
            copy(m_hBase, x, y, cw, ch);
        } else {
            copy(m_hBase, 0, 0, sw, sh);
        }
        {
            OutlinePen pen(memory, PS_SOLID, 1, kFrameColour);
            // Drawn one pixel outside the selection. Rectangle leaves out its right and bottom
            // edge, so for 100 to 500 the vertical lines fall on columns 99 and 500 and cover no
            // selected pixel.
            Rectangle(memory, r.left - 1, r.top - 1, r.right + 1, r.bottom + 1);
        }
        if (m_nTool == 0 && !m_bHideDecorations && m_bSizeText) {
            wchar_t text[40];
            std::swprintf(text, 40, L" %4d * %4d", cw, ch);
            HFONT font = CreateFontW(12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET, 0, 0, 0, 0,
                                     L"宋体");
            HGDIOBJ oldFont = SelectObject(memory, font);
            SetTextColor(memory, RGB(255, 255, 255));
            SetBkMode(memory, TRANSPARENT);
            RECT box = m_rcSizeText;
            DrawTextW(memory, text, -1, &box, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
            SelectObject(memory, oldFont);
            DeleteObject(font);
        }
        // During the first drag the handles show without the toolbar. With decorations hidden
        // neither is drawn, which SaveToFile relies on because it copies the screen.
        if (m_bSelecting) {
            DrawPoint(memory);
        } else if (!m_bHideDecorations) {
            if (!m_bToolHidden) DrawTool(memory);
            DrawPoint(memory);
        }
    }
    BitBlt(w.dc, 0, 0, sw, sh, memory, 0, 0, SRCCOPY);
    DeleteDC(source);
}

HBITMAP CCapture::Dimmed(HDC like) {
    if (m_hDimmed) return m_hDimmed;
    if (!m_hBase || !m_pMask || m_pMask->IsNull()) return nullptr;
    m_hDimmed = CreateCompatibleBitmap(like, m_nScreenWidth, m_nScreenHeight);
    if (!m_hDimmed) return nullptr;
    HDC to = CreateCompatibleDC(like);
    HDC from = CreateCompatibleDC(like);
    HGDIOBJ oldTo = SelectObject(to, m_hDimmed);
    HGDIOBJ oldFrom = SelectObject(from, m_hBase);
    BitBlt(to, 0, 0, m_nScreenWidth, m_nScreenHeight, from, 0, 0, SRCCOPY);
    // The mask goes over a copy of the base, its top left 8 x 8 pixels stretched to the whole
    // screen. Drawing it once here spares each redraw the stretching.
    m_pMask->DrawImage(to, 0, 0, m_nScreenWidth, m_nScreenHeight, 0, 0, 8, 8);
    SelectObject(from, oldFrom);
    SelectObject(to, oldTo);
    DeleteDC(from);
    DeleteDC(to);
    return m_hDimmed;
}

void CCapture::ReleaseBuffers() {
    if (m_hBufferDC) {
        // The bitmap must leave the device context before it can be deleted, so the old object
        // goes back in first.
        SelectObject(m_hBufferDC, m_hBufferOld);
        DeleteDC(m_hBufferDC);
        m_hBufferDC = nullptr;
    }
    if (m_hBuffer) {
        DeleteObject(m_hBuffer);
        m_hBuffer = nullptr;
    }
    if (m_hDimmed) {
        DeleteObject(m_hDimmed);
        m_hDimmed = nullptr;
    }
}

void CCapture::DrawTool(HDC dc) {
    if (!m_pAction) return;
    // Where each button starts in the toolbar picture: the sums of the widths before it (42, then
    // 30 each).
    static const int kSource[6] = {0, 42, 72, 102, 132, 162};
    for (int i = 0; i < 6; ++i) {
        const RECT& r = m_rcTool[i];
        // The last piece is drawn 40 wide, 10 more than its click area, and so fills the toolbar
        // up to its right end.
        int width = i == 5 ? 40 : r.right - r.left;
        m_pAction->DrawImage(dc, r.left, r.top, width, kToolHeight, kSource[i], 0);
    }
}

void CCapture::UpdateToolTip(int x, int y) {
    int button = -1;
    const bool toolbar = m_bHasSelection && !m_bSelecting && !m_bHideDecorations && !m_bToolHidden;
    for (int i = 0; i < 6 && toolbar; ++i)
        if (Inside(m_rcTool[i], x, y) && !m_strToolTips[size_t(i)].empty()) button = i;
    // Called on mouse moves, so the window's tip is touched just when the button changes. A point
    // outside the buttons, such as the (-1, -1) that WndProc passes on a press, takes the tip
    // away.
    if (button == m_nTipButton || !m_hWnd) return;
    m_nTipButton = button;
    // By its button, not wherever the first tip stood.
    SetWindowToolTipW(m_hWnd, button < 0 ? nullptr : m_strToolTips[size_t(button)].c_str(),
                      button < 0 ? nullptr : &m_rcTool[button]);
}

void CCapture::DrawPoint(HDC dc) {
    if (!m_pDot) return;
    for (const RECT& r : m_rcHandles) m_pDot->DrawImage(dc, r.left, r.top);
}

// Draws on the window alone; the stroke enters the base when RetakeBase copies the screen. The
// line starts at m_ptMarkCurrent, which the caller moves on afterwards.
void CCapture::DrawLine(int x, int y) {
    WindowDC w(m_hWnd);
    if (!w.dc) return;
    OutlinePen pen(w.dc, PS_DOT, 2, kMarkColour);
    MoveToEx(w.dc, m_ptMarkCurrent.x, m_ptMarkCurrent.y, nullptr);
    LineTo(w.dc, x, y);
}

// ------------------------------------------------------------ marks
void CCapture::Lable(int x, int y) {
    if (m_nTool == 0) return;
    // Marks are part of the screen picture and would not follow a moved selection, so adjusting
    // ends with the first one.
    m_bAdjustable = false;
    if (m_nTool == 1)
        LableBrush(x, y);
    else if (m_nTool == 2)
        LableRect(x, y);
    else if (m_nTool == 3)
        LableElli(x, y);
}

void CCapture::LableBrush(int x, int y) {
    RECT r = m_rcSelect;
    CalRect(&r);
    // Points outside the selection are skipped without ending the stroke. When the pointer comes
    // back in, a straight line joins the last point inside to the new one.
    if (!Inside(r, x, y)) return;
    if (!m_bMarkStarted) {
        m_bMarkStarted = true;
        m_ptMarkFirst = m_ptMarkCurrent = POINT{x, y};
        RetakeBase();  // earlier marks and the shown mask stay in it
        return;
    }
    DrawLine(x, y);
    m_ptMarkCurrent = POINT{x, y};
}

void CCapture::LableRect(int x, int y) {
    RECT r = m_rcSelect;
    CalRect(&r);
    if (!Inside(r, x, y)) return;
    if (!m_bMarkStarted) {
        m_bMarkStarted = true;
        m_ptMarkFirst = m_ptMarkCurrent = POINT{x, y};
        // Takes in the marks already on the window. The redraw below starts from the base and
        // would otherwise lose them.
        RetakeBase();
        return;
    }
    m_ptMarkCurrent = POINT{x, y};
    // The base was just copied from the dimmed window, so drawing the mask again would darken it
    // twice.
    m_bDrawMask = false;
    DrawFrame();  // wipes the previous outline
    RECT mark;
    CalRect(mark);
    WindowDC w(m_hWnd);
    if (!w.dc) return;
    OutlinePen pen(w.dc, PS_DOT, 2, kMarkColour);
    if (m_nTool == 3)
        Ellipse(w.dc, mark.left, mark.top, mark.right, mark.bottom);
    else
        Rectangle(w.dc, mark.left, mark.top, mark.right, mark.bottom);
}

// Ellipses differ in the final drawing call alone, which LableRect chooses by m_nTool.
void CCapture::LableElli(int x, int y) { LableRect(x, y); }

// ------------------------------------------------------------ mouse and keys
void CCapture::OnLButtonDown(int x, int y) {
    // A press starts a new mark: the next move sets its first point and takes the base again.
    m_bMarkStarted = false;
    m_ptLast = POINT{x, y};
    if (!m_bHasSelection) {
        // The pressed point is the fixed corner. There is no selection yet; the first move with
        // the button down makes it one.
        m_rcSelect = RECT{x, y, x, y};
        return;
    }
    if (m_nTool != 0 && m_bToolInside) {
        m_bToolHidden = true;
        m_bDrawMask = m_bMaskNotInBase;
        DrawFrame();
    }
    const bool tools = !m_bToolHidden;
    if (tools && Inside(m_rcTool[5], x, y)) {
        m_bDrawMask = false;
        Finish();
        return;
    }
    if (tools && Inside(m_rcTool[4], x, y)) {
        Exit();
        return;
    }
    if (tools && Inside(m_rcTool[3], x, y)) {
        // The redraw has to come before SaveToFile, which copies the screen. That call also sets
        // m_strFileName, the file SaveAnotherFile then offers and copies. If the dialog is
        // cancelled the capture stays open and the toolbar returns.
        m_bHideDecorations = true;
        m_bDrawMask = m_nTool == 0;
        DrawFrame();
        if (SaveToFile(L"") && SaveAnotherFile(m_hWnd)) {
            Exit();
            return;
        }
        m_bToolHidden = false;
        m_bAdjustable = false;
        m_bSelecting = false;
        m_bHideDecorations = false;
        m_nDragMode = 0;
        DrawFrame();
        return;
    }
    static const int kToolOf[3] = {1, 3, 2};  // brush, ellipse, rectangle buttons
    for (int i = 0; i < 3; ++i) {
        if (!tools || !Inside(m_rcTool[i], x, y)) continue;
        if (m_bToolInside) m_bToolHidden = true;
        // Until a mark has been taken into the base the dimming must be drawn; after that the base
        // already holds it.
        m_bDrawMask = m_bMaskNotInBase;
        DrawFrame();
        m_nTool = kToolOf[i];
        return;
    }
    // Handles are tested before the inside of the selection, so a press on a dot resizes and does
    // not move. Where dots of a tiny selection overlap, the later one wins, the bottom right
    // first.
    for (int i = 7; i >= 0; --i)
        if (Inside(m_rcHandles[i], x, y)) {
            m_nDragMode = i + 1;
            return;
        }
    RECT r = m_rcSelect;
    CalRect(&r);
    if (Inside(r, x, y)) m_nDragMode = 9;
}

void CCapture::OnMouseMove(int x, int y) {
    if (m_bSelecting && m_nTool == 0) {
        m_bHasSelection = true;
        // The opposite corner follows the pointer and may lie left of or above the fixed one;
        // drawing puts a copy in order.
        m_rcSelect.right = x;
        m_rcSelect.bottom = y;
        m_bDrawMask = true;
        DrawFrame();
        return;
    }
    if (!m_bAdjustable || m_nTool != 0 || m_nDragMode == 0) return;
    const int dx = x - m_ptLast.x, dy = y - m_ptLast.y;
    RECT& r = m_rcSelect;
    // Modes 1 to 8 pull the edges at the matching handle, 9 shifts all four. In mode 3 (top right)
    // a step of dx 10, dy -5 moves the right edge 10 to the right and the top 5 up.
    switch (m_nDragMode) {
        case 1: r.left += dx; r.top += dy; break;
        case 2: r.top += dy; break;
        case 3: r.top += dy; r.right += dx; break;
        case 4: r.left += dx; break;
        case 5: r.right += dx; break;
        case 6: r.left += dx; r.bottom += dy; break;
        case 7: r.bottom += dy; break;
        case 8: r.right += dx; r.bottom += dy; break;
        case 9: r.left += dx; r.right += dx; r.top += dy; r.bottom += dy; break;
        default: break;
    }
    if (r.left < 0 || r.right > m_nScreenWidth) {
        r.left -= dx;
        r.right -= dx;
    }
    if (r.top < 0 || r.bottom > m_nScreenHeight) {
        r.top -= dy;
        r.bottom -= dy;
    }
    // The steps are relative to the previous move, so the point must advance each time or earlier
    // movement would be added again.
    m_ptLast = POINT{x, y};
    m_bDrawMask = true;
    DrawFrame();
}

void CCapture::OnLButtonUp(int x, int y) {
    if (!m_bOpen) return;
    m_bSelecting = false;
    if (m_nTool == 0) {
        m_bAdjustable = true;
        m_bDrawMask = true;
        if (!HasSelectionArea()) {
            Exit();
            return;
        }
        DrawFrame();
    } else {
        if (m_nTool != 2 || m_bMarkStarted) RetakeBase();  // the mark joins the picture
        // The reverse of kToolOf: tool 1 is button 0, tool 2 button 2, tool 3 button 1. Tool 0
        // took the branch above, so -1 is not used as an index. A release on the tool's own button
        // ends the click that chose it, not a mark.
        static const int kButtonOf[4] = {-1, 0, 2, 1};
        if (!Inside(m_rcTool[kButtonOf[m_nTool]], x, y)) {
            if (m_bToolHidden) {
                m_bToolHidden = false;
                m_bDrawMask = false;
                DrawFrame();
            }
            m_bMaskNotInBase = false;
        }
    }
    m_nDragMode = 0;
    // A drag from (500, 400) to (100, 200) is stored reversed and becomes {100, 200, 500, 400}.
    // Without this the top left handle would move the edges shown at the right and bottom in the
    // next drag.
    CalRect(&m_rcSelect);
}

void CCapture::OnLButtonDBClk(int x, int y) {
    if (!m_bHasSelection) {
        m_rcSelect = RECT{0, 0, m_nScreenWidth, m_nScreenHeight};
        m_bHasSelection = true;
        DrawFrame();
        if (SaveToFile(L""))
            ReturnResult();
        else
            Exit();
        return;
    }
    RECT r = m_rcSelect;
    CalRect(&r);
    if (Inside(r, x, y)) Finish();
}

void CCapture::OnEnterKey() {
    if (m_bHasSelection) Finish();
}

void CCapture::Finish() {
    // The frame must be on the screen without toolbar and handles before SaveToFile copies it.
    m_bHideDecorations = true;
    DrawFrame();
    // Without a picture on disk the chat would send a file that does not
    // exist: the capture ends as if cancelled.
    if (SaveToFile(L""))
        ReturnResult();
    else
        Exit();
}

LRESULT CCapture::WndProc(HWND, UINT msg, WPARAM wParam, LPARAM) {
    POINT p{};
    switch (msg) {
        case WM_KEYDOWN:
            if (wParam == kVkReturn)
                OnEnterKey();
            else if (wParam == VK_ESCAPE)
                Exit();
            break;
        case WM_MOUSEMOVE:
            MoveMouse();
            // The pointer is read in screen coordinates. The full-screen window starts at (0, 0),
            // so they fit it, and they stay right for messages of the position box, whose own
            // coordinates start at its corner.
            GetCursorPos(&p);
            if (wParam == MK_LBUTTON) {
                // One of these two acts: OnMouseMove returns when a tool is chosen, Lable when
                // none is.
                OnMouseMove(p.x, p.y);
                Lable(p.x, p.y);
            } else {
                UpdateToolTip(p.x, p.y);
            }
            break;
        case WM_LBUTTONDOWN:
            GetCursorPos(&p);
            UpdateToolTip(-1, -1);  // the press acts; the tip goes
            OnLButtonDown(p.x, p.y);
            break;
        case WM_LBUTTONUP:
            GetCursorPos(&p);
            OnLButtonUp(p.x, p.y);
            break;
        case WM_LBUTTONDBLCLK:
            GetCursorPos(&p);
            OnLButtonDBClk(p.x, p.y);
            break;
        case WM_RBUTTONDOWN:
            Exit();
            break;
        default:
            break;
    }
    return 0;
}

// ------------------------------------------------------------ results
bool CCapture::Clipboard(HBITMAP bitmap) {
    if (!bitmap || !OpenClipboard(nullptr)) return false;
    EmptyClipboard();
    bool taken = SetClipboardData(CF_BITMAP, bitmap) != nullptr;
    CloseClipboard();
    return taken;
}

bool CCapture::SaveToFile(std::wstring path) {
    RECT inner{kInset, kInset, m_nScreenWidth - kInset, m_nScreenHeight - kInset};
    HBITMAP shot = CopyScreenToBitmap(&inner);
    RECT r = m_rcSelect;
    CalRect(&r);
    const int w = r.right - r.left - 2 * kInset, h = r.bottom - r.top - 2 * kInset;
    HBITMAP picture = nullptr;
    if (shot && w > 0 && h > 0) {
        HDC screen = GetDC(nullptr);
        HDC from = CreateCompatibleDC(screen);
        HDC to = CreateCompatibleDC(screen);
        picture = CreateCompatibleBitmap(screen, w, h);
        HGDIOBJ oldFrom = SelectObject(from, shot);
        HGDIOBJ oldTo = SelectObject(to, picture);
        // The screen copy starts at (5, 5), so reading it at the selection's own corner gives the
        // inset. For {100, 200, 500, 500} the picture is 390 x 290 and its first pixel is screen
        // pixel (105, 205).
        BitBlt(to, 0, 0, w, h, from, r.left, r.top, SRCCOPY);
        // The picture must not be selected anywhere when GDI+ and the clipboard receive it.
        SelectObject(from, oldFrom);
        SelectObject(to, oldTo);
        DeleteDC(from);
        DeleteDC(to);
        ReleaseDC(nullptr, screen);
    }
    if (shot) DeleteObject(shot);
    if (!picture) return false;  // an empty selection gives no picture

    // The PNG first: the clipboard owns the bitmap once it has it.
    bool written = false;
    CLSID png{};
    if (GetEncoderClsid(L"image/png", &png) >= 0) {
        Gdiplus::Bitmap image(picture, nullptr);
        std::wstring target = path;
        std::wstring name;
        if (target.empty()) {
            name = snapshotter::Utf8ToWide(snapshotter::GetTimeName() + ".png");
            // Joined without a separator, so m_strFolder has to end with one.
            target = m_strFolder + name;
        }
        if (!path.empty() || !m_strFolder.empty()) written = image.Save(target.c_str(), &png) == Gdiplus::Ok;
        // The name changes after a successful write alone, so ReturnResult and SaveAnotherFile get
        // the name of a file that was written.
        if (written && path.empty()) m_strFileName = name;
    }
    if (!written) std::fprintf(stderr, "capture: the picture could not be written in %s\n",
                               snapshotter::WideToUtf8(m_strFolder).c_str());
    // The clipboard gets the picture even if the file failed; the return value speaks of the file
    // alone. A refused bitmap is still ours to delete.
    if (!Clipboard(picture)) DeleteObject(picture);
    return written;
}

bool CCapture::SaveAnotherFile(HWND owner) {
    std::wstring buffer(260, L'\0');
    // The buffer carries the offered name in and the chosen path out. Cutting the name to 259
    // characters leaves room for the terminating zero.
    std::wstring offered = m_strFileName.substr(0, buffer.size() - 1);
    std::copy(offered.begin(), offered.end(), buffer.begin());
    const std::wstring title = m_strSaveTitle.empty() ? L"另存为" : m_strSaveTitle;
    std::wstring filter = m_strSaveType.empty() ? L"picture Files(*.png)" : m_strSaveType;
    // The dialog wants name and pattern separated by a zero and a second zero at the end. The
    // length 8 is needed because a string built from the literal alone would stop at its first
    // zero and be empty.
    filter += std::wstring(L"\0*.png\0", 8);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = DWORD(buffer.size());
    ofn.lpstrTitle = title.c_str();
    ofn.lpstrDefExt = L"png";
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
    if (!GetSaveFileNameW(&ofn)) return false;
    std::error_code ec;
    // Copies the file SaveToFile has written and does not capture again, as the dialog has been
    // over the screen. Failure is reported through ec, not thrown, and keeps the capture open.
    std::filesystem::copy_file(snapshotter::WideToUtf8(m_strFolder + m_strFileName),
                               snapshotter::WideToUtf8(std::wstring(buffer.c_str())),
                               std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

void CCapture::ReturnResult() {
    // Everything the callback needs is copied first. It runs while the capture window is still
    // open; Exit follows when it returns, or at once when none is set.
    CaptureCallBackFun callback = m_pfnCallback;
    std::string folder = snapshotter::WideToUtf8(m_strFolder);
    std::string file = snapshotter::WideToUtf8(m_strFileName);
    if (callback) callback(folder, file);
    Exit();
}

void CCapture::Exit() {
    m_bHasSelection = false;
    m_bAdjustable = false;
    m_bSelecting = true;
    m_bMaskNotInBase = true;
    m_bHideDecorations = false;
    m_bToolInside = false;
    m_bToolHidden = false;
    m_bDrawMask = true;
    m_bMarkStarted = false;
    m_nTool = 0;
    m_nDragMode = 0;
    m_nTipButton = -1;
    HWND pos = m_hPosWnd, wnd = m_hWnd;
    // The members are cleared before the windows are destroyed, because DestroyWindow sends
    // messages back into WndProc. Handlers reached that way find no window to draw on, and a
    // repeated Exit has nothing left to destroy.
    m_hPosWnd = m_hWnd = nullptr;
    if (pos) {
        ShowWindow(pos, SW_HIDE);
        DestroyWindow(pos);
    }
    if (wnd) {
        ShowWindow(wnd, SW_HIDE);
        DestroyWindow(wnd);
    }
    if (m_hBase) {
        DeleteObject(m_hBase);
        m_hBase = nullptr;
    }
    ReleaseBuffers();
    // Cleared last, so a new capture cannot open while this one is being taken down.
    m_bOpen = false;
}
