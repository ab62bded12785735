/*
 * Draws a checkable button as a capsule track with a round knob, at the left when off and at the
 * right when checked, at half opacity while disabled.
 */
#include "ToggleSwitch.h"

#include "Theme.h"

#include <QPainter>

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.5);
    const QRectF track(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? AppTheme::accent() : AppTheme::white(0.18));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // At the fixed 40x22 size the knob is 18 across, at x 2 when off and x 20 when on.
    const double d = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, 2, d, d));
}
