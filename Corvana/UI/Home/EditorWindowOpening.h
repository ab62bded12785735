#pragma once
#include "Models/WallpaperProject.h"
#include "Services/WallpaperProjects.h"

#include <QSize>
#include <QUrl>
#include <optional>

class QWidget;
class Wallpaper;

// Opening a library wallpaper in the project editor: which project to edit and the editor window.
namespace EditorWindowOpening {

// The library's project rules (see WallpaperProjects).
using WallpaperProjects::canvasSize;
using WallpaperProjects::fillCanvasTransform;
using WallpaperProjects::isVideoURL;
using WallpaperProjects::oneLayerProject;

// The wallpaper's playable video: its generated video; else, for a video image URL, its local
// copy or the image URL; else none.
std::optional<QUrl> videoURL(const Wallpaper& wallpaper);

// The same for the first video stream of a local file; the identity when it has none and for a
// still picture.
LayerTransform calculateFillCanvasTransform(const QUrl& url);

// The wallpaper's stored project when it reads, else the default project of its image (its copy
// on disk when it has one) or video.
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
