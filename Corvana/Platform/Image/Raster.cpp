#include "Raster.h"

#include "ParallelRows.h"

#include <cstring>

Raster::Raster(const IRect& rect, bool clear)
    : m_rect(rect.isEmpty() ? IRect{rect.x, rect.y, 0, 0} : rect)
    , m_data(new float[std::max<std::size_t>(1, std::size_t(m_rect.width) * m_rect.height * 4)])
{
    if (clear && !m_rect.isEmpty()) {
        const std::size_t rowBytes = std::size_t(m_rect.width) * 4 * sizeof(float);
        ParallelRows::run(m_rect.height, [&](int b, int e) {
            std::memset(row(b), 0, rowBytes * (e - b));
        }, 64);
    }
}

Raster Raster::copied(const IRect& area) const
{
    Raster out(area, true);
    out.paste(*this);
    return out;
}

void Raster::paste(const Raster& src)
{
    const IRect o = m_rect.intersected(src.rect());
    if (o.isEmpty() || src.isNull() || isNull())
        return;
    const std::size_t bytes = std::size_t(o.width) * 4 * sizeof(float);
    ParallelRows::run(o.height, [&](int b, int e) {
        for (int j = b; j < e; ++j)
            std::memcpy(pixel(o.x - m_rect.x, o.y + j - m_rect.y), src.pixel(o.x - src.rect().x, o.y + j - src.rect().y),
                        bytes);
    }, 64);
}
