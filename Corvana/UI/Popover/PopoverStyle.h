#pragma once
#include "UI/Components/Theme.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

// The popover is laid out in the panel's own units (one unit a pixel): fonts are sized in pixels so
// that the 260 x 400 panel holds what it was drawn for.
namespace PopoverStyle {
inline QFont font(double size, QFont::Weight weight = QFont::Normal, bool monospaced = false)
{
    QFont f = AppTheme::font(size, weight, monospaced);
    f.setPixelSize(qMax(1, qRound(size)));
    return f;
}

inline void fillRoundedRect(QPainter& painter, const QRectF& rect, double radius, const QColor& color)
{
    if (color.alpha() == 0)
        return;
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, color);
}
}
