#pragma once
#include "Geometry.h"

#include <cstddef>
#include <memory>

// A block of premultiplied RGBA pixels in 32-bit float, placed on the image plane. Row 0 is the
// bottom row (y upwards); each row holds width × 4 floats.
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

private:
    IRect m_rect;
    std::unique_ptr<float[]> m_data;
};
