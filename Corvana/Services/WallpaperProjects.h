#pragma once
#include "Models/WallpaperProject.h"

#include <QSize>
#include <QUrl>

// The projects the library writes for new wallpapers: one media layer, filled to the canvas.
namespace WallpaperProjects {

// A URL names a video when its lower-cased extension is "mp4", "mov", "m4v" or "webm".
bool isVideoURL(const QUrl& url);

// The editor's canvas: the primary screen's size in pixels, 1920 x 1080 without a screen.
QSize canvasSize();
// Scales a video of `videoSize` (upright) to fill `canvas`, centred: the top-left corner in
// canvas pixels and one scale for both axes. The identity for an empty size.
LayerTransform fillCanvasTransform(const QSize& videoSize, const QSize& canvas);

// A one-layer project: the media at `url` named "Video" (or "Image"), 10 s, loops off.
WallpaperProject oneLayerProject(const QString& title, const QUrl& url, bool isVideo, const LayerTransform& transform);

}
