/*
 * Builds images as immutable graphs of ImageNode steps, each holding a shared pointer to its
 * source, and renders them on demand for a requested whole-pixel rectangle. Every Image builder
 * wraps the current node in a new one, or merges with it for crops and transforms. Rendering pulls
 * pixels from the leaves (solid colour, noise, decoded picture, raster) up through crop,
 * transform, per-pixel, kernel and caching steps. renderToRead lets nodes hand out shared pixels
 * instead of copies, and renderReduced supplies box-averaged copies for heavy downscaling. The
 * results leave as clamped 8-bit BGRA or BT.709 YUV 4:2:0 written top row first.
 */
#include "Image.h"

#include "ParallelRows.h"

#include <QImage>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {
IRect toIRect(const Rect& r) { return IRect::enclosing(r); }

// Fills every requested pixel with one premultiplied colour. ParallelRows::run hands the lambda
// row ranges [b, e).
class SolidNode final : public ImageNode {
public:
    explicit SolidNode(Color c) : m_c(c) { extent = Rect::makeInfinite(); }
    Raster render(const IRect& r) const override
    {
        Raster out(r, false);
        ParallelRows::run(r.height, [&](int b, int e) {
            for (int j = b; j < e; ++j) {
                float* p = out.row(j);
                for (int i = 0; i < r.width; ++i) {
                    p[4 * i] = m_c.r;
                    p[4 * i + 1] = m_c.g;
                    p[4 * i + 2] = m_c.b;
                    p[4 * i + 3] = m_c.a;
                }
            }
        }, 32);
        return out;
    }
    // The average of any block of a constant colour is that colour, so reduction only needs a
    // plain render.
    Raster renderReduced(const IRect& r, int, int) const override { return render(r); }

private:
    Color m_c;
};

// An integer bit mixer. Noise values are derived from coordinates rather than drawn from a
// generator, so rendering is repeatable.
inline uint32_t hash32(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

class NoiseNode final : public ImageNode {
public:
    NoiseNode() { extent = Rect::makeInfinite(); }
    // Each value depends only on the plane position (r.x + i, r.y + j) and the channel, so
    // overlapping requests agree pixel for pixel.
    Raster render(const IRect& r) const override
    {
        Raster out(r, false);
        ParallelRows::run(r.height, [&](int b, int e) {
            for (int j = b; j < e; ++j) {
                float* p = out.row(j);
                const uint32_t y = uint32_t(r.y + j);
                for (int i = 0; i < r.width; ++i) {
                    // The top 24 bits of each channel hash, divided by 2^24, give a value in [0,
                    // 1).
                    const uint32_t h = hash32(uint32_t(r.x + i) * 0x9E3779B1U ^ hash32(y + 0x632BE5ABU));
                    for (int c = 0; c < 4; ++c)
                        p[4 * i + c] = float(hash32(h + uint32_t(c) * 0x85EBCA77U) >> 8) * (1.0f / 16777216.0f);
                }
            }
        }, 16);
        return out;
    }
};

// A decoded picture kept as 8-bit premultiplied RGBA; converted to float only where rendered.
class PictureNode final : public ImageNode {
public:
    // The extent starts at the origin with one unit per picture pixel.
    explicit PictureNode(QImage img) : m_img(std::move(img))
    {
        extent = Rect{0, 0, double(m_img.width()), double(m_img.height())};
    }
    Raster render(const IRect& r) const override { return renderReduced(r, 1, 1); }
    // Each reduced pixel averages an fx × fy block of 8-bit pixels. Blocks that run past the right
    // or top edge still divide by fx × fy, so the missing pixels count as transparent. For
    // example, width 5 with fx 2 gives 3 reduced columns, and the last one averages a single
    // source pixel with transparency.
    Raster renderReduced(const IRect& r, int fx, int fy) const override
    {
        Raster out(r, false);
        const int w = m_img.width(), h = m_img.height();
        // Reduced pixels that have at least one source pixel; every other pixel is transparent.
        const IRect have = r.intersected(IRect{0, 0, (w + fx - 1) / fx, (h + fy - 1) / fy});
        // Pixels outside the picture are cleared here, because the loop below writes only the
        // `have` part.
        out.clearOutside(have);
        if (have.isEmpty())
            return out;
        // Converts 0...255 bytes to 0...1 and divides by the block size in a single multiply.
        const float scale = 1.0f / (255.0f * fx * fy);
        ParallelRows::run(have.height, [&](int b, int e) {
            for (int jj = b; jj < e; ++jj) {
                const int j = have.y + jj;
                float* dst = out.pixel(have.x - r.x, j - r.y);
                for (int i = 0; i < have.width; ++i) {
                    const int sx0 = (have.x + i) * fx;
                    float acc[4] = {0, 0, 0, 0};
                    for (int sy = j * fy; sy < std::min(h, (j + 1) * fy); ++sy) {
                        // QImage stores the top row first, while plane y points up, so source row
                        // sy is scanline h − 1 − sy.
                        const uchar* line = m_img.constScanLine(h - 1 - sy);
                        for (int sx = sx0; sx < std::min(w, sx0 + fx); ++sx)
                            for (int c = 0; c < 4; ++c)
                                acc[c] += line[4 * sx + c];
                    }
                    for (int c = 0; c < 4; ++c)
                        dst[4 * i + c] = acc[c] * scale;
                }
            }
        }, 8);
        return out;
    }

private:
    QImage m_img;
};

class RasterNode final : public ImageNode {
public:
    explicit RasterNode(Raster r) : m_r(std::move(r))
    {
        const IRect& q = m_r.rect();
        extent = Rect{double(q.x), double(q.y), double(q.width), double(q.height)};
    }
    // render gives the caller a private copy. renderToRead gives a view of the kept pixels, which
    // callers must not write into.
    Raster render(const IRect& r) const override { return m_r.copied(r); }
    Raster renderToRead(const IRect& r) const override { return m_r.sharedView(r); }

private:
    Raster m_r;
};

class CropNode final : public ImageNode {
public:
    // Example: a crop from x 0.4 to 2.6 becomes 0...3, which keeps pixels 0, 1 and 2, whose
    // centres 0.5, 1.5 and 2.5 all lie inside.
    CropNode(std::shared_ptr<const ImageNode> src, const Rect& crop) : m_src(std::move(src))
    {
        // Pixels are kept when their centres lie inside: round the edges to the nearest whole pixel.
        if (crop.infinite) {
            m_crop = crop;
        } else {
            const double x0 = std::round(crop.x), y0 = std::round(crop.y);
            m_crop = Rect{x0, y0, std::round(crop.maxX()) - x0, std::round(crop.maxY()) - y0};
        }
        // The crop only narrows the source's extent. An infinite source takes the crop as its
        // extent.
        extent = m_src->extent.intersected(m_crop);
    }
    Raster render(const IRect& r) const override
    {
        if (m_crop.infinite)
            return m_src->render(r);
        // When the request lies wholly inside the crop, the source's own raster is passed on with
        // no extra copy.
        const IRect inner = r.intersected(toIRect(m_crop));
        if (inner == r)
            return m_src->render(r);
        Raster out(r, false);
        // Only the area outside the crop is cleared. The inner part is pasted from a read-only
        // render, because paste copies it into `out`.
        out.clearOutside(inner);
        if (!inner.isEmpty())
            out.paste(m_src->renderToRead(inner));
        return out;
    }
    // A view can be shared only when no pixel needs clearing. Otherwise render builds a private
    // raster.
    Raster renderToRead(const IRect& r) const override
    {
        if (m_crop.infinite || r.intersected(toIRect(m_crop)) == r)
            return m_src->renderToRead(r);
        return render(r);
    }
    const std::shared_ptr<const ImageNode>& source() const { return m_src; }
    const Rect& cropRect() const { return m_crop; }

private:
    std::shared_ptr<const ImageNode> m_src;
    Rect m_crop;
};

// Bilinear read of a raster at continuous raster coordinates (pixel centres at +0.5);
// transparent outside.
inline void sampleBilinear(const Raster& src, float u, float v, float* out)
{
    // Moving from pixel-centre to pixel-corner coordinates: u 3.75 gives fu 3.25, taps at columns
    // 3 and 4, and weights 0.75 and 0.25.
    const float fu = u - 0.5f, fv = v - 0.5f;
    const float x0f = std::floor(fu), y0f = std::floor(fv);
    const int x0 = int(x0f), y0 = int(y0f);
    const float ax = fu - x0f, ay = fv - y0f;
    const int w = src.width(), h = src.height();
    float acc[4] = {0, 0, 0, 0};
    const float wts[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
    const int xs[4] = {x0, x0 + 1, x0, x0 + 1};
    const int ys[4] = {y0, y0, y0 + 1, y0 + 1};
    // Fast path: all four taps lie inside the raster. stride() steps one row up.
    if (x0 >= 0 && y0 >= 0 && x0 + 1 < w && y0 + 1 < h) {
        const float* p00 = src.pixel(x0, y0);
        const float* p01 = p00 + src.stride();
        for (int c = 0; c < 4; ++c)
            out[c] = wts[0] * p00[c] + wts[1] * p00[4 + c] + wts[2] * p01[c] + wts[3] * p01[4 + c];
        return;
    }
    // Near an edge, taps outside the raster contribute nothing, so edges fade into transparency
    // instead of smearing.
    for (int k = 0; k < 4; ++k) {
        if (xs[k] < 0 || ys[k] < 0 || xs[k] >= w || ys[k] >= h)
            continue;
        const float* p = src.pixel(xs[k], ys[k]);
        for (int c = 0; c < 4; ++c)
            acc[c] += wts[k] * p[c];
    }
    std::memcpy(out, acc, sizeof acc);
}

class TransformNode final : public ImageNode {
public:
    TransformNode(std::shared_ptr<const ImageNode> src, const Affine& t) : m_src(std::move(src)), m_t(t)
    {
        // Finite extents become the whole-pixel bounds of the mapped box. Infinite ones stay
        // infinite.
        extent = m_src->extent.infinite ? m_src->extent : t.mapRect(m_src->extent).integral();
    }
    const std::shared_ptr<const ImageNode>& source() const { return m_src; }
    const Affine& transform() const { return m_t; }

    // For a whole-pixel move, output x 10 with tx 3 reads source x 7. The source's raster is then
    // relabelled to sit at r, with no resampling.
    Raster render(const IRect& r) const override
    {
        // Whole-pixel moves are the source's pixels placed elsewhere.
        if (isWholePixelMove())
            return moved(m_src->render(IRect{r.x - int(m_t.tx), r.y - int(m_t.ty), r.width, r.height}), r);
        const Affine inv = m_t.inverted();
        // Area averaging for shrinking: sample a copy reduced by whole factors.
        const double sx = std::hypot(m_t.a, m_t.b), sy = std::hypot(m_t.c, m_t.d);
        const int fx = sx < 0.5 ? std::min(64, int(std::floor(1.0 / sx))) : 1;
        const int fy = sy < 0.5 ? std::min(64, int(std::floor(1.0 / sy))) : 1;
        // The source area needed is the preimage of r, grown by two reduced pixels per side so
        // that edge taps and whole blocks are included. It is then limited to the source extent
        // plus one pixel.
        Rect need = inv.mapRect(Rect{double(r.x), double(r.y), double(r.width), double(r.height)});
        need = need.insetBy(-2.0 * fx, -2.0 * fy);
        if (!m_src->extent.infinite)
            need = need.intersected(m_src->extent.insetBy(-1, -1));
        // When no source pixel can reach the output, the result is a cleared raster.
        if (need.isEmpty())
            return Raster(r, true);
        // Every pixel is sampled below: no clearing.
        Raster out(r, false);
        IRect srcRect = toIRect(need);
        // Integer division that rounds towards negative infinity: floorDiv(−5, 2) is −3, where C++
        // division would give −2.
        const auto floorDiv = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
        const int rx0 = floorDiv(srcRect.x, fx), ry0 = floorDiv(srcRect.y, fy);
        // The end is rounded up, so a partially covered block is still fetched.
        const int rx1 = floorDiv(srcRect.x + srcRect.width + fx - 1, fx);
        const int ry1 = floorDiv(srcRect.y + srcRect.height + fy - 1, fy);
        const IRect reducedRect{rx0, ry0, rx1 - rx0, ry1 - ry0};
        // Without reduction, the source may hand out its kept pixels directly.
        const Raster src = (fx == 1 && fy == 1) ? m_src->renderToRead(reducedRect) : m_src->renderReduced(reducedRect, fx, fy);
        // Output pixel centre p -> source point inv(p) -> reduced raster coordinates.
        const Affine toRaster = Affine{1.0 / fx, 0, 0, 1.0 / fy, -double(rx0), -double(ry0)}.after(inv);
        ParallelRows::run(r.height, [&](int b, int e) {
            for (int j = b; j < e; ++j) {
                float* dst = out.row(j);
                double u, v;
                toRaster.map(r.x + 0.5, r.y + j + 0.5, u, v);
                // Because the map is affine, each step of one output pixel in x adds (toRaster.a,
                // toRaster.b) to (u, v), so only the first pixel of a row is fully mapped.
                const double du = toRaster.a, dv = toRaster.b;
                for (int i = 0; i < r.width; ++i) {
                    sampleBilinear(src, float(u + du * i), float(v + dv * i), dst + 4 * i);
                }
            }
        }, 8);
        return out;
    }
    Raster renderToRead(const IRect& r) const override
    {
        if (isWholePixelMove())
            return moved(m_src->renderToRead(IRect{r.x - int(m_t.tx), r.y - int(m_t.ty), r.width, r.height}), r);
        return render(r);
    }

private:
    // Identity scale and integral offsets only. Because the offsets are integral, int(m_t.tx)
    // below is exact.
    bool isWholePixelMove() const
    {
        return m_t.a == 1 && m_t.b == 0 && m_t.c == 0 && m_t.d == 1 && m_t.tx == std::round(m_t.tx)
            && m_t.ty == std::round(m_t.ty);
    }
    static Raster moved(Raster pixels, const IRect& r)
    {
        pixels.moveTo(r.x, r.y);
        return pixels;
    }

    std::shared_ptr<const ImageNode> m_src;
    Affine m_t;
};

class PixelNode final : public ImageNode {
public:
    PixelNode(std::shared_ptr<const ImageNode> src, Image::PixelFunction f, bool unpremul)
        : m_src(std::move(src)), m_f(std::move(f)), m_unpremul(unpremul)
    {
        extent = m_src->extent;
    }
    // The source render belongs to this node, so the function can rewrite it in place.
    Raster render(const IRect& r) const override
    {
        Raster out = m_src->render(r);
        ParallelRows::run(r.height, [&](int b, int e) {
            for (int j = b; j < e; ++j) {
                float* p = out.row(j);
                // Straight colour is colour divided by alpha: (0.25, 0.25, 0.25, 0.5) becomes 0.5
                // grey. Alpha 0 multiplies the colour by 0.
                if (m_unpremul) {
                    for (int i = 0; i < r.width; ++i) {
                        const float a = p[4 * i + 3];
                        const float inv = a > 0 ? 1.0f / a : 0.0f;
                        p[4 * i] *= inv;
                        p[4 * i + 1] *= inv;
                        p[4 * i + 2] *= inv;
                    }
                }
                m_f(p, r.width, r.x, r.y + j);
                // The colour is premultiplied again by the alpha the function left, which may
                // differ from the input alpha.
                if (m_unpremul) {
                    for (int i = 0; i < r.width; ++i) {
                        const float a = p[4 * i + 3];
                        p[4 * i] *= a;
                        p[4 * i + 1] *= a;
                        p[4 * i + 2] *= a;
                    }
                }
            }
        }, 16);
        return out;
    }

private:
    std::shared_ptr<const ImageNode> m_src;
    Image::PixelFunction m_f;
    bool m_unpremul;
};

class KernelNode final : public ImageNode {
public:
    // Negative margins are treated as 0. `grow` only changes the extent, and rounds it outwards.
    KernelNode(std::shared_ptr<const ImageNode> src, int margin, double grow, Image::KernelFunction f)
        : m_src(std::move(src)), m_margin(std::max(0, margin)), m_f(std::move(f))
    {
        extent = m_src->extent.insetBy(-grow, -grow).integral();
    }
    Raster render(const IRect& r) const override
    {
        Raster out(r, false);
        if (r.isEmpty())
            return out;
        // The input is read-only and larger than `out` by m_margin on every side, as
        // KernelFunction expects.
        const Raster in = m_src->renderToRead(IRect{r.x - m_margin, r.y - m_margin, r.width + 2 * m_margin, r.height + 2 * m_margin});
        m_f(in, out);
        return out;
    }

private:
    std::shared_ptr<const ImageNode> m_src;
    int m_margin;
    Image::KernelFunction m_f;
};

// Serves renders from one kept raster, re-rendering the source only when a request is not wholly
// covered by it.
class CachedNode final : public ImageNode {
public:
    explicit CachedNode(std::shared_ptr<const ImageNode> src) : m_src(std::move(src)) { extent = m_src->extent; }
    Raster render(const IRect& r) const override
    {
        if (r.isEmpty())
            return Raster(r, true);
        // The mutex serializes rendering of the kept pixels and their replacement across threads.
        std::lock_guard lock(m_mutex);
        keep(r);
        return m_pixels.copied(r);
    }
    // The kept pixels themselves: a still layer drawn into every frame is not copied for each.
    Raster renderToRead(const IRect& r) const override
    {
        if (r.isEmpty())
            return Raster(r, true);
        std::lock_guard lock(m_mutex);
        keep(r);
        return m_pixels.sharedView(r);
    }
    // Shrunk copies are made from the source as they were before.
    Raster renderReduced(const IRect& r, int fx, int fy) const override { return m_src->renderReduced(r, fx, fy); }

private:
    // Makes sure the kept pixels cover `r` (the mutex held). Views given out earlier keep the
    // pixels they read.
    void keep(const IRect& r) const
    {
        // A request already inside the kept rectangle reuses it, whether it is the same rectangle
        // or a smaller one.
        if (!m_pixels.isNull() && r.intersected(m_pixels.rect()) == r)
            return;
        // A picture of finite extent is kept whole (with the rectangle asked for), so a layer that
        // moves from frame to frame is still worked out once.
        IRect area = r;
        if (!extent.infinite && !extent.isEmpty()) {
            // Example: extent 0...100 × 0...100 and r = {90, 0, 20, 10} keep {0, 0, 110, 100}, so
            // any later request inside that area is a hit.
            const IRect e = toIRect(extent);
            const int x0 = std::min(r.x, e.x), y0 = std::min(r.y, e.y);
            const int x1 = std::max(r.x + r.width, e.x + e.width), y1 = std::max(r.y + r.height, e.y + e.height);
            area = IRect{x0, y0, x1 - x0, y1 - y0};
        }
        // This replaces the kept raster, whose old pixels stay only with the views already given
        // out.
        m_pixels = m_src->render(area);
    }

    std::shared_ptr<const ImageNode> m_src;
    mutable std::mutex m_mutex;
    mutable Raster m_pixels;
};

// 0...1, with NaN as 0.
inline float unit(float v) { return v > 0 ? (v < 1 ? v : 1.0f) : 0.0f; }
// Rounds to nearest: 0.5 becomes 0.5 × 255 + 0.5 = 128.
inline uint8_t to8(float v) { return uint8_t(unit(v) * 255.0f + 0.5f); }
}

// The fallback reduction renders the full-resolution block and box-averages it. For r = {1, 0, 2,
// 1} with fx = fy = 2, it reads {2, 0, 4, 2}.
Raster ImageNode::renderReduced(const IRect& r, int fx, int fy) const
{
    const Raster full = renderToRead(IRect{r.x * fx, r.y * fy, r.width * fx, r.height * fy});
    Raster out(r, false);
    const float scale = 1.0f / float(fx * fy);
    ParallelRows::run(r.height, [&](int b, int e) {
        for (int j = b; j < e; ++j) {
            float* dst = out.row(j);
            for (int i = 0; i < r.width; ++i) {
                float acc[4] = {0, 0, 0, 0};
                for (int sy = 0; sy < fy; ++sy) {
                    // Full-resolution pixel (i fx, j fy + sy) starts a block row, and the fx
                    // pixels of that row are adjacent in memory.
                    const float* s = full.pixel(i * fx, j * fy + sy);
                    for (int sx = 0; sx < fx; ++sx)
                        for (int c = 0; c < 4; ++c)
                            acc[c] += s[4 * sx + c];
                }
                for (int c = 0; c < 4; ++c)
                    dst[4 * i + c] = acc[c] * scale;
            }
        }
    }, 8);
    return out;
}

Image Image::solid(Color color) { return Image(std::make_shared<SolidNode>(color)); }
Image Image::randomNoise() { return Image(std::make_shared<NoiseNode>()); }

// A null picture gives a null Image. Other formats are converted to the byte order R, G, B, A,
// premultiplied, which is how PictureNode reads them.
Image Image::fromQImage(const QImage& image)
{
    if (image.isNull())
        return {};
    if (image.format() == QImage::Format_RGBA8888_Premultiplied)
        return Image(std::make_shared<PictureNode>(image));
    return Image(std::make_shared<PictureNode>(image.convertToFormat(QImage::Format_RGBA8888_Premultiplied)));
}

Image Image::fromRaster(Raster raster)
{
    if (raster.isNull())
        return {};
    return Image(std::make_shared<RasterNode>(std::move(raster)));
}

Rect Image::extent() const { return m_node ? m_node->extent : Rect{}; }

// The stored crop is already rounded, and the new node rounds the intersection again.
Image Image::cropped(const Rect& rect) const
{
    if (!m_node)
        return {};
    // Cropping a crop keeps one step.
    if (auto* c = dynamic_cast<const CropNode*>(m_node.get()))
        return Image(std::make_shared<CropNode>(c->source(), c->cropRect().intersected(rect)));
    return Image(std::make_shared<CropNode>(m_node, rect));
}

Image Image::transformed(const Affine& t) const
{
    if (!m_node)
        return {};
    // Non-finite or singular transforms give an empty crop, so every pixel renders transparent.
    if (!t.isFinite() || !t.isInvertible())
        return Image(std::make_shared<CropNode>(m_node, Rect{}));
    // The identity keeps the same recipe, so isSameAs still holds.
    if (t.isIdentity())
        return *this;
    // Consecutive transforms are merged so the pixels are resampled once.
    if (auto* n = dynamic_cast<const TransformNode*>(m_node.get()))
        return Image(std::make_shared<TransformNode>(n->source(), t.after(n->transform())));
    // Merged transforms apply the inner one first: t.after(n->transform()).
    return Image(std::make_shared<TransformNode>(m_node, t));
}

Image Image::mappingPixels(PixelFunction function, bool unpremultiplied) const
{
    if (!m_node)
        return {};
    return Image(std::make_shared<PixelNode>(m_node, std::move(function), unpremultiplied));
}

Image Image::withKernel(int margin, double grow, KernelFunction function) const
{
    if (!m_node)
        return {};
    return Image(std::make_shared<KernelNode>(m_node, margin, grow, std::move(function)));
}

Image Image::cached() const
{
    if (!m_node)
        return {};
    return Image(std::make_shared<CachedNode>(m_node));
}

Raster Image::render(const IRect& rect) const
{
    // A null Image renders as a cleared, transparent raster.
    if (!m_node)
        return Raster(rect, true);
    return m_node->render(rect);
}

Raster Image::renderToRead(const IRect& rect) const
{
    if (!m_node)
        return Raster(rect, true);
    return m_node->renderToRead(rect);
}

void Image::renderBGRA(const Rect& rect, uint8_t* dst, std::ptrdiff_t stride) const
{
    // The rectangle is rounded outwards to whole pixels, and the output row count follows that
    // rounded height.
    const IRect r = toIRect(rect);
    const Raster px = renderToRead(r);
    ParallelRows::run(r.height, [&](int b, int e) {
        for (int row = b; row < e; ++row) {
            // Output row 0 is the top of the image, which is the highest plane row.
            const float* s = px.row(r.height - 1 - row);
            uint8_t* d = dst + row * stride;
            for (int i = 0; i < r.width; ++i) {
                // R and B are swapped, and each channel is clamped to 0...1 and rounded to 8 bits.
                // stride is in bytes.
                d[4 * i] = to8(s[4 * i + 2]);
                d[4 * i + 1] = to8(s[4 * i + 1]);
                d[4 * i + 2] = to8(s[4 * i]);
                d[4 * i + 3] = to8(s[4 * i + 3]);
            }
        }
    }, 16);
}

QImage Image::toQImage(const Rect& rect) const
{
    const IRect r = toIRect(rect);
    if (r.isEmpty())
        return {};
    // A null QImage here means the allocation failed, and an empty QImage is returned.
    QImage out(r.width, r.height, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return {};
    // ARGB32 in memory on little-endian machines is B, G, R, A.
    renderBGRA(rect, out.bits(), out.bytesPerLine());
    return out;
}

void Image::renderYUV420(const Rect& rect, uint8_t* yp, int ys, uint8_t* up, int us, uint8_t* vp, int vs) const
{
    writeYUV420(renderToRead(toIRect(rect)), yp, ys, up, us, vp, vs);
}

// Luma is written for every pixel of each row pair. Chroma is written once per 2 × 2 block, from
// the block's average colour.
void Image::writeYUV420(const Raster& px, uint8_t* yp, int ys, uint8_t* up, int us, uint8_t* vp, int vs)
{
    const IRect& r = px.rect();
    // BT.709, limited range: Y 16...235, Cb/Cr 16...240.
    constexpr float kr = 0.2126f, kb = 0.0722f, kg = 1 - kr - kb;
    ParallelRows::run(r.height / 2, [&](int b, int e) {
        for (int pr = b; pr < e; ++pr) {
            for (int half = 0; half < 2; ++half) {
                const int row = 2 * pr + half;
                const float* s = px.row(r.height - 1 - row);
                uint8_t* yd = yp + std::ptrdiff_t(row) * ys;
                for (int i = 0; i < r.width; ++i) {
                    const float R = unit(s[4 * i]), G = unit(s[4 * i + 1]), B = unit(s[4 * i + 2]);
                    // Y spans 16...235: white gives 16 + 219 = 235, and black gives 16.
                    yd[i] = uint8_t(16.f + 219.f * (kr * R + kg * G + kb * B) + 0.5f);
                }
            }
            // The two plane rows of pair pr are the rows that go out as output rows 2 pr and 2 pr
            // + 1, counting from the top.
            const float* s0 = px.row(r.height - 1 - 2 * pr);
            const float* s1 = px.row(r.height - 2 - 2 * pr);
            uint8_t* ud = up + std::ptrdiff_t(pr) * us;
            uint8_t* vd = vp + std::ptrdiff_t(pr) * vs;
            for (int i = 0; i < r.width / 2; ++i) {
                float R = 0, G = 0, B = 0;
                for (const float* s : {s0 + 8 * i, s0 + 8 * i + 4, s1 + 8 * i, s1 + 8 * i + 4}) {
                    R += unit(s[0]);
                    G += unit(s[1]);
                    B += unit(s[2]);
                }
                R *= 0.25f, G *= 0.25f, B *= 0.25f;
                const float Y = kr * R + kg * G + kb * B;
                // Grey has B = Y and R = Y, so both chroma values come to 128. The clamp keeps the
                // rounded value within 0...255 before the byte cast.
                ud[i] = uint8_t(std::clamp(128.f + 224.f * (B - Y) / (2 * (1 - kb)) + 0.5f, 0.f, 255.f));
                vd[i] = uint8_t(std::clamp(128.f + 224.f * (R - Y) / (2 * (1 - kr)) + 0.5f, 0.f, 255.f));
            }
        }
    }, 8);
}
