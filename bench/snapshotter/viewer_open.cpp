// Opening a 4000 x 3000 JPEG in the picture viewer (decode, fitting,
// bicubic scaling, windows) against decoding the same file with
// libjpeg-turbo alone.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "Picture.h"
#include "imaging.h"
#include "win32_model.h"

namespace fs = std::filesystem;

namespace {

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Decodes a JPEG already in memory, row by row, into a four-byte-per-pixel buffer that is then
// thrown away.
void DecodeAlone(const std::vector<uint8_t>& bytes) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    // The standard handler ends the process on a fatal decoding error, so there is no error path
    // below.
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // Must come after the header is read, which sets a default colour space, and before
    // decompression starts.
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    std::vector<uint8_t> pixels(size_t(info.output_width) * info.output_height * 4);
    while (info.output_scanline < info.output_height) {
        // Each read advances output_scanline, which both ends the loop and places the next row: at
        // 4,000 pixels wide, row 2 starts at byte 32,000.
        JSAMPROW row = pixels.data() + size_t(info.output_scanline) * info.output_width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
}

}  // namespace

int main() {
    const std::string path = (fs::temp_directory_path() / ("viewer_open_" + std::to_string(getpid()) + ".jpg")).string();
    vantro_imaging::Picture pic;
    pic.Allocate(4000, 3000);
    // A gradient: red grows with x and green with y, so pixel (2000, 1500) has 127 in both.
    for (uint32_t y = 0; y < 3000; ++y)
        for (uint32_t x = 0; x < 4000; ++x) pic.At(x, y) = 0xFF000000u | (x * 255 / 4000) << 16 | (y * 255 / 3000) << 8 | 0x60;
    vantro_imaging::SaveFile(pic, vantro_imaging::Format::Jpeg, 90, path);
    std::vector<uint8_t> bytes;
    // Read once up front, so the baseline's time has no file access, while the viewer is given the
    // path.
    vantro_imaging::ReadWholeFile(path, bytes);

    Win32Model::Reset();
    Win32Model::SetScreenSize(1920, 1080);
    CPicture* viewer = nullptr;
    LoadPictureObj(&viewer);
    const int runs = 3;
    double ours = 0, base = 0;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        viewer->CreateWndAndWebView(nullptr, nullptr, path);
        ours += Ms(std::chrono::steady_clock::now() - start);
        // Closing the viewer is left out of its time.
        viewer->MyDestroy();
        start = std::chrono::steady_clock::now();
        DecodeAlone(bytes);
        base += Ms(std::chrono::steady_clock::now() - start);
    }
    UnLoadPictureObj();
    fs::remove(path);
    std::printf("bench viewer_open: ours=%.1f baseline=%.1f ratio=%.2f\n", ours / runs, base / runs, ours / base);
    return 0;
}
