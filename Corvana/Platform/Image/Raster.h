#pragma once
#include "Geometry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

// A block of premultiplied RGBA pixels in 32-bit float, placed on the image plane. Row 0 is the
// bottom row (y upwards); each row holds width × 4 floats, rows `stride()` floats apart. Frame-sized
// blocks come from a small pool and go back to it when the last raster using them dies, so a render
// that makes the same sizes frame after frame neither allocates nor faults in fresh pages once warm.
// A raster made by its constructor (or `copied`) owns its block alone. `sharedView` gives a raster
// that reads a part of another's block in place; such a view is for reading only.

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
    Raster(Raster&& other) noexcept { *this = std::move(other); }
    Raster& operator=(Raster&& other) noexcept
    {
        m_rect = other.m_rect;
        m_block = std::move(other.m_block);
        m_data = std::exchange(other.m_data, nullptr);
        m_stride = std::exchange(other.m_stride, 0);
        return *this;
    }
    Raster(const Raster&) = delete;
    Raster& operator=(const Raster&) = delete;

    const IRect& rect() const { return m_rect; }
    int width() const { return m_rect.width; }
    int height() const { return m_rect.height; }
    bool isNull() const { return !m_data; }

    // Floats from one row to the next.
    std::size_t stride() const { return m_stride; }
    float* row(int j) { return m_data + std::size_t(j) * m_stride; }
    const float* row(int j) const { return m_data + std::size_t(j) * m_stride; }
    float* pixel(int i, int j) { return row(j) + std::size_t(i) * 4; }
    const float* pixel(int i, int j) const { return row(j) + std::size_t(i) * 4; }

    // The pixels of `area` as a new raster (transparent outside this one).
    Raster copied(const IRect& area) const;
    // The pixels of `area` read in place: the view shares this raster's block and keeps it alive.
    // Nothing may write through the view. An area not inside this raster gives a copy.
    Raster sharedView(const IRect& area) const;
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
    // How many blocks rasters have taken (from the pool or the allocator) since the program started.
    static std::uint64_t blocksTaken();

private:
    IRect m_rect;
    std::shared_ptr<float> m_block;
    float* m_data = nullptr;  // pixel (0, 0) of m_rect
    std::size_t m_stride = 0;
};
