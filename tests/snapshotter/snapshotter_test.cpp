// Thumbnails, grey copies, the PNG image wrapper, window transparency and
// the library's names. Fixture pictures are written at test time.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "MakeThumbnail.h"
#include "PngImage2.h"
#include "SnapUtil.h"
#include "TransParent.h"
#include "imaging.h"
#include "win32_model.h"
#include "window_pictures.h"

namespace fs = std::filesystem;
using vantro_imaging::Format;
using vantro_imaging::Picture;
using vantro_imaging::Result;

namespace {

// Picture files are written into a fresh temporary directory, passed through the thumbnail,
// grey-copy and PNG-wrapper code, and then decoded again or read back as pixels. The fixture gives
// each of its tests its own directory and thumbnail maker, and free helpers build, save and load
// the pictures. The transparency tests instead work on static binding state that outlives a test,
// so they begin by releasing it. A replacement dlopen records library names for one of them, and
// the last test needs neither files nor bindings.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "snapshotter_test_XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        // mkdtemp writes the final name into the buffer, which is why the template is copied into
        // a mutable, null-terminated vector.
        path_ = ::mkdtemp(buf.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing, which matters inside
        // a destructor.
        fs::remove_all(path_, ec);
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    std::wstring WFile(const std::string& name) const { return vantro_imaging::Utf8ToWide(File(name)); }

private:
    fs::path path_;
};

// A file that can't be opened gives an empty vector, because the stream iterator is then at its
// end at once.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Picture Solid(uint32_t w, uint32_t h, uint32_t argb) {
    Picture p;
    // ASSERT_TRUE needs a function returning void, so a failed allocation is only recorded here
    // and the picture is still returned.
    EXPECT_TRUE(p.Allocate(w, h));
    for (auto& v : p.pixels) v = argb;
    return p;
}

// A failed ASSERT leaves only this helper; the calling test carries on with its next statement.
void WritePicture(const std::string& path, const Picture& p, Format f) {
    ASSERT_EQ(vantro_imaging::SaveFile(p, f, 90, path), Result::Ok);
}

// The format is judged from the file's bytes, so a BMP stored under a .png or .GIF name is
// recognised as BMP.
Picture Load(const std::string& path, Format expected) {
    auto bytes = ReadBytes(path);
    EXPECT_EQ(vantro_imaging::SniffFormat(bytes.data(), bytes.size()), expected) << path;
    Picture p;
    EXPECT_EQ(vantro_imaging::Decode(bytes.data(), bytes.size(), p), Result::Ok) << path;
    return p;
}

class Snapshotter : public ::testing::Test {
protected:
    SELF_TOOLKIT::CAutoPtr<CMakeThumbnail> thumbs_{new CMakeThumbnail};  // starts the imaging layer
    TempDir dir_;
};

}  // namespace

TEST(ThumbnailSize, FitsWithinTheModesLimitKeepingProportions) {
    struct Case {
        unsigned w, h;
        int mode;
        unsigned ew, eh;
    } cases[] = {
        {250, 200, 1, 100, 80},   {200, 250, 1, 80, 100},   {100, 100, 1, 100, 100}, {101, 100, 1, 100, 99},
        {60, 30, 1, 60, 30},      {3000, 1000, 2, 2000, 666}, {1000, 3000, 2, 666, 2000}, {2000, 2000, 2, 2000, 2000},
        {5000, 5000, 2, 2000, 2000}, {4000, 3, 1, 100, 1},   {300, 300, 0, 300, 300},  {300, 300, 7, 300, 300},
    };
    for (const Case& c : cases) {
        unsigned w = 0, h = 0;
        // Mode 1 limits the longer side to 100 and mode 2 to 2000; modes 0 and 7 leave the size
        // alone. Smaller pictures are never enlarged. The other side is cut to a whole number:
        // 3000x1000 in mode 2 gives 1000 * 2000 / 3000 = 666.67, so 666. It never drops below 1:
        // 4000x3 would give 0.075 and yields 1.
        CMakeThumbnail::ThumbnailSize(c.w, c.h, c.mode, w, h);
        EXPECT_EQ(w, c.ew) << c.w << "x" << c.h << " mode " << c.mode;
        EXPECT_EQ(h, c.eh) << c.w << "x" << c.h << " mode " << c.mode;
    }
}

TEST_F(Snapshotter, ThumbnailFilesByMode) {
    WritePicture(dir_.File("wide.png"), Solid(250, 200, 0xFF336699), Format::Png);
    WritePicture(dir_.File("big.jpg"), Solid(3000, 750, 0xFF808080), Format::Jpeg);
    WritePicture(dir_.File("small.bmp"), Solid(30, 20, 0xFF102030), Format::Bmp);

    struct Case {
        const char* src;
        const char* dst;
        int mode;
        Format format;
        uint32_t w, h;
    } cases[] = {
        {"wide.png", "wide_TN.png", 1, Format::Bmp, 100, 80},    // mode 1: BMP whatever the name
        {"big.jpg", "big_1.jpg", 2, Format::Jpeg, 2000, 500},    // mode 2: by the target's extension
        {"big.jpg", "big_1.JPEG", 2, Format::Jpeg, 2000, 500},
        {"wide.png", "wide_1.png", 2, Format::Png, 250, 200},    // within the limit: same size
        {"small.bmp", "small_copy", 0, Format::Bmp, 30, 20},
    };
    // The .jpg and .JPEG targets must both come out as JPEG, so the extension is matched without
    // regard to case. The 3000x750 source shrinks by two thirds to 2000x500.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dst);
        ASSERT_TRUE(thumbs_->MakeThumbnail(dir_.WFile(c.src), dir_.WFile(c.dst), c.mode));
        Picture p = Load(dir_.File(c.dst), c.format);
        EXPECT_EQ(p.width, c.w);
        EXPECT_EQ(p.height, c.h);
    }
    Picture t = Load(dir_.File("wide_TN.png"), Format::Bmp);
    // Scaling a single-colour picture must not shift its colour, and the opaque alpha must come
    // back from the BMP.
    EXPECT_EQ(t.At(50, 40), 0xFF336699u);
}

TEST_F(Snapshotter, GifIsCopiedUnchangedOnlyWithLowerCaseName) {
    // Only the signature looks like a GIF and the rest is filler, so an identical target shows
    // that the bytes were copied without being decoded.
    const std::vector<uint8_t> notReallyAGif = {'G', 'I', 'F', '8', '9', 'a', 1, 2, 3};
    WriteBytes(dir_.File("anim.gif"), notReallyAGif);
    // The target exists beforehand, so the copy has to overwrite it rather than refuse.
    WriteBytes(dir_.File("thumb.png"), {9, 9});
    EXPECT_TRUE(thumbs_->MakeThumbnail(dir_.WFile("anim.gif"), dir_.WFile("thumb.png"), 1));
    EXPECT_EQ(ReadBytes(dir_.File("thumb.png")), notReallyAGif);  // replaced, byte for byte
    EXPECT_FALSE(thumbs_->MakeThumbnail(dir_.WFile("missing.gif"), dir_.WFile("x.png"), 1));

    // The test is case-sensitive: photo.GIF is converted like any picture.
    WritePicture(dir_.File("photo.GIF"), Solid(300, 150, 0xFF00FF00), Format::Png);
    ASSERT_TRUE(thumbs_->MakeThumbnail(dir_.WFile("photo.GIF"), dir_.WFile("photo_TN.GIF"), 1));
    Picture p = Load(dir_.File("photo_TN.GIF"), Format::Bmp);
    EXPECT_EQ(p.width, 100u);
    EXPECT_EQ(p.height, 50u);
}

TEST_F(Snapshotter, ThumbnailFailsWhenSourceOrTargetFails) {
    // The eight signature bytes are right but the data stops two bytes later, so the failure comes
    // from decoding and not from recognising the format.
    WriteBytes(dir_.File("broken.png"), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0});
    WritePicture(dir_.File("ok.png"), Solid(120, 120, 0xFFFFFFFF), Format::Png);
    EXPECT_FALSE(thumbs_->MakeThumbnail(dir_.WFile("absent.png"), dir_.WFile("a.bmp"), 1));
    EXPECT_FALSE(thumbs_->MakeThumbnail(dir_.WFile("broken.png"), dir_.WFile("b.bmp"), 1));
    EXPECT_FALSE(thumbs_->MakeThumbnail(dir_.WFile("ok.png"), dir_.WFile("no/dir/c.bmp"), 1));
    EXPECT_FALSE(thumbs_->MakeThumbnail(L"", dir_.WFile("d.bmp"), 1));
    // A source that can't be read or decoded must leave no target file behind.
    EXPECT_FALSE(fs::exists(dir_.File("a.bmp")));
    EXPECT_FALSE(fs::exists(dir_.File("b.bmp")));
}

TEST_F(Snapshotter, GreyCopyKeepsAlpha) {
    Picture p = Solid(3, 1, 0xFFFF0000u);  // opaque red
    // Its weighted grey would be about 46 in each channel, so getting 0x123456 back shows that
    // pixels with zero alpha skip the conversion.
    p.At(1, 0) = 0x00123456u;              // fully transparent: unchanged
    p.At(2, 0) = 0x8000FF00u;              // half transparent green
    WritePicture(dir_.File("colour.png"), p, Format::Png);
    ASSERT_TRUE(thumbs_->CreateGrayPngFromColorImage(dir_.WFile("colour.png"), dir_.WFile("grey.png")));
    Picture g = Load(dir_.File("grey.png"), Format::Png);
    ASSERT_EQ(g.width, 3u);
    // Red weighs 0.299, and 0.299 * 255 = 76.2 gives 76, or 0x4C. Green weighs 0.587, and 149.7
    // gives 150, or 0x96. Each pixel keeps its own alpha byte.
    EXPECT_EQ(g.At(0, 0), 0xFF4C4C4Cu);  // 76
    EXPECT_EQ(g.At(1, 0), 0x00123456u);
    EXPECT_EQ(g.At(2, 0), 0x80969696u);  // 150

    EXPECT_FALSE(thumbs_->CreateGrayPngFromColorImage(L"", dir_.WFile("x.png")));
    EXPECT_FALSE(thumbs_->CreateGrayPngFromColorImage(dir_.WFile("colour.png"), L""));
    EXPECT_FALSE(thumbs_->CreateGrayPngFromColorImage(dir_.WFile("absent.png"), dir_.WFile("x.png")));
    EXPECT_FALSE(thumbs_->CreateGrayPngFromColorImage(dir_.WFile("colour.png"), dir_.WFile("no/dir/x.png")));
}

TEST_F(Snapshotter, AshValueAndEncoders) {
    struct Case {
        int r, g, b, ash;
    } cases[] = {{255, 0, 0, 76}, {0, 255, 0, 150}, {0, 0, 255, 29}, {255, 255, 255, 255}, {0, 0, 0, 0}, {1, 1, 1, 1}};
    // Green's 149.7 becoming 150 shows that the result is rounded, not cut off. The weights add up
    // to one, so white stays 255 and grey input stays as it is.
    for (auto c : cases) EXPECT_EQ(thumbs_->CaculateAshValue(c.r, c.g, c.b), c.ash);

    GUID png{}, bmp{}, none{};
    // Success is any value from 0 up and failure is -1, so a result of 0 must not be read as
    // false. GetImageCLSID answers 1 or 0 instead and accepts a null name.
    EXPECT_GE(thumbs_->GetEncoderClsid(L"image/png", &png), 0);
    EXPECT_GE(thumbs_->GetEncoderClsid(L"image/bmp", &bmp), 0);
    EXPECT_FALSE(png == bmp);
    EXPECT_EQ(thumbs_->GetEncoderClsid(L"image/gif", &none), -1);
    // MIME names are compared case-sensitively.
    EXPECT_EQ(thumbs_->GetEncoderClsid(L"IMAGE/PNG", &none), -1);
    EXPECT_EQ(thumbs_->GetImageCLSID(L"image/jpeg", &none), 1);
    EXPECT_EQ(thumbs_->GetImageCLSID(L"image/tiff", &none), 0);
    EXPECT_EQ(thumbs_->GetImageCLSID(nullptr, &none), 0);
}

TEST_F(Snapshotter, PngImageLoadsDrawsAndShares) {
    Picture dot = Solid(4, 2, 0x80FF0000u);
    // The only opaque pixel sits in the bottom-right corner, so the drawing checks below can tell
    // a wrong offset from a right one.
    dot.At(3, 1) = 0xFF0000FFu;
    WritePicture(dir_.File("dot.png"), dot, Format::Png);
    const HINSTANCE instance = nullptr;

    SELF_TOOLKIT::CAutoPtr<CPngImage2> img(new CPngImage2);
    EXPECT_TRUE(img->IsNull());
    EXPECT_FALSE(img->DrawImage(nullptr, 0, 0));
    EXPECT_FALSE(img->LoadImageW(dir_.WFile("dot.png").c_str()));  // path alone never loads
    EXPECT_TRUE(img->IsNull());
    ASSERT_TRUE(img->LoadImageW(instance, dir_.WFile("dot.png").c_str()));
    // A second load is refused while a picture is held, even for the same file.
    EXPECT_FALSE(img->LoadImageW(instance, dir_.WFile("dot.png").c_str()));  // already holds one
    EXPECT_FALSE(img->IsNull());
    EXPECT_EQ(img->GetWidth(), 4u);
    EXPECT_EQ(img->GetHeight(), 2u);

    HDC mem = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(mem, 10, 10);
    HGDIOBJ old = SelectObject(mem, bmp);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) SetPixel(mem, x, y, RGB(255, 255, 255));
    EXPECT_TRUE(img->DrawImage(mem, 1, 1));
    // Half-transparent red over white: red stays 255, while green and blue become 255 * (255 -
    // 128) / 255 = 127.
    EXPECT_EQ(GetPixel(mem, 1, 1), RGB(255, 127, 127));   // alpha blended
    // Source pixel (3, 1) drawn at offset (1, 1) lands on (4, 2).
    EXPECT_EQ(GetPixel(mem, 4, 2), RGB(0, 0, 255));       // opaque pixel of the picture
    EXPECT_TRUE(img->DrawImage(mem, 6, 6, 1, 1, 3, 1));   // the one blue pixel, unscaled
    EXPECT_EQ(GetPixel(mem, 6, 6), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(mem, 7, 6), RGB(255, 255, 255));
    // The arguments are target position, target size, source position and source size. One source
    // pixel fills x 0 to 7 and y 8 to 9, so (7, 9) is the far corner.
    EXPECT_TRUE(img->DrawImage(mem, 0, 8, 8, 2, 3, 1, 1, 1));  // stretched
    EXPECT_EQ(GetPixel(mem, 7, 9), RGB(0, 0, 255));

    // A copy shares the picture; it stays usable after the original is gone.
    CPngImage2* copy = new CPngImage2(*img);
    SELF_TOOLKIT::CAutoPtr<CPngImage2> held(copy);
    img = nullptr;
    EXPECT_EQ(held->GetWidth(), 4u);
    EXPECT_TRUE(held->DrawImage(mem, 0, 0));
    // DestroyImage empties the wrapper but leaves the object usable: it then answers as null with
    // width 0.
    EXPECT_TRUE(held->DestroyImage());
    EXPECT_TRUE(held->IsNull());
    EXPECT_EQ(held->GetWidth(), 0u);

    // A file that is no picture: loaded as an error, reported once by IsNull.
    WriteBytes(dir_.File("junk.png"), {1, 2, 3, 4});
    CPngImage2 junk;
    // Loading returns true even for undecodable bytes, so the return value alone doesn't prove
    // there is a picture; IsNull has to be asked.
    EXPECT_TRUE(junk.LoadImageW(instance, dir_.WFile("junk.png").c_str()));
    EXPECT_TRUE(junk.IsNull());
    EXPECT_EQ(junk.GetWidth(), 0u);
    // Unlike the empty wrapper above, which returns false, drawing after a failed decode reports
    // success.
    EXPECT_TRUE(junk.DrawImage(mem, 0, 0));  // draws nothing
    EXPECT_EQ(GetPixel(mem, 9, 0), RGB(255, 255, 255));

    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
}

namespace {
// Every library the process asks the loader for, by the name it gave.
std::mutex g_dlopenLock;
// Guarded by g_dlopenLock. It keeps growing over the process's life, so a test that counts entries
// clears it first.
std::vector<std::string> g_dlopened;
}  // namespace

// A definition in the executable is found before the C library's, so calls that the dynamic linker
// resolves by name arrive here. RTLD_NEXT then finds the real function to pass them on to.
extern "C" void* dlopen(const char* file, int mode) noexcept {
    using Real = void* (*)(const char*, int);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "dlopen"));
    // A null name asks for the main program's handle and loads nothing, so it isn't recorded.
    if (file) {
        // The lock ends with this block, before the real call: a library's initialisers may call
        // dlopen themselves, and the mutex isn't recursive.
        std::lock_guard<std::mutex> g(g_dlopenLock);
        g_dlopened.push_back(file);
    }
    return real(file, mode);
}

TEST(TransParent, ModuleIsLoadedByAbsolutePath) {
    // An earlier test may have left the module bound, in which case LoadUser32DLL would return 0
    // and load nothing.
    CTransParent::FreeUser32DLL();
    {
        // The scope must close before LoadUser32DLL, whose dlopen call takes the same mutex.
        std::lock_guard<std::mutex> g(g_dlopenLock);
        g_dlopened.clear();
    }
    EXPECT_EQ(CTransParent::LoadUser32DLL(), 1);
    std::lock_guard<std::mutex> g(g_dlopenLock);
    ASSERT_EQ(g_dlopened.size(), 1u);
    EXPECT_EQ(g_dlopened[0].front(), '/') << g_dlopened[0];
    EXPECT_NE(g_dlopened[0].find("/libvantro_imaging.so"), std::string::npos);
}

TEST(TransParent, BindingAnswersAsDesigned) {
    // The binding is static and shared by the whole process, so the test sets its own starting
    // point and doesn't rely on test order.
    CTransParent::FreeUser32DLL();
    EXPECT_FALSE(CTransParent::initialized);
    EXPECT_EQ(CTransParent::LoadUser32DLL(), 1);
    EXPECT_EQ(CTransParent::LoadUser32DLL(), 0);
    EXPECT_TRUE(CTransParent::initialized);
    EXPECT_NE(CTransParent::m_pFunc, nullptr);
    EXPECT_NE(CTransParent::m_hInstance, nullptr);

    Win32Model::ForeignWindow spec;
    spec.exStyle = WS_EX_LAYERED;
    HWND wnd = Win32Model::CreateForeignWindow(spec);
    // The flags choose what takes effect: with LWA_ALPHA alone, the colour passed here isn't used
    // as a key.
    EXPECT_EQ(CTransParent::ChangeTransparency(wnd, RGB(1, 1, 1), 150, LWA_ALPHA), 1);
    vantro_imaging::WindowPictureState st;
    ASSERT_TRUE(vantro_imaging::GetWindowPictureState(wnd, &st));
    EXPECT_EQ(st.alpha, 150);
    EXPECT_EQ(st.attributeFlags, DWORD(LWA_ALPHA));

    // After letting go, the next change binds again by itself; the window
    // gets the layered style it needs.
    EXPECT_EQ(CTransParent::FreeUser32DLL(), 1);
    EXPECT_EQ(CTransParent::m_pFunc, nullptr);
    Win32Model::DestroyForeignWindow(wnd);
    // This window starts without the layered style, so the style found below must have been added
    // by SetTransparentWnd.
    wnd = Win32Model::CreateForeignWindow({});
    // The last argument picks the kind: 0 uses the colour as key, 1 uses the alpha value.
    EXPECT_EQ(CTransParent::SetTransparentWnd(wnd, RGB(255, 255, 255), 0, 0), 1);
    EXPECT_NE(GetWindowLongPtrW(wnd, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
    EXPECT_TRUE(CTransParent::initialized);
    ASSERT_TRUE(vantro_imaging::GetWindowPictureState(wnd, &st));
    EXPECT_EQ(st.key, RGB(255, 255, 255));
    EXPECT_EQ(st.attributeFlags, DWORD(LWA_COLORKEY));
    EXPECT_EQ(CTransParent::SetTransparentWnd(wnd, 0, 200, 1), 1);
    ASSERT_TRUE(vantro_imaging::GetWindowPictureState(wnd, &st));
    EXPECT_EQ(st.alpha, 200);
    EXPECT_EQ(st.attributeFlags, DWORD(LWA_ALPHA));
    // The result is 0 because SetTransparentWnd has already bound the function. The binding stays
    // in place when the test ends.
    EXPECT_EQ(CTransParent::LoadUser32DLL(), 0);
    Win32Model::DestroyForeignWindow(wnd);
}

TEST(SnapUtil, NamesAndFolders) {
    // The milliseconds are appended without padding, so name lengths vary and names don't sort by
    // time.
    EXPECT_EQ(snapshotter::MakeTimeName(1700000000, 7), "17000000007");
    EXPECT_EQ(snapshotter::MakeTimeName(1700000000, 250), "1700000000250");
    std::string name = snapshotter::GetTimeName();
    // Ten digits of seconds plus at least one of milliseconds make 11.
    EXPECT_GE(name.size(), 11u);
    EXPECT_EQ(name.find_first_not_of("0123456789"), std::string::npos);

    std::string folder = snapshotter::GetProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // This relies on the test executable being named snapshotter_test, and on the folder ending in
    // a slash so that names can simply be appended.
    EXPECT_TRUE(fs::exists(folder + "snapshotter_test"));

    // The characters take three, two and one bytes in UTF-8, so the round trips cover each of
    // those lengths.
    std::wstring w = L"\u622a\u56fe-\u00e9.png";
    EXPECT_EQ(snapshotter::Utf8ToWide(snapshotter::WideToUtf8(w)), w);
    EXPECT_EQ(snapshotter::AnsiToWide(snapshotter::WideToAnsi(w)), w);
    // The bytes pass through unchanged, so the ANSI encoding here has to be UTF-8.
    EXPECT_EQ(snapshotter::Utf8ToAnsi("\xe6\x88\xaa"), "\xe6\x88\xaa");
}
