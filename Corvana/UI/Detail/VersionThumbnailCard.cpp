/*
 * Draws one version as a fixed-size button: a rounded card holding a cropped thumbnail or a
 * placeholder, with a caption of up to two fitted lines below it. The constructor does the
 * one-time work of decoding the thumbnail and deciding on a tooltip. setActive and the hover
 * events only change flags and repaint. A global atomic counter records each decode.
 */
#include "VersionThumbnailCard.h"

#include "Models/WallpaperVersion.h"
#include "UI/Components/FittedText.h"
#include "UI/Components/ImageLoader.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "Utilities/VersionLabel.h"

#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <atomic>

namespace {
// Counts decodes across all cards; read through decodedThumbnails.
std::atomic<int> decoded{0};
constexpr QSize thumbSize{80, 45};
constexpr int captionLines = 2;
constexpr int captionLineHeight = 13;
// The caption may use the card's whole width but a point on each side.
constexpr int captionWidth = thumbSize.width() + 6;

QFont captionFont(bool active) { return AppTheme::font(9, active ? QFont::DemiBold : QFont::Normal); }
}

int VersionThumbnailCard::decodedThumbnails() { return decoded.load(); }

QString VersionThumbnailCard::displayName(const WallpaperVersion& v)
{
    return VersionLabel::displayName(v.notes(), v.createdAt());
}

QSize VersionThumbnailCard::cardSize()
{
    // 4 above, 45 of thumbnail, 3 of gap, 26 of caption and 4 below, giving an 88x82 card.
    return {thumbSize.width() + 8, 4 + thumbSize.height() + 3 + captionLines * captionLineHeight + 4};
}

VersionThumbnailCard::VersionThumbnailCard(WallpaperVersion* version, bool isActive, QWidget* parent)
    : QAbstractButton(parent)
    , m_caption(displayName(*version))
    , m_shown(VersionLabel::cardCaption(version->notes(), version->createdAt()))
    , m_active(isActive)
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFixedSize(sizeHint());
    setAccessibleName(m_caption);
    // Either weight may need the room: the caption is elided for neither, or shown whole in the tip.
    bool elided = false;
    // Both weights are tried because setActive switches the caption's weight without rebuilding
    // the card; the tooltip is set if either weight elides.
    for (bool active : {false, true})
        elided = elided || FittedText::fit(m_shown, captionFont(active), captionWidth, captionLines).elided;
    if (elided)
        setToolTip(AppTheme::literal(m_caption));
    if (const auto data = version->thumbnailData(); data && !data->isEmpty()) {
        // Decoded once here; redraws only paint it.
        m_thumbnail = ImageLoader::decode(*data, thumbSize * 2);
        ++decoded;
    }
}

void VersionThumbnailCard::setActive(bool active)
{
    m_active = active;
    update();
}

void VersionThumbnailCard::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}
void VersionThumbnailCard::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

void VersionThumbnailCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-point inset puts the one-point frame on whole pixels inside the widget.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(m_active ? QPen(AppTheme::white(0.12), 1) : Qt::NoPen);
    p.setBrush(m_active ? AppTheme::white(0.10) : m_hovered ? AppTheme::white(0.05) : QColor(Qt::transparent));
    p.drawRoundedRect(card, 7, 7);

    const QRectF thumb(4, 4, thumbSize.width(), thumbSize.height());
    QPainterPath clip;
    clip.addRoundedRect(thumb, 5, 5);
    p.save();
    p.setClipPath(clip);
    if (!m_thumbnail.isNull()) {
        // Scales the image to cover the thumbnail box and centres it, and the clip crops the
        // overflow: a 100x100 image becomes 80x80, with 17.5 cut from the top and bottom.
        const QSizeF fill = QSizeF(m_thumbnail.size()).scaled(thumb.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(thumb.center() - QPointF(fill.width() / 2, fill.height() / 2), fill), m_thumbnail);
    } else {
        QLinearGradient g(thumb.topLeft(), thumb.bottomRight());
        g.setColorAt(0, AppTheme::white(0.06));
        g.setColorAt(1, AppTheme::white(0.02));
        p.fillRect(thumb, g);
        SymbolIcon::paint(p, QStringLiteral("photo"), QRectF(thumb.center() - QPointF(8, 8), QSizeF(16, 16)), AppTheme::white(0.15));
    }
    if (m_active)
        SymbolIcon::paint(p, QStringLiteral("checkmark.circle.fill"), QRectF(thumb.right() - 15, thumb.top() + 3, 12, 12),
                          AppTheme::green());
    // Restoring drops the rounded clip before the caption is drawn.
    p.restore();

    const QFont font = captionFont(m_active);
    p.setFont(font);
    p.setPen(m_active ? QColor(Qt::white) : RizodiTheme::textSecondary());
    // Fitted again at each paint with the current weight, so the lines match the weight setActive
    // chose.
    const FittedText caption = FittedText::fit(m_shown, font, captionWidth, captionLines);
    for (qsizetype i = 0; i < caption.lines.size(); ++i)
        p.drawText(QRectF(1, thumb.bottom() + 3 + i * captionLineHeight, captionWidth, captionLineHeight),
                   Qt::AlignHCenter | Qt::AlignTop, caption.lines.at(i));
}
