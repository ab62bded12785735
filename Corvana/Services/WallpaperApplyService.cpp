/*
 * Applies a wallpaper to a set of displays and restores saved per-display assignments. `apply`
 * picks the version, resolves what to play through WallpaperPlaybackResolver, and then takes one
 * of three routes: a still image, an existing desktop video, or a generated base loop. For a loop,
 * a still placeholder is shown first. The work is then queued on the main loop and run on the
 * thread pool, and the result comes back to the main thread, where the video starts and the
 * assignment rows are written. `m_pendingGenerations` counts loops in flight, and every path ends
 * in `finishLoopGeneration`. `restore` replays one saved row and skips it when the display already
 * shows the same playback.
 */
#include "Platform/Store/ModelContext.h"
#include "WallpaperApplyService.h"

#include "Media/VideoProcessing/LocalVideoGenerator.h"
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Models/ScreenAssignment.h"
#include "Models/Wallpaper.h"
#include "Models/WallpaperVersion.h"
#include "Services/WallpaperAssignmentController.h"
#include "Services/WallpaperManager.h"
#include "Utilities/AppLog.h"
#include "Utilities/AppMenuBridge.h"
#include "Utilities/WallpaperPlaybackResolver.h"
#include "Utilities/WallpaperPlaybackRouting.h"

#include <QFileInfo>
#include <QImageReader>
#include <QScopeGuard>
#include <QThreadPool>

namespace {
// Formats an id for log lines as upper case without braces, or "nil" when there is none.
QString uuidText(const std::optional<QUuid>& id)
{
    return id ? id->toString(QUuid::WithoutBraces).toUpper() : QStringLiteral("nil");
}

// A local-file URL is checked at its local path; any other URL is checked at its path component,
// as if it were on local disk.
bool fileExists(const QUrl& url)
{
    return QFileInfo::exists(url.isLocalFile() ? url.toLocalFile() : url.path());
}

// Auto-transform applies the image's orientation metadata. An unreadable file gives a null QImage,
// which every caller checks.
QImage loadImage(const QUrl& url)
{
    QImageReader reader(url.isLocalFile() ? url.toLocalFile() : url.path());
    reader.setAutoTransform(true);
    return reader.read();
}

// What the wallpaper plays with the overlay an assignment (or a caller) gives it; without any
// overlay at all when the widgets are not to show.
ResolvedWallpaperPlayback resolveShown(const Wallpaper& wallpaper, const WallpaperVersion* version,
                                       const std::optional<QString>& overlay, bool withOverlay)
{
    ResolvedWallpaperPlayback resolved = WallpaperPlaybackResolver::resolve(wallpaper, version, overlay);
    // The overlay is cleared after resolving, so neither the given overlay nor one the resolver
    // chose survives.
    if (!withOverlay)
        resolved.overlayHTML.reset();
    return resolved;
}

// What the engine's window on one display shows.
WallpaperPlaybackResolver::RunningPlayback runningPlayback(const QString& displayId)
{
    // When nothing is shown on the display, the default value describes no running playback;
    // otherwise the first field marks it as running.
    const auto shown = VideoWallpaperManager::shared().shownContent(displayId);
    if (!shown)
        return {};
    return {true, shown->url, shown->overlayHTML, shown->project};
}

// Save errors are discarded; the in-memory change stays and is written by a later save.
void saveIgnoringFailure()
{
    if (ModelContext* context = WallpaperManager::shared().modelContext())
        (void)context->save();
}
}

WallpaperApplyService& WallpaperApplyService::shared()
{
    // Created on first use and never destroyed, so it outlives every caller.
    static WallpaperApplyService* instance = new WallpaperApplyService;
    return *instance;
}

void WallpaperApplyService::attachToMenuBridge()
{
    // Menu applies always name their displays and always update the assignment rows.
    AppMenuBridge::shared().setApplyHandler([](Wallpaper& wallpaper, const DisplaySet& displays, WallpaperVersion* version,
                                               const std::optional<QString>& overlay, bool withOverlay) {
        shared().apply(wallpaper, displays, version, true, overlay, withOverlay);
    });
}

void WallpaperApplyService::apply(Wallpaper& wallpaper, const std::optional<DisplaySet>& displays,
                                  WallpaperVersion* version, bool updateAssignments,
                                  const std::optional<QString>& assignmentOverlay, bool withOverlay)
{
    // An installed handler takes over the whole apply: nothing below runs, `m_isApplying` is not
    // set and no assignment is written.
    if (m_applyHandler) {
        m_applyHandler(ApplyRequest{&wallpaper, displays, version, updateAssignments, assignmentOverlay, withOverlay});
        return;
    }
    // The guard below runs on every return, including the early one for loop generation.
    m_isApplying = true;
    // Screen changes handled before the main loop runs again still see the apply.
    const auto resetLater = qScopeGuard([this] {
        QMetaObject::invokeMethod(this, [this] { m_isApplying = false; }, Qt::QueuedConnection);
    });

    DisplaySet targets;
    // Absent means every connected screen. An explicitly empty set stays empty, and `applyStatic`
    // then falls back to the main display.
    if (displays) {
        targets = *displays;
    } else {
        for (const ScreenManager::ScreenInfo& screen : ScreenManager::shared().screens())
            targets.insert(screen.id);
    }

    // An explicitly given version wins over the active one. Its id and project data are stored on
    // the wallpaper before resolving, so the resolver sees them.
    WallpaperVersion* inUse = version ? version : WallpaperPlaybackResolver::activeVersion(wallpaper);
    if (inUse) {
        wallpaper.setCurrentVersionId(inUse->id());
        wallpaper.setProjectData(inUse->projectData());
        saveIgnoringFailure();
    }

    const ResolvedWallpaperPlayback resolved = resolveShown(wallpaper, inUse, assignmentOverlay, withOverlay);
    AppLog::wallpaper.info("apply wallpaper=%{public}s kind=%s mode=%{public}s version=%{public}s", wallpaper.title(),
                           caseName(resolved.kind), resolved.assignmentMode, uuidText(resolved.versionId));

    // The video still has to be generated: a still goes up now and the loop follows later. This
    // returns before persisting, because the loop's completion writes the rows itself, with mode
    // "video".
    if (resolved.kind != WallpaperPlaybackKind::staticImage && resolved.needsLoopGeneration && resolved.staticImageURL) {
        setStaticPlaceholder(*resolved.staticImageURL, targets);
        queueLoopGeneration(wallpaper, resolved, *resolved.staticImageURL, inUse, targets, updateAssignments, withOverlay);
        return;
    }
    if (resolved.kind != WallpaperPlaybackKind::staticImage)
        applyAnimated(wallpaper, resolved, inUse, targets, updateAssignments, withOverlay);
    else
        applyStatic(resolved, wallpaper, targets);

    // `restore` passes false, so replaying a saved row never rewrites it.
    if (!updateAssignments)
        return;
    // What the displays were to show; a local file that is not there is not recorded.
    // (A still without a resolved picture is the wallpaper's own image, which the library fetches
    // first when it is remote.)
    const std::optional<QUrl> shown = resolved.kind == WallpaperPlaybackKind::staticImage
        ? std::optional<QUrl>(resolved.staticImageURL.value_or(wallpaper.imageURL()))
        : resolved.desktopVideoURL;
    if (shown && shown->isLocalFile() && !QFileInfo::exists(shown->toLocalFile())) {
        for (const QString& displayId : targets)
            AppLog::wallpaper.error("display apply not recorded display=%{public}s: file missing at path=%{public}s",
                                    displayId, shown->toLocalFile());
        return;
    }
    persistAssignments(wallpaper, resolved, targets, withOverlay);
}

void WallpaperApplyService::applyAnimated(Wallpaper& wallpaper, const ResolvedWallpaperPlayback& resolved,
                                          WallpaperVersion* version, const DisplaySet& on, bool updateAssignments,
                                          bool withOverlay)
{
    if (!resolved.desktopVideoURL) {
        AppLog::wallpaper.error("applyAnimated: no desktop video URL");
        return;
    }
    // A present file is played directly; a missing one falls back to building the loop from the
    // still.
    if (fileExists(*resolved.desktopVideoURL)) {
        startVideo(*resolved.desktopVideoURL, resolved, on);
        return;
    }
    AppLog::wallpaper.error("applyAnimated: desktop video missing at %{public}s; falling back to loop generation",
                            resolved.desktopVideoURL->fileName());
    if (!resolved.staticImageURL) {
        AppLog::wallpaper.error("applyAnimated: missing video and no static fallback");
        return;
    }
    queueLoopGeneration(wallpaper, resolved, *resolved.staticImageURL, version, on, updateAssignments, withOverlay);
}

void WallpaperApplyService::startVideo(const QUrl& url, const ResolvedWallpaperPlayback& resolved, const DisplaySet& on)
{
    // Reverse playback is never asked for through this path.
    VideoWallpaperManager::shared().start(url, resolved.overlayHTML, false, resolved.project, on);
}

void WallpaperApplyService::applyStatic(const ResolvedWallpaperPlayback& resolved, Wallpaper& wallpaper,
                                        const DisplaySet& on)
{
    // Any video on these displays is stopped first, so it does not stay on top of the new still.
    VideoWallpaperManager::shared().stop(on, true);
    if (resolved.staticImageURL) {
        for (const QString& displayId : on)
            WallpaperManager::shared().changeWallpaper(*resolved.staticImageURL, displayId);
        return;
    }
    // The wallpaper's own image (the library fetches a remote one first), on every target display.
    DisplaySet targets = on;
    // An empty target set means the main display only.
    if (targets.isEmpty()) {
        QString mainId;
        for (const ScreenManager::ScreenInfo& screen : ScreenManager::shared().screens())
            if (screen.isMain)
                mainId = screen.id;
        targets.insert(mainId);
    }
    for (const QString& displayId : targets)
        WallpaperManager::shared().changeWallpaper(&wallpaper, displayId);
}

void WallpaperApplyService::setStaticPlaceholder(const QUrl& imageURL, const DisplaySet& on)
{
    for (const QString& displayId : on)
        WallpaperManager::shared().changeWallpaper(imageURL, displayId);
}

void WallpaperApplyService::persistAssignments(const Wallpaper& wallpaper, const ResolvedWallpaperPlayback& resolved,
                                               const DisplaySet& on, bool withOverlay)
{
    // Without the overlay the rows say so, so that a restore (at the next start, after a display
    // change) also leaves it away; a row without any overlay would show the wallpaper's own.
    const std::optional<QString> overlay = withOverlay ? resolved.overlayHTML : ScreenAssignment::widgetsOffOverlay();
    // Only connected screens that are in `on` get a row; ids of displays that are not connected
    // are skipped.
    for (const ScreenManager::ScreenInfo& screen : ScreenManager::shared().screens())
        if (on.contains(screen.id))
            WallpaperAssignmentController::shared().upsertAssignment(screen.id, screen.name, wallpaper.id(),
                                                                     resolved.assignmentMode, overlay, false);
}

void WallpaperApplyService::restore(ScreenAssignment& assignment, const ScreenManager::ScreenInfo& screen)
{
    // Without a store, a successful fetch or a matching wallpaper, restore does nothing and the
    // row is left untouched.
    ModelContext* context = WallpaperManager::shared().modelContext();
    if (!context)
        return;
    Result<QList<Wallpaper*>> wallpapers = context->fetch<Wallpaper>();
    if (!wallpapers)
        return;
    Wallpaper* wallpaper = nullptr;
    for (Wallpaper* candidate : *wallpapers)
        if (candidate->id() == assignment.wallpaperId()) {
            wallpaper = candidate;
            break;
        }
    if (!wallpaper)
        return; // the wallpaper was deleted; the row stays

    WallpaperVersion* version = WallpaperPlaybackResolver::activeVersion(*wallpaper);
    const std::optional<QString> overlay = assignment.overlayHTML();
    // The user switched the widgets off on this display: it stays without an overlay.
    const bool withOverlay = !ScreenAssignment::widgetsOff(overlay);
    const ResolvedWallpaperPlayback resolved = resolveShown(*wallpaper, version, overlay, withOverlay);

    // A row saved as "static" for a wallpaper that now resolves to video is rewritten before
    // replay. When the widgets are off, the marker overlay is kept.
    if (assignment.mode() == QLatin1String("static") && resolved.assignmentMode == QLatin1String("video")) {
        AppLog::wallpaper.info("restore: upgrading stale static assignment to video for display=%{public}s", screen.id);
        WallpaperAssignmentController::shared().upsertAssignment(screen.id, screen.name, wallpaper->id(), QStringLiteral("video"),
                                                                 withOverlay ? resolved.overlayHTML : overlay, false);
    }
    // Comparing with what the engine's window already shows avoids restarting an identical video
    // after a display change.
    if (WallpaperPlaybackResolver::matchesRunningPlayback(resolved, runningPlayback(screen.id))) {
        AppLog::wallpaper.info("restore: skipping redundant re-apply display=%{public}s", screen.id);
        return;
    }
    // False keeps the replay from writing the rows again; the upgrade above is the only write
    // restore makes.
    apply(*wallpaper, DisplaySet{screen.id}, version, false, overlay, withOverlay);
}

// ---- Base loops ---------------------------------------------------------------------------------

void WallpaperApplyService::queueLoopGeneration(Wallpaper& wallpaper, const ResolvedWallpaperPlayback& resolved,
                                                const QUrl& imageURL, WallpaperVersion* version, const DisplaySet& on,
                                                bool updateAssignments, bool withOverlay)
{
    // Incremented here and decremented only in `finishLoopGeneration`. Every path below reaches it
    // exactly once, including the deleted-object case and each failure.
    ++m_pendingGenerations;
    // QPointers detect a wallpaper or version deleted before the queued call runs. `hadVersion`
    // tells "no version from the start" apart from "version deleted since".
    QPointer<Wallpaper> guardedWallpaper(&wallpaper);
    QPointer<WallpaperVersion> guardedVersion(version);
    const bool hadVersion = version != nullptr;
    // The call is queued so `apply` returns and its placeholder is in place before generation
    // starts.
    QMetaObject::invokeMethod(
        this,
        [=, this] {
            if (!guardedWallpaper || (hadVersion && !guardedVersion)) {
                finishLoopGeneration(false);
                return;
            }
            applyAnimatedWithLoopGeneration(*guardedWallpaper, resolved, imageURL, guardedVersion.data(), on,
                                            updateAssignments, withOverlay);
        },
        Qt::QueuedConnection);
}

void WallpaperApplyService::applyAnimatedWithLoopGeneration(Wallpaper& wallpaper,
                                                            const ResolvedWallpaperPlayback& resolved,
                                                            const QUrl& imageURL, WallpaperVersion* version,
                                                            const DisplaySet& on, bool updateAssignments, bool withOverlay)
{
    setStaticPlaceholder(imageURL, on);
    QPointer<Wallpaper> guardedWallpaper(&wallpaper);
    // The completion runs on the main thread. It starts the loop on the same displays, and when
    // asked, records the rows with the loop URL and mode "video", so a later restore finds the
    // video rather than a still.
    auto done = [=, this](Result<QUrl> loop) {
        if (!loop) {
            AppLog::wallpaper.error("applyAnimatedWithLoopGeneration failed: %{public}s", loop.error().description);
            finishLoopGeneration(false);
            return;
        }
        startVideo(*loop, resolved, on);
        if (updateAssignments && guardedWallpaper) {
            ResolvedWallpaperPlayback playing = resolved;
            playing.desktopVideoURL = *loop;
            playing.assignmentMode = QStringLiteral("video");
            playing.needsLoopGeneration = false;
            persistAssignments(*guardedWallpaper, playing, on, withOverlay);
        }
        finishLoopGeneration(true);
    };

    // A version with a project gets a cached per-version loop. Otherwise a one-off loop is made
    // with no output URL, and its location is left to the generator.
    if (version && resolved.project) {
        resolveOrGenerateBaseLoop(wallpaper, *version, imageURL, done);
        return;
    }
    const QImage image = loadImage(imageURL);
    if (image.isNull()) {
        AppLog::wallpaper.error("applyAnimatedWithLoopGeneration: cannot load image");
        finishLoopGeneration(false);
        return;
    }
    generateLoop(image, std::nullopt, done);
}

void WallpaperApplyService::resolveOrGenerateBaseLoop(Wallpaper& wallpaper, WallpaperVersion& version,
                                                      const QUrl& imageURL, std::function<void(Result<QUrl>)> done)
{
    // Lookup order: the version's recorded video, then the conventional loop path for this
    // wallpaper and version (recorded when found), and only then a new generation.
    if (const std::optional<QUrl> rendered = version.renderedVideoURL(); rendered && fileExists(*rendered)) {
        done(*rendered);
        return;
    }
    const QUrl loopURL = WallpaperPlaybackRouting::versionLoopURL(wallpaper.id(), version.id());
    if (fileExists(loopURL)) {
        version.setRenderedVideoURL(loopURL);
        saveIgnoringFailure();
        done(loopURL);
        return;
    }
    const QImage image = loadImage(imageURL);
    if (image.isNull()) {
        // An image that cannot be loaded is reported with this generator error code, since no
        // pixel data can be made from it.
        done(LocalVideoGenerator::makeError(LocalVideoGeneratorError::cannotCreatePixelBuffer));
        return;
    }
    QPointer<WallpaperVersion> guardedVersion(&version);
    generateLoop(image, loopURL, [guardedVersion, done](Result<QUrl> generated) {
        if (!generated) {
            done(generated);
            return;
        }
        if (guardedVersion) {
            guardedVersion->setRenderedVideoURL(*generated);
            if (ModelContext* context = WallpaperManager::shared().modelContext())
                if (Result<void> saved = context->save(); !saved) {
                    // A failed save is reported as a failure even though the file was written; the
                    // conventional path finds it on the next attempt.
                    done(saved.error()); // the file stays and is found next time
                    return;
                }
            AppLog::wallpaper.info("generated base loop video version=%{public}s",
                                   guardedVersion->id().toString(QUuid::WithoutBraces).toUpper());
        }
        done(generated);
    });
}

void WallpaperApplyService::generateLoop(const QImage& image, const std::optional<QUrl>& outputURL,
                                         std::function<void(Result<QUrl>)> done)
{
    // The image is captured by value. The render runs on a pool thread, and the result is posted
    // back to this object's thread, so `done` always runs on the main thread.
    QThreadPool::globalInstance()->start([this, image, outputURL, done] {
        Result<QUrl> loop = LocalVideoGenerator::generate(image, QSizeF(kBaseLoopWidth, kBaseLoopHeight), kBaseLoopFps,
                                                          kBaseLoopFrames, true, outputURL);
        QMetaObject::invokeMethod(this, [done, loop] { done(loop); }, Qt::QueuedConnection);
    });
}

void WallpaperApplyService::finishLoopGeneration(bool started)
{
    --m_pendingGenerations;
    // `started` is false on every failure path and on the deleted-object path; it is true only
    // after the video has been started.
    Q_EMIT loopGenerationFinished(started);
}
