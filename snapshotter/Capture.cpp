#include "Capture.h"

#include <algorithm>
#include <cwchar>
#include <vector>

CCapture::CCapture() {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&m_gdiplusToken, &input, nullptr);
}

CCapture::~CCapture() {
    if (m_gdiplusToken) Gdiplus::GdiplusShutdown(m_gdiplusToken);
}

HBITMAP CCapture::CopyScreenToBitmap(LPRECT rect) {
    if (!rect || rect->right <= rect->left || rect->bottom <= rect->top) return nullptr;
    int left = std::max(0, int(rect->left));
    int top = std::max(0, int(rect->top));
    int width = rect->right - left;
    int height = rect->bottom - top;
    if (width <= 0 || height <= 0) return nullptr;
    HDC screen = GetDC(nullptr);
    if (!screen) return nullptr;
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = memory ? CreateCompatibleBitmap(screen, width, height) : nullptr;
    if (bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        if (!BitBlt(memory, 0, 0, width, height, screen, left, top, SRCCOPY | CAPTUREBLT)) {
            SelectObject(memory, old);
            DeleteObject(bitmap);
            bitmap = nullptr;
        } else {
            SelectObject(memory, old);
        }
    }
    if (memory) DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return bitmap;
}

int CCapture::GetEncoderClsid(const WCHAR* mime, CLSID* clsid) {
    if (!mime || !clsid) return -1;
    UINT count = 0, size = 0;
    if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || count == 0 || size == 0) return -1;
    std::vector<unsigned char> buffer(size);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    if (Gdiplus::GetImageEncoders(count, size, codecs) != Gdiplus::Ok) return -1;
    for (UINT i = 0; i < count; ++i) {
        if (codecs[i].MimeType && std::wcscmp(codecs[i].MimeType, mime) == 0) {
            *clsid = codecs[i].Clsid;
            return int(i);
        }
    }
    return -1;
}
