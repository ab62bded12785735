#include "Services/WallpaperProjects.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

namespace WallpaperProjects {

bool isVideoURL(const QUrl& url)
{
    static const QStringList kinds{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v"),
                                   QStringLiteral("webm")};
    return kinds.contains(QFileInfo(url.path()).suffix().toLower());
}

QSize canvasSize()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QScreen* screen = QGuiApplication::primaryScreen())
            return (QSizeF(screen->size()) * screen->devicePixelRatio()).toSize();
    return {1920, 1080};
}

LayerTransform fillCanvasTransform(const QSize& videoSize, const QSize& canvas)
{
    if (videoSize.isEmpty() || canvas.isEmpty())
        return LayerTransform::identity();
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

}
