// What the layered-window and window-region calls recorded on a window,
// for the code that shows windows and for tests.
#pragma once

#include "gdi.h"
#include "imaging.h"

namespace vantro_imaging {

struct WindowPictureState {
    // SetLayeredWindowAttributes
    bool hasAttributes = false;
    COLORREF key = 0;
    BYTE alpha = 0;
    DWORD attributeFlags = 0;
    // UpdateLayeredWindow: the pixels as handed over (premultiplied when the
    // blend says AC_SRC_ALPHA), the position when one was given.
    bool hasPixels = false;
    bool hasPosition = false;
    POINT position{};
    Picture pixels;
    COLORREF pixelKey = 0;
    BLENDFUNCTION blend{};
    DWORD updateFlags = 0;
    // SetWindowRgn
    bool hasRegion = false;
    RECT regionBox{};
};

// False when nothing was recorded for the window. What a window had is
// dropped once the window is gone.
bool GetWindowPictureState(HWND hwnd, WindowPictureState* out);

}  // namespace vantro_imaging
