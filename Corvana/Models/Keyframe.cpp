/*
 * Maps keyframe and mapping enumerations to their JSON strings through name tables indexed by case
 * number, evaluates easing curves, selects one property's keyframes in time order, and reads and
 * writes Keyframe and PropertyMapping objects. rawValue indexes the tables by case and
 * findRawValue turns a table position back into a case, so each table must follow its
 * enumeration's declared order.
 */
#include "Keyframe.h"

#include <algorithm>

using namespace JsonCoding;

namespace {
// Moving a name here changes which case every stored document decodes to.
const QString propertyNames[] = {QStringLiteral("positionX"), QStringLiteral("positionY"), QStringLiteral("scaleX"),
                                 QStringLiteral("scaleY"), QStringLiteral("rotation"), QStringLiteral("opacity")};
const QString easingNames[] = {QStringLiteral("linear"), QStringLiteral("easeIn"), QStringLiteral("easeOut"),
                               QStringLiteral("easeInOut")};
const QString sourceNames[] = {QStringLiteral("audioLevel"), QStringLiteral("pointerX"), QStringLiteral("pointerY")};
} // namespace

// The case must be a declared one, since its number indexes the table directly.
QString rawValue(Keyframe::Property property) { return propertyNames[int(property)]; }
QString rawValue(Keyframe::Easing easing) { return easingNames[int(easing)]; }
QString rawValue(PropertyMapping::Source source) { return sourceNames[int(source)]; }

template <>
std::optional<Keyframe::Property> JsonCoding::fromRawValue<Keyframe::Property>(QStringView raw)
{
    return findRawValue<Keyframe::Property>(propertyNames, raw);
}

template <>
std::optional<Keyframe::Easing> JsonCoding::fromRawValue<Keyframe::Easing>(QStringView raw)
{
    return findRawValue<Keyframe::Easing>(easingNames, raw);
}

template <>
std::optional<PropertyMapping::Source> JsonCoding::fromRawValue<PropertyMapping::Source>(QStringView raw)
{
    return findRawValue<PropertyMapping::Source>(sourceNames, raw);
}

// Maps progress p from 0 to 1 onto eased progress; every curve gives 0 at 0 and 1 at 1.
double easingCurve(Keyframe::Easing easing, double p)
{
    switch (easing) {
    case Keyframe::Easing::linear: return p;
    case Keyframe::Easing::easeIn: return p * p;
    case Keyframe::Easing::easeOut: return 1 - (1 - p) * (1 - p);
    // The halves meet at p = 0.5 (2·0.25 = 0.5 and 1 − 1/2 = 0.5); p = 0.25 gives 0.125 and p =
    // 0.75 gives 0.875.
    case Keyframe::Easing::easeInOut: return p < 0.5 ? 2 * p * p : 1 - (2 - 2 * p) * (2 - 2 * p) / 2;
    }
    // Reached only for a value outside the declared cases, which falls back to linear.
    return p;
}

// stable_sort keeps keyframes with equal times in list order, so ties resolve the same way on
// every call.
QList<Keyframe> keyframeTrack(const QList<Keyframe>& keyframes, Keyframe::Property property)
{
    QList<Keyframe> track;
    for (const Keyframe& k : keyframes)
        if (k.property == property)
            track.append(k);
    std::stable_sort(track.begin(), track.end(), [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
    return track;
}

// Reading through required() makes a missing or null name fail as keyNotFound or valueNotFound
// before decodeEnum reports unknown text as "Cannot initialize Keyframe.Property from invalid
// String value …".
Keyframe Keyframe::fromJson(const QJsonValue& json, const Path& path)
{
    const ObjectReader r(json, path);
    Keyframe k;
    k.id = r.uuid(QStringLiteral("id"));
    k.time = r.number(QStringLiteral("time"));
    k.property = decodeEnum<Property>(r.required(QStringLiteral("property")), path.key(QStringLiteral("property")), "Keyframe.Property");
    k.value = r.number(QStringLiteral("value"));
    k.easing = decodeEnum<Easing>(r.required(QStringLiteral("easing")), path.key(QStringLiteral("easing")), "Keyframe.Easing");
    return k;
}

// Enumerations are written as their raw strings, which cannot fail, so only the numbers need a
// path.
QJsonValue Keyframe::toJson(const Path& path) const
{
    return QJsonObject{
        {QStringLiteral("id"), uuid(id)},
        {QStringLiteral("time"), number(time, path.key(QStringLiteral("time")))},
        {QStringLiteral("property"), rawValue(property)},
        {QStringLiteral("value"), number(value, path.key(QStringLiteral("value")))},
        {QStringLiteral("easing"), rawValue(easing)},
    };
}

PropertyMapping PropertyMapping::fromJson(const QJsonValue& json, const Path& path)
{
    const ObjectReader r(json, path);
    PropertyMapping m;
    m.id = r.uuid(QStringLiteral("id"));
    m.source = decodeEnum<Source>(r.required(QStringLiteral("source")), path.key(QStringLiteral("source")), "PropertyMapping.Source");
    // The target uses the same property names as keyframes.
    m.target = decodeEnum<Keyframe::Property>(r.required(QStringLiteral("target")), path.key(QStringLiteral("target")), "Keyframe.Property");
    m.scale = r.number(QStringLiteral("scale"));
    m.offset = r.number(QStringLiteral("offset"));
    m.smoothing = r.number(QStringLiteral("smoothing"));
    return m;
}

QJsonValue PropertyMapping::toJson(const Path& path) const
{
    return QJsonObject{
        {QStringLiteral("id"), uuid(id)},
        {QStringLiteral("source"), rawValue(source)},
        {QStringLiteral("target"), rawValue(target)},
        {QStringLiteral("scale"), number(scale, path.key(QStringLiteral("scale")))},
        {QStringLiteral("offset"), number(offset, path.key(QStringLiteral("offset")))},
        {QStringLiteral("smoothing"), number(smoothing, path.key(QStringLiteral("smoothing")))},
    };
}
