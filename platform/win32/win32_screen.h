// The model screen's pixels, for the screen device context of the GDI.
#pragma once

#include <cstdint>

// Copies the screen rectangle (x, y, cx x cy) into out (cx * cy values,
// 0xAARRGGBB); points off the screen are 0.
extern "C" void Win32ReadScreenPixels(int x, int y, int cx, int cy, uint32_t* out);
