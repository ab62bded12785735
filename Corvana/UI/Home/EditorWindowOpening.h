#pragma once
#include "Models/WallpaperProject.h"

#include <QSize>
#include <QUrl>
#include <optional>

class QWidget;
class Wallpaper;

// Opening a library wallpaper in the project editor: which project to edit and the editor window.
namespace EditorWindowOpening {

// A URL names a video when its lower-cased extension is "mp4", "mov", "m4v" or "webm".
bool isVideoURL(const QUrl& url);

// The wallpaper's playable video: its generated video; else, for a video image URL, its local
// copy or the image URL; else none.
std::optional<QUrl> videoURL(const Wallpaper& wallpaper);

// The editor's canvas: the primary screen's size in pixels, 1920 x 1080 without a screen.
QSize canvasSize();
// Scales a video of `videoSize` (upright) to fill `canvas`, centred: the top-left corner in
// canvas pixels and one scale for both axes. The identity for an empty size.
LayerTransform fillCanvasTransform(const QSize& videoSize, const QSize& canvas);
// The same for the first video stream of a local file; the identity when it has none.
LayerTransform calculateFillCanvasTransform(const QUrl& url);

// A one-layer project: the media at `url` named "Video" (or "Image"), 10 s, loops off.
WallpaperProject oneLayerProject(const QString& title, const QUrl& url, bool isVideo, const LayerTransform& transform);
// The wallpaper's stored project when it reads, else the default project of its image or video.
WallpaperProject projectFor(const Wallpaper& wallpaper);

// The content size from "editor.lastWidth" / "editor.lastHeight": 1200 x 800 when unset (0),
// never below 1100 x 720.
QSize contentSize();
inline const QSize minimumSize{1100, 720};

// A new "Wallpaper Editor" window on the chosen project, centred and in front. Each call opens
// another window; it deletes itself when closed.
QWidget* openEditorWindow(Wallpaper* wallpaper);
// The same on a project the caller chose (the detail pane's).
QWidget* openEditorWindow(Wallpaper* wallpaper, const WallpaperProject& project);

}
