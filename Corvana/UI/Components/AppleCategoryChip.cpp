/*
 * Paints a rounded chip with centred text. The selected flag is set only by the constructor or
 * setSelected, and it alone picks the fill and text colours. The size hint pads the text by 16 px
 * on each side and 8 px above and below.
 */
#include "AppleCategoryChip.h"

#include "Theme.h"

#include <QPainter>

AppleCategoryChip::AppleCategoryChip(const QString& title, bool isSelected, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), m_selected(isSelected)
{
    setText(title);
    setFont(AppTheme::font(11, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    // With a null action, a click only emits clicked().
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void AppleCategoryChip::setSelected(bool selected)
{
    m_selected = selected;
    // Repaints because both colours depend on the flag.
    update();
}

QColor AppleCategoryChip::fillColor() const { return m_selected ? AppTheme::accent() : AppTheme::white(0.08); }
QColor AppleCategoryChip::textColor() const { return m_selected ? QColor(Qt::white) : AppTheme::white(0.7); }

QSize AppleCategoryChip::sizeHint() const
{
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(text()) + 2 * 16, fm.height() + 2 * 8);
}

void AppleCategoryChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor());
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    p.setPen(textColor());
    p.drawText(rect(), Qt::AlignCenter, text());
}
