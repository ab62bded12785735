/*
 * Paints a capsule track and, over it, an accent capsule as wide as the clamped fraction of the
 * widget's width.
 */
#include "LinearProgressBar.h"

#include "Theme.h"

#include <QPainter>
#include <cmath>

LinearProgressBar::LinearProgressBar(double value, int height, QWidget* parent)
    : QWidget(parent), m_value(value), m_height(height)
{
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LinearProgressBar::setValue(double value)
{
    m_value = value;
    update();
}

double LinearProgressBar::fillWidth(double value, double width)
{
    if (!std::isfinite(value))
        return 0;
    // Example: width 200 with value 0.35 gives 70, with 1.7 gives 200, with -0.2 gives 0.
    return width * std::clamp(value, 0.0, 1.0);
}

void LinearProgressBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double radius = height() / 2.0;
    p.setBrush(AppTheme::black(0.12));
    p.drawRoundedRect(QRectF(rect()), radius, radius);
    const double fill = fillWidth(m_value, width());
    // Skipped at zero, so an empty bar shows no rounded sliver.
    if (fill > 0) {
        p.setBrush(AppTheme::accent());
        p.drawRoundedRect(QRectF(0, 0, fill, height()), radius, radius);
    }
}
