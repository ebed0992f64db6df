// Separable resampling. Colours are weighted by alpha (premultiplied while
// filtering) so transparent pixels do not bleed their colour into edges.
#include "imaging.h"

#include <algorithm>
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

struct Contribution {
    int first = 0;
    std::vector<float> weights;
};

// Weights of the source samples for each destination index along one axis.
std::vector<Contribution> Weights(uint32_t srcLen, uint32_t dstLen, Filter filter) {
    std::vector<Contribution> out(dstLen);
    const double scale = double(dstLen) / double(srcLen);
    const double support0 = filter == Filter::Bicubic ? 2.0 : 1.0;
    const double widen = scale < 1.0 ? 1.0 / scale : 1.0;
    const double support = support0 * widen;
    for (uint32_t i = 0; i < dstLen; ++i) {
        const double center = (i + 0.5) / scale;  // in source coordinates
        int lo = int(std::floor(center - support));
        int hi = int(std::ceil(center + support));
        lo = std::max(lo, 0);
        hi = std::min(hi, int(srcLen));
        Contribution& c = out[i];
        c.first = lo;
        double sum = 0;
        for (int s = lo; s < hi; ++s) {
            double x = (s + 0.5 - center) / widen;
            double w = filter == Filter::Bicubic ? Cubic(x) : Triangle(x);
            c.weights.push_back(float(w));
            sum += w;
        }
        if (sum == 0 || c.weights.empty()) {
            int nearest = std::min(int(center), int(srcLen) - 1);
            c.first = nearest;
            c.weights.assign(1, 1.0f);
        } else {
            for (float& w : c.weights) w = float(w / sum);
        }
    }
    return out;
}

struct Px {
    float a, r, g, b;  // colour premultiplied by a (0..1 scale for a)
};

inline Px Unpack(uint32_t v) {
    float a = float(v >> 24) / 255.0f;
    return {a, float((v >> 16) & 0xFF) * a, float((v >> 8) & 0xFF) * a, float(v & 0xFF) * a};
}

inline uint32_t Pack(const Px& p) {
    float a = std::clamp(p.a, 0.0f, 1.0f);
    uint32_t A = uint32_t(std::lround(a * 255.0f));
    if (A == 0) return 0;
    auto ch = [&](float v) { return uint32_t(std::clamp(std::lround(v / a), 0L, 255L)); };
    return (A << 24) | (ch(p.r) << 16) | (ch(p.g) << 8) | ch(p.b);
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
        const auto wx = Weights(src.width, w, filter);
        const auto wy = Weights(src.height, h, filter);
        // Horizontal pass: src.height rows of w pixels.
        std::vector<Px> tmp(size_t(w) * src.height);
        std::vector<Px> row(src.width);
        for (uint32_t y = 0; y < src.height; ++y) {
            const uint32_t* in = &src.pixels[size_t(y) * src.width];
            for (uint32_t x = 0; x < src.width; ++x) row[x] = Unpack(in[x]);
            for (uint32_t x = 0; x < w; ++x) {
                const Contribution& c = wx[x];
                Px acc{0, 0, 0, 0};
                for (size_t k = 0; k < c.weights.size(); ++k) {
                    const Px& p = row[size_t(c.first) + k];
                    float f = c.weights[k];
                    acc.a += p.a * f;
                    acc.r += p.r * f;
                    acc.g += p.g * f;
                    acc.b += p.b * f;
                }
                tmp[size_t(y) * w + x] = acc;
            }
        }
        for (uint32_t y = 0; y < h; ++y) {
            const Contribution& c = wy[y];
            for (uint32_t x = 0; x < w; ++x) {
                Px acc{0, 0, 0, 0};
                for (size_t k = 0; k < c.weights.size(); ++k) {
                    const Px& p = tmp[(size_t(c.first) + k) * w + x];
                    float f = c.weights[k];
                    acc.a += p.a * f;
                    acc.r += p.r * f;
                    acc.g += p.g * f;
                    acc.b += p.b * f;
                }
                res.At(x, y) = Pack(acc);
            }
        }
    } catch (const std::bad_alloc&) {
        return Result::TooLarge;
    }
    out = std::move(res);
    return Result::Ok;
}

}  // namespace vantro_imaging
