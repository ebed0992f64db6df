// Core of the imaging layer: a picture is a block of 32-bit ARGB pixels
// (0xAARRGGBB, not premultiplied, rows top to bottom). Decoding goes through
// libpng, libjpeg-turbo and giflib, BMP through a small decoder of ours.
// Pictures from peers and mail are untrusted: every decoder bounds the
// dimensions and turns a truncated or hostile file into an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantro_imaging {

// Bounds for any picture we decode or create.
constexpr uint32_t kMaxSide = 65535;
constexpr uint64_t kMaxPixels = 64ull * 1024 * 1024;
// Files larger than this are not read as pictures.
constexpr uint64_t kMaxFileBytes = 256ull * 1024 * 1024;

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;  // width * height values

    bool Empty() const { return width == 0 || height == 0; }
    uint32_t& At(uint32_t x, uint32_t y) { return pixels[size_t(y) * width + x]; }
    uint32_t At(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
    // Allocates a zeroed (transparent black) picture; false when the size is
    // zero or beyond the bounds.
    bool Allocate(uint32_t w, uint32_t h);
    bool HasTransparency() const;
};

enum class Format { Unknown, Png, Jpeg, Gif, Bmp };

enum class Result {
    Ok,
    FileNotFound,     // cannot open or read the file
    UnknownFormat,    // not a picture we know by its signature
    TooLarge,         // dimensions (or file) beyond the bounds
    Corrupt,          // truncated or malformed data
    WriteFailed,      // the file could not be written
    InvalidArgument,
};

const char* ResultText(Result r);

// True when a picture of w x h stays within the bounds.
bool SizeAllowed(uint64_t w, uint64_t h);

Format SniffFormat(const uint8_t* data, size_t size);

Result Decode(const uint8_t* data, size_t size, Picture& out);
Result LoadFile(const std::string& path, Picture& out);

// Given a picture's full size, how many times the caller will halve it.
using HalvingsFor = std::function<unsigned(uint32_t width, uint32_t height)>;
// Decodes like Decode, but lets the decoder do the caller's halvings where
// the format can (JPEG, up to three: sides divided by 2, 4 or 8, rounded
// up). halvings is asked once with the full size; other formats come out at
// full size, so callers go by the size of out.
Result DecodeReduced(const uint8_t* data, size_t size, const HalvingsFor& halvings, Picture& out);
Result LoadFileReduced(const std::string& path, const HalvingsFor& halvings, Picture& out);

// quality: JPEG quality 1..100 (ignored by the other formats).
Result Encode(const Picture& pic, Format format, int quality, std::vector<uint8_t>& out);
// Written to a temporary file beside the target and renamed over it, so a
// failed save never leaves a partial picture. New files are 0600.
Result SaveFile(const Picture& pic, Format format, int quality, const std::string& path);

// Reads a whole file (bounded by kMaxFileBytes).
Result ReadWholeFile(const std::string& path, std::vector<uint8_t>& out);
// Atomic replace of path with the bytes.
Result WriteWholeFile(const std::string& path, const uint8_t* data, size_t size);

enum class Filter { Nearest, Bilinear, Bicubic };
// Resamples src to w x h. Down-scaling widens the filter over the source
// pixels it covers, so reductions average instead of skipping pixels.
Result Scale(const Picture& src, uint32_t w, uint32_t h, Filter filter, Picture& out);

// Wide paths of the Windows-shaped interfaces (UTF-32 wchar_t on Linux,
// surrogate pairs accepted) to the UTF-8 names of the file system.
std::string WideToUtf8(const std::wstring& w);
std::wstring Utf8ToWide(const std::string& s);

// Source-over blend of one non-premultiplied ARGB pixel onto another, with an
// extra constant alpha 0..255.
uint32_t BlendOver(uint32_t dst, uint32_t src, uint32_t constAlpha = 255);

}  // namespace vantro_imaging
