/*
 * Builds paths for files derived from library wallpapers, and the text that identifies their
 * content. versionLoopURL and lockScreenRenderCacheURL place files in subfolders of the
 * application support folder, creating those folders as they go. The lock-screen cache key hashes
 * a text made of the visible layers, the duration, the size and the frame rate, so a change in any
 * of these gives a new file name. metalEffectsSignature builds a comparable text for all particle
 * layers. The remaining tests select layers by kind and visibility.
 */
#include "WallpaperPlaybackRouting.h"

#include "ApplicationSupport.h"
#include "DisplayIdentity.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace {
// Written in upper case without braces, so an id always gives the same text in file names and
// keys.
QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
// Any kind other than rain is written as snow.
QString kindText(EffectKind kind) { return kind == EffectKind::rain ? QStringLiteral("rain") : QStringLiteral("snow"); }

QString particleValues(const ParticleConfig& c)
{
    using WallpaperPlaybackRouting::doubleText;
    // The four values are joined by ":" in a fixed order. For example, intensity 10, windX 0.5,
    // gravity 1 and sizeScale 2 give "10.0:0.5:1.0:2.0".
    return doubleText(c.intensity) + QLatin1Char(':') + doubleText(c.windX) + QLatin1Char(':') + doubleText(c.gravity)
        + QLatin1Char(':') + doubleText(c.sizeScale);
}

std::optional<QString> supportSubfolder(const QString& name)
{
    const std::optional<QUrl> base = applicationSupportBaseURL();
    if (!base)
        return std::nullopt;
    const QString folder = base->toLocalFile() + QLatin1Char('/') + name;
    QDir().mkpath(folder); // a failure shows when the file is written
    return folder;
}

// Each kind has its own prefix. The image descriptor includes the blend mode but the video
// descriptor does not. Any other kind is identified only by its id, so its content does not affect
// the key.
QString layerDescriptor(const EditorLayer& layer)
{
    using WallpaperPlaybackRouting::pathText;
    const QString z = QString::number(layer.properties().zIndex);
    if (const auto* image = layer.as<EditorLayer::Image>())
        return QStringLiteral("i:") + pathText(image->url) + QLatin1Char(':') + z + QLatin1Char(':')
            + rawValue(layer.properties().blendMode);
    if (const auto* video = layer.as<EditorLayer::Video>())
        return QStringLiteral("v:") + pathText(video->url) + QLatin1Char(':') + z;
    if (const auto* particle = layer.as<EditorLayer::Particle>())
        return QStringLiteral("p:") + kindText(particle->config.kind) + QLatin1Char(':')
            + particleValues(particle->config) + QLatin1Char(':') + z;
    return QStringLiteral("x:") + uuidText(layer.id());
}
}

namespace WallpaperPlaybackRouting {

QString doubleText(double value) { return DisplayIdentity::formatCoordinate(value); }

// Local files give their native path. Other URLs give their path component, fully decoded.
QString pathText(const QUrl& url) { return url.isLocalFile() ? url.toLocalFile() : url.path(QUrl::FullyDecoded); }

QUrl versionLoopURL(const QUuid& wallpaperId, const QUuid& versionId)
{
    if (const std::optional<QString> folder = supportSubfolder(QStringLiteral("VersionLoops")))
        return QUrl::fromLocalFile(*folder + QLatin1Char('/') + uuidText(wallpaperId) + QLatin1Char('_')
                                   + uuidText(versionId) + QStringLiteral(".mp4"));
    // The temp-folder name carries only the version id.
    return QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/loop_") + uuidText(versionId)
                               + QStringLiteral(".mp4"));
}

QString lockScreenRenderCacheKeyText(const WallpaperProject& project, int width, int height, int fps)
{
    QStringList descriptors;
    // Hidden layers leave no trace in the text.
    for (const EditorLayer& layer : project.layers)
        if (layer.properties().isVisible)
            descriptors.append(layerDescriptor(layer));
    // Example: one visible image layer at z 2, a duration of 10 and 1920x1080 at 30 fps give
    // "i:<path>:2:<blend>|d:10.0|1920x1080@30".
    return descriptors.join(QLatin1Char('|')) + QStringLiteral("|d:") + doubleText(project.duration)
        + QLatin1Char('|') + QString::number(width) + QLatin1Char('x') + QString::number(height) + QLatin1Char('@')
        + QString::number(fps);
}

QString lockScreenRenderCacheKey(const WallpaperProject& project, int width, int height, int fps)
{
    const QByteArray digest = QCryptographicHash::hash(
        lockScreenRenderCacheKeyText(project, width, height, fps).toUtf8(), QCryptographicHash::Sha256);
    // Sixteen bytes become 32 lower-case hex digits.
    return QString::fromLatin1(digest.left(16).toHex());
}

std::optional<QUrl> lockScreenRenderCacheURL(const QString& cacheKey)
{
    const std::optional<QString> folder = supportSubfolder(QStringLiteral("LockScreenRenders"));
    if (!folder)
        return std::nullopt;
    return QUrl::fromLocalFile(*folder + QLatin1Char('/') + cacheKey + QStringLiteral(".mp4"));
}

QUrl lockScreenVideoURL(const QUrl& sourceURL, const std::optional<WallpaperProject>& project)
{
    // Existence is not checked here, unlike in staticPlaceholderImageURL.
    if (project)
        for (const EditorLayer& layer : project->layers)
            if (const auto* video = layer.as<EditorLayer::Video>(); video && layer.properties().isVisible)
                return video->url;
    return sourceURL;
}

std::optional<QUrl> staticPlaceholderImageURL(const std::optional<WallpaperProject>& project)
{
    if (!project)
        return std::nullopt;
    for (const EditorLayer& layer : project->layers) {
        const auto* image = layer.as<EditorLayer::Image>();
        // The layer must be visible, have a file URL, and its file must exist. Otherwise the
        // search moves on to the next layer.
        if (image && layer.properties().isVisible && image->url.isLocalFile()
            && QFileInfo::exists(image->url.toLocalFile()))
            return image->url;
    }
    return std::nullopt;
}

bool hasVisibleMetalParticleLayers(const std::optional<WallpaperProject>& project)
{
    if (!project)
        return false;
    // A project with no layers gives false.
    return std::any_of(project->layers.cbegin(), project->layers.cend(), [](const EditorLayer& layer) {
        return layer.kind() == EditorLayer::Kind::particle && layer.properties().isVisible;
    });
}

QList<ParticleConfig> visibleParticleConfigs(const WallpaperProject& project)
{
    QList<const EditorLayer*> layers;
    for (const EditorLayer& layer : project.layers)
        if (layer.kind() == EditorLayer::Kind::particle && layer.properties().isVisible)
            layers.append(&layer);
    std::stable_sort(layers.begin(), layers.end(), [](const EditorLayer* a, const EditorLayer* b) {
        return a->properties().zIndex < b->properties().zIndex;
    });
    QList<ParticleConfig> configs;
    for (const EditorLayer* layer : layers)
        configs.append(layer->as<EditorLayer::Particle>()->config);
    return configs;
}

QString metalEffectsSignature(const std::optional<WallpaperProject>& project)
{
    // No project gives an empty text, as does a project without particle layers, so the two
    // compare equal.
    if (!project)
        return {};
    QStringList entries;
    for (const EditorLayer& layer : project->layers) {
        const auto* particle = layer.as<EditorLayer::Particle>();
        if (!particle)
            continue;
        // Unlike the cache key, each entry carries the layer id, its visibility and
        // cursorInteractive but no zIndex. Reordering layers alone therefore leaves the signature
        // unchanged.
        entries.append(QStringLiteral("p:") + uuidText(particle->id) + QLatin1Char(':')
                       + boolText(layer.properties().isVisible) + QLatin1Char(':') + kindText(particle->config.kind)
                       + QLatin1Char(':') + particleValues(particle->config) + QLatin1Char(':')
                       + boolText(particle->config.cursorInteractive));
    }
    return entries.join(QLatin1Char('|'));
}
}
