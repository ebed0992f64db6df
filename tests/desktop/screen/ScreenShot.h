// A screenshot of an X display as a compositing desktop shows it: every
// shown top-level window's own pixels, bottom to top. Without a compositing
// manager the root window's image holds none of them: WebKit draws through
// Composite, and the server keeps 32-bit windows off screen.
#pragma once

#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace screen {

struct Shot {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // rows of RGB

    // How many colours differ inside the rectangle (clipped), up to 4.
    int Colours(int x, int y, int w, int h) const;
    bool WritePng(const std::string& path) const;
};

// The whole screen of the display; empty (width 0) when it cannot be read.
Shot Take(Display* display);

}  // namespace screen
