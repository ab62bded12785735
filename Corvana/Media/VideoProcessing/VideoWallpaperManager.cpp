/*
 * Plays a video as the desktop wallpaper on chosen displays, with one WallpaperWindow per display
 * id in m_windows, each holding a player, an optional web overlay and a particle scene. start
 * either hands a local MP4 straight to startPrepared or first has a playable copy prepared;
 * per-display counters in m_requests let a later start or stop on a display win over a start still
 * preparing or a first picture still decoding. startPrepared drops repeats, stops what runs on its
 * targets and builds fresh windows, then shows a first picture decoded on a worker and delays
 * choosing the desktop picture underneath until the players show frames. Playback is paused by
 * three flags (user, sleep, system activity) and by other programs' icon windows covering a
 * display. Sleep, screen and system-pause observers are installed on the first start and rebuild
 * windows through a debounced update, while timers drop decoded frames and release free memory.
 */
#include "VideoWallpaperManager.h"

#include "Media/VideoProcessing/DesktopIconCover.h"
#include "Media/VideoProcessing/DesktopUnderlay.h"
#include "Media/VideoProcessing/FirstPictureCache.h"
#include "Media/VideoProcessing/PlayableVideo.h"
#include "Media/VideoProcessing/WallpaperOverlay.h"
#include "Media/VideoProcessing/WallpaperPlayerView.h"
#include "Media/VideoProcessing/WallpaperWindow.h"
#include "Platform/Web/GuardedWebView.h"
#include "Media/VideoProcessing/WebWallpaperManager.h"
#include "Platform/Desktop/DesktopPicture.h"
#include "Platform/Desktop/DesktopWindow.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Paths.h"
#include "Platform/System/ProcessMemory.h"
#include "Platform/System/SystemSleepMonitor.h"
#include "Platform/Video/MpvPlayer.h"
#include "Utilities/AppLog.h"
#include "Utilities/ContentGuardrails.h"
#include "Utilities/ApplicationSupport.h"
#include "Utilities/NotificationNames.h"
#include "Utilities/ScreenManager.h"
#include "Utilities/ScreensaverStateWriter.h"
#include "Utilities/WallpaperPlaybackRouting.h"
#include "Utilities/SettingsStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QThreadPool>
#include <algorithm>
#include <memory>


namespace {
// A local file becomes its absolute, cleaned path, so "/v/./a.mp4" and "/v/a.mp4" compare equal in
// the content checks of startPrepared; any other URL is compared by its full text.
QString standardizedPath(const QUrl& url)
{
    return url.isLocalFile() ? QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath()) : url.toString();
}

// An absent overlay and a whitespace-only one both give an empty string, and both count as "no
// overlay" below.
QString trimmed(const std::optional<QString>& text) { return text ? text->trimmed() : QString(); }

// A stable short hash (this run and the next) of a text.
QString shortHash(const QString& text)
{
    // Twelve hex digits of the SHA-256 digest (48 bits) stand for the overlay HTML in the apply
    // key, so the key stays short however long the overlay is.
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
}

QString rectText(const QRect& r)
{
    // Log text for a rectangle, integer coordinates with ".0" appended, e.g. a 1920×1080 screen at
    // the origin gives "(0.0, 0.0, 1920.0, 1080.0)".
    return QStringLiteral("(%1.0, %2.0, %3.0, %4.0)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Linear search over the connected screens; nullptr when the display is no longer connected, and
// callers skip that display.
QScreen* screenForDisplay(const QString& id)
{
    for (QScreen* s : QGuiApplication::screens())
        if (displayId(*s) == id)
            return s;
    return nullptr;
}

QString effectsSignature(const VideoWallpaperManager::Project& project)
{
    // Two projects count as having the same effects exactly when these signatures are equal;
    // startPrepared uses this in its apply key and in its same-content check.
    return WallpaperPlaybackRouting::metalEffectsSignature(project);
}

}

VideoWallpaperManager& VideoWallpaperManager::shared()
{
    // Created on first call and never deleted here; C++ guarantees a function-local static is
    // initialised once even if first calls race.
    static VideoWallpaperManager* instance = new VideoWallpaperManager;
    return *instance;
}

VideoWallpaperManager::VideoWallpaperManager()
{
    // Single-shot and restarted by every releaseFreeMemorySoon, so a burst of calls collapses into
    // one release two seconds after the last of them.
    m_memoryRelease.setSingleShot(true);
    m_memoryRelease.setInterval(2000);
    connect(&m_memoryRelease, &QTimer::timeout, this, [this] {
        // While any player is still loading (not ready and no error), the release is skipped, not
        // postponed: it happens only if a later releaseFreeMemorySoon call finds every player
        // settled.
        for (auto it = m_windows.cbegin(); it != m_windows.cend(); ++it)
            if (WallpaperPlayerView* p = player(it.key()); p && !p->isReadyToPlay() && p->errorDescription().isEmpty())
                return;
        QElapsedTimer elapsed;
        elapsed.start();
        ProcessMemory::releaseFreeMemory();
        AppLog::wallpaper.info("released free memory players=%ld elapsed=%ss", m_windows.size(),
                               QString::number(elapsed.nsecsElapsed() / 1e9, 'f', 3));
    });
    // The periodic cache clearing is set up from the stored settings as soon as the singleton
    // exists, before any video has started.
    startMemoryClearTimer();
}

void VideoWallpaperManager::releaseFreeMemorySoon() { m_memoryRelease.start(); }

VideoWallpaperManager::DisplaySet VideoWallpaperManager::connectedDisplayIds()
{
    DisplaySet ids;
    for (QScreen* s : QGuiApplication::screens())
        ids.insert(displayId(*s));
    return ids;
}

WallpaperWindow* VideoWallpaperManager::window(const QString& id) const
{
    // value() gives a default entry for an unknown id; an entry whose handle is null yields no
    // window, so callers need not check both the id and the native window.
    const DisplayEntry entry = m_windows.value(id);
    return entry.handle ? entry.window : nullptr;
}

WallpaperPlayerView* VideoWallpaperManager::player(const QString& id) const
{
    WallpaperWindow* w = window(id);
    return w ? w->player() : nullptr;
}
// Unlike window() and player(), the overlay is returned without looking at the handle.
QWidget* VideoWallpaperManager::overlay(const QString& id) const { return m_windows.value(id).overlay; }
// What the display's window was built with (source URL, overlay, project), or nullopt when the
// display has no live window; startPrepared compares it to decide whether a start would change
// anything.
std::optional<VideoWallpaperManager::ShownContent> VideoWallpaperManager::shownContent(const QString& id) const
{
    const auto it = m_windows.constFind(id);
    if (it == m_windows.cend() || !it->handle)
        return std::nullopt;
    return it->content;
}
// A display with no recorded mode falls back to the reverse-loop choice of the most recent start.
bool VideoWallpaperManager::reverseMode(const QString& id) const { return m_screenReverseMode.value(id, m_defaultReverseLoop); }
std::optional<QUrl> VideoWallpaperManager::previousDesktopImage(const QString& id) const
{
    return DesktopUnderlay::shared().previousDesktopImage(id);
}

// ---- Starting and stopping -------------------------------------------------------------------

void VideoWallpaperManager::start(const QUrl& url, const std::optional<QString>& htmlOverlay, bool reverseLoop)
{
    // Without a project and on every connected display.
    start(url, htmlOverlay, reverseLoop, std::nullopt, connectedDisplayIds());
}

void VideoWallpaperManager::start(const QUrl& url, const std::optional<QString>& htmlOverlay, bool reverseLoop,
                                  const Project& project)
{
    start(url, htmlOverlay, reverseLoop, project, connectedDisplayIds());
}

void VideoWallpaperManager::start(const QUrl& url, const std::optional<QString>& htmlOverlay, const DisplaySet& on)
{
    // The reverse-loop choice comes from the stored default rather than from the caller.
    const bool reverse = SettingsStore::boolValue(SettingsStore::Keys::reverseLoopDefault);
    start(url, htmlOverlay, reverse, std::nullopt, on);
}

void VideoWallpaperManager::start(const QUrl& url, const std::optional<QString>& htmlOverlay, bool reverseLoop,
                                  const Project& project, const DisplaySet& on)
{
    // A local MP4 plays as it is; the lock-screen sync is queued so it runs after this start has
    // returned and pending events have been handled.
    if (isLocallyPlayableMP4(url)) {
        startPrepared(url, url, htmlOverlay, reverseLoop, project, on);
        QPointer<VideoWallpaperManager> self(this);
        QMetaObject::invokeMethod(this, [self, url, project] {
            if (self)
                self->syncLockScreenDeployment(url, project);
        }, Qt::QueuedConnection);
        return;
    }
    // The video starts once a playable copy exists, on the displays that nothing was asked of
    // since: a later start, stop or picture on a display wins over this start.
    QHash<QString, quint64> asked;
    // Each target's counter is bumped and remembered. Example: m_requests["A"] is 3, so asked["A"]
    // becomes 4; a stop or another start on A before preparation ends makes it 5, and A is left
    // out of `still` below.
    for (const QString& id : on)
        asked.insert(id, ++m_requests[id]);
    QPointer<VideoWallpaperManager> self(this);
    QMetaObject::invokeMethod(this, [self, url, htmlOverlay, reverseLoop, project, asked] {
        if (!self)
            return;
        self->preparePlayableURL(url, [self, url, htmlOverlay, reverseLoop, project, asked](const QUrl& playable) {
            if (!self)
                return;
            DisplaySet still;
            for (auto it = asked.begin(); it != asked.end(); ++it)
                if (self->m_requests.value(it.key()) == it.value())
                    still.insert(it.key());
            // Dropped only when every asked display moved on; with an empty target set nothing was
            // asked, so startPrepared still runs with no displays.
            if (still.isEmpty() && !asked.isEmpty()) {
                AppLog::wallpaper.info("start dropped: its displays changed while the video was prepared");
                return;
            }
            // The prepared copy is what plays, while the original URL keys the duplicate and
            // same-content checks and is recorded as the content shown.
            self->startPrepared(playable, url, htmlOverlay, reverseLoop, project, still);
            self->syncLockScreenDeployment(url, project);
        });
    }, Qt::QueuedConnection);
}

void VideoWallpaperManager::startPrepared(const QUrl& url, const QUrl& originalURL,
                                          const std::optional<QString>& htmlOverlay, bool reverseLoop,
                                          const Project& project, const DisplaySet& on)
{
    const QString overlayTrimmed = trimmed(htmlOverlay);
    AppLog::wallpaper.info("start called url=%{public}s overlay_present=%{bool}d", url.toLocalFile(), !overlayTrimmed.isEmpty());
    // Logs the decoding path once per process; the static is initialised only on the first call.
    static const bool decodingLogged = [] {
        AppLog::wallpaper.info("video decoding path=%{public}s", MpvPlayer::decodingPath().description);
        return true;
    }();
    (void)decodingLogged;
    // One interactivity flag for all windows, taken from this start's overlay before the duplicate
    // checks, so even a suppressed repeat applies it to every window through ensureVisible.
    const bool marker = ContentGuardrails::isInteractiveOverlay(overlayTrimmed);
    m_overlayInteractive = marker;
    AppLog::overlay.info("overlayInteractive=%{bool}d marker=%{bool}d debug=%{bool}d", m_overlayInteractive, marker, false);

    // Sorted so the same set of displays always gives the same key, e.g.
    // "/v/a.mp4|<hash>|rev=true|fx=<sig>|A,B" whatever order the set yields.
    QStringList sortedIds(on.begin(), on.end());
    std::sort(sortedIds.begin(), sortedIds.end());
    const QString key = standardizedPath(originalURL) + QLatin1Char('|') + shortHash(overlayTrimmed)
        + QStringLiteral("|rev=") + (reverseLoop ? QStringLiteral("true") : QStringLiteral("false"))
        + QStringLiteral("|fx=") + effectsSignature(project) + QLatin1Char('|') + sortedIds.join(QLatin1Char(','));

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A repeat within 2 s only counts as a duplicate while its displays still show the video: a
    // repeat right after a stop must build them again.
    bool allTargetsRunning = true;
    for (const QString& id : on)
        allTargetsRunning = allTargetsRunning && m_windows.contains(id);
    // msecsTo is measured from the last accepted start; a start within 2000 ms with an equal key
    // and every target window present only brings the windows forward.
    if (m_lastApplyKey && m_lastApplyAt && key == *m_lastApplyKey && m_lastApplyAt->msecsTo(now) < 2000
        && allTargetsRunning) {
        AppLog::wallpaper.info("duplicate start suppressed within 2s; ensuring visible");
        ensureVisible();
        return;
    }
    m_lastApplyKey = key;
    m_lastApplyAt = now;

    // The same content runs only where each target display's own window shows it (a later start on
    // another display does not change what this one shows).
    bool sameContent = m_currentURL && standardizedPath(*m_currentURL) == standardizedPath(originalURL)
        && m_currentOverlayHTML && m_currentOverlayHTML->trimmed() == overlayTrimmed
        && effectsSignature(m_currentProject) == effectsSignature(project);
    for (const QString& id : on) {
        const auto shown = shownContent(id);
        sameContent = sameContent && shown && standardizedPath(shown->url) == standardizedPath(originalURL)
            && shown->overlayHTML && shown->overlayHTML->trimmed() == overlayTrimmed
            && effectsSignature(shown->project) == effectsSignature(project) && reverseMode(id) == reverseLoop;
    }
    if (sameContent) {
        AppLog::wallpaper.info("same content already running on target displays; ensuring visible and returning");
        ensureVisible();
        return;
    }

    // Web wallpapers on these displays give way first; stop(on, false) then removes the video
    // windows there without restoring the previous desktop picture, which the new video covers.
    // stop also bumps m_requests for each target.
    WebWallpaperManager::shared().stop(on);
    AppLog::wallpaper.info("needRestart=true; stopping existing instances on targeted displays");
    stop(on, false);
    // Set after stop: when that stop emptied m_windows it cleared these fields and the user pause,
    // so they must be written again here.
    m_currentURL = originalURL;
    m_currentOverlayHTML = htmlOverlay;
    m_currentProject = project;
    m_defaultReverseLoop = reverseLoop;
    // Targets accumulate across starts; updateWindowsForCurrentScreens keeps windows only on
    // displays in this union. After a stop that emptied it, value_or starts the union afresh.
    m_targetedDisplays = m_targetedDisplays.value_or(DisplaySet()).unite(on);
    installObserversIfNeeded();
    // The video's first picture is decoded apart, while the windows are made and the players
    // start: one frame, where a player decodes several before it shows one.
    auto firstPictureWindows = std::make_shared<QHash<QString, quint64>>();
    if (url.isLocalFile())
        showFirstPictureSoon(url.toLocalFile(), firstPictureWindows);

    // Every display's player opens its file before any window is set up further: the players
    // decode their first frames side by side while the rest is done here.
    QStringList started;
    QList<std::pair<QScreen*, WallpaperWindow*>> made;
    // Iterates the connected screens rather than `on`, so a target id with no connected screen
    // gets no window.
    for (QScreen* screen : QGuiApplication::screens()) {
        const QString id = displayId(*screen);
        if (!on.contains(id))
            continue;
        m_screenReverseMode.insert(id, reverseLoop);
        // The desktop picture in place is recorded before the window covers it, for stop(…, true)
        // to put back.
        DesktopUnderlay::shared().recordPreviousDesktopImage(id);
        started.append(id);
        // Every window, and so every player, is created before any is configured further, letting
        // the players open their files in parallel.
        made.append({screen, makeWindow(screen, url, WallpaperPlayerView::Mode::ForwardLoop)});
    }
    for (const auto& [screen, window] : std::as_const(made)) {
        const QString id = displayId(*screen);
        AppLog::wallpaper.info("created window for display=%{public}s frame=%{public}s", screen->name(), rectText(window->geometry()));
        WallpaperPlayerView* player = window->player();
        AppLog::wallpaper.info("playerView added bounds=%{public}s videoGravity=%{public}s",
                               rectText(QRect(QPoint(), window->size())), "AVLayerVideoGravityResizeAspectFill");
        // Fields in order: the native window handle, the window, no overlay yet, and the content
        // it shows (the original URL, not the prepared copy).
        DisplayEntry entry{window->qwindow(), window, nullptr, {originalURL, htmlOverlay, project}};
        if (!overlayTrimmed.isEmpty())
            entry.overlay = addOverlay(window, htmlOverlay.value_or(QString()), WallpaperOverlay::Layout::Start);
        window->scene()->setParticles(project ? &*project : nullptr);
        // A new scene starts paused while the user or the system has paused playback.
        window->scene()->setPaused(m_pausedByUser || m_pausedBySystemActivity);
        AppLog::wallpaper.info("player initial status rate=%f tcs=%ld", player->rate(), 0);
        connect(player, &WallpaperPlayerView::statusChanged, player, [](int status, const QString& error) {
            AppLog::wallpaper.info("player item status=%ld error=%{public}s", status,
                                   error.isEmpty() ? QStringLiteral("nil") : error);
        });
        player->play();
        player->setRate(m_playbackSpeed);
        // Revealed only after play and the rate are set, so the window becomes visible on the
        // first picture or on a ready player.
        revealWallpaperWindow(window, m_overlayInteractive);
        AppLog::wallpaper.info("player started display=%{public}s speed=%f", screen->name(), m_playbackSpeed);
        // Inserted before watchDesktopIcons, which looks the display up in m_windows and does
        // nothing for an absent one.
        m_windows.insert(id, entry);
        // Taken after stop's increment, so the decoded first picture lands here only if no stop or
        // start reaches this display later.
        firstPictureWindows->insert(id, m_requests.value(id));
        watchDesktopIcons(id, window, url);
    }
    QPointer<VideoWallpaperManager> self(this);
    // The predicate is checked when the underlay is finally chosen, so a display stopped in the
    // meantime is skipped.
    chooseUnderlaysOnceShown(started, [self, url, project](QScreen* screen) {
        DesktopUnderlay::shared().choose(url, project, screen,
                                         [self](const QString& displayId) { return self && self->m_windows.contains(displayId); });
    });
    // Persisted with the original URL and overlay.
    ScreensaverStateWriter::persistScreensaverState(originalURL, htmlOverlay);
    AppLog::wallpaper.info("start completed windows=%ld", m_windows.size());
    // The pause and play controls follow: there is a video to pause now.
    if (!started.isEmpty())
        NotificationCenter::defaultCenter().post(NotificationNames::videoWallpaperPauseStateChanged);
}

void VideoWallpaperManager::stop(const DisplaySet& on, bool restoreDesktop)
{
    AppLog::wallpaper.info("stop called windows=%ld", m_windows.size());
    const bool hadWindows = !m_windows.isEmpty();
    for (const QString& id : on) {
        ++m_requests[id]; // a start still preparing for this display gives way
        if (!m_windows.contains(id))
            continue;
        // Copied because the entry is removed from m_windows below while it is still needed.
        DisplayEntry entry = m_windows.value(id);
        DesktopIconCover::shared().forget(id, restoreDesktop);
        if (WallpaperPlayerView* p = player(id))
            p->pause();
        if (entry.overlay) {
            AppLog::overlay.info("removing web overlay displayId=%{public}s", id);
            WallpaperOverlay::remove(entry.overlay);
        }
        AppLog::wallpaper.info("ordering out window displayId=%{public}s", id);
        // The window is closed before its entry is removed, so closeWindow still sees a live
        // handle.
        closeWindow(entry);
        m_windows.remove(id);
        m_screenReverseMode.remove(id);
        DesktopUnderlay::shared().forget(id);
    }
    // The previous desktop picture is put back only on connected screens among the stopped
    // displays; a disconnected one keeps nothing to restore to here.
    if (restoreDesktop) {
        for (QScreen* screen : QGuiApplication::screens())
            if (const QString id = displayId(*screen); on.contains(id))
                DesktopUnderlay::shared().restorePreviousDesktopImage(id, screen);
    }
    // With no window left all shared state resets, including the user pause;
    // m_pausedBySystemActivity is kept, so a system pause still in force applies to the next
    // start's scenes.
    if (m_windows.isEmpty()) {
        m_currentURL.reset();
        m_currentOverlayHTML.reset();
        m_currentProject.reset();
        m_targetedDisplays.reset();
        m_pausedDueToSleep = false;
        m_pausedByUser = false;
        clearVideoMemoryCache();
    }
    AppLog::wallpaper.info("stop completed remaining=%ld", m_windows.size());
    // Nothing plays any more and the user's pause is over: the pause and play controls follow.
    if (hadWindows && m_windows.isEmpty())
        NotificationCenter::defaultCenter().post(NotificationNames::videoWallpaperPauseStateChanged);
}

void VideoWallpaperManager::stopAll(bool restoreDesktop)
{
    // Only displays with a window are stopped, so their pending starts are cancelled; a display
    // that has only a start still preparing keeps it.
    const QList<QString> ids = m_windows.keys();
    stop(DisplaySet(ids.begin(), ids.end()), restoreDesktop);
}

// ---- Windows ---------------------------------------------------------------------------------

namespace {
DesktopWindow::ScreenArea wallpaperArea()
{
    // With the safe-areas setting the window covers only the screen's available area (without
    // panels); otherwise the whole screen.
    const bool safeAreas = SettingsStore::boolValue(SettingsStore::Keys::respectSafeAreas);
    return safeAreas ? DesktopWindow::ScreenArea::Available : DesktopWindow::ScreenArea::Whole;
}
}

void VideoWallpaperManager::reframeWindows()
{
    // Re-evaluates the setting and moves each live window to its new frame, keeping its window and
    // player.
    const auto area = wallpaperArea();
    for (const DisplayEntry& entry : std::as_const(m_windows)) {
        WallpaperWindow* window = entry.handle ? entry.window : nullptr;
        if (!window || !window->targetScreen())
            continue;
        window->followScreen(area == DesktopWindow::ScreenArea::Available);
        const QRect frame = DesktopWindow::frameOn(*window->targetScreen(), area);
        // An unchanged frame is left alone, so the window is not hidden and shown again for
        // nothing.
        if (window->geometry() == frame)
            continue;
        // Window managers keep a mapped window out of the panels' space; a window mapped anew is
        // placed where it asks, as at its start. The same window and player stay.
        const bool shown = window->isVisible();
        if (shown)
            window->orderOut();
        window->setGeometry(frame);
        if (shown)
            window->orderFront(false);
    }
}

WallpaperWindow* VideoWallpaperManager::makeWindow(QScreen* screen, const QUrl& file, WallpaperPlayerView::Mode mode)
{
    const auto area = wallpaperArea();
    // Frame from the current safe-area setting; followScreen makes the window keep following the
    // available area when that setting is on.
    WallpaperWindow* window = WallpaperWindow::create(screen, DesktopWindow::frameOn(*screen, area), file, mode);
    window->followScreen(area == DesktopWindow::ScreenArea::Available);
    // Interactive overlays sit above the desktop icons and take the mouse; otherwise the window
    // sits just above the desktop and lets clicks through to the icons.
    window->setIgnoresMouseEvents(!m_overlayInteractive);
    window->setLevel(m_overlayInteractive ? DesktopWindow::desktopIconWindowLevel + 1 : DesktopWindow::desktopWindowLevel + 1);
    return window;
}

QPointer<QWidget> VideoWallpaperManager::addOverlay(WallpaperWindow* window, const QString& html, WallpaperOverlay::Layout layout)
{
    // The overlay lives in the window's overlay host and is handed to the window as a
    // GuardedWebView; qobject_cast gives null when the view is of another type.
    QWidget* view = WallpaperOverlay::add(html, m_overlayInteractive, window->overlayHost(), layout);
    window->attachOverlay(qobject_cast<GuardedWebView*>(view));
    return view;
}

void VideoWallpaperManager::closeWindow(const DisplayEntry& entry)
{
    // An entry without a live native window has nothing to close.
    if (!entry.handle)
        return;
    entry.window->orderOut();
    // deleteLater defers deletion to the event loop, so handlers still running for this window
    // finish first.
    entry.window->deleteLater();
}

void VideoWallpaperManager::showWindow(WallpaperWindow* window, bool interactive)
{
    window->setOpacity(1.0);
    window->orderFront(interactive);
}

void VideoWallpaperManager::revealWallpaperWindow(WallpaperWindow* window, bool overlayInteractive)
{
    WallpaperPlayerView* player = window->player();
    // A player already able to play is shown at once and fully opaque.
    if (player->isReadyToPlay()) {
        showWindow(window, overlayInteractive);
        return;
    }
    // Mapped fully transparent (where a compositor runs) and made opaque on the first picture
    // (decoded apart) or frame shown.
    window->setOpacity(0.0);
    window->orderFront(overlayInteractive);
    // Both connections use the window (or its handle) as context, so they go away with the window,
    // and whichever fires first makes it opaque.
    connect(window, &WallpaperWindow::firstPictureShown, window, [window] { window->setOpacity(1.0); });
    QPointer<QWindow> handle(window->qwindow());
    // The handle check skips a window whose native window is already gone when readyToPlay
    // arrives.
    connect(player, &WallpaperPlayerView::readyToPlay, handle, [this, window, handle, overlayInteractive] {
        if (handle)
            showWindow(window, overlayInteractive);
    });
}

namespace {
QThreadPool& firstPicturePool()
{
    // Its own threads: the first picture never waits behind other work of the shared pool.
    static QThreadPool* pool = [] {
        // Created on first use and never deleted; two threads let two displays' first pictures
        // decode at once.
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        return p;
    }();
    return *pool;
}
}

void VideoWallpaperManager::showFirstPictureSoon(const QString& path, std::shared_ptr<const QHash<QString, quint64>> windows)
{
    // The work runs on the dedicated pool; only the queued call below touches the windows, on this
    // object's thread.
    firstPicturePool().start([this, path, windows] {
        QElapsedTimer elapsed;
        elapsed.start();
        // Kept from an earlier start of the same file where it is unchanged, else decoded (and
        // kept for the next start once the windows have it).
        const QString cache = FirstPictureCache::folder();
        // No key (nullopt) means the picture is neither read from nor written to the cache, only
        // decoded.
        const std::optional<FirstPictureCache::Key> key = FirstPictureCache::keyOf(path);
        QImage picture = key ? FirstPictureCache::read(cache, *key) : QImage();
        const bool kept = !picture.isNull();
        if (!kept)
            picture = PlayableVideo::firstPicture(path);
        // Measures only the cache read or decode, not the hand-over to the windows.
        const double seconds = elapsed.nsecsElapsed() / 1e9;
        const char* source = kept ? "cache" : "decoder";
        QMetaObject::invokeMethod(this, [this, picture, seconds, source, windows] {
            // Only into the windows of the start that asked, on displays nothing was asked of
            // since: a stop or a later start there wins.
            int shown = 0;
            // A display counts only if its request count still equals the one recorded at start; a
            // null picture reaches no window and logs zero.
            for (auto it = windows->cbegin(); it != windows->cend(); ++it)
                if (WallpaperWindow* w = m_requests.value(it.key()) == it.value() ? window(it.key()) : nullptr;
                    w && !picture.isNull()) {
                    w->showFirstPicture(picture);
                    // Counts only windows that kept the picture, which may be fewer than those
                    // offered it.
                    shown += w->holdsFirstPicture() ? 1 : 0;
                }
            AppLog::wallpaper.info("first picture size=%dx%d from=%{public}s elapsed=%ss windows=%ld", picture.width(),
                                   picture.height(), source, QString::number(seconds, 'f', 3), shown);
        }, Qt::QueuedConnection);
        // Only while the file is still as it was before the decoding: a picture of content that
        // changed meanwhile is never kept under the key of the content before.
        if (!kept && key && !picture.isNull()) {
            // The key is taken again after decoding; the picture is stored only when its text is
            // unchanged, so a file replaced during decoding never gets the old file's picture
            // under its key.
            if (const auto now = FirstPictureCache::keyOf(path); now && now->text == key->text)
                FirstPictureCache::write(cache, *key, picture);
        }
    });
}

void VideoWallpaperManager::chooseUnderlaysOnceShown(const QStringList& displayIds, std::function<void(QScreen*)> choose)
{
    // Nothing to wait for when no window was added.
    if (displayIds.isEmpty())
        return;
    // Painting the desktop picture and decoding a frame for its colour take the main thread and
    // the processor away from the players' first frames: they wait until every window of this
    // start shows its video (or its video failed); a video that shows nothing gets them after a
    // few seconds all the same.
    struct Pending {
        QHash<QString, QPointer<QWindow>> windows;
        std::function<void(QScreen*)> choose;
        // Shared by the lambdas below; done makes the choice run at most once, whether readiness
        // or the timer triggers it.
        bool done = false;
    };
    auto pending = std::make_shared<Pending>();
    pending->choose = std::move(choose);
    for (const QString& id : displayIds)
        pending->windows.insert(id, m_windows.value(id).handle);
    QPointer<VideoWallpaperManager> self(this);
    const auto stillShown = [self](const QString& id, const QPointer<QWindow>& handle) {
        // True only while the manager lives and the display still shows the same native window as
        // when waiting began.
        return self && handle && self->m_windows.value(id).handle == handle;
    };
    const auto chooseAll = [self, pending, stillShown] {
        if (!self || pending->done)
            return;
        pending->done = true;
        for (auto it = pending->windows.cbegin(); it != pending->windows.cend(); ++it)
            if (QScreen* screen = stillShown(it.key(), it.value()) ? screenForDisplay(it.key()) : nullptr)
                pending->choose(screen);
        // Memory is released once the underlays have been handed out, after the first frames.
        self->releaseFreeMemorySoon();
    };
    const auto chooseIfShown = [self, pending, stillShown, chooseAll] {
        for (auto it = pending->windows.cbegin(); it != pending->windows.cend(); ++it) {
            WallpaperPlayerView* p = stillShown(it.key(), it.value()) ? self->player(it.key()) : nullptr;
            // A player still loading without an error keeps the wait going; a failed player or one
            // whose window went no longer holds it up.
            if (p && !p->isReadyToPlay() && p->errorDescription().isEmpty())
                return;
        }
        chooseAll();
    };
    // Queued: whoever else waits for a first frame hears of it first.
    for (const QString& id : displayIds)
        if (WallpaperPlayerView* p = player(id)) {
            // These connections stay for the player's lifetime; once done is set, later signals
            // only return early.
            connect(p, &WallpaperPlayerView::readyToPlay, this, chooseIfShown, Qt::QueuedConnection);
            connect(p, &WallpaperPlayerView::statusChanged, this, chooseIfShown, Qt::QueuedConnection);
        }
    // The fallback: after 3000 ms the underlays are chosen even if some player never shows a
    // frame.
    QTimer::singleShot(3000, this, chooseAll);
    // An immediate queued check covers players that became ready before the connections above were
    // made.
    QMetaObject::invokeMethod(this, chooseIfShown, Qt::QueuedConnection);
}

void VideoWallpaperManager::setScenesPaused(bool paused)
{
    // A display hidden under another program's opaque icon window stays paused whatever else resumes.
    for (auto it = m_windows.cbegin(); it != m_windows.cend(); ++it)
        if (it->handle)
            it->window->scene()->setPaused(paused || DesktopIconCover::shared().isCovered(it.key()));
}

void VideoWallpaperManager::watchDesktopIcons(const QString& displayId, WallpaperWindow* window, const QUrl& video)
{
    // Other programs' icon windows come, go or change order: back below them (unless interactive),
    // then covered or not.
    connect(&DesktopIconWindows::shared(), &DesktopIconWindows::changed, window, [this, displayId, window, video] {
        // Only a visible window below the icon level (a non-interactive one) is put back under the
        // icons; an interactive window stays above them.
        if (window->isVisible() && window->level() < DesktopWindow::desktopIconWindowLevel)
            DesktopWindow::keepBelowDesktopIcons(window->qwindow(), false);
        followDesktopIcons(displayId, video);
    });
    // Checked once at once, so a display already covered when its window is made starts paused.
    followDesktopIcons(displayId, video);
}

void VideoWallpaperManager::followDesktopIcons(const QString& displayId, const QUrl& video)
{
    const DisplayEntry entry = m_windows.value(displayId);
    WallpaperPlayerView* p = entry.handle ? entry.window->player() : nullptr;
    if (!p)
        return;
    // An opaque icon window of another program hides the video: paused as under a full-screen
    // window, and played again when it goes (unless paused for another reason).
    switch (DesktopIconCover::shared().update(displayId, DesktopIconWindows::shared().coverOf(entry.window->geometry()), video)) {
    case DesktopIconCover::Change::Covered:
        p->pause();
        entry.window->scene()->setPaused(true);
        break;
    case DesktopIconCover::Change::Uncovered:
        // Uncovering resumes only when no other pause flag holds; otherwise the player stays
        // paused until that pause ends.
        if (!m_pausedByUser && !m_pausedDueToSleep && !m_pausedBySystemActivity) {
            p->play();
            p->setRate(m_playbackSpeed);
            entry.window->scene()->setPaused(false);
        }
        break;
    case DesktopIconCover::Change::None:
        break;
    }
}

// ---- Playback control ------------------------------------------------------------------------

void VideoWallpaperManager::pause()
{
    AppLog::wallpaper.info("pause called players=%ld", m_windows.size());
    // The flag also makes new windows' scenes start paused and keeps uncovered displays from
    // resuming.
    m_pausedByUser = true;
    for (const QString& id : m_windows.keys())
        if (WallpaperPlayerView* p = player(id))
            p->pause();
    // Everything stops: the particles over the video as well as the players.
    setScenesPaused(true);
    NotificationCenter::defaultCenter().post(NotificationNames::videoWallpaperPauseStateChanged);
}

void VideoWallpaperManager::resume()
{
    AppLog::wallpaper.info("resume called players=%ld", m_windows.size());
    m_pausedByUser = false;
    for (const QString& id : m_windows.keys())
        if (WallpaperPlayerView* p = player(id); p && !DesktopIconCover::shared().isCovered(id)) {
            p->play();
            p->setRate(m_playbackSpeed);
        }
    // The scenes stay paused while a system pause is still in force.
    setScenesPaused(m_pausedBySystemActivity);
    ensureVisible();
    NotificationCenter::defaultCenter().post(NotificationNames::videoWallpaperPauseStateChanged);
}

void VideoWallpaperManager::setPlaybackSpeed(float speed)
{
    // Stored for players started later as well as applied to the running ones.
    m_playbackSpeed = speed;
    for (const QString& id : m_windows.keys())
        if (WallpaperPlayerView* p = player(id))
            p->setRate(p->rate() < 0 ? -double(speed) : double(speed));
}

void VideoWallpaperManager::ensureVisible()
{
    // Re-applies opacity, level, mouse handling and ordering from the current interactivity flag
    // to every live window.
    for (const DisplayEntry& e : std::as_const(m_windows)) {
        if (!e.handle)
            continue;
        WallpaperWindow* w = e.window;
        w->setOpacity(1.0);
        w->setLevel(m_overlayInteractive ? DesktopWindow::desktopIconWindowLevel + 1 : DesktopWindow::desktopWindowLevel + 1);
        w->setIgnoresMouseEvents(!m_overlayInteractive);
        w->orderFront(m_overlayInteractive);
        AppLog::overlay.info("ensureVisible interactive=%{bool}d level=%ld ignoresMouse=%{bool}d", m_overlayInteractive,
                             w->level(), w->ignoresMouseEvents());
    }
}

void VideoWallpaperManager::startMemoryClearTimer()
{
    // The setting is in minutes; zero, negative or absent gives 300 s. Example: 2.5 gives 150 s, a
    // 150000 ms interval.
    const double minutes = SettingsStore::doubleValue(SettingsStore::keyName(SettingsStore::Keys::memoryClearInterval), 0);
    m_memoryClearInterval = minutes > 0 ? minutes * 60 : 300;
    if (!SettingsStore::boolValue(SettingsStore::Keys::memoryClearEnabled)) {
        // When disabled, a running timer is stopped and deleted, so turning the setting off takes
        // effect at the next call.
        if (m_memoryClearTimer) {
            m_memoryClearTimer->stop();
            m_memoryClearTimer->deleteLater();
        }
        AppLog::wallpaper.info("Memory clearing disabled by user preference");
        return;
    }
    // A running timer is replaced rather than adjusted, so a changed interval starts counting
    // afresh.
    if (m_memoryClearTimer) {
        m_memoryClearTimer->stop();
        m_memoryClearTimer->deleteLater();
    }
    auto* timer = new QTimer(this);
    timer->setInterval(int(m_memoryClearInterval * 1000));
    QPointer<VideoWallpaperManager> self(this);
    // Repeats (not single-shot) for as long as the manager lives.
    connect(timer, &QTimer::timeout, this, [self] {
        if (self)
            self->clearVideoMemoryCache();
    });
    timer->start();
    m_memoryClearTimer = timer;
    AppLog::wallpaper.info("Memory clearing timer started interval=%fs", m_memoryClearInterval);
}

void VideoWallpaperManager::clearVideoMemoryCache()
{
    AppLog::wallpaper.info("Clearing video memory cache isRunning=%{bool}d players=%ld", !m_windows.isEmpty(), m_windows.size());
    QElapsedTimer elapsed;
    elapsed.start();
    long items = 0;
    if (!m_windows.isEmpty()) {
        for (auto it = m_windows.cbegin(); it != m_windows.cend(); ++it) {
            WallpaperPlayerView* p = player(it.key());
            if (!p)
                continue;
            // An exact seek to where it stands drops decoded frames; the signed rate is kept, so a
            // backward pass stays backward. A paused player is left as it stands: the seek would
            // decode and draw a frame anew, and change the paused picture.
            const double rate = p->rate();
            if (rate == 0)
                continue;
            // The rate is set again after the seek so playback keeps its pace and direction.
            p->seek(p->currentTime());
            p->setRate(rate);
            ++items;
            AppLog::wallpaper.info("Cleared cache for display=%{public}s", it.key());
        }
        if (m_currentURL)
            AppLog::wallpaper.info("Refreshed asset cache for url=%{public}s", QFileInfo(m_currentURL->path()).fileName());
    }
    // The palindrome cache is cleared only once it holds six or more entries; smaller caches are
    // kept.
    if (m_palindromeCache.size() >= 6) {
        AppLog::wallpaper.info("Cleared palindrome cache count=%ld", m_palindromeCache.size());
        m_palindromeCache.clear();
    }
    // Finishes with trimming the sampled colour cache and a delayed memory release, which still
    // waits for loading players.
    DesktopUnderlay::shared().trimColorCache();
    releaseFreeMemorySoon();
    AppLog::wallpaper.info("Memory cache clear completed items=%ld elapsed=%ss", items,
                           QString::number(elapsed.nsecsElapsed() / 1e9, 'f', 3));
}

void VideoWallpaperManager::clearAllCaches()
{
    AppLog::wallpaper.info("Clearing ALL caches (aggressive)");
    clearVideoMemoryCache();
    // Cleared here whatever its size, unlike in clearVideoMemoryCache.
    m_palindromeCache.clear();
    DesktopUnderlay::shared().clearColorCache();
    for (const DisplayEntry& e : std::as_const(m_windows))
        if (e.overlay)
            WallpaperOverlay::clearWebsiteData(e.overlay);
    // The videos' kept first pictures; the windows now showing one hold it in memory.
    FirstPictureCache::clear(FirstPictureCache::folder());
    AppLog::wallpaper.info("All caches cleared successfully");
}

// ---- Desktop picture under the video ---------------------------------------------------------

void VideoWallpaperManager::setDesktopUnderlay(const QUrl& file, QScreen* screen)
{
    // This and the desktop-picture calls after it pass straight to the DesktopUnderlay singleton;
    // this manager keeps no state of its own for them.
    DesktopUnderlay::shared().setDesktopUnderlay(file, screen);
}

std::optional<QUrl> VideoWallpaperManager::extractFirstFrameAsImage(const QUrl& url)
{
    return DesktopUnderlay::shared().extractFirstFrameAsImage(url);
}

std::optional<QColor> VideoWallpaperManager::sampledTopColor(const QUrl& url)
{
    return DesktopUnderlay::shared().sampledTopColor(url);
}

Result<QColor> VideoWallpaperManager::extractAverageTopColor(const QUrl& url)
{
    return DesktopUnderlay::shared().extractAverageTopColor(url);
}

Result<QUrl> VideoWallpaperManager::makeSolidDesktopImage(const QColor& color)
{
    return DesktopUnderlay::shared().makeSolidDesktopImage(color);
}

int VideoWallpaperManager::sampledColorCacheSize() const { return DesktopUnderlay::shared().sampledColorCacheSize(); }
int VideoWallpaperManager::pendingUnderlayJobs() const { return DesktopUnderlay::shared().pendingJobs(); }
void VideoWallpaperManager::insertSampledColorForTesting(const QString& path, const QColor& color)
{
    DesktopUnderlay::shared().insertSampledColorForTesting(path, color);
}

// ---- Playable files --------------------------------------------------------------------------

bool VideoWallpaperManager::isLocallyPlayableMP4(const QUrl& url) { return PlayableVideo::isLocallyPlayableMP4(url); }

void VideoWallpaperManager::preparePlayableURL(const QUrl& url, std::function<void(QUrl)> done)
{
    // done receives the URL to play; start relies on this callback to carry on with startPrepared.
    PlayableVideo::preparePlayableURL(url, std::move(done));
}

// ---- Display changes, sleep and system pause -------------------------------------------------

void VideoWallpaperManager::installObserversIfNeeded()
{
    // Installed once, on the first start, and kept for the manager's lifetime.
    if (m_observersInstalled)
        return;
    m_observersInstalled = true;
    SystemSleepMonitor& sleep = SystemSleepMonitor::shared();
    connect(&sleep, &SystemSleepMonitor::willSleep, this, &VideoWallpaperManager::handleWillSleep);
    connect(&sleep, &SystemSleepMonitor::didWake, this, &VideoWallpaperManager::handleDidWake);
    connect(&sleep, &SystemSleepMonitor::screensDidSleep, this, &VideoWallpaperManager::handleScreensDidSleep);
    connect(&sleep, &SystemSleepMonitor::screensDidWake, this, &VideoWallpaperManager::handleScreensDidWake);
    if (qGuiApp) {
        const auto watch = [this](QScreen* s) {
            // Each screen's geometry change feeds the same debounced update as displays added or
            // removed.
            connect(s, &QScreen::geometryChanged, this, &VideoWallpaperManager::handleScreensChanged);
        };
        for (QScreen* s : QGuiApplication::screens())
            watch(s);
        // A display that comes or goes is never the engine's own doing.
        connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* s) {
            watch(s);
            scheduleWindowUpdate();
        });
        connect(qGuiApp, &QGuiApplication::screenRemoved, this, &VideoWallpaperManager::scheduleWindowUpdate);
    }
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The system's pause and resume requests are routed to handleSystemPause and
    // handleSystemResume.
    center.addObserver(NotificationNames::systemShouldPauseAnimation, this, [this](const Notification&) { handleSystemPause(); });
    center.addObserver(NotificationNames::systemShouldResumeAnimation, this, [this](const Notification&) { handleSystemResume(); });
}

void VideoWallpaperManager::handleWillSleep()
{
    AppLog::wallpaper.info("willSleep notification received isRunning=%{bool}d", !m_windows.isEmpty());
    // Sleep with no window does nothing; otherwise pause() also sets m_pausedByUser, which the
    // wake path's resume() clears again.
    if (!m_windows.isEmpty()) {
        pause();
        m_pausedDueToSleep = true;
    }
}

void VideoWallpaperManager::handleDidWake()
{
    AppLog::wallpaper.info("didWake notification received pausedDueToSleep=%{bool}d", m_pausedDueToSleep);
    // Windows are first matched to the displays present after waking, then playback resumes on
    // them.
    if (m_pausedDueToSleep) {
        updateWindowsForCurrentScreens();
        resume();
        m_pausedDueToSleep = false;
    }
}

void VideoWallpaperManager::handleScreensChanged()
{
    // Screen changes while the engine sets a desktop picture are ignored.
    if (DesktopUnderlay::shared().isSettingPicture())
        return;
    scheduleWindowUpdate();
}

void VideoWallpaperManager::scheduleWindowUpdate()
{
    // Each call replaces the pending timer, so changes 50 ms apart collapse into one update 200 ms
    // after the last of them.
    if (m_screenParametersDebounceWork) {
        m_screenParametersDebounceWork->stop();
        m_screenParametersDebounceWork->deleteLater();
    }
    auto* work = new QTimer(this);
    work->setSingleShot(true);
    work->setInterval(200);
    QPointer<VideoWallpaperManager> self(this);
    connect(work, &QTimer::timeout, this, [self, work] {
        if (!self)
            return;
        // While the engine sets a picture, the update waits for it rather than being lost: a
        // display that went meanwhile still loses its window.
        if (DesktopUnderlay::shared().isSettingPicture()) {
            // The single-shot timer is re-armed for another 200 ms rather than dropping the
            // update.
            work->start();
            return;
        }
        AppLog::wallpaper.info("screen parameters changed; updating windows");
        self->updateWindowsForCurrentScreens();
    });
    m_screenParametersDebounceWork = work;
    work->start();
}

void VideoWallpaperManager::handleSystemPause()
{
    // Nothing to pause without windows, and then the flag is not set either.
    if (m_windows.isEmpty())
        return;
    m_pausedBySystemActivity = true;
    for (const QString& id : m_windows.keys())
        if (WallpaperPlayerView* p = player(id))
            p->pause();
    setScenesPaused(true);
    NotificationCenter::defaultCenter().post(NotificationNames::videoWallpaperPauseStateChanged);
}

void VideoWallpaperManager::handleSystemResume()
{
    // Only a pause this manager took for the system is undone.
    if (!m_pausedBySystemActivity)
        return;
    m_pausedBySystemActivity = false;
    // The user's pause outlasts the system's: nothing plays again.
    if (m_pausedByUser) {
        // Still paused, but the system's pause is over: whoever waits for it hears so.
        NotificationCenter::defaultCenter().post(NotificationNames::videoWallpaperPauseStateChanged);
        return;
    }
    for (const QString& id : m_windows.keys())
        if (WallpaperPlayerView* p = player(id); p && !DesktopIconCover::shared().isCovered(id)) {
            p->play();
            p->setRate(m_playbackSpeed);
        }
    setScenesPaused(false);
    ensureVisible();
    NotificationCenter::defaultCenter().post(NotificationNames::videoWallpaperPauseStateChanged);
}

void VideoWallpaperManager::updateWindowsForCurrentScreens()
{
    // Without a current video there is nothing to rebuild.
    if (!m_currentURL)
        return;
    const QList<QScreen*> screens = QGuiApplication::screens();
    AppLog::wallpaper.info("updateWindows start existing=%ld currentScreens=%ld", m_windows.size(), screens.size());
    const QList<QString> existingList = m_windows.keys();
    const DisplaySet existing(existingList.begin(), existingList.end());
    DisplaySet wanted = connectedDisplayIds();
    // Wanted displays are the connected ones within the targeted union. Example: targeted {A,B},
    // connected {A,C}, existing {A,B}: B is removed, A kept, nothing added.
    if (m_targetedDisplays)
        wanted.intersect(*m_targetedDisplays);

    // A display that went loses its window without restoring a desktop picture, and its recorded
    // previous picture is dropped.
    for (const QString& id : existing - wanted) {
        AppLog::wallpaper.info("removing window for display=%{public}s", id);
        const DisplayEntry entry = m_windows.take(id);
        if (entry.overlay)
            WallpaperOverlay::remove(entry.overlay);
        closeWindow(entry);
        DesktopUnderlay::shared().dropPreviousDesktopImage(id);
        DesktopIconCover::shared().forget(id, false);
    }

    // The playable file: the one prepared for the running source, else the source itself.
    const QUrl source = *m_currentURL;
    const QUrl playable = PlayableVideo::preparedURL(source);
    QStringList added;
    for (const QString& id : wanted - existing) {
        QScreen* screen = screenForDisplay(id);
        if (!screen)
            continue;
        AppLog::wallpaper.info("adding window for screen=%{public}s", screen->name());
        DesktopUnderlay::shared().recordPreviousDesktopImage(id);
        added.append(id);
        // A new window plays ping-pong when its display's reverse mode (or the last start's
        // default) asks for it.
        const bool pingPong = m_screenReverseMode.value(id, m_defaultReverseLoop);
        WallpaperWindow* window = makeWindow(screen, playable, pingPong ? WallpaperPlayerView::Mode::PingPong
                                                                        : WallpaperPlayerView::Mode::ForwardLoop);
        WallpaperPlayerView* player = window->player();
        // The entry records the source URL, so later same-content checks compare against the
        // original rather than the prepared copy.
        DisplayEntry entry{window->qwindow(), window, nullptr, {source, m_currentOverlayHTML, m_currentProject}};
        if (!trimmed(m_currentOverlayHTML).isEmpty())
            entry.overlay = addOverlay(window, *m_currentOverlayHTML, WallpaperOverlay::Layout::Rebuild);
        window->scene()->setParticles(m_currentProject ? &*m_currentProject : nullptr);
        window->scene()->setPaused(m_pausedByUser || m_pausedBySystemActivity);
        // Shown at once and opaque, unlike in startPrepared, which waits for a picture.
        showWindow(window, m_overlayInteractive);
        player->play();
        player->setRate(m_playbackSpeed);
        m_windows.insert(id, entry);
        watchDesktopIcons(id, window, playable);
    }
    // Added displays get their underlay chosen with chooseNow on the playable file, once their
    // players show frames or after the fallback.
    chooseUnderlaysOnceShown(added, [playable](QScreen* screen) { DesktopUnderlay::shared().chooseNow(playable, screen); });
    // Persisted with the source URL and overlay.
    ScreensaverStateWriter::persistScreensaverState(m_currentURL, m_currentOverlayHTML);
    AppLog::wallpaper.info("updateWindows complete windows=%ld", m_windows.size());
}

// ---- Screen-saver state and lock screen ------------------------------------------------------

QString VideoWallpaperManager::lockScreenCompanionContainer() { return Paths::lockScreenCompanionFolder(); }

// Available only when the companion folder exists and is a directory.
bool VideoWallpaperManager::lockScreenCompanionAvailable() { return QFileInfo(lockScreenCompanionContainer()).isDir(); }

void VideoWallpaperManager::syncLockScreenDeployment()
{
    // The lock-screen setting, the companion folder and a running video are all required.
    if (!SettingsStore::useLockScreen() || !lockScreenCompanionAvailable() || !m_currentURL)
        return;
    syncLockScreenDeployment(*m_currentURL, m_currentProject);
}

// The two-argument form, which start calls, skips those checks and forwards to the
// m_lockScreenSync callback when one is set; otherwise it does nothing.
void VideoWallpaperManager::syncLockScreenDeployment(const QUrl& url, const Project& project)
{
    if (m_lockScreenSync)
        m_lockScreenSync(url, project);
}
