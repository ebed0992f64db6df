// vantro_screenshot [--wait-window TITLE [--timeout SECONDS]] FILE.png: the
// screen of $DISPLAY as a desktop shows it (see ScreenShot.h), for
// scripts/run's virtual displays. With --wait-window the shot is taken once
// a shown top-level window of that title is drawn (more than two colours
// inside it); exit code 3 when that did not happen in time (default 120 s):
// the screen is then written as it is.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ScreenShot.h"

namespace {

// The window's title as the desktop shows it (_NET_WM_NAME, else WM_NAME).
std::string Title(Display* display, Window window) {
    std::string title;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data && type == utf8 && format == 8)
        title.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    if (title.empty()) {
        char* plain = nullptr;
        if (XFetchName(display, window, &plain) && plain) title = plain;
        if (plain) XFree(plain);
    }
    return title;
}

// True when a shown top-level window titled title is drawn in shot.
bool WindowDrawn(Display* display, const screen::Shot& shot, const std::string& title) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return false;
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    bool drawn = false;
    for (unsigned i = 0; i < count && !drawn; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
        if (Title(display, children[i]) != title) continue;
        drawn = shot.Colours(a.x, a.y, a.width, a.height) > 2;
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    if (children) XFree(children);
    return drawn;
}

int Usage() {
    std::fprintf(stderr, "usage: vantro_screenshot [--wait-window TITLE [--timeout SECONDS]] FILE.png\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string wait, file;
    int timeout = 120;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--wait-window") == 0 && i + 1 < argc) {
            wait = argv[++i];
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
    bool seen = wait.empty();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    while (!seen) {
        seen = WindowDrawn(display, shot, wait);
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
