/*
 * Draws tag chips as capsules with centred text, either one chip per widget (Chip) or many chips
 * painted by a single widget (ChipRow). Both use the static chipFont, sizeFor and paint, so a chip
 * in a row measures and looks the same as a standalone one. Each widget sets chipFont as its own
 * font, which is why fontMetrics() and font() in sizeHint and paintEvent measure and draw with it.
 */
#include "Chip.h"

#include "Theme.h"

#include <QPainter>

Chip::Chip(const QString& text, QWidget* parent) : QWidget(parent), m_text(text)
{
    setFont(chipFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void Chip::setText(const QString& text)
{
    // Setting the same text again skips the relayout and repaint.
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    // The width follows the text, so the layout must ask for a new size hint.
    updateGeometry();
    update();
}

QColor Chip::fillColor() { return AppTheme::black(0.06); }
QColor Chip::textColor() { return RizodiTheme::textSecondary(); }

QFont Chip::chipFont() { return AppTheme::font(10, QFont::Medium); }

QSize Chip::sizeFor(const QString& text, const QFontMetrics& metrics)
{
    // Example: a text 40 px wide in a font 14 px high gives 40 + 12 by 14 + 6, that is 52 x 20.
    return QSize(metrics.horizontalAdvance(text) + 2 * horizontalPadding, metrics.height() + 2 * verticalPadding);
}

void Chip::paint(QPainter& p, const QRectF& r, const QString& text, const QFont& font)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor());
    // A radius of half the height turns the ends into semicircles, which gives the capsule shape.
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(textColor());
    p.setFont(font);
    p.drawText(r, Qt::AlignCenter, text);
}

QSize Chip::sizeHint() const { return sizeFor(m_text, fontMetrics()); }

void Chip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, QRectF(rect()), m_text, font());
}

ChipRow::ChipRow(const QStringList& texts, int spacing, QWidget* parent) : QWidget(parent), m_texts(texts), m_spacing(spacing)
{
    setFont(Chip::chipFont());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(texts.join(QStringLiteral(", ")));
}

QSize ChipRow::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    int width = 0;
    for (const QString& text : m_texts)
        width += Chip::sizeFor(text, metrics).width() + (width ? m_spacing : 0);
    // Every chip shares one font, so an empty text gives the common height. An empty list reports
    // zero width at that height.
    return QSize(width, Chip::sizeFor(QString(), metrics).height());
}

QSize ChipRow::minimumSizeHint() const { return sizeHint(); }

void ChipRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QFontMetrics metrics = fontMetrics();
    int x = 0;
    for (const QString& text : m_texts) {
        const QSize size = Chip::sizeFor(text, metrics);
        // Each chip is centred vertically in the row. x advances by width plus spacing, the same
        // sum sizeHint uses.
        Chip::paint(p, QRectF(QPointF(x, (height() - size.height()) / 2), size), text, font());
        x += size.width() + m_spacing;
    }
}
