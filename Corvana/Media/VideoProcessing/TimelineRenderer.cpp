/*
 * Turns a project into video frames. For each frame index it builds a FrameContext. compositeFrame
 * draws the visible layers in zIndex order over the background, each fitted, given its effects,
 * placed by keyframes, faded and blended. The frame is then converted to YUV 4:2:0 and appended to
 * a VideoWriter. Video layers read from VideoReaders opened once per render. Image layers are
 * decoded and filtered once through an ImageLayerCache. When a perfect loop applies, the last
 * frames are blended with the opening ones. Progress is queued to the application's thread.
 */
#include "TimelineRenderer.h"

#include "Platform/DirectoryHandle.h"
#include "Platform/Image/ImageFilter.h"
#include "Platform/Image/ParallelRows.h"
#include "Platform/Media/VideoWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMetaObject>
#include <QThread>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace TimelineRenderer {
namespace {
Error renderError(int code, const QString& text) { return Error{QStringLiteral("render"), code, text}; }

// Queued onto the application object's thread. With no application object the handler runs at once
// on the calling thread.
void post(const ProgressHandler& handler, double fraction, const QString& stage)
{
    if (!handler)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        handler(fraction, stage);
        return;
    }
    QMetaObject::invokeMethod(app, [handler, fraction, stage] { handler(fraction, stage); }, Qt::QueuedConnection);
}

// Premultiplied: QColor(255, 0, 0, 128) gives alpha about 0.502 and red about 0.502. An invalid
// colour gives opaque black.
Color toColor(const QColor& c)
{
    if (!c.isValid())
        return Color{0, 0, 0, 1};
    const QColor rgb = c.toRgb();
    const float a = float(rgb.alphaF());
    return Color{float(rgb.redF()) * a, float(rgb.greenF()) * a, float(rgb.blueF()) * a, a};
}

Error notARegularFile(const QString& path)
{
    return Error{QStringLiteral("NSPOSIXErrorDomain"), EINVAL, QStringLiteral("Not a regular file: ") + path};
}
}

QImage readLayerImage(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    const QString path = url.toLocalFile();
    // Opened without waiting: a named pipe in the layer's place gives no picture instead of
    // holding the render for good.
    const Result<int> opened = openRegularFile(path);
    if (!opened.ok())
        return {};
    QFile file;
    // Only a successful open hands the descriptor to QFile (AutoCloseHandle then closes it), so on
    // failure it is closed here.
    if (!file.open(opened.value(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(opened.value());
        return {};
    }
    // The file's suffix guides the choice of decoder, as when the reader opens a file by name.
    QImageReader reader(&file, QFileInfo(path).suffix().toLower().toLatin1());
    // Applies the orientation stored in the image file, so a rotated photo comes out upright.
    reader.setAutoTransform(true);
    return reader.read();
}

// Entries that cannot be stat'ed (missing files) pass; the first visible local image layer that
// exists but is not a regular file stops the scan.
std::optional<Error> refusedLayerFile(const WallpaperProject& project)
{
    for (const EditorLayer& layer : project.layers) {
        const auto* image = layer.as<EditorLayer::Image>();
        if (!image || !layer.properties().isVisible || !image->url.isLocalFile())
            continue;
        // A look at the entry itself never opens it, so it cannot wait on a pipe.
        const QString path = image->url.toLocalFile();
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
            return notARegularFile(path);
    }
    return std::nullopt;
}

// Keyed by URL: two layers showing the same file share one decode. A null result is stored too, so
// a file that fails is not read again within the render.
QImage ImageLayerCache::image(const QUrl& url)
{
    auto it = m_images.constFind(url);
    if (it != m_images.constEnd())
        return *it;
    const QImage img = readLayerImage(url);
    m_images.insert(url, img);
    return img;
}

// Keyed by layer id; `make` runs only on the first request for that layer, and its result (null
// included) is kept for every later frame.
Image ImageLayerCache::preparedLayer(const QUuid& layer, const std::function<Image()>& make)
{
    auto it = m_prepared.constFind(layer);
    if (it != m_prepared.constEnd())
        return *it;
    const Image made = make().cached();
    m_prepared.insert(layer, made);
    return made;
}

// The fraction is dropped: 2.99 s at 30 fps gives 89.7, so 89 frames; 10 s gives 300. NaN,
// infinities, negative products, fps of zero or less and more than 1e9 frames give none.
std::optional<int64_t> frameCount(double duration, int fps)
{
    const double n = duration * double(fps);
    if (!std::isfinite(n) || n < 0 || fps <= 0 || n > 1e9)
        return std::nullopt;
    return int64_t(std::floor(n));
}

// The smaller of the two ratios keeps the whole picture visible. A 1000 × 1000 picture on 1920 ×
// 1080 gets s = 1.08, becomes 1080 × 1080, and is offset 420 from each side horizontally and 0
// vertically. A 1280 × 720 picture gets s = 1.5 and fills the canvas.
Affine fitTransform(double width, double height, const QSizeF& canvas)
{
    const double s = std::min(canvas.width() / width, canvas.height() / height);
    return Affine::translation((canvas.width() - width * s) / 2, (canvas.height() - height * s) / 2).scaled(s, s);
}

VideoWriterSettings writerSettings(const RenderConfig& config)
{
    VideoWriterSettings settings;
    settings.width = config.width;
    settings.height = config.height;
    settings.fps = config.fps;
    settings.codec = config.codec;
    // The encoder gets a share of the cores of its own; the frames' bands run on the rest (see
    // ParallelRows::EncoderShare, held while a render runs).
    settings.threads = ParallelRows::encoderThreads();
    return settings;
}

// Readers are keyed by layer id. A file that fails to open leaves its layer out of the map, and
// getLayerImage then gives that layer no picture.
VideoGenerators makeVideoGenerators(const WallpaperProject& project)
{
    VideoGenerators generators;
    for (const EditorLayer& layer : project.layers) {
        const auto* video = layer.as<EditorLayer::Video>();
        if (!video || !video->url.isLocalFile())
            continue;
        auto reader = VideoReader::open(video->url.toLocalFile());
        if (reader.ok())
            generators.insert(layer.id(), std::shared_ptr<VideoReader>(std::move(reader.value())));
    }
    return generators;
}

// A layer's own settings are returned whole and win over the project's; visibility is not checked.
// The project's setting is rebuilt as enabled with its crossfade duration.
std::optional<PerfectLoopLayerSettings> getEffectivePerfectLoop(const WallpaperProject& project)
{
    for (const EditorLayer& layer : project.layers)
        if (layer.kind() == EditorLayer::Kind::video && layer.properties().perfectLoop.enabled)
            return layer.properties().perfectLoop;
    if (project.perfectLoop.enabled)
        return PerfectLoopLayerSettings{true, project.perfectLoop.crossfadeDuration};
    return std::nullopt;
}

// `time` is ignored; video position comes from `cmTime` at 600 ticks per second. Image layers use
// the cache when given, else read their file each call.
Image getLayerImage(const EditorLayer& layer, double /*time*/, int64_t cmTime, const QSizeF& canvasSize,
                    VideoGenerators* videoGenerators, ImageLayerCache* imageCache)
{
    QImage picture;
    if (const auto* image = layer.as<EditorLayer::Image>()) {
        picture = imageCache ? imageCache->image(image->url) : readLayerImage(image->url);
    } else if (layer.kind() == EditorLayer::Kind::video) {
        if (!videoGenerators)
            return {};
        auto it = videoGenerators->constFind(layer.id());
        if (it == videoGenerators->constEnd() || !*it)
            return {};
        // A video shorter than the render starts again from its beginning whenever it ends, as the
        // same video loops on the desktop; a video of unknown length plays once and holds its last
        // picture.
        VideoReader& source = **it;
        // Example: cmTime 7200 is 12 s; a 5 s video gives fmod(12, 5) = 2 s. A time before the end
        // is used as is.
        double seconds = double(cmTime) / 600.0;
        const double length = source.duration();
        if (std::isfinite(length) && length > 0 && seconds >= length)
            seconds = std::fmod(seconds, length);
        auto frame = source.frameAt(seconds);
        if (!frame.ok())
            return {};
        picture = frame.value();
    } else {
        return {};
    }
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        return {};
    return Image::fromQImage(picture).transformed(fitTransform(picture.width(), picture.height(), canvasSize));
}

// Pointers into project.layers: they stay valid only while that list is not changed.
QList<const EditorLayer*> stackingOrder(const WallpaperProject& project)
{
    QList<const EditorLayer*> ordered;
    for (const EditorLayer& layer : project.layers)
        ordered.append(&layer);
    std::stable_sort(ordered.begin(), ordered.end(), [](const EditorLayer* a, const EditorLayer* b) {
        return a->properties().zIndex < b->properties().zIndex;
    });
    return ordered;
}

namespace {
// Placement, opacity and blend of a layer picture whose effects are already applied.
Image compositeEffected(const LayerCompositor& compositor, const EditorLayer& layer, Image image,
                        const Image& composite, double time, const QSizeF& canvas)
{
    // Placement comes from the keyframes at `time`; the crop keeps a moved or scaled picture from
    // reaching past the canvas.
    const Rect canvasRect{0, 0, canvas.width(), canvas.height()};
    const auto placement = LayerCompositor::buildTransform(layer.keyframes(), time, canvas);
    image = image.transformed(placement.transform).cropped(canvasRect);
    // The layer transform's position, scale and rotation take no part: placement is keyframes only.
    const double opacity = placement.opacity * layer.transform().opacity;
    if (opacity < 1)
        image = compositor.applyOpacity(opacity, image);
    std::optional<ImageFilter> blend = ImageFilter::named(ciFilterName(layer.properties().blendMode));
    if (!blend)
        blend = ImageFilter::named(QStringLiteral("CISourceOverCompositing"));
    blend->setImage(QStringLiteral("inputImage"), image);
    blend->setImage(QStringLiteral("inputBackgroundImage"), composite);
    const Image out = blend->outputImage();
    return out.isNull() ? composite : out;
}
}

Image compositeLayer(const LayerCompositor& compositor, const EditorLayer& layer, const Image& picture,
                     const Image& composite, double time, const QSizeF& canvas)
{
    // Effects run on the fitted picture before placement, the same order the cached image path
    // uses.
    return compositeEffected(compositor, layer, compositor.applyEffects(layer.properties().effects, picture), composite,
                             time, canvas);
}

Image compositeFrame(const FrameContext& ctx)
{
    const QSizeF canvas = ctx.canvasSize;
    Image composite = Image::solid(toColor(ctx.backgroundColor)).cropped(Rect{0, 0, canvas.width(), canvas.height()});
    // With no project or compositor the frame is just the background colour.
    if (!ctx.project || !ctx.compositor)
        return composite;
    for (const EditorLayer* layer : stackingOrder(*ctx.project)) {
        if (!layer->properties().isVisible)
            continue;
        if (ctx.imageCache && layer->kind() == EditorLayer::Kind::image) {
            // A still layer's pixels do not change between frames: it is prepared once.
            const Image prepared = ctx.imageCache->preparedLayer(layer->id(), [&] {
                // No video sources are passed: this branch only handles image layers.
                const Image picture = getLayerImage(*layer, ctx.time, ctx.cmTime, canvas, nullptr, ctx.imageCache);
                return picture.isNull() ? picture : ctx.compositor->applyEffects(layer->properties().effects, picture);
            });
            if (!prepared.isNull())
                composite = compositeEffected(*ctx.compositor, *layer, prepared, composite, ctx.time, canvas);
            continue;
        }
        const Image picture = getLayerImage(*layer, ctx.time, ctx.cmTime, canvas, ctx.videoGenerators, ctx.imageCache);
        if (!picture.isNull())
            composite = compositeLayer(*ctx.compositor, *layer, picture, composite, ctx.time, canvas);
    }
    return composite;
}

// Checks run in order: frame count (error −1), then a refused layer file, and only then is the
// writer created. Any failure after creation returns the writer's or appender's error.
Result<QUrl> renderPreviewWithProgress(const WallpaperProject& project, const RenderConfig& config,
                                       const ProgressHandler& onProgress, const std::atomic_bool* cancel)
{
    // A fresh UUID name per render keeps concurrent renders from sharing a file.
    const QString path = QDir::tempPath() + QStringLiteral("/preview_")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".mp4");
    if (QFile::exists(path))
        QFile::remove(path);
    post(onProgress, 0, QStringLiteral("Preparing layers..."));

    // A frame count that is not a finite number of at least zero cannot be rendered.
    const std::optional<int64_t> count = frameCount(project.duration, config.fps);
    if (!count)
        return renderError(-1, QStringLiteral("Render failed"));
    if (const std::optional<Error> refused = refusedLayerFile(project))
        return *refused;

    const LayerCompositor compositor;
    // The frame-sized blocks the render reused go when it ends, however it ends.
    const std::shared_ptr<void> releasePool(nullptr, [](void*) { Raster::releasePooledBuffers(); });
    // Declared before the writer, so the encoder's share of cores is held until after the writer
    // is destroyed.
    const ParallelRows::EncoderShare share;
    auto created = VideoWriter::create(path, writerSettings(config));
    if (!created.ok())
        return created.error();
    VideoWriter& writer = *created.value();

    VideoGenerators generators = makeVideoGenerators(project);
    ImageLayerCache images;
    const int64_t frames = *count;
    const std::optional<PerfectLoopLayerSettings> loop = getEffectivePerfectLoop(project);
    // Example: 30 fps and a 1.5 s crossfade give 45 frames; with 300 frames loopStart is 255.
    // Frame 255 blends with frame 0 at weight 0, and frame 299 with frame 44 at 44/45. A negative
    // duration clamps to 0, so no blending.
    const int64_t crossfadeFrames = loop ? std::max<int64_t>(0, int64_t(std::floor(config.fps * loop->crossfadeDuration))) : 0;
    const int64_t loopStart = frames - crossfadeFrames;
    post(onProgress, 0.05,
         loop ? QStringLiteral("Rendering frames (with perfect loop)...") : QStringLiteral("Rendering frames..."));

    const QSizeF canvas(config.width, config.height);
    // Frames are rendered to the writer's frame size, while layers are fitted to the configured
    // canvas.
    const Rect bounds{0, 0, double(writer.width()), double(writer.height())};
    const auto contextAt = [&](int64_t index) {
        FrameContext ctx;
        ctx.project = &project;
        ctx.time = double(index) / config.fps;
        // Example: frame 45 at 30 fps is 1.5 s, giving cmTime 900.
        ctx.cmTime = int64_t(std::llround(ctx.time * 600));
        ctx.canvasSize = canvas;
        ctx.compositor = &compositor;
        ctx.videoGenerators = &generators;
        ctx.backgroundColor = config.backgroundColor;
        ctx.imageCache = &images;
        return ctx;
    };
    const IRect pixels = IRect::enclosing(bounds);
    const auto renderFrame = [&](int64_t i) {
        Image image = compositeFrame(contextAt(i));
        if (loop && i >= loopStart && crossfadeFrames > 0) {
            const int64_t j = i - loopStart;
            // With a crossfade longer than the project, j runs ahead of i.
            const Image opening = compositeFrame(contextAt(j));
            image = compositor.crossfade(image, opening, double(j) / double(crossfadeFrames));
        }
        return image.render(pixels);
    };
    // The next frame is worked out on a worker while the encoder takes the current one. Frames are
    // made strictly one after another, so the layer sources are never used by two threads at once.
    std::future<Raster> next;
    // With zero frames no work is started and the writer is finished with nothing appended.
    if (frames > 0)
        next = std::async(std::launch::async, renderFrame, int64_t(0));
    for (int64_t i = 0; i < frames; ++i) {
        // Blocks until the worker's frame is ready. The next frame is launched only after this, so
        // no two frames are ever computed at once.
        const Raster frame = next.get();
        // Cancellation is seen after a frame is made. That frame is dropped and no worker is left
        // running when the function returns.
        if (cancel && cancel->load()) {
            writer.cancel();
            return renderError(-3, QStringLiteral("Render cancelled"));
        }
        if (i + 1 < frames)
            next = std::async(std::launch::async, renderFrame, i + 1);
        auto appended = writer.appendPlanes([&](uint8_t* y, int ys, uint8_t* u, int us, uint8_t* v, int vs) {
            Image::writeYUV420(frame, y, ys, u, us, v, vs);
        }, i);
        if (!appended.ok())
            return appended.error();
        // Every tenth frame only. Example: frame 150 of 300 reports 0.05 + 0.9 × 0.5 = 0.5.
        if (i % 10 == 0)
            post(onProgress, 0.05 + 0.9 * double(i) / double(frames),
                 QStringLiteral("Rendering frame %1 of %2").arg(i + 1).arg(frames));
    }
    post(onProgress, 0.95, QStringLiteral("Finalizing video..."));
    auto finished = writer.finish();
    if (!finished.ok())
        return finished.error();
    post(onProgress, 1.0, QStringLiteral("Complete!"));
    return QUrl::fromLocalFile(path);
}

QFuture<Result<QUrl>> renderWithProgress(const WallpaperProject& project, const RenderConfig& config,
                                         ProgressHandler onProgress, std::shared_ptr<std::atomic_bool> cancel)
{
    // The lambda holds copies of the project and configuration, so the caller may change its own
    // copies while the render runs. The shared flag stays alive as long as the worker needs it.
    return QtConcurrent::run([project, config, onProgress = std::move(onProgress), cancel]() -> Result<QUrl> {
        return renderPreviewWithProgress(project, config, onProgress, cancel.get());
    });
}
}
