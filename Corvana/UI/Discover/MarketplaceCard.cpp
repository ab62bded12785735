/*
 * Builds one Discover card. The picture widget holds the rounded still image, a GIF container and
 * an overlay as its children; the title, up to two tag chips and the import button follow in a
 * vertical layout. A GIF container exists only when the item has a GIF address, the preview sheet
 * is not showing it and the card is near the view; otherwise the still is fetched through
 * MarketplaceImages. Press, move and release drive a 500 ms single-shot timer that tells a long
 * press from a tap on the picture, and MarketImportState calls updateButton after each import
 * change.
 */
#include "UI/Discover/MarketplaceCard.h"

#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/Discover/GIFPreviewContainer.h"
#include "UI/Discover/MarketplaceImages.h"
#include "UI/Components/HomeButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
QPainterPath roundedPath(const QRectF& r, double radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

void drawShadowedSymbol(QPainter& p, const QString& name, const QRectF& r)
{
    // The shadow is the same symbol grown by one pixel on each side in translucent black, painted
    // before the white symbol so it shows around its edge.
    SymbolIcon::paint(p, name, r.translated(0, 0).adjusted(-1, -1, 1, 1), AppTheme::black(0.33));
    SymbolIcon::paint(p, name, r, Qt::white);
}
}

// The still picture, aspect-filled, or a grey box until it has loaded.
class MarketplaceCard::Picture : public QWidget {
public:
    using QWidget::QWidget;
    QImage image;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Clipping to an 8-radius rounded rect gives the still its corners; the GIF container gets
        // the same shape through a mask in updatePicture.
        p.setClipPath(roundedPath(rect(), 8));
        if (image.isNull()) {
            p.fillRect(rect(), QColor(128, 128, 128, 51));
            return;
        }
        // Aspect fill with centring: a 1920×1080 image in 280×160 scales by the larger factor to
        // about 284×160, so about 2 px are cut from each side.
        const QSizeF size = QSizeF(image.size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size), image);
    }
};

// The selection and hover layers and the outline, above the picture (and its GIF).
class MarketplaceCard::Overlay : public QWidget {
public:
    Overlay(MarketplaceCard* card, QWidget* parent) : QWidget(parent), m_card(card)
    {
        // Presses pass through the overlay, so the card's own press and release handlers receive
        // them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        const QPainterPath path = roundedPath(r.adjusted(0.5, 0.5, -0.5, -0.5), 8);
        // Selection takes precedence over hover: a selected card keeps the accent tint and
        // checkmark under the pointer.
        if (m_card->isSelected()) {
            p.fillPath(path, QColor(AppTheme::accent().red(), AppTheme::accent().green(), AppTheme::accent().blue(), 77));
            drawShadowedSymbol(p, QStringLiteral("checkmark.circle.fill"), QRectF(r.center() - QPointF(16, 16), QSizeF(32, 32)));
            p.setPen(QPen(AppTheme::accent(), 3));
            // The stroke is inset by half its 3-px pen width so it stays inside the widget.
            p.drawPath(roundedPath(r.adjusted(1.5, 1.5, -1.5, -1.5), 8));
        } else if (m_card->isHovering()) {
            p.fillPath(path, AppTheme::black(0.3));
            drawShadowedSymbol(p, QStringLiteral("arrow.up.left.and.arrow.down.right"),
                               QRectF(r.center() - QPointF(12, 12), QSizeF(24, 24)));
        }
    }

private:
    MarketplaceCard* m_card;
};

QWidget* MarketplaceCard::picture() const { return m_picture; }

QUrl MarketplaceCard::displayURL(const Item& item)
{
    // An absent or empty poster address falls back to previewURL.
    return item.posterURL && !item.posterURL->isEmpty() ? *item.posterURL : item.previewURL;
}

MarketplaceCard::MarketplaceCard(const Item& item, QWidget* parent, bool nearView)
    : QWidget(parent)
    , m_item(item)
    , m_isNearView(nearView)
    , m_picture(new Picture(this))
    , m_overlay(new Overlay(this, m_picture))
    , m_title(AppTheme::label(item.title, AppTheme::font(14, QFont::Medium), Qt::white))
    , m_importButton(new HomeButton(QStringLiteral("Import"), {}, this))
{
    setObjectName(QStringLiteral("MarketplaceCard"));
    setFixedWidth(kWidth);
    setMouseTracking(true);
    m_picture->setFixedSize(kWidth, kPictureHeight);
    m_overlay->setGeometry(m_picture->rect());
    m_title->setFixedWidth(kWidth);
    // The title is elided at the right so its text fits the 280 width.
    m_title->setText(m_title->fontMetrics().elidedText(item.title, Qt::ElideRight, kWidth));
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_picture);
    layout->addSpacing(8);
    layout->addWidget(m_title);
    layout->addSpacing(4);
    auto* tags = new QHBoxLayout;
    tags->setSpacing(6);
    tags->setContentsMargins(0, 0, 0, 0);
    // mid(0, 2) takes at most the first two tags; an item with fewer or none gets that many chips.
    for (const QString& tag : item.tags.mid(0, 2)) {
        auto* chip = AppTheme::label(tag, AppTheme::font(11), AppTheme::white(0.6));
        chip->setStyleSheet(QStringLiteral("QLabel { background: rgba(255,255,255,26); border-radius: 9px; padding: 3px 8px; }"));
        chip->setAttribute(Qt::WA_TransparentForMouseEvents);
        tags->addWidget(chip);
    }
    tags->addStretch();
    auto* tagRow = new QWidget;
    tagRow->setLayout(tags);
    tagRow->setMinimumHeight(20);
    layout->addWidget(tagRow);
    layout->addSpacing(8);
    layout->addWidget(m_importButton);
    m_importButton->setMinimumWidth(kWidth);
    connect(m_importButton, &QAbstractButton::clicked, this, &MarketplaceCard::pressImport);

    m_longPress.setSingleShot(true);
    m_longPress.setInterval(500);
    // Setting m_longPressed makes the following release return early, so a long press never also
    // counts as a tap.
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        m_longPressed = true;
        if (onLongPress)
            onLongPress();
    });

    // The callback is skipped once the card is destroyed, since observe guards it with a QPointer
    // to the card.
    m_import.observe(this, m_item.id, m_item.assetURL, [this] { updateButton(); });
    updateButton();
    updatePicture();
}

void MarketplaceCard::setSelected(bool selected)
{
    if (m_isSelected == selected)
        return;
    m_isSelected = selected;
    m_overlay->update();
}

void MarketplaceCard::setPreviewing(bool previewing)
{
    if (m_isPreviewing == previewing)
        return;
    m_isPreviewing = previewing;
    updatePicture();
}

void MarketplaceCard::setNearView(bool near)
{
    if (m_isNearView == near)
        return;
    m_isNearView = near;
    // Only an existing container is suspended or resumed; a card made far away has none, and
    // updatePicture below creates one when it comes near.
    if (m_gif) {
        if (near)
            m_gif->resume();
        else
            m_gif->suspend();
    }
    updatePicture();
}

void MarketplaceCard::updatePicture()
{
    // The GIF is wanted only when the address is present, non-empty and the preview sheet is not
    // showing this item.
    const bool gif = m_item.gifPreviewURL && !m_item.gifPreviewURL->isEmpty() && !m_isPreviewing;
    // Far from the view with no container yet, neither the GIF nor the still is fetched, so the
    // picture stays a grey box.
    if (gif && !m_gif && !m_isNearView)
        return; // made when the card comes near the view
    if (gif && !m_gif) {
        m_gif = new DiscoverGIFContainer(m_picture);
        m_gif->setGeometry(m_picture->rect());
        // The mask cuts the container to the picture's rounded shape, which the picture's painter
        // clip does not reach.
        m_gif->setMask(QRegion(roundedPath(m_picture->rect(), 8).toFillPolygon().toPolygon()));
        m_gif->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_gif->show();
        // The new container was stacked above the overlay when it was created; raising the overlay
        // keeps selection and hover drawn over the GIF.
        m_overlay->raise();
        m_gif->loadGIF(*m_item.gifPreviewURL, displayURL(m_item));
    } else if (!gif && m_gif) {
        // Deleting the container when previewing starts releases its frames; the still is fetched
        // below if it is not held yet.
        delete m_gif;
        m_gif = nullptr;
    }
    // The still is fetched only once; after an earlier fetch it is reused. In GIF mode the
    // container draws the poster itself.
    if (!gif && m_picture->image.isNull()) {
        QPointer<Picture> picture(m_picture);
        // The size is asked in device pixels: 280×160 at a ratio of 2 asks for 560×320. The
        // QPointer ignores a result that arrives after the picture is gone.
        MarketplaceImages::loadImage(displayURL(m_item), m_picture->size() * devicePixelRatioF(), this, [picture](QImage image) {
            if (picture && !image.isNull()) {
                picture->image = image;
                picture->update();
            }
        });
    }
}

void MarketplaceCard::pressImport()
{
    // press returns false while importing or imported, so a repeated click does not call onImport
    // again.
    if (!m_import.press())
        return;
    updateButton();
    if (onImport)
        onImport();
}

void MarketplaceCard::updateButton()
{
    HomeButton::Look look;
    look.font = AppTheme::font(12, QFont::Medium);
    look.symbol = m_import.symbol(QStringLiteral("checkmark.circle.fill"));
    look.symbolSize = 12;
    look.content = m_import.isImported() ? AppTheme::green() : QColor(Qt::white);
    // Imported shows green content on green at alpha 51 of 255, about 20 %.
    look.fill = m_import.isImported() ? QColor(AppTheme::green().red(), AppTheme::green().green(), AppTheme::green().blue(), 51)
                                      : AppTheme::white(0.1);
    look.shape = HomeButton::Shape::roundedRect;
    look.cornerRadius = 8;
    look.paddingV = 8;
    look.spacing = 6;
    m_import.apply(m_importButton, look, QStringLiteral("Import"));
}

void MarketplaceCard::setHovering(bool hovering)
{
    if (m_isHovering == hovering)
        return;
    m_isHovering = hovering;
    m_overlay->update();
}

void MarketplaceCard::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHovering(true);
}

void MarketplaceCard::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setHovering(false);
    // Leaving the card cancels a pending long press.
    m_longPress.stop();
}

void MarketplaceCard::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressed = true;
    m_longPressed = false;
    m_pressPos = event->position().toPoint();
    m_longPress.start();
}

void MarketplaceCard::mouseMoveEvent(QMouseEvent* event)
{
    // Moving more than 10 px (Manhattan distance) cancels the long press; the release can still
    // count as a tap if it lands on the picture.
    if (m_pressed && (event->position().toPoint() - m_pressPos).manhattanLength() > 10)
        m_longPress.stop();
    QWidget::mouseMoveEvent(event);
}

void MarketplaceCard::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressed)
        return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    m_longPress.stop();
    if (m_longPressed)
        return;
    // Only a release inside the picture counts as a tap; releases over the title, tags or button
    // do nothing. Hover is cleared so the expand symbol does not stay drawn.
    if (m_picture->geometry().contains(event->position().toPoint())) {
        setHovering(false);
        if (onTap)
            onTap();
    }
}
