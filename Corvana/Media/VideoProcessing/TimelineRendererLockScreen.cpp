// The lock-screen bake of TimelineRenderer: the project's frames with its rain and snow drawn in.
#include "TimelineRenderer.h"

#include "Media/VideoProcessing/MetalEffects/MetalParticleOfflineRenderer.h"
#include "Platform/Image/ParallelRows.h"
#include "Platform/Media/VideoWriter.h"
#include "Utilities/AppLog.h"
#include "Utilities/WallpaperPlaybackRouting.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <cmath>

namespace TimelineRenderer {
// A cached file that exists is returned before anything else is checked. Without visible particle
// layers the bake refuses with −2, before the layer-file check and before any file is touched.
Result<QUrl> renderLockScreenVideo(const WallpaperProject& project, const RenderConfig& config, const std::atomic_bool* stop)
{
    const QString key = WallpaperPlaybackRouting::lockScreenRenderCacheKey(project, config);
    const std::optional<QUrl> cacheURL = WallpaperPlaybackRouting::lockScreenRenderCacheURL(key);
    if (cacheURL && QFile::exists(cacheURL->toLocalFile()))
        return *cacheURL;

    const QList<ParticleConfig> particleConfigs = WallpaperPlaybackRouting::visibleParticleConfigs(project);
    if (particleConfigs.isEmpty())
        return Error{QStringLiteral("render"), -2, QStringLiteral("No particle layers to bake")};

    if (const std::optional<Error> refused = refusedLayerFile(project))
        return *refused;

    // Without a cache location the bake goes to a uniquely named file in the temporary folder.
    const QUrl output = cacheURL.value_or(QUrl::fromLocalFile(
        QDir::tempPath() + QStringLiteral("/lockscreen_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
        + QStringLiteral(".mp4")));
    const QString path = output.toLocalFile();
    if (QFile::exists(path))
        QFile::remove(path);

    const Error failed{QStringLiteral("render"), -1, QStringLiteral("Lock screen render failed")};
    const std::optional<int64_t> count = frameCount(project.duration, config.fps);
    if (!count)
        return failed;

    const LayerCompositor compositor;
    MetalParticleOfflineRenderer particles;
    particles.configure(particleConfigs, QSizeF(config.width, config.height));

    // The frames go to a hidden file beside the cache entry and take its name only when complete,
    // so a failed bake never leaves a file that a later call would return as cached.
    const ParallelRows::EncoderShare share;  // the encoder's cores, while the bake runs
    auto created = VideoWriter::create(path, writerSettings(config));
    if (!created.ok())
        return created.error();
    VideoWriter& writer = *created.value();

    VideoGenerators generators = makeVideoGenerators(project);
    ImageLayerCache images;
    // Particle time starts from zero and advances one fixed step of 1/fps per frame, so particles
    // move the same way on each bake.
    particles.elapsedTime = 0;
    const float step = 1.0f / float(config.fps);
    const IRect bounds{0, 0, writer.width(), writer.height()};
    for (int64_t i = 0; i < *count; ++i) {
        // Checked before each frame, so a stop costs at most the frame in progress.
        if (stop && stop->load()) {
            writer.cancel();
            return Error{QStringLiteral("render"), -3, QStringLiteral("Lock screen render stopped")};
        }
        FrameContext ctx;
        ctx.project = &project;
        ctx.time = double(i) / config.fps;
        ctx.cmTime = int64_t(std::llround(ctx.time * 600));
        ctx.canvasSize = QSizeF(config.width, config.height);
        ctx.compositor = &compositor;
        ctx.videoGenerators = &generators;
        ctx.backgroundColor = config.backgroundColor;
        ctx.imageCache = &images;
        // The composite is rendered to pixels first so the particles can be drawn straight into
        // them. The result is then wrapped back into an Image for the compositor's YUV conversion.
        Raster frame = compositeFrame(ctx).render(bounds);
        particles.compositeParticles(frame, step);
        const Image finished = Image::fromRaster(std::move(frame));
        auto appended = writer.appendPlanes([&](uint8_t* y, int ys, uint8_t* u, int us, uint8_t* v, int vs) {
            compositor.context().renderYUV420(finished, Rect{0, 0, double(bounds.width), double(bounds.height)}, y, ys,
                                              u, us, v, vs);
        }, i);
        if (!appended.ok())
            return appended.error();
    }
    auto done = writer.finish();
    if (!done.ok())
        return done.error();
    AppLog::metal.info("Lock screen video baked frames=%ld path=%{public}s", *count, path);
    return output;
}
}
