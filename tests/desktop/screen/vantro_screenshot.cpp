// vantro_screenshot [--wait-window WIDTHxHEIGHT [--timeout SECONDS]] FILE.png:
// the screen of $DISPLAY as a desktop shows it (see ScreenShot.h), for
// scripts/run's virtual displays. With --wait-window the shot is taken once
// a shown top-level window of that size is drawn (more than two colours
// inside it); exit code 3 when that did not happen in time (default 120 s):
// the screen is then written as it is.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ScreenShot.h"

namespace {

// True when a shown top-level window of that size is drawn in shot.
bool WindowDrawn(Display* display, const screen::Shot& shot, int width, int height) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return false;
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    bool drawn = false;
    for (unsigned i = 0; i < count && !drawn; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
        if (a.width != width || a.height != height) continue;
        drawn = shot.Colours(a.x, a.y, a.width, a.height) > 2;
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    if (children) XFree(children);
    return drawn;
}

int Usage() {
    std::fprintf(stderr, "usage: vantro_screenshot [--wait-window WIDTHxHEIGHT [--timeout SECONDS]] FILE.png\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string file;
    int width = 0, height = 0, timeout = 120;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--wait-window") == 0 && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) return Usage();
        } else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            timeout = std::atoi(argv[++i]);
        } else if (file.empty() && argv[i][0] != '-') {
            file = argv[i];
        } else {
            return Usage();
        }
    }
    if (file.empty() || timeout < 0) return Usage();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "vantro_screenshot: no display\n");
        return 1;
    }
    screen::Shot shot = screen::Take(display);
    bool seen = width == 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    while (!seen) {
        seen = WindowDrawn(display, shot, width, height);
        if (seen || std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        shot = screen::Take(display);
    }
    XCloseDisplay(display);
    if (!shot.WritePng(file)) {
        std::fprintf(stderr, "vantro_screenshot: %s could not be written\n", file.c_str());
        return 1;
    }
    return seen ? 0 : 3;
}
