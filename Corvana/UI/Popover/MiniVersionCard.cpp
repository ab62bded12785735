/*
 * Draws one version card of a wallpaper row's strip and reports taps through the callback it was
 * given. It redraws whenever its WallpaperVersion announces a change, and fades a hover fill in
 * and out with a short animation that always starts from the current amount. The current version
 * is drawn with a brighter fill, an outline, a green dot and a bolder name.
 */
#include "UI/Popover/MiniVersionCard.h"

#include "Models/WallpaperVersion.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Popover/PopoverPictures.h"
#include "UI/Popover/PopoverStyle.h"
#include "Utilities/VersionLabel.h"

#include <QFontMetrics>
#include <QLocale>
#include <QVariantAnimation>

namespace {
constexpr int kPadding = 3;
constexpr int kThumbWidth = 48;
constexpr int kThumbHeight = 28;
constexpr int kSpacing = 2;
}

MiniVersionCard::MiniVersionCard(WallpaperVersion& version, bool isCurrent, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent)
    , m_version(version)
    , m_isCurrent(isCurrent)
    , m_onTap(std::move(onTap))
    , m_hoverAnimation(new QVariantAnimation(this))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
    m_hoverAnimation->setDuration(100);
    m_hoverAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_hoverAmount = v.toDouble();
        update();
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap)
            m_onTap();
    });
    // A record is drawn again when a field it shows changes.
    connect(&version, &PersistentModel::changed, this, qOverload<>(&QWidget::update));
}

QString MiniVersionCard::displayName(const WallpaperVersion& version)
{
    return VersionLabel::shortDisplayName(version.notes(), version.createdAt());
}

QSize MiniVersionCard::sizeHint() const
{
    // The width is the thumbnail plus padding on both sides, 54; the height is 3 + 28 + 2 + text
    // height + 3, so a 9-pixel line gives 45.
    const int textHeight = QFontMetrics(PopoverStyle::font(7)).height();
    return QSize(kThumbWidth + 2 * kPadding, kPadding + kThumbHeight + kSpacing + textHeight + kPadding);
}

// The animation restarts from the current amount rather than from 0 or 1, so leaving halfway
// through a fade-in fades out from that point without a jump.
void MiniVersionCard::setHovered(bool hovered)
{
    m_hovered = hovered;
    m_hoverAnimation->stop();
    m_hoverAnimation->setStartValue(m_hoverAmount);
    m_hoverAnimation->setEndValue(hovered ? 1.0 : 0.0);
    m_hoverAnimation->start();
}

void MiniVersionCard::enterEvent(QEnterEvent*) { setHovered(true); }
void MiniVersionCard::leaveEvent(QEvent*) { setHovered(false); }

void MiniVersionCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The quarter-pixel inset keeps the half-pixel outline of the current card inside the widget.
    const QRectF card = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    // The current card keeps a steady fill; other cards are transparent at rest and reach 6% white
    // when fully hovered.
    const QColor fill = m_isCurrent ? AppTheme::white(0.10) : AppTheme::white(0.06 * m_hoverAmount);
    PopoverStyle::fillRoundedRect(p, card, 4, fill);
    if (m_isCurrent) {
        p.setPen(QPen(AppTheme::white(0.12), 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(card, 4, 4);
    }

    const QRectF thumb(kPadding, kPadding, kThumbWidth, kThumbHeight);
    QPainterPath clip;
    clip.addRoundedRect(thumb, 3, 3);
    p.save();
    p.setClipPath(clip);
    if (const std::optional<QImage> image = PopoverPictures::versionThumbnail(m_version)) {
        // The thumbnail is scaled to cover the 48 by 28 box and its centre cut out, so it is
        // cropped, never stretched; the rounded clip trims the corners.
        const QImage filled = image->scaled(thumb.size().toSize(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        p.drawImage(thumb.topLeft(), filled, QRectF((filled.width() - thumb.width()) / 2, (filled.height() - thumb.height()) / 2,
                                                    thumb.width(), thumb.height()));
    } else {
        p.fillRect(thumb, AppTheme::white(0.06));
        const QRectF symbol(thumb.center().x() - 4, thumb.center().y() - 4, 8, 8);
        SymbolIcon::paint(p, QStringLiteral("photo"), symbol, AppTheme::white(0.15));
    }
    if (m_isCurrent) {
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::green());
        // A 4-pixel dot set 2 pixels in from the thumbnail's top-right corner, drawn inside the
        // clip.
        p.drawEllipse(QRectF(thumb.right() - 2 - 4, thumb.top() + 2, 4, 4));
    }
    p.restore();

    const QFont font = PopoverStyle::font(7, m_isCurrent ? QFont::DemiBold : QFont::Normal);
    p.setFont(font);
    p.setPen(m_isCurrent ? QColor(Qt::white) : AppTheme::white(0.5));
    const QRectF textRect(kPadding, thumb.bottom() + kSpacing, kThumbWidth, QFontMetrics(font).height());
    // The name is cut with an ellipsis to the thumbnail's 48-pixel width.
    p.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop,
               QFontMetrics(font).elidedText(displayName(m_version), Qt::ElideRight, kThumbWidth));
}
