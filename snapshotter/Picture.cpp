/*
 * Shows one picture at a time in a borderless viewer made of a backdrop, a picture window and a
 * close button. CreateWndAndWebView closes the earlier viewer, decodes the file, lets CalWndSize
 * choose the sizes, shrinks the pixels if needed and opens the windows. Their messages reach
 * PictureWndProc, which passes them to the shared CPicture that LoadPictureObj creates and
 * UnLoadPictureObj gives up; the lock guards only that pointer. MyDestroy is the common way out
 * for closing, reopening and destruction.
 */
#include "Picture.h"

#include <mutex>

#include "SnapUtil.h"
#include "imaging.h"
#include "TransParent.h"

namespace {

constexpr const wchar_t* kClassName = L"MyPic";

std::mutex& FactoryLock() {
    static std::mutex m;
    return m;
}
CPicture* g_picture = nullptr;

// Scaling by f truncates both sides; f is a single-precision ratio times 0.92.
void ScaleBy(int& w, int& h, float ratio) {
    double f = double(ratio) * 0.92;
    w = int(w * f);
    h = int(h * f);
}

// A picture of half the size, each pixel the average of four (colours
// weighted by their alpha).
vantro_imaging::Picture HalfSize(const vantro_imaging::Picture& src) {
    vantro_imaging::Picture out;
    if (!out.Allocate(src.width / 2, src.height / 2)) return src;
    for (uint32_t y = 0; y < out.height; ++y) {
        // Odd sizes lose their last column or row, as 5 x 5 becomes 2 x 2, so row 2 * y + 1 is
        // still within the source.
        const uint32_t* a = &src.pixels[size_t(2 * y) * src.width];
        const uint32_t* b = a + src.width;
        uint32_t* d = &out.pixels[size_t(y) * out.width];
        for (uint32_t x = 0; x < out.width; ++x) {
            const uint32_t p[4] = {a[2 * x], a[2 * x + 1], b[2 * x], b[2 * x + 1]};
            if ((p[0] & p[1] & p[2] & p[3]) >> 24 == 0xFF) {  // opaque: plain averages
                uint32_t r = 0, g = 0, bl = 0;
                for (uint32_t v : p) {
                    r += (v >> 16) & 0xFF;
                    g += (v >> 8) & 0xFF;
                    bl += v & 0xFF;
                }
                d[x] = 0xFF000000u | ((r >> 2) << 16) | ((g >> 2) << 8) | (bl >> 2);
                continue;
            }
            // Weighting keeps clear pixels from darkening the edges: two opaque reds beside two
            // clear pixels give alpha 510 / 4 = 127 and red 130050 / 510 = 255.
            uint32_t sa = 0, sr = 0, sg = 0, sb = 0;
            for (uint32_t v : p) {
                uint32_t al = v >> 24;
                sa += al;
                sr += ((v >> 16) & 0xFF) * al;
                sg += ((v >> 8) & 0xFF) * al;
                sb += (v & 0xFF) * al;
            }
            if (sa == 0) {
                d[x] = 0;
                continue;
            }
            d[x] = ((sa / 4) << 24) | ((sr / sa) << 16) | ((sg / sa) << 8) | (sb / sa);
        }
    }
    return out;
}

LRESULT CALLBACK PictureWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    CPicture* picture = nullptr;
    {
        // The lock covers only the copy of the pointer. WndProc may destroy windows, which calls
        // this procedure again on the same thread, and a std::mutex still held then would block it
        // for good.
        std::lock_guard<std::mutex> lock(FactoryLock());
        picture = g_picture;
    }
    if (picture) picture->WndProc(hwnd, msg, wParam, lParam);
    // The handler may have destroyed this window, and the default handling must not run on a dead
    // handle.
    if (!IsWindow(hwnd)) return 0;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

// The caller gets a plain pointer with no reference added, so it needs its own to keep the object
// past UnLoadPictureObj. out may be null.
int LoadPictureObj(CPicture** out) {
    std::lock_guard<std::mutex> lock(FactoryLock());
    if (!g_picture) {
        g_picture = new CPicture();
        g_picture->m_ref.Increment();  // the library's own reference
    }
    if (out) *out = g_picture;
    return 0;
}

int UnLoadPictureObj() {
    CPicture* gone = nullptr;
    {
        std::lock_guard<std::mutex> lock(FactoryLock());
        gone = g_picture;
        g_picture = nullptr;
    }
    // Done outside the lock, because the destructor closes windows and their procedure takes the
    // same lock. g_picture is already null, so those messages get only the default handling.
    if (gone && gone->m_ref.Decrement() == 0) delete gone;
    return 0;
}

CPicture::CPicture() {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&m_gdiplusToken, &input, nullptr);
}

CPicture::~CPicture() {
    // Comes first because it frees m_pBitmap, a Gdiplus object, before the shutdown below.
    MyDestroy();
    if (m_gdiplusToken) Gdiplus::GdiplusShutdown(m_gdiplusToken);
}

// The three viewer windows share this class, so one procedure serves them and tells them apart by
// handle. The backdrop's black comes from the class brush, as OnPaint draws nothing for it.
ATOM CPicture::MyRegisterClass(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS | CS_SAVEBITS;
    wc.lpfnWndProc = &PictureWndProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc);  // an existing class is fine
}

void CPicture::ReleaseBitmaps() {
    if (m_hBitmap) {
        DeleteObject(m_hBitmap);
        m_hBitmap = nullptr;
    }
    m_pBitmap.reset();
}

// Can run with nothing open or twice over, since each handle is tested and cleared. It must run on
// the thread that created the windows, because DestroyWindow fails on another.
void CPicture::MyDestroy() {
    m_strPath.clear();
    m_bPressed = false;
    // Handles are forgotten before the windows go: their procedure runs
    // during the destruction and must find nothing half-closed.
    HWND button = m_hButton, child = m_hChildWnd, backdrop = m_hWnd;
    m_hButton = m_hChildWnd = m_hWnd = nullptr;
    if (button) DestroyWindow(button);
    if (child) DestroyWindow(child);
    if (backdrop) DestroyWindow(backdrop);
    ReleaseBitmaps();
}

bool CPicture::CalWndSize(int& w, int& h, int& ww, int& wh) {
    return CalWndSize(w, h, ww, wh, m_nScreenWidth, m_nScreenHeight);
}

// w, h, ww and wh are read and changed in place. False means the picture keeps its size and at
// most the window changes. True is also returned for an empty side, so callers test w and h before
// using them.
bool CPicture::CalWndSize(int& w, int& h, int& ww, int& wh, int sw, int sh) {
    const int wm = w + kMargin, hm = h + kMargin;
    if (wm <= ww && hm <= wh) return false;
    if (wm <= sw && hm <= wh) {
        ww = w;
        return false;
    }
    if (wm <= ww && hm <= sh) {
        wh = h;
        return false;
    }
    if (wm <= sw && hm <= sh) {
        ww = wm;
        wh = hm;
        return false;
    }
    if (w <= 0 || h <= 0) return true;
    if (wm > sw && hm <= wh) {
        ScaleBy(w, h, float(sw) / float(w));
        ww = sw;
        return true;
    }
    if (wm <= ww && hm > sh) {
        ScaleBy(w, h, float(sh) / float(h));
        wh = sh;
        return true;
    }
    if (wm > sw && wh < hm && hm < sh) {
        ScaleBy(w, h, float(sw) / float(w));
        ww = sw;
        wh = h + kMargin;
        return true;
    }
    if (wm < sw && hm > sh && hm > wh) {
        ScaleBy(w, h, float(sh) / float(h));
        ww = w + kMargin;
        wh = sh;
        return true;
    }
    if (wm > sw && hm > sh) {
        // The smaller ratio makes both sides fit: 4000 x 3000 on a 1920 x 1080 screen has 0.48 and
        // 0.36, and 0.36 * 0.92 turns it into 1324 x 993.
        float byWidth = float(sw) / float(w), byHeight = float(sh) / float(h);
        ScaleBy(w, h, byWidth < byHeight ? byWidth : byHeight);
        ww = sw;
        wh = sh;
        return true;
    }
    return true;
}

// The caller owns the returned bitmap; a null source or a zero side gives null.
Gdiplus::Bitmap* CPicture::ScaleBitmap(Gdiplus::Bitmap* source, unsigned w, unsigned h) {
    if (!source || w == 0 || h == 0) return nullptr;
    auto* scaled = new Gdiplus::Bitmap(INT(w), INT(h), source->GetPixelFormat());
    Gdiplus::Graphics g(scaled);
    g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    if (g.DrawImage(source, Gdiplus::Rect(0, 0, INT(w), INT(h))) != Gdiplus::Ok) {
        g.SetInterpolationMode(Gdiplus::InterpolationModeLowQuality);
        g.DrawImage(source, Gdiplus::Rect(0, 0, INT(w), INT(h)));
    }
    return scaled;
}

int CPicture::CreateWndAndWebView(HINSTANCE instance, HWND, std::string path) {
    MyDestroy();
    m_strPath = path;
    MyRegisterClass(instance);
    // Needed before the decoding, because halvings calls CalWndSize, which reads these two
    // members.
    m_nScreenWidth = GetSystemMetrics(SM_CXSCREEN);
    m_nScreenHeight = GetSystemMetrics(SM_CYSCREEN);

    int w = 0, h = 0;
    // The fitting is known from the full size alone, so a JPEG can be
    // decoded already halved as often as the halving below would.
    uint32_t fullW = 0, fullH = 0;
    auto halvings = [&](uint32_t pw, uint32_t ph) -> unsigned {
        fullW = pw;
        fullH = ph;
        int fw = int(pw), fh = int(ph), fww = kDefaultWidth, fwh = kDefaultHeight;
        if (!CalWndSize(fw, fh, fww, fwh) || fw <= 0 || fh <= 0) return 0;
        unsigned k = 0;
        // Same test as the HalfSize loop below, so the two must change together. On a 1920 x 1080
        // screen 8000 x 6000 is to become 1324 x 993, so it passes 4000 x 3000 and stops at 2000 x
        // 1500 with k = 2.
        while (pw >= 2 * unsigned(fw) && ph >= 2 * unsigned(fh)) {
            pw /= 2;
            ph /= 2;
            ++k;
        }
        return k;
    };
    vantro_imaging::Picture picture;  // an unreadable file opens an empty viewer
    if (vantro_imaging::LoadFileReduced(path, halvings, picture) == vantro_imaging::Result::Ok && !picture.Empty()) {
        // The full size noted by halvings, as picture may already be a reduced one.
        w = int(fullW);
        h = int(fullH);
    }
    int ww = kDefaultWidth, wh = kDefaultHeight;
    if (w > 0) {
        if (CalWndSize(w, h, ww, wh)) {
            if (w > 0 && h > 0) {
                // Halving first while the picture is at least twice as large
                // keeps the bicubic pass small; it averages the same pixels.
                while (picture.width >= 2 * unsigned(w) && picture.height >= 2 * unsigned(h))
                    picture = HalfSize(picture);
                Gdiplus::Bitmap source(std::move(picture));
                m_pBitmap.reset(ScaleBitmap(&source, unsigned(w), unsigned(h)));
            }
            // The first call sized the window for the unreduced picture; this one starts again
            // from the defaults and fits it to the reduced one.
            ww = kDefaultWidth;
            wh = kDefaultHeight;
            CalWndSize(w, h, ww, wh);
        } else {
            m_pBitmap.reset(new Gdiplus::Bitmap(std::move(picture)));
        }
        if (m_pBitmap) m_pBitmap->GetHBITMAP(Gdiplus::Color(0, 0, 0), &m_hBitmap);
    }

    const DWORD style = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_SYSMENU;
    // Above the chat it was opened from, also when that one is clicked.
    m_hWnd = CreateWindowExW(WS_EX_TOPMOST, kClassName, m_strTitle.empty() ? L"TraWnd" : m_strTitle.c_str(), style,
                             (m_nScreenWidth - ww) / 2, (m_nScreenHeight - wh) / 2, ww, wh, nullptr, nullptr, instance,
                             nullptr);
    if (!m_hWnd) {
        MyDestroy();
        return 0;
    }
    CTransParent::SetTransparentWnd(m_hWnd, 0, kBackdropAlpha, 1);
    ShowWindow(m_hWnd, SW_SHOW);

    // A popup owned by the backdrop, not a child of it: it is placed in screen coordinates, stays
    // above its owner and is not the window given kBackdropAlpha.
    m_hChildWnd = CreateWindowExW(WS_EX_TOPMOST, kClassName, m_strTitle.empty() ? L"PicWnd" : m_strTitle.c_str(), style,
                                  (m_nScreenWidth - w) / 2, (m_nScreenHeight - h) / 2, w, h, m_hWnd, nullptr, instance,
                                  nullptr);
    if (m_hChildWnd) {
        ShowWindow(m_hChildWnd, SW_SHOW);
        InvalidateRect(m_hChildWnd, nullptr, FALSE);
        UpdateWindow(m_hChildWnd);
    }
    // The close button draws its own cross (a system button has no face
    // here) and closes on its click.
    m_hButton = CreateWindowExW(0, kClassName, L"X", WS_CHILD | WS_VISIBLE, ww - kCloseSize, 0, kCloseSize,
                                kCloseSize, m_hWnd, reinterpret_cast<HMENU>(intptr_t(kCloseId)), instance, nullptr);
    if (m_hButton) InvalidateRect(m_hButton, nullptr, FALSE);
    m_openedAt = GetTickCount();
    // In front with the keys: Escape closes it.
    SetForegroundWindow(m_hChildWnd ? m_hChildWnd : m_hWnd);
    return 0;
}

// BeginPaint and EndPaint run for the backdrop too, although nothing is drawn there, because they
// mark the area as painted.
void CPicture::OnPaint(HWND hwnd) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(hwnd, &ps);
    if (dc && hwnd == m_hButton) {
        RECT r{0, 0, kCloseSize, kCloseSize};
        HBRUSH face = CreateSolidBrush(RGB(70, 70, 70));
        FillRect(dc, &r, face);
        DeleteObject(face);
        HPEN pen = CreatePen(PS_SOLID, 2, RGB(255, 255, 255));
        HGDIOBJ old = SelectObject(dc, pen);
        const int in = kCloseSize / 4;
        MoveToEx(dc, in, in, nullptr);
        LineTo(dc, kCloseSize - in, kCloseSize - in);
        MoveToEx(dc, kCloseSize - in, in, nullptr);
        LineTo(dc, in, kCloseSize - in);
        // A pen still selected into a device context must not be deleted, so the old one goes back
        // first.
        SelectObject(dc, old);
        DeleteObject(pen);
    }
    if (dc && hwnd == m_hChildWnd && m_hBitmap) {
        BITMAP info{};
        GetObjectW(m_hBitmap, sizeof info, &info);
        HDC memory = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(memory, m_hBitmap);
        BitBlt(dc, 0, 0, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
        SelectObject(memory, old);
        DeleteDC(memory);
    }
    EndPaint(hwnd, &ps);
}

LRESULT CPicture::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_PAINT:
            OnPaint(hwnd);
            break;
        case WM_CLOSE:
            MyDestroy();
            break;
        case WM_COMMAND:
            if (LOWORD(wParam) == kCloseId) MyDestroy();
            break;
        case WM_KEYDOWN:
            if (wParam == VK_ESCAPE) MyDestroy();
            break;
        case WM_LBUTTONDOWN:
            // A press this soon after opening is taken as part of the click that opened the
            // viewer; m_bPressed stays false, so its release closes nothing.
            if (GetTickCount() - m_openedAt < kOpeningClickMs) break;
            if (m_hWnd) GetWindowRect(m_hWnd, &m_pressWnd);
            if (m_hChildWnd) GetWindowRect(m_hChildWnd, &m_pressChild);
            GetCursorPos(&m_pressPoint);
            m_bPressed = true;
            break;
        case WM_MOUSEMOVE:
            if (m_bPressed && wParam == MK_LBUTTON) {
                POINT p{};
                GetCursorPos(&p);
                // Offsets are counted from the press in screen coordinates, so no error adds up
                // between messages and both windows keep their relative place. A press at (500,
                // 400) with the cursor now at (530, 390) shifts each by +30 and -10.
                const int dx = p.x - m_pressPoint.x, dy = p.y - m_pressPoint.y;
                auto move = [&](HWND wnd, const RECT& r) {
                    if (wnd)
                        MoveWindow(wnd, r.left + dx, r.top + dy, r.right - r.left, r.bottom - r.top, TRUE);
                };
                move(m_hWnd, m_pressWnd);
                move(m_hChildWnd, m_pressChild);
            }
            break;
        case WM_LBUTTONUP:
            if (m_bPressed) {
                m_bPressed = false;
                POINT p{};
                GetCursorPos(&p);
                // A release on the exact press point counts as a click and closes the viewer; on
                // the button it closes even after the cursor has moved.
                if ((p.x == m_pressPoint.x && p.y == m_pressPoint.y) || hwnd == m_hButton) MyDestroy();
            }
            break;
        default:
            break;
    }
    return 0;
}
