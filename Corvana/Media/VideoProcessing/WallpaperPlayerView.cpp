/*
 * Wraps an MpvPlayer for one display and translates the engine's signed rate into the player's
 * separate pause, speed and direction. The constructor sets the player muted and aspect-fill,
 * loops or ping-pongs according to the mode, then loads the local file. The player's signals keep
 * the ready flag, the error text and the direction current.
 */
#include "WallpaperPlayerView.h"

#include "Media/VideoProcessing/PlayableVideo.h"
#include "Platform/Video/MpvPlayer.h"

#include <cmath>

WallpaperPlayerView::WallpaperPlayerView(const QUrl& file, Mode mode, QObject* parent)
    : QObject(parent), m_mode(mode), m_player(new MpvPlayer(this))
{
    m_player->setMuted(true);
    m_player->setAspectFill(true);
    m_player->setLooping(mode == Mode::ForwardLoop);
    m_player->setPingPong(mode == Mode::PingPong);
    // Status 1 means the first frame was shown; markReady emits readyToPlay only once.
    connect(m_player, &MpvPlayer::firstFrameShown, this, [this] {
        Q_EMIT statusChanged(1, {});
        markReady();
    });
    // Status 2 carries the error text; it does not mark the view ready.
    connect(m_player, &MpvPlayer::errorOccurred, this, [this](const QString& message) {
        m_error = message;
        Q_EMIT statusChanged(2, message);
    });
    // Ping-pong turns report their direction here, so the sign of rate() follows them.
    connect(m_player, &MpvPlayer::directionChanged, this,
            [this](MpvPlayer::Direction d) { m_backward = d == MpvPlayer::Direction::Backward; });
    m_player->setDecoderThreads(PlayableVideo::decoderThreads(file.toLocalFile()));
    m_player->load(file.toLocalFile());
}

WallpaperPlayerView::~WallpaperPlayerView() = default;

void WallpaperPlayerView::markReady()
{
    if (m_ready)
        return;
    m_ready = true;
    Q_EMIT readyToPlay();
}

void WallpaperPlayerView::play()
{
    m_paused = false;
    m_player->setPaused(false);
}

void WallpaperPlayerView::pause()
{
    m_paused = true;
    m_player->setPaused(true);
}

void WallpaperPlayerView::setRate(double rate)
{
    // Zero keeps the old speed and direction; after setRate(-2) then setRate(0), rate() is 0, and
    // a later play() resumes at -2.
    if (rate == 0) {
        pause();
        return;
    }
    m_speed = std::fabs(rate);
    m_backward = rate < 0;
    m_player->setSpeed(m_speed);
    m_player->setDirection(m_backward ? MpvPlayer::Direction::Backward : MpvPlayer::Direction::Forward);
    play();
}

double WallpaperPlayerView::rate() const
{
    if (m_paused)
        return 0;
    return m_backward ? -m_speed : m_speed;
}

double WallpaperPlayerView::currentTime() const { return m_player->position(); }

void WallpaperPlayerView::seek(double seconds) { m_player->seek(seconds); }

double WallpaperPlayerView::frameRate() const
{
    const double fps = m_player->frameRate();
    // A non-positive rate from the player means it is not known yet.
    return fps > 0 ? fps : 30.0;
}
