// The model screen's pixels, for the screen device context of the GDI.
#pragma once

#include <cstdint>

// Copies the screen rectangle (x, y, cx x cy) into out (cx * cy values,
// 0xAARRGGBB); points off the screen are 0.
extern "C" void Win32ReadScreenPixels(int x, int y, int cx, int cy, uint32_t* out);

// The clipboard and the imaging layer: the imaging layer says which handles
// are bitmaps and frees those the clipboard lets go (called without the
// clipboard's lock held); DeleteObject refuses a bitmap the clipboard owns.
extern "C" void Win32SetClipboardBitmapHooks(bool (*isBitmap)(void*), void (*release)(void*));
extern "C" int Win32ClipboardOwns(void* handle);
