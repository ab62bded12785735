#include "WallpaperPlayerView.h"

#include <QResizeEvent>
#include <cmath>

#if __has_include("Platform/Video/MpvVideoWidget.h")
#include "Platform/Video/MpvVideoWidget.h"
#define CORVANA_HAS_MPV_WIDGET 1
#endif

WallpaperPlayerView::WallpaperPlayerView(const QUrl& file, Mode mode, QWidget* parent) : QWidget(parent), m_mode(mode)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    setAutoFillBackground(true);
#ifdef CORVANA_HAS_MPV_WIDGET
    m_video = new MpvVideoWidget(this);
    m_video->setAttribute(Qt::WA_TransparentForMouseEvents);
    MpvPlayer* player = m_video->player();
    player->setMuted(true);
    player->setAspectFill(true);
    player->setLooping(mode == Mode::ForwardLoop);
    player->setPingPong(mode == Mode::PingPong);
    connect(player, &MpvPlayer::firstFrameShown, this, [this] {
        Q_EMIT statusChanged(1, {});
        markReady();
    });
    connect(player, &MpvPlayer::errorOccurred, this, [this](const QString& message) {
        m_error = message;
        Q_EMIT statusChanged(2, message);
    });
    connect(player, &MpvPlayer::directionChanged, this,
            [this](MpvPlayer::Direction d) { m_backward = d == MpvPlayer::Direction::Backward; });
    player->load(file.toLocalFile());
#else
    Q_UNUSED(file);
    m_ready = true;
#endif
}

WallpaperPlayerView::~WallpaperPlayerView() = default;

void WallpaperPlayerView::markReady()
{
    if (m_ready)
        return;
    m_ready = true;
    Q_EMIT readyToPlay();
}

void WallpaperPlayerView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
#ifdef CORVANA_HAS_MPV_WIDGET
    m_video->setGeometry(0, 0, event->size().width(), event->size().height());
#endif
}

void WallpaperPlayerView::play()
{
    m_paused = false;
#ifdef CORVANA_HAS_MPV_WIDGET
    m_video->player()->setPaused(false);
#endif
}

void WallpaperPlayerView::pause()
{
    m_paused = true;
#ifdef CORVANA_HAS_MPV_WIDGET
    m_video->player()->setPaused(true);
#endif
}

void WallpaperPlayerView::setRate(double rate)
{
    if (rate == 0) {
        pause();
        return;
    }
    m_speed = std::fabs(rate);
    m_backward = rate < 0;
#ifdef CORVANA_HAS_MPV_WIDGET
    m_video->player()->setSpeed(m_speed);
    m_video->player()->setDirection(m_backward ? MpvPlayer::Direction::Backward : MpvPlayer::Direction::Forward);
#endif
    play();
}

double WallpaperPlayerView::rate() const
{
    if (m_paused)
        return 0;
    return m_backward ? -m_speed : m_speed;
}

double WallpaperPlayerView::currentTime() const
{
#ifdef CORVANA_HAS_MPV_WIDGET
    return m_video->player()->position();
#else
    return 0;
#endif
}

void WallpaperPlayerView::seek(double seconds)
{
#ifdef CORVANA_HAS_MPV_WIDGET
    m_video->player()->seek(seconds);
#else
    Q_UNUSED(seconds);
#endif
}
