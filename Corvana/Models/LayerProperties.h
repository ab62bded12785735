#pragma once
#include "Models/LayerEffect.h"

// How a layer is combined with the composite beneath it. Raw values are display names
// ("Color Dodge"); the order is the inspector's order.
enum class BlendMode {
    normal, multiply, screen, overlay, darken, lighten, colorDodge, colorBurn, softLight, hardLight,
    difference, exclusion, hue, saturation, color, luminosity, add, subtract,
};

QString rawValue(BlendMode mode);
template <> std::optional<BlendMode> JsonCoding::fromRawValue<BlendMode>(QStringView raw);

namespace BlendModes {
const QList<BlendMode>& allCases();
}

// The compositing filter the renderer uses for the mode ("CISourceOverCompositing" for normal).
QString ciFilterName(BlendMode mode);

// The blend the editor's canvas shows for a mode: the same mode, except that add and subtract
// show as plusLighter and plusDarker.
enum class CanvasBlendMode {
    normal, multiply, screen, overlay, darken, lighten, colorDodge, colorBurn, softLight, hardLight,
    difference, exclusion, hue, saturation, color, luminosity, plusLighter, plusDarker,
};
CanvasBlendMode swiftUI(BlendMode mode);

// A layer's own seamless-loop setting.
struct PerfectLoopLayerSettings {
    bool enabled = false;
    double crossfadeDuration = 1.0;

    bool operator==(const PerfectLoopLayerSettings&) const = default;

    static PerfectLoopLayerSettings fromJson(const QJsonValue& json, const JsonCoding::Path& path);
    QJsonValue toJson(const JsonCoding::Path& path) const;
};

// A layer's compositing properties. Every key is required when reading; equality compares the
// effect stack element by element, in order.
struct LayerProperties {
    BlendMode blendMode = BlendMode::normal;
    QList<LayerEffect> effects;
    bool isVisible = true;
    bool isLocked = false;
    QString name = QStringLiteral("Layer");
    qint64 zIndex = 0;
    PerfectLoopLayerSettings perfectLoop;

    bool operator==(const LayerProperties&) const = default;

    static LayerProperties fromJson(const QJsonValue& json, const JsonCoding::Path& path);
    QJsonValue toJson(const JsonCoding::Path& path) const;
};
