#include "Media/VideoProcessing/MetalEffects/MetalParticleOfflineRenderer.h"
#include "Media/VideoProcessing/MetalEffects/ParticleSimulation.h"
#include "Media/VideoProcessing/PreviewCompositor.h"
#include "Media/VideoProcessing/TimelineRenderer.h"
#include "Platform/Media/VideoReader.h"
#include "RenderTestProjects.h"
#include "Utilities/WallpaperPlaybackRouting.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using namespace RenderTestProjects;
using Offline = MetalParticleOfflineRenderer;

ParticleConfig config(EffectKind kind, double intensity)
{
    ParticleConfig c;
    c.kind = kind;
    c.intensity = intensity;
    return c;
}

Raster blackFrame(int w, int h)
{
    Raster r(IRect{0, 0, w, h}, true);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            r.pixel(i, j)[3] = 1;
    return r;
}

TEST(MetalParticleOfflineRenderer, SeedsTheSameParticlesEveryTime)
{
    // Layer 0, particle 0: m = 0, so x = 0 and y = h(0.31) × height.
    const Particle first = Offline::seededParticle(0, 0, 640, 360);
    EXPECT_EQ(first.position[0], 0.0f);
    EXPECT_FLOAT_EQ(first.position[1], Offline::seedHash(0.31f) * 360);
    const float x = std::sin(0.31f * 12989.0f) * 43758.547f;
    EXPECT_FLOAT_EQ(Offline::seedHash(0.31f), x - std::floor(x));
    for (int k : {1, 17, 3999}) {
        const Particle p = Offline::seededParticle(1, k, 640, 360);
        EXPECT_GE(p.size, 0.6f);
        EXPECT_LT(p.size, 1.6f);
        EXPECT_GE(p.seed, 0.0f);
        EXPECT_LT(p.seed, 1.0f);
        EXPECT_FALSE(p == Offline::seededParticle(0, k, 640, 360));  // layers are offset by 0.17
    }
    Offline a, b;
    a.configure({config(EffectKind::rain, 1), config(EffectKind::snow, 0.5)}, QSizeF(640, 360));
    b.configure({config(EffectKind::rain, 1), config(EffectKind::snow, 0.5)}, QSizeF(640, 360));
    ASSERT_EQ(a.layers().size(), 2);
    EXPECT_EQ(*a.layers()[1].buffer, *b.layers()[1].buffer);
    EXPECT_EQ(a.layers()[1].buffer->size(), 4000u);
    // Nothing for a size without area.
    Offline none;
    none.configure({config(EffectKind::rain, 1)}, QSizeF(0, 360));
    EXPECT_FALSE(none.layers()[0].buffer);
}

TEST(MetalParticleOfflineRenderer, StepsTimeAndReseedsOnResize)
{
    Offline r;
    r.configure({config(EffectKind::snow, 0.5)}, QSizeF(100, 80));
    // The first frame runs at time 0 with the step, the next at one step; 0.2 s is not clamped.
    EXPECT_EQ(r.uniforms(r.layers()[0].config, 100, 80, 0.2f).time, 0.0f);
    EXPECT_EQ(r.uniforms(r.layers()[0].config, 100, 80, 0.2f).deltaTime, 0.2f);
    EXPECT_EQ(r.uniforms(r.layers()[0].config, 100, 80, 0.2f).particleCount, 2000u);
    EXPECT_EQ(r.uniforms(r.layers()[0].config, 100, 80, 0.2f).kind, 1u);
    EXPECT_EQ(r.uniforms(r.layers()[0].config, 100, 80, 0.2f).cursorEnabled, 0u);
    Raster f = blackFrame(100, 80);
    r.compositeParticles(f, 0.2f);
    EXPECT_FLOAT_EQ(r.elapsedTime, 0.2f);
    EXPECT_FLOAT_EQ(r.uniforms(r.layers()[0].config, 100, 80, 0.2f).time, 0.2f);
    // One pixel wider keeps the particles; two pixels restarts them at time 0.
    const auto before = *r.layers()[0].buffer;
    Raster wider = blackFrame(101, 80);
    r.compositeParticles(wider, 0.1f);
    EXPECT_FLOAT_EQ(r.elapsedTime, 0.3f);
    Raster wider2 = blackFrame(102, 80);
    r.compositeParticles(wider2, 0.1f);
    EXPECT_FLOAT_EQ(r.elapsedTime, 0.1f);
    EXPECT_EQ(r.layers()[0].seededViewportSize, QSizeF(102, 80));

    // Intensity 0 everywhere: nothing drawn, time stays.
    Offline idle;
    idle.configure({config(EffectKind::rain, 0)}, QSizeF(100, 80));
    const std::vector<Particle> seeded = *idle.layers()[0].buffer;
    Raster g = blackFrame(100, 80);
    idle.compositeParticles(g, 0.1f);
    EXPECT_EQ(idle.elapsedTime, 0.0f);
    EXPECT_EQ(*idle.layers()[0].buffer, seeded);
    for (int j = 0; j < 80; ++j)
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(g.pixel(i, j)[0], 0.0f);
}

TEST(MetalParticleOfflineRenderer, DrawsIdenticalFramesOnEveryRun)
{
    const auto run = [] {
        Offline r;
        r.configure({config(EffectKind::rain, 0.6), config(EffectKind::snow, 1)}, QSizeF(160, 90));
        std::vector<Raster> frames;
        for (int i = 0; i < 5; ++i) {
            Raster f = blackFrame(160, 90);
            r.compositeParticles(f, 1.0f / 30);
            frames.push_back(std::move(f));
        }
        return frames;
    };
    const auto a = run(), b = run();
    double lit = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(std::memcmp(a[i].row(0), b[i].row(0), 160 * 90 * 4 * sizeof(float)), 0) << "frame " << i;
        for (int j = 0; j < 90; ++j)
            for (int x = 0; x < 160; ++x)
                lit += a[i].pixel(x, j)[0];
    }
    EXPECT_GT(lit, 100.0);  // snow and rain are visible over black
    // Snow flakes are white and never brighter than white.
    for (int j = 0; j < 90; ++j)
        for (int x = 0; x < 160; ++x)
            ASSERT_LE(a[4].pixel(x, j)[0], 1.0001f);
}

// One rain streak, falling straight or slanted by the wind, lights exactly the pixels whose centres
// lie inside its rectangle (its length along the fall, its width across), on 8-bit frames as on
// float frames, and both kinds of frame agree on how bright each pixel is.
TEST(MetalParticleOfflineRenderer, AStreakLightsThePixelsOfItsRectangleWhateverTheWind)
{
    for (const float wind : {0.0f, 0.8f, -2.5f, 12.0f}) {
        SCOPED_TRACE(wind);
        Particle p;
        p.position[0] = 100.3f;
        p.position[1] = 90.6f;
        p.size = 1.6f;
        p.seed = 0.9f;
        ParticleUniforms u;
        u.viewportSize[0] = 200;
        u.viewportSize[1] = 180;
        u.windX = wind;
        u.gravity = 1;
        u.sizeScale = 2;
        u.kind = 0;
        u.particleCount = 1;
        // The streak's rectangle: along its fall (wind across, gravity down), centred on the particle.
        const double scale = p.size * u.sizeScale, weight = 0.75 + 0.25 * p.size;
        const double vx = wind * 160.0 * weight, vy = (900.0 + 600.0 * p.seed) * weight, speed = std::hypot(vx, vy);
        const double halfLength = (14.0 + 16.0 * p.seed) * scale / 2, halfWidth = std::max(0.75, 0.6 * scale);
        const auto inside = [&](int x, int y, double margin) {
            const double dx = x + 0.5 - p.position[0], dy = y + 0.5 - p.position[1];
            const double along = (dx * vx + dy * vy) / speed, across = (dx * vy - dy * vx) / speed;
            return std::abs(along) <= halfLength + margin && std::abs(across) <= halfWidth + margin;
        };

        QImage eight(200, 180, QImage::Format_RGB32);
        eight.fill(Qt::black);
        Offline::drawParticles(eight, {p}, u);
        Raster real = blackFrame(200, 180);
        Offline::drawParticles(real, {p}, u);
        int lit = 0, expected = 0, unsure = 0;
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 200; ++x) {
                const int blue = qBlue(eight.pixel(x, y));
                const float realBlue = real.pixel(x, 179 - y)[2];
                ASSERT_LE(std::abs(blue - realBlue * 255.0f), 1.0f) << x << "," << y;
                lit += realBlue > 0;
                ASSERT_TRUE(realBlue == 0 || inside(x, y, 0.01)) << "lit outside the streak at " << x << "," << y;
                expected += inside(x, y, -0.01);
                unsure += inside(x, y, 0.01) && !inside(x, y, -0.01);
            }
        EXPECT_GE(lit, expected);
        EXPECT_LE(lit, expected + unsure);
        EXPECT_GT(expected, 300);
    }
}

TimelineRenderer::RenderConfig smallConfig()
{
    TimelineRenderer::RenderConfig c;
    c.width = 64;
    c.height = 36;
    c.fps = 10;
    return c;
}

TEST(LockScreenBake, BakesOnceIntoTheCacheFolder)
{
    TempHome home;
    auto p = project(1.0, {particleLayer(EffectKind::snow, 1, 1), particleLayer(EffectKind::rain, 1, 0)});
    auto url = TimelineRenderer::renderLockScreenVideo(p, smallConfig());
    ASSERT_TRUE(url.ok()) << url.error().description.toStdString();
    const QString key = WallpaperPlaybackRouting::lockScreenRenderCacheKey(p, smallConfig());
    EXPECT_EQ(url.value().toLocalFile(), home.supportFolder() + QStringLiteral("/LockScreenRenders/") + key + QStringLiteral(".mp4"));
    EXPECT_EQ(QDir(home.supportFolder() + QStringLiteral("/LockScreenRenders"))
                  .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)
                  .size(),
              1);
    const auto probe = MediaFixtures::probeVideo(url.value().toLocalFile());
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.frames, 10);
    EXPECT_EQ(probe.width, 64);
    // Snow over the black background: some pixels are bright.
    auto frame = VideoReader::stillFrame(url.value().toLocalFile(), 0.5);
    ASSERT_TRUE(frame.ok());
    int bright = 0;
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 64; ++x)
            bright += frame.value().pixelColor(x, y).lightness() > 80;
    EXPECT_GT(bright, 5);

    // The second call returns the cached file untouched, also after a change the key ignores.
    const QDateTime written = QFileInfo(url.value().toLocalFile()).lastModified();
    auto withEffect = p;
    withEffect.layers[0].properties().effects.append(LayerEffect::make(LayerEffect::EffectType::sepiaTone));
    auto again = TimelineRenderer::renderLockScreenVideo(withEffect, smallConfig());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), url.value());
    EXPECT_EQ(QFileInfo(url.value().toLocalFile()).lastModified(), written);
}

TEST(LockScreenBake, RefusesProjectsWithoutVisibleParticlesOrFrames)
{
    TempHome home;
    auto hidden = project(1.0, {particleLayer(EffectKind::snow, 1, 0, false)});
    auto r = TimelineRenderer::renderLockScreenVideo(hidden, smallConfig());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), (Error{QStringLiteral("render"), -2, QStringLiteral("No particle layers to bake")}));
    for (double duration : {double(NAN), -2.0}) {
        auto bad = TimelineRenderer::renderLockScreenVideo(project(duration, {particleLayer(EffectKind::rain, 1)}),
                                                           smallConfig());
        ASSERT_FALSE(bad.ok());
        EXPECT_EQ(bad.error(), (Error{QStringLiteral("render"), -1, QStringLiteral("Lock screen render failed")}));
    }
    auto c = smallConfig();
    c.codec = QStringLiteral("prores");
    EXPECT_FALSE(TimelineRenderer::renderLockScreenVideo(project(1, {particleLayer(EffectKind::rain, 1)}), c).ok());
    // Nothing is left in the cache folder for a later call to take as a bake.
    EXPECT_TRUE(QDir(home.supportFolder() + QStringLiteral("/LockScreenRenders"))
                    .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
}

TEST(LockScreenBake, DrawsImageLayersUnderTheParticles)
{
    TempHome home;
    QImage img(16, 9, QImage::Format_RGB32);
    img.fill(QColor(0, 0, 200));
    const QString path = home.path() + QStringLiteral("/blue.png");
    ASSERT_TRUE(img.save(path));
    // The particle layer sits lowest in the stack and is still drawn over the picture.
    auto p = project(0.5, {particleLayer(EffectKind::rain, 0.005, 0), imageLayer(path, 1)});
    auto url = TimelineRenderer::renderLockScreenVideo(p, smallConfig());
    ASSERT_TRUE(url.ok());
    auto frame = VideoReader::stillFrame(url.value().toLocalFile(), 0.2);
    ASSERT_TRUE(frame.ok());
    int blue = 0, streaked = 0;
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 64; ++x) {
            const QColor c = frame.value().pixelColor(x, y);
            blue += c.blue() > 150 && c.red() < 40;
            streaked += c.red() > 40;
        }
    EXPECT_GT(blue, 1000);
    EXPECT_GT(streaked, 0);
}
// A layer file that is a named pipe without a writer (opening it to read would wait for one for
// good): the bake and the editor's render of the project fail at once with "Not a regular file",
// leaving nothing in the cache; a frame or the editor's version thumbnail drawn on its own leaves
// the picture out instead of waiting; a video layer that is a pipe is left out of the bake.
TEST(LockScreenBake, ALayerFileThatIsANamedPipeFailsAtOnce)
{
    TempHome home;
    ScopedEnv tmp{"TMPDIR", QFile::encodeName(home.path())};
    const QString picture = home.path() + QStringLiteral("/picture.png");
    const QString clip = home.path() + QStringLiteral("/clip.mp4");
    for (const QString& pipe : {picture, clip})
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const Error refused{QStringLiteral("NSPOSIXErrorDomain"), EINVAL, QStringLiteral("Not a regular file: ") + picture};
    const auto described = [](const Result<QUrl>& r) {
        return r.ok() ? QStringLiteral("made")
                      : r.error().domain + QLatin1Char(' ') + QString::number(r.error().code) + QLatin1Char(' ') + r.error().description;
    };
    const QString refusal = described(Result<QUrl>(refused));
    const auto bakeOf = [&](QList<EditorLayer> layers) {
        layers.append(particleLayer(EffectKind::rain, 0.5, 9));
        return described(TimelineRenderer::renderLockScreenVideo(project(1, layers), smallConfig()));
    };
    const struct {
        const char* what;
        std::function<QString()> run;
        QString expected;
    } cases[] = {
        {"bake, picture layer", [&] { return bakeOf({imageLayer(picture)}); }, refusal},
        {"editor render, picture layer",
         [&] { return described(TimelineRenderer::renderPreviewWithProgress(project(1, {imageLayer(picture)}), smallConfig(), {})); },
         refusal},
        {"one frame, picture layer",
         [&] {
             const WallpaperProject p = project(1, {imageLayer(picture)});
             const LayerCompositor compositor;
             TimelineRenderer::FrameContext ctx;
             ctx.project = &p;
             ctx.canvasSize = QSizeF(64, 36);
             ctx.compositor = &compositor;
             ctx.backgroundColor = QColor(0, 0, 255);
             const QColor c = TimelineRenderer::compositeFrame(ctx).toQImage(Rect{0, 0, 64, 36}).pixelColor(32, 18);
             return QStringLiteral("background %1").arg(c.blue() > 250 && c.red() < 5 && c.green() < 5);
         },
         QStringLiteral("background 1")},
        {"editor's version thumbnail, picture layer",
         [&] {
             const PreviewCompositor preview;
             const std::optional<QImage> thumbnail = preview.compositePreview(project(1, {imageLayer(picture)}), 0, QSizeF(64, 36));
             return QStringLiteral("black %1").arg(thumbnail && thumbnail->pixelColor(32, 18) == QColor(Qt::black));
         },
         QStringLiteral("black 1")},
        {"bake, video layer", [&] { return bakeOf({videoLayer(clip)}); }, QStringLiteral("made")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto running = std::async(std::launch::async, c.run);
        const bool ended = running.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (!ended) {
            // The watchdog: a writer that comes and goes ends the wait, so the worker is not left stuck.
            for (const QString& pipe : {picture, clip}) {
                const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0)
                    ::close(writer);
            }
        }
        const QString result = running.get();
        EXPECT_TRUE(ended) << "waited on the pipe";
        EXPECT_EQ(result.toStdString(), c.expected.toStdString());
    }
    // Only the bake without the video layer is in the cache; the refused ones left nothing.
    EXPECT_EQ(QDir(home.supportFolder() + QStringLiteral("/LockScreenRenders"))
                  .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)
                  .size(),
              1);
}
}
