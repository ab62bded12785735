#include "ProjectFixtures.h"

#include "Models/JsonCoding.h"
#include "Platform/Http/JsonDecode.h"

#include <limits>

using namespace fixtures;

namespace {
// The number written as `literal`, parsed the way every reply and document is.
QJsonValue parsedNumber(const char* literal)
{
    const auto doc = QJsonDocument::fromJson(QByteArray("[") + literal + "]");
    return doc.array().at(0);
}

std::optional<qint64> decodedByReplies(const QJsonValue& v)
{
    try {
        return JsonDecode::asInt(v);
    } catch (const JsonDecode::Failure&) {
        return std::nullopt;
    }
}

std::optional<qint64> decodedByDocuments(const QJsonValue& v)
{
    try {
        return JsonCoding::ObjectReader::toInteger(v, JsonCoding::Path());
    } catch (const JsonCoding::DecodingError&) {
        return std::nullopt;
    }
}
} // namespace

// Both readers of whole numbers (online replies and saved documents) take integer literals as
// they are written and refuse what does not fit or has a fraction.
TEST(JsonIntegers, EdgeValuesReadExactly)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    struct Case {
        const char* literal;
        std::optional<qint64> expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"-1", -1},
        {"9007199254740992", 9007199254740992LL},        // 2^53
        {"9007199254740993", 9007199254740993LL},        // 2^53 + 1: no double holds it
        {"-9007199254740993", -9007199254740993LL},
        {"1234567890123456789", 1234567890123456789LL},
        {"9223372036854775807", max},                    // the largest 64-bit value fits
        {"-9223372036854775808", min},
        {"9223372036854775808", std::nullopt},           // one beyond
        {"18446744073709551616", std::nullopt},
        {"1e3", 1000},                                   // a whole number written with an exponent
        {"2.0", 2},
        {"1.5", std::nullopt},
        {"-0.25", std::nullopt},
        {"1e300", std::nullopt},
    };
    for (const Case& c : cases) {
        const QJsonValue v = parsedNumber(c.literal);
        ASSERT_TRUE(v.isDouble()) << c.literal;
        EXPECT_EQ(decodedByReplies(v), c.expected) << c.literal;
        EXPECT_EQ(decodedByDocuments(v), c.expected) << c.literal;
        EXPECT_EQ(JsonDecode::exactInteger(v), c.expected) << c.literal;
    }
    // Not numbers at all.
    for (const QJsonValue& other : {QJsonValue(QStringLiteral("12")), QJsonValue(true), QJsonValue()}) {
        EXPECT_FALSE(decodedByReplies(other).has_value());
        EXPECT_FALSE(decodedByDocuments(other).has_value());
    }
    // Values made in code rather than parsed are held as doubles: whole ones still count.
    EXPECT_EQ(decodedByReplies(QJsonValue(42.0)), 42);
    EXPECT_EQ(decodedByDocuments(QJsonValue(9.5)), std::nullopt);
}

TEST(JsonIntegers, LargestLayerOrderSurvivesASavedDocument)
{
    QJsonObject o = propertiesJson();
    o[QStringLiteral("zIndex")] = QJsonValue(std::numeric_limits<qint64>::max());
    const QByteArray text = bytes(o);
    ASSERT_TRUE(text.contains("\"zIndex\":9223372036854775807")) << text.toStdString();
    const auto decoded = JsonCoding::decode<LayerProperties>(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error().description.toStdString();
    EXPECT_EQ(decoded->zIndex, std::numeric_limits<qint64>::max());
}
