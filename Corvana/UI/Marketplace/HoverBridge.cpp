#include "HoverBridge.h"

#include "AnimatedGIFContainer.h"
#include "HoverPreviewContainer.h"
#include "UI/Discover/MarketplaceImages.h"

#include <QMouseEvent>

HoverBridge::HoverBridge(const QUrl& posterURL, const std::optional<QUrl>& videoURL, const std::optional<QUrl>& gifPreviewURL,
                         const QString& overlayHTML, QWidget* parent)
    : QWidget(parent), m_posterURL(posterURL), m_videoURL(videoURL)
{
    if (gifPreviewURL && !gifPreviewURL->isEmpty()) {
        m_gif = new AnimatedGIFPreview(*gifPreviewURL, posterURL, overlayHTML, this);
    } else {
        m_hover = new HoverPreviewContainer(this);
        m_hover->updateContent(posterURL, videoURL, overlayHTML);
        if (videoURL)
            setCursor(Qt::PointingHandCursor);
    }
}

void HoverBridge::setLive(bool live)
{
    if (m_hover)
        m_hover->setLive(live);
    if (m_gif)
        m_gif->container()->setLive(live);
    if (!live)
        m_isPlaying = false;
}

void HoverBridge::mousePressEvent(QMouseEvent* event)
{
    if (!m_hover || event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    event->accept();
    if (!m_videoURL)
        return;
    m_isPlaying = !m_isPlaying;
    m_hover->setHovering(m_isPlaying);
}

void HoverBridge::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    Q_EMIT previewRequested();
}

void HoverBridge::showEvent(QShowEvent*) { MarketplaceImages::fetch(m_posterURL, 8000, this, [](const QByteArray&) {}); }

void HoverBridge::resizeEvent(QResizeEvent*)
{
    if (m_hover)
        m_hover->setGeometry(rect());
    if (m_gif)
        m_gif->setGeometry(rect());
}
