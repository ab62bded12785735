#pragma once
#include "Geometry.h"

#include <cstddef>
#include <memory>

// A block of premultiplied RGBA pixels in 32-bit float, placed on the image plane. Row 0 is the
// bottom row (y upwards); each row holds width × 4 floats. Frame-sized blocks come from a small pool
// and go back to it when the raster dies, so a render that makes the same sizes frame after frame
// neither allocates nor faults in fresh pages once warm.
// Gives a raster's block back to the pool (or to the allocator).
struct RasterBlockRelease {
    std::size_t capacity = 0; // in floats
    void operator()(float* data) const;
};

class Raster {
public:
    Raster() = default;
    // Uninitialised pixels, or transparent black when `clear`.
    Raster(const IRect& rect, bool clear);

    const IRect& rect() const { return m_rect; }
    int width() const { return m_rect.width; }
    int height() const { return m_rect.height; }
    bool isNull() const { return !m_data; }

    float* row(int j) { return m_data.get() + std::size_t(j) * m_rect.width * 4; }
    const float* row(int j) const { return m_data.get() + std::size_t(j) * m_rect.width * 4; }
    float* pixel(int i, int j) { return row(j) + std::size_t(i) * 4; }
    const float* pixel(int i, int j) const { return row(j) + std::size_t(i) * 4; }

    // The pixels of `area` (which must lie inside this raster) as a new raster.
    Raster copied(const IRect& area) const;
    // Copies the overlap of `src` into this raster.
    void paste(const Raster& src);
    // Places the pixels elsewhere on the plane (same size): a whole-pixel move without a copy.
    void moveTo(int x, int y)
    {
        m_rect.x = x;
        m_rect.y = y;
    }
    // Transparent black everywhere but inside `keep`.
    void clearOutside(const IRect& keep);

    // Frees the blocks kept for reuse; a finished render calls it so that its memory goes.
    static void releasePooledBuffers();

private:
    IRect m_rect;
    std::unique_ptr<float[], RasterBlockRelease> m_data;
};
