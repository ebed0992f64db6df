/*
 * Holds one picture behind a shared pointer and draws it through a GDI+ Graphics object made for
 * each call. Construction starts GDI+, loading fills an empty holder, and the size and draw calls
 * read it until it is destroyed.
 */
#include "PngImage2.h"

#include <mutex>
#include <new>

namespace {

std::once_flag g_startOnce;
ULONG_PTR g_token = 0;

}  // namespace

CPngImage2::CPngImage2() {
    std::call_once(g_startOnce, [] {
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&g_token, &input, nullptr);
    });
}

CPngImage2::CPngImage2(const CPngImage2& other) : SELF_TOOLKIT::CBaseRef(other), m_pImage(other.m_pImage) {}

CPngImage2& CPngImage2::operator=(const CPngImage2& other) {
    // Only the picture is taken over; the base class's own state stays as it was.
    m_pImage = other.m_pImage;
    return *this;
}

CPngImage2::~CPngImage2() = default;

bool CPngImage2::LoadImageW(HINSTANCE, const wchar_t* path) {
    // A file that failed to load still counts as held, so DestroyImage must come before another
    // try.
    if (m_pImage || !path) return false;
    auto* image = new (std::nothrow) Gdiplus::Image(path);
    if (!image) return false;
    m_pImage.reset(image);
    return true;
}

bool CPngImage2::LoadImageW(const wchar_t*) { return false; }

bool CPngImage2::IsNull() { return !m_pImage || m_pImage->GetLastStatus() != Gdiplus::Ok; }

UINT CPngImage2::GetWidth() {
    if (!m_pImage || m_pImage->GetLastStatus() != Gdiplus::Ok) return 0;
    return m_pImage->GetWidth();
}

UINT CPngImage2::GetHeight() {
    if (!m_pImage || m_pImage->GetLastStatus() != Gdiplus::Ok) return 0;
    return m_pImage->GetHeight();
}

bool CPngImage2::DrawImage(HDC hdc, int x, int y) {
    if (!m_pImage) return false;
    Gdiplus::Graphics g(hdc);
    g.DrawImage(m_pImage.get(), x, y, 0, 0, int(m_pImage->GetWidth()), int(m_pImage->GetHeight()), Gdiplus::UnitPixel);
    return true;
}

bool CPngImage2::DrawImage(HDC hdc, int x, int y, int w, int h, int sx, int sy) {
    if (!m_pImage) return false;
    Gdiplus::Graphics g(hdc);
    g.DrawImage(m_pImage.get(), x, y, sx, sy, w, h, Gdiplus::UnitPixel);
    return true;
}

bool CPngImage2::DrawImage(HDC hdc, int x, int y, int w, int h, int sx, int sy, int sw, int sh) {
    if (!m_pImage) return false;
    Gdiplus::Graphics g(hdc);
    // The rectangle is the target, the last four numbers the source: a 10 x 10 part into 20 x 20
    // is drawn doubled.
    g.DrawImage(m_pImage.get(), Gdiplus::Rect(x, y, w, h), sx, sy, sw, sh, Gdiplus::UnitPixel);
    return true;
}

bool CPngImage2::DestroyImage() {
    // Drops this object's share only; copies keep theirs.
    m_pImage.reset();
    return true;
}
