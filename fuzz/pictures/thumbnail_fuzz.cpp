// A received picture file made into the chat thumbnail (BMP), the reduced
// copy (JPEG) and the grey copy (PNG) the way the chat and mail code do.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "MakeThumbnail.h"
#include "imaging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CMakeThumbnail* maker = new CMakeThumbnail();
    static const std::string dir = fuzzsupport::TempRoot();
    static const std::wstring src = vantro_imaging::Utf8ToWide(dir + "received.pic");
    static const std::wstring small = vantro_imaging::Utf8ToWide(dir + "thumb.bmp");
    static const std::wstring large = vantro_imaging::Utf8ToWide(dir + "reduced.jpg");
    static const std::wstring grey = vantro_imaging::Utf8ToWide(dir + "grey.png");
    if (!fuzzsupport::WriteBytes(dir + "received.pic", data, size)) return 0;
    maker->MakeThumbnail(src, small, 1);
    maker->MakeThumbnail(src, large, 2);
    maker->CreateGrayPngFromColorImage(src, grey);
    return 0;
}
