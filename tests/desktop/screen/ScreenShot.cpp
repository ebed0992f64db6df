/*
 * Builds a picture of an X screen by reading the top-level windows one after another and laying
 * their pixels into one RGB buffer. Take fills a Shot, which Colours then samples and WritePng
 * saves. All three index the buffer alike: rows from the top, three bytes a pixel, no padding. A
 * Shot whose size stayed 0 marks a failed Take, and WritePng refuses it.
 */
#include "ScreenShot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <algorithm>
#include <cstdio>

namespace screen {

namespace {

unsigned Channel(unsigned long pixel, unsigned long mask) {
    // Without a set bit the loop below would never end.
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    return unsigned((pixel & mask) >> shift) & 0xFF;
}

}  // namespace

int Shot::Colours(int x, int y, int w, int h) const {
    std::vector<unsigned> seen;
    for (int j = std::max(0, y); j < std::min(height, y + h); ++j)
        for (int i = std::max(0, x); i < std::min(width, x + w); ++i) {
            const unsigned char* p = &rgb[(size_t(j) * size_t(width) + size_t(i)) * 3];
            const unsigned c = unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2];
            // The list stays below four entries, so a linear search is enough.
            if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
            if (seen.size() >= 4) return 4;
        }
    return int(seen.size());
}

bool Shot::WritePng(const std::string& path) const {
    if (width <= 0 || height <= 0) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A libpng error jumps back here with a nonzero value, so ok turns false and control goes on
    // to the clean-up.
    bool ok = png && info && !setjmp(png_jmpbuf(png));
    if (ok) {
        png_init_io(png, f);
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int j = 0; j < height; ++j) png_write_row(png, const_cast<png_bytep>(&rgb[size_t(j) * size_t(width) * 3]));
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    // fclose comes first so that the file is closed even after a failure; its own result catches
    // data that could not be flushed.
    return std::fclose(f) == 0 && ok;
}

Shot Take(Display* display) {
    Shot shot;
    if (!display) return shot;
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return shot;
    // Set only once the window list is there, so an earlier return leaves width 0.
    shot.width = width;
    shot.height = height;
    shot.rgb.assign(size_t(width) * size_t(height) * 3, 0);
    // A window that goes away meanwhile is only left out.
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // XQueryTree lists children bottom to top, so later windows cover earlier ones.
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable || a.c_class != InputOutput)
            continue;
        XImage* image = XGetImage(display, children[i], 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (!image) continue;
        const unsigned long masks[3] = {image->red_mask, image->green_mask, image->blue_mask};
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const int sx = a.x + x, sy = a.y + y;
                // Windows may reach past the screen's edges; those pixels have no place in the
                // buffer.
                if (sx < 0 || sy < 0 || sx >= width || sy >= height) continue;
                const unsigned long p = XGetPixel(image, x, y);
                unsigned char* out = &shot.rgb[(size_t(sy) * size_t(width) + size_t(sx)) * 3];
                // 32-bit windows (shadows, round corners) carry premultiplied alpha.
                const unsigned keep = a.depth == 32 ? 255 - unsigned((p >> 24) & 0xFF) : 0;
                // With alpha 128 keep is 127: a channel of 100 over 200 gives 100 + 99 = 199. At
                // other depths keep is 0 and the pixel replaces what lay beneath.
                for (int k = 0; k < 3; ++k)
                    out[k] = static_cast<unsigned char>(std::min(255u, Channel(p, masks[k]) + out[k] * keep / 255));
            }
        XDestroyImage(image);
    }
    // Errors still under way must arrive before the previous handler is back.
    XSync(display, False);
    XSetErrorHandler(previous);
    if (children) XFree(children);
    return shot;
}

}  // namespace screen
