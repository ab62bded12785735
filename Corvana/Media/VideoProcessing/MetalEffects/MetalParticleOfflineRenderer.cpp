#include "MetalParticleOfflineRenderer.h"

#include "Media/VideoProcessing/MetalEffects/ParticleSimulation.h"
#include "Platform/Image/ParallelRows.h"

#include <algorithm>
#include <cmath>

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
// The pixels of row `y` that can lie inside the quad: the stretch of x where both quad coordinates
// (lx = ia·px + ib·py, ly = ic·px + id·py) are within [-1, 1], one pixel wider on each side so
// that the exact test of each pixel decides at the edges; within [x0, x1].
std::pair<int, int> rowSpan(float ia, float ib, float ic, float id, float py, float cx, int x0, int x1)
{
    float lo = float(x0) - 1, hi = float(x1) + 1; // in x
    const auto limit = [&](float slope, float offset) {
        // |slope·px + offset| <= 1 with px = x + 0.5 - cx
        if (slope == 0) {
            if (std::abs(offset) > 1)
                lo = hi + 1;
            return;
        }
        float a = (-1 - offset) / slope, b = (1 - offset) / slope;
        if (a > b)
            std::swap(a, b);
        lo = std::max(lo, a + cx - 0.5f);
        hi = std::min(hi, b + cx - 0.5f);
    };
    limit(ia, ib * py);
    limit(ic, id * py);
    if (!(lo <= hi))
        return {1, 0};
    return {std::max(x0, int(std::floor(lo)) - 1), std::min(x1, int(std::ceil(hi)) + 1)};
}

// Draws the particles' quads over a frame of W × H pixels (top-left origin, y down), handing each
// covered pixel's colour and coverage to `blend(x, y, rgb, a)`. Bands of rows draw every quad in
// instance order, so overlaps blend as on the graphics processor and the result does not depend on
// the number of threads. Each row of a quad walks only the stretch the quad crosses (a slanted
// streak covers a small part of its bounding box).
template <typename Blend>
void drawQuads(int W, int H, const std::vector<Particle>& particles, const ParticleUniforms& u, Blend blend)
{
    const int count = int(std::min<std::size_t>(u.particleCount, particles.size()));
    std::vector<Quad> quads(count);
    for (int i = 0; i < count; ++i)
        quads[i] = quadFor(particles[i], u);
    const bool snow = u.kind == 1;
    ParallelRows::run(H, [&](int rowBegin, int rowEnd) {
        for (const Quad& q : quads) {
            const int y0 = std::max(rowBegin, int(std::ceil(q.minY - 0.5f)));
            const int y1 = std::min(rowEnd - 1, int(std::floor(q.maxY - 0.5f)));
            const int x0 = std::max(0, int(std::ceil(q.minX - 0.5f)));
            const int x1 = std::min(W - 1, int(std::floor(q.maxX - 0.5f)));
            if (y0 > y1 || x0 > x1)
                continue;
            const float det = q.axx * q.ayy - q.ayx * q.axy;
            if (std::abs(det) < 1e-12f)
                continue;
            const float ia = q.ayy / det, ib = -q.ayx / det, ic = -q.axy / det, id = q.axx / det;
            for (int y = y0; y <= y1; ++y) {
                const float py = y + 0.5f - q.cy;
                const auto [from, to] = rowSpan(ia, ib, ic, id, py, q.cx, x0, x1);
                for (int x = from; x <= to; ++x) {
                    const float px = x + 0.5f - q.cx;
                    const float lx = ia * px + ib * py, ly = ic * px + id * py;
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
    }, 16);
}

// An 8-bit value in [0, 255] rounded to the nearest step, halves up: what std::lround gives for
// it, without a call into the maths library (the part before the point and the rest are exact).
inline int roundedStep(float v)
{
    v = std::clamp(v, 0.0f, 255.0f);
    const int whole = int(v);
    return whole + (v - float(whole) >= 0.5f);
}
}

void MetalParticleOfflineRenderer::drawParticles(Raster& frame, const std::vector<Particle>& particles,
                                                 const ParticleUniforms& u)
{
    const int H = frame.height();
    drawQuads(frame.width(), H, particles, u, [&](int x, int y, const float* rgb, float a) {
        float* d = frame.row(H - 1 - y) + 4 * x;
        for (int c = 0; c < 3; ++c)
            d[c] = rgb[c] * a + d[c] * (1 - a);
        d[3] = a + d[3] * (1 - a);
    });
}

void MetalParticleOfflineRenderer::drawParticles(QImage& frame, const std::vector<Particle>& particles,
                                                 const ParticleUniforms& u)
{
    // 8-bit premultiplied (or opaque) pixels: the same source-over, rounded to the nearest step.
    uchar* bits = frame.bits();
    const qsizetype stride = frame.bytesPerLine();
    drawQuads(frame.width(), frame.height(), particles, u, [&](int x, int y, const float* rgb, float a) {
        QRgb* d = reinterpret_cast<QRgb*>(bits + y * stride) + x;
        const float keep = 1 - a;
        const auto mix = [&](float source, int dest) { return roundedStep(source * a * 255.0f + dest * keep); };
        *d = qRgba(mix(rgb[0], qRed(*d)), mix(rgb[1], qGreen(*d)), mix(rgb[2], qBlue(*d)), roundedStep(a * 255.0f + qAlpha(*d) * keep));
    });
}
