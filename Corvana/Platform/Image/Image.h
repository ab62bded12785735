#pragma once
#include "Geometry.h"
#include "Raster.h"

#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>

class ImageNode;

// An image as a recipe: an extent on the plane (possibly infinite) and the steps that make its
// pixels, evaluated only for the rectangle a caller renders. Copies are cheap and share the recipe.
// Pixels are premultiplied RGBA in 32-bit float, unclamped until they are written out.
class Image {
public:
    // Operates on `count` pixels of one row, in place, starting at plane position (x, y).
    using PixelFunction = std::function<void(float* rgba, int count, int x, int y)>;
    // Fills `out` from `in`, which covers out.rect() grown by the operation's margin on every side.
    using KernelFunction = std::function<void(const Raster& in, Raster& out)>;

    Image() = default;

    // A colour of infinite extent.
    static Image solid(Color color);
    // Four independent uniform random values in [0, 1) per pixel, infinite, the same every time.
    static Image randomNoise();
    // The picture with its lower-left corner at the origin; any format, converted once.
    static Image fromQImage(const QImage& image);
    static Image fromRaster(Raster raster);

    bool isNull() const { return !m_node; }
    Rect extent() const;
    // True when both are the same recipe (not merely equal pixels).
    bool isSameAs(const Image& other) const { return m_node == other.m_node; }

    // Limits the image to a rectangle; pixels whose centres lie outside become transparent.
    Image cropped(const Rect& rect) const;
    // Moves, scales, rotates or shears the image with bilinear sampling, averaging areas when it
    // shrinks. A transform that cannot be inverted gives an empty image.
    Image transformed(const Affine& transform) const;
    // A per-pixel operation; with `unpremultiplied` it sees straight colour (alpha 0 pixels are
    // passed as they are and keep colour 0).
    Image mappingPixels(PixelFunction function, bool unpremultiplied) const;
    // A neighbourhood operation that reads `margin` pixels around each output pixel; the extent
    // grows by `grow` on every side.
    Image withKernel(int margin, double grow, KernelFunction function) const;
    // The same picture, keeping the pixels of the last rectangle rendered: rendering that rectangle
    // or a part of it again copies them instead of working them out anew. For a still layer that is
    // drawn into every frame of a video.
    Image cached() const;

    // The pixels of a rectangle of whole pixels (transparent outside the extent), the caller's own.
    Raster render(const IRect& rect) const;
    // The same pixels for reading only: pixels the recipe keeps (a kept picture) are read in place
    // instead of copied. Nothing may be written into the result.
    Raster renderToRead(const IRect& rect) const;
    // Writes the rectangle (rounded to whole pixels) top row first, clamped to 0...1.
    void renderBGRA(const Rect& rect, uint8_t* dst, std::ptrdiff_t stride) const;
    QImage toQImage(const Rect& rect) const;
    // BT.709 limited-range 4:2:0 planes of an even-sized rectangle, top row first.
    void renderYUV420(const Rect& rect, uint8_t* y, int yStride, uint8_t* u, int uStride, uint8_t* v,
                      int vStride) const;
    // The same conversion of pixels already rendered (an even-sized raster).
    static void writeYUV420(const Raster& pixels, uint8_t* y, int yStride, uint8_t* u, int uStride, uint8_t* v,
                            int vStride);

    explicit Image(std::shared_ptr<const ImageNode> node) : m_node(std::move(node)) {}
    const std::shared_ptr<const ImageNode>& node() const { return m_node; }

private:
    std::shared_ptr<const ImageNode> m_node;
};

// One step of a recipe. Subclasses live in the pipeline's sources.
class ImageNode {
public:
    virtual ~ImageNode() = default;
    Rect extent;
    // Must return a raster covering exactly `rect`, of the caller's own (free to write into).
    virtual Raster render(const IRect& rect) const = 0;
    // The same pixels for a caller that only reads them: may share pixels kept by the node.
    virtual Raster renderToRead(const IRect& rect) const { return render(rect); }
    // The rectangle shrunk by whole factors (fx, fy): pixel (i, j) of the result is the mean of the
    // fx × fy block at (i fx, j fy). `rect` is given in reduced pixels.
    virtual Raster renderReduced(const IRect& rect, int fx, int fy) const;
};
