#include "MetalParticleOfflineRenderer.h"

#include "Media/VideoProcessing/MetalEffects/ParticleSimulation.h"
#include "Platform/Image/ParallelRows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
struct Quad {
    // pixel = centre + ax * c.x + ay * c.y for c in [-1, 1]² (top-left origin, y down)
    float cx, cy, axx, axy, ayx, ayy;
    float alpha;
    float minX, maxX, minY, maxY;
};

Quad quadFor(const Particle& p, const ParticleUniforms& u)
{
    const float scale = p.size * u.sizeScale;
    Quad q{};
    q.cx = p.position[0];
    q.cy = p.position[1];
    if (u.kind == 1) {
        const float radius = std::max(1.0f, (1.6f + 1.4f * p.seed) * scale);
        q.axx = radius, q.axy = 0, q.ayx = 0, q.ayy = radius;
        q.alpha = 0.55f + 0.35f * p.seed;
    } else {
        const float weight = 0.75f + 0.25f * p.size;
        const float vx = u.windX * 160.0f * weight, vy = u.gravity * (900.0f + 600.0f * p.seed) * weight;
        const float len = std::sqrt(vx * vx + vy * vy);
        const float alx = len > 0.001f ? vx / len : 0.0f, aly = len > 0.001f ? vy / len : 1.0f;
        const float acx = -aly, acy = alx;
        const float length = (14.0f + 16.0f * p.seed) * scale;
        const float halfWidth = std::max(0.75f, 0.6f * scale);
        q.axx = acx * halfWidth, q.axy = acy * halfWidth;
        q.ayx = alx * length * 0.5f, q.ayy = aly * length * 0.5f;
        q.alpha = 0.3f + 0.35f * p.seed;
    }
    const float ex = std::abs(q.axx) + std::abs(q.ayx), ey = std::abs(q.axy) + std::abs(q.ayy);
    q.minX = q.cx - ex, q.maxX = q.cx + ex, q.minY = q.cy - ey, q.maxY = q.cy + ey;
    return q;
}

inline float smoothstep(float e0, float e1, float x)
{
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
}

float MetalParticleOfflineRenderer::seedHash(float v)
{
    const float x = std::sin(v * 12989.0f) * 43758.547f;
    return x - std::floor(x);
}

Particle MetalParticleOfflineRenderer::seededParticle(int layerIndex, int k, float width, float height)
{
    const float m = float(layerIndex) * 0.17f + float(k) * 0.0003f;
    Particle p;
    p.position[0] = seedHash(m) * width;
    p.position[1] = seedHash(m + 0.31f) * height;
    p.size = seedHash(m + 0.71f) + 0.6f;
    p.seed = seedHash(m + 1.13f);
    return p;
}

void MetalParticleOfflineRenderer::configure(const QList<ParticleConfig>& configs, const QSizeF& viewportSize)
{
    m_layers.clear();
    for (const ParticleConfig& c : configs)
        m_layers.append(LayerState{c, nullptr, QSizeF(0, 0)});
    seedAllLayers(viewportSize);
}

void MetalParticleOfflineRenderer::setLayerConfig(qsizetype index, const ParticleConfig& config)
{
    if (index >= 0 && index < m_layers.size())
        m_layers[index].config = config;
}

void MetalParticleOfflineRenderer::seedAllLayers(const QSizeF& viewportSize)
{
    const float w = float(viewportSize.width()), h = float(viewportSize.height());
    if (!(w > 0) || !(h > 0))
        return;
    for (int i = 0; i < m_layers.size(); ++i) {
        auto buffer = std::make_shared<std::vector<Particle>>(ParticleSimulation::maxParticles);
        for (int k = 0; k < int(ParticleSimulation::maxParticles); ++k)
            (*buffer)[k] = seededParticle(i, k, w, h);
        m_layers[i].buffer = std::move(buffer);
        m_layers[i].seededViewportSize = QSizeF(w, h);
    }
    elapsedTime = 0;
}

ParticleUniforms MetalParticleOfflineRenderer::uniforms(const ParticleConfig& c, float width, float height,
                                                        float deltaTime) const
{
    ParticleUniforms u;
    u.viewportSize[0] = width;
    u.viewportSize[1] = height;
    u.deltaTime = deltaTime;
    u.time = elapsedTime;
    u.intensity = ParticleSimulation::clampedIntensity(c.intensity);
    u.windX = float(c.windX);
    u.gravity = float(c.gravity);
    u.sizeScale = float(c.sizeScale);
    u.kind = c.kind == EffectKind::snow ? 1 : 0;
    u.particleCount = ParticleSimulation::particleCount(c.intensity);
    return u;  // the pointer never takes part offline: position, radius, strength and flag stay 0
}

bool MetalParticleOfflineRenderer::stepLayers(float w, float h, float deltaTime,
                                              QList<std::pair<ParticleUniforms, const std::vector<Particle>*>>& drawn)
{
    if (m_layers.isEmpty() || w <= 0 || h <= 0)
        return false;
    for (const LayerState& l : m_layers)
        if (std::abs(l.seededViewportSize.width() - w) > 1 || std::abs(l.seededViewportSize.height() - h) > 1) {
            seedAllLayers(QSizeF(w, h));
            break;
        }
    for (LayerState& l : m_layers) {
        const ParticleUniforms u = uniforms(l.config, w, h, deltaTime);
        if (u.particleCount == 0 || !l.buffer)
            continue;
        ParticleSimulation::simulate(std::span<Particle>(l.buffer->data(), l.buffer->size()), u);
        drawn.append({u, l.buffer.get()});
    }
    if (drawn.isEmpty())
        return false;
    elapsedTime += deltaTime;
    return true;
}

template <typename Frame>
void MetalParticleOfflineRenderer::compositeOver(Frame& frame, float deltaTime)
{
    if (frame.isNull())
        return;
    QList<std::pair<ParticleUniforms, const std::vector<Particle>*>> drawn;
    if (!stepLayers(float(frame.width()), float(frame.height()), deltaTime, drawn))
        return;
    for (const auto& [u, buffer] : drawn)
        drawParticles(frame, *buffer, u);
}

void MetalParticleOfflineRenderer::compositeParticles(Raster& frame, float deltaTime) { compositeOver(frame, deltaTime); }

void MetalParticleOfflineRenderer::compositeParticles(QImage& frame, float deltaTime) { compositeOver(frame, deltaTime); }

namespace {
// The pixels of a row that can lie inside a quad: the stretch of x where both quad coordinates
// (lx = ia·px + ib·py, ly = ic·px + id·py) are within [-1, 1], a twentieth of a pixel wider on each
// side (far more than the rounding of either sum can differ) so that the exact test of each pixel
// decides at the edges. Each end of the stretch moves in a straight line with the row's py,
// x = cx - 0.5 + (±1 - b·py) / a, set up once per quad.
class RowSpans {
public:
    RowSpans(float ia, float ib, float ic, float id, float cx)
    {
        m_bounds[0] = Bound(ia, ib, cx);
        m_bounds[1] = Bound(ic, id, cx);
    }
    // Within [x0, x1] (x0 >= 0); empty (first > second) when the row misses the quad.
    std::pair<int, int> at(float py, int x0, int x1) const
    {
        constexpr float margin = 0.05f;
        float lo = float(x0) - 1, hi = float(x1) + 1;
        for (const Bound& b : m_bounds) {
            if (b.flat) {
                if (std::abs(b.perRow * py) > 1)
                    return {1, 0};
                continue;
            }
            const float low = b.low - b.perRow * py, high = b.high - b.perRow * py;
            lo = std::max(lo, std::min(low, high));
            hi = std::min(hi, std::max(low, high));
        }
        if (!(lo <= hi))
            return {1, 0};
        // Both lie in [x0 - 1, x1 + 1], so 4 + either is positive and its whole part is its floor:
        // from the first whole x above lo - margin to the last one at or below hi + margin.
        return {std::max(x0, int(lo - margin + 4) - 3), std::min(x1, int(hi + margin + 4) - 4)};
    }

private:
    struct Bound {
        Bound() = default;
        Bound(float slope, float rowSlope, float cx)
            : flat(slope == 0),
              low(flat ? 0 : -1 / slope + cx - 0.5f),
              high(flat ? 0 : 1 / slope + cx - 0.5f),
              perRow(flat ? rowSlope : rowSlope / slope)
        {
        }
        bool flat = false;          // the coordinate does not depend on x: it is perRow·py
        float low = 0, high = 0;    // x where the coordinate is -1 and +1 at py = 0
        float perRow = 0;           // how far both move per unit of py
    };
    Bound m_bounds[2];
};

// A quad ready to draw: the rows and columns of the frame it can touch, the inverse of its axes,
// and the stretch of each row it crosses.
struct PlacedQuad {
    PlacedQuad(const Quad& quad, int y0, int y1, int x0, int x1, float ia, float ib, float ic, float id)
        : q(quad), y0(y0), y1(y1), x0(x0), x1(x1), ia(ia), ib(ib), ic(ic), id(id), spans(ia, ib, ic, id, quad.cx)
    {
    }
    Quad q;
    int y0, y1, x0, x1;
    float ia, ib, ic, id;
    RowSpans spans;
};

// Draws the particles' quads over a frame of W × H pixels (top-left origin, y down), handing each
// covered pixel's colour and coverage to `blend(x, y, rgb, a)`, and saying with `touch(x, y)` which
// pixels it will come to soon. Bands of rows (at least `minRowsPerBand` each) draw every quad in
// instance order, so overlaps blend as on the graphics processor and the result does not depend on
// the number of threads. Each quad is placed once (its rows, columns, inverse axes and row spans)
// before the bands start, and each row of a quad walks only the stretch the quad crosses (a slanted
// streak covers a small part of its bounding box).
template <typename Blend, typename Touch>
void drawQuads(int W, int H, const std::vector<Particle>& particles, const ParticleUniforms& u, int minRowsPerBand,
               Blend blend, Touch touch)
{
    const int count = int(std::min<std::size_t>(u.particleCount, particles.size()));
    // Kept from frame to frame: a few hundred kilobytes asked for anew each frame would come as
    // fresh pages from the system every time.
    thread_local std::vector<PlacedQuad> placed;
    placed.clear();
    placed.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const Quad q = quadFor(particles[i], u);
        const int y0 = std::max(0, int(std::ceil(q.minY - 0.5f))), y1 = std::min(H - 1, int(std::floor(q.maxY - 0.5f)));
        const int x0 = std::max(0, int(std::ceil(q.minX - 0.5f))), x1 = std::min(W - 1, int(std::floor(q.maxX - 0.5f)));
        if (y0 > y1 || x0 > x1)
            continue;
        const float det = q.axx * q.ayy - q.ayx * q.axy;
        if (std::abs(det) < 1e-12f)
            continue;
        placed.push_back(PlacedQuad(q, y0, y1, x0, x1, q.ayy / det, -q.ayx / det, -q.axy / det, q.axx / det));
    }
    const std::vector<PlacedQuad>& quads = placed;
    const bool snow = u.kind == 1;
    ParallelRows::run(H, [&](int rowBegin, int rowEnd) {
        // The frame is larger than the processor's caches: the rows of a quad a few ahead are
        // asked for while this one draws (where its axis crosses each row), so that their pixels
        // are at hand when it comes to them rather than each row waiting on memory in turn.
        constexpr std::size_t ahead = 6;
        for (std::size_t i = 0; i < quads.size(); ++i) {
            if (i + ahead < quads.size()) {
                const PlacedQuad& n = quads[i + ahead];
                const float step = n.q.ayy != 0 ? n.q.ayx / n.q.ayy : 0;
                for (int y = std::max(rowBegin, n.y0), last = std::min(rowEnd - 1, n.y1); y <= last; ++y)
                    touch(std::clamp(int(n.q.cx + (y + 0.5f - n.q.cy) * step), n.x0, n.x1), y);
            }
            const PlacedQuad& p = quads[i];
            const int y0 = std::max(rowBegin, p.y0), y1 = std::min(rowEnd - 1, p.y1);
            if (y0 > y1)
                continue;
            const Quad& q = p.q;
            for (int y = y0; y <= y1; ++y) {
                const float py = y + 0.5f - q.cy;
                const auto [from, to] = p.spans.at(py, p.x0, p.x1);
                for (int x = from; x <= to; ++x) {
                    const float px = x + 0.5f - q.cx;
                    const float lx = p.ia * px + p.ib * py, ly = p.ic * px + p.id * py;
                    if (lx < -1 || lx > 1 || ly < -1 || ly > 1)
                        continue;
                    float a;
                    float rgb[3];
                    if (snow) {
                        const float d = std::sqrt(lx * lx + ly * ly);
                        if (d > 1)
                            continue;
                        a = q.alpha * (1 - smoothstep(0.45f, 1.0f, d));
                        rgb[0] = rgb[1] = rgb[2] = 1;
                    } else {
                        const float headward = (ly + 1) * 0.5f;
                        a = q.alpha * (0.25f + 0.75f * headward) * (1 - 0.5f * std::abs(lx));
                        rgb[0] = 0.78f, rgb[1] = 0.85f, rgb[2] = 0.95f;
                    }
                    blend(x, y, rgb, a);
                }
            }
        }
    }, minRowsPerBand);
}

// Four floats or ints side by side, one per byte of a pixel (blue, green, red, alpha as a 32-bit
// pixel lies in memory on a little-endian machine); the compiler keeps each in one vector register
// where the processor has them, else it works lane by lane. Each lane does exactly the arithmetic
// of one channel, so the result is the same either way.
using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = std::int32_t __attribute__((vector_size(16)));
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "pixels are read as bytes b, g, r, a");

// Source-over of colour `source` (b, g, r, 1) at coverage `a` onto a premultiplied 8-bit pixel, each
// channel rounded to the nearest step, halves up (what std::lround gives for values in [0, 255],
// without a call into the maths library: the part before the point and the rest are exact).
inline QRgb blendedPixel(QRgb pixel, Floats4 source, float a)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_cvtsi32_si128(int(pixel));
    const Floats4 dest = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
#else
    const Ints4 bytes = {int(pixel & 0xff), int((pixel >> 8) & 0xff), int((pixel >> 16) & 0xff), int(pixel >> 24)};
    const Floats4 dest = __builtin_convertvector(bytes, Floats4);
#endif
    const float keep = 1 - a;
    Floats4 v = source * a * 255.0f + dest * keep;
    v = v < 0.0f ? Floats4{} : v;
    v = v > 255.0f ? Floats4{} + 255.0f : v;
    const Ints4 whole = __builtin_convertvector(v, Ints4);
    // A true comparison is -1 in every bit: subtracting it adds one.
    const Ints4 rounded = whole - (v - __builtin_convertvector(whole, Floats4) >= 0.5f);
#if defined(__SSE2__)
    // Each lane holds 0 to 255: narrowing them saturates nothing.
    const __m128i words = _mm_packs_epi32(__m128i(rounded), __m128i(rounded));
    return QRgb(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
#else
    return QRgb(rounded[0]) | QRgb(rounded[1]) << 8 | QRgb(rounded[2]) << 16 | QRgb(rounded[3]) << 24;
#endif
}
}

void MetalParticleOfflineRenderer::drawParticles(Raster& frame, const std::vector<Particle>& particles,
                                                 const ParticleUniforms& u)
{
    const int H = frame.height();
    drawQuads(frame.width(), H, particles, u, 16, [&](int x, int y, const float* rgb, float a) {
        float* d = frame.row(H - 1 - y) + 4 * x;
        for (int c = 0; c < 3; ++c)
            d[c] = rgb[c] * a + d[c] * (1 - a);
        d[3] = a + d[3] * (1 - a);
    }, [](int, int) {});
}

void MetalParticleOfflineRenderer::drawParticles(QImage& frame, const std::vector<Particle>& particles,
                                                 const ParticleUniforms& u)
{
    // 8-bit premultiplied (or opaque) pixels: the same source-over, rounded to the nearest step.
    // One band on the calling thread: a frame of streaks takes a couple of milliseconds on one core,
    // about as long as it takes spread over a pool whose threads must first be woken, and costs the
    // machine less in all.
    uchar* const bits = frame.bits();
    const qsizetype stride = frame.bytesPerLine();
    drawQuads(frame.width(), frame.height(), particles, u, std::max(1, frame.height()), [bits, stride](int x, int y, const float* rgb, float a) {
        QRgb* d = reinterpret_cast<QRgb*>(bits + y * stride) + x;
        *d = blendedPixel(*d, Floats4{rgb[2], rgb[1], rgb[0], 1.0f}, a);
    }, [bits, stride](int x, int y) { __builtin_prefetch(bits + y * stride + 4 * x, 1); });
}
