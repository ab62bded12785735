#pragma once
#include "Models/JsonCoding.h"

#include <QList>
#include <QUuid>

// A timed value of one animatable layer property, with the easing of the segment that ends at it.
struct Keyframe {
    // Raw values are the case names ("positionX").
    enum class Property { positionX, positionY, scaleX, scaleY, rotation, opacity };
    // easeIn p², easeOut 1-(1-p)², easeInOut 2p² below one half, then 1-(2-2p)²/2.
    enum class Easing { linear, easeIn, easeOut, easeInOut };

    QUuid id;
    double time = 0;
    Property property = Property::positionX;
    double value = 0;
    Easing easing = Easing::linear;

    bool operator==(const Keyframe&) const = default;

    static Keyframe fromJson(const QJsonValue& json, const JsonCoding::Path& path);
    QJsonValue toJson(const JsonCoding::Path& path) const;
};

QString rawValue(Keyframe::Property property);
QString rawValue(Keyframe::Easing easing);
template <> std::optional<Keyframe::Property> JsonCoding::fromRawValue<Keyframe::Property>(QStringView raw);
template <> std::optional<Keyframe::Easing> JsonCoding::fromRawValue<Keyframe::Easing>(QStringView raw);

// The easing curve: the share of the value change applied after the share p (0...1) of a segment.
double easingCurve(Keyframe::Easing easing, double p);

// The keyframes of one property in track order: list order, then a stable sort by time, so
// keyframes at equal times keep their list order.
QList<Keyframe> keyframeTrack(const QList<Keyframe>& keyframes, Keyframe::Property property);

// Ties a live input to one animatable property. Stored and written back; nothing evaluates it.
struct PropertyMapping {
    enum class Source { audioLevel, pointerX, pointerY };

    QUuid id;
    Source source = Source::audioLevel;
    Keyframe::Property target = Keyframe::Property::positionX;
    double scale = 1;
    double offset = 0;
    double smoothing = 0;

    static PropertyMapping fromJson(const QJsonValue& json, const JsonCoding::Path& path);
    QJsonValue toJson(const JsonCoding::Path& path) const;
};

QString rawValue(PropertyMapping::Source source);
template <> std::optional<PropertyMapping::Source> JsonCoding::fromRawValue<PropertyMapping::Source>(QStringView raw);
