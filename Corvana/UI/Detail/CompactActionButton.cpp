/*
 * Paints a hover-aware action tile. Enter and leave events flip a flag and repaint. The paint
 * scales the whole tile about its centre and picks its fill from that flag and the style. The
 * caption lives in the button's own text, which also serves as the accessible name.
 */
#include "CompactActionButton.h"

#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"

#include <QPainter>

CompactActionButton::CompactActionButton(const QString& icon, const QString& label, const QColor& color, Style style, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_color(color), m_style(style)
{
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
}

void CompactActionButton::setIcon(const QString& icon)
{
    m_icon = icon;
    update();
}
void CompactActionButton::setLabel(const QString& label)
{
    // The caption and accessible name are kept equal, as in the constructor.
    setText(label);
    setAccessibleName(label);
}
void CompactActionButton::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void CompactActionButton::enterEvent(QEnterEvent*)
{
    m_hovering = true;
    update();
}
void CompactActionButton::leaveEvent(QEvent*)
{
    m_hovering = false;
    update();
}

void CompactActionButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double scale = m_hovering ? 1.03 : 1.0;
    // Translating to the centre, scaling, then translating back grows the tile 3% about its middle
    // instead of from the top-left corner.
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(scale, scale);
    p.translate(-width() / 2.0, -height() / 2.0);
    // At normal scale, the one-point inset keeps the one-point border inside the widget.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(QPen(AppTheme::white(0.08), 1));
    p.setBrush(m_style == Style::primary ? AppTheme::accent() : AppTheme::white(m_hovering ? 0.12 : 0.06));
    p.drawRoundedRect(r, 8, 8);
    SymbolIcon::paint(p, m_icon, QRectF(width() / 2.0 - 9, 9, 18, 18), m_color);
    p.setPen(m_color);
    p.setFont(AppTheme::font(10, QFont::Medium));
    p.drawText(QRectF(0, 30, width(), 16), Qt::AlignHCenter | Qt::AlignTop, text());
}
