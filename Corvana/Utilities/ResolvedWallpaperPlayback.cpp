/*
 * Maps each playback kind to its enumerator's name for log lines. A value outside the three
 * enumerators gives an empty string.
 */
#include "ResolvedWallpaperPlayback.h"

QString caseName(WallpaperPlaybackKind kind)
{
    switch (kind) {
    case WallpaperPlaybackKind::staticImage:
        return QStringLiteral("staticImage");
    case WallpaperPlaybackKind::animatedVideo:
        return QStringLiteral("animatedVideo");
    case WallpaperPlaybackKind::animatedWithMetalEffects:
        return QStringLiteral("animatedWithMetalEffects");
    }
    return {};
}
