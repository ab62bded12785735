#include "Chip.h"

#include "Theme.h"

#include <QPainter>

Chip::Chip(const QString& text, QWidget* parent) : QWidget(parent), m_text(text)
{
    setFont(AppTheme::font(10, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void Chip::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

QColor Chip::fillColor() { return AppTheme::black(0.06); }
QColor Chip::textColor() { return RizodiTheme::textSecondary(); }

QSize Chip::sizeHint() const
{
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(m_text) + 2 * horizontalPadding, fm.height() + 2 * verticalPadding);
}

void Chip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor());
    const QRectF r(rect());
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(textColor());
    p.setFont(font());
    p.drawText(r, Qt::AlignCenter, m_text);
}
