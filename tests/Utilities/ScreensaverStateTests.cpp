/*
 * Checks how a ScreensaverState is encoded to JSON and read back. Each entry maps a display id to
 * a plain video path, an optional overlay and an updatedAt time. The time is stored as seconds
 * from 2001-01-01T00:00:00Z, so 00:01:40.500 on that day is written as 100.5. The reader accepts
 * escaped slashes, integer or null values and extra members. Any malformed part fails the whole
 * file with a "ScreensaverState" error.
 */
#include "Utilities/ScreensaverState.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {
// The trailing Z in each test string makes the parsed time UTC, which keeps the reference-date
// arithmetic exact.
QDateTime utc(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs); }

TEST(ScreensaverStateTest, EncodesCompactWithReferenceDateSecondsAndPlainPaths)
{
    ScreensaverState state;
    // The path has a non-ASCII letter, a space and a '#', so the test shows paths are stored as
    // written, not URL-encoded.
    state.displays.insert(QStringLiteral("2"),
                          {QStringLiteral("/home/u/Vidéos/my clip #1.mp4"), std::nullopt, utc("2001-01-01T00:01:40.500Z")});
    // Display ids are free text; this one has spaces, dashes and dots.
    state.displays.insert(QStringLiteral("fallback-Side Panel--2560.0-0.0-2560.0x1440.0"),
                          {QStringLiteral("/v/b.mov"), QString(), utc("2000-12-31T23:59:59Z")});
    const QByteArray json = state.toJson();
    EXPECT_FALSE(json.contains('\n'));

    const QJsonObject displays = QJsonDocument::fromJson(json).object().value(QStringLiteral("displays")).toObject();
    ASSERT_EQ(displays.size(), 2);
    const QJsonObject first = displays.value(QStringLiteral("2")).toObject();
    EXPECT_EQ(first.value(QStringLiteral("videoURL")).toString(), QStringLiteral("/home/u/Vidéos/my clip #1.mp4"));
    EXPECT_FALSE(first.contains(QStringLiteral("overlayHTML"))); // no overlay: no key
    EXPECT_DOUBLE_EQ(first.value(QStringLiteral("updatedAt")).toDouble(), 100.5);
    const QJsonObject second = displays.value(QStringLiteral("fallback-Side Panel--2560.0-0.0-2560.0x1440.0")).toObject();
    // An empty overlay is kept as "", distinct from a missing one, and one second before the
    // reference date encodes as -1.
    EXPECT_EQ(second.value(QStringLiteral("overlayHTML")), QJsonValue(QString())); // empty overlay kept as ""
    EXPECT_DOUBLE_EQ(second.value(QStringLiteral("updatedAt")).toDouble(), -1.0);

    Result<ScreensaverState> back = ScreensaverState::fromJson(json);
    ASSERT_TRUE(back.ok()) << back.error().description.toStdString();
    // The round trip also keeps the difference between no overlay and an empty one.
    EXPECT_EQ(*back, state);
}

TEST(ScreensaverStateTest, ReadsWhatAStandardEncoderMayWrite)
{
    // Escaped slashes, integer dates, null overlay, extra members, members in any order.
    const QByteArray json = R"({"version":3,"displays":{"1":{"updatedAt":787654321,"overlayHTML":null,
        "videoURL":"\/tmp\/a.mp4","extra":[1,2]},"7":{"videoURL":"/b.mp4","overlayHTML":"<b>\u00e9<\/b>",
        "updatedAt":1.25}}})";
    Result<ScreensaverState> state = ScreensaverState::fromJson(json);
    ASSERT_TRUE(state.ok()) << state.error().description.toStdString();
    ASSERT_EQ(state->displays.size(), 2);
    const ScreensaverStateEntry one = state->displays.value(QStringLiteral("1"));
    EXPECT_EQ(one.videoURL, QStringLiteral("/tmp/a.mp4"));
    EXPECT_EQ(one.overlayHTML, std::nullopt);
    // The integer 787654321 is read as seconds: 9116 whole days (24 years with 6 leap days reach
    // 2025-01-01, plus 350 days) and 31921 s, i.e. 08:52:01 on 17 December.
    EXPECT_EQ(one.updatedAt, utc("2025-12-17T08:52:01Z"));
    const ScreensaverStateEntry seven = state->displays.value(QStringLiteral("7"));
    EXPECT_EQ(seven.overlayHTML, std::optional<QString>(QStringLiteral("<b>é</b>")));
    EXPECT_EQ(seven.updatedAt, utc("2001-01-01T00:00:01.250Z"));

    Result<ScreensaverState> empty = ScreensaverState::fromJson(R"({"displays":{}})");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->displays.isEmpty());
    // An empty state still writes the displays member, as an empty object.
    EXPECT_EQ(ScreensaverState{}.toJson(), QByteArray(R"({"displays":{}})"));
}

TEST(ScreensaverStateTest, RejectsTheWholeFileOnAnyBadPart)
{
    // The last case shows that one bad entry rejects the good entries beside it as well.
    const std::pair<const char*, const char*> cases[] = {
        {"empty file", ""},
        {"truncated", R"({"displays":{"1":{"videoURL":"/a.mp4","updatedAt":1)"},
        {"not JSON", "video=/a.mp4"},
        {"array root", R"([{"displays":{}}])"},
        {"displays missing", R"({"display":{}})"},
        {"displays an array", R"({"displays":[]})"},
        {"entry not an object", R"({"displays":{"1":"/a.mp4"}})"},
        {"videoURL missing", R"({"displays":{"1":{"updatedAt":1}}})"},
        {"videoURL a number", R"({"displays":{"1":{"videoURL":5,"updatedAt":1}}})"},
        {"updatedAt missing", R"({"displays":{"1":{"videoURL":"/a.mp4"}}})"},
        {"updatedAt as text", R"({"displays":{"1":{"videoURL":"/a.mp4","updatedAt":"2024-01-01T00:00:00Z"}}})"},
        // Times whose milliseconds do not fit in 64 bits (JSON has no infinity; 1e400 reads as one).
        {"updatedAt far in the future", R"({"displays":{"1":{"videoURL":"/a.mp4","updatedAt":1e17}}})"},
        {"updatedAt far in the past", R"({"displays":{"1":{"videoURL":"/a.mp4","updatedAt":-1e300}}})"},
        {"updatedAt beyond a double", R"({"displays":{"1":{"videoURL":"/a.mp4","updatedAt":1e400}}})"},
        {"overlay a number", R"({"displays":{"1":{"videoURL":"/a.mp4","updatedAt":1,"overlayHTML":3}}})"},
        {"one bad entry among good ones",
         R"({"displays":{"1":{"videoURL":"/a.mp4","updatedAt":1},"2":{"videoURL":"/b.mp4"}}})"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        Result<ScreensaverState> state = ScreensaverState::fromJson(QByteArray(text));
        ASSERT_FALSE(state.ok());
        // Every failure carries this domain and a non-empty description.
        EXPECT_EQ(state.error().domain, QStringLiteral("ScreensaverState"));
        EXPECT_FALSE(state.error().description.isEmpty());
    }
}
}
