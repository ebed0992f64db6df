// Separable resampling. Colours are weighted by alpha (premultiplied while
// filtering) so transparent pixels do not bleed their colour into edges.
#include "imaging.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>

namespace vantro_imaging {

namespace {

double Triangle(double x) {
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

// Cubic convolution with a = -0.5.
double Cubic(double x) {
    x = std::fabs(x);
    const double a = -0.5;
    if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
    if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
    return 0.0;
}

// Weights of the source samples for each destination index along one axis,
// in one flat table: index i uses weights[i * taps .. i * taps + count[i]).
struct Weights {
    size_t taps = 0;
    std::vector<uint32_t> first, count;
    std::vector<float> weights;
};

Weights MakeWeights(uint32_t srcLen, uint32_t dstLen, Filter filter) {
    Weights out;
    const double scale = double(dstLen) / double(srcLen);
    const double support0 = filter == Filter::Bicubic ? 2.0 : 1.0;
    const double widen = scale < 1.0 ? 1.0 / scale : 1.0;
    const double support = support0 * widen;
    out.taps = size_t(std::ceil(support)) * 2 + 2;
    out.first.resize(dstLen);
    out.count.resize(dstLen);
    out.weights.assign(size_t(dstLen) * out.taps, 0.0f);
    std::vector<double> w;
    for (uint32_t i = 0; i < dstLen; ++i) {
        const double center = (i + 0.5) / scale;  // in source coordinates
        int lo = int(std::floor(center - support));
        int hi = int(std::ceil(center + support));
        lo = std::max(lo, 0);
        hi = std::min(hi, int(srcLen));
        w.clear();
        double sum = 0;
        for (int s = lo; s < hi; ++s) {
            double x = (s + 0.5 - center) / widen;
            w.push_back(filter == Filter::Bicubic ? Cubic(x) : Triangle(x));
            sum += w.back();
        }
        float* dst = &out.weights[size_t(i) * out.taps];
        if (sum == 0 || w.empty()) {
            out.first[i] = uint32_t(std::min(int(center), int(srcLen) - 1));
            out.count[i] = 1;
            dst[0] = 1.0f;
            continue;
        }
        // Trailing zero weights cost time and nothing else.
        while (w.size() > 1 && w.back() == 0) w.pop_back();
        out.first[i] = uint32_t(lo);
        out.count[i] = uint32_t(std::min(w.size(), out.taps));
        for (size_t k = 0; k < out.count[i]; ++k) dst[k] = float(w[k] / sum);
    }
    return out;
}

// Byte positions of the channels inside a 0xAARRGGBB pixel in memory.
constexpr int kB = std::endian::native == std::endian::little ? 0 : 3;
constexpr int kG = std::endian::native == std::endian::little ? 1 : 2;
constexpr int kR = std::endian::native == std::endian::little ? 2 : 1;
constexpr int kA = std::endian::native == std::endian::little ? 3 : 0;

// Adds one source row times f into acc (4 floats a pixel, in the bytes'
// order). Opaque rows need no premultiplying; their alpha sums to 255
// times the weights' sum of 1, which Pack clamps to 1.
// acc never overlaps the picture; saying so lets the loop use vector code.
void AddRow(const uint32_t* row, uint32_t width, float f, bool opaque, float* __restrict acc) {
    const auto* __restrict bytes = reinterpret_cast<const uint8_t*>(row);
    const size_t n = size_t(width) * 4;
    if (opaque) {
        for (size_t j = 0; j < n; ++j) acc[j] += float(bytes[j]) * f;
        return;
    }
    for (size_t j = 0; j < n; j += 4) {
        const float a = float(bytes[j + kA]) * (1.0f / 255.0f);
        const float fa = f * a;
        acc[j + kA] += a * f;
        acc[j + kR] += float(bytes[j + kR]) * fa;
        acc[j + kG] += float(bytes[j + kG]) * fa;
        acc[j + kB] += float(bytes[j + kB]) * fa;
    }
}

inline uint32_t Channel(float v, float inv) {
    const float c = v * inv + 0.5f;
    return c <= 0.0f ? 0u : c >= 255.0f ? 255u : uint32_t(c);
}

// acc holds alpha on 0..1 and colours premultiplied by it.
inline uint32_t Pack(const float* acc) {
    const float a = std::clamp(acc[kA], 0.0f, 1.0f);
    const uint32_t A = uint32_t(a * 255.0f + 0.5f);
    if (A == 0) return 0;
    const float inv = 1.0f / a;
    return (A << 24) | (Channel(acc[kR], inv) << 16) | (Channel(acc[kG], inv) << 8) | Channel(acc[kB], inv);
}

}  // namespace

Result Scale(const Picture& src, uint32_t w, uint32_t h, Filter filter, Picture& out) {
    if (src.Empty() || src.pixels.size() != size_t(src.width) * src.height) return Result::InvalidArgument;
    if (!SizeAllowed(w, h)) return Result::TooLarge;
    Picture res;
    if (!res.Allocate(w, h)) return Result::TooLarge;
    if (filter == Filter::Nearest) {
        for (uint32_t y = 0; y < h; ++y) {
            uint32_t sy = uint32_t((uint64_t(y) * 2 + 1) * src.height / (uint64_t(h) * 2));
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t sx = uint32_t((uint64_t(x) * 2 + 1) * src.width / (uint64_t(w) * 2));
                res.At(x, y) = src.At(sx, sy);
            }
        }
        out = std::move(res);
        return Result::Ok;
    }
    try {
        const Weights wx = MakeWeights(src.width, w, filter);
        const Weights wy = MakeWeights(src.height, h, filter);
        const bool opaque = !src.HasTransparency();
        // Vertical pass into one row of src.width pixels, then the
        // horizontal pass out of it: no intermediate picture.
        std::vector<float> column(size_t(src.width) * 4);
        for (uint32_t y = 0; y < h; ++y) {
            std::fill(column.begin(), column.end(), 0.0f);
            const float* fy = &wy.weights[size_t(y) * wy.taps];
            for (uint32_t k = 0; k < wy.count[y]; ++k)
                AddRow(&src.pixels[size_t(wy.first[y] + k) * src.width], src.width, fy[k], opaque, column.data());
            uint32_t* dst = &res.pixels[size_t(y) * w];
            for (uint32_t x = 0; x < w; ++x) {
                const float* fx = &wx.weights[size_t(x) * wx.taps];
                const float* p = &column[size_t(wx.first[x]) * 4];
                float acc[4] = {0, 0, 0, 0};
                for (uint32_t k = 0; k < wx.count[x]; ++k, p += 4)
                    for (int c = 0; c < 4; ++c) acc[c] += p[c] * fx[k];
                dst[x] = Pack(acc);
            }
        }
    } catch (const std::bad_alloc&) {
        return Result::TooLarge;
    }
    out = std::move(res);
    return Result::Ok;
}

}  // namespace vantro_imaging
