#pragma once
#include <QMap>
#include <QString>
#include <QUrl>
#include <optional>

class ModelContext;

// Writes the screen-saver state file "screensaver_state.json" in the support folder: which video
// (and overlay) each display shows, for the screen-saver module and other readers. The file is
// replaced atomically, so a reader never sees half of it. Nothing is reported: a write that
// cannot be made leaves the previous file as it was.
namespace ScreensaverStateWriter {

struct DisplayVideo {
    QUrl url; // file URL of the video
    std::optional<QString> overlayHTML;
};

void write(const QMap<QString, DisplayVideo>& displays);

// The engine's record after a start or a rebuild of its windows: every attached display gets the
// started video, or in the "custom" screen-saver mode the video of the library wallpaper chosen in
// the settings (looked up in `library`, the library's context); the overlay is the started one in
// both modes. Whatever the custom mode lacks falls back to the started video.
void persistScreensaverState(const std::optional<QUrl>& currentURL, const std::optional<QString>& overlayHTML,
                             ModelContext* library);
// The same with the program's library (the shared store container's context, none before start-up).
void persistScreensaverState(const std::optional<QUrl>& currentURL, const std::optional<QString>& overlayHTML);

// The state file in the support folder, and the copy inside the installed screen-saver module.
QString stateFilePath();
QString moduleCopyPath();
}
