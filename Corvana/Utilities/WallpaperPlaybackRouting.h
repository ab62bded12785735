#pragma once
#include "Models/ParticleConfig.h"
#include "Models/WallpaperProject.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>

// Where the files derived from library wallpapers live (a version's base loop, lock-screen videos
// with particles rendered in) and the small tests on a project that decide how the engine plays
// it. No state; safe on any thread.
namespace WallpaperPlaybackRouting {

// "<support>/VersionLoops/<wallpaper id>_<version id>.mp4" (the folder is created); without a
// support folder "<temp>/loop_<version id>.mp4". Whether the file exists is the caller's test.
QUrl versionLoopURL(const QUuid& wallpaperId, const QUuid& versionId);

// The lock-screen render cache key: the first 16 bytes of the SHA-256 of the key text, as 32
// lower-case hex digits. The key text describes the visible layers in list order, the duration
// and the render size and rate.
QString lockScreenRenderCacheKeyText(const WallpaperProject& project, int width, int height, int fps);
QString lockScreenRenderCacheKey(const WallpaperProject& project, int width, int height, int fps);
// The same for a render configuration (only its width, height and fps are read).
template <typename RenderConfig>
QString lockScreenRenderCacheKey(const WallpaperProject& project, const RenderConfig& config)
{
    return lockScreenRenderCacheKey(project, int(config.width), int(config.height), int(config.fps));
}
// "<support>/LockScreenRenders/<key>.mp4" (the folder is created); nothing without a support folder.
std::optional<QUrl> lockScreenRenderCacheURL(const QString& cacheKey);

// The first visible video layer's URL (existing or not), else `sourceURL`.
QUrl lockScreenVideoURL(const QUrl& sourceURL, const std::optional<WallpaperProject>& project);
// The first visible image layer whose local file exists.
std::optional<QUrl> staticPlaceholderImageURL(const std::optional<WallpaperProject>& project);
// Whether any visible layer is a particle layer (its values do not matter).
bool hasVisibleMetalParticleLayers(const std::optional<WallpaperProject>& project);
// The visible particle layers' settings, by ascending zIndex (ties keep list order).
QList<ParticleConfig> visibleParticleConfigs(const WallpaperProject& project);
// One entry per particle layer, hidden ones included; equal texts mean the same live effects.
QString metalEffectsSignature(const std::optional<WallpaperProject>& project);

// The text forms shared by keys and signatures: 10 → "10.0", 0.5 → "0.5"; a URL's decoded path.
QString doubleText(double value);
QString pathText(const QUrl& url);
}
