#pragma once
// The project of a wallpaper as the editor saves it after Add Rain and Add Web Overlay on a clip:
// the clip's video layer, the editor's own new rain layer and a web layer named as the editor names
// it, holding `overlay`. The tests and the benchmarks play it as a user's edited wallpaper.
#include "Models/EditorLayer.h"
#include "Models/WallpaperProject.h"
#include "UI/Editor/LayersPanelView.h"

#include <QUrl>
#include <QUuid>

inline WallpaperProject editedProject(const QString& clip, const QString& overlay, const QString& title)
{
    EditorLayer::Video video;
    video.id = QUuid::createUuid();
    video.url = QUrl::fromLocalFile(clip);
    EditorLayer::Web web;
    web.id = QUuid::createUuid();
    web.html = overlay;
    web.properties.name = QStringLiteral("Web Overlay");
    WallpaperProject project;
    project.id = QUuid::createUuid();
    project.title = title;
    project.layers = {EditorLayer(video), LayersPanelView::newParticleLayer(EffectKind::rain, QStringLiteral("Rain")), EditorLayer(web)};
    return project;
}
