#pragma once
#include "ResolvedWallpaperPlayback.h"

#include <QSet>
#include <QString>
#include <QUrl>
#include <optional>

class Wallpaper;
class WallpaperVersion;

// Decides how a library wallpaper plays: which video goes on the desktop, which still picture
// stands in for it, which project and overlay go with it, what the display's assignment records
// and whether a base loop must be made first. Keeps no state: every call reads the records and
// the files anew. Main thread (the records live there).
namespace WallpaperPlaybackResolver {

// `version` none: the wallpaper's active version. `assignmentOverlay` present (even blank) takes
// the place of the version's overlay in the overlay rule.
ResolvedWallpaperPlayback resolve(const Wallpaper& wallpaper, const WallpaperVersion* version,
                                  const std::optional<QString>& assignmentOverlay);

// What the video engine shows on one display: whether it has a window there, and that window's
// video, overlay and project.
struct RunningPlayback {
    bool hasWindow = false;
    std::optional<QUrl> currentURL;
    std::optional<QString> currentOverlayHTML;
    std::optional<WallpaperProject> currentProject;
};
// Whether the engine's window on the display already shows exactly this content (video, overlay,
// live effects); false for still pictures and for a display without a window. Direction and pause
// state are not compared.
bool matchesRunningPlayback(const ResolvedWallpaperPlayback& resolved, const RunningPlayback& running);

// "mp4", "mov", "m4v", "webm".
const QSet<QString>& videoExtensions();
bool hasVideoExtension(const QUrl& url);

// The wallpaper operations the resolver is built from; other screens use them too.
// The version in use: the one named by currentVersionId, else the last of the list.
WallpaperVersion* activeVersion(const Wallpaper& wallpaper);
std::optional<WallpaperProject> decodedProject(const Wallpaper& wallpaper);
std::optional<WallpaperProject> decodedProject(const WallpaperVersion& version);
std::optional<QString> resolvedOverlayHTML(const Wallpaper& wallpaper, const std::optional<QString>& assignmentOverlay);
// The wallpaper's local media file: its local copy, else its image when that is a local file.
std::optional<QUrl> resolvedAssetURL(const Wallpaper& wallpaper);
}
