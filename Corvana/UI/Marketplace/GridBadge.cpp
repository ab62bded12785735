/*
 * Paints a fixed-size badge: a translucent dark rounded rectangle with an icon-and-text label
 * inset 6 px sideways and 3 px vertically. The size hint is built from the same label and the same
 * padding, so the badge is exactly as large as what paintEvent draws.
 */
#include "GridBadge.h"

#include "UI/Components/ComponentPainting.h"
#include "UI/Components/Theme.h"

#include <QPainter>

namespace {
ComponentPainting::Label labelOf(const QString& icon, const QString& text)
{
    return {icon, 10, text, AppTheme::font(10, QFont::Medium), Qt::white, 4};
}
}

GridBadge::GridBadge(const QString& text, const QString& icon, QWidget* parent) : QWidget(parent), m_text(text), m_icon(icon)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

QColor GridBadge::fillColor() { return AppTheme::black(0.55); }

QSize GridBadge::sizeHint() const
{
    // The added padding matches the inset used in paintEvent. Example: a label measuring 60 x 14
    // gives a hint of 72 x 20.
    return ComponentPainting::labelSize(labelOf(m_icon, m_text)) + QSize(2 * 6, 2 * 3);
}

void GridBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor());
    p.drawRoundedRect(QRectF(rect()), 6, 6);
    ComponentPainting::drawLabel(p, QRectF(rect()).adjusted(6, 3, -6, -3), labelOf(m_icon, m_text));
}
