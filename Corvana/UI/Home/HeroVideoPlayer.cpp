/*
 * Plays the hero's video with an mpv-backed widget. Each start sets the player muted, looping,
 * aspect-filling and unpaused, then loads the current URL according to its scheme. setUrl restarts
 * only for a different URL, and cleanup stops looping and playback.
 */
#include "UI/Home/HeroVideoPlayer.h"
#include "Services/MarketplaceService.h"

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
    // The same URL returns early, so playback is not interrupted.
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
    // A local file, or an http(s) address streamed in the player's remote mode; any other
    // address plays nothing.
    const QString scheme = m_currentURL.scheme().toLower();
    // Unsupported schemes load an empty path, so nothing plays.
    if (m_currentURL.isLocalFile())
        p->load(m_currentURL.toLocalFile());
    else if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        p->loadRemote(m_currentURL, 3.0, &MarketplaceService::mayReachLocalNetwork);
    else
        p->load(QString());
    // The count also rises for starts that load nothing.
    ++m_startCount;
}

void HeroVideoPlayer::cleanup()
{
    if (MpvPlayer* p = player()) {
        p->setLooping(false);
        p->stop();
    }
}
