/*
 * Checks the CPU side of the particle simulation: how intensity becomes a particle count, how
 * clock readings become clamped steps, how work is split into threadgroups, how the buffer is
 * seeded, and how simulate moves one particle or the first particleCount of a buffer. simulate
 * reads the viewport, step, time, kind, wind, gravity and pointer from ParticleUniforms and
 * changes only position, leaving size and seed as they were. The helpers build uniforms with
 * intensity, gravity and size scale of 1 and a particle from position, size and seed; fields they
 * don't set keep the types' defaults.
 */
#include "Media/VideoProcessing/MetalEffects/ParticleSimulation.h"

#include <QRandomGenerator>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {
using namespace ParticleSimulation;

// The count defaults to maxParticles, so every particle passed in is moved unless a test narrows
// it.
ParticleUniforms uniforms(float w, float h, uint32_t kind, float dt, uint32_t count = maxParticles)
{
    ParticleUniforms u;
    u.viewportSize[0] = w;
    u.viewportSize[1] = h;
    u.deltaTime = dt;
    u.intensity = 1.f;
    u.gravity = 1.f;
    u.sizeScale = 1.f;
    u.kind = kind;
    u.particleCount = count;
    return u;
}

Particle particle(float x, float y, float size, float seed)
{
    Particle p;
    p.position[0] = x;
    p.position[1] = y;
    p.size = size;
    p.seed = seed;
    return p;
}

TEST(ParticleCount, FollowsTheIntensity)
{
    const struct {
        double intensity;
        uint32_t count;
    } cases[] = {
        {0.5, 2000}, {0.33, 1320}, {1.0, 4000}, {1.7, 4000}, {-0.2, 0}, {0.0, 0},
        {0.0001, 0}, {0.0002, 1}, {0.000125, 1}, // 0.5 rounds away from zero
        {std::numeric_limits<double>::quiet_NaN(), 4000},
    };
    // The count is intensity × 4000 rounded to nearest: 0.0001 gives 0.4 → 0 and 0.000125 gives
    // exactly 0.5 → 1; below zero gives 0, above one is clamped to 4000, and NaN gives the full
    // 4000.
    for (const auto& c : cases)
        EXPECT_EQ(particleCount(c.intensity), c.count) << "intensity " << c.intensity;
    // clampedIntensity keeps intensity in [0, 1], the range the count is taken from.
    EXPECT_FLOAT_EQ(clampedIntensity(1.7), 1.f);
    EXPECT_FLOAT_EQ(clampedIntensity(-0.2), 0.f);
}

TEST(ParticleTiming, StepsAreClampedAndTheFirstIsASixtieth)
{
    // A previous reading of 0 means none yet, so the step is a sixtieth whatever the current
    // reading.
    EXPECT_FLOAT_EQ(frameStep(0.0, 123.0), 1.f / 60.f);
    EXPECT_FLOAT_EQ(frameStep(10.0, 12.0), 0.05f);   // a 2 s stall
    // A negative gap gives a zero step, so no particle is moved back.
    EXPECT_FLOAT_EQ(frameStep(10.0, 9.5), 0.f);      // the clock went back
    EXPECT_NEAR(frameStep(10.0, 10.02), 0.02f, 1e-6);
}

TEST(ParticleDispatch, PointerRadiusAndThreadgroups)
{
    EXPECT_FLOAT_EQ(cursorRadius(500.f), 140.f);
    EXPECT_FLOAT_EQ(cursorRadius(2000.f), 280.f);
    // The width is the value given, capped at 256; the count is a ceiling: 4000 / 256 = 15.6 → 16,
    // one particle needs one group, zero needs none.
    EXPECT_EQ(threadgroupWidth(1024), 256u);
    EXPECT_EQ(threadgroupWidth(64), 64u);
    EXPECT_EQ(threadgroupCount(4000, 256), 16u);
    EXPECT_EQ(threadgroupCount(1, 256), 1u);
    EXPECT_EQ(threadgroupCount(0, 256), 0u);
}

TEST(ParticleSeeding, FillsTheWholeBufferWithinTheDrawable)
{
    // A fixed seed of 7 makes the run repeatable.
    QRandomGenerator random(7);
    const auto particles = seedParticles(1920.f, 1080.f, random);
    ASSERT_EQ(particles.size(), size_t(maxParticles));
    float minX = 1e9f, maxX = -1e9f;
    for (const Particle& p : particles) {
        ASSERT_GE(p.position[0], 0.f);
        ASSERT_LE(p.position[0], 1920.f);
        ASSERT_GE(p.position[1], 0.f);
        ASSERT_LE(p.position[1], 1080.f);
        // Sizes lie in [0.6, 1.6] and seeds in [0, 1).
        ASSERT_GE(p.size, 0.6f);
        ASSERT_LE(p.size, 1.6f);
        ASSERT_GE(p.seed, 0.f);
        ASSERT_LT(p.seed, 1.f);
        minX = std::min(minX, p.position[0]);
        maxX = std::max(maxX, p.position[0]);
    }
    EXPECT_LT(minX, 50.f); // spread over the whole width, not bunched
    EXPECT_GT(maxX, 1870.f);
}

TEST(ParticleMotion, PositionsAfterFixedSteps)
{
    // Ten steps of 0.02 s from a known start, far from every edge.
    const struct {
        const char* name;
        uint32_t kind;
        float windX, gravity, size, seed;
        float x, y; // expected, from (500, 300)
    } cases[] = {
        {"rain falls with gravity", 0, 0.f, 1.f, 1.f, 0.5f, 500.f, 300.f + 1200.f * 0.2f},
        {"rain drifts with the wind", 0, 1.f, 1.f, 1.f, 0.5f, 500.f + 160.f * 0.2f, 300.f + 1200.f * 0.2f},
        {"small drops are slower", 0, 0.f, 1.f, 0.6f, 0.f, 500.f, 300.f + 900.f * 0.9f * 0.2f},
        {"rain rises under negative gravity", 0, 0.f, -0.5f, 1.f, 0.f, 500.f, 300.f - 450.f * 0.2f},
        {"no gravity, no motion", 0, 0.f, 0.f, 1.f, 0.3f, 500.f, 300.f},
    };
    // Ten steps of 0.02 s make 0.2 s, so each offset is speed × 0.2: rain at gravity 1, size 1,
    // seed 0.5 falls 1200 px/s → 240 px; wind 1 adds 160 px/s sideways → 32 px; negative gravity
    // turns the fall upward.
    for (const auto& c : cases) {
        Particle p = particle(500.f, 300.f, c.size, c.seed);
        ParticleUniforms u = uniforms(1920.f, 1080.f, c.kind, 0.02f);
        u.windX = c.windX;
        u.gravity = c.gravity;
        for (int i = 0; i < 10; ++i) {
            simulate(p, 0, u);
            // Time advances after each step, so each step sees its own starting time.
            u.time += u.deltaTime;
        }
        EXPECT_NEAR(p.position[0], c.x, 1e-3) << c.name;
        EXPECT_NEAR(p.position[1], c.y, 1e-3) << c.name;
        EXPECT_EQ(p.size, c.size) << c.name;
        EXPECT_EQ(p.seed, c.seed) << c.name;
    }

    // Snow sways sideways with time and falls slowly.
    Particle flake = particle(500.f, 300.f, 1.f, 0.f);
    ParticleUniforms u = uniforms(1920.f, 1080.f, 1, 0.02f);
    double x = 500.0;
    for (int i = 0; i < 10; ++i) {
        // Mirrors the expected sway: sin(time × 1.3) × 20 px/s at the step's starting time, times
        // the 0.02 s step.
        x += std::sin(double(u.time) * 1.3) * 20.0 * 0.02;
        simulate(flake, 0, u);
        u.time += u.deltaTime;
    }
    EXPECT_NEAR(flake.position[0], x, 1e-3);
    // Snow at size 1, seed 0 falls 60 px/s, so 12 px in 0.2 s.
    EXPECT_NEAR(flake.position[1], 300.f + 60.f * 0.2f, 1e-3);
}

TEST(ParticleMotion, OnlyTheFirstCountParticlesMove)
{
    std::vector<Particle> particles(4, particle(10.f, 10.f, 1.f, 0.5f));
    ParticleUniforms u = uniforms(100.f, 100.f, 0, 0.01f, 2);
    // particleCount 2 limits simulate to the first two of the four particles.
    simulate(particles, u);
    EXPECT_NE(particles[0], particle(10.f, 10.f, 1.f, 0.5f));
    EXPECT_NE(particles[1], particle(10.f, 10.f, 1.f, 0.5f));
    EXPECT_EQ(particles[2], particle(10.f, 10.f, 1.f, 0.5f));
    EXPECT_EQ(particles[3], particle(10.f, 10.f, 1.f, 0.5f));
}

TEST(ParticleMotion, LeavingTheDrawableBringsParticlesBackAtTheOtherSide)
{
    const float w = 800.f, h = 600.f;
    ParticleUniforms u = uniforms(w, h, 0, 0.01f);
    // A nonzero time, since the respawn place depends on it.
    u.time = 3.25f;

    // Out at the bottom: back above the top at a new place across the width; the place depends on
    // the particle and the time, so the same frame gives the same place.
    Particle a = particle(100.f, h + 39.f, 1.f, 0.25f);
    Particle b = a;
    // Both copies get the same index 5, time and seed, and must land in the same place, so the
    // respawn is repeatable.
    simulate(a, 5, u);
    simulate(b, 5, u);
    EXPECT_EQ(a, b);
    // From h + 39 one step takes the drop past the margin below the bottom; it reappears within 40
    // px above the top.
    EXPECT_LT(a.position[1], 0.f);
    EXPECT_GT(a.position[1], -40.f);
    EXPECT_GE(a.position[0], 0.f);
    EXPECT_LT(a.position[0], w);
    // Only the seed differs, and so does the new x.
    Particle other = particle(100.f, h + 39.f, 1.f, 0.75f);
    simulate(other, 5, u);
    EXPECT_NE(other.position[0], a.position[0]);

    // Sideways: wraps round and keeps its height.
    ParticleUniforms windy = u;
    windy.gravity = 0.f;
    windy.windX = 10.f;
    Particle right = particle(w + 39.f, 300.f, 1.f, 0.5f);
    simulate(right, 0, windy);
    // Wind 10 moves it 16 px in 0.01 s; crossing the right edge subtracts w + 80, a 40 px margin
    // on each side, and the height is kept.
    EXPECT_NEAR(right.position[0], w + 39.f + 16.f - (w + 80.f), 1e-3);
    EXPECT_FLOAT_EQ(right.position[1], 300.f);
    windy.windX = -10.f;
    Particle left = particle(-39.f, 300.f, 1.f, 0.5f);
    simulate(left, 0, windy);
    EXPECT_NEAR(left.position[0], -39.f - 16.f + (w + 80.f), 1e-3);

    // Rising past the top comes back below the bottom.
    ParticleUniforms rising = u;
    rising.gravity = -1.f;
    Particle up = particle(100.f, -39.f, 1.f, 0.f);
    simulate(up, 0, rising);
    // Rising past the top margin, it comes back below the bottom.
    EXPECT_GT(up.position[1], h);

    // Snow keeps a smaller margin than rain streaks.
    ParticleUniforms snow = uniforms(w, h, 1, 0.01f);
    Particle flake = particle(100.f, h + 8.f, 1.f, 0.f);
    // Snow falls only 0.6 px here, to h + 8.6, and still wraps, so its margin is smaller than
    // that.
    simulate(flake, 0, snow);
    EXPECT_LT(flake.position[1], 0.f);
}

TEST(ParticleMotion, ThePointerPushesNearbyParticlesAway)
{
    // Gravity 0 so only the pointer moves particles.
    ParticleUniforms u = uniforms(1000.f, 500.f, 0, 0.01f);
    u.gravity = 0.f;
    u.cursorPos[0] = 500.f;
    u.cursorPos[1] = 250.f;
    u.cursorRadius = 140.f;
    u.cursorStrength = 980.f;
    u.cursorEnabled = 1;

    // 50 px to the right of the pointer: pushed further right by (1 - 50/140) x 980 x 0.01.
    Particle near = particle(550.f, 250.f, 1.f, 0.5f);
    simulate(near, 0, u);
    // (1 − 50/140) × 980 × 0.01 ≈ 6.3 px: the push fades from full at the pointer to none at the
    // radius and is scaled by the step.
    EXPECT_NEAR(near.position[0], 550.f + (1.f - 50.f / 140.f) * 9.8f, 1e-3);
    EXPECT_FLOAT_EQ(near.position[1], 250.f);

    // Diagonal: pushed along the line from the pointer.
    Particle diag = particle(530.f, 290.f, 1.f, 0.5f); // 30, 40: distance 50
    simulate(diag, 0, u);
    const float push = (1.f - 50.f / 140.f) * 9.8f;
    // The offset (30, 40) gives the unit direction (0.6, 0.8), times the same push.
    EXPECT_NEAR(diag.position[0], 530.f + push * 0.6f, 1e-3);
    EXPECT_NEAR(diag.position[1], 290.f + push * 0.8f, 1e-3);

    // Outside the radius, at the pointer itself, or with the pointer disabled: no push.
    Particle far = particle(700.f, 250.f, 1.f, 0.5f);
    // 200 px away, beyond the 140 px radius.
    simulate(far, 0, u);
    EXPECT_FLOAT_EQ(far.position[0], 700.f);
    Particle centre = particle(500.f, 250.f, 1.f, 0.5f);
    // At zero distance there is no direction to push along, and the particle stays put.
    simulate(centre, 0, u);
    EXPECT_FLOAT_EQ(centre.position[0], 500.f);
    u.cursorEnabled = 0;
    Particle off = particle(550.f, 250.f, 1.f, 0.5f);
    simulate(off, 0, u);
    EXPECT_FLOAT_EQ(off.position[0], 550.f);
}
}
