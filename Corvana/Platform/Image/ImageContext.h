#pragma once
#include "Image.h"

#include <QImage>

// Turns finished images into pixels: into a BGRA buffer, a QImage or the planes of a video frame.
// One per renderer; it holds no state beyond its settings, so copies are independent.
class ImageContext {
public:
    void render(const Image& image, uint8_t* bgra, std::ptrdiff_t stride, const Rect& bounds) const
    {
        image.renderBGRA(bounds, bgra, stride);
    }
    QImage createImage(const Image& image, const Rect& bounds) const { return image.toQImage(bounds); }
    void renderYUV420(const Image& image, const Rect& bounds, uint8_t* y, int ys, uint8_t* u, int us, uint8_t* v,
                      int vs) const
    {
        image.renderYUV420(bounds, y, ys, u, us, v, vs);
    }
};
