/*
 * Paints the header of a row of cards: a 40-pixel tile with a symbol on the left, then a bold
 * title over a subtitle, all centered vertically. The symbol comes from iconName applied to the
 * title. sizeHint measures both texts in the same fonts paintEvent draws them in, so the
 * fixed-size widget fits its text.
 */
#include "UI/Components/SectionHeader.h"

#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kPadding = 40;
constexpr int kTile = 40;
constexpr int kGap = 16;
QFont titleFont() { return AppTheme::font(18, QFont::Bold); }
QFont subtitleFont() { return AppTheme::font(14); }
}

SectionHeader::SectionHeader(const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
    , m_subtitle(subtitle)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString SectionHeader::iconName(const QString& title)
{
    // Order matters because the first entry found wins: "Marketplace Video" gives "cart".
    static const QList<QPair<QString, QString>> table{
        {QStringLiteral("Marketplace"), QStringLiteral("cart")},
        {QStringLiteral("Static"), QStringLiteral("photo")},
        {QStringLiteral("Recent"), QStringLiteral("clock")},
        {QStringLiteral("Featured"), QStringLiteral("star.fill")},
        {QStringLiteral("Video"), QStringLiteral("play.rectangle.fill")},
    };
    for (const auto& [word, symbol] : table)
        if (title.contains(word, Qt::CaseSensitive))
            return symbol;
    return QStringLiteral("sparkles");
}

QSize SectionHeader::sizeHint() const
{
    const QFontMetrics t(titleFont()), s(subtitleFont());
    const int text = std::max(t.horizontalAdvance(m_title), s.horizontalAdvance(m_subtitle));
    // Example: texts 200 wide give 40 + 40 + 16 + 200 + 40 = 336. The height is the taller of the
    // tile and the two lines with their 2-pixel gap.
    return QSize(kPadding + kTile + kGap + text + kPadding, std::max(kTile, t.height() + 2 + s.height()));
}

void SectionHeader::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(kPadding, (height() - kTile) / 2.0, kTile, kTile);
    QPainterPath path;
    path.addRoundedRect(tile, 8, 8);
    p.fillPath(path, AppTheme::white(0.1));
    // A 24 x 24 symbol centered in the 40 x 40 tile.
    const QRectF icon(tile.center() - QPointF(12, 12), QSizeF(24, 24));
    SymbolIcon::paint(p, iconName(m_title), icon, AppTheme::white(0.5));
    const QFontMetrics t(titleFont()), s(subtitleFont());
    const int x = kPadding + kTile + kGap;
    // Centers the two lines, 2 pixels apart, as one block; the tile is centered on its own.
    const int top = (height() - (t.height() + 2 + s.height())) / 2;
    p.setFont(titleFont());
    p.setPen(Qt::white);
    p.drawText(QRect(x, top, width() - x, t.height()), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    p.setFont(subtitleFont());
    p.setPen(AppTheme::white(0.5));
    p.drawText(QRect(x, top + t.height() + 2, width() - x, s.height()), Qt::AlignLeft | Qt::AlignVCenter, m_subtitle);
}
