#pragma once
#include "Image.h"

#include <QString>
#include <optional>

// How a layer (the source) combines with what lies beneath it (the backdrop). The separable and
// non-separable blend modes follow the W3C Compositing and Blending / PDF formulas, applied to
// premultiplied colour: co = cs (1 − ab) + cb (1 − as) + as ab B(Cb, Cs), ao = as + ab − as ab.
enum class CompositeOperation {
    SourceOver,
    Multiply,
    Screen,
    Overlay,
    Darken,
    Lighten,
    ColorDodge,
    ColorBurn,
    SoftLight,
    HardLight,
    Difference,
    Exclusion,
    Hue,
    Saturation,
    Color,
    Luminosity,
    Addition,  // cs + cb, as + ab
    Subtract,  // B = max(0, Cb − Cs)
};

namespace Compositing {
// The operation named by a compositing filter name ("CIMultiplyBlendMode", "CISourceOverCompositing",
// "CIAdditionCompositing", ...); none for any other name.
std::optional<CompositeOperation> operationForFilterName(const QString& name);
QString filterName(CompositeOperation op);
// `source` over `backdrop`; the result's extent is the union of both.
Image composite(CompositeOperation op, const Image& source, const Image& backdrop);
// One premultiplied pixel, for checking the formulas.
void blendPixel(CompositeOperation op, const float source[4], const float backdrop[4], float out[4]);
}
