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
#ifndef VANTRO_HPEN_DEFINED
#define VANTRO_HPEN_DEFINED
VANTRO_DECLARE_HANDLE(HPEN);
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

#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_REGION 8
#define OBJ_MEMDC 10

// Pens: PS_SOLID and PS_DOT (three pixels on, three off along the line). A
// dotted pen wider than one pixel draws solid, as GDI does. Wide pens are
// square, centred on the line.
#define PS_SOLID 0
#define PS_DOT 2
#define PS_NULL 5

// Stock objects.
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17

#define TRANSPARENT 1
#define OPAQUE 2

// DrawTextW formats.
#define DT_LEFT 0x0000
#define DT_CENTER 0x0001
#define DT_RIGHT 0x0002
#define DT_VCENTER 0x0004
#define DT_BOTTOM 0x0008
#define DT_SINGLELINE 0x0020
#define DT_NOCLIP 0x0100
#define DT_CALCRECT 0x0400
#define DT_NOPREFIX 0x0800
#define DT_END_ELLIPSIS 0x8000

#define FW_NORMAL 400
#define FW_BOLD 700
#define DEFAULT_CHARSET 1
#define GB2312_CHARSET 134
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define DEFAULT_PITCH 0
#define FF_DONTCARE 0
#define LF_FACESIZE 32

struct LOGFONTW {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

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
// GetDC(null): a context over the model screen, a source for BitBlt. The
// model screen is the desktop picture with the visible windows' surfaces
// composited over it bottom to top: layered windows with their constant
// alpha or colour key (SetLayeredWindowAttributes) or their per-pixel
// picture (UpdateLayeredWindow; a layered window with neither is not shown),
// window regions applied. A copy without CAPTUREBLT leaves layered windows
// out, as GDI does.
// GetDC(window): a context over the window's surface (client coordinates).
// A window gets its surface when first drawn on, or when shown with a class
// background brush made here (CreateSolidBrush, GetStockObject); a new
// surface is filled with that brush. Windows without a surface are not on
// the screen. Bitmaps cannot be selected into a window's context.
// ReleaseDC frees both kinds.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
// On WM_PAINT: takes and validates the update rectangle (rcPaint), fills it
// with the class background brush when that is a brush made here, and gives
// the window's context; EndPaint releases it.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
// HORZRES and VERTRES: the model screen's size, for any context.
int GetDeviceCaps(HDC hdc, int index);
// Bitmaps (memory contexts only), pens, brushes and fonts; answers the
// object it replaced.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);
HGDIOBJ GetStockObject(int index);
HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
// One small built-in font whatever is asked; the height is kept.
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName);
HFONT CreateFontIndirectW(const LOGFONTW* font);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF SetBkColor(HDC hdc, COLORREF color);
int SetBkMode(HDC hdc, int mode);

// Drawing with exact pixels (no anti-aliasing); GDI's rules: right and
// bottom edges are outside a rectangle, LineTo leaves out its end point.
// Drawn pixels get a zero alpha byte, as with SetPixel.
int FillRect(HDC hdc, const RECT* rc, HBRUSH brush);
int FrameRect(HDC hdc, const RECT* rc, HBRUSH brush);
// Outline with the pen, inside with the brush (NULL_BRUSH: left as it is).
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom);
BOOL MoveToEx(HDC hdc, int x, int y, POINT* old);
BOOL LineTo(HDC hdc, int x, int y);
// Text in the built-in font (digits, a few signs and a box for the rest);
// DT_CALCRECT only measures. Answers the text's height.
int DrawTextW(HDC hdc, LPCWSTR text, int count, RECT* rc, UINT format);
DWORD GetObjectType(HGDIOBJ obj);
// A bitmap selected into a context or a region owned by a window is not
// deleted (FALSE), as on Windows; nor is a bitmap the clipboard owns. Stock
// objects stay (TRUE).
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
