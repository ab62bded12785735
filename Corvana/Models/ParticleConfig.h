#pragma once
#include "Models/JsonCoding.h"

// Rain or snow; raw values "rain" and "snow".
enum class EffectKind { rain, snow };

QString rawValue(EffectKind kind);
template <> std::optional<EffectKind> JsonCoding::fromRawValue<EffectKind>(QStringView raw);

// A particle layer's settings. Reading is lenient: every key may be absent or null and then takes
// the default below; a "preset" string, when present, decides the kind instead of "kind" (rain when
// it is "rain" in any letter case, snow otherwise). Writing always writes the six fields and never
// "preset". Values are not limited here; the renderers limit what they use.
struct ParticleConfig {
    EffectKind kind = EffectKind::snow;
    double intensity = 0.5;
    double windX = 0;
    double gravity = 1;
    double sizeScale = 1;
    bool cursorInteractive = true;

    bool operator==(const ParticleConfig&) const = default;

    static ParticleConfig fromJson(const QJsonValue& json, const JsonCoding::Path& path);
    QJsonValue toJson(const JsonCoding::Path& path) const;
};
