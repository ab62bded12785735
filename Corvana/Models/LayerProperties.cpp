/*
 * Maps each blend mode to its display name and its compositing filter through two arrays indexed
 * by the enumeration value, so both must keep the enumeration's order and its length of 18. The
 * same order also drives the case list and the canvas mapping. LayerProperties and its loop
 * settings read every key as required and write the same keys back, with the effects coded as a
 * list of LayerEffect objects under the "effects" path.
 */
#include "LayerProperties.h"

using namespace JsonCoding;

namespace {
// Entry i is the raw value of BlendMode(i): index 6 is "Color Dodge", for colorDodge.
const QString blendNames[] = {
    QStringLiteral("Normal"),      QStringLiteral("Multiply"),   QStringLiteral("Screen"),     QStringLiteral("Overlay"),
    QStringLiteral("Darken"),      QStringLiteral("Lighten"),    QStringLiteral("Color Dodge"), QStringLiteral("Color Burn"),
    QStringLiteral("Soft Light"),  QStringLiteral("Hard Light"), QStringLiteral("Difference"), QStringLiteral("Exclusion"),
    QStringLiteral("Hue"),         QStringLiteral("Saturation"), QStringLiteral("Color"),      QStringLiteral("Luminosity"),
    QStringLiteral("Add"),         QStringLiteral("Subtract"),
};
const char* const blendFilters[] = {
    "CISourceOverCompositing", "CIMultiplyBlendMode",  "CIScreenBlendMode",     "CIOverlayBlendMode",
    "CIDarkenBlendMode",       "CILightenBlendMode",   "CIColorDodgeBlendMode", "CIColorBurnBlendMode",
    "CISoftLightBlendMode",    "CIHardLightBlendMode", "CIDifferenceBlendMode", "CIExclusionBlendMode",
    "CIHueBlendMode",          "CISaturationBlendMode", "CIColorBlendMode",     "CILuminosityBlendMode",
    "CIAdditionCompositing",   "CISubtractBlendMode",
};
} // namespace

QString rawValue(BlendMode mode) { return blendNames[int(mode)]; }

template <>
std::optional<BlendMode> JsonCoding::fromRawValue<BlendMode>(QStringView raw)
{
    // Matches against the same name array, so a decoded name comes back as the mode at its index.
    return findRawValue<BlendMode>(blendNames, raw);
}

// Counts from 0 through subtract, so subtract must stay the last case for the list to be complete.
const QList<BlendMode>& BlendModes::allCases()
{
    static const QList<BlendMode> all = [] {
        QList<BlendMode> list;
        for (int i = 0; i <= int(BlendMode::subtract); ++i)
            list.append(BlendMode(i));
        return list;
    }();
    return all;
}

QString ciFilterName(BlendMode mode) { return QString::fromLatin1(blendFilters[int(mode)]); }

// Casts by value, so CanvasBlendMode must keep the same count and order: add (16) becomes
// plusLighter (16).
CanvasBlendMode swiftUI(BlendMode mode)
{
    // The two enumerations run in parallel; only add and subtract are named differently.
    return CanvasBlendMode(int(mode));
}

PerfectLoopLayerSettings PerfectLoopLayerSettings::fromJson(const QJsonValue& json, const Path& path)
{
    const ObjectReader r(json, path);
    PerfectLoopLayerSettings s;
    s.enabled = r.boolean(QStringLiteral("enabled"));
    s.crossfadeDuration = r.number(QStringLiteral("crossfadeDuration"));
    return s;
}

QJsonValue PerfectLoopLayerSettings::toJson(const Path& path) const
{
    return QJsonObject{
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("crossfadeDuration"), number(crossfadeDuration, path.key(QStringLiteral("crossfadeDuration")))},
    };
}

// The effects list and the perfectLoop object are each decoded with their own nested key path.
LayerProperties LayerProperties::fromJson(const QJsonValue& json, const Path& path)
{
    const ObjectReader r(json, path);
    LayerProperties p;
    p.blendMode = decodeEnum<BlendMode>(r.required(QStringLiteral("blendMode")), path.key(QStringLiteral("blendMode")), "BlendMode");
    p.effects = decodeList<LayerEffect>(r.array(QStringLiteral("effects")), path.key(QStringLiteral("effects")));
    p.isVisible = r.boolean(QStringLiteral("isVisible"));
    p.isLocked = r.boolean(QStringLiteral("isLocked"));
    p.name = r.string(QStringLiteral("name"));
    p.zIndex = r.integer(QStringLiteral("zIndex"));
    p.perfectLoop = PerfectLoopLayerSettings::fromJson(r.required(QStringLiteral("perfectLoop")), path.key(QStringLiteral("perfectLoop")));
    return p;
}

// Writes the blend mode by display name and the zIndex as a JSON number, the form fromJson reads
// back.
QJsonValue LayerProperties::toJson(const Path& path) const
{
    return QJsonObject{
        {QStringLiteral("blendMode"), rawValue(blendMode)},
        {QStringLiteral("effects"), encodeList(effects, path.key(QStringLiteral("effects")))},
        {QStringLiteral("isVisible"), isVisible},
        {QStringLiteral("isLocked"), isLocked},
        {QStringLiteral("name"), name},
        {QStringLiteral("zIndex"), zIndex},
        {QStringLiteral("perfectLoop"), perfectLoop.toJson(path.key(QStringLiteral("perfectLoop")))},
    };
}
