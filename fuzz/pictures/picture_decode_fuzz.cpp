// Picture bytes from peers and mail: the imaging layer's decoders (PNG,
// JPEG, GIF, BMP by the signature), the reduced JPEG decode and the scaler.
#include <cstddef>
#include <cstdint>

#include "imaging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vantro_imaging;
    SniffFormat(data, size);
    Picture full;
    if (Decode(data, size, full) == Result::Ok && full.pixels.size() <= 512 * 512) {
        Picture scaled;
        Scale(full, 7, 3, Filter::Bicubic, scaled);
        Scale(full, full.width * 2, 1, Filter::Bilinear, scaled);
    }
    Picture reduced;
    DecodeReduced(data, size, [](uint32_t w, uint32_t h) { return w > 8 || h > 8 ? 3u : 1u; }, reduced);
    return 0;
}
