/*
 * Tests the timeline renderer on tiny 64 × 36 projects in two ways. Single frames come from
 * compositeFrame, through frameOf or KeptFrames, and are checked by sampling pixels or by
 * comparing checksums with recorded tables. Full renders go through renderPreviewWithProgress or
 * renderWithProgress, and the written file is probed and decoded. RenderTemp points TMPDIR at a
 * private folder, so a test can see every file a render leaves behind. Each frame call needs a
 * compositor and video generators built from the same project.
 */
#include "Media/VideoProcessing/TimelineRenderer.h"
#include "Platform/Media/VideoReader.h"
#include "RenderTestProjects.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
using namespace RenderTestProjects;
using P = Keyframe::Property;
using TimelineRenderer::RenderConfig;

// Writes a flat-colour PNG and returns its path. The default 16 × 9 has the canvas's 16:9 shape,
// so it fills the 64 × 36 canvas exactly.
QString solidPng(const QTemporaryDir& dir, const QString& name, const QColor& c, int w = 16, int h = 9)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    const QString path = dir.filePath(name);
    img.save(path);
    return path;
}

// A 64 × 36 render at fps frames per second. The other fields, the background colour among them,
// keep their defaults.
RenderConfig small(int fps = 10)
{
    RenderConfig c;
    c.width = 64;
    c.height = 36;
    c.fps = fps;
    return c;
}

// Reads one pixel with y counted up from the bottom, so yFromTop is flipped: on 36 rows, yFromTop
// 18 reads row 36 - 1 - 18 = 17. Channels are clamped to 0..1 before QColor::fromRgbF takes them.
QColor sample(const Image& frame, int x, int yFromTop, int height = 36)
{
    const Raster r = frame.render(IRect{x, height - 1 - yFromTop, 1, 1});
    const float* p = r.pixel(0, 0);
    return QColor::fromRgbF(std::clamp(p[0], 0.f, 1.f), std::clamp(p[1], 0.f, 1.f), std::clamp(p[2], 0.f, 1.f));
}

// Checks each 0..255 channel within tol and tags failures with what. EXPECT_NEAR does not stop the
// test, so all three channels are reported.
void expectColor(const QColor& got, const QColor& want, int tol, const char* what)
{
    EXPECT_NEAR(got.red(), want.red(), tol) << what;
    EXPECT_NEAR(got.green(), want.green(), tol) << what;
    EXPECT_NEAR(got.blue(), want.blue(), tol) << what;
}

// Composites one frame at time t without encoding. A fresh compositor and fresh generators are
// made on each call, and no image cache is passed, so nothing carries over between frames. cmTime
// counts 1/600 s units, so t = 0.55 gives 330.
Image frameOf(const WallpaperProject& project, double t, const RenderConfig& config = small())
{
    LayerCompositor compositor;
    TimelineRenderer::VideoGenerators gens = TimelineRenderer::makeVideoGenerators(project);
    TimelineRenderer::FrameContext ctx;
    ctx.project = &project;
    ctx.time = t;
    ctx.cmTime = qRound64(t * 600);
    ctx.canvasSize = QSizeF(config.width, config.height);
    ctx.compositor = &compositor;
    ctx.videoGenerators = &gens;
    ctx.backgroundColor = config.backgroundColor;
    return TimelineRenderer::compositeFrame(ctx);
}

// The render's files land in a private temporary folder.
struct RenderTemp {
    // Declared before tmp, so the folder exists when TMPDIR is set to its path, and it is
    // destroyed after tmp.
    QTemporaryDir dir;
    ScopedEnv tmp{"TMPDIR", QFile::encodeName(dir.path())};
    // Hidden files are listed too, so a hidden temporary left by a render would be counted.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot); }
};

TEST(TimelineRenderer, FrameCountsAndPerfectLoopChoice)
{
    // Counts truncate: 2.5 × 30 = 75, while 0.99 × 30 = 29.7 gives 29, not 30.
    EXPECT_EQ(TimelineRenderer::frameCount(2.5, 30), 75);
    EXPECT_EQ(TimelineRenderer::frameCount(0.99, 30), 29);
    EXPECT_EQ(TimelineRenderer::frameCount(0, 30), 0);
    // Negative, NaN or infinite durations, and a zero fps, give no count instead of a number.
    for (double bad : {-1.0, double(NAN), double(INFINITY)})
        EXPECT_FALSE(TimelineRenderer::frameCount(bad, 30).has_value());
    EXPECT_FALSE(TimelineRenderer::frameCount(1, 0).has_value());

    QTemporaryDir dir;
    // An image at index 0, then two videos at indices 1 and 2.
    auto p = project(10, {imageLayer(dir.filePath(QStringLiteral("a.png"))), videoLayer(QStringLiteral("/a.mp4")),
                          videoLayer(QStringLiteral("/b.mp4"))});
    EXPECT_FALSE(TimelineRenderer::getEffectivePerfectLoop(p).has_value());
    p.perfectLoop = PerfectLoopSettings{true, 2.0};
    EXPECT_EQ(TimelineRenderer::getEffectivePerfectLoop(p), (PerfectLoopLayerSettings{true, 2.0}));
    // Image layers are never consulted; the first video layer with its own loop wins.
    p.layers[0].properties().perfectLoop = PerfectLoopLayerSettings{true, 5.0};
    // A layer's own loop takes precedence over the project's 2.0 s.
    p.layers[2].properties().perfectLoop = PerfectLoopLayerSettings{true, 0.5};
    EXPECT_EQ(TimelineRenderer::getEffectivePerfectLoop(p), (PerfectLoopLayerSettings{true, 0.5}));
    p.layers[1].properties().perfectLoop = PerfectLoopLayerSettings{true, 0.25};
    EXPECT_EQ(TimelineRenderer::getEffectivePerfectLoop(p), (PerfectLoopLayerSettings{true, 0.25}));
}

TEST(TimelineRenderer, CompositesLayersInStackingOrderWithTheirBlendModes)
{
    QTemporaryDir dir;
    // A 16 × 9 picture fills the 64 × 36 canvas; a 9 × 9 one stands centred with bars beside it.
    const QString white = solidPng(dir, QStringLiteral("white.png"), Qt::white);
    const QString grey = solidPng(dir, QStringLiteral("grey.png"), QColor(128, 128, 128), 9, 9);
    const QString red = solidPng(dir, QStringLiteral("red.png"), Qt::red);
    // The list is not in z order: grey at z 2 multiplies over white at z 1. The web layer puts
    // nothing on the canvas.
    auto p = project(1, {imageLayer(grey, 2, BlendMode::multiply), imageLayer(white, 1), webLayer()});
    // A red layer on top that is hidden; if it were drawn, both samples would be red.
    EditorLayer hidden = imageLayer(red, 3);
    hidden.properties().isVisible = false;
    p.layers.append(hidden);

    const Image f = frameOf(p, 0);
    // Multiply keeps 128 grey over white: 128/255 × 1.
    expectColor(sample(f, 32, 18), QColor(128, 128, 128), 2, "multiply over white");
    // The 9 × 9 square is scaled to 36 × 36 and centred over columns 14..49, so x = 2 lies in the
    // white bar.
    expectColor(sample(f, 2, 18), Qt::white, 1, "beside the square");

    // Screen, keyframed opacity × the transform's opacity, a position away from the centre.
    auto q = project(1, {imageLayer(white, 0), imageLayer(grey, 1, BlendMode::screen)});
    // The white bottom layer is replaced by a dark red one, still at z 0.
    q.layers[0] = imageLayer(solidPng(dir, QStringLiteral("dark.png"), QColor(64, 0, 0)), 0);
    auto& top = std::get<EditorLayer::Image>(q.layers[1].payload());
    // Opacity rises from 0 at t = 0 to 1 at t = 1. positionX has a single key, so it holds 10 at
    // every time.
    top.keyframes = {key(P::opacity, 0, 0), key(P::opacity, 1, 1), key(P::positionX, 0, 10)};
    // Multiplies the keyframed opacity: at t = 1 the layer is drawn at 1 × 0.5.
    top.transform.opacity = 0.5;
    const Image g = frameOf(q, 1);
    // Screen of 0.25 × 128 grey over (64, 0, 0); the square's centre moved to x = 10.
    const double s = 0.5 * 128 / 255.0;
    // Screen is a + b - a·b per channel. With s ≈ 0.251, red is 0.251 + 0.251 - 0.063 ≈ 0.439
    // (about 112); green and blue are over 0, so they are just s (about 64).
    expectColor(sample(g, 10, 18), QColor::fromRgbF(s + 64 / 255.0 - s * 64 / 255.0, s, s), 2, "screen");
    // The 36-wide square centred at x = 10 spans about -8..28, so x = 32 shows only the dark
    // layer.
    expectColor(sample(g, 32, 18), QColor(64, 0, 0), 1, "square gone from the centre");
    // At time 0 the opacity keyframe is 0: nothing of the square.
    expectColor(sample(frameOf(q, 0), 10, 18), QColor(64, 0, 0), 1, "transparent");
}

TEST(TimelineRenderer, MissingOrBrokenMediaOnlyDropTheirLayers)
{
    QTemporaryDir dir;
    // A thousand bytes of 'z' under an .mp4 name: the file exists but cannot be decoded.
    QFile junk(dir.filePath(QStringLiteral("junk.mp4")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(1000, 'z'));
    junk.close();
    RenderConfig c = small();
    // A blue background makes a dropped layer show as pure blue.
    c.backgroundColor = QColor(0, 0, 255);
    // Each layer fails or draws nothing in its own way: a missing picture, a junk video, a rain
    // effect and a web layer. The sample at (30, 10) must still be the background.
    auto p = project(1, {imageLayer(dir.filePath(QStringLiteral("missing.png"))), videoLayer(junk.fileName()),
                         particleLayer(EffectKind::rain, 1), webLayer()});
    expectColor(sample(frameOf(p, 0.5, c), 30, 10), QColor(0, 0, 255), 1, "background");
    // NaN keyframes and a hundred layers do not break a frame.
    const QString white = solidPng(dir, QStringLiteral("w.png"), Qt::white);
    auto many = project(1, {});
    for (int i = 0; i < 100; ++i)
        many.layers.append(imageLayer(white, i, BlendModes::allCases()[i % 18]));
    // The top layer gets a NaN position and an infinite rotation.
    std::get<EditorLayer::Image>(many.layers[99].payload()).keyframes = {key(P::positionX, 0, NAN),
                                                                          key(P::rotation, 0, INFINITY)};
    (void)frameOf(many, 0.5).toQImage(Rect{0, 0, 64, 36});
}

TEST(TimelineRenderer, RendersAProjectToAProbeableFile)
{
    RenderTemp temp;
    const QString clip = temp.dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(clip, QColor(0, 200, 0), 64, 36, 10, 3.0));
    const QString white = solidPng(temp.dir, QStringLiteral("white.png"), Qt::white);
    // The video sits above white with multiply, so the centre stays the clip's green.
    auto p = project(2.5, {imageLayer(white, 0), videoLayer(clip, 1)});
    p.layers[1].properties().blendMode = BlendMode::multiply;

    // Each progress call is recorded as (fraction, message) and compared with the expected
    // sequence below.
    QList<std::pair<double, QString>> progress;
    auto url = TimelineRenderer::renderPreviewWithProgress(p, small(), [&](double f, const QString& s) {
        progress.append({f, s});
    });
    ASSERT_TRUE(url.ok()) << url.error().description.toStdString();
    // Pending events run before the folder is listed, so anything the render queued on the event
    // loop has already happened.
    QCoreApplication::processEvents();
    const QString path = url.value().toLocalFile();
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("preview_")));
    // The result must be the only file whose name starts with preview_ or a dot. The clip and
    // picture the test wrote match neither pattern.
    EXPECT_EQ(temp.files().filter(QRegularExpression(QStringLiteral("^(preview_|\\.)"))),
              QStringList{QFileInfo(path).fileName()});

    const auto probe = MediaFixtures::probeVideo(path);
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.codec, QStringLiteral("h264"));
    EXPECT_EQ(probe.width, 64);
    EXPECT_EQ(probe.height, 36);
    // 2.5 s at 10 fps is 25 frames.
    EXPECT_EQ(probe.frames, 25);

    auto reader = VideoReader::open(path);
    ASSERT_TRUE(reader.ok());
    // Timestamps step by 1/fps, so frame i is at i / 10 s.
    for (int i = 0; i < 25; ++i) {
        double t = -1;
        auto frame = reader.value()->nextFrame(&t);
        ASSERT_TRUE(frame.ok());
        EXPECT_NEAR(t, i / 10.0, 1e-6);
        // Frame 12 (1.2 s) is checked at the centre, with a tolerance of 8 for encoding loss.
        if (i == 12)
            expectColor(frame.value().pixelColor(32, 18), QColor(0, 200, 0), 8, "green multiplied over white");
    }

    // Preparing takes 0 to 0.05. Frame k of 25 is reported at 0.05 + 0.9 × (k - 1) / 25, but only
    // for every tenth frame (1, 11, 21). Then 0.95 and 1.0 follow. For example, frame 11 is 0.05 +
    // 0.9 × 10 / 25 = 0.41.
    const QList<std::pair<double, QString>> expected{
        {0, QStringLiteral("Preparing layers...")},
        {0.05, QStringLiteral("Rendering frames...")},
        {0.05, QStringLiteral("Rendering frame 1 of 25")},
        {0.05 + 0.9 * 10 / 25, QStringLiteral("Rendering frame 11 of 25")},
        {0.05 + 0.9 * 20 / 25, QStringLiteral("Rendering frame 21 of 25")},
        {0.95, QStringLiteral("Finalizing video...")},
        {1.0, QStringLiteral("Complete!")},
    };
    // The count must match exactly: an extra or a missing report fails.
    ASSERT_EQ(progress.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(progress[i].first, expected[i].first, 1e-12);
        EXPECT_EQ(progress[i].second, expected[i].second);
    }
    QFile::remove(path);
}

TEST(TimelineRenderer, PerfectLoopBlendsTheLastFramesIntoTheFirst)
{
    RenderTemp temp;
    // White fading in over black: frame i has brightness i / 30.
    auto p = project(3, {imageLayer(solidPng(temp.dir, QStringLiteral("w.png"), Qt::white))});
    std::get<EditorLayer::Image>(p.layers[0].payload()).keyframes = {key(P::opacity, 0, 0), key(P::opacity, 3, 1)};
    // A 1 s loop on a 3 s project at 10 fps, so frames 20 to 29 blend into frames 0 to 9.
    p.perfectLoop = PerfectLoopSettings{true, 1.0};
    QStringList stages;
    // Only the messages are kept; the loop must show in the stage text.
    auto url = TimelineRenderer::renderPreviewWithProgress(p, small(), [&](double, const QString& s) { stages << s; });
    ASSERT_TRUE(url.ok());
    QCoreApplication::processEvents();
    EXPECT_TRUE(stages.contains(QStringLiteral("Rendering frames (with perfect loop)...")));
    auto reader = VideoReader::open(url.value().toLocalFile());
    ASSERT_TRUE(reader.ok());
    // Fetches frame i by its time i / 10 s and returns its red at the centre.
    const auto level = [&](int i) { return reader.value()->frameAt(i / 10.0).value().pixelColor(32, 18).red(); };
    EXPECT_NEAR(level(15), 255 * 15 / 30.0, 4);  // before the loop start: itself
    EXPECT_NEAR(level(20), 255 * 20 / 30.0, 4);  // progress 0: itself
    // Frame 29 is 9/10 of the way to frame 9.
    EXPECT_NEAR(level(29), 255 * (0.1 * 29 / 30.0 + 0.9 * 9 / 30.0), 4);
    QFile::remove(url.value().toLocalFile());
}

// A video shorter than the render plays again from its start each time it ends, as it loops on the
// desktop: every frame of a 10 s render of a 2 s video is the source's picture at the frame's time
// modulo 2 s, so the picture moves in every second of the render; with a perfect loop the last
// second still fades into the first.
TEST(TimelineRenderer, AVideoShorterThanTheRenderStartsAgainInsideIt)
{
    RenderTemp temp;
    // Frame n of the source is a flat grey of luma 20 + 10 n: its level tells which frame shows.
    const QString clip = temp.dir.filePath(QStringLiteral("counting.mp4"));
    // ffmpeg makes 20 frames (2 s at 10 fps) whose luma climbs by 10 per frame, from 20 to 210. cb
    // and cr at 128 make them neutral grey.
    ASSERT_EQ(runProcess(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                          QStringLiteral("-i"), QStringLiteral("color=c=black:s=64x36:r=10:d=2"), QStringLiteral("-vf"),
                          QStringLiteral("geq=lum='20+10*N':cb=128:cr=128"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                          QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), clip})
                  .exitCode,
              0);
    // On a neutral grey, red is close to the luma, so it tells which source frame is shown.
    const auto level = [](const QImage& frame) { return frame.pixelColor(32, 18).red(); };
    QList<int> source;
    {
        auto reader = VideoReader::open(clip);
        ASSERT_TRUE(reader.ok());
        // Decodes until nextFrame fails, keeping one level per source frame.
        for (auto frame = reader.value()->nextFrame(); frame.ok(); frame = reader.value()->nextFrame())
            source.append(level(frame.value()));
    }
    // Encoding blurs the steps of 10, so each frame need only be more than 6 above the last to be
    // told apart.
    ASSERT_EQ(source.size(), 20);
    for (qsizetype n = 1; n < source.size(); ++n)
        ASSERT_GT(source[n], source[n - 1] + 6) << "source frame " << n;

    const struct {
        const char* what;
        double crossfade;  // 0: no perfect loop
    } cases[] = {{"plain", 0}, {"perfect loop of 1 s", 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = project(10, {videoLayer(clip)});
        if (c.crossfade > 0)
            p.layers[0].properties().perfectLoop = PerfectLoopLayerSettings{true, c.crossfade};
        // An empty callback: no progress reports are wanted.
        auto url = TimelineRenderer::renderPreviewWithProgress(p, small(), {});
        ASSERT_TRUE(url.ok()) << url.error().description.toStdString();
        auto reader = VideoReader::open(url.value().toLocalFile());
        ASSERT_TRUE(reader.ok());
        // 10 s at 10 fps is 100 frames. With no crossfade, loopStart is 100 and no frame blends;
        // with 1 s it is 90.
        const int frames = 100, loopStart = frames - int(c.crossfade * 10);
        int i = 0;
        for (auto frame = reader.value()->nextFrame(); frame.ok() && i < frames; frame = reader.value()->nextFrame(), ++i) {
            // The clip restarts every 20 frames, so render frame 47 shows source frame 7.
            double expected = source[i % 20];
            if (i >= loopStart) {
                // Frame i fades towards frame j of the opening by j / crossfade frames.
                const int j = i - loopStart;
                // With a 1 s crossfade, frame 95 has j = 5 and progress 5/10 = 0.5: half its own
                // level and half source[5].
                const double progress = double(j) / (frames - loopStart);
                expected = expected * (1 - progress) + source[j] * progress;
            }
            EXPECT_NEAR(level(frame.value()), expected, 5) << "frame " << i << " (" << i / 10.0 << " s)";
        }
        // The loop stops at 100 frames, and this check makes sure the file held at least that
        // many.
        EXPECT_EQ(i, frames);
        QFile::remove(url.value().toLocalFile());
    }
}

TEST(TimelineRenderer, BadProjectsFailCleanly)
{
    RenderTemp temp;
    // Every invalid duration gives this same error: domain render, code -1.
    const Error renderFailed{QStringLiteral("render"), -1, QStringLiteral("Render failed")};
    for (double duration : {double(NAN), -1.0, double(INFINITY)}) {
        auto r = TimelineRenderer::renderPreviewWithProgress(project(duration, {}), small(), {});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), renderFailed);
    }
    // A zero-size canvas fails in the video writer, not the renderer, and still leaves no file.
    RenderConfig zero = small();
    zero.width = 0;
    zero.height = 0;
    auto z = TimelineRenderer::renderPreviewWithProgress(project(1, {}), zero, {});
    ASSERT_FALSE(z.ok());
    EXPECT_EQ(z.error().domain, QStringLiteral("VideoWriter"));
    EXPECT_TRUE(temp.files().isEmpty());

    // Cancelled: nothing is left.
    std::atomic_bool cancel{true};
    auto c = TimelineRenderer::renderPreviewWithProgress(project(1, {}), small(), {}, &cancel);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().code, -3);
    EXPECT_TRUE(temp.files().isEmpty());

    // An odd canvas loses its last column and row; a project with no drawable layer is background.
    RenderConfig odd = small();
    // 65 × 37 is encoded as 64 × 36.
    odd.width = 65;
    odd.height = 37;
    odd.backgroundColor = QColor(255, 0, 0);
    // Only a web layer, so every pixel is the red background. 0.5 s at 10 fps is 5 frames.
    auto o = TimelineRenderer::renderPreviewWithProgress(project(0.5, {webLayer()}), odd, {});
    ASSERT_TRUE(o.ok());
    const auto probe = MediaFixtures::probeVideo(o.value().toLocalFile());
    EXPECT_EQ(probe.width, 64);
    EXPECT_EQ(probe.height, 36);
    EXPECT_EQ(probe.frames, 5);
    auto still = VideoReader::stillFrame(o.value().toLocalFile(), 0.2);
    ASSERT_TRUE(still.ok());
    // A tolerance of 10 allows for the red's loss through encoding.
    expectColor(still.value().pixelColor(30, 20), QColor(255, 0, 0), 10, "red background");
}

TEST(TimelineRenderer, RendersOnAWorkerAndReportsOnTheMainThread)
{
    RenderTemp temp;
    // Starts true and is ANDed on each call, so a single call off the main thread makes it false.
    bool mainThread = true;
    int calls = 0;
    auto future = TimelineRenderer::renderWithProgress(project(0.3, {}), small(), [&](double, const QString&) {
        ++calls;
        mainThread = mainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    // The event loop keeps running while waiting, so reports posted to the main thread are
    // delivered.
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // One more pass catches reports posted just before the future finished.
    QCoreApplication::processEvents();
    const Result<QUrl> r = future.result();
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(mainThread);
    // 0.3 s at 10 fps is 3 frames. The same stages as the 25-frame render, minus frames 11 and 21,
    // give 5 reports: preparing, rendering, frame 1, finalizing and complete.
    EXPECT_EQ(calls, 5);
    QFile::remove(r.value().toLocalFile());
}
}

namespace {
// A picture whose every pixel differs, made here so that no image library's scaling is involved.
QString gradientPng(const QTemporaryDir& dir, const QString& name, int w, int h)
{
    // ARGB, so alpha varies too: 255 minus (x·y & 63), which stays between 192 and 255.
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgba((x * 4) & 255, (y * 7) & 255, ((x + y) * 3) & 255, 255 - ((x * y) & 63)));
    const QString path = dir.filePath(name);
    img.save(path);
    return path;
}

// The MD5 of a frame's float pixels, as the encoder would take them (hex, first 16 digits).
QByteArray checksum(const Image& frame)
{
    // Always reads a 64 × 36 area, so it suits only frames of that canvas.
    const Raster r = frame.render(IRect{0, 0, 64, 36});
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (int j = 0; j < r.height(); ++j)
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(r.row(j)), qsizetype(r.width()) * 4 * sizeof(float)));
    return hash.result().toHex().left(16);
}
}

// Speed work on the renderer must not change a single bit of its frames: a table of frame
// checksums over projects that use every layer path (stills scaled and placed, video, blends,
// effects, keyframed opacity, the loop crossfade).
TEST(TimelineRenderer, FramesAreBitIdenticalToTheReference)
{
    QTemporaryDir dir;
    const QString full = gradientPng(dir, QStringLiteral("full.png"), 64, 36);
    const QString small16 = gradientPng(dir, QStringLiteral("small.png"), 16, 9);
    const QString square = gradientPng(dir, QStringLiteral("square.png"), 12, 12);
    // ffv1 is lossless, and yuv444p keeps chroma at full resolution.
    const QString video = dir.filePath(QStringLiteral("clip.mkv"));
    ASSERT_EQ(runProcess(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                          QStringLiteral("-i"), QStringLiteral("testsrc=size=64x36:rate=10:duration=1"), QStringLiteral("-c:v"),
                          QStringLiteral("ffv1"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv444p"), video})
                  .exitCode,
              0);

    // A full-size picture, a 16 × 9 one to be scaled up, and a 12 × 12 square.
    auto stills = project(1, {imageLayer(full, 0), imageLayer(small16, 1, BlendMode::multiply), imageLayer(square, 2, BlendMode::screen)});
    // The keys are linear by default. At 0.55 the square's opacity is 0.2 + 0.8 × 0.55 = 0.64, its
    // x is 10 + 40 × 0.55 = 32, and its rotation is 16.5.
    std::get<EditorLayer::Image>(stills.layers[2].payload()).keyframes = {key(P::opacity, 0, 0.2), key(P::opacity, 1, 1),
                                                                         key(P::positionX, 0, 10), key(P::positionX, 1, 50),
                                                                         key(P::rotation, 0, 0), key(P::rotation, 1, 30)};
    auto moving = project(1, {videoLayer(video, 0), imageLayer(square, 1, BlendMode::overlay)});
    // Effects are made with LayerEffect::make's default parameters.
    moving.layers[0].properties().effects = {LayerEffect::make(LayerEffect::EffectType::colorAdjust)};
    moving.layers[1].properties().effects = {LayerEffect::make(LayerEffect::EffectType::gaussianBlur),
                                             LayerEffect::make(LayerEffect::EffectType::vignette)};
    std::get<EditorLayer::Image>(moving.layers[1].payload()).transform.opacity = 0.7;

    const struct {
        const char* name;
        const WallpaperProject* project;
        double time;
        const char* expected;
    } cases[] = {
        {"stills at 0", &stills, 0.0, "57de434ad366ee2e"},
        {"stills at 0.55", &stills, 0.55, "15ec68c47cd079ad"},
        {"video and effects at 0", &moving, 0.0, "38e0de448424e971"},
        {"video and effects at 0.7", &moving, 0.7, "98ef8de2e50872fc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case goes through frameOf, with a fresh compositor and fresh generators.
        EXPECT_EQ(checksum(frameOf(*c.project, c.time)), QByteArray(c.expected));
    }
    // The loop crossfade of two frames.
    LayerCompositor compositor;
    // Crossfades a late frame of one project with an early frame of the other at 0.35.
    EXPECT_EQ(checksum(compositor.crossfade(frameOf(moving, 0.9), frameOf(stills, 0.1), 0.35)), QByteArray("8f76d48f16a9e79f"));
}

namespace {
// Frames one after another as a render makes them: each still layer's prepared picture is kept
// for the whole video and drawn into every frame.
struct KeptFrames {
    // Generators are built once, so they, the compositor and the image cache last as long as this
    // object. project is held by reference and must outlive it.
    explicit KeptFrames(const WallpaperProject& p) : project(p), generators(TimelineRenderer::makeVideoGenerators(p)) {}
    Image at(double t)
    {
        TimelineRenderer::FrameContext ctx;
        ctx.project = &project;
        ctx.time = t;
        ctx.cmTime = qRound64(t * 600);
        ctx.canvasSize = QSizeF(64, 36);
        ctx.compositor = &compositor;
        ctx.videoGenerators = &generators;
        ctx.imageCache = &images;
        return TimelineRenderer::compositeFrame(ctx);
    }
    const WallpaperProject& project;
    LayerCompositor compositor;
    TimelineRenderer::VideoGenerators generators;
    TimelineRenderer::ImageLayerCache images;
};
}

// A render keeps each still layer's prepared picture and draws it into every frame: a table of
// checksums of such frames, recorded before the pictures were read in place, over layers placed,
// turned, faded, moved by whole pixels, filtered and blended, some drawn at the same time twice
// (a picture changed by one frame would show in a later one).
TEST(TimelineRenderer, FramesFromKeptStillLayersAreBitIdenticalToTheReference)
{
    QTemporaryDir dir;
    const QString full = gradientPng(dir, QStringLiteral("full.png"), 64, 36);
    const QString small16 = gradientPng(dir, QStringLiteral("small.png"), 16, 9);
    const QString square = gradientPng(dir, QStringLiteral("square.png"), 12, 12);
    auto p = project(1, {imageLayer(full, 0), imageLayer(small16, 1, BlendMode::multiply), imageLayer(square, 2, BlendMode::screen),
                         imageLayer(square, 3, BlendMode::overlay), imageLayer(small16, 4)});
    std::get<EditorLayer::Image>(p.layers[2].payload()).keyframes = {key(P::opacity, 0, 0.2), key(P::opacity, 1, 1),
                                                                     key(P::positionX, 0, 10), key(P::positionX, 1, 50),
                                                                     key(P::rotation, 0, 0), key(P::rotation, 1, 30)};
    p.layers[3].properties().effects = {LayerEffect::make(LayerEffect::EffectType::gaussianBlur),
                                        LayerEffect::make(LayerEffect::EffectType::vignette)};
    std::get<EditorLayer::Image>(p.layers[3].payload()).transform.opacity = 0.7;
    // Layer 4 moves from x = 32 to x = 42 over 1 s: 33 at 0.1 and 42 at 1.0.
    std::get<EditorLayer::Image>(p.layers[4].payload()).keyframes = {key(P::positionX, 0, 32), key(P::positionX, 1, 42),
                                                                     key(P::opacity, 0, 0.5)};
    // Times run out of order, and 0.1 and 0.0 come twice with the same expected checksum.
    const struct {
        double time;
        const char* expected;
    } frames[] = {
        {0.0, "d10ceebdc0861b5e"}, {0.1, "9660e298bcf3ae41"}, {0.55, "82b84e1325838686"},
        {0.1, "9660e298bcf3ae41"}, {1.0, "f89d49e4fcb65c7f"}, {0.0, "d10ceebdc0861b5e"},
    };
    KeptFrames kept(p);
    for (const auto& f : frames) {
        SCOPED_TRACE(f.time);
        EXPECT_EQ(checksum(kept.at(f.time)), QByteArray(f.expected));
    }
}

// A frame of still layers, once their pictures are prepared, takes one block of pixels: the frame
// itself. The layers' pictures are read where they are kept, not copied for each frame.
TEST(TimelineRenderer, FramesOfStillLayersTakeNoCopiesOfTheirPictures)
{
    QTemporaryDir dir;
    const QString full = gradientPng(dir, QStringLiteral("full.png"), 64, 36);
    const QString square = gradientPng(dir, QStringLiteral("square.png"), 12, 12);
    const auto p = project(1, {imageLayer(full, 0), imageLayer(square, 1, BlendMode::multiply),
                               imageLayer(full, 2, BlendMode::screen)});
    KeptFrames kept(p);
    (void)checksum(kept.at(0));
    for (const double t : {0.1, 0.2, 0.9}) {
        const std::uint64_t before = Raster::blocksTaken();
        const Raster frame = kept.at(t).render(IRect{0, 0, 64, 36});
        // Only one new block may be taken per render: the frame's own raster.
        EXPECT_EQ(Raster::blocksTaken() - before, 1u) << "at " << t;
    }
}
