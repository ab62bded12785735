/*
 * Checks the still frame PreviewCompositor draws of a project at a given time and size, and how
 * MetalSceneCompositor::detach releases what it took from a scene player. compositePreview gives
 * no image for an empty size, and otherwise a canvas of exactly that size, black where no layer
 * gives a picture. The fakes stand in for the player, its video outputs and the texture cache,
 * recording which outputs remain and how often the cache is flushed.
 */
#include "Media/VideoProcessing/MetalEffects/MetalSceneCompositor.h"
#include "Media/VideoProcessing/PreviewCompositor.h"
#include "RenderTestProjects.h"
#include "support/MediaFixtures.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
using namespace RenderTestProjects;

TEST(PreviewCompositor, BlackCanvasForLayersWithoutPictures)
{
    PreviewCompositor preview;
    // Web, particle and missing-image layers all leave the canvas black.
    const auto img = preview.compositePreview(
        project(5, {webLayer(), particleLayer(EffectKind::snow, 1), imageLayer(QStringLiteral("/no/such.png"))}), 2,
        QSizeF(48, 32));
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->size(), QSize(48, 32));
    EXPECT_EQ(img->pixelColor(10, 10), QColor(Qt::black));
    // A zero size gives no image.
    EXPECT_FALSE(preview.compositePreview(project(1, {}), 0, QSizeF(0, 0)).has_value());
}

TEST(PreviewCompositor, VideoShowsItsFirstFrameMovedByItsKeyframes)
{
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
    // 16 × 16 of green; the canvas is 64 × 32, so the fitted square is 32 wide in the middle.
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(clip, QColor(0, 255, 0), 16, 16, 10, 1.0));
    auto p = project(3, {videoLayer(clip)});
    std::get<EditorLayer::Video>(p.layers[0].payload()).keyframes = {
        key(Keyframe::Property::positionX, 0, 32), key(Keyframe::Property::positionX, 2, 12)};
    PreviewCompositor preview;
    const auto atStart = preview.compositePreview(p, 0, QSizeF(64, 32));
    const auto later = preview.compositePreview(p, 2.5, QSizeF(64, 32));
    ASSERT_TRUE(atStart && later);
    // At the start the 32-wide square spans x 16 to 48, so the centre is green and x 2 is black.
    EXPECT_GT(atStart->pixelColor(32, 16).green(), 200);
    EXPECT_LT(atStart->pixelColor(2, 16).green(), 20);
    // Moved left by 20 pixels: the right part of the canvas is black again.
    EXPECT_LT(later->pixelColor(40, 16).green(), 20);
    // Shifted, the square spans −4 to 28, so x 4 is green and x 40 black.
    EXPECT_GT(later->pixelColor(4, 16).green(), 200);
}

struct FakeOutput : SceneVideoOutput {};
struct FakePlayer : ScenePlayer {
    bool item = true;
    QList<std::shared_ptr<SceneVideoOutput>> outputs;
    bool hasCurrentItem() const override { return item; }
    QList<std::shared_ptr<SceneVideoOutput>> currentItemOutputs() const override { return outputs; }
    // Removes every copy of the output, so the list shows what detach took off.
    void removeOutputFromCurrentItem(const std::shared_ptr<SceneVideoOutput>& o) override { outputs.removeAll(o); }
};
struct CountingCache : SceneTextureCache {
    int flushes = 0;
    void flush() override { ++flushes; }
};

TEST(MetalSceneCompositor, DetachTakesOnlyItsOwnOutputOffThePlayer)
{
    auto player = std::make_shared<FakePlayer>();
    auto mine = std::make_shared<FakeOutput>(), other = std::make_shared<FakeOutput>();
    player->outputs = {other, mine};
    auto cache = std::make_shared<CountingCache>();
    {
        MetalSceneCompositor c;
        c.attachedPlayer = player;
        c.videoOutput = mine;
        c.textureCache = cache;
        // A texture is set so detach can be seen clearing it.
        c.currentVideoCVTexture = std::make_shared<SceneTexture>();
        c.detach();
        // The other output stays where it was.
        EXPECT_EQ(player->outputs, (QList<std::shared_ptr<SceneVideoOutput>>{other}));
        EXPECT_FALSE(c.videoOutput);
        EXPECT_TRUE(c.attachedPlayer.expired());
        EXPECT_FALSE(c.currentVideoCVTexture);
        EXPECT_EQ(cache->flushes, 1);
        // An output that is no longer on the item is left alone; a gone player is fine.
        c.videoOutput = std::make_shared<FakeOutput>();
        c.attachedPlayer = player;
        c.detach();
        // The output is not on the item, so the list still holds its one entry.
        EXPECT_EQ(player->outputs.size(), 1);
    }
    // Release detaches and flushes once more.
    EXPECT_EQ(cache->flushes, 4);
}
}
