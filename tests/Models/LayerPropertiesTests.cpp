/*
 * Checks the layer-property model through its JSON coding and lookup tables. Blend modes and
 * effect types each map to a raw string and a filter name, and blend modes also map to a canvas
 * mode; when reading, a raw string must match exactly. The LayerProperties tests cover the
 * defaults of a new record, show that decoding needs all seven keys with non-null values, and show
 * that equality depends on effect order. The effect tests check each type's default parameters
 * against its ranges, and check that decoded parameter maps are written back unchanged even when
 * they hold unknown or out-of-range entries.
 */
#include "ProjectFixtures.h"

using namespace fixtures;
using Type = LayerEffect::EffectType;

namespace {
// Turns the object into bytes first, so decoding goes through JsonCoding's byte-level reader,
// which is where the tests expect the errors to come from.
Result<LayerProperties> decodeProperties(const QJsonObject& o)
{
    return JsonCoding::decode<LayerProperties>(bytes(o));
}
} // namespace

TEST(BlendModes, RawValuesFiltersAndCanvasModes)
{
    struct Case {
        BlendMode mode;
        const char* raw;
        const char* filter;
        CanvasBlendMode canvas;
    };
    // Only eight of the modes are spot-checked here. The last two rows show that add and subtract
    // map to the canvas's plusLighter and plusDarker, not to modes with the same names.
    const Case cases[] = {
        {BlendMode::normal, "Normal", "CISourceOverCompositing", CanvasBlendMode::normal},
        {BlendMode::colorDodge, "Color Dodge", "CIColorDodgeBlendMode", CanvasBlendMode::colorDodge},
        {BlendMode::colorBurn, "Color Burn", "CIColorBurnBlendMode", CanvasBlendMode::colorBurn},
        {BlendMode::softLight, "Soft Light", "CISoftLightBlendMode", CanvasBlendMode::softLight},
        {BlendMode::hardLight, "Hard Light", "CIHardLightBlendMode", CanvasBlendMode::hardLight},
        {BlendMode::luminosity, "Luminosity", "CILuminosityBlendMode", CanvasBlendMode::luminosity},
        {BlendMode::add, "Add", "CIAdditionCompositing", CanvasBlendMode::plusLighter},
        {BlendMode::subtract, "Subtract", "CISubtractBlendMode", CanvasBlendMode::plusDarker},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rawValue(c.mode), c.raw);
        EXPECT_EQ(ciFilterName(c.mode), c.filter);
        EXPECT_EQ(swiftUI(c.mode), c.canvas) << c.raw;
    }
    // allCases must list 18 modes, starting with normal and ending with subtract, and each one
    // must survive a rawValue to fromRawValue round trip.
    const auto& all = BlendModes::allCases();
    ASSERT_EQ(all.size(), 18);
    EXPECT_EQ(all.first(), BlendMode::normal);
    EXPECT_EQ(all.last(), BlendMode::subtract);
    for (BlendMode m : all)
        EXPECT_EQ(JsonCoding::fromRawValue<BlendMode>(rawValue(m)), m);
    // Raw names must match exactly, so wrong case, a stray space, a missing space or a canvas-mode
    // spelling each read as no value.
    for (const char* bad : {"normal", "color dodge", " Screen", "Screen ", "ColorDodge", "Plus Lighter"})
        EXPECT_FALSE(JsonCoding::fromRawValue<BlendMode>(QString::fromLatin1(bad)).has_value()) << bad;
}

TEST(LayerProperties, DefaultsOfANewRecord)
{
    // The ProjectDocument tests compare layers that have no properties against this default
    // record, with only the name changed.
    const LayerProperties p;
    EXPECT_EQ(p.name, "Layer");
    EXPECT_TRUE(p.isVisible);
    EXPECT_FALSE(p.isLocked);
    EXPECT_EQ(p.zIndex, 0);
    EXPECT_EQ(p.blendMode, BlendMode::normal);
    EXPECT_TRUE(p.effects.isEmpty());
    EXPECT_EQ(p.perfectLoop, (PerfectLoopLayerSettings{false, 1.0}));
}

TEST(LayerProperties, EveryKeyIsRequired)
{
    // propertiesJson is the fixture with every key present. It decodes with colorDodge, no effects
    // and loop settings {true, 2}.
    auto full = decodeProperties(propertiesJson());
    ASSERT_TRUE(full.ok());
    EXPECT_TRUE(full->effects.isEmpty());
    EXPECT_EQ(full->blendMode, BlendMode::colorDodge);
    EXPECT_EQ(full->perfectLoop, (PerfectLoopLayerSettings{true, 2}));

    // Each key is tried both removed and set to null, and either one fails the whole record. The
    // type has defaults, but none of them is used while reading.
    for (const char* key : {"blendMode", "effects", "isVisible", "isLocked", "name", "zIndex", "perfectLoop"}) {
        QJsonObject missing = propertiesJson();
        missing.remove(key);
        EXPECT_FALSE(decodeProperties(missing).ok()) << key;
        QJsonObject null = propertiesJson();
        null[key] = QJsonValue::Null;
        EXPECT_FALSE(decodeProperties(null).ok()) << key;
    }
    // A string of the right type but the wrong content, such as a blend name off by case or by a
    // leading space, is reported as dataCorrupted rather than as a type mismatch.
    for (const char* blend : {"color dodge", " Color Dodge", "COLOR DODGE"}) {
        QJsonObject o = propertiesJson();
        o["blendMode"] = blend;
        auto r = decodeProperties(o);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, int(JsonCoding::DecodingError::Kind::dataCorrupted));
    }
}

TEST(LayerProperties, EqualityComparesEffectsInOrder)
{
    // Equality compares the effects list element by element, so swapping two effects makes
    // otherwise identical records unequal.
    LayerProperties a;
    a.effects = {LayerEffect::make(Type::blur), LayerEffect::make(Type::sepiaTone)};
    LayerProperties b = a;
    EXPECT_EQ(a, b);
    std::swap(b.effects[0], b.effects[1]);
    EXPECT_NE(a, b);
}

TEST(LayerEffects, TypeTable)
{
    struct Case {
        Type type;
        const char* raw;
        std::optional<QString> filter;
        QMap<QString, double> defaults;
    };
    // Each row pairs an effect type with its raw name, its filter name and its default parameter
    // map. Chromatic aberration has no filter name, and Invert has no parameters.
    const Case cases[] = {
        {Type::blur, "Blur", "CIGaussianBlur", {{"radius", 10}}},
        {Type::motionBlur, "Motion Blur", "CIMotionBlur", {{"radius", 20}, {"angle", 0}}},
        {Type::sharpen, "Sharpen", "CISharpenLuminance", {{"sharpness", 0.4}}},
        {Type::colorAdjust, "Color Adjust", "CIColorControls", {{"saturation", 1}, {"brightness", 0}, {"contrast", 1}}},
        {Type::exposure, "Exposure", "CIExposureAdjust", {{"ev", 0}}},
        {Type::noise, "Noise", "CIRandomGenerator", {{"amount", 0.1}}},
        {Type::pixelate, "Pixelate", "CIPixellate", {{"scale", 8}}},
        {Type::colorInvert, "Invert", "CIColorInvert", {}},
        {Type::sepiaTone, "Sepia", "CISepiaTone", {{"intensity", 1}}},
        {Type::chromaticAberration, "Chromatic Aberration", std::nullopt, {{"offset", 5}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rawValue(c.type), c.raw);
        EXPECT_EQ(ciFilterName(c.type), c.filter) << c.raw;
        EXPECT_EQ(defaultParameters(c.type), c.defaults) << c.raw;
    }
    // These are range spot checks: for example, contrast defaults to 1 and must lie in 0.25 to 4,
    // and vignette intensity ranges from -1 to 1.
    EXPECT_EQ(parameterRanges(Type::chromaticAberration).value("offset"), (ClosedRange{0, 50}));
    EXPECT_EQ(parameterRanges(Type::colorAdjust).value("contrast"), (ClosedRange{0.25, 4}));
    EXPECT_EQ(parameterRanges(Type::vignette).value("intensity"), (ClosedRange{-1, 1}));
    EXPECT_TRUE(parameterRanges(Type::colorInvert).isEmpty());

    // There are 22 types although only ten appear in the table, so the loop below checks all of
    // them generically.
    const auto& all = EffectTypes::allCases();
    ASSERT_EQ(all.size(), 22);
    EXPECT_EQ(all.first(), Type::blur);
    EXPECT_EQ(all.last(), Type::chromaticAberration);
    for (Type t : all) {
        EXPECT_EQ(JsonCoding::fromRawValue<Type>(rawValue(t)), t);
        // Every default has a range and every range a default, and defaults lie in their range.
        const auto defaults = defaultParameters(t);
        const auto ranges = parameterRanges(t);
        // QMap::keys() returns the keys sorted, so comparing the two lists checks that both maps
        // have the same parameter names whatever order they were inserted in.
        EXPECT_EQ(defaults.keys(), ranges.keys()) << qPrintable(rawValue(t));
        for (auto it = defaults.begin(); it != defaults.end(); ++it)
            EXPECT_TRUE(ranges.value(it.key()).contains(it.value())) << qPrintable(rawValue(t));
    }
    // Case names such as colorInvert and lower-case raw names are rejected; only the exact raw
    // spelling decodes.
    for (const char* bad : {"colorInvert", "blur", "sepia", "Gaussian blur"})
        EXPECT_FALSE(JsonCoding::fromRawValue<Type>(QString::fromLatin1(bad)).has_value()) << bad;
}

TEST(LayerEffects, BlurAndGaussianBlurDifferOnlyByName)
{
    // blur and gaussianBlur share defaults, ranges and filter, yet an effect's type is part of its
    // equality and each type writes a different raw name.
    EXPECT_EQ(defaultParameters(Type::blur), defaultParameters(Type::gaussianBlur));
    EXPECT_EQ(parameterRanges(Type::blur), parameterRanges(Type::gaussianBlur));
    EXPECT_EQ(ciFilterName(Type::blur), ciFilterName(Type::gaussianBlur));
    LayerEffect a = LayerEffect::make(Type::blur);
    LayerEffect b = a;
    b.type = Type::gaussianBlur;
    EXPECT_NE(a, b);
    EXPECT_NE(rawValue(a.type), rawValue(b.type));
    // The id also counts in equality, so the same type and parameters with a fresh UUID compare
    // unequal.
    LayerEffect c = a;
    c.id = QUuid::createUuid();
    EXPECT_NE(a, c);
}

TEST(LayerEffects, ParametersAreKeptAsWritten)
{
    struct Case {
        const char* name;
        QJsonObject effect;
        bool ok;
    };
    const QString id = layerId;
    // ok says whether decoding should succeed. For the cases that succeed, the encoded object must
    // equal the input exactly, which shows the decoder neither clamps a radius of 1e6 nor drops
    // the unknown bogus entry.
    const std::vector<Case> cases = {
        {"empty parameters", {{"id", id}, {"type", "Invert"}, {"isEnabled", true}, {"parameters", QJsonObject{}}}, true},
        {"unknown name and out of range",
         {{"id", id}, {"type", "Blur"}, {"isEnabled", false}, {"parameters", QJsonObject{{"radius", 1e6}, {"bogus", -3}}}}, true},
        {"parameter not a number", {{"id", id}, {"type", "Blur"}, {"isEnabled", true}, {"parameters", QJsonObject{{"radius", "10"}}}}, false},
        {"parameters not an object", {{"id", id}, {"type", "Blur"}, {"isEnabled", true}, {"parameters", QJsonArray{}}}, false},
        {"case name as type", {{"id", id}, {"type", "colorInvert"}, {"isEnabled", true}, {"parameters", QJsonObject{}}}, false},
        {"no isEnabled", {{"id", id}, {"type", "Blur"}, {"parameters", QJsonObject{}}}, false},
    };
    for (const Case& c : cases) {
        // Parsing the re-encoded bytes back into a QJsonObject lets the comparison ignore key
        // order and formatting.
        auto e = JsonCoding::decode<LayerEffect>(bytes(c.effect));
        ASSERT_EQ(e.ok(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(QJsonDocument::fromJson(*JsonCoding::encode(*e)).object(), c.effect) << c.name;
        }
    }
}
