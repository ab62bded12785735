/*
 * Builders for small wallpaper projects used by the renderer tests. Each layer helper gives its
 * layer a fresh random id and sets only the fields a test varies; every other field keeps its
 * default. project() wraps a layer list and a duration under a fixed title.
 */
#pragma once
#include "Models/WallpaperProject.h"

#include <QColor>
#include <QString>
#include <QUrl>

// Small projects for the renderer tests.
namespace RenderTestProjects {
// The path becomes a file URL without being checked, so tests can also build layers whose picture
// does not exist.
inline EditorLayer imageLayer(const QString& path, qint64 z = 0, BlendMode mode = BlendMode::normal)
{
    EditorLayer::Image img;
    img.id = QUuid::createUuid();
    img.url = QUrl::fromLocalFile(path);
    img.properties.zIndex = z;
    img.properties.blendMode = mode;
    return EditorLayer(img);
}
inline EditorLayer videoLayer(const QString& path, qint64 z = 0)
{
    EditorLayer::Video v;
    v.id = QUuid::createUuid();
    v.url = QUrl::fromLocalFile(path);
    v.properties.zIndex = z;
    return EditorLayer(v);
}
inline EditorLayer particleLayer(EffectKind kind, double intensity, qint64 z = 0, bool visible = true)
{
    EditorLayer::Particle p;
    p.id = QUuid::createUuid();
    p.config.kind = kind;
    p.config.intensity = intensity;
    p.properties.zIndex = z;
    p.properties.isVisible = visible;
    return EditorLayer(p);
}
inline EditorLayer webLayer()
{
    EditorLayer::Web w;
    w.id = QUuid::createUuid();
    w.html = QStringLiteral("<p>hi</p>");
    return EditorLayer(w);
}
inline Keyframe key(Keyframe::Property p, double t, double v, Keyframe::Easing e = Keyframe::Easing::linear)
{
    // The braces follow Keyframe's member order: id, time, property, value, easing.
    return Keyframe{QUuid::createUuid(), t, p, v, e};
}
inline WallpaperProject project(double duration, QList<EditorLayer> layers)
{
    WallpaperProject p;
    p.id = QUuid::createUuid();
    p.title = QStringLiteral("Test");
    p.duration = duration;
    p.layers = std::move(layers);
    return p;
}
}
