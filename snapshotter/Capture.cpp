/*
 * Starts GDI+ and reads the screen size and picture folder when a capture object is made. On
 * destruction an open window is closed first and GDI+ shuts down last. The encoder lookup searches
 * the installed encoders, so it needs GDI+ running.
 */
#include "Capture.h"

#include "PngImage2.h"
#include "SnapUtil.h"

#include <algorithm>
#include <cwchar>
#include <vector>

CCapture::CCapture() {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&m_gdiplusToken, &input, nullptr);
    m_nScreenWidth = GetSystemMetrics(SM_CXSCREEN);
    m_nScreenHeight = GetSystemMetrics(SM_CYSCREEN);
    m_strFolder = snapshotter::Utf8ToWide(snapshotter::GetCaptureFolder());
}

CCapture::~CCapture() {
    if (m_bOpen) Exit();
    delete m_pMask;
    delete m_pDot;
    delete m_pAction;
    if (m_gdiplusToken) Gdiplus::GdiplusShutdown(m_gdiplusToken);
}

int CCapture::GetEncoderClsid(const WCHAR* mime, CLSID* clsid) {
    if (!mime || !clsid) return -1;
    UINT count = 0, size = 0;
    if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || count == 0 || size == 0) return -1;
    // Sized in bytes, not in entries: GDI+ puts the strings the entries point to, such as
    // MimeType, in the same block.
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
