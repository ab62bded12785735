/*
 * Exercises WallpaperProject decoding and encoding end to end: documents built from fixture
 * helpers are decoded, inspected layer by layer, re-encoded and compared. The tests pin down the
 * error contract, meaning the domain, the Kind code and a description that names the failing key
 * path. They also cover which keys each layer type needs, how absent parts get defaults, how water
 * layers become hidden particle layers, and the compact output with upper-case ids. Large or
 * malformed inputs must fail as a whole with a non-empty description instead of yielding a partial
 * project.
 */
#include "ProjectFixtures.h"

#include <QJsonDocument>

using namespace fixtures;
using Kind = JsonCoding::DecodingError::Kind;

namespace {

// Builds one layer of each of the five kinds, all sharing a properties object whose effect list
// holds a disabled Motion Blur. It adds one mapping and an enabled perfect loop, so a single round
// trip covers every layer kind and every top-level section.
QJsonObject fullProject()
{
    // Ids are written in lower case without braces. The encoder writes them in upper case, which
    // is why upperIds is applied to the fixture before comparing.
    const QJsonObject keyframe{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)}, {"time", 1.25},
                               {"property", "opacity"}, {"value", 0.5}, {"easing", "easeInOut"}};
    QJsonObject props = propertiesJson();
    props["effects"] = QJsonArray{QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)}, {"type", "Motion Blur"},
                                              {"isEnabled", false}, {"parameters", QJsonObject{{"radius", 20}, {"angle", 0}}}}};
    // The lambda captures props by reference, so the effect list set above appears in every layer.
    auto layer = [&](const char* type) {
        return QJsonObject{{"type", type}, {"id", QUuid::createUuid().toString(QUuid::WithoutBraces)}, {"transform", transformJson()},
                           {"properties", props}};
    };
    QJsonObject image = layer("image");
    // This is a percent-encoded path. Read back through toLocalFile, it becomes a path with a real
    // space, which is checked below.
    image["url"] = "file:///home/me/My%20Pictures/a.png";
    image["keyframes"] = QJsonArray{keyframe};
    QJsonObject video = layer("video");
    video["url"] = "https://example.invalid/v.mp4";
    video["keyframes"] = QJsonArray{};
    QJsonObject model = layer("model3D");
    model["url"] = "file:///m.usdz";
    model["keyframes"] = QJsonArray{keyframe};
    QJsonObject web = layer("web");
    // Web layers carry html instead of url and get no keyframes key.
    web["html"] = "<div>\"hi\"</div>";
    QJsonObject particle = layer("particle");
    // Intensity 7 and a negative gravity are kept as written, because ParticleConfig does not
    // clamp, so the round trip stays exact.
    particle["config"] = QJsonObject{{"kind", "rain"}, {"intensity", 7}, {"windX", -0.25}, {"gravity", -2}, {"sizeScale", 1},
                                     {"cursorInteractive", false}};
    QJsonObject project = projectJson(QJsonArray{image, video, model, web, particle});
    project["mappings"] = QJsonArray{QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)}, {"source", "pointerY"},
                                                 {"target", "opacity"}, {"scale", 2}, {"offset", -1}, {"smoothing", 0.3}}};
    project["perfectLoop"] = QJsonObject{{"enabled", true}, {"crossfadeDuration", 0.75}};
    return project;
}

// Upper-cases every "id" member so a written document can be compared with its fixture.
QJsonValue upperIds(const QJsonValue& v)
{
    if (v.isArray()) {
        QJsonArray out;
        for (const auto& e : v.toArray())
            out.append(upperIds(e));
        return out;
    }
    if (!v.isObject())
        return v;
    QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it)
        it.value() = it.key() == QLatin1String("id") ? QJsonValue(it.value().toString().toUpper()) : upperIds(it.value());
    return o;
}

} // namespace

TEST(ProjectDocument, FullProjectRoundTripsUnchanged)
{
    const QJsonObject fixture = fullProject();
    auto project = WallpaperProject::decode(bytes(fixture));
    ASSERT_TRUE(project.ok()) << qPrintable(project.error().description);
    ASSERT_EQ(project->layers.size(), 5);
    // Layers keep their document order: index 0 is the image, 2 the model3D, 3 the web layer and 4
    // the particle layer.
    EXPECT_EQ(project->layers[0].kind(), EditorLayer::Kind::image);
    EXPECT_EQ(project->layers[0].as<EditorLayer::Image>()->url.toLocalFile(), "/home/me/My Pictures/a.png");
    EXPECT_EQ(project->layers[3].as<EditorLayer::Web>()->html, "<div>\"hi\"</div>");
    EXPECT_EQ(project->layers[4].as<EditorLayer::Particle>()->config.intensity, 7);
    // keyframes() works across kinds; the model layer's easing string easeInOut reads as the
    // matching enum value.
    EXPECT_EQ(project->layers[2].keyframes().at(0).easing, Keyframe::Easing::easeInOut);
    EXPECT_EQ(project->mappings.at(0).source, PropertyMapping::Source::pointerY);
    EXPECT_EQ(project->perfectLoop, (PerfectLoopSettings{true, 0.75}));

    // Written again, it is the same document (ids now upper case), and reads back to equal values.
    EXPECT_EQ(QJsonValue(reencoded(*project)), upperIds(fixture));
    // Decoding the written bytes again and re-encoding must give identical bytes, so a second
    // round trip changes nothing.
    auto again = WallpaperProject::decode(*project->encode());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again->encode(), *project->encode());
    // Beyond the bytes, each layer's id, properties, transform and keyframes must compare equal
    // field by field after the second decode.
    for (qsizetype i = 0; i < again->layers.size(); ++i) {
        EXPECT_EQ(again->layers[i].id(), project->layers[i].id());
        EXPECT_EQ(again->layers[i].properties(), project->layers[i].properties());
        EXPECT_EQ(again->layers[i].transform(), project->layers[i].transform());
        EXPECT_EQ(again->layers[i].keyframes(), project->layers[i].keyframes());
    }
}

TEST(ProjectDocument, WritesCompactJsonWithUpperCaseIdsAbsoluteUrlsAndPairs)
{
    WallpaperProject p;
    // The id is set from the lower-case form, yet the output must contain projectId's own
    // spelling, so this passes only when projectId is upper case and the encoder writes ids in
    // upper case.
    p.id = QUuid::fromString(projectId.toLower());
    p.title = "T";
    p.duration = 10.0;
    EditorLayer layer = imageLayer("Image");
    layer.as<EditorLayer::Image>()->url = QUrl::fromLocalFile("/tmp/with space/ä.png");
    layer.setTransform(LayerTransform{{3, 4.5}, {1, 2}, 0, 1});
    p.addLayer(layer);
    // Checks the compact output: no newlines and no space after a colon. A whole double such as
    // 10.0 is written as 10, a position is written as a two-element array, an image without
    // keyframes still writes an empty array, and the url is percent-encoded, with the non-ASCII
    // character written as its UTF-8 bytes.
    const QByteArray json = *p.encode();
    EXPECT_FALSE(json.contains('\n'));
    EXPECT_FALSE(json.contains(": "));
    EXPECT_TRUE(json.contains(projectId.toUtf8())) << json.constData();
    EXPECT_TRUE(json.contains(R"("url":"file:///tmp/with%20space/%C3%A4.png")")) << json.constData();
    EXPECT_TRUE(json.contains(R"("position":[3,4.5])")) << json.constData();
    EXPECT_TRUE(json.contains(R"("duration":10)")) << json.constData();
    EXPECT_TRUE(json.contains(R"("keyframes":[])")) << json.constData();
}

TEST(ProjectDocument, EmptyLayersAndMappingsReadAndWrite)
{
    // projectJson given an empty list yields a document with layers [] and duration 10.
    auto p = WallpaperProject::decode(bytes(projectJson({})));
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(p->layers.isEmpty());
    EXPECT_EQ(p->duration, 10.0);
    EXPECT_EQ(reencoded(*p)["layers"], QJsonArray());
}

TEST(ProjectDocument, IntegersReadAsDoubles)
{
    // The fixture transform's position reads back as (10.0, 20.0), so integer JSON numbers are
    // accepted wherever doubles are expected.
    QJsonObject layer{{"type", "image"}, {"id", layerId}, {"url", "file:///a.png"}, {"transform", transformJson()}};
    auto p = decodeLayer(layer);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->layers[0].transform().position, QPointF(10.0, 20.0));
    EXPECT_EQ(p->duration, 10.0);
}

// One table row: a named change to the minimal document and the error Kind it must produce.
struct TopLevelCase {
    const char* name;
    std::function<void(QJsonObject&)> change;
    Kind kind;
};

TEST(ProjectDocument, MissingOrMalformedTopLevelKeysFailTheDocument)
{
    // A missing key gives keyNotFound, an explicit null gives valueNotFound and a wrong JSON type
    // gives typeMismatch. A string of the right type but the wrong form gives dataCorrupted: here
    // a UUID one digit short, in braces, or containing G. A nested failure, such as a mapping with
    // only an id, reports the inner kind.
    const std::vector<TopLevelCase> cases = {
        {"no perfectLoop", [](QJsonObject& o) { o.remove("perfectLoop"); }, Kind::keyNotFound},
        {"duration null", [](QJsonObject& o) { o["duration"] = QJsonValue::Null; }, Kind::valueNotFound},
        {"no title", [](QJsonObject& o) { o.remove("title"); }, Kind::keyNotFound},
        {"no mappings", [](QJsonObject& o) { o.remove("mappings"); }, Kind::keyNotFound},
        {"layers not an array", [](QJsonObject& o) { o["layers"] = QJsonObject{}; }, Kind::typeMismatch},
        {"duration a string", [](QJsonObject& o) { o["duration"] = "10"; }, Kind::typeMismatch},
        {"title a number", [](QJsonObject& o) { o["title"] = 3; }, Kind::typeMismatch},
        {"id not a UUID", [](QJsonObject& o) { o["id"] = "123E4567-E89B-12D3-A456-42661417400"; }, Kind::dataCorrupted},
        {"id in braces", [](QJsonObject& o) { o["id"] = "{123E4567-E89B-12D3-A456-426614174000}"; }, Kind::dataCorrupted},
        {"id with a non-hex digit", [](QJsonObject& o) { o["id"] = "123E4567-E89B-12D3-A456-42661417400G"; }, Kind::dataCorrupted},
        {"perfectLoop without crossfade", [](QJsonObject& o) { o["perfectLoop"] = QJsonObject{{"enabled", true}}; }, Kind::keyNotFound},
        {"perfectLoop enabled as 1", [](QJsonObject& o) { o["perfectLoop"] = QJsonObject{{"enabled", 1}, {"crossfadeDuration", 1}}; },
         Kind::typeMismatch},
        {"a bad mapping", [](QJsonObject& o) { o["mappings"] = QJsonArray{QJsonObject{{"id", layerId}}}; }, Kind::keyNotFound},
    };
    for (const auto& c : cases) {
        // Every case starts from a fresh minimal document, so the changes never pile up.
        QJsonObject o = projectJson({});
        c.change(o);
        auto p = WallpaperProject::decode(bytes(o));
        ASSERT_FALSE(p.ok()) << c.name;
        // All decoding failures share the DecodingError domain, and the Kind enum value becomes
        // the numeric code.
        EXPECT_EQ(p.error().domain, "DecodingError") << c.name;
        EXPECT_EQ(p.error().code, int(c.kind)) << c.name << ": " << qPrintable(p.error().description);
    }
}

TEST(ProjectDocument, UnknownLayerTypesFailWithTheTypeAsWritten)
{
    // Layer type matching is exact, so capitalised, unknown, empty or space-padded names all fail.
    // The description quotes the type unchanged, even when it is empty.
    for (const char* type : {"Image", "WATER", "text", "", "image "}) {
        auto p = decodeLayer(QJsonObject{{"type", type}, {"id", layerId}, {"url", "file:///a"}, {"transform", transformJson()}});
        ASSERT_FALSE(p.ok()) << type;
        EXPECT_EQ(p.error().code, int(Kind::dataCorrupted));
        EXPECT_EQ(p.error().description, QStringLiteral("Unknown layer type: ") + type);
    }
}

TEST(ProjectDocument, LayerKeysByKind)
{
    struct Case {
        const char* name;
        QJsonObject layer;
        bool ok;
    };
    const QJsonObject t = transformJson();
    // The rows show the requirements by kind. Image, video and model3D need url and transform, and
    // the url must parse and be non-empty. Web needs html and transform, and ignores url and
    // keyframes even when they are malformed. Particle needs config but not transform. Every layer
    // needs an id. Keyframes may be absent or null but not another type, and properties may be
    // absent but, when present, must have every key.
    const std::vector<Case> cases = {
        {"image minimal", {{"type", "image"}, {"id", layerId}, {"url", "file:///a.png"}, {"transform", t}}, true},
        {"image without url", {{"type", "image"}, {"id", layerId}, {"transform", t}}, false},
        {"image without transform", {{"type", "image"}, {"id", layerId}, {"url", "file:///a.png"}}, false},
        {"video keyframes null", {{"type", "video"}, {"id", layerId}, {"url", "file:///a"}, {"transform", t}, {"keyframes", QJsonValue::Null}}, true},
        {"video keyframes not an array", {{"type", "video"}, {"id", layerId}, {"url", "file:///a"}, {"transform", t}, {"keyframes", 3}}, false},
        {"model3D properties lacking a key",
         {{"type", "model3D"}, {"id", layerId}, {"url", "file:///a"}, {"transform", t}, {"properties", QJsonObject{{"name", "x"}}}}, false},
        {"web without transform", {{"type", "web"}, {"id", layerId}, {"html", "<b>"}}, false},
        {"web without html", {{"type", "web"}, {"id", layerId}, {"transform", t}}, false},
        {"web with url and keyframes", {{"type", "web"}, {"id", layerId}, {"html", "x"}, {"transform", t}, {"url", 5}, {"keyframes", "no"}}, true},
        {"particle without transform", {{"type", "particle"}, {"id", layerId}, {"config", QJsonObject{}}}, true},
        {"particle without config", {{"type", "particle"}, {"id", layerId}, {"transform", t}}, false},
        {"any layer without id", {{"type", "particle"}, {"config", QJsonObject{}}}, false},
        {"image with a bad url", {{"type", "image"}, {"id", layerId}, {"url", "http://exa mple.com/%zz"}, {"transform", t}}, false},
        {"image with an empty url", {{"type", "image"}, {"id", layerId}, {"url", ""}, {"transform", t}}, false},
        {"layer not an object", {{"type", "image"}}, false},
    };
    for (const auto& c : cases) {
        // decodeLayer yields a project result, so a bad layer fails the whole project.
        auto p = decodeLayer(c.layer);
        EXPECT_EQ(p.ok(), c.ok) << c.name << (p.ok() ? "" : qPrintable(": " + p.error().description));
    }
}

TEST(ProjectDocument, AbsentPartsGetTheirDefaultsAndAreWrittenAgain)
{
    // A video without properties or keyframes gets a default LayerProperties named after its kind
    // and an empty keyframe list, and both are written back explicitly.
    auto p = decodeLayer(QJsonObject{{"type", "video"}, {"id", layerId}, {"url", "file:///v.mp4"}, {"transform", transformJson()}});
    ASSERT_TRUE(p.ok());
    const EditorLayer& video = p->layers[0];
    LayerProperties expected;
    expected.name = "Video";
    EXPECT_EQ(video.properties(), expected);
    EXPECT_TRUE(video.keyframes().isEmpty());
    const QJsonObject written = reencoded(*p)["layers"].toArray()[0].toObject();
    EXPECT_EQ(written["keyframes"], QJsonArray());
    EXPECT_EQ(written["properties"].toObject()["name"], "Video");

    // A particle without a transform gets the identity transform and the name Particles.
    auto particle = decodeLayer(QJsonObject{{"type", "particle"}, {"id", layerId}, {"config", QJsonObject{}}});
    ASSERT_TRUE(particle.ok());
    EXPECT_EQ(particle->layers[0].transform(), LayerTransform::identity());
    EXPECT_EQ(particle->layers[0].properties().name, "Particles");

    // defaultName maps raw type strings to display names; for example, model3D becomes 3D Model.
    EXPECT_EQ(EditorLayer::defaultName("image"), "Image");
    EXPECT_EQ(EditorLayer::defaultName("web"), "Web");
    EXPECT_EQ(EditorLayer::defaultName("model3D"), "3D Model");
}

TEST(ProjectDocument, WebLayerDropsKeysItDoesNotUse)
{
    // Keys a web layer does not use, here url, keyframes and config, are discarded when reading,
    // so the written layer has exactly five keys.
    auto p = decodeLayer(QJsonObject{{"type", "web"}, {"id", layerId}, {"html", "<p>"}, {"transform", transformJson()},
                                     {"url", "file:///x"}, {"keyframes", QJsonArray{1}}, {"config", 1}});
    ASSERT_TRUE(p.ok());
    const QJsonObject written = reencoded(*p)["layers"].toArray()[0].toObject();
    const QStringList keys = written.keys();
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()),
              (QSet<QString>{"type", "id", "html", "transform", "properties"}));
}

TEST(ProjectDocument, WaterLayerReadsAsHiddenSnowAndIsWrittenAsParticle)
{
    // The expected config is the plain default, whatever config the water layer held.
    const ParticleConfig snow{EffectKind::snow, 0.5, 0, 1, 1, true};

    // The water layer's id, transform, zIndex, lock flag and blend mode survive. Its rain config
    // is replaced by the default snow, and it is renamed Removed Water and hidden, regardless of
    // the name written as Lake.
    auto full = decodeLayer(QJsonObject{{"type", "water"}, {"id", layerId}, {"transform", transformJson()}, {"properties", propertiesJson("Lake")},
                                        {"config", QJsonObject{{"kind", "rain"}}}});
    ASSERT_TRUE(full.ok()) << qPrintable(full.error().description);
    const auto* layer = full->layers[0].as<EditorLayer::Particle>();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->id, QUuid::fromString(layerId));
    EXPECT_EQ(layer->config, snow);
    EXPECT_EQ(layer->transform, LayerTransform::fromJson(transformJson(), {}));
    EXPECT_FALSE(layer->properties.isVisible);
    EXPECT_EQ(layer->properties.name, "Removed Water");
    EXPECT_EQ(layer->properties.zIndex, 7);
    EXPECT_TRUE(layer->properties.isLocked);
    EXPECT_EQ(layer->properties.blendMode, BlendMode::colorDodge);

    // A bare water layer needs only type and id. Its properties are the defaults with that name
    // and hidden, and its transform is the identity.
    auto bare = decodeLayer(QJsonObject{{"type", "water"}, {"id", layerId}});
    ASSERT_TRUE(bare.ok());
    LayerProperties expected;
    expected.name = "Removed Water";
    expected.isVisible = false;
    EXPECT_EQ(bare->layers[0].properties(), expected);
    EXPECT_EQ(bare->layers[0].transform(), LayerTransform::identity());

    // Re-encoding writes it as an ordinary particle layer, so the word water never appears in the
    // output again.
    const QJsonObject written = reencoded(*bare)["layers"].toArray()[0].toObject();
    EXPECT_EQ(written["type"], "particle");
    EXPECT_EQ(written["config"].toObject()["kind"], "snow");
    EXPECT_FALSE(bare->encode()->contains("water"));
}

TEST(ProjectDocument, ZIndexMustBeAWholeNumber)
{
    struct Case {
        QJsonValue z;
        bool ok;
    };
    // zIndex must be a whole JSON number within the 64-bit range: 5, 5.0 and -3 pass, while 5.5,
    // 1e19 (above the int64 maximum) and the string "5" fail.
    for (const Case& c : {Case{5, true}, Case{5.0, true}, Case{-3, true}, Case{5.5, false}, Case{1e19, false}, Case{"5", false}}) {
        QJsonObject props = propertiesJson();
        props["zIndex"] = c.z;
        auto p = decodeLayer(QJsonObject{{"type", "particle"}, {"id", layerId}, {"config", QJsonObject{}}, {"properties", props}});
        EXPECT_EQ(p.ok(), c.ok) << qPrintable(QJsonDocument(QJsonArray{c.z}).toJson());
    }
    // The document is spliced together as raw text so the literal digits reach the decoder.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so the exact check below
    // fails if zIndex passes through a double on the way.
    const QByteArray exact = bytes(projectJson(QJsonArray{})).replace("\"layers\":[]",
        QByteArray(R"("layers":[{"type":"particle","id":")") + layerId.toUtf8() + R"(","config":{},"properties":)"
            + R"({"blendMode":"Normal","effects":[],"isVisible":true,"isLocked":false,"name":"n","zIndex":9007199254740993,)"
            + R"("perfectLoop":{"enabled":false,"crossfadeDuration":1}}}])");
    auto p = WallpaperProject::decode(exact);
    ASSERT_TRUE(p.ok()) << qPrintable(p.error().description);
    EXPECT_EQ(p->layers[0].properties().zIndex, 9007199254740993LL);
}

TEST(ProjectDocument, NonFiniteNumbersAreAnEncodingError)
{
    // NaN and both infinities cannot be written as JSON numbers, so encode must fail, both at the
    // top level through duration and deep inside a layer transform's scale.
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (double v : bad) {
        // Only id and duration are set, and the other fields keep their defaults, so the
        // non-finite duration is the only problem.
        WallpaperProject p;
        p.id = QUuid::createUuid();
        p.duration = v;
        auto json = p.encode();
        ASSERT_FALSE(json.ok());
        EXPECT_EQ(json.error().domain, "EncodingError");

        WallpaperProject q;
        q.id = QUuid::createUuid();
        EditorLayer layer = imageLayer("x");
        LayerTransform t;
        t.scale = QSizeF(1, v);
        layer.setTransform(t);
        q.addLayer(layer);
        EXPECT_FALSE(q.encode().ok());
    }
}

TEST(ProjectDocument, BadInputFailsCleanly)
{
    const QByteArray valid = bytes(projectJson({}));
    // Empty input, garbage, truncated text, non-object roots, arrays nested 10,000 deep at the
    // root and inside a member, and a binary prefix with an embedded NUL must each fail without
    // crashing and carry a description.
    const QList<QByteArray> inputs = {
        QByteArray(), "garbage", "{", valid.left(valid.size() / 2), "[]", "null", "\"x\"", "{\"id\":",
        QByteArray(10000, '[') + QByteArray(10000, ']'),
        "{\"a\":" + QByteArray(10000, '[') + QByteArray(10000, ']') + "}",
        QByteArray("\xff\xfe\x00garbage", 10),
    };
    for (const QByteArray& input : inputs) {
        auto p = WallpaperProject::decode(input);
        ASSERT_FALSE(p.ok()) << input.left(40).constData();
        EXPECT_FALSE(p.error().description.isEmpty());
    }
}

TEST(ProjectDocument, LargeDocumentsDecodeOrFailWhole)
{
    // About 10 MB: many layers, then the same with one bad layer at the very end.
    QJsonObject layer{{"type", "web"}, {"id", layerId}, {"html", QString(400, QLatin1Char('x'))}, {"transform", transformJson()},
                      {"properties", propertiesJson()}};
    const QByteArray one = bytes(layer);
    // count is chosen so that count copies exceed 10 MiB. For example, if one layer encodes to
    // 1,000 bytes, count is 10485760 / 1000 + 1 = 10486.
    const qsizetype count = 10 * 1024 * 1024 / one.size() + 1;
    QByteArray layers = one;
    for (qsizetype i = 1; i < count; ++i)
        layers += ',' + one;
    const QByteArray empty = bytes(projectJson({}));
    const auto withLayers = [&](const QByteArray& list) {
        // Splices the layer list into the empty project's text. replace runs on a copy, so empty
        // stays reusable.
        return QByteArray(empty).replace("\"layers\":[]", "\"layers\":[" + list + "]");
    };
    const QByteArray doc = withLayers(layers);
    ASSERT_GE(doc.size(), 10 * 1024 * 1024);
    auto ok = WallpaperProject::decode(doc);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->layers.size(), count);

    // Appending one layer with a capitalised type at the very end fails the whole decode, and the
    // description is exactly the unknown-type message.
    layer["type"] = "Web";
    auto bad = WallpaperProject::decode(withLayers(layers + ',' + bytes(layer)));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().description, "Unknown layer type: Web");

    // A huge string where a number belongs is a type error, not a crash.
    QJsonObject o = projectJson({});
    // Ten million digits given as a string must be rejected as the wrong type for duration.
    o["duration"] = QString(10 * 1024 * 1024, QLatin1Char('9'));
    EXPECT_FALSE(WallpaperProject::decode(bytes(o)).ok());
}

TEST(ProjectDocument, KeyOrderAndUnknownKeysDoNotMatter)
{
    // Reversed key order, an unknown top-level object and an extra perfectLoop member are all
    // accepted. The lower-case id equals projectId once parsed, and unknown keys are not written
    // back.
    const QByteArray json = R"({"perfectLoop":{"crossfadeDuration":1,"enabled":false,"x":1},"mappings":[],"extra":{"deep":[1,2]},
        "duration":3.5,"layers":[],"title":"t","id":"123e4567-e89b-12d3-a456-426614174000"})";
    auto p = WallpaperProject::decode(json);
    ASSERT_TRUE(p.ok()) << qPrintable(p.error().description);
    EXPECT_EQ(p->id, QUuid::fromString(projectId));
    EXPECT_FALSE(p->encode()->contains("extra"));
}

TEST(ProjectDocument, ErrorsNameTheFailingKey)
{
    // A zIndex of 1.5 in the second layer must produce a description that carries the full path,
    // layers[1].properties.zIndex, including the array index and the nested keys.
    QJsonObject props = propertiesJson();
    props["zIndex"] = 1.5;
    const QJsonObject good{{"type", "particle"}, {"id", layerId}, {"config", QJsonObject{}}};
    QJsonObject bad = good;
    bad["properties"] = props;
    auto p = WallpaperProject::decode(bytes(projectJson(QJsonArray{good, bad})));
    ASSERT_FALSE(p.ok());
    EXPECT_TRUE(p.error().description.contains("layers[1].properties.zIndex")) << qPrintable(p.error().description);

    bad = good;
    // A string windX is a typeMismatch even though ParticleConfig reads most odd values leniently,
    // and the error path runs through config.
    bad["config"] = QJsonObject{{"windX", "left"}};
    p = WallpaperProject::decode(bytes(projectJson(QJsonArray{bad})));
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().code, int(Kind::typeMismatch));
    EXPECT_TRUE(p.error().description.contains("layers[0].config.windX")) << qPrintable(p.error().description);
}
