/*
 * The per-frame values of the particle rules, laid out so the same bytes fill the std140 block of
 * the shaders; the asserts pin every offset.
 */
#pragma once
#include <cstddef>
#include <cstdint>

// The per-frame record handed to the particle shaders as 64 bytes (std140 uniform block).
struct ParticleUniforms {
    float viewportSize[2] = {0.f, 0.f};
    float deltaTime = 0.f;
    float time = 0.f;
    float intensity = 0.f;
    float windX = 0.f;
    float gravity = 0.f;
    float sizeScale = 1.f;
    // The simulation and shaders test only for 1 (snow), so any other value gives rain.
    uint32_t kind = 0; // 0 rain, 1 snow
    uint32_t particleCount = 0;
    float cursorPos[2] = {0.f, 0.f};
    float cursorRadius = 0.f;
    float cursorStrength = 0.f;
    uint32_t cursorEnabled = 0;
    // Brings the 60 bytes of fields up to 64, a whole number of 16-byte std140 rows.
    uint32_t padding = 0;

    bool operator==(const ParticleUniforms&) const = default;
};

static_assert(sizeof(ParticleUniforms) == 64, "ParticleUniforms is 64 bytes");
static_assert(offsetof(ParticleUniforms, viewportSize) == 0);
static_assert(offsetof(ParticleUniforms, deltaTime) == 8);
static_assert(offsetof(ParticleUniforms, time) == 12);
static_assert(offsetof(ParticleUniforms, intensity) == 16);
static_assert(offsetof(ParticleUniforms, windX) == 20);
static_assert(offsetof(ParticleUniforms, gravity) == 24);
static_assert(offsetof(ParticleUniforms, sizeScale) == 28);
static_assert(offsetof(ParticleUniforms, kind) == 32);
static_assert(offsetof(ParticleUniforms, particleCount) == 36);
static_assert(offsetof(ParticleUniforms, cursorPos) == 40);
static_assert(offsetof(ParticleUniforms, cursorRadius) == 48);
static_assert(offsetof(ParticleUniforms, cursorStrength) == 52);
static_assert(offsetof(ParticleUniforms, cursorEnabled) == 56);
