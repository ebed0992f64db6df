// The capture window and the picture viewer on the model screen: the
// desktop picture a test sets, with the windows composited over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Capture.h"
#include "Picture.h"
#include "SnapUtil.h"
#include "imaging.h"
#include "win32_linux.h"
#include "win32_model.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 800, kH = 600;

// A desktop where every pixel tells its position.
uint32_t DesktopPixel(int x, int y) { return 0xFF000000u | (uint32_t(x & 0xFF) << 16) | (uint32_t(y & 0xFF) << 8) | uint32_t((x >> 8) << 4 | (y >> 8)); }

struct Result {
    std::string folder, file;
    int calls = 0;
};
Result& Done() {
    static Result r;
    return r;
}
int Record(std::string folder, std::string file) {
    Done().folder = folder;
    Done().file = file;
    ++Done().calls;
    return 0;
}

class CaptureWindow : public ::testing::Test {
protected:
    void SetUp() override {
        Win32Model::Reset();
        Win32Model::SetScreenSize(kW, kH);
        std::vector<uint32_t> pixels(size_t(kW) * kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) pixels[size_t(y) * kW + x] = DesktopPixel(x, y);
        Win32Model::SetDesktopPicture(kW, kH, pixels);
        dir_ = fs::temp_directory_path() / ("capture_test_" + std::to_string(getpid()));
        fs::create_directories(dir_);
        CCapture* c = nullptr;
        LoadCaptureWndObj(&c);
        capture_ = c;
        capture_->SetFolder(vantro_imaging::Utf8ToWide(dir_.string() + "/"));
        capture_->SetIsCompatibleMode(true);
        capture_->SetCallBackFun(&Record);
        Done() = Result();
        capture_->CreateWndAndWebView(nullptr, nullptr);
        ASSERT_TRUE(capture_->IsOpen());
        wnd_ = capture_->GetCaptureWnd();
    }
    void TearDown() override {
        if (capture_->IsOpen()) capture_->Exit();
        UnLoadCaptureWndObj();
        fs::remove_all(dir_);
        Win32Model::Reset();
    }
    void Mouse(UINT msg, int x, int y, WPARAM keys = 0) {
        Win32Model::SetCursorPosition(POINT{x, y});
        if (capture_->IsOpen()) SendMessageW(wnd_, msg, keys, MAKELPARAM(x, y));
    }
    void Drag(int x0, int y0, int x1, int y1) {
        Mouse(WM_LBUTTONDOWN, x0, y0, MK_LBUTTON);
        Mouse(WM_MOUSEMOVE, (x0 + x1) / 2, (y0 + y1) / 2, MK_LBUTTON);
        Mouse(WM_MOUSEMOVE, x1, y1, MK_LBUTTON);
        Mouse(WM_LBUTTONUP, x1, y1);
    }
    void Finish() {
        if (capture_->IsOpen()) SendMessageW(wnd_, WM_KEYDOWN, 0x0D, 0);
    }
    static std::string Rect(const RECT& r) {
        return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
               std::to_string(r.bottom);
    }

    SELF_TOOLKIT::CAutoPtr<CCapture> capture_;
    HWND wnd_ = nullptr;
    fs::path dir_;
};

// A drag and Enter: the screen region less 5 pixels on each side, in the
// PNG and on the clipboard; the callback gets folder and name.
TEST_F(CaptureWindow, DragAndFinishSavesTheInnerRegion) {
    Drag(100, 120, 300, 250);
    EXPECT_EQ(Rect(capture_->GetSelection()), "100,120,300,250");
    Finish();
    EXPECT_FALSE(capture_->IsOpen());
    ASSERT_EQ(Done().calls, 1);
    EXPECT_EQ(Done().folder, dir_.string() + "/");
    ASSERT_GT(Done().file.size(), 4u);
    EXPECT_EQ(Done().file.find_first_not_of("0123456789"), Done().file.size() - 4);
    vantro_imaging::Picture saved;
    ASSERT_EQ(vantro_imaging::LoadFile(Done().folder + Done().file, saved), vantro_imaging::Result::Ok);
    ASSERT_EQ(saved.width, 190u);
    ASSERT_EQ(saved.height, 120u);
    int wrong = 0;
    for (uint32_t y = 0; y < saved.height; ++y)
        for (uint32_t x = 0; x < saved.width; ++x)
            wrong += (saved.At(x, y) | 0xFF000000u) != DesktopPixel(int(x) + 105, int(y) + 125);
    EXPECT_EQ(wrong, 0);
    HBITMAP clip = Win32Model::ClipboardBitmap();
    ASSERT_TRUE(clip);
    BITMAP info{};
    GetObjectW(clip, sizeof info, &info);
    EXPECT_EQ(info.bmWidth, 190);
    EXPECT_EQ(info.bmHeight, 120);
}

// The milliseconds of the name have no leading zeros.
TEST(CaptureNames, MillisecondsWithoutLeadingZeros) {
    EXPECT_EQ(snapshotter::MakeTimeName(1700000000, 7), "17000000007");
    EXPECT_EQ(snapshotter::MakeTimeName(1700000000, 250), "1700000000250");
    EXPECT_EQ(snapshotter::MakeTimeName(1700000000, 0), "17000000000");
}

// Cancelled captures: a press without a move; a selection too thin to give
// a picture; a folder the picture cannot be written to.
TEST_F(CaptureWindow, CapturesThatEndWithoutAPicture) {
    Mouse(WM_LBUTTONDOWN, 50, 50, MK_LBUTTON);
    Mouse(WM_LBUTTONUP, 50, 50);
    EXPECT_FALSE(capture_->IsOpen());

    capture_->CreateWndAndWebView(nullptr, nullptr);
    wnd_ = capture_->GetCaptureWnd();
    Drag(100, 100, 109, 400);
    EXPECT_TRUE(capture_->IsOpen()) << "9 x 300 stays selected";
    Finish();
    EXPECT_FALSE(capture_->IsOpen());

    capture_->SetFolder(L"/nonexistent-folder/picture/");
    capture_->CreateWndAndWebView(nullptr, nullptr);
    wnd_ = capture_->GetCaptureWnd();
    Drag(100, 100, 200, 200);
    Finish();
    EXPECT_FALSE(capture_->IsOpen());
    EXPECT_EQ(Done().calls, 0);
    EXPECT_TRUE(fs::is_empty(dir_));
}

// Where the toolbar and the size text go, by selection.
TEST_F(CaptureWindow, ToolbarPlaces) {
    struct Case {
        int x0, y0, x1, y1;
        int top, right;
        bool inside;
        int sizeTop;
    } cases[] = {
        {100, 100, 500, 300, 302, 500, false, 62},   // under, size text above
        {100, 300, 500, 570, 262, 500, false, 262},  // 30 above the bottom: toolbar above
        {100, 0, 500, kH - 1, 2, 500, true, kH + 1}, // the whole height: inside at the top
        {50, 100, 150, 200, 202, 232, false, 62},    // narrow: right edge held at 232
        {100, 20, 500, 200, 202, 500, false, 202},   // 20 from the top: size text under
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x0) + "," + std::to_string(c.y0));
        if (!capture_->IsOpen()) capture_->CreateWndAndWebView(nullptr, nullptr);
        wnd_ = capture_->GetCaptureWnd();
        Drag(c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(capture_->GetToolbarTop(), c.top);
        EXPECT_EQ(capture_->GetToolbarRight(), c.right);
        EXPECT_EQ(capture_->ToolbarInside(), c.inside);
        EXPECT_EQ(capture_->GetSizeTextRect().top, c.sizeTop);
        capture_->Exit();
    }
}

// Adjusting: the bottom-right handle dragged by (20, 10); moving the whole
// selection stops at the left screen edge.
TEST_F(CaptureWindow, HandlesAndMoving) {
    Drag(100, 100, 300, 250);
    Mouse(WM_LBUTTONDOWN, 299, 250, MK_LBUTTON);
    Mouse(WM_MOUSEMOVE, 319, 260, MK_LBUTTON);
    Mouse(WM_LBUTTONUP, 319, 260);
    EXPECT_EQ(Rect(capture_->GetSelection()), "100,100,320,260");

    Mouse(WM_LBUTTONDOWN, 200, 200, MK_LBUTTON);
    Mouse(WM_MOUSEMOVE, 100, 200, MK_LBUTTON);
    EXPECT_EQ(Rect(capture_->GetSelection()), "0,100,220,260");
    Mouse(WM_MOUSEMOVE, 90, 195, MK_LBUTTON);
    EXPECT_EQ(Rect(capture_->GetSelection()), "0,95,220,255") << "no further left";
    Mouse(WM_LBUTTONUP, 90, 195);
    EXPECT_TRUE(capture_->IsOpen());
}

// The toolbar's tips: each button's own while the pointer rests on it,
// none elsewhere, none while a press acts or once the toolbar is hidden.
TEST_F(CaptureWindow, ToolbarButtonsShowTheirTips) {
    const std::array<std::wstring, 6> tips{L"brush", L"ellipse", L"rectangle", L"save as", L"cancel", L"finish"};
    capture_->SetToolTips(tips);
    EXPECT_EQ(Win32Model::WindowToolTip(wnd_), L"") << "none before a selection";
    Drag(100, 100, 500, 300);
    // Under the selection, right edge 500: each button's middle.
    const int middles[6] = {500 - 181, 500 - 145, 500 - 115, 500 - 85, 500 - 55, 500 - 25};
    for (int i = 0; i < 6; ++i) {
        Mouse(WM_MOUSEMOVE, middles[i], 320);
        RECT area{};
        EXPECT_EQ(Win32Model::WindowToolTip(wnd_, &area), tips[size_t(i)]) << i;
        EXPECT_EQ(capture_->GetToolTipButton(), i);
        // It stands by its own button: the part of the window it names.
        EXPECT_TRUE(area.left <= middles[i] && middles[i] < area.right && area.top <= 320 && 320 < area.bottom)
            << i << ": " << area.left << "," << area.top << " " << area.right << "," << area.bottom;
        EXPECT_LT(area.right - area.left, 60) << i;
    }
    Mouse(WM_MOUSEMOVE, 300, 200);
    EXPECT_EQ(Win32Model::WindowToolTip(wnd_), L"") << "inside the selection";
    Mouse(WM_MOUSEMOVE, 500 - 5, 320);
    EXPECT_EQ(Win32Model::WindowToolTip(wnd_), L"") << "right of the last button";
    // The rectangle button chosen: its press takes the tip away.
    Mouse(WM_MOUSEMOVE, middles[2], 320);
    Mouse(WM_LBUTTONDOWN, middles[2], 320, MK_LBUTTON);
    EXPECT_EQ(Win32Model::WindowToolTip(wnd_), L"");
    Mouse(WM_LBUTTONUP, middles[2], 320);
    // A button without a text shows none.
    capture_->SetToolTips({L"", L"", L"", L"", L"", L"finish"});
    Mouse(WM_MOUSEMOVE, middles[0], 320);
    EXPECT_EQ(Win32Model::WindowToolTip(wnd_), L"");
    Mouse(WM_MOUSEMOVE, middles[5], 320);
    EXPECT_EQ(Win32Model::WindowToolTip(wnd_), L"finish");
    capture_->Exit();
    // The next capture starts without one.
    capture_->CreateWndAndWebView(nullptr, nullptr);
    wnd_ = capture_->GetCaptureWnd();
    EXPECT_EQ(Win32Model::WindowToolTip(wnd_), L"");
    EXPECT_EQ(capture_->GetToolTipButton(), -1);
}

// ------------------------------------------------------------ viewer
TEST(PictureViewer, FittingRules) {
    struct Case {
        int w, h;          // picture
        int ew, eh;        // picture after
        int ww, wh;        // backdrop after
        bool scaled;
    } cases[] = {
        {300, 200, 300, 200, 600, 400, false},       // 1
        {1000, 300, 1000, 300, 1000, 400, false},    // 2
        {500, 500, 500, 500, 600, 500, false},       // 3
        {1000, 700, 1000, 700, 1045, 745, false},    // 4
        {4000, 300, 1766, 132, 1920, 400, true},     // 5
        {300, 2000, 149, 993, 600, 1080, true},      // 6
        {3000, 800, 1766, 471, 1920, 516, true},     // 7
        {1000, 2000, 496, 993, 541, 1080, true},     // 8
        {3000, 3000, 993, 993, 1920, 1080, true},    // 9
        {1875, 2000, 1875, 2000, 600, 400, true},    // 10
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        int w = c.w, h = c.h, ww = 600, wh = 400;
        EXPECT_EQ(CPicture::CalWndSize(w, h, ww, wh, 1920, 1080), c.scaled);
        EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), std::to_string(c.ew) + "x" + std::to_string(c.eh));
        EXPECT_EQ(std::to_string(ww) + "x" + std::to_string(wh), std::to_string(c.ww) + "x" + std::to_string(c.wh));
    }
    // The second pass after scaling decides the backdrop.
    struct Second {
        int w, h, ww, wh;
    } seconds[] = {{1766, 132, 1766, 400}, {993, 993, 1038, 1038}};
    for (const Second& s : seconds) {
        int w = s.w, h = s.h, ww = 600, wh = 400;
        EXPECT_FALSE(CPicture::CalWndSize(w, h, ww, wh, 1920, 1080));
        EXPECT_EQ(ww, s.ww);
        EXPECT_EQ(wh, s.wh);
    }
}

class Viewer : public ::testing::Test {
protected:
    void SetUp() override {
        Win32Model::Reset();
        Win32Model::UseVirtualClock();
        Win32Model::SetScreenSize(1920, 1080);
        dir_ = fs::temp_directory_path() / ("viewer_test_" + std::to_string(getpid()));
        fs::create_directories(dir_);
        path_ = (dir_ / "pic.png").string();
        vantro_imaging::Picture pic;
        pic.Allocate(1000, 300);
        std::fill(pic.pixels.begin(), pic.pixels.end(), 0xFF4060A0u);
        ASSERT_EQ(vantro_imaging::SaveFile(pic, vantro_imaging::Format::Png, 0, path_), vantro_imaging::Result::Ok);
        CPicture* p = nullptr;
        LoadPictureObj(&p);
        viewer_ = p;
    }
    void TearDown() override {
        viewer_->MyDestroy();
        viewer_ = SELF_TOOLKIT::CAutoPtr<CPicture>();
        UnLoadPictureObj();
        fs::remove_all(dir_);
        Win32Model::Reset();
    }
    void Click(HWND wnd, POINT down, POINT up) {
        Win32Model::SetCursorPosition(down);
        SendMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, 0);
        Win32Model::SetCursorPosition(up);
        if (up.x != down.x || up.y != down.y) SendMessageW(wnd, WM_MOUSEMOVE, MK_LBUTTON, 0);
        SendMessageW(wnd, WM_LBUTTONUP, 0, 0);
    }
    fs::path dir_;
    std::string path_;
    SELF_TOOLKIT::CAutoPtr<CPicture> viewer_;
};

// Windows, backdrop alpha, closing by a click and opening the same picture
// again; a one-pixel drag moves both windows and keeps the viewer. It opens
// above other windows with the keys; the rest of the double-click that
// opened it does not close it, Escape does.
TEST_F(Viewer, OpensMovesClosesAndOpensAgain) {
    viewer_->CreateWndAndWebView(nullptr, nullptr, path_);
    HWND backdrop = viewer_->GetMyWnd(), picture = viewer_->GetChildWnd();
    ASSERT_TRUE(backdrop && picture && viewer_->GetCloseButton());
    for (HWND w : {backdrop, picture}) EXPECT_TRUE(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(GetForegroundWindow(), picture);
    Win32Model::AdvanceClock(CPicture::kOpeningClickMs / 2);
    Click(picture, POINT{600, 500}, POINT{600, 500});
    ASSERT_TRUE(IsWindow(picture)) << "the double-click's second click keeps it";
    Win32Model::AdvanceClock(CPicture::kOpeningClickMs);
    RECT b{}, p{};
    GetWindowRect(backdrop, &b);
    GetWindowRect(picture, &p);
    EXPECT_EQ(b.right - b.left, 1000);
    EXPECT_EQ(b.bottom - b.top, 400);
    EXPECT_EQ(p.left, (1920 - 1000) / 2);
    BYTE alpha = 0;
    COLORREF key = 0;
    DWORD flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(backdrop, &key, &alpha, &flags));
    EXPECT_EQ(alpha, 150);
    EXPECT_EQ(viewer_->GetPicturePath(), path_);

    Click(picture, POINT{500, 500}, POINT{501, 500});
    ASSERT_TRUE(IsWindow(picture)) << "a one-pixel move keeps it";
    RECT moved{};
    GetWindowRect(picture, &moved);
    EXPECT_EQ(moved.left, p.left + 1);
    GetWindowRect(backdrop, &moved);
    EXPECT_EQ(moved.left, b.left + 1);

    Click(picture, POINT{600, 500}, POINT{600, 500});
    EXPECT_FALSE(IsWindow(picture));
    EXPECT_FALSE(IsWindow(backdrop));
    EXPECT_EQ(viewer_->GetPicturePath(), "");
    viewer_->CreateWndAndWebView(nullptr, nullptr, path_);
    EXPECT_TRUE(IsWindow(viewer_->GetChildWnd()));

    // The close button's command closes too, and so does Escape.
    SendMessageW(viewer_->GetMyWnd(), WM_COMMAND, CPicture::kCloseId, 0);
    EXPECT_EQ(viewer_->GetPicturePath(), "");
    EXPECT_FALSE(viewer_->GetMyWnd());
    viewer_->CreateWndAndWebView(nullptr, nullptr, path_);
    SendMessageW(viewer_->GetChildWnd(), WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_FALSE(viewer_->GetMyWnd());
}

// A picture far larger than the screen opens at the same fitted size and
// colour whether its format lets the decoder shrink it (JPEG) or not (PNG).
TEST_F(Viewer, LargePicturesFitTheScreenInEveryFormat) {
    vantro_imaging::Picture pic;
    ASSERT_TRUE(pic.Allocate(6000, 1200));
    std::fill(pic.pixels.begin(), pic.pixels.end(), 0xFF4060A0u);
    int fw = 6000, fh = 1200, ww = CPicture::kDefaultWidth, wh = CPicture::kDefaultHeight;
    ASSERT_TRUE(CPicture::CalWndSize(fw, fh, ww, wh, 1920, 1080));
    for (auto format : {vantro_imaging::Format::Png, vantro_imaging::Format::Jpeg}) {
        SCOPED_TRACE(int(format));
        const std::string path = (dir_ / (format == vantro_imaging::Format::Png ? "big.png" : "big.jpg")).string();
        ASSERT_EQ(vantro_imaging::SaveFile(pic, format, 95, path), vantro_imaging::Result::Ok);
        viewer_->CreateWndAndWebView(nullptr, nullptr, path);
        RECT r{};
        ASSERT_TRUE(GetWindowRect(viewer_->GetChildWnd(), &r));
        EXPECT_EQ(r.right - r.left, fw);
        EXPECT_EQ(r.bottom - r.top, fh);
        HBITMAP bitmap = *viewer_->GetMyHBITMAP();
        ASSERT_TRUE(bitmap);
        BITMAP info{};
        ASSERT_TRUE(GetObjectW(bitmap, sizeof info, &info));
        EXPECT_EQ(info.bmWidth, fw);
        EXPECT_EQ(info.bmHeight, fh);
        HDC screen = GetDC(nullptr);
        HDC memory = CreateCompatibleDC(screen);
        HGDIOBJ old = SelectObject(memory, bitmap);
        for (POINT p : {POINT{0, 0}, POINT{fw / 2, fh / 2}, POINT{fw - 1, fh - 1}}) {
            const COLORREF c = GetPixel(memory, p.x, p.y);  // 0x00BBGGRR
            EXPECT_NEAR(int(GetRValue(c)), 0x40, 3) << p.x;
            EXPECT_NEAR(int(GetGValue(c)), 0x60, 3) << p.x;
            EXPECT_NEAR(int(GetBValue(c)), 0xA0, 3) << p.x;
        }
        SelectObject(memory, old);
        DeleteDC(memory);
        ReleaseDC(nullptr, screen);
        viewer_->MyDestroy();
    }
}

}  // namespace
