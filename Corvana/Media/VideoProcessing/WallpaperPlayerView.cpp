#include "WallpaperPlayerView.h"

#include <QResizeEvent>
#include <cmath>

#include "Platform/Video/MpvVideoWidget.h"

WallpaperPlayerView::WallpaperPlayerView(const QUrl& file, Mode mode, QWidget* parent) : QWidget(parent), m_mode(mode)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    setAutoFillBackground(true);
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
    m_video->setGeometry(0, 0, event->size().width(), event->size().height());
}

void WallpaperPlayerView::play()
{
    m_paused = false;
    m_video->player()->setPaused(false);
}

void WallpaperPlayerView::pause()
{
    m_paused = true;
    m_video->player()->setPaused(true);
}

void WallpaperPlayerView::setRate(double rate)
{
    if (rate == 0) {
        pause();
        return;
    }
    m_speed = std::fabs(rate);
    m_backward = rate < 0;
    m_video->player()->setSpeed(m_speed);
    m_video->player()->setDirection(m_backward ? MpvPlayer::Direction::Backward : MpvPlayer::Direction::Forward);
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
    return m_video->player()->position();
}

void WallpaperPlayerView::seek(double seconds)
{
    m_video->player()->seek(seconds);
}
