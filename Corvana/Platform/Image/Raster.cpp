/*
 * Manages Raster storage and pixel copies. acquire and RasterBlockRelease share a mutex-guarded
 * pool of large float blocks. A raster takes a block at construction, and the shared_ptr deleter
 * either keeps it for reuse or frees it once the last holder goes. Clearing and pasting split rows
 * across ParallelRows, with at least 64 rows per band.
 */
#include "Raster.h"

#include "ParallelRows.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace {
// Blocks below this many floats (1 MB) come straight from the allocator, which reuses small
// blocks well; larger ones (a 1080p frame is 33 MB) are pooled, up to a few of them.
constexpr std::size_t kPooledFloats = 256 * 1024;
constexpr std::size_t kPoolMaxBlocks = 12;
// 512 MB of 4-byte floats, the cap on all floats the pool holds at once.
constexpr std::size_t kPoolMaxFloats = std::size_t(512) << 20 >> 2; // 512 MB

struct Pool {
    std::mutex mutex;
    std::vector<std::pair<std::size_t, float*>> blocks; // capacity, data
    std::size_t floats = 0;
};
// Counts every acquire, pooled or not; relaxed ordering suffices for a plain tally.
std::atomic<std::uint64_t> g_blocksTaken{0};

Pool& pool()
{
    static Pool* p = new Pool; // never destroyed: rasters may die during static destruction
    return *p;
}

// A block of at least `floats` floats; its capacity in `capacity`.
float* acquire(std::size_t floats, std::size_t& capacity)
{
    g_blocksTaken.fetch_add(1, std::memory_order_relaxed);
    if (floats >= kPooledFloats) {
        Pool& p = pool();
        std::lock_guard lock(p.mutex);
        // The smallest block that fits and wastes at most half of itself.
        auto best = p.blocks.end();
        // The 2× bound stops a request from tying up a much larger block: a 1080p frame of
        // 8,294,400 floats accepts blocks of up to 16,588,800.
        for (auto it = p.blocks.begin(); it != p.blocks.end(); ++it)
            if (it->first >= floats && it->first <= 2 * floats && (best == p.blocks.end() || it->first < best->first))
                best = it;
        if (best != p.blocks.end()) {
            float* data = best->second;
            capacity = best->first;
            p.floats -= capacity;
            p.blocks.erase(best);
            return data;
        }
    }
    // A fresh block's capacity is exactly the request, so it can be pooled later only if the
    // request was at least kPooledFloats.
    capacity = floats;
    return new float[floats];
}
}

void RasterBlockRelease::operator()(float* data) const
{
    if (capacity >= kPooledFloats) {
        Pool& p = pool();
        std::lock_guard lock(p.mutex);
        // Past 12 blocks, or past the float cap, the block is freed instead of kept.
        if (p.blocks.size() < kPoolMaxBlocks && p.floats + capacity <= kPoolMaxFloats) {
            p.blocks.emplace_back(capacity, data);
            p.floats += capacity;
            return;
        }
    }
    delete[] data;
}

void Raster::releasePooledBuffers()
{
    // Blocks are swapped out under the lock and freed after it, so other threads don't wait while
    // memory is returned.
    std::vector<std::pair<std::size_t, float*>> blocks;
    {
        Pool& p = pool();
        std::lock_guard lock(p.mutex);
        blocks.swap(p.blocks);
        p.floats = 0;
    }
    for (const auto& block : blocks)
        delete[] block.second;
}

std::uint64_t Raster::blocksTaken() { return g_blocksTaken.load(std::memory_order_relaxed); }

// An empty rect keeps its position with zero size. At least one float is still acquired, so the
// raster is not null.
Raster::Raster(const IRect& rect, bool clear) : m_rect(rect.isEmpty() ? IRect{rect.x, rect.y, 0, 0} : rect)
{
    std::size_t capacity = 0;
    float* data = acquire(std::max<std::size_t>(1, std::size_t(m_rect.width) * m_rect.height * 4), capacity);
    m_block = std::shared_ptr<float>(data, RasterBlockRelease{capacity});
    m_data = data;
    m_stride = std::size_t(m_rect.width) * 4;
    if (clear && !m_rect.isEmpty()) {
        const std::size_t rowBytes = std::size_t(m_rect.width) * 4 * sizeof(float);
        ParallelRows::run(m_rect.height, [&](int b, int e) {
            // A raster built here has contiguous rows (stride = width × 4), so each band clears
            // with one memset.
            std::memset(row(b), 0, rowBytes * (e - b));
        }, 64);
    }
}

void Raster::clearOutside(const IRect& keep)
{
    const IRect k = m_rect.intersected(keep);
    if (k.isEmpty()) {
        const std::size_t rowBytes = std::size_t(m_rect.width) * 4 * sizeof(float);
        ParallelRows::run(m_rect.height, [&](int b, int e) {
            for (int j = b; j < e; ++j)
                std::memset(row(j), 0, rowBytes);
        }, 64);
        return;
    }
    // These are relative to this raster: with m_rect at x 0, width 100, and keep at x 10, width
    // 50, left is 10 and right is 40.
    const int left = k.x - m_rect.x, right = m_rect.x + m_rect.width - (k.x + k.width);
    const int top = k.y - m_rect.y;
    ParallelRows::run(m_rect.height, [&](int b, int e) {
        for (int j = b; j < e; ++j) {
            float* p = row(j);
            if (j < top || j >= top + k.height) {
                std::memset(p, 0, std::size_t(m_rect.width) * 4 * sizeof(float));
                continue;
            }
            if (left > 0)
                std::memset(p, 0, std::size_t(left) * 4 * sizeof(float));
            if (right > 0)
                std::memset(p + std::size_t(left + k.width) * 4, 0, std::size_t(right) * 4 * sizeof(float));
        }
    }, 64);
}

Raster Raster::copied(const IRect& area) const
{
    // Only what the copy does not cover needs clearing.
    Raster out(area, false);
    out.clearOutside(m_rect);
    out.paste(*this);
    return out;
}

Raster Raster::sharedView(const IRect& area) const
{
    // A view is made only for a non-empty area wholly inside a non-null raster; anything else
    // falls back to copied.
    if (isNull() || area.isEmpty() || m_rect.intersected(area) != area)
        return copied(area);
    Raster view;
    view.m_rect = area;
    view.m_block = m_block;
    // The view starts at the area's first pixel but keeps the parent's stride, so its rows are not
    // contiguous.
    view.m_data = m_data + std::size_t(area.y - m_rect.y) * m_stride + std::size_t(area.x - m_rect.x) * 4;
    view.m_stride = m_stride;
    return view;
}

void Raster::paste(const Raster& src)
{
    const IRect o = m_rect.intersected(src.rect());
    if (o.isEmpty() || src.isNull() || isNull())
        return;
    const std::size_t bytes = std::size_t(o.width) * 4 * sizeof(float);
    ParallelRows::run(o.height, [&](int b, int e) {
        // Plane coordinates become each raster's own pixel indices. The copy goes row by row
        // because the two strides may differ.
        for (int j = b; j < e; ++j)
            std::memcpy(pixel(o.x - m_rect.x, o.y + j - m_rect.y), src.pixel(o.x - src.rect().x, o.y + j - src.rect().y),
                        bytes);
    }, 64);
}
