#include "VersionThumbnailCard.h"

#include "Models/WallpaperVersion.h"
#include "UI/Components/ImageLoader.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"

#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <atomic>

namespace {
std::atomic<int> decoded{0};
constexpr QSize thumbSize{80, 45};
}

int VersionThumbnailCard::decodedThumbnails() { return decoded.load(); }

QString VersionThumbnailCard::displayName(const WallpaperVersion& v)
{
    if (const auto notes = v.notes(); notes && !notes->trimmed().isEmpty())
        return *notes;
    // The locale's abbreviated date and short time (CLDR patterns).
    const QLocale locale;
    const QDateTime local = v.createdAt().toLocalTime();
    QString date = locale.toString(local.date(), QStringLiteral("MMM d, yyyy"));
    return date + QStringLiteral(" at ") + locale.toString(local.time(), QLocale::ShortFormat);
}

VersionThumbnailCard::VersionThumbnailCard(WallpaperVersion* version, bool isActive, QWidget* parent)
    : QAbstractButton(parent), m_caption(displayName(*version)), m_active(isActive)
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFixedSize(sizeHint());
    setAccessibleName(m_caption);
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
    p.restore();

    p.setFont(AppTheme::font(9, m_active ? QFont::DemiBold : QFont::Normal));
    p.setPen(m_active ? QColor(Qt::white) : RizodiTheme::textSecondary());
    const QRectF captionRect(4, thumb.bottom() + 3, thumbSize.width(), 14);
    p.drawText(captionRect, Qt::AlignHCenter | Qt::AlignTop, p.fontMetrics().elidedText(m_caption, Qt::ElideRight, thumbSize.width()));
}
