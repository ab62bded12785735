/*
 * Checks how MetalEffectRenderer turns its optional particle config and optional pointer position
 * into the ParticleUniforms handed to the particle pass, and how EffectMetalView maps a point in
 * the view to drawable pixels. makeUniforms takes a viewport size and a clock reading in seconds,
 * and each call advances the renderer's elapsed time, so successive calls on one renderer form a
 * timeline. The rain helper gives a rain config with fixed wind, gravity and size, varied only in
 * intensity and in whether it reacts to the pointer.
 */
#include "Media/VideoProcessing/MetalEffects/EffectMetalView.h"
#include "Media/VideoProcessing/MetalEffects/MetalEffectRenderer.h"

#include <gtest/gtest.h>

namespace {
ParticleConfig rain(double intensity = 1.0, bool cursorInteractive = true)
{
    ParticleConfig c;
    c.kind = EffectKind::rain;
    c.intensity = intensity;
    c.windX = 0.5;
    c.gravity = 1.5;
    c.sizeScale = 2.0;
    c.cursorInteractive = cursorInteractive;
    return c;
}

TEST(ParticleRendererUniforms, ComeFromTheConfigAndThePointer)
{
    MetalEffectRenderer renderer;
    renderer.config = rain(0.33);
    renderer.cursorPositionPixels = QPointF(100, 50);
    const ParticleUniforms u = renderer.makeUniforms(QSizeF(1000, 2000), 10.0);
    EXPECT_EQ(u.viewportSize[0], 1000.f);
    EXPECT_EQ(u.viewportSize[1], 2000.f);
    EXPECT_FLOAT_EQ(u.intensity, 0.33f);
    // Intensity 0.33 gives 1320 particles, the same count particleCount gives for that intensity.
    EXPECT_EQ(u.particleCount, 1320u);
    EXPECT_FLOAT_EQ(u.windX, 0.5f);
    EXPECT_FLOAT_EQ(u.gravity, 1.5f);
    EXPECT_FLOAT_EQ(u.sizeScale, 2.f);
    EXPECT_EQ(u.kind, 0u);
    EXPECT_EQ(u.cursorEnabled, 1u);
    EXPECT_FLOAT_EQ(u.cursorPos[0], 100.f);
    EXPECT_FLOAT_EQ(u.cursorPos[1], 50.f);
    EXPECT_FLOAT_EQ(u.cursorRadius, 280.f);
    EXPECT_FLOAT_EQ(u.cursorStrength, 1960.f);

    ParticleConfig snow = rain(1.7, false);
    snow.kind = EffectKind::snow;
    renderer.config = snow;
    // Intensity 1.7 is clamped to 1, so the count is the full 4000; snow's kind is 1 where rain's
    // is 0.
    const ParticleUniforms s = renderer.makeUniforms(QSizeF(1000, 500), 10.02);
    EXPECT_EQ(s.kind, 1u);
    EXPECT_EQ(s.particleCount, 4000u);
    EXPECT_FLOAT_EQ(s.intensity, 1.f);
    // A pointer that the config ignores is still passed, but disabled.
    EXPECT_EQ(s.cursorEnabled, 0u);
    EXPECT_FLOAT_EQ(s.cursorPos[0], 100.f);
    EXPECT_EQ(s.cursorRadius, 0.f);
    EXPECT_EQ(s.cursorStrength, 0.f);

    // No pointer: disabled even when the config reacts to it.
    renderer.config = rain(1.0, true);
    renderer.cursorPositionPixels.reset();
    const ParticleUniforms n = renderer.makeUniforms(QSizeF(1000, 500), 10.04);
    EXPECT_EQ(n.cursorEnabled, 0u);
    // The position is zeroed, not kept from the earlier call.
    EXPECT_EQ(n.cursorPos[0], 0.f);
    EXPECT_EQ(n.cursorRadius, 0.f);
}

TEST(ParticleRendererUniforms, WithoutConfigNothingRuns)
{
    MetalEffectRenderer renderer;
    renderer.cursorPositionPixels = QPointF(1, 1);
    // With no config the count and intensity are zero and the size scale falls back to 1; a set
    // pointer is still ignored, so nothing is drawn or pushed.
    const ParticleUniforms u = renderer.makeUniforms(QSizeF(640, 480), 5.0);
    EXPECT_EQ(u.particleCount, 0u);
    EXPECT_EQ(u.intensity, 0.f);
    EXPECT_EQ(u.sizeScale, 1.f);
    EXPECT_EQ(u.cursorEnabled, 0u);
    EXPECT_EQ(u.cursorPos[0], 0.f);
}

TEST(ParticleRendererUniforms, TimeIsTheSumOfClampedSteps)
{
    MetalEffectRenderer renderer;
    renderer.config = rain();
    // The first call has no earlier reading, so its step is a fixed sixtieth of a second rather
    // than the 50 s on the clock.
    const ParticleUniforms first = renderer.makeUniforms(QSizeF(100, 100), 50.0);
    EXPECT_FLOAT_EQ(first.deltaTime, 1.f / 60.f);
    EXPECT_FLOAT_EQ(first.time, 1.f / 60.f);
    const ParticleUniforms second = renderer.makeUniforms(QSizeF(100, 100), 50.02);
    EXPECT_NEAR(second.deltaTime, 0.02f, 1e-5);
    // A 2 s gap is clamped to 0.05 s, and time is the running sum of steps: 1/60 + 0.02 + 0.05.
    const ParticleUniforms stalled = renderer.makeUniforms(QSizeF(100, 100), 52.02); // 2 s later
    EXPECT_FLOAT_EQ(stalled.deltaTime, 0.05f);
    EXPECT_NEAR(stalled.time, 1.f / 60.f + 0.02f + 0.05f, 1e-5);
    // elapsedTime reports the same running sum the last uniforms carried.
    EXPECT_FLOAT_EQ(renderer.elapsedTime(), stalled.time);
}

TEST(ParticleViewPointer, MapsViewPointsToDrawablePixels)
{
    // The drawable is twice the view in each direction, so points scale by 2.
    const QSizeF bounds(1000, 500), retina(2000, 1000);
    const struct {
        QPointF local;
        std::optional<QPointF> expected;
    } cases[] = {
        // (250, 100) from the bottom-left is (250, 400) from the top-left.
        {{250, 400}, QPointF(500, 800)},
        {{0, 0}, QPointF(0, 0)},
        {{999.5, 499.5}, QPointF(1999, 999)},
        {{1000, 10}, std::nullopt},
        {{10, 500}, std::nullopt},
        {{-1, 10}, std::nullopt},
    };
    // Valid points lie in the half-open range [0, 1000) × [0, 500): (999.5, 499.5) maps to (1999,
    // 999), while x = 1000, y = 500 or any negative coordinate gives no point.
    for (const auto& c : cases)
        EXPECT_EQ(EffectMetalView::drawablePoint(c.local, bounds, retina), c.expected) << c.local.x() << "," << c.local.y();
    // Zero-width bounds give no point at all.
    EXPECT_EQ(EffectMetalView::drawablePoint({1, 1}, QSizeF(0, 10), retina), std::nullopt);
}
}
