// The imaging layer: codecs, scaling, GDI objects, GDI+ shaped classes,
// regions and layered-window pictures. Fixture pictures are made here.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gdi.h"
#include "gdiplus.h"
#include "imaging.h"
#include "win32_model.h"
#include "window_pictures.h"

namespace fs = std::filesystem;
using namespace vantro_imaging;

namespace {

// Owns a fresh directory for one test; whatever is written into it goes away with the object, so
// tests need not delete their files.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "imaging_test_XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy
        // of the template.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        path_ = ::mkdtemp(buf.data());
    }
    ~TempDir() {
        // The error_code overload reports failure without throwing, which matters inside a
        // destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    std::wstring WFile(const std::string& name) const { return Utf8ToWide(File(name)); }

private:
    fs::path path_;
};

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A smooth gradient with a band of partial transparency when alpha is asked.
Picture Gradient(uint32_t w, uint32_t h, bool alpha) {
    Picture p;
    EXPECT_TRUE(p.Allocate(w, h));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // With 37 x 23, rows 0 to 6 are translucent and their alpha climbs from 40 at x = 0 to
            // 40 + 7200 / 37 = 234 at x = 36. Rows below are opaque.
            uint32_t a = alpha && y < h / 3 ? 40 + (x * 200) / w : 255;
            // Both ramps reach exactly 255 at the last column or row. The divisors need w and h of
            // at least 2.
            uint32_t r = (x * 255) / (w - 1), g = (y * 255) / (h - 1), b = 128;
            p.At(x, y) = (a << 24) | (r << 16) | (g << 8) | b;
        }
    return p;
}

// Compares the four bytes of two packed pixels, alpha included, and returns the largest
// difference, so one bad channel is not averaged away.
int MaxChannelDiff(uint32_t a, uint32_t b) {
    int m = 0;
    for (int s = 0; s < 32; s += 8) m = std::max(m, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
    return m;
}

uint32_t Crc32(const uint8_t* d, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= d[i];
        // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c ^ 0xFFFFFFFFu;
}

// PNG stores its integers with the highest byte first: 60000 (0xEA60) is written as 00 00 EA 60.
void PutBe32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

// A PNG whose IHDR claims w x h (valid CRC) followed by a tiny IDAT and IEND.
std::vector<uint8_t> PngHeaderClaiming(uint32_t w, uint32_t h) {
    std::vector<uint8_t> v = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The length field counts the data alone, while the CRC covers the type and the data. A wrong
    // CRC could get the file rejected before its claimed size is looked at.
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        PutBe32(v, uint32_t(data.size()));
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        v.insert(v.end(), body.begin(), body.end());
        PutBe32(v, Crc32(body.data(), body.size()));
    };
    std::vector<uint8_t> ihdr;
    PutBe32(ihdr, w);
    PutBe32(ihdr, h);
    // Five more bytes after the two sizes bring IHDR to its fixed length of 13.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    chunk("IEND", {});
    return v;
}

// A 4 x 3 GIF: palette red, green, blue, white; index 3 is transparent.
std::vector<uint8_t> SmallGif(bool interlaced) {
    // giflib writes to a named file here, so the process id keeps test processes running side by
    // side from overwriting each other. The file is read back and removed before returning.
    std::string path = (fs::temp_directory_path() / ("imaging_gif_" + std::to_string(::getpid()) + ".gif")).string();
    int err = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
    EXPECT_NE(gif, nullptr);
    GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    EGifPutScreenDesc(gif, 4, 3, 2, 0, map);
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = 3;
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    GifByteType ext[4];
    size_t len = EGifGCBToExtension(&gcb, ext);
    // A graphics control block applies to the image that follows it, so it must be written before
    // the image descriptor.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(len), ext);
    EGifPutImageDesc(gif, 0, 0, 4, 3, interlaced, nullptr);
    // Rows 0, 1, 2 (interlaced files store them in pass order: 0, then 2, then 1).
    GifPixelType rows[3][4] = {{0, 1, 2, 3}, {1, 1, 1, 1}, {2, 3, 0, 0}};
    // EGifPutLine stores lines in the order it is given them and does not rearrange for
    // interlacing, so the pass order has to be produced here.
    if (interlaced) {
        EGifPutLine(gif, rows[0], 4);
        EGifPutLine(gif, rows[2], 4);
        EGifPutLine(gif, rows[1], 4);
    } else {
        for (auto& r : rows) EGifPutLine(gif, r, 4);
    }
    // Closing writes out the end of the file, so it must come before the bytes are read. The
    // screen descriptor took its own copy of the colour map, which leaves this one to be freed
    // separately.
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    auto bytes = ReadBytes(path);
    fs::remove(path);
    return bytes;
}

// Start-up happens once for the whole suite and its token is shared by the tests, while dir_ is
// new for each test. A test that shuts the token down must therefore start it again before it
// ends.
class Imaging : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Gdiplus::GdiplusStartupInput in;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &in, nullptr), Gdiplus::Ok);
    }
    static void TearDownTestSuite() { Gdiplus::GdiplusShutdown(token_); }

    static GUID Encoder(const wchar_t* mime) {
        // Two steps: ask for the count and the byte size, then fill a buffer of that size. The
        // class id is returned by value, so nothing points into the buffer once it is gone.
        UINT n = 0, size = 0;
        EXPECT_EQ(Gdiplus::GetImageEncodersSize(&n, &size), Gdiplus::Ok);
        std::vector<uint8_t> buf(size);
        auto* info = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buf.data());
        EXPECT_EQ(Gdiplus::GetImageEncoders(n, size, info), Gdiplus::Ok);
        for (UINT i = 0; i < n; ++i)
            if (std::wstring(info[i].MimeType) == mime) return info[i].Clsid;
        // The zero GUID only lets the caller carry on; the test is already marked as failed.
        ADD_FAILURE() << "no encoder";
        return GUID{};
    }

    static ULONG_PTR token_;
    TempDir dir_;
};
ULONG_PTR Imaging::token_ = 0;

}  // namespace

TEST_F(Imaging, EncoderListNamesTheThreeFormats) {
    UINT n = 0, size = 0;
    ASSERT_EQ(Gdiplus::GetImageEncodersSize(&n, &size), Gdiplus::Ok);
    ASSERT_EQ(n, 3u);
    std::vector<uint8_t> buf(size);
    auto* info = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buf.data());
    EXPECT_NE(Gdiplus::GetImageEncoders(n, size - 1, info), Gdiplus::Ok);  // short buffer
    ASSERT_EQ(Gdiplus::GetImageEncoders(n, size, info), Gdiplus::Ok);
    std::vector<std::wstring> mimes;
    for (UINT i = 0; i < n; ++i) mimes.push_back(info[i].MimeType);
    EXPECT_EQ(mimes, (std::vector<std::wstring>{L"image/bmp", L"image/jpeg", L"image/png"}));
    // Saving picks the format by class id, so BMP and PNG must not share one.
    EXPECT_FALSE(info[0].Clsid == info[2].Clsid);
}

TEST_F(Imaging, RoundTripLoadScaleSave) {
    // tolerance is the largest difference allowed in any channel of any pixel. PNG and BMP must
    // come back exactly, alpha included; JPEG is lossy and is tried only with an opaque picture.
    struct Case {
        const wchar_t* mime;
        bool alpha;
        int tolerance;
        Format sniffed;
    } cases[] = {
        {L"image/png", true, 0, Format::Png},
        {L"image/bmp", true, 0, Format::Bmp},
        {L"image/bmp", false, 0, Format::Bmp},
        {L"image/jpeg", false, 24, Format::Jpeg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.mime) + (c.alpha ? " alpha" : ""));
        const Picture src = Gradient(37, 23, c.alpha);
        Gdiplus::Bitmap original(src);
        GUID enc = Encoder(c.mime);
        // The names carry no extension, so loading has to recognise the format from the content.
        std::wstring first = dir_.WFile("first"), second = dir_.WFile("second");
        ASSERT_EQ(original.Save(first.c_str(), &enc), Gdiplus::Ok);
        auto bytes = ReadBytes(WideToUtf8(first));
        EXPECT_EQ(SniffFormat(bytes.data(), bytes.size()), c.sniffed);

        Gdiplus::Bitmap loaded(first.c_str());
        ASSERT_EQ(loaded.GetLastStatus(), Gdiplus::Ok);
        ASSERT_EQ(loaded.GetWidth(), 37u);
        ASSERT_EQ(loaded.GetHeight(), 23u);
        int worst = 0;
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x) {
                Gdiplus::Color col;
                ASSERT_EQ(loaded.GetPixel(x, y, &col), Gdiplus::Ok);
                worst = std::max(worst, MaxChannelDiff(col.GetValue(), src.At(uint32_t(x), uint32_t(y))));
            }
        EXPECT_LE(worst, c.tolerance);

        // The thumbnail is a new object that the caller must delete, hence the unique_ptr. It is
        // saved and loaded again to show that a scaled picture can be encoded like an original.
        std::unique_ptr<Gdiplus::Image> half(loaded.GetThumbnailImage(18, 11));
        ASSERT_TRUE(half);
        ASSERT_EQ(half->Save(second.c_str(), &enc), Gdiplus::Ok);
        Gdiplus::Image again(second.c_str());
        ASSERT_EQ(again.GetLastStatus(), Gdiplus::Ok);
        EXPECT_EQ(again.GetWidth(), 18u);
        EXPECT_EQ(again.GetHeight(), 11u);
    }
}

TEST_F(Imaging, HostileFilesFailCleanly) {
    Picture good = Gradient(64, 48, false);
    std::vector<uint8_t> png, jpeg, bmp;
    ASSERT_EQ(Encode(good, Format::Png, 0, png), Result::Ok);
    // Large enough that the cut falls inside the compressed scan.
    ASSERT_EQ(Encode(Gradient(256, 192, false), Format::Jpeg, 90, jpeg), Result::Ok);
    ASSERT_EQ(Encode(good, Format::Bmp, 0, bmp), Result::Ok);
    std::vector<uint8_t> gif = SmallGif(false);

    std::vector<uint8_t> random(4096);
    // A fixed seed gives the same 4096 bytes on every run, so the expected UnknownFormat does not
    // depend on luck.
    std::mt19937 rng(7);
    for (auto& b : random) b = uint8_t(rng());

    // BMP headers lying about their size or their pixel offset.
    std::vector<uint8_t> bmpHuge = bmp;
    // Width is a little-endian field at byte 18: A0 86 01 00 reads as 0x000186A0.
    bmpHuge[18] = 0xA0; bmpHuge[19] = 0x86; bmpHuge[20] = 0x01; bmpHuge[21] = 0;  // width 100000
    std::vector<uint8_t> bmpOffset = bmp;
    // Bytes 10 to 13 hold the offset of the pixel data. They now read 0x7FFFFFFF, far past the end
    // and large enough that adding a row length in signed 32-bit arithmetic would overflow.
    bmpOffset[10] = 0xFF; bmpOffset[11] = 0xFF; bmpOffset[12] = 0xFF; bmpOffset[13] = 0x7F;
    std::vector<uint8_t> bmpShort(bmp.begin(), bmp.begin() + long(bmp.size() / 2));

    // The two PNG sizes stress different arithmetic. 100000 x 100000 is 10^10 pixels, which wraps
    // to 1410065408 in 32 bits; 60000 x 60000 is 3.6 x 10^9, which still fits, but four bytes per
    // pixel does not. The GIF cut at byte 20 lands inside the palette, which follows 13 header
    // bytes and takes 12.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        Result expected;
    } cases[] = {
        {"png claiming 100000x100000", PngHeaderClaiming(100000, 100000), Result::TooLarge},
        {"png claiming 60000x60000", PngHeaderClaiming(60000, 60000), Result::TooLarge},
        {"truncated png", std::vector<uint8_t>(png.begin(), png.begin() + long(png.size() / 2)), Result::Corrupt},
        {"truncated jpeg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 3 / 4)), Result::Corrupt},
        {"truncated gif", std::vector<uint8_t>(gif.begin(), gif.begin() + 20), Result::Corrupt},
        {"bmp 100000 wide", bmpHuge, Result::TooLarge},
        {"bmp offset past the end", bmpOffset, Result::Corrupt},
        {"truncated bmp", bmpShort, Result::Corrupt},
        {"random bytes", random, Result::UnknownFormat},
        {"zero-size file", {}, Result::Corrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.File("hostile");
        WriteBytes(path, c.bytes);
        Picture pic;
        EXPECT_EQ(LoadFile(path, pic), c.expected);
        // A failed load must leave no half-decoded picture behind, whichever stage rejected the
        // file.
        EXPECT_TRUE(pic.Empty());
        Gdiplus::Image img(Utf8ToWide(path).c_str());
        EXPECT_NE(img.GetLastStatus(), Gdiplus::Ok);
        EXPECT_EQ(img.GetLastStatus(), Gdiplus::Ok);  // read once, then cleared
        // An image that failed to load stays usable as an object: it reports zero size and yields
        // a null thumbnail.
        EXPECT_EQ(img.GetWidth(), 0u);
        std::unique_ptr<Gdiplus::Image> thumb(img.GetThumbnailImage(10, 10));
        EXPECT_FALSE(thumb);
    }
    // A file that does not exist is told apart from one that cannot be decoded.
    Gdiplus::Image missing(dir_.WFile("no-such-file").c_str());
    EXPECT_EQ(missing.GetLastStatus(), Gdiplus::FileNotFound);
}

TEST_F(Imaging, GifFirstFrameWithTransparency) {
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "plain");
        auto bytes = SmallGif(interlaced);
        Picture p;
        ASSERT_EQ(Decode(bytes.data(), bytes.size(), p), Result::Ok);
        ASSERT_EQ(p.width, 4u);
        ASSERT_EQ(p.height, 3u);
        EXPECT_EQ(p.At(0, 0), 0xFFFF0000u);
        EXPECT_EQ(p.At(1, 0), 0xFF00FF00u);
        EXPECT_EQ(p.At(2, 0), 0xFF0000FFu);
        // Only the alpha is compared, since the colour under a fully transparent pixel is left
        // open.
        EXPECT_EQ(p.At(3, 0) >> 24, 0u);  // transparent index
        // This pixel catches a wrong row order: stored row 1 is green throughout, while row 2 has
        // index 0, red, in this column. An interlaced file shown in storage order would give red
        // here.
        EXPECT_EQ(p.At(2, 1), 0xFF00FF00u);
        EXPECT_EQ(p.At(1, 2) >> 24, 0u);
        EXPECT_EQ(p.At(3, 2), 0xFFFF0000u);
    }
}

TEST_F(Imaging, PaletteBmpDecodes) {
    // 2 x 2, 8 bits, two palette entries, bottom-up rows padded to 4 bytes.
    std::vector<uint8_t> b = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 14 + 40 + 8, 0, 0, 0};
    auto put32 = [&](uint32_t v) { for (int s = 0; s < 32; s += 8) b.push_back(uint8_t(v >> s)); };
    auto put16 = [&](uint32_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
    // The 40-byte info header: 2 x 2 pixels, one plane, 8 bits, no compression, 8 bytes of pixels
    // (two rows padded to 4) and 2 palette entries. Together with the 14-byte file header and 8
    // palette bytes, the pixels start at 62, the offset given above. A positive height means the
    // bottom row comes first.
    put32(40); put32(2); put32(2); put16(1); put16(8); put32(0); put32(8); put32(0); put32(0); put32(2); put32(0);
    b.insert(b.end(), {0, 0, 255, 0, 255, 0, 0, 0});  // red, blue (B, G, R, reserved)
    b.insert(b.end(), {1, 0, 0, 0, 0, 1, 0, 0});      // bottom row: blue red; top row: red blue
    Picture p;
    ASSERT_EQ(Decode(b.data(), b.size(), p), Result::Ok);
    EXPECT_EQ(p.At(0, 0), 0xFFFF0000u);
    EXPECT_EQ(p.At(1, 0), 0xFF0000FFu);
    EXPECT_EQ(p.At(0, 1), 0xFF0000FFu);
    EXPECT_EQ(p.At(1, 1), 0xFFFF0000u);
    // An index beyond the palette is not read past it.
    b.back() = 0;
    // The file is 70 bytes long, so this is byte 67, the second pixel of the top row. Index 200
    // with a palette of two must still decode; which colour it gets is not fixed here.
    b[b.size() - 3] = 200;
    EXPECT_EQ(Decode(b.data(), b.size(), p), Result::Ok);
}

TEST_F(Imaging, ScalingKeepsColoursAndDoesNotBleedTransparency) {
    Picture p;
    ASSERT_TRUE(p.Allocate(40, 40));
    // The left half is red but fully transparent, the right half opaque blue, so any red in a
    // visible result must have leaked from pixels that cannot be seen.
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 40; ++x) p.At(x, y) = x < 20 ? 0x00FF0000u : 0xFF0000FFu;  // clear red | blue
    for (Filter f : {Filter::Nearest, Filter::Bilinear, Filter::Bicubic})
        for (uint32_t size : {7u, 13u, 90u}) {
            SCOPED_TRACE(int(f) * 1000 + int(size));
            Picture out;
            // The targets are 7 x 4, 13 x 7 and 90 x 46: two reductions and one enlargement, with
            // the aspect ratio changed slightly.
            ASSERT_EQ(Scale(p, size, size / 2 + 1, f, out), Result::Ok);
            ASSERT_EQ(out.width, size);
            for (uint32_t v : out.pixels) {
                if ((v >> 24) == 0) continue;
                // A plain average of a clear red and an opaque blue pixel would have red 127.
                // Weighting colours by alpha leaves pure blue and lowers only the alpha.
                EXPECT_LE((v >> 16) & 0xFF, 1u) << std::hex << v;  // no red from the clear half
                EXPECT_GE(v & 0xFF, 250u) << std::hex << v;
            }
            EXPECT_EQ(out.At(size - 1, 0), 0xFF0000FFu);
        }
    Picture out;
    // 70000 x 1 has few pixels, so it is the length of a side that is refused. A zero side gives
    // the same result code.
    EXPECT_EQ(Scale(p, 70000, 1, Filter::Bilinear, out), Result::TooLarge);
    EXPECT_EQ(Scale(p, 0, 10, Filter::Bilinear, out), Result::TooLarge);
}

// Resampling up and down: flat colours stay exact (also half-transparent
// ones, through the alpha weighting), ramps stay monotonic and in range.
TEST_F(Imaging, ScalingKeepsFlatColoursAndRamps) {
    // The sizes cover shrinking, enlarging, a change in height alone, and 9 x 300 to 40 x 7, which
    // enlarges one axis while shrinking the other.
    struct Size {
        uint32_t sw, sh, dw, dh;
    } sizes[] = {{200, 150, 132, 99}, {50, 40, 173, 91}, {64, 64, 64, 17}, {9, 300, 40, 7}};
    for (Filter f : {Filter::Bilinear, Filter::Bicubic})
        for (const Size& z : sizes) {
            // Packs the case into one number: 200 wide to 132 wide adds 20132 to the filter's
            // multiple of 100000.
            SCOPED_TRACE(int(f) * 100000 + z.sw * 100 + z.dw);
            // The second colour tests precision. Its red is 51 at alpha 128; weighted and rounded
            // to a byte it becomes 26, and dividing back gives 52. Exact results need finer
            // intermediate values.
            for (uint32_t colour : {0xFF4060A0u, 0x80336699u}) {
                Picture flat, out;
                ASSERT_TRUE(flat.Allocate(z.sw, z.sh));
                std::fill(flat.pixels.begin(), flat.pixels.end(), colour);
                ASSERT_EQ(Scale(flat, z.dw, z.dh, f, out), Result::Ok);
                ASSERT_EQ(out.width, z.dw);
                ASSERT_EQ(out.height, z.dh);
                ASSERT_EQ(out.pixels.size(), size_t(z.dw) * z.dh);
                for (uint32_t v : out.pixels) ASSERT_EQ(v, colour) << std::hex << v;
            }
            const Picture ramp = Gradient(z.sw, z.sh, false);  // red grows with x, green with y
            Picture out;
            ASSERT_EQ(Scale(ramp, z.dw, z.dh, f, out), Result::Ok);
            // Comparing each pixel with its left and upper neighbours catches ringing: a bicubic
            // kernel has negative weights and can overshoot, which would show as a step backwards
            // in a ramp. Blue is constant in the source, so it may move only by rounding.
            for (uint32_t y = 0; y < z.dh; ++y)
                for (uint32_t x = 0; x < z.dw; ++x) {
                    const uint32_t v = out.At(x, y);
                    ASSERT_EQ(v >> 24, 0xFFu);
                    if (x > 0) {
                        ASSERT_GE((v >> 16) & 0xFF, (out.At(x - 1, y) >> 16) & 0xFF) << x << "," << y;
                    }
                    if (y > 0) {
                        ASSERT_GE((v >> 8) & 0xFF, (out.At(x, y - 1) >> 8) & 0xFF) << x << "," << y;
                    }
                    ASSERT_NEAR(int(v & 0xFF), 128, 1);
                }
        }
}

// A JPEG can be decoded already halved (up to three times, sides rounded
// up); other formats come out whole. Either way the caller learns the full
// size once.
TEST_F(Imaging, DecodingReducedHalvesJpegsOnly) {
    // Odd sides make the rounding visible: 803 x 601 halves to 402 x 301, then 201 x 151, then 101
    // x 76. Asking for 5 halvings gives the same as 3.
    const Picture src = Gradient(803, 601, false);
    std::vector<uint8_t> jpeg, png;
    ASSERT_EQ(Encode(src, Format::Jpeg, 92, jpeg), Result::Ok);
    ASSERT_EQ(Encode(src, Format::Png, 0, png), Result::Ok);
    Picture full;
    ASSERT_EQ(Decode(jpeg.data(), jpeg.size(), full), Result::Ok);
    struct Case {
        const std::vector<uint8_t>* bytes;
        unsigned ask;
        uint32_t w, h;
    } cases[] = {
        {&jpeg, 0, 803, 601}, {&jpeg, 1, 402, 301}, {&jpeg, 2, 201, 151}, {&jpeg, 5, 101, 76}, {&png, 2, 803, 601},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ask) + (c.bytes == &png ? " png" : " jpeg"));
        int calls = 0;
        uint32_t seenW = 0, seenH = 0;
        Picture out;
        // The callback is told the full size and answers with the number of halvings it wants, so
        // a caller can choose after seeing how large the picture is.
        ASSERT_EQ(DecodeReduced(c.bytes->data(), c.bytes->size(),
                                [&](uint32_t w, uint32_t h) {
                                    ++calls;
                                    seenW = w;
                                    seenH = h;
                                    return c.ask;
                                },
                                out),
                  Result::Ok);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(seenW, 803u);
        EXPECT_EQ(seenH, 601u);
        ASSERT_EQ(out.width, c.w);
        ASSERT_EQ(out.height, c.h);
        // Each pixel is about the average of the block it stands for.
        const uint32_t step = (803 + c.w - 1) / c.w;
        int worst = 0;
        // Stopping before the last column and row leaves out blocks that the picture's edge may
        // cut short. At 101 wide a block is 8 pixels, and the centre of column 100 would be 804,
        // beyond the 803 available.
        for (uint32_t y = 0; y + 1 < c.h; y += 7)
            for (uint32_t x = 0; x + 1 < c.w; x += 7) {
                uint32_t mid = full.At(x * step + step / 2, y * step + step / 2);
                worst = std::max(worst, MaxChannelDiff(out.At(x, y), mid));
            }
        EXPECT_LE(worst, 12);
    }
    Picture out;
    const uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0x00, 0x01};
    // Corrupt rather than UnknownFormat shows that these bytes were taken for a known format and
    // failed while decoding.
    EXPECT_EQ(DecodeReduced(junk, sizeof junk, [](uint32_t, uint32_t) { return 1u; }, out), Result::Corrupt);
    EXPECT_TRUE(out.Empty());
}

TEST_F(Imaging, GraphicsDrawsWithAlpha) {
    HDC screen = CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr);
    ASSERT_NE(screen, nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 8, 8);
    ASSERT_NE(bmp, nullptr);
    // The previous bitmap is kept so that it can be selected again later; that is what frees bmp
    // for deletion.
    HGDIOBJ old = SelectObject(mem, bmp);
    ASSERT_NE(old, nullptr);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) SetPixel(mem, x, y, RGB(255, 255, 255));

    Gdiplus::Bitmap red(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) red.SetPixel(x, y, Gdiplus::Color(128, 255, 0, 0));
    {
        // The block ends the Graphics object before GetPixel reads the bitmap, so its drawing is
        // finished by then.
        Gdiplus::Graphics g(mem);
        EXPECT_EQ(g.DrawImage(&red, 2, 2), Gdiplus::Ok);
        // The 2 x 2 part at (1, 1) of the picture, stretched to 4 x 4 at (-2, -2): clipped.
        EXPECT_EQ(g.DrawImage(&red, Gdiplus::Rect(-2, -2, 4, 4), 1, 1, 2, 2, Gdiplus::UnitPixel), Gdiplus::Ok);
    }
    // Alpha 128 over white leaves green and blue at 255 x 127 / 255 = 127. The first picture
    // covers (2, 2) to (5, 5), so (3, 3) is tinted and (6, 6) is not; of the second only (0, 0) to
    // (1, 1) is visible.
    EXPECT_EQ(GetPixel(mem, 3, 3), RGB(255, 127, 127));  // half red over white
    EXPECT_EQ(GetPixel(mem, 0, 0), RGB(255, 127, 127));
    EXPECT_EQ(GetPixel(mem, 7, 7), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(mem, 6, 6), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(mem, 99, 0), CLR_INVALID);

    // Onto a transparent picture the alpha is kept.
    Gdiplus::Bitmap canvas(4, 4);
    Gdiplus::Graphics gc(&canvas);
    ASSERT_EQ(gc.DrawImage(&red, 0, 0), Gdiplus::Ok);
    Gdiplus::Color c;
    canvas.GetPixel(1, 1, &c);
    // Drawn onto nothing, half red must stay full red at alpha 128, neither darkened nor made
    // opaque.
    EXPECT_EQ(c.GetValue(), 0x80FF0000u);

    // The GDI bitmap back as a picture: opaque, whatever its alpha bytes.
    Gdiplus::Bitmap fromGdi(bmp, nullptr);
    ASSERT_EQ(fromGdi.GetLastStatus(), Gdiplus::Ok);
    fromGdi.GetPixel(3, 3, &c);
    EXPECT_EQ(c.GetValue(), 0xFFFF7F7Fu);

    // A bitmap selected into a context is not deleted; a stale handle fails.
    EXPECT_FALSE(DeleteObject(bmp));
    SelectObject(mem, old);
    EXPECT_TRUE(DeleteObject(bmp));
    EXPECT_FALSE(DeleteObject(bmp));
    EXPECT_EQ(SelectObject(mem, bmp), nullptr);
    EXPECT_FALSE(BitBlt(mem, 0, 0, 1, 1, mem, 0, 0, SRCCOPY));
    EXPECT_TRUE(DeleteDC(mem));
    EXPECT_TRUE(DeleteDC(screen));
    // A deleted context behaves like a stale bitmap handle: the call reports failure.
    EXPECT_EQ(GetPixel(mem, 0, 0), CLR_INVALID);
}

TEST_F(Imaging, BlitsCopyStretchAndBlend) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = 4;
    // Row 0 in memory is therefore the lowest row on screen, and px[0] is read back as (0, 1).
    bi.bmiHeader.biHeight = 2;  // bottom-up
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    auto* px = static_cast<uint32_t*>(bits);
    // Premultiplied means the colour is already scaled by alpha: full red at alpha 0x80 is stored
    // as red 0x80.
    px[0] = 0x80800000u;  // bottom-left in memory: premultiplied half red
    for (int i = 1; i < 8; ++i) px[i] = 0xFF00FF00u;

    HDC src = CreateCompatibleDC(nullptr);
    HDC dst = CreateCompatibleDC(nullptr);
    SelectObject(src, dib);
    HBITMAP target = CreateCompatibleBitmap(dst, 8, 4);
    SelectObject(dst, target);
    EXPECT_EQ(GetPixel(src, 0, 1), RGB(128, 0, 0));  // bottom row of a bottom-up DIB

    // Source column 0 falls at x = -1 and is dropped, so (0, 1) receives source column 1, which is
    // green. Had the copy been shifted instead of clipped, the red pixel would appear there.
    EXPECT_TRUE(BitBlt(dst, -1, 0, 4, 2, src, 0, 0, SRCCOPY));  // clipped at the left edge
    EXPECT_EQ(GetPixel(dst, 0, 1), RGB(0, 255, 0));
    // One source pixel fills two rows of eight. SRCCOPY does not blend, so the stored red 128
    // arrives unchanged.
    EXPECT_TRUE(StretchBlt(dst, 0, 2, 8, 2, src, 0, 1, 1, 1, SRCCOPY));
    for (int x = 0; x < 8; ++x) EXPECT_EQ(GetPixel(dst, x, 3), RGB(128, 0, 0));

    for (int x = 0; x < 8; ++x) SetPixel(dst, x, 0, RGB(0, 0, 255));
    BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    EXPECT_TRUE(AlphaBlend(dst, 0, 0, 1, 1, src, 0, 1, 1, 1, bf));
    // The premultiplied red is added as it is, and blue keeps 255 x 127 / 255 = 127. Multiplying
    // red by alpha a second time would give 64.
    EXPECT_EQ(GetPixel(dst, 0, 0), RGB(128, 0, 127));  // red + blue * (1 - 0.5)
    // Columns 3 and 4 are asked of a bitmap 4 wide. A source rectangle that sticks out makes the
    // call fail, whereas a destination is clipped.
    EXPECT_FALSE(AlphaBlend(dst, 0, 0, 1, 1, src, 3, 1, 2, 1, bf));  // source outside its bitmap

    BITMAP info{};
    ASSERT_EQ(GetObjectW(dib, sizeof info, &info), int(sizeof info));
    EXPECT_EQ(info.bmWidth, 4);
    EXPECT_EQ(info.bmBitsPixel, 32);
    EXPECT_EQ(info.bmBits, bits);
    // The contexts go first: their bitmaps are still selected, and a selected bitmap cannot be
    // deleted.
    DeleteDC(src);
    DeleteDC(dst);
    EXPECT_TRUE(DeleteObject(dib));
    EXPECT_TRUE(DeleteObject(target));
}

TEST_F(Imaging, RegionsCombineAndBelongToTheirWindow) {
    HRGN rect = CreateRectRgn(0, 0, 100, 50);
    HRGN ellipse = CreateEllipticRgn(0, 0, 100, 50);
    RECT box{};
    EXPECT_EQ(GetRgnBox(rect, &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 100);
    EXPECT_EQ(GetRgnBox(ellipse, &box), COMPLEXREGION);
    EXPECT_TRUE(PtInRegion(ellipse, 50, 25));
    EXPECT_FALSE(PtInRegion(ellipse, 1, 1));  // corner lies outside the ellipse
    EXPECT_FALSE(PtInRegion(rect, 100, 10));  // right edge excluded

    // CombineRgn writes into a region that must already exist, so an empty one is made to receive
    // the result.
    HRGN corners = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(corners, rect, ellipse, RGN_DIFF), COMPLEXREGION);
    EXPECT_TRUE(PtInRegion(corners, 1, 1));
    EXPECT_FALSE(PtInRegion(corners, 50, 25));
    // The destination is also a source here. Adding the ellipse back to the corners must fill the
    // rectangle without gaps and be reported as one simple rectangle again.
    EXPECT_EQ(CombineRgn(corners, corners, ellipse, RGN_OR), SIMPLEREGION);
    EXPECT_TRUE(EqualRgn(corners, rect));
    EXPECT_EQ(OffsetRgn(corners, 10, 5), SIMPLEREGION);
    // After the shift the region spans 10 to 110 and 5 to 55 with the far edges excluded, so (109,
    // 54) is the last point inside.
    EXPECT_TRUE(PtInRegion(corners, 109, 54));

    // Corner ellipses of 20 x 20 cut at most 10 pixels from each side, so (0, 0) is lost while
    // (30, 0) and (0, 20) lie on the straight edges.
    HRGN round = CreateRoundRectRgn(0, 0, 60, 40, 20, 20);
    EXPECT_FALSE(PtInRegion(round, 0, 0));
    EXPECT_TRUE(PtInRegion(round, 30, 0));
    EXPECT_TRUE(PtInRegion(round, 0, 20));

    HWND wnd = Win32Model::CreateForeignWindow({});
    // A refused call leaves the region with the caller, which is why round can be passed again on
    // the next line.
    EXPECT_FALSE(SetWindowRgn(reinterpret_cast<HWND>(uintptr_t(0x5150)), round, TRUE));  // no such window
    EXPECT_TRUE(SetWindowRgn(wnd, round, TRUE));
    EXPECT_FALSE(DeleteObject(round));  // the window owns it now
    // GetWindowRgn fills a region supplied by the caller, so copy stays ours while the window
    // keeps its own.
    HRGN copy = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetWindowRgn(wnd, copy), COMPLEXREGION);
    EXPECT_TRUE(PtInRegion(copy, 30, 0));
    EXPECT_FALSE(PtInRegion(copy, 0, 0));
    WindowPictureState st;
    ASSERT_TRUE(GetWindowPictureState(wnd, &st));
    EXPECT_TRUE(st.hasRegion);
    EXPECT_EQ(st.regionBox.right, 60);
    // A null region takes the shape away, after which there is none to fetch and the query returns
    // RGN_ERROR.
    EXPECT_TRUE(SetWindowRgn(wnd, nullptr, TRUE));
    EXPECT_EQ(GetWindowRgn(wnd, copy), RGN_ERROR);
    // What a window had dies with it.
    HRGN again = CreateRectRgn(0, 0, 5, 5);
    EXPECT_TRUE(SetWindowRgn(wnd, again, TRUE));
    EXPECT_TRUE(Win32Model::DestroyForeignWindow(wnd));
    EXPECT_FALSE(GetWindowPictureState(wnd, &st));
    EXPECT_EQ(GetWindowRgn(wnd, copy), RGN_ERROR);
    // round and again are not in this list because they were handed over to the window.
    for (HRGN r : {rect, ellipse, corners, copy}) EXPECT_TRUE(DeleteObject(r));
    // An oversized side yields a null handle instead of a region.
    EXPECT_EQ(CreateRectRgn(0, 0, 10, 100000), nullptr);
}

TEST_F(Imaging, LayeredWindowRecordsAttributesAndPixels) {
    Win32Model::ForeignWindow spec;
    HWND plain = Win32Model::CreateForeignWindow(spec);
    // The same spec is used twice, so the layered style is the only difference between the two
    // windows.
    spec.exStyle = WS_EX_LAYERED;
    HWND wnd = Win32Model::CreateForeignWindow(spec);
    EXPECT_FALSE(SetLayeredWindowAttributes(nullptr, 0, 10, LWA_ALPHA));
    EXPECT_FALSE(SetLayeredWindowAttributes(plain, 0, 10, LWA_ALPHA));  // not a layered window
    // The colour key is recorded even though the flags select only the alpha.
    EXPECT_TRUE(SetLayeredWindowAttributes(wnd, RGB(1, 2, 3), 150, LWA_ALPHA));
    COLORREF key = 0;
    BYTE alpha = 0;
    DWORD flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(wnd, &key, &alpha, &flags));
    EXPECT_EQ(key, RGB(1, 2, 3));
    EXPECT_EQ(alpha, 150);
    EXPECT_EQ(flags, DWORD(LWA_ALPHA));

    HDC mem = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(mem, 10, 6);
    SelectObject(mem, bmp);
    SetPixel(mem, 3, 2, RGB(9, 8, 7));
    POINT at{40, 30}, from{2, 1};
    SIZE size{5, 4};
    BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    // Reading 5 x 4 pixels from (2, 1) ends at (7, 5), inside the 10 x 6 bitmap.
    EXPECT_TRUE(UpdateLayeredWindow(wnd, nullptr, &at, &size, mem, &from, 0, &bf, ULW_ALPHA));
    SIZE tooBig{10, 6};
    // From (2, 1) a width of 10 would reach column 12. The refused update must change nothing: the
    // state read below still has the 5 x 4 picture.
    EXPECT_FALSE(UpdateLayeredWindow(wnd, nullptr, &at, &tooBig, mem, &from, 0, &bf, ULW_ALPHA));
    WindowPictureState st;
    ASSERT_TRUE(GetWindowPictureState(wnd, &st));
    EXPECT_TRUE(st.hasPixels);
    EXPECT_EQ(st.position.x, 40);
    EXPECT_EQ(st.pixels.width, 5u);
    EXPECT_EQ(st.pixels.height, 4u);
    // The pixel set at (3, 2) lies at (1, 1) counted from the source origin (2, 1). COLORREF keeps
    // red in its low byte, whereas pictures keep it in bits 16 to 23, so RGB(9, 8, 7) reads as
    // 090807; its alpha byte is 0.
    EXPECT_EQ(st.pixels.At(1, 1), 0x00090807u);
    EXPECT_EQ(st.updateFlags, DWORD(ULW_ALPHA));
    EXPECT_EQ(st.blend.AlphaFormat, AC_SRC_ALPHA);
    EXPECT_FALSE(UpdateLayeredWindow(plain, nullptr, &at, &size, mem, &from, 0, &bf, ULW_ALPHA));
    Win32Model::DestroyForeignWindow(wnd);
    Win32Model::DestroyForeignWindow(plain);
    EXPECT_FALSE(GetWindowPictureState(wnd, &st));
    DeleteDC(mem);
    DeleteObject(bmp);
}

TEST_F(Imaging, NothingLoadsWithoutStartUp) {
    std::string path = dir_.File("p.png");
    ASSERT_EQ(SaveFile(Gradient(4, 4, false), Format::Png, 0, path), Result::Ok);
    Gdiplus::GdiplusStartupInput in;
    ULONG_PTR second = 0;
    // A second start-up gives a second token, and loading works as long as one token is still
    // active.
    ASSERT_EQ(Gdiplus::GdiplusStartup(&second, &in, nullptr), Gdiplus::Ok);
    EXPECT_NE(second, token_);
    Gdiplus::GdiplusShutdown(token_);
    // If this repeat were counted, it would use up the second start-up and the load on the next
    // line would fail.
    Gdiplus::GdiplusShutdown(token_);  // a token counts once
    EXPECT_EQ(Gdiplus::Image(Utf8ToWide(path).c_str()).GetLastStatus(), Gdiplus::Ok);
    Gdiplus::GdiplusShutdown(second);
    EXPECT_EQ(Gdiplus::Image(Utf8ToWide(path).c_str()).GetLastStatus(), Gdiplus::GdiplusNotInitialized);
    // The shared token must be valid again for the remaining tests and for the suite's tear-down.
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &in, nullptr), Gdiplus::Ok);
    EXPECT_EQ(Gdiplus::Image(Utf8ToWide(path).c_str()).GetLastStatus(), Gdiplus::Ok);
}

TEST_F(Imaging, SaveReplacesOnlyWhenComplete) {
    std::string path = dir_.File("keep.png");
    WriteBytes(path, {1, 2, 3});
    Picture empty;
    // An empty picture cannot be encoded, and the old content must survive the attempt.
    EXPECT_NE(SaveFile(empty, Format::Png, 0, path), Result::Ok);
    EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(SaveFile(Gradient(3, 3, false), Format::Png, 0, dir_.File("no/such/dir.png")), Result::WriteFailed);
    ASSERT_EQ(SaveFile(Gradient(3, 3, false), Format::Png, 0, path), Result::Ok);
    auto bytes = ReadBytes(path);
    EXPECT_EQ(SniffFormat(bytes.data(), bytes.size()), Format::Png);
    // One entry in the directory means that the saves, failed or not, left no temporary file and
    // that the missing folder was not created.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator()), 1);
}

TEST(ImagingText, WidePathsBecomeUtf8) {
    std::wstring w = L"photo_\u00e9\u4e2d\U0001F600.png";
    EXPECT_EQ(WideToUtf8(w), "photo_\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80.png");
    EXPECT_EQ(Utf8ToWide(WideToUtf8(w)), w);
    // The pair combines to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, one character of four UTF-8
    // bytes. Converting the halves separately would give two invalid sequences of three bytes.
    std::wstring pair = {wchar_t(0xD83D), wchar_t(0xDE00)};  // a UTF-16 surrogate pair
    EXPECT_EQ(WideToUtf8(pair), "\xf0\x9f\x98\x80");
    // An invalid byte becomes a single U+FFFD and the text after it is kept. The literal is split
    // because "\xffa" would be read as one longer hex escape.
    EXPECT_EQ(Utf8ToWide("\xff" "a"), (std::wstring{wchar_t(0xFFFD), L'a'}));
}
