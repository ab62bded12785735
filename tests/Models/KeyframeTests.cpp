/*
 * Tests keyframe tracks, easing curves, the raw names of enum cases and the strict JSON form of
 * keyframes and property mappings. A track keeps one property's keyframes sorted by time, with
 * ties staying in list order. Raw names must match the case names exactly, including letter case.
 */
#include "ProjectFixtures.h"

using P = Keyframe::Property;
using E = Keyframe::Easing;

namespace {
// Every helper keyframe gets a fresh id and linear easing, so only the property, time and value
// vary.
Keyframe kf(P p, double time, double value) { return Keyframe{QUuid::createUuid(), time, p, value, E::linear}; }
QList<double> values(const QList<Keyframe>& track)
{
    QList<double> out;
    for (const auto& k : track)
        out.append(k.value);
    return out;
}
} // namespace

TEST(Keyframes, TrackTakesOnePropertyInStableTimeOrder)
{
    const QList<Keyframe> list = {kf(P::opacity, 3, 1), kf(P::rotation, 0, 99), kf(P::opacity, 1, 2),
                                  kf(P::opacity, 1, 3), kf(P::opacity, -1, 4), kf(P::rotation, 2, 98)};
    // The opacity keyframes at times -1, 1, 1 and 3 carry the values 4, 2, 3 and 1. The two at
    // time 1 stay in the order they were given.
    EXPECT_EQ(values(keyframeTrack(list, P::opacity)), (QList<double>{4, 2, 3, 1}));
    EXPECT_EQ(values(keyframeTrack(list, P::rotation)), (QList<double>{99, 98}));
    EXPECT_TRUE(keyframeTrack(list, P::scaleX).isEmpty());
    EXPECT_TRUE(keyframeTrack({}, P::positionX).isEmpty());
}

TEST(Keyframes, EasingCurves)
{
    struct Case {
        E easing;
        double p, expected;
    };
    // The expected values fit quadratic curves: easeIn at 0.5 gives 0.25 and easeOut at 0.5 gives
    // 0.75. easeInOut uses a half-scaled version of each, so 0.25 gives 0.125 and 0.75 gives
    // 0.875.
    const Case cases[] = {
        {E::linear, 0.3, 0.3},     {E::easeIn, 0.5, 0.25},     {E::easeOut, 0.5, 0.75},    {E::easeInOut, 0.25, 0.125},
        {E::easeInOut, 0.5, 0.5},  {E::easeInOut, 0.75, 0.875}, {E::easeInOut, 1, 1},     {E::easeIn, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(easingCurve(c.easing, c.p), c.expected) << qPrintable(rawValue(c.easing)) << " " << c.p;
}

TEST(Keyframes, RawValuesAreCaseNames)
{
    EXPECT_EQ(rawValue(P::positionX), "positionX");
    EXPECT_EQ(rawValue(E::easeInOut), "easeInOut");
    EXPECT_EQ(rawValue(PropertyMapping::Source::audioLevel), "audioLevel");
    for (const char* bad : {"PositionX", "position-x", "Opacity"})
        EXPECT_FALSE(JsonCoding::fromRawValue<P>(QString::fromLatin1(bad)).has_value()) << bad;
    for (const char* bad : {"ease-in-out", "EaseIn", "Linear"})
        EXPECT_FALSE(JsonCoding::fromRawValue<E>(QString::fromLatin1(bad)).has_value()) << bad;
}

TEST(Keyframes, JsonNeedsEveryKeyAndKeepsOddValues)
{
    // A negative time and a value of 1e9 decode as written and re-encode to the same object.
    // Dropping any one of the five keys makes decoding fail.
    const QJsonObject k{{"id", fixtures::layerId}, {"time", -2}, {"property", "scaleY"}, {"value", 1e9}, {"easing", "easeOut"}};
    auto read = JsonCoding::decode<Keyframe>(fixtures::bytes(k));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->time, -2);
    EXPECT_EQ(QJsonDocument::fromJson(*JsonCoding::encode(*read)).object(), k);
    for (const char* key : {"id", "time", "property", "value", "easing"}) {
        QJsonObject o = k;
        o.remove(key);
        EXPECT_FALSE(JsonCoding::decode<Keyframe>(fixtures::bytes(o)).ok()) << key;
    }
    Keyframe other = *read;
    other.id = QUuid::createUuid();
    EXPECT_NE(other, *read);
}

TEST(PropertyMappings, RoundTripAndFailures)
{
    const QJsonObject m{{"id", fixtures::layerId}, {"source", "pointerY"}, {"target", "opacity"}, {"scale", 2}, {"offset", -0.5}, {"smoothing", 0.9}};
    auto read = JsonCoding::decode<PropertyMapping>(fixtures::bytes(m));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->target, P::opacity);
    EXPECT_EQ(QJsonDocument::fromJson(*JsonCoding::encode(*read)).object(), m);
    // Each replacement breaks one key: a wrongly cased source, an unknown target, a null smoothing
    // or a boolean scale. Each one must make decoding fail.
    for (auto [key, value] : std::initializer_list<std::pair<const char*, QJsonValue>>{
             {"source", "PointerY"}, {"target", "alpha"}, {"smoothing", QJsonValue::Null}, {"scale", true}}) {
        QJsonObject o = m;
        o[key] = value;
        EXPECT_FALSE(JsonCoding::decode<PropertyMapping>(fixtures::bytes(o)).ok()) << key;
    }
}
