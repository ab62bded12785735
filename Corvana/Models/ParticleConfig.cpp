/*
 * Codes a particle layer's settings, with a fixed array of the two kind names indexed by the
 * enumeration value.
 */
#include "ParticleConfig.h"

using namespace JsonCoding;

namespace {
const QString kindNames[] = {QStringLiteral("rain"), QStringLiteral("snow")};
}

QString rawValue(EffectKind kind) { return kindNames[int(kind)]; }

template <>
std::optional<EffectKind> JsonCoding::fromRawValue<EffectKind>(QStringView raw)
{
    return findRawValue<EffectKind>(kindNames, raw);
}

ParticleConfig ParticleConfig::fromJson(const QJsonValue& json, const Path& path)
{
    const ObjectReader r(json, path);
    ParticleConfig c;
    // A preset wins over kind: "Rain" or "RAIN" gives rain, and any other text such as "drizzle"
    // gives snow. kind is decoded only when there is no preset, and there an unknown name goes to
    // decodeEnum's failure instead of falling back to a default.
    if (auto preset = r.optionalString(QStringLiteral("preset"))) {
        c.kind = preset->toLower() == QLatin1String("rain") ? EffectKind::rain : EffectKind::snow;
    } else if (auto kind = r.optional(QStringLiteral("kind"))) {
        c.kind = decodeEnum<EffectKind>(*kind, path.key(QStringLiteral("kind")), "EffectKind");
    }
    // These fallbacks repeat the struct's defaults and must be changed together with them.
    c.intensity = r.optionalNumber(QStringLiteral("intensity")).value_or(0.5);
    c.windX = r.optionalNumber(QStringLiteral("windX")).value_or(0);
    c.gravity = r.optionalNumber(QStringLiteral("gravity")).value_or(1);
    c.sizeScale = r.optionalNumber(QStringLiteral("sizeScale")).value_or(1);
    c.cursorInteractive = r.optionalBoolean(QStringLiteral("cursorInteractive")).value_or(true);
    return c;
}

// Writes kind rather than preset, so a file that was read through a preset is written back with
// the kind it decided.
QJsonValue ParticleConfig::toJson(const Path& path) const
{
    return QJsonObject{
        {QStringLiteral("kind"), rawValue(kind)},
        {QStringLiteral("intensity"), number(intensity, path.key(QStringLiteral("intensity")))},
        {QStringLiteral("windX"), number(windX, path.key(QStringLiteral("windX")))},
        {QStringLiteral("gravity"), number(gravity, path.key(QStringLiteral("gravity")))},
        {QStringLiteral("sizeScale"), number(sizeScale, path.key(QStringLiteral("sizeScale")))},
        {QStringLiteral("cursorInteractive"), cursorInteractive},
    };
}
