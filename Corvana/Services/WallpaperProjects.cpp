/*
 * Builds the editor projects for library wallpapers. `projectFor` returns a wallpaper's stored
 * project when it decodes. Otherwise it makes a one-layer project through `oneLayerProject`, using
 * `videoURL` to choose between the video and the still. For videos, `calculateFillCanvasTransform`
 * opens the file, reads its size and passes it to `fillCanvasTransform` against `canvasSize`.
 */
#include "Services/WallpaperProjects.h"

#include "Models/Wallpaper.h"
#include "Platform/Image/ImageImport.h"
#include "Platform/Media/VideoReader.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

namespace WallpaperProjects {

bool isVideoURL(const QUrl& url)
{
    static const QStringList kinds{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v"),
                                   QStringLiteral("webm")};
    // Only the path's suffix counts, so a query string does not hide the extension: "clip.MP4?x=1"
    // matches as "mp4".
    return kinds.contains(QFileInfo(url.path()).suffix().toLower());
}

QSize canvasSize()
{
    // Without a GUI application, as in a console run, no screen is asked for and the fixed size is
    // used.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QScreen* screen = QGuiApplication::primaryScreen())
            return (QSizeF(screen->size()) * screen->devicePixelRatio()).toSize();
    return {1920, 1080};
}

LayerTransform fillCanvasTransform(const QSize& videoSize, const QSize& canvas)
{
    if (videoSize.isEmpty() || canvas.isEmpty())
        return LayerTransform::identity();
    // The larger ratio covers the canvas and crops the overflow. Example: video 1280x720 on canvas
    // 1920x1200 gives ratios 1.5 and 1.667, so scale is 1.667, width about 2133, and position x
    // about -106.7, y 0.
    const double scale = std::max(double(canvas.width()) / videoSize.width(), double(canvas.height()) / videoSize.height());
    LayerTransform t;
    t.scale = QSizeF(scale, scale);
    t.position = QPointF((canvas.width() - videoSize.width() * scale) / 2, (canvas.height() - videoSize.height() * scale) / 2);
    return t;
}

WallpaperProject oneLayerProject(const QString& title, const QUrl& url, bool isVideo, const LayerTransform& transform)
{
    EditorLayer::Media media;
    media.id = QUuid::createUuid();
    media.url = url;
    media.transform = transform;
    media.properties.blendMode = BlendMode::normal;
    media.properties.isVisible = true;
    media.properties.isLocked = false;
    media.properties.name = isVideo ? QStringLiteral("Video") : QStringLiteral("Image");
    media.properties.zIndex = 0;
    media.properties.perfectLoop.enabled = false;
    media.properties.perfectLoop.crossfadeDuration = 1.0;

    WallpaperProject project;
    project.id = QUuid::createUuid();
    project.title = title;
    if (isVideo)
        project.layers.append(EditorLayer(EditorLayer::Video{media}));
    else
        project.layers.append(EditorLayer(EditorLayer::Image{media}));
    project.duration = 10;
    project.perfectLoop.enabled = false;
    project.perfectLoop.crossfadeDuration = 1.0;
    return project;
}

LayerTransform calculateFillCanvasTransform(const QUrl& url)
{
    // A still picture is no video, though the decoder would read it as one frame.
    if (!url.isLocalFile() || ImageImport::canRead(url.toLocalFile()))
        return LayerTransform::identity();
    auto reader = VideoReader::open(url.toLocalFile());
    if (!reader.ok())
        return LayerTransform::identity();
    return fillCanvasTransform(QSize((*reader)->width(), (*reader)->height()), canvasSize());
}

std::optional<QUrl> videoURL(const Wallpaper& w)
{
    if (w.generatedVideoURL())
        return w.generatedVideoURL();
    if (isVideoURL(w.imageURL()))
        return w.localFileURL() ? *w.localFileURL() : w.imageURL();
    return std::nullopt;
}

WallpaperProject projectFor(const Wallpaper& w)
{
    // Project data that fails to decode falls through silently to the default project.
    if (const auto data = w.projectData())
        if (auto stored = WallpaperProject::decode(*data); stored.ok())
            return stored.value();
    if (const auto video = videoURL(w))
        return oneLayerProject(w.title(), *video, true, calculateFillCanvasTransform(*video));
    // A still opens on its copy on disk when there is one; a remote one is fetched by the editor.
    const std::optional<QUrl> local = w.localFileURL();
    // A recorded local copy whose file is gone falls back to the image URL.
    const bool onDisk = local && local->isLocalFile() && QFileInfo(local->toLocalFile()).isFile();
    return oneLayerProject(w.title(), onDisk ? *local : w.imageURL(), false, LayerTransform::identity());
}

}
