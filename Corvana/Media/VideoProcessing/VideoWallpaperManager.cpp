#include "VideoWallpaperManager.h"

#include "Media/VideoProcessing/MetalEffects/MetalEffectsManager.h"
#include "Media/VideoProcessing/PlayableVideo.h"
#include "Media/VideoProcessing/TimelineRenderer.h"
#include "Media/VideoProcessing/WallpaperOverlay.h"
#include "Media/VideoProcessing/WallpaperPlayerView.h"
#include "Media/VideoProcessing/WebWallpaperManager.h"
#include "Platform/Desktop/DesktopPicture.h"
#include "Platform/Desktop/DesktopWindow.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Paths.h"
#include "Platform/System/SystemSleepMonitor.h"
#include "Platform/UserDefaults.h"
#include "Services/LockScreenWallpaperService.h"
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
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <QThreadPool>
#include <QScreen>
#include <algorithm>


namespace {
QString standardizedPath(const QUrl& url)
{
    return url.isLocalFile() ? QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath()) : url.toString();
}

QString trimmed(const std::optional<QString>& text) { return text ? text->trimmed() : QString(); }

// A stable short hash (this run and the next) of a text.
QString shortHash(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
}

QString rectText(const QRect& r)
{
    return QStringLiteral("(%1.0, %2.0, %3.0, %4.0)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QScreen* screenForDisplay(const QString& id)
{
    for (QScreen* s : QGuiApplication::screens())
        if (displayId(*s) == id)
            return s;
    return nullptr;
}

// Files the engine makes for the picture under a video; they are never remembered as a display's
// own picture.
bool isEngineMadePicture(const QUrl& url)
{
    const auto base = applicationSupportBaseURL();
    if (!base || !url.isLocalFile())
        return false;
    const QFileInfo info(url.toLocalFile());
    const QString folder = QDir::cleanPath(base->toLocalFile());
    const QString dir = QDir::cleanPath(info.absolutePath());
    return (dir == folder && info.fileName().startsWith(QLatin1String("desktop_")))
        || dir == folder + QStringLiteral("/FirstFrames");
}

bool writeAtomically(const QString& path, const QImage& image)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !image.save(&f, "PNG"))
        return false;
    return f.commit();
}

// Where the first frame of a video is kept (empty without a support folder).
QString firstFrameFile(const QUrl& url)
{
    const auto base = applicationSupportBaseURL();
    if (!base)
        return QString();
    return base->toLocalFile() + QStringLiteral("/FirstFrames/firstframe_") + shortHash(standardizedPath(url))
        + QStringLiteral(".png");
}

bool isDecodableImage(const QString& path) { return QFileInfo::exists(path) && !QImageReader(path).read().isNull(); }

QString effectsSignature(const VideoWallpaperManager::Project& project)
{
    return WallpaperPlaybackRouting::metalEffectsSignature(project);
}

// The particle views sit above the player view and below the overlay.
void installParticles(const VideoWallpaperManager::Project& project, QWidget* container, QWidget* playerView,
                      QObject* player, const QString& displayId)
{
    MetalEffectsManager::shared().install(project ? &*project : nullptr, container, playerView, player, displayId);
}

void teardownParticles(const QString& displayId) { MetalEffectsManager::shared().teardown(displayId); }

QImage firstFrameImage(const QUrl& url) { return url.isLocalFile() ? PlayableVideo::frameAt(url.toLocalFile(), 0) : QImage(); }
QImage frameImageAt(const QUrl& url, double seconds)
{
    return url.isLocalFile() ? PlayableVideo::frameAt(url.toLocalFile(), seconds) : QImage();
}
bool isDirectlyPlayableVideo(const QString& path) { return PlayableVideo::isDirectlyPlayable(path); }

}

VideoWallpaperManager& VideoWallpaperManager::shared()
{
    static VideoWallpaperManager* instance = new VideoWallpaperManager;
    return *instance;
}

VideoWallpaperManager::VideoWallpaperManager() { startMemoryClearTimer(); }

VideoWallpaperManager::DisplaySet VideoWallpaperManager::connectedDisplayIds()
{
    DisplaySet ids;
    for (QScreen* s : QGuiApplication::screens())
        ids.insert(displayId(*s));
    return ids;
}

DesktopWindow* VideoWallpaperManager::window(const QString& id) const { return m_windows.value(id).window; }
WallpaperPlayerView* VideoWallpaperManager::player(const QString& id) const { return m_windows.value(id).player; }
QWidget* VideoWallpaperManager::overlay(const QString& id) const { return m_windows.value(id).overlay; }
bool VideoWallpaperManager::reverseMode(const QString& id) const { return m_screenReverseMode.value(id, m_defaultReverseLoop); }
std::optional<QUrl> VideoWallpaperManager::previousDesktopImage(const QString& id) const
{
    if (!m_previousDesktopImages.contains(id))
        return std::nullopt;
    return m_previousDesktopImages.value(id);
}

// ---- Starting and stopping -------------------------------------------------------------------

void VideoWallpaperManager::start(const QUrl& url, const std::optional<QString>& htmlOverlay, bool reverseLoop)
{
    start(url, htmlOverlay, reverseLoop, std::nullopt, connectedDisplayIds());
}

void VideoWallpaperManager::start(const QUrl& url, const std::optional<QString>& htmlOverlay, bool reverseLoop,
                                  const Project& project)
{
    start(url, htmlOverlay, reverseLoop, project, connectedDisplayIds());
}

void VideoWallpaperManager::start(const QUrl& url, const std::optional<QString>& htmlOverlay, const DisplaySet& on)
{
    const bool reverse = UserDefaults::standard().object(QStringLiteral("settings.wallpaper.reverseLoopDefault")).toBool();
    start(url, htmlOverlay, reverse, std::nullopt, on);
}

void VideoWallpaperManager::start(const QUrl& url, const std::optional<QString>& htmlOverlay, bool reverseLoop,
                                  const Project& project, const DisplaySet& on)
{
    if (isLocallyPlayableMP4(url)) {
        startPrepared(url, url, htmlOverlay, reverseLoop, project, on);
        QPointer<VideoWallpaperManager> self(this);
        QMetaObject::invokeMethod(this, [self, url, project] {
            if (self)
                self->syncLockScreenDeployment(url, project);
        }, Qt::QueuedConnection);
        return;
    }
    QPointer<VideoWallpaperManager> self(this);
    QMetaObject::invokeMethod(this, [self, url, htmlOverlay, reverseLoop, project, on] {
        if (!self)
            return;
        self->preparePlayableURL(url, [self, url, htmlOverlay, reverseLoop, project, on](const QUrl& playable) {
            if (!self)
                return;
            self->startPrepared(playable, url, htmlOverlay, reverseLoop, project, on);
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
    const bool marker = ContentGuardrails::isInteractiveOverlay(overlayTrimmed);
    m_overlayInteractive = marker;
    AppLog::overlay.info("overlayInteractive=%{bool}d marker=%{bool}d debug=%{bool}d", m_overlayInteractive, marker, false);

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
    if (m_lastApplyKey && m_lastApplyAt && key == *m_lastApplyKey && m_lastApplyAt->msecsTo(now) < 2000
        && allTargetsRunning) {
        AppLog::wallpaper.info("duplicate start suppressed within 2s; ensuring visible");
        ensureVisible();
        return;
    }
    m_lastApplyKey = key;
    m_lastApplyAt = now;

    bool sameContent = m_currentURL && standardizedPath(*m_currentURL) == standardizedPath(originalURL)
        && m_currentOverlayHTML && m_currentOverlayHTML->trimmed() == overlayTrimmed
        && effectsSignature(m_currentProject) == effectsSignature(project);
    for (const QString& id : on)
        sameContent = sameContent && m_windows.contains(id) && reverseMode(id) == reverseLoop;
    if (sameContent) {
        AppLog::wallpaper.info("same content already running on target displays; ensuring visible and returning");
        ensureVisible();
        return;
    }

    WebWallpaperManager::shared().stop(on);
    AppLog::wallpaper.info("needRestart=true; stopping existing instances on targeted displays");
    stop(on, false);
    m_currentURL = originalURL;
    m_currentOverlayHTML = htmlOverlay;
    m_currentProject = project;
    m_defaultReverseLoop = reverseLoop;
    m_targetedDisplays = m_targetedDisplays.value_or(DisplaySet()).unite(on);
    installObserversIfNeeded();

    for (QScreen* screen : QGuiApplication::screens()) {
        const QString id = displayId(*screen);
        if (!on.contains(id))
            continue;
        m_screenReverseMode.insert(id, reverseLoop);
        recordPreviousDesktopImage(id);
        chooseUnderlay(url, project, screen);

        DesktopWindow* window = makeWindow(screen);
        AppLog::wallpaper.info("created window for display=%{public}s frame=%{public}s", screen->name(), rectText(window->geometry()));
        QWidget* content = window->contentView();
        auto* player = new WallpaperPlayerView(url, WallpaperPlayerView::Mode::ForwardLoop, content);
        player->setGeometry(content->rect());
        AppLog::wallpaper.info("playerView added bounds=%{public}s videoGravity=%{public}s", rectText(player->geometry()),
                               "AVLayerVideoGravityResizeAspectFill");
        DisplayEntry entry{window, player, nullptr};
        if (!overlayTrimmed.isEmpty())
            entry.overlay = WallpaperOverlay::add(htmlOverlay.value_or(QString()), m_overlayInteractive, content,
                                                  WallpaperOverlay::Layout::Start);
        installParticles(project, content, player, player, id);
        AppLog::wallpaper.info("player initial status rate=%f tcs=%ld", player->rate(), 0);
        connect(player, &WallpaperPlayerView::statusChanged, player, [player](int status, const QString& error) {
            AppLog::wallpaper.info("player item status=%ld error=%{public}s", status,
                                   error.isEmpty() ? QStringLiteral("nil") : error);
        });
        player->play();
        player->setRate(m_playbackSpeed);
        revealWallpaperWindow(window, player, m_overlayInteractive);
        AppLog::wallpaper.info("player started display=%{public}s speed=%f", screen->name(), m_playbackSpeed);
        m_windows.insert(id, entry);
        followResizes(window);
    }
    ScreensaverStateWriter::persistScreensaverState(originalURL, htmlOverlay);
    AppLog::wallpaper.info("start completed windows=%ld", m_windows.size());
}

void VideoWallpaperManager::stop(const DisplaySet& on, bool restoreDesktop)
{
    AppLog::wallpaper.info("stop called windows=%ld", m_windows.size());
    for (const QString& id : on) {
        if (!m_windows.contains(id))
            continue;
        DisplayEntry entry = m_windows.value(id);
        teardownParticles(id);
        if (entry.player)
            entry.player->pause();
        if (entry.overlay) {
            AppLog::overlay.info("removing web overlay displayId=%{public}s", id);
            WallpaperOverlay::remove(entry.overlay);
        }
        AppLog::wallpaper.info("ordering out window displayId=%{public}s", id);
        if (entry.window) {
            entry.window->orderOut();
            entry.window->deleteLater();
        }
        m_windows.remove(id);
        m_screenReverseMode.remove(id);
        m_underlayTickets.remove(id);
    }
    if (restoreDesktop) {
        for (QScreen* screen : QGuiApplication::screens()) {
            const QString id = displayId(*screen);
            if (!on.contains(id) || !m_previousDesktopImages.contains(id))
                continue;
            const QUrl previous = m_previousDesktopImages.take(id);
            if (previous.isLocalFile() && QFileInfo::exists(previous.toLocalFile()))
                (void)DesktopPicture::setDesktopImageURL(previous, id, screen->name(), screen->geometry());
        }
    }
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
}

void VideoWallpaperManager::stopAll(bool restoreDesktop)
{
    const QList<QString> ids = m_windows.keys();
    stop(DisplaySet(ids.begin(), ids.end()), restoreDesktop);
}

void VideoWallpaperManager::recordPreviousDesktopImage(const QString& id)
{
    // Keep the display's own picture from the first start on; the underlays of later starts are
    // the engine's files and would lose it.
    if (m_previousDesktopImages.contains(id))
        return;
    const auto current = DesktopPicture::desktopImageURL(id);
    if (current && !isEngineMadePicture(*current))
        m_previousDesktopImages.insert(id, *current);
}

// ---- Windows ---------------------------------------------------------------------------------

DesktopWindow* VideoWallpaperManager::makeWindow(QScreen* screen)
{
    const bool safeAreas = UserDefaults::standard().object(QStringLiteral("settings.wallpaper.respectSafeAreas")).toBool();
    const auto area = safeAreas ? DesktopWindow::ScreenArea::Available : DesktopWindow::ScreenArea::Whole;
    auto* window = new DesktopWindow(screen, DesktopWindow::frameOn(*screen, area), true);
    window->followScreen(area);
    window->setIgnoresMouseEvents(!m_overlayInteractive);
    window->setLevel(m_overlayInteractive ? DesktopWindow::desktopIconWindowLevel + 1 : DesktopWindow::desktopWindowLevel + 1);
    return window;
}

void VideoWallpaperManager::showWindow(DesktopWindow* window, bool interactive)
{
    window->setWindowOpacity(1.0);
    window->orderFront(interactive);
}

void VideoWallpaperManager::revealWallpaperWindow(DesktopWindow* window, WallpaperPlayerView* player, bool overlayInteractive)
{
    if (!player || player->isReadyToPlay()) {
        showWindow(window, overlayInteractive);
        return;
    }
    // The player draws through the window's OpenGL context, which exists only once the window is
    // mapped: map it fully transparent (where a compositor runs) and make it opaque on the first frame.
    window->setWindowOpacity(0.0);
    window->orderFront(overlayInteractive);
    QPointer<DesktopWindow> w(window);
    connect(player, &WallpaperPlayerView::readyToPlay, window, [this, w, overlayInteractive] {
        if (w)
            showWindow(w, overlayInteractive);
    });
}

void VideoWallpaperManager::followResizes(DesktopWindow* window)
{
    // The player view fills the content view on every resize (the overlay and the particle views
    // follow the content view themselves).
    connect(window, &DesktopWindow::didResize, window, [window] {
        const QRect bounds = window->contentView()->rect();
        for (QObject* child : window->contentView()->children())
            if (auto* player = qobject_cast<WallpaperPlayerView*>(child))
                player->setGeometry(bounds);
    });
}

// ---- Playback control ------------------------------------------------------------------------

void VideoWallpaperManager::pause()
{
    AppLog::wallpaper.info("pause called players=%ld", m_windows.size());
    m_pausedByUser = true;
    for (const DisplayEntry& e : std::as_const(m_windows))
        if (e.player)
            e.player->pause();
    NotificationCenter::defaultCenter().post(NotificationNames::videoWallpaperPauseStateChanged);
}

void VideoWallpaperManager::resume()
{
    AppLog::wallpaper.info("resume called players=%ld", m_windows.size());
    m_pausedByUser = false;
    for (const DisplayEntry& e : std::as_const(m_windows))
        if (e.player) {
            e.player->play();
            e.player->setRate(m_playbackSpeed);
        }
    ensureVisible();
    NotificationCenter::defaultCenter().post(NotificationNames::videoWallpaperPauseStateChanged);
}

void VideoWallpaperManager::setPlaybackSpeed(float speed)
{
    m_playbackSpeed = speed;
    for (const DisplayEntry& e : std::as_const(m_windows))
        if (e.player)
            e.player->setRate(e.player->rate() < 0 ? -double(speed) : double(speed));
}

void VideoWallpaperManager::ensureVisible()
{
    for (const DisplayEntry& e : std::as_const(m_windows)) {
        DesktopWindow* w = e.window;
        if (!w)
            continue;
        w->setWindowOpacity(1.0);
        w->setLevel(m_overlayInteractive ? DesktopWindow::desktopIconWindowLevel + 1 : DesktopWindow::desktopWindowLevel + 1);
        w->setIgnoresMouseEvents(!m_overlayInteractive);
        w->orderFront(m_overlayInteractive);
        AppLog::overlay.info("ensureVisible interactive=%{bool}d level=%ld ignoresMouse=%{bool}d", m_overlayInteractive,
                             w->level(), w->ignoresMouseEvents());
    }
}

void VideoWallpaperManager::startMemoryClearTimer()
{
    const QVariant stored = UserDefaults::standard().object(QStringLiteral("settings.wallpaper.memoryClearInterval"));
    const double minutes = stored.isValid() ? stored.toDouble() : 0;
    m_memoryClearInterval = minutes > 0 ? minutes * 60 : 300;
    const QVariant enabled = UserDefaults::standard().object(QStringLiteral("settings.wallpaper.memoryClearEnabled"));
    if (enabled.isValid() && !enabled.toBool()) {
        if (m_memoryClearTimer) {
            m_memoryClearTimer->stop();
            m_memoryClearTimer->deleteLater();
        }
        AppLog::wallpaper.info("Memory clearing disabled by user preference");
        return;
    }
    if (m_memoryClearTimer) {
        m_memoryClearTimer->stop();
        m_memoryClearTimer->deleteLater();
    }
    auto* timer = new QTimer(this);
    timer->setInterval(int(m_memoryClearInterval * 1000));
    QPointer<VideoWallpaperManager> self(this);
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
            WallpaperPlayerView* p = it->player;
            if (!p)
                continue;
            // An exact seek to where it stands drops decoded frames; the signed rate is kept, so a
            // backward pass stays backward.
            const double rate = p->rate();
            p->seek(p->currentTime());
            if (rate != 0)
                p->setRate(rate);
            ++items;
            AppLog::wallpaper.info("Cleared cache for display=%{public}s", it.key());
        }
        if (m_currentURL)
            AppLog::wallpaper.info("Refreshed asset cache for url=%{public}s", QFileInfo(m_currentURL->path()).fileName());
    }
    if (m_palindromeCache.size() >= 6) {
        AppLog::wallpaper.info("Cleared palindrome cache count=%ld", m_palindromeCache.size());
        m_palindromeCache.clear();
    }
    if (m_sampledTopColorCache.size() > 20) {
        const long before = m_sampledTopColorCache.size();
        const QStringList keys = m_sampledTopColorCache.keys();
        for (qsizetype i = 0; i < keys.size() - 10; ++i)
            m_sampledTopColorCache.remove(keys[i]);
        AppLog::wallpaper.info("Trimmed color cache from=%ld to=%ld", before, m_sampledTopColorCache.size());
    }
    AppLog::wallpaper.info("Memory cache clear completed items=%ld elapsed=%ss", items,
                           QString::number(elapsed.nsecsElapsed() / 1e9, 'f', 3));
}

void VideoWallpaperManager::clearAllCaches()
{
    AppLog::wallpaper.info("Clearing ALL caches (aggressive)");
    clearVideoMemoryCache();
    m_palindromeCache.clear();
    m_sampledTopColorCache.clear();
    for (const DisplayEntry& e : std::as_const(m_windows))
        if (e.overlay)
            WallpaperOverlay::clearWebsiteData(e.overlay);
    AppLog::wallpaper.info("All caches cleared successfully");
}

// ---- Desktop picture under the video ---------------------------------------------------------

void VideoWallpaperManager::chooseUnderlay(const QUrl& url, const Project& project, QScreen* screen)
{
    const QString id = displayId(*screen);
    const quint64 ticket = ++m_lastUnderlayTicket;
    m_underlayTickets.insert(id, ticket);
    if (const auto placeholder = WallpaperPlaybackRouting::staticPlaceholderImageURL(project);
        placeholder && WallpaperPlaybackRouting::hasVisibleMetalParticleLayers(project)) {
        setDesktopUnderlay(*placeholder, screen);
        AppLog::wallpaper.info("Set weather placeholder image for display=%{public}s", screen->name());
        return;
    }
    // A picture that needs a frame decoded is made on a worker while the video starts (the first
    // frame does not wait for it); it goes under the display only while the start that asked for
    // it still shows there.
    QPointer<VideoWallpaperManager> self(this);
    const auto stillWanted = [self, id, ticket]() -> QScreen* {
        if (!self || self->m_underlayTickets.value(id) != ticket || !self->m_windows.contains(id))
            return nullptr;
        return screenForDisplay(id);
    };
    if (SettingsStore::setFirstFrameAsStatic()) {
        const auto setFrame = [self, stillWanted](const std::optional<QUrl>& frame) {
            QScreen* screen = stillWanted();
            if (!frame || !screen)
                return;
            self->setDesktopUnderlay(*frame, screen);
            AppLog::wallpaper.info("Set first frame as static wallpaper for display=%{public}s", screen->name());
        };
        if (QFileInfo::exists(firstFrameFile(url))) {
            // Made by an earlier start: read from disk at once.
            if (const auto frame = extractFirstFrameAsImage(url)) {
                setDesktopUnderlay(*frame, screen);
                AppLog::wallpaper.info("Set first frame as static wallpaper for display=%{public}s", screen->name());
            }
            return;
        }
        runUnderlayJob(QStringLiteral("frame|") + standardizedPath(url),
                       [url] { return UnderlayJob{VideoWallpaperManager::shared().extractFirstFrameAsImage(url), {}}; },
                       [setFrame](const UnderlayJob& job) { setFrame(job.file); });
        return;
    }
    if (SettingsStore::disableAutoColorSampling())
        return;
    const QString key = standardizedPath(url);
    if (m_sampledTopColorCache.contains(key)) {
        if (const auto image = makeSolidDesktopImage(m_sampledTopColorCache.value(key)); image.ok())
            setDesktopUnderlay(image.value(), screen);
        return;
    }
    runUnderlayJob(
        QStringLiteral("color|") + key,
        [url] {
            VideoWallpaperManager& engine = VideoWallpaperManager::shared();
            const auto sampled = engine.extractAverageTopColor(url);
            UnderlayJob job;
            if (sampled.ok())
                job.color = sampled.value();
            if (const auto image = engine.makeSolidDesktopImage(job.color.value_or(QColor(Qt::black))); image.ok())
                job.file = image.value();
            return job;
        },
        [self, key, stillWanted](const UnderlayJob& job) {
            if (!self)
                return;
            if (job.color)
                self->m_sampledTopColorCache.insert(key, *job.color);
            if (QScreen* screen = stillWanted(); screen && job.file)
                self->setDesktopUnderlay(*job.file, screen);
        });
}

void VideoWallpaperManager::runUnderlayJob(const QString& key, std::function<UnderlayJob()> work,
                                           std::function<void(const UnderlayJob&)> done)
{
    auto& waiting = m_underlayJobs[key];
    waiting.append(std::move(done));
    if (waiting.size() > 1)
        return; // one decode per video; later displays wait for it
    // A pool of its own, so that long conversions on the shared pool never hold an underlay back.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        return p;
    }();
    QPointer<VideoWallpaperManager> self(this);
    pool->start([self, key, work = std::move(work)] {
        const UnderlayJob result = work();
        QMetaObject::invokeMethod(self.data(), [self, key, result] {
            if (!self)
                return;
            const auto callbacks = self->m_underlayJobs.take(key);
            for (const auto& callback : callbacks)
                callback(result);
        }, Qt::QueuedConnection);
    });
}

void VideoWallpaperManager::setDesktopUnderlay(const QUrl& file, QScreen* screen)
{
    const QString id = displayId(*screen);
    const auto current = DesktopPicture::desktopImageURL(id);
    if (current && standardizedPath(*current) == standardizedPath(file))
        return;
    m_suppressScreenParameterHandling = true;
    (void)DesktopPicture::setDesktopImageURL(file, id, screen->name(), screen->geometry());
    QPointer<VideoWallpaperManager> self(this);
    QMetaObject::invokeMethod(this, [self] {
        if (self)
            self->m_suppressScreenParameterHandling = false;
    }, Qt::QueuedConnection);
}

std::optional<QUrl> VideoWallpaperManager::extractFirstFrameAsImage(const QUrl& url)
{
    const QString file = firstFrameFile(url);
    const QString folder = file.isEmpty() ? QString() : QFileInfo(file).absolutePath();
    if (file.isEmpty() || !QDir().mkpath(folder)) {
        AppLog::wallpaper.error("extractFirstFrameAsImage: failed to create directory error=%{public}s",
                                QStringLiteral("cannot create ") + folder);
        return std::nullopt;
    }
    if (isDecodableImage(file)) {
        AppLog::wallpaper.info("extractFirstFrameAsImage: using cached first frame url=%{public}s", QFileInfo(file).fileName());
        return QUrl::fromLocalFile(file);
    }
    const QImage image = firstFrameImage(url);
    if (image.isNull()) {
        AppLog::wallpaper.error("extractFirstFrameAsImage: failed to extract first frame error=%{public}s",
                                QStringLiteral("no frame could be decoded"));
        return std::nullopt;
    }
    if (!writeAtomically(file, image)) {
        AppLog::wallpaper.error("extractFirstFrameAsImage: failed to extract first frame error=%{public}s",
                                QStringLiteral("cannot write ") + file);
        return std::nullopt;
    }
    AppLog::wallpaper.info("extractFirstFrameAsImage: saved first frame size=%ldx%ld url=%{public}s", image.width(),
                           image.height(), QFileInfo(file).fileName());
    return QUrl::fromLocalFile(file);
}

std::optional<QColor> VideoWallpaperManager::sampledTopColor(const QUrl& url)
{
    const QString key = standardizedPath(url);
    if (m_sampledTopColorCache.contains(key))
        return m_sampledTopColorCache.value(key);
    const auto color = extractAverageTopColor(url);
    if (!color.ok())
        return std::nullopt;
    m_sampledTopColorCache.insert(key, color.value());
    return color.value();
}

Result<QColor> VideoWallpaperManager::extractAverageTopColor(const QUrl& url)
{
    const QImage image = frameImageAt(url, 0.2);
    if (image.isNull())
        return Error{QStringLiteral("VideoWallpaper"), 1, QStringLiteral("Cannot decode a frame of ") + url.toString()};
    const int rows = std::max(1, image.height() / 12);
    double r = 0, g = 0, b = 0;
    for (int i = 0; i < rows; ++i) {
        const int y = image.height() - 1 - i;
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            r += c.redF();
            g += c.greenF();
            b += c.blueF();
        }
    }
    const double n = double(image.width()) * rows;
    return QColor::fromRgbF(float(r / n), float(g / n), float(b / n), 1.0f);
}

Result<QUrl> VideoWallpaperManager::makeSolidDesktopImage(const QColor& color)
{
    const auto base = applicationSupportBaseURL();
    if (!base || !QDir().mkpath(base->toLocalFile()))
        return Error{QStringLiteral("VideoWallpaper"), 2, QStringLiteral("No support folder")};
    const QColor rgb = color.toRgb();
    const auto component = [](float v) { return int(std::clamp(v, 0.0f, 1.0f) * 255); };
    const QString name = QString::asprintf("desktop_%02X%02X%02X.png", component(rgb.redF()), component(rgb.greenF()),
                                           component(rgb.blueF()));
    const QString file = base->toLocalFile() + QLatin1Char('/') + name;
    if (isDecodableImage(file))
        return QUrl::fromLocalFile(file);
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(rgb);
    if (!writeAtomically(file, image))
        return Error{QStringLiteral("VideoWallpaper"), 3, QStringLiteral("Cannot write ") + file};
    return QUrl::fromLocalFile(file);
}

// ---- Playable files --------------------------------------------------------------------------

bool VideoWallpaperManager::isLocallyPlayableMP4(const QUrl& url)
{
    if (!url.isLocalFile())
        return false;
    const QFileInfo info(url.toLocalFile());
    const QString ext = info.suffix().toLower();
    if ((ext != QLatin1String("mp4") && ext != QLatin1String("mov") && ext != QLatin1String("m4v")) || !info.isFile())
        return false;
    return isDirectlyPlayableVideo(info.absoluteFilePath());
}

void VideoWallpaperManager::preparePlayableURL(const QUrl& url, std::function<void(QUrl)> done)
{
    const QString key = standardizedPath(url);
    if (m_preparedURLCache.contains(key) && QFileInfo::exists(m_preparedURLCache.value(key).toLocalFile())) {
        done(m_preparedURLCache.value(key));
        return;
    }
    if (isLocallyPlayableMP4(url)) {
        done(url);
        return;
    }
    if (!url.isLocalFile() || !QFileInfo::exists(url.toLocalFile())) {
        AppLog::wallpaper.error("preparePlayableURL: file missing %{public}s", QFileInfo(url.path()).fileName());
        done(url);
        return;
    }
    const QFileInfo source(url.toLocalFile());
    const auto base = applicationSupportBaseURL();
    const QString folder = base ? base->toLocalFile() + QStringLiteral("/Wallpapers") : source.absolutePath();
    // The copy's name carries a hash of the source path, so two sources with the same base name
    // never share (and overwrite) one copy.
    const QString destination = folder + QStringLiteral("/playable_") + source.completeBaseName() + QLatin1Char('_')
        + shortHash(key).left(8) + QStringLiteral(".mp4");
    auto& waiting = m_preparing[destination];
    waiting.append(std::move(done));
    if (waiting.size() > 1)
        return; // one conversion per destination; later callers wait for it
    QPointer<VideoWallpaperManager> self(this);
    QDir().mkpath(folder);
    AppLog::wallpaper.info("preparePlayableURL: transcoding to mp4 for compatibility src=%{public}s", source.fileName());
    PlayableVideo::convert(url.toLocalFile(), destination, this, [self, key, url, destination](bool ok, const QString& error) {
        if (!self)
            return;
        QUrl result = url;
        if (ok && QFileInfo::exists(destination)) {
            result = QUrl::fromLocalFile(destination);
            self->m_preparedURLCache.insert(key, result);
            AppLog::wallpaper.info("preparePlayableURL: transcode complete -> %{public}s", QFileInfo(destination).fileName());
        } else {
            AppLog::wallpaper.error("preparePlayableURL: transcode failed status=%s error=%{public}s", "failed", error);
        }
        const auto callbacks = self->m_preparing.take(destination);
        for (const auto& callback : callbacks)
            callback(result);
    });
}

// ---- Display changes, sleep and system pause -------------------------------------------------

void VideoWallpaperManager::installObserversIfNeeded()
{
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
            connect(s, &QScreen::geometryChanged, this, &VideoWallpaperManager::handleScreensChanged);
        };
        for (QScreen* s : QGuiApplication::screens())
            watch(s);
        connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* s) {
            watch(s);
            handleScreensChanged();
        });
        connect(qGuiApp, &QGuiApplication::screenRemoved, this, &VideoWallpaperManager::handleScreensChanged);
    }
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.addObserver(NotificationNames::systemShouldPauseAnimation, this, [this](const Notification&) { handleSystemPause(); });
    center.addObserver(NotificationNames::systemShouldResumeAnimation, this, [this](const Notification&) { handleSystemResume(); });
}

void VideoWallpaperManager::handleWillSleep()
{
    AppLog::wallpaper.info("willSleep notification received isRunning=%{bool}d", !m_windows.isEmpty());
    if (!m_windows.isEmpty()) {
        pause();
        m_pausedDueToSleep = true;
    }
}

void VideoWallpaperManager::handleDidWake()
{
    AppLog::wallpaper.info("didWake notification received pausedDueToSleep=%{bool}d", m_pausedDueToSleep);
    if (m_pausedDueToSleep) {
        updateWindowsForCurrentScreens();
        resume();
        m_pausedDueToSleep = false;
    }
}

void VideoWallpaperManager::handleScreensChanged()
{
    if (m_suppressScreenParameterHandling)
        return;
    if (m_screenParametersDebounceWork) {
        m_screenParametersDebounceWork->stop();
        m_screenParametersDebounceWork->deleteLater();
    }
    auto* work = new QTimer(this);
    work->setSingleShot(true);
    work->setInterval(200);
    QPointer<VideoWallpaperManager> self(this);
    connect(work, &QTimer::timeout, this, [self] {
        if (!self || self->m_suppressScreenParameterHandling)
            return;
        AppLog::wallpaper.info("screen parameters changed; updating windows");
        self->updateWindowsForCurrentScreens();
    });
    m_screenParametersDebounceWork = work;
    work->start();
}

void VideoWallpaperManager::handleSystemPause()
{
    if (m_windows.isEmpty())
        return;
    m_pausedBySystemActivity = true;
    for (const DisplayEntry& e : std::as_const(m_windows))
        if (e.player)
            e.player->pause();
    NotificationCenter::defaultCenter().post(NotificationNames::videoWallpaperPauseStateChanged);
}

void VideoWallpaperManager::handleSystemResume()
{
    if (!m_pausedBySystemActivity)
        return;
    m_pausedBySystemActivity = false;
    if (m_pausedByUser)
        return;
    for (const DisplayEntry& e : std::as_const(m_windows))
        if (e.player) {
            e.player->play();
            e.player->setRate(m_playbackSpeed);
        }
    ensureVisible();
    NotificationCenter::defaultCenter().post(NotificationNames::videoWallpaperPauseStateChanged);
}

void VideoWallpaperManager::updateWindowsForCurrentScreens()
{
    if (!m_currentURL)
        return;
    const QList<QScreen*> screens = QGuiApplication::screens();
    AppLog::wallpaper.info("updateWindows start existing=%ld currentScreens=%ld", m_windows.size(), screens.size());
    const QList<QString> existingList = m_windows.keys();
    const DisplaySet existing(existingList.begin(), existingList.end());
    DisplaySet wanted = connectedDisplayIds();
    if (m_targetedDisplays)
        wanted.intersect(*m_targetedDisplays);

    for (const QString& id : existing - wanted) {
        AppLog::wallpaper.info("removing window for display=%{public}s", id);
        teardownParticles(id);
        const DisplayEntry entry = m_windows.take(id);
        if (entry.overlay)
            WallpaperOverlay::remove(entry.overlay);
        if (entry.window) {
            entry.window->orderOut();
            entry.window->deleteLater();
        }
        m_previousDesktopImages.remove(id);
    }

    // The playable file: the one prepared for the running source, else the source itself.
    const QUrl source = *m_currentURL;
    const QUrl playable = m_preparedURLCache.value(standardizedPath(source), source);
    for (const QString& id : wanted - existing) {
        QScreen* screen = screenForDisplay(id);
        if (!screen)
            continue;
        AppLog::wallpaper.info("adding window for screen=%{public}s", screen->name());
        recordPreviousDesktopImage(id);
        if (SettingsStore::setFirstFrameAsStatic()) {
            if (const auto frame = extractFirstFrameAsImage(playable)) {
                (void)DesktopPicture::setDesktopImageURL(*frame, id, screen->name(), screen->geometry());
                AppLog::wallpaper.info("Set first frame as static wallpaper for new screen=%{public}s", screen->name());
            }
        } else if (!SettingsStore::disableAutoColorSampling()) {
            const auto color = extractAverageTopColor(playable);
            if (const auto image = makeSolidDesktopImage(color.ok() ? color.value() : QColor(Qt::black)); image.ok())
                (void)DesktopPicture::setDesktopImageURL(image.value(), id, screen->name(), screen->geometry());
        }
        DesktopWindow* window = makeWindow(screen);
        QWidget* content = window->contentView();
        const bool pingPong = m_screenReverseMode.value(id, m_defaultReverseLoop);
        auto* player = new WallpaperPlayerView(playable, pingPong ? WallpaperPlayerView::Mode::PingPong
                                                                  : WallpaperPlayerView::Mode::ForwardLoop, content);
        player->setGeometry(content->rect());
        DisplayEntry entry{window, player, nullptr};
        if (!trimmed(m_currentOverlayHTML).isEmpty())
            entry.overlay = WallpaperOverlay::add(*m_currentOverlayHTML, m_overlayInteractive, content,
                                                  WallpaperOverlay::Layout::Rebuild);
        showWindow(window, m_overlayInteractive);
        player->play();
        player->setRate(m_playbackSpeed);
        m_windows.insert(id, entry);
        installParticles(m_currentProject, content, player, player, id);
        followResizes(window);
    }
    ScreensaverStateWriter::persistScreensaverState(m_currentURL, m_currentOverlayHTML);
    AppLog::wallpaper.info("updateWindows complete windows=%ld", m_windows.size());
}

// ---- Screen-saver state and lock screen ------------------------------------------------------

QString VideoWallpaperManager::lockScreenCompanionContainer() { return LockScreenWallpaperService::containerFolder(); }

bool VideoWallpaperManager::lockScreenCompanionAvailable()
{
    return QFileInfo(lockScreenCompanionContainer()).isDir();
}

void VideoWallpaperManager::syncLockScreenDeployment()
{
    if (!SettingsStore::useLockScreen() || !lockScreenCompanionAvailable() || !m_currentURL)
        return;
    syncLockScreenDeployment(*m_currentURL, m_currentProject);
}

void VideoWallpaperManager::syncLockScreenDeployment(const QUrl& url, const Project& project)
{
    if (!SettingsStore::useLockScreen() || !lockScreenCompanionAvailable())
        return;
    QPointer<VideoWallpaperManager> self(this);
    // The last step: the playable form of the video goes to the lock-screen service.
    const auto handOver = [self](const QUrl& video, const QString& name) {
        if (!self)
            return;
        self->preparePlayableURL(video, [video, name](const QUrl& playable) {
            (void)LockScreenWallpaperService::shared().deploy(playable, video, name);
        });
    };
    const auto handOverBaseVideo = [handOver, url, project] {
        const QUrl video = WallpaperPlaybackRouting::lockScreenVideoURL(url, project);
        handOver(video, QFileInfo(video.toLocalFile()).completeBaseName());
    };
    if (!project || !WallpaperPlaybackRouting::hasVisibleMetalParticleLayers(project)) {
        handOverBaseVideo();
        return;
    }
    // Particles are baked into a plain video off the main thread; the hand-off goes on here.
    const WallpaperProject baked = *project;
    auto* watcher = new QFutureWatcher<Result<QUrl>>(this);
    connect(watcher, &QFutureWatcher<Result<QUrl>>::finished, this, [watcher, baked, handOver, handOverBaseVideo] {
        const Result<QUrl> render = watcher->result();
        watcher->deleteLater();
        if (!render.ok()) {
            AppLog::wallpaper.error("Lock screen weather bake failed: %{public}s; falling back to base video",
                                    render.error().description);
            handOverBaseVideo();
            return;
        }
        AppLog::wallpaper.info("Lock screen: deploying baked weather-effects video");
        handOver(render.value(), baked.title.isEmpty() ? QStringLiteral("Corvana Weather")
                                                       : baked.title + QStringLiteral(" (Lock Screen)"));
    });
    watcher->setFuture(QtConcurrent::run([baked] {
        return TimelineRenderer::renderLockScreenVideo(baked, TimelineRenderer::RenderConfig::hd1080());
    }));
}
