/*
 * Tests the project's layer edits (moving, adding, deleting and duplicating layers) and the
 * accessors common to every layer kind. Layers start with a z index of 100, so the tests can tell
 * which edits renumber them. An in-range move, any delete and a duplicate that finds its layer set
 * each z to the layer's position. An out-of-range move, a duplicate of an unknown id and an add
 * leave the existing values.
 */
#include "ProjectFixtures.h"

using fixtures::imageLayer;

namespace {
WallpaperProject project(const QStringList& names)
{
    WallpaperProject p;
    p.id = QUuid::createUuid();
    for (const QString& n : names)
        p.layers.append(imageLayer(n, 100));
    return p;
}
QStringList names(const WallpaperProject& p)
{
    QStringList out;
    for (const auto& l : p.layers)
        out.append(l.properties().name);
    return out;
}
QList<qint64> zs(const WallpaperProject& p)
{
    QList<qint64> out;
    for (const auto& l : p.layers)
        out.append(l.properties().zIndex);
    return out;
}
} // namespace

TEST(LayerOperations, MoveLayer)
{
    struct Case {
        qsizetype from, to;
        QStringList order;
        bool renumbered;
    };
    // The destination index counts slots before removal: moving A from 0 to 2 lands it after B,
    // and moving it to 4 puts it last. Moving 1 to 1 or 1 to 2 keeps the order but still
    // renumbers. A source outside 0 to 3 or a destination outside 0 to 4 changes nothing.
    const Case cases[] = {
        {0, 2, {"B", "A", "C", "D"}, true},
        {0, 4, {"B", "C", "D", "A"}, true},
        {3, 0, {"D", "A", "B", "C"}, true},
        {1, 1, {"A", "B", "C", "D"}, true},
        {1, 2, {"A", "B", "C", "D"}, true},
        {4, 0, {"A", "B", "C", "D"}, false},
        {0, 5, {"A", "B", "C", "D"}, false},
        {-1, 0, {"A", "B", "C", "D"}, false},
        {0, -1, {"A", "B", "C", "D"}, false},
    };
    for (const Case& c : cases) {
        WallpaperProject p = project({"A", "B", "C", "D"});
        p.moveLayer(c.from, c.to);
        EXPECT_EQ(names(p), c.order) << c.from << "->" << c.to;
        const QList<qint64> expected = c.renumbered ? QList<qint64>{0, 1, 2, 3} : QList<qint64>{100, 100, 100, 100};
        EXPECT_EQ(zs(p), expected) << c.from << "->" << c.to;
    }
}

TEST(LayerOperations, AddLayerNumbersOnlyTheNewLayer)
{
    // The added layer's z becomes the number of layers before it, 0 here and 2 below, whatever z
    // it came with. The other layers keep 5 and 9.
    WallpaperProject empty = project({});
    empty.addLayer(imageLayer("X", 42));
    EXPECT_EQ(zs(empty), QList<qint64>{0});

    WallpaperProject p = project({"A", "B"});
    p.layers[0].properties().zIndex = 5;
    p.layers[1].properties().zIndex = 9;
    p.addLayer(imageLayer("C"));
    EXPECT_EQ(zs(p), (QList<qint64>{5, 9, 2}));
}

TEST(LayerOperations, DeleteLayer)
{
    // Deleting an unknown id removes nothing, yet still renumbers the z values from 100 to 0, 1
    // and 2.
    WallpaperProject p = project({"A", "B", "C"});
    p.deleteLayer(QUuid::createUuid());
    EXPECT_EQ(names(p), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(zs(p), (QList<qint64>{0, 1, 2}));

    // Copying layer 0 over layer 2 gives A twice with one id. The delete removes both copies,
    // leaving only B.
    p.layers[2] = p.layers[0];  // two layers with one id
    p.deleteLayer(p.layers[0].id());
    EXPECT_EQ(names(p), QStringList{"B"});
    EXPECT_EQ(zs(p), QList<qint64>{0});
}

TEST(LayerOperations, DuplicateLayer)
{
    WallpaperProject p = project({"A", "Video", "C"});
    EditorLayer::Video video;
    video.id = QUuid::createUuid();
    video.url = QUrl("file:///v.mp4");
    video.transform.position = {12, 34};
    video.keyframes = {Keyframe{QUuid::createUuid(), 1, Keyframe::Property::opacity, 0.5, Keyframe::Easing::easeIn}};
    video.properties.name = "Video";
    video.properties.effects = {LayerEffect::make(LayerEffect::EffectType::glow)};
    video.properties.blendMode = BlendMode::screen;
    p.layers[1] = EditorLayer(video);

    // The copy goes right after the original, with a new id and " Copy" added to its name. It
    // keeps the url, transform, keyframes, effects and blend mode, and takes z 2 from the
    // renumbering.
    p.duplicateLayer(video.id);
    EXPECT_EQ(names(p), (QStringList{"A", "Video", "Video Copy", "C"}));
    EXPECT_EQ(zs(p), (QList<qint64>{0, 1, 2, 3}));
    const EditorLayer& copy = p.layers[2];
    EXPECT_NE(copy.id(), video.id);
    const auto* v = copy.as<EditorLayer::Video>();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->url, video.url);
    EXPECT_EQ(v->transform, video.transform);
    EXPECT_EQ(v->keyframes, video.keyframes);
    LayerProperties expected = video.properties;
    expected.name = "Video Copy";
    expected.zIndex = 2;
    EXPECT_EQ(v->properties, expected);

    // Duplicating the copy appends " Copy" once more instead of numbering the copies.
    p.duplicateLayer(copy.id());
    EXPECT_EQ(p.layers[3].properties().name, "Video Copy Copy");

    WallpaperProject q = project({"A", "B"});
    // An unknown id duplicates nothing and, unlike delete, leaves every z at 100.
    q.duplicateLayer(QUuid::createUuid());
    EXPECT_EQ(zs(q), (QList<qint64>{100, 100}));
}

TEST(LayerOperations, CommonAccessors)
{
    EditorLayer::Particle particle;
    particle.id = QUuid::createUuid();
    particle.config.kind = EffectKind::rain;
    particle.properties.name = "Rain";
    EditorLayer layer(particle);
    EXPECT_TRUE(layer.keyframes().isEmpty());
    // Each layer kind has its own icon name: sparkles for particles, globe for web, cube for a 3D
    // model, film for video and photo for an image.
    EXPECT_EQ(layer.iconName(), "sparkles");
    LayerTransform t;
    t.rotation = 30;
    layer.setTransform(t);
    EXPECT_EQ(layer.transform().rotation, 30);
    EXPECT_EQ(layer.as<EditorLayer::Particle>()->config.kind, EffectKind::rain);
    EXPECT_EQ(layer.properties().name, "Rain");

    EditorLayer::Web web;
    EXPECT_EQ(EditorLayer(web).iconName(), "globe");
    EXPECT_EQ(EditorLayer(EditorLayer::Model3D{}).iconName(), "cube");
    EXPECT_EQ(EditorLayer(EditorLayer::Video{}).iconName(), "film");
    EXPECT_EQ(imageLayer("x").iconName(), "photo");
}
