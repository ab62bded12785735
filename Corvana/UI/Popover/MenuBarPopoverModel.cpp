/*
 * Keeps the popover's view of playback in step with the video engine and the stored wallpapers.
 * readEngine takes a snapshot of the engine, and the static helpers turn that snapshot into the
 * playing flag and the pause button's action. The model also matches the engine's current URL to a
 * stored wallpaper to name the selection and load its picture. The wallpaper list is fetched again
 * on every context save, and the state is refreshed on pause notifications, after choices and
 * after the popover appears. Every visible change is announced through stateChanged.
 */
#include "UI/Popover/MenuBarPopoverModel.h"

#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Models/Wallpaper.h"
#include "Models/WallpaperVersion.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Store/ModelContext.h"
#include "Services/WallpaperApplyService.h"
#include "UI/Popover/PopoverPictures.h"
#include "Utilities/NotificationNames.h"
#include "Utilities/NumberText.h"
#include "Utilities/WallpaperPlaybackResolver.h"

#include <QDir>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
QUrl standardized(const QUrl& url)
{
    // Both sides of a comparison pass through here, so "/a/b/../c.mp4" and "/a/c.mp4" match.
    if (url.isLocalFile())
        return QUrl::fromLocalFile(QDir::cleanPath(url.toLocalFile()));
    return url.adjusted(QUrl::NormalizePathSegments);
}

bool sameURL(const std::optional<QUrl>& candidate, const QUrl& wanted)
{
    // An absent or empty candidate never matches, even an empty wanted URL.
    return candidate && !candidate->isEmpty() && standardized(*candidate) == wanted;
}
}

MenuBarPopoverModel::EngineState MenuBarPopoverModel::readEngine()
{
    const VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    EngineState state;
    state.displays = engine.runningDisplays();
    for (const QString& id : state.displays)
        if (const WallpaperPlayerView* player = engine.player(id))
            state.playerRates.append(player->rate());
    state.pausedByUser = engine.pausedByUser();
    state.currentURL = engine.currentURL();
    state.playbackSpeed = engine.playbackSpeed();
    return state;
}

bool MenuBarPopoverModel::isPlayingState(const EngineState& engine)
{
    const bool moving = std::any_of(engine.playerRates.begin(), engine.playerRates.end(), [](double r) { return r != 0; });
    // Playing needs a running display, no user pause and at least one moving player: one display
    // with the rate list [0] counts as paused.
    return !engine.displays.isEmpty() && !engine.pausedByUser && moving;
}

MenuBarPopoverModel::PauseAction MenuBarPopoverModel::pauseButtonAction(const EngineState& engine)
{
    // With no running display the button offers pause. A display with no player rates at all falls
    // through to resume.
    if (engine.displays.isEmpty())
        return PauseAction::pause;
    if (engine.pausedByUser)
        return PauseAction::resume;
    const bool moving = std::any_of(engine.playerRates.begin(), engine.playerRates.end(), [](double r) { return r != 0; });
    return moving ? PauseAction::pause : PauseAction::resume;
}

Wallpaper* MenuBarPopoverModel::wallpaperMatching(const QList<Wallpaper*>& wallpapers, const QUrl& url)
{
    const QUrl wanted = standardized(url);
    for (Wallpaper* w : wallpapers)
        if (sameURL(w->localFileURL(), wanted) || sameURL(w->imageURL(), wanted) || sameURL(w->generatedVideoURL(), wanted))
            return w;
    return nullptr;
}

QList<Wallpaper*> MenuBarPopoverModel::filter(const QList<Wallpaper*>& wallpapers, const QString& searchText)
{
    // An empty query returns the list unchanged. Otherwise the match is a case-insensitive
    // substring of the title or the category.
    if (searchText.isEmpty())
        return wallpapers;
    const QString query = searchText.toLower();
    QList<Wallpaper*> out;
    for (Wallpaper* w : wallpapers)
        if (w->title().toLower().contains(query) || w->category().toLower().contains(query))
            out.append(w);
    return out;
}

QString MenuBarPopoverModel::speedText(float speed)
{
    return NumberText::speed(speed);
}

MenuBarPopoverModel::MenuBarPopoverModel(ModelContext& context, QObject* parent)
    : QObject(parent)
    , m_context(context)
{
    fetchWallpapers();
    connect(&m_context, &ModelContext::didSave, this, [this] {
        // Every save refetches and announces the list. Playback state and the background are
        // reread only when the count changed, and the initial background is loaded only if none is
        // shown yet.
        const qsizetype before = m_wallpapers.size();
        fetchWallpapers();
        Q_EMIT wallpapersChanged();
        if (m_wallpapers.size() != before) {
            refreshState();
            if (m_backgroundImage.isNull())
                loadInitialBackground();
        }
    });
    NotificationCenter::defaultCenter().addObserver(NotificationNames::videoWallpaperPauseStateChanged, this,
                                                    [this](const Notification&) { refreshState(); });
}

void MenuBarPopoverModel::fetchWallpapers()
{
    auto fetched = m_context.fetch<Wallpaper>({.sortBy = SortDescriptor{QStringLiteral("dateAdded"), false}});
    // A failed fetch leaves an empty list rather than the old one.
    m_wallpapers = fetched ? *fetched : QList<Wallpaper*>{};
}

bool MenuBarPopoverModel::showsNowPlaying() const
{
    const VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    return !engine.runningDisplays().isEmpty() || engine.currentURL().has_value();
}

QString MenuBarPopoverModel::statusText() const
{
    return m_isPlaying ? QStringLiteral("Playing") : QStringLiteral("Paused");
}

QString MenuBarPopoverModel::displayedName() const
{
    return m_currentWallpaperName.isEmpty() ? QStringLiteral("Live Wallpaper") : m_currentWallpaperName;
}

QString MenuBarPopoverModel::emptyListText() const
{
    return m_searchText.isEmpty() ? QStringLiteral("No wallpapers") : QStringLiteral("No results");
}

Wallpaper* MenuBarPopoverModel::wallpaperWithId(const QUuid& id) const
{
    for (Wallpaper* w : m_wallpapers)
        if (w->id() == id)
            return w;
    return nullptr;
}

void MenuBarPopoverModel::refreshLater(int delayMs)
{
    // Held weakly: a popover closed in the meantime refreshes nothing.
    QTimer::singleShot(delayMs, this, [this] { refreshState(); });
}

void MenuBarPopoverModel::appeared()
{
    QTimer::singleShot(appearDelayMs, this, [this] {
        refreshState();
        loadInitialBackground();
    });
}

void MenuBarPopoverModel::refreshState()
{
    const EngineState engine = readEngine();
    m_isPlaying = isPlayingState(engine);
    assignPlaybackSpeed(engine.playbackSpeed);
    // The selection moves only when the engine plays a different known wallpaper, so repeated
    // refreshes do not reload the same preview.
    if (!engine.displays.isEmpty() && engine.currentURL) {
        Wallpaper* playing = wallpaperMatching(m_wallpapers, *engine.currentURL);
        if (playing && playing->id() != m_selectedWallpaperId) {
            m_selectedWallpaperId = playing->id();
            m_currentWallpaperName = playing->title();
            loadPreviewImage(*playing);
        }
    }
    // Re-reading the title picks up renames; if the selected wallpaper is gone, the last name
    // stays.
    if (m_selectedWallpaperId)
        if (const Wallpaper* selected = wallpaperWithId(*m_selectedWallpaperId))
            m_currentWallpaperName = selected->title();
    Q_EMIT stateChanged();
}

void MenuBarPopoverModel::loadInitialBackground()
{
    const EngineState engine = readEngine();
    if (!engine.displays.isEmpty() && engine.currentURL) {
        if (Wallpaper* playing = wallpaperMatching(m_wallpapers, *engine.currentURL)) {
            m_selectedWallpaperId = playing->id();
            m_currentWallpaperName = playing->title();
            loadPreviewImage(*playing);
            Q_EMIT stateChanged();
            return;
        }
    }
    // With nothing known playing, the first wallpaper's picture is shown without selecting it.
    if (!m_wallpapers.isEmpty())
        loadPreviewImage(*m_wallpapers.first());
    Q_EMIT stateChanged();
}

void MenuBarPopoverModel::loadPreviewImage(const Wallpaper& wallpaper)
{
    // When no picture is found, the current background stays.
    if (std::optional<QImage> picture = PopoverPictures::wallpaperPicture(wallpaper)) {
        m_backgroundImage = *picture;
        Q_EMIT stateChanged();
    }
}

void MenuBarPopoverModel::selectWallpaper(Wallpaper& wallpaper)
{
    m_selectedWallpaperId = wallpaper.id();
    m_currentWallpaperName = wallpaper.title();
    loadPreviewImage(wallpaper);
    // The playing flag is set from the wallpaper's playback kind before the apply, so the card
    // updates at once. The delayed refresh then replaces it with the engine's real state.
    m_isPlaying = WallpaperPlaybackResolver::resolve(wallpaper, nullptr, std::nullopt).kind
        != WallpaperPlaybackKind::staticImage;
    Q_EMIT stateChanged();
    WallpaperApplyService::shared().apply(wallpaper, std::nullopt, WallpaperPlaybackResolver::activeVersion(wallpaper),
                                          true, std::nullopt);
    refreshLater(choiceRefreshDelayMs);
}

void MenuBarPopoverModel::selectWallpaperVersion(Wallpaper& wallpaper, WallpaperVersion& version)
{
    m_selectedWallpaperId = wallpaper.id();
    m_currentWallpaperName = wallpaper.title();
    // The version's own thumbnail wins; the wallpaper's picture is the fallback.
    if (std::optional<QImage> thumbnail = PopoverPictures::versionThumbnail(version))
        m_backgroundImage = *thumbnail;
    else
        loadPreviewImage(wallpaper);
    m_isPlaying = WallpaperPlaybackResolver::resolve(wallpaper, &version, std::nullopt).kind
        != WallpaperPlaybackKind::staticImage;
    Q_EMIT stateChanged();
    WallpaperApplyService::shared().apply(wallpaper, std::nullopt, &version, true, version.overlayHTML());
    refreshLater(choiceRefreshDelayMs);
}

void MenuBarPopoverModel::togglePause()
{
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    // Decides from a fresh engine snapshot, not from the cached m_isPlaying.
    if (pauseButtonAction(readEngine()) == PauseAction::pause)
        engine.pause();
    else
        engine.resume();
    refreshState();
}

void MenuBarPopoverModel::stop()
{
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    const QList<QString> displays = engine.runningDisplays();
    // Stops every display running at this moment.
    engine.stop(VideoWallpaperManager::DisplaySet(displays.begin(), displays.end()), true);
    refreshState();
}

void MenuBarPopoverModel::setPlaybackSpeed(float speed)
{
    // Snaps, then clamps. For a step of 0.25, a speed of 1.37 gives 1.37 / 0.25 = 5.48, which
    // rounds to 5 and yields 1.25.
    const float snapped = std::round(speed / speedStep) * speedStep;
    assignPlaybackSpeed(std::clamp(snapped, minimumSpeed, maximumSpeed));
    Q_EMIT stateChanged();
}

void MenuBarPopoverModel::assignPlaybackSpeed(float speed)
{
    // An unchanged speed returns early, so the engine is not called again.
    if (speed == m_playbackSpeed)
        return;
    m_playbackSpeed = speed;
    // The engine follows every change while the card is shown.
    if (showsNowPlaying())
        VideoWallpaperManager::shared().setPlaybackSpeed(speed);
}

void MenuBarPopoverModel::setSearchText(const QString& text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    Q_EMIT stateChanged();
}

void MenuBarPopoverModel::toggleVersions(const Wallpaper& wallpaper)
{
    // Only one wallpaper's versions are open at a time: toggling the open one closes it and emits
    // true, while any other replaces it and emits false.
    if (m_expandedVersionsWallpaperId == wallpaper.id()) {
        m_expandedVersionsWallpaperId.reset();
        Q_EMIT expandedChanged(true);
        return;
    }
    m_expandedVersionsWallpaperId = wallpaper.id();
    Q_EMIT expandedChanged(false);
    const QUuid id = wallpaper.id();
    QTimer::singleShot(scrollDelayMs, this, [this, id] {
        // The scroll is dropped if the versions were closed, or another wallpaper opened, during
        // the delay.
        if (m_expandedVersionsWallpaperId == id)
            Q_EMIT scrollToWallpaper(id);
    });
}
