/*
 * Paints one clickable wallpaper tile. It shows a 16:9 picture loaded asynchronously, a video
 * badge when one applies, an accent wash and check mark when selected, and a caption of title and
 * category. On hover it grows slightly and gains an outline. HoverState drives the hover progress
 * and repaints, the loader's callback fills m_image and clears m_loading, and paintEvent reads all
 * of this with the Wallpaper held in a QPointer. Height follows width through heightForWidth, so
 * tiles in a grid keep the picture's proportions.
 */
#include "DisplayWallpaperPickerItem.h"

#include "Models/Wallpaper.h"
#include "UI/Components/ComponentPainting.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/Displays/DisplayCardModel.h"
#include "UI/Displays/DisplaysStyle.h"
#include "UI/Displays/HoverState.h"
#include "Services/MarketplaceService.h"
#include "UI/Components/ImageLoader.h"

#include <QPainter>
#include <QPainterPath>

using ComponentPainting::pixels;

namespace {
// Room around the tile for its hover growth.
constexpr double kOuter = 4;

QFont titleFont() { return AppTheme::font(12, QFont::Medium); }
QFont categoryFont() { return AppTheme::font(10); }
}

// m_wallpaper is a QPointer, so once the Wallpaper is destroyed the tile stops painting and
// showsVideoBadge() turns false rather than touching a deleted object.
DisplayWallpaperPickerItem::DisplayWallpaperPickerItem(Wallpaper& wallpaper, bool isSelected, std::function<void()> onSelect,
                                                       QWidget* parent)
    : QAbstractButton(parent), m_wallpaper(&wallpaper), m_selected(isSelected), m_hover(new HoverState(this, 150))
{
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(wallpaper.title());
    setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed, QSizePolicy::PushButton));
    // The handler owns the moved callback and calls it without a check, so the caller must pass a
    // callable one.
    connect(this, &QAbstractButton::clicked, this, [onSelect = std::move(onSelect)] { onSelect(); });

    // The preview URL is used when the wallpaper has one, otherwise the full image URL.
    const QUrl url = wallpaper.previewURL().value_or(wallpaper.imageURL());
    // Requests twice the size of a 200-wide 16:9 box, through pixels(). On arrival the picture is
    // stored, loading ends and the tile repaints; a null image keeps the grey placeholder.
    ImageLoader::load(url, QSize(int(pixels(200) * 2), int(pixels(200) * 9 / 16 * 2)), this, [this](QImage image) {
        m_image = std::move(image);
        m_loading = false;
        update();
    }, &MarketplaceService::mayReachLocalNetwork);
}

Wallpaper* DisplayWallpaperPickerItem::wallpaper() const { return m_wallpaper.data(); }

bool DisplayWallpaperPickerItem::showsVideoBadge() const
{
    return m_wallpaper && DisplayCardModel::isVideoWallpaper(*m_wallpaper);
}

// Vertical padding of 8 above and below, the title line, a gap of 2 and the category line,
// matching the rectangles paintEvent draws.
int DisplayWallpaperPickerItem::captionHeight() const
{
    return int(2 * pixels(8) + QFontMetrics(titleFont()).height() + pixels(2) + QFontMetrics(categoryFont()).height());
}

// The picture spans the width inside kOuter at 16:9, with the caption below. Example: width 200
// gives inner 192 and a picture 108 high, so the height is 8 + 108 + captionHeight().
int DisplayWallpaperPickerItem::heightForWidth(int width) const
{
    const double inner = width - 2 * kOuter;
    return int(2 * kOuter + inner * 9 / 16 + captionHeight());
}

QSize DisplayWallpaperPickerItem::sizeHint() const
{
    // Preferred width is 180 through pixels() plus the hover margin on both sides, and the height
    // is derived from it.
    const int width = int(pixels(180) + 2 * kOuter);
    return {width, heightForWidth(width)};
}

// Pointer entry starts HoverState's animation toward 1, and the base class still receives the
// event.
void DisplayWallpaperPickerItem::enterEvent(QEnterEvent* event)
{
    m_hover->setHovering(true);
    QAbstractButton::enterEvent(event);
}

void DisplayWallpaperPickerItem::leaveEvent(QEvent* event)
{
    m_hover->setHovering(false);
    QAbstractButton::leaveEvent(event);
}

void DisplayWallpaperPickerItem::paintEvent(QPaintEvent*)
{
    if (!m_wallpaper)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF tile = QRectF(rect()).adjusted(kOuter, kOuter, -kOuter, -kOuter);
    // Scales about the tile's centre, up to 3% at full hover. A 180-wide tile grows by about 2.7
    // on each side, which fits inside the 4 of kOuter, so the growth is not cut off at the
    // widget's edges.
    const double scale = 1.0 + 0.03 * m_hover->progress();
    p.translate(tile.center());
    p.scale(scale, scale);
    p.translate(-tile.center());

    const double radius = pixels(8);
    QPainterPath shape;
    shape.addRoundedRect(tile, radius, radius);
    p.save();
    // Until the matching restore, everything is clipped to the rounded tile, so the picture, tint
    // and caption share its corners.
    p.setClipPath(shape);

    const QRectF imageArea(tile.left(), tile.top(), tile.width(), tile.width() * 9 / 16);
    // While loading, or if no image arrived, the picture area is a translucent grey.
    if (m_image.isNull()) {
        p.fillRect(imageArea, QColor(128, 128, 128, qRound(255 * 0.2)));
    } else {
        p.save();
        p.setClipRect(imageArea, Qt::IntersectClip);
        // The image is scaled to cover the area and centred, and the intersected clip crops the
        // overflow. Example: a 400×400 image in a 192×108 area becomes 192×192 and loses 42 at top
        // and bottom.
        const QSizeF size = QSizeF(m_image.size()).scaled(imageArea.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(imageArea.center() - QPointF(size.width() / 2, size.height() / 2), size), m_image);
        p.restore();
    }
    if (showsVideoBadge()) {
        const QFont font = AppTheme::font(8, QFont::Bold);
        const double symbol = pixels(7);
        const QString text = QStringLiteral("VIDEO");
        const QFontMetricsF metrics(font);
        // The pill holds the symbol and the text, with 6 of side padding, a gap of 3 between them,
        // and 3 above and below the taller of the two. It sits 6 in from the picture's bottom-left
        // corner.
        const QSizeF badge(pixels(6) * 2 + symbol + pixels(3) + metrics.horizontalAdvance(text),
                           pixels(3) * 2 + std::max(symbol, metrics.height()));
        const QRectF box(imageArea.left() + pixels(6), imageArea.bottom() - pixels(6) - badge.height(), badge.width(),
                         badge.height());
        p.setPen(Qt::NoPen);
        p.setBrush(DisplaysStyle::purple(0.85));
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        SymbolIcon::paint(p, QStringLiteral("play.fill"),
                          QRectF(box.left() + pixels(6), box.center().y() - symbol / 2, symbol, symbol), Qt::white);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(box.left() + pixels(6) + symbol + pixels(3), box.top(), metrics.horizontalAdvance(text) + 1,
                          box.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    // The current wallpaper gets a 40%-opaque accent wash over the picture and a white check mark
    // centred on it.
    if (m_selected) {
        QColor accent = AppTheme::accent();
        accent.setAlphaF(0.4);
        p.fillRect(imageArea, accent);
        const double symbol = pixels(24);
        SymbolIcon::paint(p, QStringLiteral("checkmark.circle.fill"),
                          QRectF(imageArea.center() - QPointF(symbol / 2, symbol / 2), QSizeF(symbol, symbol)), Qt::white);
    }

    // The caption fills the tile below the picture; its height is the captionHeight() reserved in
    // heightForWidth.
    const QRectF caption(tile.left(), imageArea.bottom(), tile.width(), tile.bottom() - imageArea.bottom());
    p.fillRect(caption, AppTheme::white(0.05));
    const QRectF inner = caption.adjusted(pixels(8), pixels(8), -pixels(8), -pixels(8));
    const QFontMetrics titleMetrics(titleFont());
    p.setFont(titleFont());
    p.setPen(Qt::white);
    // The title is elided at the right to the caption's inner width, while the category is drawn
    // as it is.
    p.drawText(QRectF(inner.left(), inner.top(), inner.width(), titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(m_wallpaper->title(), Qt::ElideRight, int(inner.width())));
    p.setFont(categoryFont());
    p.setPen(AppTheme::white(0.5));
    p.drawText(QRectF(inner.left(), inner.top() + titleMetrics.height() + pixels(2), inner.width(),
                      QFontMetrics(categoryFont()).height()),
               Qt::AlignLeft | Qt::AlignVCenter, m_wallpaper->category());
    p.restore();

    // The outline is drawn after restore, so the 2-wide stroke is not clipped to half its width by
    // the rounded path. A selected tile always shows the accent; the others fade in a white
    // outline with hover, whose alpha is 0 at rest, so nothing is drawn then.
    const QColor outline = m_selected ? AppTheme::accent() : AppTheme::white(0.3 * m_hover->progress());
    if (outline.alpha() > 0) {
        p.setPen(QPen(outline, 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    }
}
