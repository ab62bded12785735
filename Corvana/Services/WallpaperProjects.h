#pragma once
#include "Models/WallpaperProject.h"

#include <QSize>
#include <QUrl>
#include <optional>

class Wallpaper;

// The projects of library wallpapers: the one-media-layer project written for new wallpapers
// (filled to the canvas) and the project a wallpaper opens in the editor.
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

// The same for the first video stream of a local file; the identity when it has none and for a
// still picture.
LayerTransform calculateFillCanvasTransform(const QUrl& url);

// The wallpaper's playable video: its generated video; else, for a video image URL, its local
// copy or the image URL; else none.
std::optional<QUrl> videoURL(const Wallpaper& wallpaper);

// The wallpaper's stored project when it reads, else the default project of its image (its copy
// on disk when it has one) or video.
WallpaperProject projectFor(const Wallpaper& wallpaper);

}
