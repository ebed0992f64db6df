// The model screen's pixels, for the screen device context of the GDI.
#pragma once

#include <cstdint>
#include <vector>

#include "windows_shim.h"

// Copies the screen rectangle (x, y, cx x cy) into out (cx * cy values,
// 0xAARRGGBB); points off the screen are 0.
extern "C" void Win32ReadScreenPixels(int x, int y, int cx, int cy, uint32_t* out);

// The clipboard and the imaging layer: the imaging layer says which handles
// are bitmaps and frees those the clipboard lets go (called without the
// clipboard's lock held); DeleteObject refuses a bitmap the clipboard owns.
extern "C" void Win32SetClipboardBitmapHooks(bool (*isBitmap)(void*), void (*release)(void*));
extern "C" int Win32ClipboardOwns(void* handle);
// The imaging layer reads a bitmap for the desktop's clipboard: its size,
// and with room for width * height values its pixels top-down
// (0xAARRGGBB); 0 when the handle is no bitmap or the room is short.
extern "C" void Win32SetClipboardBitmapReader(int (*read)(void*, int*, int*, uint32_t*, size_t));

// WM_PAINT: takes the window's update rectangle (client coordinates) and
// validates the window; 0 when it had none.
extern "C" int Win32TakeUpdateRect(HWND hwnd, RECT* rc);

// The windows the screen shows, bottom to top (a parent before its
// children): each visible one with its screen rectangle, that rectangle cut
// to its parents', its extended style and its class's background brush.
struct Win32ScreenWindow {
    HWND hwnd = nullptr;
    RECT rect{};
    RECT clip{};
    DWORD exStyle = 0;
    HBRUSH background = nullptr;
};
std::vector<Win32ScreenWindow> Win32VisibleWindows();

// The GTK backend shows top-level windows with what the imaging layer
// paints: render fills w x h premultiplied 0xAARRGGBB pixels of a top-level
// window and its children; regionBox gives a window region's bounding box.
// The imaging layer says when a window's pixels changed.
extern "C" void Win32SetWindowRenderHooks(bool (*render)(HWND, int, int, uint32_t*),
                                          bool (*regionBox)(HWND, RECT*));
extern "C" void Win32WindowPixelsChanged(HWND hwnd);
// The screen is a real X screen (the GTK backend): Win32ReadScreenPixels
// reads it with every window already on it.
extern "C" int Win32ScreenIsReal();
