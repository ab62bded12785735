/*
 * Moves particles on the processor with the same 32-bit arithmetic as the simulation shader, so
 * either can run a frame. The hash and respawn value match the shader bit for bit. simulate
 * applies a velocity chosen by kind, a push away from the pointer, then wraps past a margin.
 * Helpers turn intensity into a live count, clamp frame steps, size the pointer radius and shape
 * compute dispatches. seedParticles fills the whole buffer once for a drawable size.
 */
#include "ParticleSimulation.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace ParticleSimulation {
namespace {
// Integer hash shared with the shader (exact on both sides).
uint32_t hashBits(uint32_t x)
{
    // Only xor-shifts and multiplies that wrap modulo 2^32 are used, so the GLSL uint version
    // gives the same bits.
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

uint32_t floatBits(float f)
{
    uint32_t bits;
    // Copies the bit pattern without aliasing the float, as floatBitsToUint does in the shader.
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// A value in [0, 1) that differs per particle and per frame: where a particle that left the
// drawable comes back in.
float respawnRandom(float seed, float time, uint32_t index)
{
    const uint32_t h = hashBits(floatBits(seed) ^ hashBits(floatBits(time) + index));
    // The top 24 bits scaled by 2^-24 are exact in a float and stay below 1: h = 0xFFFFFFFF gives
    // 16777215/16777216.
    return float(h >> 8) * (1.0f / 16777216.0f);
}
}

float clampedIntensity(double intensity)
{
    // A NaN would get through std::clamp, so it is mapped to full intensity first.
    if (std::isnan(intensity))
        return 1.0f;
    return float(std::clamp(intensity, 0.0, 1.0));
}

uint32_t particleCount(double intensity)
{
    // Intensity 0.5 gives 2000 particles; 0.0001 gives 0.4, which rounds to 0.
    const long n = std::lround(double(clampedIntensity(intensity)) * double(maxParticles));
    return uint32_t(std::clamp<long>(n, 0, maxParticles));
}

float frameStep(double previous, double now)
{
    // No previous frame gives 1/60 s. A clock that went back gives 0, and a 0.2 s gap is cut to
    // 0.05 s.
    const double step = previous == 0.0 ? double(firstFrameStep) : now - previous;
    return float(std::clamp(step, 0.0, double(maxStep)));
}

float cursorRadius(float drawableHeight)
{
    // Height 720 gives 100.8, so 140 is used; height 2160 gives 302.4.
    return std::max(0.14f * drawableHeight, 140.0f);
}

uint32_t threadgroupWidth(uint32_t maxThreadsPerThreadgroup)
{
    // A reported width of 0 becomes 1, and 1024 becomes 256.
    return std::max<uint32_t>(1, std::min(maxThreadsPerThreadgroup, maxThreadgroupWidth));
}

uint32_t threadgroupCount(uint32_t count, uint32_t width)
{
    // Rounds up: 4000 particles at width 256 need 16 groups, the last one partly empty; width 0
    // dispatches nothing.
    return width == 0 ? 0 : (count + width - 1) / width;
}

std::vector<Particle> seedParticles(float width, float height, QRandomGenerator& random)
{
    std::vector<Particle> particles(maxParticles);
    for (Particle& p : particles) {
        p.position[0] = float(random.bounded(1.0) * width);
        p.position[1] = float(random.bounded(1.0) * height);
        // bounded(1.0) is in [0, 1), so the size factor lands in 0.6...1.6.
        p.size = 0.6f + float(random.bounded(1.0));
        p.seed = float(random.bounded(1.0));
        // Narrowing a double just below 1 to float can round it up to 1.0; it is set to 0 to keep
        // the seed in [0, 1).
        if (p.seed >= 1.0f)
            p.seed = 0.0f;
    }
    return particles;
}

void simulate(Particle& p, uint32_t index, const ParticleUniforms& u)
{
    if (index >= u.particleCount)
        return;
    const float w = u.viewportSize[0];
    const float h = u.viewportSize[1];
    const float dt = u.deltaTime;
    const float scale = p.size * u.sizeScale;
    const bool snow = u.kind == 1;

    float vx, vy;
    if (snow) {
        vx = u.windX * 60.0f + std::sin(u.time * 1.3f + p.seed * 6.2831853f) * 20.0f;
        vy = u.gravity * (60.0f + 50.0f * p.seed);
    } else {
        const float weight = 0.75f + 0.25f * p.size;
        vx = u.windX * 160.0f * weight;
        vy = u.gravity * (900.0f + 600.0f * p.seed) * weight;
    }
    float x = p.position[0] + vx * dt;
    float y = p.position[1] + vy * dt;

    if (u.cursorEnabled != 0) {
        const float dx = x - u.cursorPos[0];
        const float dy = y - u.cursorPos[1];
        const float d2 = dx * dx + dy * dy;
        const float r = u.cursorRadius;
        // The lower bound keeps d away from zero before the division; a particle exactly on the
        // pointer is not pushed.
        if (d2 < r * r && d2 > 1e-6f) {
            const float d = std::sqrt(d2);
            // Dividing by d makes (dx, dy) × push a step of length (1 − d/r) × strength × dt
            // pixels, strongest at the centre and zero at the radius.
            const float push = (1.0f - d / r) * u.cursorStrength * dt / d;
            x += dx * push;
            y += dy * push;
        }
    }

    // Leaving at the bottom (or the top, under negative gravity) brings the particle back at the
    // other side at a new place; leaving sideways wraps it round.
    const float margin = (snow ? 8.0f : 40.0f) * scale;
    if (y > h + margin) {
        // Moving by h + 2 × margin takes a particle just past h + margin to just past −margin, so
        // it re-enters from outside the top edge.
        y -= h + 2.0f * margin;
        x = respawnRandom(p.seed, u.time, index) * w;
    } else if (y < -margin) {
        y += h + 2.0f * margin;
        x = respawnRandom(p.seed, u.time, index) * w;
    }
    if (x > w + margin)
        x -= w + 2.0f * margin;
    else if (x < -margin)
        x += w + 2.0f * margin;

    p.position[0] = x;
    p.position[1] = y;
}

void simulate(std::span<Particle> particles, const ParticleUniforms& uniforms)
{
    // Never runs past the buffer, even when the uniforms ask for more particles than it holds.
    const uint32_t count = std::min<uint32_t>(uniforms.particleCount, uint32_t(particles.size()));
    for (uint32_t i = 0; i < count; ++i)
        simulate(particles[i], i, uniforms);
}
}
