/*
 * Loads the picture once for each address: when the widget is first shown, or when the address
 * changes while it is shown. Each step is logged through AppLog.market. m_state moves from idle to
 * loading on the first show, then to success or failed. m_generation tags each request, so a reply
 * for an address that has since been replaced is dropped. The optional placeholder is built by the
 * given factory with this widget as its parent, and it stays visible while there is no picture.
 */
#include "LoggedAsyncImage.h"

#include "UI/Discover/MarketplaceImages.h"
#include "Utilities/AppLog.h"

#include <QPainter>

LoggedAsyncImage::LoggedAsyncImage(const std::optional<QUrl>& url, const QString& logPrefix,
                                   std::function<QWidget*(QWidget*)> placeholder, QWidget* parent)
    : QWidget(parent), m_url(url), m_logPrefix(logPrefix)
{
    if (placeholder)
        m_placeholder = placeholder(this);
}

void LoggedAsyncImage::setUrl(const std::optional<QUrl>& url)
{
    if (url == m_url)
        return;
    m_url = url;
    m_image = QImage();
    m_requested = false;
    // The new generation makes any reply still coming for the old address be ignored. Clearing
    // m_requested lets the next startLoad send a request.
    ++m_generation;
    setPhaseWidgets();
    // While hidden, the load waits for the next showEvent.
    if (isVisible())
        startLoad();
}

void LoggedAsyncImage::showEvent(QShowEvent*)
{
    // Coming on screen: the start is logged once; a failure each time its placeholder shows again.
    if (m_state == ImageLoadState::idle) {
        m_state = ImageLoadState::loading;
        AppLog::market.info("%s: Loading started url=%s", m_logPrefix,
                            m_url ? m_url->toString(QUrl::FullyEncoded) : QStringLiteral("nil"));
    } else if (m_state == ImageLoadState::failed && m_failure) {
        AppLog::market.error("%s: Loading failed url=%s error=%s", m_logPrefix,
                             m_url ? m_url->toString(QUrl::FullyEncoded) : QStringLiteral("nil"), m_failure->description);
    }
    // startLoad returns at once when a request has already been made, so showing the widget again
    // does not reload the picture.
    startLoad();
}

void LoggedAsyncImage::startLoad()
{
    if (m_requested)
        return;
    m_requested = true;
    const int generation = m_generation;
    const std::optional<QUrl> url = m_url;
    auto fail = [this](const QString& why) {
        m_failure = Error{QStringLiteral("LoggedAsyncImage"), -1, why};
        m_state = ImageLoadState::failed;
        AppLog::market.error("%s: Loading failed url=%s error=%s", m_logPrefix,
                             m_url ? m_url->toString(QUrl::FullyEncoded) : QStringLiteral("nil"), why);
        setPhaseWidgets();
    };
    // No address fails at once, without a request, and is logged as "nil".
    if (!url) {
        fail(QStringLiteral("no address"));
        return;
    }
    MarketplaceImages::loadImage(*url, size() * devicePixelRatioF() * 2, this, [this, generation, url, fail](QImage image) {
        if (generation != m_generation)
            return;
        if (image.isNull()) {
            fail(QStringLiteral("the picture could not be loaded"));
            return;
        }
        m_image = image;
        // Success is logged only on the move from loading. A picture that arrives after setUrl,
        // while the state is already success, is stored without a log line.
        if (m_state == ImageLoadState::loading) {
            m_state = ImageLoadState::success;
            AppLog::market.info("%s: Loading succeeded url=%s", m_logPrefix, url->toString(QUrl::FullyEncoded));
        }
        setPhaseWidgets();
        update();
    });
}

void LoggedAsyncImage::setPhaseWidgets()
{
    if (m_placeholder)
        m_placeholder->setVisible(m_image.isNull());
}

void LoggedAsyncImage::resizeEvent(QResizeEvent*)
{
    if (m_placeholder)
        m_placeholder->setGeometry(rect());
}

void LoggedAsyncImage::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Example: a 400 x 200 picture in a 100 x 100 view scales to 200 x 100 and is drawn from x =
    // -50, so its sides are cropped.
    const QSizeF fill = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
    p.drawImage(QRectF(QPointF((width() - fill.width()) / 2, (height() - fill.height()) / 2), fill), m_image);
}
