#pragma once
#include "Models/Keyframe.h"
#include "Models/LayerEffect.h"
#include "Platform/Image/Geometry.h"
#include "Platform/Image/Image.h"
#include "Platform/Image/ImageContext.h"

#include <QList>
#include <QSizeF>

// The per-layer image toolkit of the renderers: a layer's effect stack, the chromatic aberration
// it draws itself, opacity, the perfect-loop crossfade, keyframe interpolation and the layer
// transform. Every renderer makes its own; none of it throws: on any failure the input image (or
// the stated fallback) comes back. Positions are canvas pixels with the origin at the lower left
// and y upwards.
class LayerCompositor {
public:
    struct Placement {
        Affine transform;
        double opacity = 1;
    };

    LayerCompositor() = default;

    // Renders finished frames into buffers and images.
    const ImageContext& context() const { return m_context; }

    // The enabled effects in list order; an empty list returns the very same image.
    Image applyEffects(const QList<LayerEffect>& effects, const Image& image) const;
    Image applyEffect(const LayerEffect& effect, const Image& image) const;
    // Red moved `offset` pixels right, blue moved left, green in place, added back together.
    Image applyChromaticAberration(const Image& image, double offset) const;
    // Multiplies alpha (and so the premultiplied colour) by the opacity.
    Image applyOpacity(double opacity, const Image& image) const;
    // Both cropped to the union of their extents; progress (limited to 0...1) 0 shows `from`.
    Image crossfade(const Image& from, const Image& to, double progress) const;

    // The value of one property's track at time t (see keyframeTrack and easingCurve).
    static double interpolateKeyframes(const QList<Keyframe>& keyframes, Keyframe::Property property, double t,
                                       double defaultValue);
    // Translate by (−W/2, −H/2), scale, rotate (degrees), translate to the keyframed position;
    // defaults: the canvas centre, scale 1, rotation 0, opacity 1.
    static Placement buildTransform(const QList<Keyframe>& keyframes, double t, const QSizeF& canvasSize);

private:
    ImageContext m_context;
};
