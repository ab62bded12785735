/*
 * Describes every effect type through one static table whose row i belongs to EffectType(i), so
 * the table must follow the enumeration's order. Raw names, filter names, the sheet's case list,
 * default parameters and parameter ranges are all read from that row. The JSON coding of a
 * LayerEffect writes its type by raw name. Parameters are written and read back as a
 * name-to-number object and are not checked against the table.
 */
#include "LayerEffect.h"

using namespace JsonCoding;
using Type = LayerEffect::EffectType;

namespace {
// One named parameter of an effect type: its value in a new effect and its closed range.
struct Parameter {
    const char* name;
    double defaultValue;
    ClosedRange range;
};

struct TypeInfo {
    QString rawValue;
    const char* filter;  // nullptr: no filter
    QList<Parameter> parameters;
};

// Built once on first use and shared by every caller. Its 22 rows match the enumeration's 22 cases
// one for one. Several types share a filter (Blur and Gaussian Blur, Glow and Bloom), but every
// raw name is different, so decoding stays unambiguous.
const QList<TypeInfo>& table()
{
    static const QList<TypeInfo> types = {
        {QStringLiteral("Blur"), "CIGaussianBlur", {{"radius", 10, {0, 100}}}},
        {QStringLiteral("Gaussian Blur"), "CIGaussianBlur", {{"radius", 10, {0, 100}}}},
        {QStringLiteral("Motion Blur"), "CIMotionBlur", {{"radius", 20, {0, 100}}, {"angle", 0, {0, 360}}}},
        {QStringLiteral("Zoom Blur"), "CIZoomBlur", {{"amount", 20, {0, 200}}}},
        {QStringLiteral("Sharpen"), "CISharpenLuminance", {{"sharpness", 0.4, {0, 2}}}},
        {QStringLiteral("Color Adjust"), "CIColorControls",
         {{"saturation", 1, {0, 2}}, {"brightness", 0, {-1, 1}}, {"contrast", 1, {0.25, 4}}}},
        {QStringLiteral("Hue Rotate"), "CIHueAdjust", {{"angle", 0, {0, 360}}}},
        {QStringLiteral("Vibrance"), "CIVibrance", {{"amount", 0, {-1, 1}}}},
        {QStringLiteral("Exposure"), "CIExposureAdjust", {{"ev", 0, {-10, 10}}}},
        {QStringLiteral("Contrast"), "CIColorControls", {{"contrast", 1, {0.25, 4}}}},
        {QStringLiteral("Brightness"), "CIColorControls", {{"brightness", 0, {-1, 1}}}},
        {QStringLiteral("Saturation"), "CIColorControls", {{"saturation", 1, {0, 2}}}},
        {QStringLiteral("Glow"), "CIBloom", {{"radius", 10, {0, 100}}, {"intensity", 0.5, {0, 1}}}},
        {QStringLiteral("Bloom"), "CIBloom", {{"radius", 10, {0, 100}}, {"intensity", 0.5, {0, 1}}}},
        {QStringLiteral("Vignette"), "CIVignette", {{"radius", 1, {0, 2}}, {"intensity", 0.5, {-1, 1}}}},
        {QStringLiteral("Noise"), "CIRandomGenerator", {{"amount", 0.1, {0, 1}}}},
        {QStringLiteral("Pixelate"), "CIPixellate", {{"scale", 8, {1, 100}}}},
        {QStringLiteral("Crystallize"), "CICrystallize", {{"radius", 20, {1, 100}}}},
        {QStringLiteral("Edges"), "CIEdges", {{"intensity", 1, {0, 10}}}},
        {QStringLiteral("Invert"), "CIColorInvert", {}},
        {QStringLiteral("Sepia"), "CISepiaTone", {{"intensity", 1, {0, 1}}}},
        {QStringLiteral("Chromatic Aberration"), nullptr, {{"offset", 5, {0, 50}}}},
    };
    return types;
}
} // namespace

QString rawValue(Type type) { return table().at(int(type)).rawValue; }

// Linear search for an exact, case-sensitive match, returning the row's index as the type:
// "Gaussian Blur" gives gaussianBlur, while "gaussian blur" gives nullopt.
template <>
std::optional<Type> JsonCoding::fromRawValue<Type>(QStringView raw)
{
    const auto& types = table();
    for (qsizetype i = 0; i < types.size(); ++i)
        if (types.at(i).rawValue == raw)
            return Type(i);
    return std::nullopt;
}

// Built once from the table's indices, so the sheet's order is the table's order.
const QList<Type>& EffectTypes::allCases()
{
    static const QList<Type> all = [] {
        QList<Type> list;
        for (qsizetype i = 0; i < table().size(); ++i)
            list.append(Type(i));
        return list;
    }();
    return all;
}

std::optional<QString> ciFilterName(Type type)
{
    const char* filter = table().at(int(type)).filter;
    if (!filter)
        return std::nullopt;
    return QString::fromLatin1(filter);
}

// QMap orders keys by name, not by table order, so motionBlur gives {angle: 0, radius: 20};
// colorInvert gives an empty map.
QMap<QString, double> defaultParameters(Type type)
{
    QMap<QString, double> map;
    for (const Parameter& p : table().at(int(type)).parameters)
        map.insert(QString::fromLatin1(p.name), p.defaultValue);
    return map;
}

// Reads the same rows as defaultParameters, so the two maps always have the same keys.
QMap<QString, ClosedRange> parameterRanges(Type type)
{
    QMap<QString, ClosedRange> map;
    for (const Parameter& p : table().at(int(type)).parameters)
        map.insert(QString::fromLatin1(p.name), p.range);
    return map;
}

LayerEffect LayerEffect::make(EffectType type)
{
    return LayerEffect{QUuid::createUuid(), type, true, defaultParameters(type)};
}

// Every key is required. The type goes through decodeEnum with its own key path. Each parameter is
// kept under its JSON name and converted by toNumber with that name's path, so a name the table
// does not know survives a round trip.
LayerEffect LayerEffect::fromJson(const QJsonValue& json, const Path& path)
{
    const ObjectReader r(json, path);
    LayerEffect e;
    e.id = r.uuid(QStringLiteral("id"));
    e.type = decodeEnum<EffectType>(r.required(QStringLiteral("type")), path.key(QStringLiteral("type")), "LayerEffect.EffectType");
    e.isEnabled = r.boolean(QStringLiteral("isEnabled"));
    const Path paramsPath = path.key(QStringLiteral("parameters"));
    const ObjectReader params(r.required(QStringLiteral("parameters")), paramsPath);
    const QJsonObject object = r.required(QStringLiteral("parameters")).toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
        e.parameters.insert(it.key(), ObjectReader::toNumber(it.value(), paramsPath.key(it.key())));
    return e;
}

// Mirror of fromJson: the same four keys, the type by raw name, and each parameter passed through
// number() with its own key path.
QJsonValue LayerEffect::toJson(const Path& path) const
{
    QJsonObject params;
    const Path paramsPath = path.key(QStringLiteral("parameters"));
    for (auto it = parameters.begin(); it != parameters.end(); ++it)
        params.insert(it.key(), number(it.value(), paramsPath.key(it.key())));
    return QJsonObject{
        {QStringLiteral("id"), uuid(id)},
        {QStringLiteral("type"), rawValue(type)},
        {QStringLiteral("isEnabled"), isEnabled},
        {QStringLiteral("parameters"), params},
    };
}
