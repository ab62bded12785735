/*
 * Checks that ParticleConfig is read leniently and written strictly. Every key may be absent or
 * null and then falls back to a default. When a preset string is present, it decides the kind
 * case-insensitively and overrides kind. A preset that matches nothing gives snow, but a value of
 * the wrong JSON type still fails. Encoding writes the six canonical keys and drops preset.
 */
#include "ProjectFixtures.h"

namespace {
// Decodes raw JSON text directly, so cases such as a top-level array can be expressed.
Result<ParticleConfig> read(const char* json) { return JsonCoding::decode<ParticleConfig>(QByteArray(json)); }
}

TEST(ParticleConfig, LenientReading)
{
    struct Case {
        const char* json;
        std::optional<EffectKind> kind;  // nothing: the reading fails
    };
    // Tracing the rows: {"preset":" rain"} has a leading space, matches no preset and falls back
    // to snow instead of failing. kind is matched exactly, so "Rain" as a kind fails. When a
    // preset is present, even an invalid kind such as "bogus" is ignored.
    const Case cases[] = {
        {R"({})", EffectKind::snow},
        {R"({"kind":"rain"})", EffectKind::rain},
        {R"({"kind":null})", EffectKind::snow},
        {R"({"kind":"Rain"})", std::nullopt},
        {R"({"kind":3})", std::nullopt},
        {R"({"preset":"Rain"})", EffectKind::rain},
        {R"({"preset":"RAIN"})", EffectKind::rain},
        {R"({"preset":"rain"})", EffectKind::rain},
        {R"({"preset":" rain"})", EffectKind::snow},
        {R"({"preset":"rain "})", EffectKind::snow},
        {R"({"preset":""})", EffectKind::snow},
        {R"({"preset":"drizzle"})", EffectKind::snow},
        {R"({"preset":"rain","kind":"snow"})", EffectKind::rain},
        {R"({"preset":"snow","kind":"bogus"})", EffectKind::snow},
        {R"({"preset":null,"kind":"rain"})", EffectKind::rain},
        {R"({"preset":1})", std::nullopt},
        {R"({"intensity":"high"})", std::nullopt},
        {R"({"cursorInteractive":1})", std::nullopt},
        {R"([])", std::nullopt},
    };
    for (const Case& c : cases) {
        auto config = read(c.json);
        ASSERT_EQ(config.ok(), c.kind.has_value()) << c.json;
        if (c.kind) {
            EXPECT_EQ(config->kind, *c.kind) << c.json;
        }
    }
}

TEST(ParticleConfig, DefaultsAndOddValuesAreKept)
{
    auto empty = read("{}");
    ASSERT_TRUE(empty.ok());
    // The defaults, in field order, are snow, intensity 0.5, windX 0, gravity 1, sizeScale 1 and
    // cursor interaction on. A document of explicit nulls yields the same record.
    EXPECT_EQ(*empty, (ParticleConfig{EffectKind::snow, 0.5, 0, 1, 1, true}));
    auto nulls = read(R"({"intensity":null,"windX":null,"gravity":null,"sizeScale":null,"cursorInteractive":null})");
    ASSERT_TRUE(nulls.ok());
    EXPECT_EQ(*nulls, *empty);
    // Values outside a natural range, such as intensity 7 or a negative gravity, are kept as read
    // and not clamped.
    auto odd = read(R"({"kind":"rain","intensity":7,"gravity":-2})");
    ASSERT_TRUE(odd.ok());
    EXPECT_EQ(odd->intensity, 7);
    EXPECT_EQ(odd->gravity, -2);
    ParticleConfig other = *empty;
    other.cursorInteractive = false;
    EXPECT_NE(other, *empty);
}

TEST(ParticleConfig, WritesSixKeysAndNeverPreset)
{
    // The preset "Rain" resolves to kind rain, so the written object has kind in its place, the
    // windX that was read, and defaults for the fields that were not set.
    auto config = read(R"({"preset":"Rain","windX":0.25})");
    ASSERT_TRUE(config.ok());
    const QJsonObject written = QJsonDocument::fromJson(*JsonCoding::encode(*config)).object();
    EXPECT_EQ(written, (QJsonObject{{"kind", "rain"}, {"intensity", 0.5}, {"windX", 0.25}, {"gravity", 1}, {"sizeScale", 1},
                                    {"cursorInteractive", true}}));
}
