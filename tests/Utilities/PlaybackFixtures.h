/*
 * Builders for the playback tests. Layer helpers give each layer a fresh id, a z index and
 * visibility, and project wraps layers into a WallpaperProject that json encodes. WallpaperSpec
 * with designated initializers lets a test set only the wallpaper fields it cares about before
 * newWallpaper builds the object. newWallpaper and newVersion return heap objects, and the tests
 * hold wallpapers in unique_ptr. touchFile creates a small file on disk so existence checks in the
 * resolver succeed.
 */
#pragma once
// Small project documents for the playback tests, built in code.
#include "Models/WallpaperProject.h"

#include <QUrl>
#include <QUuid>

namespace playback {

inline LayerProperties visibleAt(qint64 z, bool visible = true)
{
    LayerProperties p;
    p.zIndex = z;
    p.isVisible = visible;
    return p;
}

inline EditorLayer image(const QString& path, qint64 z = 0, bool visible = true)
{
    EditorLayer::Image layer;
    layer.id = QUuid::createUuid();
    // A string containing "://" is parsed as a URL; anything else, such as "/a.png", is taken as a
    // local path and becomes a file URL.
    layer.url = path.contains(QStringLiteral("://")) ? QUrl(path) : QUrl::fromLocalFile(path);
    layer.properties = visibleAt(z, visible);
    return EditorLayer(layer);
}

inline EditorLayer video(const QString& path, qint64 z = 0, bool visible = true)
{
    EditorLayer::Video layer;
    layer.id = QUuid::createUuid();
    layer.url = path.contains(QStringLiteral("://")) ? QUrl(path) : QUrl::fromLocalFile(path);
    layer.properties = visibleAt(z, visible);
    return EditorLayer(layer);
}

// Web layers always sit at z 0; the id parameter lets a test fix the id instead of taking a fresh
// one.
inline EditorLayer web(const QString& html, bool visible = true, const QUuid& id = QUuid::createUuid())
{
    EditorLayer::Web layer;
    layer.id = id;
    layer.html = html;
    layer.properties = visibleAt(0, visible);
    return EditorLayer(layer);
}

inline EditorLayer particle(EffectKind kind = EffectKind::snow, qint64 z = 0, bool visible = true,
                            double intensity = 0.5)
{
    EditorLayer::Particle layer;
    layer.id = QUuid::createUuid();
    layer.config.kind = kind;
    layer.config.intensity = intensity;
    layer.properties = visibleAt(z, visible);
    return EditorLayer(layer);
}

inline WallpaperProject project(QList<EditorLayer> layers, double duration = 10)
{
    WallpaperProject p;
    p.id = QUuid::createUuid();
    p.title = QStringLiteral("Test");
    p.layers = std::move(layers);
    p.duration = duration;
    return p;
}

// If encoding fails the result is an empty byte array, which the resolver then fails to decode.
inline QByteArray json(const WallpaperProject& p) { return p.encode().valueOr(QByteArray()); }
}

#include "Models/Wallpaper.h"
#include "Models/WallpaperVersion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>

namespace playback {

// What a library wallpaper is made of, for the tests; every field optional.
struct WallpaperSpec {
    // The default image is remote and never downloaded, so a spec left at defaults has no local
    // media at all.
    QUrl imageURL = QUrl(QStringLiteral("https://example.invalid/remote.jpg"));
    std::optional<QUrl> localFileURL = {};
    std::optional<QUrl> generatedVideoURL = {};
    std::optional<QByteArray> projectData = {};
    QList<WallpaperVersion*> versions = {};
    std::optional<QUuid> currentVersionId = {};
    QString title = QStringLiteral("Test wallpaper");
};

inline Wallpaper* newWallpaper(const WallpaperSpec& s)
{
    // Only the title, image, local copy, generated video, project data, versions and current
    // version id come from the spec. The category is fixed at "General", and every other
    // positional argument is left empty.
    return new Wallpaper(s.title, s.imageURL, QStringLiteral("General"), {}, std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, s.localFileURL, s.generatedVideoURL, s.projectData, s.versions,
                         s.currentVersionId);
}

inline WallpaperVersion* newVersion(const QByteArray& projectData = {}, std::optional<QString> overlay = std::nullopt,
                                    std::optional<QUrl> rendered = std::nullopt)
{
    return new WallpaperVersion(projectData, std::move(overlay), std::nullopt, std::move(rendered), std::nullopt);
}

inline QUrl touchFile(const QString& path)
{
    // Creates missing parent folders first. The file gets one byte, and the URL is returned even
    // if the file could not be opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("x");
    return QUrl::fromLocalFile(path);
}
}
