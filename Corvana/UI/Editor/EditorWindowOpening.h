#pragma once
#include "Models/WallpaperProject.h"

#include <QSize>

class QWidget;
class Wallpaper;

// Opening a library wallpaper in the project editor's window (the project it opens on is
// WallpaperProjects::projectFor).
namespace EditorWindowOpening {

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
