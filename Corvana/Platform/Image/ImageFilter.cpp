/*
 * Implements the named filters on top of Image. Each ImageFilters function checks its inputs and
 * then returns one of three things: the input unchanged, a per-pixel mapping through
 * mappingPixels, or a neighbourhood operation through withKernel, whose callback gets a source
 * raster padded by the margin it asks for and fills the output raster. ImageFilter::outputImage
 * reads the stored images, numbers and vectors, fills in defaults and dispatches by name to these
 * functions or to Compositing. The blur helpers work in place on rasters of four floats per pixel
 * and share the rows or columns out across ParallelRows ranges. MaskNode is the one filter built
 * as its own image node.
 */
#include "ImageFilter.h"

#include "Compositing.h"
#include "ParallelRows.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {
constexpr double kPi = 3.14159265358979323846;
// Rec. 709 luma weights, as the colour filters use them.
constexpr float kLr = 0.2125f, kLg = 0.7154f, kLb = 0.0721f;

// 1-D passes over a raster, in place. Outside the raster counts as transparent.
void boxPassRows(Raster& r, int radius)
{
    // Radius 0 would copy each pixel through unchanged, and a negative radius has no window, so
    // both return early.
    if (radius <= 0)
        return;
    const int w = r.width();
    // The divisor stays 2·radius+1 even at the edges, where part of the window lies outside. So
    // with radius 1 the first pixel becomes (p0 + p1) / 3 and fades toward transparent.
    const float inv = 1.0f / float(2 * radius + 1);
    ParallelRows::run(r.height(), [&](int b, int e) {
        std::vector<float> line(std::size_t(w) * 4);
        for (int j = b; j < e; ++j) {
            float* p = r.row(j);
            // The row is copied first because the loop overwrites p[i] before it later subtracts
            // pixel i−radius, and that subtraction needs the unblurred value.
            std::memcpy(line.data(), p, line.size() * sizeof(float));
            float acc[4] = {0, 0, 0, 0};
            // Seeds the sum with the window of pixel 0, indices −radius..radius, of which only
            // 0..radius exist. The k < w test keeps rows shorter than the radius from reading past
            // their end.
            for (int k = 0; k <= radius && k < w; ++k)
                for (int c = 0; c < 4; ++c)
                    acc[c] += line[4 * k + c];
            for (int i = 0; i < w; ++i) {
                for (int c = 0; c < 4; ++c)
                    p[4 * i + c] = acc[c] * inv;
                // Turns the window of pixel i, [i−radius, i+radius], into that of i+1 by adding
                // i+radius+1 and removing i−radius. Indices outside the row are skipped, which is
                // how outside counts as zero.
                const int add = i + radius + 1, sub = i - radius;
                if (add < w)
                    for (int c = 0; c < 4; ++c)
                        acc[c] += line[4 * add + c];
                if (sub >= 0)
                    for (int c = 0; c < 4; ++c)
                        acc[c] -= line[4 * sub + c];
            }
        }
    }, 4);
}

// Runs the same running sum down the columns. Each worker takes a band of columns [b, e) and
// copies it into col, h rows of (e−b)·4 floats, so the unblurred values stay available after rows
// are overwritten.
void boxPassColumns(Raster& r, int radius)
{
    if (radius <= 0)
        return;
    const int h = r.height();
    const float inv = 1.0f / float(2 * radius + 1);
    // Bands of columns; within a band the running sums are a row of floats, which vectorises.
    ParallelRows::run(r.width(), [&](int b, int e) {
        const int n = (e - b) * 4;
        std::vector<float> acc(n, 0.0f), col(std::size_t(h) * n);
        for (int j = 0; j < h; ++j)
            std::memcpy(col.data() + std::size_t(j) * n, r.pixel(b, j), n * sizeof(float));
        // Seeds the sums with rows 0..radius, the part of row 0's window that exists; k < h guards
        // short rasters.
        for (int k = 0; k <= radius && k < h; ++k) {
            const float* s = col.data() + std::size_t(k) * n;
            for (int i = 0; i < n; ++i)
                acc[i] += s[i];
        }
        for (int j = 0; j < h; ++j) {
            float* d = r.pixel(b, j);
            for (int i = 0; i < n; ++i)
                d[i] = acc[i] * inv;
            // Same window shift as the row pass: add row j+radius+1 and drop row j−radius, each
            // only when it lies inside the raster.
            if (j + radius + 1 < h) {
                const float* s = col.data() + std::size_t(j + radius + 1) * n;
                for (int i = 0; i < n; ++i)
                    acc[i] += s[i];
            }
            if (j - radius >= 0) {
                const float* s = col.data() + std::size_t(j - radius) * n;
                for (int i = 0; i < n; ++i)
                    acc[i] -= s[i];
            }
        }
    }, 16);
}

// Convolves each row with an odd kernel of 2m+1 taps. The line buffer holds m zero pixels on each
// side, so tap t for pixel i reads row pixel i+t−m and taps past either end add nothing. Example:
// with m = 3, pixel 0 reads row pixels −3..3, and −3..−1 are zero.
void kernelPassRows(Raster& r, const std::vector<float>& k)
{
    const int w = r.width(), m = int(k.size() / 2);
    ParallelRows::run(r.height(), [&](int b, int e) {
        // The buffer is zeroed once per worker. Only its middle w pixels are rewritten for each
        // row, so the padding stays zero for every row.
        std::vector<float> line(std::size_t(w + 2 * m) * 4, 0.0f);
        for (int j = b; j < e; ++j) {
            float* p = r.row(j);
            std::memcpy(line.data() + 4 * m, p, std::size_t(w) * 4 * sizeof(float));
            for (int i = 0; i < w; ++i) {
                float acc[4] = {0, 0, 0, 0};
                const float* s = line.data() + 4 * i;
                for (std::size_t t = 0; t < k.size(); ++t)
                    for (int c = 0; c < 4; ++c)
                        acc[c] += k[t] * s[4 * t + c];
                for (int c = 0; c < 4; ++c)
                    p[4 * i + c] = acc[c];
            }
        }
    }, 4);
}

// Column version of the kernel pass. Each band is copied into col between m zero rows above and m
// below, and output row j sums the taps over padded rows j..j+2m. Writing straight back into r is
// fine because every read comes from col.
void kernelPassColumns(Raster& r, const std::vector<float>& k)
{
    const int h = r.height(), m = int(k.size() / 2);
    ParallelRows::run(r.width(), [&](int b, int e) {
        const int n = (e - b) * 4;
        std::vector<float> col(std::size_t(h + 2 * m) * n, 0.0f);
        for (int j = 0; j < h; ++j)
            std::memcpy(col.data() + std::size_t(j + m) * n, r.pixel(b, j), n * sizeof(float));
        std::vector<float> acc(n);
        for (int j = 0; j < h; ++j) {
            // The sums are reset per output row, because this pass recomputes every tap rather
            // than sliding a window.
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (std::size_t t = 0; t < k.size(); ++t) {
                const float* s = col.data() + std::size_t(j + t) * n;
                for (int i = 0; i < n; ++i)
                    acc[i] += k[t] * s[i];
            }
            std::memcpy(r.pixel(b, j), acc.data(), n * sizeof(float));
        }
    }, 16);
}

// Widths of three box filters whose succession approximates a Gaussian of this deviation.
std::array<int, 3> boxRadii(double sigma)
{
    // Starts from sqrt(4σ²+1), the width at which three equal boxes would have variance σ². It
    // takes the odd width wl at or below that and wu = wl+2, then m, the number of boxes that use
    // wl, chosen so the combined variance comes nearest σ². Example σ = 10: ideal ≈ 20.02, wl =
    // 19, wu = 21, mIdeal = −120/−80 = 1.5, which rounds to 2.
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int wl = int(std::floor(ideal));
    if (wl % 2 == 0)
        --wl;
    const int wu = wl + 2;
    const double mIdeal = (12 * sigma * sigma - 3.0 * wl * wl - 4.0 * 3 * wl - 3.0 * 3) / (-4.0 * wl - 4);
    const int m = int(std::round(mIdeal));
    std::array<int, 3> r{};
    for (int i = 0; i < 3; ++i)
        r[i] = ((i < m ? wl : wu) - 1) / 2;
    return r;
}

// Returns how many pixels beyond the output a blur of this σ reads. Below σ = 3, where blurRaster
// uses the sampled kernel, this is exactly its half-width ceil(3σ). Otherwise it is the larger of
// that and the sum of the three box radii, since chained passes add their reach. Example σ = 10:
// max(30, 28) = 30; σ = 3: max(9, 7) = 9.
int blurMargin(double sigma)
{
    if (sigma < 3)
        return int(std::ceil(3 * sigma));
    const auto r = boxRadii(sigma);
    return std::max(int(std::ceil(3 * sigma)), r[0] + r[1] + r[2]);
}

// Blurs the whole raster in place (a Gaussian of deviation sigma).
void blurRaster(Raster& r, double sigma)
{
    if (sigma <= 0)
        return;
    // Small σ uses a sampled Gaussian cut off at 3σ and normalised to sum 1, so a flat area keeps
    // its value; σ = 1 gives m = 3 and seven taps. Larger σ switches to three box passes, whose
    // cost does not grow with the radius.
    if (sigma < 3) {
        const int m = int(std::ceil(3 * sigma));
        std::vector<float> k(2 * m + 1);
        double sum = 0;
        for (int i = -m; i <= m; ++i)
            sum += k[i + m] = float(std::exp(-0.5 * i * i / (sigma * sigma)));
        for (float& v : k)
            v = float(v / sum);
        kernelPassRows(r, k);
        kernelPassColumns(r, k);
        return;
    }
    // Each box radius is applied along rows and then along columns. All the passes are linear and
    // separable, so their order changes the result only by rounding.
    for (int radius : boxRadii(sigma)) {
        boxPassRows(r, radius);
        boxPassColumns(r, radius);
    }
}

// Copies out's rect from the larger raster in. (mx, my) is out's origin inside in, so out row j is
// in row j+my starting at column mx. out's rect must lie inside in's; if in reaches 30 pixels
// further left and up, mx = my = 30.
void copyCentre(const Raster& in, Raster& out)
{
    const int mx = out.rect().x - in.rect().x, my = out.rect().y - in.rect().y;
    ParallelRows::run(out.height(), [&](int b, int e) {
        for (int j = b; j < e; ++j)
            std::memcpy(out.row(j), in.pixel(mx, j + my), std::size_t(out.width()) * 4 * sizeof(float));
    }, 64);
}

// Reads a raster at a plane position, bilinearly; transparent outside.
inline void sampleAt(const Raster& r, float x, float y, float* out)
{
    // Pixel centres sit at half-integer plane positions, hence the −0.5. Example: x = rect.x + 2.0
    // gives fu = 1.5, x0 = 1 and ax = 0.5, an even mix of pixels 1 and 2. Neighbours outside the
    // raster are skipped without renormalising the weights, so samples near the edge fade to
    // transparent.
    const float fu = x - r.rect().x - 0.5f, fv = y - r.rect().y - 0.5f;
    const float x0f = std::floor(fu), y0f = std::floor(fv);
    const int x0 = int(x0f), y0 = int(y0f);
    const float ax = fu - x0f, ay = fv - y0f;
    const float wts[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
    const int xs[4] = {x0, x0 + 1, x0, x0 + 1}, ys[4] = {y0, y0, y0 + 1, y0 + 1};
    out[0] = out[1] = out[2] = out[3] = 0;
    for (int k = 0; k < 4; ++k) {
        if (xs[k] < 0 || ys[k] < 0 || xs[k] >= r.width() || ys[k] >= r.height())
            continue;
        const float* p = r.pixel(xs[k], ys[k]);
        for (int c = 0; c < 4; ++c)
            out[c] += wts[k] * p[c];
    }
}

// Unlike sampleAt, this clamps to the nearest edge pixel, so it always returns a pixel of the
// raster; it needs a non-empty raster.
inline const float* nearestAt(const Raster& r, double x, double y)
{
    const int i = std::clamp(int(std::floor(x)) - r.rect().x, 0, r.width() - 1);
    const int j = std::clamp(int(std::floor(y)) - r.rect().y, 0, r.height() - 1);
    return r.pixel(i, j);
}

// Mixes a grid cell's two coordinates into 32 bits with multiplies and xor-shifts. The result
// depends only on the arguments, so a cell gets the same seed in every tile and thread that
// renders it.
inline uint32_t hash2(int32_t x, int32_t y)
{
    uint32_t h = uint32_t(x) * 0x8da6b343U ^ uint32_t(y) * 0xd8163841U;
    h ^= h >> 15;
    h *= 0x2c1b3c6dU;
    h ^= h >> 12;
    h *= 0x297a2d39U;
    h ^= h >> 15;
    return h;
}

double halfDiagonal(const Rect& e)
{
    // Gives the distance used to normalise offsets from a centre. An infinite or empty extent has
    // no diagonal, so a fixed 1000 stands in.
    return e.infinite || e.isEmpty() ? 1000.0 : 0.5 * std::hypot(e.width, e.height);
}
}

namespace ImageFilters {
Image gaussianBlur(const Image& in, double sigma)
{
    // !(sigma > 0) is also true for NaN, so a NaN, zero, negative or infinite σ all return the
    // input unchanged.
    if (in.isNull() || !(sigma > 0) || !std::isfinite(sigma))
        return in;
    const int m = blurMargin(sigma);
    // The callback copies src because blurRaster works in place and src is const. It blurs the
    // whole padded copy, so pixels near out's edge see their real neighbours, and then keeps only
    // out's rect.
    return in.withKernel(m, 3 * sigma, [sigma](const Raster& src, Raster& out) {
        Raster work = src.copied(src.rect());
        blurRaster(work, sigma);
        copyCentre(work, out);
    });
}

Image motionBlur(const Image& in, double radius, double angle)
{
    if (in.isNull() || !(radius > 0) || !std::isfinite(radius) || !std::isfinite(angle))
        return in;
    // The margin covers the longest offset, radius, plus one pixel for the bilinear footprint of
    // sampleAt.
    const int m = int(std::ceil(radius)) + 1;
    const float dx = float(std::cos(angle)), dy = float(std::sin(angle));
    const int n = 2 * int(std::ceil(radius)) + 1;
    return in.withKernel(m, radius, [=](const Raster& src, Raster& out) {
        const IRect o = out.rect();
        ParallelRows::run(o.height, [&](int b, int e) {
            for (int j = b; j < e; ++j)
                for (int i = 0; i < o.width; ++i) {
                    float acc[4] = {0, 0, 0, 0}, s[4];
                    for (int k = 0; k < n; ++k) {
                        // n = 2·ceil(radius)+1 samples are spread evenly over [−radius, radius]
                        // along (cos angle, sin angle) and weighted equally. Radius 20 gives t =
                        // −20, −19, …, 20; radius 0.5 gives n = 3 and t = −0.5, 0, 0.5. Because
                        // radius > 0, n is at least 3, so n−1 is never zero.
                        const float t = float(-radius + 2 * radius * k / (n - 1));
                        sampleAt(src, o.x + i + 0.5f + t * dx, o.y + j + 0.5f + t * dy, s);
                        for (int c = 0; c < 4; ++c)
                            acc[c] += s[c];
                    }
                    for (int c = 0; c < 4; ++c)
                        out.pixel(i, j)[c] = acc[c] / float(n);
                }
        });
    });
}

Image zoomBlur(const Image& in, double cx, double cy, double amount)
{
    if (in.isNull() || !(amount > 0) || !std::isfinite(amount) || !std::isfinite(cx) || !std::isfinite(cy))
        return in;
    const int m = int(std::ceil(amount)) + 1;
    // Distances are measured against half the extent's diagonal, so a pixel that far from the
    // centre gets the full streak length.
    const double reach = halfDiagonal(in.extent());
    // Takes one sample per unit of amount, kept between 2 and 64 so that n−1 is at least 1. Amount
    // 20 gives 20 samples; amount 200 gives only 64.
    const int n = std::clamp(int(std::ceil(amount)), 2, 64);
    return in.withKernel(m, 0, [=](const Raster& src, Raster& out) {
        const IRect o = out.rect();
        ParallelRows::run(o.height, [&](int b, int e) {
            for (int j = b; j < e; ++j)
                for (int i = 0; i < o.width; ++i) {
                    const double px = o.x + i + 0.5, py = o.y + j + 0.5;
                    const double vx = cx - px, vy = cy - py, dist = std::hypot(vx, vy);
                    // Streaks point at the centre and grow with the distance from it.
                    const double len = dist > 0 ? std::min(amount, amount * dist / reach) : 0;
                    const double ux = dist > 0 ? vx / dist : 0, uy = dist > 0 ? vy / dist : 0;
                    float acc[4] = {0, 0, 0, 0}, s[4];
                    for (int k = 0; k < n; ++k) {
                        // Samples run from the pixel itself (t = 0) toward the centre, up to len.
                        // The pixel at the centre has len 0, so all n samples read one spot and it
                        // stays unchanged. With amount 20 and reach 500, a pixel 250 away gets len
                        // = 10.
                        const double t = len * k / (n - 1);
                        sampleAt(src, float(px + ux * t), float(py + uy * t), s);
                        for (int c = 0; c < 4; ++c)
                            acc[c] += s[c];
                    }
                    for (int c = 0; c < 4; ++c)
                        out.pixel(i, j)[c] = acc[c] / float(n);
                }
        });
    });
}

Image sharpenLuminance(const Image& in, double sharpness, double radius)
{
    // Any finite sharpness passes, including 0, which leaves the image as it is, and negative
    // values, which subtract detail and soften.
    if (in.isNull() || !std::isfinite(sharpness) || !(radius > 0) || !std::isfinite(radius))
        return in;
    const int m = blurMargin(radius);
    const float k = float(sharpness);
    return in.withKernel(m, 0, [=](const Raster& src, Raster& out) {
        // The whole padded source is blurred, so blurred values near out's edge use real
        // neighbours; only out's part is then read, at offset (mx, my).
        Raster blurred = src.copied(src.rect());
        blurRaster(blurred, radius);
        const int mx = out.rect().x - src.rect().x, my = out.rect().y - src.rect().y;
        ParallelRows::run(out.height(), [&](int b, int e) {
            for (int j = b; j < e; ++j) {
                const float* s = src.pixel(mx, j + my);
                const float* bl = blurred.pixel(mx, j + my);
                float* o = out.row(j);
                for (int i = 0; i < out.width(); ++i) {
                    const float l = kLr * s[4 * i] + kLg * s[4 * i + 1] + kLb * s[4 * i + 2];
                    const float lb = kLr * bl[4 * i] + kLg * bl[4 * i + 1] + kLb * bl[4 * i + 2];
                    // Sharpens luminance only: the same difference d is added to r, g and b and
                    // alpha is copied. Example: k = 0.4, l = 0.6 and lb = 0.5 give d = 0.04 on
                    // each colour channel.
                    const float d = k * (l - lb);
                    o[4 * i] = s[4 * i] + d;
                    o[4 * i + 1] = s[4 * i + 1] + d;
                    o[4 * i + 2] = s[4 * i + 2] + d;
                    o[4 * i + 3] = s[4 * i + 3];
                }
            }
        });
    });
}

Image colorControls(const Image& in, double saturation, double brightness, double contrast)
{
    const float s = float(saturation), br = float(brightness), c = float(contrast);
    return in.mappingPixels([=](float* p, int n, int, int) {
        for (int i = 0; i < n; ++i) {
            float* q = p + 4 * i;
            const float l = kLr * q[0] + kLg * q[1] + kLb * q[2];
            for (int k = 0; k < 3; ++k)
                q[k] = ((l + (q[k] - l) * s) + br - 0.5f) * c + 0.5f;
        }
    }, true);
}

Image hueAdjust(const Image& in, double angle)
{
    // A rotation of the chroma plane of YIQ.
    const float cs = float(std::cos(angle)), sn = float(std::sin(angle));
    return in.mappingPixels([=](float* p, int n, int, int) {
        for (int i = 0; i < n; ++i) {
            float* q = p + 4 * i;
            const float y = 0.299f * q[0] + 0.587f * q[1] + 0.114f * q[2];
            const float ii = 0.595716f * q[0] - 0.274453f * q[1] - 0.321263f * q[2];
            const float qq = 0.211456f * q[0] - 0.522591f * q[1] + 0.311135f * q[2];
            const float i2 = ii * cs - qq * sn, q2 = ii * sn + qq * cs;
            q[0] = y + 0.9563f * i2 + 0.6210f * q2;
            q[1] = y - 0.2721f * i2 - 0.6474f * q2;
            q[2] = y - 1.1070f * i2 + 1.7046f * q2;
        }
    }, true);
}

Image vibrance(const Image& in, double amount)
{
    // Saturates dull colours more than vivid ones: factor 1 + amount (1 − (max − min)).
    const float a = float(amount);
    return in.mappingPixels([=](float* p, int n, int, int) {
        for (int i = 0; i < n; ++i) {
            float* q = p + 4 * i;
            const float satNow = std::max({q[0], q[1], q[2]}) - std::min({q[0], q[1], q[2]});
            // Example a = 0.5: grey (satNow 0) is scaled by 1.5 around its luma, while pure red
            // (1, 0, 0) has satNow 1 and f = 1, so it is untouched. Negative amounts lower
            // saturation by the same rule.
            const float f = 1 + a * (1 - satNow);
            const float l = kLr * q[0] + kLg * q[1] + kLb * q[2];
            for (int k = 0; k < 3; ++k)
                q[k] = l + (q[k] - l) * f;
        }
    }, true);
}

Image exposureAdjust(const Image& in, double ev)
{
    // Each stop doubles r, g and b: ev 1 gives ×2, the default 0.5 gives about ×1.414, and ev −1
    // halves. Alpha is not touched. A uniform scale of the colour channels commutes with
    // multiplying by alpha, so premultiplication makes no difference here.
    const float f = float(std::pow(2.0, ev));
    return in.mappingPixels([=](float* p, int n, int, int) {
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k)
                p[4 * i + k] *= f;
    }, false);
}

Image bloom(const Image& in, double radius, double intensity)
{
    if (in.isNull())
        return in;
    // The blurred image screened over the original, weighted by the intensity.
    const Image glow = gaussianBlur(in, radius);
    // If radius is not a positive finite number, gaussianBlur returns the input, and the glow is
    // then the sharp image itself.
    const float k = float(intensity);
    // The glow is scaled in all four channels, alpha included, so intensity 0 gives a fully
    // transparent glow and screening it leaves in as it was. The glow is the screened source and
    // in is the backdrop.
    return Compositing::composite(CompositeOperation::Screen, glow.mappingPixels([k](float* p, int n, int, int) {
        for (int i = 0; i < 4 * n; ++i)
            p[i] *= k;
    }, false), in);
}

Image vignette(const Image& in, double radius, double intensity)
{
    const Rect e = in.extent();
    // An infinite extent has no middle, so the centre falls back to the origin and the reach to
    // 1000.
    const double cx = e.infinite ? 0 : e.midX(), cy = e.infinite ? 0 : e.midY();
    const double reach = halfDiagonal(e);
    const float r = float(radius), k = float(intensity);
    return in.mappingPixels([=](float* p, int n, int x, int y) {
        for (int i = 0; i < n; ++i) {
            // Pixel i of the run handed over by mappingPixels is at x+i on row y. d is its
            // distance from the centre as a fraction of the half-diagonal, times radius.
            const float d = float(std::hypot(x + i + 0.5 - cx, y + 0.5 - cy) / reach) * r;
            // Darkens by k·d², with d capped at 1. With radius 1 and intensity 1, the centre keeps
            // f = 1, d = 0.5 gives f = 0.75, and a corner at d = 1 goes black. The default
            // intensity 0 leaves every pixel alone.
            const float f = std::max(0.0f, 1 - k * std::min(1.0f, d * d));
            for (int c = 0; c < 3; ++c)
                p[4 * i + c] *= f;
        }
    }, false);
}

Image pixellate(const Image& in, double cx, double cy, double scale)
{
    if (in.isNull() || !std::isfinite(scale) || !std::isfinite(cx) || !std::isfinite(cy))
        return in;
    // Scales below 1, including 0 and negative values, become 1, so each block is at least one
    // pixel wide.
    const double s = std::max(1.0, scale);
    const int m = int(std::ceil(s)) + 1;
    return in.withKernel(m, 0, [=](const Raster& src, Raster& out) {
        const IRect o = out.rect();
        ParallelRows::run(o.height, [&](int b, int e) {
            for (int j = b; j < e; ++j)
                for (int i = 0; i < o.width; ++i) {
                    // Each block takes the colour at its own centre.
                    const double bx = std::floor((o.x + i + 0.5 - cx) / s), by = std::floor((o.y + j + 0.5 - cy) / s);
                    // Example with cx = cy = 0 and s = 8: x = 13.5 lies in block 1, whose centre
                    // is at 12. nearestAt clamps the read, so a block centre beyond src's edge
                    // still reads an edge pixel.
                    const float* p = nearestAt(src, cx + (bx + 0.5) * s, cy + (by + 0.5) * s);
                    std::memcpy(out.pixel(i, j), p, 4 * sizeof(float));
                }
        });
    });
}

Image crystallize(const Image& in, double cx, double cy, double radius)
{
    if (in.isNull() || !std::isfinite(radius) || !std::isfinite(cx) || !std::isfinite(cy))
        return in;
    const double r = std::max(1.0, radius);
    // A pixel's nearest seed lies in one of the 3×3 cells around its own, up to about two cells
    // away, hence the margin of ceil(2r)+1.
    const int m = int(std::ceil(2 * r)) + 1;
    // One seed per grid cell of side r, jittered by a hash of the cell; each pixel takes the colour
    // at its nearest seed.
    const auto seed = [=](int gx, int gy, double& sx, double& sy) {
        const uint32_t h = hash2(gx, gy);
        // The low 16 bits set the x offset and the high 16 bits the y offset, each a fraction in
        // [0, 1) of a cell, so every seed stays inside its own cell.
        sx = cx + (gx + (h & 0xffff) / 65536.0) * r;
        sy = cy + (gy + (h >> 16) / 65536.0) * r;
    };
    return in.withKernel(m, 0, [=](const Raster& src, Raster& out) {
        const IRect o = out.rect();
        ParallelRows::run(o.height, [&](int b, int e) {
            for (int j = b; j < e; ++j)
                for (int i = 0; i < o.width; ++i) {
                    const double px = o.x + i + 0.5, py = o.y + j + 0.5;
                    const int gx = int(std::floor((px - cx) / r)), gy = int(std::floor((py - cy) / r));
                    // best starts huge so the first seed always wins. Later seeds replace it only
                    // when strictly closer, so a tie goes to the cell met first in scan order,
                    // starting top-left.
                    double best = 1e300, bx = px, by = py;
                    for (int oy = -1; oy <= 1; ++oy)
                        for (int ox = -1; ox <= 1; ++ox) {
                            double sx, sy;
                            seed(gx + ox, gy + oy, sx, sy);
                            const double d = (sx - px) * (sx - px) + (sy - py) * (sy - py);
                            if (d < best)
                                best = d, bx = sx, by = sy;
                        }
                    std::memcpy(out.pixel(i, j), nearestAt(src, bx, by), 4 * sizeof(float));
                }
        });
    });
}

Image edges(const Image& in, double intensity)
{
    if (in.isNull())
        return in;
    const float k = float(intensity);
    // Margin 1 gives each pixel its 3×3 neighbourhood. at() adds 1 to both indices, which lines up
    // with a src one pixel larger than out on every side.
    return in.withKernel(1, 0, [=](const Raster& src, Raster& out) {
        ParallelRows::run(out.height(), [&](int b, int e) {
            for (int j = b; j < e; ++j)
                for (int i = 0; i < out.width(); ++i) {
                    const auto at = [&](int di, int dj, int c) { return src.pixel(i + 1 + di, j + 1 + dj)[c]; };
                    float* o = out.pixel(i, j);
                    for (int c = 0; c < 3; ++c) {
                        // Computes Sobel gradients per colour channel and scales their magnitude
                        // by intensity. A flat area gives gx = gy = 0 and turns black. A step from
                        // 0 to 1 between columns gives gx = 4 and an output of 4k. Alpha is copied
                        // from the centre pixel.
                        const float gx = (at(1, -1, c) + 2 * at(1, 0, c) + at(1, 1, c))
                            - (at(-1, -1, c) + 2 * at(-1, 0, c) + at(-1, 1, c));
                        const float gy = (at(-1, 1, c) + 2 * at(0, 1, c) + at(1, 1, c))
                            - (at(-1, -1, c) + 2 * at(0, -1, c) + at(1, -1, c));
                        o[c] = k * std::sqrt(gx * gx + gy * gy);
                    }
                    o[3] = at(0, 0, 3);
                }
        });
    });
}

Image colorInvert(const Image& in)
{
    // Only r, g and b are inverted, so (0.2, 0.5, 1, a) becomes (0.8, 0.5, 0, a).
    return in.mappingPixels([](float* p, int n, int, int) {
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c)
                p[4 * i + c] = 1 - p[4 * i + c];
    }, true);
}

Image sepiaTone(const Image& in, double intensity)
{
    const float k = float(intensity);
    return in.mappingPixels([=](float* p, int n, int, int) {
        for (int i = 0; i < n; ++i) {
            float* q = p + 4 * i;
            const float r = 0.393f * q[0] + 0.769f * q[1] + 0.189f * q[2];
            const float g = 0.349f * q[0] + 0.686f * q[1] + 0.168f * q[2];
            const float b = 0.272f * q[0] + 0.534f * q[1] + 0.131f * q[2];
            // Blends from the original toward the sepia matrix by k: 0 keeps the pixel and 1 gives
            // the full tone. The matrix rows sum to more than 1, so white (1, 1, 1) maps to about
            // (1.351, 1.203, 0.937) at k = 1.
            q[0] += (r - q[0]) * k;
            q[1] += (g - q[1]) * k;
            q[2] += (b - q[2]) * k;
        }
    }, true);
}

Image colorMatrix(const Image& in, std::array<double, 4> r, std::array<double, 4> g, std::array<double, 4> b,
                  std::array<double, 4> a, std::array<double, 4> bias)
{
    std::array<std::array<float, 4>, 4> m;
    const std::array<std::array<double, 4>, 4> rows{r, g, b, a};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m[i][j] = float(rows[i][j]);
    const std::array<float, 4> off{float(bias[0]), float(bias[1]), float(bias[2]), float(bias[3])};
    return in.mappingPixels([=](float* p, int n, int, int) {
        for (int i = 0; i < n; ++i) {
            float* q = p + 4 * i;
            float o[4];
            for (int row = 0; row < 4; ++row)
                o[row] = m[row][0] * q[0] + m[row][1] * q[1] + m[row][2] * q[2] + m[row][3] * q[3] + off[row];
            // The results go to o first because every row reads all four input channels; writing
            // into q directly would feed updated values into the later rows.
            std::memcpy(q, o, sizeof o);
        }
    }, true);
}

namespace {
class MaskNode final : public ImageNode {
public:
    MaskNode(const Image& in, const Image& bg, const Image& mask) : m_in(in), m_bg(bg), m_mask(mask)
    {
        // The extent is everything in and bg cover, limited to where the mask or the background
        // reaches; an infinite mask sets no limit.
        extent = in.extent().united(bg.extent()).intersected(mask.extent().infinite ? Rect::makeInfinite() : mask.extent().united(bg.extent()));
    }
    Raster render(const IRect& r) const override
    {
        // out is blended in place, so it comes from render; in and mask are only read.
        Raster out = m_bg.render(r);
        const Raster in = m_in.renderToRead(r), mask = m_mask.renderToRead(r);
        ParallelRows::run(r.height, [&](int b, int e) {
            for (int j = b; j < e; ++j) {
                float* o = out.row(j);
                const float* s = in.row(j);
                const float* k = mask.row(j);
                for (int i = 0; i < r.width; ++i) {
                    // The mask's luminance is the blend weight: 0 keeps the background, 1 takes
                    // in, and 0.5 gives their average, alpha included.
                    float t = kLr * k[4 * i] + kLg * k[4 * i + 1] + kLb * k[4 * i + 2];
                    // The weights sum to 1 only up to rounding: a white mask must show `in` exactly.
                    t = t > 0.999999f ? 1.0f : (t < 1e-6f ? 0.0f : t);
                    for (int c = 0; c < 4; ++c)
                        o[4 * i + c] += (s[4 * i + c] - o[4 * i + c]) * t;
                }
            }
        });
        return out;
    }

private:
    Image m_in, m_bg, m_mask;
};
}

Image blendWithMask(const Image& in, const Image& background, const Image& mask)
{
    // If any of the three inputs is missing, the result is a null image rather than a partial
    // blend.
    if (in.isNull() || background.isNull() || mask.isNull())
        return {};
    return Image(std::make_shared<MaskNode>(in, background, mask));
}
}

std::optional<ImageFilter> ImageFilter::named(const QString& name)
{
    static const QStringList known{
        QStringLiteral("CIGaussianBlur"), QStringLiteral("CIMotionBlur"), QStringLiteral("CIZoomBlur"),
        QStringLiteral("CISharpenLuminance"), QStringLiteral("CIColorControls"), QStringLiteral("CIHueAdjust"),
        QStringLiteral("CIVibrance"), QStringLiteral("CIExposureAdjust"), QStringLiteral("CIBloom"),
        QStringLiteral("CIVignette"), QStringLiteral("CIRandomGenerator"), QStringLiteral("CIPixellate"),
        QStringLiteral("CICrystallize"), QStringLiteral("CIEdges"), QStringLiteral("CIColorInvert"),
        QStringLiteral("CISepiaTone"), QStringLiteral("CIColorMatrix"), QStringLiteral("CIBlendWithMask"),
        QStringLiteral("CIConstantColorGenerator")};
    // A name is accepted if it is in the list or Compositing maps it to an operation; any other
    // name gives no filter.
    if (known.contains(name) || Compositing::operationForFilterName(name))
        return ImageFilter(name);
    return std::nullopt;
}

double ImageFilter::number(const QString& key) const
{
    // An explicitly set value wins. Otherwise the default is looked up under "name/key", and keys
    // with no default give 0. Example: CIBloom with no inputRadius set returns 10, while
    // CIColorInvert asked for inputIntensity returns 0.
    if (auto it = m_numbers.constFind(key); it != m_numbers.constEnd())
        return *it;
    static const QHash<QString, double> defaults{
        {QStringLiteral("CIGaussianBlur/inputRadius"), 10},     {QStringLiteral("CIMotionBlur/inputRadius"), 20},
        {QStringLiteral("CIMotionBlur/inputAngle"), 0},         {QStringLiteral("CIZoomBlur/inputAmount"), 20},
        {QStringLiteral("CISharpenLuminance/inputSharpness"), 0.4},
        {QStringLiteral("CISharpenLuminance/inputRadius"), 1.69},
        {QStringLiteral("CIColorControls/inputSaturation"), 1}, {QStringLiteral("CIColorControls/inputBrightness"), 0},
        {QStringLiteral("CIColorControls/inputContrast"), 1},   {QStringLiteral("CIHueAdjust/inputAngle"), 0},
        {QStringLiteral("CIVibrance/inputAmount"), 0},          {QStringLiteral("CIExposureAdjust/inputEV"), 0.5},
        {QStringLiteral("CIBloom/inputRadius"), 10},            {QStringLiteral("CIBloom/inputIntensity"), 0.5},
        {QStringLiteral("CIVignette/inputRadius"), 1},          {QStringLiteral("CIVignette/inputIntensity"), 0},
        {QStringLiteral("CIPixellate/inputScale"), 8},          {QStringLiteral("CICrystallize/inputRadius"), 20},
        {QStringLiteral("CIEdges/inputIntensity"), 1},          {QStringLiteral("CISepiaTone/inputIntensity"), 1},
    };
    return defaults.value(m_name + QLatin1Char('/') + key, 0);
}

std::array<double, 4> ImageFilter::vector(const QString& key, std::array<double, 4> fallback) const
{
    // Vectors have no table of defaults; each caller passes its own fallback.
    return m_vectors.value(key, fallback);
}

Image ImageFilter::outputImage() const
{
    using namespace ImageFilters;
    // The generators are handled before inputImage is read, because they take no input image.
    if (m_name == QLatin1String("CIRandomGenerator"))
        return Image::randomNoise();
    if (m_name == QLatin1String("CIConstantColorGenerator")) {
        const auto c = vector(QStringLiteral("inputColor"), {0, 0, 0, 1});
        // inputColor is straight colour and is multiplied by its alpha here, so (1, 0, 0, 0.5)
        // becomes (0.5, 0, 0, 0.5).
        return Image::solid(Color{float(c[0] * c[3]), float(c[1] * c[3]), float(c[2] * c[3]), float(c[3])});
    }
    const Image in = m_images.value(QStringLiteral("inputImage"));
    if (in.isNull())
        return {};
    const auto n = [this](const char* key) { return number(QLatin1String(key)); };
    // One centre, defaulting to (150, 150), serves zoom blur, pixellate and crystallize.
    const auto center = vector(QStringLiteral("inputCenter"), {150, 150, 0, 0});
    // Compositing names are tried before the filter names; without a background image they give a
    // null image.
    if (auto op = Compositing::operationForFilterName(m_name)) {
        const Image bg = m_images.value(QStringLiteral("inputBackgroundImage"));
        if (bg.isNull())
            return {};
        return Compositing::composite(*op, in, bg);
    }
    if (m_name == QLatin1String("CIGaussianBlur"))
        return gaussianBlur(in, n("inputRadius"));
    if (m_name == QLatin1String("CIMotionBlur"))
        return motionBlur(in, n("inputRadius"), n("inputAngle"));
    if (m_name == QLatin1String("CIZoomBlur"))
        return zoomBlur(in, center[0], center[1], n("inputAmount"));
    if (m_name == QLatin1String("CISharpenLuminance"))
        return sharpenLuminance(in, n("inputSharpness"), n("inputRadius"));
    if (m_name == QLatin1String("CIColorControls"))
        return colorControls(in, n("inputSaturation"), n("inputBrightness"), n("inputContrast"));
    if (m_name == QLatin1String("CIHueAdjust"))
        return hueAdjust(in, n("inputAngle"));
    if (m_name == QLatin1String("CIVibrance"))
        return vibrance(in, n("inputAmount"));
    if (m_name == QLatin1String("CIExposureAdjust"))
        return exposureAdjust(in, n("inputEV"));
    if (m_name == QLatin1String("CIBloom"))
        return bloom(in, n("inputRadius"), n("inputIntensity"));
    if (m_name == QLatin1String("CIVignette"))
        return vignette(in, n("inputRadius"), n("inputIntensity"));
    if (m_name == QLatin1String("CIPixellate"))
        return pixellate(in, center[0], center[1], n("inputScale"));
    if (m_name == QLatin1String("CICrystallize"))
        return crystallize(in, center[0], center[1], n("inputRadius"));
    if (m_name == QLatin1String("CIEdges"))
        return edges(in, n("inputIntensity"));
    if (m_name == QLatin1String("CIColorInvert"))
        return colorInvert(in);
    if (m_name == QLatin1String("CISepiaTone"))
        return sepiaTone(in, n("inputIntensity"));
    if (m_name == QLatin1String("CIColorMatrix"))
        return colorMatrix(in, vector(QStringLiteral("inputRVector"), {1, 0, 0, 0}),
                           vector(QStringLiteral("inputGVector"), {0, 1, 0, 0}),
                           vector(QStringLiteral("inputBVector"), {0, 0, 1, 0}),
                           vector(QStringLiteral("inputAVector"), {0, 0, 0, 1}),
                           vector(QStringLiteral("inputBiasVector"), {0, 0, 0, 0}));
    if (m_name == QLatin1String("CIBlendWithMask"))
        return blendWithMask(in, m_images.value(QStringLiteral("inputBackgroundImage")),
                             m_images.value(QStringLiteral("inputMaskImage")));
    return {};
}
