/*
 * Plays one remote video with 2 s read-ahead and retries after an error with a doubling delay:
 * 1000 << 0, 1, 2 gives 1, 2 and 4 s. A fourth error finds m_restarts at 3 and stops. An error
 * while a retry is pending is ignored, and the count is never reset.
 */
#include "MarketplaceVideoPreview.h"

#include <cstdio>

MarketplaceVideoPreview::MarketplaceVideoPreview(const QUrl& url, QWidget* parent) : MpvVideoWidget(parent), m_url(url)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_restart.setSingleShot(true);
    connect(&m_restart, &QTimer::timeout, this, [this] { player()->loadRemote(m_url, 2.0); });
    MpvPlayer* p = player();
    p->setAspectFill(false);
    p->setLooping(true);
    p->setMuted(true);
    connect(p, &MpvPlayer::errorOccurred, this, [this](const QString& message) {
        std::printf("Video playback failed: %s\n", message.isEmpty() ? "unknown error" : message.toUtf8().constData());
        std::fflush(stdout);
        if (m_restarts >= maxRestarts || m_restart.isActive())
            return;
        m_restart.start(1000 << m_restarts);
        ++m_restarts;
    });
    p->loadRemote(url, 2.0);
}
