// Picture decoders and encoders over the maintained libraries.
#include "imaging.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gif_lib.h>
#include <png.h>
// jpeglib.h needs size_t and FILE before it.
#include <jpeglib.h>
#include <jerror.h>

namespace vantro_imaging {

// ---------------------------------------------------------------- basics

bool SizeAllowed(uint64_t w, uint64_t h) {
    // The sides are tested before the product, so an oversized side is refused without reaching
    // the multiplication. A zero side is refused too, so a picture that passes has at least one
    // pixel.
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels;
}

// Empties the picture first and sets width and height only once the pixels exist, so a failed call
// leaves an empty picture and not a size without memory behind it. New pixels are zero, which is
// transparent black; DecodeGif relies on that for the parts of the canvas its frame does not
// cover.
bool Picture::Allocate(uint32_t w, uint32_t h) {
    width = height = 0;
    pixels.clear();
    if (!SizeAllowed(w, h)) return false;
    try {
        pixels.assign(size_t(w) * h, 0u);
    } catch (const std::bad_alloc&) {
        return false;
    }
    width = w;
    height = h;
    return true;
}

// Stops at the first pixel that is not fully opaque, so an opaque picture costs a full scan. The
// PNG and BMP encoders call it once to decide whether to write an alpha channel. An empty picture
// counts as opaque.
bool Picture::HasTransparency() const {
    for (uint32_t p : pixels)
        if ((p >> 24) != 0xFF) return true;
    return false;
}

const char* ResultText(Result r) {
    switch (r) {
    case Result::Ok: return "ok";
    case Result::FileNotFound: return "file not readable";
    case Result::UnknownFormat: return "unknown picture format";
    case Result::TooLarge: return "picture too large";
    case Result::Corrupt: return "corrupt picture";
    case Result::WriteFailed: return "write failed";
    case Result::InvalidArgument: return "invalid argument";
    }
    return "?";
}

// Each test checks the length before it touches the bytes, so a short buffer falls through to
// Unknown instead of being read past its end. Only the signature is looked at; whether the rest
// holds together is for the decoder to find out.
Format SniffFormat(const uint8_t* d, size_t n) {
    if (!d) return Format::Unknown;
    if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return Format::Png;
    if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return Format::Jpeg;
    if (n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0)) return Format::Gif;
    if (n >= 2 && d[0] == 'B' && d[1] == 'M') return Format::Bmp;
    return Format::Unknown;
}

// Colours are not premultiplied, and constAlpha (0 to 255) scales the source alpha; above that
// range 255 - sa could wrap. Example: 0x80FF0000 over 0xFF0000FF with constAlpha 255 gives sa =
// 128, da = 255 and oa255 = 128*255 + 255*127 = 65025. Red becomes 128, blue 127 and alpha 255, so
// the result is 0xFF80007F.
uint32_t BlendOver(uint32_t dst, uint32_t src, uint32_t constAlpha) {
    // Adding 127 before dividing by 255 rounds to the nearest value instead of down.
    uint32_t sa = ((src >> 24) * constAlpha + 127) / 255;
    if (sa == 0) return dst;
    uint32_t da = dst >> 24;
    // An opaque source hides the destination completely, so the division per channel can be
    // skipped.
    if (sa == 255) return (src & 0x00FFFFFFu) | 0xFF000000u;
    // out alpha = sa + da (1 - sa), in units of 255*255
    uint32_t oa255 = sa * 255 + da * (255 - sa);
    if (oa255 == 0) return 0;
    auto ch = [&](int shift) {
        uint32_t s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
        // Each colour is weighted by its own share of the output alpha and divided by the sum of
        // the weights, so a transparent destination adds nothing to the colour. The largest value,
        // 255 * 65025, fits in 32 bits.
        uint32_t num = s * sa * 255 + d * da * (255 - sa);
        return (num + oa255 / 2) / oa255;
    };
    uint32_t oa = (oa255 + 127) / 255;
    return (oa << 24) | (ch(16) << 16) | (ch(8) << 8) | ch(0);
}

// ---------------------------------------------------------------- text

std::string WideToUtf8(const std::wstring& w) {
    std::string out;
    out.reserve(w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        uint32_t c = uint32_t(w[i]);
        // A high surrogate joins with the next unit only if that is a low one; a high surrogate at
        // the very end of the text has no partner and is replaced further down.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size()) {
            uint32_t lo = uint32_t(w[i + 1]);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is then
                // written as F0 9F 98 80.
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        // UTF-8 has no form for a lone surrogate or a value above 0x10FFFF, so both turn into the
        // replacement character.
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring Utf8ToWide(const std::string& s) {
    std::wstring out;
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        uint8_t b = uint8_t(s[i]);
        uint32_t c;
        size_t len;
        // The lead byte fixes the length and leaves its payload bits in c. A stray continuation
        // byte, or a lead of F8 and above, matches no form and costs one replacement character and
        // one byte.
        if (b < 0x80) { c = b; len = 1; }
        else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; len = 2; }
        else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; len = 3; }
        else if ((b & 0xF8) == 0xF0) { c = b & 0x07; len = 4; }
        else { out += wchar_t(0xFFFD); ++i; continue; }
        // This keeps the reads of s[i + k] below inside the string. A sequence that would run past
        // the end yields one replacement character and ends the conversion.
        if (i + len > n) { out += wchar_t(0xFFFD); break; }
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            uint8_t cb = uint8_t(s[i + k]);
            if ((cb & 0xC0) != 0x80) { ok = false; break; }
            // Each continuation byte adds six bits. Example: E2 82 AC goes from 0x2 to 0x82 to
            // 0x20AC, the euro sign.
            c = (c << 6) | (cb & 0x3F);
        }
        // Only the lead byte is skipped, so the byte that broke the sequence is looked at again as
        // a possible start: C3 41 gives a replacement character and then "A".
        if (!ok) { out += wchar_t(0xFFFD); ++i; continue; }
        out += wchar_t(c);
        i += len;
    }
    return out;
}

// ---------------------------------------------------------------- files

Result ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
    // An empty file is a success with no bytes, so callers test for that themselves. After an
    // error out is empty or holds nothing to be used.
    out.clear();
    if (path.empty()) return Result::InvalidArgument;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Result::FileNotFound;
    struct stat st {};
    // The descriptor is asked and not the path, so the size belongs to the file that was opened.
    // Directories and devices are refused because their size says nothing about what can be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Result::FileNotFound;
    }
    // Checked before the buffer is sized, so the limit also bounds the memory used.
    if (uint64_t(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        return Result::TooLarge;
    }
    try {
        out.resize(size_t(st.st_size));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return Result::TooLarge;
    }
    size_t got = 0;
    // One read may return less than asked for, hence the loop. It stops at the size seen by fstat,
    // so bytes appended meanwhile are not read.
    while (got < out.size()) {
        ssize_t r = ::read(fd, out.data() + got, out.size() - got);
        if (r < 0) {
            ::close(fd);
            out.clear();
            return Result::FileNotFound;
        }
        if (r == 0) break;  // shrank under us
        got += size_t(r);
    }
    // Drops the zero bytes left at the end when the file turned out shorter than its stated size.
    out.resize(got);
    ::close(fd);
    return Result::Ok;
}

// Writes a temporary file beside the target and renames it over the target at the end. Being in
// the same directory keeps the rename within one file system, where it replaces the name in one
// step: a reader finds the old contents or the new, and a failed write leaves the old ones in
// place.
Result WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
    if (path.empty()) return Result::InvalidArgument;
    std::string tmpl = path + ".XXXXXX";
    // mkostemp puts the chosen name in place of the X's, so it needs a writable, zero-terminated
    // buffer.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Result::WriteFailed;
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        ssize_t w = ::write(fd, data + done, size - done);
        // A write of zero bytes counts as a failure, otherwise the loop could spin without moving
        // on.
        if (w <= 0) { ok = false; break; }
        done += size_t(w);
    }
    // Some file systems report a write error only at close, so its result is looked at before the
    // rename may replace the old file.
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(name.data(), path.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(name.data());
        return Result::WriteFailed;
    }
    return Result::Ok;
}

// ---------------------------------------------------------------- PNG

namespace {

// A read position in memory the caller owns, used for PNG and GIF input. Both readers keep pos at
// or below size, so size - pos cannot wrap.
struct MemReader {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

// What PngDecodeBody reaches across a longjmp. DecodePng presets result to Corrupt and the body
// changes it only to name another cause, so an error raised inside libpng is reported as Corrupt.
struct PngReadCtx {
    MemReader in;
    Picture* out;
    std::vector<png_bytep>* rows;
    Result result;
};

// libpng requires that its error handler does not return; this one jumps to the setjmp of the body
// that is running and prints nothing.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep dst, png_size_t n) {
    auto* r = static_cast<MemReader*>(png_get_io_ptr(png));
    // png_error does not return, so the copy runs only when all n bytes are there. Comparing with
    // what is left avoids a sum pos + n that could wrap.
    if (n > r->size - r->pos) png_error(png, "truncated");
    std::memcpy(dst, r->data + r->pos, n);
    r->pos += n;
}

// Runs between setjmp and the libpng calls; only plain data lives in this
// frame, everything else is reached through ctx.
bool PngDecodeBody(png_structp png, png_infop info, PngReadCtx* ctx) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &ctx->in, PngRead);
    // libpng's own ceiling; our tighter bound follows the header read.
    png_set_user_limits(png, 1000000, 1000000);
    // A small compressed chunk can unpack to a great deal, so the memory for one chunk and the
    // number of ancillary chunks kept are both capped.
    png_set_chunk_malloc_max(png, 8u * 1024 * 1024);
    png_set_chunk_cache_max(png, 256);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info);
    png_uint_32 h = png_get_image_height(png, info);
    // Tested from the header alone, before memory for the pixels is asked for.
    if (!SizeAllowed(w, h)) {
        ctx->result = Result::TooLarge;
        return false;
    }
    int color = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    // From here to png_read_update_info the transforms bring the file's colour types to one
    // layout, four bytes B, G, R, A, which on a little-endian machine reads as 0xAARRGGBB.
    // Example: a 1-bit grey pixel of value 1 is expanded to 255, copied to three channels and
    // given alpha 255, ending as 0xFFFFFFFF.
    if (depth == 16) png_set_strip_16(png);
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    // Turns a transparent colour or a palette's alpha entries into a real alpha channel.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // Adds an opaque fourth byte only where the row has no alpha channel by now; existing alpha
    // stays as it is.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The row pointers below assume four bytes a pixel, so a width of 10 must give 40 bytes. With
    // another row size libpng would write across the row borders.
    if (png_get_rowbytes(png, info) != size_t(w) * 4) {
        ctx->result = Result::Corrupt;
        return false;
    }
    if (!ctx->out->Allocate(w, h)) {
        ctx->result = Result::TooLarge;
        return false;
    }
    // The rows point straight into the picture's own buffer, so they are taken after Allocate and
    // hold only as long as pixels is not resized.
    ctx->rows->resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        (*ctx->rows)[y] = reinterpret_cast<png_bytep>(&ctx->out->pixels[size_t(y) * w]);
    png_read_image(png, ctx->rows->data());
    // Reads on to the closing chunk, so a file cut off after its image data fails as well.
    png_read_end(png, nullptr);
    return true;
}

Result DecodePng(const uint8_t* data, size_t size, Picture& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png) return Result::Corrupt;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Result::Corrupt;
    }
    std::vector<png_bytep> rows;
    PngReadCtx ctx{{data, size, 0}, &out, &rows, Result::Corrupt};
    bool ok = PngDecodeBody(png, info, &ctx);
    png_destroy_read_struct(&png, &info, nullptr);
    // Rows decoded before the error are thrown away, so the caller gets a whole picture or an
    // empty one.
    if (!ok) {
        out = Picture();
        return ctx.result;
    }
    return Result::Ok;
}

struct PngWriteCtx {
    const Picture* pic;
    std::vector<uint8_t>* out;
    std::vector<uint8_t>* row;
    bool alpha;
};

void PngWrite(png_structp png, png_bytep src, png_size_t n) {
    auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    // A C++ exception must not unwind through libpng's C frames, so failing to grow the buffer
    // becomes a libpng error that ends at the setjmp in PngEncodeBody.
    try {
        v->insert(v->end(), src, src + n);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}
// Memory needs no flushing, but a function must be given: without one libpng falls back to its
// own, which takes the io pointer for a FILE.
void PngFlush(png_structp) {}

bool PngEncodeBody(png_structp png, png_infop info, PngWriteCtx* ctx) {
    if (setjmp(png_jmpbuf(png))) return false;
    const Picture& p = *ctx->pic;
    png_set_write_fn(png, ctx->out, PngWrite, PngFlush);
    png_set_IHDR(png, info, p.width, p.height, 8, ctx->alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t comps = ctx->alpha ? 4 : 3;
    ctx->row->resize(size_t(p.width) * comps);
    for (uint32_t y = 0; y < p.height; ++y) {
        uint8_t* r = ctx->row->data();
        // Bytes are taken out by shifts, so the order in the file does not depend on the machine:
        // 0x80112233 becomes 11 22 33, followed by 80 when alpha is written.
        for (uint32_t x = 0; x < p.width; ++x) {
            uint32_t v = p.At(x, y);
            *r++ = uint8_t(v >> 16);
            *r++ = uint8_t(v >> 8);
            *r++ = uint8_t(v);
            if (ctx->alpha) *r++ = uint8_t(v >> 24);
        }
        png_write_row(png, ctx->row->data());
    }
    png_write_end(png, info);
    return true;
}

Result EncodePng(const Picture& pic, std::vector<uint8_t>& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png) return Result::WriteFailed;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return Result::WriteFailed;
    }
    std::vector<uint8_t> row;
    // An opaque picture is written with three channels, which saves a quarter of the raw data.
    PngWriteCtx ctx{&pic, &out, &row, pic.HasTransparency()};
    bool ok = PngEncodeBody(png, info, &ctx);
    png_destroy_write_struct(&png, &info);
    return ok ? Result::Ok : Result::WriteFailed;
}

// ---------------------------------------------------------------- JPEG

struct JpegErr {
    // Must stay the first member: libjpeg knows only the address of mgr, and JpegErrorExit casts
    // it back to the whole struct.
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg's own handler ends the process. This one must not return either, so it jumps back into
// the body that called the library.
[[noreturn]] void JpegErrorExit(j_common_ptr c) {
    auto* e = reinterpret_cast<JpegErr*>(c->err);
    longjmp(e->jump, 1);
}
void JpegOutput(j_common_ptr) {}
// A truncated file is an error here: libjpeg would otherwise pad it with
// grey and report success.
void JpegEmit(j_common_ptr c, int level) {
    // Negative levels are warnings. Only the premature end of the data is made fatal; for the
    // others decoding goes on silently.
    if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) JpegErrorExit(c);
}

struct JpegReadCtx {
    Picture* out;
    Result result;
    std::vector<uint8_t>* cmykRow;
    const HalvingsFor* halvings;  // may be null
};

inline uint8_t Clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

bool JpegDecodeBody(jpeg_decompress_struct* ci, JpegErr* err, const uint8_t* data, size_t size, JpegReadCtx* ctx) {
    if (setjmp(err->jump)) return false;
    // Creation can already raise an error, so it comes after the setjmp. It also sets up ci->mem,
    // which the next line needs.
    jpeg_create_decompress(ci);
    ci->mem->max_memory_to_use = 512L * 1024 * 1024;
    jpeg_mem_src(ci, data, static_cast<unsigned long>(size));
    jpeg_read_header(ci, TRUE);
    // The full size must be allowed even when a reduced picture is wanted.
    if (!SizeAllowed(ci->image_width, ci->image_height)) {
        ctx->result = Result::TooLarge;
        return false;
    }
    if (ctx->halvings && *ctx->halvings) {
        // The decoder's own 1/2, 1/4 and 1/8 scaling skips most of the
        // inverse transform work that decoding at full size and halving
        // after would spend.
        const unsigned k = std::min((*ctx->halvings)(ci->image_width, ci->image_height), 3u);
        // Example: two halvings give 1/4, so 1001 x 600 decodes to 251 x 150, as libjpeg rounds
        // up. A request for more than three halvings still gives 1/8, so the result can be larger
        // than asked for.
        ci->scale_num = 1;
        ci->scale_denom = 1u << k;
    }
    // libjpeg turns YCCK into CMYK but neither of them into RGB, so those rows go through cmykRow
    // and are converted by hand. Other pictures are decoded straight into the pixels.
    bool cmyk = ci->jpeg_color_space == JCS_CMYK || ci->jpeg_color_space == JCS_YCCK;
    ci->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(ci);
    // The output size is taken after the start of decompression, when the scaling has been
    // applied.
    const uint32_t w = ci->output_width, h = ci->output_height;
    if (!SizeAllowed(w, h) || !ctx->out->Allocate(w, h)) {
        ctx->result = Result::TooLarge;
        return false;
    }
    if (cmyk) ctx->cmykRow->resize(size_t(w) * 4);
    while (ci->output_scanline < h) {
        uint32_t y = ci->output_scanline;
        JSAMPROW row = cmyk ? ctx->cmykRow->data() : reinterpret_cast<JSAMPROW>(&ctx->out->pixels[size_t(y) * w]);
        if (jpeg_read_scanlines(ci, &row, 1) != 1) return false;
        if (cmyk) {
            // Adobe writes inverted CMYK; that is what nearly every CMYK JPEG is.
            const uint8_t* s = ctx->cmykRow->data();
            for (uint32_t x = 0; x < w; ++x, s += 4) {
                int c = s[0], m = s[1], yy = s[2], k = s[3];
                // After this step 255 means no ink in both cases, so a colour is simply its
                // channel times k. Example: c = 255 and k = 128 give red 128; without the Adobe
                // marker the same colour is stored as c = 0 and k = 127.
                if (!ci->saw_Adobe_marker) { c = 255 - c; m = 255 - m; yy = 255 - yy; k = 255 - k; }
                uint32_t r = Clamp255(c * k / 255), g = Clamp255(m * k / 255), b = Clamp255(yy * k / 255);
                ctx->out->At(x, y) = 0xFF000000u | (r << 16) | (g << 8) | b;
            }
        }
    }
    jpeg_finish_decompress(ci);
    // JPEG has no alpha, so the fourth byte is set to opaque whatever the decoder left there.
    if (!cmyk)
        for (uint32_t& p : ctx->out->pixels) p |= 0xFF000000u;
    return true;
}

Result DecodeJpeg(const uint8_t* data, size_t size, Picture& out, const HalvingsFor* halvings = nullptr) {
    jpeg_decompress_struct ci;
    // Zeroed so that jpeg_destroy_decompress finds no memory manager to release if creation itself
    // fails.
    std::memset(&ci, 0, sizeof ci);
    JpegErr err;
    // jpeg_std_error fills in the default handlers, so our own must be set after it.
    ci.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.output_message = JpegOutput;
    err.mgr.emit_message = JpegEmit;
    std::vector<uint8_t> cmykRow;
    JpegReadCtx ctx{&out, Result::Corrupt, &cmykRow, halvings};
    bool ok = JpegDecodeBody(&ci, &err, data, size, &ctx);
    jpeg_destroy_decompress(&ci);
    if (!ok) {
        out = Picture();
        return ctx.result;
    }
    return Result::Ok;
}

struct JpegWriteCtx {
    const Picture* pic;
    unsigned char* buf;
    unsigned long len;
    std::vector<uint8_t>* row;
};

bool JpegEncodeBody(jpeg_compress_struct* ci, JpegErr* err, int quality, JpegWriteCtx* ctx) {
    if (setjmp(err->jump)) return false;
    jpeg_create_compress(ci);
    // The library allocates and enlarges the buffer and leaves its address and length in ctx,
    // where EncodeJpeg finds them after the body has returned.
    jpeg_mem_dest(ci, &ctx->buf, &ctx->len);
    const Picture& p = *ctx->pic;
    ci->image_width = p.width;
    ci->image_height = p.height;
    ci->input_components = 3;
    ci->in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; the quality comes after, since
    // it replaces the default tables.
    jpeg_set_defaults(ci);
    jpeg_set_quality(ci, quality, TRUE);
    jpeg_start_compress(ci, TRUE);
    ctx->row->resize(size_t(p.width) * 3);
    while (ci->next_scanline < p.height) {
        uint32_t y = ci->next_scanline;
        uint8_t* r = ctx->row->data();
        // Alpha is dropped without blending: a transparent pixel is saved with the colour it
        // holds.
        for (uint32_t x = 0; x < p.width; ++x) {
            uint32_t v = p.At(x, y);
            *r++ = uint8_t(v >> 16);
            *r++ = uint8_t(v >> 8);
            *r++ = uint8_t(v);
        }
        JSAMPROW row = ctx->row->data();
        jpeg_write_scanlines(ci, &row, 1);
    }
    jpeg_finish_compress(ci);
    return true;
}

Result EncodeJpeg(const Picture& pic, int quality, std::vector<uint8_t>& out) {
    jpeg_compress_struct ci;
    std::memset(&ci, 0, sizeof ci);
    JpegErr err;
    ci.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.output_message = JpegOutput;
    std::vector<uint8_t> row;
    JpegWriteCtx ctx{&pic, nullptr, 0, &row};
    // Out-of-range values are pulled to the nearest limit: 0 becomes 1 and 150 becomes 100.
    if (quality < 1) quality = 1;
    if (quality > 100) quality = 100;
    bool ok = JpegEncodeBody(&ci, &err, quality, &ctx);
    jpeg_destroy_compress(&ci);
    if (ok && ctx.buf) out.assign(ctx.buf, ctx.buf + ctx.len);
    // jpeg_mem_dest allocates with malloc, so the buffer goes back through free; null is fine
    // there.
    std::free(ctx.buf);
    return ok ? Result::Ok : Result::WriteFailed;
}

// ---------------------------------------------------------------- GIF

int GifRead(GifFileType* gif, GifByteType* dst, int n) {
    auto* r = static_cast<MemReader*>(gif->UserData);
    if (n < 0) return 0;
    // At the end of the data this returns fewer bytes than asked for, which giflib takes as a read
    // error; PngRead has to raise its error itself.
    size_t take = std::min(size_t(n), r->size - r->pos);
    std::memcpy(dst, r->data + r->pos, take);
    r->pos += take;
    return int(take);
}

// The first frame, drawn on a transparent canvas of the logical screen size.
Result DecodeGif(const uint8_t* data, size_t size, Picture& out) {
    MemReader in{data, size, 0};
    int err = 0;
    GifFileType* gif = DGifOpen(&in, GifRead, &err);
    if (!gif) return Result::Corrupt;
    // Leaving the loop before an image was drawn, by a read error or an early terminator,
    // therefore reports Corrupt.
    Result result = Result::Corrupt;
    // No palette index equals -1, so nothing is transparent until a graphics control block before
    // the image names an index.
    int transparent = -1;
    std::vector<GifPixelType> line;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) break;
            // ext[0] is the length of the block and its data starts at ext + 1; the control block
            // needs four bytes.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
            }
            bool bad = false;
            // The remaining sub-blocks must be read through, up to the null that ends them, before
            // the next record can be asked for.
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) { bad = true; break; }
            }
            if (bad) break;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) break;  // terminator before any image
        if (DGifGetImageDesc(gif) == GIF_ERROR) break;
        const GifImageDesc& d = gif->Image;
        uint32_t cw = uint32_t(gif->SWidth), ch = uint32_t(gif->SHeight);
        // A file without a screen size gets a canvas as large as its frame.
        if (cw == 0 || ch == 0) { cw = uint32_t(d.Width); ch = uint32_t(d.Height); }
        // The frame is bounded apart from the canvas, because it may be the larger of the two and
        // the line buffer follows its width.
        if (d.Width <= 0 || d.Height <= 0 || !SizeAllowed(cw, ch) || !SizeAllowed(uint32_t(d.Width), uint32_t(d.Height))) {
            result = Result::TooLarge;
            break;
        }
        // The frame's own colour table takes precedence over the one shared by the file.
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (!map || !map->Colors || !out.Allocate(cw, ch)) {
            result = map ? Result::TooLarge : Result::Corrupt;
            break;
        }
        line.assign(size_t(d.Width), 0);
        // Interlaced rows arrive in four passes.
        std::vector<int> order;
        order.reserve(size_t(d.Height));
        if (d.Interlace) {
            // Example: ten rows arrive in the order 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
            static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (int y = start[p]; y < d.Height; y += step[p]) order.push_back(y);
        } else {
            for (int y = 0; y < d.Height; ++y) order.push_back(y);
        }
        bool ok = true;
        for (int y : order) {
            // Rows outside the canvas are still read, since the compressed data can only be
            // followed in order; the clipping comes after.
            if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) { ok = false; break; }
            int64_t cy = int64_t(d.Top) + y;
            if (cy < 0 || cy >= int64_t(ch)) continue;
            for (int x = 0; x < d.Width; ++x) {
                int64_t cx = int64_t(d.Left) + x;
                if (cx < 0 || cx >= int64_t(cw)) continue;
                int idx = line[size_t(x)];
                // Transparent pixels and indices beyond the colour table leave the canvas
                // untouched.
                if (idx == transparent || idx >= map->ColorCount) continue;
                const GifColorType& c = map->Colors[idx];
                out.At(uint32_t(cx), uint32_t(cy)) = 0xFF000000u | (uint32_t(c.Red) << 16) | (uint32_t(c.Green) << 8) | c.Blue;
            }
        }
        result = ok ? Result::Ok : Result::Corrupt;
        break;
    }
    DGifCloseFile(gif, &err);
    if (result != Result::Ok) out = Picture();
    return result;
}

// ---------------------------------------------------------------- BMP

inline uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
// Built from single bytes, so it works at any address and on any byte order.
inline uint32_t Le32(const uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }

// Position and width of a channel mask, to scale the field to 8 bits.
struct MaskField {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    explicit MaskField(uint32_t m) : mask(m) {
        // A zero mask has no set bit to find, and the search below would not end.
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        while (bits + shift < 32 && ((m >> (shift + bits)) & 1)) ++bits;
    }
    uint32_t Get(uint32_t v) const {
        // A missing channel reads as 0. For alpha that would mean transparent, so DecodeBmp tests
        // amask first and uses 255 instead.
        if (!mask || bits == 0) return 0;
        uint32_t f = (v & mask) >> shift;
        uint32_t maxv = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
        // Scales to 0..255 with rounding, in 64 bits because a wide field times 255 overflows 32.
        // Example: mask 0x03E0 has shift 5 and 5 bits; the value 0x0200 gives f = 16 and (16*255 +
        // 15) / 31 = 132.
        return uint32_t((uint64_t(f) * 255 + maxv / 2) / maxv);
    }
};

Result DecodeBmp(const uint8_t* d, size_t n, Picture& out) {
    // Room for the 14-byte file header and the smallest info header of 12 bytes; the fields read
    // next lie within these.
    if (n < 14 + 12) return Result::Corrupt;
    const uint64_t pixOffset = Le32(d + 10);
    const uint32_t hdrSize = Le32(d + 14);
    if (hdrSize < 12 || uint64_t(14) + hdrSize > n) return Result::Corrupt;
    const uint8_t* h = d + 14;
    int64_t w, ht;
    uint32_t bpp, compression = 0, colorsUsed = 0;
    uint32_t rmask = 0, gmask = 0, bmask = 0, amask = 0;
    size_t palEntry = 4;
    if (hdrSize == 12) {  // OS/2 core header
        w = int16_t(Le16(h + 4));
        ht = int16_t(Le16(h + 6));
        bpp = Le16(h + 10);
        palEntry = 3;
    } else {
        // The fields below reach up to byte 36 of the header, so sizes between 12 and 40 are
        // refused.
        if (hdrSize < 40) return Result::Corrupt;
        w = int32_t(Le32(h + 4));
        ht = int32_t(Le32(h + 8));
        bpp = Le16(h + 14);
        compression = Le32(h + 16);
        colorsUsed = Le32(h + 32);
        if (hdrSize >= 52) { rmask = Le32(h + 40); gmask = Le32(h + 44); bmask = Le32(h + 48); }
        if (hdrSize >= 56) amask = Le32(h + 52);
    }
    const bool topDown = ht < 0;
    // Held in 64 bits, so even the lowest 32-bit height can be negated.
    if (topDown) ht = -ht;
    if (w <= 0 || ht <= 0) return Result::Corrupt;
    if (!SizeAllowed(uint64_t(w), uint64_t(ht))) return Result::TooLarge;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return Result::Corrupt;
    // BI_RGB 0, BI_BITFIELDS 3, BI_ALPHABITFIELDS 6; run-length forms are not supported.
    if (compression != 0 && compression != 3 && compression != 6) return Result::UnknownFormat;
    size_t afterHeader = 14 + hdrSize;
    if (compression == 3 || compression == 6) {
        if (bpp != 16 && bpp != 32) return Result::Corrupt;
        if (hdrSize == 40) {  // masks follow the short header
            size_t cnt = compression == 6 ? 4 : 3;
            if (afterHeader + cnt * 4 > n) return Result::Corrupt;
            rmask = Le32(d + afterHeader);
            gmask = Le32(d + afterHeader + 4);
            bmask = Le32(d + afterHeader + 8);
            if (cnt == 4) amask = Le32(d + afterHeader + 12);
            afterHeader += cnt * 4;
        }
    } else if (bpp == 16) {
        // Without masks of its own, a 16-bit picture has five bits for each colour and an unused
        // top bit.
        rmask = 0x7C00; gmask = 0x03E0; bmask = 0x001F; amask = 0;
    }
    std::vector<uint32_t> palette;
    if (bpp <= 8) {
        // Zero means the full table, for example 256 entries at 8 bits.
        uint64_t count = colorsUsed ? colorsUsed : (1u << bpp);
        if (count > 256) return Result::Corrupt;
        if (afterHeader + count * palEntry > n) return Result::Corrupt;
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* e = d + afterHeader + i * palEntry;
            palette.push_back(0xFF000000u | (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0]);
        }
    }
    // Rows are padded to four bytes: five pixels at 24 bits take 15 bytes, and (120 + 31) / 32 * 4
    // = 16.
    const uint64_t stride = ((uint64_t(w) * bpp + 31) / 32) * 4;
    if (pixOffset < afterHeader && bpp <= 8) return Result::Corrupt;
    // The offset is tested first so that the subtraction cannot wrap. Once this passes, the pixel
    // loop can read its rows without further bounds checks.
    if (pixOffset > n || stride * uint64_t(ht) > n - pixOffset) return Result::Corrupt;
    if (!out.Allocate(uint32_t(w), uint32_t(ht))) return Result::TooLarge;
    const MaskField rf(rmask), gf(gmask), bf(bmask), af(amask);
    bool anyAlpha = false;
    for (uint32_t row = 0; row < uint32_t(ht); ++row) {
        const uint8_t* s = d + pixOffset + stride * row;
        // Rows are stored bottom-up unless the height was negative: with three rows, file row 0
        // goes to y = 2.
        uint32_t y = topDown ? row : uint32_t(ht) - 1 - row;
        for (uint32_t x = 0; x < uint32_t(w); ++x) {
            uint32_t v;
            switch (bpp) {
            case 1: case 4: case 8: {
                uint32_t bitPos = x * bpp;
                uint32_t byte = s[bitPos / 8];
                // The leftmost pixel sits in the highest bits. Example at 4 bits: x = 0 shifts by
                // 4 and takes the upper half of the byte, x = 1 shifts by 0 and takes the lower.
                uint32_t idx = (byte >> (8 - bpp - bitPos % 8)) & ((1u << bpp) - 1);
                // The table may hold fewer colours than an index can name; those pixels become
                // opaque black.
                v = idx < palette.size() ? palette[idx] : 0xFF000000u;
                break;
            }
            case 24:
                v = 0xFF000000u | (uint32_t(s[x * 3 + 2]) << 16) | (uint32_t(s[x * 3 + 1]) << 8) | s[x * 3];
                break;
            case 16: {
                uint32_t raw = Le16(s + x * 2);
                uint32_t a = amask ? af.Get(raw) : 255;
                v = (a << 24) | (rf.Get(raw) << 16) | (gf.Get(raw) << 8) | bf.Get(raw);
                break;
            }
            default: {  // 32
                uint32_t raw = Le32(s + x * 4);
                if (compression == 0) {
                    v = raw;  // alpha decided below
                } else {
                    uint32_t a = amask ? af.Get(raw) : 255;
                    v = (a << 24) | (rf.Get(raw) << 16) | (gf.Get(raw) << 8) | bf.Get(raw);
                }
                break;
            }
            }
            // One non-zero alpha byte is enough to keep the stored alpha of the whole picture, so
            // the decision waits until the last pixel has been seen.
            if (bpp == 32 && compression == 0 && (v >> 24) != 0) anyAlpha = true;
            out.At(x, y) = v;
        }
    }
    // A plain 32-bit BMP with every alpha byte zero is an opaque picture.
    if (bpp == 32 && compression == 0 && !anyAlpha)
        for (uint32_t& p : out.pixels) p |= 0xFF000000u;
    return Result::Ok;
}

void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}

// 24-bit for opaque pictures, 32-bit with the alpha byte otherwise.
Result EncodeBmp(const Picture& p, std::vector<uint8_t>& out) {
    const bool alpha = p.HasTransparency();
    const uint32_t bpp = alpha ? 32 : 24;
    const uint64_t stride = ((uint64_t(p.width) * bpp + 31) / 32) * 4;
    const uint64_t imageSize = stride * p.height;
    const uint64_t total = 14 + 40 + imageSize;
    // The header stores sizes in 32 bits, so the total is worked out in 64 and refused if it does
    // not fit. Example: 5 x 2 opaque pixels take 2 rows of 16 bytes, 86 bytes with the headers.
    if (total > 0xFFFFFFFFull) return Result::TooLarge;
    out.clear();
    out.reserve(size_t(total));
    out.push_back('B');
    out.push_back('M');
    Put32(out, uint32_t(total));
    Put32(out, 0);
    Put32(out, 14 + 40);
    Put32(out, 40);
    Put32(out, p.width);
    Put32(out, p.height);  // bottom-up rows
    Put16(out, 1);
    Put16(out, uint16_t(bpp));
    Put32(out, 0);  // BI_RGB
    Put32(out, uint32_t(imageSize));
    Put32(out, 2835);  // 72 dpi
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    for (uint32_t r = 0; r < p.height; ++r) {
        uint32_t y = p.height - 1 - r;
        // Padding is counted from the start of the row, not of the file, whose 54 header bytes are
        // no multiple of four.
        size_t start = out.size();
        for (uint32_t x = 0; x < p.width; ++x) {
            uint32_t v = p.At(x, y);
            out.push_back(uint8_t(v));
            out.push_back(uint8_t(v >> 8));
            out.push_back(uint8_t(v >> 16));
            if (alpha) out.push_back(uint8_t(v >> 24));
        }
        while (out.size() - start < stride) out.push_back(0);
    }
    return Result::Ok;
}

}  // namespace

// ---------------------------------------------------------------- entry points

Result Decode(const uint8_t* data, size_t size, Picture& out) {
    out = Picture();
    if (!data || size == 0) return Result::Corrupt;
    // The contents choose the decoder; a file's name or extension plays no part.
    switch (SniffFormat(data, size)) {
    case Format::Png: return DecodePng(data, size, out);
    case Format::Jpeg: return DecodeJpeg(data, size, out);
    case Format::Gif: return DecodeGif(data, size, out);
    case Format::Bmp: return DecodeBmp(data, size, out);
    case Format::Unknown: break;
    }
    return Result::UnknownFormat;
}

Result DecodeReduced(const uint8_t* data, size_t size, const HalvingsFor& halvings, Picture& out) {
    out = Picture();
    if (!data || size == 0) return Result::Corrupt;
    // Only JPEG is reduced while decoding; there the callback is asked once the header is read, so
    // it may have run even if decoding then fails.
    if (SniffFormat(data, size) == Format::Jpeg) return DecodeJpeg(data, size, out, &halvings);
    Result r = Decode(data, size, out);
    // The callback still learns the picture's size, but its answer is ignored and out stays at
    // full size.
    if (r == Result::Ok && halvings) halvings(out.width, out.height);
    return r;
}

Result LoadFileReduced(const std::string& path, const HalvingsFor& halvings, Picture& out) {
    out = Picture();
    std::vector<uint8_t> bytes;
    Result r = ReadWholeFile(path, bytes);
    if (r != Result::Ok) return r;
    if (bytes.empty()) return Result::Corrupt;
    return DecodeReduced(bytes.data(), bytes.size(), halvings, out);
}

Result LoadFile(const std::string& path, Picture& out) {
    out = Picture();
    std::vector<uint8_t> bytes;
    Result r = ReadWholeFile(path, bytes);
    if (r != Result::Ok) return r;
    if (bytes.empty()) return Result::Corrupt;
    return Decode(bytes.data(), bytes.size(), out);
}

// quality matters to JPEG alone. On failure out may hold part of the data, so the result must be
// checked before the bytes are used.
Result Encode(const Picture& pic, Format format, int quality, std::vector<uint8_t>& out) {
    out.clear();
    // The encoders walk the pixels by width and height without further checks, so the buffer has
    // to match them exactly.
    if (pic.Empty() || pic.pixels.size() != size_t(pic.width) * pic.height) return Result::InvalidArgument;
    switch (format) {
    case Format::Png: return EncodePng(pic, out);
    case Format::Jpeg: return EncodeJpeg(pic, quality, out);
    case Format::Bmp: return EncodeBmp(pic, out);
    default: return Result::InvalidArgument;
    }
}

// The picture is encoded completely in memory first, so a failure there never touches the file at
// path.
Result SaveFile(const Picture& pic, Format format, int quality, const std::string& path) {
    std::vector<uint8_t> bytes;
    Result r = Encode(pic, format, quality, bytes);
    if (r != Result::Ok) return r;
    return WriteWholeFile(path, bytes.data(), bytes.size());
}

}  // namespace vantro_imaging
