#pragma once
#include "UI/Components/Theme.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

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

// A widget that only fills a rounded rectangle behind its children.
class RoundedPanel : public QWidget {
public:
    RoundedPanel(double radius, QColor fill, QWidget* parent = nullptr)
        : QWidget(parent), m_radius(radius), m_fill(std::move(fill))
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        fillRoundedRect(p, QRectF(rect()), m_radius, m_fill);
    }

private:
    double m_radius;
    QColor m_fill;
};
}
