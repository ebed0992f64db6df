// Shared between the GDI and GDI+ halves of the imaging layer.
#pragma once

#include <cstddef>
#include <functional>

#include "gdi.h"
#include "imaging.h"

namespace vantro_imaging::internal {

// A view of a bitmap's pixels; rows may be stored bottom-up.
struct Surface {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t* base = nullptr;  // row 0 (top) of the picture
    ptrdiff_t stride = 0;      // in pixels, negative for bottom-up storage
    uint32_t* Row(uint32_t y) const { return base + ptrdiff_t(y) * stride; }
};

// Runs fn on the bitmap selected into hdc, under the GDI lock. False when hdc
// is not a memory context with a bitmap.
bool WithDcSurface(HDC hdc, const std::function<void(Surface&)>& fn);
// Copy of a bitmap's pixels.
bool ReadBitmap(HBITMAP bmp, Picture& out);
// New bitmap handle holding the picture's pixels (top-down storage).
HBITMAP CreateBitmapFromPicture(const Picture& pic);

}  // namespace vantro_imaging::internal
