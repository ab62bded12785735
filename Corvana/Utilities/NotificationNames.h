/*
 * Posters and observers of NotificationCenter::defaultCenter() share these names. Each string
 * equals its constant's identifier, so a poster and an observer match only when both use the same
 * constant or the same literal text.
 */
#pragma once
#include <QString>

// The names of the notifications posted on NotificationCenter::defaultCenter().
namespace NotificationNames {
// Inline variables give one definition shared by every translation unit that includes this header.
inline const QString wallpapersChanged = QStringLiteral("wallpapersChanged");
inline const QString wallpaperChanged = QStringLiteral("wallpaperChanged");
inline const QString marketImportDone = QStringLiteral("marketImportDone");
inline const QString marketDownloadProgress = QStringLiteral("marketDownloadProgress");
inline const QString marketAuthChanged = QStringLiteral("marketAuthChanged");
inline const QString cachesCleared = QStringLiteral("cachesCleared");
inline const QString editorProjectLoaded = QStringLiteral("editorProjectLoaded");
inline const QString hideWindowShortcutChanged = QStringLiteral("hideWindowShortcutChanged");
inline const QString navigateToSettings = QStringLiteral("navigateToSettings");
inline const QString navigateToDiscover = QStringLiteral("navigateToDiscover");
inline const QString appWillEnterBackground = QStringLiteral("appWillEnterBackground");
inline const QString systemShouldPauseAnimation = QStringLiteral("systemShouldPauseAnimation");
inline const QString systemShouldResumeAnimation = QStringLiteral("systemShouldResumeAnimation");
inline const QString videoWallpaperPauseStateChanged = QStringLiteral("videoWallpaperPauseStateChanged");
}
