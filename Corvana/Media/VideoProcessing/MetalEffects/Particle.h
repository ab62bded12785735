#pragma once
#include <cstddef>

// One entry of the particle buffer, shared byte for byte with the particle shaders: a particle is
// one RGBA32F texel of the buffer the drawing reads and one std430 element of the buffer the
// simulation writes.
struct Particle {
    float position[2] = {0.f, 0.f}; // drawable pixels, origin top-left, y downwards
    float size = 1.f;               // size factor, seeded in 0.6 ... 1.6
    float seed = 0.f;               // per-particle random value in [0, 1)

    bool operator==(const Particle&) const = default;
};

static_assert(sizeof(Particle) == 16, "Particle is 16 bytes with no padding");
static_assert(offsetof(Particle, position) == 0);
static_assert(offsetof(Particle, size) == 8);
static_assert(offsetof(Particle, seed) == 12);
