/*
 * Draws an open ring rotated by m_angle. A looping animation runs the angle from 0 to 360 every
 * 800 ms while the spinner is shown; showing restarts it and hiding stops it.
 */
#include "SmallSpinner.h"

#include "Theme.h"

#include <QPainter>
#include <QVariantAnimation>

SmallSpinner::SmallSpinner(QWidget* parent, double scale) : QWidget(parent), m_animation(new QVariantAnimation(this)), m_scale(scale)
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(360.0);
    m_animation->setDuration(800);
    // -1 loops until stopped.
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_angle = v.toDouble();
        update();
    });
    setFixedSize(sizeHint());
}

bool SmallSpinner::isAnimating() const { return m_animation->state() == QAbstractAnimation::Running; }

QSize SmallSpinner::sizeHint() const
{
    // Example: scale 1.5 gives a 48-pixel square.
    const int side = qRound(32 * m_scale); // 24 pt
    return {side, side};
}

void SmallSpinner::showEvent(QShowEvent*)
{
    // A spinner that comes on screen starts from angle 0.
    m_angle = 0;
    m_animation->start();
}

void SmallSpinner::hideEvent(QHideEvent*) { m_animation->stop(); }

void SmallSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = qMin(width(), height());
    const double pen = 2.67 * m_scale; // 2 pt
    // Inset by half the pen width, so the stroke stays inside the widget.
    const QRectF ring(pen / 2, pen / 2, side - pen, side - pen);
    p.translate(side / 2, side / 2);
    p.rotate(m_angle);
    p.translate(-side / 2, -side / 2);
    QPen stroke(AppTheme::white(0.85), pen);
    stroke.setCapStyle(Qt::RoundCap);
    // The arc below takes angles in sixteenths of a degree, and negative values run clockwise: it
    // starts at -54° and spans -306°.
    p.setPen(stroke);
    // The ring from 15 % to 100 % of its outline, clockwise from the right-hand point.
    p.drawArc(ring, int(-0.15 * 360 * 16), int(-0.85 * 360 * 16));
}
