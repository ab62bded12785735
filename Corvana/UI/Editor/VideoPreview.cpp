/*
 * Plays one video layer for the editor's canvas and keeps its latest picture at the displayed
 * size. VideoPreview describes what to play, and BlendableVideoView::apply turns that into
 * players: configure makes the looping main player. Once its duration loads,
 * setupPerfectLoopIfNeeded adds a muted second player, and the crossfade timer drives
 * updateCrossfadeForTime from the main player's position. Each player's frameReady starts a
 * drawing on a separate thread pool; the finished drawing replaces m_mainFrame or m_loopFrame and
 * emits frameChanged. frame() then composes both pictures for the canvas. cleanupPlayers must run
 * before players are replaced, because drawings use the players they draw.
 */
#include "UI/Editor/VideoPreview.h"
#include "Services/MarketplaceService.h"

#include "Models/Wallpaper.h"
#include "Platform/Video/MpvPlayer.h"
#include "Services/WallpaperManager.h"

#include <QFileInfo>
#include <QPainter>
#include <QThreadPool>
#include <QtConcurrent>
#include <algorithm>
#include <cmath>

namespace {
// The canvas's video drawings: one thread per core at most, apart from the global pool (which
// loads pictures and probes sizes).
QThreadPool* drawingPool()
{
    // Built once on first use and kept for the program's lifetime; the thread limit is at least 2
    // even on a single-core machine.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        // A negative expiry keeps idle threads alive, so each drawing does not pay for a new
        // thread.
        p->setExpiryTimeout(-1);
        return p;
    }();
    return pool;
}
}

bool VideoPreview::operator==(const VideoPreview& other) const
{
    // All six fields count, the blend mode included, so two previews differing only in blend mode
    // are unequal.
    return url == other.url && fillMode == other.fillMode && blendMode == other.blendMode
           && isPlaying == other.isPlaying && perfectLoopEnabled == other.perfectLoopEnabled
           && perfectLoopDuration == other.perfectLoopDuration;
}

QUrl VideoPreview::resolveLocalURL() const
{
    const QString scheme = url.scheme();
    // Only web addresses can have a downloaded copy; file addresses and any other scheme are
    // played as given.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return url;
    if (!WallpaperManager::shared().modelContext())
        return url;
    // The first wallpaper whose image or source address matches decides the result: if its copy is
    // missing, the web address is returned without looking at later wallpapers.
    for (Wallpaper* w : WallpaperManager::shared().fetchWallpapers()) {
        if (w->imageURL() != url && w->sourceURL() != url)
            continue;
        const std::optional<QUrl> local = w->localFileURL();
        if (local && local->isLocalFile() && QFileInfo::exists(local->toLocalFile()))
            return *local;
        return url;
    }
    return url;
}

BlendableVideoView::BlendableVideoView(QObject* parent) : QObject(parent)
{
    // At 50 ms the crossfade is stepped about 20 times a second, so a one-second fade has about 20
    // opacity steps.
    m_crossfadeTimer.setInterval(crossfadeTickMs);
    m_crossfadeTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_crossfadeTimer, &QTimer::timeout, this, &BlendableVideoView::tick);
}

BlendableVideoView::~BlendableVideoView() { cleanupPlayers(); }

void BlendableVideoView::apply(const VideoPreview& preview)
{
    m_blendMode = preview.blendMode;
    const bool loopChanged = preview.perfectLoopEnabled != m_perfectLoop;
    m_perfectLoop = preview.perfectLoopEnabled;
    m_crossfade = preview.perfectLoopDuration;
    // A changed URL or fill mode alone does not rebuild an existing player; only a first call or a
    // toggled perfect loop does.
    if (!m_player || loopChanged)
        configure(preview.resolveLocalURL(), preview.fillMode);
    // Runs after any reconfigure, so a new main player takes the requested play state at once.
    setPlaying(preview.isPlaying);
}

std::unique_ptr<MpvPlayer> BlendableVideoView::makePlayer(const QUrl& url, bool muted)
{
    // The player is made suspended when the view is suspended, so players made while the canvas is
    // hidden do not take up mpv.
    auto player = std::make_unique<MpvPlayer>(nullptr, m_suspended);
    if (!player->isValid())
        return player;
    player->setMuted(muted);
    player->setAspectFill(m_fillMode);
    // Every player starts paused; configure unpauses the main one if playing, and the loop player
    // waits for its crossfade window.
    player->setPaused(true);
    player->createSoftwareRenderContext();
    if (url.isLocalFile())
        player->load(url.toLocalFile());
    else
        player->loadRemote(url, 3.0, &MarketplaceService::mayReachLocalNetwork);
    return player;
}

void BlendableVideoView::configure(const QUrl& url, bool fillMode)
{
    cleanupPlayers();
    // The counter is captured by the fileLoaded handler below, so durationLoaded can ignore a load
    // belonging to an earlier configure.
    const int configuration = ++m_configuration;
    m_url = url;
    m_fillMode = fillMode;
    m_player = makePlayer(url, false);
    // The main player starts again at its end and keeps its sound.
    m_player->setLooping(true);
    MpvPlayer* player = m_player.get();
    connect(player, &MpvPlayer::frameReady, this, [this, player] { render(player, m_mainDrawing, m_mainFrame); });
    connect(player, &MpvPlayer::fileLoaded, this, [this, player, configuration] {
        const double seconds = player->duration();
        // A duration of zero or less (a stream whose length is unknown) never sets up the perfect
        // loop.
        if (seconds > 0)
            durationLoaded(configuration, seconds);
    });
    if (m_playing)
        m_player->setPaused(false);
}

void BlendableVideoView::durationLoaded(int configuration, double seconds)
{
    // A load of an earlier configuration sets nothing up for this one.
    if (configuration != m_configuration)
        return;
    // The duration is kept even when the perfect loop is off, so switching the loop on later can
    // use it.
    m_videoDuration = seconds;
    setupPerfectLoopIfNeeded(m_url, m_fillMode);
}

void BlendableVideoView::setupPerfectLoopIfNeeded(const QUrl& url, bool fillMode)
{
    // The `!(d > c)` form also rejects a duration that is not a number; with a 1 s crossfade, a
    // 0.8 s video gets no second player.
    if (!m_perfectLoop || !(m_videoDuration > m_crossfade) || m_loopPlayer || !m_player)
        return;
    m_fillMode = fillMode;
    m_loopPlayer = makePlayer(url, true);
    m_loopPlayer->setLooping(false);
    m_loopOpacity = 0;
    MpvPlayer* loop = m_loopPlayer.get();
    connect(loop, &MpvPlayer::frameReady, this, [this, loop] { render(loop, m_loopDrawing, m_loopFrame); });
    connect(loop, &MpvPlayer::playbackRestarted, this, &BlendableVideoView::loopPlayerRestarted);
    // Paused on its first frame, ready for the first crossfade.
    m_loopPlayer->seek(0);
    // Only runs while a loop player exists; tick does nothing while the main player is paused.
    m_crossfadeTimer.start();
}

void BlendableVideoView::tick()
{
    if (m_player && !m_player->isPaused())
        updateCrossfadeForTime(m_player->position());
}

void BlendableVideoView::updateCrossfadeForTime(double t)
{
    const double d = m_videoDuration;
    const double c = m_crossfade;
    if (!m_perfectLoop || !(d > c) || !m_loopPlayer)
        return;
    // Example: d = 10, c = 1, t = 9.5 gives s = 0.5 and opacity 0.5, and the loop player should be
    // 0.5 s into the video.
    if (t >= d - c) {
        const double s = t - (d - c);
        // A zero crossfade shows the loop player fully as soon as the window opens, avoiding a
        // division by zero.
        const double opacity = c > 0 ? std::clamp(s / c, 0.0, 1.0) : 1.0;
        if (opacity != m_loopOpacity) {
            m_loopOpacity = opacity;
            Q_EMIT frameChanged();
        }
        // A reseek under way reports its target as the position; a lost one is given up after a second.
        if (m_reseeking && m_reseekClock.elapsed() > 1000)
            m_reseeking = false;
        if (m_reseeking)
            return;
        // Drift beyond 0.1 s triggers a reseek; within it, a paused loop player is just started.
        if (std::abs(m_loopPlayer->position() - s) > maximumDrift)
            reseekLoopPlayer(s);
        else if (m_loopPlayer->isPaused())
            m_loopPlayer->setPaused(false); // the window opens: start in step from the first frame
    } else if (m_loopOpacity > 0 || !m_loopPlayer->isPaused()) {
        m_loopOpacity = 0;
        m_reseeking = false;
        m_loopPlayer->setPaused(true);
        m_loopPlayer->seek(0);
        Q_EMIT frameChanged();
    }
}

void BlendableVideoView::finishDrawings()
{
    // A drawing in progress uses its player: it ends before the player goes. Its result is dropped.
    for (std::unique_ptr<Drawing>* drawing : {&m_mainDrawing, &m_loopDrawing}) {
        // Waiting blocks the GUI thread until the worker's current drawing ends.
        if (*drawing)
            (*drawing)->watcher.waitForFinished();
        drawing->reset();
    }
}

void BlendableVideoView::reseekLoopPlayer(double target)
{
    m_reseeking = true;
    m_reseekClock.start();
    // Aimed ahead by the learnt lead and capped at the video's end: for example, s = 0.4 with a
    // 0.3 s lead seeks to 0.7.
    m_loopPlayer->seek(std::min(target + m_reseekLead, m_videoDuration));
    if (m_loopPlayer->isPaused())
        m_loopPlayer->setPaused(false);
}

void BlendableVideoView::loopPlayerRestarted()
{
    if (!m_reseeking)
        return;
    m_reseeking = false;
    // Smoothed, so that one slow seek does not send the next one far ahead.
    const double took = std::min(m_reseekClock.elapsed() / 1000.0, m_crossfade);
    // The first reseek sets the lead; later ones average with it: 0.4 s, then a 0.2 s seek, gives
    // 0.3 s.
    m_reseekLead = m_reseekLead > 0 ? (m_reseekLead + took) / 2 : took;
}

void BlendableVideoView::cleanupPlayers()
{
    // The timer stops first so no tick reaches a player being destroyed; drawings finish next,
    // while their players still exist.
    m_crossfadeTimer.stop();
    finishDrawings();
    // Disconnected before reset so no frameReady or fileLoaded signal of a dying player reaches
    // this view.
    if (m_loopPlayer)
        m_loopPlayer->disconnect(this);
    if (m_player)
        m_player->disconnect(this);
    m_loopPlayer.reset();
    m_player.reset();
    m_loopOpacity = 0;
    m_reseeking = false;
    // Dropping the pictures makes frame() return an empty image until the next player draws.
    m_mainFrame = QImage();
    m_loopFrame = QImage();
}

void BlendableVideoView::setPlaying(bool playing)
{
    m_playing = playing;
    // isPaused() equal to `playing` means the player is in the wrong state; when it already
    // matches, nothing is sent.
    if (m_player && m_player->isPaused() == playing)
        m_player->setPaused(!playing);
}

void BlendableVideoView::setSuspended(bool suspended)
{
    if (suspended == m_suspended)
        return;
    m_suspended = suspended;
    if (suspended) {
        // Stopped before the players suspend so no tick asks a suspended player for its position.
        m_crossfadeTimer.stop();
        // A drawing under way uses its player's render context.
        finishDrawings();
        for (MpvPlayer* player : {m_player.get(), m_loopPlayer.get()})
            if (player)
                player->suspend();
        return;
    }
    for (MpvPlayer* player : {m_player.get(), m_loopPlayer.get()})
        if (player)
            player->resume();
    // The timer is only needed when a loop player exists to be faded.
    if (m_loopPlayer)
        m_crossfadeTimer.start();
}

bool BlendableVideoView::isPlaying() const { return m_player && !m_player->isPaused(); }

void BlendableVideoView::setPerfectLoop(bool enabled, double crossfadeSeconds)
{
    // Built from the current state so apply sees no change except the loop settings; the crossfade
    // length is always stored, but only a toggled flag restarts the video.
    VideoPreview preview;
    preview.url = m_url;
    preview.fillMode = m_fillMode;
    preview.isPlaying = m_playing;
    preview.blendMode = m_blendMode;
    preview.perfectLoopEnabled = enabled;
    preview.perfectLoopDuration = crossfadeSeconds;
    apply(preview);
}

void BlendableVideoView::setDisplaySize(const QSize& size)
{
    if (size == m_displaySize)
        return;
    m_displaySize = size;
    // A new size re-renders both players at once instead of waiting for their next frame, so a
    // paused video is redrawn too.
    if (m_player)
        render(m_player.get(), m_mainDrawing, m_mainFrame);
    if (m_loopPlayer)
        render(m_loopPlayer.get(), m_loopDrawing, m_loopFrame);
}

void BlendableVideoView::render(MpvPlayer* player, std::unique_ptr<Drawing>& drawing, QImage& image)
{
    // With no box to draw in or no software render context, nothing is drawn and the previous
    // picture stays.
    if (m_displaySize.isEmpty() || !player->hasSoftwareRenderContext())
        return;
    if (!drawing) {
        // Created once per player slot and kept until finishDrawings; the finished handler is
        // connected only on creation.
        drawing = std::make_unique<Drawing>();
        Drawing* d = drawing.get();
        connect(&d->watcher, &QFutureWatcher<QImage>::finished, this, [this, d, player, &image] {
            // The picture shown before becomes the next drawing's buffer.
            d->spare = std::exchange(image, d->watcher.result());
            // The loop player's picture only causes a redraw while it is visible in the crossfade.
            if (player == m_player.get() || m_loopOpacity > 0)
                Q_EMIT frameChanged();
            // Requests made while drawing are collapsed into one redraw, so frames arriving faster
            // than drawings skip to the newest.
            if (std::exchange(d->again, false))
                render(player, player == m_player.get() ? m_mainDrawing : m_loopDrawing, image);
        });
    }
    // At most one drawing per player runs; a frame arriving meanwhile only marks that another is
    // due.
    if (drawing->watcher.isRunning()) {
        drawing->again = true;
        return;
    }
    // Fit mode draws the whole video inside the box; what it leaves free stays transparent.
    QSize size = m_displaySize;
    const QSize video = player->videoSize();
    if (!m_fillMode && !video.isEmpty()) {
        // Example: a 1920×1080 video in a 1000×600 box draws at 1000×562 and leaves bands above
        // and below; expandedTo keeps at least one pixel.
        size = video.scaled(m_displaySize, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        // A box of the video's own shape, but for rounding, is filled.
        if (std::abs(size.width() - m_displaySize.width()) <= 1 && std::abs(size.height() - m_displaySize.height()) <= 1)
            size = m_displaySize;
    }
    // The previously shown picture is handed to the worker to draw into, so steady playback at one
    // size allocates no new image.
    QImage buffer = std::exchange(drawing->spare, QImage());
    drawing->watcher.setFuture(QtConcurrent::run(drawingPool(), [player, size, buffer = std::move(buffer)]() mutable {
        // A buffer of another size or format (after a resize, or on the first drawing) is replaced
        // with a new one.
        if (buffer.size() != size || buffer.format() != QImage::Format_RGB32)
            buffer = QImage(size, QImage::Format_RGB32);
        // Drawn as soon as mpv has the frame: the canvas shows it when it composes next.
        player->renderSoftware(buffer, false);
        // The renderer leaves the padding byte at zero; the picture is opaque.
        const int width = buffer.width(), height = buffer.height();
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(buffer.scanLine(y));
            for (int x = 0; x < width; ++x)
                line[x] |= 0xff000000u;
        }
        return buffer;
    }));
}

QImage BlendableVideoView::frame() const
{
    // Empty until the main player has shown its first frame, so the canvas draws nothing for a
    // layer still loading.
    if (m_displaySize.isEmpty() || m_mainFrame.isNull() || !m_player || !m_player->hasShownFirstFrame())
        return QImage();
    const bool loopShown = m_loopPlayer && m_loopOpacity > 0 && !m_loopFrame.isNull();
    // With no crossfade showing and a picture filling the box, the stored image is returned as is.
    if (!loopShown && m_mainFrame.size() == m_displaySize)
        return m_mainFrame;
    QImage out(m_displaySize, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    const auto place = [&](const QImage& image) {
        // Centres a picture smaller than the box: a 1000×562 frame in a 1000×600 box goes at (0,
        // 19).
        return QPoint((m_displaySize.width() - image.width()) / 2, (m_displaySize.height() - image.height()) / 2);
    };
    p.drawImage(place(m_mainFrame), m_mainFrame);
    if (m_loopPlayer && m_loopOpacity > 0 && !m_loopFrame.isNull()) {
        // Painted over the main picture at the crossfade opacity, so at 0.5 both videos show
        // equally.
        p.setOpacity(m_loopOpacity);
        p.drawImage(place(m_loopFrame), m_loopFrame);
    }
    return out;
}
