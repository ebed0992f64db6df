// The GDI subset our code calls: bitmaps and memory device contexts over
// 32-bit pixel buffers, blits with stretching and alpha, pixels, regions, and
// the layered-window calls, which record their pixels on the window.
//
// Handles are numbers checked against a table, so a stale or foreign handle
// fails instead of touching freed memory. Bitmaps hold raw 32-bit values
// (0xAARRGGBB, the layout of a 32-bit DIB); BitBlt and StretchBlt copy them
// as they are, AlphaBlend treats the source as premultiplied when asked to.
#pragma once

#include "win32_types.h"

#ifndef VANTRO_HPALETTE_DEFINED
#define VANTRO_HPALETTE_DEFINED
VANTRO_DECLARE_HANDLE(HPALETTE);
#endif

// Raster operations (only the copy is drawn; the others are refused).
#define SRCCOPY 0x00CC0020
#define CAPTUREBLT 0x40000000

#define CLR_INVALID 0xFFFFFFFF

#define BI_RGB 0
#define BI_BITFIELDS 3
#define DIB_RGB_COLORS 0

#define COLORONCOLOR 3
#define HALFTONE 4

#define AC_SRC_OVER 0x00
#define AC_SRC_ALPHA 0x01

#ifndef LWA_COLORKEY
#define LWA_COLORKEY 0x00000001
#endif
#ifndef LWA_ALPHA
#define LWA_ALPHA 0x00000002
#endif
#ifndef ULW_COLORKEY
#define ULW_COLORKEY 0x00000001
#endif
#ifndef ULW_ALPHA
#define ULW_ALPHA 0x00000002
#endif
#ifndef ULW_OPAQUE
#define ULW_OPAQUE 0x00000004
#endif
#ifndef WS_EX_LAYERED
#define WS_EX_LAYERED 0x00080000L
#endif

// Region kinds and combine modes. (The region error value is 0.)
#define RGN_ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5

#define OBJ_BITMAP 7
#define OBJ_REGION 8
#define OBJ_MEMDC 10

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

struct BLENDFUNCTION {
    BYTE BlendOp;
    BYTE BlendFlags;
    BYTE SourceConstantAlpha;
    BYTE AlphaFormat;
};

#define HORZRES 8
#define VERTRES 10

extern "C" {

// Device contexts. CreateDCW knows only the "DISPLAY" driver: a context that
// bitmaps can be made compatible with (it has no pixels of its own).
HDC CreateCompatibleDC(HDC hdc);
HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR output, const void* initData);
BOOL DeleteDC(HDC hdc);
// GetDC(null): a context over the model screen's pixels, a source for
// BitBlt; ReleaseDC frees it. Contexts of single windows are not made.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
// HORZRES and VERTRES: the model screen's size, for any context.
int GetDeviceCaps(HDC hdc, int index);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);
DWORD GetObjectType(HGDIOBJ obj);
// A bitmap selected into a context or a region owned by a window is not
// deleted (FALSE), as on Windows.
BOOL DeleteObject(HGDIOBJ obj);
int GetObjectW(HGDIOBJ obj, int size, LPVOID out);
int SetStretchBltMode(HDC hdc, int mode);

// Bitmaps: always 32 bits per pixel.
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);
HBITMAP CreateBitmap(int cx, int cy, UINT planes, UINT bitCount, const void* bits);
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);

BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop);
BOOL StretchBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, int cx1, int cy1, DWORD rop);
BOOL AlphaBlend(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, int cx1, int cy1, BLENDFUNCTION blend);

// GetPixel answers 0x00BBGGRR; SetPixel writes the colour with a zero alpha
// byte, as GDI does on 32-bit bitmaps.
COLORREF GetPixel(HDC hdc, int x, int y);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);

// Regions.
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rc);
HRGN CreateEllipticRgn(int left, int top, int right, int bottom);
HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int w, int h);
int CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode);
BOOL PtInRegion(HRGN rgn, int x, int y);
int GetRgnBox(HRGN rgn, LPRECT rc);
int OffsetRgn(HRGN rgn, int x, int y);
BOOL EqualRgn(HRGN a, HRGN b);

// Window regions: on success the window owns the region and the handle is no
// longer the caller's (a null region removes the window's region).
// GetWindowRgn copies the window's region into dst.
int SetWindowRgn(HWND hwnd, HRGN rgn, BOOL redraw);
int GetWindowRgn(HWND hwnd, HRGN dst);

// Layered windows: the attributes and the pixels are recorded on the window.
BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags);
BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags);
BOOL UpdateLayeredWindow(HWND hwnd, HDC hdcDst, POINT* pptDst, SIZE* psize, HDC hdcSrc, POINT* pptSrc, COLORREF key,
                         BLENDFUNCTION* blend, DWORD flags);

}  // extern "C"
