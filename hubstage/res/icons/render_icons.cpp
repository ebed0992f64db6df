// Renders the program's icons from their drawings, at build time:
//
//   vantro_render_icons <out folder> <name>=<drawing.svg>[@<width>x<height>] ...
//
// With a size: "<out>/<name>.png" at that size (a picture of the program's,
// such as a toolbar strip). Without one, for each name: "<out>/icons/hicolor/<n>x<n>/apps/<name>.png" at the sizes
// of menus, panels and trays, and "<out>/<name>.ico" holding the small sizes
// (what the tray and the windows are given). The ICO entries are 32-bit
// bitmaps: readers of ICO files on Linux (gdk-pixbuf) take no PNG entries.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Each size is rendered afresh from the drawing, not scaled from a larger picture, and goes to a
// folder of its own, such as "48x48/apps".
const int kPngSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
const int kIcoSizes[] = {16, 20, 22, 24, 32, 40, 48, 64};

// Makes the missing parents first, then the folder itself: "a/b/c" makes "a", "a/b" and "a/b/c".
// The search starts at 1 so that a leading "/" does not ask for a folder with an empty name. One
// that exists already counts as made, so repeated calls for the same path succeed.
bool MakeFolders(const std::string& path) {
    for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at) {
        if (mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// The caller owns the returned image and must unref it. Null means the reason has already been
// printed.
GdkPixbuf* Render(const std::string& drawing, int size) {
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file_at_size(drawing.c_str(), size, size, &error);
    if (!image) {
        fprintf(stderr, "vantro_render_icons: %s at %d: %s\n", drawing.c_str(), size, error ? error->message : "?");
        if (error) g_error_free(error);
        return nullptr;
    }
    // Loading at a size keeps the drawing's proportions, so one that is not square comes back
    // narrower or lower than asked. IcoImage relies on this check: it steps four bytes a pixel and
    // takes the width as the height too.
    if (gdk_pixbuf_get_width(image) != size || gdk_pixbuf_get_height(image) != size ||
        gdk_pixbuf_get_n_channels(image) != 4 || gdk_pixbuf_get_bits_per_sample(image) != 8) {
        fprintf(stderr, "vantro_render_icons: %s is not a square drawing with transparency\n", drawing.c_str());
        g_object_unref(image);
        return nullptr;
    }
    return image;
}

// Low byte first, as ICO files want it, whatever the byte order of the machine: 0x0128 is written
// as 28 01.
void Put16(std::string& out, unsigned v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// One ICO entry's image: the header, the colours bottom-up as BGRA, then
// the 1-bit mask (set where fully transparent), rows padded to 4 bytes.
std::string IcoImage(GdkPixbuf* image) {
    const int size = gdk_pixbuf_get_width(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    // One bit a pixel, rounded up to whole 32-bit words: 16 pixels take 4 bytes, 48 take 8.
    const int maskStride = ((size + 31) / 32) * 4;
    std::string out;
    Put32(out, 40);
    Put32(out, uint32_t(size));
    Put32(out, uint32_t(size * 2));  // colours and mask
    Put16(out, 1);
    Put16(out, 32);
    Put32(out, 0);
    // The byte count of colours plus mask, without the header: at size 16 it is 1024 + 64 = 1088.
    Put32(out, uint32_t(size * size * 4 + maskStride * size));
    for (int i = 0; i < 4; ++i) Put32(out, 0);
    for (int y = size - 1; y >= 0; --y) {
        const guchar* row = pixels + y * stride;
        for (int x = 0; x < size; ++x) {
            const guchar* p = row + x * 4;
            // The pixbuf holds red, green, blue, alpha, so the first and third bytes change
            // places.
            out += char(p[2]);
            out += char(p[1]);
            out += char(p[0]);
            out += char(p[3]);
        }
    }
    for (int y = size - 1; y >= 0; --y) {
        // Starts as zeros so that the padding bits stay clear. The leftmost pixel is the highest
        // bit: x = 10 sets 0x20 in byte 1.
        std::string mask(size_t(maskStride), '\0');
        const guchar* row = pixels + y * stride;
        for (int x = 0; x < size; ++x)
            if (row[x * 4 + 3] == 0) mask[size_t(x / 8)] = char(mask[size_t(x / 8)] | (0x80 >> (x % 8)));
        out += mask;
    }
    return out;
}

// Writes the directory first and then the images in the same order. Both vectors must have the
// same length, since sizes[i] describes images[i].
bool WriteIco(const std::string& path, const std::vector<std::string>& images, const std::vector<int>& sizes) {
    std::string out;
    Put16(out, 0);
    Put16(out, 1);
    Put16(out, unsigned(images.size()));
    // The first image follows the 6-byte header and the 16-byte entries: with eight images it
    // starts at 134, and if it is 1128 bytes long the second starts at 1262.
    uint32_t offset = uint32_t(6 + 16 * images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        // Width and height have one byte each, and the format writes 256 as 0.
        out += char(sizes[i] >= 256 ? 0 : sizes[i]);
        out += char(sizes[i] >= 256 ? 0 : sizes[i]);
        out += char(0);  // no palette
        out += char(0);
        Put16(out, 1);
        Put16(out, 32);
        Put32(out, uint32_t(images[i].size()));
        Put32(out, offset);
        offset += uint32_t(images[i].size());
    }
    for (const std::string& image : images) out += image;
    FILE* f = fopen(path.c_str(), "wb");
    bool ok = f && fwrite(out.data(), 1, out.size(), f) == out.size();
    // Closing flushes what is still buffered, so a full disk may show only here.
    if (f && fclose(f) != 0) ok = false;
    if (!ok) fprintf(stderr, "vantro_render_icons: cannot write %s\n", path.c_str());
    return ok;
}

// Stops at the first failure and leaves the files written until then in place.
bool RenderOne(const std::string& out, const std::string& name, const std::string& drawing) {
    for (int size : kPngSizes) {
        const std::string folder = out + "/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
        GdkPixbuf* image = Render(drawing, size);
        if (!image) return false;
        GError* error = nullptr;
        const std::string path = folder + "/" + name + ".png";
        // When the folder cannot be made, error stays null and the message below ends without a
        // reason.
        bool ok = MakeFolders(folder) && gdk_pixbuf_save(image, path.c_str(), "png", &error, nullptr);
        g_object_unref(image);
        if (!ok) {
            fprintf(stderr, "vantro_render_icons: cannot write %s: %s\n", path.c_str(), error ? error->message : "");
            if (error) g_error_free(error);
            return false;
        }
    }
    std::vector<std::string> images;
    std::vector<int> sizes;
    for (int size : kIcoSizes) {
        GdkPixbuf* image = Render(drawing, size);
        if (!image) return false;
        images.push_back(IcoImage(image));
        sizes.push_back(size);
        // IcoImage has copied the pixels into its string, so the image can go.
        g_object_unref(image);
    }
    return WriteIco(out + "/" + name + ".ico", images, sizes);
}

// One picture at the size its drawing is made for.
bool RenderPicture(const std::string& out, const std::string& name, const std::string& drawing, int width,
                   int height) {
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file_at_size(drawing.c_str(), width, height, &error);
    const std::string path = out + "/" + name + ".png";
    // The drawing must have the proportions asked for, since loading keeps its own. A mismatch
    // sets no error, which is how the message tells it from a failed load or save.
    bool ok = image && gdk_pixbuf_get_width(image) == width && gdk_pixbuf_get_height(image) == height &&
              gdk_pixbuf_save(image, path.c_str(), "png", &error, nullptr);
    if (!ok)
        fprintf(stderr, "vantro_render_icons: %s at %dx%d to %s: %s\n", drawing.c_str(), width, height, path.c_str(),
                error ? error->message : "not that size");
    if (error) g_error_free(error);
    if (image) g_object_unref(image);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 means wrong arguments, 1 a failed folder, drawing or write.
    if (argc < 3) {
        fprintf(stderr, "usage: vantro_render_icons <out folder> <name>=<drawing.svg>[@<width>x<height>] ...\n");
        return 2;
    }
    const std::string out = argv[1];
    if (!MakeFolders(out)) return 1;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // The first "=" splits the argument, so a drawing's path may contain more of them but a
        // name may not.
        const size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0) {
            fprintf(stderr, "vantro_render_icons: %s is not <name>=<drawing.svg>\n", arg.c_str());
            return 2;
        }
        std::string drawing = arg.substr(eq + 1);
        const size_t at = drawing.rfind('@');
        int width = 0, height = 0;
        if (at != std::string::npos && sscanf(drawing.c_str() + at + 1, "%dx%d", &width, &height) == 2 && width > 0 &&
            height > 0) {
            if (!RenderPicture(out, arg.substr(0, eq), drawing.substr(0, at), width, height)) return 1;
            continue;
        }
        if (!RenderOne(out, arg.substr(0, eq), drawing)) return 1;
    }
    return 0;
}
