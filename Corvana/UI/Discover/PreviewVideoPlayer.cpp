#include "UI/Discover/PreviewVideoPlayer.h"

PreviewVideoPlayer::PreviewVideoPlayer(const QUrl& url, QWidget* parent) : MpvVideoWidget(parent), m_url(url)
{
    setObjectName(QStringLiteral("PreviewVideoPlayer"));
    MpvPlayer* p = player();
    p->setMuted(true);
    p->setLooping(true);
    p->setAspectFill(false);
    const QString scheme = url.scheme().toLower();
    if (url.isLocalFile())
        p->load(url.toLocalFile());
    else if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        p->loadRemote(url, 3.0);
}

PreviewVideoPlayer::~PreviewVideoPlayer() { cleanup(); }

void PreviewVideoPlayer::cleanup()
{
    m_cleanedUp = true;
    if (MpvPlayer* p = player()) {
        p->setLooping(false);
        p->setPaused(true);
        p->stop();
    }
}
