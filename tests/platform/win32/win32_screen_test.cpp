// The model screen with pixels: windows composited over the desktop picture,
// window and screen contexts, painting, and the small GDI's exact pixels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <fstream>
#include <string>
#include <vector>

#include "gdi.h"
#include "win32_test_support.h"

using namespace w32test;
namespace fs = std::filesystem;

// EXPECT_EQ needs this to compare rectangles. It stands outside the unnamed namespace, as does the
// printer below, so that gtest's templates can find it through RECT itself.
bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// Lets a failed check print the four edges, not width and height, in place of raw bytes.
std::ostream& operator<<(std::ostream& os, const RECT& r) {
    return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace {

// The three colour channels differ, so a swapped channel cannot pass as the desktop.
constexpr uint32_t kDesk = 0xFF204060;

// Windows of a class whose background is a brush: they show when shown.
HWND MakeBrushWindow(const wchar_t* cls, HBRUSH brush, RECT r, DWORD exStyle = 0) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hbrBackground = brush;
    wc.lpszClassName = cls;
    // The result is not checked, because the class name may already be registered.
    RegisterClassExW(&wc);  // a second test reuses the class
    // RECT holds edges while CreateWindowExW takes a size: {4, 4, 24, 14} becomes a window 20 wide
    // and 10 high.
    return CreateWindowExW(exStyle, cls, L"", WS_POPUP | WS_VISIBLE, r.left, r.top, r.right - r.left,
                           r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
}

// The screen rectangle as pixels (0xAARRGGBB), read as the capture code does.
std::vector<uint32_t> Screen(int x, int y, int w, int h, DWORD rop = SRCCOPY | CAPTUREBLT) {
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    void* bits = nullptr;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    // A negative height puts the top row first in memory, so the pixel at (x, y) of the copied
    // area is found at y * w + x.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    EXPECT_TRUE(BitBlt(mem, 0, 0, w, h, screen, x, y, rop));
    // The pixels belong to the bitmap and must be copied out before it is deleted.
    std::vector<uint32_t> out(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + size_t(w) * h);
    // A bitmap has to leave its context before DeleteObject can free it.
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return out;
}

// The expected result of constant alpha, channel by channel; adding 127 rounds to the nearest
// value. Black at 150 over red gives (255 * 105 + 127) / 255 = 105, so 0xFFFF0000 turns into
// 0xFF690000. The result is opaque whatever the alpha was.
uint32_t Blend(uint32_t dst, uint32_t src, uint32_t a) {
    uint32_t out = 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
        out |= ((s * a + d * (255 - a) + 127) / 255) << shift;
    }
    return out;
}

// Each test gets a reset model, a virtual clock, an emptied message log and a one-colour desktop
// of 64 by 48 pixels. A pixel that differs from kDesk was therefore put there by a window. Windows
// go through Keep, so that TearDown destroys them even when an assertion ends the test early.
class Win32Screen : public ::testing::Test {
protected:
    void SetUp() override {
        Win32Model::Reset();
        Win32Model::UseVirtualClock();
        TheLog().Take();
        Win32Model::SetDesktopPicture(64, 48, std::vector<uint32_t>(64 * 48, kDesk));
    }
    void TearDown() override {
        // A test may have destroyed a window itself, hence the IsWindow check. The messages left
        // by the destruction are pumped before the model is reset.
        for (HWND h : made_)
            if (IsWindow(h)) DestroyWindow(h);
        Win32Model::PumpMessages();
        Win32Model::Reset();
    }
    // Returns the handle it records, so it can wrap the call that creates the window.
    HWND Keep(HWND h) {
        made_.push_back(h);
        return h;
    }
    std::vector<HWND> made_;
};

TEST_F(Win32Screen, WindowsAreCompositedInZOrderWithLayeredAlpha) {
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    HWND plain = Keep(MakeBrushWindow(L"RedPane", red, {4, 4, 24, 14}));
    // Overlaps the red window in columns 14 to 23 and rows 8 to 13, and lies above it because it
    // was made later. That is why (20, 10) tests it over the window and (30, 10) over the desktop.
    HWND backdrop = Keep(MakeBrushWindow(L"DarkPane", static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), {14, 8, 34, 18},
                                         WS_EX_LAYERED));
    ASSERT_TRUE(SetLayeredWindowAttributes(backdrop, 0, 150, LWA_ALPHA));
    // No surface: a window that never drew and has a system colour brush.
    Keep(MakeWindow({40, 4, 50, 14}));
    // Hidden: not on the screen.
    HWND hidden = Keep(MakeBrushWindow(L"RedPane", red, {40, 20, 50, 30}));
    ShowWindow(hidden, SW_HIDE);
    // A colour key makes those pixels show what lies below.
    HWND keyed = Keep(MakeBrushWindow(L"KeyPane", red, {4, 30, 14, 40}, WS_EX_LAYERED));
    // The whole window is painted in the key colour, so nothing of it is left to see. The alpha of
    // 0 has no effect without LWA_ALPHA.
    ASSERT_TRUE(SetLayeredWindowAttributes(keyed, RGB(255, 0, 0), 0, LWA_COLORKEY));

    auto px = Screen(0, 0, 64, 48);
    auto at = [&](int x, int y) { return px[size_t(y) * 64 + x]; };
    const uint32_t redPx = 0xFFFF0000;
    struct Case {
        int x, y;
        uint32_t want;
        const char* what;
    } cases[] = {
        {0, 0, kDesk, "desktop"},
        {5, 5, redPx, "plain window"},
        {20, 10, Blend(redPx, 0, 150), "backdrop over the window"},
        {30, 10, Blend(kDesk, 0, 150), "backdrop over the desktop"},
        {45, 8, kDesk, "window without a surface"},
        {45, 25, kDesk, "hidden window"},
        {6, 32, kDesk, "colour key"},
    };
    for (auto& c : cases) EXPECT_EQ(c.want, at(c.x, c.y)) << c.what;

    // Raised above the backdrop, the plain window shows whole.
    SetWindowPos(plain, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(redPx, Screen(20, 10, 1, 1)[0]);
    // A copy without CAPTUREBLT leaves layered windows out.
    EXPECT_EQ(kDesk, Screen(30, 10, 1, 1, SRCCOPY)[0]);
    DeleteObject(red);
}

TEST_F(Win32Screen, UpdateLayeredWindowPixelsShowWithTheirAlpha) {
    // The window starts two pixels wide and one high, matching the bitmap that supplies its
    // surface.
    HWND popup = Keep(MakeWindow({10, 10, 12, 11}, WS_POPUP | WS_VISIBLE, WS_EX_LAYERED));
    HDC mem = CreateCompatibleDC(nullptr);
    uint32_t pixels[2] = {0x80400000, 0xFF00FF00};  // premultiplied: half-transparent red, opaque green
    HBITMAP bmp = CreateBitmap(2, 1, 1, 32, pixels);
    HGDIOBJ old = SelectObject(mem, bmp);
    POINT src{0, 0};
    SIZE size{2, 1};
    // A constant alpha of 255 changes nothing, so the alpha in each pixel alone decides the blend.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    // The null position leaves the window at (10, 10), where the pixels are read next.
    ASSERT_TRUE(UpdateLayeredWindow(popup, nullptr, nullptr, &size, mem, &src, 0, &blend, ULW_ALPHA));
    auto px = Screen(10, 10, 2, 1);
    // 0x40 + 0x20 * (255 - 128) / 255, and so on per channel.
    uint32_t expect0 = 0xFF000000;
    // The source is already multiplied by its alpha, so it is added as it stands and only the
    // desktop is scaled, by 255 - 128 = 127. Red is 64 + 16 = 80, green 0 + 32 and blue 0 + 48,
    // which makes 0xFF502030.
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t s = (pixels[0] >> shift) & 0xFF, d = (kDesk >> shift) & 0xFF;
        expect0 |= std::min<uint32_t>(s + (d * (255 - 0x80) + 127) / 255, 255) << shift;
    }
    EXPECT_EQ(expect0, px[0]);
    // Alpha 255 leaves no share for the desktop.
    EXPECT_EQ(0xFF00FF00u, px[1]);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
}

// A window procedure that paints on WM_PAINT and notes what it was told.
std::vector<RECT> g_painted;
// BeginPaint hands over the invalid area and validates it; without that call WM_PAINT would keep
// coming back. The area is recorded in client coordinates in g_painted, a global because a window
// procedure has no access to the test's fixture.
LRESULT CALLBACK PainterProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        g_painted.push_back(ps.rcPaint);
        HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
        FillRect(dc, &ps.rcPaint, green);
        DeleteObject(green);
        EndPaint(h, &ps);
        return 0;
    }
    return DefWindowProcW(h, msg, w, l);
}

TEST_F(Win32Screen, PaintingFollowsInvalidationAndDrawsOnTheScreen) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PainterProc;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = L"Painter";
    RegisterClassExW(&wc);
    HWND h = Keep(CreateWindowExW(0, L"Painter", L"", WS_POPUP | WS_VISIBLE, 20, 20, 30, 20, nullptr, nullptr,
                                  nullptr, nullptr));
    // Forgets anything painted while the window was being created, so the counts below start at
    // zero.
    g_painted.clear();
    Win32Model::PumpMessages();
    EXPECT_TRUE(g_painted.empty());  // nothing invalid yet
    EXPECT_EQ(0xFFFFFFFFu, Screen(25, 25, 1, 1)[0]);  // shown with its white brush

    RECT a{2, 2, 6, 6}, b{10, 4, 12, 8};
    InvalidateRect(h, &a, TRUE);
    InvalidateRect(h, &b, TRUE);
    Win32Model::PumpMessages();
    ASSERT_EQ(1u, g_painted.size());  // one WM_PAINT for both
    // The update area is the smallest rectangle around both: left and top from the first (2, 2),
    // right and bottom from the second (12, 8).
    EXPECT_EQ((RECT{2, 2, 12, 8}), g_painted[0]);
    // Reads exactly the window's area, so px[y * 30 + x] is client pixel (x, y). The first two
    // checks fall inside the two invalid rectangles, and (15, 10) lies outside their union.
    auto px = Screen(20, 20, 30, 20);
    EXPECT_EQ(0xFF00FF00u, px[3 * 30 + 3]);
    EXPECT_EQ(0xFF00FF00u, px[7 * 30 + 11]);
    EXPECT_EQ(0xFFFFFFFFu, px[10 * 30 + 15]);
    // PumpMessages returns how many messages it handled; 0 means the paint did not leave the
    // window invalid.
    EXPECT_EQ(0, Win32Model::PumpMessages());  // validated

    // UpdateWindow paints at once; a window without an update does nothing.
    InvalidateRect(h, nullptr, FALSE);
    // No pump follows: the paint must have happened by the time this call returns.
    UpdateWindow(h);
    ASSERT_EQ(2u, g_painted.size());
    EXPECT_EQ((RECT{0, 0, 30, 20}), g_painted[1]);
    UpdateWindow(h);
    EXPECT_EQ(2u, g_painted.size());

    // DefWindowProcW validates a window that does not paint itself.
    HWND quiet = Keep(MakeWindow({0, 0, 10, 10}));
    InvalidateRect(quiet, nullptr, TRUE);
    // One WM_PAINT, then none. If the default procedure did not validate the window, the second
    // pump would find the message again.
    EXPECT_EQ(1, Win32Model::PumpMessages());
    EXPECT_EQ(0, Win32Model::PumpMessages());
}

TEST_F(Win32Screen, WindowContextDrawsWhereTheWindowIs) {
    HWND h = Keep(MakeWindow({8, 6, 28, 26}));
    HDC dc = GetDC(h);
    ASSERT_NE(nullptr, dc);
    EXPECT_EQ(nullptr, SelectObject(dc, CreateBitmap(1, 1, 1, 32, nullptr)));  // no bitmaps in a window context
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    // The right and bottom edges are left out, so the outline runs from 2 to 9 both ways. The null
    // brush leaves the inside untouched.
    ASSERT_TRUE(Rectangle(dc, 2, 2, 10, 10));
    // The pen and brush go back before the pen is deleted, since an object in use by a context
    // must not be freed.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(pen);
    EXPECT_EQ(1, ReleaseDC(h, dc));
    // The capture starts at the window's corner, so client and array coordinates agree.
    auto px = Screen(8, 6, 20, 20);
    EXPECT_EQ(0xFF0000FFu, px[2 * 20 + 2]);
    EXPECT_EQ(0xFF0000FFu, px[9 * 20 + 9]);
    EXPECT_EQ(0xFFFFFFFFu, px[5 * 20 + 5]);     // inside: the window's white surface
    EXPECT_EQ(0xFFFFFFFFu, px[10 * 20 + 10]);   // right and bottom are outside
    // A grown window keeps what it showed; the new part gets its background.
    MoveWindow(h, 8, 6, 30, 30, FALSE);
    // Nothing is drawn through this context, so the pixels checked next come from what the window
    // kept and from its background.
    HDC again = GetDC(h);
    ReleaseDC(h, again);
    // The row length is now 30, so the same client pixel (2, 2) has a new index.
    px = Screen(8, 6, 30, 30);
    EXPECT_EQ(0xFF0000FFu, px[2 * 30 + 2]);
    EXPECT_EQ(0xFFFFFFFFu, px[25 * 30 + 25]);
    DestroyWindow(h);
    // Screen (10, 8) is the outline's corner at client (2, 2), blue until now; the desktop must
    // show again once the window is gone.
    EXPECT_EQ(kDesk, Screen(10, 8, 1, 1)[0]);
}

// ------------------------------------------------------------ exact pixels

class Canvas {
public:
    // Gives a test its own memory context and bitmap. The bitmap is made without pixels and is
    // expected to start as all zeros, which Row depends on. The context's first bitmap is
    // remembered so that it can be put back.
    Canvas(int w, int h) : w_(w) {
        dc_ = CreateCompatibleDC(nullptr);
        bmp_ = CreateBitmap(w, h, 1, 32, nullptr);
        old_ = SelectObject(dc_, bmp_);
    }
    // The order matters: the bitmap leaves the context, then it is deleted, then the context.
    // Pens, brushes and fonts a test selected are its own to take out and delete.
    ~Canvas() {
        SelectObject(dc_, old_);
        DeleteObject(bmp_);
        DeleteDC(dc_);
    }
    HDC dc() const { return dc_; }
    // "#" where the pen or brush drew (any non-zero pixel), "." elsewhere.
    std::string Row(int y, int x0, int x1) const {
        std::string s;
        // Black drawing cannot be told from an untouched pixel, so the tests draw their shapes in
        // white.
        for (int x = x0; x < x1; ++x) s += GetPixel(dc_, x, y) ? '#' : '.';
        return s;
    }
    int w_;

private:
    HDC dc_;
    HBITMAP bmp_;
    HGDIOBJ old_;
};

TEST(Win32Gdi, PensAndShapesDrawExactPixels) {
    // The dotted outline runs clockwise from the top left, and the pattern carries on round the
    // corners. Columns 2 to 4 are on, 5 to 7 off, then 8, 9 and the pixel below the corner on. The
    // next three down the right side are off, and the bottom goes on from column 8 leftwards.
    struct Case {
        const char* name;
        int style, width;
        int shape;  // 0 rectangle (2,2,10,7), 1 line (1,4)-(11,4)
        std::vector<std::string> rows;  // rows 1..8, columns 0..12
    } cases[] = {
        {"solid rectangle", PS_SOLID, 1, 0,
         {".............", "..########...", "..#......#...", "..#......#...", "..#......#...", "..########...",
          ".............", "............."}},
        {"dotted rectangle: three on, three off along the outline", PS_DOT, 1, 0,
         {".............", "..###...##...", ".........#...", "..#..........", "..#..........", "..#...###....",
          ".............", "............."}},
        {"dotted line", PS_DOT, 1, 1,
         {".............", ".............", ".............", ".###...###...", ".............", ".............",
          ".............", "............."}},
        // Two wide: a square centred on each point, so rows 3 and 4.
        {"a dotted pen two wide draws solid", PS_DOT, 2, 1,
         {".............", ".............", "###########..", "###########..", ".............", ".............",
          ".............", "............."}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh canvas for each case, 13 wide like the expected strings, so nothing drawn
        // earlier remains.
        Canvas cv(13, 10);
        HPEN pen = CreatePen(c.style, c.width, RGB(255, 255, 255));
        SelectObject(cv.dc(), pen);
        SelectObject(cv.dc(), GetStockObject(NULL_BRUSH));
        if (c.shape == 0) {
            ASSERT_TRUE(Rectangle(cv.dc(), 2, 2, 10, 7));
        } else {
            POINT old;
            ASSERT_TRUE(MoveToEx(cv.dc(), 1, 4, &old));
            // The line covers columns 1 to 10. With a pen two wide, each point also covers the
            // column before and the row above, which fills columns 0 to 10 in rows 3 and 4.
            ASSERT_TRUE(LineTo(cv.dc(), 11, 4));  // the end point is left out
        }
        for (int y = 1; y <= 8; ++y) EXPECT_EQ(c.rows[size_t(y - 1)], cv.Row(y, 0, 13)) << "row " << y;
        // A stock pen takes the place of the test's own, which can then be deleted while the
        // canvas lives on.
        SelectObject(cv.dc(), GetStockObject(BLACK_PEN));
        DeleteObject(pen);
    }
}

TEST(Win32Gdi, EllipseIsSymmetricAndBrushFillsOnlyWithABrush) {
    Canvas cv(20, 20);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
    SelectObject(cv.dc(), pen);
    SelectObject(cv.dc(), GetStockObject(NULL_BRUSH));
    // The box leaves out its right and bottom edges, so the ellipse spans columns 2 to 15 and rows
    // 3 to 12.
    ASSERT_TRUE(Ellipse(cv.dc(), 2, 3, 16, 13));
    EXPECT_EQ(0u, GetPixel(cv.dc(), 9, 8));  // hollow inside
    for (int y = 3; y < 13; ++y) {
        std::string row = cv.Row(y, 2, 16);
        EXPECT_EQ(std::string(row.rbegin(), row.rend()), row) << y;
        // Row y is mirrored to 15 - y: row 3 is compared with 12, and row 7 with 8.
        EXPECT_EQ(row, cv.Row(3 + 12 - y, 2, 16)) << y;
        // Empty rows would pass both symmetry checks, so each row must also hold at least one
        // drawn pixel.
        EXPECT_NE(std::string::npos, row.find('#')) << y;
    }
    EXPECT_EQ(".............." + std::string(), cv.Row(2, 2, 16));  // nothing outside the box
    EXPECT_EQ("..............", cv.Row(13, 2, 16));
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    SelectObject(cv.dc(), blue);
    // The same ellipse again, now with a real brush: the centre, zero before, must take the
    // brush's colour.
    ASSERT_TRUE(Ellipse(cv.dc(), 2, 3, 16, 13));
    EXPECT_EQ(RGB(0, 0, 255), GetPixel(cv.dc(), 9, 8));
    SelectObject(cv.dc(), GetStockObject(WHITE_BRUSH));
    SelectObject(cv.dc(), GetStockObject(BLACK_PEN));
    DeleteObject(blue);
    DeleteObject(pen);
}

TEST(Win32Gdi, TextMeasuresAndCutsWithAnEllipsis) {
    Canvas cv(60, 12);
    RECT calc{0, 0, 0, 0};
    // DT_CALCRECT measures without drawing: the empty rectangle is widened to fit the text, and
    // the height is returned.
    EXPECT_EQ(7, DrawTextW(cv.dc(), L"80*25", -1, &calc, DT_CALCRECT | DT_SINGLELINE));
    EXPECT_EQ((RECT{0, 0, 29, 7}), calc);
    HFONT font = CreateFontW(12, 0, 0, 0, FW_NORMAL, 0, 0, 0, GB2312_CHARSET, 0, 0, 0, 0, L"SimSun");
    SelectObject(cv.dc(), font);
    // With an opaque background the area behind the letters would be filled too, in white by
    // default, and Row would count it as drawn.
    SetBkMode(cv.dc(), TRANSPARENT);
    SetTextColor(cv.dc(), RGB(255, 255, 255));
    RECT box{0, 0, 20, 12};
    // The text is wider than the 20-pixel box, so it has to be shortened. DT_VCENTER takes effect
    // only together with DT_SINGLELINE.
    EXPECT_EQ(7, DrawTextW(cv.dc(), L" 1920 * 1080", -1, &box, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS));
    EXPECT_EQ("....................", cv.Row(11, 0, 20));
    // Text 7 high centred in 12 rows crosses row 5, so a missing cut would show in this row, right
    // of the box.
    EXPECT_EQ("........................................", cv.Row(5, 20, 60));  // cut at the box
    SelectObject(cv.dc(), GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

// ------------------------------------------------------------ controls and cursors

TEST_F(Win32Screen, ButtonClickSendsCommandToItsParent) {
    HWND parent = Keep(MakeWindow({100, 100, 300, 200}));
    // For a child window the menu argument carries the control's number, here 1234. The button is
    // not passed to Keep, because destroying the parent destroys its children too.
    HWND button = CreateWindowExW(0, L"button", L"X", WS_CHILD | WS_VISIBLE, 180, 0, 20, 20, parent,
                                  reinterpret_cast<HMENU>(uintptr_t(1234)), nullptr, nullptr);
    ASSERT_NE(nullptr, button);
    auto commands = [&] {
        std::vector<std::pair<WPARAM, LPARAM>> out;
        // Take empties the log, so each call counts just the commands sent since the one before.
        for (auto& s : TheLog().Take())
            if (s.hwnd == parent && s.msg == WM_COMMAND) out.emplace_back(s.wParam, s.lParam);
        return out;
    };
    struct Case {
        const char* name;
        int upX;
        size_t commands;
    } cases[] = {{"press and release inside", 5, 1}, {"released outside", 25, 0}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TheLog().Take();
        // The positions are in the button's own coordinates. It is 20 wide, so a release at 25 is
        // outside and must cancel the click.
        Win32Model::InjectMessage(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        Win32Model::InjectMessage(button, WM_LBUTTONUP, 0, MAKELPARAM(c.upX, 5));
        Win32Model::PumpMessages();
        auto got = commands();
        ASSERT_EQ(c.commands, got.size());
        if (!got.empty()) {
            // The low word is the control's number and the high word the notification, which lets
            // a parent tell its buttons apart.
            EXPECT_EQ(MAKEWPARAM(1234, BN_CLICKED), got[0].first);
            EXPECT_EQ(LPARAM(button), got[0].second);
        }
    }
    // SendMessageW delivers at once, so the command is in the log without a pump.
    SendMessageW(button, BM_CLICK, 0, 0);
    EXPECT_EQ(1u, commands().size());
}

TEST_F(Win32Screen, CursorFromFileIsRecorded) {
    fs::path file = fs::temp_directory_path() / ("capture_" + std::to_string(::getpid()) + ".ani");
    // Four bytes are enough: the load is expected to succeed although this is no complete cursor.
    std::ofstream(file) << "RIFF";
    // Discards names recorded earlier, so the list below holds this test's two calls.
    Win32Model::TakeCursorFiles();
    EXPECT_NE(nullptr, LoadCursorFromFileW(file.wstring().c_str()));
    EXPECT_EQ(nullptr, LoadCursorFromFileW(L"/no/such/cursor.ani"));
    // The path that failed to load is recorded as well, and in the order of the calls.
    EXPECT_EQ((std::vector<std::wstring>{file.wstring(), L"/no/such/cursor.ani"}), Win32Model::TakeCursorFiles());
    fs::remove(file);
}

}  // namespace
