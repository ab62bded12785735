/*
 * Applies a layer's enabled effects one after another by mapping each effect type to a named image
 * filter and its inputs. It builds chromatic aberration from per-channel colour matrices and
 * additive compositing, scales alpha for opacity, and blends two images through a uniform grey
 * mask for a crossfade. It also evaluates keyframe tracks to place a layer on the canvas. A filter
 * that cannot be created, or that yields a null image, hands back its input or the stated
 * fallback, so a chain of effects degrades one step at a time. The keyframe functions are static
 * and share no state with the image ones.
 */
#include "LayerCompositor.h"

#include "Platform/Image/ImageFilter.h"

#include <cmath>

namespace {
// Turns the degree values kept in effect parameters and keyframes into the radians the filters and
// Affine::rotated take.
constexpr double kDegrees = M_PI / 180.0;

// The effect's named parameter, or `fallback` when its parameters lack that name.
double param(const LayerEffect& e, const char* name, double fallback)
{
    return e.parameters.value(QString::fromLatin1(name), fallback);
}

// The middle of the image's extent, used as the filter centre; an infinite extent has no middle,
// so the origin is used instead.
QPointF centerOf(const Image& image)
{
    const Rect e = image.extent();
    if (e.infinite)
        return {0, 0};
    return {e.midX(), e.midY()};
}
}

Image LayerCompositor::applyEffects(const QList<LayerEffect>& effects, const Image& image) const
{
    if (effects.isEmpty())
        return image;
    // Each enabled effect takes the previous one's output, so list order is application order;
    // disabled effects are skipped without touching the image.
    Image result = image;
    for (const LayerEffect& effect : effects)
        if (effect.isEnabled)
            result = applyEffect(effect, result);
    return result;
}

Image LayerCompositor::applyEffect(const LayerEffect& effect, const Image& image) const
{
    using T = LayerEffect::EffectType;
    // Chromatic aberration has no single filter, so it is built by hand before any filter lookup,
    // with a default offset of 5 pixels.
    if (effect.type == T::chromaticAberration)
        return applyChromaticAberration(image, param(effect, "offset", 5));
    // A type with no filter name, or a name the platform cannot create, leaves the image
    // unchanged.
    const std::optional<QString> name = ciFilterName(effect.type);
    std::optional<ImageFilter> filter = name ? ImageFilter::named(*name) : std::nullopt;
    if (!filter)
        return image;
    // Noise is the one type given no input image, so its output is what the filter makes on its
    // own.
    if (effect.type != T::noise)
        filter->setImage(QStringLiteral("inputImage"), image);
    const auto set = [&](const char* key, double value) { filter->setNumber(QString::fromLatin1(key), value); };
    const auto setCenter = [&] {
        const QPointF c = centerOf(image);
        filter->setPoint(QStringLiteral("inputCenter"), c.x(), c.y());
    };
    // Each case sets the filter's inputs from the effect's parameters, with a default for any
    // missing one; angles are stored in degrees, so a motion-blur angle of 90 is passed as about
    // 1.5708.
    switch (effect.type) {
    case T::blur:
    case T::gaussianBlur: set("inputRadius", param(effect, "radius", 10)); break;
    case T::motionBlur:
        set("inputRadius", param(effect, "radius", 20));
        set("inputAngle", param(effect, "angle", 0) * kDegrees);
        break;
    case T::zoomBlur:
        set("inputAmount", param(effect, "amount", 20));
        setCenter();
        break;
    case T::sharpen: set("inputSharpness", param(effect, "sharpness", 0.4)); break;
    case T::colorAdjust:
        set("inputSaturation", param(effect, "saturation", 1));
        set("inputBrightness", param(effect, "brightness", 0));
        set("inputContrast", param(effect, "contrast", 1));
        break;
    case T::hueRotate: set("inputAngle", param(effect, "angle", 0) * kDegrees); break;
    case T::vibrance: set("inputAmount", param(effect, "amount", 0)); break;
    case T::exposure: set("inputEV", param(effect, "ev", 0)); break;
    case T::contrast: set("inputContrast", param(effect, "contrast", 1)); break;
    case T::brightness: set("inputBrightness", param(effect, "brightness", 0)); break;
    case T::saturation: set("inputSaturation", param(effect, "saturation", 1)); break;
    // Glow and bloom take the same two inputs with the same defaults.
    case T::glow:
    case T::bloom:
        set("inputRadius", param(effect, "radius", 10));
        set("inputIntensity", param(effect, "intensity", 0.5));
        break;
    case T::vignette:
        set("inputRadius", param(effect, "radius", 1));
        set("inputIntensity", param(effect, "intensity", 0.5));
        break;
    // Noise, colour invert and chromatic aberration (already returned above) set no numbers.
    case T::noise: break;
    case T::pixelate:
        set("inputScale", param(effect, "scale", 8));
        setCenter();
        break;
    case T::crystallize:
        set("inputRadius", param(effect, "radius", 20));
        setCenter();
        break;
    case T::edges: set("inputIntensity", param(effect, "intensity", 1)); break;
    case T::colorInvert: break;
    case T::sepiaTone: set("inputIntensity", param(effect, "intensity", 1)); break;
    case T::chromaticAberration: break;
    }
    // A null output means the filter could not render with these inputs, so the unfiltered image
    // comes back.
    const Image out = filter->outputImage();
    return out.isNull() ? image : out;
}

// Three colour-matrix passes each keep one channel plus alpha; red shifted right and blue shifted
// left are then added onto green. If any step fails, the untouched image is returned.
Image LayerCompositor::applyChromaticAberration(const Image& image, double offset) const
{
    const auto channel = [&](std::array<double, 4> r, std::array<double, 4> g, std::array<double, 4> b) {
        auto f = ImageFilter::named(QStringLiteral("CIColorMatrix"));
        if (!f)
            return Image();
        f->setImage(QStringLiteral("inputImage"), image);
        f->setVector(QStringLiteral("inputRVector"), r);
        f->setVector(QStringLiteral("inputGVector"), g);
        f->setVector(QStringLiteral("inputBVector"), b);
        f->setVector(QStringLiteral("inputAVector"), {0, 0, 0, 1});
        return f->outputImage();
    };
    const Image red = channel({1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0});
    const Image green = channel({0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0});
    const Image blue = channel({0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0});
    if (red.isNull() || green.isNull() || blue.isNull())
        return image;
    const auto add = [](const Image& input, const Image& background) {
        auto f = ImageFilter::named(QStringLiteral("CIAdditionCompositing"));
        if (!f)
            return Image();
        f->setImage(QStringLiteral("inputImage"), input);
        f->setImage(QStringLiteral("inputBackgroundImage"), background);
        return f->outputImage();
    };
    // Red moves +offset and blue −offset along x, so with offset 5 a red edge lands 10 pixels
    // right of its blue counterpart, with green between them.
    const Image redGreen = add(red.transformed(Affine::translation(offset, 0)), green);
    if (redGreen.isNull())
        return image;
    const Image all = add(redGreen, blue.transformed(Affine::translation(-offset, 0)));
    return all.isNull() ? image : all;
}

// Only the alpha vector is set; the matrix's other vectors keep the filter's defaults.
Image LayerCompositor::applyOpacity(double opacity, const Image& image) const
{
    auto f = ImageFilter::named(QStringLiteral("CIColorMatrix"));
    if (!f)
        return image;
    f->setImage(QStringLiteral("inputImage"), image);
    f->setVector(QStringLiteral("inputAVector"), {0, 0, 0, opacity});
    const Image out = f->outputImage();
    return out.isNull() ? image : out;
}

Image LayerCompositor::crossfade(const Image& from, const Image& to, double progress) const
{
    // Both images are cropped to the union of their extents, so the blend covers either one
    // wherever it lies.
    const Rect rect = from.extent().united(to.extent());
    const Image a = from.cropped(rect), b = to.cropped(rect);
    // NaN progress counts as 0, and anything outside 0...1 is clamped, so 1.7 shows `to` alone.
    const double p = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    const float v = float(p);
    // A uniform grey mask of value p weights `to` (the input) by p and `from` (the background) by
    // 1 − p; at p = 0.25 each pixel is one quarter `to`.
    const Image mask = Image::solid(Color{v, v, v, 1}).cropped(rect);
    auto f = ImageFilter::named(QStringLiteral("CIBlendWithMask"));
    // Without the blend filter, the crossfade becomes a cut at the halfway point.
    if (!f)
        return p < 0.5 ? a : b;
    f->setImage(QStringLiteral("inputImage"), b);
    f->setImage(QStringLiteral("inputBackgroundImage"), a);
    f->setImage(QStringLiteral("inputMaskImage"), mask);
    const Image out = f->outputImage();
    return out.isNull() ? a : out;
}

double LayerCompositor::interpolateKeyframes(const QList<Keyframe>& keyframes, Keyframe::Property property, double t,
                                             double defaultValue)
{
    // Only this property's keyframes, as keyframeTrack gives them; before the first one its value
    // holds, and past the last one the last value holds.
    const QList<Keyframe> track = keyframeTrack(keyframes, property);
    if (track.isEmpty())
        return defaultValue;
    if (t <= track.first().time)
        return track.first().value;
    for (qsizetype i = 0; i + 1 < track.size(); ++i) {
        const Keyframe& a = track[i];
        const Keyframe& b = track[i + 1];
        if (a.time <= t && t <= b.time) {
            // The fraction through the segment; the 0.0001 floor avoids dividing by zero when two
            // keyframes share a time. With a at 1 s (value 0), b at 3 s (value 10) and t = 2 s, u
            // is 0.5, and an easing mapping 0.5 to 0.5 gives 5.
            const double u = (t - a.time) / std::max(b.time - a.time, 0.0001);
            // The later keyframe's easing shapes the step into it.
            return a.value + easingCurve(b.easing, u) * (b.value - a.value);
        }
    }
    return track.last().value;
}

LayerCompositor::Placement LayerCompositor::buildTransform(const QList<Keyframe>& keyframes, double t,
                                                           const QSizeF& canvasSize)
{
    using P = Keyframe::Property;
    const double W = canvasSize.width(), H = canvasSize.height();
    const double x = interpolateKeyframes(keyframes, P::positionX, t, W / 2);
    const double y = interpolateKeyframes(keyframes, P::positionY, t, H / 2);
    const double sx = interpolateKeyframes(keyframes, P::scaleX, t, 1);
    const double sy = interpolateKeyframes(keyframes, P::scaleY, t, 1);
    const double rotation = interpolateKeyframes(keyframes, P::rotation, t, 0);
    const double opacity = interpolateKeyframes(keyframes, P::opacity, t, 1);
    // Applied to a point from right to left: the canvas centre moves to the origin, then it is
    // scaled, rotated, and moved to (x, y). With no keyframes the two translations cancel and the
    // layer stays where it was.
    const Affine transform = Affine::translation(x, y).rotated(rotation * kDegrees).scaled(sx, sy).translated(-W / 2, -H / 2);
    return Placement{transform, opacity};
}
