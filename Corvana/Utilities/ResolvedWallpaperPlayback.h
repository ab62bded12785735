#pragma once
#include "Models/WallpaperProject.h"

#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>

// How a library wallpaper plays on the desktop.
enum class WallpaperPlaybackKind { staticImage, animatedVideo, animatedWithMetalEffects };

// The case name, as log lines print it ("staticImage", …).
QString caseName(WallpaperPlaybackKind kind);

// The resolver's answer for one wallpaper (and version, and per-display overlay).
struct ResolvedWallpaperPlayback {
    WallpaperPlaybackKind kind = WallpaperPlaybackKind::staticImage;
    // The video that loops on the desktop.
    std::optional<QUrl> desktopVideoURL;
    // The still picture that goes with it: the desktop picture of a still wallpaper, else the
    // picture shown in the video's place and the source of a base loop.
    std::optional<QUrl> staticImageURL;
    std::optional<WallpaperProject> project;
    std::optional<QString> overlayHTML;
    // "video" or "static": what the display's assignment records.
    QString assignmentMode = QStringLiteral("static");
    // Live particles must be rendered into a lock-screen video.
    bool requiresLockScreenBake = false;
    // A base loop must be made from the still picture before playback.
    bool needsLoopGeneration = false;
    std::optional<QUuid> versionId;
};
