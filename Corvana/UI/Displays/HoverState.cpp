/*
 * Animates a widget's hover progress between 0 and 1, repainting the widget on every step.
 */
#include "HoverState.h"

#include <QVariantAnimation>
#include <QWidget>

HoverState::HoverState(QWidget* widget, int durationMs)
    : QObject(widget), m_widget(widget), m_animation(new QVariantAnimation(this))
{
    widget->setAttribute(Qt::WA_Hover);
    m_animation->setDuration(durationMs);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_progress = v.toDouble();
        m_widget->update();
    });
}

void HoverState::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    m_animation->stop();
    // Starting from the current progress means a reversal mid-way, say at 0.4, eases back from
    // there instead of jumping.
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(hovering ? 1.0 : 0.0);
    m_animation->start();
    m_widget->update();
}
