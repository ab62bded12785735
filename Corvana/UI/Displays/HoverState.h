#pragma once
#include <QObject>

class QVariantAnimation;
class QWidget;

// Whether the pointer is over a widget, with a progress from 0 (at rest) to 1 (hovered) that
// eases in and out over `durationMs`; the widget is repainted as it moves.
class HoverState : public QObject {
    Q_OBJECT
public:
    HoverState(QWidget* widget, int durationMs);

    bool isHovering() const { return m_hovering; }
    double progress() const { return m_progress; }
    void setHovering(bool hovering);

private:
    QWidget* m_widget;
    QVariantAnimation* m_animation;
    bool m_hovering = false;
    double m_progress = 0;
};
