#pragma once
#include "Models/JsonCoding.h"

#include <QList>
#include <QMap>
#include <QUuid>

// A closed interval of doubles, lower bound first.
struct ClosedRange {
    double lower = 0;
    double upper = 0;
    bool operator==(const ClosedRange&) const = default;
    bool contains(double v) const { return v >= lower && v <= upper; }
};

// One effect of a layer's effect stack. Parameters are named numbers and are not checked against
// the type: unknown names and values outside a range are kept as given.
struct LayerEffect {
    // Raw values are display names ("Gaussian Blur", "Invert", "Sepia").
    enum class EffectType {
        blur, gaussianBlur, motionBlur, zoomBlur, sharpen, colorAdjust, hueRotate, vibrance, exposure,
        contrast, brightness, saturation, glow, bloom, vignette, noise, pixelate, crystallize, edges,
        colorInvert, sepiaTone, chromaticAberration,
    };

    QUuid id;
    EffectType type = EffectType::blur;
    bool isEnabled = true;
    QMap<QString, double> parameters;

    bool operator==(const LayerEffect&) const = default;

    // A new effect as the effects sheet adds it: fresh id, enabled, the type's default parameters.
    static LayerEffect make(EffectType type);

    static LayerEffect fromJson(const QJsonValue& json, const JsonCoding::Path& path);
    QJsonValue toJson(const JsonCoding::Path& path) const;
};

QString rawValue(LayerEffect::EffectType type);
template <> std::optional<LayerEffect::EffectType> JsonCoding::fromRawValue<LayerEffect::EffectType>(QStringView raw);

namespace EffectTypes {
// The 22 types in the order the effects sheet lists them.
const QList<LayerEffect::EffectType>& allCases();
}

// The filter that draws the type; none for chromaticAberration, which the compositor draws itself.
std::optional<QString> ciFilterName(LayerEffect::EffectType type);
// Fresh maps on every call, owned by the caller. Every default has a range and no range exists
// without a default; colorInvert has neither.
QMap<QString, double> defaultParameters(LayerEffect::EffectType type);
QMap<QString, ClosedRange> parameterRanges(LayerEffect::EffectType type);
