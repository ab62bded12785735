/*
 * Builds one large preview at construction: a video player or a still-picture view for the media
 * and, when overlay markup is given, a web view raised above it. resizeEvent then keeps every
 * child that was made filling the whole widget.
 */
#include "MarketplaceCompositePreview.h"
#include "Services/MarketplaceService.h"

#include "MarketplaceBrowserModel.h"
#include "UI/Discover/MarketplaceImages.h"
#include "MarketplacePreviewPages.h"
#include "PosterView.h"
#include "Platform/Video/MpvVideoWidget.h"
#include "Platform/Web/GuardedWebView.h"

MarketplaceCompositePreview::MarketplaceCompositePreview(const QUrl& url, const QString& overlayHTML, QWidget* parent)
    : QWidget(parent)
{
    // Only one of m_player and m_image is ever created, so the other stays null and resizeEvent
    // skips it.
    if (MarketplaceBrowserModel::isVideoURL(url)) {
        m_player = new MpvVideoWidget(this);
        m_player->setAttribute(Qt::WA_TransparentForMouseEvents);
        MpvPlayer* player = m_player->player();
        player->setAspectFill(false);
        player->setLooping(true);
        player->setMuted(true);
        player->loadRemote(url, 3.0, &MarketplaceService::mayReachLocalNetwork);
    } else {
        m_image = new PosterView(this);
        // A null decoded image is ignored, so the poster simply stays empty if the load fails.
        MarketplaceImages::loadImage(url, QSize(1920, 1080), this, [this](QImage image) {
            if (!image.isNull())
                m_image->setImage(image);
        });
    }
    // Markup of only whitespace makes no overlay, leaving m_overlay null.
    if (!overlayHTML.trimmed().isEmpty()) {
        m_overlay = MarketplacePreviewPages::makePreviewView(this);
        m_overlay->loadDocument(MarketplacePreviewPages::overlayStagePage(overlayHTML, 1920, 1080));
        // Raising puts the overlay above the media widget created before it.
        m_overlay->raise();
    }
}

void MarketplaceCompositePreview::resizeEvent(QResizeEvent*)
{
    for (QWidget* w : {static_cast<QWidget*>(m_player), static_cast<QWidget*>(m_image), static_cast<QWidget*>(m_overlay)})
        if (w)
            w->setGeometry(rect());
}
