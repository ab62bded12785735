#pragma once
#include "Platform/Media/VideoWriter.h"
#include "Media/VideoProcessing/LayerCompositor.h"
#include "Models/WallpaperProject.h"
#include "Platform/Error.h"
#include "Platform/Media/VideoReader.h"

#include <QColor>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Renders a project into an H.264 MP4, frame by frame: image and video layers fitted to the
// canvas, given their effects, keyframed placement and opacity, blended in stacking order over a
// background colour, the last frames crossfaded into the first when a perfect loop is on. The
// lock-screen bake draws the visible rain and snow layers over the same frames.
namespace TimelineRenderer {
struct RenderConfig {
    int width = 1920;
    int height = 1080;
    int fps = 30;                                // also the time base of the written frames
    QString codec = QStringLiteral("h264");
    QColor backgroundColor = QColor(Qt::black);

    // 1920 × 1080, 30 fps, H.264, black: what the editor and the engine use.
    static RenderConfig hd1080() { return RenderConfig{}; }
};

// Video frame sources, one per video layer, made once per render.
using VideoGenerators = QHash<QUuid, std::shared_ptr<VideoReader>>;

// Decoded pictures of image layers, kept for the length of one render.
class ImageLayerCache {
public:
    QImage image(const QUrl& url);
    // An image layer's fitted picture with its effects, made by `make` on first use and kept with
    // the pixels last drawn of it: a still layer is decoded, converted and filtered once per render.
    Image preparedLayer(const QUuid& layer, const std::function<Image()>& make);

private:
    QHash<QUrl, QImage> m_images;
    QHash<QUuid, Image> m_prepared;
};

struct FrameContext {
    const WallpaperProject* project = nullptr;
    double time = 0;               // seconds from the start
    int64_t cmTime = 0;            // the same time at timescale 600
    QSizeF canvasSize;
    const LayerCompositor* compositor = nullptr;
    VideoGenerators* videoGenerators = nullptr;
    QColor backgroundColor = QColor(Qt::black);
    ImageLayerCache* imageCache = nullptr;  // optional: image layers are read from their files without it
};

// fraction 0...1 and stage text; always called on the main thread.
using ProgressHandler = std::function<void(double fraction, const QString& stage)>;

// The render on a worker thread. The file "preview_<UUID>.mp4" in the temporary folder belongs to
// the caller. Setting `*cancel` stops it, leaves no file and gives the "render" error −3.
QFuture<Result<QUrl>> renderWithProgress(const WallpaperProject& project, const RenderConfig& config,
                                         ProgressHandler onProgress,
                                         std::shared_ptr<std::atomic_bool> cancel = nullptr);
// The same, on the calling thread.
Result<QUrl> renderPreviewWithProgress(const WallpaperProject& project, const RenderConfig& config,
                                       const ProgressHandler& onProgress, const std::atomic_bool* cancel = nullptr);

// The lock-screen video: cached under "LockScreenRenders" by the project's key (returned at once
// when present), else rendered with the particles drawn over every frame. Blocking. Setting
// `*stop` ends it before its next frame with the "render" error −3, leaving nothing in the cache.
Result<QUrl> renderLockScreenVideo(const WallpaperProject& project, const RenderConfig& config,
                                   const std::atomic_bool* stop = nullptr);

// One frame as an image of the canvas.
Image compositeFrame(const FrameContext& context);
// One visible layer's fitted picture onto the composite beneath it: effects, keyframed placement at
// `time`, crop to the canvas, opacity, then the layer's blend mode (source-over when its filter is
// missing; the composite unchanged when the blend gives nothing).
Image compositeLayer(const LayerCompositor& compositor, const EditorLayer& layer, const Image& picture,
                     const Image& composite, double time, const QSizeF& canvasSize);
// The layers in ascending zIndex; equal ones keep list order.
QList<const EditorLayer*> stackingOrder(const WallpaperProject& project);
// One layer's picture fitted and centred in the canvas; null for web, particle and 3D-model layers
// and when the picture cannot be had. A video layer shows its picture at `cmTime` taken modulo the
// video's length: a video shorter than the render plays again from its start each time it ends.
// An image layer's picture comes from readLayerImage.
Image getLayerImage(const EditorLayer& layer, double time, int64_t cmTime, const QSizeF& canvasSize,
                    VideoGenerators* videoGenerators, ImageLayerCache* imageCache = nullptr);
// The first video layer (list order) with its own perfect loop on, else the project's when on.
std::optional<PerfectLoopLayerSettings> getEffectivePerfectLoop(const WallpaperProject& project);
// Integer part of duration × fps; none when that is not a finite number of at least zero.
std::optional<int64_t> frameCount(double duration, int fps);
// Fits a w × h picture inside the canvas, centred.
Affine fitTransform(double width, double height, const QSizeF& canvasSize);
// An image layer's picture (its orientation applied), null when it cannot be had. The file is opened
// without waiting and read only when it is a regular file: a named pipe or a device in its place
// gives no picture at once instead of blocking the caller for good.
QImage readLayerImage(const QUrl& url);
// The first visible image layer whose file is there but is not a regular file (a named pipe, a
// device, a folder): the error "Not a regular file: <path>" (EINVAL) that a render or a bake of the
// project fails with at once. Missing files are not refused: their layers are left out.
std::optional<Error> refusedLayerFile(const WallpaperProject& project);
// Frame sources for every video layer, visible or not; layers whose file cannot be opened get none.
VideoGenerators makeVideoGenerators(const WallpaperProject& project);
// The encoder settings of a render configuration (size, frame rate, codec).
VideoWriterSettings writerSettings(const RenderConfig& config);
}
