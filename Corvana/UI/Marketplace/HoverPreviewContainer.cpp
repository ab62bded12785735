/*
 * Layers a card's preview from bottom to top: the poster, then a native player, then a web-page
 * video, then the overlay page; restack restores that order after each change. Hovering, from
 * enter and leave or from setHovering, starts playback at once and stops it after hoverEndDelayMs.
 * A native player starts one pixel large and is enlarged when its first frame shows. On an error,
 * or after fallbackMs, it gives way to a web video. A list shared by the whole file holds the
 * containers with a player, newest first, and releases the oldest beyond maxLivePlayers.
 */
#include "HoverPreviewContainer.h"
#include "Services/MarketplaceService.h"

#include "UI/Discover/MarketplaceImages.h"
#include "MarketplacePreviewPages.h"
#include "PosterView.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Video/MpvVideoWidget.h"
#include "Platform/Web/GuardedWebView.h"

#include <QEnterEvent>
#include <algorithm>

namespace {
// The containers that hold a player, the most recently hovered first.
QList<QPointer<HoverPreviewContainer>>& players()
{
    // The function-local static is created on first use; its QPointer entries become null when a
    // container is destroyed.
    static QList<QPointer<HoverPreviewContainer>> list;
    return list;
}

void prune()
{
    // Drops destroyed containers and those whose player is gone, so the list counts live players
    // only.
    players().removeIf([](const QPointer<HoverPreviewContainer>& c) { return c.isNull() || !c->playerView(); });
}

}

HoverPreviewContainer::HoverPreviewContainer(QWidget* parent) : QWidget(parent), m_imageView(new PosterView(this))
{
    setAttribute(Qt::WA_Hover);
    m_imageView->setGeometry(rect());
    m_fallback.setSingleShot(true);
    m_hoverEnd.setSingleShot(true);
    m_hoverEnd.setInterval(hoverEndDelayMs);
    m_posterDelay.setSingleShot(true);
    m_posterDelay.setInterval(posterDelayMs);
    // A leave that is not undone within hoverEndDelayMs ends playback. setHovering stops this
    // timer first, so a quick return never reaches here.
    connect(&m_hoverEnd, &QTimer::timeout, this, [this] {
        if (!m_isCurrentlyHovering)
            return;
        m_isCurrentlyHovering = false;
        stopHoverPlayback();
    });
    // Going to the background drops every web view and the player, whatever the live state.
    NotificationCenter::defaultCenter().addObserver(QStringLiteral("appWillEnterBackground"), this,
                                                    [this](const Notification&) { releaseViews(); });
}

HoverPreviewContainer::~HoverPreviewContainer()
{
    // Stops the player and removes this container from the shared list before the widget goes.
    releasePlayer();
}

int HoverPreviewContainer::livePlayerCount()
{
    prune();
    return int(players().size());
}

const QImage& HoverPreviewContainer::posterImage() const { return m_imageView->image(); }
bool HoverPreviewContainer::isPosterVisible() const { return m_imageView->isVisible(); }

void HoverPreviewContainer::updateContent(const QUrl& posterURL, const std::optional<QUrl>& videoURL,
                                          const QString& overlayHTML)
{
    // An empty poster address is stored as none. Example: a fresh container given an empty poster,
    // no video and an empty overlay matches its initial state and returns here without doing
    // anything.
    const std::optional<QUrl> poster = posterURL.isEmpty() ? std::nullopt : std::optional<QUrl>(posterURL);
    if (poster == m_currentPosterURL && videoURL == m_currentVideoURL && overlayHTML == m_currentOverlayHTML)
        return;
    const std::optional<QUrl> previousVideo = m_currentVideoURL;
    m_currentPosterURL = poster;
    m_currentVideoURL = videoURL;
    m_currentOverlayHTML = overlayHTML;
    loadImage(posterURL);
    showOverlay();
    // Only a new video address throws away the player and the web video; a change of poster or
    // overlay keeps them.
    if (videoURL != previousVideo) {
        stopHoverPlayback();
        releasePlayer();
        // Deleting through the QPointer leaves it null, so the next hover builds a fresh page for
        // the new address.
        delete m_videoWebView;
    }
}

void HoverPreviewContainer::loadImage(const QUrl& url)
{
    // A short pause lets cards that are scrolled past quickly skip their download.
    m_posterDelay.disconnect(this);
    // Each call replaces the previous connection and restarts the timer, so during fast scrolling
    // only the latest address is loaded, posterDelayMs after the last call.
    connect(&m_posterDelay, &QTimer::timeout, this, [this, url] {
        // Asks for twice the device-pixel size. Example: a 300 x 170 card at ratio 2 asks for 1200
        // x 680.
        MarketplaceImages::loadImage(url, size() * devicePixelRatioF() * 2, this, [this, url](QImage image) {
            // A reply for an address that is no longer current is dropped, so a late reply cannot
            // replace a newer poster.
            if (m_currentPosterURL != url || image.isNull())
                return;
            m_imageView->setImage(image);
            // The poster's own size becomes the overlay stage, unless either side is 1 px or less.
            if (image.width() > 1 && image.height() > 1)
                updateStageSize(image.width(), image.height());
        });
    });
    m_posterDelay.start();
}

void HoverPreviewContainer::showOverlay()
{
    // With no overlay, or while not live, the page is only hidden and is kept for later.
    if (m_currentOverlayHTML.trimmed().isEmpty() || !m_live) {
        if (m_webView)
            m_webView->hide();
        return;
    }
    if (!m_webView)
        m_webView = MarketplacePreviewPages::makePreviewView(this);
    m_webView->show();
    // The page is reloaded with the current stage size each time. That is 1920 x 1080 until a
    // poster or a video reports its own size.
    m_webView->loadDocument(MarketplacePreviewPages::overlayStagePage(m_currentOverlayHTML, m_stageWidth, m_stageHeight));
    restack();
}

void HoverPreviewContainer::updateStageSize(double width, double height)
{
    m_stageWidth = width;
    m_stageHeight = height;
    // A page that already exists is resized by script instead of being reloaded.
    if (m_webView)
        m_webView->runJavaScript(MarketplacePreviewPages::stageResizeScript(width, height));
}

void HoverPreviewContainer::setHovering(bool hovering)
{
    // Any call cancels a pending end, so leaving and entering again within hoverEndDelayMs keeps
    // the video playing without a restart.
    m_hoverEnd.stop();
    if (hovering) {
        // Repeated hover signals start playback only once.
        if (!m_isCurrentlyHovering) {
            m_isCurrentlyHovering = true;
            startHoverPlayback();
        }
        return;
    }
    m_hoverEnd.start();
}

void HoverPreviewContainer::enterEvent(QEnterEvent*) { setHovering(true); }
void HoverPreviewContainer::leaveEvent(QEvent*) { setHovering(false); }

void HoverPreviewContainer::startHoverPlayback()
{
    // While a player is still loading, later hovers wait for its first frame or its fallback
    // instead of building a second player.
    if (!m_currentVideoURL || m_isPreparingPlayer || !m_live)
        return;
    // A player kept from an earlier hover resumes if it is ready; if it is still loading it is
    // only marked as most recent, and no new load starts.
    if (m_playerView) {
        // Recently hovered: last to give its player up.
        prune();
        players().removeAll(QPointer<HoverPreviewContainer>(this));
        players().prepend(this);
        if (m_playerReady) {
            m_playerView->player()->setPaused(false);
            m_showingPlayer = true;
            restack();
        }
        return;
    }
    // After a fallback, the existing web video page is reused and only told to play.
    if (m_videoWebView) {
        m_videoWebView->show();
        m_videoWebView->runJavaScript(QStringLiteral("(function(){var v=document.querySelector('video');if(v)v.play();})()"));
        m_imageView->hide();
        restack();
        return;
    }
    // Set before the player exists, so a hover that arrives during setup cannot start another
    // player.
    m_isPreparingPlayer = true;
    m_playerReady = false;
    m_showingPlayer = false;
    const QUrl url = *m_currentVideoURL;
    auto* view = new MpvVideoWidget(this);
    // Presses and hovers pass through the video to this container.
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_playerView = view;
    MpvPlayer* player = view->player();
    player->setAspectFill(false);
    player->setLooping(true);
    player->setMuted(true);
    // Each callback checks that its view is still the current one, so signals from a released
    // player are ignored.
    connect(player, &MpvPlayer::firstFrameShown, this, [this, view] {
        if (m_playerView == view)
            onPlayerReady();
    });
    connect(player, &MpvPlayer::errorOccurred, this, [this, view, url] {
        if (m_playerView != view)
            return;
        m_isPreparingPlayer = false;
        useWebVideo(url);
    });
    // One pixel under the poster until its first frame: shown, so it gets its drawing context and
    // starts loading, while the poster stays whole.
    view->setGeometry(0, 0, 1, 1);
    view->show();
    m_imageView->raise();
    if (m_webView)
        m_webView->raise();
    player->loadRemote(url, 3.0, &MarketplaceService::mayReachLocalNetwork);

    // Registers newest first and then trims from the end. Example: with four players live, a fifth
    // hover releases the least recently hovered card's player.
    prune();
    players().prepend(this);
    while (players().size() > maxLivePlayers) {
        QPointer<HoverPreviewContainer> oldest = players().takeLast();
        // The trim never releases this container's own player; destroyed entries are just dropped.
        if (oldest && oldest != this)
            oldest->releasePlayer();
    }

    // The fallback acts only if the pointer is still over the card and no first frame has come;
    // stopHoverPlayback stops this timer.
    m_fallback.disconnect(this);
    connect(&m_fallback, &QTimer::timeout, this, [this, url] {
        if (m_isCurrentlyHovering && m_isPreparingPlayer) {
            m_isPreparingPlayer = false;
            useWebVideo(url);
        }
    });
    m_fallback.start(fallbackMs);
}

void HoverPreviewContainer::onPlayerReady()
{
    m_isPreparingPlayer = false;
    m_playerReady = true;
    // Stopping the fallback keeps a late timeout from replacing a working player with a web video.
    m_fallback.stop();
    const QSize video = m_playerView->player()->videoSize();
    // A zero side means the video size is not known, and the stage keeps its previous size.
    if (video.width() != 0 && video.height() != 0)
        updateStageSize(std::abs(video.width()), std::abs(video.height()));
    if (!m_isCurrentlyHovering) {
        // The pointer left while it loaded: keep it ready for the next hover.
        m_playerView->player()->setPaused(true);
        return;
    }
    m_playerView->player()->setPaused(false);
    m_showingPlayer = true;
    restack();
}

void HoverPreviewContainer::useWebVideo(const QUrl& url)
{
    m_isPreparingPlayer = false;
    m_fallback.stop();
    // The native player goes first, so a web video and a player never run together.
    releasePlayer();
    // The page gets the address only where the player's own rule would have let it go: a player
    // refused for where the address leads is not followed by the engine fetching it instead.
    MarketplacePreviewPages::checkMediaAddress(url, this, [this, url](bool allowed) {
        // The answer arrives later. If by then the video has changed, the card has gone off live,
        // or a new player has started, the answer is dropped. A refused address leaves the poster
        // in place.
        if (m_currentVideoURL != url || !m_live || m_playerView)
            return;
        if (allowed)
            showWebVideo(url);
    });
}

void HoverPreviewContainer::showWebVideo(const QUrl& url)
{
    if (!m_videoWebView)
        m_videoWebView = MarketplacePreviewPages::makePreviewView(this);
    // Media is allowed for this address before the page that plays it is loaded.
    MarketplacePreviewPages::allowMedia(m_videoWebView, url);
    m_imageView->hide();
    m_videoWebView->loadDocument(MarketplacePreviewPages::webVideoPage(url));
    m_videoWebView->show();
    restack();
}

void HoverPreviewContainer::stopHoverPlayback()
{
    m_fallback.stop();
    m_isPreparingPlayer = false;
    if (m_videoWebView) {
        m_videoWebView->hide();
        // The page is paused as well as hidden, so it does not keep playing out of sight.
        m_videoWebView->runJavaScript(QStringLiteral("(function(){var v=document.querySelector('video');if(v)v.pause();})()"));
    }
    if (m_playerView) {
        m_playerView->player()->setPaused(true);
        if (!m_playerReady) // still loading: nothing more is fetched for it
            releasePlayer();
    }
    m_showingPlayer = false;
    m_imageView->show();
    restack();
}

void HoverPreviewContainer::releasePlayer()
{
    // The flags are reset first, so they are cleared even when there is no player.
    m_showingPlayer = false;
    m_playerReady = false;
    if (!m_playerView)
        return;
    MpvVideoWidget* view = m_playerView;
    // Cleared before the stop, so callbacks that compare m_playerView with their own view ignore
    // anything the stop emits.
    m_playerView = nullptr;
    view->player()->stop();
    view->hide();
    // deleteLater defers the deletion to the event loop, so the widget outlives any call still on
    // the stack.
    view->deleteLater();
    players().removeAll(QPointer<HoverPreviewContainer>(this));
    m_imageView->show();
}

void HoverPreviewContainer::releaseViews()
{
    stopHoverPlayback();
    // Both web views are stopped, hidden and deleted later. Each QPointer is set to null at once,
    // so nothing uses them in the meantime.
    for (QPointer<GuardedWebView>* view : {&m_webView, &m_videoWebView}) {
        if (*view) {
            (*view)->stop();
            (*view)->hide();
            (*view)->deleteLater();
            *view = nullptr;
        }
    }
    releasePlayer();
    m_imageView->show();
}

void HoverPreviewContainer::setLive(bool live)
{
    // Calling again with the same value does nothing.
    if (live == m_live)
        return;
    m_live = live;
    if (!live) {
        m_hoverEnd.stop();
        // Cleared directly rather than through setHovering, so no delayed end runs after the views
        // are gone.
        m_isCurrentlyHovering = false;
        releaseViews();
    } else {
        // Only the overlay comes back; the video is built again on the next hover.
        showOverlay();
    }
}

void HoverPreviewContainer::restack()
{
    m_imageView->raise();
    if (m_playerView) {
        if (m_showingPlayer) {
            // The player gets the full size only once it is shown; before its first frame it stays
            // 1 x 1 under the poster.
            m_playerView->setGeometry(rect());
            m_playerView->show();
            m_playerView->raise();
        } else if (m_playerReady) {
            // A ready but paused player is hidden. One still loading is left at 1 x 1, so it keeps
            // loading.
            m_playerView->hide();
        }
    }
    if (m_videoWebView)
        m_videoWebView->raise();
    if (m_webView)
        m_webView->raise();
}

void HoverPreviewContainer::resizeEvent(QResizeEvent*)
{
    m_imageView->setGeometry(rect());
    for (QWidget* w : {static_cast<QWidget*>(m_webView.data()), static_cast<QWidget*>(m_videoWebView.data())})
        if (w)
            w->setGeometry(rect());
    // A player still loading keeps its 1 x 1 size when the container is resized.
    if (m_playerView && m_showingPlayer)
        m_playerView->setGeometry(rect());
}
