// vantro_screenshot FILE.png: the screen of $DISPLAY as a desktop shows it
// (see ScreenShot.h), for scripts/run's virtual display.
#include <X11/Xlib.h>

#include <cstdio>

#include "ScreenShot.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vantro_screenshot FILE.png\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "vantro_screenshot: no display\n");
        return 1;
    }
    const screen::Shot shot = screen::Take(display);
    XCloseDisplay(display);
    if (!shot.WritePng(argv[1])) {
        std::fprintf(stderr, "vantro_screenshot: %s could not be written\n", argv[1]);
        return 1;
    }
    return 0;
}
