/*
 * Draws one Wallhaven result as a fixed-width card and holds an import button below the painted
 * area. The thumbnail is loaded asynchronously and repainted when it arrives, with a grey
 * placeholder until then. pressImport hands a completion to the caller's import action. That
 * completion, guarded against the card being destroyed, moves the button from Importing... to
 * Imported on success, or back to Import on failure.
 */
#include "UI/Discover/StaticWallpaperCard.h"

#include "UI/Components/ImageLoader.h"
#include "UI/Components/Theme.h"
#include "UI/Components/HomeButton.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace {
constexpr int kThumbHeight = 160;
}

QUrl StaticWallpaperCard::thumbnailURL(const Item& item)
{
    const QString text = item.previewLargeUrl ? *item.previewLargeUrl : item.previewSmallUrl ? *item.previewSmallUrl : item.imageUrl;
    // Strict parsing turns malformed text into an invalid URL, which the constructor then skips
    // without loading anything.
    return QUrl(text, QUrl::StrictMode);
}

StaticWallpaperCard::StaticWallpaperCard(const Item& item, ImportAction onImport, QWidget* parent)
    : QWidget(parent)
    , m_item(item)
    , m_onImport(std::move(onImport))
    , m_importButton(new HomeButton(QStringLiteral("Import"), {}, this))
{
    setObjectName(QStringLiteral("StaticWallpaperCard"));
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    // The top margin puts the button below the painted part: 160 thumbnail + 8 + 18 title + 4 + 15
    // source line + 8 = 213.
    layout->setContentsMargins(0, kThumbHeight + 8 + 18 + 4 + 15 + 8, 0, 0);
    layout->addWidget(m_importButton);
    connect(m_importButton, &QAbstractButton::clicked, this, &StaticWallpaperCard::pressImport);
    updateButton();
    const QUrl url = thumbnailURL(item);
    if (url.isValid() && !url.isEmpty()) {
        QPointer<StaticWallpaperCard> self(this);
        // The image is asked for at the device's pixel size. A null result leaves the placeholder
        // in place, and a card destroyed before loading ends is not touched.
        ImageLoader::load(url, QSize(kWidth, kThumbHeight) * devicePixelRatioF(), this, [self](QImage image) {
            if (self && !image.isNull()) {
                self->m_thumbnail = image;
                self->update();
            }
        }, WallhavenService::shared().localAddressRule());
    }
}

void StaticWallpaperCard::pressImport()
{
    // Repeated presses are ignored while an import runs and once it has succeeded.
    if (m_isImporting || m_isImported)
        return;
    m_isImporting = true;
    updateButton();
    // Without an action, the card stays in its Importing state with the button disabled.
    if (!m_onImport)
        return;
    QPointer<StaticWallpaperCard> self(this);
    m_onImport([self](bool success) {
        if (!self)
            return;
        self->m_isImporting = false;
        // A failure clears both flags, so the button reads Import and is enabled again.
        self->m_isImported = success;
        self->updateButton();
    });
}

void StaticWallpaperCard::updateButton()
{
    HomeButton::Look look;
    look.font = AppTheme::font(12, QFont::Medium);
    // While importing, the button shows text only, with no symbol.
    look.symbol = m_isImported ? QStringLiteral("checkmark.circle.fill") : m_isImporting ? QString() : QStringLiteral("square.and.arrow.down");
    look.symbolSize = 12;
    look.content = m_isImported ? AppTheme::green() : QColor(Qt::white);
    // Alpha 51 of 255 gives the green fill at about 20 % opacity.
    look.fill = m_isImported ? QColor(AppTheme::green().red(), AppTheme::green().green(), AppTheme::green().blue(), 51)
                             : AppTheme::white(0.1);
    look.shape = HomeButton::Shape::roundedRect;
    look.cornerRadius = 8;
    look.spacing = 6;
    m_importButton->setLook(look);
    m_importButton->setText(m_isImported ? QStringLiteral("Imported")
                            : m_isImporting ? QStringLiteral("Importing...")
                                            : QStringLiteral("Import"));
    m_importButton->setEnabled(!m_isImporting && !m_isImported);
}

void StaticWallpaperCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF thumb(0, 0, kWidth, kThumbHeight);
    QPainterPath clip;
    clip.addRoundedRect(thumb, 8, 8);
    p.save();
    p.setClipPath(clip);
    if (m_thumbnail.isNull()) {
        p.fillRect(thumb, QColor(128, 128, 128, 51));
    } else {
        // Expanding scaling covers the whole thumbnail and centres it, and the rounded clip cuts
        // off the overflow. For example, a 400 x 200 image scales by 0.8 to 320 x 160 and is drawn
        // at x = -20.
        const QSizeF size = QSizeF(m_thumbnail.size()).scaled(thumb.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(QPointF((kWidth - size.width()) / 2, (kThumbHeight - size.height()) / 2), size), m_thumbnail);
    }
    if (m_isHovering)
        p.fillRect(thumb, AppTheme::black(0.15));
    if (m_item.resolution && !m_item.resolution->isEmpty()) {
        const QFont badge = AppTheme::font(9, QFont::Bold);
        const QFontMetrics fm(badge);
        // The badge sits 8 px in from the thumbnail's bottom-left corner, padded 12 px wide and 6
        // px tall around its text.
        const QRectF capsule(8, kThumbHeight - 8 - fm.height() - 6, fm.horizontalAdvance(*m_item.resolution) + 12, fm.height() + 6);
        QPainterPath path;
        path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        p.fillPath(path, AppTheme::black(0.6));
        p.setFont(badge);
        p.setPen(Qt::white);
        p.drawText(capsule, Qt::AlignCenter, *m_item.resolution);
    }
    // Restoring drops the rounded clip, so the text below the thumbnail is drawn unclipped.
    p.restore();
    const bool titled = m_item.title && !m_item.title->isEmpty();
    const QFont titleFont = AppTheme::font(14, QFont::Medium);
    p.setFont(titleFont);
    p.setPen(titled ? QColor(Qt::white) : AppTheme::white(0.6));
    // The title is elided on the right to the card's 280 px width.
    const QString title = QFontMetrics(titleFont).elidedText(titled ? *m_item.title : QStringLiteral("Static Wallpaper"),
                                                              Qt::ElideRight, kWidth);
    p.drawText(QRectF(0, kThumbHeight + 8, kWidth, 18), Qt::AlignLeft | Qt::AlignVCenter, title);
    p.setFont(AppTheme::font(11));
    p.setPen(AppTheme::white(0.5));
    p.drawText(QRectF(0, kThumbHeight + 8 + 18 + 4, kWidth, 15), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Wallhaven"));
}

void StaticWallpaperCard::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // The hover flag only darkens the thumbnail by 15 % black in paintEvent.
    m_isHovering = true;
    update();
}

void StaticWallpaperCard::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_isHovering = false;
    update();
}
