/*
 * Plays one preview address through the inherited mpv player. The constructor makes playback
 * muted, looping and fitted, wires a single-shot timer to start(), and starts at once. Each
 * playback error schedules one restart, with the delay doubling each time, until the limit; the
 * error after that emits gaveUp instead.
 */
#include "UI/Discover/PreviewVideoPlayer.h"
#include "Services/MarketplaceService.h"

#include <cstdio>

PreviewVideoPlayer::PreviewVideoPlayer(const QUrl& url, QWidget* parent) : MpvVideoWidget(parent), m_url(url)
{
    setObjectName(QStringLiteral("PreviewVideoPlayer"));
    MpvPlayer* p = player();
    p->setMuted(true);
    p->setLooping(true);
    p->setAspectFill(false);
    m_restart.setSingleShot(true);
    connect(&m_restart, &QTimer::timeout, this, &PreviewVideoPlayer::start);
    connect(p, &MpvPlayer::errorOccurred, this, [this](const QString& message) {
        if (m_cleanedUp)
            return;
        std::printf("Video playback failed: %s\n", message.isEmpty() ? "unknown error" : message.toUtf8().constData());
        std::fflush(stdout);
        if (m_restart.isActive())
            return;
        if (m_restarts >= maxRestarts)
            return Q_EMIT gaveUp(message);
        // The delays are 1000, 2000 and 4000 ms for restarts 0, 1 and 2, and the counter rises
        // only when a restart is really scheduled.
        m_restart.start(1000 << m_restarts);
        ++m_restarts;
    });
    start();
}

PreviewVideoPlayer::~PreviewVideoPlayer() { cleanup(); }

void PreviewVideoPlayer::start()
{
    MpvPlayer* p = player();
    const QString scheme = m_url.scheme().toLower();
    // A scheme that is neither a local file nor http(s) loads nothing.
    if (m_url.isLocalFile())
        p->load(m_url.toLocalFile());
    else if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        p->loadRemote(m_url, readAheadSeconds, &MarketplaceService::mayReachLocalNetwork);
}

void PreviewVideoPlayer::cleanup()
{
    m_cleanedUp = true;
    m_restart.stop();
    if (MpvPlayer* p = player()) {
        p->setLooping(false);
        p->setPaused(true);
        p->stop();
    }
}
