// The GDI+ subset our picture code calls, in namespace Gdiplus: start-up,
// images and bitmaps loaded from files (PNG, JPEG, GIF, BMP), pixels,
// thumbnails, drawing with alpha and a chosen interpolation, and the encoders
// listed by MIME type ("image/bmp", "image/jpeg", "image/png") for saving.
//
// Pixels are 32-bit ARGB, not premultiplied. Loading never trusts the file:
// absurd sizes and damaged data leave an image with an error status.
#pragma once

#include <memory>

#include "gdi.h"
#include "imaging.h"

#ifndef VANTRO_GUID_DEFINED
#define VANTRO_GUID_DEFINED
struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
typedef GUID CLSID;
inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
#endif

namespace Gdiplus {

enum Status {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    FontFamilyNotFound = 14,
    FontStyleNotFound = 15,
    NotTrueTypeFont = 16,
    UnsupportedGdiplusVersion = 17,
    GdiplusNotInitialized = 18,
};

typedef float REAL;
typedef DWORD ARGB;
typedef INT PixelFormat;

// Pixel formats: the stored pixels are always 32-bit ARGB; a format without
// alpha keeps every pixel opaque.
constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;
constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;
constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;
constexpr PixelFormat PixelFormat32bppPARGB = 0x000E200B;

enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2 };

enum InterpolationMode {
    InterpolationModeInvalid = -1,
    InterpolationModeDefault = 0,
    InterpolationModeLowQuality = 1,
    InterpolationModeHighQuality = 2,
    InterpolationModeBilinear = 3,
    InterpolationModeBicubic = 4,
    InterpolationModeNearestNeighbor = 5,
    InterpolationModeHighQualityBilinear = 6,
    InterpolationModeHighQualityBicubic = 7,
};

enum CompositingMode { CompositingModeSourceOver = 0, CompositingModeSourceCopy = 1 };

class Color {
public:
    Color() : m_argb(0xFF000000u) {}
    Color(BYTE r, BYTE g, BYTE b) : m_argb(MakeARGB(255, r, g, b)) {}
    Color(BYTE a, BYTE r, BYTE g, BYTE b) : m_argb(MakeARGB(a, r, g, b)) {}
    explicit Color(ARGB argb) : m_argb(argb) {}
    BYTE GetA() const { return BYTE(m_argb >> 24); }
    BYTE GetR() const { return BYTE(m_argb >> 16); }
    BYTE GetG() const { return BYTE(m_argb >> 8); }
    BYTE GetB() const { return BYTE(m_argb); }
    BYTE GetAlpha() const { return GetA(); }
    BYTE GetRed() const { return GetR(); }
    BYTE GetGreen() const { return GetG(); }
    BYTE GetBlue() const { return GetB(); }
    ARGB GetValue() const { return m_argb; }
    void SetValue(ARGB argb) { m_argb = argb; }
    COLORREF ToCOLORREF() const { return RGB(GetR(), GetG(), GetB()); }
    void SetFromCOLORREF(COLORREF c) { m_argb = MakeARGB(255, GetRValue(c), GetGValue(c), GetBValue(c)); }
    static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
        return (ARGB(a) << 24) | (ARGB(r) << 16) | (ARGB(g) << 8) | ARGB(b);
    }

private:
    ARGB m_argb;
};

struct Rect {
    INT X = 0, Y = 0, Width = 0, Height = 0;
    Rect() = default;
    Rect(INT x, INT y, INT w, INT h) : X(x), Y(y), Width(w), Height(h) {}
};

struct GdiplusStartupInput {
    uint32_t GdiplusVersion = 1;
    void* DebugEventCallback = nullptr;
    BOOL SuppressBackgroundThread = FALSE;
    BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput {
    void* NotificationHook = nullptr;
    void* NotificationUnhook = nullptr;
};

// Safe from any thread; every start-up is counted and gets its own token.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

// Encoders. The codec list lives in static storage; the buffer a caller
// passes to GetImageEncoders receives the entries.
struct ImageCodecInfo {
    CLSID Clsid;
    GUID FormatID;
    const WCHAR* CodecName;
    const WCHAR* DllName;
    const WCHAR* FormatDescription;
    const WCHAR* FilenameExtension;
    const WCHAR* MimeType;
    DWORD Flags;
    DWORD Version;
    DWORD SigCount;
    DWORD SigSize;
    const BYTE* SigPattern;
    const BYTE* SigMask;
};

Status GetImageEncodersSize(UINT* numEncoders, UINT* size);
Status GetImageEncoders(UINT numEncoders, UINT size, ImageCodecInfo* encoders);

enum EncoderParameterValueType { EncoderParameterValueTypeLong = 4 };
struct EncoderParameter {
    GUID Guid;
    ULONG NumberOfValues;
    ULONG Type;
    void* Value;
};
struct EncoderParameters {
    UINT Count;
    EncoderParameter Parameter[1];
};
// The JPEG quality (one ULONG, 0..100).
extern const GUID EncoderQuality;

class ImageAttributes;
class Graphics;

class Image {
public:
    explicit Image(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
    virtual ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    static Image* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);

    UINT GetWidth();
    UINT GetHeight();
    PixelFormat GetPixelFormat();
    // The last status, which is then cleared.
    Status GetLastStatus();
    // A new image of that size (high-quality reduction); null on failure.
    Image* GetThumbnailImage(UINT thumbWidth, UINT thumbHeight, void* callback = nullptr, void* callbackData = nullptr);
    Image* Clone();
    Status Save(const WCHAR* filename, const CLSID* clsidEncoder, const EncoderParameters* params = nullptr);

protected:
    Image() = default;
    Status SetStatus(Status s) {
        if (s != Ok) m_last = s;
        return s;
    }
    bool Valid() const { return !m_pic.Empty(); }
    Status LoadFrom(const WCHAR* filename);

    vantro_imaging::Picture m_pic;
    PixelFormat m_format = PixelFormat32bppARGB;
    Status m_last = Ok;

    friend class Graphics;
};

class Bitmap : public Image {
public:
    explicit Bitmap(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
    Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
    // Copies a GDI bitmap; its alpha byte is not used (the result is opaque).
    Bitmap(HBITMAP hbm, HPALETTE hpal);
    // From our own pixels.
    explicit Bitmap(vantro_imaging::Picture pic, PixelFormat format = PixelFormat32bppARGB);

    static Bitmap* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
    static Bitmap* FromHBITMAP(HBITMAP hbm, HPALETTE hpal);

    Status GetPixel(INT x, INT y, Color* color);
    Status SetPixel(INT x, INT y, const Color& color);
    // A new GDI bitmap with the pixels drawn over the background colour.
    Status GetHBITMAP(const Color& background, HBITMAP* out);
};

// Draws into an image or into the bitmap selected into a device context. On a
// device context the destination is taken as opaque, as GDI+ does on a
// screen-compatible bitmap.
class Graphics {
public:
    explicit Graphics(HDC hdc);
    explicit Graphics(Image* image);
    ~Graphics() = default;
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;

    static Graphics* FromHDC(HDC hdc) { return new Graphics(hdc); }
    static Graphics* FromImage(Image* image) { return new Graphics(image); }

    Status SetInterpolationMode(InterpolationMode mode);
    InterpolationMode GetInterpolationMode() const { return m_interp; }
    Status SetCompositingMode(CompositingMode mode);
    Status GetLastStatus();

    Status Clear(const Color& color);
    Status DrawImage(Image* image, INT x, INT y);
    Status DrawImage(Image* image, INT x, INT y, INT width, INT height);
    Status DrawImage(Image* image, const Rect& dst);
    // The part (srcx, srcy, srcwidth, srcheight) at (x, y), unscaled.
    Status DrawImage(Image* image, INT x, INT y, INT srcx, INT srcy, INT srcwidth, INT srcheight, Unit srcUnit);
    // The part (srcx, srcy, srcwidth, srcheight) stretched into dst.
    Status DrawImage(Image* image, const Rect& dst, INT srcx, INT srcy, INT srcwidth, INT srcheight, Unit srcUnit,
                     const ImageAttributes* attributes = nullptr, void* callback = nullptr, void* callbackData = nullptr);

private:
    Status SetStatus(Status s) {
        if (s != Ok) m_last = s;
        return s;
    }
    Status Draw(Image* image, const Rect& dst, INT sx, INT sy, INT sw, INT sh);

    HDC m_hdc = nullptr;
    Image* m_image = nullptr;
    InterpolationMode m_interp = InterpolationModeBilinear;
    CompositingMode m_compositing = CompositingModeSourceOver;
    Status m_last = Ok;
};

}  // namespace Gdiplus

// The flat functions some callers use.
typedef Gdiplus::Image GpImage;
typedef Gdiplus::Bitmap GpBitmap;
typedef Gdiplus::Status GpStatus;
GpStatus GdipCreateBitmapFromHBITMAP(HBITMAP hbm, HPALETTE hpal, GpBitmap** bitmap);
GpStatus GdipLoadImageFromFile(const WCHAR* filename, GpImage** image);
GpStatus GdipSaveImageToFile(GpImage* image, const WCHAR* filename, const CLSID* clsidEncoder,
                             const Gdiplus::EncoderParameters* params);
GpStatus GdipDisposeImage(GpImage* image);
