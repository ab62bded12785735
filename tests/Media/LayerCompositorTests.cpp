#include "Media/VideoProcessing/LayerCompositor.h"
#include "Platform/Image/ImageFilter.h"
#include "RenderTestProjects.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {
using P = Keyframe::Property;
using E = Keyframe::Easing;
using RenderTestProjects::key;

std::array<float, 4> pixelOf(const Image& img, int x, int y)
{
    const Raster r = img.render(IRect{x, y, 1, 1});
    return {r.pixel(0, 0)[0], r.pixel(0, 0)[1], r.pixel(0, 0)[2], r.pixel(0, 0)[3]};
}

TEST(LayerCompositor, InterpolatesKeyframesWithEasing)
{
    const QList<Keyframe> easeIn{key(P::opacity, 0, 0), key(P::opacity, 2, 100, E::easeIn)};
    const struct {
        QList<Keyframe> keys;
        double t;
        double expected;
    } cases[] = {
        {easeIn, 1, 25},
        {easeIn, 3, 100},
        {easeIn, -1, 0},
        {easeIn, 2, 100},
        {{key(P::opacity, 0, 0), key(P::opacity, 2, 100, E::easeOut)}, 1, 75},
        {{key(P::opacity, 0, 0), key(P::opacity, 2, 100, E::easeInOut)}, 0.5, 12.5},
        {{key(P::opacity, 0, 0), key(P::opacity, 2, 100, E::easeInOut)}, 1.5, 87.5},
        {{key(P::opacity, 0, 0), key(P::opacity, 2, 100, E::linear)}, 0.5, 25},
        // Out of order in the list, and a second property that must not take part.
        {{key(P::opacity, 2, 100), key(P::rotation, 1, 999), key(P::opacity, 0, 0)}, 1, 50},
        // Two keyframes 0.00005 s apart: the divisor is 0.0001.
        {{key(P::opacity, 1, 0), key(P::opacity, 1.00005, 10)}, 1.00005, 5},
        // Equal times keep list order: the later one ends the track.
        {{key(P::opacity, 0, 1), key(P::opacity, 1, 2), key(P::opacity, 1, 3)}, 5, 3},
        {{}, 1, 42},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(LayerCompositor::interpolateKeyframes(c.keys, P::opacity, c.t, 42), c.expected, 1e-9) << "t " << c.t;
}

TEST(LayerCompositor, BuildsTheLayerTransform)
{
    const QSizeF canvas(200, 100);
    const auto none = LayerCompositor::buildTransform({}, 3, canvas);
    EXPECT_TRUE(none.transform.isIdentity());
    EXPECT_EQ(none.opacity, 1);
    // Scale 2 about the canvas centre, quarter turn, centre moved to (150, 20).
    const auto p = LayerCompositor::buildTransform(
        {key(P::scaleX, 0, 2), key(P::scaleY, 0, 2), key(P::rotation, 0, 90), key(P::positionX, 0, 150),
         key(P::positionY, 0, 20), key(P::opacity, 0, 0.25)},
        0, canvas);
    double x, y;
    p.transform.map(100, 50, x, y);  // the canvas centre lands on the position
    EXPECT_NEAR(x, 150, 1e-9);
    EXPECT_NEAR(y, 20, 1e-9);
    p.transform.map(110, 50, x, y);  // 10 px right of centre: scaled to 20, turned to point up
    EXPECT_NEAR(x, 150, 1e-9);
    EXPECT_NEAR(y, 40, 1e-9);
    EXPECT_EQ(p.opacity, 0.25);
    // NaN values give a transform that draws nothing, not a crash.
    const auto bad = LayerCompositor::buildTransform({key(P::scaleX, 0, NAN)}, 0, canvas);
    const Image red = Image::solid(Color{1, 0, 0, 1}).cropped(Rect{0, 0, 10, 10});
    EXPECT_TRUE(red.transformed(bad.transform).extent().isEmpty());
}

TEST(LayerCompositor, EffectStackOrderDefaultsAndDegrees)
{
    const LayerCompositor c;
    const Image orange = Image::solid(Color{0.8f, 0.4f, 0.2f, 1}).cropped(Rect{0, 0, 32, 32});
    EXPECT_TRUE(c.applyEffects({}, orange).isSameAs(orange));
    LayerEffect off = LayerEffect::make(LayerEffect::EffectType::colorInvert);
    off.isEnabled = false;
    EXPECT_EQ(pixelOf(c.applyEffects({off}, orange), 5, 5), pixelOf(orange, 5, 5));

    // Effects apply in list order: invert then exposure differs from exposure then invert.
    LayerEffect invert = LayerEffect::make(LayerEffect::EffectType::colorInvert);
    LayerEffect exposure = LayerEffect::make(LayerEffect::EffectType::exposure);
    exposure.parameters[QStringLiteral("ev")] = 1;
    EXPECT_NEAR(pixelOf(c.applyEffects({invert, exposure}, orange), 5, 5)[0], 0.4f, 1e-4f);
    EXPECT_NEAR(pixelOf(c.applyEffects({exposure, invert}, orange), 5, 5)[0], 1 - 1.6f, 1e-4f);

    // Hue rotation takes degrees; 180 reaches the filter as π. Empty parameters take defaults.
    LayerEffect hue{QUuid::createUuid(), LayerEffect::EffectType::hueRotate, true, {{QStringLiteral("angle"), 180}}};
    EXPECT_EQ(pixelOf(c.applyEffect(hue, orange), 5, 5), pixelOf(ImageFilters::hueAdjust(orange, M_PI), 5, 5));
    LayerEffect sepia{QUuid::createUuid(), LayerEffect::EffectType::sepiaTone, true, {}};
    EXPECT_EQ(pixelOf(c.applyEffect(sepia, orange), 5, 5), pixelOf(ImageFilters::sepiaTone(orange, 1), 5, 5));
    // Values outside the slider range are passed on unchanged.
    LayerEffect strong{QUuid::createUuid(), LayerEffect::EffectType::exposure, true, {{QStringLiteral("ev"), 20}}};
    EXPECT_NEAR(pixelOf(c.applyEffect(strong, orange), 5, 5)[2], 0.2f * std::pow(2.0f, 20.0f), 1.0f);

    // Every type gives an image for any input, also with NaN parameters.
    for (LayerEffect::EffectType type : EffectTypes::allCases()) {
        LayerEffect e = LayerEffect::make(type);
        EXPECT_FALSE(c.applyEffect(e, orange).isNull()) << rawValue(type).toStdString();
        for (auto it = e.parameters.begin(); it != e.parameters.end(); ++it)
            it.value() = NAN;
        const Image out = c.applyEffect(e, orange);
        EXPECT_FALSE(out.isNull());
        (void)out.toQImage(Rect{0, 0, 32, 32});
    }
    // Noise replaces the layer with unbounded random noise.
    EXPECT_TRUE(c.applyEffect(LayerEffect::make(LayerEffect::EffectType::noise), orange).extent().infinite);
}

TEST(LayerCompositor, ChromaticAberrationOpacityAndCrossfade)
{
    const LayerCompositor c;
    // A white column at x = 20: red moves 5 right, blue 5 left, green stays.
    Raster r(IRect{0, 0, 40, 4}, true);
    for (int j = 0; j < 4; ++j)
        std::fill(r.pixel(20, j), r.pixel(20, j) + 4, 1.0f);
    const Image column = Image::fromRaster(std::move(r));
    const Image split = c.applyChromaticAberration(column, 5);
    EXPECT_NEAR(pixelOf(split, 25, 1)[0], 1, 1e-5);
    EXPECT_NEAR(pixelOf(split, 20, 1)[1], 1, 1e-5);
    EXPECT_NEAR(pixelOf(split, 15, 1)[2], 1, 1e-5);
    EXPECT_NEAR(pixelOf(split, 20, 1)[0], 0, 1e-5);
    // Offset 0 puts the channels back together (alpha is added three times).
    const auto same = pixelOf(c.applyChromaticAberration(column, 0), 20, 1);
    EXPECT_NEAR(same[0], 1, 1e-5);
    EXPECT_NEAR(same[3], 3, 1e-5);

    const Image orange = Image::solid(Color{0.8f, 0.4f, 0.2f, 1}).cropped(Rect{0, 0, 8, 8});
    const auto faded = pixelOf(c.applyOpacity(0.5, orange), 1, 1);
    EXPECT_NEAR(faded[0], 0.4f, 1e-6);
    EXPECT_NEAR(faded[3], 0.5f, 1e-6);

    const Image blue = Image::solid(Color{0, 0, 1, 1}).cropped(Rect{4, 0, 8, 8});
    const Image xf = c.crossfade(orange, blue, 0.25);
    EXPECT_EQ(xf.extent(), (Rect{0, 0, 12, 8}));
    const auto mid = pixelOf(xf, 5, 5);
    EXPECT_NEAR(mid[0], 0.6f, 1e-5);
    EXPECT_NEAR(mid[2], 0.15f + 0.25f, 1e-5);
    EXPECT_EQ(pixelOf(c.crossfade(orange, blue, -1), 5, 5), pixelOf(orange, 5, 5));
    EXPECT_EQ(pixelOf(c.crossfade(orange, blue, 2), 5, 5), pixelOf(blue, 5, 5));
}
}
