// The window adapter and the drop shadow: the shadow picture as a function
// of size, shape and parameters, and the shadow window following its parent.
#include <gtest/gtest.h>

#include "WndAdapter.h"
#include "WndShadow.h"
#include "window_pictures.h"
#include "win32_model.h"

namespace {

// Pixels are 32 bits with alpha in the top byte.
uint32_t Alpha(uint32_t px) { return px >> 24; }

// A null region stands for the full rectangle, so every row spans the whole width.
std::vector<uint32_t> RectShadow(int w, int h, const ShadowParams& p = ShadowParams()) {
    return BuildShadowImage(w, h, ShadowSpansOfRegion(nullptr, w, h), p);
}

TEST(ShadowImage, RectangleFadesOutwardAndLeavesAHole) {
    // The picture is larger than the window by a margin of 5 on each side: 20 + 2 * 5 = 30. The
    // window itself covers columns and rows 5 to 24.
    const int W = 20, H = 20, SW = 30, SH = 30;
    auto img = RectShadow(W, H);
    ASSERT_EQ(img.size(), size_t(SW * SH));
    auto at = [&](int x, int y) { return img[size_t(y * SW + x)]; };
    // Under the window: fully transparent.
    for (int y = 5; y < 25; ++y)
        for (int x = 5; x < 25; ++x) ASSERT_EQ(at(x, y), 0u) << x << "," << y;
    // Beside the middle of each edge the alpha grows toward the window:
    // the kernel at distances 7 down to 3 from the eroded outline.
    const uint32_t profile[] = {3, 7, 11, 15, 18};
    // Index i counts inward from the outer edge, so one profile serves the left, right, top and
    // bottom sides.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Alpha(at(i, 15)), profile[i]) << i;
        EXPECT_EQ(Alpha(at(SW - 1 - i, 15)), profile[i]) << i;
        EXPECT_EQ(Alpha(at(15, i)), profile[i]) << i;
        EXPECT_EQ(Alpha(at(15, SH - 1 - i)), profile[i]) << i;
    }
    EXPECT_EQ(at(0, 0), 0u);  // corners lie beyond the kernel
    EXPECT_EQ(at(SW - 1, SH - 1), 0u);
    for (uint32_t px : img) {
        EXPECT_LE(Alpha(px), 30u);
        EXPECT_EQ(px & 0xFFFFFFu, 0u);  // black
    }
    // Symmetric both ways.
    for (int y = 0; y < SH; ++y)
        for (int x = 0; x < SW; ++x) {
            ASSERT_EQ(at(x, y), at(SW - 1 - x, y));
            ASSERT_EQ(at(x, y), at(x, SH - 1 - y));
        }
}

TEST(ShadowImage, SmallAndDegenerateSizes) {
    EXPECT_TRUE(RectShadow(0, 10).empty());
    EXPECT_TRUE(RectShadow(10, -1).empty());
    // Too small for the eroded outline: no shadow at all.
    auto tiny = RectShadow(1, 1);
    // A 1 by 1 window still gets its margins: 11 by 11 makes 121 pixels, all transparent.
    ASSERT_EQ(tiny.size(), 121u);
    for (uint32_t px : tiny) EXPECT_EQ(px, 0u);
    // Wider than tall: the middle of the long edges has the full profile.
    auto wide = RectShadow(40, 16);
    ASSERT_EQ(wide.size(), size_t(50 * 26));
    // The picture is 40 + 10 wide and 16 + 10 high. Row 4 is the last one above the window and
    // column 25 is the middle, so the alpha is the strongest of the profile. Row 13 below lies
    // under the window.
    EXPECT_EQ(Alpha(wide[size_t(4 * 50 + 25)]), 18u);
    EXPECT_EQ(wide[size_t(13 * 50 + 25)], 0u);
}

TEST(ShadowImage, ColourIsPremultiplied) {
    ShadowParams p;
    p.color = RGB(255, 128, 0);
    auto img = RectShadow(20, 20, p);
    // Row 15, column 4: the pixel directly left of the window.
    uint32_t px = img[size_t(15 * 30 + 4)];  // alpha 18
    // Each colour is scaled by alpha: 255 * 18 / 255 = 18 for red, and 128 * 18 / 255 = 9 for
    // green after rounding down. Red sits in the low byte of a COLORREF but in bits 16 to 23 of
    // the pixel.
    EXPECT_EQ(px, (18u << 24) | (18u << 16) | ((128u * 18 / 255) << 8));
}

TEST(ShadowImage, SpansOfARegion) {
    // Right and bottom are exclusive, so the region covers columns 2 to 4 of rows 1 and 2.
    HRGN rgn = CreateRectRgn(2, 1, 5, 3);
    auto spans = ShadowSpansOfRegion(rgn, 6, 4);
    // The caller still owns the region after the call and frees it.
    DeleteObject(rgn);
    ASSERT_EQ(spans.size(), 4u);
    // A row the region does not touch has its start at the width and its end at 0. Start greater
    // than end marks it as empty.
    const ShadowSpan expected[] = {{6, 0}, {2, 5}, {2, 5}, {6, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(spans[i].start, expected[i].start) << i;
        EXPECT_EQ(spans[i].end, expected[i].end) << i;
    }
    auto full = ShadowSpansOfRegion(nullptr, 6, 2);
    ASSERT_EQ(full.size(), 2u);
    EXPECT_EQ(full[1].start, 0);
    EXPECT_EQ(full[1].end, 6);
}

// ------------------------------------------------------------ windows
int g_calls = 0;
LRESULT CALLBACK CountingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    // WM_NULL has no effect of its own, which makes it a harmless probe for whether messages reach
    // this procedure.
    if (m == WM_NULL) ++g_calls;
    return DefWindowProcW(h, m, w, l);
}
LRESULT CALLBACK OtherProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

class FramekitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Window state from an earlier test must not leak into this one.
        Win32Model::Reset();
        g_calls = 0;
    }
    void TearDown() override {
        // Some tests destroy their windows themselves, so only those that still exist are
        // destroyed here.
        for (HWND w : windows_)
            if (IsWindow(w)) DestroyWindow(w);
        // Undoes the replaced platform functions even when a test stopped early.
        RestoreShadowPlatform();
    }
    // Creates a window through the adapter at 100,100 with a size of 400 by 300, which the shadow
    // tests rely on for their expected positions. The window is remembered for TearDown.
    HWND Frame(const wchar_t* cls, WNDPROC proc, DWORD style = WS_POPUP | WS_VISIBLE) {
        CWndAttr attr(L"page");
        attr.SetWndStyle(0, style, 100, 100, 400, 300, nullptr, nullptr, nullptr);
        attr.SetWndProc(cls, nullptr, proc);
        HWND w = CWndAdapter::CreateWnd(nullptr, attr);
        EXPECT_EQ(attr.m_hWnd, w);
        windows_.push_back(w);
        return w;
    }
    std::vector<HWND> windows_;
};

TEST_F(FramekitTest, ClassKeepsItsFirstProcedureAndNullClassFails) {
    HWND a = Frame(L"FramekitPage", CountingProc);
    HWND b = Frame(L"FramekitPage", OtherProc);
    ASSERT_TRUE(a && b);
    // A second window of the same class name does not replace the procedure registered first, so
    // OtherProc is ignored.
    EXPECT_EQ(GetWindowLongPtrW(b, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&CountingProc));
    CWndAttr none;
    none.SetWndStyle(0, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr);
    EXPECT_EQ(CWndAdapter::CreateWnd(nullptr, none), nullptr);
    EXPECT_EQ(none.m_hWnd, nullptr);

    // The return value tells whether the window was visible before the call.
    EXPECT_NE(CWndAdapter::HideWnd(a), 0);  // it was visible
    EXPECT_FALSE(IsWindowVisible(a));
    CWndAdapter::ShowWnd(a);
    EXPECT_TRUE(IsWindowVisible(a));
    CWndAdapter::CreateRgnWnd(a, 0, 0, 40, 20);
    vantro_imaging::WindowPictureState st;
    ASSERT_TRUE(vantro_imaging::GetWindowPictureState(a, &st));
    EXPECT_TRUE(st.hasRegion);
    EXPECT_EQ(st.regionBox.right, 40);
    EXPECT_EQ(st.regionBox.bottom, 20);
}

TEST_F(FramekitTest, ShadowFollowsItsParent) {
    HWND parent = Frame(L"FramekitShadowed", CountingProc);
    CWndShadow* shadow = CWndAdapter::CreateShadowWnd(nullptr, parent);
    ASSERT_TRUE(IsWindow(shadow->m_hWnd));
    EXPECT_EQ(shadow->m_Status, 15);
    EXPECT_TRUE(IsWindowVisible(shadow->m_hWnd));
    EXPECT_EQ(GetWindow(shadow->m_hWnd, GW_OWNER), parent);
    EXPECT_TRUE(GetWindowLongW(shadow->m_hWnd, GWL_EXSTYLE) & WS_EX_LAYERED);
    RECT rc{};
    GetWindowRect(shadow->m_hWnd, &rc);
    // The shadow starts 5 pixels outside the parent, 100 - 5 = 95, and is 10 larger both ways: 410
    // by 310.
    EXPECT_EQ(rc.left, 95);
    EXPECT_EQ(rc.top, 95);
    EXPECT_EQ(rc.right - rc.left, 410);
    EXPECT_EQ(rc.bottom - rc.top, 310);
    vantro_imaging::WindowPictureState st;
    ASSERT_TRUE(vantro_imaging::GetWindowPictureState(shadow->m_hWnd, &st));
    ASSERT_TRUE(st.hasPixels);
    EXPECT_EQ(st.pixels.width, 410u);
    EXPECT_EQ(st.pixels.height, 310u);
    EXPECT_EQ(st.blend.AlphaFormat, AC_SRC_ALPHA);
    EXPECT_EQ(Alpha(st.pixels.At(200, 155)), 0u);  // under the window
    // The same profile as in the picture tests: 18 next to the window and 3 at the outer edge.
    EXPECT_EQ(Alpha(st.pixels.At(4, 155)), 18u);
    EXPECT_EQ(Alpha(st.pixels.At(0, 155)), 3u);

    // Messages still reach the parent's own procedure.
    SendMessageW(parent, WM_NULL, 0, 0);
    // The shadow puts its own procedure in front of the parent's, so the parent's must still see
    // the message, exactly once.
    EXPECT_EQ(g_calls, 1);

    SendMessageW(parent, WM_SIZE, SIZE_MAXIMIZED, 0);
    EXPECT_FALSE(IsWindowVisible(shadow->m_hWnd));
    SendMessageW(parent, WM_SIZE, SIZE_RESTORED, 0);
    EXPECT_TRUE(IsWindowVisible(shadow->m_hWnd));

    SetWindowPos(parent, nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The new position is checked only after the queue has been worked off; 300 - 5 and 200 - 5
    // give 295 and 195.
    Win32Model::PumpMessages();
    GetWindowRect(shadow->m_hWnd, &rc);
    EXPECT_EQ(rc.left, 295);
    EXPECT_EQ(rc.top, 195);

    SendMessageW(parent, WM_SHOWWINDOW, FALSE, 0);
    EXPECT_FALSE(IsWindowVisible(shadow->m_hWnd));
    EXPECT_EQ(shadow->m_Status & 6, 0);

    // The handle is copied first, so the check after the parent's end does not depend on what the
    // object then holds.
    HWND sw = shadow->m_hWnd;
    DestroyWindow(parent);
    EXPECT_FALSE(IsWindow(sw));
    // Destroying the parent takes the shadow window with it but not the object, which the caller
    // deletes.
    delete shadow;
}

TEST_F(FramekitTest, ParentOutlivesItsShadowObject) {
    HWND parent = Frame(L"FramekitOutlives", CountingProc);
    CWndShadow* shadow = CWndAdapter::CreateShadowWnd(nullptr, parent);
    // Read before the delete, because the object can no longer be asked afterwards.
    HWND sw = shadow->m_hWnd;
    delete shadow;
    // The parent's messages still reach its own procedure, and nothing
    // touches the freed object on the way.
    SendMessageW(parent, WM_SIZE, SIZE_RESTORED, 0);
    SendMessageW(parent, WM_NULL, 0, 0);
    EXPECT_EQ(g_calls, 1);
    DestroyWindow(parent);
    EXPECT_FALSE(IsWindow(sw));
}

TEST_F(FramekitTest, SecondShadowOfAWindowTakesOverTheFirst) {
    HWND parent = Frame(L"FramekitTwice", CountingProc);
    CWndShadow* first = CWndAdapter::CreateShadowWnd(nullptr, parent);
    CWndShadow* second = CWndAdapter::CreateShadowWnd(nullptr, parent);
    // The second shadow must remember the parent's real procedure, not the hook of the first.
    // Otherwise messages would run through both hooks in a chain.
    EXPECT_EQ(second->m_OriParentProc, &CountingProc);
    SendMessageW(parent, WM_NULL, 0, 0);
    EXPECT_EQ(g_calls, 1);
    DestroyWindow(parent);
    // Both objects stay the caller's to delete, the replaced one included.
    delete first;
    delete second;
}

TEST_F(FramekitTest, WithoutLayeredWindowsNoShadowIsMade) {
    // A null update function stands for a system without layered windows. The shadow object is
    // still returned, but its handle is -1 and the parent keeps its own procedure.
    SetShadowPlatformForTest(ShadowPlatform{nullptr, nullptr});
    HWND parent = Frame(L"FramekitPlain", CountingProc);
    CWndShadow* shadow = CWndAdapter::CreateShadowWnd(nullptr, parent);
    EXPECT_EQ(shadow->m_hWnd, reinterpret_cast<HWND>(static_cast<intptr_t>(-1)));
    EXPECT_EQ(GetWindowLongPtrW(parent, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&CountingProc));
    delete shadow;
}

BOOL NoComposition() { return FALSE; }

TEST_F(FramekitTest, WithoutCompositionTheShadowWaitsForTheParent) {
    // Layered windows still work here; only the answer about composition is replaced.
    SetShadowPlatformForTest(ShadowPlatform{UpdateLayeredWindow, NoComposition});
    HWND parent = Frame(L"FramekitNoAero", CountingProc);
    CWndShadow* shadow = CWndAdapter::CreateShadowWnd(nullptr, parent);
    ASSERT_TRUE(IsWindow(shadow->m_hWnd));
    // The shadow exists but is not shown yet, unlike the 15 seen when composition is on.
    EXPECT_EQ(shadow->m_Status, 1);
    EXPECT_FALSE(IsWindowVisible(shadow->m_hWnd));
    // A size message from the parent shows the shadow, even though composition is still off.
    SendMessageW(parent, WM_SIZE, SIZE_RESTORED, 0);
    EXPECT_TRUE(IsWindowVisible(shadow->m_hWnd));
    // A composition change asks again and hides it while composition is off.
    SendMessageW(parent, WM_DWMCOMPOSITIONCHANGED, 0, 0);
    EXPECT_FALSE(IsWindowVisible(shadow->m_hWnd));
    DestroyWindow(parent);
    delete shadow;
}

}  // namespace
