/*
 * Works out how a library wallpaper plays. resolve picks a version, either the given one or the
 * active one, and decodes its project, falling back to the wallpaper's own project. It settles the
 * overlay through resolvedOverlayHTML. It then takes the first video file that exists on disk from
 * a fixed order of candidates. Whether particle layers are visible, whether a video was found and
 * whether there is a still picture decide the kind and the assignment mode. matchesRunningPlayback
 * compares such an answer with what the engine shows on one display.
 */
#include "WallpaperPlaybackResolver.h"

#include "Models/Wallpaper.h"
#include "Models/WallpaperVersion.h"
#include "WallpaperPlaybackRouting.h"

#include <QDir>
#include <QFileInfo>

namespace {
bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

// An item exists at the URL's path (it may be a folder).
std::optional<QUrl> existingFileURL(const std::optional<QUrl>& url)
{
    if (!url || url->isEmpty())
        return std::nullopt;
    // A URL that is not a file URL is checked by its path component. An empty path counts as
    // missing.
    const QString path = url->isLocalFile() ? url->toLocalFile() : url->path();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return std::nullopt;
    return url;
}

// Only file URLs pass here. A URL with another scheme is rejected even when its path exists,
// unlike in existingFileURL.
std::optional<QUrl> existingLocalFileURL(const std::optional<QUrl>& url)
{
    if (!url || !url->isLocalFile())
        return std::nullopt;
    return existingFileURL(url);
}

// The decoding error is dropped, so a corrupt project reads the same as no project.
std::optional<WallpaperProject> decode(const QByteArray& data)
{
    Result<WallpaperProject> project = WallpaperProject::decode(data);
    if (!project)
        return std::nullopt;
    return std::move(project).value();
}

std::optional<QString> firstWebLayerHTML(const std::optional<WallpaperProject>& project)
{
    if (!project)
        return std::nullopt;
    // Only the first web layer counts. If its HTML is blank, the result is none and later web
    // layers are not consulted.
    for (const EditorLayer& layer : project->layers)
        if (const auto* web = layer.as<EditorLayer::Web>())
            return isBlank(web->html) ? std::nullopt : std::optional<QString>(web->html);
    return std::nullopt;
}

std::optional<QString> overlayHTML(const WallpaperVersion& version)
{
    // The version's own overlay field wins when it holds more than white space. Otherwise the
    // first web layer of the version's project supplies the overlay.
    if (version.overlayHTML() && !isBlank(*version.overlayHTML()))
        return version.overlayHTML();
    return firstWebLayerHTML(decode(version.projectData()));
}

std::optional<WallpaperProject> projectFor(const Wallpaper& wallpaper, const WallpaperVersion* version)
{
    // If the version's project data is empty or fails to decode, the wallpaper's project is used
    // instead.
    if (version && !version->projectData().isEmpty())
        if (std::optional<WallpaperProject> project = decode(version->projectData()))
            return project;
    return WallpaperPlaybackResolver::decodedProject(wallpaper);
}

template <typename Layer>
std::optional<QUrl> firstVisibleLayerURL(const std::optional<WallpaperProject>& project, bool requireFileURL)
{
    if (!project)
        return std::nullopt;
    for (const EditorLayer& layer : project->layers) {
        const auto* media = layer.as<Layer>();
        // Hidden layers are skipped. A visible layer whose file is missing is also skipped, and
        // the search goes on to the next layer.
        if (!media || !layer.properties().isVisible)
            continue;
        // With requireFileURL, layers whose URL is not a file URL are dropped before the existence
        // test.
        if (requireFileURL && !media->url.isLocalFile())
            continue;
        if (existingFileURL(media->url))
            return media->url;
    }
    return std::nullopt;
}

QString standardizedPath(const QUrl& url)
{
    // The path is cleaned so that paths differing only by "." segments or doubled slashes compare
    // equal in matchesRunningPlayback.
    return QDir::cleanPath(url.isLocalFile() ? url.toLocalFile() : url.path());
}

// An absent text and a text of white space both become empty, so they compare equal.
QString trimmedOrEmpty(const std::optional<QString>& text) { return text ? text->trimmed() : QString(); }
}

namespace WallpaperPlaybackResolver {

const QSet<QString>& videoExtensions()
{
    static const QSet<QString> extensions{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v"),
                                          QStringLiteral("webm")};
    return extensions;
}

bool hasVideoExtension(const QUrl& url)
{
    // The suffix comes from the URL path and is lower-cased, so "Clip.MOV" matches and a query
    // string is ignored.
    return videoExtensions().contains(QFileInfo(url.path()).suffix().toLower());
}

WallpaperVersion* activeVersion(const Wallpaper& wallpaper)
{
    const QList<WallpaperVersion*> versions = wallpaper.versions();
    if (versions.isEmpty())
        return nullptr;
    if (const std::optional<QUuid> current = wallpaper.currentVersionId())
        for (WallpaperVersion* version : versions)
            if (version->id() == *current)
                return version;
    // This is reached when no current id is set, and also when the current id names no listed
    // version.
    return versions.last();
}

std::optional<WallpaperProject> decodedProject(const Wallpaper& wallpaper)
{
    const std::optional<QByteArray> data = wallpaper.projectData();
    if (!data || data->isEmpty())
        return std::nullopt;
    return decode(*data);
}

std::optional<WallpaperProject> decodedProject(const WallpaperVersion& version) { return decode(version.projectData()); }

std::optional<QString> resolvedOverlayHTML(const Wallpaper& wallpaper, const std::optional<QString>& assignmentOverlay)
{
    // The order is a non-blank assignment overlay, then the current version's overlay, then the
    // last version's overlay, then the wallpaper project's first web layer.
    if (assignmentOverlay && !isBlank(*assignmentOverlay))
        return assignmentOverlay;
    const QList<WallpaperVersion*> versions = wallpaper.versions();
    if (const std::optional<QUuid> current = wallpaper.currentVersionId())
        for (const WallpaperVersion* version : versions)
            if (version->id() == *current) {
                if (std::optional<QString> html = overlayHTML(*version))
                    return html;
                // Once the current version is found without an overlay, the search stops; the last
                // version is still tried below.
                break;
            }
    if (!versions.isEmpty())
        if (std::optional<QString> html = overlayHTML(*versions.last()))
            return html;
    return firstWebLayerHTML(decodedProject(wallpaper));
}

std::optional<QUrl> resolvedAssetURL(const Wallpaper& wallpaper)
{
    // The local copy wins over the image URL. Each must be a file URL whose path exists.
    if (std::optional<QUrl> local = existingLocalFileURL(wallpaper.localFileURL()))
        return local;
    return existingLocalFileURL(wallpaper.imageURL());
}

ResolvedWallpaperPlayback resolve(const Wallpaper& wallpaper, const WallpaperVersion* givenVersion,
                                  const std::optional<QString>& assignmentOverlay)
{
    // activeVersion may return null when the wallpaper has no versions. Every later use of version
    // checks for that.
    const WallpaperVersion* version = givenVersion ? givenVersion : activeVersion(wallpaper);
    ResolvedWallpaperPlayback answer;
    answer.project = projectFor(wallpaper, version);
    std::optional<QString> overlayText = assignmentOverlay;
    // overlayText is passed on, but resolvedOverlayHTML skips it when it is blank. It then
    // searches the wallpaper's current version and last version, not the given version.
    if (!overlayText && version)
        overlayText = version->overlayHTML();
    answer.overlayHTML = resolvedOverlayHTML(wallpaper, overlayText);
    if (version)
        answer.versionId = version->id();

    // Any visible particle layer selects the effects branch below, whether or not a video was
    // found.
    const bool effects = WallpaperPlaybackRouting::hasVisibleMetalParticleLayers(answer.project);

    const std::optional<QUrl> rendered = version ? existingFileURL(version->renderedVideoURL()) : std::nullopt;
    const std::optional<QUrl> generated = existingFileURL(wallpaper.generatedVideoURL());
    const std::optional<QUrl> asset = resolvedAssetURL(wallpaper);
    const bool assetIsVideo = asset && hasVideoExtension(*asset);
    // true means a video layer counts only when its URL is a file URL.
    const std::optional<QUrl> layerVideo = firstVisibleLayerURL<EditorLayer::Video>(answer.project, true);
    std::optional<QUrl> versionLoop;
    std::optional<QUrl> generatedForVersion;
    if (version) {
        // The loop's path is built from the two ids, so it counts only once a file exists there.
        versionLoop = existingFileURL(WallpaperPlaybackRouting::versionLoopURL(wallpaper.id(), version->id()));
        // The wallpaper's generated video is credited to a given version only when that version is
        // the current one.
        if (wallpaper.currentVersionId() == version->id())
            generatedForVersion = generated;
    }

    // false means an image layer may have any URL whose path exists. Without such a layer, the
    // asset stands in only when it is not a video.
    std::optional<QUrl> stillPicture = firstVisibleLayerURL<EditorLayer::Image>(answer.project, false);
    if (!stillPicture && asset && !assetIsVideo)
        stillPicture = asset;

    // The first candidate that is present wins. Example: for a given version that is not current
    // and has no rendered video, the order is its loop, then nothing, then a layer video, then a
    // video asset. Without a given version, the generated video comes before the active version's
    // loop.
    const std::optional<QUrl> candidates[] = {
        rendered,
        givenVersion ? versionLoop : generated,
        givenVersion ? generatedForVersion : versionLoop,
        layerVideo,
        assetIsVideo ? asset : std::nullopt,
    };
    std::optional<QUrl> desktopVideo;
    for (const std::optional<QUrl>& candidate : candidates)
        if (candidate) {
            desktopVideo = candidate;
            break;
        }

    if (effects) {
        answer.kind = WallpaperPlaybackKind::animatedWithMetalEffects;
        answer.desktopVideoURL = desktopVideo;
        answer.staticImageURL = stillPicture;
        answer.assignmentMode = QStringLiteral("video");
        answer.requiresLockScreenBake = true;
        // This is true only when no desktop video was found but a still picture was.
        answer.needsLoopGeneration = !desktopVideo && stillPicture;
    } else if (!desktopVideo) {
        answer.kind = WallpaperPlaybackKind::staticImage;
        // staticImageURL can stay empty when there is neither an image layer nor an asset.
        answer.staticImageURL = stillPicture ? stillPicture : asset;
        answer.assignmentMode = QStringLiteral("static");
    } else {
        answer.kind = WallpaperPlaybackKind::animatedVideo;
        answer.desktopVideoURL = desktopVideo;
        answer.staticImageURL = stillPicture;
        answer.assignmentMode = QStringLiteral("video");
    }
    return answer;
}

bool matchesRunningPlayback(const ResolvedWallpaperPlayback& resolved, const RunningPlayback& running)
{
    // Every check must pass. Paths are compared after cleaning, overlays after trimming, and
    // effects by their signature.
    if (resolved.kind == WallpaperPlaybackKind::staticImage)
        return false;
    if (!running.hasWindow)
        return false;
    if (!running.currentURL || !resolved.desktopVideoURL)
        return false;
    if (standardizedPath(*running.currentURL) != standardizedPath(*resolved.desktopVideoURL))
        return false;
    if (trimmedOrEmpty(running.currentOverlayHTML) != trimmedOrEmpty(resolved.overlayHTML))
        return false;
    // The signature includes hidden particle layers, so hiding or showing one counts as a
    // different playback.
    return WallpaperPlaybackRouting::metalEffectsSignature(running.currentProject)
        == WallpaperPlaybackRouting::metalEffectsSignature(resolved.project);
}
}
