// GDI+ shaped classes over the imaging core.
#include "gdiplus.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "gdi_internal.h"

using vantro_imaging::Format;
using vantro_imaging::Picture;
using vantro_imaging::Result;

namespace Gdiplus {

// Our own identifiers; nothing outside the process ever sees them.
const GUID EncoderQuality = {0x5d7a3c01, 0x6e2b, 0x4f10, {0x8a, 0x41, 0x2c, 0x6b, 0x0e, 0x9d, 0x71, 0x01}};

namespace {

// The ids sit in an unnamed namespace, so a caller gets an encoder id from the list that
// GetImageEncoders fills in and hands it back to Save, where it is compared by value.
const CLSID kBmpClsid = {0x5d7a3c10, 0x6e2b, 0x4f10, {0x8a, 0x41, 0x2c, 0x6b, 0x0e, 0x9d, 0x71, 0x10}};
const CLSID kJpegClsid = {0x5d7a3c11, 0x6e2b, 0x4f10, {0x8a, 0x41, 0x2c, 0x6b, 0x0e, 0x9d, 0x71, 0x11}};
const CLSID kPngClsid = {0x5d7a3c12, 0x6e2b, 0x4f10, {0x8a, 0x41, 0x2c, 0x6b, 0x0e, 0x9d, 0x71, 0x12}};
const GUID kBmpFormat = {0x5d7a3c20, 0x6e2b, 0x4f10, {0x8a, 0x41, 0x2c, 0x6b, 0x0e, 0x9d, 0x71, 0x20}};
const GUID kJpegFormat = {0x5d7a3c21, 0x6e2b, 0x4f10, {0x8a, 0x41, 0x2c, 0x6b, 0x0e, 0x9d, 0x71, 0x21}};
const GUID kPngFormat = {0x5d7a3c22, 0x6e2b, 0x4f10, {0x8a, 0x41, 0x2c, 0x6b, 0x0e, 0x9d, 0x71, 0x22}};

constexpr DWORD kCodecFlags = 0x00010001 | 0x00000004;  // built in, encoder, supports bitmaps

// A new entry here also needs a case in FormatOfEncoder, or Save would reject the id that the list
// advertises.
const ImageCodecInfo kEncoders[] = {
    {kBmpClsid, kBmpFormat, L"Built-in BMP Codec", nullptr, L"BMP", L"*.BMP;*.DIB;*.RLE", L"image/bmp", kCodecFlags,
     1, 0, 0, nullptr, nullptr},
    {kJpegClsid, kJpegFormat, L"Built-in JPEG Codec", nullptr, L"JPEG", L"*.JPG;*.JPEG;*.JPE;*.JFIF", L"image/jpeg",
     kCodecFlags, 1, 0, 0, nullptr, nullptr},
    {kPngClsid, kPngFormat, L"Built-in PNG Codec", nullptr, L"PNG", L"*.PNG", L"image/png", kCodecFlags, 1, 0, 0,
     nullptr, nullptr},
};
constexpr UINT kEncoderCount = sizeof(kEncoders) / sizeof(kEncoders[0]);

// Unknown covers both a null pointer and an id that is not in the list; Save turns either into
// InvalidParameter.
Format FormatOfEncoder(const CLSID* clsid) {
    if (!clsid) return Format::Unknown;
    if (*clsid == kBmpClsid) return Format::Bmp;
    if (*clsid == kJpegClsid) return Format::Jpeg;
    if (*clsid == kPngClsid) return Format::Png;
    return Format::Unknown;
}

// Start-up bookkeeping. The mutex guards tokens and next; live mirrors the number of tokens as an
// atomic, so Started can test it without taking the lock.
struct StartState {
    std::mutex mutex;
    std::set<ULONG_PTR> tokens;
    ULONG_PTR next = 1;
    std::atomic<int> live{0};
};
// Allocated once on first use and never deleted, so it stays usable by static destructors that
// still call GdiplusShutdown or test Started at process exit.
StartState& Start() {
    static StartState* s = new StartState;
    return *s;
}
bool Started() { return Start().live.load(std::memory_order_acquire) > 0; }

// SetStatus passes Ok through without recording it, so callers can wrap this result directly
// whether or not the operation succeeded.
Status FromResult(Result r) {
    switch (r) {
    case Result::Ok: return Ok;
    case Result::FileNotFound: return FileNotFound;
    case Result::UnknownFormat: return UnknownImageFormat;
    case Result::TooLarge: return ValueOverflow;
    case Result::Corrupt: return GenericError;
    case Result::WriteFailed: return Win32Error;
    case Result::InvalidArgument: return InvalidParameter;
    }
    // Reached only by a value outside the cases above.
    return GenericError;
}

// Decides whether stored alpha means anything: for other formats the pixel writers here force the
// top byte to 0xFF.
bool HasAlpha(PixelFormat f) { return f == PixelFormat32bppARGB || f == PixelFormat32bppPARGB; }

vantro_imaging::Filter FilterOf(InterpolationMode m) {
    switch (m) {
    case InterpolationModeNearestNeighbor: return vantro_imaging::Filter::Nearest;
    case InterpolationModeHighQuality:
    case InterpolationModeBicubic:
    case InterpolationModeHighQualityBicubic: return vantro_imaging::Filter::Bicubic;
    // Default, low quality and both bilinear modes end up here; there is no separate high-quality
    // bilinear filter.
    default: return vantro_imaging::Filter::Bilinear;
    }
}

// The part of a picture, or an empty picture when it cannot be made.
bool Crop(const Picture& src, uint32_t x, uint32_t y, uint32_t w, uint32_t h, Picture& out) {
    // The rectangle is not checked against src, so the caller must have clipped it already, as
    // Draw does.
    if (!out.Allocate(w, h)) return false;
    // Rows are packed without padding, so a row starts at a multiple of the width: in a picture 10
    // wide, a part at x = 3, y = 2 begins at index 2 * 10 + 3 = 23. The factor 4 is the bytes per
    // pixel.
    for (uint32_t j = 0; j < h; ++j) std::memcpy(&out.At(0, j), &src.pixels[size_t(y + j) * src.width + x], size_t(w) * 4);
    return true;
}

}  // namespace

// ------------------------------------------------------------ start-up

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
    if (!token || !input) return InvalidParameter;
    if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
    if (output) *output = GdiplusStartupOutput{};
    StartState& s = Start();
    // Taking the token, storing it and raising the count happen under one lock, so no two callers
    // get the same token. Numbering begins at 1, which leaves 0 free as a value that is not handed
    // out at first.
    std::lock_guard<std::mutex> lock(s.mutex);
    *token = s.next++;
    s.tokens.insert(*token);
    s.live.fetch_add(1, std::memory_order_release);
    return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
    StartState& s = Start();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The count drops only if the token was present, so an unknown token or a second shutdown with
    // the same one cannot cancel another caller's start-up.
    if (s.tokens.erase(token)) s.live.fetch_sub(1, std::memory_order_release);
}

// ------------------------------------------------------------ encoders

Status GetImageEncodersSize(UINT* numEncoders, UINT* size) {
    if (!numEncoders || !size) return InvalidParameter;
    *numEncoders = kEncoderCount;
    *size = UINT(sizeof(kEncoders));
    return Ok;
}

// The count must match exactly while the byte size may be larger, so callers ask
// GetImageEncodersSize first and pass its two results on.
Status GetImageEncoders(UINT numEncoders, UINT size, ImageCodecInfo* encoders) {
    if (!encoders || numEncoders != kEncoderCount || size < sizeof(kEncoders)) return GenericError;
    // A shallow copy: the name and MIME pointers in the caller's buffer still point at the static
    // strings and must not be freed.
    std::memcpy(static_cast<void*>(encoders), kEncoders, sizeof(kEncoders));
    return Ok;
}

// ------------------------------------------------------------ Image

Image::Image(const WCHAR* filename, BOOL) { LoadFrom(filename); }

Image::~Image() = default;

// Shared by the file constructors of Image and Bitmap. A constructor cannot return the status, so
// each failure is left in m_last for GetLastStatus to pick up.
Status Image::LoadFrom(const WCHAR* filename) {
    if (!Started()) return SetStatus(GdiplusNotInitialized);
    if (!filename) return SetStatus(InvalidParameter);
    std::vector<uint8_t> bytes;
    Result r = vantro_imaging::ReadWholeFile(vantro_imaging::WideToUtf8(filename), bytes);
    if (r != Result::Ok) return SetStatus(FromResult(r));
    // The format is sniffed from the bytes, not the file name, and serves only to choose m_format
    // below; Decode receives the same bytes and no format hint.
    Format f = vantro_imaging::SniffFormat(bytes.data(), bytes.size());
    r = vantro_imaging::Decode(bytes.data(), bytes.size(), m_pic);
    if (r != Result::Ok) return SetStatus(FromResult(r));
    // JPEG carries no alpha, so it is reported as a 24-bit format. The stored pixels are 32-bit
    // either way; the format changes how later writes treat alpha.
    m_format = f == Format::Jpeg ? PixelFormat24bppRGB : PixelFormat32bppARGB;
    return Ok;
}

// Null means only that the allocation failed. An unreadable file still gives an object, so callers
// must also check GetLastStatus. The caller owns the result.
Image* Image::FromFile(const WCHAR* filename, BOOL useEmbedded) { return new (std::nothrow) Image(filename, useEmbedded); }

UINT Image::GetWidth() { return m_pic.width; }
UINT Image::GetHeight() { return m_pic.height; }
PixelFormat Image::GetPixelFormat() { return m_format; }

// Reading resets the status, so a second call in a row gives Ok. A successful operation does not
// clear an older error; only this call does.
Status Image::GetLastStatus() {
    Status s = m_last;
    m_last = Ok;
    return s;
}

Image* Image::GetThumbnailImage(UINT thumbWidth, UINT thumbHeight, void*, void*) {
    if (!Valid()) {
        SetStatus(InvalidParameter);
        return nullptr;
    }
    Picture out;
    Result r = vantro_imaging::Scale(m_pic, thumbWidth, thumbHeight, vantro_imaging::Filter::Bicubic, out);
    if (r != Result::Ok) {
        SetStatus(FromResult(r));
        return nullptr;
    }
    // The pixels are moved, not copied, and the thumbnail keeps the source's format, so one made
    // from a JPEG is still treated as opaque.
    return new (std::nothrow) Bitmap(std::move(out), m_format);
}

Image* Image::Clone() {
    if (!Valid()) {
        SetStatus(InvalidParameter);
        return nullptr;
    }
    // The constructor takes its Picture by value, so the clone has its own pixels. The result is a
    // Bitmap even when this object is a plain Image.
    return new (std::nothrow) Bitmap(m_pic, m_format);
}

Status Image::Save(const WCHAR* filename, const CLSID* clsidEncoder, const EncoderParameters* params) {
    if (!filename || !Valid()) return SetStatus(InvalidParameter);
    Format f = FormatOfEncoder(clsidEncoder);
    if (f == Format::Unknown) return SetStatus(InvalidParameter);
    // Used when params is null or holds no usable quality entry.
    int quality = 85;
    if (params) {
        const EncoderParameter* p = params->Parameter;
        // Entries with another id, another type or no value are skipped without an error. If
        // several match, the last one wins.
        for (UINT i = 0; i < params->Count; ++i)
            if (p[i].Guid == EncoderQuality && p[i].Type == EncoderParameterValueTypeLong && p[i].NumberOfValues >= 1 &&
                p[i].Value)
                quality = int(*static_cast<const ULONG*>(p[i].Value));
    }
    return SetStatus(FromResult(vantro_imaging::SaveFile(m_pic, f, quality, vantro_imaging::WideToUtf8(filename))));
}

// ------------------------------------------------------------ Bitmap

Bitmap::Bitmap(const WCHAR* filename, BOOL) { LoadFrom(filename); }

Bitmap::Bitmap(INT width, INT height, PixelFormat format) {
    // Set before the checks, so a bitmap that failed to construct still reports the requested
    // format.
    m_format = format;
    if (!Started()) {
        SetStatus(GdiplusNotInitialized);
        return;
    }
    if (width <= 0 || height <= 0 || !m_pic.Allocate(uint32_t(width), uint32_t(height))) {
        SetStatus(InvalidParameter);
        return;
    }
    // Formats without alpha start as opaque black, which keeps the rule that all their pixels have
    // alpha 0xFF.
    if (!HasAlpha(format))
        for (uint32_t& p : m_pic.pixels) p = 0xFF000000u;
}

Bitmap::Bitmap(HBITMAP hbm, HPALETTE) {
    m_format = PixelFormat32bppRGB;
    if (!Started()) {
        SetStatus(GdiplusNotInitialized);
        return;
    }
    if (!vantro_imaging::internal::ReadBitmap(hbm, m_pic)) {
        SetStatus(InvalidParameter);
        return;
    }
    // GDI drawing commonly leaves the fourth byte at zero, which would make the whole picture
    // transparent when blended.
    for (uint32_t& p : m_pic.pixels) p |= 0xFF000000u;
}

Bitmap::Bitmap(Picture pic, PixelFormat format) {
    m_format = format;
    m_pic = std::move(pic);
    // The indexing in this file relies on exactly width * height pixels, so a picture whose vector
    // does not match is dropped and the bitmap becomes invalid. Start-up is not checked here.
    if (m_pic.Empty() || m_pic.pixels.size() != size_t(m_pic.width) * m_pic.height) {
        m_pic = Picture();
        SetStatus(InvalidParameter);
    }
}

Bitmap* Bitmap::FromFile(const WCHAR* filename, BOOL useEmbedded) { return new (std::nothrow) Bitmap(filename, useEmbedded); }

Bitmap* Bitmap::FromHBITMAP(HBITMAP hbm, HPALETTE hpal) { return new (std::nothrow) Bitmap(hbm, hpal); }

Status Bitmap::GetPixel(INT x, INT y, Color* color) {
    // The signs are tested before the casts, since a negative coordinate would otherwise turn into
    // a large unsigned number.
    if (!color || !Valid() || x < 0 || y < 0 || uint32_t(x) >= m_pic.width || uint32_t(y) >= m_pic.height)
        return SetStatus(InvalidParameter);
    color->SetValue(m_pic.At(uint32_t(x), uint32_t(y)));
    return Ok;
}

Status Bitmap::SetPixel(INT x, INT y, const Color& color) {
    if (!Valid() || x < 0 || y < 0 || uint32_t(x) >= m_pic.width || uint32_t(y) >= m_pic.height)
        return SetStatus(InvalidParameter);
    ARGB v = color.GetValue();
    // A translucent colour loses its alpha in an opaque format: 0x80FF0000 is stored as
    // 0xFFFF0000.
    if (!HasAlpha(m_format)) v |= 0xFF000000u;
    m_pic.At(uint32_t(x), uint32_t(y)) = v;
    return Ok;
}

Status Bitmap::GetHBITMAP(const Color& background, HBITMAP* out) {
    if (!out) return SetStatus(InvalidParameter);
    *out = nullptr;
    if (!Valid()) return SetStatus(InvalidParameter);
    Picture flat;
    if (!flat.Allocate(m_pic.width, m_pic.height)) return SetStatus(OutOfMemory);
    const uint32_t bg = background.GetValue();
    // The background is the first argument and the picture's pixel goes over it. The result lands
    // in a separate picture, so this bitmap keeps its alpha.
    for (size_t i = 0; i < flat.pixels.size(); ++i) flat.pixels[i] = vantro_imaging::BlendOver(bg, m_pic.pixels[i]);
    *out = vantro_imaging::internal::CreateBitmapFromPicture(flat);
    return *out ? Ok : SetStatus(OutOfMemory);
}

// ------------------------------------------------------------ Graphics

Graphics::Graphics(HDC hdc) : m_hdc(hdc) {
    if (!hdc) SetStatus(InvalidParameter);
}

// The image is borrowed, not owned, and must outlive this object. A null image leaves both targets
// null, which Draw and SetStatus report as InvalidParameter.
Graphics::Graphics(Image* image) : m_image(image) {
    if (!image || !image->Valid()) SetStatus(InvalidParameter);
}

Status Graphics::SetInterpolationMode(InterpolationMode mode) {
    // Out-of-range values, including InterpolationModeInvalid (-1), leave the previous mode in
    // place.
    if (mode < InterpolationModeDefault || mode > InterpolationModeHighQualityBicubic) return SetStatus(InvalidParameter);
    m_interp = mode;
    return Ok;
}

Status Graphics::SetCompositingMode(CompositingMode mode) {
    if (mode != CompositingModeSourceOver && mode != CompositingModeSourceCopy) return SetStatus(InvalidParameter);
    m_compositing = mode;
    return Ok;
}

Status Graphics::GetLastStatus() {
    Status s = m_last;
    m_last = Ok;
    return s;
}

Status Graphics::Clear(const Color& color) {
    const uint32_t v = color.GetValue();
    // An image target takes priority; the device context is used only when there is no image.
    // Clear replaces pixels without blending, whatever the compositing mode.
    if (m_image) {
        if (!m_image->Valid()) return SetStatus(InvalidParameter);
        for (uint32_t& p : m_image->m_pic.pixels) p = HasAlpha(m_image->m_format) ? v : (v | 0xFF000000u);
        return Ok;
    }
    bool ok = vantro_imaging::internal::WithDcSurface(m_hdc, [&](vantro_imaging::internal::Surface& s) {
        for (uint32_t y = 0; y < s.height; ++y) {
            uint32_t* row = s.Row(y);
            for (uint32_t x = 0; x < s.width; ++x) row[x] = v;
        }
    });
    return ok ? Ok : SetStatus(InvalidParameter);
}

Status Graphics::DrawImage(Image* image, INT x, INT y) {
    if (!image) return SetStatus(InvalidParameter);
    return Draw(image, Rect(x, y, INT(image->GetWidth()), INT(image->GetHeight())), 0, 0, INT(image->GetWidth()),
                INT(image->GetHeight()));
}

Status Graphics::DrawImage(Image* image, INT x, INT y, INT width, INT height) {
    if (!image) return SetStatus(InvalidParameter);
    return Draw(image, Rect(x, y, width, height), 0, 0, INT(image->GetWidth()), INT(image->GetHeight()));
}

Status Graphics::DrawImage(Image* image, const Rect& dst) { return DrawImage(image, dst.X, dst.Y, dst.Width, dst.Height); }

Status Graphics::DrawImage(Image* image, INT x, INT y, INT srcx, INT srcy, INT srcwidth, INT srcheight, Unit srcUnit) {
    // The unit is checked before anything else, so another unit gives NotImplemented even with a
    // null image.
    if (srcUnit != UnitPixel) return SetStatus(NotImplemented);
    return Draw(image, Rect(x, y, srcwidth, srcheight), srcx, srcy, srcwidth, srcheight);
}

Status Graphics::DrawImage(Image* image, const Rect& dst, INT srcx, INT srcy, INT srcwidth, INT srcheight, Unit srcUnit,
                           const ImageAttributes*, void*, void*) {
    if (srcUnit != UnitPixel) return SetStatus(NotImplemented);
    return Draw(image, dst, srcx, srcy, srcwidth, srcheight);
}

// Every DrawImage overload ends here. The source is clipped to the picture, cropped or scaled into
// a separate picture, then composed pixel by pixel onto the target.
Status Graphics::Draw(Image* image, const Rect& dst, INT sx, INT sy, INT sw, INT sh) {
    if (!image || !image->Valid()) return SetStatus(InvalidParameter);
    if (!m_image && !m_hdc) return SetStatus(InvalidParameter);
    if (dst.Width < 0 || dst.Height < 0 || sw < 0 || sh < 0) return SetStatus(InvalidParameter);
    // An empty rectangle is a successful no-op, and leaving here also keeps the divisions by sw
    // and sh below from dividing by zero.
    if (dst.Width == 0 || dst.Height == 0 || sw == 0 || sh == 0) return Ok;
    const Picture& src = image->m_pic;
    // Clip the source rectangle to the picture and the destination with it.
    const int64_t ix0 = std::max<int64_t>(sx, 0), iy0 = std::max<int64_t>(sy, 0);
    // The sums are made in 64 bits because sx + sw can exceed the range of INT.
    const int64_t ix1 = std::min<int64_t>(int64_t(sx) + sw, src.width), iy1 = std::min<int64_t>(int64_t(sy) + sh, src.height);
    if (ix0 >= ix1 || iy0 >= iy1) return Ok;
    // Example: sx = -10, sw = 100 and a picture 60 wide, drawn to X = 50 with Width = 200. The
    // source clips to 0..60 and fx is 2, so the destination runs from 50 + 20 = 70 to 50 + 140 =
    // 190, 120 pixels wide.
    const double fx = double(dst.Width) / sw, fy = double(dst.Height) / sh;
    const int64_t dx0 = dst.X + std::llround((ix0 - sx) * fx), dy0 = dst.Y + std::llround((iy0 - sy) * fy);
    // Both edges are rounded, rather than one edge and a width, so neighbouring parts that share a
    // source edge under the same mapping also share a destination edge.
    const int64_t dx1 = dst.X + std::llround((ix1 - sx) * fx), dy1 = dst.Y + std::llround((iy1 - sy) * fy);
    // A strong reduction can round both edges to the same pixel, which leaves nothing to draw and
    // is not an error.
    if (dx0 >= dx1 || dy0 >= dy1) return Ok;
    const uint64_t dw = uint64_t(dx1 - dx0), dh = uint64_t(dy1 - dy0);
    // The size tested is the full scaled area, before clipping to the target, because that whole
    // area is what Scale has to produce.
    if (!vantro_imaging::SizeAllowed(dw, dh)) return SetStatus(ValueOverflow);
    // A whole picture being scaled is read in place, not copied first.
    const bool whole = ix0 == 0 && iy0 == 0 && ix1 == int64_t(src.width) && iy1 == int64_t(src.height);
    const bool scale = uint64_t(ix1 - ix0) != dw || uint64_t(iy1 - iy0) != dh;
    Picture part;
    // The crop is skipped only for a whole picture that will be scaled. An unscaled whole picture
    // is still copied, so part never shares pixels with the target and an image can be drawn onto
    // itself.
    if (!(whole && scale) &&
        !Crop(src, uint32_t(ix0), uint32_t(iy0), uint32_t(ix1 - ix0), uint32_t(iy1 - iy0), part))
        return SetStatus(OutOfMemory);
    if (scale) {
        Picture scaled;
        Result r = vantro_imaging::Scale(whole ? src : part, uint32_t(dw), uint32_t(dh), FilterOf(m_interp), scaled);
        if (r != Result::Ok) return SetStatus(FromResult(r));
        part = std::move(scaled);
    }
    const bool copy = m_compositing == CompositingModeSourceCopy;
    // One routine for both kinds of target. With opaqueTarget, the destination's alpha byte is
    // ignored and taken as 0xFF when blending.
    auto compose = [&](vantro_imaging::internal::Surface& s, bool opaqueTarget) {
        for (uint32_t j = 0; j < part.height; ++j) {
            // Clipping to the target happens here: dx0 and dy0 may be negative or lie past the
            // edge, and those rows and pixels are skipped.
            const int64_t ty = dy0 + j;
            if (ty < 0 || ty >= int64_t(s.height)) continue;
            uint32_t* row = s.Row(uint32_t(ty));
            for (uint32_t i = 0; i < part.width; ++i) {
                const int64_t tx = dx0 + i;
                if (tx < 0 || tx >= int64_t(s.width)) continue;
                const uint32_t sv = part.At(i, j);
                uint32_t& d = row[tx];
                // Source copy writes the source's alpha unchanged, even when the target is opaque.
                if (copy) d = sv;
                else if (opaqueTarget) d = vantro_imaging::BlendOver(d | 0xFF000000u, sv);
                else d = vantro_imaging::BlendOver(d, sv);
            }
        }
    };
    if (m_image) {
        Picture& t = m_image->m_pic;
        // Wraps the picture as a top-down surface, with a positive stride of one row, so compose
        // handles it like a GDI bitmap.
        vantro_imaging::internal::Surface s;
        s.width = t.width;
        s.height = t.height;
        s.base = t.pixels.data();
        s.stride = ptrdiff_t(t.width);
        const bool opaque = !HasAlpha(m_image->m_format);
        compose(s, opaque);
        // Restores full alpha after a source copy, which may have stored translucent values in an
        // image whose format has no alpha.
        if (opaque)
            for (uint32_t& p : t.pixels) p |= 0xFF000000u;
        return Ok;
    }
    bool ok = vantro_imaging::internal::WithDcSurface(m_hdc, [&](vantro_imaging::internal::Surface& s) { compose(s, true); });
    return ok ? Ok : SetStatus(InvalidParameter);
}

}  // namespace Gdiplus

// ------------------------------------------------------------ flat functions

GpStatus GdipCreateBitmapFromHBITMAP(HBITMAP hbm, HPALETTE hpal, GpBitmap** bitmap) {
    if (!bitmap) return Gdiplus::InvalidParameter;
    *bitmap = nullptr;
    auto* b = new (std::nothrow) Gdiplus::Bitmap(hbm, hpal);
    if (!b) return Gdiplus::OutOfMemory;
    // Fetching the status also clears it, so a bitmap handed to the caller starts with Ok.
    Gdiplus::Status s = b->GetLastStatus();
    if (s != Gdiplus::Ok) {
        delete b;
        return s;
    }
    *bitmap = b;
    return Gdiplus::Ok;
}

// Follows the same pattern as the function above: the output is null on every failure after the
// pointer check, and a half-made object is deleted here, so the caller owns something only on Ok.
GpStatus GdipLoadImageFromFile(const WCHAR* filename, GpImage** image) {
    if (!image) return Gdiplus::InvalidParameter;
    *image = nullptr;
    auto* img = new (std::nothrow) Gdiplus::Image(filename);
    if (!img) return Gdiplus::OutOfMemory;
    Gdiplus::Status s = img->GetLastStatus();
    if (s != Gdiplus::Ok) {
        delete img;
        return s;
    }
    *image = img;
    return Gdiplus::Ok;
}

GpStatus GdipSaveImageToFile(GpImage* image, const WCHAR* filename, const CLSID* clsidEncoder,
                             const Gdiplus::EncoderParameters* params) {
    if (!image) return Gdiplus::InvalidParameter;
    // A null or unknown encoder id and a null filename are rejected inside Save.
    return image->Save(filename, clsidEncoder, params);
}

GpStatus GdipDisposeImage(GpImage* image) {
    // Deleting null does nothing, so a null image also gives Ok. The virtual destructor lets a
    // GpBitmap be released through this function too.
    delete image;
    return Gdiplus::Ok;
}
