#include "UI/Home/HeroVideoPlayer.h"

HeroVideoPlayer::HeroVideoPlayer(const QUrl& url, QWidget* parent)
    : MpvVideoWidget(parent)
    , m_currentURL(url)
{
    setObjectName(QStringLiteral("HeroVideoPlayer"));
    start();
}

HeroVideoPlayer::~HeroVideoPlayer() { cleanup(); }

void HeroVideoPlayer::setUrl(const QUrl& url)
{
    if (url == m_currentURL)
        return;
    cleanup();
    m_currentURL = url;
    start();
}

void HeroVideoPlayer::start()
{
    MpvPlayer* p = player();
    p->setMuted(true);
    p->setLooping(true);
    p->setAspectFill(true);
    p->setPaused(false);
    // The player reads files only: a remote address is not played.
    p->load(m_currentURL.isLocalFile() ? m_currentURL.toLocalFile() : QString());
    ++m_startCount;
}

void HeroVideoPlayer::cleanup()
{
    if (MpvPlayer* p = player()) {
        p->setLooping(false);
        p->stop();
    }
}
