/*
 * Writes reduced and grey copies of picture files through the Gdiplus classes. MakeThumbnail gets
 * the target size from ThumbnailSize, scales only if that differs from the source, and saves with
 * the encoder found by GetEncoderClsid; CreateGrayPngFromColorImage rewrites the pixels in memory
 * and saves the same way. The objects share one start-up token, set by the first constructor.
 */
#include "MakeThumbnail.h"

#include <cstdlib>
#include <cwchar>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging.h"

namespace {

std::once_flag g_startOnce;
ULONG_PTR g_token = 0;

// The suffix must already be lower case, since only A to Z in s are folded. The length test also
// keeps s.size() - n from wrapping below zero.
bool EndsWithNoCase(const std::wstring& s, const wchar_t* suffix) {
    size_t n = std::wcslen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        wchar_t c = s[s.size() - n + i];
        if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// Byte copy that replaces the target only once the copy is complete.
bool CopyWholeFile(const std::wstring& src, const std::wstring& dst) {
    std::vector<uint8_t> bytes;
    if (vantro_imaging::ReadWholeFile(vantro_imaging::WideToUtf8(src), bytes) != vantro_imaging::Result::Ok) return false;
    return vantro_imaging::WriteWholeFile(vantro_imaging::WideToUtf8(dst), bytes.data(), bytes.size()) ==
           vantro_imaging::Result::Ok;
}

}  // namespace

CMakeThumbnail::CMakeThumbnail() {
    std::call_once(g_startOnce, [] {
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&g_token, &input, nullptr);
    });
}

CMakeThumbnail::~CMakeThumbnail() = default;

void CMakeThumbnail::ThumbnailSize(unsigned w, unsigned h, int mode, unsigned& outW, unsigned& outH) {
    outW = w;
    outH = h;
    const double limit = mode == 1 ? 100.0 : mode == 2 ? 2000.0 : 0.0;
    if (limit == 0.0 || (w <= limit && h <= limit)) return;
    // 400 x 300 in mode 1 gives 100 x 75, as 300 / (400 / 100) = 75. A 5000 x 20 strip gives 20 /
    // 50 = 0.4, cut to 0 and then raised to 1.
    if (w > h) {
        outW = unsigned(limit);
        outH = unsigned(double(h) / (double(w) / limit));
    } else {
        outW = unsigned(double(w) / (double(h) / limit));
        outH = unsigned(limit);
    }
    // A very long, thin picture must not come out zero pixels wide.
    if (outW == 0) outW = 1;
    if (outH == 0) outH = 1;
}

bool CMakeThumbnail::MakeThumbnail(std::wstring src, std::wstring dst, int mode) {
    if (src.empty() || dst.empty()) return false;
    // Copied byte for byte, so an animation keeps its frames.
    if (src.find(L".gif") != std::wstring::npos) return CopyWholeFile(src, dst);

    Gdiplus::Image image(src.c_str());
    if (image.GetLastStatus() != Gdiplus::Ok) return false;
    unsigned w = image.GetWidth(), h = image.GetHeight(), tw = 0, th = 0;
    ThumbnailSize(w, h, mode, tw, th);

    std::unique_ptr<Gdiplus::Image> thumb;
    if (tw != w || th != h) {
        thumb.reset(image.GetThumbnailImage(tw, th));
        if (!thumb) return false;
    }
    // thumb is empty when the size did not change, and the source itself is then re-encoded.
    Gdiplus::Image* out = thumb ? thumb.get() : &image;

    // The large reduced copy keeps the kind of its name (a BMP of a
    // 2000-pixel picture would be far larger than the original).
    const wchar_t* mime = L"image/bmp";
    if (mode == 2) mime = EndsWithNoCase(dst, L".jpg") || EndsWithNoCase(dst, L".jpeg") ? L"image/jpeg" : L"image/png";
    GUID clsid{};
    // Index 0 is a valid encoder, so only a negative result means none was found.
    if (GetEncoderClsid(mime, &clsid) < 0) return false;
    return out->Save(dst.c_str(), &clsid) == Gdiplus::Ok;
}

bool CMakeThumbnail::CreateGrayPngFromColorImage(std::wstring src, std::wstring dst) {
    if (src.empty() || dst.empty()) return false;
    Gdiplus::Bitmap bmp(src.c_str());
    if (bmp.GetLastStatus() != Gdiplus::Ok) return false;
    const int w = int(bmp.GetWidth()), h = int(bmp.GetHeight());
    // Declared outside the loops so that it carries over from pixel to pixel; it holds the colour
    // as read, not the grey written.
    Gdiplus::Color color(255, 0, 0, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            Gdiplus::Color read;
            if (bmp.GetPixel(x, y, &read) == Gdiplus::Ok) color = read;  // a failed read keeps the last value
            if (color.GetA() == 0) continue;
            int r = color.GetR(), g = color.GetG(), b = color.GetB();
            BYTE ash = BYTE(CaculateAshValue(r, g, b));
            bmp.SetPixel(x, y, Gdiplus::Color(color.GetA(), ash, ash, ash));
        }
    }
    GUID clsid{};
    if (GetEncoderClsid(L"image/png", &clsid) < 0) return false;
    return bmp.Save(dst.c_str(), &clsid) == Gdiplus::Ok;
}

int CMakeThumbnail::GetImageCLSID(const wchar_t* mime, GUID* clsid) {
    // Tested first because a std::wstring cannot be built from a null pointer.
    if (!mime) return 0;
    return GetEncoderClsid(mime, clsid) >= 0 ? 1 : 0;
}

int CMakeThumbnail::GetEncoderClsid(std::wstring mime, GUID* clsid) {
    UINT num = 0, size = 0;
    if (Gdiplus::GetImageEncodersSize(&num, &size) != Gdiplus::Ok || num == 0 || size == 0) return -1;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
    if (!buffer) return -1;
    auto* info = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.get());
    if (Gdiplus::GetImageEncoders(num, size, info) != Gdiplus::Ok) return -1;
    for (UINT i = 0; i < num; ++i) {
        if (info[i].MimeType && mime == info[i].MimeType) {
            if (clsid) *clsid = info[i].Clsid;
            return int(i);
        }
    }
    return -1;
}

// The weights add up to 1000, so white stays 255 and the result fits a BYTE; the 500 rounds to
// nearest. Pure red gives (76245 + 500) / 1000 = 76.
int CMakeThumbnail::CaculateAshValue(int& r, int& g, int& b) { return (r * 299 + g * 587 + b * 114 + 500) / 1000; }
