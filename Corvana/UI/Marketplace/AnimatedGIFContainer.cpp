/*
 * Shows a marketplace preview as a poster that is swapped for an animated GIF page once that page
 * has loaded, with an optional HTML overlay page on top. loadGIF records the GIF, poster and
 * overlay and shows the poster. Only while live does it check the GIF's address, load the page and
 * start a delay timer whose timeout swaps the poster for the page. Async callbacks check the
 * current URL, and some also check the attempt number, so answers from replaced loads are dropped.
 * A failure shows the poster again and retries once; leaving live, or the app entering the
 * background, tears down both web views.
 */
#include "AnimatedGIFContainer.h"

#include "UI/Discover/MarketplaceImages.h"
#include "MarketplacePreviewPages.h"
#include "PosterView.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Web/GuardedWebView.h"
#include "UI/Components/Theme.h"
#include "Utilities/AppLog.h"

#include <QFileInfo>
#include <QLabel>
#include <QPainter>

namespace {
// The returned name appears only in log lines. An absent URL logs as "nil".
QString lastComponent(const std::optional<QUrl>& url)
{
    return url ? QFileInfo(url->path()).fileName() : QStringLiteral("nil");
}


// "GIF" in 9 pt bold white on an accent capsule.
class GIFBadge : public QLabel {
public:
    explicit GIFBadge(QWidget* parent) : QLabel(QStringLiteral("GIF"), parent)
    {
        setFont(AppTheme::font(9, QFont::Bold));
        setAlignment(Qt::AlignCenter);
        // The badge ignores the mouse, so clicks reach the preview under it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        const QFontMetrics fm(font());
        // The text width plus 10 and the text height plus 4 set the capsule. paintEvent rounds it
        // with a radius of half that height.
        setFixedSize(fm.horizontalAdvance(text()) + 10, fm.height() + 4);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor fill = AppTheme::accent();
        fill.setAlphaF(0.85);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.setPen(Qt::white);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};
}

AnimatedGIFContainer::AnimatedGIFContainer(QWidget* parent) : QWidget(parent), m_imageView(new PosterView(this))
{
    m_imageView->setGeometry(rect());
    m_showGIFTimer.setSingleShot(true);
    // One single-shot timer serves every load. pageFinished replaces its timeout connection each
    // time.
    m_showGIFTimer.setInterval(showDelayMs);
    NotificationCenter::defaultCenter().addObserver(QStringLiteral("appWillEnterBackground"), this,
                                                    [this](const Notification&) { cleanupWebViews(); });
}

AnimatedGIFContainer::~AnimatedGIFContainer() { m_showGIFTimer.stop(); }

bool AnimatedGIFContainer::isPosterVisible() const { return m_imageView->isVisible(); }

void AnimatedGIFContainer::loadGIF(const QUrl& url, const QUrl& posterURL, const QString& overlayHTML)
{
    // Empty URLs are stored as nullopt, so they compare equal to the stored state.
    const std::optional<QUrl> gif = url.isEmpty() ? std::nullopt : std::optional<QUrl>(url);
    const std::optional<QUrl> poster = posterURL.isEmpty() ? std::nullopt : std::optional<QUrl>(posterURL);
    // Matching content returns here only once the GIF has loaded. The same content while still
    // loading starts over with a fresh attempt count.
    if (gif == m_currentGIFURL && poster == m_currentPosterURL && overlayHTML == m_currentOverlayHTML && m_isGIFLoaded)
        return;
    m_showGIFTimer.stop();
    m_currentGIFURL = gif;
    m_currentPosterURL = poster;
    m_currentOverlayHTML = overlayHTML;
    m_isGIFLoaded = false;
    // The attempt count is reset, so new content gets its own single retry.
    m_loadAttemptCount = 0;
    setupPosterImage(posterURL);
    // When not live, only the poster loads; setLive(true) later rebuilds the pages from the stored
    // URLs.
    if (!m_live)
        return;
    loadAnimatedGIF(url);
    // An overlay that is only whitespace counts as none and hides an overlay already shown.
    if (!overlayHTML.trimmed().isEmpty())
        setupOverlay(overlayHTML);
    else if (m_overlayWebView)
        m_overlayWebView->hide();
}

void AnimatedGIFContainer::setupPosterImage(const QUrl& posterURL)
{
    m_imageView->show();
    // The poster is asked for at twice its device pixels: a 200 × 100 widget at ratio 2.0 requests
    // 800 × 400. A poster that arrives after a newer one was set is dropped.
    MarketplaceImages::loadImage(posterURL, size() * devicePixelRatioF() * 2, this, [this, posterURL](QImage image) {
        if (!image.isNull() && m_currentPosterURL == posterURL)
            m_imageView->setImage(image);
    });
}

void AnimatedGIFContainer::loadAnimatedGIF(const QUrl& url)
{
    ++m_loadAttemptCount;
    m_attemptFailed = false;
    // Where the address leads is looked up first: the page gets it only when it may be fetched.
    const qint64 attempt = m_loadAttemptCount;
    MarketplacePreviewPages::checkMediaAddress(url, this, [this, url, attempt](bool allowed) {
        if (m_currentGIFURL != url || m_loadAttemptCount != attempt || !m_live)
            return;
        if (!allowed) {
            // Refused for good: the poster stays, and nothing else fetches the GIF.
            m_attemptFailed = true;
            AppLog::market.error("GIF refused url=%s: its host is on this machine or its network", lastComponent(m_currentGIFURL));
            return;
        }
        showAnimatedGIF(url);
    });
}

void AnimatedGIFContainer::showAnimatedGIF(const QUrl& url)
{
    if (!m_webView) {
        // The view and its signals are set up once. A page title equal to gifErrorMarker reports a
        // failure inside the page.
        m_webView = MarketplacePreviewPages::makePreviewView(this);
        connect(m_webView, &GuardedWebView::loadFinished, this, &AnimatedGIFContainer::pageFinished);
        connect(m_webView, &GuardedWebView::titleChanged, this, [this](const QString& title) {
            if (title == MarketplacePreviewPages::gifErrorMarker)
                handleGIFLoadError(QStringLiteral("the image could not be loaded"));
        });
    }
    // The page stays hidden until the delay after it finishes, so the poster shows meanwhile.
    m_webView->hide();
    MarketplacePreviewPages::allowMedia(m_webView, url);
    // No base address: the page reaches nothing but the GIF itself.
    m_webView->loadDocument(MarketplacePreviewPages::gifPage(url));
    restack();
}

void AnimatedGIFContainer::setupOverlay(const QString& html)
{
    if (!m_overlayWebView)
        m_overlayWebView = MarketplacePreviewPages::makePreviewView(this);
    m_overlayWebView->show();
    // The overlay is staged at 1920 × 1080.
    m_overlayWebView->loadDocument(MarketplacePreviewPages::overlayStagePage(html, 1920, 1080));
    restack();
}

// Only the GIF view is connected here. A failed page load counts as an error, and a success arms
// the swap.
void AnimatedGIFContainer::pageFinished(bool ok)
{
    if (!ok) {
        handleGIFLoadError(QStringLiteral("the page could not be loaded"));
        return;
    }
    if (!m_currentGIFURL || m_attemptFailed)
        return;
    const QUrl url = *m_currentGIFURL;
    // Earlier timeout connections are removed, so each start of the timer runs only the swap for
    // the latest URL.
    m_showGIFTimer.disconnect(this);
    connect(&m_showGIFTimer, &QTimer::timeout, this, [this, url] {
        if (m_currentGIFURL != url || m_attemptFailed || !m_webView)
            return;
        m_webView->show();
        m_imageView->hide();
        m_isGIFLoaded = true;
        restack();
        AppLog::market.info("GIF loaded successfully url=%s", QFileInfo(url.path()).fileName());
    });
    m_showGIFTimer.start();
}

void AnimatedGIFContainer::handleGIFLoadError(const QString& description)
{
    // loadFinished and the error title can both report one failure; only the first is handled.
    if (m_attemptFailed)
        return; // one failure per attempt
    m_attemptFailed = true;
    m_showGIFTimer.stop();
    AppLog::market.error("GIF load failed url=%s error=%s", lastComponent(m_currentGIFURL), description);
    if (m_webView)
        m_webView->hide();
    m_imageView->show();
    m_isGIFLoaded = false;
    // Only the first attempt retries: attempt 1 fails, attempt 2 runs after retryDelayMs, and a
    // second failure stops there. A refused address sets the failure flag before any page loads,
    // so it never reaches this retry.
    if (m_loadAttemptCount > 1 || !m_currentGIFURL)
        return;
    const QUrl url = *m_currentGIFURL;
    // The retry runs only if the same GIF is still current and the container is still live.
    QTimer::singleShot(retryDelayMs, this, [this, url] {
        if (m_currentGIFURL == url && m_live)
            loadAnimatedGIF(url);
    });
}

void AnimatedGIFContainer::cleanupWebViews()
{
    m_showGIFTimer.stop();
    // The views are deleted later and the pointers cleared, so the next showAnimatedGIF or
    // setupOverlay builds fresh ones.
    for (QPointer<GuardedWebView>* view : {&m_webView, &m_overlayWebView}) {
        if (*view) {
            (*view)->stop();
            (*view)->hide();
            (*view)->deleteLater();
            *view = nullptr;
        }
    }
    m_isGIFLoaded = false;
    m_imageView->show();
}

void AnimatedGIFContainer::setLive(bool live)
{
    if (live == m_live)
        return;
    m_live = live;
    if (!live) {
        cleanupWebViews();
    } else if (m_currentGIFURL || m_currentPosterURL) {
        const QUrl gif = m_currentGIFURL.value_or(QUrl()), poster = m_currentPosterURL.value_or(QUrl());
        // Clearing the current GIF makes loadGIF's unchanged check fail, so the pages are rebuilt.
        // Content with only a poster is reloaded too.
        m_currentGIFURL.reset(); // content "changed": rebuild the pages
        loadGIF(gif, poster, m_currentOverlayHTML);
    }
}

void AnimatedGIFContainer::restack()
{
    // The stacking order is poster at the bottom, then the GIF page, then the overlay.
    m_imageView->lower();
    if (m_webView)
        m_webView->raise();
    if (m_overlayWebView)
        m_overlayWebView->raise();
}

void AnimatedGIFContainer::resizeEvent(QResizeEvent*)
{
    m_imageView->setGeometry(rect());
    // Either web view may not exist yet, or may have been torn down.
    for (QWidget* w : {static_cast<QWidget*>(m_webView.data()), static_cast<QWidget*>(m_overlayWebView.data())})
        if (w)
            w->setGeometry(rect());
}

AnimatedGIFPreview::AnimatedGIFPreview(const QUrl& gifURL, const QUrl& posterURL, const QString& overlayHTML, QWidget* parent)
    : QWidget(parent), m_container(new AnimatedGIFContainer(this)), m_badge(new GIFBadge(this))
{
    m_container->loadGIF(gifURL, posterURL, overlayHTML);
    m_badge->raise();
}

void AnimatedGIFPreview::resizeEvent(QResizeEvent*)
{
    m_container->setGeometry(rect());
    // The badge sits 6 px in from the bottom-left corner and is raised above the container.
    m_badge->move(6, height() - 6 - m_badge->height());
    m_badge->raise();
}
